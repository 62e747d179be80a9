/*
 * utfconv.cpp --
 *
 *    Converters between UTF-8, UTF-16 and UTF-32. The UTF-8 decoder reads
 *    the trailing count from the lead byte, checks well-formedness against
 *    the Unicode table and accumulates six bits per byte, subtracting the
 *    lead and continuation marker bits in one step. Stateless; any thread.
 */
#include "utfconv.h"

// Indexed by the lead byte; the entry is the number of bytes that follow it, so the whole sequence
// is the entry plus one. A stray continuation byte maps to 0 and is handled as a one-byte
// sequence, which UtfConv_IsLegal then refuses. Having an entry says nothing about legality: 0xC0
// has a count of 1 and 0xF8 a count of 4, and both are turned down later.
static const uint8_t utf8TrailingBytes[256] = {
   // 0x00-0xBF: single bytes and stray continuation bytes
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   // 0xC0-0xDF
   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
   // 0xE0-0xEF
   2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
   // 0xF0-0xF7, 0xF8-0xFB, 0xFC-0xFF
   3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5,
};

// Indexed by trailing count. Each entry is the sum of the marker bits after the same shifts the
// decoder applies to the bytes. For two bytes that is (0xC0 << 6) + 0x80 = 0x3080. It must stay in
// step with the shift in UtfConvDecode8.
static const uint32_t utf8Offsets[6] = {
   0x00000000UL, 0x00003080UL, 0x000E2080UL,
   0x03C82080UL, 0xFA082080UL, 0x82082080UL,
};

#define UNI_REPLACEMENT_CHAR 0xFFFDu
#define UNI_MAX_LEGAL 0x10FFFFu
#define UNI_SUR_HIGH_START 0xD800u
#define UNI_SUR_HIGH_END 0xDBFFu
#define UNI_SUR_LOW_START 0xDC00u
#define UNI_SUR_LOW_END 0xDFFFu

static inline bool
UtfConvIsSurrogate(uint32_t c)
{
   // One range test covers both halves, because the low surrogates start right after the high ones
   // end.
   return c >= UNI_SUR_HIGH_START && c <= UNI_SUR_LOW_END;
}

// Checks one sequence from its last byte back to its lead, each case falling through to the next
// shorter length. The length must be the one the lead byte implies and that many bytes must be
// readable; it is not checked here, so 0xC3 passed with length 1 is accepted. Lengths 0, 5 and 6
// reach the default and fail.
bool
UtfConv_IsLegal(const uint8_t *source, size_t length)
{
   uint8_t a;
   // Starts one past the last byte, as each case decrements before it reads.
   const uint8_t *srcptr = source + length;

   switch (length) {
   default:
      return false;
   case 4:
      if ((a = *--srcptr) < 0x80 || a > 0xBF) {
         return false;
      }
      [[fallthrough]];
   case 3:
      if ((a = *--srcptr) < 0x80 || a > 0xBF) {
         return false;
      }
      [[fallthrough]];
   case 2:
      if ((a = *--srcptr) > 0xBF) {
         return false;
      }
      switch (*source) {
      // E0 9F BF would spell U+07FF, which fits in two bytes; a second byte from 0xA0 up rules out
      // such overlong forms.
      case 0xE0:
         if (a < 0xA0) {
            return false;
         }
         break;
      // ED A0 80 would spell U+D800, so the upper limit of 0x9F keeps the surrogate range out.
      case 0xED:
         if (a > 0x9F) {
            return false;
         }
         break;
      // F0 8F BF BF would spell U+FFFF, which fits in three bytes.
      case 0xF0:
         if (a < 0x90) {
            return false;
         }
         break;
      // F4 90 80 80 would spell 0x110000, just past the last code point.
      case 0xF4:
         if (a > 0x8F) {
            return false;
         }
         break;
      default:
         if (a < 0x80) {
            return false;
         }
      }
      [[fallthrough]];
   case 1:
      // 0x80-0xBF cannot start a sequence, and 0xC0 or 0xC1 could only give an overlong form of a
      // value below 0x80.
      if (*source >= 0x80 && *source < 0xC2) {
         return false;
      }
   }
   return *source <= 0xF4;
}

// Reads the lead byte before looking at sourceEnd, so source must be below it. A sequence cut off
// by sourceEnd counts as not legal here, whereas the converters report it separately as exhausted.
bool
UtfConv_IsLegalSequence(const uint8_t *source, const uint8_t *sourceEnd)
{
   size_t length = utf8TrailingBytes[*source] + 1;
   if (length > (size_t)(sourceEnd - source)) {
      return false;
   }
   return UtfConv_IsLegal(source, length);
}

