/*
 * The URGO validator: programs as text against the listing of every
 * error beside its instruction, a few programs only words can spell, and
 * the broken-invariant stop that producers and back ends call.
 */
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "urgoEmit.h"
#include "urgoText.h"
#include "urgoValidate.h"

namespace {

// Holds its own copies of the strings, so it outlives the validation it was taken from.
struct Outcome {
   bool ok;
   uint32_t errorCount;
   std::string firstError;
   std::string listing;
};

// Copies all results out before UrgoValidate_Free releases them. It takes bare words, so both
// parsed programs and hand-written ones can go through it.
Outcome
Validate(const uint32_t *words)
{
   UrgoValidation v;
   Outcome o;
   o.ok = UrgoValidate_Program(words, &v);
   o.errorCount = v.errorCount;
   o.firstError = v.firstError;
   o.listing = v.listing;
   UrgoValidate_Free(&v);
   return o;
}

struct TextRow {
   const char *name;
   const char *program;
   const char *listing;   /* "" for a program that passes */
};

// A listing shows only instructions that have errors, each followed by its errors, destination
// before sources. The rows pin the file numbers: 2 is IN, 3 OUT, 4 TEMP, 5 SAMP and 9 RES. Errors
// count per operand, so MOV TEMP[0], TEMP[0] without a declaration gives the same line twice. Flow
// left open at the end belongs to no instruction and stands alone. Indentation follows the flow
// depth and is part of the comparison.
const TextRow kTextRows[] = {
   {"declared registers pass", R"(VERT
DCL IN[0]
DCL OUT[0], POSITION
DCL TEMP[0..1]
DCL SAMP[0]
DCL RES[0], TYPED, 2D, FLOAT, FLOAT, FLOAT, FLOAT
  0: MOV TEMP[1], IN[0]
  1: SAMPLE TEMP[0], TEMP[1], RES[0], SAMP[0]
  2: MOV OUT[0], TEMP[0]
  3: END
)",
    ""},
   {"every undeclared use is listed under its instruction", R"(FRAG
DCL IN[0]
DCL TEMP[0]
  0: MOV TEMP[0], IN[1]
  1: MOV OUT[0], TEMP[3]
  2: SAMPLE TEMP[0], IN[0], RES[2], SAMP[1]
  3: END
)",
    R"(  0: MOV TEMP[0], IN[1]
     error: register of file 2 index 1 is used without a declaration
  1: MOV OUT[0], TEMP[3]
     error: register of file 3 index 0 is used without a declaration
     error: register of file 4 index 3 is used without a declaration
  2: SAMPLE TEMP[0], IN[0], RES[2], SAMP[1]
     error: register of file 9 index 2 is used without a declaration
     error: register of file 5 index 1 is used without a declaration
)"},
   {"relative, two-dimensional and geometry inputs are not judged", R"(GEOM
DCL TEMP[0]
  0: MOV TEMP[0], IN[2][5]
  1: MOV TEMP[0], TEMP[TEMP[0].y+4]
  2: MOV OUT[7], IN[9][0]
  3: END
)",
    ""},
   {"flow that closes more than it opened", R"(VERT
  0: ENDIF
  1: END
)",
    R"(  0: ENDIF
     error: flow closes more than it opened
)"},
   {"flow left open at the end", R"(VERT
DCL TEMP[0]
  0: IF TEMP[0].x
  1: END
)",
    R"(error: the program ends with flow open
)"},
   {"a subroutine that begins inside open flow and ends with it open", R"(VERT
DCL TEMP[0]
IMM INT32 {0, 0, 0, 0}
  0: IF TEMP[0].x
  1: BGNSUB IMM[0].x
  2: IF TEMP[0].x
  3: ENDSUB
  4: ENDIF
  5: ENDIF
  6: END
)",
    R"(  1:   BGNSUB IMM[0].x
     error: a subroutine begins inside open flow
  3:     ENDSUB
     error: a subroutine ends with its flow open
)"},
   {"each section declares its own temporaries; a section opens on closed flow", R"(HULL
SECTION HS_CONTROL_POINT_PHASE
DCL TEMP[0]
  0: MOV TEMP[0], TEMP[0]
  1: IF TEMP[0].x
SECTION HS_FORK_PHASE
  2: MOV TEMP[0], TEMP[0]
  3: RET
)",
    R"(SECTION HS_FORK_PHASE
     error: a section begins with flow open
  2:   MOV TEMP[0], TEMP[0]
     error: register of file 4 index 0 is used without a declaration
     error: register of file 4 index 0 is used without a declaration
)"},
   {"a subroutine after the sections sees the temporaries of every section", R"(HULL
SECTION HS_CONTROL_POINT_PHASE
DCL TEMP[0]
IMM INT32 {3, 0, 0, 0}
  0: CAL :3
  1: RET
SECTION HS_JOIN_PHASE
  2: END
  3: BGNSUB IMM[0].x
  4: MOV TEMP[0], TEMP[1]
  5: ENDSUB
)",
    R"(  4:   MOV TEMP[0], TEMP[1]
     error: register of file 4 index 1 is used without a declaration
)"},
};

