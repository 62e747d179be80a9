/*
 * Views of the Vulkan renderer on lavapipe: where buffer views start,
 * which image view a description becomes, depth-stencil aspects, the
 * alternate views, UA counters, the view cache and deferred destruction.
 * The validation layer watches every test.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>

#include "svga3dSurface.h"
#include "vkrLavapipe.h"
#include "vkrRenderOps.h"
#include "vkrSurface.h"
#include "vkrView.h"

namespace {

using nvltest::VkLavapipeTest;

// The numbers up to unit are the arguments of VKRView_BufferRange; offset and range are the bytes
// expected back. The start must be a multiple of both alignment and unit.
struct RangeCase {
   const char *name;
   uint32_t first, count, elementSize, alignment, unit;
   uint64_t offset, range;
};

// The start moves down and the range grows by as much, so the end stays put. Row one: 3 * 12 = 36
// falls to 0, and 120 bytes become 156. Row two has the same bytes but a unit of 4, so 16
// suffices: 36 falls to 32 and 120 becomes 124. Row three starts at 4 * 4 = 16, already a
// multiple, and keeps its 8 bytes.
const RangeCase kRanges[] = {
   /* 48 is the smallest multiple of 16 holding whole 12-byte texels. */
   {"TwelveByteTexelsRoundDownToLcm", 3, 10, 12, 16, 12, 0, 156},
   {"StructuredBufferRoundsToWords", 3, 10, 12, 16, 4, 32, 124},
   {"AlignedStartIsKept", 4, 2, 4, 16, 4, 16, 8},
   {"StartZeroIsKept", 0, 5, 16, 64, 16, 0, 80},
};

class BufferRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(BufferRangeTest, StartsAlignedAndGrowsByTheDifference)
{
   const RangeCase &c = GetParam();
   // No row expects 1, so an output the function leaves unwritten fails the comparison.
   uint64_t offset = 1, range = 1;
   VKRView_BufferRange(c.first, c.count, c.elementSize, c.alignment, c.unit, &offset, &range);
   EXPECT_EQ(offset, c.offset);
   EXPECT_EQ(range, c.range);
}

INSTANTIATE_TEST_SUITE_P(Views, BufferRangeTest, ::testing::ValuesIn(kRanges),
                         [](const auto &info) { return std::string(info.param.name); });

// Keeps the surfaces a test makes until its end. Views are the test's own business: it destroys
// them, or drops them from the cache, before it returns.
class VkViewTest : public VkLavapipeTest {
protected:
   // The surfaces go first because their destruction still needs dev, which belongs to the base
   // fixture.
   void TearDown() override
   {
      for (VKRSurface *s : surfaces) {
         VKRCommandEncoder_DeferSurfaceDestroy(dev, s);
      }
      VkLavapipeTest::TearDown();
   }

   // A failure is recorded with EXPECT, as gtest's ASSERT macros cannot be used in a function that
   // returns a value. The test therefore runs on with a null result, and callers must check it
   // before use. A null surface is not put on the list for TearDown.
   VKRSurface *Surface(uint32_t format, uint32_t dimension, uint16_t bind, uint32_t w,
                       uint32_t h, uint32_t d, uint32_t mips, uint32_t layers,
                       uint16_t misc = 0, uint32_t stride = 0)
   {
      VKRSurface *s = VKRSurface_Create(dev, -1, format, dimension, VKR_HINT_DEFAULT, bind, misc,
                                        mips, 1, 0, w, h, d, layers, stride, 0);
      EXPECT_NE(s, nullptr) << log->Text();
      if (s != nullptr) {
         surfaces.push_back(s);
      }
      return s;
   }

   // Fills the words that image views use. Words 4 and 5 (first element and element count of a
   // buffer view) and word 6 (the flags) stay zero for the caller to set.
   static Shim3DViewDesc Desc(uint32_t kind, uint32_t format, uint32_t dimension,
                              uint32_t firstMip, uint32_t mips, uint32_t firstLayer,
                              uint32_t layers)
   {
      Shim3DViewDesc d = {};
      d.kind = kind;
      d.format = format;
      d.dimension = dimension;
      d.words[0] = firstMip;
      d.words[1] = mips;
      d.words[2] = firstLayer;
      d.words[3] = layers;
      // All ones means that no starting count is given for a UA counter; such a counter reads as
      // 0.
      d.last = UINT32_MAX;
      return d;
   }

   std::vector<VKRSurface *> surfaces;
};

// One surface, one view of it and the Vulkan view type expected. The view's dimension numbers are
// 2 for flat textures, 3 for volumes and 4 for cubes; buffers use 0 or 5 in the tests below.
struct ImageViewCase {
   const char *name;
   uint32_t surfFormat, surfDim;
   uint16_t bind;
   uint32_t w, h, d, mips, layers;
   uint32_t kind, viewFormat, viewDim, firstLayer, layerCount;
   VkImageViewType type;
};

// The table that follows shows what decides the type. With dimension 2, one layer gives 2D and
// more give an array; six layers are no cube unless the dimension is 4, where 12 faces make an
// array of two cubes. A render target on a volume sees its slices as layers. The last row asks for
// UINT32_MAX layers and gets the two there are, hence an array.
const uint16_t kSrRt = VKR_BIND_SR | VKR_BIND_RT;
const ImageViewCase kImageViews[] = {
   {"Texture2DOneLayerIs2D", SVGA3D_R8G8B8A8_UNORM, 2, kSrRt, 16, 16, 1, 1, 1,
    SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, VK_IMAGE_VIEW_TYPE_2D},
   {"SixLayerSrvIs2DArray", SVGA3D_R8G8B8A8_UNORM, 2, kSrRt, 16, 8, 1, 1, 6,
    SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 0, 6, VK_IMAGE_VIEW_TYPE_2D_ARRAY},
   {"SixFacesAreCube", SVGA3D_R8G8B8A8_UNORM, 4, kSrRt, 8, 8, 1, 1, 6,
    SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 4, 0, 6, VK_IMAGE_VIEW_TYPE_CUBE},
   {"TwelveFacesAreCubeArray", SVGA3D_R8G8B8A8_UNORM, 4, kSrRt, 8, 8, 1, 1, 12,
    SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 4, 0, 12, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY},
   {"RenderTargetOfOneLayer", SVGA3D_R8G8B8A8_UNORM, 2, kSrRt, 16, 16, 1, 2, 4,
    SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 2, 3, 1, VK_IMAGE_VIEW_TYPE_2D},
   {"RenderTargetOverVolumeSlices", SVGA3D_R8G8B8A8_UNORM, 3, kSrRt, 8, 8, 4, 1, 1,
    SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 3, 1, 2, VK_IMAGE_VIEW_TYPE_2D_ARRAY},
   {"VolumeSrvIs3D", SVGA3D_R8G8B8A8_UNORM, 3, kSrRt, 8, 8, 4, 1, 1,
    SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 3, 0, 4, VK_IMAGE_VIEW_TYPE_3D},
   {"WholeResourceCountsAreClamped", SVGA3D_R8G8B8A8_UNORM, 2, kSrRt, 16, 16, 1, 3, 2,
    SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 0, UINT32_MAX, VK_IMAGE_VIEW_TYPE_2D_ARRAY},
};

