/*
 * sha1.cpp --
 *
 *    SHA-1 (FIPS 180-1). The compression function has a portable form and,
 *    on x86-64 processors with the SHA extensions, a form on the SHA-1
 *    instructions; the choice is made once from CPUID.
 */
#include <string.h>

#include "sha1.h"
#include "sha1Int.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

// n must lie in 1..31, since n = 0 would shift right by 32, which is undefined for a 32-bit value.
// The callers here pass 1, 5 and 30.
static inline uint32_t
Sha1Rol(uint32_t x, int n)
{
   return (x << n) | (x >> (32 - n));
}

// Building the word from single bytes makes the result independent of host byte order and of the
// alignment of p: bytes 61 62 63 80 (hex) give 0x61626380.
static inline uint32_t
Sha1Load32BE(const unsigned char *p)
{
   return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

/*
 * Fully unrolled, with the five working variables renamed from round to
 * round instead of moved, so they stay in registers.
 */
void
Sha1TransformPortable(uint32_t state[5], const unsigned char *data, size_t numBlocks)
{
   for (; numBlocks != 0; numBlocks--, data += 64) {
      // A 16-word window holds the 80-word schedule, because each new word depends only on the 16
      // words before it.
      uint32_t w[16];
      uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

      for (int i = 0; i < 16; i++) {
         w[i] = Sha1Load32BE(data + 4 * i);
      }

// For i >= 16 the offsets 13, 8 and 2 modulo 16 are the words 3, 8 and 14 back, and slot i & 15
// still holds the word 16 back. Round 16 thus mixes w[13], w[8], w[2] and w[0], then overwrites
// w[0]. Since the macro stores as it reads, each round must expand it exactly once, in ascending
// order.
#define SHA1_W(i) ((i) < 16 ? w[(i) & 15]                                          \
                            : (w[(i) & 15] = Sha1Rol(w[((i) + 13) & 15] ^            \
                                                     w[((i) + 8) & 15] ^             \
                                                     w[((i) + 2) & 15] ^ w[(i) & 15], 1)))
// Only u and x change. f must see x before it is rotated, so the two statements cannot be swapped.
#define SHA1_R(f, k, v, x, y, z, u, i)                                            \
      do {                                                                        \
         u += f(x, y, z) + (k) + SHA1_W(i) + Sha1Rol(v, 5);                       \
         x = Sha1Rol(x, 30);                                                      \
      } while (0)
#define SHA1_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define SHA1_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
// Each round passes the five names shifted by one place, and after five rounds they are back where
// they began. Rounds must therefore come in multiples of five for a..e to line up with state[0..4]
// at the end.
#define SHA1_R5(f, k, i)                                                          \
      do {                                                                        \
         SHA1_R(f, k, a, b, c, d, e, (i));                                        \
         SHA1_R(f, k, e, a, b, c, d, (i) + 1);                                    \
         SHA1_R(f, k, d, e, a, b, c, (i) + 2);                                    \
         SHA1_R(f, k, c, d, e, a, b, (i) + 3);                                    \
         SHA1_R(f, k, b, c, d, e, a, (i) + 4);                                    \
      } while (0)

      SHA1_R5(SHA1_CH, 0x5A827999u, 0);
      SHA1_R5(SHA1_CH, 0x5A827999u, 5);
      SHA1_R5(SHA1_CH, 0x5A827999u, 10);
      SHA1_R5(SHA1_CH, 0x5A827999u, 15);
      SHA1_R5(SHA1_PARITY, 0x6ED9EBA1u, 20);
      SHA1_R5(SHA1_PARITY, 0x6ED9EBA1u, 25);
      SHA1_R5(SHA1_PARITY, 0x6ED9EBA1u, 30);
      SHA1_R5(SHA1_PARITY, 0x6ED9EBA1u, 35);
      SHA1_R5(SHA1_MAJ, 0x8F1BBCDCu, 40);
      SHA1_R5(SHA1_MAJ, 0x8F1BBCDCu, 45);
      SHA1_R5(SHA1_MAJ, 0x8F1BBCDCu, 50);
      SHA1_R5(SHA1_MAJ, 0x8F1BBCDCu, 55);
      SHA1_R5(SHA1_PARITY, 0xCA62C1D6u, 60);
      SHA1_R5(SHA1_PARITY, 0xCA62C1D6u, 65);
      SHA1_R5(SHA1_PARITY, 0xCA62C1D6u, 70);
      SHA1_R5(SHA1_PARITY, 0xCA62C1D6u, 75);
#undef SHA1_R5
#undef SHA1_MAJ
#undef SHA1_PARITY
#undef SHA1_CH
#undef SHA1_R
#undef SHA1_W

      // The block's result is added modulo 2^32 to the state it started from, and the next block
      // starts from that sum.
      state[0] += a;
      state[1] += b;
      state[2] += c;
      state[3] += d;
      state[4] += e;
   }
}

