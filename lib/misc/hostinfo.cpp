/*
 * hostinfo.cpp --
 *
 *    Host queries: processor vendor and /proc/cpuinfo fields, memory and
 *    swap sizes, load and memory-usage log lines, the wall clock, the
 *    monotonic clock (time base of Poll, sockets, file locks), uptime,
 *    host name, machine id, user name and process existence. Callable
 *    from any thread: the process-wide caches are filled by
 *    compare-and-swap so concurrent first calls agree on one value.
 */

#include "hostinfo.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "err.h"
#include "escape.h"
#include "hostinfoProc.h"
#include "log.h"
#include "posix.h"
#include "str.h"
#include "unicode.h"
#include "userUtil.h"
#include "util.h"
#include "vm_assert.h"

/* Root below which "/proc/..." is read; empty for the real one. */
static char hostinfoProcRoot[1024];

static std::atomic<char *> hostinfoCachedHostName{nullptr};
/* Bit 63 marks a computed value; the ids themselves never use it. */
static std::atomic<uint64_t> hostinfoHostId{0};
static std::atomic<uint64_t> hostinfoHardwareId{0};
static const uint64_t hostinfoIdValid = 1ULL << 63;
static int32_t hostinfoNumCPUs = 0;
static std::atomic<int> hostinfoUptimeFd{-1};
static std::atomic<bool> hostinfoUptimeWarn{true};
static std::atomic<int> hostinfoHypervisorKernel{0};

static void
HostinfoProcPath(char *buf, size_t size, const char *path)
{
   Str_Sprintf(buf, size, "%s%s", hostinfoProcRoot, path);
}


void
HostinfoSetProcRoot(const char *root)
{
   int fd;

   Str_Strcpy(hostinfoProcRoot, root != NULL ? root : "", sizeof hostinfoProcRoot);
   hostinfoNumCPUs = 0;
   fd = hostinfoUptimeFd.exchange(-1);
   if (fd != -1) {
      close(fd);
   }
   hostinfoUptimeWarn = true;
}


#if defined(__x86_64__) || defined(__i386__)
static void
HostinfoCpuidLeaf(uint32_t leaf, uint32_t regs[4])
{
   __cpuid_count(leaf, 0, regs[0], regs[1], regs[2], regs[3]);
}
#else
static void
HostinfoCpuidLeaf(uint32_t leaf, uint32_t regs[4])
{
   (void)leaf;
   regs[0] = regs[1] = regs[2] = regs[3] = 0;
}
#endif


bool
Hostinfo_GetCpuid(HostinfoCpuid *info)
{
   uint32_t r[4];
   char vendor[13];

   HostinfoCpuidLeaf(0, r);
   if (r[0] == 0) {
      Log_Warning("HOSTINFO: No CPUID information available.\n");
      return false;
   }
   /* Vendor bytes come in EBX, ECX, EDX order. */
   memcpy(vendor, &r[1], 4);
   memcpy(vendor + 4, &r[2], 4);
   memcpy(vendor + 8, &r[3], 4);
   vendor[12] = '\0';
   if (strcmp(vendor, "GenuntelineI") == 0) {
      info->vendor = CPUID_VENDOR_INTEL;
   } else if (strcmp(vendor, "AuthcAMDenti") == 0) {
      info->vendor = CPUID_VENDOR_AMD;
   } else if (strcmp(vendor, "HygouinenGen") == 0) {
      info->vendor = CPUID_VENDOR_HYGON;
   } else {
      info->vendor = CPUID_VENDOR_UNKNOWN;
   }

   HostinfoCpuidLeaf(1, r);
   info->version = r[0];
   info->family = (uint8_t)((r[0] >> 8) & 0xf);
   info->model = (uint8_t)((r[0] >> 4) & 0xf);
   info->stepping = (uint8_t)(r[0] & 0xf);
   info->type = (uint8_t)((r[0] >> 12) & 0x3);
   info->features = r[3];
   info->extfeatures = r[2];
   return true;
}


