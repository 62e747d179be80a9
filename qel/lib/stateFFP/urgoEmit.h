/*
 * urgoEmit.h --
 *
 *    The URGO builder: every producer of URGO code (the guest shader
 *    translators, the fixed-function generators, the built-in shaders and
 *    the text parser) creates one builder per program, asks it for
 *    operands, emits instructions and finishes it into program words
 *    (format in qel/public/urgoScan.h). Operand constructors record what
 *    they name, so declarations are never written by hand: Finish writes
 *    them in a fixed order. Table limits are fatal checks, not errors.
 *    One thread per builder; builders share nothing.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stateRef.h"
#include "urgoScan.h"

/* The operand value: nine words, passed by value, owning nothing. */
typedef struct UrgoOperandRel {
   /* These fields and the padding fill one 32-bit word. The index register's own numbers don't fit
      here, so UrgoOperand keeps them beside it: rel0Index0 and rel0Index1 belong to rel0,
      rel1Index0 and rel1Index1 to rel1. */
   uint32_t file : 6;        /* register file of the index register */
   uint32_t component : 2;   /* its component that holds the index */
   uint32_t relative : 1;    /* this index is relative */
   uint32_t indexDim : 2;    /* index dimension of the index register */
   uint32_t pad : 21;
} UrgoOperandRel;

/* The first word packs how the operand is read or written, and the other eight are two groups of
   four, one per index dimension: index register word, fixed index, then the index register's own
   two indices. Being a plain value, an operand can be copied and its swizzle or modifiers changed
   without touching the builder's tables. */
typedef struct UrgoOperand {
   uint32_t swizzle : 8;
   uint32_t file : 6;
   uint32_t indexDim : 2;
   uint32_t writeMask : 4;
   uint32_t saturate : 1;
   uint32_t absolute : 1;
   uint32_t negate : 1;
   uint32_t testNonZero : 1;
   uint32_t scalar : 1;
   /* Brings the flags to exactly 32 bits (8+6+2+4+5+7). A new flag has to take its bits from here. */
   uint32_t pad : 7;
   UrgoOperandRel rel0;       /* the first index's index register */
   uint32_t index0;
   uint32_t rel0Index0;
   uint32_t rel0Index1;
   UrgoOperandRel rel1;       /* the second index's index register */
   uint32_t index1;
   uint32_t rel1Index0;
   uint32_t rel1Index1;
} UrgoOperand;

/* Nine words are one of flags plus two groups of four. A bit-field that outgrows its word would
   add a tenth and stop the build here. */
static_assert(sizeof(UrgoOperand) == 36, "UrgoOperand is nine words");

/* Optional instruction words; all zero means none. */
typedef struct UrgoInstExtras {
   /* Signed four-bit fields, so a texel offset ranges from -8 to 7. */
   int32_t offsetU : 4;
   int32_t offsetV : 4;
   int32_t offsetW : 4;
   /* Zero is a possible value of dim, so a separate bit tells "given as 0" from "not given".
      hasReturnTypes and hasExtraFlags do the same for their fields, which is why a zeroed struct
      means no optional words at all. */
   uint32_t hasDim : 1;
   uint32_t dim : 4;
   uint32_t hasReturnTypes : 1;
   uint32_t returnX : 4;
   uint32_t returnY : 4;
   uint32_t returnZ : 4;
   uint32_t returnW : 4;
   uint32_t hasExtraFlags : 1;
   uint32_t extraFlags : 4;
   uint32_t functionBody : 1;
} UrgoInstExtras;

/* Places in the buffer are passed around as word positions, not pointers, as with the result of
   UrgoEmit_BeginInst. A position stays right when words moves to a larger allocation, where a
   pointer would dangle. */
typedef struct UrgoEmitBuffer {
   uint32_t *words;
   uint32_t capacity;
   uint32_t log2Capacity;
   uint32_t length;
} UrgoEmitBuffer;

/* One word that waits for a label's target. The position means nothing without inBody, since word
   10 of the body and word 10 of the program are different places. */
