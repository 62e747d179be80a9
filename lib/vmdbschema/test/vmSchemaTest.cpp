/*
 * vmSchemaTest.cpp --
 *
 *    The virtual machine's schema as a peer sees it: the whole tree under
 *    /access/ and /vm/, and each small subtree and the generated modules'
 *    frame declared once under /scratch/, printed one node a line and kept
 *    in test/data/vmSchemaDump.txt (set NVL_WRITE_GOLDEN=1 to rewrite it
 *    after a deliberate change, then check every changed line against the
 *    tables by hand). Also the declaration rules: a repeated declaration,
 *    a conflicting one, and declarations made at several places.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "logLines.h"
#include "schemaTestUtil.h"
#include "vmSchema.h"
#include "vmSchemaRows.h"
#include "vmdbCtxUtil.h"
#include "vmdbSchema.h"

namespace {

using schematest::ReadSubtree;
using schematest::SchemaPaths;

/*
 * Nodes VmSchema_Declare adds under /access/ and /vm/, counted from the
 * tables: the root tree's own rows, then each subtree at its place.
 */
const size_t kStatusNodes = 12 + 12;        /* status nodes, then the message list */
const size_t kEventListNodes = 2 + 38;      /* event/#, then one event */
const size_t kQelNodes = 643;               /* the display component's subtree */
// kStatusNodes is 24, so this comes to 130 and kSnapshotCmdNodes to 14 + 24 = 38. A change to the
// status rows or the message list shifts each total built on them.
const size_t kGuestNodes = 106 + kStatusNodes;
const size_t kSnapshotCmdNodes = 14 + kStatusNodes;
const size_t kVncServerNodes = 4;
const size_t kCfgValNodes = 788 + kVncServerNodes;  /* the configuration values */
const size_t kRawCfgNodes = 4;
// 6 + 792 = 798 nodes. They count once for each place that declares the request: under tmp, under
// a machine command and under wyx/sarvok.
const size_t kSetCfgStateInNodes = 6 + kCfgValNodes;
const size_t kVmCmdNodes = 164 + kSetCfgStateInNodes + kRawCfgNodes + kStatusNodes;
/*
 * The generated modules: their frame (with one node per module), every
 * command with its in and arguments, their state rows, one placeholder
 * for the modules without commands, and two message lists.
 */
const size_t kSarvokNodes = 96 + 2 * 408 + 759 + 1144 + 1 + 2 * (12 - 1);
/* vm/#/wyx: its own rows, then each subtree it calls. */
const size_t kReqValNodes = 19;             /* req/# without its copy of val */
// States with requests add up as the state's value, the request rows, the copied val node and the
// contents of that copy. For cfgState that is 792 + 19 + 1 + 792 = 1604, for rawCfgState 4 + 19 +
// 1 + 4 = 28, and for execState, whose val has no children, 19 + 1 = 20. With all the parts
// kWyxNodes is 6302.
const size_t kWyxNodes = 602                          /* the subtree's own rows */
                         + kSarvokNodes               /* sarvok: the modules */
                         + kSetCfgStateInNodes        /* sarvok/setCfgStateReq/# */
                         + 4                          /* caps */
                         + kRawCfgNodes + kReqValNodes + 1 + kRawCfgNodes
                         + kCfgValNodes + kReqValNodes + 1 + kCfgValNodes
                         + kReqValNodes + 1           /* execState: val is a leaf */
                         + 24                         /* remDev/# */
                         + 37                         /* usbCmd/## */
                         + 63                         /* guestTools */
                         + 16                         /* upgradeJob/#: progress */
                         + 38                         /* diskHeatStats */
                         + kSnapshotCmdNodes          /* snapshot/cmd/## */
                         + 8 * kStatusNodes;          /* the command arrays */
// The parts add up to 9112: 147 + 24 + 798 + 6302 + 40 + 643 + 130 + 38 + 990. A row added to a
// shared subtree raises this by the number of places that declare it, so the change belongs in the
// subtree's own constant.
const size_t kVmSchemaNodes = 147                  /* root tree rows */
                              + kStatusNodes       /* access/vmuser/cmd/## */
                              + kSetCfgStateInNodes /* vm/#/tmp/setCfgStateReq/# */
                              + kWyxNodes          /* vm/#/wyx */
                              + kEventListNodes    /* vm/#/msg */
                              + kQelNodes          /* vm/#/qel */
                              + kGuestNodes        /* vm/#/guest */
                              + kSnapshotCmdNodes  /* vm/#/snapshot/cmd/## */
                              + kVmCmdNodes;       /* vm/#/cmd/## */

// Turns a node's type number into the word used in the dump. The array is indexed by that number,
// so its order must follow the VMDB_TYPE_ values; a number of 8 or more gives "?".
const char *
PartsTypeName(uint32_t type)
{
   static const char *const names[] = {"node", "STR",  "INT",   "BOOL",
                                       "ENUM", "XREF", "ONEOF", "BINARY"};
   return type < 8 ? names[type] : "?";
}

/* One node: "TYPE default [(values) | target T] flags N [copy S C]". */
std::string
NodeLine(const VmdbSchemaNode &n)
{
   std::string s = PartsTypeName(n.type);
   // An empty default prints as "-", the same as none, because the schema treats the two as one
   // declaration. A dump therefore cannot tell them apart.
   bool hasDefault = n.defaultValue != nullptr && n.defaultValue[0] != '\0';
   s += hasDefault ? std::string(" \"") + n.defaultValue + "\"" : std::string(" -");
   if (n.type == VMDB_TYPE_ENUM) {
      s += " (";
      for (int32_t i = 0; i < n.enumCount; i++) {
         s += std::string(i > 0 ? ", " : "") + "\"" + n.enumValues[i] + "\"";
      }
      s += ")";
   }
   if (n.type == VMDB_TYPE_XREF) {
      s += std::string(" target ") + (n.xrefTarget != nullptr ? n.xrefTarget : "");
   }
   s += " flags " + std::to_string(n.flags);
   // The copy part appears when either link is non-null, with "-" for one that is null or empty.
   // Tests search for " copy " to tell copied nodes from declared ones.
   if (n.sourceRootLink != nullptr || n.copyRootLink != nullptr) {
      auto link = [](const char *l) { return l != nullptr && l[0] != '\0' ? l : "-"; };
      s += std::string(" copy ") + link(n.sourceRootLink) + " " + link(n.copyRootLink);
   }
   return s;
}

/* Absolute path -> NodeLine, every node under root, root included. */
std::vector<std::pair<std::string, std::string>>
DumpNodes(VmdbDb *db, const char *root)
{
   // A vector keeps the order in which SchemaPaths lists the nodes, so two dumps of like subtrees
   // can be compared index by index.
   std::vector<std::pair<std::string, std::string>> out;
   for (const std::string &path : SchemaPaths(db, root)) {
      VmdbSchemaNode n = {};
      if (VmdbDb_GetSchemaNode(db, path.c_str(), &n) == 0) {
         out.emplace_back(path, NodeLine(n));
         VmdbDb_FreeSchemaNode(db, &n);
      }
   }
   return out;
}

// Joins the dumps of the roots in the order given, one node a line, such as "/vm/#/cfgPath/ STR -
// flags 1". This is the exact text of the golden file.
std::string
DumpText(VmdbDb *db, const std::vector<const char *> &roots)
{
   std::string text;
   for (const char *root : roots) {
      for (const auto &[path, line] : DumpNodes(db, root)) {
         text += path + " " + line + "\n";
      }
   }
   return text;
}

