/*
 * Format mapping and format facts: every guest format and use against
 * lavapipe's own answers, the fallback chains under refusals made by
 * swapping the format queries of the VK table, and the pure facts.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "logLines.h"
#include "qel.h"
#include "qelCoreSetup.h"
#include "svga3dSurface.h"
#include "vkHarness.h"
#include "vkrDevice.h"
#include "vkrFormat.h"

namespace {

// One device serves a whole suite and is held in a static, so the parameterised fixtures derived
// below use the same pointer. Googletest runs the inherited suite setup and teardown once for each
// of those suites, one suite after another, so the pointer is filled and cleared again each time.
class VkFormatTest : public ::testing::Test {
protected:
   static void SetUpTestSuite()
   {
      nvltest::StartQELBase();
      nvltest::LogLines::Install();
      QELConfigBlock &c = nvltest::ResetQELConfig();
      // The device choice is forced to lavapipe because the expected rows below state that
      // driver's answers. The cast only drops const to fit the field; a string literal must not be
      // written through it.
      c.qel_vk_forceDevice = const_cast<char *>("llvmpipe");
      // A failed ASSERT returns from this function, so without the library no device creation is
      // attempted and dev stays null.
      ASSERT_TRUE(VKRUtil_LoadLibrary(nullptr));
      dev = VKRDevice_CreateInt();
      // Cleared before the check on dev, so the config does not keep pointing at the forced name
      // even when creation returned null.
      c.qel_vk_forceDevice = nullptr;
      ASSERT_NE(dev, nullptr);
   }

   static void TearDownTestSuite()
   {
      // Googletest still runs suite teardown after a fatal failure in setup, so dev may be null
      // here.
      if (dev != nullptr) {
         VKRDevice_Destroy(dev);
         dev = nullptr;
      }
      // The library goes last, because destroying the device still needs the driver behind it.
      VKRUtil_UnloadLibrary();
   }

   // Runs after every test of this fixture and of the fixtures derived from it, so a test whose
   // own expectations hold still fails if validation findings are present at its end.
   void TearDown() override { EXPECT_EQ(nvltest::ValidationFindings(), std::vector<std::string>()); }

   // The four outputs of one VKRFormat_Map call, gathered so that a test can compare them
   // together.
   struct Mapped {
      uint32_t copyFormat;
      VkFormat vkFormat;
      uint32_t swizzle;
      VkImageTiling tiling;
   };

   // The mask is in the renderer's own use bits, not in Vulkan usage flags. Being static, the
   // function can also be called from the captureless lambdas near the end of the file.
   static Mapped Map(uint32_t guest, uint32_t mask, VkImageType type = VK_IMAGE_TYPE_2D)
   {
      // Left uninitialised on purpose of the checks: the tests compare all of these fields even
      // for an undefined format, so VKRFormat_Map has to write every output when it finds nothing
      // too.
      Mapped m;
      VKRFormat_Map(dev->physDevice, guest, type, mask, &m.copyFormat, &m.vkFormat, &m.swizzle,
                    &m.tiling);
      return m;
   }

   static VKRDevice *dev;
};

// Static storage starts as null, which the teardown relies on when setup stopped early.
VKRDevice *VkFormatTest::dev;

/* The uses asked of every guest format, as image usage the test derives itself. */
struct Use {
   const char *name;
   uint32_t mask;
   // Written out by hand rather than computed from the mask, so an error in the renderer's own
   // translation of use bits cannot hide itself in the expected value.
   VkImageUsageFlags usage;
};

// The rows combine single bits: 0x100 is sampling, 0x2 a transfer target and 0x1 a transfer
// source, so 0x102 pairs sampling with being copied to, and 0x3 asks for both transfer directions.
// A new row needs a mask and a usage that say the same thing.
const Use kUses[] = {
   { "sampled", 0x100, VK_IMAGE_USAGE_SAMPLED_BIT },
   { "sampled copy target", 0x102, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT },
   { "transfers", 0x3, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT },
   { "render target", 0x20, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT },
   { "depth stencil", 0x80, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT },
   { "storage", 0x4000, VK_IMAGE_USAGE_STORAGE_BIT },
};

