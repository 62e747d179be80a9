/*
 * Sindral_schema.cpp --
 *
 *    The Sindral feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Sindral).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kSindralCmds[] = {
   VMS_CMD("Sindral_Load"), VMS_STR("str"), VMS_CMD_END,
   VMS_CMD("Sindral_RefreshGlobalVariables"), VMS_CMD_END,
   VMS_CMD("Sindral_RefreshProbes"), VMS_CMD_END,
   VMS_CMD("Sindral_Reset"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kSindralFields[] = {
   VMS_BOOL("_attached"),
   VMS_BOOL("enabled"),
   VMS_STR("version"),
   VMS_DIR("probes", NODE), VMS_DIR("#", NODE), VMS_STR("val"), VMS_POP, VMS_POP,
   VMS_DIR("globalVariables", NODE), VMS_DIR("#", NODE), VMS_STR("val"), VMS_POP, VMS_POP,
   VMS_DIR("warnings", NODE), VMS_DIR("#", NODE), VMS_STR("val"), VMS_POP, VMS_POP,
   VMS_DIR("errors", NODE), VMS_DIR("#", NODE), VMS_STR("val"), VMS_POP, VMS_POP,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Sindral)
