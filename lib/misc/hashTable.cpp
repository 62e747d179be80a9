/*
 * hashTable.cpp --
 *
 *    Chained hash tables with a fixed power-of-two bucket count. In atomic
 *    mode an entry is complete before a compare-and-swap publishes it at
 *    the head of its chain, and chains only grow at the head, so lookups
 *    and insertions may run beside each other on any thread without a
 *    lock. A racing insertion that loses the swap reuses its prepared
 *    entry. Removal and clearing are plain and need the table alone.
 */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "hashTable.h"
#include "panic.h"
#include "util.h"
#include "vm_assert.h"

typedef struct HashTableEntry {
   struct HashTableEntry *next;
   const void *key;
   void *value;
} HashTableEntry;

struct HashTable {
   uint32_t numBuckets;
   uint32_t numBits;
   uint32_t keyType;
   bool atomic;
   bool copyKey;
   HashTableFreeEntryFn freeEntryFn;
   HashTableEntry **buckets;
   uint64_t numElements;
};

static inline uint32_t
HashTableRotl5(uint32_t h)
{
   return (h << 5) | (h >> 27);
}

static uint32_t
HashTableComputeHash(const HashTable *ht, const void *key)
{
   uint32_t h = 0;

   switch (ht->keyType) {
   case HASH_STRING_KEY:
      for (const unsigned char *p = (const unsigned char *)key; *p != '\0'; p++) {
         h = HashTableRotl5(h ^ *p);
      }
      break;
   case HASH_ISTRING_KEY: {
      const int32_t *lower = *__ctype_tolower_loc();
      for (const unsigned char *p = (const unsigned char *)key;; p++) {
         int32_t c = lower[*p];
         if (c == 0) {
            break;
         }
         h = HashTableRotl5(h ^ (uint32_t)c);
      }
      break;
   }
   case HASH_INT_KEY: {
      uint64_t k = (uint64_t)(uintptr_t)key;
      h = ((uint32_t)k ^ (uint32_t)(k >> 32)) * 48271u;
      break;
   }
   default:
      NOT_REACHED_AT(148);
   }

   /* Fold the high bits in until the value indexes the bucket array. */
   if (ht->numBuckets <= 1) {
      return 0;
   }
   uint32_t mask = ht->numBuckets - 1;
   while (h > mask) {
      h = (h & mask) ^ (h >> ht->numBits);
   }
   return h;
}

static bool
HashTableEqualKeys(const HashTable *ht, const void *a, const void *b)
{
   switch (ht->keyType) {
   case HASH_STRING_KEY:
      /* Chains are short; most mismatches show in the first byte. */
      return *(const char *)a == *(const char *)b &&
             strcmp((const char *)a, (const char *)b) == 0;
   case HASH_ISTRING_KEY:
      return strcasecmp((const char *)a, (const char *)b) == 0;
   default:
      return a == b;
   }
}

static inline bool
HashTableCopiesKeys(const HashTable *ht)
{
   return ht->copyKey && ht->keyType != HASH_INT_KEY;
}

static inline HashTableEntry *
HashTableHead(const HashTable *ht, uint32_t i)
{
   return ht->atomic ? __atomic_load_n(&ht->buckets[i], __ATOMIC_ACQUIRE) : ht->buckets[i];
}

static inline void *
HashTableValue(const HashTable *ht, HashTableEntry *e)
{
   return ht->atomic ? __atomic_load_n(&e->value, __ATOMIC_ACQUIRE) : e->value;
}

static void
HashTableFreeEntry(const HashTable *ht, HashTableEntry *e, bool freeValue)
{
   if (HashTableCopiesKeys(ht)) {
      free((void *)e->key);
   }
   if (freeValue && ht->freeEntryFn != NULL) {
      ht->freeEntryFn(e->value);
   }
   free(e);
}

static HashTableEntry *
HashTableLookupEntry(const HashTable *ht, const void *key)
{
   uint32_t i = HashTableComputeHash(ht, key);

   for (HashTableEntry *e = HashTableHead(ht, i); e != NULL; e = e->next) {
      if (HashTableEqualKeys(ht, e->key, key)) {
         return e;
      }
   }
   return NULL;
}

