/*
 * BRISEN_schema.cpp --
 *
 *    The BRISEN feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/BRISEN). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kBRISENCmds[] = {
   VMS_END,
};

static const VmSchemaRow kBRISENFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(BRISEN)
