/*
 * GLFBO.cpp --
 *
 *    Framebuffer objects built from texture views, cached by the array of
 *    ten attached views (depth, stencil, colour 0-7) so that binding the
 *    same attachments again costs one hash and one lookup.
 */
#include "GLTextureView.h"

#include <string.h>

#include "cityhash.h"
#include "log.h"
#include "lrucache.h"
#include "qelMemMgr.h"
#include "qelXlib.h"
#include "vm_assert.h"

namespace {

// Bits of one gAttachability entry. The first three say which slots GL storage of a format may
// fill; the last says that a guest may name the format as a render target. A plain colour format
// holds 0x4 | 0x8 = 0xC, a depth-only one 0x1 | 0x8 = 0x9.
enum {
   ATTACH_DEPTH = 0x1,
   ATTACH_STENCIL = 0x2,
   ATTACH_COLOUR = 0x4,
   ATTACH_GUEST_RT = 0x8,
};

const uint16_t kColourTargets[] = {
   SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, SVGA3D_X1R5G5B5, SVGA3D_A1R5G5B5,
   SVGA3D_A4R4G4B4, SVGA3D_LUMINANCE8, SVGA3D_LUMINANCE4_ALPHA4, SVGA3D_LUMINANCE16,
   SVGA3D_LUMINANCE8_ALPHA8, SVGA3D_ARGB_S10E5, SVGA3D_ARGB_S23E8, SVGA3D_A2R10G10B10,
   SVGA3D_ALPHA8, SVGA3D_R_S10E5, SVGA3D_R_S23E8, SVGA3D_RG_S10E5, SVGA3D_RG_S23E8,
   SVGA3D_G16R16, SVGA3D_A16B16G16R16, SVGA3D_R32G32B32A32_UINT, SVGA3D_R32G32B32A32_SINT,
   SVGA3D_R32G32B32_FLOAT, SVGA3D_R32G32B32_UINT, SVGA3D_R32G32B32_SINT,
   SVGA3D_R16G16B16A16_UINT, SVGA3D_R16G16B16A16_SINT, SVGA3D_R32G32_UINT, SVGA3D_R32G32_SINT,
   SVGA3D_R10G10B10A2_UINT, SVGA3D_R11G11B10_FLOAT, SVGA3D_R8G8B8A8_UNORM,
   SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_R8G8B8A8_UINT, SVGA3D_R8G8B8A8_SINT, SVGA3D_R16G16_UINT,
   SVGA3D_R16G16_SINT, SVGA3D_R32_UINT, SVGA3D_R32_SINT, SVGA3D_R8G8_UNORM, SVGA3D_R8G8_UINT,
   SVGA3D_R8G8_SINT, SVGA3D_R16_UNORM, SVGA3D_R16_UINT, SVGA3D_R16_SINT, SVGA3D_R8_UNORM,
   SVGA3D_R8_UINT, SVGA3D_R8_SINT, SVGA3D_P8, SVGA3D_R10G10B10_XR_BIAS_A2_UNORM,
   SVGA3D_B8G8R8A8_UNORM_SRGB, SVGA3D_B8G8R8X8_UNORM_SRGB, SVGA3D_R32G32B32A32_FLOAT,
   SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R16G16B16A16_UNORM, SVGA3D_R32G32_FLOAT,
   SVGA3D_R10G10B10A2_UNORM, SVGA3D_R16G16_FLOAT, SVGA3D_R16G16_UNORM, SVGA3D_R32_FLOAT,
   SVGA3D_R16_FLOAT, SVGA3D_A8_UNORM, SVGA3D_B5G6R5_UNORM, SVGA3D_B5G5R5A1_UNORM,
   SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8X8_UNORM, SVGA3D_B4G4R4A4_UNORM,
};

// These may back a colour slot but lack ATTACH_GUEST_RT, so GLFBOValidate accepts them as
// storageFormat, yet refuses them as the requestedFormat of a guest's render target.
const uint16_t kColourOnly[] = {
   SVGA3D_NV12, SVGA3D_YV12, SVGA3D_R32G32B32A32_TYPELESS, SVGA3D_R32G32B32_TYPELESS,
   SVGA3D_R16G16B16A16_TYPELESS, SVGA3D_R32G32_TYPELESS, SVGA3D_R10G10B10A2_TYPELESS,
   SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R16G16_TYPELESS, SVGA3D_R32_TYPELESS, SVGA3D_R8G8_TYPELESS,
   SVGA3D_R16_TYPELESS, SVGA3D_R8_TYPELESS, SVGA3D_B8G8R8A8_TYPELESS, SVGA3D_B8G8R8X8_TYPELESS,
};

const uint16_t kDepthTargets[] = {
   SVGA3D_Z_D32, SVGA3D_Z_D16, SVGA3D_Z_D24X8, SVGA3D_Z_DF16, SVGA3D_Z_DF24,
};

const uint16_t kDepthStencilTargets[] = {
   SVGA3D_Z_D24S8, SVGA3D_Z_D15S1, SVGA3D_D32_FLOAT_S8X24_UINT, SVGA3D_D32_FLOAT,
   SVGA3D_D24_UNORM_S8_UINT, SVGA3D_Z_D24S8_INT, SVGA3D_D16_UNORM,
};

// Depth and stencil storage without ATTACH_GUEST_RT, on the same terms as kColourOnly.
const uint16_t kDepthStencilOnly[] = {
   SVGA3D_R32G8X24_TYPELESS, SVGA3D_R32_FLOAT_X8X24, SVGA3D_X32_G8X24_UINT,
   SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, SVGA3D_X24_G8_UINT,
};

const uint16_t kSnormGL44[] = {
   SVGA3D_R16G16B16A16_SNORM, SVGA3D_R16_SNORM, SVGA3D_R8_SNORM, SVGA3D_R8G8B8A8_SNORM,
   SVGA3D_R16G16_SNORM, SVGA3D_R8G8_SNORM,
};

// Indexed by format and rebuilt by GLFBOBuildTable. Entries no list fills stay 0 and fit no slot.
uint8_t gAttachability[SVGA3D_FORMAT_MAX];
LRUCache *gFBOCache;
// The record GLFBO_BindRenderTargets returned last. It is borrowed from the cache, so GLFBOFree
// must clear it when that record goes.
GLFBO *gRenderTargetFBO;
// Last values given to glClampColor. The starting value is none that GLFBOClampFixup sends, so the
// first request always reaches GL.
uint32_t gFragmentClamp = 0xFFFFFFFFu, gReadClamp = 0xFFFFFFFFu;

template <size_t N>
void
GLFBOFill(const uint16_t (&formats)[N], uint8_t bits)
{
   // Entries are assigned, not merged: a format listed in two tables would keep only the bits of
   // the later fill, so the lists have to stay disjoint.
   for (uint16_t f : formats) {
      gAttachability[f] = bits;
   }
}


// Reads the gl44 and hasDX10_1 capabilities, so these must be settled in glManager before
// GLFBO_CreateCache runs.
void
GLFBOBuildTable(void)
{
   memset(gAttachability, 0, sizeof gAttachability);
   GLFBOFill(kColourTargets, ATTACH_COLOUR | ATTACH_GUEST_RT);
   GLFBOFill(kColourOnly, ATTACH_COLOUR);
   GLFBOFill(kDepthTargets, ATTACH_DEPTH | ATTACH_GUEST_RT);
   GLFBOFill(kDepthStencilTargets, ATTACH_DEPTH | ATTACH_STENCIL | ATTACH_GUEST_RT);
   GLFBOFill(kDepthStencilOnly, ATTACH_DEPTH | ATTACH_STENCIL);
   if (glManager.gl44) {
      GLFBOFill(kSnormGL44, ATTACH_COLOUR | ATTACH_GUEST_RT);
   }
   // This has to follow the fills, which would overwrite the extra bit. The entry goes from 0x9 to
   // 0xB, in step with GLFBO_SlotMask, which then puts this format in both the depth and the
   // stencil slot.
   if (glManager.hasDX10_1) {
      gAttachability[SVGA3D_Z_D24X8] |= ATTACH_STENCIL;
   }
}


uint8_t
GLFBOSlotRequirement(uint32_t slot)
{
   return slot == 0 ? ATTACH_DEPTH : slot == 1 ? ATTACH_STENCIL : ATTACH_COLOUR;
}


bool
GLFBOIsLayeredTarget(uint32_t target)
{
   switch (target) {
   case GL_TEXTURE_3D:
   case GL_TEXTURE_CUBE_MAP:
   case GL_TEXTURE_1D_ARRAY:
   case GL_TEXTURE_2D_ARRAY:
   case GL_TEXTURE_CUBE_MAP_ARRAY:
   case GL_TEXTURE_2D_MULTISAMPLE_ARRAY:
      return true;
   default:
      return false;
   }
}


// Samples of the storage that really gets attached: the copy surface stands in for the view's own
// surface when there is one. Storage that is not a texture counts as 0 samples.
uint32_t
GLFBOSampleCount(const GLTextureView *v)
{
   const GLSurface *s = v->copySurface != nullptr ? v->copySurface : v->surface;
   return (s->storageFlags & STORAGE_TEXTURE) != 0 ? s->sampleCount : 0;
}


// Rejects slot arrays before any GL object is made, because GLFBO_GetOrCreate panics on an
// incomplete framebuffer. Passing also promises at least one non-null view, which
// GLFBO_GetOrCreate relies on when it picks the primary view.
bool
GLFBOValidate(GLTextureView *const views[GLFBO_SLOTS], bool syncViews)
{
   bool any = false, haveSamples = false, layered = false;
   uint32_t samples = 0, colourTarget = 0;
   for (uint32_t i = 0; i < GLFBO_SLOTS; i++) {
      const GLTextureView *v = views[i];
      if (v == nullptr) {
         continue;
      }
      uint8_t need = GLFBOSlotRequirement(i);
      // All needed bits must be present, and each slot needs one: a depth-only format passes in
      // slot 0 and fails in slot 1.
      if ((GLFBO_Attachability(v->storageFormat) & need) != need) {
         return false;
      }
      /* A guest render target is judged by the format the guest asked for. */
      if (!syncViews && (GLFBO_Attachability(v->requestedFormat) & ATTACH_GUEST_RT) == 0) {
         return false;
      }
      uint32_t name, target, level, layer, layerCount;
      GLTextureView_GetAttachInfo(v, &name, &target, &level, &layer, &layerCount);
      // A view without a GL name has nothing to attach.
      if (name == 0) {
         return false;
      }
      // An array or cube view of a single layer is attached with glFramebufferTextureLayer and so
      // counts as not layered. A one-layer 2D array colour view can therefore share a framebuffer
      // with a plain 2D depth view.
      bool isLayered = GLFBOIsLayeredTarget(target) && layerCount > 1;
      uint32_t n = GLFBOSampleCount(v);
      // The first occupied slot sets the sample count and layering that the later ones must match.
      // GL calls a framebuffer incomplete when attachments differ in either.
      if (!haveSamples) {
         haveSamples = true;
         samples = n;
         layered = isLayered;
      } else if (n != samples || isLayered != layered) {
         return false;
      }
      // GL also wants layered colour attachments to share one texture target. Depth and stencil
      // are left out of this comparison.
      if (i >= 2 && isLayered) {
         if (colourTarget != 0 && colourTarget != target) {
            return false;
         }
         colourTarget = target;
      }
      any = true;
   }
   // An array of ten nulls ends here as false, so no empty framebuffer is ever cached.
   return any;
}


// Builds the GL object for a record and returns its completeness status, leaving it bound to the
// target. The target also decides whether draw buffers or the read buffer are set up.
uint32_t
GLFBO_Create(GLTextureView *const views[GLFBO_SLOTS], uint32_t target, GLFBO *record)
{
   if (record->name != 0) {
      kesh_glDeleteFramebuffers(1, &record->name);
      record->name = 0;
      // Deleting a bound framebuffer makes GL fall back to binding 0, so both shadows are dropped
      // and the next GLFBO_BindRecord really binds.
      glManager.currentDrawFBO = glManager.currentReadFBO = nullptr;
   }
   kesh_glGenFramebuffers(1, &record->name);
   if (record->name == 0) {
      Log_Info("GLFBO: Failed to allocate GL Framebuffer Object.\n");
      return GL_FRAMEBUFFER_UNSUPPORTED;
   }
   QELXlib_Lock();
   GLFBO_BindRecord(record, target);
   GLenum drawBuffers[8];
   uint32_t colours = 0;
   for (uint32_t i = 0; i < GLFBO_SLOTS; i++) {
      if (i >= 2) {
         // Each colour entry starts as GL_NONE and is replaced only if its slot is filled, so
         // shader output n stays with colour slot n. With colours 0 and 2 attached the list reads
         // attachment 0, none, attachment 2, then five more of none.
         drawBuffers[i - 2] = GL_NONE;
      }
      const GLTextureView *v = views[i];
      if (v == nullptr) {
         continue;
      }
      uint32_t name, texTarget, level, layer, layerCount;
      GLTextureView_GetAttachInfo(v, &name, &texTarget, &level, &layer, &layerCount);
      GLenum point = i == 0 ? GL_DEPTH_ATTACHMENT
                            : i == 1 ? GL_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0 + (i - 2);
      if (texTarget == GL_TEXTURE_1D) {
         kesh_glFramebufferTexture1D(target, point, GL_TEXTURE_1D, name, (GLint)level);
      } else if (GLFBOIsLayeredTarget(texTarget)) {
         if (layerCount == 1) {
            kesh_glFramebufferTextureLayer(target, point, name, (GLint)level, (GLint)layer);
         } else {
            // Attaches every layer of the level at once, which makes the attachment layered.
            // GLFBOValidate has made sure the other slots are layered too.
            kesh_glFramebufferTexture(target, point, name, (GLint)level);
         }
      } else {
         kesh_glFramebufferTexture2D(target, point, texTarget, name, (GLint)level);
      }
      if (i >= 2 && name != 0) {
         drawBuffers[i - 2] = GL_COLOR_ATTACHMENT0 + (i - 2);
         colours++;
      }
   }
   if (target != GL_READ_FRAMEBUFFER) {
      kesh_glDrawBuffers(8, drawBuffers);
   } else if (colours != 0) {
      kesh_glReadBuffer(drawBuffers[0]);
   }
   GLenum status = kesh_glCheckFramebufferStatus(target);
   QELXlib_Unlock();
   return status;
}


bool
GLFBOIsSnorm(uint32_t format)
{
   uint32_t flags = g_SVGA3dSurfaceDescs[format < SVGA3D_FORMAT_MAX ? format : 0].blockDesc;
   return (flags & 0x2000u) != 0 && (flags & 0x8000u) != 0;
}


// Clamp modes belong to the GL context, not to a framebuffer object, so one shadow per mode serves
// all records and repeated values cost no GL call.
void
GLFBOSetClamp(uint32_t which, uint32_t value)
{
   uint32_t *shadow = which == GL_CLAMP_READ_COLOR ? &gReadClamp : &gFragmentClamp;
   if (*shadow != value) {
      *shadow = value;
      kesh_glClampColor(which, value);
   }
}


void
GLFBOClampFixup(GLFBO *r, uint32_t target)
{
   const GLTextureView *colour = r->views[2];
   bool draw = target == GL_DRAW_FRAMEBUFFER;
   if (!glManager.nvidiaFBOWorkaround) {
      if (draw ? r->drawClampSet : target == GL_READ_FRAMEBUFFER ? r->readClampSet : true) {
         return;
      }
   }
   uint8_t *flag = draw ? &r->drawClampSet : &r->readClampSet;
   *flag = 1;
   if (colour == nullptr) {
      return;
   }
   // Colour 0 alone decides. GL_FIXED_ONLY clamps fixed-point colours to 0..1, which would turn a
   // signed normalized -0.5 into 0, so formats that GLFBOIsSnorm picks switch clamping off.
   uint32_t value = GLFBOIsSnorm(colour->storageFormat) ? GL_FALSE : GL_FIXED_ONLY;
   if (draw) {
      // Core profiles have no fragment colour clamp; only the read clamp exists there.
      if (glManager.compatProfile) {
         GLFBOSetClamp(GL_CLAMP_FRAGMENT_COLOR, value);
      }
   } else {
      GLFBOSetClamp(GL_CLAMP_READ_COLOR, value);
   }
}


/* A record counts once in each attached surface's fboRefCount. */
bool
GLFBOFirstOfSurface(const GLFBO *r, uint32_t slot)
{
   // A depth-stencil view in slots 0 and 1 is first in slot 0 and not in slot 1, so its surface is
   // counted once. GLFBO_GetOrCreate adds and GLFBOFree subtracts by this same test, which keeps
   // the counts balanced.
   for (uint32_t j = 0; j < slot; j++) {
      if (r->views[j] != nullptr && r->views[j]->surface == r->views[slot]->surface) {
         return false;
      }
   }
   return true;
}


// The key is the ten pointers themselves, not what the views contain. A record must therefore be
// evicted before one of its views is freed, or a new view at the same address would find the old
// framebuffer.
uint64_t
GLFBOHash(const void *key)
{
   return CityHash64(key, sizeof(GLTextureView *) * GLFBO_SLOTS);
}


bool
GLFBOEqual(const void *a, const void *b)
{
   return memcmp(a, b, sizeof(GLTextureView *) * GLFBO_SLOTS) == 0;
}


/* The key is the record's own slot array, so either half names the record. */
void
GLFBOFree(void *key, void *value)
{
   GLFBO *r = (GLFBO *)(value != nullptr ? value : key);
   if (r == nullptr) {
      return;
   }
   // Follows each view to its surface, so both must still exist when a record is freed.
   for (uint32_t i = 0; i < GLFBO_SLOTS; i++) {
      if (r->views[i] != nullptr && GLFBOFirstOfSurface(r, i) &&
          r->views[i]->surface->fboRefCount != 0) {
         r->views[i]->surface->fboRefCount--;
      }
   }
   if (r->name != 0) {
      kesh_glDeleteFramebuffers(1, &r->name);
   }
   // A stale pointer here would do harm twice: it could be dereferenced, and a new record
   // allocated at the same address would look already bound to GLFBO_BindRecord. GL itself has
   // gone back to binding 0 by the deletion above.
   if (glManager.currentDrawFBO == r) {
      glManager.currentDrawFBO = nullptr;
   }
   if (glManager.currentReadFBO == r) {
      glManager.currentReadFBO = nullptr;
   }
   // Otherwise GLFBO_BindRenderTargets could compare against, or hand out, a freed record.
   if (gRenderTargetFBO == r) {
      gRenderTargetFBO = nullptr;
   }
   QELMemMgr_Free(QELMemKind_GLFBO, r);
}


// What an eviction looks for and the records found so far. The record pointers are borrowed and
// turn stale as the entries are removed.
struct GLFBOMatch {
   const GLSurface *surface;
   const GLTextureView *view;
   GLFBO **records;
   uint32_t count, capacity;
};


// Cache visitor that notes each matching record once, returning at the first slot that matches.
// Depth and stencil slots of one view would otherwise list the record twice and have it removed
// again after it was freed.
void
GLFBOCollect(void *, void *value, void *clientData)
{
   GLFBOMatch *m = (GLFBOMatch *)clientData;
   GLFBO *r = (GLFBO *)value;
   if (r == nullptr || m->count >= m->capacity) {
      return;
   }
   for (uint32_t i = 0; i < GLFBO_SLOTS; i++) {
      const GLTextureView *v = r->views[i];
      if (v != nullptr && (v == m->view || v->surface == m->surface)) {
         m->records[m->count++] = r;
         return;
      }
   }
}


// Works in two passes, first collecting and then removing, so the cache is not changed while it is
// being walked. One of the two arguments is null; since null slots are skipped, a null view
// matches nothing.
void
GLFBOEvictMatching(const GLSurface *s, const GLTextureView *v)
{
   if (gFBOCache == nullptr) {
      return;
   }
   // The array has room for as many records as the cache was created to hold.
   GLFBOMatch m = {s, v, nullptr, 0, glManager.fboCacheSize};
   m.records = (GLFBO **)QELMemMgr_Calloc(QELMemKind_GLTransient, m.capacity, sizeof(GLFBO *));
   LRUCache_ForEach(gFBOCache, GLFBOCollect, &m);
   for (uint32_t i = 0; i < m.count; i++) {
      // The key passed lies inside the record that is being removed, so it must not be used after
      // this call.
      LRUCache_Remove(gFBOCache, m.records[i]->views);
   }
   QELMemMgr_Free(QELMemKind_GLTransient, m.records);
}

}  // namespace


