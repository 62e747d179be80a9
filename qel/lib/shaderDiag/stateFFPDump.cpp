/*
 * stateFFPDump.cpp --
 *
 *    The legacy fixed-function state as diagnostic text. A snapshot copies
 *    the state, with private copies of the bound shaders' tokens, so the
 *    text can be written later while the context goes on changing. The
 *    text is JSON-like: four spaces a level, SVGA3D names as keys, and the
 *    bound shaders as their unescaped assembly listing.
 */
#include <stdlib.h>
#include <string.h>

#include "dynbuf.h"
#include "shaderDisasm.h"
#include "stateDump.h"
#include "str.h"
#include "util.h"

const StateFFPDumpName svga3dRenderStateNames[100] = {
   {"SVGA3D_RS_INVALID", 0},
   {"SVGA3D_RS_ZENABLE", 1},
   {"SVGA3D_RS_ZWRITEENABLE", 2},
   {"SVGA3D_RS_ALPHATESTENABLE", 3},
   {"SVGA3D_RS_DITHERENABLE", 4},
   {"SVGA3D_RS_BLENDENABLE", 5},
   {"SVGA3D_RS_FOGENABLE", 6},
   {"SVGA3D_RS_SPECULARENABLE", 7},
   {"SVGA3D_RS_STENCILENABLE", 8},
   {"SVGA3D_RS_LIGHTINGENABLE", 9},
   {"SVGA3D_RS_NORMALIZENORMALS", 10},
   {"SVGA3D_RS_POINTSPRITEENABLE", 11},
   {"SVGA3D_RS_POINTSCALEENABLE", 12},
   {"SVGA3D_RS_STENCILREF", 13},
   {"SVGA3D_RS_STENCILMASK", 14},
   {"SVGA3D_RS_STENCILWRITEMASK", 15},
   {"SVGA3D_RS_FOGSTART", 16},
   {"SVGA3D_RS_FOGEND", 17},
   {"SVGA3D_RS_FOGDENSITY", 18},
   {"SVGA3D_RS_POINTSIZE", 19},
   {"SVGA3D_RS_POINTSIZEMIN", 20},
   {"SVGA3D_RS_POINTSIZEMAX", 21},
   {"SVGA3D_RS_POINTSCALE_A", 22},
   {"SVGA3D_RS_POINTSCALE_B", 23},
   {"SVGA3D_RS_POINTSCALE_C", 24},
   {"SVGA3D_RS_FOGCOLOR", 25},
   {"SVGA3D_RS_AMBIENT", 26},
   {"SVGA3D_RS_CLIPPLANEENABLE", 27},
   {"SVGA3D_RS_FOGMODE", 28},
   {"SVGA3D_RS_FILLMODE", 29},
   {"SVGA3D_RS_SHADEMODE", 30},
   {"SVGA3D_RS_LINEPATTERN", 31},
   {"SVGA3D_RS_SRCBLEND", 32},
   {"SVGA3D_RS_DSTBLEND", 33},
   {"SVGA3D_RS_BLENDEQUATION", 34},
   {"SVGA3D_RS_CULLMODE", 35},
   {"SVGA3D_RS_ZFUNC", 36},
   {"SVGA3D_RS_ALPHAFUNC", 37},
   {"SVGA3D_RS_STENCILFUNC", 38},
   {"SVGA3D_RS_STENCILFAIL", 39},
   {"SVGA3D_RS_STENCILZFAIL", 40},
   {"SVGA3D_RS_STENCILPASS", 41},
   {"SVGA3D_RS_ALPHAREF", 42},
   {"SVGA3D_RS_FRONTWINDING", 43},
   {"SVGA3D_RS_COORDINATETYPE", 44},
   {"SVGA3D_RS_ZBIAS", 45},
   {"SVGA3D_RS_RANGEFOGENABLE", 46},
   {"SVGA3D_RS_COLORWRITEENABLE", 47},
   {"SVGA3D_RS_VERTEXMATERIALENABLE", 48},
   {"SVGA3D_RS_DIFFUSEMATERIALSOURCE", 49},
   {"SVGA3D_RS_SPECULARMATERIALSOURCE", 50},
   {"SVGA3D_RS_AMBIENTMATERIALSOURCE", 51},
   {"SVGA3D_RS_EMISSIVEMATERIALSOURCE", 52},
   {"SVGA3D_RS_TEXTUREFACTOR", 53},
   {"SVGA3D_RS_LOCALVIEWER", 54},
   {"SVGA3D_RS_SCISSORTESTENABLE", 55},
   {"SVGA3D_RS_BLENDCOLOR", 56},
   {"SVGA3D_RS_STENCILENABLE2SIDED", 57},
   {"SVGA3D_RS_CCWSTENCILFUNC", 58},
   {"SVGA3D_RS_CCWSTENCILFAIL", 59},
   {"SVGA3D_RS_CCWSTENCILZFAIL", 60},
   {"SVGA3D_RS_CCWSTENCILPASS", 61},
   {"SVGA3D_RS_VERTEXBLEND", 62},
   {"SVGA3D_RS_SLOPESCALEDEPTHBIAS", 63},
   {"SVGA3D_RS_DEPTHBIAS", 64},
   {"SVGA3D_RS_OUTPUTGAMMA", 65},
   {"SVGA3D_RS_ZVISIBLE", 66},
   {"SVGA3D_RS_LASTPIXEL", 67},
   {"SVGA3D_RS_CLIPPING", 68},
   {"SVGA3D_RS_WRAP0", 69},
   {"SVGA3D_RS_WRAP1", 70},
   {"SVGA3D_RS_WRAP2", 71},
   {"SVGA3D_RS_WRAP3", 72},
   {"SVGA3D_RS_WRAP4", 73},
   {"SVGA3D_RS_WRAP5", 74},
   {"SVGA3D_RS_WRAP6", 75},
   {"SVGA3D_RS_WRAP7", 76},
   {"SVGA3D_RS_WRAP8", 77},
   {"SVGA3D_RS_WRAP9", 78},
   {"SVGA3D_RS_WRAP10", 79},
   {"SVGA3D_RS_WRAP11", 80},
   {"SVGA3D_RS_WRAP12", 81},
   {"SVGA3D_RS_WRAP13", 82},
   {"SVGA3D_RS_WRAP14", 83},
   {"SVGA3D_RS_WRAP15", 84},
   {"SVGA3D_RS_MULTISAMPLEANTIALIAS", 85},
   {"SVGA3D_RS_MULTISAMPLEMASK", 86},
   {"SVGA3D_RS_INDEXEDVERTEXBLENDENABLE", 87},
   {"SVGA3D_RS_TWEENFACTOR", 88},
   {"SVGA3D_RS_ANTIALIASEDLINEENABLE", 89},
   {"SVGA3D_RS_COLORWRITEENABLE1", 90},
   {"SVGA3D_RS_COLORWRITEENABLE2", 91},
   {"SVGA3D_RS_COLORWRITEENABLE3", 92},
   {"SVGA3D_RS_SEPARATEALPHABLENDENABLE", 93},
   {"SVGA3D_RS_SRCBLENDALPHA", 94},
   {"SVGA3D_RS_DSTBLENDALPHA", 95},
   {"SVGA3D_RS_BLENDEQUATIONALPHA", 96},
   {"SVGA3D_RS_TRANSPARENCYANTIALIAS", 97},
   {"SVGA3D_RS_LINEWIDTH", 98},
   {"SVGA3D_RS_MAX", 99},
};