// VkViewTest already brings in ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second copy of that base.
class VkImageViewTest : public VkViewTest, public ::testing::WithParamInterface<ImageViewCase> {};

TEST_P(VkImageViewTest, BecomesTheViewType)
{
   const ImageViewCase &c = GetParam();
   VKRSurface *s = Surface(c.surfFormat, c.surfDim, c.bind, c.w, c.h, c.d, c.mips, c.layers);
   ASSERT_NE(s, nullptr);
   // Asks for UINT32_MAX mips, so each shader-resource row also relies on the count being cut to
   // what the surface has.
   Shim3DViewDesc d = Desc(c.kind, c.viewFormat, c.viewDim, 0, UINT32_MAX, c.firstLayer,
                           c.layerCount);
   // Vulkan lets an attachment view cover a single mip level, so render-target rows name one.
   if (c.kind == SHIM3D_VIEW_RT) {
      d.words[1] = 1;
   }
   VKRView *v = VKR_DefineViewRecord(dev, s, &d);
   ASSERT_NE(v, nullptr) << log->Text();
   EXPECT_NE(v->vkView, VK_NULL_HANDLE) << log->Text();
   EXPECT_EQ(v->viewType, (uint32_t)c.type);
   // viewCount follows the live views of a surface. It rises when the record is made and falls
   // within VKRView_Destroy, with no submit needed in between.
   EXPECT_EQ(s->viewCount, 1);
   VKRView_Destroy(dev, v);
   EXPECT_EQ(s->viewCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Views, VkImageViewTest, ::testing::ValuesIn(kImageViews),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VkViewTest, VolumeUavKeepsItsSlices)
{
   VKRSurface *s = Surface(SVGA3D_R32_FLOAT, 3, VKR_BIND_SR | VKR_BIND_UA, 8, 8, 8, 1, 1);
   ASSERT_NE(s, nullptr);
   // Slices 2, 3 and 4 of the eight.
   Shim3DViewDesc d = Desc(SHIM3D_VIEW_UA, SVGA3D_R32_FLOAT, 3, 0, 1, 2, 3);
   VKRView *v = VKR_DefineViewRecord(dev, s, &d);
   ASSERT_NE(v, nullptr);
   // A plain 3D image view has no slice range of its own, so the Vulkan view is of the volume and
   // the record carries the window: base 2, count 3, with partialSlices marking that it is less
   // than the whole.
   EXPECT_EQ(v->viewType, (uint32_t)VK_IMAGE_VIEW_TYPE_3D);
   EXPECT_EQ(v->wSliceBase, 2);
   EXPECT_EQ(v->wSliceCount, 3);
   EXPECT_EQ(v->partialSlices, 1);
   VKRView_Destroy(dev, v);
}

TEST_F(VkViewTest, DepthViewsTakeTheAspectsNotMarkedReadOnly)
{
   VKRSurface *s = Surface(SVGA3D_D24_UNORM_S8_UINT, 2, VKR_BIND_DS, 16, 16, 1, 1, 1);
   ASSERT_NE(s, nullptr);
   // The low two bits repeat the read-only flags, 1 for depth and 2 for stencil. The 0xC part is
   // there in all four rows, so marking an aspect read-only does not take it out of the view: 0xC
   // | 0x1 = 0xD, and with both flags 0xF.
   struct {
      uint8_t flags;
      uint8_t dsFlags;
   } const rows[] = {{0, 0xC}, {VKR_VIEW_RO_DEPTH, 0xD}, {VKR_VIEW_RO_STENCIL, 0xE},
                     {VKR_VIEW_RO_DEPTH | VKR_VIEW_RO_STENCIL, 0xF}};
   for (const auto &r : rows) {
      Shim3DViewDesc d = Desc(SHIM3D_VIEW_DS, SVGA3D_D24_UNORM_S8_UINT, 2, 0, 1, 0, 1);
      // Word 6 holds the read-only flags for a depth-stencil view; the UA tests below put append
      // and counter flags in the same word.
      d.words[6] = r.flags;
      VKRView *v = VKR_DefineViewRecord(dev, s, &d);
      ASSERT_NE(v, nullptr);
      EXPECT_NE(v->vkView, VK_NULL_HANDLE) << (int)r.flags;
      EXPECT_EQ(v->dsFlags, r.dsFlags) << (int)r.flags;
      VKRView_Destroy(dev, v);
   }
}

TEST_F(VkViewTest, DepthOnlyViewCopiesReadOnlyDepthToStencilBit)
{
   VKRSurface *s = Surface(SVGA3D_D32_FLOAT, 2, VKR_BIND_DS | VKR_BIND_SR, 16, 16, 1, 1, 1);
   ASSERT_NE(s, nullptr);
   Shim3DViewDesc d = Desc(SHIM3D_VIEW_DS, SVGA3D_D32_FLOAT, 2, 0, 1, 0, 1);
   d.words[6] = VKR_VIEW_RO_DEPTH;
   VKRView *v = VKR_DefineViewRecord(dev, s, &d);
   ASSERT_NE(v, nullptr);
   // Without stencil the aspect part is 0x4 and not 0xC. Read-only depth adds 0x1 and also sets
   // the stencil bit 0x2, although the description did not ask for it: 4 + 1 + 2 = 7.
   EXPECT_EQ(v->dsFlags, 0x7);
   VKRView_Destroy(dev, v);

   /* A float view of a depth surface samples its depth. */
   Shim3DViewDesc sr = Desc(SHIM3D_VIEW_SR, SVGA3D_R32_FLOAT, 2, 0, 1, 0, 1);
   v = VKR_DefineViewRecord(dev, s, &sr);
   ASSERT_NE(v, nullptr);
   EXPECT_NE(v->vkView, VK_NULL_HANDLE) << log->Text();
   // Vulkan allows a depth image to be viewed in its own format alone, so the R32_FLOAT asked for
   // is replaced in the record, both as Vulkan format and as SVGA3D format. Code that compares a
   // view's format with its description must expect this.
   EXPECT_EQ(v->vkFormat, VK_FORMAT_D32_SFLOAT);
   EXPECT_EQ(v->format, (uint32_t)SVGA3D_D32_FLOAT);
   VKRView_Destroy(dev, v);
}

TEST_F(VkViewTest, AlternateViewTogglesArraynessOnce)
{
   VKRSurface *s = Surface(SVGA3D_R8G8B8A8_UNORM, 2, kSrRt, 16, 16, 1, 1, 4);
   ASSERT_NE(s, nullptr);
   // Layer 1 alone out of four, so the view itself is not an array and the alternate is.
   Shim3DViewDesc d = Desc(SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 1, 1);
   VKRView *v = VKR_DefineViewRecord(dev, s, &d);
   ASSERT_NE(v, nullptr);
   EXPECT_EQ(VKRView_GetAltView(dev, v, false), v->vkView);
   // The first call with true makes the alternate and later calls return the same handle. The view
   // owns it: the test destroys v and nothing else.
   VkImageView alt = VKRView_GetAltView(dev, v, true);
   EXPECT_NE(alt, VK_NULL_HANDLE);
   EXPECT_NE(alt, v->vkView);
   EXPECT_EQ(VKRView_GetAltView(dev, v, true), alt);
   VKRView_Destroy(dev, v);
}

TEST_F(VkViewTest, VolumeViewsHaveAnArrayOfSlicesAsAlternate)
{
   VKRSurface *s = Surface(SVGA3D_R8G8B8A8_UNORM, 3, VKR_BIND_SR | VKR_BIND_UA, 8, 8, 4, 2, 1);
   ASSERT_NE(s, nullptr);
   // Mip 1 of a volume four slices deep has 4 >> 1 = 2 slices, which gives the first row its count
   // although its description says 0. The second row names slices 1 and 2 and the alternate keeps
   // just those.
   struct {
      uint32_t kind, mip, firstSlice, slices;
      uint32_t altFirst, altCount;
   } const rows[] = {
      /* A shader-resource view of level 1 sees its two slices. */
      {SHIM3D_VIEW_SR, 1, 0, 0, 0, 2},
      /* A UA view sees the slices it names. */
      {SHIM3D_VIEW_UA, 0, 1, 2, 1, 2},
   };
   for (const auto &r : rows) {
      Shim3DViewDesc d = Desc(r.kind, SVGA3D_R8G8B8A8_UNORM, 3, r.mip, 1, r.firstSlice, r.slices);
      VKRView *v = VKR_DefineViewRecord(dev, s, &d);
      ASSERT_NE(v, nullptr);
      ASSERT_EQ(v->viewType, (uint32_t)VK_IMAGE_VIEW_TYPE_3D);
      EXPECT_EQ(VKRView_GetAltView(dev, v, false), v->vkView);
      VkImageView alt = VKRView_GetAltView(dev, v, true);
      EXPECT_NE(alt, VK_NULL_HANDLE) << log->Text();
      EXPECT_NE(alt, v->vkView);
      EXPECT_EQ(VKRView_GetAltView(dev, v, true), alt) << "made once";
      // The alternate of a volume is a view record of its own, hung on the main one. Its
      // firstLayer and layerCount count slices of the volume. The pointer is asserted because the
      // next lines read through it.
      ASSERT_NE(v->altRecord, nullptr);
      EXPECT_EQ(v->altRecord->viewType, (uint32_t)VK_IMAGE_VIEW_TYPE_2D_ARRAY);
      EXPECT_EQ(v->altRecord->firstLayer, r.altFirst);
      EXPECT_EQ(v->altRecord->layerCount, r.altCount);
      VKRView_Destroy(dev, v);
   }
   // Destroying each main view took its alternate along; a record left behind would still be
   // counted here.
   EXPECT_EQ(s->viewCount, 0);
}

TEST_F(VkViewTest, BufferRenderTargetHasATexelBufferAsAlternate)
{
   VKRSurface *s = Surface(SVGA3D_BUFFER, 0, VKR_BIND_SR | VKR_BIND_RT, 1024, 1, 1, 1, 1);
   ASSERT_NE(s, nullptr);
   Shim3DViewDesc d = Desc(SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 0, 0, 1, 0, 1);
   // Elements 16 to 47 of four bytes each, which are bytes 64 to 191 of the 1,024.
   d.words[4] = 16;
   d.words[5] = 32;
   VKRView *v = VKR_DefineViewRecord(dev, s, &d);
   ASSERT_NE(v, nullptr);
   VkBufferView alt = VKRView_GetAltBufferView(dev, v);
   EXPECT_NE(alt, VK_NULL_HANDLE) << log->Text();
   EXPECT_EQ(VKRView_GetAltBufferView(dev, v), alt);
   VKRView_Destroy(dev, v);

   /* Elements past the buffer's end are no render target at all. */
   d.words[4] = 200;
   // 200 * 4 + 100 * 4 = 1,200 bytes, more than the 1,024 there are. The view is refused as a
   // whole and not cut down to the elements that fit.
   d.words[5] = 100;
   EXPECT_EQ(VKR_DefineViewRecord(dev, s, &d), nullptr);

   /* A texel buffer view is its own alternate; an image view of an image has none. */
   Shim3DViewDesc sr = Desc(SHIM3D_VIEW_SR, SVGA3D_R32_UINT, 0, 0, 1, 0, 1);
   sr.words[5] = 16;
   v = VKR_DefineViewRecord(dev, s, &sr);
   ASSERT_NE(v, nullptr);
   // Nothing new is made here: the same handle comes back, so a caller can ask for the alternate
   // without first finding out which kind of buffer view it holds.
   EXPECT_EQ(VKRView_GetAltBufferView(dev, v), v->bufferView);
   VKRView_Destroy(dev, v);
   VKRSurface *img = Surface(SVGA3D_R8G8B8A8_UNORM, 2, kSrRt, 8, 8, 1, 1, 1);
   ASSERT_NE(img, nullptr);
   Shim3DViewDesc tex = Desc(SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 0, 1);
   v = VKR_DefineViewRecord(dev, img, &tex);
   ASSERT_NE(v, nullptr);
   EXPECT_EQ(VKRView_GetAltBufferView(dev, v), VK_NULL_HANDLE);
   VKRView_Destroy(dev, v);
}

// A row with shadowW set expects a shadow image of that size; one with zero expects a plain view
// of the aspect and no shadow. The field integer is the expected yuyvIntegerView.
struct VideoViewCase {
   const char *name;
   uint32_t surfFormat;
   uint32_t kind, viewFormat;
   /* With the video format: a shadow image of this size, or a plane aspect. */
   uint32_t shadowW, shadowH;
   VkImageAspectFlags aspect;
   uint8_t integer;
};

// The surface is 64x32 in each row. NV12 stores luma at full size and chroma at half in both
// directions, so the shadows are 64x32 and 32x16. YUY2 packs two pixels into four bytes, so an
// RGBA8 target has half the width and all the rows: 32x32.
const VideoViewCase kVideoViews[] = {
   {"Nv12LumaTargetHasAFullShadow", SVGA3D_NV12, SHIM3D_VIEW_RT, SVGA3D_R8_UNORM, 64, 32,
    VK_IMAGE_ASPECT_COLOR_BIT, 0},
   {"Nv12ChromaTargetHasAHalfShadow", SVGA3D_NV12, SHIM3D_VIEW_RT, SVGA3D_R8G8_UNORM, 32, 16,
    VK_IMAGE_ASPECT_COLOR_BIT, 0},
   {"Nv12LumaSamplesPlaneZero", SVGA3D_NV12, SHIM3D_VIEW_SR, SVGA3D_R8_UNORM, 0, 0,
    VK_IMAGE_ASPECT_PLANE_0_BIT, 0},
   {"Nv12IntegerChromaSamplesPlaneOne", SVGA3D_NV12, SHIM3D_VIEW_SR, SVGA3D_R8G8_UINT, 0, 0,
    VK_IMAGE_ASPECT_PLANE_1_BIT, 1},
   {"Yuy2PairsAreAHalfWidthShadow", SVGA3D_YUY2, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 32,
    32, VK_IMAGE_ASPECT_COLOR_BIT, 0},
};

class VkVideoViewTest : public VkViewTest, public ::testing::WithParamInterface<VideoViewCase> {};

TEST_P(VkVideoViewTest, ShadowsPlanesOrRefusal)
{
   const VideoViewCase &c = GetParam();
   VKRSurface *s = Surface(c.surfFormat, 2, VKR_BIND_SR | VKR_BIND_RT, 64, 32, 1, 1, 1);
   ASSERT_NE(s, nullptr);
   Shim3DViewDesc d = Desc(c.kind, c.viewFormat, 2, 0, 1, 0, 1);
   VKRView *v = VKR_DefineViewRecord(dev, s, &d);
   // copyFormat tells whether the surface got the video format or a substitute. With a substitute
   // the plane views must be refused, while a shader-resource view in s->format must still work.
   if (s->copyFormat != c.surfFormat) {
      /* The device has no YCbCr format: the surface lives in a plain one. */
      EXPECT_EQ(v, nullptr);
      EXPECT_TRUE(log->HasLine("refused")) << log->Text();
      d.format = s->format;
      d.kind = SHIM3D_VIEW_SR;
      v = VKR_DefineViewRecord(dev, s, &d);
      ASSERT_NE(v, nullptr) << "the surface's own format is still seen";
      EXPECT_NE(v->vkView, VK_NULL_HANDLE);
      VKRView_Destroy(dev, v);
      // Leaves the test, so the checks below run just on devices that have the format.
      GTEST_SKIP() << "no YCbCr formats on this device (lavapipe): shadows and planes untested";
   }
   ASSERT_NE(v, nullptr);
   EXPECT_NE(v->vkView, VK_NULL_HANDLE) << log->Text();
   EXPECT_EQ(v->viewAspect, c.aspect);
   EXPECT_EQ(v->yuyvIntegerView, c.integer);
   if (c.shadowW != 0) {
      ASSERT_NE(v->shadowImage, VK_NULL_HANDLE);
      VKRView *slots[1] = {v};
      VKRCommandEncoder_SetRenderTargets(enc, 1, slots, nullptr);
      // The size of the pass comes from the shadow image and not from the 64x32 surface: a chroma
      // target draws at 32x16.
      EXPECT_EQ(enc->targets.width, c.shadowW);
      EXPECT_EQ(enc->targets.height, c.shadowH);
      const uint32_t zero[4] = {};
      VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, zero, 0, 0, nullptr, 0.0f);
      // The clear went to the shadow, so the surface is out of date until the queued copy runs.
      EXPECT_EQ(enc->shadowCopyOutCount, 1u) << "copied back after the pass";
      // Changing the targets ends the pass and carries out the queued copies, which brings the
      // count back to zero. It also unbinds v before v is destroyed.
      VKRCommandEncoder_SetRenderTargets(enc, 0, nullptr, nullptr);
      EXPECT_EQ(enc->shadowCopyOutCount, 0u);
      VKRCommandEncoder_Finish(enc, 0);
   } else {
      EXPECT_EQ(v->shadowImage, VK_NULL_HANDLE);
   }
   VKRView_Destroy(dev, v);
}

