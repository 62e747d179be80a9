/*
 * User utilities: throttle, hex dumps, versions, checksums, option
 * parsing, sibling paths, locale languages, backtraces and the panic text.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "localeInt.h"
#include "logLines.h"
#include "msg.h"
#include "panic.h"
#include "productState.h"
#include "testSupport.h"
#include "userUtil.h"

namespace {

TEST(UserUtil, Throttle)
{
   // The rows fit a rule that thins out as the count grows: everything up to 100, then multiples
   // of 100 up to 10000, multiples of 10000 up to 1000000, and multiples of 1000000 beyond. So
   // 10100 is refused although 9900 passes.
   for (uint32_t n : { 0u, 99u, 100u, 200u, 9900u, 10000u, 20000u, 2000000u }) {
      EXPECT_TRUE(Util_Throttle(n)) << n;
   }
   for (uint32_t n : { 101u, 150u, 10100u, 2500000u, 1010000u }) {
      EXPECT_FALSE(Util_Throttle(n)) << n;
   }
}

TEST(UserUtil, HexString)
{
   const unsigned char bytes[] = { 0x01, 0xAB };
   // The size includes the terminating zero: "01 AB" needs 6 bytes and "01AB" needs 5. With less
   // room only whole bytes are written, never half of one, and the result is false. A size of 1
   // has room for the terminator alone.
   struct { size_t size; char sep; const char *text; bool all; } rows[] = {
      { 7, ' ', "01 AB", true }, { 6, ' ', "01 AB", true }, { 5, ' ', "01", false },
      { 5, 0, "01AB", true },    { 4, 0, "01", false },     { 1, 0, "", false },
   };
   for (const auto &r : rows) {
      char buf[16];
      // Filled with a visible character, so a missing terminator shows up in the string
      // comparison.
      memset(buf, 'X', sizeof buf);
      EXPECT_EQ(Util_HexString(buf, r.size, bytes, sizeof bytes, r.sep), r.all) << r.size;
      EXPECT_STREQ(buf, r.text) << r.size;
   }
   char buf[4] = "zz";
   // With size 0 there is no room even for the terminator, so the buffer must stay untouched.
   EXPECT_FALSE(Util_HexString(buf, 0, bytes, 2, 0));
   EXPECT_STREQ(buf, "zz");
   EXPECT_TRUE(Util_HexStringSpaced(buf, 4, bytes, 1));
   EXPECT_STREQ(buf, "01");
}

TEST(UserUtil, CompareVersion)
{
   // Components compare as numbers, so 1.10 is above 1.9, and missing ones count as zero, so 1.2
   // equals 1.2.0. A string that is no version compares as equal.
   struct { const char *a, *b; int r; } rows[] = {
      { "1.2", "1.2.0", 0 }, { "1.10", "1.9", 1 }, { "1.9", "1.10", -1 },
      { "abc", "1", 0 },     { "2", "1.99.99", 1 }, { "1.2.3.4.5", "1.2.3.4.6", -1 },
   };
   for (const auto &r : rows) {
      EXPECT_EQ(Util_CompareVersion(r.a, r.b), r.r) << r.a << " vs " << r.b;
   }
}

TEST(UserUtil, ChecksumsAndHashes)
{
   // The published check value of CRC-32 for these nine digits.
   EXPECT_EQ(Util_Crc32("123456789", 9), 0xCBF43926u);
   EXPECT_EQ(Util_Crc32("x", 0), 0u);
   EXPECT_EQ(Util_HashString(""), 5381u);
   // Each character multiplies the running value by 33 and adds its code; the empty string above
   // gives the starting value.
   EXPECT_EQ(Util_HashString("a"), 5381u * 33 + 'a');
   const unsigned char data[] = { 1, 2, 3, 4, 5, 6, 7 };
   // Bytes are taken as little-endian 32-bit words and combined by exclusive or. The last three
   // bytes, 5, 6 and 7, are padded with a zero to 0x00070605.
   EXPECT_EQ(Util_Checksum32(data, 7), 0x04030201u ^ 0x00070605u);
   /* Split anywhere, the pieces give the checksum of the whole. */
   for (size_t cut = 0; cut <= 7; cut++) {
      // Cuts at 0 and 7 make one piece empty, and a cut such as 2 falls inside a word, so the byte
      // position has to carry over from one piece to the next.
      UtilIovec v[2] = { { data, cut }, { data + cut, 7 - cut } };
      EXPECT_EQ(Util_ChecksumIov(v, 2), Util_Checksum32(data, 7)) << cut;
   }
   EXPECT_EQ(Util_RandomStep(1), 16807);
}

