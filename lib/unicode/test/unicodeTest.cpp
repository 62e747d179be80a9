/*
 * The Unicode string layer: encoding names and numbers, conversion into
 * and out of UTF-8 under both conversion engines, validation, escaping
 * and the code-point operations.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codeset.h"
#include "codesetEngine.h"
#include "log.h"
#include "testSupport.h"
#include "unicode.h"
#include "unicodeInt.h"

namespace {

using nvltest::Engine;
using nvltest::SelectEngine;

// Takes ownership of a malloc'ed string and returns it as a std::string, so a result can be
// compared inside one expression without leaking. NULL is recorded as a test failure and then
// becomes "", since a std::string may not be built from a null pointer. A test that expects "" is
// therefore not satisfied by a NULL result.
std::string
Take(char *s)
{
   EXPECT_NE(nullptr, s);
   std::string r = s != nullptr ? s : "";
   free(s);
   return r;
}

/* Encoding names. */

struct LookupCase {
   const char *name;
   StringEncoding expected;
};

// The rows vary case and separators ("utf8", "Utf_8"), use aliases, and put a code page number
// after "windows-". Bare numbers are encoding values written out. The rows that expect
// STRING_ENCODING_UNKNOWN include a number with no match and one with letters after its digits.
const LookupCase lookupCases[] = {
   { "UTF-8", STRING_ENCODING_UTF8 },
   { "utf8", STRING_ENCODING_UTF8 },
   { "Utf_8", STRING_ENCODING_UTF8 },
   { "windows-65001", STRING_ENCODING_UTF8 },
   { "windows-20127", STRING_ENCODING_US_ASCII },
   { "ANSI_X3.4-1968", STRING_ENCODING_US_ASCII },
   { "us", STRING_ENCODING_US_ASCII },
   { "windows-1252", STRING_ENCODING_WINDOWS_1252 },
   { "Windows-1252", STRING_ENCODING_WINDOWS_1252 },
   { "cp1252", STRING_ENCODING_WINDOWS_1252 },
   { "windows-28591", STRING_ENCODING_ISO_8859_1 },
   { "latin1", STRING_ENCODING_ISO_8859_1 },
   { "ISO_8859-1:1987", STRING_ENCODING_ISO_8859_1 },
   { "iso-8859-15", STRING_ENCODING_ISO_8859_15 },
   { "UTF-16LE", STRING_ENCODING_UTF16_LE },
   { "UnicodeBigUnmarked", STRING_ENCODING_UTF16_BE },
   { "UTF32_LittleEndian", STRING_ENCODING_UTF32_LE },
   { "ASMO-708", 13 },
   { "Shift_JIS", STRING_ENCODING_SHIFT_JIS },
   { "sjis", STRING_ENCODING_SHIFT_JIS },
   { "windows-932", STRING_ENCODING_SHIFT_JIS },
   { "ISO-2022-JP", 29 },
   { "ISO-8859-16", STRING_ENCODING_UNKNOWN },   /* known, unsupported */
   { "EUC-JP", STRING_ENCODING_UNKNOWN },
   { "windows-99999", STRING_ENCODING_UNKNOWN },
   { "windows-12ab", STRING_ENCODING_UNKNOWN },
};

// Each name is looked up twice, so an answer stored wrongly by the first call shows up in the
// second even when the first was right.
TEST(UnicodeEncoding, NameLookup)
{
   for (const LookupCase &c : lookupCases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.expected, UnicodeIANALookup(c.name));
      /* The cached answer is the same. */
      EXPECT_EQ(c.expected, UnicodeIANALookup(c.name));
   }
}

// The log level is raised before the lookup and put back before the checks, so the message lands
// in the captured text and later tests run with the level at -1 again.
TEST(UnicodeEncoding, UnknownNameIsLogged)
{
   Log_SetStderrLevel(0, LOGLEVEL_INFO);
   testing::internal::CaptureStderr();
   StringEncoding enc = UnicodeIANALookup("no-such-charset");
   std::string err = testing::internal::GetCapturedStderr();
   Log_SetStderrLevel(0, -1);
   EXPECT_EQ(STRING_ENCODING_UNKNOWN, enc);
   EXPECT_NE(std::string::npos,
             err.find("UnicodeIANALookup: Did not find an IANA match for "
                      "encoding \"no-such-charset\""));
}

