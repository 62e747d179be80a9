/*
 * GLTexels.h --
 *
 *    Moving texels on the full GL renderer: framebuffer and shader blits
 *    between textures (GLBlit), copies between surfaces whatever their
 *    storage (GLSurfaceCopy), texel conversion of emulated formats
 *    (GLConvert), CPU mapping of surfaces (GLMap), and texture copies,
 *    mip generation and guest-memory transfers (GLTransfer).
 *
 *    GL thread only, under the GL lock.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "GLManager.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "GLSampler.h"
#include "swb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------- */
/* Texel conversion of emulated formats, in place.                         */

void GLSurface_ConvertToStorage(uint32_t format, void *texels, uint32_t count);
/* Both conversions rewrite the texels where they lie, so a caller that still needs the stored form
   must copy it first. A second run over the same buffer would convert texels that are already
   converted. */
void GLSurface_ConvertFromStorage(uint32_t format, void *texels, uint32_t count);

/* ---------------------------------------------------------------------- */
/* Blits.                                                                  */

/* Blit key bits. */
enum {
   /* The bits are combined with OR into one key, so each must stay a distinct power of two. Bits
      1, 2, 5 and 6 have no name here. */
   GLBLIT_KEY_YUV_TO_RGB = 1u << 0,
   GLBLIT_KEY_SRC_NV12 = 1u << 3,
   GLBLIT_KEY_SRC_YV12 = 1u << 4,
   GLBLIT_KEY_DST_AYUV = 1u << 7,
   GLBLIT_KEY_DST_NV12 = 1u << 8,
   GLBLIT_KEY_DST_YV12 = 1u << 9,
   /* The draw blits take the vertical flip as this key bit, while GLSurface_FramebufferBlit and
      GLSurface_WindowBlit take it as a separate bool. Code that moves a blit from one path to
      another has to carry the flip across by hand. */
   GLBLIT_KEY_FLIP_Y = 1u << 10,
   GLBLIT_KEY_SRGB_VIEW = 1u << 11,
   GLBLIT_KEY_XR_BIAS = 1u << 12,
   GLBLIT_KEY_SKIP_DECODE = 1u << 13,
   GLBLIT_KEY_NO_FB_SRGB = 1u << 14,
};

/* Full image sizes are passed beside the boxes, because a box alone does not tell how large the
   image around it is, and a flipped y can only be worked out from a height. In a 100-row image,
   rows 10 to 29 become rows 70 to 89. */
bool GLSurface_FramebufferBlit(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                               const SVGA3dSize *srcSize, const SVGA3dSize *dstSize,
                               const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t mask,
                               uint32_t filter, bool flipY);
bool GLSurface_BlitImages(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                          const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t filter);
/* Takes no image sizes, unlike GLSurface_DrawBlitPass, which wants them from its caller together
   with a pass number. */
bool GLSurface_DrawBlit(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                        const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t layerCount,
                        uint32_t filter, uint32_t key);
bool GLSurface_DrawBlitPass(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                            const SVGA3dSize *srcSize, const SVGA3dSize *dstSize,
                            const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t layerCount,
                            uint32_t filter, uint32_t key, uint32_t pass);
/* Takes srgbView and xrBias as separate arguments although key bits of similar name exist above.
   The arguments are plain integers in a row, so the compiler will not catch two of them swapped. */
bool GLSurfaceTextureCompressBlit(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                                  const SVGA3dBox *srcBox, const SVGA3dBox *dstBox,
                                  uint32_t layerCount, uint32_t filter, uint32_t srgbView,
                                  uint32_t exact, uint32_t xrBias);
/* One copy box holds a single extent with two origins, so this form cannot scale.
   GLSurface_CompressBlitStretch takes two boxes, whose extents may differ. */
bool GLSurface_CompressBlitCopy(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                                const SVGA3dCopyBox *copyBox);
bool GLSurface_CompressBlitStretch(const GLSurfaceImage *srcImage,
                                   const GLSurfaceImage *dstImage, const SVGA3dBox *srcBox,
                                   const SVGA3dBox *dstBox, uint32_t mode);
/* The destination is a window and not a surface image, so its size has to come in through
   windowSize. */
