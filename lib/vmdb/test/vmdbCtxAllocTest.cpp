/*
 * vmdbCtxAllocTest.cpp --
 *
 *    Running out of memory: a database in a region whose N-th allocation
 *    fails runs a fixed script of context calls for every N. Each call
 *    succeeds or returns -7, the trees keep their invariants, and a call
 *    that fails leaves the tuples as they were (a commit may keep what it
 *    applied before its failure).
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "ctxTestUtil.h"
#include "poolTestUtil.h"
#include "treeTestUtil.h"

namespace {

int gAllocsLeft = -1;  /* -1: never fail */

bool
Fails()
{
   if (gAllocsLeft < 0) {
      return false;
   }
   if (gAllocsLeft == 0) {
      return true;
   }
   gAllocsLeft--;
   return false;
}

void *
FailingAlloc(MemPool *p, size_t n)
{
   return Fails() ? nullptr : MemPoolRegionAlloc(p, n);
}

void *
FailingCalloc(MemPool *p, size_t c, size_t n)
{
   return Fails() ? nullptr : MemPoolRegionCalloc(p, c, n);
}

void *
FailingRealloc(MemPool *p, void *ptr, size_t n)
{
   return Fails() ? nullptr : MemPoolRegionRealloc(p, ptr, n);
}

struct Step {
   const char *what;
   bool commits;   /* may apply part of its list before failing */
   std::function<VmdbError()> run;
};

TEST(VmdbCtxAllocTest, EveryFailurePointIsSurvived)
{
   nvltest::LogLines::Shared();
   const size_t size = 4 << 20;
   void *region = aligned_alloc(8, size);
   ASSERT_NE(region, nullptr);
   bool finished = false;
   int rounds = 0;
   for (int n = 0; n < 5000 && !finished; n++) {
      MemPool pool;
      ASSERT_TRUE(MemPool_InitRegion(&pool, region, size));
      pool.Alloc = FailingAlloc;
      pool.Calloc = FailingCalloc;
      pool.Realloc = FailingRealloc;
      gAllocsLeft = -1;
      VmdbDb *db = nullptr;
      ASSERT_EQ(VmdbDb_New(&pool, "alloc", &db), 0);
      ASSERT_EQ(ctxtest::DeclareSchema(db), 0);
      VmdbCtx *c = nullptr;
      char *got = nullptr;
      char index[VMDB_MAX_PATH];
      std::vector<Step> script = {
         {"register", false, [&] { return Vmdb_RegisterCallback(c, "/a/", 3, 1); }},
         {"register element", false,
          [&] { return Vmdb_RegisterCallback(c, "/a/#/", 2, 2); }},
         {"set", true, [&] { return Vmdb_Set(c, "/a/s/", "value"); }},
         {"transaction", true,
          [&] {
             VmdbError r = Vmdb_BeginTransaction(c);
             if (r >= 0) {
                r = Vmdb_Set(c, "/a/#1/x/", "one");
             }
             if (r >= 0) {
                r = Vmdb_Set(c, "/a/#2/y/", "two");
             }
             VmdbError e = Vmdb_EndTransaction(c, r >= 0);
             return r < 0 ? r : e;
          }},
         {"oneof", true, [&] { return Vmdb_Set(c, "/o/", "a"); }},
         {"oneof branch", true, [&] { return Vmdb_Set(c, "/o/a/v/", "in"); }},
         {"oneof switch", true, [&] { return Vmdb_Set(c, "/o/", "b"); }},
         {"read", false,
          [&] {
             VmdbError r = Vmdb_AllocGet(c, db, "/a/s/", &got);
             VmdbDb_Free(db, got);
             got = nullptr;
             return r;
          }},
         {"new index", false, [&] { return Vmdb_NewArrayIndex(c, "/a/#/", index); }},
         {"unset tree", true, [&] { return Vmdb_Unset(c, "/a/"); }},
         {"current path", false, [&] { return Vmdb_SetCurrentPath(c, "/a/"); }},
         {"unregister", false, [&] { return Vmdb_UnregisterCallback(c, "/a/", 1); }},
      };
      gAllocsLeft = n;
      rounds = n + 1;
      bool failed = false;
      if (Vmdb_AllocCtx(db, &c) < 0) {
         failed = true;
         c = nullptr;
      }
      for (size_t i = 0; c != nullptr && i < script.size(); i++) {
         std::string before = ctxtest::DumpTuples(db);
         VmdbError r = script[i].run();
         ASSERT_TRUE(r >= 0 || r == -7) << "n=" << n << " " << script[i].what << " " << r;
         if (r < 0) {
            failed = true;
            if (!script[i].commits) {
               EXPECT_EQ(ctxtest::DumpTuples(db), before) << "n=" << n << " " << script[i].what;
            }
         }
         RbPackedTree t;
         VmdbDbTupleTree(db, &t);
         ASSERT_TRUE(treetest::CheckRb(&t)) << "n=" << n << " " << script[i].what;
         RbPackedTree s;
         VmdbDbSchemaTree(db, &s);
         ASSERT_TRUE(treetest::CheckRb(&s)) << "n=" << n;
         if (c->state->transactionOpen) {
            Vmdb_EndTransaction(c, false);
         }
      }
      /* Done once the failure point lies beyond the whole script. */
      finished = gAllocsLeft > 0 && !failed;
      gAllocsLeft = -1;
      Vmdb_FreeCtx(c);
      EXPECT_EQ(VmdbDb_Release(db), 0u);
      EXPECT_TRUE(pooltest::CheckRegion(region)) << "n=" << n;
      EXPECT_EQ(pooltest::LiveBlocks(region), 0u) << "n=" << n << ": nothing leaked";
   }
   EXPECT_TRUE(finished) << "the script never ran through";
   RecordProperty("failurePoints", rounds);
   free(region);
}

}  // namespace
