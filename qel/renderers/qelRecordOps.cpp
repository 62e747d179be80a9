/*
 * qelRecordOps.cpp --
 *
 *    Record writers. Each writer emits exactly one record as a header
 *    write followed by body writes; the stream is their concatenation.
 *    Bodies list the operation's arguments as 32-bit words in the order
 *    of the SVGA3D command of the same id, or in the fixed layout of an
 *    own record. No caller in the display program; a library for storing
 *    and replaying renderer calls.
 */
#include <string.h>

#include <initializer_list>

#include "qelOpsConv.h"
#include "qelRecordOps.h"
#include "vm_assert.h"

namespace {

/* Words in host order; the targets are little-endian, as the stream is. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are little-endian");

void
WriteCommandHeader(RenderRecordWriter *w, uint32_t id, uint32_t words)
{
   uint32_t header[2] = {id, words};
   w->write(header, sizeof header);
}

void
WriteCommand(RenderRecordWriter *w, uint32_t id, std::initializer_list<uint32_t> body)
{
   WriteCommandHeader(w, id, (uint32_t)body.size());
   w->write(body.begin(), (uint32_t)(body.size() * 4));
}

void
WriteOwnHeader(RenderRecordWriter *w, uint32_t opcode)
{
   uint32_t header[2] = {0, opcode};
   w->write(header, sizeof header);
}

/* An own record whose body is the given words. */
void
WriteOwn(RenderRecordWriter *w, uint32_t opcode, std::initializer_list<uint32_t> body)
{
   WriteOwnHeader(w, opcode);
   w->write(body.begin(), (uint32_t)(body.size() * 4));
}

void
EnsureContext(RenderRecordWriter *w, int32_t context)
{
   if (w->context != context) {
      RenderRecord_SelectContext(w, context);
   }
}

}  // namespace

void
RenderRecordWriter_Init(RenderRecordWriter *w, uint8_t flag, const RenderRecordWriter *templ)
{
   w->write = templ->write;
   w->value = templ->value;
   w->context = -1;
   w->depth = 0;
   w->flag = flag;
}

void
RenderRecord_SelectContext(RenderRecordWriter *w, int32_t context)
{
   WriteOwn(w, RENDER_RECORD_OWN_SELECT_CONTEXT, {(uint32_t)context});
   w->context = context;
}

void
RenderRecord_Marker(RenderRecordWriter *w, const char *text)
{
   uint32_t length = (uint32_t)strlen(text);
   WriteOwnHeader(w, RENDER_RECORD_OWN_MARKER);
   w->write(&length, 4);
   w->write(text, length);
}

void
RenderRecord_DefineRenderSurface(RenderRecordWriter *w, uint32_t sid, uint16_t bindFlags,
                                 uint32_t usage, uint32_t dimension, uint16_t miscFlags,
                                 uint32_t format, uint32_t numMipLevels,
                                 uint32_t multisampleCount, uint32_t multisamplePattern,
                                 uint32_t qualityLevel, uint32_t width, uint32_t height,
                                 uint32_t depth, uint32_t arraySize, uint32_t bufferByteStride)
{
   uint64_t flags = QELOpsConv_BindToFlags(bindFlags) | QELOpsConv_UsageToFlags(usage) |
                    QELOpsConv_DimensionToFlags(dimension) | QELOpsConv_MiscToFlags(miscFlags);
   if (arraySize >= 2) {
      flags |= 0x80000;
   }
   uint32_t mips = (flags & 0x400) ? 1 : numMipLevels;
   uint32_t samples = (miscFlags & 0x8) ? multisampleCount : 0;
   WriteCommand(w, 1267,
                {sid, (uint32_t)flags, (uint32_t)(flags >> 32), format, mips, samples,
                 multisamplePattern, qualityLevel, 0, width, height, depth, arraySize,
                 bufferByteStride});
}

void
RenderRecord_DestroyRenderSurface(RenderRecordWriter *w, uint32_t sid)
{
   WriteCommand(w, 1041, {sid});
}

void
RenderRecord_DefineContext(RenderRecordWriter *w, uint32_t context, bool dx)
{
   WriteCommand(w, dx ? 1143 : 1045, {context});
}

void
RenderRecord_DestroyContext(RenderRecordWriter *w, uint32_t context, bool dx)
{
   WriteCommand(w, dx ? 1144 : 1046, {context});
   if (dx && w->context == (int32_t)context) {
      w->context = -1;
   }
}

void
RenderRecord_ImageCopy(RenderRecordWriter *w, const RenderOpsImageId *s, const RenderOpsImageId *d,
                       const SVGA3dCopyBox *b)
{
   WriteCommand(w, 1042, {s->sid, s->face, s->mip, d->sid, d->face, d->mip, b->x, b->y, b->z,
                          b->w, b->h, b->d, b->srcx, b->srcy, b->srcz});
}

void
RenderRecord_IntraSurfaceCopy(RenderRecordWriter *w, const RenderOpsImageId *image,
                              const SVGA3dCopyBox *box)
{
   RenderRecord_ImageCopy(w, image, image, box);
}

