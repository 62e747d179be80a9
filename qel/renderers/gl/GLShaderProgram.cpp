/*
 * GLShaderProgram.cpp --
 *
 *    Linked GL programs of translated shaders. A program belongs to one
 *    combination of bound stage shaders plus a variant key (formats,
 *    line and point emulation, coverage, buffer offsets, draw kind); it
 *    is kept in the program list of every stage shader it uses and lives
 *    until one of them is destroyed. The draw path asks for the program
 *    of the current state before every draw; with nothing dirty the
 *    current one comes back without a lookup.
 *
 *    GL thread only, with the renderer's context current.
 */
#include <stdio.h>
#include <string.h>

#include "GLContext.h"
#include "GLManager.h"
#include "GLShaderURGOCommon.h"
#include "GLTextureView.h"
#include "log.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "vm_assert.h"

namespace {

/* One throttle per call site: graphics and compute programs. */
uint32_t allocProgramThrottle, allocComputeProgramThrottle;

// Indexed by stage number: 0 vertex, 1 pixel, 2 geometry, 3 hull, 4 domain, 5 compute. The key's
// graphics shader slots, the unit limits and the uniform block names follow the same order, so a
// stage cannot be moved in one table alone.
const uint32_t kShaderTypes[GLMANAGER_NUM_URGO_STAGES] = {
   GL_VERTEX_SHADER,          GL_FRAGMENT_SHADER,        GL_GEOMETRY_SHADER,
   GL_TESS_CONTROL_SHADER,    GL_TESS_EVALUATION_SHADER, GL_COMPUTE_SHADER,
};

/* Dirty flags that make the draw code bind every texture, sampler and UAV again. */
const uint32_t kRebindFlags = SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLERS |
                              SHIM3D_DIRTY_UA_VIEWS | SHIM3D_DIRTY_COMPUTE_UA_VIEWS;

const char kEmptyDomainText[] = "#version 400\nlayout(triangles) in;\nvoid main() {\n}\n";
// Hands the first attribute on untouched. CompileStages uses this text in place of the translated
// vertex shader when GLVARIANT_STIPPLE_STRIP is set.
const char kStippleVertexText[] = "#version 150\nin vec2 A0;\nout vec2 gs_position0;\n"
                                  "void main() {\n   gs_position0 = A0;\n}\n";

inline bool
MaskHas(const uint64_t mask[2], uint32_t slot)
{
   // The words are 64 bits wide: slot 70 is bit 6 of word 1. Slots must stay below 128.
   return (mask[slot / 64] >> (slot % 64)) & 1;
}

/* The 128-bit mask of shader-resource slots a shader declares. */
inline bool
DeclaresSlot(const GLShader *shader, uint32_t slot)
{
   // Unlike MaskHas, the words here are 32 bits wide: slot 70 is bit 6 of word 2.
   return (shader->resources.usedResources[slot / 32] >> (slot % 32)) & 1;
}

// The count is capped at the size of the key's stage arrays, which callers index with it. With
// fewer stages, RefreshShaders keeps the key's remaining shader slots null, so code may test a
// slot such as sh[2] without looking at the count.
uint32_t
StageCount(void)
{
   uint32_t n = glManager.numGraphicsStages;
   return n > GLPROGRAM_NUM_STAGES ? (uint32_t)GLPROGRAM_NUM_STAGES : n;
}

// The table is shifted by one: id 0 lives in entry 1. The sign test has to come first, since -1
// cast to unsigned and increased by one wraps to 0 and would pass the range test.
GLShader *
LookupShader(int32_t id)
{
   if (id < 0 || (uint32_t)id + 1 >= GLMANAGER_NUM_SHADERS || glManager.shaders == nullptr) {
      return nullptr;
   }
   return glManager.shaders[id + 1];
}

bool
IsBufferView(const GLTextureView *view)
{
   return view->dimension == GLVIEW_DIM_BUFFER || view->dimension == GLVIEW_DIM_BUFFEREX;
}

// Missing views, views without a surface and buffer views count as single-sampled, and a stored
// count of 0 reads as 1, so the result is at least 1.
uint32_t
ViewSampleCount(const GLTextureView *view)
{
   if (view == nullptr || view->surface == nullptr || IsBufferView(view)) {
      return 1;
   }
   uint32_t n = view->surface->sampleCount;
   return n == 0 ? 1 : n;
}

/* The render target whose sample count decides coverage emulation. */
const GLTextureView *
CoverageTarget(const Shim3DState *state)
{
   // Only slot 0 is looked at, with the depth view as fallback. With neither bound the result is
   // null, which ViewSampleCount reports as one sample.
   const GLTextureView *rt = (const GLTextureView *)state->renderTargets[0];
   return rt != nullptr ? rt : (const GLTextureView *)state->depthStencil;
}

// Builds the variant part of the key. Draws that differ in one of these bits use different
// programs. The topology numbers are those of kModes in GLShader_StreamOutPrimitive: 2 is points,
// 3, 4, 7 and 8 are lines, 1, 5 and 6 are triangles. The result is cut to 16 bits, so a new flag
// must fit in them.
uint16_t
GLShaderVariantFlags(const Shim3DState *state, const GLShader *pixel)
{
   const Shim3DRenderStates *rs = &state->rs;
   uint32_t topo = state->topology;
   bool triangles = topo == 1 || topo == 5 || topo == 6;
   bool lines = topo == 3 || topo == 4 || topo == 7 || topo == 8;
   bool cad = glManager.cadLines && !glManager.compatProfile && lines;
   const GLBlendState *blend = (const GLBlendState *)state->blendState;
   uint32_t f = 0;

   if (rs->pointSpriteEnable && (topo == 2 || (triangles && rs->fillMode == 1))) {
      f |= GLVARIANT_POINT_COORD;
   }
   if (cad && rs->linePattern.enable) {
      f |= GLVARIANT_STIPPLE;
   }
   if (cad && rs->lineWidth != 1.0f) {
      f |= GLVARIANT_WIDE_LINES;
   }
   // Line topologies of width exactly 1 are left out while cadLines is on. Triangles keep the flag
   // at that width, because the exception asks for a line topology.
   if (rs->lineMode == 2 && !glManager.compatProfile &&
       !(lines && glManager.cadLines && rs->lineWidth == 1.0f)) {
      f |= GLVARIANT_SMOOTH_LINES;
   }
   if (rs->pixelAtHalfInteger) {
      f |= GLVARIANT_HALF_INTEGER;
   }
   // The shader stands in for coverage only on a single-sampled target, and only if the pixel
   // shader does not write coverage itself. Just bit 0 of the mask counts then: mask 0xFFFFFFFE
   // discards everything, while mask 1 lets alpha-to-coverage act. The two flags therefore exclude
   // each other.
   bool writesCoverage = pixel != nullptr && (pixel->usage.flagsA & GLSL_A_OUTPUT_COVERAGE);
   bool singleSampled = ViewSampleCount(CoverageTarget(state)) <= 1;
   if (!writesCoverage && singleSampled) {
      if (blend != nullptr && blend->alphaToCoverage && (rs->multiSampleMask & 1)) {
         f |= GLVARIANT_ALPHA_TO_COVERAGE;
      }
      if ((rs->multiSampleMask & 1) == 0) {
         f |= GLVARIANT_DISCARD_ALL;
      }
   }
   // Has to follow the smooth-line test above, because the strip variant takes that flag away
   // again.
   if ((f & GLVARIANT_STIPPLE) && glManager.highQualityStipple) {
      f |= GLVARIANT_STIPPLE_STRIP;
      f &= ~GLVARIANT_SMOOTH_LINES;
   }
   if (blend != nullptr && blend->dualSource) {
      f |= GLVARIANT_DUAL_SOURCE;
   }
   // Independent of pointSpriteEnable. These two flags make GLShaderCreateURGOProgram generate a
   // geometry shader, provided the guest has bound none and no line variant claims that stage
   // first.
   if (qelGlobals.config.qel_gl_emulatePointSprite) {
      if (topo == 2) {
         f |= GLVARIANT_SPRITE_POINTS;
      } else if (triangles && rs->fillMode == 1) {
         /* Only triangles drawn as points become sprites. */
         f |= GLVARIANT_SPRITE_TRIANGLES;
      }
   }
   return (uint16_t)f;
}

/* The output conversion class of a render-target view. */
uint8_t
RenderTargetClass(const GLTextureView *view)
{
   if (view == nullptr) {
      return 0;
   }
   // Tested ahead of the format, so a view that needs the swap is class 7 whatever its format is.
   if (GLTextureView_NeedsSRGBSwap(view)) {
      return 7;
   }
   switch (view->requestedFormat) {
   case 12: case 14:
      return 6;
   case 32: case 135:
      return 5;
   case 47: case 51: case 54: case 58: case 70: case 73: case 77: case 85: case 89: case 94:
      return 4;
   case 48: case 52: case 59: case 78:
      return 3;
   case 56: case 74: case 91:
      // Views of one format can fall into two classes: with snormAsSint set this group is 2 and
      // the next one 1; with it clear both join class 3.
      return view->snormAsSint ? 2 : 3;
   case 71: case 86: case 96:
      return view->snormAsSint ? 1 : 3;
   default:
      return 0;
   }
}

/* The image-format code of a UAV view, from the GL format it is stored in. */
uint8_t
UAVFormatCode(const GLTextureView *view)
{
   if (view == nullptr) {
      return 0;
   }
   uint32_t viewFormat = view->requestedFormat;
   uint32_t surfaceFormat = view->surface != nullptr ? view->surface->format : 0;
   // For these surfaces the view format decides before the GL format is consulted. Codes 40 and 41
   // lie beyond the table's last code, 39, so they cannot be mistaken for a table entry. Other
   // view formats fall through to the table.
   if (surfaceFormat == 114 || surfaceFormat == 116) {
      if (viewFormat == 77 || viewFormat == 78) {
         return 40;
      }
      if (viewFormat == 131) {
         return 41;
      }
   }
   static const struct {
      uint32_t internalFormat;
      uint8_t code;
   } kCodes[] = {
      {GL_RGBA32F, 1},      {GL_RGBA16F, 2},      {GL_RG32F, 3},         {GL_RG16F, 4},
      {GL_R11F_G11F_B10F, 5}, {GL_R32F, 6},       {GL_R16F, 7},          {GL_RGBA16, 8},
      {GL_RGB10_A2, 9},     {GL_RGBA8, 10},       {GL_RG16, 11},         {GL_RG8, 12},
      {GL_R16, 13},         {GL_R8, 14},          {GL_RGBA16_SNORM, 15}, {GL_RGBA8_SNORM, 16},
      {GL_RG16_SNORM, 17},  {GL_RG8_SNORM, 18},   {GL_R16_SNORM, 19},    {GL_R8_SNORM, 20},
      {GL_RGBA32I, 21},     {GL_RGBA16I, 22},     {GL_RGBA8I, 23},       {GL_RG32I, 24},
      {GL_RG16I, 25},       {GL_RG8I, 26},        {GL_R32I, 27},         {GL_R16I, 28},
      {GL_R8I, 29},         {GL_RGBA32UI, 30},    {GL_RGBA16UI, 31},     {GL_RGB10_A2UI, 32},
      {GL_RGBA8UI, 33},     {GL_RG32UI, 34},      {GL_RG16UI, 35},       {GL_RG8UI, 36},
      {GL_R32UI, 37},       {GL_R16UI, 38},       {GL_R8UI, 39},
   };
   uint32_t internal = view->glFormat.internalFormat;
   for (const auto &c : kCodes) {
      if (c.internalFormat == internal) {
         return c.code;
      }
   }
   // A GL format outside the table gets the same code as an unbound slot.
   return 0;
}

uint32_t
ViewFirstElement(const GLTextureView *view)
{
   return view != nullptr && IsBufferView(view) ? view->firstElement : 0;
}

/* Step 3 of the key: the changed shader-resource slots of every stage. */
void
GLShader_UpdateResourceKey(const Shim3DState *state, GLProgramKey *key, uint32_t stages,
                           bool all)
{
   // With `all` set the change masks are ignored, as needed after a dispatch, when the stored
   // bytes no longer describe the graphics stages. The loop also maintains offsetBufferSlots,
   // which ResourceOffsetsUsed reads afterwards.
   for (uint32_t s = 0; s < stages; s++) {
      const uint64_t *changed = glManager.dirtyState.stages[s].resources;
      for (uint32_t slot = 0; slot < GLPROGRAM_NUM_SRV_SLOTS; slot++) {
         if (!all && !MaskHas(changed, slot)) {
            continue;
         }
         const GLTextureView *v = (const GLTextureView *)state->shaderResources[s][slot];
         uint64_t bit = 1ull << (slot % 64);
         // Cleared for each visited slot before anything else, so that a slot that was emptied, or
         // whose view now starts at element 0, does not keep an old offset mark.
         glManager.offsetBufferSlots[s][slot / 64] &= ~bit;
         if (v == nullptr) {
            key->resourceClasses[s][slot] = 0;
            continue;
         }
         bool buffer = IsBufferView(v);
         uint32_t format = v->requestedFormat < GLMANAGER_NUM_FORMATS ? v->requestedFormat : 0;
         // Bit 7 marks the slot as bound, which keeps a bound view of class 0 (0x80) apart from an
         // empty slot (0). Buffers and textures have separate rows: format 55 gives 0x8C as a
         // buffer and 0x80 as a texture.
         key->resourceClasses[s][slot] =
            (uint8_t)(0x80 | glManager.textureConversion[buffer ? 1 : 0][format]);
         if (buffer && v->firstElement != 0) {
            glManager.offsetBufferSlots[s][slot / 64] |= bit;
         }
      }
   }
}

uint64_t
StageUAVMask(const GLShader *shader)
{
   return shader != nullptr ? shader->scan.referencedUAVs : 0;
}

/* Step 5: the image-format code of every UAV slot a bound stage uses. */
void
GLShader_UpdateUAVFormatKey(GLProgramKey *key, void *const *views, int32_t firstSlot,
                            uint64_t used)
{
   // Each slot is written, the unused ones with 0, so a view bound where no shader of the key
   // looks leaves no trace in the key.
   for (uint32_t slot = 0; slot < GLPROGRAM_NUM_UAV_SLOTS; slot++) {
      uint8_t code = 0;
      /* Slots outside the context's view array count as unbound. */
      int32_t index = (int32_t)slot - firstSlot;
      // The view array begins at firstSlot: with firstSlot 2, slot 5 reads views[3], while slot 1
      // gives index -1 and stays 0. A negative firstSlot leaves all slots unbound.
      if (firstSlot >= 0 && index >= 0 && index < GLPROGRAM_NUM_UAV_SLOTS &&
          (used >> slot) & 1) {
         code = UAVFormatCode((const GLTextureView *)views[index]);
      }
      key->uavFormats[slot] = code;
   }
}

// Answers yes or no for the key. The offsets themselves are not part of it, so a buffer view
// moving from element 16 to element 32 keeps its program.
bool
UAVOffsetsUsed(void *const *views, int32_t firstSlot, uint64_t used)
{
   for (uint32_t slot = 0; slot < GLPROGRAM_NUM_UAV_SLOTS; slot++) {
      int32_t index = (int32_t)slot - firstSlot;
      if (firstSlot < 0 || index < 0 || index >= GLPROGRAM_NUM_UAV_SLOTS ||
          !((used >> slot) & 1)) {
         continue;
      }
      if (ViewFirstElement((const GLTextureView *)views[index]) != 0) {
         return true;
      }
   }
   return false;
}

// An offset counts only where a bound shader declares the slot. It relies on offsetBufferSlots, so
// the resource key has to be updated first.
bool
ResourceOffsetsUsed(const GLProgramKey *key, uint32_t stages)
{
   for (uint32_t s = 0; s < stages; s++) {
      const GLShader *sh = key->shaders[s];
      if (sh == nullptr) {
         continue;
      }
      for (uint32_t slot = 0; slot < GLPROGRAM_NUM_SRV_SLOTS; slot++) {
         if (DeclaresSlot(sh, slot) && MaskHas(glManager.offsetBufferSlots[s], slot)) {
            return true;
         }
      }
   }
   return false;
}

// Records the program in the manager and mirrors its name and point-size setting into misc; no GL
// call is made here. A null program and a record whose build failed both give name 0.
void
MakeCurrent(GLShaderProgram *prog, GLMiscState *misc)
{
   if (prog != glManager.currentProgram) {
      glManager.currentProgram = prog;
      glManager.programChanged = 1;
      Shim3DDirtyState *d = &glManager.dirtyState;
      // Each program has its own unit table, so bindings made for the previous one cannot be kept.
      // Full masks mark 16 samplers and 128 resource slots per stage as changed.
      d->flags |= kRebindFlags;
      for (auto &st : d->stages) {
         st.samplers = 0xFFFF;
         st.resources[0] = st.resources[1] = ~0ull;
      }
      d->uaViewCount = 64;
      d->computeUAViewCount = 64;
   }
   // Compared separately from the current program, because misc can still hold another name when
   // the program itself did not change. Callers without a misc state pass null.
   if (misc != nullptr) {
      uint32_t name = prog != nullptr ? prog->program : 0;
      uint8_t pointSize = prog != nullptr ? prog->pointSize : 0;
      if (misc->program != name) {
         misc->program = name;
         misc->dirty |= GLMISC_PROGRAM;
      }
      if (misc->programPointSize != pointSize) {
         misc->programPointSize = pointSize;
         misc->dirty |= GLMISC_PROGRAM_POINT_SIZE;
      }
   }
}

// A record sits in several lists at once and has one next pointer for each link index. The index
// must be the shader's stage in the key, or GLPROGRAM_COMPUTE_LINK, because FindProgram and
// UnlinkFromList follow the same one.
void
LinkIntoList(GLShaderProgram *prog, GLShader *shader, uint32_t link)
{
   prog->next[link] = shader->programs;
   shader->programs = prog;
   shader->programCount++;
}

void
UnlinkFromList(GLShaderProgram *prog, GLShader *shader, uint32_t link)
{
   if (shader == nullptr) {
      return;
   }
   // Walks the addresses of the links, so removing the head and removing from the middle are the
   // same assignment. If the record is not in the list, list and count stay as they are.
   for (GLShaderProgram **p = &shader->programs; *p != nullptr; p = &(*p)->next[link]) {
      if (*p == prog) {
         *p = prog->next[link];
         shader->programCount--;
         return;
      }
   }
}

// Returns a record even if GL gave out no program name; the creators test prog->program. The key
// is copied because glManager.programKey keeps changing with the state.
GLShaderProgram *
AllocProgram(const GLProgramKey *key, uint32_t *throttle)
{
   GLShaderProgram *prog =
      (GLShaderProgram *)QELMemMgr_Calloc(QELMemKind_GLShader, 1, sizeof *prog);
   memcpy(&prog->key, key, sizeof *key);
   // The byte copy duplicated the pointer without taking a reference. Starting from null, SetRef
   // gives the record a reference of its own, which GLShader_DestroyProgram gives up.
   prog->key.streamOut = nullptr;
   GLStreamOut_SetRef(&prog->key.streamOut, key->streamOut);
   // -1 is GL's answer for a uniform that does not exist; 0 would be a valid location.
   for (int32_t &l : prog->locations) {
      l = -1;
   }
   // The tables start out as arrays inside the record. GLShader_DestroyProgram frees a table only
   // if its pointer no longer equals the inline array, so a record must not be moved or copied
   // byte by byte.
   prog->uavStarts = prog->uavStartInline;
   prog->bufferOffsets = prog->bufferOffsetInline;
   prog->constantBounds = prog->constantBoundsInline;
   prog->program = kesh_glCreateProgram();
   if (prog->program == 0) {
      Log_InfoThrottled(throttle, "GLShader: Failed to allocate GL program object\n");
   }
   return prog;
}

// Turns the record into a marker with name 0. It stays in the lists of its shaders, so the next
// lookup with the same key finds it and does not compile again.
void
FailProgram(GLShaderProgram *prog)
{
   Log_Warning("GLShader: Failed to create shader program.\n");
   if (prog->program != 0) {
      kesh_glDeleteProgram(prog->program);
      GLState_ForgetProgram(prog->program);
      prog->program = 0;
   }
}

/* Links the compiled stages; a failed link logs the driver's text under the caller's name. */
bool
LinkCompiledStages(GLShaderProgram *prog, GLShaderList *list, const char *who)
{
   GLShader_LinkProgram(prog->program, list);
   // Starts as failure, so a query that writes nothing does not pass for a successful link.
   GLint linked = 0;
   kesh_glGetProgramiv(prog->program, GL_LINK_STATUS, &linked);
   if (!linked) {
      GLManagerUtil_PrintInfoLog(prog->program, false, who, "Shader link error");
      return false;
   }
   return true;
}

// The low six bits of a declaration hold the semantic; patch and tessellation declarations are
// passed over even if these bits match. The count is clamped so that the loop stays inside the
// array.
bool
HasOutput(const GLShader *shader, uint32_t semantic, uint32_t index)
{
   const GLShaderUsage *u = &shader->usage;
   uint32_t n = u->outputDeclCount < GLSL_MAX_DECLS ? u->outputDeclCount : (uint32_t)GLSL_MAX_DECLS;
   for (uint32_t i = 0; i < n; i++) {
      if ((u->outputs[i].semantic & 0x3F) == semantic &&
          (u->outputs[i].semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) == 0 &&
          u->outputs[i].semanticIndex == index) {
         return true;
      }
   }
   return false;
}

// The limits are run-time values, hence a local array in stage order. Zero and negative limits
// become 0; cast directly, -1 would turn into a limit of over four billion.
uint32_t
StageUnitLimit(uint32_t stage)
{
   int32_t limits[GLMANAGER_NUM_URGO_STAGES] = {
      glManager.maxVertexTextureUnits,      glManager.maxFragmentTextureUnits,
      glManager.maxGeometryTextureUnits,    glManager.maxTessControlTextureUnits,
      glManager.maxTessEvalTextureUnits,    glManager.maxComputeTextureUnits,
   };
   int32_t l = limits[stage];
   return l > 0 ? (uint32_t)l : 0;
}

uint32_t
StageSamplerCount(const GLShader *shader, uint32_t stage)
{
   uint32_t n = shader->resources.pairCount;
   uint32_t limit = StageUnitLimit(stage);
   // With 40 pairs and a unit limit of 32, the result is 40 with bindless textures and 32 without.
   if (KESH_HAS(GL_ARB_bindless_texture)) {
      /* Samplers past the limit keep bindless entries next to the unit ones. */
      return n < 128 ? n : 128;
   }
   return n < limit ? n : limit;
}

/* Binds the stage's uniform blocks to the points the draw code binds its buffers at. */
void
BindUniformBlocks(const GLShaderProgram *prog, const GLShader *shader, uint32_t stage)
{
   static const char *const kBlockFormats[GLMANAGER_NUM_URGO_STAGES] = {
      "vs_cb_%d", "ps_cb_%d", "gs_cb_%d", "hs_cb_%d", "ds_cb_%d", "cs_cb_%d",
   };
   // The vertex limit serves all stages here because GLShader_ConstantBufferBinding uses it as the
   // distance between stages. Keeping i below it stops one graphics stage from running into the
   // points of the next.
   int32_t limit = glManager.maxVertexUniformBlocks;
   uint32_t count = shader->usage.cbSlotCount;
   for (int32_t i = 0; i < limit && (uint32_t)i < count; i++) {
      char name[24];
      snprintf(name, sizeof name, kBlockFormats[stage], i);
      GLuint index = kesh_glGetUniformBlockIndex(prog->program, name);
      // GL reports an invalid index for a block that is not active in the linked program; such a
      // block needs no binding point.
      if (index != GL_INVALID_INDEX) {
         kesh_glUniformBlockBinding(prog->program, index,
                                    GLShader_ConstantBufferBinding(stage, (uint32_t)i));
      }
   }
}

// The program must be linked and already in use, since the glUniform calls below write to
// whichever program is current.
void
FindDriverUniforms(GLShaderProgram *prog, uint32_t stages)
{
   static const struct {
      uint32_t index;
      const char *name;
   } kNames[] = {
      {GLU_PIXEL_CENTER_ADJUSTMENT, "PixelCenterAdjustment"},
      {GLU_VIEWPORT_DIMENSION, "ViewportDimension"},
      {GLU_STIPPLE_FACTOR, "stippleFactor"},
      {GLU_STIPPLE_PATTERN, "stipplePattern"},
      {GLU_LINE_WIDTH, "lineWidth"},
      {GLU_VERTEX_BIAS, "vertexBias"},
      {GLU_SSBO_PADDING, "ssboPadding"},
      {GLU_WINDING, "winding"},
      {GLU_CULL_FACE, "cullFace"},
      {GLU_NUM_RT_SAMPLES, "numRTSamples"},
      {GLU_SAMPLE_PATTERN_RT, "samplePatternRT"},
   };
   for (const auto &n : kNames) {
      prog->locations[n.index] = kesh_glGetUniformLocation(prog->program, n.name);
   }
   if (prog->locations[GLU_PIXEL_CENTER_ADJUSTMENT] >= 0) {
      kesh_glUniform2f(prog->locations[GLU_PIXEL_CENTER_ADJUSTMENT], 0, 0);
   }
   if (prog->locations[GLU_VIEWPORT_DIMENSION] >= 0) {
      kesh_glUniform4f(prog->locations[GLU_VIEWPORT_DIMENSION], 0, 0, 0, 0);
   }
   // Matches the zeros just written to ViewportDimension, so the record's copy and the uniform
   // start out equal.
   memset(prog->viewport, 0, sizeof prog->viewport);
   if (glManager.constantBufferBoundsChecks) {
      GLShader_FindConstantBoundsUniforms(prog, stages);
   }
   for (uint32_t s = 0; s < stages; s++) {
      if (prog->key.shaders[s] != nullptr) {
         BindUniformBlocks(prog, prog->key.shaders[s], s);
      }
   }
   static const char *const kPrefixes[GLPROGRAM_NUM_STAGES] = {"", "F", "G", "H", "D"};
   static const char *const kArrays[4] = {"C", "CS", "CI", "CB"};
   // Fills locations 0 to 19, five stages for each array name. "GCI[0]" has a = 2 and s = 2 and
   // lands in entry 12. The driver uniforms above need indices outside this range.
   for (uint32_t a = 0; a < 4; a++) {
      for (uint32_t s = 0; s < GLPROGRAM_NUM_STAGES; s++) {
         char name[16];
         snprintf(name, sizeof name, "%s%s[0]", kPrefixes[s], kArrays[a]);
         prog->locations[a * 5 + s] = kesh_glGetUniformLocation(prog->program, name);
      }
   }
}

/* Unit tables sized for `units` entries; each stage's pointer is set when its samplers bind. */
void
AllocUnitTables(GLShaderProgram *prog, uint32_t units)
{
   // At least one entry is allocated, so a program without samplers still has a table to point
   // into.
   prog->units = (GLShaderUnit *)QELMemMgr_Calloc(QELMemKind_GLShader, units > 0 ? units : 1,
                                                  sizeof(GLShaderUnit));
}

/* Whether a guest geometry shader hands points to the rasterizer. */
bool
GuestGeometryEmitsPoints(const GLShader *gs)
{
   uint32_t t = gs->usage.gsOutputTopology;
   // 0 is the output topology that GLShader_StreamOutPrimitive maps to GL_POINTS.
   return t == 0;
}

/* Step 5's stage loop of a graphics program: builds and compiles every stage. */
bool
CompileStages(GLShaderProgram *prog, GLShaderList *list, bool generatedGS, bool spriteGS,
              uint32_t *units)
{
   const GLProgramKey *key = &prog->key;
   GLShader *const *sh = key->shaders;
   uint32_t stages = StageCount();
   bool tessellation = stages > 4 && sh[4] != nullptr;
   bool ok = true;
   GLShader *hull = stages > 3 ? sh[3] : nullptr;
   // The shader is shared by many programs. Its output count is put back after the loop, on
   // failure too, so nothing done to it while building this program carries over to the next.
   uint32_t savedHullOutputs = hull != nullptr ? hull->usage.outputDeclCount : 0;
   const GLShaderUsage *pixel = sh[1] != nullptr ? &sh[1]->usage : nullptr;
   const GLShaderUsage *previous = nullptr;
   // Pipeline order rather than stage-number order: vertex, hull, domain, geometry, pixel. This
   // way `previous` describes the stage that feeds the one being built.
   static const uint32_t kOrder[GLPROGRAM_NUM_STAGES] = {0, 3, 4, 2, 1};
   *units = 0;

   for (uint32_t k = 0; k < GLPROGRAM_NUM_STAGES && ok; k++) {
      uint32_t s = kOrder[k];
      if (s >= stages) {
         continue;
      }
      GLShader *shader = sh[s];
      // The domain slot itself is not tested, so the empty text is compiled whether or not a
      // domain shader is bound. `previous` does not move, and the geometry shader is built against
      // the stage before this one.
      if (s == 4 && sh[2] != nullptr && (sh[2]->usage.flagsC & GLSL_C_GS_INPUT_NO_LAYOUT)) {
         /* Lets patches through to the geometry shader that takes them. */
         ok = CreateAndCompileShader(GL_TESS_EVALUATION_SHADER, kEmptyDomainText, nullptr,
                                     nullptr, list);
         continue;
      }
      if (s == 0 && (key->variantFlags & GLVARIANT_STIPPLE_STRIP)) {
         /* The real vertex shader runs inside the stipple geometry shader. */
         ok = CreateAndCompileShader(GL_VERTEX_SHADER, kStippleVertexText, nullptr, nullptr,
                                     list);
         // Later stages are still matched to the outputs of the real vertex shader. One must be
         // bound here; GLShader_GetProgram turns the draw away earlier if it is missing.
         previous = &shader->usage;
         continue;
      }
      if (shader == nullptr) {
         continue;
      }
      GLShaderStageBuild b;
      // Fields that are not assigned below have to read as zero or null.
      memset(&b, 0, sizeof b);
      b.stage = s;
      b.shader = shader;
      b.previous = previous;
      b.pixel = pixel;
      b.resourceClasses = key->resourceClasses[s];
      b.uavFormats = key->uavFormats;
      b.programUAVMask = prog->uavMask;
      b.bufferOffsets = prog->key.bufferOffsets != 0;
      memcpy(b.rtClasses, key->rtClasses, sizeof b.rtClasses);
      // With tessellation the domain shader is the one in front of the geometry stage, so the
      // vertex shader gets this flag only without it. A generated geometry shader counts like a
      // guest one.
      b.geometryFollows = (s == 0 || s == 4) && (sh[2] != nullptr || generatedGS) &&
                          (s == 4 || !tessellation);
      b.tessellation = tessellation;
      b.domainControlPoints = hull != nullptr ? hull->outputControlPoints : 0;
      b.domain = s == 3 && stages > 4 && sh[4] != nullptr ? &sh[4]->usage : nullptr;
      b.hull = s == 4 ? hull : nullptr;
      b.elementClasses = key->elementClasses;
      b.int1010102Mask = key->int1010102Mask;
      b.drawKind = key->drawKind;
      b.variantFlags = key->variantFlags;
      if (s == 1 && sh[2] != nullptr && !GuestGeometryEmitsPoints(sh[2])) {
         /* Points the guest's geometry shader made into quads carry their own coordinates. */
         b.variantFlags &= (uint16_t)~GLVARIANT_POINT_COORD;
      }
      b.spriteGeometry = s == 1 && spriteGS;
      /* A generated geometry stage passes varyings through whole: nothing to split. */
      b.streamOut = s == 1 && generatedGS ? nullptr : key->streamOut;
      // A geometry shader that takes patches, with no domain shader bound, needs both ends of the
      // emulation: the vertex stage gets the output flag and the geometry stage the input flag.
      // One without the other would leave the two stages disagreeing.
      bool patchGS = stages > 2 && sh[2] != nullptr &&
                     (sh[2]->usage.flagsC & GLSL_C_GS_INPUT_NO_LAYOUT) != 0;
      b.patchOutputImage = s == 0 && patchGS && !tessellation;
      b.patchInputEmulation = s == 2 && patchGS && !tessellation;
      /* A blanked translation has nothing to link: the program fails without GL. */
      char *front = shader->blanked ? nullptr : GLShaderURGO_BuildStage(&b);
      if (front == nullptr) {
         ok = false;
         break;
      }
      // The front text is built for this key, while the declaration and body texts belong to the
      // shader and serve all its programs. The front is freed right after the compile, whatever
      // the result.
      ok = CreateAndCompileShader(kShaderTypes[s], front, shader->declText, shader->bodyText,
                                  list);
      QELMemMgr_Free(QELMemKind_GLTransient, front);
      prog->clipDistanceMask |= shader->clipDistanceMask;
      *units += StageSamplerCount(shader, s);
      if (s != 1) {
         previous = &shader->usage;
      }
   }
   if (hull != nullptr) {
      hull->usage.outputDeclCount = savedHullOutputs;
   }
   return ok;
}

/* Vertex attribute names: every input but the vertex and instance ids. */
void
BindAttributes(GLShaderProgram *prog, const GLShader *vs)
{
   const GLShaderUsage *u = &vs->usage;
   uint32_t n = u->inputDeclCount < GLSL_MAX_DECLS ? u->inputDeclCount : (uint32_t)GLSL_MAX_DECLS;
   int32_t count = 0;
   for (uint32_t i = 0; i < n; i++) {
      char name[16];
      if (!GLShaderURGO_AttribName(u, i, name, sizeof name)) {
         continue;
      }
      // Counted before the limit test, so inputs pulled from a buffer texture are included in the
      // total.
      count++;
      if ((int32_t)u->inputs[i].reg >= glManager.maxVertexAttribs) {
         continue;   /* pulled from a buffer texture */
      }
      // Takes effect at the next link, so this must run before LinkCompiledStages. The attribute
      // location is the input register number.
      kesh_glBindAttribLocation(prog->program, u->inputs[i].reg, name);
   }
   // This entry of the array holds a count, not a uniform location.
   prog->locations[GLU_VERTEX_INPUT_COUNT] = count;
}

// Builds a program for glManager.programKey and always returns a record; on failure its name is 0.
// Facts about the stages are gathered first, then come the settings that GL reads at link time,
// the compiles and the link, and last the uniform setup, which needs the linked program in use.
GLShaderProgram *
GLShaderCreateURGOProgram(void)
{
   GLProgramKey *key = &glManager.programKey;
   GLShaderProgram *prog = AllocProgram(key, &allocProgramThrottle);
   bool ok = prog->program != 0;
   GLShader *const *sh = prog->key.shaders;
   uint32_t stages = StageCount();

   const GLShader *ps = sh[1];
   if (ps != nullptr) {
      const GLShaderUsage *u = &ps->usage;
      uint32_t n = u->outputDeclCount < GLSL_MAX_DECLS ? u->outputDeclCount : (uint32_t)GLSL_MAX_DECLS;
      for (uint32_t i = 0; i < n; i++) {
         if ((u->outputs[i].semantic & 0x3F) == URGO_SEM_COLOR &&
             u->outputs[i].semanticIndex < 8) {
            // Colour outputs 0 and 2 give mask 5, so fragColor0 and fragColor2 are bound to draw
            // buffers 0 and 2 below.
            prog->rtOutputMask |= (uint8_t)(1u << u->outputs[i].semanticIndex);
         }
      }
      prog->perSample = (u->flagsD & GLSL_D_SAMPLE_INDEX) != 0;
      prog->coverageOutput = (u->flagsA & GLSL_A_OUTPUT_COVERAGE) != 0;
      prog->coverageInput = (u->flagsA & GLSL_A_INPUT_COVERAGE) != 0;
      if (prog->perSample && prog->coverageInput) {
         Log_Warning("GLRenderer: Sample-frequency pixel shaders with InputCoverage are not "
                     "implemented correctly.");
      }
   }
   if (sh[0] != nullptr) {
      prog->vertexId = (sh[0]->usage.flagsD & GLSL_D_VERTEX_ID) != 0;
   }
   for (uint32_t s = 0; s < stages; s++) {
      if (sh[s] != nullptr) {
         // The union has to be complete before CompileStages runs, which passes it to each stage
         // as the mask of the whole program.
         prog->uavMask |= sh[s]->scan.referencedUAVs;
         prog->uavCounterMask |= sh[s]->scan.uavCounters;
         prog->seamlessCubeMap |= sh[s]->fromSM4;
      }
   }

   // Dual-source blending feeds both outputs to draw buffer 0, as index 0 and index 1. Like the
   // plain bindings in the other branch, this is read at link time.
   if (ok && (key->variantFlags & GLVARIANT_DUAL_SOURCE)) {
      kesh_glBindFragDataLocationIndexed(prog->program, 0, 0, "fragColor0");
      kesh_glBindFragDataLocationIndexed(prog->program, 0, 1, "fragColor1");
   } else if (ok && ps != nullptr) {
      for (uint32_t n = 0; n < 8; n++) {
         if (prog->rtOutputMask & (1u << n)) {
            char name[16];
            snprintf(name, sizeof name, "%s%u", "fragColor", n);
            kesh_glBindFragDataLocation(prog->program, n, name);
         }
      }
   }

   GLShaderList list = {};
   bool generatedGS = false;
   bool spriteGS = false;
   uint16_t flags = key->variantFlags;
   // A program has a single geometry stage, so nothing is generated if the guest bound one. Line
   // emulation is chosen ahead of sprites when the flags ask for both.
   if (ok && sh[2] == nullptr && sh[0] != nullptr) {
      char *gs = nullptr;
      const GLShaderUsage *pixel = ps != nullptr ? &ps->usage : nullptr;
      if ((flags & (GLVARIANT_STIPPLE | GLVARIANT_WIDE_LINES)) && !glManager.compatProfile) {
         bool wide = false;
         gs = GLShaderURGO_BuildWideLineGS(sh[0], pixel, flags, &wide);
         prog->wideLine = wide;
      } else if (flags & (GLVARIANT_SPRITE_POINTS | GLVARIANT_SPRITE_TRIANGLES)) {
         /* Half-integer pixel centres are the GL's own, as for the vertex stage. */
         gs = GLShaderURGO_BuildPointSpriteGS(sh[0], pixel, (flags & GLVARIANT_SPRITE_POINTS),
                                              (flags & GLVARIANT_HALF_INTEGER) == 0);
         spriteGS = gs != nullptr;
      }
      if (gs != nullptr) {
         generatedGS = true;
         ok = CreateAndCompileShader(GL_GEOMETRY_SHADER, gs, nullptr, nullptr, &list);
         QELMemMgr_Free(QELMemKind_GLTransient, gs);
      }
   }
   /*
    * Every stage shader lists the record, failed or not: the key is then not
    * rebuilt, and destroying any of them destroys the record with it.
    */
   for (uint32_t s = 0; s < stages; s++) {
      if (sh[s] != nullptr) {
         LinkIntoList(prog, sh[s], s);
      }
   }
   uint32_t units = 0;
   if (ok) {
      ok = CompileStages(prog, &list, generatedGS, spriteGS, &units);
   }
   if (ok && sh[0] != nullptr) {
      BindAttributes(prog, sh[0]);
   }
   // GL fixes the captured varyings at link time, so they must be set before the link.
   if (ok && prog->key.streamOut != nullptr) {
      GLShader_SetFeedbackVaryings(prog);
   }
   if (!ok) {
      // Nothing has been linked yet, and the stages that did compile are still separate shader
      // objects that have to be deleted here.
      for (uint32_t i = 0; i < list.count; i++) {
         kesh_glDeleteShader(list.names[i]);
      }
      FailProgram(prog);
      return prog;
   }

   if (!LinkCompiledStages(prog, &list, "GLShaderCreateURGOProgram")) {
      FailProgram(prog);
      return prog;
   }

   // The point-size setting follows the guest geometry shader if there is one, otherwise the
   // vertex shader. MakeCurrent carries it into the misc state.
   const GLShader *last = sh[2] != nullptr ? sh[2] : sh[0];
   prog->pointSize = last != nullptr && HasOutput(last, URGO_SEM_PSIZE, 0);
   // The calls below set uniforms of the current program, so it is put in use first. The unit
   // table must exist before the samplers are bound.
   GLState_UseProgram(prog->program);
   AllocUnitTables(prog, units);
   GLShader_BindSamplers(prog, stages);
   GLShader_FindUAVStartUniforms(prog);
   GLShader_FindBufferOffsetUniforms(prog, stages);
   FindDriverUniforms(prog, stages);
   return prog;
}

// Expects the compute shader in slot 0 of the key and does not test it for null;
// GLShader_GetProgramForCompute does that beforehand.
GLShaderProgram *
GLShaderCreateURGOComputeProgram(void)
{
   GLProgramKey *key = &glManager.programKey;
   GLShaderProgram *prog = AllocProgram(key, &allocComputeProgramThrottle);
   GLShader *cs = prog->key.shaders[0];
   prog->compute = 1;
   prog->uavMask = cs->scan.referencedUAVs;
   prog->uavCounterMask = cs->scan.uavCounters;
   prog->seamlessCubeMap = cs->fromSM4;
   // Linked before anything can fail, so a failed build is found again instead of being repeated.
   // The compute link keeps the record off the chain that graphics programs use for slot 0.
   LinkIntoList(prog, cs, GLPROGRAM_COMPUTE_LINK);
   if (prog->program == 0) {
      FailProgram(prog);
      return prog;
   }
   GLShaderStageBuild b;
   memset(&b, 0, sizeof b);
   b.stage = URGO_STAGE_COMP;
   b.shader = cs;
   b.resourceClasses = prog->key.resourceClasses[0];
   b.uavFormats = prog->key.uavFormats;
   b.programUAVMask = prog->uavMask;
   b.bufferOffsets = prog->key.bufferOffsets != 0;
   char *text = cs->blanked ? nullptr : GLShaderURGO_BuildStage(&b);
   GLShaderList list = {};
   bool ok = text != nullptr &&
             CreateAndCompileShader(GL_COMPUTE_SHADER, text, cs->declText, cs->bodyText, &list);
   if (text != nullptr) {
      QELMemMgr_Free(QELMemKind_GLTransient, text);
   }
   // Ends in the same state as FailProgram, name 0 and still listed, but without its warning.
   if (!ok) {
      kesh_glDeleteProgram(prog->program);
      GLState_ForgetProgram(prog->program);
      prog->program = 0;
      return prog;
   }
   if (!LinkCompiledStages(prog, &list, "GLShaderCreateURGOComputeProgram")) {
      FailProgram(prog);
      return prog;
   }
   GLState_UseProgram(prog->program);
   uint32_t limit = StageUnitLimit(URGO_STAGE_COMP);
   uint32_t pairs = cs->resources.pairCount;
   AllocUnitTables(prog, limit > pairs ? limit : pairs);
   GLShader_BindSamplers(prog, 1);
   GLShader_FindUAVStartUniforms(prog);
   GLShader_FindBufferOffsetUniforms(prog, 1);
   BindUniformBlocks(prog, cs, URGO_STAGE_COMP);
   if (glManager.constantBufferBoundsChecks) {
      GLShader_FindConstantBoundsUniforms(prog, 1);
   }
   return prog;
}

/* Step 1: the bound shaders of every graphics stage, from the context's ids. */
void
RefreshShaders(const Shim3DState *state, GLProgramKey *key, uint32_t stages)
{
   // Runs over all slots, not just the supported stages, so that slots past the count are null in
   // the key.
   for (uint32_t s = 0; s < GLPROGRAM_NUM_STAGES; s++) {
      GLShader *sh = s < stages ? LookupShader(state->shaders[s].id) : nullptr;
      glManager.boundShaders[s] = sh;
      key->shaders[s] = sh;
   }
   const GLStreamOut *so = (const GLStreamOut *)state->streamOut;
   key->streamOut = (GLStreamOut *)state->streamOut;
   // With a rasterized stream above 3 the program is built without a pixel stage. This must happen
   // before the variant flags are computed, because they look at the key's pixel shader.
   if (so != nullptr && so->rasterizedStream > 3) {
      key->shaders[1] = nullptr;
      glManager.boundShaders[1] = nullptr;
   }
}

void
UpdateElementClasses(const Shim3DState *state, GLProgramKey *key)
{
   key->elementClasses = 0;
   key->int1010102Mask = 0;
   const Shim3DElementLayout *layout = state->elementLayout;
   if (layout == nullptr) {
      return;
   }
   uint32_t row = layout->definedByGuest ? 1 : 0;
   for (uint32_t i = 0; i < layout->count && i < SHIM3D_MAX_ELEMENTS; i++) {
      const Shim3DInputElement *e = &layout->elements[i];
      // The limit of 32 registers comes from packing two bits for each register into 64 bits. An
      // element without a register fails the same test.
      if (e->inputRegister == 0xFFFFFFFFu || e->inputRegister >= 32) {
         continue;
      }
      uint32_t format = e->format < GLMANAGER_NUM_FORMATS ? e->format : 0;
      uint64_t cls = glManager.vertexElementClass[row][format] & 3;
      // Class 2 in register 5 becomes 2 << 10, or 0x800.
      key->elementClasses |= cls << (2 * e->inputRegister);
      if (row == 1 && e->format == 65 && e->inputRegister < 16) {
         key->int1010102Mask |= 1u << e->inputRegister;
      }
   }
}

}  // namespace


