/*
 * The surface fixture with what the blit, copy, map and transfer tests
 * share: surfaces registered under their ids (views and maps look them up
 * there), patterns, uploads and read-backs of whole images, and a CPU
 * reference image.
 */
#pragma once

/* First: gtest before the X headers that GL brings in. */
#include "glSurfaceFixture.h"

#include <string.h>

#include <vector>

#include "GLTexels.h"
#include "svga3dBlt.h"

namespace nvltest {

class GLTexelFixture : public GLSurfaceFixture {
protected:
   void TearDown() override
   {
      for (uint32_t id : ids) {
         if (glManager.surfaces != nullptr) {
            glManager.surfaces[id + 1] = nullptr;
         }
      }
      ids.clear();
      GLSurfaceFixture::TearDown();
   }

   /* A surface under a fresh id, also in glManager's table. */
   GLSurface *Make(uint32_t format, uint32_t dimension, uint32_t width, uint32_t height,
                   uint32_t depth = 1, uint32_t mips = 1, uint32_t layers = 1, uint32_t usage = 0,
                   uint32_t samples = 0, uint32_t misc = 0,
                   uint32_t bind = GLSURF_BIND_SR | GLSURF_BIND_RT)
   {
      uint32_t id = 100 + (uint32_t)ids.size();
      if (samples != 0) {
         misc |= GLSURF_MISC_MULTISAMPLE;
      }
      GLSurface *s = GLSurface_CreateSurface(id, format, dimension, usage, bind, misc, mips,
                                             samples, 0, width, height, depth, layers, 0);
      if (s != nullptr) {
         glManager.surfaces[id + 1] = s;
         ids.push_back(id);
      }
      return Keep(s);
   }

   static SVGA3dSize MipSize(const GLSurface *s, uint32_t mip)
   {
      auto m = [mip](uint32_t v) { return (v >> mip) == 0 ? 1u : v >> mip; };
      return {m(s->width), m(s->height), m(s->depth)};
   }

   /* One image of the surface's stored format at a mip, with its pitches. */
   static SVGA3dSurfaceImage Image(const GLSurface *s, uint32_t mip, std::vector<uint8_t> &bytes)
   {
      SVGA3dSurfaceImage img;
      img.format = (SVGA3dSurfaceFormat)s->storageFormat;
      img.size = MipSize(s, mip);
      GLSurface_BoxPitches(s->storageFormat, &img.size, &img.rowPitch, &img.slicePitch);
      uint32_t bytesNeeded =
         SVGA3dSurface_CalcImageSize(&g_SVGA3dSurfaceDescs[img.format], &img.size, img.rowPitch);
      if (bytes.size() < bytesNeeded) {
         bytes.resize(bytesNeeded);
      }
      img.data = bytes.data();
      return img;
   }

   static std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
   {
      std::vector<uint8_t> v(n);
      for (size_t i = 0; i < n; i++) {
         v[i] = (uint8_t)(i * 13 + seed * 71 + (i >> 7));
      }
      return v;
   }

   /* Fills one image (layer `face`, level `mip`) with `bytes`; returns them. */
   static std::vector<uint8_t> Fill(GLSurface *s, uint32_t face, uint32_t mip,
                                    std::vector<uint8_t> bytes)
   {
      SVGA3dSurfaceImage img = Image(s, mip, bytes);
      SVGA3dCopyBox whole = {0, 0, 0, img.size.width, img.size.height, img.size.depth, 0, 0, 0};
      GLSurfaceImage at = {s, face, mip};
      GLSurfaceTexture_Upload(&at, 1, nullptr, 0, &img, &whole);
      return bytes;
   }

   static std::vector<uint8_t> FillPattern(GLSurface *s, uint32_t face, uint32_t mip,
                                           uint32_t seed)
   {
      std::vector<uint8_t> none;
      Image(s, mip, none);
      return Fill(s, face, mip, Pattern(none.size(), seed));
   }

   /* One image in the stored format, read back into client memory. */
   static std::vector<uint8_t> Read(GLSurface *s, uint32_t face, uint32_t mip)
   {
      GLSurfaceImage img = {s, face, mip};
      GLTransferBuffer t;
      SVGA3dSize size = MipSize(s, mip);
      /* A whole-level read brings every layer of an array; a plain cube one face. */
      EXPECT_TRUE(GLSurfaceTexture_PrepareTransfer(&img, &t, GLTRANSFER_READBACK, &size,
                                                   s->storageFormat, true, false));
      GLSurfaceTextureDownload(&img, &t, nullptr);
      std::vector<uint8_t> sized;
      Image(s, mip, sized);
      bool oneFace = s->dimension == GLSURF_DIM_3D || s->arraySize <= 1 ||
                     (s->dimension == GLSURF_DIM_CUBE && s->arraySize == 6);
      size_t at = oneFace ? 0 : (size_t)face * sized.size();
      std::vector<uint8_t> out((uint8_t *)t.data + at, (uint8_t *)t.data + at + sized.size());
      QELMemMgr_Free(QELMemKind_GLTransient, t.data);
      return out;
   }

   /* The CPU reference: the copy box applied to dst's bytes from src's. */
   static std::vector<uint8_t> Reference(const GLSurface *src, uint32_t srcMip,
                                         std::vector<uint8_t> srcBytes, const GLSurface *dst,
                                         uint32_t dstMip, std::vector<uint8_t> dstBytes,
                                         const SVGA3dCopyBox &box)
   {
      SVGA3dSurfaceImage si = Image(src, srcMip, srcBytes);
      SVGA3dSurfaceImage di = Image(dst, dstMip, dstBytes);
      SVGA3dSurface_CopyBox(&si, &di, &box);
      return dstBytes;
   }

   std::vector<uint32_t> ids;
};

}  // namespace nvltest
