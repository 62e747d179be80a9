/*
 * String utilities: tokens, the strict number parsers with their base,
 * overflow and trailing-text rules, capacities with units, size texts,
 * prefix and suffix tests, delimited lists, printf appends, trimming and
 * replacing; and sleeping that a signal cannot shorten.
 */

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "dynbuf.h"
#include "hostinfo.h"
#include "strutil.h"
#include "testSupport.h"
#include "utilPath.h"

namespace {

using nvltest::Take;

TEST(StrUtil, TokensSkipRunsOfDelimiters)
{
   unsigned int index = 0;
   const char *text = ",,a,,b,";

   // The index is the scan position and carries over between calls. Two leading commas are
   // skipped, "a" is read at offset 2, and the index is left at 3 on the next delimiter.
   EXPECT_EQ("a", Take(StrUtil_GetNextToken(&index, text, ",")));
   EXPECT_EQ(3u, index);
   EXPECT_EQ("b", Take(StrUtil_GetNextToken(&index, text, ",")));
   // Only a trailing comma remains, which does not make an empty token. Take shows the NULL result
   // as "<NULL>".
   EXPECT_EQ("<NULL>", Take(StrUtil_GetNextToken(&index, text, ",")));

   index = 0;
   // Every character of the delimiter string separates on its own, so the tab and comma between
   // the two names are one run.
   EXPECT_EQ("tls1.2", Take(StrUtil_GetNextToken(&index, " tls1.2\t,tls1.3", " \t,")));
   EXPECT_EQ("tls1.3", Take(StrUtil_GetNextToken(&index, " tls1.2\t,tls1.3", " \t,")));

   int32_t i;
   uint32_t u;
   int64_t i64;
   index = 0;
   // The typed forms share one index, so each call reads the token after the one before it. "-7"
   // is taken first, then "0x10" as hexadecimal 16.
   EXPECT_TRUE(StrUtil_GetNextIntToken(&i, &index, "-7 0x10 x", " "));
   EXPECT_EQ(-7, i);
   EXPECT_TRUE(StrUtil_GetNextUintToken(&u, &index, "-7 0x10 x", " "));
   EXPECT_EQ(16u, u);
   EXPECT_FALSE(StrUtil_GetNextInt64Token(&i64, &index, "-7 0x10 x", " "));
   EXPECT_FALSE(StrUtil_GetNextIntToken(&i, &index, "-7 0x10 x", " ")); /* no token */
}

TEST(StrUtil, StrToInt)
{
   // The prefix picks the base: "0x10" is 16 and "010" is octal 8, which is why "08" fails, 8 not
   // being an octal digit. The accepted range runs from -2^31 to 2^32 - 1, and the upper half is
   // stored with the same 32 bits, so 4294967295 reads back as -1.
   struct {
      const char *text;
      bool ok;
      int32_t value;
   } cases[] = {
      { "0", true, 0 },
      { "0x10", true, 16 },
      { "010", true, 8 },
      { "-2147483648", true, INT32_MIN },
      { "2147483647", true, INT32_MAX },
      { "4294967295", true, -1 }, /* fits as unsigned */
      { "4294967296", false, 0 },
      { "-2147483649", false, 0 },
      { "12abc", false, 12 },
      { "", false, 0 },
      { "0x", false, 0 },
      { "08", false, 0 },
      { "99999999999999999999", false, 0 },
   };
   for (const auto &c : cases) {
      // No row expects 12345, so a parser that reports success without storing a value is caught.
      int32_t v = 12345;
      EXPECT_EQ(c.ok, StrUtil_StrToInt(&v, c.text)) << c.text;
      // Of the failing rows only "12abc" has its output checked: the 12 before the bad text is
      // stored. For the other failures the test promises nothing about the output.
      if (c.ok || strcmp(c.text, "12abc") == 0) {
         EXPECT_EQ(c.value, v) << c.text; /* stored also on failure */
      }
   }
}

TEST(StrUtil, StrToUintAndWideForms)
{
   // A minus sign is accepted and wraps, so "-1" becomes 4294967295. The whole text must be used
   // up: "1 " fails because of its trailing blank.
   struct {
      const char *text;
      bool ok;
      uint32_t value;
   } cases[] = {
      { "4294967295", true, UINT32_MAX },
      { "-1", true, UINT32_MAX },
      { "0xffffffff", true, UINT32_MAX },
      { "4294967296", false, 0 },
      { "1 ", false, 1 },
      { "", false, 0 },
   };
   for (const auto &c : cases) {
      uint32_t v = 7;
      EXPECT_EQ(c.ok, StrUtil_StrToUint(&v, c.text)) << c.text;
      if (c.ok) {
         EXPECT_EQ(c.value, v) << c.text;
      }
   }

   int64_t i64;
   uint64_t u64;
   double d;
   EXPECT_TRUE(StrUtil_StrToInt64(&i64, "-9223372036854775808"));
   EXPECT_EQ(INT64_MIN, i64);
   // 2^63 is one above INT64_MAX and is refused. The 64-bit signed parser does not take the
   // unsigned range the way StrUtil_StrToInt does.
   EXPECT_FALSE(StrUtil_StrToInt64(&i64, "9223372036854775808"));
   EXPECT_TRUE(StrUtil_StrToUint64(&u64, "0xffffffffffffffff"));
   EXPECT_EQ(UINT64_MAX, u64);
   EXPECT_FALSE(StrUtil_StrToUint64(&u64, "18446744073709551616"));
   EXPECT_FALSE(StrUtil_StrToUint64(&u64, "5 ")); /* trailing blank */
   EXPECT_FALSE(StrUtil_StrToUint64(&u64, ""));
   // Handing over a uint64_t pointer works only where size_t is the same type, as on 64-bit Linux.
   // The leading zero selects octal: 1 * 8 + 7 = 15.
   EXPECT_TRUE(StrUtil_StrToSizet(&u64, "017"));
   EXPECT_EQ(15u, u64);
   EXPECT_FALSE(StrUtil_StrToSizet(&u64, "1k"));
   EXPECT_TRUE(StrUtil_StrToDouble(&d, "1.5e3"));
   EXPECT_EQ(1500.0, d);
   // The value exceeds the largest double, and overflow counts as failure rather than as infinity.
   EXPECT_FALSE(StrUtil_StrToDouble(&d, "1e999"));
   EXPECT_FALSE(StrUtil_StrToDouble(&d, "1.5x"));
   EXPECT_FALSE(StrUtil_StrToDouble(&d, ""));

   unsigned int out;
   // This parser accepts text after the number and moves the cursor to it, so a caller can go on
   // from "rest".
   const char *cursor = "4294967295rest";
   EXPECT_TRUE(StrUtil_DecimalStrToUint(&out, &cursor));
   EXPECT_EQ(UINT32_MAX, out);
   EXPECT_STREQ("rest", cursor);
   // One above UINT32_MAX overflows. The cursor then stays at the first digit, so the caller still
   // has the whole text.
   cursor = "4294967296";
   EXPECT_FALSE(StrUtil_DecimalStrToUint(&out, &cursor));
   EXPECT_STREQ("4294967296", cursor);
   cursor = "x1";
   EXPECT_FALSE(StrUtil_DecimalStrToUint(&out, &cursor));
}

TEST(StrUtil, CapacityToBytes)
{
   // A number without a unit is multiplied by the third argument, so "10" with 4096 gives 40960.
   // "s" is a 512-byte sector, and k, m, g and t step by 1024, so "1.5k" is 1536. A "b" may follow
   // "k" or "t" but not "s", and letter case and a blank or tab before the unit do not matter.
   struct {
      const char *text;
      bool ok;
      uint64_t bytes;
   } cases[] = {
      { "1.5k", true, 1536 },
      { "1.5 KB", true, 1536 },
      { "1s", true, 512 },
      { "3b", true, 3 },
      { "10", true, 10 * 4096 },
      { "2\tm", true, 2 << 20 },
      { "1G", true, 1ULL << 30 },
      { "4tb", true, 4ULL << 40 },
      { "10x", false, 0 },
      { "1kbb", false, 0 },
      { "1sb", false, 0 },
      { "1e999", false, 0 },
   };
   for (const auto &c : cases) {
      uint64_t v = 0;
      bool ok = StrUtil_CapacityToBytes(&v, c.text, 4096);
      EXPECT_EQ(c.ok, ok) << c.text;
      if (ok) {
         EXPECT_EQ(c.bytes, v) << c.text;
      }
   }

   /* Values of 2^63 and above still convert. */
   uint64_t big = 0;
   // 12582912 is 12 * 2^20, so the result is 12 * 2^60, or one and a half times 2^63. It needs the
   // full unsigned range and would not survive a detour through a signed 64-bit integer.
   ASSERT_TRUE(StrUtil_CapacityToBytes(&big, "12582912t", 1));
   EXPECT_EQ(12582912ULL << 40, big);

   uint64_t sectors = 0;
   ASSERT_TRUE(StrUtil_CapacityToSectorType(&sectors, "1k", 1));
   EXPECT_EQ(2u, sectors);
   // 767 / 512 is just under 1.5 and gives 1, while 768 / 512 is exactly 1.5 and goes up to 2.
   ASSERT_TRUE(StrUtil_CapacityToSectorType(&sectors, "767b", 1));
   EXPECT_EQ(1u, sectors); /* rounded to the nearest sector */
   ASSERT_TRUE(StrUtil_CapacityToSectorType(&sectors, "768b", 1));
   EXPECT_EQ(2u, sectors);
}

TEST(StrUtil, FormatSizeInBytes)
{
   // A size close to a whole unit prints without a decimal: 1034 is about 1.01 KB and gives "1
   // KB", while 1050 is about 1.03 KB and gives "1.0 KB". Above terabytes the unit stays the same,
   // so 2048 TB is not turned into a larger one.
   struct {
      uint64_t size;
      const char *text;
   } cases[] = {
      { 0, "0 bytes" },
      { 1, "1 byte" },
      { 1023, "1023 bytes" },
      { 1024, "1 KB" },
      { 1034, "1 KB" },
      { 1050, "1.0 KB" },
      { 1536, "1.5 KB" },
      { 1ULL << 20, "1 MB" },
      { 5ULL << 29, "2.5 GB" },
      { 3ULL << 40, "3 TB" },
      { 2048ULL << 40, "2048 TB" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.text, Take(StrUtil_FormatSizeInBytes(c.size))) << c.size;
   }
}

TEST(StrUtil, PrefixSuffixAndSearch)
{
   EXPECT_TRUE(StrUtil_StartsWith("http://x", "http://"));
   EXPECT_FALSE(StrUtil_StartsWith("HTTP://x", "http://"));
   EXPECT_TRUE(StrUtil_CaselessStartsWith("HTTP://x", "http://"));
   EXPECT_FALSE(StrUtil_StartsWith("ht", "http"));
   EXPECT_TRUE(StrUtil_EndsWith("file.crl", ".crl"));
   EXPECT_FALSE(StrUtil_EndsWith("crl", ".crl"));
   EXPECT_TRUE(StrUtil_CaselessEndsWith("FILE.CRL", ".crl"));
   EXPECT_FALSE(StrUtil_CaselessEndsWith("l", ".crl"));

   const char *text = "Hello World";
   // The result points into the searched text itself, so the address is compared, not the
   // characters: "World" starts at offset 6.
   EXPECT_EQ(text + 6, StrUtil_CaselessStrstr(text, "wORLD"));
   EXPECT_EQ(nullptr, StrUtil_CaselessStrstr(text, "worlds"));
   EXPECT_EQ(text, StrUtil_CaselessStrstr(text, ""));
   // A NULL pattern behaves like an empty one and matches at the start, whereas a NULL text never
   // contains "a".
   EXPECT_EQ(text, StrUtil_CaselessStrstr(text, NULL));
   EXPECT_EQ(nullptr, StrUtil_CaselessStrstr("", "a"));
   EXPECT_EQ(nullptr, StrUtil_CaselessStrstr(NULL, "a"));

   EXPECT_TRUE(StrUtil_IsASCII("plain \x7f"));
   EXPECT_FALSE(StrUtil_IsASCII("caf\xc3\xa9"));

   EXPECT_EQ(0u, StrUtil_GetLongestLineLength("", 0));
   // The newline counts towards its line: "cdefg" plus "\n" is 6. An unterminated last line counts
   // only its characters, as the 7 of "cdefghi" shows.
   EXPECT_EQ(6u, StrUtil_GetLongestLineLength("ab\ncdefg\nh", 10));
   EXPECT_EQ(7u, StrUtil_GetLongestLineLength("ab\ncdefghi", 10));
}

TEST(StrUtil, Lists)
{
   EXPECT_TRUE(StrUtil_HasListItem("a,bc,d", ',', "bc"));
   // Items match as a whole, so "b" is not found inside "bc".
   EXPECT_FALSE(StrUtil_HasListItem("a,bc,d", ',', "b"));
   EXPECT_TRUE(StrUtil_HasListItem("a,bc,d", ',', "d"));
   EXPECT_FALSE(StrUtil_HasListItem(NULL, ',', "a"));
   EXPECT_FALSE(StrUtil_HasListItem("a,BC", ',', "bc"));
   EXPECT_TRUE(StrUtil_HasListItemCase("a,BC", ',', "bc"));

   // One delimiter goes with the removed item, whether the item stands first, in the middle or
   // last. In "ab,a,a" only one "a" is removed, and "ab" is left alone because it merely begins
   // with the item.
   struct {
      const char *list;
      const char *item;
      const char *after;
   } removes[] = {
      { "a,b,c", "b", "a,c" },
      { "a,b,c", "c", "a,b" },
      { "a,b,c", "a", "b,c" },
      { "a", "a", "" },
      { "a,b,c", "x", "a,b,c" },
      { "ab,a,a", "a", "ab,a" },
   };
   for (const auto &c : removes) {
      char buf[32];
      // The removal edits the list in place, so each row works on a writable copy instead of the
      // literal.
      strcpy(buf, c.list);
      StrUtil_RemoveListItem(buf, ',', c.item);
      EXPECT_STREQ(c.after, buf) << c.list << " - " << c.item;
   }
   char buf[16] = "A:b";
   StrUtil_RemoveListItemCase(buf, ':', "a");
   EXPECT_STREQ("b", buf);

   EXPECT_EQ("a,b", Take(StrUtil_AppendListItem("a", ',', "b")));
   EXPECT_EQ("b", Take(StrUtil_AppendListItem(NULL, ',', "b")));

   char list[] = "x;y;z";
   char *cursor = list;
   std::vector<std::string> items;
   // The walk ends when the cursor has become NULL after the last item. The vector stores copies,
   // so the comparison does not depend on the array.
   while (char *item = StrUtil_GetNextItem(&cursor, ';')) {
      items.push_back(item);
   }
   EXPECT_EQ((std::vector<std::string>{ "x", "y", "z" }), items);
   EXPECT_EQ(nullptr, cursor);

   char path[] = "/a/b/c";
   cursor = path;
   // The text is cut at the last delimiter, which leaves "/a/b" behind the cursor. With no
   // delimiter the whole text is the item and the cursor becomes NULL.
   EXPECT_STREQ("c", StrUtil_GetLastItem(&cursor, '/'));
   EXPECT_STREQ("/a/b", cursor);
   char single[] = "solo";
   cursor = single;
   EXPECT_STREQ("solo", StrUtil_GetLastItem(&cursor, '/'));
   EXPECT_EQ(nullptr, cursor);
}

TEST(StrUtil, BuildingStrings)
{
   // A zeroed DynBuf is a valid empty buffer, and the first append allocates its data, which the
   // test must free.
   DynBuf b = {};
   ASSERT_TRUE(StrUtil_DynBufPrintf(&b, "%s=%d", "x", 42));
   StrUtil_SafeDynBufPrintf(&b, ";%s", std::string(300, 'y').c_str());
   // "x=42" is 4 bytes, the semicolon 1 and the run of "y" 300.
   EXPECT_EQ(305u, b.size);
   // An assertion that stops the test, because the next check reads the byte just past the counted
   // size.
   ASSERT_GT(b.allocated, b.size);
   EXPECT_EQ('\0', b.data[b.size]); /* a NUL follows, not counted */
   EXPECT_EQ(0, strncmp(b.data, "x=42;yyy", 8));
   free(b.data);

   /* Many small appends grow the buffer geometrically, not on every call. */
   DynBuf many = {};
   for (int i = 0; i < 2000; i++) {
      StrUtil_SafeDynBufPrintf(&many, "%04d;", i);
   }
   EXPECT_EQ(10000u, many.size);
   // 2000 appends of 5 bytes make 10000, so at most 20128 bytes may be allocated. This bounds the
   // spare room that growth may leave.
   EXPECT_LE(many.allocated, 2 * many.size + 128);
   free(many.data);

   // Starting from NULL is allowed. Each call may replace the pointer, hence its address is
   // passed, and the final string is handed to Take.
   char *s = NULL;
   StrUtil_SafeStrcat(&s, "ab");
   StrUtil_SafeStrcatF(&s, "-%u-", 7u);
   StrUtil_SafeStrcat(&s, "");
   EXPECT_EQ("ab-7-", Take(s));

   EXPECT_EQ("a b", Take(StrUtil_TrimWhitespace(" \t\na b \r\n")));
   EXPECT_EQ("", Take(StrUtil_TrimWhitespace("   ")));

   EXPECT_EQ("x-y-z", Take(StrUtil_ReplaceAll("x, y, z", ", ", "-")));
   // The scan goes left to right and continues after each match: the first two letters become
   // "bab" and the single "a" left over is copied.
   EXPECT_EQ("baba", Take(StrUtil_ReplaceAll("aaa", "aa", "bab"))); /* non-overlapping */
   EXPECT_EQ("", Take(StrUtil_ReplaceAll("", "a", "b")));
   EXPECT_EQ("longerlonger", Take(StrUtil_ReplaceAll("ll", "l", "longer")));
}

TEST(StrUtilDeath, ReplaceAllNeedsAPattern)
{
   // The statement runs in a child process whose error output must be this one VERIFY line. The
   // line number is left open, so edits to the source do not break the test.
   EXPECT_DEATH(free(StrUtil_ReplaceAll("abc", "", "x")), "^VERIFY lib/misc/strutil:[0-9]+\n$");
}

// An empty handler is enough to interrupt a sleep. It has to be installed because the default
// action of SIGALRM ends the process.
void
IgnoreAlarm(int)
{
}

TEST(UtilSleep, SignalDoesNotShortenTheSleep)
{
   struct sigaction sa = {};
   struct sigaction old;
   sa.sa_handler = IgnoreAlarm; /* no SA_RESTART: usleep returns early */
   ASSERT_EQ(0, sigaction(SIGALRM, &sa, &old));

   // The interval part stays zero, so the timer fires once.
   struct itimerval it = {};
   it.it_value.tv_usec = 20000; /* interrupt after 20 ms of a 150 ms sleep */
   ASSERT_EQ(0, setitimer(ITIMER_REAL, &it, NULL));

   uint64_t start = Hostinfo_SystemTimerNS();
   Util_Usleep(150000);
   uint64_t elapsed = Hostinfo_SystemTimerNS() - start;
   sigaction(SIGALRM, &old, NULL);

   // Only a lower bound is checked, since the scheduler may add delay. A sleep that ended at the
   // signal would measure roughly 20 ms.
   EXPECT_GE(elapsed, 150000000u);

   Util_Usleep(0); /* returns at once */
}

} // namespace
