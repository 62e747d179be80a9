/*
 * coreDump.cpp --
 *
 *    Address space kept free for the core writer of a process whose
 *    address space is exhausted, the core dump of a panic, and the list of
 *    loaded objects written to the log.
 */
#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <sys/mman.h>

#include "config.h"
#include "log.h"
#include "panic.h"
#include "sig.h"

// Holds a block of address space from an early call until a core dump is requested, and logs the
// address ranges of loaded objects. The reservation lives in file-level statics: reserving fills
// them, and dumping unmaps the block and clears them before raising the dump. Logging is
// independent of that state.
#define COREDUMP_MAX_RESERVED_KB 20480u

static void *coreDumpReservedAddr;
static size_t coreDumpReservedSize;
static bool coreDumpReserveDone;

void
CoreDump_ReserveAddressSpace(void)
{
   // The flag is set before any work, so later calls return at once even if the first reserved
   // nothing.
   if (__atomic_exchange_n(&coreDumpReserveDone, true, __ATOMIC_ACQ_REL)) {
      return;
   }
   uint32_t kb = (uint32_t)Config_GetLong(0, "panic.addrSpaceReservedKB");

   if (kb == 0) {
      return;
   }
   // The value is unsigned by now, so a configured -1 becomes a huge number and is capped at 20480
   // as well.
   if (kb > COREDUMP_MAX_RESERVED_KB) {
      kb = COREDUMP_MAX_RESERVED_KB;
   }
   size_t size = (size_t)kb * 1024;
   // PROT_NONE claims the range without making its pages usable, so it takes address space rather
   // than memory.
   void *addr = mmap(NULL, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

   if (addr == MAP_FAILED) {
      return;
   }
   coreDumpReservedAddr = addr;
   coreDumpReservedSize = size;
   Log_Info("Reserved virtual address space for CoreDump(addr:%p, size:%zuKB)\n", addr,
            (size_t)kb);
}

void
CoreDump_ReleaseAndDump(void)
{
   // Unmapping has to come first, so the range is free while the dump is written.
   if (coreDumpReservedAddr != NULL) {
      munmap(coreDumpReservedAddr, coreDumpReservedSize);
      coreDumpReservedAddr = NULL;
      coreDumpReservedSize = 0;
   }
   Sig_CoreDump();
}

/* For tests: the current reservation. */
void CoreDumpGetReservation(void **addr, size_t *size);

void
CoreDumpGetReservation(void **addr, size_t *size)
{
   *addr = coreDumpReservedAddr;
   *size = coreDumpReservedSize;
}

static int
CoreDumpLogObject(struct dl_phdr_info *info, size_t, void *data)
{
   bool withHeader = *(bool *)data;
   const ElfW(Phdr) *seg = NULL;

   // The first loadable segment without write permission stands for the object.
   for (int i = 0; i < info->dlpi_phnum; i++) {
      if (info->dlpi_phdr[i].p_type == PT_LOAD && (info->dlpi_phdr[i].p_flags & PF_W) == 0) {
         seg = &info->dlpi_phdr[i];
         break;
      }
   }
   if (seg == NULL) {
      // A nonzero return would end dl_iterate_phdr, so skipped objects also return 0.
      return 0;
   }
   bool hasPath = info->dlpi_name != NULL && info->dlpi_name[0] != '\0';

   // Without the header, only objects that lack a path are logged.
   if (!withHeader && hasPath) {
      return 0;
   }
   uintptr_t start = info->dlpi_addr + seg->p_vaddr;
   uintptr_t end = start + seg->p_memsz;
   const char *name = info->dlpi_name;

   if (!hasPath) {
      Dl_info dli;

      name = "<no name>";
      if (dladdr((void *)(start + (end - start) / 2), &dli) != 0 && dli.dli_fname != NULL) {
         name = dli.dli_fname;
      }
   }
   Log_Info("[0x%p-0x%p): %s\n", (void *)start, (void *)end, name);
   return 0;
}

void
CoreDump_LogLoadedObjects(bool withHeader)
{
   if (withHeader) {
      Log_Info("Printing loaded objects\n");
   }
   dl_iterate_phdr(CoreDumpLogObject, &withHeader);
   if (withHeader) {
      Log_Info("End printing loaded objects\n");
   }
}
