/*
 * The GL renderer's pure tables and arithmetic, without a GL context: the
 * format lookup and its host adjustments, the enum maps, the clear-value
 * conversions, the upload staging decision and the driver rules.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "GLManager.h"
#include "logLines.h"
#include "qelMemEnvironment.h"
#include "qelMemMgr.h"
#include "testSupport.h"

namespace {

/* Host facts the lookups read, set per row and cleared after. */
struct HostFacts {
   // A default-built HostFacts describes a host with none of these features, which is why table
   // rows use HostFacts() for the plain case.
   bool es2 = false, dx10_1 = false, nvidia = false, nvDepthFloat = false, gl44 = false;
   bool clipControl = false;

   // The lookups take no host argument and read process-wide state, so a HostFacts value has no
   // effect until Apply copies it there. A later change to a field needs another Apply.
   void Apply() const
   {
      // Clearing the whole struct drops whatever an earlier test left in glManager, not just the
      // facts set here. The two extension flags live outside it and are therefore written on each
      // call, false included.
      memset(&glManager, 0, sizeof glManager);
      glManager.hasES2Compatibility = es2;
      glManager.hasDX10_1 = dx10_1;
      glManager.isNVIDIA = nvidia;
      glManager.gl44 = gl44;
      keshExt_GL_NV_depth_buffer_float.present = nvDepthFloat;
      keshExt_GL_ARB_clip_control.present = clipControl;
   }
};

// One lookup: format, variant and host are the inputs, and the fields after host are the expected
// descriptor.
struct FormatCase {
   const char *name;
   uint32_t format;
   // The rows use 0 for a plain lookup, 1 for depth use and 2 for buffer use. R32_TYPELESS shows
   // all three: R32F, DEPTH_COMPONENT32F and R32UI.
   uint32_t variant;
   HostFacts host;
   // Number of the table row the result comes from, which may differ from the format asked for.
   // R8_SNORM keeps 95 when plain but ends at 93 as a buffer.
   uint32_t svgaFormat;
   uint32_t pixelFormat, pixelType, internalFormat;
   uint32_t conversion;
   uint32_t componentCount;
   // Bits of the first component only: 5 for 565, 24 for a D24 format with or without stencil.
   uint8_t bits0;
   uint32_t componentType;
   // Only the presence of a swizzle array is compared here, not its contents.
   bool swizzleNull;
};

HostFacts
Es2()
{
   HostFacts h;
   h.es2 = true;
   return h;
}

// Turns on both facts together, the pair under which the depth rows expect the _NV internal
// formats.
HostFacts
NvidiaFloatDepth()
{
   HostFacts h;
   h.nvidia = true;
   h.nvDepthFloat = true;
   return h;
}

HostFacts
DX10_1()
{
   HostFacts h;
   h.dx10_1 = true;
   return h;
}

// Many rows come in pairs that differ in one input, so a failure points at one adjustment. R5G6B5
// with ES2 is native 565 with 3 components and no conversion; without ES2 the same format becomes
// RGBA8 with 4 components and conversion 1. Initialisers are positional and must follow the field
// order of FormatCase.
const FormatCase kFormatCases[] = {
   {"R5G6B5WithES2Is565", SVGA3D_R5G6B5, 0, Es2(), 3, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, GL_RGB565,
    0, 3, 5, 0x1, true},
   {"R5G6B5WithoutES2IsConvertedRGBA8", SVGA3D_R5G6B5, 0, HostFacts(), 3, GL_BGRA,
    GL_UNSIGNED_INT_8_8_8_8_REV, GL_RGBA8, 1, 4, 8, 0x1, true},
   {"B5G6R5WithES2Is565", SVGA3D_B5G6R5_UNORM, 0, Es2(), 139, GL_RGB, GL_UNSIGNED_SHORT_5_6_5,
    GL_RGB565, 0, 3, 5, 0x1, true},
   {"R32TypelessDepthOnNvidiaIsNVFloat", SVGA3D_R32_TYPELESS, 1, NvidiaFloatDepth(), 75,
    GL_DEPTH_COMPONENT, GL_FLOAT, GL_DEPTH_COMPONENT32F_NV, 0, 1, 32, 0x80, true},
   {"R32TypelessDepthElsewhereIsFloat", SVGA3D_R32_TYPELESS, 1, HostFacts(), 75,
    GL_DEPTH_COMPONENT, GL_FLOAT, GL_DEPTH_COMPONENT32F, 0, 1, 32, 0x80, true},
   {"R32TypelessBufferIsR32Uint", SVGA3D_R32_TYPELESS, 2, HostFacts(), 77, GL_RED_INTEGER,
    GL_UNSIGNED_INT, GL_R32UI, 0, 1, 32, 0x10, false},
   {"R32TypelessPlainStaysFloat", SVGA3D_R32_TYPELESS, 0, HostFacts(), 75, GL_RED, GL_FLOAT,
    GL_R32F, 0, 1, 32, 0x2, false},
   {"R8SnormBufferIsR8UnormConverted", SVGA3D_R8_SNORM, 2, HostFacts(), 93, GL_RED,
    GL_UNSIGNED_BYTE, GL_R8, 1, 1, 8, 0x1, false},
   {"R11G11B10BufferIsR32Float", SVGA3D_R11G11B10_FLOAT, 2, HostFacts(), 131, GL_RED, GL_FLOAT,
    GL_R32F, 1, 1, 32, 0x2, false},
   {"R8SnormPlainKeepsRow", SVGA3D_R8_SNORM, 0, HostFacts(), 95, GL_RED, GL_BYTE, GL_R8_SNORM, 0,
    1, 8, 0x21, false},
   {"ZD24X8WithoutDX10_1IsDepthOnly", SVGA3D_Z_D24X8, 0, HostFacts(), 38, GL_DEPTH_COMPONENT,
    GL_UNSIGNED_INT, GL_DEPTH_COMPONENT24, 0, 1, 24, 0x80, true},
   {"ZD24X8WithDX10_1KeepsStencil", SVGA3D_Z_D24X8, 0, DX10_1(), 38, GL_DEPTH_STENCIL,
    GL_UNSIGNED_INT_24_8, GL_DEPTH24_STENCIL8, 0, 2, 24, 0x80, true},
   {"D32FloatS8OnNvidiaIsNV", SVGA3D_D32_FLOAT_S8X24_UINT, 0, NvidiaFloatDepth(), 61,
    GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, GL_DEPTH32F_STENCIL8_NV, 0, 2, 32, 0x80,
    true},
   {"D32FloatOnNvidiaIsNV", SVGA3D_D32_FLOAT, 0, NvidiaFloatDepth(), 76, GL_DEPTH_COMPONENT,
    GL_FLOAT, GL_DEPTH_COMPONENT32F_NV, 0, 1, 32, 0x80, true},
   {"R16TypelessDepthIsD16", SVGA3D_R16_TYPELESS, 1, HostFacts(), 87, GL_DEPTH_COMPONENT,
    GL_UNSIGNED_SHORT, GL_DEPTH_COMPONENT16, 0, 1, 16, 0x80, true},
   {"B8G8R8A8UnormIgnoresVariant", SVGA3D_B8G8R8A8_UNORM, 2, NvidiaFloatDepth(), 141, GL_BGRA,
    GL_UNSIGNED_INT_8_8_8_8_REV, GL_RGBA8, 0, 4, 8, 0x1, true},
};

