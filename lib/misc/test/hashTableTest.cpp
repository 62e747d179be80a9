/*
 * HashTable: bucket choice (seen through the visiting order), key kinds,
 * insertion and replacement rules, value ownership, and lock-free
 * insertion from several threads.
 */
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hashTable.h"

namespace {

/* The bucket of a key, computed independently from the hashing rule. */
uint32_t
ReferenceBucket(const std::string &key, uint32_t numBuckets, bool caseless)
{
   // Each byte is XORed in and the hash is then rotated left by 5 bits, so the order of bytes
   // matters.
   uint32_t h = 0;
   for (unsigned char c : key) {
      // tolower is defined only for unsigned char values and EOF, which is why c is unsigned.
      uint32_t v = caseless ? (uint32_t)tolower(c) : c;
      h ^= v;
      h = (h << 5) | (h >> 27);
   }
   // numBuckets must be a power of two and at least 2. With one bucket the shift would be 0 and
   // the loop below would never end for a nonzero hash.
   uint32_t bits = (uint32_t)__builtin_ctz(numBuckets);
   // Folds the high bits onto the low ones until the value is a valid index, so every bit of the
   // hash has an influence.
   while (h > numBuckets - 1) {
      h = (h & (numBuckets - 1)) ^ (h >> bits);
   }
   return h;
}

uint32_t
ReferenceIntBucket(uint64_t key, uint32_t numBuckets)
{
   // XOR of the halves brings the key to 32 bits, and the product wraps modulo 2^32. The reduction
   // is the same as for strings.
   uint32_t h = ((uint32_t)key ^ (uint32_t)(key >> 32)) * 48271u;
   uint32_t bits = (uint32_t)__builtin_ctz(numBuckets);
   while (h > numBuckets - 1) {
      h = (h & (numBuckets - 1)) ^ (h >> bits);
   }
   return h;
}

std::vector<std::string>
Keys(const HashTable *ht)
{
   const void **keys;
   size_t n;
   // The array belongs to the caller and is freed here, but the keys it points to are not.
   HashTable_KeyArray(ht, &keys, &n);
   std::vector<std::string> out;
   for (size_t i = 0; i < n; i++) {
      out.push_back((const char *)keys[i]);
   }
   free(keys);
   return out;
}

// Plain int, so it serves single-threaded tests only; each test that uses it resets it first.
int freedCount;

// Passed as the table's free function, so values stored in such a table must come from malloc.
void
CountingFree(void *value)
{
   freedCount++;
   free(value);
}

TEST(HashTable, SingleByteKeyLandsInTheWorkedBucket)
{
   // 'a' is 97, rotated left by 5 it is 3104. Folding by 3 bits gives 388, then 52, then 2.
   EXPECT_EQ(ReferenceBucket("a", 8, false), 2u);
}

/*
 * Visiting goes bucket 0 upward, each chain newest first, so the key array
 * shows the bucket every key was put in.
 */
TEST(HashTable, VisitingOrderFollowsBucketsThenNewestFirst)
{
   // caseless tells the reference to lower the bytes first. Copying the keys must not change the
   // order.
   struct Kind {
      uint32_t flags;
      bool caseless;
   } kinds[] = {{HASH_STRING_KEY, false}, {HASH_ISTRING_KEY, true},
                {HASH_STRING_KEY | HASH_FLAG_COPYKEY, false}};
   for (const Kind &kind : kinds) {
      // Forty keys in 2 or 8 buckets force chains; 64 buckets leave some empty.
      for (uint32_t buckets : {2u, 8u, 64u}) {
         HashTable *ht = HashTable_Alloc(buckets, kind.flags, NULL);
         std::vector<std::string> storage;
         // All strings are stored before the first insertion. A growing vector moves them, and
         // pointers held by a table that does not copy its keys would dangle.
         for (int i = 0; i < 40; i++) {
            // The "Up" ending makes the caseless hash differ from the exact one.
            storage.push_back("key" + std::to_string(i * 7919) + (i % 2 ? "Up" : "x"));
         }
         for (const std::string &k : storage) {
            ASSERT_TRUE(HashTable_Insert(ht, k.c_str(), NULL));
         }
         /* Expected: stable by bucket, later insertions first within one. */
         std::vector<std::string> expected(storage.rbegin(), storage.rend());
         // The list starts in reverse insertion order, and a stable sort keeps that order within a
         // bucket, giving newest first.
         std::stable_sort(expected.begin(), expected.end(),
                          [&](const std::string &x, const std::string &y) {
                             return ReferenceBucket(x, buckets, kind.caseless) <
                                    ReferenceBucket(y, buckets, kind.caseless);
                          });
         EXPECT_EQ(Keys(ht), expected) << kind.flags << " " << buckets;
         HashTable_Free(ht);
      }
   }
}

TEST(HashTable, IntegerKeysFoldBothHalves)
{
   const uint32_t buckets = 16;
   HashTable *ht = HashTable_Alloc(buckets, HASH_INT_KEY, NULL);
   // 0x100000000 folds to 1, like key 1, while 0x100000001 and the all-ones key fold to 0, like
   // key 0. These pairs share a bucket and can be told apart only by comparing the full key.
   std::vector<uint64_t> keys = {0, 1, 2, 0x100000000ull, 0x100000001ull, 77,
                                 0xFFFFFFFFFFFFFFFFull, 123456789012345ull};
   for (uint64_t k : keys) {
      // The integer itself travels in the key pointer, so pointers must be 64 bits wide for these
      // values.
      ASSERT_TRUE(HashTable_Insert(ht, (void *)(uintptr_t)k, (void *)(uintptr_t)(k + 1)));
   }
   /* 1 and 0x100000001 hash alike (the halves cancel), yet stay distinct. */
   void *v;
   ASSERT_TRUE(HashTable_Lookup(ht, (void *)(uintptr_t)0x100000001ull, &v));
   EXPECT_EQ((uintptr_t)v, 0x100000002ull);

   const void **out;
   size_t n;
   HashTable_KeyArray(ht, &out, &n);
   ASSERT_EQ(n, keys.size());
   // As for strings, newest first within a bucket.
   std::vector<uint64_t> expected(keys.rbegin(), keys.rend());
   std::stable_sort(expected.begin(), expected.end(), [&](uint64_t x, uint64_t y) {
      return ReferenceIntBucket(x, buckets) < ReferenceIntBucket(y, buckets);
   });
   for (size_t i = 0; i < n; i++) {
      EXPECT_EQ((uint64_t)(uintptr_t)out[i], expected[i]) << i;
   }
   free(out);
   HashTable_Free(ht);
}

TEST(HashTable, CaselessKeysMatchInAnyCase)
{
   HashTable *ht = HashTable_Alloc(32, HASH_ISTRING_KEY | HASH_FLAG_COPYKEY, NULL);
   ASSERT_TRUE(HashTable_Insert(ht, "Content-Length", (void *)1));
   // Differs only in case, so it counts as a duplicate and the value 1 stays.
   EXPECT_FALSE(HashTable_Insert(ht, "CONTENT-LENGTH", (void *)2));
   void *v = NULL;
   ASSERT_TRUE(HashTable_Lookup(ht, "content-length", &v));
   EXPECT_EQ(v, (void *)1);
   // A null value pointer asks only whether the key is present.
   EXPECT_FALSE(HashTable_Lookup(ht, "content-lengths", NULL));
   EXPECT_TRUE(HashTable_Delete(ht, "CoNtEnT-LeNgTh"));
   EXPECT_EQ(HashTable_GetNumElements(ht), 0u);
   HashTable_Free(ht);
}

TEST(HashTable, InsertKeepsThePresentValue)
{
   freedCount = 0;
   HashTable *ht = HashTable_Alloc(8, HASH_STRING_KEY, CountingFree);
   char *first = strdup("first");
   char *second = strdup("second");
   ASSERT_TRUE(HashTable_Insert(ht, "k", first));
   // A refused insertion does not take over the value: second still belongs to the test and is
   // stored under another key below.
   EXPECT_FALSE(HashTable_Insert(ht, "k", second));
   // Returns the value already present, so a caller can tell from the pointer whether its own was
   // stored.
   EXPECT_EQ(HashTable_LookupOrInsert(ht, "k", second), first);
   void *v;
   ASSERT_TRUE(HashTable_Lookup(ht, "k", &v));
   EXPECT_EQ(v, first);
   EXPECT_EQ(HashTable_LookupOrInsert(ht, "new", second), second);
   EXPECT_EQ(HashTable_GetNumElements(ht), 2u);
   EXPECT_EQ(freedCount, 0);
   HashTable_Free(ht);
   // Freeing the table runs the free function once for each of the two stored values.
   EXPECT_EQ(freedCount, 2);
}

TEST(HashTable, CopiedKeysOutliveTheCallersString)
{
   HashTable *ht = HashTable_Alloc(16, HASH_STRING_KEY | HASH_FLAG_COPYKEY, NULL);
   for (int i = 0; i < 10; i++) {
      char *key = strdup(("name" + std::to_string(i)).c_str());
      ASSERT_TRUE(HashTable_Insert(ht, key, (void *)(uintptr_t)(i + 1)));
      // The caller's string is gone before any lookup, so the table must be comparing against its
      // own copy.
      free(key);
   }
   void *v;
   ASSERT_TRUE(HashTable_Lookup(ht, "name7", &v));
   EXPECT_EQ((uintptr_t)v, 8u);
   EXPECT_TRUE(HashTable_Delete(ht, "name3"));
   EXPECT_FALSE(HashTable_Lookup(ht, "name3", NULL));
   HashTable_Clear(ht);
   EXPECT_EQ(HashTable_GetNumElements(ht), 0u);
   EXPECT_TRUE(HashTable_Insert(ht, "after", NULL));   /* usable after clear */
   HashTable_Free(ht);
}

TEST(HashTable, LookupAndDeleteHandsTheValueOutUnfreed)
{
   freedCount = 0;
   HashTable *ht = HashTable_Alloc(8, HASH_STRING_KEY, CountingFree);
   char *a = strdup("a");
   ASSERT_TRUE(HashTable_Insert(ht, "a", a));
   ASSERT_TRUE(HashTable_Insert(ht, "b", strdup("b")));
   void *out = NULL;
   // Ownership of the value moves to the caller without a call to the free function, hence the
   // free(a) below.
   ASSERT_TRUE(HashTable_LookupAndDelete(ht, "a", &out));
   EXPECT_EQ(out, a);
   EXPECT_EQ(freedCount, 0);
   free(a);
   EXPECT_FALSE(HashTable_LookupAndDelete(ht, "a", &out));
   // A plain delete, in contrast, frees the value through the table's function.
   EXPECT_TRUE(HashTable_Delete(ht, "b"));
   EXPECT_EQ(freedCount, 1);
   EXPECT_EQ(HashTable_GetNumElements(ht), 0u);
   HashTable_Free(ht);
}

TEST(HashTable, ReplacementFreesTheOldValue)
{
   // The same rules must hold with and without the atomic flag.
   for (uint32_t mode : {0u, (uint32_t)HASH_FLAG_ATOMIC}) {
      freedCount = 0;
      HashTable *ht = HashTable_Alloc(8, HASH_STRING_KEY | mode, CountingFree);
      char *v1 = strdup("1");
      char *v2 = strdup("2");
      char *v3 = strdup("3");
      // The result tells whether an old value was replaced, so a first insertion returns false.
      EXPECT_FALSE(HashTable_ReplaceOrInsert(ht, "k", v1));   /* inserted */
      EXPECT_TRUE(HashTable_ReplaceOrInsert(ht, "k", v2));
      EXPECT_EQ(freedCount, 1);
      // Freeing the old value here would leave the table holding a dangling pointer, because old
      // and new are the same.
      EXPECT_TRUE(HashTable_ReplaceOrInsert(ht, "k", v2));    /* same pointer: kept */
      EXPECT_EQ(freedCount, 1);
      // The present value is v2, so the comparison fails and v3 stays with the caller, free for
      // the call that succeeds.
      EXPECT_FALSE(HashTable_ReplaceIfEqual(ht, "k", v1, v3));
      EXPECT_FALSE(HashTable_ReplaceIfEqual(ht, "absent", v2, v3));
      EXPECT_TRUE(HashTable_ReplaceIfEqual(ht, "k", v2, v3));
      EXPECT_EQ(freedCount, 2);
      void *v;
      ASSERT_TRUE(HashTable_Lookup(ht, "k", &v));
      EXPECT_EQ(v, v3);
      HashTable_Free(ht);
      // v1 and v2 were freed when replaced and v3 with the table, each exactly once.
      EXPECT_EQ(freedCount, 3);
   }
}

TEST(HashTable, EmptyArraysAndForEachStops)
{
   HashTable *ht = HashTable_Alloc(4, HASH_INT_KEY, NULL);
   // Nonnull markers prove that an empty table overwrites the outputs with NULL and 0.
   const void **keys = (const void **)1;
   void **values = (void **)1;
   size_t n = 5;
   HashTable_KeyArray(ht, &keys, &n);
   EXPECT_EQ(keys, nullptr);
   EXPECT_EQ(n, 0u);
   HashTable_ToArray(ht, &values, &n);
   EXPECT_EQ(values, nullptr);
   EXPECT_EQ(n, 0u);

   for (uintptr_t k = 1; k <= 6; k++) {
      HashTable_Insert(ht, (void *)k, (void *)(k * 10));
   }
   HashTable_ToArray(ht, &values, &n);
   EXPECT_EQ(n, 6u);
   free(values);

   int visits = 0;
   // Values are ten times the key, so the callback stops at key 4. A nonzero result ends the walk
   // and becomes the result of ForEach.
   auto cb = [](const void *, void *value, void *data) -> int {
      int *count = (int *)data;
      ++*count;
      return (uintptr_t)value == 40 ? 99 : 0;
   };
   EXPECT_EQ(HashTable_ForEach(ht, cb, &visits), 99);
   // How many entries come before key 4 depends on the buckets, so only the upper limit is
   // checked.
   EXPECT_LE(visits, 6);
   visits = 0;
   // Counts the visit and returns 0 through the comma operator, so the walk goes on to the end.
   EXPECT_EQ(HashTable_ForEach(ht, [](const void *, void *, void *d) -> int {
                return ++*(int *)d, 0;
             }, &visits), 0);
   EXPECT_EQ(visits, 6);
   HashTable_Free(ht);
   HashTable_Free(NULL);
}

TEST(HashTable, ConcurrentAtomicInsertionLosesNothing)
{
   const int threads = 8;
   const int keysPerThread = 3000;
   struct Kind {
      uint32_t flags;
   } kinds[] = {{HASH_INT_KEY | HASH_FLAG_ATOMIC},
                {HASH_STRING_KEY | HASH_FLAG_ATOMIC | HASH_FLAG_COPYKEY},
                {HASH_ISTRING_KEY | HASH_FLAG_ATOMIC | HASH_FLAG_COPYKEY}};
   for (const Kind &kind : kinds) {
      // 13500 keys in 64 buckets make chains of about 211 entries on average.
      HashTable *ht = HashTable_Alloc(64, kind.flags, NULL);   /* long chains: many races */
      std::atomic<int> wins{0};
      std::atomic<bool> go{false};
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; t++) {
         // t is captured by value because the loop changes it. The references stay valid, as all
         // threads are joined within this scope.
         pool.emplace_back([&, t] {
            // Threads wait here until all have been created, so that their insertions overlap.
            while (!go.load()) {
            }
            for (int i = 0; i < keysPerThread; i++) {
               /* Half the keys are shared by all threads, half are own. */
               int id = i % 2 ? i : keysPerThread * (t + 1) + i;
               /* Appended: "k" + std::to_string() trips GCC 12's -Wrestrict at -O3. */
               std::string s = "k";
               // s ends with this pass, so the string kinds need HASH_FLAG_COPYKEY.
               s += std::to_string(id);
               const void *key = (kind.flags & HASH_KEY_TYPE_MASK) == HASH_INT_KEY
                                    ? (const void *)(uintptr_t)(id + 1)
                                    : (const void *)s.c_str();
               // Nonnull and different for each thread. As a thread tries each key once, getting
               // its own value back means it made the insertion.
               void *mine = (void *)(uintptr_t)(t + 1);
               void *got = HashTable_LookupOrInsert(ht, key, mine);
               if (got == mine) {
                  wins++;
               }
               // The key must be visible at once, whichever thread inserted it.
               EXPECT_TRUE(HashTable_Lookup(ht, key, NULL));
            }
         });
      }
      go = true;
      for (std::thread &th : pool) {
         th.join();
      }
      // 1500 shared keys plus 8 * 1500 own ones make 13500.
      size_t distinct = keysPerThread / 2 + (size_t)threads * (keysPerThread / 2);
      EXPECT_EQ(HashTable_GetNumElements(ht), distinct);
      // Exactly one thread may win each key; more wins would mean a key was inserted twice.
      EXPECT_EQ((size_t)wins.load(), distinct);
      size_t n;
      const void **keys;
      HashTable_KeyArray(ht, &keys, &n);
      // Counts the entries by walking the chains, so an entry lost from a chain shows even if the
      // element counter is right.
      EXPECT_EQ(n, distinct);
      free(keys);
      HashTable_Free(ht);
   }
}

