/*
 * codeset.h --
 *
 *    Conversion of byte buffers between character encodings: any named
 *    encoding to any other, UTF-8 <-> UTF-16, and UTF-8 <-> the encoding of
 *    the user's environment (the current code set). Two engines sit behind
 *    one interface: ICU's converters, used when the ICU data file is found
 *    at start, and a built-in engine (iconv plus hand-written UTF-8/UTF-16
 *    converters) otherwise.
 *
 *    Every conversion result is a new heap buffer that the caller frees,
 *    followed by four zero bytes so that it is terminated whatever the unit
 *    size of the target encoding. Conversions open their converters per
 *    call and may run on any thread.
 *
 *    The UTF-8 code point helpers at the end (decode one sequence, count,
 *    UTF-8 <-> UTF-32 arrays) are the small self-contained walkers the
 *    conversions and the Unicode string layer are built on.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct DynBuf;

#ifndef NVL_UTF16_T_DEFINED
#define NVL_UTF16_T_DEFINED
typedef uint16_t utf16_t;
#endif

/* Error modes of the generic conversions. */
#define CODESET_ERRMODE_STOP       0  /* invalid input fails the conversion */
#define CODESET_ERRMODE_SUBSTITUTE 1  /* replaced by a substitution character */
#define CODESET_ERRMODE_SKIP       2  /* dropped */

/* Name of the ICU data file looked for by CodeSet_Init. */
#define CODESET_ICU_DATA_FILE "icudt44l.dat"
#define CODESET_ICU_DEFAULT_DIR "/etc/nelvor/icu"

bool CodeSet_Init(const char *icuDataDir);
void CodeSet_DontUseIcu(void);
const char *CodeSet_GetCurrentCodeSet(void);
char *CodeSet_GetAltPathName(const utf16_t *pathW);

bool CodeSet_GenericToGenericDb(const char *codeIn, const char *bufIn,
                                size_t sizeIn, const char *codeOut,
                                unsigned int errMode, struct DynBuf *db);
bool CodeSet_GenericToGeneric(const char *codeIn, const char *bufIn,
                              size_t sizeIn, const char *codeOut,
                              unsigned int errMode, char **bufOut,
                              size_t *sizeOut);

bool CodeSet_Utf8ToCurrent(const char *bufIn, size_t sizeIn,
                           char **bufOut, size_t *sizeOut);
bool CodeSet_CurrentToUtf8(const char *bufIn, size_t sizeIn,
                           char **bufOut, size_t *sizeOut);
bool CodeSet_Utf16leToUtf8Db(const char *bufIn, size_t sizeIn,
                             struct DynBuf *db);
bool CodeSet_Utf16leToUtf8(const char *bufIn, size_t sizeIn,
                           char **bufOut, size_t *sizeOut);
bool CodeSet_Utf8ToUtf16le(const char *bufIn, size_t sizeIn,
                           char **bufOut, size_t *sizeOut);
bool CodeSet_CurrentToUtf16le(const char *bufIn, size_t sizeIn,
                              char **bufOut, size_t *sizeOut);
bool CodeSet_Utf16leToCurrent(const char *bufIn, size_t sizeIn,
                              char **bufOut, size_t *sizeOut);
bool CodeSet_Utf16beToCurrent(const char *bufIn, size_t sizeIn,
                              char **bufOut, size_t *sizeOut);

bool CodeSet_IsEncodingSupported(const char *name);
bool CodeSet_Validate(const char *buf, size_t size, const char *code);

/*
 * UTF-8 code points. CodeSet_DecodeUtf8Char returns the length (1-4) of
 * the sequence at p (which must end before end) and its value, or 0 when
 * it is invalid.
 */
int CodeSet_DecodeUtf8Char(const unsigned char *p, const unsigned char *end,
                           uint32_t *uchar);
int CodeSet_LengthInCodePoints(const char *utf8);
int CodeSet_CodePointOffsetToByteOffset(const char *utf8, int codePointOffset);
bool CodeSet_Utf8ToUtf32(const char *utf8, uint32_t **utf32);
bool CodeSet_Utf32ToUtf8(const uint32_t *utf32, char **utf8);