class FormatLookup : public ::testing::TestWithParam<FormatCase> {
protected:
   // Applies the all-false facts so that the host of the last row does not leak into whichever
   // test runs next.
   void TearDown() override { HostFacts().Apply(); }
};

TEST_P(FormatLookup, AdjustsToHost)
{
   const FormatCase &c = GetParam();
   // Has to come before the lookup, which reads the host facts from the globals.
   c.host.Apply();
   GLSurfaceFormatDesc d;
   GLManagerUtil_SurfaceFormatToGL(c.format, c.variant, &d);
   EXPECT_EQ(d.svgaFormat, c.svgaFormat);
   EXPECT_EQ(d.pixelFormat, c.pixelFormat);
   EXPECT_EQ(d.pixelType, c.pixelType);
   EXPECT_EQ(d.internalFormat, c.internalFormat);
   // Only the low byte is compared; bits above it may be set without failing the row.
   EXPECT_EQ(d.softwareConversion & 0xFF, c.conversion);
   EXPECT_EQ(d.componentCount, c.componentCount);
   EXPECT_EQ(d.componentBits[0], c.bits0);
   EXPECT_EQ(d.componentType, c.componentType);
   EXPECT_EQ(d.swizzle == nullptr, c.swizzleNull);
}

// The row name becomes part of the test name, so names must be unique and use only letters, digits
// and underscores. The same holds for each table instantiated this way below.
INSTANTIATE_TEST_SUITE_P(Table, FormatLookup, ::testing::ValuesIn(kFormatCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FormatTable, RowsCarryTheirOwnNumber)
{
   // The table is indexed directly by format number. A row added or dropped in the middle would
   // shift all later ones, and the first shifted row would show up here as svgaFormat differing
   // from its index.
   for (uint32_t f = 0; f < GLMANAGER_NUM_FORMATS; f++) {
      EXPECT_EQ(g_defaultSurfaceFormatDescTable[f].svgaFormat, f);
      EXPECT_EQ(g_defaultSurfaceFormatDescTable[f].reserved, 0u);
   }
   /* One swizzle array per pattern, but the alpha pattern twice. */
   const uint32_t *alpha8 = g_defaultSurfaceFormatDescTable[SVGA3D_ALPHA8].swizzle;
   const uint32_t *a8 = g_defaultSurfaceFormatDescTable[SVGA3D_A8_UNORM].swizzle;
   // Stops the test before memcmp would read through a null pointer.
   ASSERT_NE(alpha8, nullptr);
   // The pointers must differ while the 16 bytes, four uint32_t entries, are equal: two separate
   // arrays with the same pattern.
   EXPECT_NE(alpha8, a8);
   EXPECT_EQ(memcmp(alpha8, a8, 16), 0);
   // Compares pointers, not contents: formats with the same pattern are expected to share one
   // array.
   EXPECT_EQ(g_defaultSurfaceFormatDescTable[SVGA3D_R8_UNORM].swizzle,
             g_defaultSurfaceFormatDescTable[SVGA3D_R16_UNORM].swizzle);
}

struct RefusedCase {
   const char *name;
   uint32_t format;
   // A regular expression fragment, not plain text, hence the escaped parentheses around the
   // number.
   const char *warning;
};

// Covers format 0, a dead number, a number past the table and the largest positive 32-bit signed
// value, so both the range check and the check for unsupported rows are exercised.
const RefusedCase kRefused[] = {
   {"Invalid", SVGA3D_FORMAT_INVALID, "SVGA3D_FORMAT_INVALID \\(0\\)"},
   {"Dead1", SVGA3D_FORMAT_DEAD1, "\\(23\\)"},
   {"PastTheTable", 154, "\\(154\\)"},
   {"FarPastTheTable", 0x7FFFFFFF, "\\(2147483647\\)"},
};

/* Log lines go to standard error, where the death test reads them. */
void
WriteToStderr(LogOutput *, const LogLineRecord *, size_t length, const char *text)
{
   // Writes by the given length instead of relying on a terminator in text.
   fwrite(text, 1, length, stderr);
}

class FormatRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(FormatRefused, WarnsAndStops)
{
   const RefusedCase &c = GetParam();
   // The pattern fixes the order of output: the warning naming the format comes first, then
   // possibly other lines, then the NOT_IMPLEMENTED message that ends the process.
   std::string pattern = std::string("GLManager: Unsupported surface format: .*") + c.warning +
                         "\n(.|\n)*NOT_IMPLEMENTED qel/renderers/gl/GLManagerUtil:2193\n";
   // The statement runs in a child process, so the log hook is installed inside it and the
   // parent's logging is left alone.
   EXPECT_DEATH(
      {
         nvltest::LogLines *log = nvltest::LogLines::Install();
         log->head.write = WriteToStderr;
         GLSurfaceFormatDesc d;
         GLManagerUtil_SurfaceFormatToGL(c.format, 0, &d);
      },
      pattern);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatRefused, ::testing::ValuesIn(kRefused),
                         [](const auto &info) { return std::string(info.param.name); });

// Below GL 4.4 the SNORM render targets are replaced by the SINT format of the same layout, and
// the caller is told through the emulated flag. The last two rows, a UNORM format and a compressed
// SNORM one, must pass through unchanged on either version.
TEST(FormatTable, RenderTargetSubstitutionBelowGL44)
{
   struct Row {
      uint32_t in, out;
   } rows[] = {
      {SVGA3D_R16G16B16A16_SNORM, SVGA3D_R16G16B16A16_SINT}, {SVGA3D_R16_SNORM, SVGA3D_R16_SINT},
      {SVGA3D_R8_SNORM, SVGA3D_R8_SINT}, {SVGA3D_R8G8B8A8_SNORM, SVGA3D_R8G8B8A8_SINT},
      {SVGA3D_R16G16_SNORM, SVGA3D_R16G16_SINT}, {SVGA3D_R8G8_SNORM, SVGA3D_R8G8_SINT},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM}, {SVGA3D_BC4_SNORM, SVGA3D_BC4_SNORM},
   };
   for (bool gl44 : {false, true}) {
      memset(&glManager, 0, sizeof glManager);
      glManager.gl44 = gl44;
      for (const Row &r : rows) {
         // Starts at a value that is neither 0 nor 1, so a call that forgets to write the flag
         // fails the comparison below.
         uint8_t emulated = 7;
         uint32_t got = GLManagerUtil_RenderTargetFormat(r.in, &emulated);
         uint32_t want = gl44 ? r.in : r.out;
         EXPECT_EQ(got, want) << r.in << " gl44 " << gl44;
         // The flag must be exactly 1 when the format was replaced and exactly 0 when it was not.
         EXPECT_EQ(emulated, want != r.in) << r.in << " gl44 " << gl44;
      }
   }
}