TEST(HashTable, AllocOnceRaceEndsWithOneTable)
{
   // Repeated because a single round may not make the threads collide.
   for (int round = 0; round < 20; round++) {
      HashTable *shared = NULL;
      HashTable *got[4];
      std::atomic<bool> go{false};
      std::vector<std::thread> pool;
      for (int t = 0; t < 4; t++) {
         pool.emplace_back([&, t] {
            while (!go.load()) {
            }
            // Each thread writes its own element, and the array is read only after the joins.
            got[t] = HashTable_AllocOnce(&shared, 16, HASH_STRING_KEY | HASH_FLAG_ATOMIC, NULL);
         });
      }
      go = true;
      for (std::thread &th : pool) {
         th.join();
      }
      ASSERT_NE(shared, nullptr);
      for (HashTable *g : got) {
         // Every caller must get the one table that was published, which is why a single free is
         // enough.
         EXPECT_EQ(g, shared);
      }
      HashTable_Free(shared);
   }
}

TEST(HashTableDeathTest, BadBucketCountAndKeyType)
{
   // 12 is not a power of two, which masking and shifting a hash down to a bucket index requires.
   EXPECT_DEATH(HashTable_Alloc(12, HASH_STRING_KEY, NULL),
                "HashTable_Alloc only takes powers of 2 \n");
   // The statement includes an insertion, so the panic may come from either call. The expected
   // text contains a source position and must follow if that check moves.
   EXPECT_DEATH(
      {
         HashTable *ht = HashTable_Alloc(8, 3, NULL);
         HashTable_Insert(ht, "x", NULL);
      },
      "^NOT_REACHED lib/misc/hashTable:148\n$");
}

}  // namespace
