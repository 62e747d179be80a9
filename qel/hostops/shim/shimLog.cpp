/*
 * shimLog.cpp --
 *
 *    Two diagnostic dumps: the dirty parts of a context's state, driven by
 *    its dirty block, and one render-ops surface description. Nothing in
 *    the program calls them; they are there for whoever debugs a backend.
 *    Every line goes to the log at info level.
 */
#include "shimInt.h"

#include <stdio.h>
#include <string.h>

#include "log.h"
#include "svga3dNames.h"
#include "svga3dSurface.h"

namespace {

// Indexed by the stage number that also selects a bit of stageMask and an entry of the dirty
// block's stages array, so the order here must follow the stage numbering.
const char *const kStages[SHIM3D_NUM_STAGES] = {"VS", "PS", "GS", "HS", "DS", "CS"};

// Indexed by the same number as the cases of Shim3D_RenderStateValue and the bits of the dirty
// block's renderStates mask. A state added in one place needs its name at the matching position
// here. The explicit size makes a surplus name a compile error, but a missing one would leave a
// null pointer at the end of the table.
const char *const kRenderStateNames[SHIM3D_RS_COUNT] = {
   "zEnable",           "zWriteEnable",      "alphaTestEnable",      "stencilEnable",
   "pointSpriteEnable", "stencilRef",        "stencilMask",          "stencilWriteMask",
   "fillMode",          "linePattern",       "cullMode",             "zFunc",
   "alphaFunc",         "stencilFunc",       "stencilFail",          "stencilZFail",
   "stencilPass",       "alphaRef",          "frontWinding",         "scissorTestEnable",
   "ccwStencilFunc",    "ccwStencilFail",    "ccwStencilZFail",      "ccwStencilPass",
   "slopeScaleDepthBias", "depthBias",       "multiSampleAA",        "multiSampleMask",
   "lineWidth",         "depthClipEnable",   "pixelAtHalfInteger",   "primitiveRestartEnable",
   "primitiveRestartIndex", "depthBiasClamp", "provokingVertexLast", "lineMode",
   "forcedSampleCount",
};

// Covers values 0 to 10 only. The patch topologies that follow, 11 to 42, are built as text in
// ShimTopologyName, so a name appended here would take precedence over that range.
const char *const kTopologies[] = {
   "INVALID",       "TRIANGLELIST",  "POINTLIST",        "LINELIST",
   "LINESTRIP",     "TRIANGLESTRIP", "TRIANGLEFAN",      "LINELIST_ADJ",
   "LINESTRIP_ADJ", "TRIANGLELIST_ADJ", "TRIANGLESTRIP_ADJ",
};

// This table and the two after it are left unsized so that ShimName can take the entry count from
// the array type; position is the numeric value, so entries can't be reordered.
const char *const kTypes[] = {
   "TYPE_HOSTED",     "TYPE_DEVEL",         "TYPE_SVGA_2D",        "TYPE_SVGA_3D",
   "TYPE_SVGA_AB",    "TYPE_SVGA_TEMP",     "TYPE_SVGA_VO",        "TYPE_SVGA_SCREEN",
   "TYPE_SVGA_SCREENDMA", "TYPE_VGA_SCREEN", "TYPE_SWB_SCREENCOMP", "TYPE_SWB_WINCOMP",
   "TYPE_SWB_SCREENTEMP", "TYPE_SHIM",      "TYPE_PCIPLUGIN",      "TYPE_REPLAY",
   "TYPE_VNC_SERVER",
};

const char *const kUsages[] = {
   "USAGE_DEFAULT",  "USAGE_STATIC",         "USAGE_DYNAMIC",          "USAGE_STAGING",
   "USAGE_INDIRECT", "USAGE_STAGING_UPLOAD", "USAGE_STAGING_DOWNLOAD", "USAGE_STAGING_COPY",
};

const char *const kDimensions[] = {
   "DIM_BUFFER", "DIM_TEXTURE1D", "DIM_TEXTURE2D", "DIM_TEXTURE3D", "DIM_TEXTURECUBE",
   "DIM_BUFFEREX",
};

// One bit and its label. Each entry should hold a single bit, because ShimLogFlags prints the name
// if any bit of the entry is set and then clears all of them.
struct ShimFlagName {
   uint32_t bit;
   const char *name;
};

const ShimFlagName kBindFlags[] = {
   {0x1, "BIND_VB"},  {0x2, "BIND_IB"},  {0x4, "BIND_CB"},  {0x8, "BIND_SR"},
   {0x10, "BIND_SO"}, {0x20, "BIND_RT"}, {0x40, "BIND_DS"}, {0x80, "BIND_TB"},
   {0x100, "BIND_UA"}, {0x200, "BIND_LO"},
};

const ShimFlagName kMiscFlags[] = {
   {0x1, "AUTOGEN"},           {0x2, "SWB_SCREEN"},         {0x4, "SWB_WINDOW"},
   {0x8, "MULTISAMPLE"},       {0x10, "SHIM_MS"},           {0x20, "ALLOW_RAW_VIEWS"},
   {0x40, "BUFFER_STRUCTURED"}, {0x80, "ATOMIC_COUNTER"},   {0x100, "DRAWINDIRECT_ARGS"},
   {0x200, "RESOURCE_CLAMP"},
};

// Turns a number into its name with a bounds check against the deduced array length. With the
// eight entries of kUsages, 7 gives USAGE_STAGING_COPY and 8 gives UNKNOWN. Passing a plain
// pointer instead of an array won't compile, which keeps the bound tied to the table.
template <size_t N>
const char *
ShimName(const char *const (&names)[N], uint32_t value)
{
   return value < N ? names[value] : "UNKNOWN";
}

// The result points either at static text or into the caller's buf, so it must be used before buf
// goes out of scope.
const char *
ShimTopologyName(uint32_t topology, char *buf, size_t size)
{
   if (topology < sizeof kTopologies / sizeof kTopologies[0]) {
      return kTopologies[topology];
   }
   // The control point count is the value less 10: 11 becomes 1_CONTROL_POINT_PATCH and 42 becomes
   // 32_CONTROL_POINT_PATCH. The longest result takes 23 bytes with its terminator.
   if (topology >= 11 && topology <= 42) {
      snprintf(buf, size, "%u_CONTROL_POINT_PATCH", topology - 10);
      return buf;
   }
   return "UNKNOWN";
}

// Builds one line from the prefix, the names of the known bits and whatever is left as hex. With
// kBindFlags, 0x21 ends in "BIND_VB | BIND_RT | 0x0" and 0x401 in "BIND_VB | 0x400", so a bit
// without a name still shows up.
template <size_t N>
void
ShimLogFlags(const char *prefix, uint32_t value, const ShimFlagName (&names)[N])
{
   char line[256];
   size_t n = (size_t)snprintf(line, sizeof line, "%s", prefix);
   for (const ShimFlagName &f : names) {
      // snprintf returns the length it wanted to write, not what fitted, so n can pass the end of
      // the buffer. Without this test the subtraction of n from the buffer size would wrap to a
      // huge length.
      if ((value & f.bit) != 0 && n < sizeof line) {
         n += (size_t)snprintf(line + n, sizeof line - n, "%s | ", f.name);
         // Clearing the bit leaves only unnamed bits for the closing hex number.
         value &= ~f.bit;
      }
   }
   if (n < sizeof line) {
      snprintf(line + n, sizeof line - n, "0x%x", value);
   }
   Log_Info("%s\n", line);
}

// Carries the search through the cache walk: view is the pointer wanted, and entry stays NULL
// unless the visitor finds it.
struct ShimFindView {
   const void *view;
   const Shim3DViewEntry *entry;
};

// The cache's key is itself the view entry, so the value argument is ignored. The visitor has no
// way to end the walk early; if several entries held the same view, the last one visited would
// win.
void
ShimFindViewVisit(void *key, void *, void *clientData)
{
   ShimFindView *f = (ShimFindView *)clientData;
   const Shim3DViewEntry *e = (const Shim3DViewEntry *)key;
   if (e->view == f->view) {
      f->entry = e;
   }
}

} // namespace