// The rows fall into groups: SNORM formats become UNORM of the same layout, the listed packed 10-
// and 11-bit formats become R32_FLOAT except for the UINT one, which joins BUFFER and R32_TYPELESS
// at R32_UINT. The last two rows show that other formats come back unchanged.
TEST(FormatTable, BufferTextureSubstitutes)
{
   struct Row {
      uint32_t in, out;
   } rows[] = {
      {SVGA3D_BUFFER, SVGA3D_R32_UINT}, {SVGA3D_R10G10B10A2_UINT, SVGA3D_R32_UINT},
      {SVGA3D_R32_TYPELESS, SVGA3D_R32_UINT},
      {SVGA3D_R16G16B16A16_SNORM, SVGA3D_R16G16B16A16_UNORM},
      {SVGA3D_R10G10B10A2_TYPELESS, SVGA3D_R32_FLOAT}, {SVGA3D_R11G11B10_FLOAT, SVGA3D_R32_FLOAT},
      {SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, SVGA3D_R32_FLOAT},
      {SVGA3D_R10G10B10A2_UNORM, SVGA3D_R32_FLOAT}, {SVGA3D_R16_SNORM, SVGA3D_R16_UNORM},
      {SVGA3D_R8_SNORM, SVGA3D_R8_UNORM}, {SVGA3D_R8G8B8A8_SNORM, SVGA3D_R8G8B8A8_UNORM},
      {SVGA3D_R16G16_SNORM, SVGA3D_R16G16_UNORM}, {SVGA3D_R8G8_SNORM, SVGA3D_R8G8_UNORM},
      {SVGA3D_R32_FLOAT, SVGA3D_R32_FLOAT}, {SVGA3D_A8R8G8B8, SVGA3D_A8R8G8B8},
   };
   for (const Row &r : rows) {
      EXPECT_EQ(GLManagerUtil_BufferTextureFormat(r.in), r.out) << r.in;
   }
}

/* ---------------------------------------------------------------------- */

struct MapCase {
   const char *name;
   // Plain function pointer, so that mappings with one input and no host dependence share a single
   // test. Those that read extension flags or take more arguments have their own tests further
   // down.
   uint32_t (*map)(uint32_t);
   std::vector<uint32_t> expected;   /* for inputs 0, 1, 2, ... */
   uint32_t fallback;                 /* far outside the range */
};

// Each expected list runs one entry past the last mapped value, so the upper edge is checked as
// well as the far fallback. CompareFunc maps 1 to 8, and both 0 and 9 give GL_NEVER. LogicOp is
// the one that starts at 0: 0 is GL_CLEAR, 15 is GL_OR_INVERTED and 16 already falls back to
// GL_COPY. CullMode 1 yields 0xFFFFFFFF, which is not a GL face enum.
const MapCase kMaps[] = {
   {"CompareFunc", GLState_MapCompareFunc,
    {GL_NEVER, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL,
     GL_ALWAYS, GL_NEVER}, GL_NEVER},
   {"FillMode", GLState_MapFillMode, {GL_POINT, GL_POINT, GL_LINE, GL_FILL, GL_POINT}, GL_POINT},
   {"CullMode", GLState_MapCullMode,
    {GL_FRONT, 0xFFFFFFFFu, GL_FRONT, GL_BACK, GL_FRONT_AND_BACK, GL_FRONT, GL_FRONT, GL_FRONT,
     GL_FRONT, GL_FRONT}, GL_FRONT},
   {"BlendOp", GLState_MapBlendOp,
    {GL_FUNC_ADD, GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX,
     GL_FUNC_ADD}, GL_FUNC_ADD},
   {"StencilOp", GLState_MapStencilOp,
    {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP,
     GL_DECR_WRAP, GL_KEEP}, GL_KEEP},
   {"BlendFactor", GLState_MapBlendFactor,
    {GL_ZERO, GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
     GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR,
     GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE, GL_CONSTANT_COLOR,
     GL_ONE_MINUS_CONSTANT_COLOR, GL_SRC1_COLOR, GL_ONE_MINUS_SRC1_COLOR, GL_SRC1_ALPHA,
     GL_ONE_MINUS_SRC1_ALPHA, GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA, GL_ZERO}, GL_ZERO},
   {"LogicOp", GLState_MapLogicOp,
    {GL_CLEAR, GL_SET, GL_COPY, GL_COPY_INVERTED, GL_NOOP, GL_INVERT, GL_AND, GL_NAND, GL_OR,
     GL_NOR, GL_XOR, GL_EQUIV, GL_AND_REVERSE, GL_AND_INVERTED, GL_OR_REVERSE, GL_OR_INVERTED,
     GL_COPY}, GL_COPY},
};

class EnumMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(EnumMap, MapsEveryValueAndDefaultsOutside)
{
   const MapCase &c = GetParam();
   for (uint32_t v = 0; v < c.expected.size(); v++) {
      EXPECT_EQ(c.map(v), c.expected[v]) << "value " << v;
   }
   // Seen as a signed number this input is -1, so a mapper that checked only a signed upper bound
   // would index before its table.
   EXPECT_EQ(c.map(0xFFFFFFFFu), c.fallback);
}

INSTANTIATE_TEST_SUITE_P(Table, EnumMap, ::testing::ValuesIn(kMaps),
                         [](const auto &info) { return std::string(info.param.name); });

// Values 1 and 2 swap their winding depending on whether clip control is present; the other values
// tested give GL_CW.
TEST(EnumMapHost, FrontFaceFollowsClipControl)
{
   HostFacts h;
   h.clipControl = true;
   h.Apply();
   EXPECT_EQ(GLState_MapFrontFace(1), (uint32_t)GL_CW);
   EXPECT_EQ(GLState_MapFrontFace(2), (uint32_t)GL_CCW);
   h.clipControl = false;
   // Changing h alone does nothing; the flag reaches the mapper only through Apply.
   h.Apply();
   EXPECT_EQ(GLState_MapFrontFace(1), (uint32_t)GL_CCW);
   EXPECT_EQ(GLState_MapFrontFace(2), (uint32_t)GL_CW);
   EXPECT_EQ(GLState_MapFrontFace(0), (uint32_t)GL_CW);
   EXPECT_EQ(GLState_MapFrontFace(3), (uint32_t)GL_CW);
}

