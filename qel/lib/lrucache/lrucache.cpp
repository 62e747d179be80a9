/*
 * lrucache.cpp --
 *
 *    Fixed-capacity LRU caches for the 3D paths (program, framebuffer and
 *    Vulkan object caches). Open addressing in one array with a load
 *    factor of at most one half, linear probing, 16-bit tags tested before
 *    the equality callback, and a recency list through 16-bit links. No
 *    allocation after creation.
 *
 *    The callbacks of every cache live in lruCallbackRegistry, one page
 *    that is made writable only while a new triple is appended, so a
 *    stray write cannot redirect a cache's callbacks.
 */
#include <stdlib.h>
#include <string.h>

#include "lrucacheInt.h"
#include "qelHost.h"
#include "util.h"
#include "vm_assert.h"

LRUCallbackRegistry lruCallbackRegistry;

static const LRUCallbackTriple *
LRUCacheCallbacks(const LRUCache *cache)
{
   /* A larger index can only come from a corrupted cache record. */
   VERIFY(cache->registryIndex < LRU_REGISTRY_SLOTS);
   return &lruCallbackRegistry.triples[cache->registryIndex];
}

static uint16_t
LRUCacheRegister(LRUCacheHashFn hash, LRUCacheEqualFn equal, LRUCacheFreeFn free)
{
   LRUCallbackRegistry *reg = &lruCallbackRegistry;

   for (uint32_t i = 0; i < reg->count; i++) {
      const LRUCallbackTriple *t = &reg->triples[i];
      if (t->hash == hash && t->equal == equal && t->free == free) {
         return (uint16_t)i;
      }
   }
   QELHost_MemProtect(reg, sizeof *reg, false);
   VERIFY(reg->count < LRU_REGISTRY_SLOTS);
   uint32_t index = reg->count;
   reg->triples[index].hash = hash;
   reg->triples[index].equal = equal;
   reg->triples[index].free = free;
   reg->count = index + 1;
   QELHost_MemProtect(reg, sizeof *reg, true);
   return (uint16_t)index;
}

static inline LRUCacheEntry *
LRUCacheHead(LRUCache *cache)
{
   return &cache->entries[cache->tableSize];
}

static void
LRUCacheUnlink(LRUCache *cache, uint32_t i)
{
   LRUCacheEntry *e = &cache->entries[i];

   cache->entries[e->prev].next = e->next;
   cache->entries[e->next].prev = e->prev;
   e->prev = (uint16_t)i;
   e->next = (uint16_t)i;
}

/* Links entry i at the most recent end (just before the head). */
static void
LRUCacheLinkNewest(LRUCache *cache, uint32_t i)
{
   LRUCacheEntry *head = LRUCacheHead(cache);
   LRUCacheEntry *e = &cache->entries[i];
   uint16_t headIndex = (uint16_t)cache->tableSize;

   e->prev = head->prev;
   e->next = headIndex;
   cache->entries[head->prev].next = (uint16_t)i;
   head->prev = (uint16_t)i;
}

static void
LRUCacheTouch(LRUCache *cache, uint32_t i)
{
   LRUCacheUnlink(cache, i);
   LRUCacheLinkNewest(cache, i);
}

/*
 * Returns the index of the key's entry or -1; *firstFree (when asked)
 * gets the first non-occupied entry passed, or -1.
 */
static int32_t
LRUCacheProbe(LRUCache *cache, const LRUCallbackTriple *cb, const void *key,
              uint64_t hash, int32_t *firstFree)
{
   uint16_t tag = (uint16_t)(hash >> 48);
   uint32_t i = (uint32_t)(hash & cache->mask);

   if (firstFree != NULL) {
      *firstFree = -1;
   }
   for (uint32_t n = 0; n <= cache->tableSize; n++) {
      LRUCacheEntry *e = &cache->entries[i];
      if (e->state == LRU_STATE_EMPTY) {
         if (firstFree != NULL && *firstFree < 0) {
            *firstFree = (int32_t)i;
         }
         return -1;
      }
      if (e->state == LRU_STATE_OCCUPIED) {
         if (e->tag == tag && cb->equal(key, e->key)) {
            return (int32_t)i;
         }
      } else if (firstFree != NULL && *firstFree < 0) {
         *firstFree = (int32_t)i;
      }
      if (++i == cache->tableSize) {
         i = 0;
      }
   }
   return -1;
}

/* Frees entry i's pair and leaves a tombstone. */
static void
LRUCacheDrop(LRUCache *cache, const LRUCallbackTriple *cb, uint32_t i)
{
   LRUCacheEntry *e = &cache->entries[i];

   cache->count--;
   e->state = LRU_STATE_REMOVED;
   cb->free(e->key, e->value);
   e->key = NULL;
   e->value = NULL;
   LRUCacheUnlink(cache, i);
}

