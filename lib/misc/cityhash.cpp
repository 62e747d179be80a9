/*
 * cityhash.cpp --
 *
 *    CityHash64, 1.0 form. Four paths by length (0-16, 17-32, 33-64,
 *    longer); the long path keeps 56 bytes of state over 64-byte blocks,
 *    seeded from the last 64 bytes. Input may be unaligned: every load is
 *    a little-endian memcpy.
 */
#include <string.h>

#include "cityhash.h"

// Hashes a byte range to 64 bits, with CityHash64 choosing a path by length and the helpers doing
// the loads and mixing. The paths read fixed-size pieces from both ends of the input and let them
// overlap, so odd lengths need neither padding nor reads past the end. No state survives a call,
// and all arithmetic wraps modulo 2^64. The constants, rotation counts and order of steps define
// the result: changing one changes the hash values, which matters wherever they are stored or
// compared.
static const uint64_t k0 = 0xc3a5c85c97cb3127ULL;
static const uint64_t k1 = 0xb492b66fbe98f273ULL;
static const uint64_t k2 = 0x9ae16a3b2f90404fULL;
static const uint64_t k3 = 0xc949d7c7509e6557ULL;

static inline uint64_t
CityFetch64(const unsigned char *p)
{
   uint64_t v;
   memcpy(&v, p, sizeof v);
   return v;   /* x86-64 is little-endian */
}

static inline uint32_t
CityFetch32(const unsigned char *p)
{
   uint32_t v;
   memcpy(&v, p, sizeof v);
   return v;
}

static inline uint64_t
CityRotate(uint64_t v, int shift)
{
   // A shift of 0 would make the left shift 64, which is undefined for a 64-bit value.
   return shift == 0 ? v : (v >> shift) | (v << (64 - shift));
}

/* shift is 1..63 here. */
static inline uint64_t
CityRotateByAtLeast1(uint64_t v, int shift)
{
   return (v >> shift) | (v << (64 - shift));
}

static inline uint64_t
CityShiftMix(uint64_t v)
{
   // Folds the top 17 bits into the low 17, which multiplication alone does not let them reach.
   return v ^ (v >> 47);
}

/* The 128-to-64-bit mix. */
static inline uint64_t
CityHashLen16(uint64_t u, uint64_t v)
{
   const uint64_t kMul = 0x9ddfea08eb382d69ULL;
   uint64_t a = (u ^ v) * kMul;
   a ^= a >> 47;
   uint64_t b = (v ^ a) * kMul;
   b ^= b >> 47;
   return b * kMul;
}

static uint64_t
CityHashLen0to16(const unsigned char *s, size_t len)
{
   // Lengths 9 to 16 are covered by two overlapping loads: for 10 bytes they take bytes 0-7 and
   // 2-9. The length also serves as the rotation count, which stays within 1..63.
   if (len > 8) {
      uint64_t a = CityFetch64(s);
      uint64_t b = CityFetch64(s + len - 8);
      return CityHashLen16(a, CityRotateByAtLeast1(b + len, (int)len)) ^ b;
   }
   // Lengths 4 to 8 work the same way with 4-byte loads; 5 bytes are read as 0-3 and 1-4.
   if (len >= 4) {
      uint64_t a = CityFetch32(s);
      return CityHashLen16(len + (a << 3), CityFetch32(s + len - 4));
   }
   // The first, middle and last byte cover all of 1 to 3 bytes: length 2 picks indexes 0, 1, 1 and
   // length 3 picks 0, 1, 2.
   if (len > 0) {
      uint8_t a = s[0];
      uint8_t b = s[len >> 1];
      uint8_t c = s[len - 1];
      uint32_t y = (uint32_t)a + ((uint32_t)b << 8);
      uint32_t z = (uint32_t)len + ((uint32_t)c << 2);
      return CityShiftMix(y * k2 ^ z * k3) * k2;
   }
   // Empty input gives a constant and s is not read.
   return k2;
}

// Reads the first 16 and the last 16 bytes, which together cover the range; at length 17 they
// overlap in 15 bytes.
static uint64_t
CityHashLen17to32(const unsigned char *s, size_t len)
{
   uint64_t a = CityFetch64(s) * k1;
   uint64_t b = CityFetch64(s + 8);
   uint64_t c = CityFetch64(s + len - 8) * k2;
   uint64_t d = CityFetch64(s + len - 16) * k0;
   return CityHashLen16(CityRotate(a - b, 43) + CityRotate(c, 30) + d,
                        a + CityRotate(b ^ k3, 20) - c + len);
}

