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
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "qelOpsConv.h"
#include "qelRecordOps.h"
#include "svga3dNames.h"
#include "svga3dSurface.h"
#include "vm_assert.h"

namespace {

/* Words in host order; the targets are little-endian, as the stream is. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are little-endian");

// The length is counted in 32-bit words and excludes these two header words. The caller must then
// write exactly words * 4 bytes, since the next record starts right after them.
void
WriteCommandHeader(RenderRecordWriter *w, uint32_t id, uint32_t words)
{
   uint32_t header[2] = {id, words};
   w->write(header, sizeof header);
}

// For bodies known in full at the call. The word count comes from the list itself, so header and
// body cannot disagree: three values give a count of 3 and 12 body bytes.
void
WriteCommand(RenderRecordWriter *w, uint32_t id, std::initializer_list<uint32_t> body)
{
   WriteCommandHeader(w, id, (uint32_t)body.size());
   w->write(body.begin(), (uint32_t)(body.size() * 4));
}

// An own record is marked by 0 in the place of the command id, with the opcode in the second word.
// No length is stored, so the body size has to follow from the opcode or from counts inside the
// body.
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

// Emits a context selection only when the writer's last selected context differs. Records that
// carry no context word of their own depend on this being called before their header; calling it
// between header and body would put a foreign record inside the body.
void
EnsureContext(RenderRecordWriter *w, int32_t context)
{
   if (w->context != context) {
      RenderRecord_SelectContext(w, context);
   }
}

}  // namespace

// Takes only the output function and value from the template. The selected context is not
// inherited, so the new writer states its context again before its first contextual record.
void
RenderRecordWriter_Init(RenderRecordWriter *w, uint8_t flag, const RenderRecordWriter *templ)
{
   w->write = templ->write;
   w->value = templ->value;
   // -1 means that no context is selected. Any other id passed to EnsureContext then differs and
   // produces a selection record.
   w->context = -1;
   w->depth = 0;
   w->flag = flag;
}

// Writes the record even if the context is already current; EnsureContext is the variant that
// skips repeats. The field is updated here, so both routes keep the writer in step with the
// stream.
void
RenderRecord_SelectContext(RenderRecordWriter *w, int32_t context)
{
   WriteOwn(w, RENDER_RECORD_OWN_SELECT_CONTEXT, {(uint32_t)context});
   w->context = context;
}

void
RenderRecord_Marker(RenderRecordWriter *w, const char *text)
{
   // The byte length precedes the text and the terminating zero is not written. "abc" gives a
   // length of 3 and three bytes, so the next record may start at an unaligned offset.
   uint32_t length = (uint32_t)strlen(text);
   WriteOwnHeader(w, RENDER_RECORD_OWN_MARKER);
   w->write(&length, 4);
   w->write(text, length);
}

// Merges the four description fields into one 64-bit flag word and sends it as two words, low half
// first. The derived mip and sample counts below depend on those flags, so the flags must be
// complete before them.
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
   // An array size of 0 or 1 leaves bit 19 clear, yet the size itself is still written to the body
   // as given.
   if (arraySize >= 2) {
      flags |= 0x80000;
   }
   // 0x400 is flag bit 10, which QELOpsConv_MiscToFlags sets for misc 0x1. Such a surface is
   // recorded with one mip level whatever the caller passed.
   uint32_t mips = (flags & 0x400) ? 1 : numMipLevels;
   // The sample count is kept only with misc 0x8, otherwise 0 is recorded. The pattern and quality
   // level are written unchanged in both cases.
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

// DX and non-DX contexts use separate command ids, and only the DX kind is tracked by the writer.
void
RenderRecord_DestroyContext(RenderRecordWriter *w, uint32_t context, bool dx)
{
   WriteCommand(w, dx ? 1144 : 1046, {context});
   if (dx && w->context == (int32_t)context) {
      // Forgets the destroyed context. If the same id were defined again, EnsureContext would
      // otherwise see it as still selected and write no selection for it.
      w->context = -1;
   }
}

// Writes 15 words: source image, destination image, then the copy box with its destination origin,
// size and source origin. The two image ids are in the body, so no context is selected first.
void
RenderRecord_ImageCopy(RenderRecordWriter *w, const RenderOpsImageId *s, const RenderOpsImageId *d,
                       const SVGA3dCopyBox *b)
{
   WriteCommand(w, 1042, {s->sid, s->face, s->mip, d->sid, d->face, d->mip, b->x, b->y, b->z,
                          b->w, b->h, b->d, b->srcx, b->srcy, b->srcz});
}

// Yields the same record as RenderRecord_ImageCopy, so the stream does not keep the difference
// between the two calls.
void
RenderRecord_ImageCopyExact(RenderRecordWriter *w, const RenderOpsImageId *src,
                            const RenderOpsImageId *dst, const SVGA3dCopyBox *box)
{
   RenderRecord_ImageCopy(w, src, dst, box);
}

void
RenderRecord_IntraSurfaceCopy(RenderRecordWriter *w, const RenderOpsImageId *image,
                              const SVGA3dCopyBox *box)
{
   // The image is passed as both source and destination. Nothing here checks whether the two
   // regions overlap.
   RenderRecord_ImageCopy(w, image, image, box);
}

// Takes full boxes and writes them as the 19-word SVGA3D command. RenderRecord_ImageStretchBlt
// takes rectangles instead and writes an own record with another layout.
void
RenderRecord_ImageStretchBltBoxes(RenderRecordWriter *w, const RenderOpsImageId *s,
                                  const RenderOpsImageId *d, const SVGA3dBox *a,
                                  const SVGA3dBox *b, uint32_t mode)
{
   WriteCommand(w, 1043, {s->sid, s->face, s->mip, d->sid, d->face, d->mip, a->x, a->y, a->z,
                          a->w, a->h, a->d, b->x, b->y, b->z, b->w, b->h, b->d, mode});
}

// Edges become origin and size: left 10 and right 74 are stored as x 10 and width 64. The order is
// source image, destination image, rectangle a, rectangle b, filter.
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
   // The 16-bit rop is widened to a full word, which keeps the body at 16 words.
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

// The context is not part of the body, so the selection record written first is what ties the
// shader to it. The header is followed by 14 fixed bytes and then length bytes of bytecode without
// padding.
void
RenderRecord_DefineDXShader(RenderRecordWriter *w, int32_t context, uint32_t shaderId,
                            uint32_t type, const void *bytecode, uint32_t length)
{
   EnsureContext(w, context);
   /* 14 bytes: id, type + 1, two zero bytes, byte length; then the bytecode. */
   uint8_t body[14] = {};
   // The caller's type counts from 0 while the stream counts from 1, so type 0 is stored as 1. The
   // DX stage flush and the legacy shader records use the same shift.
   uint32_t typePlus1 = type + 1;
   memcpy(body, &shaderId, 4);
   memcpy(body + 4, &typePlus1, 4);
   // Offset 10 is not word-aligned, which is why the fields are copied in as bytes instead of
   // being laid out as a struct or word array.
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

// Produces the same stream as RenderRecord_HostOp with the table row for 1152, which also selects
// the context and carries two words. A change to the layout has to be made in both places.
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
   // baseVertex may be negative; it is stored as its two's complement word, so -1 becomes
   // 0xFFFFFFFF.
   WriteCommand(w, 1153, {indexCount, startIndex, (uint32_t)baseVertex});
}

