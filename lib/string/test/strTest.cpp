/*
 * Bounded string operations: the UTF-8 cut of truncated output, the
 * must-fit copies that end in the Panic entry, bounded search and the
 * allocating formatters.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <wchar.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "str.h"

namespace {

// Checks the bounded string functions on buffers just large enough or one byte short. Formatters
// that may cut must return -1 and end on a whole character. Must-fit calls run in a child process
// through EXPECT_EXIT, which compares the exit code and the error output with this pattern, so the
// parent's buffer stays as it was and can be used again. The line number in the message is matched
// as any digits, so edits to the library do not disturb the tests.
const char kTooSmall[] = "^lib/string/str:[0-9]+ Buffer too small\n$";

// size is what the function is told and includes the NUL. result is the byte count, or -1 as soon
// as anything was dropped.
struct CutCase {
   const char *name;
   const char *text;
   size_t size;
   const char *expect;
   int result;
};

// A size of 7 leaves 6 bytes, which is exactly h, the two-byte character and "llo". A size of 3
// leaves 2 bytes, h and half a character, so the half is removed. A size of 8 leaves 7, one
// four-byte character and three bytes of the next, which go as well.
const CutCase cutCases[] = {
   {"FitsExactly", "hello", 6, "hello", 5},
   {"OneByteShort", "hello", 5, "hell", -1},
   {"CutAfterTwoByteChar", "h\xC3\xA9llo w\xC3\xB6rld", 7, "h\xC3\xA9llo", -1},
   {"TwoByteCharNeverSplit", "h\xC3\xA9llo", 3, "h", -1},
   {"TwoByteCharJustFits", "h\xC3\xA9llo", 4, "h\xC3\xA9", -1},
   {"ThreeByteCharDropped", "ab\xE2\x82\xAC", 5, "ab", -1},
   {"ThreeByteCharFitsExactly", "ab\xE2\x82\xAC", 6, "ab\xE2\x82\xAC", 5},
   {"FourByteCharDropped", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 8,
    "\xF0\x9F\x98\x80", -1},
   {"OnlyContinuationBytesLeft", "\xC3\xA9\xC3\xA9", 2, "", -1},
   {"SizeOneGivesEmpty", "abc", 1, "", -1},
};

TEST(StrSnprintf, CutsAtUtf8Boundary)
{
   for (const CutCase &c : cutCases) {
      char buf[32];
      // With no zero bytes in the buffer beforehand, the comparison succeeds only if the call
      // wrote the terminator itself.
      memset(buf, 'X', sizeof buf);
      int n = Str_Snprintf(buf, c.size, "%s", c.text);
      EXPECT_EQ(c.result, n) << c.name;
      EXPECT_STREQ(c.expect, buf) << c.name;
   }
}

/* A NUL from "%c" inside the output must not hide that the output was cut. */
TEST(StrSnprintf, CutsAtUtf8BoundaryWhenOutputHoldsNul)
{
   struct Row {
      const char *name;
      const char *format;
      size_t size;
      // Built with an explicit length, because a std::string made from a plain literal would end
      // at its first NUL.
      std::string expect;   /* the bytes up to and including the final NUL */
   } rows[] = {
      {"TwoByteCharAfterNul", "%c\xC3\xA9", 3, std::string("\0\0", 2)},
      {"TwoByteCharAfterNulAndAscii", "%ca\xC3\xA9", 4, std::string("\0a\0", 3)},
      {"ThreeByteCharAfterNul", "%c\xE2\x82\xAC", 4, std::string("\0\0", 2)},
      {"AsciiAfterNulKept", "%cab", 3, std::string("\0a\0", 3)},
   };
   for (const Row &r : rows) {
      char buf[8];
      memset(buf, 'X', sizeof buf);
      // The 0 feeds "%c" and puts a NUL first, so strlen of the result is 0 in each row and says
      // nothing about a cut. With size 3 the buffer gets the NUL and the lead byte C3, which must
      // be dropped.
      EXPECT_EQ(-1, Str_Snprintf(buf, r.size, r.format, 0)) << r.name;
      // Compares by length, since a C string comparison would stop at the first byte.
      EXPECT_EQ(r.expect, std::string(buf, r.expect.size())) << r.name;
   }
}

