/*
 * utfconv.h --
 *
 *    Converters between UTF-8, UTF-16 and UTF-32 with strict and lenient
 *    handling of ill-formed input. Each takes the source and the target as
 *    a cursor and an exclusive end pointer and moves both: on return the
 *    source cursor stands at the first unit not converted and the target
 *    cursor after the last unit written. A character is written whole or
 *    not at all, so a caller whose source ended inside a character
 *    (UTFCONV_SOURCE_EXHAUSTED) can append input and convert again.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint16_t utf16_t;
typedef uint32_t utf32_t;

typedef enum UtfConvResult {
   UTFCONV_OK = 0,                 // whole source converted
   UTFCONV_SOURCE_EXHAUSTED = 1,   // source ends inside a character
   UTFCONV_TARGET_EXHAUSTED = 2,   // no room for the next character
   UTFCONV_SOURCE_ILLEGAL = 3,     // ill-formed input
} UtfConvResult;

typedef enum UtfConvMode {
   UTFCONV_STRICT = 0,
   UTFCONV_LENIENT = 1,
} UtfConvMode;

UtfConvResult UtfConv_8To16(const uint8_t **src, const uint8_t *srcEnd,
                            utf16_t **dst, utf16_t *dstEnd, UtfConvMode mode);
UtfConvResult UtfConv_8To32(const uint8_t **src, const uint8_t *srcEnd,
                            utf32_t **dst, utf32_t *dstEnd, UtfConvMode mode);
UtfConvResult UtfConv_16To8(const utf16_t **src, const utf16_t *srcEnd,
                            uint8_t **dst, uint8_t *dstEnd, UtfConvMode mode);
UtfConvResult UtfConv_16To32(const utf16_t **src, const utf16_t *srcEnd,
                             utf32_t **dst, utf32_t *dstEnd, UtfConvMode mode);
UtfConvResult UtfConv_32To8(const utf32_t **src, const utf32_t *srcEnd,
                            uint8_t **dst, uint8_t *dstEnd, UtfConvMode mode);
UtfConvResult UtfConv_32To16(const utf32_t **src, const utf32_t *srcEnd,
                             utf16_t **dst, utf16_t *dstEnd, UtfConvMode mode);

/* One well-formed UTF-8 sequence of exactly length bytes (1 to 4)? */
bool UtfConv_IsLegal(const uint8_t *source, size_t length);
/* The sequence at source, its length taken from the lead byte. */
bool UtfConv_IsLegalSequence(const uint8_t *source, const uint8_t *sourceEnd);
