/*
 * GLShaderURGOMain.cpp --
 *
 *    The interface between GLSL stages: the semantic name tables, the
 *    names of declared varyings, pass-through declarations and copies, and
 *    the geometry shaders generated for point sprites and for wide,
 *    anti-aliased and stippled lines when the guest binds no geometry
 *    shader. The generated shaders are whole texts, built from the vertex
 *    shader's output declarations so that every varying passes through.
 *
 *    Runs on the thread that owns the GL context, under the GL lock.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "GLManager.h"
#include "GLShaderURGOCommon.h"
#include "keshGL.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "strutil.h"

namespace {

// Row fields are name, kind, built-in flag, indexed flag and component count. Kind 1 makes
// EmitOutputValue cast to int and kind 2 to uint. NONE has a null name and a count of 0, so
// VaryingName hands back an empty mask for it.
#define USER(name, indexed, count) {name, 0, 0, indexed, count}
#define BUILTIN(name, kind, indexed, count) {name, kind, 1, indexed, count}
#define NONE {NULL, 0, 0, 0, 0}

/* Outputs that feed the pixel stage (and the pixel side of a generated GS). */
const GLShaderSemanticEntry kToPixel[GLSL_SEMANTIC_TABLE] = {
   BUILTIN("gl_Position", 0, 0, 4), USER("fs_color", 1, 4), USER("fs_fog", 0, 4),
   BUILTIN("gl_PointSize", 0, 0, 1), USER("fs_generic", 1, 4), USER("fs_normal", 0, 4),
   BUILTIN("gl_PrimitiveID", 1, 0, 1), NONE, USER("fs_blendweight", 1, 4),
   USER("fs_blendindices", 1, 4), USER("fs_tangent", 1, 4), USER("fs_binormal", 1, 4),
   USER("fs_tessfactor", 1, 4), USER("fs_depth", 1, 4), NONE,
   {"fs_viewportIndex", 1, 0, 0, 1}, NONE, {"fs_layer", 1, 0, 0, 1},
   BUILTIN("gl_ClipDistance", 0, 1, 1), USER("fs_culldistance", 0, 4), NONE,
};

/* Outputs that feed a geometry stage, and the inputs of one. */
const GLShaderSemanticEntry kToGeometry[GLSL_SEMANTIC_TABLE] = {
   USER("gs_position", 0, 4), USER("gs_color", 1, 4), USER("gs_fog", 0, 4),
   USER("gs_pointSize", 0, 1), USER("gs_generic", 1, 4), USER("gs_normal", 0, 4),
   BUILTIN("gl_PrimitiveIDIn", 1, 0, 1), NONE, USER("gs_blendweight", 1, 4),
   USER("gs_blendindices", 1, 4), USER("gs_tangent", 1, 4), USER("gs_binormal", 1, 4),
   USER("gs_tessfactor", 1, 4), USER("gs_depth", 1, 4), NONE, NONE, NONE, NONE,
   /* Clip distances travel to a geometry stage whole, one varying per register. */
   USER("gs_ClipDistance", 1, 4), USER("gs_culldistance", 0, 4), NONE,
};

/* Pixel outputs: one name, the render target appended. */
const GLShaderSemanticEntry kPixelOutputs[GLSL_SEMANTIC_TABLE] = {
   NONE, USER("fragColor", 1, 4), NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE,
   NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE,
};

/* Hull outputs and domain inputs, with the tessellation factors. */
const GLShaderSemanticEntry kHullToDomain[33] = {
   USER("ds_position", 0, 4), USER("ds_color", 1, 4), USER("ds_fog", 0, 4),
   BUILTIN("gl_PointSize", 0, 0, 1), USER("ds_generic", 1, 4), USER("ds_normal", 0, 4),
   BUILTIN("gl_PrimitiveID", 1, 0, 1), NONE, USER("ds_blendweight", 1, 4),
   USER("ds_blendindices", 1, 4), USER("ds_tangent", 1, 4), USER("ds_binormal", 1, 4),
   USER("ds_tessfactor", 1, 4), USER("ds_depth", 1, 4), NONE, NONE, NONE, NONE,
   BUILTIN("gl_ClipDistance", 0, 1, 1), USER("ds_culldistance", 0, 4), NONE,
   BUILTIN("gl_TessLevelOuter[0]", 0, 0, 1), BUILTIN("gl_TessLevelOuter[1]", 0, 0, 1),
   BUILTIN("gl_TessLevelOuter[2]", 0, 0, 1), BUILTIN("gl_TessLevelOuter[3]", 0, 0, 1),
   BUILTIN("gl_TessLevelInner[0]", 0, 0, 1), BUILTIN("gl_TessLevelInner[1]", 0, 0, 1),
   BUILTIN("gl_TessLevelOuter[0]", 0, 0, 1), BUILTIN("gl_TessLevelOuter[1]", 0, 0, 1),
   BUILTIN("gl_TessLevelOuter[2]", 0, 0, 1), BUILTIN("gl_TessLevelInner[0]", 0, 0, 1),
   BUILTIN("gl_TessLevelOuter[1]", 0, 0, 1), BUILTIN("gl_TessLevelOuter[0]", 0, 0, 1),
};

/* Pixel inputs: the names of the outputs feeding the pixel stage, with the pixel built-ins. */
const GLShaderSemanticEntry kPixelInputs[GLSL_SEMANTIC_TABLE] = {
   {"gl_FragCoord", 0, 1, 0, 4}, {"fs_color", 0, 0, 1, 4}, {"fs_fog", 0, 0, 0, 4},
   {NULL, 0, 0, 0, 0}, {"fs_generic", 0, 0, 1, 4}, {"fs_normal", 0, 0, 0, 4},
   {"gl_PrimitiveID", 1, 1, 0, 1}, {NULL, 0, 0, 0, 0}, {"fs_blendweight", 0, 0, 1, 4},
   {"fs_blendindices", 0, 0, 1, 4}, {"fs_tangent", 0, 0, 1, 4}, {"fs_binormal", 0, 0, 1, 4},
   {"fs_tessfactor", 0, 0, 1, 4}, {"fs_depth", 0, 0, 1, 4}, {"gl_SampleID", 1, 1, 0, 1},
   {"fs_viewportIndex", 1, 0, 0, 1}, {NULL, 0, 0, 0, 0}, {"fs_layer", 1, 0, 0, 1},
   {"gl_ClipDistance", 0, 1, 1, 1}, {"fs_culldistance", 0, 0, 0, 4},
   {"gl_FrontFacing?-1:0", 1, 1, 0, 1},
};

#undef USER
#undef BUILTIN
#undef NONE

/* The writable tables the names are read from, patched for the host at start. */
GLShaderSemanticEntry gToPixel[GLSL_SEMANTIC_TABLE];
// Must hold the same names as gToPixel wherever the pixel stage reads what an earlier stage
// writes, since GL links varyings by name. InitSemanticTables patches the two together for that
// reason.
GLShaderSemanticEntry gPixelInputs[GLSL_SEMANTIC_TABLE];
/* Pixel inputs of point sprites: texture coordinates read the point coordinate. */
GLShaderSemanticEntry gPixelSprite[GLSL_SEMANTIC_TABLE];
/* The same after the generated point-sprite geometry shader, which may emulate it. */
GLShaderSemanticEntry gPixelSpriteGS[GLSL_SEMANTIC_TABLE];
/*
 * The to-pixel table of a vertex and of a domain stage: a vertex stage
 * writes gl_Layer only with GL_ARB_shader_viewport_layer_array or
 * GL_AMD_vertex_shader_layer, gl_ViewportIndex only with the first, a
 * domain stage either only with the first. Where it may not, the entry
 * stays the plain varying, which the pixel stage (reading the built-in)
 * never reads: the value is dropped, with a warning at the stage build.
 */
GLShaderSemanticEntry gVertexToPixel[GLSL_SEMANTIC_TABLE];
// A copy of the patched gToPixel in which the layer and viewport rows may go back to their plain
// varyings, independently of the vertex stage's copy.
GLShaderSemanticEntry gDomainToPixel[GLSL_SEMANTIC_TABLE];
// Set at the end of GLShaderURGO_InitSemanticTables. Until then the writable tables are all zero.
bool gTablesReady;

