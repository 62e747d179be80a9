/*
 * urgo2spirv.cpp --
 *
 *    URGO to SPIR-V: one pass over the tokens of a program. Declarations
 *    are emitted when met, the module preamble and the stage interface at
 *    the first instruction, and every instruction is appended to the
 *    function being written. Every register is kept as a float vec4 and
 *    reinterpreted with OpBitcast where an opcode works on integers.
 *
 *    Input the translator cannot take (bad indices, unbalanced flow,
 *    unsupported opcodes or files) gives no module rather than a Panic:
 *    both callers treat size 0 as a failed translation.
 */

#include "urgo2spirv.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "qel.h"
#include "spirvDebug.h"
#include "spirvEmit.h"
#include "svga3dSurface.h"
#include "urgo2spirvOps.h"
#include "urgoValidate.h"
#include "util.h"
#include "vm_assert.h"

namespace {

constexpr uint32_t kMaxInterfaceIds = 665;
constexpr uint32_t kInterfaceRegisters = 32;
constexpr uint32_t kMaxTempx = 64;
constexpr uint32_t kMaxImm = 4096;
constexpr uint32_t kMaxSubroutines = 128;
constexpr uint32_t kMaxGSOutputVerticesDefault = 1024;

bool gDynamicLinkLogged;
uint32_t gPointSizeNoRoom;
bool gValidationSkipLogged;

/* One interface variable: a run of components of one register. */
struct IfaceVar {
   uint32_t id;
   uint8_t first;
   uint8_t count;
   uint8_t typeCode;   /* scalar code: float, int, uint or bool */
   uint8_t distance;   /* 1 clip or 2 cull: 'id' is the array, 'first' the entry */
};

struct ImmRecord {
   uint32_t typeCode;
   uint32_t id;
   uint32_t words[4];
};

struct Subroutine {
   uint32_t label;
   uint32_t functionId;
   bool defined;
   uint32_t section;   /* hull: the phase of its first call, where its OUT writes go */
};

/* What the translator knows of an open construct's reachability. */
struct Reach {
   uint8_t kind;        /* SPIRVEmitFlowKind */
   bool parentDead;
   bool thenDead;
   bool hasElse;
   bool hasBreak;
   bool hasDefault;
};

constexpr uint32_t kMaxFlowDepth = 256;
constexpr uint32_t kMaxPhases = 127;

/* A hull-shader phase: its function and how often it runs. */
struct TessPhase {
   uint32_t kind;   /* URGO_SECTION_HS_* */
   uint32_t functionId;
   uint32_t instances;
   uint32_t firstInst;
};

struct Ctx {
   /* inputs */
   uint32_t shaderId;
   uint32_t stage;
   const uint32_t *program;
   const UrgoScanInfo *scan;
   const Urgo2SpirvBindings *bindings;
   const Urgo2SpirvKey *key;
   const UrgoInterface *iface;
   Urgo2SpirvExtraBases extra;
   const Urgo2SpirvOptions *options;

   SPIRVEmit b;
   bool failed;
   bool preambleDone;
   uint32_t instCount;

   /* pointer and function types */
   uint32_t privatePtr[24];
   uint32_t inputPtr[12];
   uint32_t inputBoolPtr;
   uint32_t outputPtr[12];
   uint32_t uniformVec4Ptr;
   uint32_t uniformIvec4Ptr;
   uint32_t pushVec4Ptr, pushIvec4Ptr;
   uint32_t voidFn;

   SPIRVEmitUniformBuffer cb[21];

   /* shader resources and samplers */
   uint8_t resReturn[128];       /* URGO return type of the slot */
   uint8_t resKind[128];         /* the declared kind corrected by the key */
   uint8_t resImage[128];        /* image record, SPIRV_EMIT_NO_IMAGE when none */
   uint32_t resVar[128];
   bool resCombined[128];
   uint32_t resStride[128];      /* structured buffers: words */
   uint32_t samplerPtr;
   uint32_t samplerType;
   uint32_t samplerVar[16];

   /* unordered-access views */
   uint8_t uavReturn[64];
   uint8_t uavKind[64];          /* URGO dimension; RAW_BUFFER or STRUCTURED_BUFFER for those */
   uint32_t uavStride[64];       /* structured: words */
   bool uavCoherent[64];
   uint8_t uavImage[64];
   uint32_t uavVar[64];
   uint32_t counterVar[64];
   uint32_t imagePtr[3];         /* Image float, int, uint */
   uint32_t counterPtr;          /* StorageBuffer uint */
   uint32_t counterStructPtr;

   /* group-shared memory */
   uint32_t sharedPtr;           /* Workgroup uint */
   uint32_t sharedVar[32];
   uint32_t sharedWords[32];
   uint32_t sharedStride[32];    /* words; 0 raw */

   uint32_t tempCount;
   uint32_t tempVar;
   uint32_t tempxSize[kMaxTempx];
   uint32_t tempxVar[kMaxTempx];
   ImmRecord *imm;
   uint32_t immCount;
   uint32_t immCapacity;
   uint32_t immxVar;
   uint32_t immxLength;

   uint32_t interfaceIds[kMaxInterfaceIds];
   uint32_t interfaceCount;
   bool interfaceClosed;

   IfaceVar inVar[kInterfaceRegisters][4];
   IfaceVar outVar[kInterfaceRegisters][4];
   uint8_t inInterp[kInterfaceRegisters];
   uint32_t clipCullCount[2][2];   /* [output][cull] entries of the distance arrays */
   uint32_t pointSize;             /* the PointSize output this translator writes 1.0 into */

   /* stream output and geometry streams */
   bool xfb;
   uint32_t streamCount;           /* streams declared, at least 1 */
   uint32_t rasterStream;          /* 255: nothing rasterized */
   uint32_t ifaceStream;           /* the stream the main output variables carry */
   uint8_t streamDeclared[4][kInterfaceRegisters];   /* component masks of OUT per stream */
   uint8_t soBuffer[4][kInterfaceRegisters][4];      /* buffer + 1; 0 not captured */
   uint16_t soOffset[4][kInterfaceRegisters][4];     /* words */
   uint8_t soGroup[4][kInterfaceRegisters];          /* 2-4 captured together, else singles */
   IfaceVar soVar[4][kInterfaceRegisters][4];        /* copies for streams not rasterized */

   /* indexed register ranges: Private arrays of the registers addressed by index */
   uint32_t inRangeVar, inRangeFirst, inRangeLength;
   uint32_t outRangeVar, outRangeFirst, outRangeLength;
   uint32_t patchRangeVar, patchRangeFirst, patchRangeLength;   /* a domain's patch inputs */
   uint32_t cpRangeVar, cpRangeFirst, cpRangeLength;            /* indexed input control points */
   /* A hull phase's indexed outputs (its control point, or the patch constants) */
   uint32_t hullRangeVar[2], hullRangeFirst[2], hullRangeLength[2];
   int32_t hullRange;                                           /* the current phase's, or -1 */
   uint32_t hullRangePending;   /* section kind + 1 of a phase whose range waits for the preamble */
   bool restoringOutputs;

   /* vertex fetch: attributes read from vertex buffers instead of the interface */
   uint8_t fetchOf[kInterfaceRegisters];   /* attribute + 1 of each input register; 0 none */
   uint32_t fetchVar[32];
   uint8_t fetchImage[32];
   uint32_t vertexIndex, instanceIndex, baseVertex, baseInstance;
   bool guestPointSize;            /* the program writes a PSIZE output itself */

   /* built-ins made for declarations */
   uint32_t threadId, groupId, localId, localIndex, primId, frontFace;
   uint32_t fragDepth;
   uint32_t sampleMaskIn, sampleMaskOut, gsInstanceId;

   /* the standard sample-position table, made at the first SAMPLE_POS that reads it */
   uint32_t samplePosVar, samplePosTable;

   /* execution modes */
   uint32_t gsInputPrimitive, gsOutputPrimitive, gsMaxVertices, gsInstances;
   uint32_t gsVertices;   /* input vertices of a geometry shader */
   uint32_t localSize[3];
   bool earlyTests;
   uint32_t depthMode;   /* 0 none, 1 any, 2 greater, 3 less */

   /* flow */
   bool returned;
   bool dead;   /* the open block follows a BRK, CONT or RET: no edge reaches it */
   Reach reach[kMaxFlowDepth];
   uint32_t reachDepth;
   bool inSub;
   bool mainEnded;
   Subroutine subs[kMaxSubroutines];
   uint32_t subCount;

   /* doubles: the program uses them; they are SPIR-V doubles only with Float64 */
   bool doubles;
   bool float64;
   uint32_t doubleToFloatFn, floatToDoubleFn;   /* emulation helpers, made on first use */
   uint32_t vec4Fn;                             /* the function type vec4(vec4) */

   /* tessellation */
   uint32_t inputControlPoints, outputControlPoints;   /* 0 counts as 1 */
   uint32_t tessDomain, tessPartitioning, tessOutputPrimitive;
   bool outputControlPointsDeclared;
   TessPhase phases[kMaxPhases];
   uint32_t phaseCount;
   uint32_t section;          /* the current SECTION kind */
   bool phaseOpen;
   uint32_t invocationId;     /* hull: InvocationId input */
   uint32_t phaseInstance;    /* hull: Private int, the fork or join instance being run */
   uint32_t tessCoord;
   uint32_t tessOuter, tessInner;
   IfaceVar cpInVar[kInterfaceRegisters];    /* whole-register arrays over the control points */
   IfaceVar cpOutVar[kInterfaceRegisters];
   IfaceVar patchVar[kInterfaceRegisters][4];
   int8_t patchLevel[kInterfaceRegisters][4];   /* 0-3 outer, 4-5 inner, -1 none */
   uint32_t patchPerVertex;   /* patch registers declared as arrays over the control points */
   uint8_t tessLocations[2][64];   /* Input, Output: components taken at each location */
};

/* Records a refusal: the token loop stops and no module is returned. */
void
Urgo2SpirvFail(Ctx *c, const char *fmt, ...)
{
   if (c->failed) {
      return;
   }
   c->failed = true;
   char text[200];
   va_list args;
   va_start(args, fmt);
   vsnprintf(text, sizeof text, fmt, args);
   va_end(args);
   Log_Warning("urgo2spirv: shader %u: %s\n", c->shaderId, text);
}

uint32_t
Ty(Ctx *c, uint32_t code)
{
   return c->b.typeIds[code];
}

uint32_t
Bitcast(Ctx *c, uint32_t code, uint32_t value)
{
   return SPIRVEmit_Op1(&c->b, SpvOpBitcast, code, value);
}

uint32_t
Load(Ctx *c, uint32_t code, uint32_t pointer)
{
   return SPIRVEmit_Op1(&c->b, SpvOpLoad, code, pointer);
}

void
Store(Ctx *c, uint32_t pointer, uint32_t value)
{
   const uint32_t ops[2] = {pointer, value};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpStore, 2, ops);
}

uint32_t
Variable(Ctx *c, uint32_t pointerType, uint32_t storageClass)
{
   uint32_t id = SPIRVEmit_NewId(&c->b);
   const uint32_t ops[3] = {pointerType, id, storageClass};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_GLOBAL, SpvOpVariable, 3, ops);
   return id;
}

uint32_t
PointerTo(Ctx *c, uint32_t storageClass, uint32_t typeId)
{
   uint32_t id = SPIRVEmit_NewId(&c->b);
   const uint32_t ops[3] = {id, storageClass, typeId};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_GLOBAL, SpvOpTypePointer, 3, ops);
   return id;
}

void
Decorate(Ctx *c, uint32_t id, uint32_t decoration, uint32_t value, bool hasValue)
{
   const uint32_t ops[3] = {id, decoration, value};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_DECORATION, SpvOpDecorate, hasValue ? 3 : 2, ops);
}

void
Urgo2Spirv_AddInterface(Ctx *c, uint32_t id)
{
   for (uint32_t i = 0; i < c->interfaceCount; i++) {
      if (c->interfaceIds[i] == id) {
         return;
      }
   }
   VERIFY(!c->interfaceClosed && c->interfaceCount < kMaxInterfaceIds);
   c->interfaceIds[c->interfaceCount++] = id;
}

uint32_t
Urgo2Spirv_BuiltinVariable(Ctx *c, uint32_t pointerType, uint32_t storageClass,
                           uint32_t builtin)
{
   uint32_t id = Variable(c, pointerType, storageClass);
   Decorate(c, id, SpvDecorationBuiltIn, builtin, true);
   Urgo2Spirv_AddInterface(c, id);
   return id;
}

uint32_t
Capability(Ctx *c, uint32_t cap)
{
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_HEADER, SpvOpCapability, 1)[0] = cap;
   return cap;
}

void
ExecMode(Ctx *c, uint32_t mode, uint32_t n, uint32_t a, uint32_t b2, uint32_t c3)
{
   const uint32_t ops[5] = {c->b.mainId, mode, a, b2, c3};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_EXECMODE, SpvOpExecutionMode, 2 + n, ops);
}

/*
 * Types.
 */

void
DeclareScalar(Ctx *c, uint32_t code, uint32_t opcode, uint32_t n, uint32_t l0, uint32_t l1)
{
   uint32_t id = SPIRVEmit_NewId(&c->b);
   const uint32_t ops[3] = {id, l0, l1};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_TYPE, opcode, 1 + n, ops);
   c->b.typeIds[code] = id;
}

void
DeclareTypes(Ctx *c)
{
   DeclareScalar(c, SPIRV_TYPE_VOID, SpvOpTypeVoid, 0, 0, 0);
   DeclareScalar(c, SPIRV_TYPE_BOOL, SpvOpTypeBool, 0, 0, 0);
   DeclareScalar(c, SPIRV_TYPE_FLOAT, SpvOpTypeFloat, 1, 32, 0);
   DeclareScalar(c, SPIRV_TYPE_INT, SpvOpTypeInt, 2, 32, 1);
   DeclareScalar(c, SPIRV_TYPE_UINT, SpvOpTypeInt, 2, 32, 0);
   if (c->float64) {
      DeclareScalar(c, SPIRV_TYPE_DOUBLE, SpvOpTypeFloat, 1, 64, 0);
   }
   if (c->doubles && c->options->int64) {
      DeclareScalar(c, SPIRV_TYPE_UINT64, SpvOpTypeInt, 2, 64, 0);
   }
   static const uint32_t bases[] = {SPIRV_TYPE_FLOAT, SPIRV_TYPE_INT, SPIRV_TYPE_UINT,
                                    SPIRV_TYPE_DOUBLE, SPIRV_TYPE_UINT64, SPIRV_TYPE_BOOL};
   for (uint32_t base : bases) {
      for (uint32_t n = 2; n <= 4 && Ty(c, base) != 0; n++) {
         uint32_t id = SPIRVEmit_NewId(&c->b);
         const uint32_t ops[3] = {id, Ty(c, base), n};
         SPIRVEmit_Inst(&c->b, SPIRV_SECTION_TYPE, SpvOpTypeVector, 3, ops);
         c->b.typeIds[base + n - 1] = id;
      }
   }
   for (uint32_t code = 0; code < 24; code++) {
      if (Ty(c, code) != 0) {
         c->privatePtr[code] = PointerTo(c, SpvStorageClassPrivate, Ty(c, code));
      }
   }
   c->uniformVec4Ptr = PointerTo(c, SpvStorageClassUniform, Ty(c, SPIRV_TYPE_VEC4));
   c->uniformIvec4Ptr = PointerTo(c, SpvStorageClassUniform, Ty(c, SPIRV_TYPE_IVEC4));
   c->voidFn = SPIRVEmit_NewId(&c->b);
   const uint32_t fn[2] = {c->voidFn, Ty(c, SPIRV_TYPE_VOID)};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_TYPE, SpvOpTypeFunction, 2, fn);
   for (uint32_t code = 0; code < 12; code++) {
      c->inputPtr[code] = PointerTo(c, SpvStorageClassInput, Ty(c, code));
      c->outputPtr[code] = PointerTo(c, SpvStorageClassOutput, Ty(c, code));
   }
   c->inputBoolPtr = PointerTo(c, SpvStorageClassInput, Ty(c, SPIRV_TYPE_BOOL));
}

/*
 * Stage interface.
 */

uint32_t
InterfaceMask(Ctx *c, bool output, uint32_t r)
{
   const uint8_t(*sem)[4] = output ? c->scan->outputSemantics : c->scan->inputSemantics;
   uint32_t regMask = output ? c->scan->outputMask : c->scan->inputMask;
   if (!((regMask >> r) & 1)) {
      return 0;
   }
   uint32_t m = 0;
   if (c->iface != nullptr && (c->iface->words[0] | c->iface->words[1]) != 0) {
      uint64_t w = c->iface->words[r / 16];
      m = (uint32_t)(w >> (4 * (r % 16))) & 0xF;
   } else {
      for (uint32_t k = 0; k < 4; k++) {
         if (sem[r][k] != URGO_SEM_NONE) {
            m |= 1u << k;
         }
      }
      if (m == 0) {
         m = 0xF;   /* declared without a signature: the whole register */
      }
   }
   return m;
}

/* The built-in of a component run, or -1 for a located variable. */
int32_t
BuiltinOf(Ctx *c, bool output, uint32_t semantic, uint32_t count, uint32_t *typeCode)
{
   *typeCode = SPIRV_TYPE_FLOAT;
   if (semantic == URGO_SEM_POSITION && count == 4) {
      if (!output && c->stage == URGO_STAGE_FRAG) {
         return SpvBuiltInFragCoord;
      }
      if (output && c->stage != URGO_STAGE_FRAG) {
         return SpvBuiltInPosition;
      }
      /* The previous stage writes its position to the built-in only. */
      if (!output && c->stage == URGO_STAGE_GEOM) {
         return SpvBuiltInPosition;
      }
   }
   if (output && semantic == URGO_SEM_PSIZE && count == 1 && c->stage != URGO_STAGE_FRAG &&
       !c->guestPointSize) {
      c->guestPointSize = true;   /* a second PSIZE component stays a located variable */
      return SpvBuiltInPointSize;
   }
   if (!output && count == 1) {
      if (semantic == URGO_SEM_VERTEXID && c->stage == URGO_STAGE_VERT) {
         *typeCode = SPIRV_TYPE_INT;
         return SpvBuiltInVertexIndex;
      }
      if (semantic == URGO_SEM_INSTANCEID && c->stage == URGO_STAGE_VERT) {
         *typeCode = SPIRV_TYPE_INT;
         return SpvBuiltInInstanceIndex;
      }
      if (semantic == URGO_SEM_IS_FRONTFACE && c->stage == URGO_STAGE_FRAG) {
         *typeCode = SPIRV_TYPE_BOOL;
         return SpvBuiltInFrontFacing;
      }
      if (semantic == URGO_SEM_PRIM_ID && c->stage == URGO_STAGE_FRAG) {
         *typeCode = SPIRV_TYPE_INT;
         return SpvBuiltInPrimitiveId;
      }
   }
   return -1;
}

void
DecorateInterpolation(Ctx *c, uint32_t id, uint32_t mode)
{
   switch (mode) {
   case URGO_INTERP_CONSTANT:
      Decorate(c, id, SpvDecorationFlat, 0, false);
      break;
   case URGO_INTERP_LINEAR:
      Decorate(c, id, SpvDecorationNoPerspective, 0, false);
      break;
   case URGO_INTERP_LINEAR_CENTROID:
      Decorate(c, id, SpvDecorationNoPerspective, 0, false);
      Decorate(c, id, SpvDecorationCentroid, 0, false);
      break;
   case URGO_INTERP_LINEAR_SAMPLE:
      Decorate(c, id, SpvDecorationNoPerspective, 0, false);
      Decorate(c, id, SpvDecorationSample, 0, false);
      break;
   case URGO_INTERP_PERSPECTIVE_CENTROID:
      Decorate(c, id, SpvDecorationCentroid, 0, false);
      break;
   case URGO_INTERP_PERSPECTIVE_SAMPLE:
      Decorate(c, id, SpvDecorationSample, 0, false);
      break;
   default:
      break;
   }
}

/*
 * Clip and cull distances live in one built-in float array each, not in
 * located variables; vertex inputs have no such built-in.
 */
bool
Urgo2Spirv_IsDistance(Ctx *c, bool output, uint32_t semantic)
{
   if (semantic != URGO_SEM_CLIP_DISTANCE && semantic != URGO_SEM_CULL_DISTANCE) {
      return false;
   }
   if (output) {
      return c->stage != URGO_STAGE_FRAG && c->stage != URGO_STAGE_COMP;
   }
   return c->stage != URGO_STAGE_VERT && c->stage != URGO_STAGE_COMP;
}

/* The arrays of one file, once its components have taken their entries. */
void
Urgo2Spirv_DeclareDistances(Ctx *c, bool output)
{
   IfaceVar(*vars)[4] = output ? c->outVar : c->inVar;
   uint32_t storage = output ? SpvStorageClassOutput : SpvStorageClassInput;
   bool perVertex = !output && c->stage == URGO_STAGE_GEOM;
   for (uint32_t cull = 0; cull < 2; cull++) {
      uint32_t n = c->clipCullCount[output][cull];
      if (n == 0) {
         continue;
      }
      uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_FLOAT), 0,
                                           n, perVertex ? c->gsVertices : 0, storage);
      uint32_t id = Urgo2Spirv_BuiltinVariable(
         c, ptr, storage, cull ? SpvBuiltInCullDistance : SpvBuiltInClipDistance);
      for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
         for (uint32_t k = 0; k < 4; k++) {
            if (vars[r][k].distance == 1 + cull) {
               vars[r][k].id = id;
            }
         }
      }
   }
}

/* A pointer to one entry of a distance array, of one input vertex when per vertex. */
uint32_t
Urgo2Spirv_DistancePointer(Ctx *c, const IfaceVar &v, bool output, int32_t vertex)
{
   uint32_t ptr = output ? c->outputPtr[SPIRV_TYPE_FLOAT] : c->inputPtr[SPIRV_TYPE_FLOAT];
   uint32_t entry = SPIRVEmit_ConstantInt(&c->b, v.first);
   return SPIRVEmit_AccessChain(&c->b, ptr, v.id,
                                vertex < 0 ? 0 : SPIRVEmit_ConstantInt(&c->b, vertex), entry);
}

/* Element 0 of a SampleMask array. */
uint32_t
Urgo2Spirv_SampleMaskPointer(Ctx *c, uint32_t var, bool output)
{
   return SPIRVEmit_AccessChain(&c->b, output ? c->outputPtr[SPIRV_TYPE_INT]
                                              : c->inputPtr[SPIRV_TYPE_INT],
                                var, 0, SPIRVEmit_ConstantInt(&c->b, 0));
}

/* Reading a distance input needs its capability in the fragment stage. */
bool
Urgo2Spirv_ReadsDistance(Ctx *c, uint32_t semantic)
{
   for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
      for (uint32_t k = 0; k < 4; k++) {
         if (((c->scan->inputMask >> r) & 1) && c->scan->inputSemantics[r][k] == semantic) {
            return true;
         }
      }
   }
   return false;
}

/* A geometry shader with a capture slot reads its inputs from that UAV. */
bool
Urgo2Spirv_GeometryCapture(const Ctx *c)
{
   return c->stage == URGO_STAGE_GEOM && c->key->captureUAV >= 0 &&
          ((c->key->uavMask >> c->key->captureUAV) & 1) != 0 && c->scan->inputMask != 0;
}

/* A vertex shader with a capture slot writes its outputs into that UAV too. */
bool
Urgo2Spirv_VertexCapture(Ctx *c)
{
   return c->stage == URGO_STAGE_VERT && c->key->captureUAV >= 0 &&
          ((c->key->uavMask >> c->key->captureUAV) & 1) != 0;
}

/*
 * Stream output. Each entry of the key's declaration takes the next words
 * of its buffer; a component is captured only when its stream declares it
 * and both the stream's and the buffer's budgets have room (a limit of 0
 * is taken as none given).
 */
void
Urgo2Spirv_AssignStreamOutput(Ctx *c)
{
   const Urgo2SpirvStreamOutput *so = c->key->streamOutput;
   uint32_t streamBudget = c->options->transformFeedbackLimits[2] / 4;
   uint32_t bufferBudget = c->options->transformFeedbackLimits[3] / 4;
   uint32_t offset[4] = {0, 0, 0, 0};
   uint32_t streamUsed[4] = {0, 0, 0, 0};
   uint32_t bufferUsed[4] = {0, 0, 0, 0};
   uint32_t n = so->entryCount < URGO2SPIRV_MAX_STREAM_OUTPUT_ENTRIES
                   ? so->entryCount
                   : URGO2SPIRV_MAX_STREAM_OUTPUT_ENTRIES;
   for (uint32_t i = 0; i < n; i++) {
      const Urgo2SpirvStreamOutputEntry &e = so->entries[i];
      if (e.outputBuffer >= 4) {
         continue;
      }
      for (uint32_t k = 0; k < 4; k++) {
         if (!((e.componentMask >> k) & 1)) {
            continue;
         }
         uint32_t word = offset[e.outputBuffer]++;
         if (e.reg >= kInterfaceRegisters || e.stream >= 4 ||
             !((c->streamDeclared[e.stream][e.reg] >> k) & 1) ||
             c->soBuffer[e.stream][e.reg][k] != 0 ||
             (streamBudget != 0 && streamUsed[e.stream] >= streamBudget) ||
             (bufferBudget != 0 && bufferUsed[e.outputBuffer] >= bufferBudget)) {
            continue;
         }
         c->soBuffer[e.stream][e.reg][k] = (uint8_t)(e.outputBuffer + 1);
         c->soOffset[e.stream][e.reg][k] = (uint16_t)word;
         streamUsed[e.stream]++;
         bufferUsed[e.outputBuffer]++;
      }
   }
   for (uint32_t s = 0; s < 4; s++) {
      for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
         uint32_t m = 0;
         for (uint32_t k = 0; k < 4; k++) {
            m |= (c->soBuffer[s][r][k] != 0) << k;
         }
         uint32_t g = m == 0xF ? 4 : m == 0x7 ? 3 : m == 0x3 ? 2 : 0;
         for (uint32_t k = 1; k < g; k++) {
            if (c->soBuffer[s][r][k] != c->soBuffer[s][r][0] ||
                c->soOffset[s][r][k] != c->soOffset[s][r][0] + k) {
               g = 0;
            }
         }
         c->soGroup[s][r] = (uint8_t)g;
      }
   }
}

void
Urgo2Spirv_DecorateXfb(Ctx *c, uint32_t id, uint32_t buffer, uint32_t offset, uint32_t stream)
{
   Decorate(c, id, SpvDecorationXfbBuffer, buffer, true);
   Decorate(c, id, SpvDecorationXfbStride, c->key->streamOutput->strides[buffer], true);
   Decorate(c, id, SpvDecorationOffset, offset * 4, true);
   if (c->streamCount > 1) {
      Decorate(c, id, SpvDecorationStream, stream, true);
   }
}

/* The capture of a variable of components first .. first + count - 1 of a register. */
void
Urgo2Spirv_CaptureVariable(Ctx *c, uint32_t id, uint32_t stream, uint32_t r, uint32_t first,
                           uint32_t count)
{
   if (!c->xfb || stream >= 4 || c->soBuffer[stream][r][first] == 0) {
      return;
   }
   if (count > 1 && (first != 0 || c->soGroup[stream][r] != count)) {
      return;   /* only partly captured: not expressible on one variable */
   }
   Urgo2Spirv_DecorateXfb(c, id, c->soBuffer[stream][r][first] - 1u,
                          c->soOffset[stream][r][first], stream);
}

/* The captured components of the streams that are not rasterized: variables of their own. */
void
Urgo2Spirv_DeclareStreamOutputs(Ctx *c)
{
   /*
    * Locations already taken, by component. A register captured on the
    * rasterized stream and on another may not share its location: only
    * transform feedback reads these variables, so a taken one moves to a
    * free location.
    */
   uint8_t used[kInterfaceRegisters] = {};
   for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
      for (uint32_t k = 0; k < 4; k++) {
         if (c->outVar[r][k].id != 0) {
            used[r] |= (uint8_t)(1u << k);
         }
      }
   }
   for (uint32_t s = 0; s < 4; s++) {
      if (s == c->ifaceStream || !((c->scan->gsStreamMask >> s) & 1)) {
         continue;
      }
      for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
         uint32_t g = c->soGroup[s][r];
         for (uint32_t k = 0; k < 4; k++) {
            if (c->soBuffer[s][r][k] == 0) {
               continue;
            }
            uint32_t count = g != 0 ? g : 1;
            uint8_t bits = (uint8_t)(((1u << count) - 1) << k);
            uint32_t loc = r;
            if (used[loc] & bits) {
               for (loc = kInterfaceRegisters; loc-- > 0 && (used[loc] & bits) != 0;) {
               }
               if (loc >= kInterfaceRegisters) {
                  Urgo2SpirvFail(c, "no output location left for stream %u", s);
                  return;
               }
            }
            used[loc] |= bits;
            uint32_t id = Variable(c, c->outputPtr[SPIRV_TYPE_FLOAT + count - 1],
                                   SpvStorageClassOutput);
            SPIRVEmit_DecorateLocation(&c->b, id, loc, k);
            Urgo2Spirv_AddInterface(c, id);
            Urgo2Spirv_DecorateXfb(c, id, c->soBuffer[s][r][k] - 1u, c->soOffset[s][r][k], s);
            for (uint32_t j = 0; j < count; j++) {
               c->soVar[s][r][k + j] = {id, (uint8_t)k, (uint8_t)count,
                                        (uint8_t)SPIRV_TYPE_FLOAT, 0};
            }
            k += count - 1;
         }
      }
   }
}

/* Which stream is rasterized, what each stream declares, and the capture table. */
void
Urgo2Spirv_PlanStreams(Ctx *c)
{
   const Urgo2SpirvStreamOutput *so = c->key->streamOutput;
   c->xfb = c->stage != URGO_STAGE_FRAG && c->stage != URGO_STAGE_COMP && so != nullptr &&
            c->key->streamOutputCount != 0 && so->entryCount != 0;
   c->rasterStream = 0;
   uint32_t used = c->stage == URGO_STAGE_GEOM ? c->scan->gsStreamMask : 1u;
   if (c->stage == URGO_STAGE_GEOM && used != 0) {
      c->rasterStream = (uint32_t)__builtin_ctz(used);
      if (c->xfb && so->rasterizedStream <= 3 && ((used >> so->rasterizedStream) & 1)) {
         c->rasterStream = so->rasterizedStream;
      }
   }
   c->ifaceStream = c->rasterStream;
   if (c->xfb && so->rasterizedStream > 3) {
      c->rasterStream = 255;
   }
   if (c->stage != URGO_STAGE_GEOM) {
      for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
         c->streamDeclared[0][r] = (uint8_t)InterfaceMask(c, true, r);
      }
   }
   if (c->xfb) {
      Urgo2Spirv_AssignStreamOutput(c);
   }
}

/* Interface components a stage may have, counted over registers; 0 for no limit. */
uint32_t
Urgo2Spirv_InterfaceLimit(const Ctx *c, bool output)
{
   const Urgo2SpirvOptions *o = c->options;
   switch (c->stage) {
   case URGO_STAGE_VERT:
      return output ? o->maxVertexOutputComponents : o->maxVertexInputAttributes * 4;
   case URGO_STAGE_FRAG:
      return output ? 32 : o->maxFragmentInputComponents;
   case URGO_STAGE_GEOM:
      return output ? o->maxGeometryOutputComponents : o->maxGeometryInputComponents;
   default:
      return 0;
   }
}

/* Vertex inputs and render targets take the key's format class: 2 signed, 3 unsigned. */
uint32_t
Urgo2Spirv_KeyComponentType(Ctx *c, bool output, uint32_t r, uint32_t scalar)
{
   uint32_t cls = 0;
   if (!output && c->stage == URGO_STAGE_VERT) {
      cls = c->key->stage.vsInputTypes[r];
   } else if (output && c->stage == URGO_STAGE_FRAG && r < 8) {
      cls = c->key->stage.ps.psOutputTypes[r];
   }
   return cls == 2 ? (uint32_t)SPIRV_TYPE_INT : cls == 3 ? (uint32_t)SPIRV_TYPE_UINT : scalar;
}

void
DeclareFile(Ctx *c, bool output)
{
   const uint8_t(*sem)[4] = output ? c->scan->outputSemantics : c->scan->inputSemantics;
   IfaceVar(*vars)[4] = output ? c->outVar : c->inVar;
   uint32_t storage = output ? SpvStorageClassOutput : SpvStorageClassInput;
   uint32_t stream = c->ifaceStream;
   for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
      uint32_t m = InterfaceMask(c, output, r);
      if (output && c->stage == URGO_STAGE_GEOM && c->streamCount > 1) {
         m &= stream < 4 ? c->streamDeclared[stream][r] : 0;
      }
      if (!output) {
         uint32_t bit = 4 * r;   /* components the previous stage does not write read zero */
         m &= ~(uint32_t)((c->key->droppedInputMask[bit / 64] >> (bit % 64)) & 0xF);
      }
      /*
       * A vertex input fetched from its buffer, or fed by no vertex
       * element, keeps only the draw's built-ins: the rest reads from the
       * buffer or as zero, and Vulkan wants an attribute for every input.
       */
      if (!output && c->stage == URGO_STAGE_VERT &&
          (c->fetchOf[r] != 0 || !((c->key->vertexInputMask >> r) & 1))) {
         for (uint32_t k = 0; k < 4; k++) {
            if (sem[r][k] != URGO_SEM_VERTEXID && sem[r][k] != URGO_SEM_INSTANCEID) {
               m &= ~(1u << k);
            }
         }
      }
      /* A colour for a render target the key gives no type: nothing to write it to. */
      if (output && c->stage == URGO_STAGE_FRAG && r < 8 && sem[r][0] == URGO_SEM_COLOR &&
          c->key->stage.ps.psOutputTypes[r] == 0) {
         m = 0;
      }
      if (m == 0) {
         continue;
      }
      uint32_t s0 = sem[r][0];
      /*
       * A render target is one vector too: lavapipe blends dual-source
       * targets split into Component scalars with only their first
       * component of index 0.
       */
      bool colour = output && c->stage == URGO_STAGE_FRAG && s0 == URGO_SEM_COLOR;
      bool vectorRun = (m & (m + 1)) == 0 && (s0 == URGO_SEM_POSITION || colour ||
                                              s0 == URGO_SEM_GENERIC || s0 == URGO_SEM_NONE);
      uint32_t n = 0;
      while (n < 4 && ((m >> n) & 1)) {
         n++;
      }
      for (uint32_t k = 1; vectorRun && k < n; k++) {
         vectorRun = sem[r][k] == s0;
      }
      if (vectorRun && output && c->xfb && stream < 4 && s0 != URGO_SEM_POSITION &&
          c->soBuffer[stream][r][0] != 0 && c->soGroup[stream][r] != n) {
         vectorRun = false;   /* a captured run must be captured whole */
      }
      for (uint32_t k = 0; k < 4; k++) {
         if (!((m >> k) & 1)) {
            continue;
         }
         uint32_t count = vectorRun ? n : 1;
         uint32_t semantic = sem[r][k];
         if (Urgo2Spirv_IsDistance(c, output, semantic)) {
            uint32_t cull = semantic == URGO_SEM_CULL_DISTANCE;
            vars[r][k] = {0, (uint8_t)c->clipCullCount[output][cull]++, 1,
                          (uint8_t)SPIRV_TYPE_FLOAT, (uint8_t)(1 + cull)};
            continue;
         }
         uint32_t scalar;
         if (output && (c->rasterStream == 255 || Urgo2Spirv_VertexCapture(c))) {
            semantic = URGO_SEM_GENERIC;   /* captured only: no built-in outputs */
         }
         if (!output && Urgo2Spirv_GeometryCapture(c) && semantic != URGO_SEM_PRIM_ID) {
            /* Read from the capture buffer: an interface input would be linked to nothing. */
            continue;
         }
         int32_t builtin = BuiltinOf(c, output, semantic, count, &scalar);
         if (builtin < 0) {
            scalar = Urgo2Spirv_KeyComponentType(c, output, r, scalar);
            /* Located components past the stage's limit would not link: they are dropped. */
            uint32_t limit = Urgo2Spirv_InterfaceLimit(c, output);
            if (limit != 0 && 4 * r + k + count > limit) {
               if (4 * r + k >= limit) {
                  break;
               }
               count = limit - 4 * r - k;
            }
         }
         uint32_t code = scalar + count - 1;
         uint32_t ptr = scalar == SPIRV_TYPE_BOOL ? c->inputBoolPtr
                        : output                  ? c->outputPtr[code]
                                                  : c->inputPtr[code];
         if (!output && c->stage == URGO_STAGE_GEOM) {
            /* One element per input vertex. */
            ptr = SPIRVEmit_PointerType(&c->b, Ty(c, code), 0, c->gsVertices, 0,
                                        SpvStorageClassInput);
         }
         uint32_t id;
         if (builtin >= 0) {
            id = Urgo2Spirv_BuiltinVariable(c, ptr, storage, (uint32_t)builtin);
            if (c->stage == URGO_STAGE_FRAG && !output && scalar != SPIRV_TYPE_FLOAT &&
                builtin != SpvBuiltInFrontFacing) {
               Decorate(c, id, SpvDecorationFlat, 0, false);
            }
         } else {
            id = Variable(c, ptr, storage);
            /* Dual-source blending takes targets 0 and 1 as the two sources of location 0. */
            bool dual = output && c->stage == URGO_STAGE_FRAG && r < 2 &&
                        c->key->stage.ps.dualSourceBlend != 0;
            SPIRVEmit_DecorateLocation(&c->b, id, dual ? 0 : r, k);
            if (dual) {
               Decorate(c, id, SpvDecorationIndex, r, true);
            }
            Urgo2Spirv_AddInterface(c, id);
            if (c->stage == URGO_STAGE_FRAG && !output) {
               DecorateInterpolation(c, id, c->inInterp[r]);
            }
         }
         if (output) {
            Urgo2Spirv_CaptureVariable(c, id, stream, r, k, count);
         }
         for (uint32_t j = 0; j < count; j++) {
            vars[r][k + j] = {id, (uint8_t)k, (uint8_t)count, (uint8_t)scalar, 0};
         }
         k += count - 1;
      }
   }
   Urgo2Spirv_DeclareDistances(c, output);
   if (output && c->xfb && c->stage == URGO_STAGE_GEOM) {
      Urgo2Spirv_DeclareStreamOutputs(c);
   }
}

/* Component 'comp' of an interface variable as a float. */
uint32_t
VarPointer(Ctx *c, const IfaceVar &v, int32_t vertex)
{
   if (vertex < 0) {
      return v.id;
   }
   return SPIRVEmit_AccessChain(&c->b, c->inputPtr[v.typeCode + v.count - 1], v.id, 0,
                                SPIRVEmit_ConstantInt(&c->b, vertex));
}

