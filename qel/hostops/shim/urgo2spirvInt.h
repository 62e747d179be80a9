/*
 * urgo2spirvInt.h --
 *
 *    The URGO-to-SPIR-V translator's record for one translation and the
 *    routines its files share. urgo2spirv.cpp is the entry (token loop,
 *    module preamble, declarations, finish and validation); the stage
 *    interface, resources, buffers, tessellation, control flow and
 *    arithmetic live in the files beside it. Only those files include this.
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "log.h"
#include "qel.h"
#include "spirvDebug.h"
#include "spirvEmit.h"
#include "spirvNumbers.h"
#include "svga3dSurface.h"
#include "urgo2spirv.h"
#include "urgo2spirvOps.h"
#include "util.h"
#include "vm_assert.h"

/*
 * Assertion texts of every file of the translator name its entry,
 * qel/hostops/shim/urgo2spirv, the module whose fatal texts the callers know.
 */
template <size_t N>
consteval VmAssertSourcePath<N + sizeof "urgo2spirv">
Urgo2Spirv_EntrySource(const char (&header)[N])
{
   VmAssertSourcePath<N + sizeof "urgo2spirv"> out{};
   size_t dir = 0;
   for (size_t i = 0; i + 1 < N; i++) {
      if (header[i] == '/') {
         dir = i + 1;
      }
   }
   for (size_t i = 0; i < dir; i++) {
      out.text[i] = header[i];
   }
   const char entry[] = "urgo2spirv";
   for (size_t i = 0; i < sizeof entry; i++) {
      out.text[dir + i] = entry[i];
   }
   return out;
}

inline constexpr auto kUrgo2SpirvAssertSource = Urgo2Spirv_EntrySource(__FILE__);

#undef VM_ASSERT_SOURCE
#define VM_ASSERT_SOURCE (kUrgo2SpirvAssertSource.text)

namespace urgo2spirv {

constexpr uint32_t kMaxInterfaceIds = 665;
constexpr uint32_t kInterfaceRegisters = 32;
constexpr uint32_t kMaxTempx = 64;
constexpr uint32_t kMaxImm = 4096;
constexpr uint32_t kMaxSubroutines = 128;
constexpr uint32_t kMaxGSOutputVerticesDefault = 1024;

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

struct Urgo2SpirvContext {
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
   uint32_t reachDepth;
   bool inSub;
   bool mainEnded;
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
   uint32_t phaseCount;
   uint32_t section;          /* the current SECTION kind */
   bool phaseOpen;
   uint32_t invocationId;     /* hull: InvocationId input */
   uint32_t phaseInstance;    /* hull: Private int, the fork or join instance being run */
   uint32_t tessCoord;
   uint32_t tessOuter, tessInner;
   uint32_t patchPerVertex;   /* patch registers declared as arrays over the control points */