INSTANTIATE_TEST_SUITE_P(Views, VkVideoViewTest, ::testing::ValuesIn(kVideoViews),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VkViewTest, BufferViewsAndBufferRenderTargets)
{
   // Set by hand so that the outcome does not hang on the device's own limit: element 3 of 12-byte
   // texels starts at byte 36, which is no multiple of 16. This is the case of the first row of
   // kRanges.
   dev->uniformTexelBufferAlignment = 16;
   VKRSurface *s = Surface(SVGA3D_BUFFER, 0, VKR_BIND_SR | VKR_BIND_RT, 4096, 1, 1, 1, 1);
   ASSERT_NE(s, nullptr);
   Shim3DViewDesc d = Desc(SHIM3D_VIEW_SR, SVGA3D_R32G32B32_FLOAT, 0, 0, 1, 0, 1);
   d.words[4] = 3;
   d.words[5] = 10;
   VKRView *v = VKR_DefineViewRecord(dev, s, &d);
   ASSERT_NE(v, nullptr);
   EXPECT_EQ(v->viewType, (uint32_t)VKR_VIEW_TYPE_BUFFER);
   EXPECT_NE(v->bufferView, VK_NULL_HANDLE) << log->Text();
   VKRView_Destroy(dev, v);

   /* Elements past the end of the buffer are no view at all. */
   d = Desc(SHIM3D_VIEW_SR, SVGA3D_R32_UINT, 5, 0, 1, 0, 1);
   d.words[4] = 1000;
   d.words[5] = 100;
   EXPECT_EQ(VKR_DefineViewRecord(dev, s, &d), nullptr);

   // Vulkan cannot render into a buffer, so this view draws to a shadow image and vkView is a view
   // of that image. byteOffset keeps the place in the buffer that it stands for: element 8 of four
   // bytes is byte 32.
   d = Desc(SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 0, 0, 1, 0, 1);
   d.words[4] = 8;
   d.words[5] = 64;
   v = VKR_DefineViewRecord(dev, s, &d);
   ASSERT_NE(v, nullptr);
   EXPECT_NE(v->shadowImage, VK_NULL_HANDLE) << log->Text();
   EXPECT_NE(v->vkView, VK_NULL_HANDLE);
   EXPECT_EQ(v->byteOffset, 32u);
   VKRView_Destroy(dev, v);
}