/*
 * Graphics stages take stage-major points; a dispatch takes points from 0,
 * which it shares with the vertex stage (a change between draws and
 * dispatches binds everything again), so that no compute point lies
 * past the implementation's binding count.
 */
uint32_t
GLShader_ConstantBufferBinding(uint32_t stage, uint32_t slot)
{
   // With 14 blocks per stage, slot 3 of the geometry stage gets 2 * 14 + 3 = 31, while slot 3 of
   // a dispatch gets 3. BindUniformBlocks uses this too, so both sides agree on the point.
   uint32_t blocks = glManager.maxVertexUniformBlocks > 0
                        ? (uint32_t)glManager.maxVertexUniformBlocks
                        : 0;
   return stage == URGO_STAGE_COMP ? slot : stage * blocks + slot;
}

// Everything ahead of resourceClasses is compared byte by byte, so a key field must be placed
// there to tell programs apart. The class bytes are compared only for slots that the key's shaders
// declare; a different view in an undeclared slot does not cause another program.
bool
GLShader_ProgramMatchesKey(const GLShaderProgram *prog, const GLProgramKey *key)
{
   if (memcmp(&prog->key, key, offsetof(GLProgramKey, resourceClasses)) != 0) {
      return false;
   }
   for (uint32_t s = 0; s < GLPROGRAM_NUM_STAGES; s++) {
      const GLShader *sh = key->shaders[s];
      if (sh == nullptr) {
         continue;
      }
      const uint8_t *a = prog->key.resourceClasses[s], *b = key->resourceClasses[s];
      for (uint32_t w = 0; w < GLPROGRAM_NUM_SRV_SLOTS / 32; w++) {
         uint32_t declared = sh->resources.usedResources[w];
         while (declared != 0) {
            // Visits the set bits from the lowest up: the value 10 in word 1 yields slots 33 and
            // 35, and the step below drops the bit just handled.
            uint32_t slot = w * 32 + (uint32_t)__builtin_ctz(declared);
            declared &= declared - 1;
            if (a[slot] != b[slot]) {
               return false;
            }
         }
      }
   }
   return true;
}


