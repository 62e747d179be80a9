/*
 * The connection sections against the bytes under them: a TUPLES section
 * of 1000 updates with 80-byte values written by the connection writer,
 * fed to a receiving pipe buffer and read back whole by the section
 * reader (a subscriber not holding the path, so nothing is committed),
 * against one memcpy of the same message's bytes, both in every iteration
 * ("ratio": the sections' time over memcpy's).
 */
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../../lib/vmdb/test/cnxTestPipe.h"
#include "interleaved.h"
#include "vmdbCnx.h"

namespace {

struct Updates {
   std::vector<std::string> paths;
   std::vector<VmdbUpdate> list;
   std::string value = std::string(80, 'v');
   Updates()
   {
      for (int i = 0; i < 1000; i++) {
         paths.push_back("/vm/#VM/qel/window/#" + std::to_string(i) + "/state/");
      }
      list.resize(paths.size());
      for (size_t i = 0; i < paths.size(); i++) {
         list[i] = VmdbUpdate{};
         list[i].op = 1;
         list[i].path = paths[i].data();
         list[i].value = value.data();
         list[i].version = 0x1000 + i;
         list[i].next = i + 1 < paths.size() ? &list[i + 1] : nullptr;
      }
   }
};

void
BM_TuplesSectionVsMemcpy(benchmark::State &state)
{
   Updates u;
   cnxtest::BufPipe ref;
   cnxtest::Init(&ref);
   VmdbCnx refWriter;
   VmdbCnx_InitRecord(&refWriter, VMDB_CNX_PUBLISHER, 1, nullptr, nullptr, &ref.ops);
   VmdbCnxSendTuples(&refWriter, "/vm/#VM/qel/", u.list.data());
   std::vector<uint8_t> src(ref.out->data, ref.out->data + ref.out->used);
   std::vector<uint8_t> dst(src.size());
   VmdbCnx_ClearRecord(&refWriter);
   cnxtest::Fini(&ref);
   nvlbench::RunInterleaved(
      state,
      [&u] {
         cnxtest::BufPipe out;
         cnxtest::Init(&out);
         VmdbCnx w;
         VmdbCnx_InitRecord(&w, VMDB_CNX_PUBLISHER, 1, nullptr, nullptr, &out.ops);
         VmdbCnxSendTuples(&w, "/vm/#VM/qel/", u.list.data());
         VmdbPipeBuf_EndMessage(out.out);
         VmdbPipeBuf_Feed(out.in, out.out->data, out.out->used);
         VmdbCnx r;
         VmdbCnx_InitRecord(&r, VMDB_CNX_SUBSCRIBER, 1, nullptr, nullptr, &out.ops);
         uint32_t kind = 0;
         benchmark::DoNotOptimize(VmdbCnxRecvSection(&r, VMDBCNX_MASK_SUBSCRIBER, &kind));
         VmdbCnx_ClearRecord(&r);
         VmdbCnx_ClearRecord(&w);
         cnxtest::Fini(&out);
      },
      [&] {
         memcpy(dst.data(), src.data(), src.size());
         benchmark::DoNotOptimize(dst.data());
         benchmark::ClobberMemory();
      });
   state.counters["bytes"] = (double)src.size();
}

}  // namespace

BENCHMARK(BM_TuplesSectionVsMemcpy)->UseManualTime();

BENCHMARK_MAIN();
