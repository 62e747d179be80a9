/*
 * The parent UI's command line: what it refuses, with which words, before
 * it starts anything; and a display it cannot open once it has.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "testSupport.h"

namespace {

// Runs the parent UI program through a shell and checks its exit code and the words it prints. Bad
// command lines are rows of a table: each becomes a test of its own, which passes the row's
// arguments to RunParentUI and looks for the row's message in the captured standard error. Help,
// an unset DISPLAY and a display that cannot be opened have separate tests, since they expect
// other output or another environment.
struct UsageRow {
   const char *name;
   const char *args;
   const char *message;   /* a part of what it prints on standard error */
};

/* Runs the program with args and DISPLAY set; its exit code and its stderr. */
int
RunParentUI(const std::string &args, std::string *err)
{
   nvltest::TempDir dir;
   std::string errPath = dir.Join("err");
   // The args go into the shell line unquoted, so the shell splits them at spaces and would act on
   // characters such as ; or $. The DISPLAY prefix holds for this one command and replaces the
   // value inherited from whoever runs the tests.
   int status = nvltest::RunShell("DISPLAY=:9999 " + std::string(NVL_PARENT_UI) + " " + args +
                                  " > /dev/null 2> " + errPath);
   *err = nvltest::ReadFile(errPath);
   return status;
}

class ParentUIUsageTest : public ::testing::TestWithParam<UsageRow> {};

TEST_P(ParentUIUsageTest, RefusedWithExitTwoAndTheReason)
{
   const UsageRow &r = GetParam();
   std::string err;
   int code = RunParentUI(r.args, &err);
   EXPECT_EQ(code, 2) << err;
   // The row holds a fragment, so the rest of the message may be reworded without breaking the
   // test.
   EXPECT_NE(err.find(r.message), std::string::npos) << err;
   EXPECT_NE(err.find("Try 'nelvor-parent-ui --help'."), std::string::npos) << err;
}

// Ports 0 and 65536 lie just outside the range 1 to 65535. AB:CD fails as a thumbprint by its
// length, two bytes, while the ZZ row has 20 groups and fails by its digits.
const UsageRow kRows[] = {
   { "NoServer", "", "no SERVER given" },
   { "TwoServers", "localhost:5900 localhost:5901", "'localhost:5901' is one too many" },
   { "NoPort", "localhost", "is neither host:port" },
   { "PortZero", "localhost:0", "is neither host:port" },
   { "PortTooLarge", "localhost:65536", "is neither host:port" },
   { "PortNotANumber", "localhost:vnc", "is neither host:port" },
   { "BareIPv6", "::1:5900", "is neither host:port" },
   { "UnknownScheme", "http://localhost:6080/", "only ws:// and wss:// URLs" },
   { "UrlWithoutHost", "ws:///path", "names no host" },
   { "TlsOnAUrl", "--tls ws://localhost:6080/", "choose wss:// for TLS" },
   { "ThumbprintWithoutTls", "--thumbprint AB localhost:5900", "needs --tls or a wss:// URL" },
   { "ShortThumbprint", "--tls --thumbprint AB:CD localhost:5900", "is not 20 or 32 hex bytes" },
   { "ThumbprintNotHex", "--tls --thumbprint ZZ:ZZ:ZZ:ZZ:ZZ:ZZ:ZZ:ZZ:ZZ:ZZ:ZZ:ZZ:ZZ:ZZ:ZZ:ZZ:ZZ:ZZ:ZZ:ZZ localhost:5900",
     "is not 20 or 32 hex bytes" },
   { "TlsNameWithoutTls", "--tls-name example localhost:5900", "need --tls or a wss:// URL" },
   { "SetWithoutValue", "--set RemoteDisplay.x localhost:5900", "--set wants KEY=VALUE" },
   { "UnknownOption", "--frobnicate localhost:5900", "unknown option '--frobnicate'" },
   { "MissingValue", "--shot-dir", "option '--shot-dir' needs a value" },
   { "OptionAfterServer", "localhost:5900 --tls", "'--tls' is one too many" },
   { "ShotDirMissing", "--shot-dir /nonexistent/dir localhost:5900", "is no directory" },
   { "CheckAndOneShot", "--check-qemu /x --screenshot /y localhost:5900", "do not go together" },
   { "PasswordFileOnAUrl", "--password-file /x ws://localhost:6080/",
     "--password-file is for host:port without --tls" },
   { "PasswordFileWithTls", "--password-file /x --tls localhost:5900",
     "--password-file is for host:port without --tls" },
   { "TimeLimitZero", "--time-limit 0 localhost:5900", "--time-limit wants 1 to 3600 seconds" },
   { "TimeLimitNotANumber", "--time-limit soon localhost:5900",
     "--time-limit wants 1 to 3600 seconds" },
};

// The row name becomes part of the test name, so it must be unique and made of letters and digits;
// googletest rejects duplicates and spaces.
INSTANTIATE_TEST_SUITE_P(Rows, ParentUIUsageTest, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ParentUIUsage, HelpPrintsTheUsageAndExitsZero)
{
   std::string out;
   int code = nvltest::RunShell(std::string(NVL_PARENT_UI) + " --help", &out);
   EXPECT_EQ(code, 0);
   // With a start position of 0, rfind can match at the very beginning or not at all, so this is a
   // prefix check.
   EXPECT_EQ(out.rfind("Usage: nelvor-parent-ui [options] SERVER\n", 0), 0u) << out;
   EXPECT_NE(out.find("--check-qemu QMP"), std::string::npos);
}

TEST(ParentUIUsage, NoDisplayIsRefused)
{
   nvltest::TempDir dir;
   std::string err = dir.Join("err");
   // RunParentUI would set DISPLAY, so the command is built here, with env removing the variable.
   int code = nvltest::RunShell("env -u DISPLAY " + std::string(NVL_PARENT_UI) +
                                " localhost:5900 2> " + err);
   EXPECT_EQ(code, 2);
   EXPECT_NE(nvltest::ReadFile(err).find("no X display"), std::string::npos);
}

/*
 * The display program is started before the parent's window is made; a
 * display that cannot be opened still ends with exit code 1 and the
 * reason, the program it started being ended first.
 */
TEST(ParentUIUsage, AnXDisplayThatCannotBeOpenedEndsTheStartedProgram)
{
   nvltest::TempDir dir;
   std::string err;
   int code = RunParentUI("--display :9999 --foreign-server --log-dir " + dir.Path() +
                             " 127.0.0.1:1",
                          &err);
   // Code 1 tells a failure after startup from a refused command line, which gives 2.
   EXPECT_EQ(code, 1) << err;
   EXPECT_NE(err.find("cannot open the X display ':9999'"), std::string::npos) << err;
}

} // namespace
