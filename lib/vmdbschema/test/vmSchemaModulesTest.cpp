/*
 * vmSchemaModulesTest.cpp --
 *
 *    The 69 generated feature modules under vm/#/wyx/sarvok: their command
 *    and state counts against a second, independent copy of the modules'
 *    summary, the rules every module follows, rows that are easy to get
 *    wrong, and what a clashing earlier declaration does.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "logLines.h"
#include "schemaTestUtil.h"
#include "vmSchema.h"
#include "vmdbCtxUtil.h"

namespace {

using schematest::SchemaPaths;

const std::string kFrame = "/vm/#/wyx/sarvok/";
const std::string kOp = kFrame + "cmd/##/op/";
const std::string kFields = kFrame + "fields/";

/* Module, its commands (0 for a module with none) and its state rows. */
struct ModuleCount {
   const char *name;
   size_t commands;
   size_t stateRows;
};

const ModuleCount kModules[] = {
   {"NVME", 7, 9},          {"SATA", 9, 9},           {"IDE", 0, 7},
   {"Disk", 41, 58},        {"Ethernet", 26, 53},     {"Serial", 6, 17},
   {"Audio", 8, 11},        {"VSock", 5, 10},         {"QAT", 0, 9},
   {"PrecisionClock", 0, 7}, {"VWDT", 1, 5},          {"Tools", 13, 66},
   {"GuestPeriodic", 0, 12}, {"GuestStats", 1, 13},   {"GuestIsolation", 0, 6},
   {"VMAutomation", 2, 19}, {"OpNotificationMgr", 0, 2}, {"QEL", 10, 47},
   {"Bootstrap", 7, 23},    {"Sched", 13, 31},        {"OverheadMem", 1, 18},
   {"VNUMA", 1, 4},         {"HotPlugManager", 7, 5}, {"Monitor", 1, 7},
   {"ConfigParams", 2, 11}, {"UUIDWYX", 1, 5},        {"KestroBridge", 2, 1},
   {"SnapshotTree", 2, 36}, {"Quorrel", 3, 22},       {"Sindral", 4, 15},
   {"SarvokSample", 12, 29}, {"GuestOps", 30, 1},     {"GuestInfo", 0, 11},
   {"GuestOS", 2, 7},       {"Heartbeat", 0, 2},      {"GuestAppMonitor", 0, 3},
   {"GuestQuiesce", 5, 3},  {"ToolsInstallManager", 3, 17}, {"CrashDetector", 0, 2},
   {"BRISEN", 11, 18},      {"NamespaceMgr", 7, 30},  {"DataSetsMgr", 6, 10},
   {"VMVariable", 2, 1},    {"GuestMemMaps", 2, 1},   {"TOLMAR", 1, 9},
   {"PowerState", 11, 14},  {"HotButton", 0, 2},      {"Snapshot", 10, 12},
   {"Migrate", 6, 13},      {"FaultTolerance", 12, 18}, {"FeatureCompat", 0, 21},
   {"Upgrade", 3, 7},       {"Bios", 9, 12},          {"EfiVars", 3, 10},
   {"Chipset", 3, 69},      {"PCIBridge", 0, 8},      {"PCIPassthru", 21, 41},
   {"DeviceGroup", 3, 8},   {"NVDimm", 2, 18},        {"VTPM", 1, 4},
   {"SCSI", 10, 14},        {"DeviceSwap", 2, 5},     {"Floppy", 5, 17},
   {"Parallel", 4, 12},     {"UsbDevice", 7, 12},     {"VUsb", 8, 23},
   {"Sensor", 9, 36},       {"MiscOpts", 23, 83},     {"LogWYX", 2, 3},
};

std::string
Rel(const std::string &path, const std::string &root)
{
   return path.substr(root.size());
}

/* The shared message list below a module's node, counted as one row there. */
bool
InsideMsgList(const std::string &rel)
{
   size_t at = rel.find("msgList/");
   return at != std::string::npos && rel.size() > at + strlen("msgList/");
}

class VmSchemaModulesTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_EQ(Vmdb_AllocDb(&db), 0);
      VmdbDeclBegin(&ctx, db);
      VmSchema_Declare(&ctx);
   }
   void TearDown() override { VmdbDb_Release(db); }

   bool Get(const std::string &path, VmdbSchemaNode *n)
   {
      *n = {};
      return VmdbDb_GetSchemaNode(db, path.c_str(), n) == 0;
   }
   std::string Line(const std::string &path)
   {
      VmdbSchemaNode n;
      if (!Get(path, &n)) {
         return "(missing)";
      }
      std::string s = schematest::Describe(n);
      VmdbDb_FreeSchemaNode(db, &n);
      return s;
   }

   VmdbDb *db = nullptr;
   VmdbDeclCtx ctx;
};

TEST_F(VmSchemaModulesTest, EachModuleHoldsTheCommandsAndStateRowsOfItsSummary)
{
   ASSERT_EQ(ctx.error, 0);
   EXPECT_EQ(sizeof kModules / sizeof kModules[0], 69u);
   std::vector<std::string> ops;
   for (const std::string &path : SchemaPaths(db, kOp.c_str())) {
      std::string rel = Rel(path, kOp);
      if (!rel.empty() && rel.find('/') == rel.size() - 1) {
         ops.push_back(rel.substr(0, rel.size() - 1));
      }
   }
   size_t counted = 0;
   for (const ModuleCount &m : kModules) {
      std::string prefix = std::string(m.name) + "_";
      size_t commands = 0;
      for (const std::string &op : ops) {
         commands += op.rfind(prefix, 0) == 0;
      }
      EXPECT_EQ(commands, m.commands) << m.name;
      counted += commands;

      std::string root = kFields + m.name + "/";
      size_t rows = 0;
      for (const std::string &path : SchemaPaths(db, root.c_str())) {
         std::string rel = Rel(path, root);
         rows += !rel.empty() && !InsideMsgList(rel);
      }
      EXPECT_EQ(rows, m.stateRows) << m.name;
   }
   /* Every command belongs to a listed module, and one placeholder stands for the rest. */
   EXPECT_EQ(ops.size(), counted + 1);
   EXPECT_EQ(std::count(ops.begin(), ops.end(), "_empty"), 1);

   std::set<std::string> modules;
   for (const std::string &path : SchemaPaths(db, kFields.c_str())) {
      std::string rel = Rel(path, kFields);
      if (!rel.empty() && rel.find('/') == rel.size() - 1) {
         modules.insert(rel.substr(0, rel.size() - 1));
      }
   }
   EXPECT_EQ(modules.size(), 69u);
}

/* Read the words, defaults and types of every module node in one walk. */
TEST_F(VmSchemaModulesTest, EveryModuleNodeFollowsTheModulesRules)
{
   ASSERT_EQ(ctx.error, 0);
   /* Defaults of "0" on an INT: a double carried as an integer, and sensor readings. */
   static const std::set<std::string> kZeroInts = {
      "SarvokSample_SetDoubleValue/in/newDoubleValue", "SarvokSample/doubleValue"};
   auto zeroInt = [](const std::string &rel) {
      auto endsWith = [&](const char *tail) {
         size_t n = strlen(tail);
         return rel.size() >= n && rel.compare(rel.size() - n, n, tail) == 0;
      };
      if (kZeroInts.count(rel) != 0) {
         return true;
      }
      if (rel.rfind("Sensor_", 0) == 0) {
         return !endsWith("/type") && !endsWith("/mode");
      }
      return rel.rfind("Sensor/", 0) == 0 && !endsWith("/mode");
   };
   size_t checked = 0;
   for (const std::string *root : {&kOp, &kFields}) {
      bool underOp = root == &kOp;
      for (const std::string &path : SchemaPaths(db, root->c_str())) {
         std::string rel = Rel(path, *root);
         if (rel.empty()) {
            continue;
         }
         rel.pop_back();
         VmdbSchemaNode n;
         ASSERT_TRUE(Get(path, &n)) << path;
         std::string d = n.defaultValue != nullptr ? n.defaultValue : "";
         uint32_t type = n.type, flags = n.flags;
         VmdbDb_FreeSchemaNode(db, &n);
         checked++;
         EXPECT_EQ(flags, underOp ? 7u : 1u) << path;
         if (InsideMsgList(rel + "/")) {
            continue;
         }
         switch (type) {
         case VMDB_TYPE_BOOL:
            EXPECT_EQ(d, "0") << path;
            break;
         case VMDB_TYPE_INT:
            EXPECT_EQ(d, zeroInt(rel) ? "0" : "-1") << path;
            break;
         case VMDB_TYPE_STR:
         case VMDB_TYPE_BINARY:
         case VMDB_TYPE_NODE:
            EXPECT_EQ(d, "") << path;
            break;
         default:
            ADD_FAILURE() << path << " has type " << schematest::TypeName(type);
         }
      }
   }
   EXPECT_GT(checked, 2800u);

   /* A command holds its in and nothing else. */
   for (const std::string &path : SchemaPaths(db, kOp.c_str())) {
      std::string rel = Rel(path, kOp);
      size_t slash = rel.find('/');
      if (rel.empty() || slash != rel.size() - 1 || rel == "_empty/") {
         continue;
      }
      size_t children = 0;
      for (const std::string &sub : SchemaPaths(db, path.c_str())) {
         std::string r = Rel(sub, path);
         children += !r.empty() && r.find('/') == r.size() - 1;
      }
      EXPECT_EQ(children, 1u) << path;
      EXPECT_EQ(Line(path + "in/"), "NODE||||7") << path;
   }
   for (const ModuleCount &m : kModules) {
      EXPECT_EQ(Line(kFields + m.name + "/_attached/"), "BOOL|0|||1") << m.name;
   }
}

