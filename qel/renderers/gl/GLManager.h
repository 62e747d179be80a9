/*
 * GLManager.h --
 *
 *    The full GL renderer's one global record, glManager, and what the GL
 *    renderer's files share around it: the shadowed GL state (GLState),
 *    the SVGA3D format table and the manager utilities (GLManagerUtil),
 *    driver quirks (GLQuirk), internal programs (GLShader), the stream
 *    buffer and vertex-array records (GLStreamBuffer, GLDraw).
 *
 *    Everything here runs on the thread that holds the QEL lock with the
 *    GL renderer's context current; nothing has a lock of its own.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bitvector.h"
#include "keshGL.h"
#include "renderOps.h"
#include "shim3D.h"
#include "svga3dSurface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Records of later GL parts, held by pointer here. */
typedef struct GLSurface GLSurface;
typedef struct GLTextureView GLTextureView;
typedef struct GLSampler GLSampler;
typedef struct GLQuery GLQuery;
typedef struct GLShader GLShader;
typedef struct GLFBO GLFBO;
typedef struct GLFBOCache GLFBOCache;
typedef struct GLViewCache GLViewCache;

enum {
   GLMANAGER_NUM_SURFACES = 162522,
   GLMANAGER_NUM_SHADERS = 16385,
   GLMANAGER_NUM_QUERIES = 4113,
   GLMANAGER_NUM_INTERNAL_PROGRAMS = 44,
   GLMANAGER_NUM_URGO_STAGES = 6,
   GLMANAGER_NUM_FORMATS = 154,
   GLMANAGER_QUAD_STREAM_BYTES = 0x8000,
   GLMANAGER_NUM_QUIRK_RECORDS = 8,
};

/* ---------------------------------------------------------------------- */
/* Shadowed GL state.                                                      */

/* GLMiscState dirty groups. */
enum {
   GLMISC_PROGRAM = 0x1,
   GLMISC_PROGRAM_POINT_SIZE = 0x2,
   GLMISC_CLIP_DISTANCES = 0x4,
   GLMISC_COLOR_MASKS = 0x8,
   GLMISC_CULL = 0x10,
   GLMISC_SEAMLESS_CUBE_MAP = 0x20,
   GLMISC_CLIP_CONTROL = 0x40,
   GLMISC_PRIMITIVE_RESTART = 0x80,
   GLMISC_PROVOKING_VERTEX = 0x100,
   GLMISC_LINE_WIDTH_STIPPLE = 0x200,
   GLMISC_LINE_SMOOTH = 0x400,
   GLMISC_ALL = 0x7FF,
};

typedef struct GLMiscState {
   uint32_t dirty;
   uint32_t program;
   uint8_t programPointSize;
   uint8_t clipDistanceMask;
   uint8_t cullEnable;
   uint8_t seamlessCubeMap;
   uint32_t colorMasks;
   uint32_t cullFace;
   uint32_t clipOrigin;
   uint32_t clipDepthMode;
   float lineWidth;
   uint32_t stippleFactor;
   uint16_t stipplePattern;
   uint8_t stippleEnable;
   uint8_t lineSmooth;
   uint8_t primitiveRestart;
   uint8_t provokingVertexLast;
} GLMiscState;

typedef struct GLStateShadow {
   GLMiscState misc;
   uint32_t unpackRowLength;
   uint32_t unpackImageHeight;
   uint32_t packRowLength;
   uint8_t unpackBlockSize;
   uint8_t packBlockSize;
   uint8_t rasterizationOn;
   uint8_t polygonOffset;
   uint8_t stencilTest;
   uint8_t multisample;
   uint8_t depthClamp;
   uint8_t depthTest;
   uint8_t depthMask;
   uint8_t framebufferSRGB;
   uint8_t alphaToCoverage;
   uint8_t scissorTest;
   uint8_t blendMask;
   uint8_t logicOpEnable;
   uint32_t logicOp;
   uint32_t sampleMask;
   uint32_t polygonMode;
   uint32_t clampReadColor;
   uint32_t clampFragmentColor;
   uint32_t vertexArray;
} GLStateShadow;

enum {
   GLBUF_ARRAY = 0,
   GLBUF_ELEMENT_ARRAY = 1,
   GLBUF_DRAW_INDIRECT = 2,
   GLBUF_DISPATCH_INDIRECT = 3,
   GLBUF_UNIFORM = 4,
   GLBUF_TEXTURE = 5,
   GLBUF_COPY_WRITE = 6,
   GLBUF_COPY_READ = 7,
   GLBUF_PIXEL_PACK = 8,
   GLBUF_PIXEL_UNPACK = 9,
   GLBUF_SHADER_STORAGE = 10,
   GLBUF_ATOMIC_COUNTER = 11,
   GLBUF_TRANSFORM_FEEDBACK = 12,
   GLBUF_QUERY = 13,
   GLBUF_NUM_ROWS = 14,
};

