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
Urgo2Spirv_PushReach(Ctx *c, uint32_t kind)
{
   // On false the caller must not open its SPIR-V construct, because reach and the builder's own
   // flow stack have to grow and shrink together. ENDIF, ENDLOOP and ENDSWITCH test the builder's
   // stack and then pop reach.
   if (c->reachDepth >= kMaxFlowDepth) {
      Urgo2Spirv_Fail(c, "flow nested deeper than %u", kMaxFlowDepth);
      return false;
   }
   // The current dead state is saved as the parent's, so closing the construct can restore it. The
   // break, else and default marks start false and are set as the body is translated.
   c->reach[c->reachDepth++] = Reach{(uint8_t)kind, c->dead, false, false, false, false};
   return true;
}

// Needs at least one entry on the stack. Callers in Urgo2Spirv_Flow first check with
// Urgo2Spirv_TopIs that a matching construct is open.
Reach *
Urgo2Spirv_TopReach(Ctx *c)
{
   return &c->reach[c->reachDepth - 1];
}

/* A break reaches the merge of the innermost loop or switch. */
void
Urgo2Spirv_NoteBreak(Ctx *c)
{
   // Walks from the innermost entry outwards and skips IFs. With LOOP, IF, IF open, a break marks
   // the LOOP at index 0, and that mark later makes the code after ENDLOOP reachable.
   for (uint32_t i = c->reachDepth; i > 0; i--) {
      if (c->reach[i - 1].kind != SPIRV_FLOW_IF) {
         c->reach[i - 1].hasBreak = true;
         return;
      }
   }
}

// Looks a label up and creates its record on first mention, whether that is a call or the BGNSUB.
// A call may therefore come before the body: both sides use the functionId reserved here, and
// SPIR-V lets OpFunctionCall name a function defined later. Returns null, with the failure set,
// once the table is full; a label already in it is still found.
Subroutine *
Urgo2Spirv_FindSubroutine(Ctx *c, uint32_t label)
{
   for (uint32_t i = 0; i < c->subCount; i++) {
      if (c->subs[i].label == label) {
         return &c->subs[i];
      }
   }
   if (c->subCount >= kMaxSubroutines) {
      Urgo2Spirv_Fail(c, "more than %u subroutines", kMaxSubroutines);
      return nullptr;
   }
   Subroutine *s = &c->subs[c->subCount++];
   s->label = label;
   s->functionId = SPIRVEmit_NewId(&c->b);
   s->defined = false;
   // Remembers the section current at first mention; BGNSUB switches back to it when the body is
   // translated.
   s->section = c->section;
   return s;
}

// Ends the current block with OpReturn. The output work applies only to main, since a return from
// a subroutine goes back to its caller, and it has to come before OpReturn because nothing may
// follow a terminator in its block. Geometry shaders skip it.
void
Urgo2Spirv_EmitReturn(Ctx *c)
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
   // OpReturn terminates the block, so ENDSUB and Urgo2Spirv_EndMain read this flag to avoid
   // emitting a second return.
   c->b.blockOpen = false;
}

// Closes the main function. The hull stage has its own ending. For the other stages a return is
// added only if the last block is still open, and mainEnded then makes further code an error until
// a BGNSUB.
void
Urgo2Spirv_EndMain(Ctx *c)
{
   if (c->stage == URGO_STAGE_HULL) {
      Urgo2Spirv_HullEndMain(c);
      return;
   }
   if (c->b.blockOpen) {
      Urgo2Spirv_EmitReturn(c);
   }
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionEnd, 0);
   c->mainEnded = true;
   c->returned = true;
}

// Tests the innermost construct only, as closing tokens must match it exactly. The depth test
// comes first so that an empty stack never indexes entry -1.
bool
Urgo2Spirv_TopIs(Ctx *c, uint32_t kind)
{
   uint32_t depth = SPIRVEmit_FlowDepth(&c->b);
   return depth > 0 &&
          static_cast<SPIRVEmitFlowEntry *>(DynBuf_Get(&c->b.flow))[depth - 1].kind == kind;
}

