/*
 * qelBasicOps.cpp --
 *
 *    The CPU renderer: one block of host memory per surface, every 2D
 *    operation on the calling thread, fences that complete at once. Also
 *    the capability record's conversions.
 */
#include <math.h>
#include <string.h>

#include <utility>
#include <vector>

#include "dynarray.h"
#include "log.h"
#include "pixelStore.h"
#include "qelMemMgr.h"
#include "raster.h"
#include "renderOps.h"
#include "svga3dBlt.h"
#include "svga3dLogicOps.h"
#include "vm_assert.h"

/* Stores from this size on start on a page. */
static constexpr uint32_t kPageAlignedFrom = 64 * 1024;

// State of the one CPU renderer in the process. BasicOpsStart clears all of it, so nothing carries
// over from an earlier run.
static struct {
   bool started;
   SlotArray surfaces;   /* 8-byte slots: the block of each surface id */
} basicOps;

/* Surfaces whose block is a shared store, not their own (few: the VNC screens). */
static std::vector<std::pair<uint32_t, PixelStore *>> basicOpsStores;

// A linear search that returns end() when the surface has memory of its own. The iterator does not
// outlive an erase or an emplace_back on the list.
static std::vector<std::pair<uint32_t, PixelStore *>>::iterator
BasicOpsFindStore(uint32_t sid)
{
   auto it = basicOpsStores.begin();
   while (it != basicOpsStores.end() && it->first != sid) {
      ++it;
   }
   return it;
}

// Chooses the memory kind a block is charged to. Allocation and release both come through here, so
// a surface must be destroyed with the qelType it was defined with, or its bytes would be taken
// off another kind.
static QELMemKind
BasicOpsMemKind(uint32_t qelType)
{
   switch (qelType) {
   case 0: return 38; /* "HostedSurface" */
   case 1: return QELMemKind_Devel;
   case 6: return 63; /* "SVGAVO" */
   case 7: return 17; /* "SVGAScreen" */
   case 9: return 18; /* "VGAScreen" */
   case 10: return 16; /* "SWBScreenComp" */
   case 11: return 34; /* "SWBWinComp" */
   case 12: return 22; /* "SWBScreenTemp" */
   case 2: case 3: case 4: case 5: case 8: case 13: case 14: case 15:
      return QELMemKind_QELBasicOps;
   case 16:
      VERIFY(false);
      return 0;
   default:
      NOT_REACHED();
   }
}

void *
QELBasicOps_SurfaceBlock(uint32_t sid)
{
   // NULL stands for an id beyond the array, and a destroyed surface gives NULL as well because
   // BasicOpsDestroy clears its slot.
   if (sid >= SlotArray_Count(&basicOps.surfaces)) {
      return NULL;
   }
   return *(void **)SlotArray_AddressOf(&basicOps.surfaces, sid);
}

// Room for four ids is made at first and BasicOpsDefine grows it on demand. Of the caps only the
// texture size, 0x8000 = 32768, is set; the rest stays zero. The pool reserved here is given back
// in BasicOpsStop.
static bool
BasicOpsStart(RenderOpsCaps *caps)
{
   memset(&basicOps, 0, sizeof basicOps);
   VERIFY(SlotArray_Init(&basicOps.surfaces, 4, sizeof(void *)));
   basicOps.started = true;
   memset(caps, 0, sizeof *caps);
   caps->maxTextureSize = 0x8000;
   QELMemMgr_ReservePool(QELMemKind_QELBasicOps, true);
   return true;
}

static void
BasicOpsStop(void)
{
   // Drops the references still held on shared stores before the slot array goes. A surface's own
   // block is not freed here but in BasicOpsDestroy.
   for (auto &entry : basicOpsStores) {
      PixelStore_Release(entry.second);
   }
   basicOpsStores.clear();
   SlotArray_Destroy(&basicOps.surfaces);
   QELMemMgr_ReservePool(QELMemKind_QELBasicOps, false);
   basicOps.started = false;
}

// Offers features 0 and 2. The valid range ends at 11, and a larger number ends the program
// instead of answering false.
static bool
BasicOpsHasFeature(uint32_t feature)
{
   if (feature > 11) {
      NOT_REACHED();
   }
   return feature == 0 || feature == 2;
}

