/*
 * sortedArray.cpp --
 *
 *    Sorted string arrays on a MemPool (see vmdbSortedArray.h). Growth in
 *    fixed steps rather than doubling keeps the many small child arrays of
 *    the callback trie small.
 */
#include <string.h>

#include "vmdbSortedArray.h"

namespace {

SortedArrayEntry *
SortedArrayEntries(const SortedArray *a)
{
   // The header stores a pool offset, so the address is worked out afresh on each call. A pointer
   // obtained here is stale once SortedArray_Resize has moved or freed the block.
   return (SortedArrayEntry *)MemPool_ToPtr(&a->pool, a->header->entries);
}

const char *
SortedArrayKey(const SortedArray *a, const SortedArrayEntry *e)
{
   return (const char *)MemPool_ToPtr(&a->pool, e->key);
}

// Gives up what one entry owns: the value, through whichever callback is set, then the key copy
// made by SortedArray_Insert. Slot and count are left alone, so the caller must close the gap.
void
SortedArrayRelease(SortedArray *a, SortedArrayEntry *e)
{
   if (a->valueFree != nullptr) {
      a->valueFree(e->value);
   } else if (a->valueFreeWithPool != nullptr) {
      a->valueFreeWithPool(a, e->value);
   }
   a->pool.Free(&a->pool, MemPool_ToPtr(&a->pool, e->key));
}

// Cuts the block to the exact count once a full growth step lies unused: with growth 10 and
// capacity 20, count 10 triggers it and count 11 does not. A failed resize can be ignored, because
// the header then still describes the larger block.
void
SortedArrayShrink(SortedArray *a)
{
   SortedArrayHeader *h = a->header;
   if (h->capacity - h->count >= h->growth) {
      (void)SortedArray_Resize(a, h->count);
   }
}

} // namespace

