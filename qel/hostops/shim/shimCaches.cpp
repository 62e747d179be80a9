/*
 * shimCaches.cpp --
 *
 *    The view cache through which legacy and internal operations obtain
 *    backend views, the legacy blend-state cache and the per-context
 *    legacy sampler caches. Each entry leaving a cache unbinds its object
 *    before the backend destroys it.
 */
#include "shimInt.h"

#include <math.h>
#include <string.h>

#include <vector>

#include "cityhash.h"
#include "log.h"
#include "qelMemMgr.h"
#include "svga3dSurface.h"

namespace {

// Keeps backend views, blend states and samplers in LRU caches, so that a repeated request for the
// same description reuses one object. A request forms a key and looks it up; on a miss the backend
// defines the object and a new entry, serving as both key and value, is inserted. The entry points
// back to its ShimCache, whose count rises before the insert and falls in the free callback, so
// the two must stay paired. Room can be reserved ahead of a batch of requests, and the views of a
// destroyed surface are dropped together.
uint32_t warnViews;

// Hashes the raw bytes of the key member, so two keys match only if any padding is equal too.
// Lookups may pass a bare key instead of an entry, which requires key to be the first member of
// Entry.
template <typename Entry>
uint64_t
ShimHashKey(const void *key)
{
   return CityHash64(key, sizeof(((const Entry *)key)->key));
}

template <typename Entry>
bool
ShimEqualKey(const void *a, const void *b)
{
   return memcmp(a, b, sizeof(((const Entry *)a)->key)) == 0;
}

// Contexts are cleared of the view before the backend destroys it, so none is left with a dead
// pointer. The entry is freed last because both calls read it.
void
ShimViewFree(void *key, void *)
{
   if (key == NULL) {
      return;
   }
   Shim3DViewEntry *e = (Shim3DViewEntry *)key;
   e->cache->count--;
   Shim3D_UnbindView(e->view, e->key.kind, e->surfaceDestroyed);
   ShimBackend()->DestroyView(e->view, e->key.kind);
   QELMemMgr_Free(QELMemKind_Shim3D, e);
}

void
ShimBlendFree(void *key, void *)
{
   if (key == NULL) {
      return;
   }
   Shim3DBlendEntry *e = (Shim3DBlendEntry *)key;
   e->cache->count--;
   ShimBackend()->DestroyBlendState(e->blend, 0);
   QELMemMgr_Free(QELMemKind_Shim3D, e);
}

void
ShimSamplerFree(void *key, void *)
{
   if (key == NULL) {
      return;
   }
   Shim3DSamplerEntry *e = (Shim3DSamplerEntry *)key;
   e->cache->count--;
   Shim3D_UnbindSampler(e->sampler);
   ShimBackend()->DestroySampler(e->sampler);
   QELMemMgr_Free(QELMemKind_Shim3D, e);
}

bool
ShimCacheCreate(ShimCache *cache, uint32_t capacity, LRUCacheHashFn hash, LRUCacheEqualFn equal,
                LRUCacheFreeFn free)
{
   cache->capacity = capacity;
   cache->count = 0;
   cache->lru = LRUCache_Create(capacity, hash, equal, free);
   return cache->lru != NULL;
}

// Evicts until the next free inserts fit without an eviction, which could destroy an object handed
// out earlier in the same batch. With capacity 64, count 50 and free 29, 15 entries go and 35
// stay. The loop ends because the free callbacks lower count; a capacity below free just empties
// the cache.
void
ShimCacheReserve(ShimCache *cache, uint32_t free)
{
   while (cache->count > 0 && cache->capacity - cache->count < free) {
      LRUCache_EvictOldest(cache->lru);
   }
}

struct ShimDropMatch {
   uint32_t sid;
   std::vector<Shim3DViewEntry *> found;
};

// Gathers matches without removing them, since a removal would change the cache while
// LRUCache_ForEach is still walking it.
void
ShimDropCollect(void *key, void *, void *clientData)
{
   ShimDropMatch *m = (ShimDropMatch *)clientData;
   Shim3DViewEntry *e = (Shim3DViewEntry *)key;
   if (e->key.sid == m->sid) {
      m->found.push_back(e);
   }
}

float
ShimChannel(uint32_t argb, uint32_t shift)
{
   return (float)((argb >> shift) & 0xFF) / 255.0f;
}

} // namespace

