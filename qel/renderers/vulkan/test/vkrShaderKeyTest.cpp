/*
 * Shader variant keys and stream-output records of the Vulkan renderer,
 * built from state rows without a device: what changes a key and what
 * leaves it alone, the push-constant packing, the extra-constant layout,
 * and how guest stream-output declarations are merged and checked.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "logLines.h"
#include "qelMemEnvironment.h"
#include "shim3D.h"
#include "vkrDevice.h"
#include "vkrShader.h"
#include "vkrStreamOut.h"
#include "vkrSurface.h"
#include "vkrView.h"

namespace {

/* A device record with only the limits the key builders read. */
std::unique_ptr<VKRDevice>
Device(uint32_t pushBytes = 128)
{
   // The zeroing makes each limit and extension not set below read as 0, so a test that needs
   // another one has to set it on the returned record.
   auto dev = std::make_unique<VKRDevice>();
   memset(dev.get(), 0, sizeof *dev);
   dev->pushConstantBytes = pushBytes;
   dev->props.limits.maxPerStageDescriptorUniformBuffers = 15;
   // LongDeclarationsAreCutAndWideStridesLogged passes a stride of 516, just above this 512, to
   // provoke the log line.
   dev->transformFeedbackProps.maxTransformFeedbackBufferDataStride = 512;
   // Stream output is on by default here. StreamOutputReachesOnlyTheLastStageBeforeRasterization
   // clears the flag later to see the record leave the key.
   dev->extensions.EXT_transform_feedback = 1;
   return dev;
}

/* A shader that declares nothing. */
VKRShader
Shader(uint32_t stage)
{
   VKRShader s;
   memset(&s, 0, sizeof s);
   s.stage = stage;
   // Highest indices are inclusive, so the 0 left by memset would declare register 0 in each file.
   // Only -1 stands for a file without registers, and a test then raises just the entries it
   // needs.
   for (int16_t &h : s.scan.highestIndex) {
      h = -1;
   }
   return s;
}

// Gives a zeroed state: no views, no blend state, no stream output, and a first UAV slot of 0.
// Tests fill in only the fields under test.
std::unique_ptr<Shim3DState>
State()
{
   auto st = std::make_unique<Shim3DState>();
   memset(st.get(), 0, sizeof *st);
   return st;
}

// Builds a vertex key from inputs that ask for nothing: no fed inputs, no patch slot (-1) and no
// emulated attributes. The 0xAB fill comes first so that any byte the builder leaves unwritten,
// padding included, shows up in a later memcmp.
VKRShaderKey
VertexKey(const VKRDevice *dev, const VKRShader &sh, const Shim3DState *st,
          uint32_t *pushOffset)
{
   const uint8_t codes[32] = {};
   const uint32_t slots[8] = {}, rates[8] = {};
   const uint8_t perVertex[8] = {};
   VKRShaderKey key;
   memset(&key, 0xAB, sizeof key);
   VKRShader_VertexKey(dev, &sh, nullptr, st, codes, 0, 0, 0, pushOffset, -1, 0, nullptr,
                       nullptr, slots, perVertex, rates, &key);
   return key;
}

// Compares the whole struct rather than field by field, so padding has to be zero as well. The
// patch slot is the one exception because 0 is a usable slot and cannot stand for "none".
bool
OnlyPatchSlotSet(const VKRShaderKey &key)
{
   VKRShaderKey expect;
   memset(&expect, 0, sizeof expect);
   expect.patchSlot = VKR_NO_PATCH_SLOT;
   return memcmp(&key, &expect, sizeof key) == 0;
}

