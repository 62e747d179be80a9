/*
 * urgoText.cpp --
 *
 *    The URGO text parser: reads the printer's syntax back through the
 *    builder. Every error logs its number and byte offset and then 1925,
 *    and stops the parse. Values are range-checked here before they reach
 *    the builder, whose table limits are fatal: text is outside input.
 */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "qelMemMgr.h"
#include "urgoPrint.h"
#include "urgoText.h"


// Longest word in characters, without its terminator. UrgoTextReadRun accepts a word of exactly
// this length and refuses one character more, so the buffers that receive words need kMaxWord + 1
// bytes.
const uint32_t kMaxWord = URGO_TEXT_MAX_WORD;
const uint32_t kMaxAttributes = 10;

// Everything one parse works on. The readers only see lex, while the statement functions also hand
// checked values to ctx. The stage is fixed by the first word of the text and later decides how IN
// and OUT declarations are read.
struct UrgoTextState {
   UrgoTextParser lex;
   UrgoEmitContext *ctx;
   uint32_t stage;
   // Entries gathered from SIG statements, indexed by the kKinds position in UrgoTextSignature: 0
   // input, 1 patch constant, 2 output. UrgoText_Parse copies them out by those same numbers, so
   // the two orders have to stay in step.
   SM4SignatureEntry sig[3][URGO_TEXT_MAX_SIGNATURES];
   uint32_t sigCount[3];
};

// Returns false so that a reader can log and fail in one expression. The flag it sets is what
// makes UrgoText_Parse drop the program. A function may also return false without calling this,
// and the parse loop then logs 1925 and sets the flag for it.
static bool
UrgoTextError(UrgoTextParser *p, int number)
{
   Log_Warning("URGO text parser error #%d at %d\n", number, (int)(p->pos - p->start));
   p->error = true;
   return false;
}

static void
UrgoTextSkip(UrgoTextParser *p)
{
   while (*p->pos == ' ' || *p->pos == '\t' || *p->pos == '\n' || *p->pos == '\r') {
      p->pos++;
   }
}

static bool
UrgoTextIsWordChar(char c)
{
   // The cast matters because the ctype functions are undefined for negative values other than
   // EOF, and a plain char above 0x7F can be negative.
   return isalnum((unsigned char)c) || c == '_';
}

/* Skips blanks, then true (and consumed) when the character follows. */
static bool
UrgoTextAccept(UrgoTextParser *p, char c)
{
   UrgoTextSkip(p);
   if (*p->pos == c) {
      p->pos++;
      return true;
   }
   return false;
}

// Leaves the character in place but does consume the blanks before it, so the position may move
// even when the answer is false.
static bool
UrgoTextPeek(UrgoTextParser *p, char c)
{
   UrgoTextSkip(p);
   return *p->pos == c;
}

// Blanks are skipped before the test, so the offset logged with 442 is that of the unexpected
// character itself.
bool
UrgoText_Expect(UrgoTextParser *p, char c)
{
   return UrgoTextAccept(p, c) || UrgoTextError(p, 442);
}

// Shared by identifiers and words, which differ in the allowed first character and in the error
// numbers: none when no run starts here, tooLong when it passes kMaxWord. A long word is refused
// rather than cut, since a cut word could match a different name.
static bool
UrgoTextReadRun(UrgoTextParser *p, UrgoTextWord *w, bool letterFirst, int none, int tooLong)
{
   UrgoTextSkip(p);
   char c = *p->pos;
   if (!(letterFirst ? (isalpha((unsigned char)c) || c == '_') : UrgoTextIsWordChar(c))) {
      return UrgoTextError(p, none);
   }
   uint32_t n = 0;
   while (UrgoTextIsWordChar(*p->pos)) {
      // Tested before the store, so index kMaxWord stays free for the terminator written after the
      // loop.
      if (n == kMaxWord) {
         return UrgoTextError(p, tooLong);
      }
      w->text[n++] = *p->pos++;
   }
   w->text[n] = '\0';
   return true;
}

bool
UrgoText_ReadIdentifier(UrgoTextParser *p, UrgoTextWord *w)
{
   return UrgoTextReadRun(p, w, true, 235, 244);
}

// Unlike an identifier, a word may begin with a digit, which lets declaration attributes be plain
// numbers as well as names.
bool
UrgoText_ReadWord(UrgoTextParser *p, UrgoTextWord *w)
{
   return UrgoTextReadRun(p, w, false, 288, 297);
}

// Leaves *index alone when nothing matches. UrgoTextDeclaration relies on this: its semantic,
// dimension, interpolation and stream variables keep their defaults when the attribute is absent.
static bool
UrgoTextLookup(const UrgoNameTable *table, const char *word, uint32_t *index)
{
   for (uint32_t i = 0; i < table->count; i++) {
      if (strcmp(table->names[i], word) == 0) {
         *index = i;
         return true;
      }
   }
   return false;
}

// The result is the name's position in the table, and callers pass it on directly as the enum
// value. Reordering a name table therefore changes what the text means.
bool
UrgoText_ReadName(UrgoTextParser *p, const UrgoNameTable *table, uint32_t *index)
{
   UrgoTextWord w;
   if (!UrgoText_ReadWord(p, &w)) {
      return false;
   }
   return UrgoTextLookup(table, w.text, index) || UrgoTextError(p, 399);
}

bool
UrgoText_ReadUnsigned(UrgoTextParser *p, uint32_t *value)
{
   UrgoTextSkip(p);
   if (!isdigit((unsigned char)*p->pos)) {
      return UrgoTextError(p, 338);
   }
   // The sum is kept in 64 bits and tested after each digit, so it cannot wrap before the test: at
   // most 4294967295 * 10 + 9 is ever formed. For 4294967296 the last digit trips the check.
   uint64_t v = 0;
   while (isdigit((unsigned char)*p->pos)) {
      v = v * 10 + (uint64_t)(*p->pos++ - '0');
      if (v > 0xFFFFFFFFu) {
         return UrgoTextError(p, 338);   /* past 32 bits */
      }
   }
   *value = (uint32_t)v;
   return true;
}

// Takes an optional sign, then a decimal number. ReadUnsigned skips blanks itself, so "- 3" reads
// as -3; the relative index form "+ 3" in UrgoText_ReadIndex depends on that.
bool
UrgoText_ReadSigned(UrgoTextParser *p, int32_t *value)
{
   UrgoTextSkip(p);
   bool negative = false;
   if (*p->pos == '-' || *p->pos == '+') {
      negative = *p->pos == '-';
      p->pos++;
   }
   uint32_t magnitude;
   if (!UrgoText_ReadUnsigned(p, &magnitude)) {
      return false;
   }
   // The negative side reaches one further: -2147483648 is accepted and 2147483648 is not. The
   // negation below is done in unsigned arithmetic because negating that lowest value as an
   // int32_t would overflow.
   if (magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu)) {
      return UrgoTextError(p, 338); /* past 32 signed bits */
   }
   *value = negative ? (int32_t)(0u - magnitude) : (int32_t)magnitude;
   return true;
}

// strtod decides the syntax, so signs, exponents, hexadecimal floats, "inf" and "nan" are all
// taken. The caller supplies the error number, which tells a bad float (542) from a bad double
// (557) in the log.
bool
UrgoText_ReadDouble(UrgoTextParser *p, double *value, int error)
{
   UrgoTextSkip(p);
   char *end;
   *value = strtod(p->pos, &end);
   if (end == p->pos) {
      return UrgoTextError(p, error);
   }
   p->pos = end;
   return true;
}

