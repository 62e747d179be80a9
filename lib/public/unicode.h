/*
 * unicode.h --
 *
 *    The Unicode string layer. Every string the system passes around is a
 *    NUL-terminated UTF-8 byte string; this is where text in any other
 *    encoding becomes such a string and where it leaves again. It also
 *    resolves encoding names and numbers through the encoding table,
 *    converts the program's arguments and environment at start, and offers
 *    the few code-point aware operations the system needs.
 *
 *    Results are heap allocations the caller frees. A length of -1 means
 *    "up to the terminator" (a zero unit of the encoding's unit size).
 *    Invalid UTF-8 handed to the code-point operations ends the program:
 *    the layer relies on every string being valid UTF-8.
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifndef NVL_UTF16_T_DEFINED
#define NVL_UTF16_T_DEFINED
typedef uint16_t utf16_t;
#endif

/*
 * Encoding numbers: -1 the current encoding, 0..323 the rows of the
 * encoding table, -2 unknown. Only the commonly used ones are named.
 */
typedef int32_t StringEncoding;

#define STRING_ENCODING_UNKNOWN      (-2)
#define STRING_ENCODING_DEFAULT      (-1)
#define STRING_ENCODING_UTF8         0
#define STRING_ENCODING_UTF16_LE     1
#define STRING_ENCODING_UTF16_BE     2
#define STRING_ENCODING_UTF16        3
#define STRING_ENCODING_UTF32_LE     4
#define STRING_ENCODING_UTF32_BE     5
#define STRING_ENCODING_UTF32        6
#define STRING_ENCODING_US_ASCII     7
#define STRING_ENCODING_ISO_8859_1   8
#define STRING_ENCODING_ISO_8859_2   9
#define STRING_ENCODING_ISO_8859_15  20
#define STRING_ENCODING_GB_18030     21
#define STRING_ENCODING_BIG_5        22
#define STRING_ENCODING_GBK          24
#define STRING_ENCODING_SHIFT_JIS    27
#define STRING_ENCODING_EUC_JP       28
#define STRING_ENCODING_WINDOWS_1250 33
#define STRING_ENCODING_WINDOWS_1251 34
#define STRING_ENCODING_WINDOWS_1252 35
#define STRING_ENCODING_MAX_SPECIFIED 323

/* Code-point index or count; negative lengths mean "to the end". */
typedef int64_t UnicodeIndex;

/* Conversion into UTF-8. */
char *Unicode_AllocWithLength(const void *buffer, ssize_t lengthInBytes,
                              StringEncoding encoding);
char **Unicode_AllocList(char **srcList, ssize_t length,
                         StringEncoding encoding);
char *Unicode_Duplicate(const char *str);

/* Conversion out of UTF-8. */
char *Unicode_GetAllocBytes(const char *str, StringEncoding encoding);
char *Unicode_GetAllocBytesWithLength(const char *str, StringEncoding encoding,
                                      ssize_t lengthInBytes,
                                      size_t *retLength);
char *Unicode_GetAllocBytesN(const char *str, StringEncoding encoding,
                             ssize_t lengthInBytes);
char **Unicode_GetAllocList(char *const srcList[], ssize_t length,
                            StringEncoding encoding);
bool Unicode_CanGetBytes(const char *str, StringEncoding encoding);
bool Unicode_CopyBytes(void *destBuffer, const char *srcBuffer,
                       size_t maxLengthInBytes, size_t *retLength,
                       StringEncoding encoding);
size_t Unicode_BytesRequired(const char *str, StringEncoding encoding);

/* Buffers. */
bool Unicode_IsBufferValid(const void *buffer, ssize_t lengthInBytes,
                           StringEncoding encoding);
bool Unicode_IsStringValidUTF8(const char *str);
size_t Unicode_LengthInBytes(const void *buffer, StringEncoding encoding);
char *Unicode_EscapeBuffer(const void *buffer, ssize_t lengthInBytes,
                           StringEncoding encoding);
size_t Unicode_UTF16Strlen(const utf16_t *utf16);
utf16_t *Unicode_UTF16Strdup(const utf16_t *utf16);
char *Unicode_UnescapeLiteral(const char *asciiBytes, bool unescape);

/* Encodings. */
StringEncoding UnicodeIANALookup(const char *encodingName);
StringEncoding Unicode_GetCurrentEncoding(void);
StringEncoding Unicode_ResolveEncoding(StringEncoding encoding);
const char *Unicode_EncodingEnumToName(StringEncoding encoding);
bool Unicode_IsEncodingValid(StringEncoding encoding);

/* Start and end of the program. */
void Unicode_Init(int argc, char ***argv, char ***envp);
void Unicode_InitEx(int argc, char ***argv, char ***envp,
                    const char *icuDataDir);
void Unicode_InitW(int argc, utf16_t **wargv, utf16_t **wenvp,
                   char ***argv, char ***envp);
void Unicode_Shutdown(int argc, char **argv, char **envp);

/* Code-point operations. */
UnicodeIndex Unicode_LengthInCodePoints(const char *str);
char *Unicode_Substr(const char *str, UnicodeIndex start, UnicodeIndex length);
UnicodeIndex Unicode_FindSubstrInRange(const char *str, UnicodeIndex strStart,
                                       UnicodeIndex strLength,
                                       const char *strToFind,
                                       UnicodeIndex strToFindStart,
                                       UnicodeIndex strToFindLength);
UnicodeIndex Unicode_FindLastSubstrInRange(const char *str,
                                           UnicodeIndex strStart,
                                           UnicodeIndex strLength,
                                           const char *strToFind,
                                           UnicodeIndex strToFindStart,
                                           UnicodeIndex strToFindLength);
int Unicode_CompareRange(const char *str1, UnicodeIndex str1Start,
                         UnicodeIndex str1Length, const char *str2,
                         UnicodeIndex str2Start, UnicodeIndex str2Length,
                         bool ignoreCase);
char *Unicode_ReplaceRange(const char *dest, UnicodeIndex destStart,
                           UnicodeIndex destLength, const char *src,
                           UnicodeIndex srcStart, UnicodeIndex srcLength);
char *Unicode_Join(const char *first, ...) __attribute__((sentinel));
char *Unicode_Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