typedef struct UrgoEmitLabelRef UrgoEmitLabelRef;
struct UrgoEmitLabelRef {
   uint8_t inBody;     /* 1: in the body buffer, 0: in the program buffer */
   uint8_t resolved;
   /* Eight bits, although the builder's currentSection has 32, so section numbers must stay within
      0 to 255. */
   uint8_t section;
   uint32_t position;
   uint32_t label;
   UrgoEmitLabelRef *next;
   UrgoEmitLabelRef *nextInBucket;   /* same order as next, among one bucket's labels */
};

/* One shape for inputs, outputs, control points and patch inputs, so some fields have no meaning
   in some tables. With reg 3 and span 2, the declaration covers registers 3, 4 and 5. */
typedef struct UrgoEmitRegDecl {
   uint32_t semantic;     /* URGO_SEM_NONE: none */
   uint32_t semanticIndex;
   uint32_t reg;
   uint32_t arraySize;
   uint32_t interpolation;
   uint8_t mask;
   uint8_t stream;
   uint8_t span; /* registers after reg that the declaration covers too (text ranges) */
} UrgoEmitRegDecl;

typedef struct UrgoEmitSampler {
   UrgoOperand operand;
   uint8_t comparison;
} UrgoEmitSampler;

/* Serves both the resource and the UAV tables. The stride matters for structured buffers, whose
   constructors take one. */
typedef struct UrgoEmitResource {
   UrgoOperand operand;
   uint32_t descriptor;
   uint32_t stride;
} UrgoEmitResource;

/* Up to four values of one type share an entry, and used tells how many slots are taken. The type
   also indexes immOpenHead and immOpenTail, so it must be below URGO_EMIT_IMM_TYPES. */
typedef struct UrgoEmitImmediate {
   uint32_t values[4];
   uint32_t used;
   uint32_t type;
} UrgoEmitImmediate;

typedef struct UrgoEmitConstRange {
   uint32_t first;
   uint32_t last;
} UrgoEmitConstRange;

/* The ranges past count hold nothing valid. A program that needs more than 32 in one list ends in
   a fatal check. */
typedef struct UrgoEmitRangeList {
   UrgoEmitConstRange ranges[32];
   uint32_t count;
} UrgoEmitRangeList;

/* The slot is the entry's place in constBuffers, so it isn't stored, and declared marks which
   slots are in use. */
typedef struct UrgoEmitConstBuffer {
   uint32_t size;
   uint8_t declared;
} UrgoEmitConstBuffer;

typedef struct UrgoEmitIndexableTemp {
   uint32_t size;
   uint8_t mask;
   uint8_t declared;
} UrgoEmitIndexableTemp;

/* The word for raw register 5 is 1 + 2 + (5 << 2) = 23, and for structured register 5 it is 21. A
   raw declaration supplies a size, a structured one a stride and a count; both fields have 16 bits
   and hold at most 65535. */
typedef struct UrgoEmitSharedMemory {
   uint32_t word;        /* bit 0 declared, bit 1 raw, bits 2-17 register */
   uint16_t sizeOrStride;
   uint16_t count;
} UrgoEmitSharedMemory;

typedef struct UrgoEmitFunctionTable {
   uint32_t id;
   uint32_t bodyCount;
   uint32_t bodies[256];
} UrgoEmitFunctionTable;

typedef struct UrgoEmitInterface {
   uint32_t dynamicIndexing;
   uint32_t id;
   uint32_t arrayDim1;
   uint16_t tableCount;
   uint16_t arrayDim2;
   uint32_t tables[256];
} UrgoEmitInterface;

#define URGO_EMIT_MAX_INPUTS 32
#define URGO_EMIT_MAX_TABLE 128
/* Must stay a multiple of 32, because tempMap is sized by dividing it: 4160 / 32 gives 130 words,
   and a remainder would lose its bits. */
