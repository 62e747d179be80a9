/*
 * GLShader.cpp --
 *
 *    The GL shader layer's shared steps: compiling one shader object,
 *    linking, binding an internal program's sampler uniforms to texture
 *    units, and the layer's start and stop (which create and delete the
 *    internal programs of GLShaderInternal.cpp and fill the per-format
 *    rows of the program keys).
 *
 *    Runs on the thread with the GL renderer's context current.
 */
#include <stdio.h>
#include <string.h>

#include "GLManager.h"
#include "GLShaderURGOCommon.h"
#include "log.h"
#include "qelMemMgr.h"
#include "vm_assert.h"

namespace {

// Takes GLSL text to a usable program in steps that depend on their order: CreateAndCompileShader
// collects shader objects in a list, GLShader_LinkProgram consumes the list, and
// GLShader_BindSampler then gives texture units to the samplers that the linked program kept.
// GLShader_CreateInternalProgram runs the whole sequence for the renderer's own programs and
// records their uniform locations. It also makes the new program current, which setting the
// sampler uniforms requires.
uint32_t createShaderThrottle;

// The position of a name is its index in the program's locations array, so the order must agree
// with the GLU numbering and no entry can move on its own.
const char *const kInternalUniforms[GLU_NUM_INTERNAL] = {
   "rBits", "layer", "srcLayer", "dstLayer", "yPlanarSize", "actualYWidth", "face",
   "layerFace", "sca", "transColor", "honorAlpha", "color", "color2", "alphaTexCoordScale",
   "alphaTexCoordOffset", "gammaTexCoordY", "colorKey", "ovlyOffset", "ovlyScale",
   "texOffset", "texScale", "filterSize", "level", "sampleIndex",
};

}  // namespace


// False means only that GL gave no shader object; a shader with compile errors still joins the
// list and returns true. The list holds at most 8 names.
bool
CreateAndCompileShader(uint32_t type, const char *source1, const char *source2,
                       const char *source3, GLShaderList *list)
{
   VERIFY(source1 != nullptr);
   VERIFY(list->count < 8);
   GLuint shader = kesh_glCreateShader(type);
   if (shader == 0) {
      Log_InfoThrottled(&createShaderThrottle, "%s: Failed to allocate GL shader object.\n",
                        "CreateAndCompileShader");
      return false;
   }
   // GL joins the three strings in order into one source. Without a length array each string is
   // read up to its terminator, so an absent part must be an empty string and not null.
   const char *sources[3] = {source1, source2 != nullptr ? source2 : "",
                             source3 != nullptr ? source3 : ""};
   kesh_glShaderSource(shader, 3, sources, nullptr);
   kesh_glCompileShader(shader);
   GLint ok = 0;
   kesh_glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
   if (!ok) {
      /* Reported here; the failure itself surfaces at link time. */
      GLManagerUtil_PrintInfoLog(shader, true, "CreateAndCompileShader", "Shader compile error");
   }
   list->names[list->count++] = shader;
   return true;
}


// Detaching after the link is what lets GL free the shaders, and the linked program keeps its own
// code. The names in the list are dead afterwards although count is not reset, so a list can be
// linked only once.
void
GLShader_LinkProgram(uint32_t program, const GLShaderList *list)
{
   for (uint32_t i = 0; i < list->count; i++) {
      kesh_glAttachShader(program, list->names[i]);
      /* Deferred by GL while attached. */
      kesh_glDeleteShader(list->names[i]);
   }
   kesh_glLinkProgram(program);
   for (uint32_t i = list->count; i-- > 0;) {
      kesh_glDetachShader(program, list->names[i]);
   }
}


// A sampler that is not active in the program has location -1 and uses up no unit. If only S0 and
// S2 remain after linking, they get units 0 and 1, while their records carry the indices 0 and 2.
void
GLShader_BindSampler(GLShaderProgram *prog, uint32_t stage, const char *format, uint32_t index,
                     uint32_t *counter)
{
   char name[16];
   snprintf(name, sizeof name, format, index);
   GLint loc = kesh_glGetUniformLocation(prog->program, name);
   if (loc < 0 || stage >= GLSHADER_UNIT_STAGES ||
       prog->stageUnitCount[stage] >= GLSHADER_UNITS_PER_STAGE) {
      return;
   }
   kesh_glUniform1i(loc, (GLint)*counter);
   GLShaderUnit *u = &prog->stageUnits[stage][prog->stageUnitCount[stage]++];
   u->resource = (uint8_t)index;
   u->sampler = (uint8_t)index;
   u->variant = 0;
   // One bit for each index, 64 to a word: index 5 sets bit 5 of word 0.
   prog->samplerMasks[stage][index / 64] |= 1ull << (index % 64);
   (*counter)++;
}