/*
 * The insertion shared by Insert, LookupOrInsert and ReplaceOrInsert:
 * returns the entry now stored for the key and whether it is new.
 */
static HashTableEntry *
HashTableLookupOrInsertEntry(HashTable *ht, const void *key, void *value, bool *inserted)
{
   uint32_t i = HashTableComputeHash(ht, key);
   HashTableEntry *prepared = NULL;

   for (;;) {
      HashTableEntry *head = HashTableHead(ht, i);

      for (HashTableEntry *e = head; e != NULL; e = e->next) {
         if (HashTableEqualKeys(ht, e->key, key)) {
            if (prepared != NULL) {
               HashTableFreeEntry(ht, prepared, false);
            }
            *inserted = false;
            return e;
         }
      }
      if (prepared == NULL) {
         prepared = (HashTableEntry *)Util_SafeMalloc(sizeof *prepared);
         prepared->key = HashTableCopiesKeys(ht) ? Util_SafeStrdup((const char *)key) : key;
         prepared->value = value;
      }
      prepared->next = head;
      if (!ht->atomic) {
         ht->buckets[i] = prepared;
         break;
      }
      if (__atomic_compare_exchange_n(&ht->buckets[i], &head, prepared, false,
                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
         break;
      }
   }
   if (ht->atomic) {
      __atomic_add_fetch(&ht->numElements, 1, __ATOMIC_RELAXED);
   } else {
      ht->numElements++;
   }
   *inserted = true;
   return prepared;
}

HashTable *
HashTable_Alloc(uint32_t numBuckets, uint32_t flags, HashTableFreeEntryFn fn)
{
   if ((numBuckets & (numBuckets - 1)) != 0) {
      Panic("%s only takes powers of 2 \n", "HashTable_Alloc");
   }
   HashTable *ht = (HashTable *)Util_SafeCalloc(1, sizeof *ht);
   ht->numBuckets = numBuckets;
   ht->numBits = numBuckets == 0 ? 0xFFFFFFFFu : (uint32_t)__builtin_ctz(numBuckets);
   ht->keyType = flags & HASH_KEY_TYPE_MASK;
   ht->atomic = (flags & HASH_FLAG_ATOMIC) != 0;
   ht->copyKey = (flags & HASH_FLAG_COPYKEY) != 0;
   ht->freeEntryFn = fn;
   ht->buckets = (HashTableEntry **)Util_SafeCalloc(numBuckets, sizeof *ht->buckets);
   return ht;
}

HashTable *
HashTable_AllocOnce(HashTable **var, uint32_t numBuckets, uint32_t flags,
                    HashTableFreeEntryFn fn)
{
   HashTable *ht = __atomic_load_n(var, __ATOMIC_ACQUIRE);
   if (ht != NULL) {
      return ht;
   }
   HashTable *fresh = HashTable_Alloc(numBuckets, flags, fn);
   HashTable *expected = NULL;
   if (__atomic_compare_exchange_n(var, &expected, fresh, false,
                                   __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      return fresh;
   }
   /* Another thread published first. */
   HashTable_Free(fresh);
   return expected;
}

void
HashTable_Clear(HashTable *ht)
{
   ht->numElements = 0;
   for (uint32_t i = 0; i < ht->numBuckets; i++) {
      HashTableEntry *e = ht->buckets[i];
      ht->buckets[i] = NULL;
      while (e != NULL) {
         HashTableEntry *next = e->next;
         HashTableFreeEntry(ht, e, true);
         e = next;
      }
   }
}

void
HashTable_Free(HashTable *ht)
{
   if (ht == NULL) {
      return;
   }
   HashTable_Clear(ht);
   free(ht->buckets);
   free(ht);
}

void
HashTable_Destroy(HashTable *ht)
{
   HashTable_Free(ht);
}

bool
HashTable_Lookup(const HashTable *ht, const void *key, void **value)
{
   HashTableEntry *e = HashTableLookupEntry(ht, key);

   if (e == NULL) {
      return false;
   }
   if (value != NULL) {
      *value = HashTableValue(ht, e);
   }
   return true;
}

bool
HashTable_LookupAndDelete(HashTable *ht, const void *key, void **value)
{
   uint32_t i = HashTableComputeHash(ht, key);

   for (HashTableEntry **link = &ht->buckets[i]; *link != NULL; link = &(*link)->next) {
      HashTableEntry *e = *link;
      if (HashTableEqualKeys(ht, e->key, key)) {
         *link = e->next;
         ht->numElements--;
         if (value != NULL) {
            *value = e->value;
         }
         HashTableFreeEntry(ht, e, value == NULL);
         return true;
      }
   }
   return false;
}

bool
HashTable_Delete(HashTable *ht, const void *key)
{
   return HashTable_LookupAndDelete(ht, key, NULL);
}

bool
HashTable_ReplaceIfEqual(HashTable *ht, const void *key, void *oldValue, void *newValue)
{
   HashTableEntry *e = HashTableLookupEntry(ht, key);

   if (e == NULL) {
      return false;
   }
   if (ht->atomic) {
      void *expected = oldValue;
      if (!__atomic_compare_exchange_n(&e->value, &expected, newValue, false,
                                       __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
         return false;
      }
   } else {
      if (e->value != oldValue) {
         return false;
      }
      e->value = newValue;
   }
   /* Storing the same pointer again must not free what is now stored. */
   if (ht->freeEntryFn != NULL && oldValue != newValue) {
      ht->freeEntryFn(oldValue);
   }
   return true;
}

bool
HashTable_Insert(HashTable *ht, const void *key, void *value)
{
   bool inserted;

   HashTableLookupOrInsertEntry(ht, key, value, &inserted);
   return inserted;
}

void *
HashTable_LookupOrInsert(HashTable *ht, const void *key, void *value)
{
   bool inserted;
   HashTableEntry *e = HashTableLookupOrInsertEntry(ht, key, value, &inserted);

   return inserted ? value : HashTableValue(ht, e);
}

bool
HashTable_ReplaceOrInsert(HashTable *ht, const void *key, void *value)
{
   bool inserted;
   HashTableEntry *e = HashTableLookupOrInsertEntry(ht, key, value, &inserted);

   if (inserted) {
      return false;
   }
   void *old;
   if (!ht->atomic) {
      old = e->value;
      e->value = value;
   } else if (ht->freeEntryFn != NULL) {
      old = __atomic_exchange_n(&e->value, value, __ATOMIC_ACQ_REL);
   } else {
      __atomic_store_n(&e->value, value, __ATOMIC_RELEASE);
      return true;
   }
   if (ht->freeEntryFn != NULL && old != value) {
      ht->freeEntryFn(old);
   }
   return true;
}

size_t
HashTable_GetNumElements(const HashTable *ht)
{
   return (size_t)__atomic_load_n(&ht->numElements, __ATOMIC_RELAXED);
}

void
HashTable_KeyArray(const HashTable *ht, const void ***keys, size_t *count)
{
   size_t n = HashTable_GetNumElements(ht);
   size_t j = 0;

   *keys = NULL;
   *count = 0;
   if (n == 0) {
      return;
   }
   const void **out = (const void **)Util_SafeCalloc(n, sizeof *out);
   for (uint32_t i = 0; i < ht->numBuckets; i++) {
      for (HashTableEntry *e = ht->buckets[i]; e != NULL && j < n; e = e->next) {
         out[j++] = e->key;
      }
   }
   *keys = out;
   *count = j;
}

void
HashTable_ToArray(const HashTable *ht, void ***values, size_t *count)
{
   size_t n = HashTable_GetNumElements(ht);
   size_t j = 0;

   *values = NULL;
   *count = 0;
   if (n == 0) {
      return;
   }
   void **out = (void **)Util_SafeCalloc(n, sizeof *out);
   for (uint32_t i = 0; i < ht->numBuckets; i++) {
      for (HashTableEntry *e = ht->buckets[i]; e != NULL && j < n; e = e->next) {
         out[j++] = e->value;
      }
   }
   *values = out;
   *count = j;
}

int
HashTable_ForEach(const HashTable *ht, HashTableForEachCallback cb, void *clientData)
{
   for (uint32_t i = 0; i < ht->numBuckets; i++) {
      for (HashTableEntry *e = ht->buckets[i]; e != NULL; e = e->next) {
         int rc = cb(e->key, e->value, clientData);
         if (rc != 0) {
            return rc;
         }
      }
   }
   return 0;
}