// A value reports one fixed name, which need not be the alias it was found by: "ASMO-708" looks up
// to 13 in lookupCases, yet 13 is named "ISO-8859-6" here.
TEST(UnicodeEncoding, EnumToName)
{
   EXPECT_STREQ("ASCII", Unicode_EncodingEnumToName(STRING_ENCODING_US_ASCII));
   EXPECT_STREQ("ISO-8859-1", Unicode_EncodingEnumToName(STRING_ENCODING_ISO_8859_1));
   EXPECT_STREQ("UTF-8", Unicode_EncodingEnumToName(STRING_ENCODING_UTF8));
   EXPECT_STREQ("UTF-16LE", Unicode_EncodingEnumToName(STRING_ENCODING_UTF16_LE));
   EXPECT_STREQ("windows-1252", Unicode_EncodingEnumToName(STRING_ENCODING_WINDOWS_1252));
   EXPECT_STREQ("ISO-8859-6", Unicode_EncodingEnumToName(13));
   /* The current code set is UTF-8 (nothing set in the environment). */
   EXPECT_STREQ("UTF-8", Unicode_EncodingEnumToName(STRING_ENCODING_DEFAULT));
   // STRING_ENCODING_DEFAULT stands for the current encoding and is replaced by it, while a
   // concrete value such as UTF-16BE resolves to itself.
   EXPECT_EQ(STRING_ENCODING_UTF8, Unicode_ResolveEncoding(STRING_ENCODING_DEFAULT));
   EXPECT_EQ(STRING_ENCODING_UTF16_BE, Unicode_ResolveEncoding(STRING_ENCODING_UTF16_BE));
}

TEST(UnicodeEncoding, EveryValidValueHasANameAndUnknownIsFatal)
{
   // The bound is inclusive: STRING_ENCODING_MAX_SPECIFIED is itself a valid value and must have a
   // name.
   for (StringEncoding e = 0; e <= STRING_ENCODING_MAX_SPECIFIED; e++) {
      EXPECT_TRUE(Unicode_IsEncodingValid(e));
      EXPECT_NE(nullptr, Unicode_EncodingEnumToName(e));
   }
   EXPECT_FALSE(Unicode_IsEncodingValid(324));
   EXPECT_FALSE(Unicode_IsEncodingValid(STRING_ENCODING_UNKNOWN));
   // The call runs in a child process, so its abort does not end the test run. The pattern ends in
   // "$", so nothing may follow the message.
   EXPECT_DEATH(Unicode_EncodingEnumToName(324),
                "NOT_REACHED lib/unicode/unicodeSimpleTypes:2588\n$");
}

// Runs each TEST_P body once per engine listed in the instantiation further down. SetUp switches
// the engine before the body starts; the plain TESTs that depend on one engine call SelectEngine
// themselves.
class UnicodeEngineTest : public ::testing::TestWithParam<Engine> {
protected:
   void SetUp() override { SelectEngine(GetParam()); }
};

/* Text into and out of an encoding and back gives the text again. */
TEST_P(UnicodeEngineTest, RoundTripThroughCommonEncodings)
{
   // The literal is split before "e" because a hexadecimal escape takes as many hex digits as
   // follow; "\x9Fe" would be read as one oversized escape. The text is 5 characters in 7 UTF-8
   // bytes, and the single-byte encodings below can represent all of it.
   const std::string text = "Gr\xC3\xBC\xC3\x9F" "e";   /* Grüße */
   const StringEncoding encodings[] = {
      STRING_ENCODING_UTF8, STRING_ENCODING_UTF16_LE, STRING_ENCODING_UTF16_BE,
      STRING_ENCODING_UTF16, STRING_ENCODING_UTF32_LE, STRING_ENCODING_UTF32_BE,
      STRING_ENCODING_UTF32, STRING_ENCODING_ISO_8859_1, STRING_ENCODING_ISO_8859_15,
      STRING_ENCODING_WINDOWS_1252, STRING_ENCODING_ISO_8859_2,
   };
   for (StringEncoding e : encodings) {
      SCOPED_TRACE(Unicode_EncodingEnumToName(e));
      size_t len;
      // len is the converted size without the terminator, so it can be passed straight back as the
      // input length of the reverse conversion.
      char *bytes = Unicode_GetAllocBytesWithLength(text.c_str(), e, -1, &len);
      ASSERT_NE(nullptr, bytes);
      EXPECT_EQ(text, Take(Unicode_AllocWithLength(bytes, len, e)));
      // For this text UTF-16LE gives 10 bytes, UTF-32LE 20 and ISO-8859-1 5. A plain strlen would
      // stop after one byte of UTF-16LE, where 'G' is 47 00.
      if (e != STRING_ENCODING_UTF16 && e != STRING_ENCODING_UTF32) {
         /* Terminated in the encoding's own unit: -1 finds the end. */
         EXPECT_EQ(len, Unicode_LengthInBytes(bytes, e));
         EXPECT_EQ(text, Take(Unicode_AllocWithLength(bytes, -1, e)));
      }
      free(bytes);
   }
}

