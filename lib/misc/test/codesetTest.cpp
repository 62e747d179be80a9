/*
 * Code-set conversion under both engines: the ICU engine, chosen by a
 * directory that holds the data file, and the built-in iconv engine,
 * chosen by a directory without it.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "codeset.h"
#include "codesetEngine.h"
#include "codesetOld.h"
#include "dynbuf.h"
#include "testSupport.h"
#include "utf8.h"

namespace {

using nvltest::Engine;
using nvltest::SelectEngine;

/* A conversion result with its length, and the four zero bytes checked. */
struct Converted {
   bool ok = false;
   std::string bytes;
};

// Runs one conversion and checks the output rules on the way, so the tests that use it need not.
// On failure both outputs must keep what they held, which is why len starts at an unlikely number;
// the returned bytes are then empty.
Converted
Convert(const char *from, const std::string &in, const char *to,
        unsigned int mode = CODESET_ERRMODE_STOP)
{
   Converted r;
   char *out = NULL;
   size_t len = 12345;
   r.ok = CodeSet_GenericToGeneric(from, in.data(), in.size(), to, mode,
                                   &out, &len);
   // The four zero bytes lie after the result and are not counted in len. They are enough to end
   // text in UTF-32 as well as in narrower encodings.
   if (r.ok) {
      r.bytes.assign(out, len);
      EXPECT_EQ(0, memcmp(out + len, "\0\0\0\0", 4)) << "terminator";
      free(out);
   } else {
      EXPECT_EQ(NULL, out);
      EXPECT_EQ(12345u, len);
   }
   return r;
}

// Each TEST_P of this fixture runs once for every engine, so an expectation written without a look
// at GetParam() must hold for both.
class CodeSetEngineTest : public ::testing::TestWithParam<Engine> {
protected:
   // The engine stays chosen for later conversions and other tests here change it, so it is
   // selected again before each test.
   void SetUp() override { SelectEngine(GetParam()); }
};

// Input and output are std::string because UTF-16 and UTF-32 text contains zero bytes; such rows
// must give the length explicitly. A row that fails has an empty output, matching what Convert
// returns then.
struct ConversionCase {
   const char *name;
   const char *from;
   std::string in;
   const char *to;
   bool ok;
   std::string out;
};

// U+1F600 appears in three forms: the surrogates D83D DE00, which in little-endian order are 3D D8
// 00 DE; the UTF-8 bytes F0 9F 98 80; and 00 F6 01 00 in UTF-32LE. Literals such as "a\xFF" "b"
// are split because a hexadecimal escape would otherwise take in the "b".
const ConversionCase conversionCases[] = {
   { "Utf8ToLatin1", "UTF-8", "caf\xC3\xA9", "ISO-8859-1", true, "caf\xE9" },
   { "Latin1ToUtf8", "ISO-8859-1", "caf\xE9", "UTF-8", true, "caf\xC3\xA9" },
   { "EuroNotInLatin1", "UTF-8", "\xE2\x82\xAC", "ISO-8859-1", false, "" },
   { "Utf8ToUtf16le", "UTF-8", "\xC3\xA9", "UTF-16LE", true, std::string("\xE9\x00", 2) },
   { "SurrogatePairToUtf8", "UTF-16LE", std::string("\x3D\xD8\x00\xDE", 4), "UTF-8", true, "\xF0\x9F\x98\x80" },
   { "ReversedPairFails", "UTF-16LE", std::string("\x00\xDE\x3D\xD8", 4), "UTF-8", false, "" },
   { "Utf8ToUtf32le", "UTF-8", "A\xF0\x9F\x98\x80", "UTF-32LE", true,
     std::string("A\0\0\0\x00\xF6\x01\x00", 8) },
   { "Utf8ToUtf32be", "UTF-8", "A", "UTF-32BE", true, std::string("\0\0\0A", 4) },
   { "Utf32beToUtf8", "UTF-32BE", std::string("\0\x01\xF6\x00", 4), "UTF-8", true,
     "\xF0\x9F\x98\x80" },
   { "Utf32OutOfRangeFails", "UTF-32LE", std::string("\x00\x00\x11\x00", 4), "UTF-8",
     false, "" },
   { "InvalidUtf8Fails", "UTF-8", "a\xFF" "b", "UTF-16LE", false, "" },
   { "TruncatedUtf8Fails", "UTF-8", "a\xE2\x82", "UTF-16LE", false, "" },
   { "EmptyInput", "UTF-8", "", "UTF-16LE", true, "" },
   { "Windows1252Euro", "windows-1252", "\x80", "UTF-8", true, "\xE2\x82\xAC" },
   { "UnknownEncodingFails", "no-such-encoding", "a", "UTF-8", false, "" },
   /* UTF-8 input is checked even when the output is UTF-8 as well. */
   { "Utf8AboveMaxToUtf8Fails", "UTF-8", "a\xF4\x90\x80\x80", "UTF-8", false, "" },
   { "Utf8FiveByteFormToUtf8Fails", "UTF-8", "\xF8\x88\x80\x80\x80", "UTF-8", false, "" },
   { "Utf8SurrogateToUtf8Fails", "UTF-8", "\xED\xA0\x80", "UTF-8", false, "" },
   { "Utf8OverlongToUtf8Fails", "UTF-8", "\xC0\xAF", "UTF-8", false, "" },
   { "Utf8LargestToUtf8", "UTF-8", "\xF4\x8F\xBF\xBF", "UTF-8", true, "\xF4\x8F\xBF\xBF" },
   { "Utf8AboveMaxToUtf16Fails", "UTF-8", "\xF4\x90\x80\x80", "UTF-16LE", false, "" },
   { "LowerCaseUtf8NameChecked", "utf8", "\xF4\x90\x80\x80", "UTF-8", false, "" },
};