/*
 * Decodes the UTF-8 character at *src. Returns UTFCONV_OK with the code
 * point in *out and the length in *len, or the result that stops the
 * conversion (the cursor is not moved).
 */
static inline UtfConvResult
UtfConvDecode8(const uint8_t *src, const uint8_t *srcEnd, uint32_t *out,
               unsigned *len)
{
   unsigned extra = utf8TrailingBytes[*src];
   // The length test has to come before UtfConv_IsLegal, which begins reading at the far end of
   // the sequence.
   if ((size_t)(srcEnd - src) < extra + 1) {
      return UTFCONV_SOURCE_EXHAUSTED;
   }
   if (!UtfConv_IsLegal(src, extra + 1)) {
      return UTFCONV_SOURCE_ILLEGAL;
   }
   // The bytes are added with their marker bits still in place, and one subtraction removes them
   // all. C3 A9 gives (0xC3 << 6) + 0xA9 = 0x3169, and less 0x3080 that is 0xE9.
   uint32_t ch = 0;
   for (unsigned i = 0; i <= extra; i++) {
      ch = (ch << 6) + src[i];
   }
   *out = ch - utf8Offsets[extra];
   *len = extra + 1;
   return UTFCONV_OK;
}

// Converts until the source is used up or a character cannot be converted, then writes both
// cursors back whatever the result. Output before the stopping point is therefore kept, and the
// caller can go on from the returned cursors after supplying more input or room. Empty input
// returns UTFCONV_OK. No terminator is written.
UtfConvResult
UtfConv_8To16(const uint8_t **sourceStart, const uint8_t *sourceEnd,
              utf16_t **targetStart, utf16_t *targetEnd, UtfConvMode mode)
{
   UtfConvResult result = UTFCONV_OK;
   const uint8_t *source = *sourceStart;
   utf16_t *target = *targetStart;

   while (source < sourceEnd) {
      uint32_t ch;
      unsigned len;
      result = UtfConvDecode8(source, sourceEnd, &ch, &len);
      if (result != UTFCONV_OK) {
         break;
      }
      if (ch <= 0xFFFF) {
         if (target >= targetEnd) {
            result = UTFCONV_TARGET_EXHAUSTED;
            break;
         }
         if (UtfConvIsSurrogate(ch)) {
            if (mode == UTFCONV_STRICT) {
               result = UTFCONV_SOURCE_ILLEGAL;
               break;
            }
            ch = UNI_REPLACEMENT_CHAR;
         }
         *target++ = (utf16_t)ch;
      } else if (ch > UNI_MAX_LEGAL) {
         if (mode == UTFCONV_STRICT) {
            result = UTFCONV_SOURCE_ILLEGAL;
            break;
         }
         if (target >= targetEnd) {
            result = UTFCONV_TARGET_EXHAUSTED;
            break;
         }
         *target++ = UNI_REPLACEMENT_CHAR;
      } else {
         // A pair is written whole or not at all, so a target with one free unit stops here with
         // that unit untouched.
         if (targetEnd - target < 2) {
            result = UTFCONV_TARGET_EXHAUSTED;
            break;
         }
         // The 20 bits left after the subtraction are split ten and ten. U+1F600 becomes 0xF600,
         // giving 0xD83D and 0xDE00.
         ch -= 0x10000;
         *target++ = (utf16_t)((ch >> 10) + UNI_SUR_HIGH_START);
         *target++ = (utf16_t)((ch & 0x3FF) + UNI_SUR_LOW_START);
      }
      // The source moves only after the output is stored, so each break above leaves it on the
      // first byte of the unconverted character.
      source += len;
   }
   *sourceStart = source;
   *targetStart = target;
   return result;
}

// Has the same cursor and resume rules as UtfConv_8To16, but each character takes exactly one
// target unit.
UtfConvResult
UtfConv_8To32(const uint8_t **sourceStart, const uint8_t *sourceEnd,
              utf32_t **targetStart, utf32_t *targetEnd, UtfConvMode mode)
{
   UtfConvResult result = UTFCONV_OK;
   const uint8_t *source = *sourceStart;
   utf32_t *target = *targetStart;

   while (source < sourceEnd) {
      uint32_t ch;
      unsigned len;
      result = UtfConvDecode8(source, sourceEnd, &ch, &len);
      if (result != UTFCONV_OK) {
         break;
      }
      if (target >= targetEnd) {
         result = UTFCONV_TARGET_EXHAUSTED;
         break;
      }
      if (UtfConvIsSurrogate(ch) || ch > UNI_MAX_LEGAL) {
         if (mode == UTFCONV_STRICT) {
            result = UTFCONV_SOURCE_ILLEGAL;
            break;
         }
         ch = UNI_REPLACEMENT_CHAR;
      }
      *target++ = ch;
      source += len;
   }
   *sourceStart = source;
   *targetStart = target;
   return result;
}