/*
 * The slot that keeps a loaded vector variable for its other components;
 * a distance entry's 'first' is its place in the distance array, not a
 * component, and it is loaded on its own.
 */
uint32_t *
CachedVector(uint32_t cached[4], const IfaceVar &v)
{
   return v.distance == 0 && v.first < 4 ? &cached[v.first] : nullptr;
}

uint32_t
LoadComponent(Ctx *c, const IfaceVar &v, uint32_t comp, uint32_t *cachedVector, int32_t vertex)
{
   uint32_t value;
   if (v.distance != 0) {
      return Load(c, SPIRV_TYPE_FLOAT, Urgo2Spirv_DistancePointer(c, v, false, vertex));
   }
   if (v.count == 1 || cachedVector == nullptr) {
      value = Load(c, v.typeCode, VarPointer(c, v, vertex));
   } else {
      if (*cachedVector == 0) {
         *cachedVector = Load(c, v.typeCode + v.count - 1, VarPointer(c, v, vertex));
      }
      value = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, v.typeCode, *cachedVector,
                            comp - v.first);
   }
   if (v.typeCode == SPIRV_TYPE_BOOL) {
      /* A true front face reads as all ones, as the guest expects. */
      value = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_INT, value,
                            SPIRVEmit_ConstantInt(&c->b, -1), SPIRVEmit_ConstantInt(&c->b, 0));
      return Bitcast(c, SPIRV_TYPE_FLOAT, value);
   }
   return v.typeCode == SPIRV_TYPE_FLOAT ? value : Bitcast(c, SPIRV_TYPE_FLOAT, value);
}

/*
 * Vertex fetch. Attributes the key fetches from buffers are texel buffers
 * indexed by the vertex, or for buffers that advance per instance by
 * BaseInstance + (InstanceIndex - BaseInstance) / step rate.
 */
uint32_t
Urgo2Spirv_DrawBuiltin(Ctx *c, uint32_t *var, uint32_t builtin, uint32_t semantic)
{
   if (*var != 0) {
      return *var;
   }
   for (uint32_t r = 0; r < kInterfaceRegisters && semantic != URGO_SEM_NONE; r++) {
      for (uint32_t k = 0; k < 4; k++) {
         if (c->scan->inputSemantics[r][k] == semantic && c->inVar[r][k].id != 0 &&
             c->inVar[r][k].typeCode == SPIRV_TYPE_INT) {
            *var = c->inVar[r][k].id;   /* the program's own VertexIndex or InstanceIndex */
            return *var;
         }
      }
   }
   *var = Urgo2Spirv_BuiltinVariable(c, c->inputPtr[SPIRV_TYPE_INT], SpvStorageClassInput,
                                     builtin);
   return *var;
}

/* The fetch buffers, in attribute order from the vertex-fetch base. */
void
Urgo2Spirv_DeclareFetches(Ctx *c, uint32_t set)
{
   if (c->stage != URGO_STAGE_VERT) {
      return;
   }
   uint32_t n = c->key->fetchCount < 32 ? c->key->fetchCount : 32;
   for (uint32_t l = 0; l < n; l++) {
      uint32_t r = c->key->fetchRegister[l];
      if (r >= kInterfaceRegisters || c->key->fetchBuffer[l] >= 8) {
         Urgo2SpirvFail(c, "vertex fetch %u of register %u", l, r);
         return;
      }
      uint32_t type = c->key->stage.vsInputTypes[r];
      uint32_t code = type == 2 ? SPIRV_TYPE_INT : type == 3 ? SPIRV_TYPE_UINT : SPIRV_TYPE_FLOAT;
      uint32_t index = SPIRVEmit_ImageType(&c->b, SpvDimBuffer, SpvImageFormatUnknown, false,
                                           code, false, true);
      const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&c->b, index);
      c->fetchVar[l] = Variable(c, rec->imagePointerId, SpvStorageClassUniformConstant);
      Decorate(c, c->fetchVar[l], SpvDecorationDescriptorSet, set, true);
      Decorate(c, c->fetchVar[l], SpvDecorationBinding, c->bindings->vertexFetchBase + l, true);
      c->fetchImage[l] = (uint8_t)index;
      c->fetchOf[r] = (uint8_t)(l + 1);
   }
}

uint32_t
Urgo2Spirv_FetchVertex(Ctx *c, uint32_t r)
{
   uint32_t l = c->fetchOf[r] - 1u;
   uint32_t buffer = c->key->fetchBuffer[l];
   uint32_t index;
   if (c->key->bufferPerVertex[buffer]) {
      index = Load(c, SPIRV_TYPE_INT,
                   Urgo2Spirv_DrawBuiltin(c, &c->vertexIndex, SpvBuiltInVertexIndex,
                                          URGO_SEM_VERTEXID));
   } else {
      uint32_t base = Load(c, SPIRV_TYPE_INT,
                           Urgo2Spirv_DrawBuiltin(c, &c->baseInstance, SpvBuiltInBaseInstance,
                                                  URGO_SEM_NONE));
      index = base;
      uint32_t step = c->key->instanceStepRate[buffer];
      if (step != 0) {
         uint32_t instance = Load(c, SPIRV_TYPE_INT,
                                  Urgo2Spirv_DrawBuiltin(c, &c->instanceIndex,
                                                         SpvBuiltInInstanceIndex,
                                                         URGO_SEM_INSTANCEID));
         uint32_t advanced = SPIRVEmit_Op2(
            &c->b, SpvOpUDiv, SPIRV_TYPE_UINT,
            Bitcast(c, SPIRV_TYPE_UINT, SPIRVEmit_Op2(&c->b, SpvOpISub, SPIRV_TYPE_INT, instance,
                                                      base)),
            SPIRVEmit_ConstantUint(&c->b, step));
         index = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_INT, base,
                               Bitcast(c, SPIRV_TYPE_INT, advanced));
      }
   }
   const SPIRVEmitImageRecord rec = *SPIRVEmit_ImageRecord(&c->b, c->fetchImage[l]);
   uint32_t type = c->key->stage.vsInputTypes[r];
   uint32_t code = type == 2 ? SPIRV_TYPE_INT : type == 3 ? SPIRV_TYPE_UINT : SPIRV_TYPE_FLOAT;
   uint32_t image = SPIRVEmit_NewId(&c->b);
   const uint32_t load[3] = {rec.imageTypeId, image, c->fetchVar[l]};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpLoad, 3, load);
   uint32_t texel = SPIRVEmit_NewId(&c->b);
   const uint32_t fetch[4] = {Ty(c, code + 3), texel, image, index};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpImageFetch, 4, fetch);
   uint32_t v = code == SPIRV_TYPE_FLOAT ? texel : Bitcast(c, SPIRV_TYPE_VEC4, texel);
   if ((c->key->wFillMask >> r) & 1) {
      uint32_t ops[4] = {Ty(c, SPIRV_TYPE_VEC4), SPIRVEmit_NewId(&c->b),
                         SPIRVEmit_ConstantFloat(&c->b, 1.0f), v};
      uint32_t *w = SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpCompositeInsert, 5);
      memcpy(w, ops, sizeof ops);
      w[4] = 3;
      v = ops[1];
   }
   return v;
}

uint32_t Urgo2Spirv_LoadInput(Ctx *c, uint32_t r, uint32_t swizzle, int32_t vertex);
uint32_t RelativeIndex(Ctx *c, uint32_t rel, int32_t offset);
uint32_t ClampedIndex(Ctx *c, uint32_t index, uint32_t length);
int32_t Signed(uint32_t value, uint32_t bits);

/*
 * A geometry-shader input of a vertex chosen at run time (the flat-shaded
 * colour of a primitive, say): every vertex's value is loaded and the
 * clamped index selects one.
 */
uint32_t
Urgo2Spirv_LoadInputAtRelativeVertex(Ctx *c, const UrgoSrcRecord *s, uint32_t r,
                                     uint32_t swizzle)
{
   uint32_t idx = ClampedIndex(c, RelativeIndex(c, s->rel2, Signed(s->dim2 >> 16, 16)),
                               c->gsVertices);
   if (c->failed) {
      return 0;
   }
   uint32_t value = Urgo2Spirv_LoadInput(c, r, swizzle, 0);
   for (uint32_t k = 1; k < c->gsVertices && !c->failed; k++) {
      uint32_t at = Urgo2Spirv_LoadInput(c, r, swizzle, (int32_t)k);
      uint32_t is = SPIRVEmit_Op2(&c->b, SpvOpIEqual, SPIRV_TYPE_BOOL, idx,
                                  SPIRVEmit_ConstantInt(&c->b, (int32_t)k));
      uint32_t all = SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, SPIRV_TYPE_BVEC4, is, is, is, is);
      value = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_VEC4, all, at, value);
   }
   return value;
}

/* VertexIndex and InstanceIndex count from the draw's bases; the guest counts from 0. */
uint32_t
Urgo2Spirv_DrawIndexFromZero(Ctx *c, const IfaceVar &v, uint32_t semantic)
{
   bool vertexId = semantic == URGO_SEM_VERTEXID;
   uint32_t index = Load(c, SPIRV_TYPE_INT, v.id);
   uint32_t base = Load(c, SPIRV_TYPE_INT,
                        vertexId ? Urgo2Spirv_DrawBuiltin(c, &c->baseVertex, SpvBuiltInBaseVertex,
                                                          URGO_SEM_NONE)
                                 : Urgo2Spirv_DrawBuiltin(c, &c->baseInstance,
                                                          SpvBuiltInBaseInstance, URGO_SEM_NONE));
   return Bitcast(c, SPIRV_TYPE_FLOAT, SPIRVEmit_Op2(&c->b, SpvOpISub, SPIRV_TYPE_INT, index, base));
}

/*
 * FragCoord as the guest reads it: w as 1 / w, and when the program
 * shades per sample but the position is evaluated at the centre, x and y
 * at the pixel centre rather than the sample.
 */
uint32_t
Urgo2Spirv_LoadFragCoord(Ctx *c, uint32_t r, const IfaceVar &v)
{
   uint32_t value = Load(c, SPIRV_TYPE_VEC4, v.id);
   uint32_t mode = c->inInterp[r];
   bool atCentre = mode == URGO_INTERP_CONSTANT || mode == URGO_INTERP_LINEAR ||
                   mode == URGO_INTERP_PERSPECTIVE;
   uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, 0);
   uint32_t y = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, 1);
   if (c->scan->perSampleInput && atCentre) {
      uint32_t half = SPIRVEmit_ConstantFloat(&c->b, 0.5f);
      x = SPIRVEmit_Op2(&c->b, SpvOpFAdd, SPIRV_TYPE_FLOAT,
                        SPIRVEmit_Op1(&c->b, GlslFloor, SPIRV_TYPE_FLOAT, x), half);
      y = SPIRVEmit_Op2(&c->b, SpvOpFAdd, SPIRV_TYPE_FLOAT,
                        SPIRVEmit_Op1(&c->b, GlslFloor, SPIRV_TYPE_FLOAT, y), half);
   }
   uint32_t z = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, 2);
   uint32_t w = SPIRVEmit_Op2(&c->b, SpvOpFDiv, SPIRV_TYPE_FLOAT,
                              SPIRVEmit_ConstantFloat(&c->b, 1.0f),
                              SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, 3));
   return SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, SPIRV_TYPE_VEC4, x, y, z, w);
}

/*
 * With per-sample shading evaluated at the centre by configuration,
 * smooth pixel inputs are interpolated at offset (0, 0) from it.
 */
bool
Urgo2Spirv_InterpolatesAtCentre(Ctx *c, uint32_t r, const IfaceVar &v)
{
   uint32_t mode = c->inInterp[r];
   return c->stage == URGO_STAGE_FRAG && c->scan->perSampleInput &&
          qelGlobals.config.qel_vk_sampFreqEvalAtCenter && v.typeCode == SPIRV_TYPE_FLOAT &&
          v.distance == 0 && (mode == URGO_INTERP_LINEAR || mode == URGO_INTERP_PERSPECTIVE) &&
          c->scan->inputSemantics[r][v.first] != URGO_SEM_POSITION;
}

uint32_t
Urgo2Spirv_LoadInput(Ctx *c, uint32_t r, uint32_t swizzle, int32_t vertex)
{
   if (r >= kInterfaceRegisters) {
      Urgo2SpirvFail(c, "input register %u past the interface", r);
      return 0;
   }
   if (c->stage == URGO_STAGE_VERT && c->fetchOf[r] != 0) {
      uint32_t v = Urgo2Spirv_FetchVertex(c, r);
      return swizzle == URGO_SWIZZLE_IDENTITY ? v : SPIRVEmit_Swizzle(&c->b, v, (uint8_t)swizzle);
   }
   const IfaceVar *vars = c->inVar[r];
   if (vars[0].id != 0 && vars[0].count == 4 && vars[0].typeCode == SPIRV_TYPE_FLOAT) {
      uint32_t v;
      if (c->stage == URGO_STAGE_FRAG && c->scan->inputSemantics[r][0] == URGO_SEM_POSITION) {
         v = Urgo2Spirv_LoadFragCoord(c, r, vars[0]);
      } else if (vertex < 0 && Urgo2Spirv_InterpolatesAtCentre(c, r, vars[0])) {
         v = SPIRVEmit_Op2(&c->b, GlslInterpolateAtOffset, SPIRV_TYPE_VEC4, vars[0].id,
                           SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC2));
      } else {
         v = Load(c, SPIRV_TYPE_VEC4, VarPointer(c, vars[0], vertex));
      }
      return swizzle == URGO_SWIZZLE_IDENTITY ? v : SPIRVEmit_Swizzle(&c->b, v, (uint8_t)swizzle);
   }
   uint32_t parts[4];
   uint32_t cached[4] = {0, 0, 0, 0};
   for (uint32_t i = 0; i < 4; i++) {
      uint32_t comp = (swizzle >> (2 * i)) & 3;
      const IfaceVar &v = vars[comp];
      uint32_t semantic = c->scan->inputSemantics[r][comp];
      if (v.id == 0) {
         parts[i] = SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_FLOAT);
      } else if (c->stage == URGO_STAGE_VERT && v.typeCode == SPIRV_TYPE_INT &&
                 (semantic == URGO_SEM_VERTEXID || semantic == URGO_SEM_INSTANCEID)) {
         parts[i] = Urgo2Spirv_DrawIndexFromZero(c, v, semantic);
      } else if (vertex < 0 && Urgo2Spirv_InterpolatesAtCentre(c, r, v)) {
         if (cached[v.first] == 0) {
            cached[v.first] = SPIRVEmit_Op2(&c->b, GlslInterpolateAtOffset,
                                            SPIRV_TYPE_FLOAT + v.count - 1, v.id,
                                            SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC2));
         }
         parts[i] = v.count == 1 ? cached[v.first]
                                 : SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT,
                                                 cached[v.first], comp - v.first);
      } else {
         parts[i] = LoadComponent(c, v, comp, CachedVector(cached, v), vertex);
      }
   }
   return SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, SPIRV_TYPE_VEC4, parts[0], parts[1],
                        parts[2], parts[3]);
}

/*
 * Indexed ranges. A register range that the program addresses with an
 * index lives in a Private array: inputs are copied in at the start of
 * main, outputs copied out at every return of main and, in a geometry
 * shader, before every vertex. Relative indices are clamped to the range.
 */
bool
Urgo2Spirv_InOutputRange(Ctx *c, uint32_t r)
{
   return c->outRangeVar != 0 && r >= c->outRangeFirst &&
          r < c->outRangeFirst + c->outRangeLength;
}

void
Urgo2Spirv_StoreMasked(Ctx *c, uint32_t element, uint32_t mask, uint32_t value)
{
   if (mask == 0xF) {
      Store(c, element, value);
      return;
   }
   for (uint32_t k = 0; k < 4; k++) {
      if ((mask >> k) & 1) {
         uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, k);
         Store(c, SPIRVEmit_AccessChain(&c->b, c->privatePtr[SPIRV_TYPE_FLOAT], element, 0,
                                        SPIRVEmit_ConstantInt(&c->b, (int32_t)k)),
               x);
      }
   }
}

uint32_t RelativeIndex(Ctx *c, uint32_t rel, int32_t offset);
uint32_t ClampedIndex(Ctx *c, uint32_t index, uint32_t length);

/* The element of register r (plus the relative value when given) of an input or output range. */
uint32_t
Urgo2Spirv_RangeElement(Ctx *c, uint32_t var, uint32_t first, uint32_t length, bool relative,
                        int32_t r, uint32_t rel, int32_t vertex)
{
   uint32_t idx = relative ? ClampedIndex(c, RelativeIndex(c, rel, r - (int32_t)first), length)
                           : SPIRVEmit_ConstantInt(&c->b, r - (int32_t)first);
   return SPIRVEmit_AccessChain(&c->b, c->privatePtr[SPIRV_TYPE_VEC4], var,
                                vertex < 0 ? 0 : SPIRVEmit_ConstantInt(&c->b, vertex), idx);
}

uint32_t
Urgo2Spirv_OutputRangeElement(Ctx *c, bool relative, int32_t r, uint32_t rel)
{
   return Urgo2Spirv_RangeElement(c, c->outRangeVar, c->outRangeFirst, c->outRangeLength,
                                  relative, r, rel, -1);
}

/*
 * A geometry shader behind a capturing vertex shader reads its inputs
 * from the capture buffer rather than the interface: every input
 * register of every vertex of the primitive, at ((PrimitiveId x vertex
 * count + vertex) x register count + register), into a per-vertex array.
 * The register count is the vertex shader's, given by the key, else the
 * geometry shader's own.
 */
uint32_t ImageInst(Ctx *c, uint32_t opcode, uint32_t typeCode, uint32_t image, uint32_t coord,
                   uint32_t dref, uint32_t mask, const uint32_t *operands, uint32_t n);
uint32_t BuiltinVec(Ctx *c, uint32_t code, uint32_t builtin);

void
Urgo2Spirv_ReadCapturedInputs(Ctx *c)
{
   c->inRangeFirst = 0;
   c->inRangeLength = 32 - (uint32_t)__builtin_clz(c->scan->inputMask);
   uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_VEC4), 16, c->inRangeLength,
                                        c->gsVertices, SpvStorageClassPrivate);
   c->inRangeVar = Variable(c, ptr, SpvStorageClassPrivate);
   uint32_t u = (uint32_t)c->key->captureUAV;
   bool bound = c->uavImage[u] != SPIRV_EMIT_NO_IMAGE;
   uint32_t stride = c->key->stage.gs.captureRegisters != 0 ? c->key->stage.gs.captureRegisters
                                                            : c->inRangeLength;
   uint32_t image = 0, prim = 0;
   if (bound) {
      const SPIRVEmitImageRecord rec = *SPIRVEmit_ImageRecord(&c->b, c->uavImage[u]);
      image = SPIRVEmit_NewId(&c->b);
      const uint32_t load[3] = {rec.imageTypeId, image, c->uavVar[u]};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpLoad, 3, load);
      if (c->primId == 0) {
         c->primId = BuiltinVec(c, SPIRV_TYPE_INT, SpvBuiltInPrimitiveId);
      }
      prim = Load(c, SPIRV_TYPE_INT, c->primId);
   }
   for (uint32_t v = 0; v < c->gsVertices; v++) {
      for (uint32_t i = 0; i < c->inRangeLength; i++) {
         uint32_t value = SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4);
         /* Registers the vertex shader did not write read zero, as unlinked inputs do. */
         if (bound && i < stride) {
            uint32_t vertex = SPIRVEmit_Op2(
               &c->b, SpvOpIAdd, SPIRV_TYPE_INT,
               SPIRVEmit_Op2(&c->b, SpvOpIMul, SPIRV_TYPE_INT, prim,
                             SPIRVEmit_ConstantInt(&c->b, (int32_t)c->gsVertices)),
               SPIRVEmit_ConstantInt(&c->b, (int32_t)v));
            uint32_t at = SPIRVEmit_Op2(
               &c->b, SpvOpIAdd, SPIRV_TYPE_INT,
               SPIRVEmit_Op2(&c->b, SpvOpIMul, SPIRV_TYPE_INT, vertex,
                             SPIRVEmit_ConstantInt(&c->b, (int32_t)stride)),
               SPIRVEmit_ConstantInt(&c->b, (int32_t)i));
            value = ImageInst(c, SpvOpImageRead, SPIRV_TYPE_VEC4, image, at, 0, 0, nullptr, 0);
         }
         Store(c, Urgo2Spirv_RangeElement(c, c->inRangeVar, 0, c->inRangeLength, false,
                                          (int32_t)i, 0, (int32_t)v),
               value);
      }
   }
}

/* The arrays of the input and output ranges, the inputs copied in. */
void
Urgo2Spirv_DeclareRanges(Ctx *c)
{
   const UrgoIndexRangeExtent &in = c->scan->rangeExtents[0];
   const UrgoIndexRangeExtent &out = c->scan->rangeExtents[1];
   bool perVertex = c->stage == URGO_STAGE_GEOM;
   if (Urgo2Spirv_GeometryCapture(c)) {
      Urgo2Spirv_ReadCapturedInputs(c);
   } else if (in.lowest != 255 && in.end > in.lowest && in.end <= kInterfaceRegisters) {
      c->inRangeFirst = in.lowest;
      c->inRangeLength = in.end - in.lowest;
      uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_VEC4), 16, c->inRangeLength,
                                           perVertex ? c->gsVertices : 0,
                                           SpvStorageClassPrivate);
      c->inRangeVar = Variable(c, ptr, SpvStorageClassPrivate);
      uint32_t vertices = perVertex ? c->gsVertices : 1;
      for (uint32_t v = 0; v < vertices; v++) {
         for (uint32_t i = 0; i < c->inRangeLength; i++) {
            int32_t vertex = perVertex ? (int32_t)v : -1;
            uint32_t value = Urgo2Spirv_LoadInput(c, c->inRangeFirst + i, URGO_SWIZZLE_IDENTITY,
                                                  vertex);
            Store(c, Urgo2Spirv_RangeElement(c, c->inRangeVar, c->inRangeFirst,
                                             c->inRangeLength, false,
                                             (int32_t)(c->inRangeFirst + i), 0, vertex),
                  value);
         }
      }
   }
   bool capture = Urgo2Spirv_VertexCapture(c) && c->scan->outputMask != 0;
   if (capture || (out.lowest != 255 && out.end > out.lowest && out.end <= kInterfaceRegisters &&
                   c->stage != URGO_STAGE_COMP && c->streamCount == 1)) {
      c->outRangeFirst = capture ? 0 : out.lowest;
      c->outRangeLength = capture ? 32 - (uint32_t)__builtin_clz(c->scan->outputMask)
                                  : (uint32_t)(out.end - out.lowest);
      uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_VEC4), 16, c->outRangeLength,
                                           0, SpvStorageClassPrivate);
      c->outRangeVar = Variable(c, ptr, SpvStorageClassPrivate);
      for (uint32_t i = 0; i < c->outRangeLength; i++) {
         Store(c, Urgo2Spirv_OutputRangeElement(c, false, (int32_t)(c->outRangeFirst + i), 0),
               SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4));
      }
   }
}

void Urgo2Spirv_StoreOutput(Ctx *c, uint32_t file, uint32_t r, uint32_t mask, uint32_t value);

/* The kept output registers into the interface outputs. */
void
Urgo2Spirv_RestoreOutputs(Ctx *c)
{
   if (c->outRangeVar == 0) {
      return;
   }
   c->restoringOutputs = true;
   for (uint32_t i = 0; i < c->outRangeLength; i++) {
      uint32_t r = c->outRangeFirst + i;
      uint32_t value = Load(c, SPIRV_TYPE_VEC4,
                            Urgo2Spirv_OutputRangeElement(c, false, (int32_t)r, 0));
      Urgo2Spirv_StoreOutput(c, URGO_FILE_OUT, r, 0xF, value);
   }
   c->restoringOutputs = false;
}

/*
 * Registers captured on streams that are not rasterized are written into
 * those streams' variables as well, so that an emission on any stream
 * finds its current values there.
 */
void
Urgo2Spirv_StoreStreamCopies(Ctx *c, uint32_t r, uint32_t mask, uint32_t value)
{
   for (uint32_t s = 0; s < 4 && c->xfb; s++) {
      for (uint32_t k = 0; k < 4; k++) {
         const IfaceVar &v = c->soVar[s][r][k];
         if (!((mask >> k) & 1) || v.id == 0) {
            continue;
         }
         uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, k);
         uint32_t ptr = v.id;
         if (v.count > 1) {
            ptr = SPIRVEmit_AccessChain(&c->b, c->outputPtr[SPIRV_TYPE_FLOAT], v.id, 0,
                                        SPIRVEmit_ConstantInt(&c->b, (int32_t)(k - v.first)));
         }
         Store(c, ptr, x);
      }
   }
}

/*
 * What a render target stores of a written value: sRGB-encoded colour
 * for targets whose encoding is emulated, and for alpha-only targets
 * held in a red format the alpha in every component (a write without
 * alpha writes nothing).
 */
uint32_t
Urgo2Spirv_ConvertTargetValue(Ctx *c, uint32_t r, uint32_t value, uint32_t *mask)
{
   SPIRVEmit *b = &c->b;
   if ((c->key->stage.ps.srgbMask >> r) & 1) {
      uint32_t parts[4];
      uint32_t zero = SPIRVEmit_ConstantFloat(b, 0.0f), one = SPIRVEmit_ConstantFloat(b, 1.0f);
      for (uint32_t k = 0; k < 3; k++) {
         uint32_t x = SPIRVEmit_Op2(b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, k);
         uint32_t linear = SPIRVEmit_Op2(b, SpvOpFMul, SPIRV_TYPE_FLOAT, x,
                                         SPIRVEmit_ConstantFloat(b, 12.92f));
         uint32_t curve = SPIRVEmit_Op3(
            b, GlslFma, SPIRV_TYPE_FLOAT, SPIRVEmit_ConstantFloat(b, 1.055f),
            SPIRVEmit_Op2(b, GlslPow, SPIRV_TYPE_FLOAT, x, SPIRVEmit_ConstantFloat(b, 0.41666f)),
            SPIRVEmit_ConstantFloat(b, -0.055f));
         uint32_t low = SPIRVEmit_Op2(b, SpvOpFOrdLessThan, SPIRV_TYPE_BOOL, x,
                                      SPIRVEmit_ConstantFloat(b, 0.0031308f));
         uint32_t encoded = SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_FLOAT, low, linear, curve);
         parts[k] = SPIRVEmit_Op3(b, GlslFClamp, SPIRV_TYPE_FLOAT, encoded, zero, one);
      }
      parts[3] = SPIRVEmit_Op2(b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, 3);
      value = SPIRVEmit_Op4(b, SpvOpCompositeConstruct, SPIRV_TYPE_VEC4, parts[0], parts[1],
                            parts[2], parts[3]);
   }
   if ((c->key->stage.ps.alphaReplicateMask >> r) & 1) {
      if (!(*mask & 8)) {
         *mask = 0;
         return value;
      }
      value = SPIRVEmit_Swizzle(b, value, 0xFF);
      *mask = 0xF;
   }
   return value;
}

void
Urgo2Spirv_StoreOutput(Ctx *c, uint32_t file, uint32_t r, uint32_t mask, uint32_t value)
{
   if (file == URGO_FILE_OUTDEPTH || file == URGO_FILE_OUTPUT_DEPTH_GREATER_EQUAL ||
       file == URGO_FILE_OUTPUT_DEPTH_LESS_EQUAL) {
      if (c->fragDepth == 0) {
         Urgo2SpirvFail(c, "depth written without a declaration");
         return;
      }
      Store(c, c->fragDepth, SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT,
                                           value, 0));
      return;
   }
   if (file == URGO_FILE_OUTPUT_COVERAGE_MASK) {
      if (c->sampleMaskOut == 0) {
         Urgo2SpirvFail(c, "coverage written without a declaration");
         return;
      }
      uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, 0);
      Store(c, Urgo2Spirv_SampleMaskPointer(c, c->sampleMaskOut, true),
            Bitcast(c, SPIRV_TYPE_INT, x));
      return;
   }
   if (file != URGO_FILE_OUT) {
      Urgo2SpirvFail(c, "output file %u not supported", file);
      return;
   }
   if (r >= kInterfaceRegisters) {
      Urgo2SpirvFail(c, "output register %u past the interface", r);
      return;
   }
   if (Urgo2Spirv_InOutputRange(c, r) && !c->restoringOutputs) {
      Urgo2Spirv_StoreMasked(c, Urgo2Spirv_OutputRangeElement(c, false, (int32_t)r, 0), mask,
                             value);
      return;
   }
   if (c->stage == URGO_STAGE_FRAG && r < 8) {
      value = Urgo2Spirv_ConvertTargetValue(c, r, value, &mask);
   }
   for (uint32_t k = 0; k < 4; k++) {
      const IfaceVar &v = c->outVar[r][k];
      if (!((mask >> k) & 1) || v.id == 0) {
         continue;   /* a component no later stage reads */
      }
      uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, k);
      if (v.typeCode != SPIRV_TYPE_FLOAT) {
         x = Bitcast(c, v.typeCode, x);
      }
      uint32_t ptr = v.id;
      if (v.distance != 0) {
         ptr = Urgo2Spirv_DistancePointer(c, v, true, -1);
      } else if (v.count > 1) {
         ptr = SPIRVEmit_AccessChain(&c->b, c->outputPtr[v.typeCode], v.id, 0,
                                     SPIRVEmit_ConstantInt(&c->b, (int32_t)(k - v.first)));
      }
      Store(c, ptr, x);
   }
   Urgo2Spirv_StoreStreamCopies(c, r, mask, value);
}

/*
 * Shader resources and samplers.
 */

uint32_t
ReturnTypeCode(uint32_t returnType)
{
   switch (returnType) {
   case URGO_RET_SINT:
      return SPIRV_TYPE_INT;
   case URGO_RET_UINT:
   case URGO_RET_MIXED:
   case URGO_RET_DOUBLE:
      return SPIRV_TYPE_UINT;
   default:
      return SPIRV_TYPE_FLOAT;
   }
}

/* The declared dimension, corrected by the views the key says are bound. */
uint32_t
Urgo2Spirv_ResourceKind(const Urgo2SpirvKey *key, const UrgoScanInfo *scan, uint32_t slot)
{
   uint32_t d = scan->resourceDims[slot];
   bool ms = (key->multisampledMask[slot / 64] >> (slot % 64)) & 1;
   bool arr = (key->arrayedMask[slot / 64] >> (slot % 64)) & 1;
   if (ms && (d == URGO_DIM_2D || d == URGO_DIM_2DARRAY)) {
      return arr ? URGO_DIM_2DMSARRAY : URGO_DIM_2DMS;
   }
   if (!ms && (d == URGO_DIM_2DMS || d == URGO_DIM_2DMSARRAY)) {
      return arr ? URGO_DIM_2DARRAY : URGO_DIM_2D;
   }
   if (arr) {
      switch (d) {
      case URGO_DIM_1D:
      case URGO_DIM_2D:
         return URGO_DIM_2DARRAY;
      case URGO_DIM_2DMS:
         return URGO_DIM_2DMSARRAY;
      case URGO_DIM_CUBE:
         return URGO_DIM_CUBEARRAY;
      default:
         return d;
      }
   }
   switch (d) {
   case URGO_DIM_1DARRAY:
   case URGO_DIM_2DARRAY:
      return URGO_DIM_2D;
   case URGO_DIM_2DMSARRAY:
      return URGO_DIM_2DMS;
   case URGO_DIM_CUBEARRAY:
      return URGO_DIM_CUBE;
   default:
      return d;
   }
}

bool
IsArrayed(uint32_t kind)
{
   return kind == URGO_DIM_1DARRAY || kind == URGO_DIM_2DARRAY || kind == URGO_DIM_2DMSARRAY ||
          kind == URGO_DIM_CUBEARRAY;
}

bool
IsBufferKind(uint32_t kind)
{
   return kind == URGO_DIM_BUFFER || kind == URGO_DIM_RAW_BUFFER ||
          kind == URGO_DIM_STRUCTURED_BUFFER;
}

void
DeclareResources(Ctx *c, uint32_t set)
{
   memset(c->resImage, SPIRV_EMIT_NO_IMAGE, sizeof c->resImage);
   int32_t highest = c->scan->highestIndex[URGO_FILE_RES];
   uint32_t imageBinding = c->bindings->bases[URGO2SPIRV_BASE_IMAGE];
   uint32_t bufferBinding = c->bindings->bases[URGO2SPIRV_BASE_BUFFER];
   for (int32_t slot = 0; slot <= highest && slot < 128; slot++) {
      uint32_t kind = Urgo2Spirv_ResourceKind(c->key, c->scan, (uint32_t)slot);
      if (kind == URGO_DIM_UNKNOWN || kind > URGO_DIM_STRUCTURED_BUFFER) {
         continue;
      }
      bool raw = kind == URGO_DIM_RAW_BUFFER || kind == URGO_DIM_STRUCTURED_BUFFER;
      if (raw) {
         c->resReturn[slot] = URGO_RET_UINT;   /* words, whatever was declared */
      }
      bool ms = kind == URGO_DIM_2DMS || kind == URGO_DIM_2DMSARRAY;
      uint32_t index = SPIRVEmit_ImageType(&c->b, Urgo2Spirv_ImageDim(kind),
                                           raw ? SpvImageFormatR32ui : SpvImageFormatUnknown,
                                           IsArrayed(kind), ReturnTypeCode(c->resReturn[slot]),
                                           ms, true);
      const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&c->b, index);
      bool combined = slot < 32 && ((c->key->combinedSamplerMask >> slot) & 1) &&
                      rec->sampledImagePointerId != 0;
      uint32_t var = Variable(c, combined ? rec->sampledImagePointerId : rec->imagePointerId,
                              SpvStorageClassUniformConstant);
      Decorate(c, var, SpvDecorationDescriptorSet, set, true);
      Decorate(c, var, SpvDecorationBinding, IsBufferKind(kind) ? bufferBinding++ : imageBinding++,
               true);
      c->resKind[slot] = (uint8_t)kind;
      c->resImage[slot] = (uint8_t)index;
      c->resVar[slot] = var;
      c->resCombined[slot] = combined;
   }
   int32_t samplers = c->scan->highestIndex[URGO_FILE_SAMP];
   if (c->key->combinedSamplerMask != 0 || samplers < 0) {
      return;
   }
   c->samplerType = SPIRVEmit_NewId(&c->b);
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_GLOBAL, SpvOpTypeSampler, 1)[0] = c->samplerType;
   c->samplerPtr = PointerTo(c, SpvStorageClassUniformConstant, c->samplerType);
   uint32_t binding = c->bindings->bases[URGO2SPIRV_BASE_SAMPLER];
   for (int32_t slot = 0; slot <= samplers && slot < 16; slot++) {
      c->samplerVar[slot] = Variable(c, c->samplerPtr, SpvStorageClassUniformConstant);
      Decorate(c, c->samplerVar[slot], SpvDecorationDescriptorSet, set, true);
      Decorate(c, c->samplerVar[slot], SpvDecorationBinding, binding++, true);
   }
}

bool
KnownUAVFormat(uint32_t f)
{
   static const uint32_t known[] = {
      SVGA3D_BUFFER, SVGA3D_R32_TYPELESS, SVGA3D_R32_UINT, SVGA3D_R32G32B32A32_UINT,
      SVGA3D_R32G32B32A32_SINT, SVGA3D_R32G32B32A32_FLOAT, SVGA3D_R16G16B16A16_UINT,
      SVGA3D_R16G16B16A16_SINT, SVGA3D_R16G16B16A16_SNORM, SVGA3D_R16G16B16A16_UNORM,
      SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R32G32_UINT, SVGA3D_R32G32_SINT, SVGA3D_R32G32_FLOAT,
      SVGA3D_R10G10B10A2_UINT, SVGA3D_R10G10B10A2_UNORM, SVGA3D_R11G11B10_FLOAT,
      SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, SVGA3D_R8G8B8A8_SNORM,
      SVGA3D_R8G8B8A8_UINT, SVGA3D_R8G8B8A8_SINT, SVGA3D_R16G16_UINT, SVGA3D_R16G16_SINT,
      SVGA3D_R16G16_UNORM, SVGA3D_R16G16_SNORM, SVGA3D_R16G16_FLOAT, SVGA3D_R32_SINT,
      SVGA3D_R32_FLOAT, SVGA3D_R8G8_UNORM, SVGA3D_R8G8_SNORM, SVGA3D_R8G8_UINT,
      SVGA3D_R8G8_SINT, SVGA3D_R16_UNORM, SVGA3D_R16_SNORM, SVGA3D_R16_UINT, SVGA3D_R16_SINT,
      SVGA3D_R16_FLOAT, SVGA3D_R8_UNORM, SVGA3D_A8_UNORM, SVGA3D_R8_SNORM, SVGA3D_R8_UINT,
      SVGA3D_R8_SINT};
   for (uint32_t k : known) {
      if (k == f) {
         return true;
      }
   }
   return false;
}

