/*
 * Bios_schema.cpp --
 *
 *    The Bios feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Bios).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kBiosCmds[] = {
   VMS_CMD("Bios_SetBiosBootDelay"), VMS_INT("delay"), VMS_CMD_END,
   VMS_CMD("Bios_SetBiosBootOrder"), VMS_STR("order"), VMS_CMD_END,
   VMS_CMD("Bios_SetBiosBootRetryDelay"), VMS_INT("delay"), VMS_CMD_END,
   VMS_CMD("Bios_SetBiosBootRetryEnabled"), VMS_BOOL("enabled"), VMS_CMD_END,
   VMS_CMD("Bios_SetBiosForceSetupOnce"), VMS_BOOL("force"), VMS_CMD_END,
   VMS_CMD("Bios_SetBiosHddOrder"), VMS_STR("order"), VMS_CMD_END,
   VMS_CMD("Bios_SetEFILegacyBootEnabled"), VMS_BOOL("enabled"), VMS_CMD_END,
   VMS_CMD("Bios_SetFirmware"), VMS_INT("firmwareType"), VMS_CMD_END,
   VMS_CMD("Bios_SetNetworkBootProtocol"), VMS_INT("networkBootProtocol"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kBiosFields[] = {
   VMS_BOOL("_attached"),
   VMS_INT("firmware"),
   VMS_INT("networkBootProtocol"),
   VMS_INT("biosBootDelay"),
   VMS_INT("biosBootRetryDelay"),
   VMS_STR("biosBootDeviceClasses"),
   VMS_STR("biosBootOrder"),
   VMS_STR("biosHddOrder"),
   VMS_BOOL("biosBootRetryEnabled"),
   VMS_BOOL("biosForceSetupOnce"),
   VMS_BOOL("efiLegacyBootEnabled"),
   VMS_BOOL("efiSecureBootEnabled"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Bios)
