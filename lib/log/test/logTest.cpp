/*
 * Log facility core: line prefix, filtering by global and module
 * thresholds, the early-line buffer, nested logging from an output, long
 * messages, output registration rules, settings lookup and errno.
 */
#include <errno.h>
#include <stdio.h>
#include <time.h>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <map>

#include <gtest/gtest.h>

#include "log.h"
#include "logCapture.h"
#include "str.h"
#include "vthreadBase.h"

namespace {

// Exercises the log facility through capture outputs that collect the lines passed to them, then
// compares those lines, the thresholds or the return values with expected ones. Log state belongs
// to the process, not to a test, so the fixture resets it before and after each test and sets
// known thresholds. Tests that need a line at once install a capture output first; those about
// waiting lines log first and register later. The fake accessor reads the file-level prefs map,
// and the flush callback counts in a file-level variable, so tests set these before use.
class LogTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // The expected prefixes below contain this name, so it must be set on the thread that runs
      // the test.
      VThread_SetCurrentName("logtest");
      Log_Exit();
      // Module numbers start at 1, hence the inclusive bound; index 0 is the global threshold, set
      // separately below. At -1 a module passes nothing.
      for (int i = 1; i <= LOG_MODULE_COUNT; i++) {
         Log_SetLogLevel(i, -1);
         Log_SetStderrLevel(i, -1);
      }
      // Lower numbers are more severe: 5 lets info (5) and warning (3) through and stops verbose
      // (6).
      Log_SetLogLevel(0, 5);
      Log_SetStderrLevel(0, -1);
   }
   void TearDown() override { Log_Exit(); }
};

TEST_F(LogTest, LinePrefixCarriesTimeLevelAndThread)
{
   CaptureOutput *cap = CaptureOutput_Install();

   Log_Info("mod: hello %d\n", 42);
   // The newline inside the text splits this call in two, so two calls give three lines. The
   // second part is marked with "+" after the level.
   Log_Warning("mod: a\nb\n");
   ASSERT_EQ(cap->lines.size(), 3u);
   std::regex re(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z In\(05\) logtest mod: hello 42\n$)");
   EXPECT_TRUE(std::regex_match(cap->lines[0], re)) << cap->lines[0];
   EXPECT_NE(cap->lines[1].find("Z Wa(03) logtest mod: a\n"), std::string::npos) << cap->lines[1];
   EXPECT_NE(cap->lines[2].find("Z Wa(03)+ logtest b\n"), std::string::npos) << cap->lines[2];
}

TEST_F(LogTest, PrefixItemsFollowSettings)
{
   LogLineRecord rec;
   char buf[200];

   LogMakeLineRecord(3, &rec);
   Str_Snprintf(rec.opId, sizeof rec.opId, "%s", "");
   LogPrefixSettings none = { false, false, false, false, false };
   EXPECT_EQ(LogFormatLinePrefix(&none, &rec, buf, sizeof buf), 0u);
   // With the first, third and fifth flags on, the time stops at whole seconds, the level and the
   // operation id column stay, and the thread name is absent.
   LogPrefixSettings some = { true, false, true, false, true };
   size_t n = LogFormatLinePrefix(&some, &rec, buf, sizeof buf);
   std::regex re(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ Wa\(03\) - $)");
   // The string is built from the returned length, so the match checks that length as well as the
   // text.
   EXPECT_TRUE(std::regex_match(std::string(buf, n), re)) << buf;
}

struct LevelRow {
   int32_t level;
   const char *designator;
};

TEST_F(LogTest, LevelDesignators)
{
   // The rows probe both sides of a boundary: 23 still prints as debug, while 24 and 31 fall back
   // to In(05).
   static const LevelRow rows[] = {
      { 0, "No(00)" }, { 1, "Cr(01)" }, { 2, "Er(02)" }, { 4, "No(04)" },
      { 6, "In(06)" }, { 8, "Db(08)" }, { 23, "Db(23)" }, { 24, "In(05)" },
      { 31, "In(05)" },
   };
   // Both the output and the global threshold are opened to 31, so that filtering cannot hide the
   // higher rows.
   CaptureOutput *cap = CaptureOutput_Install(31);

   Log_SetLogLevel(0, 31);
   for (const LevelRow &row : rows) {
      cap->lines.clear();
      Log_Level(row.level, "x\n");
      ASSERT_EQ(cap->lines.size(), 1u) << row.level;
      EXPECT_NE(cap->lines[0].find(std::string("Z ") + row.designator + " logtest x\n"),
                std::string::npos)
         << cap->lines[0];
   }
}