void
DeclareUAVs(Ctx *c, uint32_t set)
{
   memset(c->uavImage, SPIRV_EMIT_NO_IMAGE, sizeof c->uavImage);
   if (c->key->uavMask == 0) {
      return;
   }
   for (uint32_t k = 0; k < 3; k++) {
      c->imagePtr[k] = PointerTo(c, SpvStorageClassImage, Ty(c, 4 * k));
   }
   if (c->scan->uavCounters != 0) {
      uint32_t member = Ty(c, SPIRV_TYPE_UINT);
      uint32_t st = SPIRVEmit_TypeStruct(&c->b, SPIRV_SECTION_GLOBAL, 1, &member);
      const uint32_t off[4] = {st, 0, SpvDecorationOffset, 0};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_DECORATION, SpvOpMemberDecorate, 4, off);
      Decorate(c, st, SpvDecorationBlock, 0, false);
      c->counterStructPtr = PointerTo(c, SpvStorageClassStorageBuffer, st);
      c->counterPtr = PointerTo(c, SpvStorageClassStorageBuffer, member);
   }
   uint32_t imageBinding = c->bindings->bases[URGO2SPIRV_BASE_IMAGE_UAV];
   uint32_t texelBinding = c->bindings->bases[URGO2SPIRV_BASE_TEXEL_UAV];
   uint32_t counters = 0;
   for (uint32_t u = 0; u < 64; u++) {
      if (!((c->key->uavMask >> u) & 1)) {
         continue;
      }
      uint32_t kind;
      uint32_t format;
      uint32_t ret;
      if ((int32_t)u == c->key->captureUAV) {
         kind = URGO_DIM_BUFFER;
         format = SpvImageFormatRgba32f;
         ret = URGO_RET_FLOAT;
      } else {
         kind = c->scan->uavDims[u];
         /* Guest views of cube maps or multisampled surfaces are never unordered. */
         if (kind == URGO_DIM_UNKNOWN || kind > URGO_DIM_STRUCTURED_BUFFER ||
             kind == URGO_DIM_CUBE || kind == URGO_DIM_CUBEARRAY || kind == URGO_DIM_2DMS ||
             kind == URGO_DIM_2DMSARRAY) {
            Urgo2SpirvFail(c, "UAV %u of dimension %u", u, kind);
            return;
         }
         if (!KnownUAVFormat(c->key->uavFormats[u])) {
            Urgo2SpirvFail(c, "UAV %u of surface format %u", u, c->key->uavFormats[u]);
            return;
         }
         format = SPIRVEmit_ImageFormat(c->key->uavFormats[u]);
         ret = IsBufferKind(kind) && kind != URGO_DIM_BUFFER ? (uint32_t)URGO_RET_UINT
                                                              : c->uavReturn[u];
      }
      uint32_t index = SPIRVEmit_ImageType(&c->b, Urgo2Spirv_ImageDim(kind), format,
                                           IsArrayed(kind), ReturnTypeCode(ret), false, false);
      const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&c->b, index);
      uint32_t var = Variable(c, rec->imagePointerId, SpvStorageClassUniformConstant);
      if (c->uavCoherent[u]) {
         Decorate(c, var, SpvDecorationCoherent, 0, false);
      }
      bool texel = (c->key->texelBufferUAVMask >> u) & 1;
      Decorate(c, var, SpvDecorationDescriptorSet, set, true);
      Decorate(c, var, SpvDecorationBinding, texel ? texelBinding++ : imageBinding++, true);
      c->uavKind[u] = (uint8_t)kind;
      c->uavReturn[u] = (uint8_t)ret;
      c->uavImage[u] = (uint8_t)index;
      c->uavVar[u] = var;
      if ((c->key->uavCounterMask >> u) & 1 && c->counterStructPtr != 0) {
         c->counterVar[u] = Variable(c, c->counterStructPtr, SpvStorageClassStorageBuffer);
         Decorate(c, c->counterVar[u], SpvDecorationDescriptorSet, set, true);
         Decorate(c, c->counterVar[u], SpvDecorationBinding,
                  c->bindings->uavCounterBase + counters++, true);
      }
   }
}

/*
 * Points drawn with a vertex or geometry shader need a point size, which
 * the guest's stages never write: it is written as 1.0 when the output
 * limit leaves room for one more component.
 */
void
Urgo2Spirv_DeclarePointSize(Ctx *c)
{
   if (!c->key->drawsPoints || c->guestPointSize ||
       (c->stage != URGO_STAGE_VERT && c->stage != URGO_STAGE_GEOM)) {
      return;
   }
   uint32_t limit = c->stage == URGO_STAGE_VERT ? c->options->maxVertexOutputComponents
                                                : c->options->maxGeometryOutputComponents;
   uint32_t used = 0;
   for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
      used += __builtin_popcount(InterfaceMask(c, true, r));
   }
   if (limit != 0 && used >= limit) {
      Log_WarningThrottled(&gPointSizeNoRoom,
                           "urgo2spirv: VS/GS shader %u maximum outputs (%u) all used. No space "
                           "left to emit point size.\n",
                           c->shaderId, (uint32_t)__builtin_popcount(c->scan->outputMask));
      return;
   }
   /*
    * A geometry shader's captured components count against the device's
    * total output components over all of its vertices: with one more
    * component per vertex for the point size they may not fit.
    */
   uint32_t total = c->options->maxGeometryTotalOutputComponents;
   if (c->stage == URGO_STAGE_GEOM && c->xfb && total != 0) {
      uint32_t captured = 0;
      for (uint32_t st = 0; st < 4; st++) {
         for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
            for (uint32_t k = 0; k < 4; k++) {
               captured += c->soBuffer[st][r][k] != 0;
            }
         }
      }
      uint32_t vertices = c->gsMaxVertices != 0 ? c->gsMaxVertices : 1;
      if ((uint64_t)(captured + 1) * vertices > total) {
         Log_WarningThrottled(&gPointSizeNoRoom,
                              "urgo2spirv: VS/GS shader %u maximum stream-out components (%u) all "
                              "used. No space left to emit point size.\n",
                              c->shaderId, captured);
         return;
      }
   }
   c->pointSize = Urgo2Spirv_BuiltinVariable(c, c->outputPtr[SPIRV_TYPE_FLOAT],
                                             SpvStorageClassOutput, SpvBuiltInPointSize);
}

void
Urgo2Spirv_WritePointSize(Ctx *c)
{
   if (c->pointSize != 0) {
      Store(c, c->pointSize, SPIRVEmit_ConstantFloat(&c->b, 1.0f));
   }
}

/*
 * The internal constant buffers of the key's push-constant mask share one
 * push-constant block, a member each, from the key's base offset on.
 */
void
Urgo2Spirv_DeclarePushConstants(Ctx *c)
{
   uint32_t members[5];
   uint32_t which[5];
   uint32_t count = 0;
   for (uint32_t i = 0; i < 5; i++) {
      if (c->bindings->internalSizes[i] != 0 && ((c->key->pushConstantMask >> i) & 1)) {
         which[count++] = i;
      }
   }
   if (count == 0) {
      return;
   }
   for (uint32_t k = 0; k < count; k++) {
      uint32_t code = which[k] == URGO2SPIRV_CB_INT ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_VEC4;
      members[k] = SPIRVEmit_PointerType(&c->b, Ty(c, code), 16,
                                         c->bindings->internalSizes[which[k]], 0,
                                         SpvStorageClassPushConstant);
   }
   uint32_t st = SPIRVEmit_TypeStruct(&c->b, SPIRV_SECTION_GLOBAL, count, members);
   uint32_t offset = c->key->pushConstantOffset;
   for (uint32_t k = 0; k < count; k++) {
      const uint32_t off[4] = {st, k, SpvDecorationOffset, offset};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_DECORATION, SpvOpMemberDecorate, 4, off);
      offset += 16 * c->bindings->internalSizes[which[k]];
   }
   Decorate(c, st, SpvDecorationBlock, 0, false);
   uint32_t ptr = PointerTo(c, SpvStorageClassPushConstant, st);
   uint32_t var = Variable(c, ptr, SpvStorageClassPushConstant);
   for (uint32_t k = 0; k < count; k++) {
      bool isInt = which[k] == URGO2SPIRV_CB_INT;
      uint32_t code = isInt ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_VEC4;
      uint32_t *elementPtr = isInt ? &c->pushIvec4Ptr : &c->pushVec4Ptr;
      if (*elementPtr == 0) {
         *elementPtr = PointerTo(c, SpvStorageClassPushConstant, Ty(c, code));
      }
      SPIRVEmitUniformBuffer *cb = &c->cb[16 + which[k]];
      cb->structTypeId = st;
      cb->memberArrayTypeId = members[k];
      cb->pointerTypeId = ptr;
      cb->elementTypeId = Ty(c, code);
      cb->elementPointerTypeId = *elementPtr;
      cb->variableId = var;
      cb->zeroId = SPIRVEmit_ConstantInt(&c->b, (int32_t)k);
      cb->length = c->bindings->internalSizes[which[k]];
   }
}

/*
 * Module preamble, at the first instruction.
 */

int32_t Signed(uint32_t value, uint32_t bits);
uint32_t Splat(Ctx *c, uint32_t code4, uint32_t scalar);
void EmitReturn(Ctx *c);
void Preamble(Ctx *c);

/*
 * Tessellation interface: per-control-point register arrays, patch
 * constants and the tessellation levels.
 */

/* Outer level 0-3, inner level 4-5, or -1, of a final tessellation-factor semantic. */
int32_t
Urgo2Spirv_TessLevel(uint32_t semantic)
{
   static const int8_t levels[12] = {0, 1, 2, 3, 4, 5, 0, 1, 2, 4, 1, 0};
   if (semantic < URGO_SEM_FIRST_TESSFACTOR || semantic > URGO_SEM_LAST_TESSFACTOR) {
      return -1;
   }
   return levels[semantic - URGO_SEM_FIRST_TESSFACTOR];
}

uint32_t
Urgo2Spirv_BuiltinArray(Ctx *c, uint32_t length, uint32_t builtin, uint32_t storageClass)
{
   uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_FLOAT), 0, length, 0,
                                        storageClass);
   uint32_t id = Urgo2Spirv_BuiltinVariable(c, ptr, storageClass, builtin);
   Decorate(c, id, SpvDecorationPatch, 0, false);
   return id;
}

/*
 * Control points and patch constants share one location space per storage
 * class: a key whose patch base overlaps the control points gives no module.
 */
bool
ClaimLocation(Ctx *c, uint32_t storage, uint32_t location, uint32_t first, uint32_t count)
{
   uint8_t want = (uint8_t)(((1u << count) - 1) << first);
   uint8_t *taken = &c->tessLocations[storage == SpvStorageClassOutput][0];
   if (location >= 64 || (taken[location] & want) != 0) {
      Urgo2SpirvFail(c, "interface location %u taken twice", location);
      return false;
   }
   taken[location] |= want;
   return true;
}

/* A float vector of the register's leading components, or vec4 when they leave gaps. */
uint32_t
TessRunLength(uint32_t mask)
{
   return mask == 1 ? 1 : mask == 3 ? 2 : mask == 7 ? 3 : 4;
}

/* One array over the control points per register of 'regs', at Location r. */
void
DeclareControlPoints(Ctx *c, IfaceVar *vars, uint32_t regs, const uint32_t *masks,
                     uint32_t points, uint32_t storage, const uint8_t (*sem)[4])
{
   for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
      if (!((regs >> r) & 1) || masks[r] == 0) {
         continue;
      }
      uint32_t n = TessRunLength(masks[r]);
      uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_FLOAT + n - 1), 0, points, 0,
                                           storage);
      uint32_t id;
      if (sem != nullptr && n == 4 && sem[r][0] == URGO_SEM_POSITION) {
         id = Urgo2Spirv_BuiltinVariable(c, ptr, storage, SpvBuiltInPosition);
      } else {
         if (!ClaimLocation(c, storage, r, 0, 4)) {
            return;
         }
         id = Variable(c, ptr, storage);
         SPIRVEmit_DecorateLocation(&c->b, id, r, 0);
         Urgo2Spirv_AddInterface(c, id);
      }
      vars[r] = {id, 0, (uint8_t)n, SPIRV_TYPE_FLOAT, 0};
   }
}

/* Patch constants: levels go to the built-in arrays, GENERIC runs to Patch variables. */
void
DeclarePatchFile(Ctx *c, uint32_t regs, const uint8_t (*sem)[4], uint32_t storage)
{
   bool outer = false, inner = false;
   uint32_t kept = c->key->stage.ts.patchCount;
   uint32_t perVertex = c->key->stage.ts.perVertexPatchMask;
   uint32_t limit = c->options->maxTessControlPerPatchOutputComponents;
   bool input = storage == SpvStorageClassInput;
   uint32_t points = input ? c->inputControlPoints : c->outputControlPoints;
   uint32_t usedLocations = c->key->stage.ts.controlPointMask;
   for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
      for (uint32_t k = 0; k < 4; k++) {
         c->patchLevel[r][k] = -1;
      }
   }
   for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
      if (!((regs >> r) & 1)) {
         continue;
      }
      uint32_t generic = 0;
      for (uint32_t k = 0; k < 4; k++) {
         int32_t level = Urgo2Spirv_TessLevel(sem[r][k]);
         if (level >= 0) {
            c->patchLevel[r][k] = (int8_t)level;
            outer |= level < 4;
            inner |= level >= 4;
         } else if (sem[r][k] == URGO_SEM_GENERIC &&
                    ((r < kept && 4 * r + k < limit) || ((perVertex >> r) & 1))) {
            uint32_t bit = 4 * r + k;
            if (!input || !((c->key->droppedInputMask[bit / 64] >> (bit % 64)) & 1)) {
               generic |= 1u << k;
            }
         }
      }
      if (((perVertex >> r) & 1) && generic != 0) {
         /* Per control point, at the next location the control points leave free. */
         uint32_t location = 0;
         while (location < 32 && ((usedLocations >> location) & 1)) {
            location++;
         }
         if (location >= 32) {
            Urgo2SpirvFail(c, "no free location for patch register %u", r);
            return;
         }
         usedLocations |= 1u << location;
         uint32_t n = TessRunLength(generic);
         if (!ClaimLocation(c, storage, location, 0, 4)) {
            return;
         }
         uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_FLOAT + n - 1), 0, points,
                                              0, storage);
         uint32_t id = Variable(c, ptr, storage);
         SPIRVEmit_DecorateLocation(&c->b, id, location, 0);
         Urgo2Spirv_AddInterface(c, id);
         for (uint32_t j = 0; j < n; j++) {
            c->patchVar[r][j] = {id, 0, (uint8_t)n, SPIRV_TYPE_FLOAT, 0};
         }
         c->patchPerVertex |= 1u << r;
         continue;
      }
      for (uint32_t k = 0; k < 4; k++) {
         if (!((generic >> k) & 1)) {
            continue;
         }
         uint32_t n = 1;
         while (k + n < 4 && ((generic >> (k + n)) & 1)) {
            n++;
         }
         uint32_t ptr = storage == SpvStorageClassOutput ? c->outputPtr[SPIRV_TYPE_FLOAT + n - 1]
                                                         : c->inputPtr[SPIRV_TYPE_FLOAT + n - 1];
         uint32_t location = c->key->stage.ts.patchLocationBase + r;
         if (!ClaimLocation(c, storage, location, k, n)) {
            return;
         }
         uint32_t id = Variable(c, ptr, storage);
         Decorate(c, id, SpvDecorationPatch, 0, false);
         SPIRVEmit_DecorateLocation(&c->b, id, location, k);
         Urgo2Spirv_AddInterface(c, id);
         for (uint32_t j = 0; j < n; j++) {
            c->patchVar[r][k + j] = {id, (uint8_t)k, (uint8_t)n, SPIRV_TYPE_FLOAT, 0};
         }
         k += n - 1;
      }
   }
   if (outer) {
      c->tessOuter = Urgo2Spirv_BuiltinArray(c, 4, SpvBuiltInTessLevelOuter, storage);
   }
   if (inner) {
      c->tessInner = Urgo2Spirv_BuiltinArray(c, 2, SpvBuiltInTessLevelInner, storage);
   }
}

void Urgo2Spirv_DeclarePatchRange(Ctx *c);
void Urgo2Spirv_DeclareControlPointRange(Ctx *c);

void
DeclareTessInterface(Ctx *c)
{
   uint32_t masks[kInterfaceRegisters];
   uint32_t inputs = c->scan->controlPointInputMask;
   for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
      masks[r] = 0xF;
   }
   if (c->stage == URGO_STAGE_HULL) {
      /* Inputs read in the phases are recorded with their semantics. */
      inputs |= c->scan->inputMask;
      DeclareControlPoints(c, c->cpInVar, inputs, masks, c->inputControlPoints,
                           SpvStorageClassInput, c->scan->inputSemantics);
      Urgo2Spirv_DeclareControlPointRange(c);
      uint32_t outputs = c->key->stage.ts.controlPointMask;
      if (outputs == 0) {
         outputs = c->scan->controlPointOutputMask;
      } else {
         /* The key names the registers the next stage reads: all up to its highest. */
         uint32_t top = 31 - (uint32_t)__builtin_clz(outputs);
         outputs = top == 31 ? 0xffffffffu : (2u << top) - 1;
      }
      bool named = c->iface != nullptr && (c->iface->words[0] | c->iface->words[1]) != 0;
      for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
         if (named) {
            masks[r] = (uint32_t)(c->iface->words[r / 16] >> (4 * (r % 16))) & 0xF;
         }
      }
      DeclareControlPoints(c, c->cpOutVar, outputs, masks, c->outputControlPoints,
                           SpvStorageClassOutput, nullptr);
      DeclarePatchFile(c, c->scan->outputMask, c->scan->outputSemantics, SpvStorageClassOutput);
   } else {
      DeclareControlPoints(c, c->cpInVar, inputs, masks, c->inputControlPoints,
                           SpvStorageClassInput, nullptr);
      Urgo2Spirv_DeclareControlPointRange(c);
      DeclarePatchFile(c, c->scan->inputMask, c->scan->inputSemantics, SpvStorageClassInput);
      DeclareFile(c, true);
      Urgo2Spirv_DeclarePatchRange(c);
   }
}

/* Pointer to one component of a control point register, or to the whole register. */
uint32_t
ControlPointPointer(Ctx *c, const IfaceVar &v, uint32_t storage, uint32_t point, int32_t comp)
{
   const uint32_t *ptrs = storage == SpvStorageClassOutput ? c->outputPtr : c->inputPtr;
   if (comp < 0) {
      return SPIRVEmit_AccessChain(&c->b, ptrs[v.typeCode + v.count - 1], v.id, 0, point);
   }
   return SPIRVEmit_AccessChain(&c->b, ptrs[SPIRV_TYPE_FLOAT], v.id, point,
                                SPIRVEmit_ConstantInt(&c->b, comp));
}

/* A control point register as a float vec4; components past the variable read 0. */
uint32_t
LoadControlPoint(Ctx *c, const IfaceVar &v, uint32_t storage, uint32_t point)
{
   if (v.id == 0) {
      return SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4);
   }
   uint32_t value = Load(c, v.typeCode + v.count - 1, ControlPointPointer(c, v, storage, point, -1));
   if (v.count == 4) {
      return value;
   }
   uint32_t parts[4];
   uint32_t zero = SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_FLOAT);
   for (uint32_t k = 0; k < 4; k++) {
      parts[k] = k >= v.count ? zero
                 : v.count == 1 ? value
                 : SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, k);
   }
   return SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, SPIRV_TYPE_VEC4, parts[0], parts[1],
                        parts[2], parts[3]);
}

/* Writes the masked components of a vec4 into a control point register. */
void
StoreControlPoint(Ctx *c, const IfaceVar &v, uint32_t point, uint32_t mask, uint32_t value)
{
   for (uint32_t k = 0; k < v.count; k++) {
      if (!((mask >> k) & 1)) {
         continue;
      }
      uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, k);
      uint32_t ptr = v.count == 1 ? ControlPointPointer(c, v, SpvStorageClassOutput, point, -1)
                                  : ControlPointPointer(c, v, SpvStorageClassOutput, point,
                                                        (int32_t)k);
      Store(c, ptr, x);
   }
}

/* Pointer to a patch constant component: a level entry or a Patch variable. */
uint32_t
PatchPointer(Ctx *c, uint32_t r, uint32_t k, uint32_t storage)
{
   const uint32_t *ptrs = storage == SpvStorageClassOutput ? c->outputPtr : c->inputPtr;
   int32_t level = c->patchLevel[r][k];
   if (level >= 0) {
      uint32_t var = level < 4 ? c->tessOuter : c->tessInner;
      return SPIRVEmit_AccessChain(&c->b, ptrs[SPIRV_TYPE_FLOAT], var, 0,
                                   SPIRVEmit_ConstantInt(&c->b, level < 4 ? level : level - 4));
   }
   const IfaceVar &v = c->patchVar[r][k];
   if (v.id == 0) {
      return 0;
   }
   if ((c->patchPerVertex >> r) & 1) {
      /* The hull shader writes its own control point's element; the domain shader reads 0. */
      uint32_t point = c->stage == URGO_STAGE_HULL ? Load(c, SPIRV_TYPE_INT, c->invocationId)
                                                   : SPIRVEmit_ConstantInt(&c->b, 0);
      return v.count == 1 ? SPIRVEmit_AccessChain(&c->b, ptrs[SPIRV_TYPE_FLOAT], v.id, 0, point)
                          : SPIRVEmit_AccessChain(&c->b, ptrs[SPIRV_TYPE_FLOAT], v.id, point,
                                                  SPIRVEmit_ConstantInt(&c->b, (int32_t)k));
   }
   if (v.count == 1) {
      return v.id;
   }
   return SPIRVEmit_AccessChain(&c->b, ptrs[SPIRV_TYPE_FLOAT], v.id, 0,
                                SPIRVEmit_ConstantInt(&c->b, (int32_t)(k - v.first)));
}

uint32_t
LoadPatch(Ctx *c, uint32_t r, uint32_t storage)
{
   uint32_t parts[4];
   for (uint32_t k = 0; k < 4; k++) {
      uint32_t ptr = PatchPointer(c, r, k, storage);
      parts[k] = ptr == 0 ? SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_FLOAT)
                          : Load(c, SPIRV_TYPE_FLOAT, ptr);
   }
   return SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, SPIRV_TYPE_VEC4, parts[0], parts[1],
                        parts[2], parts[3]);
}

/*
 * A domain shader that indexes its patch constants reads them from a
 * Private array of the indexed range, filled at the start of main.
 */
void
Urgo2Spirv_DeclarePatchRange(Ctx *c)
{
   const UrgoIndexRangeExtent &pr = c->scan->rangeExtents[2];
   if (pr.lowest == 255 || pr.end <= pr.lowest || pr.end > kInterfaceRegisters) {
      return;
   }
   c->patchRangeFirst = pr.lowest;
   c->patchRangeLength = pr.end - pr.lowest;
   uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_VEC4), 16, c->patchRangeLength, 0,
                                        SpvStorageClassPrivate);
   c->patchRangeVar = Variable(c, ptr, SpvStorageClassPrivate);
   for (uint32_t i = 0; i < c->patchRangeLength; i++) {
      uint32_t r = c->patchRangeFirst + i;
      Store(c, Urgo2Spirv_RangeElement(c, c->patchRangeVar, c->patchRangeFirst,
                                       c->patchRangeLength, false, (int32_t)r, 0, -1),
            LoadPatch(c, r, SpvStorageClassInput));
   }
}

/*
 * Input control points that the program indexes are copied, point by
 * point, into a Private array at the start of main; relative reads go there.
 */
void
Urgo2Spirv_DeclareControlPointRange(Ctx *c)
{
   const UrgoIndexRangeExtent &in = c->scan->rangeExtents[0];
   if (in.lowest == 255 || in.end <= in.lowest || in.end > kInterfaceRegisters ||
       c->inputControlPoints == 0) {
      return;
   }
   c->cpRangeFirst = in.lowest;
   c->cpRangeLength = in.end - in.lowest;
   uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_VEC4), 16, c->cpRangeLength,
                                        c->inputControlPoints, SpvStorageClassPrivate);
   c->cpRangeVar = Variable(c, ptr, SpvStorageClassPrivate);
   for (uint32_t p = 0; p < c->inputControlPoints; p++) {
      for (uint32_t i = 0; i < c->cpRangeLength; i++) {
         uint32_t r = c->cpRangeFirst + i;
         Store(c, Urgo2Spirv_RangeElement(c, c->cpRangeVar, c->cpRangeFirst, c->cpRangeLength,
                                          false, (int32_t)r, 0, (int32_t)p),
               LoadControlPoint(c, c->cpInVar[r], SpvStorageClassInput,
                                SPIRVEmit_ConstantInt(&c->b, (int32_t)p)));
      }
   }
}

/* OUT of a hull shader: control points in their phase, patch constants elsewhere. */
void
HullStoreOutput(Ctx *c, uint32_t r, uint32_t mask, uint32_t value)
{
   if (c->section == URGO_SECTION_HS_CONTROL_POINT_PHASE) {
      if (c->cpOutVar[r].id != 0) {
         StoreControlPoint(c, c->cpOutVar[r], Load(c, SPIRV_TYPE_INT, c->invocationId), mask,
                           value);
      }
      return;
   }
   for (uint32_t k = 0; k < 4; k++) {
      uint32_t ptr = (mask >> k) & 1 ? PatchPointer(c, r, k, SpvStorageClassOutput) : 0;
      if (ptr != 0) {
         Store(c, ptr, SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, k));
      }
   }
}

uint32_t RelativeIndex(Ctx *c, uint32_t rel, int32_t offset);
uint32_t ClampedIndex(Ctx *c, uint32_t index, uint32_t length);

/*
 * The control point index of a two-dimensional operand: an immediate is
 * checked against the count, a relative one (ip[id] in a loop or
 * vicp[r0.x]) is clamped to it.
 */
bool
ControlPointIndex(Ctx *c, const UrgoSrcRecord *s, uint32_t count, uint32_t *id)
{
   bool second = (s->token0 >> 7) & 1;
   if (second && (s->dim2 & 1) && count > 0) {
      *id = ClampedIndex(c, RelativeIndex(c, s->rel2, Signed(s->dim2 >> 16, 16)), count);
      return !c->failed;
   }
   int32_t point = second && !(s->dim2 & 1) ? Signed(s->dim2 >> 16, 16) : -1;
   if (point < 0 || (uint32_t)point >= count) {
      Urgo2SpirvFail(c, "control point %d of %u", point, count);
      return false;
   }
   *id = SPIRVEmit_ConstantInt(&c->b, point);
   return true;
}

/* The register files only hull and domain shaders read. */
uint32_t
ReadTessRegister(Ctx *c, const UrgoSrcRecord *s, uint32_t file, int32_t index)
{
   bool relative = (s->token0 >> 6) & 1;
   if (file == URGO_FILE_INPUT_DOMAIN_POINT) {
      if (c->tessCoord == 0) {
         Urgo2SpirvFail(c, "domain point read without a declaration");
         return 0;
      }
      uint32_t v = Load(c, SPIRV_TYPE_VEC3, c->tessCoord);
      return SPIRVEmit_VectorShuffle(&c->b, SPIRV_TYPE_VEC4, v,
                                     SPIRVEmit_OneConstant(&c->b, SPIRV_TYPE_VEC4), 0, 1, 2, 3);
   }
   if (file == URGO_FILE_OUTPUT_CONTROL_POINT_ID || file == URGO_FILE_INPUT_FORK_INSTANCE_ID ||
       file == URGO_FILE_INPUT_JOIN_INSTANCE_ID) {
      uint32_t var = file == URGO_FILE_OUTPUT_CONTROL_POINT_ID ? c->invocationId
                                                               : c->phaseInstance;
      if (var == 0) {
         Urgo2SpirvFail(c, "register file %u outside a hull shader", file);
         return 0;
      }
      return Splat(c, SPIRV_TYPE_VEC4, Bitcast(c, SPIRV_TYPE_FLOAT, Load(c, SPIRV_TYPE_INT, var)));
   }
   if (c->stage != URGO_STAGE_HULL && c->stage != URGO_STAGE_DOMA) {
      Urgo2SpirvFail(c, "register file %u outside a tessellation stage", file);
      return 0;
   }
   if (relative && file == URGO_FILE_INPUT_CONTROL_POINT && c->cpRangeVar != 0) {
      bool second = (s->token0 >> 7) & 1;
      int32_t point = second && !(s->dim2 & 1) ? Signed(s->dim2 >> 16, 16) : -1;
      if (second && (s->dim2 & 1)) {
         Urgo2SpirvFail(c, "relative control point of a relative register");
         return 0;
      }
      if (point < 0 || (uint32_t)point >= c->inputControlPoints) {
         Urgo2SpirvFail(c, "control point %d of %u", point, c->inputControlPoints);
         return 0;
      }
      return Load(c, SPIRV_TYPE_VEC4,
                  Urgo2Spirv_RangeElement(c, c->cpRangeVar, c->cpRangeFirst, c->cpRangeLength,
                                          true, index, s->rel, point));
   }
   if (relative && file == URGO_FILE_INPUT_PATCH_CONSTANT && c->patchRangeVar != 0) {
      return Load(c, SPIRV_TYPE_VEC4,
                  Urgo2Spirv_RangeElement(c, c->patchRangeVar, c->patchRangeFirst,
                                          c->patchRangeLength, true, index, s->rel, -1));
   }
   if (relative || index < 0 || (uint32_t)index >= kInterfaceRegisters) {
      Urgo2SpirvFail(c, "register %d of file %u", index, file);
      return 0;
   }
   uint32_t point;
   switch (file) {
   case URGO_FILE_INPUT_CONTROL_POINT:
      if (!ControlPointIndex(c, s, c->inputControlPoints, &point)) {
         return 0;
      }
      return LoadControlPoint(c, c->cpInVar[index], SpvStorageClassInput, point);
   case URGO_FILE_OUTPUT_CONTROL_POINT:
      if (c->stage != URGO_STAGE_HULL ||
          !ControlPointIndex(c, s, c->outputControlPoints, &point)) {
         Urgo2SpirvFail(c, "output control point read");
         return 0;
      }
      return LoadControlPoint(c, c->cpOutVar[index], SpvStorageClassOutput, point);
   case URGO_FILE_INPUT_PATCH_CONSTANT:
      return LoadPatch(c, (uint32_t)index, c->stage == URGO_STAGE_HULL ? SpvStorageClassOutput
                                                                      : SpvStorageClassInput);
   default:
      Urgo2SpirvFail(c, "source file %u", file);
      return 0;
   }
}

/*
 * Hull-shader phases: each is a function of its own, called from the end of main.
 */

/*
 * A hull phase that indexes its outputs keeps the registers of the
 * indexed range (its control point's in the control-point phase, the
 * patch constants in the others) in a Private array: filled from the
 * outputs as the phase starts, every write to the range goes there, and
 * the array is stored back at each return of the phase.
 */
void
Urgo2Spirv_BeginHullRange(Ctx *c, uint32_t kind)
{
   c->hullRange = -1;
   uint32_t which = kind == URGO_SECTION_HS_CONTROL_POINT_PHASE ? 0 : 1;
   UrgoIndexRangeExtent e = c->scan->rangeExtents[1 + which];
   uint32_t regs = which == 0 ? c->scan->controlPointOutputMask : c->scan->outputMask;
   if (c->scan->relativeOutput && regs != 0) {
      /*
       * An index range over the tessellation factors leaves no extent,
       * and compilers index outputs no range names: a write through
       * o[r] may land on any output the phases declare.
       */
      uint32_t lowest = (uint32_t)__builtin_ctz(regs), end = 32 - (uint32_t)__builtin_clz(regs);
      if (e.lowest == 255 || e.end <= e.lowest) {
         e.lowest = (uint8_t)lowest;
         e.end = (uint8_t)end;
      } else {
         e.lowest = (uint8_t)(lowest < e.lowest ? lowest : e.lowest);
         e.end = (uint8_t)(end > e.end ? end : e.end);
      }
   }
   if (e.lowest == 255 || e.end <= e.lowest || e.end > kInterfaceRegisters) {
      return;
   }
   if (c->hullRangeVar[which] == 0) {
      c->hullRangeFirst[which] = e.lowest;
      c->hullRangeLength[which] = e.end - e.lowest;
      uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_VEC4), 16,
                                           c->hullRangeLength[which], 0, SpvStorageClassPrivate);
      c->hullRangeVar[which] = Variable(c, ptr, SpvStorageClassPrivate);
   }
   c->hullRange = (int32_t)which;
   for (uint32_t i = 0; i < c->hullRangeLength[which]; i++) {
      uint32_t r = c->hullRangeFirst[which] + i;
      uint32_t value =
         which == 0 ? LoadControlPoint(c, c->cpOutVar[r], SpvStorageClassOutput,
                                       Load(c, SPIRV_TYPE_INT, c->invocationId))
                    : LoadPatch(c, r, SpvStorageClassOutput);
      Store(c, Urgo2Spirv_RangeElement(c, c->hullRangeVar[which], c->hullRangeFirst[which],
                                       c->hullRangeLength[which], false, (int32_t)r, 0, -1),
            value);
   }
}

/* The element of a hull output write that lands in the current phase's range, or 0. */
uint32_t
Urgo2Spirv_HullRangeElement(Ctx *c, bool relative, int32_t index, uint32_t rel)
{
   if (c->stage != URGO_STAGE_HULL || !c->phaseOpen || c->hullRange < 0) {
      return 0;
   }
   uint32_t which = (uint32_t)c->hullRange;
   uint32_t first = c->hullRangeFirst[which], length = c->hullRangeLength[which];
   if (!relative && (index < (int32_t)first || index >= (int32_t)(first + length))) {
      return 0;
   }
   return Urgo2Spirv_RangeElement(c, c->hullRangeVar[which], first, length, relative, index, rel,
                                  -1);
}

void HullStoreOutput(Ctx *c, uint32_t r, uint32_t mask, uint32_t value);

void
Urgo2Spirv_RestoreHullRange(Ctx *c)
{
   if (c->stage != URGO_STAGE_HULL || !c->phaseOpen || c->hullRange < 0) {
      return;
   }
   uint32_t which = (uint32_t)c->hullRange;
   for (uint32_t i = 0; i < c->hullRangeLength[which]; i++) {
      uint32_t r = c->hullRangeFirst[which] + i;
      uint32_t value = Load(c, SPIRV_TYPE_VEC4,
                            Urgo2Spirv_RangeElement(c, c->hullRangeVar[which],
                                                    c->hullRangeFirst[which],
                                                    c->hullRangeLength[which], false, (int32_t)r,
                                                    0, -1));
      HullStoreOutput(c, r, 0xF, value);
   }
}

void
Urgo2Spirv_EndPhase(Ctx *c)
{
   if (!c->phaseOpen) {
      return;
   }
   if (c->b.blockOpen) {
      EmitReturn(c);
   }
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionEnd, 0);
   SPIRVEmit_PopFunction(&c->b);
   c->phaseOpen = false;
}

void
Section(Ctx *c, const UrgoToken *t)
{
   uint32_t kind = t->word0 >> 3;
   if (kind != URGO_SECTION_HS_DECLS && kind != URGO_SECTION_HS_CONTROL_POINT_PHASE &&
       kind != URGO_SECTION_HS_FORK_PHASE && kind != URGO_SECTION_HS_JOIN_PHASE) {
      Log_Warning("urgo2spirv: Unimplemented URGO section %u\n", kind);
      return;
   }
   if (c->stage != URGO_STAGE_HULL) {
      Urgo2SpirvFail(c, "hull-shader section in another stage");
      return;
   }
   if (SPIRVEmit_FlowDepth(&c->b) != 0 || c->inSub || c->mainEnded) {
      Urgo2SpirvFail(c, "section inside open flow");
      return;
   }
   Urgo2Spirv_EndPhase(c);
   c->section = kind;
   if (kind == URGO_SECTION_HS_DECLS) {
      return;
   }
   if (c->phaseCount >= kMaxPhases) {
      Urgo2SpirvFail(c, "more than %u phases", kMaxPhases);
      return;
   }
   TessPhase *ph = &c->phases[c->phaseCount++];
   ph->kind = kind;
   ph->functionId = SPIRVEmit_NewId(&c->b);
   ph->instances = 1;
   ph->firstInst = c->instCount;
   SPIRVEmit_PushFunction(&c->b, SPIRV_SECTION_PHASE);
   const uint32_t fn[4] = {Ty(c, SPIRV_TYPE_VOID), ph->functionId, 0, c->voidFn};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpFunction, 4, fn);
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpLabel, 1)[0] = SPIRVEmit_NewId(&c->b);
   c->b.blockOpen = true;
   c->phaseOpen = true;
   c->returned = false;
   c->dead = false;
   /* The outputs it fills from exist once the preamble has run, at the phase's first instruction. */
   c->hullRange = -1;
   c->hullRangePending = kind + 1;
}

/* The preamble's stores open main, also when the first instruction is in a phase. */
void
PreambleInMain(Ctx *c)
{
   if (!c->phaseOpen) {
      Preamble(c);
      return;
   }
   bool blockOpen = c->b.blockOpen;
   SPIRVEmit_PopFunction(&c->b);
   Preamble(c);
   SPIRVEmit_PushFunction(&c->b, SPIRV_SECTION_PHASE);
   c->b.blockOpen = blockOpen;
}

void
CallFunction(Ctx *c, uint32_t functionId)
{
   const uint32_t ops[3] = {Ty(c, SPIRV_TYPE_VOID), SPIRVEmit_NewId(&c->b), functionId};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionCall, 3, ops);
}

uint32_t
NewLabel(Ctx *c)
{
   return SPIRVEmit_NewId(&c->b);
}

void
PlaceLabel(Ctx *c, uint32_t label)
{
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpLabel, 1)[0] = label;
   c->b.blockOpen = true;
}

void
Branch(Ctx *c, uint32_t label)
{
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpBranch, 1)[0] = label;
   c->b.blockOpen = false;
}

/* Runs one fork or join phase as often as its instance count, counting in the instance variable. */
void
RunPatchPhase(Ctx *c, const TessPhase *ph)
{
   Store(c, c->phaseInstance, SPIRVEmit_ConstantInt(&c->b, 0));
   if (ph->instances < 2) {
      CallFunction(c, ph->functionId);
      return;
   }
   /* The body block is the continue target and holds the back edge. */
   uint32_t header = NewLabel(c), body = NewLabel(c), merge = NewLabel(c);
   Branch(c, header);
   PlaceLabel(c, header);
   const uint32_t loop[3] = {merge, body, 0};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpLoopMerge, 3, loop);
   Branch(c, body);
   PlaceLabel(c, body);
   CallFunction(c, ph->functionId);
   uint32_t next = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_INT,
                                 Load(c, SPIRV_TYPE_INT, c->phaseInstance),
                                 SPIRVEmit_ConstantInt(&c->b, 1));
   Store(c, c->phaseInstance, next);
   uint32_t more = SPIRVEmit_Op2(&c->b, SpvOpSLessThan, SPIRV_TYPE_BOOL, next,
                                 SPIRVEmit_ConstantInt(&c->b, (int32_t)ph->instances));
   const uint32_t br[3] = {more, header, merge};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpBranchConditional, 3, br);
   PlaceLabel(c, merge);
}

/* The end of a hull shader's main: control points, a barrier, then the patch phases once. */
void
HullEndMain(Ctx *c)
{
   Urgo2Spirv_EndPhase(c);
   c->section = URGO_SECTION_HS_DECLS;
   if (!c->b.blockOpen) {
      PlaceLabel(c, NewLabel(c));
   }
   uint32_t invocation = Load(c, SPIRV_TYPE_INT, c->invocationId);
   const TessPhase *controlPoint = nullptr;
   for (uint32_t i = 0; i < c->phaseCount; i++) {
      if (c->phases[i].kind == URGO_SECTION_HS_CONTROL_POINT_PHASE) {
         controlPoint = &c->phases[i];
         break;
      }
   }
   if (controlPoint != nullptr) {
      CallFunction(c, controlPoint->functionId);
   } else {
      /* Without a control-point phase the input control points pass through. */
      for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
         if (c->cpOutVar[r].id != 0) {
            StoreControlPoint(c, c->cpOutVar[r], invocation, 0xF,
                              LoadControlPoint(c, c->cpInVar[r], SpvStorageClassInput,
                                               invocation));
         }
      }
   }
   if (c->outputControlPointsDeclared) {
      const uint32_t ops[3] = {SPIRVEmit_ConstantInt(&c->b, 2), SPIRVEmit_ConstantInt(&c->b, 4),
                               SPIRVEmit_ConstantInt(&c->b, 0)};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpControlBarrier, 3, ops);
   }
   uint32_t first = SPIRVEmit_Op2(&c->b, SpvOpIEqual, SPIRV_TYPE_BOOL, invocation,
                                  SPIRVEmit_ConstantInt(&c->b, 0));
   uint32_t then = NewLabel(c), merge = NewLabel(c);
   const uint32_t sel[2] = {merge, 0};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpSelectionMerge, 2, sel);
   const uint32_t br[3] = {first, then, merge};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpBranchConditional, 3, br);
   PlaceLabel(c, then);
   for (uint32_t i = 0; i < c->phaseCount; i++) {
      if (c->phases[i].kind != URGO_SECTION_HS_CONTROL_POINT_PHASE) {
         RunPatchPhase(c, &c->phases[i]);
      }
   }
   Branch(c, merge);
   PlaceLabel(c, merge);
   EmitReturn(c);
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionEnd, 0);
   c->mainEnded = true;
   c->returned = true;
}

