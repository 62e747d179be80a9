/*
 * Sched_schema.cpp --
 *
 *    The Sched feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Sched).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kSchedCmds[] = {
   VMS_CMD("Sched_SetCpuAffinity"), VMS_STR("affinity"), VMS_CMD_END,
   VMS_CMD("Sched_SetCpuLatencySensitivity"), VMS_INT("latencySensivity"), VMS_CMD_END,
   VMS_CMD("Sched_SetCpuMax"), VMS_INT("cpuMax"), VMS_CMD_END,
   VMS_CMD("Sched_SetCpuMin"), VMS_INT("cpuMin"), VMS_CMD_END,
   VMS_CMD("Sched_SetCpuShares"), VMS_INT("shares"), VMS_CMD_END,
   VMS_CMD("Sched_SetCpuUnits"), VMS_STR("units"), VMS_CMD_END,
   VMS_CMD("Sched_SetMemAffinity"), VMS_STR("affinity"), VMS_CMD_END,
   VMS_CMD("Sched_SetMemMax"), VMS_INT("memMax"), VMS_CMD_END,
   VMS_CMD("Sched_SetMemMin"), VMS_INT("memMin"), VMS_CMD_END,
   VMS_CMD("Sched_SetMemPin"), VMS_BOOL("memPin"), VMS_CMD_END,
   VMS_CMD("Sched_SetMemShares"), VMS_INT("shares"), VMS_CMD_END,
   VMS_CMD("Sched_SetResourceGroup"), VMS_STR("group"), VMS_CMD_END,
   VMS_CMD("Sched_SetVcpuLatencySensitivity"), VMS_INT("vcpu"), VMS_INT("latencySensivity"),
      VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kSchedFields[] = {
   VMS_BOOL("_attached"),
   VMS_STR("group"),
   VMS_INT("cpuMin"),
   VMS_INT("cpuMinLimit"),
   VMS_INT("cpuMax"),
   VMS_STR("cpuUnits"),
   VMS_STR("cpuAffinity"),
   VMS_INT("cpuShares"),
   VMS_BOOL("cpuAffinityExclusive"),
   VMS_INT("cpuAffinityCostopThreshold"),
   VMS_INT("cpuAffinityCostartThreshold"),
   VMS_INT("cpuLatencySensitivity"),
   VMS_DIR("vcpuLatencySensitivity", NODE), VMS_DIR("#", NODE), VMS_INT("val"), VMS_POP, VMS_POP,
   VMS_DIR("vcpuAffinity", NODE), VMS_DIR("#", NODE), VMS_STR("val"), VMS_POP, VMS_POP,
   VMS_INT("memMin"),
   VMS_INT("memMinLimit"),
   VMS_INT("memMax"),
   VMS_INT("memShares"),
   VMS_INT("memWyxMin"),
   VMS_INT("memWyxSizeLimit"),
   VMS_STR("memAffinity"),
   VMS_BOOL("memPin"),
   VMS_BOOL("memPrealloc"),
   VMS_BOOL("memReliable"),
   VMS_INT("swapWyxInitialFileSize"),
   VMS_BOOL("swapEnabled"),
   VMS_STR("swapDir"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Sched)
