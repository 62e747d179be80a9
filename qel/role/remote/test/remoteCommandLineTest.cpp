/*
 * remoteCommandLineTest.cpp --
 *
 *    The display program's command line and hand-over, against the real
 *    binary started by the fake parent: what makes it refuse to run, and
 *    which broken hand-over messages end it in Panic, and the product its
 *    log header names. Option values that leave the program running are
 *    checked in process.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fakeParent.h"
#include "pollDefault.h"
#include "qelRole.h"
#include "qelRoleRemote.h"
#include "xvfb.h"

namespace {

/* The refusal, and right below it who does start the program. */
const char kRefusal[] = ": this executable should not be invoked directly.\nIts parent UI starts "
                        "it; to show a console, run nelvor-parent-ui SERVER (nelvor-parent-ui "
                        "--help).\n";

// Only an ordinary exit gives a status; an end by signal gives -1, which equals neither the 1 of a
// refusal nor the 255 of a panic, so a crash cannot pass for either.
int
ExitCode(int status)
{
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RemoteCommandLineTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      PollDefaultOptions opts = { true, nullptr, nullptr };
      PollDefault_Init(&opts);
   }
   // Runs in reverse of the set-up, also after a failed ASSERT in the test body: the poll loop was
   // there before the parent, so it goes after it.
   void TearDown() override
   {
      parent.Stop();
      Poll_Shutdown();
   }
   /* Starts the program on its own X display. */
   bool Start(nvltest::FakeParentOptions o)
   {
      // Without a display the parent is not started at all, and the caller's ASSERT ends the test.
      if (!xvfb.Start()) {
         return false;
      }
      // The options came by value, so the display name goes into this call's copy and the caller's
      // stay as they were.
      o.display = xvfb.name;
      return parent.Start(o);
   }

   // Declared before the parent, so destroyed after it: the X server object outlives the parent
   // whose program draws on it.
   nvltest::Xvfb xvfb;
   nvltest::FakeParent parent;
};

/* --- refusals: exit status 1 after the "don't run directly" message --- */

struct RefusalRow {
   const char *name;
   std::vector<std::string> args;
};

class RemoteRefusalTest : public RemoteCommandLineTest,
                          public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(RemoteRefusalTest, ExitsWithStatusOneAfterTheMessage)
{
   nvltest::FakeParentOptions o;
   // With rawArgs the row alone decides about -P and -@. An empty row is refused here, while an
   // empty row of the hand-over table, run without rawArgs, gets as far as the hand-over.
   o.rawArgs = true;
   o.args = GetParam().args;
   o.writeQelctrl = false;
   // Goes to the parent directly, not through the fixture's Start, so no X server is brought up
   // for these rows.
   ASSERT_TRUE(parent.Start(o));
   int status = parent.WaitExit(60000);
   EXPECT_EQ(ExitCode(status), 1) << parent.Output();
   // The status alone could come from another failure that ends in 1, so the text must match too.
   // It is sought anywhere in the output, as it begins after the colon.
   EXPECT_NE(parent.Output().find(kRefusal), std::string::npos) << parent.Output();
}

// The names become parts of test names, so they must be unique and hold only letters, digits and
// underscores. "3x" begins with a valid number, so a parser that stopped at the first wrong
// character would take it for descriptor 3.
const RefusalRow kRefusals[] = {
   { "NoArguments", {} },
   { "AskedForHelp", { "--help" } },
   { "ProtocolWithoutVmdbArguments", { "-P", "2" } },
   { "VmdbArgumentsWithoutProtocol", { "-@", "vm=test;gui=true" } },
   { "UnknownOption", { "-P", "2", "-@", "vm=test;gui=true", "--frobnicate" } },
   { "UnknownLetter", { "-P", "2", "-@", "vm=test;gui=true", "-Z" } },
   { "HandoverNamingAClosedDescriptor", { "-P", "2", "-@", "vm=test;gui=true", "-H", "977" } },
   { "HandoverThatIsNoNumber", { "-P", "2", "-@", "vm=test;gui=true", "-H", "3x" } },
   { "HandoverThatIsNegative", { "-P", "2", "-@", "vm=test;gui=true", "-H", "-1" } },
};

