/*
 * qelRenderOps.cpp --
 *
 *    The render-ops layer: the installed table in its protected page, the
 *    feature mask, surface ids and the surface table, image mapping and
 *    the fence ring.
 */
#include <string.h>

#include "log.h"
#include "qel.h"
#include "qelHost.h"
#include "qelMemMgr.h"
#include "qelRecordOps.h"
#include "renderOps.h"
#include "vm_assert.h"

// Keeps the renderer's function table, surface records, ids and fences in one static block, S.
// Installing a table copies it into the block's first page, which is writable only while being
// changed; the map wrappers and the fence code call through that copy, while surface calls use the
// table passed in. Surface ids index the surface table, where a format of zero marks a free entry.
// Fences are numbered in issue order, and a written surface carries the number of a fence that
// later maps can poll or wait for. Power-on must run first, since it allocates the tables and id
// bitmaps.
static_assert(sizeof(RenderOpsState) <= 32768, "the state block fits 32 KiB");

/* Page aligned so that its first page, the tables, can be protected alone. */
alignas(4096) RenderOpsState renderOpsState;
#define S renderOpsState

// Lengths that surfaceUsed can take, in ascending order because DefineSurface picks the first one
// greater than the new sid. For sid 256 that is 1024.
static const uint32_t usedLengthSteps[] = {
   256, 1024, 2048, 4096, 8192, 16384, 31449, 32768, RENDEROPS_MAX_SURFACES,
};

static void
RenderOpsProtect(bool readOnly)
{
   // Only the first 4096 bytes change protection. Fields beyond them, such as counters changed on
   // every map, must stay writable, so a field that is written outside Install must not move into
   // this page.
   QELHost_MemProtect(&renderOpsState, 4096, readOnly);
}

static bool
RenderOpsAllZero(const void *p, size_t len)
{
   const uint8_t *b = (const uint8_t *)p;
   for (size_t i = 0; i < len; i++) {
      if (b[i] != 0) {
         return false;
      }
   }
   return true;
}


/*
 *----------------------------------------------------------------------
 * Power and installation.
 *----------------------------------------------------------------------
 */

void
QELRenderOps_PowerOn(void)
{
   Log_Info("QELRenderOps: Powering on QELRenderOps\n");
   // Install leaves the first page read-only and power-off does not undo that, so a block that has
   // been used before must be unprotected before it is cleared. An untouched block is all zero and
   // needs neither step.
   if (!RenderOpsAllZero(&renderOpsState, sizeof renderOpsState)) {
      RenderOpsProtect(false);
      memset(&renderOpsState, 0, sizeof renderOpsState);
   }
   S.contextKinds = BitVector_Alloc(1024);
   S.defaultContext = -1;
   S.surfaces = (RenderOpsSurface *)QELMemMgr_Calloc(QELMemKind_RenderOps,
                                                     RENDEROPS_MAX_SURFACES,
                                                     sizeof(RenderOpsSurface));
   S.surfaceCapacity = RENDEROPS_MAX_SURFACES;
   S.surfaceUsed = 0;
   VERIFY(QELRenderOps_IdAllocatorInit(&S.surfaceIds, 256, RENDEROPS_MAX_SURFACES));
   VERIFY(QELRenderOps_IdAllocatorInit(&S.shadowIds, 4, RENDEROPS_NUM_SHADOWS));
   for (uint32_t i = 0; i < RENDEROPS_NUM_SHADOWS; i++) {
      S.shadows[i].format = 0;
      S.shadows[i].sid = -1;
   }
   // Install reads guard to choose the table, so it is set first. Install comes last because it
   // leaves the page read-only.
   S.guard = false;
   QELRenderOps_Install(NULL);
}

void
QELRenderOps_PowerOff(void)
{
   // Drops the id bitmaps, surface table and context bits. With surfaceUsed back at zero, any
   // later surface lookup fails its VERIFY instead of reading freed memory.
   QELRenderOps_IdAllocatorDestroy(&S.surfaceIds);
   QELRenderOps_IdAllocatorDestroy(&S.shadowIds);
   if (S.surfaces != NULL) {
      QELMemMgr_Free(QELMemKind_RenderOps, S.surfaces);
   }
   BitVector_Free(S.contextKinds);
   S.contextKinds = NULL;
   S.surfaces = NULL;
   S.surfaceCapacity = 0;
   S.surfaceUsed = 0;
}

