/*
 * urgoEmit.cpp --
 *
 *    The URGO builder. Operand constructors find or declare what they
 *    name in the builder's fixed tables; instructions go to the body
 *    buffer of the current section; UrgoEmit_BeginSection and
 *    UrgoEmit_Finish write the section's declarations into the program
 *    buffer, then its body. The declarations come in one fixed order:
 *
 *      stage inputs and stage properties, function bodies / tables /
 *      interfaces, outputs, TEMP, CONST / CONSTSCRATCH / CONSTINT /
 *      CONSTBOOL ranges, CB, TEMPX, new immediates, the immediate
 *      constant buffer, SAMP, RES, UAV, stage registers, INDEX_RANGE.
 *
 *    Every table limit and every value that would not fit its field is a
 *    fatal check: producers keep within the guest shader models' limits,
 *    and a program is never written with a truncated field. One thread
 *    per builder; memory from kind "Shim3DEmit".
 */
#include <stddef.h>
#include <string.h>

#include "qelMemMgr.h"
#include "urgoEmit.h"
#include "vm_assert.h"

namespace {

// Starts from a cleared operand, so modifiers and relative addressing are off and callers set only
// what differs: one index, identity swizzle, full write mask.
UrgoOperand
UrgoEmitOperand(uint32_t file, uint32_t index)
{
   UrgoOperand op;
   memset(&op, 0, sizeof op);
   op.swizzle = URGO_SWIZZLE_IDENTITY;
   op.file = file;
   op.indexDim = 1;
   op.writeMask = 0xF;
   op.index0 = index;
   return op;
}

// For registers that exist once per stage. With no index dimension, UrgoEmit_AddDst and
// UrgoEmit_AddSrc leave the index field at zero and write no index words.
UrgoOperand
UrgoEmitStageOperand(uint32_t file)
{
   UrgoOperand op = UrgoEmitOperand(file, 0);
   op.indexDim = 0;
   return op;
}

void
UrgoEmit_GrowBuffer(UrgoEmitBuffer *buf, uint32_t n)
{
   // The sum is taken in 64 bits so that a large n cannot wrap and pass the capacity test.
   uint64_t need = (uint64_t)buf->length + n;
   if (need <= buf->capacity) {
      return;
   }
   // Keeps the power-of-two capacity representable: the largest is 1 << 31. Capacity doubles until
   // the need fits, so 250 words used plus 10 more takes a 256-word buffer to 512. A zeroed buffer
   // works as a start, with log2Capacity 0 and no words. The words may move here, which is why
   // callers keep word positions rather than pointers across a call.
   VERIFY(need <= 0x80000000u);
   do {
      buf->log2Capacity++;
   } while (((uint64_t)1 << buf->log2Capacity) < need);
   buf->capacity = 1u << buf->log2Capacity;
   buf->words = (uint32_t *)QELMemMgr_Realloc(QELMemKind_Shim3DEmit, buf->words,
                                              (size_t)buf->capacity * 4);
}

/* The first capacity of a context's program and body, in words. */
constexpr uint32_t kUrgoEmitFirstWords = 256;

/* Appends words the caller has grown the buffer for. */
inline void
UrgoEmitPut(UrgoEmitBuffer *buf, uint32_t word)
{
   // There is no capacity test here; each caller must first call UrgoEmit_GrowBuffer for at least
   // as many words as it puts.
   buf->words[buf->length++] = word;
}

void
UrgoEmitAppend(UrgoEmitBuffer *buf, const uint32_t *words, uint32_t n)
{
   UrgoEmit_GrowBuffer(buf, n);
   // Properties without a payload pass a null pointer and a count of 0, which memcpy must not be
   // given.
   if (n != 0) {
      memcpy(buf->words + buf->length, words, (size_t)n * 4);
   }
   buf->length += n;
}

/* A plain index field of width bits. */
void
UrgoEmitCheckIndex(uint32_t index, uint32_t width)
{
   // The width must stay below 32, or the shift itself would be undefined.
   VERIFY(index < (1u << width));
}

/* A relative index field holds a signed offset; a plain unsigned one fits too. */
uint32_t
UrgoEmitIndexField(uint32_t index, uint32_t width, bool relative)
{
   if (relative) {
      // With width 16 this accepts -32768 to 65535. An offset of -1 is stored as 0xFFFF, the same
      // field that a plain 65535 gives, so the reader's meaning of the field depends on the
      // relative bit beside it.
      int32_t v = (int32_t)index;
      VERIFY(v >= -(1 << (width - 1)) && (v < 0 || index < (1u << width)));
      return index & ((1u << width) - 1);
   }
   UrgoEmitCheckIndex(index, width);
   return index;
}

/* First word of a DCL token. */
uint32_t
UrgoEmitDclWord(uint32_t length, uint32_t file, uint32_t mask)
{
   // The length sits in bits 3-9, directly below the file at bit 10, so 128 or more would change
   // the file number. It counts the whole token, this first word included.
   VERIFY(length < 128);
   return URGO_TOKEN_DCL | length << 3 | file << 10 | (mask & 0xF) << 16;
}

uint32_t
UrgoEmitRangeWord(uint32_t first, uint32_t last)
{
   // Both ends are inclusive, so a single register is written with first equal to last.
   UrgoEmitCheckIndex(first, 16);
   UrgoEmitCheckIndex(last, 16);
   return first | last << 16;
}

uint32_t
UrgoEmitSemanticWord(const UrgoEmitRegDecl *decl, bool withStream)
{
   // The semantic takes bits 0-7 and its index bits 8-23, which leaves the top byte for the
   // stream. Only geometry shader outputs ask for the stream; elsewhere that byte stays zero.
   UrgoEmitCheckIndex(decl->semantic, 8);
   UrgoEmitCheckIndex(decl->semanticIndex, 16);
   return decl->semantic | decl->semanticIndex << 8 | (withStream ? (uint32_t)decl->stream << 24 : 0);
}

void
UrgoEmit_PutRangeToken(UrgoEmitContext *ctx, uint32_t file, uint32_t mask, uint32_t first,
                       uint32_t last)
{
   UrgoEmit_GrowBuffer(&ctx->program, 2);
   UrgoEmitPut(&ctx->program, UrgoEmitDclWord(2, file, mask));
   UrgoEmitPut(&ctx->program, UrgoEmitRangeWord(first, last));
}

void
UrgoEmit_PutDeclToken3(UrgoEmitContext *ctx, uint32_t file, const UrgoEmitRegDecl *decl,
                       uint32_t interpolation, bool withStream)
{
   // The interpolation field lies in bits 20-23. Bit 26, set here and in UrgoEmit_PutDeclToken4,
   // goes with a semantic word at the token's end.
   UrgoEmitCheckIndex(interpolation, 4);
   UrgoEmit_GrowBuffer(&ctx->program, 3);
   UrgoEmitPut(&ctx->program,
               UrgoEmitDclWord(3, file, decl->mask) | interpolation << 20 | 1u << 26);
   // The span is added to the first register to get the last one. The entries made by this
   // builder's declaration functions have span 0, so their range is one register.
   UrgoEmitPut(&ctx->program, UrgoEmitRangeWord(decl->reg, decl->reg + decl->span));
   UrgoEmitPut(&ctx->program, UrgoEmitSemanticWord(decl, withStream));
}

void
UrgoEmit_PutDeclToken4(UrgoEmitContext *ctx, uint32_t file, const UrgoEmitRegDecl *decl)
{
   UrgoEmit_GrowBuffer(&ctx->program, 4);
   // Bit 25 goes with the extra word between range and semantic, here the array size;
   // UrgoEmit_PutCountToken sets it for its slot word.
   UrgoEmitPut(&ctx->program, UrgoEmitDclWord(4, file, decl->mask) | 1u << 25 | 1u << 26);
   UrgoEmitPut(&ctx->program, UrgoEmitRangeWord(decl->reg, decl->reg + decl->span));
   UrgoEmitPut(&ctx->program, decl->arraySize);
   UrgoEmitPut(&ctx->program, UrgoEmitSemanticWord(decl, false));
}

void
UrgoEmit_PutCountToken(UrgoEmitContext *ctx, uint32_t file, uint32_t mask, uint32_t size,
                       uint32_t slot)
{
   UrgoEmit_GrowBuffer(&ctx->program, 3);
   UrgoEmitPut(&ctx->program, UrgoEmitDclWord(3, file, mask) | 1u << 25);
   // The size must be at least 1, since 0 would wrap to a huge last index and stop in the range
   // check. The declaring functions verify 1 to 0x10000, and the upper limit gives a last index of
   // 0xFFFF, which just fits.
   UrgoEmitPut(&ctx->program, UrgoEmitRangeWord(0, size - 1));
   UrgoEmitPut(&ctx->program, slot);
}

void
UrgoEmit_PutRangeList(UrgoEmitContext *ctx, uint32_t file, const UrgoEmitRangeList *list)
{
   for (uint32_t i = 0; i < list->count; i++) {
      UrgoEmit_PutRangeToken(ctx, file, 0xF, list->ranges[i].first, list->ranges[i].last);
   }
}

void
UrgoEmit_PutImmediateBlock(UrgoEmitContext *ctx, uint32_t type, const uint32_t *values,
                           uint32_t count)
{
   // The token's length field runs from bit 3 up to the type at bit 18, fifteen bits, and counts
   // the header word as well as the values.
   VERIFY(count + 1 < (1u << 15));
   UrgoEmit_GrowBuffer(&ctx->program, count + 1);
   UrgoEmitPut(&ctx->program, URGO_TOKEN_IMM | (count + 1) << 3 | type << 18);
   UrgoEmitAppend(&ctx->program, values, count);
}

void
UrgoEmit_PutDataBlock(UrgoEmitContext *ctx, uint32_t property, const uint32_t *values,
                      uint32_t count)
{
   UrgoEmit_GrowBuffer(&ctx->program, count + 1);
   // The length field has eight bits below the property number at bit 11. The blocks written in
   // this file have at most four values, and a block with none is a single header word.
   UrgoEmitPut(&ctx->program, URGO_TOKEN_PROPERTY | (count + 1) << 3 | property << 11);
   UrgoEmitAppend(&ctx->program, values, count);
}

void
UrgoEmitPutProperty1(UrgoEmitContext *ctx, uint32_t property, uint32_t value)
{
   UrgoEmit_PutDataBlock(ctx, property, &value, 1);
}

/* Per-section state back to its initial values. */
void
UrgoEmit_InitContext(UrgoEmitContext *ctx)
{
   /*
    * The register tables are read only below their counts and each entry
    * is written whole when it is added, so only the counts start over.
    */
   ctx->inputCount = 0;
   // The next free register numbers start over as well, so each section numbers its inputs and
   // outputs from 0 unless the caller places them.
   ctx->nextInput = 0;
   ctx->inputCPCount = 0;
   ctx->outputCPCount = 0;
   ctx->patchInputCount = 0;
   ctx->outputCount = 0;
   ctx->nextOutput = 0;

   ctx->tempCount = 0;
   // Clearing the map releases every temporary at once; operands for temporaries of the previous
   // section must not be used in the next one.
   memset(ctx->tempMap, 0, sizeof ctx->tempMap);

   ctx->samplerCount = 0;
   ctx->resourceCount = 0;
   ctx->uavCount = 0;

   ctx->primIdUsed = 0;
   ctx->inputCoverageUsed = 0;
   ctx->gsInstanceIdUsed = 0;
   // Zero stands for no depth output, both here and in the stage register list of
   // UrgoEmit_WriteDeclarations.
   ctx->depthOutputFile = 0;
   ctx->outputCoverageUsed = 0;
   ctx->outputCPIdUsed = 0;
   ctx->forkInstanceIdUsed = 0;
   ctx->joinInstanceIdUsed = 0;
   ctx->domainPointMask = 0;
   ctx->threadIdMask = 0;
   ctx->threadGroupIdMask = 0;
   ctx->threadIdInGroupMask = 0;
   ctx->threadIdInGroupFlattenedUsed = 0;

   // Immediates, state references, label references, the instruction count and shared memory are
   // not reset here: they run on through all sections of a program.
   ctx->icbSize = 0;
   ctx->constRanges.count = 0;
   ctx->scratchRanges.count = 0;
   ctx->intRanges.count = 0;
   ctx->boolRanges.count = 0;
   memset(ctx->constBuffers, 0, sizeof ctx->constBuffers);
   ctx->indexableTempEnd = 0;

   // The values from here on mean "not set" and keep the property out of the program: -1 for the
   // counts and the input primitive, 3 for topologies and the domain, 4 for partitioning and
   // output primitive, 0 for the kind and the tessellation factor. Calling a setter with such a
   // value is the same as not calling it.
   ctx->gsInputPrimitive = -1;
   for (uint32_t s = 0; s < 4; s++) {
      ctx->gsOutputTopology[s] = 3;
   }
   ctx->gsMaxOutputVertices = -1;
   ctx->fsKind = 0;
   ctx->inputCPCountProp = -1;
   ctx->outputCPCountProp = -1;
   ctx->tessDomain = 3;
   ctx->tessPartitioning = 4;
   ctx->tessOutputPrimitive = 4;
   ctx->maxTessFactor = 0.0f;
   ctx->forkInstanceCount = -1;
   ctx->joinInstanceCount = -1;
   ctx->gsInstanceCount = -1;

   ctx->indexRangeCount = 0;
   ctx->functionBodyCount = 0;
   ctx->functionTableCount = 0;
   ctx->interfaceCount = 0;
}

/* Stage inputs and the stage's kept properties. */
void
UrgoEmitWriteStageDeclarations(UrgoEmitContext *ctx)
{
   // Each stage writes its inputs before its properties, from the tables as they stand at the end
   // of the section. Tables that the stage does not use are passed over, even if a producer filled
   // them.
   switch (ctx->stage) {
   case URGO_STAGE_VERT:
      for (uint32_t i = 0; i < ctx->inputCount; i++) {
         // Vertex inputs are written with interpolation 0, whatever the declaring call passed.
         UrgoEmit_PutDeclToken3(ctx, URGO_FILE_IN, &ctx->inputs[i], 0, false);
      }
      break;
   case URGO_STAGE_FRAG:
      for (uint32_t i = 0; i < ctx->inputCount; i++) {
         UrgoEmit_PutDeclToken3(ctx, URGO_FILE_IN, &ctx->inputs[i], ctx->inputs[i].interpolation,
                                false);
      }
      if (ctx->fsKind != 0) {
         UrgoEmitPutProperty1(ctx, URGO_PROP_FS_KIND, ctx->fsKind);
      }
      break;
   case URGO_STAGE_GEOM:
      for (uint32_t i = 0; i < ctx->inputCount; i++) {
         // Geometry inputs use the four-word form because each register is an array over the
         // vertices of the primitive; arraySize holds the vertex count.
         UrgoEmit_PutDeclToken4(ctx, URGO_FILE_IN, &ctx->inputs[i]);
      }
      if (ctx->gsInputPrimitive != -1) {
         UrgoEmitPutProperty1(ctx, URGO_PROP_GS_INPUT_PRIMITIVE, (uint32_t)ctx->gsInputPrimitive);
      }
      // The topology is kept per stream, so this property carries two values, the topology and its
      // stream, and may appear up to four times.
      for (uint32_t s = 0; s < 4; s++) {
         if (ctx->gsOutputTopology[s] != 3) {
            uint32_t v[2] = {ctx->gsOutputTopology[s], s};
            UrgoEmit_PutDataBlock(ctx, URGO_PROP_GS_OUTPUT_PRIMITIVE, v, 2);
         }
      }
      if (ctx->gsMaxOutputVertices != -1) {
         UrgoEmitPutProperty1(ctx, URGO_PROP_GS_MAX_OUTPUT_VERTICES,
                              (uint32_t)ctx->gsMaxOutputVertices);
      }
      if (ctx->gsInstanceCount != -1) {
         UrgoEmitPutProperty1(ctx, URGO_PROP_GS_INSTANCE_COUNT, (uint32_t)ctx->gsInstanceCount);
      }
      break;
   case URGO_STAGE_HULL: {
      for (uint32_t i = 0; i < ctx->inputCount; i++) {
         UrgoEmit_PutDeclToken4(ctx, URGO_FILE_IN, &ctx->inputs[i]);
      }
      for (uint32_t i = 0; i < ctx->inputCPCount; i++) {
         UrgoEmit_PutDeclToken4(ctx, URGO_FILE_INPUT_CONTROL_POINT, &ctx->inputCPs[i]);
      }
      for (uint32_t i = 0; i < ctx->outputCPCount; i++) {
         UrgoEmit_PutDeclToken4(ctx, URGO_FILE_OUTPUT_CONTROL_POINT, &ctx->outputCPs[i]);
      }
      for (uint32_t i = 0; i < ctx->patchInputCount; i++) {
         // In the hull stage patch constants are written as plain ranges with their mask; a
         // semantic given to UrgoEmit_DeclarePatchInput does not reach the program here, unlike in
         // the domain stage.
         const UrgoEmitRegDecl *p = &ctx->patchInputs[i];
         UrgoEmit_PutRangeToken(ctx, URGO_FILE_INPUT_PATCH_CONSTANT, p->mask, p->reg,
                                p->reg + p->span);
      }
      if (ctx->inputCPCountProp != -1) {
         UrgoEmitPutProperty1(ctx, URGO_PROP_INPUT_CONTROL_POINT_COUNT,
                              (uint32_t)ctx->inputCPCountProp);
      }
      if (ctx->outputCPCountProp != -1) {
         UrgoEmitPutProperty1(ctx, URGO_PROP_OUTPUT_CONTROL_POINT_COUNT,
                              (uint32_t)ctx->outputCPCountProp);
      }
      if (ctx->tessDomain != 3) {
         UrgoEmitPutProperty1(ctx, URGO_PROP_TESS_DOMAIN, ctx->tessDomain);
      }
      if (ctx->tessPartitioning != 4) {
         UrgoEmitPutProperty1(ctx, URGO_PROP_TESS_PARTITIONING, ctx->tessPartitioning);
      }
      if (ctx->tessOutputPrimitive != 4) {
         UrgoEmitPutProperty1(ctx, URGO_PROP_TESS_OUTPUT_PRIMITIVE, ctx->tessOutputPrimitive);
      }
      if (ctx->maxTessFactor != 0.0f) {   /* a NaN is written too */
         // The property carries the bit pattern of the float, not a converted integer.
         uint32_t bits;
         memcpy(&bits, &ctx->maxTessFactor, 4);
         UrgoEmitPutProperty1(ctx, URGO_PROP_HS_MAX_TESS_FACTOR, bits);
      }
      if (ctx->forkInstanceCount != -1) {
         UrgoEmitPutProperty1(ctx, URGO_PROP_HS_FORK_INSTANCE_COUNT,
                              (uint32_t)ctx->forkInstanceCount);
      }
      if (ctx->joinInstanceCount != -1) {
         UrgoEmitPutProperty1(ctx, URGO_PROP_HS_JOIN_INSTANCE_COUNT,
                              (uint32_t)ctx->joinInstanceCount);
      }
      break;
   }
   case URGO_STAGE_DOMA:
      for (uint32_t i = 0; i < ctx->inputCPCount; i++) {
         UrgoEmit_PutDeclToken4(ctx, URGO_FILE_INPUT_CONTROL_POINT, &ctx->inputCPs[i]);
      }
      for (uint32_t i = 0; i < ctx->patchInputCount; i++) {
         const UrgoEmitRegDecl *p = &ctx->patchInputs[i];
         // Entries from UrgoEmit_DeclarePatchInputPlain have URGO_SEM_NONE and so get a two-word
         // range; those with a real semantic get the three-word form that carries it.
         if (p->semantic < URGO_SEM_NONE) {
            UrgoEmit_PutDeclToken3(ctx, URGO_FILE_INPUT_PATCH_CONSTANT, p, 0, false);
         } else {
            UrgoEmit_PutRangeToken(ctx, URGO_FILE_INPUT_PATCH_CONSTANT, p->mask, p->reg,
                                   p->reg + p->span);
         }
      }
      if (ctx->domainPointMask != 0) {
         UrgoEmit_PutRangeToken(ctx, URGO_FILE_INPUT_DOMAIN_POINT, ctx->domainPointMask, 0, 0);
      }
      if (ctx->inputCPCountProp != -1) {
         UrgoEmitPutProperty1(ctx, URGO_PROP_INPUT_CONTROL_POINT_COUNT,
                              (uint32_t)ctx->inputCPCountProp);
      }
      if (ctx->tessDomain != 3) {
         UrgoEmitPutProperty1(ctx, URGO_PROP_TESS_DOMAIN, ctx->tessDomain);
      }
      break;
   case URGO_STAGE_COMP:
      if (ctx->threadIdMask != 0) {
         UrgoEmit_PutRangeToken(ctx, URGO_FILE_INPUT_THREAD_ID, ctx->threadIdMask, 0, 0);
      }
      if (ctx->threadGroupIdMask != 0) {
         UrgoEmit_PutRangeToken(ctx, URGO_FILE_INPUT_THREAD_GROUP_ID, ctx->threadGroupIdMask, 0, 0);
      }
      if (ctx->threadIdInGroupMask != 0) {
         UrgoEmit_PutRangeToken(ctx, URGO_FILE_INPUT_THREAD_ID_IN_GROUP, ctx->threadIdInGroupMask,
                                0, 0);
      }
      if (ctx->threadIdInGroupFlattenedUsed) {
         UrgoEmit_PutRangeToken(ctx, URGO_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED, 0xF, 0, 0);
      }
      // The table is indexed by register, so it can have gaps below the end mark; bit 0 of the
      // word tells a declared entry from a zeroed one.
      for (uint32_t r = 0; r < ctx->sharedMemoryEnd; r++) {
         const UrgoEmitSharedMemory *m = &ctx->sharedMemory[r];
         if (!(m->word & 1)) {
            continue;
         }
         // Unpacks the word that UrgoEmitDeclareShared packed: bit 1 for raw, the register from
         // bit 2 up.
         uint32_t reg = (m->word >> 2) & 0xFFFF;
         bool raw = (m->word >> 1) & 1;
         // A raw block has four words, ending in its size in bytes or units as the caller gave it;
         // a structured one has five, with the stride and then the element count. The third word,
         // 0 or 1, tells the two apart.
         UrgoEmit_GrowBuffer(&ctx->program, raw ? 4 : 5);
         UrgoEmitPut(&ctx->program,
                     UrgoEmitDclWord(raw ? 4 : 5, URGO_FILE_THREAD_GROUP_SHARED_MEMORY, 0xF));
         UrgoEmitPut(&ctx->program, UrgoEmitRangeWord(reg, reg));
         UrgoEmitPut(&ctx->program, raw ? 0 : 1);
         UrgoEmitPut(&ctx->program, m->sizeOrStride);
         if (!raw) {
            UrgoEmitPut(&ctx->program, m->count);
         }
      }
      break;
   default:
      NOT_REACHED();
   }
}

void
UrgoEmit_WriteDeclarations(UrgoEmitContext *ctx)
{
   // Reads the section's tables and must therefore run before UrgoEmit_InitContext empties them,
   // and before UrgoEmit_AppendBody so that the declarations come ahead of the instructions.
   UrgoEmitWriteStageDeclarations(ctx);

   for (uint32_t i = 0; i < ctx->functionBodyCount; i++) {
      UrgoEmit_PutRangeToken(ctx, URGO_FILE_FUNCTION_BODY, 0xF, ctx->functionBodies[i],
                             ctx->functionBodies[i]);
   }
   for (uint32_t i = 0; i < ctx->functionTableCount; i++) {
      const UrgoEmitFunctionTable *t = &ctx->functionTables[i];
      // Room is made for the three fixed words only; UrgoEmitAppend grows the buffer again for the
      // list of bodies.
      UrgoEmit_GrowBuffer(&ctx->program, 3);
      UrgoEmitPut(&ctx->program, UrgoEmitDclWord(t->bodyCount + 3, URGO_FILE_FUNCTION_TABLE, 0xF));
      UrgoEmitPut(&ctx->program, UrgoEmitRangeWord(t->id, t->id));
      UrgoEmitPut(&ctx->program, t->bodyCount);
      UrgoEmitAppend(&ctx->program, t->bodies, t->bodyCount);
   }
   for (uint32_t i = 0; i < ctx->interfaceCount; i++) {
      const UrgoEmitInterface *f = &ctx->interfaces[i];
      UrgoEmit_GrowBuffer(&ctx->program, 6);
      UrgoEmitPut(&ctx->program, UrgoEmitDclWord(f->tableCount + 6u, URGO_FILE_INTERFACE, 0xF));
      UrgoEmitPut(&ctx->program, UrgoEmitRangeWord(f->id, f->id));
      UrgoEmitPut(&ctx->program, f->dynamicIndexing);
      UrgoEmitPut(&ctx->program, f->arrayDim1);
      UrgoEmitPut(&ctx->program, f->tableCount);
      UrgoEmitPut(&ctx->program, f->arrayDim2);
      UrgoEmitAppend(&ctx->program, f->tables, f->tableCount);
   }

   for (uint32_t i = 0; i < ctx->outputCount; i++) {
      // The stream number is part of the semantic word only for geometry shaders.
      UrgoEmit_PutDeclToken3(ctx, URGO_FILE_OUT, &ctx->outputs[i], 0,
                             ctx->stage == URGO_STAGE_GEOM);
   }
   // One range covers all temporaries from 0 to the highest ever allocated in the section,
   // including those freed since.
   if (ctx->tempCount != 0) {
      UrgoEmit_PutRangeToken(ctx, URGO_FILE_TEMP, 0xF, 0, ctx->tempCount - 1);
   }
   UrgoEmit_PutRangeList(ctx, URGO_FILE_CONST, &ctx->constRanges);
   UrgoEmit_PutRangeList(ctx, URGO_FILE_CONSTSCRATCH, &ctx->scratchRanges);
   UrgoEmit_PutRangeList(ctx, URGO_FILE_CONSTINT, &ctx->intRanges);
   UrgoEmit_PutRangeList(ctx, URGO_FILE_CONSTBOOL, &ctx->boolRanges);
   // Constant buffers come out in slot order, since the table is indexed by slot, whatever order
   // they were declared in.
   for (uint32_t s = 0; s < URGO_EMIT_MAX_CBS; s++) {
      if (ctx->constBuffers[s].declared) {
         UrgoEmit_PutCountToken(ctx, URGO_FILE_CB, 0xF, ctx->constBuffers[s].size, s);
      }
   }
   for (uint32_t id = 0; id < ctx->indexableTempEnd; id++) {
      const UrgoEmitIndexableTemp *t = &ctx->indexableTemps[id];
      if (t->declared) {
         UrgoEmit_PutCountToken(ctx, URGO_FILE_TEMPX, t->mask, t->size, id);
      }
   }
   // Immediates are numbered across the whole program, and operands name them by that number, so
   // each entry must be written exactly once and in order. If the first section wrote entries 0 to
   // 4, the next one starts at 5. Each entry goes out with four values; unused slots are the zeros
   // it was cleared to.
   for (uint32_t e = ctx->immediatesWritten; e < ctx->immediateCount; e++) {
      UrgoEmit_PutImmediateBlock(ctx, ctx->immediates[e].type, ctx->immediates[e].values, 4);
   }
   ctx->immediatesWritten = ctx->immediateCount;
   if (ctx->icbSize != 0) {
      UrgoEmit_PutImmediateBlock(ctx, URGO_IMM_ARRAY32, ctx->icb, ctx->icbSize);
   }
   for (uint32_t i = 0; i < ctx->samplerCount; i++) {
      uint32_t slot = ctx->samplers[i].operand.index0;
      UrgoEmit_GrowBuffer(&ctx->program, 2);
      // Bit 24 marks a comparison sampler.
      UrgoEmitPut(&ctx->program, UrgoEmitDclWord(2, URGO_FILE_SAMP, 0xF) |
                                    (uint32_t)(ctx->samplers[i].comparison != 0) << 24);
      UrgoEmitPut(&ctx->program, UrgoEmitRangeWord(slot, slot));
   }
   // The first pass writes the resources and the second the UAVs; both tables share one entry type
   // and one four-word token, and only the file number differs.
   for (uint32_t pass = 0; pass < 2; pass++) {
      const UrgoEmitResource *table = pass == 0 ? ctx->resources : ctx->uavs;
      uint32_t count = pass == 0 ? ctx->resourceCount : ctx->uavCount;
      uint32_t file = pass == 0 ? URGO_FILE_RES : URGO_FILE_UAV;
      for (uint32_t i = 0; i < count; i++) {
         uint32_t slot = table[i].operand.index0;
         UrgoEmit_GrowBuffer(&ctx->program, 4);
         UrgoEmitPut(&ctx->program, UrgoEmitDclWord(4, file, 0xF));
         UrgoEmitPut(&ctx->program, UrgoEmitRangeWord(slot, slot));
         UrgoEmitPut(&ctx->program, table[i].descriptor);
         UrgoEmitPut(&ctx->program, table[i].stride);
      }
   }
   // These registers have no index, so a flag is enough to record their use. The depth entry
   // differs: its file number is itself the choice between the three depth outputs.
   const struct {
      bool used;
      uint32_t file;
   } stageRegs[] = {
      {ctx->primIdUsed != 0, URGO_FILE_PRIMID},
      {ctx->inputCoverageUsed != 0, URGO_FILE_INPUT_COVERAGE_MASK},
      {ctx->gsInstanceIdUsed != 0, URGO_FILE_INPUT_GS_INSTANCE_ID},
      {ctx->depthOutputFile != 0, ctx->depthOutputFile},
      {ctx->outputCoverageUsed != 0, URGO_FILE_OUTPUT_COVERAGE_MASK},
      {ctx->outputCPIdUsed != 0, URGO_FILE_OUTPUT_CONTROL_POINT_ID},
      {ctx->forkInstanceIdUsed != 0, URGO_FILE_INPUT_FORK_INSTANCE_ID},
      {ctx->joinInstanceIdUsed != 0, URGO_FILE_INPUT_JOIN_INSTANCE_ID},
   };
   for (const auto &r : stageRegs) {
      if (r.used) {
         UrgoEmit_PutRangeToken(ctx, r.file, 0xF, 0, 0);
      }
   }
   for (uint32_t i = 0; i < ctx->indexRangeCount; i++) {
      UrgoEmit_PutDataBlock(ctx, URGO_PROP_INDEX_RANGE, ctx->indexRanges[i], 4);
   }
}

/* The section's instructions move behind its declarations; label words move with them. */
void
UrgoEmit_AppendBody(UrgoEmitContext *ctx)
{
   // The start of the body in the program, taken after the declarations are written. A label word
   // at body position 20 with a base of 600 ends up at 620.
   uint32_t base = ctx->program.length;
   UrgoEmit_GrowBuffer(&ctx->program, ctx->body.length);
   for (UrgoEmitLabelRef *ref = ctx->labelRefs; ref != NULL; ref = ref->next) {
      // References from earlier sections already have inBody cleared and a position in the
      // program, so they must not be moved a second time.
      if (ref->inBody && ref->position < ctx->body.length) {
         ref->inBody = 0;
         ref->position += base;
      }
   }
   UrgoEmitAppend(&ctx->program, ctx->body.words, ctx->body.length);
   // The body buffer is released and zeroed; the next instruction allocates a new one from
   // capacity 0.
   QELMemMgr_Free(QELMemKind_Shim3DEmit, ctx->body.words);
   memset(&ctx->body, 0, sizeof ctx->body);
}

/* Adds register r to a list of at most 32 disjoint ranges. */
void
UrgoEmitAddToRangeList(UrgoEmitRangeList *list, uint32_t r)
{
   if (list->count == 0) {
      list->ranges[0] = {r, r};
      list->count = 1;
      return;
   }
   // A register inside a known range leaves the ranges as they are. The list is not sorted, so
   // each search has to look at all of it.
   bool placed = false;
   for (uint32_t i = 0; i < list->count && !placed; i++) {
      placed = r >= list->ranges[i].first && r <= list->ranges[i].last;
   }
   // Extends the first range that the register touches, at either end. This can close the gap to
   // another range, which the merge loop below then joins.
   for (uint32_t i = 0; i < list->count && !placed; i++) {
      UrgoEmitConstRange *g = &list->ranges[i];
      if (g->last + 1 == r) {
         g->last = r;
         placed = true;
      } else if (g->first == r + 1) {
         g->first = r;
         placed = true;
      }
   }
   if (!placed) {
      if (list->count < 32) {
         list->ranges[list->count++] = {r, r};
         return;
      }
      // The list is full and the register touches nothing, so one range covering everything
      // replaces it. With 0, 2, ... 62 in the list, adding 100 leaves 0 to 100: more registers are
      // declared than were named, but none that was named is lost.
      uint32_t first = r, last = r;
      for (uint32_t i = 0; i < list->count; i++) {
         first = list->ranges[i].first < first ? list->ranges[i].first : first;
         last = list->ranges[i].last > last ? list->ranges[i].last : last;
      }
      list->ranges[0] = {first, last};
      list->count = 1;
      return;
   }
   bool merged = true;
   // Repeats until no two ranges touch. Adding 4 to {0-3} and {5-7} first makes {0-4}, then this
   // joins it to {0-7}. The last range fills the hole left by the merged one, so the order of the
   // list changes, and each merge restarts the search.
   while (merged && list->count > 1) {
      merged = false;
      for (uint32_t i = 0; i < list->count && !merged; i++) {
         for (uint32_t j = i + 1; j < list->count && !merged; j++) {
            UrgoEmitConstRange *a = &list->ranges[i];
            const UrgoEmitConstRange *b = &list->ranges[j];
            if (a->last + 1 == b->first || b->last + 1 == a->first) {
               a->first = a->first < b->first ? a->first : b->first;
               a->last = a->last > b->last ? a->last : b->last;
               list->ranges[j] = list->ranges[list->count - 1];
               list->count--;
               merged = true;
            }
         }
      }
   }
}

/*
 * Adds registers first..first+count-1 as that many UrgoEmitAddToRangeList
 * calls in turn would. The list's ranges never touch (every placed add
 * merges neighbours), so a run inside a range changes nothing, and a range
 * whose end is r-1 takes r, r+1, ... alone up to two below the next
 * range's start.
 */
void
UrgoEmitAddRunToRangeList(UrgoEmitRangeList *list, uint32_t first, uint32_t count)
{
   // Kept in 64 bits, as is r, so that a run reaching the last 32-bit register still ends the
   // loop.
   const uint64_t end = (uint64_t)first + count;
   uint64_t r = first;
   while (r < end) {
      // The value list->count stands for "in no range".
      uint32_t in = list->count;
      for (uint32_t i = 0; i < list->count && in == list->count; i++) {
         in = r >= list->ranges[i].first && r <= list->ranges[i].last ? i : in;
      }
      if (in == list->count) {
         // The register starts or extends a range, or collapses a full list, so its range has to
         // be looked up again afterwards.
         UrgoEmitAddToRangeList(list, (uint32_t)r);
         in = list->count;
         for (uint32_t i = 0; i < list->count && in == list->count; i++) {
            in = r >= list->ranges[i].first && r <= list->ranges[i].last ? i : in;
         }
      }
      UrgoEmitConstRange *g = &list->ranges[in];
      // Finds the start of the nearest range above g; UINT64_MAX means there is none.
      uint64_t next = UINT64_MAX;
      for (uint32_t i = 0; i < list->count; i++) {
         if (list->ranges[i].first > g->last && list->ranges[i].first < next) {
            next = list->ranges[i].first;
         }
      }
      /* g takes everything below next - 1 alone; next - 1 itself joins g to the next range. */
      if (next > (uint64_t)g->last + 2) {
         // With g = 0-9, the next range at 20 and a run up to 30, stop is 18. Register 19 is then
         // left to UrgoEmitAddToRangeList, which joins the two ranges. The run's own last register
         // is the other limit.
         const uint64_t stop = next - 2 < end - 1 ? next - 2 : end - 1;
         if (stop > g->last) {
            g->last = (uint32_t)stop;
         }
      }
      // r lay inside g, so this always moves forward and the loop ends; the part of the run that g
      // already covered is skipped in one step.
      r = (uint64_t)g->last + 1;
   }
}

/* Places values into an immediate entry; false when they do not fit. */
bool
UrgoEmitPlaceImmediate(UrgoEmitImmediate *entry, const uint32_t *values, uint32_t count,
                       bool share, uint32_t capacity, uint32_t slots[4])
{
   // Works on a copy, so a set of values that only partly fits leaves the entry untouched. In an
   // empty entry, {1, 2, 1} takes slots 0, 1, 0 with sharing and 0, 1, 2 without it.
   UrgoEmitImmediate trial = *entry;
   for (uint32_t j = 0; j < count; j++) {
      uint32_t slot = trial.used;
      if (share) {
         for (uint32_t k = 0; k < trial.used; k++) {
            if (trial.values[k] == values[j]) {
               slot = k;
               break;
            }
         }
      }
      if (slot == trial.used) {
         // slots may be partly filled at this point; callers use it only after a true result.
         if (trial.used >= capacity) {
            return false;
         }
         trial.values[trial.used++] = values[j];
      }
      slots[j] = slot;
   }
   *entry = trial;
   return true;
}

#define URGO_EMIT_IMM_BUCKET_BITS 12
#define URGO_EMIT_LABEL_BUCKET_BITS 10

static uint32_t
UrgoEmitImmBucket(uint32_t type, uint32_t value)
{
   // The multiplication spreads the bits and the top twelve pick one of 4096 buckets. Different
   // values and types can meet in a bucket, so a lookup must compare both again.
   return ((value ^ (type * 0x85EBCA77u)) * 0x9E3779B1u) >> (32 - URGO_EMIT_IMM_BUCKET_BITS);
}

/* Indexes the values an entry gained from slot `from` on. */
static void
UrgoEmitImmIndexValues(UrgoEmitContext *ctx, uint32_t e, uint32_t from)
{
   const UrgoEmitImmediate *im = &ctx->immediates[e];
   for (uint32_t k = from; k < im->used; k++) {
      // One node per value: the number is the entry times 4 plus the slot, so entry 5, slot 2 is
      // node 22, and node >> 2 and node & 3 give the two back. New nodes go to the head of their
      // chain.
      int32_t node = (int32_t)(e * 4 + k);
      int32_t *head = &ctx->immValueBuckets[UrgoEmitImmBucket(im->type, im->values[k])];
      ctx->immValueNext[node] = *head;
      *head = node;
   }
}

/* The first entry of the type holding every value, with their slots; -1 when none does. */
static int32_t
UrgoEmitImmFindShared(const UrgoEmitContext *ctx, const uint32_t *values, uint32_t count,
                      uint32_t type, uint32_t slots[4])
{
   // An entry that holds every value also holds the first one, so the chain of values[0] reaches
   // all candidates.
   int32_t best = -1;
   for (int32_t node = ctx->immValueBuckets[UrgoEmitImmBucket(type, values[0])]; node >= 0;
        node = ctx->immValueNext[node]) {
      int32_t e = node >> 2;
      const UrgoEmitImmediate *im = &ctx->immediates[e];
      // The chain is not in entry order, so the walk goes to its end and keeps the lowest entry.
      // Entries at or above the best so far are skipped, as is a second node of the same entry.
      if (im->type != type || im->values[node & 3] != values[0] || (best >= 0 && e >= best)) {
         continue;
      }
      uint32_t j;
      for (j = 1; j < count; j++) {
         uint32_t k;
         for (k = 0; k < im->used && im->values[k] != values[j]; k++) {
         }
         if (k == im->used) {
            break;
         }
      }
      if (j == count) {
         best = e;
      }
   }
   // The slots are worked out once the winner is known, so a partly matching candidate leaves
   // nothing behind in them. Each inner search must succeed, because the entry was seen to hold
   // all the values.
   if (best >= 0) {
      const UrgoEmitImmediate *im = &ctx->immediates[best];
      for (uint32_t j = 0; j < count; j++) {
         uint32_t k;
         for (k = 0; im->values[k] != values[j]; k++) {
         }
         slots[j] = k;
      }
   }
   return best;
}

/*
 * The first entry not yet written that takes the values. Full entries never
 * take new values, and an entry that holds them all was found by sharing, so
 * the walk leaves full and written entries out of the type's list as it goes.
 */
static int32_t
UrgoEmitImmPlaceOpen(UrgoEmitContext *ctx, const uint32_t *values, uint32_t count,
                     uint32_t type, bool share, uint32_t capacity, uint32_t slots[4])
{
   int32_t prev = -1;
   // link points at the field that refers to the current entry, the list head or the previous
   // entry's next, so an entry can be taken out without a special case for the first one.
   int32_t *link = &ctx->immOpenHead[type];
   while (*link >= 0) {
      int32_t e = *link;
      UrgoEmitImmediate *im = &ctx->immediates[e];
      // Entries below the written mark are already in the program buffer, so a value added to them
      // now would never reach it.
      if ((uint32_t)e < ctx->immediatesWritten || im->used >= capacity) {
         *link = ctx->immOpenNext[e];
         // If the tail itself is dropped, the one before it becomes the tail, or -1 when the list
         // is empty; otherwise the next append would hang its entry on one outside the list.
         if (ctx->immOpenTail[type] == e) {
            ctx->immOpenTail[type] = prev;
         }
         continue;
      }
      uint32_t before = im->used;
      // Only slots from the old count on are indexed, since the earlier ones already have nodes.
      // An entry filled here stays in the list until a later walk drops it.
      if (UrgoEmitPlaceImmediate(im, values, count, share, capacity, slots)) {
         UrgoEmitImmIndexValues(ctx, (uint32_t)e, before);
         return e;
      }
      // Too little room for this request, but the entry is kept: one with three values used
      // refuses two new ones and can still take a single one later.
      prev = e;
      link = &ctx->immOpenNext[e];
   }
   return -1;
}

static void
UrgoEmitImmOpenAppend(UrgoEmitContext *ctx, uint32_t e)
{
   // Appending at the tail keeps each list in ascending entry order, so the walk in
   // UrgoEmitImmPlaceOpen meets the lowest entry first, just as the plain scan does.
   uint32_t type = ctx->immediates[e].type;
   ctx->immOpenNext[e] = -1;
   if (ctx->immOpenTail[type] < 0) {
      ctx->immOpenHead[type] = (int32_t)e;
   } else {
      ctx->immOpenNext[ctx->immOpenTail[type]] = (int32_t)e;
   }
   ctx->immOpenTail[type] = (int32_t)e;
}

/*
 * Small programs scan their few immediates; the indexes are made once the
 * count passes this, since making them costs more than a short scan.
 */
#define URGO_EMIT_IMM_INDEX_FROM 32

static void
UrgoEmitImmIndexBuild(UrgoEmitContext *ctx)
{
   size_t buckets = (size_t)1 << URGO_EMIT_IMM_BUCKET_BITS;
   ctx->immValueBuckets =
      (int32_t *)QELMemMgr_Alloc(QELMemKind_Shim3DEmit, buckets * sizeof(int32_t));
   // Bytes of 0xFF make each head -1, the end of a chain. The two next arrays need no such start,
   // because an element is written before anything links to it.
   memset(ctx->immValueBuckets, 0xFF, buckets * sizeof(int32_t));
   ctx->immValueNext = (int32_t *)QELMemMgr_Alloc(
      QELMemKind_Shim3DEmit, (size_t)URGO_EMIT_MAX_IMMEDIATES * 4 * sizeof(int32_t));
   ctx->immOpenNext = (int32_t *)QELMemMgr_Alloc(
      QELMemKind_Shim3DEmit, (size_t)URGO_EMIT_MAX_IMMEDIATES * sizeof(int32_t));
   for (uint32_t t = 0; t < URGO_EMIT_IMM_TYPES; t++) {
      ctx->immOpenHead[t] = -1;
      ctx->immOpenTail[t] = -1;
   }
   // Catches up on the entries made while scanning was still in use. All of their values are
   // indexed, also those already written, but only unwritten entries with room go to the open
   // lists.
   for (uint32_t e = 0; e < ctx->immediateCount; e++) {
      const UrgoEmitImmediate *im = &ctx->immediates[e];
      UrgoEmitImmIndexValues(ctx, e, 0);
      if (e >= ctx->immediatesWritten && im->used < (im->type == URGO_IMM_BOOL ? 1u : 4u)) {
         UrgoEmitImmOpenAppend(ctx, e);
      }
   }
}

/* The first entry by a scan, as the indexed lookups find it. */
static int32_t
UrgoEmitImmScan(UrgoEmitContext *ctx, const uint32_t *values, uint32_t count, uint32_t type,
                bool share, uint32_t capacity, uint32_t slots[4])
{
   if (share) {
      // Starts at 0, not at the written mark: an entry from an earlier section can still be named,
      // it just cannot change.
      for (uint32_t e = 0; e < ctx->immediateCount; e++) {
         const UrgoEmitImmediate *im = &ctx->immediates[e];
         if (im->type != type) {
            continue;
         }
         uint32_t j;
         for (j = 0; j < count; j++) {
            uint32_t k;
            for (k = 0; k < im->used && im->values[k] != values[j]; k++) {
            }
            if (k == im->used) {
               break;
            }
            slots[j] = k;
         }
         if (j == count) {
            return (int32_t)e;
         }
      }
   }
   // New values may only go into entries that have not been written yet.
   for (uint32_t e = ctx->immediatesWritten; e < ctx->immediateCount; e++) {
      if (ctx->immediates[e].type == type &&
          UrgoEmitPlaceImmediate(&ctx->immediates[e], values, count, share, capacity, slots)) {
         return (int32_t)e;
      }
   }
   return -1;
}

UrgoOperand
UrgoEmitInternImmediate(UrgoEmitContext *ctx, const uint32_t *values, uint32_t count, uint32_t type,
                  bool share)
{
   // Looks for an entry holding the values, then for an open one with room, and only then makes a
   // new one. With share false the first step is left out and equal values get slots of their own.
   // Zero values are refused because the swizzle below falls back on slots[0].
   VERIFY(count >= 1 && count <= 4);
   VERIFY(type < URGO_EMIT_IMM_TYPES);
   // A bool entry holds one value, so it is full as soon as it is made.
   uint32_t capacity = type == URGO_IMM_BOOL ? 1 : 4;
   uint32_t slots[4] = {0, 0, 0, 0};
   int32_t found = -1;

   bool indexed = ctx->immValueBuckets != NULL;
   if (!indexed) {
      found = UrgoEmitImmScan(ctx, values, count, type, share, capacity, slots);
   } else {
      if (share) {
         found = UrgoEmitImmFindShared(ctx, values, count, type, slots);
      }
      if (found < 0) {
         found = UrgoEmitImmPlaceOpen(ctx, values, count, type, share, capacity, slots);
      }
   }
   if (found < 0) {
      if (ctx->immediateCount >= URGO_EMIT_MAX_IMMEDIATES) {
         // The table has a fixed size and entry numbers are already part of emitted operands, so
         // there is nothing to fall back on when it is full.
         NOT_REACHED();
      }
      uint32_t e = ctx->immediateCount;
      UrgoEmitImmediate *im = &ctx->immediates[e];
      memset(im, 0, sizeof *im);
      im->type = type;
      // A cleared entry has room for one to four values, or for a single bool; more than one bool
      // in a call stops here.
      if (!UrgoEmitPlaceImmediate(im, values, count, share, capacity, slots)) {
         NOT_REACHED();
      }
      found = (int32_t)ctx->immediateCount++;
      if (indexed) {
         UrgoEmitImmIndexValues(ctx, e, 0);
         if (im->used < capacity) {
            UrgoEmitImmOpenAppend(ctx, e);
         }
      } else if (ctx->immediateCount == URGO_EMIT_IMM_INDEX_FROM) {
         UrgoEmitImmIndexBuild(ctx);
      }
   }
   UrgoOperand op = UrgoEmitOperand(URGO_FILE_IMM, (uint32_t)found);
   uint32_t swizzle = 0;
   for (uint32_t j = 0; j < 4; j++) {
      // Each operand component selects the slot its value landed in; components past count repeat
      // the first. Two values in slots 2 and 0 give 2 + 0 + 32 + 128 = 0xA2, which reads as z, x,
      // z, z.
      swizzle |= (j < count ? slots[j] : slots[0]) << (2 * j);
   }
   op.swizzle = swizzle;
   return op;
}

/* A relative-index word for an index register; the second-index word follows when it has one. */
uint32_t
UrgoEmitRelativeWords(const UrgoOperandRel &rel)
{
   // Counts what UrgoEmitPutRelative will write, one or two words; the two must change together.
   return rel.relative ? 1 + (rel.indexDim == 2) : 0;
}

void
UrgoEmitPutRelative(UrgoEmitBuffer *buf, const UrgoOperandRel &rel, uint32_t index0,
                    uint32_t index1)
{
   uint32_t comp = rel.component;
   // Multiplying a two-bit component by 0x55 repeats it in all four swizzle positions: component 2
   // becomes 0xAA.
   uint32_t w = rel.file | (uint32_t)(rel.indexDim == 2) << 7 | (comp * 0x55u) << 23;
   if (rel.indexDim >= 1) {
      UrgoEmitCheckIndex(index0, 15);
      w |= index0 << 8;
   }
   UrgoEmitPut(buf, w);
   if (rel.indexDim == 2) {
      // The second index sits in the upper half of its word; the lower half stays zero, which
      // marks it as not relative.
      UrgoEmitCheckIndex(index1, 16);
      UrgoEmitPut(buf, index1 << 16);
   }
}

/* The index words after an operand's first word(s). */
void
UrgoEmitPutIndices(UrgoEmitBuffer *buf, const UrgoOperand &op)
{
   // The first index itself is in the operand's opening word, so only its relative register
   // follows. The word of the second index comes next, and that index's relative register last.
   if (op.indexDim >= 1 && op.rel0.relative) {
      UrgoEmitPutRelative(buf, op.rel0, op.rel0Index0, op.rel0Index1);
   }
   if (op.indexDim == 2) {
      UrgoEmitPut(buf, op.rel1.relative | UrgoEmitIndexField(op.index1, 16, op.rel1.relative) << 16);
      if (op.rel1.relative) {
         UrgoEmitPutRelative(buf, op.rel1, op.rel1Index0, op.rel1Index1);
      }
   }
}

uint32_t
UrgoEmitIndexWordCount(const UrgoOperand &op)
{
   // Must agree word for word with UrgoEmitPutIndices: callers grow the buffer by this count, and
   // the puts do not check.
   uint32_t n = op.indexDim >= 1 ? UrgoEmitRelativeWords(op.rel0) : 0;
   if (op.indexDim == 2) {
      n += 1 + UrgoEmitRelativeWords(op.rel1);
   }
   return n;
}

void
UrgoEmitCheckSlot(uint32_t count, uint32_t limit)
{
   VERIFY(count < limit);
}

UrgoOperand
UrgoEmitFindResource(UrgoEmitResource *table, uint32_t *count, uint32_t limit, uint32_t file,
                     uint32_t slot, uint32_t descriptor, uint32_t stride)
{
   // The slot alone is the key. For a known slot the descriptor and stride of the first call stay
   // in force.
   for (uint32_t i = 0; i < *count; i++) {
      if (table[i].operand.index0 == slot) {
         return table[i].operand;
      }
   }
   UrgoEmitCheckSlot(*count, limit);
   UrgoEmitResource *r = &table[(*count)++];
   r->operand = UrgoEmitOperand(file, slot);
   r->descriptor = descriptor;
   r->stride = stride;
   return r->operand;
}

UrgoOperand
UrgoEmitStateRef(UrgoEmitContext *ctx, uint32_t kind, uint32_t item, uint32_t index)
{
   StateRefEntry ref = {kind, item, index};
   // The number that StateRef_Add returns becomes the scratch constant register, so the shader
   // reads the state item from there.
   return UrgoEmit_ConstScratch(ctx, StateRef_Add(&ctx->stateRefs, ref));
}

UrgoOperand
UrgoEmitGuestConst(UrgoEmitContext *ctx, uint32_t kind, uint32_t type, uint32_t reg)
{
   StateRefEntry ref = {kind, type, reg};
   // The register type picks both the note in the state references and the constant file: 0 is
   // float, 1 is bool, 2 is int. Each operand uses the register number that the note returns.
   switch (type) {
   case 0:
      return UrgoEmit_Const(ctx, StateRef_NoteFloatRegister(&ctx->stateRefs, ref));
   case 1:
      return UrgoEmit_ConstBool(ctx, StateRef_NoteBoolRegister(&ctx->stateRefs, ref));
   case 2:
      return UrgoEmit_ConstInt(ctx, StateRef_NoteIntRegister(&ctx->stateRefs, ref));
   default:
      NOT_REACHED();
   }
}

bool
UrgoEmitMasksShare(uint32_t a, uint32_t b)
{
   return (a & b & 0xF) != 0;
}

/* The declaration of a semantic already in the table, its mask widened; null when new. */
UrgoEmitRegDecl *
UrgoEmitWidenBySemantic(UrgoEmitRegDecl *table, uint32_t count, uint32_t semantic,
                        uint32_t semanticIndex, uint32_t mask)
{
   for (uint32_t i = 0; i < count; i++) {
      UrgoEmitRegDecl *d = &table[i];
      if (d->semantic == semantic && d->semanticIndex == semanticIndex) {
         // Only the mask changes; register, interpolation and other fields stay as first declared.
         d->mask |= mask;
         return d;
      }
   }
   return NULL;
}

} // namespace

