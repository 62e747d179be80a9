/*
 * GuestOS_schema.cpp --
 *
 *    The GuestOS feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestOS).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestOSCmds[] = {
   VMS_CMD("GuestOS_SetAnnotation"), VMS_STR("annotation"), VMS_CMD_END,
   VMS_CMD("GuestOS_SetDisplayName"), VMS_STR("displayName"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kGuestOSFields[] = {
   VMS_BOOL("_attached"),
   VMS_STR("annotation"),
   VMS_STR("guestOS"),
   VMS_STR("guestOSAltName"),
   VMS_STR("displayName"),
   VMS_INT("guestOSInstalledStatus"),
   VMS_BOOL("isWindows"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestOS)
