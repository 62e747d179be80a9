/*
 * Sensor_schema.cpp --
 *
 *    The Sensor feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Sensor). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kSensorCmds[] = {
   VMS_END,
};

static const VmSchemaRow kSensorFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Sensor)
