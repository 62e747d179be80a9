/*
 * GLShaderUniforms.cpp --
 *
 *    What a translated program needs around its link: the transform-
 *    feedback varyings set before linking; afterwards its samplers bound
 *    to texture units and the locations of its driver uniforms looked up;
 *    and before every draw or dispatch the driver uniforms brought up to
 *    date, each sent only when its value or the program changed.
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
#include "qelMemMgr.h"
#include "shimInt.h"
#include "stateFFPKey.h"
#include "vm_assert.h"

namespace {

// Indexed by URGO stage, in the same order as the limits in UnitLimit and the names in
// glShaderSamplerNames. The letter goes into uniform names such as "tbd_g5" for stage 2, slot 5,
// so a change of order here breaks the lookups.
const char kStageLetters[GLMANAGER_NUM_URGO_STAGES + 1] = "vpghdc";

enum { GLFEEDBACK_MAX_NAMES = 128, GLFEEDBACK_NAME_BYTES = 64 };

/* The URGO stage of a program's stage slot: a compute program keeps its shader in slot 0. */
uint32_t
SlotStage(const GLShaderProgram *prog, uint32_t slot)
{
   // Uniform names, unit limits and the state's view arrays go by stage, while the program's own
   // arrays go by slot. Mixing them up would give a compute program the vertex stage's names and
   // views.
   return prog->compute ? (uint32_t)URGO_STAGE_COMP : slot;
}

uint32_t
UnitLimit(uint32_t stage)
{
   int32_t limits[GLMANAGER_NUM_URGO_STAGES] = {
      glManager.maxVertexTextureUnits,      glManager.maxFragmentTextureUnits,
      glManager.maxGeometryTextureUnits,    glManager.maxTessControlTextureUnits,
      glManager.maxTessEvalTextureUnits,    glManager.maxComputeTextureUnits,
   };
   // A zero or negative limit becomes 0, which makes GLShader_BindSamplers give that stage no
   // texture units.
   return limits[stage] > 0 ? (uint32_t)limits[stage] : 0;
}

/* Past the inline entries a table moves once into room for every possible entry. */
template <typename T>
T *
GrowTable(T *table, uint32_t count, uint32_t inlineCount, uint32_t maxCount)
{
   // Callers call this just before each append, so the count equals the inline size exactly once,
   // when the inline entries are full. Below that the inline table is still in use; above it the
   // table already has its full size.
   if (count != inlineCount) {
      return table;
   }
   T *grown = (T *)QELMemMgr_Calloc(QELMemKind_GLShader, maxCount, sizeof(T));
   memcpy(grown, table, count * sizeof(T));
   return grown;
}

/* Feedback names: fixed skip entries by pointer, varying names copied into `store`. */
struct FeedbackList {
   const char *names[GLFEEDBACK_MAX_NAMES];
   char (*store)[GLFEEDBACK_NAME_BYTES];
   uint32_t count;
   // Running sum over the names added so far, compared with the host's limit. "gl_NextBuffer" adds
   // 0 to it.
   int32_t total;     /* components */
   int32_t limit;
};

void
AddName(FeedbackList *l, const char *name, int32_t components)
{
   // A full list drops the name and leaves the total alone, so the total counts just what was
   // listed. The name is kept by pointer and must stay valid until the list is handed to GL.
   if (l->count >= GLFEEDBACK_MAX_NAMES) {
      return;
   }
   l->names[l->count++] = name;
   l->total += components;
}

void
GLShader_AddSkipComponents(FeedbackList *l, int32_t bytes)
{
   static const char *const kSkips[5] = {nullptr, "gl_SkipComponents1", "gl_SkipComponents2",
                                         "gl_SkipComponents3", "gl_SkipComponents4"};
   // Bytes become 4-byte components, split into pieces of at most four because GL has no longer
   // skip name. A gap of 28 bytes is 7 components: gl_SkipComponents4, then gl_SkipComponents3. A
   // zero or negative gap adds nothing.
   int32_t left = bytes / 4;
   while (left > 0 && l->count < GLFEEDBACK_MAX_NAMES && l->total < l->limit) {
      int32_t n = left > 4 ? 4 : left;
      AddName(l, kSkips[n], n);
      left -= n;
   }
}

