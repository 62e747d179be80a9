/*
 * VMDB containers against the standard library, measured in the same run:
 *   RbPackedTree and RbStrTree insert, find and lower bound over 100k
 *   VMDB-like paths against std::map<std::string, uint64_t>;
 *   SortedArray_Find against std::lower_bound on a sorted std::vector.
 * Each of ours runs with its reference in every iteration ("ratio": ours
 * over the standard library's).
 *
 * `vmdbTreeBench --heap=packed|str|map|none` only builds the 100k-key
 * container once (none: only the keys) and exits, for heap profiling
 * with heaptrack; the container's bytes are its peak minus none's.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "interleaved.h"
#include "memPool.h"
#include "vmdbRbTree.h"
#include "vmdbSortedArray.h"

namespace {

// Also the item count behind the rates. Probes() yields one entry per path, so both kinds of
// lookup round handle exactly this many strings.
const size_t kKeys = 100000;

/* Paths shaped like a VM database: deep, with long shared heads. */
const std::vector<std::string> &
Paths()
{
   // Built on the first call and shared from then on, so every container gets the same keys in the
   // same order.
   static std::vector<std::string> paths = [] {
      static const char *groups[] = {"config/", "runtime/", "qel/window/", "qel/screen/",
                                     "devices/ethernet/"};
      std::vector<std::string> out;
      char buf[128];
      for (uint32_t i = 0; out.size() < kKeys; i++) {
         // For i = 1234 this gives /vm/#2/devices/ethernet/#2e/key2/: 1234 / 500 = 2, 1234 % 5 =
         // 4, 246 % 100 = 46 (hex 2e) and 1234 % 7 = 2. Within a block of 500 the group and the
         // second number never repeat as a pair, so all paths are distinct and no insert meets a
         // duplicate.
         snprintf(buf, sizeof buf, "/vm/#%x/%s#%x/key%u/", i / 500, groups[i % 5],
                  (i / 5) % 100, i % 7);
         out.push_back(buf);
      }
      // The fixed seed repeats the same shuffle from run to run. Without the shuffle, neighbouring
      // paths would be inserted and looked up one after another.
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
         // Odd indices keep the path. Even ones lose the final slash and gain "x/", so .../key2/
         // becomes .../key2x/, which shares a long head with a real path but is never in the
         // containers.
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
      // The key is made with the tree it goes into, and PackedKind's lookups make theirs with the
      // tree they search. The conversion counts towards the build time.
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

/*
 * Each container the insert, find and lower-bound rounds run over: how
 * to build it from Paths(), drop it, and look one path up.
 */
struct PackedKind {
   using Tree = RbPackedTree;
   static Tree *Build() { return BuildPacked(); }
   static void Destroy(Tree *t) { RbPackedTree_Destroy(t); }
   static const void *Find(Tree *t, const std::string &p)
   {
      // Runs inside the timed lookup, so the ratio covers making the key as well as the search.
      RbPackedKey k = RbPackedTree_PathKey(t, p.c_str());
      return RbPackedTree_Find(t, &k);
   }
   static const void *LowerBound(Tree *t, const std::string &p)
   {
      RbPackedKey k = RbPackedTree_PathKey(t, p.c_str());
      return RbPackedTree_LowerBound(t, &k);
   }
};

struct StrKind {
   using Tree = RbStrTree;
   static Tree *Build() { return BuildStr(); }
   static void Destroy(Tree *t) { RbStrTree_Destroy(t); }
   static const void *Find(Tree *t, const std::string &p) { return RbStrTree_Find(t, p.c_str()); }
   static const void *LowerBound(Tree *t, const std::string &p)
   {
      return RbStrTree_LowerBound(t, p.c_str());
   }
};

// The reference side of each ratio. The map lives on the heap so that it passes through the same
// pointer-based interface as the trees.
struct MapKind {
   using Tree = std::map<std::string, uint64_t>;
   static Tree *Build() { return new Tree(BuildMap()); }
   static void Destroy(Tree *t) { delete t; }
   static Tree::iterator Find(Tree *t, const std::string &p) { return t->find(p); }
   static Tree::iterator LowerBound(Tree *t, const std::string &p) { return t->lower_bound(p); }
};

/* Builds of the whole container; only the build is timed. */
template <typename Kind>
double
TimedBuild()
{
   auto t0 = std::chrono::steady_clock::now();
   typename Kind::Tree *t = Kind::Build();
   benchmark::DoNotOptimize(t);
   // The clock is read before Destroy, which keeps the teardown out of the result.
   double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
   Kind::Destroy(t);
   return seconds;
}

// TimedBuild returns the seconds it measured itself, hence the Timed runner; the lookups below
// hand over plain callables instead.
template <typename Kind>
void
BM_InsertVsMap(benchmark::State &state)
{
   nvlbench::RunInterleavedTimed(state, TimedBuild<Kind>, TimedBuild<MapKind>);
   state.SetItemsProcessed(state.iterations() * (int64_t)kKeys);
}

/* Every path looked up (find), or every probe (lower bound). */
template <typename Kind, bool lowerBound>
void
LookupAll(typename Kind::Tree *t, const std::vector<std::string> &keys)
{
   for (const std::string &p : keys) {
      if (lowerBound) {
         // Consuming the result keeps the compiler from dropping a lookup whose value is otherwise
         // unused.
         benchmark::DoNotOptimize(Kind::LowerBound(t, p));
      } else {
         benchmark::DoNotOptimize(Kind::Find(t, p));
      }
   }
}

// Both containers are built before the measured rounds and destroyed after them, so only lookups
// are compared, over the same keys on both sides.
template <typename Kind, bool lowerBound>
void
BM_LookupVsMap(benchmark::State &state)
{
   typename Kind::Tree *t = Kind::Build();
   MapKind::Tree *m = MapKind::Build();
   const std::vector<std::string> &keys = lowerBound ? Probes() : Paths();
   nvlbench::RunInterleaved(
      state, [&] { LookupAll<Kind, lowerBound>(t, keys); },
      [&] { LookupAll<MapKind, lowerBound>(m, keys); });
   state.SetItemsProcessed(state.iterations() * (int64_t)kKeys);
   MapKind::Destroy(m);
   Kind::Destroy(t);
}

/* Child names as the trie keeps them. */
std::vector<std::string>
Names(size_t n)
{
   std::vector<std::string> out;
   char buf[32];
   for (size_t i = 0; i < n; i++) {
      // i = 0 gives name0, and i = 1 gives 35761, printed as #8bb1. The multiplier shares no
      // factor with 100000, so with a 64-bit size_t the names stay distinct for n up to 100000.
      snprintf(buf, sizeof buf, i % 3 ? "#%zx" : "name%zu", i * 2654435761u % 100000);
      out.push_back(buf);
   }
   return out;
}

void
BM_SortedArrayFindVsLowerBound(benchmark::State &state)
{
   std::vector<std::string> names = Names((size_t)state.range(0));
   SortedArray *a = SortedArray_NewStdHeap(10, 10);
   for (const std::string &n : names) {
      SortedArray_Insert(a, n.c_str(), 1);
   }
   // Only the copy is sorted; both sides probe in the order of names, and every probe is a hit.
   std::vector<std::string> sorted = names;
   std::sort(sorted.begin(), sorted.end());
   nvlbench::RunInterleaved(
      state,
      [&] {
         for (const std::string &n : names) {
            int32_t idx;
            benchmark::DoNotOptimize(SortedArray_Find(a, n.c_str(), &idx));
            benchmark::DoNotOptimize(idx);
         }
      },
      [&] {
         for (const std::string &n : names) {
            auto it = std::lower_bound(sorted.begin(), sorted.end(), n);
            // lower_bound yields just a position, so the end test must come before the
            // dereference, and the comparison then tells a match from a mere neighbour.
            bool found = it != sorted.end() && *it == n;
            benchmark::DoNotOptimize(found);
         }
      });
   state.SetItemsProcessed(state.iterations() * (int64_t)names.size());
   SortedArray_Destroy(a);
}

// Manual time reports the seconds handed to the library for each iteration instead of the loop's
// whole wall time, which would include the reference.
BENCHMARK(BM_InsertVsMap<PackedKind>)
   ->Name("BM_PackedInsertVsMap")
   ->UseManualTime()
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertVsMap<StrKind>)
   ->Name("BM_StrTreeInsertVsMap")
   ->UseManualTime()
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupVsMap<PackedKind, false>)
   ->Name("BM_PackedFindVsMap")
   ->UseManualTime()
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupVsMap<StrKind, false>)
   ->Name("BM_StrTreeFindVsMap")
   ->UseManualTime()
   ->Unit(benchmark::kMillisecond);
// The true argument selects LowerBound and the Probes() keys; false above selects Find over
// Paths().
BENCHMARK(BM_LookupVsMap<PackedKind, true>)
   ->Name("BM_PackedLowerBoundVsMap")
   ->UseManualTime()
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupVsMap<StrKind, true>)
   ->Name("BM_StrTreeLowerBoundVsMap")
   ->UseManualTime()
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedArrayFindVsLowerBound)->Arg(16)->Arg(4096)->UseManualTime();

} // namespace

int
main(int argc, char **argv)
{
   // Handled before benchmark::Initialize, since the library does not know this option and the
   // check for unrecognized arguments would reject it.
   if (argc == 2 && strncmp(argv[1], "--heap=", 7) == 0) {
      const char *kind = argv[1] + 7;
      // Made for every kind, "none" included, so that subtracting the peak of "none" cancels the
      // keys.
      Paths();
      if (strcmp(kind, "packed") == 0) {
         RbPackedTree_Destroy(BuildPacked());
      } else if (strcmp(kind, "str") == 0) {
         RbStrTree_Destroy(BuildStr());
      } else if (strcmp(kind, "map") == 0) {
         // The returned map is a temporary, destroyed at the end of this statement.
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