// Counts both roots along with the nodes below them, which is the sum kVmSchemaNodes stands for.
size_t
CountNodes(VmdbDb *db)
{
   return SchemaPaths(db, "/access/").size() + SchemaPaths(db, "/vm/").size();
}

/* A small declaration and the word of its first caller. */
struct ScratchCall {
   const char *node;
   VmSchemaDeclFn fn;
   uint32_t word;
};

// Gives each listed declaration a place of its own under /scratch/, so it can be checked once
// without the tree around it. DumpMatchesTheGoldenFile prints them all, so a row added here
// changes the golden file.
const ScratchCall kScratch[] = {
   {"usbDeviceInfo", VmSchema_DeclareUsbDeviceInfo, 7},
   {"usbCmd", VmSchema_DeclareUsbCmd, 7},
   {"guestTools", VmSchema_DeclareGuestTools, 1},
   {"guest", VmSchema_DeclareGuest, 1},
   {"rawCfg", VmSchema_DeclareRawCfg, 1},
   {"diskHeatStats", VmSchema_DeclareDiskHeatStats, 1},
   {"snapshotCmd", VmSchema_DeclareSnapshotCmd, 7},
   {"caps", VmSchema_DeclareCaps, 1},
   {"remDev", VmSchema_DeclareRemDev, 1},
   {"sarvokCmdStatus", VmSchema_DeclareSarvokCmdStatus, 7},
   {"sarvok", VmSchema_DeclareSarvokModules, 1},
   {"cfgVal", VmSchema_DeclareCfgVal, 1},
};

/*
 * Declares fn at /<parents...>/<node>/ with the word in force there;
 * returns the context for the caller to check.
 */
VmdbDeclCtx
DeclareAt(VmdbDb *db, const std::vector<const char *> &parents, const char *node,
          VmSchemaDeclFn fn, uint32_t word)
{
   VmdbDeclCtx ctx;
   VmdbDeclBegin(&ctx, db);
   // Parents may already exist, as scratch does from the second row of kScratch on; declaring the
   // same node again is accepted and simply enters it. They are declared before the word is set,
   // so they keep the usual word of 1.
   for (const char *p : parents) {
      VmdbDeclNode(&ctx, p, VMDB_TYPE_NODE, NULL, "test", __LINE__);
      VmdbDeclPush(&ctx, "test", __LINE__);
   }
   // The word node gets and fn starts with; fn may set others further down, as the USB command
   // does for its status.
   VmdbDeclSetLevelFlags(&ctx, word);
   VmdbDeclNode(&ctx, node, VMDB_TYPE_NODE, NULL, "test", __LINE__);
   VmdbDeclPush(&ctx, "test", __LINE__);
   // fn has to undo its own pushes and come back to this level. A level left over would make the
   // pops below end short of the root, and the caller's check for level 0 would fail too.
   int32_t level = ctx.level;
   fn(&ctx);
   EXPECT_EQ(ctx.level, level) << node;
   VmdbDeclPop(&ctx, "test", __LINE__);
   for (size_t i = 0; i < parents.size(); i++) {
      VmdbDeclPop(&ctx, "test", __LINE__);
   }
   return ctx;
}

// Does not call VmdbDeclEnd, so the caller can look at error, level and curPath as the declaration
// left them.
VmdbDeclCtx
DeclareRoot(VmdbDb *db)
{
   VmdbDeclCtx ctx;
   VmdbDeclBegin(&ctx, db);
   VmSchema_Declare(&ctx);
   return ctx;
}

// Each test gets an empty database of its own, so declarations made in one cannot clash with those
// of another. Tests fill db through DeclareRoot, DeclareScratch or by hand and read it back with
// Line or a dump.
class VmSchemaDeclTest : public ::testing::Test {
protected:
   void SetUp() override { ASSERT_EQ(Vmdb_AllocDb(&db), 0); }
   void TearDown() override { VmdbDb_Release(db); }

   /* The printed line of one node, or "(missing)". */
   std::string Line(const char *path)
   {
      // Only a successful read is freed. "(missing)" is an ordinary return value, so a table can
      // state that a node must not exist.
      VmdbSchemaNode n = {};
      if (VmdbDb_GetSchemaNode(db, path, &n) != 0) {
         return "(missing)";
      }
      std::string s = NodeLine(n);
      VmdbDb_FreeSchemaNode(db, &n);
      return s;
   }

   void DeclareScratch()
   {
      for (const ScratchCall &c : kScratch) {
         VmdbDeclCtx ctx = DeclareAt(db, {"scratch"}, c.node, c.fn, c.word);
         // Zero or more counts as success, because a repeated but equal declaration is no error;
         // the first row creates scratch and the rest find it there.
         EXPECT_GE(ctx.error, 0) << c.node;
         EXPECT_EQ(ctx.level, 0) << c.node;
      }
   }

   VmdbDb *db = nullptr;
};

TEST_F(VmSchemaDeclTest, DeclaresTheWholeTreeAndEndsAtTheRoot)
{
   VmdbDeclCtx ctx = DeclareRoot(db);
   EXPECT_EQ(ctx.error, 0);
   // Level and path catch a push without its pop, while the count at the end catches a table row
   // lost or added.
   EXPECT_EQ(ctx.level, 0);
   EXPECT_STREQ(ctx.curPath, "/");
   EXPECT_EQ(VmdbDeclEnd(&ctx, "test", __LINE__), 0);
   EXPECT_EQ(CountNodes(db), kVmSchemaNodes);
}

TEST_F(VmSchemaDeclTest, DumpMatchesTheGoldenFile)
{
   VmdbDeclCtx ctx = DeclareRoot(db);
   ASSERT_EQ(ctx.error, 0);
   DeclareScratch();
   std::string got = DumpText(db, {"/access/", "/vm/", "/scratch/"});
   std::string file = std::string(NVL_TEST_DATA_DIR) + "/vmSchemaDump.txt";
   // In rewriting mode the file is written first and then read back, so the comparison below
   // passes and the changes have to be read in the file itself. The variable only has to be set;
   // its value is not looked at.
   if (getenv("NVL_WRITE_GOLDEN") != nullptr) {
      std::ofstream(file) << got;
   }
   // If the file cannot be opened, want stays empty and the loop reports the first 20 lines of got
   // against "(end)".
   std::ifstream in(file);
   std::stringstream want;
   want << in.rdbuf();
   /* Name the differing lines, not the whole file. */
   std::istringstream g(got), w(want.str());
   std::string gl, wl;
   int line = 0, shown = 0;
   while (shown < 20) {
      bool moreG = static_cast<bool>(std::getline(g, gl));
      bool moreW = static_cast<bool>(std::getline(w, wl));
      if (!moreG && !moreW) {
         break;
      }
      line++;
      if (!moreG || !moreW || gl != wl) {
         ADD_FAILURE() << "vmSchemaDump.txt:" << line << ": want \"" << (moreW ? wl : "(end)")
                       << "\", got \"" << (moreG ? gl : "(end)") << "\"";
         shown++;
      }
   }
}

struct SpotRow {
   // Absolute path with its closing slash. The line beside it is the whole NodeLine text, except
   // in the tables that are compared as prefixes.
   const char *path;
   const char *line;
};