// Walks the full product of guest formats and uses and accepts two outcomes: the complete
// "nothing" answer, or a format that the driver confirms for the same usage and the tiling
// returned.
TEST_F(VkFormatTest, EveryGuestFormatAndUseGivesNothingOrAFormatTheDriverTakes)
{
   int mapped = 0;
   for (uint32_t g = 0; g < SVGA3D_FORMAT_MAX; g++) {
      for (const Use &use : kUses) {
         Mapped m = Map(g, use.mask);
         SCOPED_TRACE(std::to_string(g) + " " + use.name);
         // An undefined format must come with fixed values in the other outputs: copy format 0,
         // swizzle 0 and linear tiling.
         if (m.vkFormat == VK_FORMAT_UNDEFINED) {
            EXPECT_EQ(m.copyFormat, 0u);
            EXPECT_EQ(m.swizzle, 0u);
            EXPECT_EQ(m.tiling, VK_IMAGE_TILING_LINEAR);
            continue;
         }
         mapped++;
         VkImageFormatProperties ip;
         // Asks the driver directly with the tiling that the mapping chose; a format accepted only
         // under the other tiling would fail here.
         EXPECT_EQ(VK.GetPhysicalDeviceImageFormatProperties(dev->physDevice, m.vkFormat,
                                                             VK_IMAGE_TYPE_2D, m.tiling,
                                                             use.usage, 0, &ip),
                   VK_SUCCESS);
         uint32_t desc = g_SVGA3dSurfaceDescs[g].blockDesc;
         // Blending is expected only of colour formats whose values are normalised or floating
         // point. Integer and typeless colour formats are left out, so they may map to something
         // that cannot blend.
         bool blendable = (desc & SVGA3DBLOCKDESC_COLOR) &&
                          (desc & (SVGA3DBLOCKDESC_NORM | SVGA3DBLOCKDESC_FLOAT));
         // The image query above says nothing about blending, so for render targets the feature
         // bits are read as well, from the set that belongs to the chosen tiling.
         if (use.mask == 0x20 && blendable) {
            VkFormatProperties fp;
            VK.GetPhysicalDeviceFormatProperties(dev->physDevice, m.vkFormat, &fp);
            VkFormatFeatureFlags f = m.tiling == VK_IMAGE_TILING_OPTIMAL
                                        ? fp.optimalTilingFeatures : fp.linearTilingFeatures;
            EXPECT_TRUE(f & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT);
         }
         EXPECT_LT(m.swizzle, (uint32_t)VKR_SWIZZLE_COUNT);
         EXPECT_LT(m.copyFormat, (uint32_t)SVGA3D_FORMAT_MAX);
         // ElementSize stops the process for a format outside its table, so this line also shows
         // that the mapped format is listed there.
         EXPECT_GT(VKRFormat_ElementSize(m.vkFormat), 0u);
      }
   }
   // Keeps the loop from passing emptily: if the mapping answered "nothing" for everything, no
   // expectation above would fail, but this count would stay at 0.
   EXPECT_GT(mapped, 300);
}

struct PlainCase {
   // Becomes part of the googletest name, so it must be unique within the table and use only
   // letters, digits and underscores.
   const char *name;
   uint32_t guest, mask;
   VkFormat vkFormat;
   // The copy format is the guest format whose layout the data takes, and it can differ from the
   // guest number: guest 10 is expected to give copy format 80 with swizzle 8, while guest 1 keeps
   // 1 and takes swizzle 1.
   uint32_t copyFormat, swizzle;
};

class VkFormatPlain : public VkFormatTest, public ::testing::WithParamInterface<PlainCase> {};

// Tiling is compared only for the undefined rows, where it is fixed; for mapped formats it is not
// pinned here.
TEST_P(VkFormatPlain, MapsOnLavapipe)
{
   const PlainCase &c = GetParam();
   Mapped m = Map(c.guest, c.mask);
   EXPECT_EQ(m.vkFormat, c.vkFormat);
   EXPECT_EQ(m.copyFormat, c.copyFormat);
   EXPECT_EQ(m.swizzle, c.swizzle);
   if (c.vkFormat == VK_FORMAT_UNDEFINED) {
      EXPECT_EQ(m.tiling, VK_IMAGE_TILING_LINEAR);
   }
}

// The same guest number can appear with different masks, since the use takes part in the choice:
// guest 75 becomes D32_SFLOAT for 0x80 and R32_SFLOAT for 0x100, with copy format 75 both times.
// Guest 132 as a render target ends undefined because blending is missing; the fallback table
// below maps it once blending is granted.
INSTANTIATE_TEST_SUITE_P(
   Rows, VkFormatPlain,
   ::testing::Values(
      PlainCase{ "InvalidFormat", 0, 0x100, VK_FORMAT_UNDEFINED, 0, 0 },
      PlainCase{ "Buffer", 37, 0x100, VK_FORMAT_UNDEFINED, 0, 0 },
      PlainCase{ "Dead1", 23, 0x100, VK_FORMAT_UNDEFINED, 0, 0 },
      PlainCase{ "Dead2", 45, 0x20, VK_FORMAT_UNDEFINED, 0, 0 },
      PlainCase{ "PastTheTable", 154, 0x100, VK_FORMAT_UNDEFINED, 0, 0 },
      PlainCase{ "FarPastTheTable", 0xFFFFFFFF, 0x100, VK_FORMAT_UNDEFINED, 0, 0 },
      PlainCase{ "X8R8G8B8ReadsAlphaAsOne", 1, 0x100, VK_FORMAT_B8G8R8A8_UNORM, 1, 1 },
      PlainCase{ "R32TypelessForDepth", 75, 0x80, VK_FORMAT_D32_SFLOAT, 75, 0 },
      PlainCase{ "R32TypelessForSampling", 75, 0x100, VK_FORMAT_R32_SFLOAT, 75, 0 },
      PlainCase{ "R16TypelessForDepth", 87, 0x80, VK_FORMAT_D16_UNORM, 87, 0 },
      PlainCase{ "Z_D15S1OnItsFallback", 10, 0x80, VK_FORMAT_D24_UNORM_S8_UINT, 80, 8 },
      PlainCase{ "CxV8U8CopiesAsQ8W8V8U8", 29, 0x100, VK_FORMAT_R8G8B8A8_SNORM, 28, 0 },
      PlainCase{ "NV12TakesA8R8G8B8", 44, 0x100, VK_FORMAT_B8G8R8A8_UNORM, 2, 0 },
      PlainCase{ "YUY2TakesA8R8G8B8", 43, 0x100, VK_FORMAT_B8G8R8A8_UNORM, 2, 0 },
      PlainCase{ "UYVYTakesA8R8G8B8", 42, 0x100, VK_FORMAT_B8G8R8A8_UNORM, 2, 0 },
      PlainCase{ "YV12TakesA8R8G8B8", 121, 0x100, VK_FORMAT_B8G8R8A8_UNORM, 2, 0 },
      PlainCase{ "SnormRenderTargetsDoNotBlendHere", 132, 0x20, VK_FORMAT_UNDEFINED, 0, 0 }),
   [](const ::testing::TestParamInfo<PlainCase> &i) { return i.param.name; });

