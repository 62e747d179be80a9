/*
 * urgoParseInt.h --
 *
 *    What the URGO reader shares with the scanner inside this module: the
 *    steps that find an instruction's length without decoding it (the
 *    walker's path for tokens no callback sees), and a step over an
 *    instruction that keeps only the operand fields the scanner reads, so
 *    a scan does not pay for decoding every field of every operand into
 *    the token record.
 */
#pragma once

#include <stdint.h>

#include "urgoScan.h"

/* One operand as the scanner sees it. */
typedef struct UrgoOperandBrief {
   uint8_t file;
   bool relative;         /* first index relative */
   bool hasIndex2;
   bool relative2;        /* second index relative */
   uint16_t index;        /* raw first index (16 bits for a destination, 15 for a source) */
   uint16_t index2;
} UrgoOperandBrief;

/* An instruction as the scanner sees it; operands past the counts are left as they were. */
typedef struct UrgoInstBrief {
   uint32_t opcode;
   uint32_t dstCount;     /* kept operands: at most URGO_MAX_DST */
   uint32_t srcCount;     /* at most URGO_MAX_SRC */
   UrgoOperandBrief dst[URGO_MAX_DST];
   UrgoOperandBrief src[URGO_MAX_SRC];
} UrgoInstBrief;

/* How many of the optional words (label, offsets, return types, dimension, extra flags) follow. */
inline uint32_t
UrgoInstOptionalCount(uint32_t w)
{
   return (w >> 26 & 1) + (w >> 27 & 1) + (w >> 29 & 1) + (w >> 30 & 1) + (w >> 31);
}

/*
 * Steps over the index words of an operand whose first word says relative
 * and hasIndex2, keeping its second-dimension word (0 when absent); false
 * when they run past the end.
 */
inline bool
UrgoStepIndices(const uint32_t *words, uint32_t *position, uint32_t end, bool relative,
                bool hasIndex2, uint32_t *dim2)
{
   *dim2 = 0;
   if (relative) {
      if (*position >= end) {
         return false;
      }
      *position += 1 + ((words[*position] >> 7) & 1);
   }
   if (hasIndex2) {
      if (*position >= end) {
         return false;
      }
      *dim2 = words[(*position)++];
      if (*dim2 & 1) {
         if (*position >= end) {
            return false;
         }
         *position += 1 + ((words[*position] >> 7) & 1);
      }
   }
   return true;
}

/*
 * Steps over an instruction's optional words and operands after its first
 * word, filling brief's operands when one is given; false when they run
 * past the end (the position may then be anywhere).
 */
template <bool kBrief>
inline bool
UrgoStepInst(const uint32_t *words, uint32_t *position, uint32_t end, uint32_t first,
             UrgoInstBrief *brief)
{
   uint32_t ndst = (first >> 20) & 3;
   uint32_t nsrc = (first >> 22) & 0xF;
   uint32_t dim2;
   if (kBrief) {
      brief->opcode = (first >> 11) & 0xFF;
      brief->dstCount = ndst < URGO_MAX_DST ? ndst : URGO_MAX_DST;
      brief->srcCount = nsrc < URGO_MAX_SRC ? nsrc : URGO_MAX_SRC;
   }
   *position += UrgoInstOptionalCount(first);
   for (uint32_t i = 0; i < ndst; i++) {
      if (*position >= end) {
         return false;
      }
      uint32_t t = words[(*position)++];
      bool relative = (t >> 10) & 1;
      bool hasIndex2 = (t >> 11) & 1;
      if (!UrgoStepIndices(words, position, end, relative, hasIndex2, &dim2)) {
         return false;
      }
      if (kBrief && i < URGO_MAX_DST) {
         brief->dst[i] = UrgoOperandBrief{(uint8_t)(t & 0x3F), relative, hasIndex2,
                                          (bool)(dim2 & 1), (uint16_t)(t >> 12),
                                          (uint16_t)(dim2 >> 16)};
      }
   }
   for (uint32_t i = 0; i < nsrc; i++) {
      if (*position >= end) {
         return false;
      }
      uint32_t t0 = words[*position];
      *position += 2;
      bool relative = (t0 >> 6) & 1;
      bool hasIndex2 = (t0 >> 7) & 1;
      if (!UrgoStepIndices(words, position, end, relative, hasIndex2, &dim2)) {
         return false;
      }
      if (kBrief && i < URGO_MAX_SRC) {
         brief->src[i] = UrgoOperandBrief{(uint8_t)(t0 & 0x3F), relative, hasIndex2,
                                          (bool)(dim2 & 1), (uint16_t)((t0 >> 8) & 0x7FFF),
                                          (uint16_t)(dim2 >> 16)};
      }
   }
   return *position <= end;
}

/*
 * Moves the reader past the INST token at its position (call only while
 * not at the end, on an INST token) and fills brief. It ends the reader
 * (malformed) on exactly the programs UrgoParse_Next ends, and leaves the
 * token record as it was. Inline, with the steps it shares with the
 * walker, because it runs once per instruction.
 */
inline void
UrgoParseNextInstBrief(UrgoParser *parser, UrgoInstBrief *brief)
{
   uint32_t end = (parser->header0 & 0xFF) + (parser->header0 >> 8);
   uint32_t position = parser->position;
   uint32_t first = parser->words[position++];
   if (!UrgoStepInst<true>(parser->words, &position, end, first, brief)) {
      parser->malformed = true;
      position = end;
   }
   parser->position = position;
}