// Takes nodes where the word changes between a parent and its child or between siblings: under
// /vm/#/status/busy/ the peer may write cancel (7) but not progress (1), and a command element is
// 7 while its status is 1. A table row moved to the wrong side of a flags row would show at such
// places.
TEST_F(VmSchemaDeclTest, SpotRowsCarryTheirTypeDefaultAndWord)
{
   static const SpotRow kRows[] = {
      {"/access/rules/#/#/access/", "ENUM \"N\" (\"R\", \"W\", \"N\") flags 1"},
      {"/access/vmuser/cmd/", "node - flags 1"},
      {"/access/vmuser/cmd/##/", "node - flags 7"},
      {"/access/vmuser/cmd/##/op/", "ONEOF - flags 7"},
      {"/access/vmuser/cmd/##/op/createSession/in/passwd/", "STR - flags 7"},
      {"/access/vmuser/cmd/##/cancel/", "BOOL \"0\" flags 7"},
      {"/access/vmuser/cmd/##/user/", "STR - flags 7"},
      {"/access/vmuser/cmd/##/allowCancel/", "BOOL \"0\" flags 1"},
      {"/access/vmuser/cmd/##/status/", "ONEOF - flags 1"},
      {"/access/vmuser/cmd/##/status/error/errCode/", "INT \"-1\" flags 1"},
      {"/access/vmuser/user/#/isLocalUser/", "BOOL \"1\" flags 1"},
      /* Targets are kept relative to the node: /vm/#/host/ + ../../../ is /. */
      {"/vm/#/host/", "XREF - target ../../../host2/# flags 1"},
      {"/vm/#/cfgPath/", "STR - flags 1"},
      {"/vm/#/status/busy/cancel/", "BOOL \"0\" flags 7"},
      {"/vm/#/status/busy/progress/", "INT \"0\" flags 1"},
      {"/vm/#/status/busy/text/", "STR - flags 1"},
      {"/vm/#/tmp/setCfgStateReq/", "node - flags 1"},
      {"/vm/#/tmp/setCfgStateReq/#/", "node - flags 7"},
      {"/vm/#/led/dev/#/type/",
       "ENUM \"generic\" (\"generic\", \"floppy\", \"disk\", \"cdrom\", \"scsi\", "
       "\"serial\", \"parallel\", \"nic\", \"usb\", \"sound\", \"ssl\") flags 1"},
      {"/vm/#/snapshot/tree/#/parent/", "XREF - target ../../# flags 1"},
      {"/vm/#/snapshot/current/", "XREF - target ../tree/# flags 1"},
      {"/vm/#/snapshot/cmd/##/op/take/in/lazy/", "BOOL \"1\" flags 7"},
      {"/vm/#/snapshot/cmd/##/status/", "ONEOF - flags 1"},
      {"/vm/#/guest/cmd/", "node - flags 7"},
      {"/vm/#/guest/appHealthMonitor/appStatus/",
       "ENUM \"gray\" (\"gray\", \"green\", \"red\") flags 1"},
      {"/vm/#/cmd/##/", "node - flags 7"},
      {"/vm/#/busyOp/", "STR - flags 1"},
      {"/vm/#/busyOp/type/", "ENUM \"none\" (\"none\", \"state\", \"job\") flags 1"},
      {"/vm/#/keyLocatorCache/", "STR - flags 0"},
      {"/vm/#/qel/", "node - flags 1"},
   };
   VmdbDeclCtx ctx = DeclareRoot(db);
   ASSERT_EQ(ctx.error, 0);
   for (const SpotRow &row : kRows) {
      EXPECT_EQ(Line(row.path), row.line) << row.path;
   }
}

TEST_F(VmSchemaDeclTest, QelSubtreeDumpsAsTheDisplayComponentDeclaresIt)
{
   VmdbDeclCtx ctx = DeclareRoot(db);
   ASSERT_EQ(ctx.error, 0);
   // VmdbDumpSchema takes a context and prints to standard output, so the output is captured only
   // around that one call.
   VmdbCtx *vctx = nullptr;
   ASSERT_EQ(Vmdb_AllocCtx(db, &vctx), 0);
   testing::internal::CaptureStdout();
   VmdbDumpSchema(vctx, "/vm/#/qel/", 1);
   std::string got = testing::internal::GetCapturedStdout();
   Vmdb_FreeCtx(vctx);
   std::ifstream in(std::string(NVL_TEST_DATA_DIR) + "/qelSchemaDump.txt");
   std::stringstream want;
   want << in.rdbuf();
   // Compared as one text. NVL_WRITE_GOLDEN has no effect in this test, so qelSchemaDump.txt is
   // not rewritten along with the other file.
   EXPECT_EQ(got, want.str());
}

// Uses only the /scratch/ copies, where the starting word is the one from kScratch. usbCmd starts
// with 7, so its status can read 1 only because the declaration changes the word itself.
TEST_F(VmSchemaDeclTest, SmallSubtreesCarryTheWordsOfTheirPlaces)
{
   DeclareScratch();
   static const SpotRow kRows[] = {
      /* The request's copy of val takes 7; val itself keeps the call's word. */
      {"/scratch/guestTools/installState/val/", "ONEOF - flags 1"},
      {"/scratch/guestTools/installState/val/initiated/prompt/", "BOOL \"1\" flags 1"},
      {"/scratch/guestTools/kelva/hgCmd/", "INT \"0\" flags 7"},
      {"/scratch/guestTools/deployPkgState/state/", "INT \"0\" flags 1"},
      {"/scratch/guestTools/currentStatus/seamraActive/", "BOOL \"0\" flags 7"},
      {"/scratch/guestTools/displayOffEvent/", "BOOL \"0\" flags 1"},
      /* A peer may set a USB command's op but only read its status. */
      {"/scratch/usbCmd/op/", "ONEOF - flags 7"},
      {"/scratch/usbCmd/op/smartCardEmulation/in/flags/", "INT \"0\" flags 7"},
      {"/scratch/usbCmd/op/smartCardEmulation/in/insert/", "BOOL \"1\" flags 7"},
      {"/scratch/usbCmd/status/", "ONEOF - flags 1"},
      {"/scratch/remDev/status/",
       "ENUM \"untried\" (\"untried\", \"present\", \"recoverableError\", "
       "\"unrecoverableError\") flags 1"},
      {"/scratch/diskHeatStats/cmd/", "node - flags 1"},
      {"/scratch/diskHeatStats/cmd/##/op/start/", "node - flags 7"},
      {"/scratch/diskHeatStats/result/disk/#/avgIOPS/", "INT \"0\" flags 1"},
      {"/scratch/sarvokCmdStatus/status/inProgress/maximum/", "INT \"-1\" flags 7"},
      {"/scratch/sarvokCmdStatus/msgList/#/msgid/", "STR - flags 7"},
      /* The frame: commands peer-writable, module state read only. */
      {"/scratch/sarvok/cmd/", "node - flags 1"},
      {"/scratch/sarvok/cmd/##/op/", "ONEOF - flags 7"},
      {"/scratch/sarvok/cmd/##/cookie/", "INT \"-1\" flags 7"},
      {"/scratch/sarvok/cmd/##/status/", "ONEOF - flags 7"},
      {"/scratch/sarvok/fields/", "node - flags 1"},
      {"/scratch/sarvok/fields/Audio/", "node - flags 1"},
      {"/scratch/sarvok/fields/KestroBridge/", "node - flags 1"},
   };
   for (const SpotRow &row : kRows) {
      EXPECT_EQ(Line(row.path), row.line) << row.path;
   }
   // Holds line beginnings, not whole lines: after " copy " come the two links, which the table
   // leaves open. The remDev row stops even before the enum's values, so the separate search below
   // checks its word.
   static const SpotRow kCopies[] = {
      {"/scratch/guestTools/installState/req/#/val/", "ONEOF - flags 7 copy "},
      {"/scratch/guestTools/installState/req/#/val/initiated/prompt/", "BOOL \"1\" flags 7 copy "},
      {"/scratch/remDev/connectState/req/#/val/", "ENUM \"disconnected\" "},
   };
   for (const SpotRow &row : kCopies) {
      std::string copy = Line(row.path);
      EXPECT_EQ(copy.rfind(row.line, 0), 0u) << row.path << ": " << copy;
      EXPECT_NE(copy.find(" flags 7 copy "), std::string::npos) << row.path << ": " << copy;
   }
}

