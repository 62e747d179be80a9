/*
 * Shader records and variants of the Vulkan renderer on lavapipe: shaders
 * defined through the backend slots, their variants' binding layouts and
 * modules, reuse by key, refused translations, validation, and deferred
 * destruction. Every module the renderer hands to vkCreateShaderModule is
 * captured and must pass spirv-val for Vulkan 1.1.
 */
#include <gtest/gtest.h>

#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cityhash.h"
#include "spirvTestModule.h"
#include "urgoEmit.h"
#include "urgoShaders.h"
#include "urgoText.h"
#include "vkrLavapipe.h"
#include "vkrRenderOps.h"
#include "vkrShader.h"
#include "vkrStreamOut.h"
#include "vkrView.h"

namespace {

// Holds a copy of each module's words, since the create info is only valid during the call.
// TearDown validates what is left in it.
std::vector<std::vector<uint32_t>> capturedModules;
// The driver's entry point, saved before the swap so that the capturing function can pass the call
// on.
PFN_vkCreateShaderModule realCreateShaderModule;

// Stands in for vkCreateShaderModule: it records the code, then lets the driver create the module
// as usual. The size in the create info is in bytes, hence the division by 4.
VkResult VKAPI_PTR
CaptureCreateShaderModule(VkDevice device, const VkShaderModuleCreateInfo *info,
                          const VkAllocationCallbacks *allocator, VkShaderModule *module)
{
   capturedModules.emplace_back(info->pCode, info->pCode + info->codeSize / 4);
   return realCreateShaderModule(device, info, allocator, module);
}

VkResult VKAPI_PTR
RefuseCreateShaderModule(VkDevice, const VkShaderModuleCreateInfo *, const VkAllocationCallbacks *,
                         VkShaderModule *module)
{
   *module = VK_NULL_HANDLE;
   // The handle is nulled above because the caller must not find a stale value in it after the
   // failure.
   return VK_ERROR_OUT_OF_HOST_MEMORY;
}

// Counts matches of a piece in the log text. Tests use it where a message must appear exactly
// once, which a plain search could not tell.
size_t
Occurrences(const std::string &text, const std::string &piece)
{
   size_t n = 0;
   for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
      n++;
   }
   return n;
}

// Connects the renderer's global shader table and backend slots to a real device, and puts the
// capturing function in front of module creation. Tests define shaders through the slots, build a
// key with BoundKey and translate. Whatever they leave in the table or in the capture list is
// checked and destroyed in TearDown.
class VkShaderTest : public nvltest::VkLavapipeTest {
protected:
   void SetUp() override
   {
      VkLavapipeTest::SetUp();
      // A fatal failure in the base SetUp only returns from that function, so it has to be tested
      // for here before the device is used.
      if (HasFatalFailure()) {
         return;
      }
      // The backend slots take no device argument, so the global has to be set before the first
      // definition.
      vkrGlobals.device = dev;
      capturedModules.clear();
      // The order matters: saved after the swap, this would be the capturing function itself, and
      // it would call itself without end.
      realCreateShaderModule = VK.CreateShaderModule;
      swap = new nvltest::VkSwap<PFN_vkCreateShaderModule>(VK.CreateShaderModule,
                                                            CaptureCreateShaderModule);
   }

   void TearDown() override
   {
      // Validates modules that a test did not check on its own. A test that already did, or that
      // wants none of this, clears the list at its end.
      for (size_t i = 0; i < capturedModules.size(); i++) {
         EXPECT_TRUE(spirvtest::PassesSpirvVal(capturedModules[i])) << "module " << i;
      }
      delete swap;
      swap = nullptr;
      // The device is null when SetUp failed early, and then there is nothing to finish or
      // destroy.
      if (dev != nullptr) {
         // Finishing the encoder comes first, so that shaders queued on the command buffer are
         // dealt with before those still in the table are destroyed. Both need the device, which
         // the base TearDown takes away.
         VKRCommandEncoder_Finish(enc, 0);
         // The loop takes the slots by reference so that each one is really cleared. The table is
         // global and would otherwise hand dangling pointers to the next test.
         for (VKRShader *&s : vkrGlobals.shaders) {
            VKRShader_Destroy(dev, s);
            s = nullptr;
         }
      }
      // Cleared here as well, in case a failed ASSERT ended a test before it could remove its
      // hook.
      vkrShaderModuleHook = nullptr;
      vkrGlobals.device = nullptr;
      VkLavapipeTest::TearDown();
   }

