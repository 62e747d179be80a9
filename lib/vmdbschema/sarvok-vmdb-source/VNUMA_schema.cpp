/*
 * VNUMA_schema.cpp --
 *
 *    The VNUMA feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/VNUMA).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kVNUMACmds[] = {
   VMS_CMD("VNUMA_GetCoresPerNumaNode"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kVNUMAFields[] = {
   VMS_BOOL("_attached"),
   VMS_INT("coresPerNumaNode"),
   VMS_BOOL("autoCoresPerNumaNode"),
   VMS_BOOL("vnumaOnCpuHotaddExposed"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(VNUMA)
