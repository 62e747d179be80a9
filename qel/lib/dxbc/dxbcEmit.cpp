/*
 * dxbcEmit.cpp --
 *
 *    The DXBC token emitter: SM4Instruction records back into shader-model
 *    4/5 token words, the operand and instruction builders around it, the
 *    interfaces chunk and the container checksum.
 */
#include <string.h>

#include "dxbc.h"
#include "qelMemMgr.h"
#include "str.h"
#include "vm_assert.h"

namespace {

// Turns operand and instruction records into token words and appends them to the growable word
// streams of a DXBCWriter. Operands are built by value: a builder changes its own copy and returns
// it, so calls nest, and the DXBC_Inst constructors gather the results into one record.
// DXBC_EmitInstruction then reserves the opcode word, appends extended tokens and operands while
// counting words, and patches the reserved word last, once the length is known. A writer has to be
// zeroed by DXBC_InitWriter before its first push. The interfaces chunk and the checksum do not
// touch the writer; they work on memory the caller passes in.
constexpr QELMemKind kKind = QELMemKind_DX11Renderer;

/*
 * An immediate operand keeps its words x, y, z, w in the first four words
 * of index 0: representation, immediate, and the relative header's first
 * two fields.
 */
static_assert(sizeof(SM4OperandIndex) >= 4 * sizeof(uint32_t));

// Reads by byte offset because z and w lie beyond the index's two plain fields, inside the
// relative header. i must be 0 to 3; the assertion above covers four words and no more.
uint32_t
DXBCImmGet(const SM4Operand *op, uint32_t i)
{
   uint32_t w;
   memcpy(&w, reinterpret_cast<const uint8_t *>(&op->index[0]) + 4 * i, 4);
   return w;
}

// Overwrites index 0 of the operand, so an operand holds either an immediate or a first index, not
// both.
void
DXBCImmSet(SM4Operand *op, uint32_t i, uint32_t w)
{
   memcpy(reinterpret_cast<uint8_t *>(&op->index[0]) + 4 * i, &w, 4);
}

// Copies the bit pattern without numeric conversion: 1.0f becomes 0x3F800000.
uint32_t
DXBCFloatBits(float f)
{
   uint32_t w;
   memcpy(&w, &f, 4);
   return w;
}

// Extracts the part of an operand that its first token is built from. Index values are not
// included, which is why DXBCIndexRel copies them separately.
SM4OperandHeader
DXBCHeaderOf(const SM4Operand &op)
{
   SM4OperandHeader h;
   h.numComponents = op.numComponents;
   h.selectionMode = op.selectionMode;
   memcpy(h.swizzle, op.swizzle, sizeof h.swizzle);
   h.type = op.type;
   h.indexDimension = op.indexDimension;
   h.modifier = op.modifier;
   return h;
}

// Makes the index in this slot a register plus a constant. Offset 4 gives representation 3 with
// immediate 4, which DXBC_EmitOperandIndex writes as the constant followed by the register; offset
// 0 gives representation 2, the register alone. Callers raise indexDimension first, since an index
// beyond the dimension is not emitted.
SM4Operand
DXBCIndexRel(SM4Operand op, uint32_t slot, uint32_t offset, const SM4Operand &reg)
{
   SM4OperandIndex *ix = &op.index[slot];
   if (offset != 0) {
      ix->representation = 3;
      ix->immediate = offset;
   } else {
      ix->representation = 2;   /* the old immediate word stays */
   }
   // Just the header and the immediate index values of reg are kept. A register that is itself
   // relatively indexed loses that inner register here.
   ix->relative = DXBCHeaderOf(reg);
   ix->relativeIndex0 = reg.index[0].immediate;
   // For a one-dimensional register the old relativeIndex1 stays, but the emitter writes that word
   // only when the relative header's dimension is above 1.
   if (reg.indexDimension > 1) {
      ix->relativeIndex1 = reg.index[1].immediate;
   }
   return op;
}

// Zeroes the record first, so control, saturate, offsets, payload and the hasResourceDim and
// hasReturnType flags are off until set. The arrays may be null when their count is 0. The counts
// are not checked here; DXBC_EmitInstruction accepts at most 2 destinations and 5 sources.
SM4Instruction
DXBCInstOf(uint32_t opcode, uint32_t dstCount, const SM4Operand *dst, uint32_t srcCount,
           const SM4Operand *src)
{
   SM4Instruction inst;
   memset(&inst, 0, sizeof inst);
   inst.opcode = opcode;
   inst.dstCount = dstCount;
   inst.srcCount = srcCount;
   for (uint32_t i = 0; i < dstCount; i++) {
      inst.dst[i] = dst[i];
   }
   for (uint32_t i = 0; i < srcCount; i++) {
      inst.src[i] = src[i];
   }
   return inst;
}

} // namespace


/*
 * Writer and sections.
 */

void
DXBC_InitWriter(DXBCWriter *writer)   // OUT
{
   // Overwrites the stream pointers without freeing them, so a writer that already holds words has
   // to go through DXBC_FreeWriter first.
   memset(writer, 0, sizeof *writer);
}


// Leaves each stream empty with zero capacity, so that a later push starts a new buffer.
// programType and featureFlags keep their values; only DXBC_InitWriter clears them.
void
DXBC_FreeWriter(DXBCWriter *writer)   // IN/OUT
{
   for (DXBCWordStream &s : writer->sections) {
      QELMemMgr_Free(kKind, s.words);
      s.words = nullptr;
      s.count = 0;
      s.capacity = 0;
   }
}


void
DXBC_SetProgramType(DXBCWriter *writer, uint32_t type)
{
   writer->programType = type;
}


