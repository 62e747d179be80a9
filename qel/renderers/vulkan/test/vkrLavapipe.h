/*
 * A lavapipe device with its encoder for the tests of the layers above
 * device creation, and the small capture helpers they share. The
 * validation layer watches every test: none may leave a finding.
 */
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "logLines.h"
#include "preference.h"
#include "qel.h"
#include "qelCoreSetup.h"
#include "shim3DSlotState.h"
#include "urgoText.h"
#include "vkHarness.h"
#include "vkrCommandEncoder.h"
#include "vkrDevice.h"
#include "vkrDraw.h"
#include "vkrRenderOps.h"
#include "vkrShader.h"
#include "vkrSurface.h"
#include "vkrView.h"

/*
 * From qelXlib.h and xconnection.h, declared alone: those headers bring
 * Xlib, whose Region and Bool clash with the renderer interface that some
 * of these tests use.
 */
extern "C" {
void QELXlib_Init(void);
void XConnection_Init(void);
void XConnection_Exit(void);
}

namespace nvltest {

inline void
StartVkTestBase()
{
   static bool started = false;
   if (!started) {
      StartQELBase();
      QELXlib_Init();
      started = true;
   }
}

/* Configuration for lavapipe, the only device on the test machines. */
inline void
ResetVkConfig()
{
   SetLavapipeVkConfig(ResetQELConfig());
}

class VkLavapipeTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() { StartVkTestBase(); }

   void SetUp() override
   {
      log = LogLines::Install();
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      ResetVkConfig();
      XConnection_Init();
      ASSERT_TRUE(VKRUtil_LoadLibrary(nullptr)) << log->Text();
      dev = VKRDevice_CreateInt();
      ASSERT_NE(dev, nullptr) << log->Text();
      ASSERT_NE(dev->encoder, nullptr);
      enc = dev->encoder;
      /*
       * Creation records the query-pool resets. Tests start from an encoder
       * with nothing recorded and numbers counted from 1, as a fresh one.
       */
      VKRCommandEncoder_Finish(enc, 0);
      enc->nextSeq = 1;
      enc->completedSeq = 0;
   }

   void TearDown() override
   {
      if (dev != nullptr) {
         /* A test may have made the device look lost while the GPU still runs. */
         VK.DeviceWaitIdle(dev->device);
         VKRDevice_Destroy(dev);
      }
      qelGlobals.pendingEvents = 0;
      VKRUtil_UnloadLibrary();
      XConnection_Exit();
      Preference_Exit();
      EXPECT_EQ(ValidationFindings(), std::vector<std::string>());
   }

   static void SetSolidFill(Shim3DState *st) { SolidFillRasterizer(st); }
   static void SetSlotSolidFill(Shim3DState *st) { SlotSolidFillRasterizer(st); }

   /* One four-float position at offset 0 of slot 0, as the guest would define it. */
   static void SetPositionLayout(Shim3DElementLayout *layout)
   {
      nvltest::SetPositionLayout(layout);
   }

   /* URGO text defined as shader id through the backend slot, checked to parse and define. */
   static void DefineShader(uint32_t id, const std::string &text)
   {
      uint32_t *words = UrgoText_ToProgram(text.c_str(), nullptr);
      ASSERT_NE(words, nullptr) << text;
      vkrBackendOps.DefineShaderURGO(words[1] & 0xF, id, words, nullptr);
      UrgoProgram_Free(words);
      ASSERT_NE(vkrGlobals.shaders[id], nullptr) << text;
   }