#define URGO_EMIT_TEMP_MAP_BITS 4160
#define URGO_EMIT_MAX_SAMPLERS 16
#define URGO_EMIT_MAX_RESOURCES 128
#define URGO_EMIT_MAX_UAVS 64
/* Counts entries, not values. With four slots to an entry there are 16384 value slots, and the
   arrays indexed by value slot must cover them all. */
#define URGO_EMIT_MAX_IMMEDIATES 4096
#define URGO_EMIT_IMM_TYPES 8
#define URGO_EMIT_ICB_WORDS 4096
#define URGO_EMIT_MAX_CBS 15
#define URGO_EMIT_MAX_INDEXABLE 4096
#define URGO_EMIT_MAX_INDEX_RANGES 16
/* The number of registers that can be declared, 0 to 8191, which fits the 16 register bits of
   UrgoEmitSharedMemory's word. */
#define URGO_EMIT_SHARED_MEMORY 8192
#define URGO_EMIT_MAX_BODIES 256
#define URGO_EMIT_MAX_FUNCTION_TABLES 256
#define URGO_EMIT_MAX_INTERFACES 253

/* The builder: one allocation holding every table at its full size. */
typedef struct UrgoEmitContext {
   /* The tables make this struct large: functionTables and interfaces alone take 256 * 1032 + 253
      * 1040 = 527312 bytes. Get it from UrgoEmit_Create and don't place one on the stack. */
   uint32_t stage;
   uint32_t instCount;
   UrgoEmitBuffer program;
   /* Instructions gather apart from the program words because the declarations that go ahead of
      them aren't complete until the last operand has been asked for. */
   UrgoEmitBuffer body;
   uint32_t currentSection;
   UrgoEmitLabelRef *labelRefs;
   /* Null while there are few references, so code that looks up a label must be ready to walk
      labelRefs instead. */
   UrgoEmitLabelRef **labelBuckets;  /* by label, made once there are many references */
   uint32_t labelRefCount;

   uint32_t inputCount;
   /* Kept apart from inputCount because some callers choose the register themselves, so the number
      of entries doesn't tell which register is free. */
   uint32_t nextInput;
   UrgoEmitRegDecl inputs[URGO_EMIT_MAX_INPUTS];
   uint32_t inputCPCount;
   UrgoEmitRegDecl inputCPs[URGO_EMIT_MAX_TABLE];
   uint32_t outputCPCount;
   UrgoEmitRegDecl outputCPs[URGO_EMIT_MAX_TABLE];
   uint32_t patchInputCount;
   UrgoEmitRegDecl patchInputs[URGO_EMIT_MAX_TABLE];
   uint32_t outputCount;
   uint32_t nextOutput;
   UrgoEmitRegDecl outputs[URGO_EMIT_MAX_TABLE];

   uint32_t tempCount;
   uint32_t tempMap[URGO_EMIT_TEMP_MAP_BITS / 32];

   uint32_t samplerCount;
   UrgoEmitSampler samplers[URGO_EMIT_MAX_SAMPLERS];
   uint32_t resourceCount;
   UrgoEmitResource resources[URGO_EMIT_MAX_RESOURCES];
   uint32_t uavCount;
   UrgoEmitResource uavs[URGO_EMIT_MAX_UAVS];

   /* These flags record that a stage register was asked for, so asking for it many times still
      leads to one declaration. The registers read by component have a mask in place of a flag. */
   uint8_t primIdUsed;
   uint8_t inputCoverageUsed;
   uint8_t gsInstanceIdUsed;
   /* Holds a register file, not a flag, because UrgoEmit_SpecialOutput tells the kinds of depth
      output apart by file. */
   uint32_t depthOutputFile;
   uint8_t outputCoverageUsed;
   uint8_t outputCPIdUsed;
   uint8_t forkInstanceIdUsed;
   uint8_t joinInstanceIdUsed;
   uint8_t domainPointMask;
   uint8_t threadIdMask;
   uint8_t threadGroupIdMask;
   uint8_t threadIdInGroupMask;
   uint8_t threadIdInGroupFlattenedUsed;

   UrgoEmitImmediate immediates[URGO_EMIT_MAX_IMMEDIATES];
   uint32_t immediateCount;
   uint32_t immediatesWritten;
   /*
    * Indexes over the immediates, made at the first one: every stored value
    * by (type, value), and per type the entries that still have room in
    * entry order. Lookups keep the first-match order a plain scan gives.
    */
   int32_t *immValueBuckets;
   /* Entry 3, slot 2 has number 3 * 4 + 2 = 14; dividing by 4 gives the entry back and the
      remainder gives the slot. */
   int32_t *immValueNext;            /* per value slot: entry * 4 + slot */
   /* An entry has to leave its type's list when its fourth slot fills. The tail lets a new entry
      be appended without a walk, which keeps the list in entry order. */
   int32_t immOpenHead[URGO_EMIT_IMM_TYPES];
   int32_t immOpenTail[URGO_EMIT_IMM_TYPES];
   int32_t *immOpenNext;             /* per entry */

   uint32_t icb[URGO_EMIT_ICB_WORDS];
   uint32_t icbSize;

   StateRefTable stateRefs;

   UrgoEmitRangeList constRanges;
   UrgoEmitRangeList scratchRanges;
   UrgoEmitRangeList intRanges;
   UrgoEmitRangeList boolRanges;

   UrgoEmitConstBuffer constBuffers[URGO_EMIT_MAX_CBS];
   UrgoEmitIndexableTemp indexableTemps[URGO_EMIT_MAX_INDEXABLE];
   /* Spares a scan of all 4096 entries. Ids may have gaps: with 0 and 7 declared this is 8, and
      entries 1 to 6 must be skipped by their declared flag. */
   uint32_t indexableTempEnd;   /* one past the highest declared id of the section */

   int32_t gsInputPrimitive;
   /* Indexed by output stream, 0 to 3. */
   uint32_t gsOutputTopology[4];
   int32_t gsMaxOutputVertices;
   uint32_t fsKind;
   int32_t inputCPCountProp;
   int32_t outputCPCountProp;
   uint32_t tessDomain;
   uint32_t tessPartitioning;
   uint32_t tessOutputPrimitive;
   float maxTessFactor;
   int32_t forkInstanceCount;
   int32_t joinInstanceCount;
   int32_t gsInstanceCount;

   uint32_t indexRangeCount;
   uint32_t indexRanges[URGO_EMIT_MAX_INDEX_RANGES][4];

   UrgoEmitSharedMemory sharedMemory[URGO_EMIT_SHARED_MEMORY];
   /* Works like indexableTempEnd: declaring register 5 raises it to at least 6, and the gaps below
      it have bit 0 of word clear. */
   uint32_t sharedMemoryEnd;    /* one past the highest declared register */

   uint8_t packedDeclarations;

   uint32_t functionBodies[URGO_EMIT_MAX_BODIES];
   uint32_t functionBodyCount;
   UrgoEmitFunctionTable functionTables[URGO_EMIT_MAX_FUNCTION_TABLES];
   uint32_t functionTableCount;
   UrgoEmitInterface interfaces[URGO_EMIT_MAX_INTERFACES];
   uint32_t interfaceCount;
} UrgoEmitContext;

