/*
 * GLShaderURGOInst.cpp --
 *
 *    URGO to GLSL, the per-instruction half: the emission table, operands,
 *    assignments, arithmetic and flow control. Each instruction becomes
 *    GLSL text appended to the body (and, where it needs them, to the
 *    declarations) of the translation that GLShaderURGOBody.cpp runs.
 *
 *    Runs on the thread that owns the GL context, under the GL lock.
 */
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "GLManager.h"
#include "GLShaderURGOBodyInt.h"
#include "GLShaderURGOCommon.h"
#include "log.h"
#include "qelMemMgr.h"
#include "shaderDisasm.h"
#include "shaderParseSM4.h"
#include "strutil.h"
#include "vm_assert.h"

namespace glslBody {

/* Register names per file and stage (VERT FRAG GEOM HULL DOMA COMP). */
#define ALL6(s) {s, s, s, s, s, s}
// Each row is a register file and each column a stage, in the order given above, and a format
// takes up to three texts. An empty string is a file that prints as nothing in that stage. The
// rows follow the numbering of the URGO_FILE values, so a value added in the middle needs its row
// at the same place. Most formats put an optional second dimension before the bracket and the
// register inside it; the "V[...]" ones flatten vertex and register into one index.
const char *const kRegisterFormats[URGO_FILE_COUNT][6] = {
   {NULL, NULL, NULL, NULL, NULL, NULL},
   {"C%s[%s]", "FC%s[%s]", "GC%s[%s]", "HC%s[%s]", "DC%s[%s]", "CC%s[%s]"},
   {"V%s[%s]", "V%s[%s]", "V[%s*%s+%s]", "V[%s*dim+%s]", "V[%s*%s+%s]", "V[%s*%s+%s]"},
   ALL6("O%s[%s]"),
   ALL6("R%s[%s]"),
   {"SV%s%s", "S%s%s", "SG%s%s", "STC%s%s", "STE%s%s", "SC%s%s"},
   ALL6("I%s[%s]"),
   ALL6("IA%s[%s]"),
   ALL6("RA%s[%s]"),
   ALL6("RSRC%s[%s]"),
   {"CI%s[%s]", "FCI%s[%s]", "GCI%s[%s]", "HCI%s[%s]", "DCI%s[%s]", "CCI%s[%s]"},
   {"CB%s[%s]", "FCB%s[%s]", "GCB%s[%s]", "HCB%s[%s]", "DCB%s[%s]", "CCB%s[%s]"},
   {"vc%s[%s]", "pc%s[%s]", "gc%s[%s]", "hc%s[%s]", "dc%s[%s]", "cc%s[%s]"},
   {"", "", "primID", "primID", "primID", "primID"},
   {"CS%s[%s]", "FCS%s[%s]", "GCS%s[%s]", "HCS%s[%s]", "DCS%s[%s]", "CCS%s[%s]"},
   {"", "oDepth", "", "oDepth", "oDepth", ""},
   ALL6(""),
   {"", "oMask", "", "oMask", "oMask", ""},
   {"", "", "", "ctrlPtID", "ctrlPtID", ""},
   {"", "", "", "instID", "", ""},
   {"", "", "", "", "domainPt", ""},
   {"", "", "", "V[%s*dim+%s]", "V[%s*%s+%s]", ""},
   ALL6(""),
   {"", "", "gsInstanceID", "", "", ""},
   {"", "", "", "patch_const[%s]", "patch_const[%s]", ""},
   ALL6("U%s%s"),
   {"", "iMask", "", "", "", ""},
   {"", "", "", "instID", "", ""},
   {"", "", "", "ds_generic%s[%s]", "", ""},
   {"", "oDepth", "", "oDepth", "", ""},
   {"", "oDepth", "", "oDepth", "", ""},
   {"", "", "", "", "", "tid"},
   {"", "", "", "", "", "gid"},
   {"", "", "", "", "", "tid_g"},
   {"", "", "", "", "", "tid_gf"},
   {"", "", "", "", "", "TGSM%s"},
   ALL6("FB"),
   ALL6("FT"),
   ALL6("FP"),
   ALL6(""),
};
#undef ALL6

// Indexed by stage, in the same order as the columns of kRegisterFormats. The letter goes into
// generated names such as "ld_tb_p3" or "FetchDirect_c0", so it has to match the names under which
// those functions are declared.
const char kStageLetters[] = "vpghdc";
// Indexed by write mask, bit 0 for x up to bit 3 for w: mask 5 gives ".xz". Both 0 and 15 give no
// suffix, so a mask of 0 prints like a full write; EmitAssignment and TranslateRawStore treat 0
// the same way.
const char *const kMaskSuffix[16] = {
   "", ".x", ".y", ".xy", ".z", ".xz", ".yz", ".xyz",
   ".w", ".xw", ".yw", ".xyw", ".zw", ".xzw", ".yzw", "",
};

/* ------------------------------------------------------------------ */
/* Text pieces.                                                         */

void
AppendText(GLSLLineBuffer *b, const char *s)
{
   // Text that doesn't fit is cut without any report. The capacity leaves out the terminator: the
   // arrays behind a buffer are one byte longer, as TranslateInstruction declares them, which is
   // why the write at data[length] stays inside even when the buffer is full.
   size_t n = strlen(s);
   size_t room = b->capacity - b->length;
   if (n > room) {
      n = room;
   }
   memcpy(b->data + b->length, s, n);
   b->length += (uint32_t)n;
   b->data[b->length] = '\0';
}

void AppendLine(GLSLLineBuffer *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Appends at the end, so several calls build one statement. An argument must not point into the
// same buffer, since vsnprintf would read what it is overwriting; EmitAssignment copies the line
// into a piece first for this reason.
void
AppendLine(GLSLLineBuffer *b, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   uint32_t room = b->capacity - b->length;
   // The extra byte is the one reserved for the terminator, so a text of exactly room characters
   // still fits whole.
   int n = vsnprintf(b->data + b->length, (size_t)room + 1, fmt, ap);
   va_end(ap);
   if (n > 0) {
      // vsnprintf returns the length the full text would have had, not what it stored. With room
      // 10 and a text of 25 it returns 25, and the length must grow by 10, or it would run past
      // the array.
      b->length += (uint32_t)n > room ? room : (uint32_t)n;
   }
   b->data[b->length] = '\0';
}

void ResetLine(GLSLLineBuffer *b)
{
   b->length = 0;
   b->data[0] = '\0';
}

// A fixed-size text on the stack for one operand, index or expression. It can be copied by plain
// assignment, and the code relies on that whenever it wraps a piece in more text: the old text is
// copied to a second piece before the first is written.
typedef struct GLSLPiece {
   char s[GLSL_PIECE];
} GLSLPiece;

void FormatText(GLSLPiece *p, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Overwrites the piece from its start and cuts at its size. None of the arguments may be the
// piece's own text, because source and target would overlap; callers take a copy named inner or
// tmp.
void
FormatText(GLSLPiece *p, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(p->s, sizeof p->s, fmt, ap);
   va_end(ap);
}

/* a + b + c into a piece, cut like FormatText: the common case without vsnprintf. */
void
ConcatText(GLSLPiece *p, const char *a, const char *b, const char *c = "")
{
   // The length of each part is taken when its turn comes. The piece's own text could therefore be
   // passed as the first part, but not as a later one, which would already be overwritten by then.
   size_t n = 0;
   const char *parts[3] = {a, b, c};
   for (const char *part : parts) {
      size_t len = strlen(part);
      // Keeps one byte back for the terminator. Once the piece is full, the later parts are cut to
      // length 0 and the loop still ends normally.
      if (len > sizeof p->s - 1 - n) {
         len = sizeof p->s - 1 - n;
      }
      memmove(p->s + n, part, len);
      n += len;
   }
   p->s[n] = '\0';
}

void
FormatInt(GLSLPiece *p, int32_t value)
{
   char digits[16];
   // The magnitude is computed in unsigned arithmetic, because negating the smallest int32_t as a
   // signed value would overflow: -2147483648 becomes 2147483648 here and prints with all ten
   // digits.
   uint32_t v = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
   int n = 0;
   do {
      // Digits come out lowest first and are copied back in reverse below: 307 is collected as 7,
      // 0, 3. The do-while makes sure that 0 still yields one digit.
      digits[n++] = (char)('0' + v % 10);
      v /= 10;
   } while (v != 0);
   int k = 0;
   if (value < 0) {
      p->s[k++] = '-';
   }
   while (n > 0) {
      p->s[k++] = digits[--n];
   }
   p->s[k] = '\0';
}

/* Applies one of the register formats (ours only) to three texts. */
void
FormatRegister(GLSLPiece *p, const char *format, const char *a, const char *b, const char *c)
{
   /* Most files print as NAME<a>[<b>]: put together without vsnprintf. */
   const char *pct = strchr(format, '%');
   // The short way is taken when everything from the first percent sign on is exactly "%s[%s]".
   // "vc%s[%s]" with "_2" and "5" becomes "vc_2[5]", and "R%s[%s]" with an empty first text
   // becomes "R[5]". Formats with another tail, and names of 16 characters or more, go to snprintf
   // below.
   if (pct != NULL && strcmp(pct, "%s[%s]") == 0) {
      char name[16];
      size_t n = (size_t)(pct - format);
      if (n < sizeof name) {
         memcpy(name, format, n);
         name[n] = '\0';
         GLSLPiece head;
         ConcatText(&head, name, a, "[");
         ConcatText(p, head.s, b, "]");
         return;
      }
   }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
   // All three texts are passed whatever the format asks for. Surplus arguments are ignored by
   // snprintf, so "patch_const[%s]" takes just the first and a plain name such as "tid" takes
   // none. The order of the arguments therefore matters and differs by file; see
   // FormatRegisterIndex.
   snprintf(p->s, sizeof p->s, format, a, b, c);
#pragma GCC diagnostic pop
}

// Keeps the first reason, since later failures are often results of it, and asks for a stop
// through the flag. It doesn't unwind: the calling emitter returns on its own, and the rest of the
// current instruction may still append partial text. The reason is stored as a pointer, so it has
// to be a string that outlives the call.
void
Fail(GLSLBodyState *s, const char *why)
{
   if (s->failure == NULL) {
      s->failure = why;
   }
   s->stop = true;
}

// Reads the low bits of value as a two's complement number and ignores whatever lies above them.
// With 4 bits, 0xF becomes (15 ^ 8) - 8 = -1 and 0x7 becomes (7 ^ 8) - 8 = 7. The bit count must
// be at least 1; the callers here use 4, 15 and 16.
int32_t
SignExtend(uint32_t value, uint32_t bits)
{
   uint32_t sign = 1u << (bits - 1);
   value &= (sign << 1) - 1;
   return (int32_t)(value ^ sign) - (int32_t)sign;
}

// The step of 6 goes down one row of a six-column table, so s->formats has to point at the current
// stage's column in the first row. NULL comes back for a file past the table and for a row without
// formats, whereas an empty string means a file that has no text in this stage; callers treat the
// two differently.
const char *
RegisterFormat(const GLSLBodyState *s, uint32_t file)
{
   return file < s->formatCount ? s->formats[file * 6] : NULL;
}

/* ------------------------------------------------------------------ */
/* Operands.                                                            */

/* An array reference "NAME[...]" whose index is clamped to the array. */
void
ClampArrayIndex(GLSLPiece *p)
{
   // Takes the first opening bracket and the closing bracket at the very end as one index.
   // "R[(3+floatBitsToInt(R[1]).x)]" becomes "R[clamp(int((3+floatBitsToInt(R[1]).x)), 0,
   // R.length() - 1)]". Text that isn't of this form stays as it is. An array of arrays must not
   // be passed, because both indexes would be taken as one.
   char *open = strchr(p->s, '[');
   size_t n = strlen(p->s);
   if (open == NULL || n < 2 || p->s[n - 1] != ']' || open == p->s) {
      return;
   }
   GLSLPiece name, inner, out;
   size_t nameLen = (size_t)(open - p->s);
   snprintf(name.s, sizeof name.s, "%.*s", (int)nameLen, p->s);
   // The inner length is the total less the name and the two brackets: for "R[12]", 5 - 1 - 2 = 2
   // characters.
   snprintf(inner.s, sizeof inner.s, "%.*s", (int)(n - nameLen - 2), open + 1);
   FormatText(&out, "%s[clamp(int(%s), 0, %s.length() - 1)]", name.s, inner.s, name.s);
   *p = out;
}

void FormatRelativeIndex(GLSLBodyState *s, int32_t base, const UrgoRelIndex *rel,
                         uint32_t relIndex2, GLSLPiece *out);

/* relIndex2 is the index register's second-index word: TEMPX reads its bit 0. */
void
FormatIndexRegisterText(GLSLBodyState *s, const UrgoRelIndex *rel, uint32_t relIndex2,
                        GLSLPiece *out)
{
   // Prints the register that holds a relative index, without its component, which
   // FormatRelativeIndex adds. A file without a format leaves the text empty. The index is a
   // 15-bit and the second index a 16-bit signed field.
   uint32_t file = rel->file;
   const char *format = RegisterFormat(s, file);
   out->s[0] = '\0';
   if (format == NULL || format[0] == '\0') {
      return;
   }
   GLSLPiece second, index;
   second.s[0] = '\0';
   // With no second index the text stays empty, so that an ordinary register prints as "R[5]"
   // rather than with a number in its name. TEMPX also gets its second index when the flag isn't
   // set but bit 0 of the extra word is clear.
   if (rel->hasIndex2 || (file == URGO_FILE_TEMPX && (relIndex2 & 1) == 0)) {
      FormatText(&second, "%d", SignExtend(rel->index2, 16));
   }
   FormatText(&index, "%d", SignExtend(rel->index, 15));
   if (file == URGO_FILE_IN && (s->stage == URGO_STAGE_GEOM || s->stage == URGO_STAGE_DOMA ||
                                s->stage == URGO_STAGE_HULL)) {
      /* An input register as an index reads the first vertex. */
      GLSLPiece count;
      // Inputs of a geometry or domain program lie in one flat array, vertex times registers per
      // vertex plus register. With 4 registers per vertex, register 2 of the first vertex is
      // "V[0*4+2]". The hull format takes its register count from a GLSL name instead, so it needs
      // two texts and not three.
      FormatText(&count, "%u", s->inputRegCount);
      if (s->stage == URGO_STAGE_HULL) {
         FormatRegister(out, format, "0", index.s, "");
      } else {
         FormatRegister(out, format, "0", count.s, index.s);
      }
   } else if (file == URGO_FILE_INPUT_PATCH_CONSTANT) {
      FormatRegister(out, format, index.s, "", "");
   } else {
      FormatRegister(out, format, second.s, index.s, "");
   }
}

// Gives an int expression: the constant base plus one component of the index register, read by its
// bits since registers are float vectors. Base 3 and component x of R[1] give
// "(3+floatBitsToInt(R[1]).x)". The outer parentheses let callers multiply it, compare it or put
// it in a larger index.
void
FormatRelativeIndex(GLSLBodyState *s, int32_t base, const UrgoRelIndex *rel,
                    uint32_t relIndex2, GLSLPiece *out)
{
   GLSLPiece reg;
   FormatIndexRegisterText(s, rel, relIndex2, &reg);
   static const char *const kComp[4] = {".x", ".y", ".z", ".w"};
   FormatText(out, "(%d+floatBitsToInt(%s)%s)", base, reg.s, kComp[rel->component]);
}

/* The swizzle suffix; nothing for xyzw. */
void
FormatSwizzle(uint32_t swizzle, uint32_t count, GLSLPiece *out)
{
   // Without a suffix the text can stay a plain register name. For fewer than four components a
   // suffix is needed even in identity order, as it is what narrows the vector: count 1 must give
   // ".x".
   if (count == 4 && swizzle == URGO_SWIZZLE_IDENTITY) {
      out->s[0] = '\0';
      return;
   }
   out->s[0] = '.';
   for (uint32_t i = 0; i < count; i++) {
      // Two bits per component, the first in the lowest bits: 0x1B selects 3, 2, 1, 0 and prints
      // ".wzyx".
      out->s[1 + i] = kGLSLComponents[(swizzle >> (2 * i)) & 3];
   }
   out->s[1 + count] = '\0';
}

/*
 * The register text of an operand: the file's format with the second
 * dimension and the index. Returns false for a second dimension on a
 * file that has none.
 */
struct GLSLOperandRef {
   // The common shape of a source and a destination record, so that FormatRegisterIndex can serve
   // both. SrcRef and DstRef fill it with sign-extended indexes. The two pointers lead into the
   // token's record, so a ref must not outlive the token.
   uint32_t file;
   bool relative;
   bool second;
   // With relative set this is the constant part added to the index register; otherwise it is the
   // register number itself.
   int32_t index;
   bool secondRelative;
   int32_t secondIndex;
   const UrgoRelIndex *relIndex, *rel2Index;
   uint32_t relIndex2, rel2Index2;   /* the index registers' second-index words */
};

bool
FormatRegisterIndex(GLSLBodyState *s, const GLSLOperandRef *r, bool isSource, GLSLPiece *out)
{
   // Works in three steps: print the index, print the second dimension in the form the file wants,
   // then put both into the format in the order the file and stage need. Text left empty with a
   // true result means the file has no name here; false is returned after Fail has been called.
   const char *format = RegisterFormat(s, r->file);
   out->s[0] = '\0';
   if (format == NULL) {
      return true;
   }
   GLSLPiece index, second;
   second.s[0] = '\0';
   if (r->relative) {
      FormatRelativeIndex(s, r->index, r->relIndex, r->relIndex2, &index);
   } else {
      FormatInt(&index, r->index);
   }
   bool secondRelative = false;
   int32_t secondIndex = 0;
   if (r->second) {
      secondRelative = r->secondRelative;
      secondIndex = r->secondIndex;
      switch (r->file) {
      case URGO_FILE_IN:
      case URGO_FILE_INPUT_DOMAIN_POINT:
      case URGO_FILE_INPUT_CONTROL_POINT:
      case URGO_FILE_OUTPUT_CONTROL_POINT:
         if (secondRelative) {
            FormatRelativeIndex(s, secondIndex, r->rel2Index, r->rel2Index2, &second);
         } else {
            // For these files the second dimension is a vertex or control-point number, so it
            // stays a bare number or expression that goes into the format as it is.
            FormatText(&second, "%d", secondIndex);
         }
         break;
      case URGO_FILE_TEMPX:
         FormatText(&second, "%d", secondIndex);
         break;
      case URGO_FILE_CB:
         if (secondRelative) {
            GLSLPiece slot;
            FormatRelativeIndex(s, secondIndex, r->rel2Index, r->rel2Index2, &slot);
            /* The combined array of the stage's buffers: "vc" and its kin. */
            const char *cbFormat = RegisterFormat(s, URGO_FILE_CB);
            int prefix = (int)(strchr(cbFormat, '%') - cbFormat);
            // A buffer slot known only at run time selects an element of the combined array. In a
            // vertex program the result has the form "vc[clamp(slot, 0, vc.length() - 1)][index]".
            // The flag records that the program needs that array.
            FormatText(&second, "[clamp(%s, 0, %.*s.length() - 1)]", slot.s, prefix, cbFormat);
            s->usage->flagsC |= GLSL_C_DYNAMIC_CB;
         } else {
            // A fixed slot names a separate array: slot 2, register 5 in a vertex program gives
            // "vc_2[5]".
            FormatText(&second, "_%d", secondIndex);
         }
         break;
      default:
         // Without this the second index would be dropped silently and the instruction would read
         // the wrong register.
         Fail(s, "a second dimension on a register file without one");
         return false;
      }
   }
   bool anyRelative = r->relative || (r->second && secondRelative);
   if (r->file == URGO_FILE_CB && r->second && secondRelative) {
      /* The combined array of arrays: each index is clamped in place. */
      anyRelative = false;
      if (r->relative) {
         GLSLPiece clamped;
         FormatText(&clamped, "clamp(%s, 0, %.*s[0].length() - 1)", index.s,
                    (int)(strchr(format, '%') - format), format);
         index = clamped;
      }
   }
   uint32_t file = r->file;
   // Runs after the second dimension has been checked, so a bad operand fails even where the file
   // has no text in this stage.
   if (format[0] == '\0') {
      return true;
   }
   if ((s->stage == URGO_STAGE_GEOM || s->stage == URGO_STAGE_DOMA) &&
       (file == URGO_FILE_IN ||
        (s->stage == URGO_STAGE_DOMA && file == URGO_FILE_INPUT_CONTROL_POINT))) {
      GLSLPiece count;
      FormatText(&count, "%u", s->inputRegCount);
      // Vertex, registers per vertex, register. Vertex 1, register 3 with 8 registers per vertex
      // is "V[1*8+3]". An operand without a second dimension reads vertex 0, because an empty text
      // there would not be valid GLSL.
      FormatRegister(out, format, r->second ? second.s : "0", count.s, index.s);
   } else if (s->stage == URGO_STAGE_HULL &&
              (file == URGO_FILE_IN || file == URGO_FILE_INPUT_CONTROL_POINT)) {
      FormatRegister(out, format, r->second ? second.s : "0", index.s, "");
   } else if (file == URGO_FILE_OUTPUT_CONTROL_POINT) {
      // Here the register comes first and the control point second, the reverse of the input files
      // above.
      FormatRegister(out, format, index.s, r->second ? second.s : "0", "");
   } else if (file == URGO_FILE_INPUT_PATCH_CONSTANT) {
      /* One dimension only: "patch_const[%s]" takes the register itself. */
      FormatRegister(out, format, index.s, "", "");
   } else if (file == URGO_FILE_CB && isSource && r->second && !secondRelative &&
              r->relative && glManager.constantBufferBoundsChecks &&
              r->relIndex->file != URGO_FILE_IMM && r->relIndex->file != URGO_FILE_IMMX &&
              secondIndex >= 0 && secondIndex < 16) {
      FormatText(out, "ldbounded_%cc_%d(%s)", kStageLetters[s->stage], secondIndex, index.s);
      // The mask has 16 bits, one per slot, which is why the condition above limits the slot to 0
      // through 15. It records which of these functions the program calls. The early return skips
      // the clamp: the index goes to the function as it is.
      s->usage->boundedCBMask |= (uint16_t)(1u << secondIndex);
      return true;
   } else {
      FormatRegister(out, format, second.s, index.s, "");
   }
   // Constant indexes are left alone. With a relative index in either dimension the clamp covers
   // the whole flat index, so "V[v*8+r]" is held inside V but not inside a single vertex.
   if (anyRelative) {
      ClampArrayIndex(out);
   }
   return true;
}

GLSLOperandRef
SrcRef(const UrgoSrcRecord *src)
{
   GLSLOperandRef r;
   r.file = src->file;
   r.relative = src->relative;
   r.second = src->hasIndex2;
   // A source index is a 15-bit signed field while DstRef reads 16 bits, so the two functions
   // can't share the extraction.
   r.index = SignExtend(src->index, 15);
   r.secondRelative = src->relative2;
   r.secondIndex = SignExtend(src->index2, 16);
   r.relIndex = &src->relIndex;
   r.rel2Index = &src->rel2Index;
   r.relIndex2 = src->relIndex2;
   r.rel2Index2 = src->rel2Index2;
   return r;
}

GLSLOperandRef
DstRef(const UrgoDstRecord *dst)
{
   GLSLOperandRef r;
   r.file = dst->file;
   r.relative = dst->relative;
   r.second = dst->hasIndex2;
   r.index = SignExtend(dst->index, 16);
   r.secondRelative = dst->relative2;
   r.secondIndex = SignExtend(dst->index2, 16);
   r.relIndex = &dst->relIndex;
   r.rel2Index = &dst->rel2Index;
   r.relIndex2 = dst->relIndex2;
   r.rel2Index2 = dst->rel2Index2;
   return r;
}

uint32_t
SrcSwizzle(const UrgoSrcRecord *src)
{
   uint32_t sw = src->swizzle;
   if (src->scalar) {
      uint32_t c = sw & 3;
      // A scalar source repeats the component it names: selector 2 becomes 2 + 8 + 32 + 128 =
      // 0xAA, which prints as ".zzzz". This lets the rest of the code treat the operand as a
      // four-component swizzle.
      sw = c | c << 2 | c << 4 | c << 6;
   }
   return sw;
}

/* One immediate value: false when the item's type has no text in this mode. */
void
FormatImmValue(uint32_t type, uint32_t word, GLSLPiece *out)
{
   switch (type) {
   case URGO_IMM_FLT32: {
      float f;
      memcpy(&f, &word, sizeof f);
      // Nine significant digits are enough to read any finite 32-bit float back to the same bits.
      FormatText(out, "%.9g", (double)f);
      break;
   }
   case URGO_IMM_INT32:
      // "-2147483648" would be parsed in GLSL as a minus applied to 2147483648, which doesn't fit
      // an int. The hexadecimal form gives the bit pattern directly.
      if (word == 0x80000000u) {
         FormatText(out, "0x%x", word);
      } else {
         FormatText(out, "%d", (int32_t)word);
      }
      break;
   case URGO_IMM_BOOL:
      FormatText(out, "%s", word != 0 ? "true" : "false");
      break;
   default:
      FormatText(out, "%uu", word);
      break;
   }
}

void
FormatImmediate(GLSLBodyState *s, int32_t index, uint32_t swizzle, uint32_t count, uint32_t mode,
                GLSLPiece *out)
{
   // Prints an immediate in the type of its declaration, as far as mode allows. An index outside
   // the table leaves the text empty, and so does a float or bool immediate when a raw integer
   // (mode 1 or 2) is asked for.
   out->s[0] = '\0';
   if (index < 0 || (uint32_t)index >= s->immCount) {
      return;
   }
   const GLSLImmItem *item = &s->imms[index];
   uint32_t type = item->type;
   // A double is passed on as its raw 32-bit words. This also keeps the type inside the four
   // entries of kPrefix below.
   if (type == URGO_IMM_DOUBLE) {
      type = URGO_IMM_UINT32;
   }
   // GLSL has no literal for infinity or NaN. If one of the four words is such a value, the whole
   // vector is printed as unsigned words and cast back, so the bits survive. All four are checked,
   // including those the swizzle doesn't read.
   if (type == URGO_IMM_FLT32) {
      for (uint32_t i = 0; i < 4; i++) {
         float f;
         memcpy(&f, &item->words[i], sizeof f);
         if (isnan(f) || isinf(f)) {
            type = URGO_IMM_UINT32;
         }
      }
   }
   if (mode == 1 || mode == 2) {
      if (type != URGO_IMM_UINT32 && type != URGO_IMM_INT32) {
         return;
      }
      type = mode == 1 ? URGO_IMM_UINT32 : URGO_IMM_INT32;
   }
   GLSLPiece v;
   if (count == 1) {
      FormatImmValue(type, item->words[swizzle & 3], &v);
   } else {
      // Indexed by the type value, so the order of the immediate types decides which of vec, uvec,
      // ivec and bvec is printed.
      static const char *const kPrefix[4] = {"", "u", "i", "b"};
      GLSLPiece list;
      list.s[0] = '\0';
      size_t n = 0;
      for (uint32_t i = 0; i < count; i++) {
         GLSLPiece one;
         FormatImmValue(type, item->words[(swizzle >> (2 * i)) & 3], &one);
         n += (size_t)snprintf(list.s + n, sizeof list.s - n, "%s%s", i == 0 ? "" : ", ", one.s);
         // snprintf returns the wanted length, not the stored one. Holding n at the last byte
         // keeps the remaining size, sizeof list.s - n, from wrapping to a huge number on the next
         // round.
         if (n >= sizeof list.s) {
            n = sizeof list.s - 1;
         }
      }
      FormatText(&v, "%svec%u(%s)", kPrefix[type], count, list.s);
   }
   // In mode 0 the operand has to be a float expression like any register, so integer words are
   // cast by their bits: (1, 2, 3, 4) unsigned becomes "uintBitsToFloat(uvec4(1u, 2u, 3u, 4u))".
   // Float and bool immediates pass unwrapped.
   if (mode == 0 && type == URGO_IMM_UINT32) {
      FormatText(out, "uintBitsToFloat(%s)", v.s);
   } else if (mode == 0 && type == URGO_IMM_INT32) {
      FormatText(out, "intBitsToFloat(%s)", v.s);
   } else {
      *out = v;
   }
}

bool
ImmIsType(const GLSLBodyState *s, int32_t index, uint32_t type)
{
   // Looks at the declared type. A float immediate that FormatImmediate prints as unsigned words,
   // because it holds a NaN or infinity, still counts as float here.
   return index >= 0 && (uint32_t)index < s->immCount && s->imms[index].type == type;
}

/* Whether the control-point output in register reg was declared with one component. */
bool
OutputIsScalar(const GLSLBodyState *s, int32_t reg)
{
   const GLShaderUsage *u = s->usage;
   for (uint32_t i = 0; i < u->outputDeclCount && i < GLSL_MAX_DECLS; i++) {
      const GLShaderDeclEntry *d = &u->outputs[i];
      // Patch constants and tessellation factors can carry the same register number as a
      // control-point output, so they are skipped. The component mask is in the second nibble of
      // interpMask; a single bit set means the varying is a plain float. A register without a
      // declaration counts as not scalar.
      if ((int32_t)d->reg == reg && (d->semantic & (GLSL_DECL_PATCH | GLSL_DECL_TESS)) == 0) {
         return __builtin_popcount((d->interpMask >> 4) & 0xF) == 1;
      }
   }
   return false;
}

/* The system values kept in vec3 variables (thread ids, the domain point). */
bool
IsThreeComponentValue(uint32_t file)
{
   return file == URGO_FILE_INPUT_DOMAIN_POINT || file == URGO_FILE_INPUT_THREAD_ID ||
          file == URGO_FILE_INPUT_THREAD_GROUP_ID || file == URGO_FILE_INPUT_THREAD_ID_IN_GROUP ||
          file == URGO_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED;
}

/* Whether the first count components of the swizzle (all four when it is the identity) select w. */
bool
SwizzleReadsW(uint32_t swizzle, uint32_t count)
{
   for (uint32_t i = 0; i < count && i < 4; i++) {
      // Two bits per component, where 3 stands for w. With count 2 a swizzle of ".xyzw" gives
      // false, because w is its fourth component.
      if (((swizzle >> (2 * i)) & 3) == 3) {
         return true;
      }
   }
   return false;
}

/*
 * A source operand as GLSL. mode 0 gives a vec4-typed expression (or
 * the scalar of one component); modes 1 and 2 raw unsigned or signed
 * immediates for case labels and moves.
 */
void
FormatSrcOperand(GLSLBodyState *s, const UrgoToken *token, uint32_t srcNum, bool intNegate,
                 uint32_t mode, uint32_t count, GLSLPiece *out)
{
   // Builds the text from the inside out: register or immediate, widening, swizzle, absolute
   // value, negation. The order matters, since with both modifiers set the result has to be the
   // negative of the absolute value. An operand without a name leaves the text empty.
   const UrgoSrcRecord *src = &token->inst.src[srcNum];
   GLSLOperandRef r = SrcRef(src);
   uint32_t opcode = token->inst.opcode;
   uint32_t swizzle = SrcSwizzle(src);
   out->s[0] = '\0';
   // A sampler has no text as an operand. It is named through its combination with a resource, by
   // AppendSamplerName.
   if (r.file == URGO_FILE_SAMP) {
      return;
   }
   if ((s->stage == URGO_STAGE_HULL || s->stage == URGO_STAGE_DOMA) &&
       r.file == URGO_FILE_INPUT_PATCH_CONSTANT && r.index >= 30) {
      // Patch registers from 30 on live in separate varyings numbered from 0, so register 32 is
      // "patch_const_varying2". The limit has to agree with the one in FormatDstOperand, or a
      // value would be written in one place and read from another.
      FormatText(out, "patch_const_varying%d[%s]", r.index - 30,
                 s->stage == URGO_STAGE_HULL ? "gl_InvocationID" : "0");
      return;
   }
   if ((s->stage == URGO_STAGE_HULL || s->stage == URGO_STAGE_DOMA) &&
       r.file == URGO_FILE_OUTPUT_CONTROL_POINT) {
      s->usage->flagsC |= GLSL_C_READS_OUTPUT_CTRL_POINTS;
   }
   const char *format = RegisterFormat(s, r.file);
   if (format == NULL) {
      return;
   }
   GLSLPiece text, sw;
   FormatSwizzle(swizzle, count, &sw);
   if (r.file == URGO_FILE_IMM) {
      FormatImmediate(s, r.index, swizzle, count, mode, &text);
      // The swizzle has already been applied while choosing the words of the immediate; a second
      // suffix would permute them again.
      sw.s[0] = '\0';
   } else if (r.file == URGO_FILE_CONST && s->stage == URGO_STAGE_VERT &&
              !glManager.isIntelHD3000) {
      // In a vertex program a constant register at or past constCount reads as zero. For a fixed
      // index this is decided now; for a relative one the test goes into the shader.
      uint32_t n = s->usage->constCount;
      if (r.relative) {
         GLSLPiece index;
         FormatRelativeIndex(s, r.index, r.relIndex, r.relIndex2, &index);
         // Converting to uint lets one comparison catch both ends: an index of -1 turns into
         // 4294967295 and fails the test like any index that is too large. The outer parentheses
         // let the swizzle apply to the whole choice.
         FormatText(&text, "(uint(%s) < %uU ? C[%s] : vec4(0.0f))", index.s, n, index.s);
      } else if (r.index < 0 || (uint32_t)r.index >= n) {
         FormatText(&text, "vec4(0.0f)");
      } else if (!FormatRegisterIndex(s, &r, true, &text)) {
         return;
      }
   } else {
      if (!FormatRegisterIndex(s, &r, true, &text)) {
         return;
      }
      if (r.file == URGO_FILE_OUTPUT_CONTROL_POINT && OutputIsScalar(s, r.index)) {
         /* A one-component varying is a float: widened so the swizzle applies. */
         GLSLPiece inner = text;
         FormatText(&text, "vec4(%s)", inner.s);
      }
      if (IsThreeComponentValue(r.file) && SwizzleReadsW(swizzle, count)) {
         /* A vec3 system value has no w: widened to four components. */
         GLSLPiece inner = text;
         FormatText(&text, "vec4(%s, 0.0)", inner.s);
      }
   }
   GLSLPiece withSwizzle;
   // Integer constants are ivec4 in the shader. The cast comes before the swizzle, so the suffix
   // lands on the float vector as it does for other registers; raw modes leave the integer text
   // alone.
   if (r.file == URGO_FILE_CONSTINT && mode == 0) {
      FormatText(&withSwizzle, "intBitsToFloat(%s)%s", text.s, sw.s);
   } else {
      ConcatText(&withSwizzle, text.s, sw.s);
   }
   bool isDouble = UrgoOpcode_IsDouble(opcode);
   bool absolute = src->absolute;
   bool negate = src->negate;
   GLSLPiece result = withSwizzle;
   // Double opcodes carry their operands as pairs of words in a vec4. Taking abs of each word
   // would treat the low halves as floats, so the double form is used instead.
   if (absolute) {
      FormatText(&result, isDouble ? "dabs(%s)" : "abs(%s)", withSwizzle.s);
   }
   if (negate) {
      GLSLPiece inner = result;
      bool boolOperand = r.file == URGO_FILE_CONSTBOOL ||
                         (r.file == URGO_FILE_IMM && ImmIsType(s, r.index, URGO_IMM_BOOL));
      /*
       * A raw (mode 1 or 2) integer immediate is no vec4 to negate as one.
       * In mode 0 it is: an integer source negates as an integer whatever
       * the immediate's type, or -3 would read as 3 with the sign bit set.
       */
      bool rawImm = r.file == URGO_FILE_IMM && mode != 0 && !ImmIsType(s, r.index, URGO_IMM_FLT32);
      // A bool can only be inverted with "!"; arithmetic on it would not compile.
      if (boolOperand) {
         FormatText(&result, "!%s", inner.s);
      } else if (isDouble && opcode != URGO_OP_ITOD && opcode != URGO_OP_FTOD) {
         FormatText(&result, "dneg(%s)", inner.s);
      } else if (intNegate && !rawImm) {
         // Integer negation on the bits: the word 3 becomes 0xFFFFFFFD. Float negation would only
         // flip the top bit. The caller decides, through the row's intNegMask.
         FormatText(&result, "intBitsToFloat(ivec4(0) - floatBitsToInt(%s))", inner.s);
      } else if (opcode == URGO_OP_F16TOF32) {
         // The source holds a 16-bit float in its low half, whose sign is bit 15. Half 1.0 is
         // 0x3C00 and turns into 0xBC00, which is -1.0; the sign bit of the full 32-bit word would
         // be ignored by the conversion.
         FormatText(&result, "uintBitsToFloat(floatBitsToUint(%s)^0x8000)", inner.s);
      } else {
         FormatText(&result, "(vec4(0)-%s)", inner.s);
      }
   }
   *out = result;
}

void
AppendSrcOperand(GLSLInstContext *ctx, uint32_t srcNum)
{
   GLSLPiece p;
   // The mask has one bit per source: 3 marks the first two sources as integers for negation and 7
   // the first three, as UMAD needs.
   bool neg = (ctx->row->intNegMask >> srcNum) & 1;
   FormatSrcOperand(ctx->state, ctx->token, srcNum, neg, 0, 4, &p);
   AppendText(ctx->line, p.s);
}

uint32_t
DstMask(const UrgoDstRecord *dst)
{
   return dst->mask;
}

/* The destination text with its write-mask suffix. */
void
FormatDstOperand(GLSLBodyState *s, const UrgoDstRecord *dst, GLSLPiece *out)
{
   GLSLOperandRef r = DstRef(dst);
   const char *suffix = kMaskSuffix[DstMask(dst)];
   const char *format = RegisterFormat(s, r.file);
   if (format == NULL) {
      FormatText(out, "%s", suffix);
      return;
   }
   // Fork and join phases of a hull program (3 and 4) write their outputs to patch constants. The
   // exception is a subroutine called from the control-point phase: its recorded caller isn't past
   // the first fork or join phase, so its outputs go to the ordinary registers. AddCallRecord and
   // TranslateBgnSub keep that caller.
   if (s->stage == URGO_STAGE_HULL && (s->phaseKind == 3 || s->phaseKind == 4) &&
       r.file == URGO_FILE_OUT &&
       !(s->currentCaller != 0 && s->currentCaller <= s->firstPhaseInst)) {
      GLSLPiece index;
      if (r.relative) {
         FormatRelativeIndex(s, r.index, r.relIndex, r.relIndex2, &index);
      } else {
         FormatText(&index, "%d", r.index);
      }
      // Fixed registers from 30 on go to the separate varyings, as in FormatSrcOperand: register
      // 31 is "patch_const_varying1[gl_InvocationID]". A relative index stays in the patch_const
      // array and is clamped to it.
      if (!r.relative && r.index >= 30) {
         FormatText(out, "patch_const_varying%d[gl_InvocationID]%s", r.index - 30, suffix);
      } else {
         GLSLPiece reg;
         FormatText(&reg, "patch_const[%s]", index.s);
         if (r.relative) {
            ClampArrayIndex(&reg);
         }
         FormatText(out, "%s%s", reg.s, suffix);
      }
      return;
   }
   GLSLPiece reg;
   if (!FormatRegisterIndex(s, &r, false, &reg)) {
      out->s[0] = '\0';
      return;
   }
   ConcatText(out, reg.s, suffix);
}

uint32_t
AllocTempRegister(GLSLBodyState *s)
{
   // Scratch registers are numbered straight after the declared ones: with 8 declared and none in
   // use this returns 8, so "R[8]" is written. totalTemps grows to the highest number ever in use
   // at once, so that the R array can be declared large enough.
   uint32_t reg = s->declaredTemps + s->extraTemps;
   s->extraTemps++;
   if (s->extraTemps > s->maxExtraTemps) {
      s->maxExtraTemps = s->extraTemps;
   }
   if (s->declaredTemps + s->maxExtraTemps > s->totalTemps) {
      s->totalTemps = s->declaredTemps + s->maxExtraTemps;
   }
   return reg;
}

void
ReleaseTempRegister(GLSLBodyState *s, uint32_t reg)
{
   // Works as a stack: only the register handed out last is given back, and any other number is
   // ignored and stays in use. Callers should release in the reverse order of allocation. The
   // maxima aren't lowered, since the text already written still uses the register.
   if (s->extraTemps > 0 && reg == s->declaredTemps + s->extraTemps - 1) {
      s->extraTemps--;
   }
}

void
EmitCallExpression(GLSLInstContext *ctx)
{
   // The default expression: the row's GLSL name with all sources in order, such as
   // "MAD(R[0],C[1],C[2])". The name may be a GLSL built-in or a macro or function from the row's
   // support text.
   const GLShaderURGOOpcodeInfo *row = ctx->row;
   if (row->glslName == NULL) {
      return;
   }
   AppendText(ctx->line, row->glslName);
   AppendText(ctx->line, "(");
   for (uint32_t i = 0; i < row->numSources; i++) {
      if (i > 0) {
         AppendText(ctx->line, ",");
      }
      AppendSrcOperand(ctx, i);
   }
   AppendText(ctx->line, ")");
}

/*
 * Writes "dst = expr;" into the line buffer: expr from the row (unless
 * ready), saturated, then fitted to the destination's components.
 */
void
EmitAssignment(GLSLInstContext *ctx, const char *dstText, uint32_t mask, bool exprReady,
               bool scalar)
{
   // With exprReady the caller has already put the expression in the line buffer. Otherwise it is
   // produced here, by the row's emitter or as a plain call. Emitters with two results look at
   // dstNum, so the caller sets it before coming here.
   if (!exprReady) {
      ResetLine(ctx->line);
      if (ctx->row->emit != NULL) {
         ctx->row->emit(ctx);
      } else {
         EmitCallExpression(ctx);
      }
   }
   uint32_t opcode = ctx->token->inst.opcode;
   GLSLPiece expr, tmp;
   // The line buffer holds the expression and is also where the finished statement goes, so the
   // expression is moved out before the reset below.
   ConcatText(&expr, ctx->line->data, "");
   // Bit 19 of the instruction word asks for a result held to 0 through 1. For doubles the vec4 is
   // only a container of bits, so the clamp has to run on the unpacked dvec2.
   if ((ctx->token->word0 >> 19) & 1) {
      tmp = expr;
      if (UrgoOpcode_IsDouble(opcode)) {
         FormatText(&expr,
                    "dvec2_bits_to_vec4(clamp(vec4_bits_to_dvec2(%s), dvec2(0.0), dvec2(1.0)))",
                    tmp.s);
      } else {
         FormatText(&expr, "min(max(%s, 0.0), 1.0)", tmp.s);
      }
   }
   tmp = expr;
   uint32_t n = __builtin_popcount(mask == 0 ? 0xF : mask);
   // A one-value expression is spread over the written components: a dot product with mask xy
   // becomes "R[0].xy = vec2(dot(a,b));". A vector expression takes the mask as a suffix instead:
   // "R[0].xy = MAD(a,b,c).xy;". The suffix binds to the end of the expression, so vector
   // expressions must be a call or stand in parentheses.
   if (scalar) {
      if (n > 1) {
         static const char *const kVec[5] = {"", "", "vec2", "vec3", "vec4"};
         FormatText(&expr, "%s(%s)", kVec[n], tmp.s);
      }
   } else {
      ConcatText(&expr, tmp.s, kMaskSuffix[mask]);
   }
   ResetLine(ctx->line);
   AppendText(ctx->line, dstText);
   AppendText(ctx->line, " = ");
   AppendText(ctx->line, expr.s);
   AppendText(ctx->line, ";\n");
}

void
AppendBody(GLSLBodyState *s, const char *text)
{
   DynBuf_SafeAppend(&s->body, text, strlen(text), __FILE__, __LINE__);
}

void
AppendDecls(GLSLBodyState *s, const char *text)
{
   DynBuf_SafeAppend(&s->decls, text, strlen(text), __FILE__, __LINE__);
}

/* ------------------------------------------------------------------ */
/* Arithmetic emitters.                                                 */

uint32_t
Opcode(const GLSLInstContext *ctx)
{
   return ctx->token->inst.opcode;
}

void
TranslateMov(GLSLInstContext *ctx)
{
   const UrgoSrcRecord *src = &ctx->token->inst.src[0];
   GLSLOperandRef r = SrcRef(src);
   GLSLPiece p;
   if (r.file == URGO_FILE_IMM && (ImmIsType(ctx->state, r.index, URGO_IMM_INT32) ||
                                   ImmIsType(ctx->state, r.index, URGO_IMM_UINT32))) {
      /*
       * The raw words carry no vec4 to negate or take the absolute of: the
       * modifiers work on the sign bit of the bit-exact copy, as they do
       * on any float the move copies.
       */
      UrgoToken plain = *ctx->token;
      plain.inst.src[0].absolute = false;
      plain.inst.src[0].negate = false;
      FormatSrcOperand(ctx->state, &plain, 0, false, 1, 4, &p);
      GLSLPiece bits = p;
      if (src->absolute) {
         FormatText(&bits, "(%s & uvec4(0x7FFFFFFFu))", p.s);
         p = bits;
      }
      if (src->negate) {
         FormatText(&bits, "(%s ^ uvec4(0x80000000u))", p.s);
      }
      AppendLine(ctx->line, "uintBitsToFloat(%s)", bits.s);
   } else {
      FormatSrcOperand(ctx->state, ctx->token, 0, false, 0, 4, &p);
      AppendText(ctx->line, p.s);
   }
}

void
TranslateTwoResults(GLSLInstContext *ctx, const char *first, const char *second,
                    uint32_t sources)
{
   // Called once per destination, with dstNum telling which half of the result is wanted. For the
   // multiplications the first destination takes the high half and the second the low half; for
   // the division they are quotient and remainder.
   AppendText(ctx->line, ctx->dstNum == 0 ? first : second);
   AppendText(ctx->line, "(");
   for (uint32_t i = 0; i < sources; i++) {
      if (i > 0) {
         AppendText(ctx->line, ",");
      }
      AppendSrcOperand(ctx, i);
   }
   AppendText(ctx->line, ")");
}

void TranslateIMul(GLSLInstContext *c) { TranslateTwoResults(c, "IMUL_HI", "IMUL_LO", 2); }
void TranslateUMul(GLSLInstContext *c) { TranslateTwoResults(c, "UMUL_HI", "UMUL_LO", 2); }
void TranslateUDiv(GLSLInstContext *c) { TranslateTwoResults(c, "UDIV_QUOT", "UDIV_REM", 2); }
void TranslateSinCos(GLSLInstContext *c) { TranslateTwoResults(c, "SINCOS_SIN", "SINCOS_COS", 1); }

const char *
DoubleResultSwizzle(uint32_t mask)
{
   // The two results sit in x and y, and EmitAssignment adds the write mask after this swizzle.
   // Each pattern therefore puts the first result at the lowest written component and the second
   // at the next one: mask yw gives ".xxyy.yw", which picks x and then y. A single component gets
   // the first result.
   switch (mask) {
   case 1: case 2: case 4: case 8:
      return ".xxxx";
   case 3: case 5: case 9:
      return ".xyyy";
   case 6: case 10:
      return ".xxyy";
   case 12:
      return ".xxxy";
   case 15:
      return ".xyzw";
   default:
      Log_Warning("Unexpected writemask: %u\n", mask);
      return ".xyzw";
   }
}

uint32_t
CurrentDstMask(const GLSLInstContext *ctx)
{
   return DstMask(&ctx->token->inst.dst[ctx->dstNum]);
}

void
TranslateDoubleCall(GLSLInstContext *ctx, const char *name, uint32_t sources)
{
   AppendText(ctx->line, name);
   AppendText(ctx->line, "(");
   for (uint32_t i = 0; i < sources; i++) {
      if (i > 0) {
         AppendText(ctx->line, ", ");
      }
      AppendSrcOperand(ctx, i);
   }
   AppendText(ctx->line, ")");
   AppendText(ctx->line, DoubleResultSwizzle(CurrentDstMask(ctx)));
}

void
TranslateDoubleToInt(GLSLInstContext *ctx)
{
   // Depends on the four conversion opcodes being numbered 164 to 167 in this order. Renumbering
   // them means changing this table, or the wrong function is called.
   static const char *const kNames[4] = {"DTOI", "DTOU", "ITOD", "UTOD"};
   TranslateDoubleCall(ctx, kNames[Opcode(ctx) - 164], 1);
}

void TranslateDoubleToFloat(GLSLInstContext *ctx) { TranslateDoubleCall(ctx, "DTOF", 1); }

void
TranslateDCompare(GLSLInstContext *ctx)
{
   // As with the conversions, the four comparison opcodes have to be consecutive from 150 in the
   // order of the names.
   static const char *const kNames[4] = {"DEQ", "DGE", "DLT", "DNE"};
   TranslateDoubleCall(ctx, kNames[Opcode(ctx) - 150], 2);
}

void
TranslateAddCarry(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   const char *name = Opcode(ctx) == 107 ? "UADDC" : "USUBB";
   GLSLPiece p;
   // The braces open a scope of their own, so the carry variable can have the same name at each
   // use of the opcode. The matching brace is written at the end, which is why the row owns its
   // output.
   FormatText(&p, "{\nuvec4 %s_t;\n", name);
   AppendBody(s, p.s);
   const UrgoTokenInst *inst = &ctx->token->inst;
   for (uint32_t d = 0; d < 2; d++) {
      if (inst->dst[d].file == URGO_FILE_NULL) {
         continue;
      }
      ctx->dstNum = d;
      ResetLine(ctx->line);
      // The first destination's call produces the sum or difference and fills the carry variable
      // as a side effect; the second destination then reads that variable. The order of the loop
      // can't be turned round. Saturation and masks are handled by EmitAssignment as usual.
      if (d == 0) {
         AppendLine(ctx->line, "%s(%s_t, ", name, name);
         AppendSrcOperand(ctx, 0);
         AppendText(ctx->line, ", ");
         AppendSrcOperand(ctx, 1);
         AppendText(ctx->line, ")");
      } else {
         AppendLine(ctx->line, "uintBitsToFloat(%s_t)", name);
      }
      GLSLPiece dst;
      FormatDstOperand(s, &inst->dst[d], &dst);
      EmitAssignment(ctx, dst.s, DstMask(&inst->dst[d]), true, false);
      AppendBody(s, ctx->line->data);
   }
   AppendBody(s, "}\n");
}

void
TranslateSwapc(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   const UrgoTokenInst *inst = &ctx->token->inst;
   GLSLPiece s0, s1, s2;
   FormatSrcOperand(s, ctx->token, 0, false, 0, 4, &s0);
   FormatSrcOperand(s, ctx->token, 1, false, 0, 4, &s1);
   FormatSrcOperand(s, ctx->token, 2, false, 0, 4, &s2);
   // The first result goes to a scratch register and is copied out at the end. Its destination may
   // be one of the sources, and writing it at once would change what the second result reads.
   uint32_t mask0 = DstMask(&inst->dst[0]);
   uint32_t temp = AllocTempRegister(s);
   GLSLPiece tempText, dst;
   FormatText(&tempText, "R[%u]%s", temp, kMaskSuffix[mask0]);
   ctx->dstNum = 0;
   ResetLine(ctx->line);
   // mix returns its second argument where the condition is true, so a nonzero condition gives
   // source 2 to the first destination and source 1 to the second; the call below has them
   // exchanged. The condition is tested on its bits, component by component.
   AppendLine(ctx->line, "mix(%s, %s, bvec4(floatBitsToUint(%s)))", s1.s, s2.s, s0.s);
   EmitAssignment(ctx, tempText.s, mask0, true, false);
   AppendBody(s, ctx->line->data);
   if (inst->dst[1].file != URGO_FILE_NULL) {
      ctx->dstNum = 1;
      ResetLine(ctx->line);
      AppendLine(ctx->line, "mix(%s, %s, bvec4(floatBitsToUint(%s)))", s2.s, s1.s, s0.s);
      FormatDstOperand(s, &inst->dst[1], &dst);
      EmitAssignment(ctx, dst.s, DstMask(&inst->dst[1]), true, false);
      AppendBody(s, ctx->line->data);
   }
   if (inst->dst[0].file != URGO_FILE_NULL) {
      ResetLine(ctx->line);
      AppendText(ctx->line, tempText.s);
      FormatDstOperand(s, &inst->dst[0], &dst);
      // Passed as scalar because the scratch text already ends in the mask. A second suffix could
      // fail: "R[8].yz.yz" asks a two-component vector for its z, while "vec2(R[8].yz)" is valid.
      EmitAssignment(ctx, dst.s, mask0, true, true);
      AppendBody(s, ctx->line->data);
   }
   ReleaseTempRegister(s, temp);
}

/* ------------------------------------------------------------------ */
/* Flow control.                                                        */

void
PushFlow(GLSLBodyState *s, const char *closeText, const char *elseText, uint32_t closeOpcode,
         uint32_t elseOpcode)
{
   if (s->flowDepth > s->maxFlowDepth) {
      s->maxFlowDepth = s->flowDepth;
   }
   // A full stack leaves the construct without an entry. The depth stays at its limit, so the
   // array isn't overrun.
   if (s->flowDepth >= GLSL_FLOW_STACK) {
      return;
   }
   GLSLFlowEntry *e = &s->flow[s->flowDepth++];
   // Only the pointers are kept, so the texts have to be string literals or otherwise outlive the
   // translation. closeOpcode and elseOpcode are what TranslateEndFlow and TranslateElse check
   // before they write these texts.
   e->closeText = closeText;
   e->elseText = elseText;
   e->closeOpcode = closeOpcode;
   e->elseOpcode = elseOpcode;
}

const char *
ConditionX(GLSLInstContext *ctx, GLSLPiece *out)
{
   // Reads one component, so the text is a scalar that can stand inside bool(...).
   FormatSrcOperand(ctx->state, ctx->token, 0, (ctx->row->intNegMask & 1) != 0, 0, 1, out);
   return out->s;
}

void
TranslateIf(GLSLInstContext *ctx)
{
   GLSLPiece c;
   ConditionX(ctx, &c);
   GLSLOperandRef r = SrcRef(&ctx->token->inst.src[0]);
   bool plain = r.file == URGO_FILE_CONSTBOOL ||
                (r.file == URGO_FILE_IMM && ImmIsType(ctx->state, r.index, URGO_IMM_BOOL));
   // A bool operand is used as it is; the others are float expressions and need the conversion.
   if (plain) {
      AppendLine(ctx->line, "if (%s) {\n", c.s);
   } else {
      AppendLine(ctx->line, "if (bool(%s)) {\n", c.s);
   }
   PushFlow(ctx->state, "}\n", "} else {\n", URGO_OP_ENDIF, URGO_OP_ELSE);
}

void
TranslateUif(GLSLInstContext *ctx)
{
   GLSLPiece c, cond;
   ConditionX(ctx, &c);
   // The test is on the bits. The word 0x80000000 is nonzero as an integer but is -0.0 as a float,
   // and would count as false if it were tested as one.
   FormatText(&cond, "bool(floatBitsToUint(%s))", c.s);
   // Bit 28 of the instruction word chooses the sense of the test: set for nonzero, clear for
   // zero. The conditional break, continue, return, discard and call read the same bit.
   bool nonZero = (ctx->token->word0 >> 28) & 1;
   AppendLine(ctx->line, "if (%s%s) {\n", nonZero ? "" : "!", cond.s);
   PushFlow(ctx->state, "}\n", "} else {\n", URGO_OP_ENDIF, URGO_OP_ELSE);
}

void
TranslateElse(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   if (s->flowDepth == 0) {
      Log_Warning("Insufficient flow operations on the stack.\n");
      return;
   }
   // The entry is only looked at, not removed, because the end of the construct still has to find
   // it. Loops, switches and subroutines push no else text, so an else directly inside one of them
   // is reported and writes nothing.
   GLSLFlowEntry *e = &s->flow[s->flowDepth - 1];
   if (e->elseOpcode != Opcode(ctx) || e->elseText == NULL) {
      Log_Warning("Unexpected else operation. Expected: %d, received: %d.\n",
                  (int)e->elseOpcode, (int)Opcode(ctx));
      return;
   }
   AppendText(ctx->line, e->elseText);
}

void
TranslateEndFlow(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   uint32_t op = Opcode(ctx);
   if (s->flowDepth == 0) {
      Log_Warning("Insufficient flow operations on the stack.\n");
      return;
   }
   // The entry is removed even when the opcode doesn't match, and then no closing brace is
   // written. One mismatch thus leaves the depth in step with the instruction stream.
   GLSLFlowEntry *e = &s->flow[--s->flowDepth];
   if (e->closeOpcode != op) {
      Log_Warning("Unexpected end operation. Expected: %d, received: %d.\n",
                  (int)e->closeOpcode, (int)op);
   } else {
      AppendText(ctx->line, e->closeText);
   }
   if (op == URGO_OP_ENDLOOP && s->loopDepth > 0) {
      s->loopDepth--;
   }
   // From here on the code is outside a subroutine again. Leaving these set would let later hull
   // code be taken for part of it, in FormatDstOperand and TranslateRet.
   if (op == URGO_OP_ENDSUB) {
      s->currentCaller = 0;
      s->currentSub = 0;
      s->subCalled = false;
   }
}

void
TranslateBgnLoop(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   AppendText(ctx->line, "while(true){\n");
   PushFlow(s, "}\n", NULL, URGO_OP_ENDLOOP, 0);
   // The loop depth is counted apart from the flow stack, which also holds ifs, switches and
   // subroutines. TranslateEndFlow takes it back down.
   s->loopDepth++;
   if (s->loopDepth > s->maxLoopDepth) {
      s->maxLoopDepth = s->loopDepth;
   }
}

void
TranslateSwitch(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   // The selector is compared as unsigned, and TranslateCase prints its labels in raw unsigned
   // mode, such as "case 3u:". Both sides need the same type for the GLSL to compile.
   AppendText(ctx->line, "switch (floatBitsToUint(");
   AppendSrcOperand(ctx, 0);
   AppendText(ctx->line, ").x) {\n");
   PushFlow(s, "}\n", NULL, URGO_OP_ENDSWITCH, 0);
   s->switchDepth++;
   if (s->switchDepth > s->maxSwitchDepth) {
      s->maxSwitchDepth = s->switchDepth;
   }
}

void
TranslateCase(GLSLInstContext *ctx)
{
   GLSLPiece c;
   FormatSrcOperand(ctx->state, ctx->token, 0, false, 1, 1, &c);
   AppendLine(ctx->line, "case %s:\n", c.s);
}

void TranslateDefault(GLSLInstContext *ctx) { AppendText(ctx->line, "default:\n"); }

void
TranslateEndSwitch(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   // prevOpcode is still the instruction before this one, because TranslateInstruction updates it
   // after the emitter has run. After either of these two opcodes a break is written ahead of the
   // closing brace, so that the switch doesn't end without a statement.
   if (s->prevOpcode == 66 || s->prevOpcode == 67) {
      AppendText(ctx->line, "break;\n");
   }
   if (s->flowDepth == 0) {
      Log_Warning("Insufficient flow operations on the stack.\n");
   } else {
      // Pops its own entry instead of going through TranslateEndFlow, since the extra break and
      // the switch depth have to be handled with it.
      GLSLFlowEntry *e = &s->flow[--s->flowDepth];
      if (e->closeOpcode != URGO_OP_ENDSWITCH) {
         Log_Warning("Unexpected end operation. Expected: %d, received: %d.\n",
                     (int)e->closeOpcode, URGO_OP_ENDSWITCH);
      } else {
         AppendText(ctx->line, e->closeText);
      }
   }
   if (s->switchDepth > 0) {
      s->switchDepth--;
   }
}

void
TranslateBreak(GLSLInstContext *ctx)
{
   if (ctx->state->prevOpcode != 24) {
      AppendText(ctx->line, "break;\n");
   }
}

void TranslateContinue(GLSLInstContext *ctx) { AppendText(ctx->line, "continue;\n"); }

void
TranslateConditional(GLSLInstContext *ctx, const char *tail)
{
   bool nonZero = (ctx->token->word0 >> 28) & 1;
   // Writes up to the open floatBitsToUint call, and the tail closes the four parentheses before
   // its statement. A change here has to be matched in the three tails below. The condition holds
   // if one of the four components has a nonzero word.
   AppendText(ctx->line, nonZero ? "if (any(bvec4(floatBitsToUint(" :
                                   "if (!any(bvec4(floatBitsToUint(");
   AppendSrcOperand(ctx, 0);
   AppendText(ctx->line, tail);
}

void TranslateBreakC(GLSLInstContext *c) { TranslateConditional(c, ")))) break;\n"); }
void TranslateContC(GLSLInstContext *c) { TranslateConditional(c, ")))) continue;\n"); }
void TranslateRetC(GLSLInstContext *c) { TranslateConditional(c, ")))) return;\n"); }

void
TranslateDiscardC(GLSLInstContext *ctx)
{
   bool nonZero = (ctx->token->word0 >> 28) & 1;
   AppendText(ctx->line, nonZero ? "do { if (any(bvec4(floatBitsToUint(" :
                                   "do { if (!any(bvec4(floatBitsToUint(");
   AppendSrcOperand(ctx, 0);
   AppendText(ctx->line, ")))) discard; } while (false);\n");
}

/* ------------------------------------------------------------------ */
/* Subroutines.                                                         */

bool
HasLabel(const GLSLInstContext *ctx)
{
   // Bit 26 says whether the instruction carries a label word; without it inst.label must not be
   // used.
   return (ctx->token->word0 >> 26) & 1;
}

void
AddCallRecord(GLSLBodyState *s, uint32_t callee)
{
   if (s->stage != URGO_STAGE_HULL) {
      return;
   }
   // The check comes before the write, so the table is never overrun. The failure stops the
   // translation rather than dropping the record.
   if (s->callCount >= GLSL_MAX_CALL_RECORDS) {
      /* Callers past the table would decide outputs wrongly. */
      Fail(s, "more than 32 subroutine calls in a hull program");
      return;
   }
   /*
    * A call from the control-point phase's own code is recorded with a
    * caller before the first fork or join phase (1), so that the
    * subroutine writes control-point outputs rather than patch constants.
    */
   uint32_t caller = s->currentSub;
   if (caller == 0 && s->phaseKind == 2) {
      caller = 1;
   }
   s->calls[s->callCount].caller = caller;
   s->calls[s->callCount].callee = callee;
   s->callCount++;
}

void
TranslateBgnSub(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   // A subroutine is identified by the position of its first instruction, and calls carry that
   // number as their label. TranslateInstruction must therefore count each token it is given,
   // including the ones it can't translate, or calls would name functions that don't exist.
   uint32_t label = s->instCount;
   // The prototype goes to the declarations, so a call that stands before the function's body in
   // the text still compiles.
   AppendLine(ctx->decl, "void shader_fn_%d();\n", (int)label);
   s->currentSub = label;
   if (s->stage == URGO_STAGE_HULL) {
      s->currentCaller = 0;
      s->subCalled = false;
      // Looks up who calls this subroutine, which decides where its outputs go. Calls are recorded
      // as they are translated, so the table holds those that came earlier in the stream; with
      // several callers the last one recorded counts.
      for (uint32_t i = 0; i < s->callCount; i++) {
         if (s->calls[i].callee == label) {
            s->currentCaller = s->calls[i].caller;
            s->subCalled = true;
         }
      }
      s->mainOpen = false;
   }
   AppendLine(ctx->line, "void shader_fn_%d() {\n", (int)label);
   PushFlow(s, "}\n", NULL, URGO_OP_ENDSUB, 0);
}

void
TranslateCall(GLSLInstContext *ctx)
{
   if (!HasLabel(ctx)) {
      Log_Warning("Call without a label.\n");
      return;
   }
   // The label is the low 24 bits of the word; the rest must be masked off before it is used as a
   // function number.
   uint32_t callee = ctx->token->inst.label & 0xFFFFFF;
   AppendLine(ctx->line, "shader_fn_%d();", (int)callee);
   AddCallRecord(ctx->state, callee);
}

void
TranslateCallC(GLSLInstContext *ctx)
{
   if (!HasLabel(ctx)) {
      Log_Warning("callC without a label.\n");
      return;
   }
   uint32_t callee = ctx->token->inst.label & 0xFFFFFF;
   AddCallRecord(ctx->state, callee);
   bool nonZero = (ctx->token->word0 >> 28) & 1;
   AppendText(ctx->line, nonZero ? "if (any(bvec4(floatBitsToUint(" :
                                   "if (!any(bvec4(floatBitsToUint(");
   AppendSrcOperand(ctx, 0);
   AppendLine(ctx->line, ")))) shader_fn_%d();\n", (int)callee);
}

void
TranslateRet(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   if (s->stage != URGO_STAGE_HULL) {
      AppendText(ctx->line, "return;\n");
      // A return at the outermost level is taken as the end of main, and its brace is written
      // here. Clearing mainOpen keeps TranslateEnd from writing a second one. Inside a subroutine
      // the depth is at least 1, because TranslateBgnSub pushed an entry.
      if (s->mainOpen && s->flowDepth == 0) {
         AppendText(ctx->line, "}\n");
         s->mainOpen = false;
      }
      return;
   }
   // Within a called subroutine the closing brace belongs to ENDSUB, so the phase state is left
   // alone.
   if (s->currentSub != 0 && s->subCalled) {
      AppendText(ctx->line, "return;\n");
      return;
   }
   // At depth 0 the return ends the phase, and the brace of the phase's function follows it.
   const char *text = s->flowDepth == 0 ? "return;\n}\n" : "return;\n";
   switch (s->phaseKind) {
   case 2:
      s->phaseOpen = false;
      AppendText(ctx->line, text);
      break;
   case 3:
   case 4:
      // A fork or join phase may run inside a loop over its instances. At the outermost level the
      // loop's brace has to come before the return, or the function would leave after the first
      // instance.
      if (s->instanceLoopOpen) {
         AppendText(ctx->line, "}\n");
      }
      s->phaseOpen = false;
      AppendText(ctx->line, text);
      s->instanceLoopOpen = false;
      break;
   default:
      Fail(s, "a return outside the hull phases");
      break;
   }
}

void
TranslateEnd(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   if (s->stage != URGO_STAGE_HULL) {
      if (s->mainOpen) {
         AppendText(ctx->line, "}\n");
         s->mainOpen = false;
      }
      return;
   }
   if (s->phaseOpen) {
      // Closes a hull phase that no return has closed. It goes straight to the body while the line
      // buffer stays empty, so nothing is written twice.
      AppendBody(s, "\n}\n");
      s->phaseOpen = false;
   }
}

/* ------------------------------------------------------------------ */
/* Geometry streams and barriers.                                       */

void
TranslateEmitStream(GLSLInstContext *ctx)
{
   GLSLOperandRef r = SrcRef(&ctx->token->inst.src[0]);
   AppendLine(ctx->line, "EMITSTREAMVERTEX_STREAM%d();\n", r.index);
}

void
TranslateCutStream(GLSLInstContext *ctx)
{
   GLSLOperandRef r = SrcRef(&ctx->token->inst.src[0]);
   // Stream 0 uses the plain EndPrimitive, which needs no support for several vertex streams.
   if (r.index > 0) {
      AppendLine(ctx->line, "EndStreamPrimitive(%d);\n", r.index);
   } else {
      AppendText(ctx->line, "EndPrimitive();\n");
   }
}

void
TranslateSync(GLSLInstContext *ctx)
{
   if (ctx->state->stage != URGO_STAGE_COMP) {
      AppendText(ctx->line, "memoryBarrier();\n");
      return;
   }
   // In a compute program the low four bits choose barriers, one each in the order of the array.
   // Flags of 10 (binary 1010) write groupMemoryBarrier and then barrier. The execution barrier
   // stands last, so the memory barriers come before the point where the group waits.
   uint32_t flags = ctx->token->inst.extraFlags;
   static const char *const kBarriers[4] = {"memoryBarrierImage();\n", "groupMemoryBarrier();\n",
                                            "memoryBarrierShared();\n", "barrier();\n"};
   for (uint32_t i = 0; i < 4; i++) {
      if (flags & (1u << i)) {
         AppendText(ctx->line, kBarriers[i]);
      }
   }
}

/* ------------------------------------------------------------------ */
/* Resources, sampling, UAVs and atomics.                               */

const char *const kKindSuffix[GLSL_SAMPLER_KINDS] = {
   "2D", "1D", "2D", "3D", "Cube", "1DShadow", "2DShadow", "1DArrayShadow", "2DArrayShadow",
   "1DArray", "2DArray", "Buffer", "CubeShadow", "2DMS", "2DMSArray", "CubeArray",
   "CubeArrayShadow",
};

uint32_t
PlainKind(uint32_t dim)
{
   // Maps a resource dimension to an index into kKindSuffix; dimension 5, for example, gives 9,
   // "1DArray". The last two dimensions share 11, "Buffer", with the typed buffer. Dimensions past
   // the table give 0, which prints "2D".
   static const uint8_t kKinds[13] = {0, 1, 2, 3, 4, 9, 10, 11, 13, 14, 15, 11, 11};
   return dim < 13 ? kKinds[dim] : 0;
}

uint32_t
ComparisonKind(uint32_t kind)
{
   // Leads from a plain kind to its shadow kind in the same list: 2 "2D" to 6 "2DShadow", 15
   // "CubeArray" to 16 "CubeArrayShadow". Kinds without a shadow form stay as they are. These
   // numbers, and those in TranslateGather4, have to follow any reordering of kKindSuffix.
   switch (kind) {
   case 1: return 5;
   case 2: return 6;
   case 9: return 7;
   case 10: return 8;
   case 4: return 12;
   case 15: return 16;
   default: return kind;
   }
}

uint32_t
SrcIndex(const GLSLInstContext *ctx, uint32_t n)
{
   return (uint32_t)SrcRef(&ctx->token->inst.src[n]).index;
}

uint32_t
SrcFile(const GLSLInstContext *ctx, uint32_t n)
{
   return ctx->token->inst.src[n].file;
}

uint32_t
ResourceDim(const GLSLBodyState *s, uint32_t slot)
{
   // The dimension is the low byte of the declaration word. Slots from 128 on aren't tracked and
   // give 0.
   return slot < 128 ? s->usage->resourceDecls[slot] & 0xFF : 0;
}

uint32_t
ResourceReturnType(const GLSLBodyState *s, uint32_t slot)
{
   return slot < 128 ? s->resources->resourceReturnTypes[slot] : (uint32_t)URGO_RET_FLOAT;
}

/*
 * The combination of a resource (and a sampler, -1 for any) of a kind
 * (0 plain, 1 comparison), or -1 after failing the translation: the scan
 * records every combination of the programs it sees.
 */
int32_t
FindCombination(GLSLBodyState *s, uint32_t resource, int32_t sampler, uint32_t comparison)
{
   const UrgoScanResources *r = s->resources;
   for (uint32_t i = 0; i < r->pairCount && i < 128; i++) {
      const UrgoScanPair *p = &r->pairs[i];
      // A sampler number below 0 or equal to 255 matches any sampler, for loads and queries that
      // have none. The first fitting pair wins, and its position is the number that goes into
      // sampler names and into "ConvertTextureFormat%u".
      if (p->resource == resource && p->comparison == comparison &&
          (sampler < 0 || sampler == 255 || p->sampler == (uint32_t)sampler)) {
         return (int32_t)i;
      }
   }
   // Failing here is needed because the callers use the index in array writes and names; they
   // return at once on -1. The text of the instruction is then incomplete, but the stop flag is
   // set.
   Fail(s, "a resource without a texture/sampler combination");
   return -1;
}

uint32_t
SampleMacroBit(GLSLBodyState *s, uint32_t opcode)
{
   // These are bit positions in samplerMacros, a set kept per sampler kind of the macros the
   // program uses. Readers of that set depend on the same numbers. Both loads share bit 0, as
   // their rows share the name LOAD.
   switch (opcode) {
   case URGO_OP_LOAD: case URGO_OP_LOAD_MS: return 0;
   case URGO_OP_SAMPLE: return 1;
   case URGO_OP_SAMPLE_B: return 2;
   case URGO_OP_SAMPLE_C: return 3;
   case URGO_OP_SAMPLE_C_LZ: return 4;
   case URGO_OP_SAMPLE_D: return 5;
   case URGO_OP_SAMPLE_L: return 6;
   case URGO_OP_GATHER4: return 7;
   case URGO_OP_GATHER4_C: return 8;
   case URGO_OP_GATHER4_PO: return 9;
   case URGO_OP_GATHER4_PO_C: return 10;
   case URGO_OP_LOD: return 11;
   default:
      Fail(s, "a sampling macro for an opcode without one");
      return 0;
   }
}

void
RecordKind(GLSLBodyState *s, int32_t combination, uint32_t kind)
{
   s->usage->samplerKinds[combination] = (uint8_t)kind;
}

void
UseMacro(GLSLBodyState *s, uint32_t kind, uint32_t opcode)
{
   s->usage->samplerMacros[kind] |= 1u << SampleMacroBit(s, opcode);
}

void
AppendSamplerName(GLSLInstContext *ctx, int32_t combination)
{
   GLSLPiece name, index;
   FormatText(&index, "%d", combination);
   FormatRegister(&name, RegisterFormat(ctx->state, URGO_FILE_SAMP), "", index.s, "");
   AppendText(ctx->line, name.s);
}

void
AppendTexelOffsets(GLSLInstContext *ctx)
{
   // The offsets are written even when the instruction has none, as zeros, because the sampling
   // macros take them as a fixed argument. Bit 27 says whether the word is there; it holds three
   // signed 4-bit values, lowest first, so 0x0F1 means (1, -1, 0).
   int32_t u = 0, v = 0, w = 0;
   if ((ctx->token->word0 >> 27) & 1) {
      uint32_t o = ctx->token->inst.texelOffsets;
      u = SignExtend(o, 4);
      v = SignExtend(o >> 4, 4);
      w = SignExtend(o >> 8, 4);
   }
   AppendLine(ctx->line, "ivec3(%d, %d, %d)", u, v, w);
}

void
AppendResultSwizzle(GLSLInstContext *ctx, uint32_t src)
{
   // The swizzle on the resource operand reorders the fetched texel. It is written right after the
   // call, and EmitAssignment adds the write mask after it, so the result is picked first by
   // swizzle and then by mask.
   uint32_t sw = ctx->token->inst.src[src].swizzle;
   if (sw != URGO_SWIZZLE_IDENTITY) {
      AppendLine(ctx->line, ".%c%c%c%c", kGLSLComponents[sw & 3], kGLSLComponents[(sw >> 2) & 3],
                 kGLSLComponents[(sw >> 4) & 3], kGLSLComponents[(sw >> 6) & 3]);
   }
}

/* Kind of a resource, failing the translation for an undeclared one. */
bool
ResourceKind(GLSLBodyState *s, uint32_t slot, uint32_t *kind)
{
   uint32_t dim = ResourceDim(s, slot);
   if (dim == URGO_DIM_UNKNOWN) {
      // The kind decides which sampler type and macro are named, so there is no usable default for
      // an unknown dimension.
      Fail(s, "a resource of unknown dimension");
      return false;
   }
   *kind = PlainKind(dim);
   return true;
}

/*
 * The combination of a resource with a sampler (-1 for none), its kind
 * recorded for the stage assembly; -1 where either is unknown.
 */
int32_t
UseCombination(GLSLBodyState *s, uint32_t res, int32_t sampler, uint32_t *kind)
{
   int32_t i = FindCombination(s, res, sampler, 0);
   if (i < 0 || !ResourceKind(s, res, kind)) {
      return -1;
   }
   RecordKind(s, i, *kind);
   return i;
}

void
TranslateSample(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   uint32_t opcode = Opcode(ctx), res = SrcIndex(ctx, 1), kind;
   // Source 0 holds the coordinates, 1 the resource and 2 the sampler. Whatever follows from
   // source 3 on is passed through after the coordinates, which lets one emitter serve the plain,
   // bias, gradient and explicit-level forms.
   int32_t i = UseCombination(s, res, (int32_t)SrcIndex(ctx, 2), &kind);
   if (i < 0) {
      return;
   }
   UseMacro(s, kind, opcode);
   // Each branch opens exactly two parentheses, even the one for an unexpected type, so that the
   // common "))" further down closes them. Integer texels are carried in float registers by their
   // bits; float ones go through the conversion function of their combination.
   switch (ResourceReturnType(s, res)) {
   case URGO_RET_UNORM: case URGO_RET_SNORM: case URGO_RET_FLOAT: case URGO_RET_MIXED:
      AppendLine(ctx->line, "ConvertTextureFormat%u(%s_%s(", (uint32_t)i, ctx->row->glslName,
                 kKindSuffix[kind]);
      break;
   case URGO_RET_UINT:
      AppendLine(ctx->line, "uintBitsToFloat(%s_%s(", ctx->row->glslName, kKindSuffix[kind]);
      break;
   case URGO_RET_SINT:
      AppendLine(ctx->line, "intBitsToFloat(%s_%s(", ctx->row->glslName, kKindSuffix[kind]);
      break;
   default:
      Log_Warning("%s: Unexpected resource type.\n", "TranslateSample");
      AppendText(ctx->line, "((");
      break;
   }
   AppendSrcOperand(ctx, 0);
   for (uint32_t n = 3; n < ctx->row->numSources; n++) {
      AppendText(ctx->line, ",");
      AppendSrcOperand(ctx, n);
   }
   AppendText(ctx->line, ",");
   AppendSamplerName(ctx, i);
   AppendText(ctx->line, ",");
   AppendTexelOffsets(ctx);
   AppendText(ctx->line, "))");
   AppendResultSwizzle(ctx, 1);
}

void
TranslateSampleCompare(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   uint32_t res = SrcIndex(ctx, 1), kind;
   // Looks for a pair that was recorded with a comparison sampler; the same texture may also occur
   // in a plain pair, under another index. The reference value is source 3.
   int32_t i = FindCombination(s, res, (int32_t)SrcIndex(ctx, 2), 1);
   if (i < 0 || !ResourceKind(s, res, &kind)) {
      return;
   }
   kind = ComparisonKind(kind);
   RecordKind(s, i, kind);
   UseMacro(s, kind, Opcode(ctx));
   AppendLine(ctx->line, "ConvertTextureFormat%u(%s_%s(", (uint32_t)i, ctx->row->glslName,
              kKindSuffix[kind]);
   AppendSrcOperand(ctx, 0);
   AppendText(ctx->line, ",");
   AppendSrcOperand(ctx, 3);
   AppendText(ctx->line, ",");
   AppendSamplerName(ctx, i);
   AppendText(ctx->line, ",");
   AppendTexelOffsets(ctx);
   AppendText(ctx->line, "))");
   AppendResultSwizzle(ctx, 1);
}

void
TranslateTexelLoad(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   uint32_t res = SrcIndex(ctx, 1), kind;
   int32_t i = UseCombination(s, res, -1, &kind);
   if (i < 0) {
      return;
   }
   // Integer texels get one more cast around the whole call, closed by the matching test near the
   // end.
   uint32_t type = ResourceReturnType(s, res);
   bool prefix = type == URGO_RET_SINT || type == URGO_RET_UINT;
   if (prefix) {
      AppendText(ctx->line, type == URGO_RET_SINT ? "intBitsToFloat(" : "uintBitsToFloat(");
   }
   // Buffers are read through a function named by stage and slot, such as "ld_tb_p3", with a
   // single element index. They need neither a sampler name nor a LOAD macro, so UseMacro isn't
   // called for them.
   if (ResourceDim(s, res) == URGO_DIM_BUFFER) {
      AppendLine(ctx->line, "ld_tb_%c%u(floatBitsToInt(", kStageLetters[s->stage], res);
      AppendSrcOperand(ctx, 0);
      AppendText(ctx->line, ".x))");
   } else {
      UseMacro(s, kind, Opcode(ctx));
      AppendLine(ctx->line, "ConvertTextureFormat%u(LOAD_%s(", (uint32_t)i, kKindSuffix[kind]);
      AppendSrcOperand(ctx, 0);
      AppendText(ctx->line, ",");
      AppendSamplerName(ctx, i);
      AppendText(ctx->line, ",");
      if (Opcode(ctx) == 70) {
         AppendSrcOperand(ctx, 2);
         AppendText(ctx->line, ",");
      }
      AppendTexelOffsets(ctx);
      AppendText(ctx->line, "))");
   }
   if (prefix) {
      AppendText(ctx->line, ")");
   }
   AppendResultSwizzle(ctx, 1);
}

void
TranslateLodQuery(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   uint32_t res = SrcIndex(ctx, 1), kind;
   int32_t i = UseCombination(s, res, (int32_t)SrcIndex(ctx, 2), &kind);
   if (i < 0) {
      return;
   }
   UseMacro(s, kind, Opcode(ctx));
   AppendLine(ctx->line, "LOD_%s(", kKindSuffix[kind]);
   AppendSrcOperand(ctx, 0);
   AppendText(ctx->line, ", ");
   AppendSamplerName(ctx, i);
   AppendText(ctx->line, ")");
   AppendResultSwizzle(ctx, 1);
}

void
TranslateGather4(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   uint32_t opcode = Opcode(ctx);
   bool po = opcode == URGO_OP_GATHER4_PO || opcode == URGO_OP_GATHER4_PO_C;
   bool cmp = opcode == URGO_OP_GATHER4_C || opcode == URGO_OP_GATHER4_PO_C;
   // The programmable-offset forms have the offset as source 1, which moves resource, sampler and
   // reference up by one. For them the resource is source 2, the sampler 3 and the reference 4;
   // otherwise they are 1, 2 and 3.
   uint32_t resSrc = po ? 2 : 1, sampSrc = resSrc + 1, refSrc = sampSrc + 1;
   uint32_t res = SrcIndex(ctx, resSrc), kind;
   int32_t i = FindCombination(s, res, (int32_t)SrcIndex(ctx, sampSrc), cmp ? 1 : 0);
   if (i < 0 || !ResourceKind(s, res, &kind)) {
      return;
   }
   if (cmp) {
      switch (kind) {
      // The kind has to become the shadow kind before RecordKind and UseMacro see it, since the
      // sampler declaration and the macro are chosen from it: 2 "2D" becomes 6 "2DShadow".
      case 2: kind = 6; break;
      case 4: kind = 12; break;
      case 10: kind = 8; break;
      case 15: kind = 16; break;
      default:
         Log_Warning("%s: unsupported source register dimension\n", "TranslateGather4");
         break;
      }
   }
   RecordKind(s, i, kind);
   UseMacro(s, kind, opcode);
   uint32_t type = ResourceReturnType(s, res);
   // The integer types open one more parenthesis than the float ones, and this flag closes it at
   // the end.
   bool wrap = type == URGO_RET_UINT || type == URGO_RET_SINT;
   switch (type) {
   case URGO_RET_UNORM: case URGO_RET_SNORM: case URGO_RET_FLOAT: case URGO_RET_MIXED:
      AppendLine(ctx->line, "ConvertTextureFormat%u", (uint32_t)i);
      break;
   case URGO_RET_UINT:
      AppendLine(ctx->line, "uintBitsToFloat(ConvertTextureFormat%u", (uint32_t)i);
      break;
   case URGO_RET_SINT:
      AppendLine(ctx->line, "intBitsToFloat(ConvertTextureFormat%u", (uint32_t)i);
      break;
   default:
      Log_Warning("%s: Unexpected resource type.\n", "TranslateGather4");
      break;
   }
   AppendLine(ctx->line, "(%s_%s(", ctx->row->glslName, kKindSuffix[kind]);
   AppendSrcOperand(ctx, 0);
   AppendText(ctx->line, ",");
   if (cmp) {
      AppendSrcOperand(ctx, refSrc);
      AppendText(ctx->line, ",");
   }
   AppendSamplerName(ctx, i);
   AppendText(ctx->line, ",");
   // The component to gather is taken from the sampler operand's swizzle. A comparison gather has
   // no such choice, so the argument is left out there.
   uint32_t component = ctx->token->inst.src[sampSrc].swizzle & 3;
   if (po) {
      // The offsets are the low 6 bits of each word, sign-extended because the extraction works on
      // int: 0x3F means -1, and the range is -32 to 31. Higher bits are ignored.
      AppendText(ctx->line, "bitfieldExtract(floatBitsToInt(");
      AppendSrcOperand(ctx, 1);
      AppendText(ctx->line, ").xy, 0, 6)");
   } else {
      AppendTexelOffsets(ctx);
   }
   if (!cmp) {
      AppendLine(ctx->line, ",%u", component);
   }
   AppendText(ctx->line, "))");
   if (wrap) {
      AppendText(ctx->line, ")");
   }
   AppendResultSwizzle(ctx, resSrc);
}

uint32_t
UavDim(const GLSLBodyState *s, uint32_t u)
{
   // The declaration word holds the dimension in bits 4 to 11 and the texel class in bits 12 to
   // 15, which UavClass reads. Only 64 slots are tracked; one past them gives 0 for both.
   return u < 64 ? (s->usage->uavDecls[u] >> 4) & 0xFF : 0;
}

uint32_t
UavClass(const GLSLBodyState *s, uint32_t u)
{
   return u < 64 ? (s->usage->uavDecls[u] >> 12) & 0xF : 0;
}

bool
UavIsBuffer(uint32_t dim)
{
   return dim == URGO_DIM_BUFFER || dim == URGO_DIM_RAW_BUFFER ||
          dim == URGO_DIM_STRUCTURED_BUFFER;
}

const char *
CoordinateSelection(uint32_t dim)
{
   // An image function wants as many coordinates as its dimension has: one for buffers and 1D, two
   // for 2D and for a 1D array with its layer, three for volumes and 2D arrays. A cube array keeps
   // the full vector. The suffix is added to an operand that is still a vec4.
   switch (dim) {
   case URGO_DIM_CUBEARRAY:
      return "";
   case URGO_DIM_1D: case URGO_DIM_BUFFER: case URGO_DIM_RAW_BUFFER:
   case URGO_DIM_STRUCTURED_BUFFER:
      return ".x";
   case URGO_DIM_2D: case URGO_DIM_1DARRAY: case URGO_DIM_2DMS:
      return ".xy";
   default:
      return ".xyz";
   }
}

void
TranslateResourceInfo(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   AppendText(ctx->line, "intBitsToFloat(");
   uint32_t slot = SrcIndex(ctx, 1);
   if (SrcFile(ctx, 1) == URGO_FILE_UAV) {
      AppendLine(ctx->line, "QueryImageInfo%u())", slot);
      // The flag records that the text calls an image query function; the sampler branch sets
      // another bit for its own. Whoever assembles the shader can tell from them which query
      // functions are needed.
      s->usage->flagsA |= 0x40;
      return;
   }
   uint32_t kind;
   int32_t i = UseCombination(s, slot, -1, &kind);
   if (i < 0) {
      return;
   }
   AppendLine(ctx->line, "QuerySamplerInfo%u(floatBitsToInt((", (uint32_t)i);
   AppendSrcOperand(ctx, 0);
   AppendText(ctx->line, ").x)))");
   s->usage->flagsA |= 0x20;
}

void
TranslateBufferInfo(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   AppendText(ctx->line, "intBitsToFloat(");
   uint32_t slot = SrcIndex(ctx, 0);
   const char *fn;
   uint32_t index, dim, stride;
   const char *arg;
   if (SrcFile(ctx, 0) == URGO_FILE_UAV) {
      s->usage->flagsB |= 0x01;
      fn = "QueryImageInfo";
      index = slot;
      arg = "";
      dim = UavDim(s, slot);
      stride = slot < 64 ? s->uavStride[slot] : 0;
   } else {
      int32_t i = FindCombination(s, slot, -1, 0);
      if (i < 0) {
         return;
      }
      // Whatever its declared form, the resource is recorded as kind 11, "Buffer", because its
      // size is asked of a buffer sampler.
      RecordKind(s, i, 11);
      s->usage->flagsA |= 0x80;
      fn = "QuerySamplerInfo";
      index = (uint32_t)i;
      arg = "0";
      dim = ResourceDim(s, slot);
      stride = slot < 128 ? s->resourceStride[slot] : 0;
   }
   // The query gives a count of texels, one 32-bit word each for raw and structured buffers. A raw
   // buffer reports bytes: 64 words give 256. A structured one reports elements: 64 words at
   // stride 16 give 64 * 4 / 16 = 16. A typed buffer reports the count itself. The stride is a
   // divisor, so 0 is refused before the text is written.
   if (dim == URGO_DIM_RAW_BUFFER) {
      AppendLine(ctx->line, "ivec4(4 * %s%u(%s).x))", fn, index, arg);
   } else if (dim == URGO_DIM_STRUCTURED_BUFFER) {
      if (stride == 0) {
         Fail(s, "a structured buffer of stride 0");
         return;
      }
      AppendLine(ctx->line, "ivec4(%s%u(%s).x * 4 / %d))", fn, index, arg, (int)stride);
   } else {
      AppendLine(ctx->line, "ivec4(%s%u(%s).x))", fn, index, arg);
   }
}

void
TranslateSampleInfo(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   // The flags record which sample-count variables the text refers to: this bit for counts in
   // general and 0x08 below for the render target's. A texture's count is named by stage and
   // combination, so combination 3 in the stage numbered 1 reads "num1Samples3".
   s->usage->flagsB |= 0x04;
   if (SrcFile(ctx, 0) == URGO_FILE_RASTERIZER) {
      AppendText(ctx->line, "intBitsToFloat(ivec4(numRTSamples, 0.0, 0.0, 0.0))");
      s->usage->flagsB |= 0x08;
   } else {
      uint32_t slot = SrcIndex(ctx, 0), kind;
      int32_t i = UseCombination(s, slot, -1, &kind);
      if (i < 0) {
         return;
      }
      AppendLine(ctx->line, "intBitsToFloat(ivec4(num%dSamples%u, 0.0, 0.0, 0.0))",
                 (int)s->stage, (uint32_t)i);
   }
   AppendResultSwizzle(ctx, 0);
}

void
TranslateSamplePosition(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   s->usage->flagsB |= 0x02;
   if (SrcFile(ctx, 0) == URGO_FILE_RASTERIZER) {
      AppendText(ctx->line, "SAMPLE_POS(numRTSamples, samplePatternRT, floatBitsToInt(");
      s->usage->flagsB |= 0x08;
   } else {
      uint32_t slot = SrcIndex(ctx, 0), kind;
      int32_t i = UseCombination(s, slot, -1, &kind);
      if (i < 0) {
         return;
      }
      s->usage->flagsB |= 0x04;
      AppendLine(ctx->line, "SAMPLE_POS(num%dSamples%u, samplePattern%d_%u, floatBitsToInt(",
                 (int)s->stage, (uint32_t)i, (int)s->stage, (uint32_t)i);
   }
   AppendSrcOperand(ctx, 1);
   AppendText(ctx->line, ").x)");
   AppendResultSwizzle(ctx, 0);
}

void
TranslateEvalAttribute(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   uint32_t reg = SrcIndex(ctx, 0);
   const GLShaderDeclEntry *input = NULL;
   // There is no break, so with several declarations of one register the last is used. Without
   // any, the register is treated as a four-component colour input.
   for (uint32_t i = 0; i < s->usage->inputDeclCount; i++) {
      if (s->usage->inputs[i].reg == reg) {
         input = &s->usage->inputs[i];
      }
   }
   ResetLine(ctx->line);
   // GLSL's interpolateAt functions accept only an input variable, not a value copied from one.
   // The varying is therefore named directly instead of going through FormatSrcOperand.
   AppendLine(ctx->line, "interpolateAt%s(%s%d", ctx->row->glslName,
              input != NULL && (input->semantic & 0x3F) == URGO_SEM_GENERIC ? "fs_generic" :
                                                                             "fs_color",
              (int)reg);
   uint32_t opcode = Opcode(ctx);
   if (opcode == URGO_OP_EVAL_SNAPPED) {
      // The offsets come as integers in sixteenths of a pixel: 4 becomes 0.25. The clamp holds
      // them within half a pixel of the centre.
      AppendText(ctx->line, ", clamp(vec2(floatBitsToInt(");
      AppendSrcOperand(ctx, 1);
      AppendText(ctx->line, ").xy) / 16.0f, -0.5, 0.5)");
   } else if (opcode == URGO_OP_EVAL_SAMPLE_INDEX) {
      AppendText(ctx->line, ", floatBitsToInt(");
      AppendSrcOperand(ctx, 1);
      AppendText(ctx->line, ").x");
   }
   AppendText(ctx->line, ")");
   uint32_t inMask = input != NULL ? input->interpMask >> 4 : 0xF;
   uint32_t inCount = __builtin_popcount(inMask);
   uint32_t sw = SrcSwizzle(&ctx->token->inst.src[0]);
   uint32_t highest = 0;
   for (uint32_t c = 0; c < 4; c++) {
      uint32_t sel = (sw >> (2 * c)) & 3;
      highest = sel > highest ? sel : highest;
   }
   // A swizzle may only name components the varying has. Selecting up to z (2) needs at least
   // three, and a plain float gets no suffix at all.
   if (inCount > 1 && inCount >= highest + 1) {
      GLSLPiece p;
      FormatSwizzle(sw, 4, &p);
      AppendText(ctx->line, p.s);
   }
   const UrgoDstRecord *dst = &ctx->token->inst.dst[0];
   uint32_t mask = DstMask(dst);
   bool scalar = inCount == 1 || (mask & ~inMask) != 0;
   GLSLPiece d;
   FormatDstOperand(s, dst, &d);
   // The statement is left in the line buffer. The row has kind 0 and doesn't own its output, so
   // TranslateInstruction appends it to the body.
   EmitAssignment(ctx, d.s, mask, true, scalar);
}

void
TranslateTypedUavLoad(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   uint32_t u = SrcIndex(ctx, 1), dim = UavDim(s, u), cls = UavClass(s, u);
   // Counts the parentheses open at the end of the coordinates. A typed buffer has G_u, imageLoad,
   // UA_u, uint and floatBitsToInt, which makes 3 + 2; an image has G_u, CL_u, the load and
   // floatBitsToInt, which makes 3 + 1. The integer cast adds one more. A new wrapper has to be
   // counted here too.
   uint32_t close = 3;
   AppendLine(ctx->line, "G_u%u(vec4(0), ", u);
   if (cls == URGO_RET_SINT || cls == URGO_RET_UINT) {
      AppendText(ctx->line, cls == URGO_RET_SINT ? "intBitsToFloat(" : "uintBitsToFloat(");
      close++;
   }
   if (dim == URGO_DIM_BUFFER) {
      /* UA_u%u gives no texel past the view: the load reads 0. */
      AppendLine(ctx->line, "imageLoad(U%u, UA_u%u(uint(", u, u);
      close += 2;
   } else {
      /* A volume reads through UL_u%u, which gives 0 past the view's slices. */
      if (dim == URGO_DIM_3D) {
         AppendLine(ctx->line, "CL_u%u(UL_u%u(", u, u);
      } else {
         AppendLine(ctx->line, "CL_u%u(imageLoad(U%u, ", u, u);
      }
      if (u < 64) {
         // One bit per UAV slot records that the text uses its load conversion CL_u. The shift is
         // on a 64-bit value and slots from 64 on are left out, as a larger shift would be
         // undefined.
         s->usage->uavLoadConversions |= 1ull << u;
      }
      close++;
   }
   AppendText(ctx->line, "floatBitsToInt(");
   AppendSrcOperand(ctx, 0);
   AppendText(ctx->line, CoordinateSelection(dim));
   for (uint32_t i = 0; i < close; i++) {
      AppendText(ctx->line, ")");
   }
   AppendResultSwizzle(ctx, 1);
}

void
TranslateTypedUavStore(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   GLSLOperandRef d = DstRef(&ctx->token->inst.dst[0]);
   uint32_t u = (uint32_t)d.index, dim = UavDim(s, u), cls = UavClass(s, u);
   // The first argument of the G_u macro is empty because a store gives no value; a load passes
   // the value to use there instead.
   AppendLine(ctx->line, "G_u%u( , imageStore(U%u, ", u, u);
   if (dim == URGO_DIM_BUFFER) {
      /* No texel past the view: the store does nothing. */
      AppendLine(ctx->line, "UA_u%u(uint(", u);
   } else if (dim == URGO_DIM_3D) {
      /* No texel past the view's slices: the store does nothing. */
      AppendLine(ctx->line, "UZ_u%u(", u);
   }
   AppendText(ctx->line, "floatBitsToInt(");
   AppendSrcOperand(ctx, 0);
   // At the value, G_u, imageStore and the store conversion CS_u are open, which makes 3. A typed
   // buffer has no conversion and gets by with 2; an integer cast adds one.
   uint32_t close = 3;
   if (dim == URGO_DIM_CUBEARRAY) {
      AppendLine(ctx->line, "), CS_u%u(", u);
   } else {
      AppendText(ctx->line, CoordinateSelection(dim));
      if (dim == URGO_DIM_3D) {
         AppendText(ctx->line, ")");
      }
      if (dim == URGO_DIM_BUFFER) {
         AppendText(ctx->line, "))), ");
         close = 2;
      } else {
         AppendLine(ctx->line, "), CS_u%u(", u);
      }
   }
   if (dim != URGO_DIM_BUFFER && u < 64) {
      s->usage->uavStoreConversions |= 1ull << u;
   }
   if (cls == URGO_RET_SINT || cls == URGO_RET_UINT) {
      AppendText(ctx->line, cls == URGO_RET_SINT ? "floatBitsToInt(" : "floatBitsToUint(");
      close++;
   }
   AppendSrcOperand(ctx, 1);
   for (uint32_t i = 0; i < close; i++) {
      AppendText(ctx->line, ")");
   }
   AppendText(ctx->line, ";\n");
}

/* Byte address of a raw or structured shared-memory access, as an int expression. */
bool
AppendByteAddress(GLSLInstContext *ctx, bool structured, uint32_t stride)
{
   // A structured access is index times stride plus byte offset: index 2, stride 16 and offset 4
   // give 36. The whole sum stands in parentheses because the callers write "/4" after it, which
   // would otherwise divide only the offset.
   if (structured) {
      AppendText(ctx->line, "(floatBitsToInt(");
      AppendSrcOperand(ctx, 0);
      AppendLine(ctx->line, ".x)*%d + ", (int)stride);
      AppendText(ctx->line, "floatBitsToInt(");
      AppendSrcOperand(ctx, 1);
      AppendText(ctx->line, ").x)");
   } else {
      AppendText(ctx->line, "floatBitsToInt(");
      AppendSrcOperand(ctx, 0);
      AppendText(ctx->line, ").x");
   }
   return true;
}

/*
 * The word of a structured buffer, or a word past every view when the
 * structure index is not below the view's element count or the byte
 * offset not below the stride: the index is checked before it is
 * multiplied, so that a large index cannot wrap onto the first elements.
 */
const char kStructuredWordText[] =
   "uint StructuredWord(uint i, uint o, uint stride, uint words, uint j) {\n"
   "   uint w = stride / 4u;\n"
   "   return i < words / w && o < stride ? i * w + o / 4u + j : 0xFFFFFFFFu;\n}\n";

/*
 * Word j of a raw or structured access to a buffer view as a uint: raw
 * forms divide the byte address unsigned; structured forms go through
 * StructuredWord with the view's word count `words` (UN_u%u of a UAV,
 * FN_%c%u of a shader resource). `twoSources` takes index and offset from
 * sources 0 and 1 (loads and stores), else from source 0's x and y
 * (atomics).
 */
void
AppendBufferWord(GLSLInstContext *ctx, bool structured, bool twoSources, uint32_t stride,
                 const char *words, uint32_t j)
{
   // The raw form turns a byte address into a word number and adds j: address 20 with j = 1 gives
   // 5 + 1 = 6. The structured form, at stride 16 in a view of 64 words, takes index 2 and offset
   // 4 with j = 1 to 2 * 4 + 1 + 1 = 10, and index 16 to 0xFFFFFFFF, as the view has 16 elements.
   if (!structured) {
      AppendText(ctx->line, "floatBitsToUint(");
      AppendSrcOperand(ctx, 0);
      AppendLine(ctx->line, ").x/4u + %uu", j);
      return;
   }
   GLSLBodyState *s = ctx->state;
   // The helper may be declared once per shader, while many instructions can need it. The flag
   // lives in the translation state, not in the instruction's context, so it holds across
   // instructions.
   if (!s->structuredWordWritten) {
      AppendText(ctx->decl, kStructuredWordText);
      s->structuredWordWritten = true;
   }
   AppendText(ctx->line, "StructuredWord(floatBitsToUint(");
   AppendSrcOperand(ctx, 0);
   AppendText(ctx->line, ").x, floatBitsToUint(");
   AppendSrcOperand(ctx, twoSources ? 1 : 0);
   AppendLine(ctx->line, ").%c, %uu, %s, %uu)", twoSources ? 'x' : 'y', stride, words, j);
}

bool
SharedBlock(GLSLBodyState *s, uint32_t block)
{
   // A size of 0 marks a block that was never declared. Callers depend on this check when they
   // print the last valid word as size - 1, which would wrap for an empty block.
   if (block >= GLSL_MAX_SHARED || s->sharedSize[block] == 0) {
      Fail(s, "an undeclared shared-memory block");
      return false;
   }
   return true;
}

void
TranslateRawLoad(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   bool structured = Opcode(ctx) == 122;
   // The structured form has index and byte offset as sources 0 and 1 and the resource as source
   // 2; the raw form has one address and the resource as source 1.
   uint32_t resSrc = structured ? 2 : 1;
   uint32_t file = SrcFile(ctx, resSrc), slot = SrcIndex(ctx, resSrc);
   uint32_t stride = 0;
   if (file == URGO_FILE_UAV) {
      stride = slot < 64 ? s->uavStride[slot] : 0;
      AppendLine(ctx->line, "G_u%u(vec4(0), ", slot);
   } else if (file == URGO_FILE_THREAD_GROUP_SHARED_MEMORY) {
      if (!SharedBlock(s, slot)) {
         return;
      }
      stride = s->sharedStride[slot];
   } else {
      if (FindCombination(s, slot, -1, 0) < 0) {
         return;
      }
      RecordKind(s, FindCombination(s, slot, -1, 0), 11);
      stride = slot < 128 ? s->resourceStride[slot] : 0;
   }
   AppendText(ctx->line, "uintBitsToFloat(uvec4(");
   // All four consecutive words are read and packed into one vector, whatever the write mask says.
   // The swizzle on the resource operand and the mask then select among them, so the position of a
   // word in the vector must match j.
   for (uint32_t j = 0; j < 4; j++) {
      if (j > 0) {
         AppendText(ctx->line, ", ");
      }
      char words[16];
      if (file == URGO_FILE_UAV) {
         /* UA_u%u gives no texel for a word past the view: the load reads 0. */
         AppendLine(ctx->line, "imageLoad(U%u, UA_u%u(", slot, slot);
         snprintf(words, sizeof words, "UN_u%u", slot);
         AppendBufferWord(ctx, structured, true, stride, words, j);
         AppendText(ctx->line, ")).x");
      } else if (file == URGO_FILE_THREAD_GROUP_SHARED_MEMORY) {
         AppendLine(ctx->line, "TGSM%u[min(", slot);
         AppendByteAddress(ctx, structured, stride);
         // Shared memory is an array of words, and the index is limited to its last element: a
         // block of 256 words gives "min(address/4 + j, 255)". An access past the end thus reads
         // the last word, unlike a buffer view.
         AppendLine(ctx->line, "/4 + %d", (int)j);
         AppendLine(ctx->line, ", %d)]", (int)s->sharedSize[slot] - 1);
      } else {
         AppendLine(ctx->line, "FetchDirect_%c%u(", kStageLetters[s->stage], slot);
         snprintf(words, sizeof words, "FN_%c%u", kStageLetters[s->stage], slot);
         AppendBufferWord(ctx, structured, true, stride, words, j);
         AppendText(ctx->line, ").x");
      }
   }
   AppendText(ctx->line, file == URGO_FILE_UAV ? ")))" : "))");
   AppendResultSwizzle(ctx, resSrc);
}

void
TranslateRawStore(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   bool structured = Opcode(ctx) == 123;
   const UrgoDstRecord *dst = &ctx->token->inst.dst[0];
   GLSLOperandRef d = DstRef(dst);
   uint32_t slot = (uint32_t)d.index, valueSrc = structured ? 2 : 1;
   bool shared = d.file == URGO_FILE_THREAD_GROUP_SHARED_MEMORY;
   uint32_t stride;
   if (shared) {
      if (!SharedBlock(s, slot)) {
         return;
      }
      stride = s->sharedStride[slot];
   } else {
      stride = slot < 64 ? s->uavStride[slot] : 0;
   }
   uint32_t mask = DstMask(dst);
   // A mask of 0 stands for a full write, as in kMaskSuffix; without this the store would vanish.
   if (mask == 0) {
      mask = 0xF;
   }
   static const char *const kComp[4] = {".x", ".y", ".z", ".w"};
   // Writes a separate statement per component, since each word is its own texel or array element.
   // The component's position is also its word offset: mask y alone stores the y value at the
   // address plus one word.
   for (uint32_t j = 0; j < 4; j++) {
      if ((mask & (1u << j)) == 0) {
         continue;
      }
      if (shared) {
         AppendLine(ctx->line, "TGSM%u[min(", slot);
         AppendByteAddress(ctx, structured, stride);
         AppendLine(ctx->line, "/4 + %d", (int)j);
      } else {
         /* A word past the view has no texel; the store does nothing. */
         char words[16];
         snprintf(words, sizeof words, "UN_u%u", slot);
         AppendLine(ctx->line, "G_u%u( , imageStore(U%u, UA_u%u(", slot, slot, slot);
         AppendBufferWord(ctx, structured, true, stride, words, j);
         AppendText(ctx->line, ")");
      }
      if (shared) {
         AppendLine(ctx->line, ", %d)] =", (int)s->sharedSize[slot] - 1);
         AppendText(ctx->line, "floatBitsToUint(");
         AppendSrcOperand(ctx, valueSrc);
         AppendLine(ctx->line, ")%s;\n", kComp[j]);
      } else {
         AppendText(ctx->line, ", ");
         AppendText(ctx->line, "floatBitsToUint(");
         AppendSrcOperand(ctx, valueSrc);
         // imageStore takes a four-component value although the texel holds one word. The
         // component to store is put first and x fills the rest: ".y" and "xxx" make ".yxxx".
         AppendLine(ctx->line, ")%sxxx));\n", kComp[j]);
      }
   }
}

void
TranslateCounterOp(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   uint32_t u = SrcIndex(ctx, 0);
   ResetLine(ctx->line);
   // In GLSL an increment returns the value before the change and a decrement the value after it,
   // so taking a slot and giving one back both yield the index of the same element: from a count
   // of 5 the increment returns 5, and the next decrement returns 5 again.
   AppendLine(ctx->line, "G_u%u(0, uintBitsToFloat(atomicCounter%screment(U%u_counter)))", u,
              Opcode(ctx) == 133 ? "In" : "De", u);
   const UrgoDstRecord *dst = &ctx->token->inst.dst[0];
   GLSLPiece d;
   FormatDstOperand(s, dst, &d);
   EmitAssignment(ctx, d.s, DstMask(dst), true, true);
   AppendBody(s, ctx->line->data);
}

const char *
AtomicName(uint32_t opcode)
{
   switch (opcode) {
   // The names are the endings of GLSL's atomic and imageAtomic functions. Signed and unsigned
   // minima and maxima share one, because GLSL decides by the type of the operands;
   // TranslateAtomicOp handles the cases where that type is the wrong one.
   case URGO_OP_ATOMIC_AND: case URGO_OP_IMM_ATOMIC_AND: return "And";
   case URGO_OP_ATOMIC_OR: case URGO_OP_IMM_ATOMIC_OR: return "Or";
   case URGO_OP_ATOMIC_XOR: case URGO_OP_IMM_ATOMIC_XOR: return "Xor";
   case URGO_OP_ATOMIC_CMP_STORE: case URGO_OP_IMM_ATOMIC_CMP_EXCH: return "CompSwap";
   case URGO_OP_ATOMIC_IADD: case URGO_OP_IMM_ATOMIC_IADD: return "Add";
   case URGO_OP_ATOMIC_IMAX: case URGO_OP_ATOMIC_IMIN: case URGO_OP_IMM_ATOMIC_IMAX:
   case URGO_OP_IMM_ATOMIC_IMIN:
      return opcode == URGO_OP_ATOMIC_IMAX || opcode == URGO_OP_IMM_ATOMIC_IMAX ? "Max" : "Min";
   case URGO_OP_ATOMIC_UMAX: case URGO_OP_IMM_ATOMIC_UMAX: return "Max";
   case URGO_OP_ATOMIC_UMIN: case URGO_OP_IMM_ATOMIC_UMIN: return "Min";
   case URGO_OP_IMM_ATOMIC_EXCH: return "Exchange";
   default: return NULL;
   }
}

void
AppendAtomicAddress(GLSLInstContext *ctx, uint32_t dim, uint32_t slot, bool isUav,
                    uint32_t stride)
{
   // For a buffer view the address goes through UA_u. A structured view takes index and byte
   // offset from x and y of the single address source, unlike loads and stores, which have them in
   // two sources.
   if (isUav && UavIsBuffer(dim)) {
      /* An element past the view has no texel: the atomic changes nothing and returns 0. */
      AppendLine(ctx->line, "UA_u%u(", slot);
      if (dim == URGO_DIM_BUFFER) {
         /* The element index as uint; the values keep the UAV's class. */
         AppendText(ctx->line, "uint(floatBitsToInt(");
         AppendSrcOperand(ctx, 0);
         AppendText(ctx->line, ".x))");
      } else {
         char words[16];
         snprintf(words, sizeof words, "UN_u%u", slot);
         AppendBufferWord(ctx, dim == URGO_DIM_STRUCTURED_BUFFER, false, stride, words, 0);
      }
      AppendText(ctx->line, ")");
      return;
   }
   /* No texel past a volume view's slices: the atomic changes nothing and returns 0. */
   bool volume = isUav && dim == URGO_DIM_3D;
   if (volume) {
      AppendLine(ctx->line, "UZ_u%u(", slot);
   }
   AppendText(ctx->line, "floatBitsToInt(");
   AppendSrcOperand(ctx, 0);
   if (dim == URGO_DIM_RAW_BUFFER) {
      AppendText(ctx->line, ".x)/4");
   } else if (dim == URGO_DIM_STRUCTURED_BUFFER) {
      // Shared memory counts in words, so the stride is divided by 4 up front: at stride 16, index
      // 2 and offset 8 give 2 * 4 + 8 / 4 = 10. The result isn't limited here; the caller wraps it
      // in min.
      AppendLine(ctx->line, ".x)*%d + floatBitsToInt(", (int)(stride / 4));
      AppendSrcOperand(ctx, 0);
      AppendText(ctx->line, ".y)/4");
   } else {
      AppendText(ctx->line, CoordinateSelection(dim));
      AppendText(ctx->line, volume ? "))" : ")");
   }
}

void
AppendAtomicValue(GLSLInstContext *ctx, uint32_t dim, uint32_t src, uint32_t type,
                  uint32_t slot, bool convert)
{
   uint32_t close = 0;
   // Images get their value through the store conversion CS_u around the bit cast, and the slot is
   // recorded for it as in the typed store. Buffers and shared memory hold plain values. The ".x"
   // comes after all the parentheses, since an atomic works on one value.
   if (convert && !UavIsBuffer(dim)) {
      AppendLine(ctx->line, "CS_u%u(", slot);
      if (slot < 64) {
         ctx->state->usage->uavStoreConversions |= 1ull << slot;
      }
      close++;
   }
   if (type == URGO_RET_UINT) {
      AppendText(ctx->line, "floatBitsToUint(");
      close++;
   } else if (type == URGO_RET_SINT) {
      AppendText(ctx->line, "floatBitsToInt(");
      close++;
   }
   AppendSrcOperand(ctx, src);
   for (uint32_t i = 0; i < close; i++) {
      AppendText(ctx->line, ")");
   }
   AppendText(ctx->line, ".x");
}

void
TranslateAtomicOp(GLSLInstContext *ctx)
{
   GLSLBodyState *s = ctx->state;
   uint32_t opcode = Opcode(ctx);
   const char *name = AtomicName(opcode);
   if (name == NULL) {
      Fail(s, "an atomic of an unknown kind");
      return;
   }
   // The comparison relies on the opcodes that return the old value being numbered from
   // IMM_ATOMIC_IADD on. They have the result as destination 0 and the memory as destination 1;
   // the others have the memory as destination 0.
   bool imm = opcode >= URGO_OP_IMM_ATOMIC_IADD;
   const UrgoDstRecord *target = &ctx->token->inst.dst[imm ? 1 : 0];
   GLSLOperandRef t = DstRef(target);
   uint32_t slot = (uint32_t)t.index;
   bool shared = t.file == URGO_FILE_THREAD_GROUP_SHARED_MEMORY;
   bool compSwap = opcode == URGO_OP_ATOMIC_CMP_STORE || opcode == URGO_OP_IMM_ATOMIC_CMP_EXCH;
   bool signedMinMax = opcode == URGO_OP_ATOMIC_IMAX || opcode == URGO_OP_ATOMIC_IMIN ||
                       opcode == URGO_OP_IMM_ATOMIC_IMAX || opcode == URGO_OP_IMM_ATOMIC_IMIN;
   bool unsignedMinMax = opcode == URGO_OP_ATOMIC_UMAX || opcode == URGO_OP_ATOMIC_UMIN ||
                         opcode == URGO_OP_IMM_ATOMIC_UMAX || opcode == URGO_OP_IMM_ATOMIC_UMIN;
   // For a compare and swap, source 1 is the value compared and source 2 the one stored, which is
   // also the argument order of the GLSL functions.
   uint32_t valueSrc = 1, secondSrc = 2;
   uint32_t dim, cls, stride;
   if (shared) {
      if (!SharedBlock(s, slot)) {
         return;
      }
      dim = s->sharedKind[slot];
      cls = URGO_RET_UINT;
      stride = s->sharedStride[slot];
   } else {
      dim = UavDim(s, slot);
      cls = UavClass(s, slot);
      stride = slot < 64 ? s->uavStride[slot] : 0;
   }
   /* Raw and structured buffers hold uint words; typed buffers their declared class. */
   bool rawOrStructured = dim == URGO_DIM_RAW_BUFFER || dim == URGO_DIM_STRUCTURED_BUFFER;
   bool uintWords = shared || rawOrStructured || cls == URGO_RET_UINT;
   // GLSL picks signed or unsigned comparison from the stored type. On uint words a signed maximum
   // of 5 and -1 would give 0xFFFFFFFF, as -1 is the largest uint, where 5 is right. Such
   // mismatches are written as a compare-and-swap loop that compares in the operand's type and
   // stores in the memory's type.
   bool emulate = (signedMinMax && uintWords) || (unsignedMinMax && !shared &&
                                                  cls == URGO_RET_SINT);
   const UrgoDstRecord *result = &ctx->token->inst.dst[0];
   GLSLPiece dstText;
   if (imm) {
      FormatDstOperand(s, result, &dstText);
   }
   ResetLine(ctx->line);
   if (emulate) {
      const char *operandType = signedMinMax ? "int" : "uint";
      const char *storedType = !shared && cls == URGO_RET_SINT ? "int" : "uint";
      if (shared) {
         // The address is worked out once into p, already limited to the block, so the loop and
         // the first read use the same element. The braces keep p, s, c and a local, and several
         // atomics can follow one another.
         AppendText(ctx->line, "{\n   uint p = min(uint(");
         AppendAtomicAddress(ctx, dim, slot, false, stride);
         AppendLine(ctx->line, "), %uu)", s->sharedSize[slot] - 1);
      } else {
         const char *addrType = dim == URGO_DIM_1D || UavIsBuffer(dim) ? "int" :
                                dim == URGO_DIM_2D || dim == URGO_DIM_1DARRAY ||
                                      dim == URGO_DIM_2DMS ? "ivec2" :
                                dim == URGO_DIM_CUBEARRAY ? "ivec4" : "ivec3";
         AppendLine(ctx->line, "{\n   %s p = ", addrType);
         AppendAtomicAddress(ctx, dim, slot, true, stride);
      }
      AppendLine(ctx->line, ";\n   %s s = %s(", operandType, operandType);
      AppendText(ctx->line, signedMinMax ? "floatBitsToInt(" : "floatBitsToUint(");
      AppendSrcOperand(ctx, valueSrc);
      AppendText(ctx->line, ").x");
      AppendLine(ctx->line, ");\n   %s c, a = ", storedType);
      if (shared) {
         AppendLine(ctx->line, "TGSM%u[p];\n", slot);
      } else {
         AppendLine(ctx->line, "G_u%u(0, imageLoad(U%u, p).x);\n", slot, slot);
      }
      // GLSL lets atomics in helper invocations have no effect and return undefined values, so the
      // loop's end condition could fail to come true there. In a fragment program it therefore
      // runs only where a sample is covered.
      AppendText(ctx->line, s->stage == URGO_STAGE_FRAG ? "   if (gl_SampleMaskIn[0] != 0) " :
                                                         "   ");
      AppendText(ctx->line, "do {\n      c = a;\n      a = ");
      if (shared) {
         AppendLine(ctx->line, "atomicCompSwap(TGSM%u[p], c, ", slot);
      } else {
         AppendLine(ctx->line, "G_u%u(0, imageAtomicCompSwap(U%u, p, c, ", slot, slot);
      }
      // name + 1 drops the capital letter: "Max" becomes "ax" and, behind the "m", the built-in
      // max. The same trick gives min.
      AppendLine(ctx->line, "%s(m%s(%s(c), s))", storedType, name + 1, operandType);
      AppendText(ctx->line, shared ? ")" : "))");
      // The swap returns what was in memory. If that differs from c, another invocation came
      // between, and the loop tries again from the new value. When it ends, a holds the value from
      // before this operation, which is what the returning opcodes deliver.
      AppendText(ctx->line, ";\n   } while (a != c);\n");
      AppendBody(s, ctx->line->data);
      if (imm) {
         ResetLine(ctx->line);
         AppendText(ctx->line, "uintBitsToFloat(a)");
         EmitAssignment(ctx, dstText.s, DstMask(result), true, true);
         AppendBody(s, "   ");
         AppendBody(s, ctx->line->data);
      }
      AppendBody(s, "}\n");
      // barrier() has to be reached by all invocations of the group. Within flow control some
      // might not get there, so the workaround applies only at the outermost level.
      if (shared && s->flowDepth == 0 && glManager.quirks.atomicBarrier) {
         AppendBody(s, "barrier();\n");
      }
      return;
   }
   if (shared) {
      if (imm) {
         AppendText(ctx->line, "uintBitsToFloat(");
      }
      // The index is limited to the last word of the block: 256 words give "min(uint(...), 255u)".
      // The result, where it is wanted, goes back to a float register by its bits.
      AppendLine(ctx->line, "atomic%s(TGSM%u[min(uint(", name, slot);
      AppendAtomicAddress(ctx, dim, slot, false, stride);
      AppendLine(ctx->line, "), %uu)], ", s->sharedSize[slot] - 1);
      AppendAtomicValue(ctx, dim, valueSrc, URGO_RET_UINT, slot, false);
      if (compSwap) {
         AppendText(ctx->line, ", ");
         AppendAtomicValue(ctx, dim, secondSrc, URGO_RET_UINT, slot, false);
      }
      AppendText(ctx->line, ")");
      if (imm) {
         AppendText(ctx->line, ")");
         EmitAssignment(ctx, dstText.s, DstMask(result), true, true);
      } else {
         AppendText(ctx->line, ";\n");
      }
      AppendBody(s, ctx->line->data);
      if (s->flowDepth == 0 && glManager.quirks.atomicBarrier) {
         AppendBody(s, "barrier();\n");
      }
      return;
   }
   uint32_t valueType = rawOrStructured || cls == URGO_RET_UINT ? (uint32_t)URGO_RET_UINT :
                        cls == URGO_RET_SINT ? (uint32_t)URGO_RET_SINT : (uint32_t)URGO_RET_FLOAT;
   // The result of an atomic on an image passes through the load conversion CL_u, which takes a
   // vector. The scalar is therefore widened with vec4, uvec4 or ivec4, and ".x" is taken at the
   // very end, after the parentheses are closed.
   bool convertResult = imm && !UavIsBuffer(dim);
   if (imm) {
      if (valueType == URGO_RET_UINT) {
         AppendText(ctx->line, "uintBitsToFloat(");
      } else if (valueType == URGO_RET_SINT) {
         AppendText(ctx->line, "intBitsToFloat(");
      }
   }
   // As with loads and stores, the first argument of G_u is the value to give in place of the
   // access: 0 for an opcode with a result and nothing for one without.
   AppendLine(ctx->line, "G_u%u(%s, ", slot, imm ? "0" : " ");
   if (convertResult) {
      AppendLine(ctx->line, "CL_u%u(%svec4(", slot,
                 valueType == URGO_RET_UINT ? "u" : valueType == URGO_RET_SINT ? "i" : "");
      if (slot < 64) {
         s->usage->uavLoadConversions |= 1ull << slot;
      }
   }
   AppendLine(ctx->line, "imageAtomic%s(U%u, ", name, slot);
   AppendAtomicAddress(ctx, dim, slot, true, stride);
   AppendText(ctx->line, ", ");
   AppendAtomicValue(ctx, dim, valueSrc, valueType, slot, true);
   if (compSwap) {
      AppendText(ctx->line, ", ");
      AppendAtomicValue(ctx, dim, secondSrc, valueType, slot, true);
   }
   AppendText(ctx->line, ")");
   if (convertResult) {
      AppendText(ctx->line, "))");
   }
   AppendText(ctx->line, ")");
   if (imm) {
      // Closes the bit cast that was opened before G_u, which a float-class UAV didn't get.
      if (valueType != URGO_RET_FLOAT) {
         AppendText(ctx->line, ")");
      }
      if (convertResult) {
         AppendText(ctx->line, ".x");
      }
      EmitAssignment(ctx, dstText.s, DstMask(result), true, true);
   } else {
      AppendText(ctx->line, ";\n");
   }
   AppendBody(s, ctx->line->data);
}

/* ------------------------------------------------------------------ */
/* Support texts.                                                       */

#define CMP_MACRO(name, fn, cast)                                                           \
   "#define " name "(v0, v1) intBitsToFloat(ivec4(mix(vec4(0), vec4(-1), " fn "(" cast "(v0), " \
   cast "(v1)))))"

// The condition is tested on its words, so an all-ones mask from a comparison, which is a NaN as a
// float, counts as true. mix with a bool vector picks whole components without arithmetic, and
// integer data in the registers keeps its bits.
const char kMovcText[] =
   "vec4 MOVC(vec4 v0, vec4 v1, vec4 v2) {\nreturn mix(v2, v1, bvec4(floatBitsToUint(v0)));}";
// The same choice without mix: 0 - 1 gives a word of all ones and 0 - 0 gives 0, so each mask word
// keeps either the bits of v1 or those of v2.
const char kMovcMaskText[] =
   "vec4 MOVC(vec4 v0, vec4 v1, vec4 v2) {\n"
   "bvec4 b = bvec4(floatBitsToUint(v0));\n"
   "uvec4 mask = uvec4(0) - uvec4(b);\n"
   "uvec4 u1 = floatBitsToUint(v1);\n"
   "uvec4 u2 = floatBitsToUint(v2);\n"
   "return uintBitsToFloat((mask & u1) | (~mask & u2));}";
// Uses neither mix nor bitwise operators, for the case where both are to be avoided.
const char kMovcSelectText[] =
   "vec4 MOVC(vec4 v0, vec4 v1, vec4 v2) {\n"
   "bvec4 b = bvec4(floatBitsToUint(v0));\n"
   "return vec4(b.x ? v1.x : v2.x, b.y ? v1.y : v2.y, b.z ? v1.z : v2.z, b.w ? v1.w : v2.w);}";
const char kMovcMaskNeverText[] =
   "vec4 MOVC(vec4 v0, vec4 v1, vec4 v2) {\n"
   "bvec4 b = bvec4(floatBitsToUint(v0));\n"
   "uvec4 mask = uvec4(0) - uvec4(b);\n"
   "mask &= uint(0xFFFFFFFF);\n"
   "uvec4 u1 = floatBitsToUint(v1);\n"
   "uvec4 u2 = floatBitsToUint(v2);\n"
   "return uintBitsToFloat((mask & u1) | (~mask & u2));}";

// The high half needs the extended multiplication, which the 400 variant below uses. This base
// text gives 0 for it, while the low half is right in both.
const char kUmulText[] =
   "#define UMUL_LO(v0, v1) uintBitsToFloat(floatBitsToUint(v0) * floatBitsToUint(v1))\n"
   "#define UMUL_HI(v0, v1) vec4(0)";
const char kUmul400Text[] =
   "#define UMUL_LO(v0, v1) uintBitsToFloat(floatBitsToUint(v0) * floatBitsToUint(v1))\n"
   "vec4 UMUL_HI(vec4 v0, vec4 v1) {\n"
   "uvec4 hi, lo;\n"
   "umulExtended(floatBitsToUint(v0), floatBitsToUint(v1), hi, lo);\n"
   "return uintBitsToFloat(hi);\n}";
const char kImulText[] =
   "#define IMUL_LO(v0, v1) intBitsToFloat(floatBitsToInt(v0) * floatBitsToInt(v1))\n"
   "#define IMUL_HI(v0, v1) vec4(0)";
const char kImul400Text[] =
   "#define IMUL_LO(v0, v1) intBitsToFloat(floatBitsToInt(v0) * floatBitsToInt(v1))\n"
   "vec4 IMUL_HI(vec4 v0, vec4 v1) {\n"
   "ivec4 hi, lo;\n"
   "imulExtended(floatBitsToInt(v0), floatBitsToInt(v1), hi, lo);\n"
   "return intBitsToFloat(hi);\n}";

// packHalf2x16 converts two floats into one word. The same value goes in twice and only the low 16
// bits are kept, so each component ends up as one half with zeros above it.
const char kF32ToF16Text[] =
   "vec4 f32tof16(vec4 v) {\n"
   "uvec4 r = uvec4(bitfieldExtract(packHalf2x16(vec2(v.x)), 0, 16),\n"
   "   bitfieldExtract(packHalf2x16(vec2(v.y)), 0, 16),\n"
   "   bitfieldExtract(packHalf2x16(vec2(v.z)), 0, 16),\n"
   "   bitfieldExtract(packHalf2x16(vec2(v.w)), 0, 16));\n"
   "return uintBitsToFloat(r);\n}";
const char kF16ToF32Text[] =
   "vec4 f16tof32(vec4 v) {\n"
   "uvec4 vU = floatBitsToUint(v);\n"
   "return vec4(unpackHalf2x16(vU.x).x, unpackHalf2x16(vU.y).x, unpackHalf2x16(vU.z).x,\n"
   "   unpackHalf2x16(vU.w).x);\n}";
const char kCountBitsText[] =
   "vec4 COUNTBITS(vec4 v) {\nreturn intBitsToFloat(bitCount(floatBitsToUint(v)));\n}";
// findMSB counts from the lowest bit, while the result is wanted from the highest: the word 1
// gives 31 - 0 = 31 and 0x80000000 gives 0. A word of 0 has no such bit and stays -1, which 31 -
// (-1) would turn into 32.
const char kFirstBitHiText[] =
   "vec4 FIRSTBIT_HI(vec4 v) {\n"
   "ivec4 b = findMSB(floatBitsToUint(v));\n"
   "return intBitsToFloat(ivec4(b.x < 0 ? -1 : 31 - b.x, b.y < 0 ? -1 : 31 - b.y,\n"
   "   b.z < 0 ? -1 : 31 - b.z, b.w < 0 ? -1 : 31 - b.w));\n}";
const char kFirstBitLoText[] =
   "vec4 FIRSTBIT_LO(vec4 v) {\nreturn intBitsToFloat(findLSB(floatBitsToUint(v)));\n}";
// For an int argument findMSB looks for the highest bit that differs from the sign, so both 0 and
// -1 give -1. The rest is as in FIRSTBIT_HI.
const char kFirstBitShiText[] =
   "vec4 FIRSTBIT_SHI(vec4 v) {\n"
   "ivec4 b = findMSB(floatBitsToInt(v));\n"
   "return intBitsToFloat(ivec4(b.x < 0 ? -1 : 31 - b.x, b.y < 0 ? -1 : 31 - b.y,\n"
   "   b.z < 0 ? -1 : 31 - b.z, b.w < 0 ? -1 : 31 - b.w));\n}";
// Width and offset are taken modulo 32. GLSL leaves bitfieldExtract undefined when they add up to
// more than 32, so from 32 on a shift is used: width 8 at offset 28 gives the top 4 bits. A width
// of 0 gives 0. IBFE does the same with an arithmetic shift, which carries the sign down.
const char kUbfeText[] =
   "vec4 UBFE(vec4 w, vec4 o, vec4 v) {\n"
   "uvec4 width = floatBitsToUint(w) & 31u;\n"
   "uvec4 offset = floatBitsToUint(o) & 31u;\n"
   "uvec4 src = floatBitsToUint(v);\n"
   "uvec4 r;\n"
   "for (int i = 0; i < 4; i++) {\n"
   "   r[i] = width[i] + offset[i] >= 32u ? src[i] >> offset[i] :\n"
   "      bitfieldExtract(src[i], int(offset[i]), int(width[i]));\n"
   "}\n"
   "return uintBitsToFloat(r);\n}";
const char kIbfeText[] =
   "vec4 IBFE(vec4 w, vec4 o, vec4 v) {\n"
   "uvec4 width = floatBitsToUint(w) & 31u;\n"
   "uvec4 offset = floatBitsToUint(o) & 31u;\n"
   "ivec4 src = floatBitsToInt(v);\n"
   "ivec4 r;\n"
   "for (int i = 0; i < 4; i++) {\n"
   "   r[i] = width[i] + offset[i] >= 32u ? src[i] >> int(offset[i]) :\n"
   "      bitfieldExtract(src[i], int(offset[i]), int(width[i]));\n"
   "}\n"
   "return intBitsToFloat(r);\n}";
// The instruction's order is width, offset, insert, base, while bitfieldInsert wants base, insert,
// offset, width. Width 4 at offset 8 puts the value 0xF into a base of 0 as 0xF00.
const char kBfiText[] =
   "vec4 BFI(vec4 w, vec4 o, vec4 ins, vec4 base) {\n"
   "uvec4 width = floatBitsToUint(w) & 31u;\n"
   "uvec4 offset = floatBitsToUint(o) & 31u;\n"
   "uvec4 r;\n"
   "for (int i = 0; i < 4; i++) {\n"
   "   r[i] = bitfieldInsert(floatBitsToUint(base)[i], floatBitsToUint(ins)[i],\n"
   "      int(offset[i]), int(width[i]));\n"
   "}\n"
   "return uintBitsToFloat(r);\n}";
const char kBfrevText[] =
   "vec4 BFREV(vec4 v) {\nreturn intBitsToFloat(bitfieldReverse(floatBitsToInt(v)));\n}";
// Adds up the differences of the four bytes and skips those whose reference byte is 0. Reference
// 0x0A05 against 0x0703 gives |5 - 3| + |10 - 7| = 5, the two upper bytes being skipped. MSAD adds
// its third operand to each component's sum.
const char kMsadText[] =
   "uint SAD(uint ref, uint src) {\n"
   "uint s = 0u;\n"
   "for (uint i = 0u; i < 32u; i += 8u) {\n"
   "   uint r = (ref >> i) & 0xFFu;\n"
   "   uint b = (src >> i) & 0xFFu;\n"
   "   if (r != 0u) { s += uint(abs(int(r) - int(b))); }\n"
   "}\n"
   "return s;\n}\n"
   "vec4 MSAD(vec4 v0, vec4 v1, vec4 v2) {\n"
   "uvec4 r = floatBitsToUint(v0);\n"
   "uvec4 s = floatBitsToUint(v1);\n"
   "uvec4 a = floatBitsToUint(v2);\n"
   "return uintBitsToFloat(uvec4(SAD(r.x, s.x) + a.x, SAD(r.y, s.y) + a.y, SAD(r.z, s.z) + a.z,\n"
   "   SAD(r.w, s.w) + a.w));\n}";

#define DBIN(name, expr)                                                              \
   "vec4 " name "(vec4 v0, vec4 v1) {\ndvec2 dv0 = vec4_bits_to_dvec2(v0);\n"         \
   "dvec2 dv1 = vec4_bits_to_dvec2(v1);\nreturn dvec2_bits_to_vec4(" expr ");\n}"
#define DUN(name, expr)                                                               \
   "vec4 " name "(vec4 v0) {\ndvec2 dv0 = vec4_bits_to_dvec2(v0);\n"                  \
   "return dvec2_bits_to_vec4(" expr ");\n}"
#define DCMP(name, fn)                                                                \
   "vec4 " name "(vec4 v0, vec4 v1) {\n"                                              \
   "bvec2 bres = " fn "(vec4_bits_to_dvec2(v0), vec4_bits_to_dvec2(v1));\n"           \
   "return uintBitsToFloat(uvec4(0) - uvec4(bres.xyxy));\n}"

const char kDfmaText[] =
   "vec4 DFMA(vec4 v0, vec4 v1, vec4 v2) {\n"
   "return dvec2_bits_to_vec4(fma(vec4_bits_to_dvec2(v0), vec4_bits_to_dvec2(v1),\n"
   "   vec4_bits_to_dvec2(v2)));\n}";
// Each double takes two components, so the condition is spread as xxyy: its x decides over the
// first double and its y over the second. Splitting a pair would mix halves of two different
// numbers.
const char kDmovcText[] =
   "vec4 DMOVC(vec4 v0, vec4 v1, vec4 v2) {\n"
   "bvec4 b = greaterThan(floatBitsToUint(v0), uvec4(0)).xxyy;\n"
   "return mix(v2, v1, b);\n}";
// NaN is replaced by 0 first, since a clamp of NaN is undefined. As an int literal, 0x80000000 is
// -2147483648 in GLSL, so the clamp covers the whole int range before the conversion. The results
// sit in x and y, where DoubleResultSwizzle expects them.
const char kDtoiText[] =
   "vec4 DTOI(vec4 v) {\n"
   "dvec2 d = vec4_bits_to_dvec2(v);\n"
   "d = mix(d, dvec2(0), isnan(d));\n"
   "d = clamp(d, dvec2(0x80000000), dvec2(0x7FFFFFFF));\n"
   "return intBitsToFloat(ivec4(ivec2(d), 0, 0));\n}";
const char kDtouText[] =
   "vec4 DTOU(vec4 v) {\n"
   "dvec2 d = vec4_bits_to_dvec2(v);\n"
   "d = mix(d, dvec2(0), isnan(d));\n"
   "d = clamp(d, dvec2(0U), dvec2(0xFFFFFFFFU));\n"
   "return uintBitsToFloat(uvec4(uvec2(d), 0u, 0u));\n}";

/* ------------------------------------------------------------------ */
/* The emission table.                                                  */

constexpr GLShaderURGOOpcodeInfo
Row(uint32_t kind, const char *name, const char *support = NULL, GLSLEmitFn emit = NULL,
    uint32_t neg = 0, uint32_t owns = 0)
{
   // The kind tells TranslateInstruction what the row yields: 1 a vector, 2 a single value to
   // spread, 0 no assignment. neg has one bit per source that negates as an integer, and owns
   // means that the emitter writes to the body itself. The number of sources is left at 0, so it
   // has to be filled in before s->table is used, or calls would print no arguments.
   return GLShaderURGOOpcodeInfo{owns, kind, emit, 0, neg, name, support};
}

constexpr GLShaderURGOOpcodeInfo
Stmt(GLSLEmitFn emit)
{
   return Row(0, NULL, NULL, emit);
}

/* INTERFACE_CALL: reported as unsupported. */
constexpr GLShaderURGOOpcodeInfo kNone = Row(0, NULL);
// The emitter appends its statements to the body itself and leaves the last of them in the line
// buffer. Without the ownership flag TranslateInstruction would append that line a second time,
// and the atomic would run twice.
constexpr GLShaderURGOOpcodeInfo kAtomic = Row(0, NULL, NULL, TranslateAtomicOp, 0, 1);

/* Rows by opcode name; an opcode left out keeps an empty row. */
struct GLShaderURGOOpcodeRows {
   // Wrapped in a struct because a function can't return a bare array, and the table is built by a
   // constexpr function.
   GLShaderURGOOpcodeInfo row[URGO_OP_COUNT];
};

constexpr GLShaderURGOOpcodeRows
GLShaderURGOOpcodeDefaults()
{
   // The initializer clears all rows first. An opcode that isn't assigned has no kind, no emitter
   // and no name, and TranslateInstruction then reports it as unsupported.
   GLShaderURGOOpcodeRows t{};
   t.row[URGO_OP_MOV] = Row(1, NULL, NULL, TranslateMov);
   // The outer parentheses in this and the other arithmetic macros are needed, as EmitAssignment
   // puts a swizzle such as ".xy" right behind the expression. The parentheses around the
   // parameters keep a compound operand together.
   t.row[URGO_OP_RCP] = Row(1, "RCP", "#define RCP(v) (vec4(1.0) / (v))");
   t.row[URGO_OP_RSQ] = Row(1, "inversesqrt");
   t.row[URGO_OP_MUL] = Row(1, "MUL", "#define MUL(v0, v1) ((v0) * (v1))");
   t.row[URGO_OP_ADD] = Row(1, "ADD", "#define ADD(v0, v1) ((v0) + (v1))");
   t.row[URGO_OP_DP3] = Row(2, "DP3", "#define DP3(v0, v1) dot((v0).xyz, (v1).xyz)");
   t.row[URGO_OP_DP4] = Row(2, "dot");
   t.row[URGO_OP_MIN] = Row(1, "min");
   t.row[URGO_OP_MAX] = Row(1, "max");
   t.row[URGO_OP_MAD] = Row(1, "MAD", "#define MAD(v0, v1, v2) ((v0) * (v1) + (v2))");
   // mix takes the weight last and the value for weight 1 second, while the instruction has the
   // weight first: LRP(w, a, b) is mix(b, a, w).
   t.row[URGO_OP_LRP] = Row(1, "LRP", "#define LRP(v0, v1, v2) mix(v2, v1, v0)");
   t.row[URGO_OP_FRC] = Row(1, "fract");
   t.row[URGO_OP_FLR] = Row(1, "floor");
   t.row[URGO_OP_ROUND] = Row(1, "roundEven");
   t.row[URGO_OP_EX2] = Row(1, "exp2");
   t.row[URGO_OP_LG2] = Row(1, "log2");
   t.row[URGO_OP_POW] =
      Row(1, "POW", "#define POW(v0, v1) pow(max(abs(v0), vec4(1.17549435e-38f)), v1)");
   t.row[URGO_OP_DDX] = Row(1, "dFdx");
   t.row[URGO_OP_DDY] = Row(1, "dFdy");
   t.row[URGO_OP_CAL] = Stmt(TranslateCall);
   t.row[URGO_OP_RET] = Stmt(TranslateRet);
   t.row[URGO_OP_SSG] = Row(1, "sign");
   t.row[URGO_OP_DIV] = Row(1, "DIV", "#define DIV(v0, v1) ((v0) / (v1))");
   t.row[URGO_OP_DP2] = Row(2, "DP2", "#define DP2(v0, v1) dot((v0).xy, (v1).xy)");
   t.row[URGO_OP_BRK] = Stmt(TranslateBreak);
   t.row[URGO_OP_IF] = Stmt(TranslateIf);
   t.row[URGO_OP_ELSE] = Stmt(TranslateElse);
   t.row[URGO_OP_ENDIF] = Stmt(TranslateEndFlow);
   t.row[URGO_OP_CEIL] = Row(1, "ceil");
   t.row[URGO_OP_I2F] = Row(1, "I2F", "#define I2F(v) vec4(floatBitsToInt(v))", NULL, 1);
   t.row[URGO_OP_NOT] = Row(1, "NOT", "#define NOT(v) uintBitsToFloat(~floatBitsToUint(v))");
   t.row[URGO_OP_TRUNC] = Row(1, "trunc");
   t.row[URGO_OP_SHL] =
      Row(1, "SHL", "#define SHL(v0, v1) intBitsToFloat(floatBitsToInt(v0) << floatBitsToInt(v1))");
   t.row[URGO_OP_AND] = Row(
      1, "AND", "#define AND(v0, v1) uintBitsToFloat(floatBitsToUint(v0) & floatBitsToUint(v1))");
   t.row[URGO_OP_OR] =
      Row(1, "OR", "#define OR(v0, v1) uintBitsToFloat(floatBitsToUint(v0) | floatBitsToUint(v1))");
   t.row[URGO_OP_XOR] = Row(
      1, "XOR", "#define XOR(v0, v1) uintBitsToFloat(floatBitsToUint(v0) ^ floatBitsToUint(v1))");
   t.row[URGO_OP_CONT] = Stmt(TranslateContinue);
   t.row[URGO_OP_BGNLOOP] = Stmt(TranslateBgnLoop);
   t.row[URGO_OP_BGNSUB] = Stmt(TranslateBgnSub);
   t.row[URGO_OP_ENDLOOP] = Stmt(TranslateEndFlow);
   t.row[URGO_OP_ENDSUB] = Stmt(TranslateEndFlow);
   t.row[URGO_OP_CALLC] = Stmt(TranslateCallC);
   t.row[URGO_OP_BREAKC] = Stmt(TranslateBreakC);
   t.row[URGO_OP_END] = Stmt(TranslateEnd);
   // Integer results go back to float registers by their bits, not by their value, so 2.7 is
   // stored as the word 2. The instruction that reads it has to cast in the same way.
   t.row[URGO_OP_F2I] = Row(1, "F2I", "#define F2I(v) intBitsToFloat(ivec4(v))");
   t.row[URGO_OP_IDIV] = Row(
      1, "IDIV", "#define IDIV(v0, v1) intBitsToFloat(floatBitsToInt(v0) / floatBitsToInt(v1))");
   t.row[URGO_OP_IMAX] = Row(
      1, "IMAX", "#define IMAX(v0, v1) intBitsToFloat(max(floatBitsToInt(v0), floatBitsToInt(v1)))",
      NULL, 3);
   t.row[URGO_OP_IMIN] = Row(
      1, "IMIN", "#define IMIN(v0, v1) intBitsToFloat(min(floatBitsToInt(v0), floatBitsToInt(v1)))",
      NULL, 3);
   t.row[URGO_OP_INEG] =
      Row(1, "INEG", "#define INEG(v) intBitsToFloat(ivec4(0) - floatBitsToInt(v))");
   // All comparison rows give a word of all ones for true and 0 for false: mix chooses -1.0 or
   // 0.0, ivec4 makes it an integer and the cast keeps the bits. Such a result can be combined
   // with AND, OR and NOT and used as a condition by MOVC. The cast argument makes the comparison
   // signed, unsigned or, when empty, float.
   t.row[URGO_OP_ISGE] = Row(1, "ISGE", CMP_MACRO("ISGE", "greaterThanEqual", "floatBitsToInt"));
   t.row[URGO_OP_ISHR] = Row(
      1, "ISHR", "#define ISHR(v0, v1) intBitsToFloat(floatBitsToInt(v0) >> floatBitsToInt(v1))");
   t.row[URGO_OP_ISLT] = Row(1, "ISLT", CMP_MACRO("ISLT", "lessThan", "floatBitsToInt"));
   t.row[URGO_OP_F2U] = Row(1, "F2U", "#define F2U(v) uintBitsToFloat(uvec4(v))");
   t.row[URGO_OP_U2F] = Row(1, "U2F", "#define U2F(v) vec4(floatBitsToUint(v))");
   t.row[URGO_OP_UADD] = Row(
      1, "UADD", "#define UADD(v0, v1) uintBitsToFloat(floatBitsToUint(v0) + floatBitsToUint(v1))",
      NULL, 3);
   // Two macros for one opcode, without a GLSL name in the row: TranslateUDiv picks one by
   // destination number.
   t.row[URGO_OP_UDIV] = Row(1, NULL,
                             "#define UDIV_QUOT(v0, v1) uintBitsToFloat(floatBitsToUint(v0) / "
                             "floatBitsToUint(v1))\n#define UDIV_REM(v0, v1) "
                             "uintBitsToFloat(floatBitsToUint(v0) % floatBitsToUint(v1))",
                             TranslateUDiv);
   t.row[URGO_OP_UMAD] = Row(1, "UMAD",
                             "#define UMAD(v0, v1, v2) uintBitsToFloat(floatBitsToUint(v0) * "
                             "floatBitsToUint(v1) + floatBitsToUint(v2))",
                             NULL, 7);
   t.row[URGO_OP_UMAX] =
      Row(1, "UMAX",
          "#define UMAX(v0, v1) uintBitsToFloat(max(floatBitsToUint(v0), floatBitsToUint(v1)))");
   t.row[URGO_OP_UMIN] =
      Row(1, "UMIN",
          "#define UMIN(v0, v1) uintBitsToFloat(min(floatBitsToUint(v0), floatBitsToUint(v1)))");
   t.row[URGO_OP_UMUL] = Row(1, NULL, kUmulText, TranslateUMul, 3);
   t.row[URGO_OP_USEQ] = Row(1, "USEQ", CMP_MACRO("USEQ", "equal", "floatBitsToUint"));
   t.row[URGO_OP_USGE] = Row(1, "USGE", CMP_MACRO("USGE", "greaterThanEqual", "floatBitsToUint"));
   t.row[URGO_OP_USHR] =
      Row(1, "USHR",
          "#define USHR(v0, v1) uintBitsToFloat(floatBitsToUint(v0) >> floatBitsToUint(v1))");
   t.row[URGO_OP_USLT] = Row(1, "USLT", CMP_MACRO("USLT", "lessThan", "floatBitsToUint"));
   t.row[URGO_OP_USNE] = Row(1, "USNE", CMP_MACRO("USNE", "notEqual", "floatBitsToUint"));
   t.row[URGO_OP_SWITCH] = Stmt(TranslateSwitch);
   t.row[URGO_OP_CASE] = Stmt(TranslateCase);
   t.row[URGO_OP_DEFAULT] = Stmt(TranslateDefault);
   t.row[URGO_OP_ENDSWITCH] = Stmt(TranslateEndSwitch);
   t.row[URGO_OP_LOAD] = Row(1, "LOAD", NULL, TranslateTexelLoad);
   t.row[URGO_OP_LOAD_MS] = Row(1, "LOAD", NULL, TranslateTexelLoad);
   t.row[URGO_OP_SAMPLE] = Row(1, "SAMPLE", NULL, TranslateSample);
   t.row[URGO_OP_SAMPLE_B] = Row(1, "SAMPLE_B", NULL, TranslateSample);
   t.row[URGO_OP_SAMPLE_C] = Row(1, "SAMPLE_C", NULL, TranslateSampleCompare);
   t.row[URGO_OP_SAMPLE_C_LZ] = Row(1, "SAMPLE_C_LZ", NULL, TranslateSampleCompare);
   t.row[URGO_OP_SAMPLE_D] = Row(1, "SAMPLE_D", NULL, TranslateSample);
   t.row[URGO_OP_SAMPLE_L] = Row(1, "SAMPLE_L", NULL, TranslateSample);
   t.row[URGO_OP_GATHER4] = Row(1, "GATHER4", NULL, TranslateGather4);
   t.row[URGO_OP_RESINFO] = Row(1, NULL, NULL, TranslateResourceInfo, 3);
   t.row[URGO_OP_SAMPLE_POS] = Row(1, NULL, NULL, TranslateSamplePosition);
   t.row[URGO_OP_SAMPLE_INFO] = Row(1, NULL, NULL, TranslateSampleInfo);
   t.row[URGO_OP_UIF] = Stmt(TranslateUif);
   t.row[URGO_OP_EQ] = Row(1, "EQ", CMP_MACRO("EQ", "equal", ""));
   t.row[URGO_OP_GE] = Row(1, "GE", CMP_MACRO("GE", "greaterThanEqual", ""));
   t.row[URGO_OP_LT] = Row(1, "LT", CMP_MACRO("LT", "lessThan", ""));
   t.row[URGO_OP_NE] = Row(1, "NE", CMP_MACRO("NE", "notEqual", ""));
   t.row[URGO_OP_DISCARDC] = Stmt(TranslateDiscardC);
   t.row[URGO_OP_SQRT] = Row(1, "sqrt");
   t.row[URGO_OP_SINCOS] =
      Row(1, NULL, "#define SINCOS_SIN(v) sin(v)\n#define SINCOS_COS(v) cos(v)", TranslateSinCos);
   t.row[URGO_OP_MOVC] = Row(1, "MOVC", kMovcText);
   t.row[URGO_OP_CONTC] = Stmt(TranslateContC);
   t.row[URGO_OP_RETC] = Stmt(TranslateRetC);
   t.row[URGO_OP_IMUL] = Row(1, NULL, kImulText, TranslateIMul, 3);
   t.row[URGO_OP_LOD] = Row(1, "LOD", NULL, TranslateLodQuery);
   t.row[URGO_OP_EMIT_STREAM] = Stmt(TranslateEmitStream);
   t.row[URGO_OP_CUT_STREAM] = Stmt(TranslateCutStream);
   t.row[URGO_OP_INTERFACE_CALL] = kNone;
   t.row[URGO_OP_BUFINFO] = Row(1, NULL, NULL, TranslateBufferInfo);
   // Coarse and fine derivatives use the same function, which leaves the precision to the driver.
   t.row[URGO_OP_DERIV_RTX_COARSE] = Row(1, "dFdx");
   t.row[URGO_OP_DERIV_RTX_FINE] = Row(1, "dFdx");
   t.row[URGO_OP_DERIV_RTY_COARSE] = Row(1, "dFdy");
   t.row[URGO_OP_DERIV_RTY_FINE] = Row(1, "dFdy");
   t.row[URGO_OP_GATHER4_C] = Row(1, "GATHER4_C", NULL, TranslateGather4);
   t.row[URGO_OP_GATHER4_PO] = Row(1, "GATHER4_PO", NULL, TranslateGather4);
   t.row[URGO_OP_GATHER4_PO_C] = Row(1, "GATHER4_PO_C", NULL, TranslateGather4);
   t.row[URGO_OP_F32TOF16] = Row(1, "f32tof16", kF32ToF16Text);
   t.row[URGO_OP_F16TOF32] = Row(1, "f16tof32", kF16ToF32Text);
   // uaddCarry returns the sum and hands the carry out through its last argument, so the macro
   // needs a variable to write to. TranslateAddCarry declares it and therefore owns the output.
   t.row[URGO_OP_UADDC] =
      Row(0, "UADDC",
          "#define UADDC(carry, s0, s1) uintBitsToFloat(uaddCarry(floatBitsToUint(s0), "
          "floatBitsToUint(s1), carry))",
          TranslateAddCarry, 0, 1);
   t.row[URGO_OP_USUBB] =
      Row(0, "USUBB",
          "#define USUBB(borrow, s0, s1) uintBitsToFloat(usubBorrow(floatBitsToUint(s0), "
          "floatBitsToUint(s1), borrow))",
          TranslateAddCarry, 0, 1);
   t.row[URGO_OP_COUNTBITS] = Row(1, "COUNTBITS", kCountBitsText);
   t.row[URGO_OP_FIRSTBIT_HI] = Row(1, "FIRSTBIT_HI", kFirstBitHiText);
   t.row[URGO_OP_FIRSTBIT_LO] = Row(1, "FIRSTBIT_LO", kFirstBitLoText);
   t.row[URGO_OP_FIRSTBIT_SHI] = Row(1, "FIRSTBIT_SHI", kFirstBitShiText);
   t.row[URGO_OP_UBFE] = Row(1, "UBFE", kUbfeText);
   t.row[URGO_OP_IBFE] = Row(1, "IBFE", kIbfeText);
   t.row[URGO_OP_BFI] = Row(1, "BFI", kBfiText);
   t.row[URGO_OP_BFREV] = Row(1, "BFREV", kBfrevText);
   t.row[URGO_OP_SWAPC] = Row(0, NULL, NULL, TranslateSwapc, 0, 1);
   t.row[URGO_OP_LD_UAV_TYPED] = Row(1, NULL, NULL, TranslateTypedUavLoad);
   t.row[URGO_OP_STORE_UAV_TYPED] = Stmt(TranslateTypedUavStore);
   t.row[URGO_OP_LD_RAW] = Row(1, NULL, NULL, TranslateRawLoad);
   t.row[URGO_OP_STORE_RAW] = Stmt(TranslateRawStore);
   t.row[URGO_OP_LD_STRUCTURED] = Row(1, NULL, NULL, TranslateRawLoad);
   t.row[URGO_OP_STORE_STRUCTURED] = Stmt(TranslateRawStore);
   t.row[URGO_OP_ATOMIC_AND] = kAtomic;
   t.row[URGO_OP_ATOMIC_OR] = kAtomic;
   t.row[URGO_OP_ATOMIC_XOR] = kAtomic;
   t.row[URGO_OP_ATOMIC_CMP_STORE] = kAtomic;
   t.row[URGO_OP_ATOMIC_IADD] = kAtomic;
   t.row[URGO_OP_ATOMIC_IMAX] = kAtomic;
   t.row[URGO_OP_ATOMIC_IMIN] = kAtomic;
   t.row[URGO_OP_ATOMIC_UMAX] = kAtomic;
   t.row[URGO_OP_ATOMIC_UMIN] = kAtomic;
   t.row[URGO_OP_IMM_ATOMIC_ALLOC] = Row(0, NULL, NULL, TranslateCounterOp, 0, 1);
   t.row[URGO_OP_IMM_ATOMIC_CONSUME] = Row(0, NULL, NULL, TranslateCounterOp, 0, 1);
   t.row[URGO_OP_IMM_ATOMIC_IADD] = kAtomic;
   t.row[URGO_OP_IMM_ATOMIC_AND] = kAtomic;
   t.row[URGO_OP_IMM_ATOMIC_OR] = kAtomic;
   t.row[URGO_OP_IMM_ATOMIC_XOR] = kAtomic;
   t.row[URGO_OP_IMM_ATOMIC_EXCH] = kAtomic;
   t.row[URGO_OP_IMM_ATOMIC_CMP_EXCH] = kAtomic;
   t.row[URGO_OP_IMM_ATOMIC_IMAX] = kAtomic;
   t.row[URGO_OP_IMM_ATOMIC_IMIN] = kAtomic;
   t.row[URGO_OP_IMM_ATOMIC_UMAX] = kAtomic;
   t.row[URGO_OP_IMM_ATOMIC_UMIN] = kAtomic;
   t.row[URGO_OP_SYNC] = Stmt(TranslateSync);
   t.row[URGO_OP_DADD] = Row(1, "DADD", DBIN("DADD", "dv0 + dv1"));
   t.row[URGO_OP_DMAX] = Row(1, "DMAX", DBIN("DMAX", "max(dv0, dv1)"));
   t.row[URGO_OP_DMIN] = Row(1, "DMIN", DBIN("DMIN", "min(dv0, dv1)"));
   t.row[URGO_OP_DMUL] = Row(1, "DMUL", DBIN("DMUL", "dv0 * dv1"));
   // The comparison text gives each double's answer as one full word, in x and y, and repeats them
   // in z and w. TranslateDCompare then places them by write mask.
   t.row[URGO_OP_DEQ] = Row(1, NULL, DCMP("DEQ", "equal"), TranslateDCompare);
   t.row[URGO_OP_DGE] = Row(1, NULL, DCMP("DGE", "greaterThanEqual"), TranslateDCompare);
   t.row[URGO_OP_DLT] = Row(1, NULL, DCMP("DLT", "lessThan"), TranslateDCompare);
   t.row[URGO_OP_DNE] = Row(1, NULL, DCMP("DNE", "notEqual"), TranslateDCompare);
   t.row[URGO_OP_DMOV] = Row(1, "DMOV", "vec4 DMOV(vec4 v) { return v; }\n");
   t.row[URGO_OP_DMOVC] = Row(1, "DMOVC", kDmovcText);
   t.row[URGO_OP_DTOF] =
      Row(1, NULL, "vec4 DTOF(vec4 v) {\nreturn vec4(vec4_bits_to_dvec2(v).xy, 0, 0);\n}",
          TranslateDoubleToFloat);
   t.row[URGO_OP_FTOD] =
      Row(1, "FTOD", "vec4 FTOD(vec4 v) {\nreturn dvec2_bits_to_vec4(dvec2(v.xy));\n}");
   // The name is the ending of the interpolateAt function, not a call of its own. Kind 0 keeps
   // TranslateInstruction from building an assignment, since the emitter writes the whole
   // statement.
   t.row[URGO_OP_EVAL_SNAPPED] = Row(0, "Offset", NULL, TranslateEvalAttribute);
   t.row[URGO_OP_EVAL_SAMPLE_INDEX] = Row(0, "Sample", NULL, TranslateEvalAttribute);
   t.row[URGO_OP_EVAL_CENTROID] = Row(0, "Centroid", NULL, TranslateEvalAttribute);
   t.row[URGO_OP_DDIV] = Row(1, "DDIV", DBIN("DDIV", "dv0 / dv1"));
   t.row[URGO_OP_DFMA] = Row(1, "DFMA", kDfmaText);
   t.row[URGO_OP_DRCP] = Row(1, "DRCP", DUN("DRCP", "dvec2(1.0) / dv0"));
   t.row[URGO_OP_DTOI] = Row(1, NULL, kDtoiText, TranslateDoubleToInt);
   t.row[URGO_OP_DTOU] = Row(1, NULL, kDtouText, TranslateDoubleToInt);
   t.row[URGO_OP_ITOD] = Row(
      1, NULL, "vec4 ITOD(vec4 v) {\nreturn dvec2_bits_to_vec4(dvec2(floatBitsToInt(v.xy)));\n}",
      TranslateDoubleToInt);
   t.row[URGO_OP_UTOD] = Row(
      1, NULL, "vec4 UTOD(vec4 v) {\nreturn dvec2_bits_to_vec4(dvec2(floatBitsToUint(v.xy)));\n}",
      TranslateDoubleToInt);
   t.row[URGO_OP_MSAD] = Row(1, "MSAD", kMsadText);
   t.row[URGO_OP_DRSQ] = Row(1, "DRSQ", DUN("DRSQ", "inversesqrt(dv0)"));
   t.row[URGO_OP_DFRC] = Row(1, "DFRC", DUN("DFRC", "fract(dv0)"));
   return t;
}

// Being constexpr, the table is built at compile time and can't depend on the driver. What does
// depend on it is in glslOpcodePatches, whose conditions read glManager at run time.
constexpr GLShaderURGOOpcodeRows kOpcodeRows = GLShaderURGOOpcodeDefaults();
// A reference to the array rather than a pointer, so that its length stays part of the type for
// those who copy or walk it.
const GLShaderURGOOpcodeInfo (&glslOpcodeInfoDefaults)[URGO_OP_COUNT] = kOpcodeRows.row;

bool PatchIfGLSL400(void) { return glManager.glsl400 != 0; }
bool PatchIfUintBitwiseQuirk(void) { return glManager.quirks.uintBitwiseIssue != 0; }
bool PatchIfMixQuirk(void) { return glManager.quirks.buggyGLSLMix != 0; }
bool PatchIfBothQuirks(void) { return PatchIfUintBitwiseQuirk() && PatchIfMixQuirk(); }
bool PatchNever(void) { return false; }

#define QUIRK_BITWISE(name, op)                                                          \
   "#define " name "(v0, v1) (uintBitsToFloat(max(uvec4(0),   (floatBitsToUint(v0) " op \
   " floatBitsToUint(v1)))))\n"

// Each entry pairs a condition with an opcode and a replacement for its support text. With both
// quirks set, two MOVC entries hold at once, so their order counts: the choice text that avoids
// both has to be applied after the mask text. The bitwise variants take max with 0, which doesn't
// change an unsigned value.
const GLShaderURGOOpcodePatch glslOpcodePatches[8] = {
   {PatchIfGLSL400, URGO_OP_UMUL, kUmul400Text},
   {PatchIfGLSL400, URGO_OP_IMUL, kImul400Text},
   {PatchIfUintBitwiseQuirk, URGO_OP_AND, QUIRK_BITWISE("AND", "&")},
   {PatchIfUintBitwiseQuirk, URGO_OP_OR, QUIRK_BITWISE("OR", "|")},
   {PatchIfUintBitwiseQuirk, URGO_OP_XOR, QUIRK_BITWISE("XOR", "^")},
   {PatchIfMixQuirk, URGO_OP_MOVC, kMovcMaskText},
   {PatchIfBothQuirks, URGO_OP_MOVC, kMovcSelectText},
   {PatchNever, URGO_OP_MOVC, kMovcMaskNeverText},
};

/* ------------------------------------------------------------------ */
/* One instruction.                                                     */

void
TranslateInstruction(GLSLBodyState *s, const UrgoToken *token)
{
   // Translates one token: picks the row, produces the text according to the row's ownership and
   // kind, then adds support text and declarations. Emitters see the state as the previous
   // instruction left it, because prevOpcode and instCount are updated at the end.
   uint32_t opcode = token->inst.opcode;
   if (opcode >= URGO_OP_COUNT) {
      // Still counted, because subroutine labels are instruction positions and would otherwise
      // shift for everything that follows.
      s->instCount++;
      return;
   }
   // The extra byte is for the terminator, which the capacity given to the buffers leaves out.
   // Both arrays live on this call's stack, so nothing may keep a pointer to their text.
   char lineData[GLSL_LINE_CAPACITY + 1];
   char declData[GLSL_DECL_CAPACITY + 1];
   GLSLLineBuffer line = {lineData, 0, GLSL_LINE_CAPACITY};
   GLSLLineBuffer decl = {declData, 0, GLSL_DECL_CAPACITY};
   lineData[0] = declData[0] = '\0';
   GLSLInstContext ctx = {s, token, &s->table[opcode], 0, &line, &decl};
   const GLShaderURGOOpcodeInfo *row = ctx.row;

   if (UrgoOpcode_IsDouble(opcode)) {
      s->usage->flagsB |= GLSL_B_DOUBLES;
   }
   if (row->ownsOutput) {
      if (row->emit != NULL) {
         row->emit(&ctx);
      }
   } else if (row->exprKind != 0) {
      const UrgoTokenInst *inst = &token->inst;
      uint32_t ndst = inst->dstCount;
      if (ndst > URGO_MAX_DST) {
         ndst = URGO_MAX_DST;
      }
      bool scalar = row->exprKind == 2;
      bool both = ndst == 2 && inst->dst[0].file != URGO_FILE_NULL &&
                  inst->dst[1].file != URGO_FILE_NULL;
      // With two real destinations the expression is evaluated twice, once per result. The first
      // result waits in a scratch register, since its destination may also be a source: for a
      // multiplication that writes its high half over one of its factors, the low half would
      // otherwise be computed from the wrong value.
      if (both) {
         uint32_t mask0 = DstMask(&inst->dst[0]);
         uint32_t temp = AllocTempRegister(s);
         GLSLPiece tempText, dst;
         FormatText(&tempText, "R[%u]%s", temp, kMaskSuffix[mask0]);
         ctx.dstNum = 0;
         EmitAssignment(&ctx, tempText.s, mask0, false, scalar);
         AppendBody(s, line.data);
         ctx.dstNum = 1;
         FormatDstOperand(s, &inst->dst[1], &dst);
         EmitAssignment(&ctx, dst.s, DstMask(&inst->dst[1]), false, scalar);
         AppendBody(s, line.data);
         FormatDstOperand(s, &inst->dst[0], &dst);
         ResetLine(&line);
         // The final copy has the same mask on both sides and needs no fitting. It is left in the
         // line buffer and appended below, after both results have been computed.
         AppendLine(&line, "%s = %s;\n", dst.s, tempText.s);
         ReleaseTempRegister(s, temp);
      } else {
         ResetLine(&line);
         for (uint32_t d = 0; d < ndst; d++) {
            if (inst->dst[d].file == URGO_FILE_NULL) {
               continue;
            }
            GLSLPiece dst;
            ctx.dstNum = d;
            FormatDstOperand(s, &inst->dst[d], &dst);
            EmitAssignment(&ctx, dst.s, DstMask(&inst->dst[d]), false, scalar);
            AppendBody(s, line.data);
         }
         // The statements are already in the body; clearing the line keeps the common append below
         // from writing the last one again.
         ResetLine(&line);
      }
   } else if (row->emit != NULL) {
      row->emit(&ctx);
   } else if (row->glslName != NULL) {
      // A row with a name but no kind and no emitter is written as a call statement without a
      // destination.
      EmitCallExpression(&ctx);
      AppendText(&line, ";\n");
   } else {
      Log_Warning("Unsupported URGO opcode: %u\n", opcode);
   }
   if (row->supportText != NULL && !s->supportWritten[opcode]) {
      // Written the first time the opcode occurs, since defining the same function twice would not
      // compile. It is taken from the row in s->table, so a replaced text is what gets written. It
      // follows anything the emitter itself put into the declarations.
      AppendText(&decl, row->supportText);
      AppendText(&decl, "\n");
      s->supportWritten[opcode] = true;
   }
   if (!row->ownsOutput) {
      AppendBody(s, line.data);
   }
   // Done for owning rows too, as their support text, such as the UADDC macro, goes through the
   // same buffer.
   AppendDecls(s, decl.data);
   s->prevOpcode = opcode;
   s->instCount++;
}

}  // namespace glslBody
