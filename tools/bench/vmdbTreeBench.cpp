/*
 * VMDB containers against the standard library, measured in the same run:
 *   RbPackedTree and RbStrTree insert, find and lower bound over 100k
 *   VMDB-like paths against std::map<std::string, uint64_t>;
 *   SortedArray_Find against std::lower_bound on a sorted std::vector.
 *
 * `vmdbTreeBench --heap=packed|str|map|none` only builds the 100k-key
 * container once (none: only the keys) and exits, for heap profiling
 * with heaptrack; the container's bytes are its peak minus none's.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "memPool.h"
#include "vmdbRbTree.h"
#include "vmdbSortedArray.h"

namespace {

const size_t kKeys = 100000;

/* Paths shaped like a VM database: deep, with long shared heads. */
const std::vector<std::string> &
Paths()
{
   static std::vector<std::string> paths = [] {
      static const char *groups[] = {"config/", "runtime/", "qel/window/", "qel/screen/",
                                     "devices/ethernet/"};
      std::vector<std::string> out;
      char buf[128];
      for (uint32_t i = 0; out.size() < kKeys; i++) {
         snprintf(buf, sizeof buf, "/vm/#%x/%s#%x/key%u/", i / 500, groups[i % 5],
                  (i / 5) % 100, i % 7);
         out.push_back(buf);
      }
      std::mt19937 rng(42);
      std::shuffle(out.begin(), out.end(), rng);
      return out;
   }();
   return paths;
}

/* Probes for lower bound: present keys and near misses. */
const std::vector<std::string> &
Probes()
{
   static std::vector<std::string> probes = [] {
      std::vector<std::string> out;
      const std::vector<std::string> &p = Paths();
      for (size_t i = 0; i < p.size(); i++) {
         out.push_back(i % 2 ? p[i] : p[i].substr(0, p[i].size() - 1) + "x/");
      }
      return out;
   }();
   return probes;
}

RbPackedTree *
BuildPacked()
{
   RbPackedTree *t = RbPackedTree_New();
   for (const std::string &p : Paths()) {
      RbPackedKey k = RbPackedTree_PathKey(t, p.c_str());
      RbPackedTree_Insert(t, &k, 1);
   }
   return t;
}

RbStrTree *
BuildStr()
{
   RbStrTree *t = RbStrTree_New();
   for (const std::string &p : Paths()) {
      RbStrTree_Insert(t, p.c_str(), 1);
   }
   return t;
}

std::map<std::string, uint64_t>
BuildMap()
{
   std::map<std::string, uint64_t> m;
   for (const std::string &p : Paths()) {
      m.emplace(p, 1);
   }
   return m;
}

void
BM_PackedInsert(benchmark::State &state)
{
   for (auto _ : state) {
      RbPackedTree *t = BuildPacked();
      benchmark::DoNotOptimize(t);
      state.PauseTiming();
      RbPackedTree_Destroy(t);
      state.ResumeTiming();
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)kKeys);
}

void
BM_StrTreeInsert(benchmark::State &state)
{
   for (auto _ : state) {
      RbStrTree *t = BuildStr();
      benchmark::DoNotOptimize(t);
      state.PauseTiming();
      RbStrTree_Destroy(t);
      state.ResumeTiming();
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)kKeys);
}

void
BM_MapInsert(benchmark::State &state)
{
   for (auto _ : state) {
      auto *m = new std::map<std::string, uint64_t>(BuildMap());
      benchmark::DoNotOptimize(m);
      state.PauseTiming();
      delete m;
      state.ResumeTiming();
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)kKeys);
}

void
BM_PackedFind(benchmark::State &state)
{
   RbPackedTree *t = BuildPacked();
   for (auto _ : state) {
      for (const std::string &p : Paths()) {
         RbPackedKey k = RbPackedTree_PathKey(t, p.c_str());
         benchmark::DoNotOptimize(RbPackedTree_Find(t, &k));
      }
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)kKeys);
   RbPackedTree_Destroy(t);
}

