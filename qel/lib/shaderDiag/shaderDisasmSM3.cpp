/*
 * shaderDisasmSM3.cpp --
 *
 *    Assembly text of a Direct3D 9 token stream (vs_1_0 to ps_3_0), one
 *    instruction per line. Diagnostics only: it never fails. Tokens
 *    missing at the end of a truncated stream read as 0, and unknown
 *    opcodes and register types print as placeholders, so a broken
 *    stream still shows where it breaks.
 */
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "dynbuf.h"
#include "log.h"
#include "shaderDiagText.h"
#include "shaderDisasm.h"
#include "shaderParseSM1.h"
#include "str.h"

namespace {

// Walks a Direct3D 9 token array once, front to back, and appends its text to one growing buffer.
// ShaderDisasmSM3_Text reads the version token, then loops over instruction tokens: declarations,
// constants and comments are handled in its switch, and the rest go through the opcode table to
// ShaderDisasmSM3_PrintInstruction. The walk record is shared by the helpers, and reading a token
// moves its cursor, so operands must be read in stream order and in the right number. One operand
// too many or too few makes the loop take the wrong token as the next instruction.
typedef struct ShaderDisasmSM3Walk {
   const uint32_t *cursor;
   // One past the last token. The cursor may reach it but must not pass it, since both the main
   // loop and ShaderDisasmSM3Next test with a plain less-than.
   const uint32_t *end;
   uint32_t version;
   // Stage and major version must be set before the first instruction is decoded: they decide
   // register names and whether a relative operand is followed by an extra token.
   bool pixel;
   uint32_t major;
   // Block depth in steps of two spaces. It is signed, so a stream that closes more blocks than it
   // opens goes below zero and simply prints no indent.
   int32_t indent;
   // Owns the listing until DynBuf_DetachString hands it to the caller of ShaderDisasmSM3_Text.
   DynBuf text;
} ShaderDisasmSM3Walk;

const char kLetters[] = "xyzw";

// Indexed by the low five bits of a usage token, which can reach 31, so a reader must check
// against 14 first.
const char *const kUsageSuffixes[14] = {
   "_position", "_blendweight", "_blendindices", "_normal", "_psize", "_texcoord",
   "_tangent", "_binormal", "_tessfactor", "_positiont", "_color", "_fog", "_depth",
   "_sample",
};

// Indexed by the comparison control, where 1 to 6 are valid. Entry 0 only keeps the others at
// their own number.
const char *const kCompareSuffixes[7] = {"_???", "_gt", "_eq", "_ge", "_lt", "_ne", "_le"};

/* One piece of at most 255 characters. */
void __attribute__((format(printf, 2, 3)))
ShaderDisasmSM3_Printf(ShaderDisasmSM3Walk *w, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   ShaderDiag_VAppend(&w->text, fmt, args);
   va_end(args);
}

/* The next token, or 0 once the array is exhausted. */
uint32_t
ShaderDisasmSM3Next(ShaderDisasmSM3Walk *w)
{
   // The cursor stays put at the end, so repeated reads on a truncated stream keep giving 0 and
   // the main loop still finishes.
   return w->cursor < w->end ? *w->cursor++ : 0;
}

// The usage sits in bits 0 to 4 and its index in bits 16 to 19. Index 0 is left out: 0x00000005
// gives _texcoord and 0x00010005 gives _texcoord1.
void
ShaderDisasmSM3_PrintUsage(ShaderDisasmSM3Walk *w, uint32_t usageToken)
{
   const uint32_t usage = usageToken & 0x1F, index = (usageToken >> 16) & 0xF;
   ShaderDisasmSM3_Printf(w, "%s", usage < 14 ? kUsageSuffixes[usage] : "_???");
   if (index != 0) {
      ShaderDisasmSM3_Printf(w, "%u", index);
   }
}

/* The relative form of a register: with aL, or with an address register's x. */
void
ShaderDisasmSM3_PrintRegisterIndex(ShaderDisasmSM3Walk *w, const char *prefix, uint32_t token,
                                   uint32_t rel)
{
   // The base number comes from the operand token and the address register from the extra word.
   // Constant 5 relative to address register 0 prints as c[a0.x+5], and relative to the loop
   // register as c[aL+5].
   if (SVGA3dShader_RegType(rel) == SVGA3DREG_LOOP) {
      ShaderDisasmSM3_Printf(w, "%s[aL+%u]", prefix, SVGA3dShader_RegNum(token));
   } else {
      ShaderDisasmSM3_Printf(w, "%s[a%u.x+%u]", prefix, SVGA3dShader_RegNum(rel),
                             SVGA3dShader_RegNum(token));
   }
}

/* hasRel: a relative-address word belongs to this register (it may read as 0). */
void
ShaderDisasmSM3_PrintRegister(ShaderDisasmSM3Walk *w, uint32_t token, bool hasRel, uint32_t rel)
{
   // Types with a fixed name or a limited range print and return inside the switch. The others set
   // the prefix and fall out to the common code below, so a new case must do one or the other, or
   // the prefix stays NULL.
   const uint32_t type = SVGA3dShader_RegType(token), num = SVGA3dShader_RegNum(token);
   const bool relative = SVGA3dShader_IsRelative(token);
   const char *plain = NULL;     /* prefix of the "%s%u" form */
   bool indexable = false;       /* takes the relative form */
   switch (type) {
   case SVGA3DREG_TEMP: plain = "r"; break;
   case SVGA3DREG_INPUT: plain = "v"; indexable = true; break;
   case SVGA3DREG_CONST: plain = "c"; indexable = true; break;
   case SVGA3DREG_ADDR:
      if (relative) {
         ShaderDisasmSM3_Printf(w, "t???");
         return;
      }
      // Vertex address registers and pixel texture registers share one type number, so only the
      // stage tells them apart.
      plain = w->pixel ? "t" : "a";
      break;
   case SVGA3DREG_RASTOUT:
      if (relative || num > 2) {
         ShaderDisasmSM3_Printf(w, "ro???");
      } else {
         ShaderDisasmSM3_Printf(w, "%s", num == 0 ? "oPos" : num == 1 ? "oFog" : "oPts");
      }
      return;
   case SVGA3DREG_ATTROUT:
      if (!relative && num > 1) {
         ShaderDisasmSM3_Printf(w, "oD???");
         return;
      }
      plain = "oD";
      break;
   case SVGA3DREG_TEXCRDOUT:
      // The same type number is a texture coordinate output before vertex model 3 and a general
      // output from there on. Only the general form may be indexed.
      if (w->pixel || w->major < 3) {
         plain = "oT";
      } else {
         plain = "o";
         indexable = true;
      }
      break;
   case SVGA3DREG_CONSTINT: plain = "i"; break;
   case SVGA3DREG_COLOROUT: plain = "oC"; break;
   case SVGA3DREG_DEPTHOUT:
      ShaderDisasmSM3_Printf(w, "%s", relative || num != 0 ? "oDepth???" : "oDepth");
      return;
   case SVGA3DREG_SAMPLER: plain = "s"; break;
   case SVGA3DREG_CONSTBOOL: plain = "b"; break;
   case SVGA3DREG_LOOP:
      ShaderDisasmSM3_Printf(w, "%s", relative || num != 0 ? "aL???" : "aL");
      return;
   case SVGA3DREG_MISCTYPE:
      if (relative || num > 1) {
         ShaderDisasmSM3_Printf(w, "misc???");
      } else {
         ShaderDisasmSM3_Printf(w, "%s", num == 0 ? "vPos" : "vFace");
      }
      return;
   case SVGA3DREG_LABEL: plain = "l"; break;
   case SVGA3DREG_PREDICATE: plain = "p"; break;
   default:
      ShaderDisasmSM3_Printf(w, "unk???");
      return;
   }
   // A relative operand needs both an indexable type and a caller that says a relative word
   // belongs to it. Declarations, constants and predicates pass false, so a relative bit there
   // prints ERROR.
   if (!relative) {
      ShaderDisasmSM3_Printf(w, "%s%u", plain, num);
   } else if (indexable && hasRel) {
      ShaderDisasmSM3_PrintRegisterIndex(w, plain, token, rel);
   } else {
      ShaderDisasmSM3_Printf(w, "ERROR");
   }
}

// Starts with the modifiers because they attach to the mnemonic already printed: saturate on r0
// with mask x continues mov as mov_sat r0.x. The space before the register is therefore written
// here and not by the caller.
void
ShaderDisasmSM3_PrintDst(ShaderDisasmSM3Walk *w, uint32_t token, bool hasRel, uint32_t rel)
{
   static const char *const kModifiers[4] = {"_sat", "_pp", "_centroid", "_???"};
   for (uint32_t bit = 0; bit < 4; bit++) {
      if ((token >> (20 + bit)) & 1) {
         ShaderDisasmSM3_Printf(w, "%s", kModifiers[bit]);
      }
   }
   // A four-bit two's complement power of two: 1 to 3 multiply by 2, 4 and 8, while 15, 14 and 13
   // stand for -1, -2 and -3 and divide by 2, 4 and 8.
   const uint32_t shift = (token >> 24) & 0xF;
   if (shift != 0) {
      const char *suffix = shift == 1    ? "_x2"
                           : shift == 2  ? "_x4"
                           : shift == 3  ? "_x8"
                           : shift == 13 ? "_d8"
                           : shift == 14 ? "_d4"
                           : shift == 15 ? "_d2"
                                         : "_???";
      ShaderDisasmSM3_Printf(w, "%s", suffix);
   }
   ShaderDisasmSM3_Printf(w, " ");
   ShaderDisasmSM3_PrintRegister(w, token, hasRel, rel);
   const uint32_t mask = (token >> 16) & 0xF;
   if (mask != 0xF) {
      // Room for the dot, four letters and the terminator. Mask 0xB has bits 0, 1 and 3 set and
      // gives .xyw; a full mask prints nothing.
      char letters[6] = ".";
      uint32_t n = 1;
      for (uint32_t c = 0; c < 4; c++) {
         if ((mask >> c) & 1) {
            letters[n++] = kLetters[c];
         }
      }
      letters[n] = '\0';
      ShaderDisasmSM3_Printf(w, "%s", letters);
   }
}

void
ShaderDisasmSM3_PrintSrc(ShaderDisasmSM3Walk *w, uint32_t token, bool hasRel, uint32_t rel)
{
   // One four-bit code combines negation with another modifier, so the text is split into a prefix
   // before the register and a suffix after it. Code 12, for instance, prints c0 as -c0_abs.
   const uint32_t modifier = (token >> 24) & 0xF;
   const char *prefix = "";
   if (modifier == 1 || modifier == 3 || modifier == 5 || modifier == 8 || modifier == 12) {
      prefix = "-";
   } else if (modifier == 13) {
      prefix = "!";
   } else if (modifier == 6) {
      prefix = "1-";
   }
   ShaderDisasmSM3_Printf(w, "%s", prefix);
   ShaderDisasmSM3_PrintRegister(w, token, hasRel, rel);
   const char *suffix = "";
   switch (modifier) {
   case 2: case 3: suffix = "_bias"; break;
   case 4: case 5: suffix = "_bx2"; break;
   case 7: case 8: suffix = "_x2"; break;
   case 9: suffix = "_dz"; break;
   case 10: suffix = "_dw"; break;
   case 11: case 12: suffix = "_abs"; break;
   case 14: case 15: suffix = "_???"; break;
   default: break;
   }
   ShaderDisasmSM3_Printf(w, "%s", suffix);
   const uint32_t swizzle = (token >> 16) & 0xFF;
   // 0xE4 is binary 11 10 01 00, which selects x, y, z, w in order from the low bits up, so it is
   // the identity and is not printed.
   if (swizzle == 0xE4) {
      return;
   }
   // These four values repeat one component in all four places, and a single letter is enough:
   // 0x55 prints .y.
   if (swizzle == 0x00 || swizzle == 0x55 || swizzle == 0xAA || swizzle == 0xFF) {
      ShaderDisasmSM3_Printf(w, ".%c", kLetters[swizzle & 3]);
      return;
   }
   // The first letter comes from the lowest two bits: 0x1B is binary 00 01 10 11 and prints .wzyx.
   ShaderDisasmSM3_Printf(w, ".%c%c%c%c", kLetters[swizzle & 3], kLetters[(swizzle >> 2) & 3],
                          kLetters[(swizzle >> 4) & 3], kLetters[(swizzle >> 6) & 3]);
}

void
ShaderDisasmSM3_PrintInstruction(ShaderDisasmSM3Walk *w, uint32_t inst,
                                 const SVGA3dShaderOpcodeInfo *row, uint32_t srcCount,
                                 const char *mnemonic)
{
   // Closing comes before the indent is printed and opening after it, so a row that does both
   // stands one level out and leaves the depth unchanged for what follows.
   w->indent -= row->closesBlock;
   for (int32_t i = 0; i < w->indent; i++) {
      ShaderDisasmSM3_Printf(w, "  ");
   }
   w->indent += row->opensBlock;

   // All operand tokens are read before any is printed, because the predicate follows the
   // destination in the stream but leads the line in the text. Both source arrays hold four
   // entries, so srcCount must not exceed 4.
   uint32_t dst = 0, dstRel = 0, pred = 0, src[4] = {0, 0, 0, 0}, srcRel[4] = {0, 0, 0, 0};
   if (row->dstCount != 0) {
      dst = ShaderDisasmSM3Next(w);
      // Only vertex model 3 and later has an extra word after a relative destination. Reading one
      // in another model would swallow the next operand.
      if (SVGA3dShader_IsRelative(dst) && !w->pixel && w->major >= 3) {
         dstRel = ShaderDisasmSM3Next(w);
      }
   }
   const bool predicated = (inst >> 28) & 1;
   if (predicated) {
      pred = ShaderDisasmSM3Next(w);
   }
   // Relative sources carry an extra word from vertex model 2 and pixel model 3 on. In vertex
   // model 1 there is none, so srcRel stays 0 and the operand prints with a0.x.
   const uint32_t relMajor = w->pixel ? 3 : 2;
   for (uint32_t i = 0; i < srcCount; i++) {
      src[i] = ShaderDisasmSM3Next(w);
      if (SVGA3dShader_IsRelative(src[i]) && w->major >= relMajor) {
         srcRel[i] = ShaderDisasmSM3Next(w);
      }
   }

   if (predicated) {
      ShaderDisasmSM3_Printf(w, "(");
      ShaderDisasmSM3_PrintSrc(w, pred, false, 0);
      ShaderDisasmSM3_Printf(w, ") ");
   }
   if ((inst >> 30) & 1) {
      ShaderDisasmSM3_Printf(w, "+");
   }
   ShaderDisasmSM3_Printf(w, "%s", mnemonic);
   const uint32_t opcode = SVGA3dShader_Opcode(inst), c = SVGA3dShader_Controls(inst);
   // The control bits mean a comparison for these three opcodes and projection or bias for the
   // texture load. For other opcodes a nonzero value has no name here and prints a placeholder.
   if (opcode == SVGA3DOP_IFC || opcode == SVGA3DOP_BREAKC || opcode == SVGA3DOP_SETP) {
      ShaderDisasmSM3_Printf(w, "%s", c >= 1 && c <= 6 ? kCompareSuffixes[c] : "_???");
   } else if (opcode == SVGA3DOP_TEX) {
      if (c != 0) {
         ShaderDisasmSM3_Printf(w, "%s", c == 1 ? "p" : c == 2 ? "b" : "???");
      }
   } else if (c != 0) {
      ShaderDisasmSM3_Printf(w, "_???");
   }
   if (row->dstCount != 0) {
      ShaderDisasmSM3_PrintDst(w, dst, true, dstRel);
   }
   for (uint32_t i = 0; i < srcCount; i++) {
      // Without a destination nothing has yet separated the mnemonic from its operands, so the
      // first source gets a space and the later ones a comma.
      ShaderDisasmSM3_Printf(w, "%s", i == 0 && row->dstCount == 0 ? " " : ", ");
      ShaderDisasmSM3_PrintSrc(w, src[i], true, srcRel[i]);
   }
   ShaderDisasmSM3_Printf(w, "\n");
}

void
ShaderDisasmSM3Declaration(ShaderDisasmSM3Walk *w)
{
   // The initialisers run from left to right, so the usage token is taken first and the register
   // token second, as they stand in the stream.
   const uint32_t usage = ShaderDisasmSM3Next(w), reg = ShaderDisasmSM3Next(w);
   const uint32_t type = SVGA3dShader_RegType(reg);
   ShaderDisasmSM3_Printf(w, "dcl");
   // The register type decides how the first token is read: for a sampler bits 27 to 30 hold the
   // texture kind, and for model 3 inputs and vertex outputs the token holds a usage. Other
   // registers print no suffix.
   if (type == SVGA3DREG_SAMPLER) {
      const uint32_t kind = (usage >> 27) & 0xF;
      ShaderDisasmSM3_Printf(w, "%s", kind == 2   ? "_2d"
                                      : kind == 3 ? "_cube"
                                      : kind == 4 ? "_volume"
                                                  : "_???");
   } else if ((type == SVGA3DREG_INPUT && w->major > 2) ||
              (type == SVGA3DREG_TEXCRDOUT && !w->pixel && w->major > 2)) {
      ShaderDisasmSM3_PrintUsage(w, usage);
   }
   ShaderDisasmSM3_PrintDst(w, reg, false, 0);
   ShaderDisasmSM3_Printf(w, "\n");
}

// Copies the bits unchanged into a float, since reading them through a cast pointer would break
// the aliasing rules.
float
ShaderDisasmSM3Float(uint32_t bits)
{
   float f;
   memcpy(&f, &bits, sizeof f);
   return f;
}

} // namespace