uint8_t
GLFBO_Attachability(uint32_t format)
{
   // An out-of-range format is looked up as entry 0 instead of reading past the table.
   return gAttachability[format < SVGA3D_FORMAT_MAX ? format : 0];
}


// Bit i of the result stands for slot i: 1 is depth, 3 is depth with stencil, 4 is colour 0.
// clearBits receives the matching GL buffer bits. Every format not listed counts as colour, and
// GLFBOValidate still refuses it if its table entry lacks the colour bit.
uint32_t
GLFBO_SlotMask(uint32_t format, uint32_t *clearBits)
{
   switch (format) {
   case SVGA3D_Z_D24X8:
      if (glManager.hasDX10_1) {
         *clearBits = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
         return 3;
      }
      *clearBits = GL_DEPTH_BUFFER_BIT;
      return 1;
   case SVGA3D_Z_D32:
   case SVGA3D_Z_D16:
   case SVGA3D_D32_FLOAT:
   case SVGA3D_Z_DF16:
   case SVGA3D_Z_DF24:
   case SVGA3D_D16_UNORM:
      *clearBits = GL_DEPTH_BUFFER_BIT;
      return 1;
   case SVGA3D_Z_D24S8:
   case SVGA3D_Z_D15S1:
   case SVGA3D_D32_FLOAT_S8X24_UINT:
   case SVGA3D_D24_UNORM_S8_UINT:
   case SVGA3D_Z_D24S8_INT:
      *clearBits = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
      return 3;
   default:
      *clearBits = GL_COLOR_BUFFER_BIT;
      return 4;
   }
}