TEST(UserUtil, GetOptShortLongAndLongOnly)
{
   int flag = 0;
   // The all-null entry ends the table. 300 is above the range of a character, so it cannot clash
   // with a short option. An entry with a flag pointer stores its value there and makes the call
   // return 0.
   const UtilOption opts[] = {
      { "set", required_argument, nullptr, 's' },
      { "verbose", no_argument, nullptr, 300 },     /* long only */
      { nullptr, optional_argument, nullptr, 'x' },  /* short only */
      { "flag", no_argument, &flag, 1 },
      { nullptr, 0, nullptr, 0 },
   };
   // The count passed below is 8, without the closing null. "-xval" attaches its optional argument
   // directly, and -q is not in the table.
   const char *argv[] = { "prog", "-s", "a=b", "--verbose", "-xval", "--flag", "-q", "rest", nullptr };
   std::vector<int> got;
   std::vector<std::string> args;
   optind = 0;   /* glibc: a full restart of the parser */
   opterr = 0;
   int c;
   while ((c = Util_GetOpt(8, (char *const *)argv, opts, UTIL_GETOPT_PERMUTE, false)) != -1) {
      got.push_back(c);
      // Keeps args in step with got, so args[2] belongs to 'x'; options without an argument add an
      // empty string.
      args.push_back(optarg != nullptr ? optarg : "");
   }
   EXPECT_EQ(got, (std::vector<int>{ 's', 300, 'x', 0, '?' }));
   EXPECT_EQ(args[0], "a=b");
   EXPECT_EQ(args[2], "val");
   EXPECT_EQ(flag, 1);
   // Parsing leaves optind at the first operand.
   EXPECT_STREQ(argv[optind], "rest");

   /* Colon flag: a missing argument reports ':'. */
   const char *argv2[] = { "prog", "-s", nullptr };
   optind = 0;   /* glibc: a full restart of the parser */
   EXPECT_EQ(Util_GetOpt(2, (char *const *)argv2, opts, UTIL_GETOPT_PERMUTE, true), ':');
   /* Stop at the first non-option. */
   const char *argv3[] = { "prog", "file", "-s", "v", nullptr };
   optind = 0;   /* glibc: a full restart of the parser */
   EXPECT_EQ(Util_GetOpt(4, (char *const *)argv3, opts, UTIL_GETOPT_STOP_AT_NONOPTION, false), -1);
   optind = 0;   /* glibc: a full restart of the parser */
   // In-order mode returns a non-option as code 1, the getopt convention, so "file" is reported
   // instead of ending the parse.
   EXPECT_EQ(Util_GetOpt(4, (char *const *)argv3, opts, UTIL_GETOPT_RETURN_IN_ORDER, false), 1);
   optind = 0;   /* glibc: a full restart of the parser */
}

TEST(UserUtil, MakeSiblingPath)
{
   // A name replaces the last component, extension included, and an absolute name replaces the
   // whole path. An extension alone replaces only the last one, so b.c.cfg becomes b.c.log. A
   // leading "./" is dropped and "//" becomes "/".
   struct { const char *path, *name, *ext, *want; } rows[] = {
      { "/a/b.cfg", "c", nullptr, "/a/c" },
      { "/a/b.cfg", "/x/c", nullptr, "/x/c" },
      { "/a/b.cfg", nullptr, "log", "/a/b.log" },
      { "b.cfg", "c", "d", "c.d" },
      { "./b.cfg", "c", nullptr, "c" },
      { "/a/b.c.cfg", nullptr, "log", "/a/b.c.log" },
      { "/a/b.cfg", "c", "d", "/a/c.d" },
      { "/b.cfg", "c", nullptr, "/c" },
      { "//b.cfg", nullptr, "log", "/b.log" },
   };
   for (const auto &r : rows) {
      char *p = File_MakeSiblingPath(r.path, r.name, r.ext);
      EXPECT_STREQ(p, r.want) << r.path;
      free(p);
   }
   nvltest::LogLines *log = nvltest::LogLines::Install();
   // A path is required, and so is at least one of name and extension; otherwise the result is
   // null and the misuse is logged.
   EXPECT_EQ(File_MakeSiblingPath(nullptr, "c", nullptr), nullptr);
   EXPECT_EQ(File_MakeSiblingPath("/a", nullptr, nullptr), nullptr);
   EXPECT_TRUE(log->Has("invalid use of function\n"));
   Log_Exit();
}

