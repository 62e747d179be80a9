/*
 * bitvector.h --
 *
 *    BitVector: a resizable bit set in one heap block (header, then the
 *    bit words). Single bits are tested, set and cleared inline on the
 *    64-bit word area; scans and whole-vector arithmetic view the same
 *    storage as little-endian 32-bit words. Bits at and above numBits in
 *    the last 32-bit word are spare and may hold anything; every reader
 *    masks them. No locking: a vector belongs to its owner's lock.
 *    Positions are never checked against numBits except by the searches.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BitVector {
   uint64_t numBits;
   uint32_t numWords;   /* 32-bit words in use: (numBits + 31) / 32 */
   uint64_t words[];    /* max(1, (numBits + 63) / 64) of them */
} BitVector;

BitVector *BitVector_TryAlloc(uint64_t numBits);
BitVector *BitVector_Alloc(uint64_t numBits);
BitVector *BitVector_TryClone(const BitVector *bv);
BitVector *BitVector_Clone(const BitVector *bv);
bool BitVector_Resize(BitVector **bv, uint64_t numBits);
void BitVector_Free(BitVector *bv);

uint64_t BitVector_CountSet(const BitVector *bv);
bool BitVector_IsAllClear(const BitVector *bv);
bool BitVector_IsAllSet(const BitVector *bv);
void BitVector_Complement(BitVector *bv);

bool BitVector_NextBit(const BitVector *bv, uint64_t start, bool value, uint64_t *pos);
bool BitVector_NextBit32(const BitVector *bv, uint32_t start, bool value, uint32_t *pos);
bool BitVector_PrevBit(const BitVector *bv, uint64_t pos, bool value, uint64_t *found);
bool BitVector_PrevBit32(const BitVector *bv, uint32_t pos, bool value, uint32_t *found);
bool BitVector_NextRun(const BitVector *bv, uint64_t start, bool value,
                       uint64_t *runStart, uint64_t *runLength);
bool BitVector_NextRun32(const BitVector *bv, uint32_t start, bool value,
                         uint32_t *runStart, uint32_t *runLength);
void BitVector_RunAt(const BitVector *bv, uint32_t pos, bool *value, uint32_t *length);

void BitVector_SetRange(BitVector *bv, uint64_t start, uint64_t count);
int64_t BitVector_SetRangeCounted(BitVector *bv, uint64_t start, uint64_t count, bool value);

void BitVector_Union(BitVector *src, BitVector *dst);
uint64_t BitVector_UnionCount(BitVector *src, BitVector *dst);
void BitVector_Intersect(BitVector *src, BitVector *dst);
void BitVector_UnionShifted(BitVector *src, BitVector *dst, uint64_t offset);

/* Single bits, inline on the 64-bit word area. */
static inline bool
BitVector_Test(const BitVector *bv, uint64_t i)
{
   return (bv->words[i / 64] >> (i % 64)) & 1;
}

static inline void
BitVector_Set(BitVector *bv, uint64_t i)
{
   bv->words[i / 64] |= (uint64_t)1 << (i % 64);
}

static inline void
BitVector_Clear(BitVector *bv, uint64_t i)
{
   bv->words[i / 64] &= ~((uint64_t)1 << (i % 64));
}

static inline void
BitVector_SetValue(BitVector *bv, uint64_t i, bool value)
{
   if (value) {
      BitVector_Set(bv, i);
   } else {
      BitVector_Clear(bv, i);
   }
}

static inline uint64_t
BitVector_NumBits(const BitVector *bv)
{
   return bv->numBits;
}

#ifdef __cplusplus
}
#endif