TEST_F(LogTest, LevelNamesAndModules)
{
   EXPECT_EQ(Log_LevelFromName("WARNING"), 3);
   // The numbered debug names count up from debug, which is 8: debug15 is 8 + 15 = 23.
   EXPECT_EQ(Log_LevelFromName("debug15"), 23);
   EXPECT_EQ(Log_LevelFromName("loud"), -1);
   EXPECT_STREQ(Log_GetLevelInfo(27)->name, "info");
   EXPECT_EQ(Log_LookupModule("qel"), 129);
   EXPECT_EQ(Log_LookupModule("qelMouse"), 131);
   // An unknown name yields 319 rather than an error, and asking for the level of 319 yields -1.
   EXPECT_EQ(Log_LookupModule("no such module"), 319);
   EXPECT_EQ(Log_GetLogLevel(319), -1);
   EXPECT_EQ(Log_SetLogLevel(-1, 4), -1);
   EXPECT_EQ(Log_GetMaxMessageLength(), 32623u);
}

TEST_F(LogTest, ModuleRowDecidesWhateverTheGlobalThreshold)
{
   CaptureOutput *cap = CaptureOutput_Install(23);
   const int32_t routing = LOG_ROUTING(129, 9);

   Log_SetLogLevel(0, 23);
   Log_Level(routing, "dropped\n");
   EXPECT_FALSE(Log_IsLevelEnabled(routing));
   EXPECT_TRUE(cap->lines.empty());
   // The threshold is inclusive: at 8 a level 9 line is dropped, at 9 it passes.
   Log_SetLogLevel(129, 8);
   Log_Level(routing, "still dropped\n");
   EXPECT_TRUE(cap->lines.empty());
   Log_SetLogLevel(129, 9);
   Log_SetLogLevel(0, 2);   // the global threshold does not matter
   EXPECT_TRUE(Log_IsLevelEnabled(routing));
   Log_Level(routing, "passes\n");
   ASSERT_EQ(cap->lines.size(), 1u);
   EXPECT_NE(cap->lines[0].find("Db(09) logtest passes\n"), std::string::npos);
   // A routing value above the maximum counts as disabled, even with an output present.
   EXPECT_FALSE(Log_IsLevelEnabled(LOG_ROUTING_MAX + 1));
   EXPECT_TRUE(Log_IsLevelEnabled(LOG_ROUTING(0, 0)));
}

TEST_F(LogTest, IsLevelEnabledNeedsAnOutput)
{
   EXPECT_FALSE(Log_IsEnabled());
   // Warning is within the global threshold of 5, so only the lack of an output can make this
   // false.
   EXPECT_FALSE(Log_IsLevelEnabled(LOGLEVEL_WARNING));
   CaptureOutput_Install();
   EXPECT_TRUE(Log_IsEnabled());
   EXPECT_TRUE(Log_IsLevelEnabled(LOGLEVEL_INFO));
   EXPECT_FALSE(Log_IsLevelEnabled(LOGLEVEL_VERBOSE));
}

TEST_F(LogTest, EarlyLinesKeepTheirTimeAndThread)
{
   // The line is logged on a thread that has ended by the time an output exists, so the name
   // "early" can only come from what was stored with the line.
   std::thread t([] {
      VThread_SetCurrentName("early");
      Log_Info("first\n");
   });
   t.join();
   Log_Warning("second\n");
   Log_Level(LOGLEVEL_VERBOSE, "filtered before any output\n");

   // This output is created without being registered. Registration is what delivers the waiting
   // lines, so it has to follow the calls above.
   CaptureOutput *cap = CaptureOutput_New();
   ASSERT_TRUE(Log_RegisterOutput(&cap->head));
   ASSERT_EQ(cap->lines.size(), 2u);
   EXPECT_NE(cap->lines[0].find("In(05) early first\n"), std::string::npos) << cap->lines[0];
   EXPECT_NE(cap->lines[1].find("Wa(03) logtest second\n"), std::string::npos);
}

