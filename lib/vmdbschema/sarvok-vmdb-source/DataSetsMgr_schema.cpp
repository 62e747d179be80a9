/*
 * DataSetsMgr_schema.cpp --
 *
 *    The DataSetsMgr feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/DataSetsMgr).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kDataSetsMgrCmds[] = {
   VMS_CMD("DataSetsMgr_CreateDataSet"), VMS_STR("name"), VMS_STR("description"),
      VMS_INT("guestAccess"), VMS_INT("hostAccess"), VMS_BOOL("diskMode"), VMS_CMD_END,
   VMS_CMD("DataSetsMgr_DestroyDataSet"), VMS_STR("name"), VMS_BOOL("force"), VMS_CMD_END,
   VMS_CMD("DataSetsMgr_GetEntries"), VMS_STR("name"), VMS_BIN("keys"), VMS_CMD_END,
   VMS_CMD("DataSetsMgr_ListKeys"), VMS_STR("name"), VMS_CMD_END,
   VMS_CMD("DataSetsMgr_SetDeleteEntries"), VMS_STR("name"), VMS_BIN("entryData"), VMS_CMD_END,
   VMS_CMD("DataSetsMgr_UpdateDataSet"), VMS_STR("name"), VMS_STR("description"),
      VMS_INT("guestAccess"), VMS_INT("hostAccess"), VMS_BOOL("diskMode"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kDataSetsMgrFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("dataSetList"),
      VMS_STR("name"),
      VMS_STR("description"),
      VMS_INT("entriesSize"),
      VMS_INT("guestAccess"),
      VMS_INT("hostAccess"),
      VMS_BOOL("diskMode"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(DataSetsMgr)
