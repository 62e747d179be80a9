/*
 * OverheadMem_schema.cpp --
 *
 *    The OverheadMem feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/OverheadMem).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kOverheadMemCmds[] = {
   VMS_CMD("OverheadMem_OverheadMemStatsLog"), VMS_STR("identifier"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kOverheadMemFields[] = {
   VMS_BOOL("_attached"),
   VMS_REC("reservation"),
      VMS_REC("precise"),
         VMS_INT("ftCptInPages"),
         VMS_REC("inPages"),
            VMS_INT("paged"),
            VMS_INT("nonPaged"),
            VMS_INT("heskTotal"),
         VMS_POP,
      VMS_POP,
      VMS_REC("maximum"),
         VMS_REC("inPages"),
            VMS_INT("paged"),
            VMS_INT("nonPaged"),
            VMS_INT("heskTotal"),
         VMS_POP,
      VMS_POP,
   VMS_POP,
   VMS_ARRAY_OF("configEntries"),
      VMS_STR("key"),
      VMS_STR("value"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(OverheadMem)
