/*
 * Tests of the SVGA3D names, flag texts and the small device tables.
 */
#include <gtest/gtest.h>

#include <string>

#include "svga3dNames.h"

namespace {

// Checks lookups that turn device numbers into names, flag words into joined text, and command,
// query and kind numbers into sizes, plus the calculation of a display mode's timing. Name lookups
// share one signature, so a single table can mix them through a function pointer. Unknown numbers
// normally yield a fallback name or a default size, while an unknown kind or a text buffer that is
// too small ends the program.
struct NameCase {
   const char *(*fn)(uint32_t);
   uint32_t value;
   const char *want;
};

TEST(SVGA3dNames, ValuesByName)
{
   // Many rows sit at the edges of a range, such as format 153 and 154 or command 1303 and 1304.
   // Bits above the low byte don't count for primitives and comparisons: 0x12A is looked up as 42,
   // which is 11 + 31 and so the patch with 32 points, and 0x103 as 3.
   const NameCase cases[] = {
      { SVGA3d_FormatName, 0, "SVGA3D_FORMAT_INVALID" },
      { SVGA3d_FormatName, 153, "SVGA3D_R11G11B10_TYPELESS" },
      { SVGA3d_FormatName, 154, "SVGA3D_FORMAT_UNKNOWN" },
      { SVGA3d_PrimitiveTypeName, 0x12A, "SVGA3D_PRIMITIVE_32_CONTROL_POINT_PATCH" },
      { SVGA3d_PrimitiveTypeName, 0x100, "SVGA3D_PRIMITIVE_INVALID" },
      { SVGA3d_PrimitiveTypeName, 43, "SVGA3D_PRIMITIVE_UNKNOWN" },
      { SVGA3d_PrimitiveTypeName, 11, "SVGA3D_PRIMITIVE_1_CONTROL_POINT_PATCH" },
      { SVGA3d_RenderTargetTypeName, 0xFFFFFFFF, "SVGA3D_RT_INVALID" },
      { SVGA3d_RenderTargetTypeName, 9, "SVGA3D_RT_COLOR7" },
      { SVGA3d_RenderTargetTypeName, 10, "SVGA3D_TRANSFORM_UNKNOWN" },
      { SVGA3d_TransformTypeName, 11, "SVGA3D_TRANSFORM_TEXTURE7" },
      { SVGA3d_ComparisonFuncName, 0x103, "EQUAL" },
      { SVGA3d_StencilOpName, 9, "SVGA3D_STENCILOP_UNKNOWN" },
      { SVGA3d_TextureCombinerName, 26, "SVGA3D_TC_LERP" },
      { SVGA3d_QueryTypeName, 15, "StreamOverflowPredicateStream3" },
      { SVGA3d_QueryTypeName, 16, "QueryTypeUnknown" },
      { SVGA3d_ShaderTypeName, 7, "UNKNOWN" },
      { SVGA_FifoCommandName, 2, "UnknownCommand" },
      { SVGA_FifoCommandName, 46, "NopError_2D" },
      { SVGA_FifoCommandName, 47, "UnknownCommand" },
      { SVGA_FifoCommandName, 1040, "DefineSurface" },
      { SVGA_FifoCommandName, 1200, "DXDestroySamplerState" },
      { SVGA_FifoCommandName, 1303, "DXMobFenceWithFlags" },
      { SVGA_FifoCommandName, 1304, "UnknownCommand" },
   };
   for (const NameCase &c : cases) {
      EXPECT_STREQ(c.fn(c.value), c.want) << c.value;
   }
}

TEST(SVGA3dNames, FlagWords)
{
   // The calls share this buffer. Each result is copied into a std::string before the next call
   // overwrites it, and a braced list is evaluated left to right, so the texts don't mix. Keeping
   // the returned pointers instead would make the rows read the last text.
   char buf[512];
   const struct {
      std::string got;
      const char *want;
   } cases[] = {
      { SVGA3d_SurfaceFlagsToString(0, buf, sizeof buf), "NONE" },
      { SVGA3d_SurfaceFlagsToString(0x20400, buf, sizeof buf), "AUTOGENMIPMAPS|ALIGN16" },
      { SVGA3d_SurfaceFlagsToString(0x8001, buf, sizeof buf), "UNKNOWN" },
      { SVGA3d_SurfaceFlagsToString(0x8400, buf, sizeof buf), "AUTOGENMIPMAPS|UNKNOWN" },
      { SVGA3d_SurfaceFlagsToString((1ull << 43) | (1ull << 32), buf, sizeof buf),
        "MULTISAMPLE|LO_STAGING" },
      { SVGA3d_WrapCoordFlagsToString(0xF, buf, sizeof buf),
        "SVGA3D_WRAPCOORD_0|SVGA3D_WRAPCOORD_1|SVGA3D_WRAPCOORD_2|SVGA3D_WRAPCOORD_3" },
      { SVGA3d_VertexBlendFlagsToString(3, buf, sizeof buf),
        "SVGA3D_VBLEND_1WEIGHT|SVGA3D_VBLEND_2WEIGHT" },
      { SVGA3d_ClearFlagsToString(0x15, buf, sizeof buf), "COLOR|STENCIL|UNKNOWN" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.got, c.want);
   }
}

TEST(SVGA3dNamesDeathTest, FlagTextThatDoesNotFitEndsTheProgram)
{
   char small[8];
   // AUTOGENMIPMAPS|ALIGN16 needs 23 bytes with its terminator, so 8 can't hold it.
   EXPECT_DEATH(SVGA3d_SurfaceFlagsToString(0x20400, small, sizeof small), "Buffer too small");
}

TEST(SVGA3dNames, CommandAndQueryTables)
{
   EXPECT_EQ(SVGA_FifoCommandFixedSize(1), 16u);
   EXPECT_EQ(SVGA_FifoCommandFixedSize(44), 8u);
   // Zero stands both for a number outside the table and for a gap inside it, so a caller can't
   // tell the two apart by size.
   EXPECT_EQ(SVGA_FifoCommandFixedSize(45), 0u) << "outside 1..44";
   EXPECT_EQ(SVGA_FifoCommandFixedSize(2), 0u) << "no such command";
   EXPECT_TRUE(SVGA_FifoCommandIsRetired(2));
   EXPECT_TRUE(SVGA_FifoCommandIsRetired(32));
   EXPECT_FALSE(SVGA_FifoCommandIsRetired(3));
   EXPECT_FALSE(SVGA_FifoCommandIsRetired(33));
   EXPECT_FALSE(SVGA_FifoCommandIsRetired(64)) << "ids above 32 are never retired";
   EXPECT_EQ(SVGA3d_QueryResultSize(3), 88u);
   EXPECT_EQ(SVGA3d_QueryResultSize(16), 8u);
   EXPECT_EQ(SVGA3d_QuerySecondaryValue(7), 2u);
   EXPECT_EQ(SVGAUtil_KindSize(4), 64u);
   EXPECT_EQ(SVGAUtil_TableSize(8), 2048u);
   EXPECT_EQ(SVGAUtil_TableSize(11), 64u);
}

TEST(SVGA3dNamesDeathTest, UnknownKindEndsTheProgram)
{
   EXPECT_DEATH(SVGAUtil_KindSize(6), "NOT_IMPLEMENTED lib/svga/svgaUtil(\\.cpp)?:[0-9]+");
}

TEST(SVGA3dNames, ReducedBlankingTiming)
{
   // Refresh is in thousandths of a hertz. The clock is total width times total height times
   // refresh: (640 + 80) * (480 + 15) * 60 = 21384000, and 2000 * 1111 * 60 = 133320000. The
   // vertical front porch is what remains of the blanking after 8 sync lines and 6 more: 15 - 14 =
   // 1 and 31 - 14 = 17. The minimum of 15 thus keeps the porch at one line or more.
   const struct {
      uint32_t h, v, refresh;
      uint32_t vBlank, vFrontPorch;
      uint64_t clock;
   } cases[] = {
      { 640, 480, 60000, 15, 1, 21384000 },    /* 14 lines raised to the minimum */
      { 1920, 1080, 60000, 31, 17, 133320000 },
   };
   for (const auto &c : cases) {
      SVGAModeTiming t;
      SVGA_CalcReducedBlankingTiming(c.h, c.v, c.refresh, &t);
      EXPECT_EQ(t.vBlank, c.vBlank) << c.h;
      EXPECT_EQ(t.vFrontPorch, c.vFrontPorch) << c.h;
      EXPECT_EQ(t.pixelClock, c.clock) << c.h;
      // The horizontal blanking, its front porch, and both sync widths are the same for the two
      // modes; only the vertical blanking and the clock depend on the mode.
      EXPECT_EQ(t.hBlank, 80u);
      EXPECT_EQ(t.hFrontPorch, 8u);
      EXPECT_EQ(t.hSync, 32u);
      EXPECT_EQ(t.vSync, 8u);
      EXPECT_EQ(t.hActive, c.h);
      EXPECT_EQ(t.vActive, c.v);
   }
}

} // namespace
