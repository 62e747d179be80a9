/*
 * hashMap.cpp --
 *
 *    Open addressing with linear probing over one contiguous slot array;
 *    the stored 32-bit hash (djb2 over the key bytes) is compared before
 *    the key bytes. Deleted slots are reused by later insertions and
 *    dropped at the next growth, which doubles the capacity.
 */
#include <stdlib.h>
#include <string.h>

#include "hashMap.h"
#include "panic.h"
#include "util.h"
#include "vm_assert.h"

// States of a slot. Empty has to be 0, because slot arrays come from calloc and are used without
// further setup. Deleted differs from empty in that a walk continues past it.
#define HASHMAP_EMPTY 0
#define HASHMAP_INUSE 1
#define HASHMAP_DELETED 2

// Sits at the start of each slot. Its 8 bytes are the fixed keyOffset, so a new field here means
// changing that offset as well.
typedef struct HashMapSlotHeader {
   uint32_t state;
   uint32_t hash;
} HashMapSlotHeader;

static inline uint64_t
HashMapRound4(uint64_t n)
{
   return (n + 3) & ~(uint64_t)3;
}

// The sum wraps modulo 2^32. A key of the single byte 97 gives 5381 * 33 + 97 = 177670.
static inline uint32_t
HashMapHash(const HashMap *map, const void *key)
{
   const unsigned char *p = (const unsigned char *)key;
   uint32_t h = 5381;

   for (uint64_t i = 0; i < map->keySize; i++) {
      h = h * 33 + p[i];
   }
   return h;
}

static inline uint8_t *
HashMapSlot(const HashMap *map, uint8_t *entries, uint32_t i)
{
   return entries + (uint64_t)i * map->entrySize;
}

static inline HashMapSlotHeader *
HashMapHeader(uint8_t *slot)
{
   return (HashMapSlotHeader *)slot;
}

/*
 * Walks the probe path of (key, hash) in entries of the given capacity.
 * Returns the slot holding the key or NULL; *freeSlot gets the first
 * deleted slot met, else the empty slot that ended the walk, else NULL.
 */
static uint8_t *
HashMapProbe(const HashMap *map, uint8_t *entries, uint32_t capacity, const void *key,
             uint32_t hash, bool constTime, uint8_t **freeSlot)
{
   uint32_t i = hash % capacity;

   *freeSlot = NULL;
   // The bound ends the walk when no empty slot is left, which can happen because HashMap_Remove
   // leaves deleted marks, not empty slots.
   for (uint64_t n = 0; n <= capacity; n++) {
      uint8_t *slot = HashMapSlot(map, entries, i);
      HashMapSlotHeader *h = HashMapHeader(slot);

      switch (h->state) {
      case HASHMAP_INUSE:
         if (h->hash == hash) {
            const void *stored = slot + map->keyOffset;
            bool differ = constTime ? Util_ConstTimeMemDiff(stored, key, map->keySize, NULL)
                                    : memcmp(stored, key, map->keySize) != 0;
            if (!differ) {
               return slot;
            }
         }
         break;
      case HASHMAP_EMPTY:
         if (*freeSlot == NULL) {
            *freeSlot = slot;
         }
         return NULL;
      case HASHMAP_DELETED:
         // The walk goes on after noting the slot: the key may sit further along, and stopping
         // here would let HashMap_Put store it twice.
         if (*freeSlot == NULL) {
            *freeSlot = slot;
         }
         break;
      default:
         NOT_REACHED_AT(671);
      }
      if (++i == capacity) {
         i = 0;
      }
   }
   return NULL;
}

static void
HashMapStore(HashMap *map, uint8_t *slot, uint32_t hash, const void *key, const void *value)
{
   HashMapHeader(slot)->state = HASHMAP_INUSE;
   HashMapHeader(slot)->hash = hash;
   memcpy(slot + map->keyOffset, key, map->keySize);
   memcpy(slot + map->valueOffset, value, map->valueSize);
   map->count++;
}

/* Stores into the free slot of a fresh probe of the current array. */
static bool
HashMapPutInPlace(HashMap *map, const void *key, uint32_t hash, const void *value)
{
   uint8_t *freeSlot;

   HashMapProbe(map, map->entries, map->capacity, key, hash, false, &freeSlot);
   if (freeSlot == NULL) {
      return false;
   }
   HashMapStore(map, freeSlot, hash, key, value);
   return true;
}

HashMap *
HashMap_AllocMapAlpha(uint32_t numEntries, uint32_t alpha, size_t keySize, size_t valueSize)
{
   HashMap *map = (HashMap *)calloc(1, sizeof *map);

   if (map == NULL) {
      return NULL;
   }
   map->capacity = numEntries * alpha;
   map->alpha = alpha;
   map->keySize = keySize;
   map->valueSize = valueSize;
   map->keyOffset = 8;
   // Key and value are each padded to a multiple of 4. A 6-byte key and an 8-byte value give
   // valueOffset 16 and entrySize 24.
   map->valueOffset = 8 + HashMapRound4(keySize);
   map->entrySize = map->valueOffset + HashMapRound4(valueSize);
   map->entries = (uint8_t *)calloc(map->capacity, map->entrySize);
   if (map->entries == NULL && map->capacity != 0) {
      free(map);
      return NULL;
   }
   return map;
}

HashMap *
HashMap_AllocMap(uint32_t numEntries, size_t keySize, size_t valueSize)
{
   return HashMap_AllocMapAlpha(numEntries, 2, keySize, valueSize);
}