typedef struct GLBufferBinding {
   uint32_t name;
   uint32_t target;
} GLBufferBinding;

typedef struct GLBufferBindings {
   GLBufferBinding rows[GLBUF_NUM_ROWS];
} GLBufferBindings;

extern GLStateShadow glStateShadow;
extern GLBufferBindings glBufferBindings;

void GLState_Init(void);
void GLState_InitMiscState(GLMiscState *misc);
void GLState_ApplyMiscState(const GLMiscState *misc);
void GLState_UseProgram(uint32_t program);
void GLState_ForgetProgram(uint32_t program);
void GLState_SetColorMasks(uint32_t mask);
void GLState_SetPackRowLength(uint32_t n);
void GLState_SetUnpackRowLength(uint32_t rowLength, uint32_t imageHeight);
void GLState_DeleteBuffer(uint32_t *name);
void GLState_ResetBufferBindings(void);
void GLState_BindBuffer(uint32_t row, uint32_t name);
/* A new buffer name, by direct state access where the driver has it; 0 when GL gives none. */
GLuint GLState_GenBuffer(void);
/*
 * Defines `name`'s store of `bytes` from `data` (nullptr leaves it
 * undefined): by name under direct state access, else bound through the
 * shadowed binding `row`.
 */
void GLState_DefineBuffer(uint32_t row, GLuint name, uint64_t bytes, const void *data,
                          GLenum usage);
void GLState_BindVertexArray(uint32_t name);

/* Shadowed enables and values; each skips GL when the shadow agrees. */
void GLState_SetRasterization(bool on);
void GLState_SetPolygonOffset(bool on);
void GLState_SetStencilTest(bool on);
void GLState_SetMultisample(bool on);
void GLState_SetDepthClamp(bool on);
void GLState_SetDepthTest(bool on);
void GLState_SetDepthMask(bool on);
void GLState_SetFramebufferSRGB(bool on);
void GLState_SetScissorTest(bool on);
void GLState_SetBlend(bool on);
void GLState_SetLogicOpEnable(bool on);
void GLState_SetLogicOp(uint32_t op);
void GLState_SetPolygonMode(uint32_t mode);
void GLState_SetSampleMask(bool enable, uint32_t mask);
void GLState_SetClampReadColor(uint32_t value);
void GLState_SetClampFragmentColor(uint32_t value);

/* SVGA3D to GL enum maps. */
uint32_t GLState_MapCompareFunc(uint32_t value);
uint32_t GLState_MapFillMode(uint32_t value);
uint32_t GLState_MapCullMode(uint32_t value);
uint32_t GLState_MapFrontFace(uint32_t value);
uint32_t GLState_MapBlendFactor(uint32_t value);
uint32_t GLState_MapBlendOp(uint32_t value);
uint32_t GLState_MapLogicOp(uint32_t value);
uint32_t GLState_MapStencilOp(uint32_t value);
uint32_t GlMapTexAddress(uint32_t value);
bool GLState_IsDualSourceFactor(uint32_t factor);
uint32_t GLState_BlendFactorNoDstAlpha(uint32_t factor);
uint32_t GLState_BlendFactorAlphaInColor(uint32_t factor);
uint32_t GLState_TextureTarget(uint32_t dimension, uint32_t arraySize, bool multisampled);
/* For tests: the mirror-clamp check runs again at the next call. */
void GLState_ResetTexAddressCheck(void);

/* ---------------------------------------------------------------------- */
/* The format table.                                                       */

typedef struct GLSurfaceFormatDesc {
   uint32_t svgaFormat;
   uint32_t softwareConversion;
   uint32_t pixelFormat;
   uint32_t pixelType;
   uint32_t internalFormat;
   uint32_t reserved;
   const uint32_t *swizzle;   /* four GL enums, or null */
   uint32_t componentCount;
   uint8_t componentBits[4];
   uint32_t copyClass;
   uint32_t componentType;
} GLSurfaceFormatDesc;

/* Component-type flags of a row. */
enum {
   GLFMT_UNORM = 0x1,
   GLFMT_FLOAT32 = 0x2,
   GLFMT_FLOAT16 = 0x4,
   GLFMT_FLOAT11 = 0x8,
   GLFMT_INTEGER = 0x10,
   GLFMT_SIGNED = 0x20,
   GLFMT_BUMP = 0x40,
   GLFMT_DEPTH = 0x80,
   GLFMT_COMPRESSED = 0x100,
   GLFMT_NO_GL = 0x200,
};

/* Lookup variants. */
enum {
   GLFMT_VARIANT_PLAIN = 0,
   GLFMT_VARIANT_DEPTH = 1,
   GLFMT_VARIANT_BUFFER = 2,
};