/* Refusals that the swapped format queries make. */
std::set<std::pair<VkFormat, bool>> refused;   /* (format, optimal tiling only) */
// Formats whose blend bit the hook switches on or off. These sets are globals because the Vulkan
// entry points are plain function pointers and carry no context to the hooks.
std::set<VkFormat> blendGranted, blendRefused;
// The driver's own entry points, saved before the swap. The hooks must forward through these and
// not through the VK table, which by then points back at the hooks.
PFN_vkGetPhysicalDeviceImageFormatProperties realImageFormatProperties;
PFN_vkGetPhysicalDeviceFormatProperties realFormatProperties;

// Refuses a listed format and passes everything else on to the driver. An entry of { f, false }
// refuses f under both tilings, while { f, true } refuses it for optimal only, so a linear query
// for f still reaches the driver.
VkResult VKAPI_PTR
RefusingImageFormatProperties(VkPhysicalDevice phys, VkFormat format, VkImageType type,
                              VkImageTiling tiling, VkImageUsageFlags usage,
                              VkImageCreateFlags flags, VkImageFormatProperties *out)
{
   if (refused.count({ format, false }) ||
       (tiling == VK_IMAGE_TILING_OPTIMAL && refused.count({ format, true }))) {
      return VK_ERROR_FORMAT_NOT_SUPPORTED;
   }
   return realImageFormatProperties(phys, format, type, tiling, usage, flags, out);
}

// Reports the driver's real features with only the colour blend bit edited; buffer features and
// the other image bits stay as they were.
void VKAPI_PTR
BlendChangingFormatProperties(VkPhysicalDevice phys, VkFormat format, VkFormatProperties *out)
{
   // Has to come first, because the driver fills the whole structure and would overwrite edits
   // made earlier.
   realFormatProperties(phys, format, out);
   const VkFormatFeatureFlags blend = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
   if (blendGranted.count(format)) {
      out->optimalTilingFeatures |= blend;
      out->linearTilingFeatures |= blend;
   }
   // Applied after the grants, so a format listed in both sets ends up without blending.
   if (blendRefused.count(format)) {
      out->optimalTilingFeatures &= ~blend;
      out->linearTilingFeatures &= ~blend;
   }
}

// One forced situation and the mapping expected from it. The refuse list works on the image query,
// the two blend lists on the format feature query.
struct FallbackCase {
   const char *name;
   uint32_t guest, mask;
   std::vector<std::pair<VkFormat, bool>> refuse;
   // Granting blend exposes the order of the chain. With R8G8_SNORM and R8G8B8A8_SNORM both
   // granted, guest 132 keeps its own format; with only the second granted it falls to
   // R8G8B8A8_SNORM, copy format 127 and swizzle 3.
   std::vector<VkFormat> grantBlend, refuseBlend;
   VkFormat vkFormat;
   uint32_t copyFormat, swizzle;
   VkImageTiling tiling;
};

class VkFormatFallback : public VkFormatTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(VkFormatFallback, TakesTheNextRowWhenRefused)
{
   const FallbackCase &c = GetParam();
   // All three sets are replaced for every case, so nothing listed by an earlier case remains in
   // force.
   refused = std::set<std::pair<VkFormat, bool>>(c.refuse.begin(), c.refuse.end());
   blendGranted = std::set<VkFormat>(c.grantBlend.begin(), c.grantBlend.end());
   blendRefused = std::set<VkFormat>(c.refuseBlend.begin(), c.refuseBlend.end());
   // Both pointers must be read before the swaps below; read afterwards they would hold the hooks,
   // which would then call themselves without end.
   realImageFormatProperties = VK.GetPhysicalDeviceImageFormatProperties;
   realFormatProperties = VK.GetPhysicalDeviceFormatProperties;
   nvltest::VkSwap<PFN_vkGetPhysicalDeviceImageFormatProperties> a(
      VK.GetPhysicalDeviceImageFormatProperties, RefusingImageFormatProperties);
   nvltest::VkSwap<PFN_vkGetPhysicalDeviceFormatProperties> b(
      VK.GetPhysicalDeviceFormatProperties, BlendChangingFormatProperties);
   // The mapping runs while both hooks are in place, so each support question it puts to the
   // driver through the VK table can be refused or altered.
   Mapped m = Map(c.guest, c.mask);
   EXPECT_EQ(m.vkFormat, c.vkFormat);
   EXPECT_EQ(m.copyFormat, c.copyFormat);
   EXPECT_EQ(m.swizzle, c.swizzle);
   EXPECT_EQ(m.tiling, c.tiling);
}

