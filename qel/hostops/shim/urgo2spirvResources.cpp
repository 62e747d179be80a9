/*
 * urgo2spirvResources.cpp --
 *
 *    Shader resources, samplers and unordered-access views of the
 *    URGO-to-SPIR-V translator: their declarations, the point size and
 *    push constants, and the sampling, fetch and query instructions.
 */

#include "urgo2spirvInt.h"

namespace urgo2spirv {

// Turns guest texture, buffer, sampler and UAV slots into SPIR-V variables, then emits the
// instructions that sample, fetch, gather from and query them. The declaration functions run
// first: they record kind, image type index and variable id per slot in the context, and the
// translators look slots up there, so a slot still marked as having no image counts as undeclared.
// A translator returns false for an opcode outside its group and true once it has dealt with the
// instruction, even when it refused it; a refusal is noted in the context's failed flag, which is
// tested after operand loads. Register values travel as float vectors, so integer data is bit-cast
// on the way in and out.
uint32_t gPointSizeNoRoom;

/*
 * Shader resources and samplers.
 */

uint32_t
ReturnTypeCode(uint32_t returnType)
{
   // Picks the component type that an image is declared with. Mixed and double returns are taken
   // as unsigned words, so their bits pass through without numeric conversion, and whatever is not
   // listed reads as float. Callers add 3 to the returned scalar code to name the vec4 of the same
   // base type.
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
   // The scanned dimension is only what the shader declared; the view bound at draw time may
   // differ in sample count or layers, and a SPIR-V image type must match the view. The two key
   // masks are arrays of 64-bit words: slot 70 is bit 6 of word 1.
   uint32_t d = scan->resourceDims[slot];
   bool ms = (key->multisampledMask[slot / 64] >> (slot % 64)) & 1;
   bool arr = (key->arrayedMask[slot / 64] >> (slot % 64)) & 1;
   return ::Urgo2Spirv_ViewDimension(d, ms, arr);
}

// Expects the corrected kind rather than the declared dimension, since its answer becomes the
// arrayed flag of the image type.
bool
Urgo2Spirv_IsArrayed(uint32_t kind)
{
   return kind == URGO_DIM_1DARRAY || kind == URGO_DIM_2DARRAY || kind == URGO_DIM_2DMSARRAY ||
          kind == URGO_DIM_CUBEARRAY;
}

// Groups typed, raw and structured buffers, which are all declared as buffer images. The answer
// selects the buffer binding range for a resource, bars sampling, and separates BUFINFO from
// RESINFO.
bool
Urgo2Spirv_IsBufferKind(uint32_t kind)
{
   return kind == URGO_DIM_BUFFER || kind == URGO_DIM_RAW_BUFFER ||
          kind == URGO_DIM_STRUCTURED_BUFFER;
}

void
Urgo2Spirv_DeclareResources(Ctx *c, uint32_t set)
{
   // Marks every slot as undeclared before any is filled. The table holds one byte per slot, so a
   // bytewise fill sets each entry to the marker that the translators test before they use a
   // slot's image record.
   memset(c->resImage, SPIRV_EMIT_NO_IMAGE, sizeof c->resImage);
   int32_t highest = c->scan->highestIndex[URGO_FILE_RES];
   uint32_t imageBinding = c->bindings->bases[URGO2SPIRV_BASE_IMAGE];
   uint32_t bufferBinding = c->bindings->bases[URGO2SPIRV_BASE_BUFFER];
   // Slots are visited in ascending order, and a binding number is used up only by a slot that is
   // declared. With a texture in slot 0, a buffer in slot 1 and a texture in slot 4, the textures
   // get image base + 0 and + 1 and the buffer gets buffer base + 0. Whoever builds the descriptor
   // layout has to count in the same way.
   for (int32_t slot = 0; slot <= highest && slot < 128; slot++) {
      uint32_t kind = Urgo2Spirv_ResourceKind(c->key, c->scan, (uint32_t)slot);
      if (kind == URGO_DIM_UNKNOWN || kind > URGO_DIM_STRUCTURED_BUFFER) {
         continue;
      }
      // Raw and structured buffers are seen as arrays of 32-bit words, hence the R32ui format. The
      // return type is overwritten before the image type is built, so that the declaration and
      // later accesses agree on unsigned components.
      bool raw = kind == URGO_DIM_RAW_BUFFER || kind == URGO_DIM_STRUCTURED_BUFFER;
      if (raw) {
         c->resReturn[slot] = URGO_RET_UINT;   /* words, whatever was declared */
      }
      bool ms = kind == URGO_DIM_2DMS || kind == URGO_DIM_2DMSARRAY;
      uint32_t index = SPIRVEmit_ImageType(
         &c->b, Urgo2Spirv_ImageDim(kind), raw ? SpvImageFormatR32ui : SpvImageFormatUnknown,
         Urgo2Spirv_IsArrayed(kind), ReturnTypeCode(c->resReturn[slot]), ms, true);
      const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&c->b, index);
      // A combined variable holds image and sampler together. The key's mask describes the first
      // 32 slots only, so the range test must come before the shift, and an image type without a
      // sampled-image pointer, shown by id 0, falls back to a plain image.
      bool combined = slot < 32 && ((c->key->combinedSamplerMask >> slot) & 1) &&
                      rec->sampledImagePointerId != 0;
      uint32_t var =
         Urgo2Spirv_Variable(c, combined ? rec->sampledImagePointerId : rec->imagePointerId,
                             SpvStorageClassUniformConstant);
      Urgo2Spirv_DecorateBinding(c, var, set,
                                 Urgo2Spirv_IsBufferKind(kind) ? bufferBinding++ : imageBinding++);
      // These four entries are what the translators read later. They are written together, after
      // the variable exists, so a slot with a valid image index also has its kind, variable and
      // combined flag.
      c->resKind[slot] = (uint8_t)kind;
      c->resImage[slot] = (uint8_t)index;
      c->resVar[slot] = var;
      c->resCombined[slot] = combined;
   }
   int32_t samplers = c->scan->highestIndex[URGO_FILE_SAMP];
   // One combined slot in the key is enough to leave out all separate sampler variables, because
   // the module then takes its samplers from the sampled images. A negative highest index means
   // that the shader uses no sampler.
   if (c->key->combinedSamplerMask != 0 || samplers < 0) {
      return;
   }
   c->samplerType = SPIRVEmit_NewId(&c->b);
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_GLOBAL, SpvOpTypeSampler, 1)[0] = c->samplerType;
   c->samplerPtr = Urgo2Spirv_PointerTo(c, SpvStorageClassUniformConstant, c->samplerType);
   uint32_t binding = c->bindings->bases[URGO2SPIRV_BASE_SAMPLER];
   // Unlike resources, samplers are declared for each index up to the highest one used, gaps
   // included, so sampler n lands on binding base + n.
   for (int32_t slot = 0; slot <= samplers && slot < 16; slot++) {
      c->samplerVar[slot] = Urgo2Spirv_Variable(c, c->samplerPtr, SpvStorageClassUniformConstant);
      Urgo2Spirv_DecorateBinding(c, c->samplerVar[slot], set, binding++);
   }
}