extern const GLSurfaceFormatDesc g_defaultSurfaceFormatDescTable[GLMANAGER_NUM_FORMATS];

void GLManagerUtil_SurfaceFormatToGL(uint32_t format, uint32_t variant, GLSurfaceFormatDesc *out);
uint32_t GLManagerUtil_BufferTextureFormat(uint32_t format);
uint32_t GLManagerUtil_RenderTargetFormat(uint32_t format, uint8_t *emulated);

/* ---------------------------------------------------------------------- */
/* Stream buffer, vertex arrays, internal programs.                        */

typedef struct GLStreamBuffer {
   uint32_t name;
   uint32_t size;
   uint32_t offset;
} GLStreamBuffer;

bool GLStreamBuffer_Init(GLStreamBuffer *stream, uint32_t bytes);
void GLStreamBuffer_Exit(GLStreamBuffer *stream);
void *GLStreamBuffer_Map(GLStreamBuffer *stream, uint32_t bytes, uint32_t *offset);
void GLStreamBuffer_Unmap(GLStreamBuffer *stream, void *pointer);

typedef struct GLDrawVAO {
   uint32_t name;
   uint32_t enabledMask;
   uint32_t divisors[32];
} GLDrawVAO;

bool GLDraw_CreateVAO(GLDrawVAO *vao);

/*
 * The vertex-format table: GL type, component count (GL_BGRA for the BGRA
 * orderings), normalised flag and integer class (0 float, 1 signed, 2
 * unsigned, 3 not a vertex format) of an SVGA3D format, in the legacy or
 * the DX10 layout's columns. False for formats that are no vertex format.
 */
bool GLDraw_GetVertexFormat(uint32_t format, bool dx10, uint32_t *type, uint32_t *count,
                            uint8_t *normalized, uint8_t *intClass);
/* The "attr_type%u" code by which generated vertex shaders decode pulled bytes (0: none). */
uint32_t GLDraw_PullingTypeCode(uint32_t format);
typedef struct GLShaderProgram GLShaderProgram;
/*
 * Binds a draw's vertex input with `program` current: native attributes
 * through the main vertex array, registers at or above the attribute
 * limit pulled from buffer textures on units above highestTextureUnit
 * (raising *highestUnitInUse). False: skip the draw.
 */
bool GLDraw_BindVertexInput(const Shim3DState *shim, const GLShaderProgram *program,
                            uint32_t startInstance, uint32_t highestTextureUnit,
                            uint32_t *highestUnitInUse, uint8_t *vertexPulling);
/*
 * Patch lists into a geometry shader without tessellation: the vertex
 * shader's outputs go through the patch buffer image, the indices through
 * the index buffer's view. False: skip the draw.
 */
bool GLDraw_EmulatePatchInput(const Shim3DState *shim, uint32_t dirtyFlags,
                              const GLShaderProgram *program, uint32_t vertexCount,
                              bool vertexPulling, uint32_t highestTextureUnit,
                              uint32_t highestImageUnit);

/* Internal uniform indices of a program's location array. */
enum {
   GLU_RBITS, GLU_LAYER, GLU_SRC_LAYER, GLU_DST_LAYER, GLU_Y_PLANAR_SIZE, GLU_ACTUAL_Y_WIDTH,
   GLU_FACE, GLU_LAYER_FACE, GLU_SCA, GLU_TRANS_COLOR, GLU_HONOR_ALPHA, GLU_COLOR,
   GLU_COLOR2, GLU_ALPHA_TEX_COORD_SCALE, GLU_ALPHA_TEX_COORD_OFFSET, GLU_GAMMA_TEX_COORD_Y,
   GLU_COLOR_KEY, GLU_OVLY_OFFSET, GLU_OVLY_SCALE, GLU_TEX_OFFSET, GLU_TEX_SCALE,
   GLU_FILTER_SIZE, GLU_LEVEL, GLU_SAMPLE_INDEX,
   GLU_NUM_INTERNAL = 24,
   GLU_NUM_LOCATIONS = 40,
};

enum {
   GLSHADER_UNIT_STAGES = 6,
   GLSHADER_UNITS_PER_STAGE = 4,   /* internal programs */
   GLPROGRAM_NUM_STAGES = 5,       /* vertex, pixel, geometry, hull, domain */
   GLPROGRAM_COMPUTE_LINK = 5,
   GLPROGRAM_NUM_SRV_SLOTS = 128,
   GLPROGRAM_NUM_UAV_SLOTS = 64,
   GLPROGRAM_INLINE_ENTRIES = 4,
   GLPROGRAM_INLINE_BOUNDS = 3,
};