TEST(EnumMapHost, TexAddressWithoutMirrorClampLogsOnceAndFallsBack)
{
   nvltest::LogLines *log = nvltest::LogLines::Install();
   keshExt_GL_EXT_texture_mirror_clamp.present = 0;
   keshExt_GL_ARB_texture_mirror_clamp_to_edge.present = 0;
   // The extension check remembers that it has run, across tests in the same process. It must be
   // reset after the flags change, or an earlier answer would still be used and the warning would
   // not appear.
   GLState_ResetTexAddressCheck();
   EXPECT_EQ(GlMapTexAddress(0), (uint32_t)GL_CLAMP_TO_EDGE);   /* no check outside 1-6 */
   EXPECT_TRUE(log->lines.empty());
   // Indexed by v - 1. Without either extension, 5 falls back from mirror-clamp to plain mirrored
   // repeat, while 1 to 4 map as usual.
   const uint32_t want[] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER,
                            GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE};
   for (uint32_t v = 1; v <= 6; v++) {
      EXPECT_EQ(GlMapTexAddress(v), want[v - 1]) << v;
   }
   EXPECT_EQ(GlMapTexAddress(7), (uint32_t)GL_CLAMP_TO_EDGE);
   size_t n = 0;
   // Adds one for each line holding the message, so repeated warnings are counted and not merely
   // detected.
   for (const std::string &l : log->lines) {
      n += l.find("GlMapTexAddress: GL_EXT_texture_mirror_clamp or "
                  "GL_ARB_texture_mirror_clamp_to_edge is not supported. \n") != std::string::npos;
   }
   // Six values in the checked range were mapped, yet the warning may appear only once.
   EXPECT_EQ(n, 1u);

   // With one of the two extensions present, value 5 gets its real mirror-clamp mode instead of
   // the fallback.
   keshExt_GL_ARB_texture_mirror_clamp_to_edge.present = 1;
   GLState_ResetTexAddressCheck();
   EXPECT_EQ(GlMapTexAddress(5), (uint32_t)GL_MIRROR_CLAMP_TO_EDGE);
   // Puts the flag back and forgets the check result, so later tests start from the same state as
   // this one did.
   keshExt_GL_ARB_texture_mirror_clamp_to_edge.present = 0;
   GLState_ResetTexAddressCheck();
}

// The first adjustment is for a target without alpha, where destination alpha reads as 1:
// DST_ALPHA becomes ONE, its complement ZERO, and SRC_ALPHA_SATURATE, min(As, 1 - 1), becomes
// ZERO. The second is for alpha held in a colour channel: alpha factors turn into colour factors,
// and saturate becomes ONE, its value in GL's alpha equation.
TEST(EnumMapHost, BlendFactorAdjustments)
{
   struct Row {
      uint32_t in, noDstAlpha, alphaInColor;
      bool dual;
   } rows[] = {
      {GL_DST_ALPHA, GL_ONE, GL_DST_COLOR, false},
      {GL_ONE_MINUS_DST_ALPHA, GL_ZERO, GL_ONE_MINUS_DST_COLOR, false},
      {GL_SRC_ALPHA_SATURATE, GL_ZERO, GL_ONE, false},
      {GL_SRC_ALPHA, GL_SRC_ALPHA, GL_SRC_COLOR, false},
      {GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR, false},
      {GL_CONSTANT_COLOR, GL_CONSTANT_COLOR, GL_CONSTANT_ALPHA, false},
      {GL_ONE_MINUS_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_ALPHA,
       false},
      {GL_SRC1_COLOR, GL_SRC1_COLOR, GL_SRC1_COLOR, true},
      {GL_ONE_MINUS_SRC1_COLOR, GL_ONE_MINUS_SRC1_COLOR, GL_ONE_MINUS_SRC1_COLOR, true},
      {GL_SRC1_ALPHA, GL_SRC1_ALPHA, GL_SRC1_ALPHA, true},
      {GL_ONE_MINUS_SRC1_ALPHA, GL_ONE_MINUS_SRC1_ALPHA, GL_ONE_MINUS_SRC1_ALPHA, true},
      {GL_ONE, GL_ONE, GL_ONE, false},
   };
   // Each input goes separately through the three functions, so a row states all of its answers,
   // including where a function must leave the factor alone.
   for (const Row &r : rows) {
      EXPECT_EQ(GLState_BlendFactorNoDstAlpha(r.in), r.noDstAlpha) << r.in;
      EXPECT_EQ(GLState_BlendFactorAlphaInColor(r.in), r.alphaInColor) << r.in;
      EXPECT_EQ(GLState_IsDualSourceFactor(r.in), r.dual) << r.in;
   }
}

// More than one layer selects the array target, and a layer count of 0 is treated like 1. For
// cubes the count is in faces: 6 is a single cube and 12 is an array of two. Dimension 5 maps to a
// buffer like 0, and an unknown dimension such as 9 falls back to 2D.
TEST(EnumMapHost, TextureTargets)
{
   struct Row {
      uint32_t dim, layers;
      bool ms;
      uint32_t target;
   } rows[] = {
      {0, 1, false, GL_TEXTURE_BUFFER},           {1, 1, false, GL_TEXTURE_1D},
      {1, 2, false, GL_TEXTURE_1D_ARRAY},         {2, 0, false, GL_TEXTURE_2D},
      {2, 1, true, GL_TEXTURE_2D_MULTISAMPLE},    {2, 3, false, GL_TEXTURE_2D_ARRAY},
      {2, 3, true, GL_TEXTURE_2D_MULTISAMPLE_ARRAY}, {3, 1, false, GL_TEXTURE_3D},
      {4, 6, false, GL_TEXTURE_CUBE_MAP},         {4, 12, false, GL_TEXTURE_CUBE_MAP_ARRAY},
      {5, 1, false, GL_TEXTURE_BUFFER},           {9, 1, false, GL_TEXTURE_2D},
   };
   for (const Row &r : rows) {
      EXPECT_EQ(GLState_TextureTarget(r.dim, r.layers, r.ms), r.target)
         << r.dim << "/" << r.layers << "/" << r.ms;
   }
}

/* ---------------------------------------------------------------------- */

struct ConvCase {
   const char *name;
   uint32_t (*fn)(uint32_t, float);
   // Width of the target component in bits; it sets the scale or the clamp range.
   uint32_t n;
   float x;
   // Wide enough to hold both negative results and 0xFFFFFFFF without a change of value.
   int64_t want;
};