// Skips the GL call when the shadow already names the record, which holds only while framebuffer
// bindings made elsewhere keep the shadows up to date. Any target other than GL_DRAW_FRAMEBUFFER
// goes to the read binding.
void
GLFBO_BindRecord(GLFBO *r, uint32_t target)
{
   if (target == GL_DRAW_FRAMEBUFFER) {
      if (glManager.currentDrawFBO != r) {
         kesh_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, r->name);
         glManager.currentDrawFBO = r;
      }
   } else if (glManager.currentReadFBO != r) {
      kesh_glBindFramebuffer(GL_READ_FRAMEBUFFER, r->name);
      glManager.currentReadFBO = r;
   }
}


// Validates, looks up or builds, then binds. Returns null when there is no cache or the views
// cannot form a framebuffer, in which case the earlier binding stays. The record belongs to the
// cache and may be freed by a later eviction, so callers should not hold on to it.
GLFBO *
GLFBO_GetOrCreate(GLTextureView *const views[GLFBO_SLOTS], bool syncViews, uint32_t target)
{
   if (gFBOCache == nullptr || !GLFBOValidate(views, syncViews)) {
      return nullptr;
   }
   uint64_t hash = GLFBOHash(views);
   GLFBO *r = (GLFBO *)LRUCache_LookupHashed(gFBOCache, views, hash);
   if (r == nullptr) {
      r = (GLFBO *)QELMemMgr_Calloc(QELMemKind_GLFBO, 1, sizeof(GLFBO));
      memcpy(r->views, views, sizeof r->views);
      // Colour 0 gives the record its size; without it the first occupied slot does, so a
      // depth-only framebuffer is measured by its depth view.
      const GLTextureView *primary = views[2];
      for (uint32_t i = 0; primary == nullptr && i < GLFBO_SLOTS; i++) {
         primary = views[i];
      }
      const GLSurface *s = primary->surface;
      r->width = s->width >> primary->firstMip;
      r->height = s->height >> primary->firstMip;
      r->depth = s->depth >> primary->firstMip;
      // For a buffer the width is divided by the bytes of one block: 256 at 16 bytes per block
      // gives 16 texels. A block size of 0 leaves the width as it is.
      if (s->dimension == GLSURF_DIM_BUFFER) {
         uint32_t bpb = g_SVGA3dSurfaceDescs[primary->storageFormat].bytesPerBlock;
         r->width = bpb != 0 ? s->width / bpb : s->width;
      }
      // Shifting can run down to 0 for small mips: width 5 at mip 3 gives 5 >> 3 = 0, while the
      // smallest mip is 1 wide.
      r->width = r->width == 0 ? 1 : r->width;
      r->height = r->height == 0 ? 1 : r->height;
      r->depth = r->depth == 0 ? 1 : r->depth;
      uint32_t status = GLFBO_Create(views, target, r);
      if (status != GL_FRAMEBUFFER_COMPLETE) {
         Panic("GLRenderer: %s: FBO assembly failed! status = 0x%04X\n", "GLFBOCreateFBO",
               status);
      }
      for (uint32_t i = 0; i < GLFBO_SLOTS; i++) {
         if (views[i] != nullptr) {
            if (GLFBOFirstOfSurface(r, i)) {
               views[i]->surface->fboRefCount++;
            }
            if (i >= 2) {
               r->colourMask |= 1u << (i - 2);
            }
         }
      }
      // The key points into the record, so it lives exactly as long as the entry and the caller's
      // array may be temporary.
      LRUCache_Insert(gFBOCache, r->views, r);
      if (target == GL_DRAW_FRAMEBUFFER) {
         r->drawClampSet = 1;
      } else {
         r->readClampSet = 1;
      }
   }
   if (syncViews) {
      for (uint32_t i = 0; i < GLFBO_SLOTS; i++) {
         if (views[i] != nullptr) {
            GLTextureView_Sync(views[i], i == 0);
         }
      }
   }
   // A cache hit is bound here. After a build the record is normally bound already and this costs
   // only a comparison.
   GLFBO_BindRecord(r, target);
   GLFBOClampFixup(r, target);
   return r;
}


