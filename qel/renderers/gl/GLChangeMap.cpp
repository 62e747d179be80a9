/*
 * GLChangeMap.cpp --
 *
 *    The GPU change map: which 8x8 blocks of a screen surface changed
 *    since the previous frame, computed in two draws (2x2 texel groups,
 *    then one bit per block, eight blocks a byte), read back as a small
 *    map, and the changed 64x64 tiles read into a host image through a
 *    persistent pixel-pack buffer.
 *
 *    Entries, one per screen size, live from first use until GL stops.
 */
#include <string.h>

#include <initializer_list>

#include "GLChangeMap.h"
#include "GLContext.h"
#include "GLSampler.h"
#include "GLSurface.h"
#include "GLTexels.h"
#include "GLTextureView.h"
#include "log.h"
#include "raster.h"
#include "vm_assert.h"

namespace {

// Finds the parts of a screen image that differ from the previous one and copies them to host
// memory. GLChangeMap_GetChangeMap draws twice through the stage surfaces of a cached entry and
// reads the bitmap back; GLChangeMap_ChangeMapBltToBGRX takes such a bitmap and walks it twice
// with GLChangeMap_ForEachTile, first to queue reads into the entry's pack buffer, then to copy
// out of the mapped buffer. Both walks must see the same bitmap, because buffer offsets are
// recomputed and not stored. Entries sit in glManager.changeMap and are found by size, so both
// calls can share one.
enum {
   kStage1Program = 32,
   kStage2Program = 33,
};

bool mapBufferRangeWarned;

// Also run on an entry whose creation failed half way, hence the test for a zero buffer name.
// Clearing valid makes GLChangeMap_FindEntry pass over the slot.
void
GLChangeMapDestroyEntry(GLChangeMapEntry *e)
{
   if (e->packBuffer != 0) {
      GLState_DeleteBuffer(&e->packBuffer);
   }
   GLSurface_Destroy(e->stage1);
   GLSurface_Destroy(e->stage2);
   e->stage1 = e->stage2 = nullptr;
   e->valid = 0;
}

// A stage is drawn into and then sampled or read back, so it needs both bind flags. A failed
// creation stops at VERIFY, so the caller gets no null to handle.
GLSurface *
GLChangeMapStage(uint32_t width, uint32_t height)
{
   GLSurface *s = GLSurface_CreateSurface(0xFFFFFFFFu, SVGA3D_LUMINANCE8, GLSURF_DIM_2D, 0,
                                          GLSURF_BIND_SR | GLSURF_BIND_RT, 0, 1, 0, 0, width,
                                          height, 1, 1, 0);
   VERIFY(s != nullptr);
   return s;
}

// Takes height before width, as GLChangeMap_FindEntry does, while GLChangeMap_Layout and
// GLChangeMapStage take width first.
bool
GLChangeMapCreateEntry(GLChangeMapEntry *e, uint32_t height, uint32_t width)
{
   GLChangeMapState *cm = &glManager.changeMap;
   memset(e, 0, sizeof *e);
   e->height = height;
   e->width = width;
   // Rounded up so that an odd last column or row still gets a stage 1 texel: width 1367 gives
   // 684.
   e->halfWidth = (width + 1) / 2;
   e->halfHeight = (height + 1) / 2;
   GLChangeMap_Layout(width, height, &e->blockColumns, &e->blockRows, &e->bytesPerRow);
   e->mapSize = e->blockRows * e->bytesPerRow;
   e->stage1 = GLChangeMapStage(e->halfWidth, e->halfHeight);
   e->stage2 = GLChangeMapStage(e->bytesPerRow, e->blockRows);
   GLManagerUtil_CheckError();
   e->packBuffer = GLState_GenBuffer();
   GLState_BindBuffer(GLBUF_PIXEL_PACK, e->packBuffer);
   // Room for the whole image at four bytes a pixel. The rectangles of a tile walk don't overlap
   // and are clipped to the image, so their sum can't exceed this.
   kesh_glBufferData(GL_PIXEL_PACK_BUFFER, (GLsizeiptr)width * height * 4, nullptr,
                     GL_DYNAMIC_READ);
   GLState_BindBuffer(GLBUF_PIXEL_PACK, 0);
   // glBufferData returns nothing, so a failed allocation shows only through glGetError.
   if (e->packBuffer == 0 || kesh_glGetError() != GL_NO_ERROR) {
      GLChangeMapDestroyEntry(e);
      return false;
   }
   e->valid = 1;
   e->lastUse = cm->useCounter++;
   return true;
}

/* Renders a full quad of an internal program into a stage surface. */
bool
GLChangeMapBindStage(GLSurface *stage, uint32_t target)
{
   GLTextureView *view = GLTextureView_GetForImage(GLVIEW_TYPE_RT, stage, 0, 0, false, false);
   return view != nullptr && GLFBO_BindView(view, target) != nullptr;
}

void
GLChangeMapBindSource(uint32_t unit, GLSurface *s, uint32_t face, uint32_t mip)
{
   // The view lookup takes face before mip, but this initialiser follows the field order surface,
   // face, mip.
   GLSurfaceImage image = {s, face, mip};
   GLSurface_BindTextureUnit(unit, &image, glManager.blitSamplers[2]);
   // The unit now holds a change map texture and sampler; the flags make the next draw bind its
   // own again.
   glManager.dirtyState.flags |= SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLERS;
}

}  // namespace