// Fills three things: source keeps the caller's pointer, second a copy of that table, and
// installed the table really called, which is the guard table in guard mode. With NULL, second is
// zeroed, and so is installed unless guard mode is on. Because SetGuardMode installs again from
// source, the caller's table must outlive its installation.
void
QELRenderOps_Install(const RenderOps *ops)
{
   RenderOpsProtect(false);
   S.source = ops;
   if (ops != NULL) {
      memcpy(&S.second, ops, sizeof(RenderOps));
   } else {
      memset(&S.second, 0, sizeof(RenderOps));
   }
   if (S.guard) {
      memcpy(&S.installed, &QELRenderGuardOps, sizeof(RenderOps));
   } else if (ops != NULL) {
      memcpy(&S.installed, ops, sizeof(RenderOps));
   } else {
      memset(&S.installed, 0, sizeof(RenderOps));
   }
   RenderOpsProtect(true);

   // The copies are compared again once the page is read-only, so a bad copy or a change during
   // the install stops here rather than at a later call through a wrong pointer.
   VERIFY(S.source == ops);
   if (ops != NULL) {
      VERIFY(memcmp(&S.second, ops, sizeof(RenderOps)) == 0);
   } else {
      VERIFY(RenderOpsAllZero(&S.second, sizeof(RenderOps)));
   }
   if (S.guard) {
      VERIFY(memcmp(&S.installed, &QELRenderGuardOps, sizeof(RenderOps)) == 0);
   } else if (ops != NULL) {
      VERIFY(memcmp(&S.installed, ops, sizeof(RenderOps)) == 0);
   } else {
      VERIFY(RenderOpsAllZero(&S.installed, sizeof(RenderOps)));
   }
}

void
QELRenderOps_Set(const RenderOps *ops)
{
   QELRenderOps_Install(ops);
   S.rendererActive = true;
}

void
QELRenderOps_Clear(void)
{
   QELRenderOps_Install(NULL);
   S.rendererActive = false;
}

void
QELRenderOps_SetGuardMode(bool on)
{
   // The flag must change before the reinstall, which uses it to choose between the guard table
   // and the one at source.
   S.guard = on;
   QELRenderOps_Install(S.source);
}

// Caches the renderer's answers as one bit per feature. Set, Clear and SetGuardMode do not refresh
// the mask, so this has to run after them. With no active renderer even the VALID bit is clear; an
// active one without a HasFeature entry gets VALID alone.
void
QELRenderOps_UpdateFeatureFlags(void)
{
   if (!S.rendererActive) {
      S.featureMask = 0;
      return;
   }
   if (S.installed.HasFeature == NULL) {
      S.featureMask = 1u << RENDEROPS_FEATURE_VALID;
      return;
   }
   uint32_t mask = 0;
   for (uint32_t i = 0; i < RENDEROPS_FEATURE_COUNT; i++) {
      if (S.installed.HasFeature(i)) {
         mask |= 1u << i;
      }
   }
   S.featureMask = mask | (1u << RENDEROPS_FEATURE_VALID);
}

const RenderOps *
QELRenderOps_Installed(void)
{
   // The address stays the same across installs while the contents change, so a held pointer sees
   // the newest table.
   return &S.installed;
}

bool
QELRenderOps_HasFeatureBit(uint32_t bit)
{
   return (S.featureMask & (1u << bit)) != 0;
}


/*
 *----------------------------------------------------------------------
 * Ids.
 *----------------------------------------------------------------------
 */

bool
QELRenderOps_IdAllocatorInit(RenderOpsIdAllocator *ids, uint32_t size, uint32_t maxSize)
{
   ids->bits = BitVector_TryAlloc(size);
   ids->size = size;
   ids->maxSize = maxSize;
   ids->next = 0;
   return ids->bits != NULL;
}

void
QELRenderOps_IdAllocatorDestroy(RenderOpsIdAllocator *ids)
{
   BitVector_Free(ids->bits);
   ids->bits = NULL;
   ids->size = 0;
}

