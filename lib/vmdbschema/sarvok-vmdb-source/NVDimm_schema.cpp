/*
 * NVDimm_schema.cpp --
 *
 *    The NVDimm feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/NVDimm).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kNVDimmCmds[] = {
   VMS_CMD("NVDimm_SetGlobalCtkEnabled"), VMS_BOOL("ctkEnabled"), VMS_CMD_END,
   VMS_CMD("NVDimm_SetGlobalMode"), VMS_INT("mode"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kNVDimmFields[] = {
   VMS_BOOL("_attached"),
   VMS_INT("mode"),
   VMS_ARRAY_OF("nvdimms"),
      VMS_STR("deviceLabel"),
      VMS_INT("sizeMB"),
      VMS_ARRAY_OF("backing"),
         VMS_STR("vmdkPath"),
         VMS_STR("changeID"),
         VMS_STR("objectID"),
         VMS_INT("sizeMB"),
      VMS_ARRAY_END,
      VMS_INT("node"),
      VMS_BOOL("ctkEnabled"),
   VMS_ARRAY_END,
   VMS_REC("controller"),
      VMS_BOOL("present"),
   VMS_POP,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(NVDimm)
