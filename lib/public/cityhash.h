/*
 * cityhash.h --
 *
 *    CityHash64 of the CityHash 1.0 series: the 64-bit hash of a byte
 *    string used for cache keys. Values are only compared within one
 *    process run; none is stored or sent.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint64_t CityHash64(const void *data, size_t len);

#ifdef __cplusplus
}
#endif
