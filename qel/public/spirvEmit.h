/*
 * spirvEmit.h --
 *
 *    SPIRVEmit: builds one SPIR-V module in memory for the URGO-to-SPIR-V
 *    translator and the Vulkan renderer's transformer. Thirteen
 *    append-only sections follow the logical module layout, so a type, a
 *    constant or a decoration may be emitted at any moment and the
 *    concatenation is still well ordered:
 *
 *      section  contents
 *      0        header, OpCapability, OpExtension, OpExtInstImport,
 *               OpMemoryModel, OpEntryPoint
 *      1        OpExecutionMode
 *      2        OpString
 *      3        OpName, OpMemberName
 *      4        OpDecorate, OpMemberDecorate
 *      5        the private OpExtInstImport "NVL.001" (left out on demand)
 *      6        scalar, vector and function types, result structs
 *      7        scalar and vector constants
 *      8        array, struct, image, sampler, pointer types; globals
 *      9        array constants
 *      10       body of the function being written
 *      11       hull-shader phase functions
 *      12       helper functions
 *
 *    One builder belongs to one translation on one thread. The fixed-size
 *    writers are inline here; growth failures end in VERIFY with this
 *    header's path.
 */
#pragma once

#include <stdint.h>
#include <string.h>

#include "dynbuf.h"
#include "hashMap.h"
#include "spirvNumbers.h"
#include "vm_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SPIRV_MAGIC 0x07230203u
#define SPIRV_VERSION_1_3 0x00010300u
#define SPIRV_GENERATOR 0x1234u

typedef enum SPIRVEmitSection {
   SPIRV_SECTION_HEADER = 0,
   SPIRV_SECTION_EXECMODE = 1,
   SPIRV_SECTION_STRING = 2,
   SPIRV_SECTION_NAME = 3,
   SPIRV_SECTION_DECORATION = 4,
   SPIRV_SECTION_PRIVATE = 5,
   SPIRV_SECTION_TYPE = 6,
   SPIRV_SECTION_CONSTANT = 7,
   SPIRV_SECTION_GLOBAL = 8,
   SPIRV_SECTION_ARRAYCONST = 9,
   SPIRV_SECTION_BODY = 10,
   SPIRV_SECTION_PHASE = 11,
   SPIRV_SECTION_HELPER = 12,
   SPIRV_SECTION_COUNT = 13,
} SPIRVEmitSection;

/*
 * Index into the type-id table. Below 24, (code & 3) + 1 is the component
 * count and code & ~3 the scalar's code.
 */
typedef enum SPIRVTypeCode {
   SPIRV_TYPE_FLOAT = 0,
   SPIRV_TYPE_VEC2 = 1,
   SPIRV_TYPE_VEC3 = 2,
   SPIRV_TYPE_VEC4 = 3,
   SPIRV_TYPE_INT = 4,
   SPIRV_TYPE_IVEC2 = 5,
   SPIRV_TYPE_IVEC3 = 6,
   SPIRV_TYPE_IVEC4 = 7,
   SPIRV_TYPE_UINT = 8,
   SPIRV_TYPE_UVEC2 = 9,
   SPIRV_TYPE_UVEC3 = 10,
   SPIRV_TYPE_UVEC4 = 11,
   SPIRV_TYPE_DOUBLE = 12,
   SPIRV_TYPE_DVEC2 = 13,
   SPIRV_TYPE_DVEC3 = 14,
   SPIRV_TYPE_DVEC4 = 15,
   SPIRV_TYPE_UINT64 = 16,
   SPIRV_TYPE_U64VEC2 = 17,
   SPIRV_TYPE_U64VEC3 = 18,
   SPIRV_TYPE_U64VEC4 = 19,
   SPIRV_TYPE_BOOL = 20,
   SPIRV_TYPE_BVEC2 = 21,
   SPIRV_TYPE_BVEC3 = 22,
   SPIRV_TYPE_BVEC4 = 23,
   SPIRV_TYPE_VOID = 24,
   SPIRV_TYPE_GLSL_STD_450 = 25,   /* not a type: the import's id */
   SPIRV_TYPE_NVL_001 = 26,        /* not a type: the private import's id */
   SPIRV_TYPE_CODE_COUNT = 27,
} SPIRVTypeCode;