/* A finished program. */
typedef struct UrgoProgramInfo {
   uint32_t *words;
   uint32_t capacity;
   /* The references gathered in the builder's own table while operands were made. They go with the
      words, which mean little without them. */
   StateRefTable stateRefs;
} UrgoProgramInfo;

/* Optional result of UrgoEmit_Finish: the last section's outputs. */
typedef struct UrgoEmitOutputList {
   uint32_t count;
   uint8_t entries[URGO_EMIT_MAX_TABLE][4];   /* register, semantic, index, mask */
} UrgoEmitOutputList;

/* Life cycle, sections and finishing. */
UrgoEmitContext *UrgoEmit_Create(uint32_t stage);
/* The choice is held in the builder until declarations are written, so make this call before that
   point. */
void UrgoEmit_EnablePackedDeclarations(UrgoEmitContext *ctx);
/* Outputs and kept properties belong to a section, so set them after beginning the section they
   are meant for. */
void UrgoEmit_BeginSection(UrgoEmitContext *ctx, uint32_t section);
/* Until this call the declarations exist as table entries, not as program words. Pass a null
   outputs when the list isn't wanted. */
void UrgoEmit_Finish(UrgoEmitContext *ctx, UrgoProgramInfo *info, UrgoEmitOutputList *outputs);
void UrgoEmit_Destroy(UrgoEmitContext *ctx);
/* Takes the words of a finished UrgoProgramInfo. They are released through this call, apart from
   the builder itself. */
