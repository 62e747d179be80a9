/*
 * ToolsInstallManager_schema.cpp --
 *
 *    The ToolsInstallManager feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/ToolsInstallManager).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kToolsInstallManagerCmds[] = {
   VMS_CMD("ToolsInstallManager_CancelInstall"), VMS_CMD_END,
   VMS_CMD("ToolsInstallManager_InitiateInstall"), VMS_BOOL("isUpgrade"), VMS_STR("cmdline"),
      VMS_INT("backingType"), VMS_STR("backingPathName"), VMS_CMD_END,
   VMS_CMD("ToolsInstallManager_Install"), VMS_BOOL("isUpgrade"), VMS_STR("cmdline"),
      VMS_INT("backingType"), VMS_STR("backingPathName"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kToolsInstallManagerFields[] = {
   VMS_BOOL("_attached"),
   VMS_BOOL("imageAvailableOnHosted"),
   VMS_BOOL("initiated"),
   VMS_STR("customImagePath"),
   VMS_BOOL("installerActive"),
   VMS_INT("installStatus"),
   VMS_INT("lastInstallStatus"),
   VMS_STR("extendedConfigFile"),
   VMS_INT("lastInstallError"),
   VMS_INT("updateCounter"),
   VMS_REC("manifest"),
      VMS_STR("configPath"),
      VMS_INT("toolsStatus"),
      VMS_BOOL("onInstall"),
      VMS_INT("dataSize"),
      VMS_STR("dataBuffer"),
   VMS_POP,
   VMS_BOOL("autoUpgradeSupported"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(ToolsInstallManager)