TEST_P(UnicodeEngineTest, SpecificBytes)
{
   size_t len;
   char *b = Unicode_GetAllocBytesWithLength("\xC3\xA9", STRING_ENCODING_UTF16_LE,
                                             -1, &len);
   ASSERT_EQ(2u, len);
   // Compares four bytes although len is 2: the last two are the UTF-16 terminator, which is
   // written but not counted.
   EXPECT_EQ(0, memcmp(b, "\xE9\x00\x00\x00", 4));
   free(b);

   b = Unicode_GetAllocBytesWithLength("\xC3\xA9", STRING_ENCODING_ISO_8859_1, -1, &len);
   ASSERT_EQ(1u, len);
   EXPECT_EQ('\xE9', b[0]);
   free(b);

   /* Only the first length bytes are converted. */
   b = Unicode_GetAllocBytesN("abcdef", STRING_ENCODING_UTF8, 3);
   EXPECT_STREQ("abc", b);
   free(b);

   // NULL means that the target has no such character: e-acute is outside ASCII, and the euro sign
   // is outside ISO-8859-1. Windows-1252 does have the euro sign, so the same text converts there.
   EXPECT_EQ(nullptr, Unicode_GetAllocBytes("\xC3\xA9", STRING_ENCODING_US_ASCII));
   EXPECT_EQ(nullptr, Unicode_GetAllocBytes("\xE2\x82\xAC", STRING_ENCODING_ISO_8859_1));
   EXPECT_EQ(nullptr, Unicode_GetAllocBytes(NULL, STRING_ENCODING_UTF8));
   EXPECT_FALSE(Unicode_CanGetBytes("\xE2\x82\xAC", STRING_ENCODING_ISO_8859_1));
   EXPECT_TRUE(Unicode_CanGetBytes("\xE2\x82\xAC", STRING_ENCODING_WINDOWS_1252));
   // A NULL string counts as convertible, although Unicode_GetAllocBytes answers NULL for it; a
   // NULL result alone does not tell the two situations apart.
   EXPECT_TRUE(Unicode_CanGetBytes(NULL, STRING_ENCODING_US_ASCII));
}

TEST_P(UnicodeEngineTest, LenientAllocSubstitutesAndGoesOn)
{
   // C3 announces a two-byte character, but 28 is not a continuation byte. C3 alone is replaced by
   // U+FFFD (EF BF BD), and the "(" after it must survive.
   EXPECT_EQ("\xEF\xBF\xBD(", Take(Unicode_AllocWithLength("\xC3\x28", 2,
                                                          STRING_ENCODING_UTF8)));
   EXPECT_EQ("a\xEF\xBF\xBD" "bc", Take(Unicode_AllocWithLength("a\xFF" "bc", -1,
                                                               STRING_ENCODING_UTF8)));
   // A NULL buffer gives NULL whatever the length says, so the 3 must not cause a read.
   EXPECT_EQ(nullptr, Unicode_AllocWithLength(NULL, 3, STRING_ENCODING_UTF8));
}

/* Text that is not UTF-8 never comes out as a UTF-8 string, in any engine. */
TEST_P(UnicodeEngineTest, LenientAllocNeverPassesIllFormedUtf8)
{
   // In order: U+110000, just above the last code point; U+1FFFFF, the largest value that four
   // bytes can carry; a five-byte form; and the surrogate U+D800 encoded as three bytes. Each has
   // the bit pattern of a longer UTF-8 sequence but is ill-formed, so a decoder that checks only
   // lead and continuation bytes would let it through.
   const std::string inputs[] = {
      "a\xF4\x90\x80\x80" "b", "a\xF7\xBF\xBF\xBF" "b", "a\xF8\x88\x80\x80\x80" "b",
      "a\xED\xA0\x80" "b",
   };
   for (const std::string &in : inputs) {
      // The default encoding resolves to UTF-8 in this environment and has to be checked as
      // strictly as UTF-8 named outright.
      for (StringEncoding e : { STRING_ENCODING_DEFAULT, STRING_ENCODING_UTF8 }) {
         std::string out = Take(Unicode_AllocWithLength(in.data(), (ssize_t)in.size(), e));
         EXPECT_TRUE(Unicode_IsStringValidUTF8(out.c_str()))
            << ::testing::PrintToString(in) << " gave " << ::testing::PrintToString(out);
         // The letters on both sides must remain: substitution may replace the bad bytes but not
         // swallow their neighbours.
         EXPECT_EQ('a', out.front());
         EXPECT_EQ('b', out.back());
      }
      EXPECT_FALSE(Unicode_IsBufferValid(in.data(), (ssize_t)in.size(),
                                         STRING_ENCODING_DEFAULT));
   }
}