void UrgoProgram_Free(uint32_t *words);

/* Inputs, outputs and stage registers. */
UrgoOperand UrgoEmit_InputNext(UrgoEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex,
                               uint32_t interpolation, uint32_t mask);
/* The caller picks the register here, while UrgoEmit_InputNext takes none and leaves the choice to
   the builder. */
UrgoOperand UrgoEmit_Input(UrgoEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex,
                           uint32_t reg, uint32_t interpolation, uint32_t mask);
UrgoOperand UrgoEmit_InputAt(UrgoEmitContext *ctx, uint32_t reg, uint32_t semantic,
                             uint32_t semanticIndex, uint32_t mask);
UrgoOperand UrgoEmit_InputAtArray(UrgoEmitContext *ctx, uint32_t reg, uint32_t semantic,
                                  uint32_t semanticIndex, uint32_t mask, uint32_t arraySize);
void UrgoEmit_DeclareGSInput(UrgoEmitContext *ctx, uint32_t vertexCount, uint32_t reg,
                             uint32_t semantic, uint32_t semanticIndex, uint32_t mask);
void UrgoEmit_DeclarePatchInput(UrgoEmitContext *ctx, uint32_t reg, uint32_t semantic,
                                uint32_t semanticIndex, uint32_t mask);
/* For a patch input without a semantic, the case that URGO_SEM_NONE marks in a declaration. */
void UrgoEmit_DeclarePatchInputPlain(UrgoEmitContext *ctx, uint32_t reg, uint32_t mask);
void UrgoEmit_DeclareInputControlPoint(UrgoEmitContext *ctx, uint32_t arraySize, uint32_t reg,
                                       uint32_t mask);
void UrgoEmit_DeclareOutputControlPoint(UrgoEmitContext *ctx, uint32_t arraySize, uint32_t reg,
                                        uint32_t mask);
UrgoOperand UrgoEmit_Output(UrgoEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex,
                            uint32_t mask);
/* The stream goes with the one given to UrgoEmit_SetGSOutputTopology, which has room for streams 0
   to 3. */
UrgoOperand UrgoEmit_OutputAtStream(UrgoEmitContext *ctx, uint32_t semantic,
                                    uint32_t semanticIndex, uint32_t reg, uint32_t mask,
                                    uint32_t stream);
UrgoOperand UrgoEmit_OutputAt(UrgoEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex,
                              uint32_t reg, uint32_t mask);
UrgoOperand UrgoEmit_SpecialOutput(UrgoEmitContext *ctx, uint32_t file);
uint32_t UrgoEmit_OutputCount(const UrgoEmitContext *ctx);
/* Size out with UrgoEmit_OutputCount first: it needs n rows of four bytes. */
bool UrgoEmit_GetOutputs(const UrgoEmitContext *ctx, uint8_t (*out)[4], uint32_t n);

/* Ask for this and the other stage registers through these calls even though the operand is always
   the same. An operand built by hand would leave the register undeclared. */