// Appends a word and returns its position. Positions stay valid as the stream grows, while
// pointers into words do not, because the reallocation may move the buffer.
uint32_t
DXBCStream_Push(DXBCWordStream *stream,   // IN/OUT
                uint32_t word)            // IN
{
   if (stream->count == stream->capacity) {
      // Capacity goes 0, 16, 32, 64 and so on. Doubling 0x80000000 wraps to 0 and is raised to 16,
      // which the check below then rejects because it is not larger than the old capacity.
      uint32_t capacity = stream->capacity * 2;
      if (capacity < 16) {
         capacity = 16;
      }
      VERIFY(capacity > stream->capacity);
      stream->words = static_cast<uint32_t *>(
         QELMemMgr_Realloc(kKind, stream->words, (size_t)capacity * sizeof(uint32_t)));
      stream->capacity = capacity;
   }
   stream->words[stream->count] = word;
   return stream->count++;
}


uint32_t
DXBC_Push(DXBCWriter *writer, uint32_t section, uint32_t word)
{
   VERIFY(section < DXBC_SECTION_COUNT);
   return DXBCStream_Push(&writer->sections[section], word);
}


// Holds a place for a word whose value is known only later. The returned position goes to
// DXBC_Patch with the same section number.
uint32_t
DXBC_Reserve(DXBCWriter *writer, uint32_t section)
{
   return DXBC_Push(writer, section, 0);
}


// Replaces a word that was already pushed; it cannot extend the stream.
void
DXBC_Patch(DXBCWriter *writer, uint32_t section, uint32_t position, uint32_t word)
{
   VERIFY(section < DXBC_SECTION_COUNT);
   VERIFY(position < writer->sections[section].count);
   writer->sections[section].words[position] = word;
}


// Appends section 3 to section 2 and empties section 3. A position p handed out for section 3 is
// no longer valid afterwards: the word now sits in section 2 at p plus the count that section had
// before the merge.
void
DXBC_MergeSections(DXBCWriter *writer)   // IN/OUT
{
   DXBCWordStream *from = &writer->sections[3];
   // Pushing to section 2 may move that section's buffer but not the one being read, so
   // from->words stays valid through the loop.
   for (uint32_t i = 0; i < from->count; i++) {
      DXBCStream_Push(&writer->sections[2], from->words[i]);
   }
   QELMemMgr_Free(kKind, from->words);
   from->words = nullptr;
   from->count = 0;
   from->capacity = 0;
}


// Adds a fixed allowance of 4096 words to the section words, without looking at signatures or
// interfaces: 1000 section words give 4 * 5096 = 20384 bytes. DXBC_Serialize computes the exact
// total itself and compares it with the capacity it is given.
size_t
DXBC_MaxSerializedSize(const DXBCWriter *writer)
{
   size_t words = 4096;
   for (const DXBCWordStream &s : writer->sections) {
      words += s.count;
   }
   return 4 * words;
}


/*
 * Operand builders.
 */

SM4Operand
DXBC_Operand(uint32_t type)
{
   SM4Operand op;
   memset(&op, 0, sizeof op);
   op.type = type;
   return op;
}


// numComponents 1 marks a scalar, for which DXBC_EmitOperand writes one value word instead of
// four.
SM4Operand
DXBC_ImmInt(uint32_t value)
{
   SM4Operand op = DXBC_Operand(SM4_OPERAND_IMM32);
   op.numComponents = 1;
   DXBCImmSet(&op, 0, value);
   return op;
}


SM4Operand
DXBC_ImmFloat(float value)
{
   return DXBC_ImmInt(DXBCFloatBits(value));
}


// numComponents 2 is the encoding for four components, not a count of two.
SM4Operand
DXBC_ImmInt4(uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
   SM4Operand op = DXBC_Operand(SM4_OPERAND_IMM32);
   op.numComponents = 2;
   const uint32_t v[4] = {x, y, z, w};
   for (uint32_t i = 0; i < 4; i++) {
      DXBCImmSet(&op, i, v[i]);
   }
   return op;
}


SM4Operand
DXBC_ImmFloat4(float x, float y, float z, float w)
{
   return DXBC_ImmInt4(DXBCFloatBits(x), DXBCFloatBits(y), DXBCFloatBits(z),
                       DXBCFloatBits(w));
}


// Takes raw words, in the order in which they will be emitted. The type is changed last because
// DXBC_ImmInt4 sets the 32-bit one.
SM4Operand
DXBC_Imm64(uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
   SM4Operand op = DXBC_ImmInt4(x, y, z, w);
   op.type = SM4_OPERAND_IMM64;
   return op;
}


// Selection mode 0 reads swizzle[0] as a bit mask with x in bit 0, so 0x3 means xy. A swizzle that
// the operand had before is discarded.
SM4Operand
DXBC_OperandMask(SM4Operand op, uint32_t mask)
{
   op.numComponents = 2;
   op.selectionMode = 0;
   op.swizzle[0] = mask;
   return op;
}


// Expects an operand in mask mode, as DXBC_OperandMask leaves it; in the other modes swizzle[0] is
// a component number. Mask 0x7 with 0x6 leaves 0x6, that is yz.
SM4Operand
DXBC_OperandAndMask(SM4Operand op, uint32_t mask)
{
   op.swizzle[0] &= mask;
   return op;
}


uint32_t
DXBC_OperandImmWord(const SM4Operand *op, uint32_t i)
{
   VERIFY(i < 4);
   return DXBCImmGet(op, i);
}