TEST(UrgoValidate, ListsEveryErrorBesideItsInstruction)
{
   for (const TextRow &r : kTextRows) {
      SCOPED_TRACE(r.name);
      // The words belong to the test and are freed at the end of each round.
      uint32_t *words = UrgoText_ToProgram(r.program, NULL);
      ASSERT_NE(words, nullptr);
      const Outcome o = Validate(words);
      // The result must be true exactly when the row expects an empty listing.
      EXPECT_EQ(o.ok, *r.listing == '\0');
      EXPECT_EQ(o.listing, r.listing);
      UrgoProgram_Free(words);
   }
}

/* Programs the text cannot spell. */
TEST(UrgoValidate, JudgesWordsTheTextCannotSpell)
{
   // The first word gives the length: 0x102 is two header words and one more, and 0x001 is a
   // single header word. The opcode sits from bit 11 up, which is why 200 shifted by 11 is
   // reported as unknown opcode 200. A malformed program gets one general line in place of an
   // instruction.
   struct Row {
      const char *name;
      std::vector<uint32_t> words;
      const char *listing;
   } rows[] = {
      {"unknown opcode", {0x102, 0, 2u | 1u << 3 | 200u << 11}, R"(  0: 200
     error: unknown opcode 200
)"},
      {"an operand that runs past the end", {0x102, 0, 2u | 2u << 3 | 1u << 22}, "error: malformed program\n"},
      {"a header shorter than two words", {0x001, 0}, "error: malformed program\n"},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      const Outcome o = Validate(r.words.data());
      EXPECT_FALSE(o.ok);
      EXPECT_EQ(o.listing, r.listing);
   }
}

/* The checker's callers name the first error; the count covers all of them. */
TEST(UrgoValidate, FirstErrorAndCount)
{
   // Nothing is declared, so TEMP[0], TEMP[1] and TEMP[2] give one error each, and the IF still
   // open at the end gives the fourth. The first error is that of the destination, TEMP[0],
   // without the listing's indentation or "error:" prefix.
   uint32_t *words = UrgoText_ToProgram(R"(VERT
  0: MOV TEMP[0], TEMP[1]
  1: IF TEMP[2].x
  2: END
)",
                                        NULL);
   ASSERT_NE(words, nullptr);
   const Outcome o = Validate(words);
   EXPECT_EQ(o.errorCount, 4u);
   EXPECT_EQ(o.firstError, "register of file 4 index 0 is used without a declaration");
   UrgoProgram_Free(words);
}

using UrgoValidateDeathTest = ::testing::Test;

/* A producer or back end handed a broken program stops with the listing. */
TEST_F(UrgoValidateDeathTest, RequirePanicsWithTheListing)
{
   // A program that passes must let Require return, which shows that the stop below comes from the
   // broken rules and not from the call itself.
   uint32_t *sound = UrgoText_ToProgram("VERT\n  0: END\n", NULL);
   ASSERT_NE(sound, nullptr);
   UrgoValidate_Require(sound, "TheProducer");
   UrgoProgram_Free(sound);
   uint32_t *words = UrgoText_ToProgram("VERT\n  0: MOV TEMP[0], TEMP[1]\n", NULL);
   ASSERT_NE(words, nullptr);
   // The death check runs the call in a child process, so this process goes on and can still free
   // the words. The pattern is a regular expression, hence the escaped brackets, and need match
   // only part of the output: it counts both errors but spells out just the first.
   EXPECT_DEATH(UrgoValidate_Require(words, "TheProducer"),
                "TheProducer: the URGO program breaks 2 rule\\(s\\):\n"
                "  0: MOV TEMP\\[0\\], TEMP\\[1\\]\n"
                "     error: register of file 4 index 0 is used without a declaration\n");
   UrgoProgram_Free(words);
}

/* A hold lets a program broken on purpose reach its back end; its end restores the stop. */
TEST_F(UrgoValidateDeathTest, HoldLetsABrokenProgramThroughUntilReleased)
{
   // The lone ENDIF breaks one rule. That the program has no END is not counted.
   uint32_t *words = UrgoText_ToProgram("VERT\n  0: ENDIF\n", NULL);
   ASSERT_NE(words, nullptr);
   // Holds nest: after two of them, one release must still let the broken program through, and
   // only the second brings the stop back. Each hold needs its own release, or the stop would stay
   // off for whatever runs later in the same process.
   UrgoValidate_Hold();
   UrgoValidate_Hold();
   UrgoValidate_Require(words, "TheBackEnd");
   UrgoValidate_Release();
   UrgoValidate_Require(words, "TheBackEnd");
   UrgoValidate_Release();
   EXPECT_DEATH(UrgoValidate_Require(words, "TheBackEnd"),
                "TheBackEnd: the URGO program breaks 1 rule");
   UrgoProgram_Free(words);
}

} // namespace
