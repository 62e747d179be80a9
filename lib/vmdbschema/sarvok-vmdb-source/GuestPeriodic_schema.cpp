/*
 * GuestPeriodic_schema.cpp --
 *
 *    The GuestPeriodic feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestPeriodic).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestPeriodicCmds[] = {
   VMS_NO_CMDS,
   VMS_END,
};

static const VmSchemaRow kGuestPeriodicFields[] = {
   VMS_BOOL("_attached"),
   VMS_INT("uptime"),
   VMS_ARRAY_OF("diskInfo"),
      VMS_STR("mount"),
      VMS_INT("totalBytes"),
      VMS_INT("freeBytes"),
      VMS_DIR("diskLabels", NODE), VMS_DIR("#", NODE), VMS_STR("val"), VMS_POP, VMS_POP,
      VMS_STR("fsType"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestPeriodic)