// Reads [n] or [first..last]. For [4] both ends become 4 and dots is false; for [4..7] they are 4
// and 7 with dots true. A last below first is not refused here, so a caller that uses both ends
// has to test for it.
bool
UrgoText_ReadRange(UrgoTextParser *p, uint32_t *first, uint32_t *last, bool *dots)
{
   if (!UrgoText_Expect(p, '[') || !UrgoText_ReadUnsigned(p, first)) {
      return false;
   }
   *last = *first;
   *dots = false;
   UrgoTextSkip(p);
   // The second character is looked at only when the first is a dot, so the test cannot run past
   // the end of the text.
   if (p->pos[0] == '.' && p->pos[1] == '.') {
      p->pos += 2;
      *dots = true;
      if (!UrgoText_ReadUnsigned(p, last)) {
         return false;
      }
   }
   return UrgoText_Expect(p, ']');
}

bool
UrgoText_ReadBracketedInt(UrgoTextParser *p, int32_t *value)
{
   return UrgoText_Expect(p, '[') && UrgoText_ReadSigned(p, value) && UrgoText_Expect(p, ']');
}

/* Letters after a '.', or none: a lone '.' gives an empty run. */
static bool
UrgoTextReadSuffix(UrgoTextParser *p, bool *present, char letters[kMaxWord + 1])
{
   // Two dots in a row are left unread and count as no suffix, because they are the range mark and
   // not the start of a mask or swizzle.
   UrgoTextSkip(p);
   *present = *p->pos == '.' && p->pos[1] != '.';
   letters[0] = '\0';
   if (!*present) {
      return true;
   }
   p->pos++;
   if (isalpha((unsigned char)*p->pos) || *p->pos == '_') {
      UrgoTextWord w;
      if (!UrgoText_ReadIdentifier(p, &w)) {
         return false;
      }
      memcpy(letters, w.text, strlen(w.text) + 1);
   }
   return true;
}

// Builds one bit per letter, x in bit 0 up to w in bit 3. No suffix means all four, 0xF, while a
// lone dot gives an empty mask, 0. So ".xz" gives 1 | 4 = 5.
bool
UrgoText_ReadMask(UrgoTextParser *p, uint32_t *mask)
{
   bool present;
   char letters[kMaxWord + 1];
   if (!UrgoTextReadSuffix(p, &present, letters)) {
      return false;
   }
   *mask = 0xF;
   if (!present) {
      return true;
   }
   uint32_t m = 0;
   // Lowest position the next letter may have. It moves past each letter taken, which forces xyzw
   // order and forbids repeats: after z it is 3, so ".zx" and ".zz" both fail with 611.
   int next = 0;
   for (const char *c = letters; *c != '\0'; c++) {
      const char *at = strchr("xyzw", *c);
      if (at == NULL || at - "xyzw" < next) {
         return UrgoTextError(p, 611);
      }
      next = (int)(at - "xyzw") + 1;
      m |= 1u << (at - "xyzw");
   }
   *mask = m;
   return true;
}

// Accepts no suffix (identity), one letter (scalar) or, only when n is 4, exactly four letters. An
// unknown letter gives 657 and a wrong count 661; a lone dot has zero letters and so is a 661.
// Callers that need a component have to test scalar, since a missing suffix also succeeds.
bool
UrgoText_ReadSwizzle(UrgoTextParser *p, uint32_t n, uint32_t *swizzle, bool *scalar)
{
   bool present;
   char letters[kMaxWord + 1];
   if (!UrgoTextReadSuffix(p, &present, letters)) {
      return false;
   }
   *swizzle = URGO_SWIZZLE_IDENTITY;
   *scalar = false;
   if (!present) {
      return true;
   }
   size_t len = strlen(letters);
   uint32_t sel[4] = {0, 0, 0, 0};
   for (size_t i = 0; i < len; i++) {
      const char *at = letters[i] != '\0' ? strchr("xyzw", letters[i]) : NULL;
      if (at == NULL) {
         return UrgoTextError(p, 657);
      }
      // The loop runs over the whole suffix so that a bad fifth letter is still reported, but only
      // four selectors have room.
      if (i < 4) {
         sel[i] = (uint32_t)(at - "xyzw");
      }
   }
   // Multiplying by 0x55 (01010101 in binary) copies the 2-bit selector into all four fields: z is
   // 2, and 2 * 0x55 = 0xAA.
   if (len == 1) {
      *scalar = true;
      *swizzle = sel[0] * 0x55u;
   } else if (len == n && n == 4) {
      *swizzle = URGO_SWIZZLE(sel[0], sel[1], sel[2], sel[3]);
   } else {
      return UrgoTextError(p, 661);
   }
   return true;
}

// Reads one bracket pair holding either a signed number or a relative index: a register with one
// component, plus an optional signed offset. The memset leaves the relative fields zero for the
// plain form, which UrgoTextPlaceIndex and the range test below depend on.
bool
UrgoText_ReadIndex(UrgoTextParser *p, UrgoTextIndex *index)
{
   memset(index, 0, sizeof *index);
   if (!UrgoText_Expect(p, '[')) {
      return false;
   }
   UrgoTextSkip(p);
   if (isalpha((unsigned char)*p->pos) || *p->pos == '_') {
      index->relative = true;
      if (!UrgoText_ReadName(p, &urgoFileNames, &index->relFile) ||
          !UrgoText_ReadBracketedInt(p, &index->relReg)) {
         return false;
      }
      // With a second bracket the number already read turns out to be the outer index and moves
      // over. In F[1][2].x, for a file F, relOuter ends as 1 and relReg as 2.
      if (UrgoTextPeek(p, '[')) {
         index->relHasOuter = true;
         index->relOuter = index->relReg;
         if (!UrgoText_ReadBracketedInt(p, &index->relReg)) {
            return false;
         }
      }
      uint32_t swizzle;
      bool scalar;
      if (!UrgoText_ReadSwizzle(p, 1, &swizzle, &scalar)) {
         return false;
      }
      // The component letter is required: without a suffix the swizzle reader succeeds with scalar
      // false, and that ends here as 661.
      if (!scalar) {
         return UrgoTextError(p, 661);
      }
      // The four selectors are equal after a one-letter swizzle, so the lowest two bits give the
      // component.
      index->relComponent = swizzle & 3;
      /* The relative register's own fields: 15 bits, and 16 for its outer index. */
      if (index->relReg < 0 || index->relReg >= (1 << 15) || index->relOuter < 0 ||
          index->relOuter >= (1 << 16)) {
         return false;
      }
      // The sign must be present to start an offset. Without one the value stays 0 and the closing
      // bracket has to follow.
      UrgoTextSkip(p);
      if (*p->pos == '+' || *p->pos == '-') {
         if (!UrgoText_ReadSigned(p, &index->value)) {
            return false;
         }
      }
   } else if (!UrgoText_ReadSigned(p, &index->value)) {
      return false;
   }
   return UrgoText_Expect(p, ']');
}