TEST_P(CodeSetEngineTest, Conversions)
{
   for (const ConversionCase &c : conversionCases) {
      SCOPED_TRACE(c.name);
      Converted r = Convert(c.from, c.in, c.to);
      EXPECT_EQ(c.ok, r.ok);
      EXPECT_EQ(c.out, r.bytes);
   }
}

TEST_P(CodeSetEngineTest, EmptyResultIsFourZeroBytes)
{
   char *out = NULL;
   size_t len = 99;

   // An empty result is still an allocated block that the caller frees, not NULL.
   ASSERT_TRUE(CodeSet_Utf8ToUtf16le("", 0, &out, &len));
   EXPECT_EQ(0u, len);
   EXPECT_EQ(0, memcmp(out, "\0\0\0\0", 4));
   free(out);
   // NULL is accepted as input when the length is 0, and also in place of the length result.
   ASSERT_TRUE(CodeSet_Utf16leToUtf8(NULL, 0, &out, NULL));
   EXPECT_EQ(0, memcmp(out, "\0\0\0\0", 4));
   free(out);
}

/* Lenient modes replace or drop what does not convert and keep the rest. */
struct LenientCase {
   const char *name;
   const char *from;
   std::string in;
   unsigned int mode;
   std::string out;
   // Comes last and has a default, so that rows converting into UTF-8 can leave it out.
   const char *to = "UTF-8";
};

