/*
 * MsgFmt: parsing and capturing arguments by position, and formatting
 * any format (a translation may reorder positions) from the captured
 * records.
 */
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "err.h"
#include "msgfmt.h"

/* The sanitizer builds can watch every allocation the formatter makes. */
#if defined(__SANITIZE_ADDRESS__)
#define NVL_HAVE_MALLOC_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// This test is nested because a preprocessor without __has_feature could not parse the call in the
// same condition.
#define NVL_HAVE_MALLOC_HOOK 1
#endif
#endif
#ifdef NVL_HAVE_MALLOC_HOOK
/* From the sanitizer runtime; not every compiler ships its header. */
extern "C" int __sanitizer_install_malloc_and_free_hooks(
   void (*mallocHook)(const volatile void *, size_t),
   void (*freeHook)(const volatile void *));
#endif

namespace {

/* Capture through a real va_list, as callers do. */
bool
Capture(MsgFmtArg **args, int *numArgs, std::string *error, const char *fmt, ...)
{
   // On success the caller owns the argument array and releases it with MsgFmt_FreeArgs. The error
   // text is copied into *error and freed here; *error is empty when there was none.
   va_list va;
   char *err = NULL;

   va_start(va, fmt);
   bool ok = MsgFmt_GetArgsSimple(fmt, va, args, numArgs, &err);
   va_end(va);
   *error = err != NULL ? err : "";
   free(err);
   return ok;
}

// Like Capture, but the records and strings are placed in buf. *bufSize goes in as the room
// available and comes back as the bytes used.
bool
CaptureInBuffer(void *buf, size_t *bufSize, MsgFmtArg **args, int *numArgs,
                std::string *error, const char *fmt, ...)
{
   va_list va;
   char *err = NULL;

   va_start(va, fmt);
   bool ok = MsgFmt_GetArgs(fmt, va, args, numArgs, &err, buf, bufSize);
   va_end(va);
   *error = err != NULL ? err : "";
   return ok;
}

// Turns a failed format into the text "<NULL>", so a failure shows up as a mismatch and no
// std::string is built from a null pointer.
std::string
Format(const char *fmt, const MsgFmtArg *args, int numArgs)
{
   char *s = MsgFmt_Asprintf(NULL, fmt, args, numArgs);
   std::string r = s != NULL ? s : "<NULL>";
   free(s);
   return r;
}

TEST(MsgFmtCapture, TypesByPosition)
{
   MsgFmtArg *args;
   int n;
   std::string err;

   // The variable arguments are passed in position order, not in the order the format mentions
   // them: 42 is position 1 although it is printed last.
   ASSERT_TRUE(Capture(&args, &n, &err, "%2$s and %1$d", 42, "forty-two"));
   ASSERT_EQ(2, n);
   EXPECT_EQ(MSGFMT_ARG_INT32, args[0].type);
   EXPECT_EQ(42, args[0].value.signed32);
   EXPECT_EQ(MSGFMT_ARG_STRING8, args[1].type);
   EXPECT_STREQ("forty-two", args[1].value.string8);
   EXPECT_EQ(nullptr, args[1].substitute);
   /* A translation uses the positions in another order. */
   EXPECT_EQ("42: forty-two", Format("%1$d: %2$s", args, n));
   EXPECT_EQ("forty-two and 42", Format("%2$s and %1$d", args, n));
   MsgFmt_FreeArgs(args, n);
}

TEST(MsgFmtCapture, EveryArgumentType)
{
   MsgFmtArg *args;
   int n;
   std::string err;
   int local;

   // The arguments must match the conversions in type and order, since they are read through
   // va_list. 300 is captured as a 32-bit integer; the hh modifier cuts it to 300 - 256 = 44 when
   // it is formatted.
   ASSERT_TRUE(Capture(&args, &n, &err, "%d %lld %p %f %s %ls %c %zu %hhd %.3s",
                       -5, (long long)1 << 40, (void *)&local, 2.5, "str",
                       L"w\u00e9", 'x', (size_t)7, 300, "abcdef"));
   ASSERT_EQ(10, n);
   const uint32_t types[] = { MSGFMT_ARG_INT32, MSGFMT_ARG_INT64, MSGFMT_ARG_PTR64,
                              MSGFMT_ARG_FLOAT64, MSGFMT_ARG_STRING8,
                              MSGFMT_ARG_STRING32, MSGFMT_ARG_INT32, MSGFMT_ARG_INT64,
                              MSGFMT_ARG_INT32, MSGFMT_ARG_STRING8 };
   for (int i = 0; i < n; i++) {
      EXPECT_EQ(types[i], args[i].type) << "position " << i + 1;
   }
   /* The precision bounds the copy. */
   EXPECT_STREQ("abc", args[9].value.string8);
   EXPECT_EQ((uint64_t)(uintptr_t)&local, args[2].value.unsigned64);

   char expectedPtr[32];
   // The formatter prints a pointer as upper-case hex without a prefix, so the expected text is
   // built that way and not with the C library's own %p.
   snprintf(expectedPtr, sizeof expectedPtr, "%llX", (unsigned long long)(uintptr_t)&local);
   EXPECT_EQ(std::string("-5 1099511627776 ") + expectedPtr +
             " 2.500000 str w\xC3\xA9 x 7 44 abc",
             Format("%d %lld %p %f %s %ls %c %zu %hhd %.3s", args, n));
   MsgFmt_FreeArgs(args, n);
}

TEST(MsgFmtCapture, ErrnoTextIsRecognised)
{
   MsgFmtArg *args;
   int n;
   std::string err;

   // The string is recognised by where it comes from, not by its wording, and the record keeps the
   // errno value.
   ASSERT_TRUE(Capture(&args, &n, &err, "%s", Err_ErrnoToString(ENOENT)));
   EXPECT_EQ(MSGFMT_ARG_ERRNO, args[0].type);
   EXPECT_EQ(1, args[0].errnoKind);
   EXPECT_EQ((uint32_t)ENOENT, args[0].errnoValue);
   EXPECT_EQ(std::string(Err_ErrnoToString(ENOENT)), Format("%s", args, n));
   MsgFmt_FreeArgs(args, n);

   /* The same text from elsewhere is a plain string. */
   std::string copy = Err_ErrnoToString(ENOENT);
   // The copy has the same characters at another address, which is enough to make it an ordinary
   // string.
   ASSERT_TRUE(Capture(&args, &n, &err, "%s", copy.c_str()));
   EXPECT_EQ(MSGFMT_ARG_STRING8, args[0].type);
   MsgFmt_FreeArgs(args, n);
}

// A format that capture must refuse, with the exact error text expected; name labels the case in a
// failure report.
struct RejectCase {
   const char *name;
   const char *fmt;
   const char *error;
};

// The gap case fails because nothing tells the type of position 1. The incompatible case reads one
// argument both as a string and as an integer. The last case has a width that does not fit an int.
const RejectCase rejectCases[] = {
   { "MixedForms", "%1$s and %s", "MsgFmt_GetArgs: error in format string" },
   { "MixedFormsOtherOrder", "%s and %1$s", "MsgFmt_GetArgs: error in format string" },
   { "Gap", "only %2$s", "MsgFmt_GetArgs: gap in arguments at position 1" },
   { "StarWidth", "%*d", "MsgFmt_GetArgs: error in format string" },
   { "TrailingPercent", "50%", "MsgFmt_GetArgs: error in format string" },
   { "UnknownConversion", "%k", "MsgFmt_GetArgs: error in format string" },
   { "LongDouble", "%Lf", "MsgFmtGetArg1: %Lf not supported, pos \"1\", type \"Lf\"" },
   { "IntmaxDouble", "%2$je %1$d", "MsgFmtGetArg1: %je not supported, pos \"2\", type \"je\"" },
   { "PercentN", "%n", "MsgFmtGetArg1: %n not supported, pos \"1\", type \"n\"" },
   { "ZeroPosition", "%0$d", "MsgFmtGetArg1: bad specifier, status -2, pos \"0\", type \"d\"" },
   { "Incompatible", "%1$s %1$d",
     "MsgFmtGetArg1: incompatible specifiers for argument 1, old type 6, new type 1, "
     "pos \"1\", type \"d\"" },
   { "HugeWidth", "%99999999999d",
     "MsgFmtGetArg1: bad specifier, status -2, pos \"1\", type \"99999999999d\"" },
};

TEST(MsgFmtCapture, RejectedFormats)
{
   for (const RejectCase &c : rejectCases) {
      SCOPED_TRACE(c.name);
      // Start values that no successful capture would leave behind. Nothing is freed after a
      // refusal, so these results are not used again.
      MsgFmtArg *args = (MsgFmtArg *)0x1;
      int n = -7;
      std::string err;
      // The arguments are plain integers even where the format says %s. A format has to be refused
      // before any of them is followed as a string pointer, or the test would crash.
      EXPECT_FALSE(Capture(&args, &n, &err, c.fmt, 1, 2));
      EXPECT_EQ(c.error, err);
   }
}

TEST(MsgFmtCapture, AcceptedForms)
{
   // Selects the type of the one argument passed, so that the call matches the conversion.
   enum Kind { None, Double, Int, Str, Wide };
   const struct { const char *fmt; Kind kind; uint32_t type; } forms[] = {
      { "%lf", Double, MSGFMT_ARG_FLOAT64 },
      { "%'+-#0 10.4f", Double, MSGFMT_ARG_FLOAT64 },
      { "%I64d", Int, MSGFMT_ARG_INT64 },
      { "%I32d", Int, MSGFMT_ARG_INT32 },
      { "%Id", Int, MSGFMT_ARG_INT64 },
      { "%Zu", Int, MSGFMT_ARG_INT64 },
      { "%qd", Int, MSGFMT_ARG_INT64 },
      { "%hd", Int, MSGFMT_ARG_INT32 },
      { "%C", Int, MSGFMT_ARG_INT32 },
      { "%1$s %1$s", Str, MSGFMT_ARG_STRING8 },
      { "%S", Wide, MSGFMT_ARG_STRING32 },
      { "%%", None, 0 },
      { "", None, 0 },
   };
   for (const auto &f : forms) {
      SCOPED_TRACE(f.fmt);
      MsgFmtArg *args = NULL;
      int n = -1;
      std::string err;
      bool ok = false;
      switch (f.kind) {
      case None: ok = Capture(&args, &n, &err, f.fmt); break;
      case Double: ok = Capture(&args, &n, &err, f.fmt, 1.0); break;
      case Int: ok = Capture(&args, &n, &err, f.fmt, (long long)1); break;
      case Str: ok = Capture(&args, &n, &err, f.fmt, "s"); break;
      case Wide: ok = Capture(&args, &n, &err, f.fmt, L"w"); break;
      }
      EXPECT_TRUE(ok) << err;
      EXPECT_EQ(f.kind == None ? 0 : 1, n);
      if (n == 1) {
         EXPECT_EQ(f.type, args[0].type);
      }
      MsgFmt_FreeArgs(args, n);
   }
}

TEST(MsgFmtCapture, CallerBuffer)
{
   // The record array is placed at the very start of the buffer, so the buffer needs the alignment
   // of 64-bit fields.
   alignas(8) char buf[512];
   size_t size = sizeof buf;
   MsgFmtArg *args;
   int n;
   std::string err;

   ASSERT_TRUE(CaptureInBuffer(buf, &size, &args, &n, &err, "%s %d", "in buffer", 3));
   EXPECT_EQ((void *)buf, (void *)args);
   // The used size covers two records plus the copied string, so it is larger than the array
   // alone.
   EXPECT_GT(size, 2 * sizeof(MsgFmtArg));
   EXPECT_LT(size, sizeof buf);
   EXPECT_GE(args[0].value.string8, buf);
   EXPECT_LT(args[0].value.string8, buf + size);
   // The array and its string both lie in buf, so there is no call to MsgFmt_FreeArgs here.
   EXPECT_EQ("in buffer 3", Format("%s %d", args, n));

   /* Too small for the array: the error text says so. */
   alignas(8) char tiny[4 * sizeof(MsgFmtArg)];
   // There is room for four records and the format needs a fifth. The lack of space is reported,
   // not the gap at positions 1 to 4.
   size = sizeof tiny;
   EXPECT_FALSE(CaptureInBuffer(tiny, &size, &args, &n, &err, "%5$d", 1, 2, 3, 4, 5));
   EXPECT_EQ("MsgFmtGetArg1: out of memory at arg 5", err);
}

TEST(MsgFmtFormat, TypeMismatchFails)
{
   MsgFmtArg *args;
   int n;
   std::string err;

   ASSERT_TRUE(Capture(&args, &n, &err, "%s %lld %d", "text", 5LL, 6));
   char buf[32];
   // The types of the captured records decide, not the new format alone. On a mismatch the bounded
   // form returns -1 and the allocating form returns null.
   EXPECT_EQ(-1, MsgFmt_Snprintf(buf, sizeof buf, "%1$d", args, n));
   EXPECT_EQ(nullptr, MsgFmt_Asprintf(NULL, "%2$d", args, n));
   EXPECT_EQ(nullptr, MsgFmt_Asprintf(NULL, "%4$d", args, n));   /* beyond the count */
   EXPECT_EQ(nullptr, MsgFmt_Asprintf(NULL, "%1$n", args, n));
   EXPECT_EQ(nullptr, MsgFmt_Asprintf(NULL, "%1$ls", args, n));
   EXPECT_EQ(nullptr, MsgFmt_Asprintf(NULL, "%3$lld", args, n));
   /* l accepts a 32-bit value, ll does not. */
   EXPECT_EQ("6 5", Format("%3$ld %2$lld", args, n));
   MsgFmt_FreeArgs(args, n);
}

TEST(MsgFmtFormat, StringsSkipMessageIdsAndSubstitute)
{
   MsgFmtArg *args;
   int n;
   std::string err;

   // The id prefix is dropped when the string is formatted, and a null string is captured and
   // printed as "(null)".
   ASSERT_TRUE(Capture(&args, &n, &err, "%s|%s|%s", "@&!*@*@(msg.disk.full)Disk full",
                       (const char *)NULL, "plain"));
   EXPECT_EQ("Disk full|(null)|plain", Format("%s|%s|%s", args, n));
   char sub[] = "instead";
   // A substitute takes precedence over the captured value. This one is a local array, so the
   // pointer is cleared before the records are freed.
   args[2].substitute = sub;
   EXPECT_EQ("instead", Format("%3$s", args, n));
   args[2].substitute = NULL;
   MsgFmt_FreeArgs(args, n);
}

TEST(MsgFmtFormat, SnprintfBounds)
{
   // With one byte of room there is space for the terminator alone; the start value 'x' proves
   // that it is written.
   char one[1] = { 'x' };
   EXPECT_EQ(0, MsgFmt_Snprintf(one, sizeof one, "", NULL, 0));
   EXPECT_EQ('\0', one[0]);

   MsgFmtArg *args;
   int n;
   std::string err;
   ASSERT_TRUE(Capture(&args, &n, &err, "%s", "abcdefgh"));
   char buf[5];
   // The result is the full length, 1 + 8 + 1 = 10, even though the buffer takes four characters
   // and the terminator.
   EXPECT_EQ(10, MsgFmt_Snprintf(buf, sizeof buf, "[%s]", args, n));
   EXPECT_STREQ("[abc", buf);
   size_t len = 0;
   char *s = MsgFmt_Asprintf(&len, "%1$s-%1$s", args, n);
   EXPECT_STREQ("abcdefgh-abcdefgh", s);
   // 8 + 1 + 8 characters; the terminator is not counted.
   EXPECT_EQ(17u, len);
   free(s);
   MsgFmt_FreeArgs(args, n);
}

/* A %c of 0 is one byte of output in both forms, as in the engine. */
TEST(MsgFmtFormat, NulCharacterCountsTheSameInBothForms)
{
   MsgFmtArg *args;
   int n;
   std::string err;
   ASSERT_TRUE(Capture(&args, &n, &err, "%c", 0));
   size_t len = 0;
   char *s = MsgFmt_Asprintf(&len, "a%cb", args, n);
   ASSERT_NE(nullptr, s);
   // The string is built with the reported length, because a plain C string would end after the
   // "a".
   EXPECT_EQ(std::string("a\0b", 3), std::string(s, len));
   free(s);
   char buf[16];
   EXPECT_EQ(3, MsgFmt_Snprintf(buf, sizeof buf, "a%cb", args, n));
   MsgFmt_FreeArgs(args, n);
}

/* Wide strings go through the engine's lenient converter: nothing fails. */
TEST(MsgFmtFormat, WideStringsConvertLeniently)
{
   // 0x110000 is one past the highest Unicode code point and becomes U+FFFD, the bytes EF BF BD.
   static const wchar_t aboveMax[] = { L'A', (wchar_t)0x110000, L'B', 0 };
   static const wchar_t surrogate[] = { (wchar_t)0xD800, 0 };
   // Precision and width count bytes of the UTF-8 result. U+00E9 takes two bytes, so a precision
   // of 1 leaves nothing, 3 leaves room for "a" and the accented letter, and a width of 4 adds two
   // spaces. The literals are split before "B" because a hex escape would otherwise take it in as
   // another digit.
   struct Row {
      const char *name;
      const char *fmt;
      const wchar_t *value;
      const char *expect;
   } rows[] = {
      {"AboveMaxBecomesReplacement", "%ls", aboveMax, "A\xEF\xBF\xBD" "B"},
      {"AboveMaxInSForm", "[%S]", aboveMax, "[A\xEF\xBF\xBD" "B]"},
      {"SurrogateValueKeptAsThreeBytes", "%ls", surrogate, "\xED\xA0\x80"},
      {"PrecisionNeverSplitsACharacter", "%.1ls", L"\u00e9", ""},
      {"PrecisionKeepsWholeCharacters", "%.3ls", L"a\u00e9z", "a\xC3\xA9"},
      {"WidthPadsTheConvertedText", "%4ls|", L"\u00e9", "  \xC3\xA9|"},
   };
   for (const Row &r : rows) {
      MsgFmtArg *args;
      int n;
      std::string err;
      // The value is always captured with a plain %ls; the row's own format is applied afterwards,
      // to the stored record.
      ASSERT_TRUE(Capture(&args, &n, &err, "%ls", r.value)) << r.name << ": " << err;
      EXPECT_EQ(r.expect, Format(r.fmt, args, n)) << r.name;
      char buf[32] = "";
      EXPECT_EQ((int)strlen(r.expect), MsgFmt_Snprintf(buf, sizeof buf, r.fmt, args, n))
         << r.name;
      EXPECT_STREQ(r.expect, buf) << r.name;
      MsgFmt_FreeArgs(args, n);
   }
}

#ifdef NVL_HAVE_MALLOC_HOOK
// Atomic because the hook runs in whichever thread allocates. It stays false outside the measured
// call, so allocations by the test itself are not counted.
std::atomic<bool> recordAllocations{false};
std::atomic<size_t> largestAllocation{0};

// Runs inside the allocator, so it must not allocate memory itself. It does no more than keep the
// largest size seen while recording is on.
void
RecordAllocation(const volatile void *, size_t size)
{
   if (recordAllocations.load(std::memory_order_relaxed) &&
       size > largestAllocation.load(std::memory_order_relaxed)) {
      largestAllocation.store(size, std::memory_order_relaxed);
   }
}

// The runtime takes its hooks as a pair; releases do not matter to this test.
void
IgnoreFree(const volatile void *)
{
}
#endif

/*
 * A width or precision from a catalogue can be huge: the bounded form
 * counts the output it drops instead of building it.
 */
TEST(MsgFmtFormat, SnprintfNeverBuildsWhatItDrops)
{
   // expectLength is the length of the complete output: 1000000 + 1 for the field and the bar, or
   // 1 + 1 + 1000000 + 4 for the e form with its exponent. Two fields of 2000000000 exceed
   // INT_MAX, so the result is -1, yet the buffer still holds the first 15 characters.
   struct Row {
      const char *name;
      const char *fmt;
      int expectLength;
      const char *expectText;
   } rows[] = {
      {"HugeStringWidth", "%788888088s", 788888088, "               "},
      {"LeftAdjustedWidth", "%-1000000s|", 1000001, "abc            "},
      {"IntegerPrecisionZeros", "%2$.1000000d", 1000000, "000000000000000"},
      {"IntegerWidth", "%2$1000000d", 1000000, "               "},
      {"TextAfterAHugeField", "%1000000s and more", 1000009, "               "},
      {"FloatWidth", "%3$1000000f", 1000000, "               "},
      {"WideStringWidth", "%4$1000000ls", 1000000, "               "},
      {"FloatPrecision", "%3$.1000000f", 1000002, "1.5000000000000"},
      {"FloatExponentPrecision", "%3$.1000000e", 1000006, "1.5000000000000"},
      {"FloatAlternatePrecision", "%3$#.1000000g", 1000001, "1.5000000000000"},
      {"LongerThanAnIntInAll", "%1$2000000000s%1$2000000000s", -1, "               "},
   };
   MsgFmtArg *args;
   int n;
   std::string err;
   // One argument of each kind: position 1 is the string, 2 the integer, 3 the double and 4 the
   // wide string.
   ASSERT_TRUE(Capture(&args, &n, &err, "%s%d%f%ls", "abc", 7, 1.5, L"w"));
#ifdef NVL_HAVE_MALLOC_HOOK
   // Static, so that the hooks go in once even if the test is repeated in one process. A result of
   // 0 means the installation failed.
   static bool hooked = __sanitizer_install_malloc_and_free_hooks(RecordAllocation,
                                                                  IgnoreFree) != 0;
   ASSERT_TRUE(hooked);
#endif
   for (const Row &r : rows) {
      char buf[16];
#ifdef NVL_HAVE_MALLOC_HOOK
      // Reset for each row, so that one large allocation is blamed on the format that caused it.
      largestAllocation = 0;
      recordAllocations = true;
#endif
      int len = MsgFmt_Snprintf(buf, sizeof buf, r.fmt, args, n);
#ifdef NVL_HAVE_MALLOC_HOOK
      recordAllocations = false;
      // The limit is far below the million bytes and more that building the whole field would
      // take.
      EXPECT_LT(largestAllocation.load(), 4096u) << r.name;
#endif
      EXPECT_EQ(r.expectLength, len) << r.name;
      EXPECT_STREQ(r.expectText, buf) << r.name;
   }
   MsgFmt_FreeArgs(args, n);
}

TEST(MsgFmtCopy, CopiesEveryStringKind)
{
   MsgFmtArg *args;
   int n;
   std::string err;

   ASSERT_TRUE(Capture(&args, &n, &err, "%s %ls %d %s", "narrow", L"wide",
                       9, Err_ErrnoToString(EACCES)));
   MsgFmtArg *copy = MsgFmt_CopyArgs(args, n);
   ASSERT_NE(nullptr, copy);
   // Different addresses show that the strings themselves were copied, not just the records.
   EXPECT_NE(args[0].value.string8, copy[0].value.string8);
   EXPECT_NE((void *)args[1].value.string32, (void *)copy[1].value.string32);
   EXPECT_EQ(MSGFMT_ARG_ERRNO, copy[3].type);
   // Taken while the original still exists, then compared with a second formatting after the
   // original has been freed.
   const std::string before = Format("%s %ls %d %s", copy, n);
   MsgFmt_FreeArgs(args, n);   /* the copy owns its own strings */
   EXPECT_EQ(before, Format("%s %ls %d %s", copy, n));
   // Checks the start of the text alone, because the wording of the errno message depends on the
   // platform.
   EXPECT_EQ(0u, before.find("narrow wide 9 "));
   MsgFmt_FreeArgs(copy, n);
}

/* Array and strings in one block, strings as offsets, and back. */
TEST(MsgFmtOffsets, FlatBlockRoundTrip)
{
   MsgFmtArg *args;
   int n;
   std::string err;

   ASSERT_TRUE(Capture(&args, &n, &err, "%s %d %ls %s", "abc", 5, L"xy",
                       (const char *)NULL));
   const size_t arrayBytes = n * sizeof(MsgFmtArg);
   // The records come first and are followed by 64 bytes for the strings; all offsets count from
   // the start of the block.
   std::vector<char> block(arrayBytes + 64, 0);
   MsgFmtArg *flat = (MsgFmtArg *)block.data();
   memcpy(flat, args, arrayBytes);
   memcpy(block.data() + arrayBytes, "abc", 4);
   // The wide string starts 8 bytes in, after "abc" and its terminator, at an offset that is a
   // multiple of 4.
   memcpy(block.data() + arrayBytes + 8, L"xy", 3 * sizeof(wchar_t));
   // The copied records still point at the strings owned by args, so they are redirected into the
   // block before the conversion.
   flat[0].value.string8 = block.data() + arrayBytes;
   flat[2].value.string32 = (int32_t *)(block.data() + arrayBytes + 8);

   MsgFmt_ArgsToOffsets(flat, n);
   EXPECT_EQ((int64_t)arrayBytes, flat[0].value.offset);
   EXPECT_EQ((int64_t)arrayBytes + 8, flat[2].value.offset);
   // A null string becomes offset 0. No real string can have that offset, because the record array
   // lies there.
   EXPECT_EQ(0, flat[3].value.offset);
   // The end pointer gives the limit against which offsets and terminators are checked.
   EXPECT_EQ(0, MsgFmt_ArgsFromOffsets(flat, n, block.data() + block.size()));
   EXPECT_EQ("abc 5 xy (null)", Format("%s %d %ls %s", flat, n));

   /* Offsets into the array, past the end or to unterminated text fail. */
   struct { int64_t offset; } bad[] = { { 8 }, { (int64_t)block.size() }, { -16 } };
   // Offset 8 lies inside the records, the block size is the first byte past the end, and -16 lies
   // before the start.
   for (const auto &b : bad) {
      MsgFmt_ArgsToOffsets(flat, n);
      flat[0].value.offset = b.offset;
      EXPECT_EQ(-1, MsgFmt_ArgsFromOffsets(flat, n, block.data() + block.size()));
      // A refused record is left with a null pointer, not with the raw offset in the same field.
      EXPECT_EQ(nullptr, flat[0].value.string8);
   }
   /* Wide strings are kept in 4-byte units: an offset between units is refused. */
   struct { uint32_t type; int64_t offset; } misaligned[] = {
      { MSGFMT_ARG_STRING32, (int64_t)arrayBytes + 9 },
      { MSGFMT_ARG_STRING32, (int64_t)arrayBytes + 10 },
      { MSGFMT_ARG_STRING16, (int64_t)arrayBytes + 9 },
      { MSGFMT_ARG_STRING16, (int64_t)arrayBytes + 10 },
   };
   for (const auto &m : misaligned) {
      // The first string was left null by the loop before, so record 2 is the one that can cause
      // the refusal.
      MsgFmt_ArgsToOffsets(flat, n);
      const uint32_t type = flat[2].type;
      flat[2].type = m.type;
      flat[2].value.offset = m.offset;
      EXPECT_EQ(-1, MsgFmt_ArgsFromOffsets(flat, n, block.data() + block.size()))
         << m.type << " at " << m.offset;
      EXPECT_EQ(nullptr, flat[2].value.string32);
      // The type and the pointer are put back so that the next round, and the checks after the
      // loop, start from a valid record.
      flat[2].type = type;
      flat[2].value.string32 = (int32_t *)(block.data() + arrayBytes + 8);
   }
   /* A substitute pointer that came in the block is never followed. */
   static char planted[] = "planted";
   // The failed conversions above left this pointer null, so it is set again before a conversion
   // that has to succeed.
   flat[0].value.string8 = block.data() + arrayBytes;
   MsgFmt_ArgsToOffsets(flat, n);
   flat[0].substitute = planted;
   EXPECT_EQ(0, MsgFmt_ArgsFromOffsets(flat, n, block.data() + block.size()));
   EXPECT_EQ(nullptr, flat[0].substitute);
   EXPECT_EQ("abc 5 xy (null)", Format("%s %d %ls %s", flat, n));
   MsgFmt_ArgsToOffsets(flat, n);
   // Overwrites all the terminators. The search for the end of the text must stop at the end of
   // the block and fail there.
   memset(block.data() + arrayBytes, 'z', block.size() - arrayBytes);
   EXPECT_EQ(-1, MsgFmt_ArgsFromOffsets(flat, n, block.data() + block.size()));
   // Frees the captured originals; the strings of flat lie in block, which the vector releases.
   MsgFmt_FreeArgs(args, n);
}

/* Numbered formats: "%1", "%2!d!" and "%" before any other character. */
struct Recorder {
   std::string out;
};

// The text is given by length and is not assumed to be terminated. Returning 0 lets the walk go
// on.
int
RecordLit(void *cd, const char *buf, int size)
{
   ((Recorder *)cd)->out.append(buf, size);
   return 0;
}

// Writes a conversion as {position:type}, so that literal text and conversions show up in one
// string in the order they were met.
int
RecordSpec(void *cd, const char *pos, unsigned int posSize, const char *type,
           unsigned int typeSize)
{
   Recorder *r = (Recorder *)cd;
   r->out += "{" + std::string(pos, posSize) + ":" + std::string(type, typeSize) + "}";
   return 0;
}

TEST(MsgFmtParse, NumberedAndPrintfWalkers)
{
   Recorder r;
   // A position without a type counts as "s", the text between the exclamation marks is the type,
   // and positions may have several digits. "%%" and "%x" lose their percent sign and become
   // literal text.
   EXPECT_EQ(0, MsgFmt_ParseNumbered(RecordLit, RecordSpec, &r, "a %1 b %12!d! %% %x"));
   EXPECT_EQ("a {1:s} b {12:d} % x", r.out);
   // A percent sign at the very end has nothing to apply to and returns -2, whereas "%0" and "%n"
   // end the process.
   EXPECT_EQ(-2, MsgFmt_ParseNumbered(RecordLit, RecordSpec, &r, "end %"));
   EXPECT_DEATH(MsgFmt_ParseNumbered(RecordLit, RecordSpec, &r, "%0"),
                "^VERIFY lib/misc/msgfmt:322\n$");
   EXPECT_DEATH(MsgFmt_ParseNumbered(RecordLit, RecordSpec, &r, "%n"),
                "^VERIFY lib/misc/msgfmt:322\n$");

   // A fresh recorder, since r still holds the text of the earlier walks.
   Recorder p;
   // Conversions without a position are numbered from 1 as they occur. The type handed over
   // includes flags, width, precision and length modifier, here "-5.2lf".
   EXPECT_EQ(0, MsgFmt_Parse(RecordLit, RecordSpec, &p, "x%-5.2lfy%%z%s"));
   EXPECT_EQ("x{1:-5.2lf}y%z{2:s}", p.out);
}

} // namespace
