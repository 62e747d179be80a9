/*
 * Bootstrap_schema.cpp --
 *
 *    The Bootstrap feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Bootstrap). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kBootstrapCmds[] = {
   VMS_END,
};

static const VmSchemaRow kBootstrapFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Bootstrap)
