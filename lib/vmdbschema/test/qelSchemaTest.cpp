/*
 * qelSchemaTest.cpp --
 *
 *    The display component's subtree as the parent UI must see it. The
 *    fixtures in test/data/ list every node below /vm/#/qel/ one line
 *    each ("path|TYPE|default|enum values|xref target|flags"), one file
 *    per group; together they must be the whole subtree, nothing more.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <set>
#include <string>

#include "qelSchema.h"
#include "sameEntries.h"
#include "schemaTestUtil.h"
#include "vmSchema.h"
#include "vmdbCtx.h"

namespace {

using schematest::ReadSubtree;

const char kQel[] = "/vm/#/qel/";

class QelSchemaTest : public ::testing::Test {
protected:
   void SetUp() override { db = Declare(); }
   void TearDown() override { VmdbDb_Release(db); }

   static VmdbDb *Declare()
   {
      VmdbDb *d = nullptr;
      EXPECT_EQ(Vmdb_AllocDb(&d), 0);
      VmdbDeclCtx ctx;
      VmdbDeclBegin(&ctx, d);
      VmSchema_Declare(&ctx);
      EXPECT_EQ(VmdbDeclEnd(&ctx, "test", __LINE__), 0);
      EXPECT_STREQ(ctx.curPath, "/");
      return d;
   }

   std::string Node(const std::string &rel)
   {
      auto all = ReadSubtree(db, kQel);
      auto it = all.find(rel);
      return it == all.end() ? "(missing)" : it->second;
   }

   VmdbDb *db = nullptr;
};

std::vector<std::pair<std::string, std::string>>
LoadFixture(const char *name)
{
   std::vector<std::pair<std::string, std::string>> rows;
   std::ifstream in(std::string(NVL_TEST_DATA_DIR) + "/" + name);
   EXPECT_TRUE(in.good()) << name;
   std::string line;
   while (std::getline(in, line)) {
      size_t bar = line.find('|');
      rows.emplace_back(line.substr(0, bar), line.substr(bar + 1));
   }
   return rows;
}

struct FixtureFile {
   const char *name;
   size_t count;  /* nodes of the group, counted from the tables */
};

/* 643 nodes in all below qel/. */
const FixtureFile kFixtures[] = {
   {"qelView.txt", 166},      /* view, state and seamless-mode nodes */
   {"qelKeyboard.txt", 81},
   {"qelWindows.txt", 75},
   {"qelCmd.txt", 129},       /* cmd/, 24 status nodes, the 19 commands */
   {"qelRemote.txt", 192},    /* vnc/ and remote/ with five command arrays */
};

TEST_F(QelSchemaTest, DeclaresEveryFixtureNodeAndNothingElse)
{
   std::map<std::string, std::string> got = ReadSubtree(db, kQel);
   std::map<std::string, std::string> want;
   for (const FixtureFile &f : kFixtures) {
      auto rows = LoadFixture(f.name);
      EXPECT_EQ(rows.size(), f.count) << f.name;
      for (const auto &[path, desc] : rows) {
         EXPECT_TRUE(want.emplace(path, desc).second) << "listed twice: " << path;
      }
   }
   EXPECT_EQ(want.size(), 643u);
   testsupport::ExpectSameEntries(want, got);
}

TEST_F(QelSchemaTest, SpotChecksOfTheContract)
{
   const struct {
      const char *path;
      const char *desc;
   } rows[] = {
      {"windowState/req/#/val/", "ENUM|windowed|windowed,fullScreen||7"},
      {"windowState/val/", "ENUM|windowed|windowed,fullScreen||1"},
      {"windowState/new/", "XREF|||../req/#|7"},
      {"grabState/new/", "XREF|||../req/#|7"},
      {"cmd/##/status/", "ONEOF||||1"},
      {"cmd/##/cancel/", "BOOL|0|||7"},
      {"cmd/##/op/sendUnicodeCodePoint/in/timestamp/", "STR|0|||7"},
      {"cmd/##/op/setScale/in/mode/scaleFactor/value/", "STR|1.0|||7"},
      {"cmd/##/op/beginRecording/in/quality/", "ENUM|high|low,medium,high||7"},
      {"x11/auth/#/data/", "BINARY||||7"},
      {"msg/event/#/input/choice/", "INT|-1|||7"},
      {"msg/event/#/text/", "STR||||1"},
      {"vnc/port/", "INT|5900|||1"},
      {"vnc/key/", "BINARY||||1"},
      {"uiHookedKeys/keylist/", "STR||||7"},
      {"uiHookedKeys/pressed/", "STR||||1"},
      {"remote/connected/", "BOOL|0|||7"},
      {"remote/listeningForConnections/", "BOOL|0|||1"},
      {"remote/vdp/folderRedirection/cmd/##/op/addSharedFolder/in/permission/",
       "INT|2|||7"},
      {"windowOverlayBitmap/#/imageData/", "BINARY|0|||7"},
      {"hotkey/", "NODE||||1"},
      {"hotkey/rightGUI/", "INT|-1|||7"},
      {"keyboard/notifyUIEvent/", "INT|0|||1"},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(Node(r.path), r.desc) << r.path;
   }
}