// In "\xC3\x28" the first byte announces a two-byte character but "(" cannot continue it, so only
// C3 is replaced and "(" is kept. The cut-off tail E2 82 counts as one bad sequence and gives a
// single U+FFFD. The lone surrogate is dropped as a whole two-byte unit.
const LenientCase lenientCases[] = {
   { "SubstituteBadByte", "UTF-8", "a\xFF" "b\xFF" "c", CODESET_ERRMODE_SUBSTITUTE,
     "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c" },
   { "SkipBadByte", "UTF-8", "a\xFF" "b\xFF" "c", CODESET_ERRMODE_SKIP, "abc" },
   { "SubstituteBadThenParen", "UTF-8", "\xC3\x28", CODESET_ERRMODE_SUBSTITUTE,
     "\xEF\xBF\xBD(" },
   { "SkipLoneSurrogateUnit", "UTF-16LE", std::string("A\0\x00\xD8" "B\0", 6),
     CODESET_ERRMODE_SKIP, "AB" },
   { "SubstituteTruncatedTail", "UTF-8", "ab\xE2\x82", CODESET_ERRMODE_SUBSTITUTE,
     "ab\xEF\xBF\xBD" },
   /* A single-byte target without U+FFFD gets the control SUB, as ICU writes it. */
   { "SubstituteIntoLatin1", "UTF-8", "a\xFF" "b", CODESET_ERRMODE_SUBSTITUTE, "a\x1A" "b",
     "ISO-8859-1" },
   { "SubstituteIntoAscii", "UTF-8", "\xC3\x28", CODESET_ERRMODE_SUBSTITUTE, "\x1A(",
     "US-ASCII" },
   { "SkipIntoLatin1", "UTF-8", "a\xFF" "b", CODESET_ERRMODE_SKIP, "ab", "ISO-8859-1" },
};

TEST_P(CodeSetEngineTest, LenientModesGoOn)
{
   for (const LenientCase &c : lenientCases) {
      SCOPED_TRACE(c.name);
      Converted r = Convert(c.from, c.in, c.to, c.mode);
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(c.out, r.bytes);
   }
   /* The stop mode fails the same inputs. */
   EXPECT_FALSE(Convert("UTF-8", "a\xFF" "b", "UTF-8").ok);
}

TEST_P(CodeSetEngineTest, LenientOutputKeepsRepresentableText)
{
   /* The euro sign has no Latin-1 form; the text around it survives. */
   for (unsigned int mode : { CODESET_ERRMODE_SUBSTITUTE, CODESET_ERRMODE_SKIP }) {
      // Only the first and last characters are compared, which leaves open what each mode puts in
      // place of the euro sign.
      Converted r = Convert("UTF-8", "x\xE2\x82\xACy", "ISO-8859-1", mode);
      ASSERT_TRUE(r.ok);
      EXPECT_EQ('x', r.bytes.front());
      EXPECT_EQ('y', r.bytes.back());
   }
}

TEST_P(CodeSetEngineTest, LargeRoundTripGrowsBuffers)
{
   // One round adds characters of one, two, three and four bytes, so the text is 400000 bytes
   // long.
   std::string text;
   for (int i = 0; i < 40000; i++) {
      text += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
   }
   char *utf16;
   size_t len16;
   ASSERT_TRUE(CodeSet_Utf8ToUtf16le(text.data(), text.size(), &utf16, &len16));
   // The first three characters take one UTF-16 unit each and the last takes a surrogate pair, so
   // a round is five units or ten bytes.
   EXPECT_EQ(40000u * 2 * (1 + 1 + 1 + 2), len16);
   char *back;
   size_t lenBack;
   ASSERT_TRUE(CodeSet_Utf16leToUtf8(utf16, len16, &back, &lenBack));
   EXPECT_EQ(text, std::string(back, lenBack));
   free(utf16);
   free(back);
}

TEST_P(CodeSetEngineTest, Utf16beAndCurrent)
{
   char *out;
   size_t len;

   /* The current code set is UTF-8 here (nothing in the environment). */
   ASSERT_TRUE(CodeSet_Utf16beToCurrent("\x00\xE9", 2, &out, &len));
   EXPECT_EQ("\xC3\xA9", std::string(out, len));
   free(out);
   ASSERT_TRUE(CodeSet_CurrentToUtf16le("\xC3\xA9", 2, &out, &len));
   EXPECT_EQ(std::string("\xE9\x00", 2), std::string(out, len));
   free(out);
   ASSERT_TRUE(CodeSet_Utf16leToCurrent("\xE9\x00", 2, &out, &len));
   EXPECT_EQ("\xC3\xA9", std::string(out, len));
   free(out);
   // Source and target are both UTF-8 here, and the bad byte is still refused, so this is no plain
   // copy.
   EXPECT_FALSE(CodeSet_Utf8ToCurrent("\xFF", 1, &out, &len));
}