/* The configuration values at the read-only state copy (word 1) and at a request (word 7). */
TEST_F(VmSchemaDeclTest, ConfigurationValuesCarryTheWordsOfTheirPlaces)
{
   VmdbDeclCtx ctx = DeclareRoot(db);
   ASSERT_EQ(ctx.error, 0);
   DeclareScratch();
   const std::string req = "/vm/#/tmp/setCfgStateReq/#/in/val/";
   const std::string cmd = "/vm/#/cmd/##/op/setCfgState/in/val/";
   const std::string state = "/scratch/cfgVal/";
   // The two words tell three kinds of rows apart: 1 and 7 takes the word of its place, 7 and 7 is
   // writable even in the state copy, 0 and 0 stays hidden in both. configUpdateNo is of the first
   // kind, inVMTeam of the second, dataFileKey of the third.
   static const struct {
      const char *rel;
      const char *type;  /* type and default, as printed */
      uint32_t atState;  /* the word under the read-only copy */
      uint32_t atRequest;
   } kRows[] = {
      {"configUpdateNo/", "INT \"0\"", 1, 7},
      {"inVMTeam/", "BOOL \"0\"", 7, 7},
      {"extendedConfigFile/", "STR -", 7, 7},
      /* The word comes back after the marked rows. */
      {"guestIsolation/", "node -", 1, 7},
      {"guestIsolation/toolsSupportStatusDisable/", "BOOL \"0\"", 1, 7},
      {"guestIsolation/dndDisable/", "BOOL \"0\"", 7, 7},
      {"guestIsolation/brisenDisable/", "BOOL \"1\"", 7, 7},
      {"guestIsolation/getCredsDisable/", "BOOL \"0\"", 7, 7},
      {"guestIsolation/guestDnDVersionSetDisable/", "BOOL \"0\"", 1, 7},
      {"guestIsolation/getEntropyDisable/", "BOOL \"1\"", 1, 7},
      {"dev/#/class/scsiDev/subclass/disk/hwVersion/", "INT \"-1\"", 7, 7},
      {"dev/#/class/scsiDev/subclass/disk/writethru/", "BOOL \"0\"", 1, 7},
      {"dev/#/class/nvmeDev/subclass/disk/hwVersion/", "INT \"-1\"", 7, 7},
      {"dev/#/class/sataDev/subclass/disk/hwVersion/", "INT \"-1\"", 7, 7},
      {"dev/#/class/ideDev/subclass/disk/file/", "STR -", 1, 7},
      /* Never sent to a peer, wherever they are declared. */
      {"dataFileKey/", "STR -", 0, 0},
      {"parentDataFileKeys/", "STR -", 0, 0},
      {"encryptionType/", "STR \"none\"", 0, 0},
      {"applianceView/", "node -", 1, 7},
      {"snapshot/", "node -", 7, 7},
      {"snapshot/rollingTier/#/live/", "BOOL \"0\"", 7, 7},
      {"snapshot/numRollingTiers/", "INT \"0\"", 7, 7},
      {"keyboardAndMouseProfile/", "STR -", 1, 7},
      {"messageBusTunnelEnabled/", "BOOL \"0\"", 1, 7},
      {"vnc/", "node -", 1, 7},
      {"vnc/enabled/", "BOOL \"0\"", 1, 7},
      {"vnc/port/", "INT \"5900\"", 1, 7},
      {"vnc/key/", "BINARY -", 1, 7},
      {"vnc/ip/", "STR -", 1, 7},
      {"dev/#/class/svga/graphicsMemoryKB/", "INT \"262144\"", 1, 7},
      {"seamra/customColor/", "STR \"#c0c0c0\"", 1, 7},
   };
   for (const auto &row : kRows) {
      std::string type = row.type;
      EXPECT_EQ(Line((state + row.rel).c_str()),
                type + " flags " + std::to_string(row.atState))
         << row.rel;
      // One row makes three lookups, the state copy and both request places, so a difference
      // between the two places is reported with its path.
      for (const std::string &place : {req, cmd}) {
         EXPECT_EQ(Line((place + row.rel).c_str()),
                   type + " flags " + std::to_string(row.atRequest))
            << place << row.rel;
      }
   }
   EXPECT_EQ(Line((state + "productCompatibility/").c_str()),
             "ENUM \"hosted\" (\"hosted\", \"drov\") flags 1");
   EXPECT_EQ(Line((req + "dev/#/class/scsiDev/subclass/disk/mode/").c_str()),
             "ENUM \"persistent\" (\"persistent\", \"undoable\", \"nonpersistent\", "
             "\"append\", \"independent-persistent\", \"independent-nonpersistent\") flags 7");
   EXPECT_EQ(Line("/vm/#/tmp/setCfgStateReq/#/in/remDev/#/connected/"), "BOOL \"0\" flags 7");
   EXPECT_EQ(Line("/vm/#/cmd/##/op/setCfgState/in/remDev/#/connected/"), "BOOL \"0\" flags 7");
}

/* Both request places hold one subtree, word for word, each its own copy. */
TEST_F(VmSchemaDeclTest, BothRequestPlacesDeclareTheSameConfigurationSubtree)
{
   VmdbDeclCtx ctx = DeclareRoot(db);
   ASSERT_EQ(ctx.error, 0);
   DeclareScratch();
   auto req = DumpNodes(db, "/vm/#/tmp/setCfgStateReq/#/");
   auto cmd = DumpNodes(db, "/vm/#/cmd/##/op/setCfgState/");
   ASSERT_EQ(req.size(), kSetCfgStateInNodes + 1);
   ASSERT_EQ(cmd.size(), req.size());
   const size_t reqLen = strlen("/vm/#/tmp/setCfgStateReq/#/");
   const size_t cmdLen = strlen("/vm/#/cmd/##/op/setCfgState/");
   // Starts at 1 to skip the root, which is also why the sizes above have one node more than the
   // constant. The prefixes are cut off by length, so what is left, such as in/val/dataFileKey/,
   // must be the same at the same index in both dumps.
   for (size_t i = 1; i < req.size(); i++) {
      EXPECT_EQ(req[i].first.substr(reqLen), cmd[i].first.substr(cmdLen));
      EXPECT_EQ(req[i].second, cmd[i].second) << req[i].first;
      // NodeLine prints " copy " only for nodes with links, so this shows that both places were
      // declared and not copied from a state.
      EXPECT_EQ(req[i].second.find(" copy "), std::string::npos) << req[i].first;
   }
   /* Against the read-only state: every word 1 there is 7 here, 0 stays 0. */
   auto state = DumpNodes(db, "/vm/#/wyx/cfgState/val/");
   auto val = DumpNodes(db, "/vm/#/cmd/##/op/setCfgState/in/val/");
   ASSERT_EQ(state.size(), kCfgValNodes + 1);
   ASSERT_EQ(val.size(), state.size());
   for (size_t i = 1; i < state.size(); i++) {
      std::string s = state[i].second, v = val[i].second;
      // The last " flags " is used, because a default or an enum value is printed before it. For
      // BOOL "0" flags 1 it is found at 8, the word starts at 8 + 7 and is 1, and the expected
      // line is BOOL "0" flags 7.
      size_t at = s.rfind(" flags ");
      ASSERT_NE(at, std::string::npos);
      std::string word = s.substr(at + 7);
      EXPECT_EQ(v, s.substr(0, at) + (word == "0" ? " flags 0" : " flags 7")) << val[i].first;
   }
}

