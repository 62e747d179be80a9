/*
 * PowerState_schema.cpp --
 *
 *    The PowerState feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/PowerState).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kPowerStateCmds[] = {
   VMS_CMD("PowerState_InitiatePowerOff"), VMS_INT("opType"), VMS_BOOL("forRevert"),
      VMS_INT("snapshotUid"), VMS_CMD_END,
   VMS_CMD("PowerState_InitiateReset"), VMS_INT("opType"), VMS_CMD_END,
   VMS_CMD("PowerState_InitiateSuspend"), VMS_INT("opType"), VMS_CMD_END,
   VMS_CMD("PowerState_InitiateSuspendAndResume"), VMS_CMD_END,
   VMS_CMD("PowerState_InitiateSuspendMemXfer"), VMS_CMD_END,
   VMS_CMD("PowerState_SetPowerTypeForPowerOff"), VMS_INT("powerOff"), VMS_CMD_END,
   VMS_CMD("PowerState_SetPowerTypeForPowerOn"), VMS_INT("powerOn"), VMS_CMD_END,
   VMS_CMD("PowerState_SetPowerTypeForReset"), VMS_INT("reset"), VMS_CMD_END,
   VMS_CMD("PowerState_SetPowerTypeForSuspend"), VMS_INT("suspend"), VMS_CMD_END,
   VMS_CMD("PowerState_SetRebootPowerOff"), VMS_BOOL("powerOff"), VMS_CMD_END,
   VMS_CMD("PowerState_SuspendCancel"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kPowerStateFields[] = {
   VMS_BOOL("_attached"),
   VMS_INT("powerState"),
   VMS_BOOL("isSoftReset"),
   VMS_BOOL("rebootPowerOff"),
   VMS_BOOL("rebootPowerOffTriggered"),
   VMS_BOOL("isGuestRebooted"),
   VMS_BOOL("cleanShutdown"),
   VMS_BOOL("softPowerOff"),
   VMS_BOOL("suspendedMemXfer"),
   VMS_INT("powerOnTimeStamp"),
   VMS_INT("powerTypeForPowerOn"),
   VMS_INT("powerTypeForPowerOff"),
   VMS_INT("powerTypeForSuspend"),
   VMS_INT("powerTypeForReset"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(PowerState)