namespace {

// Describes how RenderRecord_HostOp frames one operation. A nonzero id selects a command header
// and then opcode is unused; an id of 0 selects an own header with opcode.
struct HostOpRecord {
   uint32_t id;        /* command id, 0 for an own record */
   uint32_t opcode;    /* own records */
   uint32_t words;     /* body length in words, 0 open-ended */
   bool contextual;    /* belongs to the current DX context */
};

/* In the order of RenderRecordHostOp. */
const HostOpRecord kHostOps[RENDER_RECORD_HOST_OP_COUNT] = {
   {1259, 0, 16, true}, {1260, 0, 26, true}, {1261, 0, 25, true}, {1262, 0, 9, true},
   {1263, 0, 26, true}, {1264, 0, 23, true},
   {1152, 0, 2, true}, {1153, 0, 3, true}, {1154, 0, 4, true}, {1252, 0, 2, true},
   {1155, 0, 5, true}, {1251, 0, 2, true}, {1156, 0, 1, true}, {1253, 0, 3, true},
   {1254, 0, 2, true},
   {1269, 0, 2, true},
   {1176, 0, 5, true}, {1270, 0, 11, true}, {1177, 0, 3, true},
   {1247, 0, 5, true}, {1248, 0, 5, true}, {1271, 0, 11, true}, {1258, 0, 2, true},
   {1249, 0, 3, true},
   {1178, 0, 13, true}, {0, RENDER_RECORD_OWN_COPY_REGION_NO_CONTEXT, 13, false},
   {1179, 0, 2, true}, {1242, 0, 16, true}, {1243, 0, 2, true},
   {1240, 0, 5, false}, {1241, 0, 5, true}, {1180, 0, 17, true}, {1181, 0, 1, true},
   {1210, 0, 12, false}, {1215, 0, 12, true},
   {1185, 0, 8, true}, {1186, 0, 1, true}, {1187, 0, 7, true}, {1188, 0, 1, true},
   {1272, 0, 8, true}, {1190, 0, 1, true}, {1245, 0, 9, true}, {1246, 0, 1, true},
   {1191, 0, 0, true}, {1192, 0, 1, true}, {1193, 0, 26, true}, {1194, 0, 1, true},
   {1195, 0, 5, true}, {1196, 0, 1, true}, {1288, 0, 9, true}, {1198, 0, 1, true},
   {1199, 0, 11, true}, {1200, 0, 1, true},
   {1205, 0, 1, true},
   {1255, 0, 1, true}, {1294, 0, 15, true}, {1295, 0, 0, true}, {1299, 0, 2, true},
   {1301, 0, 2, true}, {0, 37, 3, false}, {0, 38, 1, false}, {0, 40, 1, false},
   {0, 50, 1, false}, {0, 53, 13, false},
};

// For own records whose body is already a byte block. bytes is not recorded anywhere in the
// header, so the block must have the size its opcode implies.
void
WriteBytesOwn(RenderRecordWriter *w, uint32_t opcode, const void *body, uint32_t bytes)
{
   WriteOwnHeader(w, opcode);
   w->write(body, bytes);
}

}  // namespace

// The unit depends on the kind of record: a command returns words, as its header does, while an
// own record returns bytes. The row for 1152 gives 2, and the row for own opcode 37 gives 3 * 4 =
// 12. An open-ended operation gives 0.
uint32_t
RenderRecord_HostOpLength(RenderRecordHostOp op)
{
   VERIFY(op < RENDER_RECORD_HOST_OP_COUNT);
   const HostOpRecord &r = kHostOps[op];
   return r.id != 0 ? r.words : r.words * 4;
}

// Writes an operation whose arguments are already flat words, framed by its kHostOps row. context
// is ignored for rows that are not contextual, so the writer's current selection stays as it is.
void
RenderRecord_HostOp(RenderRecordWriter *w, int32_t context, RenderRecordHostOp op,
                    const uint32_t *args, uint32_t count)
{
   VERIFY(op < RENDER_RECORD_HOST_OP_COUNT);
   // The enumerator is a direct index into the table, so an operation inserted into the enum needs
   // its row at the same position. A shifted table would pass the range check but write wrong ids.
   const HostOpRecord &r = kHostOps[op];
   /* A short argument list would make the replayer read the next record as body. */
   VERIFY(r.words == 0 || count == r.words);
   if (r.contextual) {
      EnsureContext(w, context);
   }
   if (r.id != 0) {
      // The caller's count goes into the header instead of the table's, because for open-ended
      // rows the table holds 0 and only the header tells where the body ends.
      WriteCommandHeader(w, r.id, count);
   } else {
      WriteOwnHeader(w, r.opcode);
   }
   w->write(args, count * 4);
}

// Both boxes are stored as origin and size, but the clip rectangle is stored as its four edges,
// unlike the rectangles in RenderRecord_ImageStretchBlt. The body is 22 words.
void
RenderRecord_WindowScaleBlt(RenderRecordWriter *w, const RenderOpsImageId *s,
                            const RenderOpsImageId *d, const SVGA3dBox *a, const SVGA3dBox *b,
                            const Rect *clip)
{
   WriteOwn(w, RENDER_RECORD_OWN_WINDOW_SCALE_BLT,
            {s->sid, s->face, s->mip, d->sid, d->face, d->mip, a->x, a->y, a->z, a->w, a->h,
             a->d, b->x, b->y, b->z, b->w, b->h, b->d, (uint32_t)clip->left,
             (uint32_t)clip->top, (uint32_t)clip->right, (uint32_t)clip->bottom});
}