TEST_F(VkViewTest, AppendUavCounterStartsAtZeroAndReadsTheGpuValue)
{
   // 1,200 bytes in structures of 12 make exactly the 100 elements the view names.
   VKRSurface *s = Surface(SVGA3D_BUFFER, 0, VKR_BIND_UA | VKR_BIND_SR, 1200, 1, 1, 1, 1, 0x40,
                           12);
   ASSERT_NE(s, nullptr);
   Shim3DViewDesc d = Desc(SHIM3D_VIEW_UA, 37, 0, 0, 0, 0, 0);
   d.words[4] = 0;
   d.words[5] = 100;
   d.words[6] = VKR_VIEW_UA_APPEND;
   VKRView *v = VKR_DefineViewRecord(dev, s, &d);
   ASSERT_NE(v, nullptr);
   ASSERT_NE(v->uavCounter.buffer, VK_NULL_HANDLE);
   // For a UA view dsFlags carries the append and counter flags from word 6. The mask takes both,
   // so this also checks that the counter flag was not added.
   EXPECT_EQ(v->dsFlags & (VKR_VIEW_UA_APPEND | VKR_VIEW_UA_COUNTER), VKR_VIEW_UA_APPEND)
      << "the shader key finds the counter through the view's flags";
   // The record still holds the all-ones default, and the read on the next line must give 0 and
   // not that number.
   EXPECT_EQ(v->counterValue, UINT32_MAX);
   EXPECT_EQ(VKR_ReadUAViewCounter(dev, v), 0u);

   /* A value written on the GPU is read after a wait. */
   VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
   // Recorded straight through the Vulkan table, so the renderer does not know of this write. The
   // fill covers one 32-bit word at offset 0 of the counter buffer.
   VK.CmdFillBuffer(buf->cmdBuffer, v->uavCounter.buffer, 0, 4, 41);
   // Stands in for the bookkeeping that a write made by the renderer would do. A non-zero access
   // mask tells the read that the GPU has a write under way; the read must then get the recorded
   // commands done before it looks, and clears the mask.
   v->counterAccess = VK_ACCESS_TRANSFER_WRITE_BIT;
   EXPECT_EQ(VKR_ReadUAViewCounter(dev, v), 41u);
   EXPECT_EQ(v->counterAccess, 0u);

   // A value set by the CPU has to replace the 41 the GPU left.
   VKR_SetUAViewCounter(v, 9);
   EXPECT_EQ(VKR_ReadUAViewCounter(dev, v), 9u);
   VKRView_Destroy(dev, v);

   // A real number in last is the counter's starting value.
   d.last = 5;
   v = VKR_DefineViewRecord(dev, s, &d);
   ASSERT_NE(v, nullptr);
   EXPECT_EQ(VKR_ReadUAViewCounter(dev, v), 5u);
   VKRView_Destroy(dev, v);
}

