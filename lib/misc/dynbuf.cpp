/*
 * dynbuf.cpp --
 *
 *    Growable byte buffers. DynBuf_Enlarge is the only place that chooses
 *    an allocation size: 128 bytes first, then doubling below 256 KiB and
 *    256 KiB steps above, which keeps appends amortised constant time and
 *    bounds the slack of large buffers. Nothing is zeroed on growth.
 */
#include <stdlib.h>
#include <string.h>

#include "dynbuf.h"
#include "panic.h"

// Manages a heap block through three fields: the data pointer, the bytes in use and the bytes
// allocated. Inserting and string detaching go through the enlarge step when room runs out, and
// the Safe variants turn a false result into a panic. Ownership moves in through the attach and
// init calls and out through detach; whatever remains is freed on destroy.
#define DYNBUF_FIRST_SIZE 128
#define DYNBUF_DOUBLING_LIMIT 0x40000   /* 256 KiB */

void
DynBuf_Init(DynBuf *b)
{
   b->data = NULL;
   b->size = 0;
   b->allocated = 0;
}

// The buffer takes over the block, which must come from malloc because it is later passed to
// realloc or free. Its contents count as unused, since size starts at 0.
void
DynBuf_InitWithMemory(DynBuf *b, size_t dataSize, void *data)
{
   b->data = (char *)data;
   b->size = 0;
   b->allocated = dataSize;
}

void
DynBuf_InitWithString(DynBuf *b, char *str)
{
   if (str == NULL) {
      DynBuf_Init(b);
      return;
   }
   size_t len = strlen(str);
   b->data = str;
   b->size = len;
   // Counting the terminator as spare room lets the string be detached again without growing.
   b->allocated = len + 1;
}

void
DynBuf_Destroy(DynBuf *b)
{
   free(b->data);
   DynBuf_Init(b);
}

void
DynBuf_Attach(DynBuf *b, size_t size, void *data)
{
   free(b->data);
   b->data = (char *)data;
   b->size = size;
   b->allocated = size;
}

void *
DynBuf_Detach(DynBuf *b)
{
   void *data = b->data;

   /* size stays, so a caller can still read the length. */
   b->data = NULL;
   b->allocated = 0;
   return data;
}

// Grows even when minSize already fits, so callers compare with allocated first. With 128 bytes
// allocated, a request for 200 gives 256 and a request for 300 gives exactly 300.
bool
DynBuf_Enlarge(DynBuf *b, size_t minSize)
{
   size_t newSize;

   if (b->allocated == 0) {
      newSize = minSize > DYNBUF_FIRST_SIZE ? minSize : DYNBUF_FIRST_SIZE;
   } else {
      size_t candidate = b->allocated < DYNBUF_DOUBLING_LIMIT
                            ? b->allocated * 2
                            : b->allocated + DYNBUF_DOUBLING_LIMIT;
      // A sum that wrapped around is smaller than the old allocation.
      if (candidate < b->allocated) {
         return false;
      }
      newSize = candidate > minSize ? candidate : minSize;
   }

   char *data = (char *)realloc(b->data, newSize);
   // A failed realloc leaves the old block alone, so the buffer keeps its contents.
   if (data == NULL) {
      return false;
   }
   b->data = data;
   b->allocated = newSize;
   return true;
}

void
DynBuf_SafeEnlarge(DynBuf *b, size_t minSize, const char *file, unsigned int line)
{
   if (!DynBuf_Enlarge(b, minSize)) {
      Panic("Unrecoverable memory allocation failure at %s:%u\n", file, line);
   }
}

char *
DynBuf_DetachString(DynBuf *b)
{
   // The terminator needs one byte beyond size; it is not counted in size.
   if (b->size == b->allocated && !DynBuf_Enlarge(b, b->size + 1)) {
      Panic("MEM_ALLOC %s:%d\n", "lib/public/dynbuf", 162);
   }
   b->data[b->size] = '\0';
   return (char *)DynBuf_Detach(b);
}

// The data must not point into this buffer, because growing may move the block.
bool
DynBuf_Insert(DynBuf *b, size_t offset, const void *data, size_t size)
{
   if (size == 0) {
      return true;
   }
   ASSERT(offset <= b->size);

   size_t newSize = b->size + size;
   if (newSize < b->size) {
      return false;
   }
   if (newSize > b->allocated && !DynBuf_Enlarge(b, newSize)) {
      return false;
   }
   // Opens the gap by shifting the tail: inserting two bytes at offset 2 of four moves the last
   // two to offset 4.
   memmove(b->data + offset + size, b->data + offset, b->size - offset);
   memcpy(b->data + offset, data, size);
   b->size = newSize;
   return true;
}

void
DynBuf_SafeInsert(DynBuf *b, size_t offset, const void *data, size_t size,
                  const char *file, unsigned int line)
{
   if (!DynBuf_Insert(b, offset, data, size)) {
      Panic("Unrecoverable memory allocation failure at %s:%u\n", file, line);
   }
}

void
DynBuf_SafeAppend(DynBuf *b, const void *data, size_t size,
                  const char *file, unsigned int line)
{
   if (!DynBuf_Append(b, data, size)) {
      Panic("Unrecoverable memory allocation failure at %s:%u\n", file, line);
   }
}

bool
DynBuf_Trim(DynBuf *b)
{
   // Handled apart because realloc to zero bytes may return null, which would look like a failure.
   if (b->size == 0) {
      free(b->data);
      b->data = NULL;
      b->allocated = 0;
      return true;
   }
   char *data = (char *)realloc(b->data, b->size);
   if (data == NULL) {
      return false;
   }
   b->data = data;
   b->allocated = b->size;
   return true;
}

// Overwrites dest without freeing it, so dest must not own a block. The copy gets the same
// capacity as the source, not just its used size.
bool
DynBuf_Copy(const DynBuf *src, DynBuf *dest)
{
   if (src->allocated == 0) {
      DynBuf_Init(dest);
      dest->size = src->size;
      return true;
   }
   dest->data = (char *)malloc(src->allocated);
   if (dest->data == NULL) {
      dest->size = 0;
      dest->allocated = 0;
      return false;
   }
   if (src->size != 0) {
      memcpy(dest->data, src->data, src->size);
   }
   dest->size = src->size;
   dest->allocated = src->allocated;
   return true;
}
