/*
 * msgfmt.cpp --
 *
 *    printf formatting in two halves for localised messages. Capture
 *    (MsgFmt_GetArgs) walks the English format once, types each argument
 *    position and copies the values out of the va_list into MsgFmtArg
 *    records; formatting (MsgFmt_Asprintf / MsgFmt_Snprintf) walks any
 *    format, typically a translation that may reorder the positions, and
 *    prints each directive from the record of its position. Either every
 *    directive of a format is numbered ("%2$s") or none is.
 *
 *    Stateless; every function may run on any thread.
 */
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "bsd_output.h"
#include "dynbuf.h"
#include "err.h"
#include "msgList.h"
#include "msgfmt.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

/* Length modifiers after normalisation. */
enum {
   MSGFMT_LEN_NONE = 0,
   // 'H' and 'L' keep hh and ll apart from h and l in a single value. j, t and z stand for
   // themselves, which lets MsgFmtParseSpec store the character directly.
   MSGFMT_LEN_HH = 'H',
   MSGFMT_LEN_H = 'h',
   MSGFMT_LEN_L = 'l',
   MSGFMT_LEN_LL = 'L',   /* ll, q, L, I64 */
   MSGFMT_LEN_J = 'j',
   MSGFMT_LEN_T = 't',
   MSGFMT_LEN_Z = 'z',    /* z, Z, I */
};

/* Flags of a directive. */
#define MSGFMT_FLAG_SPACE  0x01
#define MSGFMT_FLAG_HASH   0x02
#define MSGFMT_FLAG_QUOTE  0x04
#define MSGFMT_FLAG_PLUS   0x08
#define MSGFMT_FLAG_MINUS  0x10
#define MSGFMT_FLAG_ZERO   0x20

// One parsed directive, used by capture and formatting alike. "%2$-8.3ld" gives position 2, flags
// MSGFMT_FLAG_MINUS, width 8, precision 3, lengthMod 'l' and conversion 'd'.
typedef struct MsgFmtSpec {
   int position;
   int flags;
   int width;       /* -1 when absent */
   int precision;   /* -1 when absent */
   int lengthMod;   /* MSGFMT_LEN_* */
   char lengthChar; /* the modifier's last character as written (errors) */
   char conversion;
} MsgFmtSpec;

// Shared by the MsgFmtGetArg1 calls of one walk and by the value copying after it. With a caller
// buffer the array lies at buf, and strings and error text are cut from bufp. The array must
// therefore reach its final size before the first string is stored.
typedef struct MsgFmtParseState {
   MsgFmtArg *args;
   int numArgs;     /* highest position used */
   int maxArgs;     /* capacity of args */
   char *error;
   char *buf;       /* optional caller buffer: start, next free, end */
   char *bufp;
   char *bufe;
} MsgFmtParseState;

// Characters the walker skips between position and conversion. It does not check their order;
// MsgFmtParseSpec does. '*' is in neither set, so a width taken from an argument is a format
// error.
static const char directiveChars[] = " #'+-.0123456789lLIZhjqtz";
static const char conversionChars[] = "ACEFGSXacdefginopsux";

/*
 *----------------------------------------------------------------------
 * The walkers.
 *----------------------------------------------------------------------
 */

/*
 * Hands the literal text [lit, end) to litFunc, if any and if not empty;
 * a negative result stops the walk.
 */
static int
MsgFmtEmitLiteral(MsgFmt_LitFunc *litFunc, void *clientData, const char *lit,
                  const char *end)
{
   if (end > lit && litFunc != NULL) {
      return litFunc(clientData, lit, end - lit);
   }
   return 0;
}

// Calls litFunc and specFunc in format order and returns 0, or -2 for a malformed format. A
// negative callback result ends the walk and is returned unchanged. The strings handed over are
// not terminated, hence the sizes.
int
MsgFmt_Parse(MsgFmt_LitFunc *litFunc, MsgFmt_SpecFunc *specFunc,
             void *clientData, const char *in)
{
   int usePos = -1;   /* unknown until the first directive */
   int counter = 0;
   const char *lit = in;
   const char *p = in;
   int status;

   while (*p != '\0') {
      if (*p != '%') {
         p++;
         continue;
      }
      if ((status = MsgFmtEmitLiteral(litFunc, clientData, lit, p)) < 0) {
         return status;
      }
      p++;
      // "%%" is passed on as a one-character literal, the second '%'. Literal text can thus arrive
      // in several pieces.
      if (*p == '%') {
         if ((status = MsgFmtEmitLiteral(litFunc, clientData, p, p + 1)) < 0) {
            return status;
         }
         lit = ++p;
         continue;
      }
      if (*p == '\0') {
         return -2;
      }

      const char *pos = p;
      unsigned int posSize;
      char posBuf[16];
      // Digits are a position only if '$' follows: "%5$d" is argument 5, while "%5d" is width 5 of
      // the next argument.
      while (*p >= '0' && *p <= '9') {
         p++;
      }
      if (p > pos && *p == '$') {
         // A numbered directive after an unnumbered one is refused, as is the reverse below: a
         // running count would have no clear meaning beside explicit positions.
         if (usePos == 0) {
            return -2;
         }
         usePos = 1;
         posSize = p - pos;
         p++;
      } else {
         if (usePos == 1) {
            return -2;
         }
         usePos = 0;
         // Go back so that the digits are read again as flags or width.
         p = pos;
         // Unnumbered directives get the positions 1, 2, 3 as text, so specFunc sees the same form
         // in both styles.
         posSize = snprintf(posBuf, sizeof posBuf, "%d", ++counter);
         pos = posBuf;
      }

      const char *type = p;
      // The test for '\0' is needed because strchr also finds the terminator of directiveChars.
      while (*p != '\0' && strchr(directiveChars, *p) != NULL) {
         p++;
      }
      if (*p == '\0' || strchr(conversionChars, *p) == NULL) {
         return -2;
      }
      p++;
      // type runs from after the position through the conversion character: "%2$-5d" gives pos "2"
      // and type "-5d".
      if (specFunc != NULL &&
          (status = specFunc(clientData, pos, posSize, type, p - type)) < 0) {
         return status;
      }
      lit = p;
   }
   if ((status = MsgFmtEmitLiteral(litFunc, clientData, lit, p)) < 0) {
      return status;
   }
   return 0;
}

