/*
 * featureState.cpp --
 *
 *    Feature switches: a build-time table of names and default states,
 *    overridden once per process by the system-wide feature file. The load
 *    word (0 not loaded, 1 loading, 2 loaded) makes concurrent first calls
 *    load once; late callers wait for the first one.
 */

#include "featureState.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dictionary.h"
#include "log.h"
#include "msgList.h"
#include "panic.h"
#include "posix.h"
#include "str.h"
#include "utilPath.h"
#include "util.h"

// One switch as fixed at build time. Its position in the table is also its index in the state
// array, and that index is the only link between the two.
typedef struct FeatureStateRow {
   // Serves both as the key in the configuration files and as the name callers pass to
   // FeatureState_Lookup, so a changed spelling affects both.
   const char *name;
   // Selects the rows that the second load pass, over the tech preview file, may change.
   bool techPreview;
   // Gives the state before any load, and the default quoted when a change is reported.
   bool enabledByDefault;
} FeatureStateRow;

// Names must be unique: the lookup stops at the first match, so a second row of the same name
// could never be found. Rows may be reordered freely, because the state array is built from this
// table and follows its order. The table is constexpr so that the starting states can be computed
// from it at compile time.
static constexpr FeatureStateRow gFeatureRows[] = {
   { "DisplayEnable", false, true },
   { "InputEnable", false, false },
   { "AudioEnable", false, false },
   { "ClipboardEnable", false, false },
   { "NetworkEnable", false, true },
   { "StorageEnable", false, false },
   { "PrintingEnable", false, false },
   { "UsbEnable", false, false },
   { "GraphicsEnable", false, true },
   { "VulkanEnable", false, false },
   { "OpenGLEnable", false, false },
   { "ShadersEnable", false, false },
   { "RemoteEnable", false, true },
   { "ConsoleEnable", false, false },
   { "SecurityEnable", false, false },
   { "TlsEnable", false, false },
   { "LicensingEnable", false, true },
   { "UpdatesEnable", false, false },
   { "TelemetryEnable", false, false },
   { "SnapshotsEnable", false, true },
   { "DevicesEnable", false, false },
   { "PowerEnable", false, false },
   { "KeyboardEnable", false, false },
   { "MouseEnable", false, true },
   { "TouchEnable", false, false },
   { "VideoEnable", false, false },
   { "CaptureEnable", false, false },
   { "SharingEnable", false, true },
   { "FoldersEnable", false, false },
   { "UnityEnable", false, false },
   { "ToolsEnable", false, false },
   { "LoggingEnable", false, true },
   { "DiagnosticsEnable", false, false },
   { "AccessibilityEnable", false, false },
   { "MultimonitorEnable", false, true },
   { "GamingEnable", false, false },
   { "DisplayAcceleration", false, false },
   { "InputAcceleration", false, false },
   { "AudioAcceleration", false, true },
   { "ClipboardAcceleration", false, false },
   { "NetworkAcceleration", false, false },
   { "StorageAcceleration", false, false },
   { "PrintingAcceleration", false, true },
   { "UsbAcceleration", false, false },
   { "GraphicsAcceleration", false, false },
   { "VulkanAcceleration", false, false },
   { "OpenGLAcceleration", false, true },
   { "ShadersAcceleration", false, false },
   { "RemoteAcceleration", false, false },
   { "ConsoleAcceleration", false, false },
   { "SecurityAcceleration", false, true },
   { "TlsAcceleration", false, false },
   { "LicensingAcceleration", false, false },
   { "UpdatesAcceleration", false, true },
   { "TelemetryAcceleration", false, false },
   { "SnapshotsAcceleration", false, false },
   { "DevicesAcceleration", false, false },
   { "PowerAcceleration", false, true },
   { "KeyboardAcceleration", false, false },
   { "MouseAcceleration", false, false },
   { "TouchAcceleration", false, false },
   { "VideoAcceleration", false, true },
   { "CaptureAcceleration", false, false },
   { "SharingAcceleration", false, false },
   { "FoldersAcceleration", false, false },
   { "UnityAcceleration", false, true },
   { "ToolsAcceleration", false, false },
   { "LoggingAcceleration", false, false },
   { "DiagnosticsAcceleration", false, true },
   { "AccessibilityAcceleration", false, false },
   { "MultimonitorAcceleration", false, false },
   { "GamingAcceleration", false, false },
   { "DisplayCompression", false, true },
   { "InputCompression", false, false },
   { "AudioCompression", false, false },
   { "ClipboardCompression", false, false },
   { "NetworkCompression", false, true },
   { "StorageCompression", false, false },
   { "PrintingCompression", false, false },
   { "UsbCompression", false, false },
   { "GraphicsCompression", false, true },
   { "VulkanCompression", false, false },
   { "OpenGLCompression", false, false },
   { "ShadersCompression", false, true },
   { "RemoteCompression", false, false },
   { "ConsoleCompression", false, false },
   { "SecurityCompression", false, false },
   { "TlsCompression", false, true },
   { "LicensingCompression", false, false },
   { "UpdatesCompression", false, false },
   { "TelemetryCompression", false, false },
   { "SnapshotsCompression", false, true },
   { "DevicesCompression", false, false },
   { "PowerCompression", false, false },
   { "KeyboardCompression", false, false },
   { "MouseCompression", false, true },
   { "TouchCompression", false, false },
   { "VideoCompression", false, false },
   { "CaptureCompression", false, false },
   { "SharingCompression", false, true },
   { "FoldersCompression", false, false },
   { "UnityCompression", false, false },
   { "ToolsCompression", false, true },
   { "LoggingCompression", false, false },
   { "DiagnosticsCompression", false, false },
   { "AccessibilityCompression", false, false },
   { "MultimonitorCompression", false, true },
   { "GamingCompression", false, false },
   { "DisplayCaching", false, false },
   { "InputCaching", false, false },
   { "AudioCaching", false, true },
   { "ClipboardCaching", false, false },
   { "NetworkCaching", false, false },
   { "StorageCaching", false, false },
   { "PrintingCaching", false, true },
   { "UsbCaching", false, false },
   { "GraphicsCaching", false, false },
   { "VulkanCaching", false, true },
   { "OpenGLCaching", false, false },
   { "ShadersCaching", false, false },
   { "RemoteCaching", false, false },
   { "ConsoleCaching", false, true },
   { "SecurityCaching", false, false },
   { "TlsCaching", false, false },
   { "LicensingCaching", false, false },
   { "UpdatesCaching", false, true },
   { "TelemetryCaching", false, false },
   { "SnapshotsCaching", false, false },
   { "DevicesCaching", false, false },
   { "PowerCaching", false, true },
   { "KeyboardCaching", false, false },
   { "MouseCaching", false, false },
   { "TouchCaching", false, true },
   { "VideoCaching", false, false },
   { "CaptureCaching", false, false },
   { "SharingCaching", false, false },
   { "FoldersCaching", false, true },
   { "UnityCaching", false, false },
   { "ToolsCaching", false, false },
   { "LoggingCaching", false, false },
   { "DiagnosticsCaching", false, true },
   { "AccessibilityCaching", false, false },
   { "MultimonitorCaching", false, false },
   { "GamingCaching", false, false },
   { "DisplayPrefetch", false, true },
   { "InputPrefetch", false, false },
   { "AudioPrefetch", false, false },
   { "ClipboardPrefetch", false, false },
   { "NetworkPrefetch", false, true },
   { "StoragePrefetch", false, false },
   { "PrintingPrefetch", false, false },
   { "UsbPrefetch", false, true },
   { "GraphicsPrefetch", false, false },
   { "VulkanPrefetch", false, false },
   { "OpenGLPrefetch", false, false },
   { "ShadersPrefetch", false, true },
   { "RemotePrefetch", false, false },
   { "ConsolePrefetch", false, false },
   { "SecurityPrefetch", false, false },
   { "TlsPrefetch", false, true },
   { "LicensingPrefetch", false, false },
   { "UpdatesPrefetch", false, false },
   { "TelemetryPrefetch", false, false },
   { "SnapshotsPrefetch", false, true },
   { "DevicesPrefetch", false, false },
   { "PowerPrefetch", false, false },
   { "KeyboardPrefetch", false, true },
   { "MousePrefetch", false, false },
   { "TouchPrefetch", false, false },
   { "VideoPrefetch", false, false },
   { "CapturePrefetch", false, true },
   { "SharingPrefetch", false, false },
   { "FoldersPrefetch", false, false },
   { "UnityPrefetch", false, false },
   { "ToolsPrefetch", false, true },
   { "LoggingPrefetch", false, false },
   { "DiagnosticsPrefetch", false, false },
   { "AccessibilityPrefetch", false, false },
   { "MultimonitorPrefetch", false, true },
   { "GamingPrefetch", false, false },
   { "DisplaySync", false, false },
   { "InputSync", false, true },
   { "AudioSync", false, false },
   { "ClipboardSync", false, false },
   { "NetworkSync", false, false },
   { "StorageSync", false, true },
   { "PrintingSync", false, false },
   { "UsbSync", false, false },
   { "GraphicsSync", false, false },
   { "VulkanSync", false, true },
   { "OpenGLSync", false, false },
   { "ShadersSync", false, false },
   { "RemoteSync", false, false },
   { "ConsoleSync", false, true },
   { "SecuritySync", false, false },
   { "TlsSync", false, false },
   { "LicensingSync", false, false },
   { "UpdatesSync", false, true },
   { "TelemetrySync", false, false },
   { "SnapshotsSync", false, false },
   { "DevicesSync", false, true },
   { "PowerSync", false, false },
   { "KeyboardSync", false, false },
   { "MouseSync", false, false },
   { "TouchSync", false, true },
   { "VideoSync", false, false },
   { "CaptureSync", false, false },
   { "SharingSync", false, false },
   { "FoldersSync", false, true },
   { "UnitySync", false, false },
   { "ToolsSync", false, false },
   { "LoggingSync", false, false },
   { "DiagnosticsSync", false, true },
   { "AccessibilitySync", false, false },
   { "MultimonitorSync", false, false },
   { "GamingSync", false, true },
   { "DisplayScaling", false, false },
   { "InputScaling", false, false },
   { "AudioScaling", false, false },
   { "ClipboardScaling", false, true },
   { "NetworkScaling", false, false },
   { "StorageScaling", false, false },
   { "PrintingScaling", false, false },
   { "UsbScaling", false, true },
   { "GraphicsScaling", false, false },
   { "VulkanScaling", false, false },
   { "OpenGLScaling", false, false },
   { "ShadersScaling", false, true },
   { "RemoteScaling", false, false },
   { "ConsoleScaling", false, false },
   { "SecurityScaling", false, true },
   { "TlsScaling", false, false },
   { "LicensingScaling", false, false },
   { "UpdatesScaling", false, false },
   { "TelemetryScaling", false, true },
   { "SnapshotsScaling", false, false },
   { "DevicesScaling", false, false },
   { "PowerScaling", false, false },
   { "KeyboardScaling", false, true },
   { "MouseScaling", false, false },
   { "TouchScaling", false, false },
   { "VideoScaling", false, false },
   { "CaptureScaling", false, true },
   { "SharingScaling", false, false },
   { "FoldersScaling", false, false },
   { "UnityScaling", false, false },
   { "ToolsScaling", false, true },
   { "LoggingScaling", false, false },
   { "DiagnosticsScaling", false, false },
   { "AccessibilityScaling", false, true },
   { "MultimonitorScaling", false, false },
   { "GamingScaling", false, false },
   { "DisplayHotplug", false, false },
   { "InputHotplug", false, true },
   { "AudioHotplug", false, false },
   { "ClipboardHotplug", false, false },
   { "NetworkHotplug", false, false },
   { "StorageHotplug", false, true },
   { "PrintingHotplug", false, false },
   { "UsbHotplug", false, false },
   { "GraphicsHotplug", false, false },
   { "VulkanHotplug", false, true },
   { "OpenGLHotplug", false, false },
   { "ShadersHotplug", false, false },
   { "RemoteHotplug", false, true },
   { "ConsoleHotplug", false, false },
   { "SecurityHotplug", false, false },
   { "TlsHotplug", false, false },
   { "LicensingHotplug", false, true },
   { "UpdatesHotplug", false, false },
   { "TelemetryHotplug", false, false },
   { "SnapshotsHotplug", false, false },
   { "DevicesHotplug", false, true },
   { "PowerHotplug", false, false },
   { "KeyboardHotplug", false, false },
   { "MouseHotplug", false, false },
   { "TouchHotplug", false, true },
   { "VideoHotplug", false, false },
   { "CaptureHotplug", false, false },
   { "SharingHotplug", false, true },
   { "FoldersHotplug", false, false },
   { "UnityHotplug", false, false },
   { "ToolsHotplug", false, false },
   { "LoggingHotplug", false, true },
   { "DiagnosticsHotplug", false, false },
   { "AccessibilityHotplug", false, false },
   { "MultimonitorHotplug", false, false },
   { "GamingHotplug", false, true },
   { "DisplayEncryption", false, false },
   { "InputEncryption", false, false },
   { "AudioEncryption", false, false },
   { "ClipboardEncryption", false, true },
   { "NetworkEncryption", false, false },
   { "StorageEncryption", false, false },
   { "PrintingEncryption", false, false },
   { "UsbEncryption", false, true },
   { "GraphicsEncryption", false, false },
   { "VulkanEncryption", false, false },
   { "OpenGLEncryption", false, true },
   { "ShadersEncryption", false, false },
   { "RemoteEncryption", false, false },
   { "ConsoleEncryption", false, false },
   { "SecurityEncryption", false, true },
   { "TlsEncryption", false, false },
   { "LicensingEncryption", false, false },
   { "UpdatesEncryption", false, false },
   { "TelemetryEncryption", false, true },
   { "SnapshotsEncryption", false, false },
   { "DevicesEncryption", false, false },
   { "PowerEncryption", false, false },
   { "KeyboardEncryption", false, true },
   { "MouseEncryption", false, false },
   { "TouchEncryption", false, false },
   { "VideoEncryption", false, true },
   { "CaptureEncryption", false, false },
   { "SharingEncryption", false, false },
   { "FoldersEncryption", false, false },
   { "UnityEncryption", false, true },
   { "ToolsEncryption", false, false },
   { "LoggingEncryption", false, false },
   { "DiagnosticsEncryption", false, false },
   { "AccessibilityEncryption", false, true },
   { "MultimonitorEncryption", false, false },
   { "GamingEncryption", false, false },
   { "DisplayThrottling", false, false },
   { "InputThrottling", false, true },
   { "AudioThrottling", false, false },
   { "ClipboardThrottling", false, false },
   { "NetworkThrottling", false, true },
   { "StorageThrottling", false, false },
   { "PrintingThrottling", false, false },
   { "UsbThrottling", false, false },
   { "GraphicsThrottling", false, true },
   { "VulkanThrottling", false, false },
   { "OpenGLThrottling", false, false },
   { "ShadersThrottling", false, false },
   { "RemoteThrottling", false, true },
   { "ConsoleThrottling", false, false },
   { "SecurityThrottling", false, false },
   { "TlsThrottling", false, false },
   { "LicensingThrottling", false, true },
   { "UpdatesThrottling", false, false },
   { "TelemetryThrottling", false, false },
   { "SnapshotsThrottling", false, false },
   { "DevicesThrottling", false, true },
   { "PowerThrottling", false, false },
   { "KeyboardThrottling", false, false },
   { "MouseThrottling", false, true },
   { "TouchThrottling", false, false },
   { "VideoThrottling", false, false },
   { "CaptureThrottling", false, false },
   { "SharingThrottling", false, true },
   { "FoldersThrottling", false, false },
   { "UnityThrottling", false, false },
   { "ToolsThrottling", false, false },
   { "LoggingThrottling", false, true },
   { "DiagnosticsThrottling", false, false },
   { "AccessibilityThrottling", false, false },
   { "MultimonitorThrottling", false, false },
   { "GamingThrottling", false, true },
   { "DisplayBatching", false, false },
   { "InputBatching", false, false },
   { "AudioBatching", false, true },
   { "ClipboardBatching", false, false },
   { "NetworkBatching", false, false },
   { "StorageBatching", false, false },
   { "PrintingBatching", false, true },
   { "UsbBatching", false, false },
   { "GraphicsBatching", false, false },
   { "VulkanBatching", false, false },
   { "OpenGLBatching", false, true },
   { "ShadersBatching", false, false },
   { "RemoteBatching", false, false },
   { "ConsoleBatching", false, false },
   { "SecurityBatching", false, true },
   { "TlsBatching", false, false },
   { "LicensingBatching", false, false },
   { "UpdatesBatching", false, true },
   { "TelemetryBatching", false, false },
   { "SnapshotsBatching", false, false },
   { "DevicesBatching", false, false },
   { "PowerBatching", false, true },
   { "KeyboardBatching", false, false },
   { "MouseBatching", false, false },
   { "TouchBatching", false, false },
   { "VideoBatching", false, true },
   { "CaptureBatching", false, false },
   { "SharingBatching", false, false },
   { "FoldersBatching", false, false },
   { "UnityBatching", false, true },
   { "ToolsBatching", false, false },
   { "LoggingBatching", false, false },
   { "DiagnosticsBatching", false, false },
   { "AccessibilityBatching", false, true },
   { "MultimonitorBatching", false, false },
   { "GamingBatching", false, false },
   { "DisplayRecovery", false, true },
   { "InputRecovery", false, false },
   { "AudioRecovery", false, false },
   { "ClipboardRecovery", false, false },
   { "NetworkRecovery", false, true },
   { "StorageRecovery", false, false },
   { "PrintingRecovery", false, false },
   { "UsbRecovery", false, false },
   { "GraphicsRecovery", false, true },
   { "VulkanRecovery", false, false },
   { "OpenGLRecovery", false, false },
   { "ShadersRecovery", false, false },
   { "RemoteRecovery", false, true },
   { "ConsoleRecovery", false, false },
   { "SecurityRecovery", false, false },
   { "TlsRecovery", false, true },
   { "LicensingRecovery", false, false },
   { "UpdatesRecovery", false, false },
   { "TelemetryRecovery", false, false },
   { "SnapshotsRecovery", false, true },
   { "DevicesRecovery", false, false },
   { "PowerRecovery", false, false },
   { "KeyboardRecovery", false, false },
   { "MouseRecovery", false, true },
   { "TouchRecovery", false, false },
   { "VideoRecovery", false, false },
   { "CaptureRecovery", false, false },
   { "SharingRecovery", false, true },
   { "FoldersRecovery", false, false },
   { "UnityRecovery", false, false },
};

