/*
 * SPIR-V builder and reader speed, each against a reference measured in
 * the same run:
 *   - constant lookups among 10,000 distinct constants against HashMap_Get
 *     of the same keys alone (goal: at most 1.5x);
 *   - assembly of a 64 KiB module against malloc and memcpy of its
 *     sections (goal: at most 1.2x);
 *   - reading the fuzz corpus modules against SPIRV-Tools' spvBinaryParse
 *     with empty callbacks (reported).
 */
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <spirv-tools/libspirv.h>

#include <string>
#include <vector>

#include "qelMemMgr.h"
#include "spirvEmit.h"
#include "spirvParse.h"
#include "testSupport.h"

namespace {

// Registers pairs of benchmarks, the builder or reader in one and its reference in the other, so
// each goal is judged by comparing two reported times. Both halves of a pair get their input the
// same way: the lookups from one key formula, the assemblies from Fill64K, the parsers from
// Corpus. Input is built before the timing loop, except that Corpus loads on its first call and
// keeps the result for later ones.
constexpr uint32_t kConstants = 10000;

// The global's constructor runs during static initialisation, so the memory manager is set up
// before main starts any benchmark.
struct MemInit {
   MemInit() { QELMemMgr_Init(); }
} gMemInit;

void
BM_ConstantLookup_SPIRVEmit(benchmark::State &state)
{
   SPIRVEmit b;
   SPIRVEmit_Init(&b, true);
   // Presets the uint type's id and starts new ids above it, so that constants have a type to
   // refer to without one being emitted first.
   b.typeIds[SPIRV_TYPE_UINT] = 2;
   b.nextId = 3;
   for (uint32_t i = 0; i < kConstants; i++) {
      // The multiplier is odd, so multiplication modulo 2^32 maps different i to different values:
      // 0, 2654435761, then 1013904226 for i = 2. All 10,000 constants are therefore distinct.
      SPIRVEmit_ConstantUint(&b, i * 2654435761u);
   }
   uint32_t i = 0;
   for (auto _ : state) {
      // The modulo keeps each request among the constants added above, so the loop measures
      // finding an existing one, not adding. After i = 9999 it starts again at the first value.
      benchmark::DoNotOptimize(SPIRVEmit_ConstantUint(&b, (i % kConstants) * 2654435761u));
      i++;
   }
   SPIRVEmit_Destroy(&b);
}
BENCHMARK(BM_ConstantLookup_SPIRVEmit);

void
BM_ConstantLookup_HashMapGet(benchmark::State &state)
{
   // Six uint32_t leave no padding, so keys with equal fields are also equal byte for byte. The
   // unused value words are zeroed at both Put and Get for the same reason.
   struct Key {
      uint32_t typeCode, zero, value[4];
   };
   HashMap *map = HashMap_AllocMap(100, sizeof(Key), 4);
   for (uint32_t i = 0; i < kConstants; i++) {
      Key k = {SPIRV_TYPE_UINT, 0, {i * 2654435761u, 0, 0, 0}};
      HashMap_Put(map, &k, &i);
   }
   uint32_t i = 0;
   for (auto _ : state) {
      Key k = {SPIRV_TYPE_UINT, 0, {(i % kConstants) * 2654435761u, 0, 0, 0}};
      benchmark::DoNotOptimize(HashMap_Get(map, &k));
      i++;
   }
   HashMap_DestroyMap(map);
}
BENCHMARK(BM_ConstantLookup_HashMapGet);

/* A builder whose sections hold 64 KiB in all, spread as a shader spreads them. */
void
Fill64K(SPIRVEmit *b)
{
   SPIRVEmit_Init(b, true);
   SPIRVEmit_Header(&b->sections[SPIRV_SECTION_HEADER], SPIRV_VERSION_1_3, SPIRV_GENERATOR);
   const struct {
      uint32_t section, bytes;
   } spread[] = {{0, 512}, {4, 8192}, {6, 1024}, {7, 8192}, {8, 16384}, {10, 28160}};
   for (const auto &s : spread) {
      // A SPIR-V instruction holds its word count in the upper 16 bits of its first word, so each
      // word here is a complete one-word OpNop.
      std::vector<uint32_t> w(s.bytes / 4, (1u << 16) | SpvOpNop);
      SPIRVEmit_AppendBytes(&b->sections[s.section], w.data(), s.bytes);
   }
}

void
BM_Assemble64K_SPIRVEmit(benchmark::State &state)
{
   SPIRVEmit b;
   Fill64K(&b);
   for (auto _ : state) {
      uint32_t size;
      uint32_t *w = SPIRVEmit_Assemble(&b, true, &size);
      benchmark::DoNotOptimize(w);
      // The caller owns the assembled buffer. Freeing it inside the loop keeps memory flat and
      // charges the same malloc and free as the reference.
      free(w);
   }
   SPIRVEmit_Destroy(&b);
}
BENCHMARK(BM_Assemble64K_SPIRVEmit);

void
BM_Assemble64K_Memcpy(benchmark::State &state)
{
   SPIRVEmit b;
   Fill64K(&b);
   for (auto _ : state) {
      // Sizes are summed first so that one allocation fits every section; at then advances by each
      // section's size, and an empty section adds nothing.
      size_t total = 0;
      for (const DynBuf &s : b.sections) {
         total += DynBuf_GetSize(&s);
      }
      char *out = static_cast<char *>(malloc(total));
      size_t at = 0;
      for (const DynBuf &s : b.sections) {
         memcpy(out + at, DynBuf_Get(&s), DynBuf_GetSize(&s));
         at += DynBuf_GetSize(&s);
      }
      benchmark::DoNotOptimize(out);
      benchmark::ClobberMemory();
      free(out);
   }
   SPIRVEmit_Destroy(&b);
}
BENCHMARK(BM_Assemble64K_Memcpy);

/* The corpus modules that the reader accepts. */
const std::vector<std::vector<uint32_t>> &
Corpus()
{
   static std::vector<std::vector<uint32_t>> mods = [] {
      std::vector<std::vector<uint32_t>> out;
      DIR *d = opendir(NVL_SPIRV_CORPUS);
      // Without the directory the list stays empty: both corpus benchmarks then loop over nothing,
      // and the modules counter shows 0.
      if (d == nullptr) {
         return out;
      }
      while (struct dirent *e = readdir(d)) {
         if (e->d_name[0] == '.') {
            continue;
         }
         std::string bytes = nvltest::ReadFile(std::string(NVL_SPIRV_CORPUS) + "/" + e->d_name);
         // Rounds down to whole words, so a file of 23 bytes gives 5 words and its last 3 bytes
         // are dropped.
         std::vector<uint32_t> w(bytes.size() / 4);
         memcpy(w.data(), bytes.data(), 4 * w.size());
         SPIRVParsedModule m;
         bool ok = SPIRVParse_Module(&m, w.data(), (uint32_t)w.size());
         SPIRVParse_Free(&m);
         // A SPIR-V header is 5 words, so a module must hold at least one word beyond it to be
         // kept.
         if (ok && w.size() > 5) {
            out.push_back(std::move(w));
         }
      }
      closedir(d);
      return out;
   }();
   return mods;
}

void
BM_ParseCorpus_SPIRVParse(benchmark::State &state)
{
   for (auto _ : state) {
      for (const auto &w : Corpus()) {
         SPIRVParsedModule m;
         benchmark::DoNotOptimize(SPIRVParse_Module(&m, w.data(), (uint32_t)w.size()));
         SPIRVParse_Free(&m);
      }
   }
   state.counters["modules"] = (double)Corpus().size();
}
BENCHMARK(BM_ParseCorpus_SPIRVParse);

void
BM_ParseCorpus_spvBinaryParse(benchmark::State &state)
{
   spv_context ctx = spvContextCreate(SPV_ENV_VULKAN_1_1);
   for (auto _ : state) {
      for (const auto &w : Corpus()) {
         benchmark::DoNotOptimize(
            spvBinaryParse(ctx, nullptr, w.data(), w.size(), nullptr, nullptr, nullptr));
      }
   }
   spvContextDestroy(ctx);
}
BENCHMARK(BM_ParseCorpus_spvBinaryParse);

}  // namespace

BENCHMARK_MAIN();