   /* Defines a program through slot 19 and returns the record the slot stored. */
   VKRShader *DefineURGO(uint32_t id, uint32_t *words)
   {
      // ASSERT cannot be used in a function that returns a value, so the check is followed by an
      // explicit return.
      EXPECT_NE(words, nullptr);
      if (words == nullptr) {
         return nullptr;
      }
      // The low four bits of the second word hold the program's stage. Taking it from there keeps
      // the argument in step with the program, as a definition with a different stage is refused.
      uint32_t stage = words[1] & 0xF;
      vkrBackendOps.DefineShaderURGO(stage, id, words, nullptr);
      // The record does not depend on the caller's words, so they can be freed right after the
      // definition.
      UrgoProgram_Free(words);
      // This is null when the definition was refused, which the tests check before going on.
      return vkrGlobals.shaders[id];
   }

   // Text that does not parse gives null words, which DefineURGO reports as a failure.
   VKRShader *DefineText(uint32_t id, const char *text)
   {
      return DefineURGO(id, UrgoText_ToProgram(text, nullptr));
   }

   /* The key a draw would build for the shader with every declared slot bound. */
   VKRShaderKey BoundKey(const VKRShader *shader, bool pushConstants)
   {
      VKRShaderKey key;
      if (shader->stage == URGO_STAGE_VERT) {
         VKRShader_BlitVertexKey(shader, &key);
      } else if (shader->stage == URGO_STAGE_FRAG) {
         VKRShader_BlitPixelKey(shader, &key);
         // The blit key starts with four resources bound. They are cleared so that only slots the
         // shader declares are marked below.
         key.boundResources[0] = 0;
      } else {
         VKRShader_EmptyKey(&key);
      }
      // The arrays are members reused by each call, so what the previous shader left in them has
      // to go.
      memset(views, 0, sizeof views);
      memset(uavs, 0, sizeof uavs);
      void *viewPtrs[128] = {};
      void *uavPtrs[64] = {};
      for (uint32_t r = 0; r < shader->resourceCount; r++) {
         uint32_t dim = shader->scan.resourceDims[r];
         // Only the split between buffers and images is modelled: each image slot gets a 2D view,
         // even where the shader declares 3D.
         views[r].viewType = dim == URGO_DIM_BUFFER || dim == URGO_DIM_RAW_BUFFER ||
                                   dim == URGO_DIM_STRUCTURED_BUFFER
                                ? (uint32_t)VKR_VIEW_TYPE_BUFFER
                                : (uint32_t)VK_IMAGE_VIEW_TYPE_2D;
         viewPtrs[r] = &views[r];
      }
      for (uint32_t u = 0; u < shader->uavCount; u++) {
         uint32_t dim = shader->scan.uavDims[u];
         // The default is the other way round for UAVs: anything that is not 2D counts as a
         // buffer, which covers both the raw and the typed buffers in kCompute.
         uavs[u].viewType = dim == URGO_DIM_2D ? (uint32_t)VK_IMAGE_VIEW_TYPE_2D
                                             : (uint32_t)VKR_VIEW_TYPE_BUFFER;
         uavs[u].format = 77;   /* SVGA3D_R32_UINT */
         uavPtrs[u] = &uavs[u];
      }
      VKRShader_KeyResources(shader, viewPtrs, uavPtrs, 0, &key);
      if (pushConstants) {
         // A single stage is looked at here, so it has the whole push-constant range to itself.
         uint32_t pushOffset = 0;
         VKRShader_KeyPushConstants(dev, shader, &pushOffset, &key);
      }
      return key;
   }

   VKRView views[128];
   VKRView uavs[64];
   nvltest::VkSwap<PFN_vkCreateShaderModule> *swap = nullptr;
};

// Four CONST registers and one CONSTBOOL make 64 + 16 = 80 bytes, which fit in the 128 bytes of
// push constants that Vulkan guarantees. The program can therefore be run both with pushed
// constants and with buffers.
const char kLegacyVertex[] =
   "VERT DCL IN[0], POSITION\nDCL OUT[0], POSITION\nDCL CONST[0..3]\nDCL CONSTBOOL[0]\n"
   "DCL TEMP[0]\n0: DP4 TEMP[0].x, IN[0], CONST[0]\n1: MOV OUT[0], TEMP[0]\n2: RET\n";

// Reads each of its four buffers and has no legacy constants, so the slot after the last buffer is
// free for the extra block.
const char kFourBuffers[] =
   "FRAG DCL OUT[0], COLOR\nDCL TEMP[0]\nDCL CB[0][0..1]\nDCL CB[1][0]\nDCL CB[2][0]\n"
   "DCL CB[3][0]\n0: ADD TEMP[0], CB[0][1], CB[1][0]\n1: ADD TEMP[0], TEMP[0], CB[2][0]\n"
   "2: ADD OUT[0], TEMP[0], CB[3][0]\n3: RET\n";

