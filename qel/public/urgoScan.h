/*
 * urgoScan.h --
 *
 *    URGO, the display program's intermediate shader language, as its
 *    readers see it: the word format of a program, the token reader and
 *    walker (qel/lib/urgo/urgoParse), the opcode table, and the program
 *    scanner with its summaries (qel/lib/urgo/urgoScan). Programs are
 *    written only by the builder (qel/lib/stateFFP/urgoEmit).
 *
 *    A program is an array of 32-bit words in host order:
 *
 *      word  bits   meaning
 *      0     0-7    header length in words (2; a reader skips a longer one)
 *      0     8-31   body length in words
 *      1     0-3    stage: 0 VERT 1 FRAG 2 GEOM 3 HULL 4 DOMA 5 COMP
 *      ...          tokens; bits 0-2 of a token's first word give its kind:
 *                   0 DCL, 1 IMM, 2 INST, 3 PROPERTY, 4 SECTION, 5-7 a
 *                   one-word token that readers skip
 *
 *    INST first word: 3-10 length, 11-18 opcode, 19 saturate, 20-21
 *    destinations, 22-25 sources, 26 label word, 27 texel offsets, 28 test
 *    non-zero, 29 return types, 30 resource dimension, 31 extra flags. The
 *    optional words follow in the order label, offsets, dimension, return
 *    types, extra flags; then the destination and source operand tokens.
 *
 *    Readers run on any thread; they keep all state in caller records.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* Token kinds. */
enum {
   URGO_TOKEN_DCL = 0,
   URGO_TOKEN_IMM = 1,
   URGO_TOKEN_INST = 2,
   URGO_TOKEN_PROPERTY = 3,
   URGO_TOKEN_SECTION = 4,
};

/* Stages. */
enum {
   URGO_STAGE_VERT = 0,
   URGO_STAGE_FRAG = 1,
   URGO_STAGE_GEOM = 2,
   URGO_STAGE_HULL = 3,
   URGO_STAGE_DOMA = 4,
   URGO_STAGE_COMP = 5,
};

/* Register files (6 bits). */
enum {
   URGO_FILE_NULL = 0,
   URGO_FILE_CONST = 1,
   URGO_FILE_IN = 2,
   URGO_FILE_OUT = 3,
   URGO_FILE_TEMP = 4,
   URGO_FILE_SAMP = 5,
   URGO_FILE_IMM = 6,
   URGO_FILE_IMMX = 7,
   URGO_FILE_TEMPX = 8,
   URGO_FILE_RES = 9,
   URGO_FILE_CONSTINT = 10,
   URGO_FILE_CONSTBOOL = 11,
   URGO_FILE_CB = 12,
   URGO_FILE_PRIMID = 13,
   URGO_FILE_CONSTSCRATCH = 14,
   URGO_FILE_OUTDEPTH = 15,
   URGO_FILE_RASTERIZER = 16,
   URGO_FILE_OUTPUT_COVERAGE_MASK = 17,
   URGO_FILE_OUTPUT_CONTROL_POINT_ID = 18,
   URGO_FILE_INPUT_FORK_INSTANCE_ID = 19,
   URGO_FILE_INPUT_DOMAIN_POINT = 20,
   URGO_FILE_INPUT_CONTROL_POINT = 21,
   URGO_FILE_STREAM = 22,
   URGO_FILE_INPUT_GS_INSTANCE_ID = 23,
   URGO_FILE_INPUT_PATCH_CONSTANT = 24,
   URGO_FILE_UAV = 25,
   URGO_FILE_INPUT_COVERAGE_MASK = 26,
   URGO_FILE_INPUT_JOIN_INSTANCE_ID = 27,
   URGO_FILE_OUTPUT_CONTROL_POINT = 28,
   URGO_FILE_OUTPUT_DEPTH_GREATER_EQUAL = 29,
   URGO_FILE_OUTPUT_DEPTH_LESS_EQUAL = 30,
   URGO_FILE_INPUT_THREAD_ID = 31,
   URGO_FILE_INPUT_THREAD_GROUP_ID = 32,
   URGO_FILE_INPUT_THREAD_ID_IN_GROUP = 33,
   URGO_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED = 34,
   URGO_FILE_THREAD_GROUP_SHARED_MEMORY = 35,
   URGO_FILE_FUNCTION_BODY = 36,
   URGO_FILE_FUNCTION_TABLE = 37,
   URGO_FILE_INTERFACE = 38,
   URGO_FILE_THIS_POINTER = 39,
   URGO_FILE_COUNT = 40,
};

