/*
 * urgoPrint.cpp --
 *
 *    The URGO text printer: a visitor of the token walker that writes one
 *    line per token into a DynBuf. Nothing a token holds stops it: an
 *    index beyond a name table prints as its number, so a damaged program
 *    still prints as far as the walker reads it.
 */
#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "str.h"
#include "urgoPrint.h"
#include "vm_assert.h"

namespace {

// Each URGO token becomes one line of text: the walker calls the UrgoPrint_ callbacks in program
// order, and they append to the printer's one text buffer through UrgoPrintText, by way of
// UrgoPrint_Name and UrgoPrint_Format. The printer also carries the instruction number and the
// indentation depth from one instruction to the next, so instructions must arrive in program
// order. Whole programs go through UrgoPrint_Program, single tokens through a printer from
// UrgoPrint_Create. The name tables are indexed directly by the numbers in the token words, so the
// order of their entries is part of the format.
const char *const kStages[] = {"VERT", "FRAG", "GEOM", "HULL", "DOMA", "COMP"};
const char *const kFiles[] = {
   "NULL", "CONST", "IN", "OUT", "TEMP", "SAMP", "IMM", "IMMX", "TEMPX", "RES",
   "CONSTINT", "CONSTBOOL", "CB", "PRIMID", "CONSTSCRATCH", "OUTDEPTH", "RASTERIZER",
   "OUTPUT_COVERAGE_MASK", "OUTPUT_CONTROL_POINT_ID", "INPUT_FORK_INSTANCE_ID",
   "INPUT_DOMAIN_POINT", "INPUT_CONTROL_POINT", "STREAM", "INPUT_GS_INSTANCE_ID",
   "INPUT_PATCH_CONSTANT", "UAV", "INPUT_COVERAGE_MASK", "INPUT_JOIN_INSTANCE_ID",
   "OUTPUT_CONTROL_POINT", "OUTPUT_DEPTH_GREATER_EQUAL", "OUTPUT_DEPTH_LESS_EQUAL",
   "INPUT_THREAD_ID", "INPUT_THREAD_GROUP_ID", "INPUT_THREAD_ID_IN_GROUP",
   "INPUT_THREAD_ID_IN_GROUP_FLATTENED", "THREAD_GROUP_SHARED_MEMORY", "FUNCTION_BODY",
   "FUNCTION_TABLE", "INTERFACE", "THIS_POINTER",
};
const char *const kSections[] = {"DEFAULT", "HS_DECLS", "HS_CONTROL_POINT_PHASE",
                                 "HS_FORK_PHASE", "HS_JOIN_PHASE"};
const char *const kProperties[] = {
   "GS_INPUT_PRIMITIVE", "GS_OUTPUT_PRIMITIVE", "GS_MAX_OUTPUT_VERTICES", "INDEX_RANGE",
   "FS_KIND", "INPUT_CONTROL_POINT_COUNT", "OUTPUT_CONTROL_POINT_COUNT", "TESS_DOMAIN",
   "TESS_PARTITIONING", "TESS_OUTPUT_PRIMITIVE", "HS_MAX_TESS_FACTOR",
   "HS_FORK_INSTANCE_COUNT", "HS_JOIN_INSTANCE_COUNT", "GS_INSTANCE_COUNT",
   "REFACTORING_ALLOWED", "ENABLE_RAW_AND_STRUCTURED_BUFFERS",
   "ENABLE_DOUBLE_PRECISION_FLOAT_OPS", "FORCE_EARLY_DEPTH_STENCIL", "THREAD_GROUP_COUNT",
};
const char *const kImmTypes[] = {"FLT32", "UINT32", "INT32", "BOOL", "ARRAY32", "DOUBLE"};
const char *const kReturnTypes[] = {"UNORM", "SNORM", "SINT", "UINT", "FLOAT",
                                    "MIXED", "DOUBLE", "CONTINUED", "UNUSED"};
const char *const kDimensions[] = {"UNKNOWN", "1D", "2D", "3D", "CUBE", "1DARRAY", "2DARRAY",
                                   "BUFFER", "2DMS", "2DMSARRAY", "CUBEARRAY", "RAW_BUFFER",
                                   "STRUCTURED_BUFFER"};
const char *const kInterpolations[] = {"CONSTANT", "LINEAR", "PERSPECTIVE", "LINEAR_CENTROID",
                                       "LINEAR_SAMPLE", "PERSPECTIVE_CENTROID",
                                       "PERSPECTIVE_SAMPLE"};
const char *const kUavKinds[] = {"TYPED", "RAW", "STRUCTURED"};
const char *const kInputPrimitives[] = {
   "POINT", "LINE", "TRIANGLE", "LINE_ADJACENCY", "TRIANGLE_ADJACENCY",
   "PATCH_1", "PATCH_2", "PATCH_3", "PATCH_4", "PATCH_5", "PATCH_6", "PATCH_7", "PATCH_8",
   "PATCH_9", "PATCH_10", "PATCH_11", "PATCH_12", "PATCH_13", "PATCH_14", "PATCH_15",
   "PATCH_16", "PATCH_17", "PATCH_18", "PATCH_19", "PATCH_20", "PATCH_21", "PATCH_22",
   "PATCH_23", "PATCH_24", "PATCH_25", "PATCH_26", "PATCH_27", "PATCH_28", "PATCH_29",
   "PATCH_30", "PATCH_31", "PATCH_32",
};
const char *const kOutputTopologies[] = {"POINTS", "LINE_STRIP", "TRIANGLE_STRIP"};
const char *const kStreams[] = {"STREAM_0", "STREAM_1", "STREAM_2", "STREAM_3"};
const char *const kTessDomains[] = {"ISOLINE", "TRI", "QUAD"};
const char *const kTessPartitionings[] = {"INTEGER", "POW2", "FRACTIONAL_ODD",
                                          "FRACTIONAL_EVEN"};
const char *const kTessOutputPrimitives[] = {"POINT", "LINE", "TRIANGLE_CW", "TRIANGLE_CCW"};
const char *const kSemantics[] = {
   "POSITION", "COLOR", "FOG", "PSIZE", "GENERIC", "NORMAL", "PRIM_ID", "INSTANCEID",
   "BLENDWEIGHT", "BLENDINDICES", "TANGENT", "BINORMAL", "TESSFACTOR", "DEPTH", "SAMPLE",
   "VIEWPORTINDEX", "VERTEXID", "LAYER", "CLIP_DISTANCE", "CULL_DISTANCE", "IS_FRONTFACE",
   "FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR", "FINAL_QUAD_V_EQ_0_EDGE_TESSFACTOR",
   "FINAL_QUAD_U_EQ_1_EDGE_TESSFACTOR", "FINAL_QUAD_V_EQ_1_EDGE_TESSFACTOR",
   "FINAL_QUAD_U_INSIDE_TESSFACTOR", "FINAL_QUAD_V_INSIDE_TESSFACTOR",
   "FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR", "FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR",
   "FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR", "FINAL_TRI_INSIDE_TESSFACTOR",
   "FINAL_LINE_DETAIL_TESSFACTOR", "FINAL_LINE_DENSITY_TESSFACTOR",
};
const char *const kSystemValues[] = {
   "UNDEFINED", "POSITION", "CLIP_DISTANCE", "CULL_DISTANCE", "RENDER_TARGET_ARRAY_INDEX",
   "VIEWPORT_ARRAY_INDEX", "VERTEX_ID", "PRIMITIVE_ID", "INSTANCE_ID", "IS_FRONT_FACE",
   "SAMPLE_INDEX",
   "FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR", "FINAL_QUAD_V_EQ_0_EDGE_TESSFACTOR",
   "FINAL_QUAD_U_EQ_1_EDGE_TESSFACTOR", "FINAL_QUAD_V_EQ_1_EDGE_TESSFACTOR",
   "FINAL_QUAD_U_INSIDE_TESSFACTOR", "FINAL_QUAD_V_INSIDE_TESSFACTOR",
   "FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR", "FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR",
   "FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR", "FINAL_TRI_INSIDE_TESSFACTOR",
   "FINAL_LINE_DETAIL_TESSFACTOR", "FINAL_LINE_DENSITY_TESSFACTOR",
};

// Works only on a real array: with a pointer, sizeof would give the pointer's size and a wrong
// count. The count is what lets UrgoPrint_Name tell a known number from one beyond the table.
#define URGO_TABLE(t) {t, (uint32_t)(sizeof t / sizeof t[0])}

// These catch a dropped or added name, including two literals that merge because the comma between
// them is missing. They compare counts only, so two swapped names still build and print wrongly.
// The tables without an assert here have no such check.
static_assert(sizeof kFiles / sizeof kFiles[0] == URGO_FILE_COUNT, "40 register files");
static_assert(sizeof kSemantics / sizeof kSemantics[0] == URGO_SEM_NONE, "33 semantics");
static_assert(sizeof kSystemValues / sizeof kSystemValues[0] == 23, "23 system values");
static_assert(sizeof kInputPrimitives / sizeof kInputPrimitives[0] == 37, "37 primitives");

const char kComponents[] = "xyzw";

void
UrgoPrintText(UrgoPrinter *p, const char *s)
{
   DynBuf_Append(&p->text, s, strlen(s));
}

// Appends a write mask such as ".xz" for 0x5 (bits 0 and 2). A full mask prints nothing and an
// empty one prints a lone ".". Only the low four bits count, so callers may pass a shifted token
// word with other fields still above the mask. The buffer has room for the dot, the components and
// the terminator.
void
UrgoPrintMask(UrgoPrinter *p, uint32_t mask)
{
   mask &= 0xF;
   if (mask == 0xF) {
      return;
   }
   char s[6] = ".";
   uint32_t n = 1;
   for (uint32_t i = 0; i < 4; i++) {
      if (mask & (1u << i)) {
         s[n++] = kComponents[i];
      }
   }
   s[n] = '\0';
   UrgoPrintText(p, s);
}

// Sign-extends the low bits of value without relying on a signed shift: flipping the sign bit and
// then subtracting its weight maps the upper half of the range to negatives. With bits = 4, 0xF
// becomes 15 ^ 8 = 7, and 7 - 8 = -1, while 0x3 becomes 11 - 8 = 3. Bits above the field are
// dropped first, so callers need not mask. bits must be from 1 to 32.
int32_t
UrgoPrintSigned(uint32_t value, uint32_t bits)
{
   uint32_t sign = 1u << (bits - 1);
   value &= (sign << 1) - 1;
   return (int32_t)(value ^ sign) - (int32_t)sign;
}

/* An index: a plain number, or the relative form IN[TEMP[2].x+4]. */
void
UrgoPrintIndex(UrgoPrinter *p, bool relative, int32_t offset, const UrgoRelIndex *rel)
{
   UrgoPrintText(p, "[");
   if (!relative) {
      UrgoPrint_Format(p, "%d", offset);
   } else {
      UrgoPrint_Name(p, &urgoFileNames, rel->file);
      // The index register can itself have two dimensions. As with operands, the second index is
      // the outer one and so prints first.
      if (rel->hasIndex2) {
         UrgoPrint_Format(p, "[%d]", UrgoPrintSigned(rel->index2, 16));
      }
      UrgoPrint_Format(p, "[%d].%c", UrgoPrintSigned(rel->index, 15), kComponents[rel->component]);
      // %d supplies the minus sign of a negative offset, so only a positive one needs an explicit
      // "+". A zero offset is left out: TEMP[2].x rather than TEMP[2].x+0.
      if (offset > 0) {
         UrgoPrint_Format(p, "+%d", offset);
      } else if (offset < 0) {
         UrgoPrint_Format(p, "%d", offset);
      }
   }
   UrgoPrintText(p, "]");
}

/* FILE[outer][inner]: both operand records carry the same index fields. */
template <typename Record>
void
UrgoPrintReference(UrgoPrinter *p, const Record *r, int32_t inner)
{
   // The index in an operand's first word is the inner one, and the optional second index is the
   // outer one, so they print in the reverse of their order in the program: index 4 with index2 1
   // on file CB gives CB[1][4]. The caller passes inner already sign-extended because its width
   // differs, 16 bits for a destination and 15 for a source.
   UrgoPrint_Name(p, &urgoFileNames, r->file);
   if (r->hasIndex2) {
      UrgoPrintIndex(p, r->relative2, UrgoPrintSigned(r->index2, 16), &r->rel2Index);
   }
   UrgoPrintIndex(p, r->relative, inner, &r->relIndex);
}

void
UrgoPrintDst(UrgoPrinter *p, const UrgoDstRecord *d)
{
   UrgoPrintReference(p, d, UrgoPrintSigned(d->index, 16));
   UrgoPrintMask(p, d->mask);
}

void
UrgoPrintSrcReference(UrgoPrinter *p, const UrgoSrcRecord *s)
{
   UrgoPrintReference(p, s, UrgoPrintSigned(s->index, 15));
}

void
UrgoPrintSrc(UrgoPrinter *p, const UrgoSrcRecord *s)
{
   bool absolute = s->absolute;
   // The minus goes outside the bars, so an operand with both modifiers reads -|TEMP[0]|, the
   // negated absolute value. The closing bar comes after the swizzle, which keeps the swizzle
   // inside.
   if (s->negate) {
      UrgoPrintText(p, "-");
   }
   if (absolute) {
      UrgoPrintText(p, "|");
   }
   UrgoPrintSrcReference(p, s);
   uint32_t swizzle = s->swizzle;
   // The swizzle holds four 2-bit selectors, the lowest bits for the first component: 0x1B is 3,
   // 2, 1, 0 from the bottom up and prints .wzyx. The identity swizzle is left out, and a scalar
   // operand shows only its first selector.
   if (swizzle != URGO_SWIZZLE_IDENTITY) {
      if (s->scalar) {
         UrgoPrint_Format(p, ".%c", kComponents[swizzle & 3]);
      } else {
         UrgoPrint_Format(p, ".%c%c%c%c", kComponents[swizzle & 3],
                          kComponents[(swizzle >> 2) & 3], kComponents[(swizzle >> 4) & 3],
                          kComponents[(swizzle >> 6) & 3]);
      }
   }
   if (absolute) {
      UrgoPrintText(p, "|");
   }
}

void
UrgoPrintValue(UrgoPrinter *p, uint32_t type, uint32_t word)
{
   switch (type) {
   case URGO_IMM_FLT32: {
      float f;
      memcpy(&f, &word, sizeof f);
      // NaN and infinity print with their raw word, because the name alone would lose the sign and
      // the NaN payload: 0x7FC00000 prints as NaN(2143289344u). For other values, nine significant
      // digits are enough to get the same float back.
      if (isnan(f)) {
         UrgoPrint_Format(p, "NaN(%uu)", word);
      } else if (isinf(f)) {
         UrgoPrint_Format(p, "Inf(%uu)", word);
      } else {
         UrgoPrint_Format(p, "%.9g", (double)f);
      }
      break;
   }
   case URGO_IMM_INT32:
      UrgoPrint_Format(p, "%d", (int32_t)word);
      break;
   case URGO_IMM_BOOL:
      UrgoPrintText(p, word != 0 ? "true" : "false");
      break;
   // Also takes type numbers that have no name, so an unknown type still shows its words.
   default:
      UrgoPrint_Format(p, "%u", word);
      break;
   }
}

/* " {a, b, c, d}" of up to four values. */
void
UrgoPrintValues(UrgoPrinter *p, uint32_t type, const uint32_t *values, uint32_t count)
{
   UrgoPrintText(p, " {");
   if (type == URGO_IMM_DOUBLE) {
      // A double takes two words, low word first: the words 0 and 0x3FF00000 print as 1. Four
      // words make at most two doubles, and an odd last word is not printed because it has no
      // partner. The 17 digits are enough to get the same double back.
      for (uint32_t i = 0; i + 1 < count && i < 4; i += 2) {
         uint64_t bits = (uint64_t)values[i + 1] << 32 | values[i];
         double d;
         memcpy(&d, &bits, sizeof d);
         UrgoPrint_Format(p, i == 0 ? "%.17g" : ", %.17g", d);
      }
   } else {
      for (uint32_t i = 0; i < count && i < 4; i++) {
         if (i > 0) {
            UrgoPrintText(p, ", ");
         }
         UrgoPrintValue(p, type, values[i]);
      }
   }
   UrgoPrintText(p, "}");
}

// With collapse set, four equal types print once, as in ", FLOAT". Declarations ask for that and
// instructions do not, so an instruction that carries return types lists four of them.
void
UrgoPrintReturnTypes(UrgoPrinter *p, const uint32_t types[4], bool collapse)
{
   if (collapse && types[0] == types[1] && types[1] == types[2] && types[2] == types[3]) {
      UrgoPrintText(p, ", ");
      UrgoPrint_Name(p, &urgoReturnTypeNames, types[0]);
      return;
   }
   for (uint32_t i = 0; i < 4; i++) {
      UrgoPrintText(p, ", ");
      UrgoPrint_Name(p, &urgoReturnTypeNames, types[i]);
   }
}

/* Signed 2-bit fields of the opcode table's indentation byte. */
int32_t
UrgoPrintIndentField(uint32_t bits)
{
   // Two's complement in two bits: 0 and 1 stand for themselves, 2 is -2 and 3 is -1. Higher bits
   // are ignored, so the whole byte can be passed for the drop and the byte shifted right by 2 for
   // the rise, matching how UrgoOpcodeIndent packs them.
   return (bits & 2) ? (int32_t)(bits & 3) - 4 : (int32_t)(bits & 3);
}

const char *
UrgoPrintFinishToken(UrgoPrinter *p)
{
   // UrgoPrintText appends without a terminator, so one is added here before the buffer is handed
   // out as a C string. The pointer is into the printer's own buffer: it is good only until the
   // printer's next use or its destruction, and the caller must not free it.
   DynBuf_Append(&p->text, "", 1);
   return (const char *)DynBuf_Get(&p->text);
}

} // namespace

