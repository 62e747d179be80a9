/*
 * logFileTest.cpp --
 *
 *    The log file output on real files in throw-away directories: name,
 *    mode and directory, the header and the early lines, appending, the
 *    refused symbolic link, size rotation, throttling with a test clock,
 *    the lost-bytes line after a write refused by RLIMIT_FSIZE (in a
 *    child), and removal of old logs of dead processes.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary.h"
#include "fakeClock.h"
#include "file.h"
#include "log.h"
#include "logCapture.h"
#include "logFile.h"
#include "logFileInt.h"
#include "testSupport.h"

namespace {

/* Every lookup of the safe temporary directory lands below this one. */
nvltest::TempDir *tmpRoot;

std::vector<std::string>
Lines(const std::string &text)
{
   std::vector<std::string> out;
   size_t pos = 0;

   while (pos < text.size()) {
      size_t nl = text.find('\n', pos);

      if (nl == std::string::npos) {
         out.push_back(text.substr(pos));
         break;
      }
      out.push_back(text.substr(pos, nl - pos));
      pos = nl + 1;
   }
   return out;
}

std::vector<std::string>
ListDir(const std::string &dir)
{
   std::vector<std::string> names;
   DIR *d = opendir(dir.c_str());

   if (d != nullptr) {
      while (struct dirent *e = readdir(d)) {
         if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
         }
      }
      closedir(d);
   }
   std::sort(names.begin(), names.end());
   return names;
}

/* Settings as a dictionary; a plain prefix-free output named "file". */
struct Settings {
   Dictionary *dict = Dictionary_Create();
   ~Settings() { Dictionary_Free(dict); }
   Settings &Str(const char *key, const char *value)
   {
      Dict_SetString(dict, value, "%s", key);
      return *this;
   }
   Settings &Int(const char *key, int32_t value)
   {
      Dict_SetLong(dict, value, "%s", key);
      return *this;
   }
   Settings &Bool(const char *key, bool value)
   {
      Dict_SetBool(dict, value, "%s", key);
      return *this;
   }
};

std::atomic<uint64_t> &fakeNowUs = nvltest::FakeClockUs::now;

class LogFileTest : public ::testing::Test {
protected:
   static void SetUpTestSuite()
   {
      tmpRoot = new nvltest::TempDir();
      setenv("TMPDIR", tmpRoot->Path().c_str(), 1);
   }
   void SetUp() override { Log_Exit(); }
   void TearDown() override
   {
      Log_Exit();
      LogFileSetClock(nullptr);
   }

   nvltest::TempDir dir;
};

} // namespace

TEST_F(LogFileTest, HeaderOrderThenEarlyLines)
{
   struct Case {
      bool timeStamps;
      std::vector<std::string> starts;   // what the lines begin with, prefix stripped
   } cases[] = {
      { true, { "Log for unknown pid=", "The host is x86_64.", "Host codepage=",
                "Host is Linux ", "Host offset from UTC is ", "early: one", "early: two",
                "after: three" } },
      { false, { "Log for unknown pid=", "The host is x86_64.", "Host codepage=",
                 "Log creation time is ", "Host is Linux ", "Host offset from UTC is ",
                 "early: one", "early: two", "after: three" } },
   };

   for (const Case &c : cases) {
      SCOPED_TRACE(c.timeStamps);
      Log_Exit();
      std::string path = dir.Join(std::string("ts") + (c.timeStamps ? "1" : "0") + ".log");
      Settings s;

      s.Str("log.fileName", path.c_str()).Bool("log.useTimeStamps", c.timeStamps)
         .Bool("log.useThreadName", false).Bool("log.useLevelDesignator", false)
         .Bool("log.useMilliseconds", false);
      Log_Info("early: one\n");
      Log_Warning("early: two\n");
      LogOutput *out = Log_InitWithFileOutput(nullptr, s.dict, nullptr, false);

      ASSERT_NE(out, nullptr);
      Log_Info("after: three\n");
      EXPECT_STREQ(Log_GetFileName(), path.c_str());

      // Set-up logs lines of its own meanwhile; only the order of ours counts.
      std::vector<std::string> lines;

      for (std::string line : Lines(nvltest::ReadFile(path))) {
         if (c.timeStamps) {
            ASSERT_GT(line.size(), 25u);
            EXPECT_EQ(line[4], '-');             // a date in front
            line = line.substr(line.find(' ') + 1);
         }
         for (const std::string &start : c.starts) {
            if (line.rfind(start, 0) == 0) {
               lines.push_back(line);
               break;
            }
         }
      }
      ASSERT_EQ(lines.size(), c.starts.size()) << nvltest::ReadFile(path);
      for (size_t i = 0; i < lines.size(); i++) {
         EXPECT_EQ(lines[i].rfind(c.starts[i], 0), 0u) << lines[i];
      }
      EXPECT_NE(lines[0].find("pid=" + std::to_string(getpid()) + " version=unknown "
                              "build=unknown option=unknown"),
                std::string::npos);

      struct stat st;

      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u);
   }
}

