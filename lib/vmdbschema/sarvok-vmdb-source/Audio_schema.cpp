/*
 * Audio_schema.cpp --
 *
 *    The Audio feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Audio).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kAudioCmds[] = {
   VMS_CMD("Audio_ConnectionControl"), VMS_INT("operation"), VMS_CMD_END,
   VMS_CMD("Audio_SetAllowGuestControl"), VMS_BOOL("allowGuestControl"), VMS_CMD_END,
   VMS_CMD("Audio_SetBackingInfo"), VMS_STR("hostDevice"), VMS_INT("emulation"), VMS_CMD_END,
   VMS_CMD("Audio_SetEchoCancellation"), VMS_BOOL("enable"), VMS_CMD_END,
   VMS_CMD("Audio_SetNumaNode"), VMS_INT("numaNode"), VMS_CMD_END,
   VMS_CMD("Audio_SetPciSlotNumber"), VMS_INT("pciSlotNumber"), VMS_CMD_END,
   VMS_CMD("Audio_SetPresent"), VMS_BOOL("present"), VMS_CMD_END,
   VMS_CMD("Audio_SetStartConnected"), VMS_BOOL("startConnected"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kAudioFields[] = {
   VMS_BOOL("_attached"),
   VMS_BOOL("present"),
   VMS_BOOL("enableAEC"),
   VMS_BOOL("autoDetect"),
   VMS_BOOL("startConnected"),
   VMS_BOOL("allowGuestControl"),
   VMS_INT("pciSlotNumber"),
   VMS_INT("numaNode"),
   VMS_INT("emulation"),
   VMS_STR("hostDevice"),
   VMS_INT("connectionStatus"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Audio)
