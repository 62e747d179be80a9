/*
 * LRUCache: eviction order, ownership on re-insertion, tombstones, the
 * capacity limit, and the write-protected callback registry.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <list>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lrucacheInt.h"

namespace {

/* Keys and values are heap ints; frees are logged so tests can see them. */
std::vector<std::pair<int, int>> freed;   /* (key, value), -1 for NULL */

// Allocated with malloc to match the free in LogFree. Inserting a box hands it to the cache.
int *
Box(int v)
{
   int *p = (int *)malloc(sizeof *p);
   *p = v;
   return p;
}

uint64_t
IntHash(const void *key)
{
   uint64_t k = (uint64_t)*(const int *)key;
   // The cache takes its start entry from the low bits and its tag from the top 16. The xor
   // reaches only the tag bits, and the odd multiplier keeps the low bits distinct for consecutive
   // keys.
   return (k * 0x9E3779B97F4A7C15ull) ^ (k << 48);
}

/* Every key starts probing at the same entry; tags differ. */
uint64_t
CollidingHash(const void *key)
{
   // The low 48 bits are zero, so the start entry is 0 for any table size, while the tag is the
   // key itself for the small keys used here.
   return (uint64_t)*(const int *)key << 48;
}

bool
IntEqual(const void *a, const void *b)
{
   // Compares values rather than pointers, so a key on the stack finds a boxed one.
   return *(const int *)a == *(const int *)b;
}

void
LogFree(void *key, void *value)
{
   // Logged before the frees, since the values are read through the pointers. The cache passes
   // NULL for a half it keeps, and -1 cannot be mistaken for a test key or value because those are
   // never negative.
   freed.emplace_back(key ? *(int *)key : -1, value ? *(int *)value : -1);
   free(key);
   free(value);
}

class LRUCacheTest : public ::testing::Test {
protected:
   // The log is shared by all tests, so each one in this fixture starts with it empty.
   void SetUp() override { freed.clear(); }
};

TEST_F(LRUCacheTest, LeastRecentlyUsedIsEvicted)
{
   LRUCache *c = LRUCache_Create(2, IntHash, IntEqual, LogFree);
   LRUCache_Insert(c, Box(1), Box(10));   /* A */
   LRUCache_Insert(c, Box(2), Box(20));   /* B */
   int a = 1;
   // The lookup itself refreshes key 1 and leaves key 2 as the oldest.
   EXPECT_EQ(*(int *)LRUCache_Lookup(c, &a), 10);
   LRUCache_Insert(c, Box(3), Box(30));   /* C evicts B */
   ASSERT_EQ(freed.size(), 1u);
   EXPECT_EQ(freed[0], std::make_pair(2, 20));
   int b = 2;
   EXPECT_EQ(LRUCache_Lookup(c, &b), nullptr);
   EXPECT_EQ(c->count, 2u);

   LRUCache_EvictOldest(c);   /* A is older than C now */
   EXPECT_EQ(freed.back(), std::make_pair(1, 10));
   LRUCache_Destroy(c);
   EXPECT_EQ(freed.back(), std::make_pair(3, 30));
   // Each of the three pairs was freed once: one by insertion, one by the explicit eviction and
   // one by the destruction.
   EXPECT_EQ(freed.size(), 3u);
}

