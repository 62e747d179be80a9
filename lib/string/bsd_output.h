/*
 * bsd_output.h --
 *
 *    The formatting engine behind the Str_ formatting functions. Output
 *    goes either into a fixed buffer (*outbuf not NULL: at most
 *    bufSize - 1 bytes and a NUL) or into a buffer the engine allocates
 *    and grows (*outbuf NULL: handed back on success). The result is the
 *    length of the complete output, whatever the buffer held, or -1.
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <wchar.h>

int BsdVsnprintf(char **outbuf, size_t bufSize, const char *fmt0, va_list ap);
int BsdVsnprintfCLocale(char **outbuf, size_t bufSize, const char *fmt0,
                        va_list ap);
int BsdVsnprintfCore(char **outbuf, const char *groupingIn, char thousandsSepIn,
                     const char *decimalPointIn, size_t bufSize,
                     const char *fmt0, va_list ap);

/* Wide string to UTF-8 within a byte budget (-1: unlimited); caller frees. */
char *BsdWideToUtf8(const wchar_t *wcsarg, int prec);
/* Digits of value: mode 2 ecvt-style (ndigits significant), 3 fcvt-style. */
char *BsdFloatDigits(int mode, int ndigits, double value, int *decpt,
                     int *sign, char **rve);
/* One byte to a wide character in the current locale; -1 when none. */
wint_t BsdBtowc(int c);
