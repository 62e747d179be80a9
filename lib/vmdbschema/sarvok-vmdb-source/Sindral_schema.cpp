/*
 * Sindral_schema.cpp --
 *
 *    The Sindral feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Sindral). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kSindralCmds[] = {
   VMS_END,
};

static const VmSchemaRow kSindralFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Sindral)
