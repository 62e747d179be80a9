/*
 * LogWYX_schema.cpp --
 *
 *    The LogWYX feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/LogWYX). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kLogWYXCmds[] = {
   VMS_END,
};

static const VmSchemaRow kLogWYXFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(LogWYX)
