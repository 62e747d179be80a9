/*
 * spirvParse.cpp --
 *
 *    The SPIR-V module reader behind qel/public/spirvParse.h. It walks the
 *    preamble of a module until the entry point's OpFunction and fills the
 *    tables the Vulkan renderer's transformer asks. The words are outside
 *    input: a word count of 0 or past the end, an instruction shorter than
 *    what is read from it, a vector of an unknown component kind or a type
 *    naming an id that is not there all end the walk with failure. Runs on
 *    the thread that prepares the shader.
 */
#include "spirvParse.h"

#include <string.h>

#include "log.h"
#include "qelMemMgr.h"
#include "spirvEmit.h"
#include "vm_assert.h"

namespace {

constexpr QELMemKind kParseKind = QELMemKind_Shim3DParse;

// These two flags are file-wide and never reset, so one failed lookup of each sort is logged and
// later ones stay silent, also for other modules.
bool gIdLookupLogged;
bool gDecorationLookupLogged;

/* One instruction's words, with the count checked against the module. */
struct SPIRVParseInst {
   // Points into the caller's words and is not a copy. Word 0 holds the word count in its high 16
   // bits and the opcode in its low 16.
   const uint32_t *w;
   // Counts the opcode word too: with a count of 3, w[1] and w[2] are the last words that may be
   // read.
   uint32_t count;
};

const SPIRVParseIdRecord *
SPIRVParseFindId(SPIRVParsedModule *m, uint32_t id)
{
   return static_cast<const SPIRVParseIdRecord *>(HashMap_Get(m->ids, &id));
}

// What word1 and word2 mean depends on the kind: a pointer stores its pointee id and storage
// class, an image a packed bit set. A false from the map is passed up by the callers and refuses
// the module.
bool
SPIRVParsePutId(SPIRVParsedModule *m, uint32_t id, uint32_t kind, uint32_t w1, uint32_t w2)
{
   const SPIRVParseIdRecord rec = {kind, w1, w2};
   return HashMap_Put(m->ids, &id, &rec);
}

/* The kind of a type id, or false when the tables lack it. */
bool
SPIRVParseKindOf(SPIRVParsedModule *m, uint32_t id, uint32_t *kind)
{
   const SPIRVParseIdRecord *rec = SPIRVParseFindId(m, id);
   if (rec == nullptr) {
      // *kind is left unset here, so a caller may use it only after a true result.
      return false;
   }
   *kind = rec->kind;
   return true;
}

// Finds the record of an id or creates one, and does not return null. Decorations precede the
// types and variables they name in a SPIR-V module, so the id cannot be checked against the id
// table yet.
SPIRVParseDecoration *
SPIRVParseDecorationFor(SPIRVParsedModule *m, uint32_t id)
{
   SPIRVParseDecoration *dec =
      static_cast<SPIRVParseDecoration *>(HashMap_Get(m->decorations, &id));
   if (dec == nullptr) {
      // The builtIn field starts as SPIRV_BUILTIN_NONE because 0 is itself a valid BuiltIn value
      // (Position).
      const SPIRVParseDecoration fresh = {0, 0, SPIRV_BUILTIN_NONE};
      VERIFY(HashMap_Put(m->decorations, &id, &fresh));
      // Looked up again so that the caller writes to the map's entry; 'fresh' is a local and is
      // gone after the return.
      dec = static_cast<SPIRVParseDecoration *>(HashMap_Get(m->decorations, &id));
   }
   return dec;
}

// Works like SPIRVParseDecorationFor, but starts from zero: a variable decorated with a Binding
// alone reads as descriptor set 0.
SPIRVParseBinding *
SPIRVParseBindingFor(SPIRVParsedModule *m, uint32_t id)
{
   SPIRVParseBinding *rec = static_cast<SPIRVParseBinding *>(HashMap_Get(m->bindings, &id));
   if (rec == nullptr) {
      SPIRVParseBinding fresh;
      memset(&fresh, 0, sizeof fresh);
      VERIFY(HashMap_Put(m->bindings, &id, &fresh));
      rec = static_cast<SPIRVParseBinding *>(HashMap_Get(m->bindings, &id));
   }
   return rec;
}

/* Replaces one bit field of a decoration byte. */
void
SPIRVParseSetBits(SPIRVParseDecoration *dec, uint32_t shift, uint32_t value)
{
   // Clears the two bits at 'shift' before setting them, so the last decoration of a field wins.
   // With shift 4, a field holding 1 that is given 2 goes from 0x10 to 0x20, and the other three
   // fields keep their bits.
   dec->bits = static_cast<uint8_t>((dec->bits & ~(3u << shift)) | ((value & 3u) << shift));
}

// Layout of the decoration byte as filled here: bits 0-1 component, bits 2-3 stream, bits 4-5
// interpolation (1 NoPerspective, 2 Flat), bits 6-7 Patch, Centroid or Sample as 1, 2 or 3. A
// value of 0 in the upper two fields means that no such decoration was seen.
bool
SPIRVParseDecorate(SPIRVParsedModule *m, const SPIRVParseInst &in)
{
   if (in.count < 3) {
      return false;
   }
   uint32_t target = in.w[1];
   uint32_t decoration = in.w[2];
   // Decorations such as Flat carry no literal, so its absence is an error only in the cases that
   // use one.
   bool hasLiteral = in.count >= 4;
   uint32_t literal = hasLiteral ? in.w[3] : 0;
   switch (decoration) {
   case SpvDecorationBinding:
   case SpvDecorationDescriptorSet: {
      if (!hasLiteral) {
         return false;
      }
      // Binding and DescriptorSet arrive as separate instructions in either order; both land in
      // the one record of the variable.
      SPIRVParseBinding *rec = SPIRVParseBindingFor(m, target);
      if (decoration == SpvDecorationBinding) {
         rec->binding = static_cast<uint16_t>(literal);
      } else {
         rec->descriptorSet = static_cast<uint8_t>(literal);
      }
      return true;
   }
   case SpvDecorationArrayStride:
      if (!hasLiteral) {
         return false;
      }
      // Keyed by the array type's id, which is how SPIRVParse_LookupId finds the stride for an
      // array.
      VERIFY(HashMap_Put(m->arrayStrides, &target, &literal));
      return true;
   case SpvDecorationBlock:
      // Called for its side effect: the record it creates makes a later decoration lookup of this
      // id succeed, with default values.
      SPIRVParseDecorationFor(m, target);
      return true;
   case SpvDecorationNoPerspective:
      SPIRVParseSetBits(SPIRVParseDecorationFor(m, target), 4, 1);
      return true;
   case SpvDecorationFlat:
      SPIRVParseSetBits(SPIRVParseDecorationFor(m, target), 4, 2);
      return true;
   case SpvDecorationPatch:
      SPIRVParseSetBits(SPIRVParseDecorationFor(m, target), 6, 1);
      return true;
   case SpvDecorationCentroid:
      SPIRVParseSetBits(SPIRVParseDecorationFor(m, target), 6, 2);
      return true;
   case SpvDecorationSample:
      SPIRVParseSetBits(SPIRVParseDecorationFor(m, target), 6, 3);
      return true;
   case SpvDecorationBuiltIn:
   case SpvDecorationStream:
   case SpvDecorationLocation:
   case SpvDecorationComponent: {
      if (!hasLiteral) {
         return false;
      }
      SPIRVParseDecoration *dec = SPIRVParseDecorationFor(m, target);
      if (decoration == SpvDecorationBuiltIn) {
         dec->builtIn = static_cast<uint16_t>(literal);
      } else if (decoration == SpvDecorationStream) {
         SPIRVParseSetBits(dec, 2, literal);
      } else if (decoration == SpvDecorationLocation) {
         dec->location = static_cast<uint8_t>(literal);
      } else {
         SPIRVParseSetBits(dec, 0, literal);
      }
      return true;
   }
   default:
      /* Coherent, Offset, Xfb* and the rest are not recorded. */
      return true;
   }
}

/* The private marker instructions of "NVL.001". */
bool
SPIRVParseExtInst(SPIRVParsedModule *m, const SPIRVParseInst &in)
{
   // Word 3 is the instruction set and word 4 the number within it; operands start at word 5.
   if (in.count < 5) {
      return false;
   }
   // An id of 0 is not valid in SPIR-V, so privateSetId 0 means that the import has not been seen.
   // Instructions of other sets are passed over without error.
   if (m->privateSetId == 0 || in.w[3] != m->privateSetId) {
      return true;
   }
   uint32_t inst = in.w[4];
   if (inst < 4 || inst > 6) {
      return true;
   }
   // Number 6 reads only the target in word 5, so six words will do; 4 and 5 also read a value
   // from word 6 and need seven.
   if (in.count < (inst == 6 ? 6u : 7u)) {
      return false;
   }
   SPIRVParseDecoration *dec = SPIRVParseDecorationFor(m, in.w[5]);
   if (inst == 4) {
      dec->location = static_cast<uint8_t>(in.w[6]);
   } else if (inst == 5) {
      SPIRVParseSetBits(dec, 0, in.w[6]);
   } else {
      dec->builtIn = SPIRV_BUILTIN_PRIVATE;
   }
   return true;
}

/* The first NUL-terminated string at word 'first'; returns the words after it. */
bool
SPIRVParseSkipString(const SPIRVParseInst &in, uint32_t first, uint32_t *after)
{
   // SPIR-V packs four characters to a word, and the terminator may need a word of its own. "main"
   // starting at word 3 fills that word without a zero byte, word 4 holds the zeros, and *after
   // becomes 5.
   for (uint32_t i = first; i < in.count; i++) {
      uint32_t word = in.w[i];
      if ((word & 0xFF) == 0 || (word & 0xFF00) == 0 || (word & 0xFF0000) == 0 ||
          (word & 0xFF000000) == 0) {
         *after = i + 1;
         return true;
      }
   }
   return false;
}

// Word 2 is the function id, the name starts at word 3 and the interface ids follow it. If a
// module has several entry points, the last one read replaces the function id and the list.
bool
SPIRVParseEntryPoint(SPIRVParsedModule *m, const SPIRVParseInst &in)
{
   uint32_t after;
   if (in.count < 4 || !SPIRVParseSkipString(in, 3, &after)) {
      return false;
   }
   m->entryFunctionId = in.w[2];
   if (m->interfaceIds != nullptr) {
      QELMemMgr_Free(kParseKind, m->interfaceIds);
      m->interfaceIds = nullptr;
   }
   // Cannot go below zero, because the skip returns at most in.count. An instruction of 7 words
   // whose name ends at word 4 leaves 2 ids.
   m->interfaceCount = in.count - after;
   if (m->interfaceCount > 0) {
      m->interfaceIds = static_cast<uint32_t *>(
         QELMemMgr_Alloc(kParseKind, 4 * (size_t)m->interfaceCount));
      memcpy(m->interfaceIds, in.w + after, 4 * (size_t)m->interfaceCount);
   }
   return true;
}

// Word 1 is the type, word 2 the new id, and the value or the member ids start at word 3. The type
// must have been declared before.
bool
SPIRVParseConstantInst(SPIRVParsedModule *m, const SPIRVParseInst &in)
{
   if (in.count < 3) {
      return false;
   }
   uint32_t typeKind;
   if (!SPIRVParseKindOf(m, in.w[1], &typeKind)) {
      return false;
   }
   uint32_t id = in.w[2];
   bool composite = (in.w[0] & 0xFFFF) == SpvOpConstantComposite;
   if (composite && typeKind == SPIRV_KIND_ARRAY) {
      // The module holds a single member list, so a later array constant replaces the one before
      // it. The members are kept as ids and are not looked up here.
      if (m->compositeMembers != nullptr) {
         QELMemMgr_Free(kParseKind, m->compositeMembers);
         m->compositeMembers = nullptr;
      }
      m->compositeMemberCount = in.count - 3;
      if (m->compositeMemberCount > 0) {
         m->compositeMembers = static_cast<uint32_t *>(
            QELMemMgr_Alloc(kParseKind, 4 * (size_t)m->compositeMemberCount));
         memcpy(m->compositeMembers, in.w + 3, 4 * (size_t)m->compositeMemberCount);
      }
      return SPIRVParsePutId(m, id, SPIRV_KIND_ARRAY_CONSTANT, 0, 0);
   }
   SPIRVParseConstant rec;
   memset(&rec, 0, sizeof rec);
   rec.kind = typeKind;
   if (!composite) {
      if (in.count < 4) {
         return false;
      }
      // Only the first value word is kept; for a 64-bit constant that is the low-order half.
      rec.values[0] = in.w[3];
   } else {
      // Takes the first value of up to four members, each of which must already be in the
      // constants table. A vec3 has 6 words, so words 3 to 5 fill values[0] to values[2], and
      // values[3] stays 0 from the memset.
      for (uint32_t i = 3; i < in.count && i < 7; i++) {
         const SPIRVParseConstant *part =
            static_cast<const SPIRVParseConstant *>(HashMap_Get(m->constants, &in.w[i]));
         if (part == nullptr) {
            return false;
         }
         rec.values[i - 3] = part->values[0];
      }
   }
   VERIFY(HashMap_Put(m->constants, &id, &rec));
   // The value lives in the constants table; the id table only marks the id as a constant, which
   // tells SPIRVParse_LookupId where to look.
   return SPIRVParsePutId(m, id, SPIRV_KIND_CONSTANT, 0, 0);
}

// Word 1 is the new id, word 2 the storage class and word 3 the pointee, which must be known
// already.
bool
SPIRVParsePointer(SPIRVParsedModule *m, const SPIRVParseInst &in)
{
   if (in.count < 4) {
      return false;
   }
   uint32_t storage = in.w[2];
   uint32_t pointee = in.w[3];
   uint32_t kind;
   if (!SPIRVParseKindOf(m, pointee, &kind)) {
      return false;
   }
   uint32_t ptrKind = SPIRV_KIND_POINTER;
   uint32_t w2 = storage & 0xF;
   if (kind == SPIRV_KIND_IMAGE || kind == SPIRV_KIND_SAMPLER ||
       kind == SPIRV_KIND_SAMPLED_IMAGE) {
      // Carries the offset among the three object kinds over to the pointer kinds, so both groups
      // of enumerators must keep the same order.
      ptrKind = SPIRV_KIND_POINTER_IMAGE + (kind - SPIRV_KIND_IMAGE);
      w2 = storage;
   } else if (storage == SpvStorageClassImage) {
      // These tests lean on the numeric order of the type kinds: up to VEC4 counts as float, from
      // there to UVEC4 as integer, and anything above as other.
      if (kind <= SPIRV_TYPE_VEC4) {
         ptrKind = SPIRV_KIND_IMAGE_POINTER_FLOAT;
      } else if (kind <= SPIRV_TYPE_UVEC4) {
         ptrKind = SPIRV_KIND_IMAGE_POINTER_INT;
      } else {
         ptrKind = SPIRV_KIND_IMAGE_POINTER_OTHER;
      }
      w2 = storage;
   }
   return SPIRVParsePutId(m, in.w[1], ptrKind, pointee, w2);
}

/* Reads one type, constant or variable instruction into the tables. */
bool
SPIRVParseDeclaration(SPIRVParsedModule *m, const SPIRVParseInst &in, uint32_t opcode)
{
   // The first switch lets unread opcodes pass before the length check; a one-word instruction
   // such as OpFunctionEnd would otherwise refuse the module.
   switch (opcode) {
   case SpvOpTypeVoid: case SpvOpTypeBool: case SpvOpTypeInt: case SpvOpTypeFloat:
   case SpvOpTypeVector: case SpvOpTypeImage: case SpvOpTypeSampler:
   case SpvOpTypeSampledImage: case SpvOpTypeArray: case SpvOpTypeStruct:
   case SpvOpTypePointer: case SpvOpTypeFunction: case SpvOpVariable: case SpvOpConstant:
   case SpvOpConstantComposite:
      break;
   default:
      /* Names, member decorations, capabilities, code: not read. */
      return true;
   }
   if (in.count < 2) {
      return false;
   }
   // This is the new id for the type instructions only. Variables and constants have their type in
   // word 1 and their own id in word 2.
   uint32_t id = in.w[1];
   uint32_t kind;
   switch (opcode) {
   case SpvOpTypeVoid:
      return SPIRVParsePutId(m, id, SPIRV_KIND_VOID, 0, 0);
   case SpvOpTypeBool:
      return SPIRVParsePutId(m, id, SPIRV_TYPE_BOOL, 0, 0);
   case SpvOpTypeFloat:
      if (in.count < 3) {
         return false;
      }
      return SPIRVParsePutId(m, id, in.w[2] == 64 ? SPIRV_TYPE_DOUBLE : SPIRV_TYPE_FLOAT, 0, 0);
   case SpvOpTypeInt:
      if (in.count < 4) {
         return false;
      }
      // Word 2 is the width and word 3 the signedness. A 64-bit integer becomes UINT64 whichever
      // sign it has.
      kind = in.w[2] == 64 ? SPIRV_TYPE_UINT64 : in.w[3] != 0 ? SPIRV_TYPE_INT : SPIRV_TYPE_UINT;
      return SPIRVParsePutId(m, id, kind, 0, 0);
   case SpvOpTypeVector: {
      if (in.count < 4 || !SPIRVParseKindOf(m, in.w[2], &kind)) {
         return false;
      }
      uint32_t n = in.w[3];
      // Scalar kinds are multiples of 4, and the vectors of 2 to 4 components take the next three
      // numbers. The mask refuses a vector as component; a float with n = 3 gives SPIRV_TYPE_FLOAT
      // + 2.
      if (kind > SPIRV_TYPE_BOOL || (kind & 3) != 0 || n < 2 || n > 4) {
         return false;
      }
      return SPIRVParsePutId(m, id, kind + n - 1, 0, 0);
   }
   case SpvOpTypeImage: {
      if (in.count < 9 || !SPIRVParseKindOf(m, in.w[2], &kind)) {
         return false;
      }
      // Packs the image type: bits 0-5 sampled type kind, 6-8 dimension, 9-10 depth, 11 arrayed,
      // 12 multisampled, 13-14 sampled, 15-20 format. A plain sampled 2D image (dimension 1,
      // sampled 1, the rest 0) gives the kind plus 0x2040.
      uint32_t bits = (kind & 0x3F) | (in.w[3] & 7) << 6 | (in.w[4] & 3) << 9 |
                      (in.w[5] & 1) << 11 | (in.w[6] & 1) << 12 | (in.w[7] & 3) << 13 |
                      (in.w[8] & 0x3F) << 15;
      return SPIRVParsePutId(m, id, SPIRV_KIND_IMAGE, bits, 0);
   }
   case SpvOpTypeSampler:
      return SPIRVParsePutId(m, id, SPIRV_KIND_SAMPLER, 0, 0);
   case SpvOpTypeSampledImage:
      if (in.count < 3 || !SPIRVParseKindOf(m, in.w[2], &kind)) {
         return false;
      }
      return SPIRVParsePutId(m, id, SPIRV_KIND_SAMPLED_IMAGE, in.w[2], 0);
   case SpvOpTypeArray: {
      if (in.count < 4) {
         return false;
      }
      const SPIRVParseIdRecord *elem = SPIRVParseFindId(m, in.w[2]);
      // The length operand is the id of a constant, not a number, so that constant must have been
      // read before the array type.
      const SPIRVParseConstant *len =
         static_cast<const SPIRVParseConstant *>(HashMap_Get(m->constants, &in.w[3]));
      if (elem == nullptr || len == nullptr) {
         return false;
      }
      uint32_t length = len->values[0] & 0x1FFF;
      uint32_t bits;
      if (elem->kind == SPIRV_KIND_ARRAY) {
         // The inner array's low 19 bits hold its element kind (6) and length (13); the outer
         // length takes the 13 bits above. For three arrays of four floats, the inner type is kind
         // | 4 << 6, and the outer adds 3 << 19.
         bits = (elem->word1 & 0x7FFFF) | length << 19;
      } else {
         bits = (elem->kind & 0x3F) | length << 6;
      }
      return SPIRVParsePutId(m, id, SPIRV_KIND_ARRAY, bits, 0);
   }
   case SpvOpTypeStruct: {
      uint32_t w1 = 0;
      uint32_t w2 = 0;
      if (in.count >= 3) {
         if (!SPIRVParseKindOf(m, in.w[2], &kind)) {
            return false;
         }
         // Only the first member is recorded: its kind, and its type id if it is an array. Word1
         // of 0 means that there is no array to follow, which also covers an empty struct.
         w1 = kind == SPIRV_KIND_ARRAY ? in.w[2] : 0;
         w2 = kind & 0x3F;
      }
      return SPIRVParsePutId(m, id, SPIRV_KIND_STRUCT, w1, w2);
   }
   case SpvOpTypePointer:
      return SPIRVParsePointer(m, in);
   case SpvOpTypeFunction: {
      if (in.count < 3 || !SPIRVParseKindOf(m, in.w[2], &kind)) {
         return false;
      }
      uint32_t bits = kind & 0x3F;
      // The parameter kind is stored only for a function type with exactly one parameter;
      // otherwise bits 6-11 stay 0.
      if (in.count == 4) {
         uint32_t param;
         if (!SPIRVParseKindOf(m, in.w[3], &param)) {
            return false;
         }
         bits |= (param & 0x3F) << 6;
      }
      return SPIRVParsePutId(m, id, SPIRV_KIND_FUNCTION, bits, 0);
   }
   case SpvOpVariable: {
      if (in.count < 4) {
         return false;
      }
      const SPIRVParseIdRecord *ptr = SPIRVParseFindId(m, in.w[1]);
      if (ptr == nullptr) {
         return false;
      }
      // Copies the pointee id out of the pointer's record, so a lookup of the variable reaches the
      // pointee type without a step through the pointer.
      return SPIRVParsePutId(m, in.w[2], SPIRV_KIND_VARIABLE, ptr->word1, in.w[3] & 0xF);
   }
   case SpvOpConstant:
   case SpvOpConstantComposite:
      return SPIRVParseConstantInst(m, in);
   default:
      return true;
   }
}

/* One instruction; false refuses the module. 'done' ends the walk. */
bool
SPIRVParseInstruction(SPIRVParsedModule *m, const SPIRVParseInst &in, bool *done)
{
   uint32_t opcode = in.w[0] & 0xFFFF;
   switch (opcode) {
   case SpvOpExtInstImport:
      if (in.count < 3) {
         return false;
      }
      // The name and its terminator are 8 bytes, exactly words 2 and 3, hence the count of 4
      // before the compare.
      if (in.count >= 4 && memcmp(&in.w[2], "NVL.001", 8) == 0) {
         m->privateSetId = in.w[1];
      }
      return true;
   case SpvOpExtInst:
      return SPIRVParseExtInst(m, in);
   case SpvOpEntryPoint:
      return SPIRVParseEntryPoint(m, in);
   case SpvOpDecorate:
      return SPIRVParseDecorate(m, in);
   case SpvOpFunction:
      if (in.count < 3) {
         return false;
      }
      // Without an entry point the id is still 0 and nothing matches, so the walk runs to the last
      // word. Functions placed before the entry point are walked like the preamble.
      if (m->entryFunctionId != 0 && in.w[2] == m->entryFunctionId) {
         *done = true;
      }
      return true;
   default:
      return SPIRVParseDeclaration(m, in, opcode);
   }
}

void
SPIRVParseFreeTables(SPIRVParsedModule *m)
{
   // Holds the addresses of the fields so that the loop can null them as well; that makes a second
   // call harmless.
   HashMap **tables[] = {&m->ids, &m->constants, &m->decorations, &m->bindings,
                         &m->arrayStrides};
   for (HashMap **t : tables) {
      if (*t != nullptr) {
         HashMap_DestroyMap(*t);
         *t = nullptr;
      }
   }
}

}  // namespace

