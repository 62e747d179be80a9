/*
 * shaderParseSM1.cpp --
 *
 *    The Direct3D 9 token reader: version check, one instruction per call
 *    with its parameter tokens in a fixed record, and the opcode table.
 *    Operands are not interpreted beyond the relative-addressing and
 *    predication bits; the translators and the disassembler decode them.
 */
#include <string.h>

#include "shaderParseSM1.h"

namespace {

enum {
   U_MOV = 0, U_RCP = 1, U_RSQ = 2, U_MUL = 3, U_ADD = 4, U_DP3 = 5, U_DP4 = 6, U_MIN = 7,
   U_MAX = 8, U_MAD = 9, U_LRP = 10, U_FRC = 11, U_EX2 = 14, U_LG2 = 15, U_POW = 16,
   U_DDX = 17, U_DDY = 18, U_RET = 20, U_SSG = 21, U_BRK = 24, U_IF = 25, U_ELSE = 26,
   U_ENDIF = 27,
   U_NONE = SVGA3D_SHADER_URGO_NONE,
   U_NOTSUP = SVGA3D_SHADER_URGO_UNSUPPORTED,
};

} // namespace

extern "C" constexpr SVGA3dShaderOpcodeInfo g_SVGA3dShaderOpcodeTable[SVGA3DOP_LAST + 1] = {
#define SVGA3D_SHADER_OPCODE(op, NAME, name, dst, src, closes, opens, urgo) \
   {name, dst, src, closes, opens, op, urgo},
#define SVGA3D_SHADER_OPCODE_UNUSED(op) {"???", 0, 0, 0, 0, 0xFFFF, U_NOTSUP},
#include "shaderOpcodesSM1.def"
};

/* Row n is opcode n: the .def lists every number up to the last. */
static_assert([] {
   for (uint32_t i = 0; i <= SVGA3DOP_LAST; i++) {
      if (g_SVGA3dShaderOpcodeTable[i].opcode != i && g_SVGA3dShaderOpcodeTable[i].opcode != 0xFFFF) {
         return false;
      }
   }
   return true;
}());

namespace {

bool
SVGA3dShaderAccepted(uint32_t version, bool pixel)
{
   if (pixel) {
      return (version >= 0xFFFF0100 && version <= 0xFFFF0104) || version == 0xFFFF0200 ||
             version == 0xFFFF0201 || version == 0xFFFF0300;
   }
   return version == 0xFFFE0100 || version == 0xFFFE0101 || version == 0xFFFE0200 ||
          version == 0xFFFE0201 || version == 0xFFFE0300;
}

inline uint32_t
SVGA3dShaderModel(const SVGA3dShaderReader *r)
{
   return r->version & 0xFFFF;
}

} // namespace

const SVGA3dShaderOpcodeInfo *
SVGA3dShader_OpcodeInfo(uint32_t opcode)
{
   if (opcode > SVGA3DOP_LAST ||
       g_SVGA3dShaderOpcodeTable[opcode].urgoOpcode == SVGA3D_SHADER_URGO_UNSUPPORTED) {
      return NULL;
   }
   return &g_SVGA3dShaderOpcodeTable[opcode];
}

bool
SVGA3dShader_ReadWords(SVGA3dShaderReader *reader, uint32_t byteCount, void *destination)
{
   /* Whole tokens, rounded up without wrapping, against the words left. */
   const uint32_t words = byteCount / 4 + (byteCount % 4 != 0);
   if ((reader->flags & SVGA3D_SHADER_READER_ERROR) == 0 &&
       (size_t)(reader->end - reader->current) < words) {
      reader->flags |= SVGA3D_SHADER_READER_ERROR;
   }
   if (reader->flags & SVGA3D_SHADER_READER_ERROR) {
      return false;
   }
   if (destination != NULL && byteCount != 0) {
      memcpy(destination, reader->current, byteCount);
   }
   reader->current += words;
   return true;
}

