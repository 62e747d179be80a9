/*
 * vmdbCtxUtilTest.cpp --
 *
 *    Utilities through a context on a database with the display
 *    component's schema: the value dump, message lists, the answer to a
 *    question, and subtree compare and copy.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>
#include <errno.h>

#include "logLines.h"
#include "vmdbDebug.h"
#include "vmSchemaFixture.h"

namespace {

using CtxUtilTest = schematest::VmSchemaTest;

// The dump prints every level with its depth in front. A field that was never set shows its
// default behind @@, so the untouched height reads @@0 while the written width reads plain 800.
// Since op holds resolutionSet, that is the only branch in the expected text, and comparing the
// whole string catches a stray branch or a changed indent.
TEST_F(CtxUtilTest, ValueDumpMarksDefaultsAndShowsOnlyTheSelectedBranch)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/vm/#vm1/qel/cmd/##1/op/", "resolutionSet"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/vm/#vm1/qel/cmd/##1/op/resolutionSet/in/width/", "800"), 0);
   std::string got = Dump("/vm/#vm1/qel/cmd/##1/op/");
   EXPECT_EQ(got, "=======================VMDB=BEGIN==========================\n"
                  "(00/00)[op, ONEOF, resolutionSet] {\n"
                  "(01/01)  [resolutionSet] {\n"
                  "(02/02)    [in] {\n"
                  "(03/03)      [height, INT, @@0];\n"
                  "(03/03)      [width, INT, 800];\n"
                  "(02/02)    }\n"
                  "(01/01)  }\n"
                  "(00/00)}\n"
                  "========================VMDB=END===========================\n");
}

TEST_F(CtxUtilTest, ValueDumpListsArrayElementsAndRestoresTheCurrentPath)
{
   // Writing one field is enough to bring element #0 into being; its height stays unset and has to
   // show up as the default.
   ASSERT_EQ(Vmdb_Set(ctx, "/vm/#vm1/qel/guestTopology/#0/width/", "640"), 0);
   ASSERT_EQ(Vmdb_SetCurrentPath(ctx, "/vm/#vm1/qel/"), 0);
   /* The dump starts from "/": a relative path is taken from the root. */
   std::string got = Dump("/vm/#vm1/qel/guestTopology/");
   // Only fragments are checked here, so other fields of the element may appear without breaking
   // the test. The array heads its own level as guestTopology/#, and its elements sit one level
   // deeper.
   EXPECT_NE(got.find("(00/00)(guestTopology/#) {\n(01/01)  (#0) {\n"), std::string::npos) << got;
   EXPECT_NE(got.find("(width, INT, 640);"), std::string::npos) << got;
   EXPECT_NE(got.find("(height, INT, @@0);"), std::string::npos) << got;
   char cur[VMDB_MAX_PATH];
   // The dump was asked for another path than the current one, so this shows that any move it
   // makes inside the context is undone before it returns.
   Vmdb_GetCurrentPath(ctx, cur);
   EXPECT_STREQ(cur, "/vm/#vm1/qel/");
}

// A macro and not a constant, so that it joins with a following literal at compile time: kCmd
// "op/" becomes "/vm/#vm1/qel/cmd/##1/op/". The trailing slash is needed for that.
#define kCmd "/vm/#vm1/qel/cmd/##1/"

/* A message list stored under a command element's msgList/. */
class MsgListTest : public CtxUtilTest {
protected:
   // The base SetUp has to run first because it provides ctx. The list calls take no path and work
   // on msgList/ below the context's current path, so the tests rely on the path set here, as do
   // their own relative writes.
   void SetUp() override
   {
      CtxUtilTest::SetUp();
      ASSERT_EQ(Vmdb_Set(ctx, kCmd "op/", "releaseAllKeys"), 0);
      ASSERT_EQ(Vmdb_SetCurrentPath(ctx, kCmd), 0);
   }