/* Opcodes at or above these bases are extended instructions. */
#define SPIRV_EXT_GLSL_BASE 10000u
#define SPIRV_EXT_NVL_BASE 20000u

typedef enum SPIRVEmitFlowKind {
   SPIRV_FLOW_LOOP = 0,
   SPIRV_FLOW_IF = 1,
   SPIRV_FLOW_SWITCH = 2,
} SPIRVEmitFlowKind;

/* One open structured construct. */
typedef struct SPIRVEmitFlowEntry {
   uint32_t kind;                /* SPIRVEmitFlowKind */
   /* if */
   uint32_t elseLabel;           /* 0: opened without an else */
   uint32_t mergeLabel;          /* if, loop and switch */
   bool elseOpened;
   /* loop */
   uint32_t headerLabel;
   uint32_t continueLabel;
   bool breakAtTop;
   /* switch */
   uint32_t selector;
   DynBuf cases;                 /* (literal, label) word pairs */
   uint32_t insertPos;           /* word index into the body */
   uint32_t defaultLabel;        /* 0 until DEFAULT */
} SPIRVEmitFlowEntry;

typedef struct SPIRVEmitArrayRecord {
   uint32_t arrayTypeId;         /* the outer array when one was asked for */
   uint32_t pointerTypeId;       /* the array itself for Uniform, PushConstant */
   /* the key */
   uint32_t elementTypeId;
   uint32_t stride;              /* 0: no ArrayStride */
   uint32_t length;
   uint32_t outerLength;         /* 0: none */
   uint32_t storageClass;
} SPIRVEmitArrayRecord;

typedef struct SPIRVEmitImageRecord {
   /* the key */
   uint32_t dim;
   uint32_t format;
   uint8_t arrayed;
   uint8_t sampledTypeCode;
   uint8_t multisampled;
   uint8_t sampled;              /* 1 sampled image, 0 storage image */
   /* the ids */
   uint32_t imageTypeId;
   uint32_t imagePointerId;
   uint32_t sampledImageTypeId;  /* 0 for storage images and buffers */
   uint32_t sampledImagePointerId;
} SPIRVEmitImageRecord;

#define SPIRV_EMIT_NO_IMAGE 255u

typedef struct SPIRVEmitUniformBuffer {
   uint32_t structTypeId;
   uint32_t memberArrayTypeId;
   uint32_t pointerTypeId;
   uint32_t elementTypeId;
   uint32_t elementPointerTypeId;
   uint32_t variableId;
   uint32_t zeroId;
   uint32_t length;
} SPIRVEmitUniformBuffer;

typedef struct SPIRVEmitBodySave {
   DynBuf body;
   uint32_t section;
   bool blockOpen;
} SPIRVEmitBodySave;

typedef struct SPIRVEmit {
   DynBuf sections[SPIRV_SECTION_COUNT];
   uint32_t nextId;
   /*
    * Variable-length instructions are assembled here. It grows, so no
    * instruction is ever cut short; its first room is taken at Init.
    */
   DynBuf staging;
   uint32_t mainId;
   SPIRVEmitBodySave saved[2];
   uint32_t saveDepth;
   uint32_t bodySection;
   DynBuf flow;                  /* SPIRVEmitFlowEntry */
   bool blockOpen;
   /*
    * Constant table: open addressing over 'constantCapacity' slots (a
    * power of two) of 24-byte key and id; a slot is in use when it carries
    * 'constantStamp', so a table handed on to the thread's next builder
    * is empty without being cleared.
    */
   struct SPIRVEmitConstSlot *constants;
   uint32_t constantCapacity;
   uint32_t constantCount;
   uint32_t constantStamp;
   DynBuf arrays;                /* SPIRVEmitArrayRecord */
   DynBuf images;                /* SPIRVEmitImageRecord */
   uint32_t typeIds[SPIRV_TYPE_CODE_COUNT];
   /*
    * The float, int and uint constants made last, by their bits (id 0:
    * none), looked up before the constant table: indices, lengths and
    * zeros are most of a translation's constants.
    */
   struct {
      uint32_t bits;
      uint32_t typeCode;
      uint32_t id;
   } recentScalars[64];
   uint32_t outputPointers[SPIRV_TYPE_CODE_COUNT];   /* SPIRVEmit_OutputPointerType, 0: none yet */
} SPIRVEmit;