bool
SVGA3dShader_BeginRead(const uint32_t *tokens, uint32_t byteLength, bool isPixelShader,
                       SVGA3dShaderReader *reader)
{
   memset(reader, 0, sizeof *reader);
   if (byteLength <= 3) {
      reader->flags = SVGA3D_SHADER_READER_ERROR;
      return false;
   }
   reader->start = tokens;
   reader->end = tokens + byteLength / 4;
   reader->current = tokens + 1;
   reader->version = tokens[0];
   if (!SVGA3dShaderAccepted(reader->version, isPixelShader)) {
      reader->flags |= SVGA3D_SHADER_READER_ERROR;
      return false;
   }
   if (isPixelShader) {
      reader->flags |= SVGA3D_SHADER_READER_PIXEL;
   }
   return true;
}

namespace {

/*
 * Most tokens an ordinary instruction carries after its instruction token:
 * the destination and its relative token, the predicate, and four sources
 * with theirs. With that many words left no operand read can pass the end.
 */
constexpr size_t kMostOperandTokens = 11;

/*
 * The operand tokens of an ordinary instruction; the cursor lives in a
 * local and the reader is written back once. The unchecked form runs only
 * where kMostOperandTokens words are left, so that it returns the same as
 * the checked one without a bounds check per token.
 */
template <bool kChecked>
__attribute__((always_inline)) inline bool
SVGA3dShaderReadOperands(SVGA3dShaderReader *reader, const uint32_t *cur,
                         const uint32_t *const end, uint32_t *w, uint32_t dstCount,
                         uint32_t srcCount, uint32_t model, bool pixel)
{
#define SM1_NEXT(slot)                   \
   do {                                  \
      if (kChecked && cur == end) {      \
         goto overrun;                   \
      }                                  \
      (slot) = *cur++;                   \
   } while (0)

   if (dstCount != 0) {
      SM1_NEXT(w[1]);
      if (!pixel && SVGA3dShader_IsRelative(w[1])) {
         if (model < 0x0300) {
            /* Every later read fails: an instruction with nothing more is still returned. */
            reader->current = cur;
            reader->flags |= SVGA3D_SHADER_READER_ERROR;
            return ((w[0] >> 28) & 1) == 0 && srcCount == 0;
         }
         SM1_NEXT(w[2]);
      }
   }
   if ((w[0] >> 28) & 1) {
      SM1_NEXT(w[11]);
   }
   {
      const bool relativeTokens = model >= 0x0200;
      uint32_t *src = &w[3];
#define SM1_SOURCE()                                    \
   do {                                                 \
      SM1_NEXT(src[0]);                                 \
      if (SVGA3dShader_IsRelative(src[0])) {            \
         if (relativeTokens) {                          \
            SM1_NEXT(src[1]);                           \
         } else {                                       \
            src[1] = SVGA3D_SHADER_IMPLIED_RELATIVE;    \
         }                                              \
      }                                                 \
      src += 2;                                         \
   } while (0)
      /*
       * One case per count, so that the cursor moves by the branches
       * taken and not by arithmetic on the count loaded from the table:
       * the next instruction's reads need not wait for that load.
       */
      switch (srcCount) {
      case 4:
         SM1_SOURCE();
         [[fallthrough]];
      case 3:
         SM1_SOURCE();
         [[fallthrough]];
      case 2:
         SM1_SOURCE();
         [[fallthrough]];
      case 1:
         SM1_SOURCE();
         break;
      default:
         break;
      }
#undef SM1_SOURCE
   }
   reader->current = cur;
   return true;
#undef SM1_NEXT

overrun:
   reader->current = cur;
   reader->flags |= SVGA3D_SHADER_READER_ERROR;
   return false;
}

/*
 * What the fast path needs of an opcode's row in one byte: its counts,
 * whether its source count depends on the version, the token count of
 * dcl, def, defi and defb, and the rows without an instruction (which take
 * the full path).
 */
enum : uint8_t {
   PLAN_SRC_MASK = 0x7,
   PLAN_DST = 0x8,
   PLAN_VERSIONED = 0x10,
   PLAN_NO_ROW = 0x20,
   PLAN_TWO_TOKENS = 0x40,
   PLAN_FIVE_TOKENS = 0x80,
};

constexpr auto kPlans = [] {
   struct {
      uint8_t byOpcode[SVGA3DOP_LAST + 1] = {};
   } plans;
   for (uint32_t op = 0; op <= SVGA3DOP_LAST; op++) {
      const SVGA3dShaderOpcodeInfo &row = g_SVGA3dShaderOpcodeTable[op];
      uint8_t plan = (uint8_t)(row.srcCount | (row.dstCount != 0 ? PLAN_DST : 0));
      if (op == SVGA3DOP_SINCOS || op == SVGA3DOP_TEXCOORD || op == SVGA3DOP_TEX) {
         plan |= PLAN_VERSIONED;
      }
      if (op == SVGA3DOP_DCL || op == SVGA3DOP_DEFB) {
         plan = PLAN_TWO_TOKENS;
      } else if (op == SVGA3DOP_DEF || op == SVGA3DOP_DEFI) {
         plan = PLAN_FIVE_TOKENS;
      } else if (row.urgoOpcode == SVGA3D_SHADER_URGO_UNSUPPORTED) {
         plan = PLAN_NO_ROW;
      }
      if (row.srcCount > 4) {
         throw "an opcode row with more than four sources";   /* no such instruction */
      }
      plans.byOpcode[op] = plan;
   }
   return plans;
}();

/* The source count of an ordinary instruction in the reader's version. */
inline uint32_t
SVGA3dShaderSrcCount(uint32_t opcode, uint32_t tableCount, uint32_t model, bool pixel)
{
   if (opcode == SVGA3DOP_SINCOS && model >= 0x0300) {
      return 1;
   } else if (pixel && opcode == SVGA3DOP_TEX && model >= 0x0200) {
      return 2;
   } else if (pixel && model == 0x0104 &&
              (opcode == SVGA3DOP_TEXCOORD || opcode == SVGA3DOP_TEX)) {
      return 1;
   }
   return tableCount;
}

/* Every instruction, with a bounds check per token read. */
__attribute__((noinline)) bool
SVGA3dShaderReadTokenChecked(SVGA3dShaderReader *reader, SVGA3dShaderInstruction *instruction,
                             SVGA3dShaderOpcodeInfo *info)
{
   uint32_t *w = instruction->words;
   memset(instruction, 0, sizeof *instruction);
   const uint32_t *cur = reader->current;
   const uint32_t *const end = reader->end;
   if ((reader->flags & SVGA3D_SHADER_READER_ERROR) != 0 || cur == end) {
      memset(info, 0, sizeof *info);
      reader->flags |= SVGA3D_SHADER_READER_ERROR;
      return false;
   }
   w[0] = *cur++;
   const uint32_t opcode = SVGA3dShader_Opcode(w[0]);
   /* dcl and defb carry two tokens, def and defi five, and no operand info. */
   const uint32_t fixed = opcode == SVGA3DOP_DCL || opcode == SVGA3DOP_DEFB   ? 2
                          : opcode == SVGA3DOP_DEF || opcode == SVGA3DOP_DEFI ? 5
                                                                              : 0;
   if (opcode > SVGA3DOP_LAST || fixed != 0 ||
       g_SVGA3dShaderOpcodeTable[opcode].urgoOpcode == SVGA3D_SHADER_URGO_UNSUPPORTED) {
      memset(info, 0, sizeof *info);
      switch (opcode) {
      case SVGA3DOP_COMMENT:
         if ((size_t)(end - cur) < (w[0] >> 16)) {
            break;
         }
         reader->current = cur + (w[0] >> 16);
         return true;
      case SVGA3DOP_END:
         reader->current = cur;
         if (cur != end) {
            reader->flags |= SVGA3D_SHADER_READER_ERROR;
         }
         return false;
      case SVGA3DOP_PHASE:
         reader->current = cur;
         return true;
      default:
         if (fixed != 0 && (size_t)(end - cur) >= fixed) {
            memcpy(&w[1], cur, fixed * 4);
            reader->current = cur + fixed;
            return true;
         }
         break;
      }
      /* An overrun or an opcode without a row. */
      reader->current = cur;
      reader->flags |= SVGA3D_SHADER_READER_ERROR;
      return false;
   }

   const SVGA3dShaderOpcodeInfo *row = &g_SVGA3dShaderOpcodeTable[opcode];
   const uint32_t model = SVGA3dShaderModel(reader);
   const bool pixel = (reader->flags & SVGA3D_SHADER_READER_PIXEL) != 0;
   const uint32_t srcCount = SVGA3dShaderSrcCount(opcode, row->srcCount, model, pixel);
   *info = *row;
   info->srcCount = srcCount;
   return SVGA3dShaderReadOperands<true>(reader, cur, end, w, row->dstCount, srcCount, model,
                                         pixel);
}

} // namespace