LRUCache *
LRUCache_Create(uint32_t capacity, LRUCacheHashFn hash, LRUCacheEqualFn equal,
                LRUCacheFreeFn free)
{
   VERIFY(capacity <= LRUCACHE_MAX_CAPACITY);

   LRUCache *cache = (LRUCache *)Util_SafeCalloc(1, sizeof *cache);
   uint32_t tableSize = 1;
   while (tableSize < 2 * capacity) {
      tableSize *= 2;
   }
   cache->capacity = capacity;
   cache->tableSize = tableSize;
   cache->mask = (uint16_t)(tableSize - 1);
   cache->entries = (LRUCacheEntry *)Util_SafeCalloc(tableSize + 1, sizeof *cache->entries);
   for (uint32_t i = 0; i < tableSize; i++) {
      cache->entries[i].state = LRU_STATE_EMPTY;
      cache->entries[i].prev = (uint16_t)i;
      cache->entries[i].next = (uint16_t)i;
   }
   cache->registryIndex = LRUCacheRegister(hash, equal, free);
   LRUCacheHead(cache)->prev = (uint16_t)tableSize;
   LRUCacheHead(cache)->next = (uint16_t)tableSize;
   return cache;
}

void
LRUCache_Insert(LRUCache *cache, void *key, void *value)
{
   const LRUCallbackTriple *cb = LRUCacheCallbacks(cache);
   uint64_t hash = cb->hash(key);
   int32_t freeIndex;
   int32_t i = LRUCacheProbe(cache, cb, key, hash, &freeIndex);

   if (i >= 0) {
      /*
       * A present key: keep the stored key, so none stored is ever freed;
       * free the caller's duplicate and the replaced value, each only when
       * it differs from what stays.
       */
      LRUCacheEntry *e = &cache->entries[i];
      void *dupKey = key != e->key ? key : NULL;
      void *oldValue = value != e->value ? e->value : NULL;
      if (dupKey != NULL || oldValue != NULL) {
         cb->free(dupKey, oldValue);
      }
      e->value = value;
      LRUCacheTouch(cache, (uint32_t)i);
      return;
   }

   if (cache->count >= cache->capacity) {
      LRUCacheEntry *head = LRUCacheHead(cache);
      if (head->next != cache->tableSize) {
         LRUCacheDrop(cache, cb, head->next);
      }
      /* The eviction may have opened an entry earlier on the probe path. */
      LRUCacheProbe(cache, cb, key, hash, &freeIndex);
   }
   VERIFY(freeIndex >= 0);

   LRUCacheEntry *e = &cache->entries[freeIndex];
   cache->count++;
   e->state = LRU_STATE_OCCUPIED;
   e->tag = (uint16_t)(hash >> 48);
   e->key = key;
   e->value = value;
   LRUCacheLinkNewest(cache, (uint32_t)freeIndex);
}

void *
LRUCache_LookupHashed(LRUCache *cache, const void *key, uint64_t hash)
{
   const LRUCallbackTriple *cb = LRUCacheCallbacks(cache);
   int32_t i = LRUCacheProbe(cache, cb, key, hash, NULL);

   if (i < 0) {
      return NULL;
   }
   LRUCacheTouch(cache, (uint32_t)i);
   return cache->entries[i].value;
}

void *
LRUCache_Lookup(LRUCache *cache, const void *key)
{
   const LRUCallbackTriple *cb = LRUCacheCallbacks(cache);

   return LRUCache_LookupHashed(cache, key, cb->hash(key));
}

bool
LRUCache_Remove(LRUCache *cache, const void *key)
{
   const LRUCallbackTriple *cb = LRUCacheCallbacks(cache);
   int32_t i = LRUCacheProbe(cache, cb, key, cb->hash(key), NULL);

   if (i < 0) {
      return false;
   }
   LRUCacheDrop(cache, cb, (uint32_t)i);
   return true;
}

void
LRUCache_EvictOldest(LRUCache *cache)
{
   const LRUCallbackTriple *cb = LRUCacheCallbacks(cache);
   LRUCacheEntry *head = LRUCacheHead(cache);

   if (head->next != cache->tableSize) {
      LRUCacheDrop(cache, cb, head->next);
   }
}

void
LRUCache_ForEach(LRUCache *cache, LRUCacheForEachFn fn, void *clientData)
{
   for (uint32_t i = 0; i < cache->tableSize; i++) {
      LRUCacheEntry *e = &cache->entries[i];
      if (e->state == LRU_STATE_OCCUPIED) {
         fn(e->key, e->value, clientData);
      }
   }
}

void
LRUCache_Clear(LRUCache *cache)
{
   const LRUCallbackTriple *cb = LRUCacheCallbacks(cache);

   for (uint32_t i = 0; i < cache->tableSize; i++) {
      LRUCacheEntry *e = &cache->entries[i];
      if (e->state == LRU_STATE_OCCUPIED) {
         cb->free(e->key, e->value);
      }
      e->state = LRU_STATE_EMPTY;
      e->key = NULL;
      e->value = NULL;
      e->prev = (uint16_t)i;
      e->next = (uint16_t)i;
   }
   cache->count = 0;
   LRUCacheHead(cache)->prev = (uint16_t)cache->tableSize;
   LRUCacheHead(cache)->next = (uint16_t)cache->tableSize;
}

void
LRUCache_Destroy(LRUCache *cache)
{
   if (cache == NULL) {
      return;
   }
   LRUCache_Clear(cache);
   free(cache->entries);
   free(cache);
}