TEST(UserUtil, UserLanguageFromLocale)
{
   struct {
      // env is the value given to LC_ALL and also the name the locale is compiled under; source
      // and charmap are the inputs to localedef. The C locale is built into the library, so its
      // row has no source. A null want means no language is reported.
      const char *env, *source, *charmap, *want;
   } rows[] = {
      { "de_DE.UTF-8", "de_DE", "UTF-8", "de" },
      { "pt_BR", "pt_BR", "UTF-8", "pt_BR" },
      { "pt", "pt_BR", "UTF-8", "pt_BR" },
      { "es_MX.ISO-8859-1", "es_MX", "ISO-8859-1", "es" },
      { "en_US.UTF-8", "en_US", "UTF-8", nullptr },
      { "C", nullptr, nullptr, nullptr },
   };
   /* The locales are compiled into a throw-away directory: none need be installed. */
   nvltest::TempDir dir;
   ASSERT_TRUE(nvltest::HaveProgram("localedef")) << "package locales";
   for (const auto &r : rows) {
      if (r.source != nullptr) {
         std::string cmd = std::string("localedef -i ") + r.source + " -f " + r.charmap +
                           " " + dir.Join(r.env) + " >/dev/null 2>&1";
         ASSERT_EQ(nvltest::RunShell(cmd), 0) << cmd;
      }
   }
   // The environment and the current locale belong to the whole process, so each row is tried in a
   // child of its own.
   for (const auto &r : rows) {
      /* Locale_GetDefault asks the environment when the current locale is C. */
      EXPECT_EXIT(
         {
            setenv("LOCPATH", dir.Path().c_str(), 1);
            setenv("LC_ALL", r.env, 1);
            setlocale(LC_ALL, "C");
            char *lang = Locale_GetUserLanguage();
            bool ok = r.want == nullptr ? lang == nullptr
                                        : lang != nullptr && strcmp(lang, r.want) == 0;
            _exit(ok ? 0 : 1);
         },
         ::testing::ExitedWithCode(0), "")
         << r.env;
   }
}

TEST(UserUtil, LocaleNamesFindTheirCatalogueLanguage)
{
   // The codeset after the dot and the case of the language are ignored. A bare "pt" or "zh" finds
   // a regional catalogue, but zh_HK does not fall back to zh_CN or zh_TW, and a name with a
   // modifier such as @euro finds nothing.
   struct {
      const char *locale;
      const char *want;
   } rows[] = {
      {"de_DE.UTF-8", "de"},
      {"DE_ch", "de"},
      {"de", "de"},
      {"pt_BR", "pt_BR"},
      {"pt", "pt_BR"},
      {"zh", "zh_CN"},
      {"zh_TW.Big5", "zh_TW"},
      {"es_MX.ISO-8859-1", "es"},
      {"de_DE@euro", nullptr},
      {"zh_HK", nullptr},
      {"en_US.UTF-8", nullptr},
      {"C", nullptr},
      {"POSIX", nullptr},
      {".UTF-8", nullptr},
   };
   for (const auto &r : rows) {
      const char *got = LocaleMatchLanguage(r.locale);
      // EXPECT_STREQ takes two null pointers as equal and null against a string as a failure, so
      // the null rows need no branch.
      EXPECT_STREQ(got, r.want) << r.locale;
   }
}

TEST(UserUtil, ErrnoTextInTheUsersLanguage)
{
   // The wording depends on the locale of whoever runs the test, so only a non-empty text is
   // required. The caller frees it.
   char *t = Locale_Errno2LocalString(ENOENT);
   ASSERT_NE(t, nullptr);
   EXPECT_STRNE(t, "");
   free(t);
}

