/*
 * qelSchema.cpp --
 *
 *    The display component's subtree ("qel" below the virtual machine's
 *    element), declared once at start-up before the database is connected
 *    to the parent UI. Flags 1: only the display program writes the node;
 *    flags 7: the UI may also set and unset it. The UI declares the same
 *    subtree and checks every node it receives against its own, so each
 *    node here, used by this program or not, is part of that contract.
 */
#include <initializer_list>

#include "qelSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaInt.h"

// Builds the declaration tree by a long run of calls on one VmdbDeclCtx, which holds the current
// level and its flags. A node is declared first, a push then makes it the parent of what follows,
// and a pop goes back up, so the indentation mirrors the tree. Write access is set for a stretch
// of nodes by swapping the level flags and putting the saved value back. QelSchema_Declare runs
// the parts in order. Each part leaves level and flags as it found them, so the next one continues
// beside it.
#define SRC "lib/vmdbschema/qelSchema"
// Expects a variable called ctx in scope. __LINE__ expands where the macro is used, so each
// declaration carries its own source position.
#define NODE(name, type, def) VmdbDeclNode(ctx, name, type, def, SRC, __LINE__)
#define PUSH() VmdbDeclPush(ctx, SRC, __LINE__)
#define POP() VmdbDeclPop(ctx, SRC, __LINE__)

// These short names are replaced everywhere below, so they have to come after the includes: a
// header with a template parameter N, for example, would no longer compile.
#define N VMDB_TYPE_NODE
#define STR VMDB_TYPE_STR
#define INT VMDB_TYPE_INT
#define BOOL VMDB_TYPE_BOOL
#define ONEOF VMDB_TYPE_ONEOF
#define BINARY VMDB_TYPE_BINARY

// The flags 7 of the file comment. Levels opened while it is in force get it too, so one swap
// covers a whole subtree.
static const uint32_t kUiWritable = VMDB_SCHEMA_READ | VMDB_SCHEMA_SET | VMDB_SCHEMA_UNSET;

// Copies the pointers, not the texts, into the list held by ctx, so the values have to outlive the
// call, as string literals do. Each call overwrites the list of the call before, so use the result
// directly as the type argument of a single NODE.
static VmdbDeclType
QelSchemaEnumOf(VmdbDeclCtx *ctx, std::initializer_list<const char *> values)
{
   int i = 0;
   for (const char *v : values) {
      // Keeps the last slot for the NULL terminator. With a limit of 4, a list of five values
      // would keep the first three, put NULL at index 3 and drop the other two without a message.
      if (i < VMDB_DECL_MAX_ENUM - 1) {
         ctx->enumList[i++] = v;
      }
   }
   ctx->enumList[i] = NULL;
   return VMDB_DECL_ENUM(ctx->enumList);
}

// The braces turn the macro arguments into an initializer_list, so a list may have any length up
// to the limit and needs no terminator of its own.
#define ENUM(...) QelSchemaEnumOf(ctx, {__VA_ARGS__})

