/*
 * str.h --
 *
 *    Bounded string operations. All text is NUL-terminated UTF-8.
 *    Formatting runs through the system's own printf engine, so output
 *    into fixed buffers and into new allocations behaves the same on every
 *    platform; a truncated result never ends inside a UTF-8 character.
 *    The copy and append functions never truncate: a destination that is
 *    too small ends in the Panic entry with "%s:%d Buffer too small\n".
 *
 *    The engine accepts conversions that the compiler's printf checker
 *    does not know (unknown characters printed as themselves, "D", "U",
 *    "O", "I64", ...), so these prototypes carry no printf format
 *    attribute.
 *
 *    Re-entrant; no shared state.
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>

/* Formatting into a fixed buffer: length written, or -1 when cut. */
int Str_Vsnprintf(char *str, size_t size, const char *format, va_list ap);
int Str_Snprintf(char *str, size_t size, const char *format, ...);

/* Must-fit formatting: panics when the output does not fit. */
int Str_Sprintf(char *buf, size_t maxSize, const char *format, ...);
/* As Str_Sprintf, with "." as decimal point and no grouping. */
int Str_Sprintf_C_Locale(char *buf, size_t maxSize, const char *format, ...);

/* Formatting into a new allocation (caller frees); NULL on failure. */
char *Str_Vasprintf(size_t *length, const char *format, va_list ap);
char *Str_Asprintf(size_t *length, const char *format, ...);
/* As above but never NULL: failure panics. */
char *Str_SafeVasprintf(size_t *length, const char *format, va_list ap);
char *Str_SafeAsprintf(size_t *length, const char *format, ...);

/* Copies and appends that panic instead of truncating. */
char *Str_Strcpy(char *dst, const char *src, size_t maxSize);
char *Str_Strncpy(char *dest, size_t destSize, const char *src, size_t n);
char *Str_Strcat(char *dst, const char *src, size_t maxSize);
char *Str_Strncat(char *buf, size_t bufSize, const char *src, size_t n);

/* Index of the first NUL among the first n bytes, else n. */
size_t Str_Strlen(const char *src, size_t maxLen);
/* First occurrence of sub wholly within the first n bytes of src. */
char *Str_Strnstr(const char *src, const char *sub, size_t n);

/* ASCII case mapping in place; returns the string. */
char *Str_ToLower(char *string);
char *Str_ToUpper(char *string);
