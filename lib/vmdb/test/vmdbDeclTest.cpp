/*
 * vmdbDeclTest.cpp --
 *
 *    The declaration engine: nodes land under the current path with the
 *    flags word of their level, the first failure is logged once with the
 *    declaring file and line and stops every later step, and an
 *    unbalanced run ends with -1.
 */
#include <gtest/gtest.h>

#include <string>

#include "logLines.h"
#include "vmdbDb.h"

namespace {

// Drives a declaration run through one VmdbDeclCtx and checks what lands in the schema and what
// reaches the log. The fixture gives a test a new database, a cleared log and a context that has
// already begun; the test then declares nodes, enters them with a push and leaves them with a pop.
// Errors stay in the context until the run ends, so later results depend on earlier steps. The
// line numbers handed to the steps are made-up literals that let a test tell from the log text
// which step reported. F has to be a string literal macro, because it is joined to the expected
// log text at compile time.
#define F "lib/vmdb/test/declarer"

class VmdbDeclTest : public ::testing::Test {
protected:
   // The log object is shared, and Reports counts over its whole text, so it must be cleared
   // before the run begins or earlier reports would be counted too.
   void SetUp() override
   {
      ASSERT_EQ(Vmdb_AllocDb(&db), 0);
      log = nvltest::LogLines::Shared();
      log->Clear();
      VmdbDeclBegin(&ctx, db);
   }
   void TearDown() override { VmdbDb_Release(db); }
   /* flags of a declared node, or -1 when it is not declared */
   int64_t Flags(const char *path)
   {
      VmdbDbSchemaNode *n;
      // The 64-bit result keeps -1 free for a missing node, since a 32-bit flags word of all ones
      // would read 4294967295.
      return VmdbDbFindSchemaNode(db, path, &n) == 0 ? (int64_t)n->flags : -1;
   }
   size_t Reports()
   {
      std::string t = log->Text();
      size_t count = 0;
      // Resuming one character past the last match moves the search on; without the + 1 it would
      // find the same report forever.
      for (size_t at = t.find("Schema declaration error"); at != std::string::npos;
           at = t.find("Schema declaration error", at + 1)) {
         count++;
      }
      return count;
   }
   VmdbDb *db = nullptr;
   VmdbDeclCtx ctx;
   nvltest::LogLines *log = nullptr;
};

TEST_F(VmdbDeclTest, EmptyRunDeclaresNothing)
{
   EXPECT_EQ(VmdbDeclEnd(&ctx, F, 1), 0);
   EXPECT_EQ(Reports(), 0u);
}

TEST_F(VmdbDeclTest, NodesLandUnderTheCurrentPath)
{
   EXPECT_EQ(VmdbDeclNode(&ctx, "a", VMDB_TYPE_NODE, nullptr, F, 1), 0);
   // A push enters the node declared just before it, so the current path goes from "/" to "/a/"
   // and "b" becomes "/a/b/".
   VmdbDeclPush(&ctx, F, 2);
   EXPECT_STREQ(ctx.curPath, "/a/");
   EXPECT_EQ(VmdbDeclNode(&ctx, "b", VMDB_TYPE_INT, "0", F, 3), 0);
   /* The same node again is fine: 1, and nothing logged. */
   EXPECT_EQ(VmdbDeclNode(&ctx, "b", VMDB_TYPE_INT, "0", F, 4), 1);
   EXPECT_EQ(VmdbDeclPop(&ctx, F, 5), 0);
   EXPECT_STREQ(ctx.curPath, "/");
   EXPECT_EQ(VmdbDeclEnd(&ctx, F, 6), 0);  /* the last step's result */
   // Neither node was given flags, so both carry 1, the word a run starts with.
   EXPECT_EQ(Flags("/a/"), 1);
   EXPECT_EQ(Flags("/a/b/"), 1);
   EXPECT_EQ(Reports(), 0u);
}

TEST_F(VmdbDeclTest, FirstFailureIsLoggedOnceAndStopsTheRun)
{
   VmdbDeclChangePath(&ctx, "nowhere", F, 10);
   EXPECT_EQ(ctx.error, 0);
   EXPECT_EQ(VmdbDeclNode(&ctx, "x", VMDB_TYPE_STR, nullptr, F, 11), -2);
   EXPECT_TRUE(log->Has(F ":11: Schema declaration error: -2, Schema path not found\n"))
      << log->Text();
   // From here on the stored -2 answers: the steps hand it back, log nothing and leave the path as
   // it is.
   VmdbDeclPush(&ctx, F, 12);
   EXPECT_EQ(VmdbDeclNode(&ctx, "y", VMDB_TYPE_STR, nullptr, F, 13), -2);
   VmdbDeclXrefNode(&ctx, "z", "/db/", F, 14);
   VmdbDeclCopyNode(&ctx, "w", "/db/", F, 15);
   EXPECT_EQ(VmdbDeclPop(&ctx, F, 16), -2);
   EXPECT_STREQ(ctx.curPath, "/nowhere/");
   EXPECT_EQ(Reports(), 1u);
   /* The failure happened at level 0, so End hands it back as it is. */
   EXPECT_EQ(VmdbDeclEnd(&ctx, F, 17), -2);
   EXPECT_EQ(Reports(), 1u);
   EXPECT_FALSE(VmdbDb_SchemaExists(db, "/w/"));
}

TEST_F(VmdbDeclTest, FailureInsideAnEnteredNodeEndsWithMinusOne)
{
   VmdbDeclNode(&ctx, "a", VMDB_TYPE_NODE, nullptr, F, 1);
   VmdbDeclPush(&ctx, F, 2);
   // "maybe" is no BOOL value, so the default fails the type check with -11.
   EXPECT_EQ(VmdbDeclNode(&ctx, "b", VMDB_TYPE_BOOL, "maybe", F, 3), -11);
   EXPECT_EQ(VmdbDeclPop(&ctx, F, 4), -11);
   // The pop is skipped after the error, so level 1 is still open when the run ends. End then
   // replaces -11 with -1 and logs a report of its own, which makes two.
   EXPECT_EQ(VmdbDeclEnd(&ctx, F, 5), -1);
   EXPECT_TRUE(log->Has(F ":3: Schema declaration error: -11, Type mismatch\n"));
   EXPECT_TRUE(log->Has(F ":5: Schema declaration error: -1, VMDB failure\n"));
   EXPECT_EQ(Reports(), 2u);
}

TEST_F(VmdbDeclTest, PopAtTheTopLogsInvalidPathThenFailure)
{
   // No level is open, so there is nothing to leave. This one step logs twice, first the cause
   // (-16) and then the result that is kept (-1).
   EXPECT_EQ(VmdbDeclPop(&ctx, F, 7), -1);
   EXPECT_EQ(ctx.error, -1);
   std::string t = log->Text();
   size_t first = t.find(F ":7: Schema declaration error: -16, Invalid path\n");
   size_t second = t.find(F ":7: Schema declaration error: -1, VMDB failure\n");
   ASSERT_NE(first, std::string::npos) << t;
   ASSERT_NE(second, std::string::npos) << t;
   EXPECT_LT(first, second);
   /* Setting a level's flags afterwards stays harmless. */
   VmdbDeclSetLevelFlags(&ctx, 7);
   EXPECT_EQ(VmdbDeclEnd(&ctx, F, 8), -1);
}

TEST_F(VmdbDeclTest, FlagsWordHoldsForTheSubtreeEnteredAndEndsWithItsPop)
{
   // The call returns the word it replaces, which the test keeps so that it can put it back.
   uint32_t saved = VmdbDeclSetLevelFlags(&ctx, 7);
   EXPECT_EQ(saved, 1u);
   VmdbDeclNode(&ctx, "x", VMDB_TYPE_NODE, nullptr, F, 1);
   VmdbDeclPush(&ctx, F, 2);
   VmdbDeclNode(&ctx, "y", VMDB_TYPE_NODE, nullptr, F, 3);
   VmdbDeclPush(&ctx, F, 4);
   // This changes only the level inside "y". The next pop returns to the 7 of the level above, so
   // "y2" gets 7 without another call.
   VmdbDeclSetLevelFlags(&ctx, 3);  /* inside: ends with the matching pop */
   VmdbDeclNode(&ctx, "inner", VMDB_TYPE_STR, nullptr, F, 5);
   VmdbDeclPop(&ctx, F, 6);
   VmdbDeclNode(&ctx, "y2", VMDB_TYPE_STR, nullptr, F, 7);
   VmdbDeclPop(&ctx, F, 8);
   // The top level has no pop that would restore its word, so it is set back by hand before "z" is
   // declared.
   VmdbDeclSetLevelFlags(&ctx, saved);
   VmdbDeclNode(&ctx, "z", VMDB_TYPE_NODE, nullptr, F, 9);
   EXPECT_EQ(VmdbDeclEnd(&ctx, F, 10), 0);
   struct {
      const char *path;
      int64_t flags;
   } rows[] = {{"/x/", 7}, {"/x/y/", 7}, {"/x/y/inner/", 3}, {"/x/y2/", 7}, {"/z/", 1}};
   for (const auto &r : rows) {
      EXPECT_EQ(Flags(r.path), r.flags) << r.path;
   }
}

TEST_F(VmdbDeclTest, EnumListsDeclareEnumNodes)
{
   ctx.enumList[0] = "windowed";
   ctx.enumList[1] = "fullScreen";
   // The null entry ends the list, so the enum has two values.
   ctx.enumList[2] = nullptr;
   EXPECT_EQ(VmdbDeclNode(&ctx, "mode", VMDB_DECL_ENUM(ctx.enumList), "windowed", F, 1), 0);
   /*
    * A list without values declares an ENUM that no value fits, so even
    * its missing default fails the type check.
    */
   ctx.enumList[0] = nullptr;
   EXPECT_EQ(VmdbDeclNode(&ctx, "none", VMDB_DECL_ENUM(ctx.enumList), nullptr, F, 2), -11);
   // The node filled in by VmdbDb_GetSchemaNode is handed back with VmdbDb_FreeSchemaNode, so its
   // strings are read before that call.
   VmdbSchemaNode n;
   ASSERT_EQ(VmdbDb_GetSchemaNode(db, "/mode/", &n), 0);
   EXPECT_EQ(n.type, (uint32_t)VMDB_TYPE_ENUM);
   ASSERT_EQ(n.enumCount, 2);
   EXPECT_STREQ(n.enumValues[0], "windowed");
   EXPECT_STREQ(n.enumValues[1], "fullScreen");
   VmdbDb_FreeSchemaNode(db, &n);
   EXPECT_FALSE(VmdbDb_SchemaExists(db, "/none/"));
}

TEST_F(VmdbDeclTest, SubtreeFlagsAfterACopyChangeTheCopyOnly)
{
   VmdbDeclNode(&ctx, "p", VMDB_TYPE_NODE, nullptr, F, 1);
   VmdbDeclPush(&ctx, F, 2);
   VmdbDeclNode(&ctx, "val", VMDB_TYPE_NODE, nullptr, F, 3);
   VmdbDeclPush(&ctx, F, 4);
   VmdbDeclNode(&ctx, "n", VMDB_TYPE_INT, "3", F, 5);
   VmdbDeclPop(&ctx, F, 6);
   VmdbDeclNode(&ctx, "req", VMDB_TYPE_NODE, nullptr, F, 7);
   VmdbDeclPush(&ctx, F, 8);
   VmdbDeclNode(&ctx, "#", VMDB_TYPE_NODE, nullptr, F, 9);
   VmdbDeclPush(&ctx, F, 10);
   // The source is relative to the copy itself, not to the current path: from "/p/req/#/val/"
   // three steps up give "/p/", and "val" leads to "/p/val/".
   VmdbDeclCopyNode(&ctx, "val", "../../../val", F, 11);
   // The word reaches the copied root and the "n" below it, while the source keeps 1, so a copy
   // has nodes of its own.
   VmdbDeclSetSubtreeFlags(&ctx, "val", 7);
   VmdbDeclPop(&ctx, F, 12);
   VmdbDeclPop(&ctx, F, 13);
   VmdbDeclPop(&ctx, F, 14);
   EXPECT_EQ(VmdbDeclEnd(&ctx, F, 15), 0);
   struct {
      const char *path;
      int64_t flags;
   } rows[] = {
      {"/p/val/", 1}, {"/p/val/n/", 1}, {"/p/req/#/val/", 7}, {"/p/req/#/val/n/", 7},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(Flags(r.path), r.flags) << r.path;
   }
   VmdbSchemaNode n;
   // The value path "#3" finds the node declared under the wildcard "#", and the default "3" came
   // along with the copy.
   ASSERT_EQ(VmdbDb_GetSchemaNode(db, "/p/req/#3/val/n/", &n), 0);
   EXPECT_STREQ(n.defaultValue, "3");
   VmdbDb_FreeSchemaNode(db, &n);
}

TEST_F(VmdbDeclTest, FailedCopyFailsItsStep)
{
   /* The copy's target already holds a conflicting node. */
   VmdbDeclNode(&ctx, "s", VMDB_TYPE_NODE, nullptr, F, 1);
   VmdbDeclPush(&ctx, F, 2);
   VmdbDeclNode(&ctx, "v", VMDB_TYPE_INT, "1", F, 3);
   VmdbDeclPop(&ctx, F, 4);
   VmdbDeclNode(&ctx, "d", VMDB_TYPE_NODE, nullptr, F, 5);
   VmdbDeclPush(&ctx, F, 6);
   // Both "v" nodes are INT and differ only in their default, 2 against 1, which is enough for a
   // schema mismatch.
   VmdbDeclNode(&ctx, "v", VMDB_TYPE_INT, "2", F, 7);
   VmdbDeclPop(&ctx, F, 8);
   VmdbDeclCopyNode(&ctx, "d", "../s", F, 9);
   EXPECT_EQ(ctx.error, -13);
   EXPECT_TRUE(log->Has(F ":9: Schema declaration error: -13, Schema mismatch\n"))
      << log->Text();
   EXPECT_EQ(VmdbDeclEnd(&ctx, F, 10), -13);

   /* A copy of a source with nothing under it copies nothing and succeeds. */
   VmdbDeclBegin(&ctx, db);
   VmdbDeclCopyNode(&ctx, "e", "/nothing/", F, 11);
   EXPECT_EQ(VmdbDeclEnd(&ctx, F, 12), 0);
   EXPECT_FALSE(VmdbDb_SchemaExists(db, "/e/"));
}

TEST_F(VmdbDeclTest, TooLongPathsAreInvalid)
{
   // "/db/" and 250 characters make 254 before the closing slash, while a 254-byte path buffer
   // holds 253 and the terminating null.
   std::string name(250, 'n');
   EXPECT_EQ(VmdbDeclNodeAt(db, "/db/", name.c_str(), 1, VMDB_TYPE_STR, nullptr), -16);
   EXPECT_EQ(VmdbDeclCopy(db, "/db/", name.c_str(), "/db/"), -16);
   EXPECT_EQ(VmdbDeclSetFlags(db, "/db/", name.c_str(), 7), -16);
   // The name is short here, so the length is no issue; the null last argument gives -6 instead.
   EXPECT_EQ(VmdbDeclXref(db, "/db/", "x", 1, nullptr), -6);
}

}  // namespace