// Declares view and its siblings straight into the caller's current level; no enclosing node is
// opened here. The result is that of the closing pop alone.
VmdbError
QelSchema_DeclareView(VmdbDeclCtx *ctx)
{
   uint32_t saved;
   NODE("view", N, NULL);
   PUSH();
      // Set after the push, so view itself keeps the caller's flags while val, clip and the four
      // nodes in clip are writable by the UI.
      saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
      NODE("val", INT, "0");
      NODE("clip", N, NULL);
      PUSH();
         NODE("x", INT, "0");
         NODE("y", INT, "0");
         NODE("width", INT, "0");
         NODE("height", INT, "0");
      POP();
      // Restored before the pop, at the same depth where it was swapped. Swap and restore have to
      // stay on one level, or the flags of another level would be changed.
      VmdbDeclSetLevelFlags(ctx, saved);
   POP();
   NODE("consoles", N, NULL);
   PUSH();
      NODE("local", N, NULL);
      PUSH();
         // "#" stands for the elements of an array: the nodes below it are declared once and hold
         // for every element.
         NODE("#", N, NULL);
         PUSH();
            NODE("uiWindow", INT, "0");
            NODE("qelWindow", INT, "0");
         POP();
      POP();
      NODE("ioSurfaces", N, NULL);
      PUSH();
         NODE("#", N, NULL);
         PUSH();
            NODE("swapCounter", INT, "0");
         POP();
      POP();
   POP();
   // The same variable can be used again because the earlier stretch is already closed; stretches
   // in this function never overlap.
   saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
   NODE("fullscreenDesktop", INT, "0");
   VmdbDeclSetLevelFlags(ctx, saved);
   NODE("fullscreenOrigin", N, NULL);
   PUSH();
      NODE("x", INT, "0");
      NODE("y", INT, "0");
   POP();
   NODE("windowState", N, NULL);
   PUSH();
      NODE("val", ENUM("windowed", "fullScreen"), "windowed");
      // Has to run before the pop, so that what it declares lands beside val inside windowState.
      VmdbSchema_DeclareReqVal(ctx);
   POP();
   NODE("virtualScreen", N, NULL);
   PUSH();
      NODE("width", INT, "0");
      NODE("height", INT, "0");
   POP();
   NODE("windowSize", N, NULL);
   PUSH();
      NODE("width", INT, "0");
      NODE("height", INT, "0");
   POP();
   NODE("guestHints", N, NULL);
   PUSH();
      NODE("fullscreen", BOOL, "0");
   POP();
   NODE("guestTopology", N, NULL);
   PUSH();
      NODE("#", N, NULL);
      PUSH();
         NODE("displayID", INT, "0");
         NODE("isPrimary", BOOL, "0");
         NODE("width", INT, "0");
         NODE("height", INT, "0");
         NODE("positionX", INT, "0");
         NODE("positionY", INT, "0");
      POP();
   POP();
   NODE("guestTopologyLimits", N, NULL);
   PUSH();
      NODE("boundingWidth", INT, "0");
      NODE("boundingHeight", INT, "0");
      NODE("maxScreenWidth", INT, "0");
      NODE("maxScreenHeight", INT, "0");
      NODE("numDisplays", INT, "0");
      NODE("maxBoundingBoxMem", INT, "0");
   POP();
   NODE("uiHookedKeys", N, NULL);
   PUSH();
      saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
      NODE("keylist", STR, NULL);
      // Ends the writable stretch between two siblings: the UI writes keylist, but pressed below
      // is left to the display program.
      VmdbDeclSetLevelFlags(ctx, saved);
      NODE("pressed", STR, NULL);
   return POP();
}

/* The left and right keys of the four modifier pairs, then a usage. */
static void
QelSchemaDeclareKeys(VmdbDeclCtx *ctx)
{
   // The loop stops at the NULL, so a new key goes before it. The nodes land in whatever level the
   // caller has open, with that level's flags; the usage nodes are declared by the callers that
   // want them.
   static const char *const keys[] = {"lControl", "rControl", "lAlt", "rAlt",
                                      "lShift",   "rShift",   "lGui", "rGui", NULL};
   for (int i = 0; keys[i] != NULL; i++) {
      NODE(keys[i], BOOL, "0");
   }
}