const UrgoNameTable urgoStageNames = URGO_TABLE(kStages);
const UrgoNameTable urgoFileNames = URGO_TABLE(kFiles);
const UrgoNameTable urgoSectionNames = URGO_TABLE(kSections);
const UrgoNameTable urgoPropertyNames = URGO_TABLE(kProperties);
const UrgoNameTable urgoImmTypeNames = URGO_TABLE(kImmTypes);
const UrgoNameTable urgoReturnTypeNames = URGO_TABLE(kReturnTypes);
const UrgoNameTable urgoDimensionNames = URGO_TABLE(kDimensions);
const UrgoNameTable urgoInterpolationNames = URGO_TABLE(kInterpolations);
const UrgoNameTable urgoUavKindNames = URGO_TABLE(kUavKinds);
const UrgoNameTable urgoInputPrimitiveNames = URGO_TABLE(kInputPrimitives);
const UrgoNameTable urgoOutputTopologyNames = URGO_TABLE(kOutputTopologies);
const UrgoNameTable urgoStreamNames = URGO_TABLE(kStreams);
const UrgoNameTable urgoTessDomainNames = URGO_TABLE(kTessDomains);
const UrgoNameTable urgoTessPartitioningNames = URGO_TABLE(kTessPartitionings);
const UrgoNameTable urgoTessOutputPrimitiveNames = URGO_TABLE(kTessOutputPrimitives);
const UrgoNameTable urgoSemanticNames = URGO_TABLE(kSemantics);
const UrgoNameTable urgoSystemValueNames = URGO_TABLE(kSystemValues);