// Builds the tables on first use, so the accessors work even if nobody called the initialiser. The
// extension flags and the config are sampled at that moment, and a later change to them shows only
// after the initialiser runs again.
void
TablesReady(void)
{
   if (!gTablesReady) {
      GLShaderURGO_InitSemanticTables();
   }
}

// Indexed by a component mask with x = 1, y = 2, z = 4, w = 8, so mask 5 gives "_xz". The full
// mask gives an empty string because an unsplit varying keeps its plain name. Used to name the
// pieces of a varying that is captured in parts.
const char *const kUnderscoreSuffix[16] = {
   "", "_x", "_y", "_xy", "_z", "_xz", "_yz", "_xyz",
   "_w", "_xw", "_yw", "_xyw", "_zw", "_xzw", "_yzw", "",
};

/* Semantics past the tables: named after the register array. */
const GLShaderSemanticEntry kBeyondTable = {NULL, 0, 1, 1, 0};

// Same indexing as the underscore table, but as a swizzle. Masks 0 and 15 both give no swizzle,
// meaning the whole register.
const char *const kDotSuffix[16] = {
   "", ".x", ".y", ".xy", ".z", ".xz", ".yz", ".xyz",
   ".w", ".xw", ".yw", ".xyw", ".zw", ".xzw", ".yzw", "",
};
// Indexed by a number of components, as returned by Count, not by a mask: mask .yw has two
// components and becomes a vec2.
const char *const kTypes[5] = {"", "float", "vec2", "vec3", "vec4"};

// __builtin_ctz is undefined for 0, hence the guard.
uint32_t
LowestBit(uint32_t mask)
{
   return mask == 0 ? 0 : (uint32_t)__builtin_ctz(mask);
}

// Narrows a declared mask to the width its semantic allows, keeping a window of count components
// that starts at the lowest declared one. Mask 14 (.yzw) with count 2 gives (3 << 1) & 14 = 6,
// which is .yz.
uint32_t
LimitMask(uint32_t mask, uint32_t count)
{
   if (mask == 0) {
      return 0;
   }
   // A count of 0 makes the window empty, so rows without a width yield 0 whatever was declared.
   // The final & 0xF cuts off a window shifted past w.
   return mask & (((1u << count) - 1) << LowestBit(mask)) & 0xF;
}

// Number of components in a mask. Bits above the fourth are ignored, so callers may pass a wider
// value.
uint32_t
Count(uint32_t mask)
{
   return (uint32_t)__builtin_popcount(mask & 0xF);
}

// The attribute lets the compiler check the arguments against the format string.
void
Printf(DynBuf *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Formats into a local buffer first and appends the result as one string. A single call can add at
// most 1023 characters and the rest is cut off, so long shader texts go straight to
// StrUtil_SafeDynBufPrintf instead.
void
Printf(DynBuf *b, const char *fmt, ...)
{
   char piece[1024];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(piece, sizeof piece, fmt, ap);
   va_end(ap);
   StrUtil_SafeDynBufPrintf(b, "%s", piece);
}

// Turns an interpolation mode into a GLSL qualifier with its trailing space, ready to be placed
// before "out". Centroid is reported through the flag and not in the text, so the caller has to
// add that keyword itself.
const char *
Interpolation(uint32_t mode, bool *flat, bool *centroid)
{
   *flat = mode == URGO_INTERP_CONSTANT;
   *centroid = mode == URGO_INTERP_LINEAR_CENTROID || mode == URGO_INTERP_PERSPECTIVE_CENTROID;
   if (mode == URGO_INTERP_CONSTANT) {
      return "flat ";
   }
   // The sample variant gets the same word as plain linear, with no sample qualifier. Modes not
   // named in this function, perspective centroid included, end up as smooth.
   if (mode == URGO_INTERP_LINEAR || mode == URGO_INTERP_LINEAR_CENTROID ||
       mode == URGO_INTERP_LINEAR_SAMPLE) {
      return "noperspective ";
   }
   return "smooth ";
}

// Finds the pixel input that reads a given output, matching the low six bits of the semantic and
// the semantic index. The higher bits are declaration flags and may differ between the stages.
// NULL means there is no pixel shader or it does not read this output; the result points into the
// pixel usage and lives as long as that does.
const GLShaderDeclEntry *
FindPixelInput(const GLShaderUsage *pixel, const GLShaderDeclEntry *decl)
{
   if (pixel == NULL) {
      return NULL;
   }
   for (uint32_t i = 0; i < pixel->inputDeclCount && i < GLSL_MAX_DECLS; i++) {
      const GLShaderDeclEntry *e = &pixel->inputs[i];
      if ((e->semantic & 0x3F) == (decl->semantic & 0x3F) &&
          e->semanticIndex == decl->semanticIndex) {
         return e;
      }
   }
   return NULL;
}

// Writes the GLSL helper that converts a guest clip position to the GL's conventions. It defines a
// uniform and a function, so it may appear once per shader and must come before the first call of
// xform_adjust_coordinate_system.
void
GLShaderURGO_EmitCoordinateAdjust(DynBuf *b, bool pixelCentre)
{
   StrUtil_SafeDynBufPrintf(b, "uniform vec2 PixelCenterAdjustment;\n"
                               "vec4 xform_adjust_coordinate_system(vec4 position) {\n");
   // The offset is multiplied by w so that it is still a constant shift after the divide by w. It
   // is applied before the y flip below, and so is given in the guest's orientation.
   if (pixelCentre) {
      StrUtil_SafeDynBufPrintf(b, "position.xy += position.w * PixelCenterAdjustment.xy;\n");
   }
   // Without clip control the helper flips y and remaps depth from 0..w to -w..w as 2z - w. With w
   // = 1, z = 0 becomes -1 and z = 1 stays 1. With the extension the position keeps its y and z
   // here.
   if (!keshExt_GL_ARB_clip_control.present) {
      StrUtil_SafeDynBufPrintf(b, "position = vec4(position.x,-position.y,position.z + "
                                  "position.z - position.w,position.w);\n");
   }
   StrUtil_SafeDynBufPrintf(b, "return position;}\n");
}

// GLSL wants the version directive ahead of everything but comments and white space, so this text
// has to be the first thing put in the buffer.
const char *
VersionLine(void)
{
   return glManager.glsl400 ? "#version 400\n" : "#version 150\n";
}

/* The pass-through interface of a generated geometry shader. */
struct PassThrough {
   // Borrowed pointers: the vertex shader and the pixel usage must outlive the build. The pixel
   // usage may be NULL, in which case the outputs are declared smooth.
   const GLShader *vs;
   const GLShaderUsage *pixel;
   GLShaderTableSet set;
   // Indexed like the vertex shader's output declarations. Filled by EmitPassThroughDeclarations
   // and read by EmitPassThroughCopies, so the two must run in that order.
   bool flat[GLSL_MAX_DECLS];
   // True once a point-size output was met among the declarations, which means gs_pointSize0
   // exists in the generated text and may be referenced.
   bool writesPointSize;
};

// Clears the struct first, so the flat flags and writesPointSize start false, then picks the
// tables that name geometry inputs and pixel-bound outputs.
void
PassThroughInit(PassThrough *p, const GLShader *vs, const GLShaderUsage *pixel)
{
   memset(p, 0, sizeof *p);
   p->vs = vs;
   p->pixel = pixel;
   GLShaderURGO_PassThroughTableSet(&p->set);
}

// Bounds the declared count by the array size, so loops over outputs and flat stay inside both
// arrays.
uint32_t
OutputCount(const PassThrough *p)
{
   uint32_t n = p->vs->usage.outputDeclCount;
   return n > (uint32_t)GLSL_MAX_DECLS ? (uint32_t)GLSL_MAX_DECLS : n;
}

// Declares the inputs first and then the outputs, one pair per vertex shader output. It also
// records what the later steps depend on: whether a point size arrives and which outputs are flat.
// Call it before EmitPassThroughCopies and before reading writesPointSize.
void
EmitPassThroughDeclarations(DynBuf *b, PassThrough *p)
{
   uint32_t n = OutputCount(p);
   for (uint32_t i = 0; i < n; i++) {
      bool flat;
      // The flat result is dropped here because the input side reports false; the real value comes
      // from the output pass below.
      GLShaderURGO_EmitPassThroughDeclaration(b, 0, &p->vs->usage.outputs[i], p->pixel, &p->set,
                                               &flat);
      if ((p->vs->usage.outputs[i].semantic & 0x3F) == URGO_SEM_PSIZE) {
         p->writesPointSize = true;
      }
   }
   for (uint32_t i = 0; i < n; i++) {
      GLShaderURGO_EmitPassThroughDeclaration(b, 1, &p->vs->usage.outputs[i], p->pixel, &p->set,
                                               &p->flat[i]);
   }
}

// Emits one full set of assignments for a vertex about to be emitted; vertex is the subscript
// text, such as "[1]". Callers repeat it ahead of each EmitVertex, because GLSL leaves the outputs
// of a geometry shader undefined after that call.
void
EmitPassThroughCopies(DynBuf *b, const PassThrough *p, const char *vertex, bool adjust,
                      bool skipPointSize)
{
   uint32_t n = OutputCount(p);
   for (uint32_t i = 0; i < n; i++) {
      const GLShaderDeclEntry *d = &p->vs->usage.outputs[i];
      char in[256];
      uint32_t mask;
      GLShaderURGO_VaryingName(d, 0, &p->set, NULL, 0, in, sizeof in, &mask);
      uint32_t semantic = d->semantic & 0x3F;
      // Distances need their own path when the output is a built-in array of floats, as a vec4
      // cannot be assigned to it in one go. Cull distances without the built-in are plain varyings
      // and take the ordinary copy below.
      if ((semantic == URGO_SEM_CLIP_DISTANCE || semantic == URGO_SEM_CULL_DISTANCE) &&
          p->set.output[semantic].builtin) {
         /* One entry per component, numbered as the vertex stage's clip mask counts them. */
         uint32_t entry = GLShaderURGO_DistanceFirst(p->vs->usage.outputs,
                                                     p->vs->usage.outputDeclCount, d, semantic);
         /* The varying packs the declared components from its first one on. */
         uint32_t k = 0;
         // For a first clip register declared as .yw, the input is a vec2 and the output entries
         // are 0 and 1: entry 0 takes the first component of the vec2 and entry 1 the second.
         // Hence k counts packed components while c walks the register's. Entries past the eighth
         // are dropped.
         for (uint32_t c = 0; c < 4 && entry < 8; c++) {
            if (mask & (1u << c)) {
               char select[3] = {'.', kGLSLComponents[k], '\0'};
               // A varying with one component is a float, which cannot be swizzled in these GLSL
               // versions, so the selector is left out.
               StrUtil_SafeDynBufPrintf(b, "%s[%u] = %s%s%s;\n",
                                        p->set.output[semantic].name, entry, in, vertex,
                                        Count(mask) > 1 ? select : "");
               entry++;
               k++;
            }
         }
         continue;
      }
      GLShaderURGO_EmitPassThroughCopy(b, d, &p->set, vertex, adjust, skipPointSize, p->flat[i]);
   }
}

}  // namespace