   // Builds one message on the C heap, ready for MsgList_Free. calloc leaves next null, so the
   // message is a complete list until a test links another one. Arguments are copied as plain
   // structs, which means a string argument's pointer moves into the message and must not be put
   // into a second one.
   static MsgList *Message(const char *id, const char *format, std::vector<MsgFmtArg> args)
   {
      MsgList *m = (MsgList *)calloc(1, sizeof *m);
      m->id = strdup(id);
      m->format = strdup(format);
      m->numArgs = (int)args.size();
      // The extra element keeps the allocation non-empty for a message without arguments, such as
      // "msg.b".
      m->args = (MsgFmtArg *)calloc(args.size() + 1, sizeof(MsgFmtArg));
      for (size_t i = 0; i < args.size(); i++) {
         m->args[i] = args[i];
      }
      return m;
   }
   // Stores v in the union member that belongs to the type. The 64-bit member is cleared first, so
   // the bytes a 32-bit value does not cover are zero. Any type other than INT32 and PTR32 takes
   // the full 64 bits.
   static MsgFmtArg Int(uint32_t type, int64_t v)
   {
      MsgFmtArg a = {};
      a.type = type;
      a.value.signed64 = 0;
      if (type == MSGFMT_ARG_INT32) {
         a.value.signed32 = (int32_t)v;
      } else if (type == MSGFMT_ARG_PTR32) {
         a.value.unsigned32 = (uint32_t)v;
      } else {
         a.value.signed64 = v;
      }
      return a;
   }
   // Duplicates the text so that the argument owns heap memory. The err value is used for
   // MSGFMT_ARG_ERRNO alone and ignored for other types.
   static MsgFmtArg Str(uint32_t type, const char *s, uint32_t err = 0)
   {
      MsgFmtArg a = {};
      a.type = type;
      a.value.string8 = strdup(s);
      if (type == MSGFMT_ARG_ERRNO) {
         a.errnoKind = 1;
         a.errnoValue = err;
      }
      return a;
   }
};

TEST_F(MsgListTest, EveryStoredArgumentTypeRoundTrips)
{
   // Neither helper covers floating point, so this argument is filled by hand. -2.5 has an exact
   // binary form, which allows the plain equality check after the round trip.
   MsgFmtArg f = {};
   f.type = MSGFMT_ARG_FLOAT64;
   f.value.float64 = -2.5;
   MsgList *first = Message("msg.a", "A %d %ld %p %p %f %s %s", {
      Int(MSGFMT_ARG_INT32, -7),
      Int(MSGFMT_ARG_INT64, 1ll << 40),
      Int(MSGFMT_ARG_PTR32, 0xdeadbeef),
      Int(MSGFMT_ARG_PTR64, (int64_t)0xfeedface12345678ull),
      f,
      Str(MSGFMT_ARG_STRING8, "text"),
      Str(MSGFMT_ARG_ERRNO, "No such file or directory", ENOENT),
   });
   // The second message has no arguments, so the list also covers an empty argument array and the
   // link between messages.
   first->next = Message("msg.b", "B", {});
   ASSERT_EQ(VmdbUtil_SetMsgList(ctx, first), 0);

   MsgList *got = nullptr;
   ASSERT_EQ(VmdbUtil_AllocGetMsgList(ctx, &got), 0);
   ASSERT_NE(got, nullptr);
   EXPECT_STREQ(got->id, "msg.a");
   EXPECT_STREQ(got->format, "A %d %ld %p %p %f %s %s");
   // This must stop the test on a mismatch, since the checks below index args up to 6.
   ASSERT_EQ(got->numArgs, 7);
   EXPECT_EQ(got->args[0].value.signed32, -7);
   EXPECT_EQ(got->args[1].value.signed64, 1ll << 40);
   EXPECT_EQ(got->args[2].value.unsigned32, 0xdeadbeefu);
   // The value went in through a cast to int64_t, where it is negative; reading it as unsigned
   // shows that all 64 bits came back unchanged.
   EXPECT_EQ(got->args[3].value.unsigned64, 0xfeedface12345678ull);
   EXPECT_EQ(got->args[4].value.float64, -2.5);
   EXPECT_STREQ(got->args[5].value.string8, "text");
   EXPECT_EQ(got->args[6].type, (uint32_t)MSGFMT_ARG_ERRNO);
   EXPECT_EQ(got->args[6].errnoValue, (uint32_t)ENOENT);
   EXPECT_STREQ(got->args[6].value.string8, "No such file or directory");
   for (int i = 0; i < 7; i++) {
      EXPECT_EQ(got->args[i].type, first->args[i].type) << i;
   }
   ASSERT_NE(got->next, nullptr);
   EXPECT_STREQ(got->next->id, "msg.b");
   EXPECT_EQ(got->next->numArgs, 0);
   EXPECT_EQ(got->next->next, nullptr);
   char cur[VMDB_MAX_PATH];
   // Writer and reader have both run by now, so this covers the current path after either of them.
   Vmdb_GetCurrentPath(ctx, cur);
   EXPECT_STREQ(cur, kCmd);
   MsgList_Free(got);
   MsgList_Free(first);
}

