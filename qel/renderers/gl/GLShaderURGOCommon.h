/*
 * GLShaderURGOCommon.h --
 *
 *    The records shared by the URGO-to-GLSL translator (GLShaderURGOBody)
 *    and the code that assembles and links its output: a translated
 *    shader, its usage record, and the translator's per-run state.
 *
 *    Generated GLSL keeps every URGO register as a vec4 of raw bits.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dynbuf.h"
#include "urgoScan.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
   GLSL_MAX_DECLS = 32,
   GLSL_MAX_TESS_DECLS = 6,
   GLSL_SAMPLER_KINDS = 17,
   GLSL_MAX_INSTRUCTIONS = 9600,
   GLSL_FLOW_STACK = 255,
   GLSL_MAX_CALL_RECORDS = 32,
   GLSL_LINE_CAPACITY = 1255,
   GLSL_DECL_CAPACITY = 1023,
   GLSL_PIECE = 1024,
   GLSL_MAX_SHARED_BLOCKS = 32,
};

/* One input, output, tessellation-factor or patch-constant declaration. */
typedef struct GLShaderDeclEntry {
   uint8_t reg;
   uint8_t semantic;       /* low 6 bits the semantic; 0x40 patch constant, 0x80 tess factor */
   uint8_t semanticIndex;
   uint8_t interpMask;     /* low 4 bits interpolation, high 4 bits component mask */
} GLShaderDeclEntry;

enum {
   GLSL_DECL_PATCH = 0x40,
   GLSL_DECL_TESS = 0x80,
};

/* What a translated body touches, for the stage assembly. */
typedef struct GLShaderUsage {
   uint32_t inputDeclCount;
   uint32_t outputDeclCount;
   uint32_t patchDeclCount;
   uint32_t tessDeclCount;
   uint32_t cbSlotCount;
   uint32_t samplerMacros[GLSL_SAMPLER_KINDS];
   uint64_t uavStoreConversions;
   uint64_t uavLoadConversions;
   uint32_t gsInputPrimitive;
   uint32_t gsOutputTopology;
   uint8_t inputRegCount;
   uint8_t outputRegCount;
   uint8_t tessRegCount;
   uint8_t patchRegCount;
   uint32_t inputMask;
   uint32_t outputMask;
   uint32_t tessMask;
   uint32_t patchMask;
   GLShaderDeclEntry inputs[GLSL_MAX_DECLS];
   GLShaderDeclEntry outputs[GLSL_MAX_DECLS];
   GLShaderDeclEntry tess[GLSL_MAX_TESS_DECLS];
   uint8_t samplerKinds[128];
   uint32_t resourceDecls[128];
   uint32_t uavDecls[64];
   uint32_t constCount;
   uint32_t cbSizes[16];
   uint16_t boundedCBMask;
   uint32_t constScratchCount;
   uint32_t constIntCount;
   uint32_t constBoolCount;
   uint8_t flagsA;
   uint8_t flagsB;
   uint8_t flagsC;
   uint8_t flagsD;
} GLShaderUsage;

/* Flag bytes of the usage record. */
enum {
   GLSL_A_CTRLPT_OR_GS_INSTANCE = 0x01,
   GLSL_A_DOMAIN_POINT = 0x02,
   GLSL_A_PRIMID = 0x04,
   GLSL_A_OUTPUT_COVERAGE = 0x08,
   GLSL_A_INPUT_COVERAGE = 0x10,

   GLSL_B_DOUBLES = 0x10,
   GLSL_B_THREAD_ID = 0x20,
   GLSL_B_THREAD_GROUP_ID = 0x40,
   GLSL_B_THREAD_ID_IN_GROUP = 0x80,

   GLSL_C_THREAD_ID_FLATTENED = 0x01,
   GLSL_C_DYNAMIC_CB = 0x02,
   GLSL_C_HULL_CTRL_PHASE = 0x04,
   GLSL_C_GS_STREAMS = 0x08,
   GLSL_C_READS_OUTPUT_CTRL_POINTS = 0x10,
   GLSL_C_DEPTH_MASK = 0x60,
   GLSL_C_GS_INPUT_NO_LAYOUT = 0x80,

