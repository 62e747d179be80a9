/*
 * svgaUseCaps.cpp --
 *
 *    SVGAUseCaps: which features and which formats of a device are usable
 *    (15 format sets built from its caps and enable flags), and the view
 *    rule that says whether a surface of one format may be viewed as
 *    another format for a render-target, depth, shader-resource or
 *    unordered-access view.
 */
#include "svgaUseCaps.h"

#include <string.h>

#include <initializer_list>

#include "svga3dSurface.h"
#include "vm_assert.h"

namespace {

// Exclusive upper bound for format ids: the loops below run from 1 to SURF_MAX - 1, and id 0 does
// not count as a format.
constexpr uint32_t SURF_MAX = SVGA3D_FORMAT_MAX;

// groupA and groupB are added ahead of the 3D check in Init, so they stay usable on a device
// without 3D.
const uint32_t groupA[] = { 1, 2, 3, 4, 5, 97 };
const uint32_t groupB[] = { 68, 141, 142 };
// Feeds the MIPGEN_RENDERTARGET and DX_RENDERTARGET sets, not RENDERTARGET itself; a later pass in
// Init can take entries out again by block description.
const uint32_t renderTargetList[] = { 2, 1, 3, 4, 40, 26, 41, 33, 35, 24, 34, 36, 25 };
// Candidates for the DEPTH set; Init adds an entry once it is already in SUPPORTED.
const uint32_t depthList[] = { 7, 8, 9, 10, 38, 118, 119, 120 };
const uint32_t typelessDepthList[] = { 87, 75, 79, 60 };
// A source is checked against this list after the legacy mapping, a destination as given. Format
// 108 as a source has become 143 by then and passes; as a destination it is refused.
const uint32_t excludedFromViews[] = { 97, 108, 111, 118, 119, 120, 121, 152 };

/* Legacy formats are judged by the DX format that stands for them. */
const uint32_t legacyToDX[][2] = {
   { 1, 116 },  { 2, 114 },  { 3, 139 },  { 5, 140 },  { 6, 145 },  { 11, 93 },  { 13, 88 },
   { 15, 101 }, { 16, 103 }, { 17, 103 }, { 18, 105 }, { 19, 105 }, { 20, 132 }, { 27, 132 },
   { 24, 123 }, { 25, 122 }, { 28, 127 }, { 32, 135 }, { 33, 133 }, { 34, 131 }, { 35, 128 },
   { 36, 125 }, { 39, 130 }, { 40, 129 }, { 41, 124 }, { 108, 143 }, { 111, 144 },
};

template <size_t N>
bool
InList(const uint32_t (&list)[N], uint32_t format)
{
   for (uint32_t f : list) {
      if (f == format) {
         return true;
      }
   }
   return false;
}

// Run this before BlockDesc on an id from a caller, since BlockDesc indexes the description table
// without a range check.
inline bool
IsFormat(uint32_t f)
{
   return f >= 1 && f < SURF_MAX;
}

inline uint32_t
BlockDesc(uint32_t f)
{
   return g_SVGA3dSurfaceDescs[f].blockDesc;
}

// Format 97 lands in word 1, bit 33. Unlike SVGAUseCaps_InSet there is no range check, so set and
// f must be valid.
void
Add(SVGAUseCaps *u, uint32_t set, uint32_t f)
{
   u->formatSets[set][f / 64] |= (uint64_t)1 << (f % 64);
}

// Clearing a bit that was not set changes nothing, so Init can strip formats without testing for
// them first.
void
Remove(SVGAUseCaps *u, uint32_t set, uint32_t f)
{
   u->formatSets[set][f / 64] &= ~((uint64_t)1 << (f % 64));
}

template <size_t N>
void
AddList(SVGAUseCaps *u, const uint32_t (&list)[N], std::initializer_list<uint32_t> sets)
{
   for (uint32_t f : list) {
      for (uint32_t s : sets) {
         Add(u, s, f);
      }
   }
}

/* An enabled format group; with the extra formats its members also render. */
template <size_t N>
void
AddFormatGroup(SVGAUseCaps *u, const uint32_t (&group)[N], bool extraFormats)
{
   AddList(u, group, { SVGAUSECAPS_SET_SUPPORTED, SVGAUSECAPS_SET_FORMAT_GROUPS });
   if (extraFormats) {
      AddList(u, group, { SVGAUSECAPS_SET_RENDERTARGET, SVGAUSECAPS_SET_RENDERTARGET_VIEW });
   }
}

// The bit number must be below 64, as a wider shift is undefined; callers pass small constants or
// format % 64.
inline bool
Bit(uint64_t v, uint32_t bit)
{
   return (v >> bit) & 1;
}

// Reads the copy inside u, not the caller's caps, so Init has to copy them before the first call.
uint32_t
Cap(const SVGAUseCaps *u, uint32_t cap)
{
   return SVGA3dDevCaps_GetCap(&u->devCaps, cap);
}

/* Which format sets a caps bit puts a format in, as a mask of (1 << set). */
struct CapBitSets {
   uint32_t bits;   /* any of them */
   // One row may name several sets, and each of them receives the format.
   uint32_t sets;
};

constexpr uint32_t
S(uint32_t set)
{
   return 1u << set;
}

// The first row matches any bit except SVGA3DFORMAT_OP_NEGATIVE, so a caps word holding nothing
// but that bit leaves the format unsupported. Cube support also grants array support.
const CapBitSets legacyOpSets[] = {
   { ~(uint32_t)SVGA3DFORMAT_OP_NEGATIVE, S(SVGAUSECAPS_SET_SUPPORTED) },
   { SVGA3DFORMAT_OP_TEXTURE, S(SVGAUSECAPS_SET_TEXTURE) },
   { SVGA3DFORMAT_OP_CUBETEXTURE, S(SVGAUSECAPS_SET_CUBE) | S(SVGAUSECAPS_SET_ARRAY) },
   { SVGA3DFORMAT_OP_VOLUMETEXTURE, S(SVGAUSECAPS_SET_VOLUME) },
   { SVGA3DFORMAT_OP_RENDERTARGETS, S(SVGAUSECAPS_SET_RENDERTARGET) },
   { SVGA3DFORMAT_OP_OFFSCREENPLAIN, S(SVGAUSECAPS_SET_OFFSCREEN_PLAIN) },
};

// The render-target bit feeds three sets. Init later strips some formats from the mipgen and DX
// sets but leaves RENDERTARGET as filled here.
const CapBitSets dxFormatSets[] = {
   { SVGA3D_DXFMT_SUPPORTED, S(SVGAUSECAPS_SET_SUPPORTED) },
   { SVGA3D_DXFMT_MIPS, S(SVGAUSECAPS_SET_TEXTURE) },
   { SVGA3D_DXFMT_ARRAY, S(SVGAUSECAPS_SET_CUBE) | S(SVGAUSECAPS_SET_ARRAY) },
   { SVGA3D_DXFMT_VOLUME, S(SVGAUSECAPS_SET_VOLUME) },
   { SVGA3D_DXFMT_RENDERTARGET, S(SVGAUSECAPS_SET_MIPGEN_RENDERTARGET) |
                                   S(SVGAUSECAPS_SET_DX_RENDERTARGET) |
                                   S(SVGAUSECAPS_SET_RENDERTARGET) },
   { SVGA3D_DXFMT_DEPTH_RENDERTARGET, S(SVGAUSECAPS_SET_DEPTH) },
   { SVGA3D_DXFMT_DX_VERTEX_BUFFER, S(SVGAUSECAPS_SET_VERTEX_BUFFER) },
   { SVGA3D_DXFMT_MULTISAMPLE, S(SVGAUSECAPS_SET_MULTISAMPLE) },
};

// Rows are tested independently and bits are only ever added, so the legacy and DX passes
// accumulate. A caps word of 0 adds nothing.
template <size_t N>
void
AddByCapBits(SVGAUseCaps *u, uint32_t f, uint32_t caps, const CapBitSets (&table)[N])
{
   for (const CapBitSets &row : table) {
      if ((caps & row.bits) == 0) {
         continue;
      }
      for (uint32_t set = 0; set < SVGAUSECAPS_NUM_SETS; set++) {
         if (row.sets & S(set)) {
            Add(u, set, f);
         }
      }
   }
}

/* A format and its sRGB or bias twin fold to one. */
uint32_t
FoldTwin(uint32_t f)
{
   // Callers fold both formats before comparing, which makes the twin rule work in either
   // direction: sRGB as plain and plain as sRGB.
   switch (f) {
   case SVGA3D_R8G8B8A8_UNORM_SRGB: return SVGA3D_R8G8B8A8_UNORM;
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM: return SVGA3D_R10G10B10A2_UNORM;
   case SVGA3D_B8G8R8A8_UNORM_SRGB: return SVGA3D_B8G8R8A8_UNORM;
   case SVGA3D_B8G8R8X8_UNORM_SRGB: return SVGA3D_B8G8R8X8_UNORM;
   default: return f;
   }
}

/* The last step of every view rule: reinterpretation between the two formats. */
bool
CanViewFormats(const SVGAUseCaps *u, uint32_t src, uint32_t dst)
{
   uint32_t ds = BlockDesc(src);
   uint32_t dd = BlockDesc(dst);
   // Tested ahead of equality, so a typeless format cannot be viewed even as itself. A buffer
   // viewed as a buffer is likewise refused here; CanViewColor decides that case before reaching
   // this function.
   if ((dd & SVGA3DBLOCKDESC_TYPELESS) != 0 || dst == SVGA3D_BUFFER) {
      return false;
   }
   if (dst == src) {
      return true;
   }
   // A fully typed source can be viewed just as its twin; free reinterpretation needs a typeless
   // source.
   if ((ds & SVGA3DBLOCKDESC_TYPELESS) == 0) {
      return FoldTwin(src) == FoldTwin(dst);
   }
   // The XOR leaves a compression bit set where the two descriptions differ, so both must use the
   // same compression.
   if (((ds ^ dd) & SVGA3DBLOCKDESC_COMPRESSION_MASK) != 0) {
      return false;
   }
   const SVGA3dSurfaceDesc *a = &g_SVGA3dSurfaceDescs[src];
   const SVGA3dSurfaceDesc *b = &g_SVGA3dSurfaceDescs[dst];
   // With gl43 an equal block layout is enough, but if either format is listed the
   // FormatsCompatible test below decides. Source 60, for example, takes that path on every
   // device.
   if (u->gl43 && !SVGAUseCaps_IsListedFormat(src) && !SVGAUseCaps_IsListedFormat(dst)) {
      return SVGA3dSurface_SameBlockLayout(a, b);
   }
   return SVGA3dSurface_FormatsCompatible(a, b);
}

/* The rules by source format for views that are not of depth data. */
bool
CanViewColor(const SVGAUseCaps *u, uint32_t src, uint32_t dst, uint64_t viewFlags, uint32_t kind)
{
   if (BlockDesc(dst) & SVGA3DBLOCKDESC_DEPTH) {
      return false;
   }
   switch (src) {
   case SVGA3D_BUFFER:
      // Bit 37 is tested first: once it is set, a buffer may be viewed just as SVGA3D_BUFFER, and
      // even R32_TYPELESS with bit 36 is refused.
      if (Bit(viewFlags, 37)) {
         return dst == SVGA3D_BUFFER && kind != SVGAUSECAPS_VIEW_RENDERTARGET;
      }
      if (dst == SVGA3D_R32_TYPELESS) {
         return kind != SVGAUSECAPS_VIEW_RENDERTARGET && Bit(viewFlags, 36);
      }
      // This set is filled from the DX format caps alone, so it stays empty without dxContext.
      return SVGAUseCaps_InSet(u, SVGAUSECAPS_SET_VERTEX_BUFFER, dst);
   case SVGA3D_YUY2:
      if (!u->videoViews || kind == SVGAUSECAPS_VIEW_RENDERTARGET) {
         return false;
      }
      // The first two formats suit both remaining kinds; the last two are each tied to one kind.
      return dst == SVGA3D_R8G8B8A8_UNORM || dst == SVGA3D_R8G8B8A8_UINT ||
             (dst == SVGA3D_R32_UINT && kind == SVGAUSECAPS_VIEW_UNORDERED_ACCESS) ||
             (dst == SVGA3D_R8G8_B8G8_UNORM && kind == SVGAUSECAPS_VIEW_SHADER_RESOURCE);
   case SVGA3D_NV12:
      // Unlike YUY2, render-target views are not ruled out here, which lets the view loop in Init
      // find NV12 a render-target partner.
      if (!u->videoViews) {
         return false;
      }
      return dst == SVGA3D_R8G8_UNORM || dst == SVGA3D_R8G8_UINT || dst == SVGA3D_R8_UNORM ||
             dst == SVGA3D_R8_UINT;
   case SVGA3D_R10G10B10A2_TYPELESS:
   case SVGA3D_R8G8B8A8_TYPELESS:
   case SVGA3D_R16G16_TYPELESS:
   case SVGA3D_B8G8R8A8_TYPELESS:
   case SVGA3D_B8G8R8X8_TYPELESS:
      // These sources have 32-bit texels, so unordered access may treat a texel as one 32-bit
      // value without passing the general compatibility rules.
      if (kind == SVGAUSECAPS_VIEW_UNORDERED_ACCESS &&
          (dst == SVGA3D_R32_UINT || dst == SVGA3D_R32_SINT || dst == SVGA3D_R32_FLOAT)) {
         return true;
      }
      return CanViewFormats(u, src, dst);
   case SVGA3D_AYUV:
      return false;
   default:
      return CanViewFormats(u, src, dst);
   }
}

} // namespace