TEST_F(VmSchemaModulesTest, RowsThatAreEasyToGetWrongAreDeclaredAsTabled)
{
   ASSERT_EQ(ctx.error, 0);
   static const struct {
      std::string path;
      const char *line;
   } kRows[] = {
      {kOp + "Disk_EnumIOFilters/in/devicelabel/", "STR||||7"},
      {kOp + "Disk_EnumIOFilters/in/deviceLabel/", "(missing)"},
      {kOp + "Disk_SetSpifFilters/in/devicelabel/", "STR||||7"},
      {kOp + "Sched_SetCpuLatencySensitivity/in/latencySensivity/", "INT|-1|||7"},
      {kOp + "Tools_SetSyncTime/in/synctime/", "BOOL|0|||7"},
      {kOp + "Ethernet_ConnectionControl/in/connectOp/", "INT|-1|||7"},
      {kOp + "Serial_ConnectionControl/in/operation/", "INT|-1|||7"},
      {kOp + "Audio_ConnectionControl/in/operation/", "INT|-1|||7"},
      {kOp + "GuestOps_SetFileAttributes/in/propBlob/", "BINARY||||7"},
      {kOp + "GuestOps_SetFileAttributes/in/authBlob/", "(missing)"},
      {kOp + "GuestOps_MoveFile/in/ToPathName/", "STR||||7"},
      {kOp + "PowerState_InitiatePowerOff/in/snapshotUid/", "INT|-1|||7"},
      {kOp + "PowerState_SetPowerTypeForPowerOff/in/powerOff/", "INT|-1|||7"},
      {kOp + "PowerState_SetRebootPowerOff/in/powerOff/", "BOOL|0|||7"},
      {kOp + "Sensor_SetMode/in/type/", "INT|-1|||7"},
      {kOp + "Sensor_SetLocation/in/latitude/", "INT|0|||7"},
      {kFields + "Sensor/location/latitude/", "INT|0|||1"},
      {kFields + "Sensor/location/mode/", "INT|-1|||1"},
      {kFields + "SnapshotTree/hasIndependentDisks/", "BOOL|0|||1"},
      {kFields + "SnapshotTree/snapshots/#/val/hasIndependentDisks/", "BOOL|0|||1"},
      {kFields + "Bootstrap/messages/#/val/msgList/#/argList/#/argType/", ""},
      {kFields + "Bootstrap/messages/#/val/msgList/msgList/", "(missing)"},
      {kFields + "Migrate/hostLogData/migrationId/", "INT|-1|||1"},
      {kFields + "Migrate/lastError/migrationId/", "INT|-1|||1"},
      {kFields + "Migrate/lastError/msgList/", "NODE||||1"},
      {kFields + "NVDimm/nvdimms/#/val/sizeMB/", "INT|-1|||1"},
      {kFields + "NVDimm/nvdimms/#/val/backing/#/val/sizeMB/", "INT|-1|||1"},
      {kFields + "VUsb/perUSB/#/val/pciSlot/", "BOOL|0|||1"},
      {kFields + "VUsb/perUSB/#/val/pciSlotNumber/", "INT|-1|||1"},
      {kFields + "MiscOpts/encryptionType/", "INT|-1|||1"},
      {kFields + "MiscOpts/stderrfile/", "STR||||1"},
      {kFields + "MiscOpts/stdinfile/", "STR||||1"},
      {kFields + "MiscOpts/stdoutfile/", "STR||||1"},
   };
   for (const auto &row : kRows) {
      std::string got = Line(row.path);
      if (row.line[0] == '\0') {
         /* The message list's own ENUM: present, whatever its values. */
         EXPECT_EQ(got.rfind("ENUM|", 0), 0u) << row.path << ": " << got;
      } else {
         EXPECT_EQ(got, row.line) << row.path;
      }
   }
   /* In order, and with nothing else: the arguments a reader reads by position. */
   auto args = [&](const std::string &cmd) {
      std::vector<std::string> out;
      for (const std::string &p : SchemaPaths(db, (kOp + cmd + "/in/").c_str())) {
         std::string r = Rel(p, kOp + cmd + "/in/");
         if (!r.empty()) {
            out.push_back(r);
         }
      }
      return out;
   };
   for (const char *empty : {"Disk_Shrink", "Bootstrap_Kill", "QEL_RefreshScreenshot",
                             "EfiVars_GetVariables", "MiscOpts_CryptographySwapControlCancel"}) {
      EXPECT_EQ(Line(kOp + empty + "/in/"), "NODE||||7") << empty;
      EXPECT_TRUE(args(empty).empty()) << empty;
   }
   EXPECT_EQ(args("GuestOps_MoveFile").size(), 4u);
   for (const char *state : {"KestroBridge", "VMVariable", "GuestMemMaps"}) {
      std::vector<std::string> rows;
      for (const std::string &p : SchemaPaths(db, (kFields + state + "/").c_str())) {
         rows.push_back(Rel(p, kFields + state + "/"));
      }
      EXPECT_EQ(rows, (std::vector<std::string>{"", "_attached/"})) << state;
   }
}

