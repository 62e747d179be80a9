/*
 * svga3dNames.cpp --
 *
 *    Value-to-name tables and flag-word texts of the SVGA3D vocabulary,
 *    and the constant tables that live beside them (2D command body sizes,
 *    retired 2D ids, query result sizes).
 */
#include "svga3dNames.h"

#include "str.h"
#include "svga3dSurface.h"
#include "vm_assert.h"  /* ARRAYSIZE */

namespace {

inline const char *
NameAt(const char *const *names, size_t count, uint32_t value, const char *unknown)
{
   return value < count ? names[value] : unknown;
}

} // namespace


const char *
SVGA3d_FormatName(uint32_t value)
{
   static const char *const names[] = {
   "SVGA3D_FORMAT_INVALID",
   "SVGA3D_X8R8G8B8",
   "SVGA3D_A8R8G8B8",
   "SVGA3D_R5G6B5",
   "SVGA3D_X1R5G5B5",
   "SVGA3D_A1R5G5B5",
   "SVGA3D_A4R4G4B4",
   "SVGA3D_Z_D32",
   "SVGA3D_Z_D16",
   "SVGA3D_Z_D24S8",
   "SVGA3D_Z_D15S1",
   "SVGA3D_LUMINANCE8",
   "SVGA3D_LUMINANCE4_ALPHA4",
   "SVGA3D_LUMINANCE16",
   "SVGA3D_LUMINANCE8_ALPHA8",
   "SVGA3D_DXT1",
   "SVGA3D_DXT2",
   "SVGA3D_DXT3",
   "SVGA3D_DXT4",
   "SVGA3D_DXT5",
   "SVGA3D_BUMPU8V8",
   "SVGA3D_BUMPL6V5U5",
   "SVGA3D_BUMPX8L8V8U8",
   "SVGA3D_FORMAT_DEAD1",
   "SVGA3D_ARGB_S10E5",
   "SVGA3D_ARGB_S23E8",
   "SVGA3D_A2R10G10B10",
   "SVGA3D_V8U8",
   "SVGA3D_Q8W8V8U8",
   "SVGA3D_CxV8U8",
   "SVGA3D_X8L8V8U8",
   "SVGA3D_A2W10V10U10",
   "SVGA3D_ALPHA8",
   "SVGA3D_R_S10E5",
   "SVGA3D_R_S23E8",
   "SVGA3D_RG_S10E5",
   "SVGA3D_RG_S23E8",
   "SVGA3D_BUFFER",
   "SVGA3D_Z_D24X8",
   "SVGA3D_V16U16",
   "SVGA3D_G16R16",
   "SVGA3D_A16B16G16R16",
   "SVGA3D_UYVY",
   "SVGA3D_YUY2",
   "SVGA3D_NV12",
   "SVGA3D_FORMAT_DEAD2",
   "SVGA3D_R32G32B32A32_TYPELESS",
   "SVGA3D_R32G32B32A32_UINT",
   "SVGA3D_R32G32B32A32_SINT",
   "SVGA3D_R32G32B32_TYPELESS",
   "SVGA3D_R32G32B32_FLOAT",
   "SVGA3D_R32G32B32_UINT",
   "SVGA3D_R32G32B32_SINT",
   "SVGA3D_R16G16B16A16_TYPELESS",
   "SVGA3D_R16G16B16A16_UINT",
   "SVGA3D_R16G16B16A16_SNORM",
   "SVGA3D_R16G16B16A16_SINT",
   "SVGA3D_R32G32_TYPELESS",
   "SVGA3D_R32G32_UINT",
   "SVGA3D_R32G32_SINT",
   "SVGA3D_R32G8X24_TYPELESS",
   "SVGA3D_D32_FLOAT_S8X24_UINT",
   "SVGA3D_R32_FLOAT_X8X24",
   "SVGA3D_X32_G8X24_UINT",
   "SVGA3D_R10G10B10A2_TYPELESS",
   "SVGA3D_R10G10B10A2_UINT",
   "SVGA3D_R11G11B10_FLOAT",
   "SVGA3D_R8G8B8A8_TYPELESS",
   "SVGA3D_R8G8B8A8_UNORM",
   "SVGA3D_R8G8B8A8_UNORM_SRGB",
   "SVGA3D_R8G8B8A8_UINT",
   "SVGA3D_R8G8B8A8_SINT",
   "SVGA3D_R16G16_TYPELESS",
   "SVGA3D_R16G16_UINT",
   "SVGA3D_R16G16_SINT",
   "SVGA3D_R32_TYPELESS",
   "SVGA3D_D32_FLOAT",
   "SVGA3D_R32_UINT",
   "SVGA3D_R32_SINT",
   "SVGA3D_R24G8_TYPELESS",
   "SVGA3D_D24_UNORM_S8_UINT",
   "SVGA3D_R24_UNORM_X8",
   "SVGA3D_X24_G8_UINT",
   "SVGA3D_R8G8_TYPELESS",
   "SVGA3D_R8G8_UNORM",
   "SVGA3D_R8G8_UINT",
   "SVGA3D_R8G8_SINT",
   "SVGA3D_R16_TYPELESS",
   "SVGA3D_R16_UNORM",
   "SVGA3D_R16_UINT",
   "SVGA3D_R16_SNORM",
   "SVGA3D_R16_SINT",
   "SVGA3D_R8_TYPELESS",
   "SVGA3D_R8_UNORM",
   "SVGA3D_R8_UINT",
   "SVGA3D_R8_SNORM",
   "SVGA3D_R8_SINT",
   "SVGA3D_P8",
   "SVGA3D_R9G9B9E5_SHAREDEXP",
   "SVGA3D_R8G8_B8G8_UNORM",
   "SVGA3D_G8R8_G8B8_UNORM",
   "SVGA3D_BC1_TYPELESS",
   "SVGA3D_BC1_UNORM_SRGB",
   "SVGA3D_BC2_TYPELESS",
   "SVGA3D_BC2_UNORM_SRGB",
   "SVGA3D_BC3_TYPELESS",
   "SVGA3D_BC3_UNORM_SRGB",
   "SVGA3D_BC4_TYPELESS",
   "SVGA3D_ATI1",
   "SVGA3D_BC4_SNORM",
   "SVGA3D_BC5_TYPELESS",
   "SVGA3D_ATI2",
   "SVGA3D_BC5_SNORM",
   "SVGA3D_R10G10B10_XR_BIAS_A2_UNORM",
   "SVGA3D_B8G8R8A8_TYPELESS",
   "SVGA3D_B8G8R8A8_UNORM_SRGB",
   "SVGA3D_B8G8R8X8_TYPELESS",
   "SVGA3D_B8G8R8X8_UNORM_SRGB",
   "SVGA3D_Z_DF16",
   "SVGA3D_Z_DF24",
   "SVGA3D_Z_D24S8_INT",
   "SVGA3D_YV12",
   "SVGA3D_R32G32B32A32_FLOAT",
   "SVGA3D_R16G16B16A16_FLOAT",
   "SVGA3D_R16G16B16A16_UNORM",
   "SVGA3D_R32G32_FLOAT",
   "SVGA3D_R10G10B10A2_UNORM",
   "SVGA3D_R8G8B8A8_SNORM",
   "SVGA3D_R16G16_FLOAT",
   "SVGA3D_R16G16_UNORM",
   "SVGA3D_R16G16_SNORM",
   "SVGA3D_R32_FLOAT",
   "SVGA3D_R8G8_SNORM",
   "SVGA3D_R16_FLOAT",
   "SVGA3D_D16_UNORM",
   "SVGA3D_A8_UNORM",
   "SVGA3D_BC1_UNORM",
   "SVGA3D_BC2_UNORM",
   "SVGA3D_BC3_UNORM",
   "SVGA3D_B5G6R5_UNORM",
   "SVGA3D_B5G5R5A1_UNORM",
   "SVGA3D_B8G8R8A8_UNORM",
   "SVGA3D_B8G8R8X8_UNORM",
   "SVGA3D_BC4_UNORM",
   "SVGA3D_BC5_UNORM",
   "SVGA3D_B4G4R4A4_UNORM",
   "SVGA3D_BC6H_TYPELESS",
   "SVGA3D_BC6H_UF16",
   "SVGA3D_BC6H_SF16",
   "SVGA3D_BC7_TYPELESS",
   "SVGA3D_BC7_UNORM",
   "SVGA3D_BC7_UNORM_SRGB",
   "SVGA3D_AYUV",
   "SVGA3D_R11G11B10_TYPELESS",
   };
   static_assert(ARRAYSIZE(names) == SVGA3D_FORMAT_MAX, "one name per format");
   return NameAt(names, ARRAYSIZE(names), value, "SVGA3D_FORMAT_UNKNOWN");
}


