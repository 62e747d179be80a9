/*
 * urgoParse.cpp --
 *
 *    The URGO token reader and walker, and the opcode table. Every reader
 *    of a program (scanner, printer, the GLSL and SPIR-V translators) goes
 *    through here, so operand lengths and optional words are decoded in
 *    one module: UrgoParse_Next decodes a token into the record; tokens a
 *    reader does not look at (the walker's tokens without a callback, the
 *    scanner's instructions) are only stepped over (UrgoParseStep and the
 *    instruction steps of urgoParseInt.h), which end the reader on the
 *    same programs (the urgoProgram fuzz target holds the two together).
 *    Readers keep all state in the caller's records and may run on any
 *    thread.
 *
 *    The reader stays inside the words that the header claims: a token
 *    that would run past them marks the reader malformed and ends it, so a
 *    program that lies about its lengths (bytes from a guest, by way of a
 *    translator bug, or a fuzzer) can make it stop early but never read
 *    outside the program.
 */
#include <string.h>

#include "urgoParseInt.h"
#include "urgoScan.h"
#include "vm_assert.h"

namespace {

/* The opcode table's two bytes, packed from the row's columns. */
constexpr uint8_t
UrgoOpcodeOperands(uint32_t dsts, uint32_t srcs, uint32_t flow)
{
   return (uint8_t)(dsts | srcs << 3 | flow << 7);
}

constexpr uint8_t
UrgoOpcodeIndent(int drop, int rise)
{
   return (uint8_t)((drop & 3) | (rise & 3) << 2);
}

const UrgoOpcodeInfo kOpcodes[URGO_OP_COUNT] = {
#define URGO_OP(name, number, dsts, srcs, flow, drop, rise, srcClass, dbl) \
   {UrgoOpcodeOperands(dsts, srcs, flow), UrgoOpcodeIndent(drop, rise), #name, number},
#include "urgoOps.def"
#undef URGO_OP
};

const uint8_t kSourceClass[URGO_OP_COUNT] = {
#define URGO_OP(name, number, dsts, srcs, flow, drop, rise, srcClass, dbl) srcClass,
#include "urgoOps.def"
#undef URGO_OP
};

const uint8_t kDouble[URGO_OP_COUNT] = {
#define URGO_OP(name, number, dsts, srcs, flow, drop, rise, srcClass, dbl) dbl,
#include "urgoOps.def"
#undef URGO_OP
};

/* Each row's number is its position, so a row left out or misplaced fails the build. */
constexpr bool
UrgoOpcodeRowsInOrder()
{
   uint32_t position = 0;
#define URGO_OP(name, number, dsts, srcs, flow, drop, rise, srcClass, dbl) \
   if ((number) != position++) {                                           \
      return false;                                                        \
   }
#include "urgoOps.def"
#undef URGO_OP
   return position == URGO_OP_COUNT;
}
static_assert(UrgoOpcodeRowsInOrder(), "urgoOps.def rows must be in opcode order");

uint32_t
UrgoParseEnd(const UrgoParser *parser)
{
   return (parser->header0 & 0xFF) + (parser->header0 >> 8);
}

/* The next word, or 0 and the reader ended when the program has none. */
inline uint32_t
UrgoParseWord(UrgoParser *parser)
{
   if (parser->position >= UrgoParseEnd(parser)) {
      parser->malformed = true;
      return 0;
   }
   return parser->words[parser->position++];
}

/* Claims n words in place; false (and the reader ended) when they run past the end. */
bool
UrgoParseSkip(UrgoParser *parser, uint32_t n)
{
   uint32_t end = UrgoParseEnd(parser);
   if (parser->position > end || n > end - parser->position) {
      parser->malformed = true;
      parser->position = end;
      return false;
   }
   parser->position += n;
   return true;
}

/* A relative-index word and, when its bit 7 says so, the index register's second index. */
inline void
UrgoParseRelative(UrgoParser *parser, uint32_t *rel, uint32_t *relIndex2, UrgoRelIndex *decoded)
{
   *rel = UrgoParseWord(parser);
   *relIndex2 = (*rel & 0x80) ? UrgoParseWord(parser) : 0;
   decoded->file = (uint8_t)(*rel & 0x3F);
   decoded->component = (uint8_t)((*rel >> 23) & 3);
   decoded->hasIndex2 = (*rel >> 7) & 1;
   decoded->index = (uint16_t)((*rel >> 8) & 0x7FFF);
   decoded->index2 = (uint16_t)(*relIndex2 >> 16);
}

/*
 * The index words after an operand's first word(s). Every field is written,
 * absent words as 0, so records need no clearing beforehand.
 */
template <typename Record>
inline void
UrgoParseIndices(UrgoParser *parser, Record *r)
{
   r->rel = r->relIndex2 = r->dim2 = r->rel2 = r->rel2Index2 = 0;
   r->relIndex = UrgoRelIndex{};
   r->rel2Index = UrgoRelIndex{};
   r->relative2 = false;
   r->index2 = 0;
   if (r->relative) {
      UrgoParseRelative(parser, &r->rel, &r->relIndex2, &r->relIndex);
   }
   if (r->hasIndex2) {
      r->dim2 = UrgoParseWord(parser);
      r->relative2 = r->dim2 & 1;
      r->index2 = (uint16_t)(r->dim2 >> 16);
      if (r->relative2) {
         UrgoParseRelative(parser, &r->rel2, &r->rel2Index2, &r->rel2Index);
      }
   }
}

inline void
UrgoParseDst(UrgoParser *parser, UrgoDstRecord *dst)
{
   uint32_t t = UrgoParseWord(parser);
   dst->token = t;
   dst->file = (uint8_t)(t & 0x3F);
   dst->mask = (uint8_t)((t >> 6) & 0xF);
   dst->relative = (t >> 10) & 1;
   dst->hasIndex2 = (t >> 11) & 1;
   dst->index = (uint16_t)((t >> 12) & 0xFFFF);
   UrgoParseIndices(parser, dst);
}

inline void
UrgoParseSrc(UrgoParser *parser, UrgoSrcRecord *src)
{
   uint32_t t0 = UrgoParseWord(parser);
   uint32_t t1 = UrgoParseWord(parser);
   src->token0 = t0;
   src->token1 = t1;
   src->file = (uint8_t)(t0 & 0x3F);
   src->relative = (t0 >> 6) & 1;
   src->hasIndex2 = (t0 >> 7) & 1;
   src->index = (uint16_t)((t0 >> 8) & 0x7FFF);
   src->swizzle = (uint8_t)((t0 >> 23) & 0xFF);
   src->absolute = (t0 >> 31) & 1;
   src->scalar = t1 & 1;
   src->negate = (t1 >> 1) & 1;
   UrgoParseIndices(parser, src);
}

void
UrgoParseDcl(UrgoParser *parser, UrgoToken *token)
{
   UrgoTokenDcl *dcl = &token->dcl;
   memset(dcl, 0, sizeof *dcl);
   dcl->file = (token->word0 >> 10) & 0x3F;
   dcl->range = UrgoParseWord(parser);
   if (token->word0 & (1u << 25)) {
      dcl->array = UrgoParseWord(parser);
   }
   if (token->word0 & (1u << 26)) {
      dcl->semantic = UrgoParseWord(parser);
   }
   switch (dcl->file) {
   case URGO_FILE_RES:
      dcl->resource = UrgoParseWord(parser);
      dcl->valueA = UrgoParseWord(parser);
      break;
   case URGO_FILE_UAV:
      dcl->uav = UrgoParseWord(parser);
      dcl->valueA = UrgoParseWord(parser);
      break;
   case URGO_FILE_THREAD_GROUP_SHARED_MEMORY:
      dcl->sharedKind = UrgoParseWord(parser);
      switch (dcl->sharedKind & 0xF) {
      case 0:
         dcl->valueA = UrgoParseWord(parser);
         break;
      case 1:
         dcl->valueA = UrgoParseWord(parser);
         dcl->valueB = UrgoParseWord(parser);
         break;
      default:
         /* No writer makes another kind: the program is not ours. */
         parser->malformed = true;
         parser->position = UrgoParseEnd(parser);
         break;
      }
      break;
   case URGO_FILE_FUNCTION_TABLE:
      dcl->valueA = UrgoParseWord(parser);
      dcl->ids = parser->words + parser->position;
      UrgoParseSkip(parser, dcl->valueA);
      break;
   case URGO_FILE_INTERFACE:
      dcl->interfaceDynamic = UrgoParseWord(parser);
      dcl->interfaceDim1 = UrgoParseWord(parser);
      dcl->valueA = UrgoParseWord(parser);
      dcl->interfaceCount = dcl->valueA;
      dcl->interfaceDim2 = UrgoParseWord(parser);
      dcl->ids = parser->words + parser->position;
      UrgoParseSkip(parser, dcl->valueA);
      break;
   default:
      break;
   }
}

void
UrgoParseInst(UrgoParser *parser, UrgoToken *token)
{
   /*
    * Every word of the record is written (absent ones as 0) rather than
    * cleared first: this is the readers' hot loop, and a block clear of
    * the whole record costs more than the decoding.
    */
   UrgoTokenInst *inst = &token->inst;
   uint32_t w = token->word0;
   inst->label = (w & (1u << 26)) ? UrgoParseWord(parser) : 0;
   inst->texelOffsets = (w & (1u << 27)) ? UrgoParseWord(parser) : 0;
   inst->resourceDim = (w & (1u << 30)) ? UrgoParseWord(parser) : 0;
   inst->returnTypes = (w & (1u << 29)) ? UrgoParseWord(parser) : 0;
   inst->extraFlags = (w & (1u << 31)) ? UrgoParseWord(parser) : 0;
   inst->opcode = (w >> 11) & 0xFF;
   inst->dstCount = (w >> 20) & 3;
   inst->srcCount = (w >> 22) & 0xF;
   uint32_t ndst = inst->dstCount;
   uint32_t nsrc = inst->srcCount;
   for (uint32_t i = 0; i < URGO_MAX_DST; i++) {
      if (i < ndst) {
         UrgoParseDst(parser, &inst->dst[i]);
      } else {
         inst->dst[i] = UrgoDstRecord{};
      }
   }
   /* Operands beyond the record's room are decoded only to be stepped over. */
   for (uint32_t i = URGO_MAX_DST; i < ndst; i++) {
      UrgoDstRecord spare;
      UrgoParseDst(parser, &spare);
   }
   for (uint32_t i = 0; i < URGO_MAX_SRC; i++) {
      if (i < nsrc) {
         UrgoParseSrc(parser, &inst->src[i]);
      } else {
         inst->src[i] = UrgoSrcRecord{};
      }
   }
   for (uint32_t i = URGO_MAX_SRC; i < nsrc; i++) {
      UrgoSrcRecord spare;
      UrgoParseSrc(parser, &spare);
   }
}

/*
 * Moves the reader past the token at its position, decoding only what
 * gives the token's length: the walker's path for a token no callback
 * sees. It ends the reader on exactly the programs UrgoParse_Next does.
 */
void
UrgoParseStep(UrgoParser *parser)
{
   const uint32_t *words = parser->words;
   uint32_t end = UrgoParseEnd(parser);
   uint32_t position = parser->position;
   uint32_t first = words[position++];
   bool ok = true;

   switch (first & 7) {
   case URGO_TOKEN_DCL: {
      uint32_t file = (first >> 10) & 0x3F;
      position += 1 + ((first >> 25) & 1) + ((first >> 26) & 1);
      uint32_t count = 0;
      switch (file) {
      case URGO_FILE_RES:
      case URGO_FILE_UAV:
         position += 2;
         break;
      case URGO_FILE_THREAD_GROUP_SHARED_MEMORY: {
         if (position >= end) {
            ok = false;
            break;
         }
         uint32_t kind = words[position++] & 0xF;
         if (kind > 1) {
            ok = false;
            break;
         }
         position += 1 + kind;
         break;
      }
      case URGO_FILE_FUNCTION_TABLE:
      case URGO_FILE_INTERFACE:
         position += file == URGO_FILE_INTERFACE ? 2 : 0;
         if (position >= end) {
            ok = false;
            break;
         }
         count = words[position++];
         position += file == URGO_FILE_INTERFACE ? 1 : 0;
         if (position > end || count > end - position) {
            ok = false;
            break;
         }
         position += count;
         break;
      default:
         break;
      }
      break;
   }
   case URGO_TOKEN_IMM: {
      uint32_t length = (first >> 3) & 0x7FFF;
      ok = length != 0;
      position += length - 1;
      break;
   }
   case URGO_TOKEN_INST:
      ok = UrgoStepInst<false>(words, &position, end, first, NULL);
      break;
   case URGO_TOKEN_PROPERTY: {
      uint32_t length = (first >> 3) & 0xFF;
      ok = length != 0 && length - 1 <= URGO_MAX_PROPERTY_VALUES;
      position += length - 1;
      break;
   }
   default:
      /* SECTION and kinds 5-7: one word. */
      break;
   }
   if (!ok || position > end) {
      parser->malformed = true;
      position = end;
   }
   parser->position = position;
}

} // namespace

bool
UrgoParse_Begin(UrgoParser *parser, const uint32_t *words)
{
   memset(parser, 0, sizeof *parser);
   parser->header0 = words[0];
   if ((parser->header0 & 0xFF) < 2) {
      return false;
   }
   parser->header1 = words[1];
   parser->words = words;
   parser->position = parser->header0 & 0xFF;
   return true;
}

bool
UrgoParse_AtEnd(const UrgoParser *parser)
{
   return parser->position >= UrgoParseEnd(parser);
}

uint32_t
UrgoParse_Length(const UrgoParser *parser)
{
   return UrgoParseEnd(parser);
}

uint32_t
UrgoParse_Stage(const UrgoParser *parser)
{
   return parser->header1 & 0xF;
}

void
UrgoParse_Next(UrgoParser *parser)
{
   uint32_t start = parser->position;
   uint32_t first = UrgoParseWord(parser);
   UrgoToken *token = &parser->token;

   switch (first & 7) {
   case URGO_TOKEN_DCL:
      token->word0 = first;
      UrgoParseDcl(parser, token);
      break;
   case URGO_TOKEN_IMM: {
      token->word0 = first;
      uint32_t length = (first >> 3) & 0x7FFF;
      token->imm.values = parser->words + start + 1;
      token->imm.count = 0;
      if (length == 0) {
         /* A zero length would never move on. */
         parser->malformed = true;
         parser->position = UrgoParseEnd(parser);
         break;
      }
      if (UrgoParseSkip(parser, length - 1)) {
         token->imm.count = length - 1;
      }
      break;
   }
   case URGO_TOKEN_INST:
      token->word0 = first;
      UrgoParseInst(parser, token);
      break;
   case URGO_TOKEN_PROPERTY: {
      token->word0 = first;
      uint32_t length = (first >> 3) & 0xFF;
      memset(&token->property, 0, sizeof token->property);
      if (length == 0 || length - 1 > URGO_MAX_PROPERTY_VALUES) {
         parser->malformed = true;
         parser->position = UrgoParseEnd(parser);
         break;
      }
      for (uint32_t i = 0; i + 1 < length; i++) {
         token->property.values[i] = UrgoParseWord(parser);
      }
      break;
   }
   case URGO_TOKEN_SECTION:
      token->word0 = first;
      break;
   default:
      /* Kinds 5-7: a one-word token that carries nothing. */
      break;
   }
   if (parser->malformed) {
      parser->position = UrgoParseEnd(parser);
   }
}

void
UrgoParse_End(UrgoParser *parser)
{
   (void)parser;
}

bool
UrgoParse_Walk(const uint32_t *words, UrgoVisitor *visitor)
{
   UrgoParser parser;
   if (!UrgoParse_Begin(&parser, words)) {
      return false;
   }
   visitor->stage = UrgoParse_Stage(&parser);
   if (visitor->begin != NULL && !visitor->begin(visitor)) {
      return false;
   }
   bool (*const callbacks[8])(UrgoVisitor *, const UrgoToken *) = {
      visitor->dcl, visitor->imm, visitor->inst, visitor->property, visitor->section,
      NULL, NULL, NULL,
   };
   /*
    * A token no callback sees is only stepped over. A SECTION token leaves
    * the rest of the record as the token before it left it, so a visitor
    * that sees sections has every token decoded.
    */
   bool decodeAll = visitor->section != NULL;
   uint32_t end = UrgoParseEnd(&parser);
   while (parser.position < end) {
      /* Kinds 5-7 leave the token as it was: go by the word just read. */
      bool (*callback)(UrgoVisitor *, const UrgoToken *) = callbacks[words[parser.position] & 7];
      if (callback != NULL || decodeAll) {
         UrgoParse_Next(&parser);
      } else {
         UrgoParseStep(&parser);
      }
      if (parser.malformed) {
         return false;
      }
      if (callback != NULL && !callback(visitor, &parser.token)) {
         return false;
      }
   }
   bool ok = visitor->end == NULL || visitor->end(visitor);
   UrgoParse_End(&parser);
   return ok;
}

const UrgoOpcodeInfo *
UrgoOpcode_Info(uint32_t opcode)
{
   return opcode < URGO_OP_COUNT ? &kOpcodes[opcode] : NULL;
}

uint32_t
UrgoOpcode_SourceType(uint32_t opcode)
{
   return kSourceClass[opcode];
}

bool
UrgoOpcode_IsDouble(uint32_t opcode)
{
   return opcode < URGO_OP_COUNT && kDouble[opcode] >= 1;
}

bool
UrgoOpcode_WritesDouble(uint32_t opcode)
{
   return opcode < URGO_OP_COUNT && kDouble[opcode] == 2;
}