TEST_P(UnicodeEngineTest, ListsConvertEveryElement)
{
   const char *src[] = { "a", "caf\xE9", NULL };
   // A length of -1 reads up to the NULL entry and makes the result NULL-terminated as well, which
   // is why list[2] can be examined.
   char **list = Unicode_AllocList((char **)src, -1, STRING_ENCODING_ISO_8859_1);
   ASSERT_NE(nullptr, list);
   EXPECT_STREQ("a", list[0]);
   EXPECT_STREQ("caf\xC3\xA9", list[1]);
   EXPECT_EQ(nullptr, list[2]);

   char **back = Unicode_GetAllocList(list, -1, STRING_ENCODING_ISO_8859_1);
   ASSERT_NE(nullptr, back);
   EXPECT_STREQ("caf\xE9", back[1]);
   EXPECT_EQ(nullptr, back[2]);
   // Unicode_Shutdown doubles as the way to free a converted list: with -1 it frees entries up to
   // the NULL and then the array itself.
   Unicode_Shutdown(-1, back, NULL);

   const char *bad[] = { "ok", "\xE2\x82\xAC", NULL };
   // "ok" converts first and the euro sign then fails, so this takes the path that releases the
   // entries already made and returns NULL for the whole list.
   EXPECT_EQ(nullptr, Unicode_GetAllocList((char **)bad, -1, STRING_ENCODING_ISO_8859_1));
   // Here the count is given instead: two strings are freed, and the third slot holds just the
   // NULL.
   Unicode_Shutdown(2, list, NULL);
}

TEST_P(UnicodeEngineTest, BufferValidity)
{
   EXPECT_TRUE(Unicode_IsBufferValid("\xC3\xA9", -1, STRING_ENCODING_UTF8));
   EXPECT_FALSE(Unicode_IsBufferValid("\xC3\x28", -1, STRING_ENCODING_UTF8));
   // With an explicit length a NUL is an ordinary character; with -1 the check would end after
   // "a".
   EXPECT_TRUE(Unicode_IsBufferValid("a\0b", 3, STRING_ENCODING_UTF8));
   EXPECT_FALSE(Unicode_IsBufferValid("a\x80", 2, STRING_ENCODING_US_ASCII));
   // Little-endian 3D D8 00 DE is the pair D83D DE00, which is U+1F600. The next check swaps the
   // halves, so a low surrogate comes first and the buffer is invalid.
   EXPECT_TRUE(Unicode_IsBufferValid("\x3D\xD8\x00\xDE", 4, STRING_ENCODING_UTF16_LE));
   EXPECT_FALSE(Unicode_IsBufferValid("\x00\xDE\x3D\xD8", 4, STRING_ENCODING_UTF16_LE));
   EXPECT_TRUE(Unicode_IsBufferValid(NULL, 5, STRING_ENCODING_UTF16_LE));
   EXPECT_TRUE(Unicode_IsStringValidUTF8("\xF0\x9F\x98\x80"));
   // The surrogate U+D800 in three-byte form is rejected, whereas U+1F600 in its proper four-byte
   // form passes.
   EXPECT_FALSE(Unicode_IsStringValidUTF8("\xED\xA0\x80"));
}

INSTANTIATE_TEST_SUITE_P(Engines, UnicodeEngineTest,
                         NVL_ALL_ENGINES);

/* With ICU every supported row of the table converts both ways. */
TEST(UnicodeIcu, EverySupportedEncodingRoundTrips)
{
   SelectEngine(Engine::Icu);
   int supported = 0;
   for (StringEncoding e = 0; e <= STRING_ENCODING_MAX_SPECIFIED; e++) {
      const char *name = Unicode_EncodingEnumToName(e);
      // Skips rows whose name does not lead back to the same value: unsupported ones, where the
      // lookup answers STRING_ENCODING_UNKNOWN, and a repeated name, which leads to the other row.
      if (UnicodeIANALookup(name) != e) {
         continue;
      }
      supported++;
      SCOPED_TRACE(name);
      size_t len;
      char *bytes = Unicode_GetAllocBytesWithLength("Hello", e, -1, &len);
      ASSERT_NE(nullptr, bytes);
      EXPECT_TRUE(Unicode_IsBufferValid(bytes, len, e));
      EXPECT_EQ("Hello", Take(Unicode_AllocWithLength(bytes, len, e)));
      free(bytes);
   }
   /* 77 supported rows, one of them a second row of ISO-8859-6. */
   EXPECT_EQ(76, supported);
}

TEST(UnicodeBuiltin, UnconvertibleBufferIsFatal)
{
   /* iconv has no BOCU-1 converter: the must-succeed conversion panics. */
   SelectEngine(Engine::Builtin);
   // The backslashes are escaped once for C++ and once for the regular expression, so the text
   // matched is [A\x5C\x0A]. The input holds a backslash and a newline to show that the panic
   // message carries the escaped buffer and not its raw bytes.
   EXPECT_DEATH(Unicode_AllocWithLength("A\\\n", 3, 147),
                "Unicode_AllocWithLength: Couldn't convert invalid buffer "
                "\\[A\\\\x5C\\\\x0A\\] from BOCU-1 to Unicode.");
}