void
UrgoPrint_Format(UrgoPrinter *printer, const char *fmt, ...)
{
   // One formatted piece is cut to 255 characters. That suits the numbers and short fields
   // formatted here; text of unbounded length belongs in UrgoPrintText, which has no such limit.
   char piece[256];
   va_list ap;
   va_start(ap, fmt);
   Str_Vsnprintf(piece, sizeof piece, fmt, ap);
   va_end(ap);
   piece[sizeof piece - 1] = '\0';
   UrgoPrintText(printer, piece);
}

void
UrgoPrint_Name(UrgoPrinter *printer, const UrgoNameTable *table, uint32_t index)
{
   // Numbers come straight from token fields that can be wider than the table, so this check is
   // what keeps the lookup inside the array. An unknown number prints as plain digits.
   if (index < table->count) {
      UrgoPrintText(printer, table->names[index]);
   } else {
      UrgoPrint_Format(printer, "%u", index);
   }
}

bool
UrgoPrint_Header(UrgoVisitor *visitor)
{
   // The cast works because visitor sits at the start of UrgoPrinter, and the other callbacks
   // depend on the same layout. Each callback must therefore be given the visitor of a real
   // UrgoPrinter, not a free-standing UrgoVisitor.
   UrgoPrinter *p = (UrgoPrinter *)visitor;
   UrgoPrint_Name(p, &urgoStageNames, visitor->stage);
   UrgoPrintText(p, "\n");
   const SM4Signatures *sig = p->signatures;
   if (sig != NULL) {
      struct {
         const char *kind;
         uint32_t count;
         const SM4SignatureEntry *entries;
      } lists[3] = {
         {"IN", sig->inputCount, sig->inputs},
         {"PC", sig->patchConstantCount, sig->patchConstants},
         {"OUT", sig->outputCount, sig->outputs},
      };
      // One line per signature entry, inputs first, then patch constants, then outputs. System
      // value 0 is left out of the line rather than printed as UNDEFINED.
      for (const auto &list : lists) {
         for (uint32_t i = 0; i < list.count; i++) {
            const SM4SignatureEntry *e = &list.entries[i];
            UrgoPrint_Format(p, "SIG %s[%u]", list.kind, e->registerIndex);
            UrgoPrintMask(p, e->mask);
            if (e->systemValue != 0) {
               UrgoPrintText(p, ", ");
               UrgoPrint_Name(p, &urgoSystemValueNames, e->systemValue);
            }
            UrgoPrintText(p, "\n");
         }
      }
   }
   return true;
}