// Gives every state as 32 raw bits so that one loop can print them all. Float states keep their
// bit pattern, 1.0 coming back as 0x3F800000, and an index outside the list gives 0.
uint32_t
Shim3D_RenderStateValue(const Shim3DRenderStates *rs, uint32_t index)
{
   uint32_t f;
   switch (index) {
   case SHIM3D_RS_ZENABLE: return rs->zEnable;
   case SHIM3D_RS_ZWRITEENABLE: return rs->zWriteEnable;
   case SHIM3D_RS_ALPHATESTENABLE: return rs->alphaTestEnable;
   case SHIM3D_RS_STENCILENABLE: return rs->stencilEnable;
   case SHIM3D_RS_POINTSPRITEENABLE: return rs->pointSpriteEnable;
   case SHIM3D_RS_STENCILREF: return rs->stencilRef;
   case SHIM3D_RS_STENCILMASK: return rs->stencilMask;
   case SHIM3D_RS_STENCILWRITEMASK: return rs->stencilWriteMask;
   case SHIM3D_RS_FILLMODE: return rs->fillMode;
   // Packs the pattern into the high half and the repeat count into the low half; the shift binds
   // before the OR. A repeatMinusOne of 2 with pattern 0x00FF gives 0x00FF0003. A disabled pattern
   // gives 0 whatever its other fields hold.
   case SHIM3D_RS_LINEPATTERN:
      return rs->linePattern.enable != 0
                ? ((uint32_t)rs->linePattern.repeatMinusOne + 1) |
                     (uint32_t)rs->linePattern.pattern << 16
                : 0;
   case SHIM3D_RS_CULLMODE: return rs->cullMode;
   case SHIM3D_RS_ZFUNC: return rs->zFunc;
   case SHIM3D_RS_ALPHAFUNC: return rs->alphaFunc;
   case SHIM3D_RS_STENCILFUNC: return rs->stencilFunc;
   case SHIM3D_RS_STENCILFAIL: return rs->stencilFail;
   case SHIM3D_RS_STENCILZFAIL: return rs->stencilZFail;
   case SHIM3D_RS_STENCILPASS: return rs->stencilPass;
   case SHIM3D_RS_ALPHAREF: return rs->alphaRef;
   case SHIM3D_RS_FRONTWINDING: return rs->frontWinding;
   case SHIM3D_RS_SCISSORTESTENABLE: return rs->scissorTestEnable;
   case SHIM3D_RS_CCWSTENCILFUNC: return rs->ccwStencilFunc;
   case SHIM3D_RS_CCWSTENCILFAIL: return rs->ccwStencilFail;
   case SHIM3D_RS_CCWSTENCILZFAIL: return rs->ccwStencilZFail;
   case SHIM3D_RS_CCWSTENCILPASS: return rs->ccwStencilPass;
   // Copied as bytes, because a plain return would convert the number and lose its fraction.
   case SHIM3D_RS_SLOPESCALEDEPTHBIAS: memcpy(&f, &rs->slopeScaleDepthBias, 4); return f;
   case SHIM3D_RS_DEPTHBIAS: memcpy(&f, &rs->depthBias, 4); return f;
   case SHIM3D_RS_MULTISAMPLEAA: return rs->multiSampleAA;
   case SHIM3D_RS_MULTISAMPLEMASK: return rs->multiSampleMask;
   case SHIM3D_RS_LINEWIDTH: memcpy(&f, &rs->lineWidth, 4); return f;
   case SHIM3D_RS_DEPTHCLIPENABLE: return rs->depthClipEnable;
   case SHIM3D_RS_PIXELATHALFINTEGER: return rs->pixelAtHalfInteger;
   case SHIM3D_RS_PRIMITIVERESTARTENABLE: return rs->primitiveRestartEnable;
   case SHIM3D_RS_PRIMITIVERESTARTINDEX: return rs->primitiveRestartIndex;
   case SHIM3D_RS_DEPTHBIASCLAMP: memcpy(&f, &rs->depthBiasClamp, 4); return f;
   case SHIM3D_RS_PROVOKINGVERTEXLAST: return rs->provokingVertexLast;
   case SHIM3D_RS_LINEMODE: return rs->lineMode;
   case SHIM3D_RS_FORCEDSAMPLECOUNT: return rs->forcedSampleCount;
   default: return 0;
   }
}