// A row's name ends the full test name, for example
// Rows/RemoteRefusalTest.ExitsWithStatusOneAfterTheMessage/NoArguments.
INSTANTIATE_TEST_SUITE_P(Rows, RemoteRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

/* Without a log file the program says so on the console before it ends. */
TEST_F(RemoteCommandLineTest, NoLogFileIsToldInWordsOnTheConsole)
{
   nvltest::FakeParentOptions o;
   o.rawArgs = true;
   // The protocol and the VMDB arguments are in order, so that only the log path can stop the
   // program.
   o.args = { "-P", "2", "-@", "vm=test;gui=true", "-L", "/nonexistent-dir/lumivex.log" };
   o.writeQelctrl = false;
   ASSERT_TRUE(parent.Start(o));
   // The status is not looked at; the wait is there so that the output is searched after the
   // program's end.
   parent.WaitExit(60000);
   EXPECT_NE(parent.Output().find("Nelvor Lumivex Error:\nUnable to proceed without a log "
                                  "file.\n"),
             std::string::npos)
      << parent.Output();
}

/* --- hand-over failures: Panic during initialisation --- */

enum class Send { Nothing, NoDescriptor, TwoDescriptors, CutAfter100, Empty, CloseSocket };

struct PanicRow {
   const char *name;
   std::vector<std::string> args;
   Send send;
   // Null means that no further line is checked, not that none may appear.
   const char *logLine;   /* or null */
   const char *panic;
};

class RemoteHandoverPanicTest : public RemoteCommandLineTest,
                                public ::testing::WithParamInterface<PanicRow> {};

TEST_P(RemoteHandoverPanicTest, EndsInPanic)
{
   const PanicRow &row = GetParam();
   nvltest::FakeParentOptions o;
   o.args = row.args;
   ASSERT_TRUE(Start(o));
   int pair[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
   // The record is complete in itself, so each sending case spoils one thing: the number of
   // descriptors or the number of bytes.
   std::vector<uint8_t> record = nvltest::HandoverRecord::Socket("host").Bytes();
   switch (row.send) {
   case Send::Nothing:
      break;
   case Send::NoDescriptor:
      ASSERT_TRUE(parent.SendRaw(record.data(), record.size(), {}));
      break;
   case Send::TwoDescriptors:
      ASSERT_TRUE(parent.SendRaw(record.data(), record.size(), { pair[0], pair[1] }));
      break;
   case Send::CutAfter100:
      // One descriptor goes along, as it should, so only the missing bytes can cause the failure.
      ASSERT_TRUE(parent.SendRaw(record.data(), 100, { pair[0] }));
      break;
   case Send::Empty:
      ASSERT_TRUE(parent.SendRaw(record.data(), 0, {}));
      break;
   case Send::CloseSocket:
      parent.CloseHandover();
      break;
   }
   /* Once the UI leaves the VMDB pipe the panic's message waits for nobody. */
   ASSERT_TRUE(parent.WaitForLog(row.panic, 120000)) << parent.Output();
   // Must follow the wait for the panic text: losing the pipe is itself a reason for the program
   // to exit, and closing it sooner could hide whether the panic came by itself.
   parent.CloseVmdb();
   int status = parent.WaitExit(120000);
   // An exit status keeps eight bits, so 255 is also how an exit with -1 reads here.
   EXPECT_EQ(ExitCode(status), 255) << parent.Output();
   std::string log = parent.Log();
   // The wait above matched the bare text; with the prefix, the same words in an ordinary log line
   // are not enough.
   EXPECT_NE(log.find(std::string("PANIC: ") + row.panic), std::string::npos) << log;
   if (row.logLine != nullptr) {
      EXPECT_NE(log.find(row.logLine), std::string::npos) << log;
   }
   // A descriptor passed to another process is a duplicate there, so both ends here still belong
   // to the test.
   close(pair[0]);
   close(pair[1]);
}

const char kInvalidControl[] = "LUMIVEX: Couldn't receive socket fd, invalid control message\n";
const char kFailedSocket[] = "LUMIVEX: Failed to receive socket.\n";

// The last two rows both close the socket; -W alone changes which panic follows. The space before
// the newline in the URL message is part of the text sought.
const PanicRow kPanics[] = {
   { "ProtocolThree", { "-P", "3" }, Send::Nothing, nullptr,
     "LUMIVEX: Invalid protocol specified.\n" },
   { "RecordWithoutDescriptor", {}, Send::NoDescriptor, kInvalidControl, kFailedSocket },
   { "RecordWithTwoDescriptors", {}, Send::TwoDescriptors, kInvalidControl, kFailedSocket },
   { "RecordCutAfter100Bytes", {}, Send::CutAfter100, nullptr, kFailedSocket },
   { "EmptyRecord", {}, Send::Empty, nullptr, kFailedSocket },
   { "ParentClosedTheSocket", {}, Send::CloseSocket, nullptr, kFailedSocket },
   { "WebsocketWithoutRecord", { "-W" }, Send::CloseSocket, nullptr,
     "LUMIVEX: Failed to retrieve URL from pipe. \n" },
};

INSTANTIATE_TEST_SUITE_P(Rows, RemoteHandoverPanicTest, ::testing::ValuesIn(kPanics),
                         [](const auto &info) { return std::string(info.param.name); });

/* --- the log header names the product state the parent handed over --- */

struct HeaderRow {
   const char *name;
   std::vector<std::string> args;
   const char *product, *version, *build;
};

class RemoteLogHeaderTest : public RemoteCommandLineTest,
                            public ::testing::WithParamInterface<HeaderRow> {};

TEST_P(RemoteLogHeaderTest, ShowsTheProductState)
{
   const HeaderRow &row = GetParam();
   nvltest::FakeParentOptions o;
   o.args = row.args;
   ASSERT_TRUE(Start(o));
   ASSERT_TRUE(parent.WaitForLog(" option=", 60000)) << parent.Output();
   std::string log = parent.Log();
   size_t at = log.find("Log for ");
   ASSERT_NE(at, std::string::npos) << log;
   // Should the newline not be written yet, find gives npos, and npos - at still exceeds what is
   // left, so substr takes the rest of the log.
   std::string header = log.substr(at, log.find('\n', at) - at);
   // The whole line is compared, so an extra or reordered field fails too. The first row expects
   // "Log for Test Product pid=N version=3.4.5 build=build-4711 option=Release", N being the
   // started program's pid.
   EXPECT_EQ(header, std::string("Log for ") + row.product + " pid=" +
                        std::to_string(parent.Pid()) + " version=" + row.version +
                        " build=" + row.build + " option=Release");
}

// Each field falls back by itself: with only a version given, the product name and build-00000
// remain.
const HeaderRow kHeaders[] = {
   { "HandedOver", { "-#", "name=Test Product;version=3.4.5;buildnumber=4711" }, "Test Product",
     "3.4.5", "build-4711" },
   { "VersionOnly", { "-#", "version=7.1.0" }, "Nelvor Lumivex", "7.1.0", "build-00000" },
   { "Defaults", {}, "Nelvor Lumivex", "12.0.4", "build-00000" },
};

INSTANTIATE_TEST_SUITE_P(Rows, RemoteLogHeaderTest, ::testing::ValuesIn(kHeaders),
                         [](const auto &info) { return std::string(info.param.name); });

/* --- option values, in process --- */

struct OptionRow {
   const char *name;
   std::vector<std::string> args;
   bool sslChecks;
   uint32_t maxLogs;
   uint32_t parentPid;
   int32_t protocol;
   int32_t waitForVNC;
};

/* Each row parses into the options as the program starts with them, not as the last row left them. */
class RemoteOptionTest : public ::testing::TestWithParam<OptionRow> {
protected:
   // A plain structure copy: the log path's pointer is saved, not its text.
   void SetUp() override { saved = qelRoleMainOptions; }
   void TearDown() override
   {
      // Only a path that parsing put in is freed. Were the pointer unchanged, freeing it would
      // leave the restored options pointing at freed memory.
      if (qelRoleMainOptions.logFilePath != saved.logFilePath) {
         free(qelRoleMainOptions.logFilePath);
      }
      qelRoleMainOptions = saved;
   }

   QELRoleMainOptions saved;
};

TEST_P(RemoteOptionTest, SetsTheRoleFields)
{
   const OptionRow &row = GetParam();
   std::vector<std::string> args = { "nelvor-lumivex", "-@", "vm=test;gui=true" };
   args.insert(args.end(), row.args.begin(), row.args.end());
   std::vector<char *> argv;
   for (auto &a : args) {
      // These pointers lead into the strings of args, so args must not grow or change after this
      // loop.
      argv.push_back(a.data());
   }
   // As in main, a null ends the vector but is not counted: the Defaults row passes a count of 5
   // with 6 pointers.
   argv.push_back(nullptr);
   QELRoleRemote_ParseOptions((int)args.size(), argv.data());
   EXPECT_EQ(QELRoleRemote_SSLChecks(), row.sslChecks);
   EXPECT_EQ(qelRoleMainOptions.maxLogs, row.maxLogs);
   EXPECT_EQ(qelRoleMainOptions.parentPid, row.parentPid);
   EXPECT_EQ(qelRoleMainOptions.protocol, row.protocol);
   EXPECT_EQ(qelRoleMainOptions.waitForVNC, row.waitForVNC);
   EXPECT_STREQ(QELRoleRemote_VmdbArgs(), "vm=test;gui=true");
}

// In the row of bases, 0x2 is protocol 2, the leading zero makes 010 octal and so 8 logs, and 0x10
// is parent pid 16. The --wait-for-vnc row gives no -P, yet protocol 2 is expected.
const OptionRow kOptionRows[] = {
   { "Defaults", { "-P", "2" }, true, 20, 0, 2, 0 },
   { "SslChecksOff", { "-P", "2", "--ssl-checks", "off" }, false, 20, 0, 2, 0 },
   { "SslChecksOffAnyCase", { "-P", "2", "-C", "OFF" }, false, 20, 0, 2, 0 },
   { "SslChecksMaybeLeavesThemOn", { "-P", "2", "--ssl-checks", "maybe" }, true, 20, 0, 2, 0 },
   { "NumbersInAnyBase", { "--protocol", "0x2", "-m", "010", "-l", "0x10" }, true, 8, 16, 2, 0 },
   { "WaitForVncAloneIsProtocolTwo", { "--wait-for-vnc" }, true, 20, 0, 2, 1 },
   { "IgnoredOptions", { "-P", "2", "-R", "-M", "-D", "--debug" }, true, 20, 0, 2, 0 },
};

INSTANTIATE_TEST_SUITE_P(Rows, RemoteOptionTest, ::testing::ValuesIn(kOptionRows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
