/*
 * HashTable string-key inserts and lookups against
 * std::unordered_map<std::string, void *>, both in every iteration
 * ("ratio": HashTable over the map).
 */
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "hashTable.h"
#include "interleaved.h"

namespace {

std::vector<std::string>
MakeKeys(size_t n)
{
   std::vector<std::string> keys;
   for (size_t i = 0; i < n; i++) {
      keys.push_back("module.key." + std::to_string(i * 2654435761u % 1000003));
   }
   return keys;
}

/* Buckets sized for the population, as callers choose them. */
uint32_t
BucketsFor(size_t n)
{
   uint32_t b = 64;
   while (b < n) {
      b *= 2;
   }
   return b;
}

/* Inserts: both build a table of the keys from empty, in every iteration. */
void
BM_HashTableInsertVsUnorderedMap(benchmark::State &state)
{
   std::vector<std::string> keys = MakeKeys((size_t)state.range(0));
   nvlbench::RunInterleaved(
      state,
      [&keys] {
         HashTable *ht = HashTable_Alloc(BucketsFor(keys.size()), HASH_STRING_KEY, NULL);
         for (const std::string &k : keys) {
            HashTable_Insert(ht, k.c_str(), (void *)&k);
         }
         benchmark::DoNotOptimize(ht);
         HashTable_Free(ht);
      },
      [&keys] {
         std::unordered_map<std::string, const void *> m;
         m.reserve(keys.size());
         for (const std::string &k : keys) {
            m.emplace(k, &k);
         }
         benchmark::DoNotOptimize(m);
      });
   state.SetItemsProcessed(state.iterations() * (int64_t)keys.size());
}

/* Lookups of every key in tables filled once beforehand. */
void
BM_HashTableLookupVsUnorderedMap(benchmark::State &state)
{
   std::vector<std::string> keys = MakeKeys((size_t)state.range(0));
   HashTable *ht = HashTable_Alloc(BucketsFor(keys.size()), HASH_STRING_KEY, NULL);
   std::unordered_map<std::string, const void *> m;
   for (const std::string &k : keys) {
      HashTable_Insert(ht, k.c_str(), (void *)&k);
      m.emplace(k, &k);
   }
   nvlbench::RunInterleaved(
      state,
      [&keys, ht] {
         for (const std::string &k : keys) {
            void *v;
            benchmark::DoNotOptimize(HashTable_Lookup(ht, k.c_str(), &v));
         }
      },
      [&keys, &m] {
         for (const std::string &k : keys) {
            /* Callers hold C strings: the lookup builds the key from one. */
            benchmark::DoNotOptimize(m.find(k.c_str()));
         }
      });
   state.SetItemsProcessed(state.iterations() * (int64_t)keys.size());
   HashTable_Free(ht);
}

BENCHMARK(BM_HashTableInsertVsUnorderedMap)->Arg(1000)->Arg(100000)->UseManualTime();
BENCHMARK(BM_HashTableLookupVsUnorderedMap)->Arg(1000)->Arg(100000)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