TEST_F(LRUCacheTest, ReinsertKeepsTheStoredKeyAndFreesWhatIsNotKept)
{
   LRUCache *c = LRUCache_Create(2, IntHash, IntEqual, LogFree);
   int *key1 = Box(1);
   int *value1 = Box(10);
   LRUCache_Insert(c, key1, value1);
   LRUCache_Insert(c, Box(2), Box(20));

   /* Same pointers: nothing freed, becomes the most recent. */
   LRUCache_Insert(c, key1, value1);
   EXPECT_TRUE(freed.empty());
   LRUCache_Insert(c, Box(3), Box(30));
   ASSERT_EQ(freed.size(), 1u);
   EXPECT_EQ(freed[0], std::make_pair(2, 20));   /* 1 was refreshed */

   /* A duplicate key with a new value: the duplicate and the old value go. */
   LRUCache_Insert(c, Box(1), Box(11));
   ASSERT_EQ(freed.size(), 2u);
   EXPECT_EQ(freed[1], std::make_pair(1, 10));
   struct Found {
      int *key = nullptr;
      int value = 0;
   } found;
   // A lambda without captures converts to the plain callback type, so the result travels through
   // the client data. Walking the entries exposes the stored key pointer, which a lookup does not
   // return.
   LRUCache_ForEach(c, [](void *k, void *v, void *data) {
      Found *f = (Found *)data;
      if (*(int *)k == 1) {
         f->key = (int *)k;
         f->value = *(int *)v;
      }
   }, &found);
   EXPECT_EQ(found.key, key1);   /* the stored key stayed */
   EXPECT_EQ(found.value, 11);

   /* The stored key with a new value: only the old value goes. */
   int *v12 = Box(12);
   LRUCache_Insert(c, key1, v12);
   // The -1 stands for the NULL key, as the caller passed the stored key again.
   EXPECT_EQ(freed.back(), std::make_pair(-1, 11));
   /* A duplicate key with the stored value: only the duplicate goes. */
   LRUCache_Insert(c, Box(1), v12);
   EXPECT_EQ(freed.back(), std::make_pair(1, -1));
   EXPECT_EQ(freed.size(), 4u);
   EXPECT_EQ(c->count, 2u);
   LRUCache_Destroy(c);
   // The four earlier frees plus the two pairs still held.
   EXPECT_EQ(freed.size(), 6u);
}

TEST_F(LRUCacheTest, CapacityZeroHoldsOnePair)
{
   LRUCache *c = LRUCache_Create(0, IntHash, IntEqual, LogFree);
   // The table size starts at 1 and is doubled while below twice the capacity, which zero never
   // requires.
   EXPECT_EQ(c->tableSize, 1u);
   for (int i = 1; i <= 3; i++) {
      LRUCache_Insert(c, Box(i), Box(i * 10));
      // With capacity 0 the count always reaches the limit, so every insertion tries to evict. The
      // first finds an empty list and goes on; each later one drops the previous pair before
      // storing its own.
      EXPECT_EQ(c->count, 1u);
      int k = i;
      EXPECT_EQ(*(int *)LRUCache_Lookup(c, &k), i * 10);
   }
   ASSERT_EQ(freed.size(), 2u);
   EXPECT_EQ(freed[0], std::make_pair(1, 10));
   EXPECT_EQ(freed[1], std::make_pair(2, 20));
   LRUCache_Destroy(c);
}

TEST_F(LRUCacheTest, RemoveLeavesATombstoneThatProbesPass)
{
   // Capacity 4 gives 8 entries, and with every probe starting at 0, keys 1, 2 and 3 land in
   // entries 0, 1 and 2.
   LRUCache *c = LRUCache_Create(4, CollidingHash, IntEqual, LogFree);
   for (int i = 1; i <= 3; i++) {
      LRUCache_Insert(c, Box(i), Box(i * 10));
   }
   int one = 1, three = 3;
   EXPECT_TRUE(LRUCache_Remove(c, &one));
   EXPECT_FALSE(LRUCache_Remove(c, &one));
   EXPECT_EQ(c->entries[0].state, LRU_STATE_REMOVED);
   EXPECT_EQ(*(int *)LRUCache_Lookup(c, &three), 30);   /* probed past the tombstone */
   uint64_t h = CollidingHash(&three);
   // The hash passed in must equal the callback's own, because both the start entry and the tag
   // are taken from it.
   EXPECT_EQ(*(int *)LRUCache_LookupHashed(c, &three, h), 30);

   /* A new key takes the tombstone, the first non-occupied entry on its path. */
   LRUCache_Insert(c, Box(4), Box(40));
   EXPECT_EQ(c->entries[0].state, LRU_STATE_OCCUPIED);
   // The probe notes the tombstone at 0, passes keys 2 and 3 and stops at the empty entry 3. Had
   // it taken the tombstone at once, a duplicate further along would go unnoticed.
   EXPECT_EQ(*(int *)c->entries[0].key, 4);

   /* Clear frees each pair once and forgets every tombstone. */
   EXPECT_TRUE(LRUCache_Remove(c, &three));
   freed.clear();
   LRUCache_Clear(c);
   // Keys 2 and 4 are what is left after both removals.
   EXPECT_EQ(freed.size(), 2u);
   EXPECT_EQ(c->count, 0u);
   for (uint32_t i = 0; i < c->tableSize; i++) {
      EXPECT_EQ(c->entries[i].state, LRU_STATE_EMPTY) << i;
   }
   // The entry at tableSize is the list head; linking to itself means the list is empty.
   EXPECT_EQ(c->entries[c->tableSize].next, c->tableSize);
   LRUCache_Insert(c, Box(5), Box(50));
   int five = 5;
   EXPECT_EQ(*(int *)LRUCache_Lookup(c, &five), 50);
   LRUCache_Destroy(c);
}

