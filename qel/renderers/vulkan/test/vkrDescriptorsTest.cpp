/*
 * Descriptor-set layouts, sets and updates of the Vulkan renderer on
 * lavapipe under the validation layer: layouts cached by key, sets
 * recycled oldest first once their command buffer completes, the entry
 * table's limit after a reset, and the writes of a stage's buffers,
 * views and samplers into a set of its variant's layout.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "urgoEmit.h"
#include "urgoText.h"
#include "vkrDescriptors.h"
#include "vkrLavapipe.h"
#include "vkrRenderOps.h"
#include "vkrShader.h"
#include "vkrSurface.h"
#include "vkrView.h"

namespace {

// Exercises the descriptor layout cache and its sets on a live device, from packing a layout key
// to writing a shader variant's resources. The tests hand VKRDescriptorSet_Acquire made-up command
// buffer numbers, so a set counts as in flight or finished without a submission. The stage tests
// follow one path: program text, shader, key, variant, layout, set, update. Surfaces, views and
// the current shader are kept in members because TearDown must destroy them after the encoder is
// finished and before the base fixture's own teardown.
class VkDescriptorsTest : public nvltest::VkLavapipeTest {
protected:
   void SetUp() override
   {
      VkLavapipeTest::SetUp();
      /* Surface zeroing reaches the device through the renderer's globals. */
      vkrGlobals.device = dev;
   }

   void TearDown() override
   {
      if (dev != nullptr) {
         // Recorded work may still name the views and surfaces, so the encoder is finished before
         // they are destroyed; the views then go before the surfaces they were defined on.
         VKRCommandEncoder_Finish(enc, 0);
         for (VKRView *v : viewList) {
            VKRView_Destroy(dev, v);
         }
         for (VKRSurface *s : surfaces) {
            VKRSurface_Destroy(dev, s);
         }
         // Null is passed here when a test made no shader, and after the pixel test, which
         // destroys its own.
         VKRShader_Destroy(dev, shader);
      }
      vkrGlobals.device = nullptr;
      VkLavapipeTest::TearDown();
   }

   // The cache hangs off the encoder, so VKRCommandEncoder_ResetDescriptorPool(enc) changes the
   // same object that the tests inspect through this.
   VKRDescriptorLayoutCache *Cache() { return enc->descriptorLayouts; }

   VKRSurface *Surface(uint32_t format, uint32_t dimension, uint16_t bind, uint32_t w,
                       uint32_t h, uint16_t misc = 0, uint32_t stride = 0)
   {
      VKRSurface *s = VKRSurface_Create(dev, -1, format, dimension, VKR_HINT_DEFAULT, bind, misc,
                                        1, 1, 0, w, h, 1, 1, stride, 0);
      // EXPECT rather than ASSERT, since gtest's ASSERT needs a function returning void. The
      // caller gets the null and has to assert the pointer itself.
      EXPECT_NE(s, nullptr) << log->Text();
      if (s != nullptr) {
         surfaces.push_back(s);
      }
      return s;
   }

   VKRView *View(VKRSurface *s, uint32_t kind, uint32_t format, uint32_t dimension,
                 uint32_t firstElement = 0, uint32_t elements = 0, uint32_t flags = 0)
   {
      return DefineView(viewList, s, kind, format, dimension, firstElement, elements, flags);
   }

   /* The layout key the encoder builds for a variant in separate-sampler mode. */
   static VKRDescriptorSetLayoutKey KeyOf(const VKRShaderVariant *v)
   {
      const VKRShader *s = v->shader;
      VKRDescriptorCounts c = {};
      c.uniformBuffers = v->uniformCount;
      c.sampledImages = s->textureCount;
      c.uniformTexelBuffers = s->bufferResourceCount;
      c.samplers = s->samplerBindings;
      c.stage = s->stage;
      // Must agree with the descriptorMode the tests put into VKRDescriptorBindings, or the update
      // would write for a different arrangement than the layout has.
      c.mode = VKR_DESCRIPTOR_MODE_SEPARATE;
      // UAV slots split into images and buffers by mask. In the compute test uavMask is 3 and
      // uavBufferMask is 2, so 3 & ~2 leaves one storage image and the buffer mask gives one
      // storage texel buffer.
      c.storageImages = (uint32_t)__builtin_popcountll(v->key.uavMask & ~v->key.uavBufferMask);
      c.storageTexelBuffers = (uint32_t)__builtin_popcountll(v->key.uavBufferMask);
      // A UAV counter takes a storage buffer of its own, on top of the descriptor of the UAV it
      // belongs to.
      c.storageBuffers = (uint32_t)__builtin_popcountll(v->key.uavCounterMask);
      c.vertexFetch = v->key.emulatedCount;
      return VKRDescriptorSetLayoutKey_Make(&c);
   }

   // Builds a shader from program text and stores it in the single member that TearDown frees. A
   // second call overwrites the pointer, so a test that loops must destroy the earlier shader
   // first.
   VKRShader *Define(const char *text)
   {
      uint32_t *words = UrgoText_ToProgram(text, nullptr);
      EXPECT_NE(words, nullptr);
      shader = VKRShader_Create(dev, words[1] & 0xF, 1, words, nullptr);
      UrgoProgram_Free(words);
      return shader;
   }

   std::vector<VKRSurface *> surfaces;
   std::vector<VKRView *> viewList;
   VKRShader *shader = nullptr;
};

