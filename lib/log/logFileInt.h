/*
 * logFileInt.h --
 *
 *    Internals of the file output that its tests reach.
 */
#pragma once

#include <stdint.h>

/* The clock of the throttle (microseconds); NULL restores the real one. */
void LogFileSetClock(uint64_t (*nowUs)(void));