// Returns the record that matches the manager's key, or null if there is none. A match may be a
// failed build with name 0, so callers must test the name.
GLShaderProgram *
GLShader_FindProgram(bool compute)
{
   const GLProgramKey *key = &glManager.programKey;
   GLShaderProgram *cur = glManager.currentProgram;
   if (cur != nullptr && (cur->compute != 0) == compute && GLShader_ProgramMatchesKey(cur, key)) {
      return cur;
   }
   GLShader *shortest = nullptr;
   uint32_t link = GLPROGRAM_COMPUTE_LINK;
   if (compute) {
      shortest = key->shaders[0];
   } else {
      // A matching program is in the list of each shader it uses, so searching one list is enough
      // and the shortest is cheapest. The link index has to be the stage of the chosen shader.
      for (uint32_t s = 0; s < GLPROGRAM_NUM_STAGES; s++) {
         GLShader *sh = key->shaders[s];
         if (sh != nullptr && (shortest == nullptr || sh->programCount < shortest->programCount)) {
            shortest = sh;
            link = s;
         }
      }
   }
   if (shortest == nullptr) {
      return nullptr;
   }
   for (GLShaderProgram *p = shortest->programs; p != nullptr; p = p->next[link]) {
      if ((p->compute != 0) == compute && GLShader_ProgramMatchesKey(p, key)) {
         return p;
      }
   }
   return nullptr;
}