TEST(StrSnprintf, SizeZeroLeavesBufferUntouched)
{
   char buf[4] = "xyz";
   // There is no room even for a terminator, so nothing may be written.
   EXPECT_EQ(-1, Str_Snprintf(buf, 0, "%s", "abc"));
   EXPECT_STREQ("xyz", buf);
}

TEST(StrSnprintf, EngineFailureKeepsTextBeforeIt)
{
   char buf[16];
   // A failure gives -1 just as a cut does. Trimming that started from the end of the buffer
   // instead of the end of the text would run into these bytes.
   memset(buf, 0x80, sizeof buf);   // continuation bytes beyond the text
   // The C locale has no multibyte form for U+20AC.
   EXPECT_EQ(-1, Str_Snprintf(buf, sizeof buf, "ab%lccd", (wint_t)0x20AC));
   EXPECT_STREQ("ab", buf);
}

TEST(StrSprintf, PanicsWhenOutputDoesNotFit)
{
   char buf[6];
   EXPECT_EQ(5, Str_Sprintf(buf, sizeof buf, "%d", 12345));
   EXPECT_STREQ("12345", buf);
   // Six digits need seven bytes with the NUL.
   EXPECT_EXIT(Str_Sprintf(buf, sizeof buf, "%d", 123456),
               ::testing::ExitedWithCode(255), kTooSmall);
   EXPECT_EXIT(Str_Sprintf_C_Locale(buf, sizeof buf, "%.3f", 12.5),
               ::testing::ExitedWithCode(255), kTooSmall);
   EXPECT_EQ(4, Str_Sprintf_C_Locale(buf, sizeof buf, "%.2f", 1.5));
   EXPECT_STREQ("1.50", buf);
}

/* A must-fit copy either fits whole or panics before writing. */
TEST(StrCopy, ExactFitSucceedsOneMorePanics)
{
   char buf[10];
   EXPECT_EQ(buf, Str_Strcpy(buf, "123456789", sizeof buf));
   EXPECT_STREQ("123456789", buf);
   // Nine characters without room for the NUL do not fit.
   EXPECT_EXIT(Str_Strcpy(buf, "123456789", 9), ::testing::ExitedWithCode(255),
               kTooSmall);

   // The last argument limits how much of the source is taken: 9 characters plus the NUL fill the
   // 10 bytes. Taking 10, as below, would need 11.
   Str_Strncpy(buf, sizeof buf, "abcdefghijkl", 9);
   EXPECT_STREQ("abcdefghi", buf);
   Str_Strncpy(buf, sizeof buf, "ab", 9);
   EXPECT_STREQ("ab", buf);
   EXPECT_EXIT(Str_Strncpy(buf, sizeof buf, "abcdefghijkl", 10),
               ::testing::ExitedWithCode(255), kTooSmall);
}

TEST(StrCopy, AppendChecksCombinedLength)
{
   char buf[8] = "abc";
   // 3 + 4 characters plus the NUL make exactly 8, so one more letter has to panic.
   Str_Strcat(buf, "defg", sizeof buf);
   EXPECT_STREQ("abcdefg", buf);
   EXPECT_EXIT(Str_Strcat(buf, "h", sizeof buf), ::testing::ExitedWithCode(255),
               kTooSmall);

   // What counts is the smaller of n and the source length. The buffer goes from 3 to 5 to 7
   // characters, after which even one more has no room.
   char nbuf[8] = "abc";
   // n larger than the room, but the source itself fits.
   Str_Strncat(nbuf, sizeof nbuf, "de", 100);
   EXPECT_STREQ("abcde", nbuf);
   // The source is longer than the room, but n bytes fit.
   Str_Strncat(nbuf, sizeof nbuf, "fghijk", 2);
   EXPECT_STREQ("abcdefg", nbuf);
   EXPECT_EXIT(Str_Strncat(nbuf, sizeof nbuf, "xyz", 1),
               ::testing::ExitedWithCode(255), kTooSmall);
}

