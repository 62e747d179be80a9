/*
 * urgo2spirvStage.cpp --
 *
 *    The stage interface of the URGO-to-SPIR-V translator: the Input and
 *    Output variables of each interface file, clip and cull distances,
 *    stream output, vertex fetch, indexed register ranges, the capture
 *    slot, and the reads and writes of registers: source operands and
 *    instruction destinations.
 */

#include "urgo2spirvInt.h"
#include "urgoPrint.h"

namespace urgo2spirv {

/*
 * Stage interface.
 */

uint32_t
Urgo2Spirv_InterfaceMask(Ctx *c, bool output, uint32_t r)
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
Urgo2Spirv_BuiltinOf(Ctx *c, bool output, uint32_t semantic, uint32_t count, uint32_t *typeCode)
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
      if (semantic == URGO_SEM_SAMPLE && c->stage == URGO_STAGE_FRAG) {
         *typeCode = SPIRV_TYPE_INT;
         return SpvBuiltInSampleId;
      }
   }
   if (count == 1 && (semantic == URGO_SEM_LAYER || semantic == URGO_SEM_VIEWPORTINDEX) &&
       (output ? Urgo2Spirv_LastBeforeRaster(c) : c->stage == URGO_STAGE_FRAG)) {
      /* What the rasterizer routes by, and what a pixel shader reads of it. */
      *typeCode = SPIRV_TYPE_INT;
      return semantic == URGO_SEM_LAYER ? SpvBuiltInLayer : SpvBuiltInViewportIndex;
   }
   if (output && count == 1 && semantic == URGO_SEM_PRIM_ID && c->stage == URGO_STAGE_GEOM) {
      *typeCode = SPIRV_TYPE_INT; /* the pixel shader's PrimitiveId */
      return SpvBuiltInPrimitiveId;
   }
   return -1;
}

/* The stages whose outputs can reach the rasterizer. */
bool
Urgo2Spirv_LastBeforeRaster(const Ctx *c)
{
   return c->stage == URGO_STAGE_VERT || c->stage == URGO_STAGE_DOMA || c->stage == URGO_STAGE_GEOM;
}

/*
 * A vertex or domain shader that writes the render-target layer or the
 * viewport index to the rasterizer (a geometry shader always can).
 */
bool
Urgo2Spirv_WritesLayerFromVertexStage(Ctx *c)
{
   if ((c->stage != URGO_STAGE_VERT && c->stage != URGO_STAGE_DOMA) ||
       Urgo2Spirv_VertexCapture(c) || c->rasterStream == 255) {
      return false;
   }
   for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
      for (uint32_t k = 0; k < 4; k++) {
         uint32_t s = c->scan->outputSemantics[r][k];
         if (((c->scan->outputMask >> r) & 1) &&
             (s == URGO_SEM_LAYER || s == URGO_SEM_VIEWPORTINDEX)) {
            return true;
         }
      }
   }
   return false;
}