TEST_F(VmSchemaDeclTest, MachineCommandsHoldEveryOpAndAReadOnlyStatus)
{
   VmdbDeclCtx ctx = DeclareRoot(db);
   ASSERT_EQ(ctx.error, 0);
   // Arguments and results both lie under op and so carry 7; status drops back to 1, which lets
   // the peer start a command but not report its outcome.
   static const SpotRow kRows[] = {
      {"/vm/#/cmd/##/op/", "ONEOF - flags 7"},
      {"/vm/#/cmd/##/op/powerOn/in/softOption/",
       "ENUM \"default\" (\"default\", \"hard\", \"soft\") flags 7"},
      {"/vm/#/cmd/##/op/powerOn/in/keepStdio/", "BOOL \"1\" flags 7"},
      {"/vm/#/cmd/##/op/answerMsg/in/choice/", "INT \"-1\" flags 7"},
      {"/vm/#/cmd/##/op/refreshSnapshotState/", "node - flags 7"},
      {"/vm/#/cmd/##/op/revertToSnapshot/out/snapshotType/",
       "ENUM \"undefined\" (\"poweredOff\", \"poweredOn\", \"suspended\", \"undefined\") "
       "flags 7"},
      {"/vm/#/cmd/##/op/getScreenshot/in/type/", "ONEOF - flags 7"},
      {"/vm/#/cmd/##/op/getScreenshot/out/#/screenshotData/", "BINARY - flags 7"},
      {"/vm/#/cmd/##/op/setRawCfgState/in/val/all/#/value/", "STR - flags 7"},
      {"/vm/#/cmd/##/op/encryptVM/in/cipherName/", "STR \"AES-128\" flags 7"},
      {"/vm/#/cmd/##/op/changeVirtualHW/in/product/",
       "ENUM \"hosted\" (\"hosted\", \"drov\") flags 7"},
      {"/vm/#/cmd/##/op/getServerTime/in/serverAddress/", "STR - flags 7"},
      {"/vm/#/cmd/##/status/", "ONEOF - flags 1"},
      {"/vm/#/cmd/##/status/error/errCode/", "INT \"-1\" flags 1"},
   };
   for (const SpotRow &row : kRows) {
      EXPECT_EQ(Line(row.path), row.line) << row.path;
   }
   /* Every op is a direct child of the one-of. */
   size_t ops = 0;
   for (const std::string &path : SchemaPaths(db, "/vm/#/cmd/##/op/")) {
      std::string rel = path.substr(strlen("/vm/#/cmd/##/op/"));
      // A direct child has its first slash at the end: powerOn/ has it at 7 = 8 - 1 and counts,
      // powerOn/in/ does not. The check for empty is needed for the root, where find gives npos
      // and size() - 1 wraps to the same value.
      ops += !rel.empty() && rel.find('/') == rel.size() - 1;
   }
   EXPECT_EQ(ops, 37u);
}

/*
 * The host process's states with requests: after the request array the
 * state's children are peer-writable, the parameters sit in req/#/param,
 * and the next state is declared beside the last one.
 */
TEST_F(VmSchemaDeclTest, StatesWithRequestsHoldParametersInsideTheRequest)
{
   VmdbDeclCtx ctx = DeclareRoot(db);
   ASSERT_EQ(ctx.error, 0);
   EXPECT_EQ(ctx.level, 0);
   // A state's own val is 1 and its request's param 7. The 7 set inside rawCfgState must not reach
   // the states beside it, which is why cfgState and remDev are expected with 1.
   static const SpotRow kRows[] = {
      {"/vm/#/wyx/rawCfgState/val/all/#/key/", "STR - flags 1"},
      {"/vm/#/wyx/rawCfgState/req/#/val/all/#/key/", "STR - flags 7 copy "},
      {"/vm/#/wyx/rawCfgState/req/#/param/", "node - flags 7"},
      {"/vm/#/wyx/rawCfgState/req/#/param/cmdPath/", "STR - flags 7"},
      {"/vm/#/wyx/cfgState/", "node - flags 1"},
      {"/vm/#/wyx/cfgState/val/", "node - flags 1"},
      {"/vm/#/wyx/cfgState/new/", "XREF - target ../req/# flags 7"},
      {"/vm/#/wyx/cfgState/req/#/param/remDev/#/connected/", "BOOL \"0\" flags 7"},
      {"/vm/#/wyx/cfgState/req/#/param/cmdPath/", "STR - flags 7"},
      {"/vm/#/wyx/execState/val/",
       "ENUM \"poweredOff\" (\"poweredOff\", \"poweredOn\", \"suspended\", \"fastSuspended\") "
       "flags 1"},
      {"/vm/#/wyx/execState/req/#/param/softOption/",
       "ENUM \"default\" (\"default\", \"hard\", \"soft\") flags 7"},
      {"/vm/#/wyx/execState/req/#/param/keepStdio/", "BOOL \"1\" flags 7"},
      {"/vm/#/wyx/execState/req/#/param/lockOut/", "BOOL \"0\" flags 7"},
      {"/vm/#/wyx/remDev/", "node - flags 1"},
      {"/vm/#/wyx/runtimeState/ftNeedsFSR/", "BOOL \"0\" flags 1"},
   };
   for (const SpotRow &row : kRows) {
      // Only the beginning is compared, because a copied node goes on with its links; the other
      // rows would accept extra text at the end too.
      std::string got = Line(row.path);
      EXPECT_EQ(got.rfind(row.line, 0), 0u) << row.path << ": " << got;
   }
   /* Every copied node takes 7, data-file keys too. */
   for (const auto &[path, line] : DumpNodes(db, "/vm/#/wyx/cfgState/req/#/val/")) {
      EXPECT_NE(line.find(" flags 7"), std::string::npos) << path << ": " << line;
   }
   // The original keeps its word of 0 although its copy in the request has 7; the word belongs to
   // the node and not to the name.
   EXPECT_EQ(Line("/vm/#/wyx/cfgState/val/dataFileKey/"), "STR - flags 0");
   // Parameters belong inside req/#; a param node directly under the state would mean the rows had
   // not moved into the element first.
   EXPECT_EQ(Line("/vm/#/wyx/rawCfgState/param/"), "(missing)");
}