TEST(UnicodeBuffers, EscapeBuffer)
{
   EXPECT_EQ("A\\x5C\\x0A", Take(Unicode_EscapeBuffer("A\\\n", -1, STRING_ENCODING_UTF8)));
   // The explicit length of 4 takes in the leading NUL. The tilde (7E) is the last byte left as it
   // is before the escaped range that starts at 7F.
   EXPECT_EQ("\\x00\\x7F~\\xFF", Take(Unicode_EscapeBuffer("\0\x7F~\xFF", 4,
                                                          STRING_ENCODING_UTF8)));
}

TEST(UnicodeBuffers, Utf16Strings)
{
   const utf16_t s[] = { 'a', 0xD83D, 0xDE00, 0 };
   // Counts 16-bit units, not characters: "a" is one and the surrogate pair is two, giving 3.
   EXPECT_EQ(3u, Unicode_UTF16Strlen(s));
   utf16_t *copy = Unicode_UTF16Strdup(s);
   // sizeof s is 8 bytes, so the comparison includes the terminating zero unit.
   EXPECT_EQ(0, memcmp(copy, s, sizeof s));
   free(copy);
   EXPECT_EQ(nullptr, Unicode_UTF16Strdup(NULL));
   EXPECT_EQ(6u, Unicode_LengthInBytes(s, STRING_ENCODING_UTF16_LE));
}

// One Unicode_CopyBytes call and its expected outcome.
struct CopyCase {
   const char *name;
   const char *src;
   StringEncoding enc;
   // Capacity of the destination in bytes, terminator included.
   size_t size;
   // True when the whole text fitted, false when it was cut short or could not be converted.
   bool ok;
   // A std::string, because UTF-16 output contains zero bytes that would end a C string.
   std::string out;   /* bytes copied, without terminator */
};

// In Utf8CutBeforePartialChar, size 3 leaves 2 bytes for text, which would split the two-byte
// e-acute, so "h" remains. In Utf16DropsHalfPair, size 6 leaves 4 bytes, which would end on the
// high surrogate, so 2 are kept. With size 8 all 6 bytes and the two-byte terminator fit.
const CopyCase copyCases[] = {
   { "Utf8Fits", "h\xC3\xA9", STRING_ENCODING_UTF8, 4, true, "h\xC3\xA9" },
   { "Utf8CutBeforePartialChar", "h\xC3\xA9", STRING_ENCODING_UTF8, 3, false, "h" },
   { "Utf8CutAtBoundary", "abc", STRING_ENCODING_UTF8, 3, false, "ab" },
   { "AsciiRefusesNonAscii", "h\xC3\xA9", STRING_ENCODING_US_ASCII, 10, false, "" },
   { "AsciiFits", "abc", STRING_ENCODING_US_ASCII, 10, true, "abc" },
   { "Utf16DropsHalfPair", "a\xF0\x9F\x98\x80", STRING_ENCODING_UTF16_LE, 6, false,
     std::string("a\0", 2) },
   { "Utf16Fits", "a\xF0\x9F\x98\x80", STRING_ENCODING_UTF16_LE, 8, true,
     std::string("a\0\x3D\xD8\x00\xDE", 6) },
   { "Latin1Cut", "\xC3\xA9\xC3\xA9", STRING_ENCODING_ISO_8859_1, 2, false, "\xE9" },
   { "Latin1Unrepresentable", "\xE2\x82\xAC", STRING_ENCODING_ISO_8859_1, 8, false, "" },
};

TEST(UnicodeBuffers, CopyBytes)
{
   for (const CopyCase &c : copyCases) {
      SCOPED_TRACE(c.name);
      char dest[16];
      // The buffer is filled with 'X' and len starts at 99, so a terminator or length that the
      // function fails to write cannot pass by accident.
      memset(dest, 'X', sizeof dest);
      size_t len = 99;
      EXPECT_EQ(c.ok, Unicode_CopyBytes(dest, c.src, c.size, &len, c.enc));
      EXPECT_EQ(c.out.size(), len);
      EXPECT_EQ(c.out, std::string(dest, len));
      EXPECT_EQ('\0', dest[len]);
   }
}

