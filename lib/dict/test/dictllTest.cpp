/*
 * The grammar of one dictionary line: splitting, escapes, raw lines, and
 * the byte-order mark at the start of a stream.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "dictionary.h"
#include "dynbuf.h"

namespace {

// Holds one parsed line as owned strings, so that tests needn't free anything. For a raw line,
// name and value stay empty.
struct Parsed {
   // Tells a raw line from an assignment with an empty value; the strings alone can't.
   bool assignment;
   std::string line, name, value;
};

// Runs the parser, copies its three heap strings and frees them; free accepts the nulls of a raw
// line. It also checks that name and value are either both null or both set.
Parsed
Unmarshal(const std::string &text)
{
   char *line, *name, *value;
   Parsed p;
   // The length is passed explicitly, so the parser gets exactly the bytes of text.
   DictLL_UnmarshalLine(text.data(), text.size(), &line, &name, &value);
   p.assignment = name != nullptr;
   p.line = line != nullptr ? line : "";
   EXPECT_EQ(name == nullptr, value == nullptr);
   if (name != nullptr) {
      p.name = name;
      p.value = value;
   }
   free(line);
   free(name);
   free(value);
   return p;
}

// One input line and its expected value. The name isn't listed because the assignments in the
// table use "a".
struct LineCase {
   const char *text;
   const char *value;   /* null: a raw line */
};

// A "#" starts a comment unless it stands inside quotes. Quoted "|41|7c" decodes to "A|", while
// the incomplete or non-hex forms stay as written. An unquoted blank inside the value, text after
// the closing quote or a missing closing quote turns the whole line into a raw one.
const LineCase kLines[] = {
   { "a=1", "1" },
   { "  a\t=\t1  ", "1" },
   { "a = \"1\"  # note", "1" },
   { "a =", "" },
   { "a = \"\"", "" },
   { "a = # note", "" },
   { "a = x#y", "x" },
   { "a = \"x#y\"", "x#y" },
   { "a = x=y", "x=y" },
   { "a = \"|41|7c\"", "A|" },
   { "a = ||41", "||41" },
   { "a = |4", "|4" },
   { "a = |zz", "|zz" },
   { "a = |4z", "|4z" },
   { "a = x\"y", "x\"y" },
   { "", nullptr },
   { "   ", nullptr },
   { "# comment", nullptr },
   { "=x", nullptr },
   { "a b = c", nullptr },
   { "a = x y", nullptr },
   { "a", nullptr },
   { "a = \"x\" y", nullptr },
   { "a = \"x", nullptr },
   { "a = \"x\"\r", nullptr },
};

TEST(DictLL, UnmarshalTable)
{
   for (const LineCase &c : kLines) {
      SCOPED_TRACE(c.text);
      Parsed p = Unmarshal(c.text);
      EXPECT_EQ(p.line, c.text);   /* the line text is always the exact bytes */
      ASSERT_EQ(p.assignment, c.value != nullptr);
      if (c.value != nullptr) {
         EXPECT_EQ(p.name, "a");
         EXPECT_EQ(p.value, c.value);
      }
   }
}

// The returned pointer is the start of the next line: "a = 1\n" is 6 bytes, so the first call
// gives buf + 6. The last line has no newline and ends at the buffer's end. A size of 0 returns
// null, which ends a walk.
TEST(DictLL, UnmarshalWalksLinesOfABuffer)
{
   const char buf[] = "a = 1\nb = 2";
   char *line, *name, *value;
   const char *next = DictLL_UnmarshalLine(buf, sizeof buf - 1, &line, &name, &value);
   EXPECT_EQ(next, buf + 6);
   EXPECT_STREQ(name, "a");
   free(line); free(name); free(value);
   next = DictLL_UnmarshalLine(next, sizeof buf - 1 - 6, &line, &name, &value);
   EXPECT_EQ(next, buf + sizeof buf - 1);
   EXPECT_STREQ(value, "2");
   free(line); free(name); free(value);
   EXPECT_EQ(DictLL_UnmarshalLine(buf, 0, &line, &name, &value), nullptr);
   EXPECT_EQ(line, nullptr);
}

// Returns the line as written, including its newline. The bytes are copied by size before the
// buffer is destroyed.
std::string
Marshal(const char *name, const std::string &value)
{
   DynBuf b;
   DynBuf_Init(&b);
   EXPECT_TRUE(DictLL_MarshalLine(&b, name, value.c_str()));
   std::string s((const char *)b.data, b.size);
   DynBuf_Destroy(&b);
   return s;
}