/* Opcodes: URGO_OP_MOV = 0 ... URGO_OP_DFRC = 170, then the count. */
enum {
#define URGO_OP(name, number, dsts, srcs, flow, drop, rise, srcClass, dbl) URGO_OP_##name = number,
#include "urgoOps.def"
#undef URGO_OP
   URGO_OP_COUNT
};

/* Immediate types. */
enum {
   URGO_IMM_FLT32 = 0,
   URGO_IMM_UINT32 = 1,
   URGO_IMM_INT32 = 2,
   URGO_IMM_BOOL = 3,
   URGO_IMM_ARRAY32 = 4,
   URGO_IMM_DOUBLE = 5,
};

/* Properties. */
enum {
   URGO_PROP_GS_INPUT_PRIMITIVE = 0,
   URGO_PROP_GS_OUTPUT_PRIMITIVE = 1,
   URGO_PROP_GS_MAX_OUTPUT_VERTICES = 2,
   URGO_PROP_INDEX_RANGE = 3,
   URGO_PROP_FS_KIND = 4,
   URGO_PROP_INPUT_CONTROL_POINT_COUNT = 5,
   URGO_PROP_OUTPUT_CONTROL_POINT_COUNT = 6,
   URGO_PROP_TESS_DOMAIN = 7,
   URGO_PROP_TESS_PARTITIONING = 8,
   URGO_PROP_TESS_OUTPUT_PRIMITIVE = 9,
   URGO_PROP_HS_MAX_TESS_FACTOR = 10,
   URGO_PROP_HS_FORK_INSTANCE_COUNT = 11,
   URGO_PROP_HS_JOIN_INSTANCE_COUNT = 12,
   URGO_PROP_GS_INSTANCE_COUNT = 13,
   URGO_PROP_REFACTORING_ALLOWED = 14,
   URGO_PROP_ENABLE_RAW_AND_STRUCTURED_BUFFERS = 15,
   URGO_PROP_ENABLE_DOUBLE_PRECISION_FLOAT_OPS = 16,
   URGO_PROP_FORCE_EARLY_DEPTH_STENCIL = 17,
   URGO_PROP_THREAD_GROUP_COUNT = 18,
};

/*
 * A tessellation domain (isoline, triangle, quad), partitioning (integer,
 * pow2, fractional odd, fractional even) or output primitive (point,
 * line, cw, ccw) that has a name: the only values a renderer can lay out.
 */
static inline bool
UrgoScan_TessPropertyNamed(uint32_t id, uint32_t value)
{
   return value <= 3 && (id != URGO_PROP_TESS_DOMAIN || value <= 2);
}

/* Sections of a HULL program. */
enum {
   URGO_SECTION_DEFAULT = 0,
   URGO_SECTION_HS_DECLS = 1,
   URGO_SECTION_HS_CONTROL_POINT_PHASE = 2,
   URGO_SECTION_HS_FORK_PHASE = 3,
   URGO_SECTION_HS_JOIN_PHASE = 4,
};

/* Return types. */
enum {
   URGO_RET_UNORM = 0,
   URGO_RET_SNORM = 1,
   URGO_RET_SINT = 2,
   URGO_RET_UINT = 3,
   URGO_RET_FLOAT = 4,
   URGO_RET_MIXED = 5,
   URGO_RET_DOUBLE = 6,
   URGO_RET_CONTINUED = 7,
   URGO_RET_UNUSED = 8,
};

/* Resource dimensions. */
enum {
   URGO_DIM_UNKNOWN = 0,
   URGO_DIM_1D = 1,
   URGO_DIM_2D = 2,
   URGO_DIM_3D = 3,
   URGO_DIM_CUBE = 4,
   URGO_DIM_1DARRAY = 5,
   URGO_DIM_2DARRAY = 6,
   URGO_DIM_BUFFER = 7,
   URGO_DIM_2DMS = 8,
   URGO_DIM_2DMSARRAY = 9,
   URGO_DIM_CUBEARRAY = 10,
   URGO_DIM_RAW_BUFFER = 11,
   URGO_DIM_STRUCTURED_BUFFER = 12,
};

