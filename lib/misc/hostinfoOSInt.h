/*
 * hostinfoOSInt.h --
 *
 *    The operating-system detection behind Hostinfo_GetOSName and its
 *    relatives, in pieces its tests can drive: the sources are read below
 *    a root directory (NULL: the real root, "/usr/bin/lsb_release"
 *    included) and the kernel identity comes from a uname record.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <sys/utsname.h>

#define HOSTINFO_OS_DETAILED_SIZE 10240

typedef struct HostinfoOSResult {
   char shortName[128];
   char fullName[512];
   char detailed[HOSTINFO_OS_DETAILED_SIZE];
} HostinfoOSResult;

/* Computes the names without storing them; false when detection fails. */
bool HostinfoOSCompute(const char *root, const struct utsname *uts, int bitness,
                       HostinfoOSResult *result);

/*
 * One entry per key (NULL when absent), then the joined values (or the
 * whole text of a file without any key, unless keysOnly). keys ends with
 * NULL. Free with HostinfoFreeDistroData.
 */
char **HostinfoReadDistroFile(bool keysOnly, const char *path, const char *const *keys);
void HostinfoFreeDistroData(char **data, size_t numKeys);

bool HostinfoGetOSShortName(const char *longName, const char *versionStr, char *out,
                            size_t outSize);
/* Names from the kernel version alone. */
void HostinfoGenericOSNames(int major, int minor, char *longName, size_t longSize,
                            char *shortName, size_t shortSize);
/* major, minor, patch, extra of a release string; false when not even a major. */
bool HostinfoParseKernelRelease(const char *release, int version[4]);

/* Output of a shell command without line ends, or NULL when there is none. */
char *HostinfoGetCmdOutput(const char *cmd);
