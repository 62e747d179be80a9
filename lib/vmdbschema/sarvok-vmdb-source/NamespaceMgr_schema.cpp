/*
 * NamespaceMgr_schema.cpp --
 *
 *    The NamespaceMgr feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/NamespaceMgr).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kNamespaceMgrCmds[] = {
   VMS_CMD("NamespaceMgr_CreateNamespace"), VMS_STR("name"), VMS_INT("maxEventToGuest"),
      VMS_INT("maxEventFromGuest"), VMS_INT("maxSize"), VMS_BOOL("guestWritable"),
      VMS_BOOL("ostrelWritable"), VMS_CMD_END,
   VMS_CMD("NamespaceMgr_DestroyNamespace"), VMS_STR("name"), VMS_CMD_END,
   VMS_CMD("NamespaceMgr_GetEventsFromGuest"), VMS_STR("name"), VMS_CMD_END,
   VMS_CMD("NamespaceMgr_GetKeysValues"), VMS_STR("name"), VMS_BIN("keys"),
      VMS_STR("nextQuery"), VMS_CMD_END,
   VMS_CMD("NamespaceMgr_SendEventToGuest"), VMS_STR("name"), VMS_STR("eventID"), VMS_CMD_END,
   VMS_CMD("NamespaceMgr_SetDeleteKeys"), VMS_STR("name"), VMS_BIN("keyValueBlob"), VMS_CMD_END,
   VMS_CMD("NamespaceMgr_UpdateNamespace"), VMS_STR("name"), VMS_INT("maxEventToGuest"),
      VMS_INT("maxEventFromGuest"), VMS_INT("maxSize"), VMS_BOOL("guestWritable"),
      VMS_BOOL("ostrelWritable"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kNamespaceMgrFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("namespaceList"),
      VMS_STR("name"),
      VMS_INT("maxEventQueueToGuest"),
      VMS_INT("maxEventQueueFromGuest"),
      VMS_INT("maxKeysArraySize"),
      VMS_INT("generation"),
      VMS_INT("toGuestQueueSize"),
      VMS_INT("fromGuestQueueSize"),
      VMS_INT("keysArraySize"),
      VMS_REC("acl"),
         VMS_BOOL("guestWritable"),
         VMS_BOOL("ostrelWritable"),
      VMS_POP,
   VMS_ARRAY_END,
   VMS_ARRAY_OF("queryResult"),
      VMS_STR("key"),
      VMS_STR("value"),
      VMS_INT("generation"),
   VMS_ARRAY_END,
   VMS_STR("nextQuery"),
   VMS_ARRAY_OF("fromGuest"),
      VMS_STR("name"),
      VMS_DIR("events", NODE), VMS_DIR("#", NODE), VMS_STR("val"), VMS_POP, VMS_POP,
      VMS_BOOL("eventDropped"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(NamespaceMgr)
