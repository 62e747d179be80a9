/*
 * shimInternal.cpp --
 *
 *    What Shim3D draws with on its own behalf: the two streaming buffers,
 *    the quad vertex buffer, the blit vertex shader and its element
 *    layout, the built-in pixel shaders and the cache of generated blit
 *    shaders, the fixed pipeline state of an internal draw, and the quad
 *    geometry the blits share with the Vulkan renderer. All of it is made
 *    lazily and kept until stop.
 */
#include "shimInt.h"

#include <string.h>

#include "cityhash.h"
#include "log.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "sDraw.h"
#include "svga3dSurface.h"
#include "urgoEmit.h"
#include "urgoShaders.h"
#include "vm_assert.h"

namespace {

// The one shared record behind the internal draws. An id of -1, or a quadVB outside the valid
// surface range, means the object has not been made yet, and the binding functions test for
// exactly that before creating it. streamsDefined does the same job for the two streaming buffers,
// whose zeroed ids could not tell unset from set.
struct ShimInternal {
   Shim3DStreamBuffer streams[2];
   bool streamsDefined;
   int32_t builtin[SHIM3D_NUM_BUILTIN_SHADERS];
   int32_t blitVS;
   int32_t blitLayout;
   uint32_t quadVB;
   LRUCache *blitShaders;
};

ShimInternal I = {{}, false, {}, -1, -1, 0xFFFFFFFFu, NULL};

// Corner order is top left, top right, bottom left, bottom right, so a four-vertex strip covers
// the whole clip space. The texture coordinate helpers further down use the same order.
const float kQuad[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};

// Hashes the raw 16 bytes, and equality compares the same bytes. A caller must therefore fill
// every byte of a key, or two equal requests will miss each other in the cache.
uint64_t
ShimBlitKeyHash(const void *key)
{
   return CityHash64(key, 16);
}

bool
ShimBlitKeyEqual(const void *a, const void *b)
{
   return memcmp(a, b, 16) == 0;
}

// Releases one cache entry: the shader first, because its id is read from value, then the two
// separate allocations made in Shim3D_BindBlitShader.
void
ShimBlitShaderFree(void *key, void *value)
{
   if (value != NULL) {
      Shim3D_DestroyShader((uint32_t)*(int32_t *)value);
   }
   QELMemMgr_Free(QELMemKind_Shim3D, key);
   QELMemMgr_Free(QELMemKind_Shim3D, value);
}

// Doubles as the test for "no buffer", since the 0xFFFFFFFF marker lies above the largest surface
// id.
bool
ShimSurfaceIdValid(uint32_t sid)
{
   return sid <= SHIM3D_MAX_SURFACE_ID;
}

// Packs the size into one 64-bit word, with the byte count in the low half and 1 in the high half.
uint32_t
ShimDefineBuffer(uint16_t bind, uint32_t bytes)
{
   return QELRenderOps_DefineSurface(ShimRenderOps(), bind, 2, SHIM3D_DIM_BUFFER, 0,
                                     QELTYPE_3D_INTERNAL, SVGA3D_BUFFER, 1, 1, 0, 0,
                                     (uint64_t)1 << 32 | bytes, 1, 1, 0);
}

// Tolerates an id that was never assigned or whose surface is already gone, so teardown can call
// it without checking first.
void
ShimDestroyBuffer(uint32_t sid)
{
   if (ShimSurfaceIdValid(sid) && ShimSurfaceDefined(sid)) {
      QELRenderOps_DestroySurface(ShimRenderOps(), sid);
   }
}

/* Defines a program, taking a new shader id; -1 when none is free. */
int32_t
ShimDefineProgram(uint32_t stage, uint32_t *words)
{
   // A NULL program also yields -1, and no shader id is used up for it.
   int32_t id = words != NULL ? Shim3D_AllocShaderId() : -1;
   if (id >= 0) {
      ShimBackend()->DefineShaderURGO(stage, (uint32_t)id, words, NULL);
   }
   // This function owns the words from the moment it is called and releases them whether or not an
   // id was found.
   UrgoProgram_Free(words);
   return id;
}

// Puts the layout in the first empty slot of the object table; the slot index becomes its id. When
// the table is full the layout is freed here, so the caller must not touch the pointer after the
// call.
int32_t
ShimStoreLayout(Shim3DElementLayout *layout)
{
   uint32_t size;
   void **slots = ShimObjectTable(SHIM3D_TABLE_ELEMENT_LAYOUTS, &size);
   for (uint32_t i = 0; i < size; i++) {
      if (slots[i] == NULL) {
         slots[i] = layout;
         return (int32_t)i;
      }
   }
   QELMemMgr_Free(QELMemKind_Shim3DContext, layout);
   return -1;
}

// Must run before Shim3D_SetupInternalDraw, which reads both the vertex shader id and the layout
// id made here. Once the shader exists, further calls return at once.
void
ShimEnsureBlitVertexShader(void)
{
   if (I.blitVS >= 0) {
      return;
   }
   I.blitVS = ShimDefineProgram(0, UrgoShaders_BlitVS());
   I.blitLayout = ShimStoreLayout(UrgoShaders_ThreeElementLayout());
}

// Writes a state and marks it dirty only when the value differs from the shadow copy. The saving
// depends on that copy matching what was last sent: changing a field elsewhere without its dirty
// bit would make a later call here skip a needed update. The mask has 64 bits, so rs must stay
// below 64.
void
ShimSetState(uint8_t *field, uint8_t value, uint32_t rs, Shim3DDirtyState *dirty)
{
   if (*field != value) {
      *field = value;
      dirty->flags |= SHIM3D_DIRTY_RENDER_STATES;
      dirty->renderStates |= 1ull << rs;
   }
}

void
ShimSetState32(uint32_t *field, uint32_t value, uint32_t rs, Shim3DDirtyState *dirty)
{
   if (*field != value) {
      *field = value;
      dirty->flags |= SHIM3D_DIRTY_RENDER_STATES;
      dirty->renderStates |= 1ull << rs;
   }
}

void
ShimSetTopologyStrip(Shim3DState *state, Shim3DDirtyState *dirty)
{
   if (state->topology != 5) {
      state->topology = 5;
      dirty->flags |= SHIM3D_DIRTY_TOPOLOGY;
   }
}

} // namespace