extern "C" {

// n is not checked against count, so entries beyond n must have been released before. The header
// changes only after Realloc succeeds; a false result leaves entries and capacity as they were.
bool
SortedArray_Resize(SortedArray *a, int32_t n)
{
   SortedArrayHeader *h = a->header;
   void *old = MemPool_ToPtr(&a->pool, h->entries);
   if (n == 0) {
      /* No zero-sized block lingers in the pool. */
      a->pool.Free(&a->pool, old);
      h->entries = 0;
      h->capacity = 0;
      return true;
   }
   void *p = a->pool.Realloc(&a->pool, old, (size_t)n * sizeof(SortedArrayEntry));
   if (p == nullptr) {
      return false;
   }
   h->entries = MemPool_ToOffset(&a->pool, p);
   h->capacity = n;
   return true;
}

// Moves the half-open range [from, to) so that it starts at destination; the two ranges may
// overlap, hence memmove. The caller makes sure there is room and adjusts count itself.
void
SortedArray_Move(SortedArray *a, int32_t from, int32_t to, int32_t destination)
{
   if (from >= to) {
      return;
   }
   SortedArrayEntry *e = SortedArrayEntries(a);
   memmove(e + destination, e + from, (size_t)(to - from) * sizeof *e);
}

bool
SortedArray_Init(SortedArray *a, int32_t initialCapacity, int32_t growth)
{
   a->header = (SortedArrayHeader *)a->pool.Calloc(&a->pool, 1, sizeof(SortedArrayHeader));
   if (a->header == nullptr) {
      return false;
   }
   if (!SortedArray_Resize(a, initialCapacity)) {
      a->pool.Free(&a->pool, a->header);
      a->header = nullptr;
      return false;
   }
   a->header->growth = growth;
   return true;
}

SortedArray *
SortedArray_New(const MemPool *pool, int32_t initialCapacity, int32_t growth)
{
   MemPool copy = *pool;
   SortedArray *a = (SortedArray *)copy.Calloc(&copy, 1, sizeof *a);
   if (a == nullptr) {
      return nullptr;
   }
   a->pool = copy;
   a->ownsHandle = 1;
   if (!SortedArray_Init(a, initialCapacity, growth)) {
      // The pool inside the handle vanishes with it, so the local copy carries the call, as in
      // SortedArray_Destroy.
      copy.Free(&copy, a);
      return nullptr;
   }
   return a;
}

SortedArray *
SortedArray_NewStdHeap(int32_t initialCapacity, int32_t growth)
{
   MemPool pool;
   MemPool_InitStdHeap(&pool);
   return SortedArray_New(&pool, initialCapacity, growth);
}

void
SortedArray_Destroy(SortedArray *a)
{
   if (a == nullptr) {
      return;
   }
   if (a->header != nullptr) {
      (void)SortedArray_Clear(a);
      // SortedArray_Clear may leave the block allocated, for example capacity 4 with growth 10.
      // Its offset lives in the header, so the header is freed second.
      a->pool.Free(&a->pool, MemPool_ToPtr(&a->pool, a->header->entries));
      a->pool.Free(&a->pool, a->header);
      a->header = nullptr;
   }
   if (a->ownsHandle) {
      MemPool copy = a->pool;
      copy.Free(&copy, a);
   }
}

int32_t
SortedArray_Count(const SortedArray *a)
{
   return a->header->count;
}

// SortedArray_Insert adds this step to a full block and SortedArrayShrink compares the slack with
// it, so it must be at least 1.
void
SortedArray_SetGrowth(SortedArray *a, int32_t growth)
{
   a->header->growth = growth;
}

SortedArrayValueFreeFn
SortedArray_SetValueFree(SortedArray *a, SortedArrayValueFreeFn fn)
{
   SortedArrayValueFreeFn old = a->valueFree;
   a->valueFree = fn;
   a->valueFreeWithPool = nullptr;
   return old;
}

SortedArrayValueFreeWithPoolFn
SortedArray_SetValueFreeWithPool(SortedArray *a, SortedArrayValueFreeWithPoolFn fn)
{
   SortedArrayValueFreeWithPoolFn old = a->valueFreeWithPool;
   a->valueFreeWithPool = fn;
   a->valueFree = nullptr;
   return old;
}

SortedArrayEntry *
SortedArray_EntryAt(const SortedArray *a, int32_t index)
{
   if (index < 0 || index >= a->header->count) {
      return nullptr;
   }
   return SortedArrayEntries(a) + index;
}

const char *
SortedArray_KeyAt(const SortedArray *a, int32_t index)
{
   SortedArrayEntry *e = SortedArray_EntryAt(a, index);
   return e != nullptr ? SortedArrayKey(a, e) : nullptr;
}

uint64_t
SortedArray_ValueAt(const SortedArray *a, int32_t index)
{
   SortedArrayEntry *e = SortedArray_EntryAt(a, index);
   return e != nullptr ? e->value : 0;
}

bool
SortedArray_SetValueAt(SortedArray *a, int32_t index, uint64_t value)
{
   SortedArrayEntry *e = SortedArray_EntryAt(a, index);
   if (e == nullptr) {
      return false;
   }
   e->value = value;
   return true;
}

// With duplicate keys the index is that of the first probe that matches, not of the first
// duplicate: in a, b, b, b, c a search for b yields 2. indexOut stays unwritten when nothing
// matches.
bool
SortedArray_Find(const SortedArray *a, const char *key, int32_t *indexOut)
{
   const SortedArrayEntry *e = SortedArrayEntries(a);
   /* Every stored key has a copy, so its offset is never 0. */
   uintptr_t base = (uintptr_t)a->pool.region;
   int32_t lo = 0;
   int32_t hi = a->header->count - 1;
   while (lo <= hi) {
      int32_t mid = lo + (hi - lo) / 2;
      int r = strcmp(key, (const char *)(base + (uintptr_t)e[mid].key));
      if (r == 0) {
         if (indexOut != nullptr) {
            *indexOut = mid;
         }
         return true;
      }
      if (r < 0) {
         hi = mid - 1;
      } else {
         lo = mid + 1;
      }
   }
   return false;
}

bool
SortedArray_Insert(SortedArray *a, const char *key, uint64_t value)
{
   SortedArrayHeader *h = a->header;
   if (h->count == h->capacity && !SortedArray_Resize(a, h->count + h->growth)) {
      return false;
   }
   size_t len = strlen(key);
   char *copy = (char *)a->pool.Alloc(&a->pool, len + 1);
   if (copy == nullptr) {
      return false;
   }
   memcpy(copy, key, len + 1);

   // Fetched only now, because the resize above may have moved the block. h stays valid, since the
   // header is a block of its own.
   SortedArrayEntry *e = SortedArrayEntries(a);
   int32_t lo = 0;
   int32_t hi = h->count - 1;
   // Equal keys send the search right, so a duplicate lands behind its equals: inserting b into a,
   // b, b, c probes 1, 2 and 3, ends with lo at 3 and pushes c to 4.
   while (lo <= hi) {
      int32_t mid = lo + (hi - lo) / 2;
      if (strcmp(key, SortedArrayKey(a, e + mid)) >= 0) {
         lo = mid + 1;
      } else {
         hi = mid - 1;
      }
   }
   SortedArray_Move(a, lo, h->count, lo + 1);
   e[lo].key = MemPool_ToOffset(&a->pool, copy);
   e[lo].value = value;
   h->count++;
   return true;
}

bool
SortedArray_RemoveAt(SortedArray *a, int32_t index)
{
   SortedArrayEntry *e = SortedArray_EntryAt(a, index);
   if (e == nullptr) {
      return false;
   }
   SortedArrayRelease(a, e);
   SortedArray_Move(a, index + 1, a->header->count, index);
   a->header->count--;
   SortedArrayShrink(a);
   return true;
}

// Closes the gap with a single move: removing [1, 3) from five entries shifts 3 and 4 down to 1
// and 2 and leaves count 3. Callbacks run while count still has its old value. An empty range
// gives false, so SortedArray_Clear returns false for an empty array.
bool
SortedArray_RemoveRange(SortedArray *a, int32_t start, int32_t end)
{
   SortedArrayHeader *h = a->header;
   if (start >= end || start < 0 || end > h->count) {
      return false;
   }
   SortedArrayEntry *e = SortedArrayEntries(a);
   for (int32_t i = start; i < end; i++) {
      SortedArrayRelease(a, e + i);
   }
   SortedArray_Move(a, end, h->count, start);
   h->count -= end - start;
   SortedArrayShrink(a);
   return true;
}

bool
SortedArray_Clear(SortedArray *a)
{
   return SortedArray_RemoveRange(a, 0, a->header->count);
}

} // extern "C"