// The same walk for the "%1!d!" style, where the directive stands between exclamation marks and a
// bare "%1" means "s". "%2!5d! of %1" calls specFunc with ("2", "5d"), then litFunc with " of ",
// then specFunc with ("1", "s").
int
MsgFmt_ParseNumbered(MsgFmt_LitFunc *litFunc, MsgFmt_SpecFunc *specFunc,
                     void *clientData, const char *in)
{
   const char *lit = in;
   const char *p = in;
   int status;

   while (*p != '\0') {
      if (*p != '%') {
         p++;
         continue;
      }
      if ((status = MsgFmtEmitLiteral(litFunc, clientData, lit, p)) < 0) {
         return status;
      }
      p++;
      if (*p == '\0') {
         return -2;
      }
      VERIFY_AT(322, *p != '0' && *p != 'n');
      if (*p < '1' || *p > '9') {
         /* "%" followed by anything else stands for that character. */
         if ((status = MsgFmtEmitLiteral(litFunc, clientData, p, p + 1)) < 0) {
            return status;
         }
         lit = ++p;
         continue;
      }
      const char *pos = p;
      while (*p >= '0' && *p <= '9') {
         p++;
      }
      unsigned int posSize = p - pos;
      const char *type = "s";
      unsigned int typeSize = 1;
      if (*p == '!') {
         const char *end = strchr(p + 1, '!');
         // An opening '!' without its partner makes the format malformed.
         if (end == NULL) {
            return -2;
         }
         type = p + 1;
         typeSize = end - type;
         p = end + 1;
      }
      if (specFunc != NULL &&
          (status = specFunc(clientData, pos, posSize, type, typeSize)) < 0) {
         return status;
      }
      lit = p;
   }
   if ((status = MsgFmtEmitLiteral(litFunc, clientData, lit, p)) < 0) {
      return status;
   }
   return 0;
}

/* A decimal number of at most 2147483647; -1 when too large. */
static int
MsgFmtParseNumber(const char **p, const char *end)
{
   int64_t n = 0;

   while (*p < end && **p >= '0' && **p <= '9') {
      n = n * 10 + (**p - '0');
      // Checked after each digit, so n stays far inside 64 bits. On overflow *p is left at the
      // digit that went too far.
      if (n > 0x7FFFFFFF) {
         return -1;
      }
      (*p)++;
   }
   // With no digit at *p the result is 0 and *p does not move. This makes "%.s" a precision of 0,
   // as in printf.
   return (int)n;
}

// Turns the two pieces from a walker into a MsgFmtSpec. Returns 0, or -2 if anything is out of
// order or left over. Neither input needs a terminator.
static int
MsgFmtParseSpec(const char *pos, unsigned int posSize, const char *type,
                unsigned int typeSize, MsgFmtSpec *spec)
{
   const char *p = pos;
   const char *end = pos + posSize;

   memset(spec, 0, sizeof *spec);
   spec->width = -1;
   spec->precision = -1;

   if (posSize == 0) {
      return -2;
   }
   // Checking for digits first means that the number parser below consumes the whole position.
   for (; p < end; p++) {
      if (*p < '0' || *p > '9') {
         return -2;
      }
   }
   p = pos;
   spec->position = MsgFmtParseNumber(&p, end);
   // Catches both position 0, as positions count from 1, and the -1 of an overflow.
   if (spec->position <= 0) {
      return -2;
   }

   p = type;
   end = type + typeSize;
   // Flags may come in any order and may repeat. A leading '0' is taken here as a flag, so "08d"
   // becomes MSGFMT_FLAG_ZERO with width 8.
   for (; p < end; p++) {
      int f;
      switch (*p) {
      case ' ': f = MSGFMT_FLAG_SPACE; break;
      case '#': f = MSGFMT_FLAG_HASH; break;
      case '\'': f = MSGFMT_FLAG_QUOTE; break;
      case '+': f = MSGFMT_FLAG_PLUS; break;
      case '-': f = MSGFMT_FLAG_MINUS; break;
      case '0': f = MSGFMT_FLAG_ZERO; break;
      default: f = 0; break;
      }
      if (f == 0) {
         break;
      }
      spec->flags |= f;
   }
   if (p < end && *p >= '1' && *p <= '9') {
      spec->width = MsgFmtParseNumber(&p, end);
      if (spec->width < 0) {
         return -2;
      }
   }
   if (p < end && *p == '.') {
      p++;
      spec->precision = MsgFmtParseNumber(&p, end);
      if (spec->precision < 0) {
         return -2;
      }
   }
   if (p < end) {
      switch (*p) {
      case 'h':
         // The p + 1 < end test keeps the look-ahead inside type, which need not be terminated.
         if (p + 1 < end && p[1] == 'h') {
            spec->lengthMod = MSGFMT_LEN_HH;
            p++;
         } else {
            spec->lengthMod = MSGFMT_LEN_H;
         }
         spec->lengthChar = *p++;
         break;
      case 'l':
         if (p + 1 < end && p[1] == 'l') {
            spec->lengthMod = MSGFMT_LEN_LL;
            p++;
         } else {
            spec->lengthMod = MSGFMT_LEN_L;
         }
         spec->lengthChar = *p++;
         break;
      case 'q':
      case 'L':
         spec->lengthMod = MSGFMT_LEN_LL;
         spec->lengthChar = *p++;
         break;
      case 'j':
      case 't':
      case 'z':
         spec->lengthMod = *p;
         spec->lengthChar = *p++;
         break;
      case 'Z':
         spec->lengthMod = MSGFMT_LEN_Z;
         spec->lengthChar = *p++;
         break;
      case 'I':
         // The longer forms come first: "I64d" is a 64-bit and "I32d" a plain int conversion,
         // whereas a lone 'I' counts as z.
         if (p + 2 < end && p[1] == '6' && p[2] == '4') {
            spec->lengthMod = MSGFMT_LEN_LL;
            spec->lengthChar = '4';
            p += 3;
         } else if (p + 2 < end && p[1] == '3' && p[2] == '2') {
            spec->lengthMod = MSGFMT_LEN_NONE;
            p += 3;
         } else {
            spec->lengthMod = MSGFMT_LEN_Z;
            spec->lengthChar = *p++;
         }
         break;
      default:
         break;
      }
   }
   // Exactly one character must remain, the conversion. This rejects an empty type and misplaced
   // parts such as the flag in "5-d".
   if (p + 1 != end || strchr(conversionChars, *p) == NULL) {
      return -2;
   }
   spec->conversion = *p;
   return 0;
}