static void
HostinfoAppendCpuidLeaves(char **str, const uint32_t *leaves, size_t count)
{
   uint32_t r[4];
   uint32_t highest;

   HostinfoCpuidLeaf(leaves[0], r);
   highest = r[0];
   if (highest < leaves[0]) {
      Log_Warning("HOSTINFO: No CPUID information available. Based = %08X.\n",
                  leaves[0]);
      return;
   }
   for (size_t i = 0; i < count && leaves[i] <= highest; i++) {
      char *piece;

      HostinfoCpuidLeaf(leaves[i], r);
      piece = Str_SafeAsprintf(NULL, "%08X:%08X%08X%08X%08X-", leaves[i],
                               r[0], r[1], r[2], r[3]);
      if (*str == NULL) {
         *str = piece;
      } else {
         char *joined = Str_SafeAsprintf(NULL, "%s%s", *str, piece);

         free(*str);
         free(piece);
         *str = joined;
      }
   }
}


char *
Hostinfo_GetCpuidString(void)
{
   static const uint32_t basic[] = { 0, 1, 0xA };
   static const uint32_t extended[] = { 0x80000000, 0x80000001, 0x80000008 };
   char *str = NULL;
   size_t len;

   HostinfoAppendCpuidLeaves(&str, basic, ARRAYSIZE(basic));
   HostinfoAppendCpuidLeaves(&str, extended, ARRAYSIZE(extended));
   if (str == NULL) {
      return Util_SafeStrdup("");
   }
   len = strlen(str);
   if (len > 0 && str[len - 1] == '-') {
      str[len - 1] = '\0';
   }
   return str;
}


static char *
HostinfoStripCopy(const char *s)
{
   const char *end;

   while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' ||
          *s == '\v' || *s == '\f') {
      s++;
   }
   end = s + strlen(s);
   while (end > s && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' ||
                      end[-1] == '\r' || end[-1] == '\v' || end[-1] == '\f')) {
      end--;
   }
   return Util_SafeStrndup(s, (size_t)(end - s));
}


char *
HostinfoGetCpuInfo(int n, const char *field)
{
   char path[1100];
   FILE *f;
   char *value = NULL;
   int matches = 0;

   HostinfoProcPath(path, sizeof path, "/proc/cpuinfo");
   f = Posix_Fopen(path, "r");
   if (f == NULL) {
      Log_Warning("HOSTINFO: %s: Unable to open /proc/cpuinfo\n", __FUNCTION__);
      return NULL;
   }
   if (n < 0) {
      fclose(f);
      return NULL;
   }
   while (matches <= n) {
      char *line = NULL;
      size_t len;
      const char *p;
      const char *colon;

      if (StdIO_ReadNextLine(f, &line, 0, &len) != StdIO_Success) {
         break;
      }
      p = strstr(line, field);
      colon = p != NULL ? strchr(p + strlen(field), ':') : NULL;
      if (colon != NULL) {
         free(value);
         value = HostinfoStripCopy(colon + 1);
         matches++;
      }
      free(line);
   }
   fclose(f);
   return value;
}


int32_t
Hostinfo_NumCPUs(void)
{
   char path[1100];
   FILE *f;
   char *line = NULL;
   size_t cap = 0;
   int32_t count = 0;

   if (hostinfoNumCPUs > 0) {
      return hostinfoNumCPUs;
   }
   HostinfoProcPath(path, sizeof path, "/proc/cpuinfo");
   f = Posix_Fopen(path, "r");
   if (f == NULL) {
      return -1;
   }
   while (getline(&line, &cap, f) >= 0) {
      if (strncmp(line, "processor", 9) == 0) {
         count++;
      }
   }
   free(line);
   fclose(f);
   if (count == 0) {
      return -1;
   }
   hostinfoNumCPUs = count;
   return count;
}


bool
Hostinfo_GetCpuMHz(uint32_t cpuNumber, uint32_t *mhz)
{
   char *s = HostinfoGetCpuInfo((int)cpuNumber, "cpu MHz");
   float f;
   bool ok;

   if (s == NULL) {
      return false;
   }
   /* A field that does not parse is a failure, not an unset success. */
   ok = sscanf(s, "%f", &f) == 1;
   if (ok) {
      *mhz = (uint32_t)(f + 0.5);
   }
   free(s);
   return ok;
}


char *
Hostinfo_GetCpuModelName(uint32_t cpuNumber)
{
   return HostinfoGetCpuInfo((int)cpuNumber, "model name");
}