void
Urgo2Spirv_DecorateInterpolation(Ctx *c, uint32_t id, uint32_t mode)
{
   switch (mode) {
   case URGO_INTERP_CONSTANT:
      Urgo2Spirv_Decorate(c, id, SpvDecorationFlat, 0, false);
      break;
   case URGO_INTERP_LINEAR:
      Urgo2Spirv_Decorate(c, id, SpvDecorationNoPerspective, 0, false);
      break;
   case URGO_INTERP_LINEAR_CENTROID:
      Urgo2Spirv_Decorate(c, id, SpvDecorationNoPerspective, 0, false);
      Urgo2Spirv_Decorate(c, id, SpvDecorationCentroid, 0, false);
      break;
   case URGO_INTERP_LINEAR_SAMPLE:
      Urgo2Spirv_Decorate(c, id, SpvDecorationNoPerspective, 0, false);
      Urgo2Spirv_Decorate(c, id, SpvDecorationSample, 0, false);
      break;
   case URGO_INTERP_PERSPECTIVE_CENTROID:
      Urgo2Spirv_Decorate(c, id, SpvDecorationCentroid, 0, false);
      break;
   case URGO_INTERP_PERSPECTIVE_SAMPLE:
      Urgo2Spirv_Decorate(c, id, SpvDecorationSample, 0, false);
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
   Urgo2Spirv_Decorate(c, id, SpvDecorationXfbBuffer, buffer, true);
   Urgo2Spirv_Decorate(c, id, SpvDecorationXfbStride, c->key->streamOutput->strides[buffer], true);
   Urgo2Spirv_Decorate(c, id, SpvDecorationOffset, offset * 4, true);
   if (c->streamCount > 1) {
      Urgo2Spirv_Decorate(c, id, SpvDecorationStream, stream, true);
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

/*
 * The Output variables of one register's captured components on a
 * stream that is not the interface's: one per group captured together
 * (a single component when none was), at the register's location unless
 * 'used' (the components taken at each location) has it, then at the
 * highest free one. False when no location is left.
 */
bool
Urgo2Spirv_DeclareStreamOutput(Ctx *c, uint8_t *used, uint32_t s, uint32_t r)
{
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
            Urgo2Spirv_Fail(c, "no output location left for stream %u", s);
            return false;
         }
      }
      used[loc] |= bits;
      uint32_t id =
         Urgo2Spirv_Variable(c, c->outputPtr[SPIRV_TYPE_FLOAT + count - 1], SpvStorageClassOutput);
      SPIRVEmit_DecorateLocation(&c->b, id, loc, k);
      Urgo2Spirv_AddInterface(c, id);
      Urgo2Spirv_DecorateXfb(c, id, c->soBuffer[s][r][k] - 1u, c->soOffset[s][r][k], s);
      for (uint32_t j = 0; j < count; j++) {
         c->soVar[s][r][k + j] = {id, (uint8_t)k, (uint8_t)count, (uint8_t)SPIRV_TYPE_FLOAT, 0};
      }
      k += count - 1;
   }
   return true;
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
         if (!Urgo2Spirv_DeclareStreamOutput(c, used, s, r)) {
            return;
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
      for (uint32_t regs = c->scan->outputMask; regs != 0; regs &= regs - 1) {
         uint32_t r = (uint32_t)__builtin_ctz(regs);
         c->streamDeclared[0][r] = (uint8_t)Urgo2Spirv_InterfaceMask(c, true, r);
      }
   }
   if (c->xfb) {
      memset(c->soBuffer, 0, sizeof c->soBuffer);
      memset(c->soOffset, 0, sizeof c->soOffset);
      memset(c->soGroup, 0, sizeof c->soGroup);
      memset(c->soVar, 0, sizeof c->soVar);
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
Urgo2Spirv_DeclareFile(Ctx *c, bool output)
{
   const uint8_t(*sem)[4] = output ? c->scan->outputSemantics : c->scan->inputSemantics;
   IfaceVar(*vars)[4] = output ? c->outVar : c->inVar;
   uint32_t storage = output ? SpvStorageClassOutput : SpvStorageClassInput;
   uint32_t stream = c->ifaceStream;
   /* A register the program does not declare has no components: only declared ones are walked. */
   for (uint32_t regs = output ? c->scan->outputMask : c->scan->inputMask; regs != 0;
        regs &= regs - 1) {
      uint32_t r = (uint32_t)__builtin_ctz(regs);
      uint32_t m = Urgo2Spirv_InterfaceMask(c, output, r);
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
         int32_t builtin = Urgo2Spirv_BuiltinOf(c, output, semantic, count, &scalar);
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
               Urgo2Spirv_Decorate(c, id, SpvDecorationFlat, 0, false);
            }
         } else {
            id = Urgo2Spirv_Variable(c, ptr, storage);
            /* Dual-source blending takes targets 0 and 1 as the two sources of location 0. */
            bool dual = output && c->stage == URGO_STAGE_FRAG && r < 2 &&
                        c->key->stage.ps.dualSourceBlend != 0;
            SPIRVEmit_DecorateLocation(&c->b, id, dual ? 0 : r, k);
            if (dual) {
               Urgo2Spirv_Decorate(c, id, SpvDecorationIndex, r, true);
            }
            Urgo2Spirv_AddInterface(c, id);
            if (c->stage == URGO_STAGE_FRAG && !output) {
               Urgo2Spirv_DecorateInterpolation(c, id, c->inInterp[r]);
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
Urgo2Spirv_VarPointer(Ctx *c, const IfaceVar &v, int32_t vertex)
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
Urgo2Spirv_CachedVector(uint32_t cached[4], const IfaceVar &v)
{
   return v.distance == 0 && v.first < 4 ? &cached[v.first] : nullptr;
}

uint32_t
Urgo2Spirv_LoadComponent(Ctx *c, const IfaceVar &v, uint32_t comp, uint32_t *cachedVector,
                         int32_t vertex)
{
   uint32_t value;
   if (v.distance != 0) {
      return Urgo2Spirv_Load(c, SPIRV_TYPE_FLOAT, Urgo2Spirv_DistancePointer(c, v, false, vertex));
   }
   if (v.count == 1 || cachedVector == nullptr) {
      value = Urgo2Spirv_Load(c, v.typeCode, Urgo2Spirv_VarPointer(c, v, vertex));
   } else {
      if (*cachedVector == 0) {
         *cachedVector =
            Urgo2Spirv_Load(c, v.typeCode + v.count - 1, Urgo2Spirv_VarPointer(c, v, vertex));
      }
      value = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, v.typeCode, *cachedVector,
                            comp - v.first);
   }
   if (v.typeCode == SPIRV_TYPE_BOOL) {
      /* A true front face reads as all ones, as the guest expects. */
      value = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_INT, value,
                            SPIRVEmit_ConstantInt(&c->b, -1), SPIRVEmit_ConstantInt(&c->b, 0));
      return Urgo2Spirv_Bitcast(c, SPIRV_TYPE_FLOAT, value);
   }
   return v.typeCode == SPIRV_TYPE_FLOAT ? value : Urgo2Spirv_Bitcast(c, SPIRV_TYPE_FLOAT, value);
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
         Urgo2Spirv_Fail(c, "vertex fetch %u of register %u", l, r);
         return;
      }
      uint32_t type = c->key->stage.vsInputTypes[r];
      uint32_t code = type == 2 ? SPIRV_TYPE_INT : type == 3 ? SPIRV_TYPE_UINT : SPIRV_TYPE_FLOAT;
      uint32_t index = SPIRVEmit_ImageType(&c->b, SpvDimBuffer, SpvImageFormatUnknown, false,
                                           code, false, true);
      const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&c->b, index);
      c->fetchVar[l] = Urgo2Spirv_Variable(c, rec->imagePointerId, SpvStorageClassUniformConstant);
      Urgo2Spirv_DecorateBinding(c, c->fetchVar[l], set, c->bindings->vertexFetchBase + l);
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
      index = Urgo2Spirv_Load(c, SPIRV_TYPE_INT,
                   Urgo2Spirv_DrawBuiltin(c, &c->vertexIndex, SpvBuiltInVertexIndex,
                                          URGO_SEM_VERTEXID));
   } else {
      uint32_t base = Urgo2Spirv_Load(c, SPIRV_TYPE_INT,
                           Urgo2Spirv_DrawBuiltin(c, &c->baseInstance, SpvBuiltInBaseInstance,
                                                  URGO_SEM_NONE));
      index = base;
      uint32_t step = c->key->instanceStepRate[buffer];
      if (step != 0) {
         uint32_t instance = Urgo2Spirv_Load(c, SPIRV_TYPE_INT,
                                  Urgo2Spirv_DrawBuiltin(c, &c->instanceIndex,
                                                         SpvBuiltInInstanceIndex,
                                                         URGO_SEM_INSTANCEID));
         uint32_t advanced = SPIRVEmit_Op2(
            &c->b, SpvOpUDiv, SPIRV_TYPE_UINT,
            Urgo2Spirv_Bitcast(c, SPIRV_TYPE_UINT,
                               SPIRVEmit_Op2(&c->b, SpvOpISub, SPIRV_TYPE_INT, instance, base)),
            SPIRVEmit_ConstantUint(&c->b, step));
         index = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_INT, base,
                               Urgo2Spirv_Bitcast(c, SPIRV_TYPE_INT, advanced));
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
   uint32_t v = code == SPIRV_TYPE_FLOAT ? texel : Urgo2Spirv_Bitcast(c, SPIRV_TYPE_VEC4, texel);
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

/*
 * A geometry-shader input of a vertex chosen at run time (the flat-shaded
 * colour of a primitive, say): every vertex's value is loaded and the
 * clamped index selects one.
 */
uint32_t
Urgo2Spirv_LoadInputAtRelativeVertex(Ctx *c, const UrgoSrcRecord *s, uint32_t r,
                                     uint32_t swizzle)
{
   uint32_t idx = Urgo2Spirv_ClampedIndex(
      c, Urgo2Spirv_RelativeIndex(c, &s->rel2Index, Urgo2Spirv_Signed(s->index2, 16)),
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
   uint32_t index = Urgo2Spirv_Load(c, SPIRV_TYPE_INT, v.id);
   uint32_t base = Urgo2Spirv_Load(c, SPIRV_TYPE_INT,
                        vertexId ? Urgo2Spirv_DrawBuiltin(c, &c->baseVertex, SpvBuiltInBaseVertex,
                                                          URGO_SEM_NONE)
                                 : Urgo2Spirv_DrawBuiltin(c, &c->baseInstance,
                                                          SpvBuiltInBaseInstance, URGO_SEM_NONE));
   return Urgo2Spirv_Bitcast(c, SPIRV_TYPE_FLOAT,
                             SPIRVEmit_Op2(&c->b, SpvOpISub, SPIRV_TYPE_INT, index, base));
}

/*
 * FragCoord as the guest reads it: w as 1 / w, and when the program
 * shades per sample but the position is evaluated at the centre, x and y
 * at the pixel centre rather than the sample.
 */
uint32_t
Urgo2Spirv_LoadFragCoord(Ctx *c, uint32_t r, const IfaceVar &v)
{
   uint32_t value = Urgo2Spirv_Load(c, SPIRV_TYPE_VEC4, v.id);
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
      Urgo2Spirv_Fail(c, "input register %u past the interface", r);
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
         v = Urgo2Spirv_Load(c, SPIRV_TYPE_VEC4, Urgo2Spirv_VarPointer(c, vars[0], vertex));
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
         parts[i] =
            Urgo2Spirv_LoadComponent(c, v, comp, Urgo2Spirv_CachedVector(cached, v), vertex);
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
      Urgo2Spirv_Store(c, element, value);
      return;
   }
   for (uint32_t k = 0; k < 4; k++) {
      if ((mask >> k) & 1) {
         uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, k);
         Urgo2Spirv_Store(c,
                          SPIRVEmit_AccessChain(&c->b, c->privatePtr[SPIRV_TYPE_FLOAT], element, 0,
                                                SPIRVEmit_ConstantInt(&c->b, (int32_t)k)),
                          x);
      }
   }
}