bool
ShimCache_CreateViews(ShimCache *cache)
{
   return ShimCacheCreate(cache, SHIM3D_VIEW_CACHE_SIZE, ShimHashKey<Shim3DViewEntry>,
                          ShimEqualKey<Shim3DViewEntry>, ShimViewFree);
}

bool
ShimCache_CreateBlends(ShimCache *cache)
{
   return ShimCacheCreate(cache, SHIM3D_BLEND_CACHE_SIZE, ShimHashKey<Shim3DBlendEntry>,
                          ShimEqualKey<Shim3DBlendEntry>, ShimBlendFree);
}

bool
ShimCache_CreateSamplers(ShimCache *cache)
{
   return ShimCacheCreate(cache, SHIM3D_SAMPLER_CACHE_SIZE, ShimHashKey<Shim3DSamplerEntry>,
                          ShimEqualKey<Shim3DSamplerEntry>, ShimSamplerFree);
}

void
ShimCache_Destroy(ShimCache *cache)
{
   if (cache->lru != NULL) {
      LRUCache_Destroy(cache->lru);
   }
   // Zeroing comes after the destroy because the free callbacks still write cache->count. The
   // cleared lru also makes a second call harmless.
   memset(cache, 0, sizeof *cache);
}

namespace {

/*
 * A miss: defines the view and caches it. Kept out of line so that a hit,
 * which most calls are, sets up no frame for this path.
 */
__attribute__((noinline)) void *
ShimDefineView(ShimCache *cache, const Shim3DViewKey &key)
{
   const uint32_t sid = key.sid;
   const RenderOpsSurface *s = ShimSurface(sid);
   if (s == NULL) {
      Log_WarningThrottled(&warnViews, "Shim3D: view of undefined surface %u\n", sid);
      return NULL;
   }
   uint32_t dim = ShimBackend()->GetSurfaceDimension(sid);
   uint64_t mips = s->numMipLevels != 0 ? s->numMipLevels : 1;
   // Dimension 4 has six slices per array element: an arraySize of 2 gives 12, so firstSlice 6
   // with sliceCount 6 passes and firstSlice 7 is refused. The sums below are 64-bit so that a
   // huge first index cannot wrap round to a small one.
   uint64_t slices = (uint64_t)(s->arraySize != 0 ? s->arraySize : 1) * (dim == 4 ? 6 : 1);
   if (key.mipCount == 0 || key.sliceCount == 0 ||
       (uint64_t)key.firstMip + key.mipCount > mips ||
       (uint64_t)key.firstSlice + key.sliceCount > slices) {
      Log_WarningThrottled(&warnViews, "Shim3D: view outside surface %u refused\n", sid);
      return NULL;
   }
   // Render-target and depth views of dimension 4 are defined as 2D. This must follow the slice
   // limit above, which needs the original dimension.
   if ((key.kind == SHIM3D_VIEW_RT || key.kind == SHIM3D_VIEW_DS) && dim == 4) {
      dim = SHIM3D_DIM_TEXTURE2D;
   }
   Shim3DViewDesc d = {};
   d.kind = key.kind;
   d.sid = sid;
   d.format = key.format;
   d.flag = (uint8_t)key.flag;
   d.dimension = dim;
   uint32_t w[7] = {key.firstMip, key.mipCount, key.firstSlice, key.sliceCount, 0, 0, 0};
   memcpy(d.words, w, sizeof w);
   void *view = ShimBackend()->DefineView(&d);
   // A failure is not cached, so the next request for this key tries again.
   if (view == NULL) {
      return NULL;
   }
   Shim3DViewEntry *e = (Shim3DViewEntry *)QELMemMgr_Calloc(QELMemKind_Shim3D, 1, sizeof *e);
   e->key = key;
   e->view = view;
   e->cache = cache;
   /* Count first: a full cache frees its oldest entry inside the insert. */
   cache->count++;
   LRUCache_Insert(cache->lru, e, e);
   return view;
}

} // namespace

// Returns a view the cache owns, or NULL if none could be defined. The hash taken here must stay
// equal to ShimHashKey<Shim3DViewEntry>, which hashed the entry on insertion, or hits would be
// missed.
void *
Shim3D_GetViewOfKey(ShimCache *cache, const Shim3DViewKey *key)
{
   /* Hashed here: the cache's own hash callback would cost an indirect call per hit. */
   Shim3DViewEntry *hit =
      (Shim3DViewEntry *)LRUCache_LookupHashed(cache->lru, key, CityHash64(key, sizeof *key));
   if (hit != NULL) {
      return hit->view;
   }
   return ShimDefineView(cache, *key);
}

