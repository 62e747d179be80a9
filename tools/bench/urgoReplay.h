/*
 * The floor a translator benchmark measures against: the URGO
 * instructions of a translated program (opcode and operand counts, flow
 * instructions and END left out) written again into a fresh builder with
 * plain temporaries.
 */
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "urgoEmit.h"
#include "urgoScan.h"

namespace nvlbench {

struct ReplayInst {
   uint32_t opcode;
   uint32_t dsts;
   uint32_t srcs;
};

struct ReplayRecorder {
   UrgoVisitor visitor;
   std::vector<ReplayInst> *out;
};

inline bool
ReplayRecordInst(UrgoVisitor *visitor, const UrgoToken *token)
{
   ReplayRecorder *r = (ReplayRecorder *)visitor;
   const uint32_t opcode = (token->word0 >> 11) & 0xFF;
   const UrgoOpcodeInfo *info = UrgoOpcode_Info(opcode);
   if (info != NULL && (info->operands & 0x80) == 0 && opcode != 43) {
      r->out->push_back({opcode, info->operands & 7u, (info->operands >> 3) & 7u});
   }
   return true;
}

/* The instructions of the program the builder holds; the builder is finished. */
inline std::vector<ReplayInst>
ReplayRecord(UrgoEmitContext *b)
{
   std::vector<ReplayInst> out;
   UrgoProgramInfo info;
   UrgoEmit_Finish(b, &info, NULL);
   ReplayRecorder r;
   memset(&r.visitor, 0, sizeof r.visitor);
   r.visitor.inst = ReplayRecordInst;
   r.out = &out;
   UrgoParse_Walk(info.words, &r.visitor);
   UrgoProgram_Free(info.words);
   StateRef_Free(&info.stateRefs);
   return out;
}

inline void
ReplayRun(UrgoEmitContext *b, const std::vector<ReplayInst> &insts)
{
   UrgoOperand ops[URGO_MAX_SRC];
   for (uint32_t i = 0; i < URGO_MAX_SRC; i++) {
      ops[i] = UrgoEmit_Temp(i);
   }
   for (const ReplayInst &inst : insts) {
      UrgoEmit_Inst(b, inst.opcode, inst.dsts, ops, inst.srcs, ops, UrgoInstExtras{});
   }
}

} // namespace nvlbench
