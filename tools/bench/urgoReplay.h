/*
 * The floor a translator benchmark measures against: the URGO
 * instructions of a translated program (opcode and operand counts, flow
 * instructions and END left out) written again into a fresh builder with
 * plain temporaries.
 */
#pragma once

#include <stdint.h>
#include <string.h>

#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "qelMemMgr.h"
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
   const uint32_t opcode = token->inst.opcode;
   const UrgoOpcodeInfo *info = UrgoOpcode_Info(opcode);
   if (info != NULL && (info->operands & 0x80) == 0 && opcode != URGO_OP_END) {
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

/* The memory manager the translators allocate from, set up once. */
inline void
ReplaySetup()
{
   static bool ready = [] {
      QELMemMgr_Init();
      return true;
   }();
   (void)ready;
}

/*
 * The instructions translate(builder) writes for a program of the given
 * stage; empty when the translator refuses it.
 */
template <typename TranslateFn>
inline std::vector<ReplayInst>
ReplayOf(uint32_t stage, TranslateFn translate)
{
   std::vector<ReplayInst> out;
   UrgoEmitContext *b = UrgoEmit_Create(stage);
   if (translate(b)) {
      out = ReplayRecord(b);
   }
   UrgoEmit_Destroy(b);
   return out;
}

/*
 * Translation and replay in turn each iteration, each into a builder made
 * outside the timed region; the "ratio" counter is translation over replay.
 */
template <typename TranslateFn>
inline void
ReplayShare(benchmark::State &state, uint32_t stage, TranslateFn translate)
{
   ReplaySetup();
   const std::vector<ReplayInst> insts = ReplayOf(stage, translate);
   if (insts.empty()) {
      state.SkipWithError("the stream was refused");
      return;
   }
   double tTranslate = 0, tReplay = 0;
   for (auto _ : state) {
      UrgoEmitContext *b1 = UrgoEmit_Create(stage);
      UrgoEmitContext *b2 = UrgoEmit_Create(stage);
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = translate(b1);
      const auto t1 = std::chrono::steady_clock::now();
      ReplayRun(b2, insts);
      const auto t2 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(ok);
      tTranslate += std::chrono::duration<double>(t1 - t0).count();
      tReplay += std::chrono::duration<double>(t2 - t1).count();
      UrgoEmit_Destroy(b1);
      UrgoEmit_Destroy(b2);
   }
   state.counters["ratio"] = tReplay > 0 ? tTranslate / tReplay : 0;
}

} // namespace nvlbench