/* Interpolation modes. */
enum {
   URGO_INTERP_CONSTANT = 0,
   URGO_INTERP_LINEAR = 1,
   URGO_INTERP_PERSPECTIVE = 2,
   URGO_INTERP_LINEAR_CENTROID = 3,
   URGO_INTERP_LINEAR_SAMPLE = 4,
   URGO_INTERP_PERSPECTIVE_CENTROID = 5,
   URGO_INTERP_PERSPECTIVE_SAMPLE = 6,
};

/* UAV kinds. */
enum {
   URGO_UAV_TYPED = 0,
   URGO_UAV_RAW = 1,
   URGO_UAV_STRUCTURED = 2,
};

/* Semantics (33 and above: none). */
enum {
   URGO_SEM_POSITION = 0,
   URGO_SEM_COLOR = 1,
   URGO_SEM_FOG = 2,
   URGO_SEM_PSIZE = 3,
   URGO_SEM_GENERIC = 4,
   URGO_SEM_NORMAL = 5,
   URGO_SEM_PRIM_ID = 6,
   URGO_SEM_INSTANCEID = 7,
   URGO_SEM_BLENDWEIGHT = 8,
   URGO_SEM_BLENDINDICES = 9,
   URGO_SEM_TANGENT = 10,
   URGO_SEM_BINORMAL = 11,
   URGO_SEM_TESSFACTOR = 12,
   URGO_SEM_DEPTH = 13,
   URGO_SEM_SAMPLE = 14,
   URGO_SEM_VIEWPORTINDEX = 15,
   URGO_SEM_VERTEXID = 16,
   URGO_SEM_LAYER = 17,
   URGO_SEM_CLIP_DISTANCE = 18,
   URGO_SEM_CULL_DISTANCE = 19,
   URGO_SEM_IS_FRONTFACE = 20,
   URGO_SEM_FIRST_TESSFACTOR = 21,   /* 21-32: the final tessellation factors */
   URGO_SEM_LAST_TESSFACTOR = 32,
   URGO_SEM_NONE = 33,
};

/* System values of signature entries. */
enum {
   URGO_SV_UNDEFINED = 0,
   URGO_SV_POSITION = 1,
   URGO_SV_CLIP_DISTANCE = 2,
   URGO_SV_CULL_DISTANCE = 3,
};

/* Swizzles. */
#define URGO_SWIZZLE(x, y, z, w) ((uint32_t)((x) | (y) << 2 | (z) << 4 | (w) << 6))
#define URGO_SWIZZLE_IDENTITY 0xE4u

/*
 * Signature records of a parsed shader model 4/5 program (declared here
 * for the readers; the SM4 parser fills them).
 */
typedef struct SM4SignatureEntry {
   uint32_t registerIndex;   /* 0xFFFFFFFF: an element without a register */
   uint32_t systemValue;     /* URGO_SV_* numbering */
   uint32_t mask;            /* bit 0 = x */
   uint32_t componentType;
   uint32_t minPrecision;
} SM4SignatureEntry;

typedef struct SM4Signatures {
   uint32_t inputCount;
   uint32_t outputCount;
   uint32_t patchConstantCount;
   SM4SignatureEntry *inputs;
   SM4SignatureEntry *outputs;
   SM4SignatureEntry *patchConstants;
} SM4Signatures;

/* One row of the opcode table. */
typedef struct UrgoOpcodeInfo {
   uint8_t operands;     /* 0-2 destinations, 3-5 sources, 7 flow flag */
   uint8_t indent;       /* 0-1 drop before (signed), 2-3 rise after (signed) */
   const char *name;
   uint32_t opcode;
} UrgoOpcodeInfo;

/*
 * A relative index as the reader decodes it: the register and component
 * that hold the index value.
 */
typedef struct UrgoRelIndex {
   uint8_t file;
   uint8_t component;     /* 0 x ... 3 w */
   bool hasIndex2;        /* the index register is two-dimensional */
   uint16_t index;        /* its first index (15 bits) */
   uint16_t index2;       /* its second index */
} UrgoRelIndex;

/*
 * A destination operand: the words as they stand (absent words are 0) and
 * their fields. Index fields are raw: a relative index holds a signed
 * constant in the field's width (16 bits here, 15 for a source).
 */