/* Fifteen guest buffers, the most a program declares, and a legacy block: sixteen in all. */
std::string
SixteenBuffers()
{
   std::string text = "FRAG DCL OUT[0], COLOR\nDCL TEMP[0]\nDCL CONST[0]\n";
   for (int i = 0; i < 15; i++) {
      text += "DCL CB[" + std::to_string(i) + "][0]\n";
   }
   text += "0: MOV TEMP[0], CONST[0]\n";
   // Instruction i adds buffer i - 1, so instructions 1 to 15 read buffers 0 to 14 and each one is
   // in use.
   for (int i = 1; i < 16; i++) {
      text += std::to_string(i) + ": ADD TEMP[0], TEMP[0], CB[" + std::to_string(i - 1) +
              "][0]\n";
   }
   text += "16: MOV OUT[0], TEMP[0]\n17: RET\n";
   return text;
}

// The texel buffer at slot 1 sits between the two textures at slots 0 and 2, so binding numbers
// that followed the slot order would not match the expected layout.
const char kSampling[] =
   "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0..1]\n"
   "DCL SAMP[0]\nDCL SAMP[1]\nDCL RES[0], TYPED, 2D, FLOAT\nDCL RES[1], TYPED, BUFFER, FLOAT\n"
   "DCL RES[2], TYPED, 3D, FLOAT\n"
   "0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]\n1: SAMPLE TEMP[1], IN[1], RES[2], SAMP[1]\n"
   "2: LOAD TEMP[1], TEMP[0], RES[1]\n3: ADD OUT[0], TEMP[0], TEMP[1]\n4: RET\n";

// Combines a raw buffer, a typed buffer and a typed image as UAVs, plus a constant buffer.
const char kCompute[] =
   "COMP PROPERTY THREAD_GROUP_COUNT 4, 1, 1\nDCL INPUT_THREAD_ID[0].x\nDCL TEMP[0..2]\n"
   "DCL UAV[0], RAW\nDCL UAV[1], TYPED, BUFFER, UINT\nDCL UAV[2], TYPED, 2D, UINT\n"
   "DCL CB[0][0]\nIMM INT32 {0, 4, 8, 5}\n"
   "0: MOV TEMP[0], INPUT_THREAD_ID[0]\n1: LD_RAW TEMP[1].x, TEMP[0].x, UAV[0].xxxx\n"
   "2: STORE_RAW UAV[0].x, TEMP[0].x, CB[0][0]\n"
   "3: STORE_UAV_TYPED UAV[1].xyzw, TEMP[0].xxxx, TEMP[1]\n"
   "4: STORE_UAV_TYPED UAV[2].xyzw, TEMP[0].xxxx, TEMP[1]\n5: RET\n";

// Runs each program through definition, key and translation. A row has either a function that
// makes the program or its text, and the other one is null. The two SelectPS rows wrap their call
// in a lambda because the table wants functions without arguments.
TEST_F(VkShaderTest, BuiltInAndFixtureProgramsGiveModules)
{
   const struct {
      const char *name;
      uint32_t *(*make)(void);
      const char *text;
      bool push;
   } rows[] = {
      {"BlitVS", UrgoShaders_BlitVS, nullptr, false},
      {"TransformVS", UrgoShaders_TransformVS, nullptr, false},
      {"ConstantColorPS", UrgoShaders_ConstantColorPS, nullptr, false},
      {"ConstantColor8PS", UrgoShaders_ConstantColor8PS, nullptr, true},
      {"Blit2D", UrgoShaders_Blit2D, nullptr, false},
      {"Blit3D", UrgoShaders_Blit3D, nullptr, false},
      {"Blit2DArray", UrgoShaders_Blit2DArray, nullptr, false},
      {"BlitCube", UrgoShaders_BlitCube, nullptr, false},
      {"TextureLookupPS", UrgoShaders_TextureLookupPS, nullptr, false},
      {"ChangeMapPackPS", UrgoShaders_ChangeMapPackPS, nullptr, false},
      {"DualSamplePS", UrgoShaders_DualSamplePS, nullptr, false},
      {"Minify8PS", UrgoShaders_Minify8PS, nullptr, false},
      {"ColorKeyPS", UrgoShaders_ColorKeyPS, nullptr, false},
      {"LoadDepthPS", UrgoShaders_LoadDepthPS, nullptr, false},
      {"SelectPSGamma0", [] { return UrgoShaders_SelectPS(0, 3); }, nullptr, false},
      {"SelectPSGamma1", [] { return UrgoShaders_SelectPS(1, 3); }, nullptr, false},
      {"LegacyConstantsInBuffers", nullptr, kLegacyVertex, false},
      {"LegacyConstantsPushed", nullptr, kLegacyVertex, true},
      {"ConstantBuffers", nullptr, kFourBuffers, false},
      {"ResourcesAndSamplers", nullptr, kSampling, false},
      {"ComputeUAVs", nullptr, kCompute, false},
   };
   uint32_t id = 1;
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // The count is taken per row so that a translation that creates no module, or more than one,
      // is noticed.
      size_t before = capturedModules.size();
      VKRShader *shader = r.text != nullptr ? DefineText(id, r.text) : DefineURGO(id, r.make());
      ASSERT_NE(shader, nullptr);
      EXPECT_EQ(shader->id, id);
      VKRShaderKey key = BoundKey(shader, r.push);
      VKRShaderVariant *v = VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
      ASSERT_NE(v, nullptr);
      EXPECT_NE(v->module, VK_NULL_HANDLE) << log->Text();
      EXPECT_EQ(capturedModules.size(), before + 1);
      // The check for emptiness protects back(), which must not be called on an empty vector.
      if (!capturedModules.empty()) {
         // Validating here rather than in TearDown ties a failure to the row named in the trace.
         EXPECT_TRUE(spirvtest::PassesSpirvVal(capturedModules.back()));
      }
      id++;
   }
   // All the modules have been validated above, so TearDown need not run the validator on them
   // again.
   capturedModules.clear();
}

