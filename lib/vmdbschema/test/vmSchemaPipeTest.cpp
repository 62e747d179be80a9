/*
 * vmSchemaPipeTest.cpp --
 *
 *    The VM schema's flag words and defaults as the parent UI meets them
 *    over the pipe: the display's database (a child process) publishes,
 *    the UI test peer of testlib mounts /access/ and /vm/#VM/ and writes.
 *    The child reports what it saw as "key=value" lines on a second pipe.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "logLines.h"
#include "pollDefault.h"
#include "childReports.h"
#include "runUntil.h"
#include "vmdbGetValue.h"
#include "vmdbCnx.h"
#include "vmdbCtx.h"
#include "vmdbUiPeer.h"

namespace {

// The trailing slash lets tests append relative names directly: kVm + "cfgPath" is
// /vm/#VM/cfgPath, one element of the schema's /vm/# array.
const std::string kVm = "/vm/#VM/";

using nvltest::Report;
using nvltest::Reports;
using nvltest::SetNonBlocking;

/* --- the display side (child) -------------------------------------- */

struct Display {
   VmdbCtx *ctx = nullptr;
   int report = -1;
   // Latches once the connection node has been observed, so that the time before it exists does
   // not count as a departure.
   bool seen = false;
   bool gone = false;
};

// Serves two kinds of registration, told apart by the number given to Vmdb_RegisterCallback: 1 for
// the command subtrees, whose sets become "set" report lines, and 2 for the connection list.
// DisplayMain also calls it directly with 2 and a null list, which works because that branch does
// not read the list.
void
DisplayNotify(void *clientData, uint64_t callbackData, VmdbUpdate *list)
{
   Display *d = static_cast<Display *>(clientData);
   if (callbackData == 1) {
      for (VmdbUpdate *u = list; u != nullptr; u = u->next) {
         // Updates with another op are passed over. One commit can give several "set" lines, one
         // for each matching update, so a test may have to read past some.
         if (u->op == 1) {
            Report(d->report, "set", u->path);
         }
      }
      return;
   }
   bool unset = Vmdb_IsUnset(d->ctx, "/db/connection/#1/") != 0;
   d->seen = d->seen || !unset;
   // Both flags only go from false to true. A node that reads unset, set, unset gives gone =
   // false, false, true; testing unset alone would end the child before the connection was up.
   d->gone = d->gone || (d->seen && unset);
}

