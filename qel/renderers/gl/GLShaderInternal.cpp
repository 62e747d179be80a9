/*
 * GLShaderInternal.cpp --
 *
 *    The GL renderer's own 44 programs: format-converting and layer copies,
 *    depth copies through gl_FragDepth, per-sample copies, video to RGB,
 *    fills, transparency and colour-key blits, coverage blends, the change
 *    map and a downsampling filter. Created once at renderer start into the
 *    slots of glManager, destroyed at stop. Sources are fixed GLSL 1.50
 *    texts; seven slots need GLSL 4.00 and stay null without it.
 */
#include <stdio.h>
#include <string.h>

#include "GLManager.h"
#include "vm_assert.h"

namespace {

// Holds GLSL texts and a table that pairs them into programs, each row giving a slot, the stage
// texts, the attribute count and whether GLSL 4.00 is needed. GLShaderFillSources assembles the
// video and blend texts in static buffers and copies the table out; the creation functions pass
// rows to GLShader_CreateInternalProgram and store the results in glManager.internalPrograms. The
// glsl400 and hasTextureSwizzle flags of glManager must be settled before that. Attribute, sampler
// and uniform names in the texts are looked up by name at creation, so renaming one here alone
// breaks its binding.
#define TEXCOORD_VS(version)                                                         \
   "#version " version "\nin vec4 Attr0;in vec4 Attr1;smooth out vec4 texCoord;"  \
   "void main(void) {gl_Position = Attr0;texCoord = Attr1;}"

// Two versions of the same text, so that the vertex stage declares the same GLSL version as the
// fragment text it is linked with.
const char kVS[] = TEXCOORD_VS("150");
const char kVS400[] = TEXCOORD_VS("400");
const char kVideoVS[] =
   "#version 150\nin vec4 Attr0;in vec4 Attr1;smooth out vec4 varyingTexCoord;"
   "void main(void) {gl_Position = Attr0;varyingTexCoord = Attr1;}";
const char kBlendVS[] =
   "#version 150\n#define IN in\n#define OUT smooth out\n"
   "IN vec4 Attr0;IN vec4 Attr1;OUT vec4 texCoord;"
   "void main(void) {gl_Position = Attr0;texCoord = Attr1;}";
// texScale.xy and texOffset apply first, then texScale.zw. With scale (32, 32, 1/64, 1/64) and
// offset 0.5, a coordinate of 0.25 becomes (8 + 0.5) / 64. The change map fragment texts reuse
// texScale.zw as the step of one texel.
const char kChangeMapVS[] =
   "#version 150\nin vec4 Attr0;in vec4 Attr1;smooth out vec4 texCoord;"
   "uniform vec4 texScale;uniform vec2 texOffset;"
   "void main(void) {gl_Position = Attr0;"
   "texCoord = vec4(((Attr1.xy) * texScale.xy + texOffset) * texScale.zw, 0.0, 1.0);}";
// The instance number selects the layer, so a draw needs one instance for each layer it copies.
const char kLayeredVS[] =
   "#version 150\nin vec4 Attr0;in vec4 Attr1;out vec4 texCoordGS;flat out int layerGS;"
   "void main(void) {gl_Position = Attr0;texCoordGS = Attr1;layerGS = gl_InstanceID;}";
const char kSolidVS[] = "#version 150\nin vec4 Attr0;void main(void) {gl_Position = Attr0;}";

// Moves each instance to its own layer: with srcLayer 2 and dstLayer 5, instance 1 reads layer 3
// and writes layer 6. Every output is set again for each vertex, because outputs are undefined
// after EmitVertex.
const char kLayeredGS[] =
   "#version 150\nlayout(triangles) in;layout(triangle_strip, max_vertices = 3) out;\n"
   "in vec4 texCoordGS[];flat in int layerGS[];\n"
   "uniform int srcLayer;uniform int dstLayer;\n"
   "smooth out vec4 texCoord;flat out int srcLayerFS;\n"
   "void main(void) {\n"
   "   for (int i = 0; i < 3; i++) {\n"
   "      gl_Position = gl_in[i].gl_Position;\n"
   "      texCoord = texCoordGS[i];\n"
   "      gl_Layer = layerGS[i] + dstLayer;\n"
   "      srcLayerFS = layerGS[i] + srcLayer;\n"
   "      EmitVertex();\n"
   "   }\n"
   "   EndPrimitive();\n"
   "}\n";

// decl lands outside main and body inside it. The pieces are joined by literal concatenation, so
// all three arguments must be string literals and not pointers.
#define FS(version, decl, body)                                                      \
   "#version " version "\nsmooth in vec4 texCoord;\n" decl "\nvoid main(void) {\n" body \
   "\n}\n"
#define FS150(decl, body) FS("150", decl, body)
#define FS400(decl, body) FS("400", decl, body)

/* Cube directions of a face for (s, t, 1), s and t in [-1, 1]. */
#define CUBE_TABLE                                                                   \
   "const mat3 faceDir[6] = mat3[6]("                                                \
   "mat3(vec3(0,0,-1), vec3(0,-1,0), vec3(1,0,0)),"                                  \
   "mat3(vec3(0,0,1), vec3(0,-1,0), vec3(-1,0,0)),"                                  \
   "mat3(vec3(1,0,0), vec3(0,0,1), vec3(0,1,0)),"                                    \
   "mat3(vec3(1,0,0), vec3(0,0,-1), vec3(0,-1,0)),"                                  \
   "mat3(vec3(1,0,0), vec3(0,-1,0), vec3(0,0,1)),"                                   \
   "mat3(vec3(-1,0,0), vec3(0,-1,0), vec3(0,0,-1)));\n"                              \
   "vec3 cubeDir(int f) { return faceDir[f] * vec3(texCoord.xy * 2.0 - 1.0, 1.0); }\n"

const char kCopy[] = FS150("uniform sampler2D S0;out vec4 outColor;",
                           "outColor = texture(S0, texCoord.xy);");
/* Rounded: a driver that divides by the reciprocal leaves some values just below the integer. */
const char kToUint[] =
   FS150("uniform sampler2D S0;uniform int rBits;out uvec4 outColor;",
         "outColor = uvec4(round(texture(S0, texCoord.xy) * float((1 << rBits) - 1)));");
// rBits 8 gives the factor 255, so a sampled 100/255 becomes 100. One factor serves all four
// channels.
const char kToSint[] =
   FS150("uniform sampler2D S0;uniform int rBits;out ivec4 outColor;",
         "outColor = ivec4(round(texture(S0, texCoord.xy) * float((1 << rBits) - 1)));");
/* Divided as floats: an integer division would give only 0 or 1. */
const char kFromUint[] = FS150("uniform usampler2D S0;uniform int rBits;out vec4 outColor;",
                               "outColor = vec4(texture(S0, texCoord.xy)) / float((1 << rBits) - 1);");
const char kFromSint[] = FS150("uniform isampler2D S0;uniform int rBits;out vec4 outColor;",
                               "outColor = vec4(texture(S0, texCoord.xy)) / float((1 << rBits) - 1);");
const char kSintCopy[] = FS150("uniform isampler2D S0;out ivec4 outColor;",
                               "outColor = texture(S0, texCoord.xy);");
const char kUintCopy[] = FS150("uniform usampler2D S0;out uvec4 outColor;",
                               "outColor = texture(S0, texCoord.xy);");
const char kCopy1D[] = FS150("uniform sampler1D S0;out vec4 outColor;",
                             "outColor = texture(S0, texCoord.x);");
const char kCopyOpaque[] = FS150("uniform sampler2D S0;out vec4 outColor;",
                                 "outColor = vec4(texture(S0, texCoord.xy).rgb, 1.0);");
// Expands a 10-bit biased colour to (v - 384) / 510: a stored 384 gives 0.0 and 894 gives 1.0,
// while smaller and larger codes fall outside 0..1. Alpha is left as sampled. fma is the reason
// for GLSL 4.00.
const char kXRBias[] = FS400("uniform sampler2D S0;out vec4 outColor;",
                             "outColor = texture(S0, texCoord.xy);"
                             "outColor.xyz = fma(outColor.xyz, vec3(1023.0f/510.0f),"
                             "vec3(-384.0f/510.0f));");
const char kLayer1D[] = FS150("uniform sampler1DArray S0;uniform float layer;out vec4 outColor;",
                              "outColor = texture(S0, vec2(texCoord.x, layer));");
// The layer coordinate of an array texture is a layer number, not a 0..1 value, so the uniform is
// passed on unscaled.
const char kLayer2D[] = FS150("uniform sampler2DArray S0;uniform float layer;out vec4 outColor;",
                              "outColor = texture(S0, vec3(texCoord.xy, layer));");
const char kLayered1D[] =
   FS150("uniform sampler1DArray S0;flat in int srcLayerFS;out vec4 outColor;",
         "outColor = texture(S0, vec2(texCoord.x, float(srcLayerFS)));");
const char kLayered2D[] =
   FS150("uniform sampler2DArray S0;flat in int srcLayerFS;out vec4 outColor;",
         "outColor = texture(S0, vec3(texCoord.xy, float(srcLayerFS)));");
// One draw copies one sample. The mask lets the fragment write only the sample it read,
// sampleIndex 3 giving mask 8, so a full copy takes a draw for each sample with the index raised
// in between.
const char kMSCopy[] =
   FS400("uniform sampler2DMS S0;uniform int sampleIndex;out vec4 outColor;",
         "ivec2 p = ivec2(texCoord.xy * vec2(textureSize(S0)));"
         "outColor = texelFetch(S0, p, sampleIndex);gl_SampleMask[0] = 1 << sampleIndex;");
const char kMSArrayCopy[] =
   FS400("uniform sampler2DMSArray S0;uniform int layer;uniform int sampleIndex;out vec4 outColor;",
         "ivec2 p = ivec2(texCoord.xy * vec2(textureSize(S0).xy));"
         "outColor = texelFetch(S0, ivec3(p, layer), sampleIndex);"
         "gl_SampleMask[0] = 1 << sampleIndex;");
// cubeDir maps texCoord from 0..1 to -1..1 before applying the face's matrix. The centre (0.5,
// 0.5) of face 0 becomes (0, 0, 1) and picks the third column, the direction (1, 0, 0).
const char kCubeFace[] = FS150("uniform samplerCube S0;uniform int face;out vec4 outColor;\n" CUBE_TABLE,
                               "outColor = texture(S0, cubeDir(face));");
// layerFace counts faces across the whole array, six to a cube: 15 is face 3 of cube 2.
const char kCubeArrayFace[] =
   FS400("uniform samplerCubeArray S0;uniform int layerFace;out vec4 outColor;\n" CUBE_TABLE,
         "outColor = texture(S0, vec4(cubeDir(layerFace % 6), float(layerFace / 6)));");
const char kSolid[] = "#version 150\nuniform vec4 color;out vec4 outColor;\n"
                      "void main(void) {\noutColor = color;\n}\n";
const char kScaled[] = FS150("uniform sampler2D S0;uniform vec4 sca;out vec4 outColor;",
                             "outColor = texture(S0, texCoord.xy) * sca;");
// With honorAlpha 0 the mask clears alpha on both sides, so colour alone decides; with 1 alpha has
// to match too. The match is exact, and discarded fragments leave the destination as it was.
const char kTransparent[] =
   FS150("uniform sampler2D S0;uniform vec4 transColor;uniform float honorAlpha;out vec4 outColor;",
         "vec4 srcColor = texture(S0, texCoord.xy);vec4 mask = vec4(1.0, 1.0, 1.0, honorAlpha);"
         "if (srcColor * mask == transColor * mask) {discard;}outColor = srcColor;");
// The threshold is half of one 8-bit step summed over the channels, which absorbs rounding yet
// rejects a base colour that is off by 1/255 in a single channel. Where the key matches, the
// overlay S1 is read at its own offset and scale; elsewhere the destination stays.
const char kColorKey[] =
   FS150("uniform sampler2D S0;uniform sampler2D S1;uniform vec4 colorKey;"
         "uniform vec2 ovlyOffset;uniform vec2 ovlyScale;out vec4 outColor;",
         "vec4 base = texture(S0, texCoord.xy);vec3 d = abs(colorKey.rgb - base.rgb);"
         "if (d.r + d.g + d.b < 0.5 / 255.0) {"
         "outColor = texture(S1, (texCoord.xy - ovlyOffset) * ovlyScale);} else {discard;}");
// Compares a 2x2 block of texels in the two images for each fragment, and one differing channel in
// one texel is enough to mark it. The result is 1.0 or 0.0 in all channels.
const char kChangeMap1[] =
   FS150("uniform sampler2D S0;uniform sampler2D S1;uniform vec4 texScale;out vec4 ChangeMap;",
         "bool diff = false;\n"
         "const vec2 offs[4] = vec2[4](vec2(0, 0), vec2(0, 1), vec2(1, 0), vec2(1, 1));\n"
         "for (int i = 0; i < 4; i++) {\n"
         "   vec2 p = texCoord.xy + offs[i] * texScale.zw;\n"
         "   diff = diff || any(notEqual(texture(S0, p), texture(S1, p)));\n"
         "}\n"
         "ChangeMap = vec4(diff ? 1.0 : 0.0);");
// Packs eight neighbouring blocks into one value, with block k in bit k. Each block combines four
// samples two steps apart, and multiplying by 256 before the min turns even a stored 1/255 into a
// full 1.0. Blocks 0 and 3 set give (1 + 8) / 255, stored as 9 in an 8-bit channel.
const char kChangeMap2[] =
   FS150("uniform sampler2D S0;uniform vec4 texScale;out float ChangeMap;",
         "float bits = 0.0;\n"
         "for (int k = 0; k < 8; k++) {\n"
         "   vec2 base = texCoord.xy + vec2(float(4 * k), 0.0) * texScale.zw;\n"
         "   float sum = texture(S0, base).r + texture(S0, base + vec2(2, 0) * texScale.zw).r +\n"
         "               texture(S0, base + vec2(0, 2) * texScale.zw).r +\n"
         "               texture(S0, base + vec2(2, 2) * texScale.zw).r;\n"
         "   bits += min(sum * 256.0, 1.0) * exp2(float(k)) / 255.0;\n"
         "}\n"
         "ChangeMap = bits;");
// The eight taps use each row and each column of an 8x8 grid exactly once, so the footprint is
// covered evenly with 8 reads instead of 64. filterSize is that footprint in texture coordinates,
// with offsets running from -0.5 to 0.375 of it.
const char kMinify[] =
   FS150("uniform sampler2D S0;uniform vec2 filterSize;out vec4 outColor;",
         "const vec2 taps[8] = vec2[8](vec2(6, 0), vec2(1, 1), vec2(4, 2), vec2(7, 3),"
         " vec2(2, 4), vec2(5, 5), vec2(0, 6), vec2(3, 7));\n"
         "vec4 sum = vec4(0.0);\n"
         "for (int i = 0; i < 8; i++) {\n"
         "   sum += texture(S0, texCoord.xy + filterSize * (taps[i] / 8.0 - 0.5));\n"
         "}\n"
         "outColor = sum / 8.0;");
// The sampled index is used directly as a coordinate. On a palette 256 texels wide, index 128
// lands at 128/255 * 256 = 128.5, inside texel 128. Index 255 lands on the far edge at 1.0, so S1
// needs clamping to reach the last entry, and nearest filtering to keep entries unmixed.
const char kPalette[] =
   FS150("uniform sampler2D S0;uniform sampler2D S1;out vec4 outColor;",
         "float index = texture(S0, texCoord.xy).r;outColor = texture(S1, vec2(index, 0.0));");
// The depth programs declare no colour output; the sampled value goes to gl_FragDepth and
// therefore still passes through the depth test and depth mask. The level is explicit, so the size
// of the drawn area does not influence which mip is read.
const char kDepth1D[] = FS150("uniform sampler1D S0;uniform int level;",
                              "gl_FragDepth = textureLod(S0, texCoord.x, float(level)).x;");
const char kDepth1DArray[] =
   FS150("uniform sampler1DArray S0;uniform int level;uniform int layer;",
         "gl_FragDepth = textureLod(S0, vec2(texCoord.x, float(layer)), float(level)).x;");
const char kDepth2D[] = FS150("uniform sampler2D S0;uniform int level;",
                              "gl_FragDepth = textureLod(S0, texCoord.xy, float(level)).x;");
const char kDepth2DArray[] =
   FS150("uniform sampler2DArray S0;uniform int level;uniform int layer;",
         "gl_FragDepth = textureLod(S0, vec3(texCoord.xy, float(layer)), float(level)).x;");
const char kDepthMS[] =
   FS400("uniform sampler2DMS S0;uniform int sampleIndex;",
         "ivec2 p = ivec2(texCoord.xy * vec2(textureSize(S0)));"
         "gl_FragDepth = texelFetch(S0, p, sampleIndex).x;gl_SampleMask[0] = 1 << sampleIndex;");
const char kDepthMSArray[] =
   FS400("uniform sampler2DMSArray S0;uniform int layer;uniform int sampleIndex;",
         "ivec2 p = ivec2(texCoord.xy * vec2(textureSize(S0).xy));"
         "gl_FragDepth = texelFetch(S0, ivec3(p, layer), sampleIndex).x;"
         "gl_SampleMask[0] = 1 << sampleIndex;");
const char kDepthCube[] =
   FS150("uniform samplerCube S0;uniform int level;uniform int face;\n" CUBE_TABLE,
         "gl_FragDepth = textureLod(S0, cubeDir(face), float(level)).x;");
const char kDepthCubeArray[] =
   FS400("uniform samplerCubeArray S0;uniform int level;uniform int layerFace;\n" CUBE_TABLE,
         "gl_FragDepth = textureLod(S0, vec4(cubeDir(layerFace % 6), float(layerFace / 6)),"
         " float(level)).x;");

/*
 * Video programs: a common header, a decoder of (Y, U, V) in 0..1 at an
 * integer texel position, an optional BT.601 video-range conversion and a
 * bilinear main over the four neighbours.
 */
const char kVideoHeader[] =
   "#version 150\nsmooth in vec4 varyingTexCoord;\nout vec4 OUTCOLOR;\n"
   "#define SAMPLE(s, p) texelFetch(s, p, 0)\n"
   "#define SAMPLE_RECT(s, p) texelFetch(s, ivec3(p, int(layer)), 0)\n"
   "uniform vec2 yPlanarSize;\nuniform float actualYWidth;\n";

// Each texel holds one pixel's luma in green and half of the pair's chroma in red, U in the even
// texel and V in the odd one. Pixel 5 takes luma from texel 5, U from texel 4 and V from texel 5.
// The min keeps the second fetch inside the plane.
const char kDecodeUYVY[] =
   "uniform sampler2D S0;\n"
   "vec3 videoDecode(ivec2 p) {\n"
   "   ivec2 last = ivec2(yPlanarSize) - 1;\n"
   "   p = clamp(p, ivec2(0), last);\n"
   "   int x0 = p.x & ~1;\n"
   "   vec2 a = SAMPLE(S0, ivec2(x0, p.y)).rg;\n"
   "   vec2 b = SAMPLE(S0, ivec2(min(x0 + 1, last.x), p.y)).rg;\n"
   "   return vec3((p.x & 1) == 0 ? a.g : b.g, a.r, b.r);\n"
   "}\n";
// One four-channel texel holds two pixels, so x is halved for the fetch and actualYWidth bounds it
// in texels, not pixels. The grab swizzle reorders Y0 U Y1 V into U Y0 V Y1; the low bit of x then
// picks Y0 or Y1.
const char kDecodeYUY2[] =
   "uniform sampler2D S0;\n"
   "vec3 videoDecode(ivec2 p) {\n"
   "   ivec2 last = ivec2(int(actualYWidth), int(yPlanarSize.y)) - 1;\n"
   "   vec4 t = SAMPLE(S0, clamp(ivec2(p.x >> 1, p.y), ivec2(0), last)).grab;\n"
   "   return vec3((p.x & 1) == 0 ? t.y : t.w, t.x, t.z);\n"
   "}\n";
// Chroma has half the resolution in both directions, so four pixels share one (U, V) texel: pixels
// (4, 2) to (5, 3) all read (2, 1) of S1.
const char kDecodeNV12[] =
   "uniform sampler2D S0;\nuniform sampler2D S1;\n"
   "vec3 videoDecode(ivec2 p) {\n"
   "   p = clamp(p, ivec2(0), ivec2(yPlanarSize) - 1);\n"
   "   vec2 uv = SAMPLE(S1, ivec2(p.x >> 1, p.y >> 1)).rg;\n"
   "   return vec3(SAMPLE(S0, p).r, uv.r, uv.g);\n"
   "}\n";
const char kDecodeNV12Layer[] =
   "uniform sampler2DArray S0;\nuniform float layer;\n"
   "vec3 videoDecode(ivec2 p) {\n"
   "   p = clamp(p, ivec2(0), ivec2(yPlanarSize) - 1);\n"
   "   int row = int(yPlanarSize.y) + (p.y >> 1);\n"
   "   int x0 = p.x & ~1;\n"
   "   return vec3(SAMPLE_RECT(S0, p).r, SAMPLE_RECT(S0, ivec2(x0, row)).r,\n"
   "               SAMPLE_RECT(S0, ivec2(x0 + 1, row)).r);\n"
   "}\n";
// The quarter-size V plane and then the U plane follow the luma in one texture, packed without
// gaps, so planePos folds a running index into rows of full width. For an 8x4 picture, pixel (5,
// 3) is block 2 + 1 * 4 = 6: V is at (6, 4), and U, 8 entries further, at (6, 5).
const char kDecodeYV12[] =
   "uniform sampler2D S0;\n"
   "ivec2 planePos(int index) {\n"
   "   int w = int(yPlanarSize.x);\n"
   "   return ivec2(index % w, int(yPlanarSize.y) + index / w);\n"
   "}\n"
   "vec3 videoDecode(ivec2 p) {\n"
   "   p = clamp(p, ivec2(0), ivec2(yPlanarSize) - 1);\n"
   "   int halfW = int(yPlanarSize.x) / 2;\n"
   "   int block = (p.x >> 1) + (p.y >> 1) * halfW;\n"
   "   int quarter = halfW * (int(yPlanarSize.y) / 2);\n"
   "   float v = SAMPLE(S0, planePos(block)).r;\n"
   "   float u = SAMPLE(S0, planePos(quarter + block)).r;\n"
   "   return vec3(SAMPLE(S0, p).r, u, v);\n"
   "}\n";

// GLSL matrices are given by column, so the rows of text are the weights of Y, U, V and the
// constant. 0.00456621 is 1/219: Y = 16 gives 0.0 and Y = 235 gives 1.0 when both chroma values
// are 128. Results are not clamped here.
const char kYUVtoRGBA[] =
   "vec4 YUVtoRGBA(vec3 YUV) {\n"
   "   YUV = YUV * 255.0 + vec3(-16.0, -128.0, -128.0);\n"
   "   mat4 m = mat4(vec4(0.00456621, 0.00456621, 0.00456621, 0.0),\n"
   "                 vec4(0.0, -0.00153632, 0.00791071, 0.0),\n"
   "                 vec4(0.00625893, -0.00318811, 0.0, 0.0),\n"
   "                 vec4(0.0, 0.0, 0.0, 1.0));\n"
   "   return m * vec4(YUV, 1.0);\n"
   "}\n";
// Has the same signature as the converting version, so kVideoMain serves both; Y, U and V leave in
// red, green and blue.
const char kYUVPassThrough[] = "vec4 YUVtoRGBA(vec3 YUV) { return vec4(YUV, 1.0); }\n";

// Filtering is done by hand because the decoders use texelFetch, which ignores the sampler's
// filter; hardware filtering would mix packed luma and chroma. Subtracting 0.5 puts texel centres
// on whole numbers: 2.5 / 8 on a width of 8 gives 2.0, exactly texel 2. At the borders ti can be
// -1 or one past the end, which the decoders have to clamp.
const char kVideoMain[] =
   "void main(void) {\n"
   "   vec2 tc = varyingTexCoord.xy * yPlanarSize - 0.5;\n"
   "   vec2 f = fract(tc);\n"
   "   ivec2 ti = ivec2(floor(tc));\n"
   "   vec4 c00 = YUVtoRGBA(videoDecode(ti));\n"
   "   vec4 c10 = YUVtoRGBA(videoDecode(ti + ivec2(1, 0)));\n"
   "   vec4 c01 = YUVtoRGBA(videoDecode(ti + ivec2(0, 1)));\n"
   "   vec4 c11 = YUVtoRGBA(videoDecode(ti + ivec2(1, 1)));\n"
   "   OUTCOLOR = mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y);\n"
   "}\n";

/* Coverage blends: source from S0, coverage from S1, gamma table on S2. */
const char kBlendCommon[] =
   "#version 150\n#define IN in\nsmooth IN vec4 texCoord;\nout vec4 OUTCOLOR;\n"
   "uniform sampler2D S0;\nuniform sampler2D S1;\n"
   "uniform vec4 color;\nuniform vec4 color2;\n"
   "uniform vec2 alphaTexCoordScale;\nuniform vec2 alphaTexCoordOffset;\n";
// The table row is 512 texels wide, the forward curve in texels 0 to 255 and its inverse in 256 to
// 511. The added 0.5 hits texel centres: 1.0 reads 255 forward and 511 inverse. color is mixed
// with the converted source, so it must already be in that converted space, while color2 is
// written as it is. Full and zero coverage bypass the table, so its rounding cannot alter solid or
// untouched pixels.
const char kGammaBlendBody[] =
   "uniform sampler2D S2;\nuniform float gammaTexCoordY;\n"
   "float gammaOf(float v) { return texture(S2, vec2((v * 255.0 + 0.5) / 512.0, gammaTexCoordY)).GAMMA; }\n"
   "float gammaInv(float v) { return texture(S2, vec2((v * 255.0 + 256.5) / 512.0, gammaTexCoordY)).GAMMA; }\n"
   "void main(void) {\n"
   "   vec4 src = texture(S0, texCoord.xy);\n"
   "   vec3 cov = texture(S1, texCoord.xy * alphaTexCoordScale + alphaTexCoordOffset).rgb;\n"
   "   vec3 outc;\n"
   "   for (int i = 0; i < 3; i++) {\n"
   "      float lin = gammaOf(src[i]);\n"
   "      float r = gammaInv(lin + (color[i] - lin) * cov[i]);\n"
   "      outc[i] = cov[i] == 1.0 ? color2[i] : (cov[i] == 0.0 ? src[i] : r);\n"
   "   }\n"
   "   OUTCOLOR = vec4(outc, src.a);\n"
   "}\n";
// Coverage comes in two variants, and each channel chooses for itself: green where the text colour
// is darker than the destination's, red otherwise. The source alpha is kept.
const char kPlainBlendBody[] =
   "void main(void) {\n"
   "   vec4 src = texture(S0, texCoord.xy);\n"
   "   vec4 cov = texture(S1, texCoord.xy * alphaTexCoordScale + alphaTexCoordOffset);\n"
   "   vec3 f;\n"
   "   for (int i = 0; i < 3; i++) {\n"
   "      f[i] = color[i] < src[i] ? cov.g : cov.r;\n"
   "   }\n"
   "   OUTCOLOR = vec4(src.rgb + (color.rgb - src.rgb) * f, src.a);\n"
   "}\n";

/* The assembled video and blend sources. */
char videoSources[8][20000];
// Static because the table rows point into these buffers; the texts must outlive the call that
// filled them.
char gammaSource[4096];
char plainBlendSource[2048];

void
GLShaderBuildVideoSource(char *out, const char *decoder, bool toRGB)
{
   // out must be one row of videoSources, as the limit is that row's size and not taken from the
   // pointer. The header has to come first because it opens with #version, and the main part last
   // because it calls the functions before it.
   snprintf(out, sizeof videoSources[0], "%s%s%s%s", kVideoHeader, decoder,
            toRGB ? kYUVtoRGBA : kYUVPassThrough, kVideoMain);
}

void
GLShaderBuildGeneratedSources(void)
{
   /* Slots 14-21: UYVY, NV12, YV12 to YUV; UYVY, YUY2, NV12, YV12, NV12-in-layer to RGB. */
   GLShaderBuildVideoSource(videoSources[0], kDecodeUYVY, false);
   GLShaderBuildVideoSource(videoSources[1], kDecodeNV12, false);
   GLShaderBuildVideoSource(videoSources[2], kDecodeYV12, false);
   GLShaderBuildVideoSource(videoSources[3], kDecodeUYVY, true);
   GLShaderBuildVideoSource(videoSources[4], kDecodeYUY2, true);
   GLShaderBuildVideoSource(videoSources[5], kDecodeNV12, true);
   GLShaderBuildVideoSource(videoSources[6], kDecodeYV12, true);
   GLShaderBuildVideoSource(videoSources[7], kDecodeNV12Layer, true);
   /* The table's value sits in alpha where swizzles can move it there, else in red. */
   snprintf(gammaSource, sizeof gammaSource, "%s#define GAMMA %s\n%s", kBlendCommon,
            glManager.hasTextureSwizzle ? "a" : "r", kGammaBlendBody);
   snprintf(plainBlendSource, sizeof plainBlendSource, "%s%s", kBlendCommon, kPlainBlendBody);
}

/* Every slot in creation order. */
uint32_t
GLShaderFillSources(GLInternalProgramSource *out, uint32_t max)
{
   // The generated texts must be in place before anyone reads the rows, which hold only pointers
   // to them. Every call writes the buffers again, with the same text as long as hasTextureSwizzle
   // does not change.
   GLShaderBuildGeneratedSources();
   const GLInternalProgramSource rows[GLMANAGER_NUM_INTERNAL_PROGRAMS] = {
      {0, kVS, nullptr, kCopy, 2, false},
      {1, kVS, nullptr, kToUint, 2, false},
      {2, kVS, nullptr, kToSint, 2, false},
      {3, kVS, nullptr, kFromUint, 2, false},
      {4, kVS, nullptr, kFromSint, 2, false},
      {5, kVS, nullptr, kSintCopy, 2, false},
      {6, kVS, nullptr, kUintCopy, 2, false},
      {7, kVS, nullptr, kCopy1D, 2, false},
      {8, kVS, nullptr, kCopyOpaque, 2, false},
      {10, kVS, nullptr, kLayer1D, 2, false},
      {11, kVS, nullptr, kLayer2D, 2, false},
      {12, kLayeredVS, kLayeredGS, kLayered1D, 2, false},
      {13, kLayeredVS, kLayeredGS, kLayered2D, 2, false},
      {14, kVideoVS, nullptr, videoSources[0], 2, false},
      {15, kVideoVS, nullptr, videoSources[1], 2, false},
      {16, kVideoVS, nullptr, videoSources[2], 2, false},
      {17, kVideoVS, nullptr, videoSources[3], 2, false},
      {18, kVideoVS, nullptr, videoSources[4], 2, false},
      {19, kVideoVS, nullptr, videoSources[5], 2, false},
      {20, kVideoVS, nullptr, videoSources[6], 2, false},
      {21, kVideoVS, nullptr, videoSources[7], 2, false},
      {24, kVS, nullptr, kCubeFace, 2, false},
      {26, kSolidVS, nullptr, kSolid, 1, false},
      {27, kVS, nullptr, kScaled, 2, false},
      {28, kVS, nullptr, kTransparent, 2, false},
      {29, kBlendVS, nullptr, gammaSource, 2, false},
      {30, kBlendVS, nullptr, plainBlendSource, 2, false},
      {31, kVS, nullptr, kColorKey, 2, false},
      {32, kChangeMapVS, nullptr, kChangeMap1, 2, false},
      {33, kChangeMapVS, nullptr, kChangeMap2, 2, false},
      {34, kVS, nullptr, kMinify, 2, false},
      {35, kVS, nullptr, kPalette, 2, false},
      {36, kVS, nullptr, kDepth1D, 2, false},
      {37, kVS, nullptr, kDepth1DArray, 2, false},
      {38, kVS, nullptr, kDepth2D, 2, false},
      {39, kVS, nullptr, kDepth2DArray, 2, false},
      {42, kVS, nullptr, kDepthCube, 2, false},
      {9, kVS400, nullptr, kXRBias, 2, true},
      {25, kVS400, nullptr, kCubeArrayFace, 2, true},
      {43, kVS400, nullptr, kDepthCubeArray, 2, true},
      {22, kVS400, nullptr, kMSCopy, 2, true},
      {23, kVS400, nullptr, kMSArrayCopy, 2, true},
      {40, kVS400, nullptr, kDepthMS, 2, true},
      {41, kVS400, nullptr, kDepthMSArray, 2, true},
   };
   const uint32_t all = GLMANAGER_NUM_INTERNAL_PROGRAMS;
   // A smaller max cuts the list short, and the return value tells how many rows were written.
   // Rows are not sorted by slot, so callers must go by the slot field and not by position.
   uint32_t n = max < all ? max : all;
   memcpy(out, rows, n * sizeof rows[0]);
   return n;
}

// Must agree with the rows marked needsGLSL400: creation goes by that flag, destruction by this
// list.
bool
GLShaderIsGLSL400Slot(uint32_t slot)
{
   return slot == 9 || slot == 22 || slot == 23 || slot == 25 || slot == 40 || slot == 41 ||
          slot == 43;
}

/* The video programs' slots (14-21) and the coverage blends' (29, 30). */
bool
GLShaderIsVideoSlot(uint32_t slot)
{
   return slot >= 14 && slot <= 21;
}

bool
GLShaderIsGammaBlendSlot(uint32_t slot)
{
   return slot == 29 || slot == 30;
}

void
GLShaderCreateRow(const GLInternalProgramSource *r)
{
   // Without GLSL 4.00 the slot is left null, so users of such a program have to check for it.
   if (r->needsGLSL400 && !glManager.glsl400) {
      return;
   }
   // Overwriting a filled slot would lose the program in it, so a group can be created again only
   // after its slots have been cleared.
   VERIFY(glManager.internalPrograms[r->slot] == nullptr);
   glManager.internalPrograms[r->slot] =
      GLShader_CreateInternalProgram(r->vertex, r->geometry, r->fragment, r->attribCount);
}

/* The rows of the table whose slot the test picks, in table order. */
void
GLShaderCreateRows(bool (*pick)(uint32_t slot))
{
   // Fills the generated buffers again even when called from GLShader_CreateInternalPrograms,
   // whose own rows point into the same buffers; they stay valid because the text comes out the
   // same.
   GLInternalProgramSource rows[GLMANAGER_NUM_INTERNAL_PROGRAMS];
   uint32_t n = GLShaderFillSources(rows, GLMANAGER_NUM_INTERNAL_PROGRAMS);
   for (uint32_t i = 0; i < n; i++) {
      if (pick(rows[i].slot)) {
         GLShaderCreateRow(&rows[i]);
      }
   }
}

}  // namespace