// Brings the key up to date from the dirty flags, then finds or builds the program. Null means
// that the draw cannot go ahead. The shaders have to be refreshed first, since the variant flags,
// UAV mask and offset test are all derived from the key's shaders.
GLShaderProgram *
GLShader_GetProgram(const Shim3DState *state, GLMiscState *misc, uint32_t drawKind)
{
   GLProgramKey *key = &glManager.programKey;
   const Shim3DDirtyState *dirty = &glManager.dirtyState;
   uint32_t flags = dirty->flags;
   uint32_t stages = StageCount();
   GLShaderProgram *cur = glManager.currentProgram;
   bool changed = false;

   /* A dispatch may have reset the key and left no program current. */
   bool fromCompute = (cur != nullptr && cur->compute) || glManager.programKeyFromCompute;
   glManager.programKeyFromCompute = 0;
   if (fromCompute || cur == nullptr ||
       (flags & (SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_STREAM_OUTPUT))) {
      RefreshShaders(state, key, stages);
      changed = true;
   }
   if (fromCompute) {
      /* The compute key left its own resource, UAV and class bytes behind. */
      memset(key->resourceClasses, 0, sizeof key->resourceClasses);
   }
   uint16_t variant = GLShaderVariantFlags(state, key->shaders[1]);
   if (variant != key->variantFlags) {
      key->variantFlags = variant;
      changed = true;
   }
   bool resources = fromCompute || (flags & SHIM3D_DIRTY_SHADER_RESOURCES);
   if (resources) {
      GLShader_UpdateResourceKey(state, key, stages, fromCompute);
   }
   if (fromCompute || (flags & SHIM3D_DIRTY_RENDER_TARGETS)) {
      uint8_t rt[8];
      for (uint32_t i = 0; i < 8; i++) {
         rt[i] = RenderTargetClass((const GLTextureView *)state->renderTargets[i]);
      }
      if (memcmp(rt, key->rtClasses, sizeof rt) != 0) {
         memcpy(key->rtClasses, rt, sizeof rt);
         changed = true;
      }
   }
   // A change of shaders or variant also forces this, because the format codes depend on which
   // slots the bound shaders use.
   bool uavs = changed || (flags & SHIM3D_DIRTY_UA_VIEWS);
   uint64_t used = 0;
   for (uint32_t s = 0; s < stages; s++) {
      used |= StageUAVMask(key->shaders[s]);
   }
   if (uavs) {
      GLShader_UpdateUAVFormatKey(key, state->uaViews, state->firstUASlot, used);
   }
   if (resources || uavs) {
      // Both inputs are current at this point: offsetBufferSlots from the resource update and
      // `used` from the refreshed shaders.
      uint8_t offsets = ResourceOffsetsUsed(key, stages) ||
                        UAVOffsetsUsed(state->uaViews, state->firstUASlot, used);
      if (offsets != key->bufferOffsets) {
         key->bufferOffsets = offsets;
         changed = true;
      }
   }
   if (fromCompute || (flags & SHIM3D_DIRTY_ELEMENT_LAYOUT)) {
      UpdateElementClasses(state, key);
   }
   key->drawKind = (uint8_t)drawKind;

   /*
    * The resource, render-target, UAV and layout bytes may have moved while
    * the shaders did not: with one of those flags set the key is compared.
    */
   const uint32_t kKeyFlags = SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_RENDER_TARGETS |
                              SHIM3D_DIRTY_UA_VIEWS | SHIM3D_DIRTY_ELEMENT_LAYOUT;
   // The draw kind is compared with the current program's own key, because the shared key was
   // overwritten just above.
   if (!changed && cur != nullptr && (flags & kKeyFlags) == 0 && cur->key.drawKind == drawKind) {
      MakeCurrent(cur, misc);
      return cur->program != 0 ? cur : nullptr;
   }
   if (key->shaders[0] == nullptr) {
      Log_Warning("GLShader: No vertex shader bound.\n");
      MakeCurrent(nullptr, misc);
      return nullptr;
   }
   GLShaderProgram *prog = GLShader_FindProgram(false);
   if (prog == nullptr) {
      prog = GLShaderCreateURGOProgram();
   }
   // A failed record becomes current as well. Later draws with nothing changed then take the short
   // path above and get null without a search or another build.
   MakeCurrent(prog, misc);
   return prog->program != 0 ? prog : nullptr;
}