/* The element of register r (plus the relative value when given) of an input or output range. */
uint32_t
Urgo2Spirv_RangeElement(Ctx *c, uint32_t var, uint32_t first, uint32_t length, bool relative,
                        int32_t r, const UrgoRelIndex *rel, int32_t vertex)
{
   return Urgo2Spirv_RangeElementOfVertex(c, var, first, length, relative, r, rel,
                                          vertex < 0 ? 0 : SPIRVEmit_ConstantInt(&c->b, vertex));
}

/* The same, of the vertex or control point whose int index is 'vertexId' (0: no vertex). */
uint32_t
Urgo2Spirv_RangeElementOfVertex(Ctx *c, uint32_t var, uint32_t first, uint32_t length,
                                bool relative, int32_t r, const UrgoRelIndex *rel,
                                uint32_t vertexId)
{
   uint32_t idx =
      relative
         ? Urgo2Spirv_ClampedIndex(c, Urgo2Spirv_RelativeIndex(c, rel, r - (int32_t)first), length)
         : SPIRVEmit_ConstantInt(&c->b, r - (int32_t)first);
   return SPIRVEmit_AccessChain(&c->b, c->privatePtr[SPIRV_TYPE_VEC4], var, vertexId, idx);
}

uint32_t
Urgo2Spirv_OutputRangeElement(Ctx *c, bool relative, int32_t r, const UrgoRelIndex *rel)
{
   return Urgo2Spirv_RangeElement(c, c->outRangeVar, c->outRangeFirst, c->outRangeLength,
                                  relative, r, rel, -1);
}

/*
 * The stage interface, declared once by the preamble: the input and
 * output variables, the point size and the indexed ranges, or the
 * tessellation stages' control points and patch constants. Compute has
 * none.
 */
void
Urgo2Spirv_DeclareInterface(Ctx *c)
{
   if (c->stage == URGO_STAGE_HULL || c->stage == URGO_STAGE_DOMA) {
      Urgo2Spirv_DeclareTessInterface(c);
   } else if (c->stage != URGO_STAGE_COMP) {
      Urgo2Spirv_DeclareFile(c, false);
      Urgo2Spirv_DeclareFile(c, true);
      Urgo2Spirv_DeclarePointSize(c);
      Urgo2Spirv_DeclareRanges(c);
   }
}

/*
 * A geometry shader behind a capturing vertex shader reads its inputs
 * from the capture buffer rather than the interface: every input
 * register of every vertex of the primitive, at ((PrimitiveId x vertex
 * count + vertex) x register count + register), into a per-vertex array.
 * The register count is the vertex shader's, given by the key, else the
 * geometry shader's own.
 */