   GLSL_D_DYNAMIC_LINKAGE = 0x01,
   GLSL_D_VERTEX_ID = 0x02,
   GLSL_D_SAMPLE_INDEX = 0x04,
};

typedef struct GLShaderProgram GLShaderProgram;

/* A translated guest or built-in shader of the GL renderer. */
typedef struct GLShader {
   uint32_t id;
   uint32_t stage;                 /* URGO stage */
   char *declText;                 /* memory kind "GLShader" */
   char *bodyText;
   int32_t highestConst;
   int32_t highestConstScratch;
   int32_t highestConstInt;
   int32_t highestConstBool;
   GLShaderUsage usage;
   uint8_t inputControlPoints;
   uint8_t outputControlPoints;
   uint8_t phaseFunctions;
   uint32_t tessDomain;
   uint32_t tessOutputPrimitive;
   uint32_t tessPartitioning;
   UrgoScanInfo scan;
   UrgoScanResources resources;
   uint32_t clipDistanceMask;
   GLShaderProgram *programs;      /* every program using this shader, through its link */
   int32_t programCount;
   uint8_t blanked;                /* texts stored empty: every build of it fails */
   uint8_t fromSM4;                /* defined from shader-model 4 or 5 bytecode (with its
                                      signatures): D3D10's rules hold for its draws */
} GLShader;

/*
 * The emission table: one row per URGO opcode. The translator state and
 * the per-instruction records are private to GLShaderURGOBody.
 */
typedef struct GLSLInstContext GLSLInstContext;
typedef void (*GLSLEmitFn)(GLSLInstContext *ctx);

typedef struct GLShaderURGOOpcodeInfo {
   uint32_t ownsOutput;
   uint32_t exprKind;     /* 0 statement, 1 component-wise, 2 scalar */
   GLSLEmitFn emit;
   uint32_t numSources;
   uint32_t intNegMask;
   const char *glslName;
   const char *supportText;
} GLShaderURGOOpcodeInfo;

typedef struct GLShaderURGOOpcodePatch {
   bool (*applies)(void);
   uint32_t opcode;
   const char *supportText;
} GLShaderURGOOpcodePatch;

/* One semantic of a stage direction's name table. */
enum { GLSL_SEMANTIC_TABLE = 21 };

typedef struct GLShaderSemanticEntry {
   const char *name;      /* none: the register array's name */
   int32_t kind;          /* 0 float, 1 signed, 2 unsigned */
   uint8_t builtin;       /* a GL built-in, never declared */
   uint8_t indexed;       /* the semantic index is appended */
   uint8_t count;         /* components */
} GLShaderSemanticEntry;

/*
 * Copies the name tables into writable memory and patches them for the
 * host; called once at start (the tables set themselves up on first use
 * otherwise).
 */
void GLShaderURGO_InitSemanticTables(void);
/* Vertex inputs by semantic: the vertex and instance ids are built-ins. */
extern GLShaderSemanticEntry g_VS_InputSemantics[33];
const GLShaderSemanticEntry *GLShaderURGO_PixelInputTable(void);
/*
 * Pixel inputs of a point-sprite draw: texture coordinates read
 * gl_PointCoord, or fs_PointCoord0 after the generated point-sprite
 * geometry shader while sprites are emulated.
 */
const GLShaderSemanticEntry *GLShaderURGO_PointSpriteInputTable(bool spriteGeometry);

/* The name tables of both sides of one stage interface. */
typedef struct GLShaderTableSet {
   const GLShaderSemanticEntry *input;
   const GLShaderSemanticEntry *output;
   const char *inputArray;
   const char *outputArray;
   uint32_t stage;
   uint32_t entries;      /* 21, or 33 for hull to domain */
} GLShaderTableSet;

/* Captured pieces of output registers: {register, component mask}. */
typedef struct GLShaderSplitList {
   uint32_t count;
   struct {
      uint8_t reg;
      uint8_t mask;
   } entries[64];
} GLShaderSplitList;