// Ends a build: terminates the text, copies it into transient GL memory and destroys the buffer.
// The caller owns the returned string, and the buffer must not be used again without a new
// DynBuf_Init.
char *
GLShaderURGO_FinishText(DynBuf *b)
{
   // The buffer holds bytes without a terminator, and the string copy below would run past its end
   // without this zero.
   DynBuf_SafeAppend(b, "", 1, __FILE__, __LINE__);
   char *text = QELMemMgr_Strdup(QELMemKind_GLTransient, (const char *)DynBuf_Get(b));
   DynBuf_Destroy(b);
   return text;
}

// Both the table patch and the extension directive ask this function, so a shader that names
// gl_CullDistance also gets the directive.
bool
GLShaderURGO_HasCullBuiltin(void)
{
   /*
    * The loader's extension table has no cull-distance row; GL 4.5 made
    * it core, and its drivers accept the extension under older versions.
    */
   return KeshGL_HasGLVersion(4, 5);
}


// Must be called right after the version line, since GLSL allows an extension directive only ahead
// of real tokens. A NULL usage writes nothing, and one cull distance on either side of the stage
// is enough to need the line.
void
GLShaderURGO_EmitCullExtension(DynBuf *b, const GLShaderUsage *u)
{
   if (!GLShaderURGO_HasCullBuiltin() || u == NULL) {
      return;
   }
   bool cull = false;
   for (uint32_t i = 0; i < u->inputDeclCount && i < GLSL_MAX_DECLS && !cull; i++) {
      cull = (u->inputs[i].semantic & 0x3F) == URGO_SEM_CULL_DISTANCE;
   }
   for (uint32_t i = 0; i < u->outputDeclCount && i < GLSL_MAX_DECLS && !cull; i++) {
      cull = (u->outputs[i].semantic & 0x3F) == URGO_SEM_CULL_DISTANCE;
   }
   if (cull) {
      // The "enable" behaviour makes an unsupported extension a warning; "require" would fail the
      // compile.
      StrUtil_SafeDynBufPrintf(b, "#extension GL_ARB_cull_distance : enable\n");
   }
}


// Names for a geometry shader placed between a vertex and a pixel stage. The inputs use the same
// table InitTableSet gives a stage built with toGeometry, which is what makes the two link. The
// outputs use gToPixel and not the vertex copy, because a geometry stage may write the layer and
// viewport itself.
void
GLShaderURGO_PassThroughTableSet(GLShaderTableSet *set)
{
   set->input = kToGeometry;
   TablesReady();
   set->output = gToPixel;
   set->inputArray = "V";
   set->outputArray = "V";
   set->stage = URGO_STAGE_GEOM;
   set->entries = GLSL_SEMANTIC_TABLE;
}


/* The output side of a stage: to a geometry stage, to a domain stage or to the pixel stage. */
GLShaderSemanticEntry g_VS_InputSemantics[33];


/* Whether a stage feeding the pixel stage may write gl_Layer / gl_ViewportIndex itself. */
bool
GLShaderURGO_StageWritesLayer(uint32_t stage)
{
   if (!KESH_HAS(GL_ARB_fragment_layer_viewport)) {
      return false;   /* the pixel stage reads the varying, no built-in is written */
   }
   // The answer decides whether InitSemanticTables leaves the built-in gl_Layer in that stage's
   // table. Stages other than vertex and domain may write it without a further extension.
   switch (stage) {
   case URGO_STAGE_VERT:
      return KESH_HAS(GL_ARB_shader_viewport_layer_array) || KESH_HAS(GL_AMD_vertex_shader_layer);
   case URGO_STAGE_DOMA:
      return KESH_HAS(GL_ARB_shader_viewport_layer_array);
   default:
      return true;
   }
}


bool
GLShaderURGO_StageWritesViewport(uint32_t stage)
{
   // Without this extension the index travels as the plain varying fs_viewportIndex0, and a
   // geometry stage additionally writes the built-in through EmitLayerViewportCopy.
   if (!KESH_HAS(GL_ARB_fragment_layer_viewport)) {
      return false;
   }
   return stage == URGO_STAGE_VERT || stage == URGO_STAGE_DOMA
             ? KESH_HAS(GL_ARB_shader_viewport_layer_array)
             : true;
}