/* Driver uniform indices of a translated program's location array. */
enum {
   GLU_FLOAT_CONSTS = 0,
   GLU_STATE_REFS = 5,
   GLU_INT_CONSTS = 10,
   GLU_BOOL_CONSTS = 15,
   GLU_PIXEL_CENTER_ADJUSTMENT = 20,
   GLU_VIEWPORT_DIMENSION = 21,
   GLU_STIPPLE_FACTOR = 26,
   GLU_STIPPLE_PATTERN = 27,
   GLU_LINE_WIDTH = 28,
   GLU_VERTEX_BIAS = 29,
   GLU_WINDING = 30,
   GLU_CULL_FACE = 31,
   GLU_NUM_RT_SAMPLES = 32,
   GLU_SAMPLE_PATTERN_RT = 33,
   GLU_SSBO_PADDING = 34,
   GLU_VERTEX_INPUT_COUNT = 39,
};

/* Variant flags of a program key: pipeline state the generated GLSL depends on. */
enum {
   GLVARIANT_POINT_COORD = 0x001,
   GLVARIANT_STIPPLE = 0x002,
   GLVARIANT_WIDE_LINES = 0x004,
   GLVARIANT_SMOOTH_LINES = 0x008,
   GLVARIANT_HALF_INTEGER = 0x010,
   GLVARIANT_ALPHA_TO_COVERAGE = 0x020,
   GLVARIANT_STIPPLE_STRIP = 0x040,
   GLVARIANT_DUAL_SOURCE = 0x080,
   GLVARIANT_SPRITE_POINTS = 0x100,
   GLVARIANT_SPRITE_TRIANGLES = 0x200,
   GLVARIANT_DISCARD_ALL = 0x400,
};

typedef struct GLStreamOut GLStreamOut;

/*
 * Everything a linked program depends on. Compared byte for byte up to
 * the UAV formats, so a live key is always built in zeroed storage.
 */
typedef struct GLProgramKey {
   GLShader *shaders[GLPROGRAM_NUM_STAGES];
   uint64_t elementClasses;        /* 2 bits per attribute location */
   GLStreamOut *streamOut;
   uint32_t int1010102Mask;
   uint16_t variantFlags;
   uint8_t drawKind;
   uint8_t bufferOffsets;
   uint8_t rtClasses[8];
   uint8_t uavFormats[GLPROGRAM_NUM_UAV_SLOTS];
   uint8_t resourceClasses[GLPROGRAM_NUM_STAGES][GLPROGRAM_NUM_SRV_SLOTS];
} GLProgramKey;

/* One texture unit's combination entry: resource slot, sampler slot, view variant. */
typedef struct GLShaderUnit {
   uint8_t resource;
   uint8_t sampler;
   uint8_t variant;
} GLShaderUnit;

/* What a UAV uniform holds: a buffer view's start element, or a volume view's slice range. */
enum {
   GLSHADER_UAV_START_ELEMENT = 0,
   GLSHADER_UAV_FIRST_SLICE = 1,
   GLSHADER_UAV_SLICE_COUNT = 2,
};

typedef struct GLShaderUAVStart {
   int32_t location;
   int32_t lastValue;
   uint32_t slot;
   uint32_t what;   /* GLSHADER_UAV_* */
} GLShaderUAVStart;

typedef struct GLShaderBufferOffset {
   int32_t location;
   int32_t lastValue;
   uint8_t stage;
   uint8_t slot;
} GLShaderBufferOffset;

typedef struct GLShaderConstantBounds {
   int32_t location;
   int32_t lastValue;
   uint8_t slot;
   uint8_t stage;
} GLShaderConstantBounds;

typedef struct GLShaderProgram GLShaderProgram;

struct GLShaderProgram {
   GLProgramKey key;
   uint32_t program;
   int32_t locations[GLU_NUM_LOCATIONS];
   float viewport[4];
   uint8_t perSample;
   uint8_t coverageOutput;
   uint8_t coverageInput;
   uint8_t vertexId;
   uint64_t samplerMasks[GLMANAGER_NUM_URGO_STAGES - 1][2];
   uint64_t uavMask;
   uint64_t uavCounterMask;
   uint8_t uavStartCount;
   GLShaderUAVStart uavStartInline[GLPROGRAM_INLINE_ENTRIES];
   GLShaderUAVStart *uavStarts;               /* the inline entries, or an allocation */
   uint16_t bufferOffsetCount;
   GLShaderBufferOffset bufferOffsetInline[GLPROGRAM_INLINE_ENTRIES];
   GLShaderBufferOffset *bufferOffsets;
   uint32_t firstUnit[GLMANAGER_NUM_URGO_STAGES];
   GLShaderUnit *units;                       /* all stages' entries */
   GLShaderUnit *stageUnits[GLSHADER_UNIT_STAGES];
   uint16_t stageUnitCount[GLSHADER_UNIT_STAGES];
   uint16_t stageUnitCapacity[GLSHADER_UNIT_STAGES];
   /*
    * With bindless textures, the samplers past a stage's texture-unit limit:
    * entry n is sampler (limit + n), present or not, so that its uniform name
    * follows from its position.
    */
   GLShaderUnit *bindlessUnits[GLSHADER_UNIT_STAGES];
   uint16_t bindlessUnitCount[GLSHADER_UNIT_STAGES];
   uint32_t clipDistanceMask;
   uint8_t wideLine;
   uint8_t pointSize;
   uint8_t compute;
   uint8_t seamlessCubeMap; /* a stage came from SM4/SM5 bytecode: D3D10 filters across faces */
   uint8_t rtOutputMask;
   uint8_t constantBoundsCount;
   GLShaderConstantBounds constantBoundsInline[GLPROGRAM_INLINE_BOUNDS];
   GLShaderConstantBounds *constantBounds;
   GLShaderProgram *next[GLMANAGER_NUM_URGO_STAGES];
};

