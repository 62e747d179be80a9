/*
 * Sensor_schema.cpp --
 *
 *    The Sensor feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Sensor).
 */
#include "vmSchemaRows.h"

/* A sensor reading: zero until the sensor reports. */
#define VAL(n) VMS_NODE(n, INT, "0")

static const VmSchemaRow kSensorCmds[] = {
   VMS_CMD("Sensor_SetAccelerometer"), VAL("x"), VAL("y"), VAL("z"), VMS_CMD_END,
   VMS_CMD("Sensor_SetAmbientLight"), VAL("illuminance"), VMS_CMD_END,
   VMS_CMD("Sensor_SetCompass"), VAL("compensatedMagneticNorth"), VMS_CMD_END,
   VMS_CMD("Sensor_SetGyrometer"), VAL("x"), VAL("y"), VAL("z"), VMS_CMD_END,
   VMS_CMD("Sensor_SetInclinometer"), VAL("x"), VAL("y"), VAL("z"), VMS_CMD_END,
   VMS_CMD("Sensor_SetLocation"), VAL("latitude"), VAL("longitude"), VAL("altitude"),
      VAL("horizontalAccuracy"), VAL("verticalAccuracy"), VMS_CMD_END,
   VMS_CMD("Sensor_SetMode"), VMS_INT("type"), VMS_INT("mode"), VMS_CMD_END,
   VMS_CMD("Sensor_SetOrientation"), VAL("a"), VAL("b"), VAL("c"), VAL("d"), VMS_CMD_END,
   VMS_CMD("Sensor_UpdateLiveData"), VMS_BOOL("updateLiveData"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kSensorFields[] = {
   VMS_BOOL("_attached"),
   VMS_REC("accelerometer"),
      VMS_INT("mode"), VAL("x"), VAL("y"), VAL("z"),
   VMS_POP,
   VMS_REC("ambientLight"),
      VMS_INT("mode"), VAL("illuminance"),
   VMS_POP,
   VMS_REC("compass"),
      VMS_INT("mode"), VAL("compensatedMagneticNorth"),
   VMS_POP,
   VMS_REC("gyrometer"),
      VMS_INT("mode"), VAL("x"), VAL("y"), VAL("z"),
   VMS_POP,
   VMS_REC("inclinometer"),
      VMS_INT("mode"), VAL("x"), VAL("y"), VAL("z"),
   VMS_POP,
   VMS_REC("location"),
      VMS_INT("mode"), VAL("latitude"), VAL("longitude"), VAL("altitude"),
      VAL("horizontalAccuracy"), VAL("verticalAccuracy"),
   VMS_POP,
   VMS_REC("orientation"),
      VMS_INT("mode"), VAL("a"), VAL("b"), VAL("c"), VAL("d"),
   VMS_POP,
   VMS_BOOL("updateLiveData"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Sensor)
