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

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "urgo2spirvInt.h"
#include "urgoValidate.h"

namespace urgo2spirv {

// Turns one tokenised shader program into a SPIR-V module in heap memory, or returns null with a
// size of 0. Urgo2Spirv_Translate prepares a per-thread context, and Urgo2Spirv_TranslateProgram
// opens main and hands each token to the declaration, immediate, property, section or instruction
// handler. The handlers share the context: ids they create are stored there, 0 means not created
// yet, and later handlers read them. Output goes to separate sections (header, types, globals,
// decorations, body), so a variable can be added while an instruction is being written. A refusal
// only sets a flag, which the token loop and the steps after it check before anything is
// assembled.
bool gDynamicLinkLogged;
bool gValidationSkipLogged;
uint32_t gBudgetVerticesLogged, gBudgetComponentsLogged, gBudgetInvocationLogged;

/*
 * The record of the last translation on this thread, kept for the next:
 * taking its 24 KB from the heap and clearing all of it showed in the
 * cost of every small program.
 */
struct SpareContext {
   // Null until a translation on this thread has finished, and again while one is running, because
   // Urgo2Spirv_Translate takes the record out before using it.
   Ctx *ctx;

   // Runs when the thread ends; a thread that never translated holds null here, which free
   // accepts.
   ~SpareContext() { free(ctx); }
};

thread_local SpareContext spareContext;

/* Records a refusal: the token loop stops and no module is returned. */
void
Urgo2Spirv_Fail(Ctx *c, const char *fmt, ...)
{
   // Only the first reason is logged. Later failures are often consequences of the first, and the
   // flag is already set.
   if (c->failed) {
      return;
   }
   c->failed = true;
   // A longer message is cut to 199 characters plus the terminator. Nothing is unwound here: the
   // caller carries on after this returns, so a handler that must not continue has to return by
   // itself.
   char text[200];
   va_list args;
   va_start(args, fmt);
   vsnprintf(text, sizeof text, fmt, args);
   va_end(args);
   Log_Warning("urgo2spirv: shader %u: %s\n", c->shaderId, text);
}

// Reinterprets the bits of value as the type behind the type code, without converting the number:
// the float 1.0 read as an integer gives 0x3F800000. SPIR-V requires both types to have the same
// total number of bits.
uint32_t
Urgo2Spirv_Bitcast(Ctx *c, uint32_t code, uint32_t value)
{
   return SPIRVEmit_Op1(&c->b, SpvOpBitcast, code, value);
}

uint32_t
Urgo2Spirv_Load(Ctx *c, uint32_t code, uint32_t pointer)
{
   return SPIRVEmit_Op1(&c->b, SpvOpLoad, code, pointer);
}

void
Urgo2Spirv_Store(Ctx *c, uint32_t pointer, uint32_t value)
{
   const uint32_t ops[2] = {pointer, value};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpStore, 2, ops);
}

// The variable goes to the global section, so this may be called in the middle of an instruction
// without disturbing the body. No initialiser is given; a variable that must start with a value
// needs a store in main, as the indexable temporaries get.
uint32_t
Urgo2Spirv_Variable(Ctx *c, uint32_t pointerType, uint32_t storageClass)
{
   uint32_t id = SPIRVEmit_NewId(&c->b);
   const uint32_t ops[3] = {pointerType, id, storageClass};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_GLOBAL, SpvOpVariable, 3, ops);
   return id;
}

// Each call creates a new type id, and SPIR-V regards two type ids as two different types. Callers
// therefore keep the id and reuse it, as the shared memory declaration does with sharedPtr.
uint32_t
Urgo2Spirv_PointerTo(Ctx *c, uint32_t storageClass, uint32_t typeId)
{
   uint32_t id = SPIRVEmit_NewId(&c->b);
   const uint32_t ops[3] = {id, storageClass, typeId};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_GLOBAL, SpvOpTypePointer, 3, ops);
   return id;
}

// With hasValue false the instruction is one operand shorter and value is ignored, which is the
// form Flat needs.
void
Urgo2Spirv_Decorate(Ctx *c, uint32_t id, uint32_t decoration, uint32_t value, bool hasValue)
{
   const uint32_t ops[3] = {id, decoration, value};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_DECORATION, SpvOpDecorate, hasValue ? 3 : 2, ops);
}

/* A resource variable's place: its descriptor set and binding. */
void
Urgo2Spirv_DecorateBinding(Ctx *c, uint32_t id, uint32_t set, uint32_t binding)
{
   Urgo2Spirv_Decorate(c, id, SpvDecorationDescriptorSet, set, true);
   Urgo2Spirv_Decorate(c, id, SpvDecorationBinding, binding, true);
}

void
Urgo2Spirv_AddInterface(Ctx *c, uint32_t id)
{
   // The search comes before the check, so a variable that is already listed may be added again
   // even after the interface was closed. Only a new id must arrive before Urgo2Spirv_Finish
   // writes the entry point, since it would be missing from the list there.
   for (uint32_t i = 0; i < c->interfaceCount; i++) {
      if (c->interfaceIds[i] == id) {
         return;
      }
   }
   VERIFY(!c->interfaceClosed && c->interfaceCount < kMaxInterfaceIds);
   c->interfaceIds[c->interfaceCount++] = id;
}

// Creates the variable, marks it as a builtin and lists it in the interface in one go. It does not
// look for an earlier variable of the same builtin, so callers that can be reached twice test
// their stored id first.
uint32_t
Urgo2Spirv_BuiltinVariable(Ctx *c, uint32_t pointerType, uint32_t storageClass,
                           uint32_t builtin)
{
   uint32_t id = Urgo2Spirv_Variable(c, pointerType, storageClass);
   Urgo2Spirv_Decorate(c, id, SpvDecorationBuiltIn, builtin, true);
   Urgo2Spirv_AddInterface(c, id);
   return id;
}

uint32_t
Urgo2Spirv_Capability(Ctx *c, uint32_t cap)
{
   // SPIRVEmit_BeginInst hands back the place for the operands, here a single word, which has to
   // be filled before anything else is appended to the section.
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_HEADER, SpvOpCapability, 1)[0] = cap;
   return cap;
}

// n says how many of the three literals are written after the entry point id and the mode: 0 for a
// plain mode, 1 for a vertex count, 3 for a workgroup size. The unused ones are passed as 0 and
// dropped.
void
Urgo2Spirv_ExecMode(Ctx *c, uint32_t mode, uint32_t n, uint32_t a, uint32_t b2, uint32_t c3)
{
   const uint32_t ops[5] = {c->b.mainId, mode, a, b2, c3};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_EXECMODE, SpvOpExecutionMode, 2 + n, ops);
}

/*
 * Types.
 */

void
Urgo2Spirv_DeclareScalar(Ctx *c, uint32_t code, uint32_t opcode, uint32_t n, uint32_t l0,
                         uint32_t l1)
{
   // The new id is recorded under its type code, which is how Ty finds it later. l0 and l1 are the
   // literals of the instruction, for instance width 32 and signedness 1 for a signed integer; n
   // tells how many of them count.
   uint32_t id = SPIRVEmit_NewId(&c->b);
   const uint32_t ops[3] = {id, l0, l1};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_TYPE, opcode, 1 + n, ops);
   c->b.typeIds[code] = id;
}