TEST(UnicodeBuffers, BytesRequiredIsAnUpperBound)
{
   // UTF-8 is exact: 3 bytes plus the terminator. The other results are unit * characters + slack,
   // with 2 characters counted in this text; UTF-16LE, for example, gives 2 * 2 + 20 = 24.
   EXPECT_EQ(4u, Unicode_BytesRequired("h\xC3\xA9", STRING_ENCODING_UTF8));
   EXPECT_EQ(2u * 2 + 20, Unicode_BytesRequired("h\xC3\xA9", STRING_ENCODING_UTF16_LE));
   EXPECT_EQ(4u * 2 + 40, Unicode_BytesRequired("h\xC3\xA9", STRING_ENCODING_UTF32));
   EXPECT_EQ(1u * 2 + 10, Unicode_BytesRequired("h\xC3\xA9", STRING_ENCODING_WINDOWS_1252));
   EXPECT_EQ(7u * 2 + 70, Unicode_BytesRequired("h\xC3\xA9", STRING_ENCODING_SHIFT_JIS));
}

TEST(UnicodeBuffers, UnescapeLiteral)
{
   // With unescape false the text comes back unchanged, escapes included.
   EXPECT_EQ("a\\u00e9", Take(Unicode_UnescapeLiteral("a\\u00e9", false)));
   EXPECT_EQ("a\xC3\xA9\xF0\x9F\x98\x80n\\",
             Take(Unicode_UnescapeLiteral("a\\u00E9\\U0001f600\\n\\\\", true)));
   // Three inputs that end the process: a raw non-ASCII byte, a "g" among the hexadecimal digits,
   // and a code point above 10FFFF. The number in each pattern is the one passed to the checking
   // macro in Unicode_UnescapeLiteral.
   EXPECT_DEATH(Unicode_UnescapeLiteral("caf\xC3\xA9", true),
                "^VERIFY lib/unicode/unicodeSimpleBase:815\n$");
   EXPECT_DEATH(Unicode_UnescapeLiteral("\\u00g9", true),
                "^NOT_IMPLEMENTED lib/unicode/unicodeSimpleBase:869\n$");
   EXPECT_DEATH(Unicode_UnescapeLiteral("\\U00110000", true),
                "^VERIFY lib/unicode/unicodeSimpleBase:879\n$");
}

/* Code-point operations. */

TEST(UnicodeOperations, Substr)
{
   const char *hello = "h\xC3\xA9llo";
   // Start and length count code points, not bytes: index 1 is the two-byte e-acute, and three
   // code points from there are four bytes.
   EXPECT_EQ("\xC3\xA9ll", Take(Unicode_Substr(hello, 1, 3)));
   // A start beyond the end gives an empty string, and an excessive length stops at the end of the
   // text. A length of -1 means the rest, while a start of -1 gives an empty string.
   EXPECT_EQ("", Take(Unicode_Substr(hello, 10, 2)));
   EXPECT_EQ("\xC3\xA9llo", Take(Unicode_Substr(hello, 1, -1)));
   EXPECT_EQ("lo", Take(Unicode_Substr(hello, 3, 100)));
   EXPECT_EQ("", Take(Unicode_Substr(hello, -1, 2)));
   EXPECT_EQ(5, Unicode_LengthInCodePoints(hello));
   // Malformed text, here a three-byte character cut after two bytes, is reported as -1 by the
   // length function, whereas Unicode_Substr panics on it.
   EXPECT_EQ(-1, Unicode_LengthInCodePoints("a\xE2\x82"));
   EXPECT_DEATH(Unicode_Substr("\xFF", 0, 1), "Unicode_Substr: invalid UTF8 string @ ");
}

TEST(UnicodeOperations, Find)
{
   // Code-point indexes are a=0, e-acute=1, b=2, a=3, e-acute=4, b=5. Results are positions in the
   // whole string, not offsets from the start of the range: the search from 2 answers 4.
   const char *s = "a\xC3\xA9" "ba\xC3\xA9" "b";   /* aébaéb */
   EXPECT_EQ(1, Unicode_FindSubstrInRange(s, 0, -1, "\xC3\xA9" "b", 0, -1));
   EXPECT_EQ(4, Unicode_FindLastSubstrInRange(s, 0, -1, "\xC3\xA9" "b", 0, -1));
   EXPECT_EQ(4, Unicode_FindSubstrInRange(s, 2, -1, "\xC3\xA9", 0, -1));
   // The range covers code points 0 and 1, so a match that begins at 1 but needs the "b" at 2 does
   // not count.
   EXPECT_EQ(-1, Unicode_FindSubstrInRange(s, 0, 2, "\xC3\xA9" "b", 0, -1));
   // An empty search string is found at the start of the range.
   EXPECT_EQ(3, Unicode_FindSubstrInRange(s, 3, 3, "", 0, -1));
   EXPECT_EQ(-1, Unicode_FindSubstrInRange("ab", 0, -1, "abc", 0, -1));
   /* A range of the string to find: "xb" from 1 is "b". */
   EXPECT_EQ(5, Unicode_FindLastSubstrInRange(s, 0, -1, "xb", 1, 1));
   EXPECT_EQ(-1, Unicode_FindSubstrInRange(s, 0, -1, "z", 0, -1));
}