void
Shim3D_DropSurfaceViews(ShimCache *cache, uint32_t sid)
{
   ShimDropMatch m{sid, {}};
   LRUCache_ForEach(cache->lru, ShimDropCollect, &m);
   for (Shim3DViewEntry *e : m.found) {
      // Set before the removal, because ShimViewFree passes it on to Shim3D_UnbindView, which then
      // marks the slots dirty instead of asking for the view to be fetched again.
      e->surfaceDestroyed = true;
      // The removal frees e, so the key passed in must not live inside it.
      Shim3DViewKey key = e->key;
      LRUCache_Remove(cache->lru, &key);
   }
}

void
Shim3D_ReserveViewCache(ShimCache *cache)
{
   ShimCacheReserve(cache, 29);
}

void
Shim3D_ReserveLegacySamplers(ShimCache *cache)
{
   ShimCacheReserve(cache, 20);
}

void *
Shim3D_GetLegacyBlendState(uint32_t blendEnable, uint32_t src, uint32_t dst, uint32_t op,
                           uint32_t separateAlpha, uint32_t srcAlpha, uint32_t dstAlpha,
                           uint32_t opAlpha, uint32_t mask0, uint32_t mask1, uint32_t mask2,
                           uint32_t mask3)
{
   ShimCache *cache = ShimBlendCache();
   Shim3DBlendEntry probe = {};
   uint32_t *k = probe.key;
   k[0] = blendEnable;
   // Settings that have no effect are normalised so that equivalent requests share an entry.
   // Without separateAlpha the alpha half repeats the colour half, and with blending off the
   // incoming factors are ignored.
   if (blendEnable != 0) {
      k[1] = src;
      k[2] = dst;
      k[3] = op;
      k[4] = separateAlpha != 0 ? srcAlpha : src;
      k[5] = separateAlpha != 0 ? dstAlpha : dst;
      k[6] = separateAlpha != 0 ? opAlpha : op;
   } else {
      /* Blending off is one, zero, add on both halves. */
      k[1] = k[4] = 2;
      k[2] = k[5] = 1;
      k[3] = k[6] = 1;
   }
   k[7] = mask0;
   k[8] = mask1;
   k[9] = mask2;
   k[10] = mask3;
   Shim3DBlendEntry *hit = (Shim3DBlendEntry *)LRUCache_Lookup(cache->lru, &probe);
   if (hit != NULL) {
      return hit->blend;
   }
   Shim3DBlendTarget targets[8] = {};
   for (uint32_t i = 0; i < 8; i++) {
      Shim3DBlendTarget &t = targets[i];
      t.blendEnable = (uint8_t)(blendEnable != 0);
      t.srcBlend = (uint8_t)k[1];
      t.destBlend = (uint8_t)k[2];
      t.blendOp = (uint8_t)k[3];
      t.srcBlendAlpha = (uint8_t)k[4];
      t.destBlendAlpha = (uint8_t)k[5];
      t.blendOpAlpha = (uint8_t)k[6];
      // The four masks cover targets 0 to 3, cut to their low four bits; targets 4 to 7 write all
      // channels.
      t.renderTargetWriteMask = (uint8_t)(i < 4 ? k[7 + i] & 15 : 15);
   }
   void *blend = ShimBackend()->DefineBlendState(0, 1, targets, 8);
   if (blend == NULL) {
      return NULL;
   }
   Shim3DBlendEntry *e = (Shim3DBlendEntry *)QELMemMgr_Calloc(QELMemKind_Shim3D, 1, sizeof *e);
   memcpy(e->key, probe.key, sizeof e->key);
   e->blend = blend;
   e->cache = cache;
   cache->count++;
   LRUCache_Insert(cache->lru, e, e);
   return blend;
}