const char *
SVGA3d_StretchBltModeName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_STRETCH_BLT_POINT", "SVGA3D_STRETCH_BLT_LINEAR",
   };
   return NameAt(names, ARRAYSIZE(names), value, "SVGA3D_STRETCH_BLT_UNKNOWN");
}


const char *
SVGA3d_TransformTypeName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_TRANSFORM_INVALID", "SVGA3D_TRANSFORM_WORLD", "SVGA3D_TRANSFORM_VIEW",
      "SVGA3D_TRANSFORM_PROJECTION", "SVGA3D_TRANSFORM_TEXTURE0", "SVGA3D_TRANSFORM_TEXTURE1",
      "SVGA3D_TRANSFORM_TEXTURE2", "SVGA3D_TRANSFORM_TEXTURE3", "SVGA3D_TRANSFORM_TEXTURE4",
      "SVGA3D_TRANSFORM_TEXTURE5", "SVGA3D_TRANSFORM_TEXTURE6", "SVGA3D_TRANSFORM_TEXTURE7",
      "SVGA3D_TRANSFORM_WORLD1", "SVGA3D_TRANSFORM_WORLD2", "SVGA3D_TRANSFORM_WORLD3",
   };
   return NameAt(names, ARRAYSIZE(names), value, "SVGA3D_TRANSFORM_UNKNOWN");
}


const char *
SVGA3d_RenderTargetTypeName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_RT_DEPTH", "SVGA3D_RT_STENCIL", "SVGA3D_RT_COLOR0", "SVGA3D_RT_COLOR1",
      "SVGA3D_RT_COLOR2", "SVGA3D_RT_COLOR3", "SVGA3D_RT_COLOR4", "SVGA3D_RT_COLOR5",
      "SVGA3D_RT_COLOR6", "SVGA3D_RT_COLOR7",
   };
   if (value == 0xFFFFFFFFu) {
      return "SVGA3D_RT_INVALID";
   }
   return NameAt(names, ARRAYSIZE(names), value, "SVGA3D_TRANSFORM_UNKNOWN");
}