// Tells whether a surface format may back an unordered view. The declaration code asks this before
// it converts the format to a SPIR-V image format, so a format outside the list ends in a refusal
// instead of reaching the conversion.
bool
Urgo2Spirv_KnownUAVFormat(uint32_t f)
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
Urgo2Spirv_DeclareUAVs(Ctx *c, uint32_t set)
{
   // The table is cleared before the early return, so that a shader without UAVs also finds every
   // slot undeclared.
   memset(c->uavImage, SPIRV_EMIT_NO_IMAGE, sizeof c->uavImage);
   if (c->key->uavMask == 0) {
      return;
   }
   // Pointers to single texels in the Image storage class, which SPIR-V atomics on images need.
   // Type codes come in groups of four from scalar to vec4, so codes 0, 4 and 8 name the three
   // scalar types.
   for (uint32_t k = 0; k < 3; k++) {
      c->imagePtr[k] = Urgo2Spirv_PointerTo(c, SpvStorageClassImage, Ty(c, 4 * k));
   }
   // Each UAV counter is a storage buffer with a single uint at offset 0. The struct and pointer
   // types are made once and shared by all counters, and only when the scan found counter use;
   // otherwise counterStructPtr stays unset and the loop below declares no counter variables.
   if (c->scan->uavCounters != 0) {
      uint32_t member = Ty(c, SPIRV_TYPE_UINT);
      uint32_t st = SPIRVEmit_TypeStruct(&c->b, SPIRV_SECTION_GLOBAL, 1, &member);
      // A struct used as a storage buffer block must carry an explicit offset on each member and
      // the Block decoration, or the module is invalid.
      const uint32_t off[4] = {st, 0, SpvDecorationOffset, 0};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_DECORATION, SpvOpMemberDecorate, 4, off);
      Urgo2Spirv_Decorate(c, st, SpvDecorationBlock, 0, false);
      c->counterStructPtr = Urgo2Spirv_PointerTo(c, SpvStorageClassStorageBuffer, st);
      c->counterPtr = Urgo2Spirv_PointerTo(c, SpvStorageClassStorageBuffer, member);
   }
   uint32_t imageBinding = c->bindings->bases[URGO2SPIRV_BASE_IMAGE_UAV];
   uint32_t texelBinding = c->bindings->bases[URGO2SPIRV_BASE_TEXEL_UAV];
   // Counts the counters declared so far. Their bindings are dense: if UAVs 1 and 6 have counters,
   // they get uavCounterBase + 0 and + 1, not + 1 and + 6.
   uint32_t counters = 0;
   for (uint32_t u = 0; u < 64; u++) {
      if (!((c->key->uavMask >> u) & 1)) {
         continue;
      }
      uint32_t kind;
      uint32_t format;
      uint32_t ret;
      // The capture UAV does not come from the guest's declarations, so the scan and the key's
      // format list are not consulted for it: it is fixed as a typed buffer of four floats. The
      // dimension and format checks apply to the other UAVs.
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
            Urgo2Spirv_Fail(c, "UAV %u of dimension %u", u, kind);
            return;
         }
         if (!Urgo2Spirv_KnownUAVFormat(c->key->uavFormats[u])) {
            Urgo2Spirv_Fail(c, "UAV %u of surface format %u", u, c->key->uavFormats[u]);
            return;
         }
         format = SPIRVEmit_ImageFormat(c->key->uavFormats[u]);
         // Raw and structured views are accessed as unsigned words whatever return type was
         // declared; typed buffers and textures keep theirs. The chosen value is written back
         // below, so later accesses use the type that the image was declared with.
         ret = Urgo2Spirv_IsBufferKind(kind) && kind != URGO_DIM_BUFFER ? (uint32_t)URGO_RET_UINT
                                                              : c->uavReturn[u];
      }
      uint32_t index =
         SPIRVEmit_ImageType(&c->b, Urgo2Spirv_ImageDim(kind), format, Urgo2Spirv_IsArrayed(kind),
                             ReturnTypeCode(ret), false, false);
      const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&c->b, index);
      uint32_t var = Urgo2Spirv_Variable(c, rec->imagePointerId, SpvStorageClassUniformConstant);
      // Coherent makes writes through this variable visible to other invocations once the proper
      // barriers are in place. It is put on the variable and not on the type, so two UAVs can
      // share an image type and still differ here.
      if (c->uavCoherent[u]) {
         Urgo2Spirv_Decorate(c, var, SpvDecorationCoherent, 0, false);
      }
      // The key decides which of the two binding ranges a UAV belongs to, because a texel buffer
      // and a storage image are different descriptor types. Each range is numbered on its own, in
      // slot order.
      bool texel = (c->key->texelBufferUAVMask >> u) & 1;
      Urgo2Spirv_DecorateBinding(c, var, set, texel ? texelBinding++ : imageBinding++);
      c->uavKind[u] = (uint8_t)kind;
      c->uavReturn[u] = (uint8_t)ret;
      c->uavImage[u] = (uint8_t)index;
      c->uavVar[u] = var;
      // A counter variable needs both the key's bit for this slot and the block type made above.
      if ((c->key->uavCounterMask >> u) & 1 && c->counterStructPtr != 0) {
         c->counterVar[u] =
            Urgo2Spirv_Variable(c, c->counterStructPtr, SpvStorageClassStorageBuffer);
         Urgo2Spirv_DecorateBinding(c, c->counterVar[u], set,
                                    c->bindings->uavCounterBase + counters++);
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
   // Leaves pointSize at 0 when points are not drawn, when the guest already has a point size, or
   // in a stage other than vertex and geometry. WritePointSize tests that id, so giving up here
   // needs no further handling.
   if (!c->key->drawsPoints || c->guestPointSize ||
       (c->stage != URGO_STAGE_VERT && c->stage != URGO_STAGE_GEOM)) {
      return;
   }
   uint32_t limit = c->stage == URGO_STAGE_VERT ? c->options->maxVertexOutputComponents
                                                : c->options->maxGeometryOutputComponents;
   // Counts output components, not registers: a register with x, y and z in its mask adds 3. A
   // limit of 0 means that there is none to check. With a limit of 128, 127 used components still
   // leave room for the point size and 128 do not.
   uint32_t used = 0;
   for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
      used += __builtin_popcount(Urgo2Spirv_InterfaceMask(c, true, r));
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
      // Each register component that is captured to a stream-out buffer counts once per stream, so
      // one component captured in two streams adds 2.
      uint32_t captured = 0;
      for (uint32_t st = 0; st < 4; st++) {
         for (uint32_t r = 0; r < kInterfaceRegisters; r++) {
            for (uint32_t k = 0; k < 4; k++) {
               captured += c->soBuffer[st][r][k] != 0;
            }
         }
      }
      uint32_t vertices = c->gsMaxVertices != 0 ? c->gsMaxVertices : 1;
      // With a total of 1024 and 128 vertices, 7 captured components give 8 * 128 = 1024, which
      // still fits, while 8 give 9 * 128 = 1152 and the point size is left out. The product is
      // formed in 64 bits so that a large vertex count cannot wrap it below the limit.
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
   // Does nothing when no point size was declared, so callers need not test for it. In a geometry
   // shader outputs become undefined after each emitted vertex, so the value has to be stored
   // again for every vertex.
   if (c->pointSize != 0) {
      Urgo2Spirv_Store(c, c->pointSize, SPIRVEmit_ConstantFloat(&c->b, 1.0f));
   }
}

/*
 * The internal constant buffers of the key's push-constant mask share one
 * push-constant block, a member each, from the key's base offset on.
 */
void
Urgo2Spirv_DeclarePushConstants(Ctx *c)
{
   // Works in three passes over the chosen buffers: collect their indices, build and lay out one
   // struct with a member for each, then point each buffer's record at its member. At most five
   // buffers exist, which bounds both arrays.
   uint32_t members[5];
   uint32_t which[5];
   uint32_t count = 0;
   for (uint32_t i = 0; i < 5; i++) {
      // A buffer joins the block only if it has a size and the key asks for it. The list keeps
      // ascending order, and the position k in it becomes the struct member number, which can
      // differ from the buffer's own index.
      if (c->bindings->internalSizes[i] != 0 && ((c->key->pushConstantMask >> i) & 1)) {
         which[count++] = i;
      }
   }
   if (count == 0) {
      return;
   }
   for (uint32_t k = 0; k < count; k++) {
      uint32_t code = which[k] == URGO2SPIRV_CB_INT ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_VEC4;
      // Each member is an array of 16-byte vectors with as many elements as the buffer has. The
      // integer constants use ivec4 elements and the others vec4, so reads need no bit-cast of the
      // member.
      members[k] = SPIRVEmit_PointerType(&c->b, Ty(c, code), 16,
                                         c->bindings->internalSizes[which[k]], 0,
                                         SpvStorageClassPushConstant);
   }
   uint32_t st = SPIRVEmit_TypeStruct(&c->b, SPIRV_SECTION_GLOBAL, count, members);
   // Members follow each other without gaps. From a base of 32 with sizes 4 and 2, the first
   // member sits at 32 and the second at 32 + 16 * 4 = 96, ending at 128. The code that fills the
   // push constants must use the same order and sizes.
   uint32_t offset = c->key->pushConstantOffset;
   for (uint32_t k = 0; k < count; k++) {
      const uint32_t off[4] = {st, k, SpvDecorationOffset, offset};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_DECORATION, SpvOpMemberDecorate, 4, off);
      offset += 16 * c->bindings->internalSizes[which[k]];
   }
   Urgo2Spirv_Decorate(c, st, SpvDecorationBlock, 0, false);
   uint32_t ptr = Urgo2Spirv_PointerTo(c, SpvStorageClassPushConstant, st);
   uint32_t var = Urgo2Spirv_Variable(c, ptr, SpvStorageClassPushConstant);
   for (uint32_t k = 0; k < count; k++) {
      bool isInt = which[k] == URGO2SPIRV_CB_INT;
      uint32_t code = isInt ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_VEC4;
      // The element pointer types are kept in the context and made on first use, so several float
      // buffers share one.
      uint32_t *elementPtr = isInt ? &c->pushIvec4Ptr : &c->pushVec4Ptr;
      if (*elementPtr == 0) {
         *elementPtr = Urgo2Spirv_PointerTo(c, SpvStorageClassPushConstant, Ty(c, code));
      }
      // Records 16 and up belong to the internal buffers. Filling one here lets the ordinary
      // constant-reading code work on push constants without knowing about them.
      SPIRVEmitUniformBuffer *cb = &c->cb[16 + which[k]];
      cb->structTypeId = st;
      cb->memberArrayTypeId = members[k];
      cb->pointerTypeId = ptr;
      cb->elementTypeId = Ty(c, code);
      cb->elementPointerTypeId = *elementPtr;
      cb->variableId = var;
      // The first index of an access chain selects the struct member. In this shared block that is
      // k rather than always 0, so the field must hold the member number; with a plain zero all
      // buffers would read the first member.
      cb->zeroId = SPIRVEmit_ConstantInt(&c->b, (int32_t)k);
      cb->length = c->bindings->internalSizes[which[k]];
   }
}