const VkImageTiling kOptimal = VK_IMAGE_TILING_OPTIMAL;
const VkImageTiling kLinear = VK_IMAGE_TILING_LINEAR;

// The rows show that tiling gives way before the format does: with B8G8R8A8_UNORM refused for
// optimal only, guest 2 keeps that format and turns linear. Refused under both tilings, the next
// format is taken: guest 50 moves from R32G32B32_SFLOAT to the four-channel format, copy format
// 122 and swizzle 1. With that refused as well, the chain is used up and the answer is undefined,
// 0, 0, linear.
INSTANTIATE_TEST_SUITE_P(
   Refusals, VkFormatFallback,
   ::testing::Values(
      FallbackCase{ "Z_D24S8ToD32S8", 9, 0x80, { { VK_FORMAT_D24_UNORM_S8_UINT, false } }, {}, {},
                    VK_FORMAT_D32_SFLOAT_S8_UINT, 61, 8, kOptimal },
      FallbackCase{ "Z_D15S1ToD32S8", 10, 0x80, { { VK_FORMAT_D24_UNORM_S8_UINT, false } }, {}, {},
                    VK_FORMAT_D32_SFLOAT_S8_UINT, 61, 8, kOptimal },
      FallbackCase{ "R32G32B32ToFourChannels", 50, 0x100,
                    { { VK_FORMAT_R32G32B32_SFLOAT, false } }, {}, {},
                    VK_FORMAT_R32G32B32A32_SFLOAT, 122, 1, kOptimal },
      FallbackCase{ "R32G32B32UintToFourChannels", 51, 0x100,
                    { { VK_FORMAT_R32G32B32_UINT, false } }, {}, {},
                    VK_FORMAT_R32G32B32A32_UINT, 47, 1, kOptimal },
      FallbackCase{ "A4R4G4B4ToB8G8R8A8", 6, 0x100,
                    { { VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT, false } }, {}, {},
                    VK_FORMAT_B8G8R8A8_UNORM, 2, 0, kOptimal },
      FallbackCase{ "R16SnormToFourChannels", 90, 0x100, { { VK_FORMAT_R16_SNORM, false } }, {}, {},
                    VK_FORMAT_R16G16B16A16_SNORM, 55, 2, kOptimal },
      FallbackCase{ "RenderTargetThatBlends", 132, 0x20, {},
                    { VK_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8B8A8_SNORM }, {},
                    VK_FORMAT_R8G8_SNORM, 132, 0, kOptimal },
      FallbackCase{ "RenderTargetWhoseBlendIsRefused", 132, 0x20, {},
                    { VK_FORMAT_R8G8B8A8_SNORM }, {},
                    VK_FORMAT_R8G8B8A8_SNORM, 127, 3, kOptimal },
      FallbackCase{ "BlendAskedOnlyOfRenderTargets", 132, 0x100, {}, {},
                    { VK_FORMAT_R8G8_SNORM }, VK_FORMAT_R8G8_SNORM, 132, 0, kOptimal },
      FallbackCase{ "LinearWhenOptimalRefused", 2, 0x100,
                    { { VK_FORMAT_B8G8R8A8_UNORM, true } }, {}, {},
                    VK_FORMAT_B8G8R8A8_UNORM, 2, 0, kLinear },
      FallbackCase{ "WholeChainRefused", 50, 0x100,
                    { { VK_FORMAT_R32G32B32_SFLOAT, false },
                      { VK_FORMAT_R32G32B32A32_SFLOAT, false } }, {}, {},
                    VK_FORMAT_UNDEFINED, 0, 0, kLinear },
      FallbackCase{ "EndOfTheChain", 10, 0x80,
                    { { VK_FORMAT_D24_UNORM_S8_UINT, false },
                      { VK_FORMAT_D32_SFLOAT_S8_UINT, false } }, {}, {},
                    VK_FORMAT_UNDEFINED, 0, 0, kLinear }),
   [](const ::testing::TestParamInfo<FallbackCase> &i) { return i.param.name; });

