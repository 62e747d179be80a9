/*
 * Disk_schema.cpp --
 *
 *    The Disk feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Disk). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kDiskCmds[] = {
   VMS_END,
};

static const VmSchemaRow kDiskFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Disk)