/* Room in the global section for n OpTypePointer instructions, filled by PointerInRun. */
static uint32_t *
PointerRun(Ctx *c, uint32_t n)
{
   DynBuf *buf = &c->b.sections[SPIRV_SECTION_GLOBAL];
   size_t at = DynBuf_GetSize(buf);
   // An OpTypePointer takes four words, so each reserved place is 16 bytes; 25 pointers need 400.
   size_t need = at + 16 * (size_t)n;
   if (need > DynBuf_GetAllocatedSize(buf)) {
      SPIRVEmitEnlarge(buf, need);
   }
   // The size is raised before the words exist, so the run must be filled completely, with exactly
   // n calls of PointerInRun. Nothing else may be appended to the global section in between, as
   // that could move the buffer and leave the returned pointer dangling.
   DynBuf_SetSize(buf, need);
   return reinterpret_cast<uint32_t *>(static_cast<char *>(DynBuf_Get(buf)) + at);
}

/* Urgo2Spirv_PointerTo into the next four words of a run. */
static uint32_t
PointerInRun(Ctx *c, uint32_t **w, uint32_t storageClass, uint32_t typeId)
{
   uint32_t id = SPIRVEmit_NewId(&c->b);
   uint32_t *p = *w;
   // The first word of a SPIR-V instruction carries its length in words in the upper half and the
   // opcode in the lower half, so this is 0x00040020 for opcode 32.
   p[0] = (4u << 16) | SpvOpTypePointer;
   p[1] = id;
   p[2] = storageClass;
   p[3] = typeId;
   *w = p + 4;
   return id;
}

// Must run before main is opened, because OpFunction refers to the void type and the function type
// made here. Scalars come first, since vectors refer to them, and pointers come last, since they
// refer to both.
void
Urgo2Spirv_DeclareTypes(Ctx *c)
{
   Urgo2Spirv_DeclareScalar(c, SPIRV_TYPE_VOID, SpvOpTypeVoid, 0, 0, 0);
   Urgo2Spirv_DeclareScalar(c, SPIRV_TYPE_BOOL, SpvOpTypeBool, 0, 0, 0);
   Urgo2Spirv_DeclareScalar(c, SPIRV_TYPE_FLOAT, SpvOpTypeFloat, 1, 32, 0);
   Urgo2Spirv_DeclareScalar(c, SPIRV_TYPE_INT, SpvOpTypeInt, 2, 32, 1);
   Urgo2Spirv_DeclareScalar(c, SPIRV_TYPE_UINT, SpvOpTypeInt, 2, 32, 0);
   // float64 is set only for a program that uses doubles, so other programs declare no 64-bit
   // type. A type left out keeps the id 0, and the loops below skip it on that account.
   if (c->float64) {
      Urgo2Spirv_DeclareScalar(c, SPIRV_TYPE_DOUBLE, SpvOpTypeFloat, 1, 64, 0);
   }
   // The 64-bit integer depends on its own device option and not on float64, so a program with
   // doubles can have it on a device where the double type is missing.
   if (c->doubles && c->options->int64) {
      Urgo2Spirv_DeclareScalar(c, SPIRV_TYPE_UINT64, SpvOpTypeInt, 2, 64, 0);
   }
   static const uint32_t bases[] = {SPIRV_TYPE_FLOAT, SPIRV_TYPE_INT, SPIRV_TYPE_UINT,
                                    SPIRV_TYPE_DOUBLE, SPIRV_TYPE_UINT64, SPIRV_TYPE_BOOL};
   for (uint32_t base : bases) {
      for (uint32_t n = 2; n <= 4 && Ty(c, base) != 0; n++) {
         uint32_t id = SPIRVEmit_NewId(&c->b);
         const uint32_t ops[3] = {id, Ty(c, base), n};
         SPIRVEmit_Inst(&c->b, SPIRV_SECTION_TYPE, SpvOpTypeVector, 3, ops);
         // The codes of a base type and its vectors are consecutive: n = 2 lands at base + 1 and n
         // = 4 at base + 3. Reordering the type codes would break this.
         c->b.typeIds[base + n - 1] = id;
      }
   }
   /* The fixed pointer types, written as one run of words each. */
   uint32_t declared = 0;
   for (uint32_t code = 0; code < 24; code++) {
      declared += Ty(c, code) != 0;
   }
   // The two extra places are for the uniform pointers after the loop. The counting loop and the
   // filling loop test the same condition, so the run comes out exactly full.
   uint32_t *w = PointerRun(c, declared + 2);
   for (uint32_t code = 0; code < 24; code++) {
      if (Ty(c, code) != 0) {
         c->privatePtr[code] = PointerInRun(c, &w, SpvStorageClassPrivate, Ty(c, code));
      }
   }
   c->uniformVec4Ptr = PointerInRun(c, &w, SpvStorageClassUniform, Ty(c, SPIRV_TYPE_VEC4));
   c->uniformIvec4Ptr = PointerInRun(c, &w, SpvStorageClassUniform, Ty(c, SPIRV_TYPE_IVEC4));
   c->voidFn = SPIRVEmit_NewId(&c->b);
   const uint32_t fn[2] = {c->voidFn, Ty(c, SPIRV_TYPE_VOID)};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_TYPE, SpvOpTypeFunction, 2, fn);
   // One input and one output pointer for each of the first 12 type codes, plus the input pointer
   // to bool. The first run is full by now, and the function type in between went to the type
   // section.
   w = PointerRun(c, 2 * 12 + 1);
   for (uint32_t code = 0; code < 12; code++) {
      c->inputPtr[code] = PointerInRun(c, &w, SpvStorageClassInput, Ty(c, code));
      c->outputPtr[code] = PointerInRun(c, &w, SpvStorageClassOutput, Ty(c, code));
   }
   c->inputBoolPtr = PointerInRun(c, &w, SpvStorageClassInput, Ty(c, SPIRV_TYPE_BOOL));
}

/*
 * Module preamble, at the first instruction.
 */