// Runs as the whole life of the child process: publish values, add the connection, register
// callbacks, poll until the peer has gone, then send the log and exit. The return value is 0
// whatever happened, because results travel as report lines.
int
DisplayMain(int fd, int report)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();   /* what the parent logged before the fork */
   PollDefaultOptions opts = {true, nullptr, nullptr};
   PollDefault_Init(&opts);
   Display d;
   d.report = report;
   VmdbDb *db = nvltest::VmdbNewDisplayDb();
   Vmdb_AllocCtx(db, &d.ctx);
   /* One commit: a value the peer may read and one it must never see. */
   Vmdb_BeginTransaction(d.ctx);
   Vmdb_Set(d.ctx, (kVm + "keyLocatorCache").c_str(), "secret-key-list");
   Vmdb_Set(d.ctx, (kVm + "cfgPath").c_str(), "/vms/a.cfg");
   /* A configuration request: its key must stay here, its name may go. */
   Vmdb_Set(d.ctx, (kVm + "tmp/setCfgStateReq/#1/in/val/dataFileKey").c_str(), "key-bytes");
   Vmdb_Set(d.ctx, (kVm + "tmp/setCfgStateReq/#1/in/val/name").c_str(), "a VM");
   Vmdb_EndTransaction(d.ctx, true);

   IVmdbPoll *poll = OnPoll_NewForClass(15);
   VmdbPipeStream *s = VmdbPipeStreams_New(fd, false);
   s->Retain(s);
   char path[VMDB_MAX_PATH] = "";
   VmdbError r = Vmdb_AddConnection(db, VMDB_CNX_PUBLISHER, s, poll, path);
   s->Release(s);
   poll->Release(poll);
   Report(report, "cnx", std::to_string(r >= 0));

   IVmdbPoll *own = OnPoll_NewForClass(15);
   Vmdb_SetPoll(d.ctx, own);
   own->Release(own);
   Vmdb_SetCtxParam(d.ctx, VMDB_PARAM_NOTIFY_FN, (uint64_t)(uintptr_t)DisplayNotify);
   // d lives on this stack frame and is passed as an integer, so the context must be freed before
   // the function returns, as it is below.
   Vmdb_SetCtxParam(d.ctx, VMDB_PARAM_CLIENT_DATA, (uint64_t)(uintptr_t)&d);
   Vmdb_RegisterCallback(d.ctx, "/access/vmuser/cmd/", VMDB_CB_SUBTREE | VMDB_CB_COLLECT, 1);
   Vmdb_RegisterCallback(d.ctx, (kVm + "cmd/").c_str(), VMDB_CB_SUBTREE | VMDB_CB_COLLECT, 1);
   Vmdb_RegisterCallback(d.ctx, (kVm + "wyx/").c_str(), VMDB_CB_SUBTREE | VMDB_CB_COLLECT, 1);
   Vmdb_RegisterCallback(d.ctx, "/db/connection/", VMDB_CB_SUBTREE | VMDB_CB_COLLECT, 2);
   // The connection was added before its callback was registered, so its creation may already have
   // passed. This direct look sets seen in that case; without it gone could stay false until the
   // 60 seconds ran out.
   DisplayNotify(&d, 2, nullptr);
   nvltest::RunPollUntil([&] { return d.gone; }, 60000);
   // Sent only after the loop, so the lines cover the whole session and stand before "gone" in the
   // pipe.
   for (const std::string &line : log->lines) {
      if (line.find("Attempt to violate") != std::string::npos) {
         Report(report, "log", line);
      }
   }
   Report(report, "gone", std::to_string(d.gone));
   // Taken down in reverse: the context that refers to d and db goes first, then the connections,
   // the database and last the poll.
   Vmdb_FreeCtx(d.ctx);
   VmdbDbRemoveCnx(db, NULL);
   VmdbDb_Release(db);
   Poll_Shutdown();
   close(report);
   return 0;
}

/* --- the UI side (parent) ------------------------------------------ */

std::string
Get(VmdbCtx *ctx, const std::string &path)
{
   return nvltest::VmdbGetValue(ctx, path);
}

// Forks a fresh display for each test. SetUp leaves the parent with one socket end in fd, which
// the test hands to ui.Connect, and with the reader of the child's reports; Finish ends the
// session and collects the child.
class VmSchemaPipeTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // Set before the fork so that both processes inherit it: a write to a socket or pipe whose
      // other end has closed then returns an error instead of killing the process.
      signal(SIGPIPE, SIG_IGN);
      log = nvltest::LogLines::Shared();
      log->Clear();
      int sv[2];
      int rep[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      ASSERT_EQ(pipe(rep), 0);
      SetNonBlocking(sv[0]);
      SetNonBlocking(sv[1]);
      // The fork comes before PollDefault_Init, so parent and child each set up a poll of their
      // own.
      pid = fork();
      if (pid == 0) {
         // Each side closes the ends it does not use. If the child kept sv[0], closing the UI's
         // end would not end the stream and the child would not notice that the peer had gone.
         close(sv[0]);
         close(rep[0]);
         // _exit keeps the child from returning into the test runner and from running its exit
         // handlers a second time.
         _exit(DisplayMain(sv[1], rep[1]));
      }
      close(sv[1]);
      close(rep[1]);
      fd = sv[0];
      reports = new Reports(rep[0]);
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
   }
   void TearDown() override
   {
      Finish();
      delete reports;
      Poll_Shutdown();
   }
   /* The UI goes away; the display reports its log lines and exits. */
   void Finish()
   {
      // Makes a second call harmless: a test that has called Finish itself leaves pid at -1, and
      // so does a SetUp that stopped before the fork.
      if (pid <= 0) {
         return;
      }
      // Closing the peer removes the connection node in the display, which is what ends the
      // child's loop.
      ui.Close();
      EXPECT_EQ(reports->Next("gone"), "1");
      int status = 0;
      EXPECT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      pid = -1;
   }
   /* Mounts path; returns the request's result (0 done, else its code). */
   VmdbError Mount(const std::string &path)
   {
      std::string req;
      EXPECT_EQ(ui.RequestMount(path, path, true, false, &req), 0);
      // A result of 1 means the request is still pending. If 30 seconds pass, the function returns
      // that 1, which differs from the 0 or negative code callers compare with.
      EXPECT_TRUE(nvltest::RunPollUntil([&] { return ui.MountResult(req) != 1; }, 30000));
      return ui.MountResult(req);
   }

   nvltest::LogLines *log = nullptr;
   pid_t pid = -1;
   int fd = -1;
   Reports *reports = nullptr;
   nvltest::VmdbUiPeer ui;
};