/* Lifecycle and module level. */
void SPIRVEmit_Init(SPIRVEmit *b, bool reserveMain);
void SPIRVEmit_Destroy(SPIRVEmit *b);
void SPIRVEmit_Header(DynBuf *section0, uint32_t version, uint32_t generator);
uint32_t *SPIRVEmit_Assemble(SPIRVEmit *b, bool leaveOutPrivate, uint32_t *sizeBytes);
uint32_t SPIRVEmit_String(SPIRVEmit *b, const char *text, uint32_t length);
void SPIRVEmit_Extension(SPIRVEmit *b, const char *name);
uint32_t SPIRVEmit_ExtInstImport(SPIRVEmit *b, const char *name, bool isPrivate);
void SPIRVEmit_EntryPoint(SPIRVEmit *b, uint32_t executionModel, uint32_t count,
                          const uint32_t *interfaceIds);
void SPIRVEmit_StageString(SPIRVEmit *b, const char *text, uint32_t length);
void SPIRVEmit_StageCString(SPIRVEmit *b, const char *text);

/* Variable-length instructions, word by word through the staging area. */
void SPIRVEmit_StageBegin(SPIRVEmit *b, uint32_t opcode);
void SPIRVEmit_StageWord(SPIRVEmit *b, uint32_t word);
void SPIRVEmit_StageEnd(SPIRVEmit *b, uint32_t section);

/* Writers. */
uint32_t SPIRVEmit_VectorShuffle(SPIRVEmit *b, uint32_t typeCode, uint32_t vector1,
                                 uint32_t vector2, uint32_t s0, uint32_t s1, uint32_t s2,
                                 uint32_t s3);
uint32_t SPIRVEmit_SubVector(SPIRVEmit *b, uint32_t typeCode, uint32_t vector,
                             uint32_t first);
uint32_t SPIRVEmit_Swizzle(SPIRVEmit *b, uint32_t vec4, uint8_t swizzle);
uint32_t SPIRVEmit_AccessChain(SPIRVEmit *b, uint32_t pointerType, uint32_t base,
                               uint32_t index1, uint32_t index2);
void SPIRVEmit_DecorateLocation(SPIRVEmit *b, uint32_t id, uint32_t location,
                                uint32_t component);

/* Types. */
uint32_t SPIRVEmit_TypeStruct(SPIRVEmit *b, uint32_t section, uint32_t count,
                              const uint32_t *memberIds);
const SPIRVEmitArrayRecord *SPIRVEmit_ArrayType(SPIRVEmit *b, uint32_t elementTypeId,
                                                uint32_t stride, uint32_t length,
                                                uint32_t outerLength,
                                                uint32_t storageClass);
uint32_t SPIRVEmit_PointerType(SPIRVEmit *b, uint32_t elementTypeId, uint32_t stride,
                               uint32_t length, uint32_t outerLength,
                               uint32_t storageClass);
/* The Output pointer to the type of a type code (which must exist), made once in the types. */
uint32_t SPIRVEmit_OutputPointerType(SPIRVEmit *b, uint32_t typeCode);
uint32_t SPIRVEmit_ImageType(SPIRVEmit *b, uint32_t dim, uint32_t format, bool arrayed,
                             uint32_t sampledTypeCode, bool multisampled, bool sampled);
uint32_t SPIRVEmit_FindImageType(const SPIRVEmit *b, uint32_t imageTypeId);
void SPIRVEmit_CheckDim(uint32_t dim);
uint32_t SPIRVEmit_ImageFormat(uint32_t surfaceFormat);
void SPIRVEmit_UniformBuffer(SPIRVEmit *b, SPIRVEmitUniformBuffer *record,
                             uint32_t typeCode, uint32_t elementPointerType,
                             uint32_t length, uint32_t descriptorSet, uint32_t binding);

/* The image record at an index that SPIRVEmit_ImageType returned. */
static inline const SPIRVEmitImageRecord *
SPIRVEmit_ImageRecord(const SPIRVEmit *b, uint32_t index)
{
   return (const SPIRVEmitImageRecord *)DynBuf_Get(&b->images) + index;
}

