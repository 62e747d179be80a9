/*
 * dynarray.h --
 *
 *    DynArray: a growable array of fixed-size elements on a DynBuf.
 *    SlotArray: a DynArray with a BitVector of used slots, the id slot
 *    table of the display core and the screen/window layer. Plain records
 *    owned by their caller; no locking.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bitvector.h"
#include "dynbuf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DynArray {
   DynBuf buf;
   size_t width;   /* element size in bytes */
} DynArray;

typedef struct SlotArray {
   DynArray array;
   BitVector *used;   /* bit i set = slot i used; owned by the slot array */
} SlotArray;

typedef int (*DynArrayCmp)(const void *a, const void *b);

bool DynArray_Init(DynArray *a, uint32_t count, size_t width);
void DynArray_Destroy(DynArray *a);
bool DynArray_SetCount(DynArray *a, uint32_t count);
uint32_t DynArray_AllocCount(const DynArray *a);
void DynArray_QSort(DynArray *a, DynArrayCmp compare);

static inline uint32_t
DynArray_Count(const DynArray *a)
{
   return (uint32_t)(a->buf.size / a->width);
}

/* Address of element i; the index must be below the count. */
static inline void *
DynArray_AddressOf(const DynArray *a, uint32_t i)
{
   return a->buf.data + (size_t)i * a->width;
}

bool SlotArray_Init(SlotArray *sa, uint32_t count, size_t width);
void SlotArray_Destroy(SlotArray *sa);
bool SlotArray_SetCount(SlotArray *sa, uint32_t count);
bool SlotArray_Trim(SlotArray *sa);
void SlotArray_SetUsed(SlotArray *sa, uint32_t index, bool used);
bool SlotArray_FindFree(SlotArray *sa, uint32_t start, uint32_t *index);

static inline uint32_t
SlotArray_Count(const SlotArray *sa)
{
   return DynArray_Count(&sa->array);
}

static inline void *
SlotArray_AddressOf(const SlotArray *sa, uint32_t i)
{
   return DynArray_AddressOf(&sa->array, i);
}

static inline bool
SlotArray_IsUsed(const SlotArray *sa, uint32_t i)
{
   return i < sa->used->numBits && BitVector_Test(sa->used, i);
}

#ifdef __cplusplus
}
#endif
