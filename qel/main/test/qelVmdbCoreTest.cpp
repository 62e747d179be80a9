/*
 * qelVmdbCoreTest.cpp --
 *
 *    The database glue inside a powered display core without an X
 *    server: getScreenshot answers with the PNG of the screen's pixels
 *    and its position, and the grab the core reports lands in
 *    "qel/grabState/val".
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "imageUtil.h"
#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelControlPipe.h"
#include "qelLock.h"
#include "qelScreenShot.h"
#include "qelVmdbContexts.h"
#include "qelVmdb.h"
#include "renderOps.h"
#include "runUntil.h"
#include "swb.h"

namespace {

// Each test powers on the core, paints a 96 x 40 pattern into a surface of its own and attaches
// that surface to screen 0. The screenshot test then writes a getScreenshot command through the UI
// context and compares the PNG it reads back with the same pattern, so Pixel is both source and
// reference. The grab test reports a grab and reads the value back. Surface and screenshot work
// runs under the QEL lock, and TearDown undoes SetUp.
constexpr int32_t kW = 96;
constexpr int32_t kH = 40;

// Each channel stays within its byte over the whole screen: red ends at 39 * 5 = 195, green at 95
// * 2 = 190, and blue stays below 128. Pixel(3, 2) is 0xff0a0601, so a swapped axis or channel
// changes the value.
uint32_t
Pixel(int32_t x, int32_t y)
{
   return 0xff000000u | (uint32_t)(y * 5) << 16 | (uint32_t)(x * 2) << 8 | (uint32_t)(x ^ y);
}

class QELVmdbCoreTest : public ::testing::Test, protected nvltest::QELVmdbContexts {
protected:
   void SetUp() override
   {
      ASSERT_TRUE(nvltest::InitQELCoreWithout3D());
      ASSERT_TRUE(OpenContexts());
      ASSERT_EQ(Vmdb_Set(ui, "/vm/#1/qel/present", "0"), 0);
      ASSERT_TRUE(QELVmdb_Init(vmCtx, "/vm/#1/", second));
      QELConfig_Load();
      ASSERT_TRUE(QEL_ThreadPowerOn());
      ASSERT_TRUE(QELVmdb_IsPoweredOn());

      QELLock_Acquire();
      SWBScreen s = {0, SWB_SCREEN_PRIMARY, kW, kH, 0, 0};
      SWBScreen_Define(&s);
      // The size is packed into one 64-bit argument, width in the low half and height in the high
      // half: 96 x 40 is 0x2800000060.
      uint32_t sid = QELRenderOps_DefineSurface(QELRenderOps_Installed(), 0x28, 0, 2, 6,
                                                QELTYPE_VGA_SCREEN, SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                                                (uint64_t)kW | ((uint64_t)kH << 32), 1, 1, 0);
      uint32_t *p = (uint32_t *)QELBasicOps_SurfaceBlock(sid);
      for (int32_t y = 0; y < kH; y++) {
         for (int32_t x = 0; x < kW; x++) {
            // Rows follow each other without padding, so pixel (3, 2) is word 2 * 96 + 3 = 195.
            p[(size_t)y * kW + x] = Pixel(x, y);
         }
      }
      surface = sid;
      SWBScreenComp_SetScreenSurface(0, (int32_t)sid);
      SWBScreenComp_Update();
      SWBScreenComp_Compose();
      SWBScreenComp_EndFrame();
      QELLock_Release();
   }
   void TearDown() override
   {
      // The screen lets go of the surface before the surface is destroyed, and both happen before
      // the core powers off.
      QELLock_Acquire();
      SWBScreenComp_SetScreenSurface(0, -1);
      QELRenderOps_DestroySurface(QELRenderOps_Installed(), surface);
      QELLock_Release();
      QEL_PowerOff();
      QELVmdb_Exit();
      QEL_Exit();
      CloseContexts();
      Poll_Shutdown();
      Preference_Exit();
   }
   std::string Value(const std::string &path)
   {
      char buf[256];
      return Vmdb_Get(ui, path.c_str(), buf, sizeof buf) == 0 ? std::string(buf) : std::string();
   }
   /* Runs the loop, taking queued screenshots as the frame update would. */
   bool StepUntil(const std::function<bool()> &pred)
   {
      // The predicate runs after the lock is released, so it may read the database without holding
      // it.
      return nvltest::RunPollUntil([&] {
         QELLock_Acquire();
         QELScreenShotMgr_TakeAll();
         QELLock_Release();
         return pred();
      }, 10000);
   }

   uint32_t surface = 0;
};

