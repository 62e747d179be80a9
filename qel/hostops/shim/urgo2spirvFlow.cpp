/*
 * urgo2spirvFlow.cpp --
 *
 *    Control flow of the URGO-to-SPIR-V translator: structured IF, LOOP
 *    and SWITCH constructs, subroutines, returns and the end of main.
 */

#include "urgo2spirvInt.h"

namespace urgo2spirv {

/*
 * Control flow.
 */

bool
PushReach(Ctx *c, uint32_t kind)
{
   if (c->reachDepth >= kMaxFlowDepth) {
      Urgo2SpirvFail(c, "flow nested deeper than %u", kMaxFlowDepth);
      return false;
   }
   c->reach[c->reachDepth++] = Reach{(uint8_t)kind, c->dead, false, false, false, false};
   return true;
}

Reach *
TopReach(Ctx *c)
{
   return &c->reach[c->reachDepth - 1];
}

/* A break reaches the merge of the innermost loop or switch. */
void
NoteBreak(Ctx *c)
{
   for (uint32_t i = c->reachDepth; i > 0; i--) {
      if (c->reach[i - 1].kind != SPIRV_FLOW_IF) {
         c->reach[i - 1].hasBreak = true;
         return;
      }
   }
}

Subroutine *
FindSubroutine(Ctx *c, uint32_t label)
{
   for (uint32_t i = 0; i < c->subCount; i++) {
      if (c->subs[i].label == label) {
         return &c->subs[i];
      }
   }
   if (c->subCount >= kMaxSubroutines) {
      Urgo2SpirvFail(c, "more than %u subroutines", kMaxSubroutines);
      return nullptr;
   }
   Subroutine *s = &c->subs[c->subCount++];
   s->label = label;
   s->functionId = SPIRVEmit_NewId(&c->b);
   s->defined = false;
   s->section = c->section;
   return s;
}

void
EmitReturn(Ctx *c)
{
   if (!c->inSub && c->phaseOpen) {
      Urgo2Spirv_RestoreHullRange(c);
   }
   if (!c->inSub && !c->mainEnded && c->stage != URGO_STAGE_GEOM) {
      Urgo2Spirv_RestoreOutputs(c);   /* every way out of main, early returns too */
      Urgo2Spirv_CaptureOutputs(c);
   }
   if (!c->inSub && !c->mainEnded && c->stage == URGO_STAGE_VERT) {
      Urgo2Spirv_WritePointSize(c);
   }
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpReturn, 0);
   c->b.blockOpen = false;
}

void
Urgo2Spirv_EndMain(Ctx *c)
{
   if (c->stage == URGO_STAGE_HULL) {
      HullEndMain(c);
      return;
   }
   if (c->b.blockOpen) {
      EmitReturn(c);
   }
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionEnd, 0);
   c->mainEnded = true;
   c->returned = true;
}

bool
TopIs(Ctx *c, uint32_t kind)
{
   uint32_t depth = SPIRVEmit_FlowDepth(&c->b);
   return depth > 0 &&
          static_cast<SPIRVEmitFlowEntry *>(DynBuf_Get(&c->b.flow))[depth - 1].kind == kind;
}

bool
AnyOpen(Ctx *c, uint32_t kind)
{
   SPIRVEmitFlowEntry *e = static_cast<SPIRVEmitFlowEntry *>(DynBuf_Get(&c->b.flow));
   for (uint32_t i = 0; i < SPIRVEmit_FlowDepth(&c->b); i++) {
      if (e[i].kind == kind) {
         return true;
      }
   }
   return false;
}

/* Code after main has returned at its top level, outside a subroutine. */
bool
Unreachable(Ctx *c)
{
   return c->mainEnded && !c->inSub;
}

void
Break(Ctx *c)
{
   if (!AnyOpen(c, SPIRV_FLOW_LOOP) && !AnyOpen(c, SPIRV_FLOW_SWITCH)) {
      Urgo2SpirvFail(c, "BRK outside a loop or switch");
      return;
   }
   SPIRVEmit_Break(&c->b);
}

void
Continue(Ctx *c)
{
   if (!AnyOpen(c, SPIRV_FLOW_LOOP)) {
      Urgo2SpirvFail(c, "CONT outside a loop");
      return;
   }
   SPIRVEmit_Continue(&c->b);
}

void
Urgo2Spirv_Call(Ctx *c, uint32_t label)
{
   Subroutine *s = FindSubroutine(c, label);
   if (s == nullptr) {
      return;
   }
   const uint32_t ops[3] = {Ty(c, SPIRV_TYPE_VOID), SPIRVEmit_NewId(&c->b), s->functionId};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionCall, 3, ops);
}

