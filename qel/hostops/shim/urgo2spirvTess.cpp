/*
 * urgo2spirvTess.cpp --
 *
 *    Tessellation in the URGO-to-SPIR-V translator: control-point and
 *    patch-constant interfaces, and the hull-shader phases, each a
 *    function of its own called from the end of main.
 */

#include "urgo2spirvInt.h"

namespace urgo2spirv {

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
   Urgo2Spirv_Decorate(c, id, SpvDecorationPatch, 0, false);
   return id;
}

/*
 * Control points and patch constants share one location space per storage
 * class: a key whose patch base overlaps the control points gives no module.
 */
bool
Urgo2Spirv_ClaimLocation(Ctx *c, uint32_t storage, uint32_t location, uint32_t first,
                         uint32_t count)
{
   uint8_t want = (uint8_t)(((1u << count) - 1) << first);
   uint8_t *taken = &c->tessLocations[storage == SpvStorageClassOutput][0];
   if (location >= 64 || (taken[location] & want) != 0) {
      Urgo2Spirv_Fail(c, "interface location %u taken twice", location);
      return false;
   }
   taken[location] |= want;
   return true;
}

/* A float vector of the register's leading components, or vec4 when they leave gaps. */
uint32_t
Urgo2Spirv_TessRunLength(uint32_t mask)
{
   return mask == 1 ? 1 : mask == 3 ? 2 : mask == 7 ? 3 : 4;
}

/* One array over the control points per register of 'regs', at Location r. */
void
Urgo2Spirv_DeclareControlPoints(Ctx *c, IfaceVar *vars, uint32_t regs, const uint32_t *masks,
                     uint32_t points, uint32_t storage, const uint8_t (*sem)[4])
{
   for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
      if (!((regs >> r) & 1) || masks[r] == 0) {
         continue;
      }
      uint32_t n = Urgo2Spirv_TessRunLength(masks[r]);
      uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_FLOAT + n - 1), 0, points, 0,
                                           storage);
      uint32_t id;
      if (sem != nullptr && n == 4 && sem[r][0] == URGO_SEM_POSITION) {
         id = Urgo2Spirv_BuiltinVariable(c, ptr, storage, SpvBuiltInPosition);
      } else {
         if (!Urgo2Spirv_ClaimLocation(c, storage, r, 0, 4)) {
            return;
         }
         id = Urgo2Spirv_Variable(c, ptr, storage);
         SPIRVEmit_DecorateLocation(&c->b, id, r, 0);
         Urgo2Spirv_AddInterface(c, id);
      }
      vars[r] = {id, 0, (uint8_t)n, SPIRV_TYPE_FLOAT, 0};
   }
}

/* Patch constants: levels go to the built-in arrays, GENERIC runs to Patch variables. */
void
Urgo2Spirv_DeclarePatchFile(Ctx *c, uint32_t regs, const uint8_t (*sem)[4], uint32_t storage)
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
            Urgo2Spirv_Fail(c, "no free location for patch register %u", r);
            return;
         }
         usedLocations |= 1u << location;
         uint32_t n = Urgo2Spirv_TessRunLength(generic);
         if (!Urgo2Spirv_ClaimLocation(c, storage, location, 0, 4)) {
            return;
         }
         uint32_t ptr = SPIRVEmit_PointerType(&c->b, Ty(c, SPIRV_TYPE_FLOAT + n - 1), 0, points,
                                              0, storage);
         uint32_t id = Urgo2Spirv_Variable(c, ptr, storage);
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
         if (!Urgo2Spirv_ClaimLocation(c, storage, location, k, n)) {
            return;
         }
         uint32_t id = Urgo2Spirv_Variable(c, ptr, storage);
         Urgo2Spirv_Decorate(c, id, SpvDecorationPatch, 0, false);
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