TEST_F(MsgListTest, ReadsBackInPositionOrderWhateverTheElementOrder)
{
   /* Elements enumerate in key order: #1 before #2, positions the other way. */
   const struct {
      const char *path;
      const char *value;
   } writes[] = {
      {"msgList/#1/position/", "1"}, {"msgList/#1/msgid/", "second"},
      {"msgList/#2/position/", "0"}, {"msgList/#2/msgid/", "first"},
   };
   // Only position and msgid are written; the reader has to manage with format and numArgs left
   // unset.
   for (const auto &w : writes) {
      ASSERT_EQ(Vmdb_Set(ctx, w.path, w.value), 0) << w.path;
   }
   MsgList *got = nullptr;
   ASSERT_EQ(VmdbUtil_AllocGetMsgList(ctx, &got), 0);
   ASSERT_NE(got, nullptr);
   EXPECT_STREQ(got->id, "first");
   ASSERT_NE(got->next, nullptr);
   EXPECT_STREQ(got->next->id, "second");
   MsgList_Free(got);
}

TEST_F(MsgListTest, WriterRefusesTypesWithoutStoredFormAndLeavesNoList)
{
   const uint32_t refused[] = {MSGFMT_ARG_INVALID, MSGFMT_ARG_STRING16, MSGFMT_ARG_STRING32};
   for (uint32_t type : refused) {
      MsgFmtArg a = {};
      a.type = type;
      // The valid integer comes first, so the refusal happens at the second argument, when part of
      // the message may already have been handled. That is what gives the check for a leftover
      // list its worth.
      MsgList *m = Message("msg.bad", "%s", {Int(MSGFMT_ARG_INT32, 1), a});
      EXPECT_EQ(VmdbUtil_SetMsgList(ctx, m), -3) << type;
      m->args[1].type = MSGFMT_ARG_INVALID;  /* nothing of ours to free */
      MsgList_Free(m);
      MsgList *got = nullptr;
      // An absent list is no error: the reader returns 0 and leaves the pointer null.
      EXPECT_EQ(VmdbUtil_AllocGetMsgList(ctx, &got), 0) << type;
      EXPECT_EQ(got, nullptr) << type;
      char cur[VMDB_MAX_PATH];
      Vmdb_GetCurrentPath(ctx, cur);
      EXPECT_STREQ(cur, kCmd) << type;
   }
}

/*
 * The reader against a schema that stores argType as plain text, as a
 * peer's own schema may: any name can arrive there.
 */
