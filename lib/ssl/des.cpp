/*
 * des.cpp --
 *
 *    The Data Encryption Standard on single blocks, for the VNC client's
 *    answer to the authentication challenge. The tables are those of the
 *    standard; the S-boxes and the permutation P are merged at compile time
 *    into eight 64-entry tables. The key schedule keeps each round's 48-bit
 *    subkey as eight 6-bit groups in two words:
 *
 *       word 0: S1 group at bits 29-24, S3 at 21-16, S5 at 13-8, S7 at 5-0
 *       word 1: S2 group at bits 29-24, S4 at 21-16, S6 at 13-8, S8 at 5-0
 *
 *    Called on the VNC client's thread only.
 */
#include "des.h"

#include <string.h>

namespace {

/* Standard tables; bit numbers count from 1 at the most significant bit. */
constexpr uint8_t kIP[64] = {
   58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
   62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
   57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
   61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

constexpr uint8_t kFP[64] = {
   40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
   38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
   36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
   34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25,
};

constexpr uint8_t kP[32] = {
   16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
   2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

constexpr uint8_t kPC1[56] = {
   57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
   10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
   63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
   14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

constexpr uint8_t kPC2[48] = {
   14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
   23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
   41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
   44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

/* Cumulative left rotations of the two key halves, per round. */
constexpr uint8_t kRotations[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

constexpr uint8_t kS[8][4][16] = {
   {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
    {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
    {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
    {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
   {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
    {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
    {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
    {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
   {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
    {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
    {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
    {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
   {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
    {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
    {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
    {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
   {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
    {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
    {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
    {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
   {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
    {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
    {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
    {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
   {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
    {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
    {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
    {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
   {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
    {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
    {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
    {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

/* S-box i looked up with a 6-bit input and passed through P. */
struct SPTables {
   uint32_t sp[8][64];

   constexpr SPTables() : sp()
   {
      for (int i = 0; i < 8; i++) {
         for (int v = 0; v < 64; v++) {
            int row = ((v >> 4) & 2) | (v & 1);
            int col = (v >> 1) & 0xF;
            uint32_t pre = (uint32_t)kS[i][row][col] << (28 - 4 * i);
            uint32_t out = 0;
            for (int j = 0; j < 32; j++) {
               if (pre & (1u << (32 - kP[j]))) {
                  out |= 1u << (31 - j);
               }
            }
            sp[i][v] = out;
         }
      }
   }
};

constexpr SPTables kSP;

uint32_t desSchedule[32];

uint64_t
Permute64(uint64_t in, const uint8_t *table, int n, int inBits)
{
   uint64_t out = 0;
   for (int j = 0; j < n; j++) {
      out = (out << 1) | ((in >> (inBits - table[j])) & 1);
   }
   return out;
}

/* The Feistel function with the two schedule words of one round. */
uint32_t
DESRound(uint32_t r, uint32_t w0, uint32_t w1)
{
   uint32_t rr = (r >> 1) | (r << 31);   /* bit 32 of R leads the expansion */
   uint32_t k[8] = {
      (w0 >> 24) & 63, (w1 >> 24) & 63, (w0 >> 16) & 63, (w1 >> 16) & 63,
      (w0 >> 8) & 63,  (w1 >> 8) & 63,  w0 & 63,         w1 & 63,
   };
   uint32_t f = 0;
   for (int i = 0; i < 7; i++) {
      f |= kSP.sp[i][((rr >> (26 - 4 * i)) & 63) ^ k[i]];
   }
   f |= kSP.sp[7][(((rr << 2) | (rr >> 30)) & 63) ^ k[7]];
   return f;
}

} // namespace

void
DES_SetKeySchedule(const uint8_t key[8], int direction)
{
   /* Key bit positions count from each byte's least significant bit. */
   uint64_t k = 0;
   for (int i = 0; i < 8; i++) {
      uint8_t b = key[i], rev = 0;
      for (int j = 0; j < 8; j++) {
         rev |= (uint8_t)(((b >> j) & 1) << (7 - j));
      }
      k = (k << 8) | rev;
   }
   uint64_t cd = Permute64(k, kPC1, 56, 64);
   uint32_t c = (uint32_t)(cd >> 28) & 0xFFFFFFF;
   uint32_t d = (uint32_t)cd & 0xFFFFFFF;

   uint32_t schedule[32];
   for (int round = 0; round < 16; round++) {
      int s = kRotations[round];
      uint32_t cr = ((c << s) | (c >> (28 - s))) & 0xFFFFFFF;
      uint32_t dr = ((d << s) | (d >> (28 - s))) & 0xFFFFFFF;
      uint64_t sub = Permute64(((uint64_t)cr << 28) | dr, kPC2, 48, 56);
      uint32_t a = (uint32_t)(sub >> 24) & 0xFFFFFF;
      uint32_t b = (uint32_t)sub & 0xFFFFFF;
      uint32_t w0 = (((a >> 18) & 63) << 24) | (((a >> 6) & 63) << 16) |
                    (((b >> 18) & 63) << 8) | ((b >> 6) & 63);
      uint32_t w1 = (((a >> 12) & 63) << 24) | ((a & 63) << 16) |
                    (((b >> 12) & 63) << 8) | (b & 63);
      int slot = direction == DES_DECRYPT_DIR ? 15 - round : round;
      schedule[2 * slot] = w0;
      schedule[2 * slot + 1] = w1;
   }
   memcpy(desSchedule, schedule, sizeof desSchedule);
   /* The schedule derives from a password; leave no copy on the stack. */
   volatile uint32_t *wipe = schedule;
   for (int i = 0; i < 32; i++) {
      wipe[i] = 0;
   }
}

void
DES_TransformBlock(const uint8_t in[8], uint8_t out[8])
{
   uint64_t block = 0;
   for (int i = 0; i < 8; i++) {
      block = (block << 8) | in[i];
   }
   block = Permute64(block, kIP, 64, 64);
   uint32_t l = (uint32_t)(block >> 32);
   uint32_t r = (uint32_t)block;
   for (int round = 0; round < 16; round++) {
      uint32_t t = r;
      r = l ^ DESRound(r, desSchedule[2 * round], desSchedule[2 * round + 1]);
      l = t;
   }
   block = Permute64(((uint64_t)r << 32) | l, kFP, 64, 64);
   for (int i = 7; i >= 0; i--) {
      out[i] = (uint8_t)block;
      block >>= 8;
   }
}

void
DES_UseKeySchedule(const uint32_t schedule[32])
{
   memcpy(desSchedule, schedule, sizeof desSchedule);
}

void
DES_GetKeySchedule(uint32_t schedule[32])
{
   memcpy(schedule, desSchedule, sizeof desSchedule);
}

void
DES_EncryptVNCChallenge(const char *password, const uint8_t challenge[16],
                        uint8_t response[16])
{
   uint8_t key[8] = {};
   size_t n = strnlen(password, sizeof key);
   memcpy(key, password, n);
   DES_SetKeySchedule(key, DES_ENCRYPT_DIR);
   DES_TransformBlock(challenge, response);
   DES_TransformBlock(challenge + 8, response + 8);
   volatile uint8_t *wk = key;
   for (size_t i = 0; i < sizeof key; i++) {
      wk[i] = 0;
   }
   volatile uint32_t *ws = desSchedule;
   for (int i = 0; i < 32; i++) {
      ws[i] = 0;
   }
}