/* Constants, de-duplicated by type code and bit pattern. */
uint32_t SPIRVEmit_ConstantScalar(SPIRVEmit *b, uint32_t bits, uint32_t typeCode);
uint32_t SPIRVEmit_ConstantInt(SPIRVEmit *b, int32_t value);
uint32_t SPIRVEmit_ConstantUint(SPIRVEmit *b, uint32_t value);
uint32_t SPIRVEmit_ConstantFloat(SPIRVEmit *b, float value);
uint32_t SPIRVEmit_ConstantDouble(SPIRVEmit *b, double value);
uint32_t SPIRVEmit_ConstantUint64(SPIRVEmit *b, uint64_t value);
uint32_t SPIRVEmit_ConstantVector(SPIRVEmit *b, uint32_t c0, uint32_t c1, uint32_t c2,
                                  uint32_t c3, uint32_t typeCode);
uint32_t SPIRVEmit_ConstantVec2(SPIRVEmit *b, float x, float y);
uint32_t SPIRVEmit_ConstantVec3(SPIRVEmit *b, float x, float y, float z);
uint32_t SPIRVEmit_ConstantVec4(SPIRVEmit *b, float x, float y, float z, float w);
uint32_t SPIRVEmit_ConstantIvec2(SPIRVEmit *b, int32_t x, int32_t y);
uint32_t SPIRVEmit_ConstantIvec4(SPIRVEmit *b, int32_t x, int32_t y, int32_t z, int32_t w);
uint32_t SPIRVEmit_ConstantDvec2(SPIRVEmit *b, double x, double y);
uint32_t SPIRVEmit_ConstantU64vec2(SPIRVEmit *b, uint64_t x, uint64_t y);
uint32_t SPIRVEmit_ZeroConstant(SPIRVEmit *b, uint32_t typeCode);
uint32_t SPIRVEmit_OneConstant(SPIRVEmit *b, uint32_t typeCode);
uint32_t SPIRVEmit_ConstantArray(SPIRVEmit *b, uint32_t elementTypeId,
                                 uint32_t storageClass, uint32_t count,
                                 const uint32_t *memberIds);

/* Function-body redirection: slot 10 stands for section 11 or 12 meanwhile. */
void SPIRVEmit_PushFunction(SPIRVEmit *b, uint32_t section);
bool SPIRVEmit_PopFunction(SPIRVEmit *b);

/* Structured control flow, into slot 10. */
void SPIRVEmit_If(SPIRVEmit *b, uint32_t condition, bool hasElse);
void SPIRVEmit_Else(SPIRVEmit *b);
void SPIRVEmit_EndIf(SPIRVEmit *b);
void SPIRVEmit_Loop(SPIRVEmit *b);
void SPIRVEmit_EndLoop(SPIRVEmit *b);
void SPIRVEmit_Break(SPIRVEmit *b);
void SPIRVEmit_Continue(SPIRVEmit *b);
void SPIRVEmit_Switch(SPIRVEmit *b, uint32_t selector);
void SPIRVEmit_Case(SPIRVEmit *b, uint32_t literal);
void SPIRVEmit_Default(SPIRVEmit *b);
void SPIRVEmit_EndSwitch(SPIRVEmit *b);
uint32_t SPIRVEmit_FlowDepth(const SPIRVEmit *b);
SPIRVEmitFlowEntry *SPIRVEmit_FlowPush(SPIRVEmit *b, uint32_t kind);
SPIRVEmitFlowEntry *SPIRVEmit_FlowFindLoop(SPIRVEmit *b);

/*
 * Inline writers.
 */

/* Makes room in a builder buffer; growth failure is fatal. */
static inline void
SPIRVEmitEnlarge(DynBuf *buf, size_t bytes)
{
   VERIFY(DynBuf_Enlarge(buf, bytes));
}

/* A fresh result id. */
static inline uint32_t
SPIRVEmit_NewId(SPIRVEmit *b)
{
   return b->nextId++;
}

/*
 * Appends the first word of a fixed-size instruction and room for its
 * operands; returns the operand slots, valid until the section grows.
 */
static inline uint32_t *
SPIRVEmit_BeginInst(SPIRVEmit *b, uint32_t section, uint32_t opcode, uint32_t operandCount)
{
   DynBuf *buf = &b->sections[section];
   size_t at = DynBuf_GetSize(buf);
   size_t need = at + 4 * ((size_t)operandCount + 1);
   if (need > DynBuf_GetAllocatedSize(buf)) {
      SPIRVEmitEnlarge(buf, need);
   }
   uint32_t *w = (uint32_t *)((char *)DynBuf_Get(buf) + at);
   w[0] = ((operandCount + 1) << 16) | opcode;
   DynBuf_SetSize(buf, need);
   return w + 1;
}

