/*
 * An update list as a peer sends it, committed to a database with a
 * small schema. The first byte picks where the list comes from (a local
 * context, a publishing, subscribing or verify-only connection); then
 * records separated by '\n': an op byte, a version byte, a path and,
 * after a NUL, a value. The commit must never crash or leak, and a list
 * it refuses must leave the tuples as they were.
 */
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "vmdbCnx.h"
#include "vmdbCtx.h"
#include "vmdbDbInt.h"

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
   const char *def;
   uint32_t flags;
} kSchema[] = {
   {"/a/", 0, nullptr, 7},      {"/a/s/", 1, nullptr, 1},   {"/a/i/", 2, "0", 7},
   {"/a/#/", 0, nullptr, 7},    {"/a/#/x/", 1, nullptr, 7}, {"/a/bin/", 7, nullptr, 7},
   {"/o/", 6, nullptr, 7},      {"/o/a/", 0, nullptr, 7},   {"/o/b/", 0, nullptr, 7},
   {"/cmd/", 0, nullptr, 7},    {"/cmd/##/", 0, nullptr, 7},
   {"/cmd/##/op/", 1, nullptr, 7},
};

std::string
Tuples(VmdbDb *db)
{
   std::string out;
   RbPackedTree t;
   VmdbDbTupleTree(db, &t);
   char key[300];
   for (RbPackedTreeNode *n = RbTree_First(&t); n != nullptr; n = RbTree_Next(&t, n)) {
      RbPackedTree_KeyString(&t, n, key, sizeof key);
      VmdbTuple *tu = (VmdbTuple *)VmdbDbPtr(db, n->value);
      const char *v = (const char *)VmdbDbPtr(db, tu->value);
      out += std::string(key) + "=" + (v != nullptr ? v : "") + "@" +
             std::to_string(tu->version) + "\n";
   }
   return out;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return 0;
   }
   VmdbDb *db = nullptr;
   Check(Vmdb_AllocDb(&db) == 0);
   for (const auto &r : kSchema) {
      VmdbSchemaNode n = {};
      n.type = r.type;
      n.flags = r.flags;
      n.defaultValue = r.def;
      Check(VmdbAddSchema(db, r.path, &n, false) >= 0);
   }
   VmdbCtx *ctx = nullptr;
   Check(Vmdb_AllocCtx(db, &ctx) == 0);
   Check(Vmdb_RegisterCallback(ctx, "/a/", 3, 1) == 0);
   Check(Vmdb_RegisterCallback(ctx, "/cmd/##/", 1 | 2 | 8, 2) == 0);
   Check(Vmdb_Set(ctx, "/a/#1/x/", "seed") == 0);

   int kind = data[0] % 4;
   VmdbCnx cnx = {};
   cnx.connected = 1;
   cnx.role = kind == 1 ? VMDB_CNX_PUBLISHER : VMDB_CNX_SUBSCRIBER;
   cnx.flags = kind == 3 ? VMDB_CNX_VERIFY_ONLY : 0;

   VmdbUpdate *head = nullptr, *tail = nullptr;
   size_t i = 1;
   int count = 0;
   while (i < size && count < 64) {
      size_t end = i;
      while (end < size && data[end] != '\n') {
         end++;
      }
      std::string rec((const char *)data + i, end - i);
      i = end + 1;
      if (rec.size() < 2) {
         continue;
      }
      uint32_t op = (uint8_t)rec[0] % 5;
      uint64_t version = (uint8_t)rec[1];
      std::string rest = rec.substr(2);
      size_t nul = rest.find('\0');
      std::string path = rest.substr(0, nul);
      bool hasValue = nul != std::string::npos;
      std::string value = hasValue ? rest.substr(nul + 1) : "";
      if (path.size() > VMDB_MAX_PATH_LEN) {
         continue;
      }
      /* A local list only ever holds the ops a transaction makes. */
      if (kind == 0 && op > 2) {
         op = 1;
      }
      VmdbUpdate *u = VmdbDb_NewUpdate(db, op, path.c_str(), hasValue ? value.c_str() : nullptr,
                                       version, 0, 0);
      Check(u != nullptr);
      u->local = count == 0 && (rec[0] & 0x80) != 0;
      if (tail != nullptr) {
         tail->next = u;
         tail->nextOffset = MemPool_ToOffset(&db->pool, u);
      } else {
         head = u;
      }
      tail = u;
      count++;
   }
   std::string before = Tuples(db);
   uint8_t applied = 0;
   VmdbError r = VmdbDbCommitUpdates(db, head, ctx, kind == 0 ? nullptr : &cnx, false, &applied);
   if (r < 0 && r != -7) {
      Check(Tuples(db) == before);
   }
   VmdbCtxDispatch(ctx);
   while (head != nullptr) {
      VmdbUpdate *next = head->next;
      VmdbDb_FreeUpdate(db, head);
      head = next;
   }
   Vmdb_FreeCtx(ctx);
   Check(VmdbDb_Release(db) == 0);
   return 0;
}
