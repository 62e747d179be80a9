/*
 * utf8.cpp --
 *
 *    Table-driven UTF-8 validation: each byte maps to a class, and a state
 *    machine over (state, class) accepts exactly well-formed UTF-8. State 0
 *    is between characters (accepting), state 1 rejects for good.
 */
#include <stdint.h>
#include <string.h>

#include "utf8.h"

/* Byte classes. */
static constexpr uint8_t
Utf8Class(unsigned b)
{
   return b <= 0x7F   ? 0
        : b <= 0x8F   ? 1
        : b <= 0x9F   ? 9
        : b <= 0xBF   ? 7
        : b <= 0xC1   ? 8
        : b <= 0xDF   ? 2
        : b == 0xE0   ? 10
        : b == 0xED   ? 4
        : b <= 0xEF   ? 3
        : b == 0xF0   ? 11
        : b <= 0xF3   ? 6
        : b == 0xF4   ? 5
                      : 8;
}

struct Utf8Tables {
   uint8_t byteClass[256];
   uint8_t next[9][16];
};

static constexpr Utf8Tables
Utf8MakeTables()
{
   Utf8Tables t{};
   for (unsigned b = 0; b < 256; b++) {
      t.byteClass[b] = Utf8Class(b);
   }
   for (auto &row : t.next) {
      for (auto &cell : row) {
         cell = 1;
      }
   }
   /* 0: between characters */
   t.next[0][0] = 0;
   t.next[0][2] = 2;
   t.next[0][3] = 3;
   t.next[0][4] = 5;
   t.next[0][5] = 8;
   t.next[0][6] = 7;
   t.next[0][10] = 4;
   t.next[0][11] = 6;
   /* 2: one continuation byte due */
   t.next[2][1] = t.next[2][7] = t.next[2][9] = 0;
   /* 3: two continuation bytes due */
   t.next[3][1] = t.next[3][7] = t.next[3][9] = 2;
   /* 4: after E0, A0-BF due */
   t.next[4][7] = 2;
   /* 5: after ED, 80-9F due */
   t.next[5][1] = t.next[5][9] = 2;
   /* 6: after F0, 90-BF due */
   t.next[6][7] = t.next[6][9] = 3;
   /* 7: after F1-F3, 80-BF due */
   t.next[7][1] = t.next[7][7] = t.next[7][9] = 3;
   /* 8: after F4, 80-8F due */
   t.next[8][1] = 3;
   return t;
}

static constexpr Utf8Tables utf8Tables = Utf8MakeTables();

static_assert(utf8Tables.next[0][utf8Tables.byteClass[0xC3]] == 2);
static_assert(utf8Tables.next[2][utf8Tables.byteClass[0xA9]] == 0);

static inline unsigned
Utf8Step(unsigned state, unsigned char b)
{
   return utf8Tables.next[state][utf8Tables.byteClass[b]];
}

bool
UTF8_IsValidBuffer(const void *buf, size_t len)
{
   const unsigned char *p = (const unsigned char *)buf;
   unsigned state = 0;

   for (size_t i = 0; i < len; i++) {
      /* ASCII runs stay in state 0; skip them eight at a time. */
      if (state == 0 && i + 8 <= len) {
         uint64_t w;
         memcpy(&w, p + i, sizeof w);
         if ((w & 0x8080808080808080ull) == 0) {
            i += 7;
            continue;
         }
      }
      state = Utf8Step(state, p[i]);
      if (state == 1) {
         return false;
      }
   }
   return state == 0;
}

bool
UTF8_IsValid(const char *str)
{
   return UTF8_IsValidBuffer(str, strlen(str));
}

bool
UTF8_IsValidNoNul(const void *buf, size_t len)
{
   const unsigned char *p = (const unsigned char *)buf;
   unsigned state = 0;

   for (size_t i = 0; i < len; i++) {
      if (p[i] == '\0') {
         return false;
      }
      state = Utf8Step(state, p[i]);
      if (state == 1) {
         return false;
      }
   }
   return state == 0;
}
