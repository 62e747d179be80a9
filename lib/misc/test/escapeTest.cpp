/*
 * Escaping, unescaping and quoting, and reading lines from a stream.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "escape.h"

namespace {

// Checks and frees a returned string. len is a reference because the call that sets it is another
// argument of the same call, and arguments are evaluated in no fixed order: passed by value, it
// could be read before it was set.
std::string
Take(char *s, const size_t &len)
{
   EXPECT_NE(s, nullptr);
   if (s == NULL) {
      return "<null>";
   }
   // The string may be shorter than len, since unescaped data can contain a zero byte.
   EXPECT_EQ(strlen(s) <= len, true);
   EXPECT_EQ(s[len], '\0');
   std::string out(s, len);
   free(s);
   return out;
}

TEST(Escape, DoAndUndoNamedCases)
{
   // One entry per byte value; nonzero means that byte is escaped. Here only newline is, and it
   // becomes the escape character plus 0A.
   int set[256] = {};
   set[(unsigned char)'\n'] = 1;
   size_t len;
   EXPECT_EQ(Take(Escape_Do('|', set, "a\nb", 3, &len), len), "a|0Ab");
   // %4a is 'J'. %zz has no hex digits and the last %4 is cut short, so both are kept as they are.
   EXPECT_EQ(Take(Escape_Undo('%', "%4a%zz%4", 8, &len), len), "J%zz%4");
   EXPECT_EQ(Take(Escape_Undo('%', "%%41", 4, &len), len), "%%41");   /* byte after a kept escape is plain */
   EXPECT_EQ(Take(Escape_Undo('%', "x%41%4", 6, &len), len), "xA%4");
   // Hex digits work in either case, and a decoded '|' does not start a new escape.
   EXPECT_EQ(Take(Escape_Undo('|', "|7C|7c", 6, &len), len), "||");
   // This form puts a whole string, not a single character, before the two digits.
   EXPECT_EQ(Take(Escape_DoString("\\x", set, "\n\n", 2, &len), len), "\\x0A\\x0A");
}

TEST(Escape, EveryByteRoundTrips)
{
   int set[256] = {};
   std::string all;
   for (int c = 0; c < 256; c++) {
      all += (char)c;
      // Everything except lowercase letters and digits is escaped, including '|' itself; otherwise
      // undo could mistake a literal '|' for an escape.
      set[c] = !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
   }
   size_t len, backLen;
   // 36 bytes stay plain and 220 become three characters each, so the result has 36 + 660 = 696.
   char *esc = Escape_Do('|', set, all.data(), all.size(), &len);
   ASSERT_NE(esc, nullptr);
   EXPECT_EQ(strlen(esc), len);   /* no NUL survives escaping */
   char *back = Escape_Undo('|', esc, len, &backLen);
   EXPECT_EQ(Take(back, backLen), all);
   free(esc);
}

TEST(Escape, UndoFixedNeedsRoomForTheNul)
{
   // The filler shows whether a refused call has written anything.
   char dest[4] = {'q', 'q', 'q', 'q'};
   EXPECT_FALSE(Escape_UndoFixed('%', "ab%63d", 6, dest, sizeof dest));   /* "abcd" + NUL */
   EXPECT_EQ(memcmp(dest, "qqqq", 4), 0);
   // "abc" and its NUL fill the four bytes exactly.
   EXPECT_TRUE(Escape_UndoFixed('%', "ab%63", 5, dest, sizeof dest));
   EXPECT_STREQ(dest, "abc");
}

TEST(Escape, QuotingForms)
{
   size_t len;
   // A single quote cannot appear inside single quotes, so the string is closed, the quote is
   // added in double quotes, and the string is reopened.
   EXPECT_EQ(Take(Escape_Sh("it's", 4, &len), len), "'it'\"'\"'s'");
   // Empty input still needs the two quotes, or the shell would see no argument at all.
   EXPECT_EQ(Take(Escape_Sh("", 0, &len), len), "''");
   // Only the \r directly before \n goes; the one in front of it stays.
   EXPECT_EQ(Take(Escape_AnsiToUnix("a\r\r\n", 4, &len), len), "a\r\n");
   EXPECT_EQ(Take(Escape_AnsiToUnix("\r\nx\ry\r\n\r", 8, &len), len), "\nx\ry\n\r");
   EXPECT_EQ(Take(Escape_BRE("a.b*[c]^$\\", 10, &len), len), "a\\.b\\*\\[c\\]\\^\\$\\\\");
   char *c = Escape_Comma("a,b\\c");
   EXPECT_STREQ(c, "a\\,b\\\\c");
   free(c);
   EXPECT_EQ(Escape_Comma(NULL), nullptr);
}