// Declares keyboard, keyEvent, hotkey and two single nodes side by side in the caller's level. The
// many bindings below differ mostly in where the writable stretch starts, which decides whether a
// parent node or only its contents can be changed by the UI.
VmdbError
QelSchema_DeclareKeyboard(VmdbDeclCtx *ctx)
{
   // The same twelve states serve all four modifiers. This is a NULL-terminated array, not a
   // braced list, so it goes through VmdbSchemaEnum instead of the ENUM macro.
   static const char *const modifierStates[] = {
      "bothUp",          "oneDownOtherDontCare",  "bothDontCare",
      "leftDownRightUp", "rightDownLeftUp",       "leftDownRightDontCare",
      "rightDownLeftDontCare", "bothDown",        "oneDownOtherUp",
      "oneDontCareOtherUp", "leftDontCareRightUp", "rightDontCareLeftUp", NULL};
   static const char *const modifiers[] = {"control", "alt", "shift", "gui", NULL};
   static const char *const locks[] = {"numLock", "capsLock", "scrollLock", NULL};
   uint32_t saved;

   NODE("keyboard", N, NULL);
   PUSH();
      NODE("keyBindings", N, NULL);
      PUSH();
         // The stretch opens below keyBindings, so the UI may add and remove elements and edit
         // everything in them, but the keyBindings node keeps the caller's flags.
         saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
         NODE("#", N, NULL);
         PUSH();
            NODE("keyBinding", N, NULL);
            PUSH();
               NODE("triggerDevice", ENUM("keyboard", "mouse"), "keyboard");
               NODE("useHotkeyMods", BOOL, "0");
               for (int i = 0; modifiers[i] != NULL; i++) {
                  // One node per modifier, such as keyBindings/#/keyBinding/control, with "bothUp"
                  // as its default. The default has to be one of the listed states.
                  NODE(modifiers[i], VmdbSchemaEnum(ctx, modifierStates), "bothUp");
               }
               for (int i = 0; locks[i] != NULL; i++) {
                  NODE(locks[i], ENUM("dontCare", "on", "off"), "dontCare");
               }
               NODE("allowDelayMods", BOOL, "0");
               NODE("usagePage", INT, "0");
               NODE("usageCode", INT, "0");
            POP();
            // A choice node: its four children are alternatives, so a binding pairs one trigger in
            // keyBinding with one kind of action. A new kind of action is added as a further child
            // here.
            NODE("action", ONEOF, NULL);
            PUSH();
               NODE("sendGuestKeys", N, NULL);
               PUSH();
                  // Adds the eight key nodes directly to sendGuestKeys, next to the usage pair,
                  // without a level of their own.
                  QelSchemaDeclareKeys(ctx);
                  NODE("usagePage", INT, "0");
                  NODE("usageCode", INT, "0");
               POP();
               NODE("sendHostKeys", N, NULL);
               PUSH();
                  QelSchemaDeclareKeys(ctx);
                  NODE("usagePage", INT, "0");
                  NODE("usageCode", INT, "0");
                  // Present for host keys only; the rest of this branch matches sendGuestKeys, so
                  // a change to the shared nodes has to be made in both.
                  NODE("ungrabFirst", BOOL, "0");
               POP();
               NODE("notifyUI", INT, "0");
               NODE("setQuote", N, NULL);
            POP();
         POP();
         VmdbDeclSetLevelFlags(ctx, saved);
      POP();
      // Declared after the flags were restored, so this one is written by the display program,
      // while the notifyUI value inside a binding is written by the UI.
      NODE("notifyUIEvent", INT, "0");
      NODE("oneToOneKeyBindings", N, NULL);
      PUSH();
         saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
         NODE("#", N, NULL);
         PUSH();
            NODE("triggerDevice", ENUM("keyboard", "mouse"), "keyboard");
            NODE("fromUsagePage", INT, "0");
            NODE("fromUsageCode", INT, "0");
            NODE("toUsagePage", INT, "0");
            NODE("toUsageCode", INT, "0");
         POP();
         VmdbDeclSetLevelFlags(ctx, saved);
      POP();
      NODE("eatKeys", N, NULL);
      PUSH();
         saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
         // Here the eight keys stand alone, with no usagePage or usageCode beside them.
         QelSchemaDeclareKeys(ctx);
         VmdbDeclSetLevelFlags(ctx, saved);
      POP();
   POP();
   // Set before the node is declared, so keyEvent itself is writable as well as its children. For
   // hotkey below the swap comes after the push, which leaves the hotkey node with the caller's
   // flags.
   saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
   NODE("keyEvent", N, NULL);
   PUSH();
      NODE("modifiers", INT, "0");
      NODE("scancode", INT, "0");
   POP();
   VmdbDeclSetLevelFlags(ctx, saved);
   NODE("hotkey", N, NULL);
   PUSH();
      saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
      // With these defaults control and alt are 1, shift and gui 0. The nodes for a single side
      // start at -1, a third value that BOOL could not hold, so the whole group is INT.
      NODE("control", INT, "1");
      NODE("shift", INT, "0");
      NODE("alt", INT, "1");
      NODE("gui", INT, "0");
      NODE("rightControl", INT, "-1");
      NODE("leftControl", INT, "-1");
      NODE("rightShift", INT, "-1");
      NODE("leftShift", INT, "-1");
      NODE("rightAlt", INT, "-1");
      NODE("leftAlt", INT, "-1");
      NODE("rightGUI", INT, "-1");
      NODE("leftGUI", INT, "-1");
      NODE("disableHotkeyDelete", BOOL, "0");
      NODE("disableHotkeyInsert", BOOL, "0");
      NODE("disableHotkeyEscape", BOOL, "0");
      NODE("disableExitFullScreenOnHotkeyRelease", BOOL, "0");
      VmdbDeclSetLevelFlags(ctx, saved);
   POP();
   NODE("hotKeyPrefix", STR, NULL);
   return NODE("keyboardTainted", BOOL, "0");
}