// Derived from the table, so the loops and the size of the state array follow it when rows are
// added or removed.
#define FEATURE_STATE_ROWS (sizeof gFeatureRows / sizeof gFeatureRows[0])
// Adding or removing a row stops the build until this number is changed as well.
static_assert(FEATURE_STATE_ROWS == 426, "the switch table has 426 rows");

// Wraps the array in a struct because a function cannot return a bare array, and the starting
// states are returned by value below.
typedef struct FeatureStateTable {
   // Entry i belongs to row i of gFeatureRows and holds one of the FEATURE_STATE values as an int.
   int states[FEATURE_STATE_ROWS];
} FeatureStateTable;

/* The state table starts with every row's default, before any load. */
static constexpr FeatureStateTable
FeatureStateInitialTable()
{
   // The braces set all entries to zero first; before C++20 a constexpr function may not declare
   // an uninitialised variable.
   FeatureStateTable t{};
   for (size_t i = 0; i < FEATURE_STATE_ROWS; i++) {
      t.states[i] = gFeatureRows[i].enabledByDefault ? FEATURE_STATE_ENABLED
                                                     : FEATURE_STATE_DISABLED;
   }
   return t;
}

// The initial value is a constant expression, so the states are in place before any constructor of
// a global object runs. A very early lookup therefore finds the defaults rather than zeros. Unlike
// the row table, this one is writable, and the two load passes change it.
static FeatureStateTable gFeatureTable = FeatureStateInitialTable();
// The pointer is fixed but the entries can be written. The loaders and the lookup go through this
// short name.
static int *const gFeatureStates = gFeatureTable.states;
// Moves only forward. FeatureState_Init takes it from 0 to 1 for one caller, and that same caller
// sets it to 2 after both files have been handled. Nothing sets it back, so the files are read at
// most once in a process.
static int gFeatureLoad;   /* 0 not loaded, 1 loading, 2 loaded */

