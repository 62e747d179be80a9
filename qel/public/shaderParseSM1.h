/*
 * shaderParseSM1.h --
 *
 *    Reader of Direct3D 9 shader bytecode (vs_1_0 to vs_3_0, ps_1_0 to
 *    ps_3_0): a cursor over the 32-bit token stream that hands out one
 *    instruction at a time with its parameter tokens gathered, and the
 *    opcode table that says how many operands each instruction takes.
 *    Every read is checked against the end of the stream; a failed check
 *    sets the reader's sticky error flag, after which every read fails.
 *    Nothing here allocates or logs; one reader per pass and thread.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The opcodes by name (SVGA3DOP_MOV is 1), the special tokens after them. */
enum {
#define SVGA3D_SHADER_OPCODE(op, NAME, name, dst, src, closes, opens, urgo) SVGA3DOP_##NAME = (op),
#include "shaderOpcodesSM1.def"
   SVGA3DOP_LAST = 96,
   SVGA3DOP_PHASE = 0xFFFD,
   SVGA3DOP_COMMENT = 0xFFFE,
   SVGA3DOP_END = 0xFFFF,
};

/* Register types: (bits 28-30) + 8 x (bits 11-12) of a parameter token. */
enum {
   SVGA3DREG_TEMP = 0,
   SVGA3DREG_INPUT = 1,
   SVGA3DREG_CONST = 2,
   SVGA3DREG_ADDR = 3,        /* the texture register in pixel shaders */
   SVGA3DREG_RASTOUT = 4,
   SVGA3DREG_ATTROUT = 5,
   SVGA3DREG_TEXCRDOUT = 6,   /* the general output from vs_3_0 on */
   SVGA3DREG_CONSTINT = 7,
   SVGA3DREG_COLOROUT = 8,
   SVGA3DREG_DEPTHOUT = 9,
   SVGA3DREG_SAMPLER = 10,
   SVGA3DREG_CONSTBOOL = 14,
   SVGA3DREG_LOOP = 15,
   SVGA3DREG_MISCTYPE = 17,
   SVGA3DREG_LABEL = 18,
   SVGA3DREG_PREDICATE = 19,
};

/* Source modifiers: bits 24-27 of a source parameter token. */
enum {
   SVGA3DSRCMOD_NONE = 0,
   SVGA3DSRCMOD_NEG = 1,
   SVGA3DSRCMOD_BIAS = 2,
   SVGA3DSRCMOD_ABS = 11,
   SVGA3DSRCMOD_ABSNEG = 12,
   SVGA3DSRCMOD_NOT = 13,
};

/* The implied relative-address token of the older models: a0.x. */
#define SVGA3D_SHADER_IMPLIED_RELATIVE 0xB0000000u

#define SVGA3D_SHADER_READER_ERROR 0x1u
#define SVGA3D_SHADER_READER_PIXEL 0x2u

typedef struct SVGA3dShaderReader {
   const uint32_t *start;
   const uint32_t *current;
   const uint32_t *end;
   uint32_t version;
   uint8_t flags;
} SVGA3dShaderReader;

/*
 * One instruction: word 0 the instruction token; for an ordinary
 * instruction 1-2 destination and its relative token, 3 + 2i and 4 + 2i
 * source i and its relative token, 11 the predicate; dcl 1 usage, 2
 * register; def and defi 1 register, 2-5 values; defb 1 register, 2 value.
 */
typedef struct SVGA3dShaderInstruction {
   uint32_t words[12];
} SVGA3dShaderInstruction;

#define SVGA3D_SHADER_URGO_NONE 171
#define SVGA3D_SHADER_URGO_UNSUPPORTED 172

typedef struct SVGA3dShaderOpcodeInfo {
   const char *mnemonic;
   uint32_t dstCount : 2;
   uint32_t srcCount : 3;
   uint32_t closesBlock : 1;
   uint32_t opensBlock : 1;
   uint32_t opcode : 16;
   uint32_t urgoOpcode : 8;
} SVGA3dShaderOpcodeInfo;

extern const SVGA3dShaderOpcodeInfo g_SVGA3dShaderOpcodeTable[SVGA3DOP_LAST + 1];

/* Token field helpers. */
static inline uint32_t
SVGA3dShader_Opcode(uint32_t token)
{
   return token & 0xFFFF;
}

static inline uint32_t
SVGA3dShader_SrcModifier(uint32_t token)
{
   return (token >> 24) & 0xF;
}

static inline uint32_t
SVGA3dShader_Controls(uint32_t token)
{
   return (token >> 16) & 7;
}

static inline uint32_t
SVGA3dShader_RegType(uint32_t token)
{
   return ((token >> 28) & 7) | ((token >> 11) & 3) << 3;
}

static inline uint32_t
SVGA3dShader_RegNum(uint32_t token)
{
   return token & 0x7FF;
}

static inline bool
SVGA3dShader_IsRelative(uint32_t token)
{
   return (token >> 13) & 1;
}

/* The row of an opcode, or NULL (above 96, and rows 47, 48, 49-63, 75). */
const SVGA3dShaderOpcodeInfo *SVGA3dShader_OpcodeInfo(uint32_t opcode);

bool SVGA3dShader_ReadWords(SVGA3dShaderReader *reader, uint32_t byteCount, void *destination);
bool SVGA3dShader_BeginRead(const uint32_t *tokens, uint32_t byteLength, bool isPixelShader,
                            SVGA3dShaderReader *reader);
bool SVGA3dShader_ReadToken(SVGA3dShaderReader *reader, SVGA3dShaderInstruction *instruction,
                            SVGA3dShaderOpcodeInfo *info);

static inline bool
SVGA3dShader_ReaderFailed(const SVGA3dShaderReader *reader)
{
   return (reader->flags & SVGA3D_SHADER_READER_ERROR) != 0;
}

#ifdef __cplusplus
}
#endif
