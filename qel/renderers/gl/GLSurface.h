/*
 * GLSurface.h --
 *
 *    The GL renderer's surface records: what one surface id holds on GL
 *    (a texture, a buffer, or a pixel buffer standing in for a CPU-side
 *    staging texture), the staging layout, the per-subresource writer
 *    bookkeeping, texture storage and the transfer-buffer pool.
 *
 *    All of it runs on the thread that owns the GL context, under the GL
 *    lock.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "GLManager.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Render-ops dimensions. */
enum {
   GLSURF_DIM_BUFFER = 0,
   GLSURF_DIM_1D = 1,
   GLSURF_DIM_2D = 2,
   GLSURF_DIM_3D = 3,
   GLSURF_DIM_CUBE = 4,
};

/* Render-ops usages. */
enum {
   GLSURF_USAGE_DEFAULT = 0,
   GLSURF_USAGE_STATIC = 1,
   GLSURF_USAGE_DYNAMIC = 2,
   GLSURF_USAGE_STAGING = 3,
   GLSURF_USAGE_INDIRECT = 4,
   GLSURF_USAGE_STAGING_UPLOAD = 5,
   GLSURF_USAGE_STAGING_DOWNLOAD = 6,
   GLSURF_USAGE_STAGING_COPY = 7,
};

/* Render-ops bind flags. */
enum {
   GLSURF_BIND_VB = 0x1,
   GLSURF_BIND_IB = 0x2,
   GLSURF_BIND_CB = 0x4,
   GLSURF_BIND_SR = 0x8,
   GLSURF_BIND_SO = 0x10,
   GLSURF_BIND_RT = 0x20,
   GLSURF_BIND_DS = 0x40,
   GLSURF_BIND_TB = 0x80,
   GLSURF_BIND_UA = 0x100,
   GLSURF_BIND_LO = 0x200,
};

/* Render-ops misc flags. */
enum {
   GLSURF_MISC_AUTOGEN = 0x1,
   GLSURF_MISC_SWB_SCREEN = 0x2,
   GLSURF_MISC_SWB_WINDOW = 0x4,
   GLSURF_MISC_MULTISAMPLE = 0x8,
   GLSURF_MISC_SHIM_MS = 0x10,
   GLSURF_MISC_ALLOW_RAW_VIEWS = 0x20,
   GLSURF_MISC_BUFFER_STRUCTURED = 0x40,
   GLSURF_MISC_ATOMIC_COUNTER = 0x80,
   GLSURF_MISC_DRAWINDIRECT_ARGS = 0x100,
   GLSURF_MISC_RESOURCE_CLAMP = 0x200,
};

/* storageFlags. */
enum {
   STORAGE_3D_AS_ARRAY = 0x01,
   STORAGE_3D_VTC = 0x02,
   STORAGE_TEXTURE = 0x04,
   STORAGE_STAGING = 0x08,
};

enum {
   GLSURF_WRITER_SURFACE = 0,
   GLSURF_WRITER_VIEW = 1,
};

enum { GLSURFACE_INTERNAL_ID = 0xFFFFFFFFu };

/* Who wrote a subresource last: the surface itself or one of its copying views. */
typedef struct GLSurfaceWriter {
   void *writer;
   uint32_t kind;
} GLSurfaceWriter;

struct GLSurface {
   uint8_t format;
   uint8_t storageFormat;
   uint8_t dimension;
   uint8_t usage;
   uint16_t bindFlags;
   uint16_t miscFlags;
   uint32_t pendingBarriers;
   uint16_t arraySize;
   uint8_t numMipLevels;
   uint8_t storageFlags;
   uint32_t width, height, depth;
   uint32_t id;
   GLSurfaceFormatDesc glFormat;
   uint32_t fboRefCount;
   GLSurfaceWriter *lastWriter;
   uint64_t *generation;
   uint32_t glName;
   union {
      uint32_t sampleCount;              /* textures */
      struct {
         uint8_t bindingKind;            /* buffers and staging surfaces */
         uint16_t bufferTarget;
      };
   };
   union {
      uint32_t sampleQuality;            /* textures */
      uint32_t structureStride;          /* buffers */
   };
   uint8_t pboReadbackAllowed;
   uint8_t immutableStorage;
   union {
      uint64_t stagingSize;              /* staging surfaces */
      float minLOD;                      /* texture surfaces */
      struct {
         uint32_t soStartOffset;         /* buffer surfaces */
         uint32_t soOffset;
      };
   };
   union {
      GLSurface *scratch;                /* texture surfaces */
      uint8_t blockShift;                /* staging surfaces */
   };
   union {
      void *streamOutCtx;                /* buffer surfaces */
      uint32_t chromaName;               /* NV12 textures */
   };
   uint32_t soQuery;
   uint32_t soStride;
   uint16_t soPrimitive;
   uint8_t soStream;
   GLTextureView *bufferTexView;
};