TEST_F(VmSchemaDeclTest, HostProcessSpotRowsCarryTheirTypeDefaultAndWord)
{
   VmdbDeclCtx ctx = DeclareRoot(db);
   ASSERT_EQ(ctx.error, 0);
   // Samples many parts of wyx, often where the word changes. Like names need not share a word:
   // allowCancel is 7 under upgradeJob/# and 1 under backgroundJob/#, where cancel is 7.
   static const SpotRow kRows[] = {
      {"/vm/#/wyx/cfgVersion/", "INT \"1\" flags 1"},
      {"/vm/#/wyx/type/",
       "ENUM \"unknown\" (\"unknown\", \"tarn\", \"plim\", \"drov\") flags 1"},
      {"/vm/#/wyx/localQelOwner/", "STR - flags 7"},
      {"/vm/#/wyx/gosInstalledStatus/",
       "ENUM \"unknown\" (\"notFound\", \"unknown\") flags 1"},
      {"/vm/#/wyx/allowHeadless/", "BOOL \"0\" flags 7"},
      {"/vm/#/wyx/autodetect/", "node - flags 7"},
      {"/vm/#/wyx/autodetect/#/hostdev/", "STR - flags 7"},
      {"/vm/#/wyx/chkptState/", "node - flags 1"},
      {"/vm/#/wyx/sarvok/setCfgStateReq/", "node - flags 1"},
      {"/vm/#/wyx/sarvok/setCfgStateReq/#/", "node - flags 7"},
      {"/vm/#/wyx/sarvok/setCfgStateReq/#/in/val/configUpdateNo/", "INT \"0\" flags 7"},
      {"/vm/#/wyx/sarvok/setCfgStateReq/#/in/val/dataFileKey/", "STR - flags 0"},
      {"/vm/#/wyx/usbCmd/##/op/", "ONEOF - flags 7"},
      {"/vm/#/wyx/usbCmd/##/status/", "ONEOF - flags 1"},
      {"/vm/#/wyx/upgradeJob/#/", "node - flags 7"},
      {"/vm/#/wyx/upgradeJob/#/force/", "BOOL \"0\" flags 7"},
      {"/vm/#/wyx/upgradeJob/#/allowCancel/", "BOOL \"0\" flags 7"},
      {"/vm/#/wyx/snapshot/stunned/", "BOOL \"0\" flags 1"},
      {"/vm/#/wyx/snapshot/powerOffActionEnabled/", "BOOL \"0\" flags 7"},
      {"/vm/#/wyx/snapshot/nextRollingTakeTime/", "INT \"0\" flags 1"},
      {"/vm/#/wyx/testOnly/cmd/##/status/", "ONEOF - flags 1"},
      {"/vm/#/wyx/copypaste/hg/cmd/##/status/", "ONEOF - flags 1"},
      {"/vm/#/wyx/copypaste/gh/cmd/##/status/", "ONEOF - flags 1"},
      {"/vm/#/wyx/dnd/hg/mousePosV3/buttonMask/", "INT \"0\" flags 7"},
      {"/vm/#/wyx/dnd/hg/feedback/",
       "ENUM \"none\" (\"none\", \"copy\", \"move\", \"link\") flags 1"},
      {"/vm/#/wyx/dnd/hg/cmd/##/status/", "ONEOF - flags 1"},
      {"/vm/#/wyx/dnd/gh/cmd/##/op/getCopyPasteData/out/formatData/#/format/",
       "INT \"0\" flags 7"},
      {"/vm/#/wyx/dnd/gh/cmd/##/op/getData/overwriteQuestion/out/answer/",
       "ENUM \"unknown\" (\"overwrite\", \"overwrite-all\", \"do-not-overwrite\", \"stop\", "
       "\"unknown\") flags 7"},
      {"/vm/#/wyx/dnd/gh/cmd/##/status/", "ONEOF - flags 1"},
      {"/vm/#/wyx/backgroundJob/#/allowCancel/", "BOOL \"0\" flags 1"},
      {"/vm/#/wyx/backgroundJob/#/cancel/", "BOOL \"0\" flags 7"},
      {"/vm/#/wyx/security/publicKey/", "STR - flags 1"},
      {"/vm/#/wyx/security/keyLocatorCacheRequest/", "node - flags 7"},
      {"/vm/#/wyx/security/keyLocatorCacheRequest/data/", "STR - flags 7"},
      {"/vm/#/wyx/seamra/cmd/##/status/", "ONEOF - flags 1"},
      {"/vm/#/wyx/seamra/windowContents/#/pngData/", "BINARY - flags 7"},
      {"/vm/#/wyx/seamra/pbrpcServer/port/", "INT \"0\" flags 1"},
      {"/vm/#/wyx/seamra/notifyClient/#/notifyData/", "STR - flags 7"},
      {"/vm/#/wyx/ghIntegration/cmd/##/op/getGuestLaunchMenu/in/maxItems/",
       "INT \"512\" flags 7"},
      {"/vm/#/wyx/ghIntegration/cmd/##/status/", "ONEOF - flags 1"},
      {"/vm/#/wyx/ghIntegration/trayIcons/#/tooltip/", "STR - flags 1"},
      {"/vm/#/wyx/ghIntegration/hostShellActions/", "node - flags 7"},
      {"/vm/#/wyx/hotplug/##/status/", "ONEOF - flags 1"},
      {"/vm/#/wyx/hotplug/##/op/deviceAdd/in/options/#/value/", "STR - flags 7"},
      {"/vm/#/wyx/ormet/cmds/", "node - flags 7"},
      {"/vm/#/wyx/ormet/cmds/##/done/", "BOOL \"0\" flags 7"},
   };
   for (const SpotRow &row : kRows) {
      EXPECT_EQ(Line(row.path), row.line) << row.path;
   }
}

TEST_F(VmSchemaDeclTest, FrameFieldsHoldTheSixtyNineModules)
{
   DeclareScratch();
   size_t modules = 0;
   for (const std::string &path : SchemaPaths(db, "/scratch/sarvok/fields/")) {
      std::string rel = path.substr(strlen("/scratch/sarvok/fields/"));
      // Counts names directly below fields: Audio/ counts, while a node inside it has an earlier
      // slash in its name and does not. The empty name of fields itself is ruled out first, as it
      // would otherwise match.
      modules += !rel.empty() && rel.find('/') == rel.size() - 1;
   }
   EXPECT_EQ(modules, 69u);
}

/* A module node that clashes stops the modules after it in list order. */
TEST_F(VmSchemaDeclTest, ClashingModuleNodeStopsTheModulesAfterIt)
{
   // Puts GuestOS into the database as a string, where the module list declares a plain node. This
   // context is dropped without pops or VmdbDeclEnd; what matters is that its nodes are already in
   // db when the second context starts.
   VmdbDeclCtx pre;
   VmdbDeclBegin(&pre, db);
   for (const char *name : {"sarvok", "fields"}) {
      VmdbDeclNode(&pre, name, VMDB_TYPE_NODE, NULL, "test", __LINE__);
      VmdbDeclPush(&pre, "test", __LINE__);
   }
   VmdbDeclNode(&pre, "GuestOS", VMDB_TYPE_STR, NULL, "test", __LINE__);
   ASSERT_EQ(pre.error, 0);

   VmdbDeclCtx ctx;
   VmdbDeclBegin(&ctx, db);
   VmdbDeclNode(&ctx, "sarvok", VMDB_TYPE_NODE, NULL, "test", __LINE__);
   VmdbDeclPush(&ctx, "test", __LINE__);
   // The failure comes back as the function's result, and nothing already added is taken back: the
   // rows below expect the modules up to the clash to stay, GuestOS to remain the string it was,
   // and the later ones not to exist.
   EXPECT_EQ(VmSchema_DeclareSarvokModules(&ctx), -13);
   static const SpotRow kRows[] = {
      {"/sarvok/cmd/##/cookie/", "INT \"-1\" flags 7"},
      {"/sarvok/fields/Audio/", "node - flags 1"},        /* first in the list */
      {"/sarvok/fields/GuestMemMaps/", "node - flags 1"}, /* just before */
      {"/sarvok/fields/GuestOS/", "STR - flags 1"},       /* the clash */
      {"/sarvok/fields/GuestOps/", "(missing)"},          /* just after */
      {"/sarvok/fields/BRISEN/", "(missing)"},
      {"/sarvok/fields/KestroBridge/", "(missing)"},      /* last in the list */
   };
   for (const SpotRow &row : kRows) {
      EXPECT_EQ(Line(row.path), row.line) << row.path;
   }
}