TEST_F(VmSchemaPipeTest, PeerSetsCommandsButNotReadOnlyValuesAndNeverSeesHiddenOnes)
{
   ASSERT_EQ(ui.Connect(fd, true), 0);
   EXPECT_EQ(reports->Next("cnx"), "1");
   ASSERT_EQ(Mount("/access/"), 0);
   ASSERT_EQ(Mount(kVm), 0);

   /* The commit that brought cfgPath would have brought the cache too. */
   EXPECT_TRUE(nvltest::RunPollUntil(
      [&] { return Get(ui.ctx, kVm + "cfgPath") == "/vms/a.cfg"; }, 30000));
   EXPECT_EQ(Get(ui.ctx, kVm + "keyLocatorCache"), "(unset)");

   /* A command element (word 7) is accepted and reaches the display. */
   char rel[VMDB_MAX_PATH], elem[VMDB_MAX_PATH];
   ASSERT_EQ(Vmdb_BeginTransaction(ui.ctx), 0);
   // A result of 1 here means a new element was made. rel receives its path, which Vmdb_GetAbsPath
   // turns into an absolute one ending in a slash, so "op" can be appended to it.
   ASSERT_EQ(Vmdb_NewArrayIndex(ui.ctx, "/access/vmuser/cmd/##", rel), 1);
   ASSERT_EQ(Vmdb_GetAbsPath(ui.ctx, rel, elem), 0);
   std::string cmd = elem;
   ASSERT_EQ(Vmdb_Set(ui.ctx, (cmd + "op").c_str(), "createSession"), 0);
   ASSERT_EQ(Vmdb_Set(ui.ctx, (cmd + "op/createSession/in/username").c_str(), "u"), 0);
   EXPECT_EQ(Vmdb_EndTransaction(ui.ctx, true), 0);
   std::string seen = reports->Next("set");
   // rfind with position 0 succeeds only at the start, so this is a prefix test; the index after
   // ## is not known in advance.
   EXPECT_EQ(seen.rfind("/access/vmuser/cmd/##", 0), 0u) << seen;

   /* cfgPath (word 1) is the publisher's alone. */
   EXPECT_EQ(Vmdb_Set(ui.ctx, (kVm + "cfgPath").c_str(), "/elsewhere.cfg"), -37);
   EXPECT_EQ(Get(ui.ctx, kVm + "cfgPath"), "/vms/a.cfg");
   // The display sends its log lines only once the peer is gone, so the session must end here,
   // before "log" is read. TearDown's own call then does nothing.
   Finish();
   std::string violation = reports->Next("log", 1000);
   EXPECT_EQ(violation.rfind("Attempt to violate field protection bit: " + kVm + "cfgPath", 0),
             0u)
      << violation;
}

