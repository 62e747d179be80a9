/*
 * remoteVmdbTest.cpp --
 *
 *    The remote role's VMDB glue: the argument string and the qelctrl
 *    pipe in process; message events with the display side in a forked
 *    child and the fake parent's subscriber answering them; the remote
 *    manager's empty answers.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "childReports.h"
#include "fakeParent.h"
#include "logLines.h"
#include "msg.h"
#include "pollDefault.h"
#include "qelRole.h"
#include "qelRoleRemote.h"
#include "runUntil.h"
#include "vmdbCtx.h"

namespace {

/* Keeps the VMDB argument string the way the command line does. */
void
SetVmdbArgs(const std::string &args)
{
   std::vector<std::string> a = { "nelvor-lumivex", "-P", "2", "-@", args };
   std::vector<char *> argv;
   for (auto &s : a) {
      argv.push_back(s.data());
   }
   argv.push_back(nullptr);
   QELRoleRemote_ParseOptions((int)a.size(), argv.data());
}

class RemoteVmdbInProcess : public ::testing::Test {
protected:
   void SetUp() override
   {
      signal(SIGPIPE, SIG_IGN);
      PollDefaultOptions opts = { true, nullptr, nullptr };
      PollDefault_Init(&opts);
      log = nvltest::LogLines::Shared();
      log->Clear();
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vmdb), 0);
      nvltest::SetNonBlocking(vmdb[0]);
      nvltest::SetNonBlocking(vmdb[1]);
      ASSERT_EQ(pipe(qelctrl), 0);
   }
   void TearDown() override
   {
      QrVmdb_Exit();
      for (int fd : { vmdb[0], vmdb[1], qelctrl[0], qelctrl[1] }) {
         if (fd >= 0) {
            close(fd);
         }
      }
      Poll_Shutdown();
   }
   std::string Args(const std::string &extra)
   {
      return "vm=test;gui=true;vmdbPipeHandle=" + std::to_string(vmdb[1]) + extra;
   }

   nvltest::LogLines *log = nullptr;
   int vmdb[2] = { -1, -1 };
   int qelctrl[2] = { -1, -1 };
};

/* --- the argument string --- */

struct ArgsRow {
   const char *name;
   const char *args;      /* "%V" stands for a valid VMDB pipe descriptor */
   bool ok;
   const char *logLine;   /* or null */
};

class RemoteVmdbArgsTest : public RemoteVmdbInProcess,
                           public ::testing::WithParamInterface<ArgsRow> {};

TEST_P(RemoteVmdbArgsTest, InitFollowsTheArguments)
{
   const ArgsRow &row = GetParam();
   std::string args = row.args;
   size_t at = args.find("%V");
   if (at != std::string::npos) {
      args.replace(at, 2, std::to_string(vmdb[1]));
   }
   SetVmdbArgs(args);
   EXPECT_EQ(QrVmdb_Init(), row.ok) << log->Text();
   if (row.logLine != nullptr) {
      EXPECT_TRUE(log->Has(row.logLine)) << log->Text();
   }
   if (row.ok) {
      EXPECT_STREQ(QrVmdb_ComponentPath(), "/vm/#test/qel/");
   }
}

const ArgsRow kArgsRows[] = {
   { "Complete", "vm=test;gui=true;vmdbPipeHandle=%V", true, nullptr },
   { "GuiAnyCaseAndHexNumbers", "gui=TRUE;vm=test;vmdbMemMapSize=0x10;vmdbPipeHandle=%V", true,
     nullptr },
   { "NoVm", "gui=true;vmdbPipeHandle=%V", false,
     "QrVmdbParseVmdbArgs: Could not parse the vmIndex name\n" },
   { "VmNameTooLong", nullptr, false, "QrVmdbParseVmdbArgs: Could not parse the vmIndex name\n" },
   { "NoGui", "vm=test;vmdbPipeHandle=%V", false,
     "QrVmdbParseVmdbArgs: Could not parse the gui value\n" },
   { "PipeHandleWithTrailingLetters", "vm=test;gui=true;vmdbPipeHandle=12x", false,
     "QrVmdbParseVmdbArgs: Invalid value for vmdbPipeHandle=12x\n" },
   { "MemMapHandleEmpty", "vm=test;gui=true;vmdbMemMapHandle=;vmdbPipeHandle=%V", false,
     "QrVmdbParseVmdbArgs: Invalid value for vmdbMemMapHandle=\n" },
   { "NoPipeHandle", "vm=test;gui=true", false,
     "QrVmdbPublishOnPipe failed. The handle or FD -1 is not valid\n" },
   { "PipeHandleClosed", "vm=test;gui=true;vmdbPipeHandle=987", false,
     "QrVmdbPublishOnPipe failed. The handle or FD 987 is not valid\n" },
   { "NoQelctrlPipeStillSucceeds", "vm=test;gui=false;vmdbPipeHandle=%V", true, nullptr },
};

