/*
 * util.h --
 *
 *    Small utilities every module uses: allocation wrappers that never
 *    return NULL for a non-empty request (failure ends in the Panic
 *    entry), constant-time comparisons and the calling thread's id.
 *    Other utility families of lib/misc add their declarations below.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vthreadBase.h"

/* Allocation: never NULL for a non-empty request. */
void *Util_SafeMalloc(size_t size);
void *Util_SafeRealloc(void *ptr, size_t size);
void *Util_SafeCalloc(size_t nmemb, size_t size);
char *Util_SafeStrdup(const char *s);
char *Util_SafeStrndup(const char *s, size_t n);

/* Forms whose failure message names a bug number (-1: none), file, line. */
void *Util_SafeInternalMalloc(int bugNumber, size_t size,
                              const char *file, unsigned int lineno);
void *Util_SafeInternalRealloc(int bugNumber, void *ptr, size_t size,
                               const char *file, unsigned int lineno);
void *Util_SafeInternalCalloc(int bugNumber, size_t nmemb, size_t size,
                              const char *file, unsigned int lineno);
char *Util_SafeInternalStrdup(int bugNumber, const char *s,
                              const char *file, unsigned int lineno);
char *Util_SafeInternalStrndup(int bugNumber, const char *s, size_t n,
                               const char *file, unsigned int lineno);

[[noreturn]] void Util_SafeAllocFailed(void);
[[noreturn]] void Util_SafeAllocFailedAt(int bugNumber, const char *file,
                                         unsigned int lineno);

void Util_Free(void *ptr);
/* A copy of size bytes; NULL for size 0 or when memory is short. */
void *Util_Memdup(const void *src, size_t size);
void *Util_Memcpy(void *dest, const void *src, size_t count);

/* True when different; every position is compared (no early exit). */
bool Util_ConstTimeMemDiff(const void *secret, const void *guess,
                           size_t len, size_t *diffCount);
bool Util_ConstTimeStrDiff(const char *secret, const char *guess,
                           size_t *diffCount);

bool Util_StrEqual(const char *a, const char *b);
bool Util_IsAbsolutePath(const char *path);

VThreadID Util_GetCurrentThreadId(void);