typedef struct UrgoDstRecord {
   uint32_t token;
   uint32_t rel;          /* relative-index word of the first index */
   uint32_t relIndex2;    /* its index register's second-index word */
   uint32_t dim2;         /* second-dimension word */
   uint32_t rel2;         /* relative-index word of the second index */
   uint32_t rel2Index2;
   uint8_t file;
   uint8_t mask;          /* write mask: bit 0 x ... bit 3 w */
   bool relative;         /* first index relative: relIndex */
   bool hasIndex2;        /* a second index: index2 */
   bool relative2;        /* second index relative: rel2Index */
   uint16_t index;
   uint16_t index2;
   UrgoRelIndex relIndex;
   UrgoRelIndex rel2Index;
} UrgoDstRecord;

typedef struct UrgoSrcRecord {
   uint32_t token0;
   uint32_t token1;
   uint32_t rel;
   uint32_t relIndex2;
   uint32_t dim2;
   uint32_t rel2;
   uint32_t rel2Index2;
   uint8_t file;
   uint8_t swizzle;       /* four 2-bit selectors, x in bits 0-1; identity 0xE4 */
   bool relative;
   bool hasIndex2;
   bool relative2;
   bool absolute;
   bool negate;           /* applied after the absolute value */
   bool scalar;           /* the single component the x selector names */
   uint16_t index;
   uint16_t index2;
   UrgoRelIndex relIndex;
   UrgoRelIndex rel2Index;
} UrgoSrcRecord;

#define URGO_MAX_DST 2
#define URGO_MAX_SRC 5
#define URGO_MAX_PROPERTY_VALUES 52

typedef struct UrgoTokenDcl {
   uint32_t file;           /* register file of the first word */
   uint32_t range;          /* bits 0-15 first, 16-31 last */
   uint32_t array;
   uint32_t semantic;
   uint32_t resource;       /* RES descriptor */
   uint32_t uav;            /* UAV descriptor */
   uint32_t sharedKind;     /* THREAD_GROUP_SHARED_MEMORY kind word */
   uint32_t spare;
   uint32_t valueA;         /* stride, size or id count */
   uint32_t valueB;         /* structured shared-memory element count */
   const uint32_t *ids;     /* FUNCTION_TABLE and INTERFACE ids, in place */
   uint32_t interfaceCount;
   uint32_t interfaceDim2;
   uint32_t interfaceDim1;
   uint32_t interfaceDynamic;
} UrgoTokenDcl;

typedef struct UrgoTokenImm {
   const uint32_t *values;  /* in place */
   uint32_t count;
} UrgoTokenImm;

typedef struct UrgoTokenInst {
   uint32_t opcode;         /* fields of the first word */
   uint32_t dstCount;
   uint32_t srcCount;
   uint32_t label;
   uint32_t texelOffsets;
   uint32_t returnTypes;
   uint32_t resourceDim;
   uint32_t extraFlags;
   UrgoDstRecord dst[URGO_MAX_DST];
   UrgoSrcRecord src[URGO_MAX_SRC];
} UrgoTokenInst;

typedef struct UrgoTokenProperty {
   uint32_t values[URGO_MAX_PROPERTY_VALUES];
} UrgoTokenProperty;

typedef struct UrgoToken {
   uint32_t word0;
   union {
      UrgoTokenDcl dcl;
      UrgoTokenImm imm;
      UrgoTokenInst inst;
      UrgoTokenProperty property;
   };
} UrgoToken;

/*
 * The token reader. It lives on the caller's stack and owns nothing. A
 * token that runs past the end the header gives (a program that lies
 * about its lengths) sets malformed and moves the reader to the end.
 */
typedef struct UrgoParser {
   const uint32_t *words;
   uint32_t position;
   uint32_t header0;
   uint32_t header1;
   UrgoToken token;
   bool malformed;
} UrgoParser;

/* The walker's callbacks; any may be null. Visitors extend the record. */
typedef struct UrgoVisitor UrgoVisitor;
struct UrgoVisitor {
   bool (*begin)(UrgoVisitor *visitor);
   bool (*inst)(UrgoVisitor *visitor, const UrgoToken *token);
   bool (*dcl)(UrgoVisitor *visitor, const UrgoToken *token);
   bool (*imm)(UrgoVisitor *visitor, const UrgoToken *token);
   bool (*property)(UrgoVisitor *visitor, const UrgoToken *token);
   bool (*section)(UrgoVisitor *visitor, const UrgoToken *token);
   bool (*end)(UrgoVisitor *visitor);
   uint32_t stage;
};

