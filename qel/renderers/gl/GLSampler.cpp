/*
 * GLSampler.cpp --
 *
 *    Sampler descriptions, sampler objects and the renderer's sampler
 *    cache.
 */
#include "GLSampler.h"

#include <string.h>

#include "cityhash.h"
#include "hostinfo.h"
#include "qelMemMgr.h"
#include "random.h"
#include "vm_assert.h"

// Converts sampler states into GL descriptions, builds GL sampler objects from them and shares
// equal ones through a fixed table. A description starts from GLSampler_SetDefaults and goes to
// GLSampler_GetOrCreate; the record that comes back is given up with GLSampler_Release, which
// looks at cacheSlot to choose between dropping a reference and destroying. The table, its random
// state and one embedded record for wrapped bindings share the global below, and no lock is taken
// here. GLSampler_InitCache must run before the first cached request because it clears all of
// this, and GLSampler_ExitCache ends the life of the records still in the table.
GLSamplerCache glSamplerCache;

namespace {

// The record keeps the GL name but not the description, so GLSampler_ApplyToTexture has to read
// the parameters back from GL. When GL yields no name, null is returned before any memory is
// allocated.
GLSampler *
GLSamplerCreate(const GLSamplerDesc *d)
{
   GLuint name = 0;
   kesh_glGenSamplers(1, &name);
   if (name == 0) {
      return nullptr;
   }
   GLSampler *s = (GLSampler *)QELMemMgr_Calloc(QELMemKind_GLSampler, 1, sizeof *s);
   s->glName = name;
   s->borrowed = 0;
   s->cacheSlot = -1;
   kesh_glSamplerParameterfv(name, GL_TEXTURE_BORDER_COLOR, d->borderColor);
   kesh_glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, (GLint)d->minFilter);
   kesh_glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, (GLint)d->magFilter);
   kesh_glSamplerParameteri(name, GL_TEXTURE_WRAP_S, (GLint)d->wrapS);
   kesh_glSamplerParameteri(name, GL_TEXTURE_WRAP_T, (GLint)d->wrapT);
   kesh_glSamplerParameteri(name, GL_TEXTURE_WRAP_R, (GLint)d->wrapR);
   kesh_glSamplerParameterf(name, GL_TEXTURE_MIN_LOD, d->minLOD);
   kesh_glSamplerParameterf(name, GL_TEXTURE_MAX_LOD, d->maxLOD);
   kesh_glSamplerParameterf(name, GL_TEXTURE_LOD_BIAS, d->lodBias);
   kesh_glSamplerParameteri(name, GL_TEXTURE_COMPARE_MODE, (GLint)d->compareMode);
   kesh_glSamplerParameteri(name, GL_TEXTURE_COMPARE_FUNC, (GLint)d->compareFunc);
   if (KESH_HAS(GL_EXT_texture_filter_anisotropic)) {
      kesh_glSamplerParameterf(name, GL_TEXTURE_MAX_ANISOTROPY_EXT, d->maxAnisotropy);
   }
   kesh_glSamplerParameteri(name, GL_TEXTURE_SRGB_DECODE_EXT, (GLint)d->srgbDecode);
   return s;
}


// slot must be 0 to 3, as it indexes the table directly. A row holds minification filter,
// magnification filter and sRGB decoding: slot 2 is linear both ways and passes sRGB values
// through undecoded.
void
GLSamplerBlitDesc(uint32_t slot, GLSamplerDesc *d)
{
   static const uint32_t kFilters[4][3] = {
      {GL_NEAREST, GL_NEAREST, GL_SKIP_DECODE_EXT},
      {GL_NEAREST, GL_NEAREST, GL_DECODE_EXT},
      {GL_LINEAR, GL_LINEAR, GL_SKIP_DECODE_EXT},
      {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_SKIP_DECODE_EXT},
   };
   GLSampler_SetDefaults(d);
   d->wrapS = d->wrapT = GL_CLAMP_TO_EDGE;
   d->minFilter = kFilters[slot][0];
   d->magFilter = kFilters[slot][1];
   d->srgbDecode = kFilters[slot][2];
}

}  // namespace