/* Puts an index into an operand's index fields; false when it does not fit. */
static bool
UrgoTextPlaceIndex(const UrgoTextIndex &ix, uint32_t width, UrgoOperandRel *rel,
                   uint32_t *index, uint32_t *relIndex0, uint32_t *relIndex1)
{
   // Bounds of a signed field of the given width: -32768 to 32767 for 16 bits, -16384 to 16383 for
   // 15. A relative index keeps its offset as a sign-extended 32-bit value, while a plain one is
   // masked to the field, so -1 at 16 bits becomes 0xFFFF.
   int32_t lo = -(1 << (width - 1));
   int32_t hi = (1 << (width - 1)) - 1;
   if (ix.value < lo || ix.value > hi) {
      return false;
   }
   memset(rel, 0, sizeof *rel);
   if (ix.relative) {
      rel->relative = 1;
      rel->file = ix.relFile;
      rel->component = ix.relComponent;
      rel->indexDim = ix.relHasOuter ? 2 : 1;
      *index = (uint32_t)ix.value;
      *relIndex0 = (uint32_t)ix.relReg;
      *relIndex1 = (uint32_t)ix.relOuter;
   } else {
      /* The printer writes plain indices as signed fields. */
      *index = (uint32_t)ix.value & ((1u << width) - 1);
   }
   return true;
}

// Reads a file name with one or two indices and starts the operand with an identity swizzle and
// full mask, which the callers then replace. innerWidth is the field size of the last index: 16
// bits for a destination, 15 for a source. An outer index has 16 bits in both.
static bool
UrgoTextReadReference(UrgoTextParser *p, UrgoOperand *op, uint32_t innerWidth)
{
   memset(op, 0, sizeof *op);
   op->swizzle = URGO_SWIZZLE_IDENTITY;
   op->writeMask = 0xF;
   uint32_t file;
   UrgoTextIndex first, second;
   if (!UrgoText_ReadName(p, &urgoFileNames, &file) || !UrgoText_ReadIndex(p, &first)) {
      return false;
   }
   op->file = file;
   op->indexDim = 1;
   // The last index written goes into index0. With a single pair that is the first one; with two,
   // as in F[1][5], the 5 goes to index0 and the 1 to index1.
   const UrgoTextIndex *inner = &first;
   if (UrgoTextPeek(p, '[')) {
      if (!UrgoText_ReadIndex(p, &second)) {
         return false;
      }
      op->indexDim = 2;
      inner = &second;
      if (!UrgoTextPlaceIndex(first, 16, &op->rel1, &op->index1, &op->rel1Index0,
                              &op->rel1Index1)) {
         return UrgoTextError(p, 1925);
      }
   }
   if (!UrgoTextPlaceIndex(*inner, innerWidth, &op->rel0, &op->index0, &op->rel0Index0,
                           &op->rel0Index1)) {
      return UrgoTextError(p, 1925);
   }
   return true;
}

static bool
UrgoTextReadDst(UrgoTextParser *p, UrgoOperand *op)
{
   uint32_t mask;
   if (!UrgoTextReadReference(p, op, 16) || !UrgoText_ReadMask(p, &mask)) {
      return false;
   }
   op->writeMask = mask;
   return true;
}

static bool
UrgoTextReadSrc(UrgoTextParser *p, UrgoOperand *op)
{
   // The modifiers have a fixed order, minus outside the bars, and the swizzle belongs inside
   // them: -|F[0].x| parses, |F[0]|.x does not.
   bool negate = UrgoTextAccept(p, '-');
   bool absolute = UrgoTextAccept(p, '|');
   uint32_t swizzle;
   bool scalar;
   if (!UrgoTextReadReference(p, op, 15) || !UrgoText_ReadSwizzle(p, 4, &swizzle, &scalar)) {
      return false;
   }
   if (absolute && !UrgoText_Expect(p, '|')) {
      return false;
   }
   op->negate = negate;
   op->absolute = absolute;
   op->scalar = scalar;
   op->swizzle = swizzle;
   return true;
}

// Cuts the suffix off in place when it matches, so tests made in sequence peel a name from its
// end. minLength keeps a bare suffix from being reduced to nothing, and the n >= s test covers
// suffixes longer than minLength, since the SYNC loop passes 3 for all of its flags.
static bool
UrgoTextEndsWith(char *name, const char *suffix, size_t minLength)
{
   size_t n = strlen(name);
   size_t s = strlen(suffix);
   if (n > minLength && n >= s && strcmp(name + n - s, suffix) == 0) {
      name[n - s] = '\0';
      return true;
   }
   return false;
}