// A second translation with an equal key must return the same pointer and create no module. Making
// a variant for another key must not disturb the first one, so both are looked up again at the end
// and the module count stays at 2.
TEST_F(VkShaderTest, SameKeyReusesTheVariantAnotherKeyMakesAnother)
{
   VKRShader *shader = DefineURGO(7, UrgoShaders_Blit2D());
   ASSERT_NE(shader, nullptr);
   VKRShaderKey key = BoundKey(shader, false);
   VKRShaderVariant *first = VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
   EXPECT_EQ(VKRShaderTranslateURGOToSPIRV(dev, shader, &key), first);
   EXPECT_EQ(capturedModules.size(), 1u);

   VKRShaderKey srgb = key;
   // One sRGB target bit is enough to make the key a different one.
   srgb.stageArea.ps.srgbTargets = 1;
   VKRShaderVariant *second = VKRShaderTranslateURGOToSPIRV(dev, shader, &srgb);
   EXPECT_NE(second, first);
   EXPECT_NE(second->module, VK_NULL_HANDLE);
   EXPECT_EQ(VKRShaderTranslateURGOToSPIRV(dev, shader, &key), first);
   EXPECT_EQ(VKRShaderTranslateURGOToSPIRV(dev, shader, &srgb), second);
   EXPECT_EQ(capturedModules.size(), 2u);
}

// Records a and b have equal contents at different addresses, and c captures another register.
// Variants are matched by what the record says, not by where it lies.
TEST_F(VkShaderTest, EqualStreamOutputRecordsShareOneVariant)
{
   VKRShader *shader = DefineText(3, "VERT DCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                                     "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n"
                                     "1: MOV OUT[1], IN[0]\n2: RET\n");
   ASSERT_NE(shader, nullptr);
   const VKRStreamOutputDecl decl[1] = {{0, 1, 0xF, {}, 0}};
   const uint32_t strides[1] = {16};
   VKRStreamOutput *a = VKR_DefineStreamOutput(dev, 1, 1, 0, strides, decl);
   VKRStreamOutput *b = VKR_DefineStreamOutput(dev, 1, 1, 0, strides, decl);
   const VKRStreamOutputDecl otherDecl[1] = {{0, 0, 0xF, {}, 0}};
   VKRStreamOutput *c = VKR_DefineStreamOutput(dev, 1, 1, 0, strides, otherDecl);
   ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);

   VKRShaderKey key = BoundKey(shader, false);
   key.streamOutCount = 1;
   key.streamOut = a;
   VKRShaderVariant *va = VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
   key.streamOut = b;
   EXPECT_EQ(VKRShaderTranslateURGOToSPIRV(dev, shader, &key), va);
   key.streamOut = c;
   VKRShaderVariant *vc = VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
   EXPECT_NE(vc, va);
   /* Each variant holds the record it was made with. */
   EXPECT_EQ(a->refCount, 2u);
   // The second lookup found the variant made with a, so b gained no reference. The counts of 2
   // are the test's own reference plus the one held by a variant.
   EXPECT_EQ(b->refCount, 1u);
   EXPECT_EQ(c->refCount, 2u);
   // These give up the test's references only. The variants for a and c keep theirs until TearDown
   // destroys the shader.
   VKRStreamOutput_Release(a);
   VKRStreamOutput_Release(b);
   VKRStreamOutput_Release(c);
}