TEST(MsgListReaderTest, ChecksTypeNamesAndPlaces)
{
   VmdbDb *db = nullptr;
   ASSERT_EQ(Vmdb_AllocDb(&db), 0);
   VmdbDeclCtx decl;
   VmdbDeclBegin(&decl, db);
   const char *F = "test";
   // Each push descends into the node declared just before it. The five levels are t, msgList, its
   // #, argList and its #, and the loop of five pops below must match them before VmdbDeclEnd.
   VmdbDeclNode(&decl, "t", VMDB_TYPE_NODE, NULL, F, __LINE__);
   VmdbDeclPush(&decl, F, __LINE__);
   VmdbDeclNode(&decl, "msgList", VMDB_TYPE_NODE, NULL, F, __LINE__);
   VmdbDeclPush(&decl, F, __LINE__);
   VmdbDeclNode(&decl, "#", VMDB_TYPE_NODE, NULL, F, __LINE__);
   VmdbDeclPush(&decl, F, __LINE__);
   VmdbDeclNode(&decl, "position", VMDB_TYPE_INT, "0", F, __LINE__);
   VmdbDeclNode(&decl, "msgid", VMDB_TYPE_STR, NULL, F, __LINE__);
   VmdbDeclNode(&decl, "format", VMDB_TYPE_STR, NULL, F, __LINE__);
   VmdbDeclNode(&decl, "numArgs", VMDB_TYPE_INT, "0", F, __LINE__);
   VmdbDeclNode(&decl, "argList", VMDB_TYPE_NODE, NULL, F, __LINE__);
   VmdbDeclPush(&decl, F, __LINE__);
   VmdbDeclNode(&decl, "#", VMDB_TYPE_NODE, NULL, F, __LINE__);
   VmdbDeclPush(&decl, F, __LINE__);
   VmdbDeclNode(&decl, "index", VMDB_TYPE_INT, "-1", F, __LINE__);
   // As a plain string this accepts every name in the table, so the refusal has to come from the
   // reader and not from Vmdb_Set.
   VmdbDeclNode(&decl, "argType", VMDB_TYPE_STR, NULL, F, __LINE__);
   VmdbDeclNode(&decl, "integer", VMDB_TYPE_INT, "-1", F, __LINE__);
   VmdbDeclNode(&decl, "string", VMDB_TYPE_STR, NULL, F, __LINE__);
   for (int i = 0; i < 5; i++) {
      VmdbDeclPop(&decl, F, __LINE__);
   }
   ASSERT_EQ(VmdbDeclEnd(&decl, F, __LINE__), 0);
   VmdbCtx *ctx = nullptr;
   ASSERT_EQ(Vmdb_AllocCtx(db, &ctx), 0);
   ASSERT_EQ(Vmdb_SetCurrentPath(ctx, "/t/"), 0);

   // Each row stores one message with one argument, so 0 is the only valid position and index; 1
   // equals the count and is already out of range. Bad places give -2 and bad type names -10.
   // "string8string8" starts with a valid name, so matching a prefix is not enough.
   const struct {
      const char *name;
      const char *argType;
      const char *position;
      const char *index;
      VmdbError want;
   } rows[] = {
      {"TypeNameIgnoresCase", "String8", "0", "0", 0},
      {"StoredString16", "string16", "0", "0", -10},
      {"StoredString32", "STRING32", "0", "0", -10},
      {"UnknownTypeName", "string", "0", "0", -10},
      {"LongerThanAnyName", "string8string8", "0", "0", -10},
      {"PositionEqualToTheCount", "string8", "1", "0", -2},
      {"NegativePosition", "string8", "-1", "0", -2},
      {"ArgumentIndexEqualToItsCount", "string8", "0", "1", -2},
   };
   for (const auto &r : rows) {
      // Clears the previous row, so the message count is 1 each time. It must also succeed on the
      // first pass, when nothing has been stored yet.
      ASSERT_EQ(Vmdb_Unset(ctx, "msgList/"), 0);
      ASSERT_EQ(Vmdb_Set(ctx, "msgList/#1/position/", r.position), 0);
      ASSERT_EQ(Vmdb_Set(ctx, "msgList/#1/numArgs/", "1"), 0);
      ASSERT_EQ(Vmdb_Set(ctx, "msgList/#1/argList/#1/index/", r.index), 0);
      ASSERT_EQ(Vmdb_Set(ctx, "msgList/#1/argList/#1/argType/", r.argType), 0) << r.name;
      ASSERT_EQ(Vmdb_Set(ctx, "msgList/#1/argList/#1/string/", "s"), 0);
      MsgList *got = nullptr;
      EXPECT_EQ(VmdbUtil_AllocGetMsgList(ctx, &got), r.want) << r.name;
      // A list comes back exactly when the call succeeds; a failing row must leave the pointer
      // null.
      EXPECT_EQ(got == nullptr, r.want != 0) << r.name;
      if (strcmp(r.name, "PositionEqualToTheCount") == 0) {
         EXPECT_TRUE(nvltest::LogLines::Shared()->HasLine(
            "VmdbUtil_AllocGetMsgList: message index out of bounds (1 vs 1)!"));
      }
      if (got != nullptr) {
         EXPECT_EQ(got->args[0].type, (uint32_t)MSGFMT_ARG_STRING8) << r.name;
         EXPECT_STREQ(got->args[0].value.string8, "s") << r.name;
      }
      // Failing rows come through here as well, with a null list.
      MsgList_Free(got);
      char cur[VMDB_MAX_PATH];
      Vmdb_GetCurrentPath(ctx, cur);
      EXPECT_STREQ(cur, "/t/") << r.name;
   }
   Vmdb_FreeCtx(ctx);
   VmdbDb_Release(db);
}

