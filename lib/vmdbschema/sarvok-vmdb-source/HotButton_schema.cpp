/*
 * HotButton_schema.cpp --
 *
 *    The HotButton feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/HotButton). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kHotButtonCmds[] = {
   VMS_END,
};

static const VmSchemaRow kHotButtonFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(HotButton)