// Searches the whole stack, because a break or continue may sit deeper than its target. With LOOP
// then IF open, Urgo2Spirv_TopIs for a loop is false but this is true.
bool
Urgo2Spirv_AnyOpen(Ctx *c, uint32_t kind)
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
Urgo2Spirv_Unreachable(Ctx *c)
{
   return c->mainEnded && !c->inSub;
}

void
Urgo2Spirv_Break(Ctx *c)
{
   if (!Urgo2Spirv_AnyOpen(c, SPIRV_FLOW_LOOP) && !Urgo2Spirv_AnyOpen(c, SPIRV_FLOW_SWITCH)) {
      Urgo2Spirv_Fail(c, "BRK outside a loop or switch");
      return;
   }
   SPIRVEmit_Break(&c->b);
}

void
Urgo2Spirv_Continue(Ctx *c)
{
   if (!Urgo2Spirv_AnyOpen(c, SPIRV_FLOW_LOOP)) {
      Urgo2Spirv_Fail(c, "CONT outside a loop");
      return;
   }
   SPIRVEmit_Continue(&c->b);
}

// The callee's record may be created here, before its body is seen; Urgo2Spirv_FlowFinish reports
// labels that never get one.
void
Urgo2Spirv_Call(Ctx *c, uint32_t label)
{
   Subroutine *s = Urgo2Spirv_FindSubroutine(c, label);
   if (s == nullptr) {
      return;
   }
   // OpFunctionCall takes a result type and a result id even for a void function, so an id is
   // spent that nothing uses.
   const uint32_t ops[3] = {Ty(c, SPIRV_TYPE_VOID), SPIRVEmit_NewId(&c->b), s->functionId};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionCall, 3, ops);
}

// Translates a conditional token as a small IF around its unconditional form. That IF opens and
// closes within this one token, so it gets no reach entry, and code after it stays live because
// the condition may be false.
void
Urgo2Spirv_Conditional(Ctx *c, const UrgoToken *t, uint32_t opcode)
{
   uint32_t cond = Urgo2Spirv_Condition(c, t);
   if (c->failed) {
      return;
   }
   // These checks run before the IF below is opened, so a misplaced token fails without leaving an
   // extra construct on the builder's stack.
   if (opcode == URGO_OP_BREAKC && !Urgo2Spirv_AnyOpen(c, SPIRV_FLOW_LOOP) &&
       !Urgo2Spirv_AnyOpen(c, SPIRV_FLOW_SWITCH)) {
      Urgo2Spirv_Fail(c, "BREAKC outside a loop or switch");
      return;
   }
   if (opcode == URGO_OP_CONTC && !Urgo2Spirv_AnyOpen(c, SPIRV_FLOW_LOOP)) {
      Urgo2Spirv_Fail(c, "CONTC outside a loop");
      return;
   }
   SPIRVEmit_If(&c->b, cond, false);
   switch (opcode) {
   case URGO_OP_CALLC:
      Urgo2Spirv_Call(c, t->inst.label & 0xFFFFFF);
      break;
   case URGO_OP_BREAKC:
      SPIRVEmit_Break(&c->b);
      // The loop or switch now has a way to its merge, but dead is left alone: the break is taken
      // only when the condition holds.
      Urgo2Spirv_NoteBreak(c);
      break;
   case URGO_OP_CONTC:
      SPIRVEmit_Continue(&c->b);
      break;
   case URGO_OP_DISCARDC:
      if (c->stage != URGO_STAGE_FRAG) {
         Urgo2Spirv_Fail(c, "DISCARDC outside a pixel shader");
         return;
      }
      if (c->options->demoteAvailable) {
         SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpDemoteToHelperInvocationEXT, 0);
      } else {
         SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpKill, 0);
         // OpKill terminates its block, while the demote instruction above does not, so only this
         // path marks the block closed.
         c->b.blockOpen = false;
      }
      break;
   case URGO_OP_RETC:
      Urgo2Spirv_EmitReturn(c);
      break;
   default:
      break;
   }
   SPIRVEmit_EndIf(&c->b);
}