bool
UrgoPrint_Section(UrgoVisitor *visitor, const UrgoToken *token)
{
   UrgoPrinter *p = (UrgoPrinter *)visitor;
   UrgoPrintText(p, "SECTION ");
   UrgoPrint_Name(p, &urgoSectionNames, token->word0 >> 3);
   UrgoPrintText(p, "\n");
   return true;
}

bool
UrgoPrint_Property(UrgoVisitor *visitor, const UrgoToken *token)
{
   UrgoPrinter *p = (UrgoPrinter *)visitor;
   uint32_t length = (token->word0 >> 3) & 0xFF;
   uint32_t id = (token->word0 >> 11) & 0xFF;
   // The length counts the token's first word too, so a length of 4 means three values. The clamp
   // keeps the loops below within the record's values array, even for a token that did not come
   // from the walker.
   uint32_t count = length > 1 ? length - 1 : 0;
   if (count > URGO_MAX_PROPERTY_VALUES) {
      count = URGO_MAX_PROPERTY_VALUES;
   }
   const uint32_t *v = token->property.values;
   UrgoPrintText(p, "PROPERTY ");
   UrgoPrint_Name(p, &urgoPropertyNames, id);
   if (length > 1) {
      UrgoPrintText(p, " ");
   }
   if (id == URGO_PROP_INDEX_RANGE) {
      // An index range needs all four values; with fewer, only the property's name prints. The
      // first word packs the file in its low 27 bits, the mask in bits 27 to 30, and in bit 31
      // whether an outer index comes before the first register. The last value is a register
      // count, so first 2 and count 3 print as [2..4].
      if (count >= 4) {
         UrgoPrint_Name(p, &urgoFileNames, v[0] & 0x7FFFFFF);
         uint32_t first = v[1];
         if (v[0] >> 31) {
            UrgoPrint_Format(p, "[%u]", v[1]);
            first = v[2];
         }
         UrgoPrint_Format(p, "[%u..%u]", first, first + v[3] - 1);
         UrgoPrintMask(p, v[0] >> 27);
      }
   } else {
      for (uint32_t i = 0; i < count; i++) {
         if (i > 0) {
            UrgoPrintText(p, ", ");
         }
         switch (id) {
         case URGO_PROP_GS_INPUT_PRIMITIVE:
            UrgoPrint_Name(p, &urgoInputPrimitiveNames, v[i]);
            break;
         case URGO_PROP_GS_OUTPUT_PRIMITIVE:
            // The first value is the output topology, and the ones after it are streams.
            UrgoPrint_Name(p, i == 0 ? &urgoOutputTopologyNames : &urgoStreamNames, v[i]);
            break;
         case URGO_PROP_TESS_DOMAIN:
            UrgoPrint_Name(p, &urgoTessDomainNames, v[i]);
            break;
         case URGO_PROP_TESS_PARTITIONING:
            UrgoPrint_Name(p, &urgoTessPartitioningNames, v[i]);
            break;
         case URGO_PROP_TESS_OUTPUT_PRIMITIVE:
            UrgoPrint_Name(p, &urgoTessOutputPrimitiveNames, v[i]);
            break;
         case URGO_PROP_HS_MAX_TESS_FACTOR: {
            float f;
            memcpy(&f, &v[i], sizeof f);
            UrgoPrint_Format(p, "%.9g", (double)f);
            break;
         }
         default:
            UrgoPrint_Format(p, "%d", (int32_t)v[i]);
            break;
         }
      }
   }
   UrgoPrintText(p, "\n");
   return true;
}