void
Urgo2Spirv_ReadCapturedInputs(Ctx *c)
{
   c->inRangeFirst = 0;
   c->inRangeLength = 32 - (uint32_t)__builtin_clz(c->scan->inputMask);
   uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_VEC4), 16, c->inRangeLength,
                                        c->gsVertices, SpvStorageClassPrivate);
   c->inRangeVar = Urgo2Spirv_Variable(c, ptr, SpvStorageClassPrivate);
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
         c->primId = Urgo2Spirv_BuiltinInput(c, SPIRV_TYPE_INT, SpvBuiltInPrimitiveId);
      }
      prim = Urgo2Spirv_Load(c, SPIRV_TYPE_INT, c->primId);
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
            value = Urgo2Spirv_ImageInst(c, SpvOpImageRead, SPIRV_TYPE_VEC4, image, at, 0, 0,
                                         nullptr, 0);
         }
         Urgo2Spirv_Store(c, Urgo2Spirv_RangeElement(c, c->inRangeVar, 0, c->inRangeLength, false,
                                          (int32_t)i, nullptr, (int32_t)v),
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
      c->inRangeVar = Urgo2Spirv_Variable(c, ptr, SpvStorageClassPrivate);
      uint32_t vertices = perVertex ? c->gsVertices : 1;
      for (uint32_t v = 0; v < vertices; v++) {
         for (uint32_t i = 0; i < c->inRangeLength; i++) {
            int32_t vertex = perVertex ? (int32_t)v : -1;
            uint32_t value = Urgo2Spirv_LoadInput(c, c->inRangeFirst + i, URGO_SWIZZLE_IDENTITY,
                                                  vertex);
            Urgo2Spirv_Store(c, Urgo2Spirv_RangeElement(c, c->inRangeVar, c->inRangeFirst,
                                             c->inRangeLength, false,
                                             (int32_t)(c->inRangeFirst + i), nullptr, vertex),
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
      c->outRangeVar = Urgo2Spirv_Variable(c, ptr, SpvStorageClassPrivate);
      for (uint32_t i = 0; i < c->outRangeLength; i++) {
         Urgo2Spirv_Store(
            c, Urgo2Spirv_OutputRangeElement(c, false, (int32_t)(c->outRangeFirst + i), nullptr),
            SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4));
      }
   }
}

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
      uint32_t value = Urgo2Spirv_Load(c, SPIRV_TYPE_VEC4,
                            Urgo2Spirv_OutputRangeElement(c, false, (int32_t)r, nullptr));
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
      Urgo2Spirv_StoreComponents(c, c->soVar[s][r], mask, value);
   }
}

/*
 * Pointer to component k of an output register held in variable v: the
 * variable itself, its element k, or its entry of a distance array.
 */
uint32_t
Urgo2Spirv_ComponentPointer(Ctx *c, const IfaceVar &v, uint32_t k)
{
   if (v.distance != 0) {
      return Urgo2Spirv_DistancePointer(c, v, true, -1);
   }
   if (v.count > 1) {
      return SPIRVEmit_AccessChain(&c->b, c->outputPtr[v.typeCode], v.id, 0,
                                   SPIRVEmit_ConstantInt(&c->b, (int32_t)(k - v.first)));
   }
   return v.id;
}

/*
 * The component stores of an output register: each component of the
 * mask that has a variable (no later stage reads the others), in the
 * variable's type.
 */
void
Urgo2Spirv_StoreComponents(Ctx *c, const IfaceVar *vars, uint32_t mask, uint32_t value)
{
   for (uint32_t k = 0; k < 4; k++) {
      const IfaceVar &v = vars[k];
      if (!((mask >> k) & 1) || v.id == 0) {
         continue;
      }
      uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, k);
      if (v.typeCode != SPIRV_TYPE_FLOAT) {
         x = Urgo2Spirv_Bitcast(c, v.typeCode, x);
      }
      Urgo2Spirv_Store(c, Urgo2Spirv_ComponentPointer(c, v, k), x);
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
         Urgo2Spirv_Fail(c, "depth written without a declaration");
         return;
      }
      Urgo2Spirv_Store(c, c->fragDepth,
                       SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, 0));
      return;
   }
   if (file == URGO_FILE_OUTPUT_COVERAGE_MASK) {
      if (c->sampleMaskOut == 0) {
         Urgo2Spirv_Fail(c, "coverage written without a declaration");
         return;
      }
      uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, 0);
      Urgo2Spirv_Store(c, Urgo2Spirv_SampleMaskPointer(c, c->sampleMaskOut, true),
            Urgo2Spirv_Bitcast(c, SPIRV_TYPE_INT, x));
      return;
   }
   if (file != URGO_FILE_OUT) {
      Urgo2Spirv_Fail(c, "output file %u not supported", file);
      return;
   }
   if (r >= kInterfaceRegisters) {
      Urgo2Spirv_Fail(c, "output register %u past the interface", r);
      return;
   }
   if (Urgo2Spirv_InOutputRange(c, r) && !c->restoringOutputs) {
      Urgo2Spirv_StoreMasked(c, Urgo2Spirv_OutputRangeElement(c, false, (int32_t)r, nullptr), mask,
                             value);
      return;
   }
   if (c->stage == URGO_STAGE_FRAG && r < 8) {
      value = Urgo2Spirv_ConvertTargetValue(c, r, value, &mask);
   }
   Urgo2Spirv_StoreComponents(c, c->outVar[r], mask, value);
   Urgo2Spirv_StoreStreamCopies(c, r, mask, value);
}

/*
 * Source operands.
 */

int32_t
Urgo2Spirv_Signed(uint32_t value, uint32_t bits)
{
   uint32_t sign = 1u << (bits - 1);
   value &= (sign << 1) - 1;
   return (int32_t)(value ^ sign) - (int32_t)sign;
}