bool
SVGAUseCaps_InSet(const SVGAUseCaps *useCaps, uint32_t set, uint32_t format)
{
   // Out-of-range arguments answer false instead of reading outside the bitmap, so callers may
   // pass unchecked ids.
   if (set >= SVGAUSECAPS_NUM_SETS || format >= SURF_MAX) {
      return false;
   }
   return Bit(useCaps->formatSets[set][format / 64], format % 64);
}


// The order of steps matters: capability flags come first, then the format sets, and later passes
// read or trim what earlier ones added.
void
SVGAUseCaps_Init(SVGAUseCaps *u, const SVGA3dDevCaps *devCaps, uint32_t flags, uint32_t flags2,
                 uint32_t flags3)
{
   // Add just ORs bits in, so the sets must start empty. This also wipes u->devCaps, so devCaps
   // must not point into u.
   memset(u, 0, sizeof *u);
   u->flags = flags;
   u->flags2 = flags2;
   u->flags3 = flags3;
   SVGA3dDevCaps_Copy(&u->devCaps, devCaps);

   // Each level requires the one before it: has3D, dxContext, sm41, sm5, gl43. Clearing 0x4 in
   // flags2 therefore turns off sm41, sm5 and gl43 together, while videoViews depends on dxContext
   // and its own flag.
   u->has3D = (flags & 0x4000) != 0 && Cap(u, SVGA3D_DEVCAP_3D) != 0;
   u->formatGroupA = (flags & 0x8000000) != 0;
   u->formatGroupB = (flags & 0x10000000) != 0;
   u->dxContext = u->has3D && u->formatGroupA && u->formatGroupB &&
                  Cap(u, SVGA3D_DEVCAP_DXCONTEXT) != 0;
   u->sm41 = u->dxContext && (flags2 & 0x4) != 0 && Cap(u, SVGA3D_DEVCAP_SM41) != 0;
   u->sm5 = u->sm41 && (flags2 & 0x400) != 0 && Cap(u, SVGA3D_DEVCAP_SM5) != 0;
   u->videoViews = u->dxContext && (flags2 & 0x10000) != 0;
   u->gl43 = u->sm5 && Cap(u, SVGA3D_DEVCAP_GL43) != 0;

   bool extraFormats = (flags3 & 0x2) != 0;
   if (u->formatGroupA) {
      AddFormatGroup(u, groupA, extraFormats);
   }
   if (u->formatGroupB) {
      AddFormatGroup(u, groupB, extraFormats);
   }
   if (extraFormats) {
      for (uint32_t f : { 42u, 43u, 121u }) {
         Add(u, SVGAUSECAPS_SET_SUPPORTED, f);
      }
   }
   // Without 3D the enabled groups and extra formats added above are the whole result.
   if (!u->has3D) {
      return;
   }

   /* Legacy format ops. */
   for (uint32_t f = 1; f < SURF_MAX; f++) {
      // A negative result means the format has no legacy cap to read.
      int32_t cap = SVGA3dDevCaps_SurfaceFmtCapOfFormat(f);
      if (cap < 0) {
         continue;
      }
      AddByCapBits(u, f, Cap(u, (uint32_t)cap), legacyOpSets);
   }
   if (Cap(u, SVGA3D_DEVCAP_AUTOGENMIPMAPS) != 0) {
      AddList(u, renderTargetList, { SVGAUSECAPS_SET_MIPGEN_RENDERTARGET });
   }
   if (u->dxContext) {
      AddList(u, renderTargetList, { SVGAUSECAPS_SET_DX_RENDERTARGET });
   }
   // Supported on any 3D device whatever its caps say. This must precede the depth loop, which
   // then finds 7 and 10 in SUPPORTED.
   for (uint32_t f : { 7u, 10u, 12u, 21u, 27u, 30u, 37u }) {
      Add(u, SVGAUSECAPS_SET_SUPPORTED, f);
   }
   for (uint32_t f : { 12u, 21u, 27u, 30u }) {
      for (uint32_t s : { SVGAUSECAPS_SET_TEXTURE, SVGAUSECAPS_SET_CUBE, SVGAUSECAPS_SET_VOLUME,
                          SVGAUSECAPS_SET_ARRAY }) {
         Add(u, s, f);
      }
   }
   // Runs before the DX pass, so a format supported by DX caps alone gets DEPTH from its own DX
   // depth bit instead.
   for (uint32_t f : depthList) {
      if (SVGAUseCaps_InSet(u, SVGAUSECAPS_SET_SUPPORTED, f)) {
         Add(u, SVGAUSECAPS_SET_DEPTH, f);
      }
   }

   /* DX format caps. */
   for (uint32_t f = 1; f < SURF_MAX; f++) {
      // Without dxContext the caps come back as 0 and this loop adds nothing.
      AddByCapBits(u, f, SVGAUseCaps_GetDXFormatCaps(u, f), dxFormatSets);
   }
   // Must follow both cap passes, or they would put the formats back. Membership in ARRAY is left
   // alone although the same cap bits grant it.
   for (uint32_t f : { 43u, 44u, 97u, 113u, 152u }) {
      Remove(u, SVGAUSECAPS_SET_CUBE, f);
   }
   for (uint32_t f = 1; f < SURF_MAX; f++) {
      uint32_t bd = BlockDesc(f);
      if ((bd & SVGA3DBLOCKDESC_SINT) && (bd & SVGA3DBLOCKDESC_NORM)) {
         Remove(u, SVGAUSECAPS_SET_MIPGEN_RENDERTARGET, f);
      }
      // Formats with neither normalized nor float data leave both sets but stay in RENDERTARGET.
      if ((bd & (SVGA3DBLOCKDESC_NORM | SVGA3DBLOCKDESC_FLOAT)) == 0) {
         Remove(u, SVGAUSECAPS_SET_DX_RENDERTARGET, f);
         Remove(u, SVGAUSECAPS_SET_MIPGEN_RENDERTARGET, f);
      }
   }

   // Copied once DEPTH is complete; the typeless formats added next then widen DEPTH_VIEW without
   // entering DEPTH.
   memcpy(u->formatSets[SVGAUSECAPS_SET_DEPTH_VIEW], u->formatSets[SVGAUSECAPS_SET_DEPTH],
          sizeof u->formatSets[0]);
   // This is the raw device cap, not u->dxContext, so it can be true while a disabled format group
   // keeps dxContext off.
   bool dxCap = Cap(u, SVGA3D_DEVCAP_DXCONTEXT) != 0;
   if (dxCap) {
      AddList(u, typelessDepthList, { SVGAUSECAPS_SET_DEPTH_VIEW });
   }

   // A format qualifies if it renders itself or can be viewed as some format k that does. The loop
   // reads RENDERTARGET and writes RENDERTARGET_VIEW, so the order of j does not affect the
   // result.
   for (uint32_t j = 1; j < SURF_MAX; j++) {
      bool view = SVGAUseCaps_InSet(u, SVGAUSECAPS_SET_RENDERTARGET, j);
      for (uint32_t k = 1; !view && dxCap && k < SURF_MAX; k++) {
         // 0x1000000 is bit 24, which CanView demands for render-target views.
         view = SVGAUseCaps_InSet(u, SVGAUSECAPS_SET_RENDERTARGET, k) &&
                SVGAUseCaps_CanView(u, j, k, 0x1000000, SVGAUSECAPS_VIEW_RENDERTARGET);
      }
      if (view) {
         Add(u, SVGAUSECAPS_SET_RENDERTARGET_VIEW, j);
      }
   }
   // CanView already refuses NV12 without videoViews, but its own RENDERTARGET bit could still
   // have added it in the loop above.
   if (!u->videoViews) {
      Remove(u, SVGAUSECAPS_SET_RENDERTARGET_VIEW, SVGA3D_NV12);
   }
   if (!u->gl43) {
      Remove(u, SVGAUSECAPS_SET_RENDERTARGET_VIEW, SVGA3D_R11G11B10_TYPELESS);
   }
   // Placed after the view loop and the removals, so nothing above can undo these entries.
   if (extraFormats) {
      Add(u, SVGAUSECAPS_SET_RENDERTARGET_VIEW, SVGA3D_LUMINANCE8_ALPHA8);
      Add(u, SVGAUSECAPS_SET_RENDERTARGET_VIEW, SVGA3D_P8);
      Add(u, SVGAUSECAPS_SET_SUPPORTED, SVGA3D_AYUV);
   }
}