static void BasicOpsNop(uint64_t) {}
// Operations finish on the calling thread before they return, so there is nothing to wait for. One
// constant serves as every fence, waiting does nothing and polling answers true.
static uint64_t BasicOpsCreateFence(void) { return 1; }
static void BasicOpsWaitFence(uint64_t) {}
static bool BasicOpsPollFence(uint64_t) { return true; }

/* A surface's block: one image, since further mips and slices get no storage. */
static uint32_t
BasicOpsBlockBytes(uint32_t format, uint32_t width, uint32_t height, uint32_t depth)
{
   SVGA3dSize sz = { width, height, depth };
   return SVGA3dSurface_CalcTotalSize((SVGA3dSurfaceFormat)format, &sz, 1, 1, 1, 0);
}

/* Gives a surface's block back: the store it shows, or its own memory. */
static void
BasicOpsFreeBlock(uint32_t sid, uint32_t qelType)
{
   // A surface shows either a shared store, which loses one reference, or its own block, which is
   // freed. The slot keeps its old pointer, so each caller must overwrite it right away:
   // BasicOpsDestroy with NULL, QELBasicOps_AdoptStore with the store's bytes.
   auto it = BasicOpsFindStore(sid);
   if (it != basicOpsStores.end()) {
      PixelStore_Release(it->second);
      basicOpsStores.erase(it);
   } else {
      QELMemMgr_Free(BasicOpsMemKind(qelType), *(void **)SlotArray_AddressOf(&basicOps.surfaces, sid));
   }
}

static void
BasicOpsDefine(uint32_t sid, uint16_t, uint32_t, uint32_t, uint16_t, uint32_t qelType,
               uint32_t format, uint32_t, uint32_t, uint32_t, uint32_t, uint64_t size,
               uint32_t depth, uint32_t, uint32_t)
{
   if (sid >= SlotArray_Count(&basicOps.surfaces)) {
      // The array grows just far enough for the new id: defining surface 9 with four slots present
      // makes it ten. The slot's address is taken only after this.
      if (!SlotArray_SetCount(&basicOps.surfaces, sid + 1)) {
         Panic("QELBasicOps: Unable to expand surface array.\n");
      }
   }
   SlotArray_SetUsed(&basicOps.surfaces, sid, true);
   // The size argument holds the width in its low half and the height in its high half. At 4 bytes
   // a pixel, 128 by 128 gives 65536 bytes, exactly the limit, and is page-aligned; 64 by 64 gives
   // 16384 and is not.
   uint32_t bytes = BasicOpsBlockBytes(format, (uint32_t)size, (uint32_t)(size >> 32), depth);
   /*
    * Large stores page-aligned, as the VNC framebuffer is: copies of whole
    * frames between them and into a window's store run between equal page
    * offsets, where string moves keep their speed. Small ones (cursors,
    * guest surfaces by the thousand) would waste up to a page each.
    */
   *(void **)SlotArray_AddressOf(&basicOps.surfaces, sid) =
      bytes >= kPageAlignedFrom ? QELMemMgr_AllocAligned(BasicOpsMemKind(qelType), bytes, 4096)
                                : QELMemMgr_Alloc(BasicOpsMemKind(qelType), bytes);
}

static void
BasicOpsDestroy(uint32_t sid, uint32_t, uint32_t qelType)
{
   // The block must go before the slot is cleared, because BasicOpsFreeBlock reads the pointer
   // from the slot.
   BasicOpsFreeBlock(sid, qelType);
   *(void **)SlotArray_AddressOf(&basicOps.surfaces, sid) = NULL;
   SlotArray_SetUsed(&basicOps.surfaces, sid, false);
}

// Makes a defined surface show a shared store in place of its own block. The old pixels are not
// carried over: from here on the surface has whatever the store contains. On false nothing has
// changed.
bool
QELBasicOps_AdoptStore(uint32_t sid, PixelStore *store)
{
   if (!basicOps.started || sid >= SlotArray_Count(&basicOps.surfaces) ||
       !SlotArray_IsUsed(&basicOps.surfaces, sid)) {
      return false;
   }
   const RenderOpsSurface *s = QELRenderOps_GetSurface(sid);
   // The store may be larger than the surface's image but not smaller, since the drawing code
   // works from the surface's size and never looks at the store's.
   if (s == NULL ||
       PixelStore_Size(store) < BasicOpsBlockBytes(s->format, s->width, s->height, s->depth)) {
      return false;
   }
   // Freeing first also removes an earlier entry for this id, so the list never has two stores for
   // one surface.
   BasicOpsFreeBlock(sid, s->qelType);
   // This reference lasts until BasicOpsFreeBlock or BasicOpsStop releases it.
   PixelStore_Retain(store);
   basicOpsStores.emplace_back(sid, store);
   *(void **)SlotArray_AddressOf(&basicOps.surfaces, sid) = PixelStore_Bytes(store);
   return true;
}

