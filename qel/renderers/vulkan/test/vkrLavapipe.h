/*
 * A lavapipe device with its encoder for the tests of the layers above
 * device creation, and the small capture helpers they share. The
 * validation layer watches every test: none may leave a finding.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logLines.h"
#include "preference.h"
#include "qel.h"
#include "qelCoreSetup.h"
#include "vkHarness.h"
#include "vkrCommandEncoder.h"
#include "vkrDevice.h"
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
   QELConfigBlock &c = ResetQELConfig();
   c.qel_vk_allowExtDynamicState = true;
   c.qel_vk_miscInstructionWorkaround = -1;
   c.qel_vk_forceDevice = const_cast<char *>("llvmpipe");
   /* The defaults of the keys the renderer reads that are not false or 0. */
   c.qel_vk_postLostRenderer = true;
   c.qel_vk_enableSM5 = true;
   c.qel_vk_gpuSurfaceMemOvercommitMB = 32;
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

   LogLines *log = nullptr;
   VKRDevice *dev = nullptr;
   VKRCommandEncoder *enc = nullptr;
};

}  // namespace nvltest