std::vector<ArgsRow>
ArgsRows()
{
   std::vector<ArgsRow> rows(std::begin(kArgsRows), std::end(kArgsRows));
   static const std::string longName = "vm=" + std::string(256, 'v') + ";gui=true";
   for (ArgsRow &r : rows) {
      if (r.args == nullptr) {
         r.args = longName.c_str();
      }
   }
   return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, RemoteVmdbArgsTest, ::testing::ValuesIn(ArgsRows()),
                         [](const auto &info) { return std::string(info.param.name); });

/* --- the qelctrl pipe --- */

TEST_F(RemoteVmdbInProcess, QelctrlPipeIsReadAsNameAndTokenThenClosed)
{
   std::string name = "abcdefghijklmnopqrstuvwxyz01234";
   std::string bytes = name + std::string(1, '\0') + std::string(40, '\x5a') + "extra";
   ASSERT_EQ(write(qelctrl[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
   SetVmdbArgs(Args(";qelctrlPipeHandle=" + std::to_string(qelctrl[0])));
   ASSERT_TRUE(QrVmdb_Init()) << log->Text();
   EXPECT_EQ(std::string(QrVmdb_ControlPipeName()), name);
   EXPECT_EQ(fcntl(qelctrl[0], F_GETFL), -1) << "the pipe is closed after the reads";
   qelctrl[0] = -1;
}

TEST_F(RemoteVmdbInProcess, QelctrlPipeClosedAfterTwentyBytesFailsInit)
{
   ASSERT_EQ(write(qelctrl[1], "01234567890123456789", 20), 20);
   close(qelctrl[1]);
   qelctrl[1] = -1;
   SetVmdbArgs(Args(";qelctrlPipeHandle=" + std::to_string(qelctrl[0])));
   EXPECT_FALSE(QrVmdb_Init());
   EXPECT_TRUE(log->Has("QrVmdbPublishOnPipe failed. Couldn't read qelctrl pipeName.\n"))
      << log->Text();
   qelctrl[0] = -1;
}

TEST_F(RemoteVmdbInProcess, QelctrlPipeWithoutTokenFailsInit)
{
   std::string bytes = std::string(31, 'n') + std::string(1, '\0') + "short";
   ASSERT_EQ(write(qelctrl[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
   close(qelctrl[1]);
   qelctrl[1] = -1;
   SetVmdbArgs(Args(";qelctrlPipeHandle=" + std::to_string(qelctrl[0])));
   EXPECT_FALSE(QrVmdb_Init());
   EXPECT_TRUE(log->Has("QrVmdbPublishOnPipe failed. Couldn't read qelctrlToken.\n"))
      << log->Text();
   qelctrl[0] = -1;
}

/* --- the VMDB descriptor --- */

TEST_F(RemoteVmdbInProcess, BlockingVmdbDescriptorIsMadeNonBlocking)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   /* Only so that a read that blocks comes back: the parent stays silent. */
   struct timeval guard = { 20, 0 };
   ASSERT_EQ(setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard), 0);
   ASSERT_EQ(fcntl(sv[1], F_GETFL) & O_NONBLOCK, 0);
   SetVmdbArgs("vm=test;gui=true;vmdbPipeHandle=" + std::to_string(sv[1]));
   EXPECT_TRUE(QrVmdb_Init()) << log->Text();
   EXPECT_NE(fcntl(sv[1], F_GETFL) & O_NONBLOCK, 0);
   QrVmdb_Exit();
   close(sv[0]);
   close(sv[1]);
}

/* --- the remote manager --- */

TEST_F(RemoteVmdbInProcess, RemoteManagerListsNothingAndClosesNothing)
{
   uint32_t ids[40] = {};
   EXPECT_TRUE(QELRemoteMgr_Init());
   EXPECT_EQ(QELRemoteMgr_ListConnections(ids, 40), 0u);
   EXPECT_FALSE(QELRemoteMgr_CloseConnection(7));
   EXPECT_TRUE(log->Has("QELRemoteMgr: CloseConnection: No such console found\n"))
      << log->Text();
}

/* --- message events: the display in a child, the fake parent answering --- */

enum class Ask { Post, Question, Hint, HintAsk };

struct EventRow {
   const char *name;
   Ask ask;
   int severity;                          /* for posts */
   std::vector<const char *> buttons;     /* for questions */
   int answer;                            /* what the parent answers */
   const char *type;
   const char *choiceType;
   const char *defaultChoice;
   const char *cancelChoice;
   std::vector<std::string> custom;       /* "index:text" choice nodes */
};

/* The display side: init, wait for the parent's go, ask, report the answer. */
int
DisplayAsks(int fd, int report, const EventRow &row, int count)
{
   PollDefaultOptions opts = { true, nullptr, nullptr };
   PollDefault_Init(&opts);
   SetVmdbArgs("vm=test;gui=true;vmdbPipeHandle=" + std::to_string(fd));
   if (!QrVmdb_Init()) {
      nvltest::Report(report, "init", "0");
      return 1;
   }
   nvltest::Report(report, "init", "1");
   /* The parent says it is mounted by setting attemptReconnect. */
   nvltest::RunPollUntil([] { return QrVmdb_GetBool("remote/attemptReconnect"); }, 60000);
   std::vector<const char *> buttons = row.buttons;
   buttons.push_back(nullptr);
   for (int i = 0; i < count; i++) {
      int answer = -2;
      switch (row.ask) {
      case Ask::Post:
         QrVmdb_Post((MsgSeverity)row.severity, "the text", "msg.test.id");
         answer = 0;
         break;
      case Ask::Question:
         answer = QrVmdb_Question(buttons.data(), "the text", "msg.test.id");
         break;
      case Ask::Hint:
      case Ask::HintAsk:
         answer = QrVmdb_Hint(row.ask == Ask::HintAsk, "the text", "msg.test.id");
         break;
      }
      nvltest::Report(report, "answer", std::to_string(answer));
   }
   /* Stay until the parent goes away. */
   nvltest::RunPollUntil([] { return false; }, 2000);
   QrVmdb_Exit();
   Poll_Shutdown();
   return 0;
}

class RemoteEventFixture : public ::testing::Test {
protected:
   void SetUp() override
   {
      signal(SIGPIPE, SIG_IGN);
   }
   void TearDown() override
   {
      /* The child first: it has no display core to take an exit request. */
      if (pid > 0) {
         kill(pid, SIGKILL);
         waitpid(pid, nullptr, 0);
      }
      parent.CloseVmdb();
      delete reports;
      Poll_Shutdown();
   }
   /* Forks the display; the test process then plays the parent. */
   void StartDisplay(const EventRow &row, int count)
   {
      StartChild([&](int fd, int report) { return DisplayAsks(fd, report, row, count); });
   }
   void StartChild(const std::function<int(int, int)> &display)
   {
      int sv[2], rep[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      ASSERT_EQ(pipe(rep), 0);
      nvltest::SetNonBlocking(sv[0]);
      nvltest::SetNonBlocking(sv[1]);
      pid = fork();
      if (pid == 0) {
         close(sv[0]);
         close(rep[0]);
         _exit(display(sv[1], rep[1]));
      }
      close(sv[1]);
      close(rep[1]);
      reports = new nvltest::Reports(rep[0]);
      PollDefaultOptions opts = { true, nullptr, nullptr };
      PollDefault_Init(&opts);
      ASSERT_EQ(reports->Next("init"), "1");
      ASSERT_TRUE(parent.AttachVmdb(sv[0], "test"));
      ASSERT_TRUE(parent.ConnectVmdb());
      ASSERT_TRUE(parent.Set("remote/attemptReconnect", "1"));
   }

   pid_t pid = -1;
   nvltest::Reports *reports = nullptr;
   nvltest::FakeParent parent;
};

class RemoteEventTest : public RemoteEventFixture,
                        public ::testing::WithParamInterface<EventRow> {};

TEST_P(RemoteEventTest, EventCarriesTheChoicesAndReturnsTheAnswer)
{
   const EventRow &row = GetParam();
   StartDisplay(row, 1);
   std::string e;
   ASSERT_TRUE(nvltest::RunPollUntil(
      [&] {
         std::vector<std::string> events = parent.Events();
         if (events.empty() || parent.Get(events[0] + "prompt") != "1") {
            return false;
         }
         e = events[0];
         return true;
      },
      30000));
   EXPECT_EQ(e, "msg/event/#_qel1/");
   EXPECT_EQ(parent.Get(e + "id"), "msg.test.id");
   EXPECT_EQ(parent.Get(e + "text"), "the text");
   EXPECT_EQ(parent.Get(e + "seq"), "0");
   EXPECT_EQ(parent.Get(e + "type"), row.type);
   EXPECT_EQ(parent.Get(e + "choiceType"), row.choiceType);
   EXPECT_EQ(parent.Get(e + "defaultChoice"), row.defaultChoice);
   EXPECT_EQ(parent.Get(e + "cancelChoice"), row.cancelChoice);
   for (const std::string &c : row.custom) {
      std::string index = c.substr(0, c.find(':'));
      std::string node = e + "choiceType/custom/choice/#" + index + "/";
      EXPECT_EQ(parent.Get(node + "text"), c.substr(c.find(':') + 1)) << node;
      EXPECT_EQ(parent.Get(node + "id"), index) << node;
   }
   EXPECT_EQ(parent.AnswerEvents(row.answer), 1);
   EXPECT_EQ(reports->Next("answer"), std::to_string(row.ask == Ask::Post ? 0 : row.answer));
}

/* Unset fields read back as the schema's defaults (defaultChoice 0, cancelChoice -1). */
const EventRow kEventRows[] = {
   { "PostInfo", Ask::Post, 0, {}, 0, "info", "ok", "0", "0", {} },
   { "PostWarning", Ask::Post, 2, {}, 0, "warning", "ok", "0", "0", {} },
   { "PostError", Ask::Post, 3, {}, 0, "error", "ok", "0", "0", {} },
   { "QuestionYesNo", Ask::Question, 0, { "Yes", "no" }, 1, "question", "yesNo", "0", "1", {} },
   { "QuestionOk", Ask::Question, 0, { "ok" }, 0, "question", "ok", "0", "0", {} },
   { "QuestionOkCancel", Ask::Question, 0, { "OK", "Cancel" }, 1, "question", "okCancel", "0",
     "1", {} },
   { "QuestionRetryCancel", Ask::Question, 0, { "retry", "cancel" }, 0, "question",
     "retryCancel", "0", "1", {} },
   { "QuestionYesNoMaybeIsCustom", Ask::Question, 0, { "yes", "no", "maybe" }, 2, "question",
     "custom", "0", "-1", { "0:yes", "1:no", "2:maybe" } },
   { "CustomCancelIsNoChoiceNode", Ask::Question, 0, { "keep", "cancel", "drop" }, 2, "question",
     "custom", "0", "1", { "0:keep", "2:drop" } },
   { "Hint", Ask::Hint, 0, {}, 0, "hint", "ok", "0", "0", {} },
   { "HintAsking", Ask::HintAsk, 0, {}, 1, "hintQuestion", "okCancel", "0", "1", {} },
};

INSTANTIATE_TEST_SUITE_P(Rows, RemoteEventTest, ::testing::ValuesIn(kEventRows),
                         [](const auto &info) { return std::string(info.param.name); });

/*
 * A panic posts its message and waits for the UI's answer. A UI that is
 * there but never answers must not keep the program up: past the limit
 * the program ends, with the panic's exit status.
 */
int
DisplayPanics(int fd, int report)
{
   PollDefaultOptions opts = { true, nullptr, nullptr };
   PollDefault_Init(&opts);
   SetVmdbArgs("vm=test;gui=true;vmdbPipeHandle=" + std::to_string(fd));
   if (!QrVmdb_Init()) {
      nvltest::Report(report, "init", "0");
      return 1;
   }
   nvltest::Report(report, "init", "1");
   nvltest::RunPollUntil([] { return QrVmdb_GetBool("remote/attemptReconnect"); }, 60000);
   QrVmdb_SetPanicAnswerLimit(300);
   MsgCallbackTable table;
   Msg_GetCallback(&table);
   table.post = QELRoleRemote_Post;
   Msg_SetCallback(&table);
   QELRoleMain_Panic("the test panics\n");
}

TEST_F(RemoteEventFixture, PanicEndsWhenTheUIDoesNotAnswer)
{
   StartChild(DisplayPanics);
   /* The UI has the panic's message in front of it and leaves it unanswered. */
   std::string e;
   ASSERT_TRUE(nvltest::RunPollUntil(
      [&] {
         for (const std::string &ev : parent.Events()) {
            if (parent.Get(ev + "prompt") == "1") {
               e = ev;
               return true;
            }
         }
         return false;
      },
      30000));
   EXPECT_EQ(parent.Get(e + "type"), "error");
   EXPECT_NE(parent.Get(e + "text").find("the test panics"), std::string::npos)
      << parent.Get(e + "text");
   int status = 0;
   ASSERT_TRUE(nvltest::RunPollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                     120000))
      << "the panicking display is still up";
   pid = -1;
   EXPECT_EQ(parent.Get(e + "input/choice"), "-1") << "nobody answered";
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 255);
}

TEST_F(RemoteEventFixture, OldAnsweredEventsGoAndAnUnansweredOneStopsThePruning)
{
   static const EventRow row = { "Q", Ask::Question, 0, { "yes", "no" }, 0, "", "", "", "", {} };
   const int count = 24;
   StartDisplay(row, count);
   /*
    * Every question is answered as it comes; once the display has moved
    * past the second, the parent takes its answer back, so that event
    * reads as unanswered from then on.
    */
   int answers = 0;
   bool reopened = false;
   ASSERT_TRUE(nvltest::RunPollUntil(
      [&] {
         for (const std::string &e : parent.Events()) {
            bool open = parent.Get(e + "prompt") == "1" && parent.Get(e + "input/choice") == "-1";
            if (open && !(reopened && e == "msg/event/#_qel2/")) {
               Vmdb_SetInt(parent.ui.ctx, (parent.Component() + e + "input/choice").c_str(), 0);
            }
            if (!reopened && e == "msg/event/#_qel3/") {
               Vmdb_SetInt(parent.ui.ctx,
                           (parent.Component() + "msg/event/#_qel2/input/choice").c_str(), -1);
               reopened = true;
            }
         }
         while (reports->Next("answer", 0) != "(none)") {
            answers++;
         }
         return answers == count;
      },
      120000));
   std::vector<std::string> events = parent.Events();
   auto has = [&](int n) {
      char key[32];
      snprintf(key, sizeof key, "msg/event/#_qel%x/", n);   /* numbered in hex */
      return std::find(events.begin(), events.end(), key) != events.end();
   };
   EXPECT_FALSE(has(1)) << "the oldest answered event goes";
   EXPECT_TRUE(has(2)) << "an unanswered event is kept";
   EXPECT_TRUE(has(3)) << "pruning stops at the unanswered one";
   EXPECT_TRUE(has(count));
}

} // namespace
