/*
 * vmSchema.cpp --
 *
 *    The virtual machine's schema: the root tree (access/ and vm/#/), the
 *    small subtrees it and the host-process subtree call, and the frame of
 *    the generated feature modules. Each declaration is a table of rows run
 *    by VmSchema_RunRows; a table reads top to bottom as the declaration
 *    goes, with the flag word in force noted where it changes. Declared
 *    once per database at start-up, on the declaring thread.
 */
#include "qelSchema.h"
#include "vmSchema.h"
#include "vmSchemaRows.h"
#include "vmdbSchema.h"

#define SRC "lib/vmdbschema/vmSchema"

/* Words of a node for a peer: read only, read/set/unset, never sent. */
enum { RO = 1, RW = 7, HIDDEN = 0 };

int
VmSchema_RunRows(VmdbDeclCtx *ctx, const VmSchemaRow *rows, const char *source)
{
   /*
    * The word each level had when the table reached it, so that a row may
    * mark a few nodes with a word of their own and then give the rest of
    * the level the word of its caller back, whatever that caller's was.
    */
   uint32_t entryWord[VMDB_DECL_MAX_LEVEL];
   int32_t base = ctx->level;
   if (base >= 0 && base < VMDB_DECL_MAX_LEVEL) {
      entryWord[base] = ctx->levelFlags[base];
   }
   auto noteEntry = [&]() {
      if (ctx->error >= 0 && ctx->level >= 0 && ctx->level < VMDB_DECL_MAX_LEVEL) {
         entryWord[ctx->level] = ctx->levelFlags[ctx->level];
      }
   };
   for (const VmSchemaRow *r = rows; r->op != VMSCHEMA_END; r++) {
      switch (r->op) {
      case VMSCHEMA_NODE:
      case VMSCHEMA_DIR:
         VmdbDeclNode(ctx, r->name,
                      r->values != NULL ? VMDB_DECL_ENUM(r->values) : (VmdbDeclType)r->type,
                      r->text, source, r->line);
         if (r->op == VMSCHEMA_DIR) {
            VmdbDeclPush(ctx, source, r->line);
            noteEntry();
         }
         break;
      case VMSCHEMA_PUSH:
         VmdbDeclPush(ctx, source, r->line);
         noteEntry();
         break;
      case VMSCHEMA_POP:
         VmdbDeclPop(ctx, source, r->line);
         break;
      case VMSCHEMA_XREF:
         VmdbDeclXrefNode(ctx, r->name, r->text, source, r->line);
         break;
      case VMSCHEMA_CALL:
         /* Every step inside would do nothing; skip the walk. */
         if (ctx->error >= 0) {
            r->call(ctx);
         }
         break;
      case VMSCHEMA_FLAGS:
         VmdbDeclSetLevelFlags(ctx, r->flags);
         break;
      case VMSCHEMA_RESTORE:
         /* Only levels this table opened, or the one it started at. */
         if (ctx->error >= 0 && ctx->level >= base && ctx->level < VMDB_DECL_MAX_LEVEL) {
            VmdbDeclSetLevelFlags(ctx, entryWord[ctx->level]);
         }
         break;
      case VMSCHEMA_PATH:
         VmdbDeclChangePath(ctx, r->text, source, r->line);
         break;
      case VMSCHEMA_END:
         break;
      }
   }
   return ctx->error;
}

static int
VmSchemaRun(VmdbDeclCtx *ctx, const VmSchemaRow *rows)
{
   return VmSchema_RunRows(ctx, rows, SRC);
}

/* The shared fragments, as table calls. */
static int
VmSchemaStatus(VmdbDeclCtx *ctx)
{
   return VmdbSchema_DeclareStatus(ctx);
}

static int
VmSchemaEventList(VmdbDeclCtx *ctx)
{
   return VmdbSchema_DeclareEventList(ctx);
}

static int
VmSchemaReqVal(VmdbDeclCtx *ctx)
{
   return VmdbSchema_DeclareReqVal(ctx);
}

static int
VmSchemaMsgList(VmdbDeclCtx *ctx)
{
   return VmdbSchema_DeclareMsgList(ctx);
}

static int
VmSchemaQel(VmdbDeclCtx *ctx)
{
   QelSchema_Declare(ctx);
   return ctx->error;
}

/* ---- value lists ------------------------------------------------------- */

static const char *const kRuleAccess[] = {"R", "W", "N", NULL};
static const char *const kVmState[] = {"offline", "launch", "mount", "online",
                                       "unmount", "undefined", NULL};
