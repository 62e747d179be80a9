/*
 * VUsb_schema.cpp --
 *
 *    The VUsb feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/VUsb). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kVUsbCmds[] = {
   VMS_END,
};

static const VmSchemaRow kVUsbFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(VUsb)