/* The int value of a relative index: TEMP[r].c or TEMPX[a][r].c, plus offset. */
uint32_t
Urgo2Spirv_RelativeIndex(Ctx *c, const UrgoRelIndex *rel, int32_t offset)
{
   uint32_t file = rel->file;
   int32_t reg = Urgo2Spirv_Signed(rel->index, 15);
   uint32_t var = c->tempVar, length = c->tempCount;
   if (file == URGO_FILE_TEMPX && rel->hasIndex2) {
      /* As in a TEMPX operand, the array number is the second index. */
      uint32_t array = rel->index2;
      var = array < kMaxTempx ? c->tempxVar[array] : 0;
      length = var != 0 ? c->tempxSize[array] : 0;
   } else if (rel->hasIndex2 || file != URGO_FILE_TEMP) {
      Urgo2Spirv_Fail(c, "relative index through file %u", file);
      return 0;
   }
   if (var == 0 || reg < 0 || (uint32_t)reg >= length) {
      Urgo2Spirv_Fail(c, "relative index through register %d of file %u", reg, file);
      return 0;
   }
   uint32_t ptr = SPIRVEmit_AccessChain(&c->b, c->privatePtr[SPIRV_TYPE_FLOAT], var,
                                        SPIRVEmit_ConstantInt(&c->b, reg),
                                        SPIRVEmit_ConstantInt(&c->b, (int32_t)rel->component));
   uint32_t index =
      Urgo2Spirv_Bitcast(c, SPIRV_TYPE_INT, Urgo2Spirv_Load(c, SPIRV_TYPE_FLOAT, ptr));
   if (offset != 0) {
      index = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_INT, index,
                            SPIRVEmit_ConstantInt(&c->b, offset));
   }
   return index;
}

/* A relative index kept inside [0, length): a Private array has no guard. */
uint32_t
Urgo2Spirv_ClampedIndex(Ctx *c, uint32_t index, uint32_t length)
{
   uint32_t u = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_UINT, index);
   u = SPIRVEmit_Op2(&c->b, GlslUMin, SPIRV_TYPE_UINT, u,
                     SPIRVEmit_ConstantUint(&c->b, length - 1));
   return Urgo2Spirv_Bitcast(c, SPIRV_TYPE_INT, u);
}

/* Pointer to a vec4 element of a Private array, checked or clamped. */
uint32_t
Urgo2Spirv_ArrayElement(Ctx *c, uint32_t var, uint32_t length, bool relative, int32_t index,
             const UrgoRelIndex *rel)
{
   uint32_t idx;
   if (relative) {
      idx = Urgo2Spirv_ClampedIndex(c, Urgo2Spirv_RelativeIndex(c, rel, index), length);
   } else {
      if (index < 0 || (uint32_t)index >= length) {
         Urgo2Spirv_Fail(c, "register index %d past its array of %u", index, length);
         return 0;
      }
      idx = SPIRVEmit_ConstantInt(&c->b, index);
   }
   return SPIRVEmit_AccessChain(&c->b, c->privatePtr[SPIRV_TYPE_VEC4], var, 0, idx);
}

/* The vec4 of a Private register array (TEMP, TEMPX) at the operand's index, checked or clamped. */
uint32_t
Urgo2Spirv_LoadArrayElement(Ctx *c, uint32_t var, uint32_t length, bool relative, int32_t index,
                            const UrgoRelIndex *rel)
{
   return Urgo2Spirv_Load(c, SPIRV_TYPE_VEC4,
                          Urgo2Spirv_ArrayElement(c, var, length, relative, index, rel));
}

/* The written components of a destination into a Private register array at its index. */
void
Urgo2Spirv_StoreArrayElement(Ctx *c, uint32_t var, uint32_t length, const UrgoDstRecord *d,
                             int32_t index, uint32_t value)
{
   uint32_t element = Urgo2Spirv_ArrayElement(c, var, length, d->relative, index, &d->relIndex);
   if (!c->failed) {
      Urgo2Spirv_StoreMasked(c, element, d->mask, value);
   }
}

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
   uint32_t v = Urgo2Spirv_ReadConstant(c, &c->cb[16 + URGO2SPIRV_CB_EXTRA], false, false,
                             c->extra.cbSizes + (int32_t)(slot / 4), nullptr, 0);
   return c->failed ? 0
                    : SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT,
                                    Urgo2Spirv_Bitcast(c, SPIRV_TYPE_UVEC4, v), slot % 4);
}

uint32_t
Urgo2Spirv_ReadConstant(Ctx *c, const SPIRVEmitUniformBuffer *cb, bool isInt, bool relative,
             int32_t index, const UrgoRelIndex *rel, uint32_t sizeId)
{
   if (cb->variableId == 0) {
      Urgo2Spirv_Fail(c, "constant buffer read without a buffer");
      return 0;
   }
   uint32_t idx;
   uint32_t inRange = 0;
   if (relative) {
      /*
       * Out-of-range relative reads give zero, and are not made: the load
       * takes an index clamped to the declared size (and to the size the
       * host bound, which may be less), then the test selects 0.
       */
      uint32_t u = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_UINT, Urgo2Spirv_RelativeIndex(c, rel, index));
      uint32_t last = SPIRVEmit_ConstantUint(&c->b, cb->length - 1);
      inRange = SPIRVEmit_Op2(&c->b, SpvOpULessThanEqual, SPIRV_TYPE_BOOL, u, last);
      uint32_t clamped = SPIRVEmit_Op2(&c->b, GlslUMin, SPIRV_TYPE_UINT, u, last);
      if (sizeId != 0) {
         inRange = SPIRVEmit_Op2(&c->b, SpvOpLogicalAnd, SPIRV_TYPE_BOOL, inRange,
                                 SPIRVEmit_Op2(&c->b, SpvOpULessThan, SPIRV_TYPE_BOOL, u, sizeId));
         /* Nothing bound (a size of 0) leaves the declared clamp; the test gives 0. */
         uint32_t bound = SPIRVEmit_Op2(&c->b, SpvOpISub, SPIRV_TYPE_UINT, sizeId,
                                        SPIRVEmit_ConstantUint(&c->b, 1));
         clamped = SPIRVEmit_Op2(&c->b, GlslUMin, SPIRV_TYPE_UINT, clamped, bound);
      }
      idx = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_INT, clamped);
   } else {
      if (index < 0 || (uint32_t)index >= cb->length) {
         Urgo2Spirv_Fail(c, "constant %d past its buffer of %u", index, cb->length);
         return 0;
      }
      idx = SPIRVEmit_ConstantInt(&c->b, index);
   }
   /* Uniform or push-constant elements: the record names its own element pointer. */
   uint32_t ptr = SPIRVEmit_AccessChain(&c->b, cb->elementPointerTypeId, cb->variableId,
                                        cb->zeroId, idx);
   uint32_t v = Urgo2Spirv_Load(c, isInt ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_VEC4, ptr);
   if (isInt) {
      v = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_VEC4, v);
   }
   if (inRange != 0) {
      uint32_t sel = SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, SPIRV_TYPE_BVEC4, inRange,
                                   inRange, inRange, inRange);
      v = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_VEC4, sel, v,
                        SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4));
   }
   return v;
}