TEST_F(QELVmdbCoreTest, GetScreenshotWritesThePngOfTheScreen)
{
   char rel[VMDB_MAX_PATH], abs[VMDB_MAX_PATH];
   ASSERT_GE(Vmdb_NewArrayIndex(ui, "/vm/#1/qel/cmd/##", rel), 0);
   ASSERT_EQ(Vmdb_GetAbsPath(ui, rel, abs), 0);
   std::string elem = std::string(abs) + (abs[strlen(abs) - 1] == '/' ? "" : "/");
   // The op and its input are committed together, so the command is not seen half written.
   ASSERT_EQ(Vmdb_BeginTransaction(ui), 0);
   ASSERT_EQ(Vmdb_Set(ui, (elem + "op").c_str(), "getScreenshot"), 0);
   ASSERT_EQ(Vmdb_Set(ui, (elem + "op/getScreenshot/in/multiMonitor").c_str(), "0"), 0);
   ASSERT_EQ(Vmdb_EndTransaction(ui, true), 0);
   ASSERT_TRUE(StepUntil([&] { return Value(elem + "status") == "done"; }))
      << Value(elem + "status") << "\n" << nvltest::VmdbDumpUnder(db, elem.c_str());

   std::string dump = nvltest::VmdbDumpUnder(db, (elem + "op/getScreenshot/out/").c_str());
   size_t at = dump.find("screenshotData/=");
   ASSERT_NE(at, std::string::npos) << dump;
   // The out element's key is not known in advance, so its path is cut from the dump: up to the
   // slash before "screenshotData", then from the start of that line.
   std::string out = dump.substr(0, dump.rfind('/', dump.find("screenshotData/=")) + 1);
   out = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
   EXPECT_EQ(Value(out + "displayID"), "0");
   EXPECT_EQ(Value(out + "isPrimary"), "1");
   EXPECT_EQ(Value(out + "positionX"), "0");
   EXPECT_EQ(Value(out + "positionY"), "0");

   // Holds the buffer's capacity going in and the PNG's length coming out, which the decoder below
   // needs.
   size_t len = 1 << 20;
   std::vector<uint8_t> png(len);
   ASSERT_GE(Vmdb_GetBinary(ui, (out + "screenshotData").c_str(), png.data(), &len), 0);
   ImageInfo image;
   memset(&image, 0, sizeof image);
   ASSERT_TRUE(ImageUtil_ReadPNGBuffer(&image, png.data(), len, IMAGE_PNG_ADD_ALPHA));
   ASSERT_EQ(image.width, (uint32_t)kW);
   ASSERT_EQ(image.height, (uint32_t)kH);
   int wrong = 0;
   for (int32_t y = 0; y < kH; y++) {
      for (int32_t x = 0; x < kW; x++) {
         uint32_t got;
         // Rows are stepped by the image's own stride, which need not be width * 4.
         memcpy(&got, image.pixels + (size_t)y * image.bytesPerLine + x * 4, 4);
         // The surface format has no alpha, so only the three colour bytes count. Adding up
         // mismatches gives one failure instead of up to 3840.
         wrong += (got & 0xffffff) != (Pixel(x, y) & 0xffffff);
      }
   }
   EXPECT_EQ(wrong, 0);
   ImageUtil_FreeImage(&image);
}

TEST_F(QELVmdbCoreTest, GrabStateFollowsTheGrab)
{
   QELVmdb_UpdateGrabState(QELVMDB_GRABBED);
   EXPECT_EQ(Value("/vm/#1/qel/grabState/val"), "grabbed");
}

} // namespace
