/*
 * dynarray.cpp --
 *
 *    Arrays of fixed-size elements on a DynBuf, and slot arrays that add a
 *    bit map of used slots. Shrinking never frees; grown elements are not
 *    zeroed. The slot map is sized to the capacity so that slots up to the
 *    allocation can be marked without another resize.
 */
#include <stdlib.h>
#include <string.h>

#include "dynarray.h"

bool
DynArray_Init(DynArray *a, uint32_t count, size_t width)
{
   DynBuf_Init(&a->buf);
   a->width = width;
   return DynArray_SetCount(a, count);
}

void
DynArray_Destroy(DynArray *a)
{
   DynBuf_Destroy(&a->buf);
}

bool
DynArray_SetCount(DynArray *a, uint32_t count)
{
   size_t needed = (size_t)count * a->width;

   if (needed > a->buf.allocated && !DynBuf_Enlarge(&a->buf, needed)) {
      return false;
   }
   a->buf.size = needed;
   return true;
}

uint32_t
DynArray_AllocCount(const DynArray *a)
{
   return (uint32_t)(a->buf.allocated / a->width);
}

void
DynArray_QSort(DynArray *a, DynArrayCmp compare)
{
   uint32_t count = DynArray_Count(a);

   if (count != 0) {
      qsort(a->buf.data, count, a->width, compare);
   }
}

bool
SlotArray_Init(SlotArray *sa, uint32_t count, size_t width)
{
   sa->used = NULL;
   if (!DynArray_Init(&sa->array, count, width)) {
      DynArray_Destroy(&sa->array);
      return false;
   }
   sa->used = BitVector_TryAlloc(count);
   if (sa->used == NULL) {
      DynArray_Destroy(&sa->array);
      return false;
   }
   return true;
}

void
SlotArray_Destroy(SlotArray *sa)
{
   DynArray_Destroy(&sa->array);
   BitVector_Free(sa->used);
   memset(sa, 0, sizeof *sa);
}

bool
SlotArray_SetCount(SlotArray *sa, uint32_t count)
{
   if (!DynArray_SetCount(&sa->array, count)) {
      return false;
   }
   return BitVector_Resize(&sa->used, DynArray_AllocCount(&sa->array));
}

bool
SlotArray_Trim(SlotArray *sa)
{
   if (!DynBuf_Trim(&sa->array.buf)) {
      return false;
   }
   return BitVector_Resize(&sa->used, DynArray_Count(&sa->array));
}

void
SlotArray_SetUsed(SlotArray *sa, uint32_t index, bool used)
{
   BitVector_SetValue(sa->used, index, used);
}

bool
SlotArray_FindFree(SlotArray *sa, uint32_t start, uint32_t *index)
{
   uint32_t n = DynArray_Count(&sa->array);

   if (start > n) {
      *index = start;
      return true;
   }
   for (uint32_t i = start; i < n; i++) {
      if (i >= sa->used->numBits || !BitVector_Test(sa->used, i)) {
         *index = i;
         return true;
      }
   }
   *index = n;
   return SlotArray_SetCount(sa, n + 1);
}