void
Urgo2Spirv_DeclareTessInterface(Ctx *c)
{
   uint32_t masks[kInterfaceRegisters];
   uint32_t inputs = c->scan->controlPointInputMask;
   for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
      masks[r] = 0xF;
   }
   if (c->stage == URGO_STAGE_HULL) {
      /* Inputs read in the phases are recorded with their semantics. */
      inputs |= c->scan->inputMask;
      Urgo2Spirv_DeclareControlPoints(c, c->cpInVar, inputs, masks, c->inputControlPoints,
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
      Urgo2Spirv_DeclareControlPoints(c, c->cpOutVar, outputs, masks, c->outputControlPoints,
                           SpvStorageClassOutput, nullptr);
      Urgo2Spirv_DeclarePatchFile(c, c->scan->outputMask, c->scan->outputSemantics,
                                  SpvStorageClassOutput);
   } else {
      Urgo2Spirv_DeclareControlPoints(c, c->cpInVar, inputs, masks, c->inputControlPoints,
                           SpvStorageClassInput, nullptr);
      Urgo2Spirv_DeclareControlPointRange(c);
      Urgo2Spirv_DeclarePatchFile(c, c->scan->inputMask, c->scan->inputSemantics,
                                  SpvStorageClassInput);
      Urgo2Spirv_DeclareFile(c, true);
      Urgo2Spirv_DeclarePatchRange(c);
   }
}

/* Pointer to one component of a control point register, or to the whole register. */
uint32_t
Urgo2Spirv_ControlPointPointer(Ctx *c, const IfaceVar &v, uint32_t storage, uint32_t point,
                               int32_t comp)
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
Urgo2Spirv_LoadControlPoint(Ctx *c, const IfaceVar &v, uint32_t storage, uint32_t point)
{
   if (v.id == 0) {
      return SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4);
   }
   uint32_t value = Urgo2Spirv_Load(c, v.typeCode + v.count - 1,
                                    Urgo2Spirv_ControlPointPointer(c, v, storage, point, -1));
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
Urgo2Spirv_StoreControlPoint(Ctx *c, const IfaceVar &v, uint32_t point, uint32_t mask,
                             uint32_t value)
{
   for (uint32_t k = 0; k < v.count; k++) {
      if (!((mask >> k) & 1)) {
         continue;
      }
      uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, k);
      uint32_t ptr =
         v.count == 1
            ? Urgo2Spirv_ControlPointPointer(c, v, SpvStorageClassOutput, point, -1)
            : Urgo2Spirv_ControlPointPointer(c, v, SpvStorageClassOutput, point, (int32_t)k);
      Urgo2Spirv_Store(c, ptr, x);
   }
}

/* Pointer to a patch constant component: a level entry or a Patch variable. */
uint32_t
Urgo2Spirv_PatchPointer(Ctx *c, uint32_t r, uint32_t k, uint32_t storage)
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
      uint32_t point = c->stage == URGO_STAGE_HULL
                          ? Urgo2Spirv_Load(c, SPIRV_TYPE_INT, c->invocationId)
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
Urgo2Spirv_LoadPatch(Ctx *c, uint32_t r, uint32_t storage)
{
   uint32_t parts[4];
   for (uint32_t k = 0; k < 4; k++) {
      uint32_t ptr = Urgo2Spirv_PatchPointer(c, r, k, storage);
      parts[k] = ptr == 0 ? SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_FLOAT)
                          : Urgo2Spirv_Load(c, SPIRV_TYPE_FLOAT, ptr);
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
   c->patchRangeVar = Urgo2Spirv_Variable(c, ptr, SpvStorageClassPrivate);
   for (uint32_t i = 0; i < c->patchRangeLength; i++) {
      uint32_t r = c->patchRangeFirst + i;
      Urgo2Spirv_Store(c, Urgo2Spirv_RangeElement(c, c->patchRangeVar, c->patchRangeFirst,
                                       c->patchRangeLength, false, (int32_t)r, nullptr, -1),
            Urgo2Spirv_LoadPatch(c, r, SpvStorageClassInput));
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
   c->cpRangeVar = Urgo2Spirv_Variable(c, ptr, SpvStorageClassPrivate);
   for (uint32_t p = 0; p < c->inputControlPoints; p++) {
      for (uint32_t i = 0; i < c->cpRangeLength; i++) {
         uint32_t r = c->cpRangeFirst + i;
         Urgo2Spirv_Store(c,
                          Urgo2Spirv_RangeElement(c, c->cpRangeVar, c->cpRangeFirst,
                                                  c->cpRangeLength, false, (int32_t)r, nullptr,
                                                  (int32_t)p),
                          Urgo2Spirv_LoadControlPoint(c, c->cpInVar[r], SpvStorageClassInput,
                                                      SPIRVEmit_ConstantInt(&c->b, (int32_t)p)));
      }
   }
}

/* OUT of a hull shader: control points in their phase, patch constants elsewhere. */
void
Urgo2Spirv_HullStoreOutput(Ctx *c, uint32_t r, uint32_t mask, uint32_t value)
{
   if (c->section == URGO_SECTION_HS_CONTROL_POINT_PHASE) {
      if (c->cpOutVar[r].id != 0) {
         Urgo2Spirv_StoreControlPoint(
            c, c->cpOutVar[r], Urgo2Spirv_Load(c, SPIRV_TYPE_INT, c->invocationId), mask, value);
      }
      return;
   }
   for (uint32_t k = 0; k < 4; k++) {
      uint32_t ptr = (mask >> k) & 1 ? Urgo2Spirv_PatchPointer(c, r, k, SpvStorageClassOutput) : 0;
      if (ptr != 0) {
         Urgo2Spirv_Store(c, ptr,
                          SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, value, k));
      }
   }
}