void
Urgo2Spirv_Preamble(Ctx *c)
{
   // From here on the handlers refuse declarations that would contradict what this method emits,
   // such as a resource with another type, a new control point count or an immediate array.
   c->preambleDone = true;
   if (c->stage == URGO_STAGE_HULL) {
      c->invocationId = Urgo2Spirv_BuiltinVariable(c, c->inputPtr[SPIRV_TYPE_INT],
                                                   SpvStorageClassInput, SpvBuiltInInvocationId);
      c->phaseInstance =
         Urgo2Spirv_Variable(c, c->privatePtr[SPIRV_TYPE_INT], SpvStorageClassPrivate);
   }
   Urgo2Spirv_PlanStreams(c);
   // SPIR-V prescribes the order that follows: capabilities, extensions, instruction set imports,
   // then the memory model. The calls below append to the header section in that order, so a new
   // capability belongs before the first extension.
   SPIRVEmit_Header(&c->b.sections[SPIRV_SECTION_HEADER], SPIRV_VERSION_1_3, SPIRV_GENERATOR);
   // Demotion needs both a device that offers it and a program that discards; otherwise neither
   // the capability nor the extension is requested, and the module does not depend on an optional
   // feature for nothing.
   bool demote = c->options->demoteAvailable && c->scan->discard;
   Urgo2Spirv_Capability(c, SpvCapShader);
   Urgo2Spirv_Capability(c, SpvCapSampledCubeArray);
   Urgo2Spirv_Capability(c, SpvCapImageBuffer);
   Urgo2Spirv_Capability(c, SpvCapImageGatherExtended);
   Urgo2Spirv_Capability(c, SpvCapImageQuery);
   if (c->doubles) {
      if (c->float64) {
         Urgo2Spirv_Capability(c, SpvCapFloat64);
      }
      if (c->options->int64) {
         Urgo2Spirv_Capability(c, SpvCapInt64);
      }
   }
   bool vertexLayer = Urgo2Spirv_WritesLayerFromVertexStage(c);
   // The refusal only sets the flag. The rest of the preamble is still written, and
   // Urgo2Spirv_TranslateProgram drops the module afterwards.
   if (vertexLayer && !c->options->viewportIndexLayer) {
      /* Drawing everything into layer 0 and viewport 0 would be a wrong picture. */
      Urgo2Spirv_Fail(c, "the device cannot write the render-target layer or the viewport "
                         "index from a vertex or domain shader");
   }
   if (vertexLayer) {
      Urgo2Spirv_Capability(c, SpvCapShaderViewportIndexLayerEXT);
   }
   switch (c->stage) {
   case URGO_STAGE_VERT:
      Urgo2Spirv_Capability(c, SpvCapClipDistance);
      Urgo2Spirv_Capability(c, SpvCapCullDistance);
      Urgo2Spirv_Capability(c, SpvCapDrawParameters);
      break;
   case URGO_STAGE_FRAG:
      if (demote) {
         Urgo2Spirv_Capability(c, SpvCapDemoteToHelperInvocationEXT);
      }
      Urgo2Spirv_Capability(c, SpvCapDerivativeControl);
      Urgo2Spirv_Capability(c, SpvCapGeometry);
      if (c->scan->perSampleInput) {
         Urgo2Spirv_Capability(c, SpvCapSampleRateShading);
      }
      if (Urgo2Spirv_ReadsDistance(c, URGO_SEM_CLIP_DISTANCE)) {
         Urgo2Spirv_Capability(c, SpvCapClipDistance);
      }
      if (Urgo2Spirv_ReadsDistance(c, URGO_SEM_CULL_DISTANCE)) {
         Urgo2Spirv_Capability(c, SpvCapCullDistance);
      }
      Urgo2Spirv_Capability(c, SpvCapMultiViewport);
      Urgo2Spirv_Capability(c, SpvCapInterpolationFunction);
      break;
   case URGO_STAGE_HULL:
   case URGO_STAGE_DOMA:
      Urgo2Spirv_Capability(c, SpvCapTessellation);
      break;
   case URGO_STAGE_GEOM:
      Urgo2Spirv_Capability(c, SpvCapClipDistance);
      Urgo2Spirv_Capability(c, SpvCapCullDistance);
      Urgo2Spirv_Capability(c, SpvCapMultiViewport);
      Urgo2Spirv_Capability(c, SpvCapGeometry);
      Urgo2Spirv_Capability(c, SpvCapGeometryPointSize);
      if (c->streamCount > 1) {
         Urgo2Spirv_Capability(c, SpvCapGeometryStreams);
      }
      break;
   default:
      break;
   }
   if ((c->key->minLodMask[0] | c->key->minLodMask[1]) != 0) {
      Urgo2Spirv_Capability(c, SpvCapMinLod);
   }
   if (c->xfb) {
      Urgo2Spirv_Capability(c, SpvCapTransformFeedback);
   }
   if (c->options->floatControls) {
      Urgo2Spirv_Capability(c, SpvCapSignedZeroInfNanPreserve);
   }
   if (demote) {
      SPIRVEmit_Extension(&c->b, "SPV_EXT_demote_to_helper_invocation");
   }
   if (vertexLayer) {
      SPIRVEmit_Extension(&c->b, "SPV_EXT_shader_viewport_index_layer");
   }
   if (c->options->floatControls) {
      SPIRVEmit_Extension(&c->b, "SPV_KHR_float_controls");
   }
   // The import shares the table of type ids, so instructions can look up the instruction set by
   // code just like a type.
   c->b.typeIds[SPIRV_TYPE_GLSL_STD_450] = SPIRVEmit_ExtInstImport(&c->b, "GLSL.std.450", false);
   const uint32_t mm[2] = {0 /* Logical */, 1 /* GLSL450 */};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_HEADER, SpvOpMemoryModel, 2, mm);

   uint32_t set = Urgo2Spirv_DescriptorSet(c->stage);
   uint32_t binding = 0;
   for (uint32_t i = 0; i < 16; i++) {
      // Bindings are handed out to the used slots only, without gaps: with slots 0, 1 and 3 in
      // use, slot 3 gets binding 2. Code that fills the descriptor set has to count the same way.
      if ((c->scan->cbSlots >> i) & 1) {
         // A slot used without a known size still gets one vec4, as a SPIR-V array must have a
         // length of at least 1.
         uint32_t length = c->scan->cbSizes[i] > 0 ? c->scan->cbSizes[i] : 1;
         SPIRVEmit_UniformBuffer(&c->b, &c->cb[i], SPIRV_TYPE_VEC4, c->uniformVec4Ptr, length,
                                 set, binding++);
      }
   }
   Urgo2Spirv_DeclarePushConstants(c);
   for (uint32_t i = 0; i < 5; i++) {
      uint32_t size = c->bindings->internalSizes[i];
      // An internal buffer is left out when it is empty or when its bit says that it is passed as
      // push constants. Those kept sit behind the 16 program slots in cb and take their binding
      // from the caller's table, not from the running count above.
      if (size == 0 || ((c->key->pushConstantMask >> i) & 1)) {
         continue;
      }
      bool isInt = i == URGO2SPIRV_CB_INT;
      SPIRVEmit_UniformBuffer(&c->b, &c->cb[16 + i], isInt ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_VEC4,
                              isInt ? c->uniformIvec4Ptr : c->uniformVec4Ptr, size, set,
                              c->bindings->bases[i]);
   }
   Urgo2Spirv_DeclareResources(c, set);
   Urgo2Spirv_DeclareUAVs(c, set);
   Urgo2Spirv_DeclareFetches(c, set);
   // All plain temporaries live in one private array of vec4, so a register number is an index
   // into it. A program without temporaries declares none, because an array of length 0 is not
   // valid.
   if (c->tempCount > 0) {
      uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_VEC4), 16, c->tempCount, 0,
                                           SpvStorageClassPrivate);
      c->tempVar = Urgo2Spirv_Variable(c, ptr, SpvStorageClassPrivate);
   }
   Urgo2Spirv_DeclareInterface(c);
}

/*
 * Declarations.
 */

uint32_t
Urgo2Spirv_BuiltinInput(Ctx *c, uint32_t code, uint32_t builtin)
{
   return Urgo2Spirv_BuiltinVariable(c, c->inputPtr[code], SpvStorageClassInput, builtin);
}