TEST(Escape, StrchrSkipsEscapedBytes)
{
   const char *s = "a\\,b,c";
   // The comma at index 2 follows an escape and is skipped, so the one at index 4 is found.
   EXPECT_EQ(Escape_Strchr('\\', s, ','), s + 4);
   EXPECT_EQ(Escape_Strchr('\\', "a\\,b", ','), nullptr);
   EXPECT_EQ(Escape_Strchr('\\', "ab\\", ','), nullptr);   /* escape right before the end */
   const char *t = "x\\\\,";
   EXPECT_EQ(Escape_Strchr('\\', t, ','), t + 3);           /* an escaped escape */

   // The lone escape at the end is dropped here, whereas Escape_UnescapeCString keeps it.
   char *u = Escape_Unescape('\\', "a\\,b\\\\c\\");
   EXPECT_STREQ(u, "a,b\\c");
   free(u);
}

TEST(Escape, UnescapeCStringInPlace)
{
   // Octal \101 is 65, 'A'; \7 stops at the x, which is no octal digit. The unknown \q and the
   // final backslash stay unchanged.
   char buf[] = "a\\nb\\\\c\\101\\7x\\q\\";
   EXPECT_EQ(Escape_UnescapeCString(buf), 0);
   EXPECT_STREQ(buf, "a\nb\\cA\7x\\q\\");
}

/* A stream over the given bytes, read with the line reader. */
struct Lines {
   std::vector<std::string> lines;
   // The status that ended the reading, either end of file or an error.
   StdIO_Status last;
   int lastErrno;
};

Lines
ReadAll(const std::string &content, size_t max = 0)
{
   Lines out;
   FILE *f = tmpfile();
   fwrite(content.data(), 1, content.size(), f);
   // A stream that was just written must be repositioned before it can be read.
   rewind(f);
   // Bounds the loop in case the reader never reports an end.
   for (int guard = 0; guard < 100; guard++) {
      char *line = NULL;
      size_t len = 0;
      // Cleared on every pass so that the saved errno belongs to the latest call.
      errno = 0;
      out.last = StdIO_ReadNextLine(f, &line, max, &len);
      out.lastErrno = errno;
      if (out.last != StdIO_Success) {
         EXPECT_EQ(line, nullptr);
         break;
      }
      EXPECT_EQ(strlen(line), len);
      out.lines.emplace_back(line, len);
      free(line);
   }
   fclose(f);
   return out;
}

TEST(StdIO, ReadNextLineTerminators)
{
   // \n, \r and \r\n each end one line. Two terminators in a row give an empty line, but one at
   // the very end does not add another.
   struct Case {
      std::string content;
      std::vector<std::string> lines;
   } cases[] = {
      {"ab\rcd\n", {"ab", "cd"}},
      {"x\r\ny", {"x", "y"}},             /* last line without terminator */
      {"\n\n", {"", ""}},
      {"a\r", {"a"}},
      {"", {}},
      {"one\r\n\r\ntwo\n", {"one", "", "two"}},
      {std::string(1000, 'L') + "\nz", {std::string(1000, 'L'), "z"}},
   };
   for (const Case &c : cases) {
      Lines got = ReadAll(c.content);
      EXPECT_EQ(got.lines, c.lines) << c.content.substr(0, 20);
      // An unterminated last line counts as success, and end of file comes on the next call.
      EXPECT_EQ(got.last, StdIO_EOF);
   }
}

TEST(StdIO, LineReachingTheMaximumIsTooBig)
{
   // Three bytes reach the limit of 3 and fail with E2BIG; the same line passes with a limit of 4.
   Lines got = ReadAll("abc\n", 3);
   EXPECT_TRUE(got.lines.empty());
   EXPECT_EQ(got.last, StdIO_Error);
   EXPECT_EQ(got.lastErrno, E2BIG);

   got = ReadAll("abc\n", 4);
   EXPECT_EQ(got.lines, std::vector<std::string>{"abc"});
   EXPECT_EQ(got.last, StdIO_EOF);
}

TEST(StdIO, ReadErrorIsReported)
{
   FILE *f = fopen("/dev/null", "w");   /* reading a write-only stream fails */
   ASSERT_NE(f, nullptr);
   char *line = NULL;
   size_t len;
   EXPECT_EQ(StdIO_ReadNextLine(f, &line, 0, &len), StdIO_Error);
   EXPECT_NE(errno, 0);
   EXPECT_EQ(line, nullptr);
   fclose(f);
}

}  // namespace
