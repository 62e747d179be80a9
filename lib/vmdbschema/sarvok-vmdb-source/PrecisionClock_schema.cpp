/*
 * PrecisionClock_schema.cpp --
 *
 *    The PrecisionClock feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/PrecisionClock).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kPrecisionClockCmds[] = {
   VMS_NO_CMDS,
   VMS_END,
};

static const VmSchemaRow kPrecisionClockFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("perDevice"),
      VMS_STR("label"),
      VMS_INT("refClock"),
      VMS_INT("refClockProtocol"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(PrecisionClock)