// These match the values GL gives a new sampler object, so a field the caller leaves alone behaves
// as GL's own default. Lod bias and border colour get their zeros from the memset.
void
GLSampler_SetDefaults(GLSamplerDesc *d)
{
   memset(d, 0, sizeof *d);
   d->minFilter = GL_NEAREST_MIPMAP_LINEAR;
   d->magFilter = GL_LINEAR;
   d->wrapS = d->wrapT = d->wrapR = GL_REPEAT;
   d->minLOD = -1000.0f;
   d->maxLOD = 1000.0f;
   d->compareMode = GL_NONE;
   d->compareFunc = GL_LEQUAL;
   d->maxAnisotropy = 1.0f;
   d->srgbDecode = GL_DECODE_EXT;
}


void
GLSampler_FromSVGA3D(const GLSamplerSVGA3DState *st, GLSamplerDesc *d)
{
   GLSampler_SetDefaults(d);
   memcpy(d->borderColor, st->borderColor, sizeof d->borderColor);
   d->magFilter = st->magFilter == 1 ? GL_NEAREST : GL_LINEAR;
   bool nearest = st->minFilter == 1;
   // GL folds the mip choice into the minification filter. A linear minFilter with mipFilter 1
   // becomes GL_LINEAR_MIPMAP_NEAREST; with mipFilter 0 it becomes plain GL_LINEAR, which reads no
   // further mip levels.
   if (st->mipFilter == 0) {
      d->minFilter = nearest ? GL_NEAREST : GL_LINEAR;
   } else if (st->mipFilter == 1) {
      d->minFilter = nearest ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST;
   } else {
      d->minFilter = nearest ? GL_NEAREST_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_LINEAR;
   }
   d->wrapS = GlMapTexAddress(st->addressU);
   d->wrapT = GlMapTexAddress(st->addressV);
   d->wrapR = GlMapTexAddress(st->addressW);
   d->minLOD = st->minLOD;
   d->maxLOD = st->maxLOD;
   d->lodBias = st->lodBias;
   // With comparison off, compareFunc keeps its default, so states that differ only in that unused
   // field give equal descriptions and share a cache entry.
   if (st->compareEnable == 1) {
      d->compareMode = GL_COMPARE_REF_TO_TEXTURE;
      d->compareFunc = GLState_MapCompareFunc(st->compareFunc);
   }
   // GL accepts no anisotropy below 1, so 0 and 1 both become 1.0, while 16 passes through as
   // 16.0.
   d->maxAnisotropy = st->maxAnisotropy < 2 ? 1.0f : (float)st->maxAnisotropy;
}


GLSampler *
GLSampler_GetOrCreate(const GLSamplerDesc *desc, bool cached)
{
   GLSamplerCache *c = &glSamplerCache;
   uint64_t hash = 0;
   if (cached) {
      hash = CityHash64(desc, sizeof *desc);
      for (GLSamplerCacheEntry &e : c->entries) {
         // The hash is a quick filter and memcmp settles collisions. The comparison is by bytes,
         // so 0.0 and -0.0 count as different. An entry whose count has dropped to 0 still matches
         // and is revived without creating a GL object.
         if (e.inUse && e.hash == hash && memcmp(&e.desc, desc, sizeof *desc) == 0) {
            e.refCount++;
            return e.sampler;
         }
      }
   }
   GLSampler *s = GLSamplerCreate(desc);
   if (s == nullptr) {
      return nullptr;
   }
   // Kept on the record for GLSampler_NeedsTextureParams, which has no description to look at.
   s->clampToBorder = desc->wrapS == GL_CLAMP_TO_BORDER || desc->wrapT == GL_CLAMP_TO_BORDER ||
                      desc->wrapR == GL_CLAMP_TO_BORDER;
   if (!cached) {
      return s;
   }
   int slot = -1;
   for (int i = 0; i < GLSAMPLER_CACHE_SIZE; i++) {
      if (!c->entries[i].inUse) {
         slot = i;
         break;
      }
   }
   // With the table full, an unreferenced entry is sought from a random start, trying each slot
   // once: a start of 62 goes 62, 63, 0, 1 and so on. Wrap-around of r + k does no harm, because
   // 64 divides 2^32.
   if (slot < 0) {
      uint32_t r = Random_Next32(&c->random);
      for (uint32_t k = 0; k < GLSAMPLER_CACHE_SIZE; k++) {
         uint32_t i = (r + k) % GLSAMPLER_CACHE_SIZE;
         if (c->entries[i].refCount == 0) {
            slot = (int)i;
            break;
         }
      }
      if (slot < 0) {
         /* Every entry is referenced: hand out a sampler that its release destroys. */
         return s;
      }
      GLSampler *old = c->entries[slot].sampler;
      // The slot has to be cleared before the release. With it still set, GLSampler_Release would
      // treat the record as cached and return without deleting the GL object.
      old->cacheSlot = -1;
      c->entries[slot].inUse = 0;
      c->count--;
      GLSampler_Release(old);
   }
   GLSamplerCacheEntry *e = &c->entries[slot];
   e->inUse = 1;
   e->refCount = 1;
   e->hash = hash;
   e->sampler = s;
   e->desc = *desc;
   c->count++;
   s->cacheSlot = (int16_t)slot;
   return s;
}


