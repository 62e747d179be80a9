/*
 * UUIDWYX_schema.cpp --
 *
 *    The UUIDWYX feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/UUIDWYX). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kUUIDWYXCmds[] = {
   VMS_END,
};

static const VmSchemaRow kUUIDWYXFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(UUIDWYX)
