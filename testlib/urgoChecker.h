/*
 * urgoChecker.h --
 *
 *    Judges a finished URGO program for the guest-translation tests: flow
 *    opens and closes balance within each section and each subroutine,
 *    and every temporary, sampler and resource an instruction names
 *    directly (and every one-dimensional input and output of a vertex or
 *    pixel program) lies in a declaration of its section.
 */
#pragma once

#include <stdint.h>

#include <bitset>
#include <string>

#include "urgoScan.h"

namespace nvltest {

struct UrgoCheckVisitor {
   UrgoVisitor base;
   int32_t depth = 0;
   bool inSub = false;
   std::string why;
   std::bitset<URGO_FILE_COUNT * 4096> declared;
};

inline int32_t
UrgoCheckIndentField(uint32_t bits)
{
   return (bits & 2) ? (int32_t)(bits & 3) - 4 : (int32_t)(bits & 3);
}

inline bool
UrgoCheckFileChecked(uint32_t stage, uint32_t file)
{
   if (file == URGO_FILE_TEMP || file == URGO_FILE_SAMP || file == URGO_FILE_RES) {
      return true;
   }
   return (file == URGO_FILE_IN || file == URGO_FILE_OUT) &&
          (stage == URGO_STAGE_VERT || stage == URGO_STAGE_FRAG);
}

inline bool
UrgoCheckUse(UrgoCheckVisitor *v, uint32_t file, bool relative, bool twoDim, uint32_t index)
{
   if (relative || twoDim || !UrgoCheckFileChecked(v->base.stage, file) || index >= 4096) {
      return true;
   }
   if (!v->declared[file * 4096 + index]) {
      v->why = "register of file " + std::to_string(file) + " index " + std::to_string(index) +
               " is used without a declaration";
      return false;
   }
   return true;
}

inline bool
UrgoCheckInst(UrgoVisitor *base, const UrgoToken *t)
{
   UrgoCheckVisitor *v = reinterpret_cast<UrgoCheckVisitor *>(base);
   const uint32_t opcode = (t->word0 >> 11) & 0xFF;
   const UrgoOpcodeInfo *info = UrgoOpcode_Info(opcode);
   if (info == NULL) {
      v->why = "unknown opcode " + std::to_string(opcode);
      return false;
   }
   if (opcode == URGO_OP_BGNSUB) {
      if (v->depth != 0) {
         v->why = "a subroutine begins inside open flow";
         return false;
      }
      v->inSub = true;
   }
   if (opcode == URGO_OP_ENDSUB && v->depth != 1) {
      v->why = "a subroutine ends with its flow open";
      return false;
   }
   v->depth -= UrgoCheckIndentField(info->indent);
   if (v->depth < 0) {
      v->why = "flow closes more than it opened";
      return false;
   }
   v->depth += UrgoCheckIndentField(info->indent >> 2);
   const uint32_t dsts = (t->word0 >> 20) & 3, srcs = (t->word0 >> 22) & 7;
   for (uint32_t i = 0; i < dsts && i < URGO_MAX_DST; i++) {
      const uint32_t w = t->inst.dst[i].token;
      if (!UrgoCheckUse(v, w & 0x3F, (w >> 10) & 1, (w >> 11) & 1, (w >> 12) & 0xFFFF)) {
         return false;
      }
   }
   for (uint32_t i = 0; i < srcs && i < URGO_MAX_SRC; i++) {
      const uint32_t w = t->inst.src[i].token0;
      if (!UrgoCheckUse(v, w & 0x3F, (w >> 6) & 1, (w >> 7) & 1, (w >> 8) & 0x7FFF)) {
         return false;
      }
   }
   return true;
}

inline bool
UrgoCheckDcl(UrgoVisitor *base, const UrgoToken *t)
{
   UrgoCheckVisitor *v = reinterpret_cast<UrgoCheckVisitor *>(base);
   const uint32_t file = (t->word0 >> 10) & 0x3F;
   const uint32_t first = t->dcl.range & 0xFFFF, last = t->dcl.range >> 16;
   for (uint32_t r = first; r <= last && r < 4096 && file < URGO_FILE_COUNT; r++) {
      v->declared[file * 4096 + r] = true;
   }
   return true;
}

inline bool
UrgoCheckSection(UrgoVisitor *base, const UrgoToken *)
{
   UrgoCheckVisitor *v = reinterpret_cast<UrgoCheckVisitor *>(base);
   if (v->depth != 0) {
      v->why = "a section begins with flow open";
      return false;
   }
   /* Each section declares its own temporaries. */
   for (uint32_t r = 0; r < 4096; r++) {
      v->declared[URGO_FILE_TEMP * 4096 + r] = false;
   }
   return true;
}

inline bool
UrgoCheckEnd(UrgoVisitor *base)
{
   UrgoCheckVisitor *v = reinterpret_cast<UrgoCheckVisitor *>(base);
   if (v->depth != 0) {
      v->why = "the program ends with flow open";
      return false;
   }
   return true;
}

/* True when the program passes; otherwise why says what failed. */
inline bool
UrgoCheck_Program(const uint32_t *words, std::string *why)
{
   UrgoCheckVisitor *v = new UrgoCheckVisitor();
   v->base.inst = UrgoCheckInst;
   v->base.dcl = UrgoCheckDcl;
   v->base.section = UrgoCheckSection;
   v->base.end = UrgoCheckEnd;
   const bool ok = UrgoParse_Walk(words, &v->base);
   *why = ok ? std::string() : v->why.empty() ? std::string("malformed program") : v->why;
   delete v;
   return ok;
}

} // namespace nvltest