// Works backwards from a bare view pointer to its cache entry, then to the surface named by the
// entry's key. This is a linear walk of the view cache for each view printed.
void
Shim3D_LogView(const void *view)
{
   if (view == NULL) {
      Log_Info("        view = NULL\n");
      return;
   }
   ShimFindView f = {view, NULL};
   ShimCache *cache = Shim3D_ViewCache();
   // The cache may have no list yet; the entry then stays NULL and only the pointer is printed.
   if (cache->lru != NULL) {
      LRUCache_ForEach(cache->lru, ShimFindViewVisit, &f);
   }
   // Both lookups can come up empty, an uncached view or a surface id that no longer resolves, and
   // both end in the pointer-only line below.
   const RenderOpsSurface *s = f.entry != NULL ? ShimSurface(f.entry->key.sid) : NULL;
   if (s == NULL) {
      Log_Info("        view = %p\n", view);
      return;
   }
   const Shim3DViewKey &k = f.entry->key;
   const char *format = SVGA3d_FormatName(s->format);
   // The dimension is asked of the backend by surface id and decides which extents are worth
   // printing. Buffers show just their width, with a fixed word in place of a format.
   switch (ShimBackend()->GetSurfaceDimension(k.sid)) {
   case SHIM3D_DIM_BUFFER:
      Log_Info("        resource sid %u = %u %s\n", k.sid, s->width, "BUFFER");
      break;
   case SHIM3D_DIM_TEXTURE1D:
      Log_Info("        resource sid %u  = %u %s\n", k.sid, s->width, format);
      break;
   case SHIM3D_DIM_TEXTURE3D:
      Log_Info("        resource sid %u = %ux%ux%u %s\n", k.sid, s->width, s->height, s->depth,
               format);
      break;
   case SHIM3D_DIM_TEXTURECUBE:
      Log_Info("        resource sid %u = %ux%u CUBE %s\n", k.sid, s->width, s->height, format);
      break;
   default:
      Log_Info("        resource sid %u = %ux%u %s\n", k.sid, s->width, s->height, format);
      break;
   }
   // A stored level count of zero is read as one level; the array size below is treated the same
   // way.
   const uint32_t mips = s->numMipLevels != 0 ? s->numMipLevels : 1;
   // The range is printed only if the view doesn't cover the whole surface. On a surface with 10
   // levels, firstMip 2 and mipCount 3 print as 2..4, both ends included.
   if (k.firstMip != 0 || k.mipCount != mips) {
      Log_Info("        levels = %u..%u\n", k.firstMip, k.firstMip + k.mipCount - 1);
   }
   const uint32_t slices = s->arraySize != 0 ? s->arraySize : 1;
   if (k.firstSlice != 0 || k.sliceCount != slices) {
      Log_Info("        layers = %u..%u\n", k.firstSlice, k.firstSlice + k.sliceCount - 1);
   }
}

