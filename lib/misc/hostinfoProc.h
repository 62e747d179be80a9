/*
 * hostinfoProc.h --
 *
 *    Internals of the processor, memory, clock and identity queries that
 *    their tests reach: the /proc parsers read their files below a root
 *    directory that a test may point at fixture text, and the pure parts
 *    of the machine id and memory rounding.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

/* Reads "/proc/..." below root (NULL: the real root); forgets cached values. */
void HostinfoSetProcRoot(const char *root);

char *HostinfoGetCpuInfo(int n, const char *field);
bool HostinfoGetMemInfo(uint32_t *cachedKB);

/* djb2 of the host name. */
uint32_t HostinfoHostIdFromName(const char *name);
/* Six address bytes, first byte lowest. */
uint64_t HostinfoHardwareIdFromMac(const uint8_t mac[6]);
/* Total RAM rounded up (8 MiB steps below 128 MiB, else 32 MiB), in pages. */
uint32_t HostinfoMaxMemoryPages(uint64_t totalBytes);