GLFBO *
GLFBO_BindViewQuiet(GLTextureView *view, uint32_t target)
{
   uint32_t clearBits;
   uint32_t mask = GLFBO_SlotMask(view->storageFormat, &clearBits);
   GLTextureView *slots[GLFBO_SLOTS] = {};
   for (uint32_t i = 0; i < 3; i++) {
      if ((mask & (1u << i)) != 0) {
         // Mask 3 places the same view in slots 0 and 1, and mask 4 places it in slot 2.
         slots[i == 2 ? 2 : i] = view;
      }
   }
   return GLFBO_GetOrCreate(slots, true, target);
}


GLFBO *
GLFBO_BindView(GLTextureView *view, uint32_t target)
{
   GLFBO *r = GLFBO_BindViewQuiet(view, target);
   // Drawing must set its own targets again after this, so the flag is raised whichever target was
   // bound, and also when the bind returned null.
   glManager.dirtyState.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
   return r;
}


// Binds one image for reading and another for drawing. Both outputs stay null if the formats need
// different slots or a view cannot be had, so callers must test them; clearBits is written only
// once the slots agree.
void
GLFBO_BindCopyPair(const GLSurfaceImage *src, GLFBO **readFBO, const GLSurfaceImage *dst,
                   GLFBO **drawFBO, uint32_t *clearBits, bool chroma)
{
   *readFBO = *drawFBO = nullptr;
   uint32_t srcBits = 0, dstBits = 0;
   if (GLFBO_SlotMask(src->surface->storageFormat, &srcBits) !=
       GLFBO_SlotMask(dst->surface->storageFormat, &dstBits)) {
      return;
   }
   *clearBits = srcBits;
   uint32_t type = (srcBits & (GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT)) != 0
                      ? GLVIEW_TYPE_DS
                      : GLVIEW_TYPE_RT;
   GLTextureView *sv =
      GLTextureView_GetForImage(type, src->surface, src->face, src->mip, false, chroma);
   GLTextureView *dv =
      GLTextureView_GetForImage(type, dst->surface, dst->face, dst->mip, false, chroma);
   if (sv == nullptr || dv == nullptr) {
      return;
   }
   *readFBO = GLFBO_BindView(sv, GL_READ_FRAMEBUFFER);
   *drawFBO = GLFBO_BindView(dv, GL_DRAW_FRAMEBUFFER);
}


