/*
 * lrucacheInt.h --
 *
 *    The records behind lrucache.h. Entry index tableSize is the head of
 *    the recency list (a circular doubly linked list through 16-bit
 *    links): head.next is the least recently used entry, head.prev the
 *    most recent; an entry outside the list links to itself.
 */
#pragma once

#include "lrucache.h"

#define LRU_STATE_OCCUPIED 0
#define LRU_STATE_EMPTY 1     /* never used since the last clear */
#define LRU_STATE_REMOVED 2   /* tombstone: keeps probe chains intact */

#define LRU_REGISTRY_SLOTS 169

typedef struct LRUCacheEntry {
   uint16_t state;
   uint16_t prev;
   uint16_t next;
   uint16_t tag;     /* top 16 bits of the key's hash */
   void *key;
   void *value;
} LRUCacheEntry;

struct LRUCache {
   LRUCacheEntry *entries;   /* tableSize + 1 */
   uint16_t mask;            /* tableSize - 1 */
   uint16_t registryIndex;
   uint32_t capacity;
   uint32_t tableSize;
   uint32_t count;
};

typedef struct LRUCallbackTriple {
   LRUCacheHashFn hash;
   LRUCacheEqualFn equal;
   LRUCacheFreeFn free;
} LRUCallbackTriple;

/* One page, read-only except while a triple is added. */
typedef struct alignas(4096) LRUCallbackRegistry {
   uint32_t count;
   LRUCallbackTriple triples[LRU_REGISTRY_SLOTS];
} LRUCallbackRegistry;

static_assert(sizeof(LRUCallbackRegistry) == 4096, "the registry is one page");

extern LRUCallbackRegistry lruCallbackRegistry;