// Reads the five header words at the cursor and steps past them only on success. The two out
// parameters may be null and are written only when the version is accepted.
bool
SPIRVParse_Header(SPIRVParsedModule *module, uint32_t *version, uint32_t *generator)
{
   const uint32_t *w = module->cursor;
   // The length test comes first so that w[0] is not read from an empty module.
   if (module->wordsLeft < 1 || w[0] != SPIRV_MAGIC) {
      Log_Info("SPIRVParse: Invalid SPIRV magic number.\n");
      return false;
   }
   if (module->wordsLeft < 5) {
      return false;
   }
   module->versionMajor = (w[1] >> 16) & 0xFF;
   module->versionMinor = (w[1] >> 8) & 0xFF;
   module->versionLow = w[1] & 0xFF;
   // Compares the whole word, so only this exact version passes; 0x00010300 splits into 1, 3 and
   // 0.
   if (w[1] != SPIRV_VERSION_1_3) {
      Log_Info("SPIRVParse: SPIRV version (%d.%d.%d) not supported.\n", module->versionMajor,
               module->versionMinor, module->versionLow);
      return false;
   }
   module->idBound = w[3];
   if (version != nullptr) {
      *version = w[1];
   }
   if (generator != nullptr) {
      *generator = w[2];
   }
   module->cursor += 5;
   module->wordsLeft -= 5;
   return true;
}