TEST_F(LogFileTest, UtcOffsetLineGivesWholeHoursAndMinutes)
{
   struct Case {
      const char *tz;
      const char *line;
   } cases[] = {
      { "UTC0", "Host offset from UTC is +00:00.\n" },
      { "<+0530>-5:30", "Host offset from UTC is +05:30.\n" },
      { "<-0330>3:30", "Host offset from UTC is -03:30.\n" },
      { "<-0030>0:30", "Host offset from UTC is +00:30.\n" },   // the hours truncate to 0
   };
   const char *saved = getenv("TZ");
   std::string savedTz = saved != nullptr ? saved : "";

   for (const Case &c : cases) {
      SCOPED_TRACE(c.tz);
      Log_Exit();
      setenv("TZ", c.tz, 1);
      tzset();
      std::string path = dir.Join(std::string("tz") + std::to_string(&c - cases) + ".log");
      Settings s;

      s.Str("log.fileName", path.c_str()).Int("log.keepOld", 0);
      ASSERT_NE(Log_InitWithFileOutput(nullptr, s.dict, nullptr, false), nullptr);
      EXPECT_NE(nvltest::ReadFile(path).find(c.line), std::string::npos)
         << nvltest::ReadFile(path);
      Log_Exit();
   }
   if (saved != nullptr) {
      setenv("TZ", savedTz.c_str(), 1);
   } else {
      unsetenv("TZ");
   }
   tzset();
}

TEST_F(LogFileTest, DefaultNameInSafeDirectoryWithSuffixAndMode)
{
   Settings s;

   s.Str("log.suffix", "sfx").Int("log.permissions", 0600).Int("log.keepOld", 0);
   Log_SetProductInfo("Prod", "1.2", "b-7", nullptr);
   LogOutput *out = Log_InitWithFileOutput(nullptr, s.dict, nullptr, false);

   ASSERT_NE(out, nullptr);
   std::string path = Log_GetFileName();
   char *safe = File_GetSafeTmpDir(true);

   ASSERT_NE(safe, nullptr);
   EXPECT_EQ(path, std::string(safe) + "/nelvor-sfx-" + std::to_string(getpid()) + ".log");
   free(safe);

   struct stat st;

   ASSERT_EQ(stat(path.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0600u);
   EXPECT_NE(nvltest::ReadFile(path).find("Log for Prod pid=" + std::to_string(getpid()) +
                                          " version=1.2 build=b-7 option=unknown"),
             std::string::npos);

   int fd = -1;

   EXPECT_TRUE(LogFileGetFd(out, &fd));
   EXPECT_GE(fd, 0);
   EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);   // a child program never inherits the log
   Log_Exit();
   unlink(path.c_str());
}