// Tells whether the CPU renderer is both started and the installed one. The test is on a function
// pointer, not on the table's address, so a copy of the table would count too.
bool
QELBasicOps_IsInstalled(void)
{
   const RenderOps *ops = QELRenderOps_Installed();
   return basicOps.started && ops != NULL && ops->DefineRenderSurface == BasicOpsDefine;
}

PixelStore *
QELBasicOps_SurfaceStore(uint32_t sid)
{
   // The store is returned without an added reference, so a caller that wants to keep it past the
   // surface's life must retain it. NULL means the surface uses its own memory.
   auto it = BasicOpsFindStore(sid);
   return it != basicOpsStores.end() ? it->second : NULL;
}


/* The image (format, mip size, pitches, block) of a surface. */
static void
BasicOpsImage(const RenderOpsImageId *id, SVGA3dSurfaceImage *img)
{
   // The id must name a defined surface, as its record is read straight away.
   const RenderOpsSurface *s = QELRenderOps_GetSurface(id->sid);
   uint32_t mip = id->mip;
   memset(img, 0, sizeof *img);
   img->format = (SVGA3dSurfaceFormat)s->format;
   // Each mip halves the size and never falls below 1: a width of 100 gives 12 at mip 3 and 1 at
   // mip 7. The mip < 32 test comes first because shifting a 32-bit value by 32 or more is
   // undefined in C++.
   img->size.width = mip < 32 && (s->width >> mip) > 1 ? s->width >> mip : 1;
   img->size.height = mip < 32 && (s->height >> mip) > 1 ? s->height >> mip : 1;
   img->size.depth = mip < 32 && (s->depth >> mip) > 1 ? s->depth >> mip : 1;
   img->rowPitch = SVGA3dSurface_CalcPitch(&g_SVGA3dSurfaceDescs[s->format], &img->size);
   // The slice pitch starts at 0 and BasicOpsMap uses it only after SVGA3dSurface_FillImageInfo
   // has run, so that call has to come after the fields above are set.
   img->slicePitch = 0;
   img->data = QELBasicOps_SurfaceBlock(id->sid);
   SVGA3dSurface_FillImageInfo(img);
}

// Hands out a pointer straight into the surface's block, with no copy, so writes through it take
// effect at once.
static void *
BasicOpsMap(RenderOpsMappedImage *m)
{
   SVGA3dSurfaceImage img;
   BasicOpsImage(&m->image, &img);
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[img.format];
   m->info = img;
   // Only formats with one texel per block can point at a single texel. For the others the whole
   // image is returned and the box is left to the caller.
   if (desc->blockWidth == 1 && desc->blockHeight == 1 && desc->blockDepth == 1) {
      m->info.size.width = m->box.w;
      m->info.size.height = m->box.h;
      m->info.size.depth = m->box.d;
      // With 4-byte texels and a row pitch of 400, a box at x 7, y 3 starts 3 * 400 + 7 * 4 = 1228
      // bytes in. Size and pointer shrink to the box but the pitches stay those of the whole
      // image, so a caller must step rows by rowPitch and not by the box width. The size_t casts
      // keep the products from wrapping at 32 bits.
      m->info.data = (uint8_t *)img.data + (size_t)m->box.y * img.rowPitch +
                     (size_t)m->box.z * img.slicePitch +
                     (size_t)m->box.x * desc->bytesPerBlock;
   }
   return m->info.data;
}

static void
BasicOpsUnmap(RenderOpsMappedImage *m)
{
   // There is nothing to upload, since the caller wrote into the block itself. Clearing the
   // pointer ends its use through this record.
   m->info.data = NULL;
}

static void BasicOpsInitContents(uint32_t sid) { QELRenderOps_GenericZeroSurface(&qelBasicOps, sid); }
// Goes through the table's InitSurfaceContents slot, so both operations end in the same generic
// zeroing.
static void BasicOpsZero(uint32_t sid) { qelBasicOps.InitSurfaceContents(sid); }