/* left, top, right, bottom of a rect/ node. */
static void
QelSchemaDeclareRect(VmdbDeclCtx *ctx)
{
   // Opens and closes its own level, so a caller can go on adding siblings right after it, as dest
   // does with pixelScale.
   NODE("rect", N, NULL);
   PUSH();
      NODE("left", INT, "0");
      NODE("top", INT, "0");
      NODE("right", INT, "0");
      NODE("bottom", INT, "0");
   POP();
}

VmdbError
QelSchema_DeclareWindows(VmdbDeclCtx *ctx)
{
   // One stretch covers both window and windowOverlayBitmap and ends just before screen, which the
   // UI may only read.
   uint32_t saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
   NODE("window", N, NULL);
   PUSH();
      // A fixed child next to the "#" elements, so code that walks the children of window meets
      // fence among the numbered windows.
      NODE("fence", N, NULL);
      PUSH();
         NODE("request", INT, "0");
         NODE("event", INT, "0");
      POP();
      NODE("#", N, NULL);
      PUSH();
         NODE("flags", N, NULL);
         PUSH();
            NODE("enableMouse", BOOL, "0");
            NODE("hasHostOrigin", BOOL, "0");
            // The only flag of this group that starts as 1; an element created without it allows
            // the grab.
            NODE("allowQELGrab", BOOL, "1");
            NODE("isRendering", BOOL, "0");
            NODE("limitRefreshRate", BOOL, "0");
         POP();
         // Starts at -1, so an id that was never set differs from id 0. screenId and bitmapId
         // below do the same.
         NODE("groupId", INT, "-1");
         NODE("source", N, NULL);
         PUSH();
            QelSchemaDeclareRect(ctx);
            NODE("screenId", INT, "-1");
         POP();
         NODE("dest", N, NULL);
         PUSH();
            NODE("hostOrigin", N, NULL);
            PUSH();
               NODE("x", INT, "0");
               NODE("y", INT, "0");
            POP();
            QelSchemaDeclareRect(ctx);
            NODE("pixelScale", INT, "1");
            NODE("clipRegion", STR, NULL);
            NODE("hostWindow", N, NULL);
            PUSH();
               NODE("window", INT, "0");
               NODE("surface", INT, "0");
               NODE("generation", INT, "0");
               NODE("width", INT, "0");
               NODE("height", INT, "0");
               NODE("uiDraws", BOOL, "0");
               NODE("uiMachPort", STR, NULL);
            POP();
         POP();
         NODE("overlays", N, NULL);
         PUSH();
            // An array inside an array: a full path reads window/#/overlays/#/dest/rect/left, with
            // one index for the window and one for the overlay.
            NODE("#", N, NULL);
            PUSH();
               NODE("source", N, NULL);
               PUSH();
                  NODE("bitmapId", INT, "-1");
                  NODE("alpha", INT, "255");
               POP();
               NODE("dest", N, NULL);
               PUSH();
                  NODE("aboveMouse", BOOL, "1");
                  QelSchemaDeclareRect(ctx);
               POP();
            POP();
         POP();
         NODE("mouseUngrabRegion", STR, NULL);
      POP();
   POP();
   NODE("windowOverlayBitmap", N, NULL);
   PUSH();
      NODE("#", N, NULL);
      PUSH();
         NODE("width", INT, "0");
         NODE("height", INT, "0");
         NODE("pitch", INT, "0");
         NODE("imageSize", INT, "0");
         NODE("imageData", BINARY, "0");
         NODE("deleteMe", BOOL, "0");
         NODE("isPng", BOOL, "0");
         NODE("isFlipped", BOOL, "0");
         NODE("isDamageOverlay", BOOL, "0");
         NODE("damageColor", INT, "0");
      POP();
   POP();
   // Must come before screen: a node declared ahead of this line would be writable by the UI.
   VmdbDeclSetLevelFlags(ctx, saved);
   NODE("screen", N, NULL);
   PUSH();
      NODE("#", N, NULL);
      PUSH();
         NODE("flags", N, NULL);
         PUSH();
            NODE("hasRoot", BOOL, "0");
            NODE("isPrimary", BOOL, "0");
            NODE("fullscreenHint", BOOL, "0");
         POP();
         NODE("size", N, NULL);
         PUSH();
            NODE("width", INT, "0");
            NODE("height", INT, "0");
         POP();
         NODE("root", N, NULL);
         PUSH();
            NODE("x", INT, "0");
            NODE("y", INT, "0");
         POP();
      POP();
   return POP();
}