/*
 *----------------------------------------------------------------------
 * Capture.
 *----------------------------------------------------------------------
 */

/* Memory from the caller buffer when there is one, else the heap. */
static void *
MsgFmtAllocBuf(MsgFmtParseState *state, size_t size)
{
   if (state->buf == NULL) {
      return malloc(size);
   }
   // Rounding up to 8 bytes (5 becomes 8, 9 becomes 16) keeps the next block aligned relative to
   // the buffer, as wide strings need.
   size = (size + 7) & ~(size_t)7;
   if (size > (size_t)(state->bufe - state->bufp)) {
      return NULL;
   }
   void *p = state->bufp;
   state->bufp += size;
   return p;
}

static void
MsgFmtError(MsgFmtParseState *state, const char *fmt, ...)
   __attribute__((format(printf, 2, 3)));

// Keeps the first error, which is the most specific one; later calls do nothing. On the heap the
// text is a separate allocation. In a caller buffer it takes the space left at bufp and is cut to
// fit, and with no space left error stays NULL.
static void
MsgFmtError(MsgFmtParseState *state, const char *fmt, ...)
{
   va_list ap;

   if (state->error != NULL) {
      return;
   }
   va_start(ap, fmt);
   if (state->buf == NULL) {
      state->error = Str_Vasprintf(NULL, fmt, ap);
      VERIFY_AT(1580, state->error != NULL);
   } else {
      size_t room = state->bufe - state->bufp;
      if (room > 0) {
         Str_Vsnprintf(state->bufp, room, fmt, ap);
         state->error = state->bufp;
         state->bufp += strlen(state->bufp) + 1;
      }
   }
   va_end(ap);
}

// Callback for the first pass of capture. It reads no value; it records the type of the
// directive's position and grows the array to hold it.
static int
MsgFmtGetArg1(void *clientData, const char *pos, unsigned int posSize,
              const char *type, unsigned int typeSize)
{
   MsgFmtParseState *state = (MsgFmtParseState *)clientData;
   MsgFmtSpec spec;
   int status = MsgFmtParseSpec(pos, posSize, type, typeSize, &spec);

   if (status < 0) {
      MsgFmtError(state, "MsgFmtGetArg1: bad specifier, status %d, pos \"%.*s\", "
                  "type \"%.*s\"", status, (int)posSize, pos, (int)typeSize,
                  type);
      return status;
   }

   MsgFmtArgType argType = MSGFMT_ARG_INVALID;
   switch (spec.conversion) {
   case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
      // char and short arrive as int through "...", so hh and h use the 32-bit type. The other
      // modifiers (l, ll, j, t, z) are fetched as 64 bits.
      argType = (spec.lengthMod == MSGFMT_LEN_NONE ||
                 spec.lengthMod == MSGFMT_LEN_HH ||
                 spec.lengthMod == MSGFMT_LEN_H) ? MSGFMT_ARG_INT32
                                                 : MSGFMT_ARG_INT64;
      break;
   case 'c': case 'C':
      argType = MSGFMT_ARG_INT32;
      break;
   case 'p':
      argType = MSGFMT_ARG_PTR64;
      break;
   case 'a': case 'A': case 'e': case 'E': case 'f': case 'F': case 'g':
   case 'G':
      // The values are fetched as double, and a long double is passed differently, so reading one
      // would also upset the arguments after it.
      if (spec.lengthMod == MSGFMT_LEN_LL || spec.lengthMod == MSGFMT_LEN_J) {
         MsgFmtError(state, "MsgFmtGetArg1: %%%c%c not supported, pos \"%.*s\", "
                     "type \"%.*s\"", spec.lengthChar, spec.conversion,
                     (int)posSize, pos, (int)typeSize, type);
         return -2;
      }
      argType = MSGFMT_ARG_FLOAT64;
      break;
   case 's':
      argType = (spec.lengthMod == MSGFMT_LEN_L ||
                 spec.lengthMod == MSGFMT_LEN_LL ||
                 spec.lengthMod == MSGFMT_LEN_J) ? MSGFMT_ARG_STRING32
                                                 : MSGFMT_ARG_STRING8;
      break;
   case 'S':
      argType = MSGFMT_ARG_STRING32;
      break;
   // The walker lets %n through; it is refused here because it would write through a pointer
   // argument.
   case 'n':
      MsgFmtError(state, "MsgFmtGetArg1: %%n not supported, pos \"%.*s\", "
                  "type \"%.*s\"", (int)posSize, pos, (int)typeSize, type);
      return -2;
   default:
      NOT_REACHED();
   }

   if (spec.position > state->maxArgs) {
      // Adding the old capacity keeps the number of reallocations low. Position 1 with capacity 0
      // gives 1, raised to 4; position 5 with capacity 4 then gives 9.
      int newMax = spec.position + state->maxArgs;
      if (newMax < 4) {
         newMax = 4;
      }
      MsgFmtArg *args;
      if (state->buf == NULL) {
         args = (MsgFmtArg *)realloc(state->args, newMax * sizeof *args);
      } else {
         /* The array sits at the start of the caller buffer and grows there. */
         if ((size_t)newMax * sizeof *args > (size_t)(state->bufe - state->buf)) {
            args = NULL;
         } else {
            args = (MsgFmtArg *)state->buf;
            // Moving bufp past the larger array is harmless because no string has been stored yet
            // during the walk.
            state->bufp = state->buf + newMax * sizeof *args;
         }
      }
      // state->args is still the old array after a failed realloc, and MsgFmt_GetArgs frees it.
      if (args == NULL) {
         MsgFmtError(state, "MsgFmtGetArg1: out of memory at arg %d",
                     spec.position);
         return -1;
      }
      // A zeroed record counts as MSGFMT_ARG_INVALID with a NULL value. The conflict check, the
      // gap check and the clean-up after a failure depend on this.
      memset(args + state->maxArgs, 0,
             (newMax - state->maxArgs) * sizeof *args);
      state->args = args;
      state->maxArgs = newMax;
   }

   MsgFmtArg *a = &state->args[spec.position - 1];
   // A position may be used repeatedly if the types agree: "%1$d %1$x" is fine, "%1$d %1$s" is
   // not, since one value is fetched per position.
   if (a->type != MSGFMT_ARG_INVALID && a->type != argType) {
      MsgFmtError(state, "MsgFmtGetArg1: incompatible specifiers for argument "
                  "%d, old type %d, new type %d, pos \"%.*s\", type \"%.*s\"",
                  spec.position, a->type, argType, (int)posSize, pos,
                  (int)typeSize, type);
      return -2;
   }
   // Kept for the copying pass: "%.3s" may be given a string that has no terminator within its
   // first 3 characters.
   if (a->type == MSGFMT_ARG_INVALID &&
       (argType == MSGFMT_ARG_STRING8 || argType == MSGFMT_ARG_STRING32)) {
      a->precision = spec.precision;
   }
   a->type = argType;
   if (spec.position > state->numArgs) {
      state->numArgs = spec.position;
   }
   return 0;
}

