/*
 * vmdbCtxTest.cpp --
 *
 *    Contexts (current path, parameters, clones, the lock, the event
 *    hook), reads and walks, writes, and the command connection data.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ctxTestUtil.h"

using ctxtest::CtxTest;
using ctxtest::DumpTuples;

namespace {

/* ---- contexts -------------------------------------------------------- */

TEST_F(CtxTest, CurrentPathResolvesRelativePaths)
{
   char buf[VMDB_MAX_PATH];
   ASSERT_EQ(Vmdb_SetCurrentPath(ctx, "/a/#1/"), 0);
   ASSERT_EQ(Vmdb_SetCurrentPath(ctx, "../#2/x"), 0);
   ASSERT_EQ(Vmdb_GetCurrentPath(ctx, buf), 0);
   EXPECT_STREQ(buf, "/a/#2/x/");
   ASSERT_EQ(Vmdb_GetAbsPath(ctx, "../y", buf), 0);
   EXPECT_STREQ(buf, "/a/#2/y/");
   ASSERT_EQ(Vmdb_GetRelPath(ctx, "/a/#2/y/", buf), 0);
   EXPECT_STREQ(buf, "../y/");
   ASSERT_EQ(Vmdb_Set(ctx, "../y", "rel"), 0);
   EXPECT_EQ(DumpTuples(db), "/a/#2/y/=rel@1 ");

   size_t mark = Mark();
   EXPECT_EQ(Vmdb_SetCurrentPath(ctx, "/nowhere/"), -2);
   std::vector<std::string> lines = LinesSince(mark);
   ASSERT_EQ(lines.size(), 1u);
   EXPECT_EQ(lines[0], "Vmdb_SetCurrentPath Failed: /nowhere/ (Schema path not found)\n");
   ASSERT_EQ(Vmdb_GetCurrentPath(ctx, buf), 0);
   EXPECT_STREQ(buf, "/a/#2/x/") << "a failed change keeps the old path";
}

TEST_F(CtxTest, ParametersTable)
{
   uint64_t v = 99;
   EXPECT_EQ(Vmdb_SetCtxParam(ctx, VMDB_PARAM_GROUPED_FN, 1234), 0);
   EXPECT_EQ(Vmdb_GetCtxParam(ctx, VMDB_PARAM_GROUPED_FN, &v), -6);
   EXPECT_EQ(Vmdb_SetCtxParam(ctx, 8, 1), -6);
   EXPECT_EQ(Vmdb_SetCtxParam(ctx, VMDB_PARAM_IGNORE_OWN, 0x1ff), 0);
   ASSERT_EQ(Vmdb_GetCtxParam(ctx, VMDB_PARAM_IGNORE_OWN, &v), 0);
   EXPECT_EQ(v, (uint64_t)-1) << "low byte, sign-extended";
   EXPECT_EQ(Vmdb_SetCtxParam(ctx, VMDB_PARAM_DESCRIPTION, (uint64_t)(uintptr_t)"first"), 0);
   EXPECT_EQ(Vmdb_SetCtxParam(ctx, VMDB_PARAM_DESCRIPTION, (uint64_t)(uintptr_t)"second"), 0);
   ASSERT_EQ(Vmdb_GetCtxParam(ctx, VMDB_PARAM_DESCRIPTION, &v), 0);
   EXPECT_STREQ((const char *)(uintptr_t)v, "second");
   EXPECT_EQ(Vmdb_SetCtxParam(ctx, VMDB_PARAM_DESCRIPTION, 0), 0);
   ASSERT_EQ(Vmdb_GetCtxParam(ctx, VMDB_PARAM_DESCRIPTION, &v), 0);
   EXPECT_EQ(v, 0u);
   EXPECT_EQ(Vmdb_SetCtxParam(ctx, VMDB_PARAM_TRUSTED, 5), 0);
   ASSERT_EQ(Vmdb_GetCtxParam(ctx, VMDB_PARAM_TRUSTED, &v), 0);
   EXPECT_EQ(v, 1u);
}

std::vector<int> gEvents;

void
RecordEvent(int event, VmdbCtx *, uint64_t data)
{
   gEvents.push_back(event * 10 + (int)data);
}

void
NoNotify(void *, uint64_t, VmdbUpdate *)
{
}

