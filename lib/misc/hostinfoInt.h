/*
 * hostinfoInt.h --
 *
 *    What the host information files of lib/misc share: the table walk of
 *    operating-system detection and the process-wide OS names.
 */
#pragma once

#include <stddef.h>

struct DistroInfo;

/* A row's rule: fills out (outSize bytes) from the version and text. */
typedef bool (*DistroHandler)(const struct DistroInfo *row, int version,
                              const char *text, char *out, size_t outSize);

/* One row; a table ends with a row whose pattern is NULL. */
typedef struct DistroInfo {
   const char *pattern;      // plain substring looked for in the text
   const char *shortName;    // or NULL
   DistroHandler handler;
} DistroInfo;

#define HOSTINFO_OS_SHORT_NAME_SIZE 128
#define HOSTINFO_OS_FULL_NAME_SIZE 512

bool HostinfoDistroMatch(const DistroInfo *table, int version,
                         const char *text, char *out, size_t outSize);
/* Stores the names once for the life of the process; first writer wins. */
void HostinfoSetOSNames(const char *shortName, const char *fullName);
/* The stored names; false (and nothing set) before the first store. */
bool HostinfoGetOSNames(const char **shortName, const char **fullName);
