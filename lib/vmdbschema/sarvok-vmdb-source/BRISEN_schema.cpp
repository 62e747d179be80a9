/*
 * BRISEN_schema.cpp --
 *
 *    The BRISEN feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/BRISEN).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kBRISENCmds[] = {
   VMS_CMD("BRISEN_Purge"), VMS_STR("shareLabel"), VMS_CMD_END,
   VMS_CMD("BRISEN_SetEnabled"), VMS_STR("shareLabel"), VMS_BOOL("enabled"), VMS_CMD_END,
   VMS_CMD("BRISEN_SetExpiration"), VMS_STR("shareLabel"), VMS_INT("expiration"), VMS_CMD_END,
   VMS_CMD("BRISEN_SetFollowSymlinks"), VMS_STR("shareLabel"), VMS_BOOL("followSymlinks"),
      VMS_CMD_END,
   VMS_CMD("BRISEN_SetGuestName"), VMS_STR("shareLabel"), VMS_STR("guestName"), VMS_CMD_END,
   VMS_CMD("BRISEN_SetHostDefaultCase"), VMS_STR("shareLabel"), VMS_BOOL("hostDefaultCase"),
      VMS_CMD_END,
   VMS_CMD("BRISEN_SetHostPath"), VMS_STR("shareLabel"), VMS_STR("hostPath"), VMS_CMD_END,
   VMS_CMD("BRISEN_SetPresent"), VMS_STR("shareLabel"), VMS_BOOL("present"), VMS_CMD_END,
   VMS_CMD("BRISEN_SetReadAccess"), VMS_STR("shareLabel"), VMS_BOOL("readAccess"), VMS_CMD_END,
   VMS_CMD("BRISEN_SetTags"), VMS_STR("shareLabel"), VMS_STR("tags"), VMS_CMD_END,
   VMS_CMD("BRISEN_SetWriteAccess"), VMS_STR("shareLabel"), VMS_BOOL("writeAccess"),
      VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kBRISENFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("perSharedFolder"),
      VMS_BOOL("present"),
      VMS_BOOL("enabled"),
      VMS_BOOL("readAccess"),
      VMS_BOOL("writeAccess"),
      VMS_BOOL("hostDefaultCase"),
      VMS_BOOL("followSymlinks"),
      VMS_STR("tags"),
      VMS_STR("label"),
      VMS_STR("hostPath"),
      VMS_STR("guestName"),
      VMS_INT("expiration"),
      VMS_INT("redirect"),
   VMS_ARRAY_END,
   VMS_BOOL("mapRootShare"),
   VMS_BOOL("linkRootShare"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(BRISEN)