// Hands out ids round-robin: the search starts after the last id given, so a freed id is normally
// not reused until the cursor comes round again. After giving out and freeing 5, the next call
// tries 6.
uint32_t
QELRenderOps_AllocSurfaceId(RenderOpsIdAllocator *ids)
{
   for (;;) {
      uint32_t id;
      if (BitVector_NextBit32(ids->bits, ids->next, false, &id) && id < ids->size) {
         BitVector_Set(ids->bits, id);
         ids->next = (id + 1) % ids->size;
         return id;
      }
      // Ids below the cursor have not been searched yet, so go back to zero once before deciding
      // that the bitmap is full.
      if (ids->next != 0) {
         ids->next = 0;
         continue;
      }
      uint32_t count = (uint32_t)ids->bits->numBits;
      if (count == ids->maxSize) {
         Panic("QELRenderOps: Unable to assign new ID: reached maxSize=%d\n",
               (int)ids->maxSize);
      }
      // Doubles up to maxSize and moves the cursor to the first new bit. With 256 ids all taken,
      // the size becomes 512 and the next pass returns 256.
      uint32_t grown = 2 * count < ids->maxSize ? 2 * count : ids->maxSize;
      VERIFY(BitVector_Resize(&ids->bits, grown));
      ids->size = grown;
      ids->next = count;
   }
}

void
QELRenderOps_FreeSurfaceId(RenderOpsIdAllocator *ids, uint32_t id)
{
   BitVector_Clear(ids->bits, id);
}


/*
 *----------------------------------------------------------------------
 * Surfaces.
 *----------------------------------------------------------------------
 */

uint32_t
QELRenderOps_DefineSurface(const RenderOps *ops, uint16_t bindFlags, uint32_t usage,
                           uint32_t dimension, uint16_t miscFlags, uint32_t qelType,
                           uint32_t format, uint32_t numMipLevels, uint32_t multisampleCount,
                           uint32_t multisamplePattern, uint32_t qualityLevel, uint64_t size,
                           uint32_t depth, uint32_t arraySize, uint32_t bufferByteStride)
{
   uint32_t sid = QELRenderOps_AllocSurfaceId(&S.surfaceIds);
   // Entries up to the next step are marked free before surfaceUsed covers them, because lookups
   // trust the format of any sid below it.
   if (sid >= S.surfaceUsed) {
      uint32_t used = RENDEROPS_MAX_SURFACES;
      for (uint32_t step : usedLengthSteps) {
         if (step > sid) {
            used = step;
            break;
         }
      }
      VERIFY(used <= S.surfaceCapacity);
      for (uint32_t i = S.surfaceUsed; i < used; i++) {
         S.surfaces[i].format = 0;
      }
      S.surfaceUsed = used;
   }
   RenderOpsSurface *s = &S.surfaces[sid];
   // The id may have belonged to an earlier surface, so clearing the whole record also drops its
   // old fenceStamp.
   memset(s, 0, sizeof *s);
   // Must be nonzero for a live surface, since lookup and destroy treat zero as a free entry.
   s->format = format;
   // Size packs the width in the low 32 bits and the height in the high 32: 0x0000030000000400 is
   // 1024 by 768.
   s->width = (uint32_t)size;
   s->height = (uint32_t)(size >> 32);
   s->depth = depth;
   s->numMipLevels = numMipLevels;
   s->arraySize = arraySize;
   s->bufferByteStride = bufferByteStride;
   s->qelType = qelType;
   s->bindFlags = bindFlags;
   s->miscFlags = miscFlags;
   s->usage = usage;
   s->dimension = dimension;
   s->multisampleCount = multisampleCount;
   s->multisamplePattern = multisamplePattern;
   s->qualityLevel = qualityLevel;
   // qelType indexes typeCounts just below, so a value above QELTYPE_INVALID must not get past
   // this point.
   if (qelType > QELTYPE_INVALID) {
      NOT_REACHED();
   }
   S.typeCounts[qelType]++;
   ops->DefineRenderSurface(sid, bindFlags, usage, dimension, miscFlags, qelType, format,
                            numMipLevels, multisampleCount, multisamplePattern, qualityLevel,
                            size, depth, arraySize, bufferByteStride);
   return sid;
}

uint32_t
QELRenderOps_DefineSurfaceFromRecord(const RenderOps *ops, const RenderOpsSurface *r)
{
   return QELRenderOps_DefineSurface(ops, r->bindFlags, r->usage, r->dimension, r->miscFlags,
                                     r->qelType, r->format, r->numMipLevels,
                                     r->multisampleCount, r->multisamplePattern,
                                     r->qualityLevel,
                                     (uint64_t)r->width | ((uint64_t)r->height << 32),
                                     r->depth, r->arraySize, r->bufferByteStride);
}