static const char *const kLedState[] = {"off", "on", "disconnected", NULL};
static const char *const kLedType[] = {"generic", "floppy", "disk",     "cdrom",
                                       "scsi",    "serial", "parallel", "nic",
                                       "usb",     "sound",  "ssl",      NULL};
static const char *const kSnapshotType[] = {"poweredOff", "poweredOn", "suspended",
                                            "screenshot", "undefined", NULL};
static const char *const kBusyOpType[] = {"none", "state", "job", NULL};
static const char *const kToolsRunning[] = {"notRunning", "running", "scriptExecuting",
                                            "unknown", NULL};
static const char *const kToolsVersion[] = {"noTools",      "oldTools",  "ok",
                                            "notAvailable", "unmanaged", "unknown",
                                            NULL};
static const char *const kToolsVersion2[] = {
   "tooOld", "supportedOld", "current",   "supportedNew", "tooNew",
   "blacklisted", "noTools", "unmanaged", "unknown",      NULL};
static const char *const kInstallStatus[] = {"success", "failure", "unknown", NULL};
static const char *const kAppStatus[] = {"gray", "green", "red", NULL};
static const char *const kAppState[] = {"none", "appStateOk", "appStateNeedReset", NULL};
static const char *const kConnectState[] = {"disconnected", "connected", NULL};
static const char *const kRemDevStatus[] = {"untried", "present", "recoverableError",
                                            "unrecoverableError", NULL};

/* ---- declarations still to come ------------------------------------------ */

/* The host-process subtree's children land with their own tables. */
static const VmSchemaRow kWyx[] = {
   VMS_END,
};

static int
VmSchemaDeclareWyx(VmdbDeclCtx *ctx)
{
   return VmSchemaRun(ctx, kWyx);
}

/* ---- the root tree, under "/" (word 1) ---------------------------------- */