UrgoOperand UrgoEmit_PrimitiveId(UrgoEmitContext *ctx);
UrgoOperand UrgoEmit_InputCoverageMask(UrgoEmitContext *ctx);
UrgoOperand UrgoEmit_GSInstanceId(UrgoEmitContext *ctx);
UrgoOperand UrgoEmit_OutputControlPointId(UrgoEmitContext *ctx);
UrgoOperand UrgoEmit_ForkInstanceId(UrgoEmitContext *ctx);
UrgoOperand UrgoEmit_JoinInstanceId(UrgoEmitContext *ctx);
UrgoOperand UrgoEmit_ThreadIdInGroupFlattened(UrgoEmitContext *ctx);
UrgoOperand UrgoEmit_DomainPoint(UrgoEmitContext *ctx, uint32_t mask);
UrgoOperand UrgoEmit_ThreadId(UrgoEmitContext *ctx, uint32_t mask);
UrgoOperand UrgoEmit_ThreadGroupId(UrgoEmitContext *ctx, uint32_t mask);
UrgoOperand UrgoEmit_ThreadIdInGroup(UrgoEmitContext *ctx, uint32_t mask);

/* Constants, state references and temporaries. */
UrgoOperand UrgoEmit_Const(UrgoEmitContext *ctx, uint32_t reg);
UrgoOperand UrgoEmit_ConstScratch(UrgoEmitContext *ctx, uint32_t reg);
UrgoOperand UrgoEmit_ConstInt(UrgoEmitContext *ctx, uint32_t reg);
UrgoOperand UrgoEmit_ConstBool(UrgoEmitContext *ctx, uint32_t reg);
UrgoOperand UrgoEmit_DerivedRef(UrgoEmitContext *ctx, uint32_t index);
UrgoOperand UrgoEmit_CombinerRef(UrgoEmitContext *ctx, uint32_t item, uint32_t stage);
UrgoOperand UrgoEmit_MatrixRef(UrgoEmitContext *ctx, uint32_t matrix, uint32_t row);
UrgoOperand UrgoEmit_LightRef(UrgoEmitContext *ctx, uint32_t item, uint32_t light);
UrgoOperand UrgoEmit_VSConst(UrgoEmitContext *ctx, uint32_t type, uint32_t reg);
UrgoOperand UrgoEmit_PSConst(UrgoEmitContext *ctx, uint32_t type, uint32_t reg);
/* Needed for relative addressing, where an operand names a base register but the program may read
   others. First 10 and count 4 cover registers 10 to 13. */
void UrgoEmit_DeclareVSConstRange(UrgoEmitContext *ctx, uint32_t first, uint32_t count);
/* Returns a register number, not an operand, and one number stands for the whole block: if three
   temporaries start at 5, they are 5, 6 and 7, each made into an operand with UrgoEmit_Temp. */
uint32_t UrgoEmit_AllocTemps(UrgoEmitContext *ctx, uint32_t count);
/* The register can be handed out again afterwards, so emit the last instruction that reads it
   first. */
void UrgoEmit_FreeTemp(UrgoEmitContext *ctx, UrgoOperand temp);
/* A TEMP operand of a register (no table is touched). */
UrgoOperand UrgoEmit_Temp(uint32_t reg);

/* Immediates. */
UrgoOperand UrgoEmit_ImmFloat(UrgoEmitContext *ctx, const float *values, uint32_t count);
UrgoOperand UrgoEmit_ImmInt(UrgoEmitContext *ctx, const int32_t *values, uint32_t count);
UrgoOperand UrgoEmit_ImmBool(UrgoEmitContext *ctx, uint32_t flag);
/* Two doubles take two words each and so fill a whole four-word entry. */
UrgoOperand UrgoEmit_ImmDouble(UrgoEmitContext *ctx, double a, double b);
/* The values are raw 32-bit words and the type is part of the lookup, so equal bits of two types
   aren't shared. The count is at most 4, the size of one entry. */
UrgoOperand UrgoEmit_Imm(UrgoEmitContext *ctx, const uint32_t *values, uint32_t count,
                         uint32_t type);