// Rebuilds the writable tables from the constant ones. The order matters: each derived table is
// copied from one that is already patched, so gToPixel comes before the vertex and domain copies
// and gPixelInputs before the two sprite tables. It needs the extension flags, the GL version and
// the config to be settled beforehand.
void
GLShaderURGO_InitSemanticTables(void)
{
   memcpy(gToPixel, kToPixel, sizeof gToPixel);
   memcpy(gPixelInputs, kPixelInputs, sizeof gPixelInputs);
   memset(g_VS_InputSemantics, 0, sizeof g_VS_InputSemantics);
   g_VS_InputSemantics[URGO_SEM_INSTANCEID] = {"gl_InstanceID", 1, 1, 0, 1};
   // Flagged as built-in although it has no gl_ prefix: that flag keeps VaryingName from appending
   // a 0 to the name.
   g_VS_InputSemantics[URGO_SEM_VERTEXID] = {"vertexID", 1, 1, 0, 1};
   if (KESH_HAS(GL_ARB_fragment_layer_viewport)) {
      /* The pixel stage reads the geometry stage's layer and viewport as built-ins. */
      static const GLShaderSemanticEntry kViewport = {"gl_ViewportIndex", 1, 1, 0, 1};
      static const GLShaderSemanticEntry kLayer = {"gl_Layer", 1, 1, 0, 1};
      // The rows are replaced on both sides at once. Changing one table alone would leave the
      // pixel stage reading a name that nobody writes.
      gToPixel[15] = kViewport;
      gToPixel[17] = kLayer;
      gPixelInputs[15] = kViewport;
      gPixelInputs[17] = kLayer;
   }
   if (GLShaderURGO_HasCullBuiltin()) {
      /* Cull distances go to the built-in, which culls; without it they only travel. */
      static const GLShaderSemanticEntry kCull = {"gl_CullDistance", 0, 1, 1, 1};
      gToPixel[URGO_SEM_CULL_DISTANCE] = kCull;
      gPixelInputs[URGO_SEM_CULL_DISTANCE] = kCull;
   }
   // Both copies are taken after the patches above and then restricted; taken earlier, they would
   // miss the built-in names altogether.
   memcpy(gVertexToPixel, gToPixel, sizeof gVertexToPixel);
   memcpy(gDomainToPixel, gToPixel, sizeof gDomainToPixel);
   if (!GLShaderURGO_StageWritesLayer(URGO_STAGE_VERT)) {
      gVertexToPixel[URGO_SEM_LAYER] = kToPixel[URGO_SEM_LAYER];
   }
   if (!GLShaderURGO_StageWritesViewport(URGO_STAGE_VERT)) {
      gVertexToPixel[URGO_SEM_VIEWPORTINDEX] = kToPixel[URGO_SEM_VIEWPORTINDEX];
   }
   if (!GLShaderURGO_StageWritesLayer(URGO_STAGE_DOMA)) {
      gDomainToPixel[URGO_SEM_LAYER] = kToPixel[URGO_SEM_LAYER];
   }
   if (!GLShaderURGO_StageWritesViewport(URGO_STAGE_DOMA)) {
      gDomainToPixel[URGO_SEM_VIEWPORTINDEX] = kToPixel[URGO_SEM_VIEWPORTINDEX];
   }
   memcpy(gPixelSprite, gPixelInputs, sizeof gPixelSprite);
   // Not indexed and two components wide, so texture coordinates of whatever index read the same
   // point coordinate, and a declared .xyzw is narrowed to .xy.
   gPixelSprite[URGO_SEM_GENERIC] = {"gl_PointCoord", 0, 1, 0, 2};
   memcpy(gPixelSpriteGS, gPixelSprite, sizeof gPixelSpriteGS);
   if (qelGlobals.config.qel_gl_emulatePointSprite) {
      /* Not indexed: every texture coordinate reads the one the quad carries. */
      gPixelSpriteGS[URGO_SEM_GENERIC] = {"fs_PointCoord", 0, 0, 0, 2};
   }
   gTablesReady = true;
}


// Returns the shared table itself, not a copy; its rows change in place if the tables are
// initialised again.
const GLShaderSemanticEntry *
GLShaderURGO_PixelInputTable(void)
{
   TablesReady();
   return gPixelInputs;
}


// spriteGeometry tells whether the generated point-sprite geometry shader precedes the pixel
// stage. The two tables differ only when point-sprite emulation is configured.
const GLShaderSemanticEntry *
GLShaderURGO_PointSpriteInputTable(bool spriteGeometry)
{
   TablesReady();
   return spriteGeometry ? gPixelSpriteGS : gPixelSprite;
}


// Fills every field of the set, so the caller need not clear it. The pixel and hull stages are
// decided first and ignore toGeometry; other stages get the geometry names when a geometry stage
// follows and their own pixel-bound table when not.
void
GLShaderURGO_InitTableSet(GLShaderTableSet *set, uint32_t stage, bool toGeometry)
{
   TablesReady();
   set->input = gToPixel;
   set->inputArray = "V";
   set->outputArray = "O";
   set->stage = stage;
   set->entries = GLSL_SEMANTIC_TABLE;
   if (stage == URGO_STAGE_FRAG) {
      set->output = kPixelOutputs;
   } else if (stage == URGO_STAGE_HULL) {
      // The tessellation factors take rows 21 to 32 of this table, so the bound that VaryingName
      // checks has to grow with it.
      set->output = kHullToDomain;
      set->entries = 33;
   } else if (toGeometry) {
      set->output = kToGeometry;
   } else {
      set->output = stage == URGO_STAGE_VERT   ? gVertexToPixel
                    : stage == URGO_STAGE_DOMA ? gDomainToPixel
                                               : gToPixel;
   }
}


// Writes the right-hand side of an assignment, and with complete set also the closing text.
// Registers are float vectors that carry raw bits, so integer outputs are bit-cast and not
// converted. A layer in register 3 of a vertex stage comes out as floatBitsToInt(O[3].x); and a
// two-component colour as CONVERTOUTPUT0(O[0]).xy; in a pixel stage.
void
GLShaderURGO_EmitOutputValue(GLShaderStageState *state, const GLShaderSemanticEntry *entry,
                             const GLShaderDeclEntry *decl, bool complete, uint32_t mask)
{
   DynBuf *b = state->text;
   bool pixel = state->stage == URGO_STAGE_FRAG;
   bool tess = (decl->semantic & GLSL_DECL_TESS) != 0;
   bool integer = complete && (entry->kind == 1 || entry->kind == 2);
   if (pixel) {
      Printf(b, "CONVERTOUTPUT%u(", decl->semanticIndex);
   }
   if (integer) {
      Printf(b, "%s", entry->kind == 1 ? "floatBitsToInt(" : "floatBitsToUint(");
   }
   // Register 31 becomes patch_const_varying1, subscripted by the invocation.
   if (tess && decl->reg >= 30) {
      /* Past the patch array these travel per vertex (see the patch declarations). */
      Printf(b, "patch_const_varying%u[gl_InvocationID]%s", decl->reg - 30u,
             kDotSuffix[(decl->interpMask >> 4) & 0xF]);
   } else if (tess) {
      Printf(b, "patch_const[%u]%s", decl->reg, kDotSuffix[(decl->interpMask >> 4) & 0xF]);
   } else {
      Printf(b, "O[%u]", decl->reg);
   }
   uint32_t semantic = decl->semantic & 0x3F;
   // A built-in has a fixed width and must be assigned whole, so gl_Position takes all four
   // components even when the guest declares three. Semantics 15, 17, 18 and 19 (viewport, layer,
   // clip and cull distance) keep the declared mask, because their value may sit in a component
   // other than x.
   if (entry->builtin && semantic != 15 && semantic != 17 && semantic != 18 && semantic != 19) {
      mask = (1u << entry->count) - 1;
   }
   // Pixel outputs get their swizzle after the macro's closing bracket further down, and
   // tessellation values already carry theirs.
   if (!pixel && !tess) {
      Printf(b, "%s", kDotSuffix[mask & 0xF]);
   }
   if (integer) {
      Printf(b, ")");
   }
   if (complete) {
      if (pixel) {
         Printf(b, ")%s;\n", kDotSuffix[mask & 0xF]);
      } else if (state->stage == URGO_STAGE_GEOM) {
         // The backslash joins the line to the next one, so a geometry stage's output assignments
         // form one logical line. A statement added there without it would break the chain.
         Printf(b, ";\\\n");
      } else {
         Printf(b, ";\n");
      }
   }
}


// Writes the built-in from the varying that was just assigned: the built-in picks the layer or
// viewport, while the pixel stage reads the varying. It has to follow the varying's assignment.
// Other semantics write nothing.
void
GLShaderURGO_EmitLayerViewportCopy(DynBuf *text, const GLShaderDeclEntry *decl, const char *name)
{
   uint32_t semantic = decl->semantic & 0x3F;
   if (semantic == URGO_SEM_LAYER) {
      Printf(text, "gl_Layer = %s;\\\n", name);
   } else if (semantic == URGO_SEM_VIEWPORTINDEX) {
      Printf(text, "gl_ViewportIndex = %s;\\\n", name);
   }
}


/* GL has eight clip distances, the guest's two registers of four. */
#define GLSL_CLIP_DISTANCES 8