TEST_P(CodeSetEngineTest, Validate)
{
   EXPECT_FALSE(CodeSet_Validate("\xFF", 1, "UTF-8"));
   EXPECT_TRUE(CodeSet_Validate("", 0, "UTF-8"));
   EXPECT_TRUE(CodeSet_Validate("\xC3\xA9", 2, "UTF-8"));
   // The bytes are the pair D83D DE00. The next check gives the low half alone, which is not
   // valid.
   EXPECT_TRUE(CodeSet_Validate("\x3D\xD8\x00\xDE", 4, "UTF-16LE"));
   EXPECT_FALSE(CodeSet_Validate("\x00\xDE", 2, "UTF-16LE"));
   // Every byte is a character in ISO-8859-1, so the byte refused as UTF-8 above is accepted.
   EXPECT_TRUE(CodeSet_Validate("\xFF", 1, "ISO-8859-1"));
}

/* Input that converts to no characters at all is valid as well. */
TEST_P(CodeSetEngineTest, ValidationAgreesWithAStopModeConversion)
{
   // The rows state no expected result. Whatever a stop-mode conversion to UTF-8 answers under the
   // current engine, validation has to answer the same.
   struct {
      const char *code;
      std::string in;
   } rows[] = {
      { "UTF-7", "+" },                 /* an empty shift: no characters */
      { "ISO-2022-JP", "\x1B(B" },      /* an escape sequence alone */
      { "UTF-7", "+-" },
      { "UTF-8", "\xEF\xBB\xBF" },
      { "UTF-8", "\xC3" },
      { "UTF-32", "\xFF" },            /* held back, waiting for a byte-order mark */
      { "UTF-16", "\xFE" },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(std::string(r.code) + " " + ::testing::PrintToString(r.in));
      Converted c = Convert(r.code, r.in, "UTF-8");
      EXPECT_EQ(c.ok, CodeSet_Validate(r.in.data(), r.in.size(), r.code));
   }
}

/* Both engines give valid UTF-8 from any bytes, whatever the mode. */
TEST_P(CodeSetEngineTest, LenientUtf8OutputIsAlwaysValid)
{
   // The inputs hold values above U+10FFFF, a surrogate written as UTF-8, a five-byte form, a
   // sequence cut short and overlong forms. Copying any of them through would make the output
   // invalid.
   const std::string inputs[] = {
      "a\xF4\x90\x80\x80" "b", "\xF7\xBF\xBF\xBF", "\xED\xA0\x80z",
      "\xF8\x88\x80\x80\x80", "x\xF4\x90", "\xC0\xAF\xE0\x80\xAF",
   };
   for (unsigned int mode : { CODESET_ERRMODE_SUBSTITUTE, CODESET_ERRMODE_SKIP }) {
      for (const std::string &in : inputs) {
         SCOPED_TRACE(::testing::PrintToString(in) + " mode " + std::to_string(mode));
         Converted r = Convert("UTF-8", in, "UTF-8", mode);
         ASSERT_TRUE(r.ok);
         EXPECT_TRUE(UTF8_IsValidBuffer(r.bytes.data(), r.bytes.size()))
            << ::testing::PrintToString(r.bytes);
      }
   }
   /* Long enough that the output buffer grows while the input is checked. */
   const std::string head(100000, 'h'), tail(100000, 't');
   // The bad sequence, F4 90 80 80, would be U+110000, one above the largest code point.
   Converted big = Convert("UTF-8", head + "\xF4\x90\x80\x80" + tail, "UTF-8",
                           CODESET_ERRMODE_SUBSTITUTE);
   ASSERT_TRUE(big.ok);
   EXPECT_TRUE(UTF8_IsValidBuffer(big.bytes.data(), big.bytes.size()));
   // Whatever replaces the bad bytes, the 100000 characters on each side must survive. The tail is
   // located from the end because the length of the replacement is not assumed.
   EXPECT_EQ(head, big.bytes.substr(0, head.size()));
   EXPECT_EQ(tail, big.bytes.substr(big.bytes.size() - tail.size()));

   char *out = NULL;
   size_t len = 0;
   EXPECT_FALSE(CodeSet_CurrentToUtf8("a\xF4\x90\x80\x80", 5, &out, &len));
   EXPECT_FALSE(CodeSet_Validate("a\xF4\x90\x80\x80", 5, "UTF-8"));
}

