/*
 * bsd_vsnprintf.cpp --
 *
 *    The system's printf engine. It follows the POSIX printf family for
 *    flags, width, precision, length modifiers and conversions, with these
 *    decisions of its own that callers rely on:
 *      - an unknown conversion character (also "%" and "a") prints itself,
 *        padded like a "%c";
 *      - "%p" is the bare upper-case hexadecimal value, no "0x";
 *      - "%ls"/"%S" are converted to UTF-8 whatever the locale, the
 *        precision counting output bytes and never splitting a character;
 *      - "D", "O", "U", "C", "S" are "ld", "lo", "lu", "lc", "ls"; the
 *        length modifiers include "q", "Z", "I", "I32" and "I64";
 *      - NULL strings print "(null)".
 *
 *    Output goes to a fixed buffer (the caller's, at most size - 1 bytes
 *    plus a NUL) or to a buffer the engine allocates and grows. Pieces of
 *    output are collected in batches of up to 8 and copied at once.
 *
 *    Positional arguments ("%2$s", "*3$") make the engine pre-scan the
 *    whole format once, record each position's type and fetch every
 *    argument in position order into a table; from then on all
 *    conversions read the table.
 *
 *    Floating-point digits are correctly rounded (half to even on the
 *    exact binary value): up to 17 digits by exact 128-bit integer
 *    arithmetic here, longer ones from the C library's decimal
 *    conversion. Layout, padding, grouping and the decimal point are done
 *    here. (The C library's ecvt_r scales by repeated floating-point
 *    multiplication and gets the last digit wrong for many values, so it
 *    is not used.)
 *
 *    Re-entrant; no state between calls. Called through the Str_
 *    formatting functions on any thread.
 */
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <wchar.h>

#include "bsd_output.h"
#include "utfconv.h"
#include "util.h"
#include "vm_assert.h"