void
Preamble(Ctx *c)
{
   c->preambleDone = true;
   if (c->stage == URGO_STAGE_HULL) {
      c->invocationId = Urgo2Spirv_BuiltinVariable(c, c->inputPtr[SPIRV_TYPE_INT],
                                                   SpvStorageClassInput, SpvBuiltInInvocationId);
      c->phaseInstance = Variable(c, c->privatePtr[SPIRV_TYPE_INT], SpvStorageClassPrivate);
   }
   Urgo2Spirv_PlanStreams(c);
   SPIRVEmit_Header(&c->b.sections[SPIRV_SECTION_HEADER], SPIRV_VERSION_1_3, SPIRV_GENERATOR);
   bool demote = c->options->demoteAvailable && c->scan->discard;
   Capability(c, SpvCapShader);
   Capability(c, SpvCapSampledCubeArray);
   Capability(c, SpvCapImageBuffer);
   Capability(c, SpvCapImageGatherExtended);
   Capability(c, SpvCapImageQuery);
   if (c->doubles) {
      if (c->float64) {
         Capability(c, SpvCapFloat64);
      }
      if (c->options->int64) {
         Capability(c, SpvCapInt64);
      }
   }
   switch (c->stage) {
   case URGO_STAGE_VERT:
      Capability(c, SpvCapClipDistance);
      Capability(c, SpvCapCullDistance);
      Capability(c, SpvCapDrawParameters);
      break;
   case URGO_STAGE_FRAG:
      if (demote) {
         Capability(c, SpvCapDemoteToHelperInvocationEXT);
      }
      Capability(c, SpvCapDerivativeControl);
      Capability(c, SpvCapGeometry);
      if (c->scan->perSampleInput) {
         Capability(c, SpvCapSampleRateShading);
      }
      if (Urgo2Spirv_ReadsDistance(c, URGO_SEM_CLIP_DISTANCE)) {
         Capability(c, SpvCapClipDistance);
      }
      if (Urgo2Spirv_ReadsDistance(c, URGO_SEM_CULL_DISTANCE)) {
         Capability(c, SpvCapCullDistance);
      }
      Capability(c, SpvCapMultiViewport);
      Capability(c, SpvCapInterpolationFunction);
      break;
   case URGO_STAGE_HULL:
   case URGO_STAGE_DOMA:
      Capability(c, SpvCapTessellation);
      break;
   case URGO_STAGE_GEOM:
      Capability(c, SpvCapClipDistance);
      Capability(c, SpvCapCullDistance);
      Capability(c, SpvCapMultiViewport);
      Capability(c, SpvCapGeometry);
      Capability(c, SpvCapGeometryPointSize);
      if (c->streamCount > 1) {
         Capability(c, SpvCapGeometryStreams);
      }
      break;
   default:
      break;
   }
   if ((c->key->minLodMask[0] | c->key->minLodMask[1]) != 0) {
      Capability(c, SpvCapMinLod);
   }
   if (c->xfb) {
      Capability(c, SpvCapTransformFeedback);
   }
   if (c->options->floatControls) {
      Capability(c, SpvCapSignedZeroInfNanPreserve);
   }
   if (demote) {
      SPIRVEmit_Extension(&c->b, "SPV_EXT_demote_to_helper_invocation");
   }
   if (c->options->floatControls) {
      SPIRVEmit_Extension(&c->b, "SPV_KHR_float_controls");
   }
   c->b.typeIds[SPIRV_TYPE_GLSL_STD_450] = SPIRVEmit_ExtInstImport(&c->b, "GLSL.std.450", false);
   const uint32_t mm[2] = {0 /* Logical */, 1 /* GLSL450 */};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_HEADER, SpvOpMemoryModel, 2, mm);

   uint32_t set = Urgo2Spirv_DescriptorSet(c->stage);
   uint32_t binding = 0;
   for (uint32_t i = 0; i < 16; i++) {
      if ((c->scan->cbSlots >> i) & 1) {
         uint32_t length = c->scan->cbSizes[i] > 0 ? c->scan->cbSizes[i] : 1;
         SPIRVEmit_UniformBuffer(&c->b, &c->cb[i], SPIRV_TYPE_VEC4, c->uniformVec4Ptr, length,
                                 set, binding++);
      }
   }
   Urgo2Spirv_DeclarePushConstants(c);
   for (uint32_t i = 0; i < 5; i++) {
      uint32_t size = c->bindings->internalSizes[i];
      if (size == 0 || ((c->key->pushConstantMask >> i) & 1)) {
         continue;
      }
      bool isInt = i == URGO2SPIRV_CB_INT;
      SPIRVEmit_UniformBuffer(&c->b, &c->cb[16 + i], isInt ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_VEC4,
                              isInt ? c->uniformIvec4Ptr : c->uniformVec4Ptr, size, set,
                              c->bindings->bases[i]);
   }
   DeclareResources(c, set);
   DeclareUAVs(c, set);
   Urgo2Spirv_DeclareFetches(c, set);
   if (c->tempCount > 0) {
      uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_VEC4), 16, c->tempCount, 0,
                                           SpvStorageClassPrivate);
      c->tempVar = Variable(c, ptr, SpvStorageClassPrivate);
   }
   if (c->stage == URGO_STAGE_HULL || c->stage == URGO_STAGE_DOMA) {
      DeclareTessInterface(c);
   } else if (c->stage != URGO_STAGE_COMP) {   /* compute has no stage interface */
      DeclareFile(c, false);
      DeclareFile(c, true);
      Urgo2Spirv_DeclarePointSize(c);
      Urgo2Spirv_DeclareRanges(c);
   }
}

/*
 * Declarations.
 */

uint32_t
BuiltinVec(Ctx *c, uint32_t code, uint32_t builtin)
{
   return Urgo2Spirv_BuiltinVariable(c, c->inputPtr[code], SpvStorageClassInput, builtin);
}

/* The coverage masks of a pixel shader and the instance of a geometry shader. */
void
Urgo2Spirv_DeclareSpecialRegister(Ctx *c, uint32_t file)
{
   bool input = file != URGO_FILE_OUTPUT_COVERAGE_MASK;
   uint32_t stage = file == URGO_FILE_INPUT_GS_INSTANCE_ID ? (uint32_t)URGO_STAGE_GEOM
                                                           : (uint32_t)URGO_STAGE_FRAG;
   if (c->stage != stage) {
      Urgo2SpirvFail(c, "declaration of file %u in stage %u", file, c->stage);
      return;
   }
   if (file == URGO_FILE_INPUT_GS_INSTANCE_ID) {
      if (c->gsInstanceId == 0) {
         c->gsInstanceId = BuiltinVec(c, SPIRV_TYPE_INT, SpvBuiltInInvocationId);
      }
      return;
   }
   if (input && c->key->stage.ps.fixedCoverage != 0) {
      return;   /* reads as the key's constant */
   }
   uint32_t *var = input ? &c->sampleMaskIn : &c->sampleMaskOut;
   if (*var != 0) {
      return;
   }
   uint32_t storage = input ? SpvStorageClassInput : SpvStorageClassOutput;
   uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_INT), 0, 1, 0, storage);
   *var = Urgo2Spirv_BuiltinVariable(c, ptr, storage, SpvBuiltInSampleMask);
   if (input) {
      Decorate(c, *var, SpvDecorationFlat, 0, false);
   }
}

void
Declaration(Ctx *c, const UrgoToken *t)
{
   uint32_t w = t->word0;
   uint32_t file = (w >> 10) & 0x3F;
   uint32_t first = t->dcl.range & 0xFFFF;
   bool computeOnly = file >= URGO_FILE_INPUT_THREAD_ID &&
                      file <= URGO_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED;
   if ((computeOnly && c->stage != URGO_STAGE_COMP) ||
       (file == URGO_FILE_PRIMID &&
        (c->stage == URGO_STAGE_VERT || c->stage == URGO_STAGE_COMP)) ||
       ((file == URGO_FILE_OUTDEPTH || file == URGO_FILE_OUTPUT_DEPTH_GREATER_EQUAL ||
         file == URGO_FILE_OUTPUT_DEPTH_LESS_EQUAL) &&
        c->stage != URGO_STAGE_FRAG)) {
      Urgo2SpirvFail(c, "declaration of file %u in stage %u", file, c->stage);
      return;
   }
   switch (file) {
   case URGO_FILE_OUT:
      if (c->stage == URGO_STAGE_GEOM && first < kInterfaceRegisters) {
         uint32_t stream = (w & (1u << 26)) ? (t->dcl.semantic >> 24) & 3 : 0;
         uint32_t last = t->dcl.range >> 16;
         for (uint32_t r = first; r <= last && r < kInterfaceRegisters; r++) {
            c->streamDeclared[stream][r] |= (uint8_t)((w >> 16) & 0xF);
         }
      }
      break;
   case URGO_FILE_IN:
      if (first < kInterfaceRegisters) {
         uint32_t last = t->dcl.range >> 16;
         for (uint32_t r = first; r <= last && r < kInterfaceRegisters; r++) {
            c->inInterp[r] = (uint8_t)((w >> 20) & 0xF);
         }
      }
      break;
   case URGO_FILE_TEMPX: {
      uint32_t index = t->dcl.array & 0xFFFF;
      uint32_t size = (t->dcl.range >> 16) + 1;
      /* Its zero stores belong at the start of main. */
      /* Each hull-shader phase declares its own: a later one zeroes the array again. */
      bool again = index < kMaxTempx && c->phaseOpen && c->tempxVar[index] != 0 &&
                   c->tempxSize[index] == size;
      if (index >= kMaxTempx || size == 0 || size > 4096 ||
          (c->tempxVar[index] != 0 && !again) || (c->preambleDone && !c->phaseOpen)) {
         Urgo2SpirvFail(c, "indexable temporary %u of size %u refused", index, size);
         return;
      }
      if (!again) {
         uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_VEC4), 16, size, 0,
                                              SpvStorageClassPrivate);
         c->tempxVar[index] = Variable(c, ptr, SpvStorageClassPrivate);
         c->tempxSize[index] = size;
      }
      uint32_t zero = SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4);
      /* Declared after its phase returned (past an unknown section): nothing runs there. */
      for (uint32_t i = 0; i < size && i < 100 && c->b.blockOpen; i++) {
         Store(c, SPIRVEmit_AccessChain(&c->b, c->privatePtr[SPIRV_TYPE_VEC4], c->tempxVar[index],
                                        0, SPIRVEmit_ConstantInt(&c->b, (int32_t)i)),
               zero);
      }
      break;
   }
   case URGO_FILE_PRIMID:
      if (c->primId == 0) {
         c->primId = BuiltinVec(c, SPIRV_TYPE_INT, SpvBuiltInPrimitiveId);
         if (c->stage == URGO_STAGE_FRAG) {
            Decorate(c, c->primId, SpvDecorationFlat, 0, false);
         }
      }
      break;
   case URGO_FILE_OUTDEPTH:
   case URGO_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
   case URGO_FILE_OUTPUT_DEPTH_LESS_EQUAL:
      if (c->fragDepth == 0) {
         c->fragDepth = Urgo2Spirv_BuiltinVariable(c, c->outputPtr[SPIRV_TYPE_FLOAT],
                                                   SpvStorageClassOutput, SpvBuiltInFragDepth);
      }
      break;
   case URGO_FILE_INPUT_THREAD_ID:
      c->threadId = c->threadId ? c->threadId
                                : BuiltinVec(c, SPIRV_TYPE_UVEC3, SpvBuiltInGlobalInvocationId);
      break;
   case URGO_FILE_INPUT_THREAD_GROUP_ID:
      c->groupId = c->groupId ? c->groupId : BuiltinVec(c, SPIRV_TYPE_UVEC3, SpvBuiltInWorkgroupId);
      break;
   case URGO_FILE_INPUT_THREAD_ID_IN_GROUP:
      c->localId = c->localId ? c->localId
                              : BuiltinVec(c, SPIRV_TYPE_UVEC3, SpvBuiltInLocalInvocationId);
      break;
   case URGO_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED:
      c->localIndex = c->localIndex
                         ? c->localIndex
                         : BuiltinVec(c, SPIRV_TYPE_UINT, SpvBuiltInLocalInvocationIndex);
      break;
   case URGO_FILE_NULL:
   case URGO_FILE_RASTERIZER:
   case URGO_FILE_STREAM:
      Log_Warning("Declaration Type Not Yet Implemented: %u\n", file);
      Urgo2SpirvFail(c, "declaration of file %u", file);
      break;
   case URGO_FILE_RES:
      if (first < 128) {
         uint32_t r = t->dcl.resource;
         bool forced = (c->key->forcedFloatMask[first / 64] >> (first % 64)) & 1;
         uint32_t declared = (r >> 30) != 0 ? (uint32_t)URGO_RET_UINT : (r >> 8) & 0xF;
         c->resReturn[first] = (uint8_t)(forced ? (uint32_t)URGO_RET_UNORM : declared);
         c->resStride[first] = (r >> 31) != 0 ? t->dcl.valueA / 4 : 0;
      }
      break;
   case URGO_FILE_SAMP:
      break;
   case URGO_FILE_UAV:
      if (first < 64) {
         uint32_t u = t->dcl.uav;
         uint32_t kind = u & 0xF;
         c->uavReturn[first] = (uint8_t)(kind != URGO_UAV_TYPED ? (uint32_t)URGO_RET_UINT
                                                                : (u >> 12) & 0xF);
         c->uavStride[first] = kind == URGO_UAV_STRUCTURED ? t->dcl.valueA / 4 : 0;
         c->uavCoherent[first] = (u >> 16) & 1;
      }
      break;
   case URGO_FILE_THREAD_GROUP_SHARED_MEMORY: {
      bool structured = (t->dcl.sharedKind & 0xF) != 0;
      uint64_t words = structured ? (uint64_t)t->dcl.valueA * t->dcl.valueB / 4
                                  : t->dcl.valueA / 4;
      if (first >= 32 || c->sharedVar[first] != 0 || words == 0 || words > 8192 ||
          c->stage != URGO_STAGE_COMP) {
         Urgo2SpirvFail(c, "shared memory %u of %u words refused", first, (uint32_t)words);
         return;
      }
      if (c->sharedPtr == 0) {
         c->sharedPtr = PointerTo(c, SpvStorageClassWorkgroup, Ty(c, SPIRV_TYPE_UINT));
      }
      uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_UINT), 0, (uint32_t)words, 0,
                                           SpvStorageClassWorkgroup);
      c->sharedVar[first] = Variable(c, ptr, SpvStorageClassWorkgroup);
      c->sharedWords[first] = (uint32_t)words;
      c->sharedStride[first] = structured ? t->dcl.valueA / 4 : 0;
      break;
   }
   case URGO_FILE_INPUT_DOMAIN_POINT:
      if (c->stage != URGO_STAGE_DOMA) {
         Urgo2SpirvFail(c, "domain point outside a domain shader");
      } else if (c->tessCoord == 0) {
         c->tessCoord = BuiltinVec(c, SPIRV_TYPE_VEC3, SpvBuiltInTessCoord);
      }
      break;
   case URGO_FILE_OUTPUT_CONTROL_POINT:
      c->outputControlPointsDeclared = true;
      break;
   case URGO_FILE_INPUT_COVERAGE_MASK:
   case URGO_FILE_OUTPUT_COVERAGE_MASK:
   case URGO_FILE_INPUT_GS_INSTANCE_ID:
      Urgo2Spirv_DeclareSpecialRegister(c, file);
      break;
   default:
      if (file > URGO_FILE_THREAD_GROUP_SHARED_MEMORY) {
         Log_Warning("Declaration Type Not Yet Implemented: %u\n", file);
         Urgo2SpirvFail(c, "declaration of file %u", file);
      }
      break;
   }
}

/* Two doubles per four words, low word first; without Float64 they are rounded to floats. */
void
ImmediateDoubles(Ctx *c, ImmRecord *rec)
{
   double d[2];
   for (uint32_t k = 0; k < 2; k++) {
      uint64_t bits = (uint64_t)rec->words[2 * k] | ((uint64_t)rec->words[2 * k + 1] << 32);
      memcpy(&d[k], &bits, sizeof bits);
   }
   if (c->float64) {
      rec->typeCode = SPIRV_TYPE_DVEC2;
      rec->id = SPIRVEmit_ConstantDvec2(&c->b, d[0], d[1]);
   } else {
      /* The double bits, as registers hold them: the emulation reads them back. */
      rec->typeCode = SPIRV_TYPE_IVEC4;
      rec->id = SPIRVEmit_ConstantIvec4(&c->b, (int32_t)rec->words[0], (int32_t)rec->words[1],
                                        (int32_t)rec->words[2], (int32_t)rec->words[3]);
   }
}

void
Immediate(Ctx *c, const UrgoToken *t)
{
   uint32_t type = (t->word0 >> 18) & 0xF;
   const uint32_t *v = t->imm.values;
   uint32_t n = t->imm.count;
   if (type == URGO_IMM_ARRAY32) {
      if (c->immxVar != 0 || n < 4 || n % 4 != 0 || c->preambleDone) {
         Urgo2SpirvFail(c, "indexable immediate array refused");
         return;
      }
      uint32_t count = n / 4;
      uint32_t *members = static_cast<uint32_t *>(Util_SafeMalloc(4 * (size_t)count));
      for (uint32_t i = 0; i < count; i++) {
         members[i] = SPIRVEmit_ConstantIvec4(&c->b, (int32_t)v[4 * i], (int32_t)v[4 * i + 1],
                                              (int32_t)v[4 * i + 2], (int32_t)v[4 * i + 3]);
      }
      uint32_t array = SPIRVEmit_ConstantArray(&c->b, Ty(c, SPIRV_TYPE_IVEC4),
                                               SpvStorageClassPrivate, count, members);
      free(members);
      uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_IVEC4), 16, count, 0,
                                           SpvStorageClassPrivate);
      c->immxVar = Variable(c, ptr, SpvStorageClassPrivate);
      c->immxLength = count;
      Store(c, c->immxVar, array);
      return;
   }
   if (type > URGO_IMM_DOUBLE) {
      Urgo2SpirvFail(c, "immediates of type %u are not translated", type);
      return;
   }
   for (uint32_t i = 0; i + 4 <= n; i += 4) {
      if (c->immCount >= kMaxImm) {
         Urgo2SpirvFail(c, "too many immediates");
         return;
      }
      if (c->immCount == c->immCapacity) {
         /* Most programs hold a few immediates: grow the list as they come. */
         c->immCapacity = c->immCapacity == 0 ? 16 : 2 * c->immCapacity;
         c->imm = static_cast<ImmRecord *>(
            Util_SafeRealloc(c->imm, c->immCapacity * sizeof(ImmRecord)));
      }
      ImmRecord *rec = &c->imm[c->immCount++];
      memcpy(rec->words, v + i, sizeof rec->words);
      if (type == URGO_IMM_DOUBLE) {
         ImmediateDoubles(c, rec);
      } else if (type == URGO_IMM_FLT32) {
         rec->typeCode = SPIRV_TYPE_VEC4;
         rec->id = SPIRVEmit_ConstantVector(&c->b, v[i], v[i + 1], v[i + 2], v[i + 3],
                                            SPIRV_TYPE_VEC4);
      } else {
         rec->typeCode = SPIRV_TYPE_IVEC4;
         rec->id = SPIRVEmit_ConstantIvec4(&c->b, (int32_t)v[i], (int32_t)v[i + 1],
                                           (int32_t)v[i + 2], (int32_t)v[i + 3]);
      }
   }
}

void
Property(Ctx *c, const UrgoToken *t)
{
   uint32_t id = (t->word0 >> 11) & 0xFF;
   const uint32_t *v = t->property.values;
   switch (id) {
   case URGO_PROP_GS_INPUT_PRIMITIVE:
      c->gsInputPrimitive = v[0];
      {
         static const uint32_t vertices[5] = {1, 2, 3, 4, 6};
         c->gsVertices = v[0] < 5 ? vertices[v[0]] : v[0] - 4;
      }
      if (c->gsVertices == 0 || c->gsVertices > 32) {
         Urgo2SpirvFail(c, "geometry input primitive %u", v[0]);
      }
      break;
   case URGO_PROP_GS_OUTPUT_PRIMITIVE:
      c->gsOutputPrimitive = v[0];
      if (v[1] < 4 && v[1] + 1 > c->streamCount) {
         c->streamCount = v[1] + 1;
      }
      if (v[0] > 2) {
         Urgo2SpirvFail(c, "geometry output primitive %u", v[0]);
      }
      break;
   case URGO_PROP_GS_MAX_OUTPUT_VERTICES: {
      uint32_t limit = c->options->maxGeometryOutputVertices;
      if (limit == 0) {
         limit = kMaxGSOutputVerticesDefault;
      }
      c->gsMaxVertices = v[0];
      if (v[0] > limit) {
         Log_Warning("urgo2spirv: Geometry output vertices (%u) are greater than device limits "
                     "allow for geometry output vertices (%u)\n",
                     v[0], limit);
         c->gsMaxVertices = limit;
      }
      break;
   }
   case URGO_PROP_GS_INSTANCE_COUNT:
      c->gsInstances = v[0] > 0 ? v[0] : 1;
      break;
   case URGO_PROP_INPUT_CONTROL_POINT_COUNT:
   case URGO_PROP_OUTPUT_CONTROL_POINT_COUNT:
      if (v[0] > 32 || c->preambleDone) {
         Urgo2SpirvFail(c, "control point count %u", v[0]);
      } else if (id == URGO_PROP_INPUT_CONTROL_POINT_COUNT) {
         c->inputControlPoints = v[0] > 0 ? v[0] : 1;
      } else {
         c->outputControlPoints = v[0] > 0 ? v[0] : 1;
      }
      break;
   case URGO_PROP_TESS_DOMAIN:
   case URGO_PROP_TESS_PARTITIONING:
   case URGO_PROP_TESS_OUTPUT_PRIMITIVE:
      if (v[0] > 3 || (id == URGO_PROP_TESS_DOMAIN && v[0] > 2)) {
         Urgo2SpirvFail(c, "tessellation property %u value %u", id, v[0]);
      } else if (id == URGO_PROP_TESS_DOMAIN) {
         c->tessDomain = v[0];
      } else if (id == URGO_PROP_TESS_PARTITIONING) {
         c->tessPartitioning = v[0];
      } else {
         c->tessOutputPrimitive = v[0];
      }
      break;
   case URGO_PROP_HS_FORK_INSTANCE_COUNT:
   case URGO_PROP_HS_JOIN_INSTANCE_COUNT:
      if (c->phaseOpen) {
         c->phases[c->phaseCount - 1].instances = v[0];
      }
      break;
   case URGO_PROP_FORCE_EARLY_DEPTH_STENCIL:
      c->earlyTests = true;
      break;
   case URGO_PROP_THREAD_GROUP_COUNT:
      for (uint32_t i = 0; i < 3; i++) {
         c->localSize[i] = v[i] > 0 ? v[i] : 1;
      }
      break;
   default:
      if (id > URGO_PROP_THREAD_GROUP_COUNT) {
         Urgo2SpirvFail(c, "property %u", id);
      }
      break;
   }
}

/*
 * Source operands.
 */

int32_t
Signed(uint32_t value, uint32_t bits)
{
   uint32_t sign = 1u << (bits - 1);
   value &= (sign << 1) - 1;
   return (int32_t)(value ^ sign) - (int32_t)sign;
}

/* The int value of a relative index: TEMP[r].c + offset. */
uint32_t
RelativeIndex(Ctx *c, uint32_t rel, int32_t offset)
{
   uint32_t file = rel & 0x3F;
   if (rel & 0x80 || (file != URGO_FILE_TEMP)) {
      Urgo2SpirvFail(c, "relative index through file %u", file);
      return 0;
   }
   int32_t reg = Signed(rel >> 8, 15);
   if (reg < 0 || (uint32_t)reg >= c->tempCount) {
      Urgo2SpirvFail(c, "relative index through TEMP[%d]", reg);
      return 0;
   }
   uint32_t ptr = SPIRVEmit_AccessChain(&c->b, c->privatePtr[SPIRV_TYPE_FLOAT], c->tempVar,
                                        SPIRVEmit_ConstantInt(&c->b, reg),
                                        SPIRVEmit_ConstantInt(&c->b, (int32_t)((rel >> 23) & 3)));
   uint32_t index = Bitcast(c, SPIRV_TYPE_INT, Load(c, SPIRV_TYPE_FLOAT, ptr));
   if (offset != 0) {
      index = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_INT, index,
                            SPIRVEmit_ConstantInt(&c->b, offset));
   }
   return index;
}

/* A relative index kept inside [0, length): a Private array has no guard. */
uint32_t
ClampedIndex(Ctx *c, uint32_t index, uint32_t length)
{
   uint32_t u = Bitcast(c, SPIRV_TYPE_UINT, index);
   u = SPIRVEmit_Op2(&c->b, GlslUMin, SPIRV_TYPE_UINT, u,
                     SPIRVEmit_ConstantUint(&c->b, length - 1));
   return Bitcast(c, SPIRV_TYPE_INT, u);
}

/* Pointer to a vec4 element of a Private array, checked or clamped. */
uint32_t
ArrayElement(Ctx *c, uint32_t var, uint32_t length, bool relative, int32_t index, uint32_t rel)
{
   uint32_t idx;
   if (relative) {
      idx = ClampedIndex(c, RelativeIndex(c, rel, index), length);
   } else {
      if (index < 0 || (uint32_t)index >= length) {
         Urgo2SpirvFail(c, "register index %d past its array of %u", index, length);
         return 0;
      }
      idx = SPIRVEmit_ConstantInt(&c->b, index);
   }
   return SPIRVEmit_AccessChain(&c->b, c->privatePtr[SPIRV_TYPE_VEC4], var, 0, idx);
}

uint32_t ReadConstant(Ctx *c, const SPIRVEmitUniformBuffer *cb, bool isInt, bool relative,
                      int32_t index, uint32_t rel, uint32_t sizeId = 0);

/*
 * The size in vec4s of the guest constant buffer bound at a slot, from
 * the 'extra' constants (four to a vec4), when relative reads are checked
 * against it; 0 when not.
 */
uint32_t
Urgo2Spirv_BoundCBSize(Ctx *c, uint32_t slot)
{
   if (!c->options->checkRelativeCBReads || c->extra.cbSizes < 0) {
      return 0;
   }
   uint32_t v = ReadConstant(c, &c->cb[16 + URGO2SPIRV_CB_EXTRA], false, false,
                             c->extra.cbSizes + (int32_t)(slot / 4), 0, 0);
   return c->failed ? 0
                    : SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT,
                                    Bitcast(c, SPIRV_TYPE_UVEC4, v), slot % 4);
}

uint32_t
ReadConstant(Ctx *c, const SPIRVEmitUniformBuffer *cb, bool isInt, bool relative,
             int32_t index, uint32_t rel, uint32_t sizeId)
{
   if (cb->variableId == 0) {
      Urgo2SpirvFail(c, "constant buffer read without a buffer");
      return 0;
   }
   uint32_t idx;
   if (relative) {
      idx = RelativeIndex(c, rel, index);
   } else {
      if (index < 0 || (uint32_t)index >= cb->length) {
         Urgo2SpirvFail(c, "constant %d past its buffer of %u", index, cb->length);
         return 0;
      }
      idx = SPIRVEmit_ConstantInt(&c->b, index);
   }
   /* Uniform or push-constant elements: the record names its own element pointer. */
   uint32_t ptr = SPIRVEmit_AccessChain(&c->b, cb->elementPointerTypeId, cb->variableId,
                                        cb->zeroId, idx);
   uint32_t v = Load(c, isInt ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_VEC4, ptr);
   if (isInt) {
      v = Bitcast(c, SPIRV_TYPE_VEC4, v);
   }
   if (relative) {
      /* Out-of-range relative reads give zero. */
      uint32_t inRange = SPIRVEmit_Op2(&c->b, SpvOpULessThan, SPIRV_TYPE_BOOL,
                                       Bitcast(c, SPIRV_TYPE_UINT, idx),
                                       SPIRVEmit_ConstantUint(&c->b, cb->length));
      if (sizeId != 0) {
         /* the size the host bound, which may be less than the program declared */
         inRange = SPIRVEmit_Op2(&c->b, SpvOpLogicalAnd, SPIRV_TYPE_BOOL, inRange,
                                 SPIRVEmit_Op2(&c->b, SpvOpULessThan, SPIRV_TYPE_BOOL,
                                               Bitcast(c, SPIRV_TYPE_UINT, idx), sizeId));
      }
      uint32_t sel = SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, SPIRV_TYPE_BVEC4, inRange,
                                   inRange, inRange, inRange);
      v = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_VEC4, sel, v,
                        SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4));
   }
   return v;
}

uint32_t
Splat(Ctx *c, uint32_t code4, uint32_t scalar)
{
   return SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, code4, scalar, scalar, scalar, scalar);
}

uint32_t
ReadBuiltinVec3(Ctx *c, uint32_t var)
{
   if (var == 0) {
      Urgo2SpirvFail(c, "built-in read without a declaration");
      return 0;
   }
   uint32_t v = Bitcast(c, SPIRV_TYPE_VEC3, Load(c, SPIRV_TYPE_UVEC3, var));
   return SPIRVEmit_VectorShuffle(&c->b, SPIRV_TYPE_VEC4, v,
                                  SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC3), 0, 1, 2, 3);
}

uint32_t
ReadRegister(Ctx *c, const UrgoSrcRecord *s, bool *swizzled)
{
   uint32_t t0 = s->token0;
   uint32_t file = t0 & 0x3F;
   bool relative = (t0 >> 6) & 1;
   bool second = (t0 >> 7) & 1;
   int32_t index = Signed(t0 >> 8, 15);
   uint32_t swizzle = (t0 >> 23) & 0xFF;
   *swizzled = false;
   switch (file) {
   case URGO_FILE_TEMP:
      if (c->tempVar == 0) {
         Urgo2SpirvFail(c, "TEMP read without temporaries");
         return 0;
      }
      return Load(c, SPIRV_TYPE_VEC4,
                  ArrayElement(c, c->tempVar, c->tempCount, relative, index, s->rel));
   case URGO_FILE_TEMPX: {
      /* TEMPX[array][element]: the array number is the second index. */
      int32_t array = second ? Signed(s->dim2 >> 16, 16) : 0;
      if (!second || (s->dim2 & 1) || array < 0 || (uint32_t)array >= kMaxTempx ||
          c->tempxVar[array] == 0) {
         Urgo2SpirvFail(c, "TEMPX array %d never declared", array);
         return 0;
      }
      return Load(c, SPIRV_TYPE_VEC4, ArrayElement(c, c->tempxVar[array], c->tempxSize[array],
                                                   relative, index, s->rel));
   }
   case URGO_FILE_IMM:
      if (relative || index < 0 || (uint32_t)index >= c->immCount) {
         Urgo2SpirvFail(c, "IMM[%d] past the immediates", index);
         return 0;
      }
      return c->imm[index].typeCode == SPIRV_TYPE_VEC4
                ? c->imm[index].id
                : Bitcast(c, SPIRV_TYPE_VEC4, c->imm[index].id);
   case URGO_FILE_IMMX: {
      if (c->immxVar == 0) {
         Urgo2SpirvFail(c, "IMMX read without an array");
         return 0;
      }
      uint32_t idx;
      if (relative) {
         idx = ClampedIndex(c, RelativeIndex(c, s->rel, index), c->immxLength);
      } else if (index < 0 || (uint32_t)index >= c->immxLength) {
         Urgo2SpirvFail(c, "IMMX[%d] past its array", index);
         return 0;
      } else {
         idx = SPIRVEmit_ConstantInt(&c->b, index);
      }
      uint32_t ptr = SPIRVEmit_AccessChain(&c->b, c->privatePtr[SPIRV_TYPE_IVEC4], c->immxVar,
                                           0, idx);
      return Bitcast(c, SPIRV_TYPE_VEC4, Load(c, SPIRV_TYPE_IVEC4, ptr));
   }
   case URGO_FILE_CB: {
      uint32_t slot = second ? (s->dim2 >> 16) : 0;
      if (second && (s->dim2 & 1)) {
         slot = 0;
      }
      if (slot >= 16) {
         Urgo2SpirvFail(c, "constant buffer %u", slot);
         return 0;
      }
      return ReadConstant(c, &c->cb[slot], false, relative, index, s->rel,
                          relative ? Urgo2Spirv_BoundCBSize(c, slot) : 0);
   }
   case URGO_FILE_CONST:
      return ReadConstant(c, &c->cb[16 + (second ? URGO2SPIRV_CB_EXTRA : URGO2SPIRV_CB_FLOAT)],
                          false, relative, index, s->rel);
   case URGO_FILE_CONSTSCRATCH:
      return ReadConstant(c, &c->cb[16 + URGO2SPIRV_CB_SCRATCH], false, relative, index, s->rel);
   case URGO_FILE_CONSTBOOL:
      return ReadConstant(c, &c->cb[16 + URGO2SPIRV_CB_BOOL], false, relative, index, s->rel);
   case URGO_FILE_CONSTINT:
      return ReadConstant(c, &c->cb[16 + URGO2SPIRV_CB_INT], true, relative, index, s->rel);
   case URGO_FILE_IN:
   {
      int32_t vertex = -1;
      if (c->stage == URGO_STAGE_GEOM && second && (s->dim2 & 1) && !relative && index >= 0 &&
          c->gsVertices > 0) {
         *swizzled = true;
         return Urgo2Spirv_LoadInputAtRelativeVertex(c, s, (uint32_t)index, swizzle);
      }
      if (c->stage == URGO_STAGE_GEOM) {
         vertex = second && !(s->dim2 & 1) ? Signed(s->dim2 >> 16, 16) : -1;
         if (vertex < 0 || (uint32_t)vertex >= c->gsVertices) {
            Urgo2SpirvFail(c, "input vertex %d of %u", vertex, c->gsVertices);
            return 0;
         }
      } else if (second && c->stage == URGO_STAGE_HULL) {
         /* The control-point phase's v[point][reg]: the hull's input control points. */
         return ReadTessRegister(c, s, URGO_FILE_INPUT_CONTROL_POINT, index);
      } else if (second) {
         Urgo2SpirvFail(c, "two-dimensional input reads are not translated");
         return 0;
      }
      if (relative && c->inRangeVar != 0) {
         return Load(c, SPIRV_TYPE_VEC4,
                     Urgo2Spirv_RangeElement(c, c->inRangeVar, c->inRangeFirst,
                                             c->inRangeLength, true, index, s->rel, vertex));
      }
      if (Urgo2Spirv_GeometryCapture(c)) {
         if (index < 0 || (uint32_t)index >= c->inRangeLength) {
            Urgo2SpirvFail(c, "input register %d past the captured ones", index);
            return 0;
         }
         return Load(c, SPIRV_TYPE_VEC4,
                     Urgo2Spirv_RangeElement(c, c->inRangeVar, 0, c->inRangeLength, false,
                                             index, 0, vertex));
      }
      if (relative || index < 0) {
         Urgo2SpirvFail(c, "indexed input read outside an index range");
         return 0;
      }
      *swizzled = true;
      return Urgo2Spirv_LoadInput(c, (uint32_t)index, swizzle, vertex);
   }
   case URGO_FILE_PRIMID:
      if (c->primId == 0) {
         Urgo2SpirvFail(c, "PRIMID read without a declaration");
         return 0;
      }
      return Splat(c, SPIRV_TYPE_VEC4,
                   Bitcast(c, SPIRV_TYPE_FLOAT, Load(c, SPIRV_TYPE_INT, c->primId)));
   case URGO_FILE_INPUT_DOMAIN_POINT:
   case URGO_FILE_OUTPUT_CONTROL_POINT_ID:
   case URGO_FILE_INPUT_FORK_INSTANCE_ID:
   case URGO_FILE_INPUT_JOIN_INSTANCE_ID:
   case URGO_FILE_INPUT_CONTROL_POINT:
   case URGO_FILE_OUTPUT_CONTROL_POINT:
   case URGO_FILE_INPUT_PATCH_CONSTANT:
      return ReadTessRegister(c, s, file, index);
   case URGO_FILE_INPUT_GS_INSTANCE_ID:
      if (c->gsInstanceId == 0) {
         Urgo2SpirvFail(c, "GS instance read without a declaration");
         return 0;
      }
      return Splat(c, SPIRV_TYPE_VEC4,
                   Bitcast(c, SPIRV_TYPE_FLOAT, Load(c, SPIRV_TYPE_INT, c->gsInstanceId)));
   case URGO_FILE_INPUT_COVERAGE_MASK:
      if (c->stage == URGO_STAGE_FRAG && c->key->stage.ps.fixedCoverage != 0) {
         return Splat(c, SPIRV_TYPE_VEC4,
                      SPIRVEmit_ConstantScalar(&c->b, c->key->stage.ps.fixedCoverage,
                                               SPIRV_TYPE_FLOAT));
      }
      if (c->sampleMaskIn == 0) {
         Urgo2SpirvFail(c, "coverage read without a declaration");
         return 0;
      }
      return Splat(c, SPIRV_TYPE_VEC4,
                   Bitcast(c, SPIRV_TYPE_FLOAT,
                           Load(c, SPIRV_TYPE_INT,
                                Urgo2Spirv_SampleMaskPointer(c, c->sampleMaskIn, false))));
   case URGO_FILE_INPUT_THREAD_ID:
      return ReadBuiltinVec3(c, c->threadId);
   case URGO_FILE_INPUT_THREAD_GROUP_ID:
      return ReadBuiltinVec3(c, c->groupId);
   case URGO_FILE_INPUT_THREAD_ID_IN_GROUP:
      return ReadBuiltinVec3(c, c->localId);
   case URGO_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED:
      if (c->localIndex == 0) {
         Urgo2SpirvFail(c, "flattened thread id without a declaration");
         return 0;
      }
      return Splat(c, SPIRV_TYPE_VEC4,
                   Bitcast(c, SPIRV_TYPE_FLOAT, Load(c, SPIRV_TYPE_UINT, c->localIndex)));
   default:
      Log_Warning("URGO FILE %u not implemented\n", file);
      Urgo2SpirvFail(c, "source file %u", file);
      return 0;
   }
}

