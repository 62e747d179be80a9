/*
 * Samplers of the Vulkan renderer on lavapipe: the sampler-count limit
 * and its fallback, border colours and the custom-border budget, refused
 * descriptions, YCbCr samplers and deferred destruction. The validation
 * layer watches every test.
 */
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>

#include <random>

#include "qelHost.h"
#include "vkrLavapipe.h"
#include "vkrSampler.h"

namespace {

using nvltest::VkLavapipeTest;

// Builds a description that VKRSampler_Create accepts as long as address is 1 to 6, with the same
// mode on all three axes. Tests then alter single fields, so a different outcome can be traced to
// the altered field.
Shim3DSamplerDesc
Desc(uint32_t address, const float border[4])
{
   Shim3DSamplerDesc d = {};
   d.addressU = d.addressV = d.addressW = address;
   d.mipFilter = 2;
   d.magFilter = d.minFilter = 2;
   // Comparison is on so that compareFunc is checked; with it off, an out-of-range function would
   // be accepted.
   d.compareEnable = 1;
   d.compareFunc = 4;
   for (int i = 0; i < 4; i++) {
      d.borderColor[i] = border[i];
   }
   d.minLOD = 0.0f;
   d.maxLOD = FLT_MAX;
   d.mipLODBias = 20.0f;
   d.maxAnisotropy = 16;
   return d;
}

// Matches none of the fixed Vulkan border colours, so it needs a custom colour or an
// approximation.
const float kGrey[4] = {0.3f, 0.3f, 0.3f, 1.0f};

struct BorderCase {
   const char *name;
   float rgba[4];
   bool custom;
   VkBorderColor color;   /* exact, or the approximation when custom */
};

// The custom rows pin down the approximation. Alpha 0.4 on a dark colour gives transparent black
// while 0.5 gives opaque black. Green 0.7 alone gives white although its plain mean, about 0.23,
// is darker than the 0.3 grey that stays black, so the channels are weighted and not averaged.
const BorderCase kBorders[] = {
   {"AllOnesIsOpaqueWhite", {1, 1, 1, 1}, false, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE},
   {"ZerosIsTransparentBlack", {0, 0, 0, 0}, false, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
   {"BlackWithAlphaOneIsOpaqueBlack", {0, 0, 0, 1}, false, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK},
   {"DarkGreyApproximatesOpaqueBlack", {0.3f, 0.3f, 0.3f, 1}, true,
    VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK},
   {"BrightTranslucentApproximatesWhite", {0.9f, 0.9f, 0.9f, 0.2f}, true,
    VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE},
   {"DarkTranslucentApproximatesTransparent", {0.1f, 0.2f, 0.1f, 0.4f}, true,
    VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
   {"GreenWeighsMostInLuminance", {0, 0.7f, 0, 0}, true, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE},
   {"BlackHalfAlphaNeedsCustom", {0, 0, 0, 0.5f}, true, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK},
};

class BorderColorTest : public ::testing::TestWithParam<BorderCase> {};

TEST_P(BorderColorTest, ChoosesFixedColourOrApproximation)
{
   const BorderCase &c = GetParam();
   // Starts as the opposite of the expected value, so a call that never writes the flag fails.
   bool custom = !c.custom;
   VkBorderColor color = VKRSampler_BorderColor(c.rgba, &custom);
   EXPECT_EQ(custom, c.custom);
   // For custom rows the returned colour is ignored and the approximation is checked in its place.
   EXPECT_EQ(c.custom ? VKRSampler_ApproximateBorder(c.rgba) : color, c.color);
}

// The row name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Samplers, BorderColorTest, ::testing::ValuesIn(kBorders),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SamplerAddressMode, MapsGuestModesAndRefusesOthers)
{
   // Indexed by guest mode minus one. Modes 3 and 6 both give clamp to edge, so the mapping cannot
   // be reversed.
   const VkSamplerAddressMode want[] = {
      VK_SAMPLER_ADDRESS_MODE_REPEAT,        VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
      VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
      VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
   };
   for (uint32_t g = 1; g <= 6; g++) {
      // Left uninitialised on purpose of the check order: the assertion ends the test before m
      // could be read unset.
      VkSamplerAddressMode m;
      ASSERT_TRUE(VKRSampler_AddressMode(g, &m)) << g;
      EXPECT_EQ(m, want[g - 1]) << g;
   }
   VkSamplerAddressMode m;
   EXPECT_FALSE(VKRSampler_AddressMode(0, &m));
   EXPECT_FALSE(VKRSampler_AddressMode(7, &m));
}

TEST(SamplerCompareOp, GuestFunctionsRunOneAboveVulkan)
{
   // Guest 4 becomes Vulkan 3, less or equal. Guest 0 has no value below it and maps to always.
   // This mapping accepts any number, whereas VKRSampler_Create refuses 0 and 9 when comparison is
   // on.
   const struct {
      uint32_t guest;
      VkCompareOp op;
   } rows[] = {
      {0, VK_COMPARE_OP_ALWAYS},
      {1, VK_COMPARE_OP_NEVER},
      {2, VK_COMPARE_OP_LESS},
      {3, VK_COMPARE_OP_EQUAL},
      {4, VK_COMPARE_OP_LESS_OR_EQUAL},
      {5, VK_COMPARE_OP_GREATER},
      {6, VK_COMPARE_OP_NOT_EQUAL},
      {7, VK_COMPARE_OP_GREATER_OR_EQUAL},
      {8, VK_COMPARE_OP_ALWAYS},
      /* A guest byte past the functions tests always rather than ending the renderer. */
      {9, VK_COMPARE_OP_ALWAYS},
      {255, VK_COMPARE_OP_ALWAYS},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(VKRCommandEncoder_CompareOp(r.guest), r.op) << r.guest;
   }
}

using VkSamplerTest = VkLavapipeTest;

// The device makes one sampler for itself, so samplerCount starts at 1. The later tests use that 1
// as their baseline for "nothing left over".
TEST_F(VkSamplerTest, DeviceHoldsFallbackSampler)
{
   ASSERT_NE(dev->fallbackSampler, nullptr);
   EXPECT_NE(dev->fallbackSampler->sampler, VK_NULL_HANDLE);
   EXPECT_EQ(dev->fallbackSampler->shared, 0);
   EXPECT_EQ(dev->samplerCount, 1u);
}

TEST_F(VkSamplerTest, BeyondTheLimitSharesFallbackAndLogsOnce)
{
   // With the count at 1 the limit becomes 2: one more sampler gets its own handle, and the two
   // after it must share the fallback.
   dev->props.limits.maxSamplerAllocationCount = dev->samplerCount + 1;
   const float white[4] = {1, 1, 1, 1};
   Shim3DSamplerDesc d = Desc(1, white);
   VKRSampler *own = VKRSampler_Create(dev, &d);
   ASSERT_NE(own, nullptr);
   EXPECT_EQ(own->shared, 0);
   // Going over the limit is not a failure. The caller still gets an object to use and destroy,
   // only with the handle of the fallback inside.
   VKRSampler *over1 = VKRSampler_Create(dev, &d);
   VKRSampler *over2 = VKRSampler_Create(dev, &d);
   ASSERT_NE(over1, nullptr);
   ASSERT_NE(over2, nullptr);
   EXPECT_EQ(over1->shared, 1);
   EXPECT_EQ(over1->sampler, dev->fallbackSampler->sampler);
   EXPECT_EQ(over2->sampler, dev->fallbackSampler->sampler);
   EXPECT_EQ(log->CountLines("Vulkan Renderer: Too many samplers (3)\n"), 1u) << log->Text();
   EXPECT_FALSE(log->HasLine("Too many samplers (4)"));
   // Destroying a sharing sampler must leave the common handle alone, since the device and other
   // samplers still use it. The count has to return to exactly 1.
   VKRSampler_Destroy(dev, over2);
   VKRSampler_Destroy(dev, over1);
   VKRSampler_Destroy(dev, own);
   EXPECT_EQ(dev->samplerCount, 1u);
   EXPECT_NE(dev->fallbackSampler->sampler, VK_NULL_HANDLE);
}

TEST_F(VkSamplerTest, CustomBorderTakesBudgetSlotAndDestroyGivesItBack)
{
   if (dev->customBorderColorBudget == 0) {
      GTEST_SKIP() << "no custom border colours on this device";
   }
   uint32_t budget = dev->customBorderColorBudget;
   // Address mode 4 is clamp to border, the mode in which the border colour matters and a budget
   // slot is taken.
   Shim3DSamplerDesc d = Desc(4, kGrey);
   VKRSampler *s = VKRSampler_Create(dev, &d);
   ASSERT_NE(s, nullptr);
   EXPECT_NE(s->sampler, VK_NULL_HANDLE);
   EXPECT_EQ(s->customBorder, 1);
   EXPECT_EQ(dev->customBorderColorBudget, budget - 1);
   VKRSampler_Destroy(dev, s);
   EXPECT_EQ(dev->customBorderColorBudget, budget);
}

TEST_F(VkSamplerTest, WithoutBudgetBorderIsApproximatedAndLoggedOnce)
{
   // An empty budget forces the approximation even on a device that supports custom colours.
   dev->customBorderColorBudget = 0;
   Shim3DSamplerDesc d = Desc(4, kGrey);
   VKRSampler *a = VKRSampler_Create(dev, &d);
   VKRSampler *b = VKRSampler_Create(dev, &d);
   ASSERT_NE(a, nullptr);
   ASSERT_NE(b, nullptr);
   EXPECT_NE(a->sampler, VK_NULL_HANDLE);
   EXPECT_EQ(a->customBorder, 0);
   // Two samplers with the same colour were made, yet the line must appear once.
   EXPECT_EQ(log->CountLines("Border Color Not Supported: (0.300000, 0.300000, 0.300000, "
                             "1.000000)\n"), 1u) << log->Text();
   VKRSampler_Destroy(dev, a);
   VKRSampler_Destroy(dev, b);
   // Neither sampler took a slot, so destroying them must not give one back; the budget would
   // otherwise grow past what the device allows.
   EXPECT_EQ(dev->customBorderColorBudget, 0u);
}

TEST_F(VkSamplerTest, BorderColourWithoutBorderModeTakesNoBudget)
{
   uint32_t budget = dev->customBorderColorBudget;
   // Mode 3 clamps to the edge and never samples the border, so the same grey costs nothing here.
   Shim3DSamplerDesc d = Desc(3, kGrey);
   VKRSampler *s = VKRSampler_Create(dev, &d);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->customBorder, 0);
   EXPECT_EQ(dev->customBorderColorBudget, budget);
   VKRSampler_Destroy(dev, s);
}

TEST_F(VkSamplerTest, SoftwareAnisotropyOnRequestStaysValid)
{
   qelGlobals.config.qel_vk_EnableSWAnisotropicFiltering = true;
   const float white[4] = {1, 1, 1, 1};
   Shim3DSamplerDesc d = Desc(2, white);
   // Far beyond the 16 that Desc asks for. Vulkan forbids enabling anisotropy above the device
   // limit, so the value cannot simply be passed through.
   d.maxAnisotropy = 1000;
   d.compareEnable = 0;
   VKRSampler *s = VKRSampler_Create(dev, &d);
   ASSERT_NE(s, nullptr);
   EXPECT_NE(s->sampler, VK_NULL_HANDLE);
   VKRSampler_Destroy(dev, s);
}

TEST_F(VkSamplerTest, RefusedDescriptionsTakeNoSlot)
{
   struct Bad {
      const char *what;
      // A plain function pointer is enough because the lambdas capture nothing. Each one spoils a
      // single field, so the refusal can only come from that field. Mip filter 0 is not listed
      // because it is accepted, unlike mag and min filter 0.
      void (*spoil)(Shim3DSamplerDesc *);
   } const bad[] = {
      {"address 0", [](Shim3DSamplerDesc *d) { d->addressU = 0; }},
      {"address 7", [](Shim3DSamplerDesc *d) { d->addressW = 7; }},
      {"mag filter 0", [](Shim3DSamplerDesc *d) { d->magFilter = 0; }},
      {"min filter 3", [](Shim3DSamplerDesc *d) { d->minFilter = 3; }},
      {"mip filter 3", [](Shim3DSamplerDesc *d) { d->mipFilter = 3; }},
      {"compare function 0", [](Shim3DSamplerDesc *d) { d->compareFunc = 0; }},
      {"compare function 9", [](Shim3DSamplerDesc *d) { d->compareFunc = 9; }},
   };
   const float white[4] = {1, 1, 1, 1};
   for (const Bad &b : bad) {
      Shim3DSamplerDesc d = Desc(1, white);
      b.spoil(&d);
      EXPECT_EQ(VKRSampler_Create(dev, &d), nullptr) << b.what;
      // Only the fallback is counted; a refusal that had already taken a slot would show as 2.
      EXPECT_EQ(dev->samplerCount, 1u) << b.what;
   }
}

/* The last sampler create info, seen on its way to the device. */
VkSamplerCreateInfo capturedInfo;
PFN_vkCreateSampler realCreateSampler;

// Records the create info and then forwards the call, so a real sampler is still made. The copy is
// shallow: anything its pNext points to may be gone after the call, so tests should read only the
// plain values.
VKAPI_ATTR VkResult VKAPI_CALL
CaptureCreateSampler(VkDevice device, const VkSamplerCreateInfo *info,
                     const VkAllocationCallbacks *allocator, VkSampler *sampler)
{
   capturedInfo = *info;
   return realCreateSampler(device, info, allocator, sampler);
}

// Routes vkCreateSampler through CaptureCreateSampler for the length of one test. The entry is
// replaced only after the base SetUp has run and restored before the base TearDown, so the base
// class works with the real function both times.
class VkSamplerCaptureTest : public VkSamplerTest {
protected:
   void SetUp() override
   {
      VkSamplerTest::SetUp();
      realCreateSampler = VK.CreateSampler;
      /* The table is write-protected once loaded. */
      QELHost_MemProtect(&VK, sizeof VK, false);
      VK.CreateSampler = CaptureCreateSampler;
      // Protection goes back on at once, so a stray write to the table during the test still
      // faults.
      QELHost_MemProtect(&VK, sizeof VK, true);
   }
   void TearDown() override
   {
      // Restoring the entry is a write too, so the table has to be unlocked again first.
      QELHost_MemProtect(&VK, sizeof VK, false);
      VK.CreateSampler = realCreateSampler;
      QELHost_MemProtect(&VK, sizeof VK, true);
      VkSamplerTest::TearDown();
   }
};

// Vulkan requires maxLod to be no less than minLod, and NaN defeats an ordinary comparison. NaN is
// therefore replaced first and the order settled second: min 3 with max NaN becomes 3 and 0, then
// 3 and 3.
TEST_F(VkSamplerCaptureTest, LodValuesReachTheDeviceOrdered)
{
   struct LodCase {
      const char *name;
      float minLod, maxLod, bias;
      float wantMin, wantMax, wantBias;
   } const cases[] = {
      {"ordered range kept", 1.0f, 4.0f, 0.5f, 1.0f, 4.0f, 0.5f},
      {"NaN min becomes 0", NAN, 4.0f, 0.0f, 0.0f, 4.0f, 0.0f},
      {"NaN max becomes 0", 0.0f, NAN, 0.0f, 0.0f, 0.0f, 0.0f},
      {"max below min is raised to it", 5.0f, 2.0f, 0.0f, 5.0f, 5.0f, 0.0f},
      {"NaN max below min is raised to it", 3.0f, NAN, 0.0f, 3.0f, 3.0f, 0.0f},
      {"NaN bias becomes 0", 0.0f, 1.0f, NAN, 0.0f, 1.0f, 0.0f},
   };
   const float white[4] = {1, 1, 1, 1};
   for (const LodCase &c : cases) {
      Shim3DSamplerDesc d = Desc(1, white);
      d.minLOD = c.minLod;
      d.maxLOD = c.maxLod;
      d.mipLODBias = c.bias;
      // Cleared so that values captured for the previous row cannot satisfy this one.
      capturedInfo = {};
      VKRSampler *s = VKRSampler_Create(dev, &d);
      ASSERT_NE(s, nullptr) << c.name;
      EXPECT_NE(s->sampler, VK_NULL_HANDLE) << c.name;
      EXPECT_EQ(capturedInfo.minLod, c.wantMin) << c.name;
      EXPECT_EQ(capturedInfo.maxLod, c.wantMax) << c.name;
      EXPECT_EQ(capturedInfo.mipLodBias, c.wantBias) << c.name;
      VKRSampler_Destroy(dev, s);
   }
}

TEST_F(VkSamplerTest, SeededRandomDescriptionsAreMadeOrRefused)
{
   // A constant seed gives the same 300 rows on every run, so a row number in a failure can be
   // reproduced.
   std::mt19937 rng(74);
   const float specials[] = {0.0f, 1.0f, -1.0f, 15.0f, 1000.0f, -1000.0f, FLT_MAX, -FLT_MAX,
                             INFINITY, -INFINITY, NAN, 0.3f};
   // Uses the engine output directly, as the standard fixes its sequence but leaves the results of
   // the distribution classes to each library.
   auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
   auto anyFloat = [&]() { return specials[pick(sizeof specials / sizeof specials[0])]; };
   uint32_t made = 0, refused = 0;
   for (int i = 0; i < 300; i++) {
      Shim3DSamplerDesc d = {};
      // Yields 0 to 7, one value beyond each end of the accepted 1 to 6.
      d.addressU = pick(8);
      d.addressV = pick(8);
      d.addressW = pick(8);
      d.mipFilter = (uint8_t)pick(4);
      d.magFilter = (uint8_t)pick(4);
      d.minFilter = (uint8_t)pick(4);
      d.compareEnable = (uint8_t)pick(2);
      d.compareFunc = pick(10);
      for (float &c : d.borderColor) {
         // Half the channels take a special value and the rest exactly 0 or 1, so the fixed border
         // colours come up as well as odd ones.
         c = pick(2) != 0 ? anyFloat() : (float)pick(2);
      }
      d.minLOD = anyFloat();
      d.maxLOD = anyFloat();
      d.mipLODBias = anyFloat();
      // About a third of the rows ask for an arbitrary 32-bit value, the others for 0 to 16.
      d.maxAnisotropy = pick(3) == 0 ? rng() : pick(17);
      auto inRange = [](uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; };
      // States the acceptance rule independently of the renderer. Border, LOD, bias and anisotropy
      // do not appear, so no value of theirs, NaN and infinity included, may cause a refusal. The
      // compare function counts only while comparison is on.
      bool valid = inRange(d.addressU, 1, 6) && inRange(d.addressV, 1, 6) &&
                   inRange(d.addressW, 1, 6) && d.mipFilter <= 2 &&
                   inRange(d.magFilter, 1, 2) && inRange(d.minFilter, 1, 2) &&
                   (d.compareEnable != 1 || inRange(d.compareFunc, 1, 8));
      VKRSampler *s = VKRSampler_Create(dev, &d);
      if (!valid) {
         EXPECT_EQ(s, nullptr) << "row " << i;
         refused++;
         continue;
      }
      ASSERT_NE(s, nullptr) << "row " << i;
      EXPECT_NE(s->sampler, VK_NULL_HANDLE) << "row " << i;
      made++;
      VKRSampler_Destroy(dev, s);
   }
   // Guards against a run that tests only one outcome. About 7 percent of rows are valid, some 21
   // of 300, so changing the ranges above can starve this check.
   EXPECT_GT(made, 10u);
   EXPECT_GT(refused, 10u);
   EXPECT_EQ(dev->samplerCount, 1u);
}

TEST_F(VkSamplerTest, DeferredDestroyWaitsForTheCommandBuffer)
{
   const float white[4] = {1, 1, 1, 1};
   Shim3DSamplerDesc d = Desc(1, white);
   VKRSampler *s = VKRSampler_Create(dev, &d);
   ASSERT_NE(s, nullptr);
   // The encoder takes over the sampler here, so the test must not destroy it as well. The count
   // stays at 2 until the command buffer is finished.
   VKRCommandEncoder_DeferSamplerDestroy(enc, s);
   EXPECT_EQ(dev->samplerCount, 2u);
   VKRCommandEncoder_Finish(enc, 0);
   EXPECT_EQ(dev->samplerCount, 1u);
}

TEST_F(VkSamplerTest, YcbcrSamplersForEachConversion)
{
   if (!dev->extensions.KHR_sampler_ycbcr_conversion) {
      GTEST_SKIP() << "no YCbCr conversion on this device";
   }
   // Indexes 0 to 3 each name a conversion. The sampler keeps its index and a conversion info,
   // which must be present for every one of them.
   for (uint32_t index = 0; index < 4; index++) {
      VKRSampler *s = VKRSampler_CreateYcbcr(dev, index);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->ycbcrIndex, index);
      EXPECT_NE(s->ycbcrInfo, nullptr);
      EXPECT_NE(s->sampler, VK_NULL_HANDLE) << index;
      VKRSampler_Destroy(dev, s);
   }
}

}  // namespace