// The second table counts as present once its DefineRenderSurface entry is filled in. The choice
// is made afresh on each call, so the result follows a table that appears or goes away later.
const RenderOps *
ShimRenderOps(void)
{
   return renderOpsState.second.DefineRenderSurface != NULL ? &renderOpsState.second
                                                            : &renderOpsState.installed;
}

bool
ShimWantsStreamBuffers(void)
{
   return Shim3D_Caps()->useQuadBuffers != 0 || qelGlobals.config.qel_shim_enableVideoBlitter;
}

// Resets the ids without destroying what they named, so it must not run while earlier resources
// are still alive; Shim3D_DestroyInternalResources comes first.
void
Shim3D_CreateInternalResources(void)
{
   I.blitVS = -1;
   I.blitLayout = -1;
   for (int32_t &id : I.builtin) {
      id = -1;
   }
   I.quadVB = 0xFFFFFFFFu;
   I.blitShaders = NULL;
   if (qelGlobals.config.qel_shim_enableVideoBlitter) {
      I.blitShaders = LRUCache_Create(64, ShimBlitKeyHash, ShimBlitKeyEqual, ShimBlitShaderFree);
   }
}

void
Shim3D_DestroyInternalResources(void)
{
   if (ShimSurfaceIdValid(I.quadVB)) {
      ShimDestroyBuffer(I.quadVB);
   }
   I.quadVB = 0xFFFFFFFFu;
   if (I.blitShaders != NULL) {
      LRUCache_Destroy(I.blitShaders);
      I.blitShaders = NULL;
   }
   if (I.blitVS >= 0 && I.blitVS < (int32_t)SHIM3D_MAX_SHADER_IDS) {
      for (int32_t &id : I.builtin) {
         if (id >= 0 && id < (int32_t)SHIM3D_MAX_SHADER_IDS) {
            Shim3D_DestroyShaderId((uint32_t)id);
         }
         // Back to -1 so that the next Shim3D_BindBuiltinShader defines the program again instead
         // of using a dead id.
         id = -1;
      }
      if (I.blitLayout >= 0) {
         (void)Shim3D_DestroyElementLayout((uint32_t)I.blitLayout);
      }
      Shim3D_DestroyShaderId((uint32_t)I.blitVS);
   }
   I.blitVS = -1;
   I.blitLayout = -1;
}