TEST_F(VkViewTest, StructureCountLandsAtTheOffsetAndNotOutside)
{
   VKRSurface *s = Surface(SVGA3D_BUFFER, 0, VKR_BIND_UA | VKR_BIND_SR, 1200, 1, 1, 1, 1, 0x40,
                           12);
   VKRSurface *dst = Surface(SVGA3D_BUFFER, 0, VKR_BIND_VB, 64, 1, 1, 1, 1);
   ASSERT_NE(s, nullptr);
   ASSERT_NE(dst, nullptr);
   const uint32_t sid = 77;
   // VKR_CopyStructureCount takes the destination as an id, so the surface must be found in the
   // global table; Surface() by itself does not put it there.
   vkrGlobals.surfaces[sid] = dst;
   Shim3DViewDesc d = Desc(SHIM3D_VIEW_UA, 37, 0, 0, 0, 0, 0);
   d.words[5] = 100;
   d.words[6] = VKR_VIEW_UA_COUNTER;
   d.last = 23;
   // Two views of the same buffer: the first has a counter on the GPU, and the second, with no
   // flags, has its count in the record alone. Both must be able to serve as the source of a copy.
   VKRView *gpu = VKR_DefineViewRecord(dev, s, &d);
   d.words[6] = 0;
   VKRView *cpu = VKR_DefineViewRecord(dev, s, &d);
   ASSERT_NE(gpu, nullptr);
   ASSERT_NE(cpu, nullptr);
   VKR_SetUAViewCounter(cpu, 31);
   // Byte offsets 8 and 16 are words 2 and 4 of the 64-byte destination. At 62 the four bytes
   // would end at 66.
   VKR_CopyStructureCount(dev, gpu, sid, 8);
   VKR_CopyStructureCount(dev, cpu, sid, 16);
   VKR_CopyStructureCount(dev, cpu, sid, 62);   /* past the end: refused */
   // The copies are submitted before the map below reads their result.
   VKRCommandEncoder_Finish(enc, 0);
   uint32_t words[16];
   RenderOpsImageId image = {sid, 0, 0};
   SVGA3dBox whole = {0, 0, 0, 64, 1, 1};
   RenderOpsMappedImage m;
   void *data = VKRSurface_MapBox(dev, dst, &image, &whole, RENDEROPS_MAP_READ, &m);
   ASSERT_NE(data, nullptr);
   // Copied out because the mapping ends on the next line.
   memcpy(words, data, sizeof words);
   VKRSurface_Unmap(dev, dst, &m);
   EXPECT_EQ(words[2], 23u);
   EXPECT_EQ(words[4], 31u);
   EXPECT_TRUE(log->HasLine("structure count to buffer 77 at 62 refused"));
   // The table must not keep a pointer to a surface that TearDown destroys.
   vkrGlobals.surfaces[sid] = nullptr;
   VKRView_Destroy(dev, gpu);
   VKRView_Destroy(dev, cpu);
}