uint32_t
SVGAUseCaps_GetDXFormatCaps(const SVGAUseCaps *u, uint32_t format)
{
   if (!u->dxContext) {
      return 0;
   }
   // The fixed masks are read through dxFormatSets just like a device cap; they replace the
   // device's own answer for these formats.
   switch (format) {
   case SVGA3D_B4G4R4A4_UNORM:
      return u->videoViews ? 0x2F7 : 0;
   case SVGA3D_AYUV:
      return 0;
   case SVGA3D_R11G11B10_TYPELESS:
      return u->gl43 ? 0x2E1 : 0;
   default: {
      int32_t cap = SVGA3dDevCaps_DXFmtCapOfFormat(format);
      return cap < 0 ? 0 : Cap(u, (uint32_t)cap);
   }
   }
}


bool
SVGAUseCaps_IsUAVFormat(const SVGAUseCaps *u, uint32_t f)
{
   if (!u->sm5 || !IsFormat(f) || !SVGAUseCaps_InSet(u, SVGAUSECAPS_SET_SUPPORTED, f)) {
      return false;
   }
   // Both ends are inclusive: in(46, 48) accepts 46, 47 and 48.
   auto in = [f](uint32_t lo, uint32_t hi) { return f >= lo && f <= hi; };
   if (f == 37 || in(46, 48) || in(53, 59) || in(64, 68) || in(70, 75) || f == 77 || f == 78 ||
       in(83, 96) || f == 114 || f == 116 || in(122, 133) || f == 135) {
      return true;
   }
   if (f == SVGA3D_YUY2 || f == SVGA3D_NV12) {
      return u->videoViews != 0;
   }
   if (f == SVGA3D_R11G11B10_TYPELESS) {
      return u->gl43 != 0;
   }
   return false;
}