void
Shim3D_CreateStreamBuffers(void)
{
   // Each entry is surface id, capacity and write offset: 96 KiB for vertices and 128 KiB for
   // constants, both starting empty. The capacities are multiples of four, which the offset
   // rounding in Shim3D_StreamBufferWrite relies on.
   I.streams[SHIM3D_STREAM_VERTEX] = {ShimDefineBuffer(SHIM3D_BIND_VB, 0x18000), 0x18000, 0};
   I.streams[SHIM3D_STREAM_CONSTANT] = {ShimDefineBuffer(SHIM3D_BIND_CB, 0x20000), 0x20000, 0};
   I.streamsDefined = true;
}

void
Shim3D_DestroyStreamBuffers(void)
{
   if (!I.streamsDefined) {
      return;
   }
   ShimDestroyBuffer(I.streams[SHIM3D_STREAM_CONSTANT].sid);
   ShimDestroyBuffer(I.streams[SHIM3D_STREAM_VERTEX].sid);
   memset(I.streams, 0, sizeof I.streams);
   I.streamsDefined = false;
}

// Returns NULL for an unknown index and also while the buffers are not defined, so callers have to
// check the result.
Shim3DStreamBuffer *
Shim3D_StreamBuffer(uint32_t which)
{
   return which < 2 && I.streamsDefined ? &I.streams[which] : NULL;
}

// Appends n bytes and returns the byte offset at which they landed, which the caller needs to bind
// them. The buffer works as a ring: writes move forward until one does not fit, then start again
// at 0. One write may not exceed the whole buffer.
uint32_t
Shim3D_StreamBufferWrite(Shim3DStreamBuffer *buffer, const void *data, uint32_t n)
{
   VERIFY(n <= buffer->size);
   uint32_t flags = RENDEROPS_MAP_WRITE | RENDEROPS_MAP_FENCE_WAIT;
   // The sum is taken in 64 bits so it cannot wrap. With a size of 131072 and an offset of 131000,
   // writing 200 bytes would end at 131200, so the data goes to offset 0 instead.
   if ((uint64_t)buffer->offset + n > buffer->size) {
      /* Full: start over and let the renderer discard what the GPU still reads. */
      buffer->offset = 0;
      flags = RENDEROPS_MAP_WRITE;
   }
   uint32_t at = buffer->offset;
   SVGA3dSurfaceImage host = {};
   host.format = SVGA3D_BUFFER;
   host.size = {n, 1, 1};
   host.rowPitch = n;
   host.slicePitch = n;
   host.data = (void *)data;
   RenderOpsImageId image = {buffer->sid, 0, 0};
   // Destination x is the byte offset and the width is n; the source starts at 0 because host
   // describes just this piece of data.
   SVGA3dCopyBox box = {at, 0, 0, n, 1, 1, 0, 0, 0};
   QELRenderOps_WriteImageDiscard(ShimRenderOps(), &host, &image, flags, &box);
   // Keeps the next offset on a four-byte boundary: after 13 bytes written at 0, the next write
   // starts at 16.
   buffer->offset = at + ((n + 3) & ~3u);
   return at;
}

void
Shim3D_BindQuadVertexBuffer(Shim3DState *state, Shim3DDirtyState *dirty)
{
   if (state->indexBuffer.sid != -1) {
      memset(&state->indexBuffer, 0, sizeof state->indexBuffer);
      // Clearing the struct leaves the id at 0, which the test above would take for a bound
      // buffer, so -1 has to be stored afterwards.
      state->indexBuffer.sid = -1;
      dirty->flags |= SHIM3D_DIRTY_INPUT_ASSEMBLY;
   }
   ShimSetTopologyStrip(state, dirty);
   if (!ShimSurfaceIdValid(I.quadVB)) {
      I.quadVB = ShimDefineBuffer(SHIM3D_BIND_VB, SHIM3D_QUAD_BYTES);
      // On failure the invalid id is placed in slot 0 and the function gives up for this draw.
      // quadVB stays invalid, so the next call tries again.
      if (!ShimSurfaceIdValid(I.quadVB)) {
         Log_Warning("Unable to create quad blit vertex buffer!\n");
         state->vertexBuffers[0] = {(int32_t)I.quadVB, 0, 0, 0};
         dirty->flags |= SHIM3D_DIRTY_INPUT_ASSEMBLY;
         if (dirty->vertexBufferCount < 1) {
            dirty->vertexBufferCount = 1;
         }
         return;
      }
      RenderOpsImageId image = {I.quadVB, 0, 0};
      RenderOpsMappedImage mapped;
      float *p = (float *)QELRenderOps_MapImage(ShimRenderOps(), &image, 14, &mapped);
      if (p != NULL) {
         // A vertex is 12 floats, that is three attributes of four. Only x, y and w of the
         // position are filled in; depth and the other two attributes stay zero.
         memset(p, 0, SHIM3D_QUAD_BYTES);
         for (uint32_t v = 0; v < 4; v++) {
            p[v * 12 + 0] = kQuad[v][0];
            p[v * 12 + 1] = kQuad[v][1];
            p[v * 12 + 3] = 1.0f;
         }
      }
      QELRenderOps_EndImageAccess(ShimRenderOps(), &mapped);
   }
   Shim3DVertexBuffer &vb = state->vertexBuffers[0];
   if (vb.surfaceId != (int32_t)I.quadVB || vb.stride != 48 || vb.offset != 0) {
      vb.surfaceId = (int32_t)I.quadVB;
      vb.stride = 48;
      vb.offset = 0;
      dirty->flags |= SHIM3D_DIRTY_INPUT_ASSEMBLY;
      // The count says how many leading slots to send again. It is raised and never lowered, so a
      // wider range marked earlier survives.
      if (dirty->vertexBufferCount < 1) {
         dirty->vertexBufferCount = 1;
      }
   }
}

