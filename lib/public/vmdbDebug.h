/*
 * vmdbDebug.h --
 *
 *    Diagnostics of a database that need no context: dumps of its tuples
 *    and of an update list, and the process's private VMDB log file.
 *    Values of BINARY nodes (keys, authority cookies) are shown only as
 *    their length.
 */
#pragma once

#include <stdio.h>

#include "vmdbDb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "%s = %s (%ld)%s\n" per tuple under path: path, value, version, " not set". */
void VmdbUtil_DumpTuples(FILE *file, const char *path, VmdbDb *db);
/* "%s %s -> %s (%ld) (%d)\n" per update: op, path, value, version, skip mark. */
void VmdbUtil_DumpUpdates(FILE *file, const VmdbUpdate *first, VmdbDb *db);

/* "%s -> %p (%s)\n" per mount: mounted path, connection, its path. */
void VmdbUtil_DumpMounts(FILE *file, VmdbDb *db);

/* Appends one formatted line to the VMDB log file and flushes it. */
void VmdbLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/*
 * "%c %s %s \n" to the VMDB log file: '>' for outgoing, '<' otherwise, the
 * text and the connection's path. Nothing calls it: it would copy whole
 * wire messages, cookies included, into the file.
 */
void VmdbLogCnxMessage(struct VmdbCnx *cnx, bool outgoing, const char *text);
/* Test hook: closes the log file so the next VmdbLog opens a new one. */
void VmdbLog_Reset(void);

#ifdef __cplusplus
}
#endif
