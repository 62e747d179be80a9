/*
 * Audio_schema.cpp --
 *
 *    The Audio feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Audio). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kAudioCmds[] = {
   VMS_END,
};

static const VmSchemaRow kAudioFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Audio)