/* Samplers, resources, UAVs and shared memory. */
UrgoOperand UrgoEmit_Sampler(UrgoEmitContext *ctx, uint32_t slot, uint32_t mode);
UrgoOperand UrgoEmit_SamplerDefault(UrgoEmitContext *ctx, uint32_t slot);
UrgoOperand UrgoEmit_Resource(UrgoEmitContext *ctx, uint32_t slot, uint32_t dim,
                              uint32_t returnX, uint32_t returnY, uint32_t returnZ,
                              uint32_t returnW, uint32_t sampleCount);
UrgoOperand UrgoEmit_StructuredBuffer(UrgoEmitContext *ctx, uint32_t slot, uint32_t stride);
UrgoOperand UrgoEmit_RawBuffer(UrgoEmitContext *ctx, uint32_t slot);
UrgoOperand UrgoEmit_TypedUAV(UrgoEmitContext *ctx, uint32_t slot, uint32_t dim,
                              uint32_t returnType, uint32_t globallyCoherent);
UrgoOperand UrgoEmit_RawUAV(UrgoEmitContext *ctx, uint32_t slot, uint32_t globallyCoherent);
UrgoOperand UrgoEmit_StructuredUAV(UrgoEmitContext *ctx, uint32_t slot, uint32_t stride,
                                   uint32_t globallyCoherent, uint32_t opc);
UrgoOperand UrgoEmit_DeclareSharedMemoryRaw(UrgoEmitContext *ctx, uint32_t reg, uint32_t size);
/* The block holds stride * count bytes: a stride of 16 and a count of 64 make 1024. */
UrgoOperand UrgoEmit_DeclareSharedMemoryStructured(UrgoEmitContext *ctx, uint32_t reg,
                                                   uint32_t stride, uint32_t count);

/* Instructions, labels and subroutines. */
uint32_t UrgoEmit_BeginInst(UrgoEmitContext *ctx, uint32_t opcode, uint32_t saturate,
                            uint32_t testNonZero, uint32_t dstCount, uint32_t srcCount,
                            UrgoInstExtras extras);
/* Call between UrgoEmit_BeginInst and UrgoEmit_EndInst, as many times as the dstCount announced
   there, and before the sources. */
void UrgoEmit_AddDst(UrgoEmitContext *ctx, UrgoOperand dst);
void UrgoEmit_AddSrc(UrgoEmitContext *ctx, UrgoOperand src);
/* Takes the position that UrgoEmit_BeginInst returned. The instruction's length depends on its
   operands and is known only now, so the start has to be found again. */
void UrgoEmit_EndInst(UrgoEmitContext *ctx, uint32_t position);
/* Does the begin, operands and end sequence in one call, for callers that have all operands at
   hand. */
void UrgoEmit_Inst(UrgoEmitContext *ctx, uint32_t opcode, uint32_t dstCount,
                   const UrgoOperand *dsts, uint32_t srcCount, const UrgoOperand *srcs,
                   UrgoInstExtras extras);
/* Lets a branch name a label that has no place yet: the word at position is noted now and filled
   in when UrgoEmit_ResolveLabel is called for that label. */
void UrgoEmit_AddLabelRef(UrgoEmitContext *ctx, uint32_t position, uint32_t label);
void UrgoEmit_PutLabelWord(UrgoEmitContext *ctx, uint32_t position, uint32_t value);
bool UrgoEmit_ResolveLabel(UrgoEmitContext *ctx, uint32_t label);
/* Ask this before finishing, because a reference still unresolved means a branch without a target. */
bool UrgoEmit_LabelsComplete(const UrgoEmitContext *ctx);
void UrgoEmit_BeginSub(UrgoEmitContext *ctx, uint32_t functionBody, uint32_t label);
uint32_t UrgoEmit_CurrentSub(const UrgoEmitContext *ctx);

/* Declarations only. */
void UrgoEmit_DeclareConstantBuffer(UrgoEmitContext *ctx, uint32_t slot, uint32_t size);
void UrgoEmit_DeclareIndexableTemp(UrgoEmitContext *ctx, uint32_t id, uint32_t size,
                                   uint32_t mask);