bool UrgoParse_Begin(UrgoParser *parser, const uint32_t *words);
bool UrgoParse_AtEnd(const UrgoParser *parser);
uint32_t UrgoParse_Length(const UrgoParser *parser);
uint32_t UrgoParse_Stage(const UrgoParser *parser);
void UrgoParse_Next(UrgoParser *parser);
void UrgoParse_End(UrgoParser *parser);
bool UrgoParse_Walk(const uint32_t *words, UrgoVisitor *visitor);

const UrgoOpcodeInfo *UrgoOpcode_Info(uint32_t opcode);
uint32_t UrgoOpcode_SourceType(uint32_t opcode);
bool UrgoOpcode_IsDouble(uint32_t opcode);
bool UrgoOpcode_WritesDouble(uint32_t opcode);

/* The usage summary of a program. */
typedef struct UrgoIndexRangeExtent {
   uint8_t lowest;   /* 255: none */
   uint8_t end;      /* one past the highest register */
   uint8_t mask;
} UrgoIndexRangeExtent;

typedef struct UrgoScanInfo {
   uint32_t length;
   uint8_t inputSemantics[32][4];
   uint8_t outputSemantics[32][4];
   uint32_t inputMask;
   uint32_t outputMask;
   uint32_t controlPointInputMask;
   uint32_t controlPointOutputMask;
   uint32_t indexableArrays;
   uint32_t propertyMask;
   uint32_t comparisonResources[4];
   int16_t highestIndex[URGO_FILE_COUNT];
   uint16_t cbSlots;
   uint16_t dynamicCBs;
   uint16_t cbSizes[16];
   uint16_t directSamplers;
   uint32_t callCount;
   uint32_t conditionalCallCount;
   uint32_t subroutineCount;
   uint8_t resourceDims[128];
   uint8_t uavDims[64];
   uint8_t gsOutputTopology;
   uint8_t tessDomain;
   uint8_t gsStreamMask;
   uint8_t controlPointSection;
   uint8_t relativeInput;
   uint8_t relativeOutput;
   uint8_t relativePatchInput;
   uint8_t relativeControlPointInput;
   uint8_t samplePosition;
   uint8_t discard;
   uint8_t rasterizerSampleInfo;
   uint8_t rasterizerSamplePosition;
   uint8_t dynamicLinkage;
   uint8_t perSampleInput;
   uint8_t doubles;   /* an instruction or immediate works on doubles */
   uint64_t referencedUAVs;
   uint64_t uavCounters;
   uint64_t atomicUAVs;
   uint64_t indexRangeFiles;
   uint32_t outputControlPoints;
   UrgoIndexRangeExtent rangeExtents[3];   /* inputs, control-point outputs, patch constants */
} UrgoScanInfo;

typedef struct UrgoScanPair {
   uint8_t resource;
   uint8_t sampler;       /* 255: none */
   uint8_t comparison;
} UrgoScanPair;

typedef struct UrgoScanResources {
   uint8_t resourceReturnTypes[128];
   UrgoScanPair pairs[128];
   uint32_t pairCount;
   uint32_t usedResources[8];
   uint8_t uavReturnTypes[64];
} UrgoScanResources;

/* Function tables and interfaces of a program (no caller asks for it). */
typedef struct UrgoScanFunctions {
   uint32_t bodyCount;
   uint32_t tableCount;
   uint32_t interfaceCount;
} UrgoScanFunctions;

typedef struct UrgoInterface {
   uint64_t words[2];
} UrgoInterface;

bool UrgoScan_Program(const uint32_t *words, uint32_t expectedStage, UrgoScanInfo *info,
                      UrgoScanFunctions *functions, UrgoScanResources *resources);
/* Why the last UrgoScan_Program on this thread refused its program, for the caller's log line. */
const char *UrgoScan_Refusal(void);
uint32_t UrgoScan_Interface(const SM4Signatures *signatures, uint32_t stage,
                            UrgoScanInfo *info, UrgoInterface *iface);
void UrgoScan_SemanticFromUsage(uint32_t usage, uint32_t usageIndex, uint32_t *semantic,
                                uint32_t *semanticIndex);