// Index of the first built-in entry for a distance register: the components declared by earlier
// registers of the same semantic, added up. If the first register declares .xyz, the second starts
// at entry 3. Patch and tessellation declarations are left out.
uint32_t
GLShaderURGO_DistanceFirst(const GLShaderDeclEntry *decls, uint32_t count,
                           const GLShaderDeclEntry *decl, uint32_t semantic)
{
   uint32_t n = 0;
   // The search ends on pointer identity, so decl must point into decls; a copy of the entry would
   // count all the registers, its own included.
   for (uint32_t i = 0; i < count && i < GLSL_MAX_DECLS && &decls[i] != decl; i++) {
      if ((decls[i].semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) == 0 &&
          (decls[i].semantic & 0x3F) == semantic) {
         n += Count(decls[i].interpMask >> 4);
      }
   }
   // A result of 8 means no room is left, and the copy loops, which run while the entry is below
   // 8, then write nothing.
   return n < GLSL_CLIP_DISTANCES ? n : GLSL_CLIP_DISTANCES;
}


uint32_t
GLShaderURGO_ClipDistanceFirst(const GLShaderDeclEntry *decls, uint32_t count,
                               const GLShaderDeclEntry *decl)
{
   return GLShaderURGO_DistanceFirst(decls, count, decl, URGO_SEM_CLIP_DISTANCE);
}


/*
 * The clip-distance built-in is a scalar per entry: each declared
 * component of the register goes to its own entry, numbered as the
 * program's clip-distance mask enables them.
 */
static void
EmitClipDistanceCopy(GLShaderStageState *state, const GLShaderDeclEntry *decl)
{
   uint32_t semantic = decl->semantic & 0x3F;
   const char *builtin = semantic == URGO_SEM_CULL_DISTANCE ? "gl_CullDistance" : "gl_ClipDistance";
   // Without an output list the earlier registers are unknown, and the semantic index stands in as
   // the first entry.
   uint32_t entry = state->outputs != NULL
                       ? GLShaderURGO_DistanceFirst(state->outputs, state->outputDeclCount, decl,
                                                    semantic)
                       : decl->semanticIndex;
   uint32_t mask = (decl->interpMask >> 4) & 0xF;
   // Undeclared components are skipped without using up an entry. Register 2 declared as .xz, with
   // no earlier register, gives entry 0 = O[2].x and entry 1 = O[2].z.
   for (uint32_t c = 0; c < 4 && entry < GLSL_CLIP_DISTANCES; c++) {
      if ((mask & (1u << c)) == 0) {
         continue;
      }
      // A hull stage writes the distances of its own control point, so they go through gl_out and
      // the invocation index.
      if (state->stage == URGO_STAGE_HULL) {
         Printf(state->text, "gl_out[gl_InvocationID].%s[%u] = O[%u].%c;\n", builtin, entry,
                decl->reg, kGLSLComponents[c]);
      } else {
         Printf(state->text, "%s[%u] = O[%u].%c;%s\n", builtin, entry, decl->reg,
                kGLSLComponents[c], state->stage == URGO_STAGE_GEOM ? "\\" : "");
      }
      entry++;
   }
}


// Copies one output register to where the next stage expects it. Special destinations come first
// and return early: the image store, the distance built-ins and the pieces captured by transform
// feedback splits. What is left of the mask is then written as one ordinary assignment shaped by
// the stage. For the distance numbering, decl must be an entry of state->outputs.
void
GLShaderURGO_EmitOutputAssignment(GLShaderStageState *state, const GLShaderDeclEntry *decl,
                                  const GLShaderSplitList *splits)
{
   DynBuf *b = state->text;
   char name[32];
   uint32_t remaining;
   const GLShaderSemanticEntry *e =
      GLShaderURGO_VaryingName(decl, 1, &state->set, NULL, 0, name, sizeof name, &remaining);
   uint32_t semantic = decl->semantic & 0x3F;
   // Each vertex takes outputDeclCount consecutive texels, one per register: with 4 outputs,
   // register 3 of vertex 2 lands in texel 11. The value is requested incomplete because it is
   // nested inside the call and needs neither cast nor semicolon.
   if (state->patchInputImage) {
      Printf(b, "imageStore(outputImg, gl_VertexID * %d + %d, ", (int)state->outputDeclCount,
             (int)decl->reg);
      GLShaderURGO_EmitOutputValue(state, e, decl, false, 0xF);
      Printf(b, ");\n");
      return;
   }
   if ((semantic == URGO_SEM_CLIP_DISTANCE || semantic == URGO_SEM_CULL_DISTANCE) &&
       e->builtin && state->stage != URGO_STAGE_FRAG &&
       (decl->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) == 0) {
      EmitClipDistanceCopy(state, decl);
      return;
   }
   bool matched = false;
   bool generic = (semantic & ~2u) == URGO_SEM_GENERIC;
   bool position = semantic == URGO_SEM_POSITION && state->positionThroughTempPos;
   if (splits != NULL && (generic || position)) {
      /* A captured piece keeps its own components, built-in or not. */
      GLShaderSemanticEntry piece = *e;
      piece.builtin = 0;
      // Register 1 declared .xyzw with a single split of mask 3 first gives fs_generic0_xy =
      // O[1].xy; and leaves 12 in remaining, which the final assignment writes as fs_generic0_zw.
      // With a second split of mask 12 nothing remains and the function returns here.
      for (uint32_t i = 0; i < splits->count && i < 64; i++) {
         if (splits->entries[i].reg != decl->reg) {
            continue;
         }
         uint32_t m = splits->entries[i].mask & 0xF;
         matched = true;
         if (position) {
            Printf(b, "tempPos%s = ", kDotSuffix[m]);
         } else {
            Printf(b, "%s%s = ", name, kUnderscoreSuffix[m]);
         }
         GLShaderURGO_EmitOutputValue(state, &piece, decl, true, m);
         remaining &= ~m;
      }
      if (matched && remaining == 0) {
         return;
      }
   }
   // The whole target is zeroed first so that components the guest does not write have a defined
   // value. The literal must have the type of the declared output, since GLSL does not convert a
   // vec4 to an integer vector. Targets past the eighth count as float.
   if (state->stage == URGO_STAGE_FRAG) {
      uint32_t cls = decl->semanticIndex < 8 ? state->rtClasses[decl->semanticIndex] : 0;
      if (cls == 3 || ((cls == 1 || cls == 2) && !glManager.gl44)) {
         Printf(b, "%s = ivec4(0);\n", name);
      } else if (cls == 4) {
         Printf(b, "%s = uvec4(0);\n", name);
      } else {
         Printf(b, "%s = vec4(0);\n", name);
      }
      Printf(b, "%s%s = ", name, kDotSuffix[remaining]);
   } else if (state->stage == URGO_STAGE_HULL && (decl->semantic & GLSL_DECL_PATCH) == 0) {
      // False for tessellation values and built-ins. Position and generic are tested separately
      // below, so they remain per-vertex arrays even when flagged as tessellation declarations.
      bool perVertex = (decl->semantic & GLSL_DECL_TESS) == 0 && !e->builtin;
      if (semantic == URGO_SEM_POSITION || semantic == URGO_SEM_GENERIC || perVertex) {
         /* Every declared hull varying is a per-vertex array (colour, normal ... too). */
         Printf(b, "%s[gl_InvocationID] = ", name);
      } else if (semantic == URGO_SEM_CLIP_DISTANCE || semantic == URGO_SEM_PSIZE) {
         Printf(b, "gl_out[gl_InvocationID].%s = ", name);
      } else {
         Printf(b, "%s = ", name);
      }
   } else {
      // The suffix is added only after a split took part of the register; an uncaptured varying
      // keeps its plain name.
      Printf(b, "%s%s = ", name, matched ? kUnderscoreSuffix[remaining] : "");
   }
   GLShaderURGO_EmitOutputValue(state, e, decl, true, remaining);
   // Runs after the varying has been written, because the copy reads it back by name.
   if (state->stage == URGO_STAGE_GEOM && !keshExt_GL_ARB_fragment_layer_viewport.present) {
      GLShaderURGO_EmitLayerViewportCopy(b, decl, name);
   }
}