bool
SVGAUseCaps_CanView(const SVGAUseCaps *u, uint32_t src, uint32_t dst, uint64_t viewFlags,
                    uint32_t kind)
{
   if (kind != SVGAUSECAPS_VIEW_RENDERTARGET && kind != SVGAUSECAPS_VIEW_DEPTH &&
       kind != SVGAUSECAPS_VIEW_SHADER_RESOURCE && kind != SVGAUSECAPS_VIEW_UNORDERED_ACCESS) {
      NOT_REACHED();
   }
   bool depthView = Bit(viewFlags, 25);
   // Bits 24 and 33 are the ones render-target and unordered-access views require, so a depth view
   // excludes both. Bit 23, for shader resources, may accompany it.
   if (depthView && (Bit(viewFlags, 24) || Bit(viewFlags, 33))) {
      return false;
   }
   // Support is tested on the id the caller passed; the DX format it maps to below is not tested
   // again.
   if (!IsFormat(src) || !SVGAUseCaps_InSet(u, SVGAUSECAPS_SET_SUPPORTED, src)) {
      return false;
   }
   if (!IsFormat(dst) || dst == SVGA3D_FORMAT_DEAD1 || dst == SVGA3D_FORMAT_DEAD2) {
      return false;
   }

   // These three keep their own ids because CanViewColor has dedicated rules for them.
   if (src != SVGA3D_BUFFER && src != SVGA3D_YUY2 && src != SVGA3D_NV12) {
      bool mapped = false;
      for (const auto &m : legacyToDX) {
         if (m[0] == src) {
            src = m[1];
            mapped = true;
            break;
         }
      }
      // Legacy ids up to 45 with no DX counterpart cannot be viewed: source 2 goes on as 114,
      // while source 4 stops here.
      if (!mapped && src <= 45) {
         return false;
      }
      if (InList(excludedFromViews, src)) {
         return false;
      }
   }
   if (BlockDesc(dst) & SVGA3DBLOCKDESC_YUV_VIDEO) {
      return false;
   }
   // Destinations are not mapped, so callers must name the DX format: 2 is refused as a
   // destination though it is accepted as a source.
   if (dst != SVGA3D_BUFFER && (dst <= 45 || InList(excludedFromViews, dst))) {
      return false;
   }

   // Uses the mapped source, so a legacy id is judged by its DX format's description.
   bool srcDepth = (BlockDesc(src) & SVGA3DBLOCKDESC_DEPTH) != 0;
   switch (kind) {
   case SVGAUSECAPS_VIEW_DEPTH:
      if (!depthView) {
         return false;
      }
      // The source itself need not be a depth format; a typeless one can pass CanViewFormats.
      if (dst != SVGA3D_D32_FLOAT_S8X24_UINT && dst != SVGA3D_D32_FLOAT &&
          dst != SVGA3D_D24_UNORM_S8_UINT && dst != SVGA3D_D16_UNORM) {
         return false;
      }
      return CanViewFormats(u, src, dst);
   case SVGAUSECAPS_VIEW_RENDERTARGET:
      if (!Bit(viewFlags, 24) || !SVGAUseCaps_InSet(u, SVGAUSECAPS_SET_RENDERTARGET, dst) ||
          srcDepth || depthView) {
         return false;
      }
      return CanViewColor(u, src, dst, viewFlags, kind);
   case SVGAUSECAPS_VIEW_SHADER_RESOURCE:
      if (!Bit(viewFlags, 23)) {
         return false;
      }
      // Either a depth source or bit 25 leads to the depth rules below, so a typeless source
      // holding depth data is covered too.
      if (!srcDepth && !depthView) {
         return CanViewColor(u, src, dst, viewFlags, kind);
      }
      /* Depth data is read through the formats that name its depth or stencil part. */
      if (dst != SVGA3D_R32_FLOAT_X8X24 && dst != SVGA3D_X32_G8X24_UINT &&
          dst != SVGA3D_R24_UNORM_X8 && dst != SVGA3D_X24_G8_UINT && dst != SVGA3D_R16_UNORM &&
          dst != SVGA3D_R32_FLOAT) {
         return false;
      }
      return CanViewFormats(u, src, dst);
   default:  /* unordered access */
      if (!Bit(viewFlags, 33) || !SVGAUseCaps_IsUAVFormat(u, dst) || srcDepth || depthView) {
         return false;
      }
      return CanViewColor(u, src, dst, viewFlags, kind);
   }
}


bool
SVGAUseCaps_IsListedFormat(uint32_t f)
{
   // Consulted by CanViewFormats to keep these ids on the FormatsCompatible test even with gl43.
   return (f >= 60 && f <= 63) || f == 76 || (f >= 79 && f <= 82) || f == 99 || f == 100 ||
          (f >= 114 && f <= 117) || f == 134 || f == 135 || (f >= 139 && f <= 142) || f == 145;
}