void
Shim3D_BindBuiltinShader(uint32_t n, Shim3DState *state, Shim3DDirtyState *dirty)
{
   VERIFY(n < SHIM3D_NUM_BUILTIN_SHADERS);
   // A program that could not be defined leaves -1 behind, so it is tried again at the next use.
   if (I.builtin[n] == -1) {
      ShimEnsureBlitVertexShader();
      I.builtin[n] = ShimDefineProgram(1, urgoShaderTable[n]());
   }
   Shim3D_SetupInternalDraw(n, state, dirty, I.builtin[n]);
}

void
Shim3D_BindBlitShader(const uint8_t key[16], Shim3DState *state, Shim3DDirtyState *dirty)
{
   int32_t id = -1;
   int32_t *hit = I.blitShaders != NULL ? (int32_t *)LRUCache_Lookup(I.blitShaders, key) : NULL;
   if (hit != NULL) {
      id = *hit;
   } else {
      ShimEnsureBlitVertexShader();
      UrgoBlitConvertKey k;
      memcpy(&k, key, sizeof k);
      id = ShimDefineProgram(1, UrgoShaders_BlitConvert(&k));
      // A failed definition is not stored, so a later request with the same key makes another
      // attempt.
      if (I.blitShaders != NULL && id >= 0) {
         // The cache gets its own copies of key and id, because the caller's key may not outlive
         // this call and ShimBlitShaderFree releases the two separately.
         uint8_t *storedKey = (uint8_t *)QELMemMgr_Calloc(QELMemKind_Shim3D, 1, 16);
         int32_t *value = (int32_t *)QELMemMgr_Calloc(QELMemKind_Shim3D, 1, sizeof *value);
         memcpy(storedKey, key, 16);
         *value = id;
         LRUCache_Insert(I.blitShaders, storedKey, value);
      }
   }
   Shim3D_SetupInternalDraw(28, state, dirty, id);
}