/* What the output copies read of the stage being assembled. */
typedef struct GLShaderStageState {
   uint32_t stage;
   GLShaderTableSet set;
   DynBuf *text;
   bool positionThroughTempPos;   /* stream output captures the unadjusted position */
   bool patchInputImage;          /* a vertex stage feeding the patch-input emulation */
   uint32_t outputDeclCount;
   const GLShaderDeclEntry *outputs;   /* the stage's output declarations, in order */
   uint8_t rtClasses[8];          /* render-target class per pixel output */
} GLShaderStageState;

extern GLShaderURGOOpcodeInfo glslOpcodeInfo[URGO_OP_COUNT];

void GLShader_InitOpcodeTable(void);
bool GLShader_TranslateURGO(GLShader *shader, uint32_t stage, const uint32_t *program,
                            const SM4Signatures *iface);
void GLShader_FreeTranslation(GLShader *shader);
char *GLShader_GetSignatureListing(const SM4Signatures *signatures);

/* Ends generated text: a transient copy the caller frees; the buffer is destroyed. */
char *GLShaderURGO_FinishText(DynBuf *b);
/* The name tables of a generated geometry shader: gs inputs, outputs to the pixel stage. */
void GLShaderURGO_PassThroughTableSet(GLShaderTableSet *set);
/* Side 0 is the input side, 1 the output side. */
const GLShaderSemanticEntry *GLShaderURGO_VaryingName(const GLShaderDeclEntry *decl,
                                                      uint32_t side, const GLShaderTableSet *set,
                                                      const GLShaderDeclEntry *other,
                                                      uint32_t otherCount, char *name,
                                                      size_t size, uint32_t *mask);
void GLShaderURGO_EmitPassThroughDeclaration(DynBuf *b, uint32_t side,
                                             const GLShaderDeclEntry *decl,
                                             const GLShaderUsage *pixel,
                                             const GLShaderTableSet *set, bool *flat);
void GLShaderURGO_EmitPassThroughCopy(DynBuf *b, const GLShaderDeclEntry *decl,
                                      const GLShaderTableSet *set, const char *vertex,
                                      bool adjust, bool skipPointSize, bool flat);
void GLShaderURGO_InitTableSet(GLShaderTableSet *set, uint32_t stage, bool toGeometry);
bool GLShaderURGO_StageWritesLayer(uint32_t stage);
bool GLShaderURGO_StageWritesViewport(uint32_t stage);
void GLShaderURGO_EmitOutputValue(GLShaderStageState *state, const GLShaderSemanticEntry *entry,
                                  const GLShaderDeclEntry *decl, bool complete, uint32_t mask);
void GLShaderURGO_EmitOutputAssignment(GLShaderStageState *state, const GLShaderDeclEntry *decl,
                                       const GLShaderSplitList *splits);
void GLShaderURGO_EmitLayerViewportCopy(DynBuf *text, const GLShaderDeclEntry *decl,
                                        const char *name);
/*
 * The first clip-distance entry of a clip-distance declaration (decl NULL:
 * the number of entries all of them take): each declared component has its
 * own entry, counted over the declarations in order.
 */
uint32_t GLShaderURGO_ClipDistanceFirst(const GLShaderDeclEntry *decls, uint32_t count,
                                        const GLShaderDeclEntry *decl);
/*
 * Older NVIDIA drivers crash on tessellation stages with 31 or more output
 * registers while stream output is bound: such a stage declares O[] with
 * 31 entries (logged once per stage kind).
 */
bool GLShaderURGOhasNvidiaTessAttribBug(uint32_t stage, bool streamOut, uint32_t inputCount,
                                        uint32_t outputCount);