// Quote, bar, newline and 0x7f become "|" plus two uppercase hex digits. Tab, "#" and the bytes of
// a UTF-8 character pass unchanged; "#" may, because the value is written in quotes.
TEST(DictLL, MarshalEscapesQuoteBarControlsAndKeepsTab)
{
   std::string value = "a\"b|c\tx\n\x7f#\xc3\xa9";
   std::string line = Marshal("k", value);
   EXPECT_EQ(line, "k = \"a|22b|7Cc\tx|0A|7F#\xc3\xa9\"\n");
   Parsed p = Unmarshal(line);
   ASSERT_TRUE(p.assignment);
   EXPECT_EQ(p.value, value);
}

TEST(DictLL, MarshalRoundTripsEveryByte)
{
   std::string all;
   // Starts at 1 because the value is passed as a C string, which a zero byte would end.
   for (int c = 1; c < 256; c++) {
      all += (char)c;
   }
   Parsed p = Unmarshal(Marshal("every.byte", all));
   ASSERT_TRUE(p.assignment);
   EXPECT_EQ(p.value, all);
}

// A null name writes the text as a raw line, without quotes or escapes. An empty value is written
// as "", so it still reads back as an assignment.
TEST(DictLL, MarshalRawLinesAndEmptyValues)
{
   EXPECT_EQ(Marshal(nullptr, "# just text"), "# just text\n");
   EXPECT_EQ(Marshal(nullptr, ""), "\n");
   EXPECT_EQ(Marshal("k", ""), "k = \"\"\n");
}

// Passing the size lets zero bytes through, and the rewind is required between writing and
// reading. The caller closes the stream, which also deletes the temporary file.
FILE *
StreamOf(const std::string &bytes)
{
   FILE *f = tmpfile();
   fwrite(bytes.data(), 1, bytes.size(), f);
   rewind(f);
   return f;
}

// A full mark is consumed and reading goes on at "x". Otherwise the position must be back at the
// start, so the next byte is 0xEF again, even when the stream ends inside the mark. The explicit
// length is needed for the row that contains a zero byte.
TEST(DictLL, ByteOrderMark)
{
   struct { const char *bytes; size_t n; bool bom; int next; } cases[] = {
      { "\xEF\xBB\xBFx", 4, true, 'x' },
      { "\xEF\xBB\x00x", 4, false, 0xEF },
      { "\xEF\xBB", 2, false, 0xEF },
      { "", 0, false, EOF },
   };
   for (const auto &c : cases) {
      FILE *f = StreamOf(std::string(c.bytes, c.n));
      EXPECT_EQ(DictLL_ReadUTF8BOM(f), c.bom);
      EXPECT_EQ(fgetc(f), c.next);
      fclose(f);
   }
   EXPECT_FALSE(DictLL_ReadUTF8BOM(stdin));
}

// Status 2 means a line was read, 1 the end of the stream with a null line. "\r\n" counts as one
// line end, a lone "\n" or "\r" as one too, and the last line needs none.
TEST(DictLL, ReadLineStatusesAndLineEnds)
{
   FILE *f = StreamOf("a = 1\r\n\nb = \"2\"\rraw text");
   char *line, *name, *value;
   ASSERT_EQ(DictLL_ReadLine(f, &line, &name, &value), 2);
   EXPECT_STREQ(line, "a = 1");
   EXPECT_STREQ(value, "1");
   free(line); free(name); free(value);
   ASSERT_EQ(DictLL_ReadLine(f, &line, &name, &value), 2);
   EXPECT_STREQ(line, "");
   EXPECT_EQ(name, nullptr);
   free(line);
   ASSERT_EQ(DictLL_ReadLine(f, &line, &name, &value), 2);
   EXPECT_STREQ(value, "2");
   free(line); free(name); free(value);
   ASSERT_EQ(DictLL_ReadLine(f, &line, &name, &value), 2);
   EXPECT_STREQ(line, "raw text");
   EXPECT_EQ(name, nullptr);
   free(line);
   EXPECT_EQ(DictLL_ReadLine(f, &line, &name, &value), 1);
   EXPECT_EQ(line, nullptr);
   fclose(f);
}

// The file must hold the same escaped form that marshalling gives: "v|" becomes "v|7C" in quotes.
TEST(DictLL, WriteLineWritesTheMarshalledBytes)
{
   FILE *f = tmpfile();
   ASSERT_TRUE(DictLL_WriteLine(f, "k", "v|"));
   rewind(f);
   char buf[64] = {};
   size_t n = fread(buf, 1, sizeof buf - 1, f);
   EXPECT_EQ(std::string(buf, n), "k = \"v|7C\"\n");
   fclose(f);
}

} // namespace