TEST_F(VkViewTest, CacheKeepsViewsUntilEvictedOrSurfaceDropped)
{
   // Two mips of 256 layers give 512 subresources, enough different keys to fill the cache from
   // one surface.
   VKRSurface *s = Surface(SVGA3D_R8G8B8A8_UNORM, 2, kSrRt, 4, 4, 1, 2, 256);
   ASSERT_NE(s, nullptr);
   VKRView *first = VKRViewCache_Get(dev, dev->viewCache, SHIM3D_VIEW_SR, s,
                                     SVGA3D_R8G8B8A8_UNORM, 2, 0, 0, 0);
   ASSERT_NE(first, nullptr);
   // The same key must return the same record. The sRGB flag is part of the key, so the next
   // lookup makes a second view of the same subresource.
   EXPECT_EQ(VKRViewCache_Get(dev, dev->viewCache, SHIM3D_VIEW_SR, s, SVGA3D_R8G8B8A8_UNORM, 2,
                              0, 0, 0), first);
   EXPECT_NE(VKRViewCache_Get(dev, dev->viewCache, SHIM3D_VIEW_SR, s, SVGA3D_R8G8B8A8_UNORM, 2,
                              VKR_VIEWCACHE_SRGB, 0, 0), first);
   /* 511 more views fill the cache; the 512th other one evicts the first. */
   for (uint32_t mip = 0; mip < 2; mip++) {
      for (uint32_t layer = 0; layer < 256; layer++) {
         // Mip 0, layer 0 is cached already, and the last subresource is held back for the lookup
         // that overflows. That leaves 512 - 2 = 510 new views, and with the two from above the
         // cache holds 512.
         if ((mip == 0 && layer == 0) || (mip == 1 && layer == 255)) {
            continue;
         }
         ASSERT_NE(VKRViewCache_Get(dev, dev->viewCache, SHIM3D_VIEW_SR, s,
                                    SVGA3D_R8G8B8A8_UNORM, 2, 0, mip, layer), nullptr);
      }
   }
   EXPECT_EQ(s->viewCount, 512);
   EXPECT_EQ(VKRViewCache_Get(dev, dev->viewCache, SHIM3D_VIEW_SR, s, SVGA3D_R8G8B8A8_UNORM, 2,
                              0, 0, 0), first) << "still cached";
   // One key more than there is room for: a render-target view of the subresource left out. The
   // count stays at 512, so an evicted view is destroyed and not just forgotten.
   VKRViewCache_Get(dev, dev->viewCache, SHIM3D_VIEW_RT, s, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 255);
   EXPECT_EQ(s->viewCount, 512) << "one was evicted";
   // The cache owns its views, so the test does not destroy them itself; dropping the surface
   // gives them all up. The finish then completes any destruction that was put off, and the count
   // can be checked.
   VKRViewCache_DropSurface(dev->viewCache, s);
   VKRCommandEncoder_Finish(enc, 0);
   EXPECT_EQ(s->viewCount, 0);
}

TEST_F(VkViewTest, CacheTellsLayersPastTheFirst256Apart)
{
   // Layers 1 and 257 agree in their low eight bits (257 = 256 + 1). A key with eight bits for the
   // layer would return the first view for the second lookup, and a pass or shader would touch the
   // wrong layer.
   VKRSurface *s = Surface(SVGA3D_R8G8B8A8_UNORM, 2, kSrRt, 4, 4, 1, 1, 300);
   ASSERT_NE(s, nullptr);
   const uint32_t kinds[2] = {SHIM3D_VIEW_SR, SHIM3D_VIEW_RT};
   // Both kinds are tried, since a key could be packed differently for each.
   for (uint32_t kind : kinds) {
      VKRView *low =
         VKRViewCache_Get(dev, dev->viewCache, kind, s, SVGA3D_R8G8B8A8_UNORM, 2, 0, 0, 1);
      VKRView *high =
         VKRViewCache_Get(dev, dev->viewCache, kind, s, SVGA3D_R8G8B8A8_UNORM, 2, 0, 0, 257);
      ASSERT_NE(low, nullptr);
      ASSERT_NE(high, nullptr);
      EXPECT_NE(high, low) << "kind " << kind;
      EXPECT_EQ(low->firstLayer, 1u);
      EXPECT_EQ(high->firstLayer, 257u);
   }
   VKRViewCache_DropSurface(dev->viewCache, s);
   VKRCommandEncoder_Finish(enc, 0);
   EXPECT_EQ(s->viewCount, 0);
}

TEST_F(VkViewTest, DeferredDestroyWaitsForTheSurfacesLastUse)
{
   VKRSurface *s = Surface(SVGA3D_R8G8B8A8_UNORM, 2, kSrRt, 16, 16, 1, 1, 1);
   ASSERT_NE(s, nullptr);
   Shim3DViewDesc d = Desc(SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 0, 1);
   VKRView *v = VKR_DefineViewRecord(dev, s, &d);
   ASSERT_NE(v, nullptr);
   // Marks the surface as used by the commands being recorded, which is what makes the destroy
   // below wait. Without it the view would go at once, as in the second half.
   VKRSurface_SetUsage(enc, s, VKR_USAGE_SRV);
   VKRCommandEncoder_DeferViewDestroy(enc, v);
   // The recorded commands may still refer to the view, so it stays counted until the encoder has
   // finished them.
   EXPECT_EQ(s->viewCount, 1);
   VKRCommandEncoder_Finish(enc, 0);
   EXPECT_EQ(s->viewCount, 0);

   // After the finish the surface has no work pending, and the same call destroys the view
   // immediately. Callers must not touch a view after handing it over in either case.
   v = VKR_DefineViewRecord(dev, s, &d);
   ASSERT_NE(v, nullptr);
   VKRCommandEncoder_DeferViewDestroy(enc, v);
   EXPECT_EQ(s->viewCount, 0) << "an idle surface's view goes at once";
}

}  // namespace