/* The name the captured stage gives the piece `mask` of output register `reg`, or false. */
bool
FeedbackVaryingName(const GLShader *shader, const GLStreamOutEntry *e, char *name, size_t size)
{
   const GLShaderUsage *u = &shader->usage;
   uint32_t reg = e->reg, mask = e->mask;
   /* A geometry shader writing several streams names each captured piece by its stream. */
   bool perStream = shader->stage == URGO_STAGE_GEOM && (u->flagsC & GLSL_C_GS_STREAMS) != 0;
   uint32_t n = u->outputDeclCount < GLSL_MAX_DECLS ? u->outputDeclCount : (uint32_t)GLSL_MAX_DECLS;
   for (uint32_t i = 0; i < n; i++) {
      const GLShaderDeclEntry *d = &u->outputs[i];
      // Patch constants and tessellation factors can share a register number with an ordinary
      // output but are not captured, so they must not match here.
      if (d->reg != reg || (d->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) != 0) {
         continue;
      }
      uint32_t count;
      // The first matching declaration settles the result, even when no name can be made from it;
      // later declarations of the same register are not tried.
      return GLShaderURGO_StreamOutVaryingName(d, mask, shader->stage, name, size, perStream,
                                               e->stream, &count);
   }
   return false;
}

void
SendUAVStarts(GLShaderProgram *prog, void *const *views, int32_t firstSlot)
{
   for (uint32_t i = 0; i < prog->uavStartCount; i++) {
      GLShaderUAVStart *e = &prog->uavStarts[i];
      // Shaders name absolute slots while the view array starts at firstSlot. With firstSlot 2,
      // slot 5 reads views[3], and slot 1 gives -1 and sends 0.
      int32_t index = (int32_t)e->slot - firstSlot;
      int32_t value = 0;
      /* Slots outside the context's view array count as unbound. */
      if (firstSlot >= 0 && index >= 0 && index < SHIM3D_NUM_UA_VIEWS) {
         const GLTextureView *v = (const GLTextureView *)views[index];
         if (v == nullptr) {
            value = 0;
         } else if (e->what == GLSHADER_UAV_START_ELEMENT) {
            value = (int32_t)v->shaderFirstElement;
         } else if (e->what == GLSHADER_UAV_SLICE_COUNT) {
            // Views that are not 3D report a slice count of 0.
            value = v->dimension == GLVIEW_DIM_3D ? (int32_t)v->layerCount : 0;
         } else {
            value = GLTextureView_ImageFirstSlice(v);
         }
      }
      // Uniform values belong to the program object, so the last value sent is kept with the
      // program's entry and stays right when other programs are used in between. The setter acts
      // on the current program, so prog must be in use.
      if (value != e->lastValue) {
         kesh_glUniform1i(e->location, value);
         e->lastValue = value;
      }
   }
}

void
SendBufferOffsets(GLShaderProgram *prog, const Shim3DState *state)
{
   for (uint32_t i = 0; i < prog->bufferOffsetCount; i++) {
      GLShaderBufferOffset *e = &prog->bufferOffsets[i];
      // The entry holds the URGO stage, not the program's slot, so a compute program reads the
      // compute stage's views although its shader sits in slot 0.
      const GLTextureView *v = (const GLTextureView *)state->shaderResources[e->stage][e->slot];
      /* What the shader adds: the view's range may start before its first element. */
      int32_t value = v != nullptr ? (int32_t)v->shaderFirstElement : 0;
      if (value != e->lastValue) {
         kesh_glUniform1i(e->location, value);
         e->lastValue = value;
      }
   }
}

/* The range of a legacy constant file to send: all used on a new program, else the dirty part. */
bool
ConstantRange(bool all, const Shim3DDirtyRange *dirty, int32_t highest, uint32_t storeSize,
              uint32_t *first, uint32_t *count)
{
   // A negative highest index means the shader uses no constant of this file.
   if (highest < 0) {
      return false;
   }
   int32_t lo = 0, hi = highest;
   if (!all) {
      // An empty dirty range is stored as first greater than last.
      if (dirty->first > dirty->last) {
         return false;
      }
      lo = dirty->first;
      // Constants above the highest one used are left out. With 10 to 40 dirty and 20 the highest
      // used, 10 to 20 goes out: first 10, count 11. With all set it would be 0 to 20, count 21.
      hi = dirty->last < highest ? dirty->last : highest;
   }
   // Keeps the upload inside the caller's array, whatever index the shader reports.
   if (hi >= (int32_t)storeSize) {
      hi = (int32_t)storeSize - 1;
   }
   // Happens when the dirty part lies wholly above what the shader uses, such as 30 to 40 dirty
   // with 20 the highest used.
   if (lo > hi) {
      return false;
   }
   *first = (uint32_t)lo;
   *count = (uint32_t)(hi - lo + 1);
   return true;
}

