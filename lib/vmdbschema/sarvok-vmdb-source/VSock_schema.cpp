/*
 * VSock_schema.cpp --
 *
 *    The VSock feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/VSock). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kVSockCmds[] = {
   VMS_END,
};

static const VmSchemaRow kVSockFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(VSock)