/* Direct children of a node, in key order. */
std::set<std::string>
Children(VmdbDb *db, const std::string &parent)
{
   std::set<std::string> out;
   for (const auto &[path, desc] : ReadSubtree(db, parent.c_str())) {
      size_t slash = path.find('/');
      if (slash + 1 == path.size()) {
         out.insert(path.substr(0, slash));
      }
   }
   return out;
}

TEST_F(QelSchemaTest, CommandArraysHoldTheirCommands)
{
   const struct {
      const char *op;
      std::set<std::string> commands;
   } rows[] = {
      {"cmd/##/op/",
       {"setDisplayTopology", "setDisplayTopologyModes", "resolutionSet", "beginRecording",
        "endRecording", "setScale", "queryButtonDownUngrab", "getScreenshot", "kblrSendKey",
        "sendUnicodeCodePoint", "injectKeys", "sendSeamraMouseEvent", "sendSeamraTouchEvent",
        "grabRequest", "setCursorGrabAllowed", "updateMouseInQELWindow", "dropDelayedModKeys",
        "releaseAllKeys", "sendMacCGEvent"}},
      {"remote/cmd/##/op/", {"reconnect", "retryVDPConnection"}},
      {"remote/vdp/geolocationRedirection/cmd/##/op/", {"notifyCanShareGeolocation"}},
      {"remote/vdp/folderRedirection/cmd/##/op/", {"addSharedFolder", "removeSharedFolder"}},
      {"remote/vdp/usbRedirection/cmd/##/op/", {"startUsbd"}},
      {"remote/vdp/cmd/##/op/", {"requestStandby", "enableSound"}},
      {"keyboard/keyBindings/#/action/",
       {"sendGuestKeys", "sendHostKeys", "notifyUI", "setQuote"}},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(Children(db, std::string(kQel) + r.op), r.commands) << r.op;
   }
   EXPECT_EQ(Children(db, std::string(kQel) + "cmd/##/op/").size(), 19u);
   EXPECT_TRUE(
      Children(db, std::string(kQel) + "remote/vdp/usbRedirection/cmd/##/op/startUsbd/")
         .empty());
}

TEST_F(QelSchemaTest, DeclarationLeavesThePathAndLevelAsItFoundThem)
{
   VmdbDb *d = nullptr;
   ASSERT_EQ(Vmdb_AllocDb(&d), 0);
   VmdbDeclCtx ctx;
   VmdbDeclBegin(&ctx, d);
   VmdbDeclNode(&ctx, "qel", VMDB_TYPE_NODE, NULL, "test", __LINE__);
   VmdbDeclPush(&ctx, "test", __LINE__);
   QelSchema_Declare(&ctx);
   EXPECT_EQ(ctx.error, 0);
   EXPECT_STREQ(ctx.curPath, "/qel/");
   EXPECT_EQ(ctx.level, 1);
   EXPECT_EQ(ctx.levelFlags[1], (uint32_t)VMDB_SCHEMA_READ);
   VmdbDb_Release(d);
}

/*
 * A subscriber checks every node it receives against its own
 * declaration: type, default, enum values in order and xref target must
 * match; flags are not compared.
 */
TEST_F(QelSchemaTest, SecondDeclarationVerifiesEveryNode)
{
   VmdbDb *other = Declare();
   std::vector<std::string> paths = schematest::SchemaPaths(db, kQel);
   ASSERT_EQ(paths.size(), 644u);
   for (const std::string &path : paths) {
      VmdbSchemaNode n = {};
      ASSERT_EQ(VmdbDb_GetSchemaNode(db, path.c_str(), &n), 0) << path;
      EXPECT_EQ(VmdbDb_VerifySchemaNode(other, path.c_str(), &n), 0) << path;
      VmdbDb_FreeSchemaNode(db, &n);
   }
   VmdbDb_Release(other);
}

