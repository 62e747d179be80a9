/*
 * The connection section reader on peer bytes. The first input byte picks
 * the role (publisher or subscriber mask) and whether the bytes arrive in
 * one piece or a byte at a time; the rest is fed into the receiving pipe
 * buffer and sections are read while whole messages are buffered. Every
 * result must be a section kind or a code, never a crash or a leak.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../../lib/vmdb/test/cnxTestPipe.h"
#include "vmdbCnx.h"
#include "vmdbCtx.h"
#include "vmdbDb.h"
#include "vmdbUtil.h"

namespace {

void
Check(bool cond)
{
   if (!cond) {
      abort();
   }
}

const struct {
   const char *path;
   uint32_t type;
} kSchema[] = {
   {"/a/", 0}, {"/a/s/", 1}, {"/a/#/", 0}, {"/a/#/x/", 1}, {"/cmd/", 0}, {"/cmd/##/", 0},
   {"/cmd/##/op/", 1},
};

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return 0;
   }
   uint8_t mode = data[0];
   bool publisher = (mode & 1) != 0;
   bool bytewise = (mode & 2) != 0;
   data++;
   size--;

   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
   Check(Vmdb_AllocDb(&db) == 0);
   for (const auto &row : kSchema) {
      VmdbSchemaNode n = {};
      n.type = row.type;
      n.flags = 7;
      Check(VmdbAddSchema(db, row.path, &n, false) >= 0);
   }
   Check(Vmdb_AllocCtxNamed(db, "U:fuzz", &ctx) == 0);

   cnxtest::BufPipe pipe;
   cnxtest::Init(&pipe);
   VmdbCnx rec;
   VmdbCnx_InitRecord(&rec, publisher ? VMDB_CNX_PUBLISHER : VMDB_CNX_SUBSCRIBER, 3, db,
                      ctx, &pipe.ops);
   Check(VmdbCnxAddPath(&rec, "/peer/", "/a/") == 0);
   uint32_t mask = publisher ? VMDBCNX_MASK_PUBLISHER : VMDBCNX_MASK_SUBSCRIBER;

   bool ready = false;
   if (bytewise) {
      for (size_t i = 0; i < size; i++) {
         VmdbError e = VmdbPipeBuf_Feed(pipe.in, data + i, 1);
         Check(e == 0 || e == 1 || e < 0);
         ready = ready || e == 0;
      }
   } else {
      ready = VmdbPipeBuf_Feed(pipe.in, data, size) == 0;
   }
   for (int n = 0; ready && n < 64; n++) {
      uint32_t kind = 0;
      VmdbError e = VmdbCnxRecvSection(&rec, mask, &kind);
      if (e < 0) {
         Check(kind == 0);
         break;   // a failed section ends the connection
      }
      Check(kind != 0 && (kind & mask) == kind);
      if (VmdbPipeBuf_IsEmpty(pipe.in)) {
         break;
      }
   }
   Check(rec.subCount >= 0);
   /* No stored element is named the wildcard: an array walk must end. */
   VmdbDb_ForEachTuple(
      db, "/", false,
      [](void *, const char *, const char *key, void *) -> VmdbError {
         Check(VmdbUtil_IsResolvedPath(key));
         return 0;
      },
      nullptr);

   VmdbCnx_ClearRecord(&rec);
   cnxtest::Fini(&pipe);
   Vmdb_FreeCtx(ctx);
   VmdbDb_Release(db);
   return 0;
}