// One comparison; expected is exactly -1, 0 or 1, not just a sign.
struct CompareCase {
   const char *name;
   const char *a;
   const char *b;
   bool ignoreCase;
   int expected;
};

// Folding maps one unit to one unit. Sharp s therefore does not become "ss": in
// SharpSFoldsToItself, DF is compared with "s" (73) and the result is 1. In SupplementaryAfterBmp
// the first unit of U+10000 is D800, below FFFD, so comparing raw units would give the wrong
// order.
const CompareCase compareCases[] = {
   { "Equal", "abc", "abc", false, 0 },
   { "Less", "abc", "abd", false, -1 },
   { "Prefix", "ab", "abc", false, -1 },
   { "Longer", "abc", "ab", false, 1 },
   { "CaseMatters", "ABC", "abc", false, -1 },
   { "CaseIgnored", "ABC", "abc", true, 0 },
   { "SharpSFoldsToItself", "Stra\xC3\x9F" "e", "STRASSE", true, 1 },
   { "UmlautFolds", "\xC3\x84" "B", "\xC3\xA4" "b", true, 0 },
   { "MicroSignFoldsToMu", "\xC2\xB5", "\xCE\xBC", true, 0 },
   { "KelvinFoldsToK", "\xE2\x84\xAA", "k", true, 0 },
   { "GreekFinalSigma", "\xCF\x82", "\xCF\x83", true, 0 },
   { "LaterCharactersDoNotFold", "\xCD\xB0", "\xCD\xB1", true, -1 },   /* U+0370/0371 */
   /* Code-point order: U+10000 sorts after U+FFFD though its first unit is smaller. */
   { "SupplementaryAfterBmp", "\xF0\x90\x80\x80", "\xEF\xBF\xBD", false, 1 },
   { "BmpBeforeSupplementary", "\xEF\xBF\xBD", "\xF0\x90\x80\x80", false, -1 },
   { "DifferInLowSurrogate", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", false, -1 },
};

TEST(UnicodeOperations, CompareRange)
{
   for (const CompareCase &c : compareCases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.expected, Unicode_CompareRange(c.a, 0, -1, c.b, 0, -1, c.ignoreCase));
   }
   EXPECT_EQ(0, Unicode_CompareRange("x\xC3\xA9y", 1, 1, "\xC3\xA9", 0, -1, false));
   // Both ranges apply before folding: "cd" from the first string meets "CD" from the second.
   EXPECT_EQ(0, Unicode_CompareRange("abcdef", 2, 2, "XCDX", 1, 2, true));
}

TEST(UnicodeOperations, CaseFoldingTable)
{
   // Rows with two different values must fold; rows with the same value twice must stay as they
   // are, among them 1E9E, 0130 and the surrogate D800.
   const struct { utf16_t from, to; } folds[] = {
      { 0x0041, 0x0061 }, { 0x00B5, 0x03BC }, { 0x0345, 0x03B9 }, { 0x03C2, 0x03C3 },
      { 0x1E9B, 0x1E61 }, { 0x1F88, 0x1F80 }, { 0x2126, 0x03C9 }, { 0x212A, 0x006B },
      { 0x212B, 0x00E5 }, { 0x2C00, 0x2C30 }, { 0xFF21, 0xFF41 }, { 0x10A0, 0x2D00 },
      { 0x0370, 0x0370 }, { 0x1E9E, 0x1E9E }, { 0x2C6D, 0x2C6D }, { 0x00DF, 0x00DF },
      { 0x0130, 0x0130 }, { 0x0061, 0x0061 }, { 0xD800, 0xD800 },
   };
   for (const auto &f : folds) {
      EXPECT_EQ(f.to, UnicodeSimpleCaseFold(f.from)) << std::hex << f.from;
   }
   int differing = 0;
   // The counter is wider than 16 bits because a utf16_t would wrap from FFFF to 0 and never end
   // the loop.
   for (uint32_t c = 0; c < 0x10000; c++) {
      differing += UnicodeSimpleCaseFold((utf16_t)c) != c;
   }
   // The total catches entries added to or lost from the folding that the sampled pairs above
   // would miss.
   EXPECT_EQ(894, differing);
}