   /*
    * Nothing from here on is cleared at entry: SPIRVEmit_Init sets the
    * builder up, the lists are read only below their counts, the
    * tessellation tables only in hull and domain shaders, which clear them
    * at entry, and the capture tables only with transform feedback, whose
    * planning clears them.
    */
   SPIRVEmit b;
   IfaceVar cpInVar[kInterfaceRegisters];    /* whole-register arrays over the control points */
   IfaceVar cpOutVar[kInterfaceRegisters];
   IfaceVar patchVar[kInterfaceRegisters][4];
   int8_t patchLevel[kInterfaceRegisters][4];   /* 0-3 outer, 4-5 inner, -1 none */
   uint8_t tessLocations[2][64];   /* Input, Output: components taken at each location */
   uint32_t interfaceIds[kMaxInterfaceIds];
   Reach reach[kMaxFlowDepth];
   Subroutine subs[kMaxSubroutines];
   TessPhase phases[kMaxPhases];
   uint8_t soBuffer[4][kInterfaceRegisters][4];      /* buffer + 1; 0 not captured */
   uint16_t soOffset[4][kInterfaceRegisters][4];     /* words */
   uint8_t soGroup[4][kInterfaceRegisters];          /* 2-4 captured together, else singles */
   IfaceVar soVar[4][kInterfaceRegisters][4];        /* copies for streams not rasterized */
};

/* The part of the record cleared at the start of a translation. */
constexpr size_t kUrgo2SpirvClearedBytes = offsetof(Urgo2SpirvContext, b);
/* The tessellation tables, cleared at the start of a hull or domain shader's translation. */
constexpr size_t kUrgo2SpirvTessFirst = offsetof(Urgo2SpirvContext, cpInVar);
constexpr size_t kUrgo2SpirvTessEnd =
   offsetof(Urgo2SpirvContext, tessLocations) + sizeof(Urgo2SpirvContext::tessLocations);

/* The short name the translator's routines take their record by. */
using Ctx = Urgo2SpirvContext;

/* A memory a raw or structured access names: a UAV, a buffer resource or shared memory. */
struct Memory {
   uint32_t file;
   uint32_t slot;
   uint32_t stride;   /* words */
   uint32_t image;    /* the loaded image, for UAVs and resources */
   uint32_t words;    /* shared memory length */
   uint32_t length;   /* id of a buffer's length in words (uint), made on first use; 0 until then */
};

extern bool gDynamicLinkLogged;
extern uint32_t gPointSizeNoRoom;
extern bool gValidationSkipLogged;

/* urgo2spirv.cpp: helpers, types, the preamble, declarations, the finish */
void Urgo2Spirv_Fail(Ctx *c, const char *fmt, ...);
/* The type id of a type code; inline, as nearly every instruction asks for one. */
inline uint32_t
Ty(Ctx *c, uint32_t code)
{
   return c->b.typeIds[code];
}
uint32_t Urgo2Spirv_Bitcast(Ctx *c, uint32_t code, uint32_t value);
uint32_t Urgo2Spirv_Load(Ctx *c, uint32_t code, uint32_t pointer);
void Urgo2Spirv_Store(Ctx *c, uint32_t pointer, uint32_t value);
uint32_t Urgo2Spirv_Variable(Ctx *c, uint32_t pointerType, uint32_t storageClass);
uint32_t Urgo2Spirv_PointerTo(Ctx *c, uint32_t storageClass, uint32_t typeId);
void Urgo2Spirv_Decorate(Ctx *c, uint32_t id, uint32_t decoration, uint32_t value, bool hasValue);
void Urgo2Spirv_DecorateBinding(Ctx *c, uint32_t id, uint32_t set, uint32_t binding);
void Urgo2Spirv_AddInterface(Ctx *c, uint32_t id);
uint32_t Urgo2Spirv_BuiltinVariable(Ctx *c, uint32_t pointerType, uint32_t storageClass,
                                    uint32_t builtin);
uint32_t Urgo2Spirv_Capability(Ctx *c, uint32_t cap);
void Urgo2Spirv_ExecMode(Ctx *c, uint32_t mode, uint32_t n, uint32_t a, uint32_t b2, uint32_t c3);
void Urgo2Spirv_DeclareScalar(Ctx *c, uint32_t code, uint32_t opcode, uint32_t n, uint32_t l0,
                              uint32_t l1);
void Urgo2Spirv_DeclareTypes(Ctx *c);
void Urgo2Spirv_Preamble(Ctx *c);
uint32_t Urgo2Spirv_BuiltinInput(Ctx *c, uint32_t code, uint32_t builtin);
void Urgo2Spirv_DeclareSpecialRegister(Ctx *c, uint32_t file);
void Urgo2Spirv_Declaration(Ctx *c, const UrgoToken *t);
void Urgo2Spirv_ImmediateDoubles(Ctx *c, ImmRecord *rec);
void Urgo2Spirv_Immediate(Ctx *c, const UrgoToken *t);
void Urgo2Spirv_Property(Ctx *c, const UrgoToken *t);
void Urgo2Spirv_Finish(Ctx *c);
bool Urgo2Spirv_Refuse(const char *why, uint32_t value);
bool Urgo2Spirv_Acceptable(uint32_t stage, const UrgoScanInfo *scan);
uint32_t *Urgo2Spirv_TranslateProgram(Ctx *c, uint32_t *sizeBytes);

/* urgo2spirvStage.cpp: stage interface, capture, source operands, destinations */
uint32_t Urgo2Spirv_InterfaceMask(Ctx *c, bool output, uint32_t r);
int32_t Urgo2Spirv_BuiltinOf(Ctx *c, bool output, uint32_t semantic, uint32_t count,
                             uint32_t *typeCode);
void Urgo2Spirv_DecorateInterpolation(Ctx *c, uint32_t id, uint32_t mode);
bool Urgo2Spirv_IsDistance(Ctx *c, bool output, uint32_t semantic);
void Urgo2Spirv_DeclareDistances(Ctx *c, bool output);
uint32_t Urgo2Spirv_DistancePointer(Ctx *c, const IfaceVar &v, bool output, int32_t vertex);
uint32_t Urgo2Spirv_SampleMaskPointer(Ctx *c, uint32_t var, bool output);
bool Urgo2Spirv_ReadsDistance(Ctx *c, uint32_t semantic);
bool Urgo2Spirv_GeometryCapture(const Ctx *c);
bool Urgo2Spirv_VertexCapture(Ctx *c);
bool Urgo2Spirv_LastBeforeRaster(const Ctx *c);
bool Urgo2Spirv_WritesLayerFromVertexStage(Ctx *c);
void Urgo2Spirv_AssignStreamOutput(Ctx *c);
void Urgo2Spirv_DecorateXfb(Ctx *c, uint32_t id, uint32_t buffer, uint32_t offset, uint32_t stream);
void Urgo2Spirv_CaptureVariable(Ctx *c, uint32_t id, uint32_t stream, uint32_t r, uint32_t first,
                                uint32_t count);
bool Urgo2Spirv_DeclareStreamOutput(Ctx *c, uint8_t *used, uint32_t s, uint32_t r);
void Urgo2Spirv_DeclareStreamOutputs(Ctx *c);
void Urgo2Spirv_PlanStreams(Ctx *c);
uint32_t Urgo2Spirv_InterfaceLimit(const Ctx *c, bool output);
uint32_t Urgo2Spirv_KeyComponentType(Ctx *c, bool output, uint32_t r, uint32_t scalar);
void Urgo2Spirv_DeclareFile(Ctx *c, bool output);
uint32_t Urgo2Spirv_VarPointer(Ctx *c, const IfaceVar &v, int32_t vertex);
uint32_t *Urgo2Spirv_CachedVector(uint32_t cached[4], const IfaceVar &v);
uint32_t Urgo2Spirv_LoadComponent(Ctx *c, const IfaceVar &v, uint32_t comp, uint32_t *cachedVector,
                                  int32_t vertex);
uint32_t Urgo2Spirv_DrawBuiltin(Ctx *c, uint32_t *var, uint32_t builtin, uint32_t semantic);
void Urgo2Spirv_DeclareFetches(Ctx *c, uint32_t set);
uint32_t Urgo2Spirv_FetchVertex(Ctx *c, uint32_t r);
uint32_t Urgo2Spirv_LoadInputAtRelativeVertex(Ctx *c, const UrgoSrcRecord *s, uint32_t r,
                                              uint32_t swizzle);
uint32_t Urgo2Spirv_DrawIndexFromZero(Ctx *c, const IfaceVar &v, uint32_t semantic);
uint32_t Urgo2Spirv_LoadFragCoord(Ctx *c, uint32_t r, const IfaceVar &v);
bool Urgo2Spirv_InterpolatesAtCentre(Ctx *c, uint32_t r, const IfaceVar &v);
uint32_t Urgo2Spirv_LoadInput(Ctx *c, uint32_t r, uint32_t swizzle, int32_t vertex);
bool Urgo2Spirv_InOutputRange(Ctx *c, uint32_t r);
void Urgo2Spirv_StoreMasked(Ctx *c, uint32_t element, uint32_t mask, uint32_t value);
uint32_t Urgo2Spirv_RangeElement(Ctx *c, uint32_t var, uint32_t first, uint32_t length, bool relative,
                                 int32_t r, const UrgoRelIndex *rel, int32_t vertex);
uint32_t Urgo2Spirv_RangeElementOfVertex(Ctx *c, uint32_t var, uint32_t first, uint32_t length,
                                         bool relative, int32_t r, const UrgoRelIndex *rel,
                                         uint32_t vertexId);
uint32_t Urgo2Spirv_OutputRangeElement(Ctx *c, bool relative, int32_t r, const UrgoRelIndex *rel);
void Urgo2Spirv_ReadCapturedInputs(Ctx *c);
void Urgo2Spirv_DeclareRanges(Ctx *c);
void Urgo2Spirv_DeclareInterface(Ctx *c);
void Urgo2Spirv_RestoreOutputs(Ctx *c);
void Urgo2Spirv_StoreStreamCopies(Ctx *c, uint32_t r, uint32_t mask, uint32_t value);
uint32_t Urgo2Spirv_ComponentPointer(Ctx *c, const IfaceVar &v, uint32_t k);
void Urgo2Spirv_StoreComponents(Ctx *c, const IfaceVar *vars, uint32_t mask, uint32_t value);
uint32_t Urgo2Spirv_ConvertTargetValue(Ctx *c, uint32_t r, uint32_t value, uint32_t *mask);
void Urgo2Spirv_StoreOutput(Ctx *c, uint32_t file, uint32_t r, uint32_t mask, uint32_t value);
int32_t Urgo2Spirv_Signed(uint32_t value, uint32_t bits);
uint32_t Urgo2Spirv_RelativeIndex(Ctx *c, const UrgoRelIndex *rel, int32_t offset);
uint32_t Urgo2Spirv_ClampedIndex(Ctx *c, uint32_t index, uint32_t length);
uint32_t Urgo2Spirv_ArrayElement(Ctx *c, uint32_t var, uint32_t length, bool relative,
                                 int32_t index, const UrgoRelIndex *rel);
uint32_t Urgo2Spirv_LoadArrayElement(Ctx *c, uint32_t var, uint32_t length, bool relative,
                                     int32_t index, const UrgoRelIndex *rel);
void Urgo2Spirv_StoreArrayElement(Ctx *c, uint32_t var, uint32_t length, const UrgoDstRecord *d,
                                  int32_t index, uint32_t value);
uint32_t Urgo2Spirv_BoundCBSize(Ctx *c, uint32_t slot);
uint32_t Urgo2Spirv_ReadConstant(Ctx *c, const SPIRVEmitUniformBuffer *cb, bool isInt,
                                 bool relative, int32_t index, const UrgoRelIndex *rel,
                                 uint32_t sizeId = 0);
uint32_t Urgo2Spirv_Splat(Ctx *c, uint32_t code4, uint32_t scalar);
uint32_t Urgo2Spirv_SplatBits(Ctx *c, uint32_t value);
uint32_t Urgo2Spirv_LoadUvec3(Ctx *c, uint32_t var);
uint32_t Urgo2Spirv_ReadRegister(Ctx *c, const UrgoSrcRecord *s, bool *swizzled);
uint32_t Urgo2Spirv_DoubleModifiers(Ctx *c, uint32_t v, bool abs, bool negate);
uint32_t Urgo2Spirv_LoadSource(Ctx *c, const UrgoToken *t, uint32_t n);
void Urgo2Spirv_StoreDest(Ctx *c, const UrgoDstRecord *d, uint32_t value, bool saturate);
void Urgo2Spirv_EmitVertex(Ctx *c, const UrgoToken *t, bool emit);
void Urgo2Spirv_CaptureOutputs(Ctx *c);

/* urgo2spirvResources.cpp: resources, samplers, UAVs, sampling and fetches */
uint32_t ReturnTypeCode(uint32_t returnType);
uint32_t Urgo2Spirv_ResourceKind(const Urgo2SpirvKey *key, const UrgoScanInfo *scan, uint32_t slot);
bool Urgo2Spirv_IsArrayed(uint32_t kind);
bool Urgo2Spirv_IsBufferKind(uint32_t kind);
void Urgo2Spirv_DeclareResources(Ctx *c, uint32_t set);
bool Urgo2Spirv_KnownUAVFormat(uint32_t f);
void Urgo2Spirv_DeclareUAVs(Ctx *c, uint32_t set);
void Urgo2Spirv_DeclarePointSize(Ctx *c);
void Urgo2Spirv_WritePointSize(Ctx *c);
void Urgo2Spirv_DeclarePushConstants(Ctx *c);
int32_t Urgo2Spirv_SlotOf(const UrgoSrcRecord *s, uint32_t file, uint32_t limit);
uint32_t Urgo2Spirv_TexelOffset(Ctx *c, const UrgoToken *t, uint32_t kind);
uint32_t Urgo2Spirv_SampleCoord(Ctx *c, uint32_t kind, uint32_t coord);
uint32_t Urgo2Spirv_ImageCoord(Ctx *c, bool shaderResource, int32_t slot, uint32_t kind,
                               uint32_t coord, uint32_t *inRange);
uint32_t Urgo2Spirv_ImageInst(Ctx *c, uint32_t opcode, uint32_t typeCode, uint32_t image,
                              uint32_t coord, uint32_t dref, uint32_t mask,
                              const uint32_t *operands, uint32_t n);
uint32_t Urgo2Spirv_ImageResult(Ctx *c, const UrgoToken *t, uint32_t value, uint32_t typeCode,
                                bool scalar, uint32_t resourceSrc = 1);
uint32_t Urgo2Spirv_ScalarX(Ctx *c, uint32_t v);
uint32_t Urgo2Spirv_TypedOp(Ctx *c, uint32_t opcode, uint32_t typeId, uint32_t a, uint32_t b2,
                            bool two);
uint32_t Urgo2Spirv_ResourceImage(Ctx *c, int32_t slot);
uint32_t Urgo2Spirv_SampledImage(Ctx *c, const UrgoToken *t, int32_t slot, uint32_t samplerSrc);
uint32_t Urgo2Spirv_SourceIntX(Ctx *c, const UrgoToken *t, uint32_t src);
uint32_t Urgo2Spirv_MinLod(Ctx *c, int32_t slot);
uint32_t Urgo2Spirv_SliceRange(Ctx *c, int32_t slot);
uint32_t Urgo2Spirv_LodBeyondLevels(Ctx *c, uint32_t image, uint32_t minLod);
uint32_t Urgo2Spirv_ZeroWhen(Ctx *c, uint32_t condition, uint32_t value);
uint32_t Urgo2Spirv_ImageOf(Ctx *c, int32_t slot, uint32_t sampled);
bool Urgo2Spirv_TranslateImage(Ctx *c, const UrgoToken *t, uint32_t opcode);
bool Urgo2Spirv_TranslateGather(Ctx *c, const UrgoToken *t, uint32_t opcode);
uint32_t Urgo2Spirv_SamplePosition(Ctx *c, uint32_t count, uint32_t i);
uint32_t Urgo2Spirv_SizeQueryType(uint32_t kind);
bool Urgo2Spirv_DeclaredArray(uint32_t dim);
void Urgo2Spirv_TranslateResInfo(Ctx *c, const UrgoToken *t);
bool Urgo2Spirv_TranslateQuery(Ctx *c, const UrgoToken *t, uint32_t opcode, bool sat);

/* urgo2spirvTess.cpp: tessellation interface and hull-shader phases */
int32_t Urgo2Spirv_TessLevel(uint32_t semantic);
uint32_t Urgo2Spirv_BuiltinArray(Ctx *c, uint32_t length, uint32_t builtin, uint32_t storageClass);
bool Urgo2Spirv_ClaimLocation(Ctx *c, uint32_t storage, uint32_t location, uint32_t first,
                              uint32_t count);
uint32_t Urgo2Spirv_TessRunLength(uint32_t mask);
void Urgo2Spirv_DeclareControlPoints(Ctx *c, IfaceVar *vars, uint32_t regs, const uint32_t *masks,
                          uint32_t points, uint32_t storage, const uint8_t (*sem)[4]);
void Urgo2Spirv_DeclarePatchFile(Ctx *c, uint32_t regs, const uint8_t (*sem)[4], uint32_t storage);
void Urgo2Spirv_DeclareTessInterface(Ctx *c);
uint32_t Urgo2Spirv_ControlPointPointer(Ctx *c, const IfaceVar &v, uint32_t storage, uint32_t point,
                                        int32_t comp);
uint32_t Urgo2Spirv_LoadControlPoint(Ctx *c, const IfaceVar &v, uint32_t storage, uint32_t point);
void Urgo2Spirv_StoreControlPoint(Ctx *c, const IfaceVar &v, uint32_t point, uint32_t mask,
                                  uint32_t value);
uint32_t Urgo2Spirv_PatchPointer(Ctx *c, uint32_t r, uint32_t k, uint32_t storage);
uint32_t Urgo2Spirv_LoadPatch(Ctx *c, uint32_t r, uint32_t storage);
void Urgo2Spirv_DeclarePatchRange(Ctx *c);
void Urgo2Spirv_DeclareControlPointRange(Ctx *c);
void Urgo2Spirv_HullStoreOutput(Ctx *c, uint32_t r, uint32_t mask, uint32_t value);
bool Urgo2Spirv_ControlPointIndex(Ctx *c, const UrgoSrcRecord *s, uint32_t count, uint32_t *id);
bool Urgo2Spirv_InterfaceOperand(Ctx *c, const UrgoSrcRecord *s, uint32_t file,
                                 uint32_t *interfaceFile, uint32_t *vertexId);
uint32_t Urgo2Spirv_ReadTessRegister(Ctx *c, const UrgoSrcRecord *s, uint32_t file, int32_t index);
void Urgo2Spirv_BeginHullRange(Ctx *c, uint32_t kind);
uint32_t Urgo2Spirv_HullRangeElement(Ctx *c, bool relative, int32_t index, const UrgoRelIndex *rel);
void Urgo2Spirv_RestoreHullRange(Ctx *c);
void Urgo2Spirv_EndPhase(Ctx *c);
void Urgo2Spirv_Section(Ctx *c, const UrgoToken *t);
void Urgo2Spirv_PreambleInMain(Ctx *c);
void Urgo2Spirv_CallFunction(Ctx *c, uint32_t functionId);
uint32_t Urgo2Spirv_NewLabel(Ctx *c);
void Urgo2Spirv_PlaceLabel(Ctx *c, uint32_t label);
void Urgo2Spirv_Branch(Ctx *c, uint32_t label);
void Urgo2Spirv_RunPatchPhase(Ctx *c, const TessPhase *ph);
void Urgo2Spirv_HullEndMain(Ctx *c);

/* urgo2spirvBuffers.cpp: buffers, shared memory and atomics */
uint32_t Urgo2Spirv_XAsUint(Ctx *c, uint32_t v);
bool Urgo2Spirv_OpenMemory(Ctx *c, uint32_t file, int32_t index, Memory *m);
uint32_t Urgo2Spirv_SharedPointer(Ctx *c, const Memory *m, uint32_t address);
uint32_t Urgo2Spirv_ReadWord(Ctx *c, const Memory *m, uint32_t address);
void Urgo2Spirv_WriteWord(Ctx *c, const Memory *m, uint32_t address, uint32_t word);
uint32_t Urgo2Spirv_AddWords(Ctx *c, uint32_t address, uint32_t n);
uint32_t Urgo2Spirv_BufferWords(Ctx *c, Memory *m);
uint32_t Urgo2Spirv_BothHold(Ctx *c, uint32_t a, uint32_t b2);
uint32_t Urgo2Spirv_ElementInRange(Ctx *c, Memory *m, uint32_t index, uint32_t offset);
uint32_t Urgo2Spirv_WordInRange(Ctx *c, Memory *m, uint32_t elementInRange, uint32_t address);
uint32_t Urgo2Spirv_WordAddress(Ctx *c, Memory *m, uint32_t offset, uint32_t index,
                                uint32_t *inRange);
uint32_t Urgo2Spirv_AtomicWordAddress(Ctx *c, Memory *m, uint32_t s0, uint32_t *inRange);
void Urgo2Spirv_StoreZero(Ctx *c, const UrgoDstRecord *d);
void TranslateLoadRaw(Ctx *c, const UrgoToken *t, bool structured, bool sat);
void TranslateStoreRaw(Ctx *c, const UrgoToken *t, bool structured);
uint32_t Urgo2Spirv_AtomicOpcode(uint32_t opcode);
void Urgo2Spirv_TranslateAtomic(Ctx *c, const UrgoToken *t, uint32_t opcode);
void Urgo2Spirv_TranslateCounter(Ctx *c, const UrgoToken *t, uint32_t opcode);
void Urgo2Spirv_TranslateTypedUAV(Ctx *c, const UrgoToken *t, bool store);
bool Urgo2Spirv_TranslateMemory(Ctx *c, const UrgoToken *t, uint32_t opcode, bool sat);

/* urgo2spirvFlow.cpp: control flow */
bool Urgo2Spirv_PushReach(Ctx *c, uint32_t kind);
Reach *Urgo2Spirv_TopReach(Ctx *c);
void Urgo2Spirv_NoteBreak(Ctx *c);
Subroutine *Urgo2Spirv_FindSubroutine(Ctx *c, uint32_t label);
void Urgo2Spirv_EmitReturn(Ctx *c);
void Urgo2Spirv_EndMain(Ctx *c);
bool Urgo2Spirv_TopIs(Ctx *c, uint32_t kind);
bool Urgo2Spirv_AnyOpen(Ctx *c, uint32_t kind);
bool Urgo2Spirv_Unreachable(Ctx *c);
void Urgo2Spirv_Break(Ctx *c);
void Urgo2Spirv_Continue(Ctx *c);
void Urgo2Spirv_Call(Ctx *c, uint32_t label);
void Urgo2Spirv_Conditional(Ctx *c, const UrgoToken *t, uint32_t opcode);
void Urgo2Spirv_EnsureBlock(Ctx *c);
bool Urgo2Spirv_Flow(Ctx *c, const UrgoToken *t, uint32_t opcode);
void Urgo2Spirv_FlowFinish(Ctx *c);

/* urgo2spirvArith.cpp: instructions, doubles and EVAL */
uint32_t Urgo2Spirv_AsInt(Ctx *c, uint32_t v);
uint32_t Urgo2Spirv_AsUint(Ctx *c, uint32_t v);
uint32_t Urgo2Spirv_AsFloat(Ctx *c, uint32_t v);
uint32_t Urgo2Spirv_BoolToMask(Ctx *c, uint32_t b4);
uint32_t Urgo2Spirv_Dot(Ctx *c, uint32_t a, uint32_t b2, uint32_t n);
bool Urgo2Spirv_HasModifier(const UrgoToken *t, uint32_t n);
uint32_t Urgo2Spirv_FlushDenormals(Ctx *c, uint32_t v);
uint32_t Urgo2Spirv_ScalarInt(Ctx *c, const UrgoToken *t, uint32_t n);
uint32_t Urgo2Spirv_Condition(Ctx *c, const UrgoToken *t);
uint32_t Urgo2Spirv_FloatToIntClamped(Ctx *c, uint32_t s0, bool isUnsigned);
uint32_t Urgo2Spirv_BitField(Ctx *c, uint32_t opcode, const uint32_t *s, uint32_t mask);
uint32_t Urgo2Spirv_Msad(Ctx *c, const uint32_t *s, uint32_t mask);
uint32_t Urgo2Spirv_F32ToF16(Ctx *c, uint32_t s0);
uint32_t Urgo2Spirv_F16ToF32(Ctx *c, uint32_t s0);
bool Urgo2Spirv_IsDoubleOpcode(uint32_t opcode);
uint32_t Urgo2Spirv_AsDouble(Ctx *c, uint32_t v);
uint32_t Urgo2Spirv_SpreadPair(Ctx *c, uint32_t mask, uint32_t code4, uint32_t pair);
void Urgo2Spirv_StoreDouble(Ctx *c, const UrgoDstRecord *d, uint32_t dvec, bool sat);
uint32_t Urgo2Spirv_U64(Ctx *c, uint64_t v);
uint32_t Urgo2Spirv_U64Op(Ctx *c, uint32_t op, uint32_t a, uint32_t b2);
uint32_t Urgo2Spirv_U64Select(Ctx *c, uint32_t cond, uint32_t a, uint32_t b2);
uint32_t Urgo2Spirv_U64Compare(Ctx *c, uint32_t op, uint32_t a, uint32_t b2);
uint32_t Urgo2Spirv_DoubleToFloatBody(Ctx *c, uint32_t param);
uint32_t Urgo2Spirv_FloatToDoubleBody(Ctx *c, uint32_t param);
uint32_t Urgo2Spirv_BuildHelperFunction(Ctx *c, uint32_t (*body)(Ctx *, uint32_t));
uint32_t Urgo2Spirv_CallHelper(Ctx *c, uint32_t *fn, uint32_t (*body)(Ctx *, uint32_t),
                               uint32_t value);
uint32_t Urgo2Spirv_DoubleToFloat(Ctx *c, uint32_t value);
uint32_t Urgo2Spirv_FloatToDouble(Ctx *c, uint32_t value);
void Urgo2Spirv_StoreEmulatedDouble(Ctx *c, const UrgoDstRecord *d, uint32_t floats, bool sat);
void Urgo2Spirv_TranslateDoubleEmulated(Ctx *c, const UrgoToken *t, uint32_t opcode,
                                        const uint32_t *s, bool sat);
bool Urgo2Spirv_TranslateDouble(Ctx *c, const UrgoToken *t, uint32_t opcode, const uint32_t *s,
                                bool sat);
bool Urgo2Spirv_TranslateEval(Ctx *c, const UrgoToken *t, uint32_t opcode, bool sat);
void Urgo2Spirv_TranslateInstruction(Ctx *c, const UrgoToken *t);

}  // namespace urgo2spirv
