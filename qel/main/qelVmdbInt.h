/*
 * qelVmdbInt.h --
 *
 *    What the display core's database glue, the SWB glue, the legacy
 *    view and the key-binding manager share: one notification entry that
 *    runs the watch function stored as each registration's callback data,
 *    and small path helpers.
 */
#pragma once

#include <stdio.h>

#include "qelVmdb.h"
#include "vmdbUtil.h"

/* A watch: the registering context and the change list (null for flags 0 and 1). */
typedef void (*QELVmdbWatchFn)(VmdbCtx *ctx, VmdbUpdate *list);

/* Makes ctx deliver its notifications to the watch functions registered on it. */
VmdbError QELVmdbRouteNotifications(VmdbCtx *ctx);
VmdbError QELVmdbWatch(VmdbCtx *ctx, const char *path, uint32_t flags, QELVmdbWatchFn fn);
VmdbError QELVmdbUnwatch(VmdbCtx *ctx, const char *path, QELVmdbWatchFn fn);

/* First child and next sibling as absolute paths without the trailing slash. */
VmdbError QELVmdbFirstChild(VmdbCtx *ctx, const char *path, char *out);
VmdbError QELVmdbNextSibling(VmdbCtx *ctx, const char *path, char *out);

/* dst = a + b, false when it does not fit a database path. */
bool QELVmdbJoin(char *dst, const char *a, const char *b);

/* The legacy view publishes the window size after the scale changes. */
void SWBVmdbLegacyPublishWindowSize(VmdbCtx *ctx);

/* Hands an X display name from the database to the console side. */
void QELVmdbSetX11Display(const char *name);
