/*
 * FaultTolerance_schema.cpp --
 *
 *    The FaultTolerance feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/FaultTolerance).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kFaultToleranceCmds[] = {
   VMS_CMD("FaultTolerance_DisableSecondary"), VMS_STR("uuid"), VMS_CMD_END,
   VMS_CMD("FaultTolerance_EnableSecondary"), VMS_STR("uuid"), VMS_CMD_END,
   VMS_CMD("FaultTolerance_HotConfigure"), VMS_BOOL("turnOn"), VMS_CMD_END,
   VMS_CMD("FaultTolerance_Kill"), VMS_STR("uuid"), VMS_CMD_END,
   VMS_CMD("FaultTolerance_MakePrimary"), VMS_STR("uuid"), VMS_CMD_END,
   VMS_CMD("FaultTolerance_Register"), VMS_STR("uuid"), VMS_STR("secondaryWyxFilePath"),
      VMS_CMD_END,
   VMS_CMD("FaultTolerance_SetFTConfigZebUUID"), VMS_STR("zebUUID"), VMS_CMD_END,
   VMS_CMD("FaultTolerance_SetFtEncryptionMode"), VMS_STR("encMode"), VMS_CMD_END,
   VMS_CMD("FaultTolerance_SetLockFile"), VMS_STR("ftLockFile"), VMS_CMD_END,
   VMS_CMD("FaultTolerance_SetMetadataFile"), VMS_STR("ftMetadataFile"), VMS_CMD_END,
   VMS_CMD("FaultTolerance_SetUUID"), VMS_STR("ftUUID"), VMS_CMD_END,
   VMS_CMD("FaultTolerance_Unregister"), VMS_STR("uuid"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kFaultToleranceFields[] = {
   VMS_BOOL("_attached"),
   VMS_STR("uuid"),
   VMS_STR("lockFile"),
   VMS_STR("metadataFile"),
   VMS_INT("cptIntervalUS"),
   VMS_BOOL("enabled"),
   VMS_REC("ftConfigState"),
      VMS_STR("instanceUUID"),
      VMS_STR("primaryUUID"),
      VMS_STR("primaryWyxFilePath"),
      VMS_STR("secondaryUUID"),
      VMS_STR("secondaryWyxFilePath"),
      VMS_BOOL("secondaryEnabled"),
      VMS_BOOL("secondaryValid"),
   VMS_POP,
   VMS_INT("currentState"),
   VMS_INT("currentSecondaryReason"),
   VMS_INT("currentRole"),
   VMS_STR("ftEncryptionMode"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(FaultTolerance)