namespace {

/* ------------------------------------------------------------------ */
/* Output batches                                                      */
/* ------------------------------------------------------------------ */

enum { BSD_BATCH_PIECES = 8, BSD_PAD_RUN = 16 };

struct BsdPiece {
   const char *p;
   size_t len;
};

/*
 * A growing buffer collects pieces in batches of up to 8 and copies a
 * batch at once, growing by whole multiples of its size. A fixed buffer
 * copies each piece at once, as much as fits below size - 1, and only
 * counts the rest.
 */
struct BsdOut {
   char **target;
   char *buf;        // fixed: the caller's buffer; growing: the allocation
   size_t size;      // its size in bytes
   size_t used;      // bytes stored so far
   int64_t total;    // bytes of the complete output
   bool growing;
   int npieces;
   size_t batchLen;
   BsdPiece pieces[BSD_BATCH_PIECES];
};

const char bsdBlanks[BSD_PAD_RUN + 1] = "                ";
const char bsdZeroes[BSD_PAD_RUN + 1] = "0000000000000000";

/* Copies the pending batch of a growing buffer; false when out of memory. */
bool
BsdFlush(BsdOut *out)
{
   if (!out->growing || out->npieces == 0) {
      return true;
   }
   size_t r = out->batchLen;
   size_t l = out->used;
   size_t s = out->size;
   out->npieces = 0;
   out->batchLen = 0;
   if (out->total > INT_MAX) {
      return false;
   }
   if (s < l + r + 1) {
      size_t ns = s * ((l + r + s) / s);
      char *nb = (char *)realloc(out->buf, ns);
      if (nb == NULL) {
         return false;
      }
      out->buf = nb;
      out->size = ns;
   }
   char *dst = out->buf + l;
   for (int i = 0; i < BSD_BATCH_PIECES && r > 0; i++) {
      memcpy(dst, out->pieces[i].p, out->pieces[i].len);
      dst += out->pieces[i].len;
      r -= out->pieces[i].len;
   }
   out->used = (size_t)(dst - out->buf);
   return true;
}

/* Most pieces are a few bytes; copying those inline beats a call. */
inline void
BsdCopySmall(char *dst, const char *src, size_t n)
{
   if (n >= 8 && n <= 16) {
      uint64_t a, b;
      memcpy(&a, src, 8);
      memcpy(&b, src + n - 8, 8);
      memcpy(dst, &a, 8);
      memcpy(dst + n - 8, &b, 8);
   } else if (n >= 4 && n < 8) {
      uint32_t a, b;
      memcpy(&a, src, 4);
      memcpy(&b, src + n - 4, 4);
      memcpy(dst, &a, 4);
      memcpy(dst + n - 4, &b, 4);
   } else if (n < 4) {
      for (size_t i = 0; i < n; i++) {
         dst[i] = src[i];
      }
   } else {
      memcpy(dst, src, n);
   }
}

inline bool
BsdPrint(BsdOut *out, const char *p, size_t len)
{
   out->total += (int64_t)len;
   if (!out->growing) {
      if (out->size == 0) {
         return true;
      }
      size_t room = out->size - 1 - out->used;
      size_t n = len < room ? len : room;
      BsdCopySmall(out->buf + out->used, p, n);
      out->used += n;
      return true;
   }
   if (len == 0) {
      return true;
   }
   out->pieces[out->npieces].p = p;
   out->pieces[out->npieces].len = len;
   out->npieces++;
   out->batchLen += len;
   if (out->npieces == BSD_BATCH_PIECES) {
      return BsdFlush(out);
   }
   return true;
}

inline bool
BsdPad(BsdOut *out, int64_t howMany, const char *with)
{
   if (!out->growing) {
      /* Padding past the end of a fixed buffer is only counted. */
      int64_t room = out->size == 0 ? 0 : (int64_t)(out->size - 1 - out->used);
      if (howMany > room) {
         out->total += howMany - room;
         howMany = room;
      }
   }
   while (howMany > BSD_PAD_RUN) {
      if (!BsdPrint(out, with, BSD_PAD_RUN)) {
         return false;
      }
      howMany -= BSD_PAD_RUN;
   }
   return howMany <= 0 || BsdPrint(out, with, (size_t)howMany);
}

/*
 * One converted field: [blanks][sign][prefix][zeros][precision zeros]
 * body pieces (with midZeros inserted after piece midAfter and tailZeros
 * after piece tailAfter) [blanks].
 */
struct BsdField {
   unsigned flags;
   int64_t width;
   char sign;
   const char *prefix;     // "0x" / "0X" or NULL
   int64_t precZeros;      // integer precision zeros before the digits
   bool zeroPadAllowed;
   int nbody;
   int midAfter;           // -1: none
   int64_t midZeros;
   int tailAfter;          // -1: none
   int64_t tailZeros;      // fraction digits past what a double holds
   int64_t bodyLen;        // body pieces plus midZeros and tailZeros
   BsdPiece body[5];
};

/* ------------------------------------------------------------------ */
/* Directive parsing, shared by the main loop and the pre-scan         */
/* ------------------------------------------------------------------ */

enum BsdLength : uint8_t {
   LEN_NONE,
   LEN_HH,
   LEN_H,
   LEN_L,       // long; wide for "c" and "s"
   LEN_64,      // "ll", "L", "q", "I64"; long double for floating
   LEN_J,
   LEN_T,
   LEN_Z,       // "z", "Z", "I"
};

enum : unsigned {
   FL_ALT = 0x01,
   FL_LADJUST = 0x02,
   FL_ZEROPAD = 0x04,
   FL_GROUP = 0x08,
   FL_PLUS = 0x10,
   FL_SPACE = 0x20,
};

enum { ARG_NONE = 0, ARG_NEXT = -1 };

/* Beyond this position a format is refused rather than sized. */
enum { BSD_MAX_POSITION = 4096 };

struct BsdSpec {
   unsigned flags;
   int64_t width;        // literal width, or -1
   int widthArg;         // ARG_NONE, ARG_NEXT or a position
   int64_t prec;         // literal precision, or -1
   int precArg;          // ARG_NONE, ARG_NEXT or a position
   int argPos;           // 0: next argument, else the "n$" position
   BsdLength len;
   char conv;            // '\0' when the format ended
   bool positional;      // some "n$" form was used
   bool bad;             // a number or position out of range
};

inline const char *
BsdParseNumber(const char *p, int64_t *value)
{
   int64_t n = 0;
   while (*p >= '0' && *p <= '9') {
      if (n <= INT_MAX) {
         n = n * 10 + (*p - '0');
      }
      p++;
   }
   *value = n;
   return p;
}

/* "*" or "*n$" at p (just after the '*'). */
inline const char *
BsdParseStar(const char *p, BsdSpec *spec, int *argOut)
{
   int64_t n;
   const char *q = BsdParseNumber(p, &n);
   if (q != p && *q == '$') {
      if (n < 1 || n > BSD_MAX_POSITION) {
         spec->bad = true;
      }
      *argOut = n > BSD_MAX_POSITION ? (int)BSD_MAX_POSITION : (int)n;
      spec->positional = true;
      return q + 1;
   }
   *argOut = ARG_NEXT;
   return p;
}

/* Parses flags through the conversion character; p is just after '%'. */
inline const char *
BsdParseSpec(const char *p, BsdSpec *spec)
{
   spec->flags = 0;
   spec->width = -1;
   spec->widthArg = ARG_NONE;
   spec->prec = -1;
   spec->precArg = ARG_NONE;
   spec->argPos = 0;
   spec->len = LEN_NONE;
   spec->positional = false;
   spec->bad = false;

   for (;;) {
      char ch = *p++;
      switch (ch) {
      case ' ':
         spec->flags |= FL_SPACE;
         continue;
      case '#':
         spec->flags |= FL_ALT;
         continue;
      case '-':
         spec->flags |= FL_LADJUST;
         continue;
      case '+':
         spec->flags |= FL_PLUS;
         continue;
      case '\'':
         spec->flags |= FL_GROUP;
         continue;
      case '0':
         spec->flags |= FL_ZEROPAD;
         continue;
      case '*':
         p = BsdParseStar(p, spec, &spec->widthArg);
         continue;
      case '.':
         if (*p == '*') {
            p = BsdParseStar(p + 1, spec, &spec->precArg);
         } else {
            p = BsdParseNumber(p, &spec->prec);
            spec->precArg = ARG_NONE;
         }
         continue;
      case '1': case '2': case '3': case '4': case '5':
      case '6': case '7': case '8': case '9': {
         int64_t n;
         p = BsdParseNumber(p - 1, &n);
         if (*p == '$') {
            if (n > BSD_MAX_POSITION) {
               spec->bad = true;
               n = BSD_MAX_POSITION;
            }
            spec->argPos = (int)n;
            spec->positional = true;
            p++;
         } else {
            spec->width = n;
            spec->widthArg = ARG_NONE;
         }
         continue;
      }
      case 'h':
         if (*p == 'h') {
            p++;
            spec->len = LEN_HH;
         } else {
            spec->len = LEN_H;
         }
         continue;
      case 'l':
         if (*p == 'l') {
            p++;
            spec->len = LEN_64;
         } else {
            spec->len = LEN_L;
         }
         continue;
      case 'L':
      case 'q':
         spec->len = LEN_64;
         continue;
      case 'j':
         spec->len = LEN_J;
         continue;
      case 't':
         spec->len = LEN_T;
         continue;
      case 'z':
      case 'Z':
         spec->len = LEN_Z;
         continue;
      case 'I':
         if (p[0] == '6' && p[1] == '4') {
            p += 2;
            spec->len = LEN_64;
         } else if (p[0] == '3' && p[1] == '2') {
            p += 2;
            spec->len = LEN_NONE;
         } else {
            spec->len = LEN_Z;
         }
         continue;
      case '\0':
         spec->conv = '\0';
         return p - 1;
      default:
         spec->conv = ch;
         return p;
      }
   }
}

/* ------------------------------------------------------------------ */
/* Positional arguments                                                */
/* ------------------------------------------------------------------ */

enum BsdArgType : uint8_t {
   T_UNUSED,
   T_INT,
   T_LONG,
   T_LONGLONG,
   T_INTMAX,
   T_PTRDIFF,
   T_SIZE,
   T_PTR,
   T_DOUBLE,
   T_LONG_DOUBLE,
   T_WINT,
};

union BsdArg {
   int intArg;
   long longArg;
   long long longLongArg;
   intmax_t intMaxArg;
   ptrdiff_t ptrdiffArg;
   ssize_t sizeArg;
   void *ptrArg;
   double doubleArg;
   long double longDoubleArg;
   wint_t wintArg;
};
static_assert(sizeof(BsdArg) == 16, "argument slots are 16 bytes");

enum { BSD_STATIC_ARGS = 8 };

struct BsdArgTables {
   BsdArgType staticTypes[BSD_STATIC_ARGS];
   BsdArgType *types;
   int typeSize;
   BsdArg staticArgs[BSD_STATIC_ARGS];
   BsdArg *args;           // NULL until the pre-scan ran
};

BsdArgType
BsdIntegerType(BsdLength len)
{
   switch (len) {
   case LEN_L:
      return T_LONG;
   case LEN_64:
      return T_LONGLONG;
   case LEN_J:
      return T_INTMAX;
   case LEN_T:
      return T_PTRDIFF;
   case LEN_Z:
      return T_SIZE;
   default:
      return T_INT;
   }
}

/* The argument type a conversion consumes, or T_UNUSED for none. */
BsdArgType
BsdConversionType(char conv, BsdLength len)
{
   switch (conv) {
   case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
      return BsdIntegerType(len);
   case 'D': case 'O': case 'U':
      return T_LONG;
   case 'c':
      return len == LEN_L ? T_WINT : T_INT;
   case 'C':
      return T_WINT;
   case 's': case 'S': case 'p': case 'n':
      return T_PTR;
   case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
      return len == LEN_64 ? T_LONG_DOUBLE : T_DOUBLE;
   default:
      return T_UNUSED;
   }
}

void
BsdRecordType(BsdArgTables *t, int pos, BsdArgType type, int *maxPos)
{
   if (pos >= t->typeSize) {
      int newSize = t->typeSize * 2 > pos + 1 ? t->typeSize * 2 : pos + 1;
      BsdArgType *nt;
      if (t->types == t->staticTypes) {
         nt = (BsdArgType *)Util_SafeMalloc(newSize * sizeof *nt);
         memcpy(nt, t->types, t->typeSize * sizeof *nt);
      } else {
         nt = (BsdArgType *)Util_SafeRealloc(t->types, newSize * sizeof *nt);
      }
      memset(nt + t->typeSize, T_UNUSED, (newSize - t->typeSize) * sizeof *nt);
      t->types = nt;
      t->typeSize = newSize;
   }
   t->types[pos] = type;
   if (pos > *maxPos) {
      *maxPos = pos;
   }
}

/*
 * Pre-scans the whole format, records the type of every argument
 * position and fetches all arguments, in position order, into the table.
 * Returns false for a position out of range.
 */
bool
BsdFindArguments(const char *fmt, va_list orgap, BsdArgTables *t)
{
   int nextArg = 1;
   int maxPos = 0;
   BsdSpec spec;

   t->types = t->staticTypes;
   t->typeSize = BSD_STATIC_ARGS;
   memset(t->staticTypes, T_UNUSED, sizeof t->staticTypes);

   for (const char *p = fmt; (p = strchr(p, '%')) != NULL;) {
      p = BsdParseSpec(p + 1, &spec);
      if (spec.bad) {
         goto fail;
      }
      if (spec.widthArg != ARG_NONE) {
         BsdRecordType(t, spec.widthArg == ARG_NEXT ? nextArg++ : spec.widthArg,
                       T_INT, &maxPos);
      }
      if (spec.precArg != ARG_NONE) {
         BsdRecordType(t, spec.precArg == ARG_NEXT ? nextArg++ : spec.precArg,
                       T_INT, &maxPos);
      }
      if (spec.conv == '\0') {
         break;
      }
      BsdArgType type = BsdConversionType(spec.conv, spec.len);
      if (type != T_UNUSED) {
         if (spec.argPos != 0) {
            nextArg = spec.argPos;
         }
         BsdRecordType(t, nextArg++, type, &maxPos);
      }
   }

   if (maxPos >= BSD_STATIC_ARGS) {
      t->args = (BsdArg *)Util_SafeMalloc((maxPos + 1) * sizeof(BsdArg));
   } else {
      t->args = t->staticArgs;
   }

   {
      va_list ap;
      va_copy(ap, orgap);
      for (int n = 1; n <= maxPos; n++) {
         BsdArg *a = &t->args[n];
         switch (t->types[n]) {
         case T_UNUSED:
         case T_INT:
            a->intArg = va_arg(ap, int);
            break;
         case T_WINT:
            a->wintArg = va_arg(ap, wint_t);
            break;
         case T_LONG:
            a->longArg = va_arg(ap, long);
            break;
         case T_LONGLONG:
            a->longLongArg = va_arg(ap, long long);
            break;
         case T_INTMAX:
            a->intMaxArg = va_arg(ap, intmax_t);
            break;
         case T_PTRDIFF:
            a->ptrdiffArg = va_arg(ap, ptrdiff_t);
            break;
         case T_SIZE:
            a->sizeArg = va_arg(ap, ssize_t);
            break;
         case T_PTR:
            a->ptrArg = va_arg(ap, void *);
            break;
         case T_DOUBLE:
            a->doubleArg = va_arg(ap, double);
            break;
         case T_LONG_DOUBLE:
            a->longDoubleArg = va_arg(ap, long double);
            break;
         }
      }
      va_end(ap);
   }
   if (t->types != t->staticTypes) {
      free(t->types);
      t->types = t->staticTypes;
   }
   return true;

fail:
   if (t->types != t->staticTypes) {
      free(t->types);
      t->types = t->staticTypes;
   }
   return false;
}

/* ------------------------------------------------------------------ */
/* Numbers                                                             */
/* ------------------------------------------------------------------ */

const char bsdDigitPairs[] =
   "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
   "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
   "8081828384858687888990919293949596979899";

/* Decimal digits of v ending at end; returns the first digit. */
inline char *
BsdUltoa10(uintmax_t v, char *end)
{
   char *cp = end;
   while (v > UINT32_MAX) {
      unsigned i = (unsigned)(v % 100) * 2;
      v /= 100;
      *--cp = bsdDigitPairs[i + 1];
      *--cp = bsdDigitPairs[i];
   }
   uint32_t w = (uint32_t)v;
   while (w >= 100) {
      unsigned i = (w % 100) * 2;
      w /= 100;
      *--cp = bsdDigitPairs[i + 1];
      *--cp = bsdDigitPairs[i];
   }
   if (w >= 10) {
      unsigned i = w * 2;
      *--cp = bsdDigitPairs[i + 1];
      *--cp = bsdDigitPairs[i];
   } else {
      *--cp = (char)('0' + w);
   }
   return cp;
}

/*
 * Inserts the thousands separator into the len digits at digits,
 * writing the result so it ends at end; returns its start. Group sizes
 * come from the grouping string in order, the last one repeating; a size
 * of CHAR_MAX (or <= 0) stops grouping.
 */
char *
BsdGroupDigits(const char *digits, size_t len, char *end,
               const char *grouping, char sep)
{
   char *cp = end;
   const char *src = digits + len;
   int group = (unsigned char)*grouping;
   int count = 0;

   while (src > digits) {
      if (group > 0 && group < CHAR_MAX && count == group) {
         *--cp = sep;
         count = 0;
         if (grouping[1] != '\0') {
            grouping++;
            group = (unsigned char)*grouping;
         }
      }
      *--cp = *--src;
      count++;
   }
   return cp;
}

typedef unsigned __int128 BsdU128;

const uint64_t bsdPow10[20] = {
   1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL,
   100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL,
   1000000000000ULL, 10000000000000ULL, 100000000000000ULL,
   1000000000000000ULL, 10000000000000000ULL, 100000000000000000ULL,
   1000000000000000000ULL, 10000000000000000000ULL,
};

/* 10^n for n <= 38 (fits 127 bits). */
inline BsdU128
BsdPow10Wide(int n)
{
   return n < 20 ? (BsdU128)bsdPow10[n] : (BsdU128)bsdPow10[19] * bsdPow10[n - 19];
}

/* Bits needed for 10^n, rounded up. */
inline int
BsdPow10Bits(int n)
{
   return (n * 3322 + 999) / 1000 + 1;
}

/*
 * Exact value m * 2^e * 10^s split into floor and a rounding decision
 * (round half to even on the exact binary value, as the C library does).
 * Returns false when the numbers do not fit 126 bits.
 */
bool
BsdScaleRound(uint64_t m, int e, int s, BsdU128 *floorOut, bool *roundUp)
{
   int mBits = 64 - __builtin_clzll(m);
   int numBits = mBits + (s > 0 ? BsdPow10Bits(s) : 0) + (e > 0 ? e : 0);
   int denBits = (s < 0 ? BsdPow10Bits(-s) : 0) + (e < 0 ? -e : 0);

   if (numBits > 126 || s > 38 || s < -38) {
      return false;
   }
   BsdU128 num = (BsdU128)m;
   if (s > 0) {
      num *= BsdPow10Wide(s);
   }
   if (e > 0) {
      num <<= e;
   }
   if (s >= 0) {
      // The denominator is a power of two: shifts only.
      int sh = e < 0 ? -e : 0;
      if (sh == 0) {
         *floorOut = num;
         *roundUp = false;
         return true;
      }
      if (sh >= 127) {
         *floorOut = 0;
         *roundUp = false;   // below a half: num < 2^126
         return true;
      }
      BsdU128 q = num >> sh;
      BsdU128 rem = num & (((BsdU128)1 << sh) - 1);
      BsdU128 half = (BsdU128)1 << (sh - 1);
      *floorOut = q;
      *roundUp = rem > half || (rem == half && (q & 1) != 0);
      return true;
   }
   if (denBits > 126) {
      return false;
   }
   BsdU128 den = BsdPow10Wide(-s);
   if (e < 0) {
      den <<= -e;
   }
   BsdU128 q = num / den;
   BsdU128 rem = num - q * den;
   *floorOut = q;
   *roundUp = 2 * rem > den || (2 * rem == den && (q & 1) != 0);
   return true;
}

/* Writes q as exactly width decimal digits (leading zeros) ending at end. */
char *
BsdU128Digits(BsdU128 q, char *end, int width)
{
   char *cp = end;
   while (q > UINT64_MAX) {
      uint64_t low = (uint64_t)(q % bsdPow10[19]);
      q /= bsdPow10[19];
      char *stop = cp - 19;
      cp = BsdUltoa10(low, cp);
      while (cp > stop) {
         *--cp = '0';
      }
   }
   cp = BsdUltoa10((uint64_t)q, cp);
   while (end - cp < width) {
      *--cp = '0';
   }
   return cp;
}

/*
 * The exact integer fast path of BsdDigits for up to 17 digits: the same
 * digits as the C library's conversion, without its per-call setup.
 * Returns false when the value is out of its range.
 */
bool
BsdFastDigits(char form, double value, int count, char *buf, size_t bufSize,
              int *decpt, int *ndigits)
{
   uint64_t bits;
   memcpy(&bits, &value, sizeof bits);
   int biased = (int)((bits >> 52) & 0x7FF);
   uint64_t m = bits & ((1ULL << 52) - 1);
   int e;
   if (biased == 0) {
      if (m == 0) {
         return false;   // zero: the general path is cheap enough
      }
      e = -1074;
   } else {
      m |= 1ULL << 52;
      e = biased - 1075;
   }
   // Trailing zero bits only make the numbers larger.
   int tz = __builtin_ctzll(m);
   m >>= tz;
   e += tz;

   char tmp[64];
   char *end = tmp + sizeof tmp;
   if (form == 'f') {
      if (count < 0 || count > 17) {
         return false;
      }
      BsdU128 q;
      bool up;
      if (!BsdScaleRound(m, e, count, &q, &up)) {
         return false;
      }
      q += up;
      char *cp = BsdU128Digits(q, end, count + 1);
      size_t n = (size_t)(end - cp);
      if (n + 1 > bufSize) {
         return false;
      }
      memcpy(buf, cp, n);
      buf[n] = '\0';
      *decpt = (int)n - count;
      *ndigits = (int)n;
      return true;
   }

   if (count < 1 || count > 17) {
      return false;
   }
   int mBits = 64 - __builtin_clzll(m);
   int k = (int)floor((e + mBits - 1) * 0.30102999566398119521);   // ~log10
   for (int tries = 0; tries < 3; tries++) {
      BsdU128 t;
      bool up;
      if (!BsdScaleRound(m, e, count - 1 - k, &t, &up)) {
         return false;
      }
      if (t >= bsdPow10[count]) {
         k++;
         continue;
      }
      if (t < bsdPow10[count - 1]) {
         k--;
         continue;
      }
      t += up;
      if (t == bsdPow10[count]) {
         t = bsdPow10[count - 1];
         k++;
      }
      char *cp = BsdUltoa10((uint64_t)t, end);
      size_t n = (size_t)(end - cp);
      if (n + 1 > bufSize) {
         return false;
      }
      memcpy(buf, cp, n);
      buf[n] = '\0';
      *decpt = k + 1;
      *ndigits = (int)n;
      return true;
   }
   return false;
}

/*
 * Correctly rounded decimal digits of a finite, non-negative value.
 * Exponent form ('e'): ndig significant digits, *decpt the position of
 * the decimal point relative to them. Fixed form ('f'): integer digits
 * and then frac fraction digits, *decpt the number of integer digits.
 * The digits go into buf (NUL-terminated, no point) when they fit in
 * bufSize, else into a new allocation; returns the digits or NULL.
 */
char *
BsdDigits(char form, double value, int64_t count, char *buf, size_t bufSize,
          int *decpt, int *ndigits)
{
   if (count > INT_MAX - 1) {
      return NULL;
   }
   if (count <= 17 &&
       BsdFastDigits(form, value, (int)count, buf, bufSize, decpt, ndigits)) {
      return buf;
   }
   const char *fmt = form == 'e' ? "%.*e" : "%.*f";
   int prec = form == 'e' ? (int)count - 1 : (int)count;
   int n = snprintf(buf, bufSize, fmt, prec, value);
   if (n < 0) {
      return NULL;
   }
   char *text = buf;
   if ((size_t)n >= bufSize) {
      text = (char *)malloc((size_t)n + 1);
      if (text == NULL) {
         return NULL;
      }
      snprintf(text, (size_t)n + 1, fmt, prec, value);
   }

   // Squeeze out the locale's decimal point; read the exponent.
   char *dst = text;
   const char *src = text;
   int intDigits = 0;
   while (*src >= '0' && *src <= '9') {
      *dst++ = *src++;
      intDigits++;
   }
   while (*src != '\0' && !(*src >= '0' && *src <= '9') && *src != 'e') {
      src++;
   }
   while (*src >= '0' && *src <= '9') {
      *dst++ = *src++;
   }
   if (form == 'e') {
      int exp = 0;
      if (*src == 'e') {
         exp = atoi(src + 1);
      }
      *decpt = exp + 1;
   } else {
      *decpt = intDigits;
   }
   *dst = '\0';
   *ndigits = (int)(dst - text);
   return text;
}

/* Exponent text "e+05" into buf; returns its length. */
int
BsdExponent(char *buf, int exp, char expChar)
{
   char tmp[16];
   char *p = buf;

   *p++ = expChar;
   if (exp < 0) {
      exp = -exp;
      *p++ = '-';
   } else {
      *p++ = '+';
   }
   char *t = BsdUltoa10((uintmax_t)exp, tmp + sizeof tmp);
   if (tmp + sizeof tmp - t < 2) {
      *p++ = '0';
   }
   while (t < tmp + sizeof tmp) {
      *p++ = *t++;
   }
   return (int)(p - buf);
}

/* ------------------------------------------------------------------ */
/* The engine                                                          */
/* ------------------------------------------------------------------ */

/* Digits of a double in fixed form fit in 349 bytes. */
enum { BSD_FLOAT_DIGITS = 349, BSD_INT_BUF = 128 };

struct BsdLocale {
   bool known;             // false: read localeconv on first need
   const char *grouping;   // NULL or "" for none
   char thousandsSep;
   char decimalPoint;
};

inline void
BsdLocaleFetch(BsdLocale *loc)
{
   if (!loc->known) {
      struct lconv *lc = localeconv();
      loc->decimalPoint = lc->decimal_point[0] != '\0' ? lc->decimal_point[0] : '.';
      loc->thousandsSep = lc->thousands_sep[0];
      loc->grouping = loc->thousandsSep != '\0' ? lc->grouping : NULL;
      loc->known = true;
   }
}

inline bool
BsdGroups(const BsdLocale *loc)
{
   return loc->grouping != NULL && *loc->grouping != '\0' &&
          (unsigned char)*loc->grouping < CHAR_MAX;
}

/* Pads and emits one field; false when the output would grow too long. */
bool
BsdEmitField(BsdOut *out, const BsdField *f)
{
   int64_t realSize = f->bodyLen + f->precZeros + (f->sign ? 1 : 0) +
                      (f->prefix ? 2 : 0);
   bool ladjust = (f->flags & FL_LADJUST) != 0;
   bool zeroPad = (f->flags & FL_ZEROPAD) && !ladjust && f->zeroPadAllowed;
   int64_t padLen = f->width > realSize ? f->width - realSize : 0;

   if (out->total + realSize + padLen > INT_MAX) {
      return false;
   }
   if (!ladjust && !zeroPad && padLen > 0) {
      BsdPad(out, padLen, bsdBlanks);
   }
   if (f->sign) {
      BsdPrint(out, &f->sign, 1);
   }
   if (f->prefix) {
      BsdPrint(out, f->prefix, 2);
   }
   if (zeroPad && padLen > 0) {
      BsdPad(out, padLen, bsdZeroes);
   }
   if (f->precZeros > 0) {
      BsdPad(out, f->precZeros, bsdZeroes);
   }
   for (int i = 0; i < f->nbody; i++) {
      BsdPrint(out, f->body[i].p, f->body[i].len);
      if (i == f->midAfter) {
         BsdPad(out, f->midZeros, bsdZeroes);
      }
      if (i == f->tailAfter) {
         BsdPad(out, f->tailZeros, bsdZeroes);
      }
   }
   if (ladjust && padLen > 0) {
      BsdPad(out, padLen, bsdBlanks);
   }
   // The field's buffers belong to this conversion only.
   return BsdFlush(out);
}

inline void
BsdFieldInit(BsdField *f, unsigned flags, int64_t width)
{
   f->flags = flags;
   f->width = width;
   f->sign = '\0';
   f->prefix = NULL;
   f->precZeros = 0;
   f->zeroPadAllowed = true;
   f->nbody = 0;
   f->midAfter = -1;
   f->midZeros = 0;
   f->tailAfter = -1;
   f->tailZeros = 0;
   f->bodyLen = 0;
}

inline void
BsdFieldAdd(BsdField *f, const char *p, size_t len)
{
   f->body[f->nbody].p = p;
   f->body[f->nbody].len = len;
   f->nbody++;
   f->bodyLen += (int64_t)len;
}

/* Float conversions: e, E, f, F, g, G. Returns false on failure. */
__attribute__((noinline)) bool
BsdConvertFloat(BsdOut *out, BsdLocale *loc, unsigned flags, int64_t width,
                int64_t prec, char conv, double value)
{
   char fbuf[BSD_FLOAT_DIGITS];
   char intGrouped[BSD_FLOAT_DIGITS * 2];
   char expBuf[24];
   char pointChar;
   BsdField f;

   BsdFieldInit(&f, flags, width);
   bool upper = conv == 'E' || conv == 'F' || conv == 'G';
   if (signbit(value)) {
      f.sign = '-';
   } else {
      f.sign = (flags & FL_PLUS) ? '+' : (flags & FL_SPACE) ? ' ' : '\0';
   }
   if (!isfinite(value)) {
      BsdFieldAdd(&f, isinf(value) ? (upper ? "INF" : "inf") : (upper ? "NAN" : "nan"), 3);
      f.zeroPadAllowed = false;
      return BsdEmitField(out, &f);
   }
   value = fabs(value);
   if (prec < 0) {
      prec = 6;
   }
   BsdLocaleFetch(loc);
   pointChar = loc->decimalPoint;

   /*
    * A double's exact decimal value has at most 767 significant digits and
    * 1074 after the point: digits asked for beyond those are zeros, and are
    * counted as zeros instead of generated, so a huge precision (from a
    * message catalogue, say) costs no memory.
    */
   const int64_t kExactSignificant = 800;
   const int64_t kExactFraction = 1100;
   char style = conv | 0x20;   // 'e', 'f' or 'g'
   int decpt;
   int ndig;
   char *digits;
   int64_t fracDigits = 0;     // fixed layout: digits after the point
   int64_t count;              // digits generated
   bool trim = false;
   bool fromSignificant = false;
   if (style == 'g') {
      if (prec == 0) {
         prec = 1;
      }
      count = prec < kExactSignificant ? prec : kExactSignificant;
      digits = BsdDigits('e', value, count, fbuf, sizeof fbuf, &decpt, &ndig);
      if (digits == NULL) {
         return false;
      }
      int exp10 = decpt - 1;
      trim = !(flags & FL_ALT);
      if (exp10 < -4 || exp10 >= prec) {
         style = 'e';
         prec -= 1;
      } else {
         style = 'f';
         fromSignificant = true;
         fracDigits = prec - decpt;
      }
   } else if (style == 'e') {
      count = prec + 1 < kExactSignificant ? prec + 1 : kExactSignificant;
      digits = BsdDigits('e', value, count, fbuf, sizeof fbuf, &decpt, &ndig);
   } else {
      count = prec < kExactFraction ? prec : kExactFraction;
      digits = BsdDigits('f', value, count, fbuf, sizeof fbuf, &decpt, &ndig);
      fracDigits = prec;
   }
   if (digits == NULL) {
      return false;
   }

   if (style == 'e') {
      // d[.ddd]e+XX
      int64_t frac = ndig - 1;
      if (trim) {
         while (frac > 0 && digits[frac] == '0') {
            frac--;
         }
      }
      int exp10 = value == 0.0 ? 0 : decpt - 1;
      int64_t tail = trim ? 0 : prec + 1 - count;   // zeros past the generated digits
      BsdFieldAdd(&f, digits, 1);
      if (frac > 0 || (flags & FL_ALT)) {
         BsdFieldAdd(&f, &pointChar, 1);
         BsdFieldAdd(&f, digits + 1, (size_t)frac);
         if (tail > 0) {
            f.tailAfter = f.nbody - 1;
            f.tailZeros = tail;
            f.bodyLen += tail;
         }
      }
      int elen = BsdExponent(expBuf, exp10, upper ? 'E' : 'e');
      BsdFieldAdd(&f, expBuf, (size_t)elen);
   } else {
      // Integer part, then the fraction, both from the digit string.
      const char *intPart = digits;
      size_t intLen = (size_t)decpt;
      const char *fracPart = digits + decpt;
      int64_t leadZeros = 0;   // zeros between the point and the digits
      if (fromSignificant && decpt <= 0) {
         intPart = "0";
         intLen = 1;
         leadZeros = -decpt;
         fracPart = digits;
      }
      // Fraction digits past the generated ones are zeros.
      int64_t generated = fromSignificant ? count - decpt : count;
      int64_t fracLen = fracDigits < generated ? fracDigits : generated;
      int64_t tail = fracDigits - fracLen;
      if (trim) {
         tail = 0;
         int64_t sig = fracLen - leadZeros;
         while (sig > 0 && fracPart[sig - 1] == '0') {
            sig--;
         }
         fracLen = sig > 0 ? leadZeros + sig : 0;
      }
      if ((flags & FL_GROUP) && BsdGroups(loc) && intLen < BSD_FLOAT_DIGITS) {
         char *gEnd = intGrouped + sizeof intGrouped;
         char *g = BsdGroupDigits(intPart, intLen, gEnd, loc->grouping,
                                  loc->thousandsSep);
         intPart = g;
         intLen = (size_t)(gEnd - g);
      }
      BsdFieldAdd(&f, intPart, intLen);
      if (fracLen > 0 || (flags & FL_ALT)) {
         BsdFieldAdd(&f, &pointChar, 1);
         int64_t z = leadZeros < fracLen ? leadZeros : fracLen;
         f.midAfter = f.nbody - 1;
         f.midZeros = z;
         f.bodyLen += z;
         BsdFieldAdd(&f, fracPart, (size_t)(fracLen - z));
         if (tail > 0) {
            f.tailAfter = f.nbody - 1;
            f.tailZeros = tail;
            f.bodyLen += tail;
         }
      }
   }
   bool ok = BsdEmitField(out, &f);
   if (digits != fbuf) {
      free(digits);
   }
   return ok;
}

/* "%ls": the wide string as UTF-8, at most prec bytes of whole characters. */
__attribute__((noinline)) bool
BsdConvertWide(BsdOut *out, unsigned flags, int64_t width, int64_t prec,
               const wchar_t *ws)
{
   BsdField f;
   BsdFieldInit(&f, flags, width);
   f.zeroPadAllowed = false;
   if (ws == NULL) {
      const char *cp = "(null)";
      BsdFieldAdd(&f, cp, prec >= 0 ? strnlen(cp, (size_t)prec) : strlen(cp));
      return BsdEmitField(out, &f);
   }
   char *s = BsdWideToUtf8(ws, prec > INT_MAX ? INT_MAX : (int)prec);
   if (s == NULL) {
      return false;
   }
   BsdFieldAdd(&f, s, strlen(s));
   bool ok = BsdEmitField(out, &f);
   free(s);
   return ok;
}

int
BsdEngine(char **outbuf, BsdLocale *loc, size_t bufSize, const char *fmt0,
          va_list ap0)
{
   BsdOut out;
   BsdArgTables tables;
   int nextArg = 1;
   va_list ap;
   bool ok = true;

   out.target = outbuf;
   out.used = 0;
   out.total = 0;
   out.npieces = 0;
   out.batchLen = 0;
   if (*outbuf == NULL) {
      size_t fmtLen = strlen(fmt0);
      out.growing = true;
      out.size = fmtLen == 0 ? 1 : ((fmtLen + 64) & ~(size_t)63);
      out.buf = (char *)malloc(out.size);
      if (out.buf == NULL) {
         return -1;
      }
   } else {
      out.growing = false;
      out.buf = *outbuf;
      out.size = bufSize;
   }
   tables.args = NULL;
   tables.types = tables.staticTypes;
   va_copy(ap, ap0);

#define GETARG(member, vaType)                                            \
   (tables.args != NULL ? (tables.args[nextArg++].member)                 \
                        : (nextArg++, (decltype(tables.args->member))va_arg(ap, vaType)))

   const char *fmt = fmt0;
   for (;;) {
      // Literal runs are usually short: look at a few bytes before
      // handing a long run to the library's vector scan.
      const char *pct = fmt;
      for (int i = 0; i < 16 && *pct != '%' && *pct != '\0'; i++) {
         pct++;
      }
      if (*pct != '%' && *pct != '\0') {
         pct = strchrnul(pct, '%');
      }
      if (pct != fmt) {
         BsdPrint(&out, fmt, (size_t)(pct - fmt));
      }
      if (*pct == '\0') {
         break;
      }

      BsdSpec spec;
      fmt = BsdParseSpec(pct + 1, &spec);
      if (__builtin_expect(spec.positional, 0)) {
         if (spec.bad) {
            ok = false;
            break;
         }
         if (tables.args == NULL && !BsdFindArguments(fmt0, ap0, &tables)) {
            ok = false;
            break;
         }
      }

      unsigned flags = spec.flags;
      int64_t width = spec.width < 0 ? 0 : spec.width;
      int64_t prec = spec.prec;

      if (spec.widthArg != ARG_NONE) {
         int w = spec.widthArg == ARG_NEXT ? GETARG(intArg, int)
                                           : tables.args[spec.widthArg].intArg;
         if (w < 0) {
            flags |= FL_LADJUST;
            width = -(int64_t)w;
         } else {
            width = w;
         }
      }
      if (spec.precArg != ARG_NONE) {
         int pv = spec.precArg == ARG_NEXT ? GETARG(intArg, int)
                                           : tables.args[spec.precArg].intArg;
         prec = pv < 0 ? -1 : pv;
      }
      if (spec.conv == '\0') {
         break;   // "%" at the end of the format prints nothing
      }
      if (spec.argPos != 0 && BsdConversionType(spec.conv, spec.len) != T_UNUSED) {
         nextArg = spec.argPos;
      }

      char conv = spec.conv;
      BsdLength len = spec.len;
      switch (conv) {
      case 'D': conv = 'd'; len = LEN_L; break;
      case 'O': conv = 'o'; len = LEN_L; break;
      case 'U': conv = 'u'; len = LEN_L; break;
      case 'C': conv = 'c'; len = LEN_L; break;
      case 'S': conv = 's'; len = LEN_L; break;
      default: break;
      }

      BsdField f;
      char ibuf[BSD_INT_BUF];
      BsdFieldInit(&f, flags, width);

      switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'p': {
         uintmax_t uval;
         unsigned base = 10;

         if (conv == 'p') {
            uval = (uintmax_t)(uintptr_t)GETARG(ptrArg, void *);
            flags &= ~(FL_ALT | FL_GROUP);
            base = 16;
         } else if (conv == 'd' || conv == 'i') {
            intmax_t sval;
            switch (len) {
            case LEN_HH: sval = (signed char)GETARG(intArg, int); break;
            case LEN_H: sval = (short)GETARG(intArg, int); break;
            case LEN_L: sval = GETARG(longArg, long); break;
            case LEN_64: sval = GETARG(longLongArg, long long); break;
            case LEN_J: sval = GETARG(intMaxArg, intmax_t); break;
            case LEN_T: sval = GETARG(ptrdiffArg, ptrdiff_t); break;
            case LEN_Z: sval = GETARG(sizeArg, ssize_t); break;
            default: sval = GETARG(intArg, int); break;
            }
            if (sval < 0) {
               uval = -(uintmax_t)sval;
               f.sign = '-';
            } else {
               uval = (uintmax_t)sval;
               f.sign = (flags & FL_PLUS) ? '+' : (flags & FL_SPACE) ? ' ' : '\0';
            }
         } else {
            switch (len) {
            case LEN_HH: uval = (unsigned char)GETARG(intArg, int); break;
            case LEN_H: uval = (unsigned short)GETARG(intArg, int); break;
            case LEN_L: uval = (unsigned long)GETARG(longArg, long); break;
            case LEN_64: uval = (unsigned long long)GETARG(longLongArg, long long); break;
            case LEN_J: uval = (uintmax_t)GETARG(intMaxArg, intmax_t); break;
            case LEN_T: uval = (uintmax_t)GETARG(ptrdiffArg, ptrdiff_t); break;
            case LEN_Z: uval = (size_t)GETARG(sizeArg, ssize_t); break;
            default: uval = (unsigned)GETARG(intArg, int); break;
            }
            if (conv != 'u') {
               base = conv == 'o' ? 8 : 16;
            }
         }

         // A precision turns zero padding off; grouping is decimal only.
         if (prec >= 0) {
            flags &= ~FL_ZEROPAD;
            f.flags = flags;
         }
         char *end = ibuf + sizeof ibuf;
         char *cp = end;
         if (uval != 0 || prec != 0) {
            if (base == 10) {
               cp = BsdUltoa10(uval, end);
               if (flags & FL_GROUP) {
                  BsdLocaleFetch(loc);
                  if (BsdGroups(loc)) {
                     size_t n = (size_t)(end - cp);
                     char digits[32];
                     memcpy(digits, cp, n);
                     cp = BsdGroupDigits(digits, n, end, loc->grouping,
                                         loc->thousandsSep);
                  }
               }
            } else if (base == 16) {
               const char *xd = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
               do {
                  *--cp = xd[uval & 15];
                  uval >>= 4;
               } while (uval != 0);
            } else {
               do {
                  *--cp = (char)('0' + (uval & 7));
                  uval >>= 3;
               } while (uval != 0);
            }
         }
         int64_t ndigits = end - cp;
         if (conv == 'o' && (flags & FL_ALT) && (cp == end || *cp != '0') &&
             prec <= ndigits) {
            *--cp = '0';
            ndigits++;
         }
         if ((conv == 'x' || conv == 'X') && (flags & FL_ALT) && cp != end &&
             !(ndigits == 1 && *cp == '0')) {
            f.prefix = conv == 'x' ? "0x" : "0X";
         }
         if (prec > ndigits) {
            f.precZeros = prec - ndigits;
         }
         if (f.width == 0 && f.sign == '\0' && f.prefix == NULL && f.precZeros == 0) {
            // The common plain case; a batch must not keep ibuf past here.
            BsdPrint(&out, cp, (size_t)ndigits);
            ok = BsdFlush(&out);
            break;
         }
         BsdFieldAdd(&f, cp, (size_t)ndigits);
         ok = BsdEmitField(&out, &f);
         break;
      }

      case 'c':
         if (len == LEN_L) {
            wint_t wc = GETARG(wintArg, wint_t);
            mbstate_t mbs;
            memset(&mbs, 0, sizeof mbs);
            size_t n = wcrtomb(ibuf, (wchar_t)wc, &mbs);
            if (n == (size_t)-1) {
               ok = false;
               break;
            }
            BsdFieldAdd(&f, ibuf, n);
         } else {
            ibuf[0] = (char)GETARG(intArg, int);
            BsdFieldAdd(&f, ibuf, 1);
         }
         f.zeroPadAllowed = false;
         ok = BsdEmitField(&out, &f);
         break;

      case 's':
         if (len == LEN_L) {
            ok = BsdConvertWide(&out, flags, width, prec,
                                (const wchar_t *)GETARG(ptrArg, void *));
         } else {
            const char *cp = (const char *)GETARG(ptrArg, void *);
            if (cp == NULL) {
               cp = "(null)";
            }
            size_t n = prec >= 0 ? strnlen(cp, (size_t)prec) : strlen(cp);
            if (width == 0) {
               BsdPrint(&out, cp, n);
               continue;
            }
            BsdFieldAdd(&f, cp, n);
            f.zeroPadAllowed = false;
            ok = BsdEmitField(&out, &f);
         }
         break;

      case 'n': {
         void *p = GETARG(ptrArg, void *);
         int64_t count = out.total;
         switch (len) {
         case LEN_HH: *(signed char *)p = (signed char)count; break;
         case LEN_H: *(short *)p = (short)count; break;
         case LEN_L: *(long *)p = (long)count; break;
         case LEN_64: *(long long *)p = (long long)count; break;
         case LEN_J: *(intmax_t *)p = (intmax_t)count; break;
         case LEN_T: *(ptrdiff_t *)p = (ptrdiff_t)count; break;
         case LEN_Z: *(ssize_t *)p = (ssize_t)count; break;
         default: *(int *)p = (int)count; break;
         }
         break;
      }

      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G': {
         // A long double is narrowed to double before conversion.
         double value = len == LEN_64 ? (double)GETARG(longDoubleArg, long double)
                                      : GETARG(doubleArg, double);
         ok = BsdConvertFloat(&out, loc, flags, width, prec, conv, value);
         break;
      }

      default:
         // Unknown conversions print themselves, padded like "%c".
         ibuf[0] = spec.conv;
         BsdFieldAdd(&f, ibuf, 1);
         f.zeroPadAllowed = false;
         ok = BsdEmitField(&out, &f);
         break;
      }
      if (!ok) {
         break;
      }
   }
