/*
 * shaderTransCond.cpp --
 *
 *    Flow control of the shader-model 2-3 translators: the nesting stack
 *    that checks every block is closed by its own end, if/ifc/break forms,
 *    subroutines, and loop/rep with the loop state that keeps aL in an
 *    ordinary temporary. Guest loop counts are clamped to Direct3D 9's
 *    0-255 when loaded, so a huge integer constant cannot stall a draw.
 */
#include <string.h>

#include <initializer_list>

#include "shaderTransSM1.h"
#include "vm_assert.h"

namespace {

/* An else already seen in this if block. */
constexpr uint32_t kElseSeen = 0x10000;

void
CondEmit(UrgoEmitContext *b, uint32_t opcode, std::initializer_list<UrgoOperand> dsts,
         std::initializer_list<UrgoOperand> srcs)
{
   UrgoEmit_Inst(b, opcode, (uint32_t)dsts.size(), dsts.begin(), (uint32_t)srcs.size(),
                 srcs.begin(), UrgoInstExtras{});
}

UrgoOperand
CondImmInt(UrgoEmitContext *b, int32_t value)
{
   return UrgoEmit_ImmInt(b, &value, 1);
}

} // namespace

// Records the guest opcode that opened a block so that its end can be matched later. A full stack
// returns false and leaves the entries untouched.
bool
ShaderTransCond_Push(ShaderTransCondStack *stack, uint32_t opcode)
{
   if (stack->count >= SHADER_TRANS_COND_DEPTH) {
      return false;
   }
   stack->entries[stack->count++] = opcode;
   return true;
}

// The entry is popped even when the end does not match, so after false the stack no longer
// describes the shader and translation cannot go on from it.
bool
ShaderTransCond_PopMatch(ShaderTransCondStack *stack, uint32_t endOpcode)
{
   if (stack->count == 0) {
      return false;
   }
   // The else mark is stripped first, so an if that has had its else still compares equal to its
   // plain opcode.
   const uint32_t open = stack->entries[--stack->count] & ~kElseSeen;
   switch (open) {
   case SVGA3DOP_LOOP: return endOpcode == SVGA3DOP_ENDLOOP;
   case SVGA3DOP_REP: return endOpcode == SVGA3DOP_ENDREP;
   case SVGA3DOP_IF:
   case SVGA3DOP_IFC: return endOpcode == SVGA3DOP_ENDIF;
   default: NOT_REACHED();
   }
}

bool
ShaderTransCond_IsEmpty(const ShaderTransCondStack *stack)
{
   return stack->count == 0;
}

/* An else belongs to the if or ifc on top, once. */
bool
ShaderTransCond_Else(ShaderTransCondStack *stack)
{
   if (stack->count == 0) {
      return false;
   }
   uint32_t *top = &stack->entries[stack->count - 1];
   // The mark changes the stored value, so a second else already fails the first comparison: IF
   // with 0x10000 set is neither IF nor IFC.
   if ((*top != SVGA3DOP_IF && *top != SVGA3DOP_IFC) || (*top & kElseSeen)) {
      return false;
   }
   *top |= kElseSeen;
   return true;
}

// Opens a host block that the caller has to close. A predicate gets UIF, the integer test also
// used on loop counters, while other registers get IF.
void
ShaderTransInst_If(UrgoEmitContext *b, uint32_t condToken, UrgoOperand cond)
{
   const uint32_t opcode =
      SVGA3dShader_RegType(condToken) == SVGA3DREG_PREDICATE ? URGO_OP_UIF : URGO_OP_IF;
   CondEmit(b, opcode, {}, {ShaderTransInst_ReplicateComponent(0, cond)});
}