// Reduces an operand to one component, counted in the operand's current view rather than in the
// register.
SM4Operand
DXBC_OperandSelect(SM4Operand op, uint32_t c)
{
   VERIFY(c <= 3);
   // A 32-bit immediate has its chosen value moved to word 0 and becomes a scalar, since
   // immediates are resolved here instead of through selection bits.
   if (op.type == SM4_OPERAND_IMM32) {
      op.numComponents = 1;
      DXBCImmSet(&op, 0, DXBCImmGet(&op, c));
      return op;
   }
   // Looks through an existing swizzle: choosing component 1 of an operand swizzled w, z, y, x
   // gives swizzle[1] = 2, the register's z.
   if (op.numComponents == 2 && op.selectionMode == 1) {
      c = op.swizzle[c] & 3;
   }
   op.numComponents = 2;
   op.selectionMode = 2;
   op.swizzle[0] = c;
   return op;
}


// Applies a swizzle on top of the one already there. With y, z, w, x in place, asking for 1, 1, 0,
// 0 yields z, z, y, y.
SM4Operand
DXBC_OperandSwizzle(SM4Operand op, uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
   const uint32_t sel[4] = {x, y, z, w};
   for (uint32_t s : sel) {
      VERIFY(s <= 3);
   }
   if (op.type == SM4_OPERAND_IMM32 || op.type == SM4_OPERAND_IMM64) {
      // The words are copied out first because writing in place would overwrite values that later
      // components still need.
      uint32_t old[4];
      for (uint32_t i = 0; i < 4; i++) {
         old[i] = DXBCImmGet(&op, i);
      }
      for (uint32_t i = 0; i < 4; i++) {
         DXBCImmSet(&op, i, old[sel[i]]);
      }
      return op;
   }
   uint32_t next[4];
   // Mask and single-component operands are not composed; their selection is replaced by the new
   // swizzle.
   bool compose = op.numComponents == 2 && op.selectionMode == 1;
   for (uint32_t i = 0; i < 4; i++) {
      next[i] = compose ? op.swizzle[sel[i]] & 3 : sel[i];
   }
   op.numComponents = 2;
   op.selectionMode = 1;
   memcpy(op.swizzle, next, sizeof next);
   return op;
}


SM4Operand
DXBC_OperandReplicate(SM4Operand op, uint32_t c)
{
   return DXBC_OperandSwizzle(op, c, c, c, c);
}


// Makes the operand its absolute value. An immediate is treated as float and loses its sign bit at
// once: 0xC0000000 (-2.0f) becomes 0x40000000.
SM4Operand
DXBC_OperandAbs(SM4Operand op)
{
   if (op.type == SM4_OPERAND_IMM32) {
      for (uint32_t i = 0; i < 4; i++) {
         DXBCImmSet(&op, i, DXBCImmGet(&op, i) & 0x7FFFFFFFu);
      }
      return op;
   }
   // Replaces an earlier negation as well, which is right because the absolute value of -x equals
   // that of x.
   op.modifier = 2;
   return op;
}


// Toggles negation, so applying it twice restores the operand. The immediate path flips the float
// sign bit and is not an integer negation.
SM4Operand
DXBC_OperandNeg(SM4Operand op)
{
   if (op.type == SM4_OPERAND_IMM32) {
      // Runs over four words even for a scalar immediate; DXBC_EmitOperand writes only word 0 of a
      // scalar, so the others do not show.
      for (uint32_t i = 0; i < 4; i++) {
         DXBCImmSet(&op, i, DXBCImmGet(&op, i) ^ 0x80000000u);
      }
      return op;
   }
   // Modifier values are 0 none, 1 negated, 2 absolute and 3 negated absolute. Negation swaps 0
   // with 1 and 2 with 3.
   switch (op.modifier) {
   case 0: op.modifier = 1; break;
   case 1: op.modifier = 0; break;
   case 2: op.modifier = 3; break;
   default: op.modifier = 2; break;
   }
   return op;
}


// Raises the dimension only from 0, so an operand that already has two indices keeps its second
// one. Not for immediates, whose value lies in index 0.
SM4Operand
DXBC_OperandIndex0Imm(SM4Operand op, uint32_t value)
{
   if (op.indexDimension == 0) {
      op.indexDimension = 1;
   }
   op.index[0].representation = 0;
   op.index[0].immediate = value;
   return op;
}


// Forces two dimensions. Index 0 is emitted too, so it has to be set as well, or it goes out as
// whatever the operand holds, which is 0 for a fresh one.
SM4Operand
DXBC_OperandIndex1Imm(SM4Operand op, uint32_t value)
{
   if (op.indexDimension < 2) {
      op.indexDimension = 2;
   }
   op.index[1].representation = 0;
   op.index[1].immediate = value;
   return op;
}


// Addresses the operand by a register plus offset in its first index; an offset of 0 drops the
// constant word from the encoding.
SM4Operand
DXBC_OperandIndex0Rel(SM4Operand op, uint32_t offset, SM4Operand reg)
{
   if (op.indexDimension == 0) {
      op.indexDimension = 1;
   }
   return DXBCIndexRel(op, 0, offset, reg);
}


SM4Operand
DXBC_OperandIndex1Rel(SM4Operand op, uint32_t offset, SM4Operand reg)
{
   if (op.indexDimension < 2) {
      op.indexDimension = 2;
   }
   return DXBCIndexRel(op, 1, offset, reg);
}


/*
 * Instruction constructors and setters.
 */

SM4Instruction
DXBC_Inst(uint32_t opcode)
{
   return DXBCInstOf(opcode, 0, nullptr, 0, nullptr);
}

// The operand parameters are this function's own copies, so taking the address of one is enough
// for a single-element array; DXBCInstOf copies it before the return.
SM4Instruction
DXBC_InstS(uint32_t opcode, SM4Operand s0)
{
   return DXBCInstOf(opcode, 0, nullptr, 1, &s0);
}