/*
 * Reads one UTF-16 character. Returns UTFCONV_OK with the value and the
 * number of units, or the result that stops the conversion.
 */
static inline UtfConvResult
UtfConvDecode16(const utf16_t *src, const utf16_t *srcEnd, UtfConvMode mode,
                uint32_t *out, unsigned *len)
{
   uint32_t ch = *src;

   *len = 1;
   if (ch >= UNI_SUR_HIGH_START && ch <= UNI_SUR_HIGH_END) {
      // A high surrogate in the last position is exhausted input in both modes, since its partner
      // may arrive with the next chunk.
      if (src + 1 >= srcEnd) {
         return UTFCONV_SOURCE_EXHAUSTED;
      }
      uint32_t ch2 = src[1];
      if (ch2 >= UNI_SUR_LOW_START && ch2 <= UNI_SUR_LOW_END) {
         *out = ((ch - UNI_SUR_HIGH_START) << 10) + (ch2 - UNI_SUR_LOW_START) +
                0x10000;
         *len = 2;
         return UTFCONV_OK;
      }
      // When not strict, the unpaired unit is passed through as its own value with a length of 1,
      // and the unit after it is then read on its own.
      if (mode == UTFCONV_STRICT) {
         return UTFCONV_SOURCE_ILLEGAL;
      }
   } else if (ch >= UNI_SUR_LOW_START && ch <= UNI_SUR_LOW_END) {
      if (mode == UTFCONV_STRICT) {
         return UTFCONV_SOURCE_ILLEGAL;
      }
   }
   *out = ch;
   return UTFCONV_OK;
}

/* Bytes of the UTF-8 form of ch (a surrogate gets its three bytes). */
static inline unsigned
UtfConvLength8(uint32_t ch)
{
   return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
}

// Writes len bytes without checking for room; the caller must have compared len, taken from
// UtfConvLength8 for the same ch, with the space left. U+20AC becomes E2 82 AC.
static inline uint8_t *
UtfConvPut8(uint8_t *target, uint32_t ch, unsigned len)
{
   switch (len) {
   case 1:
      *target++ = (uint8_t)ch;
      break;
   case 2:
      *target++ = (uint8_t)(0xC0 | (ch >> 6));
      *target++ = (uint8_t)(0x80 | (ch & 0x3F));
      break;
   case 3:
      *target++ = (uint8_t)(0xE0 | (ch >> 12));
      *target++ = (uint8_t)(0x80 | ((ch >> 6) & 0x3F));
      *target++ = (uint8_t)(0x80 | (ch & 0x3F));
      break;
   default:
      *target++ = (uint8_t)(0xF0 | (ch >> 18));
      *target++ = (uint8_t)(0x80 | ((ch >> 12) & 0x3F));
      *target++ = (uint8_t)(0x80 | ((ch >> 6) & 0x3F));
      *target++ = (uint8_t)(0x80 | (ch & 0x3F));
      break;
   }
   return target;
}

// Outside strict mode an unpaired surrogate is written in three bytes, 0xD800 as ED A0 80, a form
// UtfConv_IsLegal refuses when the text is read back.
UtfConvResult
UtfConv_16To8(const utf16_t **sourceStart, const utf16_t *sourceEnd,
              uint8_t **targetStart, uint8_t *targetEnd, UtfConvMode mode)
{
   UtfConvResult result = UTFCONV_OK;
   const utf16_t *source = *sourceStart;
   uint8_t *target = *targetStart;

   while (source < sourceEnd) {
      uint32_t ch;
      unsigned units;
      result = UtfConvDecode16(source, sourceEnd, mode, &ch, &units);
      if (result != UTFCONV_OK) {
         break;
      }
      unsigned len = UtfConvLength8(ch);
      if ((size_t)(targetEnd - target) < len) {
         result = UTFCONV_TARGET_EXHAUSTED;
         break;
      }
      target = UtfConvPut8(target, ch, len);
      source += units;
   }
   *sourceStart = source;
   *targetStart = target;
   return result;
}