TEST_F(VmSchemaDeclTest, RawCfgAtTwoPlacesMakesTwoIndependentArrays)
{
   VmdbDeclCtx a = DeclareAt(db, {"wyx", "rawCfgState"}, "val", VmSchema_DeclareRawCfg, 1);
   VmdbDeclCtx b = DeclareAt(db, {"cmd", "in"}, "val", VmSchema_DeclareRawCfg, 7);
   ASSERT_EQ(a.error, 0);
   ASSERT_EQ(b.error, 0);
   EXPECT_EQ(Line("/wyx/rawCfgState/val/all/#/key/"), "STR - flags 1");
   EXPECT_EQ(Line("/cmd/in/val/all/#/key/"), "STR - flags 7");
   EXPECT_EQ(Line("/cmd/in/val/all/"), "node - flags 7");
   auto first = ReadSubtree(db, "/wyx/rawCfgState/val/");
   auto second = ReadSubtree(db, "/cmd/in/val/");
   ASSERT_EQ(first.size(), 4u);
   ASSERT_EQ(second.size(), 4u);
   // Only the relative paths are matched, because the descriptions differ in their word, 1 against
   // 7. The XREF check shows that the first place holds real nodes and no references.
   for (const auto &[rel, desc] : first) {
      EXPECT_EQ(second.count(rel), 1u) << rel;
      EXPECT_EQ(desc.find("XREF"), std::string::npos) << rel;
   }
}

/* ---- the declaration rules ------------------------------------------------ */

TEST_F(VmSchemaDeclTest, SecondDeclarationLogsNothingAndChangesNothing)
{
   ASSERT_EQ(DeclareRoot(db).error, 0);
   size_t count = CountNodes(db);
   // The count alone would miss a changed word or default; the dump taken before the second run
   // shows it.
   std::string dump = DumpText(db, {"/access/", "/vm/"});
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   VmdbDeclCtx again = DeclareRoot(db);
   // A repeat may end with a positive code, as VmSchema_RunRows does when it returns 1, so only
   // negative values are errors.
   EXPECT_GE(again.error, 0);
   EXPECT_EQ(again.level, 0);
   EXPECT_EQ(log->Text(), "");
   EXPECT_EQ(CountNodes(db), count);
   EXPECT_EQ(DumpText(db, {"/access/", "/vm/"}), dump);
}

TEST_F(VmSchemaDeclTest, ConflictingEarlierNodeStopsTheDeclarationThere)
{
   VmdbDeclCtx pre;
   VmdbDeclBegin(&pre, db);
   VmdbDeclNode(&pre, "vm", VMDB_TYPE_NODE, NULL, "test", __LINE__);
   VmdbDeclPush(&pre, "test", __LINE__);
   VmdbDeclNode(&pre, "#", VMDB_TYPE_NODE, NULL, "test", __LINE__);
   VmdbDeclPush(&pre, "test", __LINE__);
   // The schema gives cfgPath no default, so "elsewhere" makes this a different declaration. Both
   // pushes are popped and the declaration is ended, so it is complete before the schema's own
   // begins.
   VmdbDeclNode(&pre, "cfgPath", VMDB_TYPE_STR, "elsewhere", "test", __LINE__);
   VmdbDeclPop(&pre, "test", __LINE__);
   VmdbDeclPop(&pre, "test", __LINE__);
   ASSERT_EQ(VmdbDeclEnd(&pre, "test", __LINE__), 0);

   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   VmdbDeclCtx ctx = DeclareRoot(db);
   EXPECT_EQ(ctx.error, -13);
   // After an error the context stays where it stopped, so the level is above 0 instead of back at
   // the root.
   EXPECT_GT(ctx.level, 0);
   EXPECT_TRUE(log->HasLine("VmdbAddSchema failed: path: /vm/#/cfgPath")) << log->Text();
   EXPECT_TRUE(log->HasLine("lib/vmdbschema/vmSchema:")) << log->Text();
   EXPECT_TRUE(log->HasLine(": Schema declaration error: -13, Schema mismatch")) << log->Text();
   /* What came before stays; nothing after the conflict is there. */
   EXPECT_EQ(Line("/access/vmuser/cmd/##/status/"), "ONEOF - flags 1");
   EXPECT_EQ(Line("/vm/#/host/"), "XREF - target ../../../host2/# flags 1");
   // The first declaration wins: the default stays "elsewhere" and is not replaced by the
   // schema's.
   EXPECT_EQ(Line("/vm/#/cfgPath/"), "STR \"elsewhere\" flags 1");
   EXPECT_EQ(Line("/vm/#/status/"), "(missing)");
   EXPECT_EQ(Line("/vm/#/qel/"), "(missing)");
   EXPECT_EQ(Line("/vm/#/keyLocatorCache/"), "(missing)");
   // A failed context makes VmdbDeclEnd return -1, not the -13 kept in ctx.error.
   EXPECT_EQ(VmdbDeclEnd(&ctx, "test", __LINE__), -1);
}

/*
 * An earlier cfgPath that differs only in its word, or only by an empty
 * default where the schema gives none, is the same declaration: the whole
 * tree still goes in after it, and cfgPath keeps its first word.
 */
TEST_F(VmSchemaDeclTest, EarlierNodeDifferingOnlyInWordOrEmptyDefaultIsTheSameNode)
{
   struct Row {
      const char *defaultValue;
      uint32_t word;
      const char *line;
   };
   static const Row kRows[] = {
      {"", 1, "STR - flags 1"},
      {NULL, 7, "STR - flags 7"},
      {"", 0, "STR - flags 0"},
   };
   for (const Row &row : kRows) {
      SCOPED_TRACE(std::string("default ") + (row.defaultValue ? "\"\"" : "none") + ", word " +
                   std::to_string(row.word));
      // A separate database for each row, because the first declaration of cfgPath sticks and
      // would decide the outcome of later rows.
      VmdbDb *own = nullptr;
      ASSERT_EQ(Vmdb_AllocDb(&own), 0);
      VmdbDeclCtx pre;
      VmdbDeclBegin(&pre, own);
      for (const char *name : {"vm", "#"}) {
         VmdbDeclNode(&pre, name, VMDB_TYPE_NODE, NULL, "test", __LINE__);
         VmdbDeclPush(&pre, "test", __LINE__);
      }
      VmdbDeclSetLevelFlags(&pre, row.word);
      VmdbDeclNode(&pre, "cfgPath", VMDB_TYPE_STR, row.defaultValue, "test", __LINE__);
      ASSERT_EQ(pre.error, 0);

      nvltest::LogLines *log = nvltest::LogLines::Shared();
      log->Clear();
      VmdbDeclCtx ctx = DeclareRoot(own);
      EXPECT_GE(ctx.error, 0);
      EXPECT_EQ(VmdbDeclEnd(&ctx, "test", __LINE__), ctx.error);
      EXPECT_EQ(log->Text(), "");
      VmdbSchemaNode n = {};
      ASSERT_EQ(VmdbDb_GetSchemaNode(own, "/vm/#/cfgPath/", &n), 0);
      EXPECT_EQ(NodeLine(n), row.line);
      VmdbDb_FreeSchemaNode(own, &n);
      /* The last node of the root tree is there. */
      ASSERT_EQ(VmdbDb_GetSchemaNode(own, "/vm/#/keyLocatorCache/", &n), 0);
      EXPECT_EQ(NodeLine(n), "STR - flags 0");
      VmdbDb_FreeSchemaNode(own, &n);
      VmdbDb_Release(own);
   }
}