   /* A pass-through vertex shader at firstId and an opaque red pixel shader at firstId + 1. */
   static void DefineRedTriangleShaders(uint32_t firstId)
   {
      ASSERT_NO_FATAL_FAILURE(DefineShader(firstId,
                                           "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                                           "0: MOV OUT[0], IN[0]\n1: RET\n"));
      ASSERT_NO_FATAL_FAILURE(DefineShader(firstId + 1,
                                           "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 1}\n"
                                           "0: MOV OUT[0], IMM[0]\n1: RET\n"));
   }

   /* An URGO shader defined at id and its variant for the blit keys, checked to translate. */
   VKRShaderVariant *Variant(uint32_t id, const char *text)
   {
      uint32_t *words = UrgoText_ToProgram(text, nullptr);
      EXPECT_NE(words, nullptr);
      if (words == nullptr) {
         return nullptr;
      }
      vkrBackendOps.DefineShaderURGO(words[1] & 0xF, id, words, nullptr);
      UrgoProgram_Free(words);
      VKRShader *shader = vkrGlobals.shaders[id];
      EXPECT_NE(shader, nullptr);
      if (shader == nullptr) {
         return nullptr;
      }
      VKRShaderKey key;
      if (shader->stage == URGO_STAGE_VERT) {
         VKRShader_BlitVertexKey(shader, &key);
      } else {
         VKRShader_BlitPixelKey(shader, &key);
         key.boundResources[0] = 0;
      }
      VKRShaderVariant *v = VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
      EXPECT_NE(v, nullptr);
      EXPECT_NE(v != nullptr ? v->module : VK_NULL_HANDLE, VK_NULL_HANDLE) << log->Text();
      return v;
   }

   /* Destroys the views a test kept and every shader it defined, which the encoder forgets. */
   void DestroyViewsAndShaders(const std::vector<VKRView *> &views)
   {
      for (VKRView *v : views) {
         VKRView_Destroy(dev, v);
      }
      for (VKRShader *&sh : vkrGlobals.shaders) {
         if (sh != nullptr) {
            VKRCommandEncoder_ForgetShader(enc, sh);
            VKRShader_Destroy(dev, sh);
            sh = nullptr;
         }
      }
   }

   /*
    * A view record over the first mip and layer of a surface, with the
    * element range and flags buffer views read; kept in a list the test
    * destroys.
    */
   VKRView *DefineView(std::vector<VKRView *> &keep, VKRSurface *s, uint32_t kind,
                       uint32_t format, uint32_t dimension, uint32_t firstElement,
                       uint32_t elements, uint32_t flags)
   {
      Shim3DViewDesc d = {};
      d.kind = kind;
      d.format = format;
      d.dimension = dimension;
      d.words[1] = 1;
      d.words[3] = 1;
      d.words[4] = firstElement;
      d.words[5] = elements;
      d.words[6] = flags;
      d.last = UINT32_MAX;
      VKRView *v = VKR_DefineViewRecord(dev, s, &d);
      EXPECT_NE(v, nullptr) << log->Text();
      if (v != nullptr) {
         keep.push_back(v);
      }
      return v;
   }

   /*
    * The encoder's state for one triangle list over a size x size target:
    * viewport and scissor over all of it, solid fill in state's rasterizer,
    * depth and stencil off, every sample written.
    */
   void SetTriangleDrawState(Shim3DState *state, uint32_t size)
   {
      const float vp[1][6] = { { 0, 0, (float)size, (float)size, 0, 1 } };
      VKRCommandEncoder_SetViewports(enc, 1, vp, true);
      VKRRect all = { 0, 0, (int32_t)size, (int32_t)size };
      VKRCommandEncoder_SetScissor(enc, 0, &all);
      VKRCommandEncoder_SetTopology(enc, 1, false);
      SetSolidFill(state);
      uint8_t raster[32], depthStencil[20];
      VKRDraw_RasterizerRecord(state, raster);
      VKRDraw_DepthStencilRecord(state, depthStencil);
      VKRCommandEncoder_SetRasterizerState(enc, raster, false, false);
      VKRCommandEncoder_SetDepthStencilState(enc, depthStencil, 0);
      VKRCommandEncoder_SetMultisampleState(enc, false, UINT32_MAX, 0);
   }

   /*
    * Reads back a size x size RGBA8 image of rt and checks each pixel
    * against want(x, y); names the first few wrong pixels.
    */
   template <typename WantFn>
   void ExpectPixels(VKRSurface *rt, RenderOpsImageId img, uint32_t size, WantFn want,
                     const std::string &name)
   {
      SVGA3dBox box = { 0, 0, 0, size, size, 1 };
      RenderOpsMappedImage m = {};
      const uint8_t *px = static_cast<const uint8_t *>(
         VKRSurface_MapBox(dev, rt, &img, &box, RENDEROPS_MAP_READ, &m));
      ASSERT_NE(px, nullptr) << log->Text();
      uint32_t pitch = m.info.rowPitch != 0 ? m.info.rowPitch : size * 4;
      uint32_t wrong = 0;
      for (uint32_t y = 0; y < size; y++) {
         for (uint32_t x = 0; x < size; x++) {
            uint32_t got;
            memcpy(&got, px + y * pitch + x * 4, 4);
            if (got != want(x, y) && wrong++ < 4) {
               ADD_FAILURE() << name << ": pixel " << x << "," << y << " is " << std::hex
                             << got;
            }
         }
      }
      EXPECT_EQ(wrong, 0u) << name << "\n" << log->Text();
      VKRSurface_Unmap(dev, rt, &m);
   }

   /* A 64 x 64 target holding the lower-left half triangle: colour where x <= y, 0 elsewhere. */
   void ExpectLowerTriangle(VKRSurface *rt, RenderOpsImageId img, uint32_t colour,
                            const std::string &name)
   {
      ExpectPixels(
         rt, img, 64, [colour](uint32_t x, uint32_t y) { return x <= y ? colour : 0u; }, name);
   }

   LogLines *log = nullptr;
   VKRDevice *dev = nullptr;
   VKRCommandEncoder *enc = nullptr;
};

}  // namespace nvltest