uint32_t
Urgo2Spirv_Splat(Ctx *c, uint32_t code4, uint32_t scalar)
{
   return SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, code4, scalar, scalar, scalar, scalar);
}

/* The bits of a 32-bit value in all four float components. */
uint32_t
Urgo2Spirv_SplatBits(Ctx *c, uint32_t value)
{
   return Urgo2Spirv_Splat(c, SPIRV_TYPE_VEC4, Urgo2Spirv_Bitcast(c, SPIRV_TYPE_FLOAT, value));
}

uint32_t
Urgo2Spirv_LoadUvec3(Ctx *c, uint32_t var)
{
   if (var == 0) {
      Urgo2Spirv_Fail(c, "built-in read without a declaration");
      return 0;
   }
   uint32_t v = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_VEC3, Urgo2Spirv_Load(c, SPIRV_TYPE_UVEC3, var));
   return SPIRVEmit_VectorShuffle(&c->b, SPIRV_TYPE_VEC4, v,
                                  SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC3), 0, 1, 2, 3);
}

uint32_t
Urgo2Spirv_ReadRegister(Ctx *c, const UrgoSrcRecord *s, bool *swizzled)
{
   uint32_t file = s->file;
   bool relative = s->relative;
   bool second = s->hasIndex2;
   int32_t index = Urgo2Spirv_Signed(s->index, 15);
   uint32_t swizzle = s->swizzle;
   *swizzled = false;
   switch (file) {
   case URGO_FILE_TEMP:
      if (c->tempVar == 0) {
         Urgo2Spirv_Fail(c, "TEMP read without temporaries");
         return 0;
      }
      return Urgo2Spirv_LoadArrayElement(c, c->tempVar, c->tempCount, relative, index,
                                         &s->relIndex);
   case URGO_FILE_TEMPX: {
      /* TEMPX[array][element]: the array number is the second index. */
      int32_t array = second ? Urgo2Spirv_Signed(s->index2, 16) : 0;
      if (!second || s->relative2 || array < 0 || (uint32_t)array >= kMaxTempx ||
          c->tempxVar[array] == 0) {
         Urgo2Spirv_Fail(c, "TEMPX array %d never declared", array);
         return 0;
      }
      return Urgo2Spirv_LoadArrayElement(c, c->tempxVar[array], c->tempxSize[array], relative,
                                         index, &s->relIndex);
   }
   case URGO_FILE_IMM:
      if (relative || index < 0 || (uint32_t)index >= c->immCount) {
         Urgo2Spirv_Fail(c, "IMM[%d] past the immediates", index);
         return 0;
      }
      return c->imm[index].typeCode == SPIRV_TYPE_VEC4
                ? c->imm[index].id
                : Urgo2Spirv_Bitcast(c, SPIRV_TYPE_VEC4, c->imm[index].id);
   case URGO_FILE_IMMX: {
      if (c->immxVar == 0) {
         Urgo2Spirv_Fail(c, "IMMX read without an array");
         return 0;
      }
      uint32_t idx;
      if (relative) {
         idx = Urgo2Spirv_ClampedIndex(c, Urgo2Spirv_RelativeIndex(c, &s->relIndex, index),
                                       c->immxLength);
      } else if (index < 0 || (uint32_t)index >= c->immxLength) {
         Urgo2Spirv_Fail(c, "IMMX[%d] past its array", index);
         return 0;
      } else {
         idx = SPIRVEmit_ConstantInt(&c->b, index);
      }
      uint32_t ptr = SPIRVEmit_AccessChain(&c->b, c->privatePtr[SPIRV_TYPE_IVEC4], c->immxVar,
                                           0, idx);
      return Urgo2Spirv_Bitcast(c, SPIRV_TYPE_VEC4, Urgo2Spirv_Load(c, SPIRV_TYPE_IVEC4, ptr));
   }
   case URGO_FILE_CB: {
      uint32_t slot = second ? s->index2 : 0;
      if (second && s->relative2) {
         static bool dynamicLogged;
         if (!dynamicLogged) {
            dynamicLogged = true;
            Log_Info("urgo2spirv: Dynamic constant buffers are not supported."
                     "They will always be mapped to buffer 0.\n");
         }
         slot = 0;
      }
      if (slot >= 16) {
         Urgo2Spirv_Fail(c, "constant buffer %u", slot);
         return 0;
      }
      return Urgo2Spirv_ReadConstant(c, &c->cb[slot], false, relative, index, &s->relIndex,
                          relative ? Urgo2Spirv_BoundCBSize(c, slot) : 0);
   }
   case URGO_FILE_CONST:
      return Urgo2Spirv_ReadConstant(
         c, &c->cb[16 + (second ? URGO2SPIRV_CB_EXTRA : URGO2SPIRV_CB_FLOAT)], false, relative,
         index, &s->relIndex);
   case URGO_FILE_CONSTSCRATCH:
      return Urgo2Spirv_ReadConstant(c, &c->cb[16 + URGO2SPIRV_CB_SCRATCH], false, relative, index,
                          &s->relIndex);
   case URGO_FILE_CONSTBOOL:
      return Urgo2Spirv_ReadConstant(c, &c->cb[16 + URGO2SPIRV_CB_BOOL], false, relative, index,
                                     &s->relIndex);
   case URGO_FILE_CONSTINT:
      return Urgo2Spirv_ReadConstant(c, &c->cb[16 + URGO2SPIRV_CB_INT], true, relative, index,
                                     &s->relIndex);
   case URGO_FILE_IN:
   {
      int32_t vertex = -1;
      if (c->stage == URGO_STAGE_GEOM && second && s->relative2 && !relative && index >= 0 &&
          c->gsVertices > 0) {
         *swizzled = true;
         return Urgo2Spirv_LoadInputAtRelativeVertex(c, s, (uint32_t)index, swizzle);
      }
      if (c->stage == URGO_STAGE_GEOM) {
         vertex = second && !s->relative2 ? Urgo2Spirv_Signed(s->index2, 16) : -1;
         if (vertex < 0 || (uint32_t)vertex >= c->gsVertices) {
            Urgo2Spirv_Fail(c, "input vertex %d of %u", vertex, c->gsVertices);
            return 0;
         }
      } else if (second && c->stage == URGO_STAGE_HULL) {
         /* The control-point phase's v[point][reg]: the hull's input control points. */
         return Urgo2Spirv_ReadTessRegister(c, s, URGO_FILE_IN, index);
      } else if (second) {
         Urgo2Spirv_Fail(c, "two-dimensional input reads are not translated");
         return 0;
      }
      if (relative && c->inRangeVar != 0) {
         return Urgo2Spirv_Load(c, SPIRV_TYPE_VEC4,
                     Urgo2Spirv_RangeElement(c, c->inRangeVar, c->inRangeFirst,
                                             c->inRangeLength, true, index, &s->relIndex, vertex));
      }
      if (Urgo2Spirv_GeometryCapture(c)) {
         if (index < 0 || (uint32_t)index >= c->inRangeLength) {
            Urgo2Spirv_Fail(c, "input register %d past the captured ones", index);
            return 0;
         }
         return Urgo2Spirv_Load(c, SPIRV_TYPE_VEC4,
                     Urgo2Spirv_RangeElement(c, c->inRangeVar, 0, c->inRangeLength, false,
                                             index, nullptr, vertex));
      }
      if (relative || index < 0) {
         Urgo2Spirv_Fail(c, "indexed input read outside an index range");
         return 0;
      }
      *swizzled = true;
      return Urgo2Spirv_LoadInput(c, (uint32_t)index, swizzle, vertex);
   }
   case URGO_FILE_PRIMID:
      if (c->primId == 0) {
         Urgo2Spirv_Fail(c, "PRIMID read without a declaration");
         return 0;
      }
      return Urgo2Spirv_SplatBits(c, Urgo2Spirv_Load(c, SPIRV_TYPE_INT, c->primId));
   case URGO_FILE_INPUT_DOMAIN_POINT:
   case URGO_FILE_OUTPUT_CONTROL_POINT_ID:
   case URGO_FILE_INPUT_FORK_INSTANCE_ID:
   case URGO_FILE_INPUT_JOIN_INSTANCE_ID:
   case URGO_FILE_INPUT_CONTROL_POINT:
   case URGO_FILE_OUTPUT_CONTROL_POINT:
   case URGO_FILE_INPUT_PATCH_CONSTANT:
      return Urgo2Spirv_ReadTessRegister(c, s, file, index);
   case URGO_FILE_INPUT_GS_INSTANCE_ID:
      if (c->gsInstanceId == 0) {
         Urgo2Spirv_Fail(c, "GS instance read without a declaration");
         return 0;
      }
      return Urgo2Spirv_SplatBits(c, Urgo2Spirv_Load(c, SPIRV_TYPE_INT, c->gsInstanceId));
   case URGO_FILE_INPUT_COVERAGE_MASK:
      if (c->stage == URGO_STAGE_FRAG && c->key->stage.ps.fixedCoverage != 0) {
         return Urgo2Spirv_Splat(c, SPIRV_TYPE_VEC4,
                      SPIRVEmit_ConstantScalar(&c->b, c->key->stage.ps.fixedCoverage,
                                               SPIRV_TYPE_FLOAT));
      }
      if (c->sampleMaskIn == 0) {
         Urgo2Spirv_Fail(c, "coverage read without a declaration");
         return 0;
      }
      return Urgo2Spirv_SplatBits(
         c, Urgo2Spirv_Load(c, SPIRV_TYPE_INT,
                            Urgo2Spirv_SampleMaskPointer(c, c->sampleMaskIn, false)));
   case URGO_FILE_INPUT_THREAD_ID:
      return Urgo2Spirv_LoadUvec3(c, c->threadId);
   case URGO_FILE_INPUT_THREAD_GROUP_ID:
      return Urgo2Spirv_LoadUvec3(c, c->groupId);
   case URGO_FILE_INPUT_THREAD_ID_IN_GROUP:
      return Urgo2Spirv_LoadUvec3(c, c->localId);
   case URGO_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED:
      if (c->localIndex == 0) {
         Urgo2Spirv_Fail(c, "flattened thread id without a declaration");
         return 0;
      }
      return Urgo2Spirv_Splat(
         c, SPIRV_TYPE_VEC4,
         Urgo2Spirv_Bitcast(c, SPIRV_TYPE_FLOAT,
                            Urgo2Spirv_Load(c, SPIRV_TYPE_UINT, c->localIndex)));
   default:
      Log_Warning("URGO FILE %s not implemented\n",
                  file < urgoFileNames.count ? urgoFileNames.names[file] : "?");
      Urgo2Spirv_Fail(c, "source file %u", file);
      return 0;
   }
}