void
RenderRecord_PaletteBlt(RenderRecordWriter *w, const RenderOpsImageId *s,
                        const RenderOpsImageId *d, const RenderOpsImageId *p,
                        const RenderOpsPaletteBlt *blt)
{
   static_assert(sizeof(RenderOpsPaletteBlt) == 24, "the blit record is 24 bytes");
   WriteOwnHeader(w, RENDER_RECORD_OWN_PALETTE_BLT);
   // Image ids are written straight from memory here, so RenderOpsImageId must remain three words
   // in the order sid, face, mip. With the 24-byte blit structure the body is 60 bytes.
   w->write(s, 12);
   w->write(d, 12);
   w->write(p, 12);
   w->write(blt, 24);
}

// Same image and box layout as RenderRecord_ImageStretchBltBoxes, but as an own record whose last
// word is fixed at 1 and cannot be chosen by the caller.
void
RenderRecord_ImageAlphaBlend(RenderRecordWriter *w, const RenderOpsImageId *s,
                             const RenderOpsImageId *d, const SVGA3dBox *a, const SVGA3dBox *b)
{
   WriteOwn(w, RENDER_RECORD_OWN_ALPHA_BLEND,
            {s->sid, s->face, s->mip, d->sid, d->face, d->mip, a->x, a->y, a->z, a->w, a->h,
             a->d, b->x, b->y, b->z, b->w, b->h, b->d, 1});
}

// The destination comes first here, then the key image, then the source, unlike the blits above,
// which start with the source. The rectangle is stored as edges.
void
RenderRecord_ApplyColorKey(RenderRecordWriter *w, const RenderOpsImageId *d,
                           const RenderOpsImageId *k, const RenderOpsImageId *s, uint32_t key,
                           const RenderOpsPoint *pt, const Rect *r)
{
   WriteOwn(w, RENDER_RECORD_OWN_COLOR_KEY,
            {d->sid, d->face, d->mip, k->sid, k->face, k->mip, s->sid, s->face, s->mip, key,
             (uint32_t)pt->x, (uint32_t)pt->y, (uint32_t)r->left, (uint32_t)r->top,
             (uint32_t)r->right, (uint32_t)r->bottom});
}

void
RenderRecord_DefineLegacyShader(RenderRecordWriter *w, uint32_t context, uint32_t shaderId,
                                uint32_t type, const void *bytecode, uint32_t length)
{
   /* Legacy bytecode is a whole number of tokens. */
   VERIFY(length % 4 == 0);
   // Adds the three head words to the bytecode: 20 bytes of bytecode give (20 + 12) / 4 = 8 words.
   // A length that is not a multiple of 4 would be rounded down here and leave trailing bytes
   // outside the record.
   WriteCommandHeader(w, 1059, (length + 12) / 4);
   // Legacy records name their context in the body, so they neither need nor change the writer's
   // selected DX context.
   uint32_t head[3] = {context, shaderId, type + 1};
   w->write(head, sizeof head);
   w->write(bytecode, length);
}

void
RenderRecord_DestroyLegacyShader(RenderRecordWriter *w, uint32_t context, uint32_t shaderId,
                                 uint32_t type)
{
   // The type gets the same + 1 as in RenderRecord_DefineLegacyShader, so that both records name
   // the shader alike.
   WriteCommand(w, 1060, {context, shaderId, type + 1});
}

void
RenderRecord_DefineQuery(RenderRecordWriter *w, int32_t context, uint32_t queryId, uint32_t type)
{
   EnsureContext(w, context);
   // Only the first word is given; the other four start at zero and the helper receives the
   // address of the second. The body is 20 bytes in total.
   uint32_t body[5] = {queryId};
   SVGA3d_InitIdRecord(type, body + 1);
   WriteBytesOwn(w, RENDER_RECORD_OWN_QUERY_DEFINE, body, sizeof body);
}

void
RenderRecord_QueryResult(RenderRecordWriter *w, int32_t context, uint32_t queryId, uint32_t type,
                         uint32_t extra, const void *result)
{
   EnsureContext(w, context);
   WriteOwn(w, RENDER_RECORD_OWN_QUERY_RESULT, {(uint32_t)context, queryId, type, extra});
   // The number of result bytes follows from the query type and is not written separately. result
   // must point to at least that many bytes, and a reader has to derive the same size from the
   // type word.
   w->write(result, SVGA3d_QueryResultSize(type));
}

// The body has a fixed size whatever numEntries is, because an own header carries no length. Three
// entries use 32 + 3 * 16 = 80 bytes, and the other 8144 are zero.
void
RenderRecord_DefineStreamOutput(RenderRecordWriter *w, int32_t context, uint32_t id,
                                uint32_t numEntries, const uint32_t strides[4],
                                const RenderRecordStreamOutputDecl *decls,
                                uint32_t rasterizedStream)
{
   /* id, entries, stride count, 4 strides, rasterized stream, 512 declarations. */
   enum { MAX_DECLS = 512, BODY_BYTES = 8224 };
   static_assert(32 + MAX_DECLS * 16 == BODY_BYTES, "stream-output body layout");
   VERIFY(numEntries <= MAX_DECLS);
   EnsureContext(w, context);
   // Zeroed memory makes the unused declaration slots defined, so equal input gives equal records.
   uint8_t *body = static_cast<uint8_t *>(calloc(1, BODY_BYTES));
   VERIFY(body != nullptr);
   uint32_t head[8] = {id,         numEntries, 4,          strides[0],
                       strides[1], strides[2], strides[3], rasterizedStream};
   memcpy(body, head, sizeof head);
   // Declarations are copied as they lie in memory, so RenderRecordStreamOutputDecl must be 16
   // bytes for the body layout to hold. The entry check above keeps this copy inside the buffer.
   memcpy(body + sizeof head, decls, numEntries * sizeof *decls);
   WriteBytesOwn(w, RENDER_RECORD_OWN_STREAM_OUTPUT_DEFINE, body, BODY_BYTES);
   free(body);
}