// Parses the whole statement into locals before calling the builder, so a syntax error never
// leaves an instruction begun but not ended. The leading number must be there but is not used:
// instructions take their order from the text.
static bool
UrgoTextInstruction(UrgoTextState *st)
{
   UrgoTextParser *p = &st->lex;
   uint32_t number;
   UrgoTextWord name;
   if (!UrgoText_ReadUnsigned(p, &number) || !UrgoText_Expect(p, ':') ||
       !UrgoText_ReadIdentifier(p, &name)) {
      return false;
   }
   // Outermost suffix first: saturation is written after the zero test, so it has to be removed
   // before _Z or _NZ can be seen at the end of the name.
   uint32_t saturate = UrgoTextEndsWith(name.text, "_SAT", 4);
   uint32_t testNonZero = 0;
   // A name ending in _NZ does not end in _Z, so the two tests cannot be confused. _Z is removed
   // and leaves testNonZero at 0, the same value as for a name with neither suffix.
   if (!UrgoTextEndsWith(name.text, "_Z", 2)) {
      testNonZero = UrgoTextEndsWith(name.text, "_NZ", 3);
   }
   /* SYNC's flags follow its name in the printer's order: _UGLOBAL, _UGROUP, _G, _T. */
   uint32_t syncFlags = 0;
   if (strncmp(name.text, "SYNC_", 5) == 0) {
      static const char *const kSyncFlags[] = {"_UGLOBAL", "_UGROUP", "_G", "_T"};
      // Runs backwards because the last flag printed is the first one at the end of the name. For
      // SYNC_G_T it removes _T (bit 3, value 8), then _G (bit 2, value 4), leaving SYNC with
      // syncFlags 12.
      for (int i = 3; i >= 0; i--) {
         if (UrgoTextEndsWith(name.text, kSyncFlags[i], 3)) {
            syncFlags |= 1u << i;
         }
      }
   }
   const UrgoOpcodeInfo *info = NULL;
   for (uint32_t op = 0; op < URGO_OP_COUNT; op++) {
      if (strcmp(UrgoOpcode_Info(op)->name, name.text) == 0) {
         info = UrgoOpcode_Info(op);
         break;
      }
   }
   if (info == NULL) {
      return false;
   }
   // The operand counts are packed in one value, destinations in bits 0 to 2 and sources in bits 3
   // to 5. A value of 0x19 means one destination and three sources.
   uint32_t ndst = info->operands & 7;
   uint32_t nsrc = (info->operands >> 3) & 7;
   UrgoOperand dst[URGO_MAX_DST], src[URGO_MAX_SRC];
   for (uint32_t i = 0; i < ndst; i++) {
      if ((i > 0 && !UrgoText_Expect(p, ',')) || !UrgoTextReadDst(p, &dst[i])) {
         return false;
      }
   }
   for (uint32_t i = 0; i < nsrc; i++) {
      // A comma comes before each source except when it is the very first operand, as in an
      // instruction without destinations.
      if (((i > 0 || ndst > 0) && !UrgoText_Expect(p, ',')) || !UrgoTextReadSrc(p, &src[i])) {
         return false;
      }
   }
   UrgoInstExtras x = {};
   // Optional tail: texel offsets in parentheses, a dimension, then four return types. After the
   // comma at least one of offsets and dimension must follow. Offsets may end the tail, but return
   // types are read only behind a dimension.
   if (UrgoTextAccept(p, ',')) {
      bool dimension = true;
      if (UrgoTextAccept(p, '(')) {
         int32_t o[3];
         if (!UrgoText_ReadSigned(p, &o[0]) || !UrgoText_Expect(p, ',') ||
             !UrgoText_ReadSigned(p, &o[1]) || !UrgoText_Expect(p, ',') ||
             !UrgoText_ReadSigned(p, &o[2]) || !UrgoText_Expect(p, ')')) {
            return false;
         }
         for (int32_t v : o) {
            if (v < -8 || v > 7) {
               return UrgoTextError(p, 338); /* each offset is a 4-bit field */
            }
         }
         x.offsetU = o[0];
         x.offsetV = o[1];
         x.offsetW = o[2];
         dimension = UrgoTextAccept(p, ',');
      }
      if (dimension) {
         uint32_t dim;
         if (!UrgoText_ReadName(p, &urgoDimensionNames, &dim)) {
            return false;
         }
         x.hasDim = 1;
         x.dim = dim;
         if (UrgoTextAccept(p, ',')) {
            uint32_t r[4];
            for (uint32_t i = 0; i < 4; i++) {
               if ((i > 0 && !UrgoText_Expect(p, ',')) ||
                   !UrgoText_ReadName(p, &urgoReturnTypeNames, &r[i])) {
                  return false;
               }
            }
            x.hasReturnTypes = 1;
            x.returnX = r[0];
            x.returnY = r[1];
            x.returnZ = r[2];
            x.returnW = r[3];
         }
      }
   }
   bool hasLabel = false;
   uint32_t label = 0;
   if (UrgoTextAccept(p, ':')) {
      if (!UrgoText_ReadUnsigned(p, &label)) {
         return false;
      }
      // Labels are limited to 24 bits, the largest being 16777215. A larger one is refused here,
      // before it is handed to the builder.
      if (label >= (1u << 24)) {
         return false;
      }
      hasLabel = true;
   }
   if (info->opcode == URGO_OP_CAL || info->opcode == URGO_OP_CALLC) {
      hasLabel = true;   /* calls always carry their label word, as printed */
   }
   if (info->opcode == URGO_OP_BGNSUB) {
      x.hasExtraFlags = 1;   /* BGNSUB always carries its flags word */
   }
   // The flags are accepted on SYNC itself only. Stripping them from some other name that starts
   // with SYNC_ could otherwise turn an unknown opcode into a known one with its flags lost.
   if (syncFlags != 0) {
      if (info->opcode != URGO_OP_SYNC) {
         return false;
      }
      x.hasExtraFlags = 1;
      x.extraFlags = syncFlags;
   }
   // Stops the instruction count at 2^24 - 1, so text of any length ends in a parse error here.
   if (st->ctx->instCount >= (1u << 24) - 1) {
      return false;
   }
   // The calls below follow a fixed order: begin, label word, destinations, sources, end. The
   // value returned here identifies the instruction to both the label call and UrgoEmit_EndInst.
   uint32_t at = UrgoEmit_BeginInst(st->ctx, info->opcode, saturate, testNonZero, ndst, nsrc, x);
   if (hasLabel) {
      UrgoEmit_PutLabelWord(st->ctx, at, label);
   }
   for (uint32_t i = 0; i < ndst; i++) {
      UrgoEmit_AddDst(st->ctx, dst[i]);
   }
   for (uint32_t i = 0; i < nsrc; i++) {
      UrgoEmit_AddSrc(st->ctx, src[i]);
   }
   UrgoEmit_EndInst(st->ctx, at);
   return true;
}

static bool
UrgoTextSection(UrgoTextState *st)
{
   uint32_t section;
   if (!UrgoText_ReadName(&st->lex, &urgoSectionNames, &section)) {
      return false;
   }
   UrgoEmit_BeginSection(st->ctx, section);
   return true;
}

// Reads kind, register, optional mask and optional system value; without the last, sv stays 0. The
// entries go to the caller through UrgoText_Parse and never reach the builder, so a SIG line has
// no effect on the program words.
static bool
UrgoTextSignature(UrgoTextState *st)
{
   static const char *const kKinds[] = {"IN", "PC", "OUT"};
   static const UrgoNameTable kKindTable = {kKinds, 3};
   UrgoTextParser *p = &st->lex;
   uint32_t kind, mask, sv = 0;
   int32_t reg;
   if (!UrgoText_ReadName(p, &kKindTable, &kind) || !UrgoText_ReadBracketedInt(p, &reg) ||
       !UrgoText_ReadMask(p, &mask)) {
      return false;
   }
   if (UrgoTextAccept(p, ',') && !UrgoText_ReadName(p, &urgoSystemValueNames, &sv)) {
      return false;
   }
   // Checked before the store because each kind has its own fixed array. Reaching the limit for
   // one kind does not affect the other two.
   if (st->sigCount[kind] == URGO_TEXT_MAX_SIGNATURES) {
      return UrgoTextError(p, 1849);
   }
   st->sig[kind][st->sigCount[kind]++] = SM4SignatureEntry{(uint32_t)reg, sv, mask, 0, 0};
   return true;
}

static bool
UrgoTextCount(UrgoTextParser *p, int32_t *count)
{
   uint32_t v;
   if (!UrgoText_ReadUnsigned(p, &v)) {
      return false;
   }
   if (v > 0x7FFFFFFFu) {
      return UrgoTextError(p, 338);   /* counts print as signed numbers */
   }
   *count = (int32_t)v;
   return true;
}

