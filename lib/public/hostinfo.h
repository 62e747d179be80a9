/*
 * hostinfo.h --
 *
 *    Small host queries: processor vendor and /proc/cpuinfo fields,
 *    memory and swap sizes, load and memory-usage log lines, the wall
 *    clock, the monotonic clock (the time base of Poll, sockets, file
 *    locks and statistics), uptime, host name, machine id, user name and
 *    process existence; the operating system's names and kernel version;
 *    running, daemonising and locating programs. Callable from any
 *    thread; caches are filled by compare-and-swap.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum CpuidVendor {
   CPUID_VENDOR_UNKNOWN = 0,
   CPUID_VENDOR_INTEL = 2,
   CPUID_VENDOR_AMD = 3,
   CPUID_VENDOR_HYGON = 6,
} CpuidVendor;

typedef struct HostinfoCpuid {
   uint32_t vendor;      /* a CpuidVendor */
   uint32_t version;     /* EAX of leaf 1 */
   uint8_t family;       /* base family, bits 8-11 */
   uint8_t model;        /* base model, bits 4-7 */
   uint8_t stepping;     /* bits 0-3 */
   uint8_t type;         /* bits 12-13 */
   uint32_t features;    /* EDX of leaf 1 */
   uint32_t extfeatures; /* ECX of leaf 1 */
} HostinfoCpuid;

/* Answers of the process-existence queries. */
typedef enum HostinfoProcessQuery {
   HOSTINFO_PROCESS_QUERY_DEAD = 0,
   HOSTINFO_PROCESS_QUERY_ALIVE = 1,
   HOSTINFO_PROCESS_QUERY_UNKNOWN = 2,
} HostinfoProcessQuery;

typedef struct HostinfoProcessSnapshot HostinfoProcessSnapshot;

bool Hostinfo_GetCpuid(HostinfoCpuid *info);
char *Hostinfo_GetCpuidString(void);
int32_t Hostinfo_NumCPUs(void);
/* False when the CPU has no "cpu MHz" field or it does not parse. */
bool Hostinfo_GetCpuMHz(uint32_t cpuNumber, uint32_t *mhz);
char *Hostinfo_GetCpuModelName(uint32_t cpuNumber);

bool Hostinfo_GetMemoryInfoInPages(unsigned int *minSize, unsigned int *maxSize,
                                   unsigned int *currentSize);
bool Hostinfo_GetMemoryInfoInPagesWrapper(unsigned int *minSize,
                                          unsigned int *maxSize,
                                          unsigned int *currentSize);
bool Hostinfo_GetSwapInfoInPages(unsigned int *totalSwap, unsigned int *freeSwap);
bool Hostinfo_GetLoadAverage(uint32_t *avg);
void Hostinfo_LogLoadAverage(void);
void Hostinfo_LogMemUsage(void);
int Hostinfo_GetSystemBitness(void);

/* Wall clock, microseconds since 1970. */
void Hostinfo_GetTimeOfDay(int64_t *time);
/* Monotonic clock in nanoseconds; never goes backwards. */
uint64_t Hostinfo_SystemTimerNS(void);
/* Uptime in microseconds, 0 on failure. */
uint64_t Hostinfo_SystemUpTime(void);

char *Hostinfo_HostName(void);
const char *Hostinfo_NameGet(void);
void Hostinfo_MachineID(uint32_t *hostId, uint64_t *hardwareId);
char *Hostinfo_GetUser(void);

int Hostinfo_QueryProcessExistence(int pid);
HostinfoProcessSnapshot *Hostinfo_AcquireProcessSnapshot(void);
int Hostinfo_QueryProcessSnapshot(HostinfoProcessSnapshot *s, int pid);
void Hostinfo_ReleaseProcessSnapshot(HostinfoProcessSnapshot *s);

bool Hostinfo_IsHypervisorKernel(void);

/* Operating-system names, computed once; each returns a new string or NULL. */
char *Hostinfo_GetOSName(void);
char *Hostinfo_GetOSNameFull(void);
char *Hostinfo_GetOSDetailedData(void);
/* Kernel version: index 0-3 major, minor, patch, extra; higher gives 0. */
int Hostinfo_OSVersion(unsigned int i);
const char *Hostinfo_OSVersionString(void);

/* Processes. */
#define HOSTINFO_DAEMONIZE_NOCHDIR  0x1
#define HOSTINFO_DAEMONIZE_NOCLOSE  0x2
#define HOSTINFO_DAEMONIZE_EXIT     0x4
#define HOSTINFO_DAEMONIZE_LOCKPID  0x8

void Hostinfo_ResetProcessState(const int *keepFds, size_t numKeepFds);
int Hostinfo_Execute(const char *path, char *const *args, bool wait,
                     const int *keepFds, size_t numKeepFds);
bool Hostinfo_Daemonize(const char *path, char *const *args, int flags,
                        const char *pidPath, const int *keepFds, size_t numKeepFds);
/* privilege: 0 read with root privileges, 1 without. */
char *Hostinfo_GetModulePath(uint32_t privilege);
char *Hostinfo_GetLibraryPath(void *addr);

#ifdef __cplusplus
}
#endif
