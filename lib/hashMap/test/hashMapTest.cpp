/*
 * HashMap: layout, capacity and growth, probing past deleted slots, and a
 * random run against std::map.
 */
#include <stdint.h>
#include <string.h>

#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "hashMap.h"

namespace {

// Recomputes the map's own key hash so that the tests can predict a key's first slot as hash
// modulo capacity. The sum wraps at 32 bits. A one-byte key of 1 gives 5381 * 33 + 1 = 177574,
// which is slot 6 at capacity 8.
uint32_t
Djb2(const void *key, size_t n)
{
   const unsigned char *p = (const unsigned char *)key;
   uint32_t h = 5381;
   for (size_t i = 0; i < n; i++) {
      h = h * 33 + p[i];
   }
   return h;
}

uint32_t
SlotState(const HashMap *map, uint32_t i)
{
   // The state is the first word of an entry: the tests below see 0 in an empty slot, 1 in a
   // filled one and 2 in a deleted one.
   uint32_t state;
   memcpy(&state, map->entries + (uint64_t)i * map->entrySize, sizeof state);
   return state;
}

/* Distinct 32-bit keys whose probes start at the same slot. */
std::vector<uint32_t>
Colliding(uint32_t capacity, uint32_t slot, size_t count)
{
   std::vector<uint32_t> keys;
   // Candidates are tried in rising order, so a longer list for the same capacity and slot starts
   // with the keys of a shorter one. The keys collide only while the map keeps that capacity.
   for (uint32_t k = 0; keys.size() < count; k++) {
      if (Djb2(&k, sizeof k) % capacity == slot) {
         keys.push_back(k);
      }
   }
   return keys;
}

TEST(HashMap, EntryLayoutPadsKeyAndValueToFour)
{
   // An 8-byte head (state and hash) comes first, then the 5-byte key padded to 8 at offset 8,
   // then the 6-byte value padded to 8 at offset 16: 24 in all.
   HashMap *map = HashMap_AllocMap(4, 5, 6);
   ASSERT_NE(map, nullptr);
   EXPECT_EQ(map->entrySize, 24u);
   EXPECT_EQ(map->keyOffset, 8u);
   EXPECT_EQ(map->valueOffset, 16u);

   const char key[5] = {'a', 'b', 'c', 'd', 'e'};
   const char value[6] = {1, 2, 3, 4, 5, 6};
   ASSERT_TRUE(HashMap_Put(map, key, value));
   char *got = (char *)HashMap_Get(map, key);
   ASSERT_NE(got, nullptr);
   EXPECT_EQ(memcmp(got, value, 6), 0);
   /* The slot holds state 1 and the key's full hash. */
   uint32_t slot = Djb2(key, 5) % map->capacity;
   const uint8_t *raw = map->entries + slot * map->entrySize;
   uint32_t state, hash;
   memcpy(&state, raw, 4);
   memcpy(&hash, raw + 4, 4);
   EXPECT_EQ(state, 1u);
   EXPECT_EQ(hash, Djb2(key, 5));
   HashMap_DestroyMap(map);
}

TEST(HashMap, GrowsWhenCountTimesAlphaReachesCapacity)
{
   HashMap *map = HashMap_AllocMap(4, sizeof(uint32_t), sizeof(uint32_t));
   EXPECT_EQ(map->capacity, 8u);
   // The load is checked with the count before the new key goes in. The fourth put sees 3 x 2 = 6,
   // below 8, so the capacity stays.
   for (uint32_t k = 0; k < 4; k++) {
      ASSERT_TRUE(HashMap_Put(map, &k, &k));
   }
   EXPECT_EQ(map->capacity, 8u);
   uint32_t five = 4;
   ASSERT_TRUE(HashMap_Put(map, &five, &five));   /* 4 x 2 = 8: not below 8 */
   EXPECT_EQ(map->capacity, 16u);
   EXPECT_EQ(HashMap_Count(map), 5u);
   for (uint32_t k = 0; k < 5; k++) {
      uint32_t *v = (uint32_t *)HashMap_Get(map, &k);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v, k);
   }

   /* An overwrite never grows and keeps the count. */
   uint32_t k0 = 0, other = 77;
   ASSERT_TRUE(HashMap_Put(map, &k0, &other));
   EXPECT_EQ(HashMap_Count(map), 5u);
   EXPECT_EQ(*(uint32_t *)HashMap_Get(map, &k0), 77u);
   HashMap_DestroyMap(map);

   HashMap *a3 = HashMap_AllocMapAlpha(3, 3, 4, 4);
   EXPECT_EQ(a3->capacity, 9u);
   HashMap_DestroyMap(a3);
}

