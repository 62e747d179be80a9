/*
 * dynbuf.h --
 *
 *    DynBuf: a growable byte buffer owned by its caller (usually embedded
 *    in another record or on the stack). Text building, code-set
 *    conversion, escaping, file reading and the emitters stand on it.
 *    Growth doubles the allocation up to 256 KiB and then adds 256 KiB
 *    steps, so the slack of a large buffer stays bounded. No locking: one
 *    thread at a time, or under the owner's lock.
 *
 *    Plain operations report out-of-memory and size overflow by returning
 *    false and leave the buffer as it was; the Safe forms panic instead.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "vm_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DynBuf {
   char *data;        /* heap block (malloc family) or NULL */
   size_t size;       /* bytes in use */
   size_t allocated;  /* bytes allocated at data */
} DynBuf;

void DynBuf_Init(DynBuf *b);
void DynBuf_InitWithMemory(DynBuf *b, size_t dataSize, void *data);
void DynBuf_InitWithString(DynBuf *b, char *str);
void DynBuf_Destroy(DynBuf *b);
void DynBuf_Attach(DynBuf *b, size_t size, void *data);
void *DynBuf_Detach(DynBuf *b);
char *DynBuf_DetachString(DynBuf *b);
bool DynBuf_Enlarge(DynBuf *b, size_t minSize);
bool DynBuf_Insert(DynBuf *b, size_t offset, const void *data, size_t size);
bool DynBuf_Trim(DynBuf *b);
bool DynBuf_Copy(const DynBuf *src, DynBuf *dest);

/* Never fail: out of memory ends in the Panic entry with file and line. */
void DynBuf_SafeEnlarge(DynBuf *b, size_t minSize, const char *file, unsigned int line);
void DynBuf_SafeInsert(DynBuf *b, size_t offset, const void *data, size_t size,
                       const char *file, unsigned int line);
void DynBuf_SafeAppend(DynBuf *b, const void *data, size_t size,
                       const char *file, unsigned int line);

/* The largest append copied inline; larger ones are worth a call. */
#define DYNBUF_INLINE_APPEND_MAX 64

/*
 * DynBuf_Insert at the end. Inline so that the common small append into
 * room that is already there costs no call. The size bound also keeps the
 * inline copy off the path of sizes no buffer can hold, which the
 * compiler could otherwise not prove unreachable.
 */
static inline bool
DynBuf_Append(DynBuf *b, const void *data, size_t size)
{
   /* A detached buffer keeps its size with nothing allocated: first test. */
   if (size != 0 && size <= DYNBUF_INLINE_APPEND_MAX && b->size <= b->allocated &&
       size <= b->allocated - b->size) {
      char *dst = b->data + b->size;
      if (size == 1) {
         *dst = *(const char *)data;
      } else if (size <= 8) {
         const char *src = (const char *)data;
         for (size_t i = 0; i < size; i++) {
            dst[i] = src[i];
         }
      } else {
         memcpy(dst, data, size);
      }
      b->size += size;
      return true;
   }
   return DynBuf_Insert(b, b->size, data, size);
}

/* Accessors. */
static inline void *
DynBuf_Get(const DynBuf *b)
{
   return b->data;
}

static inline size_t
DynBuf_GetSize(const DynBuf *b)
{
   return b->size;
}

static inline size_t
DynBuf_GetAllocatedSize(const DynBuf *b)
{
   return b->allocated;
}

/* The new size must not exceed the allocation. */
static inline void
DynBuf_SetSize(DynBuf *b, size_t size)
{
   ASSERT(size <= b->allocated);
   b->size = size;
}

#ifdef __cplusplus
}
#endif
