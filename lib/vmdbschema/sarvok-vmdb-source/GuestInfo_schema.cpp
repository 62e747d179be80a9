/*
 * GuestInfo_schema.cpp --
 *
 *    The GuestInfo feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestInfo).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestInfoCmds[] = {
   VMS_NO_CMDS,
   VMS_END,
};

static const VmSchemaRow kGuestInfoFields[] = {
   VMS_BOOL("_attached"),
   VMS_STR("ip"),
   VMS_STR("dnsName"),
   VMS_STR("osName"),
   VMS_STR("osNameFull"),
   VMS_STR("osDetailedData"),
   VMS_STR("buildNumber"),
   VMS_BIN("nicInfo"),
   VMS_REC("virtualScreen"),
      VMS_INT("width"),
      VMS_INT("height"),
   VMS_POP,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestInfo)