void
Conditional(Ctx *c, const UrgoToken *t, uint32_t opcode)
{
   uint32_t cond = Condition(c, t);
   if (c->failed) {
      return;
   }
   if (opcode == URGO_OP_BREAKC && !AnyOpen(c, SPIRV_FLOW_LOOP) &&
       !AnyOpen(c, SPIRV_FLOW_SWITCH)) {
      Urgo2SpirvFail(c, "BREAKC outside a loop or switch");
      return;
   }
   if (opcode == URGO_OP_CONTC && !AnyOpen(c, SPIRV_FLOW_LOOP)) {
      Urgo2SpirvFail(c, "CONTC outside a loop");
      return;
   }
   SPIRVEmit_If(&c->b, cond, false);
   switch (opcode) {
   case URGO_OP_CALLC:
      Urgo2Spirv_Call(c, t->inst.label & 0xFFFFFF);
      break;
   case URGO_OP_BREAKC:
      SPIRVEmit_Break(&c->b);
      NoteBreak(c);
      break;
   case URGO_OP_CONTC:
      SPIRVEmit_Continue(&c->b);
      break;
   case URGO_OP_DISCARDC:
      if (c->stage != URGO_STAGE_FRAG) {
         Urgo2SpirvFail(c, "DISCARDC outside a pixel shader");
         return;
      }
      if (c->options->demoteAvailable) {
         SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpDemoteToHelperInvocationEXT, 0);
      } else {
         SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpKill, 0);
         c->b.blockOpen = false;
      }
      break;
   case URGO_OP_RETC:
      EmitReturn(c);
      break;
   default:
      break;
   }
   SPIRVEmit_EndIf(&c->b);
}

/* Code after a break in a switch still needs a block to live in. */
void
EnsureBlock(Ctx *c)
{
   if (!c->b.blockOpen) {
      SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpLabel, 1)[0] = SPIRVEmit_NewId(&c->b);
      c->b.blockOpen = true;
      c->dead = true;
   }
}

