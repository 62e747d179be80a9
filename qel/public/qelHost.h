/*
 * qelHost.h --
 *
 *    Host services of the display core. QELHost_MemProtect write-protects
 *    page-aligned tables between their changes (the LRU callback registry
 *    uses it), so that a stray write faults instead of redirecting calls.
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Makes the page-aligned range read-only or read-write. Only on 4 KiB
 * pages; elsewhere it changes nothing and logs the page size once.
 * Reports nothing.
 */
void QELHost_MemProtect(void *addr, size_t len, bool readOnly);

#ifdef __cplusplus
}
#endif