static const VmSchemaRow kRoot[] = {
   VMS_DIR("access", NODE),
      VMS_DIR("secgroups", NODE),
         VMS_DIR("#", NODE),
            VMS_NODE("rule", STR, NULL),
            VMS_NODE("group", STR, NULL),
         VMS_POP,
      VMS_POP,
      VMS_DIR("rules", NODE),
         VMS_DIR("#", NODE),
            VMS_DIR("#", NODE),
               VMS_NODE("group", STR, NULL),
               VMS_ENUM("access", kRuleAccess, "N"),
            VMS_POP,
            VMS_NODE("group", STR, NULL),
         VMS_POP,
      VMS_POP,
      VMS_DIR("legacyPosix", NODE),
         VMS_DIR("#", NODE),
            VMS_NODE("cfgPath", STR, NULL),
            VMS_NODE("fsmask", STR, NULL),
            VMS_NODE("owner", STR, NULL),
            VMS_NODE("group", STR, NULL),
            VMS_NODE("regIndex", STR, NULL),
            VMS_NODE("cfgHash", STR, NULL),
            VMS_NODE("uid", INT, "-1"),
            VMS_NODE("gid", INT, "-1"),
            VMS_DIR("pathPerm", NODE),
               VMS_DIR("#", NODE),
                  VMS_NODE("fsmask", STR, NULL),
                  VMS_NODE("uid", INT, "-1"),
                  VMS_NODE("gid", INT, "-1"),
               VMS_POP,
            VMS_POP,
         VMS_POP,
      VMS_POP,
      VMS_DIR("vmuser", NODE),
         VMS_NODE("dorvauser", STR, NULL),
         VMS_NODE("hostId", STR, NULL),
         VMS_DIR("vm", NODE),
            VMS_DIR("#", NODE),
               VMS_NODE("cfg", STR, NULL),
               VMS_NODE("vmPath", STR, NULL),
               VMS_NODE("privateUser", STR, NULL),
               VMS_NODE("regIndex", STR, NULL),
               VMS_NODE("listIndex", STR, NULL),
               VMS_NODE("pos", INT, "-1"),
            VMS_POP,
         VMS_POP,
         VMS_DIR("user", NODE),
            VMS_DIR("#", NODE),
               VMS_NODE("username", STR, NULL),
               VMS_NODE("hostRights", INT, "-1"),
               VMS_NODE("userId", INT, "-1"),
               VMS_NODE("isLocalUser", BOOL, "1"),
               VMS_DIR("vmList", NODE),
                  VMS_DIR("#", NODE),
                     VMS_NODE("pos", INT, "-1"),
                     VMS_NODE("vmRights", INT, "-1"),
                     VMS_NODE("getsAdmin", BOOL, "0"),
                  VMS_POP,
               VMS_POP,
            VMS_POP,
         VMS_POP,
         VMS_DIR("cmd", NODE),
            VMS_FLAGS(RW),
            VMS_DIR("##", NODE),
               VMS_DIR("op", ONEOF),
                  VMS_DIR("createSession", NODE),
                     VMS_DIR("in", NODE),
                        VMS_NODE("username", STR, NULL),
                        VMS_NODE("passwd", STR, NULL),
                     VMS_POP,
                     VMS_DIR("out", NODE),
                        VMS_NODE("id", INT, "-1"),
                     VMS_POP,
                  VMS_POP,
                  VMS_DIR("destroySession", NODE),
                     VMS_DIR("in", NODE),
                        VMS_NODE("id", INT, "-1"),
                     VMS_POP,
                  VMS_POP,
               VMS_POP,
               VMS_CALL(VmSchemaStatus),
            VMS_POP,
         VMS_POP,
      VMS_POP,
   VMS_POP,
   VMS_DIR("vm", NODE),
      VMS_DIR("#", NODE),
         VMS_XREF("host", "/host2/#"),
         VMS_NODE("cfgPath", STR, NULL),
         VMS_DIR("status", ONEOF),
            VMS_NODE("stopped", NODE, NULL),
            VMS_NODE("running", NODE, NULL),
            VMS_DIR("busy", NODE),
               VMS_NODE("op", STR, NULL),
               VMS_NODE("allowCancel", BOOL, "0"),
               VMS_FLAGS(RW),
               VMS_NODE("cancel", BOOL, "0"),
               VMS_FLAGS(RO),
               VMS_NODE("progress", INT, "0"),
               VMS_NODE("text", STR, NULL),
            VMS_POP,
            VMS_NODE("waitingForInput", NODE, NULL),
         VMS_POP,
         VMS_DIR("kestroBusy", NODE),
            VMS_DIR("#", NODE),
               VMS_NODE("cmdName", STR, NULL),
            VMS_POP,
         VMS_POP,
         VMS_ENUM("vmstate", kVmState, "undefined"),
         VMS_DIR("tmp", NODE),
            VMS_DIR("setCfgStateReq", NODE),
               VMS_FLAGS(RW),
               VMS_DIR("#", NODE),
                  VMS_CALL(VmSchema_DeclareSetCfgStateIn),
               VMS_POP,
            VMS_POP,
         VMS_POP,
         VMS_DIR("wyx", NODE),
            VMS_CALL(VmSchemaDeclareWyx),
         VMS_POP,
         VMS_DIR("msg", NODE),
            VMS_CALL(VmSchemaEventList),
            VMS_DIR("status", NODE),
               VMS_DIR("#", NODE),
                  VMS_NODE("text", STR, NULL),
               VMS_POP,
            VMS_POP,
         VMS_POP,
         VMS_DIR("qel", NODE),
            VMS_CALL(VmSchemaQel),
         VMS_POP,
         VMS_DIR("led", NODE),
            VMS_DIR("cpu", NODE),
               VMS_DIR("#", NODE),
                  VMS_NODE("id", INT, "0"),
                  VMS_NODE("mhz", INT, "0"),
               VMS_POP,
            VMS_POP,
            VMS_DIR("dev", NODE),
               VMS_DIR("#", NODE),
                  VMS_NODE("key", STR, NULL),
                  VMS_ENUM("state", kLedState, "off"),
                  VMS_ENUM("type", kLedType, "generic"),
               VMS_POP,
            VMS_POP,
         VMS_POP,
         VMS_DIR("guest", NODE),
            VMS_CALL(VmSchema_DeclareGuest),
         VMS_POP,
         VMS_DIR("snapshot", NODE),
            VMS_NODE("stunned", BOOL, "0"),
            VMS_NODE("needsConsolidate", BOOL, "0"),
            VMS_DIR("cloneOf", NODE),
               VMS_DIR("#", NODE),
                  VMS_NODE("cfgFile", STR, NULL),
               VMS_POP,
            VMS_POP,
            VMS_XREF("current", "../tree/#"),
            VMS_XREF("top", "../tree/#"),
            VMS_DIR("tree", NODE),
               VMS_DIR("#", NODE),
                  VMS_NODE("snapshotUID", INT, "0"),
                  VMS_NODE("displayName", STR, NULL),
                  VMS_NODE("description", STR, NULL),
                  VMS_NODE("createTime", INT, "0"),
                  VMS_ENUM("type", kSnapshotType, "undefined"),
                  VMS_DIR("clones", NODE),
                     VMS_DIR("#", NODE),
                        VMS_NODE("cfgFile", STR, NULL),
                     VMS_POP,
                  VMS_POP,
                  VMS_NODE("hasIndependentDisks", BOOL, "0"),
                  VMS_DIR("replays", NODE),
                     VMS_DIR("#", NODE),
                        VMS_NODE("sessionName", STR, NULL),
                        VMS_NODE("filename", STR, NULL),
                     VMS_POP,
                  VMS_POP,
                  VMS_DIR("filenames", NODE),
                     VMS_DIR("#", NODE),
                        VMS_NODE("path", STR, NULL),
                     VMS_POP,
                  VMS_POP,
                  VMS_XREF("parent", "../../#"),
                  VMS_XREF("sibling", "../../#"),
                  VMS_XREF("firstChild", "../../#"),
                  VMS_NODE("clientFlags", INT, "0"),
                  VMS_DIR("tiers", NODE),
                     VMS_DIR("#", NODE),
                        VMS_NODE("uid", INT, "-1"),
                     VMS_POP,
                  VMS_POP,
               VMS_POP,
            VMS_POP,
            VMS_DIR("mru", NODE),
               VMS_NODE("maxItems", INT, "4"),
               VMS_DIR("item", NODE),
                  VMS_DIR("#", NODE),
                     VMS_NODE("index", INT, "0"),
                     VMS_NODE("snapshotUID", INT, "0"),
                  VMS_POP,
               VMS_POP,
            VMS_POP,
            VMS_DIR("cmd", NODE),
               VMS_FLAGS(RW),
               VMS_DIR("##", NODE),
                  VMS_CALL(VmSchema_DeclareSnapshotCmd),
               VMS_POP,
            VMS_POP,
         VMS_POP,
         VMS_NODE("present", BOOL, "0"),
         VMS_NODE("wyxMounted", BOOL, "0"),
         VMS_NODE("wyxDisconnectError", BOOL, "0"),
         VMS_DIR("cmd", NODE),
            VMS_FLAGS(RW),
            VMS_DIR("##", NODE),
               VMS_CALL(VmSchema_DeclareVmCmds),
            VMS_POP,
         VMS_POP,
         VMS_DIR("busyOp", STR),
            VMS_ENUM("type", kBusyOpType, "none"),
         VMS_POP,
         /* A cache of data-file keys: never leaves this process. */
         VMS_FLAGS(HIDDEN),
         VMS_NODE("keyLocatorCache", STR, NULL),
      VMS_POP,
   VMS_POP,
   VMS_END,
};