/* Random operations against a list model of recency. */
TEST_F(LRUCacheTest, RandomOperationsMatchARecencyList)
{
   // The second hash puts all keys in one probe chain, where tombstones and wrapping matter most.
   for (auto hash : {IntHash, CollidingHash}) {
      const uint32_t capacity = 8;
      LRUCache *c = LRUCache_Create(capacity, hash, IntEqual, LogFree);
      std::list<std::pair<int, int>> model;   /* front = least recent */
      // The fixed seed repeats the same sequence on every run.
      std::mt19937 rng(17);
      for (int step = 0; step < 3000; step++) {
         // 24 keys against a capacity of 8 make hits, misses and evictions all common. Of the six
         // operations, three insert, two look up and one removes.
         int k = (int)(rng() % 24);
         int op = (int)(rng() % 6);
         auto it = model.begin();
         // Finds the key in the model before the cache is touched; the end means it is absent.
         while (it != model.end() && it->first != k) {
            ++it;
         }
         // Cleared at each step, so the log shows what this one operation freed.
         freed.clear();
         if (op < 3) {
            int v = step;
            LRUCache_Insert(c, Box(k), Box(v));
            if (it != model.end()) {
               ASSERT_EQ(freed.size(), 1u);
               // The duplicate key and the old value go in one callback, hence a single log
               // record.
               ASSERT_EQ(freed[0], std::make_pair(k, it->second));
               model.erase(it);
            } else if (model.size() == capacity) {
               ASSERT_EQ(freed.size(), 1u);
               // A full cache evicts only for an absent key, and the victim must be the model's
               // front.
               ASSERT_EQ(freed[0], model.front());
               model.pop_front();
            } else {
               ASSERT_TRUE(freed.empty());
            }
            model.emplace_back(k, v);
         } else if (op < 5) {
            void *v = LRUCache_Lookup(c, &k);
            ASSERT_EQ(v != nullptr, it != model.end());
            if (v != nullptr) {
               ASSERT_EQ(*(int *)v, it->second);
               // Moves the node to the most recent end, as the lookup does in the cache.
               model.splice(model.end(), model, it);
            }
         } else {
            ASSERT_EQ(LRUCache_Remove(c, &k), it != model.end());
            if (it != model.end()) {
               model.erase(it);
            }
         }
         ASSERT_EQ(c->count, model.size());
      }
      LRUCache_Destroy(c);
   }
}

TEST_F(LRUCacheTest, CachesWithTheSameCallbacksShareATriple)
{
   LRUCache *a = LRUCache_Create(4, IntHash, IntEqual, LogFree);
   // Read after the first creation, so the check holds whether or not an earlier test registered
   // this triple. Triples stay registered when their cache is destroyed.
   uint32_t count = lruCallbackRegistry.count;
   LRUCache *b = LRUCache_Create(100, IntHash, IntEqual, LogFree);
   EXPECT_EQ(a->registryIndex, b->registryIndex);
   EXPECT_EQ(lruCallbackRegistry.count, count);
   LRUCache *c = LRUCache_Create(4, CollidingHash, IntEqual, LogFree);
   // Only the index is compared here, since the second triple may already be known from another
   // test.
   EXPECT_NE(c->registryIndex, a->registryIndex);
   LRUCache_Destroy(a);
   LRUCache_Destroy(b);
   LRUCache_Destroy(c);
}