// Moves the state block over to an internal draw and records only what really changed. Blend state
// is not touched here, and depth and stencil are set just for the programs listed at the end, so a
// caller that needs other values must set them itself.
void
Shim3D_SetupInternalDraw(uint32_t n, Shim3DState *state, Shim3DDirtyState *dirty,
                         int32_t pixelShaderId)
{
   if (state->shaders[0].id != I.blitVS) {
      state->shaders[0].id = I.blitVS;
      dirty->flags |= SHIM3D_DIRTY_SHADERS;
      dirty->stageMask |= 1;
   }
   const Shim3DElementLayout *layout =
      (const Shim3DElementLayout *)Shim3D_LookupObject(SHIM3D_TABLE_ELEMENT_LAYOUTS,
                                                      (uint32_t)I.blitLayout);
   if (state->elementLayout != layout) {
      state->elementLayout = layout;
      // The layout reads three four-float attributes per vertex, hence 48 bytes; a stride left
      // from another draw would misplace each vertex after the first.
      state->vertexBuffers[0].stride = 48;
      dirty->flags |= SHIM3D_DIRTY_ELEMENT_LAYOUT | SHIM3D_DIRTY_INPUT_ASSEMBLY;
      if (dirty->vertexBufferCount < 1) {
         dirty->vertexBufferCount = 1;
      }
   }
   if (state->shaders[1].id != pixelShaderId) {
      state->shaders[1].id = pixelShaderId;
      dirty->flags |= SHIM3D_DIRTY_SHADERS;
      dirty->stageMask |= 2;
      // Program 0 widens the target range to eight slots, the others to one, without shrinking a
      // larger range.
      uint8_t targets = n == 0 ? 8 : 1;
      if (dirty->renderTargetCount < targets) {
         dirty->renderTargetCount = targets;
      }
   }
   ShimSetTopologyStrip(state, dirty);

   Shim3DRenderStates &rs = state->rs;
   ShimSetState(&rs.pixelAtHalfInteger, 1, SHIM3D_RS_PIXELATHALFINTEGER, dirty);
   ShimSetState(&rs.fillMode, 3, SHIM3D_RS_FILLMODE, dirty);
   ShimSetState(&rs.cullMode, 1, SHIM3D_RS_CULLMODE, dirty);
   ShimSetState(&rs.frontWinding, 2, SHIM3D_RS_FRONTWINDING, dirty);
   // All bits set, so the mask excludes no sample from the draw.
   ShimSetState32(&rs.multiSampleMask, 0xFFFFFFFFu, SHIM3D_RS_MULTISAMPLEMASK, dirty);
   ShimSetState(&rs.multiSampleAA, 1, SHIM3D_RS_MULTISAMPLEAA, dirty);

   // Programs below 8, and numbers past the table, stop here and keep whatever vertex buffer the
   // caller has bound.
   if (n >= SHIM3D_NUM_BUILTIN_SHADERS || n < 8) {
      return;
   }
   Shim3D_BindQuadVertexBuffer(state, dirty);
   // Stencil programs use the same operations for both windings, so the result does not depend on
   // which way the quad faces. Masks of 255 let all eight stencil bits be read and written.
   if (n == 16 || n == 17 || n == 26 || n == 27) {
      ShimSetState(&rs.stencilEnable, 1, SHIM3D_RS_STENCILENABLE, dirty);
      ShimSetState32(&rs.stencilMask, 255, SHIM3D_RS_STENCILMASK, dirty);
      ShimSetState32(&rs.stencilWriteMask, 255, SHIM3D_RS_STENCILWRITEMASK, dirty);
      ShimSetState(&rs.stencilFail, 1, SHIM3D_RS_STENCILFAIL, dirty);
      ShimSetState(&rs.stencilZFail, 1, SHIM3D_RS_STENCILZFAIL, dirty);
      ShimSetState(&rs.stencilPass, 3, SHIM3D_RS_STENCILPASS, dirty);
      ShimSetState(&rs.stencilFunc, 8, SHIM3D_RS_STENCILFUNC, dirty);
      ShimSetState(&rs.ccwStencilFail, 1, SHIM3D_RS_CCWSTENCILFAIL, dirty);
      ShimSetState(&rs.ccwStencilZFail, 1, SHIM3D_RS_CCWSTENCILZFAIL, dirty);
      ShimSetState(&rs.ccwStencilPass, 3, SHIM3D_RS_CCWSTENCILPASS, dirty);
      ShimSetState(&rs.ccwStencilFunc, 8, SHIM3D_RS_CCWSTENCILFUNC, dirty);
      ShimSetState32(&rs.stencilRef, 255, SHIM3D_RS_STENCILREF, dirty);
   } else if (n == 14 || n == 15 || n == 24 || n == 25) {
      ShimSetState(&rs.zEnable, 1, SHIM3D_RS_ZENABLE, dirty);
      ShimSetState(&rs.zWriteEnable, 1, SHIM3D_RS_ZWRITEENABLE, dirty);
      ShimSetState(&rs.zFunc, 8, SHIM3D_RS_ZFUNC, dirty);
   }
}

int32_t
Shim3D_BuiltinShaderId(uint32_t n)
{
   return n < SHIM3D_NUM_BUILTIN_SHADERS ? I.builtin[n] : -1;
}

int32_t
Shim3D_BlitVertexShaderId(void)
{
   return I.blitVS;
}

int32_t
Shim3D_BlitLayoutId(void)
{
   return I.blitLayout;
}

uint32_t
Shim3D_QuadVertexBufferId(void)
{
   return I.quadVB;
}

