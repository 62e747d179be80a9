/*
 * util.cpp --
 *
 *    Allocation wrappers that never return NULL for a non-empty request,
 *    constant-time comparisons and small string predicates. Called from
 *    every module on any thread; keeps no state.
 */
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "panic.h"
#include "util.h"

// Wraps the C allocator so that callers need no check after a non-empty request: a NULL result
// leads to Panic through one of two reporters, this plain one or one that adds file, line and bug
// number. The Internal forms differ from the plain ones only in that report. Blocks come straight
// from malloc, calloc, realloc or strdup, so free and Util_Free both release them. The comparison
// functions return true for a difference, the reverse of Util_StrEqual.
void
Util_SafeAllocFailed(void)
{
   Panic("Unrecoverable memory allocation failure\n");
}

void
Util_SafeAllocFailedAt(int bugNumber, const char *file, unsigned int lineno)
{
   // -1 means that there is no bug number to report. The code relies on Panic not returning, or
   // the second message would follow the first.
   if (bugNumber == -1) {
      Panic("Unrecoverable memory allocation failure at %s:%d\n", file,
            (int)lineno);
   }
   Panic("Unrecoverable memory allocation failure at %s:%d.  Bug number: %d\n",
         file, (int)lineno, bugNumber);
}

void *
Util_SafeMalloc(size_t size)
{
   void *p = malloc(size);
   // NULL is a legal answer to a request for 0 bytes, so only a non-zero size counts as failure.
   if (p == NULL && size != 0) {
      Util_SafeAllocFailed();
   }
   return p;
}

void *
Util_SafeInternalMalloc(int bugNumber, size_t size, const char *file,
                        unsigned int lineno)
{
   void *p = malloc(size);
   if (p == NULL && size != 0) {
      Util_SafeAllocFailedAt(bugNumber, file, lineno);
   }
   return p;
}

void *
Util_SafeRealloc(void *ptr, size_t size)
{
   // ptr must not be used after this call, since the block may have moved. NULL for ptr makes it a
   // plain allocation.
   void *p = realloc(ptr, size);
   if (p == NULL && size != 0) {
      Util_SafeAllocFailed();
   }
   return p;
}

void *
Util_SafeInternalRealloc(int bugNumber, void *ptr, size_t size,
                         const char *file, unsigned int lineno)
{
   void *p = realloc(ptr, size);
   if (p == NULL && size != 0) {
      Util_SafeAllocFailedAt(bugNumber, file, lineno);
   }
   return p;
}

void *
Util_SafeCalloc(size_t nmemb, size_t size)
{
   void *p = calloc(nmemb, size);
   // Either factor being 0 makes the request empty, so both must be non-zero before NULL means
   // failure. calloc also returns NULL when the product overflows.
   if (p == NULL && nmemb != 0 && size != 0) {
      Util_SafeAllocFailed();
   }
   return p;
}

void *
Util_SafeInternalCalloc(int bugNumber, size_t nmemb, size_t size,
                        const char *file, unsigned int lineno)
{
   void *p = calloc(nmemb, size);
   if (p == NULL && nmemb != 0 && size != 0) {
      Util_SafeAllocFailedAt(bugNumber, file, lineno);
   }
   return p;
}

char *
Util_SafeStrdup(const char *s)
{
   if (s == NULL) {
      return NULL;
   }
   char *p = strdup(s);
   if (p == NULL) {
      Util_SafeAllocFailed();
   }
   return p;
}

char *
Util_SafeInternalStrdup(int bugNumber, const char *s, const char *file,
                        unsigned int lineno)
{
   if (s == NULL) {
      return NULL;
   }
   char *p = strdup(s);
   if (p == NULL) {
      Util_SafeAllocFailedAt(bugNumber, file, lineno);
   }
   return p;
}

/* The bounded copy behind both strndup forms; NULL when it cannot be made. */
static char *
UtilStrndup(const char *s, size_t n)
{
   // True only for SIZE_MAX, where adding the terminator would wrap the allocation size to 0.
   if (n + 1 < n) {
      return NULL;
   }
   // The search is bounded by n, so s needs no terminator when it has at least n readable bytes.
   const char *end = (const char *)memchr(s, '\0', n);
   // For "abc" and n = 2 no NUL is found and len is 2; for n = 10 it is found at 3, and len is 3.
   size_t len = end != NULL ? (size_t)(end - s) : n;
   char *p = (char *)malloc(len + 1);
   if (p != NULL) {
      memcpy(p, s, len);
      p[len] = '\0';
   }
   return p;
}