// On success the module owns its tables and lists until SPIRVParse_Free. The words are not copied
// and must stay valid during the walk.
bool
SPIRVParse_Module(SPIRVParsedModule *module, const uint32_t *words, uint32_t wordCount)
{
   // Overwrites without freeing, so a module that was filled before must go through
   // SPIRVParse_Free first. The zeros also let SPIRVParse_Free run after a refused header.
   memset(module, 0, sizeof *module);
   module->cursor = words;
   module->wordsLeft = wordCount;
   if (!SPIRVParse_Header(module, nullptr, nullptr)) {
      return false;
   }
   /* A bound from outside may be huge; the module cannot hold more ids than words. */
   uint32_t idCapacity = module->idBound < wordCount ? module->idBound : wordCount;
   // A bound of 0xFFFFFFFF in a module of 500 words asks for 500 entries; a bound of 0 still asks
   // for one.
   module->ids = HashMap_AllocMap(idCapacity > 0 ? idCapacity : 1, 4, sizeof(SPIRVParseIdRecord));
   module->constants = HashMap_AllocMap(20, 4, sizeof(SPIRVParseConstant));
   module->decorations = HashMap_AllocMap(20, 4, sizeof(SPIRVParseDecoration));
   module->bindings = HashMap_AllocMap(50, 4, sizeof(SPIRVParseBinding));
   module->arrayStrides = HashMap_AllocMap(10, 4, sizeof(uint32_t));
   VERIFY(module->ids != nullptr && module->constants != nullptr &&
          module->decorations != nullptr && module->bindings != nullptr &&
          module->arrayStrides != nullptr);

   bool done = false;
   while (module->wordsLeft > 0 && !done) {
      SPIRVParseInst in = {module->cursor, module->cursor[0] >> 16};
      // The order matters: a count of 0 would never advance the cursor, and one past the end would
      // let the readers leave the buffer. Only a checked instruction is handed on.
      if (in.count == 0 || in.count > module->wordsLeft ||
          !SPIRVParseInstruction(module, in, &done)) {
         // Drops what was read so far, so a refused module leaves no partial tables behind.
         SPIRVParse_Free(module);
         return false;
      }
      module->cursor += in.count;
      module->wordsLeft -= in.count;
   }
   return true;
}

