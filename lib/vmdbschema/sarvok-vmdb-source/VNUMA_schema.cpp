/*
 * VNUMA_schema.cpp --
 *
 *    The VNUMA feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/VNUMA). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kVNUMACmds[] = {
   VMS_END,
};

static const VmSchemaRow kVNUMAFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(VNUMA)