#if defined(__x86_64__)
/*
 * Four rounds per SHA1RNDS4; the message schedule runs four words at a
 * time: W[t..t+3] = SHA1MSG2(SHA1MSG1(W[t-16..], W[t-12..]) ^ W[t-8..],
 * W[t-4..]). SHA1NEXTE adds the rotated A of the previous group into E.
 */
__attribute__((target("sha,sse4.1,ssse3"))) static void
Sha1TransformShaNi(uint32_t state[5], const unsigned char *data, size_t numBlocks)
{
   // The mask reverses all 16 bytes, which turns big-endian words into native ones and also puts
   // the earliest word in the top lane, where the SHA instructions expect it.
   const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
   // 0x1B reverses the four lanes so that state[0] sits in the top one. The same shuffle undoes
   // this before the store.
   __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)state), 0x1B);
   __m128i e0 = _mm_set_epi32((int)state[4], 0, 0, 0);

   for (; numBlocks != 0; numBlocks--, data += 64) {
      __m128i abcdSave = abcd;
      __m128i e0Save = e0;
      __m128i m[4];
      __m128i prev, e;

      for (int i = 0; i < 4; i++) {
         m[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 16 * i)), byteSwap);
      }

// prev holds abcd from before the preceding four rounds; its A, rotated by 30, is the E of this
// group. It must be reloaded before abcd is overwritten. From group 4 on, the oldest vector is
// replaced first: group 4 builds m[0] from m[0], m[1], m[2] and m[3].
#define SHA1NI_GROUP(g, f)                                                        \
      do {                                                                        \
         if ((g) >= 4) {                                                          \
            m[(g) & 3] = _mm_sha1msg2_epu32(                                      \
               _mm_xor_si128(_mm_sha1msg1_epu32(m[(g) & 3], m[((g) + 1) & 3]),    \
                             m[((g) + 2) & 3]),                                   \
               m[((g) + 3) & 3]);                                                 \
         }                                                                        \
         e = _mm_sha1nexte_epu32(prev, m[(g) & 3]);                               \
         prev = abcd;                                                             \
         abcd = _mm_sha1rnds4_epu32(abcd, e, (f));                                \
      } while (0)

      // The first group has its E ready in the top lane of e0, so a plain add replaces SHA1NEXTE,
      // which would rotate it. The lower lanes of e0 are zero and leave the other three words
      // alone.
      e = _mm_add_epi32(e0, m[0]);
      prev = abcd;
      abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
      SHA1NI_GROUP(1, 0);
      SHA1NI_GROUP(2, 0);
      SHA1NI_GROUP(3, 0);
      SHA1NI_GROUP(4, 0);
      // The last argument selects the round function and constant, and changes every five groups,
      // or 20 rounds: group 5 covers rounds 20 to 23. It must be a compile-time constant.
      SHA1NI_GROUP(5, 1);
      SHA1NI_GROUP(6, 1);
      SHA1NI_GROUP(7, 1);
      SHA1NI_GROUP(8, 1);
      SHA1NI_GROUP(9, 1);
      SHA1NI_GROUP(10, 2);
      SHA1NI_GROUP(11, 2);
      SHA1NI_GROUP(12, 2);
      SHA1NI_GROUP(13, 2);
      SHA1NI_GROUP(14, 2);
      SHA1NI_GROUP(15, 3);
      SHA1NI_GROUP(16, 3);
      SHA1NI_GROUP(17, 3);
      SHA1NI_GROUP(18, 3);
      SHA1NI_GROUP(19, 3);
#undef SHA1NI_GROUP

      // This one instruction both derives the final E from prev and adds the E saved at the start
      // of the block.
      e0 = _mm_sha1nexte_epu32(prev, e0Save);
      abcd = _mm_add_epi32(abcd, abcdSave);
   }

   _mm_storeu_si128((__m128i *)state, _mm_shuffle_epi32(abcd, 0x1B));
   state[4] = (uint32_t)_mm_extract_epi32(e0, 3);
}