// Checks the builders that should yield an empty key, then the two fixed keys for blits. The key
// is refilled with 0x5A before each of the empty builders; without that, the result of the
// previous one would satisfy the check.
TEST(VKRShaderKeyTest, EmptyAndFixedKeysAreZeroButThePatchSlot)
{
   auto dev = Device();
   VKRShader vs = Shader(URGO_STAGE_VERT);
   uint32_t push = 0;
   // A null state is accepted by the vertex and compute builders, and the running push offset
   // stays at 0 since the shader declares no constants.
   EXPECT_TRUE(OnlyPatchSlotSet(VertexKey(dev.get(), vs, nullptr, &push)));
   EXPECT_EQ(push, 0u);

   VKRShader cs = Shader(URGO_STAGE_COMP);
   VKRShaderKey key;
   memset(&key, 0x5A, sizeof key);
   VKRShader_ComputeKey(dev.get(), &cs, nullptr, &key);
   EXPECT_TRUE(OnlyPatchSlotSet(key));
   memset(&key, 0x5A, sizeof key);
   VKRShader_EmptyKey(&key);
   EXPECT_TRUE(OnlyPatchSlotSet(key));
   memset(&key, 0x5A, sizeof key);
   VKRShader_EmptyHullKey(&key);
   EXPECT_TRUE(OnlyPatchSlotSet(key));

   // With 32 inputs the mask has to be all ones. This is the edge case, because shifting a 32-bit
   // one by 32 places is undefined in C++.
   vs.inputCount = 32;
   VKRShader_BlitVertexKey(&vs, &key);
   EXPECT_EQ(key.fedInputs, 0xFFFFFFFFu);
   // The stage area holds one code per input in a vertex key. Inputs 3 and 4 are both fed, yet the
   // blit key gives them the different codes 1 and 0.
   EXPECT_EQ(key.stageArea.bytes[3], 1);
   EXPECT_EQ(key.stageArea.bytes[4], 0);
   // The same vertex record is passed on purpose of brevity: it declares no resources, yet four
   // come out as bound, so this key's resource mask is fixed and not taken from the shader.
   VKRShader_BlitPixelKey(&vs, &key);
   EXPECT_EQ(key.boundResources[0], 0xFu);
   EXPECT_EQ(key.stageArea.ps.targetClass[0], 1);
}

/* Views and the surfaces behind them, owned by the test. */
struct Views {
   VKRSurface surfaces[4];
   VKRView views[4];
   // Each view points at the surface of the same index inside this object. A copied Views would
   // still point into the original, so the rows receive it by pointer.
   Views()
   {
      memset(surfaces, 0, sizeof surfaces);
      memset(views, 0, sizeof views);
      for (int i = 0; i < 4; i++) {
         views[i].surface = &surfaces[i];
         views[i].viewType = VK_IMAGE_VIEW_TYPE_2D;
         // Set after the memset so that the base view has no conversion, and the YcbcrViewAtSlot0
         // row differs from it in this field alone.
         views[i].ycbcrIndex = VKR_NO_YCBCR_CONVERSION;
         surfaces[i].sampleCount = 1;
      }
   }
};

// One change applied to an otherwise equal set of views and state, with the verdict on whether the
// key bytes must differ. The change is a plain function pointer, so the lambdas in the table
// cannot capture anything.
struct ResourceRow {
   const char *name;
   void (*change)(Views *v, Shim3DState *st);
   bool changesKey;
};

// In the base build views[0] sits at slot 0 and slot 1 is empty; views[2] is a spare that the
// first two rows bind. The shader declares slots 0 and 1 only.
const ResourceRow kResourceRows[] = {
   {"ViewAtUndeclaredSlot", [](Views *v, Shim3DState *st) {
       // Slot 5 lies beyond the two declared resources, so the binding must not split the shader
       // into another variant.
       st->shaderResources[URGO_STAGE_FRAG][5] = &v->views[2];
    }, false},
   {"ViewAtDeclaredSlot", [](Views *v, Shim3DState *st) {
       // Slot 1 is declared but empty in the base build, so this goes from one bound resource to
       // two.
       st->shaderResources[URGO_STAGE_FRAG][1] = &v->views[2];
    }, true},
   {"MultisampledSurface", [](Views *v, Shim3DState *) { v->surfaces[0].sampleCount = 4; },
    true},
   {"ArrayedView", [](Views *v, Shim3DState *) {
       v->views[0].viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    }, true},
   {"MinLodBelowFirstMip", [](Views *v, Shim3DState *) {
       // A clamp at 1.0 has no effect on a view that starts at mip 2. The next row clamps at 1.5
       // with the view starting at mip 0, where the shader does need to know.
       v->surfaces[0].minLod = 1.0f;
       v->views[0].firstMip = 2;
    }, false},
   {"MinLodAboveFirstMip", [](Views *v, Shim3DState *) { v->surfaces[0].minLod = 1.5f; }, true},
   {"YcbcrViewAtSlot0", [](Views *v, Shim3DState *) { v->views[0].ycbcrIndex = 3; }, true},
   {"DepthStateOnly", [](Views *, Shim3DState *st) { st->rs.zWriteEnable = 1; }, false},
   {"BufferViewIgnoresSamples", [](Views *v, Shim3DState *) {
       // Two fields change here and the key still has to stay equal: a buffer view has no samples,
       // and its type alone adds nothing to the key.
       v->views[0].viewType = VKR_VIEW_TYPE_BUFFER;
       v->surfaces[0].sampleCount = 4;
    }, false},
};

