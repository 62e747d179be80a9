/*
 * GLShaderURGOStage.cpp --
 *
 *    The GLSL text that goes in front of a translated URGO program for one
 *    stage of one program: version and extensions, the register arrays,
 *    the real inputs and outputs named so that adjacent stages link, the
 *    constants, a main() that copies inputs into V, calls the translated
 *    function and copies O out, and the resource declarations and texture
 *    access macros the translated body reads through.
 *
 *    Runs on the thread that owns the GL context, under the GL lock.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "GLContext.h"
#include "GLManager.h"
#include "GLShaderURGOCommon.h"
#include "keshGL.h"
#include "log.h"
#include "qelMemMgr.h"
#include "strutil.h"
#include "vm_assert.h"

namespace {

// Indexed by component kind (0 float, 1 signed, 2 unsigned) and then by component count. Count 0
// holds an empty string, so a caller that prints a declaration must first make sure the mask is
// not empty. TypeName is the bounds-checked way in: TypeName(2, 3) gives uvec3.
const char *const kTypes[3][5] = {
   {"", "float", "vec2", "vec3", "vec4"},
   {"", "int", "ivec2", "ivec3", "ivec4"},
   {"", "uint", "uvec2", "uvec3", "uvec4"},
};
// Indexed by a four-bit component mask with x in bit 0: 0x5 gives ".xz", 0x8 gives ".w". Mask 0xF
// gives an empty string because a whole vec4 needs no swizzle. Mask 0 gives an empty string too,
// so "no components" looks like "all components" here and has to be ruled out before the lookup.
const char *const kDotSuffix[16] = {
   "", ".x", ".y", ".xy", ".z", ".xz", ".yz", ".xyz",
   ".w", ".xw", ".yw", ".xyw", ".zw", ".xzw", ".yzw", "",
};
// The same masks as kDotSuffix, spelled so that they can be part of an identifier. A register
// captured in two pieces becomes two variables such as NAME_xy and NAME_zw, while mask 0xF leaves
// the plain name. Declaration, copy and capture name all take their suffix from this table, which
// is what keeps the three in step.
const char *const kUnderscore[16] = {
   "", "_x", "_y", "_xy", "_z", "_xz", "_yz", "_xyz",
   "_w", "_xw", "_yw", "_xyw", "_zw", "_xzw", "_yzw", "",
};
const char kStageLetters[] = "vpghdc";
const char *const kConstPrefix[6] = {"C", "FC", "GC", "HC", "DC", "CC"};


/* One extension line and the stages (bit per URGO stage) that enable it. */
struct StageExtension {
   const char *name;
   const KeshGLExtension *ext;
   // Bit n stands for stage n, so 0x06 means pixel and geometry, and 0x18 means hull and domain.
   uint32_t stages;
};

enum { ALL = 0x3F, NOT_COMPUTE = 0x1F };

// Builds the printed name and the presence variable from one token, so the extension that is
// tested and the one that is enabled cannot drift apart.
#define EXT(n, m) {#n, &keshExt_##n, m}
const StageExtension kExtensions[] = {
   EXT(GL_ARB_fragment_layer_viewport, 0x06),
   EXT(GL_ARB_shader_bit_encoding, ALL),
   EXT(GL_ARB_texture_query_levels, ALL),
   EXT(GL_ARB_viewport_array, 0x04),
   EXT(GL_ARB_sample_shading, 0x02),
   EXT(GL_ARB_texture_query_lod, 0x02),
   EXT(GL_ARB_gpu_shader5, ALL),
   EXT(GL_ARB_shading_language_packing, ALL),
   EXT(GL_ARB_tessellation_shader, 0x18),
   EXT(GL_ARB_shader_atomic_counters, ALL),
   EXT(GL_ARB_shader_image_size, ALL),
   EXT(GL_ARB_compute_shader, 0x20),
   EXT(GL_ARB_arrays_of_arrays, ALL),
   EXT(GL_ARB_shader_draw_parameters, 0x01),
   EXT(GL_ARB_conservative_depth, 0x02),
   EXT(GL_ARB_separate_shader_objects, NOT_COMPUTE),
   EXT(GL_ARB_enhanced_layouts, NOT_COMPUTE),
   EXT(GL_ARB_bindless_texture, ALL),
   EXT(GL_ARB_shader_storage_buffer_object, ALL),
   EXT(GL_ARB_ES3_1_compatibility, 0x27),
   EXT(GL_ARB_shading_language_420pack, ALL),
   EXT(GL_ARB_shader_image_load_store, ALL),
};
#undef EXT

// The working state of one GLShaderURGO_BuildStage call. It is zeroed, filled with the name tables
// and the stream-output view of the stage, and then passed through the Emit functions, which
// append to text in GLSL order. Some fields are results of earlier steps: the declaration step
// sets writesPosition, splits, splitRest and splitOutput, and the epilogue or the geometry macros
// read them. Moving an emitter can therefore make it read a field before it is filled.
struct Builder {
   const GLShaderStageBuild *in;
   const GLShader *sh;
   const GLShaderUsage *u;
   uint32_t stage;
   DynBuf text;
   GLShaderTableSet inputSet;
   GLShaderTableSet outputSet;
   // Control points or vertices per input primitive, and 1 for the stages without per-vertex
   // inputs. V holds this many blocks of inputRegCount registers, so register r of vertex v is V[v
   // * inputRegCount + r].
   uint32_t verticesIn;
   // True for the one stage whose outputs reach the rasterizer. That stage converts the position
   // to GL clip space, takes its interpolation qualifiers from the pixel shader and writes the
   // captured variables; doing any of it in an earlier stage as well would apply it twice.
   bool lastBeforeRaster;
   bool writesPosition;
   /* Stream-output elements this stage's declarations split along. */
   const GLStreamOutEntry *soEntries;
   uint32_t soCount;
   bool soMultiStream;
   // Pieces recorded while the split declarations are written, up to 64. The output assignments
   // get this list so that they write the pieces that were declared instead of a whole varying
   // that does not exist.
   GLShaderSplitList splits;
   bool failed;   /* input the assembly cannot take: the program fails */
   /* Hull outputs from this index on pass an input control point through. */
   uint32_t passFrom;
   uint32_t passInputMissing;   /* bit per pass-through the hull has no input for */
   /* Output declarations split for capture: the uncaptured rest that was declared. */
   uint8_t splitRest[GLSL_MAX_DECLS];
   bool splitOutput[GLSL_MAX_DECLS];
};