const StateFFPDumpName svga3dTextureStateNames[34] = {
   {"SVGA3D_TS_INVALID", 0},
   {"SVGA3D_TS_BIND_TEXTURE", 1},
   {"SVGA3D_TS_COLOROP", 2},
   {"SVGA3D_TS_COLORARG1", 3},
   {"SVGA3D_TS_COLORARG2", 4},
   {"SVGA3D_TS_ALPHAOP", 5},
   {"SVGA3D_TS_ALPHAARG1", 6},
   {"SVGA3D_TS_ALPHAARG2", 7},
   {"SVGA3D_TS_ADDRESSU", 8},
   {"SVGA3D_TS_ADDRESSV", 9},
   {"SVGA3D_TS_MIPFILTER", 10},
   {"SVGA3D_TS_MAGFILTER", 11},
   {"SVGA3D_TS_MINFILTER", 12},
   {"SVGA3D_TS_BORDERCOLOR", 13},
   {"SVGA3D_TS_TEXCOORDINDEX", 14},
   {"SVGA3D_TS_TEXTURETRANSFORMFLAGS", 15},
   {"SVGA3D_TS_TEXCOORDGEN", 16},
   {"SVGA3D_TS_BUMPENVMAT00", 17},
   {"SVGA3D_TS_BUMPENVMAT01", 18},
   {"SVGA3D_TS_BUMPENVMAT10", 19},
   {"SVGA3D_TS_BUMPENVMAT11", 20},
   {"SVGA3D_TS_TEXTURE_MIPMAP_LEVEL", 21},
   {"SVGA3D_TS_TEXTURE_LOD_BIAS", 22},
   {"SVGA3D_TS_TEXTURE_ANISOTROPIC_LEVEL", 23},
   {"SVGA3D_TS_ADDRESSW", 24},
   {"SVGA3D_TS_GAMMA", 25},
   {"SVGA3D_TS_BUMPENVLSCALE", 26},
   {"SVGA3D_TS_BUMPENVLOFFSET", 27},
   {"SVGA3D_TS_COLORARG0", 28},
   {"SVGA3D_TS_ALPHAARG0", 29},
   {"SVGA3D_TS_CONSTANT", 30},
   {"SVGA3D_TS_COLOR_KEY_ENABLE", 31},
   {"SVGA3D_TS_COLOR_KEY", 32},
   {"SVGA3D_TS_MAX", 33},
};

