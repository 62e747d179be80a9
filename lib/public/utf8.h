/*
 * utf8.h --
 *
 *    The UTF-8 validator that defines valid UTF-8 for the whole system:
 *    exactly the well-formed UTF-8 of the Unicode standard (no overlong
 *    forms, no surrogates, nothing above U+10FFFF, no truncated sequence
 *    at the end; noncharacters are accepted). The code-point decoder of
 *    codeset.h is looser: it accepts surrogates and values up to 0x13FFFF.
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

bool UTF8_IsValid(const char *str);
bool UTF8_IsValidBuffer(const void *buf, size_t len);   /* NUL bytes allowed */
bool UTF8_IsValidNoNul(const void *buf, size_t len);    /* NUL bytes rejected */

#ifdef __cplusplus
}
#endif