// Normalised conversions clamp, scale and round: 0.5 as 8-bit SNORM is 63.5, giving 64, and as
// UNORM 127.5, giving 128. SNORM is symmetric, so -5.0 at 16 bits stops at -32767 and not -32768.
// Integer conversions clamp and truncate toward zero instead: 3.7 gives 3 and -3.7 gives -3. NaN
// gives 0 throughout.
const ConvCase kConversions[] = {
   {"SnormMinusOne", GLManagerUtil_FloatToSnorm, 8, -1.0f, -127},
   {"SnormOne", GLManagerUtil_FloatToSnorm, 8, 1.0f, 127},
   {"SnormHalfRoundsUp", GLManagerUtil_FloatToSnorm, 8, 0.5f, 64},
   {"SnormMinusHalfRoundsAway", GLManagerUtil_FloatToSnorm, 8, -0.5f, -64},
   {"SnormNaN", GLManagerUtil_FloatToSnorm, 16, NAN, 0},
   {"SnormBelowRange", GLManagerUtil_FloatToSnorm, 16, -5.0f, -32767},
   {"UnormHalf", GLManagerUtil_FloatToUnorm, 8, 0.5f, 128},
   {"UnormClampsAboveOne", GLManagerUtil_FloatToUnorm, 8, 2.0f, 255},
   {"UnormNaN", GLManagerUtil_FloatToUnorm, 10, NAN, 0},
   {"UnormNegative", GLManagerUtil_FloatToUnorm, 10, -1.0f, 0},
   {"Unorm2BitOne", GLManagerUtil_FloatToUnorm, 2, 1.0f, 3},
   {"UIntClampsHigh", GLManagerUtil_FloatToUInt, 8, 300.0f, 255},
   {"UIntClampsNegative", GLManagerUtil_FloatToUInt, 8, -1.0f, 0},
   {"UIntTruncates", GLManagerUtil_FloatToUInt, 8, 3.7f, 3},
   {"UInt32Max", GLManagerUtil_FloatToUInt, 32, 1e20f, 0xFFFFFFFFll},
   {"UIntNaN", GLManagerUtil_FloatToUInt, 8, NAN, 0},
   {"SIntClampsLow", GLManagerUtil_FloatToSInt, 8, -200.0f, -128},
   {"SIntTruncatesTowardZero", GLManagerUtil_FloatToSInt, 8, -3.7f, -3},
   {"SIntClampsHigh", GLManagerUtil_FloatToSInt, 8, 200.0f, 127},
   {"SInt32Low", GLManagerUtil_FloatToSInt, 32, -1e20f, INT32_MIN},
   {"SIntNaN", GLManagerUtil_FloatToSInt, 8, NAN, 0},
};

class Conversion : public ::testing::TestWithParam<ConvCase> {};

TEST_P(Conversion, Value)
{
   const ConvCase &c = GetParam();
   // Signed results come back sign-extended to 32 bits and not masked to n bits: -127 must be
   // returned as 0xFFFFFF81, not 0x81.
   EXPECT_EQ(c.fn(c.n, c.x), (uint32_t)c.want);
}

INSTANTIATE_TEST_SUITE_P(Table, Conversion, ::testing::ValuesIn(kConversions),
                         [](const auto &info) { return std::string(info.param.name); });

// Red sits in bits 0 to 10, green in 11 to 21 and blue in 22 to 31, each with a 5-bit exponent and
// no sign. For 1.0 the exponent field is 15, so red is 15 << 6 = 0x3C0, green the same value <<
// 11, and blue (15 << 5) << 22 = 0x78000000. Having no sign bit, negative input packs as 0, as
// does NaN.
TEST(ConversionPack, R11G11B10)
{
   struct Row {
      float rgb[3];
      uint32_t want;
   } rows[] = {
      {{1.0f, 1.0f, 1.0f}, 0x781E03C0},
      {{0.5f, 2.0f, 0.0f}, 0x00200380},
      {{-1.0f, NAN, 1.0f}, 0x78000000},
      {{1e6f, 0.0f, 0.0f}, 0x7C0},              /* red infinity */
      {{0.0f, 0.0f, 1e6f}, 0xF8000000},         /* blue infinity */
      {{6.0e-8f, 0.0f, 0.0f}, 0x0},             /* denormal below the kept bits */
   };
   for (const Row &r : rows) {
      EXPECT_EQ(GLManagerUtil_PackR11G11B10(r.rgb), r.want)
         << r.rgb[0] << "," << r.rgb[1] << "," << r.rgb[2];
   }
}

TEST(ConversionPack, LinearToSRGB)
{
   // The inputs hit each branch: 0.002 is on the linear part, 0.002 * 12.92 = 0.02584; 0.5 is on
   // the power curve; 1.5 clamps to 1.
   float rgba[4] = {0.002f, 0.5f, 1.5f, 0.25f};
   GLManagerUtil_LinearToSRGB(rgba);
   EXPECT_NEAR(rgba[0], 0.02584f, 1e-5);
   EXPECT_NEAR(rgba[1], 0.73536f, 1e-4);
   EXPECT_EQ(rgba[2], 1.0f);
   EXPECT_EQ(rgba[3], 0.25f);   /* alpha untouched */
   // Only three elements, so the conversion may not read or write a fourth. Negative and NaN
   // channels must come out as 0.
   float neg[3] = {-0.2f, NAN, 0.0f};
   GLManagerUtil_LinearToSRGB(neg);
   EXPECT_EQ(neg[0], 0.0f);
   EXPECT_EQ(neg[1], 0.0f);
   EXPECT_EQ(neg[2], 0.0f);
}

/* ---------------------------------------------------------------------- */

class ImageTransfer : public ::testing::Test {
protected:
   // Begin is passed this memory kind for its staging block, so the pool is reserved before each
   // test and given up after it.
   void SetUp() override { QELMemMgr_ReservePool(QELMemKind_GLTransient, true); }
   void TearDown() override { QELMemMgr_ReservePool(QELMemKind_GLTransient, false); }

