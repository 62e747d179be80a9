/*
 * qelRecordOps.h --
 *
 *    Record writers: render operations turned into a stream of records
 *    through a caller's write function, so a sequence of renderer calls
 *    can be stored and replayed. Records are little-endian 32-bit words:
 *
 *      SVGA3D command:  id (1040 and up), body length in words, body
 *      own record:      0, opcode, body of a fixed layout per opcode
 *
 *    The writers keep no buffer; one writer object belongs to one thread.
 */
#pragma once

#include <stdint.h>

#include "renderOps.h"
#include "swb.h"

typedef void (*RenderRecordWriteFn)(const void *bytes, uint32_t count);

struct RenderRecordWriter {
   RenderRecordWriteFn write;
   uint64_t value;       /* copied from the template */
   int32_t context;      /* current DX context, -1 none */
   uint32_t depth;       /* operations in progress */
   uint8_t flag;
};

/* Own record opcodes. */
enum {
   RENDER_RECORD_OWN_SELECT_CONTEXT = 15,
   RENDER_RECORD_OWN_MARKER = 19,
   RENDER_RECORD_OWN_DX_SHADER_DEFINE = 13,
   RENDER_RECORD_OWN_DX_SHADER_DESTROY = 14,
   RENDER_RECORD_OWN_QUERY_DESTROY = 17,
   RENDER_RECORD_OWN_STRETCH_BLT = 32,
   RENDER_RECORD_OWN_COLOR_FILL = 26,
   RENDER_RECORD_OWN_BIT_BLT = 27,
   RENDER_RECORD_OWN_FILL_ONES = 55,
};

void RenderRecordWriter_Init(RenderRecordWriter *w, uint8_t flag,
                             const RenderRecordWriter *templ);
void RenderRecord_SelectContext(RenderRecordWriter *w, int32_t context);
void RenderRecord_Marker(RenderRecordWriter *w, const char *text);

void RenderRecord_DefineRenderSurface(RenderRecordWriter *w, uint32_t sid, uint16_t bindFlags,
                                      uint32_t usage, uint32_t dimension, uint16_t miscFlags,
                                      uint32_t format, uint32_t numMipLevels,
                                      uint32_t multisampleCount, uint32_t multisamplePattern,
                                      uint32_t qualityLevel, uint32_t width, uint32_t height,
                                      uint32_t depth, uint32_t arraySize,
                                      uint32_t bufferByteStride);
void RenderRecord_DestroyRenderSurface(RenderRecordWriter *w, uint32_t sid);
void RenderRecord_DefineContext(RenderRecordWriter *w, uint32_t context, bool dx);
void RenderRecord_DestroyContext(RenderRecordWriter *w, uint32_t context, bool dx);
void RenderRecord_ImageCopy(RenderRecordWriter *w, const RenderOpsImageId *src,
                            const RenderOpsImageId *dst, const SVGA3dCopyBox *box);
void RenderRecord_IntraSurfaceCopy(RenderRecordWriter *w, const RenderOpsImageId *image,
                                   const SVGA3dCopyBox *box);
void RenderRecord_ImageStretchBltBoxes(RenderRecordWriter *w, const RenderOpsImageId *src,
                                       const RenderOpsImageId *dst, const SVGA3dBox *srcBox,
                                       const SVGA3dBox *dstBox, uint32_t mode);
void RenderRecord_ImageStretchBlt(RenderRecordWriter *w, const RenderOpsImageId *src,
                                  const RenderOpsImageId *dst, const Rect *srcRect,
                                  const Rect *dstRect, uint32_t filter);
void RenderRecord_ImageBitBlt(RenderRecordWriter *w, const RenderOpsImageId *src,
                              const RenderOpsImageId *dst, uint16_t rop,
                              const SVGA3dCopyBox *box);
void RenderRecord_ImageColorFill(RenderRecordWriter *w, const RenderOpsImageId *image,
                                 uint32_t color, const RenderOpsArea *area);
void RenderRecord_FillSurfaceOnes(RenderRecordWriter *w, const RenderOpsImageId *image);
void RenderRecord_GenerateMipmaps(RenderRecordWriter *w, uint32_t sid, uint32_t filter);
void RenderRecord_DefineDXShader(RenderRecordWriter *w, int32_t context, uint32_t shaderId,
                                 uint32_t type, const void *bytecode, uint32_t length);
void RenderRecord_DestroyDXShader(RenderRecordWriter *w, int32_t context, uint32_t shaderId);
void RenderRecord_BeginQuery(RenderRecordWriter *w, int32_t context, uint32_t queryId);
void RenderRecord_EndQuery(RenderRecordWriter *w, int32_t context, uint32_t queryId);
void RenderRecord_DestroyQuery(RenderRecordWriter *w, int32_t context, uint32_t queryId);
void RenderRecord_Draw(RenderRecordWriter *w, int32_t context, uint32_t vertexCount,
                       uint32_t startVertex);
void RenderRecord_DrawIndexed(RenderRecordWriter *w, int32_t context, uint32_t indexCount,
                              uint32_t startIndex, int32_t baseVertex);

/* The screen listener: nothing happens unless a recording runs. */
void RenderRecord_OnScreenEvent(const SWBScreen *screen, uint32_t flags);