TEST_F(CtxTest, CloneWithEverythingAndTheEventHook)
{
   gEvents.clear();
   ASSERT_EQ(Vmdb_SetCtxEventHook(db, RecordEvent, 1), 0);
   EXPECT_EQ(Vmdb_SetCtxEventHook(db, RecordEvent, 2), -43);
   ASSERT_EQ(Vmdb_SetCtxParam(ctx, VMDB_PARAM_NOTIFY_FN, (uint64_t)(uintptr_t)&NoNotify), 0);
   ASSERT_EQ(Vmdb_SetCtxParam(ctx, VMDB_PARAM_CLIENT_DATA, 77), 0);
   ASSERT_EQ(Vmdb_SetCtxParam(ctx, VMDB_PARAM_TRUSTED, 1), 0);
   ASSERT_EQ(Vmdb_SetCurrentPath(ctx, "/a/"), 0);
   gEvents.clear();
   VmdbCtx *c = nullptr;
   ASSERT_EQ(Vmdb_CloneCtx(ctx, 15, &c), 0);
   EXPECT_EQ(gEvents, (std::vector<int>{1, 31, 21, 21})) << "created, before, after, end";
   char *name = nullptr;
   ASSERT_EQ(Vmdb_GetCtxName(c, nullptr, &name), 0);
   EXPECT_STREQ(name, "U:test");
   free(name);
   uint64_t v;
   ASSERT_EQ(Vmdb_GetCtxParam(c, VMDB_PARAM_CLIENT_DATA, &v), 0);
   EXPECT_EQ(v, 77u);
   ASSERT_EQ(Vmdb_GetCtxParam(c, VMDB_PARAM_TRUSTED, &v), 0);
   EXPECT_EQ(v, 1u);
   char buf[VMDB_MAX_PATH];
   ASSERT_EQ(Vmdb_GetCurrentPath(c, buf), 0);
   EXPECT_STREQ(buf, "/a/");
   gEvents.clear();
   Vmdb_FreeCtx(c);
   EXPECT_EQ(gEvents, (std::vector<int>{11}));
}

TEST_F(CtxTest, LockMisuse)
{
   EXPECT_EQ(Vmdb_UnlockCtx(ctx), -63);
   ASSERT_EQ(Vmdb_LockCtx(ctx), 0);
   EXPECT_EQ(Vmdb_LockCtx(ctx), -64);
   EXPECT_EQ(VmdbCtxNotLocked(ctx), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "locked"), 0) << "calls work while it holds the lock";
   EXPECT_EQ(Vmdb_UnlockCtx(ctx), 0);
   EXPECT_EQ(VmdbCtxNotLocked(ctx), 1);
}

/* ---- reads ----------------------------------------------------------- */

struct ReadCase {
   const char *what;
   std::vector<std::pair<const char *, const char *>> tuples;
   const char *path;
   int32_t size;
   VmdbError expect;
   const char *value;
};

class ReadTableTest : public CtxTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTableTest, GetsValueAndResult)
{
   const ReadCase &c = GetParam();
   for (auto &t : c.tuples) {
      ASSERT_EQ(Vmdb_Set(ctx, t.first, t.second), 0) << t.first;
   }
   char buf[300] = "untouched";
   EXPECT_EQ(VmdbCtxGet(ctx, nullptr, c.path, buf, c.size, nullptr), c.expect);
   if (c.value != nullptr) {
      EXPECT_STREQ(buf, c.value);
   }
}

const ReadCase kReadCases[] = {
   {"Explicit", {{"/a/s/", "abc"}}, "/a/s/", 300, 0, "abc"},
   {"DefaultGivesOne", {}, "/a/i/", 300, 1, "7"},
   {"NoValueGivesTheEmptyDefault", {}, "/a/s/", 300, 1, ""},
   {"ExactFitNeedsTheNul", {{"/a/s/", "abcde"}}, "/a/s/", 5, -23, nullptr},
   {"FitsWithTheNul", {{"/a/s/", "abcde"}}, "/a/s/", 6, 0, "abcde"},
   {"SizeZeroOnlyChecks", {{"/a/s/", "abc"}}, "/a/s/", 0, 0, "untouched"},
   {"UndeclaredPath", {}, "/zz/", 300, -2, nullptr},
   {"CrossReferenceLoop", {}, "/l/a/", 300, -22, nullptr},
   {"EmptyCrossReferenceOnTheWay", {}, "/r/x/", 300, -18, nullptr},
   {"CrossReferenceFollowed", {{"/t/#4/x/", "four"}, {"/r/", "/t/#4/"}}, "/r/x/", 300, 0,
    "four"},
   {"CrossReferenceValueIsAbsolute", {{"/t/#4/x/", "four"}, {"/r/", "/t/#4/"}}, "/r/", 300, 0,
    "/t/#4/"},
   {"UnselectedOneofBranch", {{"/o/", "a"}}, "/o/b/v/", 300, -19, nullptr},
   {"SelectedOneofBranch", {{"/o/", "a"}, {"/o/a/v/", "in"}}, "/o/a/v/", 300, 0, "in"},
};