const RenderOpsSurface *
QELRenderOps_GetSurface(uint32_t sid)
{
   VERIFY(sid < S.surfaceUsed && S.surfaces[sid].format != 0);
   return &S.surfaces[sid];
}

void
QELRenderOps_DestroySurface(const RenderOps *ops, uint32_t sid)
{
   RenderOpsSurface *s = &S.surfaces[sid];
   VERIFY(sid < S.surfaceUsed && s->format != 0);
   S.typeCounts[s->qelType]--;
   ops->DestroyRenderSurface(sid, sid, s->qelType);
   // The entry is marked free only after the renderer's destroy call, so the record is still valid
   // during it. The id goes back last.
   s->format = 0;
   QELRenderOps_FreeSurfaceId(&S.surfaceIds, sid);
}


/*
 *----------------------------------------------------------------------
 * Mapping.
 *----------------------------------------------------------------------
 */

void *
QELRenderOps_MapImage(const RenderOps *ops, const RenderOpsImageId *image, uint32_t flags,
                      RenderOpsMappedImage *mapped)
{
   const RenderOpsSurface *s = QELRenderOps_GetSurface(image->sid);
   uint32_t mip = image->mip;
   SVGA3dBox box;
   box.x = box.y = box.z = 0;
   // Each mip level halves the size, with a floor of 1: width 5 gives 2 at mip 1 and 1 at mip 3.
   // The test on mip avoids shifting a 32-bit value by 32 or more, which is undefined.
   box.w = mip < 32 && (s->width >> mip) > 1 ? s->width >> mip : 1;
   box.h = mip < 32 && (s->height >> mip) > 1 ? s->height >> mip : 1;
   box.d = mip < 32 && (s->depth >> mip) > 1 ? s->depth >> mip : 1;
   return QELRenderOps_MapBox(ops, image, &box, flags, mapped);
}

void *
QELRenderOps_MapBox(const RenderOps *ops, const RenderOpsImageId *image, const SVGA3dBox *box,
                    uint32_t flags, RenderOpsMappedImage *mapped)
{
   /* A partial write must see the old contents around it. */
   if ((flags & (RENDEROPS_MAP_WRITE | RENDEROPS_MAP_DISCARD)) == RENDEROPS_MAP_WRITE) {
      flags = (flags | RENDEROPS_MAP_READ) & ~(uint32_t)RENDEROPS_MAP_FENCE_WAIT;
   }
   // The caller's structure is fully overwritten, so it needs no setup. It records the adjusted
   // flags, not those passed in.
   memset(mapped, 0, sizeof *mapped);
   mapped->image = *image;
   mapped->box = *box;
   mapped->shadowIndex = -1;
   mapped->flags = flags;
   return ops->MapImage(mapped);
}

void
QELRenderOps_EndImageAccess(const RenderOps *ops, RenderOpsMappedImage *mapped)
{
   ops->UnmapImage(mapped);
}

void
QELRenderOps_UnmapImage(const RenderOps *ops, RenderOpsMappedImage *mapped)
{
   ops->UnmapImage(mapped);
}

void *
QELRenderOps_MapSurfaceImage(const RenderOpsImageId *image, uint32_t flags,
                             RenderOpsMappedImage *mapped)
{
   // Counts maps made through the installed table; each must be paired with an unmap wrapper,
   // which lowers the count again.
   S.outstandingMaps++;
   return QELRenderOps_MapImage(&S.installed, image, flags, mapped);
}

void
QELRenderOps_UnmapSurfaceImage(RenderOpsMappedImage *mapped)
{
   S.outstandingMaps--;
   QELRenderOps_UnmapImage(&S.installed, mapped);
}

void *
QELRenderOps_MapRegion(const RenderOpsImageId *image, const SVGA3dBox *box, uint32_t flags,
                       RenderOpsMappedImage *mapped)
{
   S.outstandingMaps++;
   return QELRenderOps_MapBox(&S.installed, image, box, flags, mapped);
}

void
QELRenderOps_UnmapRegion(RenderOpsMappedImage *mapped)
{
   S.outstandingMaps--;
   QELRenderOps_UnmapImage(&S.installed, mapped);
}