// Each property has its own value syntax, and the switch reads all of it before calling the
// builder. The flag-like properties, such as the one allowing refactoring, consist of the name
// alone and always turn the feature on.
static bool
UrgoTextProperty(UrgoTextState *st)
{
   UrgoTextParser *p = &st->lex;
   UrgoEmitContext *ctx = st->ctx;
   uint32_t id, a, b;
   int32_t n;
   if (!UrgoText_ReadName(p, &urgoPropertyNames, &id)) {
      return false;
   }
   switch (id) {
   case URGO_PROP_GS_INPUT_PRIMITIVE:
      if (!UrgoText_ReadName(p, &urgoInputPrimitiveNames, &a)) {
         return false;
      }
      UrgoEmit_SetGSInputPrimitive(ctx, (int32_t)a);
      return true;
   case URGO_PROP_GS_OUTPUT_PRIMITIVE:
      if (!UrgoText_ReadName(p, &urgoOutputTopologyNames, &a) || !UrgoText_Expect(p, ',') ||
          !UrgoText_ReadName(p, &urgoStreamNames, &b)) {
         return false;
      }
      UrgoEmit_SetGSOutputTopology(ctx, a, b);
      return true;
   case URGO_PROP_GS_MAX_OUTPUT_VERTICES:
      if (!UrgoTextCount(p, &n)) {
         return false;
      }
      UrgoEmit_SetGSMaxOutputVertices(ctx, n);
      return true;
   case URGO_PROP_INDEX_RANGE: {
      uint32_t file, first, last, mask;
      bool dots;
      if (!UrgoText_ReadName(p, &urgoFileNames, &file) ||
          !UrgoText_ReadRange(p, &first, &last, &dots) || !UrgoText_ReadMask(p, &mask)) {
         return false;
      }
      // The two-dot form is required even for one register, so [3..3] is valid and [3] is not. The
      // builder takes a start and a count: [2..5] is passed on as 2 and 5 - 2 + 1 = 4.
      if (!dots || last < first || ctx->indexRangeCount >= URGO_EMIT_MAX_INDEX_RANGES) {
         return false;
      }
      UrgoEmit_AddIndexRange(ctx, file, mask, first, last - first + 1);
      return true;
   }
   case URGO_PROP_INPUT_CONTROL_POINT_COUNT:
   case URGO_PROP_OUTPUT_CONTROL_POINT_COUNT:
   case URGO_PROP_HS_FORK_INSTANCE_COUNT:
   case URGO_PROP_HS_JOIN_INSTANCE_COUNT:
   case URGO_PROP_GS_INSTANCE_COUNT:
      if (!UrgoTextCount(p, &n)) {
         return false;
      }
      if (id == URGO_PROP_INPUT_CONTROL_POINT_COUNT) {
         UrgoEmit_SetInputControlPointCount(ctx, n);
      } else if (id == URGO_PROP_OUTPUT_CONTROL_POINT_COUNT) {
         UrgoEmit_SetOutputControlPointCount(ctx, n);
      } else if (id == URGO_PROP_HS_FORK_INSTANCE_COUNT) {
         UrgoEmit_SetForkInstanceCount(ctx, n);
      } else if (id == URGO_PROP_HS_JOIN_INSTANCE_COUNT) {
         UrgoEmit_SetJoinInstanceCount(ctx, n);
      } else {
         UrgoEmit_SetGSInstanceCount(ctx, n);
      }
      return true;
   case URGO_PROP_TESS_DOMAIN:
      if (!UrgoText_ReadName(p, &urgoTessDomainNames, &a)) {
         return false;
      }
      UrgoEmit_SetTessDomain(ctx, a);
      return true;
   case URGO_PROP_TESS_PARTITIONING:
      if (!UrgoText_ReadName(p, &urgoTessPartitioningNames, &a)) {
         return false;
      }
      UrgoEmit_SetTessPartitioning(ctx, a);
      return true;
   case URGO_PROP_TESS_OUTPUT_PRIMITIVE:
      if (!UrgoText_ReadName(p, &urgoTessOutputPrimitiveNames, &a)) {
         return false;
      }
      UrgoEmit_SetTessOutputPrimitive(ctx, a);
      return true;
   case URGO_PROP_HS_MAX_TESS_FACTOR:
      // Only a whole number is read here, then converted to float. In "15.5" the ".5" would be
      // left over, and the next statement would fail on it.
      if (!UrgoText_ReadUnsigned(p, &a)) {
         return false;
      }
      UrgoEmit_SetMaxTessFactor(ctx, (float)a);
      return true;
   case URGO_PROP_REFACTORING_ALLOWED:
      UrgoEmit_SetRefactoringAllowed(ctx);
      return true;
   case URGO_PROP_ENABLE_RAW_AND_STRUCTURED_BUFFERS:
      UrgoEmit_EnableRawAndStructuredBuffers(ctx);
      return true;
   case URGO_PROP_ENABLE_DOUBLE_PRECISION_FLOAT_OPS:
      UrgoEmit_EnableDoublePrecision(ctx);
      return true;
   case URGO_PROP_FORCE_EARLY_DEPTH_STENCIL:
      UrgoEmit_ForceEarlyDepthStencil(ctx);
      return true;
   case URGO_PROP_THREAD_GROUP_COUNT: {
      uint32_t z;
      if (!UrgoText_ReadUnsigned(p, &a) || !UrgoText_Expect(p, ',') ||
          !UrgoText_ReadUnsigned(p, &b) || !UrgoText_Expect(p, ',') ||
          !UrgoText_ReadUnsigned(p, &z)) {
         return false;
      }
      if (a > 0x7FFFFFFFu || b > 0x7FFFFFFFu || z > 0x7FFFFFFFu) {
         return UrgoTextError(p, 338);   /* printed as signed numbers, so never read back */
      }
      UrgoEmit_SetThreadGroupSize(ctx, a, b, z);
      return true;
   }
   default:
      return false;   /* FS_KIND has no text form */
   }
}

// Two forms share the opening brace: ARRAY32 is a list of four-word groups that becomes the
// immediate constant buffer, and every other type is one vector passed to UrgoEmit_Imm.
static bool
UrgoTextImmediate(UrgoTextState *st)
{
   UrgoTextParser *p = &st->lex;
   uint32_t type;
   if (!UrgoText_ReadName(p, &urgoImmTypeNames, &type) || !UrgoText_Expect(p, '{')) {
      return false;
   }
   uint32_t v[4] = {0, 0, 0, 0};
   if (type == URGO_IMM_ARRAY32) {
      uint32_t *block = NULL;
      uint32_t count = 0;
      bool ok = true;
      // Groups follow each other with no comma between them, as in {{1,2,3,4}{5,6,7,8}}. The block
      // grows by four words a group, and the size limit is tested before growing, so it never
      // exceeds URGO_EMIT_ICB_WORDS.
      while (ok && UrgoTextAccept(p, '{')) {
         if (count + 4 > URGO_EMIT_ICB_WORDS) {
            ok = false;
            break;
         }
         block = (uint32_t *)QELMemMgr_Realloc(QELMemKind_Shim3D, block,
                                               (count + 4) * sizeof *block);
         for (uint32_t i = 0; ok && i < 4; i++) {
            ok = (i == 0 || UrgoText_Expect(p, ',')) && UrgoText_ReadUnsigned(p, &block[count + i]);
         }
         ok = ok && UrgoText_Expect(p, '}');
         count += 4;
      }
      ok = ok && UrgoText_Expect(p, '}');
      if (ok) {
         UrgoEmit_SetImmediateConstantBuffer(st->ctx, block, count);
      }
      // Reached on success and failure alike, which is why the loop uses ok instead of returning
      // early. Since the block is freed right after the builder call, the builder must not keep a
      // pointer to it.
      QELMemMgr_Free(QELMemKind_Shim3D, block);
      return ok;
   }
   uint32_t count = 4;
   // A double fills two of the four words, so only two are read: the first goes to v[0] and v[1],
   // the second to v[2] and v[3]. The count passed on is four words either way.
   for (uint32_t i = 0; i < (type == URGO_IMM_DOUBLE ? 2u : 4u); i++) {
      if (i > 0 && !UrgoText_Expect(p, ',')) {
         return false;
      }
      switch (type) {
      case URGO_IMM_FLT32: {
         double d;
         if (!UrgoText_ReadDouble(p, &d, 542)) {
            return false;
         }
         float f = (float)d;
         // Copies the bits and not the value: 1.0 has to arrive as 0x3F800000, while an assignment
         // would store the integer 1.
         memcpy(&v[i], &f, 4);
         break;
      }
      case URGO_IMM_UINT32:
         if (!UrgoText_ReadUnsigned(p, &v[i])) {
            return false;
         }
         break;
      case URGO_IMM_INT32: {
         int32_t s;
         if (!UrgoText_ReadSigned(p, &s)) {
            return false;
         }
         v[i] = (uint32_t)s;
         break;
      }
      case URGO_IMM_BOOL: {
         static const char *const kBools[] = {"false", "true"};
         static const UrgoNameTable kBoolTable = {kBools, 2};
         if (!UrgoText_ReadName(p, &kBoolTable, &v[i])) {
            return false;
         }
         break;
      }
      case URGO_IMM_DOUBLE: {
         double d;
         if (!UrgoText_ReadDouble(p, &d, 557)) {
            return false;
         }
         memcpy(&v[2 * i], &d, 8);
         break;
      }
      default:
         return false;
      }
   }
   if (!UrgoText_Expect(p, '}')) {
      return false;
   }
   // Four names must be written for a bool, as for any other 32-bit type, but only the first is
   // kept: {true, false, false, false} becomes the single word 1.
   if (type == URGO_IMM_BOOL) {
      v[0] = v[0] != 0;
      count = 1;
   }
   if (st->ctx->immediateCount >= URGO_EMIT_MAX_IMMEDIATES) {
      return false;
   }
   UrgoEmit_Imm(st->ctx, v, count, type);
   return true;
}

