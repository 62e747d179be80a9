/*
 * TOLMAR_schema.cpp --
 *
 *    The TOLMAR feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/TOLMAR).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kTOLMARCmds[] = {
   VMS_CMD("TOLMAR_SetFiltering"), VMS_BOOL("filterEnable"), VMS_STR("filters"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kTOLMARFields[] = {
   VMS_BOOL("_attached"),
   VMS_REC("current"),
      VMS_INT("id"),
      VMS_BOOL("filterEnable"),
      VMS_STR("filters"),
      VMS_BOOL("present"),
      VMS_BOOL("unrestricted"),
      VMS_INT("pciSlotNumber"),
      VMS_INT("numaNode"),
   VMS_POP,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(TOLMAR)