TEST(HashMap, DeletedSlotsKeepProbePathsAndAreReused)
{
   HashMap *map = HashMap_AllocMap(8, sizeof(uint32_t), sizeof(uint32_t));   /* capacity 16 */
   // All three keys start at slot 5 of 16, so they fill slots 5, 6 and 7 in turn.
   std::vector<uint32_t> keys = Colliding(map->capacity, 5, 3);
   for (uint32_t k : keys) {
      ASSERT_TRUE(HashMap_Put(map, &k, &k));
   }
   uint32_t *third = (uint32_t *)HashMap_Get(map, &keys[2]);
   uint32_t *first = (uint32_t *)HashMap_Get(map, &keys[0]);
   ASSERT_TRUE(HashMap_Remove(map, &keys[0]));
   EXPECT_EQ(SlotState(map, 5), 2u);
   EXPECT_FALSE(HashMap_Remove(map, &keys[0]));
   EXPECT_EQ(HashMap_Get(map, &keys[0]), nullptr);
   /* Found beyond the deleted slot at the head of its path. */
   EXPECT_EQ(HashMap_Get(map, &keys[2]), third);
   EXPECT_EQ(HashMap_ConstTimeGet(map, &keys[2]), third);
   EXPECT_EQ(HashMap_Count(map), 2u);

   /* Putting it again takes the deleted slot on its path. */
   ASSERT_TRUE(HashMap_Put(map, &keys[0], &keys[1]));
   EXPECT_EQ(HashMap_Get(map, &keys[0]), first);
   EXPECT_EQ(SlotState(map, 5), 1u);
   /* A new colliding key also reuses a deleted slot rather than an empty one. */
   ASSERT_TRUE(HashMap_Remove(map, &keys[1]));
   uint32_t *secondSlot = (uint32_t *)((uint8_t *)third - map->entrySize);
   // The first three keys here equal those in keys, so more[3] is the new one. Its path meets slot
   // 5 filled, slot 6 deleted and slot 7 filled.
   std::vector<uint32_t> more = Colliding(map->capacity, 5, 4);
   ASSERT_TRUE(HashMap_Put(map, &more[3], &more[3]));
   EXPECT_EQ(HashMap_Get(map, &more[3]), secondSlot);
   HashMap_DestroyMap(map);
}

TEST(HashMap, IterateWithClearEmptiesEverySlot)
{
   HashMap *map = HashMap_AllocMap(8, sizeof(uint32_t), sizeof(uint64_t));
   uint64_t sum = 0;
   for (uint32_t k = 1; k <= 6; k++) {
      uint64_t v = k * 100;
      ASSERT_TRUE(HashMap_Put(map, &k, &v));
      sum += v;
   }
   uint32_t gone = 3;
   ASSERT_TRUE(HashMap_Remove(map, &gone));
   sum -= 300;

   struct Seen {
      uint64_t sum = 0;
      int calls = 0;
   } seen;
   HashMap_Iterate(map, [](void *, void *value, void *data) {
      Seen *s = (Seen *)data;
      uint64_t v;
      memcpy(&v, value, sizeof v);   /* values are only 4-byte aligned */
      s->sum += v;
      s->calls++;
   }, true, &seen);
   EXPECT_EQ(seen.sum, sum);
   EXPECT_EQ(seen.calls, 5);
   EXPECT_EQ(HashMap_Count(map), 0u);
   // The slot of the removed key has to go from 2 back to 0 as well, not just the five filled
   // ones.
   for (uint32_t i = 0; i < map->capacity; i++) {
      EXPECT_EQ(SlotState(map, i), 0u) << i;
   }
   for (uint32_t k = 1; k <= 6; k++) {
      EXPECT_EQ(HashMap_Get(map, &k), nullptr);
   }
   HashMap_DestroyMap(map);
}

TEST(HashMap, RandomOperationsMatchStdMap)
{
   std::mt19937 rng(11);
   HashMap *map = HashMap_AllocMap(2, 5, sizeof(uint32_t));   /* odd key size */
   std::map<uint32_t, uint32_t> model;
   for (int step = 0; step < 20000; step++) {
      // With 700 ids over 20000 steps keys come back often, so overwrites and removals of present
      // keys occur. An id may pass 255, hence two key bytes.
      uint32_t id = rng() % 700;
      unsigned char key[5] = {(unsigned char)id, (unsigned char)(id >> 8), 7, 9, 1};
      int op = rng() % 10;
      if (op < 5) {
         uint32_t v = rng();
         ASSERT_TRUE(HashMap_Put(map, key, &v));
         model[id] = v;
      } else if (op < 8) {
         ASSERT_EQ(HashMap_Remove(map, key), model.erase(id) == 1);
      } else {
         uint32_t *v = (uint32_t *)HashMap_Get(map, key);
         auto it = model.find(id);
         ASSERT_EQ(v != nullptr, it != model.end());
         if (v != nullptr) {
            ASSERT_EQ(*v, it->second);
         }
      }
      ASSERT_EQ(HashMap_Count(map), model.size());
      // Before an insert, count x 2 is below the capacity or the map grows, so one more key adds
      // at most 2: at capacity 8, four keys give 8, below 10.
      ASSERT_LT((uint64_t)HashMap_Count(map) * 2, (uint64_t)map->capacity + 2);
   }
   HashMap_Clear(map);
   EXPECT_EQ(HashMap_Count(map), 0u);
   HashMap_DestroyMap(map);
}

TEST(HashMapDeathTest, CorruptSlotStateIsNotReached)
{
   HashMap *map = HashMap_AllocMap(4, sizeof(uint32_t), sizeof(uint32_t));
   uint32_t k = 42;
   // The first slot probed for the key gets a state that is none of 0, 1 and 2, so the lookup
   // meets it at once.
   uint32_t slot = Djb2(&k, sizeof k) % map->capacity;
   uint32_t bad = 7;
   memcpy(map->entries + slot * map->entrySize, &bad, sizeof bad);
   // The lookup dies in a child process, so the map here is unharmed and can still be destroyed.
   EXPECT_DEATH(HashMap_Get(map, &k), "^NOT_REACHED lib/hashMap/hashMap:671\n$");
   HashMap_DestroyMap(map);
}

}  // namespace