TEST_F(LogFileTest, AppendKeepsOldTextAndWritesNoHeader)
{
   std::string path = dir.Join("append.log");
   Settings s;

   ASSERT_TRUE(nvltest::WriteFile(path, "old text\n", 0640));
   s.Str("log.fileName", path.c_str()).Bool("log.append", true)
      .Bool("log.useTimeStamps", false).Bool("log.useThreadName", false)
      .Bool("log.useLevelDesignator", false);
   LogOutput *out = Log_InitWithFileOutput(nullptr, s.dict, nullptr, false);

   ASSERT_NE(out, nullptr);
   LogFileOutputSettings settings;

   ASSERT_TRUE(Log_GetFileOutputSettings(out, &settings));
   EXPECT_TRUE(settings.append);
   Log_Info("new line\n");

   std::string text = nvltest::ReadFile(path);

   EXPECT_EQ(text.rfind("old text\n", 0), 0u) << text;
   /* Early lines of the process (preference look-ups) may come out too. */
   EXPECT_NE(text.find("\nnew line\n"), std::string::npos) << text;
   EXPECT_EQ(text.find("Log for"), std::string::npos);
}

TEST_F(LogFileTest, SymbolicLinkAtThePathIsRefused)
{
   CaptureOutput *cap = CaptureOutput_Install(LOGLEVEL_INFO);
   std::string target = dir.Join("target");
   std::string path = dir.Join("link.log");

   cap->prefix = { false, false, false, false, false };
   ASSERT_TRUE(nvltest::WriteFile(target, "precious\n"));
   ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
   Settings s;

   s.Str("log.fileName", path.c_str()).Int("log.keepOld", 0);
   EXPECT_EQ(Log_InitWithFileOutput(nullptr, s.dict, nullptr, false), nullptr);
   EXPECT_EQ(nvltest::ReadFile(target), "precious\n");

   std::string all;

   for (const std::string &l : cap->lines) {
      all += l;
   }
   EXPECT_NE(all.find("Log file '" + path + "' is a symbolic link.\n"), std::string::npos)
      << all;
}

/* A path that cannot be opened is told with the system's reason, not a bare "Error". */
TEST_F(LogFileTest, UnopenablePathGivesTheSystemsReason)
{
   ASSERT_TRUE(nvltest::WriteFile(dir.Join("plain"), "a file\n"));
   ASSERT_EQ(symlink("loop", dir.Join("loop").c_str()), 0);
   struct Row {
      const char *name;
      std::string path;
      int err;
   } rows[] = {
      { "UnderARegularFile", dir.Join("plain/x.log"), ENOTDIR },
      { "UnderALoopOfLinks", dir.Join("loop/x.log"), ELOOP },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      CaptureOutput *cap = CaptureOutput_Install(LOGLEVEL_INFO);
      cap->prefix = { false, false, false, false, false };
      Settings s;
      s.Str("log.fileName", r.path.c_str()).Int("log.keepOld", 0);
      EXPECT_EQ(Log_InitWithFileOutput(nullptr, s.dict, nullptr, false), nullptr);
      std::string all;
      for (const std::string &l : cap->lines) {
         all += l;
      }
      EXPECT_NE(all.find("Unable to open '" + r.path + "': " + strerror(r.err) + "\n"),
                std::string::npos)
         << all;
   }
}

TEST_F(LogFileTest, RejectsDevicesAndBadSettings)
{
   CaptureOutput *cap = CaptureOutput_Install(LOGLEVEL_INFO);

   cap->prefix = { false, false, false, false, false };
   Settings s;

   s.Str("log.fileName", dir.Path().c_str()).Int("log.keepOld", -4)
      .Int("log.rotateSize", 5);
   EXPECT_EQ(Log_InitWithFileOutput(nullptr, s.dict, nullptr, false), nullptr);
   std::string all;

   for (const std::string &l : cap->lines) {
      all += l;
   }
   EXPECT_NE(all.find("LogFileInt32: log.keepOld (-4) is invalid. Set to 3.\n"),
             std::string::npos) << all;
   EXPECT_NE(all.find("LogFileVariables: log.rotateSize (5) is too small. Set to 100000.\n"),
             std::string::npos);
   EXPECT_NE(all.find("Rejecting '" + dir.Path() + "' because it is not an acceptable type.\n"),
             std::string::npos);
   EXPECT_EQ(LogFileVariables("", "file", nullptr, nullptr), nullptr);
   EXPECT_EQ(LogFileVariables(nullptr, "", nullptr, nullptr), nullptr);
}