const char *
SVGA3d_ShaderTypeName(uint32_t value)
{
   static const char *const names[] = {
      "INVALID", "VS", "PS", "GS", "HS", "DS", "CS",
   };
   return NameAt(names, ARRAYSIZE(names), value, "UNKNOWN");
}


const char *
SVGA3d_ShaderConstTypeName(uint32_t value)
{
   static const char *const names[] = {
      "FLOAT", "INT", "BOOL",
   };
   return NameAt(names, ARRAYSIZE(names), value, "UNKNOWN");
}


const char *
SVGA3d_PrimitiveTypeName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_PRIMITIVE_INVALID", "SVGA3D_PRIMITIVE_TRIANGLELIST",
      "SVGA3D_PRIMITIVE_POINTLIST", "SVGA3D_PRIMITIVE_LINELIST", "SVGA3D_PRIMITIVE_LINESTRIP",
      "SVGA3D_PRIMITIVE_TRIANGLESTRIP", "SVGA3D_PRIMITIVE_TRIANGLEFAN",
      "SVGA3D_PRIMITIVE_LINELIST_ADJ", "SVGA3D_PRIMITIVE_LINESTRIP_ADJ",
      "SVGA3D_PRIMITIVE_TRIANGLELIST_ADJ", "SVGA3D_PRIMITIVE_TRIANGLESTRIP_ADJ",
      "SVGA3D_PRIMITIVE_1_CONTROL_POINT_PATCH", "SVGA3D_PRIMITIVE_2_CONTROL_POINT_PATCH",
      "SVGA3D_PRIMITIVE_3_CONTROL_POINT_PATCH", "SVGA3D_PRIMITIVE_4_CONTROL_POINT_PATCH",
      "SVGA3D_PRIMITIVE_5_CONTROL_POINT_PATCH", "SVGA3D_PRIMITIVE_6_CONTROL_POINT_PATCH",
      "SVGA3D_PRIMITIVE_7_CONTROL_POINT_PATCH", "SVGA3D_PRIMITIVE_8_CONTROL_POINT_PATCH",
      "SVGA3D_PRIMITIVE_9_CONTROL_POINT_PATCH", "SVGA3D_PRIMITIVE_10_CONTROL_POINT_PATCH",
      "SVGA3D_PRIMITIVE_11_CONTROL_POINT_PATCH", "SVGA3D_PRIMITIVE_12_CONTROL_POINT_PATCH",
      "SVGA3D_PRIMITIVE_13_CONTROL_POINT_PATCH", "SVGA3D_PRIMITIVE_14_CONTROL_POINT_PATCH",
      "SVGA3D_PRIMITIVE_15_CONTROL_POINT_PATCH", "SVGA3D_PRIMITIVE_16_CONTROL_POINT_PATCH",
      "SVGA3D_PRIMITIVE_17_CONTROL_POINT_PATCH", "SVGA3D_PRIMITIVE_18_CONTROL_POINT_PATCH",
      "SVGA3D_PRIMITIVE_19_CONTROL_POINT_PATCH", "SVGA3D_PRIMITIVE_20_CONTROL_POINT_PATCH",
      "SVGA3D_PRIMITIVE_21_CONTROL_POINT_PATCH", "SVGA3D_PRIMITIVE_22_CONTROL_POINT_PATCH",
      "SVGA3D_PRIMITIVE_23_CONTROL_POINT_PATCH", "SVGA3D_PRIMITIVE_24_CONTROL_POINT_PATCH",
      "SVGA3D_PRIMITIVE_25_CONTROL_POINT_PATCH", "SVGA3D_PRIMITIVE_26_CONTROL_POINT_PATCH",
      "SVGA3D_PRIMITIVE_27_CONTROL_POINT_PATCH", "SVGA3D_PRIMITIVE_28_CONTROL_POINT_PATCH",
      "SVGA3D_PRIMITIVE_29_CONTROL_POINT_PATCH", "SVGA3D_PRIMITIVE_30_CONTROL_POINT_PATCH",
      "SVGA3D_PRIMITIVE_31_CONTROL_POINT_PATCH", "SVGA3D_PRIMITIVE_32_CONTROL_POINT_PATCH",
   };
   value &= 0xFF;  /* only the low byte names a value */
   return NameAt(names, ARRAYSIZE(names), value, "SVGA3D_PRIMITIVE_UNKNOWN");
}


const char *
SVGA3d_BlendEquationName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_BLENDEQ_INVALID", "SVGA3D_BLENDEQ_ADD", "SVGA3D_BLENDEQ_SUBTRACT",
      "SVGA3D_BLENDEQ_REVSUBTRACT", "SVGA3D_BLENDEQ_MINIMUM", "SVGA3D_BLENDEQ_MAXIMUM",
   };
   value &= 0xFF;  /* only the low byte names a value */
   return NameAt(names, ARRAYSIZE(names), value, "SVGA3D_BLENDEQ_UNKNOWN");
}


const char *
SVGA3d_ComparisonFuncName(uint32_t value)
{
   static const char *const names[] = {
      "INVALID_OP", "NEVER", "LESS", "EQUAL", "LESS_EQUAL", "GREATER", "NOT_EQUAL",
      "GREATER_EQUAL", "ALWAYS",
   };
   value &= 0xFF;  /* only the low byte names a value */
   return NameAt(names, ARRAYSIZE(names), value, "SVGA3D_COMPARISON_UNKNOWN");
}