INSTANTIATE_TEST_SUITE_P(Rows, ReadTableTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase> &i) {
                            return std::string(i.param.what);
                         });

TEST_F(CtxTest, IntegerGetters)
{
   int32_t i = 0;
   uint32_t u = 0;
   uint8_t b = 9;
   EXPECT_EQ(Vmdb_GetInt(ctx, "/a/i/", &i), 1) << "default";
   EXPECT_EQ(i, 7);
   EXPECT_EQ(Vmdb_IsUnset(ctx, "/a/i/"), 1) << "a default is no value";
   ASSERT_EQ(Vmdb_Set(ctx, "/a/i/", "4294967296"), 0);
   EXPECT_EQ(Vmdb_GetInt(ctx, "/a/i/", &i), -11);
   EXPECT_EQ(Vmdb_GetUint32(ctx, "/a/i/", &u), -11);
   EXPECT_EQ(Vmdb_IsUnset(ctx, "/a/i/"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/i/", "4294967295"), 0);
   EXPECT_EQ(Vmdb_GetInt(ctx, "/a/i/", &i), 0);
   EXPECT_EQ(i, -1);
   ASSERT_EQ(Vmdb_SetInt(ctx, "/a/i/", -1), 0);
   EXPECT_EQ(Vmdb_GetInt(ctx, "/a/i/", &i), 0);
   EXPECT_EQ(i, -1);
   ASSERT_EQ(Vmdb_SetBool(ctx, "/a/b/", 2), 0);
   EXPECT_EQ(Get("/a/b/"), "1");
   EXPECT_EQ(Vmdb_GetBool(ctx, "/a/b/", &b), 0);
   EXPECT_EQ(b, 1);
}

TEST_F(CtxTest, BinaryRoundTrip)
{
   const uint8_t data[] = {0, 1, 2, 0xff, 0x80};
   ASSERT_EQ(Vmdb_SetBinary(ctx, "/a/bin/", data, sizeof data), 0);
   uint8_t out[8];
   size_t len = 2;
   EXPECT_EQ(Vmdb_GetBinary(ctx, "/a/bin/", out, &len), -23);
   EXPECT_EQ(len, sizeof data) << "the needed size";
   len = sizeof out;
   ASSERT_EQ(Vmdb_GetBinary(ctx, "/a/bin/", out, &len), 0);
   ASSERT_EQ(len, sizeof data);
   EXPECT_EQ(memcmp(out, data, len), 0);
}

TEST_F(CtxTest, TestEqualTreatsNullAsEmpty)
{
   EXPECT_EQ(Vmdb_TestEqual(ctx, "/a/s/", ""), 0);
   EXPECT_EQ(Vmdb_TestEqual(ctx, "/a/s/", nullptr), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "x"), 0);
   EXPECT_EQ(Vmdb_TestEqual(ctx, "/a/s/", "x"), 0);
   EXPECT_EQ(Vmdb_TestEqual(ctx, "/a/s/", "y"), 1);
}

std::vector<std::string>
Siblings(VmdbCtx *ctx, const char *start)
{
   std::vector<std::string> out;
   char cur[VMDB_MAX_PATH], next[VMDB_MAX_PATH];
   strcpy(cur, start);
   while (Vmdb_GetNextSibling(ctx, cur, next) == 0) {
      out.push_back(next);
      strcpy(cur, next);
   }
   return out;
}

TEST_F(CtxTest, ArrayElementsComeInStringOrder)
{
   for (const char *p : {"/a/#1/x/", "/a/#2/x/", "/a/#10/x/"}) {
      ASSERT_EQ(Vmdb_Set(ctx, p, "v"), 0);
   }
   /* The array node's own tuple (left by an unset) comes before its elements. */
   VmdbDb_Lock(db);
   ASSERT_EQ(VmdbDbApplyUpdate(db, 2, "/a/", 1, nullptr), 0);
   VmdbDb_Unlock(db);
   ASSERT_EQ(Vmdb_SetCurrentPath(ctx, "/a/"), 0);
   EXPECT_EQ(Siblings(ctx, "#"), (std::vector<std::string>{"#1/", "#10/", "#2/"}));
   int32_t count = 0;
   ASSERT_EQ(Vmdb_GetArrayCount(ctx, "#", &count), 0);
   EXPECT_EQ(count, 3);
   uint8_t last = 0;
   ASSERT_EQ(Vmdb_IsLastArrayElement(ctx, "#2", &last), 0);
   EXPECT_EQ(last, 1);
   EXPECT_EQ(Vmdb_IsLastArrayElement(ctx, "s", &last), -6);

   /* The open transaction: an unset element is skipped, a new one shows. */
   ASSERT_EQ(Vmdb_BeginTransaction(ctx), 0);
   ASSERT_EQ(Vmdb_Unset(ctx, "#10/"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "#3/y/", "new"), 0);
   EXPECT_EQ(Siblings(ctx, "#"), (std::vector<std::string>{"#1/", "#2/", "#3/"}));
   EXPECT_EQ(Vmdb_IsUnset(ctx, "#10/"), 1);
   EXPECT_EQ(Vmdb_IsUnset(ctx, "#3/"), 0);
   EXPECT_EQ(Vmdb_EndTransaction(ctx, false), 0);

   char child[VMDB_MAX_PATH];
   ASSERT_EQ(Vmdb_GetFirstChild(ctx, "/a/", child), 0);
   EXPECT_STREQ(child, "#/") << "an array node's first child is its wildcard";
   EXPECT_EQ(Siblings(ctx, "/a/b/"), (std::vector<std::string>{"bin/", "i/", "p/", "s/"}));
}

/*
 * The wildcard "#" or "##" is no element name: as one it would be its own
 * next sibling, and every count of the array would never end. Each kind of
 * set refuses it; the walk (bounded here) sees only the real element.
 */
TEST_F(CtxTest, TheWildcardIsRefusedAsAnElementName)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1/x/", "real"), 0);
   const std::string before = DumpTuples(db);
   struct Row {
      const char *what;
      std::function<VmdbError()> set;
   };
   const Row rows[] = {
      {"set", [&] { return Vmdb_Set(ctx, "/a/#/x/", "v"); }},
      {"set of the element itself", [&] { return Vmdb_Set(ctx, "/a/#/", "v"); }},
      {"set relative to the array", [&] {
          Vmdb_SetCurrentPath(ctx, "/a/");
          VmdbError r = Vmdb_Set(ctx, "#/y/", "v");
          Vmdb_SetCurrentPath(ctx, "/");
          return r;
       }},
      {"command array", [&] { return Vmdb_Set(ctx, "/cmd/##/op/", "go"); }},
      {"set if modified", [&] { return Vmdb_SetIfModified(ctx, "/a/#/x/", "v", nullptr); }},
      {"typed set", [&] { return Vmdb_SetInt(ctx, "/t/#/x/", 3); }},
      {"copy of a subtree", [&] { return Vmdb_CopyTree(ctx, "/a/#1/", "/a/#/"); }},
      {"copy into a context", [&] {
          Vmdb_BeginTransaction(ctx);
          VmdbError r = Vmdb_CopyTreeToCtx(ctx, ctx, "/a/#1/", "/a/#/");
          VmdbError c = Vmdb_EndTransaction(ctx, true);
          return r < 0 ? r : c;
       }},
      {"inside an open transaction", [&] {
          Vmdb_BeginTransaction(ctx);
          VmdbError r = Vmdb_Set(ctx, "/a/#/x/", "v");
          VmdbError c = Vmdb_EndTransaction(ctx, true);
          return r < 0 ? r : c;
       }},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      EXPECT_EQ(r.set(), -16);
      EXPECT_EQ(DumpTuples(db), before);
      std::vector<std::string> seen;
      char cur[VMDB_MAX_PATH] = "/a/#/", next[VMDB_MAX_PATH];
      while (seen.size() < 4 && Vmdb_GetNextSibling(ctx, cur, next) == 0) {
         seen.push_back(next);
         strcpy(cur, next);
      }
      EXPECT_EQ(seen, (std::vector<std::string>{"a/#1/"}));   // relative to "/"
   }
   /* A stored wildcard element would make this count run forever. */
   ASSERT_FALSE(HasFailure());
   int32_t count = -1;
   ASSERT_EQ(Vmdb_GetArrayCount(ctx, "/a/#", &count), 0);
   EXPECT_EQ(count, 1);
}