// Captures in two passes: the walk types the positions, then the values are fetched in position
// order. With buf NULL the results live on the heap and go to MsgFmt_FreeArgs. Otherwise they lie
// in buf, with *bufSize as its capacity on entry and the bytes used on success. On failure *args,
// *numArgs and *bufSize are left alone.
bool
MsgFmt_GetArgs(const char *fmt, va_list va, MsgFmtArg **args, int *numArgs,
               char **error, void *buf, size_t *bufSize)
{
   MsgFmtParseState state;
   va_list ap;

   memset(&state, 0, sizeof state);
   if (buf != NULL) {
      state.buf = (char *)buf;
      state.bufp = state.buf;
      state.bufe = state.buf + *bufSize;
   }

   int status = MsgFmt_Parse(NULL, MsgFmtGetArg1, &state, fmt);
   if (status < 0) {
      // A callback that failed has usually left its own text. These general ones cover failures
      // found by the walker itself.
      if (state.error == NULL) {
         if (status == -2) {
            MsgFmtError(&state, "MsgFmt_GetArgs: error in format string");
         } else if (status == -1) {
            MsgFmtError(&state, "MsgFmt_GetArgs: out of memory");
         } else {
            MsgFmtError(&state, "MsgFmt_GetArgs: error %d", status);
         }
      }
      goto bad;
   }

   // Fetching from a copy leaves the caller's va_list where it was.
   va_copy(ap, va);
   // The order must be that of the positions, not of the format: for "%2$s %1$d" the int comes
   // first in the va_list.
   for (int i = 0; i < state.numArgs; i++) {
      MsgFmtArg *a = &state.args[i];
      switch (a->type) {
      // "%1$s %3$s" stops here at position 2. Without a type for argument 2 it is unknown how to
      // step over it to reach argument 3.
      case MSGFMT_ARG_INVALID:
         MsgFmtError(&state, "MsgFmt_GetArgs: gap in arguments at position %d",
                     i + 1);
         va_end(ap);
         goto bad;
      case MSGFMT_ARG_INT32:
         a->value.signed32 = va_arg(ap, int32_t);
         break;
      case MSGFMT_ARG_PTR32:
         a->value.unsigned32 = (uint32_t)va_arg(ap, uint64_t);
         break;
      case MSGFMT_ARG_FLOAT64:
         a->value.float64 = va_arg(ap, double);
         break;
      case MSGFMT_ARG_STRING8: {
         const char *s = va_arg(ap, const char *);
         intptr_t precision = a->precision;
         a->value.string8 = NULL;
         if (s != NULL) {
            int err = Err_StringToErrno(s);
            // Copies no more than the precision allows: "%.3s" with "abcdef" stores "abc". strnlen
            // also avoids reading beyond the precision.
            size_t len = precision >= 0 ? strnlen(s, precision) : strlen(s);
            char *copy = (char *)MsgFmtAllocBuf(&state, len + 1);
            if (copy == NULL) {
               MsgFmtError(&state, "MsgFmt_GetArgs: out of memory");
               va_end(ap);
               goto bad;
            }
            memcpy(copy, s, len);
            copy[len] = '\0';
            a->value.string8 = copy;
            // The text is an errno message. The record keeps the number beside the copied string,
            // which remains the value to print.
            if (err != -1) {
               a->type = MSGFMT_ARG_ERRNO;
               a->errnoKind = 1;
               a->errnoValue = err;
            }
         }
         break;
      }
      case MSGFMT_ARG_STRING16:
      case MSGFMT_ARG_STRING32: {
         const int32_t *s = va_arg(ap, const int32_t *);
         intptr_t precision = a->precision;
         a->value.string32 = NULL;
         if (s != NULL) {
            size_t len = 0;
            // The precision is tested before s[len] is read, so a wide string bounded by it needs
            // no terminator. Here it counts 4-byte units, not bytes.
            while ((precision < 0 || len < (size_t)precision) && s[len] != 0) {
               len++;
            }
            int32_t *copy = (int32_t *)MsgFmtAllocBuf(&state,
                                                      (len + 1) * sizeof *copy);
            if (copy == NULL) {
               MsgFmtError(&state, "MsgFmt_GetArgs: out of memory");
               va_end(ap);
               goto bad;
            }
            memcpy(copy, s, len * sizeof *copy);
            copy[len] = 0;
            a->value.string32 = copy;
         }
         break;
      }
      default:   /* 64-bit integers and pointers */
         a->value.unsigned64 = va_arg(ap, uint64_t);
         break;
      }
      // Capture sets no replacement text; once one is set, the %s conversions print it instead of
      // the value.
      a->substitute = NULL;
   }
   va_end(ap);

   // A caller that passes no args merely checks the format and values, so a heap capture is
   // released at once.
   if (args != NULL) {
      *args = state.args;
   } else if (buf == NULL) {
      MsgFmt_FreeArgs(state.args, state.numArgs);
   }
   if (numArgs != NULL) {
      *numArgs = state.numArgs;
   }
   if (bufSize != NULL && buf != NULL) {
      *bufSize = state.bufp - state.buf;
   }
   if (error != NULL) {
      *error = NULL;
   }
   return true;

bad:
   if (buf == NULL) {
      /* Values not yet captured are still zero from the array's growth. */
      MsgFmt_FreeArgs(state.args, state.numArgs);
   }
   // With heap capture the caller frees the error text. In a caller buffer it points into buf, or
   // is NULL if there was no room for it.
   if (error != NULL) {
      *error = state.error;
   } else if (buf == NULL) {
      free(state.error);
   }
   return false;
}

