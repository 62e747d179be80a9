/*
 * IDE_schema.cpp --
 *
 *    The IDE feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/IDE).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kIDECmds[] = {
   VMS_NO_CMDS,
   VMS_END,
};

static const VmSchemaRow kIDEFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("perPort"),
      VMS_STR("label"),
      VMS_BOOL("present"),
      VMS_BOOL("dmaCapable"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(IDE)