/* A list of compiled shader objects waiting to be linked. */
typedef struct GLShaderList {
   uint8_t count;
   uint32_t names[8];
} GLShaderList;

bool CreateAndCompileShader(uint32_t type, const char *source1, const char *source2,
                            const char *source3, GLShaderList *list);
void GLShader_LinkProgram(uint32_t program, const GLShaderList *list);
void GLShader_BindSampler(GLShaderProgram *prog, uint32_t stage, const char *format,
                          uint32_t index, uint32_t *counter);
void GLShader_DestroyProgram(GLShaderProgram *prog);
/*
 * The program of the current state for a draw of `drawKind` (0 direct, 1
 * instanced indirect, 2 indexed instanced indirect), built on first use;
 * writes its GL name and point-size flag into `misc`. Null (name 0) when
 * no vertex shader is bound or the program failed to build.
 */
GLShaderProgram *GLShader_GetProgram(const Shim3DState *state, GLMiscState *misc,
                                     uint32_t drawKind);
GLShaderProgram *GLShader_GetProgramForCompute(const Shim3DState *state, GLMiscState *misc);
/* The cached program of the live key (compute: the compute link), or none. */
GLShaderProgram *GLShader_FindProgram(bool compute);
bool GLShader_ProgramMatchesKey(const GLShaderProgram *prog, const GLProgramKey *key);
/* The output conversion class of a render-target view (0 for none). */
uint8_t GLShader_RenderTargetClass(const GLTextureView *view);
void GLShader_InitFormatRows(void);
/* Around linking a translated program. */
void GLShader_SetFeedbackVaryings(GLShaderProgram *prog);
/* The sampler uniform of unit n of a URGO stage, by stage: "SV%u", "S%u", … */
extern const char *const glShaderSamplerNames[GLMANAGER_NUM_URGO_STAGES];
void GLShader_BindSamplers(GLShaderProgram *prog, uint32_t stages);
void GLShader_FindUAVStartUniforms(GLShaderProgram *prog);
void GLShader_FindBufferOffsetUniforms(GLShaderProgram *prog, uint32_t stages);
void GLShader_FindConstantBoundsUniforms(GLShaderProgram *prog, uint32_t stages);
/* The uniform-buffer binding point of constant buffer `slot` of a stage (5: compute). */
uint32_t GLShader_ConstantBufferBinding(uint32_t stage, uint32_t slot);
/* Per draw and per dispatch, with the program current. */
void GLShader_UpdateDrawUniforms(const Shim3DState *state, GLShaderProgram *prog,
                                 int32_t vertexBias);
void GLShader_UpdateComputeUniforms(const Shim3DState *state, GLShaderProgram *prog);
void GLShader_ResetBoundShaders(void);
void GLShader_Init(void);
void GLShader_Exit(void);
void GLShader_DestroyShader(GLShader *shader);
GLShaderProgram *GLShader_CreateInternalProgram(const char *vertex, const char *geometry,
                                                const char *fragment, uint32_t attribCount);
void GLShader_CreateInternalPrograms(void);
/* Steps of GLShader_CreateInternalPrograms: slots 14-21, and the coverage blends 29, 30. */
void GLShader_CreateVideoPrograms(void);
void GLShader_CreateGammaBlendPrograms(void);
void GLShader_DestroyInternalPrograms(void);

/* The internal program sources, by slot: for tests and the validator. */
typedef struct GLInternalProgramSource {
   uint32_t slot;
   const char *vertex;
   const char *geometry;   /* or null */
   const char *fragment;
   uint32_t attribCount;
   bool needsGLSL400;
} GLInternalProgramSource;

/* Fills out with every slot's sources (44 rows); the texts live until the next call. */
uint32_t GLShader_InternalProgramSources(GLInternalProgramSource *out, uint32_t max);

