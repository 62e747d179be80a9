/*
 * logFixed.h --
 *
 *    Integer-only logarithms for hot paths that must not use floating
 *    point. Results are rational: numerator over denominator.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* log2(value) as numerator / 65536; value 0 gives -65536 (-1.0). */
void LogFixed_Base2(uint64_t value, int32_t *numerator, uint32_t *denominator);
/* log10(value) as numerator / 217705 (floor(log2(10) * 65536)). */
void LogFixed_Base10(uint64_t value, int32_t *numerator, uint32_t *denominator);

#ifdef __cplusplus
}
#endif