TEST_F(LogFileTest, SizeRotationStartsAFreshFileWithAHeader)
{
   struct Case {
      int keepOld;
      size_t filesAfter;
   } cases[] = { { 2, 2 }, { 0, 1 } };

   for (const Case &c : cases) {
      SCOPED_TRACE(c.keepOld);
      Log_Exit();
      nvltest::TempDir d;
      std::string path = d.Join("rot.log");
      Settings s;

      s.Str("log.fileName", path.c_str()).Int("log.rotateSize", 100000)
         .Int("log.keepOld", c.keepOld).Int("log.throttleBytesPerSec", 0);
      ASSERT_NE(Log_InitWithFileOutput(nullptr, s.dict, nullptr, false), nullptr);

      std::string filler(200, 'x');
      int lines = 0;

      while (File_GetSize(path.c_str()) <= 100000) {
         Log_Info("fill %04d %s\n", lines++, filler.c_str());
         ASSERT_LT(lines, 1000);
      }
      Log_Info("first line of the new file\n");

      std::vector<std::string> text = Lines(nvltest::ReadFile(path));

      ASSERT_GE(text.size(), 6u);
      EXPECT_NE(text[0].find(" pid=" + std::to_string(getpid()) + " version="),
                std::string::npos) << text[0];
      EXPECT_NE(text.back().find("first line of the new file"), std::string::npos);
      EXPECT_LT(File_GetSize(path.c_str()), 2000);     // nothing of the old text left
      EXPECT_EQ(ListDir(d.Path()).size(), c.filesAfter);
      if (c.keepOld > 0) {
         std::vector<std::string> names = ListDir(d.Path());
         std::string old = names[0] == "rot.log" ? names[1] : names[0];
         std::string oldText = nvltest::ReadFile(d.Join(old));

         EXPECT_NE(oldText.find(" fill 0000 "), std::string::npos);
         EXPECT_NE(oldText.find(" fill " + std::string(4 - std::to_string(lines - 1).size(), '0') +
                                std::to_string(lines - 1) + " "),
                   std::string::npos);
      }
      Log_Exit();
   }
}

TEST_F(LogFileTest, StartRotatesAnExistingNamedFile)
{
   struct Case {
      int keepOld;
      size_t filesAfter;
   } cases[] = { { 2, 2 }, { 0, 1 } };

   for (const Case &c : cases) {
      SCOPED_TRACE(c.keepOld);
      Log_Exit();
      nvltest::TempDir d;
      std::string path = d.Join("named.log");
      Settings s;

      ASSERT_TRUE(nvltest::WriteFile(path, "text of the previous run\n", 0640));
      s.Str("log.fileName", path.c_str()).Int("log.keepOld", c.keepOld);
      ASSERT_NE(Log_InitWithFileOutput(nullptr, s.dict, nullptr, false), nullptr);
      Log_Info("this run\n");

      std::string text = nvltest::ReadFile(path);

      EXPECT_EQ(text.find("text of the previous run"), std::string::npos) << text;
      EXPECT_NE(text.find(" pid=" + std::to_string(getpid()) + " version="), std::string::npos);
      EXPECT_NE(text.find("this run"), std::string::npos);

      std::vector<std::string> names = ListDir(d.Path());

      ASSERT_EQ(names.size(), c.filesAfter);
      if (c.keepOld > 0) {
         std::string old = names[0] == "named.log" ? names[1] : names[0];

         EXPECT_EQ(nvltest::ReadFile(d.Join(old)), "text of the previous run\n");
      }
      Log_Exit();
   }
}