/*
 * The control point index of a two-dimensional operand: an immediate is
 * checked against the count, a relative one (ip[id] in a loop or
 * vicp[r0.x]) is clamped to it.
 */
bool
Urgo2Spirv_ControlPointIndex(Ctx *c, const UrgoSrcRecord *s, uint32_t count, uint32_t *id)
{
   bool second = s->hasIndex2;
   if (second && s->relative2 && count > 0) {
      *id = Urgo2Spirv_ClampedIndex(
         c, Urgo2Spirv_RelativeIndex(c, &s->rel2Index, Urgo2Spirv_Signed(s->index2, 16)), count);
      return !c->failed;
   }
   int32_t point = second && !s->relative2 ? Urgo2Spirv_Signed(s->index2, 16) : -1;
   if (point < 0 || (uint32_t)point >= count) {
      Urgo2Spirv_Fail(c, "control point %d of %u", point, count);
      return false;
   }
   *id = SPIRVEmit_ConstantInt(&c->b, point);
   return true;
}

/*
 * The interface file a tessellation operand reads and the id of its
 * vertex index: a hull's two-dimensional IN is its input control points;
 * the control-point files take the point against their count (checked
 * when immediate, clamped when relative); other files have none (0).
 */
bool
Urgo2Spirv_InterfaceOperand(Ctx *c, const UrgoSrcRecord *s, uint32_t file,
                            uint32_t *interfaceFile, uint32_t *vertexId)
{
   if (file == URGO_FILE_IN && c->stage == URGO_STAGE_HULL && s->hasIndex2) {
      file = URGO_FILE_INPUT_CONTROL_POINT;
   }
   *interfaceFile = file;
   *vertexId = 0;
   switch (file) {
   case URGO_FILE_INPUT_CONTROL_POINT:
      return Urgo2Spirv_ControlPointIndex(c, s, c->inputControlPoints, vertexId);
   case URGO_FILE_OUTPUT_CONTROL_POINT:
      return Urgo2Spirv_ControlPointIndex(c, s, c->outputControlPoints, vertexId);
   default:
      return true;
   }
}