/* Abs and negate of a source holding two doubles: on the doubles, or on their sign bits. */
uint32_t
Urgo2Spirv_DoubleModifiers(Ctx *c, uint32_t v, bool abs, bool negate)
{
   if (c->float64) {
      uint32_t d = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_DVEC2, v);
      if (abs) {
         d = SPIRVEmit_Op1(&c->b, GlslFAbs, SPIRV_TYPE_DVEC2, d);
      }
      if (negate) {
         d = SPIRVEmit_Op1(&c->b, SpvOpFNegate, SPIRV_TYPE_DVEC2, d);
      }
      return Urgo2Spirv_Bitcast(c, SPIRV_TYPE_VEC4, d);
   }
   /* The sign bit of each double is the top bit of its high word, y and w. */
   uint32_t u = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_UVEC4, v);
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
   return Urgo2Spirv_Bitcast(c, SPIRV_TYPE_VEC4, u);
}

uint32_t
Urgo2Spirv_LoadSource(Ctx *c, const UrgoToken *t, uint32_t n)
{
   const UrgoSrcRecord *s = &t->inst.src[n];
   bool swizzled;
   uint32_t v = Urgo2Spirv_ReadRegister(c, s, &swizzled);
   if (c->failed) {
      return 0;
   }
   uint32_t swizzle = s->swizzle;
   if (!swizzled && swizzle != URGO_SWIZZLE_IDENTITY) {
      v = SPIRVEmit_Swizzle(&c->b, v, (uint8_t)swizzle);
   }
   uint32_t opcode = t->inst.opcode;
   /* The condition of DMOVC is a word mask, negated as integers are. */
   uint32_t dataClass = opcode == URGO_OP_DMOVC && n == 0 ? 5 : UrgoOpcode_SourceType(opcode);
   bool doubleSource = dataClass == 8;
   if (doubleSource && (s->absolute || s->negate)) {
      return Urgo2Spirv_DoubleModifiers(c, v, s->absolute, s->negate);
   }
   if (s->absolute) {
      v = SPIRVEmit_Op1(&c->b, GlslFAbs, SPIRV_TYPE_VEC4, v);
   }
   if (s->negate) {
      switch (dataClass) {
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
         uint32_t i = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_IVEC4, v);
         i = c->options->negateAsSubtraction
                ? SPIRVEmit_Op2(&c->b, SpvOpISub, SPIRV_TYPE_IVEC4,
                                SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_IVEC4), i)
                : SPIRVEmit_Op1(&c->b, SpvOpSNegate, SPIRV_TYPE_IVEC4, i);
         v = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_VEC4, i);
         break;
      }
      case 7: {
         uint32_t u = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_UVEC4, v);
         uint32_t k = SPIRVEmit_ConstantUint(&c->b, 0x8000);
         u = SPIRVEmit_Op2(&c->b, SpvOpBitwiseXor, SPIRV_TYPE_UVEC4, u,
                           Urgo2Spirv_Splat(c, SPIRV_TYPE_UVEC4, k));
         v = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_VEC4, u);
         break;
      }
      default:
         Urgo2Spirv_Fail(c, "negate of opcode %u", opcode);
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
   uint32_t file = d->file;
   uint32_t mask = d->mask;
   bool relative = d->relative;
   bool second = d->hasIndex2;
   int32_t index = Urgo2Spirv_Signed(d->index, 16);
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
         element = Urgo2Spirv_OutputRangeElement(c, true, index, &d->relIndex);
         break;
      }
      if (file == URGO_FILE_OUT && c->stage == URGO_STAGE_HULL) {
         element = Urgo2Spirv_HullRangeElement(c, relative, index, &d->relIndex);
         if (element != 0) {
            break;
         }
      }
      if (relative || index < 0) {
         Urgo2Spirv_Fail(c, "indexed output write outside an index range");
         return;
      }
      if (c->stage == URGO_STAGE_HULL && file == URGO_FILE_OUT) {
         if ((uint32_t)index >= kInterfaceRegisters) {
            Urgo2Spirv_Fail(c, "output register %d past the interface", index);
            return;
         }
         Urgo2Spirv_HullStoreOutput(c, (uint32_t)index, mask, value);
         return;
      }
      Urgo2Spirv_StoreOutput(c, file, (uint32_t)index, mask, value);
      return;
   case URGO_FILE_TEMP:
      if (c->tempVar == 0) {
         Urgo2Spirv_Fail(c, "TEMP write without temporaries");
         return;
      }
      Urgo2Spirv_StoreArrayElement(c, c->tempVar, c->tempCount, d, index, value);
      return;
   case URGO_FILE_TEMPX: {
      int32_t array = second ? Urgo2Spirv_Signed(d->index2, 16) : 0;
      if (!second || d->relative2 || array < 0 || (uint32_t)array >= kMaxTempx ||
          c->tempxVar[array] == 0) {
         Urgo2Spirv_Fail(c, "TEMPX array %d never declared", array);
         return;
      }
      Urgo2Spirv_StoreArrayElement(c, c->tempxVar[array], c->tempxSize[array], d, index, value);
      return;
   }
   default:
      Urgo2Spirv_Fail(c, "destination file %u", file);
      return;
   }
   /* an output inside an indexed range: its element of the range's array */
   if (!c->failed) {
      Urgo2Spirv_StoreMasked(c, element, mask, value);
   }
}