#undef GETARG

   // Whatever was printed before a failure stays in a fixed buffer.
   if (!BsdFlush(&out) || out.total > INT_MAX) {
      ok = false;
   }
   va_end(ap);
   if (tables.args != NULL && tables.args != tables.staticArgs) {
      free(tables.args);
   }

   if (out.growing) {
      if (!ok) {
         free(out.buf);
         *outbuf = NULL;
         return -1;
      }
      out.buf[out.used] = '\0';
      *outbuf = out.buf;
   } else if (out.size > 0) {
      out.buf[out.used] = '\0';
   }
   return ok ? (int)out.total : -1;
}

} // namespace

int
BsdVsnprintfCore(char **outbuf, const char *groupingIn, char thousandsSepIn,
                 const char *decimalPointIn, size_t bufSize, const char *fmt0,
                 va_list ap)
{
   BsdLocale loc;
   loc.known = true;
   loc.grouping = groupingIn;
   loc.thousandsSep = thousandsSepIn;
   loc.decimalPoint = decimalPointIn != NULL && decimalPointIn[0] != '\0'
                         ? decimalPointIn[0] : '.';
   return BsdEngine(outbuf, &loc, bufSize, fmt0, ap);
}

int
BsdVsnprintf(char **outbuf, size_t bufSize, const char *fmt0, va_list ap)
{
   // The locale's punctuation is read at the first conversion needing it.
   BsdLocale loc;
   loc.known = false;
   loc.grouping = NULL;
   loc.thousandsSep = '\0';
   loc.decimalPoint = '.';
   return BsdEngine(outbuf, &loc, bufSize, fmt0, ap);
}