int
VmSchema_Declare(VmdbDeclCtx *ctx)
{
   return VmSchemaRun(ctx, kRoot);
}

/* ---- small subtrees ------------------------------------------------------ */

/* At op/smartCardEmulation/in of a USB command (word 7). */
static const VmSchemaRow kUsbDeviceInfo[] = {
   VMS_NODE("id", INT, "0"),
   VMS_NODE("family", INT, "0"),
   VMS_NODE("speed", INT, "0"),
   VMS_NODE("vid", INT, "0"),
   VMS_NODE("pid", INT, "0"),
   VMS_NODE("description", STR, NULL),
   VMS_NODE("physPath", STR, NULL),
   VMS_NODE("name", STR, NULL),
   VMS_NODE("flags", INT, "0"),
   VMS_END,
};

/* At each element of vm/#/wyx/usbCmd/## (word 7). */
static const VmSchemaRow kUsbCmd[] = {
   VMS_DIR("op", ONEOF),
      VMS_DIR("smartCardEmulation", NODE),
         VMS_DIR("in", NODE),
            VMS_CALL(VmSchema_DeclareUsbDeviceInfo),
            VMS_NODE("insert", BOOL, "1"),
         VMS_POP,
      VMS_POP,
   VMS_POP,
   VMS_CALL(VmSchemaStatus),
   VMS_END,
};