// What 'related' points to depends on the returned kind: the value for a constant, the stride for
// an array, the first member's record for a struct that starts with an array, the pointee's record
// for pointers and variables. The caller must check the kind before casting it, and it may be
// null.
const SPIRVParseIdRecord *
SPIRVParse_LookupId(SPIRVParsedModule *module, uint32_t id, const void **related)
{
   if (related != nullptr) {
      *related = nullptr;
   }
   const SPIRVParseIdRecord *rec =
      module->ids != nullptr ? SPIRVParseFindId(module, id) : nullptr;
   if (rec == nullptr) {
      if (!gIdLookupLogged) {
         gIdLookupLogged = true;
         Log_Info("SPIRVParse: ID lookup failed for id = %u.\n", id);
      }
      return nullptr;
   }
   if (related == nullptr) {
      return rec;
   }
   switch (rec->kind) {
   case SPIRV_KIND_CONSTANT:
      *related = HashMap_Get(module->constants, &id);
      break;
   case SPIRV_KIND_STRUCT:
      if (rec->word1 != 0) {
         *related = SPIRVParseFindId(module, rec->word1);
      }
      break;
   case SPIRV_KIND_ARRAY:
   case SPIRV_KIND_ARRAY_CONSTANT:
      *related = HashMap_Get(module->arrayStrides, &id);
      break;
   default:
      // A range over the enumerators: word1 is looked up as an id for every kind numbered between
      // these two that has no case above.
      if (rec->kind >= SPIRV_KIND_POINTER && rec->kind <= SPIRV_KIND_VARIABLE) {
         *related = SPIRVParseFindId(module, rec->word1);
      }
      break;
   }
   return rec;
}

