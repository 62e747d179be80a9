/*
 * One-path transactions with 0, 10 and 100 subscriptions (collecting,
 * on an array so that changes are grouped by element), committed and
 * dispatched on the Poll loop; against the reference of the same number
 * of std::map<std::string, std::string> updates followed by direct
 * callback calls, both in every iteration. The ratio of the two times
 * ("ratio") is the overhead per commit.
 */
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "interleaved.h"
#include "poll.h"
#include "pollDefault.h"
#include "vmdbCtx.h"

namespace {

uint64_t gDelivered;

void
CountNotify(void *, uint64_t, VmdbUpdate *list)
{
   for (VmdbUpdate *u = list; u != nullptr; u = u->next) {
      gDelivered++;
   }
}

bool
DeclareSchema(VmdbDb *db)
{
   const struct {
      const char *path;
      uint32_t type;
   } rows[] = {{"/a/", 0}, {"/a/#/", 0}, {"/a/#/x/", 1}};
   for (const auto &r : rows) {
      VmdbSchemaNode n = {};
      n.type = r.type;
      n.flags = 7;
      if (VmdbAddSchema(db, r.path, &n, false) < 0) {
         return false;
      }
   }
   return true;
}

using DirectFn = void (*)(void *, const std::string &, const std::string &);

void
CountDirect(void *, const std::string &, const std::string &)
{
   gDelivered++;
}

/* Commits per timed batch: the map's update alone is too short to time. */
const int kBatch = 10;

void
BM_VmdbCommitAndDispatchVsMap(benchmark::State &state)
{
   PollDefaultOptions opts = {true, nullptr, nullptr};
   PollDefault_Init(&opts);
   IVmdbPoll *poll = OnPoll_NewForClass(POLL_CS_MAIN);
   VmdbDb *db = nullptr;
   VmdbCtx *writer = nullptr, *watcher = nullptr;
   if (poll == nullptr || Vmdb_AllocDb(&db) != 0 || !DeclareSchema(db) ||
       Vmdb_AllocCtx(db, &writer) != 0 || Vmdb_AllocCtx(db, &watcher) != 0) {
      state.SkipWithError("setup");
      return;
   }
   Vmdb_SetCtxParam(watcher, VMDB_PARAM_NOTIFY_FN, (uint64_t)(uintptr_t)&CountNotify);
   Vmdb_SetPoll(watcher, poll);
   int64_t subs = state.range(0);
   for (int64_t i = 0; i < subs; i++) {
      Vmdb_RegisterCallback(watcher, "/a/#/", VMDB_CB_SUBTREE | VMDB_CB_COLLECT, (uint64_t)i);
   }
   std::map<std::string, std::string> m;
   volatile DirectFn fn = CountDirect;
   const std::string path = "/a/#1/x/";
   uint64_t n = 0, mapN = 0;
   bool ok = true;
   nvlbench::RunInterleaved(
      state,
      [&] {
         for (int k = 0; k < kBatch && ok; k++) {
            gDelivered = 0;
            if (Vmdb_Set(writer, "/a/#1/x/", (n++ & 1) ? "odd" : "even") != 0) {
               ok = false;
               break;
            }
            while (gDelivered < (uint64_t)subs) {
               Poll_RunLoop(false, nullptr, 0, 1000000);
            }
         }
      },
      [&] {
         for (int k = 0; k < kBatch; k++) {
            gDelivered = 0;
            m[path] = (mapN++ & 1) ? "odd" : "even";
            for (int64_t i = 0; i < subs; i++) {
               fn(nullptr, path, m[path]);
            }
            benchmark::DoNotOptimize(gDelivered);
         }
      });
   state.SetItemsProcessed(state.iterations() * kBatch);
   if (!ok) {
      state.SkipWithError("commit");
   }
   Vmdb_FreeCtx(watcher);
   Vmdb_FreeCtx(writer);
   VmdbDb_Release(db);
   poll->Release(poll);
   Poll_Shutdown();
}

}  // namespace

BENCHMARK(BM_VmdbCommitAndDispatchVsMap)->Arg(0)->Arg(10)->Arg(100)->UseManualTime();

BENCHMARK_MAIN();