/* An empty buffer is valid only in an encoding whose converter opens. */
TEST_P(CodeSetEngineTest, EmptyBufferNeedsAConverter)
{
   EXPECT_TRUE(CodeSet_Validate("", 0, "UTF-8"));
   EXPECT_TRUE(CodeSet_Validate("", 0, "ISO-8859-1"));
   // With no bytes to object to, only the unknown name can make this fail.
   EXPECT_FALSE(CodeSet_Validate("", 0, "no-such-encoding"));
   if (GetParam() == Engine::Builtin) {
      /* Known to the encoding table, unknown to iconv. */
      EXPECT_FALSE(CodeSet_Validate("", 0, "Windows-57005"));
      EXPECT_FALSE(CodeSet_Validate("", 0, "ibm-874"));
   }
}

TEST_P(CodeSetEngineTest, UnknownErrorModeIsFatal)
{
   // The input itself converts without trouble, so the mode must be refused even when no bad
   // character calls for it.
   EXPECT_DEATH(Convert("UTF-8", "a", "UTF-16LE", 3), "^NOT_IMPLEMENTED lib/misc/codeset:988\n$");
}

TEST_P(CodeSetEngineTest, OverlongValidationIsFatal)
{
   // The length is one more than INT_MAX while the buffer has a single character, so the check
   // must come before any byte is read.
   EXPECT_DEATH(CodeSet_Validate("a", 0x80000000u, "UTF-8"), "^VERIFY lib/misc/codeset:1700\n$");
}

// The parameterized tests above run only through this line, which gives the fixture its list of
// engines.
INSTANTIATE_TEST_SUITE_P(Engines, CodeSetEngineTest,
                         NVL_ALL_ENGINES);

TEST(CodeSetEngineChoice, DataFileSelectsIcu)
{
   /* SCSU is an ICU converter that iconv does not have. */
   SelectEngine(Engine::Icu);
   // Converting to SCSU serves as the probe throughout these tests: it works under ICU and fails
   // under the built-in engine.
   EXPECT_TRUE(Convert("UTF-8", "abc", "SCSU").ok);
   EXPECT_TRUE(CodeSet_IsEncodingSupported("SCSU"));
   EXPECT_FALSE(CodeSet_IsEncodingSupported("no-such-encoding"));

   SelectEngine(Engine::Builtin);
   EXPECT_FALSE(Convert("UTF-8", "abc", "SCSU").ok);
   /* The built-in engine answers from the encoding table. */
   EXPECT_TRUE(CodeSet_IsEncodingSupported("latin1"));
   EXPECT_FALSE(CodeSet_IsEncodingSupported("ISO-8859-16"));

   SelectEngine(Engine::Icu);
   // ICU was selected just before, so this shows that the call also takes effect once an engine
   // has been chosen.
   CodeSet_DontUseIcu();
   EXPECT_FALSE(Convert("UTF-8", "abc", "SCSU").ok);
}

TEST(CodeSetEngineChoice, DefaultDirectoryWithoutDataFileMeansBuiltin)
{
   // With a data file at the default path, the default directory could select ICU and the
   // expectations below would not hold, so the test is skipped there.
   struct stat st;
   if (stat(CODESET_ICU_DEFAULT_DIR "/" CODESET_ICU_DATA_FILE, &st) == 0) {
      GTEST_SKIP() << "this machine has the data file at the default path";
   }
   // NULL stands for the default directory. A missing data file is no error: initialization
   // succeeds and conversions go to the built-in engine.
   ASSERT_TRUE(CodeSet_Init(NULL));
   EXPECT_FALSE(Convert("UTF-8", "abc", "SCSU").ok);
   EXPECT_TRUE(Convert("UTF-8", "abc", "UTF-16LE").ok);
}