const char *
SVGA3d_StencilOpName(uint32_t value)
{
   static const char *const names[] = {
      "INVALID", "KEEP", "ZERO", "REPLACE", "INCRSAT", "DECRSAT", "INVERT", "INCR", "DECR",
   };
   value &= 0xFF;  /* only the low byte names a value */
   return NameAt(names, ARRAYSIZE(names), value, "SVGA3D_STENCILOP_UNKNOWN");
}


const char *
SVGA3d_ShadeModeName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_SHADEMODE_INVALID", "SVGA3D_SHADEMODE_FLAT", "SVGA3D_SHADEMODE_SMOOTH",
      "SVGA3D_SHADEMODE_PHONG",
   };
   return NameAt(names, ARRAYSIZE(names), value, "UNKNOWN");
}


const char *
SVGA3d_TexCoordGenName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_TEXCOORD_GEN_OFF", "SVGA3D_TEXCOORD_GEN_EYE_POSITION",
      "SVGA3D_TEXCOORD_GEN_EYE_NORMAL", "SVGA3D_TEXCOORD_GEN_REFLECTIONVECTOR",
      "SVGA3D_TEXCOORD_GEN_SPHERE",
   };
   return NameAt(names, ARRAYSIZE(names), value, "UNKNOWN");
}


const char *
SVGA3d_BlendOpName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_BLENDOP_INVALID", "SVGA3D_BLENDOP_ZERO", "SVGA3D_BLENDOP_ONE",
      "SVGA3D_BLENDOP_SRCCOLOR", "SVGA3D_BLENDOP_INVSRCCOLOR", "SVGA3D_BLENDOP_SRCALPHA",
      "SVGA3D_BLENDOP_INVSRCALPHA", "SVGA3D_BLENDOP_DESTALPHA", "SVGA3D_BLENDOP_INVDESTALPHA",
      "SVGA3D_BLENDOP_DESTCOLOR", "SVGA3D_BLENDOP_INVDESTCOLOR", "SVGA3D_BLENDOP_SRCALPHASAT",
      "SVGA3D_BLENDOP_BLENDFACTOR", "SVGA3D_BLENDOP_INVBLENDFACTOR",
      "SVGA3D_BLENDOP_SRC1COLOR", "SVGA3D_BLENDOP_INVSRC1COLOR", "SVGA3D_BLENDOP_SRC1ALPHA",
      "SVGA3D_BLENDOP_INVSRC1ALPHA", "SVGA3D_BLENDOP_BLENDFACTORALPHA",
      "SVGA3D_BLENDOP_INVBLENDFACTORALPHA",
   };
   return NameAt(names, ARRAYSIZE(names), value, "UNKNOWN");
}


const char *
SVGA3d_TexAddressName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_TEX_ADDRESS_INVALID", "SVGA3D_TEX_ADDRESS_WRAP", "SVGA3D_TEX_ADDRESS_MIRROR",
      "SVGA3D_TEX_ADDRESS_CLAMP", "SVGA3D_TEX_ADDRESS_BORDER", "SVGA3D_TEX_ADDRESS_MIRRORONCE",
      "SVGA3D_TEX_ADDRESS_EDGE",
   };
   return NameAt(names, ARRAYSIZE(names), value, "UNKNOWN");
}


const char *
SVGA3d_LightTypeName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_LIGHTTYPE_INVALID", "SVGA3D_LIGHTTYPE_POINT", "SVGA3D_LIGHTTYPE_SPOT1",
      "SVGA3D_LIGHTTYPE_SPOT2", "SVGA3D_LIGHTTYPE_DIRECTIONAL",
   };
   return NameAt(names, ARRAYSIZE(names), value, "UNKNOWN");
}


const char *
SVGA3d_TextureCombinerName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_TC_INVALID", "SVGA3D_TC_DISABLE", "SVGA3D_TC_SELECTARG1", "SVGA3D_TC_SELECTARG2",
      "SVGA3D_TC_MODULATE", "SVGA3D_TC_ADD", "SVGA3D_TC_ADDSIGNED", "SVGA3D_TC_SUBTRACT",
      "SVGA3D_TC_BLENDTEXTUREALPHA", "SVGA3D_TC_BLENDDIFFUSEALPHA",
      "SVGA3D_TC_BLENDCURRENTALPHA", "SVGA3D_TC_BLENDFACTORALPHA", "SVGA3D_TC_MODULATE2X",
      "SVGA3D_TC_MODULATE4X", "SVGA3D_TC_DSDT", "SVGA3D_TC_DOTPRODUCT3",
      "SVGA3D_TC_BLENDTEXTUREALPHAPM", "SVGA3D_TC_ADDSIGNED2X", "SVGA3D_TC_ADDSMOOTH",
      "SVGA3D_TC_PREMODULATE", "SVGA3D_TC_MODULATEALPHA_ADDCOLOR",
      "SVGA3D_TC_MODULATECOLOR_ADDALPHA", "SVGA3D_TC_MODULATEINVALPHA_ADDCOLOR",
      "SVGA3D_TC_MODULATEINVCOLOR_ADDALPHA", "SVGA3D_TC_BUMPENVMAPLUMINANCE",
      "SVGA3D_TC_MULTIPLYADD", "SVGA3D_TC_LERP",
   };
   return NameAt(names, ARRAYSIZE(names), value, "UNKNOWN");
}


const char *
SVGA3d_CoordinateTypeName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_COORDINATE_INVALID", "SVGA3D_COORDINATE_LEFTHANDED",
      "SVGA3D_COORDINATE_RIGHTHANDED",
   };
   return NameAt(names, ARRAYSIZE(names), value, "UNKNOWN");
}