// EXPECT_EXIT cannot show this, because its child changes a private copy of memory. Shared memory
// lets the parent see whatever the child wrote before it ended.
TEST(StrCopy, PanicLeavesDestinationUnchanged)
{
   // The child panics on a buffer shared with this process.
   char *buf = (char *)mmap(NULL, 64, PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
   ASSERT_NE(MAP_FAILED, (void *)buf);
   strcpy(buf, "ab");
   pid_t pid = fork();
   if (pid == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      // "abcde" needs 6 bytes with the NUL but may use 5.
      Str_Strcat(buf, "cde", 5);
      // Reached only if the call returns. Status 0 then differs from the expected 255, and _exit
      // keeps the child from running the test program's exit handlers.
      _exit(0);
   }
   int status = 0;
   ASSERT_EQ(pid, waitpid(pid, &status, 0));
   EXPECT_TRUE(WIFEXITED(status));
   EXPECT_EQ(255, WEXITSTATUS(status));
   EXPECT_STREQ("ab", buf);
   munmap(buf, 64);
}

TEST(StrSearch, StrlenAndStrnstrStayWithinBound)
{
   EXPECT_EQ(3u, Str_Strlen("abc", 10));
   EXPECT_EQ(2u, Str_Strlen("abc", 2));
   EXPECT_EQ(0u, Str_Strlen("", 5));

   const char *s = "abcdef";
   // "cd" ends at offset 4, so a bound of 3 hides it and 4 reveals it. An empty needle matches at
   // the start even with bound 0.
   EXPECT_EQ(nullptr, Str_Strnstr(s, "cd", 3));
   EXPECT_EQ(s + 2, Str_Strnstr(s, "cd", 4));
   EXPECT_EQ(s, Str_Strnstr(s, "", 0));
   EXPECT_EQ(s + 4, Str_Strnstr(s, "ef", 100));
   // The NUL ends the search even though the bound reaches past it.
   EXPECT_EQ(nullptr, Str_Strnstr("ab\0cd", "cd", 5));
   EXPECT_EQ(nullptr, Str_Strnstr(s, "abcdefg", 100));
}

TEST(StrCase, MapsAsciiOnly)
{
   // C3 89 and C3 A9 are the upper and lower case of one accented letter. Both survive both calls
   // unchanged, so multibyte text stays valid.
   char s[] = "MiXeD 123 \xC3\x89t\xC3\xA9";
   EXPECT_EQ(s, Str_ToLower(s));
   EXPECT_STREQ("mixed 123 \xC3\x89t\xC3\xA9", s);
   Str_ToUpper(s);
   EXPECT_STREQ("MIXED 123 \xC3\x89T\xC3\xA9", s);
}

TEST(StrAsprintf, AllocatesWholeResultAndLength)
{
   size_t len = 0;
   std::string big(5000, 'w');
   // "%1$s" goes back to the first argument after two ordinary conversions, giving 5000 + 4 + 5000
   // bytes.
   char *s = Str_Asprintf(&len, "%s-%d-%1$s", big.c_str(), 42);
   ASSERT_NE(nullptr, s);
   std::string expect = big + "-42-" + big;
   EXPECT_EQ(expect, s);
   EXPECT_EQ(expect.size(), len);
   free(s);

   // The length pointer is optional.
   s = Str_SafeAsprintf(NULL, "%s", "");
   ASSERT_NE(nullptr, s);
   EXPECT_STREQ("", s);
   free(s);

   // Engine failure: NULL and the length untouched, or a panic.
   len = 77;
   EXPECT_EQ(nullptr, Str_Asprintf(&len, "x%*d", 0x7fffffff, 1));
   EXPECT_EQ(77u, len);
   EXPECT_EXIT(Str_SafeAsprintf(NULL, "x%*d", 0x7fffffff, 1),
               ::testing::ExitedWithCode(255), "^VERIFY lib/string/str:[0-9]+\n$");
}

} // namespace
