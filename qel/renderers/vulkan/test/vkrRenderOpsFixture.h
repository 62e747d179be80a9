/*
 * The Vulkan renderer installed as the RenderOps table on lavapipe, for
 * the tests that drive it through that table. A test starts the
 * renderer itself and sets `started`; tear-down stops it, uninstalls it
 * and checks that the validation layer found nothing.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderOps.h"
#include "vkrLavapipe.h"
#include "vkrRenderOps.h"

namespace nvltest {

class VkRenderOpsTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() { StartVkTestBase(); }

   void SetUp() override
   {
      log = LogLines::Install();
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      ResetVkConfig();
      XConnection_Init();
      if (powerRenderOps) {
         QELRenderOps_PowerOn();
      }
      QELRenderOps_Install(&vkrRenderOps);
   }

   void TearDown() override
   {
      if (started) {
         renderOpsState.installed.StopRenderer();
      }
      QELRenderOps_Install(nullptr);
      if (powerRenderOps) {
         QELRenderOps_PowerOff();
      }
      XConnection_Exit();
      Preference_Exit();
      EXPECT_EQ(ValidationFindings(), std::vector<std::string>());
   }

   /* Whether the RenderOps layer's own state (surface table, ids) is powered on around the test. */
   bool powerRenderOps = false;
   LogLines *log = nullptr;
   bool started = false;
};

}  // namespace nvltest