bool GLSurface_WindowBlit(const GLSurfaceImage *srcImage, const SWBWindow *window, const SVGA3dBox *srcBox,
                          const SVGA3dBox *dstBox, const SVGA3dSize *windowSize, bool flipY,
                          uint32_t filter);
/* Looks the surface up by id and window-blits its image (0, 0). */
bool GLSurface_PresentToWindow(uint32_t surfaceId, const SWBWindow *window,
                               const SVGA3dBox *srcBox, const SVGA3dBox *dstBox,
                               const SVGA3dSize *windowSize, bool flipY, uint32_t filter);
bool GLSurface_MinifyBlt(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                         const SVGA3dBox *srcBox, const SVGA3dBox *dstBox);

/* What the last draw blit pass chose, for tests: program entry, sampler and viewport. */
typedef struct GLBlitTrace {
   /* The counters keep growing until GLBlit_ResetTrace, while the other fields describe the latest
      pass or blit. A test should reset first and read before it issues another blit. */
   uint32_t passes;              /* passes drawn since the last reset */
   int32_t program;              /* internalPrograms entry, -1 when none */
   uint32_t minFilter, magFilter;
   float minLOD, maxLOD;
   uint32_t srgbDecode;
   uint8_t framebufferSRGB;
   uint32_t fbFilter;            /* filter of the last glBlitFramebuffer */
   uint32_t fbBlits;             /* glBlitFramebuffer calls since the last reset */
   int32_t viewportHeight;
} GLBlitTrace;

/* One global record for all blits, with no lock of its own. It is consistent only under the
   threading rule stated at the top. */
extern GLBlitTrace glBlitTrace;
void GLBlit_ResetTrace(void);

/* ---------------------------------------------------------------------- */
/* Copies between surfaces.                                                */

typedef struct GLPixelTransfer {
   /* pixelBuffer decides how this is read: while a pixel buffer is bound, GL takes the pointer
      argument of an upload or download as a byte offset into it. A value of 0 is then the start of
      the buffer and not a null pointer. */
   uint64_t data;          /* pointer, or offset into pixelBuffer */
   uint32_t pixelBuffer;
   /* GL counts a row length in pixels and not in bytes, and takes 0 to mean rows as wide as the
      transferred region. A 256-byte row of 4-byte texels is therefore a row length of 64. */
   uint32_t rowLength;
   uint32_t imageHeight;
   uint8_t blockSize;
   uint32_t rowPitch;
   uint32_t layerStride;
} GLPixelTransfer;

/* The counts are 64-bit, like the byte and row counts that GLSurface_MergeCopyRuns takes, so the
   product of two 32-bit sizes cannot wrap. */
typedef struct GLCopyRuns {
   uint64_t copiesPerSlice;
   uint64_t slices;
} GLCopyRuns;

/* The blocks array is writable here and const in GLSurfaceTexture_UnpackFromPtr and
   GLSurfaceTexture_PackToPtr, so the staging step comes first and its result is handed on to the
   transfer. */
void GLSurface_MakeStagingTransfer(GLPixelTransfer *transfer, const GLSurface *staging,
                                   const GLSurfaceImage *stagingImage,
                                   const SVGA3dBox *stagingBox, uint32_t textureFormat,
                                   const SVGA3dBox *textureBox, uint32_t blocks[2],
                                   uint32_t layerCount);
/* Needs the pitches of both sides, since rows can join into one run only where they touch in the
   source and in the destination. Rows of 256 bytes touch at a pitch of 256, but at a pitch of 320
   they leave gaps of 64 bytes. */
uint64_t GLSurface_MergeCopyRuns(uint64_t rowBytes, uint64_t rows, uint64_t slices,
                                 const GLSurfacePitches *srcPitches,
                                 const GLSurfacePitches *dstPitches, GLCopyRuns *runs);
void GLSurface_StagedCopy(GLSurface *src, const GLSurfaceImage *srcImage, GLSurface *dst,
                          const GLSurfaceImage *dstImage, uint32_t layerCount,
                          const SVGA3dBox *srcBox, const SVGA3dBox *dstBox);
void GLSurface_StagedCopyBox(GLSurface *src, const GLSurfaceImage *srcImage, GLSurface *dst,
                             const GLSurfaceImage *dstImage, uint32_t layerCount,
                             const SVGA3dCopyBox *copyBox);