static void
BasicOpsFillOnes(const RenderOpsImageId *image)
{
   // The generic helpers used in this renderer are given this table explicitly, so they do not
   // depend on which renderer is installed.
   QELRenderOps_GenericFillSurfaceOnes(&qelBasicOps, image);
}

static void
BasicOpsImageCopy(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                  const SVGA3dCopyBox *box)
{
   SVGA3dSurfaceImage si, di;
   // Both images come from BasicOpsImage, so each side has the size and pitch of its own mip.
   BasicOpsImage(src, &si);
   BasicOpsImage(dst, &di);
   SVGA3dSurface_CopyBox(&si, &di, box);
}

static void
BasicOpsIntraCopy(const RenderOpsImageId *image, const SVGA3dCopyBox *box)
{
   QELRenderOps_GenericIntraSurfaceCopy(&qelBasicOps, image, box);
}

// Shared by the stretch and the window blit. It reads no mip from the ids and takes a row as width
// * 4 bytes, so it is meant for the top level of 32-bit surfaces.
static void
BasicOpsScale(const RenderOpsImageId *src, const RenderOpsImageId *dst, const Rect *srcRect,
              const Rect *dstRect, const Rect *clipIn, uint32_t filter)
{
   const RenderOpsSurface *ss = QELRenderOps_GetSurface(src->sid);
   const RenderOpsSurface *ds = QELRenderOps_GetSurface(dst->sid);
   Rect clip;
   // Drawing is limited to the part of the clip inside the destination, and an empty overlap draws
   // nothing. The full dstRect is still passed on, so clipping does not change the scale.
   if (!Rect_Intersect(&clip, clipIn, dstRect)) {
      return;
   }
   void *sp = QELBasicOps_SurfaceBlock(src->sid);
   void *dp = QELBasicOps_SurfaceBlock(dst->sid);
   Raster_ScaleRect(dp, ds->width * 4, dstRect, &clip, sp, ss->width * 4, srcRect,
                    filter != 0 ? RASTER_SCALE_FILTER : RASTER_SCALE_NEAREST);
   // When the source has no alpha channel but the destination does, the fourth byte copied is only
   // padding. It is set to 255 over the clipped area, so an X8R8G8B8 picture arrives opaque in an
   // A8R8G8B8 surface.
   if ((g_SVGA3dSurfaceDescs[ds->format].blockDesc & SVGA3DBLOCKDESC_ALPHA) &&
       !(g_SVGA3dSurfaceDescs[ss->format].blockDesc & SVGA3DBLOCKDESC_ALPHA)) {
      Raster_SetAlpha(dp, ds->width * 4, 255, (uint32_t)clip.left, (uint32_t)clip.top,
                      (uint32_t)(clip.right - clip.left), (uint32_t)(clip.bottom - clip.top));
   }
}

static void
BasicOpsStretchBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                   const Rect *srcRect, const Rect *dstRect, uint32_t filter)
{
   // The destination rectangle serves as its own clip, so the intersection leaves it whole.
   BasicOpsScale(src, dst, srcRect, dstRect, dstRect, filter);
}

static void
BasicOpsWindowScaleBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                       const SVGA3dBox *sb, const SVGA3dBox *db, const Rect *clip)
{
   // Boxes have a corner and a size while Rect has edges: x 10 with w 30 becomes left 10, right
   // 40. This blit always filters.
   Rect sr = { (int32_t)sb->x, (int32_t)sb->y, (int32_t)(sb->x + sb->w), (int32_t)(sb->y + sb->h) };
   Rect dr = { (int32_t)db->x, (int32_t)db->y, (int32_t)(db->x + db->w), (int32_t)(db->y + db->h) };
   BasicOpsScale(src, dst, &sr, &dr, clip, 1);
}

static void
BasicOpsPaletteBlt(const RenderOpsImageId *src, const RenderOpsImageId *palette,
                   const RenderOpsImageId *dst, const RenderOpsPaletteBlt *blt)
{
   QELRenderOps_GenericPaletteBlt(&qelBasicOps, src, palette, dst, blt);
}