/*
 * Sampling and fetches.
 */

/* The slot a resource or sampler operand names, or -1 when it is relative or undeclared. */
int32_t
Urgo2Spirv_SlotOf(const UrgoSrcRecord *s, uint32_t file, uint32_t limit)
{
   // The index is taken as a signed 15-bit value, so 0x7FFF is -1 and is turned away by the range
   // test. A register of another file also gives -1, which lets a caller probe the same operand as
   // a resource and as a UAV and act on whichever fits.
   int32_t index = Urgo2Spirv_Signed(s->index, 15);
   if (s->file != file || s->relative || index < 0 || (uint32_t)index >= limit) {
      return -1;
   }
   return index;
}

/* The token's immediate texel offsets as a constant of the kind's size, or 0. */
uint32_t
Urgo2Spirv_TexelOffset(Ctx *c, const UrgoToken *t, uint32_t kind)
{
   // Bit 27 of the first token word says that offsets are present. Offsets that are all zero are
   // treated as missing, so the caller adds no operand; a returned 0 is no valid id and stands for
   // exactly that.
   if (!((t->word0 >> 27) & 1) || (t->inst.texelOffsets & 0xFFF) == 0) {
      return 0;
   }
   uint32_t o = t->inst.texelOffsets;
   // Three signed four-bit fields, each from -8 to 7. For 0x0F1 this gives u = 1, v = -1 and w =
   // 0.
   int32_t u = Urgo2Spirv_Signed(o, 4), v = Urgo2Spirv_Signed(o >> 4, 4),
           w = Urgo2Spirv_Signed(o >> 8, 4);
   switch (kind) {
   case URGO_DIM_1D:
   case URGO_DIM_1DARRAY:
      // One-dimensional resources are declared as two-dimensional images, so their offset needs a
      // second component, which stays 0 to remain in the single row.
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
Urgo2Spirv_SampleCoord(Ctx *c, uint32_t kind, uint32_t coord)
{
   // In the shuffles below, selectors 0 to 3 pick from the coordinate and 4 to 7 from this
   // constant. A 1D coordinate becomes (x, 0.5, z, w). For a 1D array the layer moves from y to z,
   // where a two-dimensional array expects it: (x, 0.5, y, w).
   uint32_t half = SPIRVEmit_ConstantVec4(&c->b, 0.5f, 0.5f, 0.5f, 0.5f);
   if (kind == URGO_DIM_1D) {
      return SPIRVEmit_VectorShuffle(&c->b, SPIRV_TYPE_VEC4, coord, half, 0, 4, 2, 3);
   }
   if (kind == URGO_DIM_1DARRAY) {
      return SPIRVEmit_VectorShuffle(&c->b, SPIRV_TYPE_VEC4, coord, half, 0, 4, 1, 3);
   }
   return coord;
}

/*
 * The integer coordinate of a fetch or storage access. A UAV that is a
 * view of a range of a 3D image's slices sees the whole image bound: z
 * moves by the first slice, and *inRange receives the test z < slice
 * count that the access must pass (0 when there is none to pass).
 */
uint32_t
Urgo2Spirv_ImageCoord(Ctx *c, bool shaderResource, int32_t slot, uint32_t kind, uint32_t coord,
                      uint32_t *inRange)
{
   if (inRange != nullptr) {
      *inRange = 0;
   }
   // Coordinates arrive as float registers holding integer bits, so this is a bit-cast and not a
   // conversion. For the one-dimensional kinds the row is integer 0, and an array's layer moves
   // from y to z, as in the sampling case.
   uint32_t i = Urgo2Spirv_AsInt(c, coord);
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
   case URGO_DIM_3D: {
      uint32_t xyz = SPIRVEmit_SubVector(&c->b, SPIRV_TYPE_IVEC3, i, 0);
      // Shader resources never have a slice range. Without an inRange pointer the range is ignored
      // as well, because a moved z without its test could reach slices outside the view.
      uint32_t range = shaderResource ? 0 : Urgo2Spirv_SliceRange(c, slot);
      if (range == 0 || inRange == nullptr) {
         return xyz;
      }
      uint32_t u = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_UVEC4, range);
      uint32_t first = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, u, 0);
      uint32_t count = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, u, 1);
      // The compare is unsigned and uses z before it is moved, so a negative z turns into a huge
      // value and fails. With first slice 4 and count 3, z = 2 passes and reaches slice 6, while z
      // = 3 fails although slice 7 may exist in the image.
      uint32_t z = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_UINT,
                           SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_INT, xyz, 2));
      *inRange = SPIRVEmit_Op2(&c->b, SpvOpULessThan, SPIRV_TYPE_BOOL, z, count);
      uint32_t moved = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_INT,
                               SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_UINT, z, first));
      return SPIRVEmit_Op3(&c->b, SpvOpCompositeInsert, SPIRV_TYPE_IVEC3, moved, xyz, 2);
   }
   default:
      return SPIRVEmit_SubVector(&c->b, SPIRV_TYPE_IVEC3, i, 0);
   }
}

/* An image instruction: opcode, result type, image, coordinate, then operand words. */
uint32_t
Urgo2Spirv_ImageInst(Ctx *c, uint32_t opcode, uint32_t typeCode, uint32_t image, uint32_t coord,
          uint32_t dref, uint32_t mask, const uint32_t *operands, uint32_t n)
{
   // Words are staged because their number varies. SPIR-V fixes the order: result type, result id,
   // image, coordinate, then the reference or gather component, then the operand mask and its
   // values. The values must follow the mask bits from lowest to highest, which is left to the
   // caller, and without a mask bit nothing may follow.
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
Urgo2Spirv_ImageResult(Ctx *c, const UrgoToken *t, uint32_t value, uint32_t typeCode, bool scalar,
            uint32_t resourceSrc)
{
   // Depth comparisons return a single scalar, which is spread to all four components first so
   // that the swizzle has a vec4 to work on. Type code + 3 is the vec4 of the same base type.
   if (scalar) {
      value = Urgo2Spirv_Splat(c, typeCode + 3, value);
   }
   // Integer texels keep their bits and only change type, since registers hold floats. The cast
   // comes before the swizzle so that the swizzle sees a float vector for each return type.
   if (typeCode != SPIRV_TYPE_FLOAT) {
      value = Urgo2Spirv_AsFloat(c, value);
   }
   uint32_t swizzle = t->inst.src[resourceSrc].swizzle;
   return swizzle == URGO_SWIZZLE_IDENTITY ? value
                                           : SPIRVEmit_Swizzle(&c->b, value, (uint8_t)swizzle);
}

uint32_t
Urgo2Spirv_ScalarX(Ctx *c, uint32_t v)
{
   return SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, v, 0);
}

/* A result of an explicit type id: loads of images, samplers, sampled images. */
uint32_t
Urgo2Spirv_TypedOp(Ctx *c, uint32_t opcode, uint32_t typeId, uint32_t a, uint32_t b2, bool two)
{
   // Takes a ready type id in place of a type code, as image and sampler types are made per
   // resource and have no code. When two is false the last word is not emitted and b2 is ignored.
   uint32_t id = SPIRVEmit_NewId(&c->b);
   const uint32_t ops[4] = {typeId, id, a, b2};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, opcode, two ? 4 : 3, ops);
   return id;
}