/* The coverage masks of a pixel shader and the instance of a geometry shader. */
void
Urgo2Spirv_DeclareSpecialRegister(Ctx *c, uint32_t file)
{
   // Only the output mask is written by the shader. The other two registers that come here are
   // inputs, and the storage class and the Flat decoration below follow from that.
   bool input = file != URGO_FILE_OUTPUT_COVERAGE_MASK;
   uint32_t stage = file == URGO_FILE_INPUT_GS_INSTANCE_ID ? (uint32_t)URGO_STAGE_GEOM
                                                           : (uint32_t)URGO_STAGE_FRAG;
   if (c->stage != stage) {
      Urgo2Spirv_Fail(c, "declaration of file %u in stage %u", file, c->stage);
      return;
   }
   if (file == URGO_FILE_INPUT_GS_INSTANCE_ID) {
      if (c->gsInstanceId == 0) {
         c->gsInstanceId = Urgo2Spirv_BuiltinInput(c, SPIRV_TYPE_INT, SpvBuiltInInvocationId);
      }
      return;
   }
   if (input && c->key->stage.ps.fixedCoverage != 0) {
      return;   /* reads as the key's constant */
   }
   // Input and output coverage are separate variables even though both carry the SampleMask
   // builtin. A repeated declaration finds its id set and does nothing.
   uint32_t *var = input ? &c->sampleMaskIn : &c->sampleMaskOut;
   if (*var != 0) {
      return;
   }
   uint32_t storage = input ? SpvStorageClassInput : SpvStorageClassOutput;
   // Vulkan wants SampleMask as an array of 32-bit integers, hence a pointer to an array of length
   // 1 instead of the plain integer pointer.
   uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_INT), 0, 1, 0, storage);
   *var = Urgo2Spirv_BuiltinVariable(c, ptr, storage, SpvBuiltInSampleMask);
   // Vulkan requires Flat on integer inputs of a fragment shader, because integers cannot be
   // interpolated.
   if (input) {
      Urgo2Spirv_Decorate(c, *var, SpvDecorationFlat, 0, false);
   }
}

