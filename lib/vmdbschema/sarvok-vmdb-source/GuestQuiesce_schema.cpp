/*
 * GuestQuiesce_schema.cpp --
 *
 *    The GuestQuiesce feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestQuiesce).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestQuiesceCmds[] = {
   VMS_CMD("GuestQuiesce_Begin"), VMS_BOOL("quiesceApps"), VMS_BOOL("quiesceFS"),
      VMS_BOOL("allowHWProvider"), VMS_BOOL("execScripts"), VMS_STR("scriptArg"),
      VMS_INT("timeout"), VMS_CMD_END,
   VMS_CMD("GuestQuiesce_BeginWithGuestOSSpec"), VMS_BIN("quiesceData"), VMS_CMD_END,
   VMS_CMD("GuestQuiesce_Cancel"), VMS_CMD_END,
   VMS_CMD("GuestQuiesce_End"), VMS_CMD_END,
   VMS_CMD("GuestQuiesce_EndWithSnapshotData"), VMS_INT("curStatus"),
      VMS_STR("manifestFilePathNoExt"), VMS_BIN("writableSnapData"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kGuestQuiesceFields[] = {
   VMS_BOOL("_attached"),
   VMS_BOOL("writableSnapshotRequired"),
   VMS_STR("manifestFilePath"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestQuiesce)
