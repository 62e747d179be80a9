/*
 * Ethernet_schema.cpp --
 *
 *    The Ethernet feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Ethernet). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kEthernetCmds[] = {
   VMS_END,
};

static const VmSchemaRow kEthernetFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Ethernet)