SM4Instruction
DXBC_InstSS(uint32_t opcode, SM4Operand s0, SM4Operand s1)
{
   const SM4Operand s[] = {s0, s1};
   return DXBCInstOf(opcode, 0, nullptr, 2, s);
}

SM4Instruction
DXBC_InstD(uint32_t opcode, SM4Operand d0)
{
   return DXBCInstOf(opcode, 1, &d0, 0, nullptr);
}

SM4Instruction
DXBC_InstDS(uint32_t opcode, SM4Operand d0, SM4Operand s0)
{
   return DXBCInstOf(opcode, 1, &d0, 1, &s0);
}

SM4Instruction
DXBC_InstDSS(uint32_t opcode, SM4Operand d0, SM4Operand s0, SM4Operand s1)
{
   const SM4Operand s[] = {s0, s1};
   return DXBCInstOf(opcode, 1, &d0, 2, s);
}

SM4Instruction
DXBC_InstDSSS(uint32_t opcode, SM4Operand d0, SM4Operand s0, SM4Operand s1, SM4Operand s2)
{
   const SM4Operand s[] = {s0, s1, s2};
   return DXBCInstOf(opcode, 1, &d0, 3, s);
}

SM4Instruction
DXBC_InstDSSSS(uint32_t opcode, SM4Operand d0, SM4Operand s0, SM4Operand s1, SM4Operand s2,
               SM4Operand s3)
{
   const SM4Operand s[] = {s0, s1, s2, s3};
   return DXBCInstOf(opcode, 1, &d0, 4, s);
}

SM4Instruction
DXBC_InstDSSSSS(uint32_t opcode, SM4Operand d0, SM4Operand s0, SM4Operand s1, SM4Operand s2,
                SM4Operand s3, SM4Operand s4)
{
   const SM4Operand s[] = {s0, s1, s2, s3, s4};
   return DXBCInstOf(opcode, 1, &d0, 5, s);
}

SM4Instruction
DXBC_InstDDS(uint32_t opcode, SM4Operand d0, SM4Operand d1, SM4Operand s0)
{
   const SM4Operand d[] = {d0, d1};
   return DXBCInstOf(opcode, 2, d, 1, &s0);
}

SM4Instruction
DXBC_InstDDSS(uint32_t opcode, SM4Operand d0, SM4Operand d1, SM4Operand s0, SM4Operand s1)
{
   const SM4Operand d[] = {d0, d1};
   const SM4Operand s[] = {s0, s1};
   return DXBCInstOf(opcode, 2, d, 2, s);
}

SM4Instruction
DXBC_InstDDSSS(uint32_t opcode, SM4Operand d0, SM4Operand d1, SM4Operand s0, SM4Operand s1,
               SM4Operand s2)
{
   const SM4Operand d[] = {d0, d1};
   const SM4Operand s[] = {s0, s1, s2};
   return DXBCInstOf(opcode, 2, d, 3, s);
}


// What control means depends on the opcode: a test bit, a sampler or interpolation mode, a temp
// count or flags held one per byte. DXBC_EmitInstruction decides where it goes.
void
DXBC_InstSetControl(SM4Instruction *inst, uint32_t control)
{
   inst->control = control;
}

// Writes the whole control word, so it replaces anything set by DXBC_InstSetControl. The bit is
// emitted only for opcodes whose first source is flagged as a condition.
void
DXBC_InstSetTestNonZero(SM4Instruction *inst, bool nonZero)
{
   inst->control = nonZero ? 1 : 0;
}

void
DXBC_InstSetSaturate(SM4Instruction *inst, uint8_t saturate)
{
   inst->saturate = saturate;
}

// Payload word 5 is what DXBC_EmitInstruction appends after the operands of the system-value
// declarations; other opcodes ignore it.
void
DXBC_InstSetSystemValue(SM4Instruction *inst, uint32_t name)
{
   inst->payload[5] = name;
}

// Offsets are cut to 4-bit two's complement when emitted, so the range is -8 to 7. All zero means
// that no offset token is written.
void
DXBC_InstSetOffsets(SM4Instruction *inst, int8_t u, int8_t v, int8_t w)
{
   inst->offsetU = u;
   inst->offsetV = v;
   inst->offsetW = w;
}


/*
 * Encoders.
 */

uint32_t
DXBC_EmitOperandToken(DXBCWriter *writer,              // IN/OUT
                      uint32_t section,                // IN
                      uint32_t rep0,                   // IN
                      uint32_t rep1,                   // IN
                      const SM4OperandHeader *header)  // IN
{
   uint32_t token = header->numComponents & 3;
   // Selection bits exist only for four-component operands; for scalars and operands without
   // components they stay 0.
   if (token == 2) {
      token |= (header->selectionMode & 3) << 2;
      switch (header->selectionMode) {
      case 0:
         token |= (header->swizzle[0] & 0xF) << 4;
         break;
      case 2:
         token |= (header->swizzle[0] & 3) << 4;
         break;
      // Four 2-bit selectors, x lowest: the identity swizzle 0, 1, 2, 3 adds 0xE40.
      default:
         for (uint32_t i = 0; i < 4; i++) {
            token |= (header->swizzle[i] & 3) << (4 + 2 * i);
         }
         break;
      }
   }
   token |= (header->type & 0xFF) << 12;
   token |= (header->indexDimension & 3) << 20;
   // The representation is tied to the dimension because an immediate keeps its x word in that
   // same field, and those bits must not leak into the token.
   if (header->indexDimension >= 1) {
      token |= (rep0 & 7) << 22;
   }
   if (header->indexDimension >= 2) {
      token |= (rep1 & 7) << 25;
   }
   if (header->modifier == 0) {
      DXBC_Push(writer, section, token);
      return 1;
   }
   // Bit 31 announces the extended token, which has 1 in its low bits and the modifier from bit 6:
   // negation gives 0x41, absolute value 0x81.
   DXBC_Push(writer, section, token | 0x80000000u);
   DXBC_Push(writer, section, ((header->modifier & 0xFF) << 6) | 1);
   return 2;
}