/* Abs and negate of a source holding two doubles: on the doubles, or on their sign bits. */
uint32_t
DoubleModifiers(Ctx *c, uint32_t v, bool abs, bool negate)
{
   if (c->float64) {
      uint32_t d = Bitcast(c, SPIRV_TYPE_DVEC2, v);
      if (abs) {
         d = SPIRVEmit_Op1(&c->b, GlslFAbs, SPIRV_TYPE_DVEC2, d);
      }
      if (negate) {
         d = SPIRVEmit_Op1(&c->b, SpvOpFNegate, SPIRV_TYPE_DVEC2, d);
      }
      return Bitcast(c, SPIRV_TYPE_VEC4, d);
   }
   /* The sign bit of each double is the top bit of its high word, y and w. */
   uint32_t u = Bitcast(c, SPIRV_TYPE_UVEC4, v);
   if (abs) {
      u = SPIRVEmit_Op2(&c->b, SpvOpBitwiseAnd, SPIRV_TYPE_UVEC4, u,
                        SPIRVEmit_ConstantVector(&c->b, 0xffffffffu, 0x7fffffffu, 0xffffffffu,
                                                 0x7fffffffu, SPIRV_TYPE_UVEC4));
   }
   if (negate) {
      u = SPIRVEmit_Op2(&c->b, SpvOpBitwiseXor, SPIRV_TYPE_UVEC4, u,
                        SPIRVEmit_ConstantVector(&c->b, 0, 0x80000000u, 0, 0x80000000u,
                                                 SPIRV_TYPE_UVEC4));
   }
   return Bitcast(c, SPIRV_TYPE_VEC4, u);
}

uint32_t
Urgo2Spirv_LoadSource(Ctx *c, const UrgoToken *t, uint32_t n)
{
   const UrgoSrcRecord *s = &t->inst.src[n];
   bool swizzled;
   uint32_t v = ReadRegister(c, s, &swizzled);
   if (c->failed) {
      return 0;
   }
   uint32_t swizzle = (s->token0 >> 23) & 0xFF;
   if (!swizzled && swizzle != URGO_SWIZZLE_IDENTITY) {
      v = SPIRVEmit_Swizzle(&c->b, v, (uint8_t)swizzle);
   }
   uint32_t opcode = (t->word0 >> 11) & 0xFF;
   bool doubleSource = UrgoOpcode_SourceType(opcode) == 8 && !(opcode == 155 && n == 0);
   if (doubleSource && (s->token0 >> 31 || s->token1 & 2)) {
      return DoubleModifiers(c, v, s->token0 >> 31, s->token1 & 2);
   }
   if (s->token0 >> 31) {
      v = SPIRVEmit_Op1(&c->b, GlslFAbs, SPIRV_TYPE_VEC4, v);
   }
   if (s->token1 & 2) {
      switch (UrgoOpcode_SourceType(opcode)) {
      case 2:
      case 6:
         v = SPIRVEmit_Op1(&c->b, SpvOpFNegate, SPIRV_TYPE_VEC4, v);
         break;
      case 3: {
         uint32_t z = SPIRVEmit_Op2(&c->b, SpvOpFOrdEqual, SPIRV_TYPE_BVEC4, v,
                                    SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4));
         v = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_VEC4, z,
                           SPIRVEmit_OneConstant(&c->b, SPIRV_TYPE_VEC4),
                           SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4));
         break;
      }
      case 4:
      case 5: {
         uint32_t i = Bitcast(c, SPIRV_TYPE_IVEC4, v);
         i = c->options->negateAsSubtraction
                ? SPIRVEmit_Op2(&c->b, SpvOpISub, SPIRV_TYPE_IVEC4,
                                SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_IVEC4), i)
                : SPIRVEmit_Op1(&c->b, SpvOpSNegate, SPIRV_TYPE_IVEC4, i);
         v = Bitcast(c, SPIRV_TYPE_VEC4, i);
         break;
      }
      case 7: {
         uint32_t u = Bitcast(c, SPIRV_TYPE_UVEC4, v);
         uint32_t k = SPIRVEmit_ConstantUint(&c->b, 0x8000);
         u = SPIRVEmit_Op2(&c->b, SpvOpBitwiseXor, SPIRV_TYPE_UVEC4, u,
                           Splat(c, SPIRV_TYPE_UVEC4, k));
         v = Bitcast(c, SPIRV_TYPE_VEC4, u);
         break;
      }
      default:
         Urgo2SpirvFail(c, "negate of opcode %u", opcode);
         return 0;
      }
   }
   return v;
}

/*
 * Destinations.
 */

void
Urgo2Spirv_StoreDest(Ctx *c, const UrgoDstRecord *d, uint32_t value, bool saturate)
{
   if (c->failed) {
      return;
   }
   uint32_t t = d->token;
   uint32_t file = t & 0x3F;
   uint32_t mask = (t >> 6) & 0xF;
   bool relative = (t >> 10) & 1;
   bool second = (t >> 11) & 1;
   int32_t index = Signed(t >> 12, 16);
   if (file == URGO_FILE_NULL) {
      return;
   }
   if (saturate) {
      uint32_t zero = SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4);
      uint32_t one = SPIRVEmit_OneConstant(&c->b, SPIRV_TYPE_VEC4);
      bool fclamp = c->options->nvidiaClamp && qelGlobals.config.qel_vk_nvidiaClampWorkaround;
      value = SPIRVEmit_Op3(&c->b, fclamp ? GlslFClamp : GlslNClamp, SPIRV_TYPE_VEC4, value,
                            zero, one);
   }
   uint32_t element;
   switch (file) {
   case URGO_FILE_OUT:
   case URGO_FILE_OUTDEPTH:
   case URGO_FILE_OUTPUT_COVERAGE_MASK:
   case URGO_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
   case URGO_FILE_OUTPUT_DEPTH_LESS_EQUAL:
      if (relative && file == URGO_FILE_OUT && c->outRangeVar != 0) {
         element = Urgo2Spirv_OutputRangeElement(c, true, index, d->rel);
         break;
      }
      if (file == URGO_FILE_OUT && c->stage == URGO_STAGE_HULL) {
         element = Urgo2Spirv_HullRangeElement(c, relative, index, d->rel);
         if (element != 0) {
            break;
         }
      }
      if (relative || index < 0) {
         Urgo2SpirvFail(c, "indexed output write outside an index range");
         return;
      }
      if (c->stage == URGO_STAGE_HULL && file == URGO_FILE_OUT) {
         if ((uint32_t)index >= kInterfaceRegisters) {
            Urgo2SpirvFail(c, "output register %d past the interface", index);
            return;
         }
         HullStoreOutput(c, (uint32_t)index, mask, value);
         return;
      }
      Urgo2Spirv_StoreOutput(c, file, (uint32_t)index, mask, value);
      return;
   case URGO_FILE_TEMP:
      if (c->tempVar == 0) {
         Urgo2SpirvFail(c, "TEMP write without temporaries");
         return;
      }
      element = ArrayElement(c, c->tempVar, c->tempCount, relative, index, d->rel);
      break;
   case URGO_FILE_TEMPX: {
      int32_t array = second ? Signed(d->dim2 >> 16, 16) : 0;
      if (!second || (d->dim2 & 1) || array < 0 || (uint32_t)array >= kMaxTempx ||
          c->tempxVar[array] == 0) {
         Urgo2SpirvFail(c, "TEMPX array %d never declared", array);
         return;
      }
      element = ArrayElement(c, c->tempxVar[array], c->tempxSize[array], relative, index,
                             d->rel);
      break;
   }
   default:
      Urgo2SpirvFail(c, "destination file %u", file);
      return;
   }
   if (c->failed) {
      return;
   }
   if (mask == 0xF) {
      Store(c, element, value);
      return;
   }
   for (uint32_t k = 0; k < 4; k++) {
      if ((mask >> k) & 1) {
         uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, k);
         uint32_t ptr = SPIRVEmit_AccessChain(&c->b, c->privatePtr[SPIRV_TYPE_FLOAT], element, 0,
                                              SPIRVEmit_ConstantInt(&c->b, (int32_t)k));
         Store(c, ptr, x);
      }
   }
}

/*
 * Instructions.
 */

uint32_t
AsInt(Ctx *c, uint32_t v)
{
   return Bitcast(c, SPIRV_TYPE_IVEC4, v);
}

uint32_t
AsUint(Ctx *c, uint32_t v)
{
   return Bitcast(c, SPIRV_TYPE_UVEC4, v);
}

uint32_t
AsFloat(Ctx *c, uint32_t v)
{
   return Bitcast(c, SPIRV_TYPE_VEC4, v);
}

/* Words of all ones where the bool vector is true, zero elsewhere. */
uint32_t
BoolToMask(Ctx *c, uint32_t b4)
{
   return AsFloat(c, SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_IVEC4, b4,
                                   SPIRVEmit_ConstantIvec4(&c->b, -1, -1, -1, -1),
                                   SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_IVEC4)));
}

uint32_t
Dot(Ctx *c, uint32_t a, uint32_t b2, uint32_t n)
{
   if (n < 4) {
      uint32_t code = SPIRV_TYPE_FLOAT + n - 1;
      a = SPIRVEmit_SubVector(&c->b, code, a, 0);
      b2 = SPIRVEmit_SubVector(&c->b, code, b2, 0);
   }
   return Splat(c, SPIRV_TYPE_VEC4, SPIRVEmit_Op2(&c->b, SpvOpDot, SPIRV_TYPE_FLOAT, a, b2));
}

bool
HasModifier(const UrgoToken *t, uint32_t n)
{
   return (t->inst.src[n].token0 >> 31) != 0 || (t->inst.src[n].token1 & 2) != 0;
}

/* Clears denormal components to their signed zero. */
uint32_t
FlushDenormals(Ctx *c, uint32_t v)
{
   uint32_t u = AsUint(c, v);
   uint32_t exp = SPIRVEmit_Op2(&c->b, SpvOpBitwiseAnd, SPIRV_TYPE_UVEC4, u,
                                Splat(c, SPIRV_TYPE_UVEC4,
                                      SPIRVEmit_ConstantUint(&c->b, 0x7f800000)));
   uint32_t normal = SPIRVEmit_Op2(&c->b, SpvOpINotEqual, SPIRV_TYPE_BVEC4, exp,
                                   SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_UVEC4));
   uint32_t sign = SPIRVEmit_Op2(&c->b, SpvOpBitwiseAnd, SPIRV_TYPE_UVEC4, u,
                                 Splat(c, SPIRV_TYPE_UVEC4,
                                       SPIRVEmit_ConstantUint(&c->b, 0x80000000u)));
   return AsFloat(c, SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_UVEC4, normal, u, sign));
}

/* The x component of source n as an int. */
uint32_t
Urgo2Spirv_ScalarInt(Ctx *c, const UrgoToken *t, uint32_t n)
{
   uint32_t v = Urgo2Spirv_LoadSource(c, t, n);
   if (c->failed) {
      return 0;
   }
   return Bitcast(c, SPIRV_TYPE_INT, SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract,
                                                   SPIRV_TYPE_FLOAT, v, 0));
}

/* The UIF test of source 0. */
uint32_t
Condition(Ctx *c, const UrgoToken *t)
{
   uint32_t x = Urgo2Spirv_ScalarInt(c, t, 0);
   if (c->failed) {
      return 0;
   }
   bool nonZero = (t->word0 >> 28) & 1;
   return SPIRVEmit_Op2(&c->b, nonZero ? SpvOpINotEqual : (uint32_t)SpvOpIEqual, SPIRV_TYPE_BOOL, x,
                        SPIRVEmit_ConstantInt(&c->b, 0));
}

uint32_t
FloatToIntClamped(Ctx *c, uint32_t s0, bool isUnsigned)
{
   uint32_t zero = SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4);
   if (!isUnsigned) {
      uint32_t nan = SPIRVEmit_Op1(&c->b, SpvOpIsNan, SPIRV_TYPE_BVEC4, s0);
      uint32_t x = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_VEC4, nan, zero, s0);
      uint32_t lo = Splat(c, SPIRV_TYPE_VEC4, SPIRVEmit_ConstantFloat(&c->b, -2147483648.0f));
      uint32_t hi = Splat(c, SPIRV_TYPE_VEC4, SPIRVEmit_ConstantFloat(&c->b, 2147483648.0f));
      uint32_t ge = SPIRVEmit_Op2(&c->b, SpvOpFOrdGreaterThanEqual, SPIRV_TYPE_BVEC4, x, lo);
      x = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_VEC4, ge, x, lo);
      uint32_t r = SPIRVEmit_Op1(&c->b, SpvOpConvertFToS, SPIRV_TYPE_IVEC4, x);
      uint32_t big = SPIRVEmit_Op2(&c->b, SpvOpFOrdGreaterThanEqual, SPIRV_TYPE_BVEC4, x, hi);
      return AsFloat(c, SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_IVEC4, big,
                                      Splat(c, SPIRV_TYPE_IVEC4,
                                            SPIRVEmit_ConstantInt(&c->b, 0x7fffffff)),
                                      r));
   }
   uint32_t ge0 = SPIRVEmit_Op2(&c->b, SpvOpFOrdGreaterThanEqual, SPIRV_TYPE_BVEC4, s0, zero);
   uint32_t x = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_VEC4, ge0, s0, zero);
   uint32_t r = SPIRVEmit_Op1(&c->b, SpvOpConvertFToU, SPIRV_TYPE_UVEC4, x);
   uint32_t hi = Splat(c, SPIRV_TYPE_VEC4, SPIRVEmit_ConstantFloat(&c->b, 4294967296.0f));
   uint32_t big = SPIRVEmit_Op2(&c->b, SpvOpFOrdGreaterThanEqual, SPIRV_TYPE_BVEC4, x, hi);
   return AsFloat(c, SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_UVEC4, big,
                                   Splat(c, SPIRV_TYPE_UVEC4,
                                         SPIRVEmit_ConstantUint(&c->b, 0xffffffffu)),
                                   r));
}

/* Per-component bit-field extraction and insertion. */
uint32_t
BitField(Ctx *c, uint32_t opcode, const uint32_t *s, uint32_t mask)
{
   uint32_t k31 = Splat(c, SPIRV_TYPE_UVEC4, SPIRVEmit_ConstantUint(&c->b, 31));
   uint32_t width = SPIRVEmit_Op2(&c->b, SpvOpBitwiseAnd, SPIRV_TYPE_UVEC4, AsUint(c, s[0]), k31);
   uint32_t offset = SPIRVEmit_Op2(&c->b, SpvOpBitwiseAnd, SPIRV_TYPE_UVEC4, AsUint(c, s[1]),
                                   k31);
   bool insert = opcode == 115;
   uint32_t base = insert ? s[3] : s[2];
   bool isSigned = opcode == 114;
   uint32_t vecCode = isSigned ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_UVEC4;
   uint32_t scalarCode = isSigned ? SPIRV_TYPE_INT : SPIRV_TYPE_UINT;
   uint32_t result = Bitcast(c, vecCode, base);
   uint32_t value = Bitcast(c, vecCode, base);
   uint32_t ins = insert ? Bitcast(c, vecCode, s[2]) : 0;
   for (uint32_t i = 0; i < 4; i++) {
      if (!((mask >> i) & 1)) {
         continue;
      }
      uint32_t w = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, width, i);
      uint32_t o = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, offset, i);
      uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, scalarCode, value, i);
      uint32_t r;
      if (insert) {
         uint32_t y = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, scalarCode, ins, i);
         r = SPIRVEmit_Op4(&c->b, SpvOpBitFieldInsert, scalarCode, x, y, o, w);
      } else {
         /* A field reaching past bit 31 is the value shifted down, as the guest defines it;
          * the SPIR-V extract leaves that case undefined. */
         uint32_t e = SPIRVEmit_Op3(&c->b, isSigned ? SpvOpBitFieldSExtract : SpvOpBitFieldUExtract,
                                    scalarCode, x, o, w);
         uint32_t end = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_UINT, w, o);
         uint32_t past = SPIRVEmit_Op2(&c->b, SpvOpUGreaterThanEqual, SPIRV_TYPE_BOOL, end,
                                       SPIRVEmit_ConstantUint(&c->b, 32));
         uint32_t shifted = SPIRVEmit_Op2(
            &c->b, isSigned ? SpvOpShiftRightArithmetic : SpvOpShiftRightLogical, scalarCode, x, o);
         r = SPIRVEmit_Op3(&c->b, SpvOpSelect, scalarCode, past, shifted, e);
      }
      result = SPIRVEmit_Op3(&c->b, SpvOpCompositeInsert, vecCode, r, result, i);
   }
   return AsFloat(c, result);
}

uint32_t
Msad(Ctx *c, const uint32_t *s, uint32_t mask)
{
   uint32_t ref = AsUint(c, s[0]);
   uint32_t src = AsUint(c, s[1]);
   uint32_t acc = AsUint(c, s[2]);
   uint32_t result = SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_UVEC4);
   uint32_t k255 = SPIRVEmit_ConstantUint(&c->b, 255);
   uint32_t zeroI = SPIRVEmit_ConstantInt(&c->b, 0);
   for (uint32_t i = 0; i < 4; i++) {
      if (!((mask >> i) & 1)) {
         continue;
      }
      uint32_t r = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, ref, i);
      uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, src, i);
      uint32_t sum = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, acc, i);
      for (uint32_t k = 0; k < 4; k++) {
         uint32_t sh = SPIRVEmit_ConstantUint(&c->b, 8 * k);
         uint32_t rb = SPIRVEmit_Op2(&c->b, SpvOpBitwiseAnd, SPIRV_TYPE_UINT,
                                     SPIRVEmit_Op2(&c->b, SpvOpShiftRightLogical, SPIRV_TYPE_UINT,
                                                   r, sh),
                                     k255);
         uint32_t xb = SPIRVEmit_Op2(&c->b, SpvOpBitwiseAnd, SPIRV_TYPE_UINT,
                                     SPIRVEmit_Op2(&c->b, SpvOpShiftRightLogical, SPIRV_TYPE_UINT,
                                                   x, sh),
                                     k255);
         uint32_t diff = SPIRVEmit_Op2(&c->b, SpvOpISub, SPIRV_TYPE_INT,
                                       Bitcast(c, SPIRV_TYPE_INT, rb),
                                       Bitcast(c, SPIRV_TYPE_INT, xb));
         uint32_t ad = SPIRVEmit_Op1(&c->b, GlslSAbs, SPIRV_TYPE_INT, diff);
         uint32_t isZero = SPIRVEmit_Op2(&c->b, SpvOpIEqual, SPIRV_TYPE_BOOL, rb,
                                         SPIRVEmit_ConstantUint(&c->b, 0));
         ad = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_INT, isZero, zeroI, ad);
         sum = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_UINT, sum,
                             Bitcast(c, SPIRV_TYPE_UINT, ad));
      }
      result = SPIRVEmit_Op3(&c->b, SpvOpCompositeInsert, SPIRV_TYPE_UVEC4, sum, result, i);
   }
   return AsFloat(c, result);
}

uint32_t
F32ToF16(Ctx *c, uint32_t s0)
{
   uint32_t nan = SPIRVEmit_Op1(&c->b, SpvOpIsNan, SPIRV_TYPE_BVEC4, s0);
   uint32_t inf = SPIRVEmit_Op1(&c->b, SpvOpIsInf, SPIRV_TYPE_BVEC4, s0);
   uint32_t n = SPIRVEmit_Op2(&c->b, SpvOpLogicalOr, SPIRV_TYPE_BVEC4, nan, inf);
   uint32_t t = SPIRVEmit_Op3(&c->b, GlslFClamp, SPIRV_TYPE_VEC4, s0,
                              Splat(c, SPIRV_TYPE_VEC4, SPIRVEmit_ConstantFloat(&c->b, -65504.0f)),
                              Splat(c, SPIRV_TYPE_VEC4, SPIRVEmit_ConstantFloat(&c->b, 65504.0f)));
   t = SPIRVEmit_Op2(&c->b, SpvOpBitwiseAnd, SPIRV_TYPE_UVEC4, AsUint(c, t),
                     Splat(c, SPIRV_TYPE_UVEC4, SPIRVEmit_ConstantUint(&c->b, 0xffffe000u)));
   uint32_t v = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_VEC4, n, s0, AsFloat(c, t));
   uint32_t zero = SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4);
   uint32_t parts[4];
   for (uint32_t i = 0; i < 4; i++) {
      uint32_t pair = SPIRVEmit_VectorShuffle(&c->b, SPIRV_TYPE_VEC2, v, zero, i, 4, 0, 0);
      parts[i] = SPIRVEmit_Op1(&c->b, GlslPackHalf2x16, SPIRV_TYPE_UINT, pair);
   }
   return AsFloat(c, SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, SPIRV_TYPE_UVEC4, parts[0],
                                   parts[1], parts[2], parts[3]));
}

uint32_t
F16ToF32(Ctx *c, uint32_t s0)
{
   uint32_t u = AsUint(c, s0);
   uint32_t parts[4];
   for (uint32_t i = 0; i < 4; i++) {
      uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, u, i);
      uint32_t pair = SPIRVEmit_Op1(&c->b, GlslUnpackHalf2x16, SPIRV_TYPE_VEC2, x);
      parts[i] = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, pair, 0);
   }
   return SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, SPIRV_TYPE_VEC4, parts[0], parts[1],
                        parts[2], parts[3]);
}

/*
 * Control flow.
 */

bool
PushReach(Ctx *c, uint32_t kind)
{
   if (c->reachDepth >= kMaxFlowDepth) {
      Urgo2SpirvFail(c, "flow nested deeper than %u", kMaxFlowDepth);
      return false;
   }
   c->reach[c->reachDepth++] = Reach{(uint8_t)kind, c->dead, false, false, false, false};
   return true;
}

Reach *
TopReach(Ctx *c)
{
   return &c->reach[c->reachDepth - 1];
}

/* A break reaches the merge of the innermost loop or switch. */
void
NoteBreak(Ctx *c)
{
   for (uint32_t i = c->reachDepth; i > 0; i--) {
      if (c->reach[i - 1].kind != SPIRV_FLOW_IF) {
         c->reach[i - 1].hasBreak = true;
         return;
      }
   }
}

Subroutine *
FindSubroutine(Ctx *c, uint32_t label)
{
   for (uint32_t i = 0; i < c->subCount; i++) {
      if (c->subs[i].label == label) {
         return &c->subs[i];
      }
   }
   if (c->subCount >= kMaxSubroutines) {
      Urgo2SpirvFail(c, "more than %u subroutines", kMaxSubroutines);
      return nullptr;
   }
   Subroutine *s = &c->subs[c->subCount++];
   s->label = label;
   s->functionId = SPIRVEmit_NewId(&c->b);
   s->defined = false;
   s->section = c->section;
   return s;
}

/* EMIT_STREAM and CUT_STREAM: the stream operand only counts with several streams. */
void
Urgo2Spirv_EmitVertex(Ctx *c, const UrgoToken *t, bool emit)
{
   int32_t stream = Signed(t->inst.src[0].token0 >> 8, 15);
   if (stream < 0 || stream > 3) {
      Urgo2SpirvFail(c, "stream %d", stream);
      return;
   }
   if (emit) {
      Urgo2Spirv_RestoreOutputs(c);
   }
   if (emit && (uint32_t)stream == c->rasterStream) {
      Urgo2Spirv_WritePointSize(c);
   }
   if (c->streamCount > 1) {
      SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY,
                          emit ? SpvOpEmitStreamVertex : SpvOpEndStreamPrimitive, 1)[0] =
         SPIRVEmit_ConstantInt(&c->b, stream);
   } else {
      SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, emit ? SpvOpEmitVertex : SpvOpEndPrimitive,
                          0);
   }
}

/*
 * The capture slot: every output register as a float vec4 at
 * (VertexIndex - BaseVertex) x output register count + register.
 */
void
Urgo2Spirv_CaptureOutputs(Ctx *c)
{
   if (!Urgo2Spirv_VertexCapture(c) || c->outRangeVar == 0) {
      return;
   }
   uint32_t u = (uint32_t)c->key->captureUAV;
   if (c->uavImage[u] == SPIRV_EMIT_NO_IMAGE) {
      return;
   }
   const SPIRVEmitImageRecord rec = *SPIRVEmit_ImageRecord(&c->b, c->uavImage[u]);
   uint32_t vertex = SPIRVEmit_Op2(
      &c->b, SpvOpISub, SPIRV_TYPE_INT,
      Load(c, SPIRV_TYPE_INT,
           Urgo2Spirv_DrawBuiltin(c, &c->vertexIndex, SpvBuiltInVertexIndex, URGO_SEM_VERTEXID)),
      Load(c, SPIRV_TYPE_INT,
           Urgo2Spirv_DrawBuiltin(c, &c->baseVertex, SpvBuiltInBaseVertex, URGO_SEM_NONE)));
   uint32_t first = SPIRVEmit_Op2(&c->b, SpvOpIMul, SPIRV_TYPE_INT, vertex,
                                  SPIRVEmit_ConstantInt(&c->b, (int32_t)c->outRangeLength));
   uint32_t image = SPIRVEmit_NewId(&c->b);
   const uint32_t load[3] = {rec.imageTypeId, image, c->uavVar[u]};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpLoad, 3, load);
   for (uint32_t i = 0; i < c->outRangeLength; i++) {
      uint32_t value = Load(c, SPIRV_TYPE_VEC4,
                            Urgo2Spirv_OutputRangeElement(c, false, (int32_t)i, 0));
      uint32_t at = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_INT, first,
                                  SPIRVEmit_ConstantInt(&c->b, (int32_t)i));
      const uint32_t write[3] = {image, at, value};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpImageWrite, 3, write);
   }
}

void
EmitReturn(Ctx *c)
{
   if (!c->inSub && c->phaseOpen) {
      Urgo2Spirv_RestoreHullRange(c);
   }
   if (!c->inSub && !c->mainEnded && c->stage != URGO_STAGE_GEOM) {
      Urgo2Spirv_RestoreOutputs(c);   /* every way out of main, early returns too */
      Urgo2Spirv_CaptureOutputs(c);
   }
   if (!c->inSub && !c->mainEnded && c->stage == URGO_STAGE_VERT) {
      Urgo2Spirv_WritePointSize(c);
   }
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpReturn, 0);
   c->b.blockOpen = false;
}

void
Urgo2Spirv_EndMain(Ctx *c)
{
   if (c->stage == URGO_STAGE_HULL) {
      HullEndMain(c);
      return;
   }
   if (c->b.blockOpen) {
      EmitReturn(c);
   }
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionEnd, 0);
   c->mainEnded = true;
   c->returned = true;
}

bool
TopIs(Ctx *c, uint32_t kind)
{
   uint32_t depth = SPIRVEmit_FlowDepth(&c->b);
   return depth > 0 &&
          static_cast<SPIRVEmitFlowEntry *>(DynBuf_Get(&c->b.flow))[depth - 1].kind == kind;
}

bool
AnyOpen(Ctx *c, uint32_t kind)
{
   SPIRVEmitFlowEntry *e = static_cast<SPIRVEmitFlowEntry *>(DynBuf_Get(&c->b.flow));
   for (uint32_t i = 0; i < SPIRVEmit_FlowDepth(&c->b); i++) {
      if (e[i].kind == kind) {
         return true;
      }
   }
   return false;
}

/* Code after main has returned at its top level, outside a subroutine. */
bool
Unreachable(Ctx *c)
{
   return c->mainEnded && !c->inSub;
}

void
Break(Ctx *c)
{
   if (!AnyOpen(c, SPIRV_FLOW_LOOP) && !AnyOpen(c, SPIRV_FLOW_SWITCH)) {
      Urgo2SpirvFail(c, "BRK outside a loop or switch");
      return;
   }
   SPIRVEmit_Break(&c->b);
}

void
Continue(Ctx *c)
{
   if (!AnyOpen(c, SPIRV_FLOW_LOOP)) {
      Urgo2SpirvFail(c, "CONT outside a loop");
      return;
   }
   SPIRVEmit_Continue(&c->b);
}

void
Call(Ctx *c, uint32_t label)
{
   Subroutine *s = FindSubroutine(c, label);
   if (s == nullptr) {
      return;
   }
   const uint32_t ops[3] = {Ty(c, SPIRV_TYPE_VOID), SPIRVEmit_NewId(&c->b), s->functionId};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionCall, 3, ops);
}

void
Conditional(Ctx *c, const UrgoToken *t, uint32_t opcode)
{
   uint32_t cond = Condition(c, t);
   if (c->failed) {
      return;
   }
   if (opcode == 42 /* BREAKC */ && !AnyOpen(c, SPIRV_FLOW_LOOP) &&
       !AnyOpen(c, SPIRV_FLOW_SWITCH)) {
      Urgo2SpirvFail(c, "BREAKC outside a loop or switch");
      return;
   }
   if (opcode == 90 /* CONTC */ && !AnyOpen(c, SPIRV_FLOW_LOOP)) {
      Urgo2SpirvFail(c, "CONTC outside a loop");
      return;
   }
   SPIRVEmit_If(&c->b, cond, false);
   switch (opcode) {
   case URGO_OP_CALLC:
      Call(c, t->inst.label & 0xFFFFFF);
      break;
   case 42:
      SPIRVEmit_Break(&c->b);
      NoteBreak(c);
      break;
   case 90:
      SPIRVEmit_Continue(&c->b);
      break;
   case URGO_OP_DISCARDC:
      if (c->stage != URGO_STAGE_FRAG) {
         Urgo2SpirvFail(c, "DISCARDC outside a pixel shader");
         return;
      }
      if (c->options->demoteAvailable) {
         SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpDemoteToHelperInvocationEXT, 0);
      } else {
         SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpKill, 0);
         c->b.blockOpen = false;
      }
      break;
   case 91: /* RETC */
      EmitReturn(c);
      break;
   default:
      break;
   }
   SPIRVEmit_EndIf(&c->b);
}

/* Code after a break in a switch still needs a block to live in. */
void
EnsureBlock(Ctx *c)
{
   if (!c->b.blockOpen) {
      SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpLabel, 1)[0] = SPIRVEmit_NewId(&c->b);
      c->b.blockOpen = true;
      c->dead = true;
   }
}

bool
Flow(Ctx *c, const UrgoToken *t, uint32_t opcode)
{
   uint32_t label = t->inst.label & 0xFFFFFF;
   if (Unreachable(c) && opcode != URGO_OP_BGNSUB && opcode != URGO_OP_END) {
      Urgo2SpirvFail(c, "code between the end of main and a subroutine");
      return true;
   }
   switch (opcode) {
   case 26:
   case URGO_OP_ENDIF:
   case 66:
   case 67:
   case 68:
   case URGO_OP_BGNSUB:
   case URGO_OP_ENDSUB:
   case URGO_OP_END:
      break;
   default:
      if (!c->mainEnded || c->inSub) {
         EnsureBlock(c);
      }
      break;
   }
   /*
    * Nothing reaches an unreachable block, and it may not branch to a
    * continue target: only the tokens that shape the constructs count there.
    */
   if (c->dead) {
      switch (opcode) {
      case 19: case 24: case 36: case 41: case 42: case 86: case 90: case 91: case 94:
      case 95: case URGO_OP_SYNC:
         return true;
      case 20:
         if (SPIRVEmit_FlowDepth(&c->b) > 0) {
            return true;
         }
         break;
      default:
         break;
      }
   }
   switch (opcode) {
   case URGO_OP_IF: {
      uint32_t v = Urgo2Spirv_LoadSource(c, t, 0);
      if (c->failed) {
         return true;
      }
      uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, v, 0);
      if (PushReach(c, SPIRV_FLOW_IF)) {
         SPIRVEmit_If(&c->b,
                      SPIRVEmit_Op2(&c->b, SpvOpFOrdNotEqual, SPIRV_TYPE_BOOL, x,
                                    SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_FLOAT)),
                      true);
      }
      return true;
   }
   case 81: /* UIF */ {
      uint32_t cond = Condition(c, t);
      if (!c->failed && PushReach(c, SPIRV_FLOW_IF)) {
         SPIRVEmit_If(&c->b, cond, true);
      }
      return true;
   }
   case 26: /* ELSE */ {
      SPIRVEmitFlowEntry *e =
         TopIs(c, SPIRV_FLOW_IF)
            ? static_cast<SPIRVEmitFlowEntry *>(DynBuf_Get(&c->b.flow)) +
                 SPIRVEmit_FlowDepth(&c->b) - 1
            : nullptr;
      if (e == nullptr || e->elseOpened || e->elseLabel == 0) {
         Urgo2SpirvFail(c, "ELSE without its IF");
         return true;
      }
      SPIRVEmit_Else(&c->b);
      TopReach(c)->thenDead = c->dead;
      TopReach(c)->hasElse = true;
      c->dead = TopReach(c)->parentDead;
      return true;
   }
   case URGO_OP_ENDIF:
      if (!TopIs(c, SPIRV_FLOW_IF)) {
         Urgo2SpirvFail(c, "ENDIF without its IF");
         return true;
      }
      SPIRVEmit_EndIf(&c->b);
      {
         Reach r = *TopReach(c);
         c->reachDepth--;
         c->dead = r.parentDead || (r.hasElse && r.thenDead && c->dead);
      }
      return true;
   case 37: /* BGNLOOP */
      if (PushReach(c, SPIRV_FLOW_LOOP)) {
         SPIRVEmit_Loop(&c->b);
      }
      return true;
   case 39: /* ENDLOOP */
      if (!TopIs(c, SPIRV_FLOW_LOOP)) {
         Urgo2SpirvFail(c, "ENDLOOP without its loop");
         return true;
      }
      if (c->dead) {
         /* An unreachable block may not branch back to the continue target. */
         (static_cast<SPIRVEmitFlowEntry *>(DynBuf_Get(&c->b.flow)) +
          SPIRVEmit_FlowDepth(&c->b) - 1)
            ->breakAtTop = true;
      }
      SPIRVEmit_EndLoop(&c->b);
      {
         Reach r = *TopReach(c);
         c->reachDepth--;
         c->dead = r.parentDead || !r.hasBreak;
      }
      return true;
   case 24: /* BRK */
      Break(c);
      NoteBreak(c);
      c->dead = true;
      return true;
   case 36: /* CONT */
      Continue(c);
      c->dead = true;
      return true;
   case 65: /* SWITCH */ {
      uint32_t selector = Urgo2Spirv_ScalarInt(c, t, 0);
      if (!c->failed && PushReach(c, SPIRV_FLOW_SWITCH)) {
         SPIRVEmit_Switch(&c->b, selector);
      }
      return true;
   }
   case 66: /* CASE */ {
      if (!TopIs(c, SPIRV_FLOW_SWITCH)) {
         Urgo2SpirvFail(c, "CASE outside a switch");
         return true;
      }
      const UrgoSrcRecord *s = &t->inst.src[0];
      uint32_t file = s->token0 & 0x3F;
      int32_t index = Signed(s->token0 >> 8, 15);
      if (file != URGO_FILE_IMM || index < 0 || (uint32_t)index >= c->immCount) {
         Urgo2SpirvFail(c, "CASE literal past the immediates");
         return true;
      }
      SPIRVEmit_Case(&c->b, c->imm[index].words[(s->token0 >> 23) & 3]);
      c->dead = TopReach(c)->parentDead;
      return true;
   }
   case 67: /* DEFAULT */
      if (!TopIs(c, SPIRV_FLOW_SWITCH)) {
         Urgo2SpirvFail(c, "DEFAULT outside a switch");
         return true;
      }
      SPIRVEmit_Default(&c->b);
      TopReach(c)->hasDefault = true;
      c->dead = TopReach(c)->parentDead;
      return true;
   case 68: /* ENDSWITCH */
      if (!TopIs(c, SPIRV_FLOW_SWITCH)) {
         Urgo2SpirvFail(c, "ENDSWITCH without its switch");
         return true;
      }
      SPIRVEmit_EndSwitch(&c->b);
      {
         Reach r = *TopReach(c);
         c->reachDepth--;
         c->dead = r.parentDead || (r.hasDefault && !r.hasBreak && c->dead);
      }
      return true;
   case URGO_OP_CAL:
      Call(c, label);
      return true;
   case URGO_OP_CALLC:
   case 42:
   case 90:
   case URGO_OP_DISCARDC:
   case 91:
      Conditional(c, t, opcode);
      return true;
   case URGO_OP_BGNSUB: {
      /* Calls name a subroutine by the position of its BGNSUB. */
      label = c->instCount;
      if (SPIRVEmit_FlowDepth(&c->b) != 0 || c->inSub) {
         Urgo2SpirvFail(c, "BGNSUB inside open flow");
         return true;
      }
      Subroutine *s = FindSubroutine(c, label);
      if (s == nullptr) {
         return true;
      }
      if (s->defined) {
         Urgo2SpirvFail(c, "subroutine %u defined twice", label);
         return true;
      }
      s->defined = true;
      if (!c->mainEnded) {
         Urgo2Spirv_EndMain(c);
      }
      const uint32_t fn[4] = {Ty(c, SPIRV_TYPE_VOID), s->functionId, 0, c->voidFn};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpFunction, 4, fn);
      SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpLabel, 1)[0] = SPIRVEmit_NewId(&c->b);
      c->b.blockOpen = true;
      c->inSub = true;
      c->returned = false;
      c->section = s->section;
      return true;
   }
   case URGO_OP_ENDSUB:
      if (!c->inSub || SPIRVEmit_FlowDepth(&c->b) != 0) {
         Urgo2SpirvFail(c, "ENDSUB without its subroutine");
         return true;
      }
      if (c->b.blockOpen) {
         EmitReturn(c);
      }
      SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionEnd, 0);
      c->inSub = false;
      c->returned = true;
      return true;
   case 20: /* RET */
      if (SPIRVEmit_FlowDepth(&c->b) > 0 || c->inSub || c->phaseOpen) {
         EmitReturn(c);
         if (SPIRVEmit_FlowDepth(&c->b) > 0) {
            SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpLabel, 1)[0] =
               SPIRVEmit_NewId(&c->b);
            c->b.blockOpen = true;
            c->dead = true;
         } else {
            c->returned = true;
         }
         return true;
      }
      Urgo2Spirv_EndMain(c);
      return true;
   case URGO_OP_END:
      if (SPIRVEmit_FlowDepth(&c->b) != 0 || c->inSub) {
         Urgo2SpirvFail(c, "END inside open flow");
         return true;
      }
      if (!c->mainEnded) {
         Urgo2Spirv_EndMain(c);
      }
      return true;
   case 94: /* EMIT_STREAM */
   case 95: /* CUT_STREAM */ {
      if (c->stage != URGO_STAGE_GEOM) {
         Urgo2SpirvFail(c, "stream opcode outside a geometry shader");
         return true;
      }
      Urgo2Spirv_EmitVertex(c, t, opcode == 94);
      return true;
   }
   case URGO_OP_SYNC: {
      uint32_t flags = t->inst.extraFlags;
      bool uGlobal = flags & 1, uGroup = flags & 2, group = flags & 4, threads = flags & 8;
      /* Thread groups, their barriers and their memory exist in compute (and hull) stages only. */
      bool groups = c->stage == URGO_STAGE_COMP || c->stage == URGO_STAGE_HULL;
      if (!groups && (threads || group)) {
         Urgo2SpirvFail(c, "thread-group sync outside a compute shader");
         return true;
      }
      uint32_t scope = uGlobal || (uGroup && !groups) ? 1 : (uGroup || group) ? 2 : 4;
      uint32_t sem = (group ? 0x108 : 0) | ((uGroup || uGlobal) ? 0x848 : 0);
      uint32_t s = SPIRVEmit_ConstantInt(&c->b, (int32_t)scope);
      uint32_t m = SPIRVEmit_ConstantInt(&c->b, (int32_t)sem);
      if (!threads && sem == 0) {
         return true;   /* a memory barrier over no memory orders nothing */
      }
      if (threads) {
         const uint32_t ops[3] = {SPIRVEmit_ConstantInt(&c->b, 2), s, m};
         SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpControlBarrier, 3, ops);
      } else {
         const uint32_t ops[2] = {s, m};
         SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpMemoryBarrier, 2, ops);
      }
      return true;
   }
   default:
      return false;
   }
}

