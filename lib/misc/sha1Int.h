/*
 * sha1Int.h --
 *
 *    The two compression functions behind Sha1_Transform, for tests that
 *    check them against each other.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

void Sha1TransformPortable(uint32_t state[5], const unsigned char *data, size_t numBlocks);
/* NULL when the processor has no SHA extensions. */
typedef void (*Sha1TransformFn)(uint32_t state[5], const unsigned char *data, size_t n);
Sha1TransformFn Sha1HardwareTransform(void);
