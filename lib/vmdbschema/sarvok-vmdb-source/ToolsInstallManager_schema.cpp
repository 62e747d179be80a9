/*
 * ToolsInstallManager_schema.cpp --
 *
 *    The ToolsInstallManager feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/ToolsInstallManager). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kToolsInstallManagerCmds[] = {
   VMS_END,
};

static const VmSchemaRow kToolsInstallManagerFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(ToolsInstallManager)