static void
BasicOpsBitBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst, uint16_t rop,
               const SVGA3dCopyBox *box)
{
   uint32_t op;
   // Only these two codes are accepted and translated to the raster code's numbering; another
   // value ends the program.
   if (rop == 3) {
      op = 1;
   } else if (rop == 5) {
      op = 6;
   } else {
      NOT_REACHED();
   }
   const RenderOpsSurface *ss = QELRenderOps_GetSurface(src->sid);
   const RenderOpsSurface *ds = QELRenderOps_GetSurface(dst->sid);
   Raster_ROPCopyRect(QELBasicOps_SurfaceBlock(dst->sid), ds->width * 4,
                      QELBasicOps_SurfaceBlock(src->sid), ss->width * 4, 4, box->srcx,
                      box->srcy, op, box->x, box->y, box->w, box->h);
}

static void
BasicOpsColorFill(const RenderOpsImageId *image, uint32_t color, const RenderOpsArea *area)
{
   QELRenderOps_GenericColorFill(&qelBasicOps, image, color, area);
}

static void
BasicOpsAlphaBlend(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                   const SVGA3dBox *sb, const SVGA3dBox *db)
{
   const RenderOpsSurface *ss = QELRenderOps_GetSurface(src->sid);
   const RenderOpsSurface *ds = QELRenderOps_GetSurface(dst->sid);
   // The blended size comes from the destination box. The source box gives only its corner, so
   // nothing is scaled.
   SVGA3dBlt_BlendRect32(QELBasicOps_SurfaceBlock(src->sid), sb->x, sb->y, ss->width * 4,
                         QELBasicOps_SurfaceBlock(dst->sid), db->x, db->y, ds->width * 4,
                         db->w, db->h);
}

static void
BasicOpsColorKey(const RenderOpsImageId *dst, const RenderOpsImageId *key,
                 const RenderOpsImageId *src, uint32_t keyValue, const RenderOpsPoint *pt,
                 const Rect *dstRect)
{
   QELRenderOps_GenericApplyColorKey(&qelBasicOps, dst, key, src, keyValue, pt, dstRect);
}

static void
BasicOpsChangeMap(const RenderOpsImageId *dst, const RenderOpsImageId *src, const Region *rgn,
                  int32_t *format, void *out, uint32_t outSize, uint32_t *written,
                  void *hostPixels, uint64_t unused, uint32_t hostPitch)
{
   QELRenderOps_GenericGetChangeMap(&qelBasicOps, dst, src, rgn, format, out, outSize, written,
                                    hostPixels, unused, hostPitch);
}

static void
BasicOpsWrite(const SVGA3dSurfaceImage *host, const RenderOpsImageId *dst, uint32_t flags,
              const SVGA3dCopyBox *box)
{
   QELRenderOps_GenericWriteImage(&qelBasicOps, host, dst, flags, box);
}

static void
BasicOpsRead(const RenderOpsImageId *src, const SVGA3dSurfaceImage *host,
             const SVGA3dCopyBox *box)
{
   QELRenderOps_GenericReadImage(&qelBasicOps, src, host, box);
}

static RenderOps
BasicOpsBuild(void)
{
   RenderOps t;
   // Slots not assigned below stay null, so an operation this renderer lacks can be told by its
   // null pointer.
   memset(&t, 0, sizeof t);
   t.StartRenderer = BasicOpsStart;
   t.StopRenderer = BasicOpsStop;
   t.HasFeature = BasicOpsHasFeature;
   t.ReservedOp3 = BasicOpsNop;
   t.CreateFence = BasicOpsCreateFence;
   t.WaitFence = BasicOpsWaitFence;
   t.PollFence = BasicOpsPollFence;
   t.DefineRenderSurface = BasicOpsDefine;
   t.DestroyRenderSurface = BasicOpsDestroy;
   t.ZeroSurface = BasicOpsZero;
   t.InitSurfaceContents = BasicOpsInitContents;
   t.FillSurfaceOnes = BasicOpsFillOnes;
   t.ImageCopy = BasicOpsImageCopy;
   t.IntraSurfaceCopy = BasicOpsIntraCopy;
   t.ImageStretchBlt = BasicOpsStretchBlt;
   t.WindowScaleBlt = BasicOpsWindowScaleBlt;
   t.PaletteBlt = BasicOpsPaletteBlt;
   t.ImageBitBlt = BasicOpsBitBlt;
   t.ImageColorFill = BasicOpsColorFill;
   t.ImageAlphaBlend = BasicOpsAlphaBlend;
   t.ApplyColorKey = BasicOpsColorKey;
   t.GetChangeMap = BasicOpsChangeMap;
   t.WriteImage = BasicOpsWrite;
   t.ReadImage = BasicOpsRead;
   t.MapImage = BasicOpsMap;
   t.UnmapImage = BasicOpsUnmap;
   return t;
}