/*
 * The forms a compiler writes most, where the longest instruction still
 * fits in the words left and no error is set, are read here without a
 * bounds check per token; everything else takes the checked path, which
 * returns the same for these forms.
 */
bool
SVGA3dShader_ReadToken(SVGA3dShaderReader *reader, SVGA3dShaderInstruction *instruction,
                       SVGA3dShaderOpcodeInfo *info)
{
   const uint32_t *cur = reader->current;
   const uint32_t *const end = reader->end;
   if ((reader->flags & SVGA3D_SHADER_READER_ERROR) == 0 &&
       (size_t)(end - cur) > kMostOperandTokens) {
      const uint32_t token = cur[0];
      const uint32_t opcode = SVGA3dShader_Opcode(token);
      uint32_t *w = instruction->words;
      if (opcode <= SVGA3DOP_LAST) {
         const uint8_t plan = kPlans.byOpcode[opcode];
         if ((plan & (PLAN_NO_ROW | PLAN_TWO_TOKENS | PLAN_FIVE_TOKENS)) == 0) {
            const uint32_t model = SVGA3dShaderModel(reader);
            const bool pixel = (reader->flags & SVGA3D_SHADER_READER_PIXEL) != 0;
            memset(instruction, 0, sizeof *instruction);
            w[0] = token;
            *info = g_SVGA3dShaderOpcodeTable[opcode];
            uint32_t srcCount = plan & PLAN_SRC_MASK;
            if (plan & PLAN_VERSIONED) {
               srcCount = SVGA3dShaderSrcCount(opcode, srcCount, model, pixel);
               info->srcCount = srcCount;
            }
            return SVGA3dShaderReadOperands<false>(reader, cur + 1, end, w,
                                                   (plan & PLAN_DST) != 0, srcCount, model,
                                                   pixel);
         }
         if (plan & (PLAN_TWO_TOKENS | PLAN_FIVE_TOKENS)) {
            memset(instruction, 0, sizeof *instruction);
            memset(info, 0, sizeof *info);
            w[0] = token;
            w[1] = cur[1];
            w[2] = cur[2];
            if (plan & PLAN_FIVE_TOKENS) {
               w[3] = cur[3];
               w[4] = cur[4];
               w[5] = cur[5];
               reader->current = cur + 6;
            } else {
               reader->current = cur + 3;
            }
            return true;
         }
      } else if (opcode == SVGA3DOP_COMMENT && (size_t)(end - cur - 1) >= (token >> 16)) {
         memset(instruction, 0, sizeof *instruction);
         memset(info, 0, sizeof *info);
         w[0] = token;
         reader->current = cur + 1 + (token >> 16);
         return true;
      }
   }
   return SVGA3dShaderReadTokenChecked(reader, instruction, info);
}
