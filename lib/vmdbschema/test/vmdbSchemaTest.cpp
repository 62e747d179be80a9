/*
 * vmdbSchemaTest.cpp --
 *
 *    The shared fragments, each declared alone at /p/ of a new database:
 *    how many nodes, which flags, where the context is left, and how a
 *    request queue copies its value.
 */
#include <gtest/gtest.h>

#include <string>

#include "schemaTestUtil.h"
#include "vmdbSchema.h"

namespace {

using schematest::ReadSubtree;

class FragmentTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_EQ(Vmdb_AllocDb(&db), 0);
      VmdbDeclBegin(&ctx, db);
      VmdbDeclNode(&ctx, "p", VMDB_TYPE_NODE, NULL, "test", __LINE__);
      VmdbDeclPush(&ctx, "test", __LINE__);
   }
   void TearDown() override { VmdbDb_Release(db); }

   std::map<std::string, std::string> Tree() { return ReadSubtree(db, "/p/"); }

   VmdbDb *db = nullptr;
   VmdbDeclCtx ctx;
};

const uint32_t kSeven = VMDB_SCHEMA_READ | VMDB_SCHEMA_SET | VMDB_SCHEMA_UNSET;

TEST_F(FragmentTest, EachFragmentDeclaresItsNodesAndReturnsWhereItStarted)
{
   const struct {
      const char *name;
      VmdbError (*fragment)(VmdbDeclCtx *ctx);
      size_t nodes;
      uint32_t flagsAfter;  /* the level's word, entered with 1 */
   } rows[] = {
      {"MsgList", VmdbSchema_DeclareMsgList, 12, 1},
      {"Status", VmdbSchema_DeclareStatus, 24, 1},
      {"Event", VmdbSchema_DeclareEvent, 38, 7},
      {"EventList", VmdbSchema_DeclareEventList, 40, 1},
      {"Progress", VmdbSchema_DeclareProgress, 16, 1},
      {"ReqValWithoutVal", VmdbSchema_DeclareReqVal, 19, 7},
      {"DiskCreate", VmdbSchema_DeclareDiskCreate, 25, 1},
      {"VmCreate", VmdbSchema_DeclareVmCreate, 828, 1},
      {"HostStats", VmdbSchema_DeclareHostStats, 28, 1},
      {"VmStats", VmdbSchema_DeclareVmStats, 34, 1},
   };
   for (const auto &r : rows) {
      TearDown();
      SetUp();
      EXPECT_EQ(r.fragment(&ctx), 0) << r.name;
      EXPECT_EQ(ctx.error, 0) << r.name;
      EXPECT_STREQ(ctx.curPath, "/p/") << r.name;
      EXPECT_EQ(ctx.level, 1) << r.name;
      EXPECT_EQ(ctx.levelFlags[1], r.flagsAfter) << r.name;
      EXPECT_EQ(Tree().size(), r.nodes) << r.name;
   }
}

TEST_F(FragmentTest, ReqValCopiesTheValueWithPeerFlags)
{
   static const char *values[] = {"a", "b", NULL};
   VmdbDeclNode(&ctx, "val", VMDB_DECL_ENUM(values), "a", "test", __LINE__);
   VmdbSchema_DeclareReqVal(&ctx);
   ASSERT_EQ(ctx.error, 0);
   EXPECT_EQ(ctx.levelFlags[1], kSeven);
   auto tree = Tree();
   const struct {
      const char *path;
      const char *desc;
   } rows[] = {
      {"val/", "ENUM|a|a,b||1"},
      {"req/", "NODE||||7"},
      {"req/#/", "NODE||||7"},
      {"req/#/val/", "ENUM|a|a,b||7"},
      {"req/#/status/", "ONEOF||||7"},
      {"req/#/status/progress/", "INT|0|||7"},
      {"req/#/status/error/event/", "STR||||7"},
      {"req/#/answer/#/choice/", "INT|-1|||7"},
      {"req/#/cancel/", "BOOL|0|||7"},
      {"new/", "XREF|||../req/#|7"},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(tree[r.path], r.desc) << r.path;
   }
   EXPECT_EQ(tree.size(), 21u);  /* val/, its copy, and the 19 of the queue */
}