// The table is filled by a function call while the program's static objects are constructed, so a
// static initializer in another source file cannot count on finding it ready.
const RenderOps qelBasicOps = BasicOpsBuild();


/*
 *----------------------------------------------------------------------
 * Capability records.
 *----------------------------------------------------------------------
 */

void
QELRenderCaps_ToCapsDesc(SVGA3dCapsDesc *d, const RenderOpsCaps *c, bool roundUp)
{
   memset(d, 0, sizeof *d);
   d->has3D = c->has3D;
   d->baseLevel = 11;
   // Point sizes can be fractional: 63.5 becomes 64 with roundUp and 63 without.
   d->maxPointSize = roundUp ? (uint32_t)ceilf(c->maxPointSize) : (uint32_t)c->maxPointSize;
   d->maxTextureSize = c->maxTextureSize;
   d->maxVolumeExtent = c->maxVolumeExtent;
   d->maxAnisotropy = c->maxAnisotropy;
   d->lineStipple = c->capByte1;
   d->dxMaxConstantBuffers = c->capLimit;
   d->dxProvokingVertex = c->capByte2;
   d->sm41 = c->capByte3;
   d->multisample2x = c->capByte5;
   d->multisample4x = c->capByte6;
   d->logicOps = c->capByte8;
   // capByte4 decides several fields at once: the BC6/BC7 level of 9, sm5 and multisample8x. It
   // also gates gl43, so capByte10 has no effect while capByte4 is zero.
   d->bc67Level = c->capByte4 ? 9 : 0;
   d->sm5 = c->capByte4 ? 1 : 0;
   d->multisample8x = c->capByte4 ? 1 : 0;
   d->msFullQuality = c->capByte7;
   d->logicBlendOps = c->capByte9;
   d->maxForcedSampleCount = c->maxSampleCount;
   d->gl43 = c->capByte4 ? c->capByte10 : 0;
}

void
QELRenderCaps_ToDevCaps(SVGA3dDevCaps *devCaps, const RenderOpsCaps *caps)
{
   SVGA3dCapsDesc d;
   // Rounds the point size down, so the value reported is never above what the renderer gave.
   QELRenderCaps_ToCapsDesc(&d, caps, false);
   SVGA3dDevCaps_FromCapsDesc(devCaps, &d);
}

void
QELRenderCaps_Log(const RenderOpsCaps *caps)
{
   // Only these devcap indices are logged. Each must be below SVGA3D_DEVCAP_MAX, the size of the
   // bit vector they are set in.
   static const uint32_t logged[] = { 0, 17, 19, 20, 21, 22, 23, 24, 40, 41, 88, 98, 99,
                                      244, 245, 246, 247, 248, 249, 258, 260, 261 };
   SVGA3dDevCaps dc;
   QELRenderCaps_ToDevCaps(&dc, caps);
   BitVector *mask = BitVector_Alloc(SVGA3D_DEVCAP_MAX);
   for (uint32_t i : logged) {
      BitVector_Set(mask, i);
   }
   SVGA3dDevCaps_Log(&dc, mask, 1);
   BitVector_Free(mask);
}

// Compares the records after conversion to devcaps, not field by field. Differences lost in the
// conversion do not count: point sizes of 63.2 and 63.9 both become 63.
bool
QELRenderCaps_Compare(const RenderOpsCaps *a, const RenderOpsCaps *b)
{
   SVGA3dDevCaps da, db;
   QELRenderCaps_ToDevCaps(&da, a);
   QELRenderCaps_ToDevCaps(&db, b);
   return SVGA3dDevCaps_Compare(&da, &db);
}

// Uses the same conversion as QELRenderCaps_Compare, so the differences logged are in the terms
// that function judges by.
void
QELRenderCaps_LogDiff(const RenderOpsCaps *a, const RenderOpsCaps *b)
{
   SVGA3dDevCaps da, db;
   QELRenderCaps_ToDevCaps(&da, a);
   QELRenderCaps_ToDevCaps(&db, b);
   SVGA3dDevCaps_LogDiff(&da, &db);
}