// Counterpart of GLShader_GetProgram for dispatches, working on the same shared key. The compute
// shader occupies slot 0 and its class bytes row 0, because GLShader_ProgramMatchesKey pairs each
// shader with the row of the same index.
GLShaderProgram *
GLShader_GetProgramForCompute(const Shim3DState *state, GLMiscState *misc)
{
   GLProgramKey *key = &glManager.programKey;
   uint32_t flags = glManager.dirtyState.flags;
   GLShaderProgram *cur = glManager.currentProgram;
   bool reset = cur == nullptr || !cur->compute;
   bool changed = false;
   if (reset) {
      memset(key, 0, sizeof *key);
      // Tells the next draw to rebuild its part of the key. The current program alone would not
      // show this if the dispatch found no shader and left none current.
      glManager.programKeyFromCompute = 1;
      key->shaders[0] = LookupShader(state->shaders[URGO_STAGE_COMP].id);
      changed = true;
   } else if (flags & SHIM3D_DIRTY_SHADERS) {
      GLShader *cs = LookupShader(state->shaders[URGO_STAGE_COMP].id);
      changed = cs != key->shaders[0];
      key->shaders[0] = cs;
   }
   GLShader *cs = key->shaders[0];
   bool resources = reset || (flags & SHIM3D_DIRTY_SHADER_RESOURCES);
   if (resources) {
      const uint64_t *dirty = glManager.dirtyState.stages[URGO_STAGE_COMP].resources;
      for (uint32_t slot = 0; slot < GLPROGRAM_NUM_SRV_SLOTS; slot++) {
         if (!reset && !MaskHas(dirty, slot)) {
            continue;
         }
         const GLTextureView *v =
            (const GLTextureView *)state->shaderResources[URGO_STAGE_COMP][slot];
         uint8_t byte = 0;
         uint64_t bit = 1ull << (slot % 64);
         // The offset marks are kept under the compute stage, although the class bytes go to row
         // 0, so the marks of the vertex stage are not overwritten.
         glManager.offsetBufferSlots[URGO_STAGE_COMP][slot / 64] &= ~bit;
         if (v != nullptr) {
            bool buffer = IsBufferView(v);
            uint32_t format =
               v->requestedFormat < GLMANAGER_NUM_FORMATS ? v->requestedFormat : 0;
            byte = (uint8_t)(0x80 | glManager.textureConversion[buffer ? 1 : 0][format]);
            if (buffer && v->firstElement != 0) {
               glManager.offsetBufferSlots[URGO_STAGE_COMP][slot / 64] |= bit;
            }
         }
         key->resourceClasses[0][slot] = byte;
      }
   }
   bool uavs = changed || (flags & SHIM3D_DIRTY_COMPUTE_UA_VIEWS);
   // StageUAVMask accepts null, and the loop below checks cs as well, so the key can be completed
   // before the missing shader is reported further down.
   uint64_t used = StageUAVMask(cs);
   if (uavs) {
      GLShader_UpdateUAVFormatKey(key, state->computeUAViews, 0, used);
   }
   if (resources || uavs) {
      bool srv = false;
      for (uint32_t slot = 0; cs != nullptr && slot < GLPROGRAM_NUM_SRV_SLOTS; slot++) {
         if (DeclaresSlot(cs, slot) &&
             MaskHas(glManager.offsetBufferSlots[URGO_STAGE_COMP], slot)) {
            srv = true;
            break;
         }
      }
      uint8_t offsets = srv || UAVOffsetsUsed(state->computeUAViews, 0, used);
      if (offsets != key->bufferOffsets) {
         key->bufferOffsets = offsets;
         changed = true;
      }
   }
   const uint32_t kKeyFlags = SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_COMPUTE_UA_VIEWS;
   if (!changed && cur != nullptr && (flags & kKeyFlags) == 0) {
      MakeCurrent(cur, misc);
      return cur->program != 0 ? cur : nullptr;
   }
   if (cs == nullptr) {
      Log_Warning("%s: No compute shader is bound.\n", "GLShader_GetProgramForCompute");
      MakeCurrent(nullptr, misc);
      return nullptr;
   }
   GLShaderProgram *prog = GLShader_FindProgram(true);
   if (prog == nullptr) {
      prog = GLShaderCreateURGOComputeProgram();
   }
   MakeCurrent(prog, misc);
   return prog->program != 0 ? prog : nullptr;
}