void
Printf(DynBuf *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Formats into a local buffer first and appends the result through "%s", so a percent sign in the
// finished text is not read as a format again. A single call can add at most 2047 characters and
// anything longer is cut without notice, so a long block has to be passed in several calls.
void
Printf(DynBuf *b, const char *fmt, ...)
{
   char piece[2048];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(piece, sizeof piece, fmt, ap);
   va_end(ap);
   StrUtil_SafeDynBufPrintf(b, "%s", piece);
}

// Number of components in a mask. The higher bits are dropped first, so a value that still carries
// other data above its low nibble counts correctly: 0x73 gives 2.
uint32_t
Count(uint32_t mask)
{
   return (uint32_t)__builtin_popcount(mask & 0xF);
}

// Limits a declaration count taken from the shader to the size of the fixed arrays. The loops over
// inputs and outputs go through it, and the per-declaration arrays splitRest and splitOutput
// depend on it to stay in range.
uint32_t
DeclCount(uint32_t n)
{
   return n > (uint32_t)GLSL_MAX_DECLS ? (uint32_t)GLSL_MAX_DECLS : n;
}

uint32_t
GeometryInputVertices(uint32_t primitive)
{
   /* POINT, LINE, TRIANGLE, LINE_ADJACENCY, TRIANGLE_ADJACENCY, then patches of 1 to 32. */
   static const uint32_t kVertices[5] = {1, 2, 3, 4, 6};
   // Patch primitives start at 5 and hold one control point more for each step: 5 gives 1 and 36
   // gives 32. Anything above 36 stops here, since verticesIn sizes V and drives the unrolled copy
   // loops.
   if (primitive > 36) {
      NOT_REACHED();
   }
   return primitive < 5 ? kVertices[primitive] : primitive - 4;
}

// Matches by semantic and semantic index and leaves the flag bits above 0x3F and the register out
// of it, because two stages may keep the same varying in different registers. The first match
// wins. NULL comes back for a missing usage as well as for a missing input, and the caller then
// falls back on the output's own interpolation mode.
const GLShaderDeclEntry *
FindInput(const GLShaderUsage *usage, const GLShaderDeclEntry *decl)
{
   if (usage == NULL) {
      return NULL;
   }
   for (uint32_t i = 0; i < DeclCount(usage->inputDeclCount); i++) {
      const GLShaderDeclEntry *e = &usage->inputs[i];
      if ((e->semantic & 0x3F) == (decl->semantic & 0x3F) &&
          e->semanticIndex == decl->semanticIndex) {
         return e;
      }
   }
   return NULL;
}

bool
StageUsesDoubles(const Builder *b)
{
   return (b->u->flagsB & GLSL_B_DOUBLES) != 0;
}

/*
 * A vertex or domain stage that feeds the pixel stage and writes the
 * layer or the viewport index: the extension that lets it write the
 * built-in, or a warning that the value is dropped (see the to-pixel
 * tables).
 */
void
EmitLayerViewportExtension(Builder *b)
{
   if (!b->lastBeforeRaster || (b->stage != URGO_STAGE_VERT && b->stage != URGO_STAGE_DOMA) ||
       !KESH_HAS(GL_ARB_fragment_layer_viewport)) {
      return;
   }
   bool layer = false, viewport = false;
   for (uint32_t i = 0; i < DeclCount(b->u->outputDeclCount); i++) {
      uint32_t semantic = b->u->outputs[i].semantic & 0x3F;
      layer |= semantic == URGO_SEM_LAYER;
      viewport |= semantic == URGO_SEM_VIEWPORTINDEX;
   }
   if (!layer && !viewport) {
      return;
   }
   const char *stageName = b->stage == URGO_STAGE_VERT ? "vertex" : "domain";
   // The ARB extension is preferred, as it covers both layer and viewport index. The AMD one is
   // enabled only for the layer, and only where GLShaderURGO_StageWritesLayer says that this stage
   // can write it. The warnings below use the same helper functions, so they appear when the value
   // really has nowhere to go.
   if (KESH_HAS(GL_ARB_shader_viewport_layer_array)) {
      Printf(&b->text, "#extension GL_ARB_shader_viewport_layer_array : enable\n");
   } else if (layer && GLShaderURGO_StageWritesLayer(b->stage)) {
      Printf(&b->text, "#extension GL_AMD_vertex_shader_layer : enable\n");
   }
   if (layer && !GLShaderURGO_StageWritesLayer(b->stage)) {
      Log_Warning("GLShaderURGO: the %s stage cannot write the layer on this host; "
                  "it is dropped.\n", stageName);
   }
   if (viewport && !GLShaderURGO_StageWritesViewport(b->stage)) {
      Log_Warning("GLShaderURGO: the %s stage cannot write the viewport index on this host; "
                  "it is dropped.\n", stageName);
   }
}

// GLSL wants #version before everything else and the #extension lines before any other
// declaration, so this has to be the first emitter to add text. An extension line is written only
// when the host reports the extension and the stage bit is set: GL_ARB_sample_shading, mask 0x02,
// appears in pixel shaders alone.
void
EmitExtensions(Builder *b)
{
   Printf(&b->text, "%s", glManager.glsl400 ? "#version 400\n" : "#version 150\n");
   for (const StageExtension &e : kExtensions) {
      if (e.ext->present && (e.stages & (1u << b->stage)) != 0) {
         Printf(&b->text, "#extension %s : enable\n", e.name);
      }
   }
   if (b->stage != URGO_STAGE_COMP) {
      GLShaderURGO_EmitCullExtension(&b->text, b->u);
   }
   EmitLayerViewportExtension(b);
}

// Declares the global arrays O and V that stand for the guest's output and input registers. V is
// multiplied by verticesIn for the per-vertex stages: a hull shader with 4 input control points
// and 3 registers gets V[12]. An array with no registers is left out altogether, because GLSL has
// no arrays of size zero. The image and index declarations for emulated patches come with the
// array that they serve.
void
EmitRegisterArrays(Builder *b)
{
   uint32_t n = b->u->outputRegCount;
   uint32_t m = b->u->inputRegCount;
   if (b->stage == URGO_STAGE_GEOM || b->stage == URGO_STAGE_HULL ||
       b->stage == URGO_STAGE_DOMA) {
      m *= b->verticesIn;
   }
   if (b->stage == URGO_STAGE_HULL) {
      n *= b->sh->outputControlPoints != 0 ? b->sh->outputControlPoints : 1;
   }
   // This replaces the size worked out above, the hull's multiplication included, so it has to
   // stay after both of them.
   if (GLShaderURGOhasNvidiaTessAttribBug(b->stage, b->in->streamOut != NULL,
                                          DeclCount(b->u->inputDeclCount),
                                          b->u->outputRegCount)) {
      n = 31;
   }
   if (n > 0) {
      Printf(&b->text, "vec4 O[%u];\n", n);
      if (b->in->patchOutputImage) {
         Printf(&b->text, "layout(rgba32f) uniform imageBuffer outputImg;\n");
      }
   }
   if (m > 0) {
      Printf(&b->text, "vec4 V[%u];\n", m);
      if (b->in->patchInputEmulation) {
         Printf(&b->text, "layout(rgba32f) uniform imageBuffer inputImg;\n"
                          "uniform usamplerBuffer indexBuffer;\n"
                          "uniform int indexedDraw;\n"
                          "uint pos;\n");
      }
   }
}

// Declares the globals through which the translated body reads system values. EmitInputPrologue
// tests the same usage flags when it fills them, so a new value needs a line in both places;
// declared without being filled, the body would read an undefined global.
void
EmitSystemValues(Builder *b)
{
   const GLShaderUsage *u = b->u;
   if (u->flagsA & GLSL_A_PRIMID) {
      Printf(&b->text, "vec4 primID;\n");
   }
   if (u->flagsA & GLSL_A_DOMAIN_POINT) {
      Printf(&b->text, "vec3 domainPt;\n");
   }
   if (b->stage == URGO_STAGE_FRAG || b->stage == URGO_STAGE_HULL ||
       b->stage == URGO_STAGE_DOMA) {
      Printf(&b->text, "vec4 oDepth;\n");
      uint32_t depth = u->flagsC & GLSL_C_DEPTH_MASK;
      // A redeclared gl_FragDepth promises the direction in which the shader moves the depth. It
      // is written for the two directional modes, 0x40 and 0x60, and only with the extension
      // present; any other depth output uses the plain built-in, with no promise made.
      if (b->stage == URGO_STAGE_FRAG && KESH_HAS(GL_ARB_conservative_depth) &&
          (depth == 0x40 || depth == 0x60)) {
         /* Early depth tests survive a depth output that only moves one way. */
         Printf(&b->text, depth == 0x40 ? "layout (depth_greater) out float gl_FragDepth;\n"
                                        : "layout (depth_less) out float gl_FragDepth;\n");
      }
   }
   if (u->flagsA & GLSL_A_OUTPUT_COVERAGE) {
      Printf(&b->text, "vec4 oMask;\n");
   }
   if (u->flagsA & GLSL_A_INPUT_COVERAGE) {
      Printf(&b->text, "vec4 iMask;\n");
   }
   if (u->flagsA & GLSL_A_CTRLPT_OR_GS_INSTANCE) {
      Printf(&b->text, b->stage == URGO_STAGE_GEOM ? "vec4 gsInstanceID;\n" : "vec4 ctrlPtID;\n");
   }
   if (u->flagsB & GLSL_B_THREAD_ID) {
      Printf(&b->text, "vec3 tid;\n");
   }
   if (u->flagsB & GLSL_B_THREAD_GROUP_ID) {
      Printf(&b->text, "vec3 gid;\n");
   }
   if (u->flagsB & GLSL_B_THREAD_ID_IN_GROUP) {
      Printf(&b->text, "vec3 tid_g;\n");
   }
   if (u->flagsC & GLSL_C_THREAD_ID_FLATTENED) {
      Printf(&b->text, "vec3 tid_gf;\n");
   }
}

// An unknown kind falls back to float and a count above 4 is cut to 4, so the lookup stays inside
// the table whatever the arguments are.
const char *
TypeName(uint32_t kind, uint32_t count)
{
   return kTypes[kind > 2 ? 0 : kind][count > 4 ? 4 : count];
}

/* The input side: vertex attributes, pixel varyings, or per-vertex arrays. */
/* An input's varying name, matched against the previous stage's outputs. */
const GLShaderSemanticEntry *
InputVaryingName(Builder *b, const GLShaderDeclEntry *d, char *name, size_t nameSize,
                 uint32_t *mask)
{
   const GLShaderDeclEntry *other = b->in->previous != NULL ? b->in->previous->outputs : NULL;
   uint32_t otherCount = b->in->previous != NULL ? DeclCount(b->in->previous->outputDeclCount)
                                                 : 0;
   return GLShaderURGO_VaryingName(d, 0, &b->inputSet, other, otherCount, name, nameSize, mask);
}

/* The vertex id as the guest counts it, by the draw kind of the key. */
void
EmitVertexID(Builder *b)
{
   bool drawParameters = KESH_HAS(GL_ARB_shader_draw_parameters);
   bool quirk = glManager.quirks.vertexIDIncludesBaseVertex != 0;
   uint32_t kind = b->in->drawKind;
   if (kind == 0) {
      Printf(&b->text, "uniform int vertexBias;\n");
      Printf(&b->text, drawParameters && quirk
                          ? "int vertexID = gl_VertexID - gl_BaseVertexARB - vertexBias;\n"
                          : "int vertexID = gl_VertexID - vertexBias;\n");
   } else if (kind == 2 && drawParameters) {
      Printf(&b->text, quirk ? "int vertexID = gl_VertexID - gl_BaseVertexARB;\n"
                             : "int vertexID = gl_VertexID;\n");
   } else {
      // In GL's indirect commands word 2 is the first vertex of an array draw and word 3 the base
      // vertex of an indexed draw, which is why the two branches below read different words.
      // ssboPadding moves both reads by the same number of words when the command does not begin
      // at the start of the bound range.
      Printf(&b->text, "layout(std430, binding = 0) readonly buffer args\n{\n  uint params[];\n};\n"
                       "uniform int ssboPadding;\n");
      if (kind == 1) {
         Printf(&b->text, "int vertexID = gl_VertexID - int(params[ssboPadding + 2]);\n");
      } else {
         Printf(&b->text, quirk ? "int vertexID = gl_VertexID - int(params[ssboPadding + 3]);\n"
                                : "int vertexID = gl_VertexID;\n");
      }
   }
}

/* The element class of a vertex input register: 0 float, 1 signed, 2 unsigned. */
uint32_t
ElementClass(const Builder *b, uint32_t reg)
{
   // Two bits per register, so 32 registers fill 64 bits. With elementClasses 0x24, register 1
   // gives 1 (signed), register 2 gives 2 (unsigned) and register 0 gives 0 (float). Registers
   // from 32 up, and the spare value 3, count as float.
   uint32_t cls = reg < 32 ? (uint32_t)(b->in->elementClasses >> (2 * reg)) & 3 : 0;
   return cls > 2 ? 0 : cls;
}

bool
IsPulled(uint32_t reg)
{
   // Registers at or past the host's attribute limit cannot be real attributes and are fetched
   // from a buffer texture instead. With a limit of 16, register 15 is an attribute and register
   // 16 is pulled. Declaration, prologue and helper code all decide through this test.
   return (int32_t)reg >= glManager.maxVertexAttribs;
}

/* Whether any vertex input comes from a buffer texture rather than an attribute. */
bool
HasPulledInputs(const Builder *b)
{
   if (b->stage != URGO_STAGE_VERT) {
      return false;
   }
   for (uint32_t i = 0; i < DeclCount(b->u->inputDeclCount); i++) {
      const GLShaderDeclEntry *d = &b->u->inputs[i];
      uint32_t semantic = d->semantic & 0x3F;
      if (semantic != URGO_SEM_VERTEXID && semantic != URGO_SEM_INSTANCEID && IsPulled(d->reg)) {
         return true;
      }
   }
   return false;
}

// Walks the vertex inputs and picks one of four forms: a computed vertex id, nothing for the
// instance id (gl_InstanceID is a built-in), five uniforms for a pulled register, or an "in"
// variable named after its register. Attributes are declared as four-component vectors of their
// element class, so an integer attribute needs an integer type here and a bit cast in
// EmitVertexPrologue.
void
EmitVertexInputDeclarations(Builder *b)
{
   const GLShaderUsage *u = b->u;
   bool pulled = false;
   for (uint32_t i = 0; i < DeclCount(u->inputDeclCount); i++) {
      const GLShaderDeclEntry *d = &u->inputs[i];
      uint32_t semantic = d->semantic & 0x3F;
      if (semantic == URGO_SEM_VERTEXID) {
         EmitVertexID(b);
      } else if (semantic == URGO_SEM_INSTANCEID) {
         continue;
      } else if (IsPulled(d->reg)) {
         Printf(&b->text, "uniform usamplerBuffer attr_S%d;\nuniform int attr_stride%d;\n"
                          "uniform int attr_offset%d;\nuniform int attr_type%d;\n"
                          "uniform int attr_divisor%d;\n",
                (int)d->reg, (int)d->reg, (int)d->reg, (int)d->reg, (int)d->reg);
         pulled = true;
      } else {
         char name[16];
         GLShaderURGO_AttribName(u, i, name, sizeof name);
         Printf(&b->text, "in %s %s;\n", TypeName(ElementClass(b, d->reg), 4), name);
      }
   }
   // Declared once after the loop, because all the pulled registers share it. With draw parameters
   // available the fetch uses gl_BaseInstanceARB instead, and EmitPulledInput makes the same
   // choice.
   if (pulled && !KESH_HAS(GL_ARB_shader_draw_parameters)) {
      Printf(&b->text, "uniform int baseInstance;\n");
   }
}

/* Generic and primitive-id declarations are split along the captured pieces. */
bool
IsSplitSemantic(const GLShaderDeclEntry *d)
{
   uint32_t semantic = d->semantic & 0x3F;
   return (d->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) == 0 &&
          (semantic == URGO_SEM_GENERIC || semantic == URGO_SEM_PRIM_ID);
}

/*
 * Whether captured piece `mask` of output d is written to a variable of
 * its own rather than read from the output's varying. With several
 * streams: all but the split generic and primitive-id declarations,
 * built-ins included, since those belong to stream 0 only. With one:
 * a part of a user varying (other than the split ones), since the
 * varying itself would be captured whole, and any piece of a clip
 * distance.
 */
bool
CapturedAsVariable(const GLShaderDeclEntry *d, const GLShaderSemanticEntry *e, uint32_t declMask,
                   uint32_t mask, bool perStream)
{
   if ((d->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) != 0 ||
       (IsSplitSemantic(d) && !e->builtin)) {
      return false;
   }
   if (perStream) {
      return true;
   }
   /*
    * The clip-distance built-in carries one component of the register
    * only: every captured piece reads the register itself.
    */
   if ((d->semantic & 0x3F) == URGO_SEM_CLIP_DISTANCE ||
       ((d->semantic & 0x3F) == URGO_SEM_CULL_DISTANCE && e->builtin)) {
      return true;
   }
   // With one stream a variable of its own is needed only for a true part of a user varying.
   // Declared xyz (0x7) and captured xy (0x3) gives a variable, whereas captured 0x7 or 0xF uses
   // the varying itself. Position is left out here because GLShaderURGO_EmitCoordinateAdjust
   // captures it.
   mask &= 0xF;
   return !e->builtin && (d->semantic & 0x3F) != URGO_SEM_POSITION && mask != 0xF &&
          mask != (declMask & 0xF);
}

/* The first output declaration of register reg, which names its captured pieces. */
const GLShaderDeclEntry *
FirstOutput(const GLShaderUsage *u, uint32_t reg)
{
   for (uint32_t i = 0; i < DeclCount(u->outputDeclCount); i++) {
      const GLShaderDeclEntry *d = &u->outputs[i];
      if (d->reg == reg && (d->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) == 0) {
         return d;
      }
   }
   return NULL;
}

/*
 * Element k when the captured stage writes it to a variable of its own
 * (of its stream, with several): the output it reads, its name table
 * entry and that variable's name.
 */
bool
StreamVariable(const Builder *b, uint32_t k, const GLShaderDeclEntry **decl,
               const GLShaderSemanticEntry **entry, char *name, size_t size)
{
   const GLStreamOutEntry *el = &b->soEntries[k];
   if (b->stage == URGO_STAGE_FRAG || !b->lastBeforeRaster || b->in->patchOutputImage) {
      return false;
   }
   const GLShaderDeclEntry *d = FirstOutput(b->u, el->reg);
   if (d == NULL || (el->mask & 0xF) == 0) {
      return false;
   }
   char varying[64];
   uint32_t mask;
   const GLShaderSemanticEntry *e =
      GLShaderURGO_VaryingName(d, 1, &b->outputSet, NULL, 0, varying, sizeof varying, &mask);
   if (!CapturedAsVariable(d, e, mask, el->mask, b->soMultiStream)) {
      return false;
   }
   uint32_t count;
   if (!GLShaderURGO_StreamOutVaryingName(d, el->mask, b->stage, name, size, b->soMultiStream,
                                          el->stream, &count)) {
      return false;
   }
   *decl = d;
   *entry = e;
   return true;
}

/* One variable per such captured piece; repeated elements share it. */
void
EmitStreamVariables(Builder *b)
{
   for (uint32_t k = 0; k < b->soCount; k++) {
      const GLStreamOutEntry *el = &b->soEntries[k];
      const GLShaderDeclEntry *d;
      const GLShaderSemanticEntry *e;
      char name[80];
      if (!StreamVariable(b, k, &d, &e, name, sizeof name)) {
         continue;
      }
      bool repeated = false;
      // Looks back over the earlier elements for one with the same register, components and
      // stream. Such an element would produce the same name, and declaring a name twice does not
      // compile. The list is short, so the quadratic scan costs little.
      for (uint32_t j = 0; j < k && !repeated; j++) {
         const GLStreamOutEntry *o = &b->soEntries[j];
         repeated = o->reg == el->reg && (o->mask & 0xF) == (el->mask & 0xF) &&
                    (o->stream & 3) == (el->stream & 3);
      }
      if (repeated) {
         continue;
      }
      /* Position is captured as written, before the conversion to GL clip space. */
      uint32_t kind = (d->semantic & 0x3F) == URGO_SEM_POSITION ? 0 : (uint32_t)e->kind;
      char layout[24] = "";
      // With several streams each variable states its stream. GLSL otherwise puts a geometry
      // output on the default stream 0, where EmitStreamVertex for another stream would not send
      // it.
      if (b->soMultiStream) {
         snprintf(layout, sizeof layout, "layout (stream=%u) ", el->stream & 3);
      }
      Printf(&b->text, "%s%sout %s %s;\n", layout, kind != 0 ? "flat " : "",
             TypeName(kind, Count(el->mask)), name);
   }
}

/* The copies into the captured pieces' own variables (of one stream, with several). */
void
EmitCaptureCopies(Builder *b, GLShaderStageState *state, uint32_t stream)
{
   for (uint32_t k = 0; k < b->soCount; k++) {
      const GLStreamOutEntry *el = &b->soEntries[k];
      const GLShaderDeclEntry *d;
      const GLShaderSemanticEntry *e;
      char name[80];
      if ((b->soMultiStream && (el->stream & 3) != stream) ||
          !StreamVariable(b, k, &d, &e, name, sizeof name)) {
         continue;
      }
      GLShaderSemanticEntry piece = *e;
      piece.builtin = 0;
      if ((d->semantic & 0x3F) == URGO_SEM_POSITION) {
         piece.kind = 0;
      }
      Printf(&b->text, "%s = ", name);
      GLShaderURGO_EmitOutputValue(state, &piece, d, true, el->mask & 0xF);
   }
}

/*
 * The captured stage's output register behind a declaration: its own for
 * the captured stage; for pixel inputs, that of the output they read.
 */
uint32_t
SourceReg(const Builder *b, const GLShaderDeclEntry *d)
{
   if (b->stage != URGO_STAGE_FRAG) {
      return d->reg;
   }
   const GLShaderUsage *p = b->in->previous;
   for (uint32_t i = 0; p != NULL && i < DeclCount(p->outputDeclCount); i++) {
      const GLShaderDeclEntry *o = &p->outputs[i];
      if ((o->semantic & 0x3F) == (d->semantic & 0x3F) &&
          o->semanticIndex == d->semanticIndex &&
          (o->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) == 0) {
         return o->reg;
      }
   }
   return 0x100;   /* matches no element */
}

// Decides between a whole declaration and a split one. Outputs, pixel inputs and the input copies
// in main() all ask here, and they must get the same answer, or one stage would declare NAME and
// the other NAME_xy.
bool
HasSplits(const Builder *b, const GLShaderDeclEntry *d)
{
   if (!IsSplitSemantic(d)) {
      return false;
   }
   uint32_t reg = SourceReg(b, d);
   for (uint32_t i = 0; i < b->soCount; i++) {
      if (b->soEntries[i].reg == reg) {
         return true;
      }
   }
   return false;
}

/*
 * A geometry stage writing several streams names its captured pieces with
 * their stream: the pixel stage after it reads them under the same names.
 */
bool
AfterMultiStreamGeometry(const Builder *b)
{
   return b->stage == URGO_STAGE_FRAG && b->in->previous != NULL &&
          (b->in->previous->flagsC & GLSL_C_GS_STREAMS) != 0;
}

/*
 * One declaration per captured piece of register d->reg, then the rest of
 * the register; both sides of the interface write the same list so that
 * the names and locations agree.
 */
void
EmitSplitDeclaration(Builder *b, const GLShaderDeclEntry *d, const GLShaderSemanticEntry *e,
                     const char *name, uint32_t mask, const char *dir, const char *q)
{
   bool enhanced = KESH_HAS(GL_ARB_enhanced_layouts);
   bool multi = b->soMultiStream &&
                (b->stage == URGO_STAGE_VERT || b->stage == URGO_STAGE_GEOM);
   uint32_t reg = SourceReg(b, d);
   uint32_t running[4] = {};
   uint32_t declared = 0;
   uint32_t remaining = mask;
   bool matched = false;
   for (uint32_t i = 0; i < b->soCount; i++) {
      const GLStreamOutEntry *el = &b->soEntries[i];
      if (el->reg != reg) {
         continue;
      }
      uint32_t c = el->mask & 0xF;
      uint32_t s = el->stream & 3;
      char layout[64] = "";
      if (multi || (enhanced && reg != 0)) {
         // With several streams a piece whose components were declared earlier gets a stream
         // qualifier without a location, because two variables may not lie on the same location
         // and component. Without enhanced layouts a component cannot be stated at all, so the
         // names alone have to match.
         bool located = enhanced && (!multi || (c & declared) == 0);
         if (located && multi) {
            snprintf(layout, sizeof layout, "layout (location=%d, component=%d,stream=%d) ",
                     (int)reg, (int)running[s], (int)s);
         } else if (located) {
            snprintf(layout, sizeof layout, "layout (location=%d, component=%d) ", (int)reg,
                     (int)running[s]);
         } else {
            snprintf(layout, sizeof layout, "layout (stream=%d) ", (int)s);
         }
         if (located) {
            // Components are handed out in capture order and not by their place in the register.
            // If zw is captured first and xy second, zw sits at component 0 and xy at component 2.
            // That is sound as long as both stages walk the same list in the same order.
            running[s] += Count(c);
         }
      }
      char streamSuffix[8] = "";
      if (multi || AfterMultiStreamGeometry(b)) {
         snprintf(streamSuffix, sizeof streamSuffix, "_s%u", s);
      }
      Printf(&b->text, "%s%s%s %s %s%s%s;\n", layout, q, dir, TypeName((uint32_t)e->kind, Count(c)),
             name, kUnderscore[c], streamSuffix);
      declared |= c;
      remaining &= ~c;
      matched = true;
      // The list keeps 64 pieces; the text is still written for further ones, but they are not
      // recorded.
      if (b->splits.count < 64) {
         b->splits.entries[b->splits.count].reg = (uint8_t)reg;
         b->splits.entries[b->splits.count].mask = (uint8_t)c;
         b->splits.count++;
      }
   }
   bool output = dir[0] == 'o';
   ptrdiff_t index = d - b->u->outputs;
   if (output && index >= 0 && index < GLSL_MAX_DECLS) {
      // Only the output side records the split, because the geometry stream macros use it to
      // choose between whole assignments and pieces. For an input declaration the subtraction
      // above has no meaning, which is why the direction is tested before the index.
      b->splitOutput[index] = matched;
   }
   /* The rest follows every stream's pieces at this location, not only stream 0's. */
   uint32_t taken = running[0] + running[1] + running[2] + running[3];
   // An example: register 2 declares xyzw, with xy and z captured. The pieces take components 0
   // and 2, so taken is 3 and remaining is w (0x8), which is declared at component 3. With all
   // four components captured remaining is 0 and nothing is left to declare. A register with no
   // captured piece also ends here.
   if (remaining == 0 || taken > 3 || !matched) {
      return;
   }
   if (output && index >= 0 && index < GLSL_MAX_DECLS) {
      b->splitRest[index] = (uint8_t)remaining;
   }
   char layout[48] = "";
   if (enhanced && reg != 0) {
      snprintf(layout, sizeof layout, "layout (location=%d, component=%d) ", (int)reg,
               (int)taken);
   }
   Printf(&b->text, "%s%s%s %s %s%s;\n", layout, q, dir,
          TypeName((uint32_t)e->kind, Count(remaining)), name, kUnderscore[remaining]);
}

/* Whether an earlier input has the varying `name` (sprite coordinates share one). */
bool
DeclaredBefore(Builder *b, uint32_t index, const char *name)
{
   for (uint32_t i = 0; i < index; i++) {
      const GLShaderDeclEntry *d = &b->u->inputs[i];
      if ((d->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) != 0) {
         continue;
      }
      char other[64];
      uint32_t mask;
      InputVaryingName(b, d, other, sizeof other, &mask);
      if (Count(mask) != 0 && strcmp(other, name) == 0) {
         return true;
      }
   }
   return false;
}

bool
SameVarying(const GLShaderDeclEntry *a, const GLShaderDeclEntry *d)
{
   return (a->semantic & (0x3F | GLSL_DECL_PATCH | GLSL_DECL_TESS)) ==
             (d->semantic & (0x3F | GLSL_DECL_PATCH | GLSL_DECL_TESS)) &&
          a->semanticIndex == d->semanticIndex;
}

/*
 * Without a control-point phase the hull's output control points are its
 * input ones: each varying the domain reads and the hull does not write is
 * copied through, when the vertex stage provides it.
 */
void
AppendHullPassThrough(Builder *b)
{
   const GLShaderUsage *ds = b->in->domain;
   // Starts out past the end of the list, so that the pass-through tests find no entry when
   // nothing is added. It is set again below, after the early return, to the clamped count.
   b->passFrom = b->u->outputDeclCount;
   if (b->stage != URGO_STAGE_HULL || ds == NULL || (b->u->flagsC & GLSL_C_HULL_CTRL_PHASE)) {
      return;
   }
   /* The list is the shader's own; the program restores its length after assembly. */
   GLShaderUsage *hu = const_cast<GLShaderUsage *>(b->u);
   uint32_t own = DeclCount(hu->outputDeclCount);
   b->passFrom = own;
   for (uint32_t i = 0; i < DeclCount(ds->inputDeclCount); i++) {
      const GLShaderDeclEntry *d = &ds->inputs[i];
      if ((d->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) != 0 ||
          hu->outputDeclCount >= GLSL_MAX_DECLS) {
         continue;
      }
      bool written = false;
      for (uint32_t k = 0; k < hu->outputDeclCount && !written; k++) {
         written = SameVarying(&hu->outputs[k], d);
      }
      if (written || !GLShaderURGO_IsInputProvided(b->in->previous, false, d)) {
         continue;
      }
      char in[64], out[64];
      uint32_t inMask, outMask;
      const GLShaderSemanticEntry *ie = InputVaryingName(b, d, in, sizeof in, &inMask);
      const GLShaderSemanticEntry *oe =
         GLShaderURGO_VaryingName(d, 1, &b->outputSet, NULL, 0, out, sizeof out, &outMask);
      if (ie->builtin || oe->builtin || Count(inMask) == 0) {
         continue;
      }
      // interpMask keeps the interpolation mode in its low nibble and the component mask in its
      // high one. A mode of 2 with xyz provided by the vertex stage (0x7) becomes 0x72. The rest
      // of the entry, the register included, is the domain shader's.
      GLShaderDeclEntry e = *d;
      /* Both sides take the vertex stage's components, so that the copy needs no swizzle. */
      e.interpMask = (uint8_t)((d->interpMask & 0xF) | (inMask << 4));
      bool declared = false;
      for (uint32_t k = 0; k < DeclCount(hu->inputDeclCount) && !declared; k++) {
         declared = SameVarying(&hu->inputs[k], d);
      }
      if (!declared) {
         // The bit counts from the first appended output and not from the start of the list.
         // EmitHullPassThroughInputs shifts by the same base, so the two have to change together.
         b->passInputMissing |= 1u << (hu->outputDeclCount - own);
      }
      // Appending to the hull's own list lets the later output declarations treat the entry like
      // any other. EmitOutputEpilogue recognises it by its index, passFrom or above, and copies
      // the varying directly instead of reading O.
      hu->outputs[hu->outputDeclCount++] = e;
   }
}

/* Inputs of pass-through outputs that the hull does not read itself. */
void
EmitHullPassThroughInputs(Builder *b)
{
   for (uint32_t i = b->passFrom; i < DeclCount(b->u->outputDeclCount); i++) {
      if ((b->passInputMissing & (1u << (i - b->passFrom))) == 0) {
         continue;
      }
      char name[64];
      uint32_t mask;
      const GLShaderSemanticEntry *e = InputVaryingName(b, &b->u->outputs[i], name, sizeof name,
                                                        &mask);
      Printf(&b->text, "in %s %s[];\n", TypeName((uint32_t)e->kind, Count(mask)), name);
   }
}

/*
 * Whether the stage before writes the varying an input reads: one it
 * does not write is neither declared nor read, or the stages would not
 * link (the guest reads such an input as undefined).
 */
bool
InputProvided(const Builder *b, const GLShaderDeclEntry *d)
{
   bool sprites = b->stage == URGO_STAGE_FRAG && (b->in->variantFlags & GLVARIANT_POINT_COORD) != 0;
   return GLShaderURGO_IsInputProvided(b->in->previous, sprites, d);
}

void
EmitInputDeclarations(Builder *b)
{
   const GLShaderUsage *u = b->u;
   if (b->stage == URGO_STAGE_VERT) {
      EmitVertexInputDeclarations(b);
      return;
   }
   if (b->stage == URGO_STAGE_HULL) {
      EmitHullPassThroughInputs(b);
   }
   for (uint32_t i = 0; i < DeclCount(u->inputDeclCount); i++) {
      const GLShaderDeclEntry *d = &u->inputs[i];
      if ((d->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) != 0) {
         continue;
      }
      if (b->in->patchInputEmulation) {
         continue;   /* read from the patch image in main() */
      }
      char name[64];
      uint32_t mask;
      const GLShaderSemanticEntry *e = InputVaryingName(b, d, name, sizeof name, &mask);
      // An input is skipped when it is a built-in, has no components, repeats an earlier name or
      // is not written by the stage before. EmitInputPrologue applies the same tests for empty
      // masks and unprovided inputs, so main() does not read a name that was left out here.
      if (e->builtin || Count(mask) == 0 || DeclaredBefore(b, i, name) ||
          !InputProvided(b, d)) {
         continue;
      }
      char q[48] = "";
      if (b->stage == URGO_STAGE_FRAG) {
         GLShaderURGO_InterpolationQualifier(d->interpMask & 0xF, q, sizeof q);
         // Integers cannot be interpolated: GLSL requires flat on integer pixel inputs, so the
         // mode the shader declared is overridden. EmitOutputDeclarations does the same on the
         // other side.
         if (e->kind != 0) {
            snprintf(q, sizeof q, "flat ");
         }
      }
      // These three stages see all the vertices of a primitive at once, so their inputs are
      // unsized arrays. The array length then comes from the input primitive or the patch size.
      bool arrayed = b->stage == URGO_STAGE_GEOM || b->stage == URGO_STAGE_HULL ||
                     b->stage == URGO_STAGE_DOMA;
      if (b->stage == URGO_STAGE_FRAG && HasSplits(b, d)) {
         EmitSplitDeclaration(b, d, e, name, mask, "in", q);
         continue;
      }
      Printf(&b->text, "%sin %s %s%s%s%s;\n", q, TypeName((uint32_t)e->kind, Count(mask)), name,
             "", "", arrayed ? "[]" : "");
   }
}

/* The name a hull output control point travels under, or none (not declared). */
bool
ControlPointName(const Builder *b, const GLShaderDeclEntry *d, char *name, size_t size)
{
   if ((d->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) != 0) {
      return false;
   }
   uint32_t mask;
   const GLShaderSemanticEntry *e =
      GLShaderURGO_VaryingName(d, 1, &b->outputSet, NULL, 0, name, size, &mask);
   return !e->builtin && Count(mask) != 0;
}

/*
 * Whether output register reg is one that the patch-constant phases read
 * (as ds_generic followed by the register) but that no declared varying
 * carries under that name: a position, an output without a semantic, or
 * a generic whose index is not its register.
 */
bool
NeedsControlPointArray(const Builder *b, uint32_t reg)
{
   // The name asked for holds the register number, whereas a varying is named after its semantic.
   // An output with semantic index 3 in register 5 may travel as ds_generic3, so a read of
   // ds_generic5 finds nothing and register 5 gets an array of its own.
   char wanted[32], name[64];
   snprintf(wanted, sizeof wanted, "ds_generic%u", reg);
   for (uint32_t i = 0; i < DeclCount(b->u->outputDeclCount); i++) {
      if (ControlPointName(b, &b->u->outputs[i], name, sizeof name) &&
          strcmp(name, wanted) == 0) {
         return false;
      }
   }
   return true;
}

/* Output registers of the control-point phase, one bit each. */
uint32_t
ControlPointRegisters(const Builder *b)
{
   uint32_t regs = 0;
   for (uint32_t i = 0; i < DeclCount(b->u->outputDeclCount); i++) {
      const GLShaderDeclEntry *d = &b->u->outputs[i];
      if ((d->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) == 0 && d->reg < 32) {
         regs |= 1u << d->reg;
      }
   }
   return regs;
}

/*
 * Control-point outputs that the patch-constant phases read but that go
 * to the domain stage under another name (or not at all) get a
 * per-vertex array of their own, one bit per register; the domain stage
 * does not read them.
 */
uint32_t
ControlPointArrayRegisters(const Builder *b)
{
   if (b->stage != URGO_STAGE_HULL || (b->u->flagsC & GLSL_C_HULL_CTRL_PHASE) == 0 ||
       (b->u->flagsC & GLSL_C_READS_OUTPUT_CTRL_POINTS) == 0) {
      return 0;
   }
   uint32_t regs = ControlPointRegisters(b);
   for (uint32_t r = 0; r < 32; r++) {
      // Drops the registers whose declared varying already has the name that the patch-constant
      // phases use. Declaring the array there too would define the name twice.
      // EmitControlPointArrays declares the registers that remain and EmitCopyControlPoints fills
      // them.
      if ((regs & (1u << r)) != 0 && !NeedsControlPointArray(b, r)) {
         regs &= ~(1u << r);
      }
   }
   return regs;
}

void
EmitControlPointArrays(Builder *b)
{
   uint32_t regs = ControlPointArrayRegisters(b);
   for (uint32_t r = 0; r < 32; r++) {
      if ((regs & (1u << r)) != 0) {
         Printf(&b->text, "out vec4 ds_generic%u[];\n", r);
      }
   }
}

void
EmitOutputDeclarations(Builder *b)
{
   const GLShaderUsage *u = b->u;
   for (uint32_t i = 0; i < DeclCount(u->outputDeclCount); i++) {
      const GLShaderDeclEntry *d = &u->outputs[i];
      if ((d->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) != 0) {
         continue;
      }
      char name[64];
      uint32_t mask;
      const GLShaderSemanticEntry *e =
         GLShaderURGO_VaryingName(d, 1, &b->outputSet, NULL, 0, name, sizeof name, &mask);
      // Must run before the built-in test below, which leaves the loop body early: position is a
      // built-in, and both the clip-space function and its call depend on this flag.
      if ((d->semantic & 0x3F) == URGO_SEM_POSITION) {
         b->writesPosition = true;
      }
      if (e->builtin || Count(mask) == 0 || b->in->patchOutputImage) {
         continue;
      }
      if (b->stage == URGO_STAGE_FRAG) {
         // The fragment output type follows the bound render target and not the shader alone.
         // Class 4 becomes uvec4, class 3 ivec4, and classes 1 and 2 become ivec4 on hosts without
         // gl44. PixelColor0Type repeats the rule for target 0, so a change here has to be made
         // there as well.
         uint32_t cls = d->semanticIndex < 8 ? b->in->rtClasses[d->semanticIndex] : 0;
         const char *type = "vec4";
         if (cls == 3 || ((cls == 1 || cls == 2) && !glManager.gl44)) {
            type = "ivec4";
         } else if (cls == 4) {
            type = "uvec4";
         }
         Printf(&b->text, "out %s %s;\n", type, name);
         continue;
      }
      char q[48] = "";
      if (b->lastBeforeRaster) {
         // The pixel shader decides how a varying is interpolated, so its mode is used when it
         // reads this output. The output's own mode is a fallback for values that no pixel input
         // matches. GLSL versions that compare the qualifiers of both stages would refuse to link
         // a mismatch.
         const GLShaderDeclEntry *p = FindInput(b->in->pixel, d);
         GLShaderURGO_InterpolationQualifier(p != NULL ? p->interpMask & 0xF : d->interpMask & 0xF,
                                             q, sizeof q);
         if (e->kind != 0) {
            snprintf(q, sizeof q, "flat ");
         }
      }
      bool hullArray = b->stage == URGO_STAGE_HULL;
      if (b->lastBeforeRaster && HasSplits(b, d)) {
         EmitSplitDeclaration(b, d, e, name, mask, "out", q);
         continue;
      }
      /* With several streams the uncaptured outputs go with the rasterized stream 0. */
      Printf(&b->text, "%s%sout %s %s%s%s%s;\n", b->soMultiStream ? "layout (stream=0) " : "", q,
             TypeName((uint32_t)e->kind, Count(mask)), name, "", "", hullArray ? "[]" : "");
   }
   EmitControlPointArrays(b);
}

void
EmitPatchConstants(Builder *b)
{
   if (b->stage != URGO_STAGE_HULL && b->stage != URGO_STAGE_DOMA) {
      return;
   }
   // Patch constants and tessellation factors share one array, so it is sized for the larger
   // count.
   uint32_t g = b->u->patchRegCount > b->u->tessRegCount ? b->u->patchRegCount
                                                          : b->u->tessRegCount;
   if (b->stage == URGO_STAGE_DOMA && b->in->previous != NULL) {
      uint32_t h = b->in->previous->patchRegCount > b->in->previous->tessRegCount
                      ? b->in->previous->patchRegCount
                      : b->in->previous->tessRegCount;
      // The domain stage takes the larger of its own count and the hull's, because the two
      // declarations of the patch array must have the same size. A hull with 12 registers and a
      // domain shader that reads 8 both declare 12.
      g = h > g ? h : g;
   }
   if (g == 0) {
      return;
   }
   /*
    * GL drivers keep 30 patch vectors at most: the constants past them
    * travel as per-vertex varyings, one array each.
    */
   if (g > 30) {
      static bool logged = false;
      if (!logged) {
         logged = true;
         Log_Info("%s - found patch constant index >= 30, separating into varying output\n",
                  "EmitDeclarations");
      }
      // With 32 registers the patch array takes 30 and two per-vertex arrays, patch_const_varying0
      // and patch_const_varying1, carry the others. Hull and domain work out the same split, the
      // one with "out" and the other with "in".
      for (uint32_t i = 0; i < g - 30; i++) {
         Printf(&b->text, b->stage == URGO_STAGE_HULL ? "out vec4 patch_const_varying%u[];\n"
                                                      : "in vec4 patch_const_varying%u[];\n",
                i);
      }
   }
   uint32_t n = g > 30 ? 30 : g;
   char name[32];
   snprintf(name, sizeof name, "patch_const[%u]", n);
   Printf(&b->text, b->stage == URGO_STAGE_HULL ? "patch out vec4 %s;\n" : "patch in vec4 %s;\n",
          name);
}

/* The float, state-reference, integer and Boolean constant arrays the stage uses. */
void
GLShaderURGO_EmitLegacyConstants(Builder *b)
{
   const GLShaderUsage *u = b->u;
   const char *prefix = kConstPrefix[b->stage];
   if (u->constCount != 0) {
      Printf(&b->text, "uniform vec4 %s[%u];\n", prefix, u->constCount);
   }
   if (u->constScratchCount != 0) {
      Printf(&b->text, "uniform vec4 %sS[%u];\n", prefix, u->constScratchCount);
   }
   if (u->constIntCount != 0) {
      Printf(&b->text, "uniform ivec4 %sI[%u];\n", prefix, u->constIntCount);
   }
   if (u->constBoolCount != 0) {
      Printf(&b->text, "uniform bvec4 %sB[%u];\n", prefix, u->constBoolCount);
   }
}

void
EmitConstants(Builder *b)
{
   const GLShaderUsage *u = b->u;
   char letter = kStageLetters[b->stage];
   /*
    * Dynamically indexed buffers are copied into one array of arrays, whose
    * elements must agree in size: every buffer up to the highest is then
    * declared with the largest size (reads past a bound range give zero).
    */
   bool combined = (u->flagsC & GLSL_C_DYNAMIC_CB) != 0;
   uint32_t buffers = 0, largest = 0;
   for (uint32_t i = 0; i < 16; i++) {
      if (u->cbSizes[i] != 0) {
         buffers = i + 1;
         largest = u->cbSizes[i] > largest ? u->cbSizes[i] : largest;
      }
   }
   combined = combined && buffers != 0;
   for (uint32_t i = 0; i < 16; i++) {
      // In the combined form gaps are declared too. With sizes 4 and 16 in slots 0 and 2, buffers
      // is 3 and largest is 16, so slots 0, 1 and 2 are each declared with 16 vectors and can be
      // listed in one array constructor. Without dynamic indexing, empty slots are left out and
      // every size stays its own.
      uint32_t size = combined && i < buffers ? largest : u->cbSizes[i];
      if (size != 0) {
         Printf(&b->text, "layout (std140) uniform %cs_cb_%d { vec4 %cc_%d[%d]; };\n", letter,
                (int)i, letter, (int)i, (int)size);
      }
   }
   if (combined) {
      static bool logged = false;
      if (!logged) {
         logged = true;
         Log_Info("%s: Emitting 2D array copy declaration for dynamically indexed constant "
                  "buffers.\n",
                  "EmitDeclarations");
      }
      // A global with an initializer, filled from the uniform blocks before main() runs. This lets
      // the body index the buffer number at run time, at the price of copying all of the data for
      // each invocation.
      Printf(&b->text, "vec4 %cc[%d][%d] = vec4[%d][%d](", letter, (int)buffers, (int)largest,
             (int)buffers, (int)largest);
      for (uint32_t i = 0; i < buffers; i++) {
         Printf(&b->text, "%s%cc_%d", i != 0 ? ", " : "", letter, (int)i);
      }
      Printf(&b->text, ");\n");
   }
   GLShaderURGO_EmitLegacyConstants(b);
}

// Writes the function that turns the guest's position into GL's, along with the variables that
// capture the position. With a single stream the captures are declared and filled here, at the top
// of the function, while the argument still holds the untouched value. Callers must therefore run
// it exactly once per emitted vertex; a second call would capture and adjust a position that is
// already converted.
void
GLShaderURGO_EmitCoordinateAdjust(Builder *b)
{
   /* Captured positions are taken before the conversion to GL clip space. */
   const GLShaderDeclEntry *position = NULL;
   for (uint32_t i = 0; i < DeclCount(b->u->outputDeclCount); i++) {
      const GLShaderDeclEntry *d = &b->u->outputs[i];
      if ((d->semantic & 0x3F) == URGO_SEM_POSITION &&
          (d->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) == 0) {
         position = d;
         break;
      }
   }
   bool streams = b->soMultiStream && b->stage == URGO_STAGE_GEOM;
   char names[64][48];
   uint8_t masks[64];
   uint32_t captured = 0;
   /* Several streams: the stream variables, position among them, are declared with the outputs. */
   for (uint32_t i = 0; position != NULL && !streams && i < b->soCount && captured < 64; i++) {
      const GLStreamOutEntry *el = &b->soEntries[i];
      if (el->reg != position->reg) {
         continue;
      }
      uint32_t count;
      GLShaderURGO_StreamOutVaryingName(position, el->mask, b->stage, names[captured],
                                        sizeof names[captured], streams, el->stream, &count);
      masks[captured] = el->mask & 0xF;
      if (streams) {
         Printf(&b->text, "layout (stream = %d) ", (int)el->stream);
      }
      Printf(&b->text, "out %s %s;\n", TypeName(0, count), names[captured]);
      captured++;
   }
   Printf(&b->text, "uniform vec2 PixelCenterAdjustment;\n"
                    "vec4 xform_adjust_coordinate_system(vec4 position) {\n");
   for (uint32_t i = 0; i < captured; i++) {
      Printf(&b->text, "%s = position%s;\n", names[i], kDotSuffix[masks[i]]);
   }
   /* Half-integer pixel centres are the GL's own: nothing to shift. */
   if ((b->in->variantFlags & GLVARIANT_HALF_INTEGER) == 0) {
      // The shift is multiplied by w so that it is a constant distance on screen after the
      // perspective divide. Added without the factor it would shrink with distance.
      Printf(&b->text, "position.xy += position.w * PixelCenterAdjustment.xy;\n");
   }
   // Without clip control the host expects z from -w to w and y pointing up. 2z - w maps the
   // guest's 0 to w range onto it: for w = 2, z = 0 gives -2 and z = 2 gives 2. With clip control
   // present the host is set to the guest's convention by state, and converting here as well would
   // do it twice.
   if (!keshExt_GL_ARB_clip_control.present) {
      Printf(&b->text, "position = vec4(position.x,-position.y,position.z + position.z - "
                       "position.w,position.w);\n");
   }
   Printf(&b->text, "return position;}\n");
}

/* The pixel stage's render target 0 colour declaration, or none when it writes none. */
const GLShaderDeclEntry *
PixelColor0(const Builder *b)
{
   for (uint32_t i = 0; i < DeclCount(b->u->outputDeclCount); i++) {
      const GLShaderDeclEntry *d = &b->u->outputs[i];
      if ((d->semantic & 0x3F) == URGO_SEM_COLOR && d->semanticIndex == 0 &&
          (d->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) == 0) {
         return d;
      }
   }
   return NULL;
}

/* The type render target 0's colour is declared with, or none when the shader writes none. */
const char *
PixelColor0Type(const Builder *b)
{
   if (PixelColor0(b) == NULL) {
      return NULL;
   }
   uint32_t cls = b->in->rtClasses[0];
   if (cls == 3 || ((cls == 1 || cls == 2) && !glManager.gl44)) {
      return "ivec4";
   }
   return cls == 4 ? "uvec4" : "vec4";
}

bool
HasFlag(const Builder *b, uint32_t flag)
{
   return (b->in->variantFlags & flag) != 0;
}

/*
 * The pattern is read one pixel wide around the fragment: a box filter over
 * the bits half a pixel either side, so that the ends of dashes fade over
 * a pixel instead of cutting off.
 */
const char kStippleAttenuation[] =
   "float stipple_bit(float pos) {\n"
   "  int i = int(mod(floor(pos), 16.0));\n"
   "  return (stipplePattern & (1 << i)) != 0 ? 1.0 : 0.0;\n"
   "}\n"
   "float compute_stipple_attenuation() {\n"
   "  float pos = fract(stippleCoord / stippleFactor) * 16.0;\n"
   "  float h = 0.5 / stippleFactor;\n"
   "  float lo = pos - h, hi = pos + h;\n"
   "  float edge = floor(hi);\n"
   "  if (floor(lo) == edge) {\n"
   "    return stipple_bit(lo);\n"
   "  }\n"
   "  return (stipple_bit(lo) * (edge - lo) + stipple_bit(hi) * (hi - edge)) / (2.0 * h);\n"
   "}\n";

/* Coverage of a pixel by the line's quad: its distance to the nearest of the four edges. */
const char kAAAttenuation[] =
   "in vec2 Vert0, Vert1, Vert2, Vert3;"
   "float point_line_dist(vec2 p, vec2 a, vec2 b) {\n"
   "  vec2 d = b - a;\n"
   "  float len = length(d);\n"
   "  if (len == 0.0) {\n"
   "    return length(p - a);\n"
   "  }\n"
   "  return abs(d.x * (a.y - p.y) - d.y * (a.x - p.x)) / len;\n"
   "}\n"
   "float compute_aa_attenuation() {\n"
   "  vec2 p = FRAG_COORD;\n"
   "  float d = min(min(point_line_dist(p, Vert0, Vert1), point_line_dist(p, Vert1, Vert2)),\n"
   "                min(point_line_dist(p, Vert2, Vert3), point_line_dist(p, Vert3, Vert0)));\n"
   "  return clamp(d, 0.0, 1.0);\n"
   "}\n";

/* What a pixel stage needs to stipple and smooth the lines the geometry stage widened. */
void
EmitLineDeclarations(Builder *b)
{
   bool stipple = HasFlag(b, GLVARIANT_STIPPLE);
   bool aa = HasFlag(b, GLVARIANT_SMOOTH_LINES);
   if (stipple) {
      Printf(&b->text, "uniform int stipplePattern;\nuniform float stippleFactor;\n"
                       "noperspective in float stippleCoord;\n");
      // The filter function is needed only for smooth lines, which fade the alpha in
      // EmitPixelTail. Stippling without smoothing uses the same uniforms but discards whole
      // fragments at the top of main().
      if (aa) {
         Printf(&b->text, "%s", kStippleAttenuation);
      }
   }
   if (aa && HasFlag(b, GLVARIANT_WIDE_LINES)) {
      Printf(&b->text, "%s", KESH_HAS(GL_ARB_fragment_coord_conventions)
                                ? "#define FRAG_COORD (gl_FragCoord.xy + 0.5)\n"
                                : "#define FRAG_COORD gl_FragCoord.xy\n");
      Printf(&b->text, "%s", kAAAttenuation);
   }
}

/* After the outputs are copied: line smoothing, discarding everything, or the alpha test. */
void
EmitPixelTail(Builder *b)
{
   const char *color = PixelColor0Type(b);
   /* Only a float colour can carry a coverage factor. */
   bool floatColor = color != NULL && strcmp(color, "vec4") == 0;
   if (HasFlag(b, GLVARIANT_SMOOTH_LINES) && floatColor) {
      if (HasFlag(b, GLVARIANT_STIPPLE)) {
         Printf(&b->text, "fragColor0.a *= compute_stipple_attenuation();\n");
      }
      if (HasFlag(b, GLVARIANT_WIDE_LINES)) {
         Printf(&b->text, "fragColor0.a *= compute_aa_attenuation();\n");
      }
   }
   if (HasFlag(b, GLVARIANT_DISCARD_ALL)) {
      Printf(&b->text, "discard;\n");
   } else if (HasFlag(b, GLVARIANT_ALPHA_TO_COVERAGE) && color != NULL) {
      uint32_t cls = b->in->rtClasses[0];
      // Written as the negation of "at least 0.5" and not as "less than 0.5", so that a NaN alpha
      // also discards the fragment.
      const char *test = "if (!(fragColor0.a >= 0.5)) { discard; }\n";
      if ((cls == 1 || cls == 2) && !glManager.gl44) {
         /*
          * The integer colour holds the scaled snorm value, not the alpha's
          * bits (127 read as a float is tiny: every pixel would go), so the
          * test reads the alpha the shader wrote.
          */
         Printf(&b->text, "if (!(O[%u].a >= 0.5)) { discard; }\n", (unsigned)PixelColor0(b)->reg);
         return;
      }
      if (cls == 3) {
         test = "if (!(intBitsToFloat(fragColor0.a) >= 0.5)) { discard; }\n";
      } else if (cls == 4) {
         test = "if (!(uintBitsToFloat(fragColor0.a) >= 0.5)) { discard; }\n";
      }
      Printf(&b->text, "%s", test);
   }
}

void
InitStageState(Builder *b, GLShaderStageState *state)
{
   memset(state, 0, sizeof *state);
   state->stage = b->stage;
   state->set = b->outputSet;
   state->text = &b->text;
   state->outputDeclCount = b->u->outputDeclCount;
   state->outputs = b->u->outputs;
   state->patchInputImage = b->in->patchOutputImage;
   memcpy(state->rtClasses, b->in->rtClasses, sizeof state->rtClasses);
}

/*
 * A control-point phase runs once per output control point and leaves
 * that point's outputs in O. COPY_OCP stores them in the per-vertex
 * outputs at gl_InvocationID, and the barrier makes every point's outputs
 * visible before the patch-constant phases read them.
 */
void
EmitCopyControlPoints(Builder *b)
{
   GLShaderStageState state;
   InitStageState(b, &state);
   Printf(&b->text, "#define BARRIER() barrier();\nvoid COPY_OCP() {\n");
   for (uint32_t i = 0; i < DeclCount(b->u->outputDeclCount); i++) {
      const GLShaderDeclEntry *d = &b->u->outputs[i];
      char name[64];
      if (ControlPointName(b, d, name, sizeof name)) {
         GLShaderURGO_EmitOutputAssignment(&state, d, NULL);
      }
   }
   uint32_t regs = ControlPointArrayRegisters(b);
   for (uint32_t r = 0; r < 32; r++) {
      if ((regs & (1u << r)) != 0) {
         Printf(&b->text, "ds_generic%u[gl_InvocationID] = O[%u];\n", r, r);
      }
   }
   Printf(&b->text, "\n}\n");
}

void
EmitStageSpecifics(Builder *b)
{
   const GLShader *sh = b->sh;
   if (b->stage == URGO_STAGE_HULL) {
      Printf(&b->text, "layout ( vertices = %d ) out;\n", (int)sh->outputControlPoints);
      Printf(&b->text, "uint dim = %du;\n", (int)b->u->inputRegCount);
      if (b->u->flagsC & GLSL_C_HULL_CTRL_PHASE) {
         EmitCopyControlPoints(b);
      } else {
         // Without a control-point phase both names still exist but do nothing, so that main() can
         // call them in either case. The outputs are then copied straight from the inputs by
         // EmitOutputEpilogue.
         Printf(&b->text, "#define BARRIER()\nvoid COPY_OCP(){}\n");
      }
   }
   if (b->stage == URGO_STAGE_DOMA) {
      static const char *const kDomains[3] = {"isolines", "triangles", "quads"};
      static const char *const kSpacing[4] = {", equal_spacing", ", equal_spacing",
                                              ", fractional_odd_spacing",
                                              ", fractional_even_spacing"};
      static const char *const kWinding[4] = {", point_mode", "", ", ccw", ", cw"};
      /* Partitioning and output primitive are the hull's: a domain shader has neither. */
      const GLShader *t = b->in->hull != nullptr ? b->in->hull : sh;
      if (t->tessDomain > 2 || t->tessPartitioning > 3 || t->tessOutputPrimitive > 3) {
         NOT_REACHED();
      }
      Printf(&b->text, "layout( %s%s%s) in;\n", kDomains[t->tessDomain],
             kSpacing[t->tessPartitioning], kWinding[t->tessOutputPrimitive]);
   }
   // writesPosition is set while the outputs are declared, so this has to come after
   // EmitOutputDeclarations. The function must be defined before the geometry macros and main()
   // use it.
   if (b->lastBeforeRaster && b->writesPosition) {
      GLShaderURGO_EmitCoordinateAdjust(b);
   }
   if (b->stage == URGO_STAGE_FRAG) {
      EmitLineDeclarations(b);
   }
}

void
EmitPixelConversions(Builder *b)
{
   // Indexed by render-target class. The snorm entries scale positive and negative values
   // differently, so that both ends are exact: in class 1, 1.0 becomes 127 and -1.0 becomes -128.
   // Classes 3 and 4 pass the raw bits through, matching the ivec4 and uvec4 outputs declared for
   // them.
   static const char *const kConvert[8] = {
      "(v)",
      "(ivec4(mix((v * 128.0), (v * 127.0),lessThan(vec4(0.0, 0.0, 0.0, 0.0), v))))",
      "(ivec4(mix((v * 32768.0), (v * 32767.0),lessThan(vec4(0.0, 0.0, 0.0, 0.0), v))))",
      "(floatBitsToInt(v))",
      "(floatBitsToUint(v))",
      "(vec4(v.a, 0.0, 0.0, 0.0))",
      "(vec4(v.r, v.a, 0.0, 0.0))",
      "(v.zyxw)",
   };
   for (uint32_t i = 0; i < DeclCount(b->u->outputDeclCount); i++) {
      uint32_t rt = b->u->outputs[i].semanticIndex;
      uint32_t cls = rt < 8 ? b->in->rtClasses[rt] : 0;
      Printf(&b->text, "#define CONVERTOUTPUT%u(v) %s\n", rt, kConvert[cls & 7]);
   }
}

// Decodes a 16-bit float by hand, in plain integer and float arithmetic. 0x3C00 has exponent 15
// and mantissa 0 and gives 1.0; 0xC000 gives -2.0; 0x0001 is a denormal and gives 2 to the power
// -24. Infinity keeps its sign, while a NaN becomes one fixed quiet NaN.
const char kHalfToFloat[] =
   " float halfToFloat(uint hfloat) {\n"
   "  int mant = int(hfloat & 0x03ffu);\n"
   "  int expo = int((hfloat >> 10u) & 0x1fu);\n"
   "  float sgn = (hfloat & 0x8000u) != 0u ? -1.0 : 1.0;\n"
   "  if (expo == 0) {\n"
   "    return sgn * float(mant) * exp2(-24.0);\n"
   "  }\n"
   "  if (expo == 31) {\n"
   "    return mant == 0 ? sgn * uintBitsToFloat(0x7f800000u) : uintBitsToFloat(0x7fc00000u);\n"
   "  }\n"
   "  return sgn * (1.0 + float(mant) / 1024.0) * exp2(float(expo - 15));\n"
   "}\n";

/*
 * One pulled-format decode: `kind` 0 float, 1 signed, 2 unsigned result;
 * the component expressions work on the byte array attr_values.
 */
struct PullDecode {
   uint32_t kind;
   uint32_t count;
   const char *comp[4];
};

#define U8(i) "attr_values[" #i "]"
#define U16(i, j) "(attr_values[" #i "] | (attr_values[" #j "] << 8u))"
// Each expansion keeps its own outer parentheses. The signed 32-bit rows below rely on that: they
// put the bare word int in front and so get a complete cast.
#define U32(i, j, k, l)                                                                         \
   "(attr_values[" #i "] | (attr_values[" #j "] << 8u) | (attr_values[" #k "] << 16u) | "        \
   "(attr_values[" #l "] << 24u))"
#define UN8(i) "float(" U8(i) ") / 255.0"
// Shifting the byte to the top of an int and back down extends its sign: 0x81 becomes -127 and
// gives -1.0. 0x80 becomes -128, slightly below -1, and is why the result is clamped.
#define SN8(i) "max(float(int(" U8(i) " << 24u) >> 24) / 127.0, -1.0)"
#define SI8(i) "(int(" U8(i) " << 24u) >> 24)"
#define UN16(i, j) "float(" U16(i, j) ") / 65535.0"
#define SN16(i, j) "max(float(int(" U16(i, j) " << 16u) >> 16) / 32767.0, -1.0)"
#define SI16(i, j) "(int(" U16(i, j) " << 16u) >> 16)"
#define HF(i, j) "halfToFloat(" U16(i, j) ")"
#define F32(i, j, k, l) "uintBitsToFloat(" U32(i, j, k, l) ")"
#define W1010102 U32(0, 1, 2, 3)

/* By "attr_type" code, 1 to 42 (code 1 is BGRA: its first component is byte 2). */
const PullDecode kPullDecodes[43] = {
   {0, 0, {}},
   {0, 4, {UN8(2), UN8(1), UN8(0), UN8(3)}},
   {0, 4, {UN8(0), UN8(1), UN8(2), UN8(3)}},
   {0, 2, {UN8(0), UN8(1)}},
   {0, 1, {UN8(0)}},
   {2, 4, {U8(0), U8(1), U8(2), U8(3)}},
   {2, 2, {U8(0), U8(1)}},
   {2, 1, {U8(0)}},
   {0, 4, {SN8(0), SN8(1), SN8(2), SN8(3)}},
   {0, 2, {SN8(0), SN8(1)}},
   {0, 1, {SN8(0)}},
   {1, 4, {SI8(0), SI8(1), SI8(2), SI8(3)}},
   {1, 2, {SI8(0), SI8(1)}},
   {1, 1, {SI8(0)}},
   {0, 4, {UN16(0, 1), UN16(2, 3), UN16(4, 5), UN16(6, 7)}},
   {0, 2, {UN16(0, 1), UN16(2, 3)}},
   {0, 1, {UN16(0, 1)}},
   {2, 4, {U16(0, 1), U16(2, 3), U16(4, 5), U16(6, 7)}},
   {2, 2, {U16(0, 1), U16(2, 3)}},
   {2, 1, {U16(0, 1)}},
   {0, 4, {SN16(0, 1), SN16(2, 3), SN16(4, 5), SN16(6, 7)}},
   {0, 2, {SN16(0, 1), SN16(2, 3)}},
   {0, 1, {SN16(0, 1)}},
   {1, 4, {SI16(0, 1), SI16(2, 3), SI16(4, 5), SI16(6, 7)}},
   {1, 2, {SI16(0, 1), SI16(2, 3)}},
   {1, 1, {SI16(0, 1)}},
   {2, 4, {U32(0, 1, 2, 3), U32(4, 5, 6, 7), U32(8, 9, 10, 11), U32(12, 13, 14, 15)}},
   {2, 3, {U32(0, 1, 2, 3), U32(4, 5, 6, 7), U32(8, 9, 10, 11)}},
   {2, 2, {U32(0, 1, 2, 3), U32(4, 5, 6, 7)}},
   {2, 1, {U32(0, 1, 2, 3)}},
   {1, 4, {"int" U32(0, 1, 2, 3), "int" U32(4, 5, 6, 7), "int" U32(8, 9, 10, 11),
           "int" U32(12, 13, 14, 15)}},
   {1, 3, {"int" U32(0, 1, 2, 3), "int" U32(4, 5, 6, 7), "int" U32(8, 9, 10, 11)}},
   {1, 2, {"int" U32(0, 1, 2, 3), "int" U32(4, 5, 6, 7)}},
   {1, 1, {"int" U32(0, 1, 2, 3)}},
   {0, 4, {"float(" W1010102 " & 0x3ffu) / 1023.0",
           "float((" W1010102 " >> 10u) & 0x3ffu) / 1023.0",
           "float((" W1010102 " >> 20u) & 0x3ffu) / 1023.0", "float(" W1010102 " >> 30u) / 3.0"}},
   {2, 4, {"(" W1010102 " & 0x3ffu)", "((" W1010102 " >> 10u) & 0x3ffu)",
           "((" W1010102 " >> 20u) & 0x3ffu)", "(" W1010102 " >> 30u)"}},
   {0, 4, {HF(0, 1), HF(2, 3), HF(4, 5), HF(6, 7)}},
   {0, 2, {HF(0, 1), HF(2, 3)}},
   {0, 1, {HF(0, 1)}},
   {0, 4, {F32(0, 1, 2, 3), F32(4, 5, 6, 7), F32(8, 9, 10, 11), F32(12, 13, 14, 15)}},
   {0, 3, {F32(0, 1, 2, 3), F32(4, 5, 6, 7), F32(8, 9, 10, 11)}},
   {0, 2, {F32(0, 1, 2, 3), F32(4, 5, 6, 7)}},
   {0, 1, {F32(0, 1, 2, 3)}},
};

#undef U8
#undef U16
#undef U32
#undef UN8
#undef SN8
#undef SI8
#undef UN16
#undef SN16
#undef SI16
#undef HF
#undef F32
#undef W1010102

/* Reads a pulled register's bytes and decodes them by its format code. */
void
EmitPulledInput(Builder *b, const GLShaderDeclEntry *d)
{
   int r = (int)d->reg;
   const char *base = KESH_HAS(GL_ARB_shader_draw_parameters) ? "gl_BaseInstanceARB"
                                                              : "baseInstance";
   // The register starts as (0, 0, 0, 1) because the last line of this function writes just the
   // components that the shader declared.
   Printf(&b->text, "V[%d] = vec4(0.0, 0.0, 0.0, 1.0);\n", r);
   Printf(&b->text, "if (attr_divisor%d == 0) {\n", r);
   for (int i = 0; i < 16; i++) {
      Printf(&b->text,
             "attr_values[%d] = texelFetch(attr_S%d, gl_VertexID * attr_stride%d + "
             "attr_offset%d + %d).x;\n",
             i, r, r, r, i);
   }
   Printf(&b->text, "} else {\n");
   for (int i = 0; i < 16; i++) {
      Printf(&b->text,
             "attr_values[%d] = texelFetch(attr_S%d, ((gl_InstanceID / attr_divisor%d) + %s) * "
             "attr_stride%d + attr_offset%d + %d).x;\n",
             i, r, r, base, r, r, i);
   }
   Printf(&b->text, "}\n");
   uint32_t cls = ElementClass(b, d->reg);
   static const char *const kMissing[3][4] = {
      {"", "0.0", "0.0", "1.0"}, {"", "0", "0", "1"}, {"", "0u", "0u", "1u"}};
   for (int code = 1; code <= 42; code++) {
      const PullDecode &p = kPullDecodes[code];
      Printf(&b->text, "if (attr_type%d == %d) {\n", r, code);
      const char *ctor = p.kind == 0 ? "attrValue = vec4(" : p.kind == 1
                                                              ? "ivec4 intAttrValue = ivec4("
                                                              : "uvec4 uintAttrValue = uvec4(";
      Printf(&b->text, "%s", ctor);
      for (uint32_t c = 0; c < 4; c++) {
         const char *v = c < p.count ? p.comp[c] : kMissing[p.kind][c];
         Printf(&b->text, "%s%s", c != 0 ? ", " : "", v);
      }
      Printf(&b->text, ");\n");
      if (p.kind == 2) {
         // An integer format read by a float register is converted by value, as GL does with
         // non-normalized attributes. When the register is an integer one the bits are kept and
         // moved into the float register file unchanged.
         Printf(&b->text, "%s", cls == 0   ? "attrValue = vec4(uintAttrValue);\n"
                                : cls == 2 ? "attrValue = uintBitsToFloat(uintAttrValue);\n"
                                           : "attrValue = intBitsToFloat(ivec4(uintAttrValue));\n");
      } else if (p.kind == 1) {
         Printf(&b->text, "%s", cls == 0   ? "attrValue = vec4(intAttrValue);\n"
                                : cls == 1 ? "attrValue = intBitsToFloat(intAttrValue);\n"
                                           : "attrValue = uintBitsToFloat(uvec4(intAttrValue));\n");
      }
      Printf(&b->text, "}\n");
   }
   Printf(&b->text, "V[%d]%s = attrValue%s;\n", r, kDotSuffix[(d->interpMask >> 4) & 0xF],
          kDotSuffix[(d->interpMask >> 4) & 0xF]);
}

void
EmitVertexPrologue(Builder *b, const GLShaderDeclEntry *d)
{
   uint32_t semantic = d->semantic & 0x3F;
   if (semantic == URGO_SEM_VERTEXID) {
      Printf(&b->text, "V[%u] = intBitsToFloat(ivec4(vertexID));\n", d->reg);
   } else if (semantic == URGO_SEM_INSTANCEID) {
      Printf(&b->text, "V[%u] = intBitsToFloat(ivec4(gl_InstanceID));\n", d->reg);
   } else if (IsPulled(d->reg)) {
      EmitPulledInput(b, d);
   } else if (d->reg < 16 && (b->in->int1010102Mask & (1u << d->reg)) != 0) {
      /* Normalised by the attribute pointer; the shader wants the integer fields. */
      Printf(&b->text, "V[%u] = intBitsToFloat(ivec4(vec4(1023,1023,1023,3)*A%u + 0.5f));\n",
             d->reg, d->reg);
   } else {
      uint32_t cls = ElementClass(b, d->reg);
      // V is an array of floats, so integer attributes enter it as raw bits and the body casts
      // them back. A plain conversion would change the values.
      const char *open = cls == 1 ? "intBitsToFloat(" : cls == 2 ? "uintBitsToFloat(" : "";
      Printf(&b->text, "V[%u] = %sA%u%s;\n", d->reg, open, d->reg, cls != 0 ? ")" : "");
   }
}

/* A geometry shader taking patches reads each control point's outputs from the image. */
void
EmitPatchImagePrologue(Builder *b)
{
   const GLShaderUsage *u = b->u;
   uint32_t points = b->verticesIn;
   for (uint32_t v = 0; v < points; v++) {
      // Finds the vertex behind control point v of this primitive, through the index buffer for
      // indexed draws. With 3 control points, primitive 4 and v = 1, the position is 13. At 5
      // registers per vertex, register 2 is then image texel 67 and goes to V[7].
      Printf(&b->text, "if (indexedDraw == 1) {\npos = texelFetch(indexBuffer, %d * "
                       "gl_PrimitiveIDIn + %d).x;\n} else {\npos = %d * gl_PrimitiveIDIn + "
                       "%d;\n}\n",
             (int)points, (int)v, (int)points, (int)v);
      for (uint32_t i = 0; i < DeclCount(u->inputDeclCount); i++) {
         const GLShaderDeclEntry *d = &u->inputs[i];
         if ((d->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) != 0) {
            continue;
         }
         uint32_t mask = (d->interpMask >> 4) & 0xF;
         Printf(&b->text, "V[%u]%s = imageLoad(inputImg, int(pos * %d + %d))%s;\n",
                v * u->inputRegCount + d->reg, kDotSuffix[mask], (int)u->inputRegCount,
                (int)d->reg, kDotSuffix[mask]);
      }
   }
}

/*
 * A pixel clip-distance input reads each of its components from the
 * entry the previous stage wrote that component to: its own numbering,
 * one entry per declared component of its clip-distance outputs.
 */
void
EmitClipDistanceInput(Builder *b, const GLShaderDeclEntry *d)
{
   uint32_t semantic = d->semantic & 0x3F;
   const char *builtin = semantic == URGO_SEM_CULL_DISTANCE ? "gl_CullDistance" : "gl_ClipDistance";
   const GLShaderUsage *p = b->in->previous;
   const GLShaderDeclEntry *source = NULL;
   uint32_t first = 0;
   uint32_t sourceMask = (d->interpMask >> 4) & 0xF;
   if (p != NULL) {
      for (uint32_t i = 0; i < DeclCount(p->outputDeclCount) && source == NULL; i++) {
         const GLShaderDeclEntry *o = &p->outputs[i];
         if ((o->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) == 0 &&
             (o->semantic & 0x3F) == semantic &&
             (b->stage == URGO_STAGE_DOMA ? o->reg == d->reg
                                          : o->semanticIndex == d->semanticIndex)) {
            /* Control points keep their registers from the hull to the domain stage. */
            source = o;
         }
      }
      // The stage before does not write this distance, so no copy is made; reading the built-in
      // would give an undefined value.
      if (source == NULL) {
         return;
      }
      first = GLShaderURGO_DistanceFirst(p->outputs, p->outputDeclCount, source, semantic);
      sourceMask = (source->interpMask >> 4) & 0xF;
   } else {
      first = GLShaderURGO_DistanceFirst(b->u->inputs, b->u->inputDeclCount, d, semantic);
   }
   uint32_t mask = (d->interpMask >> 4) & 0xF;
   /* A domain stage reads them per control point, as the hull wrote them. */
   bool perVertex = b->stage == URGO_STAGE_DOMA;
   for (uint32_t v = 0; v < (perVertex ? b->verticesIn : 1); v++) {
      for (uint32_t c = 0; c < 4; c++) {
         // Distances are packed in the order in which the source stage declared them, so the entry
         // is the first one of that output plus the number of lower components it writes. A source
         // that writes x, y and w (0xB) from entry 0 has its w in entry 2, not 3. Components that
         // either side lacks are skipped, and so are entries past the eighth.
         uint32_t entry = first + Count(sourceMask & ((1u << c) - 1));
         if ((mask & sourceMask & (1u << c)) == 0 || entry >= 8) {
            continue;
         }
         if (perVertex) {
            Printf(&b->text, "V[%u].%c = gl_in[%u].%s[%u];\n", v * b->u->inputRegCount + d->reg,
                   kGLSLComponents[c], v, builtin, entry);
         } else {
            Printf(&b->text, "V[%u].%c = %s[%u];\n", d->reg, kGLSLComponents[c], builtin, entry);
         }
      }
   }
}

/* Per-vertex registers no declaration fills start as (0, 0, 0, 1), as the guest's do. */
void
EmitUnwrittenVertexInputs(Builder *b)
{
   const GLShaderUsage *u = b->u;
   if ((b->stage != URGO_STAGE_GEOM && b->stage != URGO_STAGE_HULL &&
        b->stage != URGO_STAGE_DOMA) ||
       b->in->patchInputEmulation) {
      return;
   }
   uint32_t written = 0;
   for (uint32_t i = 0; i < DeclCount(u->inputDeclCount); i++) {
      const GLShaderDeclEntry *d = &u->inputs[i];
      if ((d->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) != 0 || d->reg >= 32) {
         continue;
      }
      char name[64];
      uint32_t mask;
      const GLShaderSemanticEntry *e = InputVaryingName(b, d, name, sizeof name, &mask);
      // Uses the same conditions as the copy loop in EmitInputPrologue, so a register counts as
      // written just when that loop considers its input. The others get the default for each
      // vertex of the primitive. For the emulated patch inputs this function has returned already,
      // since their registers come from the image.
      if (Count(mask) != 0 && (e->builtin || InputProvided(b, d))) {
         written |= 1u << d->reg;
      }
   }
   for (uint32_t v = 0; v < b->verticesIn; v++) {
      for (uint32_t r = 0; r < u->inputRegCount && r < 32; r++) {
         if ((written & (1u << r)) == 0) {
            Printf(&b->text, "V[%u] = vec4(0.0, 0.0, 0.0, 1.0);\n", v * u->inputRegCount + r);
         }
      }
   }
}

/* Copies the real inputs into V, and the system values into their variables. */
void
EmitInputPrologue(Builder *b)
{
   const GLShaderUsage *u = b->u;
   if (b->in->patchInputEmulation) {
      EmitPatchImagePrologue(b);
   }
   EmitUnwrittenVertexInputs(b);
   for (uint32_t i = 0; i < DeclCount(u->inputDeclCount); i++) {
      const GLShaderDeclEntry *d = &u->inputs[i];
      if (b->stage == URGO_STAGE_VERT) {
         EmitVertexPrologue(b, d);
         continue;
      }
      if ((d->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) != 0 || b->in->patchInputEmulation) {
         continue;
      }
      char name[64];
      uint32_t mask;
      const GLShaderSemanticEntry *e = InputVaryingName(b, d, name, sizeof name, &mask);
      if (Count(mask) == 0 || (!e->builtin && !InputProvided(b, d))) {
         continue;
      }
      const char *wrapOpen = e->kind == 1 ? "intBitsToFloat(" : e->kind == 2 ? "uintBitsToFloat("
                                                                             : "";
      const char *wrapClose = e->kind != 0 ? ")" : "";
      /* A built-in wider than the components read is narrowed to them. */
      const char *select = e->builtin && e->count == 4 ? kDotSuffix[mask] : "";
      bool arrayed = b->stage == URGO_STAGE_GEOM || b->stage == URGO_STAGE_HULL ||
                     b->stage == URGO_STAGE_DOMA;
      if (b->stage == URGO_STAGE_FRAG && HasSplits(b, d)) {
         /* Each captured piece lands in its own components. */
         uint32_t rest = mask;
         uint32_t source = SourceReg(b, d);
         for (uint32_t k = 0; k < b->soCount; k++) {
            const GLStreamOutEntry *el = &b->soEntries[k];
            if (el->reg == source) {
               char streamSuffix[8] = "";
               if (AfterMultiStreamGeometry(b)) {
                  snprintf(streamSuffix, sizeof streamSuffix, "_s%u", el->stream & 3u);
               }
               Printf(&b->text, "V[%u]%s = %s%s%s%s%s;\n", d->reg, kDotSuffix[el->mask & 0xF],
                      wrapOpen, name, kUnderscore[el->mask & 0xF], streamSuffix, wrapClose);
               rest &= ~(uint32_t)el->mask;
            }
         }
         // What is left after the captured pieces is the variable that EmitSplitDeclaration wrote
         // last. It carries no stream suffix, since it belongs to no captured piece.
         if (rest != 0) {
            Printf(&b->text, "V[%u]%s = %s%s%s%s;\n", d->reg, kDotSuffix[rest], wrapOpen, name,
                   kUnderscore[rest], wrapClose);
         }
         continue;
      }
      if (((b->stage == URGO_STAGE_FRAG && (d->semantic & 0x3F) == URGO_SEM_CULL_DISTANCE) ||
           ((b->stage == URGO_STAGE_FRAG || b->stage == URGO_STAGE_DOMA) &&
            (d->semantic & 0x3F) == URGO_SEM_CLIP_DISTANCE)) &&
          e->builtin) {
         EmitClipDistanceInput(b, d);
         continue;
      }
      if (!arrayed || e->builtin) {
         if (e->builtin && arrayed) {
            continue;   /* per-primitive built-ins arrive as system values */
         }
         Printf(&b->text, "V[%u]%s = %s%s%s%s;\n", d->reg, kDotSuffix[mask], wrapOpen, name,
                select, wrapClose);
         if (b->stage == URGO_STAGE_FRAG && (d->semantic & 0x3F) == URGO_SEM_POSITION &&
             (mask & 8)) {
            // gl_FragCoord.w holds the reciprocal of the clip-space w. It is inverted so that the
            // body reads w itself.
            Printf(&b->text, "V[%u].w = 1.0 / V[%u].w;\n", d->reg, d->reg);
         }
         continue;
      }
      if (glManager.isNVIDIA &&
          (b->stage == URGO_STAGE_HULL || b->stage == URGO_STAGE_DOMA) && b->verticesIn > 15) {
         /* NVIDIA GL takes the inputs of many control points in a loop, not unrolled. */
         Printf(&b->text, "for (int vIndex=0; vIndex < %u; vIndex++) {\n", b->verticesIn);
         Printf(&b->text, "V[vIndex * %u + %u]%s = %s%s[vIndex]%s;\n", u->inputRegCount, d->reg,
                kDotSuffix[mask], wrapOpen, name, wrapClose);
         Printf(&b->text, "}\n");
         continue;
      }
      for (uint32_t v = 0; v < b->verticesIn; v++) {
         Printf(&b->text, "V[%u]%s = %s%s[%u]%s;\n", v * u->inputRegCount + d->reg,
                kDotSuffix[mask], wrapOpen, name, v, wrapClose);
      }
   }
   if (u->flagsA & GLSL_A_PRIMID) {
      Printf(&b->text, b->stage == URGO_STAGE_GEOM
                          ? "primID = intBitsToFloat(ivec4(gl_PrimitiveIDIn));\n"
                          : "primID = intBitsToFloat(ivec4(gl_PrimitiveID));\n");
   }
   if (u->flagsA & GLSL_A_CTRLPT_OR_GS_INSTANCE) {
      Printf(&b->text, b->stage == URGO_STAGE_GEOM
                          ? "gsInstanceID = intBitsToFloat(ivec4(gl_InvocationID));\n"
                          : "ctrlPtID = intBitsToFloat(ivec4(gl_InvocationID));\n");
   }
   if (u->flagsA & GLSL_A_INPUT_COVERAGE) {
      Printf(&b->text, "iMask = vec4(intBitsToFloat(gl_SampleMaskIn[0]));\n");
   }
   if (u->flagsA & GLSL_A_DOMAIN_POINT) {
      Printf(&b->text, "domainPt = gl_TessCoord;\n");
   }
   if (u->flagsB & GLSL_B_THREAD_ID) {
      Printf(&b->text, "tid = uintBitsToFloat(gl_GlobalInvocationID);\n");
   }
   if (u->flagsB & GLSL_B_THREAD_GROUP_ID) {
      Printf(&b->text, "gid = uintBitsToFloat(gl_WorkGroupID);\n");
   }
   if (u->flagsB & GLSL_B_THREAD_ID_IN_GROUP) {
      Printf(&b->text, "tid_g = uintBitsToFloat(gl_LocalInvocationID);\n");
   }
   if (u->flagsC & GLSL_C_THREAD_ID_FLATTENED) {
      Printf(&b->text, "tid_gf = uintBitsToFloat(uvec3(gl_LocalInvocationIndex));\n");
   }
}

void
EmitOutputEpilogue(Builder *b, GLShaderStageState *state)
{
   const GLShaderUsage *u = b->u;
   /* Captured parts read the output registers only: they may come first. */
   if (b->stage != URGO_STAGE_GEOM) {
      EmitCaptureCopies(b, state, 0);
   }
   for (uint32_t i = 0; i < DeclCount(u->outputDeclCount); i++) {
      const GLShaderDeclEntry *d = &u->outputs[i];
      if (b->stage == URGO_STAGE_HULL && (d->semantic & GLSL_DECL_PATCH) != 0) {
         continue;   /* written in place by the patch-constant phases */
      }
      if (b->stage == URGO_STAGE_HULL && i >= b->passFrom) {
         char in[64], out[64];
         uint32_t mask;
         InputVaryingName(b, d, in, sizeof in, &mask);
         // The mask from the call before is overwritten on purpose: only the two names are needed.
         // AppendHullPassThrough gave both sides the same components, so whole variables can be
         // assigned. Each hull invocation copies the control point with its own number.
         GLShaderURGO_VaryingName(d, 1, &b->outputSet, NULL, 0, out, sizeof out, &mask);
         Printf(&b->text, "%s[gl_InvocationID] = %s[gl_InvocationID]%s;\n", out, in, "");
         continue;
      }
      GLShaderURGO_EmitOutputAssignment(state, d, b->splits.count != 0 ? &b->splits : NULL);
   }
   if (b->stage == URGO_STAGE_HULL) {
      /* The factors the patch-constant phases left in patch_const. */
      for (uint32_t i = 0; i < u->tessDeclCount && i < GLSL_MAX_TESS_DECLS; i++) {
         GLShaderURGO_EmitOutputAssignment(state, &u->tess[i], NULL);
      }
   }
   if (b->stage == URGO_STAGE_FRAG && (u->flagsC & GLSL_C_DEPTH_MASK) != 0) {
      Printf(&b->text, "gl_FragDepth = oDepth.x;\n");
   }
   if (u->flagsA & GLSL_A_OUTPUT_COVERAGE) {
      // A coverage mask of zero keeps no samples, so the fragment is discarded outright.
      Printf(&b->text, "gl_SampleMask[0] = floatBitsToInt(oMask.x);\n"
                       "if (gl_SampleMask[0] == 0) {discard;}\n");
   }
   if (b->lastBeforeRaster && b->writesPosition &&
       (b->stage == URGO_STAGE_VERT || b->stage == URGO_STAGE_DOMA)) {
      Printf(&b->text, "gl_Position = xform_adjust_coordinate_system(gl_Position);\n");
   }
   if (b->stage == URGO_STAGE_FRAG) {
      EmitPixelTail(b);
   }
}

/* The output declaration a captured register belongs to, or none. */
const GLShaderDeclEntry *
CapturedOutput(const Builder *b, uint32_t reg)
{
   for (uint32_t i = 0; i < DeclCount(b->u->outputDeclCount); i++) {
      const GLShaderDeclEntry *d = &b->u->outputs[i];
      if (d->reg == reg && b->splitOutput[i]) {
         return d;
      }
   }
   return NULL;
}

/*
 * One piece (the components in mask) of a split output, written as a plain
 * variable named after the output, its components and suffix.
 */
void
EmitOutputPiece(Builder *b, GLShaderStageState *state, const GLShaderDeclEntry *d, uint32_t mask,
                const char *suffix)
{
   char name[64];
   uint32_t nameMask;
   const GLShaderSemanticEntry *e =
      GLShaderURGO_VaryingName(d, 1, &b->outputSet, NULL, 0, name, sizeof name, &nameMask);
   GLShaderSemanticEntry piece = *e;
   piece.builtin = 0;
   Printf(&b->text, "%s%s%s = ", name, kUnderscore[mask & 0xF], suffix);
   GLShaderURGO_EmitOutputValue(state, &piece, d, true, mask);
}

/*
 * Several streams: one macro per stream. Stream 0 is the one GL
 * rasterizes, so it writes the uncaptured outputs and the uncaptured rest
 * of captured registers; every stream writes its own captured pieces,
 * which carry the stream in their names, then emits on its stream.
 */
void
EmitStreamMacros(Builder *b, GLShaderStageState *state)
{
   // All four macros are defined, including those of streams that nothing is captured from, since
   // the body may still emit on them. Such a macro holds just the EmitStreamVertex call.
   for (uint32_t stream = 0; stream < 4; stream++) {
      Printf(&b->text, "%s%u() \\\n", "#define EMITSTREAMVERTEX_STREAM", stream);
      if (stream == 0) {
         for (uint32_t i = 0; i < DeclCount(b->u->outputDeclCount); i++) {
            const GLShaderDeclEntry *d = &b->u->outputs[i];
            if (!b->splitOutput[i]) {
               GLShaderURGO_EmitOutputAssignment(state, d, NULL);
               continue;
            }
            if (b->splitRest[i] != 0) {
               EmitOutputPiece(b, state, d, b->splitRest[i], "");
            }
         }
      }
      for (uint32_t k = 0; k < b->soCount; k++) {
         const GLStreamOutEntry *el = &b->soEntries[k];
         const GLShaderDeclEntry *d = CapturedOutput(b, el->reg);
         if ((el->stream & 3) != stream || d == NULL) {
            continue;
         }
         char suffix[8];
         snprintf(suffix, sizeof suffix, "_s%u", stream);
         EmitOutputPiece(b, state, d, el->mask & 0xF, suffix);
      }
      EmitCaptureCopies(b, state, stream);
      if (stream == 0 && b->writesPosition) {
         // The trailing backslash keeps the statement inside the macro. A line added here without
         // one would end the macro and leave the rest as text at global scope.
         Printf(&b->text, "gl_Position = xform_adjust_coordinate_system(gl_Position);\\\n");
      }
      Printf(&b->text, "%s%u);\n", "EmitStreamVertex(", stream);
   }
}

/* The geometry body emits through this macro: the output copies, then the vertex. */
void
EmitGeometryEmitMacro(Builder *b, GLShaderStageState *state)
{
   if (b->soMultiStream) {
      EmitStreamMacros(b, state);
      return;
   }
   Printf(&b->text, "#define EMITSTREAMVERTEX_STREAM0() \\\n");
   for (uint32_t i = 0; i < DeclCount(b->u->outputDeclCount); i++) {
      GLShaderURGO_EmitOutputAssignment(state, &b->u->outputs[i],
                                        b->splits.count != 0 ? &b->splits : NULL);
   }
   EmitCaptureCopies(b, state, 0);
   if (b->writesPosition) {
      Printf(&b->text, "gl_Position = xform_adjust_coordinate_system(gl_Position);\\\n");
   }
   Printf(&b->text, "EmitVertex();\n");
}

/* ------------------------------------------------------------------ */
/* Resources: texture access macros, samplers, conversions, UAVs.       */

const char *const kDimNames[17] = {
   "2D", "1D", "2D", "3D", "Cube", "1DShadow", "2DShadow", "1DArrayShadow", "2DArrayShadow",
   "1DArray", "2DArray", "Buffer", "CubeShadow", "2DMS", "2DMSArray", "CubeArray",
   "CubeArrayShadow",
};

const char *
DimName(uint32_t d)
{
   return d <= 16 ? kDimNames[d] : "2D";
}

/* The host's texture units of a stage. */
int32_t
StageTextureUnits(uint32_t stage)
{
   // In stage order, and limits the plain sampler declarations: a combination at or past this
   // number is declared bindless in EmitSamplers when the host supports it. A stage out of range
   // has no units.
   const int32_t units[6] = {
      glManager.maxVertexTextureUnits,      glManager.maxFragmentTextureUnits,
      glManager.maxGeometryTextureUnits,    glManager.maxTessControlTextureUnits,
      glManager.maxTessEvalTextureUnits,    glManager.maxComputeTextureUnits,
   };
   return stage < 6 ? units[stage] : 0;
}

/* Coordinate and offset selections of the plain dimensions. */
struct PlainDim {
   uint32_t dim;
   const char *coord, *offset, *grad;
};
const PlainDim kPlainDims[5] = {
   {1, "x", "x", "x"}, {2, "xy", "xy", "xy"}, {3, "xyz", "xyz", "xyz"},
   {9, "xy", "x", "x"}, {10, "xyz", "xy", "xy"},
};

const PlainDim *
FindPlain(uint32_t dim)
{
   for (const PlainDim &p : kPlainDims) {
      if (p.dim == dim) {
         return &p;
      }
   }
   return NULL;
}

enum {
   OP_LOAD, OP_SAMPLE, OP_SAMPLE_B, OP_SAMPLE_C, OP_SAMPLE_C_LZ, OP_SAMPLE_D, OP_SAMPLE_L,
   OP_GATHER4, OP_GATHER4_C, OP_GATHER4_PO, OP_GATHER4_PO_C, OP_LOD,
};

/*
 * The text of one macro; false when the pair has none. Outside a pixel
 * shader (no `derivatives`) SAMPLE_B samples at its bias as the level,
 * which GLSL gives no implicit-level form for there.
 */
bool
MacroText(uint32_t op, uint32_t dim, bool derivatives, char *out, size_t size)
{
   const PlainDim *p = FindPlain(dim);
   const char *n = DimName(dim);
   const char *arr2 = dim == 10 ? "xyz" : "xy";
   const char *aShadowForm = glManager.quirks.shadowArrayOffsetType == 1   ? "1"
                             : glManager.quirks.shadowArrayOffsetType == 2 ? "2"
                                                                       : "0";
   switch (op) {
   case OP_LOAD:
      if (p != NULL) {
         // Load coordinates are integers kept as bits in a float register, so they are cast back
         // and not converted. The level sits in w for all of the plain dimensions.
         snprintf(out, size,
                  "#define LOAD_%s(v, s, o) texelFetchOffset(s, floatBitsToInt((v).%s), "
                  "floatBitsToInt((v).w), (o).%s)\n",
                  n, p->coord, p->offset);
      } else if (dim == 13) {
         snprintf(out, size, "#define LOAD_2DMS(v, s, i, o) texelFetch(s, floatBitsToInt((v).xy) "
                             "+ (o).xy, floatBitsToInt((i).x))\n");
      } else if (dim == 14) {
         snprintf(out, size, "#define LOAD_2DMSArray(v, s, i, o) texelFetch(s, "
                             "floatBitsToInt((v).xyz) + ivec3((o).xy, 0), floatBitsToInt((i).x))\n");
      } else if (dim == 11) {
         snprintf(out, size, "#define LOAD_Buffer(v, s, o) texelFetch(s, floatBitsToInt((v).x))\n");
      } else {
         return false;
      }
      return true;
   case OP_GATHER4:
   case OP_GATHER4_PO:
      if (dim == 2 || dim == 10) {
         snprintf(out, size, "#define GATHER4%s_%s(v, s, o, c) textureGatherOffset(s, (v).%s, "
                             "(o).xy, c)\n",
                  op == OP_GATHER4_PO ? "_PO" : "", n, arr2);
      } else if (op == OP_GATHER4 && dim == 4) {
         snprintf(out, size, "#define GATHER4_Cube(v, s, o, c) textureGather(s, (v).xyz, c)\n");
      } else if (op == OP_GATHER4 && dim == 15) {
         snprintf(out, size, "#define GATHER4_CubeArray(v, s, o, c) textureGather(s, v, c)\n");
      } else {
         return false;
      }
      return true;
   case OP_GATHER4_C:
   case OP_GATHER4_PO_C: {
      const char *po = op == OP_GATHER4_PO_C ? "_PO" : "";
      if (dim == 6) {
         snprintf(out, size, "#define GATHER4%s_C_2DShadow(v, r, s, o) textureGatherOffset(s, "
                             "(v).xy, (r).x, (o).xy)\n", po);
      } else if (dim == 8) {
         if (aShadowForm[0] == '1') {
            snprintf(out, size, "#define GATHER4%s_C_2DArrayShadow(v, r, s, o) "
                                "textureGatherOffset(s, (v).xyz, (r).x, vec2((o).xy))\n", po);
         } else if (aShadowForm[0] == '2') {
            snprintf(out, size, "#define GATHER4%s_C_2DArrayShadow(v, r, s, o) "
                                "textureGatherOffset(s, (v).xyz, (r).x, (o).xy)\n", po);
         } else {
            snprintf(out, size, "#define GATHER4%s_C_2DArrayShadow(v, r, s, o) "
                                "textureGather(s, (v).xyz, (r).x)\n", po);
         }
      } else if (op == OP_GATHER4_C && dim == 12) {
         snprintf(out, size, "#define GATHER4_C_CubeShadow(v, r, s, o) textureGather(s, (v).xyz, "
                             "(r).x)\n");
      } else if (op == OP_GATHER4_C && dim == 16) {
         snprintf(out, size, "#define GATHER4_C_CubeArrayShadow(v, r, s, o) textureGather(s, "
                             "(v).xyzw, (r).x)\n");
      } else {
         return false;
      }
      return true;
   }
   case OP_SAMPLE_B:
      // Outside the pixel stage there are no derivatives to bias, so the bias is used as the level
      // itself. In the pixel stage control falls through to the SAMPLE case, which differs just in
      // its name, its argument list and the extra bias argument.
      if (!derivatives) {
         if (p != NULL) {
            snprintf(out, size,
                     "#define SAMPLE_B_%s(v, b, s, o) textureLodOffset(s, (v).%s, "
                     "(b).x, (o).%s)\n",
                     n, p->coord, p->offset);
         } else if (dim == 4 || dim == 15) {
            snprintf(out, size, "#define SAMPLE_B_%s(v, b, s, o) textureLod(s, (v).%s, (b).x)\n",
                     dim == 4 ? "Cube" : "CubeArray", dim == 4 ? "xyz" : "xyzw");
         } else {
            return false;
         }
         return true;
      }
      [[fallthrough]];
   case OP_SAMPLE: {
      bool bias = op == OP_SAMPLE_B;
      const char *name = bias ? "SAMPLE_B" : "SAMPLE";
      const char *args = bias ? "(v, b, s, o)" : "(v, s, o)";
      const char *tail = bias ? ", (b).x" : "";
      if (p != NULL) {
         snprintf(out, size, "#define %s_%s%s textureOffset(s, (v).%s, (o).%s%s)\n", name, n,
                  args, p->coord, p->offset, tail);
      } else if (dim == 4) {
         snprintf(out, size, "#define %s_Cube%s texture(s, (v).xyz%s)\n", name, args, tail);
      } else if (dim == 15) {
         snprintf(out, size, "#define %s_CubeArray%s texture(s, (v).xyzw%s)\n", name, args, tail);
      } else {
         return false;
      }
      return true;
   }
   case OP_SAMPLE_C:
   case OP_SAMPLE_C_LZ: {
      bool lz = op == OP_SAMPLE_C_LZ;
      const char *name = lz ? "SAMPLE_C_LZ" : "SAMPLE_C";
      if ((dim == 5 || dim == 6 || (dim == 7 && !lz))) {
         snprintf(out, size,
                  lz ? "#define %s_%s(v, r, s, o) vec4(textureLodOffset(s, vec3((v).xy, (r).x), "
                       "0.0, (o).%s))\n"
                     : "#define %s_%s(v, r, s, o) vec4(textureOffset(s, vec3((v).xy, (r).x), "
                       "(o).%s))\n",
                  name, n, dim == 6 ? "xy" : "x");
      } else if (dim == 12) {
         snprintf(out, size, "#define %s_CubeShadow(v, r, s, o) vec4(texture(s, vec4((v).xyz, "
                             "(r).x)))\n", name);
      } else if (dim == 16) {
         snprintf(out, size, "#define %s_CubeArrayShadow(v, r, s, o) vec4(texture(s, (v).xyzw, "
                             "(r).x))\n", name);
      } else if (dim == 8) {
         if (aShadowForm[0] == '1') {
            snprintf(out, size, "#define %s_2DArrayShadow(v, r, s, o) vec4(textureOffset(s, "
                                "vec4((v).xyz, (r).x), vec2((o).xy)))\n", name);
         } else if (aShadowForm[0] == '2') {
            snprintf(out, size, "#define %s_2DArrayShadow(v, r, s, o) vec4(textureOffset(s, "
                                "vec4((v).xyz, (r).x), (o).xy))\n", name);
         } else {
            snprintf(out, size, "#define %s_2DArrayShadow(v, r, s, o) vec4(texture(s, "
                                "vec4((v).xyz, (r).x)))\n", name);
         }
      } else {
         return false;
      }
      return true;
   }
   case OP_SAMPLE_D:
      if (p != NULL) {
         snprintf(out, size, "#define SAMPLE_D_%s(v, dx, dy, s, o) textureGradOffset(s, (v).%s, "
                             "(dx).%s, (dy).%s, (o).%s)\n",
                  n, p->coord, p->grad, p->grad, p->offset);
      } else if (dim == 4) {
         snprintf(out, size, "#define SAMPLE_D_Cube(v, dx, dy, s, o) textureGrad(s, (v).xyz, "
                             "(dx).xyz, (dy).xyz)\n");
      } else if (dim == 15) {
         snprintf(out, size, "#define SAMPLE_D_CubeArray(v, dx, dy, s, o) textureGrad(s, (v), "
                             "(dx).xyz, (dy).xyz)\n");
      } else {
         return false;
      }
      return true;
   case OP_SAMPLE_L:
      if (p != NULL) {
         snprintf(out, size, "#define SAMPLE_L_%s(v, l, s, o) textureLodOffset(s, (v).%s, (l).x, "
                             "(o).%s)\n", n, p->coord, p->offset);
      } else if (dim == 4) {
         snprintf(out, size, "#define SAMPLE_L_Cube(v, l, s, o) textureLod(s, (v).xyz, (l).x)\n");
      } else if (dim == 15) {
         snprintf(out, size, "#define SAMPLE_L_CubeArray(v, l, s, o) textureLod(s, (v).xyzw, "
                             "(l).x)\n");
      } else {
         return false;
      }
      return true;
   case OP_LOD: {
      // The level query takes a coordinate without the array layer, so dimensions 9, 10 and 15 use
      // one component less here than they do for sampling. The two values found fill x and y, and
      // the rest is padded with zeros.
      static const struct { uint32_t dim; const char *c; } kLod[7] = {
         {1, "x"}, {9, "x"}, {2, "xy"}, {10, "xy"}, {3, "xyz"}, {4, "xyz"}, {15, "xyz"},
      };
      if (!keshExt_GL_ARB_texture_query_lod.present) {
         return false;
      }
      for (const auto &l : kLod) {
         if (l.dim == dim) {
            snprintf(out, size, "#define LOD_%s(v, s) vec4(textureQueryLOD(s, (v).%s), 0, 0)\n",
                     n, l.c);
            return true;
         }
      }
      return false;
   }
   default:
      return false;
   }
}

void
EmitTextureMacros(Builder *b)
{
   /* Bits as the translation records them, in the order the macros are written. */
   static const uint32_t kOrder[12] = {OP_LOAD, OP_GATHER4, OP_GATHER4_PO, OP_GATHER4_C,
                                       OP_GATHER4_PO_C, OP_SAMPLE, OP_SAMPLE_B, OP_SAMPLE_C,
                                       OP_SAMPLE_C_LZ, OP_SAMPLE_D, OP_SAMPLE_L, OP_LOD};
   static const uint32_t kBit[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
   for (uint32_t o = 0; o < 12; o++) {
      uint32_t op = kOrder[o];
      // samplerMacros has one word per sampler dimension with a bit per operation, and the bit is
      // the value of the OP_ enumerator. Reordering that enum would change the meaning of the
      // recorded bits. Dimension 0 is left out, as it stands for no recorded dimension.
      for (uint32_t dim = 1; dim < GLSL_SAMPLER_KINDS; dim++) {
         if ((b->u->samplerMacros[dim] & (1u << kBit[op])) == 0) {
            continue;
         }
         char line[256];
         if (MacroText(op, dim, b->stage == URGO_STAGE_FRAG, line, sizeof line)) {
            Printf(&b->text, "%s", line);
         }
      }
   }
}

// Statements put before the return of a texture conversion, indexed by the low seven bits of the
// resource key. Code 12 reads unorm data as snorm: 0xFFFF arrives as 1.0 and becomes -1/32767, and
// 0x7FFF stays below the 0.5 threshold and becomes 1.0. Code 13 does the same for 8 bits. The
// kFixUps table uses the same index.
const char *const kConversions[18] = {
   "", "v.rgb=(v.bgr*1023.0-512.0)/511.0;",
   "v.rgba=vec4(((v.bg * 255.0) - vec2(128.0))/127.0, v.r, 1.0);", "", "", "", "", "", "", "",
   "", "v=v.rrrr;\n",
   "vec4 lo = (65535.0 / 32767.0) * v;\nvec4 hi = lo - (65536.0 / 32767.0);\n"
   "v = mix(lo, hi, greaterThanEqual(v, vec4(0.5)));\n",
   "vec4 lo = (255.0 / 127.0) * v;\nvec4 hi = lo - (256.0 / 127.0);\n"
   "v = mix(lo, hi, greaterThanEqual(v, vec4(0.5)));\n",
   "uint w = floatBitsToUint(v.r);\nv = vec4(float(w & 0x3ffu) / 1023.0, "
   "float((w >> 10u) & 0x3ffu) / 1023.0, float((w >> 20u) & 0x3ffu) / 1023.0, "
   "float(w >> 30u) / 3.0);\n",
   "uint w = floatBitsToUint(v.r);\n"
   "uint e0 = (w >> 6u) & 0x1fu, e1 = (w >> 17u) & 0x1fu, e2 = (w >> 27u) & 0x1fu;\n"
   "v = vec4(e0 == 0u ? 0.0 : ldexp(1.0 + float(w & 0x3fu) / 64.0, int(e0) - 15),\n"
   "         e1 == 0u ? 0.0 : ldexp(1.0 + float((w >> 11u) & 0x3fu) / 64.0, int(e1) - 15),\n"
   "         e2 == 0u ? 0.0 : ldexp(1.0 + float((w >> 22u) & 0x1fu) / 32.0, int(e2) - 15),\n"
   "         1.0);\n",
   "",
   "v = uvec4(v.r & 0x3ffu, v.r>>10u & 0x3ffu, v.r>>20u & 0x3ffu, v.r>>30u);",
};
// Channel rearrangements for hosts that cannot swizzle through texture state. With
// hasTextureSwizzle set they are skipped, because the sampler delivers the channels in place
// already. No code has both an entry here and one in kConversions, so the two do not interfere.
const char *const kFixUps[18] = {
   "", "", "", "v=vec4(v.r, v.g, v.b, 1.0);\n", "v=vec4(v.r,1.0,1.0,1.0);\n",
   "v=vec4(v.rg,1.0,1.0);\n", "v=vec4(v.r,v.r,v.r,1.0);\n", "v=vec4(0.0,0.0,0.0,v.r);\n",
   "v=v.rrrg;\n", "", "v=vec4(v.gr, 1.0, 1.0);\n", "", "", "", "", "", "v.g=v.r;\n", "",
};

/* Direct3D's standard sample positions, at sample count + sample index, in pixels. */
const char kSamplePositions[] =
   "const vec2 sample_pos[32] = vec2[32](\n"
   "vec2(0.0, 0.0), vec2(0.0, 0.0),\n"
   "vec2(4.0, 4.0) / 16.0, vec2(-4.0, -4.0) / 16.0,\n"
   "vec2(-2.0, -6.0) / 16.0, vec2(6.0, -2.0) / 16.0, vec2(-6.0, 2.0) / 16.0, "
   "vec2(2.0, 6.0) / 16.0,\n"
   "vec2(1.0, -3.0) / 16.0, vec2(-1.0, 3.0) / 16.0, vec2(5.0, 1.0) / 16.0, "
   "vec2(-3.0, -5.0) / 16.0, vec2(-5.0, 5.0) / 16.0, vec2(-7.0, -1.0) / 16.0, "
   "vec2(3.0, 7.0) / 16.0, vec2(7.0, -7.0) / 16.0,\n"
   "vec2(1.0, 1.0) / 16.0, vec2(-1.0, -3.0) / 16.0, vec2(-3.0, 2.0) / 16.0, "
   "vec2(4.0, -1.0) / 16.0, vec2(-5.0, -2.0) / 16.0, vec2(2.0, 5.0) / 16.0, "
   "vec2(5.0, 3.0) / 16.0, vec2(3.0, -5.0) / 16.0, vec2(-2.0, 6.0) / 16.0, "
   "vec2(0.0, -7.0) / 16.0, vec2(-4.0, -6.0) / 16.0, vec2(-6.0, 4.0) / 16.0, "
   "vec2(-8.0, 0.0) / 16.0, vec2(7.0, -4.0) / 16.0, vec2(6.0, 7.0) / 16.0, "
   "vec2(-7.0, -8.0) / 16.0);\n"
   "vec4 SAMPLE_POS(uint numSamples, bool pattern, int sampleIndex) {\n"
   "return mix(vec4(0.0, 0.0, 0.0, 0.0),vec4(sample_pos[numSamples + sampleIndex].x,"
   "sample_pos[numSamples + sampleIndex].y,0.0, 0.0), bvec4(pattern && sampleIndex < "
   "numSamples));}\n";

/*
 * textureSize of a combination and its level count, as the body's
 * resinfo reads them; false for a dimension that has no query.
 */
bool
EmitSamplerQuery(Builder *b, uint32_t i, const char *name, uint32_t dim, bool bound)
{
   Printf(&b->text, "#define QuerySamplerInfo%u(LEVEL) ", i);
   // An unbound slot answers zero for size and levels and does not look at the dimension, so it
   // cannot fail.
   if (!bound) {
      Printf(&b->text, "ivec4(0)\n");
      return true;
   }
   char levels[48];
   if (KESH_HAS(GL_ARB_texture_query_levels)) {
      snprintf(levels, sizeof levels, "textureQueryLevels(%s)", name);
   } else {
      snprintf(levels, sizeof levels, "num%dLevels%u", (int)b->stage, i);
   }
   // textureSize returns between one and three components, and each case pads it so that the level
   // count lands in w. Buffer and multisampled textures have no level argument and report 0 there.
   // Dimension 0 fails with the #define half written; that does no harm, since the caller sets
   // failed and the whole text is thrown away.
   switch (dim) {
   case 0:
      return false;
   case 1:
   case 5:
      Printf(&b->text, "ivec4(textureSize(%s, LEVEL), 0, 0, %s)\n", name, levels);
      break;
   case 3:
   case 8:
   case 10:
   case 15:
   case 16:
      Printf(&b->text, "ivec4(textureSize(%s, LEVEL), %s)\n", name, levels);
      break;
   case 11:
      Printf(&b->text, "ivec4(textureSize(%s), 0, 0, 0)\n", name);
      break;
   case 13:
      Printf(&b->text, "ivec4(textureSize(%s), 0, 0)\n", name);
      break;
   case 14:
      Printf(&b->text, "ivec4(textureSize(%s), 0)\n", name);
      break;
   default:
      Printf(&b->text, "ivec4(textureSize(%s, LEVEL), 0, %s)\n", name, levels);
      break;
   }
   return true;
}

void
EmitSamplers(Builder *b)
{
   const GLShader *sh = b->sh;
   char letter = kStageLetters[b->stage];
   uint32_t pairs = sh->resources.pairCount < 128 ? sh->resources.pairCount : 128;
   if (b->u->flagsB & 0x02) {
      Printf(&b->text, "%s", kSamplePositions);
   }
   bool sampleInfo = (b->u->flagsB & 0x04) != 0;
   bool queries = (b->u->flagsA & (0x20 | 0x80)) != 0;
   bool levelQueries = (b->u->flagsA & 0x20) != 0;
   uint64_t offsetDeclared[2] = {0, 0};
   // One round per texture and sampler combination. i numbers the combination and its sampler
   // variable, and slot is the guest's texture register, which several combinations can share.
   // Names that end in i belong to the combination, and names built from the stage letter and slot
   // belong to the resource.
   for (uint32_t i = 0; i < pairs; i++) {
      uint32_t slot = sh->resources.pairs[i].resource;
      uint32_t t = sh->resources.resourceReturnTypes[slot];
      uint32_t k = b->u->resourceDecls[slot] & 0xFF;
      // Bit 7 of the key says that something is bound, and the low seven bits choose the
      // conversion: 0x8B is a bound texture with conversion 11. Without a key array the textures
      // count as bound with no conversion.
      uint8_t key = b->in->resourceClasses != NULL ? b->in->resourceClasses[slot] : 0x80;
      bool bound = (key & 0x80) != 0;
      uint32_t conv = key & 0x7F;
      const char *prefix = t == URGO_RET_SINT ? "i" : t == URGO_RET_UINT ? "u" : "";
      char name[16];
      snprintf(name, sizeof name, glShaderSamplerNames[b->stage], i);
      /*
       * Where the host cannot bind a buffer view at its first element, the
       * range starts earlier and the shader adds the rest.
       */
      bool offset = bound && b->in->bufferOffsets && k < 32 &&
                    ((glManager.bufferOffsetDims >> k) & 1) != 0 &&
                    (k == URGO_DIM_BUFFER || k == URGO_DIM_RAW_BUFFER ||
                     k == URGO_DIM_STRUCTURED_BUFFER);
      // One bit per slot, in two words for 128 slots. The offset uniform is named after the slot,
      // so it has to be declared at the first combination that uses it and not again.
      if (offset && ((offsetDeclared[slot / 64] >> (slot % 64)) & 1) == 0) {
         offsetDeclared[slot / 64] |= 1ull << (slot % 64);
         Printf(&b->text, "uniform int tbd_%c%u;\n", letter, slot);
      }
      char add[24] = "";
      if (offset) {
         snprintf(add, sizeof add, "+tbd_%c%u", letter, slot);
      }
      /* Past the stage's texture units a sampler is reached through its bindless handle. */
      if ((int32_t)i >= StageTextureUnits(b->stage) && KESH_HAS(GL_ARB_bindless_texture)) {
         Printf(&b->text, "layout(bindless_sampler) ");
      }
      Printf(&b->text, "uniform %ssampler%s %s;\n", prefix, DimName(b->u->samplerKinds[i]),
             name);
      const char *conversion = conv < 18 ? kConversions[conv] : "";
      if (k == URGO_DIM_BUFFER) {
         /* An element past the view reads 0, as the guest's out-of-bounds loads do. */
         if (bound) {
            // Both sides of the test are unsigned, so a negative index becomes huge and also reads
            // 0. The text "uint(0%s)" joins with the offset to uint(0+tbd_p3), or to uint(0) when
            // there is none. The offset is taken off the size, because textureSize counts the
            // elements in front of the view as well.
            Printf(&b->text,
                   "%svec4 ld_tb_%c%u(int p) {\n   if (uint(p) >= uint(textureSize(%s)) - "
                   "uint(0%s)) {\n      return %svec4(0);\n   }\n   %svec4 v = texelFetch(%s, "
                   "p%s);\n%s   return v;\n}\n",
                   prefix, letter, slot, name, add, prefix, prefix, name, add, conversion);
         } else {
            Printf(&b->text, "#define ld_tb_%c%u(a) %svec4(0)\n", letter, slot, prefix);
         }
      } else if (k == URGO_DIM_RAW_BUFFER || k == URGO_DIM_STRUCTURED_BUFFER) {
         /*
          * The body asks for words by uint index; one past the view's words
          * reads 0 as the guest's out-of-bounds loads do.
          */
         if (bound) {
            Printf(&b->text, "#define FN_%c%u (uint(textureSize(%s)) - uint(0%s))\n", letter,
                   slot, name, add);
            Printf(&b->text,
                   "#define FetchDirect_%c%u(p) ((p) < FN_%c%u ? texelFetch(%s, int(p)%s) : "
                   "uvec4(0))\n",
                   letter, slot, letter, slot, name, add);
         } else {
            Printf(&b->text, "#define FN_%c%u 0u\n", letter, slot);
            Printf(&b->text, "#define FetchDirect_%c%u(p) uvec4(0)\n", letter, slot);
         }
      } else if (bound) {
         Printf(&b->text, "%svec4 ConvertTextureFormat%u(%svec4 v) {\n", prefix, i, prefix);
         if (!glManager.hasTextureSwizzle && conv < 18) {
            Printf(&b->text, "%s", kFixUps[conv]);
         }
         Printf(&b->text, "%sreturn v;\n}\n", conversion);
      } else {
         Printf(&b->text, "#define ConvertTextureFormat%u(a) %svec4(0)\n", i, prefix);
      }
      if (sampleInfo) {
         Printf(&b->text, "uniform uint num%dSamples%d;\nuniform bool samplePattern%d_%d;\n",
                (int)b->stage, (int)i, (int)b->stage, (int)i);
      }
      if (levelQueries && bound && !KESH_HAS(GL_ARB_texture_query_levels)) {
         Printf(&b->text, "uniform int num%dLevels%d;\n", (int)b->stage, (int)i);
      }
      /* A combination the body queries but never recorded a dimension for. */
      if (queries && !EmitSamplerQuery(b, i, name, b->u->samplerKinds[i], bound)) {
         b->failed = true;
      }
   }
}

const char *const kImageFormats[42] = {
   NULL, "rgba32f", "rgba16f", "rg32f", "rg16f", "r11f_g11f_b10f", "r32f", "r16f", "rgba16",
   "rgb10_a2", "rgba8", "rg16", "rg8", "r16", "r8", "rgba16_snorm", "rgba8_snorm",
   "rg16_snorm", "rg8_snorm", "r16_snorm", "r8_snorm", "rgba32i", "rgba16i", "rgba8i",
   "rg32i", "rg16i", "rg8i", "r32i", "r16i", "r8i", "rgba32ui", "rgba16ui", "rgb10_a2ui",
   "rgba8ui", "rg32ui", "rg16ui", "rg8ui", "r32ui", "r16ui", "r8ui", "r32ui", "r32f",
};
const char *const kImageDims[13] = {"2D", "1D", "2D", "3D", "Cube", "1DArray", "2DArray",
                                    "Buffer", "2DMS", "2DMSArray", "CubeArray", "Buffer",
                                    "Buffer"};

void
EmitUAVs(Builder *b)
{
   bool imageQueries = (b->u->flagsA & 0x40) != 0 || (b->u->flagsB & 0x01) != 0;
   uint32_t binding = 0;
   for (uint32_t slot = 0; slot < 64; slot++) {
      if ((b->in->programUAVMask & (1ull << slot)) == 0) {
         continue;
      }
      uint32_t decl = b->u->uavDecls[slot];
      // Units are counted over the UAV mask of the whole program before the stage's own use is
      // checked, so that all stages agree on them. With slots 0, 1 and 3 in the mask, a stage that
      // declares only slot 3 still gets unit 2.
      uint32_t here = binding++;
      if (decl == 0) {
         continue;
      }
      uint32_t dim = (decl >> 4) & 0xFF;
      uint32_t code = b->in->uavFormats != NULL ? b->in->uavFormats[slot] : 0;
      bool bound = code != 0 && code < 42;
      uint32_t ret = b->sh->resources.uavReturnTypes[slot];
      bool rawOrStructured = dim == URGO_DIM_RAW_BUFFER || dim == URGO_DIM_STRUCTURED_BUFFER;
      const char *prefix = rawOrStructured || ret == URGO_RET_UINT ? "u"
                           : ret == URGO_RET_SINT                  ? "i"
                                                                   : "";
      if (bound && code == 5 && prefix[0] != '\0') {
         /*
          * R11G11B10_FLOAT has no integer image form: an integer UAV over
          * it is left unbound, so its loads read 0 and its stores and
          * atomics do nothing.
          */
         static bool loggedPacked;
         if (!loggedPacked) {
            loggedPacked = true;
            Log_Info("An R11G11B10_FLOAT UAV is bound where the shader uses an integer UAV; "
                     "the UAV is left unbound.\n");
         }
         bound = false;
      }
      // The body gives both outcomes to this macro: the first argument is used when nothing is
      // bound and the second when a view is. Unbound slots therefore compile without an image
      // declaration to refer to.
      Printf(&b->text, "#define G_u%u(d, e) %c\n", slot, bound ? 'e' : 'd');
      if (dim == URGO_DIM_BUFFER || dim == URGO_DIM_RAW_BUFFER ||
          dim == URGO_DIM_STRUCTURED_BUFFER) {
         if (bound && b->in->bufferOffsets && ((glManager.bufferOffsetDims >> dim) & 1) != 0) {
            Printf(&b->text, "uniform int U%u_st;\n", slot);
         } else {
            Printf(&b->text, "#define U%u_st 0\n", slot);
         }
      }
      /*
       * Buffer accesses name an element (a word of raw and structured
       * views) of the view by uint index: UN_u%u is the view's element
       * count (the image ends where the view does), UA_u%u the image
       * coordinate of an element, -1 (no texel) past the view, so that
       * such a load reads 0 and a store or atomic does nothing.
       */
      if (dim == URGO_DIM_BUFFER || dim == URGO_DIM_RAW_BUFFER ||
          dim == URGO_DIM_STRUCTURED_BUFFER) {
         if (bound) {
            Printf(&b->text, "#define UN_u%u (uint(imageSize(U%u)) - uint(U%u_st))\n", slot,
                   slot, slot);
            // With an image of 100 texels and U_st 4 the view has 96 elements: element 95 maps to
            // texel 99 and element 96 to -1. The comparison is unsigned, so the argument must be a
            // uint.
            Printf(&b->text, "#define UA_u%u(w) ((w) < UN_u%u ? int(w) + U%u_st : -1)\n", slot,
                   slot, slot);
         } else {
            Printf(&b->text, "#define UN_u%u 0u\n#define UA_u%u(w) -1\n", slot, slot);
         }
      }
      /*
       * A volume view is bound as its whole level; the body maps the view's
       * coordinate through UZ_u%u: z below the view's slice count U%u_sn
       * moves up by its first slice U%u_sf, any other becomes no texel,
       * so that a store or atomic there does nothing and an atomic
       * returns 0. Loads go through UL_u%u, which reads 0 there.
       */
      if (dim == URGO_DIM_3D) {
         if (bound) {
            Printf(&b->text,
                   "uniform int U%u_sf;\nuniform int U%u_sn;\n"
                   "ivec3 UZ_u%u(ivec3 p) {\n   return uint(p.z) < uint(U%u_sn) ? "
                   "ivec3(p.xy, p.z + U%u_sf) : ivec3(-1);\n}\n",
                   slot, slot, slot, slot, slot);
         } else {
            Printf(&b->text, "#define UZ_u%u(p) ivec3(-1)\n", slot);
         }
      }
      if (!bound) {
         if (imageQueries) {
            Printf(&b->text, "#define QueryImageInfo%u() ivec4(0)\n", slot);
         }
         continue;
      }
      const char *format = kImageFormats[code];
      // Formats 1 to 7 are float formats. An integer image over one of them is declared with the
      // integer format of the same channel widths, which keeps the bits as they are. The two
      // tables have NULL at 5, and this is why code 5 was turned into an unbound view above;
      // removing that step would print a null string here.
      if (code <= 7 && prefix[0] != '\0') {
         static const char *const kInt[8] = {NULL, "rgba32i", "rgba16i", "rg32i", "rg16i",
                                             NULL, "r32i", "r16i"};
         static const char *const kUint[8] = {NULL, "rgba32ui", "rgba16ui", "rg32ui", "rg16ui",
                                              NULL, "r32ui", "r16ui"};
         static bool loggedInt, loggedUint;
         bool &logged = prefix[0] == 'i' ? loggedInt : loggedUint;
         if (!logged) {
            logged = true;
            Log_Info(prefix[0] == 'i' ? "Float UAV is bound but shader uses int UAVs.\n"
                                      : "Float UAV is bound but shader uses uint UAVs.\n");
         }
         format = prefix[0] == 'i' ? kInt[code] : kUint[code];
      }
      bool coherent = (b->u->uavDecls[slot] >> 16) & 1;
      Printf(&b->text, "layout(%s, binding=%u) %suniform %simage%s U%u;\n", format, here,
             coherent ? "coherent " : "", prefix, kImageDims[dim <= 12 ? dim : 0], slot);
      if (dim == URGO_DIM_3D) {
         Printf(&b->text,
                "%svec4 UL_u%u(ivec3 p) {\n   ivec3 q = UZ_u%u(p);\n"
                "   return q.z >= 0 ? imageLoad(U%u, q) : %svec4(0);\n}\n",
                prefix, slot, slot, slot, prefix);
      }
      if (b->sh->scan.uavCounters & (1ull << slot)) {
         // Atomic counters have binding points of their own, apart from image units, so the same
         // number can serve both.
         Printf(&b->text, "layout(binding = %d) uniform atomic_uint U%u_counter;\n", (int)here,
                slot);
      }
      if (imageQueries) {
         /* Padded by the number of components imageSize gives for the dimension. */
         const char *tail = "0, 1)\n";
         if (dim == URGO_DIM_3D || dim == URGO_DIM_2DARRAY || dim == URGO_DIM_2DMSARRAY ||
             dim == URGO_DIM_CUBEARRAY) {
            tail = "1)\n";
         } else if (dim == URGO_DIM_1D || dim == URGO_DIM_BUFFER || dim == URGO_DIM_RAW_BUFFER ||
                    dim == URGO_DIM_STRUCTURED_BUFFER) {
            tail = "0, 0, 1)\n";
         }
         if (dim == URGO_DIM_3D) {
            /* The view is as deep as its slice range, not as the level bound. */
            Printf(&b->text, "#define QueryImageInfo%u() ivec4(imageSize(U%u).xy, U%u_sn, 1)\n",
                   slot, slot, slot);
         } else {
            Printf(&b->text, "#define QueryImageInfo%u() ivec4(imageSize(U%u), %s", slot, slot,
                   tail);
         }
      }
      /* The body wraps typed texture loads and stores of the slot in these. */
      for (int store = 0; store < 2; store++) {
         uint64_t used = store ? b->u->uavStoreConversions : b->u->uavLoadConversions;
         if (slot >= 64 || ((used >> slot) & 1) == 0) {
            continue;
         }
         Printf(&b->text, "%svec4 %s_u%u(%svec4 v) {\n", prefix, store ? "CS" : "CL", slot,
                prefix);
         /* A 32-bit view of four 8-bit channels that the host keeps red and blue apart. */
         if (code == 40) {
            // Swaps bytes 0 and 2 and keeps bytes 1 and 3: 0xAABBCCDD becomes 0xAADDCCBB. The
            // operation is its own inverse, so the load and the store function can share it. Code
            // 41 does the same through the bit pattern of a float.
            Printf(&b->text, "v.r = ((v.r>>16u | v.r<<16u) & 0x00ff00ffu) | (v.r & 0xff00ff00u);\n");
         } else if (code == 41) {
            Printf(&b->text, "v.r = uintBitsToFloat(((floatBitsToUint(v.r)>>16u | "
                             "floatBitsToUint(v.r)<<16u) & 0x00ff00ffu) | "
                             "(floatBitsToUint(v.r) & 0xff00ff00u));\n");
         }
         Printf(&b->text, "return v;\n}\n");
      }
   }
}

void
EmitDoubleHelpers(Builder *b)
{
   // A guest double takes two float registers with the low word first, the order that
   // packDouble2x32 expects. The sign therefore sits in bit 31 of y and of w: dabs clears it there
   // and dneg flips it, and both leave the low words as they are.
   Printf(&b->text,
          "vec4 dvec2_bits_to_vec4(dvec2 v)\n{\n"
          "   return vec4(uintBitsToFloat(unpackDouble2x32(v.x)), "
          "uintBitsToFloat(unpackDouble2x32(v.y)));\n}\n"
          "dvec2 vec4_bits_to_dvec2(vec4 v)\n{\n"
          "   return dvec2(packDouble2x32(floatBitsToUint(v.xy)), "
          "packDouble2x32(floatBitsToUint(v.zw)));\n}\n"
          "vec4 dabs(vec4 v)\n{\n"
          "   return uintBitsToFloat(floatBitsToUint(v) & uvec4(0xffffffffu, 0x7fffffffu, "
          "0xffffffffu, 0x7fffffffu));\n}\n"
          "vec4 dneg(vec4 v)\n{\n"
          "   return uintBitsToFloat(floatBitsToUint(v) ^ uvec4(0u, 0x80000000u, 0u, "
          "0x80000000u));\n}\n");
}

/* Bounds-checked reads of the buffers the body indexes with a checked offset. */
void
EmitConstantBounds(Builder *b)
{
   for (uint32_t n = 0; n < 16; n++) {
      if ((b->u->boundedCBMask & (1u << n)) == 0) {
         continue;
      }
      char name[16];
      snprintf(name, sizeof name, "%cc_%d", kStageLetters[b->stage], (int)n);
      // The count comes from a uniform, as it depends on the range bound at draw time and not on
      // the declared size. The index is unsigned, so a negative offset fails the test and reads
      // zero as well.
      Printf(&b->text, "uniform uint cnt_%s;\nvec4 ldbounded_%s(uint u){return u<cnt_%s?%s[u]:"
                       "vec4(0);}\n",
             name, name, name, name);
   }
}

void
EmitResources(Builder *b)
{
   // These helpers follow main() in the text, which needs none of them. They have to come before
   // the translated body, which does, because GLSL requires macros and functions to be declared
   // before their use.
   EmitConstantBounds(b);
   EmitTextureMacros(b);
   EmitSamplers(b);
   EmitUAVs(b);
   if (StageUsesDoubles(b)) {
      EmitDoubleHelpers(b);
   }
}

}  // namespace


bool
GLShaderURGOhasNvidiaTessAttribBug(uint32_t stage, bool streamOut, uint32_t inputCount,
                                   uint32_t outputCount)
{
   if (!glManager.isNVIDIA || keshGL.driverMajor > 417 || !streamOut) {
      return false;
   }
   // The hull depends on its output count alone, while the domain stage needs both counts at 31 or
   // more. Without stream output or with a newer driver the function has returned already. The
   // message is logged once for each of the two stages.
   bool applies = stage == URGO_STAGE_HULL ? outputCount >= 31
                : stage == URGO_STAGE_DOMA ? inputCount >= 31 && outputCount >= 31
                                           : false;
   if (applies) {
      static bool logged[2];
      bool &once = logged[stage == URGO_STAGE_HULL ? 0 : 1];
      if (!once) {
         once = true;
         Log_Info("%s - Reducing the size of O[] due to a segfault Nvidia bug in HS shaders. This "
                  "will avoid a crash in wyx until the NVIDIA driver is fixed as per internal "
                  "bug: 2230847, nvidia bug: 2438753.\n",
                  "GLShaderURGOhasNvidiaTessAttribBug");
      }
   }
   return applies;
}


bool
GLShaderURGO_AttribName(const GLShaderUsage *usage, uint32_t input, char *buf, size_t size)
{
   if (input >= DeclCount(usage->inputDeclCount)) {
      return false;
   }
   const GLShaderDeclEntry *d = &usage->inputs[input];
   uint32_t semantic = d->semantic & 0x3F;
   if (semantic == URGO_SEM_VERTEXID || semantic == URGO_SEM_INSTANCEID) {
      return false;
   }
   snprintf(buf, size, "%s%d", "A", (int)d->reg);
   return true;
}


bool
GLShaderURGO_StreamOutVaryingName(const GLShaderDeclEntry *decl, uint32_t mask, uint32_t stage,
                                  char *buf, size_t size, bool perStream, uint32_t stream,
                                  uint32_t *count)
{
   mask &= 0xF;
   *count = Count(mask);
   char streamSuffix[8] = "";
   if (perStream) {
      snprintf(streamSuffix, sizeof streamSuffix, "_s%u", stream & 3);
   }
   if ((decl->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) != 0) {
      return false;
   }
   uint32_t semantic = decl->semantic & 0x3F;
   // Position is captured from a variable of its own, as gl_Position holds the converted value by
   // the time it is captured. Mask 0x7 gives streamoutPosition_xyz and the full mask gives
   // streamoutPosition.
   if (semantic == URGO_SEM_POSITION) {
      snprintf(buf, size, "streamoutPosition%s%s", kUnderscore[mask], streamSuffix);
      return true;
   }
   GLShaderTableSet set;
   GLShaderURGO_InitTableSet(&set, stage > URGO_STAGE_COMP ? (uint32_t)URGO_STAGE_VERT : stage, false);
   char name[64];
   uint32_t declMask;
   const GLShaderSemanticEntry *e =
      GLShaderURGO_VaryingName(decl, 1, &set, NULL, 0, name, sizeof name, &declMask);
   if (CapturedAsVariable(decl, e, declMask, mask, perStream)) {
      /*
       * A variable of its own; built-ins keep their name without the
       * reserved "gl_" prefix and the brackets of an index.
       */
      char base[64];
      size_t n = 0;
      // GLSL reserves the gl_ prefix and an identifier cannot contain brackets, so both are
      // removed. A built-in named gl_ClipDistance[0] with mask x gives streamoutClipDistance0_x,
      // and on stream 2 of several the ending _s2 is added.
      const char *from = e->builtin && strncmp(name, "gl_", 3) == 0 ? name + 3 : name;
      for (; *from != '\0' && n + 1 < sizeof base; from++) {
         if (*from != '[' && *from != ']') {
            base[n++] = *from;
         }
      }
      base[n] = '\0';
      snprintf(buf, size, "%s%s%s%s", e->builtin ? "streamout" : "", base, kUnderscore[mask],
               streamSuffix);
      return true;
   }
   if (e->builtin && e->count == 1) {
      snprintf(buf, size, "%s", name);
   } else if (e->builtin || IsSplitSemantic(decl)) {
      snprintf(buf, size, "%s%s%s", name, kUnderscore[mask], streamSuffix);
   } else {
      /* Declared whole: the feedback captures the whole varying. */
      snprintf(buf, size, "%s%s", name, streamSuffix);
   }
   return true;
}


// Builds the qualifier text with a trailing blank, so that it can be put directly before "in" or
// "out". Linear with centroid gives "noperspective centroid ". An unknown mode becomes smooth, the
// GLSL default. The caller's buffer is returned for convenience.
const char *
GLShaderURGO_InterpolationQualifier(uint32_t mode, char *buf, size_t size)
{
   const char *base = "smooth ";
   if (mode == URGO_INTERP_CONSTANT) {
      base = "flat ";
   } else if (mode == URGO_INTERP_LINEAR || mode == URGO_INTERP_LINEAR_CENTROID ||
              mode == URGO_INTERP_LINEAR_SAMPLE) {
      base = "noperspective ";
   }
   const char *centroid = mode == URGO_INTERP_LINEAR_CENTROID ||
                                mode == URGO_INTERP_PERSPECTIVE_CENTROID
                             ? "centroid "
                             : "";
   const char *sample =
      mode == URGO_INTERP_LINEAR_SAMPLE || mode == URGO_INTERP_PERSPECTIVE_SAMPLE ? "sample " : "";
   snprintf(buf, size, "%s%s%s", base, centroid, sample);
   return buf;
}


// Assembles the text for one stage, or returns NULL when the shader cannot be expressed; the
// buffer is then already destroyed. The order of the calls is the order of the GLSL: extensions,
// registers, interface, constants, main(), resources. It also carries state, because the
// pass-through step may lengthen the hull's output list and the declarations fill fields that the
// epilogue reads.
char *
GLShaderURGO_BuildStage(const GLShaderStageBuild *build)
{
   if (build->stage > URGO_STAGE_COMP) {
      NOT_REACHED();
   }
   Builder b;
   memset(&b, 0, sizeof b);
   b.in = build;
   b.sh = build->shader;
   b.u = &build->shader->usage;
   b.stage = build->stage;
   DynBuf_Init(&b.text);
   if (b.u->flagsD & GLSL_D_DYNAMIC_LINKAGE) {
      // This text is not valid GLSL, so the shader is refused when it is compiled, and the word in
      // the body tells why.
      Printf(&b.text, "void main() {dynamic_linked_not_supported}");
      return GLShaderURGO_FinishText(&b.text);
   }

   switch (b.stage) {
   case URGO_STAGE_GEOM:
      b.verticesIn = GeometryInputVertices(b.u->gsInputPrimitive);
      break;
   case URGO_STAGE_HULL:
      b.verticesIn = b.sh->inputControlPoints != 0 ? b.sh->inputControlPoints : 1;
      break;
   case URGO_STAGE_DOMA:
      b.verticesIn = build->domainControlPoints != 0 ? build->domainControlPoints : 1;
      break;
   default:
      b.verticesIn = 1;
      break;
   }
   // A geometry shader is the last stage before the rasterizer whenever there is one. A domain
   // shader is last when no geometry shader follows, and a vertex shader when neither follows.
   // Exactly one stage of a drawing program should meet this.
   b.lastBeforeRaster = b.stage == URGO_STAGE_GEOM ||
                        (b.stage == URGO_STAGE_DOMA && !build->geometryFollows) ||
                        (b.stage == URGO_STAGE_VERT && !build->tessellation &&
                         !build->geometryFollows);

   const GLStreamOut *so = build->streamOut;
   // The pixel stage captures nothing itself but needs the elements of the rasterized stream to
   // declare its inputs along the same pieces. When no valid stream is rasterized the count is 0
   // and its inputs stay whole. The capturing stage sees the elements of all the streams.
   if (so != NULL && b.stage == URGO_STAGE_FRAG) {
      b.soEntries = so->entriesByStream;
      b.soCount = so->rasterizedStream < 4 ? so->rasterizedEntryCount : 0;
   } else if (so != NULL && b.lastBeforeRaster) {
      b.soEntries = so->entriesByStream;
      b.soCount = so->entryCount;
   }
   /* The body emits on the streams it names, captured or not. */
   b.soMultiStream = b.stage == URGO_STAGE_GEOM && (b.u->flagsC & GLSL_C_GS_STREAMS) != 0;
   /* Input names are those the stage before gives its outputs. */
   b.inputSet.input = b.stage == URGO_STAGE_FRAG && HasFlag(&b, GLVARIANT_POINT_COORD)
                         ? GLShaderURGO_PointSpriteInputTable(build->spriteGeometry)
                         : GLShaderURGO_PixelInputTable();
   b.inputSet.inputArray = "V";
   b.inputSet.outputArray = "O";
   b.inputSet.stage = b.stage;
   b.inputSet.entries = GLSL_SEMANTIC_TABLE;
   // An input must be looked up under the name that the previous stage gave its output. The hull
   // therefore uses the vertex stage's output table as its input table, and the domain stage uses
   // the hull's, entries included.
   if (b.stage == URGO_STAGE_GEOM) {
      GLShaderURGO_PassThroughTableSet(&b.inputSet);
   } else if (b.stage == URGO_STAGE_HULL) {
      GLShaderTableSet vs;
      GLShaderURGO_InitTableSet(&vs, URGO_STAGE_VERT, true);
      b.inputSet.input = vs.output;
   } else if (b.stage == URGO_STAGE_DOMA) {
      GLShaderTableSet hs;
      GLShaderURGO_InitTableSet(&hs, URGO_STAGE_HULL, false);
      b.inputSet.input = hs.output;
      b.inputSet.entries = hs.entries;
   }
   GLShaderURGO_InitTableSet(&b.outputSet, b.stage,
                             b.stage == URGO_STAGE_HULL ? false : build->geometryFollows ||
                                                                     (b.stage == URGO_STAGE_VERT &&
                                                                      build->tessellation));

   // Has to run before anything is written, since the added outputs count in the declarations that
   // follow, and after both table sets are ready, since it compares names through them.
   AppendHullPassThrough(&b);
   EmitExtensions(&b);
   EmitRegisterArrays(&b);
   EmitSystemValues(&b);

   if (b.stage == URGO_STAGE_HULL) {
      // Prototypes let main() come before the translated functions, whose text follows this one.
      // The hull has a control function and a function per later phase, and the other stages have
      // a single shader_fn.
      Printf(&b.text, "void hull_ctrl();\n");
      for (uint32_t i = 0; i < b.sh->phaseFunctions; i++) {
         Printf(&b.text, "void hull_fn_%d();\n", (int)i);
      }
   } else {
      if (b.u->flagsB & 0x08) {
         Printf(&b.text, "uniform uint numRTSamples;\nuniform bool samplePatternRT;\n");
      }
      Printf(&b.text, "void shader_fn();\n");
   }
   if (b.stage != URGO_STAGE_COMP) {
      EmitInputDeclarations(&b);
      EmitOutputDeclarations(&b);
      EmitStreamVariables(&b);
   }
   EmitPatchConstants(&b);
   EmitConstants(&b);
   EmitStageSpecifics(&b);
   if (b.stage == URGO_STAGE_FRAG) {
      EmitPixelConversions(&b);
   }

   GLShaderStageState state;
   InitStageState(&b, &state);

   if (b.stage == URGO_STAGE_GEOM) {
      EmitGeometryEmitMacro(&b, &state);
   }

   bool pulled = HasPulledInputs(&b);
   if (pulled) {
      Printf(&b.text, "%s", kHalfToFloat);
   }
   Printf(&b.text, "void main(){\n");
   if (pulled) {
      Printf(&b.text, "uint attr_values[16];\nvec4 attrValue = vec4(0.0, 0.0, 0.0, 1.0);\n");
   }
   if (b.stage == URGO_STAGE_FRAG && HasFlag(&b, GLVARIANT_STIPPLE) &&
       !HasFlag(&b, GLVARIANT_SMOOTH_LINES)) {
      // The pattern repeats each stippleFactor units along the line and is read as 16 bits. With a
      // factor of 2, coordinate 5.25 gives fract(2.625) * 16 = 10, so bit 10 decides. Testing this
      // first spares the body's work for fragments in a gap.
      Printf(&b.text, "int bit = 1 << int(fract(stippleCoord / stippleFactor) * 16.0);\n"
                      "if ((stipplePattern & bit) == 0) {\ndiscard;\n}\n");
   }
   EmitInputPrologue(&b);
   if (b.stage == URGO_STAGE_HULL) {
      // The order is fixed: the control-point phase leaves its outputs in O, COPY_OCP stores them
      // in the per-vertex outputs, and the barrier waits for the other invocations. Only then may
      // the patch-constant phases read any control point.
      Printf(&b.text, "hull_ctrl();\n\nCOPY_OCP();\nBARRIER();\n\n");
      for (uint32_t i = 0; i < b.sh->phaseFunctions; i++) {
         Printf(&b.text, "hull_fn_%d();\n", (int)i);
      }
   } else {
      Printf(&b.text, "shader_fn();\n");
   }
   // A geometry shader has stored its outputs at each emit, and a compute shader has no outputs of
   // this kind.
   if (b.stage != URGO_STAGE_GEOM && b.stage != URGO_STAGE_COMP) {
      EmitOutputEpilogue(&b, &state);
   }
   Printf(&b.text, "}\n");
   EmitResources(&b);
   if (b.failed) {
      DynBuf_Destroy(&b.text);
      return NULL;
   }
   return GLShaderURGO_FinishText(&b.text);
}
