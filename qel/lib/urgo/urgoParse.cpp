/*
 * urgoParse.cpp --
 *
 *    The URGO token reader and walker, and the opcode table. Every reader
 *    of a program (scanner, printer, the GLSL and SPIR-V translators) goes
 *    through UrgoParse_Next, so operand lengths and optional words are
 *    decoded in one place. Readers keep all state in the caller's records
 *    and may run on any thread.
 *
 *    The reader stays inside the words that the header claims: a token
 *    that would run past them marks the reader malformed and ends it, so a
 *    program that lies about its lengths (bytes from a guest, by way of a
 *    translator bug, or a fuzzer) can make it stop early but never read
 *    outside the program.
 */
#include <string.h>

#include "urgoScan.h"
#include "vm_assert.h"

namespace {

const UrgoOpcodeInfo kOpcodes[URGO_OP_COUNT] = {
   {0x09, 0x0, "MOV", 0},
   {0x09, 0x0, "RCP", 1},
   {0x09, 0x0, "RSQ", 2},
   {0x11, 0x0, "MUL", 3},
   {0x11, 0x0, "ADD", 4},
   {0x11, 0x0, "DP3", 5},
   {0x11, 0x0, "DP4", 6},
   {0x11, 0x0, "MIN", 7},
   {0x11, 0x0, "MAX", 8},
   {0x19, 0x0, "MAD", 9},
   {0x19, 0x0, "LRP", 10},
   {0x09, 0x0, "FRC", 11},
   {0x09, 0x0, "FLR", 12},
   {0x09, 0x0, "ROUND", 13},
   {0x09, 0x0, "EX2", 14},
   {0x09, 0x0, "LG2", 15},
   {0x11, 0x0, "POW", 16},
   {0x09, 0x0, "DDX", 17},
   {0x09, 0x0, "DDY", 18},
   {0x00, 0x0, "CAL", 19},
   {0x00, 0x0, "RET", 20},
   {0x09, 0x0, "SSG", 21},
   {0x11, 0x0, "DIV", 22},
   {0x11, 0x0, "DP2", 23},
   {0x00, 0x0, "BRK", 24},
   {0x88, 0x4, "IF", 25},
   {0x80, 0x5, "ELSE", 26},
   {0x00, 0x1, "ENDIF", 27},
   {0x09, 0x0, "CEIL", 28},
   {0x09, 0x0, "I2F", 29},
   {0x09, 0x0, "NOT", 30},
   {0x09, 0x0, "TRUNC", 31},
   {0x11, 0x0, "SHL", 32},
   {0x11, 0x0, "AND", 33},
   {0x11, 0x0, "OR", 34},
   {0x11, 0x0, "XOR", 35},
   {0x00, 0x0, "CONT", 36},
   {0x80, 0x4, "BGNLOOP", 37},
   {0x08, 0x4, "BGNSUB", 38},
   {0x80, 0x1, "ENDLOOP", 39},
   {0x00, 0x1, "ENDSUB", 40},
   {0x08, 0x0, "CALLC", 41},
   {0x08, 0x0, "BREAKC", 42},
   {0x00, 0x0, "END", 43},
   {0x09, 0x0, "F2I", 44},
   {0x11, 0x0, "IDIV", 45},
   {0x11, 0x0, "IMAX", 46},
   {0x11, 0x0, "IMIN", 47},
   {0x09, 0x0, "INEG", 48},
   {0x11, 0x0, "ISGE", 49},
   {0x11, 0x0, "ISHR", 50},
   {0x11, 0x0, "ISLT", 51},
   {0x09, 0x0, "F2U", 52},
   {0x09, 0x0, "U2F", 53},
   {0x11, 0x0, "UADD", 54},
   {0x12, 0x0, "UDIV", 55},
   {0x19, 0x0, "UMAD", 56},
   {0x11, 0x0, "UMAX", 57},
   {0x11, 0x0, "UMIN", 58},
   {0x12, 0x0, "UMUL", 59},
   {0x11, 0x0, "USEQ", 60},
   {0x11, 0x0, "USGE", 61},
   {0x11, 0x0, "USHR", 62},
   {0x11, 0x0, "USLT", 63},
   {0x11, 0x0, "USNE", 64},
   {0x08, 0x4, "SWITCH", 65},
   {0x08, 0x5, "CASE", 66},
   {0x00, 0x5, "DEFAULT", 67},
   {0x00, 0x1, "ENDSWITCH", 68},
   {0x11, 0x0, "LOAD", 69},
   {0x19, 0x0, "LOAD_MS", 70},
   {0x19, 0x0, "SAMPLE", 71},
   {0x21, 0x0, "SAMPLE_B", 72},
   {0x21, 0x0, "SAMPLE_C", 73},
   {0x21, 0x0, "SAMPLE_C_LZ", 74},
   {0x29, 0x0, "SAMPLE_D", 75},
   {0x21, 0x0, "SAMPLE_L", 76},
   {0x19, 0x0, "GATHER4", 77},
   {0x11, 0x0, "RESINFO", 78},
   {0x11, 0x0, "SAMPLE_POS", 79},
   {0x09, 0x0, "SAMPLE_INFO", 80},
   {0x88, 0x4, "UIF", 81},
   {0x11, 0x0, "EQ", 82},
   {0x11, 0x0, "GE", 83},
   {0x11, 0x0, "LT", 84},
   {0x11, 0x0, "NE", 85},
   {0x08, 0x0, "DISCARDC", 86},
   {0x09, 0x0, "SQRT", 87},
   {0x0A, 0x0, "SINCOS", 88},
   {0x19, 0x0, "MOVC", 89},
   {0x08, 0x0, "CONTC", 90},
   {0x08, 0x0, "RETC", 91},
   {0x12, 0x0, "IMUL", 92},
   {0x19, 0x0, "LOD", 93},
   {0x08, 0x0, "EMIT_STREAM", 94},
   {0x08, 0x0, "CUT_STREAM", 95},
   {0x10, 0x0, "INTERFACE_CALL", 96},
   {0x09, 0x0, "BUFINFO", 97},
   {0x09, 0x0, "DERIV_RTX_COARSE", 98},
   {0x09, 0x0, "DERIV_RTX_FINE", 99},
   {0x09, 0x0, "DERIV_RTY_COARSE", 100},
   {0x09, 0x0, "DERIV_RTY_FINE", 101},
   {0x21, 0x0, "GATHER4_C", 102},
   {0x21, 0x0, "GATHER4_PO", 103},
   {0x29, 0x0, "GATHER4_PO_C", 104},
   {0x09, 0x0, "F32TOF16", 105},
   {0x09, 0x0, "F16TOF32", 106},
   {0x12, 0x0, "UADDC", 107},
   {0x12, 0x0, "USUBB", 108},
   {0x09, 0x0, "COUNTBITS", 109},
   {0x09, 0x0, "FIRSTBIT_HI", 110},
   {0x09, 0x0, "FIRSTBIT_LO", 111},
   {0x09, 0x0, "FIRSTBIT_SHI", 112},
   {0x19, 0x0, "UBFE", 113},
   {0x19, 0x0, "IBFE", 114},
   {0x21, 0x0, "BFI", 115},
   {0x09, 0x0, "BFREV", 116},
   {0x1A, 0x0, "SWAPC", 117},
   {0x11, 0x0, "LD_UAV_TYPED", 118},
   {0x11, 0x0, "STORE_UAV_TYPED", 119},
   {0x11, 0x0, "LD_RAW", 120},
   {0x11, 0x0, "STORE_RAW", 121},
   {0x19, 0x0, "LD_STRUCTURED", 122},
   {0x19, 0x0, "STORE_STRUCTURED", 123},
   {0x11, 0x0, "ATOMIC_AND", 124},
   {0x11, 0x0, "ATOMIC_OR", 125},
   {0x11, 0x0, "ATOMIC_XOR", 126},
   {0x19, 0x0, "ATOMIC_CMP_STORE", 127},
   {0x11, 0x0, "ATOMIC_IADD", 128},
   {0x11, 0x0, "ATOMIC_IMAX", 129},
   {0x11, 0x0, "ATOMIC_IMIN", 130},
   {0x11, 0x0, "ATOMIC_UMAX", 131},
   {0x11, 0x0, "ATOMIC_UMIN", 132},
   {0x09, 0x0, "IMM_ATOMIC_ALLOC", 133},
   {0x09, 0x0, "IMM_ATOMIC_CONSUME", 134},
   {0x12, 0x0, "IMM_ATOMIC_IADD", 135},
   {0x12, 0x0, "IMM_ATOMIC_AND", 136},
   {0x12, 0x0, "IMM_ATOMIC_OR", 137},
   {0x12, 0x0, "IMM_ATOMIC_XOR", 138},
   {0x12, 0x0, "IMM_ATOMIC_EXCH", 139},
   {0x1A, 0x0, "IMM_ATOMIC_CMP_EXCH", 140},
   {0x12, 0x0, "IMM_ATOMIC_IMAX", 141},
   {0x12, 0x0, "IMM_ATOMIC_IMIN", 142},
   {0x12, 0x0, "IMM_ATOMIC_UMAX", 143},
   {0x12, 0x0, "IMM_ATOMIC_UMIN", 144},
   {0x00, 0x0, "SYNC", 145},
   {0x11, 0x0, "DADD", 146},
   {0x11, 0x0, "DMAX", 147},
   {0x11, 0x0, "DMIN", 148},
   {0x11, 0x0, "DMUL", 149},
   {0x11, 0x0, "DEQ", 150},
   {0x11, 0x0, "DGE", 151},
   {0x11, 0x0, "DLT", 152},
   {0x11, 0x0, "DNE", 153},
   {0x09, 0x0, "DMOV", 154},
   {0x19, 0x0, "DMOVC", 155},
   {0x09, 0x0, "DTOF", 156},
   {0x09, 0x0, "FTOD", 157},
   {0x11, 0x0, "EVAL_SNAPPED", 158},
   {0x11, 0x0, "EVAL_SAMPLE_INDEX", 159},
   {0x09, 0x0, "EVAL_CENTROID", 160},
   {0x11, 0x0, "DDIV", 161},
   {0x19, 0x0, "DFMA", 162},
   {0x09, 0x0, "DRCP", 163},
   {0x09, 0x0, "DTOI", 164},
   {0x09, 0x0, "DTOU", 165},
   {0x09, 0x0, "ITOD", 166},
   {0x09, 0x0, "UTOD", 167},
   {0x19, 0x0, "MSAD", 168},
   {0x09, 0x0, "DRSQ", 169},
   {0x09, 0x0, "DFRC", 170},
};

const uint8_t kSourceClass[URGO_OP_COUNT] = {
   2, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 1, 1, 6, 6, 6,
   1, 3, 1, 1, 6, 4, 5, 6, 5, 5, 5, 5, 1, 1, 1, 1, 1, 5, 5, 1, 6, 4, 4, 4,
   4, 4, 4, 4, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 1, 1, 6, 6, 6,
   6, 6, 6, 6, 6, 6, 6, 6, 6, 5, 6, 6, 6, 6, 5, 6, 6, 2, 5, 5, 4, 6, 5, 5,
   0, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 5, 5, 5, 5, 5, 4, 5, 4, 5, 5, 2, 2, 2,
   5, 5, 5, 5, 5, 5, 5, 5, 4, 4, 4, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 4, 4, 5,
   5, 1, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 6, 6, 6, 6, 8, 8, 8, 8, 8, 4, 5,
   5, 8, 8,
};
/* Bit n: opcode 146 + n. */
constexpr uint32_t kReadsDouble = 0x1BF8FFF;
constexpr uint32_t kWritesDouble = 0x1B38B0F;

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
UrgoParseRelative(UrgoParser *parser, uint32_t *rel, uint32_t *relIndex2)
{
   *rel = UrgoParseWord(parser);
   *relIndex2 = (*rel & 0x80) ? UrgoParseWord(parser) : 0;
}

/*
 * The index words after an operand's first word(s). Every field is written,
 * absent words as 0, so records need no clearing beforehand.
 */
inline void
UrgoParseIndices(UrgoParser *parser, bool relative, bool second, uint32_t *rel,
                 uint32_t *relIndex2, uint32_t *dim2, uint32_t *rel2, uint32_t *rel2Index2)
{
   *rel = *relIndex2 = *dim2 = *rel2 = *rel2Index2 = 0;
   if (relative) {
      UrgoParseRelative(parser, rel, relIndex2);
   }
   if (second) {
      *dim2 = UrgoParseWord(parser);
      if (*dim2 & 1) {
         UrgoParseRelative(parser, rel2, rel2Index2);
      }
   }
}

inline void
UrgoParseDst(UrgoParser *parser, UrgoDstRecord *dst)
{
   dst->token = UrgoParseWord(parser);
   UrgoParseIndices(parser, (dst->token >> 10) & 1, (dst->token >> 11) & 1, &dst->rel,
                    &dst->relIndex2, &dst->dim2, &dst->rel2, &dst->rel2Index2);
}

inline void
UrgoParseSrc(UrgoParser *parser, UrgoSrcRecord *src)
{
   src->token0 = UrgoParseWord(parser);
   src->token1 = UrgoParseWord(parser);
   UrgoParseIndices(parser, (src->token0 >> 6) & 1, (src->token0 >> 7) & 1, &src->rel,
                    &src->relIndex2, &src->dim2, &src->rel2, &src->rel2Index2);
}

void
UrgoParseDcl(UrgoParser *parser, UrgoToken *token)
{
   UrgoTokenDcl *dcl = &token->dcl;
   memset(dcl, 0, sizeof *dcl);
   dcl->range = UrgoParseWord(parser);
   if (token->word0 & (1u << 25)) {
      dcl->array = UrgoParseWord(parser);
   }
   if (token->word0 & (1u << 26)) {
      dcl->semantic = UrgoParseWord(parser);
   }
   switch ((token->word0 >> 10) & 0x3F) {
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
   uint32_t ndst = (w >> 20) & 3;
   uint32_t nsrc = (w >> 22) & 0xF;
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
   while (!UrgoParse_AtEnd(&parser)) {
      /* Kinds 5-7 leave the token as it was: go by the word just read. */
      uint32_t kind = words[parser.position] & 7;
      UrgoParse_Next(&parser);
      if (parser.malformed) {
         return false;
      }
      bool (*callback)(UrgoVisitor *, const UrgoToken *) = NULL;
      switch (kind) {
      case URGO_TOKEN_DCL:
         callback = visitor->dcl;
         break;
      case URGO_TOKEN_IMM:
         callback = visitor->imm;
         break;
      case URGO_TOKEN_INST:
         callback = visitor->inst;
         break;
      case URGO_TOKEN_PROPERTY:
         callback = visitor->property;
         break;
      case URGO_TOKEN_SECTION:
         callback = visitor->section;
         break;
      default:
         break;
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
   return opcode >= 146 && opcode < URGO_OP_COUNT && ((kReadsDouble >> (opcode - 146)) & 1);
}

bool
UrgoOpcode_WritesDouble(uint32_t opcode)
{
   return opcode >= 146 && opcode < URGO_OP_COUNT && ((kWritesDouble >> (opcode - 146)) & 1);
}