void
HashMap_DestroyMap(HashMap *map)
{
   if (map != NULL) {
      free(map->entries);
      free(map);
   }
}

// Replaces the value of a key already there without growing. A new key goes in while count * alpha
// is below the capacity. With 4 entries and alpha 2 the capacity is 8: the fourth key sees 3 * 2 =
// 6 and fits, the fifth sees 8 and doubles the array to 16 first.
bool
HashMap_Put(HashMap *map, const void *key, const void *value)
{
   uint32_t hash = HashMapHash(map, key);
   uint8_t *freeSlot;
   uint8_t *slot = HashMapProbe(map, map->entries, map->capacity, key, hash, false, &freeSlot);

   if (slot != NULL) {
      memcpy(slot + map->valueOffset, value, map->valueSize);
      return true;
   }

   uint64_t need = (uint64_t)map->count * map->alpha;
   if (need > 0xFFFFFFFFu) {
      need = 0xFFFFFFFFu;
   }
   if (need < map->capacity) {
      if (freeSlot == NULL) {
         return false;
      }
      HashMapStore(map, freeSlot, hash, key, value);
      return true;
   }

   /* Grow, or go on in the old array when growing is impossible. */
   if (map->capacity == 0xFFFFFFFFu) {
      if (map->count == 0xFFFFFFFFu) {
         Panic("Ran out of room in the hashtable\n");
      }
      return HashMapPutInPlace(map, key, hash, value);
   }
   uint64_t doubled = (uint64_t)map->capacity * 2;
   uint32_t newCapacity = doubled > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)doubled;
   uint8_t *newEntries = (uint8_t *)calloc(newCapacity, map->entrySize);
   if (newEntries == NULL) {
      // The old array is still whole, so the insertion can go on there and fails only when no free
      // slot is left.
      return HashMapPutInPlace(map, key, hash, value);
   }

   uint8_t *oldEntries = map->entries;
   uint32_t oldCapacity = map->capacity;
   map->entries = newEntries;
   map->capacity = newCapacity;
   map->count = 0;
   for (uint32_t i = 0; i < oldCapacity; i++) {
      uint8_t *old = HashMapSlot(map, oldEntries, i);
      if (HashMapHeader(old)->state != HASHMAP_INUSE) {
         continue;
      }
      uint8_t *dest;
      // The keys are distinct, so this probe finds no match and dest is the empty slot that ended
      // the walk. The stored hash saves hashing the key again.
      HashMapProbe(map, newEntries, newCapacity, old + map->keyOffset,
                   HashMapHeader(old)->hash, false, &dest);
      memcpy(dest, old, map->entrySize);
      map->count++;
   }
   free(oldEntries);
   // freeSlot from the first probe points into the freed array, so the place has to be probed
   // anew.
   return HashMapPutInPlace(map, key, hash, value);
}

// The pointer leads into the slot array itself, so a HashMap_Put that grows the map or
// HashMap_DestroyMap makes it invalid.
void *
HashMap_Get(HashMap *map, const void *key)
{
   uint8_t *freeSlot;
   uint8_t *slot = HashMapProbe(map, map->entries, map->capacity, key,
                                HashMapHash(map, key), false, &freeSlot);

   return slot != NULL ? slot + map->valueOffset : NULL;
}

// Takes the same walk as HashMap_Get; only the comparison of the key bytes differs.
void *
HashMap_ConstTimeGet(HashMap *map, const void *key)
{
   uint8_t *freeSlot;
   uint8_t *slot = HashMapProbe(map, map->entries, map->capacity, key,
                                HashMapHash(map, key), true, &freeSlot);

   return slot != NULL ? slot + map->valueOffset : NULL;
}

bool
HashMap_Remove(HashMap *map, const void *key)
{
   uint8_t *freeSlot;
   uint8_t *slot = HashMapProbe(map, map->entries, map->capacity, key,
                                HashMapHash(map, key), false, &freeSlot);

   if (slot == NULL) {
      return false;
   }
   // Marking it empty would cut the walk for keys stored behind it: if two keys start at slot 3
   // and the second lies in 4, removing the first must not hide the second.
   HashMapHeader(slot)->state = HASHMAP_DELETED;
   map->count--;
   return true;
}

void
HashMap_Clear(HashMap *map)
{
   for (uint32_t i = 0; i < map->capacity; i++) {
      HashMapHeader(HashMapSlot(map, map->entries, i))->state = HASHMAP_EMPTY;
   }
   map->count = 0;
}

uint32_t
HashMap_Count(const HashMap *map)
{
   return map->count;
}

// fn must not add keys: growth would free the array that slot and h point into. With clear, each
// entry is emptied after fn has seen it, and deleted slots are emptied too, so later walks end
// sooner.
void
HashMap_Iterate(HashMap *map, HashMapIteratorFn fn, bool clear, void *clientData)
{
   for (uint32_t i = 0; i < map->capacity; i++) {
      uint8_t *slot = HashMapSlot(map, map->entries, i);
      HashMapSlotHeader *h = HashMapHeader(slot);

      if (h->state == HASHMAP_INUSE) {
         fn(slot + map->keyOffset, slot + map->valueOffset, clientData);
         if (clear) {
            h->state = HASHMAP_EMPTY;
            map->count--;
         }
      } else if (clear && h->state == HASHMAP_DELETED) {
         h->state = HASHMAP_EMPTY;
      }
   }
}
