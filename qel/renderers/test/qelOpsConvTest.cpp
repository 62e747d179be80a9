/*
 * qelOpsConvTest.cpp --
 *
 *    Surface description fields against SVGA3D surface flags, both ways,
 *    and blit descriptors packed and unpacked.
 */
#include <gtest/gtest.h>

#include "qelOpsConv.h"

namespace {

constexpr uint64_t
Bit(uint32_t n)
{
   return 1ull << n;
}

struct ConvRow {
   const char *name;
   uint16_t bind;
   uint32_t usage;
   uint32_t dimension;
   uint16_t misc;
   uint64_t flags;        /* what the fields give */
   uint16_t bindBack;     /* what the flags give back */
   uint32_t usageBack;
   uint32_t dimensionBack;
   uint16_t miscBack;
};

class OpsConv : public ::testing::TestWithParam<ConvRow> {};

TEST_P(OpsConv, FieldsToFlagsAndBack)
{
   const ConvRow &r = GetParam();
   uint64_t flags = QELOpsConv_BindToFlags(r.bind) | QELOpsConv_UsageToFlags(r.usage) |
                    QELOpsConv_DimensionToFlags(r.dimension) | QELOpsConv_MiscToFlags(r.misc);
   EXPECT_EQ(flags, r.flags);
   EXPECT_EQ(QELOpsConv_FlagsToBind(flags), r.bindBack);
   EXPECT_EQ(QELOpsConv_FlagsToUsage(flags), r.usageBack);
   EXPECT_EQ(QELOpsConv_FlagsToDimension(flags, 2), r.dimensionBack);
   EXPECT_EQ(QELOpsConv_FlagsToMisc(flags), r.miscBack);
}

INSTANTIATE_TEST_SUITE_P(
   Rows, OpsConv,
   ::testing::Values(
      ConvRow{"ScreenBindShaderResourceAndRenderTarget", 0x28, 0, 2, 0, Bit(23) | Bit(24), 0x28,
              0, 2, 0},
      ConvRow{"ScreenMiscSixIsBitSixteenOnly", 0, 0, 2, 6, Bit(16), 0, 0, 2, 6},
      ConvRow{"Bind0x200ComesBackAs0x228", 0x200, 0, 2, 0, Bit(35), 0x228, 0, 2, 0},
      ConvRow{"UsageThreeAndDimensionTwoGiveNoFlag", 0, 3, 2, 0, 0, 0, 0, 2, 0},
      ConvRow{"EveryOtherBindBit", 0x1 | 0x2 | 0x4 | 0x10 | 0x40 | 0x80 | 0x100, 0, 2, 0,
              Bit(20) | Bit(21) | Bit(22) | Bit(26) | Bit(25) | Bit(30) | Bit(33),
              0x1 | 0x2 | 0x4 | 0x10 | 0x40 | 0x80 | 0x100, 0, 2, 0},
      ConvRow{"UsageSevenAndCubeDimension", 0, 7, 4, 0, Bit(40) | Bit(0), 0, 7, 4, 0},
      ConvRow{"UsageFourAndVolume", 0, 4, 3, 0, Bit(29) | Bit(15), 0, 4, 3, 0},
      ConvRow{"UsageOneAndLinear", 0, 1, 1, 0, Bit(1) | Bit(18), 0, 1, 1, 0},
      ConvRow{"MiscBitsWithoutFlagsDrop", 0, 2, 2, 0x1 | 0x4 | 0x10 | 0x80 | 0x8 | 0x20 | 0x40 |
                                                       0x100 | 0x200,
              Bit(2) | Bit(10) | Bit(32) | Bit(36) | Bit(37) | Bit(38) | Bit(39), 0, 2, 2,
              0x1 | 0x8 | 0x20 | 0x40 | 0x100 | 0x200}),
   [](const ::testing::TestParamInfo<ConvRow> &info) { return std::string(info.param.name); });

TEST(OpsConv, BufferFormatHasDimensionZero)
{
   EXPECT_EQ(QELOpsConv_FlagsToDimension(Bit(0), 37), 0u);
   EXPECT_EQ(QELOpsConv_FlagsToDimension(0, 2), 2u);
}

TEST(OpsConv, FlagsToDescriptionTellsPlainImages)
{
   QELOpsDescription d;
   SVGA3dSize size = {64, 32, 1};
   EXPECT_TRUE(QELOpsConv_FlagsToDescription(Bit(23) | Bit(24), 2, 1, 1, size, 1, &d));
   EXPECT_EQ(d.bindFlags, 0x28);
   EXPECT_EQ(d.dimension, 2u);
   /* Screens' misc 0x6 stays a plain image; misc 0x1 does not. */
   EXPECT_TRUE(QELOpsConv_FlagsToDescription(Bit(16), 2, 1, 1, size, 1, &d));
   EXPECT_FALSE(QELOpsConv_FlagsToDescription(Bit(10), 2, 1, 1, size, 1, &d));   /* misc 0x1 */
   EXPECT_FALSE(QELOpsConv_FlagsToDescription(Bit(0), 2, 1, 1, size, 1, &d));    /* cube */
   EXPECT_FALSE(QELOpsConv_FlagsToDescription(0, 6, 1, 1, size, 1, &d));         /* format */
   EXPECT_FALSE(QELOpsConv_FlagsToDescription(0, 44, 1, 1, size, 1, &d));        /* NV12 */
   EXPECT_TRUE(QELOpsConv_IsPlainImage(2, 0, 44, 1, 1, size, 2, true));
   EXPECT_FALSE(QELOpsConv_FlagsToDescription(0, 2, 1, 1, SVGA3dSize{64, 32, 2}, 1, &d));
   EXPECT_FALSE(QELOpsConv_FlagsToDescription(0, 2, 2, 1, size, 1, &d));
}

TEST(OpsConv, BlitDescriptorsUnpackAndPack)
{
   QELOpsBlitPacked p;
   memset(&p, 0xEE, sizeof p);
   p.src = Rect{-3, 4, 10, 20};
   p.dst = Rect{1, 2, 3, 4};
   p.a = 7;
   p.b = 8;
   p.value = 0x12345678;
   p.first = 0x1111222233334444ull;
   p.second = 5;
   p.small = 0xBEEF;
   p.last = 9;
   QELOpsBlitAligned a;
   QELOpsConv_UnpackBlit(&p, &a);
   EXPECT_EQ(a.src.x, 0u);   /* negative origin clamped */
   EXPECT_EQ(a.src.y, 4u);
   EXPECT_EQ(a.src.z, 0u);
   EXPECT_EQ(a.src.h, 16u);
   EXPECT_EQ(a.src.d, 1u);
   EXPECT_EQ(a.dst.w, 2u);
   EXPECT_EQ(a.value, 0x12345678u);
   EXPECT_EQ(a.first, 0x1111222233334444ull);
   EXPECT_EQ(a.small, 0xBEEF);
   EXPECT_EQ(a.last, 9);

   QELOpsBlitPacked back;
   memset(&back, 0xEE, sizeof back);
   QELOpsConv_PackBlit(&a, &back);
   uint8_t raw[sizeof back];
   memcpy(raw, &back, sizeof raw);
   EXPECT_EQ(raw[0], 0);
   EXPECT_EQ(raw[17], 0);
   EXPECT_EQ(raw[59], 0);
   Rect dst;
   memcpy(&dst, &back.dst, sizeof dst);
   EXPECT_EQ(dst.left, 1);
   EXPECT_EQ(dst.bottom, 4);
   EXPECT_EQ(raw[34], 7);
   EXPECT_EQ(raw[58], 9);

   QELOpsBlit2Packed p2;
   memset(&p2, 0, sizeof p2);
   p2.a = 1;
   p2.block[19] = 0x55;
   p2.rect = Rect{2, 3, 12, 8};
   p2.wide = 77;
   p2.tail = 0xCAFE;
   QELOpsBlit2Aligned a2;
   QELOpsConv_UnpackBlit2(&p2, &a2);
   EXPECT_EQ(a2.block[19], 0x55);
   SVGA3dBox box;
   memcpy(&box, &a2.box, sizeof box);
   EXPECT_EQ(box.w, 10u);
   EXPECT_EQ(box.h, 5u);
   uint64_t wide = a2.wide;   /* packed field: read through a copy */
   EXPECT_EQ(wide, 77u);
   QELOpsBlit2Packed back2;
   QELOpsConv_PackBlit2(&a2, &back2);
   EXPECT_EQ(memcmp(&back2, &p2, sizeof p2), 0);
}

}  // namespace