TEST_F(FragmentTest, ReqValWithoutValCopiesNothingAndGoesOn)
{
   VmdbSchema_DeclareReqVal(&ctx);
   EXPECT_EQ(ctx.error, 0);
   auto tree = Tree();
   EXPECT_EQ(tree.count("req/#/val/"), 0u);
   EXPECT_EQ(tree["req/#/allowCancel/"], "BOOL|0|||7");
   EXPECT_EQ(tree["new/"], "XREF|||../req/#|7");
}

TEST_F(FragmentTest, ReqValStopsWhenTheCopyFails)
{
   /* A copy destination declared otherwise cannot take the value's node. */
   VmdbDeclNode(&ctx, "val", VMDB_TYPE_INT, "0", "test", __LINE__);
   VmdbDeclNode(&ctx, "req", VMDB_TYPE_NODE, NULL, "test", __LINE__);
   VmdbDeclPush(&ctx, "test", __LINE__);
   VmdbDeclNode(&ctx, "#", VMDB_TYPE_NODE, NULL, "test", __LINE__);
   VmdbDeclPush(&ctx, "test", __LINE__);
   VmdbDeclNode(&ctx, "val", VMDB_TYPE_STR, NULL, "test", __LINE__);
   VmdbDeclPop(&ctx, "test", __LINE__);
   VmdbDeclPop(&ctx, "test", __LINE__);
   ASSERT_EQ(ctx.error, 0);

   VmdbSchema_DeclareReqVal(&ctx);
   EXPECT_EQ(ctx.error, -13);
   auto tree = Tree();
   EXPECT_EQ(tree.count("req/#/allowCancel/"), 0u);
   EXPECT_EQ(tree.count("new/"), 0u);
}

TEST_F(FragmentTest, StatusGivesThePeerOnlyCancelAndUser)
{
   VmdbDeclSetLevelFlags(&ctx, kSeven);
   VmdbSchema_DeclareStatus(&ctx);
   ASSERT_EQ(ctx.error, 0);
   EXPECT_EQ(ctx.levelFlags[1], (uint32_t)VMDB_SCHEMA_READ);
   for (const auto &[path, desc] : Tree()) {
      bool peer = path == "cancel/" || path == "user/";
      EXPECT_EQ(desc.back(), peer ? '7' : '1') << path;
   }
   EXPECT_EQ(Tree()["msgList/#/argList/#/argType/"],
             "ENUM|int32|int32,int64,ptr32,ptr64,float64,string8,string16,string32,errno||1");
}

TEST_F(FragmentTest, EventListLetsThePeerAnswerOnlyInInput)
{
   VmdbSchema_DeclareEventList(&ctx);
   ASSERT_EQ(ctx.error, 0);
   auto tree = Tree();
   EXPECT_EQ(tree.size(), 40u);
   for (const auto &[path, desc] : tree) {
      bool input = path.rfind("event/#/input/", 0) == 0;
      EXPECT_EQ(desc.back(), input ? '7' : '1') << path;
   }
   EXPECT_EQ(tree["event/#/type/"],
             "ENUM|info|info,warning,error,question,hint,hintQuestion||1");
   EXPECT_EQ(tree["event/#/choiceType/custom/choice/#/id/"], "INT|-1|||1");
}

TEST_F(FragmentTest, VmCreateHoldsTheConfigurationValues)
{
   VmdbSchema_DeclareVmCreate(&ctx);
   ASSERT_EQ(ctx.error, 0);
   auto tree = Tree();
   EXPECT_EQ(tree["cfgVal/vnc/port/"], "INT|5900|||1");
   EXPECT_EQ(tree["disks/#/hostif/device/accessType/partition/#/type/"], "STR||||1");
   EXPECT_EQ(tree["disks/#/adapterType/"], "ENUM|ide|ide,buslogic,lsilogic||1");
}

TEST_F(FragmentTest, AFailedStepStopsTheFragment)
{
   /* After a failed step every later step, a whole fragment too, does nothing. */
   ctx.error = -16;
   VmdbSchema_DeclareEventList(&ctx);
   EXPECT_EQ(ctx.error, -16);
   EXPECT_TRUE(Tree().empty());
}

}  // namespace