void
BM_StrTreeFind(benchmark::State &state)
{
   RbStrTree *t = BuildStr();
   for (auto _ : state) {
      for (const std::string &p : Paths()) {
         benchmark::DoNotOptimize(RbStrTree_Find(t, p.c_str()));
      }
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)kKeys);
   RbStrTree_Destroy(t);
}

void
BM_MapFind(benchmark::State &state)
{
   std::map<std::string, uint64_t> m = BuildMap();
   for (auto _ : state) {
      for (const std::string &p : Paths()) {
         benchmark::DoNotOptimize(m.find(p));
      }
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)kKeys);
}

void
BM_PackedLowerBound(benchmark::State &state)
{
   RbPackedTree *t = BuildPacked();
   for (auto _ : state) {
      for (const std::string &p : Probes()) {
         RbPackedKey k = RbPackedTree_PathKey(t, p.c_str());
         benchmark::DoNotOptimize(RbPackedTree_LowerBound(t, &k));
      }
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)kKeys);
   RbPackedTree_Destroy(t);
}

void
BM_StrTreeLowerBound(benchmark::State &state)
{
   RbStrTree *t = BuildStr();
   for (auto _ : state) {
      for (const std::string &p : Probes()) {
         benchmark::DoNotOptimize(RbStrTree_LowerBound(t, p.c_str()));
      }
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)kKeys);
   RbStrTree_Destroy(t);
}

void
BM_MapLowerBound(benchmark::State &state)
{
   std::map<std::string, uint64_t> m = BuildMap();
   for (auto _ : state) {
      for (const std::string &p : Probes()) {
         benchmark::DoNotOptimize(m.lower_bound(p));
      }
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)kKeys);
}

/* Child names as the trie keeps them. */
std::vector<std::string>
Names(size_t n)
{
   std::vector<std::string> out;
   char buf[32];
   for (size_t i = 0; i < n; i++) {
      snprintf(buf, sizeof buf, i % 3 ? "#%zx" : "name%zu", i * 2654435761u % 100000);
      out.push_back(buf);
   }
   return out;
}

void
BM_SortedArrayFind(benchmark::State &state)
{
   std::vector<std::string> names = Names((size_t)state.range(0));
   SortedArray *a = SortedArray_NewStdHeap(10, 10);
   for (const std::string &n : names) {
      SortedArray_Insert(a, n.c_str(), 1);
   }
   for (auto _ : state) {
      for (const std::string &n : names) {
         int32_t idx;
         benchmark::DoNotOptimize(SortedArray_Find(a, n.c_str(), &idx));
         benchmark::DoNotOptimize(idx);
      }
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)names.size());
   SortedArray_Destroy(a);
}

void
BM_VectorLowerBound(benchmark::State &state)
{
   std::vector<std::string> names = Names((size_t)state.range(0));
   std::vector<std::string> sorted = names;
   std::sort(sorted.begin(), sorted.end());
   for (auto _ : state) {
      for (const std::string &n : names) {
         auto it = std::lower_bound(sorted.begin(), sorted.end(), n);
         bool found = it != sorted.end() && *it == n;
         benchmark::DoNotOptimize(found);
      }
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)names.size());
}

BENCHMARK(BM_PackedInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrTreeInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackedFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrTreeFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackedLowerBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrTreeLowerBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapLowerBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedArrayFind)->Arg(16)->Arg(4096);
BENCHMARK(BM_VectorLowerBound)->Arg(16)->Arg(4096);

} // namespace

int
main(int argc, char **argv)
{
   if (argc == 2 && strncmp(argv[1], "--heap=", 7) == 0) {
      const char *kind = argv[1] + 7;
      Paths();
      if (strcmp(kind, "packed") == 0) {
         RbPackedTree_Destroy(BuildPacked());
      } else if (strcmp(kind, "str") == 0) {
         RbStrTree_Destroy(BuildStr());
      } else if (strcmp(kind, "map") == 0) {
         BuildMap();
      } else if (strcmp(kind, "none") != 0) {
         fprintf(stderr, "unknown kind %s\n", kind);
         return 1;
      }
      return 0;
   }
   benchmark::Initialize(&argc, argv);
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 1;
   }
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return 0;
}