/* One dimension of a mip level: halved per level, never below 1. */
static inline uint32_t
GLSurface_MipExtent(uint32_t v, uint32_t mip)
{
   v = mip < 32 ? v >> mip : 0;
   return v == 0 ? 1 : v;
}

static inline SVGA3dSize
GLSurface_MipSize(const GLSurface *s, uint32_t mip)
{
   return {GLSurface_MipExtent(s->width, mip), GLSurface_MipExtent(s->height, mip),
           GLSurface_MipExtent(s->depth, mip)};
}

/* A format's description; an out-of-range format reads as the invalid one. */
static inline const SVGA3dSurfaceDesc *
GLSurface_FormatDesc(uint32_t format)
{
   return &g_SVGA3dSurfaceDescs[format < SVGA3D_FORMAT_MAX ? format : 0];
}

typedef struct GLSurfaceImage {
   GLSurface *surface;
   uint32_t face;
   uint32_t mip;
} GLSurfaceImage;

typedef struct GLSurfacePitches {
   uint64_t rowPitch;
   uint64_t slicePitch;
} GLSurfacePitches;

GLSurface *GLSurface_CreateSurface(uint32_t id, uint32_t format, uint32_t dimension,
                                   uint32_t usage, uint32_t bindFlags, uint32_t miscFlags,
                                   uint32_t numMipLevels, uint32_t sampleCount,
                                   uint32_t sampleQuality, uint32_t width, uint32_t height,
                                   uint32_t depth, uint32_t arraySize, uint32_t structureStride);
void GLSurface_Destroy(GLSurface *surface);
uint32_t GLSurface_GetStorageFormat(uint32_t format, bool isDepth);
uint32_t GLSurface_CompressedClass(uint32_t format);
uint32_t GLSurface_TextureTarget(const GLSurface *surface, uint32_t face);
uint32_t GLSurface_ImageSize(const GLSurface *surface, uint32_t mip);
uint32_t GLSurface_LayerSpan(const GLSurfaceImage *image, uint64_t *allLayersBytes,
                             uint64_t *layerOffset);
uint32_t GLSurface_LayerSpanNoOffset(const GLSurfaceImage *image, uint64_t *allLayersBytes);
void GLSurface_BoxPitches(uint32_t format, const SVGA3dSize *size, uint32_t *rowPitch,
                          uint32_t *slicePitch);
uint64_t GLSurface_StagingSize(const GLSurface *surface, uint32_t mipCount);
uint64_t GLSurface_StagingOffset(const GLSurface *surface, uint32_t face, uint32_t mip,
                                 uint32_t x, uint32_t y, uint32_t z, GLSurfacePitches *pitches);

/* Bookkeeping: readers sync what they read, writers mark what they wrote. */
void GLSurface_SyncSubresource(GLSurface *surface, uint32_t mip, uint32_t face);
void GLSurface_SyncMip(GLSurface *surface, uint32_t mip);
void GLSurface_SyncAll(GLSurface *surface);
void GLSurface_SyncImage(const GLSurfaceImage *image);
void GLSurface_MarkSubresourceWritten(GLSurface *surface, uint32_t mip, uint32_t face);
void GLSurface_MarkMipWritten(GLSurface *surface, uint32_t mip);
void GLSurface_MarkImageWritten(const GLSurfaceImage *image);

/*
 * What the bookkeeping asks of a copying view: its own generation of one
 * subresource of its surface, and copying layers of one mip back.
 */
uint64_t GLTextureView_WriterGeneration(const GLTextureView *view, uint32_t subresource);
void GLTextureView_CopyBack(GLTextureView *view, uint32_t mip, uint32_t firstLayer,
                            uint32_t layerCount);

/* Texture storage. */
bool GLSurfaceTexture_Allocate(GLSurface *surface);
void GLSurfaceTexture_SetDefaultParams(uint32_t target, uint32_t baseLevel, uint32_t mipCount,
                                       uint32_t storageFormat, const uint32_t *swizzle);
void GLSurfaceTexture_Bind(const GLSurface *surface);
/* Every texture unit and sampler of the draw path bound again at the next draw. */
void GLSurfaceTexture_MarkUnitsDirty(void);
void GLSurfaceTexture_EnsureScratch(GLSurface *surface);
void GLSurfaceTexture_Free(GLSurface *surface);
void GLSurface_InterleaveVtcBlocks(uint8_t *data, uint32_t blocksWide, uint32_t blocksHigh,
                                   uint32_t slices, uint32_t blockBytes);