GLFBO *
GLFBO_BindRenderTargets(uint32_t dirtyFlags, GLTextureView *const views[GLFBO_SLOTS])
{
   // The shortcut needs both clean flags and proof that the draw binding is still ours, as a copy
   // may have bound another record meanwhile. A null result is never reused, so a refused set of
   // targets is tried again on the next call.
   if (gRenderTargetFBO != nullptr && gRenderTargetFBO == glManager.currentDrawFBO &&
       (dirtyFlags & (SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_BLEND_STATE)) == 0) {
      return gRenderTargetFBO;
   }
   // The views are not synced on this path; GLFBO_UpdateRenderableViews does that. It must run
   // first, since it may also replace the depth view in the array.
   gRenderTargetFBO = GLFBO_GetOrCreate(views, false, GL_DRAW_FRAMEBUFFER);
   return gRenderTargetFBO;
}


void
GLFBO_UpdateRenderableViews(GLTextureView *views[GLFBO_SLOTS])
{
   GLTextureView *depth = views[0];
   if (glManager.quirks.noIntegerColorWithD16 && depth != nullptr &&
       depth->glFormat.internalFormat == GL_DEPTH_COMPONENT16 &&
       (g_SVGA3dSurfaceDescs[depth->storageFormat].blockDesc & SVGA3DBLOCKDESC_DEPTH) != 0) {
      bool integer = false;
      for (uint32_t i = 2; i < GLFBO_SLOTS && !integer; i++) {
         if (views[i] == nullptr) {
            continue;
         }
         uint32_t f = g_SVGA3dSurfaceDescs[views[i]->storageFormat < SVGA3D_FORMAT_MAX
                                              ? views[i]->storageFormat
                                              : 0]
                         .blockDesc;
         integer = (f & 0x8C800u) == 0x4000u || (f & 0x8A800u) == 0x2000u;
      }
      if (integer) {
         // The 32-bit twin is made once and kept on the 16-bit view, so later draws reuse it. If
         // creation fails, the original depth view stays in place.
         if (depth->depth32View == nullptr) {
            depth->depth32View = GLTextureView_CreateEx(
               depth->viewType, depth->surfaceId, SVGA3D_Z_D32, depth->dimension,
               depth->firstMip, depth->mipCount, depth->firstLayer, depth->layerCount, 0, 0, 0, 0,
               depth->snormAsSint, depth->depthStencilFlags, 0);
            Log_Info("%s: Created 32-bit emulated view for 16-bit depth surface.\n",
                     "GLFBO_UpdateRenderableViews");
         }
         if (depth->depth32View != nullptr) {
            views[0] = depth->depth32View;
            // The caller's array and the manager's list must name the same depth view, so both are
            // changed.
            glManager.attachedViews[0] = depth->depth32View;
         }
      }
   }
   // Runs after the swap, so that it is the replacement depth view that gets synced.
   for (uint32_t i = 0; i < GLFBO_SLOTS; i++) {
      if (views[i] != nullptr) {
         GLTextureView_Sync(views[i], i == 0);
      }
   }
}