// Turns the comparison into a value in a temporary and opens a block on its x component being
// nonzero. The temporary can go back at once because the UIF has already been emitted; the ENDIF
// is left to the caller.
void
ShaderTransInst_IfCompare(UrgoEmitContext *b, uint32_t instToken, const UrgoOperand *srcs)
{
   UrgoOperand t = ShaderTransInst_NewTemp(b);
   ShaderTransInst_Compare(b, instToken, srcs, t);
   UrgoOperand test = ShaderTransInst_ReplicateComponent(0, t);
   test.testNonZero = 1;
   CondEmit(b, URGO_OP_UIF, {}, {test});
   UrgoEmit_FreeTemp(b, t);
}

// Wraps the break in a block of its own. That block opens and closes here, so it never goes on the
// nesting stack and cannot be confused with a guest if.
void
ShaderTransInst_BreakCompare(UrgoEmitContext *b, uint32_t instToken, const UrgoOperand *srcs)
{
   ShaderTransInst_IfCompare(b, instToken, srcs);
   CondEmit(b, URGO_OP_BRK, {}, {});
   CondEmit(b, URGO_OP_ENDIF, {}, {});
}

void
ShaderTransInst_BreakPredicate(UrgoEmitContext *b, UrgoOperand pred)
{
   CondEmit(b, URGO_OP_UIF, {}, {pred});
   CondEmit(b, URGO_OP_BRK, {}, {});
   CondEmit(b, URGO_OP_ENDIF, {}, {});
}

/*
 * The flow-control instructions every shader-model 1-3 translator handles
 * alike. True when the opcode is one of them; *ok then says whether the
 * shader stays acceptable.
 */
bool
ShaderTransInst_FlowControl(ShaderTransInstState *head, uint32_t opcode, const uint32_t *words,
                            const UrgoOperand *srcs, bool *ok)
{
   UrgoEmitContext *b = head->builder;
   ShaderTransCondStack *cond = &head->cond;
   // Block opcodes consult the nesting stack before emitting, so one that is refused there adds
   // nothing to the host shader.
   switch (opcode) {
   case SVGA3DOP_CALL:
      *ok = ShaderTransInst_Call(head, words[3]);
      return true;
   case SVGA3DOP_CALLNZ:
      *ok = ShaderTransInst_CallNz(head, words[3], words[5], srcs[1]);
      return true;
   case SVGA3DOP_LOOP:
      *ok = ShaderTransCond_Push(cond, SVGA3DOP_LOOP) &&
            ShaderTransInst_BeginLoop(&head->loop, b, SVGA3dShader_RegType(words[3]),
                                      SVGA3dShader_RegNum(words[3]), true, srcs[1]);
      return true;
   case SVGA3DOP_ENDLOOP:
      *ok = ShaderTransCond_PopMatch(cond, SVGA3DOP_ENDLOOP) &&
            ShaderTransInst_EndLoop(&head->loop, b, true);
      return true;
   // A rep names no aL register, so its constant is the first source, where a loop has it second.
   // The two zeros are not looked at when isLoop is false.
   case SVGA3DOP_REP:
      *ok = ShaderTransCond_Push(cond, SVGA3DOP_REP) &&
            ShaderTransInst_BeginLoop(&head->loop, b, 0, 0, false, srcs[0]);
      return true;
   case SVGA3DOP_ENDREP:
      *ok = ShaderTransCond_PopMatch(cond, SVGA3DOP_ENDREP) &&
            ShaderTransInst_EndLoop(&head->loop, b, false);
      return true;
   case SVGA3DOP_IF:
      *ok = ShaderTransCond_Push(cond, SVGA3DOP_IF);
      if (*ok) {
         ShaderTransInst_If(b, words[3], srcs[0]);
      }
      return true;
   case SVGA3DOP_IFC:
      *ok = ShaderTransCond_Push(cond, SVGA3DOP_IFC);
      if (*ok) {
         ShaderTransInst_IfCompare(b, words[0], srcs);
      }
      return true;
   case SVGA3DOP_ELSE:
      *ok = ShaderTransCond_Else(cond);
      if (*ok) {
         CondEmit(b, URGO_OP_ELSE, {}, {});
      }
      return true;
   case SVGA3DOP_ENDIF:
      *ok = ShaderTransCond_PopMatch(cond, SVGA3DOP_ENDIF);
      if (*ok) {
         CondEmit(b, URGO_OP_ENDIF, {}, {});
      }
      return true;
   case SVGA3DOP_BREAK:
      CondEmit(b, URGO_OP_BRK, {}, {});
      *ok = true;
      return true;
   case SVGA3DOP_BREAKC:
      ShaderTransInst_BreakCompare(b, words[0], srcs);
      *ok = true;
      return true;
   case SVGA3DOP_BREAKP:
      ShaderTransInst_BreakPredicate(b, srcs[0]);
      *ok = true;
      return true;
   default:
      // *ok is left unwritten here, so it has meaning only after a true return.
      return false;
   }
}

