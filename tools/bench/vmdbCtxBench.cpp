/*
 * One-path transactions with 0, 10 and 100 subscriptions (collecting,
 * on an array so that changes are grouped by element), committed and
 * dispatched on the Poll loop; against the reference of the same number
 * of std::map<std::string, std::string> updates followed by direct
 * callback calls. The ratio of the two times is the overhead per commit.
 */
#include <map>
#include <string>

#include <benchmark/benchmark.h>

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

void
BM_VmdbCommitAndDispatch(benchmark::State &state)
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
   uint64_t n = 0;
   for (auto _ : state) {
      gDelivered = 0;
      if (Vmdb_Set(writer, "/a/#1/x/", (n++ & 1) ? "odd" : "even") != 0) {
         state.SkipWithError("commit");
         break;
      }
      while (gDelivered < (uint64_t)subs) {
         Poll_RunLoop(false, nullptr, 0, 1000000);
      }
   }
   Vmdb_FreeCtx(watcher);
   Vmdb_FreeCtx(writer);
   VmdbDb_Release(db);
   poll->Release(poll);
   Poll_Shutdown();
}

using DirectFn = void (*)(void *, const std::string &, const std::string &);

void
CountDirect(void *, const std::string &, const std::string &)
{
   gDelivered++;
}

void
BM_MapUpdateAndDirectCalls(benchmark::State &state)
{
   std::map<std::string, std::string> m;
   int64_t subs = state.range(0);
   volatile DirectFn fn = CountDirect;
   uint64_t n = 0;
   const std::string path = "/a/#1/x/";
   for (auto _ : state) {
      gDelivered = 0;
      m[path] = (n++ & 1) ? "odd" : "even";
      for (int64_t i = 0; i < subs; i++) {
         fn(nullptr, path, m[path]);
      }
      benchmark::DoNotOptimize(gDelivered);
   }
}

}  // namespace

BENCHMARK(BM_VmdbCommitAndDispatch)->Arg(0)->Arg(10)->Arg(100)->UseRealTime();
BENCHMARK(BM_MapUpdateAndDirectCalls)->Arg(0)->Arg(10)->Arg(100)->UseRealTime();
BENCHMARK_MAIN();
