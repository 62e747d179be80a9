/*
 * HashTable string-key inserts and lookups against
 * std::unordered_map<std::string, void *>.
 */
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "hashTable.h"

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

void
BM_HashTableInsert(benchmark::State &state)
{
   std::vector<std::string> keys = MakeKeys((size_t)state.range(0));
   for (auto _ : state) {
      HashTable *ht = HashTable_Alloc(BucketsFor(keys.size()), HASH_STRING_KEY, NULL);
      for (const std::string &k : keys) {
         HashTable_Insert(ht, k.c_str(), (void *)&k);
      }
      benchmark::DoNotOptimize(ht);
      HashTable_Free(ht);
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)keys.size());
}

void
BM_UnorderedMapInsert(benchmark::State &state)
{
   std::vector<std::string> keys = MakeKeys((size_t)state.range(0));
   for (auto _ : state) {
      std::unordered_map<std::string, const void *> m;
      m.reserve(keys.size());
      for (const std::string &k : keys) {
         m.emplace(k, &k);
      }
      benchmark::DoNotOptimize(m);
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)keys.size());
}

void
BM_HashTableLookup(benchmark::State &state)
{
   std::vector<std::string> keys = MakeKeys((size_t)state.range(0));
   HashTable *ht = HashTable_Alloc(BucketsFor(keys.size()), HASH_STRING_KEY, NULL);
   for (const std::string &k : keys) {
      HashTable_Insert(ht, k.c_str(), (void *)&k);
   }
   for (auto _ : state) {
      for (const std::string &k : keys) {
         void *v;
         benchmark::DoNotOptimize(HashTable_Lookup(ht, k.c_str(), &v));
      }
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)keys.size());
   HashTable_Free(ht);
}

void
BM_UnorderedMapLookup(benchmark::State &state)
{
   std::vector<std::string> keys = MakeKeys((size_t)state.range(0));
   std::unordered_map<std::string, const void *> m;
   for (const std::string &k : keys) {
      m.emplace(k, &k);
   }
   for (auto _ : state) {
      for (const std::string &k : keys) {
         /* Callers hold C strings: the lookup builds the key from one. */
         benchmark::DoNotOptimize(m.find(k.c_str()));
      }
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)keys.size());
}

BENCHMARK(BM_HashTableInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMapInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_HashTableLookup)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMapLookup)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