// Each division rounds up. For 1366x768 this gives 171 columns, 96 rows and 22 bytes a row, the
// last byte covering blocks 168 to 170 with its other bits beyond the image.
void
GLChangeMap_Layout(uint32_t width, uint32_t height, uint32_t *columns, uint32_t *rows,
                   uint32_t *bytesPerRow)
{
   *columns = (width + 7) / 8;
   *rows = (height + 7) / 8;
   *bytesPerRow = (*columns + 7) / 8;
}


void
GLChangeMap_Init(void)
{
   GLChangeMapState *cm = &glManager.changeMap;
   cm->useCounter = 0;
   for (GLChangeMapEntry &e : cm->entries) {
      e.lastUse = 0;
   }
   cm->initialized = 1;
}


void
GLChangeMap_Exit(void)
{
   GLChangeMapState *cm = &glManager.changeMap;
   for (GLChangeMapEntry &e : cm->entries) {
      if (e.valid) {
         GLChangeMapDestroyEntry(&e);
      }
   }
   cm->count = 0;
   cm->useCounter = 0;
   cm->initialized = 0;
}


// Returns the entry for this size, creating it if needed, or null when creation fails. The pointer
// is good only until a later call, which may rebuild the same slot for another size.
GLChangeMapEntry *
GLChangeMap_FindEntry(uint32_t height, uint32_t width)
{
   GLChangeMapState *cm = &glManager.changeMap;
   for (uint32_t i = 0; i < cm->count; i++) {
      GLChangeMapEntry *e = &cm->entries[i];
      if (e->valid && e->height == height && e->width == width) {
         e->lastUse = cm->useCounter++;
         return e;
      }
   }
   GLChangeMapEntry *slot;
   if (cm->count < GLCHANGEMAP_NUM_ENTRIES) {
      slot = &cm->entries[cm->count];
      if (!GLChangeMapCreateEntry(slot, height, width)) {
         return nullptr;
      }
      // Counted only after success, so a failed creation leaves the slot to be tried again by the
      // next call.
      cm->count++;
      return slot;
   }
   /* Full: the most recently used entry makes room, the first one on ties. */
   slot = &cm->entries[0];
   // Picks the highest lastUse: with values 4, 9 and 7 the entry with 9 is rebuilt and the two
   // older ones stay. The strict comparison keeps the first of equals.
   for (GLChangeMapEntry &e : cm->entries) {
      if (e.lastUse > slot->lastUse) {
         slot = &e;
      }
   }
   if (slot->valid) {
      GLChangeMapDestroyEntry(slot);
   }
   return GLChangeMapCreateEntry(slot, height, width) ? slot : nullptr;
}