   // Builds a transfer over a fresh CPU image filled with a known byte pattern. The image memory
   // belongs to the fixture, so a second call in the same test invalidates the transfer returned
   // by the first.
   GLImageTransfer Make(uint32_t format, uint32_t w, uint32_t h, uint32_t d, uint32_t rowPitch,
                        SVGA3dCopyBox box, uint32_t layers = 1)
   {
      GLImageTransfer t;
      // Everything not set below starts at zero, including the staged flag and the glImage part
      // that Begin fills in.
      memset(&t, 0, sizeof t);
      t.direction = 1;
      t.copyBox = box;
      t.cpuImage.format = format;
      t.cpuImage.size = {w, h, d};
      t.cpuImage.rowPitch = rowPitch;
      // Counts h rows, with at least one for a height of 0. For DXT1 that is more than the block
      // rows need: 16 x 16 with pitch 32 gives 512 bytes although four block rows take 128. Code
      // that steps between layers must therefore use slicePitch.
      t.cpuImage.slicePitch = rowPitch * ((h + 3) / 4 > 0 ? h : 1);
      t.layerCount = layers;
      data.assign((size_t)t.cpuImage.slicePitch * d * layers, 0);
      for (size_t i = 0; i < data.size(); i++) {
         // Neighbouring bytes differ, so data taken from a shifted column does not compare equal.
         data[i] = (uint8_t)(i * 7 + 1);
      }
      t.cpuImage.data = data.data();
      return t;
   }

   // Backing store of cpuImage.data; it has to stay unchanged in size while a transfer is in use.
   std::vector<uint8_t> data;
};

// With uncompressed data the CPU image is used directly: the pitch stays at 256 and the pointer
// moves to the first texel of the box, 5 * 256 + 3 * 4 = 1292 bytes in.
TEST_F(ImageTransfer, UncompressedIsNeverStaged)
{
   GLImageTransfer t = Make(SVGA3D_R8G8B8A8_UNORM, 64, 64, 1, 256, {3, 5, 0, 7, 9, 1, 3, 5, 0});
   GLManagerUtil_BeginImageTransfer(&t, QELMemKind_GLTransient);
   EXPECT_EQ(t.staged, 0);
   EXPECT_EQ(t.glImage.rowPitch, 256u);
   EXPECT_EQ((uint8_t *)t.glImage.data, data.data() + 5 * 256 + 3 * 4);
   EXPECT_EQ(t.glImage.size.width, 7u);
   // End is called here too, so it has to accept a transfer that was not staged.
   GLManagerUtil_EndImageTransfer(&t, QELMemKind_GLTransient);
}

TEST_F(ImageTransfer, CompressedInnerBoxIsStagedInBlocks)
{
   /* DXT1: 4x4 blocks of 8 bytes; a 64-wide image has rows of 16 blocks. */
   GLImageTransfer t = Make(SVGA3D_DXT1, 64, 64, 1, 128, {16, 16, 0, 8, 8, 1, 16, 16, 0});
   // The box at 16,16 of 8 x 8 texels is block 4,4 of 2 x 2 blocks. A staged row is thus 2 * 8 =
   // 16 bytes and a slice 32, against 128 bytes per row in the source.
   GLManagerUtil_BeginImageTransfer(&t, QELMemKind_GLTransient);
   // Fatal on failure, because the lines below read the staging memory. Its content is checked
   // right after Begin, so for direction 1 the copy happens there and not in End.
   ASSERT_EQ(t.staged, 1);
   EXPECT_EQ(t.blockBox.w, 2u);
   EXPECT_EQ(t.blockBox.h, 2u);
   EXPECT_EQ(t.glImage.rowPitch, 16u);
   EXPECT_EQ(t.glImage.slicePitch, 32u);
   /* The staged block holds block rows 4 and 5 from block column 4. */
   const uint8_t *staged = (const uint8_t *)t.glImage.data;
   EXPECT_EQ(memcmp(staged, data.data() + 4 * 128 + 4 * 8, 16), 0);
   EXPECT_EQ(memcmp(staged + 16, data.data() + 5 * 128 + 4 * 8, 16), 0);
   GLManagerUtil_EndImageTransfer(&t, QELMemKind_GLTransient);
   // End also clears the flag, so the transfer no longer counts as staged.
   EXPECT_EQ(t.staged, 0);
}

// A box as wide as the image has its block rows back to back, 16 * 8 = 128 bytes each, equal to
// the pitch. No repacking is needed, and the pointer just skips y / 4 = 2 block rows.
TEST_F(ImageTransfer, CompressedFullWidthIsReadInPlace)
{
   GLImageTransfer t = Make(SVGA3D_DXT1, 64, 64, 1, 128, {0, 8, 0, 64, 16, 1, 0, 8, 0});
   GLManagerUtil_BeginImageTransfer(&t, QELMemKind_GLTransient);
   EXPECT_EQ(t.staged, 0);
   EXPECT_EQ(t.glImage.rowPitch, 128u);
   EXPECT_EQ((uint8_t *)t.glImage.data, data.data() + 2 * 128);
}

// A single block row has no following row to step to, so it can be read in place although it is
// narrower than the image. The pitch is then reported as that of the box, 2 * 8 = 16, and the data
// starts at 1 * 128 + 2 * 8 = 144.
TEST_F(ImageTransfer, CompressedSingleBlockRowUsesTightPitch)
{
   GLImageTransfer t = Make(SVGA3D_DXT1, 64, 64, 1, 128, {8, 4, 0, 8, 4, 1, 8, 4, 0});
   GLManagerUtil_BeginImageTransfer(&t, QELMemKind_GLTransient);
   EXPECT_EQ(t.staged, 0);
   EXPECT_EQ(t.glImage.rowPitch, 16u);
   EXPECT_EQ((uint8_t *)t.glImage.data, data.data() + 1 * 128 + 2 * 8);
}

TEST_F(ImageTransfer, StagedLayersFollowEachOther)
{
   GLImageTransfer t = Make(SVGA3D_DXT1, 16, 16, 1, 32, {4, 4, 0, 4, 8, 1, 4, 4, 0}, 2);
   GLManagerUtil_BeginImageTransfer(&t, QELMemKind_GLTransient);
   ASSERT_EQ(t.staged, 1);
   const uint8_t *staged = (const uint8_t *)t.glImage.data;
   // Source layers are a full slicePitch apart, while staged layers are packed without gaps.
   uint32_t layer = t.cpuImage.slicePitch;
   /* Layer 1 starts one staged layer (1 x 2 blocks of 8 bytes) in. */
   EXPECT_EQ(memcmp(staged + 16, data.data() + layer + 1 * 32 + 8, 8), 0);
   GLManagerUtil_EndImageTransfer(&t, QELMemKind_GLTransient);
}

/* ---------------------------------------------------------------------- */

struct RuleCase {
   const char *name;
   // In order: NVIDIA, AMD, driver major version, then three override keys where -1 means not set.
   // The first key acts on copy image and the second on base instance; 0 keeps the feature and 1
   // turns it off.
   GLQuirkRuleInput in;
   GLQuirkRuleResult want;
};