const StateFFPDumpName svga3dTransformNames[16] = {
   {"SVGA3D_TRANSFORM_INVALID", 0},
   {"SVGA3D_TRANSFORM_WORLD", 1},
   {"SVGA3D_TRANSFORM_VIEW", 2},
   {"SVGA3D_TRANSFORM_PROJECTION", 3},
   {"SVGA3D_TRANSFORM_TEXTURE0", 4},
   {"SVGA3D_TRANSFORM_TEXTURE1", 5},
   {"SVGA3D_TRANSFORM_TEXTURE2", 6},
   {"SVGA3D_TRANSFORM_TEXTURE3", 7},
   {"SVGA3D_TRANSFORM_TEXTURE4", 8},
   {"SVGA3D_TRANSFORM_TEXTURE5", 9},
   {"SVGA3D_TRANSFORM_TEXTURE6", 10},
   {"SVGA3D_TRANSFORM_TEXTURE7", 11},
   {"SVGA3D_TRANSFORM_WORLD1", 12},
   {"SVGA3D_TRANSFORM_WORLD2", 13},
   {"SVGA3D_TRANSFORM_WORLD3", 14},
   {"SVGA3D_TRANSFORM_MAX", 15},
};

static_assert(sizeof(((FFPLegacyState *)0)->textureStages[0]) ==
                 sizeof(((FFPStateSnapshot *)0)->textureStages[0]),
              "a snapshot stage holds every state of a legacy stage");

