/*
 * The receiving side of the VMDB pipe buffer on peer bytes. The first
 * input byte picks the feed chunk size and the reader mix; the rest is
 * fed the way a pipe stream feeds what it read, and tokens are taken
 * whenever a message end has arrived. The buffer's invariants must hold
 * after every call, a token must never hold a NUL, and nothing allocated
 * for a refused token may stay allocated.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "memPool.h"
#include "vmdbPipe.h"

namespace {

void
Check(bool cond)
{
   if (!cond) {
      abort();
   }
}

int live;

void *
CountAlloc(MemPool *, size_t n)
{
   live++;
   return malloc(n);
}

void
CountFree(MemPool *, void *p)
{
   live--;
   free(p);
}

void
CheckInvariants(const VmdbPipeBuf *b)
{
   Check(b->readPos <= b->used);
   Check(b->used <= b->capacity);
   Check(b->capacity >= 1024);
}

/* Takes tokens until the buffer says no complete message is left. */
bool
Drain(VmdbPipeBuf *b, MemPool *pool, uint8_t mix)
{
   for (int n = 0;; n++) {
      int rc;
      if ((mix >> (n % 8)) & 1) {
         char *s = NULL;
         rc = VmdbPipeBuf_AllocReadStr(b, pool, &s);
         if (rc >= 0 && s != NULL) {
            Check(strlen(s) > 0);
            pool->Free(pool, s);
         }
         Check(rc >= 0 || s == NULL);
      } else {
         char tok[64];
         rc = VmdbPipeBuf_ReadStr(b, tok, sizeof tok);
         if (rc == VMDB_E_BUFFER_TOO_SMALL) {
            static char big[1 << 16];
            rc = VmdbPipeBuf_ReadStr(b, big, sizeof big);
         }
      }
      CheckInvariants(b);
      Check(live == 0);
      if (rc == VMDB_E_BUFFER_TOO_SMALL) {
         return false;
      }
      if (rc < 0) {
         Check(rc == VMDB_E_PIPE_READ || rc == VMDB_E_PIPE_BAD_TOKEN);
         return false;
      }
      Check(rc == 0 || rc == 1);
      if (rc == 1) {
         return true;
      }
   }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return 0;
   }
   size_t chunk = (data[0] & 0x1f) + 1;
   uint8_t mix = (uint8_t)(data[0] >> 5) * 37;
   data++;
   size--;

   MemPool pool;
   MemPool_InitStdHeap(&pool);
   pool.Alloc = CountAlloc;
   pool.Free = CountFree;

   VmdbPipeBuf *b = VmdbPipeBuf_New(false, false);
   Check(b != NULL);
   bool ok = true;
   size_t scanned = 0;   /* the arriving message's tokens walked, as a pipe stream keeps it */
   for (size_t off = 0; ok && off < size; off += chunk) {
      size_t n = size - off < chunk ? size - off : chunk;
      int rc = VmdbPipeBuf_Feed(b, data + off, n);
      Check(rc == 0 || rc == 1);
      /* Without a message end a byte always follows the data. */
      Check(rc == 0 || b->used < b->capacity);
      CheckInvariants(b);
      if (rc == 0) {
         ok = Drain(b, &pool, mix);
         scanned = 0;
      } else {
         /* The walk only moves forward, stays in the buffer, and a claim is never all here. */
         size_t before = scanned;
         uint64_t claim = 0;
         bool pending = VmdbPipeBuf_PendingClaim(b, &scanned, &claim);
         Check(scanned >= before && b->readPos + scanned <= b->used);
         Check(!pending || claim > 0);
      }
   }
   VmdbPipeBuf_Free(b);
   Check(live == 0);
   return 0;
}