bool
GLChangeMap_GetChangeMap(const RenderOpsImageId *prevId, const RenderOpsImageId *curId,
                         uint32_t mapLength, uint32_t *mapSize, void *map)
{
   // The table is indexed by sid plus one. Both ids must name existing surfaces, as their fields
   // are read at once.
   GLSurface *prev = glManager.surfaces[prevId->sid + 1];
   GLSurface *cur = glManager.surfaces[curId->sid + 1];
   for (const GLSurface *s : {prev, cur}) {
      if (GLSurface_TextureTarget(s, 0) != GL_TEXTURE_2D ||
          (s->storageFlags & STORAGE_3D_AS_ARRAY) != 0) {
         return false;
      }
   }
   /* Two sizes would compare texels of different places; a short buffer would overflow. */
   if (prev->width != cur->width || prev->height != cur->height) {
      return false;
   }
   uint32_t columns, rows, bytesPerRow;
   GLChangeMap_Layout(prev->width, prev->height, &columns, &rows, &bytesPerRow);
   // Checked before any GL work, because the read at the end writes rows * bytesPerRow bytes and
   // has no length limit of its own.
   if (mapLength < rows * bytesPerRow) {
      return false;
   }
   GLChangeMapEntry *e = GLChangeMap_FindEntry(prev->height, prev->width);
   if (e == nullptr || !e->valid) {
      return false;
   }
   GLManagerUtil_CheckError();
   // A texture that is sampled while attached to the bound framebuffer gives undefined results in
   // GL, so both sources are detached before they are bound as textures.
   GLFBO_UnbindIfAttached(prev, true, false);
   GLFBO_UnbindIfAttached(cur, true, false);
   GLSurface_SyncSubresource(prev, prevId->mip, prevId->face);
   GLSurface_SyncSubresource(cur, curId->mip, curId->face);

   if (!GLChangeMapBindStage(e->stage1, GL_DRAW_FRAMEBUFFER)) {
      Log_Warning("%s: Couldn't bind FBO for stage 1.\n", "ComputeChangeMap8x8");
      return false;
   }
   const GLShaderProgram *p1 = glManager.internalPrograms[kStage1Program];
   const GLShaderProgram *p2 = glManager.internalPrograms[kStage2Program];
   VERIFY(p1 != nullptr && p2 != nullptr);
   GLChangeMapBindSource(0, prev, prevId->face, prevId->mip);
   GLChangeMapBindSource(1, cur, curId->face, curId->mip);
   GLState_UseProgram(p1->program);
   // The quad is halfWidth pixels wide and spans 2 * halfWidth source texels, so one output pixel
   // steps over exactly two texels even when the width is odd. The last two values are the size of
   // one source texel in normalised coordinates.
   kesh_glUniform4f(p1->locations[GLU_TEX_SCALE], 2.0f * (float)e->halfWidth,
                    2.0f * (float)e->halfHeight, 1.0f / (float)e->width,
                    1.0f / (float)e->height);
   kesh_glUniform2f(p1->locations[GLU_TEX_OFFSET], -0.5f, -0.5f);
   GLManagerUtil_DrawQuad(p1, (int32_t)e->halfWidth, (int32_t)e->halfHeight, 1, nullptr, 0, 0.0f,
                          0.0f, 1.0f, 1.0f, -1.0f, -1.0f, 2.0f, 2.0f);

   // Stage 1 turns from target into source here, so it must leave the framebuffer first.
   GLFBO_UnbindIfAttached(e->stage1, true, false);
   if (!GLChangeMapBindStage(e->stage2, GL_DRAW_FRAMEBUFFER)) {
      Log_Warning("%s: Couldn't bind FBO for stage 2.\n", "ComputeChangeMap8x8");
      return false;
   }
   GLChangeMapBindSource(0, e->stage1, 0, 0);
   GLState_UseProgram(p2->program);
   // One output pixel is a byte of the map: eight blocks, or 64 image pixels, across and one block
   // down. In stage 1 texels, each two image pixels wide and high, that is 32 by 4.
   kesh_glUniform4f(p2->locations[GLU_TEX_SCALE], (float)e->bytesPerRow * 32.0f,
                    (float)e->blockRows * 4.0f, 1.0f / (float)e->halfWidth,
                    1.0f / (float)e->halfHeight);
   kesh_glUniform2f(p2->locations[GLU_TEX_OFFSET], -15.0f, -1.0f);
   GLManagerUtil_DrawQuad(p2, (int32_t)e->bytesPerRow, (int32_t)e->blockRows, 1, nullptr, 0,
                          0.0f, 0.0f, 1.0f, 1.0f, -1.0f, -1.0f, 2.0f, 2.0f);

   if (!GLChangeMapBindStage(e->stage2, GL_READ_FRAMEBUFFER)) {
      Log_Warning("%s: Couldn't bind FBO for readback.\n", "ComputeChangeMap8x8");
      return false;
   }
   kesh_glReadBuffer(GL_COLOR_ATTACHMENT0);
   GLState_SetPackRowLength(0);
   // With no pack buffer bound, glReadPixels takes map as a host address; with one bound it would
   // be read as an offset into that buffer.
   GLState_BindBuffer(GLBUF_PIXEL_PACK, 0);
   kesh_glReadPixels(0, 0, (GLsizei)e->bytesPerRow, (GLsizei)e->blockRows, GL_RED,
                     GL_UNSIGNED_BYTE, map);
   *mapSize = e->mapSize;
   return true;
}


