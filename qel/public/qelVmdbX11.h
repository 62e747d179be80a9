/*
 * qelVmdbX11.h --
 *
 *    The X authentication entries the parent UI puts under
 *    "qel/x11/auth/#", as the display core's database glue keeps them for
 *    the X connection. Kept apart from qelVmdb.h so that code including
 *    Xlib does not meet SWB's Region.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QELVMDB_MAX_X11_AUTH 100
#define QELVMDB_MAX_X11_AUTH_DATA 256

/* One "qel/x11/auth/#" entry as QELVmdb_X11GetAuth returns it. */
typedef struct QELVmdbX11AuthEntry {
   char *type;
   size_t dataLength;
   uint8_t *data;
} QELVmdbX11AuthEntry;

/* The 512-byte record the console side keeps of an entry. */
typedef struct QELX11AuthRecord {
   char type[256];
   uint8_t data[256];
} QELX11AuthRecord;
static_assert(sizeof(QELX11AuthRecord) == 512, "auth records are 512 bytes");

/* The X authentication records last read (count in *count, data lengths in *lengths). */
const QELX11AuthRecord *QELVmdb_GetX11AuthRecords(uint32_t *count, const uint32_t **lengths);

/* A copy (the caller frees it) of the display name last read from "qel/x11/display", or null. */
char *QELVmdb_CopyX11Display(void);

#ifdef __cplusplus
}
#endif