TEST_F(VkDescriptorsTest, KeyFieldsSitWhereTheyBelong)
{
   // The ten values all differ, so two swapped fields would change the bytes.
   VKRDescriptorCounts c = {1, 2, 3, 4, 5, 13, 6, 7, 8, 9};
   VKRDescriptorSetLayoutKey key = VKRDescriptorSetLayoutKey_Make(&c);
   // Four whole bytes, then fields of 3, 4, 7, 7, 7 and 4 bits packed from the low end across byte
   // borders. For these counts the last four bytes are 109, 195, 1 and 145; for instance 5 | 13 <<
   // 3 is 109, and the low bit of 6 adds nothing.
   const uint8_t expect[8] = {1, 2, 3, 4, (uint8_t)(5 | 13 << 3 | (6 & 1) << 7),
                              (uint8_t)(6 >> 1 | (7 & 3) << 6), (uint8_t)(7 >> 2 | (8 & 7) << 5),
                              (uint8_t)(8 >> 3 | 9 << 4)};
   EXPECT_EQ(std::vector<uint8_t>(key.bytes, key.bytes + 8),
             std::vector<uint8_t>(expect, expect + 8));
   VKRDescriptorCounts back;
   VKRDescriptorSetLayoutKey_Counts(key, &back);
   // back starts uninitialized, so comparing the whole struct also proves that unpacking writes
   // each field.
   EXPECT_EQ(memcmp(&back, &c, sizeof c), 0);
}

TEST_F(VkDescriptorsTest, OneLayoutPerDistinctKey)
{
   // The first two rows differ in the stage alone, which must be enough to give them separate
   // layouts.
   const VKRDescriptorCounts rows[] = {
      {0, 0, 0, 0, URGO_STAGE_VERT, 13, 0, 0, 0, 0},
      {0, 0, 0, 0, URGO_STAGE_FRAG, 13, 0, 0, 0, 0},
      {2, 0, 0, 0, URGO_STAGE_VERT, 13, 0, 0, 0, 1},
      {1, 3, 2, 2, URGO_STAGE_FRAG, 13, 0, 0, 0, 0},
      {1, 0, 0, 0, URGO_STAGE_COMP, 13, 2, 1, 1, 0},
      {0, 1, 0, 0, URGO_STAGE_GEOM, 13, 0, 0, 0, 0},
      {0, 0, 0, 1, URGO_STAGE_HULL, 13, 0, 0, 0, 0},
      {15, 0, 0, 0, URGO_STAGE_DOMA, 13, 0, 0, 0, 0},
   };
   std::set<VKRDescriptorLayout *> seen;
   for (const VKRDescriptorCounts &c : rows) {
      VKRDescriptorSetLayoutKey key = VKRDescriptorSetLayoutKey_Make(&c);
      VKRDescriptorLayout *layout = VKRDescriptorLayout_Get(Cache(), dev, key);
      ASSERT_NE(layout, nullptr);
      EXPECT_NE(layout->layout, VK_NULL_HANDLE);
      EXPECT_EQ(layout->head, VKR_DESCRIPTOR_NO_ENTRY);
      // insert reports false when an earlier row already returned this pointer, that is, when two
      // keys share a layout.
      EXPECT_TRUE(seen.insert(layout).second) << "stage " << c.stage;
      EXPECT_EQ(VKRDescriptorLayout_Get(Cache(), dev, key), layout);
   }
   // Eight rows asked for twice leave eight entries. This also relies on the cache being empty
   // when the test starts.
   EXPECT_EQ(HashMap_Count(Cache()->layouts), sizeof rows / sizeof rows[0]);
}