TEST_F(LogFileTest, ThrottleMarkerThenReplay)
{
   std::string path = dir.Join("throttle.log");
   Settings s;

   fakeNowUs = 1000000000ull;
   LogFileSetClock(nvltest::FakeClockUs::Now);
   s.Str("log.fileName", path.c_str()).Int("log.throttleThreshold", 1000)
      .Bool("log.useTimeStamps", false).Bool("log.useThreadName", false);
   ASSERT_NE(Log_InitWithFileOutput(nullptr, s.dict, nullptr, false), nullptr);

   std::string filler(90, 'f');

   for (int i = 0; i < 100; i++) {      // 10 kB at one instant: within the window
      Log_Info("flood %03d %s\n", i, filler.c_str());
   }
   fakeNowUs += 6000000;                // a check: 10 kB in 6 s is too fast
   Log_Info("trigger\n");
   Log_Info("held one\n");
   Log_Info("held two\n");
   fakeNowUs += 30000000;               // still inside the 60 s throttled window
   Log_Info("held three\n");
   fakeNowUs += 31000000;               // a slow minute: back to writing
   Log_Info("back\n");

   std::string text = nvltest::ReadFile(path);
   std::vector<std::string> lines = Lines(text);
   size_t marker = text.find("No(00) <<< file Throttled >>>\n");

   ASSERT_NE(marker, std::string::npos) << text;
   EXPECT_EQ(text.find("Throttled", marker + 30), std::string::npos);   // once
   EXPECT_NE(text.find("flood 099"), std::string::npos);
   EXPECT_LT(text.find("flood 099"), marker);

   std::vector<std::string> tail(lines.end() - 5, lines.end());

   EXPECT_EQ(tail[0], "In(05) trigger");
   EXPECT_EQ(tail[1], "In(05) held one");
   EXPECT_EQ(tail[2], "In(05) held two");
   EXPECT_EQ(tail[3], "In(05) held three");
   EXPECT_EQ(tail[4], "In(05) back");
}

TEST_F(LogFileTest, ThrottleSettings)
{
   struct Case {
      const char *name;
      int32_t bytesPerSec;
      bool noLogAfterThreshold;
      bool laterLinesWritten;
   } cases[] = {
      { "RateZeroNeverThrottles", 0, false, true },
      { "NoLogAfterThresholdStopsTheFile", 1000, true, false },
   };

   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Log_Exit();
      std::string path = dir.Join(std::string(c.name) + ".log");
      Settings s;

      fakeNowUs = 5000000000ull;
      LogFileSetClock(nvltest::FakeClockUs::Now);
      s.Str("log.fileName", path.c_str()).Int("log.throttleThreshold", 500)
         .Int("log.throttleBytesPerSec", c.bytesPerSec)
         .Bool("log.noLogAfterThreshold", c.noLogAfterThreshold);
      ASSERT_NE(Log_InitWithFileOutput(nullptr, s.dict, nullptr, false), nullptr);
      for (int i = 0; i < 20; i++) {
         fakeNowUs += 10000000;
         Log_Info("line %02d %s\n", i, std::string(100, 'z').c_str());
      }
      std::string text = nvltest::ReadFile(path);

      EXPECT_EQ(text.find("line 19") != std::string::npos, c.laterLinesWritten);
      if (c.noLogAfterThreshold) {
         Log_Flush();                    // a flush lifts the stop
         Log_Info("after flush\n");
         EXPECT_NE(nvltest::ReadFile(path).find("after flush"), std::string::npos);
      }
   }
}

