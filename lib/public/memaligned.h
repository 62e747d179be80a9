/*
 * memaligned.h --
 *
 *    Heap blocks on a given alignment, for I/O that bypasses the page
 *    cache. The caller cannot go on without the block, so a failed
 *    allocation is a broken invariant. Free with free().
 */
#pragma once

#include <stddef.h>
#include <stdlib.h>

#include "vm_assert.h"

/* alignment: a power of two and a multiple of sizeof(void *). */
static inline void *
Aligned_Malloc(size_t alignment, size_t size)
{
   void *p = NULL;

   VERIFY_AT(245, posix_memalign(&p, alignment, size) == 0);
   return p;
}