/* The answer to a posted question under msg/event/#1/. */
TEST_F(CtxUtilTest, ChoiceNamesTheChosenButton)
{
   const char *ev = "/vm/#vm1/qel/msg/event/#1/";
   // For the fixed types the choice is a zero-based button index: with yesNo, 0 is Yes, 1 is No
   // and 2 names nothing. For custom it is compared with the stored ids, so 5 finds element #2,
   // and an id that matches none gives "Cancel".
   const struct {
      const char *name;
      const char *choiceType;
      const char *choice;
      const char *want;  /* nullptr: no answer */
   } rows[] = {
      {"YesNoSecond", "yesNo", "1", "No"},
      {"YesNoFirst", "yesNo", "0", "Yes"},
      {"YesNoOutOfRange", "yesNo", "2", nullptr},
      {"OkHasNoSecond", "ok", "1", nullptr},
      {"NotAnswered", "okCancel", "-1", nullptr},
      {"CustomMatch", "custom", "5", "Later"},
      {"CustomWithoutMatch", "custom", "6", "Cancel"},
   };
   for (const auto &r : rows) {
      ASSERT_EQ(Vmdb_Unset(ctx, "/vm/#vm1/qel/msg/"), 0);
      std::string base = ev;
      ASSERT_EQ(Vmdb_Set(ctx, (base + "choiceType/").c_str(), r.choiceType), 0) << r.name;
      // The custom buttons live below the custom branch, so choiceType is set to it before they
      // are written.
      if (strcmp(r.choiceType, "custom") == 0) {
         ASSERT_EQ(Vmdb_Set(ctx, (base + "choiceType/custom/choice/#1/id/").c_str(), "4"), 0);
         ASSERT_EQ(Vmdb_Set(ctx, (base + "choiceType/custom/choice/#1/text/").c_str(), "Now"),
                   0);
         ASSERT_EQ(Vmdb_Set(ctx, (base + "choiceType/custom/choice/#2/id/").c_str(), "5"), 0);
         ASSERT_EQ(
            Vmdb_Set(ctx, (base + "choiceType/custom/choice/#2/text/").c_str(), "Later"), 0);
      }
      ASSERT_EQ(Vmdb_Set(ctx, (base + "input/choice/").c_str(), r.choice), 0);
      ASSERT_EQ(Vmdb_SetCurrentPath(ctx, ev), 0);
      char *answer = nullptr;
      // Having no answer still counts as success; only the null pointer tells it apart.
      EXPECT_EQ(VmdbUtil_AllocGetChoice(ctx, &answer), 0) << r.name;
      if (r.want == nullptr) {
         EXPECT_EQ(answer, nullptr) << r.name;
      } else {
         EXPECT_STREQ(answer, r.want) << r.name;
      }
      free(answer);
      // Leaves the event before the next row unsets the subtree that holds it.
      ASSERT_EQ(Vmdb_SetCurrentPath(ctx, "/"), 0);
   }
}

