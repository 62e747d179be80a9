/*
 * Chipset_schema.cpp --
 *
 *    The Chipset feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Chipset).
 */
#include "vmSchemaRows.h"

/* The five CPUID records share one shape. */
#define CPUID_REC(n)                                                          \
   VMS_REC(n), VMS_STR("eax"), VMS_STR("ebx"), VMS_STR("ecx"), VMS_STR("edx"), \
      VMS_STR("eax_amd"), VMS_STR("ebx_amd"), VMS_STR("ecx_amd"),             \
      VMS_STR("edx_amd"), VMS_POP

static const VmSchemaRow kChipsetCmds[] = {
   VMS_CMD("Chipset_SendNMI"), VMS_INT("vcpuid"), VMS_CMD_END,
   VMS_CMD("Chipset_SetMemSize"), VMS_INT("memorySize"), VMS_CMD_END,
   VMS_CMD("Chipset_SetVCpuCount"), VMS_INT("vcpuCount"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kChipsetFields[] = {
   VMS_BOOL("_attached"),
   VMS_BOOL("ich7mPresent"),
   VMS_BOOL("smcPresent"),
   VMS_INT("vcpuCount"),
   VMS_INT("vcpuCoresPerSocket"),
   VMS_BOOL("vcpuAutoCoresPerSocket"),
   VMS_BOOL("vcpuHotAdd"),
   VMS_BOOL("vcpuHotRemove"),
   VMS_BOOL("virtualizedPMC"),
   VMS_BOOL("virtualizedHV"),
   VMS_BOOL("onlineStandby"),
   VMS_INT("memorySize"),
   VMS_BOOL("memoryHotAdd"),
   VMS_BOOL("memoryHotRemove"),
   VMS_INT("memoryMaxSize"),
   VMS_INT("memoryMaxGrowMultiplier"),
   VMS_INT("memoryGranuleSize"),
   VMS_INT("epcSize"),
   VMS_INT("flcMode"),
   VMS_STR("lePubKeyHash"),
   VMS_BOOL("sgxAttestationRequired"),
   VMS_BOOL("sevEnabled"),
   VMS_INT("motherboardLayout"),
   VMS_INT("simultaneousThreads"),
   CPUID_REC("cpuID0"),
   CPUID_REC("cpuID1"),
   CPUID_REC("cpuID80"),
   CPUID_REC("cpuID81"),
   CPUID_REC("cpuID88"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Chipset)