// One comma-separated item of a DCL. The number is the one in brackets after the word, such as a
// semantic's index, and is 0 when there are no brackets.
struct UrgoTextAttribute {
   UrgoTextWord word;
   uint32_t number;
};

// The whole word must be a number: "2D" stops after the 2 and is refused, as is anything starting
// with a sign. Base 0 means 0x10 reads as 16 and 010 as 8, whereas UrgoText_ReadUnsigned takes
// decimal only. *value is untouched on failure, so the caller's default stands.
static bool
UrgoTextIsNumber(const char *s, uint32_t *value)
{
   char *end;
   unsigned long v = strtoul(s, &end, 0);
   if (end == s || *end != '\0' || !isdigit((unsigned char)s[0]) || v > 0xFFFFFFFFul) {
      return false;
   }
   *value = (uint32_t)v;
   return true;
}

/*
 * The builder treats a register declared twice with other semantic
 * indices, or two patch inputs sharing components, as its own bug; from
 * text it is an error.
 */
static bool
UrgoTextConflicts(const UrgoEmitRegDecl *table, uint32_t count, uint32_t reg,
                  uint32_t semanticIndex, uint32_t mask, bool byMask)
{
   for (uint32_t i = 0; i < count; i++) {
      // By mask, xy (3) and zw (0xC) may share a register, while xy and yz (6) collide on y.
      // Otherwise the masks do not matter and only a different semantic index on the same register
      // counts.
      if (table[i].reg == reg &&
          (byMask ? (table[i].mask & mask) != 0 : table[i].semanticIndex != semanticIndex)) {
         return true;
      }
   }
   return false;
}

/*
 * A declaration of registers first..last keeps its whole range in the
 * entry the builder made for `first`; false when the builder put the
 * declaration on another register (a semantic it already had).
 */
static bool
UrgoTextKeepRange(UrgoEmitRegDecl *table, uint32_t count, uint32_t declared, uint32_t first,
                  uint32_t last)
{
   if (last == first) {
      return true;
   }
   if (declared != first) {
      return false;
   }
   // Searches from the end so that the newest entry for the register is the one changed. The span
   // is the number of registers beyond the first, 3 for [2..5], and it never shrinks: declaring
   // [2..3] afterwards leaves it at 3.
   for (uint32_t i = count; i > 0; i--) {
      UrgoEmitRegDecl *d = &table[i - 1];
      if (d->reg == first) {
         d->span = last - first > d->span ? (uint8_t)(last - first) : d->span;
         return true;
      }
   }
   return false;
}

