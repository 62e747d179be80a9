/*
 * The program's hook table (qelHooks.def): after the program's start-up
 * every required hook is in place; a record that lost one ends the
 * program with a Panic naming the hook, its setter and where it goes; an
 * optional hook may stay unset.
 */
#include <gtest/gtest.h>

#include "glHost.h"
#include "qel.h"
#include "qelInput.h"
#include "qelX.h"
#include "qvncClient.h"
#include "swb.h"

namespace {

TEST(QELHooks, TheProgramsStartUpInstallsEveryRequiredHook)
{
   QEL_RegisterLayers();
   QEL_CheckHooks();
   EXPECT_NE(QVNCClient_GetHooks(), nullptr) << "the VNC client's record is installed at start";
}

/* The last required field of each record, and a record not installed at all. */
TEST(QELHooks, AMissingRequiredHookPanicsNamingIt)
{
   struct Row {
      void (*unset)(void);
      const char *panic;
   } rows[] = {
      {[] {
          GLHostUpcalls u = *GLHost_GetUpcalls();
          u.basicPresentToWindow = nullptr;
          GLHost_SetUpcalls(&u);
       },
       "GLHostUpcalls\\.basicPresentToWindow is not set \\(the program installs "
       "GLBasic_PresentToWindow through GLHost_SetUpcalls\\)"},
      {[] {
          SWBUpcalls u = swbUpcalls;
          u.setFrameWatching = nullptr;
          SWB_SetUpcalls(&u);
       },
       "SWBUpcalls\\.setFrameWatching is not set \\(the program installs "
       "QELFrame_SetWatching through SWB_SetUpcalls\\)"},
      {[] {
          QELInputUpcalls u = qelInputUpcalls;
          u.requestFrame = nullptr;
          QELInput_SetUpcalls(&u);
       },
       "QELInputUpcalls\\.requestFrame is not set \\(the program installs "
       "QELFrame_RequestUpdate through QELInput_SetUpcalls\\)"},
      {[] {
          XConnectionUpcalls u = *XConnection_GetUpcalls();
          u.vmdbX11AuthRecords = nullptr;
          XConnection_SetUpcalls(&u);
       },
       "XConnectionUpcalls\\.vmdbX11AuthRecords is not set \\(the program installs "
       "QELVmdb_GetX11AuthRecords through XConnection_SetUpcalls\\)"},
      {[] {
          QELXWindowUpcalls u = qelxWindowUpcalls;
          u.sendSelection = nullptr;
          QELX_SetWindowUpcalls(&u);
       },
       "QELXWindowUpcalls\\.sendSelection is not set \\(the program installs "
       "QELRole_SendSelection through QELX_SetWindowUpcalls\\)"},
      {[] {
          QELXInputUpcalls u = qelxInputUpcalls;
          u.keyboardSyncHostLEDsAtGrab = nullptr;
          QELX_SetInputUpcalls(&u);
       },
       "QELXInputUpcalls\\.keyboardSyncHostLEDsAtGrab is not set \\(the program installs "
       "QELKeyboard_SyncHostLEDsAtGrab through QELX_SetInputUpcalls\\)"},
      {[] {
          static QVNCClientHooks u = *QVNCClient_GetHooks();
          u.setGuestMouseCaps = nullptr;
          QVNCClient_SetHooks(&u);
       },
       "QVNCClientHooks\\.setGuestMouseCaps is not set \\(the program installs "
       "QELRoleCommon_SetGuestMouseCaps through QVNCClient_SetHooks\\)"},
      {[] { QVNCClient_SetHooks(nullptr); },
       "QVNCClientHooks\\.attachRole is not set \\(the program installs "
       "QELAttachVNCClientToRole through QVNCClient_SetHooks\\)"},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.panic);
      EXPECT_DEATH(
         {
            QEL_RegisterLayers();
            row.unset();
            QEL_CheckHooks();
         },
         std::string("QEL: Required hook ") + row.panic + "\n");
   }
}

/* The X layer's own event loop is the role's look at queued host events. */
TEST(QELHooks, AnOptionalHookMayStayUnset)
{
   QEL_RegisterLayers();
   XConnectionUpcalls u = *XConnection_GetUpcalls();
   u.checkHostEvents = nullptr;
   XConnection_SetUpcalls(&u);
   QEL_CheckHooks();
   QEL_RegisterLayers();
}

} // namespace