// Stores the texels of one box: a 49-byte description, then the image data with tight row pitch,
// however the host image is padded. src must describe the whole image, because the box origin is
// applied to src->data here.
void
RenderRecord_WriteImage(RenderRecordWriter *w, const RenderOpsImageId *image,
                        const SVGA3dBox *box, const SVGA3dSurfaceImage *src, uint32_t mapFlags,
                        uint32_t extraFlags)
{
   VERIFY((uint32_t)src->format < SVGA3D_FORMAT_MAX);
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[src->format];
   SVGA3dSize extent = {box->w, box->h, box->d};
   // Pitch and size are computed for the box alone, not for the host image. They go into the
   // record, so the reader knows how many data bytes follow.
   uint32_t pitch = SVGA3dSurface_CalcPitch(desc, &extent);
   uint32_t bytes = SVGA3dSurface_CalcImageSize(desc, &extent, pitch);

   // The bytes are laid out as image id at 0, one flag byte at 12, box at 13, then format, pitch
   // and size at 37. The flag byte shifts what follows off word alignment, hence the copies.
   uint8_t body[49];
   memcpy(body, image, 12);
   // The byte is 1 only if the map flags ask for the fence wait and the extra flags do not cancel
   // it.
   body[12] = (mapFlags & RENDER_RECORD_MAP_FENCE_WAIT) &&
              !(extraFlags & RENDER_RECORD_EXTRA_NO_WAIT);
   memcpy(body + 13, box, 24);
   uint32_t tail[3] = {(uint32_t)src->format, pitch, bytes};
   memcpy(body + 37, tail, 12);
   WriteBytesOwn(w, RENDER_RECORD_OWN_WRITE_IMAGE, body, sizeof body);
   // A box without data still leaves a complete record with size 0, so returning here keeps the
   // stream readable.
   if (bytes == 0) {
      return;
   }

   /* Walk the box in blocks of the host image, one packed row at a time. */
   uint32_t bw = desc->blockWidth, bh = desc->blockHeight, bd = desc->blockDepth;
   // Partial blocks count as whole ones: a height of 6 with 4-high blocks gives (6 + 3) / 4 = 2
   // block rows.
   uint32_t rows = (box->h + bh - 1) / bh;
   uint32_t slices = (box->d + bd - 1) / bd;
   // The origin is divided down to block units, so a box that starts inside a block is read from
   // that block's beginning: x 6 with 4-wide blocks starts at block 1. The casts make the offsets
   // size_t before they are multiplied by the pitches.
   const uint8_t *base = static_cast<const uint8_t *>(src->data) +
                         (size_t)(box->z / bd) * src->slicePitch +
                         (size_t)(box->y / bh) * src->rowPitch +
                         (size_t)(box->x / bw) * desc->bytesPerBlock;
   // True when the host rows, and slices if there are several, already lie as the record wants
   // them, so one write suffices. With a single slice its slice pitch is irrelevant and not
   // compared.
   bool packed = src->rowPitch == pitch && (slices == 1 || src->slicePitch == pitch * rows);
   if (packed) {
      w->write(base, bytes);
      return;
   }
   /* Row by row covers single-plane layouts only; anything else would frame a short record. */
   VERIFY((uint64_t)rows * slices * pitch == bytes);
   for (uint32_t z = 0; z < slices; z++) {
      for (uint32_t y = 0; y < rows; y++) {
         // Only pitch bytes of each row are written while the source steps by its own rowPitch,
         // which leaves host padding out of the stream.
         w->write(base + (size_t)z * src->slicePitch + (size_t)y * src->rowPitch, pitch);
      }
   }
}

// Joins several memory blocks into one upload body. The summed size has to precede the data, so
// the lengths are walked once for the total and again for the writes; both arrays need count
// entries. The total is a 32-bit value.
void
RenderRecord_UploadImages(RenderRecordWriter *w, const RenderOpsImageId *image, uint32_t rowPitch,
                          const void *const *images, const uint32_t *imageBytes, uint32_t count)
{
   uint32_t total = 0;
   for (uint32_t i = 0; i < count; i++) {
      total += imageBytes[i];
   }
   WriteOwn(w, RENDER_RECORD_OWN_UPLOAD, {image->sid, image->face, image->mip, rowPitch, total});
   for (uint32_t i = 0; i < count; i++) {
      w->write(images[i], imageBytes[i]);
   }
}