TEST_F(LRUCacheTest, LargestCapacityUsesTheWholeLinkRange)
{
   LRUCache *c = LRUCache_Create(LRUCACHE_MAX_CAPACITY, IntHash, IntEqual, LogFree);
   EXPECT_EQ(c->tableSize, 32768u);
   EXPECT_EQ(c->mask, 32767u);
   // The head's index is the table size, 32768, which still fits the 16-bit links. The next table
   // size, 65536, would not.
   EXPECT_EQ(c->entries[c->tableSize].next, 32768u);
   for (int i = 0; i < 20000; i++) {
      LRUCache_Insert(c, Box(i), Box(i));
   }
   EXPECT_EQ(c->count, (uint32_t)LRUCACHE_MAX_CAPACITY);
   // Keys went in as 0 to 19999 without lookups, so the survivors are the last
   // LRUCACHE_MAX_CAPACITY of them and this is the lowest.
   int oldest = 20000 - LRUCACHE_MAX_CAPACITY;
   EXPECT_NE(LRUCache_Lookup(c, &oldest), nullptr);
   oldest--;
   EXPECT_EQ(LRUCache_Lookup(c, &oldest), nullptr);
   LRUCache_Destroy(c);
}

TEST(LRUCacheDeathTest, CapacityBeyondTheLinksIsRefused)
{
   EXPECT_DEATH(LRUCache_Create(LRUCACHE_MAX_CAPACITY + 1, IntHash, IntEqual, LogFree),
                "^VERIFY qel/lib/lrucache/lrucache:[0-9]+\n$");
}

TEST(LRUCacheDeathTest, CorruptRegistryIndexIsFatal)
{
   // Valid indexes end at 168, so 169 is the first one refused, before any callback is fetched.
   // The damage is done in the death test's child process and does not reach later tests.
   EXPECT_DEATH(
      {
         LRUCache *c = LRUCache_Create(2, IntHash, IntEqual, LogFree);
         c->registryIndex = LRU_REGISTRY_SLOTS;
         int k = 1;
         LRUCache_Lookup(c, &k);
      },
      "^VERIFY qel/lib/lrucache/lrucache:[0-9]+\n$");
}

/* Distinct callback triples: one hash function per N. */
template <int N>
uint64_t
NthHash(const void *key)
{
   // Adding N gives each instance a different body, so a linker that merges identical functions
   // cannot give two of them one address and thereby one triple.
   return IntHash(key) + N;
}

template <int... N>
void
CreateDistinct(std::integer_sequence<int, N...>)
{
   uint64_t (*const hashes[])(const void *) = {NthHash<N>...};
   for (auto h : hashes) {
      // Printed just before the creation that must fail, which shows that the registry was full at
      // that moment and not earlier.
      if (lruCallbackRegistry.count == LRU_REGISTRY_SLOTS) {
         fprintf(stderr, "registry full at %u\n", lruCallbackRegistry.count);
      }
      // Destroying the cache frees its memory but leaves its triple in the registry, so the loop
      // fills it.
      LRUCache_Destroy(LRUCache_Create(1, h, IntEqual, LogFree));
   }
}

TEST(LRUCacheDeathTest, RegistryHolds169Triples)
{
   // 170 distinct triples are one more than fit, so even an empty registry overflows. Triples left
   // by earlier tests only bring that forward, with the same message.
   EXPECT_DEATH(CreateDistinct(std::make_integer_sequence<int, 170>()),
                "registry full at 169\nVERIFY qel/lib/lrucache/lrucache:[0-9]+\n$");
}

TEST(LRUCacheDeathTest, RegistryPageIsReadOnlyOutsideItsChangeWindow)
{
   // Registers a triple if none exists yet, so the page has been made read-only even when this
   // test runs alone.
   LRUCache_Destroy(LRUCache_Create(1, IntHash, IntEqual, LogFree));
   LRUCallbackTriple *slot = &lruCallbackRegistry.triples[0];
   // The volatile access keeps the compiler from dropping the store. The empty pattern accepts any
   // output, as a fault's message depends on the platform.
   EXPECT_DEATH(*(volatile LRUCacheHashFn *)&slot->hash = CollidingHash, "");
   /* Creating a cache with a new triple still works: the window opens. */
   uint32_t before = lruCallbackRegistry.count;
   // 1000 lies outside the 0 to 169 used above, so this triple is new and the count must rise by
   // one.
   LRUCache_Destroy(LRUCache_Create(1, NthHash<1000>, IntEqual, LogFree));
   EXPECT_EQ(lruCallbackRegistry.count, before + 1);
}

}  // namespace