/* The float constants of stage s that the draw needs (all of them when the program changed). */
void
GLShader_UploadFloatConstants(const Shim3DState *state, const GLShaderProgram *prog, uint32_t s,
                              bool all)
{
   const GLShader *sh = prog->key.shaders[s];
   const Shim3DDirtyState *d = &glManager.dirtyState;
   uint32_t first, count;
   const StateRefShaderConsts *store =
      state->legacy != nullptr ? &state->legacy->shaderConsts[s] : nullptr;
   int32_t loc = prog->locations[GLU_FLOAT_CONSTS + s];
   if (store != nullptr && loc >= 0 &&
       ConstantRange(all, &d->floatConstants[s], sh->highestConst, 256, &first, &count)) {
      /* A fixed-function vertex program's immediates stand in for the guest's values. */
      const Shim3DFFPEntry *ffp = s == 0 ? ShimContext_CurrentProgram(0) : nullptr;
      if (ffp != nullptr && ffp->shaderId == state->shaders[0].id &&
          ffp->refs.immediateCount != 0 && ffp->refs.immediates != nullptr) {
         // The immediates are laid over a copy so that the guest's own constants stay as they were
         // set. Rows count from the start of the range: with first 10, an immediate for register
         // 12 lands in copy[2]. ConstantRange's limit of 256 keeps the copy in bounds.
         float copy[256][4];
         memcpy(copy, store->floats[first], count * sizeof copy[0]);
         for (uint32_t i = 0; i < ffp->refs.immediateCount; i++) {
            const StateRefImmediate *imm = &ffp->refs.immediates[i];
            if (imm->reg >= first && imm->reg < first + count) {
               memcpy(copy[imm->reg - first], imm->values, sizeof copy[0]);
            }
         }
         kesh_glUniform4fv(loc + (int32_t)first, (GLsizei)count, copy[0]);
      } else {
         // Adding the first index to the base location relies on the elements of a uniform array
         // having consecutive locations. The other constant files below do the same.
         kesh_glUniform4fv(loc + (int32_t)first, (GLsizei)count, store->floats[first]);
      }
   }
}

void
UploadLegacyConstants(const Shim3DState *state, const GLShaderProgram *prog, uint32_t s,
                      bool all)
{
   // The shader must exist: the caller skips empty stages and passes just the legacy ones. Each
   // constant file has its own location, dirty range and highest index, so one can be sent without
   // the others.
   const GLShader *sh = prog->key.shaders[s];
   const Shim3DDirtyState *d = &glManager.dirtyState;
   uint32_t first, count;
   const StateRefShaderConsts *store =
      state->legacy != nullptr ? &state->legacy->shaderConsts[s] : nullptr;
   GLShader_UploadFloatConstants(state, prog, s, all);
   int32_t loc = prog->locations[GLU_STATE_REFS + s];
   // State reference constants live in the state itself, not in the legacy store, so they are sent
   // even when there is no legacy state.
   if (loc >= 0 && ConstantRange(all, &d->stateRefs[s], sh->highestConstScratch,
                                 SHIM3D_NUM_STATE_REFS, &first, &count)) {
      kesh_glUniform4fv(loc + (int32_t)first, (GLsizei)count, state->stateRefConstants[s][first]);
   }
   loc = prog->locations[GLU_INT_CONSTS + s];
   if (store != nullptr && loc >= 0 &&
       ConstantRange(all, &d->intConstants[s], sh->highestConstInt, 16, &first, &count)) {
      kesh_glUniform4iv(loc + (int32_t)first, (GLsizei)count, store->ints[first]);
   }
   loc = prog->locations[GLU_BOOL_CONSTS + s];
   if (store != nullptr && loc >= 0 &&
       ConstantRange(all, &d->boolConstants[s], sh->highestConstBool, 16, &first, &count)) {
      // The bools are sent as an array of four-integer vectors with the value in the first
      // component. A stored 5 goes out as 1, 0, 0, 0.
      GLint wide[16][4];
      memset(wide, 0, sizeof wide);
      for (uint32_t i = 0; i < count; i++) {
         wide[i][0] = store->bools[first + i] != 0;
      }
      kesh_glUniform4iv(loc + (int32_t)first, (GLsizei)count, wide[0]);
   }
}

uint32_t
ViewSamples(const GLTextureView *v)
{
   // An unbound view and a buffer view both count as one sample, so the shader never reads a count
   // of zero.
   if (v == nullptr || v->surface == nullptr || v->dimension == GLVIEW_DIM_BUFFER ||
       v->dimension == GLVIEW_DIM_BUFFEREX) {
      return 1;
   }
   return v->surface->sampleCount > 1 ? v->surface->sampleCount : 1;
}

