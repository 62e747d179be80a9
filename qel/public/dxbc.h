/*
 * dxbc.h --
 *
 *    Shader-model 4/5 programs out: the token emitter turns SM4Instruction
 *    records back into token words, held in the four sections of a
 *    DXBCWriter; the container writer joins them with the signatures into
 *    a DXBC container. Pure computation on caller-owned memory; the
 *    sections come from the memory kind "DX11Renderer".
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "shaderParseSM4.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DXBC_SECTION_COUNT 4

typedef struct DXBCWordStream {
   uint32_t *words;
   uint32_t count;
   uint32_t capacity;
} DXBCWordStream;

typedef struct DXBCWriter {
   DXBCWordStream sections[DXBC_SECTION_COUNT];
   uint32_t programType;    /* bytecode numbering: 0 pixel, 1 vertex, ... */
   uint32_t featureFlags;   /* bit 0: double-precision operations */
} DXBCWriter;

typedef struct DXBCInterfaceSlot {
   uint16_t firstSlot;
   uint16_t slotCount;
   uint16_t classCount;
} DXBCInterfaceSlot;

typedef struct DXBCInterfaceInfo {
   DXBCInterfaceSlot slots[256];
   uint32_t slotRecordCount;
   uint32_t classCount;     /* 0: no interfaces chunk */
} DXBCInterfaceInfo;

/* Writer and sections; positions are word indices within a section. */
void DXBC_InitWriter(DXBCWriter *writer);
void DXBC_FreeWriter(DXBCWriter *writer);
void DXBC_SetProgramType(DXBCWriter *writer, uint32_t type);
uint32_t DXBCStream_Push(DXBCWordStream *stream, uint32_t word);
uint32_t DXBC_Push(DXBCWriter *writer, uint32_t section, uint32_t word);
uint32_t DXBC_Reserve(DXBCWriter *writer, uint32_t section);
void DXBC_Patch(DXBCWriter *writer, uint32_t section, uint32_t position, uint32_t word);
void DXBC_MergeSections(DXBCWriter *writer);
size_t DXBC_MaxSerializedSize(const DXBCWriter *writer);

/* Operand builders: each returns a modified copy. */
SM4Operand DXBC_Operand(uint32_t type);
SM4Operand DXBC_ImmInt(uint32_t value);
SM4Operand DXBC_ImmFloat(float value);
SM4Operand DXBC_ImmInt4(uint32_t x, uint32_t y, uint32_t z, uint32_t w);
SM4Operand DXBC_ImmFloat4(float x, float y, float z, float w);
SM4Operand DXBC_Imm64(uint32_t x, uint32_t y, uint32_t z, uint32_t w);
SM4Operand DXBC_OperandMask(SM4Operand op, uint32_t mask);
SM4Operand DXBC_OperandAndMask(SM4Operand op, uint32_t mask);
SM4Operand DXBC_OperandSelect(SM4Operand op, uint32_t c);
SM4Operand DXBC_OperandSwizzle(SM4Operand op, uint32_t x, uint32_t y, uint32_t z, uint32_t w);
SM4Operand DXBC_OperandReplicate(SM4Operand op, uint32_t c);
SM4Operand DXBC_OperandAbs(SM4Operand op);
SM4Operand DXBC_OperandNeg(SM4Operand op);
SM4Operand DXBC_OperandIndex0Imm(SM4Operand op, uint32_t value);
SM4Operand DXBC_OperandIndex1Imm(SM4Operand op, uint32_t value);
SM4Operand DXBC_OperandIndex0Rel(SM4Operand op, uint32_t offset, SM4Operand reg);
SM4Operand DXBC_OperandIndex1Rel(SM4Operand op, uint32_t offset, SM4Operand reg);

/* Immediate word i (0-3) of an immediate operand. */
uint32_t DXBC_OperandImmWord(const SM4Operand *op, uint32_t i);

/* Instruction constructors: D destinations, S sources, the rest zero. */
SM4Instruction DXBC_Inst(uint32_t opcode);
SM4Instruction DXBC_InstS(uint32_t opcode, SM4Operand s0);
SM4Instruction DXBC_InstSS(uint32_t opcode, SM4Operand s0, SM4Operand s1);
SM4Instruction DXBC_InstD(uint32_t opcode, SM4Operand d0);
SM4Instruction DXBC_InstDS(uint32_t opcode, SM4Operand d0, SM4Operand s0);
SM4Instruction DXBC_InstDSS(uint32_t opcode, SM4Operand d0, SM4Operand s0, SM4Operand s1);
SM4Instruction DXBC_InstDSSS(uint32_t opcode, SM4Operand d0, SM4Operand s0, SM4Operand s1,
                             SM4Operand s2);