// Writes one index and returns its word count. Representation 3 is the constant followed by what
// representation 2 writes; other values except 0 write nothing.
uint32_t
DXBC_EmitOperandIndex(DXBCWriter *writer,            // IN/OUT
                      uint32_t section,              // IN
                      const SM4OperandIndex *index)  // IN
{
   uint32_t n = 0;
   switch (index->representation) {
   case 0:
      DXBC_Push(writer, section, index->immediate);
      return 1;
   case 3:
      DXBC_Push(writer, section, index->immediate);
      n = 1;
      /* fall through */
   case 2:
      // The nested register's own indices are written as plain immediates, hence representation 0
      // for both.
      n += DXBC_EmitOperandToken(writer, section, 0, 0, &index->relative);
      DXBC_Push(writer, section, index->relativeIndex0);
      n++;
      if (index->relative.indexDimension > 1) {
         DXBC_Push(writer, section, index->relativeIndex1);
         n++;
      }
      return n;
   default:
      return 0;
   }
}


// Order is fixed: token, index 0, index 1, then immediate values. The returned count goes into the
// instruction length, so it has to match the words pushed.
uint32_t
DXBC_EmitOperand(DXBCWriter *writer,      // IN/OUT
                 uint32_t section,        // IN
                 const SM4Operand *op)    // IN
{
   SM4OperandHeader header = DXBCHeaderOf(*op);
   uint32_t n = DXBC_EmitOperandToken(writer, section, op->index[0].representation,
                                      op->index[1].representation, &header);
   if (op->indexDimension >= 1) {
      n += DXBC_EmitOperandIndex(writer, section, &op->index[0]);
   }
   if (op->indexDimension >= 2) {
      n += DXBC_EmitOperandIndex(writer, section, &op->index[1]);
   }
   if (op->type == SM4_OPERAND_IMM32 || op->type == SM4_OPERAND_IMM64) {
      // Only a scalar 32-bit immediate takes one word; 64-bit immediates take four regardless of
      // numComponents.
      uint32_t words = op->type == SM4_OPERAND_IMM32 && op->numComponents == 1 ? 1 : 4;
      for (uint32_t i = 0; i < words; i++) {
         DXBC_Push(writer, section, DXBCImmGet(op, i));
      }
      n += words;
   }
   return n;
}


void
DXBC_EmitInstruction(DXBCWriter *writer,           // IN/OUT
                     uint32_t section,             // IN
                     const SM4Instruction *inst)   // IN
{
   /* The escape opcode has no row for sub-opcode 3, so it cannot be written. */
   const SM4OpcodeInfo *row = ShaderParseSM4_OpcodeInfo(inst->opcode, 3);
   // The row supplies the flags used below, so an opcode without one stops here, before anything
   // is pushed.
   VERIFY(row != nullptr);
   VERIFY(inst->dstCount <= 2 && inst->srcCount <= 5);

   // The opcode word has to come first in the stream but carries the length, so its place is held
   // until the end. A move between two temps counts 1 + 2 + 2 = 5 words and is patched with 5 <<
   // 24 in its top bits.
   uint32_t at = DXBC_Reserve(writer, section);
   uint32_t token = inst->opcode & 0x7FF;
   uint32_t length = 1;

   if (row->srcFlags[0] & SM4_SRCFLAG_CONDITION) {
      token |= (inst->control & 1) << 18;
   }
   if (row->flags & SM4_OPFLAG_SATURATE) {
      token |= (inst->saturate & 1u) << 13;
   }
   // For the opcodes that use them, control holds four flags, one in the low bit of each byte.
   uint32_t b0 = inst->control & 1, b1 = (inst->control >> 8) & 1;
   uint32_t b2 = (inst->control >> 16) & 1, b3 = (inst->control >> 24) & 1;
   switch (inst->opcode) {
   case SM4_OP_RESINFO:
   case SM4_OP_SAMPLEINFO:
      token |= (inst->control & 3) << 11;
      break;
   case SM4_OP_DCL_SAMPLER:
   case SM4_OP_DCL_INPUT_PS:
   case SM4_OP_DCL_INPUT_PS_SGV:
   case SM4_OP_DCL_INPUT_PS_SIV:
      token |= (inst->control & 0xF) << 11;
      break;
   case SM4_OP_DCL_GLOBAL_FLAGS:
      token |= b0 << 11 | b1 << 12 | b2 << 13 | b3 << 14;
      // A nonzero second byte also sets bit 0 in the writer's featureFlags, which makes
      // DXBC_Serialize add a feature chunk. The flag stays set for the rest of the writer's use.
      if ((inst->control >> 8) & 0xFF) {
         writer->featureFlags |= 1;
      }
      break;
   case SM4_OP_SYNC:
      // The bits are swapped in pairs compared with the global flags: byte 0 goes to bit 12 and
      // byte 1 to bit 11, byte 2 to bit 14 and byte 3 to bit 13.
      token |= b0 << 12 | b1 << 11 | b2 << 14 | b3 << 13;
      break;
   default:
      break;
   }

   uint32_t ext[3];
   uint32_t extCount = 0;
   if ((row->flags & SM4_OPFLAG_TEXEL_OFFSETS) &&
       (inst->offsetU != 0 || inst->offsetV != 0 || inst->offsetW != 0)) {
      // Offsets of -1, 0 and 2 become nibbles 0xF, 0 and 2, giving the token 0x00041E01.
      ext[extCount++] = 1 | ((uint32_t)inst->offsetU & 0xF) << 9 |
                        ((uint32_t)inst->offsetV & 0xF) << 13 |
                        ((uint32_t)inst->offsetW & 0xF) << 17;
   }
   if (inst->hasResourceDim) {
      ext[extCount++] = 2 | (inst->resourceDim & 0x1F) << 6;
   }
   if (inst->hasReturnType) {
      uint32_t w = 3;
      // One nibble per component from bit 6 up; type 5 in all four gives 0x00155543.
      for (uint32_t i = 0; i < 4; i++) {
         w |= (inst->returnType[i] & 0xF) << (6 + 4 * i);
      }
      ext[extCount++] = w;
   }
   for (uint32_t i = 0; i < extCount; i++) {
      // Bit 31 marks that another extended token follows, so it is set on all but the last. The
      // opcode word's own bit 31 announces the first.
      DXBC_Push(writer, section, ext[i] | (i + 1 < extCount ? 0x80000000u : 0));
   }
   if (extCount > 0) {
      token |= 0x80000000u;
   }
   length += extCount;

   // This opcode takes its control word ahead of the operands, unlike the declarations below,
   // whose extra word comes after them.
   if (inst->opcode == SM4_OP_INTERFACE_CALL) {
      DXBC_Push(writer, section, inst->control);
      length++;
   }
   for (uint32_t i = 0; i < inst->dstCount; i++) {
      length += DXBC_EmitOperand(writer, section, &inst->dst[i]);
   }
   for (uint32_t i = 0; i < inst->srcCount; i++) {
      SM4Operand src = inst->src[i];
      // A scalar slot given a four-component immediate gets just its x value, which shrinks the
      // operand from five words to two. The change is made on a copy, as the instruction is const.
      if ((row->srcFlags[i] & SM4_SRCFLAG_SCALAR) && src.type == SM4_OPERAND_IMM32 &&
          src.numComponents == 2) {
         src = DXBC_OperandSelect(src, 0);
      }
      length += DXBC_EmitOperand(writer, section, &src);
   }
   switch (inst->opcode) {
   case SM4_OP_DCL_TEMPS:
      DXBC_Push(writer, section, inst->control);
      length++;
      break;
   case SM4_OP_DCL_INPUT_SGV:
   case SM4_OP_DCL_INPUT_SIV:
   case SM4_OP_DCL_INPUT_PS_SGV:
   case SM4_OP_DCL_INPUT_PS_SIV:
   case SM4_OP_DCL_OUTPUT_SGV:
   case SM4_OP_DCL_OUTPUT_SIV:
      DXBC_Push(writer, section, DXBC_SystemValueToken(inst->payload[5]));
      length++;
      break;
   default:
      break;
   }

   /*
    * Seven operands of at most 16 words, three extended tokens and two
    * payload words stay well inside the 7-bit length field.
    */
   VERIFY(length < 128);
   // The length occupies bits 24 to 30. At 128 it would spill into bit 31 and look like an
   // extended-token mark.
   DXBC_Patch(writer, section, at, token | length << 24);
}


