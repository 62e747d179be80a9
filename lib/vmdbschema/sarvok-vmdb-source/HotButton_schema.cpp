/*
 * HotButton_schema.cpp --
 *
 *    The HotButton feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/HotButton).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kHotButtonCmds[] = {
   VMS_NO_CMDS,
   VMS_END,
};

static const VmSchemaRow kHotButtonFields[] = {
   VMS_BOOL("_attached"),
   VMS_INT("sleepState"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(HotButton)