/*
 * Per-sampler sample counts and patterns of the stages that ask for them;
 * `k`: the stage's place in the program key (0 for a compute program's
 * shader), `s`: its stage.
 */
void
SendSampleInfo(const Shim3DState *state, const GLShaderProgram *prog, uint32_t k, uint32_t s)
{
   const GLShader *sh = prog->key.shaders[k];
   /* The flag the stage's uniforms are declared by: any sample count or position query. */
   if ((sh->usage.flagsB & 0x04) == 0) {
      return;
   }
   // Uniforms are named by the pair's index, not by its resource slot, so two pairs that read the
   // same resource each have their own count to fill.
   for (uint32_t j = 0; j < sh->resources.pairCount && j < 128; j++) {
      uint32_t slot = sh->resources.pairs[j].resource;
      if (slot >= GLPROGRAM_NUM_SRV_SLOTS || prog->key.resourceClasses[k][slot] == 0) {
         continue;
      }
      // The key is indexed by k and the state by s. They differ for a compute program, whose
      // shader is at key slot 0 but whose views are in the compute stage's array.
      const GLTextureView *v = (const GLTextureView *)state->shaderResources[s][slot];
      char name[32];
      snprintf(name, sizeof name, "num%uSamples%u", s, j);
      // Locations are looked up by name on each call and the values are sent without comparing
      // them to earlier ones. A uniform the compiler removed gives -1 and is passed over.
      GLint loc = kesh_glGetUniformLocation(prog->program, name);
      if (loc >= 0) {
         /* Declared uint: a signed setter would be refused. */
         kesh_glUniform1ui(loc, (GLuint)ViewSamples(v));
      }
      snprintf(name, sizeof name, "samplePattern%u_%u", s, j);
      loc = kesh_glGetUniformLocation(prog->program, name);
      if (loc >= 0) {
         /* Every multisampled surface here takes GL's standard pattern. */
         kesh_glUniform1i(loc, 1);
      }
   }
}

/*
 * Without textureQueryLevels the stage reads each bound view's level count
 * from a uniform of its own.
 */
void
SendLevelCounts(const Shim3DState *state, const GLShaderProgram *prog, uint32_t s)
{
   const GLShader *sh = prog->key.shaders[s];
   /* The flag the stage's level uniforms are declared by: a level-count query. */
   if (KESH_HAS(GL_ARB_texture_query_levels) || (sh->usage.flagsA & 0x20) == 0) {
      return;
   }
   for (uint32_t j = 0; j < sh->resources.pairCount && j < 128; j++) {
      uint32_t slot = sh->resources.pairs[j].resource;
      if (slot >= GLPROGRAM_NUM_SRV_SLOTS || (prog->key.resourceClasses[s][slot] & 0x80) == 0) {
         continue;
      }
      const GLTextureView *v = (const GLTextureView *)state->shaderResources[s][slot];
      char name[32];
      snprintf(name, sizeof name, "num%uLevels%u", s, j);
      GLint loc = kesh_glGetUniformLocation(prog->program, name);
      // With no view bound, the uniform keeps the value it had.
      if (loc >= 0 && v != nullptr) {
         kesh_glUniform1i(loc, (GLint)v->mipCount);
      }
   }
}

}  // namespace


// Indexed by URGO stage; the number is the pair's index in the shader's list. Pair 3 of the
// fragment stage is "S3", pair 0 of a compute shader "SC0".
const char *const glShaderSamplerNames[GLMANAGER_NUM_URGO_STAGES] = {"SV%u",  "S%u",   "SG%u",
                                                                      "STC%u", "STE%u", "SC%u"};