/*
 * The commands of cmd/##/op/, one node each with its in/ arguments and
 * out/ results; the level's flags word is 7 throughout.
 */
static void
QelSchemaDeclareCommands(VmdbDeclCtx *ctx)
{
   // Declared directly into the op choice node that the caller has open, so each top-level name
   // here is one alternative. A complete path is cmd/##/op/setDisplayTopology/in/extents/#/width.
   NODE("setDisplayTopology", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("extents", N, NULL);
         PUSH();
            NODE("#", N, NULL);
            PUSH();
               NODE("x", INT, "0");
               NODE("y", INT, "0");
               NODE("width", INT, "0");
               NODE("height", INT, "0");
               NODE("isPrimary", BOOL, "0");
            POP();
         POP();
      POP();
   POP();
   NODE("setDisplayTopologyModes", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("command", INT, "0");
         NODE("screen", INT, "0");
         // Unlike the extents of setDisplayTopology, these elements hold only a size; position and
         // isPrimary are left out, and the screen is named once beside the array.
         NODE("extents", N, NULL);
         PUSH();
            NODE("#", N, NULL);
            PUSH();
               NODE("width", INT, "0");
               NODE("height", INT, "0");
            POP();
         POP();
      POP();
   POP();
   NODE("resolutionSet", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("width", INT, "0");
         NODE("height", INT, "0");
      POP();
   POP();
   NODE("beginRecording", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("filename", STR, NULL);
         NODE("encodeEmptyFrames", BOOL, "1");
         NODE("quality", ENUM("low", "medium", "high"), "high");
      POP();
      NODE("out", N, NULL);
      PUSH();
         // Same name and type as the index that endRecording takes in its in/, so the value can be
         // passed on unchanged.
         NODE("index", STR, NULL);
      POP();
   POP();
   NODE("endRecording", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("index", STR, NULL);
      POP();
   POP();
   NODE("setScale", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         // A choice inside the arguments: a command scales by width, by height or by factor. Each
         // alternative is a node with its own value child rather than a bare number.
         NODE("mode", ONEOF, NULL);
         PUSH();
            NODE("targetWidth", N, NULL);
            PUSH();
               NODE("value", INT, "640");
            POP();
            NODE("targetHeight", N, NULL);
            PUSH();
               NODE("value", INT, "480");
            POP();
            NODE("scaleFactor", N, NULL);
            PUSH();
               // A text, because none of the types named at the top of the file holds a fraction.
               NODE("value", STR, "1.0");
            POP();
         POP();
      POP();
   POP();
   NODE("queryButtonDownUngrab", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("x", INT, "0");
         NODE("y", INT, "0");
      POP();
      NODE("out", N, NULL);
      PUSH();
         NODE("ungrab", BOOL, "0");
      POP();
   POP();
   NODE("getScreenshot", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("multiMonitor", BOOL, "0");
      POP();
      NODE("out", N, NULL);
      PUSH();
         // The results are an array, so one command can return several images, each with its own
         // displayID and position.
         NODE("#", N, NULL);
         PUSH();
            NODE("screenshotData", BINARY, NULL);
            NODE("displayID", INT, "0");
            NODE("isPrimary", BOOL, "0");
            NODE("positionX", INT, "0");
            NODE("positionY", INT, "0");
         POP();
      POP();
   POP();
   NODE("kblrSendKey", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("usagePage", INT, "0");
         NODE("usageCode", INT, "0");
         // Press and release are told apart by this value, so a full key stroke takes two
         // commands.
         NODE("down", BOOL, "0");
      POP();
   POP();
   NODE("sendUnicodeCodePoint", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("unicodeCodePoint", INT, "0");
         /* A text: the UI's timestamps do not fit the INT of every peer. */
         NODE("timestamp", STR, "0");
      POP();
   POP();
   NODE("injectKeys", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("sequence", STR, NULL);
      POP();
   POP();
   NODE("sendSeamraMouseEvent", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("x", INT, "0");
         NODE("y", INT, "0");
         NODE("dz", INT, "0");
         NODE("dhs", INT, "0");
         NODE("buttonLeft", BOOL, "0");
         NODE("buttonRight", BOOL, "0");
         NODE("buttonMiddle", BOOL, "0");
         NODE("button4", BOOL, "0");
         NODE("button5", BOOL, "0");
      POP();
   POP();
   NODE("sendSeamraTouchEvent", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         // Elements directly under in/, so a single command can carry several contacts, each with
         // its own contactId.
         NODE("#", N, NULL);
         PUSH();
            NODE("x", INT, "0");
            NODE("y", INT, "0");
            NODE("contactId", INT, "0");
            NODE("flags", INT, "0");
         POP();
      POP();
   POP();
   NODE("grabRequest", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("motionGrab", BOOL, "0");
         NODE("windowId", INT, "-1");
      POP();
   POP();
   NODE("setCursorGrabAllowed", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("allowed", BOOL, "1");
      POP();
   POP();
   NODE("updateMouseInQELWindow", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("inWindow", BOOL, "1");
      POP();
   POP();
   // This command and the next have neither in/ nor out/: choosing the node is the whole request.
   NODE("dropDelayedModKeys", N, NULL);
   NODE("releaseAllKeys", N, NULL);
   NODE("sendMacCGEvent", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("cgEvent", BINARY, "0");
         NODE("eventPid", INT, "0");
      POP();
   POP();
}

// Declares the alternatives of one op node. It is called with that node's level open and has to
// leave the same level open, or the pops after it would close the wrong nodes.
typedef void (*QelSchemaCommandsFn)(VmdbDeclCtx *ctx);

/*
 * cmd/: the UI may create elements and write their op/, cancel/ and
 * user/; the status nodes after them are the display program's.
 */
static void
QelSchemaDeclareCmdArray(VmdbDeclCtx *ctx, QelSchemaCommandsFn commands)
{
   NODE("cmd", N, NULL);
   PUSH();
      // Swapped after the push, so the cmd node keeps the caller's flags and only its elements and
      // what is below them become writable.
      uint32_t saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
      NODE("##", N, NULL);
      PUSH();
         NODE("op", ONEOF, NULL);
         PUSH();
            // The one part that differs between the cmd arrays; the frame around it is the same
            // for every command set.
            commands(ctx);
         POP();
         // Runs in the element's level, after op is closed, so its nodes sit beside op/ and are
         // the same in every cmd array.
         VmdbSchema_DeclareStatus(ctx);
      POP();
      VmdbDeclSetLevelFlags(ctx, saved);
   POP();
}

// Opens no node of its own: the four settings land in the level the caller has open, with its
// flags. The vnc node below is filled this way and then gets lastError as a fifth child.
VmdbError
QelSchema_DeclareVncServer(VmdbDeclCtx *ctx)
{
   NODE("enabled", BOOL, "0");
   // 5900 is the usual port of a VNC server.
   NODE("port", INT, "5900");
   NODE("key", BINARY, NULL);
   return NODE("ip", STR, NULL);
}

static void
QelSchemaDeclareRemoteCommands(VmdbDeclCtx *ctx)
{
   NODE("reconnect", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("sslRequired", BOOL, "0");
         NODE("sslHostname", STR, NULL);
         NODE("sslThumbprint", STR, NULL);
      POP();
   POP();
   NODE("retryVDPConnection", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("reconnectAttemptCount", INT, "0");
      POP();
   POP();
}

static void
QelSchemaDeclareGeolocationCommands(VmdbDeclCtx *ctx)
{
   NODE("notifyCanShareGeolocation", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("canShareGeolocation", BOOL, "0");
      POP();
   POP();
}

static void
QelSchemaDeclareFolderCommands(VmdbDeclCtx *ctx)
{
   NODE("addSharedFolder", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("fullPath", STR, NULL);
         NODE("permission", INT, "2");
      POP();
   POP();
   NODE("removeSharedFolder", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("fullPath", STR, NULL);
      POP();
   POP();
}

static void
QelSchemaDeclareUsbCommands(VmdbDeclCtx *ctx)
{
   NODE("startUsbd", N, NULL);
   // An empty level, so startUsbd ends up with no arguments, like releaseAllKeys, which has no
   // push at all.
   PUSH();
   POP();
}

static void
QelSchemaDeclareVdpCommands(VmdbDeclCtx *ctx)
{
   NODE("requestStandby", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("flags", INT, "0");
      POP();
   POP();
   NODE("enableSound", N, NULL);
   PUSH();
      NODE("in", N, NULL);
      PUSH();
         NODE("enabled", BOOL, "1");
      POP();
   POP();
}

// Declares vnc and remote in the caller's level. The cmd arrays below share one name but not one
// parent: remote, geolocationRedirection, folderRedirection, usbRedirection and vdp each hold
// their own, so a command has to be written under the right one.
static void
QelSchemaDeclareRemote(VmdbDeclCtx *ctx)
{
   uint32_t saved;
   NODE("vnc", N, NULL);
   PUSH();
      QelSchema_DeclareVncServer(ctx);
      NODE("lastError", INT, "0");
   POP();
   NODE("remote", N, NULL);
   PUSH();
      NODE("listeningForConnections", BOOL, "0");
      saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
      NODE("connected", BOOL, "0");
      NODE("attemptReconnect", BOOL, "0");
      NODE("canReconnect", BOOL, "0");
      NODE("minTypematicDelayUS", INT, "0");
      NODE("minTypematicPeriodUS", INT, "0");
      // Restored before the cmd array, because that function saves and puts back whatever flags it
      // finds. Left in place, they would also make cmd itself and the mouse mode nodes after it
      // writable.
      VmdbDeclSetLevelFlags(ctx, saved);
      QelSchemaDeclareCmdArray(ctx, QelSchemaDeclareRemoteCommands);
      NODE("supportsAbsoluteMouseMode", BOOL, "1");
      NODE("supportsRelativeMouseMode", BOOL, "0");
      NODE("tabletAvailable", BOOL, "0");
      NODE("vdp", N, NULL);
      PUSH();
         NODE("connectionResult", N, NULL);
         PUSH();
            NODE("statusCode", INT, "-1");
            // Only the two client values that follow are the UI's; statusCode just above belongs
            // to the display program.
            saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
            NODE("clientDisconnectRequestState", INT, "0");
            NODE("clientDisconnectStatusCode", INT, "-1");
            VmdbDeclSetLevelFlags(ctx, saved);
         POP();
         NODE("clipboardChangeCount", INT, "-1");
         NODE("dpi", INT, "0");
         NODE("standbyState", INT, "0");
         NODE("geoPermissionRequested", BOOL, "0");
         NODE("geolocationRedirection", N, NULL);
         PUSH();
            QelSchemaDeclareCmdArray(ctx, QelSchemaDeclareGeolocationCommands);
         POP();
         NODE("rdpdrSupported", BOOL, "0");
         NODE("rdpdrForcedByAgent", BOOL, "0");
         NODE("folderRedirection", N, NULL);
         PUSH();
            QelSchemaDeclareCmdArray(ctx, QelSchemaDeclareFolderCommands);
         POP();
         NODE("usbRedirection", N, NULL);
         PUSH();
            NODE("usbdInstanceId", STR, NULL);
            NODE("devicesFilterStatus", BOOL, "0");
            QelSchemaDeclareCmdArray(ctx, QelSchemaDeclareUsbCommands);
         POP();
         // Comes after the redirection nodes are closed, so it adds vdp/cmd beside them rather
         // than one more array inside usbRedirection.
         QelSchemaDeclareCmdArray(ctx, QelSchemaDeclareVdpCommands);
      POP();
   POP();
}

/* present/ ... recordings/: the state and preferences after cmd/. */
static void
QelSchemaDeclareState(VmdbDeclCtx *ctx)
{
   uint32_t saved;
   NODE("present", BOOL, "0");
   NODE("x11", N, NULL);
   PUSH();
      // display and the auth elements are both supplied by the UI; only the x11 node itself keeps
      // the caller's flags.
      saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
      NODE("display", STR, NULL);
      NODE("auth", N, NULL);
      PUSH();
         NODE("#", N, NULL);
         PUSH();
            NODE("type", STR, NULL);
            NODE("data", BINARY, NULL);
         POP();
      POP();
      VmdbDeclSetLevelFlags(ctx, saved);
   POP();
   NODE("msg", N, NULL);
   PUSH();
      // Called with msg open, so the whole event list lands below msg with the flags in force
      // there.
      VmdbSchema_DeclareEventList(ctx);
   POP();
   NODE("grabState", N, NULL);
   PUSH();
      NODE("val", ENUM("ungrabbedHard", "ungrabbedSoft", "grabbed", "grabbedMotion"),
           "ungrabbedHard");
      // Same pattern as windowState: an enum called val, then the required-value declaration in
      // the same level.
      VmdbSchema_DeclareReqVal(ctx);
   POP();
   saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
   NODE("releaseEvent", BOOL, "0");
   NODE("onGHDnDUngrab", BOOL, "0");
   VmdbDeclSetLevelFlags(ctx, saved);
   NODE("keyboardLEDState", N, NULL);
   PUSH();
      NODE("numLockEnabled", BOOL, "0");
      NODE("capsLockEnabled", BOOL, "0");
      NODE("scrollLockEnabled", BOOL, "0");
   POP();
   // The three LED values start as 0, so a 0 alone does not show whether the state was ever filled
   // in; this separate node can.
   NODE("keyboardLEDStateInitialized", BOOL, "0");
   saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
   NODE("attemptDnDUngrab", N, NULL);
   PUSH();
      // Both start at -1 instead of the 0 used for most other coordinates, so a request for
      // position 0,0 differs from the default.
      NODE("x", INT, "-1");
      NODE("y", INT, "-1");
   POP();
   VmdbDeclSetLevelFlags(ctx, saved);
   NODE("cursorLocked", BOOL, "0");
   NODE("prefs", N, NULL);
   PUSH();
      // Every preference is the UI's to write; the prefs node itself is not.
      saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
      NODE("motionGrab", BOOL, "1");
      NODE("motionUngrab", BOOL, "1");
      NODE("ungrabIfObscured", BOOL, "1");
      NODE("grabOnKeyPress", BOOL, "0");
      NODE("grabOnMouseClick", BOOL, "1");
      NODE("hideCursorOnUngrab", BOOL, "1");
      NODE("handleFullScreen", BOOL, "0");
      NODE("gamingMouseMode", ENUM("automatic", "relativeMouse", "absoluteMouse"),
           "automatic");
      NODE("hostShortcutsAreEnabled", BOOL, "0");
      NODE("delayGUIKeyUp", INT, "0");
      VmdbDeclSetLevelFlags(ctx, saved);
   POP();
   // This last stretch also takes in recordings, so the UI may write the status of a recording and
   // not just read it.
   saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
   NODE("allowButtonDownMotionUngrab", BOOL, "0");
   NODE("allowKeyboardUngrab", BOOL, "1");
   NODE("recordings", N, NULL);
   PUSH();
      NODE("#", N, NULL);
      PUSH();
         // The default is matched by its text and need not be the first value, as here and for the
         // quality of beginRecording.
         NODE("status", ENUM("recording", "stopped"), "stopped");
      POP();
   POP();
   VmdbDeclSetLevelFlags(ctx, saved);
}

// Expects ctx to stand on the level that will hold the subtree, since none of the parts declares a
// node around the others. The order of the calls is the order of declaration. The parts that
// return a VmdbError are called for their effect on ctx and their results are not used.
void
QelSchema_Declare(VmdbDeclCtx *ctx)
{
   QelSchema_DeclareView(ctx);
   QelSchema_DeclareKeyboard(ctx);
   QelSchema_DeclareWindows(ctx);
   QelSchemaDeclareCmdArray(ctx, QelSchemaDeclareCommands);
   QelSchemaDeclareState(ctx);
   QelSchemaDeclareRemote(ctx);
   // The last two nodes sit directly in the outermost level, next to view and keyboard, so the
   // flags are put back afterwards for whatever the caller declares next.
   uint32_t saved = VmdbDeclSetLevelFlags(ctx, kUiWritable);
   NODE("useSeamraGrab", BOOL, "0");
   NODE("seamraHostCursorScale", STR, NULL);
   VmdbDeclSetLevelFlags(ctx, saved);
}