/* At the end of the program: every construct closed, every called label defined. */
void
FlowFinish(Ctx *c)
{
   if (SPIRVEmit_FlowDepth(&c->b) != 0 || c->inSub) {
      Urgo2SpirvFail(c, "flow left open at the end");
      return;
   }
   for (uint32_t i = 0; i < c->subCount; i++) {
      if (!c->subs[i].defined) {
         Urgo2SpirvFail(c, "subroutine %u called but never defined", c->subs[i].label);
         return;
      }
   }
   if (!c->mainEnded) {
      Urgo2Spirv_EndMain(c);
   }
}

/*
 * Sampling and fetches.
 */

/* The slot a resource or sampler operand names, or -1 when it is relative or undeclared. */
int32_t
SlotOf(const UrgoSrcRecord *s, uint32_t file, uint32_t limit)
{
   uint32_t t0 = s->token0;
   int32_t index = Signed(t0 >> 8, 15);
   if ((t0 & 0x3F) != file || ((t0 >> 6) & 1) || index < 0 || (uint32_t)index >= limit) {
      return -1;
   }
   return index;
}

/* The token's immediate texel offsets as a constant of the kind's size, or 0. */
uint32_t
TexelOffset(Ctx *c, const UrgoToken *t, uint32_t kind)
{
   if (!((t->word0 >> 27) & 1) || (t->inst.texelOffsets & 0xFFF) == 0) {
      return 0;
   }
   uint32_t o = t->inst.texelOffsets;
   int32_t u = Signed(o, 4), v = Signed(o >> 4, 4), w = Signed(o >> 8, 4);
   switch (kind) {
   case URGO_DIM_1D:
   case URGO_DIM_1DARRAY:
      return SPIRVEmit_ConstantIvec2(&c->b, u, 0);
   case URGO_DIM_2D:
   case URGO_DIM_2DARRAY:
   case URGO_DIM_2DMS:
   case URGO_DIM_2DMSARRAY:
      return SPIRVEmit_ConstantIvec2(&c->b, u, v);
   case URGO_DIM_3D:
      return SPIRVEmit_ConstantVector(&c->b, SPIRVEmit_ConstantInt(&c->b, u),
                                      SPIRVEmit_ConstantInt(&c->b, v),
                                      SPIRVEmit_ConstantInt(&c->b, w), 0, SPIRV_TYPE_IVEC3);
   case URGO_DIM_BUFFER:
      return SPIRVEmit_ConstantInt(&c->b, u);
   default:
      return 0;   /* cube maps take no offsets */
   }
}

/* One-dimensional resources are two-dimensional images: y samples the middle row. */
uint32_t
SampleCoord(Ctx *c, uint32_t kind, uint32_t coord)
{
   uint32_t half = SPIRVEmit_ConstantVec4(&c->b, 0.5f, 0.5f, 0.5f, 0.5f);
   if (kind == URGO_DIM_1D) {
      return SPIRVEmit_VectorShuffle(&c->b, SPIRV_TYPE_VEC4, coord, half, 0, 4, 2, 3);
   }
   if (kind == URGO_DIM_1DARRAY) {
      return SPIRVEmit_VectorShuffle(&c->b, SPIRV_TYPE_VEC4, coord, half, 0, 4, 1, 3);
   }
   return coord;
}

uint32_t
ImageCoord(Ctx *c, uint32_t kind, uint32_t coord)
{
   uint32_t i = AsInt(c, coord);
   uint32_t zero = SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_IVEC4);
   switch (kind) {
   case URGO_DIM_1D:
      return SPIRVEmit_VectorShuffle(&c->b, SPIRV_TYPE_IVEC2, i, zero, 0, 4, 0, 0);
   case URGO_DIM_1DARRAY:
      return SPIRVEmit_VectorShuffle(&c->b, SPIRV_TYPE_IVEC3, i, zero, 0, 4, 1, 0);
   case URGO_DIM_2D:
   case URGO_DIM_2DMS:
      return SPIRVEmit_SubVector(&c->b, SPIRV_TYPE_IVEC2, i, 0);
   case URGO_DIM_BUFFER:
      return SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_INT, i, 0);
   case URGO_DIM_CUBEARRAY:
      return i;
   default:
      return SPIRVEmit_SubVector(&c->b, SPIRV_TYPE_IVEC3, i, 0);
   }
}

/* An image instruction: opcode, result type, image, coordinate, then operand words. */
uint32_t
ImageInst(Ctx *c, uint32_t opcode, uint32_t typeCode, uint32_t image, uint32_t coord,
          uint32_t dref, uint32_t mask, const uint32_t *operands, uint32_t n)
{
   uint32_t id = SPIRVEmit_NewId(&c->b);
   SPIRVEmit_StageBegin(&c->b, opcode);
   SPIRVEmit_StageWord(&c->b, Ty(c, typeCode));
   SPIRVEmit_StageWord(&c->b, id);
   SPIRVEmit_StageWord(&c->b, image);
   SPIRVEmit_StageWord(&c->b, coord);
   if (dref != 0) {
      SPIRVEmit_StageWord(&c->b, dref);
   }
   if (mask != 0) {
      SPIRVEmit_StageWord(&c->b, mask);
      for (uint32_t i = 0; i < n; i++) {
         SPIRVEmit_StageWord(&c->b, operands[i]);
      }
   }
   SPIRVEmit_StageEnd(&c->b, SPIRV_SECTION_BODY);
   return id;
}

/* The vec4 result of an image access: bit-cast and swizzled by the resource operand. */
uint32_t
ImageResult(Ctx *c, const UrgoToken *t, uint32_t value, uint32_t typeCode, bool scalar,
            uint32_t resourceSrc = 1)
{
   if (scalar) {
      value = Splat(c, typeCode + 3, value);
   }
   if (typeCode != SPIRV_TYPE_FLOAT) {
      value = AsFloat(c, value);
   }
   uint32_t swizzle = (t->inst.src[resourceSrc].token0 >> 23) & 0xFF;
   return swizzle == URGO_SWIZZLE_IDENTITY ? value
                                           : SPIRVEmit_Swizzle(&c->b, value, (uint8_t)swizzle);
}

uint32_t
ScalarX(Ctx *c, uint32_t v)
{
   return SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, v, 0);
}

/* A result of an explicit type id: loads of images, samplers, sampled images. */
uint32_t
TypedOp(Ctx *c, uint32_t opcode, uint32_t typeId, uint32_t a, uint32_t b2, bool two)
{
   uint32_t id = SPIRVEmit_NewId(&c->b);
   const uint32_t ops[4] = {typeId, id, a, b2};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, opcode, two ? 4 : 3, ops);
   return id;
}

/* The image of a resource slot, taken out of the combined sampled image where there is one. */
uint32_t
ResourceImage(Ctx *c, int32_t slot)
{
   const SPIRVEmitImageRecord rec = *SPIRVEmit_ImageRecord(&c->b, c->resImage[slot]);
   if (c->resCombined[slot]) {
      uint32_t si = TypedOp(c, SpvOpLoad, rec.sampledImageTypeId, c->resVar[slot], 0, false);
      return TypedOp(c, SpvOpImage, rec.imageTypeId, si, 0, false);
   }
   return TypedOp(c, SpvOpLoad, rec.imageTypeId, c->resVar[slot], 0, false);
}

/* The sampled image of a resource and the sampler operand; 0 after a refusal. */
uint32_t
SampledImage(Ctx *c, const UrgoToken *t, int32_t slot, uint32_t samplerSrc)
{
   const SPIRVEmitImageRecord rec = *SPIRVEmit_ImageRecord(&c->b, c->resImage[slot]);
   if (c->resCombined[slot]) {
      return TypedOp(c, SpvOpLoad, rec.sampledImageTypeId, c->resVar[slot], 0, false);
   }
   int32_t sampler = SlotOf(&t->inst.src[samplerSrc], URGO_FILE_SAMP, 16);
   if (sampler < 0 || c->samplerVar[sampler] == 0) {
      Urgo2SpirvFail(c, "sampling through an undeclared or relative sampler");
      return 0;
   }
   uint32_t image = TypedOp(c, SpvOpLoad, rec.imageTypeId, c->resVar[slot], 0, false);
   uint32_t smp = TypedOp(c, SpvOpLoad, c->samplerType, c->samplerVar[sampler], 0, false);
   return TypedOp(c, SpvOpSampledImage, rec.sampledImageTypeId, image, smp, true);
}

/* The x component of a source as an int. */
uint32_t
SourceIntX(Ctx *c, const UrgoToken *t, uint32_t src)
{
   uint32_t v = Urgo2Spirv_LoadSource(c, t, src);
   return c->failed ? 0 : SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_INT,
                                        AsInt(c, v), 0);
}

/*
 * Minimum LOD. The host sets a clamp per resource; the key lists the
 * resources that have one and the 'extra' constants hold the values, four
 * to a vec4 in slot order. Combined samplers carry none.
 */
uint32_t
Urgo2Spirv_MinLod(Ctx *c, int32_t slot)
{
   uint64_t bit = 1ull << (slot % 64);
   if (!(c->key->minLodMask[slot / 64] & bit) || c->extra.minLodClamps < 0 ||
       c->resCombined[slot]) {
      return 0;
   }
   uint32_t n = (uint32_t)__builtin_popcountll(c->key->minLodMask[slot / 64] & (bit - 1));
   if (slot >= 64) {
      n += (uint32_t)__builtin_popcountll(c->key->minLodMask[0]);
   }
   uint32_t v = ReadConstant(c, &c->cb[16 + URGO2SPIRV_CB_EXTRA], false, false,
                             c->extra.minLodClamps + (int32_t)(n / 4), 0);
   return c->failed ? 0 : SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, v, n % 4);
}

/* Whether the clamp lies past the last level of the image. */
uint32_t
Urgo2Spirv_LodBeyondLevels(Ctx *c, uint32_t image, uint32_t minLod)
{
   uint32_t levels = SPIRVEmit_Op1(&c->b, SpvOpImageQueryLevels, SPIRV_TYPE_INT, image);
   uint32_t last = SPIRVEmit_Op2(&c->b, SpvOpISub, SPIRV_TYPE_INT, levels,
                                 SPIRVEmit_ConstantInt(&c->b, 1));
   return SPIRVEmit_Op2(&c->b, SpvOpFOrdLessThan, SPIRV_TYPE_BOOL,
                        SPIRVEmit_Op1(&c->b, SpvOpConvertSToF, SPIRV_TYPE_FLOAT, last), minLod);
}

/* A vec4 that reads 0.0 where the condition holds. */
uint32_t
Urgo2Spirv_ZeroWhen(Ctx *c, uint32_t condition, uint32_t value)
{
   uint32_t sel = SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, SPIRV_TYPE_BVEC4, condition,
                                condition, condition, condition);
   return SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_VEC4, sel,
                        SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4), value);
}

/* The image inside a sampled image, for its level count. */
uint32_t
Urgo2Spirv_ImageOf(Ctx *c, int32_t slot, uint32_t sampled)
{
   const SPIRVEmitImageRecord rec = *SPIRVEmit_ImageRecord(&c->b, c->resImage[slot]);
   return TypedOp(c, SpvOpImage, rec.imageTypeId, sampled, 0, false);
}

/* SAMPLE and its forms, and LOAD and LOAD_MS; false when the opcode is not one of them. */
bool
TranslateImage(Ctx *c, const UrgoToken *t, uint32_t opcode)
{
   bool sample = opcode >= URGO_OP_SAMPLE && opcode <= 76;
   if (!sample && opcode != URGO_OP_LOAD && opcode != 70 /* LOAD_MS */) {
      return false;
   }
   const UrgoDstRecord *d0 = &t->inst.dst[0];
   int32_t slot = SlotOf(&t->inst.src[1], URGO_FILE_RES, 128);
   if (slot < 0 || c->resImage[slot] == SPIRV_EMIT_NO_IMAGE) {
      Urgo2SpirvFail(c, "image access through an undeclared or relative resource");
      return true;
   }
   uint32_t kind = c->resKind[slot];
   uint32_t typeCode = ReturnTypeCode(c->resReturn[slot]);
   uint32_t coord = Urgo2Spirv_LoadSource(c, t, 0);
   if (c->failed) {
      return true;
   }
   uint32_t offset = TexelOffset(c, t, kind);
   uint32_t ops[6];
   uint32_t n = 0;
   uint32_t mask = 0;
   uint32_t result;
   bool scalar = false;
   uint32_t minLod = 0;
   uint32_t zeroWhen = 0;   /* a bool that turns the result into 0.0 */
   if (!sample) {
      if (kind == URGO_DIM_RAW_BUFFER || kind == URGO_DIM_STRUCTURED_BUFFER ||
          kind == URGO_DIM_CUBE || kind == URGO_DIM_CUBEARRAY) {
         Urgo2SpirvFail(c, "LOAD from a resource of kind %u", kind);
         return true;
      }
      uint32_t image = ResourceImage(c, slot);
      uint32_t icoord = ImageCoord(c, kind, coord);
      bool ms = kind == URGO_DIM_2DMS || kind == URGO_DIM_2DMSARRAY;
      if (kind != URGO_DIM_BUFFER && !ms) {
         mask |= SpvImageOperandsLod;
         ops[n++] = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_INT, AsInt(c, coord),
                                  3);
         minLod = Urgo2Spirv_MinLod(c, slot);
         if (minLod != 0) {
            /* A level below the clamp, or a clamp past the levels, reads 0. */
            uint32_t below = SPIRVEmit_Op2(
               &c->b, SpvOpULessThan, SPIRV_TYPE_BOOL, ops[n - 1],
               SPIRVEmit_Op1(&c->b, SpvOpConvertFToS, SPIRV_TYPE_INT, minLod));
            zeroWhen = SPIRVEmit_Op2(&c->b, SpvOpLogicalOr, SPIRV_TYPE_BOOL, below,
                                     Urgo2Spirv_LodBeyondLevels(c, image, minLod));
         }
      }
      if (offset != 0 && kind != URGO_DIM_BUFFER) {
         mask |= SpvImageOperandsConstOffset;
         ops[n++] = offset;
      }
      if (ms) {
         /* A plain LOAD of a multisampled view reads sample 0; LOAD_MS names its sample. */
         mask |= SpvImageOperandsSample;
         ops[n++] = opcode == 70 ? SourceIntX(c, t, 2) : SPIRVEmit_ConstantInt(&c->b, 0);
         if (c->failed) {
            return true;
         }
      }
      result = ImageInst(c, SpvOpImageFetch, typeCode + 3, image, icoord, 0, mask, ops, n);
   } else {
      if (kind == URGO_DIM_BUFFER || IsBufferKind(kind)) {
         Urgo2SpirvFail(c, "sampling a buffer");
         return true;
      }
      if (kind == URGO_DIM_2DMS || kind == URGO_DIM_2DMSARRAY) {
         Urgo2SpirvFail(c, "sampling a multisampled view");
         return true;
      }
      bool fragment = c->stage == URGO_STAGE_FRAG;
      if (!fragment && (opcode == 72 || opcode == URGO_OP_SAMPLE_C)) {
         Urgo2SpirvFail(c, "implicit level of detail outside a pixel shader");
         return true;
      }
      uint32_t sampled = SampledImage(c, t, slot, 2);
      if (sampled == 0) {
         return true;
      }
      uint32_t scoord = SampleCoord(c, kind, coord);
      uint32_t extra = 0;
      if (opcode != URGO_OP_SAMPLE && opcode != 75 /* SAMPLE_D */) {
         extra = ScalarX(c, Urgo2Spirv_LoadSource(c, t, 3));
         if (c->failed) {
            return true;
         }
      }
      uint32_t op = SpvOpImageSampleExplicitLod;
      uint32_t dref = 0;
      switch (opcode) {
      case URGO_OP_SAMPLE:
         if (fragment) {
            op = SpvOpImageSampleImplicitLod;
         } else {
            mask |= SpvImageOperandsLod;
            ops[n++] = SPIRVEmit_ConstantFloat(&c->b, 0.0f);
         }
         break;
      case 72: /* SAMPLE_B */
         op = SpvOpImageSampleImplicitLod;
         mask |= SpvImageOperandsBias;
         ops[n++] = extra;
         break;
      case URGO_OP_SAMPLE_C:
         op = SpvOpImageSampleDrefImplicitLod;
         dref = extra;
         scalar = true;
         break;
      case URGO_OP_SAMPLE_C_LZ:
         op = SpvOpImageSampleDrefExplicitLod;
         dref = extra;
         scalar = true;
         mask |= SpvImageOperandsLod;
         ops[n++] = SPIRVEmit_ConstantFloat(&c->b, 0.0f);
         break;
      case 76: /* SAMPLE_L */
         mask |= SpvImageOperandsLod;
         ops[n++] = extra;
         break;
      default: { /* SAMPLE_D: the x and y gradients, as many components as the kind has axes */
         uint32_t gradType;
         switch (kind) {
         case URGO_DIM_3D:
         case URGO_DIM_CUBE:
         case URGO_DIM_CUBEARRAY:
            gradType = SPIRV_TYPE_VEC3;
            break;
         case URGO_DIM_1D:
         case URGO_DIM_2D:
         case URGO_DIM_1DARRAY:
         case URGO_DIM_2DARRAY:
            gradType = SPIRV_TYPE_VEC2;
            break;
         default:
            Urgo2SpirvFail(c, "SAMPLE_D on a resource of kind %u", kind);
            return true;
         }
         uint32_t dx = Urgo2Spirv_LoadSource(c, t, 3);
         uint32_t dy = Urgo2Spirv_LoadSource(c, t, 4);
         if (c->failed) {
            return true;
         }
         mask |= SpvImageOperandsGrad;
         ops[n++] = SPIRVEmit_SubVector(&c->b, gradType, dx, 0);
         ops[n++] = SPIRVEmit_SubVector(&c->b, gradType, dy, 0);
         break;
      }
      }
      if (offset != 0) {
         mask |= SpvImageOperandsConstOffset;
         ops[n++] = offset;
      }
      minLod = Urgo2Spirv_MinLod(c, slot);
      if (minLod != 0) {
         if (mask & SpvImageOperandsLod) {
            /* Lod is the first operand only behind Bias, which never comes with it. */
            ops[0] = SPIRVEmit_Op2(&c->b, GlslFMax, SPIRV_TYPE_FLOAT, ops[0], minLod);
         } else {
            mask |= SpvImageOperandsMinLod;
            ops[n++] = minLod;
         }
         zeroWhen = Urgo2Spirv_LodBeyondLevels(c, Urgo2Spirv_ImageOf(c, slot, sampled), minLod);
      }
      if (scalar && typeCode != SPIRV_TYPE_FLOAT) {
         Urgo2SpirvFail(c, "comparison sampling of an integer resource");
         return true;
      }
      result = ImageInst(c, op, scalar ? typeCode : typeCode + 3, sampled, scoord, dref, mask,
                         ops, n);
   }
   uint32_t value = ImageResult(c, t, result, typeCode, scalar);
   if (zeroWhen != 0) {
      value = Urgo2Spirv_ZeroWhen(c, zeroWhen, value);
   }
   Urgo2Spirv_StoreDest(c, d0, value, false);
   return true;
}

/* GATHER4, GATHER4_C and their programmable-offset forms; false for other opcodes. */
bool
TranslateGather(Ctx *c, const UrgoToken *t, uint32_t opcode)
{
   bool po = opcode == 103 || opcode == URGO_OP_GATHER4_PO_C;
   bool cmp = opcode == URGO_OP_GATHER4_C || opcode == URGO_OP_GATHER4_PO_C;
   if (opcode != 77 && !po && !cmp) {
      return false;
   }
   uint32_t resSrc = po ? 2 : 1, sampSrc = po ? 3 : 2, refSrc = po ? 4 : 3;
   int32_t slot = SlotOf(&t->inst.src[resSrc], URGO_FILE_RES, 128);
   if (slot < 0 || c->resImage[slot] == SPIRV_EMIT_NO_IMAGE) {
      Urgo2SpirvFail(c, "gather through an undeclared or relative resource");
      return true;
   }
   uint32_t kind = c->resKind[slot];
   /* A gather reads four texels of one level of a two-dimensional or cube image. */
   if (kind != URGO_DIM_1D && kind != URGO_DIM_2D && kind != URGO_DIM_1DARRAY &&
       kind != URGO_DIM_2DARRAY && kind != URGO_DIM_CUBE && kind != URGO_DIM_CUBEARRAY) {
      Urgo2SpirvFail(c, "gather from a resource of kind %u", kind);
      return true;
   }
   uint32_t typeCode = ReturnTypeCode(c->resReturn[slot]);
   if (cmp && typeCode != SPIRV_TYPE_FLOAT) {
      Urgo2SpirvFail(c, "comparison gather of an integer resource");
      return true;
   }
   uint32_t coord = Urgo2Spirv_LoadSource(c, t, 0);
   uint32_t second = 0;
   if (cmp) {
      second = ScalarX(c, Urgo2Spirv_LoadSource(c, t, refSrc));
   } else {
      /* The component is the first selector of the sampler operand's swizzle. */
      uint32_t selector = (t->inst.src[sampSrc].token0 >> 23) & 3;
      second = SPIRVEmit_ConstantInt(&c->b, (int32_t)selector);
   }
   uint32_t offset = 0;
   uint32_t mask = 0;
   bool cube = kind == URGO_DIM_CUBE || kind == URGO_DIM_CUBEARRAY;
   if (po && !cube) {
      /* The low six bits of x and y, sign-extended, as the GL back end takes them. */
      uint32_t v = Urgo2Spirv_LoadSource(c, t, 1);
      if (c->failed) {
         return true;
      }
      uint32_t xy = SPIRVEmit_SubVector(&c->b, SPIRV_TYPE_IVEC2, AsInt(c, v), 0);
      offset = SPIRVEmit_Op3(&c->b, SpvOpBitFieldSExtract, SPIRV_TYPE_IVEC2, xy,
                             SPIRVEmit_ConstantInt(&c->b, 0), SPIRVEmit_ConstantInt(&c->b, 6));
      mask |= SpvImageOperandsOffset;
   } else if (!po) {
      offset = TexelOffset(c, t, kind);
      if (offset != 0) {
         mask |= SpvImageOperandsConstOffset;
      }
   }
   if (c->failed) {
      return true;
   }
   uint32_t sampled = SampledImage(c, t, slot, sampSrc);
   if (sampled == 0) {
      return true;
   }
   uint32_t result = ImageInst(c, cmp ? SpvOpImageDrefGather : SpvOpImageGather, typeCode + 3,
                               sampled, SampleCoord(c, kind, coord), second, mask, &offset,
                               mask != 0 ? 1 : 0);
   uint32_t value = ImageResult(c, t, result, typeCode, false, resSrc);
   uint32_t minLod = Urgo2Spirv_MinLod(c, slot);
   if (minLod != 0) {
      /* A gather reads level 0, which a clamp of 1.0 or more leaves out. */
      uint32_t past = SPIRVEmit_Op2(&c->b, SpvOpFOrdGreaterThanEqual, SPIRV_TYPE_BOOL, minLod,
                                    SPIRVEmit_ConstantFloat(&c->b, 1.0f));
      value = Urgo2Spirv_ZeroWhen(
         c,
         SPIRVEmit_Op2(&c->b, SpvOpLogicalOr, SPIRV_TYPE_BOOL, past,
                       Urgo2Spirv_LodBeyondLevels(c, Urgo2Spirv_ImageOf(c, slot, sampled),
                                                  minLod)),
         value);
   }
   Urgo2Spirv_StoreDest(c, &t->inst.dst[0], value, false);
   return true;
}

/* The standard sample positions: entry n + i is sample i of n (1, 2, 4, 8, 16), as offsets. */
const float kSamplePositions[32][2] = {
   {0, 0}, {0, 0},
   {0.25f, 0.25f}, {-0.25f, -0.25f},
   {-0.125f, -0.375f}, {0.375f, -0.125f}, {-0.375f, 0.125f}, {0.125f, 0.375f},
   {0.0625f, -0.1875f}, {-0.0625f, 0.1875f}, {0.3125f, 0.0625f}, {-0.1875f, -0.3125f},
   {-0.3125f, 0.3125f}, {-0.4375f, -0.0625f}, {0.1875f, 0.4375f}, {0.4375f, -0.4375f},
   {0.0625f, 0.0625f}, {-0.0625f, -0.1875f}, {-0.1875f, 0.125f}, {0.25f, -0.0625f},
   {-0.3125f, -0.125f}, {0.125f, 0.3125f}, {0.3125f, 0.1875f}, {0.1875f, -0.3125f},
   {-0.125f, 0.375f}, {0.0f, -0.4375f}, {-0.25f, -0.375f}, {-0.375f, 0.25f},
   {-0.5f, 0.0f}, {0.4375f, -0.25f}, {0.375f, 0.4375f}, {-0.4375f, -0.5f},
};

/* The entry of the table for sample i of count samples, 0 when i is out of range. */
uint32_t
SamplePosition(Ctx *c, uint32_t count, uint32_t i)
{
   if (c->samplePosVar == 0) {
      uint32_t members[32];
      for (uint32_t k = 0; k < 32; k++) {
         members[k] = SPIRVEmit_ConstantVec4(&c->b, kSamplePositions[k][0],
                                             kSamplePositions[k][1], 0.0f, 0.0f);
      }
      c->samplePosTable = SPIRVEmit_ConstantArray(&c->b, Ty(c, SPIRV_TYPE_VEC4),
                                                  SpvStorageClassPrivate, 32, members);
      uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_VEC4), 16, 32, 0,
                                           SpvStorageClassPrivate);
      c->samplePosVar = Variable(c, ptr, SpvStorageClassPrivate);
   }
   /* Stored where it is read: every read sees the table whatever the flow before it. */
   Store(c, c->samplePosVar, c->samplePosTable);
   uint32_t inRange = SPIRVEmit_Op2(&c->b, SpvOpULessThan, SPIRV_TYPE_BOOL, i, count);
   uint32_t entry = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_INT, inRange,
                                  SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_INT, count, i),
                                  SPIRVEmit_ConstantInt(&c->b, 0));
   uint32_t at =
      SPIRVEmit_AccessChain(&c->b, c->privatePtr[SPIRV_TYPE_VEC4], c->samplePosVar, 0, entry);
   return Load(c, SPIRV_TYPE_VEC4, at);
}

/* The size-query vector of an image: its components by dimension and arrayness. */
uint32_t
SizeQueryType(uint32_t kind)
{
   switch (kind) {
   case URGO_DIM_1D:   /* a two-dimensional image here */
   case URGO_DIM_2D:
   case URGO_DIM_CUBE:
   case URGO_DIM_2DMS:
      return SPIRV_TYPE_IVEC2;
   case URGO_DIM_3D:
   case URGO_DIM_1DARRAY:
   case URGO_DIM_2DARRAY:
   case URGO_DIM_CUBEARRAY:
   case URGO_DIM_2DMSARRAY:
      return SPIRV_TYPE_IVEC3;
   default:
      return SPIRV_TYPE_INT;
   }
}

bool
DeclaredArray(uint32_t dim)
{
   return dim == URGO_DIM_1DARRAY || dim == URGO_DIM_2DARRAY || dim == URGO_DIM_2DMSARRAY ||
          dim == URGO_DIM_CUBEARRAY;
}

/* RESINFO: (width, height, depth or layers, levels) as integers in float bits. */
void
TranslateResInfo(Ctx *c, const UrgoToken *t)
{
   SPIRVEmit *b = &c->b;
   const UrgoDstRecord *d0 = &t->inst.dst[0];
   uint32_t zeroI = SPIRVEmit_ConstantInt(b, 0);
   int32_t res = SlotOf(&t->inst.src[1], URGO_FILE_RES, 128);
   int32_t uav = SlotOf(&t->inst.src[1], URGO_FILE_UAV, 64);
   bool isRes = res >= 0 && c->resImage[res] != SPIRV_EMIT_NO_IMAGE;
   bool isUav = uav >= 0 && c->uavImage[uav] != SPIRV_EMIT_NO_IMAGE;
   if (!isRes && !isUav) {
      Urgo2Spirv_StoreDest(c, d0, SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_VEC4), false);
      return;
   }
   uint32_t kind = isRes ? c->resKind[res] : c->uavKind[uav];
   if (kind == URGO_DIM_UNKNOWN || IsBufferKind(kind)) {
      Urgo2SpirvFail(c, "RESINFO of a resource of kind %u", kind);
      return;
   }
   uint32_t sizeType = SizeQueryType(kind);
   uint32_t size, levels;
   bool ms = kind == URGO_DIM_2DMS || kind == URGO_DIM_2DMSARRAY;
   if (isRes) {
      uint32_t image = ResourceImage(c, res);
      if (!ms) {
         uint32_t lod = SourceIntX(c, t, 0);
         if (c->failed) {
            return;
         }
         size = SPIRVEmit_Op2(b, SpvOpImageQuerySizeLod, sizeType, image, lod);
         levels = SPIRVEmit_Op1(b, SpvOpImageQueryLevels, SPIRV_TYPE_INT, image);
      } else {
         size = SPIRVEmit_Op1(b, SpvOpImageQuerySize, sizeType, image);
         levels = SPIRVEmit_ConstantInt(b, 1);   /* one level has a multisampled image */
      }
   } else {
      const SPIRVEmitImageRecord rec = *SPIRVEmit_ImageRecord(b, c->uavImage[uav]);
      uint32_t image = TypedOp(c, SpvOpLoad, rec.imageTypeId, c->uavVar[uav], 0, false);
      size = SPIRVEmit_Op1(b, SpvOpImageQuerySize, sizeType, image);
      levels = SPIRVEmit_ConstantInt(b, 1);
   }
   auto part = [&](uint32_t k) {
      return SPIRVEmit_Op2(b, SpvOpCompositeExtract, SPIRV_TYPE_INT, size, k);
   };
   /* A view bound without layers where the shader declared them counts one. */
   uint32_t declared = isRes ? c->scan->resourceDims[res] : kind;
   uint32_t a = SPIRVEmit_ConstantInt(b, DeclaredArray(declared) && !IsArrayed(kind) ? 1 : 0);
   uint32_t v;
   switch (kind) {
   case URGO_DIM_1D:
      v = SPIRVEmit_Op4(b, SpvOpCompositeConstruct, SPIRV_TYPE_IVEC4, part(0), a, zeroI, levels);
      break;
   case URGO_DIM_1DARRAY:   /* a two-dimensional array: (w, 1, layers) */
      v = SPIRVEmit_Op4(b, SpvOpCompositeConstruct, SPIRV_TYPE_IVEC4, part(0), part(2), zeroI,
                        levels);
      break;
   case URGO_DIM_2D:
   case URGO_DIM_CUBE:
   case URGO_DIM_2DMS:
      v = SPIRVEmit_Op4(b, SpvOpCompositeConstruct, SPIRV_TYPE_IVEC4, part(0), part(1), a,
                        levels);
      break;
   default:
      v = SPIRVEmit_Op4(b, SpvOpCompositeConstruct, SPIRV_TYPE_IVEC4, part(0), part(1), part(2),
                        levels);
      break;
   }
   Urgo2Spirv_StoreDest(c, d0, AsFloat(c, v), false);
}

/* LOD, RESINFO, BUFINFO, SAMPLE_INFO and SAMPLE_POS; false for other opcodes. */
bool
TranslateQuery(Ctx *c, const UrgoToken *t, uint32_t opcode, bool sat)
{
   SPIRVEmit *b = &c->b;
   const UrgoDstRecord *d0 = &t->inst.dst[0];
   switch (opcode) {
   case 78: /* RESINFO */
      TranslateResInfo(c, t);
      return true;
   case 93: { /* LOD */
      int32_t slot = SlotOf(&t->inst.src[1], URGO_FILE_RES, 128);
      if (slot < 0 || c->resImage[slot] == SPIRV_EMIT_NO_IMAGE) {
         Urgo2SpirvFail(c, "LOD of an undeclared or relative resource");
         return true;
      }
      uint32_t kind = c->resKind[slot];
      if (IsBufferKind(kind) || kind == URGO_DIM_2DMS || kind == URGO_DIM_2DMSARRAY) {
         Urgo2SpirvFail(c, "LOD of a resource of kind %u", kind);
         return true;
      }
      if (c->stage != URGO_STAGE_FRAG) {
         Urgo2SpirvFail(c, "LOD outside a pixel shader");
         return true;
      }
      uint32_t coord = Urgo2Spirv_LoadSource(c, t, 0);
      if (c->failed) {
         return true;
      }
      uint32_t sampled = SampledImage(c, t, slot, 2);
      if (sampled == 0) {
         return true;
      }
      /* The query takes as many coordinates as the image has axes. */
      uint32_t axes = kind == URGO_DIM_3D || kind == URGO_DIM_CUBE || kind == URGO_DIM_CUBEARRAY
                         ? SPIRV_TYPE_VEC3 : SPIRV_TYPE_VEC2;
      uint32_t lod = SPIRVEmit_Op2(b, SpvOpImageQueryLod, SPIRV_TYPE_VEC2, sampled,
                                   SPIRVEmit_SubVector(b, axes, SampleCoord(c, kind, coord), 0));
      uint32_t v = SPIRVEmit_VectorShuffle(b, SPIRV_TYPE_VEC4, lod,
                                           SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_VEC2), 0, 1, 2, 3);
      Urgo2Spirv_StoreDest(c, d0, ImageResult(c, t, v, SPIRV_TYPE_FLOAT, false), false);
      return true;
   }
   case 97: { /* BUFINFO */
      int32_t res = SlotOf(&t->inst.src[0], URGO_FILE_RES, 128);
      int32_t uav = SlotOf(&t->inst.src[0], URGO_FILE_UAV, 64);
      bool isRes = res >= 0 && c->resImage[res] != SPIRV_EMIT_NO_IMAGE;
      bool isUav = uav >= 0 && c->uavImage[uav] != SPIRV_EMIT_NO_IMAGE;
      uint32_t kind = isRes ? c->resKind[res] : isUav ? c->uavKind[uav] : 0;
      if (!IsBufferKind(kind)) {
         Urgo2Spirv_StoreDest(c, d0, SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_VEC4), sat);
         return true;
      }
      uint32_t image = isRes ? ResourceImage(c, res)
                             : TypedOp(c, SpvOpLoad,
                                       SPIRVEmit_ImageRecord(b, c->uavImage[uav])->imageTypeId,
                                       c->uavVar[uav], 0, false);
      uint32_t n = SPIRVEmit_Op1(b, SpvOpImageQuerySize, SPIRV_TYPE_INT, image);
      if (kind == URGO_DIM_RAW_BUFFER) {
         n = SPIRVEmit_Op2(b, SpvOpShiftLeftLogical, SPIRV_TYPE_INT, n,
                           SPIRVEmit_ConstantInt(b, 2));   /* words to bytes */
      } else if (kind == URGO_DIM_STRUCTURED_BUFFER) {
         uint32_t stride = isRes ? c->resStride[res] : c->uavStride[uav];
         n = SPIRVEmit_Op2(b, SpvOpSDiv, SPIRV_TYPE_INT, n,
                           SPIRVEmit_ConstantInt(b, (int32_t)(stride != 0 ? stride : 1)));
      }
      Urgo2Spirv_StoreDest(c, d0, AsFloat(c, Splat(c, SPIRV_TYPE_IVEC4, n)), sat);
      return true;
   }
   case URGO_OP_SAMPLE_INFO:
   case URGO_OP_SAMPLE_POS: {
      const UrgoSrcRecord *s0 = &t->inst.src[0];
      if ((s0->token0 >> 31) || (s0->token1 & 2)) {
         Urgo2SpirvFail(c, "a modifier on the operand of a sample query");
         return true;
      }
      bool rasterizer = (s0->token0 & 0x3F) == URGO_FILE_RASTERIZER;
      int32_t res = rasterizer ? -1 : SlotOf(s0, URGO_FILE_RES, 128);
      bool declared = res >= 0 && c->resImage[res] != SPIRV_EMIT_NO_IMAGE;
      uint32_t kind = declared ? c->resKind[res] : 0;
      bool ms = kind == URGO_DIM_2DMS || kind == URGO_DIM_2DMSARRAY;
      bool frag = c->stage == URGO_STAGE_FRAG;
      uint32_t v;
      if (opcode == URGO_OP_SAMPLE_INFO) {
         uint32_t count;
         if (rasterizer && c->options->privateInstructions) {
            count = SPIRVEmitOpN(b, SPIRV_EXT_NVL_BASE + 3, SPIRV_TYPE_INT, 0, nullptr);
         } else if (rasterizer) {
            uint32_t keyed = frag ? c->key->stage.ps.rasterizerSampleInfoCount : 1;
            count = SPIRVEmit_ConstantInt(b, (int32_t)(keyed != 0 ? keyed : 1));
         } else if (!declared) {
            count = SPIRVEmit_ConstantInt(b, 0);
         } else if (ms) {
            count = SPIRVEmit_Op1(b, SpvOpImageQuerySamples, SPIRV_TYPE_INT, ResourceImage(c, res));
         } else {
            count = SPIRVEmit_ConstantInt(b, 1);
         }
         uint32_t z = SPIRVEmit_ConstantInt(b, 0);
         v = AsFloat(c, SPIRVEmit_Op4(b, SpvOpCompositeConstruct, SPIRV_TYPE_IVEC4, count, z, z,
                                      z));
      } else {
         uint32_t i = SourceIntX(c, t, 1);
         if (c->failed) {
            return true;
         }
         uint32_t keyed = frag ? c->key->stage.ps.rasterizerSamplePosCount : 1;
         bool standard = declared && ms && res < 128 &&
                         !((c->key->nonStandardPositionMask[res / 64] >> (res % 64)) & 1);
         if (c->options->privateInstructions && (rasterizer || declared)) {
            uint32_t src1 = Urgo2Spirv_LoadSource(c, t, 1);
            v = rasterizer ? SPIRVEmit_Op1(b, SPIRV_EXT_NVL_BASE + 1, SPIRV_TYPE_VEC4, src1)
                           : SPIRVEmit_Op2(b, SPIRV_EXT_NVL_BASE + 2, SPIRV_TYPE_VEC4,
                                           ResourceImage(c, res), src1);
         } else if (rasterizer && keyed > 1) {
            v = SamplePosition(c, SPIRVEmit_ConstantInt(b, (int32_t)keyed), i);
         } else if (standard) {
            uint32_t count =
               SPIRVEmit_Op1(b, SpvOpImageQuerySamples, SPIRV_TYPE_INT, ResourceImage(c, res));
            v = SamplePosition(c, count, i);
         } else {
            v = SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_VEC4);
         }
      }
      if (c->failed) {
         return true;
      }
      uint32_t swizzle = (s0->token0 >> 23) & 0xFF;
      if (swizzle != URGO_SWIZZLE_IDENTITY) {
         v = SPIRVEmit_Swizzle(b, v, (uint8_t)swizzle);
      }
      Urgo2Spirv_StoreDest(c, d0, v, false);
      return true;
   }
   default:
      return false;
   }
}