VmdbError
Collect(VmdbCtx *, const char *path, void *data)
{
   static_cast<std::vector<std::string> *>(data)->push_back(path);
   return 0;
}

TEST_F(CtxTest, WalkTreeOrders)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/t/#1/x/", "1"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/t/#2/x/", "2"), 0);
   std::vector<std::string> pre, post;
   ASSERT_EQ(Vmdb_WalkTree(ctx, "/t/", Collect, &pre, 0), 0);
   EXPECT_EQ(pre, (std::vector<std::string>{"/t/", "/t/#1/", "/t/#1/x/", "/t/#2/",
                                            "/t/#2/x/"}));
   ASSERT_EQ(Vmdb_WalkTree(ctx, "/t/", Collect, &post, 1), 0);
   EXPECT_EQ(post, (std::vector<std::string>{"/t/#1/x/", "/t/#1/", "/t/#2/x/", "/t/#2/",
                                             "/t/"}));
   std::vector<std::string> oneof;
   ASSERT_EQ(Vmdb_Set(ctx, "/o/", "b"), 0);
   ASSERT_EQ(Vmdb_WalkTree(ctx, "/o/", Collect, &oneof, 0), 0);
   EXPECT_EQ(oneof, (std::vector<std::string>{"/o/", "/o/b/", "/o/b/v/"}));
   EXPECT_EQ(Vmdb_WalkTree(ctx, "/o/", nullptr, nullptr, 0), -6);
}