TEST_F(VmSchemaPipeTest, PeerSetsMachineCommandArgumentsButNeverItsStatusOrDataFileKeys)
{
   ASSERT_EQ(ui.Connect(fd, true), 0);
   EXPECT_EQ(reports->Next("cnx"), "1");
   ASSERT_EQ(Mount(kVm), 0);

   const std::string req = kVm + "tmp/setCfgStateReq/#1/in/val/";
   // name and dataFileKey were published in one commit, so once the name has arrived, the key's
   // absence is a result and not a matter of timing.
   EXPECT_TRUE(nvltest::RunPollUntil([&] { return Get(ui.ctx, req + "name") == "a VM"; }, 30000));
   EXPECT_EQ(Get(ui.ctx, req + "dataFileKey"), "(unset)");

   char rel[VMDB_MAX_PATH], elem[VMDB_MAX_PATH];
   ASSERT_EQ(Vmdb_BeginTransaction(ui.ctx), 0);
   ASSERT_EQ(Vmdb_NewArrayIndex(ui.ctx, (kVm + "cmd/##").c_str(), rel), 1);
   ASSERT_EQ(Vmdb_GetAbsPath(ui.ctx, rel, elem), 0);
   std::string cmd = elem;
   ASSERT_EQ(Vmdb_Set(ui.ctx, (cmd + "op").c_str(), "setCfgState"), 0);
   ASSERT_EQ(Vmdb_Set(ui.ctx, (cmd + "op/setCfgState/in/val/guestOS").c_str(), "other"), 0);
   ASSERT_EQ(Vmdb_Set(ui.ctx, (cmd + "op/setCfgState/in/remDev/#1/connected").c_str(), "1"), 0);
   EXPECT_EQ(Vmdb_EndTransaction(ui.ctx, true), 0);
   std::string seen = reports->Next("set");
   EXPECT_EQ(seen.rfind(kVm + "cmd/##", 0), 0u) << seen;

   /* The status belongs to the machine that runs the command. */
   EXPECT_EQ(Vmdb_Set(ui.ctx, (cmd + "status").c_str(), "done"), -37);
}

/* Configuration and USB devices change only through requests and commands. */
TEST_F(VmSchemaPipeTest, PeerChangesHostProcessStateOnlyThroughRequestsAndCommands)
{
   ASSERT_EQ(ui.Connect(fd, true), 0);
   EXPECT_EQ(reports->Next("cnx"), "1");
   ASSERT_EQ(Mount(kVm), 0);
   const std::string wyx = kVm + "wyx/";

   EXPECT_EQ(Vmdb_Set(ui.ctx, (wyx + "cfgState/val/guestOS").c_str(), "other"), -37);

   char rel[VMDB_MAX_PATH], elem[VMDB_MAX_PATH];
   ASSERT_EQ(Vmdb_BeginTransaction(ui.ctx), 0);
   ASSERT_EQ(Vmdb_NewArrayIndex(ui.ctx, (wyx + "cfgState/req/#").c_str(), rel), 1);
   ASSERT_EQ(Vmdb_GetAbsPath(ui.ctx, rel, elem), 0);
   std::string req = elem;
   ASSERT_EQ(Vmdb_Set(ui.ctx, (req + "val/guestOS").c_str(), "other"), 0);
   ASSERT_EQ(Vmdb_Set(ui.ctx, (req + "param/cmdPath").c_str(), "/vm/#VM/cmd/#1/"), 0);
   EXPECT_EQ(Vmdb_EndTransaction(ui.ctx, true), 0);
   std::string seen = reports->Next("set");
   EXPECT_EQ(seen.rfind(wyx + "cfgState/req/#", 0), 0u) << seen;

   ASSERT_EQ(Vmdb_BeginTransaction(ui.ctx), 0);
   ASSERT_EQ(Vmdb_NewArrayIndex(ui.ctx, (wyx + "usbCmd/##").c_str(), rel), 1);
   ASSERT_EQ(Vmdb_GetAbsPath(ui.ctx, rel, elem), 0);
   std::string usb = elem;
   ASSERT_EQ(Vmdb_Set(ui.ctx, (usb + "op").c_str(), "smartCardEmulation"), 0);
   EXPECT_EQ(Vmdb_EndTransaction(ui.ctx, true), 0);
   /* The request's own sets may come first. */
   for (int i = 0; i < 8 && seen.rfind(wyx + "usbCmd/##", 0) != 0; i++) {
      seen = reports->Next("set");
   }
   EXPECT_EQ(seen.rfind(wyx + "usbCmd/##", 0), 0u) << seen;
   EXPECT_EQ(Vmdb_Set(ui.ctx, (usb + "status").c_str(), "done"), -37);
}