/* Code after a break in a switch still needs a block to live in. */
void
Urgo2Spirv_EnsureBlock(Ctx *c)
{
   if (!c->b.blockOpen) {
      // SPIR-V requires every instruction of a function body to sit in a labelled block. No branch
      // targets this new id, which is why the code placed in it counts as dead.
      SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpLabel, 1)[0] = SPIRVEmit_NewId(&c->b);
      c->b.blockOpen = true;
      c->dead = true;
   }
}

// Returns true when the token has been dealt with, including by failing or by being dropped as
// dead, and false when the opcode is not a flow opcode and the caller has to translate it. The
// block and dead checks at the top run for every opcode, so this has to see a token before other
// translation does.
bool
Urgo2Spirv_Flow(Ctx *c, const UrgoToken *t, uint32_t opcode)
{
   uint32_t label = t->inst.label & 0xFFFFFF;
   if (Urgo2Spirv_Unreachable(c) && opcode != URGO_OP_BGNSUB && opcode != URGO_OP_END) {
      Urgo2Spirv_Fail(c, "code between the end of main and a subroutine");
      return true;
   }
   uint8_t flags = kOpRows[opcode].flags;
   if (!(flags & kOpNoBlock) && (!c->mainEnded || c->inSub)) {
      Urgo2Spirv_EnsureBlock(c);
   }
   /*
    * Nothing reaches an unreachable block, and it may not branch to a
    * continue target: only the tokens that shape the constructs count there.
    */
   if (c->dead && ((flags & kOpSkippedWhenDead) ||
                   (opcode == URGO_OP_RET && SPIRVEmit_FlowDepth(&c->b) > 0))) {
      return true;
   }
   if (flags & kOpConditional) {
      Urgo2Spirv_Conditional(c, t, opcode);
      return true;
   }
   switch (opcode) {
   case URGO_OP_IF: {
      uint32_t v = Urgo2Spirv_LoadSource(c, t, 0);
      if (c->failed) {
         return true;
      }
      // IF takes one component and compares it with zero as a float. The ordered compare makes NaN
      // count as false, and -0.0 equals zero, so it is false too.
      uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, v, 0);
      if (Urgo2Spirv_PushReach(c, SPIRV_FLOW_IF)) {
         SPIRVEmit_If(&c->b,
                      SPIRVEmit_Op2(&c->b, SpvOpFOrdNotEqual, SPIRV_TYPE_BOOL, x,
                                    SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_FLOAT)),
                      true);
      }
      return true;
   }
   case URGO_OP_UIF: {
      uint32_t cond = Urgo2Spirv_Condition(c, t);
      if (!c->failed && Urgo2Spirv_PushReach(c, SPIRV_FLOW_IF)) {
         SPIRVEmit_If(&c->b, cond, true);
      }
      return true;
   }
   case URGO_OP_ELSE: {
      SPIRVEmitFlowEntry *e =
         Urgo2Spirv_TopIs(c, SPIRV_FLOW_IF)
            ? static_cast<SPIRVEmitFlowEntry *>(DynBuf_Get(&c->b.flow)) +
                 SPIRVEmit_FlowDepth(&c->b) - 1
            : nullptr;
      // Rejects an ELSE with no IF innermost, a second ELSE for the same IF, and an IF opened
      // without an else label.
      if (e == nullptr || e->elseOpened || e->elseLabel == 0) {
         Urgo2Spirv_Fail(c, "ELSE without its IF");
         return true;
      }
      SPIRVEmit_Else(&c->b);
      // Saves how the then branch ended before dead is reset. The else branch is entered from the
      // condition, so it is as reachable as the IF itself.
      Urgo2Spirv_TopReach(c)->thenDead = c->dead;
      Urgo2Spirv_TopReach(c)->hasElse = true;
      c->dead = Urgo2Spirv_TopReach(c)->parentDead;
      return true;
   }
   case URGO_OP_ENDIF:
      if (!Urgo2Spirv_TopIs(c, SPIRV_FLOW_IF)) {
         Urgo2Spirv_Fail(c, "ENDIF without its IF");
         return true;
      }
      SPIRVEmit_EndIf(&c->b);
      {
         Reach r = *Urgo2Spirv_TopReach(c);
         c->reachDepth--;
         // Code after the IF is dead only if the IF was, or if both branches ended dead. With no
         // ELSE the false condition goes straight to the merge, so IF, BRK, ENDIF leaves the
         // following code live.
         c->dead = r.parentDead || (r.hasElse && r.thenDead && c->dead);
      }
      return true;
   case URGO_OP_BGNLOOP:
      if (Urgo2Spirv_PushReach(c, SPIRV_FLOW_LOOP)) {
         SPIRVEmit_Loop(&c->b);
      }
      return true;
   case URGO_OP_ENDLOOP:
      if (!Urgo2Spirv_TopIs(c, SPIRV_FLOW_LOOP)) {
         Urgo2Spirv_Fail(c, "ENDLOOP without its loop");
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
         Reach r = *Urgo2Spirv_TopReach(c);
         c->reachDepth--;
         // A break is the only way to a loop's merge, so a loop without one leaves the code after
         // it dead, even if its body returns.
         c->dead = r.parentDead || !r.hasBreak;
      }
      return true;
   case URGO_OP_BRK:
      Urgo2Spirv_Break(c);
      Urgo2Spirv_NoteBreak(c);
      c->dead = true;
      return true;
   case URGO_OP_CONT:
      Urgo2Spirv_Continue(c);
      c->dead = true;
      return true;
   case URGO_OP_SWITCH: {
      uint32_t selector = Urgo2Spirv_ScalarInt(c, t, 0);
      if (!c->failed && Urgo2Spirv_PushReach(c, SPIRV_FLOW_SWITCH)) {
         SPIRVEmit_Switch(&c->b, selector);
      }
      return true;
   }
   case URGO_OP_CASE: {
      if (!Urgo2Spirv_TopIs(c, SPIRV_FLOW_SWITCH)) {
         Urgo2Spirv_Fail(c, "CASE outside a switch");
         return true;
      }
      const UrgoSrcRecord *s = &t->inst.src[0];
      uint32_t file = s->file;
      int32_t index = Urgo2Spirv_Signed(s->index, 15);
      // The case value is read at translation time because OpSwitch takes literals, not ids. Only
      // an immediate with an index from 0 to immCount - 1 will do.
      if (file != URGO_FILE_IMM || index < 0 || (uint32_t)index >= c->immCount) {
         Urgo2Spirv_Fail(c, "CASE literal past the immediates");
         return true;
      }
      // The low two bits of the swizzle pick the word: a swizzle of 0x55 gives 1, the second word.
      SPIRVEmit_Case(&c->b, c->imm[index].words[s->swizzle & 3]);
      // The selector can jump straight to this label, so the code is live again even if the
      // previous case ended in a break.
      c->dead = Urgo2Spirv_TopReach(c)->parentDead;
      return true;
   }
   case URGO_OP_DEFAULT:
      if (!Urgo2Spirv_TopIs(c, SPIRV_FLOW_SWITCH)) {
         Urgo2Spirv_Fail(c, "DEFAULT outside a switch");
         return true;
      }
      SPIRVEmit_Default(&c->b);
      Urgo2Spirv_TopReach(c)->hasDefault = true;
      c->dead = Urgo2Spirv_TopReach(c)->parentDead;
      return true;
   case URGO_OP_ENDSWITCH:
      if (!Urgo2Spirv_TopIs(c, SPIRV_FLOW_SWITCH)) {
         Urgo2Spirv_Fail(c, "ENDSWITCH without its switch");
         return true;
      }
      SPIRVEmit_EndSwitch(&c->b);
      {
         Reach r = *Urgo2Spirv_TopReach(c);
         c->reachDepth--;
         // The merge is dead when no break reaches it, a default catches every unmatched selector
         // and the last case ends dead. Without a default, an unmatched selector goes straight to
         // the merge.
         c->dead = r.parentDead || (r.hasDefault && !r.hasBreak && c->dead);
      }
      return true;
   case URGO_OP_CAL:
      Urgo2Spirv_Call(c, label);
      return true;
   case URGO_OP_BGNSUB: {
      /* Calls name a subroutine by the position of its BGNSUB. */
      label = c->instCount;
      if (SPIRVEmit_FlowDepth(&c->b) != 0 || c->inSub) {
         Urgo2Spirv_Fail(c, "BGNSUB inside open flow");
         return true;
      }
      Subroutine *s = Urgo2Spirv_FindSubroutine(c, label);
      if (s == nullptr) {
         return true;
      }
      if (s->defined) {
         Urgo2Spirv_Fail(c, "subroutine %u defined twice", label);
         return true;
      }
      s->defined = true;
      // The first subroutine ends main if no RET or END has, since SPIR-V functions cannot nest.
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
         Urgo2Spirv_Fail(c, "ENDSUB without its subroutine");
         return true;
      }
      // After a top-level RET the block is already closed and needs no second return.
      if (c->b.blockOpen) {
         Urgo2Spirv_EmitReturn(c);
      }
      SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionEnd, 0);
      c->inSub = false;
      c->returned = true;
      return true;
   case URGO_OP_RET:
      // Inside flow, a subroutine or an open phase, RET leaves the function open. Only a RET at
      // the top level of main closes it through Urgo2Spirv_EndMain.
      if (SPIRVEmit_FlowDepth(&c->b) > 0 || c->inSub || c->phaseOpen) {
         Urgo2Spirv_EmitReturn(c);
         if (SPIRVEmit_FlowDepth(&c->b) > 0) {
            // The enclosing construct still has tokens to come, so they get a fresh block that
            // nothing branches to.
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
         Urgo2Spirv_Fail(c, "END inside open flow");
         return true;
      }
      if (!c->mainEnded) {
         Urgo2Spirv_EndMain(c);
      }
      return true;
   case URGO_OP_EMIT_STREAM:
   case URGO_OP_CUT_STREAM: {
      if (c->stage != URGO_STAGE_GEOM) {
         Urgo2Spirv_Fail(c, "stream opcode outside a geometry shader");
         return true;
      }
      Urgo2Spirv_EmitVertex(c, t, opcode == URGO_OP_EMIT_STREAM);
      return true;
   }
   case URGO_OP_SYNC: {
      uint32_t flags = t->inst.extraFlags;
      bool uGlobal = flags & 1, uGroup = flags & 2, group = flags & 4, threads = flags & 8;
      /*
       * Thread groups and their barriers exist in compute and hull stages,
       * group memory in compute only: a hull's control points share no
       * group memory, and Vulkan's GLSL450 model allows no Workgroup memory
       * scope there, so its UAV orders take the device scope.
       */
      bool groups = c->stage == URGO_STAGE_COMP || c->stage == URGO_STAGE_HULL;
      bool groupMemory = c->stage == URGO_STAGE_COMP;
      if (!groups && (threads || group)) {
         Urgo2Spirv_Fail(c, "thread-group sync outside a compute shader");
         return true;
      }
      group = group && groupMemory;
      // Picks the widest scope asked for. In compute, uGroup alone gives 2 and uGlobal gives 1; in
      // a hull shader uGroup gives 1, and thread sync with no memory flag gives 4.
      uint32_t scope = uGlobal || (uGroup && !groupMemory) ? 1 : (uGroup || group) ? 2 : 4;
      // Both parts can combine: group with uGlobal in compute gives 0x108 | 0x848 = 0x948. Sync on
      // threads alone gives 0, which still needs the control barrier below.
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
Urgo2Spirv_FlowFinish(Ctx *c)
{
   // Checked before main is closed, so a program that stops inside a construct or subroutine fails
   // rather than getting a function end in the middle of it.
   if (SPIRVEmit_FlowDepth(&c->b) != 0 || c->inSub) {
      Urgo2Spirv_Fail(c, "flow left open at the end");
      return;
   }
   for (uint32_t i = 0; i < c->subCount; i++) {
      if (!c->subs[i].defined) {
         Urgo2Spirv_Fail(c, "subroutine %u called but never defined", c->subs[i].label);
         return;
      }
   }
   // Covers a program that runs out of tokens without a RET, an END or a subroutine to end main.
   if (!c->mainEnded) {
      Urgo2Spirv_EndMain(c);
   }
}

}  // namespace urgo2spirv