// A printf-style sink for Util_Backtrace(): cd is the vector passed alongside it, and each call
// becomes one element. vsnprintf() cuts a line at 599 characters instead of overrunning the
// buffer.
void
CollectLine(void *cd, const char *fmt, ...)
{
   char buf[600];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(buf, sizeof buf, fmt, ap);
   va_end(ap);
   ((std::vector<std::string> *)cd)->push_back(buf);
}

TEST(UserUtil, BacktraceStartsAtTheCaller)
{
   std::vector<std::string> lines;
   Util_Backtrace(0, CollectLine, &lines);
   // An ASSERT, since the checks below index the first two lines.
   ASSERT_GE(lines.size(), 3u);
   EXPECT_EQ(lines[0], "Backtrace:\n");
   // rfind() with position 0 can match only at the start, so this tests for a prefix without
   // searching the whole line.
   EXPECT_EQ(lines[1].rfind("Backtrace[0] ", 0), 0u) << lines[1];
   bool sym = false, named = false;
   for (const std::string &l : lines) {
      sym |= l.rfind("SymBacktrace[0] ", 0) == 0;
      named |= l.find(" in function ") != std::string::npos;
   }
   EXPECT_TRUE(sym);
   EXPECT_TRUE(named);

   nvltest::LogLines *log = nvltest::LogLines::Install();
   Util_LogBacktrace(1234);
   EXPECT_TRUE(log->Has("Backtrace for bugNr=1234\n"));
   Log_Exit();
}

// Writes to stderr because that is the stream EXPECT_EXIT matches against its pattern.
void
SayExitHandlerRan()
{
   fputs("exit handler ran\n", stderr);
}

/* The abrupt exit skips exit handlers; the ordinary one runs them. */
TEST(UserUtil, AbruptExitSkipsExitHandlers)
{
   // The pattern accepts only empty stderr, so the handler must not have run. It is registered
   // inside the child and never affects the test process.
   EXPECT_EXIT({
      atexit(SayExitHandlerRan);
      Util_ExitProcessAbruptly(7);
   }, ::testing::ExitedWithCode(7), "^$");
   EXPECT_EXIT({
      atexit(SayExitHandlerRan);
      Util_Exit(5);
   }, ::testing::ExitedWithCode(5), "exit handler ran");
   EXPECT_EQ(Util_IsSuperUser(), geteuid() == 0);
}

TEST(UserUtil, PanicPostMessageShowsEverythingInOneErrorPost)
{
   // Static so that the lambdas without captures can reach them, and therefore reset by hand
   // below.
   static std::vector<std::string> posts;
   static int notified;
   posts.clear();
   notified = 0;
   MsgCallbackTable cb = {};
   cb.post = [](MsgSeverity s, const char *id, const char *text) {
      posts.push_back(std::to_string(s) + "|" + id + "|" + text);
   };
   cb.panicNotify = [] { notified++; };
   Msg_SetCallback(&cb);
   Msg_Append(MSGID(msg.before) "earlier trouble");
   Panic_PostMessage("bad %s", "thing");
   ASSERT_EQ(posts.size(), 1u);
   const std::string &p = posts[0];
   // The message that was already pending comes first, then a blank line and the panic text, all
   // in one post under the fixed id msg.panic.response.
   EXPECT_EQ(p.rfind("3|msg.panic.response|earlier trouble\n\n", 0), 0u) << p;
   EXPECT_NE(p.find(std::string(ProductState_GetName()) + " unrecoverable error: ("), std::string::npos);
   // The part between the parentheses is not compared; only the text on either side of it is.
   EXPECT_NE(p.find(")\nbad thing"), std::string::npos) << p;
   EXPECT_NE(p.find("You can request support.  "), std::string::npos);
   EXPECT_NE(p.find("We will respond on the basis of your support entitlement.\n"), std::string::npos);
   EXPECT_EQ(notified, 1);

   /* With posting switched off nothing is shown or notified. */
   posts.clear();
   Panic_SetPostMsg(false);
   Panic_PostMessage("quiet %d", 1);
   // Switched on again so that later panics in this process are posted.
   Panic_SetPostMsg(true);
   EXPECT_TRUE(posts.empty());
   EXPECT_EQ(notified, 1);
   // cb is a local variable, so the callback table is reset before it goes out of scope.
   Msg_Exit();
}

} // namespace