TEST(UnicodeOperations, ReplaceJoinFormat)
{
   // Both ranges are in code points: "ll" (2 from index 2) is replaced by "XY" (2 from index 1 of
   // "aXYb").
   EXPECT_EQ("h\xC3\xA9XYo", Take(Unicode_ReplaceRange("h\xC3\xA9llo", 2, 2, "aXYb", 1, 2)));
   EXPECT_EQ("hi!", Take(Unicode_ReplaceRange("hello", 1, -1, "i!", 0, -1)));
   // A length of 0 removes nothing, so the call becomes an insertion before index 1.
   EXPECT_EQ("abc", Take(Unicode_ReplaceRange("ac", 1, 0, "b", 0, -1)));
   // The argument list ends at the first NULL, which must be there. When the first argument itself
   // is NULL the result is NULL and "b" is not used.
   EXPECT_EQ("a\xC3\xA9" "c", Take(Unicode_Join("a", "\xC3\xA9", "c", NULL)));
   EXPECT_EQ("a", Take(Unicode_Join("a", NULL)));
   EXPECT_EQ(nullptr, Unicode_Join(NULL, "b", NULL));
   EXPECT_EQ("7-x", Take(Unicode_Format("%d-%s", 7, "x")));
   EXPECT_EQ("d", Take(Unicode_Duplicate("d")));
}

/* Initialisation runs in a fresh child: it happens once per process. */
void
InitConvertsArgumentsChild()
{
   // Has to come before Unicode_Init, which checks the current encoding and uses it to read the
   // arguments. In ISO-8859-1 the byte E9 is e-acute, C3 A9 in UTF-8.
   setenv("G_FILENAME_ENCODING", "ISO-8859-1", 1);
   const char *args[] = { "prog", "caf\xE9", NULL };
   const char *env[] = { "K=\xE9", NULL };
   char **argv = (char **)args;
   char **envp = (char **)env;
   Unicode_Init(2, &argv, &envp);
   bool ok = strcmp(argv[1], "caf\xC3\xA9") == 0 && argv[2] == NULL &&
             strcmp(envp[0], "K=\xC3\xA9") == 0 && envp[1] == NULL &&
             Unicode_GetCurrentEncoding() == STRING_ENCODING_ISO_8859_1;
   /* A second initialisation does nothing. */
   char **again = (char **)args;
   // After the first run the call returns before touching its arguments, so the pointer must still
   // be the original array.
   Unicode_Init(2, &again, NULL);
   ok = ok && again == (char **)args;
   // EXDEV is merely a recognisable value; Unicode_Shutdown has to leave errno as it found it.
   errno = EXDEV;
   Unicode_Shutdown(2, argv, envp);
   ok = ok && errno == EXDEV;
   // The child exits with 0 either way, so this marker is what tells the parent whether the checks
   // passed.
   fprintf(stderr, ok ? "[ok]" : "[bad]");
   _exit(0);
}

TEST(UnicodeInit, ConvertsArgumentsAndEnvironment)
{
   // The threadsafe style runs the test binary afresh for the child, so initialisation has not yet
   // happened there, whatever earlier tests did.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(InitConvertsArgumentsChild(), ::testing::ExitedWithCode(0), "\\[ok\\]");
}

void
InitFromUtf16Child()
{
   utf16_t a0[] = { 'p', 0 };
   // E-acute followed by U+1F600 as a surrogate pair, which must come out as one four-byte
   // character and not as two three-byte ones.
   utf16_t a1[] = { 0xE9, 0xD83D, 0xDE00, 0 };
   utf16_t e0[] = { 'A', '=', 'b', 0 };
   utf16_t *wargv[] = { a0, a1, NULL };
   utf16_t *wenvp[] = { e0, NULL };
   char **argv = NULL;
   char **envp = NULL;
   // argv and envp are outputs here: they start as NULL and receive the lists converted from the
   // UTF-16 arrays.
   Unicode_InitW(2, wargv, wenvp, &argv, &envp);
   bool ok = strcmp(argv[0], "p") == 0 &&
             strcmp(argv[1], "\xC3\xA9\xF0\x9F\x98\x80") == 0 &&
             argv[2] == NULL && strcmp(envp[0], "A=b") == 0;
   fprintf(stderr, ok ? "[ok]" : "[bad]");
   _exit(0);
}

TEST(UnicodeInit, FromUtf16)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(InitFromUtf16Child(), ::testing::ExitedWithCode(0), "\\[ok\\]");
}

void
InitUnsupportedChild()
{
   // EUC-JP is a name that UnicodeIANALookup answers with STRING_ENCODING_UNKNOWN, as lookupCases
   // shows, so it is no valid local encoding.
   setenv("G_FILENAME_ENCODING", "EUC-JP", 1);
   // Without arguments or environment there is nothing to convert, which leaves the encoding check
   // as the step that must fail.
   Unicode_Init(0, NULL, NULL);
}

TEST(UnicodeInit, UnsupportedLocalEncodingIsFatal)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(InitUnsupportedChild(), "Unsupported local character encoding \"EUC-JP\".");
}

} // namespace