bool
UrgoPrint_Immediate(UrgoVisitor *visitor, const UrgoToken *token)
{
   UrgoPrinter *p = (UrgoPrinter *)visitor;
   uint32_t type = (token->word0 >> 18) & 0xF;
   UrgoPrintText(p, "IMM ");
   UrgoPrint_Name(p, &urgoImmTypeNames, type);
   const uint32_t *values = token->imm.values;
   uint32_t count = token->imm.count;
   if (type == URGO_IMM_ARRAY32) {
      UrgoPrintText(p, " {");
      // Rows of four words, each on its own line, as unsigned numbers since the array gives no
      // element type here: six words make a row of four and a row of two. Other immediate types go
      // through a single UrgoPrintValues call, which shows four words at most.
      for (uint32_t i = 0; i < count; i += 4) {
         UrgoPrintText(p, "\n");
         UrgoPrintValues(p, URGO_IMM_UINT32, values + i, count - i < 4 ? count - i : 4);
      }
      UrgoPrintText(p, " }");
   } else {
      UrgoPrintValues(p, type, values, count);
   }
   UrgoPrintText(p, "\n");
   return true;
}

bool
UrgoPrint_Declaration(UrgoVisitor *visitor, const UrgoToken *token)
{
   UrgoPrinter *p = (UrgoPrinter *)visitor;
   const UrgoTokenDcl *d = &token->dcl;
   uint32_t w = token->word0;
   uint32_t file = d->file;
   UrgoPrintText(p, "DCL ");
   UrgoPrint_Name(p, &urgoFileNames, file);
   // A geometry shader's inputs carry an extra dimension for the vertex, shown as empty brackets.
   // The stage comes from the visitor, set by the walker before the first callback or by
   // UrgoPrint_Create, so a wrong stage there changes this text and the interpolation below.
   if (file == URGO_FILE_IN && visitor->stage == URGO_STAGE_GEOM) {
      UrgoPrintText(p, "[]");
   }
   if (w & (1u << 25)) {
      UrgoPrint_Format(p, "[%d]", (int)(d->array & 0xFFFF));
   }
   // The low half is the first register and the high half the last, both inclusive: 0x00030001
   // prints [1..3], and 0x00020002 prints just [2].
   uint32_t first = d->range & 0xFFFF;
   uint32_t last = d->range >> 16;
   if (first != last) {
      UrgoPrint_Format(p, "[%d..%d]", (int)first, (int)last);
   } else {
      UrgoPrint_Format(p, "[%d]", (int)first);
   }
   UrgoPrintMask(p, w >> 16);
   bool hasSemantic = (w >> 26) & 1;
   if (hasSemantic) {
      uint32_t semantic = d->semantic & 0xFF;
      uint32_t index = (d->semantic >> 8) & 0xFFFF;
      UrgoPrintText(p, ", ");
      UrgoPrint_Name(p, &urgoSemanticNames, semantic);
      // Index 0 is implied for most semantics, so POSITION prints bare, but GENERIC has no meaning
      // without its number and prints as GENERIC[0].
      if (index != 0 || semantic == URGO_SEM_GENERIC) {
         UrgoPrint_Format(p, "[%u]", index);
      }
   }
   switch (file) {
   case URGO_FILE_RES: {
      uint32_t r = d->resource;
      bool raw = (r >> 30) & 1;
      bool structured = (r >> 31) & 1;
      // Only one of the two bits set means raw or structured; neither or both prints as TYPED.
      // valueA is read from the program for every resource but shown only for a structured one.
      if (raw && !structured) {
         UrgoPrintText(p, ", RAW");
      } else if (structured && !raw) {
         UrgoPrint_Format(p, ", STRUCTURED, %u", d->valueA);
      } else {
         UrgoPrintText(p, ", TYPED");
      }
      uint32_t dim = r & 0xFF;
      UrgoPrintText(p, ", ");
      UrgoPrint_Name(p, &urgoDimensionNames, dim);
      if (dim == URGO_DIM_2DMS || dim == URGO_DIM_2DMSARRAY) {
         UrgoPrint_Format(p, ", %u", (r >> 25) & 0x1F);
      }
      // The fourth type's field is one bit wider than the others, filling the word up to the
      // sample count at bit 25.
      uint32_t types[4] = {(r >> 8) & 0xF, (r >> 12) & 0xF, (r >> 16) & 0xF, (r >> 20) & 0x1F};
      UrgoPrintReturnTypes(p, types, true);
      break;
   }
   case URGO_FILE_UAV: {
      uint32_t u = d->uav;
      uint32_t kind = u & 0xF;
      UrgoPrintText(p, ", ");
      UrgoPrint_Name(p, &urgoUavKindNames, kind);
      if (kind == URGO_UAV_TYPED) {
         UrgoPrintText(p, ", ");
         UrgoPrint_Name(p, &urgoDimensionNames, (u >> 4) & 0xFF);
         UrgoPrintText(p, ", ");
         UrgoPrint_Name(p, &urgoReturnTypeNames, (u >> 12) & 0xF);
      } else if (kind == URGO_UAV_STRUCTURED) {
         UrgoPrint_Format(p, ", %u", d->valueA);
      }
      if (u & (1u << 16)) {
         UrgoPrintText(p, ", GLC");
      }
      if (u & (1u << 17)) {
         UrgoPrintText(p, ", OPC");
      }
      break;
   }
   case URGO_FILE_THREAD_GROUP_SHARED_MEMORY:
      if ((d->sharedKind & 0xF) == 0) {
         UrgoPrint_Format(p, ", %u", d->valueA);
      } else {
         UrgoPrint_Format(p, ", %u, %u", d->valueA, d->valueB);
      }
      break;
   case URGO_FILE_FUNCTION_TABLE:
   case URGO_FILE_INTERFACE:
      if (file == URGO_FILE_INTERFACE) {
         UrgoPrint_Format(p, "[%d][%d]", (int)d->interfaceDim1, (int)d->interfaceDim2);
         if (d->interfaceDynamic != 0) {
            UrgoPrintText(p, "_DI");
         }
      }
      UrgoPrintText(p, " = {");
      // For these two files valueA is the number of ids, and ids points into the program itself
      // rather than at a copy, so the program's words must outlive the token. The NULL test covers
      // a token record whose ids were never set.
      for (uint32_t i = 0; d->ids != NULL && i < d->valueA; i++) {
         UrgoPrint_Format(p, i == 0 ? "%d" : ", %d", (int)d->ids[i]);
      }
      UrgoPrintText(p, "}");
      break;
   default:
      break;
   }
   if (file == URGO_FILE_IN && visitor->stage == URGO_STAGE_FRAG) {
      UrgoPrintText(p, ", ");
      UrgoPrint_Name(p, &urgoInterpolationNames, (w >> 20) & 0xF);
   }
   if (w & (1u << 24)) {
      UrgoPrintText(p, ", COMPARISON");
   }
   if (w & (1u << 27)) {
      UrgoPrintText(p, ", INVARIANT");
   }
   if (w >> 28) {
      UrgoPrintText(p, ", CYLWRAP_");
      for (uint32_t i = 0; i < 4; i++) {
         if (w & (1u << (28 + i))) {
            UrgoPrint_Format(p, "%c", "XYZW"[i]);
         }
      }
   }
   if (hasSemantic) {
      // Stream 0 is the default and is not printed.
      uint32_t stream = (d->semantic >> 24) & 3;
      if (stream != 0) {
         UrgoPrintText(p, ", ");
         UrgoPrint_Name(p, &urgoStreamNames, stream);
      }
   }
   UrgoPrintText(p, "\n");
   return true;
}