// Used for log text only. Any value other than FEATURE_STATE_ENABLED reads as "disabled", so
// callers that must tell FEATURE_STATE_NONE apart have to test for it first, as both load passes
// do.
static const char *
FeatureStateName(int state)
{
   return state == FEATURE_STATE_ENABLED ? "enabled" : "disabled";
}


// Reads the row table, not the state array, so it still gives the build-time default after a file
// has changed the state. The change report relies on this to show old and new side by side.
static int
FeatureStateDefault(size_t row)
{
   return gFeatureRows[row].enabledByDefault ? FEATURE_STATE_ENABLED
                                             : FEATURE_STATE_DISABLED;
}


// Turns the text of one entry into a state. The whole word has to match but its case does not:
// "Enabled" and "ENABLED" are accepted, while "true", "1" or "enabled" followed by a space give
// FEATURE_STATE_NONE. A null value, meaning that the entry is absent, also gives
// FEATURE_STATE_NONE; it is tested first because strcasecmp must not be given null.
static int
FeatureStateParse(const char *value)
{
   if (value != NULL && strcasecmp(value, "enabled") == 0) {
      return FEATURE_STATE_ENABLED;
   }
   if (value != NULL && strcasecmp(value, "disabled") == 0) {
      return FEATURE_STATE_DISABLED;
   }
   return FEATURE_STATE_NONE;
}