// For heap arrays from MsgFmt_GetArgs or MsgFmt_CopyArgs. Arrays inside a caller buffer or a
// received block must not come here, since their strings are not separate allocations. The
// substitute text is not freed.
void
MsgFmt_FreeArgs(MsgFmtArg *args, int numArgs)
{
   if (args == NULL) {
      return;
   }
   for (int i = 0; i < numArgs; i++) {
      switch (args[i].type) {
      case MSGFMT_ARG_STRING8:
      case MSGFMT_ARG_ERRNO:
      case MSGFMT_ARG_STRING16:
      case MSGFMT_ARG_STRING32:
         free(args[i].value.ptr);
         break;
      default:
         break;
      }
   }
   free(args);
}

/* Length in 4-byte units of a captured wide string. */
static size_t
MsgFmtWideLen(const int32_t *s)
{
   size_t n = 0;

   while (s[n] != 0) {
      n++;
   }
   return n;
}

// Makes a heap copy that owns its strings, for MsgFmt_FreeArgs. Returns NULL on failure with
// nothing left allocated. The substitute pointer is copied as it is, so both arrays refer to the
// same text.
MsgFmtArg *
MsgFmt_CopyArgs(const MsgFmtArg *args, int numArgs)
{
   // Asking for 1 byte when there are no arguments makes a NULL result mean failure.
   MsgFmtArg *copy = (MsgFmtArg *)malloc(numArgs > 0 ? numArgs * sizeof *copy : 1);

   if (copy == NULL) {
      return NULL;
   }
   memcpy(copy, args, numArgs * sizeof *copy);
   for (int i = 0; i < numArgs; i++) {
      void *p = NULL;
      switch (copy[i].type) {
      case MSGFMT_ARG_STRING8:
      case MSGFMT_ARG_ERRNO:
         if (args[i].value.string8 == NULL) {
            continue;
         }
         p = strdup(args[i].value.string8);
         break;
      case MSGFMT_ARG_STRING16:
      case MSGFMT_ARG_STRING32:
         /* Capture keeps both in 4-byte units. */
         if (args[i].value.string32 == NULL) {
            continue;
         }
         p = Util_Memdup(args[i].value.string32,
                         (MsgFmtWideLen(args[i].value.string32) + 1) *
                         sizeof(int32_t));
         break;
      default:
         continue;
      }
      if (p == NULL) {
         // Stops before i: from there on the records still hold the source's pointers, brought
         // over by memcpy.
         for (int j = 0; j < i; j++) {
            if (copy[j].type >= MSGFMT_ARG_STRING8) {
               free(copy[j].value.ptr);
            }
         }
         free(copy);
         return NULL;
      }
      copy[i].value.ptr = p;
   }
   return copy;
}

static bool
MsgFmtIsStringType(uint32_t type)
{
   return type == MSGFMT_ARG_STRING8 || type == MSGFMT_ARG_STRING16 ||
          type == MSGFMT_ARG_STRING32 || type == MSGFMT_ARG_ERRNO;
}

/*
 * Flattening for transport: string pointers become offsets from the array
 * start and back. Errno strings travel like other 8-bit strings, so no
 * pointer into this process survives in the block.
 */
void
MsgFmt_ArgsToOffsets(MsgFmtArg *args, int numArgs)
{
   for (int i = 0; i < numArgs; i++) {
      if (MsgFmtIsStringType(args[i].type)) {
         // Offset 0 can stand for NULL because the array itself begins there. The strings must lie
         // in the same block as args, as they do after capture into a caller buffer. Until
         // MsgFmt_ArgsFromOffsets has run, the values are no longer pointers.
         args[i].value.offset = args[i].value.ptr == NULL
            ? 0 : (char *)args[i].value.ptr - (char *)args;
      }
   }
}