// The fragment pointers for the video and blend slots lead into the shared buffers, so the caller
// must neither free them nor change them.
uint32_t
GLShader_InternalProgramSources(GLInternalProgramSource *out, uint32_t max)
{
   return GLShaderFillSources(out, max);
}


/* Slots 14-21: UYVY, NV12, YV12 to YUV; UYVY, YUY2, NV12, YV12, NV12-in-layer to RGB. */
void
GLShader_CreateVideoPrograms(void)
{
   GLShaderCreateRows(GLShaderIsVideoSlot);
}


/* Slots 29 (with the gamma table) and 30 (without). */
void
GLShader_CreateGammaBlendPrograms(void)
{
   GLShaderCreateRows(GLShaderIsGammaBlendSlot);
}


/* The table in order; the video programs and the coverage blends in their groups. */
void
GLShader_CreateInternalPrograms(void)
{
   GLInternalProgramSource rows[GLMANAGER_NUM_INTERNAL_PROGRAMS];
   uint32_t n = GLShaderFillSources(rows, GLMANAGER_NUM_INTERNAL_PROGRAMS);
   for (uint32_t i = 0; i < n; i++) {
      const GLInternalProgramSource *r = &rows[i];
      if (GLShaderIsVideoSlot(r->slot)) {
         // The first row of the group creates all eight video programs; rows 15 to 21 then fall
         // through without effect, so no slot is filled twice. Without row 14 in the table, none
         // of them would be created here. Slot 29 plays the same part for the two blends.
         if (r->slot == 14) {
            GLShader_CreateVideoPrograms();
         }
      } else if (GLShaderIsGammaBlendSlot(r->slot)) {
         if (r->slot == 29) {
            GLShader_CreateGammaBlendPrograms();
         }
      } else {
         GLShaderCreateRow(r);
      }
   }
}


// Uses glManager.glsl400 to decide which slots to visit, so the flag must still have the value it
// had at creation.
void
GLShader_DestroyInternalPrograms(void)
{
   for (uint32_t slot = 0; slot < GLMANAGER_NUM_INTERNAL_PROGRAMS; slot++) {
      if (slot != 9 && GLShaderIsGLSL400Slot(slot) && !glManager.glsl400) {
         continue;
      }
      GLShader_DestroyProgram(glManager.internalPrograms[slot]);
      // Clearing the slot is what allows a later start to pass the check in GLShaderCreateRow.
      glManager.internalPrograms[slot] = nullptr;
   }
}