// Walks the bitmap in bands of 64 lines, joins neighbouring dirty tiles into rectangles and gives
// each a byte offset, packed one after another. Returns the total byte count, 0 when nothing is
// dirty. The result depends only on the arguments, so a second walk over an unchanged map yields
// the same rectangles and offsets.
uint32_t
GLChangeMap_ForEachTile(uint32_t height, uint32_t width, const GLChangeMapEntry *e,
                        const uint8_t *map, GLChangeMapVisit visit, void *context)
{
   uint32_t total = 0;
   bool pending = false;
   GLChangeMapRect p = {0, 0, 0, 0, 0};
   for (uint32_t band = 0; band * 64 < height; band++) {
      uint32_t firstRow = band * 8;
      // The last band may be short: at height 1080 there are 135 block rows, so band 16 covers
      // rows 128 to 134.
      uint32_t lastRow = firstRow + 8 < e->blockRows ? firstRow + 8 : e->blockRows;
      for (uint32_t col = 0; col < e->bytesPerRow;) {
         // One map byte is eight blocks across, so a tile is one byte column over the band's rows,
         // and any set bit marks the whole tile dirty.
         auto dirty = [&](uint32_t c) {
            for (uint32_t r = firstRow; r < lastRow; r++) {
               if (map[r * e->bytesPerRow + c] != 0) {
                  return true;
               }
            }
            return false;
         };
         if (!dirty(col)) {
            col++;
            continue;
         }
         uint32_t run = 1;
         while (col + run < e->bytesPerRow && dirty(col + run)) {
            run++;
         }
         GLChangeMapRect r;
         r.x = col * 64;
         r.y = band * 64;
         // The last tile can reach past the image. At width 1366 the tile at x 1344 is cut from 64
         // to 22 pixels.
         r.w = width - r.x < run * 64 ? width - r.x : run * 64;
         r.h = height - r.y < 64 ? height - r.y : 64;
         col += run;
         // A run directly below the pending rectangle with the same x and width extends it. The
         // offset stays right, since rows of equal width simply follow on in the buffer. Only the
         // latest rectangle is pending, so two separate runs repeated in the next band are not
         // joined.
         if (pending && r.x == p.x && r.w == p.w && r.y == p.y + p.h) {
            p.h += r.h;
            continue;
         }
         if (pending) {
            visit(&p, context);
            total += p.w * p.h * 4;
         }
         // Total now counts the rectangles already visited, so this one starts right after them.
         r.offset = total;
         p = r;
         pending = true;
      }
   }
   // The last rectangle is still pending when the loops end.
   if (pending) {
      visit(&p, context);
      total += p.w * p.h * 4;
   }
   return total;
}


