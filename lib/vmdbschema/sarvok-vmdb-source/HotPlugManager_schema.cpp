/*
 * HotPlugManager_schema.cpp --
 *
 *    The HotPlugManager feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/HotPlugManager).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kHotPlugManagerCmds[] = {
   VMS_CMD("HotPlugManager_AddDevice"), VMS_INT("deviceType"), VMS_BIN("devicePropBlob"),
      VMS_INT("backingType"), VMS_BIN("backingPropBlob"), VMS_CMD_END,
   VMS_CMD("HotPlugManager_BeginBatch"), VMS_INT("maxDurationSeconds"), VMS_CMD_END,
   VMS_CMD("HotPlugManager_EndBatch"), VMS_INT("batchID"), VMS_BOOL("isCommit"), VMS_CMD_END,
   VMS_CMD("HotPlugManager_ExtendDisk"), VMS_STR("type"), VMS_INT("adapterNum"),
      VMS_INT("targetNum"), VMS_INT("newNumSectors"), VMS_CMD_END,
   VMS_CMD("HotPlugManager_RemoveDevice"), VMS_INT("deviceType"), VMS_BIN("devicePropBlob"),
      VMS_CMD_END,
   VMS_CMD("HotPlugManager_ResizeMemory"), VMS_INT("newMemSizeMB"), VMS_CMD_END,
   VMS_CMD("HotPlugManager_UpdateNumVCPUs"), VMS_INT("newNumVCPUs"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kHotPlugManagerFields[] = {
   VMS_BOOL("_attached"),
   VMS_INT("batchID"),
   VMS_BOOL("fsrPending"),
   VMS_INT("newDeviceAdapterNum"),
   VMS_INT("newDeviceTargetNum"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(HotPlugManager)