uint32_t
DXBC_SystemValueToken(uint32_t name)
{
   return name & 0xFFFF;
}


/*
 * The interfaces chunk. All offsets count from the first byte after the
 * chunk header.
 */

namespace {

void
DXBCPut32(uint8_t *p, uint32_t v)
{
   memcpy(p, &v, 4);
}

void
DXBCPut16(uint8_t *p, uint16_t v)
{
   memcpy(p, &v, 2);
}

} // namespace


// Lays out a 28-byte header, class records, slot records, 16-bit class ids, 32-bit table ids and
// names, and returns the chunk size in words. Three classes and two slot records put these at 28,
// 64, 96, 104 and 116; names end at 137, padded to 140, so 2 + 35 = 37 words. DXBCInterfacesSize
// in the serializer repeats this sum and has to change with it.
uint32_t
DXBC_SerializeInterfaces(const DXBCInterfaceInfo *info,   // IN
                         uint32_t *out)                   // OUT
{
   const uint32_t n = info->classCount;
   const uint32_t t = info->slotRecordCount;
   VERIFY(n <= 256 && t >= 1 && t <= 256);

   uint8_t *chunk = reinterpret_cast<uint8_t *>(out);
   uint8_t *d = chunk + 8;
   const DXBCInterfaceSlot &last = info->slots[t - 1];
   const uint32_t classAt = 28;
   const uint32_t slotAt = 28 + 12 * n;
   const uint32_t classIdAt = slotAt + 16 * t;
   // The 16-bit ids are rounded up to an even number, so the 32-bit table that follows starts on a
   // multiple of 4.
   const uint32_t tableIdAt = classIdAt + 2 * ((n + 1) & ~1u);
   const uint32_t namesAt = tableIdAt + 4 * n;

   DXBCPut32(d + 0, 0);
   DXBCPut32(d + 4, n);
   DXBCPut32(d + 8, t);
   // The total slot count is taken from the end of the last record, so the records have to be
   // ordered by slot.
   DXBCPut32(d + 12, (uint32_t)last.firstSlot + last.slotCount);
   DXBCPut32(d + 16, classIdAt);
   DXBCPut32(d + 20, classAt);
   DXBCPut32(d + 24, slotAt);

   uint32_t nameOffset = namesAt;
   for (uint32_t i = 0; i < n; i++) {
      char name[32];
      int len = Str_Sprintf(name, sizeof name, "Class%u", i);
      VERIFY(len > 0);
      uint8_t *rec = d + classAt + 12 * i;
      DXBCPut32(rec, nameOffset);
      memset(rec + 4, 0, 8);
      memcpy(d + nameOffset, name, (size_t)len + 1);
      nameOffset += (uint32_t)len + 1;
   }
   // s is the running sum of class counts: slot records with 2 and 1 classes start at entries 0
   // and 2 of both id tables.
   uint32_t s = 0;
   for (uint32_t k = 0; k < t; k++) {
      uint8_t *rec = d + slotAt + 16 * k;
      DXBCPut32(rec + 0, info->slots[k].slotCount);
      DXBCPut32(rec + 4, info->slots[k].classCount);
      DXBCPut32(rec + 8, classIdAt + 2 * s);
      DXBCPut32(rec + 12, tableIdAt + 4 * s);
      s += info->slots[k].classCount;
   }
   // Clears the spare 16-bit entry that an odd class count leaves.
   memset(d + classIdAt, 0, tableIdAt - classIdAt);
   for (uint32_t i = 0; i < n; i++) {
      DXBCPut16(d + classIdAt + 2 * i, (uint16_t)i);
      DXBCPut32(d + tableIdAt + 4 * i, i);
   }
   uint32_t size = nameOffset;
   while (size % 4 != 0) {
      d[size++] = 0;
   }
   memcpy(chunk, "IFCE", 4);
   DXBCPut32(chunk + 4, size);
   return 2 + size / 4;
}