// A surrogate pair takes two source units and one target unit. Outside strict mode, unpaired
// surrogates are copied through unchanged.
UtfConvResult
UtfConv_16To32(const utf16_t **sourceStart, const utf16_t *sourceEnd,
               utf32_t **targetStart, utf32_t *targetEnd, UtfConvMode mode)
{
   UtfConvResult result = UTFCONV_OK;
   const utf16_t *source = *sourceStart;
   utf32_t *target = *targetStart;

   while (source < sourceEnd) {
      uint32_t ch;
      unsigned units;
      result = UtfConvDecode16(source, sourceEnd, mode, &ch, &units);
      if (result != UTFCONV_OK) {
         break;
      }
      if (target >= targetEnd) {
         result = UTFCONV_TARGET_EXHAUSTED;
         break;
      }
      *target++ = ch;
      source += units;
   }
   *sourceStart = source;
   *targetStart = target;
   return result;
}

// Two kinds of bad input are handled differently. A surrogate in strict mode stops the conversion
// with the source on it, while a value above 0x10FFFF is replaced in either mode and only changes
// the final result.
UtfConvResult
UtfConv_32To8(const utf32_t **sourceStart, const utf32_t *sourceEnd,
              uint8_t **targetStart, uint8_t *targetEnd, UtfConvMode mode)
{
   UtfConvResult result = UTFCONV_OK;
   bool sawIllegal = false;
   const utf32_t *source = *sourceStart;
   uint8_t *target = *targetStart;

   while (source < sourceEnd) {
      uint32_t ch = *source;
      if (UtfConvIsSurrogate(ch) && mode == UTFCONV_STRICT) {
         result = UTFCONV_SOURCE_ILLEGAL;
         break;
      }
      if (ch > UNI_MAX_LEGAL) {
         ch = UNI_REPLACEMENT_CHAR;
      }
      unsigned len = UtfConvLength8(ch);
      if ((size_t)(targetEnd - target) < len) {
         result = UTFCONV_TARGET_EXHAUSTED;
         break;
      }
      // Looks at *source because ch may already hold the replacement, and comes after the room
      // check so that a value is noted only once its replacement will be written.
      if (*source > UNI_MAX_LEGAL) {
         sawIllegal = true;
      }
      target = UtfConvPut8(target, ch, len);
      source++;
   }
   *sourceStart = source;
   *targetStart = target;
   // Here the whole source was consumed, so UTFCONV_SOURCE_ILLEGAL with the cursor at sourceEnd
   // means values were replaced, not that conversion stopped. An earlier stop keeps its own
   // result.
   if (result == UTFCONV_OK && sawIllegal) {
      result = UTFCONV_SOURCE_ILLEGAL;
   }
   return result;
}

// In strict mode a surrogate stops the conversion, while a value above 0x10FFFF produces no output
// and is reported at the end. Otherwise both become U+FFFD and the result stays UTFCONV_OK.
UtfConvResult
UtfConv_32To16(const utf32_t **sourceStart, const utf32_t *sourceEnd,
               utf16_t **targetStart, utf16_t *targetEnd, UtfConvMode mode)
{
   UtfConvResult result = UTFCONV_OK;
   bool sawIllegal = false;
   const utf32_t *source = *sourceStart;
   utf16_t *target = *targetStart;

   while (source < sourceEnd) {
      uint32_t ch = *source;
      // Out-of-range values share this branch with the 16-bit ones because their replacement also
      // takes a single unit.
      if (ch <= 0xFFFF || ch > UNI_MAX_LEGAL) {
         if (UtfConvIsSurrogate(ch) || ch > UNI_MAX_LEGAL) {
            if (mode == UTFCONV_STRICT) {
               if (ch <= 0xFFFF) {
                  result = UTFCONV_SOURCE_ILLEGAL;
                  break;
               }
               // Out of range: skipped, remembered, conversion goes on.
               sawIllegal = true;
               source++;
               continue;
            }
            ch = UNI_REPLACEMENT_CHAR;
         }
         if (target >= targetEnd) {
            result = UTFCONV_TARGET_EXHAUSTED;
            break;
         }
         *target++ = (utf16_t)ch;
      } else {
         if (targetEnd - target < 2) {
            result = UTFCONV_TARGET_EXHAUSTED;
            break;
         }
         ch -= 0x10000;
         *target++ = (utf16_t)((ch >> 10) + UNI_SUR_HIGH_START);
         *target++ = (utf16_t)((ch & 0x3FF) + UNI_SUR_LOW_START);
      }
      source++;
   }
   *sourceStart = source;
   *targetStart = target;
   if (result == UTFCONV_OK && sawIllegal) {
      result = UTFCONV_SOURCE_ILLEGAL;
   }
   return result;
}