// A cached record only loses a reference and stays in the table for reuse. Any other record ends
// here, though a borrowed GL name is left to its owner, and the embedded record is marked free
// rather than passed to the allocator.
void
GLSampler_Release(GLSampler *s)
{
   if (s == nullptr) {
      return;
   }
   if (s->cacheSlot >= 0) {
      GLSamplerCacheEntry *e = &glSamplerCache.entries[s->cacheSlot];
      if (e->refCount > 0) {
         e->refCount--;
      }
      return;
   }
   if (!s->borrowed) {
      GLuint n = s->glName;
      kesh_glDeleteSamplers(1, &n);
   }
   if (s == &glSamplerCache.wrapped) {
      glSamplerCache.wrappedTaken = 0;
   } else {
      QELMemMgr_Free(QELMemKind_GLSampler, s);
   }
}


// Reads the binding of the active texture unit and returns null if no sampler object is bound. The
// embedded record serves one wrap at a time; further ones come from the heap. The wrap modes are
// not queried, so GLSampler_NeedsTextureParams answers false for a wrapped sampler.
GLSampler *
GLSampler_WrapCurrent(void)
{
   GLint name = 0;
   kesh_glGetIntegerv(GL_SAMPLER_BINDING, &name);
   if (name == 0) {
      return nullptr;
   }
   GLSampler *s;
   if (!glSamplerCache.wrappedTaken) {
      glSamplerCache.wrappedTaken = 1;
      s = &glSamplerCache.wrapped;
   } else {
      s = (GLSampler *)QELMemMgr_Calloc(QELMemKind_GLSampler, 1, sizeof *s);
   }
   s->glName = (uint32_t)name;
   s->borrowed = 1;
   s->clampToBorder = 0;
   s->cacheSlot = -1;
   return s;
}


void
GLSampler_InitCache(void)
{
   memset(&glSamplerCache, 0, sizeof glSamplerCache);
   glSamplerCache.random = Hostinfo_SystemTimerNS();
   Random_Next32(&glSamplerCache.random);
   Random_Next32(&glSamplerCache.random);
   for (uint32_t i = 0; i < 4; i++) {
      if (glManager.blitSamplers[i] == nullptr) {
         GLSamplerDesc d;
         GLSamplerBlitDesc(i, &d);
         // The reference taken here is held until GLSampler_ExitCache, which keeps the count above
         // 0 and so keeps eviction away from the blit samplers.
         glManager.blitSamplers[i] = GLSampler_GetOrCreate(&d, true);
      }
   }
}


void
GLSampler_ExitCache(void)
{
   for (GLSampler *&b : glManager.blitSamplers) {
      GLSampler_Release(b);
      b = nullptr;
   }
   for (GLSamplerCacheEntry &e : glSamplerCache.entries) {
      if (e.inUse) {
         // Entries go whatever their count, so users must be done with their samplers by now. Slot
         // -1 turns the release into a real destruction.
         e.sampler->cacheSlot = -1;
         GLSampler_Release(e.sampler);
         e.inUse = 0;
         e.sampler = nullptr;
         glSamplerCache.count--;
      }
   }
}


