/*
 * shaderParseSM4.h --
 *
 *    Shader-model 4.0, 4.1 and 5.0 programs as the display program keeps
 *    them: the opcode table shared by the parser, the disassembler, the
 *    translation to URGO and the DXBC emitter, and the instruction and
 *    operand records the parser fills and the emitter reads.
 *
 *    Token words are little-endian. The version token holds the version
 *    byte (0x40, 0x41, 0x50) in bits 0-7 and the bytecode program type
 *    (0 pixel, 1 vertex, 2 geometry, 3 hull, 4 domain, 5 compute) in bits
 *    16-31; the system keeps the stage as SM4ProgramType, where pixel and
 *    vertex swap places.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "urgoScan.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SM4ProgramType: the same numbering as the URGO stage. */
enum {
   SM4_PROGRAM_VS = 0,
   SM4_PROGRAM_PS = 1,
   SM4_PROGRAM_GS = 2,
   SM4_PROGRAM_HS = 3,
   SM4_PROGRAM_DS = 4,
   SM4_PROGRAM_CS = 5,
};

/*
 * Stage-mask bits of an opcode row: 0 VS 4.0, 1 GS 4.0, 2 PS 4.0, 3 CS 4.0,
 * 4-7 the same at 4.1, 8 VS 5.0, 9 HS, 10 DS, 11 GS, 12 PS, 13 CS 5.0.
 * A program's bit is its version's mask AND its stage's mask.
 */
enum {
   SM4_STAGES_40 = 0x000F,
   SM4_STAGES_41 = 0x00F0,
   SM4_STAGES_50 = 0x3F00,
   SM4_STAGES_VS = 0x0111,
   SM4_STAGES_PS = 0x1044,
   SM4_STAGES_GS = 0x0822,
   SM4_STAGES_HS = 0x0200,
   SM4_STAGES_DS = 0x0400,
   SM4_STAGES_CS = 0x2088,
};

/* Row flags. */
enum {
   SM4_OPFLAG_SATURATE = 0x1,
   SM4_OPFLAG_TEXEL_OFFSETS = 0x2,
   SM4_OPFLAG_REGISTER_RESULT = 0x4,
   SM4_OPFLAG_ATOMIC = 0x400,
};

/* Source flags. */
enum {
   SM4_SRCFLAG_SCALAR = 0x40,
   SM4_SRCFLAG_CONDITION = 0x100,
   SM4_SRCFLAG_ONE_COMPONENT = 0x200,
};

/* Opcodes named by the code. */
enum {
   SM4_OP_IF = 31,
   SM4_OP_MOV = 54,
   SM4_OP_RESINFO = 61,
   SM4_OP_SAMPLE = 69,
   SM4_OP_DCL_SAMPLER = 90,
   SM4_OP_DCL_INPUT_SGV = 96,
   SM4_OP_DCL_INPUT_SIV = 97,
   SM4_OP_DCL_INPUT_PS = 98,
   SM4_OP_DCL_INPUT_PS_SGV = 99,
   SM4_OP_DCL_INPUT_PS_SIV = 100,
   SM4_OP_DCL_OUTPUT_SGV = 102,
   SM4_OP_DCL_OUTPUT_SIV = 103,
   SM4_OP_DCL_TEMPS = 104,
   SM4_OP_DCL_GLOBAL_FLAGS = 106,
   SM4_OP_ESCAPE = 107,
   SM4_OP_SAMPLEINFO = 111,
   SM4_OP_INTERFACE_CALL = 120,
   SM4_OP_SYNC = 190,
   SM4_OP_COUNT = 218,
};

/* Operand types named by the code. */
enum {
   SM4_OPERAND_TEMP = 0,
   SM4_OPERAND_INPUT = 1,
   SM4_OPERAND_OUTPUT = 2,
   SM4_OPERAND_INDEXABLE_TEMP = 3,
   SM4_OPERAND_IMM32 = 4,
   SM4_OPERAND_IMM64 = 5,
   SM4_OPERAND_SAMPLER = 6,
   SM4_OPERAND_RESOURCE = 7,
   SM4_OPERAND_CONSTANT_BUFFER = 8,
   SM4_OPERAND_NULL = 13,
};

typedef struct SM4OpcodeInfo {
   const char *mnemonic;
   uint8_t dstCount;
   uint8_t srcCount;
   uint32_t dataClass;      /* 0 none, 1 float, 2 untyped/unsigned, 3 signed, 4 double */
   uint32_t stageMask;
   uint32_t flags;          /* SM4_OPFLAG_* */
   uint32_t srcFlags[6];    /* SM4_SRCFLAG_* and carried bits, per source */
} SM4OpcodeInfo;