/* Transfer buffers. */
enum {
   GLTRANSFER_READBACK = 0,
   GLTRANSFER_UPLOAD = 1,
   GLTRANSFER_REPEATED_UPLOAD = 2,
   GLTRANSFER_POOL_KINDS = 3,
   GLTRANSFER_MIN_POOLED = 0x1000000,
};

typedef struct GLTransferBuffer {
   void *data;
   uint32_t bufferName;
   uint32_t bufferOffset;
   uint32_t byteSize;
   uint32_t rowPitch;
   uint32_t slicePitch;
   uint32_t format;
} GLTransferBuffer;

typedef struct GLTransferPoolEntry {
   uint32_t name;
   uint32_t used;
   uint32_t capacity;
} GLTransferPoolEntry;

extern GLTransferPoolEntry glTransferPool[GLTRANSFER_POOL_KINDS];

uint32_t GLSurfaceTextureCreateTransferBuffer(uint32_t kind, uint32_t size);
/* False when the transfer cannot be described in 32 bits (nothing prepared). */
bool GLSurfaceTexture_PrepareTransfer(const GLSurfaceImage *image, GLTransferBuffer *transfer,
                                      uint32_t kind, const SVGA3dSize *size, uint32_t format,
                                      bool forceClientMemory, bool oneLayer);
void GLSurfaceTexture_InitTransferPool(void);
void GLSurfaceTexture_ReleaseTransferPool(void);

/* Uploads, read-backs and zero-fill. */
void GLSurfaceTexture_Upload(const GLSurfaceImage *image, uint32_t layerCount,
                             const GLTransferBuffer *transfer, uint32_t transferOffset,
                             const SVGA3dSurfaceImage *cpuImage, const SVGA3dCopyBox *copyBox);
void GLSurfaceTexture_UploadBox(const GLSurfaceImage *image, uint32_t layerCount,
                                const SVGA3dSurfaceImage *cpuImage,
                                const SVGA3dCopyBox *texelBox, const SVGA3dCopyBox *blockBox,
                                uint32_t unpackBuffer, bool zeroSource);
void GLSurfaceTexture_ReadPixels(const GLSurfaceImage *image, const SVGA3dSurfaceImage *cpuImage,
                                 uint32_t packBuffer, const SVGA3dBox *box);
void GLSurfaceTextureDownload(const GLSurfaceImage *image, const GLTransferBuffer *transfer,
                              const SVGA3dBox *box);
void GLSurfaceTextureZeroImage(GLSurface *surface);
/* GL calls (uploads or clears) the last zero-fill made, for tests. */
extern uint32_t glZeroFillPieces;
void GLSurface_ReadMipLayers(const GLSurfaceImage *image, void *buffer);
void *GLSurface_SerializeImage(const GLSurfaceImage *image, uint64_t *layerOffset);
void GLSurface_Zero(GLSurface *surface);

/* Buffer storage. */
bool GLSurfaceBuffer_Allocate(GLSurface *surface);
void GLSurfaceBuffer_ZeroFill(GLSurface *surface);

/* GLBufferMapFlags. */
enum {
   GLBUFMAP_READ = 0x1,
   GLBUFMAP_WRITE = 0x2,
   GLBUFMAP_NO_OVERWRITE = 0x4,
   GLBUFMAP_DISCARD_RANGE = 0x8,
   GLBUFMAP_DISCARD_WHOLE = 0x10,
};

/* The GL access bits a map request becomes. */
uint32_t GLSurfaceBuffer_MapAccess(uint32_t flags);
void *GLSurfaceBuffer_Map(GLSurface *surface, uint32_t offset, uint32_t length, uint32_t flags);
void GLSurfaceBuffer_Unmap(GLSurface *surface, uint32_t flags);
void GLSurfaceBuffer_CopyRange(GLSurface *src, GLSurface *dst, uint32_t srcOffset,
                               uint32_t dstOffset, uint32_t size);
void GLSurfaceBuffer_SetLabel(GLSurface *surface, const char *label, uint32_t length);
void GLManager_CreateZeroVertexBuffer(void);
void GLManager_DestroyZeroVertexBuffer(void);
void GLManager_CreateZeroIndexBuffer(void);
void GLManager_DestroyZeroIndexBuffer(void);
void GLSurfaceBuffer_Destroy(GLSurface *surface);

#ifdef __cplusplus
}
#endif
