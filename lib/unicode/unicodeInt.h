/*
 * unicodeInt.h --
 *
 *    What the files of the Unicode layer share: the encoding table
 *    lookups' cache teardown, simple case folding, and the strict
 *    conversion into UTF-8 used where failure is an answer, not a panic.
 */
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "unicode.h"

/* Simple (one-to-one) case folding of a 16-bit unit. */
utf16_t UnicodeSimpleCaseFold(utf16_t c);

/* The encoding-name lookup and its cache. */
void UnicodeIANACacheFree(void);

/* Strict conversion into UTF-8: NULL when the buffer does not convert. */
char *UnicodeAllocInternal(const void *buffer, ssize_t lengthInBytes,
                           StringEncoding encoding, bool strict);

/* Unit size in bytes of an (already resolved) encoding. */
int UnicodeEncodingUnitSize(StringEncoding encoding);
