/*
 * qelControlTable.h --
 *
 *    The command table of the qelControl protocol: every command id with
 *    its size rule, its name and the side that sends it. The 86 rows are the
 *    whole protocol.
 */
#pragma once

#include <stdint.h>

enum QELControlSender : uint8_t {
   QELCONTROL_SENT_BY_EITHER = 0,
   QELCONTROL_SENT_BY_DISPLAY = 1,
   QELCONTROL_SENT_BY_CONTROLLER = 2,
};

struct QELControlCmdInfo {
   uint16_t id;
   uint16_t size;     /* total length, header included */
   bool minimum;      /* size is a minimum, else exact */
   QELControlSender sentBy;
   const char *name;
};

#define QELCONTROL_CMD_FIRST_ID 10
#define QELCONTROL_CMD_LAST_ID 183

inline constexpr QELControlCmdInfo qelControlCmdTable[] = {
   {10, 10, true, QELCONTROL_SENT_BY_EITHER, "DevelCmd"},
   {11, 10, false, QELCONTROL_SENT_BY_EITHER, "Ping"},
   {12, 10, false, QELCONTROL_SENT_BY_EITHER, "PingResponse"},
   {20, 6, false, QELCONTROL_SENT_BY_DISPLAY, "NotifyConnectSuccess"},
   {21, 6, false, QELCONTROL_SENT_BY_CONTROLLER, "RequestQELExit"},
   {22, 6, false, QELCONTROL_SENT_BY_CONTROLLER, "CloseQELControl"},
   {30, 14, false, QELCONTROL_SENT_BY_CONTROLLER, "QELFence"},
   {31, 14, false, QELCONTROL_SENT_BY_DISPLAY, "QELFencePassed"},
   {40, 14, false, QELCONTROL_SENT_BY_DISPLAY, "UIFence"},
   {41, 14, false, QELCONTROL_SENT_BY_CONTROLLER, "UIFencePassed"},
   {50, 11, false, QELCONTROL_SENT_BY_CONTROLLER, "SetQELPreference"},
   {51, 7, false, QELCONTROL_SENT_BY_CONTROLLER, "SetGamingMousePolicy"},
   {52, 11, false, QELCONTROL_SENT_BY_CONTROLLER, "SetGamingMouseMode"},
   {60, 196, false, QELCONTROL_SENT_BY_CONTROLLER, "DefineWindow"},
   {61, 10, false, QELCONTROL_SENT_BY_CONTROLLER, "DestroyWindow"},
   {62, 18, false, QELCONTROL_SENT_BY_DISPLAY, "MacOSSetIOSurfaceSwapCounter"},
   {63, 11, false, QELCONTROL_SENT_BY_CONTROLLER, "UpdateWindowFlags"},
   {64, 18, false, QELCONTROL_SENT_BY_CONTROLLER, "UpdateWindowHostOrigin"},
   {65, 155, false, QELCONTROL_SENT_BY_CONTROLLER, "UpdateWindowDest"},
   {66, 30, false, QELCONTROL_SENT_BY_CONTROLLER, "UpdateWindowSource"},
   {67, 14, false, QELCONTROL_SENT_BY_CONTROLLER, "UpdateWindowPixelScale"},
   {68, 14, false, QELCONTROL_SENT_BY_CONTROLLER, "UpdateWindowGroupId"},
   {69, 10, true, QELCONTROL_SENT_BY_CONTROLLER, "UpdateWindowClipRegion"},
   {70, 10, true, QELCONTROL_SENT_BY_CONTROLLER, "UpdateWindowUngrabRegion"},
   {71, 30, true, QELCONTROL_SENT_BY_CONTROLLER, "UpdateWindowOverlay"},
   {72, 22, false, QELCONTROL_SENT_BY_CONTROLLER, "MoveWindowOverlay"},
   {73, 14, false, QELCONTROL_SENT_BY_CONTROLLER, "ClearWindowOverlay"},
   {74, 26, false, QELCONTROL_SENT_BY_DISPLAY, "NotifyHostWindow"},
   {80, 12, false, QELCONTROL_SENT_BY_CONTROLLER, "RequestGrab"},
   {81, 7, false, QELCONTROL_SENT_BY_CONTROLLER, "Ungrab"},
   {82, 7, false, QELCONTROL_SENT_BY_CONTROLLER, "ReleaseGrab"},
   {83, 9, false, QELCONTROL_SENT_BY_DISPLAY, "NotifyGrabStateChange"},
   {84, 14, false, QELCONTROL_SENT_BY_DISPLAY, "GHDnDUngrabAttempt"},
   {85, 6, false, QELCONTROL_SENT_BY_DISPLAY, "GHDnDUngrab"},
   {86, 7, false, QELCONTROL_SENT_BY_CONTROLLER, "AllowButtonDownMotionUngrab"},
   {90, 7, false, QELCONTROL_SENT_BY_CONTROLLER, "SetCursorGrabAllowed"},
   {91, 7, false, QELCONTROL_SENT_BY_CONTROLLER, "UpdateMouseInWindow"},
   {92, 7, false, QELCONTROL_SENT_BY_DISPLAY, "MacOSUpdateCursorLock"},
   {93, 7, false, QELCONTROL_SENT_BY_DISPLAY, "MacOSUpdateCursorConstrained"},
   {94, 7, false, QELCONTROL_SENT_BY_DISPLAY, "MacOSUpdateCursorVisible"},
   {95, 22, true, QELCONTROL_SENT_BY_DISPLAY, "MacOSSetCursorImage"},
   {96, 19, false, QELCONTROL_SENT_BY_CONTROLLER, "SendSeamraMouseEvent"},
   {97, 14, false, QELCONTROL_SENT_BY_CONTROLLER, "SetSeamraHostCursorScale"},
   {98, 19, false, QELCONTROL_SENT_BY_DISPLAY, "ForwardMouseEvent"},
   {100, 11, false, QELCONTROL_SENT_BY_CONTROLLER, "KBLRSendKey"},
   {101, 14, false, QELCONTROL_SENT_BY_CONTROLLER, "SendKeyEventWithModifiers"},
   {102, 6, true, QELCONTROL_SENT_BY_CONTROLLER, "SendTextAsKeySequence"},
   {103, 9, true, QELCONTROL_SENT_BY_DISPLAY, "NotifyLEDChange"},
   {104, 10, false, QELCONTROL_SENT_BY_CONTROLLER, "SetGUIKeyUpDelay"},
   {105, 7, false, QELCONTROL_SENT_BY_DISPLAY, "MacOSNotifyUISendRawEvents"},
   {106, 10, false, QELCONTROL_SENT_BY_CONTROLLER, "SetMacOsEventTapUIPID"},
   {107, 9, false, QELCONTROL_SENT_BY_DISPLAY, "NotifyHostLEDsAtGrab"},
   {108, 10, false, QELCONTROL_SENT_BY_CONTROLLER, "SetHotkey"},
   {109, 6, false, QELCONTROL_SENT_BY_CONTROLLER, "ReleaseAllKeys"},
   {110, 6, false, QELCONTROL_SENT_BY_CONTROLLER, "DropDelayedModKeys"},
   {111, 14, false, QELCONTROL_SENT_BY_CONTROLLER, "SetEatKeys"},
   {112, 6, false, QELCONTROL_SENT_BY_CONTROLLER, "ClearInputMappings"},
   {113, 33, false, QELCONTROL_SENT_BY_CONTROLLER, "AddInputMapping"},
   {114, 10, false, QELCONTROL_SENT_BY_DISPLAY, "NotifyIMCallback"},
   {115, 11, false, QELCONTROL_SENT_BY_DISPLAY, "ForwardKeyEvent"},
   {116, 14, false, QELCONTROL_SENT_BY_CONTROLLER, "ForwardTypematicInfo"},
   {117, 10, false, QELCONTROL_SENT_BY_CONTROLLER, "ForwardLEDs"},
   {120, 28, false, QELCONTROL_SENT_BY_DISPLAY, "NotifyScreenChange"},
   {121, 23, false, QELCONTROL_SENT_BY_DISPLAY, "NotifyGuestTopologyLimits"},
   {122, 10, false, QELCONTROL_SENT_BY_DISPLAY, "NotifyWin32Integrity"},
   {130, 14, true, QELCONTROL_SENT_BY_CONTROLLER, "GHIRequest"},
   {131, 18, true, QELCONTROL_SENT_BY_DISPLAY, "GHIResponse"},
   {132, 10, true, QELCONTROL_SENT_BY_DISPLAY, "GHIUpdate"},
   {140, 10, true, QELCONTROL_SENT_BY_CONTROLLER, "DisplayRPC"},
   {141, 10, true, QELCONTROL_SENT_BY_DISPLAY, "DisplayRPCResponse"},
   {150, 138, false, QELCONTROL_SENT_BY_CONTROLLER, "EnableVNCServer"},
   {151, 14, false, QELCONTROL_SENT_BY_DISPLAY, "NotifyVNCServerConnection"},
   {152, 14, false, QELCONTROL_SENT_BY_DISPLAY, "NotifyVNCServerDisconnection"},
   {153, 14, false, QELCONTROL_SENT_BY_CONTROLLER, "TerminateVNCClient"},
   {154, 10, false, QELCONTROL_SENT_BY_DISPLAY, "NotifyVNCServerSocketError"},
   {160, 10, true, QELCONTROL_SENT_BY_CONTROLLER, "RQELConnectToVNC"},
   {161, 6, false, QELCONTROL_SENT_BY_DISPLAY, "RQELConnected"},
   {162, 10, false, QELCONTROL_SENT_BY_DISPLAY, "RQELDisconnected"},
   {163, 7, false, QELCONTROL_SENT_BY_CONTROLLER, "RQELSetWaitForReconnect"},
   {164, 7, false, QELCONTROL_SENT_BY_CONTROLLER, "RQELReconnect"},
   {170, 7, false, QELCONTROL_SENT_BY_CONTROLLER, "AsyncScreenshotRequest"},
   {171, 838, true, QELCONTROL_SENT_BY_DISPLAY, "AsyncScreenshotResponse"},
   {180, 266, false, QELCONTROL_SENT_BY_CONTROLLER, "X11SetDisplay"},
   {181, 7, false, QELCONTROL_SENT_BY_CONTROLLER, "X11ClearAuth"},
   {182, 522, false, QELCONTROL_SENT_BY_CONTROLLER, "X11AddAuth"},
   {183, 10, true, QELCONTROL_SENT_BY_CONTROLLER, "MacOSSendCGEvent"},
};

static_assert(sizeof qelControlCmdTable / sizeof qelControlCmdTable[0] == 86,
              "the protocol has 86 commands");

/* The row of a command id, or null for an unknown id. */
const QELControlCmdInfo *QELControlLookupCmd(uint32_t id);