/* At vm/#/wyx/guestTools (word 1). */
static const VmSchemaRow kGuestTools[] = {
   VMS_NODE("installStatus", INT, "0"),
   VMS_NODE("installError", INT, "0"),
   VMS_DIR("installState", NODE),
      VMS_DIR("val", ONEOF),
         VMS_NODE("none", NODE, NULL),
         VMS_DIR("initiated", NODE),
            VMS_NODE("prompt", BOOL, "1"),
            VMS_NODE("customPath", STR, NULL),
         VMS_POP,
      VMS_POP,
      VMS_CALL(VmSchemaReqVal),
   VMS_POP,
   VMS_NODE("customPath", STR, NULL),
   VMS_ENUM("runningStatus", kToolsRunning, "notRunning"),
   VMS_ENUM("versionStatus", kToolsVersion, "unknown"),
   VMS_ENUM("versionStatus2", kToolsVersion2, "unknown"),
   VMS_NODE("toolsAvailable", BOOL, "0"),
   VMS_NODE("installerActive", BOOL, "0"),
   VMS_DIR("toolsAppsRunning", NODE),
      VMS_NODE("daemon", INT, "0"),
      VMS_NODE("ui", INT, "0"),
      VMS_NODE("userProc", INT, "0"),
      VMS_NODE("upgrader", INT, "0"),
      VMS_NODE("sso", INT, "0"),
      VMS_NODE("brisen", INT, "0"),
   VMS_POP,
   VMS_DIR("toolsAppsStatus", NODE),
      VMS_DIR("#", NODE),
         VMS_NODE("cleanExit", BOOL, "0"),
      VMS_POP,
   VMS_POP,
   VMS_ENUM("lastInstallStatus", kInstallStatus, "unknown"),
   VMS_DIR("kelva", NODE),
      VMS_FLAGS(RW),
      VMS_NODE("hgCmd", INT, "0"),
      VMS_NODE("gStatus", INT, "0"),
   VMS_POP,
   VMS_DIR("deployPkgState", NODE),
      VMS_NODE("state", INT, "0"),
      VMS_NODE("errorCode", INT, "0"),
      VMS_NODE("errorMsgSize", INT, "0"),
      VMS_NODE("errorMsg", STR, NULL),
   VMS_POP,
   VMS_DIR("currentStatus", NODE),
      VMS_FLAGS(RW),
      VMS_NODE("brisenEnabled", BOOL, "0"),
      VMS_NODE("guestTempDirectory", STR, NULL),
      VMS_NODE("guestConfDirectory", STR, NULL),
      VMS_NODE("seamraActive", BOOL, "0"),
   VMS_POP,
   VMS_NODE("displayOffEvent", BOOL, "0"),
   VMS_END,
};