/* The register files only hull and domain shaders read. */
uint32_t
Urgo2Spirv_ReadTessRegister(Ctx *c, const UrgoSrcRecord *s, uint32_t file, int32_t index)
{
   bool relative = s->relative;
   if (file == URGO_FILE_INPUT_DOMAIN_POINT) {
      if (c->tessCoord == 0) {
         Urgo2Spirv_Fail(c, "domain point read without a declaration");
         return 0;
      }
      uint32_t v = Urgo2Spirv_Load(c, SPIRV_TYPE_VEC3, c->tessCoord);
      return SPIRVEmit_VectorShuffle(&c->b, SPIRV_TYPE_VEC4, v,
                                     SPIRVEmit_OneConstant(&c->b, SPIRV_TYPE_VEC4), 0, 1, 2, 3);
   }
   if (file == URGO_FILE_OUTPUT_CONTROL_POINT_ID || file == URGO_FILE_INPUT_FORK_INSTANCE_ID ||
       file == URGO_FILE_INPUT_JOIN_INSTANCE_ID) {
      uint32_t var = file == URGO_FILE_OUTPUT_CONTROL_POINT_ID ? c->invocationId
                                                               : c->phaseInstance;
      if (var == 0) {
         Urgo2Spirv_Fail(c, "register file %u outside a hull shader", file);
         return 0;
      }
      return Urgo2Spirv_SplatBits(c, Urgo2Spirv_Load(c, SPIRV_TYPE_INT, var));
   }
   if (c->stage != URGO_STAGE_HULL && c->stage != URGO_STAGE_DOMA) {
      Urgo2Spirv_Fail(c, "register file %u outside a tessellation stage", file);
      return 0;
   }
   uint32_t point;
   if (!Urgo2Spirv_InterfaceOperand(c, s, file, &file, &point)) {
      return 0;
   }
   if (relative && file == URGO_FILE_INPUT_CONTROL_POINT && c->cpRangeVar != 0) {
      /* vicp[p][r0.x], or vicp[r0.y][r0.x] with both indices clamped to their ranges */
      return Urgo2Spirv_Load(c, SPIRV_TYPE_VEC4,
                  Urgo2Spirv_RangeElementOfVertex(c, c->cpRangeVar, c->cpRangeFirst,
                                                  c->cpRangeLength, true, index, &s->relIndex,
                                                  point));
   }
   if (relative && file == URGO_FILE_INPUT_PATCH_CONSTANT && c->patchRangeVar != 0) {
      return Urgo2Spirv_Load(c, SPIRV_TYPE_VEC4,
                  Urgo2Spirv_RangeElement(c, c->patchRangeVar, c->patchRangeFirst,
                                          c->patchRangeLength, true, index, &s->relIndex, -1));
   }
   if (relative || index < 0 || (uint32_t)index >= kInterfaceRegisters) {
      Urgo2Spirv_Fail(c, "register %d of file %u", index, file);
      return 0;
   }
   switch (file) {
   case URGO_FILE_INPUT_CONTROL_POINT:
      return Urgo2Spirv_LoadControlPoint(c, c->cpInVar[index], SpvStorageClassInput, point);
   case URGO_FILE_OUTPUT_CONTROL_POINT:
      if (c->stage != URGO_STAGE_HULL) {
         Urgo2Spirv_Fail(c, "output control point read");
         return 0;
      }
      return Urgo2Spirv_LoadControlPoint(c, c->cpOutVar[index], SpvStorageClassOutput, point);
   case URGO_FILE_INPUT_PATCH_CONSTANT:
      return Urgo2Spirv_LoadPatch(c, (uint32_t)index,
                                  c->stage == URGO_STAGE_HULL ? SpvStorageClassOutput
                                                              : SpvStorageClassInput);
   default:
      Urgo2Spirv_Fail(c, "source file %u", file);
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
      c->hullRangeVar[which] = Urgo2Spirv_Variable(c, ptr, SpvStorageClassPrivate);
   }
   c->hullRange = (int32_t)which;
   for (uint32_t i = 0; i < c->hullRangeLength[which]; i++) {
      uint32_t r = c->hullRangeFirst[which] + i;
      uint32_t value =
         which == 0 ? Urgo2Spirv_LoadControlPoint(c, c->cpOutVar[r], SpvStorageClassOutput,
                                       Urgo2Spirv_Load(c, SPIRV_TYPE_INT, c->invocationId))
                    : Urgo2Spirv_LoadPatch(c, r, SpvStorageClassOutput);
      Urgo2Spirv_Store(c,
                       Urgo2Spirv_RangeElement(c, c->hullRangeVar[which], c->hullRangeFirst[which],
                                               c->hullRangeLength[which], false, (int32_t)r,
                                               nullptr, -1),
                       value);
   }
}

