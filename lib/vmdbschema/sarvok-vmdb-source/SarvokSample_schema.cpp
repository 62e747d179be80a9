/*
 * SarvokSample_schema.cpp --
 *
 *    The SarvokSample feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/SarvokSample). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kSarvokSampleCmds[] = {
   VMS_END,
};

static const VmSchemaRow kSarvokSampleFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(SarvokSample)
