/*
 * The formatting engine against glibc's snprintf where the two must agree,
 * and against fixed expectations where the engine decides differently.
 */
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <wchar.h>

#include <gtest/gtest.h>

#include "bsd_output.h"
#include "str.h"
#include "testSupport.h"

/* Rows also check flag mixes that the compiler flags as redundant. */
#pragma GCC diagnostic ignored "-Wformat"

namespace {

// Compares the formatting engine with glibc or with fixed text, checking both the characters and
// the returned count. Table rows carry a format and small functions with the arguments baked in,
// which the loops run on local buffers. Later tests call the engine through variadic wrappers,
// where a non-null output pointer means a fixed buffer and a null one asks for an allocated result
// that the caller frees. The locale is state of the whole process, so tests that need one set it
// themselves, and the German fixture goes back to "C" when it is done.
typedef int (*FormatFn)(char *buf, size_t size);

// Each row has its own argument types, so it stores two functions instead of values. Both get the
// same buffer size and return what the formatter returned.
struct AgreeCase {
   const char *format;
   FormatFn ours;
   FormatFn glibc;
};

// The lambdas capture nothing, which is what lets them convert to FormatFn, so the arguments must
// be constants or namespace-scope objects, not locals. The comma before __VA_ARGS__ needs at least
// one argument, hence the rows that end in a "%s" fed with "".
#define AGREE(fmt, ...)                                                      \
   AgreeCase {                                                               \
      fmt,                                                                   \
      [](char *b, size_t n) { return Str_Snprintf(b, n, fmt, __VA_ARGS__); }, \
      [](char *b, size_t n) { return snprintf(b, n, fmt, __VA_ARGS__); }     \
   }

// Positive infinity with IEEE doubles. At namespace scope the lambdas can use it without a
// capture.
const double kInf = HUGE_VAL;

// The output of a row must fit 512 bytes, because Str_Snprintf answers -1 for cut text while
// snprintf gives the full length. The longest text so far comes from "%f" of the largest double,
// with 309 digits, a point and 6 decimals. Arguments wider than their length modifier are cut
// down: 300 prints as 44 (300 - 256) under "%hhd", and 70000 as 4464 (70000 - 65536) under "%hd".
const AgreeCase agreeCases[] = {
   // Integers: flags, width, precision, length modifiers.
   AGREE("%d|%i|%u", 42, -42, 42u),
   AGREE("[%5d][%-5d][%05d][%+d][% d][%+ d]", 42, 42, -42, 42, 42, 42),
   AGREE("[%.3d][%.0d][%5.3d][%-+8.4d][%08.3d]", 7, 0, -7, 7, 7),
   AGREE("%d %d", INT32_MIN, INT32_MAX),
   AGREE("%hhd %hhu %hd %hu", 300, 300, 70000, 70000),
   AGREE("%ld %lu %lld %llu", -1L, ~0UL, (long long)INT64_MIN,
         (unsigned long long)UINT64_MAX),
   AGREE("%jd %zu %zd %td", (intmax_t)-5, (size_t)123456789012ULL, (ssize_t)-3,
         (ptrdiff_t)-9),
   AGREE("%o %#o %#o %#.0o %x %X %#x %#X %#x", 8u, 8u, 0u, 0u, 255u, 255u,
         255u, 255u, 0u),
   AGREE("[%#10x][%#-10x][%#010x][%.5x][%#.5x]", 0xabu, 0xabu, 0xabu, 0xabu,
         0xabu),
   AGREE("%llx %llo", 0xfedcba9876543210ULL, 01777777777777777777777ULL),
   AGREE("[%*d][%-*d][%*d][%.*d][%.*d]", 6, 1, 6, 1, -6, 1, 3, 1, -1, 1),
   // Characters and strings.
   AGREE("[%c][%3c][%-3c]", 'a', 'b', 'c'),
   AGREE("[%s][%8s][%-8s][%.3s][%8.2s]", "str", "str", "str", "abcdef", "abc"),
   AGREE("[%%]%s", ""),
   // Positional arguments, also with positional width and precision.
   AGREE("%2$s %1$s", "a", "b"),
   AGREE("%3$d %1$s %2$c %1$s", "x", 'y', 3),
   AGREE("[%1$*2$d][%1$-*2$d][%3$.*4$f]", 12, 6, 2.5, 3),
   AGREE("%1$lld %2$f %3$s %1$lld", (long long)1 << 40, 0.5, "z"),
   AGREE("%9$d%8$d%7$d%6$d%5$d%4$d%3$d%2$d%1$d%10$s", 1, 2, 3, 4, 5, 6, 7, 8,
         9, "!"),
   // Floating point.
   AGREE("%f %f %f %f", 0.0, 1.5, -2.25, 123456.789),
   AGREE("%e %E %e %e", 0.0, 1.5, -1234.5678, 1e-300),
   AGREE("%g %g %g %g %g %g", 100000.0, 1000000.0, 0.0001, 0.00001, 123.456,
         0.0),
   AGREE("%G %G %#g %#g %#.3g %.0g %#.0g", 1e-10, 1e20, 1.0, 0.0, 100.0, 5.0,
         5.0),
   AGREE("[%.0f][%#.0f][%.0e][%#.0e][%.1f][%.2f]", 2.5, 2.0, 2.5, 2.0, 0.05,
         1.005),
   AGREE("[%10.3f][%-10.3f][%010.3f][%+.2e][% .2e][%+010.2f]", 3.14159,
         3.14159, -3.14159, 2.0, 2.0, 1.0),
   AGREE("%.17g %.20f %.30e %.15g", 0.1, 0.1, 1.0 / 3, 2.0 / 3),
   AGREE("%f %e %g", 1.7976931348623157e308, 4.9e-324, 2.2250738585072014e-308),
   AGREE("%.3f %.10f %g %g", 999.9996, 0.00000000049, 999999.5, 9.9999995e-5),
   // Exact halfway cases round to even; carries lengthen the digits.
   AGREE("%.2f %.2f %.0f %.0f %.0f %.1f", 0.125, 0.375, 0.5, 1.5, 2.5, 0.25),
   AGREE("%.0e %.0e %.1e %.3g %.3g %.2g", 2.5, 3.5, 0.25, 999.5, 99.95, 9.5),
   AGREE("%.3e %.16e %e %g %.17g", 9.9995, 1e16, 1e22, 1e23, 5e-324),
   AGREE("%.17f %.15f %.6f %f", 123456789.123456789, 1e-17, 2.5e-7, 9007199254740993.0),
   AGREE("%Lf %Le %Lg", (long double)1.25, (long double)-3.5, (long double)1e10),
   AGREE("[%f][%F][%f][%e][%G][%5f][%-6f]", kInf, kInf, -kInf, kInf, -kInf,
         kInf, kInf),
   AGREE("[%f][%e]", -0.0, -0.0),
   AGREE("[%010f][%-010f][%+010e][%010G]", kInf, -kInf, kInf, -kInf),
   // Literal text around conversions.
   AGREE("plain text with no conversions%s", ""),
};

TEST(FormatEngine, AgreesWithGlibc)
{
   for (const AgreeCase &c : agreeCases) {
      char ours[512];
      char theirs[512];
      int n1 = c.ours(ours, sizeof ours);
      int n2 = c.glibc(theirs, sizeof theirs);
      EXPECT_STREQ(theirs, ours) << "format " << c.format;
      EXPECT_EQ(n2, n1) << "format " << c.format;
   }
}

// The expected text is a C string and its strlen serves as the expected count, so a row cannot
// describe output that contains a NUL.
struct OwnCase {
   const char *format;
   FormatFn ours;
   const char *expect;
};

// Rows whose format consumes nothing still pass a dummy 0, since the argument list may not be
// empty.
#define OWN(expect, fmt, ...)                                                 \
   OwnCase {                                                                  \
      fmt,                                                                    \
      [](char *b, size_t n) { return Str_Snprintf(b, n, fmt, __VA_ARGS__); }, \
      expect                                                                  \
   }

// One character for each UTF-8 length from one to four bytes. The last needs a wchar_t wider than
// 16 bits.
const wchar_t wideMixed[] = {L'h', 0xE9, 0x20AC, 0x1F600, 0};
// 0x110000 lies just above the last code point and comes out as U+FFFD (EF BF BD), while the lone
// surrogate 0xD800 is encoded as it stands (ED A0 80).
const wchar_t wideBad[] = {L'a', 0x110000, 0xD800, L'b', 0};
// This character takes two bytes, so a precision of 1 leaves no room for it and the output is
// empty.
const wchar_t wideE9[] = {0xE9, 0};

// Precision and width of wide strings count UTF-8 bytes, and a character is taken whole or not at
// all. With "%.5ls" the h and the two-byte character use 3 bytes, and the euro sign would make 6,
// so output stops at 3. With "%6.3ls" the same 3 bytes get three spaces in front. In the wideBad
// row the literal is split before "b" because b is a hex digit and would otherwise join the \x80
// escape.
const OwnCase ownCases[] = {
   // "%p": bare upper-case hexadecimal, "#" adds nothing.
   OWN("7F00AB", "%p", (void *)0x7f00ab),
   OWN("[7F00AB][  7F00AB][0]", "[%#p][%8p][%p]", (void *)0x7f00ab,
       (void *)0x7f00ab, (void *)0),
   // Unknown conversions print themselves, padded as "%c".
   OWN("    y|y   |a|%", "%5y|%-4y|%a|%%", 0),
   OWN("abc", "abc%", 0),
   OWN("[    %]", "[%5%]", 0),
   OWN("abc", "abc%-5", 0),
   // Synonyms and extra length modifiers.
   OWN("-5 10 7 x", "%D %O %U %C", -5L, 8UL, 7UL, (wint_t)'x'),
   OWN("-1 4294967295 18446744073709551615 12", "%I32d %I32u %I64u %Iu", -1,
       0xffffffffu, (unsigned long long)UINT64_MAX, (size_t)12),
   OWN("123456789012 5 -7", "%qd %Zu %Id", 123456789012LL, (size_t)5,
       (ssize_t)-7),
   // NULL strings.
   OWN("(null)|(nu|(null)", "%s|%.3s|%ls", (char *)NULL, (char *)NULL,
       (wchar_t *)NULL),
   // Wide strings come out as UTF-8 whatever the locale.
   OWN("h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "%ls", wideMixed),
   OWN("h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "%S", wideMixed),
   OWN("a\xEF\xBF\xBD\xED\xA0\x80" "b", "%ls", wideBad),
   OWN("[]", "[%.1ls]", wideE9),
   OWN("[h\xC3\xA9]", "[%.5ls]", wideMixed),
   OWN("[   h\xC3\xA9]", "[%6.3ls]", wideMixed),
   // The C locale never groups.
   OWN("1234567", "%'d", 1234567),
};

TEST(FormatEngine, OwnConversions)
{
   for (const OwnCase &c : ownCases) {
      char buf[256];
      int n = c.ours(buf, sizeof buf);
      EXPECT_STREQ(c.expect, buf) << "format " << c.format;
      EXPECT_EQ((int)strlen(c.expect), n) << "format " << c.format;
   }
}

// "%n" stores how many characters the format has produced so far, whether or not they reached the
// buffer. Here buf holds one character and the NUL, so the call reports a cut with -1, yet n
// becomes 3.
TEST(FormatEngine, PercentNStoresCompleteCount)
{
   char buf[2];
   int n = -1;
   // Starting at -1 exposes a store of the wrong width: writing just 32 bits of the 7 would leave
   // the other bits set.
   long long ll = -1;
   signed char hh = -1;
   size_t z = 0;

   EXPECT_EQ(-1, Str_Snprintf(buf, sizeof buf, "abc%n", &n));
   EXPECT_EQ(3, n);
   EXPECT_STREQ("a", buf);

   char big[64];
   // "abcdefg" gives 7 for the first store, and "%5d" adds five more for 12. The last two stores
   // agree because "%n" prints nothing itself.
   EXPECT_EQ(12, Str_Snprintf(big, sizeof big, "%s%lln%5d%hhn%zn", "abcdefg",
                              &ll, 1, &hh, &z));
   EXPECT_EQ(7, ll);
   EXPECT_EQ(12, hh);
   EXPECT_EQ(12u, z);
   EXPECT_STREQ("abcdefg    1", big);
}

/* Runs the engine directly, so a size-0 buffer still reports the length. */
static int
Engine(char **out, size_t size, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   // The engine reads *out to choose its mode and may write it back, hence the pointer to a
   // pointer.
   int n = BsdVsnprintf(out, size, fmt, ap);
   va_end(ap);
   return n;
}

// Same wrapper for the entry that is expected to ignore the locale's grouping and decimal sign.
static int
EngineC(char **out, size_t size, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   int n = BsdVsnprintfCLocale(out, size, fmt, ap);
   va_end(ap);
   return n;
}

TEST(FormatEngine, FixedBufferCountsWhatDidNotFit)
{
   char buf[8];
   // The fill makes any stray write visible, including a terminator written at size 0.
   memset(buf, 'X', sizeof buf);
   char *p = buf;
   EXPECT_EQ(11, Engine(&p, 0, "hello %s", "world"));
   EXPECT_EQ('X', buf[0]);   // size 0 receives nothing
   // Four bytes hold "hel" and the NUL, but the result is still the 11 of "hello world".
   // Str_Snprintf would turn this case into -1. The same p is passed again, so the engine must
   // leave a caller's pointer where it was.
   EXPECT_EQ(11, Engine(&p, 4, "hello %s", "world"));
   EXPECT_STREQ("hel", buf);
}

TEST(FormatEngine, GrowingBufferHoldsLongOutput)
{
   std::string longArg(300, 'q');
   char *out = NULL;
   // Null with size 0 selects the growing buffer. "%0*d" takes 3000 as width and 7 as value,
   // giving 2999 zeros and the digit, so the text is 3322 bytes long and cannot fit a small first
   // allocation by luck.
   int n = Engine(&out, 0, "<%s|%0*d|%-5s|%e>", longArg.c_str(), 3000, 7, "end",
                  1.5);
   ASSERT_NE(nullptr, out);
   std::string expect = "<" + longArg + "|" + std::string(2999, '0') + "7|end  |1.500000e+00>";
   EXPECT_EQ(expect, out);
   EXPECT_EQ((int)expect.size(), n);
   free(out);

   out = NULL;
   // Even empty output yields an allocated string that holds just the NUL, so the caller can read
   // it and has to free it.
   EXPECT_EQ(0, Engine(&out, 0, ""));
   ASSERT_NE(nullptr, out);
   EXPECT_STREQ("", out);
   free(out);
}

/* Random doubles through every floating conversion, digits and layout. */
TEST(FormatEngine, FloatsAgreeWithGlibcOnRandomValues)
{
   static const char *const formats[] = {
      "%e", "%.0e", "%.3e", "%.16e", "%f", "%.0f", "%.3f", "%.12f", "%g",
      "%.1g", "%.10g", "%.17g", "%#g", "%#.3g", "%+12.4G", "%-12.3E", "%012.5f",
   };
   // The fixed seed makes each run test the same values, so a failure can be repeated. It must not
   // be zero, because the shifts and xors below would then stay at zero.
   uint64_t state = 0x9E3779B97F4A7C15ULL;
   for (int i = 0; i < 3000; i++) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      double v;
      // Raw bit patterns reach extreme exponents and subnormals. memcpy is the defined way to view
      // an integer's bits as a double.
      if (i % 3 == 0) {
         memcpy(&v, &state, sizeof v);   // any bit pattern
      } else {
         // The other two thirds are moderate values: a 44-bit integer over a power of two. The
         // remainder keeps the shift at 59 or less, and the quotient is exact because 44 bits fit
         // a double's mantissa. Such values can fall exactly halfway, as 5 / 2 = 2.5 does under
         // "%.0f", which tests rounding to even.
         v = (double)(int64_t)(state >> 20) / (double)(1ULL << (state % 60));
      }
      // A raw pattern with all exponent bits set is infinity or NaN, so it is passed over and the
      // loop compares finite values.
      if (!std::isfinite(v)) {
         continue;
      }
      for (const char *fmt : formats) {
         char ours[512];
         char theirs[512];
         int n1 = Str_Snprintf(ours, sizeof ours, fmt, v);
         int n2 = snprintf(theirs, sizeof theirs, fmt, v);
         // Text and counts can be compared only when glibc's output is whole. The present formats
         // need at most 323 bytes (sign, 309 digits, point, 12 decimals), so this matters when a
         // longer precision is added.
         if ((size_t)n2 >= sizeof theirs) {
            continue;
         }
         // ASSERT ends the test at the first mismatch, since the loops make up to 51000
         // comparisons.
         ASSERT_STREQ(theirs, ours) << fmt << " of " << v;
         ASSERT_EQ(n2, n1);
      }
   }
}

/*
 * Precisions past the digits a double holds: the engine counts the zeros
 * instead of generating them, and must still print what glibc prints.
 */
TEST(FormatEngine, PrecisionPastTheDigitsOfADoubleAgreesWithGlibc)
{
   // The values include zero and both ends of the double range. The smallest subnormal is 2 to the
   // power -1074, whose last nonzero decimal is the 1074th, so "%.1074f" shows it in full and
   // higher precisions add zeros.
   const double values[] = {
      0.0, 1.5, -0.1, 1.0 / 3.0, 123456.789, 1e-300, 4.9406564584124654e-324,
      2.2250738585072014e-308, 1.7976931348623157e308, 9.5, 0.5,
   };
   // Two formats add a width on top of the long precision. For 1.5, "%1400.1300f" prints 1302
   // characters after 98 spaces. The bar in the last format marks where the padding on the right
   // ends.
   static const char *const formats[] = {
      "%.1074f", "%.1099f", "%.1100f", "%.1101f", "%.1500f", "%.766e", "%.799e",
      "%.800e", "%.1200e", "%.800g", "%.801g", "%#.1000g", "%#.1200G", "%1400.1300f",
      "%-1400.900e|",
   };
   for (double v : values) {
      for (const char *fmt : formats) {
         char *theirs = NULL;
         // Both sides allocate here, so no buffer size limits the comparison. Each pass frees both
         // strings.
         int n2 = asprintf(&theirs, fmt, v);
         ASSERT_GT(n2, 0);
         size_t len = 0;
         char *ours = Str_Asprintf(&len, fmt, v);
         ASSERT_NE(ours, nullptr) << fmt << " of " << v;
         EXPECT_STREQ(theirs, ours) << fmt << " of " << v;
         EXPECT_EQ((size_t)n2, len);
         char cut[64];
         // Formats the same value again into a small buffer, where the engine's skipped zeros meet
         // the size limit. The cut text must be the first 63 bytes of the full one. It is plain
         // ASCII, so the UTF-8 trimming removes nothing. Short results still occur, such as "1.5"
         // from "%.800g", and return their length.
         int n = Str_Snprintf(cut, sizeof cut, fmt, v);
         EXPECT_EQ((size_t)n2 < sizeof cut ? n2 : -1, n) << fmt << " of " << v;
         EXPECT_EQ(std::string(theirs).substr(0, sizeof cut - 1), cut) << fmt << " of " << v;
         free(ours);
         free(theirs);
      }
   }
}

TEST(FormatEngine, FailureReturnsMinusOneAndFreesGrowingBuffer)
{
   char *out = NULL;
   // More than the largest signed 32-bit length.
   EXPECT_EQ(-1, Engine(&out, 0, "ok%*d", INT32_MAX, 1));
   // "ok" plus a field of 2147483647 passes the largest int, so the call fails. It must also
   // release what it had allocated and reset the pointer, which is why nothing is freed here.
   EXPECT_EQ(nullptr, out);

   char buf[16];
   char *p = buf;
   // With a fixed buffer the text before the failing conversion stays, and it is terminated.
   EXPECT_EQ(-1, Engine(&p, sizeof buf, "ok%*d", INT32_MAX, 1));
   EXPECT_STREQ("ok", buf);
}

TEST(FormatEngine, WideCharacterThatLocaleCannotShowFails)
{
   char buf[16];
   char *p = buf;
   // Set explicitly because the result depends on it: "%lc" converts through the locale and fails
   // for U+20AC in "C", whereas "%ls" in the table above writes UTF-8 regardless.
   setlocale(LC_ALL, "C");
   EXPECT_EQ(-1, Engine(&p, sizeof buf, "a%lcb", (wint_t)0x20AC));
   EXPECT_EQ(3, Engine(&p, sizeof buf, "a%lcb", (wint_t)'z'));
   EXPECT_STREQ("azb", buf);
}

TEST(FormatEngine, GroupsByRuleAndCLocaleNeverGroups)
{
   char buf[64];
   char *p = buf;

   // The explicit core shows the rule without depending on installed locales.
   auto core = [&](const char *fmt, ...) {
      va_list ap;
      va_start(ap, fmt);
      // After the output pointer come the grouping string, the thousands separator and the decimal
      // point. Each byte of the grouping string is a group size counted from the right, so "\3"
      // means threes.
      int n = BsdVsnprintfCore(&p, "\3", ',', ".", sizeof buf, fmt, ap);
      va_end(ap);
      return n;
   };
   // Only the integer part of a decimal number is grouped, and hexadecimal is left alone.
   core("%'d %'u %'.2f %'x", 1234567, 1000u, 1234567.891, 0x123456u);
   EXPECT_STREQ("1,234,567 1,000 1,234,567.89 123456", buf);
   // The minus sign is not counted as a digit, so -999 gets no separator. "%'g" switches to
   // exponent form here, which leaves a single digit before the point and nothing to group.
   core("%'d %'d %'g", -999, 1000, 1234567.0);
   EXPECT_STREQ("-999 1,000 1.23457e+06", buf);
   core("%'d|%'d", 123456789, 12);
   EXPECT_STREQ("123,456,789|12", buf);

   // Sizes in order, the last repeating; CHAR_MAX stops grouping.
   auto core2 = [&](const char *grouping, const char *fmt, ...) {
      va_list ap;
      va_start(ap, fmt);
      BsdVsnprintfCore(&p, grouping, '.', ",", sizeof buf, fmt, ap);
      va_end(ap);
   };
   // From the right, 123456789 splits into 789, then 56, 34 and 12 as the size 2 repeats.
   // 1234567.25 is an exact tie at one decimal and rounds to the even 2.
   core2("\3\2", "%'d %'.1f", 123456789, 1234567.25);
   EXPECT_STREQ("12.34.56.789 12.34.567,2", buf);
   // Octal 177 is 127, CHAR_MAX where char is signed. One group of two is split off and the rest
   // stays whole; the "." in the result is the separator, not a decimal point.
   core2("\2\177", "%'d", 123456789);
   EXPECT_STREQ("1234567.89", buf);
   core2("", "%'d", 123456789);
   EXPECT_STREQ("123456789", buf);

   EngineC(&p, sizeof buf, "%'d %.1f", 1234567, 2.5);
   EXPECT_STREQ("1234567 2.5", buf);
}

/* The digit generator that the message formatter reuses. */
TEST(FormatEngine, FloatDigitsInEcvtAndFcvtForms)
{
   // Mode 2 asks for ndigits significant digits, as ecvt does; mode 3 asks for ndigits decimals,
   // as fcvt does. decpt tells where the point falls relative to the first digit: "123" with 4
   // stands for 1230.
   struct DigitCase {
      int mode;
      int ndigits;
      double value;
      const char *digits;
      int decpt;
      int sign;
      int significant;   // digits before the end pointer
   };
   // 9.96 to two digits rounds up to 10, so the carry moves decpt to 2. 0.05 gives "5" with decpt
   // -1, because one zero stands between the point and the digit.
   const DigitCase cases[] = {
      {2, 3, 1234.5, "123", 4, 0, 3},
      {2, 6, -0.5, "500000", 0, 1, 1},
      {2, 2, 9.96, "10", 2, 0, 1},
      {3, 2, 0.05, "5", -1, 0, 1},
      {3, 1, 123.45, "1235", 3, 0, 4},
      {3, 3, 2.5, "2500", 1, 0, 2},
   };
   for (const DigitCase &c : cases) {
      int decpt = 0;
      int sign = -1;
      char *end = NULL;
      // The string is padded with zeros to the requested count, while end points just past the
      // last digit that is not padding: -0.5 gives "500000" with end after the 5. end points into
      // the string, so it must be used before the free.
      char *d = BsdFloatDigits(c.mode, c.ndigits, c.value, &decpt, &sign, &end);
      ASSERT_NE(nullptr, d);
      EXPECT_STREQ(c.digits, d) << c.value;
      EXPECT_EQ(c.decpt, decpt) << c.value;
      EXPECT_EQ(c.sign, sign) << c.value;
      EXPECT_EQ(c.significant, end - d) << c.value;
      free(d);
   }
   int decpt = 0;
   int sign = 0;
   char *end = NULL;
   char *d = BsdFloatDigits(2, 6, -HUGE_VAL, &decpt, &sign, &end);
   ASSERT_NE(nullptr, d);
   // Infinity has no decimal point position, so 9999 marks it; the sign is still reported.
   EXPECT_EQ(9999, decpt);
   EXPECT_EQ(1, sign);
   free(d);

   EXPECT_EQ((wint_t)L'A', BsdBtowc('A'));
   // EOF is not a character and maps to the wide end-of-file value.
   EXPECT_EQ((wint_t)-1, BsdBtowc(EOF));
}

/*
 * A German locale (decimal comma, "." grouping by three) compiled into a
 * throw-away directory, so the test needs no locale installed on the host.
 */
class GroupingLocale : public ::testing::Test {
protected:
   void SetUp() override
   {
      std::string cmd = "localedef -i de_DE -f UTF-8 " + dir.Join("de_DE.UTF-8") +
                        " >/dev/null 2>&1";
      // If the tool is absent or fails, ready stays false and the test body reports it.
      if (!nvltest::HaveProgram("localedef") || nvltest::RunShell(cmd) != 0) {
         return;
      }
      // Must come before setlocale, because glibc looks in LOCPATH when it loads a locale.
      setenv("LOCPATH", dir.Path().c_str(), 1);
      ready = setlocale(LC_ALL, "de_DE.UTF-8") != NULL;
   }
   // Runs even when SetUp gave up early. Without it the German decimal comma would leak into later
   // tests in the same process.
   void TearDown() override
   {
      setlocale(LC_ALL, "C");
      unsetenv("LOCPATH");
   }
   // As a fixture member the directory lasts from before SetUp until after TearDown, so it is
   // there while the locale is in use.
   nvltest::TempDir dir;
   bool ready = false;
};

TEST_F(GroupingLocale, FollowsCurrentLocaleUnlessCLocaleAsked)
{
   // A locale that cannot be built fails the test instead of skipping it.
   ASSERT_TRUE(ready) << "could not build the de_DE.UTF-8 locale (package locales)";
   char buf[64];
   char *p = buf;
   char expect[64];

   snprintf(expect, sizeof expect, "%'d %.2f %'.1f %g", 1234567, 2.5, 1234.5, 0.5);
   Engine(&p, sizeof buf, "%'d %.2f %'.1f %g", 1234567, 2.5, 1234.5, 0.5);
   EXPECT_STREQ(expect, buf);
   // Agreement with glibc alone would also hold if the locale had not taken effect, so the German
   // text is spelled out too.
   EXPECT_STREQ("1.234.567 2,50 1.234,5 0,5", buf);

   // The German locale is still active here, so the plain digits and the point show that this call
   // ignores it.
   Str_Sprintf_C_Locale(buf, sizeof buf, "%'d %.2f", 1234567, 2.5);
   EXPECT_STREQ("1234567 2.50", buf);

   // A wide character the locale can show goes through wcrtomb.
   EXPECT_EQ(5, Engine(&p, sizeof buf, "a%lcb", (wint_t)0x20AC));
   // Three bytes for the euro sign plus the two letters make the count of 5.
   EXPECT_STREQ("a\xE2\x82\xAC" "b", buf);
}

} // namespace