// Checks each string offset against the block before making it a pointer. A bad one becomes NULL,
// which prints as "(null)", and the loop goes on, so the whole array is usable even when the
// result is -1. The strings stay inside the block, which must outlive args.
int
MsgFmt_ArgsFromOffsets(MsgFmtArg *args, int numArgs, const void *bufEnd)
{
   const char *start = (const char *)args;
   const char *end = (const char *)bufEnd;
   // A string may not start inside the records: with 2 arguments the lowest valid offset is 2 *
   // sizeof *args.
   const int64_t minOffset = (int64_t)numArgs * sizeof *args;
   int result = 0;

   for (int i = 0; i < numArgs; i++) {
      /* A pointer cannot travel in a block: never follow one that came in it. */
      args[i].substitute = NULL;
      if (!MsgFmtIsStringType(args[i].type)) {
         continue;
      }
      int64_t off = args[i].value.offset;
      if (off == 0) {
         args[i].value.ptr = NULL;
         continue;
      }
      bool ok = off >= minOffset && off < end - start;
      if (ok && args[i].type != MSGFMT_ARG_STRING8 && args[i].type != MSGFMT_ARG_ERRNO) {
         /* Wide and 16-bit strings are both kept in 4-byte units. */
         ok = off % (int64_t)sizeof(int32_t) == 0;
      }
      if (ok) {
         const char *s = start + off;
         if (args[i].type == MSGFMT_ARG_STRING8 ||
             args[i].type == MSGFMT_ARG_ERRNO) {
            // The terminator must be found before bufEnd, or later string calls would run out of
            // the block.
            ok = memchr(s, '\0', end - s) != NULL;
         } else {
            ok = false;
            // Steps in whole units from the start of the string, so four zero bytes that straddle
            // two characters do not count as its end.
            for (const char *q = s; q + 4 <= end; q += 4) {
               if (memcmp(q, "\0\0\0\0", 4) == 0) {
                  ok = true;
                  break;
               }
            }
         }
      }
      if (ok) {
         args[i].value.ptr = (void *)(start + off);
      } else {
         args[i].value.ptr = NULL;
         result = -1;
      }
   }
   return result;
}

/*
 *----------------------------------------------------------------------
 * Formatting against captured arguments.
 *----------------------------------------------------------------------
 */

/*
 * The output goes either into a growing buffer (MsgFmt_Asprintf) or into
 * the caller's fixed buffer (MsgFmt_Snprintf, fixed != NULL), where the
 * bytes that do not fit are only counted: a huge width from a catalogue
 * then costs no memory.
 */
typedef struct MsgFmtSnprintfState {
   DynBuf out;
   char *fixed;
   size_t fixedSize;
   size_t fixedUsed;     /* bytes stored, at most fixedSize - 1 */
   int64_t total;        /* bytes of the complete output */
   const MsgFmtArg *args;
   int numArgs;
} MsgFmtSnprintfState;

static int
MsgFmtSnprintfLit(void *clientData, const char *buf, int bufSize)
{
   MsgFmtSnprintfState *state = (MsgFmtSnprintfState *)clientData;

   if (state->fixed == NULL) {
      return DynBuf_Append(&state->out, buf, bufSize) ? 0 : -1;
   }
   // One byte is held back for the terminator. With fixedSize 8 and 5 bytes used there is room for
   // 2 more.
   size_t room = state->fixedSize > 0 ? state->fixedSize - 1 - state->fixedUsed : 0;
   size_t n = (size_t)bufSize < room ? (size_t)bufSize : room;
   memcpy(state->fixed + state->fixedUsed, buf, n);
   state->fixedUsed += n;
   // Counts the full length even when part was cut off, for the snprintf-like result. The walk
   // fails once the total no longer fits the int that is returned.
   state->total += bufSize;
   return state->total > INT_MAX ? -1 : 0;
}

/* printf of one directive with one value, appended to the output. */
static int
MsgFmtAppendf(MsgFmtSnprintfState *state, const char *fmt, ...)
   __attribute__((format(printf, 2, 3)));

static int
MsgFmtAppendf(MsgFmtSnprintfState *state, const char *fmt, ...)
{
   va_list ap;

   if (state->fixed != NULL) {
      /* The engine stores what fits and counts the rest. */
      char dummy;
      // With size 0 nothing may be stored, but the engine still needs a destination pointer; dummy
      // serves as one.
      char *dst = state->fixedSize > 0 ? state->fixed + state->fixedUsed : &dummy;
      size_t dstSize = state->fixedSize > 0 ? state->fixedSize - state->fixedUsed : 0;
      va_start(ap, fmt);
      int len = BsdVsnprintf(&dst, dstSize, fmt, ap);
      va_end(ap);
      if (len < 0) {
         return -1;
      }
      size_t room = dstSize > 0 ? dstSize - 1 : 0;
      // len is the full length, not what was stored. With 8 bytes in total, 5 used and len 6,
      // fixedUsed rises by 2 to 7 while total rises by 6.
      state->fixedUsed += (size_t)len < room ? (size_t)len : room;
      state->total += len;
      return state->total > INT_MAX ? -1 : 0;
   }

   /* By the engine's length: a %c of 0 is one byte of output, as bounded. */
   size_t len = 0;
   va_start(ap, fmt);
   char *s = Str_Vasprintf(&len, fmt, ap);
   va_end(ap);
   if (s == NULL) {
      return -1;
   }
   bool ok = DynBuf_Append(&state->out, s, len);
   free(s);
   return ok ? 0 : -1;
}

