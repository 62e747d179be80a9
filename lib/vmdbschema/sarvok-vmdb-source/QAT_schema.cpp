/*
 * QAT_schema.cpp --
 *
 *    The QAT feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/QAT). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kQATCmds[] = {
   VMS_END,
};

static const VmSchemaRow kQATFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(QAT)