TEST_F(VkDescriptorsTest, SetsAreReusedOldestFirstOnceComplete)
{
   VKRDescriptorCounts c = {1, 0, 0, 0, URGO_STAGE_FRAG, 13, 0, 0, 0, 0};
   VKRDescriptorLayout *layout =
      VKRDescriptorLayout_Get(Cache(), dev, VKRDescriptorSetLayoutKey_Make(&c));
   VkDescriptorSet a, b, again, next;
   // The two numbers are the last completed command buffer and the one the set is taken for. A set
   // taken for buffer 1 becomes reusable once the completed number reaches 1.
   ASSERT_TRUE(VKRDescriptorSet_Acquire(Cache(), dev, 0, 1, layout, &a));
   /* The first set is still in flight: a second one is made. */
   ASSERT_TRUE(VKRDescriptorSet_Acquire(Cache(), dev, 0, 2, layout, &b));
   EXPECT_NE(a, b);
   /* Buffer 1 done: its set comes back before the newer one. */
   ASSERT_TRUE(VKRDescriptorSet_Acquire(Cache(), dev, 1, 3, layout, &again));
   EXPECT_EQ(again, a);
   /* Now b (buffer 2) is the oldest and still running; a is in buffer 3. */
   ASSERT_TRUE(VKRDescriptorSet_Acquire(Cache(), dev, 1, 4, layout, &next));
   EXPECT_NE(next, a);
   EXPECT_NE(next, b);
   // By age the sets are now b (buffer 2), a (3) and next (4). With 4 completed all three are
   // free, and the order of their return shows the queue.
   EXPECT_EQ(Cache()->count, 3u);
   /* Everything done: the oldest, b, then a. */
   ASSERT_TRUE(VKRDescriptorSet_Acquire(Cache(), dev, 4, 5, layout, &again));
   EXPECT_EQ(again, b);
   ASSERT_TRUE(VKRDescriptorSet_Acquire(Cache(), dev, 4, 6, layout, &again));
   EXPECT_EQ(again, a);
   EXPECT_EQ(Cache()->count, 3u);
}

TEST_F(VkDescriptorsTest, AfterAResetAtMostTheTableOfNewSets)
{
   VKRDescriptorCounts empty = {0, 0, 0, 0, URGO_STAGE_VERT, 13, 0, 0, 0, 0};
   VKRDescriptorCounts other = {0, 0, 0, 0, URGO_STAGE_FRAG, 13, 0, 0, 0, 0};
   VKRDescriptorLayout *l1 =
      VKRDescriptorLayout_Get(Cache(), dev, VKRDescriptorSetLayoutKey_Make(&empty));
   VKRDescriptorLayout *l2 =
      VKRDescriptorLayout_Get(Cache(), dev, VKRDescriptorSetLayoutKey_Make(&other));
   VkDescriptorSet set;
   // Gives l1 a set, so that the empty head checked after the reset is really the work of the
   // reset.
   ASSERT_TRUE(VKRDescriptorSet_Acquire(Cache(), dev, 0, 1, l1, &set));
   VKRCommandEncoder_ResetDescriptorPool(enc);
   EXPECT_EQ(l1->head, VKR_DESCRIPTOR_NO_ENTRY);
   /* Every set stays in flight, so each acquisition needs a new one. */
   uint32_t made = 0;
   for (uint32_t i = 0; i < VKR_DESCRIPTOR_MAX_SETS; i++) {
      // The result is added as 0 or 1. Alternating between two layouts shows that the limit
      // belongs to the cache as a whole: a limit per layout would not be reached at the failing
      // call below.
      made += VKRDescriptorSet_Acquire(Cache(), dev, 0, 1, (i & 1) ? l2 : l1, &set);
   }
   EXPECT_EQ(made, (uint32_t)VKR_DESCRIPTOR_MAX_SETS);
   // The table is full and no buffer has completed, so the call reports failure through its result
   // instead of aborting.
   EXPECT_FALSE(VKRDescriptorSet_Acquire(Cache(), dev, 0, 2, l1, &set));
   /* Reuse needs no new entry. */
   EXPECT_TRUE(VKRDescriptorSet_Acquire(Cache(), dev, 1, 2, l1, &set));
   VKRCommandEncoder_ResetDescriptorPool(enc);
   EXPECT_TRUE(VKRDescriptorSet_Acquire(Cache(), dev, 0, 3, l2, &set));
   EXPECT_EQ(Cache()->count, 1u);
}