const char *
SVGA3d_FrontWindingName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_FRONTWINDING_INVALID", "SVGA3D_FRONTWINDING_CW", "SVGA3D_FRONTWINDING_CCW",
   };
   return NameAt(names, ARRAYSIZE(names), value, "UNKNOWN");
}


const char *
SVGA3d_FaceName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_FACE_INVALID", "SVGA3D_FACE_NONE", "SVGA3D_FACE_FRONT", "SVGA3D_FACE_BACK",
      "SVGA3D_FACE_FRONT_BACK",
   };
   return NameAt(names, ARRAYSIZE(names), value, "UNKNOWN");
}


const char *
SVGA3d_TransparencyAAName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_TRANSPARENCYANTIALIAS_NORMAL", "SVGA3D_TRANSPARENCYANTIALIAS_ALPHATOCOVERAGE",
      "SVGA3D_TRANSPARENCYANTIALIAS_SUPERSAMPLE",
   };
   return NameAt(names, ARRAYSIZE(names), value, "UNKNOWN");
}


const char *
SVGA3d_TexFilterName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_TEX_FILTER_NONE", "SVGA3D_TEX_FILTER_NEAREST", "SVGA3D_TEX_FILTER_LINEAR",
      "SVGA3D_TEX_FILTER_ANISOTROPIC", "SVGA3D_TEX_FILTER_FLATCUBIC",
      "SVGA3D_TEX_FILTER_GAUSSIANCUBIC", "SVGA3D_TEX_FILTER_PYRAMIDALQUAD",
      "SVGA3D_TEX_FILTER_GAUSSIANQUAD",
   };
   return NameAt(names, ARRAYSIZE(names), value, "UNKNOWN");
}


const char *
SVGA3d_VertexMaterialName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_VERTEXMATERIAL_NONE", "SVGA3D_VERTEXMATERIAL_DIFFUSE",
      "SVGA3D_VERTEXMATERIAL_SPECULAR",
   };
   return NameAt(names, ARRAYSIZE(names), value, "UNKNOWN");
}


const char *
SVGA3d_TextureArgName(uint32_t value)
{
   static const char *const names[] = {
      "SVGA3D_TA_INVALID", "SVGA3D_TA_TFACTOR", "SVGA3D_TA_PREVIOUS", "SVGA3D_TA_DIFFUSE",
      "SVGA3D_TA_TEXTURE", "SVGA3D_TA_SPECULAR", "SVGA3D_TA_CONSTANT",
   };
   return NameAt(names, ARRAYSIZE(names), value, "UNKNOWN");
}


const char *
SVGA3d_QueryTypeName(uint32_t value)
{
   static const char *const names[] = {
      "Occlusion", "Timestamp", "TimestampDisjoint", "PipelineStats", "OcclusionPredicate",
      "StreamoutputStats", "StreamOverflowPredicate", "Occlusion64",
      "StreamoutputStatsStream0", "StreamoutputStatsStream1", "StreamoutputStatsStream2",
      "StreamoutputStatsStream3", "StreamOverflowPredicateStream0",
      "StreamOverflowPredicateStream1", "StreamOverflowPredicateStream2",
      "StreamOverflowPredicateStream3",
   };
   return NameAt(names, ARRAYSIZE(names), value, "QueryTypeUnknown");
}


/*
 *----------------------------------------------------------------------
 * Flag words
 *----------------------------------------------------------------------
 */

void
SVGA3d_FlagsToString(uint64_t value, const SVGA3dFlagName *table, size_t count, char *buffer,
                     size_t bufferSize)
{
   if (value == 0) {
      Str_Strcat(buffer, "NONE", bufferSize);
      return;
   }
   const char *sep = "";
   for (size_t i = 0; i < count; i++) {
      if ((table[i].mask & value) != 0) {
         Str_Strcat(buffer, sep, bufferSize);
         Str_Strcat(buffer, table[i].name, bufferSize);
         /* Bits already named are gone, so a combined entry after them stays silent. */
         value &= ~table[i].mask;
         sep = "|";
      }
   }
   if (value != 0) {
      Str_Strcat(buffer, sep, bufferSize);
      Str_Strcat(buffer, "UNKNOWN", bufferSize);
   }
}