/* ---------------------------------------------------------------------- */
/* Driver quirks.                                                          */

typedef struct GLQuirks {
   uint8_t valid;
   char rendererName[256];
   uint8_t noGetTextureSubImage;
   uint8_t cubeMapPboReadback;
   uint8_t textureViewMaxLevelOK;
   uint8_t buggySRGBView;
   uint8_t buggySRGBCopy;
   uint8_t cubeMapTextureViewBug;
   uint8_t nvidiaGpuFreezingBug;
   uint8_t vertexIDIncludesBaseVertex;
   uint8_t baseVertexCorrect;
   uint8_t uintBitwiseIssue;
   uint8_t buggyGLSLMix;
   uint32_t shadowArrayOffsetType;
   uint8_t noIntegerColorWithD16;
   uint8_t atomicBarrier;
   uint8_t blankDeepNesting;
   /* Kept so that a reused record switches a broken copy image off again. */
   uint8_t copyImageAfterClearBroken;
} GLQuirks;

void GLQuirk_Check(void);
void GLQuirk_RunProbes(GLQuirks *record);

/*
 * The fixed vendor and driver rules, apart from the GL they act on: what
 * GLQuirk_Check and GLQuirk_RunProbes decide from the vendor, the NVIDIA
 * driver version and the keys alone.
 */
typedef struct GLQuirkRuleInput {
   bool isNVIDIA;
   bool isAMD;
   int32_t driverMajor;
   int32_t hasBuggyCopyImage;        /* tri-state keys */
   int32_t hasAMDBuggyBaseInstance;
   int32_t hasBuggyGLSLMix;
} GLQuirkRuleInput;

enum {
   GLQUIRK_COPY_IMAGE_KEPT = 0,
   GLQUIRK_COPY_IMAGE_OFF_BY_KEY = 1,
   GLQUIRK_COPY_IMAGE_OFF_BY_DRIVER = 2,
};

typedef struct GLQuirkRuleResult {
   uint32_t copyImage;         /* GLQUIRK_COPY_IMAGE_* */
   bool disableBaseInstance;   /* the AMD rule */
   bool mixByDriver;           /* buggyGLSLMix = 1 without a probe */
   bool atomicBarrier;
   bool blankDeepNesting;
} GLQuirkRuleResult;

void GLQuirk_ApplyRules(const GLQuirkRuleInput *in, GLQuirkRuleResult *out);

/* The probes, as bits of glQuirkProbesRun. */
enum {
   GLQUIRK_PROBE_CUBEMAP_PBO = 1u << 0,
   GLQUIRK_PROBE_SUB_IMAGE = 1u << 1,
   GLQUIRK_PROBE_VIEW_MAX_LEVEL = 1u << 2,
   GLQUIRK_PROBE_SRGB_VIEW = 1u << 3,
   GLQUIRK_PROBE_SRGB_COPY = 1u << 4,
   GLQUIRK_PROBE_CUBEMAP_VIEW = 1u << 5,
   GLQUIRK_PROBE_VERTEX_ID = 1u << 6,
   GLQUIRK_PROBE_BASE_VERTEX = 1u << 7,
   GLQUIRK_PROBE_BITWISE = 1u << 8,
   GLQUIRK_PROBE_MIX = 1u << 9,
   GLQUIRK_PROBE_TEXTURE_OFFSET = 1u << 10,
   GLQUIRK_PROBE_INT_COLOR_D16 = 1u << 11,
   GLQUIRK_PROBE_COPY_AFTER_CLEAR = 1u << 12,
   /* The probes that a configuration key can stand in for. */
   GLQUIRK_PROBES_KEYED = 0x123D,
};

/* The per-process cache, for tests. */
extern GLQuirks glQuirkCache[GLMANAGER_NUM_QUIRK_RECORDS];
/* The probes run by the last GLQuirk_RunProbes, for tests. */
extern uint32_t glQuirkProbesRun;

/* ---------------------------------------------------------------------- */
/* Manager utilities.                                                      */

enum {
   GLQUAD_SRGB = 0x1,
   GLQUAD_DEPTH = 0x2,
   GLQUAD_BLEND = 0x4,
   GLQUAD_KEEP_LOGIC_OP = 0x8,
   GLQUAD_MIRROR_S = 0x10,
   GLQUAD_MIRROR_T = 0x20,
};

typedef struct GLImageTransfer {
   uint32_t direction;
   SVGA3dCopyBox copyBox;
   SVGA3dSurfaceImage cpuImage;
   uint32_t layerCount;
   SVGA3dCopyBox blockBox;
   SVGA3dCopyBox texelBox;
   SVGA3dSurfaceImage glImage;
   uint8_t staged;
} GLImageTransfer;