/* Buffers, textures, texel buffers and samplers of a pixel shader. */
TEST_F(VkDescriptorsTest, PixelStageBindingsAreWritten)
{
   // The second pass acts as a device without null descriptors. It has to come second, because the
   // dummy constant buffer is kept on the device and the first pass expects none.
   for (bool hideNull : {false, true}) {
      SCOPED_TRACE(hideNull ? "without null descriptors" : "as the device is");
      VkBool32 saved = dev->robustness2Features.nullDescriptor;
      if (hideNull) {
         // Changes the renderer's copy of the feature; the Vulkan device itself stays as it was
         // created.
         dev->robustness2Features.nullDescriptor = VK_FALSE;
      } else if (!saved) {
         continue;
      }
      // One texture read through two samplers, one texel buffer, and constant buffers 0 and 2 with
      // a gap at 1. The gap is why uniformSlots must be 0x5, bits 0 and 2.
      Define("FRAG DCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0..1]\n"
             "DCL SAMP[0]\nDCL SAMP[1]\nDCL RES[0], TYPED, 2D, FLOAT\n"
             "DCL RES[1], TYPED, BUFFER, FLOAT\nDCL CB[0][0]\nDCL CB[2][0]\n"
             "0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]\n"
             "1: SAMPLE TEMP[1], IN[1], RES[0], SAMP[1]\n"
             "2: LOAD TEMP[1], TEMP[0], RES[1]\n3: ADD TEMP[0], TEMP[0], CB[2][0]\n"
             "4: ADD OUT[0], TEMP[0], CB[0][0]\n5: RET\n");
      ASSERT_NE(shader, nullptr);
      VKRSurface *tex = Surface(SVGA3D_R8G8B8A8_UNORM, 2, VKR_BIND_SR, 8, 8);
      VKRSurface *buf = Surface(SVGA3D_BUFFER, 0, VKR_BIND_SR, 256, 1);
      VKRSurface *cb = Surface(SVGA3D_BUFFER, 0, VKR_BIND_CB, 256, 1);
      ASSERT_TRUE(tex && buf && cb);
      // The buffer view covers 16 elements of 4 bytes, 64 of the buffer's 256 bytes.
      VKRView *resViews[2] = {View(tex, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2),
                              View(buf, SHIM3D_VIEW_SR, SVGA3D_R32_FLOAT, 0, 0, 16)};
      void *keyViews[2] = {resViews[0], resViews[1]};
      VKRShaderKey key;
      VKRShader_BlitPixelKey(shader, &key);
      key.boundResources[0] = 0;
      VKRShader_KeyResources(shader, keyViews, nullptr, 0, &key);
      VKRShaderVariant *v = VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
      ASSERT_NE(v->module, VK_NULL_HANDLE) << log->Text();
      EXPECT_EQ(v->uniformSlots, 0x5u);

      VKRDescriptorLayout *layout = VKRDescriptorLayout_Get(Cache(), dev, KeyOf(v));
      VkDescriptorSet set;
      ASSERT_TRUE(VKRDescriptorSet_Acquire(Cache(), dev, 0, 1, layout, &set));
      VKRDescriptorBuffer cbs[16] = {};
      cbs[0] = {cb->buffer, 0, 256};   /* slot 2 stays empty */
      // No sampler is bound although the program declares two, so the update also meets empty
      // sampler slots.
      VKRDescriptorBindings bound = {};
      bound.constantBuffers = cbs;
      bound.resourceViews = resViews;
      bound.descriptorMode = VKR_DESCRIPTOR_MODE_SEPARATE;
      VKRDescriptorSet_Update(dev, set, v, &bound);
      /* Only the slot left empty on a device without null descriptors makes it. */
      EXPECT_EQ(dev->dummyConstantBuffer != nullptr, hideNull);
      // Restored before the next pass reads the flag into its own saved value.
      dev->robustness2Features.nullDescriptor = saved;

      VKRCommandEncoder_Finish(enc, 0);
      VKRShader_Destroy(dev, shader);
      shader = nullptr;
   }
}