/* The element of a hull output write that lands in the current phase's range, or 0. */
uint32_t
Urgo2Spirv_HullRangeElement(Ctx *c, bool relative, int32_t index, const UrgoRelIndex *rel)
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

void
Urgo2Spirv_RestoreHullRange(Ctx *c)
{
   if (c->stage != URGO_STAGE_HULL || !c->phaseOpen || c->hullRange < 0) {
      return;
   }
   uint32_t which = (uint32_t)c->hullRange;
   for (uint32_t i = 0; i < c->hullRangeLength[which]; i++) {
      uint32_t r = c->hullRangeFirst[which] + i;
      uint32_t value = Urgo2Spirv_Load(c, SPIRV_TYPE_VEC4,
                            Urgo2Spirv_RangeElement(c, c->hullRangeVar[which],
                                                    c->hullRangeFirst[which],
                                                    c->hullRangeLength[which], false, (int32_t)r,
                                                    nullptr, -1));
      Urgo2Spirv_HullStoreOutput(c, r, 0xF, value);
   }
}

void
Urgo2Spirv_EndPhase(Ctx *c)
{
   if (!c->phaseOpen) {
      return;
   }
   if (c->b.blockOpen) {
      Urgo2Spirv_EmitReturn(c);
   }
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionEnd, 0);
   SPIRVEmit_PopFunction(&c->b);
   c->phaseOpen = false;
}

void
Urgo2Spirv_Section(Ctx *c, const UrgoToken *t)
{
   uint32_t kind = t->word0 >> 3;
   if (kind != URGO_SECTION_HS_DECLS && kind != URGO_SECTION_HS_CONTROL_POINT_PHASE &&
       kind != URGO_SECTION_HS_FORK_PHASE && kind != URGO_SECTION_HS_JOIN_PHASE) {
      Log_Warning("urgo2spirv: Unimplemented URGO section %u\n", kind);
      return;
   }
   if (c->stage != URGO_STAGE_HULL) {
      Urgo2Spirv_Fail(c, "hull-shader section in another stage");
      return;
   }
   if (SPIRVEmit_FlowDepth(&c->b) != 0 || c->inSub || c->mainEnded) {
      Urgo2Spirv_Fail(c, "section inside open flow");
      return;
   }
   Urgo2Spirv_EndPhase(c);
   c->section = kind;
   if (kind == URGO_SECTION_HS_DECLS) {
      return;
   }
   if (c->phaseCount >= kMaxPhases) {
      Urgo2Spirv_Fail(c, "more than %u phases", kMaxPhases);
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
Urgo2Spirv_PreambleInMain(Ctx *c)
{
   if (!c->phaseOpen) {
      Urgo2Spirv_Preamble(c);
      return;
   }
   bool blockOpen = c->b.blockOpen;
   SPIRVEmit_PopFunction(&c->b);
   Urgo2Spirv_Preamble(c);
   SPIRVEmit_PushFunction(&c->b, SPIRV_SECTION_PHASE);
   c->b.blockOpen = blockOpen;
}

void
Urgo2Spirv_CallFunction(Ctx *c, uint32_t functionId)
{
   const uint32_t ops[3] = {Ty(c, SPIRV_TYPE_VOID), SPIRVEmit_NewId(&c->b), functionId};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionCall, 3, ops);
}

uint32_t
Urgo2Spirv_NewLabel(Ctx *c)
{
   return SPIRVEmit_NewId(&c->b);
}

void
Urgo2Spirv_PlaceLabel(Ctx *c, uint32_t label)
{
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpLabel, 1)[0] = label;
   c->b.blockOpen = true;
}