// Works in three steps: registers and mask, then all attributes into attrs, then a switch on the
// file that checks limits and calls the builder. Attributes are interpreted before the switch
// without regard to the file, and each case uses only those that concern it.
static bool
UrgoTextDeclaration(UrgoTextState *st)
{
   UrgoTextParser *p = &st->lex;
   UrgoEmitContext *ctx = st->ctx;
   uint32_t file;
   if (!UrgoText_ReadName(p, &urgoFileNames, &file)) {
      return false;
   }
   // Geometry inputs are written with an empty pair for the vertex, as in IN[][3]. It is consumed
   // here, so the range read next is the register and outer stays 0.
   if (file == URGO_FILE_IN && st->stage == URGO_STAGE_GEOM &&
       (!UrgoText_Expect(p, '[') || !UrgoText_Expect(p, ']'))) {
      return false;
   }
   uint32_t first, last, outer = 0, mask;
   bool dots;
   if (!UrgoText_ReadRange(p, &first, &last, &dots)) {
      return false;
   }
   // A second pair makes the first one the outer index, which must then be a single number. For
   // CB[1][0..15], outer is 1 and the range 0 to 15; a range in the first pair is error 977.
   if (UrgoTextPeek(p, '[')) {
      if (dots) {
         return UrgoTextError(p, 977);
      }
      outer = first;
      if (!UrgoText_ReadRange(p, &first, &last, &dots)) {
         return false;
      }
   }
   if (!UrgoText_ReadMask(p, &mask)) {
      return false;
   }
   UrgoTextAttribute attrs[kMaxAttributes];
   uint32_t nattr = 0;
   while (UrgoTextAccept(p, ',')) {
      // Keeps an eleventh attribute from being written past the array.
      if (nattr == kMaxAttributes) {
         return false;
      }
      UrgoTextAttribute *a = &attrs[nattr++];
      a->number = 0;
      if (!UrgoText_ReadWord(p, &a->word)) {
         return false;
      }
      if (UrgoTextAccept(p, '[') &&
          (!UrgoText_ReadUnsigned(p, &a->number) || !UrgoText_Expect(p, ']'))) {
         return false;
      }
   }

   uint32_t semantic = URGO_SEM_NONE, semanticIndex = 0, stride = 0, dim = URGO_DIM_UNKNOWN;
   uint32_t samples = 0, stream = 0, interpolation = URGO_INTERP_LINEAR;
   uint32_t ret[4] = {URGO_RET_FLOAT, URGO_RET_FLOAT, URGO_RET_FLOAT, URGO_RET_FLOAT};
   bool raw = false, structured = false, typed = false, glc = false, opc = false;
   uint32_t k = 0, v;
   // Gives an empty string past the last attribute, so the strcmp tests below need no bounds
   // check. k moves on only when a step takes a word, so the attributes have to come in the order
   // of these steps.
   auto word = [&]() { return k < nattr ? attrs[k].word.text : ""; };
   if (k < nattr && UrgoTextLookup(&urgoSemanticNames, word(), &semantic)) {
      semanticIndex = attrs[k++].number;
   }
   if (strcmp(word(), "RAW") == 0) {
      raw = true;
      k++;
   }
   // The stride is taken here, directly after its keyword, so that it is not mistaken for the
   // sample count, which is also a bare number. Without one the stride stays 0.
   if (strcmp(word(), "STRUCTURED") == 0) {
      structured = true;
      k++;
      if (k < nattr && UrgoTextIsNumber(word(), &stride)) {
         k++;
      }
   }
   if (strcmp(word(), "TYPED") == 0) {
      typed = true;
      k++;
   }
   if (k < nattr && UrgoTextLookup(&urgoDimensionNames, word(), &dim)) {
      k++;
   }
   if (k < nattr && UrgoTextIsNumber(word(), &samples)) {
      k++;
   }
   if (k < nattr && UrgoTextLookup(&urgoReturnTypeNames, word(), &v)) {
      // A single return type applies to all four components. Further names replace it from the
      // second component on, so two names A, B give A, B, A, A.
      ret[0] = ret[1] = ret[2] = ret[3] = v;
      k++;
      for (uint32_t i = 1; i < 4 && k < nattr &&
                           UrgoTextLookup(&urgoReturnTypeNames, word(), &v);
           i++, k++) {
         ret[i] = v;
      }
   }
   if (strcmp(word(), "GLC") == 0) {
      glc = true;
      k++;
   }
   if (strcmp(word(), "OPC") == 0) {
      opc = true;
      k++;
   }
   if (k < nattr && UrgoTextLookup(&urgoInterpolationNames, word(), &interpolation)) {
      k++;
   }
   if (k < nattr && UrgoTextLookup(&urgoStreamNames, word(), &stream)) {
      k++;
   }
   (void)typed;
   if (semanticIndex > 0xFFFF) {
      return false;
   }

   /* One slot a declaration: a range would lose all but its first. */
   if ((file == URGO_FILE_SAMP || file == URGO_FILE_RES || file == URGO_FILE_UAV) &&
       last != first) {
      return false;
   }
   switch (file) {
   case URGO_FILE_CONST:
   case URGO_FILE_CONSTINT:
   case URGO_FILE_CONSTBOOL:
   case URGO_FILE_CONSTSCRATCH:
      // The upper limit also bounds the loop below, which makes one builder call per register and
      // would otherwise run as long as the text asks.
      if (last < first || last > 0xFFFF) {
         return false;
      }
      for (uint32_t r = first; r <= last; r++) {
         if (file == URGO_FILE_CONST) {
            UrgoEmit_Const(ctx, r);
         } else if (file == URGO_FILE_CONSTINT) {
            UrgoEmit_ConstInt(ctx, r);
         } else if (file == URGO_FILE_CONSTBOOL) {
            UrgoEmit_ConstBool(ctx, r);
         } else {
            UrgoEmit_ConstScratch(ctx, r);
         }
      }
      return true;
   case URGO_FILE_IN: {
      // The conflict test is left out for fragment shaders, because there the builder may choose
      // the register itself. The one it returns is compared with the written one in
      // UrgoTextKeepRange, and only when a range was declared.
      if (last >= 32 || last < first || ctx->inputCount >= URGO_EMIT_MAX_INPUTS ||
          (st->stage != URGO_STAGE_FRAG &&
           UrgoTextConflicts(ctx->inputs, ctx->inputCount, first, semanticIndex, mask, false))) {
         return false;
      }
      uint32_t declared = first;
      switch (st->stage) {
      case URGO_STAGE_FRAG:
         declared = UrgoEmit_Input(ctx, semantic, semanticIndex, first, interpolation, mask).index0;
         break;
      case URGO_STAGE_VERT:
         UrgoEmit_InputAt(ctx, first, semantic, semanticIndex, mask);
         break;
      case URGO_STAGE_GEOM:
      case URGO_STAGE_HULL:
         UrgoEmit_DeclareGSInput(ctx, outer, first, semantic, semanticIndex, mask);
         break;
      default:
         return true; /* the stage has no input table */
      }
      return UrgoTextKeepRange(ctx->inputs, ctx->inputCount, declared, first, last);
   }
   case URGO_FILE_OUT: {
      if (last >= 32 || last < first || ctx->outputCount >= URGO_EMIT_MAX_TABLE) {
         return false;
      }
      // The stream is used only for geometry shaders; in other stages a stream attribute is read
      // and has no effect.
      UrgoOperand declared =
         st->stage == URGO_STAGE_GEOM
            ? UrgoEmit_OutputAtStream(ctx, semantic, semanticIndex, first, mask, stream)
            : UrgoEmit_OutputAt(ctx, semantic, semanticIndex, first, mask);
      return UrgoTextKeepRange(ctx->outputs, ctx->outputCount, declared.index0, first, last);
   }
   case URGO_FILE_TEMP:
      if (last >= URGO_EMIT_TEMP_MAP_BITS) {
         return false;
      }
      // The builder gets a count reaching from register 0 to last, whatever first was: both [0..3]
      // and [3] ask for 4.
      UrgoEmit_AllocTemps(ctx, last + 1);
      return true;
   case URGO_FILE_SAMP:
      if (first >= URGO_EMIT_MAX_SAMPLERS || ctx->samplerCount >= URGO_EMIT_MAX_SAMPLERS) {
         return false;
      }
      UrgoEmit_SamplerDefault(ctx, first);
      return true;
   case URGO_FILE_IMMX:
      return true;
   case URGO_FILE_TEMPX:
      if (outer >= URGO_EMIT_MAX_INDEXABLE || last >= 0x10000) {
         return false;
      }
      UrgoEmit_DeclareIndexableTemp(ctx, outer, last + 1, mask);
      return true;
   case URGO_FILE_RES:
      if (first >= URGO_EMIT_MAX_RESOURCES || ctx->resourceCount >= URGO_EMIT_MAX_RESOURCES ||
          samples > 31) {
         return false;
      }
      // RAW comes first, then a nonzero stride selects a structured buffer. Anything else is a
      // typed resource with a dimension and return types, and that includes STRUCTURED without a
      // stride.
      if (raw) {
         UrgoEmit_RawBuffer(ctx, first);
      } else if (stride != 0) {
         UrgoEmit_StructuredBuffer(ctx, first, stride);
      } else {
         /* Only multisampled dimensions have a sample count (the printer shows no other). */
         bool ms = dim == URGO_DIM_2DMS || dim == URGO_DIM_2DMSARRAY;
         UrgoEmit_Resource(ctx, first, dim, ret[0], ret[1], ret[2], ret[3], ms ? samples : 0);
      }
      return true;
   case URGO_FILE_THREAD_GROUP_SHARED_MEMORY: {
      /* ", size" (raw) or ", stride, count" (structured), as the printer writes them. */
      uint32_t a = 0, b = 0;
      // Reads attrs directly instead of the values gathered above, where the first bare number has
      // already been taken as a sample count.
      if (nattr < 1 || nattr > 2 || !UrgoTextIsNumber(attrs[0].word.text, &a) ||
          (nattr == 2 && !UrgoTextIsNumber(attrs[1].word.text, &b)) ||
          first >= URGO_EMIT_SHARED_MEMORY || a > 0xFFFF || b > 0xFFFF) {
         return false;
      }
      if (nattr == 1) {
         UrgoEmit_DeclareSharedMemoryRaw(ctx, first, a);
      } else {
         UrgoEmit_DeclareSharedMemoryStructured(ctx, first, a, b);
      }
      return true;
   }
   case URGO_FILE_CB:
      if (outer >= URGO_EMIT_MAX_CBS || last >= 0x10000) {
         return false;
      }
      // The range gives the size: [0..15] declares 16 constants for the buffer in slot outer.
      UrgoEmit_DeclareConstantBuffer(ctx, outer, last + 1);
      return true;
   case URGO_FILE_PRIMID:
      UrgoEmit_PrimitiveId(ctx);
      return true;
   case URGO_FILE_OUTPUT_CONTROL_POINT_ID:
      UrgoEmit_OutputControlPointId(ctx);
      return true;
   case URGO_FILE_INPUT_FORK_INSTANCE_ID:
      UrgoEmit_ForkInstanceId(ctx);
      return true;
   case URGO_FILE_INPUT_JOIN_INSTANCE_ID:
      UrgoEmit_JoinInstanceId(ctx);
      return true;
   case URGO_FILE_OUTDEPTH:
   case URGO_FILE_OUTPUT_COVERAGE_MASK:
   case URGO_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
   case URGO_FILE_OUTPUT_DEPTH_LESS_EQUAL:
      UrgoEmit_SpecialOutput(ctx, file);
      return true;
   case URGO_FILE_INPUT_COVERAGE_MASK:
      UrgoEmit_InputCoverageMask(ctx);
      return true;
   case URGO_FILE_INPUT_GS_INSTANCE_ID:
      UrgoEmit_GSInstanceId(ctx);
      return true;
   case URGO_FILE_INPUT_DOMAIN_POINT:
      UrgoEmit_DomainPoint(ctx, mask);
      return true;
   case URGO_FILE_INPUT_THREAD_ID:
      UrgoEmit_ThreadId(ctx, mask);
      return true;
   case URGO_FILE_INPUT_CONTROL_POINT:
      if (last >= URGO_EMIT_MAX_TABLE || last < first || ctx->inputCPCount >= URGO_EMIT_MAX_TABLE) {
         return false;
      }
      UrgoEmit_DeclareInputControlPoint(ctx, outer, first, mask);
      return UrgoTextKeepRange(ctx->inputCPs, ctx->inputCPCount, first, first, last);
   case URGO_FILE_INPUT_PATCH_CONSTANT:
      // Uses the mask form of the conflict test: several patch constants may share one register as
      // long as their components differ.
      if (last >= URGO_EMIT_MAX_TABLE || last < first ||
          ctx->patchInputCount >= URGO_EMIT_MAX_TABLE ||
          UrgoTextConflicts(ctx->patchInputs, ctx->patchInputCount, first, 0, mask, true)) {
         return false;
      }
      UrgoEmit_DeclarePatchInput(ctx, first, semantic, semanticIndex, mask);
      return UrgoTextKeepRange(ctx->patchInputs, ctx->patchInputCount, first, first, last);
   case URGO_FILE_UAV:
      if (first >= URGO_EMIT_MAX_UAVS || ctx->uavCount >= URGO_EMIT_MAX_UAVS) {
         return false;
      }
      // A UAV must name its kind, since there is no default as for resources. RAW wins over
      // STRUCTURED, which needs a nonzero stride, and TYPED is tried last.
      if (raw) {
         UrgoEmit_RawUAV(ctx, first, glc);
      } else if (structured && stride != 0) {
         UrgoEmit_StructuredUAV(ctx, first, stride, glc, opc);
      } else if (typed) {
         UrgoEmit_TypedUAV(ctx, first, dim, ret[0], glc);
      } else {
         return false;
      }
      return true;
   default:
      return false;   /* register files the text has no declaration form for */
   }
}