void
Urgo2Spirv_Declaration(Ctx *c, const UrgoToken *t)
{
   uint32_t w = t->word0;
   uint32_t file = t->dcl.file;
   // The range word holds the first register in its lower half and the last in its upper half:
   // 0x00050002 covers registers 2 to 5.
   uint32_t first = t->dcl.range & 0xFFFF;
   // This relies on the thread id files having consecutive numbers; a file inserted between them
   // would be treated as compute only as well.
   bool computeOnly = file >= URGO_FILE_INPUT_THREAD_ID &&
                      file <= URGO_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED;
   if ((computeOnly && c->stage != URGO_STAGE_COMP) ||
       (file == URGO_FILE_PRIMID &&
        (c->stage == URGO_STAGE_VERT || c->stage == URGO_STAGE_COMP)) ||
       ((file == URGO_FILE_OUTDEPTH || file == URGO_FILE_OUTPUT_DEPTH_GREATER_EQUAL ||
         file == URGO_FILE_OUTPUT_DEPTH_LESS_EQUAL) &&
        c->stage != URGO_STAGE_FRAG)) {
      Urgo2Spirv_Fail(c, "declaration of file %u in stage %u", file, c->stage);
      return;
   }
   switch (file) {
   case URGO_FILE_OUT:
      if (c->stage == URGO_STAGE_GEOM && first < kInterfaceRegisters) {
         // Bit 26 tells that a semantic word is present, and only then does that word carry a
         // stream number from 0 to 3. Otherwise the output belongs to stream 0.
         uint32_t stream = (w & (1u << 26)) ? (t->dcl.semantic >> 24) & 3 : 0;
         uint32_t last = t->dcl.range >> 16;
         for (uint32_t r = first; r <= last && r < kInterfaceRegisters; r++) {
            // The component mask is added to what is there, since several declarations may each
            // cover part of a register: xy (3) followed by z (4) leaves 7. The registers past
            // kInterfaceRegisters are cut off by the loop condition.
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
      // The bound on index has to be tested first, as the tests after it use index on the arrays.
      // Outside a hull phase the declaration must come before the first instruction: the zero
      // stores go to the current end of the body, and later they would wipe values already
      // written.
      if (index >= kMaxTempx || size == 0 || size > 4096 ||
          (c->tempxVar[index] != 0 && !again) || (c->preambleDone && !c->phaseOpen)) {
         Urgo2Spirv_Fail(c, "indexable temporary %u of size %u refused", index, size);
         return;
      }
      // A repeat with the same size in a later phase reuses the existing variable; only the stores
      // below are emitted again, so the phase starts from zeros and not from what an earlier phase
      // left.
      if (!again) {
         uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_VEC4), 16, size, 0,
                                              SpvStorageClassPrivate);
         c->tempxVar[index] = Urgo2Spirv_Variable(c, ptr, SpvStorageClassPrivate);
         c->tempxSize[index] = size;
      }
      uint32_t zero = SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4);
      /* Declared after its phase returned (past an unknown section): nothing runs there. */
      for (uint32_t i = 0; i < size && i < 100 && c->b.blockOpen; i++) {
         Urgo2Spirv_Store(c,
                          SPIRVEmit_AccessChain(&c->b, c->privatePtr[SPIRV_TYPE_VEC4],
                                                c->tempxVar[index], 0,
                                                SPIRVEmit_ConstantInt(&c->b, (int32_t)i)),
                          zero);
      }
      break;
   }
   case URGO_FILE_PRIMID:
      if (c->primId == 0) {
         c->primId = Urgo2Spirv_BuiltinInput(c, SPIRV_TYPE_INT, SpvBuiltInPrimitiveId);
         // The primitive id is an integer input, so in a fragment shader it needs Flat; the other
         // stages do not take the decoration.
         if (c->stage == URGO_STAGE_FRAG) {
            Urgo2Spirv_Decorate(c, c->primId, SpvDecorationFlat, 0, false);
         }
      }
      break;
   case URGO_FILE_OUTDEPTH:
   case URGO_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
   case URGO_FILE_OUTPUT_DEPTH_LESS_EQUAL:
      // The three depth files share one variable, as SPIR-V has a single FragDepth builtin. Which
      // of them was declared matters only for the execution mode, chosen through depthMode.
      if (c->fragDepth == 0) {
         c->fragDepth = Urgo2Spirv_BuiltinVariable(c, c->outputPtr[SPIRV_TYPE_FLOAT],
                                                   SpvStorageClassOutput, SpvBuiltInFragDepth);
      }
      break;
   case URGO_FILE_INPUT_THREAD_ID:
      c->threadId = c->threadId
                       ? c->threadId
                       : Urgo2Spirv_BuiltinInput(c, SPIRV_TYPE_UVEC3, SpvBuiltInGlobalInvocationId);
      break;
   case URGO_FILE_INPUT_THREAD_GROUP_ID:
      c->groupId = c->groupId ? c->groupId
                              : Urgo2Spirv_BuiltinInput(c, SPIRV_TYPE_UVEC3, SpvBuiltInWorkgroupId);
      break;
   case URGO_FILE_INPUT_THREAD_ID_IN_GROUP:
      c->localId = c->localId
                      ? c->localId
                      : Urgo2Spirv_BuiltinInput(c, SPIRV_TYPE_UVEC3, SpvBuiltInLocalInvocationId);
      break;
   case URGO_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED:
      c->localIndex =
         c->localIndex ? c->localIndex
                       : Urgo2Spirv_BuiltinInput(c, SPIRV_TYPE_UINT, SpvBuiltInLocalInvocationIndex);
      break;
   case URGO_FILE_NULL:
   case URGO_FILE_RASTERIZER:
   case URGO_FILE_STREAM:
      Log_Warning("Declaration Type Not Yet Implemented: %u\n", file);
      Urgo2Spirv_Fail(c, "declaration of file %u", file);
      break;
   case URGO_FILE_RES:
      // The type and stride are only noted here; no image is declared until the preamble. Slots
      // from 128 upwards are ignored, which keeps the index inside the arrays and the two 64-bit
      // mask words.
      if (first < 128) {
         uint32_t r = t->dcl.resource;
         // Slot 70, for example, is bit 6 of the second mask word.
         bool forced = (c->key->forcedFloatMask[first / 64] >> (first % 64)) & 1;
         // Either of the two top bits marks a buffer without a typed format, which is read as
         // unsigned integers. Otherwise bits 8 to 11 give the return type.
         uint32_t declared = (r >> 30) != 0 ? (uint32_t)URGO_RET_UINT : (r >> 8) & 0xF;
         uint8_t ret = (uint8_t)(forced ? (uint32_t)URGO_RET_UNORM : declared);
         // Bit 31 marks a structured buffer, whose stride arrives in bytes and is kept in 32-bit
         // words: 32 bytes become 8. The other kinds keep stride 0.
         uint32_t stride = (r >> 31) != 0 ? t->dcl.valueA / 4 : 0;
         if (c->preambleDone && (ret != c->resReturn[first] || stride != c->resStride[first])) {
            /* Its image is declared already: its instructions would disagree with it. */
            Urgo2Spirv_Fail(c, "resource %u declared again with another type", first);
            return;
         }
         c->resReturn[first] = ret;
         c->resStride[first] = stride;
      }
      break;
   case URGO_FILE_SAMP:
      break;
   case URGO_FILE_UAV:
      if (first < 64) {
         uint32_t u = t->dcl.uav;
         uint32_t kind = u & 0xF;
         uint8_t ret =
            (uint8_t)(kind != URGO_UAV_TYPED ? (uint32_t)URGO_RET_UINT : (u >> 12) & 0xF);
         uint32_t stride = kind == URGO_UAV_STRUCTURED ? t->dcl.valueA / 4 : 0;
         // As with resources, an identical repeat after the preamble is accepted. The coherent
         // flag is compared too, because it is part of what was noted for the declaration.
         if (c->preambleDone && (ret != c->uavReturn[first] || stride != c->uavStride[first] ||
                                 (bool)((u >> 16) & 1) != c->uavCoherent[first])) {
            Urgo2Spirv_Fail(c, "UAV %u declared again with another type", first);
            return;
         }
         c->uavReturn[first] = ret;
         c->uavStride[first] = stride;
         c->uavCoherent[first] = (u >> 16) & 1;
      }
      break;
   case URGO_FILE_THREAD_GROUP_SHARED_MEMORY: {
      bool structured = (t->dcl.sharedKind & 0xF) != 0;
      // The product is formed in 64 bits so that a large stride times a large count cannot wrap
      // round to a small size and pass the limit. A stride of 16 bytes with 100 elements gives 400
      // words.
      uint64_t words = structured ? (uint64_t)t->dcl.valueA * t->dcl.valueB / 4
                                  : t->dcl.valueA / 4;
      // Each slot may be declared once, with 1 to 8192 words, which is 32 KB at most. The slot
      // number is tested first because it indexes sharedVar.
      if (first >= 32 || c->sharedVar[first] != 0 || words == 0 || words > 8192 ||
          c->stage != URGO_STAGE_COMP) {
         Urgo2Spirv_Fail(c, "shared memory %u of %u words refused", first, (uint32_t)words);
         return;
      }
      // The pointer to a single word is the same for all shared variables, so it is made at the
      // first declaration and kept.
      if (c->sharedPtr == 0) {
         c->sharedPtr = Urgo2Spirv_PointerTo(c, SpvStorageClassWorkgroup, Ty(c, SPIRV_TYPE_UINT));
      }
      uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_UINT), 0, (uint32_t)words, 0,
                                           SpvStorageClassWorkgroup);
      c->sharedVar[first] = Urgo2Spirv_Variable(c, ptr, SpvStorageClassWorkgroup);
      c->sharedWords[first] = (uint32_t)words;
      // A stride of 0 marks the memory as raw; a structured one keeps its element size in words.
      c->sharedStride[first] = structured ? t->dcl.valueA / 4 : 0;
      break;
   }
   case URGO_FILE_INPUT_DOMAIN_POINT:
      if (c->stage != URGO_STAGE_DOMA) {
         Urgo2Spirv_Fail(c, "domain point outside a domain shader");
      } else if (c->tessCoord == 0) {
         c->tessCoord = Urgo2Spirv_BuiltinInput(c, SPIRV_TYPE_VEC3, SpvBuiltInTessCoord);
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
      // Files with a higher number than shared memory are unknown and refuse the program. Lower
      // ones that have no case above need nothing at declaration and pass silently.
      if (file > URGO_FILE_THREAD_GROUP_SHARED_MEMORY) {
         Log_Warning("Declaration Type Not Yet Implemented: %u\n", file);
         Urgo2Spirv_Fail(c, "declaration of file %u", file);
      }
      break;
   }
}