int
BsdVsnprintfCLocale(char **outbuf, size_t bufSize, const char *fmt0, va_list ap)
{
   return BsdVsnprintfCore(outbuf, NULL, ',', ".", bufSize, fmt0, ap);
}

char *
BsdWideToUtf8(const wchar_t *wcsarg, int prec)
{
   static_assert(sizeof(wchar_t) == sizeof(utf32_t), "wide strings are UTF-32");
   size_t wlen = wcslen(wcsarg);
   size_t budget = prec < 0 ? SIZE_MAX : (size_t)prec;
   size_t n = wlen * 4 < budget ? wlen * 4 : budget;
   char *buf = NULL;

   for (;;) {
      char *nb = (char *)realloc(buf, n + 4);
      if (nb == NULL) {
         free(buf);
         return NULL;
      }
      buf = nb;
      const utf32_t *src = (const utf32_t *)wcsarg;
      uint8_t *dst = (uint8_t *)buf;
      UtfConvResult res = UtfConv_32To8(&src, src + wlen, &dst,
                                        (uint8_t *)buf + n, UTFCONV_LENIENT);
      switch (res) {
      case UTFCONV_OK:
      case UTFCONV_SOURCE_EXHAUSTED:
      case UTFCONV_SOURCE_ILLEGAL:
         break;
      case UTFCONV_TARGET_EXHAUSTED:
         if (n == budget) {
            break;   // cut at the last whole character
         }
         n = budget / 2 < n ? budget : 2 * n;
         continue;
      default:
         NOT_IMPLEMENTED();
      }
      memset(dst, 0, 4);
      return buf;
   }
}