namespace {

/* Which of the fixture's surfaces a bad-description row views. */
enum BadTarget { kNoSurface, kTexture, kBuffer, kDepth, kTypeless, kTexture3D };

// One description per row, with made telling whether a view must come out. Rows sit on both sides
// of a limit: the 1,024-byte buffer has 256 four-byte elements, so element 255 is made and 256
// refused. Mip 1 of the volume has two slices, so slices 1 and 2 are one too many.
struct BadViewCase {
   const char *name;
   BadTarget target;
   uint32_t kind, format, dimension;
   uint32_t firstMip, mipCount, firstLayer, layerCount, firstElement, elementCount;
   bool made;
};

// As a mip or layer count this means all that remain from the first one on, and it is accepted.
// Other huge counts are refused. For buffers the sums need more than 32 bits: 0x40000000 elements
// of four bytes are 2^32 bytes, which would come out as 0 and seem to fit.
const uint32_t kAll = UINT32_MAX;
/* The texture: 16x16 RGBA8, three mips, two layers; the buffer: 1,024 bytes. */
const BadViewCase kBadViews[] = {
   {"AbsentSurface", kNoSurface, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 0, 1, 0, 0,
    false},
   {"LastMipIsMade", kTexture, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 2, 1, 0, 1, 0, 0, true},
   {"FirstMipPastTheLast", kTexture, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 3, 1, 0, 1, 0,
    0, false},
   {"MipCountPastTheLast", kTexture, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 2, 2, 0, 1, 0, 0,
    false},
   {"MipCountThatWrapsIn32Bits", kTexture, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 1,
    0xFFFFFFFE, 0, 1, 0, 0, false},
   {"AllMipsFromTheSecond", kTexture, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 1, kAll, 0, 1,
    0, 0, true},
   {"FirstLayerPastTheLast", kTexture, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 2, 1, 0,
    0, false},
   {"LayerCountThatWrapsIn32Bits", kTexture, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 1,
    0xFFFFFFFF - 0, 0, 0, true},
   {"LayerRangeThatWrapsIn32Bits", kTexture, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1,
    1, 0xFFFFFFF0, 0, 0, false},
   {"VolumeSlicesPastTheMipDepth", kTexture3D, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 3, 1, 1,
    1, 2, 0, 0, false},
   {"DimensionSix", kTexture, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 6, 0, 1, 0, 1, 0, 0,
    false},
   {"DimensionAllOnes", kTexture, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, kAll, 0, 1, 0, 1, 0,
    0, false},
   {"UnknownKind", kTexture, 4, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 0, 1, 0, 0, false},
   {"NoVulkanFormatForDepthUse", kTexture, SHIM3D_VIEW_DS, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 0,
    1, 0, 0, false},
   {"StorageOnAnImageWithoutIt", kTexture, SHIM3D_VIEW_UA, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 0,
    1, 0, 0, false},
   {"FormatOutsideTheImagesList", kTexture, SHIM3D_VIEW_SR, SVGA3D_R32_UINT, 2, 0, 1, 0, 1, 0,
    0, false},
   {"SrgbTwinInTheImagesList", kTexture, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM_SRGB, 2, 0, 1,
    0, 1, 0, 0, true},
   {"ColourViewOfADepthImage", kDepth, SHIM3D_VIEW_SR, SVGA3D_R32_UINT, 2, 0, 1, 0, 1, 0, 0,
    false},
   {"TypelessViewedInItsClass", kTypeless, SHIM3D_VIEW_SR, SVGA3D_R32_UINT, 2, 0, 1, 0, 1, 0, 0,
    true},
   {"TypelessViewedOutsideItsClass", kTypeless, SHIM3D_VIEW_SR, SVGA3D_R16G16B16A16_FLOAT, 2, 0,
    1, 0, 1, 0, 0, false},
   {"LastBufferElement", kBuffer, SHIM3D_VIEW_SR, SVGA3D_R32_UINT, 0, 0, 1, 0, 1, 255, 1, true},
   {"ElementPastTheBuffer", kBuffer, SHIM3D_VIEW_SR, SVGA3D_R32_UINT, 0, 0, 1, 0, 1, 256, 1,
    false},
   {"ElementRangeThatWrapsIn32Bits", kBuffer, SHIM3D_VIEW_SR, SVGA3D_R32_UINT, 0, 0, 1, 0, 1,
    0x40000000, 0x40000000, false},
   {"VolumeViewOfAFlatTexture", kTexture, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 3, 0, 1, 0,
    1, 0, 0, false},
   {"FlatViewOfAVolume", kTexture3D, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 0, 1, 0,
    0, false},
   {"CubeOfAFlatTexture", kTexture, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 4, 0, 1, 0, 2, 0,
    0, false},
   {"RenderTargetOfAVolumeIsOneMip", kTexture3D, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 3, 0,
    2, 0, 4, 0, 0, true},
   {"TextureViewOfABuffer", kBuffer, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 0, 1, 0,
    4, false},
   {"DepthViewOfABuffer", kBuffer, SHIM3D_VIEW_DS, SVGA3D_D24_UNORM_S8_UINT, 0, 0, 1, 0, 1, 0,
    4, false},
   {"BufferTargetPastTheEnd", kBuffer, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 0, 0, 1, 0, 1,
    250, 7, false},
};

class VkBadViewTest : public VkViewTest {
protected:
   void SetUp() override
   {
      VkViewTest::SetUp();
      // A failed ASSERT in the base SetUp returns from that function alone, so it has to be asked
      // for here before dev is used.
      if (HasFatalFailure()) {
         return;
      }
      // This texture has no UA bind flag, which is what the storage row needs in order to be
      // refused; the buffer has it.
      targets[kTexture] = Surface(SVGA3D_R8G8B8A8_UNORM, 2, kSrRt, 16, 16, 1, 3, 2);
      targets[kBuffer] = Surface(SVGA3D_BUFFER, 0, kSrRt | VKR_BIND_UA, 1024, 1, 1, 1, 1);
      targets[kDepth] = Surface(SVGA3D_D24_UNORM_S8_UINT, 2, VKR_BIND_DS, 16, 16, 1, 1, 1);
      targets[kTypeless] = Surface(SVGA3D_R8G8B8A8_TYPELESS, 2, kSrRt, 16, 16, 1, 1, 1);
      targets[kTexture3D] = Surface(SVGA3D_R8G8B8A8_UNORM, 3, kSrRt, 8, 8, 4, 2, 1);
   }

   static Shim3DViewDesc FromRow(const BadViewCase &c)
   {
      Shim3DViewDesc d = Desc(c.kind, c.format, c.dimension, c.firstMip, c.mipCount,
                              c.firstLayer, c.layerCount);
      d.words[4] = c.firstElement;
      d.words[5] = c.elementCount;
      return d;
   }

   /* A made view stays inside its surface and holds a device object. */
   static void ExpectInside(const VKRView *v, const VKRSurface *s, const char *what)
   {
      // Buffer views have no mips and may hold a VkBufferView in place of vkView, so the checks
      // below do not fit them.
      if ((s->flags & VKR_SURF_BUFFER) != 0) {
         return;
      }
      uint32_t mips = s->numMipLevels > 0 ? s->numMipLevels : 1;
      // Added in 64 bits so that a huge mipCount cannot wrap round to a small sum and pass.
      EXPECT_LE((uint64_t)v->firstMip + v->mipCount, mips) << what;
      EXPECT_GE(v->mipCount, 1u) << what;
      EXPECT_NE(v->vkView, VK_NULL_HANDLE) << what;
   }