/* The image of a resource slot, taken out of the combined sampled image where there is one. */
uint32_t
Urgo2Spirv_ResourceImage(Ctx *c, int32_t slot)
{
   // The slot must be declared: the table entry is used as an index without a check, so callers
   // compare it with the no-image marker first. Fetches and queries take a plain image, so for a
   // combined variable the sampled image is loaded and the image extracted from it.
   const SPIRVEmitImageRecord rec = *SPIRVEmit_ImageRecord(&c->b, c->resImage[slot]);
   if (c->resCombined[slot]) {
      uint32_t si =
         Urgo2Spirv_TypedOp(c, SpvOpLoad, rec.sampledImageTypeId, c->resVar[slot], 0, false);
      return Urgo2Spirv_TypedOp(c, SpvOpImage, rec.imageTypeId, si, 0, false);
   }
   return Urgo2Spirv_TypedOp(c, SpvOpLoad, rec.imageTypeId, c->resVar[slot], 0, false);
}

/* The sampled image of a resource and the sampler operand; 0 after a refusal. */
uint32_t
Urgo2Spirv_SampledImage(Ctx *c, const UrgoToken *t, int32_t slot, uint32_t samplerSrc)
{
   const SPIRVEmitImageRecord rec = *SPIRVEmit_ImageRecord(&c->b, c->resImage[slot]);
   // A combined variable already includes its sampler, so the sampler operand of the token is not
   // looked at.
   if (c->resCombined[slot]) {
      return Urgo2Spirv_TypedOp(c, SpvOpLoad, rec.sampledImageTypeId, c->resVar[slot], 0, false);
   }
   int32_t sampler = Urgo2Spirv_SlotOf(&t->inst.src[samplerSrc], URGO_FILE_SAMP, 16);
   if (sampler < 0 || c->samplerVar[sampler] == 0) {
      Urgo2Spirv_Fail(c, "sampling through an undeclared sampler");
      return 0;
   }
   // The sampled image is built anew at each access and not cached, because SPIR-V requires the
   // result of OpSampledImage to be consumed in the block that creates it.
   uint32_t image = Urgo2Spirv_TypedOp(c, SpvOpLoad, rec.imageTypeId, c->resVar[slot], 0, false);
   uint32_t smp =
      Urgo2Spirv_TypedOp(c, SpvOpLoad, c->samplerType, c->samplerVar[sampler], 0, false);
   return Urgo2Spirv_TypedOp(c, SpvOpSampledImage, rec.sampledImageTypeId, image, smp, true);
}

/* The x component of a source as an int. */
uint32_t
Urgo2Spirv_SourceIntX(Ctx *c, const UrgoToken *t, uint32_t src)
{
   // Returns 0 if the load failed, so callers must test the failed flag before they put the id
   // into an instruction.
   uint32_t v = Urgo2Spirv_LoadSource(c, t, src);
   return c->failed ? 0 : SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_INT,
                                        Urgo2Spirv_AsInt(c, v), 0);
}

/*
 * Minimum LOD. The host sets a clamp per resource; the key lists the
 * resources that have one and the 'extra' constants hold the values, four
 * to a vec4 in slot order. Combined samplers carry none.
 */
uint32_t
Urgo2Spirv_MinLod(Ctx *c, int32_t slot)
{
   // The result is a float scalar id, or 0 when there is no clamp to apply. Combined slots are
   // excluded here, so they are sampled without a clamp even if the key lists one.
   uint64_t bit = 1ull << (slot % 64);
   if (!(c->key->minLodMask[slot / 64] & bit) || c->extra.minLodClamps < 0 ||
       c->resCombined[slot]) {
      return 0;
   }
   // The position of a clamp is the number of listed slots before this one. If slots 1, 3, 6, 7
   // and 9 have clamps, slot 9 has n = 4 and reads component 0 of the second vec4. Slots from 64
   // on also count all bits of the first mask word.
   uint32_t n = (uint32_t)__builtin_popcountll(c->key->minLodMask[slot / 64] & (bit - 1));
   if (slot >= 64) {
      n += (uint32_t)__builtin_popcountll(c->key->minLodMask[0]);
   }
   uint32_t v = Urgo2Spirv_ReadConstant(c, &c->cb[16 + URGO2SPIRV_CB_EXTRA], false, false,
                             c->extra.minLodClamps + (int32_t)(n / 4), nullptr);
   return c->failed ? 0 : SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, v, n % 4);
}

/*
 * The (first slice, slice count) vec4 of a UAV that views a range of a 3D
 * image's slices: one vec4 per UAV of the key's mask, in slot order, in
 * the 'extra' constants; 0 for other UAVs.
 */
uint32_t
Urgo2Spirv_SliceRange(Ctx *c, int32_t slot)
{
   // The bounds are checked before the slot indexes the kind table or shifts the mask. Only a 3D
   // view can have a range, and a negative base index means that the module has no such constants.
   if (slot < 0 || slot >= 64 || c->extra.slicedUAVRanges < 0 ||
       c->uavKind[slot] != URGO_DIM_3D) {
      return 0;
   }
   uint64_t bit = 1ull << slot;
   if (!(c->key->sliced3DUAVMask & bit)) {
      return 0;
   }
   // Ranks the slot among the sliced UAVs as the LOD clamps are ranked, but each takes a whole
   // vec4: with UAVs 2 and 5 in the mask, UAV 5 reads the second one. The producer of the
   // constants must write them in the same order.
   uint32_t n = (uint32_t)__builtin_popcountll(c->key->sliced3DUAVMask & (bit - 1));
   uint32_t v = Urgo2Spirv_ReadConstant(c, &c->cb[16 + URGO2SPIRV_CB_EXTRA], false, false,
                             c->extra.slicedUAVRanges + (int32_t)n, nullptr);
   return c->failed ? 0 : v;
}

/* Whether the clamp lies past the last level of the image. */
uint32_t
Urgo2Spirv_LodBeyondLevels(Ctx *c, uint32_t image, uint32_t minLod)
{
   // For an image with 4 levels the last is 3, so a clamp of 3.0 still leaves a level to read and
   // 3.5 does not. The compare is done in float to keep the fraction of the clamp.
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
   // The single condition is repeated into a bool vector so that the select works on each
   // component. Select takes its first value where the condition is true, which is why the zero
   // comes before the result.
   uint32_t sel = SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, SPIRV_TYPE_BVEC4, condition,
                                condition, condition, condition);
   return SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_VEC4, sel,
                        SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4), value);
}

/* The image inside a sampled image, for its level count. */
uint32_t
Urgo2Spirv_ImageOf(Ctx *c, int32_t slot, uint32_t sampled)
{
   // Level queries take a plain image, not a sampled one. Extracting it from the value already
   // loaded saves a second load of the variable.
   const SPIRVEmitImageRecord rec = *SPIRVEmit_ImageRecord(&c->b, c->resImage[slot]);
   return Urgo2Spirv_TypedOp(c, SpvOpImage, rec.imageTypeId, sampled, 0, false);
}

// Shared by all translations in the process, so each indirect message is logged for the first
// shader that triggers it and not for each shader. The counter below feeds the throttled warning
// about sampling buffers.
static bool gIndirectSampleLogged, gIndirectGatherLogged, gIndirectLoadLogged;
static uint32_t gSampleBufferWarned;

/*
 * An access through a relative resource or sampler index names no slot
 * the module declares: it is dropped and its destination reads 0.0, with
 * one line per process for each kind of access.
 */
static bool
DropIndirect(Ctx *c, const UrgoToken *t, uint32_t resSrc, int32_t samplerSrc, const char *what,
             bool *logged)
{
   // Must run before the slot lookup, which gives -1 for a relative index too and would then
   // return zero without the log line. A negative samplerSrc means that the instruction has no
   // sampler operand; true tells the caller that the instruction is finished.
   if (!t->inst.src[resSrc].relative && (samplerSrc < 0 || !t->inst.src[samplerSrc].relative)) {
      return false;
   }
   if (!*logged) {
      *logged = true;
      if (what != nullptr) {
         Log_Info("urgo2spirv: %s:: Indirect resources/samplers are not supported, dropping "
                  "instruction.\n",
                  what);
      } else {
         Log_Info("urgo2spirv: Indirect resources are not supported, dropping instruction.\n");
      }
   }
   Urgo2Spirv_StoreZero(c, &t->inst.dst[0]);
   return true;
}