void GLSurface_CopyWholeStaged(GLSurface *src, GLSurface *dst);
void GLSurface_CopyWhole(GLSurface *src, GLSurface *dst);
/* The copy box gives one extent for both images, so no scaling can be asked for.
   GLSurface_StretchBlt takes a box for each side. */
void GLSurface_Blt(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                   const SVGA3dCopyBox *copyBox);
void GLSurface_StretchBlt(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                          const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t mode);
/* The copy box lists the destination origin before the source origin. Here the surface is the
   destination, and in GLSurface_FastReadImage the CPU image is, so the same box means opposite
   things to the two calls. */
bool GLSurface_FastWriteImage(const SVGA3dSurfaceImage *cpuImage, GLSurface *surface,
                              const GLSurfaceImage *image, const SVGA3dCopyBox *copyBox);
bool GLSurface_FastReadImage(GLSurface *surface, const GLSurfaceImage *image,
                             const SVGA3dSurfaceImage *cpuImage, const SVGA3dCopyBox *copyBox);
/* glCopyImageSubData copies raw texels without converting them and accepts only compatible
   formats, so the result must be checked before the copy is taken as done. */
bool GLSurface_CopyImageSubData(GLSurface *src, const GLSurfaceFormatDesc *srcGL,
                                uint32_t srcTarget, GLSurface *dst,
                                const GLSurfaceFormatDesc *dstGL, uint32_t dstTarget,
                                uint32_t srcLayer, uint32_t dstLayer, uint32_t layerCount,
                                uint32_t srcMip, uint32_t dstMip, const SVGA3dCopyBox *copyBox);
/* Layers are counted by layerCount and not by the depth of the copy box. GLTextureView.cpp passes
   a box of depth 1 with the number of layers beside it, the extent of the source level, and null
   for dstSize. */
void GLSurface_CopySubresource(GLSurface *src, const SVGA3dSurfaceDesc *srcDesc,
                               const GLSurfaceFormatDesc *srcGL, uint32_t srcTarget,
                               GLSurface *dst, const SVGA3dSurfaceDesc *dstDesc,
                               const GLSurfaceFormatDesc *dstGL, uint32_t dstTarget,
                               const SVGA3dSize *extent, uint32_t srcLayer, uint32_t dstLayer,
                               uint32_t layerCount, uint32_t srcMip, uint32_t dstMip,
                               const SVGA3dCopyBox *copyBox, const SVGA3dSize *dstSize);
/* Receives the destination's block dimensions and bytes per block as loose values, where
   GLSurface_CopySubresource receives the whole descriptor. */
void GLSurface_CopyThroughTransfer(GLSurface *src, const SVGA3dSurfaceDesc *srcDesc,
                                   GLSurface *dst, const SVGA3dSize *dstBlockDims,
                                   uint32_t dstBytesPerBlock, uint32_t dstTarget,
                                   const SVGA3dSize *extent, uint32_t srcLayer,
                                   uint32_t dstLayer, uint32_t layerCount, uint32_t srcMip,
                                   uint32_t dstMip, const SVGA3dCopyBox *copyBox,
                                   const SVGA3dSize *dstSize);

/* Buffer-to-buffer copies the staged paths made since the last reset, for tests. */
typedef struct GLCopyTrace {
   uint32_t bufferCopies;
   uint64_t lastCopyBytes;
   uint32_t imageCopies;      /* glCopyImageSubData calls */
   uint32_t cpuConversions;   /* CPU fallbacks of GLSurface_Blt that converted */
   uint32_t transferCopies;   /* GLSurface_CopyThroughTransfer calls */
   uint32_t stretchBlits;     /* GLSurface_StretchBlt calls */
} GLCopyTrace;

extern GLCopyTrace glCopyTrace;

/* ---------------------------------------------------------------------- */
/* CPU mapping.                                                            */

void GLSurface_MapImage(const RenderOpsImageId *imageId, const SVGA3dBox *box, uint32_t flags,
                        RenderOpsMappedImage *mapped);
/* Must get the same structure that GLSurface_MapImage filled. Write-backs are made at unmap, so
   CPU writes to a texture map are not in the texture before this call. */