/* Storage images, storage texel buffers and their counters of a compute shader. */
TEST_F(VkDescriptorsTest, ComputeStageUAVsAndCountersAreWritten)
{
   // The counter allocation on UAV 1 is what makes the program need a counter; UAV 0 is a plain
   // typed image.
   Define("COMP PROPERTY THREAD_GROUP_COUNT 4, 1, 1\nDCL INPUT_THREAD_ID[0].x\n"
          "DCL TEMP[0..1]\nDCL UAV[0], TYPED, 2D, FLOAT\nDCL UAV[1], STRUCTURED, 4\n"
          "IMM INT32 {0, 4, 8, 5}\n"
          "0: MOV TEMP[0], INPUT_THREAD_ID[0]\n"
          "1: IMM_ATOMIC_ALLOC TEMP[1].x, UAV[1]\n"
          "2: STORE_STRUCTURED UAV[1].x, TEMP[1].x, IMM[0].x, TEMP[0].x\n"
          "3: STORE_UAV_TYPED UAV[0].xyzw, TEMP[0].xxxx, TEMP[0]\n4: RET\n");
   ASSERT_NE(shader, nullptr);
   VKRSurface *img = Surface(SVGA3D_R32_FLOAT, 2, VKR_BIND_SR | VKR_BIND_UA, 8, 8);
   VKRSurface *sb = Surface(SVGA3D_BUFFER, 0, VKR_BIND_UA | VKR_BIND_SR, 1200, 1, 0x40, 4);
   ASSERT_TRUE(img && sb);
   VKRView *uavViews[2] = {View(img, SHIM3D_VIEW_UA, SVGA3D_R32_FLOAT, 2),
                           View(sb, SHIM3D_VIEW_UA, 37, 0, 0, 100, VKR_VIEW_UA_APPEND)};
   void *keyUavs[2] = {uavViews[0], uavViews[1]};
   VKRShaderKey key;
   VKRShader_EmptyKey(&key);
   VKRShader_KeyResources(shader, nullptr, keyUavs, 0, &key);
   /* The view has its counter buffer; the key names the slot's counter. */
   ASSERT_NE(uavViews[1]->uavCounter.buffer, VK_NULL_HANDLE);
   // Bit 1 stands for UAV slot 1. The mask from the program's scan lets it through only if the
   // program uses that slot's counter.
   key.uavCounterMask |= 0x2 & shader->scan.uavCounters;
   EXPECT_EQ(key.uavMask, 0x3u);
   EXPECT_EQ(key.uavBufferMask, 0x2u);
   EXPECT_EQ(key.uavCounterMask, 0x2u);
   VKRShaderVariant *v = VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
   ASSERT_NE(v->module, VK_NULL_HANDLE) << log->Text();
   // One image, one texel buffer and one counter take a binding each, so the bases follow one
   // another as 0, 1 and 2.
   EXPECT_EQ(v->bindingBase[8], 0u);
   EXPECT_EQ(v->bindingBase[9], 1u);
   EXPECT_EQ(v->counterBase, 2u);

   VKRDescriptorLayout *layout = VKRDescriptorLayout_Get(Cache(), dev, KeyOf(v));
   VkDescriptorSet set;
   ASSERT_TRUE(VKRDescriptorSet_Acquire(Cache(), dev, 0, 1, layout, &set));
   VKRDescriptorBindings bound = {};
   bound.descriptorMode = VKR_DESCRIPTOR_MODE_SEPARATE;
   // Nothing else in the bindings names the counter buffer, so the update has to take it from the
   // second view.
   bound.uavViews = uavViews;
   VKRDescriptorSet_Update(dev, set, v, &bound);

   /*
    * The compute pipeline from the variant's module and the set layout, as
    * the encoder makes it: the module goes, the variant keeps the pipeline
    * and destroys it with the shader.
    */
   EXPECT_EQ(VKRPipeline_CreateCompute(dev, v->module, layout->layout, 0, &v->pipeline,
                                       &v->pipelineLayout),
             VK_SUCCESS);
   EXPECT_NE(v->pipeline, VK_NULL_HANDLE);
   VK.DestroyShaderModule(dev->device, v->module, VK.allocator);
   // A pipeline no longer needs its module once created. Clearing the handle keeps the shader's
   // destruction from destroying the module twice.
   v->module = VK_NULL_HANDLE;
}

TEST_F(VkDescriptorsTest, MoreUniformBuffersThanTheDeviceIsFatal)
{
   VKRDescriptorCounts c = {16, 0, 0, 0, URGO_STAGE_FRAG, 13, 0, 0, 0, 0};
   uint32_t savedMax = dev->props.limits.maxPerStageDescriptorUniformBuffers;
   dev->props.limits.maxPerStageDescriptorUniformBuffers = 15;
   // The limit is lowered to 15, one less than the 16 requested. The death runs in a child
   // process, so the parent goes on and puts the limit back.
   EXPECT_DEATH(VKRDescriptorLayout_Get(Cache(), dev, VKRDescriptorSetLayoutKey_Make(&c)),
                "NOT_IMPLEMENTED qel/renderers/vulkan/vkrDescriptors:[0-9]+");
   dev->props.limits.maxPerStageDescriptorUniformBuffers = savedMax;
}

}  // namespace