/* At vm/#/guest (word 1). */
static const VmSchemaRow kGuest[] = {
   VMS_DIR("guestInfo", NODE),
      VMS_DIR("config", NODE),
         VMS_NODE("ip", STR, NULL),
         VMS_DIR("nicInfo", ONEOF),
            VMS_DIR("array", NODE),
               VMS_DIR("#", NODE),
                  VMS_NODE("macAddress", STR, NULL),
                  VMS_DIR("ipList", NODE),
                     VMS_DIR("#", NODE),
                        VMS_NODE("ipAddress", STR, NULL),
                        VMS_NODE("ipAddressFamily", INT, "0"),
                        VMS_NODE("ipSubnetMask", STR, NULL),
                     VMS_POP,
                  VMS_POP,
               VMS_POP,
            VMS_POP,
            VMS_NODE("xdr", BINARY, NULL),
         VMS_POP,
         VMS_DIR("diskInfo", NODE),
            VMS_DIR("#", NODE),
               VMS_NODE("mountPoint", STR, NULL),
               VMS_NODE("totalBytes", INT, "0"),
            VMS_POP,
         VMS_POP,
         VMS_NODE("dnsName", STR, NULL),
         VMS_NODE("buildNumber", STR, NULL),
         VMS_NODE("toolsVersion", INT, "-1"),
         VMS_NODE("osNameFull", STR, NULL),
         VMS_NODE("osName", STR, NULL),
      VMS_POP,
      VMS_DIR("stats", NODE),
         VMS_NODE("uptime", STR, NULL),
         VMS_DIR("diskInfo", NODE),
            VMS_DIR("#", NODE),
               VMS_NODE("freeBytes", INT, "0"),
            VMS_POP,
         VMS_POP,
      VMS_POP,
      VMS_DIR("toolsManifestInfo", NODE),
         VMS_NODE("vmCfgPath", STR, NULL),
         VMS_NODE("dataBuffer", STR, NULL),
         VMS_NODE("dataSize", INT, "0"),
         VMS_NODE("vmToolsStatus", INT, "0"),
         VMS_NODE("onInstallEvent", BOOL, "0"),
      VMS_POP,
      VMS_NODE("toolsUpdateCounter", INT, "0"),
      VMS_DIR("updateAgentInfo", NODE),
         VMS_NODE("dataBuffer", STR, NULL),
         VMS_NODE("dataSize", INT, "0"),
      VMS_POP,
   VMS_POP,
   VMS_NODE("toolsImagePath", STR, NULL),
   VMS_DIR("caps", NODE),
      VMS_NODE("resolutionSet", BOOL, "0"),
      VMS_NODE("resolutionServerDaemon", BOOL, "0"),
      VMS_NODE("resolutionServerUser", BOOL, "0"),
      VMS_DIR("minResolution", NODE),
         VMS_NODE("width", INT, "0"),
         VMS_NODE("height", INT, "0"),
      VMS_POP,
      VMS_NODE("displayTopologySet", BOOL, "0"),
      VMS_NODE("changeHost3DAvailabilityHint", BOOL, "0"),
      VMS_NODE("displayTopologyModesSet", BOOL, "0"),
      VMS_NODE("displayGlobalOffset", BOOL, "0"),
      VMS_NODE("autoUpgradeAtShutdown", BOOL, "0"),
      VMS_NODE("printerSet", BOOL, "0"),
      VMS_NODE("brisenServerDaemon", BOOL, "1"),
      VMS_NODE("brisenServerUser", BOOL, "0"),
      VMS_NODE("brisenServerUpgrader", BOOL, "0"),
      VMS_NODE("openUrl", BOOL, "0"),
      VMS_NODE("autoUpgrade", BOOL, "0"),
      VMS_NODE("upgraderParams", BOOL, "0"),
      VMS_NODE("autoUpgradeVersion", INT, "0"),
      VMS_NODE("guestTempDirectoryVersion", INT, "0"),
      VMS_NODE("colorDepthSet", BOOL, "0"),
      VMS_NODE("desktopAutolock", BOOL, "0"),
      VMS_DIR("seamraFeatures", NODE),
         VMS_NODE("seamra", BOOL, "0"),
         VMS_NODE("seamraActive", BOOL, "0"),
         VMS_NODE("taskbar", BOOL, "0"),
         VMS_NODE("startmenu", BOOL, "0"),
         VMS_NODE("virtualdesk", BOOL, "0"),
         VMS_NODE("workarea", BOOL, "0"),
         VMS_NODE("multimon", BOOL, "0"),
         VMS_NODE("sticky", BOOL, "0"),
         VMS_NODE("windowContents", BOOL, "0"),
         VMS_NODE("mouseButtonSwapping", BOOL, "0"),
         VMS_NODE("getCaretPosition", BOOL, "0"),
      VMS_POP,
      VMS_DIR("ghiFeatures", NODE),
         VMS_NODE("cmdShellAction", BOOL, "0"),
         VMS_NODE("shellActionBrowse", BOOL, "0"),
         VMS_NODE("shellActionRun", BOOL, "0"),
         VMS_NODE("shellLocationBRISEN", BOOL, "0"),
         VMS_NODE("setHandler", BOOL, "0"),
         VMS_NODE("setOutlookTempFolder", BOOL, "0"),
         VMS_NODE("trayIcons", BOOL, "0"),
         VMS_NODE("setFocusedWindow", BOOL, "0"),
         VMS_NODE("getExecInfoHash", BOOL, "0"),
         VMS_NODE("autologon", BOOL, "0"),
         VMS_NODE("toggleStartUI", BOOL, "0"),
         VMS_NODE("setDisplayScaling", BOOL, "0"),
         VMS_NODE("setAppEntitlementMap", BOOL, "0"),
      VMS_POP,
      VMS_DIR("brisenUsabilityFeatures", NODE),
         VMS_NODE("mirrorDesktop", BOOL, "0"),
         VMS_NODE("mirrorDocuments", BOOL, "0"),
         VMS_NODE("mirrorMusic", BOOL, "0"),
         VMS_NODE("mirrorPictures", BOOL, "0"),
         VMS_NODE("mirrorMovies", BOOL, "0"),
         VMS_NODE("mirrorDownloads", BOOL, "0"),
         VMS_NODE("createShortcut", BOOL, "0"),
         VMS_NODE("mapDrive", BOOL, "0"),
      VMS_POP,
      VMS_NODE("updateAgent", BOOL, "0"),
   VMS_POP,
   /* Guest commands are peer-writable from the array node itself down. */
   VMS_FLAGS(RW),
   VMS_DIR("cmd", NODE),
      VMS_DIR("##", NODE),
         VMS_DIR("op", ONEOF),
            VMS_DIR("ejectCDROM", NODE),
               VMS_DIR("in", NODE),
                  VMS_NODE("hostCDROMNumber", INT, "0"),
               VMS_POP,
            VMS_POP,
         VMS_POP,
         VMS_CALL(VmSchemaStatus),
      VMS_POP,
   VMS_POP,
   VMS_FLAGS(RO),
   VMS_DIR("appHealthMonitor", NODE),
      VMS_ENUM("appStatus", kAppStatus, "gray"),
      VMS_ENUM("appState", kAppState, "none"),
   VMS_POP,
   VMS_END,
};