/*
 * The peer's own declaration of cfgPath against the display's: another
 * default refuses the schema; an empty default or another word is the
 * same declaration.
 */
struct PeerCfgPathRow {
   const char *name;
   const char *defaultValue;
   uint32_t word;
   VmdbError mount;
};

class VmSchemaPipePeerDeclTest : public VmSchemaPipeTest,
                                 public ::testing::WithParamInterface<PeerCfgPathRow> {};

TEST_P(VmSchemaPipePeerDeclTest, PeerDeclarationIsComparedWithoutItsWord)
{
   const PeerCfgPathRow &row = GetParam();
   VmdbDb *own = nullptr;
   ASSERT_EQ(Vmdb_AllocDb(&own), 0);
   VmdbDeclCtx decl;
   VmdbDeclBegin(&decl, own);
   VmdbDeclNode(&decl, "vm", VMDB_TYPE_NODE, NULL, "test", __LINE__);
   VmdbDeclPush(&decl, "test", __LINE__);
   VmdbDeclNode(&decl, "#", VMDB_TYPE_NODE, NULL, "test", __LINE__);
   VmdbDeclPush(&decl, "test", __LINE__);
   // Must come after the push and before the node, because the word applies to nodes declared from
   // here on at this level.
   VmdbDeclSetLevelFlags(&decl, row.word);
   VmdbDeclNode(&decl, "cfgPath", VMDB_TYPE_STR, row.defaultValue, "test", __LINE__);
   VmdbDeclPop(&decl, "test", __LINE__);
   VmdbDeclPop(&decl, "test", __LINE__);
   ASSERT_EQ(VmdbDeclEnd(&decl, "test", __LINE__), 0);

   // Connects with own as the peer's database, so the display's schema is added on top of the
   // declaration above.
   ASSERT_EQ(ui.Connect(fd, true, false, own), 0);
   EXPECT_EQ(reports->Next("cnx"), "1");
   EXPECT_EQ(Mount(kVm), row.mount);
   bool refused = log->HasLine("VmdbAddSchema failed: path: /vm/#/cfgPath");
   EXPECT_EQ(refused, row.mount < 0) << log->Text();
   if (row.mount < 0) {
      EXPECT_TRUE(log->HasLine("VmdbCnxRecvSchema failed for '")) << log->Text();
      EXPECT_TRUE(log->HasLine("': (-13) Schema mismatch")) << log->Text();
   }
}