namespace {

void
GLChangeMapReadTile(const GLChangeMapRect *r, void *)
{
   // A pack buffer must be bound here, which makes the last argument a byte offset into it. The
   // format writes four bytes a pixel, matching the offsets of the walk.
   kesh_glReadPixels((GLint)r->x, (GLint)r->y, (GLsizei)r->w, (GLsizei)r->h, GL_BGRA,
                     GL_UNSIGNED_INT_8_8_8_8_REV, (void *)(uintptr_t)r->offset);
}

struct GLChangeMapCopy {
   const uint8_t *mapped;
   uint8_t *pixels;
   uint32_t pitch;
};

void
GLChangeMapCopyTile(const GLChangeMapRect *r, void *context)
{
   const GLChangeMapCopy *c = (const GLChangeMapCopy *)context;
   // The source rows lie r->w * 4 bytes apart, as the pack row length is 0, while the destination
   // uses the caller's pitch and the tile's position in the full image.
   Raster_CopyRect(c->pixels, c->pitch, c->mapped + r->offset, r->w * 4, 4, 0, 0, r->x, r->y,
                   r->w, r->h);
}

}  // namespace


// The map must have the layout of an image of this size, and pixels must have room for the whole
// image, since tiles land at their image positions. Unchanged tiles are not written.
bool
GLChangeMap_ChangeMapBltToBGRX(const RenderOpsImageId *curId, const void *map, void *pixels,
                               uint32_t pitch)
{
   GLSurface *cur = glManager.surfaces[curId->sid + 1];
   GLChangeMapEntry *e = GLChangeMap_FindEntry(cur->height, cur->width);
   if (e == nullptr) {
      return false;
   }
   GLTextureView *view =
      GLTextureView_GetForImage(GLVIEW_TYPE_RT, cur, curId->face, curId->mip, false, false);
   if (view == nullptr || GLFBO_BindView(view, GL_READ_FRAMEBUFFER) == nullptr) {
      return false;
   }
   GLState_SetPackRowLength(0);
   GLState_BindBuffer(GLBUF_PIXEL_PACK, e->packBuffer);
   const uint8_t *bits = (const uint8_t *)map;
   uint32_t total =
      GLChangeMap_ForEachTile(cur->height, cur->width, e, bits, GLChangeMapReadTile, nullptr);
   // Nothing was queued, and glMapBufferRange rejects a length of 0.
   if (total == 0) {
      GLState_BindBuffer(GLBUF_PIXEL_PACK, 0);
      return true;
   }
   void *mapped;
   // Mapping waits until the queued reads have finished. The range form maps just the bytes the
   // first walk filled.
   if (glManager.useMapBufferRange) {
      mapped = kesh_glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, total, GL_MAP_READ_BIT);
   } else {
      if (!mapBufferRangeWarned) {
         mapBufferRangeWarned = true;
         Log_Info("ARB_map_buffer_range not supported, there will be slow read-back "
                  "performance.\n");
      }
      mapped = kesh_glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
   }
   if (mapped == nullptr) {
      Log_Warning("%s: Failed to bind unpack buffer.\n", "GLChangeMap_ChangeMapBltToBGRX");
      GLState_BindBuffer(GLBUF_PIXEL_PACK, 0);
      return false;
   }
   GLChangeMapCopy copy = {(const uint8_t *)mapped, (uint8_t *)pixels, pitch};
   // Must come before the unmap, which ends the life of the mapped pointer.
   GLChangeMap_ForEachTile(cur->height, cur->width, e, bits, GLChangeMapCopyTile, &copy);
   kesh_glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
   // Left bound, the buffer would turn the host address of a later glReadPixels into an offset.
   GLState_BindBuffer(GLBUF_PIXEL_PACK, 0);
   return true;
}
