/*
 * shaderDisasmSM4.cpp --
 *
 *    The listing of a parsed shader-model 4/5 program: its signatures, its
 *    stage and version line, one line per instruction record. Diagnostics
 *    only (the GL renderer prints signatures with it); reads the records
 *    and the opcode table, never the tokens. Runs on the caller's thread.
 */
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "dynbuf.h"
#include "log.h"
#include "shaderDiagText.h"
#include "shaderDisasm.h"
#include "str.h"

namespace {

// Turns parsed shader-model 4/5 records into text by appending to one DynBuf. ShaderDisasmSM4_Text
// prints the signatures and the version line, then passes each record to
// ShaderDisasmSM4_PrintInstruction, which writes mnemonic, suffix, operands and declaration tails
// in a fixed order. The tables here turn numbers from the records into names, and a number outside
// its table prints as a placeholder. The records are only read, and the text functions return a
// string that the caller must free. ShaderDisasm_TokenArrayText stands apart and prints raw words
// as an array.
const char *const kOperandNames[41] = {
   "r", "v", "o", "x", "immediate32", "immediate64", "s", "t", "cb", "icb", "label", "vPrim",
   "oDepth", "null", "rasterizer", "oMask", "stream", "function_body", "function_table", "fp",
   "function_input", "function_output", "vOutputControlPointId", "vForkInstanceId",
   "vJoinInstanceId", "vicp", "vocp", "vpc", "vDomain", "this_pointer", "u", "g", "vThreadId",
   "vThreadGroupId", "vThreadIdInGroup", "vCoverageMask", "vThreadIdInGroupFlattened",
   "vInstanceId", "output_depth_greater_equal", "output_depth_less_equal", "cycle_counter",
};

// The size is repeated as a literal 13 at each use, and the other name tables follow the same
// pattern, so a new entry means changing the declaration and its callers together. A declared size
// larger than the list would leave null names.
const char *const kDimensionNames[13] = {
   "unknown", "buffer", "texture1d", "texture2d", "texture2dms", "texture3d", "texturecube",
   "texture1darray", "texture2darray", "texture2dmsarray", "texturecubearray", "raw_buffer",
   "structured_buffer",
};

const char *const kReturnTypeNames[10] = {
   "???", "unorm", "snorm", "sint", "uint", "float", "mixed", "double", "<continued>", "<unused>",
};

// Serves both the signature listing and the declaration tails, each with its own check against 23
// and its own text for a larger value.
const char *const kSystemValueNames[23] = {
   "undefined", "position", "clipDistance", "cullDistance", "renderTargetArrayIndex",
   "viewportArrayIndex", "vertexId", "primitiveId", "instanceId", "isFrontFace", "sampleIndex",
   "finalQuadUeq0EdgeTessFactor", "finalQuadVeq0EdgeTessFactor", "finalQuadUeq1EdgeTessFactor",
   "finalQuadVeq1EdgeTessFactor", "finalQuadUInsideTessFactor", "finalQuadVInsideTessFactor",
   "finalTriUeq0EdgeTessFactor", "finalTriVeq0EdgeTessFactor", "finalTriWeq0EdgeTessFactor",
   "finalTriInsideTessFactor", "finalLineDetailTessFactor", "finalLineDensityTessFactor",
};

const char *const kInterpolationNames[8] = {
   "undefined", "constant", "linear", "linearCentroid", "linearNoperspective",
   "linearNoperspectiveCentroid", "linearSample", "linearNoperspectiveSample",
};

// Entries 6 to 9 have no name and only keep the adjacency topologies at 10 to 13.
const char *const kTopologyNames[14] = {
   "undefined", "pointlist", "linelist", "linestrip", "trianglelist", "trianglestrip", "???",
   "???", "???", "???", "linelist_adj", "linestrip_adj", "trianglelist_adj",
   "trianglestrip_adj",
};

// Covers values 0 to 7 only. ShaderDisasmSM4_PrintDeclarationTail works out the patch names from 8
// upwards.
const char *const kPrimitiveNames[8] = {
   "undefined", "point", "line", "triangle", "unknown_4", "unknown_5", "line_adj",
   "triangle_adj",
};

const char *const kDomainNames[4] = {"undefined", "isoline", "tri", "quad"};
const char *const kPartitioningNames[5] = {"undefined", "integer", "pow2", "fractional_odd",
                                           "fractional_even"};
const char *const kTessOutputNames[5] = {"output_undefined", "output_point", "output_line",
                                         "output_triangle_cw", "output_triangle_ccw"};
const char *const kStageNames[6] = {"vs", "ps", "gs", "hs", "ds", "cs"};
const char kComponentLetters[] = "xyzw";

// Takes plain text of any length, without the 255-character limit of the formatted variant. The
// text must not be null, because its length is measured here.
void
ShaderDisasmSM4_Append(DynBuf *b, const char *text)
{
   (void)DynBuf_Append(b, text, strlen(text));
}

/* One fragment of at most 255 characters. */
void __attribute__((format(printf, 2, 3)))
ShaderDisasmSM4_Printf(DynBuf *b, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   ShaderDiag_VAppend(b, fmt, ap);
   va_end(ap);
}

/* A name from a table, or the text of fallback with the value. */
void
ShaderDisasmSM4_PrintName(DynBuf *b, const char *prefix, const char *const *names,
                          uint32_t count, uint32_t value, const char *fallback)
{
   // The prefix belongs to the known name only. A caller that needs a separator before the
   // fallback must put it into the fallback string, which is used as a format with one %u.
   if (value < count) {
      ShaderDisasmSM4_Append(b, prefix);
      ShaderDisasmSM4_Append(b, names[value]);
   } else {
      ShaderDisasmSM4_Printf(b, fallback, value);
   }
}

float
ShaderDisasmSM4_Float(uint32_t bits)
{
   float f;
   memcpy(&f, &bits, 4);
   return f;
}

void
ShaderDisasmSM4_PrintModifier(DynBuf *b, uint32_t modifier)
{
   // Codes 2 and 3 open an absolute-value bar that ShaderDisasmSM4_PrintComponents closes after
   // the component letters, so code 3 on r[1].x gives -|r[1].x|.
   static const char *const kPrefix[4] = {"", "-", "|", "-|"};
   if (modifier < 4) {
      ShaderDisasmSM4_Append(b, kPrefix[modifier]);
   } else {
      ShaderDisasmSM4_Printf(b, "(UNKNOWN_MODIFIER_%u)", modifier);
   }
}

void
ShaderDisasmSM4_PrintOperandType(DynBuf *b, uint32_t type)
{
   ShaderDisasmSM4_PrintName(b, "", kOperandNames, 41, type, "UNKNOWN_OPERAND_%u");
}

void
ShaderDisasmSM4_PrintComponents(DynBuf *b, const SM4OperandHeader *h)
{
   // The value 2 is a code for a four-component operand, not a count of two. Codes 0 and 1 print
   // no component suffix.
   if (h->numComponents == 2) {
      switch (h->selectionMode) {
      // Mode 0 is a write mask held as bits in the first swizzle entry: 5 has bits 0 and 2 set and
      // prints .xz.
      case 0:
         ShaderDisasmSM4_Append(b, ".");
         for (uint32_t c = 0; c < 4; c++) {
            if ((h->swizzle[0] >> c) & 1) {
               (void)DynBuf_Append(b, &kComponentLetters[c], 1);
            }
         }
         break;
      // Mode 1 names a source component for each of the four places, so 3, 2, 1, 0 prints .wzyx.
      // An entry above 3 prints a question mark, as indexing the letters with it would read the
      // wrong memory.
      case 1:
         ShaderDisasmSM4_Append(b, ".");
         for (uint32_t c = 0; c < 4; c++) {
            (void)DynBuf_Append(b, h->swizzle[c] <= 3 ? &kComponentLetters[h->swizzle[c]] : "?",
                                1);
         }
         break;
      // Mode 2 selects a single component, held as a number and not as a mask.
      case 2:
         ShaderDisasmSM4_Append(b, ".");
         (void)DynBuf_Append(b, h->swizzle[0] <= 3 ? &kComponentLetters[h->swizzle[0]] : "?", 1);
         break;
      default:
         ShaderDisasmSM4_Printf(b, ".UNEXPECTED_SELECTION_%u", h->selectionMode);
         break;
      }
   } else if (h->numComponents > 2) {
      ShaderDisasmSM4_Printf(b, ".UNEXPECTED_COMPONENTS_%u", h->numComponents);
   }
   // Closes the bar opened by the modifier prefix, so it has to come after the component text,
   // whichever branch wrote it.
   if (h->modifier == 2 || h->modifier == 3) {
      ShaderDisasmSM4_Append(b, "|");
   }
}

// Prints one bracketed index. Representation 0 is a plain number, 2 a register, and 3 a register
// plus a number: register 1 of type r with component x and offset 4 prints [r[1].x + 4].
void
ShaderDisasmSM4_PrintIndex(DynBuf *b, const SM4OperandIndex *ix)
{
   ShaderDisasmSM4_Append(b, "[");
   switch (ix->representation) {
   case 0:
      ShaderDisasmSM4_Printf(b, "%u", ix->immediate);
      break;
   case 2:
   case 3: {
      // The indexing register has plain numbers for its own indices, so this does not recurse into
      // another relative index.
      const SM4OperandHeader *r = &ix->relative;
      ShaderDisasmSM4_PrintModifier(b, r->modifier);
      if (r->type == SM4_OPERAND_IMM32) {
         ShaderDisasmSM4_Append(b, "UNEXPECTED_IMMEDIATE_OPERAND_TYPE");
      } else {
         ShaderDisasmSM4_PrintOperandType(b, r->type);
      }
      // A register with one dimension prints one bracket and one with two dimensions prints both,
      // the first index leading.
      if (r->indexDimension >= 1) {
         ShaderDisasmSM4_Printf(b, "[%u]", ix->relativeIndex0);
      }
      if (r->indexDimension == 2) {
         ShaderDisasmSM4_Printf(b, "[%u]", ix->relativeIndex1);
      }
      ShaderDisasmSM4_PrintComponents(b, r);
      if (ix->representation == 3) {
         ShaderDisasmSM4_Printf(b, " + %u", ix->immediate);
      }
      break;
   }
   default:
      ShaderDisasmSM4_Printf(b, "UNKNOWN_REPRESENTATION_%u", ix->representation);
      break;
   }
   ShaderDisasmSM4_Append(b, "]");
}

// The same words print differently by dataClass, which comes from the opcode row: 0xFFFFFFFF is
// 4294967295 in class 2 and -1 in class 3, and 0x3F800000 is 1 in class 1.
void
ShaderDisasmSM4_PrintImmediate(DynBuf *b, const SM4Operand *op, uint32_t dataClass)
{
   uint32_t w[4];
   for (uint32_t i = 0; i < 4; i++) {
      w[i] = ShaderParseSM4_ImmWord(op, i);
   }
   if (op->indexDimension != 0) {
      ShaderDisasmSM4_Printf(b, "UNKNOWN_IMMEDIATE_INDEX_%u", op->indexDimension);
      return;
   }
   const bool imm64 = op->type == SM4_OPERAND_IMM64;
   // Code 1 is a single value printed bare and code 2 is a vector printed in braces. Other codes
   // print a placeholder.
   if (op->numComponents == 1) {
      if (imm64) {
         ShaderDisasmSM4_Append(b, "UNEXPECTED_SCALAR_IMMEDIATE64");
         return;
      }
      switch (dataClass) {
      case 1: ShaderDisasmSM4_Printf(b, "%.9g", (double)ShaderDisasmSM4_Float(w[0])); break;
      case 2: ShaderDisasmSM4_Printf(b, "%u", w[0]); break;
      case 3: ShaderDisasmSM4_Printf(b, "%d", (int32_t)w[0]); break;
      default: ShaderDisasmSM4_Printf(b, "UNKNOWN_IMMEDIATE_TYPE_%u", dataClass); break;
      }
      return;
   }
   if (op->numComponents != 2) {
      ShaderDisasmSM4_Printf(b, "UNKNOWN_IMMEDIATE_COMPONENTS_%u", op->numComponents);
      return;
   }
   if (imm64) {
      if (dataClass == 4) {
         double d[2];
         // Words 0 and 1 form the first double and words 2 and 3 the second. Seventeen significant
         // digits are enough to get the same double back from the text.
         memcpy(&d[0], &w[0], 8);
         memcpy(&d[1], &w[2], 8);
         ShaderDisasmSM4_Printf(b, "{%.17g, %.17g}", d[0], d[1]);
      } else {
         ShaderDisasmSM4_Printf(b, "UNKNOWN_IMMEDIATE_TYPE_%u", dataClass);
      }
      return;
   }
   switch (dataClass) {
   case 1:
      ShaderDisasmSM4_Printf(b, "{%.9g, %.9g, %.9g, %.9g}", (double)ShaderDisasmSM4_Float(w[0]),
                             (double)ShaderDisasmSM4_Float(w[1]),
                             (double)ShaderDisasmSM4_Float(w[2]),
                             (double)ShaderDisasmSM4_Float(w[3]));
      break;
   case 2:
      ShaderDisasmSM4_Printf(b, "{%u, %u, %u, %u}", w[0], w[1], w[2], w[3]);
      break;
   case 3:
      ShaderDisasmSM4_Printf(b, "{%d, %d, %d, %d}", (int32_t)w[0], (int32_t)w[1], (int32_t)w[2],
                             (int32_t)w[3]);
      break;
   default:
      ShaderDisasmSM4_Printf(b, "UNKNOWN_IMMEDIATE_TYPE_%u", dataClass);
      break;
   }
}

// Handles destinations and sources alike: modifier, type name, indices, then components.
// Immediates leave early because their values take the place of all that follows.
void
ShaderDisasmSM4_PrintOperand(DynBuf *b, const SM4Operand *op, uint32_t dataClass)
{
   ShaderDisasmSM4_PrintModifier(b, op->modifier);
   if (op->type == SM4_OPERAND_IMM32 || op->type == SM4_OPERAND_IMM64) {
      ShaderDisasmSM4_PrintImmediate(b, op, dataClass);
      return;
   }
   ShaderDisasmSM4_PrintOperandType(b, op->type);
   // With more than two dimensions only the count is reported and no index entry is read.
   if (op->indexDimension > 2) {
      ShaderDisasmSM4_Printf(b, "[UNKNOWN_OPERAND_INDEX_%u]", op->indexDimension);
   } else {
      for (uint32_t d = 0; d < op->indexDimension; d++) {
         ShaderDisasmSM4_PrintIndex(b, &op->index[d]);
      }
   }
   // ShaderDisasmSM4_PrintComponents takes a header because indexing registers use it too. This
   // local is not cleared first, so any further field read there must also be copied here.
   SM4OperandHeader h;
   h.numComponents = op->numComponents;
   h.selectionMode = op->selectionMode;
   memcpy(h.swizzle, op->swizzle, sizeof h.swizzle);
   h.type = op->type;
   h.indexDimension = op->indexDimension;
   h.modifier = op->modifier;
   ShaderDisasmSM4_PrintComponents(b, &h);
}

// Prints the system value twice, as a name padded to 35 characters and as the number under
// semanticName, so a value without a name can still be identified.
void
ShaderDisasmSM4_PrintSignatureEntry(DynBuf *b, const SM4SignatureEntry *e)
{
   const char *name = e->systemValue < 23 ? kSystemValueNames[e->systemValue] : "???";
   ShaderDisasmSM4_Printf(b,
                          "  %35s: registerIndex=%u, semanticName=%2u, mask=0x%x, "
                          "componentType=%u, minPrecision=%u\n",
                          name, e->registerIndex, e->systemValue, e->mask, e->componentType,
                          e->minPrecision);
}

void
ShaderDisasmSM4_PrintReturnTypes(DynBuf *b, const uint32_t types[4])
{
   ShaderDisasmSM4_Append(b, ", {");
   for (uint32_t i = 0; i < 4; i++) {
      // From the second entry on, the fallback carries its own comma because
      // ShaderDisasmSM4_PrintName drops the prefix for an unknown value.
      ShaderDisasmSM4_PrintName(b, i > 0 ? ", " : "", kReturnTypeNames, 10, types[i],
                                i > 0 ? ", UNKNOWN_RETURN_TYPE_%u" : "UNKNOWN_RETURN_TYPE_%u");
   }
   ShaderDisasmSM4_Append(b, "}");
}

// Rebuilds a pointer stored across consecutive payload words: two of them where pointers are 64
// bits wide. It is copied because the words need not be aligned for a pointer. The data is only
// borrowed here, and callers check for null before reading it.
uint32_t *
ShaderDisasmSM4_Pointer(const uint32_t *payload)
{
   uint32_t *p;
   memcpy(&p, payload, sizeof p);
   return p;
}

/* Table A: the suffix right after the mnemonic. */
void
ShaderDisasmSM4_PrintSuffix(DynBuf *b, const SM4Instruction *inst)
{
   const uint32_t ctl = inst->control;
   switch (inst->opcode) {
   // For these opcodes the control value is the test on the operand: 0 prints _z and 1 prints _nz.
   case 3: case 5: case 8: case 13: case 31: case 63:
      if (ctl <= 1) {
         ShaderDisasmSM4_Append(b, ctl == 0 ? "_z" : "_nz");
      } else {
         ShaderDisasmSM4_Printf(b, "_UNKNOWN_TEST_%u", ctl);
      }
      return;
   case 53: {
      static const char *const kClass[4] = {"comment", "debuginfo", "opaque",
                                            "dcl_immediateConstantBuffer"};
      ShaderDisasmSM4_PrintName(b, " ", kClass, 4, ctl, " UNKNOWN_CLASS_%u");
      // Only class 3 lists its data: the pointer starts at payload word 1 and the word count is in
      // word 3. A line break comes before every sixteenth word, so 20 words print as a row of 16
      // and a row of 4.
      if (ctl == 3) {
         const uint32_t *data = ShaderDisasmSM4_Pointer(&inst->payload[1]);
         for (uint32_t i = 0; data != nullptr && i < inst->payload[3]; i++) {
            if (i % 16 == 0) {
               ShaderDisasmSM4_Append(b, "\n");
            }
            ShaderDisasmSM4_Printf(b, "%08x,", data[i]);
         }
      }
      return;
   }
   case 61: {
      static const char *const kResinfo[3] = {"", "_rcpFloat", "_uint"};
      ShaderDisasmSM4_PrintName(b, "", kResinfo, 3, ctl, "_UNKNOWN_RETURN_TYPE_%u");
      return;
   }
   case 106: {
      static const char *const kFlags[4] = {" refactoringAllowed", " enableDoublePrecisionFloatOps",
                                            " forceEarlyDepthStencil",
                                            " enableRawAndStructuredBuffers"};
      // Each flag has a byte of its own, and any nonzero byte sets it: 0x00000101 prints the first
      // two names.
      for (uint32_t i = 0; i < 4; i++) {
         if ((ctl >> (8 * i)) & 0xFF) {
            ShaderDisasmSM4_Append(b, kFlags[i]);
         }
      }
      return;
   }
   case 111: {
      static const char *const kSampleinfo[2] = {"", "_uint"};
      ShaderDisasmSM4_PrintName(b, "", kSampleinfo, 2, ctl, "_UNKNOWN_RETURN_TYPE_%u");
      return;
   }
   // For example 0x01000101 has bytes 0, 1 and 3 set and prints _ugroup_g_t.
   case 190:
      /* Bytes: 0 "_g", 1 "_t", 2 "_uglobal", 3 "_ugroup"; printed in this order. */
      if ((ctl >> 16) & 0xFF) ShaderDisasmSM4_Append(b, "_uglobal");
      if ((ctl >> 24) & 0xFF) ShaderDisasmSM4_Append(b, "_ugroup");
      if (ctl & 0xFF) ShaderDisasmSM4_Append(b, "_g");
      if ((ctl >> 8) & 0xFF) ShaderDisasmSM4_Append(b, "_t");
      return;
   default:
      // The saturate flag is looked at only for opcodes that have no suffix of their own above.
      if (inst->saturate) {
         ShaderDisasmSM4_Append(b, "_sat");
      }
      return;
   }
}

/* Table B: declaration tails after the operands. */
void
ShaderDisasmSM4_PrintDeclarationTail(DynBuf *b, const SM4Instruction *inst)
{
   // The control value and the payload words mean something different for each opcode, so they
   // must be read under the matching case only.
   const uint32_t ctl = inst->control;
   const uint32_t *pl = inst->payload;
   switch (inst->opcode) {
   case 88:
      ShaderDisasmSM4_PrintName(b, ", ", kDimensionNames, 13, ctl, ", UNKNOWN_DIMENSION_%u");
      // The two multisampled dimensions, texture2dms and texture2dmsarray, also show a sample
      // count from the low byte of the first payload word. The four return types follow in words 1
      // to 4.
      if (ctl == 4 || ctl == 9) {
         ShaderDisasmSM4_Printf(b, "(%u)", pl[0] & 0xFF);
      }
      ShaderDisasmSM4_PrintReturnTypes(b, &pl[1]);
      break;
   case 89: {
      static const char *const kAccess[2] = {"immediateIndexed", "dynamicIndexed"};
      ShaderDisasmSM4_PrintName(b, ", ", kAccess, 2, ctl, ", UNKNOWN_ACCESS_PATTERN_%u");
      break;
   }
   case 90: {
      static const char *const kMode[3] = {"default", "comparison", "mono"};
      ShaderDisasmSM4_PrintName(b, ", ", kMode, 3, ctl, ", UNKNOWN_MODE_%u");
      break;
   }
   case 91:
      ShaderDisasmSM4_Printf(b, ", %u", ctl);
      break;
   case 92:
      ShaderDisasmSM4_PrintName(b, " ", kTopologyNames, 14, ctl,
                                " UNKNOWN_PRIMITIVE_TOPOLOGY_%u");
      break;
   case 93:
      // Values 8 to 39 are patches of 1 to 32 control points, hence the 7 subtracted: 8 prints
      // patch1 and 39 prints patch32. Above that the raw number is shown.
      if (ctl < 8) {
         ShaderDisasmSM4_PrintName(b, " ", kPrimitiveNames, 8, ctl, "");
      } else if (ctl < 40) {
         ShaderDisasmSM4_Printf(b, " patch%u", ctl - 7);
      } else {
         ShaderDisasmSM4_Printf(b, " unknown_%u", ctl);
      }
      break;
   case 94: case 104: case 147: case 148: case 153: case 154: case 206:
      ShaderDisasmSM4_Printf(b, " %u", ctl);
      break;
   case 98: case 99: case 100:
      ShaderDisasmSM4_PrintName(b, ", ", kInterpolationNames, 8, ctl,
                                ", UNKNOWN_INTERPOLATION_%u");
      break;
   case 105:
      // With control 0 and payload 16 and 3 this prints x[0][16].xyz. The letters stop at four,
      // and a question mark marks a larger component count.
      ShaderDisasmSM4_Printf(b, " %s[%u][%u].", "x", ctl, pl[0]);
      for (uint32_t c = 0; c < pl[1] && c < 4; c++) {
         (void)DynBuf_Append(b, &kComponentLetters[c], 1);
      }
      if (pl[1] > 4) {
         ShaderDisasmSM4_Append(b, "?");
      }
      break;
   case 120:
      ShaderDisasmSM4_Printf(b, "[%d]", (int32_t)ctl);
      break;
   case 144:
      ShaderDisasmSM4_Printf(b, " fb%d", (int32_t)ctl);
      break;
   case 145: {
      // The first payload word is the number of ids and the pointer to them follows. A null
      // pointer prints an empty list.
      const uint32_t *ids = ShaderDisasmSM4_Pointer(&pl[1]);
      ShaderDisasmSM4_Printf(b, " ft%d = {", (int32_t)ctl);
      for (uint32_t i = 0; ids != nullptr && i < pl[0]; i++) {
         ShaderDisasmSM4_Printf(b, i > 0 ? ", fb%d" : "fb%d", (int32_t)ids[i]);
      }
      ShaderDisasmSM4_Append(b, "}");
      break;
   }
   case 146: {
      // Here the pointer comes after three plain words. The third is split: 0x00040002 puts 4 in
      // the first bracket and lists two ids. With 1 and 3 in the words before it the text is
      // fp1[4][3] = {ft5, ft6}, given ids 5 and 6.
      const uint32_t *ids = ShaderDisasmSM4_Pointer(&pl[3]);
      ShaderDisasmSM4_Printf(b, "%s fp%d[%d][%d] = {", (ctl & 0xFF) ? "_dynamicindexed" : "",
                             (int32_t)pl[0], (int32_t)(pl[2] >> 16), (int32_t)pl[1]);
      for (uint32_t i = 0; ids != nullptr && i < (pl[2] & 0xFFFF); i++) {
         ShaderDisasmSM4_Printf(b, i > 0 ? ", ft%d" : "ft%d", (int32_t)ids[i]);
      }
      ShaderDisasmSM4_Append(b, "}");
      break;
   }
   case 149:
      ShaderDisasmSM4_PrintName(b, " ", kDomainNames, 4, ctl, " UNKNOWN_DOMAIN_%u");
      break;
   case 150:
      ShaderDisasmSM4_PrintName(b, " ", kPartitioningNames, 5, ctl, " UNKNOWN_PARTITIONING_%u");
      break;
   case 151:
      ShaderDisasmSM4_PrintName(b, " ", kTessOutputNames, 5, ctl, " UNKNOWN_TESS_OUTPUT_%u");
      break;
   case 152:
      // The control value holds the bits of a float, not an integer: 0x42800000 prints 64.
      ShaderDisasmSM4_Printf(b, " %.9g", (double)ShaderDisasmSM4_Float(ctl));
      break;
   case 155:
      ShaderDisasmSM4_Printf(b, " %u %u %u", ctl, pl[0], pl[1]);
      break;
   case 156:
      // The control value is taken by the dimension here, so the flag comes from the payload,
      // unlike the next two cases, which read it from the control value.
      if (pl[0] & 0xFF) {
         ShaderDisasmSM4_Append(b, "_glc");
      }
      ShaderDisasmSM4_PrintName(b, ", ", kDimensionNames, 13, ctl, ", UNKNOWN_DIMENSION_%u");
      ShaderDisasmSM4_Append(b, ", {");
      ShaderDisasmSM4_PrintName(b, "", kReturnTypeNames, 10, pl[1], "UNKNOWN_RETURN_TYPE_%u");
      ShaderDisasmSM4_Append(b, "}");
      break;
   case 157:
      if (ctl & 0xFF) {
         ShaderDisasmSM4_Append(b, "_glc");
      }
      break;
   case 158:
      if (ctl & 0xFF) {
         ShaderDisasmSM4_Append(b, "_glc");
      }
      // The second byte is a separate flag, so both suffixes can appear. The number that belongs
      // to this opcode is added later by ShaderDisasmSM4_PrintSystemValueTail.
      if ((ctl >> 8) & 0xFF) {
         ShaderDisasmSM4_Append(b, "_opc");
      }
      break;
   default:
      break;
   }
}

/* Table C: system-value names, strides and counts. */
void
ShaderDisasmSM4_PrintSystemValueTail(DynBuf *b, const SM4Instruction *inst)
{
   switch (inst->opcode) {
   case 96: case 97: case 99: case 100: case 102: case 103:
      // The system value is in the sixth payload word. Opcodes 99 and 100 have already printed
      // their interpolation by now, so control 2 with system value 1 ends in ", linear, position".
      ShaderDisasmSM4_PrintName(b, ", ", kSystemValueNames, 23, inst->payload[5],
                                ", UNKNOWN_SYSTEM_NAME_%u");
      break;
   case 158:
      ShaderDisasmSM4_Printf(b, ", %u", inst->payload[0]);
      break;
   case 159:
   case 162:
      ShaderDisasmSM4_Printf(b, ", %u", inst->control);
      break;
   case 160:
      ShaderDisasmSM4_Printf(b, ", %u, %u", inst->control, inst->payload[0]);
      break;
   default:
      break;
   }
}

// Prints one record as one line. An opcode without a table row loses only its own line, since the
// records are already separated and the next one is not affected.
void
ShaderDisasmSM4_PrintInstruction(DynBuf *b, const SM4Program *program, const SM4Instruction *inst)
{
   const SM4OpcodeInfo *row = ShaderParseSM4_OpcodeInfo(inst->opcode, inst->control);
   if (row == nullptr) {
      ShaderDisasmSM4_Printf(b, "UNKNOWN_OPCODE_%u\n", inst->opcode);
      return;
   }
   ShaderDisasmSM4_Append(b, row->mnemonic);
   ShaderDisasmSM4_PrintSuffix(b, inst);
   // The offsets are signed and print only when at least one is nonzero, with all three shown
   // then.
   if (inst->offsetU != 0 || inst->offsetV != 0 || inst->offsetW != 0) {
      ShaderDisasmSM4_Printf(b, "_AOFFIMMI(%d, %d, %d)", inst->offsetU, inst->offsetV,
                             inst->offsetW);
   }
   // Counts destinations and sources together, so only the first operand of the line follows a
   // space, even when there is no destination.
   uint32_t n = 0;
   // The extra limits, 2 here and 5 for the sources, keep a larger count in the record from
   // reading past the operands handled here.
   for (uint32_t i = 0; i < inst->dstCount && i < 2; i++, n++) {
      ShaderDisasmSM4_Append(b, n == 0 ? " " : ", ");
      ShaderDisasmSM4_PrintOperand(b, &inst->dst[i], row->dataClass);
   }
   for (uint32_t i = 0; i < inst->srcCount && i < 5; i++, n++) {
      ShaderDisasmSM4_Append(b, n == 0 ? " " : ", ");
      ShaderDisasmSM4_PrintOperand(b, &inst->src[i], row->dataClass);
   }
   ShaderDisasmSM4_PrintDeclarationTail(b, inst);
   // Resource dimension and return types are added for version 50 alone. They come between the two
   // tails, so moving either call changes the order of the text.
   if (program->version == 50) {
      if (inst->hasResourceDim) {
         ShaderDisasmSM4_PrintName(b, ", ", kDimensionNames, 13, inst->resourceDim,
                                   ", UNKNOWN_DIMENSION_%u");
      }
      if (inst->hasReturnType) {
         ShaderDisasmSM4_PrintReturnTypes(b, inst->returnType);
      }
   }
   ShaderDisasmSM4_PrintSystemValueTail(b, inst);
   ShaderDisasmSM4_Append(b, "\n");
}

} // namespace


