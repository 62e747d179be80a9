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
/*
 * Correctly rounded digits of value, as a new string: mode 2 gives ndigits
 * significant digits (ecvt form), mode 3 ndigits after the point (fcvt
 * form, leading zeros dropped). *decpt is the point's position (9999 for
 * infinity and NaN), *sign the sign bit, *rve the end of the significant
 * digits. NULL when memory runs out.
 */
char *BsdFloatDigits(int mode, int ndigits, double value, int *decpt,
                     int *sign, char **rve);
/* One byte to a wide character in the current locale; -1 when none. */
wint_t BsdBtowc(int c);
