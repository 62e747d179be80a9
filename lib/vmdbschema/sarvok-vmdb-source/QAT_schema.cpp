/*
 * QAT_schema.cpp --
 *
 *    The QAT feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/QAT).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kQATCmds[] = {
   VMS_NO_CMDS,
   VMS_END,
};

static const VmSchemaRow kQATFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("perDevice"),
      VMS_STR("label"),
      VMS_STR("deviceType"),
      VMS_INT("pciSlotNumber"),
      VMS_INT("capabilities"),
      VMS_INT("numaNode"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(QAT)