   // Indexed by BadTarget. Slot kNoSurface stays null and is passed on as the absent surface.
   VKRSurface *targets[6] = {};
};

TEST_F(VkBadViewTest, EachDescriptionIsMadeOrRefused)
{
   // Surface() does not stop a test on failure, and a null target would make rows be refused for
   // the wrong reason.
   ASSERT_TRUE(targets[kTexture] && targets[kBuffer] && targets[kDepth] && targets[kTypeless] &&
               targets[kTexture3D]);
   // The typeless rows mean something just when the image was made for viewing in other formats of
   // its class.
   ASSERT_NE(targets[kTypeless]->flags & VKR_SURF_REINTERPRETABLE, 0);
   // With the extension an image is limited to the formats listed at its creation; this decides
   // one row below.
   bool haveList = dev->extensions.KHR_image_format_list != 0;
   for (const BadViewCase &c : kBadViews) {
      VKRSurface *s = targets[c.target];
      Shim3DViewDesc d = FromRow(c);
      // A refusal must leave the count as it was; a view counted before the checks ran would show
      // here.
      int32_t before = s != nullptr ? s->viewCount : 0;
      VKRView *v = VKR_DefineViewRecord(dev, s, &d);
      bool made = c.made;
      if (strcmp(c.name, "FormatOutsideTheImagesList") == 0 && !haveList) {
         made = true;   /* without a list the whole 32-bit class is allowed */
      }
      if (!made) {
         EXPECT_EQ(v, nullptr) << c.name;
         if (s != nullptr) {
            EXPECT_EQ(s->viewCount, before) << c.name;
         }
         if (v != nullptr) {
            // A view made against expectation is still destroyed, so that the later rows and the
            // teardown are not disturbed by it.
            VKRView_Destroy(dev, v);
         }
         continue;
      }
      ASSERT_NE(v, nullptr) << c.name << "\n" << log->Text();
      ExpectInside(v, s, c.name);
      VKRView_Destroy(dev, v);
   }
   EXPECT_TRUE(log->HasLine("Vulkan Renderer: View of format 68 on surface 0 refused: "
                            "mips outside the surface"))
      << log->Text();

   /* Through the backend table, an id with no surface behind it. */
   Shim3DViewDesc absent = FromRow(kBadViews[0]);
   // The highest id the table has room for, so the lookup stays in range and finds an empty slot.
   absent.sid = RENDEROPS_MAX_SURFACES - 1;
   EXPECT_EQ(vkrBackendOps.DefineView(&absent), nullptr);
   EXPECT_TRUE(log->HasLine("refused: no such surface")) << log->Text();
}

TEST_F(VkBadViewTest, SeededRandomDescriptionsNeverMakeAnInvalidView)
{
   ASSERT_TRUE(targets[kTexture] && targets[kBuffer] && targets[kDepth] && targets[kTypeless] &&
               targets[kTexture3D]);
   // The seed is fixed, so a failing row number can be run again in the same build. Adding or
   // reordering pick calls changes all the rows after them.
   std::mt19937 rng(74);
   auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
   const uint32_t formats[] = {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB,
                               SVGA3D_R32_UINT, SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R32_FLOAT,
                               SVGA3D_D24_UNORM_S8_UINT, SVGA3D_BUFFER, SVGA3D_R32_TYPELESS,
                               SVGA3D_B8G8R8A8_UNORM, 0, 250};
   const uint32_t counts[] = {0, 1, 2, 3, 5, 0x7FFFFFFF, 0xFFFFFFF0, kAll};
   // One value in three comes from the extremes, the others are 0 to 3. Mixing them puts a huge
   // count next to an ordinary first index, where a wrapping sum would slip through.
   auto anyCount = [&]() {
      return pick(3) == 0 ? counts[pick(sizeof counts / sizeof counts[0])] : pick(4);
   };
   uint32_t made = 0, refused = 0;
   for (int i = 0; i < 400; i++) {
      // 1 to 5 leaves out kNoSurface, so s can be read below without a check.
      BadTarget target = (BadTarget)(1 + pick(5));
      VKRSurface *s = targets[target];
      // Kind 4 and dimensions 6 and 7 are among the picks and are no valid values.
      Shim3DViewDesc d = Desc(pick(5), formats[pick(sizeof formats / sizeof formats[0])],
                              pick(8), anyCount(), anyCount(), anyCount(), anyCount());
      d.words[4] = pick(2) == 0 ? pick(300) : anyCount();
      d.words[5] = pick(2) == 0 ? pick(300) : anyCount();
      if (pick(2) == 0) {
         /* Half the rows stay near what the surface can give, to reach the makers. */
         static const uint32_t natural[] = {0, SVGA3D_R8G8B8A8_UNORM, SVGA3D_R32_UINT,
                                            SVGA3D_D24_UNORM_S8_UINT, SVGA3D_R32_UINT,
                                            SVGA3D_R8G8B8A8_UNORM};
         static const uint32_t dims[] = {0, 2, 0, 2, 2, 3};
         // The depth surface gets a depth-stencil view; the others take one of the first two
         // kinds. For the buffer, whose entry in dims is 0, the dimension becomes 0 or 5.
         d.kind = target == kDepth ? (uint32_t)SHIM3D_VIEW_DS : pick(2);
         d.format = natural[target];
         d.dimension = dims[target] == 0 ? pick(2) * 5 : dims[target];
         d.words[0] = pick(3);
         d.words[1] = pick(4);
         d.words[2] = pick(3);
         d.words[3] = pick(4);
         // The buffer has 256 elements of four bytes, so a few of these starts lie just past its
         // end.
         d.words[4] = pick(260);
         d.words[5] = pick(8);
      }
      d.words[6] = pick(8);
      d.flag = (uint8_t)pick(2);
      std::string what = "row " + std::to_string(i);
      int32_t before = s->viewCount;
      VKRView *v = VKR_DefineViewRecord(dev, s, &d);
      if (v == nullptr) {
         // The count is compared with its value before this row, and made views are destroyed at
         // the end of theirs, so a leak is pinned to the row that caused it.
         EXPECT_EQ(s->viewCount, before) << what;
         refused++;
         continue;
      }
      made++;
      ExpectInside(v, s, what.c_str());
      VKRView_Destroy(dev, v);
   }
   // Guards the test itself: if nearly all rows were refused, or nearly all made, one of the two
   // paths would hardly have been tried.
   EXPECT_GT(made, 10u);
   EXPECT_GT(refused, 10u);
}

}  // namespace
