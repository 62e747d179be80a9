/*
 * vmdbSortedArray.h --
 *
 *    SortedArray: a growable array of (string key, value word) entries in
 *    ascending strcmp order (unsigned bytes), with binary search. Like the
 *    offset trees it allocates everything from a MemPool and stores only
 *    offsets: a persistent header, the entry storage and the key copies,
 *    used through a transient handle. A user that keeps an array inside
 *    its own records stores the header's offset and fills a handle (pool
 *    words, release function, ownsHandle 0, header = base + offset) for
 *    each operation.
 *
 *    Storage grows by `growth` entries when full and shrinks to exactly
 *    the count once the slack reaches `growth`. Equal keys may repeat; a
 *    later insert goes after the earlier ones. No locking inside.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "memPool.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SortedArray SortedArray;

typedef void (*SortedArrayValueFreeFn)(uint64_t value);
typedef void (*SortedArrayValueFreeWithPoolFn)(SortedArray *handle, uint64_t value);

typedef struct SortedArrayEntry {
   uint64_t key;     /* offset of the array's own copy */
   uint64_t value;
} SortedArrayEntry;

typedef struct SortedArrayHeader {
   uint64_t entries; /* 0 when the array has no storage */
   int32_t count;
   int32_t capacity;
   int32_t growth;
} SortedArrayHeader;

struct SortedArray {
   MemPool pool;
   SortedArrayValueFreeFn valueFree;
   SortedArrayValueFreeWithPoolFn valueFreeWithPool;
   uint8_t ownsHandle;
   SortedArrayHeader *header;
};

SortedArray *SortedArray_NewStdHeap(int32_t initialCapacity, int32_t growth);
SortedArray *SortedArray_New(const MemPool *pool, int32_t initialCapacity, int32_t growth);
bool SortedArray_Init(SortedArray *array, int32_t initialCapacity, int32_t growth);
void SortedArray_Destroy(SortedArray *array);
int32_t SortedArray_Count(const SortedArray *array);
void SortedArray_SetGrowth(SortedArray *array, int32_t growth);
SortedArrayValueFreeFn SortedArray_SetValueFree(SortedArray *array,
                                                SortedArrayValueFreeFn fn);
SortedArrayValueFreeWithPoolFn
SortedArray_SetValueFreeWithPool(SortedArray *array, SortedArrayValueFreeWithPoolFn fn);
SortedArrayEntry *SortedArray_EntryAt(const SortedArray *array, int32_t index);
const char *SortedArray_KeyAt(const SortedArray *array, int32_t index);
uint64_t SortedArray_ValueAt(const SortedArray *array, int32_t index);
bool SortedArray_SetValueAt(SortedArray *array, int32_t index, uint64_t value);
bool SortedArray_Find(const SortedArray *array, const char *key, int32_t *indexOut);
bool SortedArray_Insert(SortedArray *array, const char *key, uint64_t value);
bool SortedArray_RemoveAt(SortedArray *array, int32_t index);
bool SortedArray_RemoveRange(SortedArray *array, int32_t start, int32_t end);
bool SortedArray_Clear(SortedArray *array);
/* Internal steps, exposed for the trie. */
bool SortedArray_Resize(SortedArray *array, int32_t capacity);
void SortedArray_Move(SortedArray *array, int32_t from, int32_t to, int32_t destination);

#ifdef __cplusplus
}
#endif