void
GLShader_BindSamplers(GLShaderProgram *prog, uint32_t stages)
{
   // GL texture units run on across the stages: with two live samplers in the vertex stage and
   // three in the fragment stage, firstUnit is 0 and 2, and units 0 to 4 are taken.
   uint32_t counter = 0;
   // Counts entries in prog->units, bindless ones included, while counter counts real texture
   // units. They part as soon as a stage has bindless entries, so neither can stand in for the
   // other.
   uint32_t used = 0;
   for (uint32_t s = 0; s < stages && s < GLPROGRAM_NUM_STAGES; s++) {
      const GLShader *sh = prog->key.shaders[s];
      if (sh == nullptr) {
         continue;
      }
      uint32_t stage = SlotStage(prog, s);
      uint32_t limit = UnitLimit(stage);
      uint32_t n = sh->resources.pairCount < 128 ? sh->resources.pairCount : 128;
      prog->firstUnit[s] = counter;
      prog->stageUnits[s] = prog->units + used;
      prog->stageUnitCount[s] = 0;
      // The limit applies to the pair's index, not to the number of samplers found live. Pairs
      // removed by the compiler still use up index room here.
      for (uint32_t j = 0; j < n && j < limit; j++) {
         char name[16];
         snprintf(name, sizeof name, glShaderSamplerNames[stage], j);
         GLint loc = kesh_glGetUniformLocation(prog->program, name);
         if (loc < 0) {
            /* Removed by the compiler: takes no unit. */
            continue;
         }
         kesh_glUniform1i(loc, (GLint)counter++);
         const UrgoScanPair *p = &sh->resources.pairs[j];
         // Entries are packed in unit order: entry i of the stage belongs to texture unit
         // firstUnit[s] + i. The counter and the entry count must therefore move together.
         GLShaderUnit *u = &prog->stageUnits[s][prog->stageUnitCount[s]++];
         u->resource = p->resource;
         u->sampler = p->sampler;
         u->variant = p->comparison;
         used++;
         if (p->resource < GLPROGRAM_NUM_SRV_SLOTS) {
            // One bit per resource slot, in 64-bit words: slot 70 is bit 6 of word 1.
            // GLShader_FindBufferOffsetUniforms reads these masks, so the samplers must be bound
            // before it runs.
            prog->samplerMasks[s][p->resource / 64] |= 1ull << (p->resource % 64);
         }
      }
      prog->stageUnitCapacity[s] = prog->stageUnitCount[s];
      // The bindless entries follow directly after the stage's unit entries in the same array.
      // This must wait until the loop above has fixed the number of unit entries.
      prog->bindlessUnits[s] = prog->stageUnits[s] + prog->stageUnitCount[s];
      prog->bindlessUnitCount[s] = 0;
      if (!KESH_HAS(GL_ARB_bindless_texture)) {
         continue;
      }
      // Pairs past the unit limit are recorded for bindless use. With a limit of 16 and 18 pairs,
      // pairs 16 and 17 become bindless entries 0 and 1; with 16 pairs or fewer there are none.
      for (uint32_t j = limit; j < n; j++) {
         char name[16];
         snprintf(name, sizeof name, glShaderSamplerNames[stage], j);
         const UrgoScanPair *p = &sh->resources.pairs[j];
         GLShaderUnit *u = &prog->bindlessUnits[s][prog->bindlessUnitCount[s]++];
         u->resource = p->resource;
         u->sampler = p->sampler;
         u->variant = p->comparison;
         used++;
         /* An absent uniform keeps its entry (the position names it) but samples nothing. */
         if (kesh_glGetUniformLocation(prog->program, name) >= 0 &&
             p->resource < GLPROGRAM_NUM_SRV_SLOTS) {
            prog->samplerMasks[s][p->resource / 64] |= 1ull << (p->resource % 64);
         }
      }
   }
}


void
GLShader_FindUAVStartUniforms(GLShaderProgram *prog)
{
   for (uint32_t slot = 0; slot < GLPROGRAM_NUM_UAV_SLOTS; slot++) {
      // Slots missing from the program's UAV mask are passed over without asking GL about their
      // names.
      if (((prog->uavMask >> slot) & 1) == 0) {
         continue;
      }
      /* A slot is a buffer (start element) or a volume (slice range), never both. */
      static const struct {
         const char *format;
         uint32_t what;
      } kUniforms[] = {
         {"U%u_st", GLSHADER_UAV_START_ELEMENT},
         {"U%u_sf", GLSHADER_UAV_FIRST_SLICE},
         {"U%u_sn", GLSHADER_UAV_SLICE_COUNT},
      };
      for (const auto &u : kUniforms) {
         char name[16];
         snprintf(name, sizeof name, u.format, slot);
         GLint loc = kesh_glGetUniformLocation(prog->program, name);
         if (loc < 0) {
            continue;
         }
         // Twice the slot count is enough room although three names are tried: a buffer slot
         // yields one entry and a volume slot two.
         prog->uavStarts = GrowTable(prog->uavStarts, prog->uavStartCount,
                                     GLPROGRAM_INLINE_ENTRIES, 2 * GLPROGRAM_NUM_UAV_SLOTS);
         // The last value starts at 0 because linking sets uniforms to 0. An offset of 0 then
         // needs no call, and the first other value is sent.
         prog->uavStarts[prog->uavStartCount++] = {loc, 0, slot, u.what};
      }
   }
}