/*
 * A multisampled view sampled as if it were not: sample 0 of the texel
 * under the coordinate, which no filter reaches.
 */
static uint32_t
SampleMultisampled(Ctx *c, int32_t slot, uint32_t kind, uint32_t coord, uint32_t typeCode)
{
   // Multisampled images cannot be used with the sampling instructions, so the normalized
   // coordinate is turned into a texel position and fetched. At a width of 800, x = 0.5 becomes
   // texel 400.
   bool arrayed = kind == URGO_DIM_2DMSARRAY;
   uint32_t image = Urgo2Spirv_ResourceImage(c, slot);
   uint32_t size = SPIRVEmit_Op1(&c->b, SpvOpImageQuerySize,
                                 arrayed ? SPIRV_TYPE_IVEC3 : SPIRV_TYPE_IVEC2, image);
   uint32_t extent[2];
   for (uint32_t i = 0; i < 2; i++) {
      extent[i] =
         SPIRVEmit_Op1(&c->b, SpvOpConvertSToF, SPIRV_TYPE_FLOAT,
                       SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_INT, size, i));
   }
   uint32_t one = SPIRVEmit_ConstantFloat(&c->b, 1.0f);
   // The third and fourth factors are 1, so an array layer in z is carried through unscaled. The
   // conversion to integer then drops the fraction of x and y, which picks the texel that contains
   // the point.
   uint32_t scale = SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, SPIRV_TYPE_VEC4, extent[0],
                                  extent[1], one, one);
   uint32_t texel = SPIRVEmit_Op1(&c->b, SpvOpConvertFToS, SPIRV_TYPE_IVEC4,
                                  SPIRVEmit_Op2(&c->b, SpvOpFMul, SPIRV_TYPE_VEC4, coord, scale));
   uint32_t icoord =
      SPIRVEmit_SubVector(&c->b, arrayed ? SPIRV_TYPE_IVEC3 : SPIRV_TYPE_IVEC2, texel, 0);
   const uint32_t sample = SPIRVEmit_ConstantInt(&c->b, 0);
   return Urgo2Spirv_ImageInst(c, SpvOpImageFetch, typeCode + 3, image, icoord, 0,
                               SpvImageOperandsSample, &sample, 1);
}

/* SAMPLE and its forms, and LOAD and LOAD_MS; false when the opcode is not one of them. */
bool
Urgo2Spirv_TranslateImage(Ctx *c, const UrgoToken *t, uint32_t opcode)
{
   // The range test relies on the SAMPLE opcodes lying next to each other in the enumeration, with
   // SAMPLE first and SAMPLE_L last.
   bool sample = opcode >= URGO_OP_SAMPLE && opcode <= URGO_OP_SAMPLE_L;
   if (!sample && opcode != URGO_OP_LOAD && opcode != URGO_OP_LOAD_MS) {
      return false;
   }
   // A load has no sampler, hence the -1, and its own log flag, so a message about loads does not
   // suppress the one about sampling.
   if (DropIndirect(c, t, 1, sample ? 2 : -1, sample ? "TranslateSAMPLE" : nullptr,
                    sample ? &gIndirectSampleLogged : &gIndirectLoadLogged)) {
      return true;
   }
   const UrgoDstRecord *d0 = &t->inst.dst[0];
   int32_t slot = Urgo2Spirv_SlotOf(&t->inst.src[1], URGO_FILE_RES, 128);
   if (slot < 0 || c->resImage[slot] == SPIRV_EMIT_NO_IMAGE) {
      /* Nothing is bound where nothing is declared: the read gives 0, as an unbound view's. */
      Urgo2Spirv_StoreZero(c, d0);
      return true;
   }
   uint32_t kind = c->resKind[slot];
   // Sampling a buffer gives zeros with a warning and lets the translation go on, whereas a load
   // of an unsuitable kind below makes the whole translation fail.
   if (sample && Urgo2Spirv_IsBufferKind(kind)) {
      Log_WarningThrottled(&gSampleBufferWarned,
                           "urgo2spirv: Shaders can't sample from buffer resources.\n");
      Urgo2Spirv_StoreZero(c, d0);
      return true;
   }
   uint32_t typeCode = ReturnTypeCode(c->resReturn[slot]);
   uint32_t coord = Urgo2Spirv_LoadSource(c, t, 0);
   if (c->failed) {
      return true;
   }
   uint32_t offset = Urgo2Spirv_TexelOffset(c, t, kind);
   // Image operands are collected here and must be appended in the order of their mask bits: Bias,
   // Lod, Grad, ConstOffset, Sample, MinLod. The longest list is two gradients, an offset and a
   // minimum LOD, four entries in all.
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
         Urgo2Spirv_Fail(c, "LOAD from a resource of kind %u", kind);
         return true;
      }
      uint32_t image = Urgo2Spirv_ResourceImage(c, slot);
      uint32_t icoord = Urgo2Spirv_ImageCoord(c, true, slot, kind, coord, nullptr);
      bool ms = kind == URGO_DIM_2DMS || kind == URGO_DIM_2DMSARRAY;
      // Buffers and multisampled images have no mip levels, so they take neither a Lod operand nor
      // a clamp. For the others the level is the integer in the w component of the coordinate.
      if (kind != URGO_DIM_BUFFER && !ms) {
         mask |= SpvImageOperandsLod;
         ops[n++] = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_INT,
                                  Urgo2Spirv_AsInt(c, coord), 3);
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
         // The sample number comes after any offset in the list because the Sample bit is higher
         // than ConstOffset. LOAD_MS takes it from the x component of its third source.
         ops[n++] = opcode == URGO_OP_LOAD_MS ? Urgo2Spirv_SourceIntX(c, t, 2)
                                              : SPIRVEmit_ConstantInt(&c->b, 0);
         if (c->failed) {
            return true;
         }
      }
      result =
         Urgo2Spirv_ImageInst(c, SpvOpImageFetch, typeCode + 3, image, icoord, 0, mask, ops, n);
   } else if (kind == URGO_DIM_2DMS || kind == URGO_DIM_2DMSARRAY) {
      result = SampleMultisampled(c, slot, kind, coord, typeCode);
   } else {
      /*
       * Only a pixel shader has derivatives: elsewhere an implicit level
       * of detail is level 0, so SAMPLE_B samples at its bias and SAMPLE_C
       * at level 0, as the GLSL back end does.
       */
      bool fragment = c->stage == URGO_STAGE_FRAG;
      // An id of 0 means that the sampler was refused and the failure is already recorded, so the
      // function only has to stop.
      uint32_t sampled = Urgo2Spirv_SampledImage(c, t, slot, 2);
      if (sampled == 0) {
         return true;
      }
      uint32_t scoord = Urgo2Spirv_SampleCoord(c, kind, coord);
      uint32_t extra = 0;
      // In the remaining forms the fourth source carries one scalar: the bias, the depth reference
      // or the explicit level, depending on the opcode. SAMPLE has no such operand, and SAMPLE_D
      // loads its two gradients itself.
      if (opcode != URGO_OP_SAMPLE && opcode != URGO_OP_SAMPLE_D) {
         extra = Urgo2Spirv_ScalarX(c, Urgo2Spirv_LoadSource(c, t, 3));
         if (c->failed) {
            return true;
         }
      }
      uint32_t op = SpvOpImageSampleExplicitLod;
      uint32_t dref = 0;
      switch (opcode) {
      case URGO_OP_SAMPLE:
         // Implicit-LOD instructions are valid only where derivatives exist. In other stages the
         // explicit form is used, and SPIR-V requires a Lod or Grad operand with it, so level 0 is
         // passed.
         if (fragment) {
            op = SpvOpImageSampleImplicitLod;
         } else {
            mask |= SpvImageOperandsLod;
            ops[n++] = SPIRVEmit_ConstantFloat(&c->b, 0.0f);
         }
         break;
      case URGO_OP_SAMPLE_B:
         if (fragment) {
            op = SpvOpImageSampleImplicitLod;
            mask |= SpvImageOperandsBias;
         } else {
            // With no derivatives the computed level would be 0, and 0 plus the bias is the bias,
            // so the value moves unchanged from the Bias to the Lod operand.
            mask |= SpvImageOperandsLod;
         }
         ops[n++] = extra;
         break;
      case URGO_OP_SAMPLE_C:
         // The depth reference goes into its own instruction word, not among the image operands.
         // The comparison yields one scalar, which the scalar flag announces to the result type
         // and to the later spreading to four components.
         op = fragment ? SpvOpImageSampleDrefImplicitLod : SpvOpImageSampleDrefExplicitLod;
         dref = extra;
         scalar = true;
         if (!fragment) {
            mask |= SpvImageOperandsLod;
            ops[n++] = SPIRVEmit_ConstantFloat(&c->b, 0.0f);
         }
         break;
      case URGO_OP_SAMPLE_C_LZ:
         op = SpvOpImageSampleDrefExplicitLod;
         dref = extra;
         scalar = true;
         mask |= SpvImageOperandsLod;
         ops[n++] = SPIRVEmit_ConstantFloat(&c->b, 0.0f);
         break;
      case URGO_OP_SAMPLE_L:
         mask |= SpvImageOperandsLod;
         ops[n++] = extra;
         break;
      default: { /* SAMPLE_D: the x and y gradients, as many components as the kind has axes */
         // The layer of an array takes no part in the gradients, so a 2D array needs two
         // components. One-dimensional kinds also take two, as their images are two-dimensional,
         // and cubes take three.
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
            Urgo2Spirv_Fail(c, "SAMPLE_D on a resource of kind %u", kind);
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
         // SPIR-V does not allow MinLod together with an explicit Lod, so the clamp is folded into
         // the level: with level 0.0 and clamp 2.0, level 2.0 is sampled. Implicit and gradient
         // forms keep MinLod as an operand, which goes last because its mask bit is the highest in
         // use.
         if (mask & SpvImageOperandsLod) {
            /* Lod is the first operand only behind Bias, which never comes with it. */
            ops[0] = SPIRVEmit_Op2(&c->b, GlslFMax, SPIRV_TYPE_FLOAT, ops[0], minLod);
         } else {
            mask |= SpvImageOperandsMinLod;
            ops[n++] = minLod;
         }
         // Raising the level to the clamp is not enough when the clamp lies past the last level,
         // since the hardware would still return the last one. This condition makes such reads
         // 0.0.
         zeroWhen = Urgo2Spirv_LodBeyondLevels(c, Urgo2Spirv_ImageOf(c, slot, sampled), minLod);
      }
      if (scalar && typeCode != SPIRV_TYPE_FLOAT) {
         Urgo2Spirv_Fail(c, "comparison sampling of an integer resource");
         return true;
      }
      if (scalar && kind == URGO_DIM_3D) {
         Urgo2Spirv_Fail(c, "comparison sampling of a volume"); /* no depth volume exists */
         return true;
      }
      result = Urgo2Spirv_ImageInst(c, op, scalar ? typeCode : typeCode + 3, sampled, scoord, dref,
                                    mask, ops, n);
   }
   uint32_t value = Urgo2Spirv_ImageResult(c, t, result, typeCode, scalar);
   if (zeroWhen != 0) {
      value = Urgo2Spirv_ZeroWhen(c, zeroWhen, value);
   }
   Urgo2Spirv_StoreDest(c, d0, value, false);
   return true;
}