void
Urgo2Spirv_Branch(Ctx *c, uint32_t label)
{
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpBranch, 1)[0] = label;
   c->b.blockOpen = false;
}

/* Runs one fork or join phase as often as its instance count, counting in the instance variable. */
void
Urgo2Spirv_RunPatchPhase(Ctx *c, const TessPhase *ph)
{
   Urgo2Spirv_Store(c, c->phaseInstance, SPIRVEmit_ConstantInt(&c->b, 0));
   if (ph->instances < 2) {
      Urgo2Spirv_CallFunction(c, ph->functionId);
      return;
   }
   /* The body block is the continue target and holds the back edge. */
   uint32_t header = Urgo2Spirv_NewLabel(c), body = Urgo2Spirv_NewLabel(c),
            merge = Urgo2Spirv_NewLabel(c);
   Urgo2Spirv_Branch(c, header);
   Urgo2Spirv_PlaceLabel(c, header);
   const uint32_t loop[3] = {merge, body, 0};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpLoopMerge, 3, loop);
   Urgo2Spirv_Branch(c, body);
   Urgo2Spirv_PlaceLabel(c, body);
   Urgo2Spirv_CallFunction(c, ph->functionId);
   uint32_t next = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_INT,
                                 Urgo2Spirv_Load(c, SPIRV_TYPE_INT, c->phaseInstance),
                                 SPIRVEmit_ConstantInt(&c->b, 1));
   Urgo2Spirv_Store(c, c->phaseInstance, next);
   uint32_t more = SPIRVEmit_Op2(&c->b, SpvOpSLessThan, SPIRV_TYPE_BOOL, next,
                                 SPIRVEmit_ConstantInt(&c->b, (int32_t)ph->instances));
   const uint32_t br[3] = {more, header, merge};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpBranchConditional, 3, br);
   Urgo2Spirv_PlaceLabel(c, merge);
}

/* The end of a hull shader's main: control points, a barrier, then the patch phases once. */
void
Urgo2Spirv_HullEndMain(Ctx *c)
{
   Urgo2Spirv_EndPhase(c);
   c->section = URGO_SECTION_HS_DECLS;
   if (!c->b.blockOpen) {
      Urgo2Spirv_PlaceLabel(c, Urgo2Spirv_NewLabel(c));
   }
   uint32_t invocation = Urgo2Spirv_Load(c, SPIRV_TYPE_INT, c->invocationId);
   const TessPhase *controlPoint = nullptr;
   for (uint32_t i = 0; i < c->phaseCount; i++) {
      if (c->phases[i].kind == URGO_SECTION_HS_CONTROL_POINT_PHASE) {
         controlPoint = &c->phases[i];
         break;
      }
   }
   if (controlPoint != nullptr) {
      Urgo2Spirv_CallFunction(c, controlPoint->functionId);
   } else {
      /* Without a control-point phase the input control points pass through. */
      for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
         if (c->cpOutVar[r].id != 0) {
            Urgo2Spirv_StoreControlPoint(c, c->cpOutVar[r], invocation, 0xF,
                              Urgo2Spirv_LoadControlPoint(c, c->cpInVar[r], SpvStorageClassInput,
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
   uint32_t then = Urgo2Spirv_NewLabel(c), merge = Urgo2Spirv_NewLabel(c);
   const uint32_t sel[2] = {merge, 0};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpSelectionMerge, 2, sel);
   const uint32_t br[3] = {first, then, merge};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpBranchConditional, 3, br);
   Urgo2Spirv_PlaceLabel(c, then);
   for (uint32_t i = 0; i < c->phaseCount; i++) {
      if (c->phases[i].kind != URGO_SECTION_HS_CONTROL_POINT_PHASE) {
         Urgo2Spirv_RunPatchPhase(c, &c->phases[i]);
      }
   }
   Urgo2Spirv_Branch(c, merge);
   Urgo2Spirv_PlaceLabel(c, merge);
   Urgo2Spirv_EmitReturn(c);
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionEnd, 0);
   c->mainEnded = true;
   c->returned = true;
}

}  // namespace urgo2spirv