bool
UrgoPrint_Instruction(UrgoVisitor *visitor, const UrgoToken *token)
{
   UrgoPrinter *p = (UrgoPrinter *)visitor;
   const UrgoTokenInst *inst = &token->inst;
   uint32_t w = token->word0;
   uint32_t opcode = inst->opcode;
   const UrgoOpcodeInfo *info = UrgoOpcode_Info(opcode);

   UrgoPrint_Format(p, "%3u: ", p->instNumber);
   p->instNumber++;
   uint32_t indentBits = info != NULL ? info->indent : 0;
   // The drop applies before the line is printed and the rise after it, so an opcode with drop 1
   // and rise 1 stands one level left of the lines around it and leaves the depth as it was. The
   // depth may go below zero in an unbalanced program; the loop then prints no indentation. An
   // unknown opcode leaves the depth alone.
   p->indent -= UrgoPrintIndentField(indentBits);
   for (int32_t i = 0; i < p->indent; i++) {
      UrgoPrintText(p, "  ");
   }
   p->indent += UrgoPrintIndentField(indentBits >> 2);

   if (info != NULL) {
      UrgoPrintText(p, info->name);
   } else {
      UrgoPrint_Format(p, "%u", opcode);
   }
   if (opcode == URGO_OP_BREAKC || opcode == URGO_OP_UIF || opcode == URGO_OP_DISCARDC) {
      UrgoPrintText(p, (w & (1u << 28)) ? "_NZ" : "_Z");
   }
   if (w & (1u << 19)) {
      UrgoPrintText(p, "_SAT");
   }
   // Bit 31 of the first word says whether the extra-flags word is present, so it is tested before
   // the flags are read; the BGNSUB case below does the same.
   if (opcode == URGO_OP_SYNC && (w & (1u << 31))) {
      static const char *const kSyncFlags[] = {"_UGLOBAL", "_UGROUP", "_G", "_T"};
      for (uint32_t i = 0; i < 4; i++) {
         if (inst->extraFlags & (1u << i)) {
            UrgoPrintText(p, kSyncFlags[i]);
         }
      }
   }

   uint32_t ndst = inst->dstCount;
   uint32_t nsrc = inst->srcCount;
   // The record keeps the counts as the token states them, up to 3 destinations and 15 sources,
   // but stores only as many operands as its arrays hold. Without the clamps the loops would read
   // past those arrays.
   if (ndst > URGO_MAX_DST) {
      ndst = URGO_MAX_DST;
   }
   if (nsrc > URGO_MAX_SRC) {
      nsrc = URGO_MAX_SRC;
   }
   for (uint32_t i = 0; i < ndst; i++) {
      UrgoPrintText(p, i == 0 ? " " : ", ");
      UrgoPrintDst(p, &inst->dst[i]);
   }
   // A function body's source names the body rather than a value, so it prints as a plain
   // reference, without sign, bars or swizzle.
   if (opcode == URGO_OP_BGNSUB && (w & (1u << 31)) && (inst->extraFlags & 0x10)) {
      UrgoPrintText(p, "_FUNCTION_BODY ");
      if (nsrc > 0) {
         UrgoPrintSrcReference(p, &inst->src[0]);
      }
   } else {
      for (uint32_t i = 0; i < nsrc; i++) {
         UrgoPrintText(p, (i == 0 && ndst == 0) ? " " : ", ");
         UrgoPrintSrc(p, &inst->src[i]);
      }
   }
   // Three signed 4-bit offsets, x lowest: 0x01F prints as (-1,1,0). An offsets word that holds
   // only zeros is left out.
   if ((w & (1u << 27)) && (inst->texelOffsets & 0xFFF) != 0) {
      uint32_t o = inst->texelOffsets;
      UrgoPrint_Format(p, ", (%d,%d,%d)", UrgoPrintSigned(o, 4), UrgoPrintSigned(o >> 4, 4),
                       UrgoPrintSigned(o >> 8, 4));
   }
   if (w & (1u << 30)) {
      UrgoPrintText(p, ", ");
      UrgoPrint_Name(p, &urgoDimensionNames, inst->resourceDim & 0xF);
      if (w & (1u << 29)) {
         uint32_t r = inst->returnTypes;
         uint32_t types[4] = {r & 0xF, (r >> 4) & 0xF, (r >> 8) & 0xF, (r >> 12) & 0xF};
         UrgoPrintReturnTypes(p, types, false);
      }
   }
   if (opcode == URGO_OP_CAL || opcode == URGO_OP_CALLC) {
      // Only the low 24 bits of the label word are the label number.
      UrgoPrint_Format(p, " :%u", inst->label & 0xFFFFFF);
   }
   UrgoPrintText(p, "\n");
   return true;
}