namespace {

const SVGA3dFlagName clearFlags[] = {
   { 0x1, "COLOR" }, { 0x2, "DEPTH" }, { 0x4, "STENCIL" }, { 0x8, "COLORFILL" },
};

const SVGA3dFlagName surfaceFlags[] = {
   { 0x2, "HINT_STATIC" },
   { 0x4, "HINT_DYNAMIC" },
   { 0x8, "HINT_INDEXBUFFER" },
   { 0x10, "HINT_VERTEXBUFFER" },
   { 0x20, "HINT_TEXTURE" },
   { 0x40, "HINT_RENDERTARGET" },
   { 0x80, "HINT_DEPTHSTENCIL" },
   { 0x100, "HINT_WRITEONLY" },
   { 0x200, "DEAD2" },
   { 0x400, "AUTOGENMIPMAPS" },
   { 0x800, "DEAD1" },
   { 0x1000, "MOB_PITCH" },
   { 0x2000, "INACTIVE" },
   { 0x4000, "RT_LOCAKBLE" },
   { 0x10000, "SCREENTARGET" },
   { 0x20000, "ALIGN16" },
   { 0x40000, "1D" },
   { 0x80000, "ARRAY" },
   { 0x100000, "BIND_VERTEX_BUFFER" },
   { 0x200000, "BIND_INDEX_BUFFER" },
   { 0x400000, "BIND_CONSTANT_BUFFER" },
   { 0x800000, "BIND_SHADER_RESOURCE" },
   { 0x1000000, "BIND_RENDER_TARGET" },
   { 0x2000000, "BIND_DEPTH_STENCIL" },
   { 0x4000000, "BIND_STREAM_OUTPUT" },
   { 0x8000000, "USAGE_STAGING_UPLOAD" },
   { 0x10000000, "USAGE_STAGING_DOWNLOAD" },
   { 0x20000000, "HINT_INDIRECT_UPDATE" },
   { 0x40000000, "TRANSFER_FROM_BUFFER" },
   { 0x80000000, "RESERVED1" },
   { (uint64_t)1 << 32, "MULTISAMPLE" },
   { (uint64_t)1 << 33, "BIND_UAVIEW" },
   { (uint64_t)1 << 34, "TRANSFER_TO_BUFFER" },
   { (uint64_t)1 << 35, "BIND_LOGICOPS" },
   { (uint64_t)1 << 36, "BIND_RAW_VIEWS" },
   { (uint64_t)1 << 37, "BUFFER_STRUCTURED" },
   { (uint64_t)1 << 38, "DRAWINDIRECT_ARGS" },
   { (uint64_t)1 << 39, "RESOURCE_CLAMP" },
   { (uint64_t)1 << 40, "STAGING_COPY" },
   { (uint64_t)1 << 42, "BIND_TENSOR" },
   { (uint64_t)1 << 43, "LO_STAGING" },
};
static_assert(ARRAYSIZE(surfaceFlags) == 41, "41 named surface flag bits");

const SVGA3dFlagName bltFlags[] = { { 0x1, "HONOR_ALPHA" } };
const SVGA3dFlagName alphaFlags[] = { { 0x1, "SRC_HAS_ALPHA" } };
const SVGA3dFlagName mirrorFlags[] = { { 0x1, "MIRROR_X" }, { 0x2, "MIRROR_Y" } };

const SVGA3dFlagName vertexBlendFlags[] = {
   { 0x0, "SVGA3D_VBLEND_DISABLE" }, { 0x1, "SVGA3D_VBLEND_1WEIGHT" },
   { 0x2, "SVGA3D_VBLEND_2WEIGHT" }, { 0x3, "SVGA3D_VBLEND_3WEIGHT" },
};

const SVGA3dFlagName wrapCoordFlags[] = {
   { 0x1, "SVGA3D_WRAPCOORD_0" }, { 0x2, "SVGA3D_WRAPCOORD_1" }, { 0x4, "SVGA3D_WRAPCOORD_2" },
   { 0x8, "SVGA3D_WRAPCOORD_3" }, { 0xF, "SVGA3D_WRAPCOORD_ALL" },
};

const SVGA3dFlagName clipPlaneFlags[] = {
   { 0x1, "SVGA3D_CLIPPLANE_0" },  { 0x2, "SVGA3D_CLIPPLANE_1" },  { 0x4, "SVGA3D_CLIPPLANE_2" },
   { 0x8, "SVGA3D_CLIPPLANE_3" },  { 0x10, "SVGA3D_CLIPPLANE_4" }, { 0x20, "SVGA3D_CLIPPLANE_5" },
};

const SVGA3dFlagName texTransformFlags[] = {
   { 0x0, "SVGA3D_TEX_TRANSFORM_OFF" }, { 0x1, "SVGA3D_TEX_TRANSFORM_S" },
   { 0x2, "SVGA3D_TEX_TRANSFORM_T" },   { 0x4, "SVGA3D_TEX_TRANSFORM_R" },
   { 0x8, "SVGA3D_TEX_TRANSFORM_Q" },   { 0x8000, "SVGA3D_TEX_PROJECTED" },
};

inline char *
FlagText(uint64_t value, const SVGA3dFlagName *table, size_t count, char *buffer,
         size_t bufferSize)
{
   buffer[0] = '\0';
   SVGA3d_FlagsToString(value, table, count, buffer, bufferSize);
   return buffer;
}

} // namespace

#define NVL_FLAG_TEXT(fn, type, table)                                        \
   char *fn(type value, char *buffer, size_t bufferSize)                      \
   {                                                                          \
      return FlagText(value, table, ARRAYSIZE(table), buffer, bufferSize);    \
   }

NVL_FLAG_TEXT(SVGA3d_ClearFlagsToString, uint32_t, clearFlags)
NVL_FLAG_TEXT(SVGA3d_SurfaceFlagsToString, uint64_t, surfaceFlags)
NVL_FLAG_TEXT(SVGA3d_BltFlagsToString, uint32_t, bltFlags)
NVL_FLAG_TEXT(SVGA3d_AlphaFlagsToString, uint32_t, alphaFlags)
NVL_FLAG_TEXT(SVGA3d_MirrorFlagsToString, uint32_t, mirrorFlags)
NVL_FLAG_TEXT(SVGA3d_VertexBlendFlagsToString, uint32_t, vertexBlendFlags)
NVL_FLAG_TEXT(SVGA3d_WrapCoordFlagsToString, uint32_t, wrapCoordFlags)
NVL_FLAG_TEXT(SVGA3d_ClipPlaneFlagsToString, uint32_t, clipPlaneFlags)
NVL_FLAG_TEXT(SVGA3d_TexTransformFlagsToString, uint32_t, texTransformFlags)

#undef NVL_FLAG_TEXT


