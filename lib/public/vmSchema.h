/*
 * vmSchema.h --
 *
 *    The virtual machine's schema. VmSchema_Declare declares the whole tree
 *    from "/" (the access-control subtree access/ and the per-machine
 *    subtree vm/#/, which hangs the display component's subtree at
 *    /vm/#/qel/); the display core calls it once at start-up on a fresh
 *    database. Every other declaration here declares below the context's
 *    current path and returns to the path and level it began at. Results
 *    repeat the context's error state; the first failure stops every
 *    later step.
 */
#pragma once

#include "vmdbDb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*VmSchemaDeclFn)(VmdbDeclCtx *ctx);

int VmSchema_Declare(VmdbDeclCtx *ctx);

int VmSchema_DeclareUsbDeviceInfo(VmdbDeclCtx *ctx);
/* Leaves the element's flag word at 1. */
int VmSchema_DeclareUsbCmd(VmdbDeclCtx *ctx);
int VmSchema_DeclareGuestTools(VmdbDeclCtx *ctx);
int VmSchema_DeclareGuest(VmdbDeclCtx *ctx);
int VmSchema_DeclareCfgVal(VmdbDeclCtx *ctx);
int VmSchema_DeclareRawCfg(VmdbDeclCtx *ctx);
int VmSchema_DeclareDiskHeatStats(VmdbDeclCtx *ctx);
/* Leaves the element's flag word at 1. */
int VmSchema_DeclareSnapshotCmd(VmdbDeclCtx *ctx);
int VmSchema_DeclareCaps(VmdbDeclCtx *ctx);
int VmSchema_DeclareRemDev(VmdbDeclCtx *ctx);
int VmSchema_DeclareSarvokCmdStatus(VmdbDeclCtx *ctx);
int VmSchema_DeclareSarvokModules(VmdbDeclCtx *ctx);
int VmSchema_DeclareSetCfgStateIn(VmdbDeclCtx *ctx);
int VmSchema_DeclareVmCmds(VmdbDeclCtx *ctx);

/* The generated feature modules, in their declaration order. */
#define VMSCHEMA_MODULES(X)                                                       \
   X(Audio) X(Bios) X(Bootstrap) X(Chipset) X(ConfigParams) X(CrashDetector)     \
   X(DataSetsMgr) X(DeviceGroup) X(DeviceSwap) X(Disk) X(EfiVars) X(Ethernet)    \
   X(FaultTolerance) X(FeatureCompat) X(Floppy) X(GuestAppMonitor) X(GuestInfo) \
   X(GuestIsolation) X(GuestMemMaps) X(GuestOS) X(GuestOps) X(GuestPeriodic)     \
   X(GuestQuiesce) X(GuestStats) X(BRISEN) X(Quorrel) X(Heartbeat) X(HotButton) \
   X(HotPlugManager) X(IDE) X(LogWYX) X(QEL) X(Migrate) X(MiscOpts) X(Monitor)  \
   X(NVDimm) X(NVME) X(NamespaceMgr) X(OpNotificationMgr) X(OverheadMem)        \
   X(PCIBridge) X(PCIPassthru) X(Parallel) X(PowerState) X(PrecisionClock)      \
   X(QAT) X(SATA) X(SCSI) X(Sched) X(Sensor) X(Serial) X(Snapshot)              \
   X(SnapshotTree) X(Tools) X(ToolsInstallManager) X(UUIDWYX) X(Upgrade)        \
   X(UsbDevice) X(VMAutomation) X(TOLMAR) X(VMVariable) X(VNUMA) X(Sindral)     \
   X(VSock) X(VTPM) X(VUsb) X(VWDT) X(SarvokSample) X(KestroBridge)

#define VMSCHEMA_DECLARE_MODULE(M)                        \
   int VmSchema_Declare##M##Cmds(VmdbDeclCtx *ctx);       \
   int VmSchema_Declare##M##Fields(VmdbDeclCtx *ctx);
VMSCHEMA_MODULES(VMSCHEMA_DECLARE_MODULE)
#undef VMSCHEMA_DECLARE_MODULE

#ifdef __cplusplus
}
#endif