/* Milliseconds since the epoch of a prefix's "YYYY-MM-DDTHH:MM:SS.mmmZ". */
int64_t
PrefixTimeMs(const std::string &line)
{
   struct tm tm = {};
   int ms = 0;

   // All seven fields must be read. The -1 for a malformed prefix then fails the caller's lower
   // bound check.
   if (sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon,
              &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7) {
      return -1;
   }
   // struct tm counts years from 1900 and months from 0.
   tm.tm_year -= 1900;
   tm.tm_mon -= 1;
   // timegm reads the fields as UTC, matching the "Z"; mktime would shift them by the local zone.
   // For example, 1970-01-02T00:00:01.250Z gives 86401 * 1000 + 250 = 86401250.
   return (int64_t)timegm(&tm) * 1000 + ms;
}

// Uses the system clock because the result is compared with wall clock times parsed from prefixes;
// a steady clock has no fixed epoch.
int64_t
NowMs()
{
   return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(LogTest, EarlyLineCarriesTheTimeItWasLogged)
{
   int64_t before = NowMs();
   Log_Info("waiting\n");
   int64_t after = NowMs();
   // The pause separates the time of logging from the time of registration. A line stamped on
   // delivery would miss the last check, which asks for a gap of more than 250 of these 300 ms.
   std::this_thread::sleep_for(std::chrono::milliseconds(300));

   CaptureOutput *cap = CaptureOutput_New();
   int64_t registered = NowMs();
   ASSERT_TRUE(Log_RegisterOutput(&cap->head));
   ASSERT_EQ(cap->lines.size(), 1u);
   int64_t stamped = PrefixTimeMs(cap->lines[0]);
   // One millisecond of slack on either side allows for rounding between the two clock readings.
   EXPECT_GE(stamped, before - 1) << cap->lines[0];
   EXPECT_LE(stamped, after + 1) << cap->lines[0];
   EXPECT_LT(stamped, registered - 250) << cap->lines[0];
}

TEST_F(LogTest, ThreadWithoutANameLogsAsHostAndItsKernelId)
{
   CaptureOutput *cap = CaptureOutput_Install();
   int32_t tid = 0;

   // The thread sets no name on purpose. It writes tid through the captured reference, and the
   // test reads it only after the join, so there is no race.
   std::thread t([&] {
      tid = VThread_GetCurrentTid();
      Log_Info("unnamed\n");
   });
   t.join();
   ASSERT_EQ(cap->lines.size(), 1u);
   EXPECT_NE(cap->lines[0].find("Z In(05) host-" + std::to_string(tid) + " unnamed\n"),
             std::string::npos)
      << cap->lines[0];
}

TEST_F(LogTest, LinesLoggedFromAnOutputComeOutNextTime)
{
   CaptureOutput *cap = CaptureOutput_Install();

   cap->logFromWrite = true;
   Log_Info("outer\n");
   // The line logged from inside the write is held back, not delivered recursively. The next call
   // brings it out ahead of its own line, which takes the count from 1 to 3.
   ASSERT_EQ(cap->lines.size(), 1u);
   Log_Info("next\n");
   ASSERT_EQ(cap->lines.size(), 3u);
   EXPECT_NE(cap->lines[1].find("nested: from inside write\n"), std::string::npos);
   EXPECT_NE(cap->lines[2].find("next\n"), std::string::npos);
}

TEST_F(LogTest, NewlinesAddedWhereMissing)
{
   CaptureOutput *cap = CaptureOutput_Install();

   Log_Info("no newline");
   Log_Info("%s", "");
   ASSERT_EQ(cap->lines.size(), 2u);
   EXPECT_NE(cap->lines[0].find("logtest no newline\n"), std::string::npos);
   // "logtest " is eight characters and the newline the ninth, so this compares the exact end of
   // the line.
   EXPECT_EQ(cap->lines[1].substr(cap->lines[1].size() - 9), "logtest \n");
}

TEST_F(LogTest, LongMessagesAreCutAtTheLimit)
{
   static const struct {
      size_t length;
      // Counts the final newline: 318 characters give 319 bytes. For 40000 characters the whole
      // line is held to 32766 bytes, newline included.
      size_t written;
   } rows[] = { { 318, 319 }, { 319, 320 }, { 20000, 20001 }, { 40000, 32766 } };
   CaptureOutput *cap = CaptureOutput_Install();

   // With every prefix item off, the line size depends on the message alone.
   cap->prefix = { false, false, false, false, false };
   for (const auto &row : rows) {
      std::string msg(row.length, 'x');

      cap->lines.clear();
      Log_Info("%s", msg.c_str());
      ASSERT_EQ(cap->lines.size(), 1u);
      EXPECT_EQ(cap->lines[0].size(), row.written) << row.length;
      EXPECT_EQ(cap->lines[0].back(), '\n');
   }
}

TEST_F(LogTest, LongMessageCutKeepsUtf8Whole)
{
   CaptureOutput *cap = CaptureOutput_Install();
   std::string msg(32765, 'a');

   cap->prefix = { false, false, false, false, false };
   msg += "\xC3\xA9\xC3\xA9";   // crosses the 32766-byte limit
   Log_Info("%s", msg.c_str());
   ASSERT_EQ(cap->lines.size(), 1u);
   // The first 32766 bytes are 32765 letters and half of a two-byte character. Dropping the half
   // leaves 32765 letters, and the newline takes the place of the last one, so 32764 remain.
   EXPECT_EQ(cap->lines[0], std::string(32764, 'a') + "\n");
}

/* Logs a long text from inside the write of a long message. */
void
LongNestedWrite(LogOutput *output, const LogLineRecord *, size_t length, const char *text)
{
   // The cast relies on head being at the very start of CaptureOutput.
   CaptureOutput *cap = reinterpret_cast<CaptureOutput *>(output);

   // The record is ignored, so lines are stored without a prefix and can be compared as whole
   // strings.
   cap->lines.push_back(std::string(text, length));
   if (cap->logFromWrite) {
      // Cleared before logging; otherwise the write of the nested line would log yet another one,
      // without end.
      cap->logFromWrite = false;
      Log_Info("%s", std::string(1000, 'n').c_str());
   }
}

TEST_F(LogTest, SecondLongMessageWhileTheFirstIsOutIsCutShort)
{
   CaptureOutput *cap = CaptureOutput_Install();

   cap->head.write = LongNestedWrite;
   cap->logFromWrite = true;
   Log_Info("%s", std::string(20000, 'o').c_str());
   Log_Info("next\n");
   ASSERT_EQ(cap->lines.size(), 3u);
   EXPECT_EQ(cap->lines[0], std::string(20000, 'o') + "\n");
   // The shared buffer is out: 318 bytes fit the stack buffer, the last becomes the newline.
   EXPECT_EQ(cap->lines[1], std::string(317, 'n') + "\n");
   EXPECT_EQ(cap->lines[2], "next\n");
}

TEST_F(LogTest, ErrnoIsKept)
{
   CaptureOutput_Install();
   // The value must survive three paths: an ordinary line, a filtered one and one longer than the
   // limit.
   errno = EPIPE;
   Log_Info("x %d\n", 1);
   EXPECT_EQ(errno, EPIPE);
   Log_Level(LOGLEVEL_DEBUG, "filtered\n");
   EXPECT_EQ(errno, EPIPE);
   Log_Warning("%s\n", std::string(40000, 'y').c_str());
   EXPECT_EQ(errno, EPIPE);
}

TEST_F(LogTest, StderrGetsTextWithoutPrefixAndNeverLevelZero)
{
   // The statement runs in a child process, so the changed threshold and the exit do not touch the
   // other tests. Level 0 is numerically within the threshold of 3, yet its line must not appear;
   // "end" shows that the stream still worked after it.
   EXPECT_EXIT({
      Log_SetStderrLevel(0, 3);
      Log_Warning("to stderr\n");
      Log_Info("not to stderr\n");
      Log_Level(0, "audit line\n");
      fputs("end\n", stderr);
      exit(0);
   }, ::testing::ExitedWithCode(0), "^to stderr\nend\n$");
}

TEST_F(LogTest, RegistrationRefusesEleventhAndDuplicates)
{
   CaptureOutput *outs[LOG_MAX_OUTPUTS];

   for (int i = 0; i < LOG_MAX_OUTPUTS; i++) {
      char name[16];
      snprintf(name, sizeof name, "o%d", i);
      outs[i] = CaptureOutput_New(name);
      ASSERT_TRUE(Log_RegisterOutput(&outs[i]->head)) << i;
   }
   CaptureOutput *extra = CaptureOutput_New("extra");
   EXPECT_FALSE(Log_RegisterOutput(&extra->head));
   EXPECT_FALSE(Log_FreeOutput(&outs[0]->head));   // still registered
   // Replacing an output with null removes it and opens a slot, so the refusal of "o3" below comes
   // from its name and not from a full table.
   EXPECT_TRUE(Log_ReplaceOutput(&outs[9]->head, nullptr, false));
   CaptureOutput *dup = CaptureOutput_New("o3");
   EXPECT_FALSE(Log_RegisterOutput(&dup->head));
   // The output refused earlier is accepted now, so a refusal leaves it intact and in the caller's
   // hands.
   EXPECT_TRUE(Log_RegisterOutput(&extra->head));
   EXPECT_TRUE(Log_FreeOutput(&dup->head));
   EXPECT_TRUE(Log_FreeOutput(nullptr));
}

TEST_F(LogTest, KindClashes)
{
   // Two outputs of the given kinds are registered in order. FILE and 4 clash whichever comes
   // first, while 4 may appear twice and 2 may not.
   static const struct {
      uint32_t first;
      uint32_t second;
      bool accepted;
   } rows[] = {
      { LOG_OUTPUT_TYPE_FILE, LOG_OUTPUT_TYPE_3, true },
      { LOG_OUTPUT_TYPE_4, LOG_OUTPUT_TYPE_FILE, false },
      { LOG_OUTPUT_TYPE_FILE, LOG_OUTPUT_TYPE_4, false },
      { LOG_OUTPUT_TYPE_4, LOG_OUTPUT_TYPE_4, true },
      { LOG_OUTPUT_TYPE_2, LOG_OUTPUT_TYPE_2, false },
      { LOG_OUTPUT_TYPE_FILE, LOG_OUTPUT_TYPE_2, true },
      { LOG_OUTPUT_TYPE_FILE, LOG_OUTPUT_TYPE_5, false },
      { LOG_OUTPUT_TYPE_FILE, 0x99999, false },
   };
   for (const auto &row : rows) {
      Log_Exit();
      // The names differ in every row, so a refusal can only come from the kinds.
      CaptureOutput *a = CaptureOutput_New("a", 5, row.first);
      CaptureOutput *b = CaptureOutput_New("b", 5, row.second);

      ASSERT_TRUE(Log_RegisterOutput(&a->head));
      EXPECT_EQ(Log_RegisterOutput(&b->head), row.accepted)
         << std::hex << row.first << " " << row.second;
      // A refused output still belongs to the test. An accepted one is registered, and
      // Log_FreeOutput refuses those.
      if (!row.accepted) {
         Log_FreeOutput(&b->head);
      }
   }
}

TEST_F(LogTest, ThresholdsFollowOutputs)
{
   CaptureOutput *a = CaptureOutput_New("a", 3);
   CaptureOutput *b = CaptureOutput_New("b", 7);

   // Set before registration, since the global stderr threshold is expected to reflect it right
   // afterwards.
   a->head.minStderrLevel = 2;
   ASSERT_TRUE(Log_RegisterOutput(&a->head));
   ASSERT_TRUE(Log_RegisterOutput(&b->head));
   // The global threshold follows the most verbose output: the larger of 3 and 7.
   EXPECT_EQ(Log_GetLogLevel(0), 7);
   EXPECT_EQ(Log_GetStderrLevel(0), 2);
   Log_Level(LOGLEVEL_VERBOSE, "six\n");
   EXPECT_TRUE(a->lines.empty());   // each output applies its own level
   EXPECT_EQ(b->lines.size(), 1u);

   Log_SetLogLevel(0, 23);
   EXPECT_EQ(Log_GetLogLevel(0), 23);
   // Returns the previous level, 7. The change also discards the 23 set by hand, and the threshold
   // becomes the larger of 3 and 4.
   EXPECT_EQ(Log_SetOutputLevel(&b->head, 4), 7);
   EXPECT_EQ(Log_GetLogLevel(0), 4);   // recomputed
   EXPECT_TRUE(Log_ReplaceOutput(&a->head, nullptr, false));
   EXPECT_EQ(Log_GetStderrLevel(0), -1);
   // Output b is the last one left. With true as the third argument its removal is refused; with
   // false it goes.
   EXPECT_FALSE(Log_ReplaceOutput(&b->head, nullptr, true));
   EXPECT_TRUE(Log_ReplaceOutput(&b->head, nullptr, false));
   EXPECT_EQ(Log_GetLogLevel(0), 5);
}

TEST_F(LogTest, ReplaceNeedsSameKindAndName)
{
   CaptureOutput *a = CaptureOutput_New("same");
   CaptureOutput *other = CaptureOutput_New("different");
   CaptureOutput *b = CaptureOutput_New("same");

   ASSERT_TRUE(Log_RegisterOutput(&a->head));
   // The refused replacement must leave a registered, because the next call replaces it.
   EXPECT_FALSE(Log_ReplaceOutput(&a->head, &other->head, false));
   EXPECT_TRUE(Log_ReplaceOutput(&a->head, &b->head, false));
   Log_Info("to b\n");
   EXPECT_EQ(b->lines.size(), 1u);
   Log_FreeOutput(&other->head);
}

/* A fake accessor: keys map to strings; integers and Booleans parse them. */
std::map<std::string, std::string> prefs;

// Returns a heap copy in every case but a missing key with a null default, so the receiver has to
// free it.
char *
FakeGetString(const PreferenceAccessor *, const char *def, const char *key)
{
   auto it = prefs.find(key);
   if (it == prefs.end()) {
      return def ? strdup(def) : nullptr;
   }
   return strdup(it->second.c_str());
}

int32_t
FakeGetInt(const PreferenceAccessor *, int32_t def, const char *key)
{
   auto it = prefs.find(key);
   return it == prefs.end() ? def : atoi(it->second.c_str());
}

// Only the exact text "TRUE" is true. Any other stored text is false and does not fall back to the
// default.
bool
FakeGetBool(const PreferenceAccessor *, bool def, const char *key)
{
   auto it = prefs.find(key);
   return it == prefs.end() ? def : it->second == "TRUE";
}

TEST_F(LogTest, SettingsLookupOrderAndDefaults)
{
   PreferenceAccessor acc = {};
   acc.getString = FakeGetString;
   acc.getInt = FakeGetInt;
   acc.getBool = FakeGetBool;

   prefs = { { "log.keepOld.out", "7" }, { "app.log.keepOld.out", "9" },
             { "log.append", "TRUE" }, { "app.log.append", "FALSE" },
             { "log.fileLevel", "verbose" }, { "log.other", "none" },
             { "log.bogus", "loud" } };
   // The full key is the application prefix, the setting and the output name joined by dots. With
   // the flag true app.log.keepOld.out wins with 9; with false only the plain key is seen, giving
   // 7.
   EXPECT_EQ(LogGetInt32("app", "out", "log.keepOld", nullptr, &acc, true, 3), 9);
   EXPECT_EQ(LogGetInt32("app", "out", "log.keepOld", nullptr, &acc, false, 3), 7);
   // Without an output name the keys end at log.keepOld, which the map does not hold, so the
   // default 3 comes back.
   EXPECT_EQ(LogGetInt32("app", nullptr, "log.keepOld", nullptr, &acc, true, 3), 3);
   EXPECT_EQ(LogGetInt32("app", "out", "log.keepOld", nullptr, nullptr, true, 3), 3);
   // The prefixed FALSE equals the default, so it cannot undo TRUE.
   EXPECT_TRUE(LogGetBool("app", nullptr, "log.append", nullptr, &acc, true, false));
   EXPECT_EQ(LogGetLevel("app", nullptr, "log.fileLevel", nullptr, &acc, true, 5), 6);
   // The word "none" is a valid level, -1, whereas the unknown "loud" below yields the default.
   EXPECT_EQ(LogGetLevel("app", nullptr, "log.other", nullptr, &acc, true, 5), -1);
   EXPECT_EQ(LogGetLevel("app", nullptr, "log.bogus", nullptr, &acc, true, 5), 5);
   char *s = LogGetString("", nullptr, "log.fileLevel", nullptr, &acc, true, nullptr);
   EXPECT_STREQ(s, "verbose");
   free(s);
}

TEST_F(LogTest, ModuleFiltersReadFromSettings)
{
   PreferenceAccessor acc = {};
   // Only getString is supplied and the other accessors stay null, so reading the filters must not
   // call them.
   acc.getString = FakeGetString;

   prefs = { { "log.filter.minLogLevel.qelMouse", "debug" },
             { "app.log.filter.minStderrLevel.qelMouse", "warning" },
             { "log.filter.minLogLevel.qel", "garbage" } };
   // Set to 5 first, so the -1 expected below shows that an unreadable value resets the module
   // instead of leaving it alone.
   Log_SetLogLevel(129, 5);
   Log_ReadModuleFilters("app", &acc);
   EXPECT_EQ(Log_GetLogLevel(131), 8);
   EXPECT_EQ(Log_GetStderrLevel(131), 3);
   EXPECT_EQ(Log_GetLogLevel(129), -1);
   EXPECT_EQ(Log_GetLogLevel(130), -1);
}

TEST_F(LogTest, ThrottledFormsCountFirst)
{
   CaptureOutput *cap = CaptureOutput_Install();
   // The counter is raised before the decision: 100 becomes 101 and the line is skipped though
   // counted, while 199 becomes 200, a multiple of 100, and is logged.
   uint32_t count = 100;

   Log_InfoThrottled(&count, "skipped %d\n", 1);   // 101: rejected
   EXPECT_EQ(count, 101u);
   EXPECT_TRUE(cap->lines.empty());
   count = 199;
   Log_WarningThrottled(&count, "every hundredth\n");
   EXPECT_EQ(count, 200u);
   ASSERT_EQ(cap->lines.size(), 1u);
   EXPECT_NE(cap->lines[0].find("Wa(03) logtest every hundredth\n"), std::string::npos);
}

int flushes;

void
CountFlush(LogOutput *)
{
   flushes++;
   // Runs inside Log_Flush, which must hold the log lock while it calls an output.
   EXPECT_TRUE(LogIsLockHeld());
}

TEST_F(LogTest, FlushUnderLockAndDisabledLocking)
{
   CaptureOutput *cap = CaptureOutput_Install();

   cap->head.flush = CountFlush;
   flushes = 0;
   Log_Flush();
   EXPECT_EQ(flushes, 1);
   EXPECT_FALSE(LogIsLockHeld());
   Log_DisableLocking(true);
   Log_Info("still logged\n");
   EXPECT_EQ(cap->lines.size(), 1u);
   Log_Exit();   // also turns locking back on
   // Log_Exit dropped the first output, so a new one is needed. Its flush callback checks the lock
   // again, which shows that locking is back on.
   CaptureOutput *again = CaptureOutput_Install();
   again->head.flush = CountFlush;
   Log_Flush();
   EXPECT_EQ(flushes, 2);
}

TEST_F(LogTest, OperationIdFromCallback)
{
   CaptureOutput *cap = CaptureOutput_Install();

   // Only the last flag is on, so each line starts with the operation id.
   cap->prefix = { false, false, false, false, true };
   Log_SetOpIdCallback([](size_t size, char *buf) {
      return Str_Snprintf(buf, size, "op-%d", 7) > 0;
   });
   Log_Info("with id\n");
   // Clearing the callback brings the "-" placeholder back and keeps this id out of later tests.
   Log_SetOpIdCallback(nullptr);
   Log_Info("without\n");
   ASSERT_EQ(cap->lines.size(), 2u);
   EXPECT_EQ(cap->lines[0], "op-7 with id\n");
   EXPECT_EQ(cap->lines[1], "- without\n");
}

} // namespace