TEST_F(VkShaderTest, BindingLayoutsOfVariants)
{
   struct Row {
      const char *name;
      std::string text;
      // Registers of the extra constant block, set in the key by hand because BoundKey does not
      // ask for any.
      uint32_t extraRegs;
      uint32_t maxUniformBuffers;   /* 0: the device's own */
      uint16_t uniformSlots;
      uint8_t uniformCount;
      // First binding number for each kind of descriptor in turn. In these rows the last entry
      // equals the total number of bindings, so a kind without descriptors has the same base as
      // the one after it.
      uint8_t bindingBase[10];
      bool module;
      const char *logged;
   };
   // With four guest buffers at slots 0 to 3 the extra block takes slot 4, so the mask grows from
   // 0xF to 0x1F and the count to 5. With the limit at 4 there is no room: the block is left out
   // and logged, but the module is still made. In the sampling row two textures take bindings 0
   // and 1, the texel buffer 2, and the samplers 3 and 4, which gives the bases 0, 2 and 3 and the
   // end at 5.
   const Row rows[] = {
      {"LegacyConstAndBoolTakeBindingsZeroAndOne", kLegacyVertex, 0, 0, 0x3, 2,
       {0, 1, 1, 2, 0, 2, 2, 2, 2, 2}, true, nullptr},
      {"ExtraBlockTakesTheSlotAboveTheGuestBuffers", kFourBuffers, 2, 0, 0x1F, 5,
       {0, 0, 0, 0, 4, 5, 5, 5, 5, 5}, true, nullptr},
      {"NoRoomForTheExtraBlock", kFourBuffers, 2, 4, 0xF, 4, {0, 0, 0, 0, 0, 4, 4, 4, 4, 4},
       true, "Vulkan Renderer: 4 const buffers in use, no space for extra constants"},
      {"TexturesTexelBuffersSamplersInOrder", kSampling, 0, 0, 0, 0,
       {0, 0, 0, 0, 0, 0, 2, 3, 5, 5}, true, nullptr},
      {"SixteenBuffersExceedTheDevice", SixteenBuffers(), 0, 0, 0x7FFF, 16,
       {0, 1, 1, 1, 0, 16, 16, 16, 16, 16}, false,
       "needs more descriptors than the device has per stage"},
      {"PixelShaderWithoutBindingsNeedsNoSet",
       "FRAG DCL IN[0], GENERIC[0], LINEAR\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[0]\n1: RET\n",
       0, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, nullptr},
   };
   // The limit belongs to the device record shared by all rows, so it is saved here and put back
   // straight after each translation.
   uint32_t savedMax = dev->props.limits.maxPerStageDescriptorUniformBuffers;
   uint32_t id = 20;
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      VKRShader *shader = DefineText(id++, r.text.c_str());
      ASSERT_NE(shader, nullptr);
      VKRShaderKey key = BoundKey(shader, false);
      key.extraConstantRegs = (uint8_t)r.extraRegs;
      if (r.maxUniformBuffers != 0) {
         dev->props.limits.maxPerStageDescriptorUniformBuffers = r.maxUniformBuffers;
      }
      VKRShaderVariant *v = VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
      dev->props.limits.maxPerStageDescriptorUniformBuffers = savedMax;
      EXPECT_EQ(v->uniformSlots, r.uniformSlots);
      EXPECT_EQ(v->uniformCount, r.uniformCount);
      // Compared as vectors so that a failure prints all ten numbers at once.
      EXPECT_EQ(std::vector<uint8_t>(v->bindingBase, v->bindingBase + 10),
                std::vector<uint8_t>(r.bindingBase, r.bindingBase + 10));
      EXPECT_EQ(v->module != VK_NULL_HANDLE, r.module);
      // A shader without any binding needs no descriptor set, except for a vertex shader, which is
      // expected to have one regardless.
      EXPECT_EQ(v->hasBindings != 0, r.uniformCount != 0 || r.bindingBase[9] != 0 ||
                                        shader->stage == URGO_STAGE_VERT);
      if (r.logged != nullptr) {
         EXPECT_TRUE(log->Has(r.logged)) << log->Text();
      }
   }
}

// The BRK stands outside any loop, and the translator refuses it. The failed variant stays cached
// under its key with a null module, so the second call returns the same pointer and the message is
// logged once rather than on each use.
TEST_F(VkShaderTest, RefusedTranslationKeepsANullModuleAndIsNotRetried)
{
   VKRShader *shader = DefineText(5, "COMP 0: BRK\n1: RET\n");
   ASSERT_NE(shader, nullptr);
   VKRShaderKey key;
   VKRShader_EmptyKey(&key);
   VKRShaderVariant *v = VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
   EXPECT_EQ(v->module, VK_NULL_HANDLE);
   EXPECT_EQ(VKRShaderTranslateURGOToSPIRV(dev, shader, &key), v);
   EXPECT_EQ(Occurrences(log->Text(),
                         "VKRShaderTranslateURGOToSPIRV:: Failed to translate shader."),
             1u)
      << log->Text();
}

