/*
 * QEL_schema.cpp --
 *
 *    The QEL feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/QEL). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kQELCmds[] = {
   VMS_END,
};

static const VmSchemaRow kQELFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(QEL)