// Chooses the statement by its first character, so the caller must have skipped blanks: a digit
// starts an instruction, a letter or underscore a keyword. A false without a logged number is
// fine, because the parse loop adds 1925.
static bool
UrgoTextStatement(UrgoTextState *st)
{
   UrgoTextParser *p = &st->lex;
   char c = *p->pos;
   if (isdigit((unsigned char)c)) {
      return UrgoTextInstruction(st);
   }
   if (!isalpha((unsigned char)c) && c != '_') {
      return false;
   }
   UrgoTextWord keyword;
   if (!UrgoText_ReadIdentifier(p, &keyword)) {
      return false;
   }
   if (strcmp(keyword.text, "DCL") == 0) {
      return UrgoTextDeclaration(st);
   }
   if (strcmp(keyword.text, "IMM") == 0) {
      return UrgoTextImmediate(st);
   }
   if (strcmp(keyword.text, "PROPERTY") == 0) {
      return UrgoTextProperty(st);
   }
   if (strcmp(keyword.text, "SECTION") == 0) {
      return UrgoTextSection(st);
   }
   if (strcmp(keyword.text, "SIG") == 0) {
      return UrgoTextSignature(st);
   }
   return false;
}


// Reads the stage name, then statements until the end of the text or the first error. Returns new
// program words that the caller frees with UrgoProgram_Free, or null after any error. signatures
// may be null and is written only on success; SIG lines are checked either way.
uint32_t *
UrgoText_Parse(const char *text, UrgoEmitOutputList *outputs, SM4Signatures *signatures)
{
   UrgoTextState *st = (UrgoTextState *)QELMemMgr_Realloc(QELMemKind_Shim3D, NULL, sizeof *st);
   memset(st, 0, sizeof *st);
   st->lex.start = text;
   st->lex.pos = text;
   // A bad stage name returns before a builder exists, so there is nothing to destroy and outputs
   // has not been touched.
   if (!UrgoText_ReadName(&st->lex, &urgoStageNames, &st->stage)) {
      QELMemMgr_Free(QELMemKind_Shim3D, st);
      return NULL;
   }
   st->ctx = UrgoEmit_Create(st->stage);
   for (;;) {
      UrgoTextSkip(&st->lex);
      if (*st->lex.pos == '\0') {
         break;
      }
      if (!UrgoTextStatement(st)) {
         UrgoTextError(&st->lex, 1925);
         break;
      }
   }
   UrgoProgramInfo info;
   // Runs after a failed parse too, so that the builder's results are released the same way on
   // both paths. As a result outputs may have been handed over even when the function returns
   // null.
   UrgoEmit_Finish(st->ctx, &info, outputs);
   UrgoEmit_Destroy(st->ctx);
   StateRef_Free(&info.stateRefs);
   uint32_t *words = info.words;
   // The error flag decides, and every failed statement sets it, at the latest through the 1925
   // logged in the loop. Words built from the statements before the error are freed and not
   // returned.
   if (st->lex.error) {
      UrgoProgram_Free(words);
      words = NULL;
   } else if (signatures != NULL) {
      signatures->inputCount = st->sigCount[0];
      signatures->patchConstantCount = st->sigCount[1];
      signatures->outputCount = st->sigCount[2];
      // Only the counted entries are copied; those beyond each count in the caller's arrays keep
      // their old contents.
      memcpy(signatures->inputs, st->sig[0], st->sigCount[0] * sizeof(SM4SignatureEntry));
      memcpy(signatures->patchConstants, st->sig[1],
             st->sigCount[1] * sizeof(SM4SignatureEntry));
      memcpy(signatures->outputs, st->sig[2], st->sigCount[2] * sizeof(SM4SignatureEntry));
   }
   QELMemMgr_Free(QELMemKind_Shim3D, st);
   return words;
}

uint32_t *
UrgoText_ToProgram(const char *text, UrgoEmitOutputList *outputs)
{
   return UrgoText_Parse(text, outputs, NULL);
}