/* Component letters by number, for swizzles and per-component copies. */
constexpr char kGLSLComponents[] = "xyzw";
/* Whether cull distances are written to the GL built-in (else they only travel). */
bool GLShaderURGO_HasCullBuiltin(void);
/* The extension line of a text whose stage declares cull distances, when they are built-ins. */
void GLShaderURGO_EmitCullExtension(DynBuf *b, const GLShaderUsage *u);
/* The same over the declarations of one distance semantic (clip or cull). */
uint32_t GLShaderURGO_DistanceFirst(const GLShaderDeclEntry *decls, uint32_t count,
                                    const GLShaderDeclEntry *decl, uint32_t semantic);
bool GLShaderURGO_IsInputProvided(const GLShaderUsage *previous, bool pointSprites,
                                  const GLShaderDeclEntry *input);
/* What one stage of one program is assembled from. */
typedef struct GLShaderStageBuild {
   uint32_t stage;
   const GLShader *shader;
   const GLShaderUsage *previous;     /* the stage feeding this one, or none */
   const GLShaderUsage *pixel;        /* for matching interpolation, or none */
   const uint8_t *resourceClasses;    /* 128 key bytes; none: every slot bound, no conversion */
   const uint8_t *uavFormats;         /* 64 image-format codes; none: no UAV view bound */
   uint64_t programUAVMask;           /* UAV slots of every stage of the program */
   uint8_t rtClasses[8];
   bool geometryFollows;
   bool tessellation;
   uint32_t domainControlPoints;      /* the hull shader's output control points */
   /*
    * Hull stage: the domain shader's usage. A hull shader without a
    * control-point phase passes the inputs the domain reads through, and
    * has them appended to its output list (the caller restores its length).
    */
   const GLShaderUsage *domain;
   /* Domain stage: the bound hull shader, whose properties lay out the tessellation, or none. */
   const GLShader *hull;
   /* Vertex stage: the key's element classes (2 bits per register) and 10-10-10-2 mask. */
   uint64_t elementClasses;
   uint32_t int1010102Mask;
   uint32_t drawKind;                 /* 0 direct, 1 instanced indirect, 2 indexed indirect */
   bool patchOutputImage;             /* vertex stage feeding the patch-input emulation */
   bool patchInputEmulation;          /* geometry stage reading patches from the image */
   uint16_t variantFlags;             /* the key's GLVARIANT_ flags */
   bool spriteGeometry;               /* pixel stage after the generated point-sprite GS */
   bool bufferOffsets;                /* the key's buffer-offset flag: real start uniforms */
   /* Captured stage: its outputs; pixel stage: its inputs from the rasterized stream. */
   const struct GLStreamOut *streamOut;
} GLShaderStageBuild;

/* A vertex input's attribute name "A<register>"; false for the vertex and instance ids. */
bool GLShaderURGO_AttribName(const GLShaderUsage *usage, uint32_t input, char *buf, size_t size);

/*
 * The name a captured piece (mask) of an output declaration has in the
 * captured stage, as glTransformFeedbackVaryings wants it; false when the
 * declaration is not a varying.
 */
bool GLShaderURGO_StreamOutVaryingName(const GLShaderDeclEntry *decl, uint32_t mask,
                                       uint32_t stage, char *buf, size_t size, bool perStream,
                                       uint32_t stream, uint32_t *count);

/* The GLSL text in front of a translation (memory kind "GLTransient"). */
char *GLShaderURGO_BuildStage(const GLShaderStageBuild *build);
const char *GLShaderURGO_InterpolationQualifier(uint32_t mode, char *buf, size_t size);

/* Whole geometry-shader texts (memory kind "GLTransient"). */
/*
 * pixelCentre: the sprite's corners take the half-pixel shift, which only
 * programs with integer pixel centres want.
 */
char *GLShaderURGO_BuildPointSpriteGS(const GLShader *vs, const GLShaderUsage *pixel,
                                      bool points, bool pixelCentre);
char *GLShaderURGO_BuildWideLineGS(const GLShader *vs, const GLShaderUsage *pixel,
                                   uint32_t flags, bool *wideLine);
char *GLShaderURGO_BuildStippleStripGS(const GLShader *vs, bool pixelCentre, bool *wideLine);

#ifdef __cplusplus
}
#endif
