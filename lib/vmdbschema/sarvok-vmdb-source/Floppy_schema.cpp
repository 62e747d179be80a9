/*
 * Floppy_schema.cpp --
 *
 *    The Floppy feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Floppy). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kFloppyCmds[] = {
   VMS_END,
};

static const VmSchemaRow kFloppyFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Floppy)