/*
 * The instruction wrote temp; each component of the real destination takes
 * it under the predicate component its swizzle selects, one conditional
 * block per distinct predicate component.
 */
void
ShaderTransInst_PredicatedWriteBack(UrgoEmitContext *b, UrgoOperand pred, uint32_t predToken,
                                    UrgoOperand real, UrgoOperand temp)
{
   // Source modifier 13 clears testNonZero, which makes the blocks below run where the predicate
   // is zero.
   pred.testNonZero = ((predToken >> 24) & 0xF) != 13;
   const uint32_t swizzle = (predToken >> 16) & 0xFF;
   // k gathers the destination components whose predicate swizzle selects c. A swizzle of .xxxx
   // gives k = 0xF for c = 0 and a single block; identity gives four blocks of one component each.
   // With .xxyy and write mask 0x3, c = 1 selects 0xC, which the mask reduces to nothing, so no
   // block is emitted.
   for (uint32_t c = 0; c < 4; c++) {
      uint32_t k = 0;
      for (uint32_t i = 0; i < 4; i++) {
         if (((swizzle >> (2 * i)) & 3) == c) {
            k |= 1u << i;
         }
      }
      k &= real.writeMask;
      if (k == 0) {
         continue;
      }
      CondEmit(b, URGO_OP_UIF, {}, {ShaderTransInst_ReplicateComponent(c, pred)});
      UrgoOperand src = temp;
      src.writeMask = 0xF;
      CondEmit(b, URGO_OP_MOV, {SM1Masked(real, k)}, {src});
      CondEmit(b, URGO_OP_ENDIF, {}, {});
   }
   // This function takes over temp and releases it, so the caller must not use it afterwards.
   UrgoEmit_FreeTemp(b, temp);
}

// aL is brought up to date before the CAL because a subroutine body is translated at loop depth 0.
// A read of aL there emits no load and simply uses what the caller left in the shared temporary.
bool
ShaderTransInst_Call(ShaderTransInstState *state, uint32_t labelToken)
{
   if (SVGA3dShader_RegType(labelToken) != SVGA3DREG_LABEL) {
      return false;
   }
   UrgoEmitContext *b = state->builder;
   (void)ShaderTransInst_LoopRegister(&state->loop, b);   /* aL for the subroutine */
   // The label reference is tied to the position of this CAL, so it is added while the instruction
   // is still open.
   const uint32_t position = UrgoEmit_BeginInst(b, URGO_OP_CAL, 0, 0, 0, 0, UrgoInstExtras{});
   UrgoEmit_AddLabelRef(b, position, SVGA3dShader_RegNum(labelToken));
   UrgoEmit_EndInst(b, position);
   ShaderTransInst_InvalidateLoopRegister(&state->loop);   /* the callee may change it */
   return true;
}

