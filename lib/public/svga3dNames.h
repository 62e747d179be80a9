/*
 * svga3dNames.h --
 *
 *    SVGA3D values as text for log lines, assertion messages and dumps:
 *    formats, enums, flag words and device command ids; beside them the
 *    fixed body sizes of the 2D device commands, the retired 2D ids, the
 *    result sizes of the query types, two small size tables and the
 *    reduced-blanking display timing. Constant data and pure functions;
 *    every returned string is constant.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

const char *SVGA3d_FormatName(uint32_t value);
const char *SVGA3d_StretchBltModeName(uint32_t value);
const char *SVGA3d_TransformTypeName(uint32_t value);
const char *SVGA3d_RenderTargetTypeName(uint32_t value);
const char *SVGA3d_ShaderTypeName(uint32_t value);
const char *SVGA3d_ShaderConstTypeName(uint32_t value);
const char *SVGA3d_PrimitiveTypeName(uint32_t value);
const char *SVGA3d_BlendEquationName(uint32_t value);
const char *SVGA3d_ComparisonFuncName(uint32_t value);
const char *SVGA3d_StencilOpName(uint32_t value);
const char *SVGA3d_ShadeModeName(uint32_t value);
const char *SVGA3d_TexCoordGenName(uint32_t value);
const char *SVGA3d_BlendOpName(uint32_t value);
const char *SVGA3d_TexAddressName(uint32_t value);
const char *SVGA3d_LightTypeName(uint32_t value);
const char *SVGA3d_TextureCombinerName(uint32_t value);
const char *SVGA3d_CoordinateTypeName(uint32_t value);
const char *SVGA3d_FrontWindingName(uint32_t value);
const char *SVGA3d_FaceName(uint32_t value);
const char *SVGA3d_TransparencyAAName(uint32_t value);
const char *SVGA3d_TexFilterName(uint32_t value);
const char *SVGA3d_VertexMaterialName(uint32_t value);
const char *SVGA3d_TextureArgName(uint32_t value);
const char *SVGA3d_QueryTypeName(uint32_t value);

/* One named bit group of a flag word; a table is an ordered list of them. */
struct SVGA3dFlagName {
   uint64_t mask;
   const char *name;
};

/*
 * Appends the text of a flag word to buffer (NUL-terminated, cleared by
 * the caller): "NONE" for 0, else the names of the entries that still meet
 * remaining bits, joined by "|", and "UNKNOWN" for bits no entry names. A
 * text that does not fit the buffer ends the program.
 */
void SVGA3d_FlagsToString(uint64_t value, const SVGA3dFlagName *table, size_t count,
                          char *buffer, size_t bufferSize);

char *SVGA3d_ClearFlagsToString(uint32_t value, char *buffer, size_t bufferSize);
char *SVGA3d_SurfaceFlagsToString(uint64_t value, char *buffer, size_t bufferSize);
char *SVGA3d_BltFlagsToString(uint32_t value, char *buffer, size_t bufferSize);
char *SVGA3d_AlphaFlagsToString(uint32_t value, char *buffer, size_t bufferSize);
char *SVGA3d_MirrorFlagsToString(uint32_t value, char *buffer, size_t bufferSize);
char *SVGA3d_VertexBlendFlagsToString(uint32_t value, char *buffer, size_t bufferSize);
char *SVGA3d_WrapCoordFlagsToString(uint32_t value, char *buffer, size_t bufferSize);
char *SVGA3d_ClipPlaneFlagsToString(uint32_t value, char *buffer, size_t bufferSize);
char *SVGA3d_TexTransformFlagsToString(uint32_t value, char *buffer, size_t bufferSize);

/* Device command ids: 2D ids 0..46, 3D ids 1040..1303. */
const char *SVGA_FifoCommandName(uint32_t id);
uint32_t SVGA_FifoCommandFixedSize(uint32_t id);
bool SVGA_FifoCommandIsRetired(uint32_t id);

uint32_t SVGA3d_QueryResultSize(uint32_t type);
uint32_t SVGA3d_QuerySecondaryValue(uint32_t type);

/* Kinds 0..5; any other kind ends the program. */
uint32_t SVGAUtil_KindSize(uint32_t kind);
uint32_t SVGAUtil_TableSize(uint32_t index);

struct SVGAModeTiming {
   uint64_t pixelClock;  /* hertz */
   uint32_t hActive;
   uint32_t hBlank;
   uint32_t hFrontPorch;
   uint32_t hSync;
   uint32_t vActive;
   uint32_t vBlank;
   uint32_t vFrontPorch;
   uint32_t vSync;
};

/* Coordinated video timing with reduced blanking (second version). */
void SVGA_CalcReducedBlankingTiming(uint32_t hActive, uint32_t vActive, uint32_t refreshMilliHz,
                                    SVGAModeTiming *out);
