/*
 * Serial_schema.cpp --
 *
 *    The Serial feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Serial). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kSerialCmds[] = {
   VMS_END,
};

static const VmSchemaRow kSerialFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Serial)