/* EMIT_STREAM and CUT_STREAM: the stream operand only counts with several streams. */
void
Urgo2Spirv_EmitVertex(Ctx *c, const UrgoToken *t, bool emit)
{
   int32_t stream = Urgo2Spirv_Signed(t->inst.src[0].index, 15);
   if (stream < 0 || stream > 3) {
      Urgo2Spirv_Fail(c, "stream %d", stream);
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
      Urgo2Spirv_Load(c, SPIRV_TYPE_INT,
           Urgo2Spirv_DrawBuiltin(c, &c->vertexIndex, SpvBuiltInVertexIndex, URGO_SEM_VERTEXID)),
      Urgo2Spirv_Load(c, SPIRV_TYPE_INT,
           Urgo2Spirv_DrawBuiltin(c, &c->baseVertex, SpvBuiltInBaseVertex, URGO_SEM_NONE)));
   uint32_t first = SPIRVEmit_Op2(&c->b, SpvOpIMul, SPIRV_TYPE_INT, vertex,
                                  SPIRVEmit_ConstantInt(&c->b, (int32_t)c->outRangeLength));
   uint32_t image = SPIRVEmit_NewId(&c->b);
   const uint32_t load[3] = {rec.imageTypeId, image, c->uavVar[u]};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpLoad, 3, load);
   for (uint32_t i = 0; i < c->outRangeLength; i++) {
      uint32_t value = Urgo2Spirv_Load(c, SPIRV_TYPE_VEC4,
                            Urgo2Spirv_OutputRangeElement(c, false, (int32_t)i, nullptr));
      uint32_t at = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_INT, first,
                                  SPIRVEmit_ConstantInt(&c->b, (int32_t)i));
      const uint32_t write[3] = {image, at, value};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpImageWrite, 3, write);
   }
}

}  // namespace urgo2spirv