/* True when the quad was drawn (and the draw framebuffer's attachments marked written). */
GLFBO *GLManagerUtil_DrawQuad(const GLShaderProgram *program, int32_t viewportWidth,
                             int32_t viewportHeight, uint32_t instanceCount,
                             const SVGA3dBox *scissorBox, uint32_t flags, float s0, float t0,
                             float sSize, float tSize, float x0, float y0, float xSize,
                             float ySize);
void GLManagerUtil_QuadInit(void);
void GLManagerUtil_QuadExit(void);
void GLManagerUtil_AlignCopyBoxToBlocks(const SVGA3dSurfaceDesc *desc,
                                        const SVGA3dCopyBox *copyBox, const SVGA3dSize *srcSize,
                                        const SVGA3dSize *dstSize, SVGA3dCopyBox *blockBox,
                                        SVGA3dCopyBox *texelBox);
void GLManagerUtil_BeginImageTransfer(GLImageTransfer *transfer, uint32_t memoryKind);
void GLManagerUtil_EndImageTransfer(GLImageTransfer *transfer, uint32_t memoryKind);
void GLManagerUtil_SetupImagePixelPacking(const SVGA3dSurfaceImage *image, uint32_t direction);
bool GLManagerUtil_CheckError(void);
/*
 * Filtering `filter` and wrapping `wrap` on S, T and R for the texture
 * bound at `target`, with GL's full LOD range, no LOD bias and no depth
 * compare: the sampling state every renderer's own textures start from.
 */
void GLManagerUtil_SetTextureSampling(uint32_t target, int32_t filter, int32_t wrap);
void GLManagerUtil_PrintInfoLog(uint32_t handle, bool isShader, const char *name,
                                const char *message);
/* list: entries ended by one without a name. */
bool GLManager_CheckExtensions(const char *prefix, const KeshGLExtension *list);
uint32_t GLManagerUtil_FloatToSInt(uint32_t n, float x);
uint32_t GLManagerUtil_FloatToUInt(uint32_t n, float x);
uint32_t GLManagerUtil_FloatToSnorm(uint32_t n, float x);
uint32_t GLManagerUtil_FloatToUnorm(uint32_t n, float x);
void GLManagerUtil_LinearToSRGB(float *rgb);
uint32_t GLManagerUtil_PackR11G11B10(const float *rgb);

/* ---------------------------------------------------------------------- */
/* The record.                                                             */

/* The one texture mapping in progress (the CPU maps are strictly sequential). */
typedef struct GLMapState {
   uint32_t flags;
   SVGA3dBox box;
   uint8_t active;
   uint32_t rowPitch, slicePitch;
   uint32_t bufferName;
   uint32_t bufferOffset;
   uint32_t dataOffset;
   uint32_t byteSize;
   uint32_t uploadKind;
   uint8_t wholeImage;
   void *data;
   void *mapped;
   uint32_t format, storageFormat;
} GLMapState;

/* One screen size's stages of the GPU change map. */
typedef struct GLChangeMapEntry {
   uint32_t height, width;
   uint32_t lastUse;
   uint32_t halfWidth, halfHeight;
   GLSurface *stage1;
   uint32_t blockColumns, blockRows, bytesPerRow, mapSize;
   GLSurface *stage2;
   uint8_t valid;
   uint32_t packBuffer;
} GLChangeMapEntry;

enum { GLCHANGEMAP_NUM_ENTRIES = 16 };

typedef struct GLChangeMapState {
   GLChangeMapEntry entries[GLCHANGEMAP_NUM_ENTRIES];
   uint32_t count;
   uint32_t useCounter;
   uint8_t initialized;
} GLChangeMapState;