// Tells whether an input has a source. With no previous stage there is nothing to check against
// and the answer is true. With point sprites the generic inputs count as provided even if the
// previous stage lacks them, since they read the point coordinate.
bool
GLShaderURGO_IsInputProvided(const GLShaderUsage *previous, bool pointSprites,
                             const GLShaderDeclEntry *input)
{
   if (previous == NULL) {
      return true;
   }
   for (uint32_t i = 0; i < previous->outputDeclCount && i < GLSL_MAX_DECLS; i++) {
      const GLShaderDeclEntry *o = &previous->outputs[i];
      if ((o->semantic & 0x3F) == (input->semantic & 0x3F) &&
          o->semanticIndex == input->semanticIndex) {
         return true;
      }
   }
   return pointSprites && (input->semantic & 0x3F) == URGO_SEM_GENERIC;
}


// The one place where names are formed, so both sides of an interface agree if they use matching
// tables. Side 0 is the input, side 1 the output. The four shapes are gl_ClipDistance[1],
// gl_Position, fs_generic3 and fs_fog0. The result is never NULL and points to shared table data;
// mask receives the components, which may be 0.
const GLShaderSemanticEntry *
GLShaderURGO_VaryingName(const GLShaderDeclEntry *decl, uint32_t side,
                         const GLShaderTableSet *set, const GLShaderDeclEntry *other,
                         uint32_t otherCount, char *name, size_t size, uint32_t *mask)
{
   uint32_t semantic = decl->semantic & 0x3F;
   const GLShaderSemanticEntry *table = side == 0 ? set->input : set->output;
   uint32_t entries = set->entries != 0 ? set->entries : (uint32_t)GLSL_SEMANTIC_TABLE;
   const GLShaderSemanticEntry *e = semantic < entries ? &table[semantic] : &kBeyondTable;
   // Patch constants are numbered by register and other declarations by semantic index.
   uint32_t index = (decl->semantic & GLSL_DECL_PATCH) ? decl->reg : decl->semanticIndex;
   const char *base = e->name;
   // For a semantic past the table, which is marked built-in and indexed, this yields the register
   // itself, such as O[5].
   if (base == NULL) {
      base = side == 0 ? set->inputArray : set->outputArray;
      index = decl->reg;
   }
   if (e->builtin && e->indexed) {
      snprintf(name, size, "%s[%u]", base, index);
   } else if (e->builtin) {
      snprintf(name, size, "%s", base);
   } else if (e->indexed) {
      snprintf(name, size, "%s%u", base, index);
   } else {
      // The fixed 0 is relied on by the generated shaders, which spell out gs_position0,
      // gs_pointSize0 and fs_PointCoord0 literally.
      snprintf(name, size, "%s0", base);
   }
   uint32_t count = e->count;
   // The upper four bits of interpMask hold the components, the lower four the interpolation mode.
   uint32_t m = LimitMask(decl->interpMask >> 4, count);
   // Vertex inputs are widened down to x, because an attribute delivers its components starting
   // from x: a declared .z (4) becomes 7 and a declared .y (2) becomes 3.
   if (side == 0 && set->stage == URGO_STAGE_VERT) {
      if (m & 8) {
         m = 0xF;
      } else if (m & 4) {
         m |= 3;
      } else if (m & 2) {
         m |= 1;
      }
   } else if (other != NULL) {
      for (uint32_t i = 0; i < otherCount; i++) {
         if ((other[i].semantic & 0x3F) == semantic &&
             other[i].semanticIndex == decl->semanticIndex) {
            m = LimitMask(other[i].interpMask >> 4, count);
            break;
         }
      }
   }
   *mask = m;
   return e;
}


// Declares one varying on one side of a generated geometry shader. flat is cleared before the
// early returns and can become true only for an output whose matching pixel input is constant.
// Example: generic 2, four components, constant in the pixel stage, gives "flat out vec4
// fs_generic2;".
void
GLShaderURGO_EmitPassThroughDeclaration(DynBuf *b, uint32_t side, const GLShaderDeclEntry *decl,
                                        const GLShaderUsage *pixel, const GLShaderTableSet *set,
                                        bool *flat)
{
   char name[256];
   uint32_t mask;
   *flat = false;
   const GLShaderSemanticEntry *e =
      GLShaderURGO_VaryingName(decl, side, set, NULL, 0, name, sizeof name, &mask);
   // Built-ins exist without a declaration.
   if (e->builtin) {
      return;
   }
   if (side == 0) {
      // The array has no size of its own: the input layout fixes it, so the layout line must come
      // earlier in the text.
      Printf(b, "%sin %s %s[];\n", "", kTypes[Count(mask)], name);
      return;
   }
   const GLShaderDeclEntry *in = FindPixelInput(pixel, decl);
   // An output the pixel stage does not read is still declared, because the copy step assigns it
   // regardless.
   if (in == NULL) {
      Printf(b, "%sout %s %s;\n", "smooth ", kTypes[Count(mask)], name);
      return;
   }
   /*
    * The pixel input sets the interpolation; the type stays the one the
    * pixel stage declares, which is this output's (the previous stage's)
    * own: a pixel stage reading part of it would otherwise meet a
    * narrower varying, and the copy of the whole input would not compile.
    */
   bool centroid;
   const char *q = Interpolation(in->interpMask & 0xF, flat, &centroid);
   Printf(b, centroid ? "%scentroid out %s %s;\n" : "%sout %s %s;\n", q, kTypes[Count(mask)], name);
}


// Assigns one output from one input vertex. The flat argument must be the value that the
// output-side declaration returned for the same entry.
void
GLShaderURGO_EmitPassThroughCopy(DynBuf *b, const GLShaderDeclEntry *decl,
                                 const GLShaderTableSet *set, const char *vertex, bool adjust,
                                 bool skipPointSize, bool flat)
{
   char in[256], out[256];
   uint32_t mask;
   uint32_t semantic = decl->semantic & 0x3F;
   // The point-sprite shader uses the size to build its quads and has no further need to pass it
   // on.
   if (skipPointSize && semantic == URGO_SEM_PSIZE) {
      return;
   }
   const GLShaderSemanticEntry *ie =
      GLShaderURGO_VaryingName(decl, 0, set, NULL, 0, in, sizeof in, &mask);
   GLShaderURGO_VaryingName(decl, 1, set, NULL, 0, out, sizeof out, &mask);
   if (ie->builtin) {
      Printf(b, "%s = gl_in%s.%s;\n", out, vertex, in);
   } else if (adjust && semantic == URGO_SEM_POSITION) {
      Printf(b, "%s = xform_adjust_coordinate_system(%s%s);\n", out, in, vertex);
   } else {
      // A flat output takes vertex 0 for all emitted vertices. The value is then equal across the
      // primitive, and it does not matter which vertex the GL picks as the provoking one.
      Printf(b, "%s = %s%s;\n", out, in, flat ? "[0]" : vertex);
   }
}