void
GLShader_FindBufferOffsetUniforms(GLShaderProgram *prog, uint32_t stages)
{
   if (!prog->key.bufferOffsets) {
      return;
   }
   for (uint32_t s = 0; s < stages && s < GLPROGRAM_NUM_STAGES; s++) {
      const GLShader *sh = prog->key.shaders[s];
      if (sh == nullptr) {
         continue;
      }
      uint32_t stage = SlotStage(prog, s);
      for (uint32_t slot = 0; slot < GLPROGRAM_NUM_SRV_SLOTS; slot++) {
         // Asks GL just for slots that a live sampler reads and whose resource dimension is among
         // those the context marks as needing an offset.
         if (((prog->samplerMasks[s][slot / 64] >> (slot % 64)) & 1) == 0 ||
             ((glManager.bufferOffsetDims >> sh->scan.resourceDims[slot]) & 1) == 0) {
            continue;
         }
         char name[16];
         snprintf(name, sizeof name, "tbd_%c%d", kStageLetters[stage], (int)slot);
         GLint loc = kesh_glGetUniformLocation(prog->program, name);
         if (loc < 0) {
            continue;
         }
         prog->bufferOffsets = GrowTable(prog->bufferOffsets, prog->bufferOffsetCount,
                                         GLPROGRAM_INLINE_ENTRIES,
                                         GLPROGRAM_NUM_STAGES * GLPROGRAM_NUM_SRV_SLOTS);
         // Stores the stage rather than the slot of the program, since SendBufferOffsets uses it
         // to index the state's views.
         prog->bufferOffsets[prog->bufferOffsetCount++] = {loc, 0, (uint8_t)stage,
                                                           (uint8_t)slot};
      }
   }
}


void
GLShader_FindConstantBoundsUniforms(GLShaderProgram *prog, uint32_t stages)
{
   for (uint32_t s = 0; s < stages && s < GLPROGRAM_NUM_STAGES; s++) {
      const GLShader *sh = prog->key.shaders[s];
      if (sh == nullptr) {
         continue;
      }
      uint32_t stage = SlotStage(prog, s);
      for (uint32_t n = 0; n < 16; n++) {
         // A bit in dynamicCBs picks the constant buffers to ask for; buffer 3 of the vertex stage
         // is looked up as "cnt_vc_3".
         if (((sh->scan.dynamicCBs >> n) & 1) == 0) {
            continue;
         }
         char name[16];
         snprintf(name, sizeof name, "cnt_%cc_%d", kStageLetters[stage], (int)n);
         GLint loc = kesh_glGetUniformLocation(prog->program, name);
         if (loc < 0) {
            continue;
         }
         // Sixteen entries per stage match the loop above, so the grown table cannot overflow.
         prog->constantBounds = GrowTable(prog->constantBounds, prog->constantBoundsCount,
                                          GLPROGRAM_INLINE_BOUNDS, GLPROGRAM_NUM_STAGES * 16);
         prog->constantBounds[prog->constantBoundsCount++] = {loc, 0, (uint8_t)n,
                                                              (uint8_t)stage};
      }
   }
}