/* ---- writes ---------------------------------------------------------- */

TEST_F(CtxTest, FailedSetLogsThreeLines)
{
   size_t mark = Mark();
   EXPECT_EQ(Vmdb_Set(ctx, "/a/i/", "abc"), -11);
   std::vector<std::string> lines = LinesSince(mark);
   ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
   EXPECT_EQ(lines[0],
             "VmdbDbCheckDataType failed for path=/a/i/ and value=abc: (-11) Type mismatch\n");
   EXPECT_EQ(lines[1], "VmdbCtxSetInternal: Failed to set /a/i/ to abc (Type mismatch)\n");
   EXPECT_EQ(lines[2], "Vmdb_Set: Failed to set /a/i/ to abc (Type mismatch)\n");
   EXPECT_EQ(DumpTuples(db), "");
   EXPECT_EQ(VmdbCtxNoTransaction(ctx), 1) << "the implicit transaction is dropped";
}

TEST_F(CtxTest, LongValuesAreCutInTheLog)
{
   std::string v(100, 'x');
   size_t mark = Mark();
   EXPECT_EQ(Vmdb_Set(ctx, "/a/b/", v.c_str()), -11);
   std::vector<std::string> lines = LinesSince(mark);
   ASSERT_EQ(lines.size(), 3u);
   EXPECT_EQ(lines[2], "Vmdb_Set: Failed to set /a/b/ to " + std::string(80, 'x') +
                          "... (Type mismatch)\n");
}

TEST_F(CtxTest, SetIfModified)
{
   uint8_t modified = 9;
   ASSERT_EQ(Vmdb_SetIfModified(ctx, "/a/i/", "7", &modified), 0);
   EXPECT_EQ(modified, 1) << "a default counts as different";
   EXPECT_EQ(DumpTuples(db), "/a/i/=7@1 ");
   ASSERT_EQ(Vmdb_SetIfModified(ctx, "/a/i/", "7", &modified), 0);
   EXPECT_EQ(modified, 0);
   EXPECT_EQ(DumpTuples(db), "/a/i/=7@1 ") << "nothing committed";
   ASSERT_EQ(Vmdb_SetIntIfModified(ctx, "/a/i/", 8, &modified), 0);
   EXPECT_EQ(modified, 1);
   EXPECT_EQ(DumpTuples(db), "/a/i/=8@2 ");
}