void
RenderRecord_ImageStretchBltBoxes(RenderRecordWriter *w, const RenderOpsImageId *s,
                                  const RenderOpsImageId *d, const SVGA3dBox *a,
                                  const SVGA3dBox *b, uint32_t mode)
{
   WriteCommand(w, 1043, {s->sid, s->face, s->mip, d->sid, d->face, d->mip, a->x, a->y, a->z,
                          a->w, a->h, a->d, b->x, b->y, b->z, b->w, b->h, b->d, mode});
}

void
RenderRecord_ImageStretchBlt(RenderRecordWriter *w, const RenderOpsImageId *s,
                             const RenderOpsImageId *d, const Rect *a, const Rect *b,
                             uint32_t filter)
{
   WriteOwn(w, RENDER_RECORD_OWN_STRETCH_BLT,
            {s->sid, s->face, s->mip, d->sid, d->face, d->mip, (uint32_t)a->left,
             (uint32_t)a->top, (uint32_t)(a->right - a->left), (uint32_t)(a->bottom - a->top),
             (uint32_t)b->left, (uint32_t)b->top, (uint32_t)(b->right - b->left),
             (uint32_t)(b->bottom - b->top), filter});
}

void
RenderRecord_ImageBitBlt(RenderRecordWriter *w, const RenderOpsImageId *s,
                         const RenderOpsImageId *d, uint16_t rop, const SVGA3dCopyBox *b)
{
   WriteOwn(w, RENDER_RECORD_OWN_BIT_BLT,
            {s->sid, s->face, s->mip, d->sid, d->face, d->mip, rop, b->x, b->y, b->z, b->w,
             b->h, b->d, b->srcx, b->srcy, b->srcz});
}

void
RenderRecord_ImageColorFill(RenderRecordWriter *w, const RenderOpsImageId *image,
                            uint32_t color, const RenderOpsArea *area)
{
   WriteOwn(w, RENDER_RECORD_OWN_COLOR_FILL,
            {image->sid, image->face, image->mip, color, area->x, area->y, area->width,
             area->height});
}

void
RenderRecord_FillSurfaceOnes(RenderRecordWriter *w, const RenderOpsImageId *image)
{
   WriteOwn(w, RENDER_RECORD_OWN_FILL_ONES, {image->sid, image->face, image->mip});
}

void
RenderRecord_GenerateMipmaps(RenderRecordWriter *w, uint32_t sid, uint32_t filter)
{
   WriteCommand(w, 1071, {sid, filter});
}

void
RenderRecord_DefineDXShader(RenderRecordWriter *w, int32_t context, uint32_t shaderId,
                            uint32_t type, const void *bytecode, uint32_t length)
{
   EnsureContext(w, context);
   /* 14 bytes: id, type + 1, two zero bytes, byte length; then the bytecode. */
   uint8_t body[14] = {};
   uint32_t typePlus1 = type + 1;
   memcpy(body, &shaderId, 4);
   memcpy(body + 4, &typePlus1, 4);
   memcpy(body + 10, &length, 4);
   WriteOwnHeader(w, RENDER_RECORD_OWN_DX_SHADER_DEFINE);
   w->write(body, sizeof body);
   w->write(bytecode, length);
}

void
RenderRecord_DestroyDXShader(RenderRecordWriter *w, int32_t context, uint32_t shaderId)
{
   EnsureContext(w, context);
   WriteOwn(w, RENDER_RECORD_OWN_DX_SHADER_DESTROY, {shaderId});
}

void
RenderRecord_BeginQuery(RenderRecordWriter *w, int32_t context, uint32_t queryId)
{
   EnsureContext(w, context);
   WriteCommand(w, 1169, {queryId});
}

void
RenderRecord_EndQuery(RenderRecordWriter *w, int32_t context, uint32_t queryId)
{
   EnsureContext(w, context);
   WriteCommand(w, 1170, {queryId});
}

void
RenderRecord_DestroyQuery(RenderRecordWriter *w, int32_t context, uint32_t queryId)
{
   EnsureContext(w, context);
   WriteOwn(w, RENDER_RECORD_OWN_QUERY_DESTROY, {queryId});
}

void
RenderRecord_Draw(RenderRecordWriter *w, int32_t context, uint32_t vertexCount,
                  uint32_t startVertex)
{
   EnsureContext(w, context);
   WriteCommand(w, 1152, {vertexCount, startVertex});
}

void
RenderRecord_DrawIndexed(RenderRecordWriter *w, int32_t context, uint32_t indexCount,
                         uint32_t startIndex, int32_t baseVertex)
{
   EnsureContext(w, context);
   WriteCommand(w, 1153, {indexCount, startIndex, (uint32_t)baseVertex});
}

void
RenderRecord_OnScreenEvent(const SWBScreen *, uint32_t)
{
   /* No operation of this program starts a recording, so screens change nothing here. */
}
