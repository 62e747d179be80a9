/*
 * hashMap.h --
 *
 *    HashMap: an open-addressing map whose keys and values are fixed-size
 *    byte blocks copied into the map's own slot array. Keys compare byte
 *    by byte, so any plain record can be a key. Pointers returned by
 *    HashMap_Get point into the slot array and stay valid until the next
 *    insertion that grows the map, or until it is cleared or freed; they
 *    are only 4-byte aligned.
 *    No locking: one thread at a time, or under the owner's lock.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Slots: uint32 state (0 empty, 1 in use, 2 deleted), uint32 hash, the key
 * bytes padded to 4 at keyOffset, the value bytes padded to 4 at
 * valueOffset.
 */
typedef struct HashMap {
   uint8_t *entries;
   uint32_t capacity;
   uint32_t count;
   uint32_t alpha;        /* grows when count * alpha reaches the capacity */
   uint64_t keySize;
   uint64_t valueSize;
   uint64_t entrySize;
   uint64_t keyOffset;    /* always 8 */
   uint64_t valueOffset;
} HashMap;

typedef void (*HashMapIteratorFn)(void *key, void *value, void *clientData);

HashMap *HashMap_AllocMap(uint32_t numEntries, size_t keySize, size_t valueSize);
HashMap *HashMap_AllocMapAlpha(uint32_t numEntries, uint32_t alpha,
                               size_t keySize, size_t valueSize);
void HashMap_DestroyMap(HashMap *map);
bool HashMap_Put(HashMap *map, const void *key, const void *value);
void *HashMap_Get(HashMap *map, const void *key);
void *HashMap_ConstTimeGet(HashMap *map, const void *key);
bool HashMap_Remove(HashMap *map, const void *key);
void HashMap_Clear(HashMap *map);
uint32_t HashMap_Count(const HashMap *map);
void HashMap_Iterate(HashMap *map, HashMapIteratorFn fn, bool clear, void *clientData);

#ifdef __cplusplus
}
#endif