/* The first nine words of an operand. */
typedef struct SM4OperandHeader {
   uint32_t numComponents;   /* 0 none, 1 one, 2 four */
   uint32_t selectionMode;   /* 0 mask, 1 swizzle, 2 select-one */
   uint32_t swizzle[4];
   uint32_t type;
   uint32_t indexDimension;
   uint32_t modifier;        /* 0 none, 1 neg, 2 abs, 3 abs then neg */
} SM4OperandHeader;

typedef struct SM4OperandIndex {
   uint32_t representation;  /* 0 immediate, 2 relative, 3 immediate + relative */
   uint32_t immediate;
   SM4OperandHeader relative;
   uint32_t relativeIndex0;
   uint32_t relativeIndex1;
} SM4OperandIndex;

typedef struct SM4Operand {
   uint32_t numComponents;
   uint32_t selectionMode;
   uint32_t swizzle[4];
   uint32_t type;
   uint32_t indexDimension;
   uint32_t modifier;
   /* For immediate operands the first four words of index 0 hold x, y, z, w. */
   SM4OperandIndex index[2];
} SM4Operand;

typedef struct SM4Instruction {
   uint32_t opcode;
   uint32_t dstCount;
   uint32_t srcCount;
   uint32_t reserved;
   uint32_t control;
   uint32_t payload[6];
   SM4Operand dst[2];
   SM4Operand src[5];
   uint8_t saturate;
   int8_t offsetU;
   int8_t offsetV;
   int8_t offsetW;
   uint8_t hasResourceDim;
   uint32_t resourceDim;
   uint8_t hasReturnType;
   uint32_t returnType[4];
} SM4Instruction;

const SM4OpcodeInfo *ShaderParseSM4_OpcodeInfo(uint32_t opcode, uint32_t control);

/* Magic of the signature trailer that follows the program's words. */
#define SM4_SIGNATURE_TRAILER_MAGIC 0x08A92D12u
#define SM4_MAX_SIGNATURE_ENTRIES 256
#define SM4_MAX_INSTRUCTIONS 31775

/*
 * A parsed program. Its arrays come from the memory kind "Shim3DParse"
 * and belong to the caller until ShaderParseSM4_FreeProgram. The record
 * array of a program of more than half the instruction limit is one the
 * process keeps after the first such parse: freeing the program gives it
 * back for the next, and it stays counted in the kind.
 */
typedef struct SM4Program {
   uint32_t programType;          /* SM4_PROGRAM_* */
   uint32_t version;              /* 40, 41 or 50 */
   SM4Instruction *instructions;
   uint32_t instructionCount;
   SM4Signatures signatures;      /* copies of the trailer's entries */
   uint32_t labelCount;
} SM4Program;

/* Parse options of ShaderParseSM4_Validate. */
enum {
   SM4_PARSE_ALLOW_SM5 = 0x1,     /* version 5.0 and compute programs */
   SM4_PARSE_EXTENDED = 0x2,      /* the escape opcode and the legacy relaxations */
};

/*
 * Guest bytecode in: false for anything the strict checks refuse. On false
 * the program holds the records built so far and must only be freed.
 */
bool ShaderParseSM4_ParseProgram(const uint32_t *tokens, uint32_t byteLength,
                                 SM4Program *program);
bool ShaderParseSM4_Validate(uint32_t expectedProgramType, const uint32_t *tokens,
                             uint32_t byteLength, uint32_t options);
void ShaderParseSM4_FreeProgram(SM4Program *program);
/* Word i of an immediate operand (the words sit where the indices would). */
uint32_t ShaderParseSM4_ImmWord(const SM4Operand *op, uint32_t i);

/* Signature system-value name 1-22 to the URGO semantic; others are fatal. */
uint32_t ShaderParseSM4_SystemValueIndex(uint32_t name);

/* Operand rules shared with the readers of parsed programs. */
bool ShaderParseSM4_OperandTypeAllowed(uint32_t type, uint32_t position, uint32_t opcode,
                                       uint32_t control, uint32_t bytecodeProgramType);
bool ShaderParseSM4_OperandTypeForVersion(const SM4Program *program, bool shaderInterfaces,
                                          uint32_t type);
bool ShaderParseSM4_NoRelativeIndex(uint32_t opcode);

#ifdef __cplusplus
}
#endif