// Returns a string the caller must release with free, as ShaderDisasmSM3_Log does. An empty array
// still gives a version line, because the missing version token reads as 0 and prints vs_0_0.
char *
ShaderDisasmSM3_Text(const uint32_t *tokens,   // IN
                     uint32_t wordCount)       // IN
{
   ShaderDisasmSM3Walk walk;
   ShaderDisasmSM3Walk *w = &walk;
   w->cursor = tokens;
   w->end = tokens + wordCount;
   w->indent = 0;
   DynBuf_Init(&w->text);
   w->version = ShaderDisasmSM3Next(w);
   w->pixel = (w->version >> 16) == 0xFFFF;
   w->major = (w->version >> 8) & 0xFF;
   const uint32_t minor = w->version & 0xFF;
   ShaderDisasmSM3_Printf(w, "%s_%u_%u\n", w->pixel ? "ps" : "vs", w->major, minor);
   // Major and minor in one number that compares in version order, so 1.4 is 0x0104 and 2.0 is
   // 0x0200.
   const uint32_t model = w->major << 8 | minor;

   while (w->cursor < w->end) {
      const uint32_t inst = *w->cursor++;
      const uint32_t opcode = SVGA3dShader_Opcode(inst);
      switch (opcode) {
      case SVGA3DOP_DCL:
         ShaderDisasmSM3Declaration(w);
         continue;
      case SVGA3DOP_DEF: {
         const uint32_t reg = ShaderDisasmSM3Next(w);
         ShaderDisasmSM3_Printf(w, "def ");
         ShaderDisasmSM3_PrintRegister(w, reg, false, 0);
         float v[4];
         // Each value is read in its own step. As arguments of one call the reads could run in any
         // order and mix up the components.
         for (uint32_t i = 0; i < 4; i++) {
            v[i] = ShaderDisasmSM3Float(ShaderDisasmSM3Next(w));
         }
         ShaderDisasmSM3_Printf(w, ", %.9g, %.9g, %.9g, %.9g\n", (double)v[0], (double)v[1],
                                (double)v[2], (double)v[3]);
         continue;
      }
      case SVGA3DOP_DEFI: {
         const uint32_t reg = ShaderDisasmSM3Next(w);
         ShaderDisasmSM3_Printf(w, "defi ");
         ShaderDisasmSM3_PrintRegister(w, reg, false, 0);
         int32_t v[4];
         for (uint32_t i = 0; i < 4; i++) {
            v[i] = (int32_t)ShaderDisasmSM3Next(w);
         }
         ShaderDisasmSM3_Printf(w, ", %d, %d, %d, %d\n", v[0], v[1], v[2], v[3]);
         continue;
      }
      case SVGA3DOP_DEFB: {
         const uint32_t reg = ShaderDisasmSM3Next(w);
         ShaderDisasmSM3_Printf(w, "defb ");
         ShaderDisasmSM3_PrintRegister(w, reg, false, 0);
         // Only the low byte of the value word decides between TRUE and FALSE.
         ShaderDisasmSM3_Printf(w, ", %s\n", (ShaderDisasmSM3Next(w) & 0xFF) ? "TRUE" : "FALSE");
         continue;
      }
      case SVGA3DOP_PHASE:
         ShaderDisasmSM3_Printf(w, "phase\n");
         continue;
      case SVGA3DOP_COMMENT: {
         // The high half of the token is the comment length in tokens: 0x0003FFFE skips three. The
         // clamp to what is left keeps the cursor from passing the end on a truncated stream.
         const size_t skip = inst >> 16, left = (size_t)(w->end - w->cursor);
         w->cursor += skip < left ? skip : left;
         continue;
      }
      // Prints its line but does not leave the loop, which is bounded by the word count alone.
      case SVGA3DOP_END:
         ShaderDisasmSM3_Printf(w, "end\n");
         continue;
      default:
         break;
      }
      const SVGA3dShaderOpcodeInfo *row = SVGA3dShader_OpcodeInfo(opcode);
      if (row == NULL) {
         continue;   /* its operand tokens are taken as instructions */
      }
      // The table holds one source count per opcode, while a few opcodes take a different number
      // in later models. The adjusted count sets how many tokens are consumed, so it also decides
      // where the next instruction starts.
      uint32_t srcCount = row->srcCount;
      const char *mnemonic = row->mnemonic;
      if (opcode == SVGA3DOP_SINCOS && w->major >= 3) {
         srcCount = 1;
      } else if (opcode == SVGA3DOP_TEXCOORD && w->pixel && model >= 0x0104) {
         srcCount = 1;
      } else if (opcode == SVGA3DOP_TEX && w->pixel && model == 0x0104) {
         srcCount = 1;
      } else if (opcode == SVGA3DOP_TEX && w->pixel && model >= 0x0200) {
         srcCount = 2;
         mnemonic = "texld";
      }
      ShaderDisasmSM3_PrintInstruction(w, inst, row, srcCount, mnemonic);
   }
   return DynBuf_DetachString(&w->text);
}


void
ShaderDisasmSM3_Log(const uint32_t *tokens,   // IN
                    uint32_t wordCount)       // IN
{
   char *text = ShaderDisasmSM3_Text(tokens, wordCount);
   ShaderDiag_LogText(text);
   free(text);
}