namespace {

const uint32_t kNoShader = 0xFFFFFFFFu;

void
StateFFPDumpAppend(DynBuf *b, const char *text)
{
   DynBuf_Append(b, text, strlen(text));
}

void
StateFFPDumpIndent(DynBuf *b, int level)
{
   static const char spaces[] = "                    ";
   DynBuf_Append(b, spaces, 4 * (size_t)level);
}

/* The key of a member and " : "; its value follows. */
void
StateFFPDumpKey(DynBuf *b, int level, const char *key)
{
   StateFFPDumpIndent(b, level);
   StateFFPDumpAppend(b, "\"");
   StateFFPDumpAppend(b, key);
   StateFFPDumpAppend(b, "\" : ");
}

/* After item i of n: ",\n" between items, "\n" after the last. */
void
StateFFPDumpSeparator(DynBuf *b, size_t i, size_t n)
{
   StateFFPDumpAppend(b, i + 1 < n ? ",\n" : "\n");
}

void
StateFFPDumpClose(DynBuf *b, int level, const char *closer)
{
   StateFFPDumpIndent(b, level);
   StateFFPDumpAppend(b, closer);
}

/* An array of float rows, each on its own line one level deeper. */
void
StateFFPDumpFloat4Rows(DynBuf *b, int level, const float (*rows)[4], size_t n)
{
   StateFFPDumpAppend(b, "[\n");
   for (size_t i = 0; i < n; i++) {
      StateFFPDumpIndent(b, level + 1);
      StateFFPDump_PrintFloat4(b, rows[i]);
      StateFFPDumpSeparator(b, i, n);
   }
   StateFFPDumpClose(b, level, "]");
}

void
StateFFPDumpLight(DynBuf *b, int level, const FFPLight *light)
{
   const struct {
      const char *key;
      uint32_t value;
   } words[] = {
      {"enabled", light->enabled},
      {"type", light->type},
      {"inWorldSpace", light->inWorldSpace},
   };
   const struct {
      const char *key;
      const float *value;
   } vectors[] = {
      {"diffuse", light->diffuse},   {"specular", light->specular},
      {"ambient", light->ambient},   {"position", light->position},
      {"direction", light->direction},
   };
   const struct {
      const char *key;
      float value;
   } scalars[] = {
      {"range", light->range},
      {"falloff", light->falloff},
      {"attenuation0", light->attenuation0},
      {"attenuation1", light->attenuation1},
      {"attenuation2", light->attenuation2},
      {"theta", light->theta},
      {"phi", light->phi},
   };

   StateFFPDumpAppend(b, "{\n");
   for (const auto &w : words) {
      StateFFPDumpKey(b, level + 1, w.key);
      StateFFPDump_PrintUint(b, w.value);
      StateFFPDumpAppend(b, ",\n");
   }
   for (const auto &v : vectors) {
      StateFFPDumpKey(b, level + 1, v.key);
      StateFFPDump_PrintFloat4(b, v.value);
      StateFFPDumpAppend(b, ",\n");
   }
   size_t n = sizeof scalars / sizeof scalars[0];
   for (size_t i = 0; i < n; i++) {
      StateFFPDumpKey(b, level + 1, scalars[i].key);
      StateFFPDump_PrintFloat(b, scalars[i].value);
      StateFFPDumpSeparator(b, i, n);
   }
   StateFFPDumpClose(b, level, "}");
}

/* The disassembly goes in unescaped: the text is for people, not parsers. */
void
StateFFPDumpShaderTokens(DynBuf *b, const char *key, const FFPSnapshotShader *shader)
{
   StateFFPDumpIndent(b, 1);
   StateFFPDumpAppend(b, "\"");
   StateFFPDumpAppend(b, key);
   StateFFPDumpAppend(b, "\" :\n\"");
   if (shader->numTokens != 0 && shader->tokens != NULL) {
      char *text = ShaderDisasmSM3_Text(shader->tokens, shader->numTokens);
      if (text != NULL) {
         StateFFPDumpAppend(b, text);
         free(text);
      }
   }
   StateFFPDumpAppend(b, "\"");
}

bool
StateFFPDumpCopyShader(const FFPLegacyShader *from, FFPSnapshotShader *to)
{
   to->id = from->id;
   if (from->id == kNoShader) {
      to->numTokens = 0;
      to->tokens = NULL;
      return true;
   }
   return StateFFPDump_CopyShaderTokens(from, &to->numTokens, &to->tokens);
}

const char *
StateFFPDumpNameOf(const StateFFPDumpName *table, size_t rows, uint32_t value, int *found)
{
   for (size_t i = 0; i < rows; i++) {
      if (table[i].value == value) {
         if (found != NULL) {
            *found = 1;
         }
         return table[i].name;
      }
   }
   if (found != NULL) {
      *found = 0;
   }
   return NULL;
}

} // namespace

void
StateFFPDump_PrintUint(DynBuf *buffer, uint32_t value)
{
   char text[256];
   int n = Str_Sprintf(text, sizeof text, "%u", value);
   DynBuf_Append(buffer, text, (size_t)n);
}

void
StateFFPDump_PrintFloat(DynBuf *buffer, float value)
{
   char text[256];
   int n = Str_Sprintf(text, sizeof text, "%.9g", (double)value);
   DynBuf_Append(buffer, text, (size_t)n);
}

void
StateFFPDump_PrintFloat2(DynBuf *buffer, const float *values)
{
   char text[256];
   int n = Str_Sprintf(text, sizeof text, "[%.9g, %.9g]", (double)values[0], (double)values[1]);
   DynBuf_Append(buffer, text, (size_t)n);
}

void
StateFFPDump_PrintFloat4(DynBuf *buffer, const float *values)
{
   char text[256];
   int n = Str_Sprintf(text, sizeof text, "[%.9g, %.9g, %.9g, %.9g]", (double)values[0],
                       (double)values[1], (double)values[2], (double)values[3]);
   DynBuf_Append(buffer, text, (size_t)n);
}