/*
 * The container checksum: MD5's compression with a final block of DXBC's
 * own in place of MD5's padding.
 */

namespace {

// c must be 1 to 31; with 0 the right shift would be by 32, which is undefined.
inline uint32_t
DXBCRotl(uint32_t x, uint32_t c)
{
   return (x << c) | (x >> (32 - c));
}

inline uint32_t DXBCF(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// The two terms share no set bits, so adding them equals the usual OR.
inline uint32_t DXBCG(uint32_t x, uint32_t y, uint32_t z) { return (x & z) + (y & ~z); }
inline uint32_t DXBCH(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t DXBCI(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

/*
 * The step takes the round function as a template so that the message
 * word and constant are added to a before the function's inputs are
 * ready, off the dependency chain through b.
 */
template <uint32_t (*F)(uint32_t, uint32_t, uint32_t)>
inline void
DXBCStep(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t m, uint32_t k, uint32_t s)
{
   a += m + k;
   a += F(b, c, d);
   a = b + DXBCRotl(a, s);
}

} // namespace


// Mixes one 64-byte block into the state by the standard MD5 rounds. The variables change roles
// from step to step through the argument order, so no values need to be moved around.
void
DXBC_MD5Transform(uint32_t state[4],   // IN/OUT
                  const void *block)   // IN: 64 bytes, any alignment
{
   uint32_t m[16];
   memcpy(m, block, sizeof m);   /* little-endian host */
   uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
   /* Unrolled so that every shift and constant is an immediate. */
   DXBCStep<DXBCF>(a, b, c, d, m[0], 0xd76aa478u, 7);
   DXBCStep<DXBCF>(d, a, b, c, m[1], 0xe8c7b756u, 12);
   DXBCStep<DXBCF>(c, d, a, b, m[2], 0x242070dbu, 17);
   DXBCStep<DXBCF>(b, c, d, a, m[3], 0xc1bdceeeu, 22);
   DXBCStep<DXBCF>(a, b, c, d, m[4], 0xf57c0fafu, 7);
   DXBCStep<DXBCF>(d, a, b, c, m[5], 0x4787c62au, 12);
   DXBCStep<DXBCF>(c, d, a, b, m[6], 0xa8304613u, 17);
   DXBCStep<DXBCF>(b, c, d, a, m[7], 0xfd469501u, 22);
   DXBCStep<DXBCF>(a, b, c, d, m[8], 0x698098d8u, 7);
   DXBCStep<DXBCF>(d, a, b, c, m[9], 0x8b44f7afu, 12);
   DXBCStep<DXBCF>(c, d, a, b, m[10], 0xffff5bb1u, 17);
   DXBCStep<DXBCF>(b, c, d, a, m[11], 0x895cd7beu, 22);
   DXBCStep<DXBCF>(a, b, c, d, m[12], 0x6b901122u, 7);
   DXBCStep<DXBCF>(d, a, b, c, m[13], 0xfd987193u, 12);
   DXBCStep<DXBCF>(c, d, a, b, m[14], 0xa679438eu, 17);
   DXBCStep<DXBCF>(b, c, d, a, m[15], 0x49b40821u, 22);
   // Second round: the message index advances by 5 modulo 16, starting at 1.
   DXBCStep<DXBCG>(a, b, c, d, m[1], 0xf61e2562u, 5);
   DXBCStep<DXBCG>(d, a, b, c, m[6], 0xc040b340u, 9);
   DXBCStep<DXBCG>(c, d, a, b, m[11], 0x265e5a51u, 14);
   DXBCStep<DXBCG>(b, c, d, a, m[0], 0xe9b6c7aau, 20);
   DXBCStep<DXBCG>(a, b, c, d, m[5], 0xd62f105du, 5);
   DXBCStep<DXBCG>(d, a, b, c, m[10], 0x02441453u, 9);
   DXBCStep<DXBCG>(c, d, a, b, m[15], 0xd8a1e681u, 14);
   DXBCStep<DXBCG>(b, c, d, a, m[4], 0xe7d3fbc8u, 20);
   DXBCStep<DXBCG>(a, b, c, d, m[9], 0x21e1cde6u, 5);
   DXBCStep<DXBCG>(d, a, b, c, m[14], 0xc33707d6u, 9);
   DXBCStep<DXBCG>(c, d, a, b, m[3], 0xf4d50d87u, 14);
   DXBCStep<DXBCG>(b, c, d, a, m[8], 0x455a14edu, 20);
   DXBCStep<DXBCG>(a, b, c, d, m[13], 0xa9e3e905u, 5);
   DXBCStep<DXBCG>(d, a, b, c, m[2], 0xfcefa3f8u, 9);
   DXBCStep<DXBCG>(c, d, a, b, m[7], 0x676f02d9u, 14);
   DXBCStep<DXBCG>(b, c, d, a, m[12], 0x8d2a4c8au, 20);
   // Third round: the index advances by 3 modulo 16, starting at 5.
   DXBCStep<DXBCH>(a, b, c, d, m[5], 0xfffa3942u, 4);
   DXBCStep<DXBCH>(d, a, b, c, m[8], 0x8771f681u, 11);
   DXBCStep<DXBCH>(c, d, a, b, m[11], 0x6d9d6122u, 16);
   DXBCStep<DXBCH>(b, c, d, a, m[14], 0xfde5380cu, 23);
   DXBCStep<DXBCH>(a, b, c, d, m[1], 0xa4beea44u, 4);
   DXBCStep<DXBCH>(d, a, b, c, m[4], 0x4bdecfa9u, 11);
   DXBCStep<DXBCH>(c, d, a, b, m[7], 0xf6bb4b60u, 16);
   DXBCStep<DXBCH>(b, c, d, a, m[10], 0xbebfbc70u, 23);
   DXBCStep<DXBCH>(a, b, c, d, m[13], 0x289b7ec6u, 4);
   DXBCStep<DXBCH>(d, a, b, c, m[0], 0xeaa127fau, 11);
   DXBCStep<DXBCH>(c, d, a, b, m[3], 0xd4ef3085u, 16);
   DXBCStep<DXBCH>(b, c, d, a, m[6], 0x04881d05u, 23);
   DXBCStep<DXBCH>(a, b, c, d, m[9], 0xd9d4d039u, 4);
   DXBCStep<DXBCH>(d, a, b, c, m[12], 0xe6db99e5u, 11);
   DXBCStep<DXBCH>(c, d, a, b, m[15], 0x1fa27cf8u, 16);
   DXBCStep<DXBCH>(b, c, d, a, m[2], 0xc4ac5665u, 23);
   // Fourth round: the index advances by 7 modulo 16, starting at 0.
   DXBCStep<DXBCI>(a, b, c, d, m[0], 0xf4292244u, 6);
   DXBCStep<DXBCI>(d, a, b, c, m[7], 0x432aff97u, 10);
   DXBCStep<DXBCI>(c, d, a, b, m[14], 0xab9423a7u, 15);
   DXBCStep<DXBCI>(b, c, d, a, m[5], 0xfc93a039u, 21);
   DXBCStep<DXBCI>(a, b, c, d, m[12], 0x655b59c3u, 6);
   DXBCStep<DXBCI>(d, a, b, c, m[3], 0x8f0ccc92u, 10);
   DXBCStep<DXBCI>(c, d, a, b, m[10], 0xffeff47du, 15);
   DXBCStep<DXBCI>(b, c, d, a, m[1], 0x85845dd1u, 21);
   DXBCStep<DXBCI>(a, b, c, d, m[8], 0x6fa87e4fu, 6);
   DXBCStep<DXBCI>(d, a, b, c, m[15], 0xfe2ce6e0u, 10);
   DXBCStep<DXBCI>(c, d, a, b, m[6], 0xa3014314u, 15);
   DXBCStep<DXBCI>(b, c, d, a, m[13], 0x4e0811a1u, 21);
   DXBCStep<DXBCI>(a, b, c, d, m[4], 0xf7537e82u, 6);
   DXBCStep<DXBCI>(d, a, b, c, m[11], 0xbd3af235u, 10);
   DXBCStep<DXBCI>(c, d, a, b, m[2], 0x2ad7d2bbu, 15);
   DXBCStep<DXBCI>(b, c, d, a, m[9], 0xeb86d391u, 21);
   state[0] += a;
   state[1] += b;
   state[2] += c;
   state[3] += d;
}


// Hashes whole blocks as MD5 does, then closes with one or two special blocks. For 20 words, one
// block is hashed and 4 words remain: the last block holds 640 (bits), the 4 words, 0x80, zeros,
// and 161 in word 15.
void
DXBC_Checksum(const void *words,    // IN: any alignment
              uint32_t wordCount,   // IN
              uint8_t out[16])      // OUT
{
   uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
   const uint8_t *p = static_cast<const uint8_t *>(words);
   uint32_t full = wordCount / 16;
   for (uint32_t i = 0; i < full; i++) {
      DXBC_MD5Transform(state, p + 64 * (size_t)i);
   }
   const uint8_t *rest = p + 64 * (size_t)full;
   uint32_t r = wordCount % 16;
   uint32_t bits = 32 * wordCount;
   uint32_t e = 8 * wordCount + 1;
   uint32_t block[16];
   memset(block, 0, sizeof block);
   // One block has room for the bit count, up to 13 words, the 0x80 marker and the closing word.
   // With 14 left the marker would land on word 15, which the closing word needs.
   if (r <= 13) {
      block[0] = bits;
      if (r > 0) {
         memcpy(&block[1], rest, 4 * r);
      }
      block[r + 1] = 0x80;
      block[15] = e;
      DXBC_MD5Transform(state, block);
   } else {
      // Here the data starts at word 0 and the bit count moves to a second block, which has to be
      // cleared first so that no message words remain in it.
      memcpy(block, rest, 4 * r);
      block[r] = 0x80;
      DXBC_MD5Transform(state, block);
      memset(block, 0, sizeof block);
      block[0] = bits;
      block[15] = e;
      DXBC_MD5Transform(state, block);
   }
   memcpy(out, state, 16);
}