bool
Flow(Ctx *c, const UrgoToken *t, uint32_t opcode)
{
   uint32_t label = t->inst.label & 0xFFFFFF;
   if (Unreachable(c) && opcode != URGO_OP_BGNSUB && opcode != URGO_OP_END) {
      Urgo2SpirvFail(c, "code between the end of main and a subroutine");
      return true;
   }
   switch (opcode) {
   case URGO_OP_ELSE:
   case URGO_OP_ENDIF:
   case URGO_OP_CASE:
   case URGO_OP_DEFAULT:
   case URGO_OP_ENDSWITCH:
   case URGO_OP_BGNSUB:
   case URGO_OP_ENDSUB:
   case URGO_OP_END:
      break;
   default:
      if (!c->mainEnded || c->inSub) {
         EnsureBlock(c);
      }
      break;
   }
   /*
    * Nothing reaches an unreachable block, and it may not branch to a
    * continue target: only the tokens that shape the constructs count there.
    */
   if (c->dead) {
      switch (opcode) {
      case URGO_OP_CAL: case URGO_OP_BRK: case URGO_OP_CONT: case URGO_OP_CALLC:
      case URGO_OP_BREAKC: case URGO_OP_DISCARDC: case URGO_OP_CONTC: case URGO_OP_RETC:
      case URGO_OP_EMIT_STREAM:
      case URGO_OP_CUT_STREAM: case URGO_OP_SYNC:
         return true;
      case URGO_OP_RET:
         if (SPIRVEmit_FlowDepth(&c->b) > 0) {
            return true;
         }
         break;
      default:
         break;
      }
   }
   switch (opcode) {
   case URGO_OP_IF: {
      uint32_t v = Urgo2Spirv_LoadSource(c, t, 0);
      if (c->failed) {
         return true;
      }
      uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, v, 0);
      if (PushReach(c, SPIRV_FLOW_IF)) {
         SPIRVEmit_If(&c->b,
                      SPIRVEmit_Op2(&c->b, SpvOpFOrdNotEqual, SPIRV_TYPE_BOOL, x,
                                    SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_FLOAT)),
                      true);
      }
      return true;
   }
   case URGO_OP_UIF: {
      uint32_t cond = Condition(c, t);
      if (!c->failed && PushReach(c, SPIRV_FLOW_IF)) {
         SPIRVEmit_If(&c->b, cond, true);
      }
      return true;
   }
   case URGO_OP_ELSE: {
      SPIRVEmitFlowEntry *e =
         TopIs(c, SPIRV_FLOW_IF)
            ? static_cast<SPIRVEmitFlowEntry *>(DynBuf_Get(&c->b.flow)) +
                 SPIRVEmit_FlowDepth(&c->b) - 1
            : nullptr;
      if (e == nullptr || e->elseOpened || e->elseLabel == 0) {
         Urgo2SpirvFail(c, "ELSE without its IF");
         return true;
      }
      SPIRVEmit_Else(&c->b);
      TopReach(c)->thenDead = c->dead;
      TopReach(c)->hasElse = true;
      c->dead = TopReach(c)->parentDead;
      return true;
   }
   case URGO_OP_ENDIF:
      if (!TopIs(c, SPIRV_FLOW_IF)) {
         Urgo2SpirvFail(c, "ENDIF without its IF");
         return true;
      }
      SPIRVEmit_EndIf(&c->b);
      {
         Reach r = *TopReach(c);
         c->reachDepth--;
         c->dead = r.parentDead || (r.hasElse && r.thenDead && c->dead);
      }
      return true;
   case URGO_OP_BGNLOOP:
      if (PushReach(c, SPIRV_FLOW_LOOP)) {
         SPIRVEmit_Loop(&c->b);
      }
      return true;
   case URGO_OP_ENDLOOP:
      if (!TopIs(c, SPIRV_FLOW_LOOP)) {
         Urgo2SpirvFail(c, "ENDLOOP without its loop");
         return true;
      }
      if (c->dead) {
         /* An unreachable block may not branch back to the continue target. */
         (static_cast<SPIRVEmitFlowEntry *>(DynBuf_Get(&c->b.flow)) +
          SPIRVEmit_FlowDepth(&c->b) - 1)
            ->breakAtTop = true;
      }
      SPIRVEmit_EndLoop(&c->b);
      {
         Reach r = *TopReach(c);
         c->reachDepth--;
         c->dead = r.parentDead || !r.hasBreak;
      }
      return true;
   case URGO_OP_BRK:
      Break(c);
      NoteBreak(c);
      c->dead = true;
      return true;
   case URGO_OP_CONT:
      Continue(c);
      c->dead = true;
      return true;
   case URGO_OP_SWITCH: {
      uint32_t selector = Urgo2Spirv_ScalarInt(c, t, 0);
      if (!c->failed && PushReach(c, SPIRV_FLOW_SWITCH)) {
         SPIRVEmit_Switch(&c->b, selector);
      }
      return true;
   }
   case URGO_OP_CASE: {
      if (!TopIs(c, SPIRV_FLOW_SWITCH)) {
         Urgo2SpirvFail(c, "CASE outside a switch");
         return true;
      }
      const UrgoSrcRecord *s = &t->inst.src[0];
      uint32_t file = s->file;
      int32_t index = Signed(s->index, 15);
      if (file != URGO_FILE_IMM || index < 0 || (uint32_t)index >= c->immCount) {
         Urgo2SpirvFail(c, "CASE literal past the immediates");
         return true;
      }
      SPIRVEmit_Case(&c->b, c->imm[index].words[s->swizzle & 3]);
      c->dead = TopReach(c)->parentDead;
      return true;
   }
   case URGO_OP_DEFAULT:
      if (!TopIs(c, SPIRV_FLOW_SWITCH)) {
         Urgo2SpirvFail(c, "DEFAULT outside a switch");
         return true;
      }
      SPIRVEmit_Default(&c->b);
      TopReach(c)->hasDefault = true;
      c->dead = TopReach(c)->parentDead;
      return true;
   case URGO_OP_ENDSWITCH:
      if (!TopIs(c, SPIRV_FLOW_SWITCH)) {
         Urgo2SpirvFail(c, "ENDSWITCH without its switch");
         return true;
      }
      SPIRVEmit_EndSwitch(&c->b);
      {
         Reach r = *TopReach(c);
         c->reachDepth--;
         c->dead = r.parentDead || (r.hasDefault && !r.hasBreak && c->dead);
      }
      return true;
   case URGO_OP_CAL:
      Urgo2Spirv_Call(c, label);
      return true;
   case URGO_OP_CALLC:
   case URGO_OP_BREAKC:
   case URGO_OP_CONTC:
   case URGO_OP_DISCARDC:
   case URGO_OP_RETC:
      Conditional(c, t, opcode);
      return true;
   case URGO_OP_BGNSUB: {
      /* Calls name a subroutine by the position of its BGNSUB. */
      label = c->instCount;
      if (SPIRVEmit_FlowDepth(&c->b) != 0 || c->inSub) {
         Urgo2SpirvFail(c, "BGNSUB inside open flow");
         return true;
      }
      Subroutine *s = FindSubroutine(c, label);
      if (s == nullptr) {
         return true;
      }
      if (s->defined) {
         Urgo2SpirvFail(c, "subroutine %u defined twice", label);
         return true;
      }
      s->defined = true;
      if (!c->mainEnded) {
         Urgo2Spirv_EndMain(c);
      }
      const uint32_t fn[4] = {Ty(c, SPIRV_TYPE_VOID), s->functionId, 0, c->voidFn};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpFunction, 4, fn);
      SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpLabel, 1)[0] = SPIRVEmit_NewId(&c->b);
      c->b.blockOpen = true;
      c->inSub = true;
      c->returned = false;
      c->section = s->section;
      return true;
   }
   case URGO_OP_ENDSUB:
      if (!c->inSub || SPIRVEmit_FlowDepth(&c->b) != 0) {
         Urgo2SpirvFail(c, "ENDSUB without its subroutine");
         return true;
      }
      if (c->b.blockOpen) {
         EmitReturn(c);
      }
      SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionEnd, 0);
      c->inSub = false;
      c->returned = true;
      return true;
   case URGO_OP_RET:
      if (SPIRVEmit_FlowDepth(&c->b) > 0 || c->inSub || c->phaseOpen) {
         EmitReturn(c);
         if (SPIRVEmit_FlowDepth(&c->b) > 0) {
            SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpLabel, 1)[0] =
               SPIRVEmit_NewId(&c->b);
            c->b.blockOpen = true;
            c->dead = true;
         } else {
            c->returned = true;
         }
         return true;
      }
      Urgo2Spirv_EndMain(c);
      return true;
   case URGO_OP_END:
      if (SPIRVEmit_FlowDepth(&c->b) != 0 || c->inSub) {
         Urgo2SpirvFail(c, "END inside open flow");
         return true;
      }
      if (!c->mainEnded) {
         Urgo2Spirv_EndMain(c);
      }
      return true;
   case URGO_OP_EMIT_STREAM:
   case URGO_OP_CUT_STREAM: {
      if (c->stage != URGO_STAGE_GEOM) {
         Urgo2SpirvFail(c, "stream opcode outside a geometry shader");
         return true;
      }
      Urgo2Spirv_EmitVertex(c, t, opcode == URGO_OP_EMIT_STREAM);
      return true;
   }
   case URGO_OP_SYNC: {
      uint32_t flags = t->inst.extraFlags;
      bool uGlobal = flags & 1, uGroup = flags & 2, group = flags & 4, threads = flags & 8;
      /* Thread groups, their barriers and their memory exist in compute (and hull) stages only. */
      bool groups = c->stage == URGO_STAGE_COMP || c->stage == URGO_STAGE_HULL;
      if (!groups && (threads || group)) {
         Urgo2SpirvFail(c, "thread-group sync outside a compute shader");
         return true;
      }
      uint32_t scope = uGlobal || (uGroup && !groups) ? 1 : (uGroup || group) ? 2 : 4;
      uint32_t sem = (group ? 0x108 : 0) | ((uGroup || uGlobal) ? 0x848 : 0);
      uint32_t s = SPIRVEmit_ConstantInt(&c->b, (int32_t)scope);
      uint32_t m = SPIRVEmit_ConstantInt(&c->b, (int32_t)sem);
      if (!threads && sem == 0) {
         return true;   /* a memory barrier over no memory orders nothing */
      }
      if (threads) {
         const uint32_t ops[3] = {SPIRVEmit_ConstantInt(&c->b, 2), s, m};
         SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpControlBarrier, 3, ops);
      } else {
         const uint32_t ops[2] = {s, m};
         SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpMemoryBarrier, 2, ops);
      }
      return true;
   }
   default:
      return false;
   }
}

/* At the end of the program: every construct closed, every called label defined. */
void
FlowFinish(Ctx *c)
{
   if (SPIRVEmit_FlowDepth(&c->b) != 0 || c->inSub) {
      Urgo2SpirvFail(c, "flow left open at the end");
      return;
   }
   for (uint32_t i = 0; i < c->subCount; i++) {
      if (!c->subs[i].defined) {
         Urgo2SpirvFail(c, "subroutine %u called but never defined", c->subs[i].label);
         return;
      }
   }
   if (!c->mainEnded) {
      Urgo2Spirv_EndMain(c);
   }
}

}  // namespace urgo2spirv