void *
Shim3D_GetLegacySampler(ShimCache *cache, const uint32_t *ts, uint32_t format, uint32_t dimension)
{
   Shim3DSamplerEntry probe = {};
   Shim3DSamplerKey &k = probe.key;
   uint32_t u = ts[SVGA3D_TS_ADDRESSU] & 7, v = ts[SVGA3D_TS_ADDRESSV] & 7,
            w = ts[SVGA3D_TS_ADDRESSW] & 7;
   if (dimension == 4) {
      u = v = w = 6;
   }
   // Three bits per axis: u = 1, v = 3, w = 3 packs to 1 + 24 + 192 = 217.
   k.address = (uint16_t)(u | v << 3 | w << 6);
   uint32_t mipF = ts[SVGA3D_TS_MIPFILTER];
   uint32_t mip = mipF == 0 ? 0 : mipF == 1 ? 1 : 2;
   uint32_t mag = ts[SVGA3D_TS_MAGFILTER] < 2 ? 1 : 2;
   uint32_t min = ts[SVGA3D_TS_MINFILTER] < 2 ? 1 : 2;
   bool compare = format == SVGA3D_Z_D16 || format == SVGA3D_Z_D24S8 || format == SVGA3D_Z_D24X8;
   // Mip takes bits 1-2, mag bits 3-4, min bits 5-6 and compare bit 7. Mip 2, mag 2, min 1 without
   // compare gives 4 + 16 + 32 = 52.
   k.filter = (uint8_t)(mip << 1 | mag << 3 | min << 5 | (compare ? 0x80 : 0));
   k.borderColor = ts[SVGA3D_TS_BORDERCOLOR];
   float bias = FFPLegacyState_Float(ts[SVGA3D_TS_TEXTURE_LOD_BIAS]);
   k.lodBias = isfinite(bias) ? bias : 0.0f;
   k.mostDetailedMip = ts[SVGA3D_TS_TEXTURE_MIPMAP_LEVEL];
   // Without mip filtering the first mip has no effect. The bias matters only while mag and min
   // differ, as it can still tip the choice between them, so otherwise it is dropped to let more
   // states share a sampler.
   if (mip == 0) {
      k.mostDetailedMip = 0;
      if (mag == min) {
         k.lodBias = 0.0f;
      }
   }
   bool aniso = ts[SVGA3D_TS_MIPFILTER] == 3 || ts[SVGA3D_TS_MAGFILTER] == 3 ||
                ts[SVGA3D_TS_MINFILTER] == 3;
   uint32_t level = ts[SVGA3D_TS_TEXTURE_ANISOTROPIC_LEVEL];
   // The level counts only if one of the three filters is 3; otherwise it is fixed at 1, so a
   // stale level does not split the cache.
   k.maxAnisotropy = aniso ? (level == 0 ? 1 : level) : 1;

   Shim3DSamplerEntry *hit = (Shim3DSamplerEntry *)LRUCache_Lookup(cache->lru, &probe);
   if (hit != NULL) {
      return hit->sampler;
   }
   Shim3DSamplerDesc d = {};
   d.addressU = u;
   d.addressV = v;
   d.addressW = w;
   d.mipFilter = (uint8_t)mip;
   d.magFilter = (uint8_t)mag;
   d.minFilter = (uint8_t)min;
   d.compareEnable = compare;
   d.compareFunc = 4;
   // The key holds ARGB and the descriptor wants RGBA, hence the shifts 16, 8, 0, 24. 0x80FF0000
   // becomes red 1.0, green and blue 0 and alpha 128/255.
   d.borderColor[0] = ShimChannel(k.borderColor, 16);
   d.borderColor[1] = ShimChannel(k.borderColor, 8);
   d.borderColor[2] = ShimChannel(k.borderColor, 0);
   d.borderColor[3] = ShimChannel(k.borderColor, 24);
   d.minLOD = (float)k.mostDetailedMip;
   d.maxLOD = 1000.0f;
   if (mip == 0) {
      d.minLOD = 0.0f;
      // With equal filters the LOD is pinned to 0. With different ones, a range up to 0.25 keeps
      // positive LODs apart from zero, so minification can still be told from magnification while
      // the nearest mip stays 0.
      d.maxLOD = mag == min ? 0.0f : 0.25f;
   }
   d.mipLODBias = k.lodBias;
   d.maxAnisotropy = k.maxAnisotropy;
   void *sampler = ShimBackend()->DefineSampler(&d);
   if (sampler == NULL) {
      return NULL;
   }
   Shim3DSamplerEntry *e = (Shim3DSamplerEntry *)QELMemMgr_Calloc(QELMemKind_Shim3D, 1, sizeof *e);
   e->key = k;
   e->sampler = sampler;
   e->cache = cache;
   cache->count++;
   LRUCache_Insert(cache->lru, e, e);
   return sampler;
}