TEST_F(LogFileTest, LostBytesAreReportedAfterAFailedWrite)
{
   std::string path = dir.Join("lost.log");
   pid_t pid = fork();

   ASSERT_GE(pid, 0);
   if (pid == 0) {
      Settings s;

      signal(SIGXFSZ, SIG_IGN);
      s.Str("log.fileName", path.c_str()).Bool("log.useTimeStamps", false)
         .Bool("log.useThreadName", false);
      if (Log_InitWithFileOutput(nullptr, s.dict, nullptr, false) == nullptr) {
         _exit(2);
      }
      struct rlimit saved;
      struct rlimit small;

      getrlimit(RLIMIT_FSIZE, &saved);
      small = saved;
      small.rlim_cur = (rlim_t)File_GetSize(path.c_str());
      setrlimit(RLIMIT_FSIZE, &small);
      Log_Info("this line is lost\n");          // 7 + 18 bytes with its prefix
      setrlimit(RLIMIT_FSIZE, &saved);
      Log_Info("this line arrives\n");
      Log_Exit();
      _exit(0);
   }
   int status;

   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   ASSERT_TRUE(WIFEXITED(status));
   ASSERT_EQ(WEXITSTATUS(status), 0);

   std::string text = nvltest::ReadFile(path);

   EXPECT_EQ(text.find("this line is lost"), std::string::npos);
   EXPECT_NE(text.find("No(00) >>> Error writing log, 25 bytes discarded. Disk full?\n"
                       "In(05) this line arrives\n"),
             std::string::npos) << text;
}

TEST_F(LogFileTest, OldLogsOfDeadProcessesBeyondTheCountAreRemoved)
{
   char *safe = File_GetSafeTmpDir(true);

   ASSERT_NE(safe, nullptr);
   std::string d = safe;
   free(safe);

   // Process ids above any pid_max are dead; the parent is alive.
   const int dead[] = { 4199991, 4199992, 4199993, 4199994, 4199995 };
   std::vector<std::string> made;

   for (size_t i = 0; i < 5; i++) {
      std::string p = d + "/nelvor-" + std::to_string(dead[i]) + ".log";
      struct timeval times[2] = { { 1000000 + (time_t)i * 100, 0 },
                                  { 1000000 + (time_t)i * 100, 0 } };

      ASSERT_TRUE(nvltest::WriteFile(p, "old\n"));
      ASSERT_EQ(utimes(p.c_str(), times), 0);
      made.push_back(p);
   }
   std::string alive = d + "/nelvor-" + std::to_string(getppid()) + ".log";
   std::string other = d + "/nelvor-x.log";
   std::string otherSuffix = d + "/nelvorsfx-4199990.log";
   struct timeval ancient[2] = { { 1000, 0 }, { 1000, 0 } };

   for (const std::string &p : { alive, other, otherSuffix }) {
      ASSERT_TRUE(nvltest::WriteFile(p, "keep\n"));
      ASSERT_EQ(utimes(p.c_str(), ancient), 0);
   }

   Settings s;

   s.Int("log.keepOld", 2);
   LogOutput *out = Log_InitWithFileOutput(nullptr, s.dict, nullptr, true);

   ASSERT_NE(out, nullptr);
   std::string mine = Log_GetFileName();
   Log_Exit();

   for (size_t i = 0; i < 5; i++) {
      EXPECT_EQ(access(made[i].c_str(), F_OK) == 0, i >= 3) << made[i];
   }
   EXPECT_EQ(access(alive.c_str(), F_OK), 0);
   EXPECT_EQ(access(other.c_str(), F_OK), 0);
   EXPECT_EQ(access(otherSuffix.c_str(), F_OK), 0);
   for (const std::string &p : { alive, other, otherSuffix, made[3], made[4], mine }) {
      unlink(p.c_str());
   }
}