/* An earlier, different declaration of one module node stops the schema there. */
TEST(VmSchemaModulesClashTest, AnEarlierStrNodeStopsTheDeclarationAtTheModule)
{
   VmdbDb *db = nullptr;
   ASSERT_EQ(Vmdb_AllocDb(&db), 0);
   VmdbDeclCtx pre;
   VmdbDeclBegin(&pre, db);
   for (const char *name : {"vm", "#", "wyx", "sarvok", "fields", "NVME", "perHBA", "#", "val"}) {
      VmdbDeclNode(&pre, name, VMDB_TYPE_NODE, NULL, "test", __LINE__);
      VmdbDeclPush(&pre, "test", __LINE__);
   }
   VmdbDeclNode(&pre, "busType", VMDB_TYPE_STR, NULL, "test", __LINE__);
   ASSERT_EQ(pre.error, 0);

   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   VmdbDeclCtx ctx;
   VmdbDeclBegin(&ctx, db);
   VmSchema_Declare(&ctx);
   EXPECT_EQ(ctx.error, -13);
   EXPECT_TRUE(log->HasLine("sarvok-vmdb-source/NVME_schema:")) << log->Text();
   EXPECT_TRUE(log->HasLine("Schema declaration error: -13")) << log->Text();
   VmdbSchemaNode n = {};
   /* The modules after NVME in the list are not declared. */
   EXPECT_NE(VmdbDb_GetSchemaNode(db, (kFields + "PCIPassthru/").c_str(), &n), 0);
   VmdbDb_Release(db);
}

} // namespace