// An override key wins over the driver rule: 396 loses copy image by default and keeps it with key
// 0. The versions bracket each rule. Mix by driver holds at 417 but not at 418, the atomic barrier
// holds at 418 but not at 430, and blanking of deep nesting holds at 340 but not at 396.
const RuleCase kRules[] = {
   {"Nvidia396LosesCopyImage", {true, false, 396, -1, -1, -1},
    {GLQUIRK_COPY_IMAGE_OFF_BY_DRIVER, false, true, true, false}},
   {"Nvidia396KeepsCopyImageWithKeyZero", {true, false, 396, 0, -1, -1},
    {GLQUIRK_COPY_IMAGE_KEPT, false, true, true, false}},
   {"KeyOneDisablesCopyImageAnywhere", {false, false, 0, 1, -1, -1},
    {GLQUIRK_COPY_IMAGE_OFF_BY_KEY, false, false, false, false}},
   {"Nvidia418BarrierNoBlanking", {true, false, 418, -1, -1, -1},
    {GLQUIRK_COPY_IMAGE_KEPT, false, false, true, false}},
   {"Nvidia417MixByDriver", {true, false, 417, -1, -1, -1},
    {GLQUIRK_COPY_IMAGE_KEPT, false, true, true, false}},
   {"Nvidia340BarrierAndBlanking", {true, false, 340, -1, -1, -1},
    {GLQUIRK_COPY_IMAGE_OFF_BY_DRIVER, false, true, true, true}},
   {"Nvidia430Neither", {true, false, 430, -1, -1, -1},
    {GLQUIRK_COPY_IMAGE_KEPT, false, false, false, false}},
   {"AmdLosesBaseInstance", {false, true, 0, -1, -1, -1},
    {GLQUIRK_COPY_IMAGE_KEPT, true, false, false, false}},
   {"AmdKeepsBaseInstanceWithKeyZero", {false, true, 0, -1, 0, -1},
    {GLQUIRK_COPY_IMAGE_KEPT, false, false, false, false}},
   {"MesaNone", {false, false, 0, -1, -1, -1},
    {GLQUIRK_COPY_IMAGE_KEPT, false, false, false, false}},
};

class QuirkRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(QuirkRules, Decide)
{
   const RuleCase &c = GetParam();
   GLQuirkRuleResult r;
   GLQuirk_ApplyRules(&c.in, &r);
   EXPECT_EQ(r.copyImage, c.want.copyImage);
   EXPECT_EQ(r.disableBaseInstance, c.want.disableBaseInstance);
   EXPECT_EQ(r.mixByDriver, c.want.mixByDriver);
   EXPECT_EQ(r.atomicBarrier, c.want.atomicBarrier);
   EXPECT_EQ(r.blankDeepNesting, c.want.blankDeepNesting);
}

INSTANTIATE_TEST_SUITE_P(Table, QuirkRules, ::testing::ValuesIn(kRules),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

/* Every internal program's stages pass an independent GLSL front end. */
TEST(InternalPrograms, SourcesPassGlslangValidator)
{
   // A missing validator skips the test instead of failing it.
   if (!nvltest::HaveProgram("glslangValidator")) {
      GTEST_SKIP() << "tools/bootstrap installs glslang-tools";
   }
   // The swizzle flag is set before the sources are fetched, so the programs are checked for hosts
   // with and without texture swizzle.
   for (bool swizzle : {false, true}) {
      memset(&glManager, 0, sizeof glManager);
      glManager.hasTextureSwizzle = swizzle;
      GLInternalProgramSource rows[GLMANAGER_NUM_INTERNAL_PROGRAMS];
      // The return value must equal the array size; otherwise the loop below would use rows that
      // were not filled in.
      ASSERT_EQ(GLShader_InternalProgramSources(rows, GLMANAGER_NUM_INTERNAL_PROGRAMS),
                (uint32_t)GLMANAGER_NUM_INTERNAL_PROGRAMS);
      nvltest::TempDir dir;
      for (const GLInternalProgramSource &r : rows) {
         // The slot number keeps file names apart, and the extension tells the validator which
         // stage each file holds.
         std::string base = dir.Join("slot" + std::to_string(r.slot));
         ASSERT_TRUE(nvltest::WriteFile(base + ".vert", r.vertex));
         ASSERT_TRUE(nvltest::WriteFile(base + ".frag", r.fragment));
         std::string files = base + ".vert " + base + ".frag";
         // The geometry stage is optional and null when a program has none; only then is it left
         // off the command line.
         if (r.geometry != nullptr) {
            ASSERT_TRUE(nvltest::WriteFile(base + ".geom", r.geometry));
            files += " " + base + ".geom";
         }
         std::string out;
         /* -l links the stages, so mismatched interfaces fail too. */
         int rc = nvltest::RunShell("glslangValidator -l " + files + " 2>&1", &out);
         EXPECT_EQ(rc, 0) << "slot " << r.slot << "\n" << out;
         // The flag must be true for exactly these slots and false for the rest, so a program that
         // starts or stops needing GLSL 4.00 has to be changed here too.
         EXPECT_EQ(r.needsGLSL400, r.slot == 9 || r.slot == 22 || r.slot == 23 || r.slot == 25 ||
                                      r.slot == 40 || r.slot == 41 || r.slot == 43)
            << r.slot;
      }
   }
   memset(&glManager, 0, sizeof glManager);
}

}  // namespace