typedef struct GLManager {
   /* 1. Start-up flags and levels. */
   uint8_t initialized;
   uint8_t resetRecovery;
   uint8_t deviceLost;
   uint8_t cadLines;
   uint8_t hasDX10, hasDX10_1, hasDX11;
   uint8_t compatProfile;
   /* 2. Host limits. */
   uint32_t maxSamples;
   int32_t maxViewports;
   uint32_t bufferOffsetDims;
   uint32_t numGraphicsStages;
   int32_t maxVertexTextureUnits, maxFragmentTextureUnits, maxGeometryTextureUnits;
   int32_t maxTessControlTextureUnits, maxTessEvalTextureUnits, maxComputeTextureUnits;
   int32_t maxCombinedTextureUnits;
   float lineWidthLimit, lineWidthLimit2;
   int32_t stippleVerticesPerDraw;
   int32_t maxVertexUniformBlocks, maxUniformBufferBindings, maxUniformBlockSize;
   int32_t textureBufferOffsetAlignment, ssboOffsetAlignment;
   int32_t maxGeometryTotalOutputComponents, maxGeometryOutputVertices;
   int32_t maxGeometryUniformComponents, maxTransformFeedbackInterleavedComponents;
   int32_t maxVertexAttribStride;
   int32_t maxVertexAttribs;
   int32_t maxTextureSize;
   /* 3. The GL renderer's copy of the Shim3D dirty state. */
   Shim3DDirtyState dirtyState;
   /* 4. Feature flags and the framebuffer-object cache. */
   uint8_t renderTargetsChanged;
   uint8_t hasTextureSwizzle;
   uint8_t useMapBufferRange;
   uint8_t hasES2Compatibility;
   GLFBOCache *fboCache;
   GLFBO *currentDrawFBO, *currentReadFBO, *spareFBO;
   /* 5. The dummy render target. */
   uint32_t dummyRTSurfaceId;
   GLTextureView *dummyRTView;
   uint32_t dummyRTWidth, dummyRTHeight;
   /* 6. The tessellation patch buffer. */
   uint32_t patchBuffer;
   uint32_t patchBufferTexture;
   uint32_t patchBufferCapacity;
   /* 7. Attachments of the next draw: depth, stencil, colour 0-7. */
   GLTextureView *attachedViews[10];
   uint32_t attachmentFixupMask;
   /* 8. Vendor flags. */
   uint8_t isAMD, isNVIDIA, isIntel, isIntelHD3000;
   /* 9. */
   uint32_t fboCacheSize;
   /* 10. Vertex arrays. */
   GLDrawVAO mainVAO, quadVAO, streamVAO;
   /* 11. */
   GLViewCache *viewCache;
   /* 12. Draw-path bookkeeping. */
   uint32_t textureUnitHighWater, prevTextureUnitHighWater, imageUnitHighWater;
   /* 13. */
   GLMapState mapState;
   /* 14. */
   uint32_t zeroBuffer, zeroBuffer2;
   /* 15. */
   GLStreamBuffer quadStream;
   /* 16. Program selection of the shader layer. */
   GLShader *boundShaders[GLMANAGER_NUM_URGO_STAGES];
   GLShaderProgram *currentProgram;
   GLProgramKey programKey;
   /* The key was last reset for a dispatch: a draw rebuilds every part of it. */
   uint8_t programKeyFromCompute;
   uint8_t programChanged;
   uint8_t highQualityStipple;     /* set by the draw code for a stippled strip */
   float pixelCenterFactor;        /* set by the draw code from viewport 0 */
   int32_t lastVertexBias;         /* of the previous draw */
   /* Per stage, the shader-resource slots holding a buffer view that starts past 0. */
   uint64_t offsetBufferSlots[GLMANAGER_NUM_URGO_STAGES][2];
   /* Row 0 texture views, row 1 buffer views; and the vertex-element classes. */
   uint8_t textureConversion[2][GLMANAGER_NUM_FORMATS];
   uint8_t vertexElementClass[2][GLMANAGER_NUM_FORMATS];
   /* 17. */
   uint8_t constantBufferBoundsChecks;
   uint8_t nvidiaFBOWorkaround;
   uint32_t glsl400;
   /* 18. */
   GLSampler *blitSamplers[4];
   /* 19. Object tables, indexed by guest id + 1. */
   GLSurface **surfaces;
   GLShader **shaders;
   GLQuery **queries;
   /* 20. */
   GLStreamBuffer vertexStream;
   uint8_t drawPathBytes[2];
   uint16_t primitiveRestartCap;
   /* 21. */
   GLShaderProgram *internalPrograms[GLMANAGER_NUM_INTERNAL_PROGRAMS];
   /* 22. */
   GLMiscState quadMiscState, miscState, drawMiscState;
   /* 23. */
   RenderOpsIdAllocator contextIds, queryIds;
   /* 24. */
   GLChangeMapState changeMap;
   /* 25-27. */
   uint8_t perDrawSeamlessCubeMap;
   uint8_t gl44;
   uint8_t hasStencilTexturing;
   /* 28. */
   GLQuirks quirks;
   /* 29. */
   uint8_t drawFlags[12];
} GLManager;

extern GLManager glManager;

void GLChangeMap_Init(void);
void GLChangeMap_Exit(void);

bool GLManager_Init(void);
void GLManager_Exit(void);
bool GLManager_QueryCaps(void);
void GLManager_FillRendererCaps(RenderOpsCaps *caps);
void GLManager_EnsureDummyRenderTarget(uint32_t width, uint32_t height, bool grow);
void GLManager_BindDummyFramebuffer(void);
void GLManager_DestroyDummyRenderTarget(void);
void GLManagerRecreatePatchBufferAndView(uint32_t elements);
void GLManager_DestroyPatchBuffer(void);
void GLManager_ClearDrawFlags(void);

#ifdef __cplusplus
}
#endif