void GLSurface_UnmapImage(RenderOpsMappedImage *mapped);
/* Step through the mapping with the returned row and slice pitches, and not with the box width
   times the texel size, because rows may be padded. */
void *GLSurface_MapStaging(GLSurface *surface, const GLSurfaceImage *image, uint32_t flags,
                           const SVGA3dBox *box, uint32_t *rowPitch, uint32_t *slicePitch);
/* The texture map functions share one GLMapState: prepare it here, fetch the pointer with
   GLSurface_MapTransfer, write changes back with GLSurface_UnmapTextureWrite, and release it last
   with GLSurface_UnmapTextureFinish. */
bool GLSurface_MapTexturePrepare(const GLSurfaceImage *image, GLMapState *mapState,
                                 const SVGA3dBox *box);
void *GLSurface_MapTransfer(GLMapState *mapState, const SVGA3dBox *box);
void GLSurface_UnmapTextureWrite(const GLSurfaceImage *image, GLMapState *mapState);
void GLSurface_UnmapTextureFinish(GLMapState *mapState);

/* What the last maps did, for tests. */
typedef struct GLMapTrace {
   uint32_t stagingFlags;     /* map flags the last staging map kept */
   uint32_t downloads;        /* texture reads of texture maps */
   uint8_t lastWholeImage;    /* the last read map read the whole image */
   uint32_t uploads;          /* write-backs at unmap */
   SVGA3dBox lastUploadBox;
} GLMapTrace;

extern GLMapTrace glMapTrace;

/* ---------------------------------------------------------------------- */
/* Texture copies, mipmaps and transfers.                                  */

void GLSurface_CopyRegion(const GLSurfaceImage *src, const GLSurfaceImage *dst,
                          const SVGA3dBox *srcBox, const SVGA3dBox *dstBox);
void GLSurface_CopyAllLevels(GLSurface *src, GLSurface *dst);
/* Source and destination lie in the same image, so the two regions can overlap. GL leaves the
   result of an overlapping glCopyImageSubData undefined. */
void GLSurface_CopyWithinSubresource(GLSurface *surface, uint32_t layer, uint32_t mip,
                                     const SVGA3dCopyBox *box);
void GLSurface_GenerateMipmaps(GLTextureView *view, GLSurface *surface, uint32_t mode);
void GLSurface_TransferFromBuffer(GLSurface *src, uint32_t offset, uint32_t rowPitch,
                                  uint32_t slicePitch, const GLSurfaceImage *dst,
                                  const SVGA3dBox *box);
/* GLTextureView_CreateEx reads the surface's minLOD once, when it makes a view. A view that
   already exists keeps the first level it was given. */
void GLSurface_SetMinLOD(GLSurface *surface, float lod);
void GLSurface_BindTextureUnit(uint32_t unit, const GLSurfaceImage *image,
                               const GLSampler *sampler);
/* The [2] on blocks is not checked by the compiler, since the parameter is a plain pointer. The
   caller must supply two elements. */
void GLSurfaceTexture_UnpackFromPtr(const GLPixelTransfer *transfer, GLSurface *surface,
                                    uint32_t layer, uint32_t mip, uint32_t layerCount,
                                    const SVGA3dBox *box, const uint32_t blocks[2]);
void GLSurfaceTexture_PackToPtr(const GLPixelTransfer *transfer, GLSurface *surface,
                                uint32_t layer, uint32_t mip, uint32_t layerCount,
                                const SVGA3dBox *box, const uint32_t blocks[2]);
void GLSurface_SetLabel(GLSurface *surface, const char *label, uint32_t length);

/* The GL calls the last upload or download issued, for tests. */
typedef struct GLRegionTrace {
   uint32_t calls;
   uint32_t dims;           /* 1, 2 or 3 of the last call */
   /* Holds eight entries while calls can go higher, so a reader must stop at the smaller of the
      two. */
   uint32_t targets[8];     /* targets of the first calls */
   uint32_t y, height;      /* of the last call */
   uint32_t z, depth;
} GLRegionTrace;

extern GLRegionTrace glRegionTrace;

#ifdef __cplusplus
}
#endif