namespace {

/* The info-log printer against a fake GL that hands out a chosen log. */
std::string fakeLog;
GLsizei fakeExtra;   /* added to the written length: a lying driver */

// Reports the length as GL does, with the terminator counted: "text" gives 5, and an empty log
// gives 0. For other queries out is left untouched.
void
FakeGetiv(GLuint, GLenum pname, GLint *out)
{
   if (pname == GL_INFO_LOG_LENGTH) {
      *out = fakeLog.empty() ? 0 : (GLint)fakeLog.size() + 1;
   }
}

void
FakeInfoLog(GLuint, GLsizei max, GLsizei *length, GLchar *text)
{
   // Keeps one byte of the buffer for the terminator. The length written back leaves the
   // terminator out, as GL specifies, plus fakeExtra when a test wants a wrong answer.
   GLsizei n = (GLsizei)fakeLog.size() < max - 1 ? (GLsizei)fakeLog.size() : max - 1;
   memcpy(text, fakeLog.data(), (size_t)n);
   text[n] = '\0';
   *length = n + fakeExtra;
}

struct InfoLogCase {
   const char *name;
   const char *text;
   // Chooses between the shader and the program query functions; both lead to the same fakes.
   bool isShader;
   std::vector<std::string> lines;   /* after the header line */
};

// A newline ends a line and does not start another, so "only\n" gives one warning. An empty line
// between two others is still printed, so "a\n\nb\n" gives three.
const InfoLogCase kInfoLogs[] = {
   {"TwoLines", "0:1: first\n0:2: second", true, {"msg: 0:1: first\n", "msg: 0:2: second\n"}},
   {"OneLineEndingInNewline", "only\n", false, {"msg: only\n"}},
   {"EmptyLog", "", true, {}},
   {"InnerEmptyLineIsKept", "a\n\nb\n", true, {"msg: a\n", "msg: \n", "msg: b\n"}},
};

class InfoLog : public ::testing::TestWithParam<InfoLogCase> {};

TEST_P(InfoLog, OneWarningPerLine)
{
   const InfoLogCase &c = GetParam();
   nvltest::LogLines *log = nvltest::LogLines::Install();
   fakeLog = c.text;
   fakeExtra = 0;
   kesh_glGetShaderiv = FakeGetiv;
   kesh_glGetProgramiv = FakeGetiv;
   kesh_glGetShaderInfoLog = FakeInfoLog;
   kesh_glGetProgramInfoLog = FakeInfoLog;
   GLManagerUtil_PrintInfoLog(7, c.isShader, "Caller", "msg");
   // The header line appears even when the log is empty; the EmptyLog row expects it alone.
   std::vector<std::string> want = {"Caller: handle 7: msg\n"};
   want.insert(want.end(), c.lines.begin(), c.lines.end());
   // Fatal on a mismatch, because the loop below indexes the captured lines by the expected count.
   ASSERT_EQ(log->lines.size(), want.size()) << log->Text();
   for (size_t i = 0; i < want.size(); i++) {
      // Searches within the line, so a prefix added by the logger does not matter.
      EXPECT_NE(log->lines[i].find(want[i]), std::string::npos) << log->lines[i];
   }
}

INSTANTIATE_TEST_SUITE_P(Table, InfoLog, ::testing::ValuesIn(kInfoLogs),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(InfoLogDeath, LongerThanReportedIsABrokenInvariant)
{
   fakeLog = "text";
   // The fake reports 5 bytes written for "text", as many as the announced length with its
   // terminator, where a correct driver would report 4. The printer must end the process on this
   // instead of using the length.
   fakeExtra = 1;
   kesh_glGetShaderiv = FakeGetiv;
   kesh_glGetShaderInfoLog = FakeInfoLog;
   EXPECT_DEATH(GLManagerUtil_PrintInfoLog(1, true, "Caller", "msg"),
                "^VERIFY qel/renderers/gl/GLManagerUtil:263\n$");
}

/* A ninth distinct GPU in one process ends it; no GL beyond the name is needed. */
const GLubyte *
FakeRenderer(GLenum)
{
   return (const GLubyte *)"Ninth GPU";
}

TEST(QuirkCache, NinthGPUIsFatal)
{
   memset(&glManager, 0, sizeof glManager);
   // Fills every record with a name that differs from the one the fake returns, so the lookup
   // finds neither a match nor a free slot.
   for (int i = 0; i < GLMANAGER_NUM_QUIRK_RECORDS; i++) {
      glQuirkCache[i].valid = 1;
      snprintf(glQuirkCache[i].rendererName, sizeof glQuirkCache[i].rendererName, "GPU %d", i);
   }
   kesh_glGetString = FakeRenderer;
   keshExt_GL_ARB_clear_texture.present = 0;
   keshExt_GL_ARB_copy_image.present = 0;
   EXPECT_DEATH(GLQuirk_Check(), "GLQuirk_Check: More than 8 GPUs detected on the host.\n");
   // GLQuirk_Check died only in the child process; here the made-up records are still in the cache
   // and must be removed before other tests use it.
   memset(glQuirkCache, 0, sizeof glQuirkCache);
}

}  // namespace

namespace {

// Targets in the order they were bound since the last clear, repeats included, so its size counts
// calls and not distinct targets.
std::vector<GLenum> boundTargets;
void RecordBindBuffer(GLenum target, GLuint) { boundTargets.push_back(target); }
void IgnoreBindVertexArray(GLuint) {}

/* Which binding points are reset depends on what the GL version knows. */
TEST(BufferBindings, ResetCallsOnlyTheTargetsOfTheVersion)
{
   struct Row {
      int major, minor;
      // Total number of bind calls expected. The count grows from 10 at 3.3 by one for atomic
      // counters at 4.2, by two for shader storage and indirect dispatch at 4.3, and by one for
      // query buffers at 4.4.
      size_t count;
      bool queryBuffer, shaderStorage, atomicCounter, dispatchIndirect;
   } rows[] = {
      {4, 4, 14, true, true, true, true},
      {4, 3, 13, false, true, true, true},
      {4, 2, 11, false, false, true, false},
      {3, 3, 10, false, false, false, false},
   };
   // The real entry points are saved here and put back at the end, since later tests share the
   // same function pointers.
   auto bindBuffer = kesh_glBindBuffer;
   auto bindVertexArray = kesh_glBindVertexArray;
   kesh_glBindBuffer = RecordBindBuffer;
   kesh_glBindVertexArray = IgnoreBindVertexArray;
   keshGL.initialized = 1;
   for (const Row &r : rows) {
      keshGL.glMajor = r.major;
      keshGL.glMinor = r.minor;
      boundTargets.clear();
      // Plants a non-zero name so that the check for 0 further down proves the reset cleared the
      // record.
      glBufferBindings.rows[GLBUF_COPY_READ].name = 9;
      GLState_ResetBufferBindings();
      auto has = [](GLenum t) {
         return std::find(boundTargets.begin(), boundTargets.end(), t) != boundTargets.end();
      };
      EXPECT_EQ(boundTargets.size(), r.count) << r.major << "." << r.minor;
      EXPECT_EQ(has(GL_QUERY_BUFFER), r.queryBuffer);
      EXPECT_EQ(has(GL_SHADER_STORAGE_BUFFER), r.shaderStorage);
      EXPECT_EQ(has(GL_ATOMIC_COUNTER_BUFFER), r.atomicCounter);
      EXPECT_EQ(has(GL_DISPATCH_INDIRECT_BUFFER), r.dispatchIndirect);
      EXPECT_TRUE(has(GL_ARRAY_BUFFER) && has(GL_TRANSFORM_FEEDBACK_BUFFER));
      EXPECT_EQ(glBufferBindings.rows[GLBUF_COPY_READ].name, 0u);
      // The record for the query target is filled in for each version tested, even for those where
      // the target is not bound.
      EXPECT_EQ(glBufferBindings.rows[GLBUF_QUERY].target, (uint32_t)GL_QUERY_BUFFER);
   }
   kesh_glBindBuffer = bindBuffer;
   kesh_glBindVertexArray = bindVertexArray;
   // Returns the version and the initialised flag to zero, so the faked context does not outlive
   // this test.
   keshGL.glMajor = keshGL.glMinor = 0;
   keshGL.initialized = 0;
}

}  // namespace