/*
 * Life cycle.
 */

UrgoEmitContext *
UrgoEmit_Create(uint32_t stage)
{
   /*
    * Tables written entry by entry below a count or an end mark (the field
    * right after each) start unzeroed; zeroing the whole context dominated
    * a small shader's translation.
    */
#define URGO_EMIT_SKIP(table, mark)                                                         \
   static_assert(offsetof(UrgoEmitContext, mark) ==                                        \
                    offsetof(UrgoEmitContext, table) + sizeof(((UrgoEmitContext *)0)->table), \
                 #mark " follows " #table);                                                 \
   skips[n++] = {offsetof(UrgoEmitContext, table), offsetof(UrgoEmitContext, mark)}
// For tables whose count stands before them, so there is no mark directly behind the table to
// check.
#define URGO_EMIT_SKIP_TABLE(table)                                                         \
   skips[n++] = {offsetof(UrgoEmitContext, table),                                          \
                 offsetof(UrgoEmitContext, table) + sizeof(((UrgoEmitContext *)0)->table)}
   // Byte ranges of the context that stay unzeroed. There are twelve, one per entry added below,
   // so a further skip needs a larger array.
   struct {
      size_t from, to;
   } skips[12];
   uint32_t n = 0;
   /* The register tables, their counts and the temporary map: UrgoEmit_InitContext sets them. */
   skips[n++] = {offsetof(UrgoEmitContext, inputCount),
                 offsetof(UrgoEmitContext, tempMap) + sizeof(((UrgoEmitContext *)0)->tempMap)};
   /* Read only below the count just before each, which stays zeroed. */
   URGO_EMIT_SKIP_TABLE(samplers);
   URGO_EMIT_SKIP_TABLE(resources);
   URGO_EMIT_SKIP_TABLE(uavs);
   URGO_EMIT_SKIP(immediates, immediateCount);
   URGO_EMIT_SKIP(icb, icbSize);
   /* StateRef_Init sets the state-reference table up. */
   URGO_EMIT_SKIP_TABLE(stateRefs);
   URGO_EMIT_SKIP(indexableTemps, indexableTempEnd);
   URGO_EMIT_SKIP(sharedMemory, sharedMemoryEnd);
   URGO_EMIT_SKIP(functionBodies, functionBodyCount);
   URGO_EMIT_SKIP(functionTables, functionTableCount);
   URGO_EMIT_SKIP(interfaces, interfaceCount);
#undef URGO_EMIT_SKIP
#undef URGO_EMIT_SKIP_TABLE
   UrgoEmitContext *ctx = (UrgoEmitContext *)QELMemMgr_Alloc(QELMemKind_Shim3DEmit, sizeof *ctx);
   uint8_t *bytes = (uint8_t *)ctx;
   size_t at = 0;
   for (uint32_t i = 0; i < n; i++) {
      // The skips must be listed in the order of the struct's fields: the loop zeroes the gap
      // before each one, and a skip out of order would make the size of that gap wrap.
      VERIFY(skips[i].from >= at);
      memset(bytes + at, 0, skips[i].from - at);
      at = skips[i].to;
   }
   memset(bytes + at, 0, sizeof *ctx - at);
   ctx->stage = stage;
   // Has to follow the zeroing loop, since the register counts and the temporary map lie in a
   // skipped range and hold garbage until this call.
   UrgoEmit_InitContext(ctx);
   StateRef_Init(&ctx->stateRefs);
   /* Room for a small program at once: growing from one word took a dozen reallocations. */
   UrgoEmit_GrowBuffer(&ctx->program, kUrgoEmitFirstWords);
   UrgoEmit_GrowBuffer(&ctx->body, kUrgoEmitFirstWords);
   // The two header words. UrgoEmit_Finish later adds the length above the low byte of the first
   // word and leaves that byte as it is.
   UrgoEmitPut(&ctx->program, 2);
   UrgoEmitPut(&ctx->program, stage & 0xF);
   return ctx;
}

void
UrgoEmit_EnablePackedDeclarations(UrgoEmitContext *ctx)
{
   // Lets several declarations share one register with separate masks instead of being joined into
   // one. It affects geometry inputs, input control points and hull outputs, and is not reset
   // between sections, so it belongs before the first declaration.
   ctx->packedDeclarations = 1;
}

void
UrgoEmit_BeginSection(UrgoEmitContext *ctx, uint32_t section)
{
   // The section number shares its word with the token type in the low three bits, which leaves
   // 29.
   UrgoEmitCheckIndex(section, 29);
   // The order matters: the tables must be written before they are emptied, and the body goes
   // behind its own declarations. The token for the new section comes last, because all words
   // before it belong to the section that ends here.
   UrgoEmit_WriteDeclarations(ctx);
   UrgoEmit_InitContext(ctx);
   UrgoEmit_AppendBody(ctx);
   ctx->currentSection = section;
   UrgoEmit_GrowBuffer(&ctx->program, 1);
   UrgoEmitPut(&ctx->program, URGO_TOKEN_SECTION | section << 3);
}

void
UrgoEmit_Finish(UrgoEmitContext *ctx, UrgoProgramInfo *info, UrgoEmitOutputList *outputs)
{
   // Finishing takes the program away from the context, so a second call stops here.
   VERIFY(ctx->program.words != NULL);
   UrgoEmit_WriteDeclarations(ctx);
   UrgoEmit_AppendBody(ctx);
   // The length leaves out the two header words: a buffer of 102 words gives 100, and the first
   // word becomes 100 << 8 | 2 = 0x6402.
   uint32_t bodyLength = ctx->program.length - 2;
   UrgoEmitCheckIndex(bodyLength, 24);
   ctx->program.words[0] = bodyLength << 8 | (ctx->program.words[0] & 0xFF);
   // The caller owns the words from here on and releases them with UrgoProgram_Free; the state
   // references move to it as well.
   info->words = ctx->program.words;
   info->capacity = ctx->program.capacity;
   StateRef_Move(&ctx->stateRefs, &info->stateRefs);
   // Forgets the buffer, so UrgoEmit_Destroy does not free what the caller now owns.
   memset(&ctx->program, 0, sizeof ctx->program);
   // Reports the outputs of the last section only, since UrgoEmit_BeginSection empties the table.
   // Each one is narrowed to four bytes: register, semantic, semantic index and mask.
   if (outputs != NULL) {
      outputs->count = ctx->outputCount;
      for (uint32_t i = 0; i < ctx->outputCount; i++) {
         const UrgoEmitRegDecl *o = &ctx->outputs[i];
         outputs->entries[i][0] = (uint8_t)o->reg;
         outputs->entries[i][1] = (uint8_t)o->semantic;
         outputs->entries[i][2] = (uint8_t)o->semanticIndex;
         outputs->entries[i][3] = o->mask;
      }
   }
}

void
UrgoEmit_Destroy(UrgoEmitContext *ctx)
{
   // Works for a builder at any point, finished or given up halfway: what UrgoEmit_Finish handed
   // over is no longer in the context, and index arrays that were not needed are still null.
   if (ctx == NULL) {
      return;
   }
   QELMemMgr_Free(QELMemKind_Shim3DEmit, ctx->program.words);
   QELMemMgr_Free(QELMemKind_Shim3DEmit, ctx->body.words);
   UrgoEmitLabelRef *ref = ctx->labelRefs;
   while (ref != NULL) {
      // The link has to be read before its node is freed.
      UrgoEmitLabelRef *next = ref->next;
      QELMemMgr_Free(QELMemKind_Shim3DEmit, ref);
      ref = next;
   }
   QELMemMgr_Free(QELMemKind_Shim3DEmit, ctx->labelBuckets);
   QELMemMgr_Free(QELMemKind_Shim3DEmit, ctx->immValueBuckets);
   QELMemMgr_Free(QELMemKind_Shim3DEmit, ctx->immValueNext);
   QELMemMgr_Free(QELMemKind_Shim3DEmit, ctx->immOpenNext);
   StateRef_Free(&ctx->stateRefs);
   QELMemMgr_Free(QELMemKind_Shim3DEmit, ctx);
}

void
UrgoProgram_Free(uint32_t *words)
{
   // The words come from the builder's own memory kind, so they have to be returned to that kind
   // and not to free().
   QELMemMgr_Free(QELMemKind_Shim3DEmit, words);
}

/*
 * Inputs, outputs and stage registers.
 */

UrgoOperand
UrgoEmit_InputNext(UrgoEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex,
                   uint32_t interpolation, uint32_t mask)
{
   // Asking again for the same semantic and index returns the register of the first call with the
   // mask widened; the interpolation of the first call stays.
   const UrgoEmitRegDecl *known =
      UrgoEmitWidenBySemantic(ctx->inputs, ctx->inputCount, semantic, semanticIndex, mask);
   if (known != NULL) {
      return UrgoEmitOperand(URGO_FILE_IN, known->reg);
   }
   VERIFY(ctx->inputCount < URGO_EMIT_MAX_INPUTS);
   UrgoEmitRegDecl *d = &ctx->inputs[ctx->inputCount++];
   *d = {semantic, semanticIndex, ctx->nextInput++, 0, interpolation, (uint8_t)mask, 0, 0};
   return UrgoEmitOperand(URGO_FILE_IN, d->reg);
}

UrgoOperand
UrgoEmit_Input(UrgoEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex, uint32_t reg,
               uint32_t interpolation, uint32_t mask)
{
   // For a semantic that is already declared, the reg argument is ignored and the operand names
   // the register it was first given.
   const UrgoEmitRegDecl *known =
      UrgoEmitWidenBySemantic(ctx->inputs, ctx->inputCount, semantic, semanticIndex, mask);
   if (known != NULL) {
      return UrgoEmitOperand(URGO_FILE_IN, known->reg);
   }
   VERIFY(ctx->inputCount < URGO_EMIT_MAX_INPUTS);
   UrgoEmitRegDecl *d = &ctx->inputs[ctx->inputCount++];
   *d = {semantic, semanticIndex, reg, 0, interpolation, (uint8_t)mask, 0, 0};
   // Keeps automatic numbering above the placed registers: after an input at 5, UrgoEmit_InputNext
   // hands out 6. A lower register placed later does not move the mark back.
   ctx->nextInput = reg + 1 > ctx->nextInput ? reg + 1 : ctx->nextInput;
   return UrgoEmitOperand(URGO_FILE_IN, reg);
}

UrgoOperand
UrgoEmit_InputAtArray(UrgoEmitContext *ctx, uint32_t reg, uint32_t semantic,
                      uint32_t semanticIndex, uint32_t mask, uint32_t arraySize)
{
   // Here the register is the key, not the semantic. A repeated call may widen the mask but must
   // name the same semantic index; the array size of the first call stays.
   for (uint32_t i = 0; i < ctx->inputCount; i++) {
      UrgoEmitRegDecl *d = &ctx->inputs[i];
      if (d->reg == reg) {
         VERIFY(d->semanticIndex == semanticIndex);
         d->mask |= mask;
         return UrgoEmitOperand(URGO_FILE_IN, reg);
      }
   }
   VERIFY(reg < 32);
   VERIFY(ctx->inputCount < URGO_EMIT_MAX_INPUTS);
   ctx->inputs[ctx->inputCount++] = {semantic, semanticIndex, reg, arraySize,
                                     0,        (uint8_t)mask, 0,   0};
   return UrgoEmitOperand(URGO_FILE_IN, reg);
}

UrgoOperand
UrgoEmit_InputAt(UrgoEmitContext *ctx, uint32_t reg, uint32_t semantic, uint32_t semanticIndex,
                 uint32_t mask)
{
   return UrgoEmit_InputAtArray(ctx, reg, semantic, semanticIndex, mask, 0);
}

void
UrgoEmit_DeclareGSInput(UrgoEmitContext *ctx, uint32_t vertexCount, uint32_t reg,
                        uint32_t semantic, uint32_t semanticIndex, uint32_t mask)
{
   // With packed declarations each call adds an entry of its own, and two entries for one register
   // must not share a component: masks 0x3 and 0xC are accepted, 0x3 and 0x6 stop. Without them a
   // repeated register widens its only entry.
   for (uint32_t i = 0; i < ctx->inputCount; i++) {
      UrgoEmitRegDecl *d = &ctx->inputs[i];
      if (d->reg != reg) {
         continue;
      }
      if (ctx->packedDeclarations) {
         VERIFY(!UrgoEmitMasksShare(d->mask, mask));
         continue;
      }
      VERIFY(d->semanticIndex == semanticIndex);
      d->mask |= mask;
      return;
   }
   VERIFY(reg < 32);
   VERIFY(ctx->inputCount < URGO_EMIT_MAX_INPUTS);
   ctx->inputs[ctx->inputCount++] = {semantic, semanticIndex, reg, vertexCount,
                                     0,        (uint8_t)mask, 0,   0};
}

void
UrgoEmit_DeclarePatchInput(UrgoEmitContext *ctx, uint32_t reg, uint32_t semantic,
                           uint32_t semanticIndex, uint32_t mask)
{
   // Entries are never joined here. One register may appear several times, but only with disjoint
   // masks.
   for (uint32_t i = 0; i < ctx->patchInputCount; i++) {
      const UrgoEmitRegDecl *d = &ctx->patchInputs[i];
      VERIFY(d->reg != reg || !UrgoEmitMasksShare(d->mask, mask));
   }
   VERIFY(ctx->patchInputCount < URGO_EMIT_MAX_TABLE);
   ctx->patchInputs[ctx->patchInputCount++] = {semantic, semanticIndex, reg, 0,
                                               0,        (uint8_t)mask, 0,   0};
}

void
UrgoEmit_DeclarePatchInputPlain(UrgoEmitContext *ctx, uint32_t reg, uint32_t mask)
{
   // URGO_SEM_NONE makes the domain stage write this entry as a plain range without a semantic
   // word.
   UrgoEmit_DeclarePatchInput(ctx, reg, URGO_SEM_NONE, 0, mask);
}

void
UrgoEmit_DeclareInputControlPoint(UrgoEmitContext *ctx, uint32_t arraySize, uint32_t reg,
                                  uint32_t mask)
{
   for (uint32_t i = 0; i < ctx->inputCPCount; i++) {
      UrgoEmitRegDecl *d = &ctx->inputCPs[i];
      // Masks 0x3 and then 0xC for one register make a single entry with 0xF, or two entries when
      // declarations are packed. Overlapping masks are joined in both cases.
      if (d->reg == reg && (!ctx->packedDeclarations || UrgoEmitMasksShare(d->mask, mask))) {
         d->mask |= mask;
         return;
      }
   }
   VERIFY(reg < URGO_EMIT_MAX_TABLE);
   VERIFY(ctx->inputCPCount < URGO_EMIT_MAX_TABLE);
   ctx->inputCPs[ctx->inputCPCount++] = {URGO_SEM_GENERIC, reg, reg, arraySize, 0,
                                         (uint8_t)mask,    0,   0};
}

void
UrgoEmit_DeclareOutputControlPoint(UrgoEmitContext *ctx, uint32_t arraySize, uint32_t reg,
                                   uint32_t mask)
{
   for (uint32_t i = 0; i < ctx->outputCPCount; i++) {
      const UrgoEmitRegDecl *d = &ctx->outputCPs[i];
      // A call that shares a component with an entry of the same register adds nothing and leaves
      // that entry's mask alone; a disjoint mask gets its own entry, packed or not.
      if (d->reg == reg && UrgoEmitMasksShare(d->mask, mask)) {
         return;
      }
   }
   VERIFY(reg < URGO_EMIT_MAX_TABLE);
   VERIFY(ctx->outputCPCount < URGO_EMIT_MAX_TABLE);
   ctx->outputCPs[ctx->outputCPCount++] = {URGO_SEM_GENERIC, reg, reg, arraySize, 0,
                                           (uint8_t)mask,    0,   0};
}

UrgoOperand
UrgoEmit_Output(UrgoEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex, uint32_t mask)
{
   // The semantic and its index are the key, so writing an output in several parts gives one
   // register whose mask gathers all the parts.
   const UrgoEmitRegDecl *known =
      UrgoEmitWidenBySemantic(ctx->outputs, ctx->outputCount, semantic, semanticIndex, mask);
   if (known != NULL) {
      return UrgoEmitOperand(URGO_FILE_OUT, known->reg);
   }
   VERIFY(ctx->outputCount < URGO_EMIT_MAX_TABLE);
   UrgoEmitRegDecl *d = &ctx->outputs[ctx->outputCount++];
   *d = {semantic, semanticIndex, ctx->nextOutput++, 0, 0, (uint8_t)mask, 0, 0};
   return UrgoEmitOperand(URGO_FILE_OUT, d->reg);
}

UrgoOperand
UrgoEmit_OutputAtStream(UrgoEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex,
                        uint32_t reg, uint32_t mask, uint32_t stream)
{
   bool hull = ctx->stage == URGO_STAGE_HULL;
   for (uint32_t i = 0; i < ctx->outputCount; i++) {
      UrgoEmitRegDecl *d = &ctx->outputs[i];
      if (hull && ctx->packedDeclarations) {
         // Packed hull outputs are not looked up: each call adds an entry, and overlap within a
         // register and stream stops.
         VERIFY(d->reg != reg || d->stream != stream || !UrgoEmitMasksShare(d->mask, mask));
         continue;
      }
      // In the hull stage the register identifies an output together with semantic and stream, so
      // a differing semantic index is not compared. Other stages go by semantic and index, and the
      // register of the first declaration wins over the argument.
      bool match = hull ? d->reg == reg && d->semantic == semantic && d->stream == stream
                        : d->semantic == semantic && d->semanticIndex == semanticIndex &&
                             d->stream == stream;
      if (match) {
         d->mask |= mask;
         return UrgoEmitOperand(URGO_FILE_OUT, d->reg);
      }
   }
   VERIFY(reg < 32);
   VERIFY(ctx->outputCount < URGO_EMIT_MAX_TABLE);
   VERIFY(stream < 4);
   ctx->outputs[ctx->outputCount++] = {semantic,      semanticIndex,   reg, 0, 0,
                                       (uint8_t)mask, (uint8_t)stream, 0};
   // Outputs numbered later by UrgoEmit_Output start above each register placed here.
   ctx->nextOutput = reg + 1 > ctx->nextOutput ? reg + 1 : ctx->nextOutput;
   return UrgoEmitOperand(URGO_FILE_OUT, reg);
}

UrgoOperand
UrgoEmit_OutputAt(UrgoEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex, uint32_t reg,
                  uint32_t mask)
{
   return UrgoEmit_OutputAtStream(ctx, semantic, semanticIndex, reg, mask, 0);
}

UrgoOperand
UrgoEmit_SpecialOutput(UrgoEmitContext *ctx, uint32_t file)
{
   switch (file) {
   case URGO_FILE_OUTPUT_COVERAGE_MASK:
      ctx->outputCoverageUsed = 1;
      break;
   case URGO_FILE_OUTDEPTH:
   case URGO_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
   case URGO_FILE_OUTPUT_DEPTH_LESS_EQUAL:
      // A single field holds the depth file, so only one of the three kinds is declared; a later
      // call with another kind replaces it.
      ctx->depthOutputFile = file;
      break;
   default:
      NOT_REACHED();
   }
   UrgoOperand op = UrgoEmitStageOperand(file);
   // These outputs have a single component, so only x is written.
   op.writeMask = 1;
   return op;
}

uint32_t
UrgoEmit_OutputCount(const UrgoEmitContext *ctx)
{
   return ctx->outputCount;
}

bool
UrgoEmit_GetOutputs(const UrgoEmitContext *ctx, uint8_t (*out)[4], uint32_t n)
{
   // Copies the outputs in order but holds position back and adds it at the end, with semantic 0
   // and a full mask whatever its declared mask was. Position in register 0 and two others in 1
   // and 2 come out as 1, 2, 0. The row count never exceeds the smaller of n and the output count,
   // and the result tells whether a position was among those looked at.
   uint32_t written = 0;
   bool leftOut = false;
   uint32_t positionReg = 0;
   for (uint32_t i = 0; i < n && i < ctx->outputCount; i++) {
      const UrgoEmitRegDecl *d = &ctx->outputs[i];
      if (d->semantic == URGO_SEM_POSITION) {
         leftOut = true;
         positionReg = d->reg;
         continue;
      }
      out[written][0] = (uint8_t)d->reg;
      out[written][1] = (uint8_t)d->semantic;
      out[written][2] = (uint8_t)d->semanticIndex;
      out[written][3] = d->mask;
      written++;
   }
   if (leftOut) {
      out[written][0] = (uint8_t)positionReg;
      out[written][1] = 0;
      out[written][2] = 0;
      out[written][3] = 15;
   }
   return leftOut;
}

UrgoOperand
UrgoEmit_PrimitiveId(UrgoEmitContext *ctx)
{
   // Recording the use is what gets the register declared when the section ends; the functions
   // below work the same way.
   ctx->primIdUsed = 1;
   return UrgoEmitStageOperand(URGO_FILE_PRIMID);
}

UrgoOperand
UrgoEmit_InputCoverageMask(UrgoEmitContext *ctx)
{
   ctx->inputCoverageUsed = 1;
   return UrgoEmitStageOperand(URGO_FILE_INPUT_COVERAGE_MASK);
}

UrgoOperand
UrgoEmit_GSInstanceId(UrgoEmitContext *ctx)
{
   ctx->gsInstanceIdUsed = 1;
   return UrgoEmitStageOperand(URGO_FILE_INPUT_GS_INSTANCE_ID);
}

UrgoOperand
UrgoEmit_OutputControlPointId(UrgoEmitContext *ctx)
{
   ctx->outputCPIdUsed = 1;
   return UrgoEmitStageOperand(URGO_FILE_OUTPUT_CONTROL_POINT_ID);
}

UrgoOperand
UrgoEmit_ForkInstanceId(UrgoEmitContext *ctx)
{
   ctx->forkInstanceIdUsed = 1;
   return UrgoEmitStageOperand(URGO_FILE_INPUT_FORK_INSTANCE_ID);
}

UrgoOperand
UrgoEmit_JoinInstanceId(UrgoEmitContext *ctx)
{
   ctx->joinInstanceIdUsed = 1;
   return UrgoEmitStageOperand(URGO_FILE_INPUT_JOIN_INSTANCE_ID);
}

UrgoOperand
UrgoEmit_ThreadIdInGroupFlattened(UrgoEmitContext *ctx)
{
   ctx->threadIdInGroupFlattenedUsed = 1;
   return UrgoEmitStageOperand(URGO_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED);
}

UrgoOperand
UrgoEmit_DomainPoint(UrgoEmitContext *ctx, uint32_t mask)
{
   // The mask of this call replaces that of an earlier one, so pass every component in use each
   // time. A mask of 0 leaves the register undeclared, since the writer tests for non-zero. The
   // same holds for the three thread id functions below.
   ctx->domainPointMask = (uint8_t)(mask & 0xF);
   return UrgoEmitStageOperand(URGO_FILE_INPUT_DOMAIN_POINT);
}

UrgoOperand
UrgoEmit_ThreadId(UrgoEmitContext *ctx, uint32_t mask)
{
   ctx->threadIdMask = (uint8_t)(mask & 0xF);
   return UrgoEmitStageOperand(URGO_FILE_INPUT_THREAD_ID);
}

UrgoOperand
UrgoEmit_ThreadGroupId(UrgoEmitContext *ctx, uint32_t mask)
{
   ctx->threadGroupIdMask = (uint8_t)(mask & 0xF);
   return UrgoEmitStageOperand(URGO_FILE_INPUT_THREAD_GROUP_ID);
}

UrgoOperand
UrgoEmit_ThreadIdInGroup(UrgoEmitContext *ctx, uint32_t mask)
{
   ctx->threadIdInGroupMask = (uint8_t)(mask & 0xF);
   return UrgoEmitStageOperand(URGO_FILE_INPUT_THREAD_ID_IN_GROUP);
}

/*
 * Constants, state references and temporaries.
 */

UrgoOperand
UrgoEmit_Const(UrgoEmitContext *ctx, uint32_t reg)
{
   // Naming a constant is also what declares it: the register joins the ranges written at the end
   // of the section.
   UrgoEmitAddToRangeList(&ctx->constRanges, reg);
   return UrgoEmitOperand(URGO_FILE_CONST, reg);
}

UrgoOperand
UrgoEmit_ConstScratch(UrgoEmitContext *ctx, uint32_t reg)
{
   UrgoEmitAddToRangeList(&ctx->scratchRanges, reg);
   return UrgoEmitOperand(URGO_FILE_CONSTSCRATCH, reg);
}

UrgoOperand
UrgoEmit_ConstInt(UrgoEmitContext *ctx, uint32_t reg)
{
   UrgoEmitAddToRangeList(&ctx->intRanges, reg);
   return UrgoEmitOperand(URGO_FILE_CONSTINT, reg);
}

UrgoOperand
UrgoEmit_ConstBool(UrgoEmitContext *ctx, uint32_t reg)
{
   UrgoEmitAddToRangeList(&ctx->boolRanges, reg);
   return UrgoEmitOperand(URGO_FILE_CONSTBOOL, reg);
}

UrgoOperand
UrgoEmit_DerivedRef(UrgoEmitContext *ctx, uint32_t index)
{
   return UrgoEmitStateRef(ctx, STATEREF_KIND_DERIVED, index, 0);
}

UrgoOperand
UrgoEmit_CombinerRef(UrgoEmitContext *ctx, uint32_t item, uint32_t stage)
{
   return UrgoEmitStateRef(ctx, STATEREF_KIND_COMBINER, item, stage);
}

UrgoOperand
UrgoEmit_MatrixRef(UrgoEmitContext *ctx, uint32_t matrix, uint32_t row)
{
   return UrgoEmitStateRef(ctx, STATEREF_KIND_MATRIX, matrix, row);
}

UrgoOperand
UrgoEmit_LightRef(UrgoEmitContext *ctx, uint32_t item, uint32_t light)
{
   return UrgoEmitStateRef(ctx, STATEREF_KIND_LIGHT, item, light);
}

UrgoOperand
UrgoEmit_VSConst(UrgoEmitContext *ctx, uint32_t type, uint32_t reg)
{
   return UrgoEmitGuestConst(ctx, STATEREF_KIND_VSCONST, type, reg);
}

UrgoOperand
UrgoEmit_PSConst(UrgoEmitContext *ctx, uint32_t type, uint32_t reg)
{
   return UrgoEmitGuestConst(ctx, STATEREF_KIND_PSCONST, type, reg);
}

void
UrgoEmit_DeclareVSConstRange(UrgoEmitContext *ctx, uint32_t first, uint32_t count)
{
   // An empty range still notes its first register in the state references but declares nothing.
   // It must leave here, because first + count - 1 would name the register before the range.
   if (count == 0) {
      StateRefEntry ref = {STATEREF_KIND_VSCONST, 0, first};
      StateRef_NoteFloatRegister(&ctx->stateRefs, ref);
      return;
   }
   /* The lowest and highest note the same range as every register in turn would. */
   StateRef_NoteFloatRegister(&ctx->stateRefs, {STATEREF_KIND_VSCONST, 0, first});
   StateRef_NoteFloatRegister(&ctx->stateRefs, {STATEREF_KIND_VSCONST, 0, first + count - 1});
   UrgoEmitAddRunToRangeList(&ctx->constRanges, first, count);
}

uint32_t
UrgoEmit_AllocTemps(UrgoEmitContext *ctx, uint32_t count)
{
   if (count == 1) {
      /* The lowest free register, a word of the map at a time: translators keep many. */
      for (uint32_t w = 0; w < URGO_EMIT_TEMP_MAP_BITS / 32; w++) {
         if (ctx->tempMap[w] != 0xFFFFFFFFu) {
            // With registers 0, 1 and 3 taken the word is 0xB and its lowest clear bit is 2. The
            // test above guarantees a clear bit, without which the count of trailing zeros would
            // be undefined.
            const uint32_t r = w * 32 + (uint32_t)__builtin_ctz(~ctx->tempMap[w]);
            ctx->tempMap[w] |= 1u << (r % 32);
            // tempCount is the highest register used plus one. It never falls within a section,
            // because the declared range must cover all earlier instructions too.
            ctx->tempCount = r + 1 > ctx->tempCount ? r + 1 : ctx->tempCount;
            return r;
         }
      }
   } else if (count != 0 && count <= URGO_EMIT_TEMP_MAP_BITS) {
      // Finds the first gap long enough for consecutive registers. For three registers with only 1
      // taken, the run starts over at 2 and is complete at 4, so the result is 2.
      uint32_t run = 0;
      for (uint32_t r = 0; r < URGO_EMIT_TEMP_MAP_BITS; r++) {
         bool used = (ctx->tempMap[r / 32] >> (r % 32)) & 1;
         run = used ? 0 : run + 1;
         if (run == count) {
            uint32_t first = r + 1 - count;
            for (uint32_t k = first; k <= r; k++) {
               ctx->tempMap[k / 32] |= 1u << (k % 32);
            }
            ctx->tempCount = r + 1 > ctx->tempCount ? r + 1 : ctx->tempCount;
            return first;
         }
      }
   }
   /* No room in the map: registers past it that are never released. */
   uint32_t first = ctx->tempCount;
   ctx->tempCount += count;
   return first;
}

void
UrgoEmit_FreeTemp(UrgoEmitContext *ctx, UrgoOperand temp)
{
   int32_t reg = (int32_t)temp.index0;
   VERIFY(reg >= 0);
   // Only registers in the map can be handed out again; for those above it, freeing does nothing.
   if (reg >= URGO_EMIT_TEMP_MAP_BITS) {
      return;
   }
   // The register may be returned by the very next allocation, so the caller must be done with its
   // value.
   ctx->tempMap[reg / 32] &= ~(1u << (reg % 32));
}

UrgoOperand
UrgoEmit_Temp(uint32_t reg)
{
   // Declares nothing by itself: the register should come from UrgoEmit_AllocTemps, whose count
   // sets the declared range.
   return UrgoEmitOperand(URGO_FILE_TEMP, reg);
}

/*
 * Immediates.
 */

UrgoOperand
UrgoEmit_ImmFloat(UrgoEmitContext *ctx, const float *values, uint32_t count)
{
   uint32_t words[4] = {0, 0, 0, 0};
   // The copy is capped at four words so that a larger count cannot overrun the array before
   // UrgoEmitInternImmediate refuses it. Values are compared as bits, so 0.0 and -0.0 take
   // separate slots and equal NaN patterns share one.
   memcpy(words, values, (size_t)(count < 4 ? count : 4) * 4);
   return UrgoEmitInternImmediate(ctx, words, count, URGO_IMM_FLT32, true);
}

UrgoOperand
UrgoEmit_ImmInt(UrgoEmitContext *ctx, const int32_t *values, uint32_t count)
{
   uint32_t words[4] = {0, 0, 0, 0};
   memcpy(words, values, (size_t)(count < 4 ? count : 4) * 4);
   return UrgoEmitInternImmediate(ctx, words, count, URGO_IMM_INT32, true);
}

UrgoOperand
UrgoEmit_ImmBool(UrgoEmitContext *ctx, uint32_t flag)
{
   // Any non-zero flag becomes 1, so together with sharing these calls need at most two entries.
   uint32_t value = flag != 0;
   return UrgoEmitInternImmediate(ctx, &value, 1, URGO_IMM_BOOL, true);
}

UrgoOperand
UrgoEmit_ImmDouble(UrgoEmitContext *ctx, double a, double b)
{
   uint32_t words[4];
   memcpy(&words[0], &a, 8);
   memcpy(&words[2], &b, 8);
   // Each double takes two words that must stay next to each other and in order. Sharing would
   // fold equal halves, as in 0.0, into one slot; without it the four words always fill an entry
   // from slot 0 and the swizzle is the identity.
   return UrgoEmitInternImmediate(ctx, words, 4, URGO_IMM_DOUBLE, false);
}

UrgoOperand
UrgoEmit_Imm(UrgoEmitContext *ctx, const uint32_t *values, uint32_t count, uint32_t type)
{
   // Without sharing, equal values keep separate slots, but the values may still be packed into an
   // entry that has room left.
   return UrgoEmitInternImmediate(ctx, values, count, type, false);
}

/*
 * Samplers, resources, UAVs and shared memory. A slot already in its
 * table returns the operand stored for it, whatever the arguments.
 */

UrgoOperand
UrgoEmit_Sampler(UrgoEmitContext *ctx, uint32_t slot, uint32_t mode)
{
   for (uint32_t i = 0; i < ctx->samplerCount; i++) {
      if (ctx->samplers[i].operand.index0 == slot) {
         return ctx->samplers[i].operand;
      }
   }
   UrgoEmitCheckSlot(ctx->samplerCount, URGO_EMIT_MAX_SAMPLERS);
   UrgoEmitSampler *s = &ctx->samplers[ctx->samplerCount++];
   s->operand = UrgoEmitOperand(URGO_FILE_SAMP, slot);
   // Any non-zero mode counts as comparison; the mode itself is not kept.
   s->comparison = mode != 0;
   return s->operand;
}

UrgoOperand
UrgoEmit_SamplerDefault(UrgoEmitContext *ctx, uint32_t slot)
{
   return UrgoEmit_Sampler(ctx, slot, 0);
}

UrgoOperand
UrgoEmit_Resource(UrgoEmitContext *ctx, uint32_t slot, uint32_t dim, uint32_t returnX,
                  uint32_t returnY, uint32_t returnZ, uint32_t returnW, uint32_t sampleCount)
{
   // Bits 0-7 hold the dimension, then four bits each for the x, y and z return types, five for w
   // and five for the sample count. Arguments are masked to their fields, so a value too large
   // loses its upper bits instead of disturbing a neighbour.
   uint32_t desc = (dim & 0xFF) | (returnX & 0xF) << 8 | (returnY & 0xF) << 12 |
                   (returnZ & 0xF) << 16 | (returnW & 0x1F) << 20 | (sampleCount & 0x1F) << 25;
   return UrgoEmitFindResource(ctx->resources, &ctx->resourceCount, URGO_EMIT_MAX_RESOURCES,
                               URGO_FILE_RES, slot, desc, 0);
}

namespace {

// The return type fields of the descriptor, filled alike for buffers that have no single element
// type.
constexpr uint32_t kMixedReturns =
   URGO_RET_MIXED << 8 | URGO_RET_MIXED << 12 | URGO_RET_MIXED << 16 | URGO_RET_MIXED << 20;

} // namespace

UrgoOperand
UrgoEmit_StructuredBuffer(UrgoEmitContext *ctx, uint32_t slot, uint32_t stride)
{
   // Bit 31 marks a structured buffer and bit 30, in UrgoEmit_RawBuffer, a raw one. Only the
   // structured form has a stride.
   return UrgoEmitFindResource(ctx->resources, &ctx->resourceCount, URGO_EMIT_MAX_RESOURCES,
                               URGO_FILE_RES, slot, kMixedReturns | 1u << 31, stride);
}

UrgoOperand
UrgoEmit_RawBuffer(UrgoEmitContext *ctx, uint32_t slot)
{
   return UrgoEmitFindResource(ctx->resources, &ctx->resourceCount, URGO_EMIT_MAX_RESOURCES,
                               URGO_FILE_RES, slot, kMixedReturns | 1u << 30, 0);
}

UrgoOperand
UrgoEmit_TypedUAV(UrgoEmitContext *ctx, uint32_t slot, uint32_t dim, uint32_t returnType,
                  uint32_t globallyCoherent)
{
   // The layout differs from that of a resource: the kind is in the low bits, the dimension starts
   // at bit 4, the return type at bit 12 and the coherence flag is bit 16.
   uint32_t desc = URGO_UAV_TYPED | (dim & 0xFF) << 4 | (returnType & 0xF) << 12 |
                   (uint32_t)(globallyCoherent != 0) << 16;
   return UrgoEmitFindResource(ctx->uavs, &ctx->uavCount, URGO_EMIT_MAX_UAVS, URGO_FILE_UAV, slot,
                               desc, 0);
}

UrgoOperand
UrgoEmit_RawUAV(UrgoEmitContext *ctx, uint32_t slot, uint32_t globallyCoherent)
{
   uint32_t desc = URGO_UAV_RAW | (uint32_t)(globallyCoherent != 0) << 16;
   return UrgoEmitFindResource(ctx->uavs, &ctx->uavCount, URGO_EMIT_MAX_UAVS, URGO_FILE_UAV, slot,
                               desc, 0);
}

UrgoOperand
UrgoEmit_StructuredUAV(UrgoEmitContext *ctx, uint32_t slot, uint32_t stride,
                       uint32_t globallyCoherent, uint32_t opc)
{
   uint32_t desc = URGO_UAV_STRUCTURED | (uint32_t)(globallyCoherent != 0) << 16 |
                   (uint32_t)(opc != 0) << 17;
   return UrgoEmitFindResource(ctx->uavs, &ctx->uavCount, URGO_EMIT_MAX_UAVS, URGO_FILE_UAV, slot,
                               desc, stride);
}

namespace {

UrgoOperand
UrgoEmitDeclareShared(UrgoEmitContext *ctx, uint32_t reg, bool raw, uint32_t sizeOrStride,
                     uint32_t count)
{
   VERIFY(reg < URGO_EMIT_SHARED_MEMORY);
   VERIFY(sizeOrStride <= 0xFFFF && count <= 0xFFFF);
   // The table starts out unzeroed, so entries are cleared as the end mark passes them. Declaring
   // register 3 first clears entries 0 to 3 and sets the mark to 4, which leaves 0 to 2 readable
   // as undeclared.
   if (reg >= ctx->sharedMemoryEnd) {
      memset(&ctx->sharedMemory[ctx->sharedMemoryEnd], 0,
             (reg + 1 - ctx->sharedMemoryEnd) * sizeof ctx->sharedMemory[0]);
      ctx->sharedMemoryEnd = reg + 1;
   }
   UrgoEmitSharedMemory *m = &ctx->sharedMemory[reg];
   // Bit 0 marks the entry as declared, bit 1 as raw, and the register follows: register 3 gives
   // 15 when raw and 13 when structured. A second declaration of a register replaces the first.
   m->word = 1 | (uint32_t)raw << 1 | reg << 2;
   m->sizeOrStride = (uint16_t)sizeOrStride;
   m->count = (uint16_t)count;
   return UrgoEmitOperand(URGO_FILE_THREAD_GROUP_SHARED_MEMORY, reg);
}

} // namespace

UrgoOperand
UrgoEmit_DeclareSharedMemoryRaw(UrgoEmitContext *ctx, uint32_t reg, uint32_t size)
{
   return UrgoEmitDeclareShared(ctx, reg, true, size, 0);
}

UrgoOperand
UrgoEmit_DeclareSharedMemoryStructured(UrgoEmitContext *ctx, uint32_t reg, uint32_t stride,
                                       uint32_t count)
{
   return UrgoEmitDeclareShared(ctx, reg, false, stride, count);
}

/*
 * Instructions, labels and subroutines.
 */

uint32_t
UrgoEmit_BeginInst(UrgoEmitContext *ctx, uint32_t opcode, uint32_t saturate,
                   uint32_t testNonZero, uint32_t dstCount, uint32_t srcCount,
                   UrgoInstExtras extras)
{
   // Opens an instruction and returns the position of its first word. The operands must follow as
   // exactly dstCount and then srcCount calls, since the counts are fixed in that word, and
   // UrgoEmit_EndInst has to be given the position to fill in the length.
   VERIFY(opcode < URGO_OP_COUNT);
   VERIFY(dstCount <= URGO_MAX_DST && srcCount <= URGO_MAX_SRC);
   // Offsets are signed four-bit values: -1 is stored as 0xF. Three zero offsets leave the word
   // out altogether.
   uint32_t offsets = ((uint32_t)extras.offsetU & 0xF) | ((uint32_t)extras.offsetV & 0xF) << 4 |
                      ((uint32_t)extras.offsetW & 0xF) << 8;
   bool hasOffsets = offsets != 0;
   // The start of a subroutine always has the extra word, because its function body flag is kept
   // there at bit 4.
   bool hasExtra = extras.hasExtraFlags || opcode == URGO_OP_BGNSUB;
   uint32_t extraWord = extras.extraFlags;
   if (opcode == URGO_OP_BGNSUB) {
      extraWord |= (uint32_t)extras.functionBody << 4;
   }
   uint32_t returns = extras.returnX | extras.returnY << 4 | extras.returnZ << 8 |
                      extras.returnW << 12;

   // Bits 27, 29, 30 and 31 say which optional words follow. Those words must come in the order
   // offsets, dimension, return types, extra flags, as they are put below. The length bits stay
   // zero for now.
   uint32_t w = URGO_TOKEN_INST | opcode << 11 | (saturate != 0) << 19 | dstCount << 20 |
                srcCount << 22 | (uint32_t)hasOffsets << 27 | (testNonZero != 0) << 28 |
                (uint32_t)extras.hasReturnTypes << 29 | (uint32_t)extras.hasDim << 30 |
                (uint32_t)hasExtra << 31;
   UrgoEmit_GrowBuffer(&ctx->body, 1 + hasOffsets + extras.hasDim + extras.hasReturnTypes +
                                     hasExtra);
   uint32_t position = ctx->body.length;
   UrgoEmitPut(&ctx->body, w);
   if (hasOffsets) {
      UrgoEmitPut(&ctx->body, offsets);
   }
   if (extras.hasDim) {
      UrgoEmitPut(&ctx->body, extras.dim);
   }
   if (extras.hasReturnTypes) {
      UrgoEmitPut(&ctx->body, returns);
   }
   if (hasExtra) {
      UrgoEmitPut(&ctx->body, extraWord);
   }
   // Labels are resolved to this count of instructions, not to a word position, so moving the body
   // behind its declarations does not change their targets.
   ctx->instCount++;
   return position;
}

void
UrgoEmit_AddDst(UrgoEmitContext *ctx, UrgoOperand dst)
{
   UrgoEmit_GrowBuffer(&ctx->body, 1 + UrgoEmitIndexWordCount(dst));
   // The file is in bits 0-5, the write mask in 6-9, the relative flag in bit 10, the second
   // dimension flag in bit 11 and the index in 12-27.
   uint32_t w = dst.file | dst.writeMask << 6;
   if (dst.indexDim >= 1) {
      w |= (uint32_t)dst.rel0.relative << 10 |
           UrgoEmitIndexField(dst.index0, 16, dst.rel0.relative) << 12;
   }
   w |= (uint32_t)(dst.indexDim == 2) << 11;
   UrgoEmitPut(&ctx->body, w);
   UrgoEmitPutIndices(&ctx->body, dst);
}

void
UrgoEmit_AddSrc(UrgoEmitContext *ctx, UrgoOperand src)
{
   UrgoEmit_GrowBuffer(&ctx->body, 2 + UrgoEmitIndexWordCount(src));
   // A scalar source repeats its first component: a swizzle of 0xE6 starts with 2 and becomes
   // 0xAA.
   uint32_t swizzle = src.scalar ? (src.swizzle & 3) * 0x55u : src.swizzle;
   uint32_t w = src.file | swizzle << 23 | (uint32_t)src.absolute << 31;
   if (src.indexDim >= 1) {
      // A source index has fifteen bits here, one fewer than a destination's, because the swizzle
      // starts at bit 23.
      w |= (uint32_t)src.rel0.relative << 6 |
           UrgoEmitIndexField(src.index0, 15, src.rel0.relative) << 8;
   }
   w |= (uint32_t)(src.indexDim == 2) << 7;
   UrgoEmitPut(&ctx->body, w);
   // Sources always have this second word, which is why two words are reserved above and one for a
   // destination.
   UrgoEmitPut(&ctx->body, src.scalar | (uint32_t)src.negate << 1);
   UrgoEmitPutIndices(&ctx->body, src);
}

void
UrgoEmit_EndInst(UrgoEmitContext *ctx, uint32_t position)
{
   uint32_t length = ctx->body.length - position;
   // The length has eight bits, from bit 3 up to the opcode at bit 11, and covers everything put
   // since UrgoEmit_BeginInst, label words included.
   VERIFY(length <= 0xFF);
   // Works by OR on bits that were left zero, so it must be called once per instruction.
   ctx->body.words[position] |= length << 3;
}

void
UrgoEmit_Inst(UrgoEmitContext *ctx, uint32_t opcode, uint32_t dstCount, const UrgoOperand *dsts,
              uint32_t srcCount, const UrgoOperand *srcs, UrgoInstExtras extras)
{
   // Saturation and the non-zero test belong to the instruction, so they are taken from the first
   // destination and the first source; the flags of further operands have no effect here.
   uint32_t saturate = dstCount > 0 ? dsts[0].saturate : 0;
   uint32_t test = srcCount > 0 ? srcs[0].testNonZero : 0;
   uint32_t position = UrgoEmit_BeginInst(ctx, opcode, saturate, test, dstCount, srcCount, extras);
   for (uint32_t i = 0; i < dstCount; i++) {
      UrgoEmit_AddDst(ctx, dsts[i]);
   }
   for (uint32_t i = 0; i < srcCount; i++) {
      UrgoEmit_AddSrc(ctx, srcs[i]);
   }
   UrgoEmit_EndInst(ctx, position);
}

/*
 * Resolving and finding a label walk only its bucket once there are many
 * references: a walk of every reference made long label chains quadratic.
 * Each bucket keeps the references' newest-first order.
 */
#define URGO_EMIT_LABEL_INDEX_FROM 32

static void
UrgoEmitLabelIndexBuild(UrgoEmitContext *ctx)
{
   size_t count = (size_t)1 << URGO_EMIT_LABEL_BUCKET_BITS;
   ctx->labelBuckets = (UrgoEmitLabelRef **)QELMemMgr_Alloc(
      QELMemKind_Shim3DEmit, count * sizeof(UrgoEmitLabelRef *));
   memset(ctx->labelBuckets, 0, count * sizeof(UrgoEmitLabelRef *));
   // Holds the last reference of each chain while building. It needs no clearing, since an element
   // is read only after its bucket has become non-null, and then it has been set.
   UrgoEmitLabelRef **tails = (UrgoEmitLabelRef **)QELMemMgr_Alloc(
      QELMemKind_Shim3DEmit, count * sizeof(UrgoEmitLabelRef *));
   // The list runs from newest to oldest, so appending at the tail keeps that order in the
   // buckets; later references are put in front, which fits it.
   for (UrgoEmitLabelRef *ref = ctx->labelRefs; ref != NULL; ref = ref->next) {
      uint32_t b = (ref->label * 0x9E3779B1u) >> (32 - URGO_EMIT_LABEL_BUCKET_BITS);
      ref->nextInBucket = NULL;
      if (ctx->labelBuckets[b] == NULL) {
         ctx->labelBuckets[b] = ref;
      } else {
         tails[b]->nextInBucket = ref;
      }
      tails[b] = ref;
   }
   QELMemMgr_Free(QELMemKind_Shim3DEmit, tails);
}

/* The references to walk for a label: its bucket's, or all of them. */
static UrgoEmitLabelRef *
UrgoEmitLabelFirst(const UrgoEmitContext *ctx, uint32_t label)
{
   if (ctx->labelBuckets == NULL) {
      return ctx->labelRefs;
   }
   // A bucket can also hold references to other labels, so callers still have to compare the
   // label.
   return ctx->labelBuckets[(label * 0x9E3779B1u) >> (32 - URGO_EMIT_LABEL_BUCKET_BITS)];
}

static UrgoEmitLabelRef *
UrgoEmitLabelNext(const UrgoEmitContext *ctx, const UrgoEmitLabelRef *ref)
{
   return ctx->labelBuckets == NULL ? ref->next : ref->nextInBucket;
}

void
UrgoEmit_AddLabelRef(UrgoEmitContext *ctx, uint32_t position, uint32_t label)
{
   UrgoEmitLabelRef *ref =
      (UrgoEmitLabelRef *)QELMemMgr_Alloc(QELMemKind_Shim3DEmit, sizeof *ref);
   ref->inBody = 1;
   ref->resolved = 0;
   ref->section = (uint8_t)ctx->currentSection;
   // The position of the placeholder word put at the end of this function. Nothing may be put into
   // the body in between, or the label would be written over another word.
   ref->position = ctx->body.length;
   ref->label = label;
   ref->next = ctx->labelRefs;
   ctx->labelRefs = ref;
   if (ctx->labelBuckets != NULL) {
      UrgoEmitLabelRef **bucket =
         &ctx->labelBuckets[(label * 0x9E3779B1u) >> (32 - URGO_EMIT_LABEL_BUCKET_BITS)];
      ref->nextInBucket = *bucket;
      *bucket = ref;
   } else if (++ctx->labelRefCount == URGO_EMIT_LABEL_INDEX_FROM) {
      // The reference that reaches the limit is already linked into labelRefs, so the build picks
      // it up with the others. After that the count is no longer kept.
      UrgoEmitLabelIndexBuild(ctx);
   }
   UrgoEmit_GrowBuffer(&ctx->body, 1);
   UrgoEmitPut(&ctx->body, 0);
   // Bit 26 of the instruction's first word says that a label word follows. The word is reached by
   // its position, since growing the buffer may have moved it.
   ctx->body.words[position] |= 1u << 26;
}

void
UrgoEmit_PutLabelWord(UrgoEmitContext *ctx, uint32_t position, uint32_t value)
{
   // For a target that is known already: the value is written at once and no reference is
   // recorded, so UrgoEmit_LabelsComplete does not wait for it.
   UrgoEmitCheckIndex(value, 24);
   UrgoEmit_GrowBuffer(&ctx->body, 1);
   UrgoEmitPut(&ctx->body, value);
   ctx->body.words[position] |= 1u << 26;
}

bool
UrgoEmit_ResolveLabel(UrgoEmitContext *ctx, uint32_t label)
{
   // Points the label at the next instruction to be emitted, so call it before that instruction is
   // begun. A label without references succeeds; one with a reference that is resolved already
   // returns false.
   UrgoEmitCheckIndex(ctx->instCount, 24);
   for (UrgoEmitLabelRef *ref = UrgoEmitLabelFirst(ctx, label); ref != NULL;
        ref = UrgoEmitLabelNext(ctx, ref)) {
      if (ref->label != label) {
         continue;
      }
      if (ref->resolved) {
         return false;
      }
      // The word is in the body for the current section and in the program for earlier ones;
      // UrgoEmit_AppendBody switches inBody and the position together. The top byte of the word is
      // kept.
      uint32_t *word = (ref->inBody ? ctx->body.words : ctx->program.words) + ref->position;
      *word = (*word & 0xFF000000u) | ctx->instCount;
      ref->resolved = 1;
   }
   return true;
}

bool
UrgoEmit_LabelsComplete(const UrgoEmitContext *ctx)
{
   // Looks at the whole list, not a bucket, as any open reference counts, whichever label it
   // names.
   for (const UrgoEmitLabelRef *ref = ctx->labelRefs; ref != NULL; ref = ref->next) {
      if (!ref->resolved) {
         return false;
      }
   }
   return true;
}

void
UrgoEmit_BeginSub(UrgoEmitContext *ctx, uint32_t functionBody, uint32_t label)
{
   int32_t value = (int32_t)label;
   // The label becomes an integer immediate and the only source of the instruction. It has to be
   // interned before the instruction is begun.
   UrgoOperand imm = UrgoEmit_ImmInt(ctx, &value, 1);
   UrgoInstExtras extras = {};
   extras.functionBody = functionBody != 0;
   uint32_t position = UrgoEmit_BeginInst(ctx, URGO_OP_BGNSUB, 0, 0, 0, 1, extras);
   UrgoEmit_AddSrc(ctx, imm);
   UrgoEmit_EndInst(ctx, position);
   // The subroutine takes on the section in which its newest reference was recorded, or 0 when
   // nothing refers to it. References made inside it then carry that section, so it passes on
   // through nested calls.
   ctx->currentSection = 0;
   for (const UrgoEmitLabelRef *ref = UrgoEmitLabelFirst(ctx, label); ref != NULL;
        ref = UrgoEmitLabelNext(ctx, ref)) {
      if (ref->label == label) {
         ctx->currentSection = ref->section;
         break;
      }
   }
}

uint32_t
UrgoEmit_CurrentSub(const UrgoEmitContext *ctx)
{
   return ctx->currentSection;
}

/*
 * Declarations only.
 */

void
UrgoEmit_DeclareConstantBuffer(UrgoEmitContext *ctx, uint32_t slot, uint32_t size)
{
   VERIFY(slot < URGO_EMIT_MAX_CBS);
   // The declaration stores size - 1 as a 16-bit last index, which sets both limits. Declaring a
   // slot again replaces its size.
   VERIFY(size >= 1 && size <= 0x10000);
   ctx->constBuffers[slot].declared = 1;
   ctx->constBuffers[slot].size = size;
}

void
UrgoEmit_DeclareIndexableTemp(UrgoEmitContext *ctx, uint32_t id, uint32_t size, uint32_t mask)
{
   VERIFY(id < URGO_EMIT_MAX_INDEXABLE);
   VERIFY(size >= 1 && size <= 0x10000);
   /* Entries below the end mark are read: those skipped over start undeclared. */
   if (id >= ctx->indexableTempEnd) {
      memset(&ctx->indexableTemps[ctx->indexableTempEnd], 0,
             (id + 1 - ctx->indexableTempEnd) * sizeof ctx->indexableTemps[0]);
      ctx->indexableTempEnd = id + 1;
   }
   ctx->indexableTemps[id].declared = 1;
   ctx->indexableTemps[id].size = size;
   ctx->indexableTemps[id].mask = (uint8_t)(mask & 0xF);
}

void
UrgoEmit_SetImmediateConstantBuffer(UrgoEmitContext *ctx, const uint32_t *words, uint32_t count)
{
   // Replaces the earlier contents instead of adding to them; a count of 0 leaves the buffer out
   // of the section.
   VERIFY(count <= URGO_EMIT_ICB_WORDS);
   if (count != 0) {
      memcpy(ctx->icb, words, (size_t)count * 4);
   }
   ctx->icbSize = count;
}

void
UrgoEmit_AddIndexRange(UrgoEmitContext *ctx, uint32_t file, uint32_t mask, uint32_t first,
                       uint32_t count)
{
   VERIFY(ctx->indexRangeCount < URGO_EMIT_MAX_INDEX_RANGES);
   uint32_t *r = ctx->indexRanges[ctx->indexRangeCount++];
   // The file is in the low 27 bits and the mask in bits 27-30. Bit 31 stays clear for one
   // dimension, and the third word is then an unused zero.
   r[0] = (file & 0x7FFFFFF) | (mask & 0xF) << 27;
   r[1] = first;
   r[2] = 0;
   r[3] = count;
}

void
UrgoEmit_AddIndexRange2D(UrgoEmitContext *ctx, uint32_t file, uint32_t mask, uint32_t outer,
                         uint32_t first, uint32_t count)
{
   VERIFY(ctx->indexRangeCount < URGO_EMIT_MAX_INDEX_RANGES);
   uint32_t *r = ctx->indexRanges[ctx->indexRangeCount++];
   r[0] = (file & 0x7FFFFFF) | (mask & 0xF) << 27 | 1u << 31;
   // In the two-dimensional form the outer index takes the second word, and the first register
   // moves to the third.
   r[1] = outer;
   r[2] = first;
   r[3] = count;
}

void
UrgoEmit_AddFunctionBody(UrgoEmitContext *ctx, uint32_t id)
{
   VERIFY(ctx->functionBodyCount < URGO_EMIT_MAX_BODIES);
   ctx->functionBodies[ctx->functionBodyCount++] = id;
}

void
UrgoEmit_AddFunctionTable(UrgoEmitContext *ctx, uint32_t id, uint32_t count,
                          const uint32_t *bodies)
{
   VERIFY(ctx->functionTableCount < URGO_EMIT_MAX_FUNCTION_TABLES);
   // The ids are copied, so the caller's array need not outlive the call.
   VERIFY(count <= 256);
   UrgoEmitFunctionTable *t = &ctx->functionTables[ctx->functionTableCount++];
   t->id = id;
   t->bodyCount = count;
   if (count != 0) {
      memcpy(t->bodies, bodies, (size_t)count * 4);
   }
}

void
UrgoEmit_AddInterface(UrgoEmitContext *ctx, uint32_t dynamicIndexing, uint32_t id,
                      uint32_t arrayDim1, uint32_t tableCount, uint32_t arrayDim2,
                      const uint32_t *tables)
{
   VERIFY(ctx->interfaceCount < URGO_EMIT_MAX_INTERFACES);
   // Both values are narrowed to 16 bits below, and the tables array is filled only up to
   // tableCount.
   VERIFY(tableCount <= 256 && arrayDim2 <= 0xFFFF);
   UrgoEmitInterface *f = &ctx->interfaces[ctx->interfaceCount++];
   f->dynamicIndexing = dynamicIndexing;
   f->id = id;
   f->arrayDim1 = arrayDim1;
   f->tableCount = (uint16_t)tableCount;
   f->arrayDim2 = (uint16_t)arrayDim2;
   if (tableCount != 0) {
      memcpy(f->tables, tables, (size_t)tableCount * 4);
   }
}

void
UrgoEmit_AddImmediateConstant(UrgoEmitContext *ctx, uint32_t reg, const uint32_t values[4])
{
   // Does not touch the immediates table: the values travel with the state references that
   // UrgoEmit_Finish hands to the caller.
   StateRef_AddImmediate(&ctx->stateRefs, reg, values);
}

/*
 * Properties.
 */

void
UrgoEmit_SetGSInputPrimitive(UrgoEmitContext *ctx, int32_t primitive)
{
   // Properties set from here on are only stored. They are written at the end of the section and
   // then return to "not set", so each section needs its own calls, and within a section the last
   // call counts.
   ctx->gsInputPrimitive = primitive;
}

void
UrgoEmit_SetGSOutputTopology(UrgoEmitContext *ctx, uint32_t topology, uint32_t stream)
{
   VERIFY(stream < 4);
   // The value 3 leaves this stream's topology out of the program.
   ctx->gsOutputTopology[stream] = topology;
}

void
UrgoEmit_SetGSMaxOutputVertices(UrgoEmitContext *ctx, int32_t count)
{
   ctx->gsMaxOutputVertices = count;
}

void
UrgoEmit_SetFSKind(UrgoEmitContext *ctx, uint32_t kind)
{
   ctx->fsKind = kind;
}

void
UrgoEmit_SetInputControlPointCount(UrgoEmitContext *ctx, int32_t count)
{
   ctx->inputCPCountProp = count;
}

void
UrgoEmit_SetOutputControlPointCount(UrgoEmitContext *ctx, int32_t count)
{
   ctx->outputCPCountProp = count;
}

void
UrgoEmit_SetTessDomain(UrgoEmitContext *ctx, uint32_t domain)
{
   ctx->tessDomain = domain;
}

void
UrgoEmit_SetTessPartitioning(UrgoEmitContext *ctx, uint32_t partitioning)
{
   ctx->tessPartitioning = partitioning;
}

void
UrgoEmit_SetTessOutputPrimitive(UrgoEmitContext *ctx, uint32_t primitive)
{
   ctx->tessOutputPrimitive = primitive;
}

void
UrgoEmit_SetMaxTessFactor(UrgoEmitContext *ctx, float factor)
{
   // A factor of 0 counts as not set.
   ctx->maxTessFactor = factor;
}

void
UrgoEmit_SetForkInstanceCount(UrgoEmitContext *ctx, int32_t count)
{
   ctx->forkInstanceCount = count;
}

void
UrgoEmit_SetJoinInstanceCount(UrgoEmitContext *ctx, int32_t count)
{
   ctx->joinInstanceCount = count;
}

void
UrgoEmit_SetGSInstanceCount(UrgoEmitContext *ctx, int32_t count)
{
   ctx->gsInstanceCount = count;
}

void
UrgoEmit_SetRefactoringAllowed(UrgoEmitContext *ctx)
{
   // Unlike the stored properties, this one goes straight into the program buffer. It therefore
   // stands ahead of the current section's declarations, in the order of the calls, and calling it
   // twice writes it twice. The three enabling functions below and the thread group size work the
   // same way.
   UrgoEmit_PutDataBlock(ctx, URGO_PROP_REFACTORING_ALLOWED, NULL, 0);
}

void
UrgoEmit_EnableRawAndStructuredBuffers(UrgoEmitContext *ctx)
{
   UrgoEmit_PutDataBlock(ctx, URGO_PROP_ENABLE_RAW_AND_STRUCTURED_BUFFERS, NULL, 0);
}

void
UrgoEmit_EnableDoublePrecision(UrgoEmitContext *ctx)
{
   UrgoEmit_PutDataBlock(ctx, URGO_PROP_ENABLE_DOUBLE_PRECISION_FLOAT_OPS, NULL, 0);
}

void
UrgoEmit_ForceEarlyDepthStencil(UrgoEmitContext *ctx)
{
   UrgoEmit_PutDataBlock(ctx, URGO_PROP_FORCE_EARLY_DEPTH_STENCIL, NULL, 0);
}

void
UrgoEmit_SetThreadGroupSize(UrgoEmitContext *ctx, uint32_t x, uint32_t y, uint32_t z)
{
   // Written as one four-word token: the header and the three sizes in x, y, z order.
   uint32_t v[3] = {x, y, z};
   UrgoEmit_PutDataBlock(ctx, URGO_PROP_THREAD_GROUP_COUNT, v, 3);
}
