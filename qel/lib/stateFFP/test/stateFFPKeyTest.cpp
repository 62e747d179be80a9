/*
 * Fixed-function pixel-program helpers: the epsilon compare, in both
 * discard senses, as printed URGO text.
 */
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "stateFFPKey.h"
#include "urgoEmit.h"
#include "urgoPrint.h"

namespace {

std::string
EpsilonCompare(uint32_t discardWhenClose, bool negatedReference)
{
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_FRAG);
   UrgoOperand value = UrgoEmit_Temp(UrgoEmit_AllocTemps(ctx, 1));
   UrgoOperand reference = UrgoEmit_Const(ctx, 0);
   reference.negate = negatedReference;
   StateFFPKey_EmitEpsilonCompare(ctx, discardWhenClose, value, reference,
                                  UrgoEmit_Const(ctx, 1));
   /* The temporary came back: the next one reuses its register. */
   EXPECT_EQ(UrgoEmit_AllocTemps(ctx, 1), 1u);
   UrgoProgramInfo info;
   UrgoEmit_Finish(ctx, &info, NULL);
   UrgoEmit_Destroy(ctx);
   StateRef_Free(&info.stateRefs);
   char *text = UrgoPrint_ProgramPlain(info.words);
   std::string s = text;
   free(text);
   UrgoProgram_Free(info.words);
   return s.substr(s.find("  0: "));
}

TEST(StateFFPKeyEpsilonCompare, DiscardSenseAndReferenceSign)
{
   const struct {
      const char *name;
      uint32_t discardWhenClose;
      bool negated;
      const char *text;
   } rows[] = {
      {"DiscardUnlessAllClose", 0, false,
       "  0: ADD TEMP[1], TEMP[0], -CONST[0]\n  1: GE TEMP[1], CONST[1], |TEMP[1]|\n"
       "  2: AND TEMP[1].xy, TEMP[1], TEMP[1].zwww\n  3: AND TEMP[1].x, TEMP[1], TEMP[1].yyyy\n"
       "  4: DISCARDC_Z TEMP[1].xxxx\n"},
      {"DiscardWhenAllClose", 1, false,
       "  0: ADD TEMP[1], TEMP[0], -CONST[0]\n  1: GE TEMP[1], CONST[1], |TEMP[1]|\n"
       "  2: AND TEMP[1].xy, TEMP[1], TEMP[1].zwww\n  3: AND TEMP[1].x, TEMP[1], TEMP[1].yyyy\n"
       "  4: DISCARDC_NZ TEMP[1].xxxx\n"},
      {"NegatedReferenceIsAdded", 1, true,
       "  0: ADD TEMP[1], TEMP[0], CONST[0]\n  1: GE TEMP[1], CONST[1], |TEMP[1]|\n"
       "  2: AND TEMP[1].xy, TEMP[1], TEMP[1].zwww\n  3: AND TEMP[1].x, TEMP[1], TEMP[1].yyyy\n"
       "  4: DISCARDC_NZ TEMP[1].xxxx\n"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(EpsilonCompare(r.discardWhenClose, r.negated), r.text);
   }
}

} // namespace