SM4Instruction DXBC_InstDSSSS(uint32_t opcode, SM4Operand d0, SM4Operand s0, SM4Operand s1,
                              SM4Operand s2, SM4Operand s3);
SM4Instruction DXBC_InstDSSSSS(uint32_t opcode, SM4Operand d0, SM4Operand s0, SM4Operand s1,
                               SM4Operand s2, SM4Operand s3, SM4Operand s4);
SM4Instruction DXBC_InstDDS(uint32_t opcode, SM4Operand d0, SM4Operand d1, SM4Operand s0);
SM4Instruction DXBC_InstDDSS(uint32_t opcode, SM4Operand d0, SM4Operand d1, SM4Operand s0,
                             SM4Operand s1);
SM4Instruction DXBC_InstDDSSS(uint32_t opcode, SM4Operand d0, SM4Operand d1, SM4Operand s0,
                              SM4Operand s1, SM4Operand s2);

void DXBC_InstSetControl(SM4Instruction *inst, uint32_t control);
void DXBC_InstSetTestNonZero(SM4Instruction *inst, bool nonZero);
void DXBC_InstSetSaturate(SM4Instruction *inst, uint8_t saturate);
void DXBC_InstSetSystemValue(SM4Instruction *inst, uint32_t name);
void DXBC_InstSetOffsets(SM4Instruction *inst, int8_t u, int8_t v, int8_t w);

/* Encoders. */
uint32_t DXBC_EmitOperandToken(DXBCWriter *writer, uint32_t section, uint32_t rep0,
                               uint32_t rep1, const SM4OperandHeader *header);
uint32_t DXBC_EmitOperandIndex(DXBCWriter *writer, uint32_t section,
                               const SM4OperandIndex *index);
uint32_t DXBC_EmitOperand(DXBCWriter *writer, uint32_t section, const SM4Operand *op);
void DXBC_EmitInstruction(DXBCWriter *writer, uint32_t section, const SM4Instruction *inst);
uint32_t DXBC_SystemValueToken(uint32_t name);
uint32_t DXBC_SerializeInterfaces(const DXBCInterfaceInfo *info, uint32_t *out);

/* Container checksum: MD5 with the DXBC final block, over N words. */
void DXBC_Checksum(const void *words, uint32_t wordCount, uint8_t out[16]);
void DXBC_MD5Transform(uint32_t state[4], const void *block);

#ifdef __cplusplus
}
#endif

/*
 * The container writer (dxbcSerialize).
 */
#ifdef __cplusplus
extern "C" {
#endif

#define DXBC_MAX_SIGNATURE_ENTRIES 128
#define DXBC_MAX_SEMANTIC 32

typedef struct DXBCSignatureEntry {
   uint32_t componentType;
   uint32_t registerIndex;
   uint32_t mask;       /* low byte written */
   uint32_t semantic;   /* 0-7 URGO semantic, 8-23 index, 24-25 stream */
} DXBCSignatureEntry;

typedef struct DXBCSignatureSet {
   uint32_t inputCount;
   DXBCSignatureEntry inputs[DXBC_MAX_SIGNATURE_ENTRIES];
   uint32_t outputCount;
   DXBCSignatureEntry outputs[DXBC_MAX_SIGNATURE_ENTRIES];
   uint32_t patchConstantCount;
   DXBCSignatureEntry patchConstants[DXBC_MAX_SIGNATURE_ENTRIES];
} DXBCSignatureSet;

/* Null when no name exists (a semantic above 32, a pixel output not 1, 4, 13). */
const char *DXBC_SignatureSemanticName(uint32_t semantic, uint32_t programType, bool isOutput,
                                       uint32_t *semanticIndex);
int DXBC_CompareSignatureEntries(const void *a, const void *b);
uint32_t DXBC_SerializeSignature(uint32_t programType, uint32_t fourcc, uint32_t count,
                                 const DXBCSignatureEntry *entries, bool isOutput,
                                 uint32_t *out);
/* Size in bytes, or 0 (nothing written past capacity) for what cannot be written. */
uint32_t DXBC_Serialize(const DXBCWriter *writer, const DXBCInterfaceInfo *interfaces,
                        const DXBCSignatureSet *signatures, uint32_t version, uint8_t *out,
                        size_t capacity);
const uint8_t *DXBC_FindShaderChunk(const uint8_t *container, uint32_t size,
                                    uint32_t *chunkSize);

#ifdef __cplusplus
}
#endif