void
GLShader_SetFeedbackVaryings(GLShaderProgram *prog)
{
   const GLStreamOut *so = prog->key.streamOut;
   GLShader *const *sh = prog->key.shaders;
   // Capture takes the output of the last stage before rasterization: geometry if present, else
   // tessellation evaluation, else vertex.
   const GLShader *captured = sh[2] != nullptr ? sh[2] : sh[4] != nullptr ? sh[4] : sh[0];
   if (so == nullptr || captured == nullptr) {
      return;
   }
   FeedbackList *l = (FeedbackList *)QELMemMgr_Calloc(QELMemKind_GLTransient, 1, sizeof *l);
   l->store = (char(*)[GLFEEDBACK_NAME_BYTES])QELMemMgr_Calloc(
      QELMemKind_GLTransient, GLFEEDBACK_MAX_NAMES, GLFEEDBACK_NAME_BYTES);
   // When the context reports no usable limit, 64 is taken, the least that GL requires.
   l->limit = glManager.maxTransformFeedbackInterleavedComponents > 0
                 ? glManager.maxTransformFeedbackInterleavedComponents
                 : 64;
   // Components listed for the current buffer so far; it starts again at 0 after each
   // "gl_NextBuffer" and gives the size of the gap up to the stride.
   int32_t slotComponents = 0;
   bool exceeded = false;
   if (so->entryCount == 0) {
      // With no elements but a stride, the list holds just skips, so the stride is still declared:
      // a stride of 16 gives one gl_SkipComponents4.
      if (so->bufferStride[0] >= 1) {
         GLShader_AddSkipComponents(l, (int32_t)so->bufferStride[0]);
      }
   } else {
      int32_t prevBuffer = -1;
      for (uint32_t i = 0; i < so->entryCount; i++) {
         const GLStreamOutEntry *e = &so->entriesByStream[i];
         /* An element past the host's limit would fail the link: it and the rest go. */
         if (l->total + __builtin_popcount(e->mask & 0xF) > l->limit) {
            exceeded = true;
            break;
         }
         if (prevBuffer >= 0 && e->buffer != prevBuffer) {
            // Interleaved capture takes its stride from the listed components, so the rest of each
            // buffer's stride must be filled with skips. A stride of 32 with 5 components written
            // leaves 12 bytes: gl_SkipComponents3. Entries of one buffer must stand together,
            // since a change of buffer closes it.
            GLShader_AddSkipComponents(
               l, (int32_t)so->bufferStride[prevBuffer] - slotComponents * 4);
            AddName(l, "gl_NextBuffer", 0);
            slotComponents = 0;
         }
         prevBuffer = e->buffer;
         int32_t comps = __builtin_popcount(e->mask & 0xF);
         if (l->count >= GLFEEDBACK_MAX_NAMES) {
            break;
         }
         // The text is written to the store row with the index the name will get in the list, so
         // no row is used twice and the pointer stays valid until the list is sent.
         char *name = l->store[l->count];
         if (FeedbackVaryingName(captured, e, name, GLFEEDBACK_NAME_BYTES)) {
            AddName(l, name, comps);
         } else {
            static const char *const kSkips[5] = {"gl_SkipComponents1", "gl_SkipComponents1",
                                                  "gl_SkipComponents2", "gl_SkipComponents3",
                                                  "gl_SkipComponents4"};
            // An output the captured stage cannot name still takes its room, which keeps the later
            // elements at their offsets.
            AddName(l, kSkips[comps], comps);
         }
         slotComponents += comps;
      }
      if (prevBuffer >= 0) {
         // The loop fills a buffer's tail when the next buffer begins, so the last one has to be
         // filled here.
         GLShader_AddSkipComponents(l, (int32_t)so->bufferStride[prevBuffer] -
                                          slotComponents * 4);
      }
   }
   if (exceeded || l->total > l->limit) {
      // The flag is static, so the message appears once per run, not once per program.
      static bool logged = false;
      if (!logged) {
         logged = true;
         Log_Info("Exceeded maximum number of GL transform feedback components. Some "
                  "outputs/gaps won't be written to the buffer.\n");
      }
   }
   // GL takes in the names during this call, which is why the store can be freed right after it.
   kesh_glTransformFeedbackVaryings(prog->program, (GLsizei)l->count, l->names,
                                    GL_INTERLEAVED_ATTRIBS);
   QELMemMgr_Free(QELMemKind_GLTransient, l->store);
   QELMemMgr_Free(QELMemKind_GLTransient, l);
}