TEST(CodeSetEngineChoice, DirectoryNamedLikeTheDataFileIsNoDataFile)
{
   nvltest::TempDir dir;
   // Something by the right name exists but is a directory, so testing for existence alone would
   // wrongly choose ICU.
   ASSERT_EQ(0, mkdir(dir.Join(CODESET_ICU_DATA_FILE).c_str(), 0700));
   ASSERT_TRUE(CodeSet_Init(dir.Path().c_str()));
   EXPECT_FALSE(Convert("UTF-8", "abc", "SCSU").ok);
}

/*
 * The current code set is computed once per process, so each case runs in
 * a freshly started child that prints it.
 */
struct CurrentCase {
   const char *name;
   const char *filenameEncoding;   /* NULL: unset */
   const char *brokenFilenames;    /* NULL: unset */
   const char *locale;
   const char *expected;
};

// G_FILENAME_ENCODING comes first and its first list entry counts, with "@locale" standing for the
// locale's own code set. An empty value there is the same as none. G_BROKEN_FILENAMES works by
// being present, so even an empty value makes the locale decide. With neither set the answer is
// UTF-8, whatever the locale.
const CurrentCase currentCases[] = {
   { "FirstOfList", "ISO-8859-15,UTF-8", NULL, "C", "ISO-8859-15" },
   { "LocaleKeyword", "@locale", NULL, "C", "ANSI_X3.4-1968" },
   { "LocaleKeywordUtf8Locale", "@locale,ISO-8859-1", NULL, "C.UTF-8", "UTF-8" },
   { "EmptyIsUnset", "", NULL, "C", "UTF-8" },
   { "NothingSetMeansUtf8", NULL, NULL, "C", "UTF-8" },
   { "BrokenFilenamesFollowsLocale", NULL, "1", "C", "ANSI_X3.4-1968" },
   { "BrokenFilenamesEmptyValue", NULL, "", "C", "ANSI_X3.4-1968" },
   { "FilenameEncodingWins", "KOI8-R", "1", "C", "KOI8-R" },
};

// Runs only in the child process. The environment must be complete before
// CodeSet_GetCurrentCodeSet is first called, because later changes would not alter the answer.
void
PrintCurrentCodeSetChild(const CurrentCase &c)
{
   if (c.filenameEncoding != NULL) {
      setenv("G_FILENAME_ENCODING", c.filenameEncoding, 1);
   } else {
      // The child inherits the environment of the test run, so a variable that a row wants unset
      // has to be removed.
      unsetenv("G_FILENAME_ENCODING");
   }
   if (c.brokenFilenames != NULL) {
      setenv("G_BROKEN_FILENAMES", c.brokenFilenames, 1);
   } else {
      unsetenv("G_BROKEN_FILENAMES");
   }
   // LC_ALL overrides LANG and the other LC_ variables that the child may have inherited.
   setenv("LC_ALL", c.locale, 1);
   // The brackets mark both ends of the name, so "UTF-8" cannot match as part of a longer one.
   fprintf(stderr, "[%s]", CodeSet_GetCurrentCodeSet());
   _exit(0);
}

TEST(CodeSetCurrent, EnvironmentOrder)
{
   // This style starts the test program afresh for each child. A child that was merely forked
   // would inherit a code set already computed in the parent, and the row's environment would have
   // no effect.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   for (const CurrentCase &c : currentCases) {
      SCOPED_TRACE(c.name);
      EXPECT_EXIT(PrintCurrentCodeSetChild(c), ::testing::ExitedWithCode(0),
                  std::string("\\[") + c.expected + "\\]");
   }
}

/* The built-in engine's ASCII converters. */
struct AsciiCase {
   const char *name;
   bool toUtf8;
   std::string in;
   // As the rows show, 0 fails at the first character that does not convert, 1 replaces it and 2
   // drops it.
   unsigned int flags;
   bool ok;
   std::string out;
};

