/*
 * hashTable.h --
 *
 *    HashTable: the chained hash table of the base runtime. A fixed
 *    power-of-two bucket array of singly linked chains keyed by
 *    NUL-terminated strings, case-insensitive strings or pointer-sized
 *    integers, with an optional value free function. New entries go to
 *    the head of their chain.
 *
 *    With HASH_FLAG_ATOMIC, insertion, LookupOrInsert, ReplaceIfEqual and
 *    ReplaceOrInsert may run on several threads at once beside lookups;
 *    removal, clearing, freeing, the array builders and ForEach need the
 *    table to themselves in every mode. Tables without the flag are
 *    protected by their owners' locks.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creation flags: bits 0-2 key type, then the mode bits. */
#define HASH_STRING_KEY   0x00
#define HASH_ISTRING_KEY  0x01   /* case-insensitive string */
#define HASH_INT_KEY      0x02   /* the key pointer is the integer itself */
#define HASH_KEY_TYPE_MASK 0x07
#define HASH_FLAG_ATOMIC  0x08
#define HASH_FLAG_COPYKEY 0x10

typedef struct HashTable HashTable;

typedef void (*HashTableFreeEntryFn)(void *value);
typedef int (*HashTableForEachCallback)(const void *key, void *value, void *clientData);

HashTable *HashTable_Alloc(uint32_t numBuckets, uint32_t flags, HashTableFreeEntryFn fn);
HashTable *HashTable_AllocOnce(HashTable **var, uint32_t numBuckets, uint32_t flags,
                               HashTableFreeEntryFn fn);
void HashTable_Clear(HashTable *ht);
void HashTable_Free(HashTable *ht);
void HashTable_Destroy(HashTable *ht);

bool HashTable_Lookup(const HashTable *ht, const void *key, void **value);
bool HashTable_LookupAndDelete(HashTable *ht, const void *key, void **value);
bool HashTable_Delete(HashTable *ht, const void *key);
bool HashTable_ReplaceIfEqual(HashTable *ht, const void *key, void *oldValue, void *newValue);
bool HashTable_Insert(HashTable *ht, const void *key, void *value);
void *HashTable_LookupOrInsert(HashTable *ht, const void *key, void *value);
bool HashTable_ReplaceOrInsert(HashTable *ht, const void *key, void *value);

size_t HashTable_GetNumElements(const HashTable *ht);
void HashTable_KeyArray(const HashTable *ht, const void ***keys, size_t *count);
void HashTable_ToArray(const HashTable *ht, void ***values, size_t *count);
int HashTable_ForEach(const HashTable *ht, HashTableForEachCallback cb, void *clientData);

#ifdef __cplusplus
}
#endif