// Builds a geometry shader that turns points, or the three corners of point-filled triangles, into
// screen-aligned quads. The vertex shader must have been built with its outputs going to a
// geometry stage, as the text reads gs_position0. The caller owns the returned text.
char *
GLShaderURGO_BuildPointSpriteGS(const GLShader *vs, const GLShaderUsage *pixel, bool points,
                                bool pixelCentre)
{
   DynBuf b;
   DynBuf_Init(&b);
   PassThrough p;
   PassThroughInit(&p, vs, pixel);
   StrUtil_SafeDynBufPrintf(&b, "%s", VersionLine());
   GLShaderURGO_EmitCullExtension(&b, &vs->usage);
   if (points) {
      StrUtil_SafeDynBufPrintf(&b, "layout(points) in;\n"
                                   "layout(triangle_strip, max_vertices=%d) out;\n", 4);
   } else {
      // Three corners with four vertices each make the 12.
      StrUtil_SafeDynBufPrintf(&b, "layout(triangles) in;\n"
                                   "layout(triangle_strip, max_vertices=%d) out;\n", 12);
   }
   EmitPassThroughDeclarations(&b, &p);
   StrUtil_SafeDynBufPrintf(&b, "smooth out vec2 fs_PointCoord0;\nuniform vec4 ViewportDimension;\n");
   if (!points) {
      StrUtil_SafeDynBufPrintf(&b, "uniform int winding;\nuniform int cullFace;\n");
   }
   GLShaderURGO_EmitCoordinateAdjust(&b, pixelCentre);
   StrUtil_SafeDynBufPrintf(&b, "void main() {\n  vec4 pos;\n  vec2 rad;\n");
   // The rasterizer sees only the quads, so culling of the guest's triangle has to happen here.
   // The normal's z sign gives the facing, and a winding of 2 swaps the two edges and so flips it.
   // cullFace 2 drops negative z, 3 drops positive z and 4 drops all. Positions are still
   // unadjusted here, so the sign refers to the guest's y direction.
   if (!points) {
      StrUtil_SafeDynBufPrintf(
         &b,
         "vec3 ab, ac, normal;\n"
         "  if (winding == %d) {\n"
         "    ab = gs_position0[2].xyz / gs_position0[2].w - gs_position0[0].xyz / "
         "gs_position0[0].w;\n"
         "    ac = gs_position0[1].xyz / gs_position0[1].w - gs_position0[0].xyz / "
         "gs_position0[0].w;\n"
         "  } else {\n"
         "    ab = gs_position0[1].xyz / gs_position0[1].w - gs_position0[0].xyz / "
         "gs_position0[0].w;\n"
         "    ac = gs_position0[2].xyz / gs_position0[2].w - gs_position0[0].xyz / "
         "gs_position0[0].w;\n"
         "  }\n"
         "  normal = normalize(cross(ab, ac));\n"
         "  if (cullFace == %d && normal.z < 0.0) { return; }\n"
         "  if (cullFace == %d && normal.z > 0.0) { return; }\n"
         "  if (cullFace == %d) { return; }\n",
         2, 2, 3, 4);
   }
   // Listed in triangle-strip order, zigzagging between +y and -y. The coordinate's y is 0 at +y,
   // before the adjustment.
   static const struct {
      const char *offset;
      const char *coord;
   } kCorners[4] = {
      {"vec4(rad.x, rad.y, 0.0, 0.0)", "vec2(1.0, 0.0)"},
      {"vec4(rad.x, -rad.y, 0.0, 0.0)", "vec2(1.0, 1.0)"},
      {"vec4(-rad.x, rad.y, 0.0, 0.0)", "vec2(0.0, 0.0)"},
      {"vec4(-rad.x, -rad.y, 0.0, 0.0)", "vec2(0.0, 1.0)"},
   };
   for (uint32_t v = 0; v < (points ? 1u : 3u); v++) {
      char vertex[16];
      snprintf(vertex, sizeof vertex, "[%u]", v);
      /* Each corner of a point-filled triangle is a sprite of its own vertex's size. */
      char size[32] = "1.0";
      // gs_pointSize0 is declared only if the vertex shader writes a size; without one the sprite
      // is one pixel wide.
      if (p.writesPointSize) {
         snprintf(size, sizeof size, "gs_pointSize0[%u]", v);
      }
      StrUtil_SafeDynBufPrintf(&b, "   pos = gs_position0[%u];\n", v);
      // Clip space is two units across the viewport, so size divided by width is half the sprite:
      // size 8 on a width of 800 gives 0.01, or 4 pixels to each side. Multiplying by w cancels
      // the later divide.
      StrUtil_SafeDynBufPrintf(&b,
                               "   rad = vec2(%s / ViewportDimension.z,\n"
                               "              %s / ViewportDimension.w) * pos.w;\n",
                               size, size);
      for (const auto &c : kCorners) {
         // These copies also write gl_Position, with the sprite's centre. They must come first so
         // that the corner position below replaces it.
         EmitPassThroughCopies(&b, &p, vertex, true, true);
         StrUtil_SafeDynBufPrintf(&b, "   gl_Position = pos + %s;\n   fs_PointCoord0 = %s;\n",
                                  c.offset, c.coord);
         // The adjustment follows the corner offset, so the offsets stay in guest orientation and
         // the whole corner is converted once.
         StrUtil_SafeDynBufPrintf(&b, "gl_Position = xform_adjust_coordinate_system(gl_Position);"
                                      "\nEmitVertex();\n");
      }
      // Ends the strip after each sprite; without it the quads of a triangle's three corners would
      // be joined.
      StrUtil_SafeDynBufPrintf(&b, "EndPrimitive();\n");
   }
   StrUtil_SafeDynBufPrintf(&b, "}\n");
   return GLShaderURGO_FinishText(&b);
}


// Builds the geometry shader for one line segment, as a quad when wide or anti-aliased and as a
// two-vertex line when not. wideLine reports whether the text has a lineWidth uniform for the
// caller to set. The caller owns the returned text.
char *
GLShaderURGO_BuildWideLineGS(const GLShader *vs, const GLShaderUsage *pixel, uint32_t flags,
                             bool *wideLine)
{
   if (flags & GLVARIANT_STIPPLE_STRIP) {
      /* The high-quality stipple runs the vertex shader itself, over the strip. */
      return GLShaderURGO_BuildStippleStripGS(vs, (flags & GLVARIANT_HALF_INTEGER) == 0,
                                              wideLine);
   }
   bool stipple = (flags & 0x002) != 0, wide = (flags & 0x004) != 0, aa = (flags & 0x008) != 0;
   *wideLine = wide;
   DynBuf b;
   DynBuf_Init(&b);
   PassThrough p;
   PassThroughInit(&p, vs, pixel);
   StrUtil_SafeDynBufPrintf(&b, "#version 150\n");
   GLShaderURGO_EmitCullExtension(&b, &vs->usage);
   StrUtil_SafeDynBufPrintf(&b,
                            "#define DO_WIDE_LINE %d\n#define DO_AA_LINE %d\n"
                            "#define DO_STIPPLE_LINE %d\nlayout(lines) in;\n"
                            "#if DO_WIDE_LINE || DO_AA_LINE\n"
                            "layout(triangle_strip, max_vertices=4) out;\n#else\n"
                            "layout(line_strip, max_vertices=2) out;\n#endif\n"
                            "uniform vec4 ViewportDimension;\n",
                            wide, aa, stipple);
   if (wide) {
      StrUtil_SafeDynBufPrintf(&b, "uniform float lineWidth;\n");
   } else if (aa) {
      // An anti-aliased line that is not wide uses the same quad code, with a constant in place of
      // the uniform.
      StrUtil_SafeDynBufPrintf(&b, "const float lineWidth = 1.0;\n");
   }
   if (stipple) {
      // Stipple distance is measured in window pixels, so it has to be interpolated without
      // perspective.
      StrUtil_SafeDynBufPrintf(&b, "noperspective out float stippleCoord;\n");
   }
   if (aa) {
      // The four corners carry the same values at each emitted vertex, so the pixel stage sees
      // constant window positions. win_to_ndc undoes ndc_to_win: it multiplies by the reference w
      // again and takes z and w from it.
      StrUtil_SafeDynBufPrintf(&b, "out vec2 Vert0, Vert1, Vert2, Vert3;\n"
                                   "vec4 win_to_ndc(vec2 p, vec4 ref) {\n"
                                   "  return vec4((p / ViewportDimension.zw * 2.0 - 1.0) * ref.w,"
                                   " ref.zw);\n}\n");
   }
   if (stipple || aa) {
      StrUtil_SafeDynBufPrintf(&b, "vec4 ndc_to_win(vec4 p) {\n"
                                   "  return vec4((p.xy / p.w + 1.0) * 0.5 * ViewportDimension.zw,"
                                   " p.zw);\n}\n");
   }
   EmitPassThroughDeclarations(&b, &p);
   /* The last stage before the rasterizer: half-integer centres are the GL's own. */
   GLShaderURGO_EmitCoordinateAdjust(&b, (flags & GLVARIANT_HALF_INTEGER) == 0);
   // Both ends are adjusted before any of the width arithmetic, which therefore works in the GL's
   // orientation. The copies below are asked not to adjust, and the position they write is
   // replaced.
   StrUtil_SafeDynBufPrintf(&b, "void main() {\n"
                                "vec4 pos0 = xform_adjust_coordinate_system(gs_position0[0]);\n"
                                "vec4 pos1 = xform_adjust_coordinate_system(gs_position0[1]);\n");
   if (stipple || aa) {
      StrUtil_SafeDynBufPrintf(&b, "vec4 win0p = ndc_to_win(pos0);\nvec4 win1p = ndc_to_win(pos1);\n"
                                   "vec2 winDir = win1p.xy - win0p.xy;\n");
   }
   if (aa) {
      // The quad is one pixel wider and one pixel longer than the line: a lineWidth of 3 reaches 2
      // pixels to each side, and half a pixel is added at each end. The corners are numbered
      // around the outline.
      StrUtil_SafeDynBufPrintf(&b,
                               "vec2 extend = normalize(winDir) * 0.5;\n"
                               "vec2 side = normalize(vec2(-winDir.y, winDir.x)) * 0.5 * "
                               "(lineWidth + 1.0);\n"
                               "vec2 win0 = win0p.xy + side - extend;\n"
                               "vec2 win1 = win0p.xy - side - extend;\n"
                               "vec2 win2 = win1p.xy - side + extend;\n"
                               "vec2 win3 = win1p.xy + side + extend;\n");
   } else if (wide) {
      // The line is widened along one axis: vertically if it runs more in x, horizontally if not.
      // The offset is lineWidth / viewport in normalized units, which is half the width in pixels
      // to each side, times w to cancel the divide.
      StrUtil_SafeDynBufPrintf(&b,
                               "vec2 d0 = vec2(lineWidth * pos0.w) / ViewportDimension.zw;\n"
                               "vec2 d1 = vec2(lineWidth * pos1.w) / ViewportDimension.zw;\n"
                               "vec2 delta = abs(pos1.xy / pos1.w - pos0.xy / pos0.w);\n"
                               "if (delta.x > delta.y) { d0.x = 0.0; d1.x = 0.0; }\n"
                               "else { d0.y = 0.0; d1.y = 0.0; }\n");
   }
   for (uint32_t end = 0; end < 2; end++) {
      const char *vertex = end == 0 ? "[0]" : "[1]";
      const char *pos = end == 0 ? "pos0" : "pos1";
      const char *d = end == 0 ? "d0" : "d1";
      // The far end is emitted as win3 before win2. The corners run around the outline, while a
      // strip needs the zigzag order 0, 1, 3, 2.
      const char *wins[2][2] = {{"win0", "win1"}, {"win3", "win2"}};
      uint32_t emits = wide || aa ? 2 : 1;
      for (uint32_t k = 0; k < emits; k++) {
         EmitPassThroughCopies(&b, &p, vertex, false, false);
         // One unit is 16 pixels, so a 40-pixel line runs from 0 to 2.5. The count restarts at
         // each segment; BuildStippleStripGS carries it along a strip.
         if (stipple) {
            StrUtil_SafeDynBufPrintf(&b, end == 0 ? "stippleCoord = 0.0;\n" :
                                                    "stippleCoord = length(winDir) / 16.0;\n");
         }
         if (aa) {
            StrUtil_SafeDynBufPrintf(&b, "Vert0 = win0;\nVert1 = win1;\nVert2 = win2;\n"
                                         "Vert3 = win3;\ngl_Position = win_to_ndc(%s, %s);\n",
                                     wins[end][k], pos);
         } else if (wide) {
            // One component of the offset is zero, so the two signs place the vertices on opposite
            // sides of the line.
            StrUtil_SafeDynBufPrintf(&b, k == 0 ? "gl_Position = %s + vec4(%s.x, -%s.y, 0.0, 0.0);\n" :
                                                  "gl_Position = %s + vec4(-%s.x, %s.y, 0.0, 0.0);\n",
                                     pos, d, d);
         } else {
            StrUtil_SafeDynBufPrintf(&b, "gl_Position = %s;\n", pos);
         }
         StrUtil_SafeDynBufPrintf(&b, "EmitVertex();\n");
      }
   }
   StrUtil_SafeDynBufPrintf(&b, "EndPrimitive();\n}\n");
   return GLShaderURGO_FinishText(&b);
}