void
ShaderDisasmSM4_PrintSignatures(DynBuf *buffer,                   // IN/OUT
                                const SM4Signatures *signatures)  // IN
{
   // Gathers the three signature groups so that one loop prints them, in the order input, output,
   // patch constant.
   const struct {
      const char *heading;
      uint32_t count;
      const SM4SignatureEntry *entries;
   } sets[3] = {
      {"input signatures:\n", signatures->inputCount, signatures->inputs},
      {"output signatures:\n", signatures->outputCount, signatures->outputs},
      {"patch constant signatures:\n", signatures->patchConstantCount,
       signatures->patchConstants},
   };
   for (const auto &set : sets) {
      // An empty group, or one with a count but no entries, prints nothing at all, not even its
      // heading.
      if (set.count == 0 || set.entries == nullptr) {
         continue;
      }
      ShaderDisasmSM4_Append(buffer, set.heading);
      for (uint32_t i = 0; i < set.count; i++) {
         ShaderDisasmSM4_PrintSignatureEntry(buffer, &set.entries[i]);
      }
   }
}


// The program must not be null and stays the caller's. The returned string is separate from it and
// has to be released with free.
char *
ShaderDisasmSM4_Text(const SM4Program *program)   // IN
{
   DynBuf b;
   DynBuf_Init(&b);
   ShaderDisasmSM4_PrintSignatures(&b, &program->signatures);
   // The limit must match the size of kStageNames. A larger type prints its number and the listing
   // goes on.
   if (program->programType < 6) {
      ShaderDisasmSM4_Append(&b, kStageNames[program->programType]);
   } else {
      ShaderDisasmSM4_Printf(&b, "_UNKNOWN_SHADER_TYPE_%u", program->programType);
   }
   // The version is one decimal number, major times ten plus minor: 41 with stage vs gives vs_4_1.
   ShaderDisasmSM4_Printf(&b, "_%u_%u\n", program->version / 10, program->version % 10);
   for (uint32_t i = 0; i < program->instructionCount; i++) {
      ShaderDisasmSM4_PrintInstruction(&b, program, &program->instructions[i]);
   }
   return DynBuf_DetachString(&b);
}


void
ShaderDisasmSM4_Log(const SM4Program *program)   // IN
{
   // The text lives only for this call: it is built, logged and freed here, so logging must be
   // finished with it on return.
   char *text = ShaderDisasmSM4_Text(program);
   ShaderDiag_LogText(text);
   free(text);
}


// Does not interpret the words, so it works on any array, including one the parser cannot read.
// The caller frees the result. With a count of 0 the words are not touched and only the frame
// around the array is printed.
char *
ShaderDisasm_TokenArrayText(const uint32_t *words,   // IN
                            uint32_t count)          // IN
{
   DynBuf b;
   DynBuf_Init(&b);
   ShaderDisasmSM4_Append(&b, "binary\n[] = {");
   for (uint32_t i = 0; i < count; i++) {
      // Starts a new indented row before words 0, 6, 12 and so on, giving six words a row. Each
      // word is followed by a comma, the last one included.
      ShaderDisasmSM4_Printf(&b, "%s0x%08x,", i % 6 == 0 ? "\n   " : " ", words[i]);
   }
   ShaderDisasmSM4_Append(&b, "\n};\n");
   return DynBuf_DetachString(&b);
}
