/*
 * lrucache.h --
 *
 *    LRUCache: a fixed-capacity open-addressing cache of opaque key/value
 *    pointers that frees its least recently used pair when a new pair
 *    would exceed the capacity. The cache owns its pairs and hashes,
 *    compares and frees them through three callbacks; the callbacks of all
 *    caches live in one write-protected registry page and each cache keeps
 *    only the index of its triple (at most 169 distinct triples per
 *    process). No locking: one thread at a time per cache, and caches are
 *    not created on two threads at once.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LRUCACHE_MAX_CAPACITY 16384   /* the 16-bit links address no more */

typedef uint64_t (*LRUCacheHashFn)(const void *key);
typedef bool (*LRUCacheEqualFn)(const void *probeKey, const void *storedKey);
/*
 * Frees a pair. When a present key is inserted again, the half that is
 * not kept is freed alone and the other argument is NULL.
 */
typedef void (*LRUCacheFreeFn)(void *key, void *value);
typedef void (*LRUCacheForEachFn)(void *key, void *value, void *clientData);

typedef struct LRUCache LRUCache;

LRUCache *LRUCache_Create(uint32_t capacity, LRUCacheHashFn hash,
                          LRUCacheEqualFn equal, LRUCacheFreeFn free);
void LRUCache_Insert(LRUCache *cache, void *key, void *value);
void *LRUCache_Lookup(LRUCache *cache, const void *key);
void *LRUCache_LookupHashed(LRUCache *cache, const void *key, uint64_t hash);
bool LRUCache_Remove(LRUCache *cache, const void *key);
void LRUCache_EvictOldest(LRUCache *cache);
void LRUCache_ForEach(LRUCache *cache, LRUCacheForEachFn fn, void *clientData);
void LRUCache_Clear(LRUCache *cache);
void LRUCache_Destroy(LRUCache *cache);

#ifdef __cplusplus
}
#endif