const PeerCfgPathRow kPeerCfgPathRows[] = {
   {"AnotherDefault", "/default.cfg", 1, -13},
   {"EmptyDefault", "", 1, 0},
   {"AnotherWord", NULL, 7, 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, VmSchemaPipePeerDeclTest, ::testing::ValuesIn(kPeerCfgPathRows),
                         [](const ::testing::TestParamInfo<PeerCfgPathRow> &info) {
                            return std::string(info.param.name);
                         });

/* A module command is the peer's to write; a module's state is not. */
TEST_F(VmSchemaPipeTest, PeerWritesModuleCommandsButNotModuleState)
{
   ASSERT_EQ(ui.Connect(fd, true), 0);
   EXPECT_EQ(reports->Next("cnx"), "1");
   ASSERT_EQ(Mount(kVm), 0);
   const std::string frame = kVm + "wyx/sarvok/";

   char rel[VMDB_MAX_PATH], elem[VMDB_MAX_PATH];
   ASSERT_EQ(Vmdb_BeginTransaction(ui.ctx), 0);
   ASSERT_EQ(Vmdb_NewArrayIndex(ui.ctx, (frame + "cmd/##").c_str(), rel), 1);
   ASSERT_EQ(Vmdb_GetAbsPath(ui.ctx, rel, elem), 0);
   std::string cmd = elem;
   ASSERT_EQ(Vmdb_Set(ui.ctx, (cmd + "op").c_str(), "NVME_SetBusType"), 0);
   ASSERT_EQ(Vmdb_Set(ui.ctx, (cmd + "op/NVME_SetBusType/in/deviceLabel").c_str(), "nvme0"), 0);
   ASSERT_EQ(Vmdb_Set(ui.ctx, (cmd + "op/NVME_SetBusType/in/busType").c_str(), "2"), 0);
   EXPECT_EQ(Vmdb_EndTransaction(ui.ctx, true), 0);
   std::string seen = reports->Next("set");
   EXPECT_EQ(seen.rfind(frame + "cmd/##", 0), 0u) << seen;

   EXPECT_EQ(Vmdb_Set(ui.ctx, (frame + "fields/NVME/_attached").c_str(), "1"), -37);
}

/* A parent whose own declaration of one module node differs refuses the schema. */
struct ClashRow {
   const char *name;
   std::vector<const char *> parents;  /* below /vm/#/wyx/sarvok/fields/ */
   const char *leaf;
   VmdbSchemaType type;
   const char *defaultValue;
};

class VmSchemaPipeClashTest : public VmSchemaPipeTest,
                              public ::testing::WithParamInterface<ClashRow> {};

TEST_P(VmSchemaPipeClashTest, ParentWithAnotherModuleNodeRefusesTheSchema)
{
   const ClashRow &row = GetParam();
   VmdbDb *own = nullptr;
   ASSERT_EQ(Vmdb_AllocDb(&own), 0);
   VmdbDeclCtx decl;
   VmdbDeclBegin(&decl, own);
   std::vector<const char *> path = {"vm", "#", "wyx", "sarvok", "fields"};
   path.insert(path.end(), row.parents.begin(), row.parents.end());
   // Each name is declared and entered in turn. For NvmeBusTypeAsStr that is 5 + 4 = 9 pushes, the
   // leaf becomes /vm/#/wyx/sarvok/fields/NVME/perHBA/#/val/busType, and the loop below makes 9
   // pops.
   for (const char *name : path) {
      VmdbDeclNode(&decl, name, VMDB_TYPE_NODE, NULL, "test", __LINE__);
      VmdbDeclPush(&decl, "test", __LINE__);
   }
   VmdbDeclNode(&decl, row.leaf, row.type, row.defaultValue, "test", __LINE__);
   for (size_t i = 0; i < path.size(); i++) {
      VmdbDeclPop(&decl, "test", __LINE__);
   }
   ASSERT_EQ(VmdbDeclEnd(&decl, "test", __LINE__), 0);

   ASSERT_EQ(ui.Connect(fd, true, false, own), 0);
   EXPECT_EQ(reports->Next("cnx"), "1");
   EXPECT_EQ(Mount(kVm), -13);
   EXPECT_TRUE(log->HasLine("': (-13) Schema mismatch")) << log->Text();
}

// Each row has to differ from the module's own declaration in type or default; a row that came to
// match would mount with 0 and fail.
INSTANTIATE_TEST_SUITE_P(
   Modules, VmSchemaPipeClashTest,
   ::testing::Values(
      ClashRow{"NvmeBusTypeAsStr", {"NVME", "perHBA", "#", "val"}, "busType", VMDB_TYPE_STR,
               NULL},
      ClashRow{"SampleDoubleWithMinusOne", {"SarvokSample"}, "doubleValue", VMDB_TYPE_INT, "-1"},
      ClashRow{"PowerStateAsStr", {"PowerState"}, "powerState", VMDB_TYPE_STR, NULL},
      ClashRow{"CpuidRegisterAsInt", {"Chipset", "cpuID0"}, "eax", VMDB_TYPE_INT, "-1"},
      ClashRow{"LatitudeWithMinusOne", {"Sensor", "location"}, "latitude", VMDB_TYPE_INT, "-1"}),
   [](const ::testing::TestParamInfo<ClashRow> &info) { return info.param.name; });

} // namespace