/* At vm/#/wyx/rawCfgState/val (word 1) and at setRawCfgState's in/val (7). */
static const VmSchemaRow kRawCfg[] = {
   VMS_DIR("all", NODE),
      VMS_DIR("#", NODE),
         VMS_NODE("key", STR, NULL),
         VMS_NODE("value", STR, NULL),
      VMS_POP,
   VMS_POP,
   VMS_END,
};

/* At vm/#/wyx/diskHeatStats (word 1). */
static const VmSchemaRow kDiskHeatStats[] = {
   VMS_DIR("cmd", NODE),
      VMS_FLAGS(RW),
      VMS_DIR("##", NODE),
         VMS_DIR("op", ONEOF),
            VMS_NODE("start", NODE, NULL),
            VMS_NODE("stop", NODE, NULL),
         VMS_POP,
         VMS_CALL(VmSchemaStatus),
      VMS_POP,
   VMS_POP,
   VMS_DIR("result", NODE),
      VMS_DIR("disk", NODE),
         VMS_DIR("#", NODE),
            VMS_NODE("adapterType", INT, "0"),
            VMS_NODE("adapter", INT, "-1"),
            VMS_NODE("target", INT, "-1"),
            VMS_NODE("scalingFactor", INT, "0"),
            VMS_NODE("avgThroughPut", INT, "0"),
            VMS_NODE("avgIOPS", INT, "0"),
         VMS_POP,
      VMS_POP,
   VMS_POP,
   VMS_END,
};

/* At vm/#/wyx/snapshot/cmd/## and vm/#/snapshot/cmd/## (word 7). */
static const VmSchemaRow kSnapshotCmd[] = {
   VMS_DIR("op", ONEOF),
      VMS_DIR("take", NODE),
         VMS_DIR("in", NODE),
            VMS_NODE("displayName", STR, NULL),
            VMS_NODE("description", STR, NULL),
            VMS_NODE("saveDeviceState", BOOL, "1"),
            VMS_NODE("lazy", BOOL, "1"),
            VMS_NODE("saveAllocMaps", BOOL, "0"),
         VMS_POP,
         VMS_DIR("out", NODE),
            VMS_NODE("snapshotUID", INT, "0"),
         VMS_POP,
      VMS_POP,
      VMS_NODE("consolidate", NODE, NULL),
      VMS_NODE("shrinkDiskTree", NODE, NULL),
      VMS_NODE("stun", NODE, NULL),
      VMS_NODE("unstun", NODE, NULL),
   VMS_POP,
   VMS_CALL(VmSchemaStatus),
   VMS_END,
};

/* At vm/#/wyx/caps (word 1). */
static const VmSchemaRow kCaps[] = {
   VMS_NODE("softExecStateChange", BOOL, "0"),
   VMS_NODE("forceAutoRevert", BOOL, "0"),
   VMS_NODE("hasIndependentDisks", BOOL, "0"),
   VMS_NODE("runningDiskState", BOOL, "0"),
   VMS_END,
};

/* At each element vm/#/wyx/remDev/# (word 1). */
static const VmSchemaRow kRemDev[] = {
   VMS_NODE("key", STR, NULL),
   VMS_DIR("connectState", NODE),
      VMS_ENUM("val", kConnectState, "disconnected"),
      VMS_CALL(VmSchemaReqVal),
   VMS_POP,
   VMS_ENUM("status", kRemDevStatus, "untried"),
   VMS_END,
};