TEST_F(CtxTest, NewArrayIndexCreatesNothing)
{
   char a[VMDB_MAX_PATH], b[VMDB_MAX_PATH], c[VMDB_MAX_PATH];
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#2/x/", "taken"), 0);
   std::string before = DumpTuples(db);
   EXPECT_EQ(Vmdb_NewArrayIndex(ctx, "/a/#", a), 1);
   EXPECT_EQ(Vmdb_NewArrayIndex(ctx, "/a/#/", b), 1);
   EXPECT_STREQ(a, "a/#1/");
   EXPECT_STREQ(b, "a/#3/") << "#2 holds a value";
   EXPECT_EQ(DumpTuples(db), before);
   EXPECT_EQ(Vmdb_NewArrayIndex(ctx, "/cmd/##/", c), 1);
   EXPECT_STREQ(c, "cmd/##4/");
}

TEST_F(CtxTest, UnsetOfASubtreeErasesItsElements)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1/x/", "1"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#2/y/", "2"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "s"), 0);
   ASSERT_EQ(Vmdb_Unset(ctx, "/a/"), 0);
   EXPECT_EQ(DumpTuples(db), "/a/s/=s@2(unset) ") << "elements erased whole";
   EXPECT_EQ(Vmdb_IsUnset(ctx, "/a/#1/"), 1);
}

TEST_F(CtxTest, LocalArrayUnset)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/cmd/##5/op/", "a"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/cmd/##3_7/op/", "b"), 0);
   EXPECT_EQ(Vmdb_LocalArrayUnset(ctx, "/cmd/##5/", false), 0);
   EXPECT_EQ(Vmdb_IsUnset(ctx, "/cmd/##5/"), 0) << "no connection number: left alone";
   EXPECT_EQ(Vmdb_LocalArrayUnset(ctx, "/cmd/##3_7/", false), 0);
   EXPECT_EQ(Vmdb_IsUnset(ctx, "/cmd/##3_7/"), 1);
   EXPECT_EQ(Vmdb_LocalArrayUnset(ctx, "/cmd/##5/", true), 0);
   EXPECT_EQ(DumpTuples(db), "");
   EXPECT_EQ(Vmdb_LocalArrayUnset(ctx, "/a/s/", true), -16);
}

/* ---- command connection data ----------------------------------------- */

TEST(VmdbCmdTest, ConnectionNumberOfACommand)
{
   struct Row {
      const char *path;
      VmdbError id;
      const char *number;
      VmdbError lacks;
      const char *tag;
   } rows[] = {
      {"/cmd/##3_7/op/", 0, "3", 0, "/db/connection/#3/tag/"},
      {"/cmd/##5/op/", 1, "", 1, "/db/connection/#/tag/"},
      {"/cmd/#5/op/", -6, "", -6, nullptr},
   };
   for (const Row &r : rows) {
      char out[VMDB_MAX_PATH];
      EXPECT_EQ(VmdbCmdGetCnxId(r.path, out), r.id) << r.path;
      EXPECT_STREQ(out, r.number) << r.path;
      EXPECT_EQ(VmdbCmdLacksCnxId(r.path), r.lacks) << r.path;
      if (r.tag != nullptr) {
         ASSERT_EQ(VmdbCmdGetTagPath(r.path, out), 0);
         EXPECT_STREQ(out, r.tag);
      }
   }
}