char *
BsdFloatDigits(int mode, int ndigits, double value, int *decpt, int *sign,
               char **rve)
{
   char buf[BSD_FLOAT_DIGITS];
   int ndig;

   *sign = signbit(value) != 0;
   if (!isfinite(value)) {
      *decpt = 9999;
      char *s = strdup(isinf(value) ? "inf" : "nan");
      if (s != NULL) {
         *rve = s + strlen(s);
      }
      return s;
   }
   value = fabs(value);
   if (mode == 2 && ndigits < 1) {
      ndigits = 1;
   }
   char *d = BsdDigits(mode == 2 ? 'e' : 'f', value, ndigits, buf, sizeof buf,
                       decpt, &ndig);
   if (d == NULL) {
      return NULL;
   }
   // Fixed form: leading zeros are not digits; they move the point.
   char *start = d;
   if (mode != 2) {
      while (*start == '0' && start[1] != '\0') {
         start++;
         (*decpt)--;
      }
      if (*start == '0') {
         *decpt = 0;
      }
   } else if (value == 0.0) {
      *decpt = 1;
   }
   char *s = strdup(start);
   if (d != buf) {
      free(d);
   }
   if (s == NULL) {
      return NULL;
   }
   char *end = s + strlen(s);
   while (end > s && end[-1] == '0') {
      end--;
   }
   *rve = end;
   return s;
}

wint_t
BsdBtowc(int c)
{
   if (c == EOF) {
      return (wint_t)-1;
   }
   char ch = (char)c;
   wchar_t wc;
   mbstate_t mbs;
   memset(&mbs, 0, sizeof mbs);
   size_t n = mbrtowc(&wc, &ch, 1, &mbs);
   if (n == (size_t)-1 || n == (size_t)-2) {
      return (wint_t)-1;
   }
   return (wint_t)wc;
}