// The replacement depends on the target: U+FFFD in UTF-8, the control 0x1A in ASCII. It stands for
// a whole character, so the two bytes C3 A9 give one 0x1A, and dropping the euro sign removes all
// three of its bytes.
const AsciiCase asciiCases[] = {
   { "AsciiStrictFails", true, "a\x80" "b", 0, false, "" },
   { "AsciiReplace", true, "a\x80" "b", 1, true, "a\xEF\xBF\xBD" "b" },
   { "AsciiDrop", true, "a\x80" "b", 2, true, "ab" },
   { "Utf8StrictFails", false, "a\xC3\xA9" "b", 0, false, "" },
   { "Utf8Replace", false, "a\xC3\xA9" "b\xFF", 1, true, "a\x1A" "b\x1A" },
   { "Utf8Drop", false, "a\xE2\x82\xAC" "b", 2, true, "ab" },
   { "PlainAscii", false, "hello", 0, true, "hello" },
};

TEST(CodeSetOld, AsciiConverters)
{
   for (const AsciiCase &c : asciiCases) {
      SCOPED_TRACE(c.name);
      char *out = NULL;
      size_t len = 0;
      bool ok = c.toUtf8
         ? CodeSetOld_AsciiToUtf8(c.in.data(), c.in.size(), c.flags, &out, &len)
         : CodeSetOld_Utf8ToAscii(c.in.data(), c.in.size(), c.flags, &out, &len);
      EXPECT_EQ(c.ok, ok);
      // The output is read and freed only after success.
      if (ok) {
         EXPECT_EQ(c.out, std::string(out, len));
         free(out);
      }
   }
}

TEST(CodeSetOld, StrictFailureRestoresBufferSize)
{
   DynBuf db;
   DynBuf_Init(&db);
   ASSERT_TRUE(DynBuf_Append(&db, "keep", 4));
   // The bytes "ab" come before the bad one, so output may already have been added when the
   // failure is found. The size must return to 4, leaving only the caller's "keep".
   EXPECT_FALSE(CodeSetOld_AsciiToUtf8Db("ab\x90", 3, 0, &db));
   EXPECT_EQ(4u, db.size);
   DynBuf_Destroy(&db);
}

TEST(CodeSetOld, Utf16beToUtf8)
{
   char *out;
   size_t len;
   ASSERT_TRUE(CodeSetOld_Utf16beToUtf8("\xD8\x3D\xDE\x00", 4, &out, &len));
   EXPECT_EQ("\xF0\x9F\x98\x80", std::string(out, len));
   free(out);
   // Three bytes are not a whole number of 16-bit units, and both byte orders refuse the odd one
   // at the end.
   EXPECT_FALSE(CodeSetOld_Utf16beToUtf8("\x00\x41\x00", 3, &out, &len));
   EXPECT_FALSE(CodeSetOld_Utf16leToUtf8("\x41\x00\x00", 3, &out, &len));
}

TEST(CodeSetOld, Utf8ToUtf16leRejectsSurrogatesAndOverlong)
{
   char *out;
   size_t len;
   // The refused inputs are the surrogate D800, a two-byte form of NUL and U+110000.
   EXPECT_FALSE(CodeSetOld_Utf8ToUtf16le("\xED\xA0\x80", 3, &out, &len));
   EXPECT_FALSE(CodeSetOld_Utf8ToUtf16le("\xC0\x80", 2, &out, &len));
   EXPECT_FALSE(CodeSetOld_Utf8ToUtf16le("\xF4\x90\x80\x80", 4, &out, &len));
   ASSERT_TRUE(CodeSetOld_Utf8ToUtf16le("\xF4\x8F\xBF\xBF", 4, &out, &len));
   // U+10FFFF, the largest code point, becomes the pair DBFF DFFF, stored low byte first.
   EXPECT_EQ(std::string("\xFF\xDB\xFF\xDF", 4), std::string(out, len));
   free(out);
}

TEST(CodeSet, AltPathNameIsAlwaysNull)
{
   // A well-formed path is used, so the NULL result does not come from bad input.
   const utf16_t path[] = { 'a', 0 };
   EXPECT_EQ(NULL, CodeSet_GetAltPathName(path));
}

} // namespace