// Removes the record from the lists of all its shaders and frees it. Unlinking reads the shader
// pointers in the key, so those shaders must still exist.
void
GLShader_DestroyProgram(GLShaderProgram *prog)
{
   if (prog == nullptr) {
      return;
   }
   if (prog->constantBounds != prog->constantBoundsInline) {
      QELMemMgr_Free(QELMemKind_GLShader, prog->constantBounds);
   }
   // Any context may have feedback running with this program. It is paused first, while the record
   // and its GL name still exist.
   for (uint32_t i = 0; i < glContextMux.highWater && i < GLCONTEXTMUX_MAX_CONTEXTS; i++) {
      GLContextMuxCtx *ctx = glContextMux.contexts[i];
      if (ctx != nullptr && ctx->feedbackActive && ctx->feedbackProgram == prog) {
         GLStreamOut_Pause(ctx);
      }
   }
   GLStreamOut_SetRef(&prog->key.streamOut, nullptr);
   // Leaves no pointer to freed memory behind. A null current program also makes the next draw
   // refresh its shaders.
   if (glManager.currentProgram == prog) {
      glManager.currentProgram = nullptr;
   }
   if (prog->compute) {
      UnlinkFromList(prog, prog->key.shaders[0], GLPROGRAM_COMPUTE_LINK);
   } else {
      for (uint32_t s = 0; s < GLPROGRAM_NUM_STAGES; s++) {
         UnlinkFromList(prog, prog->key.shaders[s], s);
      }
   }
   if (prog->program != 0) {
      kesh_glDeleteProgram(prog->program);
      GLState_ForgetProgram(prog->program);
   }
   if (prog->uavStarts != prog->uavStartInline) {
      QELMemMgr_Free(QELMemKind_GLShader, prog->uavStarts);
   }
   if (prog->bufferOffsets != prog->bufferOffsetInline) {
      QELMemMgr_Free(QELMemKind_GLShader, prog->bufferOffsets);
   }
   if (prog->units != nullptr) {
      QELMemMgr_Free(QELMemKind_GLShader, prog->units);
   }
   QELMemMgr_Free(QELMemKind_GLShader, prog);
}


