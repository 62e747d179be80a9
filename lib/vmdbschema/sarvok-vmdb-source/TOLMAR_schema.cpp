/*
 * TOLMAR_schema.cpp --
 *
 *    The TOLMAR feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/TOLMAR). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kTOLMARCmds[] = {
   VMS_END,
};

static const VmSchemaRow kTOLMARFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(TOLMAR)
