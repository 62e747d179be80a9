/*
 * GuestStats_schema.cpp --
 *
 *    The GuestStats feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestStats).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestStatsCmds[] = {
   VMS_CMD("GuestStats_SetNotificationTime"), VMS_INT("minNotificationTime"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kGuestStatsFields[] = {
   VMS_BOOL("_attached"),
   VMS_INT("lastEvalTime"),
   VMS_INT("notificationTime"),
   VMS_ARRAY_OF("guestStats"),
      VMS_INT("timeStamp"),
      VMS_STR("statNameSpace"),
      VMS_INT("statID"),
      VMS_INT("units"),
      VMS_INT("valueType"),
      VMS_BOOL("hasValue"),
      VMS_BIN("value"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestStats)