void
GLShader_DestroyShader(GLShader *shader)
{
   if (shader == nullptr) {
      return;
   }
   // Destroying a program takes it out of this list, so the head moves on and the loop ends. The
   // head is read anew each time because the old record is gone.
   while (shader->programs != nullptr) {
      GLShader_DestroyProgram(shader->programs);
   }
   /* The record itself belongs to the caller, which frees it. */
   GLShader_FreeTranslation(shader);
}


void
GLShader_InitFormatRows(void)
{
   static const struct {
      uint8_t format;
      uint8_t textures, buffers;
      bool swizzleFix;   /* only without texture swizzles */
   } kRows[] = {
      {1, 3, 3, true},     {4, 3, 3, true},     {29, 3, 3, true},    {116, 3, 3, true},
      {117, 3, 3, true},   {7, 11, 11, false},  {8, 11, 11, false},  {9, 11, 11, false},
      {10, 11, 11, false}, {38, 11, 11, false}, {118, 11, 11, false}, {119, 11, 11, false},
      {120, 11, 11, false}, {11, 6, 6, true},   {13, 6, 6, true},    {12, 8, 8, true},
      {14, 8, 8, true},    {22, 2, 2, false},   {30, 2, 2, false},   {27, 5, 5, true},
      {35, 5, 5, true},    {36, 5, 5, true},    {39, 5, 5, true},    {40, 5, 5, true},
      {31, 1, 1, false},   {32, 7, 7, true},    {33, 4, 4, true},    {34, 4, 4, true},
      {108, 4, 4, true},   {55, 0, 12, false},  {90, 0, 12, false},  {130, 0, 12, false},
      {63, 16, 16, false}, {82, 16, 16, false}, {65, 0, 17, false},  {66, 0, 15, false},
      {95, 0, 13, false},  {127, 0, 13, false}, {132, 0, 13, false}, {111, 10, 10, true},
      {113, 0, 14, false}, {126, 0, 14, false},
   };
   memset(glManager.textureConversion, 0, sizeof glManager.textureConversion);
   for (const auto &r : kRows) {
      // The entry keeps the 0 from the memset, the same class as a format that is not listed. With
      // texture swizzles format 1 is class 0; without them it is class 3.
      if (r.swizzleFix && glManager.hasTextureSwizzle) {
         continue;
      }
      // Values must stay below 0x80, because the key uses that bit to mark a bound slot.
      glManager.textureConversion[0][r.format] = r.textures;
      glManager.textureConversion[1][r.format] = r.buffers;
   }
   /* The attribute's integer class from the vertex-format table (3: no vertex format). */
   for (uint32_t f = 0; f < GLMANAGER_NUM_FORMATS; f++) {
      // Row 1 is for layouts defined by the guest, row 0 for the others, matching the choice in
      // UpdateElementClasses.
      for (uint32_t row = 0; row < 2; row++) {
         uint32_t type, count;
         uint8_t norm, cls;
         GLDraw_GetVertexFormat(f, row == 1, &type, &count, &norm, &cls);
         glManager.vertexElementClass[row][f] = cls;
      }
   }
}