static char *
FeatureStatePath(const char *file, const char *errorText)
{
   const char *dir = Posix_Getenv("NELVOR_CFG_DIR");
   char *path = dir != NULL
                ? Str_Asprintf(NULL, "%s/%s", dir, file)
                : Str_Asprintf(NULL, "%s/%s", "/etc/nelvor", file);
   // Each caller hands in its own text, so the message tells which of the two paths could not be
   // built.
   if (path == NULL) {
      Panic("%s", errorText);
   }
   return path;
}


// First load pass. If the file cannot be loaded, no state is touched and the built-in defaults
// stay in force. If it loads, all rows are written: a row with a readable entry takes that value,
// and a row whose entry is missing or not understood becomes FEATURE_STATE_NONE. The mode affects
// only what is logged, not the states. FeatureState_Init lets a single thread in here, so there is
// only one writer.
static void
FeatureStateLoadMain(FeatureStateMode mode)
{
   // Covers the informational lines of this function alone. The messages collected in errs are
   // logged in quiet mode too, and the tech preview pass does not receive the mode at all.
   bool quiet = mode == FEATURE_STATE_MODE_QUIET;
   char *path = FeatureStatePath("talvernFeatures/talvernFeatures.cfg",
                                 "FeatureStateLib:Error: cannot write Feature State "
                                 "config file path.\n");
   Dictionary *dict = Dictionary_Create();
   // Starts as null because Dictionary_LoadEx is given its address to report errors through. It is
   // released after the branches, whichever one ran.
   MsgList *errs = NULL;

   if (!Dictionary_LoadEx(dict, path, &errs)) {
      MsgList_Log(errs);
      if (!quiet) {
         Log_Info("FeatureStateLib: Error while loading feature config file: %s, "
                  "using default feature state values.\n", path);
      }
   } else {
      if (!quiet) {
         Log_Info("FeatureStateLib: reading feature states from config file: %s\n", path);
      }
      for (size_t i = 0; i < FEATURE_STATE_ROWS; i++) {
         const char *name = gFeatureRows[i].name;
         // The null default makes a missing entry come back as null, which is how the code below
         // tells it from an entry with unknown text. The name is passed as an argument to "%s"
         // rather than as the format itself.
         char *value = Dict_GetString(dict, NULL, "%s", name);
         int state;
         if (value == NULL) {
            if (!quiet) {
               Log_Info("FeatureStateLib: %s = entry not in dict\n", name);
            }
            // This replaces the built-in default of the row, since the store below runs for each
            // row.
            state = FEATURE_STATE_NONE;
         } else {
            state = FeatureStateParse(value);
            // Logs the text as found in the file, even when it was not recognised, so that a
            // misspelt value can be spotted. The report mode stays silent here and speaks only
            // about changes.
            if (mode == FEATURE_STATE_MODE_NORMAL) {
               Log_Info("FeatureStateLib: %s = %s\n", name, value);
            }
         }
         // Has to be read before the store below, or the comparison would see the new value. As
         // this thread is the only writer, relaxed order is enough for the read.
         int current = __atomic_load_n(&gFeatureStates[i], __ATOMIC_RELAXED);
         // On the one load of a process, current is still the default. DisplayEnable is on by
         // default: an entry "disabled" logs that it is now disabled, while "enabled" logs
         // nothing. Missing or unknown entries are left out of this report, because
         // FeatureStateName would call them "disabled".
         if (mode == FEATURE_STATE_MODE_REPORT_CHANGES && state != FEATURE_STATE_NONE &&
             state != current) {
            Log_Info("FeatureStateLib: Feature '%s' (default %s) is now %s\n", name,
                     FeatureStateName(FeatureStateDefault(i)), FeatureStateName(state));
         }
         __atomic_store_n(&gFeatureStates[i], state, __ATOMIC_RELEASE);
         // The value belongs to this loop and is released on each pass; for a missing entry it is
         // null, which free accepts.
         free(value);
      }
   }
   // Both branches end here. The path is kept until now because the log lines above print it.
   MsgList_Free(errs);
   Dictionary_Free(dict);
   free(path);
}