namespace {

/* A box's corners as normalised coordinates in one attribute of the quad's four vertices. */
void
ShimQuadTexCoords(float out[12][4], uint32_t attribute, const SVGA3dBox *box, float w, float h)
{
   float s0 = (float)box->x / w, s1 = (float)(box->x + box->w) / w;
   float t0 = (float)box->y / h, t1 = (float)(box->y + box->h) / h;
   const float ss[4] = {s0, s1, s0, s1};
   const float ts[4] = {t0, t0, t1, t1};
   for (uint32_t v = 0; v < 4; v++) {
      out[v * 3 + attribute][0] = ss[v];
      out[v * 3 + attribute][1] = ts[v];
   }
}

}  // namespace

// Builds the 12 rows of a quad, three per vertex: position, source coordinates, and destination
// coordinates when flag is set. Attributes not asked for stay zero, and a zero extent is treated
// as 1 to avoid dividing by it.
void
ShimQuadBlit_Setup(const SVGA3dBox *dstBox, const uint32_t dstSize[2], const SVGA3dBox *srcBox,
                   const uint32_t srcSize[2], bool flag, float out[12][4], float depth)
{
   memset(out, 0, SHIM3D_QUAD_BYTES);
   float W = (float)(dstSize[0] != 0 ? dstSize[0] : 1);
   float H = (float)(dstSize[1] != 0 ? dstSize[1] : 1);
   // Pixels become clip space, with y turned over because pixel rows count downwards. On a 100 by
   // 100 target, a box at (25, 0) of 50 by 50 spans x from -0.5 to 0.5 and y from 1 down to 0.
   float x0 = 2.0f * (float)dstBox->x / W - 1.0f;
   float x1 = x0 + 2.0f * (float)dstBox->w / W;
   float y0 = 1.0f - 2.0f * (float)dstBox->y / H;
   float y1 = y0 - 2.0f * (float)dstBox->h / H;
   const float xs[4] = {x0, x1, x0, x1};
   const float ys[4] = {y0, y0, y1, y1};
   for (uint32_t v = 0; v < 4; v++) {
      out[v * 3][0] = xs[v];
      out[v * 3][1] = ys[v];
      out[v * 3][2] = depth;
      out[v * 3][3] = 1.0f;
   }
   if (srcBox != NULL) {
      float SW = (float)(srcSize[0] != 0 ? srcSize[0] : 1);
      float SH = (float)(srcSize[1] != 0 ? srcSize[1] : 1);
      ShimQuadTexCoords(out, 1, srcBox, SW, SH);
   }
   if (flag) {
      ShimQuadTexCoords(out, 2, dstBox, W, H);
   }
}

void
ShimQuadBlit_RotateTexcoords(float vertices[12][4], uint32_t code)
{
   // Each row names, per vertex, the corner whose coordinates it takes over. With code 1 the top
   // right vertex gets the top left coordinates, a quarter turn clockwise; code 2 is a half turn
   // and code 3 a quarter turn the other way.
   static const uint8_t kRotations[4][4] = {{0, 1, 2, 3}, {2, 0, 3, 1}, {3, 2, 1, 0}, {1, 3, 0, 2}};
   if (code == 0 || code > 3) {
      return;
   }
   // The coordinates are copied out first, since permuting them in place would overwrite corners
   // still to be read.
   float tex[4][4];
   for (uint32_t v = 0; v < 4; v++) {
      memcpy(tex[v], vertices[v * 3 + 1], sizeof tex[v]);
   }
   for (uint32_t v = 0; v < 4; v++) {
      memcpy(vertices[v * 3 + 1], tex[kRotations[code][v]], sizeof tex[v]);
   }
}

void
ShimQuadBlit_ColorToFloat4(uint32_t format, uint32_t color, float out[4])
{
   // A palette index is passed on in red as a fraction of 255, so index 51 becomes 0.2.
   if (format == SVGA3D_P8) {
      out[0] = (float)(color & 0xFF) / 255.0f;
      out[1] = 0.0f;
      out[2] = 0.0f;
      out[3] = 1.0f;
      return;
   }
   if (format >= SVGA3D_FORMAT_MAX) {
      out[0] = out[1] = out[2] = out[3] = 0.0f;
      return;
   }
   // The colour supplies the first four bytes and the rest are zero, so a format with wider texels
   // decodes zeros beyond them.
   uint8_t texel[16] = {};
   memcpy(texel, &color, sizeof color);
   SDrawColor c = SDraw_GetRaw(texel, &g_SVGA3dSurfaceDescs[format]);
   out[0] = c.r;
   out[1] = c.g;
   out[2] = c.b;
   out[3] = c.a;
}