bool
HostinfoGetMemInfo(uint32_t *cachedKB)
{
   char path[1100];
   char buf[4096];
   ssize_t len;
   const char *p;
   char *end;
   unsigned long val;
   int fd;

   HostinfoProcPath(path, sizeof path, "/proc/meminfo");
   fd = Posix_Open(path, O_RDONLY | O_CLOEXEC);
   if (fd == -1) {
      Log_Warning("HOSTINFO: %s: Unable to open /proc/meminfo\n", __FUNCTION__);
      return false;
   }
   len = read(fd, buf, sizeof buf - 1);
   close(fd);
   if (len < 0) {
      return false;
   }
   buf[len] = '\0';

   p = strstr(buf, "Cached:");
   if (p == NULL) {
      return false;
   }
   p += strlen("Cached:");
   while (*p == ' ' || *p == '\t') {
      p++;
   }
   if (*p < '0' || *p > '9') {
      return false;
   }
   errno = 0;
   val = strtoul(p, &end, 10);
   if (errno == ERANGE || errno == EINVAL) {
      return false;
   }
   *cachedKB = (uint32_t)val;
   return true;
}


uint32_t
HostinfoMaxMemoryPages(uint64_t totalBytes)
{
   const uint64_t mib = 1024 * 1024;
   uint64_t step = totalBytes < 128 * mib ? 8 * mib : 32 * mib;

   return (uint32_t)((totalBytes + step - 1) / step * step / 4096);
}


bool
Hostinfo_GetMemoryInfoInPages(unsigned int *minSize, unsigned int *maxSize,
                              unsigned int *currentSize)
{
   struct sysinfo si;
   uint64_t unit;

   if (sysinfo(&si) != 0) {
      return false;
   }
   unit = si.mem_unit == 0 ? 1 : si.mem_unit;
   *minSize = 128;
   *maxSize = HostinfoMaxMemoryPages(unit * (uint64_t)si.totalram);
   if (currentSize != NULL) {
      uint32_t cachedKB;

      if (!HostinfoGetMemInfo(&cachedKB)) {
         cachedKB = 0;
      }
      *currentSize = (unsigned int)(cachedKB / 4 +
                                    unit * (uint64_t)si.freeram / 4096);
   }
   return true;
}


bool
Hostinfo_GetMemoryInfoInPagesWrapper(unsigned int *minSize,
                                     unsigned int *maxSize,
                                     unsigned int *currentSize)
{
   return Hostinfo_GetMemoryInfoInPages(minSize, maxSize, currentSize);
}


bool
Hostinfo_GetSwapInfoInPages(unsigned int *totalSwap, unsigned int *freeSwap)
{
   struct sysinfo si;
   uint64_t unit;

   if (sysinfo(&si) != 0) {
      return false;
   }
   unit = si.mem_unit == 0 ? 1 : si.mem_unit;
   if (totalSwap != NULL) {
      *totalSwap = (unsigned int)(unit * (uint64_t)si.totalswap / 4096);
   }
   if (freeSwap != NULL) {
      *freeSwap = (unsigned int)(unit * (uint64_t)si.freeswap / 4096);
   }
   return true;
}


bool
Hostinfo_GetLoadAverage(uint32_t *avg)
{
   double loads[3];

   if (getloadavg(loads, 3) < 3) {
      return false;
   }
   *avg = (uint32_t)((float)loads[0] * 100);
   return true;
}


void
Hostinfo_LogLoadAverage(void)
{
   double loads[3];

   if (getloadavg(loads, 3) < 3) {
      return;
   }
   Log_Info("LOADAVG: %.2f %.2f %.2f\n", loads[0], loads[1], loads[2]);
}


