/*
 * svgaUseCaps.h --
 *
 *    The usable features and format sets of a device, condensed from its
 *    SVGA3D caps and three words of enable flags, and the rule that says
 *    whether a surface of one format may be viewed as another.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "svga3dDevCaps.h"

/* The 15 format sets; each is a 154-bit set of SVGA3D formats in three words. */
enum : uint32_t {
   SVGAUSECAPS_SET_SUPPORTED = 0,     /* exists on the device at all */
   SVGAUSECAPS_SET_TEXTURE = 1,
   SVGAUSECAPS_SET_DX_RENDERTARGET = 2,
   SVGAUSECAPS_SET_MIPGEN_RENDERTARGET = 3,
   SVGAUSECAPS_SET_FORMAT_GROUPS = 4,
   SVGAUSECAPS_SET_CUBE = 5,
   SVGAUSECAPS_SET_VOLUME = 6,
   SVGAUSECAPS_SET_OFFSCREEN_PLAIN = 7,
   SVGAUSECAPS_SET_VERTEX_BUFFER = 8,
   SVGAUSECAPS_SET_RENDERTARGET = 9,
   SVGAUSECAPS_SET_DEPTH = 10,
   SVGAUSECAPS_SET_RENDERTARGET_VIEW = 11,
   SVGAUSECAPS_SET_DEPTH_VIEW = 12,
   SVGAUSECAPS_SET_MULTISAMPLE = 13,
   SVGAUSECAPS_SET_ARRAY = 14,
   SVGAUSECAPS_NUM_SETS = 15,
};

/* View kinds of SVGAUseCaps_CanView; any other kind is a programming error. */
enum : uint32_t {
   SVGAUSECAPS_VIEW_RENDERTARGET = 0,
   SVGAUSECAPS_VIEW_DEPTH = 1,
   SVGAUSECAPS_VIEW_SHADER_RESOURCE = 2,
   SVGAUSECAPS_VIEW_UNORDERED_ACCESS = 11,
};

/*
 * Zeroed as a whole by SVGAUseCaps_Init. Read as 64-bit words from its
 * start, set k begins at word 1 + 3k: the record of format sets that
 * SVGA3dSurface_FormatSetsAllowCopy takes.
 */
struct SVGAUseCaps {
   uint8_t has3D;
   uint8_t formatGroupA;
   uint8_t formatGroupB;
   uint8_t dxContext;
   uint8_t sm41;
   uint8_t sm5;
   uint8_t videoViews;
   uint8_t gl43;
   uint64_t formatSets[SVGAUSECAPS_NUM_SETS][3];
   uint32_t flags;
   uint32_t flags2;
   uint32_t flags3;
   SVGA3dDevCaps devCaps;
};

static_assert(offsetof(SVGAUseCaps, formatSets) == 8, "format sets start at word 1");

/* The record as the 64-bit words SVGA3dSurface_FormatSetsAllowCopy reads. */
static inline const uint64_t *
SVGAUseCaps_FormatWords(const SVGAUseCaps *useCaps)
{
   return reinterpret_cast<const uint64_t *>(useCaps);
}

void SVGAUseCaps_Init(SVGAUseCaps *useCaps, const SVGA3dDevCaps *devCaps, uint32_t flags,
                      uint32_t flags2, uint32_t flags3);
bool SVGAUseCaps_InSet(const SVGAUseCaps *useCaps, uint32_t set, uint32_t format);
uint32_t SVGAUseCaps_GetDXFormatCaps(const SVGAUseCaps *useCaps, uint32_t format);
bool SVGAUseCaps_IsUAVFormat(const SVGAUseCaps *useCaps, uint32_t format);
bool SVGAUseCaps_CanView(const SVGAUseCaps *useCaps, uint32_t src, uint32_t dst,
                         uint64_t viewFlags, uint32_t kind);
bool SVGAUseCaps_IsListedFormat(uint32_t format);