// The block opens and closes here and needs no stack entry. ShaderTransInst_Call marks aL stale
// before the ENDIF, so code after the block does not rely on a load that ran only when the call
// was taken. A bad label returns with the block still open, so the shader has to be dropped.
bool
ShaderTransInst_CallNz(ShaderTransInstState *state, uint32_t labelToken, uint32_t condToken,
                       UrgoOperand cond)
{
   ShaderTransInst_If(state->builder, condToken, cond);
   if (!ShaderTransInst_Call(state, labelToken)) {
      return false;
   }
   CondEmit(state->builder, URGO_OP_ENDIF, {}, {});
   return true;
}

bool
ShaderTransInst_Label(ShaderTransInstState *state, const SVGA3dShaderInstruction *inst)
{
   /* A subroutine starts at top level, after the previous one returned. */
   if (state->inSubroutine || !ShaderTransCond_IsEmpty(&state->cond) || state->loop.depth != 0) {
      return false;
   }
   if (!UrgoEmit_ResolveLabel(state->builder, SVGA3dShader_RegNum(inst->words[3]))) {
      return false;
   }
   UrgoEmit_BeginSub(state->builder, 0, 0);
   // Stays set until ShaderTransInst_Return clears it, so a second label before the ret is
   // refused.
   state->inSubroutine = 1;
   return true;
}

/* ret: RET, and ENDSUB when it closes a subroutine, which needs every block closed. */
bool
ShaderTransInst_Return(ShaderTransInstState *state)
{
   // Only a subroutine's ret has to stand outside all blocks, because it also ends the body. In
   // the main program a ret may sit inside an open if or loop.
   if (state->inSubroutine &&
       (!ShaderTransCond_IsEmpty(&state->cond) || state->loop.depth != 0)) {
      return false;
   }
   CondEmit(state->builder, URGO_OP_RET, {}, {});
   if (state->inSubroutine) {
      CondEmit(state->builder, URGO_OP_ENDSUB, {}, {});
      state->inSubroutine = 0;
   }
   return true;
}

bool
ShaderTransInst_LabelsComplete(const UrgoEmitContext *b)
{
   return UrgoEmit_LabelsComplete(b);
}

// Loads the counter, opens the host loop and emits the exit test at its top. Counter x holds the
// iterations left and y the current aL; the step stays in the constant's z until
// ShaderTransInst_EndLoop. The depth is raised before the later checks, so a false return leaves
// the loop state changed.
bool
ShaderTransInst_BeginLoop(ShaderTransLoopState *loop, UrgoEmitContext *b, uint32_t regType,
                          uint32_t regNum, bool isLoop, UrgoOperand constant)
{
   if (loop->overLimit || loop->depth >= SHADER_TRANS_LOOP_DEPTH) {
      return false;
   }
   ShaderTransLoopRecord *rec = &loop->loops[loop->depth++];
   if (rec->counter.file != URGO_FILE_TEMP) {
      const uint32_t reg = UrgoEmit_AllocTemps(b, 1);
      if (reg >= SHADER_TRANS_TEMP_LIMIT) {
         // Stays set, so every later loop is refused as well.
         loop->overLimit = 1;
         return false;
      }
      rec->counter = UrgoEmit_Temp(reg);
   }
   rec->constant = constant;
   rec->isLoop = isLoop;
   const UrgoOperand counter = rec->counter;
   if (isLoop) {
      // A loop instruction must name aL, register 0 of the loop file, as its first operand.
      if (regType != SVGA3DREG_LOOP || regNum != 0) {
         return false;
      }
      // A constant of (3, 5, 2) sets x = 3 and y = 5. The body then runs three times with aL at 5,
      // 7 and 9, and the loop leaves when x is found to be 0.
      CondEmit(b, URGO_OP_MOV, {SM1Masked(counter, 0x3)}, {constant});
   } else {
      // A rep has no aL, so only x is loaded. The unsigned minimum below sees a count of -1 as
      // 0xFFFFFFFF and makes it 255.
      CondEmit(b, URGO_OP_MOV, {SM1Masked(counter, 0x1)}, {constant});
   }
   /* Direct3D 9 counts 0-255; more, or a negative rep count, would run for ever. */
   CondEmit(b, URGO_OP_UMIN, {SM1Masked(counter, 0x1)}, {counter, CondImmInt(b, 255)});
   // The test comes before the body, so a count of 0 runs it no times.
   CondEmit(b, URGO_OP_BGNLOOP, {}, {});
   UrgoOperand left = ShaderTransInst_ReplicateComponent(0, counter);
   left.testNonZero = 0;   /* leave when no iteration is left */
   CondEmit(b, URGO_OP_UIF, {}, {left});
   CondEmit(b, URGO_OP_BRK, {}, {});
   CondEmit(b, URGO_OP_ENDIF, {}, {});
   // Adding -1 wraps to a subtraction of one. It is reached only with x nonzero, so the counter
   // cannot pass below 0.
   CondEmit(b, URGO_OP_UADD, {SM1Masked(counter, 0x1)}, {counter, CondImmInt(b, -1)});
   // The aL temporary may still hold an enclosing loop's value, so the first read in this body has
   // to load it again.
   loop->aLValid = 0;
   return true;
}