void
StateFFPDump_PrintInt4(DynBuf *buffer, const int32_t *values)
{
   char text[256];
   int n = Str_Sprintf(text, sizeof text, "[%d, %d, %d, %d]", values[0], values[1], values[2],
                       values[3]);
   DynBuf_Append(buffer, text, (size_t)n);
}

/* The members of one constant set, at level 3 (the set's object is at level 2). */
void
StateFFPDump_PrintShaderConsts(const StateRefShaderConsts *consts, DynBuf *buffer)
{
   const int level = 3;
   size_t nf = sizeof consts->floats / sizeof consts->floats[0];
   size_t ni = sizeof consts->ints / sizeof consts->ints[0];
   size_t nb = sizeof consts->bools / sizeof consts->bools[0];

   StateFFPDumpKey(buffer, level, "fValues");
   StateFFPDumpFloat4Rows(buffer, level, consts->floats, nf);
   StateFFPDumpAppend(buffer, ",\n");

   StateFFPDumpKey(buffer, level, "iValues");
   StateFFPDumpAppend(buffer, "[\n");
   for (size_t i = 0; i < ni; i++) {
      StateFFPDumpIndent(buffer, level + 1);
      StateFFPDump_PrintInt4(buffer, consts->ints[i]);
      StateFFPDumpSeparator(buffer, i, ni);
   }
   StateFFPDumpClose(buffer, level, "]");
   StateFFPDumpAppend(buffer, ",\n");

   StateFFPDumpKey(buffer, level, "bValues");
   StateFFPDumpAppend(buffer, "[");
   for (size_t i = 0; i < nb; i++) {
      if (i != 0) {
         StateFFPDumpAppend(buffer, ", ");
      }
      StateFFPDump_PrintUint(buffer, consts->bools[i]);
   }
   StateFFPDumpAppend(buffer, "]\n");
}

bool
StateFFPDump_CopyShaderTokens(const FFPLegacyShader *shader, uint32_t *count, uint32_t **copy)
{
   uint32_t n = shader->byteLength / 4;
   uint32_t *block = NULL;

   /* A record that claims tokens it does not point at gets no copy. */
   if (shader->tokens != NULL || n == 0) {
      block = (uint32_t *)Util_SafeMalloc((size_t)n * sizeof *block);
   }
   if (block == NULL) {
      *count = 0;
      *copy = NULL;
      return false;
   }
   if (n != 0) {
      memcpy(block, shader->tokens, (size_t)n * sizeof *block);
   }
   *count = n;
   *copy = block;
   return true;
}

bool
StateFFPDump_Snapshot(const FFPLegacyState *legacy, FFPStateSnapshot *snapshot)
{
   memset(snapshot, 0, sizeof *snapshot);

   for (int i = 0; i < 4; i++) {
      snapshot->viewport[i] = (int32_t)legacy->viewport[i];
      snapshot->scissorRect[i] = legacy->scissorRect[i];
   }
   memcpy(snapshot->zRange, legacy->zRange, sizeof snapshot->zRange);
   memcpy(snapshot->renderStates, legacy->renderStates, sizeof snapshot->renderStates);
   memcpy(snapshot->textureStages, legacy->textureStages, sizeof snapshot->textureStages);
   snapshot->numTextureStages = STATEFFPDUMP_NUM_STAGES;
   snapshot->face = legacy->face;
   snapshot->material = legacy->material;
   memcpy(snapshot->clipPlanes, legacy->clipPlanes, sizeof snapshot->clipPlanes);
   for (int m = 0; m < STATEFFPDUMP_NUM_MATRICES; m++) {
      memcpy(snapshot->matrices[m], legacy->transforms[m], sizeof snapshot->matrices[m]);
   }
   memcpy(snapshot->lights, legacy->lights, sizeof snapshot->lights);
   snapshot->numLights = STATEFFPDUMP_NUM_LIGHTS;
   memcpy(snapshot->shaderConsts, legacy->shaderConsts, sizeof snapshot->shaderConsts);

   if (!StateFFPDumpCopyShader(&legacy->vertexShader, &snapshot->vertexShader) ||
       !StateFFPDumpCopyShader(&legacy->pixelShader, &snapshot->pixelShader)) {
      StateFFPDump_FreeSnapshot(snapshot);
      return false;
   }
   return true;
}