/*
 *----------------------------------------------------------------------
 * Fences.
 *----------------------------------------------------------------------
 */

static void
RenderOpsRetireOldest(void)
{
   RenderOpsFence *f = &S.fences[S.fenceHead];
   S.fencesOutstanding--;
   S.fencesRetired++;
   S.fenceHead = (S.fenceHead + 1) % RENDEROPS_FENCE_RING;
   if (f->eventMask != 0) {
      S.maskedFences--;
      QEL_PostPendingEvents(f->eventMask);
   }
}

static bool
RenderOpsPollOldest(void)
{
   bool done = S.installed.PollFence(S.fences[S.fenceHead].handle);
   if (done) {
      RenderOpsRetireOldest();
   }
   return done;
}

uint64_t
QELRenderOps_IssueFence(void)
{
   // A full ring has head equal to tail, so the oldest fence must finish and give up its slot
   // before a new handle is stored.
   if (S.fencesOutstanding == RENDEROPS_FENCE_RING) {
      S.installed.WaitFence(S.fences[S.fenceHead].handle);
      RenderOpsRetireOldest();
   }
   RenderOpsFence *f = &S.fences[S.fenceTail];
   f->handle = S.installed.CreateFence();
   // The new fence takes over all deferred events, which are then cleared so that they are posted
   // once, when it retires. maskedFences counts the outstanding fences that carry events.
   f->eventMask = S.deferredEvents;
   if (f->eventMask != 0) {
      S.maskedFences++;
      S.deferredEvents = 0;
   }
   S.fenceTail = (S.fenceTail + 1) % RENDEROPS_FENCE_RING;
   S.fencesOutstanding++;
   S.lastFence = S.fencesRetired + S.fencesOutstanding;
   QEL_PostPendingEvents(0x800000);
   return S.lastFence;
}

void
QELRenderOps_WaitForFence(uint64_t n)
{
   // A surface stamp can name the fence that comes next but has not been issued. With 7 retired
   // and 2 outstanding, waiting for 10 issues fence 10, then retires 8, 9 and 10.
   if (n > S.lastFence) {
      QELRenderOps_IssueFence();
   }
   while (S.fencesRetired < n && S.fencesOutstanding > 0) {
      S.installed.WaitFence(S.fences[S.fenceHead].handle);
      RenderOpsRetireOldest();
   }
}

// Never blocks and never issues a fence. Polling goes oldest first and stops at the first
// unfinished one, so a number not yet issued gives false.
bool
QELRenderOps_FencePassed(uint64_t n)
{
   while (S.fencesRetired < n && S.fencesOutstanding > 0) {
      if (!RenderOpsPollOldest()) {
         break;
      }
   }
   return S.fencesRetired >= n;
}

void
QELRenderOps_SyncSurfaceForMap(uint32_t sid, uint32_t *flags, bool noWait)
{
   RenderOpsSurface *s = &S.surfaces[sid];
   VERIFY(sid < S.surfaceUsed && s->format != 0);
   if (s->fenceStamp != 0) {
      // If the flag is set and the fence has passed, the flag stays. Otherwise a noWait caller
      // gets it cleared instead of blocking, and other callers wait here.
      if ((*flags & RENDEROPS_MAP_FENCE_WAIT) && QELRenderOps_FencePassed(s->fenceStamp)) {
         /* Nothing more is needed. */
      } else if (noWait) {
         *flags &= ~(uint32_t)RENDEROPS_MAP_FENCE_WAIT;
      } else {
         QELRenderOps_WaitForFence(s->fenceStamp);
      }
   }
   if ((*flags & (RENDEROPS_MAP_WRITE | RENDEROPS_MAP_FENCE_WAIT)) == RENDEROPS_MAP_WRITE) {
      // Stamps the write with the number the next issued fence will get: 7 retired and 2
      // outstanding give 10. A write that still has FENCE_WAIT set keeps its old stamp.
      s->fenceStamp = S.fencesRetired + S.fencesOutstanding + 1;
   }
}

void
QELRenderOps_RetireFences(void)
{
   // Polls only while some outstanding fence carries events. Fences without events that are ahead
   // of it retire on the way, since the ring empties in order.
   while (S.maskedFences > 0 && S.fencesOutstanding > 0) {
      if (!RenderOpsPollOldest()) {
         break;
      }
   }
}