// Runs the same mixing round twice, over the first 32 bytes into vf and vs and over the last 32
// into wf and ws, then combines the four.
static uint64_t
CityHashLen33to64(const unsigned char *s, size_t len)
{
   uint64_t z = CityFetch64(s + 24);
   uint64_t a = CityFetch64(s) + (len + CityFetch64(s + len - 16)) * k0;
   uint64_t b = CityRotate(a + z, 52);
   uint64_t c = CityRotate(a, 37);
   a += CityFetch64(s + 8);
   c += CityRotate(a, 7);
   a += CityFetch64(s + 16);
   uint64_t vf = a + z;
   uint64_t vs = b + CityRotate(a, 31) + c;
   a = CityFetch64(s + 16) + CityFetch64(s + len - 32);
   z = CityFetch64(s + len - 8);
   b = CityRotate(a + z, 52);
   c = CityRotate(a, 37);
   a += CityFetch64(s + len - 24);
   c += CityRotate(a, 7);
   a += CityFetch64(s + len - 16);
   uint64_t wf = a + z;
   uint64_t ws = b + CityRotate(a, 31) + c;
   uint64_t r = CityShiftMix((vf + ws) * k2 + (wf + vs) * k0);
   return CityShiftMix(r * k0 + vs) * k2;
}

// One 16-byte part of the long path's state; v and w are two of these, beside the single words x,
// y and z.
typedef struct CityPair {
   uint64_t first;
   uint64_t second;
} CityPair;

// Mixes the 32 bytes at s into the seeds a and b.
static inline CityPair
CityWeakHashLen32WithSeeds(const unsigned char *s, uint64_t a, uint64_t b)
{
   uint64_t w = CityFetch64(s);
   uint64_t x = CityFetch64(s + 8);
   uint64_t y = CityFetch64(s + 16);
   uint64_t z = CityFetch64(s + 24);

   a += w;
   b = CityRotate(b + a + z, 21);
   uint64_t c = a;
   a += x;
   a += y;
   b += CityRotate(a, 44);
   return CityPair{a + z, b + c};
}

uint64_t
CityHash64(const void *data, size_t len)
{
   const unsigned char *s = (const unsigned char *)data;

   if (len <= 16) {
      return CityHashLen0to16(s, len);
   }
   if (len <= 32) {
      return CityHashLen17to32(s, len);
   }
   if (len <= 64) {
      return CityHashLen33to64(s, len);
   }

   uint64_t x = CityFetch64(s);
   uint64_t y = CityFetch64(s + len - 16) ^ k1;
   uint64_t z = CityFetch64(s + len - 56) ^ k0;
   CityPair v = CityWeakHashLen32WithSeeds(s + len - 64, len, y);
   CityPair w = CityWeakHashLen32WithSeeds(s + len - 32, len * k1, k0);
   z += CityShiftMix(v.second) * k1;
   x = CityRotate(z + x, 39) * k1;
   y = CityRotate(y, 33) * k1;

   // Rounds down to whole blocks, but an exact multiple loses one: 65 and 128 both give 64, and
   // 129 gives 128. The bytes after the last block have already entered through the seeds taken
   // from the final 64 bytes. The result is at least 64, as the do loop requires.
   len = (len - 1) & ~(size_t)63;
   do {
      x = CityRotate(x + y + v.first + CityFetch64(s + 16), 37) * k1;
      y = CityRotate(y + v.second + CityFetch64(s + 48), 42) * k1;
      x ^= w.second;
      y ^= v.first;
      z = CityRotate(z ^ w.first, 33);
      // v must be updated before w, because it uses the w.first of the previous round.
      v = CityWeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
      w = CityWeakHashLen32WithSeeds(s + 32, z + w.second, y);
      uint64_t t = z;
      z = x;
      x = t;
      s += 64;
      len -= 64;
   } while (len != 0);
   return CityHashLen16(CityHashLen16(v.first, w.first) + CityShiftMix(y) * k1 + z,
                        CityHashLen16(v.second, w.second) + x);
}