// Second load pass, limited to rows marked techPreview. It runs after the main file, so for those
// rows a readable entry here wins over the one from the main file. A file that fails to load, or
// an entry that is missing or unknown, stores nothing. It takes no mode, so its lines are logged
// even when the caller asked for a quiet start.
static void
FeatureStateLoadTechPreview(void)
{
   char *path = FeatureStatePath("talvernFeatures/techPreview.cfg",
                                 "FeatureStateLib:Error: cannot write Tech Preview "
                                 "config file path.\n");
   Dictionary *dict = Dictionary_Create();
   MsgList *errs = NULL;

   if (!Dictionary_LoadEx(dict, path, &errs)) {
      MsgList_Log(errs);
      Log_Info("FeatureStateLib: Error while loading tech preview config file: %s, "
               "using default (disabled) for all Tech Preview features.\n", path);
   } else {
      for (size_t i = 0; i < FEATURE_STATE_ROWS; i++) {
         // Rows without the mark are skipped before the dictionary is asked, so an entry for them
         // in this file has no effect.
         if (!gFeatureRows[i].techPreview) {
            continue;
         }
         char *value = Dict_GetString(dict, NULL, "%s", gFeatureRows[i].name);
         // A null value is fine here: the parser turns it into FEATURE_STATE_NONE, so a missing
         // entry and an unknown word take the same branch.
         int state = FeatureStateParse(value);
         if (state == FEATURE_STATE_NONE) {
            Log_Info("FeatureStateLib: Error reading info for Feature: %s, using "
                     "default: disabled\n", gFeatureRows[i].name);
         } else {
            // Unlike the main pass, this one stores only a recognised state.
            __atomic_store_n(&gFeatureStates[i], state, __ATOMIC_RELEASE);
            Log_Info("FeatureStateLib: Feature '%s' is now %s\n", gFeatureRows[i].name,
                     FeatureStateName(state));
         }
         free(value);
      }
   }
   MsgList_Free(errs);
   Dictionary_Free(dict);
   free(path);
}