void
StateFFPDump_FreeSnapshot(FFPStateSnapshot *snapshot)
{
   free(snapshot->vertexShader.tokens);
   free(snapshot->pixelShader.tokens);
   memset(snapshot, 0, sizeof *snapshot);
}

char *
StateFFPDump_ToJSON(const FFPStateSnapshot *s)
{
   DynBuf b;
   DynBuf_Init(&b);

   StateFFPDumpAppend(&b, "{\n");

   StateFFPDumpKey(&b, 1, "zero");
   StateFFPDump_PrintUint(&b, s->zero);
   StateFFPDumpAppend(&b, ",\n");
   StateFFPDumpKey(&b, 1, "viewport");
   StateFFPDump_PrintInt4(&b, s->viewport);
   StateFFPDumpAppend(&b, ",\n");
   StateFFPDumpKey(&b, 1, "scissorRect");
   StateFFPDump_PrintInt4(&b, s->scissorRect);
   StateFFPDumpAppend(&b, ",\n");
   StateFFPDumpKey(&b, 1, "zRange");
   StateFFPDump_PrintFloat2(&b, s->zRange);
   StateFFPDumpAppend(&b, ",\n");

   /* INVALID and MAX are not states. */
   StateFFPDumpKey(&b, 1, "renderStates");
   StateFFPDumpAppend(&b, "{\n");
   for (uint32_t rs = 1; rs < SVGA3D_RS_MAX; rs++) {
      StateFFPDumpKey(&b, 2, svga3dRenderStateNames[rs].name);
      StateFFPDump_PrintUint(&b, s->renderStates[rs]);
      StateFFPDumpSeparator(&b, rs - 1, SVGA3D_RS_MAX - 1);
   }
   StateFFPDumpClose(&b, 1, "},\n");

   StateFFPDumpKey(&b, 1, "numTextureStages");
   StateFFPDump_PrintUint(&b, s->numTextureStages);
   StateFFPDumpAppend(&b, ",\n");
   StateFFPDumpKey(&b, 1, "textureStages");
   StateFFPDumpAppend(&b, "[\n");
   /* A count the snapshot did not set never reads past its stages. */
   const uint32_t maxStages = STATEFFPDUMP_NUM_STAGES;
   uint32_t stages = s->numTextureStages < maxStages ? s->numTextureStages : maxStages;
   for (uint32_t st = 0; st < stages; st++) {
      StateFFPDumpIndent(&b, 2);
      StateFFPDumpAppend(&b, "{\n");
      for (uint32_t ts = 1; ts < SVGA3D_TS_MAX; ts++) {
         StateFFPDumpKey(&b, 3, svga3dTextureStateNames[ts].name);
         StateFFPDump_PrintUint(&b, s->textureStages[st][ts]);
         StateFFPDumpSeparator(&b, ts - 1, SVGA3D_TS_MAX - 1);
      }
      StateFFPDumpClose(&b, 2, "}");
      StateFFPDumpSeparator(&b, st, stages);
   }
   StateFFPDumpClose(&b, 1, "],\n");

   StateFFPDumpKey(&b, 1, "face");
   StateFFPDump_PrintUint(&b, s->face);
   StateFFPDumpAppend(&b, ",\n");

   StateFFPDumpKey(&b, 1, "material");
   StateFFPDumpAppend(&b, "{\n");
   const struct {
      const char *key;
      const float *value;
   } colors[] = {
      {"diffuse", s->material.diffuse},
      {"ambient", s->material.ambient},
      {"specular", s->material.specular},
      {"emissive", s->material.emissive},
   };
   for (const auto &c : colors) {
      StateFFPDumpKey(&b, 2, c.key);
      StateFFPDump_PrintFloat4(&b, c.value);
      StateFFPDumpAppend(&b, ",\n");
   }
   StateFFPDumpKey(&b, 2, "shininess");
   StateFFPDump_PrintFloat(&b, s->material.shininess);
   StateFFPDumpAppend(&b, "\n");
   StateFFPDumpClose(&b, 1, "},\n");

   StateFFPDumpKey(&b, 1, "clipPlanes");
   StateFFPDumpFloat4Rows(&b, 1, s->clipPlanes, 6);
   StateFFPDumpAppend(&b, ",\n");

   StateFFPDumpKey(&b, 1, "matrices");
   StateFFPDumpAppend(&b, "{\n");
   for (uint32_t m = 1; m < STATEFFPDUMP_NUM_MATRICES; m++) {
      StateFFPDumpKey(&b, 2, svga3dTransformNames[m].name);
      StateFFPDumpFloat4Rows(&b, 2, (const float(*)[4])s->matrices[m], 4);
      StateFFPDumpSeparator(&b, m - 1, STATEFFPDUMP_NUM_MATRICES - 1);
   }
   StateFFPDumpClose(&b, 1, "},\n");

   StateFFPDumpKey(&b, 1, "numLights");
   StateFFPDump_PrintUint(&b, s->numLights);
   StateFFPDumpAppend(&b, ",\n");
   StateFFPDumpKey(&b, 1, "lights");
   StateFFPDumpAppend(&b, "[\n");
   const uint32_t maxLights = STATEFFPDUMP_NUM_LIGHTS;
   uint32_t lights = s->numLights < maxLights ? s->numLights : maxLights;
   for (uint32_t l = 0; l < lights; l++) {
      StateFFPDumpIndent(&b, 2);
      StateFFPDumpLight(&b, 2, &s->lights[l]);
      StateFFPDumpSeparator(&b, l, lights);
   }
   StateFFPDumpClose(&b, 1, "],\n");

   StateFFPDumpKey(&b, 1, "shaderConsts");
   StateFFPDumpAppend(&b, "{\n");
   StateFFPDumpKey(&b, 2, "vertexShader");
   StateFFPDumpAppend(&b, "{\n");
   StateFFPDump_PrintShaderConsts(&s->shaderConsts[0], &b);
   StateFFPDumpClose(&b, 2, "},\n");
   StateFFPDumpKey(&b, 2, "fragmentShader");
   StateFFPDumpAppend(&b, "{\n");
   StateFFPDump_PrintShaderConsts(&s->shaderConsts[1], &b);
   StateFFPDumpClose(&b, 2, "}\n");
   StateFFPDumpClose(&b, 1, "},\n");

   StateFFPDumpKey(&b, 1, "pixelShaderNumTokens");
   StateFFPDump_PrintUint(&b, s->pixelShader.numTokens);
   StateFFPDumpAppend(&b, ",\n");
   StateFFPDumpShaderTokens(&b, "pixelShaderTokens", &s->pixelShader);
   StateFFPDumpAppend(&b, ",\n");
   StateFFPDumpKey(&b, 1, "vertexShaderNumTokens");
   StateFFPDump_PrintUint(&b, s->vertexShader.numTokens);
   StateFFPDumpAppend(&b, ",\n");
   StateFFPDumpShaderTokens(&b, "vertexShaderTokens", &s->vertexShader);
   StateFFPDumpAppend(&b, "\n");

   StateFFPDumpAppend(&b, "}\n");
   return DynBuf_DetachString(&b);
}