bool
GLSampler_NeedsTextureParams(uint32_t viewStorageFormat, uint32_t target, const GLSampler *s)
{
   return target != GL_TEXTURE_BUFFER &&
          (viewStorageFormat == SVGA3D_ALPHA8 || viewStorageFormat == SVGA3D_A8_UNORM) &&
          s != nullptr && s->clampToBorder;
}


// Copies the sampler's parameters onto the texture already bound to target on this unit. The
// sampler object itself stays unchanged, since textures of other formats may share it. s must not
// be null, and the unit is left as the active one.
void
GLSampler_ApplyToTexture(const GLSampler *s, uint32_t target, uint32_t unit)
{
   GLuint n = s->glName;
   GLfloat border[4], minLOD = 0, maxLOD = 0, bias = 0, aniso = 1;
   GLint minF, magF, ws, wt, wr, cmpMode, cmpFunc, decode;
   bool hasAniso = KESH_HAS(GL_EXT_texture_filter_anisotropic);
   kesh_glGetSamplerParameterfv(n, GL_TEXTURE_BORDER_COLOR, border);
   kesh_glGetSamplerParameterfv(n, GL_TEXTURE_MIN_LOD, &minLOD);
   kesh_glGetSamplerParameterfv(n, GL_TEXTURE_MAX_LOD, &maxLOD);
   kesh_glGetSamplerParameterfv(n, GL_TEXTURE_LOD_BIAS, &bias);
   if (hasAniso) {
      kesh_glGetSamplerParameterfv(n, GL_TEXTURE_MAX_ANISOTROPY_EXT, &aniso);
   }
   kesh_glGetSamplerParameteriv(n, GL_TEXTURE_MIN_FILTER, &minF);
   kesh_glGetSamplerParameteriv(n, GL_TEXTURE_MAG_FILTER, &magF);
   kesh_glGetSamplerParameteriv(n, GL_TEXTURE_WRAP_S, &ws);
   kesh_glGetSamplerParameteriv(n, GL_TEXTURE_WRAP_T, &wt);
   kesh_glGetSamplerParameteriv(n, GL_TEXTURE_WRAP_R, &wr);
   kesh_glGetSamplerParameteriv(n, GL_TEXTURE_COMPARE_MODE, &cmpMode);
   kesh_glGetSamplerParameteriv(n, GL_TEXTURE_COMPARE_FUNC, &cmpFunc);
   kesh_glGetSamplerParameteriv(n, GL_TEXTURE_SRGB_DECODE_EXT, &decode);
   /* Alpha-only formats keep alpha in red. */
   border[0] = border[3];
   // A bound sampler object overrides the texture's own parameters, so it must leave the unit for
   // the values below to take effect.
   kesh_glBindSampler(unit, 0);
   kesh_glActiveTexture(GL_TEXTURE0 + unit);
   kesh_glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, border);
   kesh_glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minF);
   kesh_glTexParameteri(target, GL_TEXTURE_MAG_FILTER, magF);
   kesh_glTexParameteri(target, GL_TEXTURE_WRAP_S, ws);
   kesh_glTexParameteri(target, GL_TEXTURE_WRAP_T, wt);
   kesh_glTexParameteri(target, GL_TEXTURE_WRAP_R, wr);
   /* As floats: whole numbers would move a fractional level of detail to another mip. */
   kesh_glTexParameterf(target, GL_TEXTURE_MIN_LOD, minLOD);
   kesh_glTexParameterf(target, GL_TEXTURE_MAX_LOD, maxLOD);
   kesh_glTexParameterf(target, GL_TEXTURE_LOD_BIAS, bias);
   kesh_glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, cmpMode);
   kesh_glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, cmpFunc);
   if (hasAniso) {
      kesh_glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, aniso);
   }
   kesh_glTexParameteri(target, GL_TEXTURE_SRGB_DECODE_EXT, decode);
}