void
Hostinfo_LogMemUsage(void)
{
   char path[1100];
   char buf[65];
   int v[7] = { 0 };
   ssize_t len;
   int fd;

   HostinfoProcPath(path, sizeof path, "/proc/self/statm");
   fd = Posix_Open(path, O_RDONLY | O_CLOEXEC);
   if (fd == -1) {
      return;
   }
   len = read(fd, buf, sizeof buf - 1);
   close(fd);
   if (len <= 0) {
      return;
   }
   buf[len] = '\0';
   (void)sscanf(buf, "%d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4],
                &v[5], &v[6]);
   Log_Info("RUSAGE size=%d resident=%d share=%d trs=%d lrs=%d drs=%d dt=%d\n",
            v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
}


int
Hostinfo_GetSystemBitness(void)
{
   struct utsname u;

   if (uname(&u) < 0) {
      return -1;
   }
   if (strstr(u.machine, "x86_64") != NULL || strstr(u.machine, "aarch64") != NULL) {
      return 64;
   }
   return 32;
}


uint64_t
Hostinfo_SystemUpTime(void)
{
   char path[1100];
   char buf[256];
   ssize_t len;
   double uptime;
   int fd = hostinfoUptimeFd.load();

   HostinfoProcPath(path, sizeof path, "/proc/uptime");
   if (fd == -1) {
      int expected = -1;

      fd = Posix_Open(path, O_RDONLY | O_CLOEXEC);
      if (fd == -1) {
         Log_Warning("HOSTINFO: Failed to open /proc/uptime: %s\n",
                     Err_ErrnoToString(errno));
         return 0;
      }
      if (!hostinfoUptimeFd.compare_exchange_strong(expected, fd)) {
         close(fd);
         fd = expected;
      }
   }

   len = pread(fd, buf, sizeof buf - 1, 0);
   if (len == -1) {
      bool warn = true;

      if (hostinfoUptimeWarn.compare_exchange_strong(warn, false)) {
         Log_Warning("HOSTINFO: Failed to pread /proc/uptime: %s\n",
                     Err_ErrnoToString(errno));
      }
      fd = Posix_Open(path, O_RDONLY | O_CLOEXEC);
      if (fd == -1) {
         Log_Warning("HOSTINFO: Failed to retry open /proc/uptime: %s\n",
                     Err_ErrnoToString(errno));
         return 0;
      }
      len = read(fd, buf, sizeof buf - 1);
      close(fd);
      if (len == -1) {
         Log_Warning("HOSTINFO: Failed to read /proc/uptime: %s\n",
                     Err_ErrnoToString(errno));
         return 0;
      }
   }
   buf[len] = '\0';

   if (sscanf(buf, "%lf", &uptime) != 1) {
      Log_Warning("HOSTINFO: Failed to parse /proc/uptime\n");
      return 0;
   }
   return (uint64_t)(uptime * 1000 * 1000);
}


char *
Hostinfo_HostName(void)
{
   struct utsname u;
   struct hostent he;
   struct hostent *result = NULL;
   char work[1024];
   int herr;
   const char *candidate;

   if (uname(&u) < 0 || u.nodename[0] == '\0') {
      return NULL;
   }
   candidate = u.nodename;
   if (gethostbyname_r(u.nodename, &he, work, sizeof work, &result, &herr) == 0 &&
       result != NULL && result->h_name != NULL) {
      candidate = result->h_name;
   }
   if (!Unicode_IsStringValidUTF8(candidate)) {
      return NULL;
   }
   return Util_SafeStrdup(candidate);
}


const char *
Hostinfo_NameGet(void)
{
   char *name = hostinfoCachedHostName.load();

   if (name == NULL) {
      char *mine = Hostinfo_HostName();

      if (hostinfoCachedHostName.compare_exchange_strong(name, mine)) {
         name = mine;
      } else {
         free(mine);
      }
   }
   return name;
}


/* The host id is the djb2 hash of the host name. */
uint32_t
HostinfoHostIdFromName(const char *name)
{
   return Util_HashString(name);
}


uint64_t
HostinfoHardwareIdFromMac(const uint8_t mac[6])
{
   uint64_t id = 0;

   for (int i = 5; i >= 0; i--) {
      id = (id << 8) | mac[i];
   }
   return id;
}


/* 0 and errno 0 when no eth0-eth7 exists; -1 with errno on other failures. */
static int
ObtainHardwareID(uint64_t *id)
{
   *id = 0;
   for (unsigned int i = 0; i < 8; i++) {
      struct ifreq ifr;
      int fd = socket(AF_INET, SOCK_DGRAM, 0);
      int err;

      if (fd == -1) {
         err = errno;
         Log_Warning("%s unexpected failure: %d.\n", __FUNCTION__, err);
         return err;
      }
      memset(&ifr, 0, sizeof ifr);
      Str_Sprintf(ifr.ifr_name, sizeof ifr.ifr_name, "eth%u", i);
      if (ioctl(fd, SIOCGIFHWADDR, &ifr) == 0) {
         close(fd);
         *id = HostinfoHardwareIdFromMac((const uint8_t *)ifr.ifr_hwaddr.sa_data);
         return 0;
      }
      err = errno;
      close(fd);
      if (err != ENODEV) {
         Log_Warning("%s unexpected failure: %d.\n", __FUNCTION__, err);
         return err;
      }
   }
   return 0;
}


void
Hostinfo_MachineID(uint32_t *hostId, uint64_t *hardwareId)
{
   uint64_t host = hostinfoHostId.load();
   uint64_t hw = hostinfoHardwareId.load();

   if (host == 0) {
      char *name = Hostinfo_HostName();
      uint64_t mine;

      if (name == NULL) {
         Log_Warning("%s Hostinfo_HostName failure; providing default.\n",
                     __FUNCTION__);
         mine = hostinfoIdValid;
      } else {
         mine = hostinfoIdValid | HostinfoHostIdFromName(name);
         free(name);
      }
      if (hostinfoHostId.compare_exchange_strong(host, mine)) {
         host = mine;
      }
   }

   if (hw == 0) {
      uint64_t id;
      int err = ObtainHardwareID(&id);
      uint64_t mine;

      if (err != 0) {
         Log_Warning("%s ObtainHardwareID failure (%s); providing default.\n",
                     __FUNCTION__, Err_ErrnoToString(err));
         id = 0;
      }
      mine = hostinfoIdValid | id;
      if (hostinfoHardwareId.compare_exchange_strong(hw, mine)) {
         hw = mine;
      }
   }

   *hostId = (uint32_t)(host & ~hostinfoIdValid);
   *hardwareId = hw & ~hostinfoIdValid;
}


char *
Hostinfo_GetUser(void)
{
   char buf[8192];
   struct passwd pw;
   struct passwd *ppw = NULL;
   const char *env;

   if (Posix_Getpwuid_r(getuid(), &pw, buf, sizeof buf, &ppw) == 0 &&
       ppw != NULL && ppw->pw_name != NULL) {
      return Util_SafeStrdup(ppw->pw_name);
   }
   env = Posix_Getenv("USER");
   return env != NULL ? Util_SafeStrdup(env) : NULL;
}


int
Hostinfo_QueryProcessExistence(int pid)
{
   int err;

   if (kill(pid, 0) == 0) {
      return HOSTINFO_PROCESS_QUERY_ALIVE;
   }
   err = errno;
   if (err == EPERM || err == 0) {
      return HOSTINFO_PROCESS_QUERY_ALIVE;
   }
   if (err == ESRCH) {
      return HOSTINFO_PROCESS_QUERY_DEAD;
   }
   return HOSTINFO_PROCESS_QUERY_UNKNOWN;
}


/* One fixed token stands for every snapshot. */
static char hostinfoSnapshotToken;

HostinfoProcessSnapshot *
Hostinfo_AcquireProcessSnapshot(void)
{
   return (HostinfoProcessSnapshot *)&hostinfoSnapshotToken;
}


int
Hostinfo_QueryProcessSnapshot(HostinfoProcessSnapshot *s, int pid)
{
   (void)s;
   return Hostinfo_QueryProcessExistence(pid);
}


void
Hostinfo_ReleaseProcessSnapshot(HostinfoProcessSnapshot *s)
{
   VERIFY(s == NULL || s == (HostinfoProcessSnapshot *)&hostinfoSnapshotToken);
}


bool
Hostinfo_IsHypervisorKernel(void)
{
   int cached = hostinfoHypervisorKernel.load();

   if (cached == 0) {
      struct utsname u;
      int expected = 0;

      cached = uname(&u) == 0 && strcmp(u.sysname, "VMkernel") == 0 ? 2 : 1;
      hostinfoHypervisorKernel.compare_exchange_strong(expected, cached);
   }
   return cached == 2;
}
