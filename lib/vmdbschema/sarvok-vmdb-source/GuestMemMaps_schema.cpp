/*
 * GuestMemMaps_schema.cpp --
 *
 *    The GuestMemMaps feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestMemMaps).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestMemMapsCmds[] = {
   VMS_CMD("GuestMemMaps_ReleasePhysMemMap"), VMS_INT("startVA"), VMS_INT("numPages"),
      VMS_CMD_END,
   VMS_CMD("GuestMemMaps_SetupPhysMemMapRange"), VMS_BIN("ranges"), VMS_INT("numRanges"),
      VMS_INT("memHandle"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kGuestMemMapsFields[] = {
   VMS_BOOL("_attached"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestMemMaps)