GLShaderProgram *
GLShader_CreateInternalProgram(const char *vertex, const char *geometry, const char *fragment,
                               uint32_t attribCount)
{
   GLShaderProgram *prog =
      (GLShaderProgram *)QELMemMgr_Calloc(QELMemKind_GLShader, 1, sizeof *prog);
   for (int32_t &l : prog->locations) {
      l = -1;
   }
   prog->program = kesh_glCreateProgram();
   if (prog->program == 0) {
      Log_Info("GLShader: Failed to allocate GL program object for internal program.\n");
      VERIFY(false);
   }
   GLShaderList list = {};
   VERIFY(CreateAndCompileShader(GL_VERTEX_SHADER, vertex, nullptr, nullptr, &list));
   if (geometry != nullptr) {
      VERIFY(CreateAndCompileShader(GL_GEOMETRY_SHADER, geometry, nullptr, nullptr, &list));
   }
   VERIFY(CreateAndCompileShader(GL_FRAGMENT_SHADER, fragment, nullptr, nullptr, &list));
   // Attribute locations take effect at the next link, so they must be bound before it. Attr0 gets
   // location 0 and Attr1 location 1.
   for (uint32_t i = 0; i < attribCount; i++) {
      char name[16];
      snprintf(name, sizeof name, "Attr%u", i);
      kesh_glBindAttribLocation(prog->program, i, name);
   }
   GLShader_LinkProgram(prog->program, &list);
   GLint linked = 0;
   kesh_glGetProgramiv(prog->program, GL_LINK_STATUS, &linked);
   if (!linked) {
      GLManagerUtil_PrintInfoLog(prog->program, false, "GLShader_CreateInternalProgram",
                                 "Shader link error");
      NOT_IMPLEMENTED();
   }
   GLState_UseProgram(prog->program);

   // One allocation backs the unit records of all stages; the records of stage s start at s *
   // GLSHADER_UNITS_PER_STAGE.
   prog->units = (GLShaderUnit *)QELMemMgr_Calloc(
      QELMemKind_GLShader, GLSHADER_UNIT_STAGES * GLSHADER_UNITS_PER_STAGE, sizeof(GLShaderUnit));
   for (uint32_t s = 0; s < GLSHADER_UNIT_STAGES; s++) {
      prog->stageUnits[s] = prog->units + s * GLSHADER_UNITS_PER_STAGE;
      prog->stageUnitCapacity[s] = GLSHADER_UNITS_PER_STAGE;
   }
   /* Pixel samplers first, then the vertex ones continue the numbering. */
   uint32_t counter = 0;
   for (uint32_t i = 0; i < GLSHADER_UNITS_PER_STAGE; i++) {
      GLShader_BindSampler(prog, 1, "S%u", i, &counter);
   }
   // With two pixel samplers in use, the vertex samplers start at unit 2. The pixel stage's own
   // first unit stays 0 from the zeroed allocation.
   prog->firstUnit[0] = counter;
   for (uint32_t i = 0; i < GLSHADER_UNITS_PER_STAGE; i++) {
      GLShader_BindSampler(prog, 0, "SV%u", i, &counter);
   }
   // A uniform the program lacks gives -1, the same value set above for all locations, and GL
   // ignores writes to it.
   for (uint32_t i = 0; i < GLU_NUM_INTERNAL; i++) {
      prog->locations[i] = kesh_glGetUniformLocation(prog->program, kInternalUniforms[i]);
   }
   prog->compute = 1;
   return prog;
}


void
GLShader_ResetBoundShaders(void)
{
   // The stage count is limited by the array size as well, so a larger count cannot write past
   // boundShaders.
   uint32_t n = glManager.numGraphicsStages;
   for (uint32_t i = 0; i < n && i < GLMANAGER_NUM_URGO_STAGES; i++) {
      glManager.boundShaders[i] = nullptr;
   }
}


void
GLShader_Init(void)
{
   GLShader_CreateInternalPrograms();
   /* Patched from the host's GLSL version and quirks, known by now. */
   GLShader_InitOpcodeTable();
   GLShaderURGO_InitSemanticTables();
   GLShader_InitFormatRows();
}


void
GLShader_Exit(void)
{
   GLShader_DestroyInternalPrograms();
}