TEST_F(VmSchemaDeclTest, EmptyCommandNodeFromSeveralModulesExistsOnce)
{
   static const VmSchemaRow kEmpty[] = {
      VMS_NODE("_empty", NODE, NULL),
      VMS_END,
   };
   VmdbDeclCtx ctx;
   VmdbDeclBegin(&ctx, db);
   VmdbDeclNode(&ctx, "op", VMDB_TYPE_ONEOF, NULL, "test", __LINE__);
   VmdbDeclPush(&ctx, "test", __LINE__);
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   // The result is 0 for a node that is new and 1 for one that is already there with the same
   // declaration. Neither is logged, and 1 does not spoil the context: VmdbDeclEnd still returns 0
   // below.
   EXPECT_EQ(VmSchema_RunRows(&ctx, kEmpty, "sarvok-vmdb-source/Audio_schema"), 0);
   EXPECT_EQ(VmSchema_RunRows(&ctx, kEmpty, "sarvok-vmdb-source/Bios_schema"), 1);
   EXPECT_EQ(VmSchema_RunRows(&ctx, kEmpty, "sarvok-vmdb-source/Chipset_schema"), 1);
   EXPECT_EQ(log->Text(), "");
   EXPECT_EQ(ReadSubtree(db, "/op/").size(), 1u);
   VmdbDeclPop(&ctx, "test", __LINE__);
   EXPECT_EQ(VmdbDeclEnd(&ctx, "test", __LINE__), 0);
}

/* A module's rows report a failure as the module's source, at the row's line. */
TEST_F(VmSchemaDeclTest, FailingRowNamesItsSourceAndLine)
{
   static const VmSchemaRow kTwice[] = {
      VMS_NODE("_attached", BOOL, "0"),
      VMS_NODE("_attached", BOOL, "1"),
      VMS_END,
   };
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   VmdbDeclCtx ctx;
   VmdbDeclBegin(&ctx, db);
   EXPECT_EQ(VmSchema_RunRows(&ctx, kTwice, "sarvok-vmdb-source/Audio_schema"), -13);
   // The message names the source given to VmSchema_RunRows and the line that the row itself
   // carries, not the place of the call. Reading the line from kTwice[1] keeps the check right
   // when this file is edited.
   std::string want = "sarvok-vmdb-source/Audio_schema:" + std::to_string(kTwice[1].line) +
                      ": Schema declaration error: -13, Schema mismatch\n";
   EXPECT_TRUE(log->HasLine(want)) << log->Text();
   EXPECT_EQ(Line("/_attached/"), "BOOL \"0\" flags 1");
}

/* A path row moves into an element without a level: the word stays. */
TEST_F(VmSchemaDeclTest, PathRowDescendsWithoutANewLevel)
{
   // After the pop from req the current node is /state/ and the word there becomes 7. req/# moves
   // to /state/req/#/, where param takes 7 although no level was pushed, and ../.. moves back, so
   // after lands in /state/ with 7 as well. The path rows must cancel out before the last pop.
   static const VmSchemaRow kRows[] = {
      VMS_DIR("state", NODE),
         VMS_DIR("req", NODE),
            VMS_NODE("#", NODE, NULL),
         VMS_POP,
         VMS_FLAGS(7),
         VMS_PATH("req/#"),
         VMS_NODE("param", STR, NULL),
         VMS_PATH("../.."),
         VMS_NODE("after", INT, "0"),
      VMS_POP,
      VMS_END,
   };
   VmdbDeclCtx ctx;
   VmdbDeclBegin(&ctx, db);
   EXPECT_GE(VmSchema_RunRows(&ctx, kRows, "test"), 0);
   EXPECT_EQ(ctx.level, 0);
   EXPECT_STREQ(ctx.curPath, "/");
   EXPECT_EQ(Line("/state/req/#/param/"), "STR - flags 7");
   EXPECT_EQ(Line("/state/after/"), "INT \"0\" flags 7");
}

TEST_F(VmSchemaDeclTest, FrameAtAnotherNodeDeclaresTheSameFrame)
{
   // Declares the frame below the path it has in the whole tree and below an unrelated one under
   // another name, so rows that depended on their place would differ.
   VmdbDeclCtx a = DeclareAt(db, {"vm", "#", "wyx"}, "sarvok", VmSchema_DeclareSarvokModules, 1);
   VmdbDeclCtx b = DeclareAt(db, {"elsewhere"}, "frame", VmSchema_DeclareSarvokModules, 1);
   ASSERT_GE(a.error, 0);
   ASSERT_GE(b.error, 0);
   auto first = ReadSubtree(db, "/vm/#/wyx/sarvok/");
   auto second = ReadSubtree(db, "/elsewhere/frame/");
   // 96 + 2 * 408 + 759 + 1144 + 1 + 2 * 11 = 2838 nodes, the frame's root not counted.
   EXPECT_EQ(first.size(), kSarvokNodes);
   EXPECT_EQ(first, second);
}

TEST_F(VmSchemaDeclTest, FailedStepInsideTheFrameStopsEverythingAfterIt)
{
   /* cookie declared beforehand with another default. */
   VmdbDeclCtx pre;
   VmdbDeclBegin(&pre, db);
   for (const char *name : {"sarvok", "cmd", "##"}) {
      VmdbDeclNode(&pre, name, VMDB_TYPE_NODE, NULL, "test", __LINE__);
      VmdbDeclPush(&pre, "test", __LINE__);
   }
   // The frame gives cookie the default "-1", so "0" clashes. It lies in the middle of a command's
   // rows: op comes before it and status after it.
   VmdbDeclNode(&pre, "cookie", VMDB_TYPE_INT, "0", "test", __LINE__);
   ASSERT_EQ(pre.error, 0);

   VmdbDeclCtx ctx;
   VmdbDeclBegin(&ctx, db);
   VmdbDeclNode(&ctx, "sarvok", VMDB_TYPE_NODE, NULL, "test", __LINE__);
   VmdbDeclPush(&ctx, "test", __LINE__);
   EXPECT_EQ(VmSchema_DeclareSarvokModules(&ctx), -13);
   EXPECT_EQ(Line("/sarvok/cmd/##/op/"), "ONEOF - flags 7");
   // status follows cookie in the same element, and fields follows the whole command array.
   // Neither is reached, so the failure carries out of the inner rows to the steps after them.
   EXPECT_EQ(Line("/sarvok/cmd/##/status/"), "(missing)");
   EXPECT_EQ(Line("/sarvok/fields/"), "(missing)");
}

}  // namespace