TEST_F(CtxTest, CommandAuthInfoNeedsItsConnection)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/cmd/##3_7/user/", "cmduser"), 0);
   VmdbAuthPair in = {(char *)"alice", nullptr};
   VmdbAuthPair out = {};
   size_t mark = Mark();
   EXPECT_EQ(Vmdb_SetCmdAuthInfo(ctx, "/cmd/##3_7/op/", &in), -2);
   EXPECT_EQ(Vmdb_GetCmdAuthInfo(ctx, nullptr, "/cmd/##3_7/op/", &out), 2);
   EXPECT_EQ(out.user, nullptr);
   EXPECT_STREQ(out.cmdUser, "cmduser");
   free(out.cmdUser);
   std::vector<std::string> lines = LinesSince(mark);
   EXPECT_EQ(lines, (std::vector<std::string>{"[Vmdb_SetCmdAuthInfo] No connection\n",
                                              "[Vmdb_GetCmdAuthInfo] No connection\n"}));

   /* Enter connection 3 with a context of its own. */
   VmdbCnx cnx = {};
   MemPool_InitStdHeap(&cnx.pool);
   ASSERT_EQ(Vmdb_AllocCtxNamed(db, "U:old", &cnx.ctx), 0);
   cnx.ctx->state->accessWord = 5;
   RbStrTree t;
   VmdbDbTreeHandle(db, db->root->connections, nullptr, &t);
   RbStrTreeNode *n = RbTree_Insert(&t, "/db/connection/#3/", (uint64_t)(uintptr_t)&cnx);
   ASSERT_NE(n, nullptr);
   EXPECT_EQ(Vmdb_SetCmdAuthInfo(ctx, "/cmd/##3_7/op/", &in), 0);
   EXPECT_STREQ(cnx.user, "alice");
   EXPECT_EQ(cnx.ctx->state->accessWord, 0u);
   char *name = nullptr;
   ASSERT_EQ(Vmdb_GetCtxName(cnx.ctx, nullptr, &name), 0);
   EXPECT_STREQ(name, "alice");
   free(name);
   ASSERT_EQ(Vmdb_GetCmdAuthInfo(ctx, nullptr, "/cmd/##3_7/op/", &out), 0);
   EXPECT_STREQ(out.user, "alice");
   EXPECT_STREQ(out.cmdUser, "cmduser");
   free(out.user);
   free(out.cmdUser);

   ASSERT_EQ(Vmdb_SetCmdTag(ctx, "/cmd/##3_7/op/", "tag3"), 0);
   char *tag = nullptr;
   ASSERT_EQ(Vmdb_GetCmdTag(ctx, "/cmd/##3_7/", &tag), 0);
   EXPECT_STREQ(tag, "tag3");
   free(tag);
   EXPECT_EQ(Vmdb_CheckAccess(ctx, "/cmd/##3_7/op/", 0), 0) << "no policy: everything passes";

   RbTree_Erase(&t, n);
   cnx.pool.Free(&cnx.pool, cnx.user);
   Vmdb_FreeCtx(cnx.ctx);
}

}  // namespace

namespace {

TEST_F(CtxTest, CopiedSchemaReadsThroughToItsSource)
{
   VmdbSchemaNode n = {};
   n.flags = 7;
   ASSERT_EQ(VmdbAddSchema(db, "/src/", &n, false), 0);
   n.type = 1;
   n.defaultValue = "dflt";
   ASSERT_EQ(VmdbAddSchema(db, "/src/v/", &n, false), 0);
   ASSERT_EQ(VmdbDb_CopySchemaSubtree(db, "/dst/", "/src/"), 0);
   char buf[64];
   EXPECT_EQ(Vmdb_Get(ctx, "/dst/v/", buf, sizeof buf), 1);
   EXPECT_STREQ(buf, "dflt");
   ASSERT_EQ(Vmdb_Set(ctx, "/src/v/", "orig"), 0);
   EXPECT_EQ(Vmdb_Get(ctx, "/dst/v/", buf, sizeof buf), 1) << "a value of the source";
   EXPECT_STREQ(buf, "orig");
   ASSERT_EQ(Vmdb_Set(ctx, "/dst/v/", "own"), 0);
   EXPECT_EQ(Vmdb_Get(ctx, "/dst/v/", buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "own");
}

TEST_F(CtxTest, CopyTreeCommitsTheSubtreeElsewhere)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1/x/", "one"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1/y/", "why"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#2/x/", "old"), 0);
   ASSERT_EQ(Vmdb_CopyTree(ctx, "/a/#1/", "/a/#2/"), 0);
   EXPECT_EQ(Get("/a/#2/x/"), "one");
   EXPECT_EQ(Get("/a/#2/y/"), "why");
   EXPECT_EQ(DumpTuples(db), "/a/#1/x/=one@1 /a/#1/y/=why@1 /a/#2/x/=one@2 /a/#2/y/=why@1 ");
   ASSERT_EQ(Vmdb_BeginTransaction(ctx), 0);
   EXPECT_EQ(Vmdb_CopyTree(ctx, "/a/#1/", "/a/#3/"), -21);
   EXPECT_EQ(Vmdb_EndTransaction(ctx, false), 0);

   VmdbCtx *to;
   ASSERT_EQ(Vmdb_AllocCtx(db, &to), 0);
   ASSERT_EQ(Vmdb_BeginTransaction(to), 0);
   ASSERT_EQ(Vmdb_CopyTreeToCtx(ctx, to, "/a/#1/", "/t/#9/"), 0);
   EXPECT_EQ(Vmdb_EndTransaction(to, true), -2) << "/t/#9/y/ is not declared";
   ASSERT_EQ(Vmdb_BeginTransaction(to), 0);
   ASSERT_EQ(Vmdb_CopyTreeToCtx(ctx, to, "/a/#1/", "/a/#5/"), 0);
   EXPECT_EQ(Vmdb_EndTransaction(to, true), 0);
   EXPECT_EQ(Get("/a/#5/x/"), "one");
   EXPECT_EQ(Get("/a/#5/y/"), "why");
   Vmdb_FreeCtx(to);
}

}  // namespace