/* GATHER4, GATHER4_C and their programmable-offset forms; false for other opcodes. */
bool
Urgo2Spirv_TranslateGather(Ctx *c, const UrgoToken *t, uint32_t opcode)
{
   bool po = opcode == URGO_OP_GATHER4_PO || opcode == URGO_OP_GATHER4_PO_C;
   bool cmp = opcode == URGO_OP_GATHER4_C || opcode == URGO_OP_GATHER4_PO_C;
   if (opcode != URGO_OP_GATHER4 && !po && !cmp) {
      return false;
   }
   // The programmable-offset forms have the offset as their second source, which moves resource,
   // sampler and reference up by one.
   uint32_t resSrc = po ? 2 : 1, sampSrc = po ? 3 : 2, refSrc = po ? 4 : 3;
   if (DropIndirect(c, t, resSrc, (int32_t)sampSrc, "TranslateGATHER", &gIndirectGatherLogged)) {
      return true;
   }
   int32_t slot = Urgo2Spirv_SlotOf(&t->inst.src[resSrc], URGO_FILE_RES, 128);
   // As with sampling, an undeclared slot reads as zeros and is no failure.
   if (slot < 0 || c->resImage[slot] == SPIRV_EMIT_NO_IMAGE) {
      Urgo2Spirv_StoreZero(c, &t->inst.dst[0]);
      return true;
   }
   uint32_t kind = c->resKind[slot];
   /* A gather reads four texels of one level of a two-dimensional or cube image. */
   if (kind != URGO_DIM_1D && kind != URGO_DIM_2D && kind != URGO_DIM_1DARRAY &&
       kind != URGO_DIM_2DARRAY && kind != URGO_DIM_CUBE && kind != URGO_DIM_CUBEARRAY) {
      Urgo2Spirv_Fail(c, "gather from a resource of kind %u", kind);
      return true;
   }
   uint32_t typeCode = ReturnTypeCode(c->resReturn[slot]);
   if (cmp && typeCode != SPIRV_TYPE_FLOAT) {
      Urgo2Spirv_Fail(c, "comparison gather of an integer resource");
      return true;
   }
   uint32_t coord = Urgo2Spirv_LoadSource(c, t, 0);
   // Holds the word that follows the coordinate in both gather instructions: the depth reference
   // for a comparison, or the constant number of the component to gather. SPIR-V wants that
   // component number as a constant, which suits a selector taken from the token.
   uint32_t second = 0;
   if (cmp) {
      second = Urgo2Spirv_ScalarX(c, Urgo2Spirv_LoadSource(c, t, refSrc));
   } else {
      /* The component is the first selector of the sampler operand's swizzle. */
      uint32_t selector = t->inst.src[sampSrc].swizzle & 3;
      second = SPIRVEmit_ConstantInt(&c->b, (int32_t)selector);
   }
   uint32_t offset = 0;
   uint32_t mask = 0;
   bool cube = kind == URGO_DIM_CUBE || kind == URGO_DIM_CUBEARRAY;
   // Cube maps take no offset, so for them the offset source is not even loaded and the gather
   // goes on without one.
   if (po && !cube) {
      /* The low six bits of x and y, sign-extended, as the GL back end takes them. */
      uint32_t v = Urgo2Spirv_LoadSource(c, t, 1);
      if (c->failed) {
         return true;
      }
      uint32_t xy = SPIRVEmit_SubVector(&c->b, SPIRV_TYPE_IVEC2, Urgo2Spirv_AsInt(c, v), 0);
      // Six signed bits cover -32 to 31: 0x3F becomes -1 and 0x20 becomes -32. The value is known
      // only at run time, so it goes in as Offset; ConstOffset accepts constants alone.
      offset = SPIRVEmit_Op3(&c->b, SpvOpBitFieldSExtract, SPIRV_TYPE_IVEC2, xy,
                             SPIRVEmit_ConstantInt(&c->b, 0), SPIRVEmit_ConstantInt(&c->b, 6));
      mask |= SpvImageOperandsOffset;
   } else if (!po) {
      offset = Urgo2Spirv_TexelOffset(c, t, kind);
      if (offset != 0) {
         mask |= SpvImageOperandsConstOffset;
      }
   }
   if (c->failed) {
      return true;
   }
   // Built after the operands have been loaded and checked, close to the gather that consumes it.
   uint32_t sampled = Urgo2Spirv_SampledImage(c, t, slot, sampSrc);
   if (sampled == 0) {
      return true;
   }
   // The component or reference travels through the helper's dref parameter, since both occupy the
   // same word. At most one operand exists here, so the address of the single offset serves as the
   // list, with a length of 0 when there is none.
   uint32_t result = Urgo2Spirv_ImageInst(
      c, cmp ? SpvOpImageDrefGather : SpvOpImageGather, typeCode + 3, sampled,
      Urgo2Spirv_SampleCoord(c, kind, coord), second, mask, &offset, mask != 0 ? 1 : 0);
   uint32_t value = Urgo2Spirv_ImageResult(c, t, result, typeCode, false, resSrc);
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
Urgo2Spirv_SamplePosition(Ctx *c, uint32_t count, uint32_t i)
{
   // The table and its variable are made on first use, so a shader that never asks for sample
   // positions does not carry them. The context keeps their ids, and later calls reuse them.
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
      c->samplePosVar = Urgo2Spirv_Variable(c, ptr, SpvStorageClassPrivate);
   }
   /* Stored where it is read: every read sees the table whatever the flow before it. */
   Urgo2Spirv_Store(c, c->samplePosVar, c->samplePosTable);
   // The positions for n samples occupy entries n to 2n - 1, so no offset table is needed: sample
   // 3 of 4 is entry 7, (0.125, 0.375). The unsigned compare also catches a negative i, and entry
   // 0, which belongs to no count, supplies the zeros.
   uint32_t inRange = SPIRVEmit_Op2(&c->b, SpvOpULessThan, SPIRV_TYPE_BOOL, i, count);
   uint32_t entry = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_INT, inRange,
                                  SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_INT, count, i),
                                  SPIRVEmit_ConstantInt(&c->b, 0));
   uint32_t at =
      SPIRVEmit_AccessChain(&c->b, c->privatePtr[SPIRV_TYPE_VEC4], c->samplePosVar, 0, entry);
   return Urgo2Spirv_Load(c, SPIRV_TYPE_VEC4, at);
}