/* The directive rebuilt without its position, with glibc's modifiers. */
static void
MsgFmtBuildDirective(const MsgFmtSpec *spec, const char *lengthMod,
                     char conversion, char *buf, size_t bufSize)
{
   // Room for the six flags and the terminator. Repeated flags were merged into one bit each by
   // the parser.
   char flags[8];
   char *f = flags;
   char width[16] = "";
   char precision[16] = "";

   if (spec->flags & MSGFMT_FLAG_SPACE) *f++ = ' ';
   if (spec->flags & MSGFMT_FLAG_HASH) *f++ = '#';
   if (spec->flags & MSGFMT_FLAG_QUOTE) *f++ = '\'';
   if (spec->flags & MSGFMT_FLAG_PLUS) *f++ = '+';
   if (spec->flags & MSGFMT_FLAG_MINUS) *f++ = '-';
   if (spec->flags & MSGFMT_FLAG_ZERO) *f++ = '0';
   *f = '\0';
   if (spec->width >= 0) {
      snprintf(width, sizeof width, "%d", spec->width);
   }
   if (spec->precision >= 0) {
      snprintf(precision, sizeof precision, ".%d", spec->precision);
   }
   // The longest result is 31 characters: '%', 6 flags, 10 digits of width, '.' and 10 digits of
   // precision, a two-letter modifier and the conversion. The callers' 64 bytes are enough.
   snprintf(buf, bufSize, "%%%s%s%s%s%c", flags, width, precision, lengthMod,
            conversion);
}

/* A captured wide string as UTF-8 (caller frees); NULL when invalid. */
static char *
MsgFmtWideToUtf8(const int32_t *s)
{
   DynBuf db;

   DynBuf_Init(&db);
   for (; *s != 0; s++) {
      uint32_t c = (uint32_t)*s;
      unsigned char u[4];
      size_t n;
      // The thresholds are the limits of 1, 2, 3 and 4 byte UTF-8. U+20AC is below 0x10000 and
      // becomes E2 82 AC.
      if (c < 0x80) {
         u[0] = c;
         n = 1;
      } else if (c < 0x800) {
         u[0] = 0xC0 | (c >> 6);
         u[1] = 0x80 | (c & 0x3F);
         n = 2;
      } else if (c < 0x10000) {
         u[0] = 0xE0 | (c >> 12);
         u[1] = 0x80 | ((c >> 6) & 0x3F);
         u[2] = 0x80 | (c & 0x3F);
         n = 3;
      } else if (c <= 0x10FFFF) {
         u[0] = 0xF0 | (c >> 18);
         u[1] = 0x80 | ((c >> 12) & 0x3F);
         u[2] = 0x80 | ((c >> 6) & 0x3F);
         u[3] = 0x80 | (c & 0x3F);
         n = 4;
      } else {
         DynBuf_Destroy(&db);
         return NULL;
      }
      if (!DynBuf_Append(&db, u, n)) {
         DynBuf_Destroy(&db);
         return NULL;
      }
   }
   return DynBuf_DetachString(&db);
}

// Callback that prints one directive. The format may be a translation, so its conversion is
// checked against the captured type. A mismatch or an unknown position returns -1 and makes the
// whole formatting fail, which keeps an int from being printed as a string pointer.
static int
MsgFmtSnprintfSpec(void *clientData, const char *pos, unsigned int posSize,
                   const char *type, unsigned int typeSize)
{
   MsgFmtSnprintfState *state = (MsgFmtSnprintfState *)clientData;
   MsgFmtSpec spec;
   char directive[64];

   if (MsgFmtParseSpec(pos, posSize, type, typeSize, &spec) < 0 ||
       spec.position > state->numArgs) {
      return -1;
   }
   const MsgFmtArg *a = &state->args[spec.position - 1];
   const int len = spec.lengthMod;

   switch (spec.conversion) {
   case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': {
      bool isSigned = spec.conversion == 'd' || spec.conversion == 'i';
      if (len == MSGFMT_LEN_NONE || len == MSGFMT_LEN_HH || len == MSGFMT_LEN_H) {
         if (a->type != MSGFMT_ARG_INT32) {
            return -1;
         }
         MsgFmtBuildDirective(&spec, len == MSGFMT_LEN_HH ? "hh" :
                              len == MSGFMT_LEN_H ? "h" : "",
                              spec.conversion, directive, sizeof directive);
         return MsgFmtAppendf(state, directive, a->value.signed32);
      }
      int64_t v;
      if (a->type == MSGFMT_ARG_INT64) {
         v = a->value.signed64;
      } else if (a->type == MSGFMT_ARG_INT32 &&
                 (len == MSGFMT_LEN_L || len == MSGFMT_LEN_T ||
                  len == MSGFMT_LEN_Z)) {
         // Widening follows the conversion: a captured -1 prints as -1 with %ld but as 4294967295
         // with %lu. With ll or j a 32-bit value is refused.
         v = isSigned ? (int64_t)a->value.signed32
                      : (int64_t)(uint64_t)a->value.unsigned32;
      } else {
         return -1;
      }
      // v is 64 bits wide whichever modifier was written, so "ll" matches what is passed.
      MsgFmtBuildDirective(&spec, "ll", spec.conversion, directive,
                           sizeof directive);
      return MsgFmtAppendf(state, directive, (long long)v);
   }
   case 'c':
   case 'C':
      if (a->type != MSGFMT_ARG_INT32) {
         return -1;
      }
      if (spec.conversion == 'C' || len == MSGFMT_LEN_L) {
         // The character becomes a one-character string, converted to UTF-8 and printed with %s.
         // Character 0 gives an empty string here, unlike plain %c.
         int32_t wide[2] = { a->value.signed32, 0 };
         char *utf8 = MsgFmtWideToUtf8(wide);
         if (utf8 == NULL) {
            return -1;
         }
         // %s would apply the precision to the UTF-8 bytes and could cut the character; for a
         // character conversion it has no use.
         spec.precision = -1;
         MsgFmtBuildDirective(&spec, "", 's', directive, sizeof directive);
         int r = MsgFmtAppendf(state, directive, utf8);
         free(utf8);
         return r;
      }
      MsgFmtBuildDirective(&spec, "", 'c', directive, sizeof directive);
      return MsgFmtAppendf(state, directive, a->value.signed32);
   case 'p': {
      uint64_t v;
      if (a->type == MSGFMT_ARG_PTR32) {
         v = a->value.unsigned32;
      } else if (a->type == MSGFMT_ARG_PTR64) {
         v = a->value.unsigned64;
      } else {
         return -1;
      }
      // Pointers print as bare upper-case hex: 0xbeef gives BEEF. With '#' the X conversion would
      // add a "0X" prefix.
      spec.flags &= ~MSGFMT_FLAG_HASH;
      MsgFmtBuildDirective(&spec, "ll", 'X', directive, sizeof directive);
      return MsgFmtAppendf(state, directive, (unsigned long long)v);
   }
   case 'a': case 'A': case 'e': case 'E': case 'f': case 'F': case 'g':
   case 'G':
      if (a->type != MSGFMT_ARG_FLOAT64 || len == MSGFMT_LEN_LL ||
          len == MSGFMT_LEN_J) {
         return -1;
      }
      MsgFmtBuildDirective(&spec, "", spec.conversion, directive,
                           sizeof directive);
      return MsgFmtAppendf(state, directive, a->value.float64);
   case 's':
   case 'S': {
      bool wide = spec.conversion == 'S' || len == MSGFMT_LEN_L ||
                  len == MSGFMT_LEN_LL || len == MSGFMT_LEN_J;
      if (wide) {
         if (a->type != MSGFMT_ARG_STRING32) {
            return -1;
         }
         // The replacement is an 8-bit string even for a wide argument, so the directive is built
         // without "l".
         if (a->substitute != NULL) {
            MsgFmtBuildDirective(&spec, "", 's', directive, sizeof directive);
            return MsgFmtAppendf(state, directive, a->substitute);
         }
         if (a->value.string32 == NULL) {
            MsgFmtBuildDirective(&spec, "", 's', directive, sizeof directive);
            return MsgFmtAppendf(state, directive, "(null)");
         }
         /*
          * The engine's own %ls: its lenient converter writes U+FFFD for a
          * value above U+10FFFF, and its precision never splits a character.
          */
         static_assert(sizeof(wchar_t) == sizeof(int32_t), "wide strings are UTF-32");
         MsgFmtBuildDirective(&spec, "l", 's', directive, sizeof directive);
         return MsgFmtAppendf(state, directive,
                              (const wchar_t *)a->value.string32);
      }
      if (a->type != MSGFMT_ARG_STRING8 && a->type != MSGFMT_ARG_ERRNO) {
         return -1;
      }
      // A substitute takes precedence over the captured text and is printed as it stands, without
      // looking for an id marker.
      const char *s = a->substitute;
      if (s == NULL) {
         s = a->value.string8;
         if (s == NULL) {
            s = "(null)";
         } else if (strncmp(s, MSG_MAGIC "(", MSG_MAGIC_LEN + 1) == 0) {
            /* Print a message string's text, not its id marker. */
            const char *close = strchr(s + MSG_MAGIC_LEN + 1, ')');
            // Without a closing ')' it is not a complete marker, and the string is printed whole.
            if (close != NULL) {
               s = close + 1;
            }
         }
      }
      MsgFmtBuildDirective(&spec, "", 's', directive, sizeof directive);
      return MsgFmtAppendf(state, directive, s);
   }
   default:   /* %n and anything else */
      return -1;
   }
}