TEST_F(VkShaderTest, ModuleTheDriverRefusesIsDumpedAndLeftNull)
{
   nvltest::TempDir dir;
   char cwd[4096];
   ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
   // The dump is written to the current directory, so the test moves into a temporary one and
   // keeps the old path for the way back.
   ASSERT_EQ(chdir(dir.Path().c_str()), 0);
   VKRShader *shader = DefineURGO(6, UrgoShaders_ConstantColorPS());
   ASSERT_NE(shader, nullptr);
   VKRShaderKey key = BoundKey(shader, false);
   {
      // Swapped in over the capturing function, so the refused module is not recorded. The inner
      // scope restores the previous function before anything else is translated.
      nvltest::VkSwap<PFN_vkCreateShaderModule> refuse(VK.CreateShaderModule,
                                                       RefuseCreateShaderModule);
      EXPECT_EQ(VKRShaderTranslateURGOToSPIRV(dev, shader, &key)->module, VK_NULL_HANDLE);
   }
   /* Without validation both hashes are 0. */
   EXPECT_FALSE(
      nvltest::ReadFile(dir.Join("0000000000000000_0000000000000000_ID_6.frag.spv")).empty())
      << log->Text();
   // Leaves the temporary directory before its object goes out of scope.
   EXPECT_EQ(chdir(cwd), 0);
}

/* Turns the module's magic number into garbage; the validator refuses it. */
void
CorruptModule(uint32_t *words, uint32_t)
{
   words[0] = 0xDEADBEEF;
}

// Goes through validation in three steps: switched on without a library, with the library and a
// corrupted module, and with the library and a good module. Each step changes the sRGB bits of the
// key, because a cached variant would be returned without reaching the validator.
TEST_F(VkShaderTest, ValidationUnderTheConfigurationKeys)
{
   qelGlobals.config.qel_vk_validate = true;
   qelGlobals.config.qel_spirv_libSPIRVTools = nullptr;
   VKRShader *shader = DefineURGO(8, UrgoShaders_Blit2D());
   ASSERT_NE(shader, nullptr);
   VKRShaderKey key = BoundKey(shader, false);
   EXPECT_NE(VKRShaderTranslateURGOToSPIRV(dev, shader, &key)->module, VK_NULL_HANDLE);
   key.stageArea.ps.srgbTargets = 1;
   EXPECT_NE(VKRShaderTranslateURGOToSPIRV(dev, shader, &key)->module, VK_NULL_HANDLE);
   // Two modules were made without the library, but the notice appears once.
   EXPECT_EQ(Occurrences(log->Text(), "Vulkan Renderer: qel.spirv.libSPIRVTools unset, "
                                      "skipping SPIR-V validation"),
             1u);

   /* With the library, a bad module is dumped, logged and dropped; the program goes on. */
   spirvtest::UseSpirvTools();
   nvltest::TempDir dir;
   char cwd[4096];
   ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
   ASSERT_EQ(chdir(dir.Path().c_str()), 0);
   size_t before = capturedModules.size();
   // The hook changes the words after translation and before validation, so the translator itself
   // is not affected.
   vkrShaderModuleHook = CorruptModule;
   key.stageArea.ps.srgbTargets = 2;
   VKRShaderVariant *bad = VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
   EXPECT_EQ(bad->module, VK_NULL_HANDLE);
   vkrShaderModuleHook = nullptr;
   // A module that fails validation never reaches vkCreateShaderModule, so nothing was captured.
   EXPECT_EQ(capturedModules.size(), before);
   EXPECT_TRUE(log->Has("Invalid SPIR-V shader")) << log->Text();
   /* Named from the key's hash and the program's. */
   char name[80];
   // The hash covers the key stored in the variant, up to VKR_SHADER_KEY_BYTES. The program's
   // length is counted in words, hence the factor 4.
   snprintf(name, sizeof name, "%016" PRIx64 "_%016" PRIx64 "_ID_8.frag.spv",
            CityHash64(&bad->key, VKR_SHADER_KEY_BYTES),
            CityHash64(shader->code, (size_t)shader->scan.length * 4));
   EXPECT_FALSE(nvltest::ReadFile(dir.Join(name)).empty()) << name << "\n" << log->Text();
   EXPECT_EQ(chdir(cwd), 0);

   // With the hook gone the same shader translates again, so one bad module does not spoil later
   // variants.
   key.stageArea.ps.srgbTargets = 3;
   EXPECT_NE(VKRShaderTranslateURGOToSPIRV(dev, shader, &key)->module, VK_NULL_HANDLE);
   // These settings are global and TearDown does not touch them, so they are put back here for the
   // tests that follow.
   qelGlobals.config.qel_vk_validate = false;
   qelGlobals.config.qel_spirv_libSPIRVTools = nullptr;
}