void UrgoEmit_SetImmediateConstantBuffer(UrgoEmitContext *ctx, const uint32_t *words,
                                         uint32_t count);
/* First 4 and count 3 cover registers 4, 5 and 6. The 2D form adds the outer index for registers
   that have two. */
void UrgoEmit_AddIndexRange(UrgoEmitContext *ctx, uint32_t file, uint32_t mask, uint32_t first,
                            uint32_t count);
void UrgoEmit_AddIndexRange2D(UrgoEmitContext *ctx, uint32_t file, uint32_t mask,
                              uint32_t outer, uint32_t first, uint32_t count);
void UrgoEmit_AddFunctionBody(UrgoEmitContext *ctx, uint32_t id);
void UrgoEmit_AddFunctionTable(UrgoEmitContext *ctx, uint32_t id, uint32_t count,
                               const uint32_t *bodies);
/* tableCount and arrayDim2 are kept in 16 bits, and tables has room for 256 ids, which is the
   tighter limit on tableCount. */
void UrgoEmit_AddInterface(UrgoEmitContext *ctx, uint32_t dynamicIndexing, uint32_t id,
                           uint32_t arrayDim1, uint32_t tableCount, uint32_t arrayDim2,
                           const uint32_t *tables);
/* The caller fixes the register and gives all four values, unlike the immediates above, where the
   builder chooses the entry and slots. */
void UrgoEmit_AddImmediateConstant(UrgoEmitContext *ctx, uint32_t reg, const uint32_t values[4]);

/* Properties kept and written with the section's declarations. */
void UrgoEmit_SetGSInputPrimitive(UrgoEmitContext *ctx, int32_t primitive);
void UrgoEmit_SetGSOutputTopology(UrgoEmitContext *ctx, uint32_t topology, uint32_t stream);
void UrgoEmit_SetGSMaxOutputVertices(UrgoEmitContext *ctx, int32_t count);
void UrgoEmit_SetFSKind(UrgoEmitContext *ctx, uint32_t kind);
void UrgoEmit_SetInputControlPointCount(UrgoEmitContext *ctx, int32_t count);
void UrgoEmit_SetOutputControlPointCount(UrgoEmitContext *ctx, int32_t count);
void UrgoEmit_SetTessDomain(UrgoEmitContext *ctx, uint32_t domain);
void UrgoEmit_SetTessPartitioning(UrgoEmitContext *ctx, uint32_t partitioning);
void UrgoEmit_SetTessOutputPrimitive(UrgoEmitContext *ctx, uint32_t primitive);
void UrgoEmit_SetMaxTessFactor(UrgoEmitContext *ctx, float factor);
void UrgoEmit_SetForkInstanceCount(UrgoEmitContext *ctx, int32_t count);
void UrgoEmit_SetJoinInstanceCount(UrgoEmitContext *ctx, int32_t count);
void UrgoEmit_SetGSInstanceCount(UrgoEmitContext *ctx, int32_t count);

/* Properties written at once, ahead of the current section's declarations. */
void UrgoEmit_SetRefactoringAllowed(UrgoEmitContext *ctx);
/* The builder has no field that remembers this or the other properties written at once, so call
   each one once, in the section it belongs to. */
void UrgoEmit_EnableRawAndStructuredBuffers(UrgoEmitContext *ctx);
void UrgoEmit_EnableDoublePrecision(UrgoEmitContext *ctx);
void UrgoEmit_ForceEarlyDepthStencil(UrgoEmitContext *ctx);
void UrgoEmit_SetThreadGroupSize(UrgoEmitContext *ctx, uint32_t x, uint32_t y, uint32_t z);

/*
 * Clip-distance outputs for the enabled user clip planes (bits 0-7 of
 * mask): DP4 of the position with each plane's state reference. Lives in
 * stateRef.cpp.
 */
void StateRef_EmitClipDistances(UrgoEmitContext *ctx, uint32_t mask, bool explicitRegisters,
                                UrgoOperand position);