// The first caller loads both files, and others wait until it is done. All callers get 2 back, so
// the result does not tell who did the loading. Only the mode of the first caller has any effect;
// a later call with another mode reads and logs nothing. Code reached from the two load passes
// must not call this function, since it would wait for a load that its own thread has yet to
// finish.
int
FeatureState_Init(FeatureStateMode mode)
{
   // The exchange needs a variable to compare with and overwrites it on failure. The value it
   // leaves there is not used, as the loop reads the load word afresh.
   int expected = 0;

   // Exactly one caller can change 0 to 1. The false argument asks for the strong form, which
   // fails only if the word was not 0. A weak exchange may fail for no reason, and a lone caller
   // would then wait below for a load that nobody had started.
   if (!__atomic_compare_exchange_n(&gFeatureLoad, &expected, 1, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      // If the load is already complete, the test fails at once and there is no sleep. Otherwise
      // the thread sleeps briefly between looks instead of spinning. The acquire read pairs with
      // the release store of 2, so a caller that gets past this loop also sees the states written
      // by the loading thread.
      while (__atomic_load_n(&gFeatureLoad, __ATOMIC_ACQUIRE) != 2) {
         Util_Usleep(100);
      }
      return 2;
   }
   // The order of the two passes matters: the main pass writes all rows when its file loads, and
   // run second it would overwrite the tech preview results.
   FeatureStateLoadMain(mode);
   FeatureStateLoadTechPreview();
   // Has to stay last. Set any earlier, it would let waiting callers go on while states were still
   // being written. It is reached even when a file could not be loaded, so a missing file does not
   // leave others waiting or cause another try.
   __atomic_store_n(&gFeatureLoad, 2, __ATOMIC_RELEASE);
   return 2;
}


// Logs the file used and, for each row, the text found or the lack of an entry.
int
FeatureState_InitNormal(void)
{
   return FeatureState_Init(FEATURE_STATE_MODE_NORMAL);
}


// Leaves out the informational lines of the main pass.
int
FeatureState_InitQuiet(void)
{
   return FeatureState_Init(FEATURE_STATE_MODE_QUIET);
}


// Logs which file is read, which entries are absent, and the rows whose state the file changes.
int
FeatureState_InitReportChanges(void)
{
   return FeatureState_Init(FEATURE_STATE_MODE_REPORT_CHANGES);
}


// Finds the row by name and returns the state at the same index. It does not start the load
// itself: before FeatureState_Init it returns the built-in default, so callers that want the
// values from the files must initialise first. An unknown name gives FEATURE_STATE_NONE, the same
// answer as a known row whose entry in a loaded main file was missing or not understood. The
// search walks the table from the top, up to 426 comparisons for an unknown name, so a result
// needed often is better kept by the caller.
FeatureStateValue
FeatureState_Lookup(const char *name)
{
   for (size_t i = 0; i < FEATURE_STATE_ROWS; i++) {
      // The match is exact, including case: "DisplayEnable" is found, "displayenable" is not. The
      // name must not be null, as strcmp reads it at once.
      if (strcmp(gFeatureRows[i].name, name) == 0) {
         return (FeatureStateValue)gFeatureStates[i];
      }
   }
   return FEATURE_STATE_NONE;
}