// Null means that no recorded decoration named the id, or that the tables do not exist.
const SPIRVParseDecoration *
SPIRVParse_LookupDecoration(SPIRVParsedModule *module, uint32_t id)
{
   const SPIRVParseDecoration *dec =
      module->decorations != nullptr
         ? static_cast<const SPIRVParseDecoration *>(HashMap_Get(module->decorations, &id))
         : nullptr;
   if (dec == nullptr && !gDecorationLookupLogged) {
      gDecorationLookupLogged = true;
      Log_Info("SPIRVParse: Decoration lookup failed for id=%u.\n", id);
   }
   return dec;
}

// Frees what the module owns but not the struct itself, which stays with the caller. Pointers and
// counts are reset, so it may be called twice; records obtained from the lookups must not be used
// afterwards.
void
SPIRVParse_Free(SPIRVParsedModule *module)
{
   SPIRVParseFreeTables(module);
   if (module->compositeMembers != nullptr) {
      QELMemMgr_Free(kParseKind, module->compositeMembers);
      module->compositeMembers = nullptr;
   }
   module->compositeMemberCount = 0;
   if (module->interfaceIds != nullptr) {
      QELMemMgr_Free(kParseKind, module->interfaceIds);
      module->interfaceIds = nullptr;
   }
   module->interfaceCount = 0;
}