namespace {

// The bit pattern of 1.0f. State values are kept and written as raw words, so floating-point
// states appear as their bits.
const uint32_t kFloatOne = 0x3F800000;

/* The device's reset values of render states 0-98 (SVGA3D_RS_ numbering). */
const uint32_t kRenderStateDefaults[RENDER_RECORD_RENDER_STATE_DEFAULTS] = {
   /*  0 */ 0, 1, 1, 0, 0, 0, 0, 0, 0, 1,
   /* 10 */ 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, kFloatOne, kFloatOne, kFloatOne,
   /* 20 */ kFloatOne, 0x42800000, kFloatOne, 0, 0, 0, 0, 0, 0, 0,
   /* 30 */ 2, 1, 0, 0, 0, 3, 0xF, 4, 1, 1,
   /* 40 */ 1, 8, 0, 2, 1, 1, 1, 1, 8, 2,
   /* 50 */ 1, 1, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0, 0,
   /* 60 */ 0, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0, 0, 0,
   /* 70 */ 0xF, 0xF, 0xF, 0, 1, 1, 1, 1, 2, 1,
   /* 80 */ 0, 1, 0, 1, 0, 0, 0, 0, 0, 0,
   /* 90 */ 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// Position of the coordinate index within a stage's states. The shared table holds 0 for it and
// RenderRecord_InitLegacyState replaces that with the stage number.
enum { STAGE_TEXCOORD_INDEX = 14 };

/* Texture-stage reset values (SVGA3D_TS_ numbering); the coordinate index is per stage. */
const uint32_t kStageDefaults[RENDER_RECORD_STAGE_STATES] = {
   /*  0 */ 0, 0xFFFFFFFF, 4, 2, 1, 2, 2, 1, 1, 1,
   /* 10 */ 0, 1, 1, 0, 0, 0, 0, 0, 0, 0,
   /* 20 */ 0, 0, 0, 0, 1, 1, 0, 0, 0, 0,
   /* 30 */ 0, 0, 0,
};

// Ranges include both ends, so first equal to last still means one register. Empty is therefore
// expressed by first greater than last.
bool
RangeEmpty(RenderRecordRange r)
{
   return r.first > r.last;
}

}  // namespace

// Puts a state record at the reset values, so later flushes have a defined value for states the
// caller never set. It touches no dirty record; whether the values reach the stream is decided by
// the dirty bits.
void
RenderRecord_InitLegacyState(RenderRecordLegacyState *state)
{
   memset(state, 0, sizeof *state);
   for (uint32_t i = 0; i < RENDER_RECORD_RENDER_TARGETS; i++) {
      // Zero from the memset would be an ordinary surface id, so unused targets get the SVGA3D
      // invalid id instead. Their face and mip stay 0.
      state->renderTargets[i].sid = 0xFFFFFFFF;
   }
   memcpy(state->renderStates, kRenderStateDefaults, sizeof kRenderStateDefaults);
   for (uint32_t stage = 0; stage < RENDER_RECORD_TEXTURE_STAGES; stage++) {
      memcpy(state->textureStages[stage], kStageDefaults, sizeof kStageDefaults);
      // Stage 3, for example, ends up with the value 3 in state 14. This must come after the table
      // copy, which would overwrite it.
      state->textureStages[stage][STAGE_TEXCOORD_INDEX] = stage;
   }
}

// Call this after a flush, which leaves the dirty record untouched. The large arrays are cleared
// only for groups named in the old mask, so whoever marks a detail bit must set its group bit too,
// or the detail survives the reset.
void
RenderRecord_ResetLegacyDirty(RenderRecordLegacyDirty *dirty)
{
   // Saved before it is cleared, since the tests below still need to know which groups were in
   // use.
   uint16_t mask = dirty->mask;
   dirty->mask = 0;
   dirty->shaders = 0;
   dirty->lightData = 0;
   dirty->lightEnable = 0;
   dirty->transforms = 0;
   if (mask & RENDER_RECORD_DIRTY_RENDER_STATES) {
      memset(dirty->renderStates, 0, sizeof dirty->renderStates);
   }
   if (mask & RENDER_RECORD_DIRTY_TEXTURE_STATES) {
      memset(dirty->textureStates, 0, sizeof dirty->textureStates);
   }
   if (mask & RENDER_RECORD_DIRTY_CONSTS) {
      for (uint32_t type = 0; type < 2; type++) {
         // First is set to the highest register and last to 0, which makes an empty range that
         // grows easily: taking the minimum for first and the maximum for last on register 5
         // yields {5, 5}.
         dirty->consts[type][0] = {RENDER_RECORD_FLOAT_CONSTS - 1, 0};
         dirty->consts[type][1] = {RENDER_RECORD_INT_CONSTS - 1, 0};
         dirty->consts[type][2] = {RENDER_RECORD_BOOL_CONSTS - 1, 0};
      }
   }
}

// Marks everything so that the next flush writes the full state, for instance when a stream begins
// without earlier state. It changes no values, so the state record must already be initialised.
void
RenderRecord_MarkLegacyDirty(RenderRecordLegacyDirty *dirty)
{
   dirty->mask = 0xFFFF;
   dirty->shaders = 0x3;
   dirty->lightData = 0xFF;
   dirty->lightEnable = 0xFF;
   dirty->transforms = 0x7FFE;   /* 1 to 14 */
   dirty->renderStates[0] = ~0ull;
   // The second word covers states from 64 up. With the 99 defaults, 0 to 98, this sets the low 35
   // bits and leaves states past the table unmarked.
   dirty->renderStates[1] = (1ull << (RENDER_RECORD_RENDER_STATE_DEFAULTS - 64)) - 1;
   for (uint32_t stage = 0; stage < RENDER_RECORD_TEXTURE_STAGES; stage++) {
      // Sets one bit for each stage state except state 0, which is cleared again by the last mask.
      // The 64-bit literal is needed because there are more than 32 states.
      dirty->textureStates[stage] = ((1ull << RENDER_RECORD_STAGE_STATES) - 1) & ~1ull;
   }
   for (uint32_t type = 0; type < 2; type++) {
      dirty->consts[type][0] = {0, RENDER_RECORD_FLOAT_CONSTS - 1};
      dirty->consts[type][1] = {0, RENDER_RECORD_INT_CONSTS - 1};
      dirty->consts[type][2] = {0, RENDER_RECORD_BOOL_CONSTS - 1};
   }
}

// Writes one contiguous register range of one constant file. Each register takes four words for
// all three kinds, so the range {2, 4} gives 3 registers, a 16-word command and 48 bytes of
// values.
void
RenderRecord_WriteShaderConsts(RenderRecordWriter *w, uint32_t context,
                               const RenderRecordLegacyState *state, uint32_t shaderType,
                               uint32_t kind, RenderRecordRange range)
{
   VERIFY(shaderType == 1 || shaderType == 2);
   const uint32_t(*regs)[4];
   uint32_t limit;
   // Chooses the register file and its limit together, so the later bounds check matches the array
   // being read. shaderType counts from 1, the arrays from 0.
   switch (kind) {
   case 0:
      regs = state->floatConsts[shaderType - 1];
      limit = RENDER_RECORD_FLOAT_CONSTS;
      break;
   case 1:
      regs = state->intConsts[shaderType - 1];
      limit = RENDER_RECORD_INT_CONSTS;
      break;
   case 2:
      regs = state->boolConsts[shaderType - 1];
      limit = RENDER_RECORD_BOOL_CONSTS;
      break;
   default:
      NOT_REACHED();
   }
   // Handled before the limit check and the count, since an empty range such as {255, 0} has no
   // valid length. It leaves nothing in the stream.
   if (RangeEmpty(range)) {
      return;
   }
   /* A range past the register file would read beyond the state record. */
   VERIFY(range.last < limit);
   uint32_t count = range.last - range.first + 1u;
   WriteCommandHeader(w, 1062, 4 + count * 4);
   uint32_t head[4] = {context, range.first, shaderType, kind};
   w->write(head, sizeof head);
   w->write(regs[range.first], count * 16);
}

// Writes the marked parts of the state, group by group: a group bit in mask opens the group, and
// most groups then look at finer bits. dirty is const and stays set, so without a reset the same
// commands are written again at the next draw or clear.
void
RenderRecord_FlushLegacyState(RenderRecordWriter *w, uint32_t context,
                              const RenderRecordLegacyState *st,
                              const RenderRecordLegacyDirty *dirty)
{
   uint16_t mask = dirty->mask;

   if (mask & RENDER_RECORD_DIRTY_SHADERS) {
      for (uint32_t type = 1; type <= 2; type++) {
         if (dirty->shaders & (1u << (type - 1))) {
            WriteCommand(w, 1061, {context, type, st->shaders[type - 1]});
         }
      }
   }
   if (mask & RENDER_RECORD_DIRTY_CONSTS) {
      for (uint32_t type = 1; type <= 2; type++) {
         for (uint32_t kind = 0; kind < 3; kind++) {
            // A group bit without changed registers is harmless: the reset leaves empty ranges,
            // and for those the callee writes nothing.
            RenderRecord_WriteShaderConsts(w, context, st, type, kind,
                                           dirty->consts[type - 1][kind]);
         }
      }
   }
   if (mask & RENDER_RECORD_DIRTY_TEXTURE_STATES) {
      for (uint32_t stage = 0; stage < RENDER_RECORD_TEXTURE_STAGES; stage++) {
         // Bits past the known states are masked off before they are counted. The popcount below
         // and the loop must see the same bits, or the header would promise more triples than are
         // written.
         uint64_t states = dirty->textureStates[stage] & ((1ull << RENDER_RECORD_STAGE_STATES) - 1);
         if (states == 0) {
            continue;
         }
         // One command per stage holds all its changes. The count is needed before the body: the
         // context word plus three words per state, so 4 changed states give 1 + 12 = 13.
         WriteCommandHeader(w, 1051, 1 + 3 * (uint32_t)__builtin_popcountll(states));
         w->write(&context, 4);
         for (uint32_t ts = 0; ts < RENDER_RECORD_STAGE_STATES; ts++) {
            if (states & (1ull << ts)) {
               uint32_t triple[3] = {stage, ts, st->textureStages[stage][ts]};
               w->write(triple, sizeof triple);
            }
         }
      }
   }
   if (mask & RENDER_RECORD_DIRTY_RENDER_STATES) {
      for (uint32_t rs = 0; rs < RENDER_RECORD_RENDER_STATES; rs++) {
         // Bits are spread over 64-bit words: state 70 is bit 6 of word 1. Each changed state
         // becomes a command of its own.
         if (dirty->renderStates[rs / 64] & (1ull << (rs % 64))) {
            WriteCommand(w, 1049, {context, rs, st->renderStates[rs]});
         }
      }
   }
   if (mask & RENDER_RECORD_DIRTY_TRANSFORMS) {
      // Numbering starts at 1, so entry 0 of the transforms is not written. 18 words are the
      // context, the index and a matrix of 16 words, or 64 bytes.
      for (uint32_t t = 1; t <= 14; t++) {
         if (dirty->transforms & (1u << t)) {
            WriteCommandHeader(w, 1047, 18);
            uint32_t head[2] = {context, t};
            w->write(head, sizeof head);
            w->write(st->transforms[t], 64);
         }
      }
   }
   if (mask & RENDER_RECORD_DIRTY_LIGHTS) {
      for (uint32_t i = 0; i < RENDER_RECORD_LIGHTS; i++) {
         if (dirty->lightData & (1u << i)) {
            // The header uses the word constant while the body uses sizeof, so the lights array
            // must hold exactly RENDER_RECORD_LIGHT_WORDS words per light. The material below has
            // the same bond.
            WriteCommandHeader(w, 1053, 2 + RENDER_RECORD_LIGHT_WORDS);
            uint32_t head[2] = {context, i};
            w->write(head, sizeof head);
            w->write(st->lights[i], sizeof st->lights[i]);
         }
         // Light data and the enable switch have separate bits, so toggling a light does not
         // repeat its parameters.
         if (dirty->lightEnable & (1u << i)) {
            WriteCommand(w, 1054, {context, i, st->lightEnabled[i]});
         }
      }
   }
   if (mask & RENDER_RECORD_DIRTY_MATERIAL) {
      WriteCommandHeader(w, 1052, 2 + RENDER_RECORD_MATERIAL_WORDS);
      uint32_t head[2] = {context, st->materialFace};
      w->write(head, sizeof head);
      w->write(st->material, sizeof st->material);
   }
   if (mask & RENDER_RECORD_DIRTY_RENDER_TARGETS) {
      // There are no bits per target: one change writes all of them, including those with the
      // invalid id, which is how a removed target reaches the stream.
      for (uint32_t kind = 0; kind < RENDER_RECORD_RENDER_TARGETS; kind++) {
         const RenderOpsImageId *t = &st->renderTargets[kind];
         WriteCommand(w, 1050, {context, kind, t->sid, t->face, t->mip});
      }
   }
   /* Clip planes follow the targets but do not need them dirty: a plane change alone
    * would otherwise never reach the stream. */
   if (mask & RENDER_RECORD_DIRTY_CLIP_PLANES) {
      for (uint32_t i = 0; i < 6; i++) {
         const uint32_t *p = st->clipPlanes[i];
         WriteCommand(w, 1056, {context, i, p[0], p[1], p[2], p[3]});
      }
   }
   if (mask & RENDER_RECORD_DIRTY_DEPTH_RANGE) {
      WriteCommand(w, 1048, {context, st->depthRange[0], st->depthRange[1]});
   }
   if (mask & RENDER_RECORD_DIRTY_VIEWPORT) {
      const uint32_t *v = st->viewport;
      WriteCommand(w, 1055, {context, v[0], v[1], v[2], v[3]});
   }
   if (mask & RENDER_RECORD_DIRTY_SCISSOR) {
      const uint32_t *r = st->scissor;
      WriteCommand(w, 1064, {context, r[0], r[1], r[2], r[3]});
   }
}

// State goes first because the draw is replayed with whatever was recorded before it. The caller
// still has to reset dirty afterwards.
void
RenderRecord_LegacyDraw(RenderRecordWriter *w, uint32_t context,
                        const RenderRecordLegacyState *state,
                        const RenderRecordLegacyDirty *dirty, const void *decls,
                        uint32_t numDecls, const void *ranges, uint32_t numRanges,
                        const uint32_t *divisors)
{
   RenderRecord_FlushLegacyState(w, context, state, dirty);
   // A declaration is 9 words (36 bytes) and a range 7 words (28 bytes). The optional divisors add
   // one word per declaration: 2 declarations, 1 range and divisors give 3 + 18 + 7 + 2 = 30.
   uint32_t words = 3 + numDecls * 9 + numRanges * 7 + (divisors ? numDecls : 0);
   WriteCommandHeader(w, 1063, words);
   uint32_t head[3] = {context, numDecls, numRanges};
   w->write(head, sizeof head);
   w->write(decls, numDecls * 36);
   w->write(ranges, numRanges * 28);
   if (divisors) {
      w->write(divisors, numDecls * 4);
   }
}

// Flushes first like RenderRecord_LegacyDraw, so the clear sees the current targets and viewport.
// Each rectangle is 4 words; color and depth arrive as ready words, so a floating-point depth must
// be passed as its bits.
void
RenderRecord_LegacyClear(RenderRecordWriter *w, uint32_t context,
                         const RenderRecordLegacyState *state,
                         const RenderRecordLegacyDirty *dirty, uint32_t flags, uint32_t color,
                         uint32_t depth, uint32_t stencil, const void *rects, uint32_t numRects)
{
   RenderRecord_FlushLegacyState(w, context, state, dirty);
   WriteCommandHeader(w, 1057, 5 + numRects * 4);
   uint32_t head[5] = {context, flags, color, depth, stencil};
   w->write(head, sizeof head);
   w->write(rects, numRects * 16);
}

namespace {

/* Writes `head` then words [lo, hi] of `values` as one command. */
void
WriteSpan(RenderRecordWriter *w, uint32_t id, std::initializer_list<uint32_t> head,
          const uint32_t *values, uint32_t lo, uint32_t hi)
{
   // Both ends are included, so lo equal to hi writes one value. hi must not be below lo, or the
   // unsigned count would wrap.
   uint32_t count = hi - lo + 1;
   WriteCommandHeader(w, id, (uint32_t)head.size() + count);
   w->write(head.begin(), (uint32_t)(head.size() * 4));
   w->write(values + lo, count * 4);
}

// Counts trailing zeros. The builtin has no defined result for 0, so callers of this and of
// Highest test the mask for zero first.
uint32_t
Lowest(uint64_t bits)
{
   return (uint32_t)__builtin_ctzll(bits);
}

uint32_t
Highest(uint64_t bits)
{
   return 63 - (uint32_t)__builtin_clzll(bits);
}

// Writes the changed bindings of one shader stage. Most kinds are sent as a span from the lowest
// to the highest dirty slot, clean slots in between included, so the state record must be right
// for those as well and not just for the marked ones.
void
FlushDXStage(RenderRecordWriter *w, const RenderRecordDXState *st, const RenderRecordDXDirty *d,
             uint32_t stage)
{
   const RenderRecordDXStage *s = &st->stages[stage];
   // Stages count from 0 in the arrays and from 1 in the commands.
   uint32_t type = stage + 1;
   uint32_t mask = d->mask;

   if ((mask & RENDER_RECORD_DX_DIRTY_CONSTANT_BUFFERS) && d->constantBuffers[stage] != 0) {
      uint16_t bits = d->constantBuffers[stage];
      // A mask of 0x0A has lowest bit 1 and highest bit 3, so slots 1, 2 and 3 are written even
      // though 2 is clean. Each slot is a separate command.
      for (uint32_t slot = Lowest(bits); slot <= Highest(bits); slot++) {
         const RenderRecordDXBuffer *b = &s->constantBuffers[slot];
         WriteCommand(w, 1148, {slot, type, b->sid, b->offset, b->size});
      }
   }
   if (mask & RENDER_RECORD_DX_DIRTY_RESOURCES) {
      // The resource mask is two 64-bit words, and each half gets its own span. With only slots 3
      // and 70 dirty this writes two single entries, not the 68 slots from one to the other.
      for (uint32_t half = 0; half < 2; half++) {
         uint64_t bits = d->resources[stage][half];
         if (bits != 0) {
            uint32_t lo = half * 64 + Lowest(bits), hi = half * 64 + Highest(bits);
            WriteSpan(w, 1149, {lo, type}, s->resources, lo, hi);
         }
      }
   }
   if ((mask & RENDER_RECORD_DX_DIRTY_SHADER) && (d->shaders & (1u << stage))) {
      WriteCommand(w, 1150, {type, s->shader});
   }
   if ((mask & RENDER_RECORD_DX_DIRTY_SAMPLERS) && d->samplers[stage] != 0) {
      uint32_t lo = Lowest(d->samplers[stage]), hi = Highest(d->samplers[stage]);
      WriteSpan(w, 1151, {lo, type}, s->samplers, lo, hi);
   }
   if (mask & RENDER_RECORD_DX_DIRTY_FURTHER_BINDINGS) {
      for (uint32_t slot = 0; slot < RENDER_RECORD_DX_CONSTANT_BUFFERS; slot++) {
         // Unlike the constant buffers above, only slots whose bit is set are written here,
         // without filling the gaps.
         if (d->further[stage] & (1u << slot)) {
            const RenderRecordDXBuffer *b = &s->further[slot];
            WriteCommand(w, 1274, {slot, type, b->sid, b->offset, b->size});
         }
      }
   }
}

}  // namespace

// Selects the context, then writes the dirty state of all stages followed by the shared state. As
// in the legacy flush, dirty is not changed, so the caller clears it once the state is written.
void
RenderRecord_FlushDXState(RenderRecordWriter *w, int32_t context, const RenderRecordDXState *st,
                          const RenderRecordDXDirty *d)
{
   EnsureContext(w, context);
   for (uint32_t stage = 0; stage < RENDER_RECORD_DX_STAGES; stage++) {
      FlushDXStage(w, st, d, stage);
   }

   uint32_t mask = d->mask;
   if (mask & RENDER_RECORD_DX_DIRTY_VERTEX_BUFFERS) {
      // The group bit also covers the index buffer. When only that changed, no vertex slot is
      // dirty and this test avoids taking the lowest bit of 0.
      if (d->vertexBuffers != 0) {
         uint32_t lo = Lowest(d->vertexBuffers), hi = Highest(d->vertexBuffers);
         WriteCommandHeader(w, 1158, 1 + 3 * (hi - lo + 1));
         w->write(&lo, 4);
         // Entries are written directly from the array, so each must be exactly three words: 12
         // bytes here against the 3 per slot in the header.
         w->write(&st->vertexBuffers[lo], (hi - lo + 1) * 12);
      }
      const RenderRecordDXBuffer *ib = &st->indexBuffer;
      WriteCommand(w, 1159, {ib->sid, ib->offset, ib->size});
   }
   if (mask & RENDER_RECORD_DX_DIRTY_BLEND) {
      const uint32_t *f = st->blendFactor;
      WriteCommand(w, 1162, {st->blendState, f[0], f[1], f[2], f[3], st->sampleMask});
   }
   if (mask & RENDER_RECORD_DX_DIRTY_DEPTH_STENCIL) {
      WriteCommand(w, 1163, {st->depthStencilState, st->stencilRef});
   }
   if (mask & RENDER_RECORD_DX_DIRTY_RENDER_TARGETS) {
      // The depth-stencil view comes before the full render target array, with no dirty bits per
      // target.
      WriteCommandHeader(w, 1161, 1 + RENDER_RECORD_DX_RENDER_TARGETS);
      w->write(&st->depthStencilView, 4);
      w->write(st->renderTargets, sizeof st->renderTargets);
   }
   if (mask & RENDER_RECORD_DX_DIRTY_UAVIEWS) {
      // The whole view array is sent, preceded by a single word of 0. The compute views below use
      // the same layout under another id.
      WriteSpan(w, 1250, {0}, st->uaViews, 0, RENDER_RECORD_DX_UAVIEWS - 1);
   }
   if (mask & RENDER_RECORD_DX_DIRTY_CS_UAVIEWS) {
      WriteSpan(w, 1268, {0}, st->csUAViews, 0, RENDER_RECORD_DX_UAVIEWS - 1);
   }
   if (mask & RENDER_RECORD_DX_DIRTY_STREAM_OUTPUT) {
      WriteCommandHeader(w, 1206, 3 * RENDER_RECORD_DX_SO_TARGETS);
      w->write(st->soTargets, sizeof st->soTargets);
      // Two records come from one group bit: the targets as an SVGA3D command, then the
      // stream-output state as an own record. The second has no length in its header, so its size
      // is fixed by the type of the field.
      WriteOwnHeader(w, RENDER_RECORD_OWN_STREAM_OUTPUT_STATE);
      w->write(&st->streamOutput, sizeof st->streamOutput);
   }
   if (mask & RENDER_RECORD_DX_DIRTY_VIEWPORTS) {
      /* A count past the array would read beyond the state record. */
      uint32_t n = st->numViewports;
      VERIFY(n <= RENDER_RECORD_DX_VIEWPORTS);
      // The count is repeated in the body ahead of the viewports. Two viewports of 6 words each
      // give 1 + 12 = 13 words and 48 bytes of array data; 0 writes just the count.
      WriteCommandHeader(w, 1174, 1 + 6 * n);
      w->write(&n, 4);
      w->write(st->viewports, n * 24);
   }
   if (mask & RENDER_RECORD_DX_DIRTY_SCISSORS) {
      uint32_t n = st->numScissors;
      // Scissors share the viewport limit, so both arrays in the state record must have that many
      // entries.
      VERIFY(n <= RENDER_RECORD_DX_VIEWPORTS);
      WriteCommandHeader(w, 1175, 1 + 4 * n);
      w->write(&n, 4);
      w->write(st->scissors, n * 16);
   }
   if (mask & RENDER_RECORD_DX_DIRTY_PREDICATION) {
      WriteCommand(w, 1172, {st->predicate, st->predicateValue});
   }
}

void
RenderRecord_DXDraw(RenderRecordWriter *w, int32_t context, const RenderRecordDXState *state,
                    const RenderRecordDXDirty *dirty, RenderRecordHostOp op, const uint32_t *args,
                    uint32_t count)
{
   // Relies on the draw and dispatch operations being contiguous in the enum; an operation placed
   // between these two would be accepted as a draw. The check comes before the flush, so a wrong
   // operation writes nothing.
   VERIFY(op >= RENDER_RECORD_HOST_DRAW && op <= RENDER_RECORD_HOST_DISPATCH_INDIRECT);
   // The flush must precede the operation so that it replays with the current bindings. It also
   // selects the context, which leaves RenderRecord_HostOp nothing to select.
   RenderRecord_FlushDXState(w, context, state, dirty);
   RenderRecord_HostOp(w, context, op, args, count);
}

void
RenderRecord_WriteEntries1298(RenderRecordWriter *w, int32_t context, const uint32_t head[5],
                              const uint64_t *entries, uint32_t numEntries)
{
   EnsureContext(w, context);
   // Six fixed words, five from head plus the entry count, then two per 64-bit entry: 3 entries
   // give 12 words. On the little-endian target the low half of an entry comes first.
   WriteCommandHeader(w, 1298, 6 + numEntries * 2);
   w->write(head, 20);
   w->write(&numEntries, 4);
   w->write(entries, numEntries * 8);
}

// Both payload lengths go in front of the payloads, so a reader can find where the second starts.
// They are in words: 2 and 3 give a body of 4 + 2 + 3 = 9 words.
void
RenderRecord_WritePayloads1302(RenderRecordWriter *w, int32_t context, const uint32_t head[2],
                               const uint32_t *first, uint32_t firstWords,
                               const uint32_t *second, uint32_t secondWords)
{
   EnsureContext(w, context);
   WriteCommandHeader(w, 1302, 4 + firstWords + secondWords);
   uint32_t body[4] = {head[0], head[1], firstWords, secondWords};
   w->write(body, sizeof body);
   w->write(first, firstWords * 4);
   w->write(second, secondWords * 4);
}

// Like the 1302 writer but as an own record, and it selects no context. Since the header has no
// length, the two counts in the body are the only way to tell where this record ends.
void
RenderRecord_WritePayloadsOwn56(RenderRecordWriter *w, const uint32_t head[3],
                                const uint32_t *first, uint32_t firstWords,
                                const uint32_t *second, uint32_t secondWords)
{
   WriteOwn(w, 56, {head[0], head[1], head[2], firstWords, secondWords});
   w->write(first, firstWords * 4);
   w->write(second, secondWords * 4);
}

void
RenderRecord_OnScreenEvent(const SWBScreen *, uint32_t)
{
   /* No operation of this program starts a recording, so screens change nothing here. */
}