/*
 * The high-quality stipple shader: one point carries the vertex count,
 * the positions come in a uniform array, and the vertex shader runs here
 * once per vertex so that the pattern follows the whole strip.
 */
char *
GLShaderURGO_BuildStippleStripGS(const GLShader *vs, bool pixelCentre, bool *wideLine)
{
   *wideLine = false;
   // A line strip needs two vertices, hence the lower limit. The same value sizes the output, the
   // uniform array and the loop bound in main, so callers must split longer strips into draws of
   // at most this many vertices.
   int32_t limit = glManager.stippleVerticesPerDraw > 1 ? glManager.stippleVerticesPerDraw : 2;
   DynBuf b;
   DynBuf_Init(&b);
   // gs_position0 is a vec2 here, not a position: main reads the vertex count from its x.
   StrUtil_SafeDynBufPrintf(&b,
                            "#version 150\nlayout(points) in;\n"
                            "layout(line_strip, max_vertices=%d) out;\n"
                            "uniform vec4 ViewportDimension;\nuniform vec3 pos[%d];\n"
                            "in vec2 gs_position0[];\nnoperspective out float stippleCoord;\n",
                            limit, limit);
   StrUtil_SafeDynBufPrintf(&b, "vec4 ndc_to_win(vec4 p) {\n"
                                "  return vec4((p.xy / p.w + 1.0) * 0.5 * ViewportDimension.zw,"
                                " p.zw);\n}\n");
   StrUtil_SafeDynBufPrintf(&b, "/* -- VS DECL */\n");
   // GLSL has no arrays of size zero, so a shader without registers still gets one of each. The
   // constant arrays below are left out altogether when empty.
   uint32_t outputs = vs->usage.outputRegCount != 0 ? vs->usage.outputRegCount : 1;
   uint32_t inputs = vs->usage.inputRegCount != 0 ? vs->usage.inputRegCount : 1;
   StrUtil_SafeDynBufPrintf(&b, "vec4 O[%u];\nvec4 V[%u];\n", outputs, inputs);
   if (vs->usage.flagsA & GLSL_A_PRIMID) {
      StrUtil_SafeDynBufPrintf(&b, "vec4 primID;\n");
   }
   if (vs->usage.constCount != 0) {
      StrUtil_SafeDynBufPrintf(&b, "uniform vec4 C[%u];\n", vs->usage.constCount);
   }
   if (vs->usage.constScratchCount != 0) {
      StrUtil_SafeDynBufPrintf(&b, "uniform vec4 CS[%u];\n", vs->usage.constScratchCount);
   }
   if (vs->usage.constIntCount != 0) {
      StrUtil_SafeDynBufPrintf(&b, "uniform ivec4 CI[%u];\n", vs->usage.constIntCount);
   }
   if (vs->usage.constBoolCount != 0) {
      StrUtil_SafeDynBufPrintf(&b, "uniform bvec4 CB[%u];\n", vs->usage.constBoolCount);
   }
   GLShaderURGO_EmitCoordinateAdjust(&b, pixelCentre);
   // The vertex shader's texts refer to the registers, constants and helper above, so those must
   // be declared first. Its body has to supply shader_fn, which main calls. The texts are passed
   // as arguments, so a percent sign in them is not taken as a format.
   StrUtil_SafeDynBufPrintf(&b, "void shader_fn();\n%s", vs->declText != NULL ? vs->declText : "");
   StrUtil_SafeDynBufPrintf(&b, "/* -- VS BODY */\n%s/* -- */\n",
                            vs->bodyText != NULL ? vs->bodyText : "");
   // Each turn puts a position in V[0], runs the vertex shader and takes O[0] as the result; no
   // other input register is loaded. Window distance adds up over the strip: points at x = 0, 32
   // and 48 on one row get coordinates 0, 2 and 3. The count is clamped so that pos is not read
   // past its end.
   StrUtil_SafeDynBufPrintf(&b,
                            "void main() {\n"
                            "  int vertexCount = min(int(gs_position0[0].x), %d);\n"
                            "  float stipple = 0.0;\n"
                            "  vec2 last = vec2(0.0);\n"
                            "  for (int i = 0; i < vertexCount; i++) {\n"
                            "    V[0] = vec4(pos[i], 1.0);\n"
                            "    shader_fn();\n"
                            "    vec4 p = xform_adjust_coordinate_system(O[0]);\n"
                            "    vec2 win = ndc_to_win(p).xy;\n"
                            "    if (i > 0) {\n"
                            "      stipple += length(win - last) / 16.0;\n"
                            "    }\n"
                            "    last = win;\n"
                            "    stippleCoord = stipple;\n"
                            "    gl_Position = p;\n"
                            "    EmitVertex();\n"
                            "  }\n"
                            "  EndPrimitive();\n"
                            "}\n",
                            limit);
   return GLShaderURGO_FinishText(&b);
}