// Formats into a growing buffer. Returns a heap string for the caller to free, or NULL if memory
// runs out or the format does not fit the arguments. Partial output is discarded.
static char *
MsgFmtSnprintfWork(size_t initialSize, const char *fmt, const MsgFmtArg *args,
                   int numArgs, size_t *length)
{
   MsgFmtSnprintfState state;

   DynBuf_Init(&state.out);
   state.fixed = NULL;
   state.fixedSize = 0;
   state.fixedUsed = 0;
   state.total = 0;
   state.args = args;
   state.numArgs = numArgs;
   if (initialSize > 0 && !DynBuf_Enlarge(&state.out, initialSize)) {
      return NULL;
   }
   // Appends one zero byte as terminator; length leaves it out again.
   if (MsgFmt_Parse(MsgFmtSnprintfLit, MsgFmtSnprintfSpec, &state, fmt) < 0 ||
       !DynBuf_Append(&state.out, "", 1)) {
      DynBuf_Destroy(&state.out);
      return NULL;
   }
   if (length != NULL) {
      *length = state.out.size - 1;
   }
   return (char *)DynBuf_Detach(&state.out);
}

char *
MsgFmt_Asprintf(size_t *length, const char *fmt, const MsgFmtArg *args,
                int numArgs)
{
   // Rounds up to a multiple of 64 above the format's length: 10 gives 64, and 64 gives 128.
   // Output no longer than the format therefore fits at once, terminator included.
   size_t initial = (strlen(fmt) + 64) & ~(size_t)63;

   return MsgFmtSnprintfWork(initial, fmt, args, numArgs, length);
}

// Returns the length of the complete output, as snprintf does, so a result of size or more means
// it was cut. Returns -1 on a bad format, a type mismatch or a total above INT_MAX.
int
MsgFmt_Snprintf(char *buf, size_t size, const char *fmt,
                const MsgFmtArg *args, int numArgs)
{
   MsgFmtSnprintfState state;
   char dummy;

   DynBuf_Init(&state.out);
   state.fixed = size > 0 ? buf : &dummy;
   state.fixedSize = size;
   state.fixedUsed = 0;
   state.total = 0;
   state.args = args;
   state.numArgs = numArgs;
   int r = MsgFmt_Parse(MsgFmtSnprintfLit, MsgFmtSnprintfSpec, &state, fmt);
   if (size > 0) {
      // Done on failure too: buf then holds the output up to the directive that failed, properly
      // terminated.
      buf[state.fixedUsed] = '\0';
   }
   return r < 0 ? -1 : (int)state.total;
}

bool
MsgFmt_GetArgsSimple(const char *fmt, va_list va, MsgFmtArg **args,
                     int *numArgs, char **error)
{
   // Without a buffer the capture is on the heap: the caller releases args with MsgFmt_FreeArgs,
   // and after a failure the error text with free.
   return MsgFmt_GetArgs(fmt, va, args, numArgs, error, NULL, NULL);
}
