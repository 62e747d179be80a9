/*
 * strutil.h --
 *
 *    Small string operations: tokens, whole-string number parsing with
 *    strict error rules, sizes with units, prefix and suffix tests,
 *    delimited lists, printf appends to a DynBuf or a heap string,
 *    trimming and replacing. Strings are NUL-terminated UTF-8; returned
 *    strings are new heap strings the caller frees. No shared state.
 */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

struct DynBuf;

#ifdef __cplusplus
extern "C" {
#endif

char *StrUtil_GetNextToken(unsigned int *index, const char *str,
                           const char *delimiters);
bool StrUtil_GetNextIntToken(int32_t *out, unsigned int *index,
                             const char *str, const char *delimiters);
bool StrUtil_GetNextUintToken(uint32_t *out, unsigned int *index,
                              const char *str, const char *delimiters);
bool StrUtil_GetNextInt64Token(int64_t *out, unsigned int *index,
                               const char *str, const char *delimiters);

bool StrUtil_DecimalStrToUint(unsigned int *out, const char **str);
bool StrUtil_StrToInt(int32_t *out, const char *str);
bool StrUtil_StrToUint(uint32_t *out, const char *str);
bool StrUtil_StrToInt64(int64_t *out, const char *str);
bool StrUtil_StrToUint64(uint64_t *out, const char *str);
bool StrUtil_StrToSizet(uint64_t *out, const char *str);
bool StrUtil_StrToDouble(double *out, const char *str);

bool StrUtil_CapacityToBytes(uint64_t *out, const char *str,
                             unsigned int bytes);
bool StrUtil_CapacityToSectorType(uint64_t *out, const char *str,
                                  unsigned int bytes);
char *StrUtil_FormatSizeInBytes(uint64_t size);

bool StrUtil_StartsWith(const char *s, const char *prefix);
bool StrUtil_CaselessStartsWith(const char *s, const char *prefix);
bool StrUtil_EndsWith(const char *s, const char *suffix);
bool StrUtil_CaselessEndsWith(const char *s, const char *suffix);
const char *StrUtil_CaselessStrstr(const char *str, const char *strSearch);
bool StrUtil_IsASCII(const char *s);
size_t StrUtil_GetLongestLineLength(const char *buf, size_t bufLength);

bool StrUtil_VDynBufPrintf(struct DynBuf *b, const char *fmt, va_list args);
bool StrUtil_DynBufPrintf(struct DynBuf *b, const char *fmt, ...)
   __attribute__((format(printf, 2, 3)));
void StrUtil_SafeDynBufPrintf(struct DynBuf *b, const char *fmt, ...)
   __attribute__((format(printf, 2, 3)));

void StrUtil_SafeStrcat(char **prefix, const char *str);
void StrUtil_SafeStrcatFV(char **prefix, const char *fmt, va_list args);
void StrUtil_SafeStrcatF(char **prefix, const char *fmt, ...)
   __attribute__((format(printf, 2, 3)));

char *StrUtil_TrimWhitespace(const char *str);
char *StrUtil_ReplaceAll(const char *orig, const char *what, const char *with);

bool StrUtil_HasListItem(const char *list, char delim, const char *item);
bool StrUtil_HasListItemCase(const char *list, char delim, const char *item);
char *StrUtil_GetNextItem(char **list, char delim);
char *StrUtil_GetLastItem(char **list, char delim);
char *StrUtil_AppendListItem(const char *list, char delim, const char *item);
void StrUtil_RemoveListItem(char *list, char delim, const char *item);
void StrUtil_RemoveListItemCase(char *list, char delim, const char *item);

/* The value of one hexadecimal digit of either case, or -1. */
static inline int
StrUtil_HexDigitValue(unsigned char c)
{
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   }
   if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   return -1;
}

#ifdef __cplusplus
}
#endif