uint32_t
StateFFPDump_LookupByName(const StateFFPDumpName *table, size_t rows, const char *name,
                          int *found)
{
   for (size_t i = 0; i < rows; i++) {
      if (strcmp(table[i].name, name) == 0) {
         if (found != NULL) {
            *found = 1;
         }
         return table[i].value;
      }
   }
   if (found != NULL) {
      *found = 0;
   }
   return 0;
}

uint32_t
StateFFPDump_RenderStateByName(const char *name, int *found)
{
   return StateFFPDump_LookupByName(svga3dRenderStateNames, 100, name, found);
}

uint32_t
StateFFPDump_TextureStateByName(const char *name, int *found)
{
   return StateFFPDump_LookupByName(svga3dTextureStateNames, 34, name, found);
}

uint32_t
StateFFPDump_TransformByName(const char *name, int *found)
{
   return StateFFPDump_LookupByName(svga3dTransformNames, 16, name, found);
}

const char *
StateFFPDump_RenderStateName(uint32_t value, int *found)
{
   return StateFFPDumpNameOf(svga3dRenderStateNames, 100, value, found);
}

const char *
StateFFPDump_TextureStateName(uint32_t value, int *found)
{
   return StateFFPDumpNameOf(svga3dTextureStateNames, 34, value, found);
}

const char *
StateFFPDump_TransformName(uint32_t value, int *found)
{
   return StateFFPDumpNameOf(svga3dTransformNames, 16, value, found);
}