char *
UrgoPrint_Program(const uint32_t *words, const SM4Signatures *signatures)
{
   // A NULL program gives NULL; otherwise the result is a string the caller releases with free.
   // The walk's result is ignored on purpose of keeping partial output: a malformed program yields
   // the lines before the bad token, and one whose header is rejected yields no lines.
   if (words == NULL) {
      return NULL;
   }
   UrgoPrinter p;
   // Clearing starts the instruction count and indentation at zero and leaves the visitor's end
   // callback NULL, which the walker skips.
   memset(&p, 0, sizeof p);
   p.visitor.begin = UrgoPrint_Header;
   p.visitor.inst = UrgoPrint_Instruction;
   p.visitor.dcl = UrgoPrint_Declaration;
   p.visitor.imm = UrgoPrint_Immediate;
   p.visitor.property = UrgoPrint_Property;
   // Having a section callback makes the walker decode every token instead of stepping over some.
   p.visitor.section = UrgoPrint_Section;
   p.signatures = signatures;
   DynBuf_Init(&p.text);
   (void)UrgoParse_Walk(words, &p.visitor);
   return DynBuf_DetachString(&p.text);
}

char *
UrgoPrint_ProgramPlain(const uint32_t *words)
{
   return UrgoPrint_Program(words, NULL);
}