// The dirty block says what changed and the state supplies the current values, so both must belong
// to the same context. A flag opens each section, then a mask or a count inside the block narrows
// it down. A flag whose masks are all zero leaves just the section heading.
void
Shim3D_LogDirtyState(const Shim3DState *st, const Shim3DDirtyState *d)
{
   const uint32_t flags = d->flags;
   Log_Info("dirtyState:\n");
   if (flags & SHIM3D_DIRTY_SHADERS) {
      Log_Info("  shaders:\n");
      for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
         if (d->stageMask & (1u << s)) {
            Log_Info("    %s.shaderId = %d\n", kStages[s], st->shaders[s].id);
         }
      }
   }
   if (flags & SHIM3D_DIRTY_CONSTANT_BUFFERS) {
      Log_Info("  shaderconstbuffers:\n");
      for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
         uint32_t mask = d->stages[s].constantBuffers;
         if (mask == 0) {
            continue;
         }
         Log_Info("    %s:\n", kStages[s]);
         for (uint32_t i = 0; i < SHIM3D_NUM_CONSTANT_BUFFERS; i++) {
            if (mask & (1u << i)) {
               const Shim3DConstantBuffer &cb = st->constantBuffers[s][i];
               Log_Info("      constantBuffers[%u].sid = %d, offset = %d size = %d\n", i, cb.sid,
                        (int32_t)cb.offset, (int32_t)cb.size);
            }
         }
      }
   }
   if (flags & SHIM3D_DIRTY_SHADER_RESOURCES) {
      Log_Info("  shaderResources:\n");
      for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
         // The resource mask is split into two 64-bit words: slot 70 is bit 6 of the second word.
         // A stage with dirty slots in both words gets its heading twice.
         for (uint32_t half = 0; half < 2; half++) {
            uint64_t mask = d->stages[s].resources[half];
            if (mask == 0) {
               continue;
            }
            Log_Info("    %s:\n", kStages[s]);
            for (uint32_t b = 0; b < 64; b++) {
               // The constant must be 64 bits wide, since b runs up to 63.
               if (mask & (1ull << b)) {
                  Log_Info("      shaderResources[%u]:\n", half * 64 + b);
                  // An empty slot is passed on too and prints as NULL, so an unbinding is visible
                  // in the dump.
                  Shim3D_LogView(st->shaderResources[s][half * 64 + b]);
               }
            }
         }
      }
   }
   if (flags & SHIM3D_DIRTY_SAMPLERS) {
      Log_Info("  samplers:\n");
      for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
         uint32_t mask = d->stages[s].samplers;
         if (mask == 0) {
            continue;
         }
         Log_Info("    %s:\n", kStages[s]);
         for (uint32_t i = 0; i < SHIM3D_NUM_SAMPLERS; i++) {
            if (mask & (1u << i)) {
               Log_Info("      samplers[%u] = %p\n", i, st->samplers[s][i]);
            }
         }
      }
   }
   if (flags & SHIM3D_DIRTY_INPUT_ASSEMBLY) {
      Log_Info("  inputAssembly:\n    indexBuffer = { buffer: %d, stride: %u, offset: %u}\n"
               "    indexBufferFormat = %s\n",
               st->indexBuffer.sid, st->indexBuffer.indexSize, st->indexBuffer.offset,
               SVGA3d_FormatName(st->indexBuffer.format));
      // Here the block holds a count, not a mask, so all bound buffers below it are listed. The
      // second bound keeps the index inside the state's array.
      for (uint32_t i = 0; i < d->vertexBufferCount && i < SHIM3D_NUM_VERTEX_BUFFERS; i++) {
         const Shim3DVertexBuffer &vb = st->vertexBuffers[i];
         if (vb.surfaceId != -1) {
            Log_Info("    vertexBuffers[%u] = { buffer: %d, stride: %u, offset: %u}\n", i,
                     vb.surfaceId, (uint32_t)vb.stride, (uint32_t)vb.offset);
         }
      }
   }
   // With no layout set the whole section is dropped, heading included.
   if ((flags & SHIM3D_DIRTY_ELEMENT_LAYOUT) && st->elementLayout != NULL) {
      Log_Info("  elementLayout:\n");
      const Shim3DElementLayout *l = st->elementLayout;
      for (uint32_t i = 0; i < l->count && i < SHIM3D_MAX_ELEMENTS; i++) {
         const Shim3DInputElement &e = l->elements[i];
         Log_Info("    vertexElements[%u]:\n      inputSlot: %u\n      alignedByteOffset: %u\n"
                  "      format: %s\n      inputSlotClass: %u\n      instanceDataStepRate: %u\n"
                  "      inputRegister: %i\n",
                  i, e.inputSlot, e.alignedByteOffset, SVGA3d_FormatName(e.format),
                  e.inputSlotClass, e.instanceStepRate, (int32_t)e.inputRegister);
      }
   }
   if (flags & SHIM3D_DIRTY_RENDER_STATES) {
      Log_Info("  renderStates:\n");
      for (uint32_t n = 0; n < SHIM3D_RS_COUNT; n++) {
         if ((d->renderStates & (1ull << n)) == 0) {
            continue;
         }
         uint32_t v = Shim3D_RenderStateValue(&st->rs, n);
         // Nothing records which states are floats, so the exponent bits decide. 0x3F800000 has
         // exponent 127 and prints as 1; a small integer such as 5 has exponent 0 and prints as 5;
         // 0xFFFFFFFF has exponent 0xFF and prints as -1. The hex column gives the exact bits in
         // either case.
         uint32_t exponent = (v >> 23) & 0xFF;
         if (exponent != 0 && exponent != 0xFF) {
            float f;
            memcpy(&f, &v, sizeof f);
            // Nine significant digits are enough to recover a 32-bit float exactly.
            Log_Info("    %20s = 0x%08x %.9g\n", kRenderStateNames[n], v, (double)f);
         } else {
            Log_Info("    %20s = 0x%08x %i\n", kRenderStateNames[n], v, (int32_t)v);
         }
      }
   }
   if (flags & SHIM3D_DIRTY_BLEND_STATE) {
      Log_Info("  blendState: = %p\n", st->blendState);
   }
   if (flags & SHIM3D_DIRTY_TOPOLOGY) {
      // Holds the text for patch topologies, and has to live until the log call has used it.
      char buf[32];
      Log_Info("  topology: %s\n", ShimTopologyName(st->topology, buf, sizeof buf));
   }
   if (flags & SHIM3D_DIRTY_RENDER_TARGETS) {
      for (uint32_t i = 0; i < d->renderTargetCount && i < SHIM3D_NUM_RENDER_TARGETS; i++) {
         if (st->renderTargets[i] != NULL) {
            Log_Info("  renderTargetViews[%u]:\n", i);
            Shim3D_LogView(st->renderTargets[i]);
         }
      }
      // The depth view doesn't depend on renderTargetCount, so it is printed even when that count
      // is zero.
      if (st->depthStencil != NULL) {
         Log_Info("  depthStencilView:\n");
         Shim3D_LogView(st->depthStencil);
      }
   }
   if (flags & SHIM3D_DIRTY_UA_VIEWS) {
      for (uint32_t i = 0; i < d->uaViewCount && i < SHIM3D_NUM_UA_VIEWS; i++) {
         if (st->uaViews[i] != NULL) {
            Log_Info("  uaViews[%u]:\n", i);
            Shim3D_LogView(st->uaViews[i]);
         }
      }
   }
   if (flags & SHIM3D_DIRTY_VIEWPORTS) {
      for (uint32_t i = 0; i < d->viewportCount && i < SHIM3D_NUM_VIEWPORTS; i++) {
         const Shim3DViewport &v = st->viewports[i];
         Log_Info("  viewports[%u]\n    x = %f\n    y = %f\n    width = %f\n    height = %f\n"
                  "    minDepth = %f\n    maxDepth = %f\n",
                  i, (double)v.x, (double)v.y, (double)v.width, (double)v.height,
                  (double)v.minDepth, (double)v.maxDepth);
      }
   }
   if (flags & SHIM3D_DIRTY_SCISSORS) {
      // Scissor rectangles share the viewports' limit, and each one below the count is printed
      // without a check for emptiness.
      for (uint32_t i = 0; i < d->scissorCount && i < SHIM3D_NUM_VIEWPORTS; i++) {
         const Shim3DScissor &s = st->scissors[i];
         Log_Info("  scissorRects[%u]\n    left = %d\n    top = %d\n    right = %d\n"
                  "    bottom = %d\n",
                  i, s.left, s.top, s.right, s.bottom);
      }
   }
   // For stream output and predication only the fact that they are dirty is logged, with no
   // values.
   if (flags & SHIM3D_DIRTY_STREAM_OUTPUT) {
      Log_Info("  streamOut\n");
   }
   if (flags & SHIM3D_DIRTY_PREDICATION) {
      Log_Info("   predication\n");
   }
}