TEST_F(CtxUtilTest, CompareAndCopyTreesBetweenTwoDatabases)
{
   VmdbDb *db2 = nullptr;
   ASSERT_EQ(Vmdb_AllocDb(&db2), 0);
   VmdbDeclCtx decl;
   VmdbDeclBegin(&decl, db2);
   VmSchema_Declare(&decl);
   ASSERT_EQ(VmdbDeclEnd(&decl, "test", __LINE__), 0);
   VmdbCtx *ctx2 = nullptr;
   ASSERT_EQ(Vmdb_AllocCtx(db2, &ctx2), 0);

   // The two roots differ in database and in element name, so a match depends on what lies below
   // them and not on the full paths.
   const char *a = "/vm/#a/qel/prefs/";
   const char *b = "/vm/#b/qel/prefs/";
   ASSERT_EQ(Vmdb_Set(ctx, "/vm/#a/qel/prefs/motionGrab/", "0"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/vm/#a/qel/prefs/gamingMouseMode/", "relativeMouse"), 0);
   EXPECT_EQ(VmdbUtil_CompareTree(ctx, ctx, a, a), 0);
   // 0 means equal and 1 different. The target has none of the values written above yet.
   EXPECT_EQ(VmdbUtil_CompareTree(ctx, ctx2, a, b), 1);
   ASSERT_EQ(VmdbUtil_CopyTreeAlways(ctx, ctx2, a, b), 0);
   EXPECT_EQ(VmdbUtil_CompareTree(ctx, ctx2, a, b), 0);
   char v[32];
   ASSERT_EQ(Vmdb_Get(ctx2, "/vm/#b/qel/prefs/gamingMouseMode/", v, sizeof v), 0);
   EXPECT_STREQ(v, "relativeMouse");

   // This value exists in the target only. For the compare to return 0 after the copy, the copy
   // must also do away with what the source lacks; merging the source's values in would leave the
   // trees different.
   ASSERT_EQ(Vmdb_Set(ctx2, "/vm/#b/qel/prefs/delayGUIKeyUp/", "3"), 0);
   EXPECT_EQ(VmdbUtil_CompareTree(ctx, ctx2, a, b), 1);
   ASSERT_EQ(VmdbUtil_CopyTreeIfModified(ctx, ctx2, a, b), 0);
   EXPECT_EQ(VmdbUtil_CompareTree(ctx, ctx2, a, b), 0);

   Vmdb_FreeCtx(ctx2);
   VmdbDb_Release(db2);
}

TEST_F(CtxUtilTest, PathPredicates)
{
   ASSERT_EQ(Vmdb_SetCurrentPath(ctx, "/vm/#vm1/qel/"), 0);
   // A relative path is first completed with the current path; then #vm1 stands for # and ##7 for
   // ##. An empty path means the current path itself. The trailing slash counts, so the same path
   // without it does not match.
   EXPECT_TRUE(VmdbUtil_MatchesSchemaPath(ctx, "cmd/##7/op/", "/vm/#/qel/cmd/##/op/"));
   EXPECT_TRUE(VmdbUtil_MatchesSchemaPath(ctx, "", "/vm/#/qel/"));
   EXPECT_FALSE(VmdbUtil_MatchesSchemaPath(ctx, "cmd/##7/op", "/vm/#/qel/cmd/##/op/"));
   // Without a context there is nothing to complete a relative path with, so it fails, while the
   // absolute path below still matches.
   EXPECT_FALSE(VmdbUtil_MatchesSchemaPath(NULL, "", "/vm/#/qel/"));
   EXPECT_TRUE(VmdbUtil_MatchesSchemaPath(NULL, "/vm/#x/qel/", "/vm/#/qel/"));
   EXPECT_TRUE(VmdbUtil_PathExists(ctx, "prefs/motionGrab/"));
   EXPECT_FALSE(VmdbUtil_PathExists(ctx, "prefs/noSuchPref/"));
   EXPECT_FALSE(VmdbUtil_PathExists(ctx, "prefs/motionGrab"));
}

TEST_F(CtxUtilTest, TupleLogsAndDumpsShowBinaryValuesOnlyAsTheirLength)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   ASSERT_EQ(Vmdb_Set(ctx, "/vm/#vm1/qel/x11/auth/#1/type/", "MIT-MAGIC-COOKIE-1"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/vm/#vm1/qel/x11/auth/#1/data/", "c2VjcmV0"), 0);
   ASSERT_EQ(VmdbUtil_LogTuples(ctx, "/vm/#vm1/qel/x11/"), 0);
   // The length is that of the stored text, 8 characters here, while the type next to it is logged
   // in full.
   EXPECT_TRUE(log->HasLine("  SET(/vm/#vm1/qel/x11/auth/#1/data/, <8 bytes>)"));
   EXPECT_TRUE(log->HasLine("  SET(/vm/#vm1/qel/x11/auth/#1/type/, MIT-MAGIC-COOKIE-1)"));
   EXPECT_FALSE(log->HasLine("c2VjcmV0"));

   char *buf = nullptr;
   size_t len = 0;
   FILE *f = open_memstream(&buf, &len);
   VmdbUtil_DumpTuples(f, "/vm/#vm1/qel/x11/", db);
   // The stream has to be closed before buf is read, because open_memstream only settles the
   // pointer and length on a flush or close. The buffer then belongs to the caller.
   fclose(f);
   std::string dump = buf;
   free(buf);
   EXPECT_NE(dump.find("/vm/#vm1/qel/x11/auth/#1/data/ = <8 bytes> ("), std::string::npos)
      << dump;
   EXPECT_EQ(dump.find("c2VjcmV0"), std::string::npos) << dump;

   uint64_t keys, values, count, fourth;
   ASSERT_EQ(VmdbUtil_GetTreeStats(ctx, "/vm/#vm1/qel/x11/", &keys, &values, &count, &fourth),
             0);
   // Value sizes are string lengths without terminators: 18 + 8 = 26.
   EXPECT_EQ(values, strlen("MIT-MAGIC-COOKIE-1") + strlen("c2VjcmV0"));
   EXPECT_GE(count, 2u);
   EXPECT_EQ(fourth, 0u);
}

TEST_F(CtxUtilTest, CallbacksOfEveryContextAreCounted)
{
   // A second context on the same database, so the total of 3 can only come from counting across
   // contexts, two here and one there.
   VmdbCtx *other = nullptr;
   ASSERT_EQ(Vmdb_AllocCtx(db, &other), 0);
   ASSERT_EQ(Vmdb_RegisterCallback(ctx, "/vm/#vm1/qel/prefs/", 1, 1), 0);
   ASSERT_EQ(Vmdb_RegisterCallback(ctx, "/vm/#vm1/qel/present/", 0, 2), 0);
   ASSERT_EQ(Vmdb_RegisterCallback(other, "/vm/#vm1/qel/cmd/", 1, 3), 0);
   EXPECT_EQ(VmdbUtil_CountCallbacks(db), 3);
   VmdbUtil_LogCallbacks(db);
   EXPECT_TRUE(nvltest::LogLines::Shared()->HasLine("Total number of callbacks = 3"));
   EXPECT_TRUE(nvltest::LogLines::Shared()->HasLine(": /vm/#vm1/qel/cmd/ (1)"));
   Vmdb_FreeCtx(other);
   // Freeing a context takes its callbacks with it, which leaves the two registered through ctx.
   EXPECT_EQ(VmdbUtil_CountCallbacks(db), 2);
}

}  // namespace