GLFBO *
GLFBO_MarkAttachmentsWritten(void)
{
   GLFBO *r = glManager.currentDrawFBO;
   if (r == nullptr) {
      return nullptr;
   }
   for (uint32_t i = 0; i < GLFBO_SLOTS; i++) {
      /* Depth and stencil of one view share a record: mark it once. */
      if (r->views[i] != nullptr && !(i == 1 && r->views[1] == r->views[0])) {
         GLTextureView_MarkWritten(r->views[i], 0);
      }
   }
   return r;
}


void
GLFBO_UnbindIfAttached(GLSurface *s, bool checkRead, bool checkDraw)
{
   // No cached record holds the surface, so neither binding can.
   if (s->fboRefCount == 0) {
      return;
   }
   const GLFBO *check[2] = {checkDraw ? glManager.currentDrawFBO : nullptr,
                            checkRead ? glManager.currentReadFBO : nullptr};
   for (const GLFBO *r : check) {
      if (r == nullptr) {
         continue;
      }
      for (uint32_t i = 0; i < GLFBO_SLOTS; i++) {
         if (r->views[i] != nullptr && r->views[i]->surface == s) {
            // GL_FRAMEBUFFER resets the draw and read bindings together, so both shadows are
            // cleared and one match is enough. gRenderTargetFBO may keep its record: it no longer
            // equals the current draw record, so GLFBO_BindRenderTargets binds afresh.
            kesh_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glManager.currentDrawFBO = glManager.currentReadFBO = nullptr;
            return;
         }
      }
   }
}


void
GLFBO_EvictSurface(GLSurface *s)
{
   GLFBOEvictMatching(s, nullptr);
}


// Call this while the view and its surface are still alive, because GLFBOFree reads the surface
// through the view.
void
GLFBO_EvictView(GLTextureView *v)
{
   GLFBOEvictMatching(nullptr, v);
}


void
GLFBO_CreateCache(void)
{
   GLFBOBuildTable();
   // Forgets what an earlier context was told, so the clamp modes are sent again.
   gFragmentClamp = gReadClamp = 0xFFFFFFFFu;
   if (gFBOCache == nullptr) {
      gFBOCache = LRUCache_Create(glManager.fboCacheSize, GLFBOHash, GLFBOEqual, GLFBOFree);
   }
   glManager.fboCache = (GLFBOCache *)gFBOCache;
}


void
GLFBO_DestroyCache(void)
{
   if (gFBOCache != nullptr) {
      LRUCache_Clear(gFBOCache);
      LRUCache_Destroy(gFBOCache);
      gFBOCache = nullptr;
   }
   glManager.fboCache = nullptr;
   glManager.currentDrawFBO = glManager.currentReadFBO = nullptr;
   gRenderTargetFBO = nullptr;
}