TEST_F(QelSchemaTest, DifferentDeclarationFailsTheCheck)
{
   const char *twoValues[] = {"fullScreen", "windowed"};
   const struct {
      const char *name;
      const char *path;
      void (*change)(VmdbSchemaNode *n, const char **scratch);
      VmdbError want;
   } rows[] = {
      {"ChangedDefault", "vnc/port/",
       [](VmdbSchemaNode *n, const char **) { n->defaultValue = "5901"; }, -13},
      {"SwappedEnumValues", "windowState/val/",
       [](VmdbSchemaNode *n, const char **s) {
          n->enumValues = s;
          n->enumCount = 2;
       },
       -13},
      {"OtherXrefTarget", "windowState/new/",
       [](VmdbSchemaNode *n, const char **) { n->xrefTarget = "../req"; }, -13},
      {"OtherType", "cmd/##/op/sendUnicodeCodePoint/in/timestamp/",
       [](VmdbSchemaNode *n, const char **) { n->type = VMDB_TYPE_INT; }, -13},
      {"ChangedFlagsOnly", "vnc/port/",
       [](VmdbSchemaNode *n, const char **) { n->flags = 7; }, 0},
   };
   for (const auto &r : rows) {
      std::string path = std::string(kQel) + r.path;
      VmdbSchemaNode n = {};
      ASSERT_EQ(VmdbDb_GetSchemaNode(db, path.c_str(), &n), 0) << r.name;
      VmdbSchemaNode changed = n;
      r.change(&changed, twoValues);
      EXPECT_EQ(VmdbDb_VerifySchemaNode(db, path.c_str(), &changed), r.want) << r.name;
      VmdbDb_FreeSchemaNode(db, &n);
   }
}

/* What the commit lets the UI set: the access bits of the node. */
TEST_F(QelSchemaTest, UiMaySetOnlyNodesWithTheSetBit)
{
   const struct {
      const char *path;
      VmdbError want;
   } rows[] = {
      {"/vm/#vm1/qel/grabState/val/", -37},
      {"/vm/#vm1/qel/grabState/new/", 0},
      {"/vm/#vm1/qel/grabState/req/#3/val/", 0},
      {"/vm/#vm1/qel/cmd/##2/op/", 0},
      {"/vm/#vm1/qel/cmd/##2/status/", -37},
      {"/vm/#vm1/qel/msg/event/#1/input/choice/", 0},
      {"/vm/#vm1/qel/msg/event/#1/text/", -37},
      {"/vm/#vm1/qel/window/#1/dest/rect/left/", 0},
      {"/vm/#vm1/qel/screen/#1/size/width/", -37},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(VmdbDb_CheckFlags(db, r.path, VMDB_SCHEMA_SET), r.want) << r.path;
   }
}

TEST_F(QelSchemaTest, ValuesAreCheckedAgainstTheirDeclaredType)
{
   VmdbCtx *ctx = nullptr;
   ASSERT_EQ(Vmdb_AllocCtx(db, &ctx), 0);
   const struct {
      const char *path;
      const char *value;
      bool accepted;
   } rows[] = {
      {"/vm/#vm1/qel/x11/auth/#1/data/", "c2VjcmV0", true},
      {"/vm/#vm1/qel/x11/auth/#1/data/", "not base64!", false},
      {"/vm/#vm1/qel/windowState/val/", "fullScreen", true},
      {"/vm/#vm1/qel/windowState/val/", "maximised", false},
      {"/vm/#vm1/qel/cmd/##1/op/sendUnicodeCodePoint/in/timestamp/", "12.5e3", true},
      {"/vm/#vm1/qel/vnc/port/", "x59", false},
      {"/vm/#vm1/qel/prefs/motionGrab/", "2", false},
   };
   for (const auto &r : rows) {
      if (strstr(r.path, "cmd/##1/") != nullptr) {
         ASSERT_EQ(Vmdb_Set(ctx, "/vm/#vm1/qel/cmd/##1/op/", "sendUnicodeCodePoint"), 0);
      }
      VmdbError got = Vmdb_Set(ctx, r.path, r.value);
      EXPECT_EQ(got >= 0, r.accepted) << r.path << " = " << r.value << " gave " << got;
   }
   Vmdb_FreeCtx(ctx);
}

}  // namespace