bool
ShaderTransInst_EndLoop(ShaderTransLoopState *loop, UrgoEmitContext *b, bool isLoop)
{
   if (loop->depth == 0) {
      return false;
   }
   ShaderTransLoopRecord *rec = &loop->loops[--loop->depth];
   // The record must be of the same kind as the end; a loop closed as a rep would miss its aL
   // step.
   if ((rec->isLoop != 0) != isLoop) {
      return false;
   }
   if (isLoop) {
      // The step is added after the body, so aL keeps one value throughout an iteration.
      CondEmit(b, URGO_OP_UADD, {SM1Masked(rec->counter, 0x2)},
               {rec->counter, ShaderTransInst_ReplicateComponent(2, rec->constant)});
   }
   CondEmit(b, URGO_OP_ENDLOOP, {}, {});
   // The temporary may hold the inner loop's aL; a read after this point must fetch the enclosing
   // loop's value from its own counter.
   loop->aLValid = 0;
   /* Not freed: the next loop at this depth takes a fresh register. */
   rec->counter = ShaderTransInst_NullOperand();
   return true;
}

// One register serves every loop and subroutine, since caller and callee exchange aL through it.
UrgoOperand
ShaderTransInst_LoopRegisterTemp(ShaderTransLoopState *loop, UrgoEmitContext *b)
{
   if (loop->aL.file != URGO_FILE_TEMP) {
      loop->aL = ShaderTransInst_NewTemp(b);   /* kept for the whole program */
   }
   return SM1Masked(loop->aL, 0x1);
}

UrgoOperand
ShaderTransInst_LoopRegister(ShaderTransLoopState *loop, UrgoEmitContext *b)
{
   const UrgoOperand dst = ShaderTransInst_LoopRegisterTemp(loop, b);
   if (!loop->aLValid && loop->depth > 0) {
      // Searches outwards from the innermost block. With a loop holding two reps, entries 2 and 1
      // are passed over and entry 0 supplies aL. If only reps are open, nothing is loaded and
      // aLValid stays 0.
      for (uint32_t i = loop->depth; i-- > 0;) {
         if (loop->loops[i].isLoop) {   /* reps in between carry no aL */
            CondEmit(b, URGO_OP_MOV, {dst},
                     {ShaderTransInst_ReplicateComponent(1, loop->loops[i].counter)});
            loop->aLValid = 1;
            break;
         }
      }
   }
   UrgoOperand src = ShaderTransInst_ReplicateComponent(0, loop->aL);
   src.writeMask = 0x1;
   return src;
}

// Only the cached copy is dropped. The loop's own value is still in counter y, as counters are
// never freed and a subroutine's loops therefore get other registers, so the next read can reload
// it.
void
ShaderTransInst_InvalidateLoopRegister(ShaderTransLoopState *loop)
{
   loop->aLValid = 0;
}