char *
Util_SafeStrndup(const char *s, size_t n)
{
   if (s == NULL) {
      return NULL;
   }
   char *p = UtilStrndup(s, n);
   if (p == NULL) {
      Util_SafeAllocFailed();
   }
   return p;
}

char *
Util_SafeInternalStrndup(int bugNumber, const char *s, size_t n,
                         const char *file, unsigned int lineno)
{
   if (s == NULL) {
      return NULL;
   }
   char *p = UtilStrndup(s, n);
   if (p == NULL) {
      Util_SafeAllocFailedAt(bugNumber, file, lineno);
   }
   return p;
}

void
Util_Free(void *ptr)
{
   free(ptr);
}

void *
Util_Memdup(const void *src, size_t size)
{
   if (size == 0) {
      return NULL;
   }
   void *p = malloc(size);
   // Unlike the Safe functions, this one hands a failed allocation back as NULL, so callers must
   // check. An empty request gives NULL too.
   if (p != NULL) {
      memcpy(p, src, size);
   }
   return p;
}

void *
Util_Memcpy(void *dest, const void *src, size_t count)
{
   // Or-ing both addresses and the count merges their low bits, so one test covers all three.
   // Addresses ending in 0 and 4 with count 12 leave 4 in the low three bits: not a multiple of 8,
   // but of 4. The two regions must not overlap.
   uintptr_t align = (uintptr_t)dest | (uintptr_t)src | count;

   if ((align & 7) == 0) {
      uint64_t *d = (uint64_t *)dest;
      const uint64_t *s = (const uint64_t *)src;
      for (size_t i = 0; i < count / 8; i++) {
         d[i] = s[i];
      }
   } else if ((align & 3) == 0) {
      uint32_t *d = (uint32_t *)dest;
      const uint32_t *s = (const uint32_t *)src;
      for (size_t i = 0; i < count / 4; i++) {
         d[i] = s[i];
      }
   } else {
      memcpy(dest, src, count);
   }
   return dest;
}

bool
Util_ConstTimeMemDiff(const void *secret, const void *guess, size_t len,
                      size_t *diffCount)
{
   // volatile forces every byte to be read, so the compiler cannot end the loop at the first
   // difference. The running time then follows len and not the contents.
   const volatile uint8_t *a = (const volatile uint8_t *)secret;
   const volatile uint8_t *b = (const volatile uint8_t *)guess;
   size_t count = 0;

   for (size_t i = 0; i < len; i++) {
      // Branch-free: adds 1 when the bytes differ.
      unsigned x = (unsigned)(a[i] ^ b[i]);
      // For non-zero x, either x or its negation has the top bit set, and the shift moves that bit
      // down to 1. With 32 bits, x = 5 gives 0xFFFFFFFB and adds 1; x = 0 adds 0.
      count += (x | (0u - x)) >> (sizeof x * 8 - 1);
   }
   if (diffCount != NULL) {
      *diffCount = count;
   }
   return count != 0;
}

bool
Util_ConstTimeStrDiff(const char *secret, const char *guess, size_t *diffCount)
{
   const volatile unsigned char *a = (const volatile unsigned char *)secret;
   const volatile unsigned char *b = (const volatile unsigned char *)guess;
   size_t count = 0;

   // Walk the secret through its NUL; a shorter guess repeats its NUL.
   for (;;) {
      unsigned ca = *a;
      unsigned cb = *b;
      unsigned x = ca ^ cb;
      count += (x | (0u - x)) >> (sizeof x * 8 - 1);
      // The pointer moves on only while it is not at the terminator, so guess is never read past
      // its end. Adding the comparison result avoids a branch on the data.
      b += (cb != 0);
      // Only the secret's end stops the loop, so it makes strlen(secret) + 1 rounds whatever the
      // guess is. For "ab" against "abc" the last round compares NUL with 'c' and counts 1.
      if (ca == 0) {
         break;
      }
      a++;
   }
   if (diffCount != NULL) {
      *diffCount = count;
   }
   return count != 0;
}

bool
Util_StrEqual(const char *a, const char *b)
{
   if (a == NULL || b == NULL) {
      // With at least one side NULL, the pointers are equal only if both are, so NULL matches NULL
      // and nothing else, not even "".
      return a == b;
   }
   return strcmp(a, b) == 0;
}

bool
Util_IsAbsolutePath(const char *path)
{
   // An empty path fails because its first byte is the NUL.
   return path != NULL && path[0] == '/';
}

VThreadID
Util_GetCurrentThreadId(void)
{
   return (VThreadID)pthread_self();
}