/* The size-query vector of an image: its components by dimension and arrayness. */
uint32_t
Urgo2Spirv_SizeQueryType(uint32_t kind)
{
   // The query's result type must have exactly the components of the image type: one per axis and
   // one more for layers. A cube counts as width and height, and a 1D array has three because its
   // image is a two-dimensional array.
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

// Meant for the dimension the shader declared, where IsArrayed takes the corrected kind. RESINFO
// compares the two answers to notice a layered declaration with an unlayered view.
bool
Urgo2Spirv_DeclaredArray(uint32_t dim)
{
   return dim == URGO_DIM_1DARRAY || dim == URGO_DIM_2DARRAY || dim == URGO_DIM_2DMSARRAY ||
          dim == URGO_DIM_CUBEARRAY;
}

/* RESINFO: (width, height, depth or layers, levels) as integers in float bits. */
void
Urgo2Spirv_TranslateResInfo(Ctx *c, const UrgoToken *t)
{
   SPIRVEmit *b = &c->b;
   const UrgoDstRecord *d0 = &t->inst.dst[0];
   uint32_t zeroI = SPIRVEmit_ConstantInt(b, 0);
   // The operand may name a shader resource or a UAV. The lookup turns away a register of the
   // wrong file, so at most one of the two indices is non-negative.
   int32_t res = Urgo2Spirv_SlotOf(&t->inst.src[1], URGO_FILE_RES, 128);
   int32_t uav = Urgo2Spirv_SlotOf(&t->inst.src[1], URGO_FILE_UAV, 64);
   bool isRes = res >= 0 && c->resImage[res] != SPIRV_EMIT_NO_IMAGE;
   bool isUav = uav >= 0 && c->uavImage[uav] != SPIRV_EMIT_NO_IMAGE;
   if (!isRes && !isUav) {
      // An undeclared slot reports zero for its size and levels, in line with reads from such a
      // slot.
      Urgo2Spirv_StoreDest(c, d0, SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_VEC4), false);
      return;
   }
   uint32_t kind = isRes ? c->resKind[res] : c->uavKind[uav];
   if (kind == URGO_DIM_UNKNOWN || Urgo2Spirv_IsBufferKind(kind)) {
      Urgo2Spirv_Fail(c, "RESINFO of a resource of kind %u", kind);
      return;
   }
   uint32_t sizeType = Urgo2Spirv_SizeQueryType(kind);
   uint32_t size, levels;
   bool ms = kind == URGO_DIM_2DMS || kind == URGO_DIM_2DMSARRAY;
   if (isRes) {
      uint32_t image = Urgo2Spirv_ResourceImage(c, res);
      // The size at a given level can be asked only of an image that has mip levels. A
      // multisampled image takes the query without a level, and the level source of the token is
      // then not loaded.
      if (!ms) {
         uint32_t lod = Urgo2Spirv_SourceIntX(c, t, 0);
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
      uint32_t image = Urgo2Spirv_TypedOp(c, SpvOpLoad, rec.imageTypeId, c->uavVar[uav], 0, false);
      size = SPIRVEmit_Op1(b, SpvOpImageQuerySize, sizeType, image);
      // A storage view covers a single level, so the count is the constant 1 and the level operand
      // is not used.
      levels = SPIRVEmit_ConstantInt(b, 1);
      uint32_t range = Urgo2Spirv_SliceRange(c, uav);
      if (range != 0) {
         /* A view of a range of slices is as deep as the range. */
         uint32_t count = SPIRVEmit_Op2(b, SpvOpCompositeExtract, SPIRV_TYPE_INT,
                                        Urgo2Spirv_Bitcast(c, SPIRV_TYPE_IVEC4, range), 1);
         // The query sees the whole 3D image bound, so its depth is replaced: for an image of 64
         // slices and a view of 3 of them, z becomes 3. This matches the range test that accesses
         // through such a view must pass.
         size = SPIRVEmit_Op3(b, SpvOpCompositeInsert, sizeType, count, size, 2);
      }
   }
   // Extracts one component of the size. Asking for k = 2 is valid only where the query returned
   // an ivec3, which the switch below respects.
   auto part = [&](uint32_t k) {
      return SPIRVEmit_Op2(b, SpvOpCompositeExtract, SPIRV_TYPE_INT, size, k);
   };
   /* A view bound without layers where the shader declared them counts one. */
   uint32_t declared = isRes ? c->scan->resourceDims[res] : kind;
   // A shader that declared a 2D array but has a plain 2D view of 256 by 256 bound gets (256, 256,
   // 1, levels). If no layers were declared the third component is 0. For a UAV the declared and
   // actual kinds are the same, so this is 0.
   uint32_t a = SPIRVEmit_ConstantInt(
      b, Urgo2Spirv_DeclaredArray(declared) && !Urgo2Spirv_IsArrayed(kind) ? 1 : 0);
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
   Urgo2Spirv_StoreDest(c, d0, Urgo2Spirv_AsFloat(c, v), false);
}

/* LOD, RESINFO, BUFINFO, SAMPLE_INFO and SAMPLE_POS; false for other opcodes. */
bool
Urgo2Spirv_TranslateQuery(Ctx *c, const UrgoToken *t, uint32_t opcode, bool sat)
{
   SPIRVEmit *b = &c->b;
   const UrgoDstRecord *d0 = &t->inst.dst[0];
   // Each case either stores a result or records a failure and returns true; only an opcode
   // outside this group returns false, which leaves it to the caller.
   switch (opcode) {
   case URGO_OP_RESINFO:
      Urgo2Spirv_TranslateResInfo(c, t);
      return true;
   case URGO_OP_LOD: {
      int32_t slot = Urgo2Spirv_SlotOf(&t->inst.src[1], URGO_FILE_RES, 128);
      if (slot < 0 || c->resImage[slot] == SPIRV_EMIT_NO_IMAGE) {
         Urgo2Spirv_Fail(c, "LOD of an undeclared or relative resource");
         return true;
      }
      uint32_t kind = c->resKind[slot];
      if (Urgo2Spirv_IsBufferKind(kind) || kind == URGO_DIM_2DMS || kind == URGO_DIM_2DMSARRAY) {
         Urgo2Spirv_Fail(c, "LOD of a resource of kind %u", kind);
         return true;
      }
      // The level is derived from screen-space derivatives, which exist in pixel shaders alone.
      // Unlike SAMPLE, there is no fallback to level 0 here.
      if (c->stage != URGO_STAGE_FRAG) {
         Urgo2Spirv_Fail(c, "LOD outside a pixel shader");
         return true;
      }
      uint32_t coord = Urgo2Spirv_LoadSource(c, t, 0);
      if (c->failed) {
         return true;
      }
      uint32_t sampled = Urgo2Spirv_SampledImage(c, t, slot, 2);
      if (sampled == 0) {
         return true;
      }
      /* The query takes as many coordinates as the image has axes. */
      uint32_t axes = kind == URGO_DIM_3D || kind == URGO_DIM_CUBE || kind == URGO_DIM_CUBEARRAY
                         ? SPIRV_TYPE_VEC3 : SPIRV_TYPE_VEC2;
      // Layers do not affect the level of detail, so an array passes only its axes. The coordinate
      // still goes through the sampling adjustment first, which gives one-dimensional kinds their
      // 0.5 row.
      uint32_t lod =
         SPIRVEmit_Op2(b, SpvOpImageQueryLod, SPIRV_TYPE_VEC2, sampled,
                       SPIRVEmit_SubVector(b, axes, Urgo2Spirv_SampleCoord(c, kind, coord), 0));
      // The query returns two floats. Selectors 0 and 1 take them and 2 and 3 take zeros, so the
      // result is (x, y, 0, 0) before the swizzle of the resource operand.
      uint32_t v = SPIRVEmit_VectorShuffle(b, SPIRV_TYPE_VEC4, lod,
                                           SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_VEC2), 0, 1, 2, 3);
      Urgo2Spirv_StoreDest(c, d0, Urgo2Spirv_ImageResult(c, t, v, SPIRV_TYPE_FLOAT, false), false);
      return true;
   }
   case URGO_OP_BUFINFO: {
      int32_t res = Urgo2Spirv_SlotOf(&t->inst.src[0], URGO_FILE_RES, 128);
      int32_t uav = Urgo2Spirv_SlotOf(&t->inst.src[0], URGO_FILE_UAV, 64);
      bool isRes = res >= 0 && c->resImage[res] != SPIRV_EMIT_NO_IMAGE;
      bool isUav = uav >= 0 && c->uavImage[uav] != SPIRV_EMIT_NO_IMAGE;
      // A kind of 0 stands for a slot that is not declared. It is no buffer kind, so such a slot
      // and a texture both end in the zero result below.
      uint32_t kind = isRes ? c->resKind[res] : isUav ? c->uavKind[uav] : 0;
      if (!Urgo2Spirv_IsBufferKind(kind)) {
         Urgo2Spirv_StoreDest(c, d0, SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_VEC4), sat);
         return true;
      }
      uint32_t image = isRes ? Urgo2Spirv_ResourceImage(c, res)
                             : Urgo2Spirv_TypedOp(c, SpvOpLoad,
                                       SPIRVEmit_ImageRecord(b, c->uavImage[uav])->imageTypeId,
                                       c->uavVar[uav], 0, false);
      // The size comes back in texels. For a typed buffer that is the element count and is stored
      // as it is; a raw buffer's texels are 32-bit words, so 64 of them are reported as 256 bytes.
      uint32_t n = SPIRVEmit_Op1(b, SpvOpImageQuerySize, SPIRV_TYPE_INT, image);
      if (kind == URGO_DIM_RAW_BUFFER) {
         n = SPIRVEmit_Op2(b, SpvOpShiftLeftLogical, SPIRV_TYPE_INT, n,
                           SPIRVEmit_ConstantInt(b, 2));   /* words to bytes */
      } else if (kind == URGO_DIM_STRUCTURED_BUFFER) {
         // A structured buffer reports a number of elements, so the word count is divided by the
         // recorded stride. A stride of 0 is replaced by 1 to keep the division defined.
         uint32_t stride = isRes ? c->resStride[res] : c->uavStride[uav];
         n = SPIRVEmit_Op2(b, SpvOpSDiv, SPIRV_TYPE_INT, n,
                           SPIRVEmit_ConstantInt(b, (int32_t)(stride != 0 ? stride : 1)));
      }
      Urgo2Spirv_StoreDest(c, d0, Urgo2Spirv_AsFloat(c, Urgo2Spirv_Splat(c, SPIRV_TYPE_IVEC4, n)),
                           sat);
      return true;
   }
   case URGO_OP_SAMPLE_INFO:
   case URGO_OP_SAMPLE_POS: {
      const UrgoSrcRecord *s0 = &t->inst.src[0];
      // Absolute value and negation are refused outright, since the operand names an object and
      // not a value.
      if (s0->absolute || s0->negate) {
         Urgo2Spirv_Fail(c, "a modifier on the operand of a sample query");
         return true;
      }
      bool rasterizer = s0->file == URGO_FILE_RASTERIZER;
      // The rasterizer is not a resource, so no slot is looked up for it. The -1 also makes
      // declared false, and every later use of the slot is guarded by that flag.
      int32_t res = rasterizer ? -1 : Urgo2Spirv_SlotOf(s0, URGO_FILE_RES, 128);
      bool declared = res >= 0 && c->resImage[res] != SPIRV_EMIT_NO_IMAGE;
      uint32_t kind = declared ? c->resKind[res] : 0;
      bool ms = kind == URGO_DIM_2DMS || kind == URGO_DIM_2DMSARRAY;
      bool frag = c->stage == URGO_STAGE_FRAG;
      uint32_t v;
      if (opcode == URGO_OP_SAMPLE_INFO) {
         uint32_t count;
         // When the device options allow the extension instructions, the count is asked for at run
         // time. Otherwise it comes from the key, which makes it a constant of this translation; a
         // key value of 0, or a stage other than pixel, counts as one sample.
         if (rasterizer && c->options->privateInstructions) {
            count = SPIRVEmitOpN(b, SPIRV_EXT_NVL_BASE + 3, SPIRV_TYPE_INT, 0, nullptr);
         } else if (rasterizer) {
            uint32_t keyed = frag ? c->key->stage.ps.rasterizerSampleInfoCount : 1;
            count = SPIRVEmit_ConstantInt(b, (int32_t)(keyed != 0 ? keyed : 1));
         } else if (!declared) {
            // An undeclared resource has 0 samples, a declared one that is not multisampled has 1,
            // and only a multisampled image is queried.
            count = SPIRVEmit_ConstantInt(b, 0);
         } else if (ms) {
            count = SPIRVEmit_Op1(b, SpvOpImageQuerySamples, SPIRV_TYPE_INT,
                                  Urgo2Spirv_ResourceImage(c, res));
         } else {
            count = SPIRVEmit_ConstantInt(b, 1);
         }
         uint32_t z = SPIRVEmit_ConstantInt(b, 0);
         v = Urgo2Spirv_AsFloat(
            c, SPIRVEmit_Op4(b, SpvOpCompositeConstruct, SPIRV_TYPE_IVEC4, count, z, z, z));
      } else {
         uint32_t i = Urgo2Spirv_SourceIntX(c, t, 1);
         if (c->failed) {
            return true;
         }
         uint32_t keyed = frag ? c->key->stage.ps.rasterizerSamplePosCount : 1;
         // The table holds standard positions only. A resource that the key marks as having other
         // positions gets zeros here, not positions that would be wrong for it. The declared test
         // comes first, so a slot of -1 never indexes the mask.
         bool standard = declared && ms && res < 128 &&
                         !((c->key->nonStandardPositionMask[res / 64] >> (res % 64)) & 1);
         // The extension instructions come first because they return the actual positions,
         // standard or not. The table is the fallback, and for a rasterizer with one sample the
         // position is the pixel centre, which is offset zero.
         if (c->options->privateInstructions && (rasterizer || declared)) {
            uint32_t src1 = Urgo2Spirv_LoadSource(c, t, 1);
            v = rasterizer ? SPIRVEmit_Op1(b, SPIRV_EXT_NVL_BASE + 1, SPIRV_TYPE_VEC4, src1)
                           : SPIRVEmit_Op2(b, SPIRV_EXT_NVL_BASE + 2, SPIRV_TYPE_VEC4,
                                           Urgo2Spirv_ResourceImage(c, res), src1);
         } else if (rasterizer && keyed > 1) {
            v = Urgo2Spirv_SamplePosition(c, SPIRVEmit_ConstantInt(b, (int32_t)keyed), i);
         } else if (standard) {
            uint32_t count = SPIRVEmit_Op1(b, SpvOpImageQuerySamples, SPIRV_TYPE_INT,
                                           Urgo2Spirv_ResourceImage(c, res));
            // The sample count is known only at run time here, so the table lookup takes it as an
            // id. The rasterizer case passes a constant through the same parameter.
            v = Urgo2Spirv_SamplePosition(c, count, i);
         } else {
            v = SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_VEC4);
         }
      }
      if (c->failed) {
         return true;
      }
      uint32_t swizzle = s0->swizzle;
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

}  // namespace urgo2spirv

// Reconciles a declared dimension with the bound view. Multisampling is settled first and those
// branches return at once, with the layer flag choosing between the plain and arrayed form; the
// switches below handle what is left.
uint32_t
Urgo2Spirv_ViewDimension(uint32_t d, bool ms, bool arr)
{
   // A shader that declared a plain 2D texture while a layered multisampled view is bound gets the
   // multisampled array kind. Only two-dimensional dimensions can change this way; a 3D texture or
   // a buffer ignores the flag.
   if (ms && (d == URGO_DIM_2D || d == URGO_DIM_2DARRAY)) {
      return arr ? URGO_DIM_2DMSARRAY : URGO_DIM_2DMS;
   }
   // The reverse case: the shader expects samples but the view has none, so the kind becomes an
   // ordinary 2D image. A LOAD_MS on it is then translated as a fetch from a mip level, with no
   // sample operand.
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