class ResourceKeyTest : public ::testing::TestWithParam<ResourceRow> {};

// Builds one key with the row's change and one without, then compares the bytes. A missed
// difference would reuse a wrong variant, and a needless one would translate the same shader
// again.
TEST_P(ResourceKeyTest, ChangesTheKeyOnlyWhenTheShaderCanSeeIt)
{
   auto dev = Device();
   VKRShader ps = Shader(URGO_STAGE_FRAG);
   ps.resourceCount = 2;
   ps.scan.resourceDims[0] = URGO_DIM_2D;
   ps.scan.resourceDims[1] = URGO_DIM_2D;
   VKRRenderTargetSummary summary = {};
   summary.targetClass[0] = 1;
   summary.sampleCount = 1;

   // Each call starts from fresh views, a fresh state and a push offset of 0, so nothing carries
   // over from the base build. The views and the state are gone once it returns, and the
   // comparison rests on the key's own bytes.
   auto build = [&](bool changed) {
      Views v;
      auto st = State();
      st->shaderResources[URGO_STAGE_FRAG][0] = &v.views[0];
      if (changed) {
         GetParam().change(&v, st.get());
      }
      uint32_t push = 0;
      VKRShaderKey key;
      memset(&key, 0x11, sizeof key);
      VKRShader_PixelKey(dev.get(), &ps, nullptr, st.get(), &summary, &push, &key);
      return key;
   };
   VKRShaderKey base = build(false);
   VKRShaderKey changed = build(true);
   // The comparison covers VKR_SHADER_KEY_BYTES, the same span that is hashed for the file name of
   // a dumped module.
   EXPECT_EQ(memcmp(&base, &changed, VKR_SHADER_KEY_BYTES) != 0, GetParam().changesKey);
   // Only bit 0 is set, which shows that the base build really saw the view at slot 0.
   EXPECT_EQ(base.boundResources[0], 1u);
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores only.
INSTANTIATE_TEST_SUITE_P(Rows, ResourceKeyTest, ::testing::ValuesIn(kResourceRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(VKRShaderKeyTest, PushConstantsPlaceWhatFitsAndSkipTheRest)
{
   /* 6 CONST (96 bytes) fit in 128, 3 CONSTBOOL would reach 144, the 2-register block fits. */
   auto dev = Device(128);
   // The running offset is both input and output: each stage starts at the value the previous one
   // left, and the stages share one limit.
   VKRShader vs = Shader(URGO_STAGE_VERT);
   vs.constKinds = VKR_CONST_KIND_CONST | VKR_CONST_KIND_BOOL;
   // Index 5 means six registers of 16 bytes, and index 2 below means three.
   vs.scan.highestIndex[URGO_FILE_CONST] = 5;
   vs.scan.highestIndex[URGO_FILE_CONSTBOOL] = 2;
   VKRShaderKey key;
   VKRShader_EmptyKey(&key);
   // Two registers are 32 bytes, and 96 + 32 is exactly 128. A block that ends on the limit still
   // fits, and the skipped bool block does not stop later kinds from being tried.
   key.extraConstantRegs = 2;
   uint32_t push = 0;
   VKRShader_KeyPushConstants(dev.get(), &vs, &push, &key);
   EXPECT_EQ(key.pushKinds, VKR_CONST_KIND_CONST | VKR_CONST_KIND_EXTRA);
   EXPECT_EQ(key.pushSize, 128);
   EXPECT_EQ(key.pushOffset, 0);
   EXPECT_EQ(push, 128u);

   /* The next stage starts where this one ended; nothing fits any more. */
   VKRShaderKey next;
   VKRShader_EmptyKey(&next);
   VKRShader_KeyPushConstants(dev.get(), &vs, &push, &next);
   // When nothing is placed the key's own offset stays 0 rather than 128, so stages without push
   // constants do not get different keys because of what ran before them.
   EXPECT_EQ(next.pushKinds, 0);
   EXPECT_EQ(next.pushOffset, 0);
   EXPECT_EQ(push, 128u);

   /* Shaders defined from SPIR-V carry their own constant layout. */
   vs.fromSpirv = 1;
   // The offset goes back to 0 so that lack of room cannot be the reason for the empty result.
   push = 0;
   VKRShaderKey spirv;
   VKRShader_EmptyKey(&spirv);
   VKRShader_KeyPushConstants(dev.get(), &vs, &push, &spirv);
   EXPECT_EQ(spirv.pushKinds, 0);

   /* A limit above 1024 bytes is clamped. */
   auto big = Device(4096);
   VKRShader huge = Shader(URGO_STAGE_VERT);
   huge.constKinds = VKR_CONST_KIND_CONST;
   // Index 64 gives 65 registers. They would fit in the 4096 bytes of this device, so only the
   // clamp can reject them.
   huge.scan.highestIndex[URGO_FILE_CONST] = 64;   /* 1040 bytes */
   push = 0;
   VKRShaderKey clamped;
   VKRShader_EmptyKey(&clamped);
   VKRShader_KeyPushConstants(big.get(), &huge, &push, &clamped);
   EXPECT_EQ(clamped.pushKinds, 0);
}

// Group 0 belongs to dynCb, group 1 to minLod and group 2 to the slices; an absent group gives -1,
// and index 3 gives the total length in registers. In the first row 0x10 has bit 4 as its highest,
// which takes two registers at one per four slots, so group 1 starts at 2 and the total is 4. In
// the last row bit 15 needs four registers.
TEST(VKRShaderKeyTest, ExtraConstantGroupsFollowEachOther)
{
   const struct {
      uint16_t dynCb;
      uint32_t uav3D, minLod;
      uint64_t slices;
      int32_t expect[4];
   } rows[] = {
      {0x10, 0, 5, 0, {0, 2, -1, 4}},
      {0, 0, 0, 0, {-1, -1, -1, 0}},
      {0x1, 2, 0, 0x6, {0, -1, 1, 3}},
      {0, 3, 1, 0x1, {-1, 0, 1, 4}},
      {0x8000, 0, 0, 0, {0, -1, -1, 4}},
   };
   for (const auto &r : rows) {
      for (uint32_t which = 0; which < 4; which++) {
         EXPECT_EQ(VKRShader_ExtraConstantOffset(r.dynCb, r.uav3D, r.minLod, r.slices, which),
                   r.expect[which])
            << "mask " << r.dynCb << " which " << which;
      }
   }
}

// Index 4 is the first one past the total. The statement runs in a child process, and the pattern
// leaves the source line open so that edits to the implementation do not break it.
TEST(VKRShaderKeyDeathTest, UnknownExtraConstantGroupIsNotImplemented)
{
   EXPECT_DEATH(VKRShader_ExtraConstantOffset(0, 0, 0, 0, 4),
                "NOT_IMPLEMENTED qel/renderers/vulkan/vkrShader:[0-9]+\n");
}

TEST(VKRShaderKeyTest, UavsFollowTheArrayAndTheShaderMasks)
{
   auto dev = Device();
   VKRShader ps = Shader(URGO_STAGE_FRAG);
   // Slots 0 to 3 are in range, but slot 1 keeps a zero dimension and so counts as undeclared.
   ps.uavCount = 4;
   ps.scan.uavDims[0] = URGO_DIM_2D;
   ps.scan.uavDims[2] = URGO_DIM_BUFFER;
   ps.scan.uavDims[3] = URGO_DIM_3D;
   // Bit 2 is the buffer slot. Its view carries the counter flag too, so both sides agree on the
   // counter.
   ps.scan.uavCounters = 0x4;
   VKRSurface surf = {};
   VKRView buffer = {}, image = {}, sliced = {};
   buffer.viewType = VKR_VIEW_TYPE_BUFFER;
   buffer.dsFlags = VKR_VIEW_UA_COUNTER;
   buffer.format = 0x2A;
   buffer.surface = &surf;
   image.viewType = VK_IMAGE_VIEW_TYPE_2D;
   image.format = 0x11;
   image.surface = &surf;
   // Same view as the image except for the partial slice range. It is bound at slot 3, which the
   // shader declares as 3D, and that gives bit 3 in uav3DSlices.
   sliced = image;
   sliced.partialSlices = 1;
   auto st = State();
   /* The array starts at slot 1: slot 0 lies below it and stays unbound. */
   st->firstUASlot = 1;
   st->uaViews[0] = &image;   /* slot 1: not declared */
   st->uaViews[1] = &buffer;  /* slot 2 */
   st->uaViews[2] = &sliced;  /* slot 3 */
   VKRRenderTargetSummary summary = {};
   uint32_t push = 0;
   VKRShaderKey key;
   VKRShader_PixelKey(dev.get(), &ps, nullptr, st.get(), &summary, &push, &key);
   // Array entry i is slot i + 1 here. Slot 0 is unbound and slot 1 undeclared, which leaves bits
   // 2 and 3, or 0xC.
   EXPECT_EQ(key.uavMask, 0xCu);
   EXPECT_EQ(key.uavBufferMask, 0x4u);
   EXPECT_EQ(key.uavCounterMask, 0x4u);
   EXPECT_EQ(key.uav3DSlices, 0x8u);
   EXPECT_EQ(key.uavFormat[0], 0);
   // A view with format 0x11 is bound at slot 1, but its format stays out of the key because the
   // shader does not declare the slot.
   EXPECT_EQ(key.uavFormat[1], 0);
   EXPECT_EQ(key.uavFormat[2], 0x2A);
   EXPECT_EQ(key.uavFormat[3], 0x11);

   /* A patch slot is a bound buffer UAV of its own. */
   VKRShader vs = Shader(URGO_STAGE_VERT);
   const uint8_t codes[32] = {};
   const uint32_t slots[8] = {}, rates[8] = {};
   const uint8_t perVertex[8] = {};
   VKRShaderKey vkey;
   // This shader declares no UAVs and the state is null, so the bits can only come from patch slot
   // 7: 1 << 7 is 0x80.
   VKRShader_VertexKey(dev.get(), &vs, nullptr, nullptr, codes, 0, 0, 0, &push, 7, 0, nullptr,
                       nullptr, slots, perVertex, rates, &vkey);
   EXPECT_EQ(vkey.patchSlot, 7);
   EXPECT_EQ(vkey.uavMask, 0x80u);
   EXPECT_EQ(vkey.uavBufferMask, 0x80u);
}

TEST(VKRShaderKeyTest, VertexKeyLimitsMasksToTheShaderInputs)
{
   auto dev = Device();
   VKRShader vs = Shader(URGO_STAGE_VERT);
   vs.inputCount = 3;
   // The shader reads inputs 0 and 2. Input 1 lies below the input count but is not read.
   vs.scan.inputMask = 0x5;
   uint8_t codes[32] = {};
   codes[0] = 2;
   codes[1] = 3;
   codes[2] = 1;
   // The distinct buffer slots are 4 and 6, and an emulated attribute is stored as an index into
   // this list. Slot 6 is found at index 1, while slot 9 is not in the list and gets 8, the length
   // of the array.
   const uint32_t slots[8] = {4, 6, 0, 0, 0, 0, 0, 0};
   const uint32_t rates[8] = {0, 3, 0, 0, 0, 0, 0, 0};
   const uint8_t perVertex[8] = {1, 0, 0, 0, 0, 0, 0, 0};
   const uint8_t regs[2] = {0, 2};
   const uint8_t emulated[2] = {6, 9};
   uint32_t push = 0;
   VKRShaderKey key;
   // Both masks are cut to the inputs read: 0xF & 0x5 is 0x5 for the fed inputs, and 0x6 & 0x5 is
   // 0x4 for the flags.
   VKRShader_VertexKey(dev.get(), &vs, nullptr, nullptr, codes, 0xF, 0x6, 1, &push, -1, 2, regs,
                       emulated, slots, perVertex, rates, &key);
   EXPECT_EQ(key.fedInputs, 0x5u);
   EXPECT_EQ(key.inputFlags, 0x4u);
   EXPECT_EQ(key.stageArea.bytes[0], 2);
   EXPECT_EQ(key.stageArea.bytes[1], 0);   /* not read by the shader */
   EXPECT_EQ(key.stageArea.bytes[2], 1);
   EXPECT_EQ(key.emulatedCount, 2);
   EXPECT_EQ(key.emulatedSlotIndex[0], 1);
   EXPECT_EQ(key.emulatedSlotIndex[1], 8);   /* not among the distinct slots */
   EXPECT_EQ(key.slotStepRate[1], 3u);
   EXPECT_EQ(key.pointMode, 1);
}

TEST(VKRShaderKeyTest, FragmentKeyFollowsTargetsSamplesAndBlend)
{
   auto dev = Device();
   VKRShader ps = Shader(URGO_STAGE_FRAG);
   ps.scan.rasterizerSampleInfo = 1;
   ps.scan.rasterizerSamplePosition = 1;
   // Index 0 declares the coverage-mask input, and the key then carries the coverage of the
   // summary.
   ps.scan.highestIndex[URGO_FILE_INPUT_COVERAGE_MASK] = 0;
   VKRRenderTargetSummary summary = {};
   summary.targetClass[0] = 3;
   summary.coverage = 0x00F0;
   summary.srgbTargets = 0x3;
   summary.alphaOnlyTargets = 0x2;
   summary.sampleCount = 4;
   auto st = State();
   // The fourth value turns on dual-source blending and the third, used further down, alpha to
   // coverage. The state keeps a pointer to this local, so a later assignment to it takes effect
   // without binding it again.
   VKRBlendKeyFacts blend = {0, 0, 0, 1};
   st->blendState = &blend;
   uint32_t push = 0;
   VKRShaderKey key;
   VKRShader_PixelKey(dev.get(), &ps, nullptr, st.get(), &summary, &push, &key);
   EXPECT_EQ(key.stageArea.ps.sampleInfoCount, 4);
   EXPECT_EQ(key.stageArea.ps.samplePosCount, 4);
   EXPECT_EQ(key.stageArea.ps.dualSource, 1);
   // With dual-source blending the second output feeds target 0 as well and takes over its class,
   // 3.
   EXPECT_EQ(key.stageArea.ps.targetClass[1], 3);
   // Target 1 has no class in the summary, and bit 1 of both masks stays out of the key: 0x3
   // becomes 0x1 and 0x2 becomes 0.
   EXPECT_EQ(key.stageArea.ps.srgbTargets, 0x1);
   EXPECT_EQ(key.stageArea.ps.alphaOnlyTargets, 0x0);
   EXPECT_EQ(key.stageArea.ps.coverage, 0x00F0);

   /* The centre pattern keeps sample positions at the centre; A2C needs a target class. */
   summary.centerPattern = 1;
   summary.targetClass[0] = 0;
   blend = {0, 0, 1, 0};
   VKRShader_PixelKey(dev.get(), &ps, nullptr, st.get(), &summary, &push, &key);
   // The sample count is still 4, so this 1 comes from the centre pattern alone.
   EXPECT_EQ(key.stageArea.ps.samplePosCount, 1);
   EXPECT_EQ(key.stageArea.ps.targetClass[0], 1);
   EXPECT_EQ(key.stageArea.ps.dualSource, 0);

   /* Point sprites replace the interface inputs on point lists. */
   ps.interfaceMask = 0x6;
   st->rs.pointSpriteEnable = 1;
   st->topology = 2;   /* POINTLIST */
   VKRShader_PixelKey(dev.get(), &ps, nullptr, st.get(), &summary, &push, &key);
   EXPECT_EQ(key.stageArea.ps.pointSpriteMask, 0x6u);
   // The unlinked mask has four bits per input, one for each component. Inputs 1 and 2 cover bits
   // 4 to 11, which is 0xFF0.
   EXPECT_EQ(key.unlinkedInputs[0], 0xFF0u);
   st->topology = 3;   /* LINELIST, even with point fill */
   st->rs.fillMode = 1;
   VKRShader_PixelKey(dev.get(), &ps, nullptr, st.get(), &summary, &push, &key);
   // The key still held 0x6 from the build before and is not cleared in between, so the 0 also
   // shows that the builder rewrites a key that was in use.
   EXPECT_EQ(key.stageArea.ps.pointSpriteMask, 0u);
}

TEST(VKRShaderKeyTest, InputsUnlinkedFromThePreviousStage)
{
   VKRShader vs = Shader(URGO_STAGE_VERT);
   VKRShader ps = Shader(URGO_STAGE_FRAG);
   ps.inputCount = 2;
   for (int c = 0; c < 4; c++) {
      ps.scan.inputSemantics[0][c] = URGO_SEM_POSITION;
      vs.scan.outputSemantics[0][c] = URGO_SEM_POSITION;
      ps.scan.inputSemantics[1][c] = URGO_SEM_GENERIC;
      // Output 1 writes GENERIC in x and y but COLOR in z and w, while the fragment shader expects
      // GENERIC in x, y and z. Only z is missing, at bit 1 * 4 + 2 = 6.
      vs.scan.outputSemantics[1][c] = c < 2 ? URGO_SEM_GENERIC : URGO_SEM_COLOR;
   }
   ps.scan.inputSemantics[1][3] = URGO_SEM_COLOR;   /* not a linked semantic */
   VKRShaderKey key;
   VKRShader_EmptyKey(&key);
   VKRShader_MarkUnlinkedInputs(&vs, &ps, &key);
   EXPECT_EQ(key.unlinkedInputs[0], 1u << 6);
   EXPECT_EQ(key.unlinkedInputs[1], 0u);
}

TEST(VKRShaderKeyTest, StreamOutputReachesOnlyTheLastStageBeforeRasterization)
{
   auto dev = Device();
   VKRStreamOutputDecl decl = {0, 1, 0xF, {}, 0};
   VKRStreamOutput *so = VKR_DefineStreamOutput(dev.get(), 1, 0, 0, nullptr, &decl);
   auto st = State();
   st->streamOut = so;
   VKRShader vs = Shader(URGO_STAGE_VERT);
   VKRShader gs = Shader(URGO_STAGE_GEOM);
   VKRShader ps = Shader(URGO_STAGE_FRAG);
   const uint8_t codes[32] = {};
   const uint32_t slots[8] = {}, rates[8] = {};
   const uint8_t perVertex[8] = {};
   uint32_t push = 0;
   VKRShaderKey key;
   // A geometry shader follows, so the vertex shader is not the last stage before rasterization
   // and must not capture.
   VKRShader_VertexKey(dev.get(), &vs, &gs, st.get(), codes, 0, 0, 0, &push, -1, 0, nullptr,
                       nullptr, slots, perVertex, rates, &key);
   EXPECT_EQ(key.streamOut, nullptr);
   VKRShader_VertexKey(dev.get(), &vs, &ps, st.get(), codes, 0, 0, 0, &push, -1, 0, nullptr,
                       nullptr, slots, perVertex, rates, &key);
   EXPECT_EQ(key.streamOut, so);
   EXPECT_EQ(key.streamOutCount, 1);
   // The geometry shader captures whatever precedes it; no stage after it is given here.
   VKRShader_GeometryKey(dev.get(), &gs, &vs, nullptr, st.get(), 0, &push, -1, &key);
   EXPECT_EQ(key.streamOut, so);
   // Without the extension the record and its stride count are both left out, so the variant is
   // the same as without stream output.
   dev->extensions.EXT_transform_feedback = 0;
   VKRShader_GeometryKey(dev.get(), &gs, &vs, nullptr, st.get(), 0, &push, -1, &key);
   EXPECT_EQ(key.streamOut, nullptr);
   EXPECT_EQ(key.streamOutCount, 0);
   VKRStreamOutput_Release(so);
}

/*
 * Stream-output declarations.
 */

struct StreamOutRow {
   const char *name;
   std::vector<VKRStreamOutputDecl> decls;
   std::vector<uint32_t> strides;
   std::vector<VKRStreamOutputEntry> expect;
   // Strides are in bytes. A slot with neither a declaration nor a given stride expects 0.
   uint16_t expectStrides[4];
   // One more than the highest slot in use, not the number of slots used: a single declaration for
   // slot 3 gives 4.
   uint8_t slotCount;
};

// The empty braces zero the member between the mask and the stream.
VKRStreamOutputDecl
D(uint32_t slot, uint32_t reg, uint8_t mask, uint32_t stream = 0)
{
   return {slot, reg, mask, {}, stream};
}

// Each mask bit is one component of 4 bytes. Masks 0x1 and 0x6 touch and merge into 0x7, 12 bytes,
// while 0x1 and 0x4 leave a gap and stay two entries, 8 bytes. A stride of 65540 would wrap to 4
// in sixteen bits, so it saturates at 0xFFFF. In the last row slot 4, register 32 and stream 4 are
// each one past the end, and slot 3, register 31, stream 3 is the highest that passes.
const StreamOutRow kStreamOutRows[] = {
   {"ContinuingMasksMerge", {D(0, 2, 0x1), D(0, 2, 0x6)}, {}, {{0, 2, 0x7, 0}}, {12, 0, 0, 0},
    1},
   {"GapsStayApart", {D(0, 2, 0x1), D(0, 2, 0x4)}, {}, {{0, 2, 0x1, 0}, {0, 2, 0x4, 0}},
    {8, 0, 0, 0}, 1},
   {"OtherStreamStaysApart", {D(0, 2, 0x1), D(0, 2, 0x2, 1)}, {},
    {{0, 2, 0x1, 0}, {0, 2, 0x2, 1}}, {8, 0, 0, 0}, 1},
   {"ZeroStrideFallsBackToAccumulated", {D(0, 1, 0xF), D(1, 3, 0x3)}, {20, 0},
    {{0, 1, 0xF, 0}, {1, 3, 0x3, 0}}, {20, 8, 0, 0}, 2},
   {"StridesBeyondTheCountAreAccumulated", {D(2, 0, 0xF)}, {64},
    {{2, 0, 0xF, 0}}, {64, 0, 16, 0}, 3},
   {"StridesWiderThanSixteenBitsSaturate", {D(0, 0, 0xF), D(1, 1, 0xF)}, {65540, 0x20010},
    {{0, 0, 0xF, 0}, {1, 1, 0xF, 0}}, {0xFFFF, 0xFFFF, 0, 0}, 2},
   {"BadSlotStreamAndRegisterAreDropped",
    {D(4, 0, 0xF), D(0, 32, 0xF), D(0, 1, 0xF, 4), D(3, 31, 0x8, 3)}, {},
    {{3, 31, 0x8, 3}}, {0, 0, 0, 4}, 4},
};

class StreamOutTest : public ::testing::TestWithParam<StreamOutRow> {};

TEST_P(StreamOutTest, MergesAndStrides)
{
   auto dev = Device();
   const StreamOutRow &r = GetParam();
   VKRStreamOutput *so = VKR_DefineStreamOutput(dev.get(), (uint32_t)r.decls.size(),
                                                (uint32_t)r.strides.size(), 0, r.strides.data(),
                                                r.decls.data());
   // Must be an ASSERT: the loop below indexes the entries by the expected count.
   ASSERT_EQ(so->entryCount, r.expect.size());
   for (size_t i = 0; i < r.expect.size(); i++) {
      // The four bytes are slot, register, mask and stream, compared in one go.
      EXPECT_EQ(memcmp(&so->entries[i], &r.expect[i], 4), 0) << "entry " << i;
   }
   for (int s = 0; s < 4; s++) {
      EXPECT_EQ(so->strides[s], r.expectStrides[s]) << "slot " << s;
   }
   EXPECT_EQ(so->slotCount, r.slotCount);
   EXPECT_EQ(so->refCount, 1u);
   VKRStreamOutput_Release(so);
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamOutTest, ::testing::ValuesIn(kStreamOutRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(VKRStreamOutputTest, LongDeclarationsAreCutAndWideStridesLogged)
{
   auto dev = Device();
   std::vector<VKRStreamOutputDecl> decls;
   for (uint32_t i = 0; i < 600; i++) {
      // Neighbouring declarations alternate between two slots, so none continues the one before it
      // and no merging hides the cut at 512.
      decls.push_back(D(i % 2, i % 32, 0x1));
   }
   VKRStreamOutput *so = VKR_DefineStreamOutput(dev.get(), 600, 0, 0, nullptr, decls.data());
   EXPECT_EQ(so->entryCount, 512u);
   // Of the 512 entries kept, half belong to slot 0, each with one component of 4 bytes. The 88
   // declarations that were cut add nothing to the stride.
   EXPECT_EQ(so->strides[0], 256 * 4);
   VKRStreamOutput_Release(so);

   nvltest::LogLines *log = nvltest::LogLines::Shared();
   // The log is shared between tests, so only lines added after this mark may count.
   size_t mark = log->lines.size();
   const uint32_t stride = 516;
   VKRStreamOutputDecl one = D(0, 0, 0xF);
   so = VKR_DefineStreamOutput(dev.get(), 1, 1, 0, &stride, &one);
   // The stride is only reported and not reduced to the limit.
   EXPECT_EQ(so->strides[0], 516);
   bool found = false;
   {
      // The lock is held just for the scan and released before the record is freed.
      std::lock_guard<std::mutex> g(log->lock);
      for (size_t i = mark; i < log->lines.size(); i++) {
         found |= log->lines[i].find("Vulkan Renderer:  streamOutputStrideInBytes(516) exceeds "
                                     "maximum xfb data size(512). Intended xfb capture is not "
                                     "guaranteed.") != std::string::npos;
      }
   }
   EXPECT_TRUE(found);
   VKRStreamOutput_Release(so);
}

TEST(VKRStreamOutputTest, EqualRecordsAndReferences)
{
   auto dev = Device();
   VKRStreamOutputDecl decl[2] = {D(0, 1, 0x3), D(1, 2, 0xF)};
   VKRStreamOutput *a = VKR_DefineStreamOutput(dev.get(), 2, 0, 0, nullptr, decl);
   VKRStreamOutput *b = VKR_DefineStreamOutput(dev.get(), 2, 0, 0, nullptr, decl);
   VKRStreamOutput_AddRef(a);
   EXPECT_EQ(a->refCount, 2u);
   // The two records have different addresses and different reference counts, so equality looks at
   // the contents only.
   EXPECT_TRUE(VKRStreamOutput_Equal(a, b));
   EXPECT_FALSE(VKRStreamOutput_Equal(a, nullptr));
   // Same declarations, but the fourth argument differs, and that alone makes the records unequal.
   VKRStreamOutput *c = VKR_DefineStreamOutput(dev.get(), 2, 0, 1, nullptr, decl);
   EXPECT_FALSE(VKRStreamOutput_Equal(a, c));
   VKRStreamOutput_Release(a);
   VKRStreamOutput_Release(a);   /* the last reference frees it: the leak check sees to it */
   VKRStreamOutput_Release(b);
   VKRStreamOutput_Release(c);
   VKRStreamOutput_Release(nullptr);
}

}  // namespace