/* At vm/#/wyx/sarvok/cmd/## (word 7). */
static const VmSchemaRow kSarvokCmdStatus[] = {
   VMS_DIR("status", ONEOF),
      VMS_NODE("done", NODE, NULL),
      VMS_DIR("inProgress", NODE),
         VMS_NODE("percentDone", INT, "-1"),
         VMS_NODE("current", INT, "-1"),
         VMS_NODE("maximum", INT, "-1"),
         VMS_NODE("statusMessage", STR, NULL),
      VMS_POP,
      VMS_DIR("error", NODE),
         VMS_NODE("errCode", INT, "-1"),
         VMS_NODE("errMsg", STR, NULL),
      VMS_POP,
   VMS_POP,
   VMS_CALL(VmSchemaMsgList),
   VMS_END,
};

int
VmSchema_DeclareUsbDeviceInfo(VmdbDeclCtx *ctx)
{
   return VmSchemaRun(ctx, kUsbDeviceInfo);
}

int
VmSchema_DeclareUsbCmd(VmdbDeclCtx *ctx)
{
   return VmSchemaRun(ctx, kUsbCmd);
}

int
VmSchema_DeclareGuestTools(VmdbDeclCtx *ctx)
{
   return VmSchemaRun(ctx, kGuestTools);
}

int
VmSchema_DeclareGuest(VmdbDeclCtx *ctx)
{
   return VmSchemaRun(ctx, kGuest);
}

int
VmSchema_DeclareRawCfg(VmdbDeclCtx *ctx)
{
   return VmSchemaRun(ctx, kRawCfg);
}

int
VmSchema_DeclareDiskHeatStats(VmdbDeclCtx *ctx)
{
   return VmSchemaRun(ctx, kDiskHeatStats);
}

int
VmSchema_DeclareSnapshotCmd(VmdbDeclCtx *ctx)
{
   return VmSchemaRun(ctx, kSnapshotCmd);
}

int
VmSchema_DeclareCaps(VmdbDeclCtx *ctx)
{
   return VmSchemaRun(ctx, kCaps);
}

int
VmSchema_DeclareRemDev(VmdbDeclCtx *ctx)
{
   return VmSchemaRun(ctx, kRemDev);
}

int
VmSchema_DeclareSarvokCmdStatus(VmdbDeclCtx *ctx)
{
   return VmSchemaRun(ctx, kSarvokCmdStatus);
}

/* ---- the frame of the generated modules ---------------------------------- */

typedef struct VmSchemaModule {
   const char *name;
   VmSchemaDeclFn cmds;
   VmSchemaDeclFn fields;
} VmSchemaModule;

#define VMSCHEMA_MODULE_ROW(M) {#M, VmSchema_Declare##M##Cmds, VmSchema_Declare##M##Fields},
static const VmSchemaModule kModules[] = {VMSCHEMA_MODULES(VMSCHEMA_MODULE_ROW)};
#undef VMSCHEMA_MODULE_ROW

/* At cmd/##/op: every module's commands, in list order. */
static int
VmSchemaModuleCmds(VmdbDeclCtx *ctx)
{
   for (const VmSchemaModule &m : kModules) {
      if (ctx->error >= 0) {
         m.cmds(ctx);
      }
   }
   return ctx->error;
}

/* At fields: a node per module holding that module's fields. */
static int
VmSchemaModuleFields(VmdbDeclCtx *ctx)
{
   for (const VmSchemaModule &m : kModules) {
      VmdbDeclNode(ctx, m.name, VMDB_TYPE_NODE, NULL, SRC, __LINE__);
      VmdbDeclPush(ctx, SRC, __LINE__);
      if (ctx->error >= 0) {
         m.fields(ctx);
      }
      VmdbDeclPop(ctx, SRC, __LINE__);
   }
   return ctx->error;
}

/* At vm/#/wyx/sarvok (word 1). */
static const VmSchemaRow kSarvokModules[] = {
   VMS_DIR("cmd", NODE),
      VMS_FLAGS(RW),
      VMS_DIR("##", NODE),
         VMS_DIR("op", ONEOF),
            VMS_CALL(VmSchemaModuleCmds),
         VMS_POP,
         VMS_NODE("cookie", INT, "-1"),
         VMS_CALL(VmSchema_DeclareSarvokCmdStatus),
      VMS_POP,
   VMS_POP,
   VMS_DIR("fields", NODE),
      VMS_CALL(VmSchemaModuleFields),
   VMS_POP,
   VMS_END,
};

int
VmSchema_DeclareSarvokModules(VmdbDeclCtx *ctx)
{
   return VmSchemaRun(ctx, kSarvokModules);
}