TEST_F(LogFileTest, ReplacementCopiesTheOldFileAndRemovesIt)
{
   std::string oldPath = dir.Join("old.log");
   std::string newPath = dir.Join("new.log");
   Settings so;
   Settings sn;

   so.Str("log.fileName", oldPath.c_str()).Int("log.keepOld", 0)
      .Bool("log.useTimeStamps", false).Bool("log.useThreadName", false);
   // The new file's own header (with time stamps) is longer than the old text.
   sn.Str("log.fileName", newPath.c_str()).Int("log.keepOld", 0)
      .Bool("log.useOpID", true);
   so.Bool("log.useLevelDesignator", false);
   LogOutput *oldOut = Log_InitWithFileOutput(nullptr, so.dict, nullptr, false);

   ASSERT_NE(oldOut, nullptr);
   Log_Info("written before the switch\n");
   std::string oldText = nvltest::ReadFile(oldPath);
   LogOutput *newOut = LogFileVariables(nullptr, "file", sn.dict, nullptr);

   ASSERT_NE(newOut, nullptr);
   ASSERT_TRUE(Log_ReplaceOutput(oldOut, newOut, true));
   Log_Info("written after the switch\n");
   EXPECT_NE(access(oldPath.c_str(), F_OK), 0);
   std::string text = nvltest::ReadFile(newPath);

   EXPECT_EQ(text.rfind(oldText, 0), 0u) << text;
   EXPECT_EQ(text.find("Log for", 20), std::string::npos) << text;
   EXPECT_EQ(text.find('\n', oldText.size()), text.size() - 1) << text;   // one more line
   EXPECT_EQ(text.substr(text.size() - 25), "written after the switch\n");
}

TEST_F(LogFileTest, StatisticsCountTheWrites)
{
   std::string path = dir.Join("stats.log");
   Settings s;
   uint64_t shortWrites = 0, discarded = 0, written = 0, minTime = 0, maxTime = 0,
            avgTime = 0;
   LogOutputStats stats = { &shortWrites, &discarded, &written, &minTime, &maxTime,
                            &avgTime };

   s.Str("log.fileName", path.c_str()).Int("log.keepOld", 0);
   LogOutput *out = Log_InitWithFileOutput(nullptr, s.dict, nullptr, false);

   ASSERT_NE(out, nullptr);
   ASSERT_TRUE(Log_SetOutputStats(out, &stats));
   for (int i = 0; i < 5; i++) {
      Log_Info("counted %d\n", i);
   }
   EXPECT_EQ((int64_t)written, File_GetSize(path.c_str()));
   EXPECT_EQ(shortWrites, 0u);
   EXPECT_EQ(discarded, 0u);
   EXPECT_LE(minTime, avgTime);
   EXPECT_LE(avgTime, maxTime);
}

namespace {

std::string prefLogPath;

char *
PrefString(const PreferenceAccessor *, const char *def, const char *key)
{
   if (strcmp(key, "app.logPath") == 0) {
      return strdup(prefLogPath.c_str());
   }
   return def != nullptr ? strdup(def) : nullptr;
}

} // namespace

TEST_F(LogFileTest, ConfigKeyNamesThePreferenceHoldingThePath)
{
   std::string path = dir.Join("from-pref.log");
   PreferenceAccessor accessor = {};
   Settings s;

   accessor.getString = PrefString;
   prefLogPath = path;
   s.Str("log.config", "app.logPath").Str("log.fileName", dir.Join("ignored.log").c_str());
   ASSERT_NE(Log_InitWithFileOutput(nullptr, s.dict, &accessor, false), nullptr);
   EXPECT_STREQ(Log_GetFileName(), path.c_str());
   EXPECT_EQ(access(dir.Join("ignored.log").c_str(), F_OK), -1);
}

TEST(LogFileNameTest, Matcher)
{
   struct Case {
      const char *name;
      bool matches;
      int32_t pid;
   } cases[] = {
      { "nelvor-123.log", true, 123 },
      { "nelvor-7", true, 7 },
      { "nelvor-.log", false, 0 },
      { "nelvor-x1.log", false, 0 },
      { "nelvorx-12.log", false, 0 },
      { "other-12.log", false, 0 },
   };

   for (const Case &c : cases) {
      int32_t pid = 0;

      EXPECT_EQ(LogFileNameMatches("nelvor", c.name, &pid), c.matches) << c.name;
      if (c.matches) {
         EXPECT_EQ(pid, c.pid);
      }
   }
}
