/*
 * MiscOpts_schema.cpp --
 *
 *    The MiscOpts feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/MiscOpts). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kMiscOptsCmds[] = {
   VMS_END,
};

static const VmSchemaRow kMiscOptsFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(MiscOpts)