// SSSE3 and SSE4.1 are tested as well because the transform also uses a byte shuffle and a lane
// extract from those sets.
static bool
Sha1HaveShaNi(void)
{
   unsigned int a, b, c, d;

   if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) {
      return false;
   }
   if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
      return false;
   }
   return (b & bit_SHA) != 0;
}
#endif

Sha1TransformFn
Sha1HardwareTransform(void)
{
#if defined(__x86_64__)
   if (Sha1HaveShaNi()) {
      return Sha1TransformShaNi;
   }
#endif
   return NULL;
}

static Sha1TransformFn
Sha1PickTransform(void)
{
   Sha1TransformFn hw = Sha1HardwareTransform();
   return hw != NULL ? hw : Sha1TransformPortable;
}

void
Sha1_Transform(uint32_t state[5], const unsigned char *blocks, size_t numBlocks)
{
   // The initializer runs on the first call only, and C++ makes that safe when several threads
   // arrive together.
   static const Sha1TransformFn transform = Sha1PickTransform();

   transform(state, blocks, numBlocks);
}

void
Sha1_Init(Sha1Context *ctx)
{
   ctx->state[0] = 0x67452301u;
   ctx->state[1] = 0xEFCDAB89u;
   ctx->state[2] = 0x98BADCFEu;
   ctx->state[3] = 0x10325476u;
   ctx->state[4] = 0xC3D2E1F0u;
   ctx->count[0] = 0;
   ctx->count[1] = 0;
}

void
Sha1_Update(Sha1Context *ctx, const void *data, size_t len)
{
   const unsigned char *p = (const unsigned char *)data;
   // count is in bits, so this is the number of bytes waiting in the buffer. It has to be read
   // before count is advanced below.
   size_t used = (ctx->count[0] >> 3) & 63;
   uint64_t bits = ((uint64_t)ctx->count[1] << 32 | ctx->count[0]) + ((uint64_t)len << 3);

   ctx->count[0] = (uint32_t)bits;
   ctx->count[1] = (uint32_t)(bits >> 32);

   if (used != 0) {
      // With 10 bytes waiting and 100 arriving, 54 complete the block and the remaining 46 are
      // buffered at the end.
      size_t take = 64 - used < len ? 64 - used : len;
      memcpy(ctx->buffer + used, p, take);
      p += take;
      len -= take;
      if (used + take < 64) {
         return;
      }
      Sha1_Transform(ctx->state, ctx->buffer, 1);
   }
   if (len >= 64) {
      Sha1_Transform(ctx->state, p, len / 64);
      p += len & ~(size_t)63;
      len &= 63;
   }
   if (len != 0) {
      memcpy(ctx->buffer, p, len);
   }
}

void
Sha1_Final(unsigned char digest[SHA1_HASH_LEN], Sha1Context *ctx)
{
   unsigned char lengthBytes[8];
   static const unsigned char pad[64] = {0x80};

   // The length is captured before padding, because the Sha1_Update calls below advance count.
   for (int i = 0; i < 4; i++) {
      lengthBytes[i] = (unsigned char)(ctx->count[1] >> (24 - 8 * i));
      lengthBytes[4 + i] = (unsigned char)(ctx->count[0] >> (24 - 8 * i));
   }
   size_t used = (ctx->count[0] >> 3) & 63;
   // Padding ends at offset 56 of a block, leaving 8 bytes for the length. With 3 bytes used it
   // adds 53; with 60 used it adds 60 and spills into a second block. The longest case, 56 used,
   // takes all 64 bytes of pad.
   Sha1_Update(ctx, pad, used < 56 ? 56 - used : 120 - used);
   Sha1_Update(ctx, lengthBytes, 8);

   for (int i = 0; i < 5; i++) {
      digest[4 * i] = (unsigned char)(ctx->state[i] >> 24);
      digest[4 * i + 1] = (unsigned char)(ctx->state[i] >> 16);
      digest[4 * i + 2] = (unsigned char)(ctx->state[i] >> 8);
      digest[4 * i + 3] = (unsigned char)ctx->state[i];
   }
   // The zeroed context is not a valid starting state, so Sha1_Init must run before it is used
   // again.
   memset(ctx, 0, sizeof *ctx);
}