// Runs on the unswapped driver queries, so the answers are lavapipe's own for fixed formats and
// masks.
TEST_F(VkFormatTest, SupportQueryAnswersBufferAndImageQuestions)
{
   VkPhysicalDevice p = dev->physDevice;
   EXPECT_TRUE(VKRFormat_Supports(p, VK_FORMAT_R32G32B32A32_SFLOAT, VK_IMAGE_TYPE_2D, 0x4,
                                  kOptimal));
   EXPECT_TRUE(VKRFormat_Supports(p, VK_FORMAT_R32_UINT, VK_IMAGE_TYPE_2D, 0x10, kOptimal));
   // The same 0x4 question as the first one, which a depth format must fail.
   EXPECT_FALSE(VKRFormat_Supports(p, VK_FORMAT_D32_SFLOAT, VK_IMAGE_TYPE_2D, 0x4, kOptimal));
   EXPECT_TRUE(VKRFormat_Supports(p, VK_FORMAT_B8G8R8A8_UNORM, VK_IMAGE_TYPE_2D, 0x1100 | 0x2000,
                                  kOptimal));
   EXPECT_FALSE(VKRFormat_Supports(p, VK_FORMAT_G8B8G8R8_422_UNORM, VK_IMAGE_TYPE_2D, 0x8100,
                                   kOptimal));
   EXPECT_TRUE(VKRFormat_Supports(p, VK_FORMAT_B8G8R8A8_UNORM, VK_IMAGE_TYPE_2D, 0x8100 | 0x400,
                                  kOptimal));
   // 0x20 is the colour render target use, so a depth format is turned down although it can be an
   // attachment of the other kind.
   EXPECT_FALSE(VKRFormat_Supports(p, VK_FORMAT_D32_SFLOAT, VK_IMAGE_TYPE_2D, 0x20, kOptimal));

   // The comparison is exact: the result holds sampling and colour attachment only, with no
   // transfer or storage bits even if the driver offers them.
   VkImageUsageFlags u = VKRFormat_UsageFromFeatures(p, VK_FORMAT_B8G8R8A8_UNORM, kOptimal);
   EXPECT_EQ(u, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
   EXPECT_EQ(VKRFormat_UsageFromFeatures(p, VK_FORMAT_D32_SFLOAT, kOptimal),
             VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
   // A tiling without usable features gives 0 and not an error; for D32_SFLOAT that is the linear
   // case.
   EXPECT_EQ(VKRFormat_UsageFromFeatures(p, VK_FORMAT_D32_SFLOAT, kLinear), 0u);
}

// The image format sets which aspects are possible and the view format can only narrow them. For
// D24_UNORM_S8_UINT, view 0 gives depth and stencil while view 76 gives depth alone; view 80 gives
// both there, but only depth on D32_SFLOAT, which has no stencil. Colour and planar images ignore
// the view: 0x30 is planes 0 and 1, 0x70 is planes 0 to 2.
TEST(VkFormatFacts, AspectMasks)
{
   const VkImageAspectFlags D = VK_IMAGE_ASPECT_DEPTH_BIT, S = VK_IMAGE_ASPECT_STENCIL_BIT;
   struct { VkFormat f; uint32_t view; VkImageAspectFlags aspect; } rows[] = {
      { VK_FORMAT_D24_UNORM_S8_UINT, 0, D | S },
      { VK_FORMAT_D24_UNORM_S8_UINT, 60, D | S },
      { VK_FORMAT_D24_UNORM_S8_UINT, 63, D | S },
      { VK_FORMAT_D24_UNORM_S8_UINT, 79, D | S },
      { VK_FORMAT_D24_UNORM_S8_UINT, 81, D | S },
      { VK_FORMAT_D24_UNORM_S8_UINT, 82, D | S },
      { VK_FORMAT_D24_UNORM_S8_UINT, 80, D | S },   /* carries the stencil flag */
      { VK_FORMAT_D24_UNORM_S8_UINT, 76, D },
      { VK_FORMAT_D32_SFLOAT_S8_UINT, 131, D },
      { VK_FORMAT_D32_SFLOAT, 80, D },
      { VK_FORMAT_S8_UINT, 0, S },
      { VK_FORMAT_R8G8B8A8_UNORM, 76, VK_IMAGE_ASPECT_COLOR_BIT },
      { VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 0, 0x30 },
      { VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 76, 0x30 },
      { VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, 2, 0x70 },
   };
   for (const auto &row : rows) {
      EXPECT_EQ(VKRFormat_AspectMask(row.f, row.view), row.aspect) << row.f << "/" << row.view;
   }
}

TEST(VkFormatFacts, SwizzleMatches)
{
   // The scores fit a count of agreeing channels: 0 is the identity and 1 reads alpha as one, so
   // they share red, green and blue and score 3, while 5 against 0 scores 0.
   struct { uint32_t a, b, match; } rows[] = {
      { 2, 3, 1 }, { 1, 11, 2 }, { 0, 1, 3 }, { 5, 0, 0 }, { 8, 7, 3 },
   };
   for (const auto &row : rows) {
      EXPECT_EQ(VKRFormat_SwizzleMatch(row.a, row.b), row.match) << row.a << "/" << row.b;
   }
   // A swizzle compared with itself must reach the full score of 4, whichever one it is.
   for (uint32_t s = 0; s < VKR_SWIZZLE_COUNT; s++) {
      EXPECT_EQ(VKRFormat_SwizzleMatch(s, s), 4u);
   }
   VkComponentMapping none = VKRFormat_SwizzleComponents(0);
   EXPECT_EQ(none.r, VK_COMPONENT_SWIZZLE_R);
   EXPECT_EQ(none.a, VK_COMPONENT_SWIZZLE_A);
   // Swizzle 10 moves the red channel into alpha and reads red as zero, which suits alpha data
   // stored in a single-channel format.
   VkComponentMapping alpha = VKRFormat_SwizzleComponents(10);
   EXPECT_EQ(alpha.r, VK_COMPONENT_SWIZZLE_ZERO);
   EXPECT_EQ(alpha.a, VK_COMPONENT_SWIZZLE_R);
}

// Extents are rounded up to whole chroma samples. 4:2:0 halves both directions, so 5x3 becomes
// 6x4; 4:2:2 halves only the width, so 5x3 becomes 6x3, in the packed format as well. Sizes that
// are already even, and formats without subsampling, stay unchanged.
TEST(VkFormatFacts, YcbcrExtents)
{
   struct { VkFormat f; uint32_t w, h, alignedW, alignedH; } rows[] = {
      { VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 5, 3, 6, 4 },
      { VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, 6, 4, 6, 4 },
      { VK_FORMAT_G8B8G8R8_422_UNORM, 5, 3, 6, 3 },
      { VK_FORMAT_G8_B8R8_2PLANE_422_UNORM, 1, 1, 2, 1 },
      { VK_FORMAT_R8G8B8A8_UNORM, 5, 3, 5, 3 },
   };
   for (const auto &row : rows) {
      // Copied out of the const row because the function rounds the values in place.
      uint32_t w = row.w, h = row.h;
      VKRFormat_AlignYcbcrExtent(row.f, &w, &h);
      EXPECT_EQ(w, row.alignedW) << row.f;
      EXPECT_EQ(h, row.alignedH) << row.f;
   }
}

TEST(VkFormatFacts, PlanesDepthStencilAndSrgb)
{
   EXPECT_EQ(VKRFormat_PlaneCount(VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM), 3u);
   EXPECT_EQ(VKRFormat_PlaneCount(VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16), 2u);
   // The packed 4:2:2 format is subsampled but has a single plane, so it counts as 1 here and is
   // not multi-planar below. The three-plane 4:4:4 format is the reverse: several planes, no
   // subsampling.
   EXPECT_EQ(VKRFormat_PlaneCount(VK_FORMAT_G8B8G8R8_422_UNORM), 1u);
   EXPECT_TRUE(VKRFormat_IsMultiPlanar420(VK_FORMAT_G12X4_B12X4R12X4_2PLANE_420_UNORM_3PACK16));
   EXPECT_FALSE(VKRFormat_IsMultiPlanar420(VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM));
   EXPECT_TRUE(VKRFormat_IsMultiPlanar422(VK_FORMAT_G16_B16R16_2PLANE_422_UNORM));
   EXPECT_FALSE(VKRFormat_IsMultiPlanarSubsampled(VK_FORMAT_G8B8G8R8_422_UNORM));
   EXPECT_FALSE(VKRFormat_IsMultiPlanarSubsampled(VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM));
   // Stencil alone is enough to be a depth-stencil format, which is why S8_UINT passes here and
   // fails HasDepth on the next line.
   EXPECT_TRUE(VKRFormat_IsDepthStencil(VK_FORMAT_S8_UINT));
   EXPECT_FALSE(VKRFormat_HasDepth(VK_FORMAT_S8_UINT));
   EXPECT_TRUE(VKRFormat_HasDepth(VK_FORMAT_X8_D24_UNORM_PACK32));
   EXPECT_FALSE(VKRFormat_HasStencil(VK_FORMAT_X8_D24_UNORM_PACK32));
   EXPECT_FALSE(VKRFormat_IsDepthStencil(VK_FORMAT_R32_SFLOAT));
   EXPECT_EQ(VKRFormat_SrgbTwin(VK_FORMAT_BC1_RGB_UNORM_BLOCK), VK_FORMAT_BC1_RGB_SRGB_BLOCK);
   EXPECT_EQ(VKRFormat_SrgbTwin(VK_FORMAT_B8G8R8A8_UNORM), VK_FORMAT_B8G8R8A8_SRGB);
   // BC4 has no sRGB counterpart in Vulkan, and that is reported as undefined rather than by
   // handing back the input.
   EXPECT_EQ(VKRFormat_SrgbTwin(VK_FORMAT_BC4_UNORM_BLOCK), VK_FORMAT_UNDEFINED);
}

// Gathers the formats that the row table and the vertex lookup can give and asks for the size of
// each. A format added to either table without a size stops the process here instead of later in
// use.
TEST(VkFormatFacts, ElementSizeOfEveryFormatTheTablesProduce)
{
   std::set<VkFormat> produced;
   for (const VKRFormatRow &row : vkrFormatRows) {
      for (uint32_t f : { row.vkFormat, row.depthStencilFormat }) {
         // Zero is VK_FORMAT_UNDEFINED and marks an empty slot in a row; it has no element size to
         // ask for.
         if (f != 0) {
            produced.insert((VkFormat)f);
         }
      }
   }
   // The bound lies beyond the guest formats on purpose: 154 and up must answer undefined, and
   // those answers are skipped below.
   for (uint32_t g = 0; g < 200; g++) {
      bool alphaOne;
      for (bool integer : { false, true }) {
         VkFormat f = VKRFormat_VertexFormat(g, integer, &alphaOne);
         if (f != VK_FORMAT_UNDEFINED) {
            produced.insert(f);
         }
      }
   }
   for (VkFormat f : produced) {
      EXPECT_GT(VKRFormat_ElementSize(f), 0u) << VKR_FormatName(f);
   }
   // For compressed formats the size is that of a whole block, 8 bytes for BC1 and 16 for BC7.
   // D32_SFLOAT_S8_UINT counts as 8, not the 5 bytes its depth and stencil add up to, and the
   // two-plane 4:2:0 format gives the 1 byte of its first plane.
   struct { VkFormat f; uint32_t size; } rows[] = {
      { VK_FORMAT_D32_SFLOAT_S8_UINT, 8 }, { VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 1 },
      { VK_FORMAT_G8B8G8R8_422_UNORM, 2 }, { VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 8 },
      { VK_FORMAT_BC7_SRGB_BLOCK, 16 },    { VK_FORMAT_R32G32B32_SFLOAT, 12 },
      { VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT, 2 }, { VK_FORMAT_S8_UINT, 1 },
      { VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, 4 },    { VK_FORMAT_R16G16B16A16_USCALED, 8 },
   };
   for (const auto &row : rows) {
      EXPECT_EQ(VKRFormat_ElementSize(row.f), row.size) << VKR_FormatName(row.f);
   }
}

// The statement runs in a child process, so the stop does not end the test program. The pattern
// leaves the line number open but is anchored at both ends, so other output around the message
// would fail it.
TEST(VkFormatFactsDeathTest, ElementSizeOutsideTheTableStops)
{
   EXPECT_DEATH(VKRFormat_ElementSize(VK_FORMAT_ASTC_4x4_UNORM_BLOCK),
                "^NOT_REACHED qel/renderers/vulkan/vkrFormat:[0-9]+\n$");
}

// The code groups formats by how they are read: 1 for normalised and float colour, including the
// block-compressed rows, 2 for signed and 3 for unsigned integers, 4 for the planar format and 5
// for depth or stencil. A format it does not know gives 0, where ElementSize would stop.
TEST(VkFormatFacts, CodesIncludingBlockCompressedFormats)
{
   struct { VkFormat f; uint32_t code; } rows[] = {
      { VK_FORMAT_R8G8B8A8_UNORM, 1 },         { VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT, 1 },
      { VK_FORMAT_R8_SINT, 2 },                { VK_FORMAT_R32G32B32A32_SINT, 2 },
      { VK_FORMAT_R8_UINT, 3 },                { VK_FORMAT_A2B10G10R10_UINT_PACK32, 3 },
      { VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 4 }, { VK_FORMAT_D24_UNORM_S8_UINT, 5 },
      { VK_FORMAT_S8_UINT, 5 },
      { VK_FORMAT_BC1_RGB_UNORM_BLOCK, 1 },    { VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 1 },
      { VK_FORMAT_BC2_UNORM_BLOCK, 1 },        { VK_FORMAT_BC3_UNORM_BLOCK, 1 },
      { VK_FORMAT_BC4_SNORM_BLOCK, 1 },        { VK_FORMAT_BC5_UNORM_BLOCK, 1 },
      { VK_FORMAT_BC6H_UFLOAT_BLOCK, 1 },      { VK_FORMAT_BC7_UNORM_BLOCK, 1 },
      { VK_FORMAT_ASTC_4x4_UNORM_BLOCK, 0 },
   };
   for (const auto &row : rows) {
      EXPECT_EQ(VKRFormat_Code(row.f), row.code) << VKR_FormatName(row.f);
   }
}

// The integer flag matters only where the guest format leaves the choice open: 70 becomes UINT
// with it and USCALED without, while 122 stays SFLOAT even when it is set. Guests 141 and 142
// share one Vulkan format and differ only in whether alpha has to be read as one.
TEST(VkFormatFacts, VertexFormats)
{
   struct { uint32_t guest; bool integer; VkFormat f; bool alphaOne; } rows[] = {
      { 70, true, VK_FORMAT_R8G8B8A8_UINT, false },
      { 70, false, VK_FORMAT_R8G8B8A8_USCALED, false },
      { 65, false, VK_FORMAT_A2B10G10R10_USCALED_PACK32, false },
      { 122, true, VK_FORMAT_R32G32B32A32_SFLOAT, false },
      { 142, false, VK_FORMAT_B8G8R8A8_UNORM, true },
      { 141, false, VK_FORMAT_B8G8R8A8_UNORM, false },
      { 37, false, VK_FORMAT_UNDEFINED, false },
      { 2, false, VK_FORMAT_UNDEFINED, false },
      { 1000, true, VK_FORMAT_UNDEFINED, false },
   };
   for (const auto &row : rows) {
      // Starts as the opposite of the expected value, so the check fails if the function leaves
      // the output unwritten, including when it returns undefined.
      bool alphaOne = !row.alphaOne;
      EXPECT_EQ(VKRFormat_VertexFormat(row.guest, row.integer, &alphaOne), row.f) << row.guest;
      EXPECT_EQ(alphaOne, row.alphaOne) << row.guest;
   }
}

// The three facts are independent of each other. One component does not imply depth comparison, as
// 107 shows, and depth comparison does not imply blending: 77 is red alone and compares, but being
// an integer format it does not blend.
TEST(VkFormatFacts, GuestFormatFactsAndFormatsPastTheTable)
{
   struct { uint32_t guest, components; bool blendable, depthCompare; } rows[] = {
      { 2, 4, true, false },     /* A8R8G8B8 */
      { 11, 1, true, true },     /* LUMINANCE8: described as red alone */
      { 15, 4, true, false },    /* DXT1 */
      { 107, 1, false, false },  /* BC4_TYPELESS: typeless is not normalised */
      { 110, 2, false, false },  /* BC5_TYPELESS */
      { 144, 2, true, false },   /* BC5_UNORM */
      { 146, 3, false, false },  /* BC6H_TYPELESS */
      { 76, 1, false, true },    /* D32_FLOAT */
      { 131, 1, true, true },    /* R32_FLOAT: red alone */
      { 77, 1, false, true },    /* R32_UINT: red alone */
      { 24, 4, true, false },    /* ARGB_S10E5 */
   };
   for (const auto &row : rows) {
      EXPECT_EQ(VKRFormat_ComponentCount(row.guest), row.components) << row.guest;
      EXPECT_EQ(VKRFormat_IsBlendable(row.guest), row.blendable) << row.guest;
      EXPECT_EQ(VKRFormat_SupportsDepthCompare(row.guest), row.depthCompare) << row.guest;
   }
}

/* Guest numbers past the tables are answered, never read past the rows. */
TEST_F(VkFormatTest, GuestValuesOutsideTheTables)
{
   struct Row {
      const char *what;
      uint32_t value;
      // A plain function pointer, so the lambdas below may not capture; they reach Map and dev
      // only because both are static members.
      bool (*answeredLikeTheTableEdge)(uint32_t value);
   };
   const Row rows[] = {
      { "mapping", 154,
        [](uint32_t v) { return Map(v, 0x100).vkFormat == VK_FORMAT_UNDEFINED &&
                                Map(v, 0x100).tiling == VK_IMAGE_TILING_LINEAR; } },
      { "mapping", 0xFFFFFFFF,
        [](uint32_t v) { return Map(v, 0x80).vkFormat == VK_FORMAT_UNDEFINED; } },
      { "component count", 154,
        [](uint32_t v) { return VKRFormat_ComponentCount(v) == VKRFormat_ComponentCount(0); } },
      { "component count", 0xFFFFFFFF,
        [](uint32_t v) { return VKRFormat_ComponentCount(v) == VKRFormat_ComponentCount(0); } },
      { "blendable", 4096,
        [](uint32_t v) { return VKRFormat_IsBlendable(v) == VKRFormat_IsBlendable(0); } },
      { "depth compare", 4096,
        [](uint32_t v) {
           // Compared with the answer for guest 0 rather than with a fixed value, so the row keeps
           // its meaning if the description of guest 0 changes.
           return VKRFormat_SupportsDepthCompare(v) == VKRFormat_SupportsDepthCompare(0);
        } },
      { "aspect of a view format", 0xFFFFFFFF,
        [](uint32_t v) {
           // An unknown view format is treated as depth only, unlike view 0, which gives both
           // aspects for this image format.
           return VKRFormat_AspectMask(VK_FORMAT_D24_UNORM_S8_UINT, v) ==
                  VK_IMAGE_ASPECT_DEPTH_BIT;
        } },
      { "vertex format outside the vertex tables", 37,
        [](uint32_t v) {
           // The call needs somewhere to write its alpha answer; the value is not looked at here.
           bool one;
           return VKRFormat_VertexFormat(v, true, &one) == VK_FORMAT_UNDEFINED;
        } },
      { "vertex format", 154,
        [](uint32_t v) {
           bool one;
           return VKRFormat_VertexFormat(v, false, &one) == VK_FORMAT_UNDEFINED;
        } },
      { "dummy view dimension", 0,
        [](uint32_t v) { return VKRDevice_GetDummyView(dev, v) == nullptr; } },
      { "dummy view dimension", 13,
        [](uint32_t v) { return VKRDevice_GetDummyView(dev, v) == nullptr; } },
      { "YCbCr conversion index", 12,
        [](uint32_t v) {
           VkFormat f;
           VkFormatFeatureFlags ff;
           // The index is expected to be turned down with a null result, so the two outputs are
           // not read.
           return VKRDevice_GetYcbcrConversion(dev, v, &f, &ff) == nullptr;
        } },
   };
   for (const Row &row : rows) {
      EXPECT_TRUE(row.answeredLikeTheTableEdge(row.value)) << row.what << " " << row.value;
   }
}

}  // namespace
