/*
 * SCSI_schema.cpp --
 *
 *    The SCSI feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/SCSI). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kSCSICmds[] = {
   VMS_END,
};

static const VmSchemaRow kSCSIFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(SCSI)