/* Appends one whole instruction of up to a few words. */
static inline void
SPIRVEmit_Inst(SPIRVEmit *b, uint32_t section, uint32_t opcode, uint32_t operandCount,
               const uint32_t *operands)
{
   uint32_t *w = SPIRVEmit_BeginInst(b, section, opcode, operandCount);
   memcpy(w, operands, 4 * (size_t)operandCount);
}

/*
 * The result writers: plain opcodes below 10000, GLSL.std.450 from 10000,
 * NVL.001 from 20000.
 */
static inline uint32_t
SPIRVEmitOpN(SPIRVEmit *b, uint32_t opcode, uint32_t typeCode, uint32_t n,
             const uint32_t *operands)
{
   uint32_t id = SPIRVEmit_NewId(b);
   uint32_t *w;
   if (opcode < SPIRV_EXT_GLSL_BASE) {
      w = SPIRVEmit_BeginInst(b, SPIRV_SECTION_BODY, opcode, 2 + n);
   } else {
      w = SPIRVEmit_BeginInst(b, SPIRV_SECTION_BODY, SpvOpExtInst, 4 + n);
   }
   w[0] = b->typeIds[typeCode];
   w[1] = id;
   if (opcode >= SPIRV_EXT_GLSL_BASE) {
      bool nvl = opcode >= SPIRV_EXT_NVL_BASE;
      w[2] = b->typeIds[nvl ? SPIRV_TYPE_NVL_001 : SPIRV_TYPE_GLSL_STD_450];
      w[3] = opcode - (nvl ? SPIRV_EXT_NVL_BASE : SPIRV_EXT_GLSL_BASE);
      w += 2;
   }
   memcpy(w + 2, operands, 4 * (size_t)n);
   return id;
}

static inline uint32_t
SPIRVEmit_Op1(SPIRVEmit *b, uint32_t opcode, uint32_t typeCode, uint32_t a)
{
   return SPIRVEmitOpN(b, opcode, typeCode, 1, &a);
}

static inline uint32_t
SPIRVEmit_Op2(SPIRVEmit *b, uint32_t opcode, uint32_t typeCode, uint32_t a, uint32_t c)
{
   const uint32_t ops[2] = {a, c};
   return SPIRVEmitOpN(b, opcode, typeCode, 2, ops);
}

static inline uint32_t
SPIRVEmit_Op3(SPIRVEmit *b, uint32_t opcode, uint32_t typeCode, uint32_t a, uint32_t c,
              uint32_t d)
{
   const uint32_t ops[3] = {a, c, d};
   return SPIRVEmitOpN(b, opcode, typeCode, 3, ops);
}

static inline uint32_t
SPIRVEmit_Op4(SPIRVEmit *b, uint32_t opcode, uint32_t typeCode, uint32_t a, uint32_t c,
              uint32_t d, uint32_t e)
{
   const uint32_t ops[4] = {a, c, d, e};
   return SPIRVEmitOpN(b, opcode, typeCode, 4, ops);
}

/*
 * The names the SPIR-V variant transformer gives three of the operations
 * above: an instruction's first word and its operand slots, a
 * one-operand result from a pseudo-opcode, and the first components of a
 * vector.
 */
static inline uint32_t *
SPIRVEmit_BeginInstruction(SPIRVEmit *b, uint32_t section, uint32_t opcode,
                           uint32_t operandCount)
{
   return SPIRVEmit_BeginInst(b, section, opcode, operandCount);
}

static inline uint32_t
SPIRVEmit_Unary(SPIRVEmit *b, uint32_t opcode, uint32_t typeCode, uint32_t a)
{
   return SPIRVEmit_Op1(b, opcode, typeCode, a);
}

static inline uint32_t
SPIRVEmit_Components(SPIRVEmit *b, uint32_t typeCode, uint32_t vector, uint32_t first)
{
   return SPIRVEmit_SubVector(b, typeCode, vector, first);
}

/* Appends raw bytes to a builder buffer; growth failure is fatal. */
static inline void
SPIRVEmit_AppendBytes(DynBuf *buf, const void *data, size_t size)
{
   VERIFY(DynBuf_Append(buf, data, size));
}

#ifdef __cplusplus
}
#endif
