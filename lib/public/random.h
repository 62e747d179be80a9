/*
 * random.h --
 *
 *    Random numbers: unpredictable bytes from the kernel, a small tempered
 *    generator for per-object streams, the Park-Miller step and PCG32.
 *    Generator states belong to one owner; nothing here locks.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 25 words and two indexes; freed by its owner with free(). */
typedef struct RandomQuickState {
   uint32_t x[25];
   uint32_t i;
   uint32_t j;
} RandomQuickState;

typedef struct RandomPCG32State {
   uint64_t state;
   uint64_t inc; /* always odd */
} RandomPCG32State;

bool RandomBytesPosix(size_t size, void *buffer);

RandomQuickState *Random_QuickSeed(uint32_t seed);
uint32_t Random_Quick(RandomQuickState *state);

int Random_Simple(int seed);

void Random_PCG32Seed(RandomPCG32State *state, uint64_t initState, uint64_t seq);
uint32_t Random_PCG32(RandomPCG32State *state);
uint64_t Random_PCG64(RandomPCG32State *state);

/* The stream increment comes from the state word's own address. */
uint32_t Random_Next32(uint64_t *state);
uint64_t Random_Next64(uint64_t *state);

#ifdef __cplusplus
}
#endif
