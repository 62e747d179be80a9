/*
 * urgoValidate.cpp --
 *
 *    The URGO validator (see urgoValidate.h). It walks the program once
 *    with a printer beside it, so each error is listed under the text of
 *    the token it belongs to, numbered and indented as in a dump.
 */

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <bitset>
#include <string>
#include <vector>

#include "log.h"
#include "panic.h"
#include "urgoPrint.h"
#include "urgoScan.h"
#include "urgoValidate.h"
#include "vm_assert.h"

namespace {

// Register indices from here up are neither recorded by declarations nor checked at use. The limit
// is also the row width of the declared bitset, where a register's bit is file * kIndexLimit +
// index.
constexpr uint32_t kIndexLimit = 4096;

std::atomic<int32_t> gHolds{0};

// The callbacks receive only the base pointer and Self casts it back, so base must stay the first
// member.
struct Validator {
   UrgoVisitor base;
   UrgoPrinter *printer;
   int32_t depth;
   uint32_t errorCount;
   std::string firstError;
   std::string listing;
   std::vector<std::string> pending;   /* errors of the token at hand */
   std::bitset<URGO_FILE_COUNT * kIndexLimit> declared;
   std::bitset<kIndexLimit> anySectionTemps;   /* temporaries some section declared */
};

Validator *
Self(UrgoVisitor *visitor)
{
   return reinterpret_cast<Validator *>(visitor);
}

// Only queues the message: nothing reaches the listing until Flush runs for the token at hand. The
// first message is copied before text is moved away.
void
Error(Validator *v, std::string text)
{
   if (v->errorCount == 0) {
      v->firstError = text;
   }
   v->errorCount++;
   v->pending.push_back(std::move(text));
}

/* Lists the pending errors under the token's text (given only when there are any). */
void
Flush(Validator *v, const char *tokenText)
{
   if (v->pending.empty()) {
      return;
   }
   if (tokenText != NULL) {
      v->listing += tokenText;
   }
   for (const std::string &e : v->pending) {
      v->listing += tokenText != NULL ? "     error: " : "error: ";
      v->listing += e;
      v->listing += "\n";
   }
   v->pending.clear();
}

// Reads the low two bits as a signed number: 0 and 1 stand for themselves, 2 gives -2 and 3 gives
// -1. Higher bits are ignored, so callers shift the field they want into place.
int32_t
IndentField(uint32_t bits)
{
   return (bits & 2) ? (int32_t)(bits & 3) - 4 : (int32_t)(bits & 3);
}

// Tells which files need a declaration before use. Inputs and outputs count only in the vertex and
// fragment stages; files not named here are never reported.
bool
FileChecked(uint32_t stage, uint32_t file)
{
   if (file == URGO_FILE_TEMP || file == URGO_FILE_SAMP || file == URGO_FILE_RES) {
      return true;
   }
   return (file == URGO_FILE_IN || file == URGO_FILE_OUT) &&
          (stage == URGO_STAGE_VERT || stage == URGO_STAGE_FRAG);
}

void
CheckUse(Validator *v, uint32_t file, bool relative, bool twoDim, uint32_t index)
{
   // A relative operand has no fixed register to look up, and the bitset has no room for a second
   // index. The file and limit tests also keep the bit position below in range.
   if (relative || twoDim || !FileChecked(v->base.stage, file) || index >= kIndexLimit) {
      return;
   }
   if (!v->declared[file * kIndexLimit + index]) {
      Error(v, "register of file " + std::to_string(file) + " index " + std::to_string(index) +
                  " is used without a declaration");
   }
}

bool
OnInst(UrgoVisitor *visitor, const UrgoToken *t)
{
   Validator *v = Self(visitor);
   const uint32_t opcode = t->inst.opcode;
   const UrgoOpcodeInfo *info = UrgoOpcode_Info(opcode);
   if (info == NULL) {
      Error(v, "unknown opcode " + std::to_string(opcode));
   } else {
      if (opcode == URGO_OP_BGNSUB) {
         if (v->depth != 0) {
            Error(v, "a subroutine begins inside open flow");
         }
         /*
          * A subroutine stands outside the sections and any phase may call
          * it: it sees the temporaries of every section before it.
          */
         for (uint32_t r = 0; r < kIndexLimit; r++) {
            if (v->anySectionTemps[r]) {
               v->declared[URGO_FILE_TEMP * kIndexLimit + r] = true;
            }
         }
      }
      // Tested before this opcode's own indent is applied, so the level the subroutine itself
      // opened still counts: depth must be exactly 1 here.
      if (opcode == URGO_OP_ENDSUB && v->depth != 1) {
         Error(v, "a subroutine ends with its flow open");
      }
      // The low two bits close flow before the instruction, the next two open it after. An indent
      // of 5 (binary 0101) at depth 2 goes to 1 and back to 2; at depth 0 it dips to -1 and is
      // reported.
      v->depth -= IndentField(info->indent);
      if (v->depth < 0) {
         Error(v, "flow closes more than it opened");
         v->depth = 0;   /* judge the rest as if the stray close were absent */
      }
      v->depth += IndentField(info->indent >> 2);
   }
   uint32_t dsts = t->inst.dstCount, srcs = t->inst.srcCount;
   // The counts come from the token, so they are capped to the operand arrays before the loops
   // index them.
   dsts = dsts < URGO_MAX_DST ? dsts : URGO_MAX_DST;
   srcs = srcs < URGO_MAX_SRC ? srcs : URGO_MAX_SRC;
   for (uint32_t i = 0; i < dsts; i++) {
      const UrgoDstRecord *d = &t->inst.dst[i];
      CheckUse(v, d->file, d->relative, d->hasIndex2, d->index);
   }
   for (uint32_t i = 0; i < srcs; i++) {
      const UrgoSrcRecord *s = &t->inst.src[i];
      CheckUse(v, s->file, s->relative, s->hasIndex2, s->index);
   }
   /* The printer numbers and indents instructions: it sees every one. */
   const char *text = UrgoPrint_InstructionText(v->printer, t);
   Flush(v, text);
   return true;
}

bool
OnDcl(UrgoVisitor *visitor, const UrgoToken *t)
{
   Validator *v = Self(visitor);
   const uint32_t file = t->dcl.file;
   // The range packs the first register in the low half and the last in the high half: 0x00050002
   // declares registers 2 to 5. A last below the first declares nothing.
   const uint32_t first = t->dcl.range & 0xFFFF, last = t->dcl.range >> 16;
   for (uint32_t r = first; r <= last && r < kIndexLimit && file < URGO_FILE_COUNT; r++) {
      v->declared[file * kIndexLimit + r] = true;
      // This second record survives OnSection's clearing, which is how a later subroutine gets
      // these temporaries back.
      if (file == URGO_FILE_TEMP) {
         v->anySectionTemps[r] = true;
      }
   }
   return true;
}

bool
OnSection(UrgoVisitor *visitor, const UrgoToken *t)
{
   Validator *v = Self(visitor);
   if (v->depth != 0) {
      Error(v, "a section begins with flow open");
      // Starts the new section level, so flow left open earlier is reported once and not again at
      // the end.
      v->depth = 0;
   }
   /* Each section declares its own temporaries. */
   for (uint32_t r = 0; r < kIndexLimit; r++) {
      v->declared[URGO_FILE_TEMP * kIndexLimit + r] = false;
   }
   if (!v->pending.empty()) {
      Flush(v, UrgoPrint_SectionText(v->printer, t));
   }
   return true;
}

bool
OnEnd(UrgoVisitor *visitor)
{
   Validator *v = Self(visitor);
   if (v->depth != 0) {
      Error(v, "the program ends with flow open");
   }
   // Instructions and sections flush their own errors, so only the one above can be pending, and
   // it has no token text to stand under.
   Flush(v, NULL);
   return true;
}

// The result outlives the validator's strings and is released with free(), hence a malloc'd copy.
char *
Detach(const std::string &s)
{
   char *copy = strdup(s.c_str());
   VERIFY(copy != NULL);
   return copy;
}

} // namespace