// Gets a SPIR-V module by translating a text program directly, then defines it as if it had come
// from outside. The same program serves kSampling in other tests, so the expected counts are
// known: two textures, one texel buffer and two samplers.
TEST_F(VkShaderTest, SpirvShaderFromShimModuleGetsVariants)
{
   uint32_t *program = UrgoText_ToProgram(kSampling, nullptr);
   ASSERT_NE(program, nullptr);
   SPIRVShaderInfo *info = SPIRVShaderInfo_Create(URGO_STAGE_FRAG);
   UrgoScanFunctions fn;
   UrgoScanResources res;
   // The scan fills the description that both the translator below and the later definition rely
   // on, so it has to come first.
   ASSERT_TRUE(UrgoScan_Program(program, URGO_STAGE_FRAG, &info->scanInfo, &fn, &res));
   Urgo2SpirvOptions options = {};
   options.privateInstructions = 1;
   Urgo2SpirvKey tkey = {};
   // Here -1 means that no UAV is used for capture; the zero left by the initializer would name
   // slot 0.
   tkey.captureUAV = -1;
   Urgo2SpirvBindings bindings = {};
   // Each extra constant group is absent, using the same -1 that VKRShader_ExtraConstantOffset
   // returns for a missing group.
   Urgo2SpirvExtraBases extra = {-1, -1, -1};
   UrgoInterface iface = {};
   uint32_t size = 0;
   uint32_t *words = Urgo2Spirv_Translate(9, URGO_STAGE_FRAG, program, &info->scanInfo, &bindings,
                                          &tkey, &iface, &extra, &options, &size);
   ASSERT_NE(words, nullptr);
   info->moduleWords = words;
   info->moduleSize = size;
   vkrBackendOps.DefineShaderSPIRV(URGO_STAGE_FRAG, 9, info, nullptr, &vkrBackendOps);
   /* The definition keeps copies: the caller's buffers may go at once. */
   free(words);
   // The words were freed above, so the pointer is cleared before the description is released and
   // cannot be followed or freed a second time.
   info->moduleWords = nullptr;
   SPIRVShaderInfo_Free(info);
   UrgoProgram_Free(program);

   VKRShader *shader = vkrGlobals.shaders[9];
   ASSERT_NE(shader, nullptr);
   EXPECT_EQ(shader->fromSpirv, 1u);
   EXPECT_EQ(shader->dynCbMask, 0u);
   EXPECT_EQ(shader->textureCount, 2u);
   EXPECT_EQ(shader->bufferResourceCount, 1u);
   EXPECT_EQ(shader->samplerBindings, 2u);
   VKRShaderKey key = BoundKey(shader, false);
   VKRShaderVariant *v = VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
   EXPECT_NE(v->module, VK_NULL_HANDLE) << log->Text();
   // Shaders defined from SPIR-V go through the same entry point and are reused by key in the same
   // way.
   EXPECT_EQ(VKRShaderTranslateURGOToSPIRV(dev, shader, &key), v);
}

// A shader may still be used by commands already recorded, so destroying it only takes it out of
// the table and queues the record on the current command buffer. The record goes once the encoder
// is finished.
TEST_F(VkShaderTest, DestroyWaitsForTheCommandBufferAndRedefinitionReplaces)
{
   VKRShader *shader = DefineURGO(11, UrgoShaders_BlitVS());
   ASSERT_NE(shader, nullptr);
   VKRShaderKey key = BoundKey(shader, false);
   ASSERT_NE(VKRShaderTranslateURGOToSPIRV(dev, shader, &key)->module, VK_NULL_HANDLE);
   vkrBackendOps.DestroyShader(11);
   EXPECT_EQ(vkrGlobals.shaders[11], nullptr);
   // Fetched before the encoder is finished, so this is the buffer the shader was queued on, and
   // its list can be looked at again afterwards.
   VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
   // The list is measured in bytes, so one queued shader is the size of one pointer.
   EXPECT_EQ(DynBuf_GetSize(&buf->destroyShaders), sizeof(VKRShader *));
   VKRCommandEncoder_Finish(enc, 0);
   EXPECT_EQ(DynBuf_GetSize(&buf->destroyShaders), 0u);

   /* A definition over a live id queues the old record the same way. */
   VKRShader *old = DefineURGO(12, UrgoShaders_BlitVS());
   VKRShader *replacement = DefineURGO(12, UrgoShaders_TransformVS());
   // The old record is still queued and not yet freed at this point, so its address cannot have
   // been used again for the new one.
   EXPECT_NE(replacement, old);
   EXPECT_EQ(vkrGlobals.shaders[12], replacement);
   VKRCommandEncoder_Finish(enc, 0);
}

