/*
 * SarvokSample_schema.cpp --
 *
 *    The SarvokSample feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/SarvokSample).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kSarvokSampleCmds[] = {
   VMS_CMD("SarvokSample_AddItem"), VMS_STR("name"), VMS_INT("size"), VMS_BOOL("isInteresting"),
      VMS_CMD_END,
   VMS_CMD("SarvokSample_CommandReturnsError"), VMS_CMD_END,
   VMS_CMD("SarvokSample_CommandWithProgress"), VMS_CMD_END,
   VMS_CMD("SarvokSample_IncCounter"), VMS_CMD_END,
   VMS_CMD("SarvokSample_Int64ArrayFill"), VMS_INT("val"), VMS_INT("count"), VMS_CMD_END,
   VMS_CMD("SarvokSample_SetBlobValue"), VMS_BIN("blobValue"), VMS_CMD_END,
   /* A double carried as an integer, zero by default. */
   VMS_CMD("SarvokSample_SetDoubleValue"), VMS_NODE("newDoubleValue", INT, "0"), VMS_CMD_END,
   VMS_CMD("SarvokSample_SetEnumValue"), VMS_INT("newEnumValue"), VMS_CMD_END,
   VMS_CMD("SarvokSample_SetInt64Value"), VMS_INT("newInt64Value"), VMS_CMD_END,
   VMS_CMD("SarvokSample_SetItemStrOpt"), VMS_INT("index"), VMS_STR("strOpt"), VMS_CMD_END,
   VMS_CMD("SarvokSample_SetStringValue"), VMS_STR("newStringValue"), VMS_CMD_END,
   VMS_CMD("SarvokSample_StrArrayFill"), VMS_STR("str"), VMS_INT("count"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kSarvokSampleFields[] = {
   VMS_BOOL("_attached"),
   VMS_STR("stringValue"),
   VMS_INT("counter"),
   VMS_INT("int64Value"),
   VMS_BOOL("trueValue"),
   VMS_NODE("doubleValue", INT, "0"),
   VMS_INT("enumValue"),
   VMS_BIN("blobValue"),
   VMS_DIR("strArray", NODE), VMS_DIR("#", NODE), VMS_STR("val"), VMS_POP, VMS_POP,
   VMS_DIR("int64Array", NODE), VMS_DIR("#", NODE), VMS_INT("val"), VMS_POP, VMS_POP,
   VMS_REC("sampleSet"),
      VMS_ARRAY_OF("items"),
         VMS_STR("name"),
         VMS_INT("size"),
         VMS_BOOL("isInteresting"),
         VMS_REC("option"),
            VMS_STR("strOpt"),
            VMS_INT("intOpt"),
            VMS_BIN("binOpt"),
            VMS_REC("specOpt"),
               VMS_STR("desc"),
               VMS_INT("weight"),
            VMS_POP,
         VMS_POP,
      VMS_ARRAY_END,
      VMS_STR("modTime"),
   VMS_POP,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(SarvokSample)
