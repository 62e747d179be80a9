/*
 * The virtual machine's schema declared from its row tables, against the
 * same nodes added with VmdbAddSchema in a loop from a prepared list (the
 * least any declaration can cost), both in every iteration. Both start
 * from a fresh database each iteration; the goal is a ratio within 1.2.
 * The declaration's own time is the display program's start-up cost.
 */
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vmSchema.h"
#include "vmdbDb.h"

namespace {

/* One prepared node: its path and the strings its record points at. */
struct PreparedNode {
   std::string path;
   std::string def, xref, src, copy;
   bool hasDef, hasXref, hasSrc, hasCopy;
   std::vector<std::string> values;
   std::vector<const char *> valuePtrs;
   VmdbSchemaNode node;
};

std::vector<PreparedNode> &
Prepared()
{
   static std::vector<PreparedNode> list = [] {
      std::vector<PreparedNode> out;
      VmdbDb *db = nullptr;
      Vmdb_AllocDb(&db);
      VmdbDeclCtx ctx;
      VmdbDeclBegin(&ctx, db);
      VmSchema_Declare(&ctx);
      std::vector<std::string> paths;
      for (const char *root : {"/access/", "/vm/"}) {
         VmdbDb_ForEachTuple(
            db, root, true,
            [](void *arg, const char *, const char *key, void *) -> VmdbError {
               static_cast<std::vector<std::string> *>(arg)->push_back(key);
               return 0;
            },
            &paths);
      }
      /* Path order puts every parent before its children. */
      for (const std::string &p : paths) {
         VmdbSchemaNode n = {};
         if (VmdbDb_GetSchemaNode(db, p.c_str(), &n) != 0) {
            continue;
         }
         PreparedNode pn;
         pn.path = p;
         pn.hasDef = n.defaultValue != nullptr;
         pn.def = pn.hasDef ? n.defaultValue : "";
         pn.hasXref = n.xrefTarget != nullptr;
         pn.xref = pn.hasXref ? n.xrefTarget : "";
         pn.hasSrc = n.sourceRootLink != nullptr;
         pn.src = pn.hasSrc ? n.sourceRootLink : "";
         pn.hasCopy = n.copyRootLink != nullptr;
         pn.copy = pn.hasCopy ? n.copyRootLink : "";
         for (int32_t i = 0; i < n.enumCount; i++) {
            pn.values.push_back(n.enumValues[i]);
         }
         pn.node = n;
         VmdbDb_FreeSchemaNode(db, &n);
         out.push_back(std::move(pn));
      }
      for (PreparedNode &pn : out) {
         for (const std::string &v : pn.values) {
            pn.valuePtrs.push_back(v.c_str());
         }
         pn.node.defaultValue = pn.hasDef ? pn.def.c_str() : nullptr;
         pn.node.xrefTarget = pn.hasXref ? pn.xref.c_str() : nullptr;
         pn.node.sourceRootLink = pn.hasSrc ? pn.src.c_str() : nullptr;
         pn.node.copyRootLink = pn.hasCopy ? pn.copy.c_str() : nullptr;
         pn.node.enumValues = pn.valuePtrs.empty() ? nullptr : pn.valuePtrs.data();
      }
      VmdbDb_Release(db);
      return out;
   }();
   return list;
}

double
SecondsSince(std::chrono::steady_clock::time_point t0)
{
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double
RunDeclare()
{
   auto t0 = std::chrono::steady_clock::now();
   VmdbDb *db = nullptr;
   Vmdb_AllocDb(&db);
   VmdbDeclCtx ctx;
   VmdbDeclBegin(&ctx, db);
   benchmark::DoNotOptimize(VmSchema_Declare(&ctx));
   VmdbDb_Release(db);
   return SecondsSince(t0);
}

double
RunFromList(std::vector<PreparedNode> &list)
{
   auto t0 = std::chrono::steady_clock::now();
   VmdbDb *db = nullptr;
   Vmdb_AllocDb(&db);
   for (PreparedNode &pn : list) {
      benchmark::DoNotOptimize(VmdbAddSchema(db, pn.path.c_str(), &pn.node, false));
   }
   VmdbDb_Release(db);
   return SecondsSince(t0);
}

/*
 * Both paths in every iteration, in alternating order, so that the load of
 * a shared machine falls on both alike: the reported time is the
 * declaration's, "ratio" is declaration over list.
 */
void
BM_VmSchemaDeclareVsList(benchmark::State &state)
{
   std::vector<PreparedNode> &list = Prepared();
   double declare = 0, fromList = 0;
   bool declareFirst = true;
   for (auto _ : state) {
      double d, l;
      if (declareFirst) {
         d = RunDeclare();
         l = RunFromList(list);
      } else {
         l = RunFromList(list);
         d = RunDeclare();
      }
      declareFirst = !declareFirst;
      declare += d;
      fromList += l;
      state.SetIterationTime(d);
   }
   state.counters["nodes"] = (double)list.size();
   state.counters["list_us"] = fromList * 1e6 / (double)state.iterations();
   state.counters["ratio"] = fromList > 0 ? declare / fromList : 0;
}
BENCHMARK(BM_VmSchemaDeclareVsList)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