/* Definitions from guest input that are refused or dropped, leaving the table as it was. */
TEST_F(VkShaderTest, BadDefinitionsAreRefused)
{
   // One valid program is shared by several rows. A refused definition does not take it over, so
   // it is freed once at the end.
   uint32_t *good = UrgoShaders_BlitVS();
   SPIRVShaderInfo info = {};
   // Each row has one thing wrong with it. The ids 40 to 45 are not defined by any row, so their
   // table entries must stay null, and 16384 and 16389 in the messages are the table size and the
   // table size plus 5. A null message means that the row makes no claim about the log.
   const struct {
      const char *name;
      uint32_t slot;   /* 11 destroy, 19 URGO, 20 SPIR-V */
      uint32_t stage, id;
      const uint32_t *words;
      const SPIRVShaderInfo *info;
      const char *logged;
   } rows[] = {
      {"UrgoIdPastTheTable", 19, URGO_STAGE_VERT, VKR_MAX_SHADERS, good, nullptr,
       "Vulkan Renderer: shader 16384 of stage 0 refused"},
      {"UrgoStageAboveCompute", 19, 6, 40, good, nullptr,
       "Vulkan Renderer: shader 40 of stage 6 refused"},
      {"UrgoWithoutWords", 19, URGO_STAGE_VERT, 41, nullptr, nullptr,
       "Vulkan Renderer: shader 41 of stage 0 refused"},
      {"UrgoStageOtherThanTheProgram", 19, URGO_STAGE_FRAG, 43, good, nullptr, nullptr},
      {"SpirvIdPastTheTable", 20, URGO_STAGE_FRAG, VKR_MAX_SHADERS + 5, nullptr, &info,
       "Vulkan Renderer: shader 16389 of stage 1 refused"},
      {"SpirvWithoutDescription", 20, URGO_STAGE_FRAG, 44, nullptr, nullptr,
       "Vulkan Renderer: shader 44 of stage 1 refused"},
      {"DestroyPastTheTable", 11, 0, VKR_MAX_SHADERS, nullptr, nullptr, nullptr},
      {"DestroyOfAnUnknownId", 11, 0, 45, nullptr, nullptr, nullptr},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      if (r.slot == 19) {
         vkrBackendOps.DefineShaderURGO(r.stage, r.id, r.words, nullptr);
      } else if (r.slot == 20) {
         vkrBackendOps.DefineShaderSPIRV(r.stage, r.id, r.info, nullptr, &vkrBackendOps);
      } else {
         vkrBackendOps.DestroyShader(r.id);
      }
      // Ids past the table are refused by the renderer, and the test itself must not index with
      // them either.
      if (r.id < VKR_MAX_SHADERS) {
         EXPECT_EQ(vkrGlobals.shaders[r.id], nullptr);
      }
      if (r.logged != nullptr) {
         EXPECT_TRUE(log->Has(r.logged)) << log->Text();
      }
   }
   UrgoProgram_Free(good);
   // Refused definitions must not get as far as making a module.
   EXPECT_EQ(capturedModules.size(), 0u);
}

// Checks what is derived when a shader is defined, before any variant exists: which special
// outputs a geometry shader writes, how many outputs and streams it has, and which kinds of legacy
// constants a vertex shader uses.
TEST_F(VkShaderTest, ShaderCountsFromTheScan)
{
   VKRShader *shader = DefineText(30, "GEOM DCL IN[][3][0], POSITION\nDCL OUT[0], POSITION\n"
                                      "DCL OUT[1].x, PSIZE\nDCL OUT[2].x, VIEWPORTINDEX\n"
                                      "PROPERTY GS_INPUT_PRIMITIVE TRIANGLE\n"
                                      "PROPERTY GS_OUTPUT_PRIMITIVE LINE_STRIP, STREAM_0\n"
                                      "PROPERTY GS_MAX_OUTPUT_VERTICES 2\n"
                                      "0: MOV OUT[0], IN[0][0]\n1: EMIT_STREAM STREAM[0]\n"
                                      "2: RET\n");
   ASSERT_NE(shader, nullptr);
   EXPECT_EQ(shader->stage, (uint32_t)URGO_STAGE_GEOM);
   EXPECT_EQ(shader->primitiveInfo, 1u);
   EXPECT_EQ(shader->writesPointSize, 1u);
   EXPECT_EQ(shader->writesViewportIndex, 1u);
   // Point size and viewport index count as outputs too, next to the position.
   EXPECT_EQ(shader->outputCount, 3u);
   EXPECT_EQ(shader->streamCount, 1u);

   VKRShader *legacy = DefineText(31, kLegacyVertex);
   ASSERT_NE(legacy, nullptr);
   // The bool register is declared but not read by any instruction, so the kinds follow the
   // declarations.
   EXPECT_EQ(legacy->constKinds, VKR_CONST_KIND_CONST | VKR_CONST_KIND_BOOL);
   EXPECT_EQ(legacy->inputCount, 1u);
}

// Stage 6 is fatal here, while the same stage in a definition through slot 19 is only logged and
// refused. The id and the description are valid, so the stage is the sole reason, and the call
// runs in a child process that leaves this one's shader table alone.
TEST_F(VkShaderTest, SpirvDefinitionOfAnUnknownStageIsFatal)
{
   SPIRVShaderInfo info = {};
   EXPECT_DEATH(vkrBackendOps.DefineShaderSPIRV(6, 1, &info, nullptr, &vkrBackendOps),
                "NOT_IMPLEMENTED qel/renderers/vulkan/vkrRenderOps:[0-9]+");
}

}  // namespace