/*
 *----------------------------------------------------------------------
 * Device commands
 *----------------------------------------------------------------------
 */

namespace {

struct Fifo2DCommand {
   uint32_t id;
   const char *name;
   uint32_t fixedSize;  /* bytes of the body after the id word */
};

/* The named 2D ids; the others below 47 have no command. */
const Fifo2DCommand fifo2D[] = {
   { 0, "InvalidCmd", 0 },
   { 1, "Update", 16 },
   { 3, "RectCopy", 24 },
   { 14, "RectRopCopy", 28 },
   { 19, "DefineCursor", 28 },
   { 22, "DefineAlphaCursor", 20 },
   { 25, "UpdateVerbose", 20 },
   { 29, "FrontRopFill", 24 },
   { 30, "Fence", 4 },
   { 33, "Escape", 8 },
   { 34, "DefineScreen", 4 },
   { 35, "DestroyScreen", 4 },
   { 36, "DefineGMRFB", 16 },
   { 37, "BlitGMRFBToScreen", 28 },
   { 38, "BlitScreenToGMRFB", 28 },
   { 39, "AnnotationFill", 4 },
   { 40, "AnnotationCopy", 12 },
   { 41, "DefineGMR2", 8 },
   { 42, "RemapGMR2", 16 },
   { 43, "Dead", 16 },
   { 44, "Dead2", 8 },
   { 45, "Nop_2D", 0 },
   { 46, "NopError_2D", 0 },
};

const Fifo2DCommand *
Fifo2DLookup(uint32_t id)
{
   for (const Fifo2DCommand &c : fifo2D) {
      if (c.id == id) {
         return &c;
      }
   }
   return nullptr;
}

constexpr uint32_t FIFO_3D_FIRST = 1040;

const char *const fifo3D[] = {
   "DefineSurface", "DestroySurface", "SurfaceCopy", "SurfaceStretchBlt", "SurfaceDMA",
   "DefineContext", "DestroyContext", "SetTransform", "SetZRange", "SetRenderState",
   "SetRenderTarget", "SetTextureState", "SetMaterial", "SetLightData", "SetLightEnabled",
   "SetViewport", "SetClipPlane", "Clear", "Present", "DefineShader", "DestroyShader",
   "SetShader", "SetShaderConst", "DrawPrimitives", "SetScissorRect", "BeginQuery", "EndQuery",
   "WaitForQuery", "PresentReadback", "BlitSurfaceToScreen", "DefineSurface_v2",
   "GenerateMipmaps", "Dead4", "Dead5", "Dead6", "Dead7", "Dead8", "Dead9", "Dead10", "Dead11",
   "ActivateSurface", "DeactivateSurface", "ScreenDMA", "Dead1", "Dead2", "Dead12", "Dead13",
   "Dead14", "Dead15", "Dead16", "Dead17", "SetOTableBase", "ReadbackOTable", "DefineGBMob",
   "DestroyGBMob", "Dead3", "UpdateGBMobMapping", "DefineGBSurface", "DestroyGBSurface",
   "BindGBSurface", "CondBindGBSurface", "UpdateGBImage", "UpdateGBSurface", "ReadbackGBImage",
   "ReadbackGBSurface", "InvalidateGBImage", "InvalidateGBSurface", "DefineGBContext",
   "DestroyGBContext", "BindGBContext", "ReadbackGBContext", "InvalidateGBContext",
   "DefineGBShader", "DestroyGBShader", "BindGBShader", "SetOTableBase64", "BeginGBQuery",
   "EndGBQuery", "WaitForGBQuery", "Nop", "EnableGart", "DisableGart", "MapMobIntoGart",
   "UnmapGartRange", "DefineGBScreenTarget", "DestroyGBScreenTarget", "BindGBScreenTarget",
   "UpdateGBScreenTarget", "ReadbackGBImagePartial", "InvalidateGBImagePartial",
   "SetGBShaderConstsInline", "GBScreenDMA", "BindGBSurfaceWithPitch", "GBMobFence",
   "DefineGBSurface_v2", "DefineGBMob64", "RedefineGBMob64", "NopError", "SetVertexStreams",
   "SetVertexDecls", "SetVertexDivisors", "Draw", "DrawIndexed", "DXDefineContext",
   "DXDestroyContext", "DXBindContext", "DXReadbackContext", "DXInvalidateContext",
   "DXSetSingleConstantBuffer", "DXSetShaderResources", "DXSetShader", "DXSetSamplers",
   "DXDraw", "DXDrawIndexed", "DXDrawInstanced", "DXDrawIndexedInstanced", "DXDrawAuto",
   "DXSetInputLayout", "DXSetVertexBuffers", "DXSetIndexBuffer", "DXSetTopology",
   "DXSetRenderTargets", "DXSetBlendState", "DXSetDepthStencilState", "DXSetRasterizerState",
   "DXDefineQuery", "DXDestroyQuery", "DXBindQuery", "DXSetQueryOffset", "DXQueryBegin",
   "DXQueryEnd", "DXReadbackQuery", "DXSetPredication", "DXSetSOTargets", "DXSetViewports",
   "DXSetScissorRects", "DXClearRenderTargetView", "DXClearDepthStencilView",
   "DXPredCopyRegion", "DXPredCopy", "DXPresentBlt", "DXGenMips", "DXUpdateSubResource",
   "DXReadbackSubResource", "DXInvalidateSubResource", "DXDefineShaderResourceView",
   "DXDestroyShaderResourceView", "DXDefineRenderTargetView", "DXDestroyRenderTargetView",
   "DXDefineDepthStencilView", "DXDestroyDepthStencilView", "DXDefineElementLayout",
   "DXDestroyElementLayout", "DXDefineBlendState", "DXDestroyBlendState",
   "DXDefineDepthStencilState", "DXDestroyDepthStencilState", "DXDefineRasterizerState",
   "DXDestroyRasterizerState", "DXDefineSamplerState", "DXDestroySamplerState",
   "DXDefineShader", "DXDestroyShader", "DXBindShader", "DXDefineStreamOutput",
   "DXDestroyStreamOutput", "DXSetStreamOutput", "DXSetCOTable", "DXReadbackCOTable",
   "DXBufferCopy", "DXTransferFromBuffer", "DXSurfaceCopyAndReadback", "DXMoveQuery",
   "DXBindAllQuery", "DXReadbackAllQuery", "DXPredTransferFromBuffer", "DXMobFence64",
   "DXBindAllShader", "DXHint", "DXBufferUpdate", "DXSetVSConstantBufferOffset",
   "DXSetPSConstantBufferOffset", "DXSetGSConstantBufferOffset", "DXSetHSConstantBufferOffset",
   "DXSetDSConstantBufferOffset", "DXSetCSConstantBufferOffset", "DXCondBindAllShader",
   "ScreenCopy", "VideoDefineDecoder", "VideoDestroyDecoder", "VideoDefineProcessor",
   "VideoDestroyProcessor", "VideoDecodeFrame", "VideoProcessFrame", "VideoBindDecoderMob",
   "VideoReadbackDecoderMob", "GrowOTable", "GrowCOTable", "IntraSurfaceCopy",
   "DefineGBSurface_v3", "DXResolveCopy", "DXPredResolveCopy", "DXPredConvertRegion",
   "DXPredConvert", "WholeSurfaceCopy", "DXDefineUAView", "DXDestroyUAView",
   "DXClearUAViewUint", "DXClearUAViewFloat", "DXCopyStructureCount", "DXSetUAViews",
   "DXDrawIndexedInstancedIndirect", "DXDrawInstancedIndirect", "DXDispatch",
   "DXDispatchIndirect", "WriteZeroSurface", "UpdateZeroSurface", "DXTransferToBuffer",
   "DXSetStructureCount", "LogicOpsBitBlt", "LogicOpsTransBlt", "LogicOpsStretchBlt",
   "LogicOpsColorFill", "LogicOpsAlphaBlend", "LogicOpsClearTypeBlend", "DXCopyCOTableIntoMob",
   "UpdateGBScreenTarget_v2", "DefineGBSurface_v4", "DXSetCSUAViews", "DXSetMinLOD",
   "DXClearRenderTargetViewBox", "DXClearUAViewBox", "DXDefineDepthStencilView_v2",
   "DXDefineStreamOutputWithMob", "DXSetShaderIface", "DXBindStreamOutput",
   "SurfaceStretchBltNonMSToMS", "DXBindShaderIface", "UpdateGBScreenTargetMove", "Reserved9",
   "MobCmdProcessingFence", "DXPredStagingCopy", "DXStagingCopy", "DXPredStagingCopyRegion",
   "DXSetVertexBuffers_v2", "DXSetIndexBuffer_v2", "DXSetVertexBuffersOffsetAndSize",
   "DXSetIndexBufferOffsetAndSize", "DXDefineRasterizerState_v2", "DXPredStagingConvertRegion",
   "DXPredStagingConvert", "DXStagingBufferCopy", "RestrictUpdate", "SynchronizedUpdate",
   "ClearVideoBox", "VideoBlt", "MLDefineContext", "MLDestroyContext", "MLDefineTensorView",
   "MLDestroyTensorView", "MLDefineGraph", "MLDestroyGraph", "MLRunGraph",
   "DXMobFenceWithFlags",
};
static_assert(ARRAYSIZE(fifo3D) == 264, "3D ids 1040..1303");

} // namespace