/* Two doubles per four words, low word first; without Float64 they are rounded to floats. */
void
Urgo2Spirv_ImmediateDoubles(Ctx *c, ImmRecord *rec)
{
   double d[2];
   for (uint32_t k = 0; k < 2; k++) {
      // The low word comes first: words 0x00000000 and 0x3FF00000 join to 0x3FF0000000000000,
      // which is 1.0.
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

// Turns each group of four words into one constant register and appends it to the list in the
// context, so registers are numbered in the order in which the tokens appear. The indexable array
// is a separate case that becomes a single private variable.
void
Urgo2Spirv_Immediate(Ctx *c, const UrgoToken *t)
{
   uint32_t type = (t->word0 >> 18) & 0xF;
   const uint32_t *v = t->imm.values;
   uint32_t n = t->imm.count;
   if (type == URGO_IMM_ARRAY32) {
      // A program may have one such array, made of whole vec4 groups. It has to come before the
      // first instruction, because the store that fills it is written at the current end of main.
      if (c->immxVar != 0 || n < 4 || n % 4 != 0 || c->preambleDone) {
         Urgo2Spirv_Fail(c, "indexable immediate array refused");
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
      c->immxVar = Urgo2Spirv_Variable(c, ptr, SpvStorageClassPrivate);
      c->immxLength = count;
      // Fills the whole array with a single store of a constant. The variable was made without an
      // initialiser, so its contents are undefined before this store.
      Urgo2Spirv_Store(c, c->immxVar, array);
      return;
   }
   if (type > URGO_IMM_DOUBLE) {
      Urgo2Spirv_Fail(c, "immediates of type %u are not translated", type);
      return;
   }
   // Six words give one register; the two left over do not fill a group and produce none.
   for (uint32_t i = 0; i + 4 <= n; i += 4) {
      if (c->immCount >= kMaxImm) {
         Urgo2Spirv_Fail(c, "too many immediates");
         return;
      }
      // The capacity goes 0, 16, 32 and so on. Growing may move the list, so a pointer to a record
      // must not be kept while more immediates can arrive.
      if (c->immCount == c->immCapacity) {
         /* Most programs hold a few immediates: grow the list as they come. */
         c->immCapacity = c->immCapacity == 0 ? 16 : 2 * c->immCapacity;
         c->imm = static_cast<ImmRecord *>(
            Util_SafeRealloc(c->imm, c->immCapacity * sizeof(ImmRecord)));
      }
      ImmRecord *rec = &c->imm[c->immCount++];
      // The raw words are kept beside the constant's id, and the double case below reads its bits
      // from this copy, so the copy has to come first.
      memcpy(rec->words, v + i, sizeof rec->words);
      if (type == URGO_IMM_DOUBLE) {
         Urgo2Spirv_ImmediateDoubles(c, rec);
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
Urgo2Spirv_Property(Ctx *c, const UrgoToken *t)
{
   uint32_t id = (t->word0 >> 11) & 0xFF;
   const uint32_t *v = t->property.values;
   switch (id) {
   case URGO_PROP_GS_INPUT_PRIMITIVE:
      c->gsInputPrimitive = v[0];
      {
         static const uint32_t vertices[5] = {1, 2, 3, 4, 6};
         // Values 0 to 4 name a primitive and take their vertex count from the table, so 4 means 6
         // vertices. Higher values are patches, where 5 means 1 control point and 36 means 32.
         c->gsVertices = v[0] < 5 ? vertices[v[0]] : v[0] - 4;
      }
      if (c->gsVertices == 0 || c->gsVertices > 32) {
         Urgo2Spirv_Fail(c, "geometry input primitive %u", v[0]);
      }
      break;
   case URGO_PROP_GS_OUTPUT_PRIMITIVE:
      c->gsOutputPrimitive = v[0];
      // The token is given once per stream, and the highest stream number decides: stream 2 makes
      // the count 3, and a later token for stream 0 does not lower it.
      if (v[1] < 4 && v[1] + 1 > c->streamCount) {
         c->streamCount = v[1] + 1;
      }
      // Urgo2Spirv_Finish uses the stored value as an index into a table of three modes, so this
      // check keeps the index in range.
      if (v[0] > 2) {
         Urgo2Spirv_Fail(c, "geometry output primitive %u", v[0]);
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
      // The counts are fixed once the preamble has declared the interface, so a later property is
      // refused. A count of 0 is taken as 1.
      if (v[0] > 32 || c->preambleDone) {
         Urgo2Spirv_Fail(c, "control point count %u", v[0]);
      } else if (id == URGO_PROP_INPUT_CONTROL_POINT_COUNT) {
         c->inputControlPoints = v[0] > 0 ? v[0] : 1;
      } else {
         c->outputControlPoints = v[0] > 0 ? v[0] : 1;
      }
      break;
   case URGO_PROP_TESS_DOMAIN:
   case URGO_PROP_TESS_PARTITIONING:
   case URGO_PROP_TESS_OUTPUT_PRIMITIVE:
      // Accepted values are used unchecked as table indices in Urgo2Spirv_Finish. Whoever allows a
      // further value here must give it an entry there.
      if (!UrgoScan_TessPropertyNamed(id, v[0])) {
         Urgo2Spirv_Fail(c, "tessellation property %u value %u", id, v[0]);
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
      // The count belongs to the phase opened last. Outside a phase there is no record to put it
      // in, and phaseCount - 1 might not name one, so the property is ignored.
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
      // Known properties without a case of their own are skipped; numbers past the last known one
      // refuse the program.
      if (id > URGO_PROP_THREAD_GROUP_COUNT) {
         Urgo2Spirv_Fail(c, "property %u", id);
      }
      break;
   }
}

/*
 * A geometry invocation writes at most its output vertices of every
 * output; past the device's total output components no pipeline can be
 * made, so the vertex count comes down to what fits. Each declared output
 * component counts, the point size this translator adds included. With
 * more than one stream only twice the budget is held against it.
 */
void
Urgo2Spirv_BudgetOutputVertices(Ctx *c)
{
   uint32_t budget = c->options->maxGeometryTotalOutputComponents;
   uint32_t perVertex = c->pointSize != 0 ? 1 : 0;
   for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
      // Counts the components set in the register's output mask, so a register that uses xyz adds
      // 3.
      perVertex += (uint32_t)__builtin_popcount(Urgo2Spirv_InterfaceMask(c, true, r));
   }
   // A budget of 0 leaves the vertex count alone, and without any output there is nothing to
   // divide by.
   if (budget == 0 || perVertex == 0) {
      return;
   }
   uint64_t allowed = c->streamCount > 1 ? 2ull * budget : budget;
   if ((uint64_t)c->gsMaxVertices * perVertex <= allowed) {
      return;
   }
   Log_InfoThrottled(&gBudgetVerticesLogged, "Max GS vertices = %u\n", c->gsMaxVertices);
   Log_InfoThrottled(&gBudgetComponentsLogged, "Components/vertex = %u\n", perVertex);
   Log_InfoThrottled(&gBudgetInvocationLogged, "Max components/invocation = %u\n", budget);
   // With a budget of 1024 and 17 components per vertex, 100 vertices would need 1700, so the
   // count drops to 1024 / 17 = 60. With two streams 2048 is allowed and the 100 stay. At least
   // one vertex is kept even when a single one exceeds the budget.
   uint32_t fits = (uint32_t)(allowed / perVertex);
   c->gsMaxVertices = fits > 0 ? fits : 1;
}

/* Writes the execution modes and the entry point and closes the interface. */
void
Urgo2Spirv_Finish(Ctx *c)
{
   static const uint32_t models[] = {0 /* Vertex */, 4 /* Fragment */, 3 /* Geometry */,
                                     1 /* TessellationControl */,
                                     2 /* TessellationEvaluation */, 5 /* GLCompute */};
   // The entry point names its interface variables, and these can be added while instructions are
   // translated, so it is written only after the last of them. The models table is ordered by
   // stage number.
   SPIRVEmit_EntryPoint(&c->b, models[c->stage], c->interfaceCount, c->interfaceIds);
   c->interfaceClosed = true;
   switch (c->stage) {
   case URGO_STAGE_FRAG:
      Urgo2Spirv_ExecMode(c, SpvModeOriginUpperLeft, 0, 0, 0, 0);
      if (c->earlyTests) {
         Urgo2Spirv_ExecMode(c, SpvModeEarlyFragmentTests, 0, 0, 0, 0);
      }
      if (c->fragDepth != 0) {
         Urgo2Spirv_ExecMode(c, SpvModeDepthReplacing, 0, 0, 0, 0);
         // Modes 2 and 3 add the promise that the shader only raises or only lowers the depth.
         // Mode 1 makes no such promise and gets DepthReplacing alone.
         if (c->depthMode == 2) {
            Urgo2Spirv_ExecMode(c, SpvModeDepthGreater, 0, 0, 0, 0);
         } else if (c->depthMode == 3) {
            Urgo2Spirv_ExecMode(c, SpvModeDepthLess, 0, 0, 0, 0);
         }
      }
      break;
   case URGO_STAGE_GEOM: {
      // Has to come before OutputVertices is written below, since it may lower gsMaxVertices.
      Urgo2Spirv_BudgetOutputVertices(c);
      static const uint32_t inputs[] = {
         SpvModeInputPoints,         SpvModeInputLines,      SpvModeTriangles,
         SpvModeInputLinesAdjacency, SpvModeInputTrianglesAdjacency, SpvModeInputPoints,
         SpvModeInputLines,          SpvModeTriangles,       SpvModeInputLinesAdjacency,
         SpvModeTriangles,           SpvModeInputTrianglesAdjacency};
      Urgo2Spirv_ExecMode(
         c, c->gsInputPrimitive < 11 ? inputs[c->gsInputPrimitive] : SpvModeTriangles, 0, 0, 0, 0);
      Urgo2Spirv_ExecMode(c, SpvModeInvocations, 1, c->gsInstances, 0, 0);
      static const uint32_t outputs[] = {SpvModeOutputPoints, SpvModeOutputLineStrip,
                                         SpvModeOutputTriangleStrip};
      Urgo2Spirv_ExecMode(c, outputs[c->gsOutputPrimitive], 0, 0, 0, 0);
      Urgo2Spirv_ExecMode(c, SpvModeOutputVertices, 1, c->gsMaxVertices, 0, 0);
      break;
   }
   case URGO_STAGE_VERT:
      break;
   case URGO_STAGE_COMP:
      Urgo2Spirv_ExecMode(c, SpvModeLocalSize, 3, c->localSize[0], c->localSize[1],
                          c->localSize[2]);
      break;
   case URGO_STAGE_HULL: {
      static const uint32_t spacing[] = {SpvModeSpacingEqual, SpvModeSpacingEqual,
                                         SpvModeSpacingFractionalOdd,
                                         SpvModeSpacingFractionalEven};
      static const uint32_t primitive[] = {SpvModePointMode, SpvModeIsolines,
                                           SpvModeVertexOrderCw, SpvModeVertexOrderCcw};
      Urgo2Spirv_ExecMode(c, spacing[c->tessPartitioning], 0, 0, 0, 0);
      Urgo2Spirv_ExecMode(c, primitive[c->tessOutputPrimitive], 0, 0, 0, 0);
      Urgo2Spirv_ExecMode(c, SpvModeOutputVertices, 1, c->outputControlPoints, 0, 0);
      break;
   }
   case URGO_STAGE_DOMA: {
      static const uint32_t domains[] = {SpvModeIsolines, SpvModeTriangles, SpvModeQuads};
      Urgo2Spirv_ExecMode(c, domains[c->tessDomain], 0, 0, 0, 0);
      break;
   }
   default:
      break;
   }
   if (c->xfb) {
      Urgo2Spirv_ExecMode(c, SpvModeXfb, 0, 0, 0, 0);
   }
   // The mode's literal is the float width in bits, so only 32-bit arithmetic is covered. It
   // depends on the same option as the capability and the extension in the preamble, which it
   // needs.
   if (c->options->floatControls) {
      Urgo2Spirv_ExecMode(c, SpvModeSignedZeroInfNanPreserve, 1, 32, 0, 0);
   }
}

bool
Urgo2Spirv_Refuse(const char *why, uint32_t value)
{
   Log_Warning("urgo2spirv: %s (%u)\n", why, value);
   return false;
}

/* What the translator cannot take at all, before any word is written. */
bool
Urgo2Spirv_Acceptable(uint32_t stage, const UrgoScanInfo *scan)
{
   if (stage > URGO_STAGE_COMP) {
      return Urgo2Spirv_Refuse("stage not translated", stage);
   }
   // The index is -1 when the program uses no temporaries, so the comparison passes. The limit
   // bounds the array that the preamble declares.
   if (scan->highestIndex[URGO_FILE_TEMP] >= 4096) {
      return Urgo2Spirv_Refuse("too many temporaries",
                               (uint32_t)scan->highestIndex[URGO_FILE_TEMP]);
   }
   return true;
}

// Runs the whole translation on a prepared context and returns words that the caller frees, or
// null. sizeBytes is written only on success; Urgo2Spirv_Translate has set it to 0 before.
uint32_t *
Urgo2Spirv_TranslateProgram(Ctx *c, uint32_t *sizeBytes)
{
   UrgoParser parser;
   // Once the parser has begun, each way out has to pass UrgoParse_End, which is why the stage
   // check below calls it before returning.
   if (!UrgoParse_Begin(&parser, c->program)) {
      return nullptr;
   }
   if (UrgoParse_Stage(&parser) != c->stage) {
      UrgoParse_End(&parser);
      Urgo2Spirv_Refuse("program of another stage", UrgoParse_Stage(&parser));
      return nullptr;
   }
   /* "Nelvor URGO Translator (shader %u)", put together by hand: printf's cost showed. */
   static const char prefix[] = "Nelvor URGO Translator (shader ";
   // The terminator counted in sizeof prefix is not copied, so the text needs at most 10 digits
   // and the closing bracket beyond the prefix. It is passed on with its length and not
   // terminated.
   char text[sizeof prefix + 12];
   memcpy(text, prefix, sizeof prefix - 1);
   uint32_t n = sizeof prefix - 1;
   char digits[10];
   uint32_t d = 0;
   // The digits come out lowest first and are copied back in reverse. The test d == 0 makes shader
   // 0 yield one digit instead of none.
   for (uint32_t v = c->shaderId; d == 0 || v != 0; v /= 10) {
      digits[d++] = (char)('0' + v % 10);
   }
   while (d > 0) {
      text[n++] = digits[--d];
   }
   text[n++] = ')';
   SPIRVEmit_String(&c->b, text, n);
   static const char *const stageNames[] = {"VERT", "FRAG", "GEOM", "HULL", "DOMA", "COMP"};
   SPIRVEmit_String(&c->b, stageNames[c->stage], 4);
   c->doubles = c->scan->doubles != 0;
   c->float64 = c->doubles && c->options->float64;
   Urgo2Spirv_DeclareTypes(c);
   const uint32_t fn[4] = {Ty(c, SPIRV_TYPE_VOID), c->b.mainId, 0, c->voidFn};
   // Main is opened before any token is read, so that declarations can already put stores at its
   // start, such as the zeros of indexable temporaries. The function and its first label must come
   // before those stores.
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
         Urgo2Spirv_Declaration(c, t);
         break;
      case URGO_TOKEN_IMM:
         Urgo2Spirv_Immediate(c, t);
         break;
      case URGO_TOKEN_INST:
         // The preamble is put off until here because it depends on the declarations and
         // properties read so far. Its flag makes sure that it runs once.
         if (!c->preambleDone) {
            Urgo2Spirv_PreambleInMain(c);
         }
         Urgo2Spirv_TranslateInstruction(c, t);
         c->instCount++;
         break;
      case URGO_TOKEN_PROPERTY:
         Urgo2Spirv_Property(c, t);
         break;
      case URGO_TOKEN_SECTION:
         Urgo2Spirv_Section(c, t);
         break;
      default:
         break;
      }
   }
   bool malformed = parser.malformed;
   UrgoParse_End(&parser);
   if (malformed) {
      Urgo2Spirv_Fail(c, "malformed program");
   }
   // The preamble runs only at an instruction, so without one the module would lack its header and
   // memory model.
   if (!c->failed && !c->preambleDone) {
      Urgo2Spirv_Fail(c, "program without instructions");
   }
   // Flow is checked at the end of the program and may still refuse it, so the flag is tested once
   // more below before anything is assembled.
   if (!c->failed) {
      Urgo2Spirv_FlowFinish(c);
   }
   if (c->failed) {
      return nullptr;
   }
   Urgo2Spirv_Finish(c);

   uint32_t size = 0;
   uint32_t *words = SPIRVEmit_Assemble(&c->b, !c->options->privateInstructions, &size);
   if (qelGlobals.config.qel_shim_validateSpirv && !c->scan->rasterizerSampleInfo &&
       !c->scan->rasterizerSamplePosition) {
      const char *lib = qelGlobals.config.qel_spirv_libSPIRVTools;
      // With no library configured the module is returned unchecked, and the warning about it
      // appears once and not for every shader.
      if (lib == nullptr || lib[0] == '\0') {
         if (!gValidationSkipLogged) {
            gValidationSkipLogged = true;
            Log_Warning("urgo2spirv: qel.spirv.libSPIRVTools unset, skipping SPIR-V "
                        "validation\n");
         }
      } else {
         uint32_t checkSize = 0;
         // The check works on an assembly of its own with the flag always true, while the words
         // returned were assembled according to the private instruction option. The size is in
         // bytes, hence the division by 4 for the validator.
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

}  // namespace urgo2spirv

using namespace urgo2spirv;


// Gives the SPIR-V dimension for a resource kind. One-dimensional kinds become 2D images, so code
// that addresses them has to supply a second coordinate. Whether an image is arrayed or
// multisampled is lost here and must be taken from the kind itself. Only the listed kinds may be
// passed.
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
   // memset sets bytes, so each output type becomes 1 only as long as the elements are one byte
   // wide. The rest of the key is left as the caller set it.
   memset(key->stage.ps.psOutputTypes, 1, sizeof key->stage.ps.psOutputTypes);
}

// Sets up the context, runs the translation and cleans up in the same way for success and failure.
// The returned words are separate from the recycled context and belong to the caller. All the
// inputs are only borrowed for the duration of the call.
uint32_t *
Urgo2Spirv_Translate(uint32_t shaderId, uint32_t stage, const uint32_t *program,
                     const UrgoScanInfo *scan, const Urgo2SpirvBindings *bindings,
                     const Urgo2SpirvKey *key, const UrgoInterface *iface,
                     const Urgo2SpirvExtraBases *extraBases, const Urgo2SpirvOptions *options,
                     uint32_t *sizeBytes)
{
   *sizeBytes = 0;
   URGO_VALIDATE(program, "Urgo2Spirv_Translate");
   // Refused before the context is taken, so these early returns have nothing to release.
   if (scan->dynamicLinkage) {
      if (!gDynamicLinkLogged) {
         gDynamicLinkLogged = true;
         Log_Warning("urgo2spirv: Dynamic shader linking is not supported.\n");
      }
      return nullptr;
   }
   if (!Urgo2Spirv_Acceptable(stage, scan)) {
      return nullptr;
   }
   Ctx *c = spareContext.ctx;
   // The record is marked as taken, so a second translation started on this thread before the
   // first is done would allocate its own instead of overwriting this one.
   spareContext.ctx = nullptr;
   if (c == nullptr) {
      c = static_cast<Ctx *>(Util_SafeMalloc(sizeof(Ctx)));
   }
   // Only the leading part of the record is cleared, and the tessellation part only for the two
   // stages that get it below. The rest still holds data of the previous translation, so a new
   // field that must start at 0 has to be placed inside a cleared range.
   memset(c, 0, kUrgo2SpirvClearedBytes);
   if (stage == URGO_STAGE_HULL || stage == URGO_STAGE_DOMA) {
      memset(reinterpret_cast<char *>(c) + kUrgo2SpirvTessFirst, 0,
             kUrgo2SpirvTessEnd - kUrgo2SpirvTessFirst);
   }
   c->shaderId = shaderId;
   c->stage = stage;
   c->program = program;
   c->scan = scan;
   c->bindings = bindings;
   c->key = key;
   c->iface = iface;
   c->options = options;
   // extraBases is read only if the key asks for extra constants; otherwise the three bases are
   // set to -1.
   c->extra = key->extraConstantVec4s != 0 ? *extraBases : Urgo2SpirvExtraBases{-1, -1, -1};
   // The values from here on stand for properties the program may leave out. A geometry shader
   // without an instance count, for example, runs with 1.
   c->localSize[0] = c->localSize[1] = c->localSize[2] = 1;
   c->gsInstances = 1;
   c->streamCount = 1;
   c->gsMaxVertices = 1;
   c->hullRange = -1;
   c->gsVertices = 1;
   c->inputControlPoints = 1;
   c->outputControlPoints = 1;
   // A highest index of 5 means 6 registers, and -1, for none used, gives 0, so the preamble
   // declares no array.
   c->tempCount = (uint32_t)(scan->highestIndex[URGO_FILE_TEMP] + 1);
   // The plain depth output wins if several kinds are declared, since it promises nothing about
   // the direction in which the depth changes.
   if (scan->highestIndex[URGO_FILE_OUTDEPTH] >= 0) {
      c->depthMode = 1;
   } else if (scan->highestIndex[URGO_FILE_OUTPUT_DEPTH_GREATER_EQUAL] >= 0) {
      c->depthMode = 2;
   } else if (scan->highestIndex[URGO_FILE_OUTPUT_DEPTH_LESS_EQUAL] >= 0) {
      c->depthMode = 3;
   }
   SPIRVEmit_Init(&c->b, true);
   uint32_t *words = Urgo2Spirv_TranslateProgram(c, sizeBytes);
   while (c->b.saveDepth > 0) {
      SPIRVEmit_PopFunction(&c->b);   /* a refusal inside a hull phase leaves main saved */
   }
   SPIRVEmit_Destroy(&c->b);
   // The list of immediates is not carried over to the next translation, so it is released before
   // the record is kept. It is null if there were none.
   free(c->imm);
   // The place can be occupied only if another translation ran on this thread in the meantime; one
   // spare record is enough, and the other is freed.
   if (spareContext.ctx == nullptr) {
      spareContext.ctx = c;
   } else {
      free(c);
   }
   if (words == nullptr) {
      *sizeBytes = 0;
   }
   return words;
}