uint8_t
GLShader_RenderTargetClass(const GLTextureView *view)
{
   return RenderTargetClass(view);
}


// Finds the primitive type that reaches stream output. The last stage that makes primitives
// decides: the geometry shader, then hull and domain together, and only without these the draw
// topology. A null program goes straight to the topology.
uint32_t
GLShader_StreamOutPrimitive(const GLShaderProgram *program, uint32_t topology)
{
   const GLShader *gs = program != nullptr ? program->key.shaders[2] : nullptr;
   const GLShader *ds = program != nullptr ? program->key.shaders[4] : nullptr;
   const GLShader *hs = program != nullptr ? program->key.shaders[3] : nullptr;
   if (gs != nullptr) {
      static const uint32_t kGeometry[4] = {GL_POINTS, GL_LINES, GL_TRIANGLES, GL_POINTS};
      uint32_t t = gs->usage.gsOutputTopology;
      return t < 4 ? kGeometry[t] : GL_POINTS;
   }
   if (ds != nullptr && hs != nullptr) {
      // Output primitives 2 and 3 both capture triangles; values beyond the table fall back to
      // points.
      static const uint32_t kHull[4] = {GL_POINTS, GL_LINES, GL_TRIANGLES, GL_TRIANGLES};
      uint32_t t = hs->tessOutputPrimitive;
      return t < 4 ? kHull[t] : GL_POINTS;
   }
   static const uint32_t kModes[11] = {
      GL_INVALID_ENUM, GL_TRIANGLES, GL_POINTS, GL_LINES, GL_LINES, GL_TRIANGLES,
      GL_TRIANGLES, GL_LINES, GL_LINES, GL_TRIANGLES, GL_TRIANGLES,
   };
   // Topology 0 is inside the table and returns GL_INVALID_ENUM, while values above 10 are treated
   // as patches and return points.
   if (topology <= 10) {
      return kModes[topology];
   }
   // Static, so the message is logged once for the whole process and not for each draw.
   static bool logged = false;
   if (!logged) {
      logged = true;
      Log_Info("GL_PATCH streamout without tessellation, mapping to a point.\n");
   }
   return GL_POINTS;
}