namespace {

TEST_F(CtxTest, BinaryValuesStayOutOfTheFailureLog)
{
   size_t mark = Mark();
   EXPECT_EQ(Vmdb_Set(ctx, "/a/bin/", "secret!!"), -11);
   std::vector<std::string> lines = LinesSince(mark);
   ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
   EXPECT_EQ(lines[2], "Vmdb_Set: Failed to set /a/bin/ to <8 bytes> (Type mismatch)\n");
   for (const std::string &l : lines) {
      EXPECT_EQ(l.find("secret"), std::string::npos) << l;
   }
}

int gHookCalls;

void
CountHook(void *)
{
   gHookCalls++;
}

TEST_F(CtxTest, DebugHookRunsAboveItsLevel)
{
   gHookCalls = 0;
   Vmdb_SetDebugHook(ctx, CountHook);
   EXPECT_EQ(Vmdb_SetCurrentPath(ctx, "/nowhere/"), -2);
   EXPECT_EQ(gHookCalls, 0) << "level 0";
   Vmdb_SetDebugLevel(ctx, 1);
   EXPECT_EQ(Vmdb_SetCurrentPath(ctx, "/nowhere/"), -2);
   EXPECT_EQ(gHookCalls, 1);
   EXPECT_EQ(Get("/zz/"), "<-2>");
   EXPECT_EQ(gHookCalls, 1) << "reads call it only above level 1";
   Vmdb_SetDebugLevel(ctx, 2);
   EXPECT_EQ(Get("/zz/"), "<-2>");
   EXPECT_EQ(gHookCalls, 2);
}

TEST_F(CtxTest, StatsAndTrieDumps)
{
   ASSERT_EQ(Vmdb_RegisterCallback(ctx, "/a/#/", 3, 1), 0);
   ASSERT_EQ(Vmdb_SetCtxParam(ctx, VMDB_PARAM_DESCRIPTION, (uint64_t)(uintptr_t)"dumped"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1/x/", "v"), 0);
   size_t mark = Mark();
   Vmdb_DumpStats(db, true);
   std::string text;
   for (const std::string &l : LinesSince(mark)) {
      text += l;
   }
   EXPECT_NE(text.find("Vmdb tuples=1 schema="), std::string::npos) << text;
   EXPECT_NE(text.find("subs=1 cnxs=0\n"), std::string::npos) << text;
   EXPECT_NE(text.find("name=dumped\n"), std::string::npos) << text;
   EXPECT_NE(text.find("   updates=1        path=/a/#/\n"), std::string::npos) << text;

   mark = Mark();
   VmdbCbTree trie;
   VmdbDbCbTreeHandle(db, &trie);
   VmdbDbCbTree_Dump(&trie);
   text.clear();
   for (const std::string &l : LinesSince(mark)) {
      text += l;
   }
   EXPECT_NE(text.find("  a(1) "), std::string::npos) << text;
   EXPECT_NE(text.find("    #(1) "), std::string::npos) << text;
   EXPECT_NE(text.find(" [ /a/#/,"), std::string::npos) << text;
   EXPECT_NE(text.find("Size = "), std::string::npos) << text;
}

}  // namespace

namespace {

TEST_F(CtxTest, CopiedArrayShowsTheSourceElementsToo)
{
   VmdbSchemaNode n = {};
   n.flags = 7;
   ASSERT_EQ(VmdbAddSchema(db, "/src/", &n, false), 0);
   ASSERT_EQ(VmdbAddSchema(db, "/src/#/", &n, false), 0);
   n.type = 1;
   ASSERT_EQ(VmdbAddSchema(db, "/src/#/x/", &n, false), 0);
   ASSERT_EQ(VmdbDb_CopySchemaSubtree(db, "/dst/", "/src/"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/src/#1/x/", "a"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/src/#3/x/", "c"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/dst/#2/x/", "b"), 0);
   EXPECT_EQ(Siblings(ctx, "/dst/#/"),
             (std::vector<std::string>{"dst/#1/", "dst/#2/", "dst/#3/"}));
   EXPECT_EQ(Get("/dst/#3/x/"), "c") << "read through to the source";
}

}  // namespace