const char *
SVGA_FifoCommandName(uint32_t id)
{
   const Fifo2DCommand *c = Fifo2DLookup(id);
   if (c != nullptr) {
      return c->name;
   }
   if (id >= FIFO_3D_FIRST && id - FIFO_3D_FIRST < ARRAYSIZE(fifo3D)) {
      return fifo3D[id - FIFO_3D_FIRST];
   }
   return "UnknownCommand";
}


uint32_t
SVGA_FifoCommandFixedSize(uint32_t id)
{
   const Fifo2DCommand *c = id >= 1 && id <= 44 ? Fifo2DLookup(id) : nullptr;
   return c != nullptr ? c->fixedSize : 0;
}


bool
SVGA_FifoCommandIsRetired(uint32_t id)
{
   return id <= 32 && ((0x19DB7BFF4ull >> id) & 1) != 0;
}


uint32_t
SVGA3d_QueryResultSize(uint32_t type)
{
   static const uint32_t sizes[16] = { 4, 8, 12, 88, 4, 16, 4, 8, 16, 16, 16, 16, 4, 4, 4, 4 };
   return type < ARRAYSIZE(sizes) ? sizes[type] : 8;
}


uint32_t
SVGA3d_QuerySecondaryValue(uint32_t type)
{
   static const uint32_t values[16] = { 0, 1, 2, 3, 4, 5, 6, 2, 1, 9, 10, 1, 12, 13, 14, 15 };
   return type < ARRAYSIZE(values) ? values[type] : 0;
}