/*
 * Buffers, shared memory and atomics.
 */

uint32_t
XAsUint(Ctx *c, uint32_t v)
{
   return Bitcast(c, SPIRV_TYPE_UINT, ScalarX(c, v));
}

/* A memory a raw or structured access names: a UAV, a buffer resource or shared memory. */
struct Memory {
   uint32_t file;
   uint32_t slot;
   uint32_t stride;   /* words */
   uint32_t image;    /* the loaded image, for UAVs and resources */
   uint32_t words;    /* shared memory length */
};

bool
OpenMemory(Ctx *c, uint32_t file, int32_t index, Memory *m)
{
   m->file = file;
   m->slot = (uint32_t)index;
   m->image = 0;
   m->stride = 0;
   m->words = 0;
   if (index < 0) {
      return false;
   }
   if (file == URGO_FILE_UAV && index < 64 && c->uavImage[index] != SPIRV_EMIT_NO_IMAGE) {
      const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&c->b, c->uavImage[index]);
      if (c->uavKind[index] != URGO_DIM_RAW_BUFFER &&
          c->uavKind[index] != URGO_DIM_STRUCTURED_BUFFER) {
         return false;
      }
      m->image = TypedOp(c, SpvOpLoad, rec->imageTypeId, c->uavVar[index], 0, false);
      m->stride = c->uavStride[index];
      return true;
   }
   if (file == URGO_FILE_RES && index < 128 && c->resImage[index] != SPIRV_EMIT_NO_IMAGE &&
       (c->resKind[index] == URGO_DIM_RAW_BUFFER ||
        c->resKind[index] == URGO_DIM_STRUCTURED_BUFFER) &&
       !c->resCombined[index]) {
      const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&c->b, c->resImage[index]);
      m->image = TypedOp(c, SpvOpLoad, rec->imageTypeId, c->resVar[index], 0, false);
      m->stride = c->resStride[index];
      return true;
   }
   if (file == URGO_FILE_THREAD_GROUP_SHARED_MEMORY && index < 32 && c->sharedVar[index] != 0) {
      m->stride = c->sharedStride[index];
      m->words = c->sharedWords[index];
      return true;
   }
   return false;
}

/* Shared memory has no robust access: word addresses stay inside the array. */
uint32_t
SharedPointer(Ctx *c, const Memory *m, uint32_t address)
{
   uint32_t clamped = SPIRVEmit_Op2(&c->b, GlslUMin, SPIRV_TYPE_UINT, address,
                                    SPIRVEmit_ConstantUint(&c->b, m->words - 1));
   return SPIRVEmit_AccessChain(&c->b, c->sharedPtr, c->sharedVar[m->slot], 0, clamped);
}

uint32_t
ReadWord(Ctx *c, const Memory *m, uint32_t address)
{
   if (m->file == URGO_FILE_THREAD_GROUP_SHARED_MEMORY) {
      return Load(c, SPIRV_TYPE_UINT, SharedPointer(c, m, address));
   }
   uint32_t v = ImageInst(c, m->file == URGO_FILE_UAV ? SpvOpImageRead : SpvOpImageFetch,
                          SPIRV_TYPE_UVEC4, m->image, address, 0, 0, nullptr, 0);
   return SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, v, 0);
}

void
WriteWord(Ctx *c, const Memory *m, uint32_t address, uint32_t word)
{
   if (m->file == URGO_FILE_THREAD_GROUP_SHARED_MEMORY) {
      Store(c, SharedPointer(c, m, address), word);
      return;
   }
   const uint32_t ops[3] = {m->image, address, Splat(c, SPIRV_TYPE_UVEC4, word)};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpImageWrite, 3, ops);
}

uint32_t
AddWords(Ctx *c, uint32_t address, uint32_t n)
{
   return n == 0 ? address
                 : SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_UINT, address,
                                 SPIRVEmit_ConstantUint(&c->b, n));
}

/* (offset >> 2) plus index times the stride of a structured access. */
uint32_t
WordAddress(Ctx *c, uint32_t offset, uint32_t index, uint32_t stride)
{
   uint32_t a = SPIRVEmit_Op2(&c->b, SpvOpShiftRightLogical, SPIRV_TYPE_UINT, XAsUint(c, offset),
                              SPIRVEmit_ConstantUint(&c->b, 2));
   if (index != 0) {
      a = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_UINT, a,
                        SPIRVEmit_Op2(&c->b, SpvOpIMul, SPIRV_TYPE_UINT, XAsUint(c, index),
                                      SPIRVEmit_ConstantUint(&c->b, stride)));
   }
   return a;
}

/*
 * The word an atomic's address operand names: (x * 4 * stride + y) >> 2 for
 * a structured resource (x the element, y the byte offset), else x >> 2.
 */
uint32_t
AtomicWordAddress(Ctx *c, uint32_t s0, uint32_t stride)
{
   if (stride == 0) {
      return WordAddress(c, s0, 0, 0);
   }
   uint32_t u = AsUint(c, s0);
   uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, u, 0);
   uint32_t y = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, u, 1);
   uint32_t bytes = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_UINT,
                                  SPIRVEmit_Op2(&c->b, SpvOpIMul, SPIRV_TYPE_UINT, x,
                                                SPIRVEmit_ConstantUint(&c->b, 4 * stride)),
                                  y);
   return SPIRVEmit_Op2(&c->b, SpvOpShiftRightLogical, SPIRV_TYPE_UINT, bytes,
                        SPIRVEmit_ConstantUint(&c->b, 2));
}

void
StoreZero(Ctx *c, const UrgoDstRecord *d)
{
   Urgo2Spirv_StoreDest(c, d, SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4), false);
}

void
TranslateLoadRaw(Ctx *c, const UrgoToken *t, bool structured, bool sat)
{
   const UrgoSrcRecord *res = &t->inst.src[structured ? 2 : 1];
   Memory m;
   if (!OpenMemory(c, res->token0 & 0x3F, ((res->token0 >> 6) & 1) ? -1 : Signed(res->token0 >> 8, 15),
                   &m)) {
      if ((res->token0 & 0x3F) == URGO_FILE_UAV) {
         StoreZero(c, &t->inst.dst[0]);
      } else {
         Urgo2SpirvFail(c, "raw access to undeclared memory");
      }
      return;
   }
   uint32_t s0 = Urgo2Spirv_LoadSource(c, t, 0);
   uint32_t s1 = structured ? Urgo2Spirv_LoadSource(c, t, 1) : 0;
   if (c->failed) {
      return;
   }
   uint32_t address = structured ? WordAddress(c, s1, s0, m.stride) : WordAddress(c, s0, 0, 0);
   uint32_t mask = (t->inst.dst[0].token >> 6) & 0xF;
   uint32_t swizzle = (res->token0 >> 23) & 0xFF;
   uint32_t words[4] = {0, 0, 0, 0};
   uint32_t parts[4];
   for (uint32_t i = 0; i < 4; i++) {
      if (!((mask >> i) & 1)) {
         parts[i] = SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_FLOAT);
         continue;
      }
      uint32_t sel = (swizzle >> (2 * i)) & 3;
      if (words[sel] == 0) {
         words[sel] = Bitcast(c, SPIRV_TYPE_FLOAT, ReadWord(c, &m, AddWords(c, address, sel)));
      }
      parts[i] = words[sel];
   }
   Urgo2Spirv_StoreDest(c, &t->inst.dst[0],
                        SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, SPIRV_TYPE_VEC4, parts[0],
                                      parts[1], parts[2], parts[3]),
                        sat);
}

void
TranslateStoreRaw(Ctx *c, const UrgoToken *t, bool structured)
{
   uint32_t dt = t->inst.dst[0].token;
   Memory m;
   if (!OpenMemory(c, dt & 0x3F, ((dt >> 10) & 1) ? -1 : Signed(dt >> 12, 16), &m) ||
       m.file == URGO_FILE_RES) {
      if ((dt & 0x3F) != URGO_FILE_UAV) {
         Urgo2SpirvFail(c, "raw store to undeclared memory");
      }
      return;   /* stores to an unbound UAV are dropped */
   }
   uint32_t s0 = Urgo2Spirv_LoadSource(c, t, 0);
   uint32_t s1 = Urgo2Spirv_LoadSource(c, t, 1);
   uint32_t value = structured ? Urgo2Spirv_LoadSource(c, t, 2) : s1;
   if (c->failed) {
      return;
   }
   uint32_t address = structured ? WordAddress(c, s1, s0, m.stride) : WordAddress(c, s0, 0, 0);
   uint32_t u = AsUint(c, value);
   uint32_t n = (uint32_t)__builtin_popcount((dt >> 6) & 0xF);
   for (uint32_t i = 0; i < n; i++) {
      WriteWord(c, &m, AddWords(c, address, i),
                SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, u, i));
   }
}

uint32_t
AtomicOpcode(uint32_t opcode)
{
   switch (opcode) {
   case 124: case 136: return SpvOpAtomicAnd;
   case 125: case 137: return SpvOpAtomicOr;
   case 126: case 138: return SpvOpAtomicXor;
   case 128: case 135: return SpvOpAtomicIAdd;
   case 129: case 141: return SpvOpAtomicSMax;
   case 130: case 142: return SpvOpAtomicSMin;
   case 131: case 143: return SpvOpAtomicUMax;
   case 132: case 144: return SpvOpAtomicUMin;
   case 139: return SpvOpAtomicExchange;
   default: return SpvOpAtomicCompareExchange;   /* 127, 140 */
   }
}

void
TranslateAtomic(Ctx *c, const UrgoToken *t, uint32_t opcode)
{
   bool imm = opcode >= URGO_OP_IMM_ATOMIC_IADD;
   const UrgoDstRecord *target = &t->inst.dst[imm ? 1 : 0];
   uint32_t dt = target->token;
   Memory m;
   uint32_t file = dt & 0x3F;
   int32_t index = ((dt >> 10) & 1) ? -1 : Signed(dt >> 12, 16);
   bool typed = file == URGO_FILE_UAV && index >= 0 && index < 64 &&
                c->uavImage[index] != SPIRV_EMIT_NO_IMAGE &&
                c->uavKind[index] != URGO_DIM_RAW_BUFFER &&
                c->uavKind[index] != URGO_DIM_STRUCTURED_BUFFER;
   if (!typed && !OpenMemory(c, file, index, &m)) {
      if (file != URGO_FILE_UAV) {
         Urgo2SpirvFail(c, "atomic on undeclared memory");
      } else if (imm) {
         StoreZero(c, &t->inst.dst[0]);
      }
      return;
   }
   if (!typed && m.file == URGO_FILE_RES) {
      Urgo2SpirvFail(c, "atomic on a shader resource");
      return;
   }
   uint32_t texel = typed ? ReturnTypeCode(c->uavReturn[index]) : (uint32_t)SPIRV_TYPE_UINT;
   if (texel == SPIRV_TYPE_FLOAT) {
      Urgo2SpirvFail(c, "atomic on a float UAV");
      return;
   }
   uint32_t s0 = Urgo2Spirv_LoadSource(c, t, 0);
   uint32_t s1 = Urgo2Spirv_LoadSource(c, t, 1);
   bool cmp = opcode == 127 || opcode == 140;
   uint32_t s2 = cmp ? Urgo2Spirv_LoadSource(c, t, 2) : 0;
   if (c->failed) {
      return;
   }
   uint32_t pointer, scope, semantics;
   if (typed || m.file == URGO_FILE_UAV) {
      uint32_t coord;
      if (typed) {
         coord = ImageCoord(c, c->uavKind[index], s0);
      } else {
         coord = AtomicWordAddress(c, s0, m.stride);
      }
      uint32_t var = c->uavVar[typed ? index : m.slot];
      uint32_t id = SPIRVEmit_NewId(&c->b);
      const uint32_t ops[5] = {c->imagePtr[texel / 4], id, var, coord,
                               SPIRVEmit_ConstantInt(&c->b, 0)};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpImageTexelPointer, 5, ops);
      pointer = id;
      scope = SPIRVEmit_ConstantInt(&c->b, 1);
      semantics = SPIRVEmit_ConstantInt(&c->b, 0x808);
   } else {
      pointer = SharedPointer(c, &m, AtomicWordAddress(c, s0, m.stride));
      scope = SPIRVEmit_ConstantInt(&c->b, 2);
      semantics = SPIRVEmit_ConstantInt(&c->b, 0x108);
   }
   uint32_t value = Bitcast(c, texel, ScalarX(c, cmp ? s2 : s1));
   uint32_t id = SPIRVEmit_NewId(&c->b);
   if (cmp) {
      uint32_t comparator = Bitcast(c, texel, ScalarX(c, s1));
      const uint32_t ops[8] = {Ty(c, texel), id, pointer, scope, semantics,
                               SPIRVEmit_ConstantInt(&c->b, 0), value, comparator};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpAtomicCompareExchange, 8, ops);
   } else {
      const uint32_t ops[6] = {Ty(c, texel), id, pointer, scope, semantics, value};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, AtomicOpcode(opcode), 6, ops);
   }
   if (imm) {
      Urgo2Spirv_StoreDest(c, &t->inst.dst[0],
                           Splat(c, SPIRV_TYPE_VEC4, Bitcast(c, SPIRV_TYPE_FLOAT, id)), false);
   }
}

void
TranslateCounter(Ctx *c, const UrgoToken *t, uint32_t opcode)
{
   const UrgoSrcRecord *s = &t->inst.src[0];
   int32_t slot = SlotOf(s, URGO_FILE_UAV, 64);
   if (slot < 0 || c->counterVar[slot] == 0) {
      StoreZero(c, &t->inst.dst[0]);
      return;
   }
   uint32_t ptr = SPIRVEmit_AccessChain(&c->b, c->counterPtr, c->counterVar[slot], 0,
                                        SPIRVEmit_ConstantInt(&c->b, 0));
   uint32_t one = SPIRVEmit_ConstantUint(&c->b, 1);
   uint32_t id = SPIRVEmit_NewId(&c->b);
   const uint32_t ops[6] = {Ty(c, SPIRV_TYPE_UINT), id, ptr, one,
                            SPIRVEmit_ConstantUint(&c->b, 0x48), one};
   bool alloc = opcode == URGO_OP_IMM_ATOMIC_ALLOC;
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, alloc ? SpvOpAtomicIAdd : SpvOpAtomicISub, 6, ops);
   uint32_t v = alloc ? id : SPIRVEmit_Op2(&c->b, SpvOpISub, SPIRV_TYPE_UINT, id, one);
   Urgo2Spirv_StoreDest(c, &t->inst.dst[0],
                        Splat(c, SPIRV_TYPE_VEC4, Bitcast(c, SPIRV_TYPE_FLOAT, v)), false);
}

/* Typed UAV loads and stores. */
void
TranslateTypedUAV(Ctx *c, const UrgoToken *t, bool store)
{
   uint32_t file, token;
   int32_t slot;
   if (store) {
      token = t->inst.dst[0].token;
      file = token & 0x3F;
      slot = ((token >> 10) & 1) ? -1 : Signed(token >> 12, 16);
   } else {
      token = t->inst.src[1].token0;
      file = token & 0x3F;
      slot = ((token >> 6) & 1) ? -1 : Signed(token >> 8, 15);
   }
   if (file != URGO_FILE_UAV || slot < 0 || slot >= 64 ||
       c->uavImage[slot] == SPIRV_EMIT_NO_IMAGE) {
      if (!store) {
         StoreZero(c, &t->inst.dst[0]);
      }
      return;
   }
   uint32_t kind = c->uavKind[slot];
   if (kind == URGO_DIM_RAW_BUFFER || kind == URGO_DIM_STRUCTURED_BUFFER) {
      Urgo2SpirvFail(c, "typed access to a raw UAV");
      return;
   }
   const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&c->b, c->uavImage[slot]);
   uint32_t image = TypedOp(c, SpvOpLoad, rec->imageTypeId, c->uavVar[slot], 0, false);
   uint32_t coord = ImageCoord(c, kind, Urgo2Spirv_LoadSource(c, t, 0));
   uint32_t typeCode = ReturnTypeCode(c->uavReturn[slot]);
   if (store) {
      uint32_t value = Urgo2Spirv_LoadSource(c, t, 1);
      if (c->failed) {
         return;
      }
      if (typeCode != SPIRV_TYPE_FLOAT) {
         value = Bitcast(c, typeCode + 3, value);
      }
      const uint32_t ops[3] = {image, coord, value};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpImageWrite, 3, ops);
      return;
   }
   if (c->failed) {
      return;
   }
   uint32_t v = ImageInst(c, SpvOpImageRead, typeCode + 3, image, coord, 0, 0, nullptr, 0);
   Urgo2Spirv_StoreDest(c, &t->inst.dst[0], ImageResult(c, t, v, typeCode, false), false);
}

bool
TranslateMemory(Ctx *c, const UrgoToken *t, uint32_t opcode, bool sat)
{
   switch (opcode) {
   case 118:
   case 119:
      TranslateTypedUAV(c, t, opcode == 119);
      return true;
   case 120:
   case 122:
      TranslateLoadRaw(c, t, opcode == 122, sat);
      return true;
   case 121:
   case 123:
      TranslateStoreRaw(c, t, opcode == 123);
      return true;
   case URGO_OP_IMM_ATOMIC_ALLOC:
   case URGO_OP_IMM_ATOMIC_CONSUME:
      TranslateCounter(c, t, opcode);
      return true;
   default:
      if (opcode >= URGO_OP_ATOMIC_AND && opcode <= URGO_OP_IMM_ATOMIC_UMIN) {
         TranslateAtomic(c, t, opcode);
         return true;
      }
      return false;
   }
}

/*
 * Doubles: a register holds two, words x,y and z,w, read as a double vec2.
 */

bool
IsDoubleOpcode(uint32_t opcode)
{
   return (opcode >= 146 && opcode <= 157) || (opcode >= 161 && opcode <= 167) ||
          opcode == 169 || opcode == 170;
}

/* Whether any instruction or immediate of the program works on doubles. */
bool
ProgramUsesDoubles(const uint32_t *program)
{
   UrgoParser parser;
   if (!UrgoParse_Begin(&parser, program)) {
      return false;
   }
   bool uses = false;
   while (!uses && !UrgoParse_AtEnd(&parser)) {
      uint32_t kind = program[parser.position] & 7;
      UrgoParse_Next(&parser);
      if (parser.malformed) {
         break;
      }
      const UrgoToken *t = &parser.token;
      if (kind == URGO_TOKEN_INST) {
         uses = IsDoubleOpcode((t->word0 >> 11) & 0xFF);
      } else if (kind == URGO_TOKEN_IMM) {
         uses = ((t->word0 >> 18) & 0xF) == URGO_IMM_DOUBLE;
      }
   }
   UrgoParse_End(&parser);
   return uses;
}

uint32_t
AsDouble(Ctx *c, uint32_t v)
{
   return Bitcast(c, SPIRV_TYPE_DVEC2, v);
}

/* Two results into the write-masked components, the first into the lowest. */
uint32_t
SpreadPair(Ctx *c, uint32_t mask, uint32_t code4, uint32_t pair)
{
   uint32_t sel[4] = {0, 0, 0, 0};
   uint32_t next = 0;
   for (uint32_t k = 0; k < 4; k++) {
      if ((mask >> k) & 1) {
         sel[k] = next < 2 ? next : 1;
         next++;
      }
   }
   return SPIRVEmit_VectorShuffle(&c->b, code4, pair, pair, sel[0], sel[1], sel[2], sel[3]);
}

/* Stores a double vec2 result, clamped to [0, 1] in double precision when asked. */
void
StoreDouble(Ctx *c, const UrgoDstRecord *d, uint32_t dvec, bool sat)
{
   if (sat) {
      bool fclamp = c->options->nvidiaClamp && qelGlobals.config.qel_vk_nvidiaClampWorkaround;
      dvec = SPIRVEmit_Op3(&c->b, fclamp ? GlslFClamp : GlslNClamp, SPIRV_TYPE_DVEC2, dvec,
                           SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_DVEC2),
                           SPIRVEmit_OneConstant(&c->b, SPIRV_TYPE_DVEC2));
   }
   Urgo2Spirv_StoreDest(c, d, Bitcast(c, SPIRV_TYPE_VEC4, dvec), false);
}

/*
 * Doubles without Float64: two helper functions convert a register holding
 * two doubles to floats in x, y and back, on 64-bit integers. Doubles of
 * magnitude 2^128 or more give infinity, those below 2^-126 zero.
 */

uint32_t
U64(Ctx *c, uint64_t v)
{
   return SPIRVEmit_ConstantU64vec2(&c->b, v, v);
}

uint32_t
U64Op(Ctx *c, uint32_t op, uint32_t a, uint32_t b2)
{
   return SPIRVEmit_Op2(&c->b, op, SPIRV_TYPE_U64VEC2, a, b2);
}

uint32_t
U64Select(Ctx *c, uint32_t cond, uint32_t a, uint32_t b2)
{
   return SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_U64VEC2, cond, a, b2);
}

uint32_t
U64Compare(Ctx *c, uint32_t op, uint32_t a, uint32_t b2)
{
   return SPIRVEmit_Op2(&c->b, op, SPIRV_TYPE_BVEC2, a, b2);
}

uint32_t
DoubleToFloatBody(Ctx *c, uint32_t param)
{
   uint32_t b = Bitcast(c, SPIRV_TYPE_U64VEC2, param);
   uint32_t sign = U64Op(c, SpvOpBitwiseAnd, b, U64(c, 0x8000000000000000ull));
   uint32_t e = U64Op(c, SpvOpShiftRightLogical, U64Op(c, SpvOpShiftLeftLogical, b, U64(c, 1)),
                      U64(c, 53));
   uint32_t m = U64Op(c, SpvOpBitwiseAnd, b, U64(c, 0x000FFFFFFFFFFFFFull));
   uint32_t zero = U64(c, 0);
   uint32_t special = U64Compare(c, SpvOpIEqual, e, U64(c, 2047));
   uint32_t tooBig = U64Compare(c, SpvOpUGreaterThanEqual, e, U64(c, 896 + 255));
   uint32_t tooSmall = U64Compare(c, SpvOpULessThan, e, U64(c, 897));
   /* Normal in float: neither special nor out of the float exponent range. */
   uint32_t normal = SPIRVEmit_Op2(&c->b, SpvOpLogicalAnd, SPIRV_TYPE_BVEC2,
                                   SPIRVEmit_Op1(&c->b, SpvOpLogicalNot, SPIRV_TYPE_BVEC2,
                                                 SPIRVEmit_Op2(&c->b, SpvOpLogicalOr,
                                                               SPIRV_TYPE_BVEC2, tooBig,
                                                               tooSmall)),
                                   SPIRVEmit_Op1(&c->b, SpvOpLogicalNot, SPIRV_TYPE_BVEC2, special));
   uint32_t nan = SPIRVEmit_Op2(&c->b, SpvOpLogicalAnd, SPIRV_TYPE_BVEC2, special,
                                U64Compare(c, SpvOpINotEqual, m, zero));
   uint32_t infinite = SPIRVEmit_Op2(&c->b, SpvOpLogicalOr, SPIRV_TYPE_BVEC2, special, tooBig);
   uint32_t exponent = U64Select(c, infinite, U64(c, 255),
                                 U64Select(c, normal, U64Op(c, SpvOpISub, e, U64(c, 896)), zero));
   uint32_t mantissa = U64Select(c, nan, U64(c, 0x000FFFFFFFFFFFFFull),
                                 U64Select(c, normal, m, zero));
   uint32_t shifted = U64Op(c, SpvOpShiftLeftLogical, mantissa, U64(c, 3));
   uint32_t r = U64Op(c, SpvOpBitwiseAnd, shifted, U64(c, 0xFFFFFFFFull));
   uint32_t odd = U64Compare(c, SpvOpINotEqual,
                             U64Op(c, SpvOpBitwiseAnd, shifted, U64(c, 0x100000000ull)), zero);
   uint32_t above = U64Compare(c, SpvOpUGreaterThan, r, U64(c, 0x80000000ull));
   uint32_t tie = SPIRVEmit_Op2(&c->b, SpvOpLogicalAnd, SPIRV_TYPE_BVEC2,
                                U64Compare(c, SpvOpIEqual, r, U64(c, 0x80000000ull)), odd);
   uint32_t up = SPIRVEmit_Op2(&c->b, SpvOpLogicalAnd, SPIRV_TYPE_BVEC2, normal,
                               SPIRVEmit_Op2(&c->b, SpvOpLogicalOr, SPIRV_TYPE_BVEC2, above, tie));
   shifted = U64Op(c, SpvOpIAdd, shifted, U64Select(c, up, U64(c, 0x100000000ull), zero));
   uint32_t bits = U64Op(c, SpvOpIAdd, U64Op(c, SpvOpIAdd, sign,
                                              U64Op(c, SpvOpShiftLeftLogical, exponent,
                                                    U64(c, 55))),
                         shifted);
   uint32_t high = SPIRVEmit_Op1(&c->b, SpvOpUConvert, SPIRV_TYPE_UVEC2,
                                 U64Op(c, SpvOpShiftRightLogical, bits, U64(c, 32)));
   uint32_t floats = Bitcast(c, SPIRV_TYPE_VEC2, high);
   return SPIRVEmit_VectorShuffle(&c->b, SPIRV_TYPE_VEC4, floats,
                                  SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC2), 0, 1, 2, 2);
}

uint32_t
FloatToDoubleBody(Ctx *c, uint32_t param)
{
   uint32_t u = Bitcast(c, SPIRV_TYPE_UVEC4, param);
   uint32_t xy = SPIRVEmit_VectorShuffle(&c->b, SPIRV_TYPE_UVEC2, u, u, 0, 1, 0, 0);
   uint32_t v = U64Op(c, SpvOpShiftLeftLogical,
                      SPIRVEmit_Op1(&c->b, SpvOpUConvert, SPIRV_TYPE_U64VEC2, xy), U64(c, 32));
   uint32_t zero = U64(c, 0);
   uint32_t sign = U64Op(c, SpvOpBitwiseAnd, v, U64(c, 0x8000000000000000ull));
   uint32_t e = U64Op(c, SpvOpShiftRightLogical, U64Op(c, SpvOpShiftLeftLogical, v, U64(c, 1)),
                      U64(c, 56));
   uint32_t isZero = U64Compare(c, SpvOpIEqual, e, zero);
   uint32_t mantissa = U64Select(c, isZero, zero,
                                 U64Op(c, SpvOpShiftRightLogical,
                                       U64Op(c, SpvOpShiftLeftLogical, v, U64(c, 9)),
                                       U64(c, 12)));
   uint32_t exponent = U64Select(c, U64Compare(c, SpvOpIEqual, e, U64(c, 255)), U64(c, 2047),
                                 U64Select(c, isZero, zero, U64Op(c, SpvOpIAdd, e, U64(c, 896))));
   uint32_t d = U64Op(c, SpvOpBitwiseOr, U64Op(c, SpvOpBitwiseOr, sign,
                                               U64Op(c, SpvOpShiftLeftLogical, exponent,
                                                     U64(c, 52))),
                      mantissa);
   return Bitcast(c, SPIRV_TYPE_VEC4, d);
}

/* A function vec4(vec4) in the helper section whose body the writer produces. */
uint32_t
Urgo2Spirv_BuildHelperFunction(Ctx *c, uint32_t (*body)(Ctx *, uint32_t))
{
   if (c->vec4Fn == 0) {
      c->vec4Fn = SPIRVEmit_NewId(&c->b);
      const uint32_t fn[3] = {c->vec4Fn, Ty(c, SPIRV_TYPE_VEC4), Ty(c, SPIRV_TYPE_VEC4)};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_TYPE, SpvOpTypeFunction, 3, fn);
   }
   uint32_t id = SPIRVEmit_NewId(&c->b);
   SPIRVEmit_PushFunction(&c->b, SPIRV_SECTION_HELPER);
   const uint32_t head[4] = {Ty(c, SPIRV_TYPE_VEC4), id, 0, c->vec4Fn};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpFunction, 4, head);
   uint32_t param = SPIRVEmit_NewId(&c->b);
   const uint32_t p[2] = {Ty(c, SPIRV_TYPE_VEC4), param};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionParameter, 2, p);
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpLabel, 1)[0] = SPIRVEmit_NewId(&c->b);
   c->b.blockOpen = true;
   uint32_t result = body(c, param);
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpReturnValue, 1)[0] = result;
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionEnd, 0);
   SPIRVEmit_PopFunction(&c->b);
   return id;
}

uint32_t
CallHelper(Ctx *c, uint32_t *fn, uint32_t (*body)(Ctx *, uint32_t), uint32_t value)
{
   if (*fn == 0) {
      *fn = Urgo2Spirv_BuildHelperFunction(c, body);
   }
   uint32_t id = SPIRVEmit_NewId(&c->b);
   const uint32_t ops[4] = {Ty(c, SPIRV_TYPE_VEC4), id, *fn, value};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionCall, 4, ops);
   return id;
}

uint32_t
Urgo2Spirv_DoubleToFloat(Ctx *c, uint32_t value)
{
   return CallHelper(c, &c->doubleToFloatFn, DoubleToFloatBody, value);
}

uint32_t
Urgo2Spirv_FloatToDouble(Ctx *c, uint32_t value)
{
   return CallHelper(c, &c->floatToDoubleFn, FloatToDoubleBody, value);
}

/* Stores floats in x, y as two doubles, clamped to [0, 1] first when asked. */
void
StoreEmulatedDouble(Ctx *c, const UrgoDstRecord *d, uint32_t floats, bool sat)
{
   if (sat) {
      bool fclamp = c->options->nvidiaClamp && qelGlobals.config.qel_vk_nvidiaClampWorkaround;
      floats = SPIRVEmit_Op3(&c->b, fclamp ? GlslFClamp : GlslNClamp, SPIRV_TYPE_VEC4, floats,
                             SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4),
                             SPIRVEmit_OneConstant(&c->b, SPIRV_TYPE_VEC4));
   }
   Urgo2Spirv_StoreDest(c, d, Urgo2Spirv_FloatToDouble(c, floats), false);
}

/* The double opcodes in float precision, through the conversion helpers. */
void
TranslateDoubleEmulated(Ctx *c, const UrgoToken *t, uint32_t opcode, const uint32_t *s, bool sat)
{
   SPIRVEmit *b = &c->b;
   const UrgoDstRecord *d = &t->inst.dst[0];
   uint32_t mask = (d->token >> 6) & 0xF;
   if (opcode == 154 || opcode == 155) {
      uint32_t v = s[0];
      if (opcode == 155) {
         uint32_t cond = SPIRVEmit_Op2(b, SpvOpINotEqual, SPIRV_TYPE_BVEC4, AsInt(c, s[0]),
                                       SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_IVEC4));
         uint32_t pairs = SPIRVEmit_VectorShuffle(b, SPIRV_TYPE_BVEC4, cond, cond, 0, 0, 1, 1);
         v = SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_VEC4, pairs, s[1], s[2]);
      }
      if (sat) {
         StoreEmulatedDouble(c, d, Urgo2Spirv_DoubleToFloat(c, v), true);
      } else {
         Urgo2Spirv_StoreDest(c, d, v, false);
      }
      return;
   }
   if (opcode == 157 || opcode == 166 || opcode == 167) {
      uint32_t f = opcode == 157 ? s[0]
                   : SPIRVEmit_Op1(b, opcode == 166 ? SpvOpConvertSToF : SpvOpConvertUToF,
                                   SPIRV_TYPE_VEC4,
                                   Bitcast(c, opcode == 166 ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_UVEC4,
                                           s[0]));
      StoreEmulatedDouble(c, d, f, false);
      return;
   }
   uint32_t a = Urgo2Spirv_DoubleToFloat(c, s[0]);
   uint32_t e = 0;
   if (opcode <= 153 || opcode == 161 || opcode == 162) {
      e = Urgo2Spirv_DoubleToFloat(c, s[1]);
   }
   uint32_t r = 0;
   switch (opcode) {
   case 146:
      r = SPIRVEmit_Op2(b, SpvOpFAdd, SPIRV_TYPE_VEC4, a, e);
      break;
   case 149:
      r = SPIRVEmit_Op2(b, SpvOpFMul, SPIRV_TYPE_VEC4, a, e);
      break;
   case 161:
      r = SPIRVEmit_Op2(b, SpvOpFDiv, SPIRV_TYPE_VEC4, a, e);
      break;
   case 147:
   case 148: {
      uint32_t nan = SPIRVEmit_Op1(b, SpvOpIsNan, SPIRV_TYPE_BVEC4, e);
      uint32_t cmp = SPIRVEmit_Op2(b, opcode == 148 ? SpvOpFOrdLessThan
                                                    : SpvOpFOrdGreaterThanEqual,
                                   SPIRV_TYPE_BVEC4, a, e);
      r = SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_VEC4,
                        SPIRVEmit_Op2(b, SpvOpLogicalOr, SPIRV_TYPE_BVEC4, nan, cmp), a, e);
      break;
   }
   case 150:
   case 151:
   case 152:
   case 153: {
      uint32_t op = opcode == 150 ? SpvOpFOrdEqual : opcode == 151 ? SpvOpFOrdGreaterThanEqual
                    : opcode == 152 ? SpvOpFOrdLessThan : SpvOpFUnordNotEqual;
      uint32_t words = SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_IVEC4,
                                     SPIRVEmit_Op2(b, op, SPIRV_TYPE_BVEC4, a, e),
                                     SPIRVEmit_ConstantIvec4(b, -1, -1, -1, -1),
                                     SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_IVEC4));
      Urgo2Spirv_StoreDest(c, d, AsFloat(c, SpreadPair(c, mask, SPIRV_TYPE_IVEC4, words)), false);
      return;
   }
   case 156:
      Urgo2Spirv_StoreDest(c, d, SpreadPair(c, mask, SPIRV_TYPE_VEC4, a), false);
      return;
   case 164:
   case 165: {
      uint32_t code = opcode == 164 ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_UVEC4;
      uint32_t i = SPIRVEmit_Op1(b, opcode == 164 ? SpvOpConvertFToS : SpvOpConvertFToU, code, a);
      if (c->options->nvidiaClamp) {
         i = SPIRVEmit_Op3(b, SpvOpSelect, code, SPIRVEmit_Op1(b, SpvOpIsNan, SPIRV_TYPE_BVEC4, a),
                           SPIRVEmit_ZeroConstant(b, code), i);
      }
      Urgo2Spirv_StoreDest(c, d, AsFloat(c, SpreadPair(c, mask, code, i)), false);
      return;
   }
   case 162:
      r = SPIRVEmit_Op3(b, GlslFma, SPIRV_TYPE_VEC4, a, e, Urgo2Spirv_DoubleToFloat(c, s[2]));
      break;
   case 163:
      r = SPIRVEmit_Op2(b, SpvOpFDiv, SPIRV_TYPE_VEC4, SPIRVEmit_OneConstant(b, SPIRV_TYPE_VEC4),
                        a);
      break;
   case 169:
      r = SPIRVEmit_Op1(b, GlslInverseSqrt, SPIRV_TYPE_VEC4, a);
      break;
   case 170:
      r = SPIRVEmit_Op1(b, GlslFract, SPIRV_TYPE_VEC4, a);
      break;
   default:
      Urgo2SpirvFail(c, "opcode %s is not translated", UrgoOpcode_Info(opcode)->name);
      return;
   }
   StoreEmulatedDouble(c, d, r, sat);
}