// Takes the description as loose values and needs no context or surface lookup. The size argument
// packs two extents, the first in the low 32 bits: 0x0000030000000400 with depth 1 prints as {1024
// 768 1}. Out-of-range type, usage and dimension values print as UNKNOWN, while the format also
// shows its number.
void
Shim3D_LogSurfaceDesc(uint16_t bindFlags, uint32_t usage, uint32_t dimension, uint16_t miscFlags,
                      uint32_t qelType, uint32_t format, uint32_t numMipLevels,
                      uint32_t multisampleCount, uint64_t size, uint32_t depth,
                      uint32_t arraySize)
{
   Log_Info("--> qelType = %s\n    usage = %s\n    dimension = %s\n    format = %s (%d)\n"
            "    numMipLevels = %u\n    multisampleCount = %u\n    size = {%u %u %u}\n"
            "    arraySize = %u\n",
            ShimName(kTypes, qelType), ShimName(kUsages, usage), ShimName(kDimensions, dimension),
            SVGA3d_FormatName(format), (int32_t)format, numMipLevels, multisampleCount,
            (uint32_t)size, (uint32_t)(size >> 32), depth, arraySize);
   ShimLogFlags("    bindFlags = ", bindFlags, kBindFlags);
   ShimLogFlags("    miscFlags = ", miscFlags, kMiscFlags);
}