// Fills result whether or not the program passes, so the caller owes an UrgoValidate_Free in both
// cases.
bool
UrgoValidate_Program(const uint32_t *words, UrgoValidation *result)
{
   // The parentheses matter: they zero the depth, the error count and any callback not set below.
   Validator *v = new Validator();
   v->base.inst = OnInst;
   v->base.dcl = OnDcl;
   v->base.section = OnSection;
   v->base.end = OnEnd;
   UrgoParser header;
   v->printer = UrgoPrint_Create(words != NULL && UrgoParse_Begin(&header, words)
                                    ? UrgoParse_Stage(&header) : 0);
   if (words == NULL || !UrgoParse_Walk(words, &v->base)) {
      /* Only the reader refuses: the callbacks above never stop the walk. */
      Error(v, "malformed program");
      Flush(v, NULL);
   }
   result->errorCount = v->errorCount;
   result->firstError = Detach(v->firstError);
   result->listing = Detach(v->listing);
   UrgoPrint_Destroy(v->printer);
   delete v;
   return result->errorCount == 0;
}

void
UrgoValidate_Free(UrgoValidation *result)
{
   free(result->firstError);
   free(result->listing);
   result->firstError = NULL;
   result->listing = NULL;
}

// Holds nest: UrgoValidate_Require checks nothing until each one has been released.
void
UrgoValidate_Hold(void)
{
   gHolds++;
}

void
UrgoValidate_Release(void)
{
   // fetch_sub yields the count before the decrement, so a release without a matching hold trips
   // the VERIFY.
   VERIFY(gHolds.fetch_sub(1) > 0);
}

void
UrgoValidate_Require(const uint32_t *words, const char *where)
{
   if (gHolds.load() > 0) {
      return;
   }
   UrgoValidation result;
   if (UrgoValidate_Program(words, &result)) {
      UrgoValidate_Free(&result);
      return;
   }
   // NULL words also fail validation, as a malformed program, but leave nothing to print.
   if (words != NULL) {
      UrgoPrint_Log(words);
   }
   Panic("%s: the URGO program breaks %u rule(s):\n%s", where, result.errorCount,
         result.listing);
}
