/*
 * VTPM_schema.cpp --
 *
 *    The VTPM feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/VTPM).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kVTPMCmds[] = {
   VMS_CMD("VTPM_SetEKCertificate"), VMS_BIN("ekCertificate"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kVTPMFields[] = {
   VMS_BOOL("_attached"),
   VMS_BOOL("present"),
   VMS_BIN("ekCSR"),
   VMS_BIN("ekCRT"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(VTPM)