/* The double opcodes with Float64; false when the opcode is not one of them. */
bool
TranslateDouble(Ctx *c, const UrgoToken *t, uint32_t opcode, const uint32_t *s, bool sat)
{
   if (!IsDoubleOpcode(opcode)) {
      return false;
   }
   if (!c->float64) {
      if (!c->options->int64) {
         Urgo2SpirvFail(c, "doubles need Float64 or Int64");
      } else {
         TranslateDoubleEmulated(c, t, opcode, s, sat);
      }
      return true;
   }
   SPIRVEmit *b = &c->b;
   const UrgoDstRecord *d = &t->inst.dst[0];
   uint32_t mask = (d->token >> 6) & 0xF;
   uint32_t a = 0, e = 0;
   if (opcode != 157 && opcode != 166 && opcode != 167 && opcode != 155) {
      a = AsDouble(c, s[0]);
      if (opcode != 154 && opcode != 156 && opcode != 163 && opcode != 164 && opcode != 165 &&
          opcode != 169 && opcode != 170) {
         e = AsDouble(c, s[1]);
      }
   }
   switch (opcode) {
   case 146:
   case 149:
   case 161:
      StoreDouble(c, d, SPIRVEmit_Op2(b, opcode == 146 ? (uint32_t)SpvOpFAdd : opcode == 149 ? (uint32_t)SpvOpFMul
                                         : SpvOpFDiv, SPIRV_TYPE_DVEC2, a, e), sat);
      break;
   case 147:
   case 148: {
      /* A NaN in the second source gives the first. */
      uint32_t nan = SPIRVEmit_Op1(b, SpvOpIsNan, SPIRV_TYPE_BVEC2, e);
      uint32_t cmp = SPIRVEmit_Op2(b, opcode == 148 ? SpvOpFOrdLessThan
                                                    : SpvOpFOrdGreaterThanEqual,
                                   SPIRV_TYPE_BVEC2, a, e);
      uint32_t pick = SPIRVEmit_Op2(b, SpvOpLogicalOr, SPIRV_TYPE_BVEC2, nan, cmp);
      StoreDouble(c, d, SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_DVEC2, pick, a, e), sat);
      break;
   }
   case 150:
   case 151:
   case 152:
   case 153: {
      uint32_t op = opcode == 150 ? SpvOpFOrdEqual : opcode == 151 ? SpvOpFOrdGreaterThanEqual
                    : opcode == 152 ? SpvOpFOrdLessThan : SpvOpFUnordNotEqual;
      uint32_t cmp = SPIRVEmit_Op2(b, op, SPIRV_TYPE_BVEC2, a, e);
      uint32_t words = SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_IVEC2, cmp,
                                     SPIRVEmit_ConstantIvec2(b, -1, -1),
                                     SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_IVEC2));
      Urgo2Spirv_StoreDest(c, d, AsFloat(c, SpreadPair(c, mask, SPIRV_TYPE_IVEC4, words)),
                           false);
      break;
   }
   case 154:
      StoreDouble(c, d, a, sat);
      break;
   case 155: {
      uint32_t cond = SPIRVEmit_Op2(b, SpvOpINotEqual, SPIRV_TYPE_BVEC4, AsInt(c, s[0]),
                                    SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_IVEC4));
      uint32_t pairs = SPIRVEmit_VectorShuffle(b, SPIRV_TYPE_BVEC4, cond, cond, 0, 0, 1, 1);
      uint32_t pick = SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_VEC4, pairs, s[1], s[2]);
      StoreDouble(c, d, AsDouble(c, pick), sat);
      break;
   }
   case 156: {
      uint32_t f = SPIRVEmit_Op1(b, SpvOpFConvert, SPIRV_TYPE_VEC2, a);
      Urgo2Spirv_StoreDest(c, d, SpreadPair(c, mask, SPIRV_TYPE_VEC4, f), false);
      break;
   }
   case 164:
   case 165: {
      uint32_t code = opcode == 164 ? SPIRV_TYPE_IVEC2 : SPIRV_TYPE_UVEC2;
      uint32_t i = SPIRVEmit_Op1(b, opcode == 164 ? SpvOpConvertFToS : SpvOpConvertFToU, code, a);
      if (c->options->nvidiaClamp) {
         uint32_t nan = SPIRVEmit_Op1(b, SpvOpIsNan, SPIRV_TYPE_BVEC2, a);
         i = SPIRVEmit_Op3(b, SpvOpSelect, code, nan, SPIRVEmit_ZeroConstant(b, code), i);
      }
      uint32_t spread = SpreadPair(c, mask, code + 2, i);
      Urgo2Spirv_StoreDest(c, d, AsFloat(c, spread), false);
      break;
   }
   case 157:
   case 166:
   case 167: {
      uint32_t code = opcode == 157 ? SPIRV_TYPE_VEC2 : opcode == 166 ? SPIRV_TYPE_IVEC2
                      : SPIRV_TYPE_UVEC2;
      uint32_t x = opcode == 157 ? s[0] : Bitcast(c, code + 2, s[0]);
      uint32_t xy = SPIRVEmit_VectorShuffle(b, code, x, x, 0, 1, 0, 0);
      uint32_t op = opcode == 157 ? SpvOpFConvert : opcode == 166 ? SpvOpConvertSToF
                    : SpvOpConvertUToF;
      StoreDouble(c, d, SPIRVEmit_Op1(b, op, SPIRV_TYPE_DVEC2, xy), false);
      break;
   }
   case 162:
      StoreDouble(c, d, SPIRVEmit_Op3(b, GlslFma, SPIRV_TYPE_DVEC2, a, e, AsDouble(c, s[2])),
                  sat);
      break;
   case 163:
      StoreDouble(c, d, SPIRVEmit_Op2(b, SpvOpFDiv, SPIRV_TYPE_DVEC2,
                                      SPIRVEmit_OneConstant(b, SPIRV_TYPE_DVEC2), a), sat);
      break;
   case 169:
      StoreDouble(c, d, SPIRVEmit_Op1(b, GlslInverseSqrt, SPIRV_TYPE_DVEC2, a), sat);
      break;
   case 170: {
      uint32_t r;
      if (c->options->fractByFloor) {
         r = SPIRVEmit_Op2(b, SpvOpFSub, SPIRV_TYPE_DVEC2, a,
                           SPIRVEmit_Op1(b, GlslFloor, SPIRV_TYPE_DVEC2, a));
      } else {
         r = SPIRVEmit_Op1(b, GlslFract, SPIRV_TYPE_DVEC2, a);
      }
      StoreDouble(c, d, r, sat);
      break;
   }
   default:
      Urgo2SpirvFail(c, "opcode %s is not translated", UrgoOpcode_Info(opcode)->name);
      break;
   }
   return true;
}

/*
 * EVAL_SNAPPED, EVAL_SAMPLE_INDEX and EVAL_CENTROID: each interpolated
 * variable of the input register is evaluated at the offset, sample or
 * centroid; components of integer or built-in variables are read as they
 * are, and components without a variable are 0.
 */
bool
Urgo2Spirv_TranslateEval(Ctx *c, const UrgoToken *t, uint32_t opcode, bool sat)
{
   if (opcode != 158 && opcode != 159 && opcode != 160) {
      return false;
   }
   uint32_t t0 = t->inst.src[0].token0;
   int32_t r = Signed(t0 >> 8, 15);
   if (c->stage != URGO_STAGE_FRAG || (t0 & 0x3F) != URGO_FILE_IN || ((t0 >> 6) & 3) != 0 ||
       r < 0 || r >= (int32_t)kInterfaceRegisters || HasModifier(t, 0)) {
      Urgo2SpirvFail(c, "evaluation of an operand other than a pixel input");
      return true;
   }
   SPIRVEmit *b = &c->b;
   uint32_t where = 0;
   if (opcode != 160) {
      uint32_t s1 = Urgo2Spirv_LoadSource(c, t, 1);
      if (c->failed) {
         return true;
      }
      uint32_t i4 = Bitcast(c, SPIRV_TYPE_IVEC4, s1);
      if (opcode == 159) {
         where = SPIRVEmit_Op2(b, SpvOpCompositeExtract, SPIRV_TYPE_INT, i4, 0);
      } else {
         /* the low 4 bits of x and y: signed sixteenths of a pixel */
         uint32_t xy = SPIRVEmit_VectorShuffle(b, SPIRV_TYPE_IVEC2, i4, i4, 0, 1, ~0u, ~0u);
         uint32_t bits = SPIRVEmit_Op3(b, SpvOpBitFieldSExtract, SPIRV_TYPE_IVEC2, xy,
                                       SPIRVEmit_ConstantInt(b, 0), SPIRVEmit_ConstantInt(b, 4));
         uint32_t f = SPIRVEmit_Op1(b, SpvOpConvertSToF, SPIRV_TYPE_VEC2, bits);
         where = SPIRVEmit_Op2(b, SpvOpVectorTimesScalar, SPIRV_TYPE_VEC2, f,
                               SPIRVEmit_ConstantFloat(b, 0.0625f));
      }
   }
   uint32_t parts[4];
   uint32_t cached[4] = {0, 0, 0, 0};
   for (uint32_t k = 0; k < 4; k++) {
      const IfaceVar &v = c->inVar[r][k];
      if (v.id == 0) {
         parts[k] = SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_FLOAT);
         continue;
      }
      /* FragCoord, the one float built-in a pixel shader reads through IN, cannot be evaluated */
      bool fragCoord = c->scan->inputSemantics[r][k] == URGO_SEM_POSITION && v.count == 4;
      if (v.typeCode != SPIRV_TYPE_FLOAT || v.distance != 0 || fragCoord ||
          c->inInterp[r] == URGO_INTERP_CONSTANT) {
         parts[k] = LoadComponent(c, v, k, CachedVector(cached, v), -1);
         continue;
      }
      if (cached[v.first] == 0) {
         uint32_t code = SPIRV_TYPE_FLOAT + v.count - 1;
         cached[v.first] = opcode == 160 ? SPIRVEmit_Op1(b, GlslInterpolateAtCentroid, code, v.id)
                           : opcode == 159
                              ? SPIRVEmit_Op2(b, GlslInterpolateAtSample, code, v.id, where)
                              : SPIRVEmit_Op2(b, GlslInterpolateAtOffset, code, v.id, where);
      }
      parts[k] = v.count == 1 ? cached[v.first]
                              : SPIRVEmit_Op2(b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT,
                                              cached[v.first], k - v.first);
   }
   uint32_t value = SPIRVEmit_Op4(b, SpvOpCompositeConstruct, SPIRV_TYPE_VEC4, parts[0],
                                  parts[1], parts[2], parts[3]);
   uint32_t swizzle = (t0 >> 23) & 0xFF;
   if (swizzle != URGO_SWIZZLE_IDENTITY) {
      value = SPIRVEmit_Swizzle(b, value, (uint8_t)swizzle);
   }
   Urgo2Spirv_StoreDest(c, &t->inst.dst[0], value, sat);
   return true;
}

void
Urgo2Spirv_TranslateInstruction(Ctx *c, const UrgoToken *t)
{
   if (c->hullRangePending != 0 && c->preambleDone && c->phaseOpen && c->b.blockOpen) {
      uint32_t kind = c->hullRangePending - 1;
      c->hullRangePending = 0;
      Urgo2Spirv_BeginHullRange(c, kind);
   }
   uint32_t w = t->word0;
   uint32_t opcode = (w >> 11) & 0xFF;
   bool sat = (w >> 19) & 1;
   uint32_t ndst = (w >> 20) & 3;
   uint32_t nsrc = (w >> 22) & 0xF;
   const UrgoOpcodeInfo *info = UrgoOpcode_Info(opcode);
   if (info == nullptr || nsrc < ((info->operands >> 3) & 7u) ||
       (ndst == 0 && (info->operands & 7u) != 0)) {
      Urgo2SpirvFail(c, "operands of opcode %u", opcode);
      return;
   }
   if (Flow(c, t, opcode)) {
      return;
   }
   if (Unreachable(c)) {
      Urgo2SpirvFail(c, "code between the end of main and a subroutine");
      return;
   }
   EnsureBlock(c);
   if (c->dead) {
      return;   /* unreachable */
   }
   if (TranslateImage(c, t, opcode) || TranslateGather(c, t, opcode) ||
       TranslateQuery(c, t, opcode, sat) || TranslateMemory(c, t, opcode, sat) ||
       Urgo2Spirv_TranslateEval(c, t, opcode, sat)) {
      return;
   }
   if (nsrc > URGO_MAX_SRC) {
      nsrc = URGO_MAX_SRC;
   }
   uint32_t s[URGO_MAX_SRC] = {};
   for (uint32_t i = 0; i < nsrc && !c->failed; i++) {
      s[i] = Urgo2Spirv_LoadSource(c, t, i);
   }
   if (c->failed) {
      return;
   }
   if (TranslateDouble(c, t, opcode, s, sat)) {
      return;
   }
   const UrgoDstRecord *d0 = &t->inst.dst[0];
   const UrgoDstRecord *d1 = &t->inst.dst[1];
   uint32_t mask0 = (d0->token >> 6) & 0xF;
   SPIRVEmit *b = &c->b;
   uint32_t r = 0;
   bool store = true;
   bool saturateOk = true;
   switch (opcode) {
   case URGO_OP_MOV:
      r = s[0];
      break;
   case 1: /* RCP */
      r = SPIRVEmit_Op2(b, SpvOpFDiv, SPIRV_TYPE_VEC4, SPIRVEmit_OneConstant(b, SPIRV_TYPE_VEC4),
                        s[0]);
      break;
   case 2:
   case 11:
   case 12:
   case 13:
   case 14:
   case 15:
   case 21:
   case 28:
   case 31:
   case 87: {
      uint32_t glsl = 0;
      switch (opcode) {
      case 2: glsl = GlslInverseSqrt; break;
      case 11: glsl = GlslFract; break;
      case 12: glsl = GlslFloor; break;
      case 13: glsl = GlslRoundEven; break;
      case 14: glsl = GlslExp2; break;
      case 15: glsl = GlslLog2; break;
      case 21: glsl = GlslFSign; break;
      case 28: glsl = GlslCeil; break;
      case 31: glsl = GlslTrunc; break;
      default: glsl = GlslSqrt; break;
      }
      uint32_t x = s[0];
      if (c->options->flushBeforeRounding && (opcode == 11 || opcode == 12 || opcode == 28)) {
         x = FlushDenormals(c, x);
      }
      r = SPIRVEmit_Op1(b, glsl, SPIRV_TYPE_VEC4, x);
      break;
   }
   case 3:
      r = SPIRVEmit_Op2(b, SpvOpFMul, SPIRV_TYPE_VEC4, s[0], s[1]);
      break;
   case URGO_OP_ADD:
      r = SPIRVEmit_Op2(b, SpvOpFAdd, SPIRV_TYPE_VEC4, s[0], s[1]);
      break;
   case 22:
      r = SPIRVEmit_Op2(b, SpvOpFDiv, SPIRV_TYPE_VEC4, s[0], s[1]);
      break;
   case 23:
      r = Dot(c, s[0], s[1], 2);
      break;
   case 5:
      r = Dot(c, s[0], s[1], 3);
      break;
   case URGO_OP_DP4:
      r = Dot(c, s[0], s[1], 4);
      break;
   case 7:
   case 8:
      if (HasModifier(t, 0) || HasModifier(t, 1)) {
         uint32_t nan = SPIRVEmit_Op1(b, SpvOpIsNan, SPIRV_TYPE_BVEC4, s[1]);
         uint32_t cmp = SPIRVEmit_Op2(b, opcode == 7 ? SpvOpFOrdLessThan : SpvOpFOrdGreaterThanEqual,
                                      SPIRV_TYPE_BVEC4, s[0], s[1]);
         r = SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_VEC4,
                           SPIRVEmit_Op2(b, SpvOpLogicalOr, SPIRV_TYPE_BVEC4, nan, cmp), s[0],
                           s[1]);
      } else {
         r = SPIRVEmit_Op2(b, opcode == 7 ? GlslFMin : GlslFMax, SPIRV_TYPE_VEC4, s[0], s[1]);
      }
      break;
   case 9:
      r = SPIRVEmit_Op3(b, GlslFma, SPIRV_TYPE_VEC4, s[0], s[1], s[2]);
      break;
   case 10:
      r = SPIRVEmit_Op3(b, GlslFMix, SPIRV_TYPE_VEC4, s[2], s[1], s[0]);
      break;
   case 16: {
      uint32_t lo = Splat(c, SPIRV_TYPE_VEC4, SPIRVEmit_ConstantScalar(b, 0x00800000u,
                                                                         SPIRV_TYPE_FLOAT));
      uint32_t base = SPIRVEmit_Op2(b, GlslFMax, SPIRV_TYPE_VEC4,
                                    SPIRVEmit_Op1(b, GlslFAbs, SPIRV_TYPE_VEC4, s[0]), lo);
      r = SPIRVEmit_Op2(b, GlslPow, SPIRV_TYPE_VEC4, base, s[1]);
      break;
   }
   case 17:
   case 18:
   case 98:
   case 99:
   case 100:
   case 101: {
      if (c->stage != URGO_STAGE_FRAG) {
         Urgo2SpirvFail(c, "derivative outside a pixel shader");
         return;
      }
      static const uint32_t ops[] = {SpvOpDPdxCoarse, SpvOpDPdxFine, SpvOpDPdyCoarse,
                                     SpvOpDPdyFine};
      uint32_t op = opcode == 17 ? SpvOpDPdx : opcode == 18 ? SpvOpDPdy : ops[opcode - 98];
      r = SPIRVEmit_Op1(b, op, SPIRV_TYPE_VEC4, s[0]);
      break;
   }
   case 88: /* SINCOS */
      if (ndst > 0) {
         Urgo2Spirv_StoreDest(c, d0, SPIRVEmit_Op1(b, GlslSin, SPIRV_TYPE_VEC4, s[0]), sat);
      }
      if (ndst > 1) {
         Urgo2Spirv_StoreDest(c, d1, SPIRVEmit_Op1(b, GlslCos, SPIRV_TYPE_VEC4, s[0]), sat);
      }
      store = false;
      break;
   case 89: { /* MOVC */
      uint32_t cond = SPIRVEmit_Op2(b, SpvOpINotEqual, SPIRV_TYPE_BVEC4, AsInt(c, s[0]),
                                    SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_IVEC4));
      if (c->options->movcByMasks) {
         uint32_t ones = SPIRVEmit_ConstantIvec4(b, -1, -1, -1, -1);
         uint32_t m = SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_IVEC4, cond, ones,
                                    SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_IVEC4));
         uint32_t a = SPIRVEmit_Op2(b, SpvOpBitwiseAnd, SPIRV_TYPE_IVEC4, AsInt(c, s[1]), m);
         uint32_t nm = SPIRVEmit_Op2(b, SpvOpBitwiseXor, SPIRV_TYPE_IVEC4, m, ones);
         uint32_t e = SPIRVEmit_Op2(b, SpvOpBitwiseAnd, SPIRV_TYPE_IVEC4, AsInt(c, s[2]), nm);
         r = AsFloat(c, SPIRVEmit_Op2(b, SpvOpBitwiseOr, SPIRV_TYPE_IVEC4, a, e));
      } else {
         r = SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_VEC4, cond, s[1], s[2]);
      }
      break;
   }
   case 117: { /* SWAPC */
      uint32_t cond = SPIRVEmit_Op2(b, SpvOpINotEqual, SPIRV_TYPE_BVEC4, AsInt(c, s[0]),
                                    SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_IVEC4));
      Urgo2Spirv_StoreDest(c, d0, SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_VEC4, cond, s[2], s[1]),
                           false);
      Urgo2Spirv_StoreDest(c, d1, SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_VEC4, cond, s[1], s[2]),
                           false);
      store = false;
      break;
   }
   case 29:
      r = SPIRVEmit_Op1(b, SpvOpConvertSToF, SPIRV_TYPE_VEC4, AsInt(c, s[0]));
      break;
   case 53:
      r = SPIRVEmit_Op1(b, SpvOpConvertUToF, SPIRV_TYPE_VEC4, AsUint(c, s[0]));
      saturateOk = false;
      break;
   case 44:
   case 52:
      saturateOk = false;
      if (c->options->explicitFloatToIntClamp) {
         r = FloatToIntClamped(c, s[0], opcode == 52);
      } else if (opcode == 44) {
         r = AsFloat(c, SPIRVEmit_Op1(b, SpvOpConvertFToS, SPIRV_TYPE_IVEC4, s[0]));
      } else {
         r = AsFloat(c, SPIRVEmit_Op1(b, SpvOpConvertFToU, SPIRV_TYPE_UVEC4, s[0]));
      }
      break;
   case 105:
      r = F32ToF16(c, s[0]);
      saturateOk = false;
      break;
   case 106:
      r = F16ToF32(c, s[0]);
      saturateOk = false;
      break;
   case 30:
   case 109:
   case 111:
   case 116: {
      uint32_t op = opcode == 30 ? SpvOpNot : opcode == 109 ? SpvOpBitCount
                    : opcode == 111 ? GlslFindILsb : SpvOpBitReverse;
      r = AsFloat(c, SPIRVEmit_Op1(b, op, SPIRV_TYPE_UVEC4, AsUint(c, s[0])));
      saturateOk = false;
      break;
   }
   case 32:
   case URGO_OP_AND:
   case 34:
   case 35:
   case 62:
   case 57:
   case 58: {
      uint32_t op = opcode == 32 ? SpvOpShiftLeftLogical : opcode == 33 ? SpvOpBitwiseAnd
                    : opcode == 34 ? SpvOpBitwiseOr : opcode == 35 ? SpvOpBitwiseXor
                    : opcode == 62 ? SpvOpShiftRightLogical : opcode == 57 ? GlslUMax : GlslUMin;
      r = AsFloat(c, SPIRVEmit_Op2(b, op, SPIRV_TYPE_UVEC4, AsUint(c, s[0]), AsUint(c, s[1])));
      saturateOk = false;
      break;
   }
   case 50:
   case 46:
   case 47: {
      uint32_t op = opcode == 50 ? SpvOpShiftRightArithmetic : opcode == 46 ? GlslSMax : GlslSMin;
      r = AsFloat(c, SPIRVEmit_Op2(b, op, SPIRV_TYPE_IVEC4, AsInt(c, s[0]), AsInt(c, s[1])));
      saturateOk = false;
      break;
   }
   case 48:
      r = AsFloat(c, SPIRVEmit_Op1(b, SpvOpSNegate, SPIRV_TYPE_IVEC4, AsInt(c, s[0])));
      saturateOk = false;
      break;
   case 54:
      r = AsFloat(c, SPIRVEmit_Op2(b, SpvOpIAdd, SPIRV_TYPE_UVEC4, AsInt(c, s[0]),
                                   AsInt(c, s[1])));
      saturateOk = false;
      break;
   case 56: {
      uint32_t ext = SPIRVEmit_NewId(b);
      (void)ext;
      uint32_t prod = SPIRVEmit_Op2(b, SpvOpIMul, SPIRV_TYPE_UVEC4, AsUint(c, s[0]),
                                    AsUint(c, s[1]));
      r = AsFloat(c, SPIRVEmit_Op2(b, SpvOpIAdd, SPIRV_TYPE_UVEC4, prod, AsUint(c, s[2])));
      saturateOk = false;
      break;
   }
   case 59:
   case 92:
   case 107:
   case 108: {
      /* Two results in a struct of two vectors; the low word or sum is member 0. */
      bool isSigned = opcode == 92;
      uint32_t vec = isSigned ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_UVEC4;
      uint32_t members[2] = {Ty(c, vec), Ty(c, vec)};
      uint32_t structType = SPIRVEmit_TypeStruct(b, SPIRV_SECTION_TYPE, 2, members);
      uint32_t op = opcode == 59 ? SpvOpUMulExtended : opcode == 92 ? SpvOpSMulExtended
                    : opcode == 107 ? SpvOpIAddCarry : SpvOpISubBorrow;
      uint32_t a = Bitcast(c, vec, s[0]);
      uint32_t e = Bitcast(c, vec, s[1]);
      uint32_t id = SPIRVEmit_NewId(b);
      const uint32_t ops[4] = {structType, id, a, e};
      SPIRVEmit_Inst(b, SPIRV_SECTION_BODY, op, 4, ops);
      bool mul = opcode == 59 || opcode == 92;
      uint32_t first = SPIRVEmit_Op2(b, SpvOpCompositeExtract, vec, id, mul ? 1 : 0);
      uint32_t second = SPIRVEmit_Op2(b, SpvOpCompositeExtract, vec, id, mul ? 0 : 1);
      if (ndst > 0) {
         Urgo2Spirv_StoreDest(c, d0, AsFloat(c, first), false);
      }
      if (ndst > 1) {
         Urgo2Spirv_StoreDest(c, d1, AsFloat(c, second), false);
      }
      store = false;
      break;
   }
   case 45:
   case 55: {
      bool isSigned = opcode == 45;
      uint32_t vec = isSigned ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_UVEC4;
      uint32_t dividend = Bitcast(c, vec, s[0]);
      uint32_t divisor = Bitcast(c, vec, s[1]);
      uint32_t zero = SPIRVEmit_ZeroConstant(b, vec);
      uint32_t ones = isSigned ? SPIRVEmit_ConstantIvec4(b, -1, -1, -1, -1)
                               : Splat(c, vec, SPIRVEmit_ConstantUint(b, 0xffffffffu));
      uint32_t z = SPIRVEmit_Op2(b, SpvOpIEqual, SPIRV_TYPE_BVEC4, divisor, zero);
      uint32_t safe = SPIRVEmit_Op3(b, SpvOpSelect, vec, z, SPIRVEmit_OneConstant(b, vec), divisor);
      if (ndst > 0) {
         uint32_t q = SPIRVEmit_Op2(b, isSigned ? SpvOpSDiv : SpvOpUDiv, vec, dividend, safe);
         Urgo2Spirv_StoreDest(c, d0, AsFloat(c, SPIRVEmit_Op3(b, SpvOpSelect, vec, z, ones, q)),
                              false);
      }
      if (ndst > 1 && !isSigned) {
         uint32_t m = SPIRVEmit_Op2(b, SpvOpUMod, vec, dividend, safe);
         Urgo2Spirv_StoreDest(c, d1, AsFloat(c, SPIRVEmit_Op3(b, SpvOpSelect, vec, z, ones, m)),
                              false);
      }
      store = false;
      break;
   }
   case 113:
   case 114:
   case 115:
      r = BitField(c, opcode, s, mask0);
      saturateOk = false;
      break;
   case 110:
   case 112: {
      uint32_t msb = SPIRVEmit_Op1(b, opcode == 110 ? GlslFindUMsb : GlslFindSMsb,
                                   SPIRV_TYPE_IVEC4, AsInt(c, s[0]));
      uint32_t minus = SPIRVEmit_ConstantIvec4(b, -1, -1, -1, -1);
      uint32_t found = SPIRVEmit_Op2(b, SpvOpINotEqual, SPIRV_TYPE_BVEC4, msb, minus);
      uint32_t fromTop = SPIRVEmit_Op2(b, SpvOpISub, SPIRV_TYPE_IVEC4,
                                       SPIRVEmit_ConstantIvec4(b, 31, 31, 31, 31), msb);
      r = AsFloat(c, SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_IVEC4, found, fromTop, minus));
      saturateOk = false;
      break;
   }
   case 168:
      r = Msad(c, s, mask0);
      saturateOk = false;
      break;
   case 82:
   case 83:
   case 84:
   case 85: {
      uint32_t op = opcode == 82 ? SpvOpFOrdEqual : opcode == 83 ? SpvOpFOrdGreaterThanEqual
                    : opcode == 84 ? SpvOpFOrdLessThan : SpvOpFUnordNotEqual;
      r = BoolToMask(c, SPIRVEmit_Op2(b, op, SPIRV_TYPE_BVEC4, s[0], s[1]));
      saturateOk = false;
      break;
   }
   case 49:
   case 51:
      r = BoolToMask(c, SPIRVEmit_Op2(b, opcode == 49 ? SpvOpSGreaterThanEqual : (uint32_t)SpvOpSLessThan,
                                      SPIRV_TYPE_BVEC4, AsInt(c, s[0]), AsInt(c, s[1])));
      saturateOk = false;
      break;
   case 60:
   case 64:
      r = BoolToMask(c, SPIRVEmit_Op2(b, opcode == 60 ? (uint32_t)SpvOpIEqual : SpvOpINotEqual,
                                      SPIRV_TYPE_BVEC4, AsInt(c, s[0]), AsInt(c, s[1])));
      saturateOk = false;
      break;
   case 61:
   case 63:
      r = BoolToMask(c, SPIRVEmit_Op2(b, opcode == 61 ? SpvOpUGreaterThanEqual : SpvOpULessThan,
                                      SPIRV_TYPE_BVEC4, AsUint(c, s[0]), AsUint(c, s[1])));
      saturateOk = false;
      break;
   default:
      Urgo2SpirvFail(c, "opcode %s is not translated", UrgoOpcode_Info(opcode)->name);
      return;
   }
   if (store && ndst > 0) {
      Urgo2Spirv_StoreDest(c, d0, r, sat && saturateOk);
   }
}

/* Writes the execution modes and the entry point and closes the interface. */
void
Finish(Ctx *c)
{
   static const uint32_t models[] = {0 /* Vertex */, 4 /* Fragment */, 3 /* Geometry */,
                                     1 /* TessellationControl */,
                                     2 /* TessellationEvaluation */, 5 /* GLCompute */};
   SPIRVEmit_EntryPoint(&c->b, models[c->stage], c->interfaceCount, c->interfaceIds);
   c->interfaceClosed = true;
   switch (c->stage) {
   case URGO_STAGE_FRAG:
      ExecMode(c, SpvModeOriginUpperLeft, 0, 0, 0, 0);
      if (c->earlyTests) {
         ExecMode(c, SpvModeEarlyFragmentTests, 0, 0, 0, 0);
      }
      if (c->fragDepth != 0) {
         ExecMode(c, SpvModeDepthReplacing, 0, 0, 0, 0);
         if (c->depthMode == 2) {
            ExecMode(c, SpvModeDepthGreater, 0, 0, 0, 0);
         } else if (c->depthMode == 3) {
            ExecMode(c, SpvModeDepthLess, 0, 0, 0, 0);
         }
      }
      break;
   case URGO_STAGE_GEOM: {
      static const uint32_t inputs[] = {
         SpvModeInputPoints,         SpvModeInputLines,      SpvModeTriangles,
         SpvModeInputLinesAdjacency, SpvModeInputTrianglesAdjacency, SpvModeInputPoints,
         SpvModeInputLines,          SpvModeTriangles,       SpvModeInputLinesAdjacency,
         SpvModeTriangles,           SpvModeInputTrianglesAdjacency};
      ExecMode(c, c->gsInputPrimitive < 11 ? inputs[c->gsInputPrimitive] : SpvModeTriangles, 0,
               0, 0, 0);
      ExecMode(c, SpvModeInvocations, 1, c->gsInstances, 0, 0);
      static const uint32_t outputs[] = {SpvModeOutputPoints, SpvModeOutputLineStrip,
                                         SpvModeOutputTriangleStrip};
      ExecMode(c, outputs[c->gsOutputPrimitive], 0, 0, 0, 0);
      ExecMode(c, SpvModeOutputVertices, 1, c->gsMaxVertices, 0, 0);
      break;
   }
   case URGO_STAGE_VERT:
      break;
   case URGO_STAGE_COMP:
      ExecMode(c, SpvModeLocalSize, 3, c->localSize[0], c->localSize[1], c->localSize[2]);
      break;
   case URGO_STAGE_HULL: {
      static const uint32_t spacing[] = {SpvModeSpacingEqual, SpvModeSpacingEqual,
                                         SpvModeSpacingFractionalOdd,
                                         SpvModeSpacingFractionalEven};
      static const uint32_t primitive[] = {SpvModePointMode, SpvModeIsolines,
                                           SpvModeVertexOrderCw, SpvModeVertexOrderCcw};
      ExecMode(c, spacing[c->tessPartitioning], 0, 0, 0, 0);
      ExecMode(c, primitive[c->tessOutputPrimitive], 0, 0, 0, 0);
      ExecMode(c, SpvModeOutputVertices, 1, c->outputControlPoints, 0, 0);
      break;
   }
   case URGO_STAGE_DOMA: {
      static const uint32_t domains[] = {SpvModeIsolines, SpvModeTriangles, SpvModeQuads};
      ExecMode(c, domains[c->tessDomain], 0, 0, 0, 0);
      break;
   }
   default:
      break;
   }
   if (c->xfb) {
      ExecMode(c, SpvModeXfb, 0, 0, 0, 0);
   }
   if (c->options->floatControls) {
      ExecMode(c, SpvModeSignedZeroInfNanPreserve, 1, 32, 0, 0);
   }
}

bool
Refuse(const char *why, uint32_t value)
{
   Log_Warning("urgo2spirv: %s (%u)\n", why, value);
   return false;
}

/* What the translator cannot take at all, before any word is written. */
bool
Acceptable(uint32_t stage, const UrgoScanInfo *scan)
{
   if (stage > URGO_STAGE_COMP) {
      return Refuse("stage not translated", stage);
   }
   if (scan->highestIndex[URGO_FILE_TEMP] >= 4096) {
      return Refuse("too many temporaries", (uint32_t)scan->highestIndex[URGO_FILE_TEMP]);
   }
   return true;
}

uint32_t *
Translate(Ctx *c, uint32_t *sizeBytes)
{
   UrgoParser parser;
   if (!UrgoParse_Begin(&parser, c->program)) {
      return nullptr;
   }
   if (UrgoParse_Stage(&parser) != c->stage) {
      UrgoParse_End(&parser);
      Refuse("program of another stage", UrgoParse_Stage(&parser));
      return nullptr;
   }
   char text[200];
   int n = snprintf(text, sizeof text, "Nelvor URGO Translator (shader %u)", c->shaderId);
   SPIRVEmit_String(&c->b, text, (uint32_t)n);
   static const char *const stageNames[] = {"VERT", "FRAG", "GEOM", "HULL", "DOMA", "COMP"};
   SPIRVEmit_String(&c->b, stageNames[c->stage], 4);
   c->doubles = ProgramUsesDoubles(c->program);
   c->float64 = c->doubles && c->options->float64;
   DeclareTypes(c);
   const uint32_t fn[4] = {Ty(c, SPIRV_TYPE_VOID), c->b.mainId, 0, c->voidFn};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpFunction, 4, fn);
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpLabel, 1)[0] = SPIRVEmit_NewId(&c->b);
   c->b.blockOpen = true;
   if (c->options->privateInstructions) {
      c->b.typeIds[SPIRV_TYPE_NVL_001] = SPIRVEmit_ExtInstImport(&c->b, "NVL.001", true);
   }

   while (!UrgoParse_AtEnd(&parser) && !c->failed) {
      /* One-word tokens of kinds 5-7 leave the token as it was. */
      uint32_t kind = c->program[parser.position] & 7;
      UrgoParse_Next(&parser);
      if (parser.malformed) {
         break;
      }
      const UrgoToken *t = &parser.token;
      switch (kind) {
      case URGO_TOKEN_DCL:
         Declaration(c, t);
         break;
      case URGO_TOKEN_IMM:
         Immediate(c, t);
         break;
      case URGO_TOKEN_INST:
         if (!c->preambleDone) {
            PreambleInMain(c);
         }
         Urgo2Spirv_TranslateInstruction(c, t);
         c->instCount++;
         break;
      case URGO_TOKEN_PROPERTY:
         Property(c, t);
         break;
      case URGO_TOKEN_SECTION:
         Section(c, t);
         break;
      default:
         break;
      }
   }
   bool malformed = parser.malformed;
   UrgoParse_End(&parser);
   if (malformed) {
      Urgo2SpirvFail(c, "malformed program");
   }
   if (!c->failed && !c->preambleDone) {
      Urgo2SpirvFail(c, "program without instructions");
   }
   if (!c->failed) {
      FlowFinish(c);
   }
   if (c->failed) {
      return nullptr;
   }
   Finish(c);

   uint32_t size = 0;
   uint32_t *words = SPIRVEmit_Assemble(&c->b, !c->options->privateInstructions, &size);
   if (qelGlobals.config.qel_shim_validateSpirv && !c->scan->rasterizerSampleInfo &&
       !c->scan->rasterizerSamplePosition) {
      const char *lib = qelGlobals.config.qel_spirv_libSPIRVTools;
      if (lib == nullptr || lib[0] == '\0') {
         if (!gValidationSkipLogged) {
            gValidationSkipLogged = true;
            Log_Warning("urgo2spirv: qel.spirv.libSPIRVTools unset, skipping SPIR-V "
                        "validation\n");
         }
      } else {
         uint32_t checkSize = 0;
         uint32_t *check = SPIRVEmit_Assemble(&c->b, true, &checkSize);
         bool valid = SPIRVDebug_Validate(check, checkSize / 4, SPIRV_VERSION_1_3);
         free(check);
         if (!valid) {
            /* Logged and dropped: a bad module must not reach the driver. */
            Log_Warning("urgo2spirv: Invalid SPIR-V shader\n");
            free(words);
            return nullptr;
         }
      }
   }
   *sizeBytes = size;
   return words;
}

}  // namespace

uint32_t
Urgo2Spirv_ImageDim(uint32_t kind)
{
   switch (kind) {
   case URGO_DIM_3D:
      return SpvDim3D;
   case URGO_DIM_CUBE:
   case URGO_DIM_CUBEARRAY:
      return SpvDimCube;
   case URGO_DIM_BUFFER:
   case URGO_DIM_RAW_BUFFER:
   case URGO_DIM_STRUCTURED_BUFFER:
      return SpvDimBuffer;
   case URGO_DIM_1D:
   case URGO_DIM_2D:
   case URGO_DIM_1DARRAY:
   case URGO_DIM_2DARRAY:
   case URGO_DIM_2DMS:
   case URGO_DIM_2DMSARRAY:
      return SpvDim2D;
   default:
      NOT_REACHED();
   }
}

void
Urgo2Spirv_KeyFeedAll(Urgo2SpirvKey *key)
{
   key->vertexInputMask = 0xFFFFFFFFu;
   memset(key->stage.ps.psOutputTypes, 1, sizeof key->stage.ps.psOutputTypes);
}

uint32_t *
Urgo2Spirv_Translate(uint32_t shaderId, uint32_t stage, const uint32_t *program,
                     const UrgoScanInfo *scan, const Urgo2SpirvBindings *bindings,
                     const Urgo2SpirvKey *key, const UrgoInterface *iface,
                     const Urgo2SpirvExtraBases *extraBases, const Urgo2SpirvOptions *options,
                     uint32_t *sizeBytes)
{
   *sizeBytes = 0;
   URGO_VALIDATE(program, "Urgo2Spirv_Translate");
   if (scan->dynamicLinkage) {
      if (!gDynamicLinkLogged) {
         gDynamicLinkLogged = true;
         Log_Warning("urgo2spirv: Dynamic shader linking is not supported.\n");
      }
      return nullptr;
   }
   if (!Acceptable(stage, scan)) {
      return nullptr;
   }
   Ctx *c = static_cast<Ctx *>(Util_SafeCalloc(1, sizeof(Ctx)));
   c->shaderId = shaderId;
   c->stage = stage;
   c->program = program;
   c->scan = scan;
   c->bindings = bindings;
   c->key = key;
   c->iface = iface;
   c->options = options;
   c->extra = key->extraConstantVec4s != 0 ? *extraBases : Urgo2SpirvExtraBases{-1, -1, -1};
   c->localSize[0] = c->localSize[1] = c->localSize[2] = 1;
   c->gsInstances = 1;
   c->streamCount = 1;
   c->gsMaxVertices = 1;
   c->hullRange = -1;
   c->gsVertices = 1;
   c->inputControlPoints = 1;
   c->outputControlPoints = 1;
   c->tempCount = (uint32_t)(scan->highestIndex[URGO_FILE_TEMP] + 1);
   if (scan->highestIndex[URGO_FILE_OUTDEPTH] >= 0) {
      c->depthMode = 1;
   } else if (scan->highestIndex[URGO_FILE_OUTPUT_DEPTH_GREATER_EQUAL] >= 0) {
      c->depthMode = 2;
   } else if (scan->highestIndex[URGO_FILE_OUTPUT_DEPTH_LESS_EQUAL] >= 0) {
      c->depthMode = 3;
   }
   SPIRVEmit_Init(&c->b, true);
   uint32_t *words = Translate(c, sizeBytes);
   while (c->b.saveDepth > 0) {
      SPIRVEmit_PopFunction(&c->b);   /* a refusal inside a hull phase leaves main saved */
   }
   SPIRVEmit_Destroy(&c->b);
   free(c->imm);
   free(c);
   if (words == nullptr) {
      *sizeBytes = 0;
   }
   return words;
}
