/*
 * qelLifecycleTest.cpp --
 *
 *    The qel-thread power-on of the display core without an X server:
 *    a host mouse or keyboard that cannot start, or a parent's database
 *    the glue cannot watch, leaves the core powered off; and the
 *    once-a-second tick runs the role's tick without the QEL lock.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelControlPipe.h"
#include "qelGrab.h"
#include "qelGrabInt.h"
#include "qelLock.h"
#include "qelRole.h"
#include "qelVmdb.h"
#include "qelVmdbContexts.h"
#include "runUntil.h"

namespace {

bool
Up()
{
   return true;
}
bool
Down()
{
   return false;
}
void
Off()
{}
bool
Grab(bool)
{
   return true;
}
void
Ungrab(bool)
{}
bool
KbdGrab()
{
   return true;
}
void
Leds(uint32_t)
{}

const QELMouseBackendOps kMouseUp = {Up, Off, Grab, Ungrab, Grab};
const QELMouseBackendOps kMouseDown = {Down, Off, Grab, Ungrab, Grab};
const QELKeyboardBackendOps kKeyboardUp = {Up, Off, KbdGrab, Ungrab, Leds};
const QELKeyboardBackendOps kKeyboardDown = {Down, Off, KbdGrab, Ungrab, Leds};

class QELLifecycleTest : public ::testing::Test, protected nvltest::QELVmdbContexts {
protected:
   void SetUp() override
   {
      ASSERT_TRUE(nvltest::InitQELCoreWithout3D());
      QELConfig_Load();
   }
   void TearDown() override
   {
      if (live) {
         PowerOffAndExit();
      }
      QELMouse_SetBackend(NULL);
      QELKeyboard_SetBackend(NULL);
      Poll_Shutdown();
      Preference_Exit();
   }
   void PowerOffAndExit()
   {
      QEL_PowerOff();
      if (vmdbInit) {
         QELVmdb_Exit();
         vmdbInit = false;
      }
      QEL_Exit();
      CloseContexts();
      live = false;
   }
   bool live = true;
   bool vmdbInit = false;
};

struct FailureRow {
   const char *name;
   const QELMouseBackendOps *mouse;
   const QELKeyboardBackendOps *keyboard;
   const char *vmPath; /* NULL: no parent's database */
   bool poweredOn;
};

const FailureRow kRows[] = {
   {"AllUpWithoutDatabase", &kMouseUp, &kKeyboardUp, NULL, true},
   {"MouseFails", &kMouseDown, &kKeyboardUp, NULL, false},
   {"KeyboardFails", &kMouseUp, &kKeyboardDown, NULL, false},
   {"DatabaseServesTheGlue", &kMouseUp, &kKeyboardUp, "/vm/#1/", true},
   /* A VM path outside the schema: the glue's watches cannot be placed. */
   {"DatabaseCannotServeTheGlue", &kMouseUp, &kKeyboardUp, "/nosuch/#1/", false},
};

TEST_F(QELLifecycleTest, PowerOnFailsWithoutHostDevicesOrDatabaseGlue)
{
   for (const FailureRow &row : kRows) {
      SCOPED_TRACE(row.name);
      QELMouse_SetBackend(row.mouse);
      QELKeyboard_SetBackend(row.keyboard);
      if (row.vmPath != NULL) {
         ASSERT_TRUE(OpenContexts());
         ASSERT_TRUE(QELVmdb_Init(vmCtx, row.vmPath, second));
         vmdbInit = true;
      }
      EXPECT_EQ(QEL_ThreadPowerOn(), row.poweredOn);
      EXPECT_EQ(qelGlobals.poweredOn, row.poweredOn);
      EXPECT_EQ(QELVmdb_IsPoweredOn(), row.poweredOn && row.vmPath != NULL);
      /* Power-off copes with whatever did power on; the next row starts afresh. */
      PowerOffAndExit();
      if (&row != &kRows[std::size(kRows) - 1]) {
         ASSERT_TRUE(QEL_Init());
         live = true;
         nvltest::SetQELControlPipe();
         QELConfig_Load();
      }
   }
}

bool tickHeldQELLock;
int tickCalls;
void
RecordTick(void)
{
   tickHeldQELLock = QELLock_IsHeld();
   tickCalls++;
}

TEST_F(QELLifecycleTest, RoleTickRunsWithoutTheQELLock)
{
   QELMouse_SetBackend(&kMouseUp);
   QELKeyboard_SetBackend(&kKeyboardUp);
   ASSERT_TRUE(QEL_ThreadPowerOn());
   QELRoleClientOps ops = {};
   ops.periodicTick = RecordTick;
   QELRoleCommon_SetClientOps(&ops);
   tickCalls = 0;
   tickHeldQELLock = true;
   ASSERT_TRUE(nvltest::RunPollUntil([] { return tickCalls > 0; }, 20000));
   EXPECT_FALSE(tickHeldQELLock);
   QELRoleCommon_SetClientOps(NULL);
}

} // namespace