void
GLShader_UpdateDrawUniforms(const Shim3DState *state, GLShaderProgram *prog, int32_t vertexBias)
{
   bool changed = glManager.programChanged != 0;
   const Shim3DDirtyState *d = &glManager.dirtyState;
   const Shim3DViewport *vp = &state->viewports[0];
   const int32_t *loc = prog->locations;

   float v[4] = {vp->x, vp->y, vp->width, vp->height};
   // Compared with the program's own copy rather than a dirty flag, so a program that was not in
   // use while the viewport changed catches up at its next draw.
   if (memcmp(v, prog->viewport, sizeof v) != 0) {
      memcpy(prog->viewport, v, sizeof v);
      float c = glManager.pixelCenterFactor;
      if (loc[GLU_PIXEL_CENTER_ADJUSTMENT] >= 0) {
         // Turns the factor into a shift relative to the viewport size, with y negated. For a
         // factor of 1 and 800 by 600 it sends 0.00125 and about -0.00167. An empty viewport sends
         // 0 instead of dividing by zero.
         kesh_glUniform2f(loc[GLU_PIXEL_CENTER_ADJUSTMENT], v[2] != 0 ? c / v[2] : 0.0f,
                          v[3] != 0 ? -c / v[3] : 0.0f);
      }
      if (loc[GLU_VIEWPORT_DIMENSION] >= 0) {
         kesh_glUniform4fv(loc[GLU_VIEWPORT_DIMENSION], 1, v);
      }
   }

   uint32_t stages = glManager.numGraphicsStages < GLPROGRAM_NUM_STAGES
                        ? glManager.numGraphicsStages
                        : (uint32_t)GLPROGRAM_NUM_STAGES;
   for (uint32_t s = 0; s < stages; s++) {
      if (prog->key.shaders[s] == nullptr) {
         continue;
      }
      if (s < SHIM3D_NUM_LEGACY_STAGES) {
         UploadLegacyConstants(state, prog, s, changed);
      }
      SendLevelCounts(state, prog, s);
      SendSampleInfo(state, prog, s, s);
   }

   const Shim3DRenderStates *rs = &state->rs;
   bool renderStates = (d->flags & SHIM3D_DIRTY_RENDER_STATES) != 0;
   // A change of program forces the send, since the new program may hold values from an older
   // state. Otherwise the state's own dirty bit counts, and just while the render state flag is
   // set.
   if (changed || (renderStates && ((d->renderStates >> SHIM3D_RS_LINEPATTERN) & 1))) {
      if (loc[GLU_STIPPLE_FACTOR] >= 0) {
         // The state stores the repeat count less one, so a stored 0 is sent as 1.0.
         kesh_glUniform1f(loc[GLU_STIPPLE_FACTOR], (float)rs->linePattern.repeatMinusOne + 1.0f);
      }
      if (loc[GLU_STIPPLE_PATTERN] >= 0) {
         kesh_glUniform1i(loc[GLU_STIPPLE_PATTERN], rs->linePattern.pattern);
      }
   }
   if ((changed || (renderStates && ((d->renderStates >> SHIM3D_RS_LINEWIDTH) & 1))) &&
       loc[GLU_LINE_WIDTH] >= 0) {
      kesh_glUniform1f(loc[GLU_LINE_WIDTH], rs->lineWidth);
   }
   // The new bias is compared with lastVertexBias but not stored there by this function.
   if ((changed || vertexBias != glManager.lastVertexBias) && loc[GLU_VERTEX_BIAS] >= 0) {
      kesh_glUniform1i(loc[GLU_VERTEX_BIAS], vertexBias);
   }
   if (loc[GLU_WINDING] >= 0) {
      // Winding and cull mode are sent on each call when the program has the uniform, with no
      // dirty test.
      kesh_glUniform1i(loc[GLU_WINDING], rs->frontWinding);
   }
   if (loc[GLU_CULL_FACE] >= 0) {
      kesh_glUniform1i(loc[GLU_CULL_FACE], rs->cullMode);
   }
   if (changed || (d->flags & SHIM3D_DIRTY_RENDER_TARGETS)) {
      // The first bound target gives the sample count for all of them. With none bound,
      // ViewSamples gets null and returns 1.
      const GLTextureView *rt = nullptr;
      for (void *t : state->renderTargets) {
         if (t != nullptr) {
            rt = (const GLTextureView *)t;
            break;
         }
      }
      if (loc[GLU_NUM_RT_SAMPLES] >= 0) {
         kesh_glUniform1ui(loc[GLU_NUM_RT_SAMPLES], (GLuint)ViewSamples(rt));
      }
      if (loc[GLU_SAMPLE_PATTERN_RT] >= 0) {
         kesh_glUniform1i(loc[GLU_SAMPLE_PATTERN_RT], 1);
      }
   }
   if (changed || (d->flags & SHIM3D_DIRTY_UA_VIEWS)) {
      SendUAVStarts(prog, state->uaViews, state->firstUASlot);
   }
   if (changed || (d->flags & SHIM3D_DIRTY_SHADER_RESOURCES)) {
      SendBufferOffsets(prog, state);
   }
}


void
GLShader_UpdateComputeUniforms(const Shim3DState *state, GLShaderProgram *prog)
{
   bool changed = glManager.programChanged != 0;
   uint32_t flags = glManager.dirtyState.flags;
   if (changed || (flags & SHIM3D_DIRTY_COMPUTE_UA_VIEWS)) {
      // Compute views have their own array and dirty flag. They start at slot 0, so the slot is
      // the index.
      SendUAVStarts(prog, state->computeUAViews, 0);
   }
   if (changed || (flags & SHIM3D_DIRTY_SHADER_RESOURCES)) {
      SendBufferOffsets(prog, state);
   }
   /* As for draws: SAMPLE_INFO and SAMPLE_POS read the bound views' counts. */
   SendSampleInfo(state, prog, 0, URGO_STAGE_COMP);
}
