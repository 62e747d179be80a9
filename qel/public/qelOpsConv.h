/*
 * qelOpsConv.h --
 *
 *    Conversions between the render-ops surface description fields
 *    (bind flags, usage, dimension, misc flags) and the 64-bit SVGA3D
 *    surface flag word, and between packed and aligned 2D blit
 *    descriptors. Pure functions; any thread.
 */
#pragma once

#include <stdint.h>

#include "rect.h"
#include "svga3dSurface.h"

uint64_t QELOpsConv_BindToFlags(uint16_t bindFlags);
uint16_t QELOpsConv_FlagsToBind(uint64_t flags);
uint64_t QELOpsConv_UsageToFlags(uint32_t usage);
uint32_t QELOpsConv_FlagsToUsage(uint64_t flags);
uint64_t QELOpsConv_DimensionToFlags(uint32_t dimension);
uint32_t QELOpsConv_FlagsToDimension(uint64_t flags, uint32_t format);
uint64_t QELOpsConv_MiscToFlags(uint16_t miscFlags);
uint16_t QELOpsConv_FlagsToMisc(uint64_t flags);

/* The first blit descriptor, as packed on a wire and as aligned in memory. */
#pragma pack(push, 1)
struct QELOpsBlitPacked {
   uint8_t pad0;
   Rect src;
   uint8_t pad17;
   Rect dst;
   uint8_t a, b;
   uint32_t value;
   uint64_t first, second;
   uint16_t small;
   uint8_t last;
   uint8_t pad59;
};
struct QELOpsBlit2Packed {
   uint8_t a, b;
   uint8_t block[20];
   uint8_t pad22;
   Rect rect;
   uint32_t value;
   uint8_t flag;
   uint64_t wide;
   uint32_t tail;
};
struct QELOpsBlit2Aligned {
   uint8_t a, b;
   uint8_t block[20];
   uint8_t pad22[2];
   SVGA3dBox box;
   uint32_t value;
   uint8_t flag;
   uint64_t wide;
   uint32_t tail;
};
#pragma pack(pop)
static_assert(sizeof(QELOpsBlitPacked) == 60, "packed blit descriptor");
static_assert(__builtin_offsetof(QELOpsBlitPacked, small) == 56, "packed blit descriptor");
static_assert(sizeof(QELOpsBlit2Packed) == 56, "second packed descriptor");
static_assert(__builtin_offsetof(QELOpsBlit2Packed, rect) == 23, "second packed descriptor");
static_assert(__builtin_offsetof(QELOpsBlit2Aligned, wide) == 53, "second aligned descriptor");
static_assert(sizeof(QELOpsBlit2Aligned) == 65, "second aligned descriptor");

struct QELOpsBlitAligned {
   SVGA3dBox src;
   SVGA3dBox dst;
   uint8_t a, b;
   uint32_t value;
   uint64_t first, second;
   uint16_t small;
   uint8_t last;
};
static_assert(__builtin_offsetof(QELOpsBlitAligned, value) == 52, "aligned blit descriptor");
static_assert(__builtin_offsetof(QELOpsBlitAligned, small) == 72, "aligned blit descriptor");

void QELOpsConv_UnpackBlit(const QELOpsBlitPacked *packed, QELOpsBlitAligned *aligned);
void QELOpsConv_PackBlit(const QELOpsBlitAligned *aligned, QELOpsBlitPacked *packed);
void QELOpsConv_UnpackBlit2(const QELOpsBlit2Packed *packed, QELOpsBlit2Aligned *aligned);
void QELOpsConv_PackBlit2(const QELOpsBlit2Aligned *aligned, QELOpsBlit2Packed *packed);

bool QELOpsConv_IsPlainImage(uint32_t dimension, uint16_t miscFlags, uint32_t format,
                             uint32_t count1, uint32_t count2, SVGA3dSize size,
                             uint32_t count3, bool allowNV12);

struct QELOpsDescription {
   uint16_t bindFlags;
   uint32_t usage;
   uint32_t dimension;
   uint16_t miscFlags;
};
/* The four fields from the flags; the result is whether it is a plain image. */
bool QELOpsConv_FlagsToDescription(uint64_t flags, uint32_t format, uint32_t count1,
                                   uint32_t count2, SVGA3dSize size, uint32_t count3,
                                   QELOpsDescription *out);