void
UrgoPrint_LogWithSignatures(const uint32_t *words, const SM4Signatures *signatures)
{
   char *text = UrgoPrint_Program(words, signatures);
   if (text == NULL) {
      return;
   }
   if (strlen(text) > Log_GetMaxMessageLength()) {
      /* One call per line: the log would cut a longer message. */
      const char *line = text;
      while (*line != '\0') {
         const char *nl = strchr(line, '\n');
         // The newline is kept as part of its line, so line += n lands on the start of the next
         // one. A last line without a newline runs to the end of the string, which also ends the
         // loop.
         size_t n = nl != NULL ? (size_t)(nl - line) + 1 : strlen(line);
         Log_Info("%.*s", (int)n, line);
         line += n;
      }
   } else {
      Log_Info("%s", text);
   }
   free(text);
}

void
UrgoPrint_Log(const uint32_t *words)
{
   UrgoPrint_LogWithSignatures(words, NULL);
}

UrgoPrinter *
UrgoPrint_Create(uint32_t stage)
{
   UrgoPrinter *p = (UrgoPrinter *)calloc(1, sizeof *p);
   VERIFY(p != NULL);
   DynBuf_Init(&p->text);
   // No walker runs for a printer made here, so the stage that UrgoParse_Walk would set must be
   // given by the caller.
   p->visitor.stage = stage;
   return p;
}

void
UrgoPrint_Destroy(UrgoPrinter *printer)
{
   if (printer != NULL) {
      DynBuf_Destroy(&printer->text);
      free(printer);
   }
}

// Only the text is reset between calls. The instruction number and indentation carry on, so one
// printer should be given a program's instructions in order, and a new program needs a new
// printer. The returned line includes its newline and is overwritten by the next call on the same
// printer.
#define URGO_PRINT_ONE(fn, cb)                                        \
   const char *fn(UrgoPrinter *printer, const UrgoToken *token)        \
   {                                                                   \
      DynBuf_SetSize(&printer->text, 0);                               \
      cb(&printer->visitor, token);                                    \
      return UrgoPrintFinishToken(printer);                            \
   }

URGO_PRINT_ONE(UrgoPrint_DeclarationText, UrgoPrint_Declaration)
URGO_PRINT_ONE(UrgoPrint_PropertyText, UrgoPrint_Property)
URGO_PRINT_ONE(UrgoPrint_ImmediateText, UrgoPrint_Immediate)
URGO_PRINT_ONE(UrgoPrint_InstructionText, UrgoPrint_Instruction)
URGO_PRINT_ONE(UrgoPrint_SectionText, UrgoPrint_Section)
