/*
 * URGO to SPIR-V: programs written as URGO text, by the built-in shader
 * generators and by hand become modules that spirv-val (Vulkan 1.1) and
 * the loaded SPIRV-Tools library accept, over the option sets that change
 * the code; the module's structure where it is fixed; and input that the
 * translator refuses gives no module and no crash.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <set>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "dxbcFixtures.h"
#include "logLines.h"
#include "qelMemEnvironment.h"
#include "shaderParseSM4.h"
#include "shaderTransSM4.h"
#include "sm4TessPrograms.h"
#include "spirvTestModule.h"
#include "svga3dSurface.h"
#include "urgo2spirv.h"
#include "urgo2spirvOps.h"
#include "urgoEmit.h"
#include "urgoPrint.h"
#include "urgoShaders.h"
#include "urgoText.h"
#include "urgoChecker.h"
#include "vkCompute.h"
#include "computeRows.h"

using spirvtest::Inst;

namespace {

// Tells the two refusals apart: scanned stays false when UrgoScan_Program rejects the program, and
// is true with empty words when the scan passed but the translator gave no module. Tests that are
// after the translator's own refusal assert scanned first, since words are empty in both cases.
struct Translation {
   bool scanned = false;
   std::vector<uint32_t> words;
};

/* Everything a translation takes besides the program, zeroed as callers do. */
struct Inputs {
   // Value-initialised, so an option a test does not name is off and a limit it does not name is
   // 0. For the total geometry output budget 0 means no limit, as the row
   // NoDeviceLimitLeavesItAlone shows.
   Urgo2SpirvOptions options = {};
   Urgo2SpirvKey key = {};
   Urgo2SpirvBindings bindings = {};
   // The bases start at -1 because 0 is a usable vec4 index here: the tests for relative constant
   // reads put cbSizes at vec4 0, and MinLodOnZeroAndTwo puts minLodClamps at vec4 1.
   Urgo2SpirvExtraBases extra = {-1, -1, -1};
   UrgoInterface iface = {};

   // Fills in the members for which zero would mean something. The tests change single members
   // after this has run, so what they set wins over these defaults.
   Inputs()
   {
      // Slot 0 is a real UAV, so a zeroed key would name it as the capture target. The capture
      // rows below set slot 2 together with bit 2 of the UAV masks.
      key.captureUAV = -1;
      Urgo2Spirv_KeyFeedAll(&key);
      // The row GeometryOutputVerticesAreCappedAtTheLimit counts on this number: it asks for 1024
      // vertices and expects 256 in both the execution mode and the logged line.
      options.maxGeometryOutputVertices = 256;
      // Base i becomes 2 * i, which gives 0, 2, 4 and so on up to 18, so that no two kinds of
      // binding begin at the same number. Tests that compare binding numbers of resources or run
      // the module set the bases they rely on themselves.
      for (uint32_t i = 0; i < 10; i++) {
         bindings.bases[i] = (uint8_t)(i * 2);
      }
   }
};

// Takes a program the way a driver would: the stage from its header, then the scan, then the
// translation with the scan's result. The caller keeps ownership of the program. The returned
// module is copied into the result and released here, so a Translation can outlive both.
Translation
TranslateWords(const uint32_t *program, const Inputs &in)
{
   Translation t;
   // The low four bits of the second program word hold the stage. Both the scan and the translator
   // get it as an argument, so it has to agree with the words they read.
   uint32_t stage = program[1] & 0xF;
   UrgoScanInfo scan;
   UrgoScanFunctions fn;
   UrgoScanResources res;
   // A program the scan refuses never reaches the translator, because the scan info it needs would
   // not be filled in. The result then has scanned false and no words.
   if (!UrgoScan_Program(program, stage, &scan, &fn, &res)) {
      return t;
   }
   t.scanned = true;
   // Starts at a value that is not 0, so that the check in the refusal branch proves the
   // translator wrote the 0 itself instead of leaving the variable alone.
   uint32_t size = 12345;
   // The 7 is the shader number. It comes back in the module's OpString and in log lines such as
   // 'VS/GS shader 7 maximum outputs', which tests below compare as text, so changing it means
   // changing those strings.
   uint32_t *w = Urgo2Spirv_Translate(7, stage, program, &scan, &in.bindings, &in.key,
                                      &in.iface, &in.extra, &in.options, &size);
   if (w == nullptr) {
      // A refusal has to report size 0 along with the null module. Every test that goes through
      // this function and meets a refusal checks that as well.
      EXPECT_EQ(size, 0u);
      // A help for looking into a refusal by hand: with the variable set, the log and the
      // program's text go to stderr. The log is shared by the whole process, so lines of earlier
      // tests show up too. With the variable unset the branch has no effect on results.
      if (getenv("NVL_TEST_TRACE") != nullptr) {
         nvltest::LogLines *log = nvltest::LogLines::Shared();
         std::lock_guard<std::mutex> g(log->lock);
         for (const std::string &l : log->lines) {
            fprintf(stderr, "%s", l.c_str());
         }
         char *text = UrgoPrint_ProgramPlain(program);
         fprintf(stderr, "%s\n", text);
         free(text);
      }
      return t;
   }
   // The size comes back in bytes while the vector holds 32-bit words, hence the division: a
   // module of 80 bytes is 20 words.
   t.words.assign(w, w + size / 4);
   free(w);
   return t;
}

Translation
TranslateText(const std::string &text, const Inputs &in)
{
   // The text is turned into program words first, so a mistake in a test's text is reported with
   // that text and does not look like a refusal by the translator. The failure is an EXPECT
   // because ASSERT cannot be used in a function that returns a value; callers then meet an empty
   // Translation.
   uint32_t *program = UrgoText_ToProgram(text.c_str(), nullptr);
   EXPECT_NE(program, nullptr) << text;
   if (program == nullptr) {
      return {};
   }
   Translation t = TranslateWords(program, in);
   // The translation holds its own copy of the module, so the program can be released before the
   // result is looked at.
   UrgoProgram_Free(program);
   return t;
}

::testing::AssertionResult
PassesLibrary(const std::vector<uint32_t> &words)
{
   // A second check beside spirv-val, through the SPIRV-Tools library that the shim loads itself,
   // against SPIR-V 1.3. The length is given in words, not bytes. On a failure the disassembly
   // becomes the message, so the log shows the module that was refused.
   if (!SPIRVDebug_Validate(words.data(), (uint32_t)words.size(), SPIRV_VERSION_1_3)) {
      return ::testing::AssertionFailure() << spirvtest::Disassemble(words);
   }
   return ::testing::AssertionSuccess();
}

// Shared set-up for the tests. The log belongs to the process and is not emptied between tests, so
// each test remembers how long it was at its start and looks at the lines behind that point. Table
// tests move the point forward for each row, or a line logged by one row would count for the next.
class Urgo2SpirvTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      spirvtest::UseSpirvTools();
      log = nvltest::LogLines::Shared();
      mark = log->lines.size();
   }
   // Counts the lines behind the mark that contain the piece, and says whether there was one. The
   // count is by line, so a line holding the piece twice adds one. The optional count is written
   // even when it is 0. Takes the log's lock, so it must not be called while the test itself holds
   // it.
   bool LoggedSince(const std::string &piece, size_t *count = nullptr)
   {
      std::lock_guard<std::mutex> g(log->lock);
      size_t n = 0;
      for (size_t i = mark; i < log->lines.size(); i++) {
         // The comparison gives 0 or 1, so n grows by one for a matching line.
         n += log->lines[i].find(piece) != std::string::npos;
      }
      if (count != nullptr) {
         *count = n;
      }
      return n > 0;
   }
   // Everything logged since the mark as one string, for failure messages: it shows the
   // translator's reason next to the row that failed. It takes the same lock as LoggedSince.
   std::string TextSince()
   {
      std::lock_guard<std::mutex> g(log->lock);
      std::string all;
      for (size_t i = mark; i < log->lines.size(); i++) {
         all += log->lines[i];
      }
      return all;
   }
   nvltest::LogLines *log = nullptr;
   // Index of the first log line that belongs to the current test or row. Set it again before a
   // translation whose log lines are to be judged alone.
   size_t mark = 0;
};

/* Programs that cover the opcode families and every flow form. */
const struct {
   // Tests below use the table in two more ways: kPrograms[0] is taken as the smallest vertex
   // program, whose preamble is compared word by word, and the row GradientsGathersAndQueries is
   // looked up by its name. Keep the first row first and that name unchanged.
   const char *name;
   // URGO text: declarations first, then numbered instructions. The label of a CAL is the position
   // of the BGNSUB counted from 0 over all instructions, as in CallBeforeItsSubroutine, where CAL
   // :3 reaches the fourth instruction.
   const char *text;
} kPrograms[] = {
   {"VertexMovRet", "VERT DCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                    "0: MOV OUT[0], IN[0]\n1: RET\n"},
   {"VertexArithmetic",
    "VERT DCL IN[0], POSITION\nDCL IN[1].xy, GENERIC[0]\nDCL OUT[0], POSITION\n"
    "DCL OUT[1].xy, GENERIC[0]\nDCL TEMP[0..2]\nDCL CONST[0..3]\n"
    "IMM FLT32 {0.5, 2, -1, 0}\n"
    "0: DP4 TEMP[0].x, IN[0], CONST[0]\n1: DP3 TEMP[0].y, IN[0], CONST[1]\n"
    "2: MAD TEMP[1], IN[0], IMM[0].xxyy, -CONST[2]\n3: MIN TEMP[2], -|TEMP[1]|, TEMP[0]\n"
    "4: MAX_SAT TEMP[2], TEMP[2], IMM[0]\n5: RSQ TEMP[1], TEMP[1].x\n"
    "6: FRC TEMP[1], TEMP[1]\n7: FLR TEMP[0].zw, TEMP[1]\n8: CEIL TEMP[0], TEMP[0]\n"
    "9: POW TEMP[2], TEMP[2], TEMP[1]\n10: LRP TEMP[2], TEMP[0], TEMP[1], TEMP[2]\n"
    "11: SINCOS TEMP[0], TEMP[1], TEMP[2]\n12: DIV TEMP[1], TEMP[1], TEMP[2]\n"
    "13: MOVC TEMP[0], TEMP[0], TEMP[1], TEMP[2]\n14: MOV OUT[0], TEMP[0]\n"
    "15: MOV OUT[1].xy, IN[1]\n16: RET\n"},
   {"IntegerAndBits",
    "COMP DCL INPUT_THREAD_ID[0].xyz\nDCL TEMP[0..3]\nIMM INT32 {1, 31, 4, -5}\n"
    "0: MOV TEMP[0], INPUT_THREAD_ID[0]\n1: UBFE TEMP[1], IMM[0].zzzz, IMM[0].xxxx, TEMP[0]\n"
    "2: IBFE TEMP[1].xy, IMM[0].zzzz, IMM[0].xxxx, TEMP[0]\n"
    "3: BFI TEMP[2], IMM[0].zzzz, IMM[0].xxxx, TEMP[0], TEMP[1]\n"
    "4: FIRSTBIT_HI TEMP[3], TEMP[2]\n5: FIRSTBIT_SHI TEMP[3], -TEMP[3]\n"
    "6: MSAD TEMP[3].xz, TEMP[0], TEMP[1], TEMP[2]\n7: UDIV TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n"
    "8: IDIV TEMP[0], TEMP[1], TEMP[2]\n9: UMUL TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n"
    "10: IMUL TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n11: UADDC TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n"
    "12: USUBB TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n13: ISHR TEMP[0], TEMP[0], IMM[0].y\n"
    "14: USHR TEMP[0], TEMP[0], IMM[0].y\n15: SHL TEMP[0], TEMP[0], IMM[0].y\n"
    "16: COUNTBITS TEMP[1], TEMP[0]\n17: FIRSTBIT_LO TEMP[1], TEMP[0]\n"
    "18: BFREV TEMP[1], TEMP[1]\n19: F2I TEMP[2], TEMP[1]\n20: F2U TEMP[2], TEMP[1]\n"
    "21: I2F TEMP[2], TEMP[2]\n22: U2F TEMP[2], TEMP[2]\n23: F32TOF16 TEMP[3], TEMP[2]\n"
    "24: F16TOF32 TEMP[3], TEMP[3]\n25: USGE TEMP[0], TEMP[1], TEMP[2]\n"
    "26: ISLT TEMP[0], TEMP[1], TEMP[2]\n27: NE TEMP[0], TEMP[1], TEMP[2]\n"
    "28: UMAD TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n29: SWAPC TEMP[0], TEMP[1], TEMP[2], "
    "TEMP[3], TEMP[0]\n30: INEG TEMP[0], TEMP[0]\n31: NOT TEMP[0], TEMP[0]\n32: RET\n"},
   {"NestedIfElse",
    "FRAG DCL IN[0], GENERIC[0], LINEAR\nDCL OUT[0], COLOR\nDCL TEMP[0]\n"
    "0: MOV TEMP[0], IN[0]\n1: IF TEMP[0].x\n2: UIF_NZ TEMP[0].y\n3: MOV TEMP[0], -TEMP[0]\n"
    "4: ELSE\n5: DISCARDC_NZ TEMP[0].z\n6: ENDIF\n7: ELSE\n8: MOV TEMP[0], IN[0].wzyx\n"
    "9: ENDIF\n10: MOV OUT[0], TEMP[0]\n11: RET\n"},
   {"LoopsWithBreakAndContinue",
    "COMP DCL TEMP[0..1]\nIMM INT32 {0, 1, 10, 0}\n"
    "0: MOV TEMP[0], IMM[0].xxxx\n1: BGNLOOP\n2: ISGE TEMP[1].x, TEMP[0].x, IMM[0].z\n"
    "3: BREAKC_NZ TEMP[1].x\n4: UADD TEMP[0].x, TEMP[0].x, IMM[0].y\n"
    "5: IF TEMP[1].x\n6: BRK\n7: ENDIF\n8: CONTC_Z TEMP[1].y\n9: BGNLOOP\n10: BRK\n"
    "11: ENDLOOP\n12: CONT\n13: ENDLOOP\n14: RET\n"},
   {"SwitchFallThrough",
    "COMP DCL TEMP[0]\nIMM INT32 {0, 1, 2, 3}\n"
    "0: SWITCH TEMP[0].x\n1: CASE IMM[0].x\n2: MOV TEMP[0].y, IMM[0].y\n3: CASE IMM[0].y\n"
    "4: MOV TEMP[0].z, IMM[0].z\n5: BRK\n6: CASE IMM[0].z\n7: IF TEMP[0].x\n8: BRK\n"
    "9: ENDIF\n10: DEFAULT\n11: MOV TEMP[0].w, IMM[0].w\n12: BRK\n13: ENDSWITCH\n14: RET\n"},
   {"CallBeforeItsSubroutine",
    "COMP DCL TEMP[0]\nIMM INT32 {5, 6, 0, 0}\n0: CAL :3\n1: CALLC_NZ TEMP[0].x :8\n2: RET\n"
    "3: BGNSUB IMM[0].x\n4: MOV TEMP[0], TEMP[0].yxzw\n5: RETC_Z TEMP[0].x\n6: CAL :8\n"
    "7: ENDSUB\n8: BGNSUB IMM[0].y\n9: ENDSUB\n10: END\n"},
   {"IndexableTempsAndArrays",
    "VERT DCL OUT[0], POSITION\nDCL TEMP[0..1]\nDCL TEMPX[0][8]\nIMM ARRAY32 { {1, 2, 3, 4} "
    "{5, 6, 7, 8} }\nIMM INT32 {1, 0, 0, 0}\n"
    "0: MOV TEMPX[0][TEMP[1].x+1], IMMX[TEMP[1].y]\n1: MOV TEMP[TEMP[1].z], TEMPX[0][3]\n"
    "2: MOV OUT[0], TEMPX[0][TEMP[0].w-2]\n3: RET\n"},
   {"PixelSampling",
    "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0..1]\n"
    "DCL SAMP[0]\nDCL SAMP[1]\nDCL RES[0], TYPED, 2D, FLOAT\nDCL RES[1], TYPED, 1D, FLOAT\n"
    "DCL RES[2], TYPED, 2DARRAY, SINT\nDCL RES[3], TYPED, 3D, UINT\n"
    "0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]\n"
    "1: SAMPLE TEMP[1], IN[1], RES[1].wzyx, SAMP[1], (1,0,0)\n"
    "2: SAMPLE_B TEMP[0], IN[1], RES[0], SAMP[0], TEMP[1].x\n"
    "3: SAMPLE_C TEMP[0].x, IN[1], RES[0], SAMP[1], TEMP[1].y\n"
    "4: SAMPLE_C_LZ TEMP[0].y, IN[1], RES[0], SAMP[1], TEMP[1].y, (-1,2,0)\n"
    "5: SAMPLE_L TEMP[1], IN[1], RES[0], SAMP[0], TEMP[0].z\n"
    "6: LOAD TEMP[0], TEMP[1], RES[2]\n7: LOAD TEMP[1], TEMP[0], RES[3], (1,1,1)\n"
    "8: LOAD TEMP[0], TEMP[1], RES[1]\n9: ADD OUT[0], TEMP[0], TEMP[1]\n10: RET\n"},
   {"GradientsGathersAndQueries",
    "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0..2]\n"
    "DCL SAMP[0]\nDCL SAMP[1]\nDCL RES[0], TYPED, 2D, FLOAT\nDCL RES[1], TYPED, 3D, FLOAT\n"
    "DCL RES[2], TYPED, CUBE, FLOAT\nDCL RES[3], TYPED, 1DARRAY, UINT\n"
    "DCL RES[4], TYPED, 2DARRAY, SINT\nDCL RES[5], RAW\nDCL RES[6], STRUCTURED, 16\n"
    "DCL RES[7], TYPED, 1D, FLOAT\nDCL RES[8], TYPED, CUBEARRAY, FLOAT\n"
    "0: SAMPLE_D TEMP[0], IN[1], RES[0], SAMP[0], TEMP[1], TEMP[2]\n"
    "1: SAMPLE_D TEMP[1], IN[1], RES[1], SAMP[0], TEMP[0], TEMP[2], (1,0,-1)\n"
    "2: SAMPLE_D TEMP[2], IN[1], RES[2].yxzw, SAMP[1], TEMP[0], TEMP[1]\n"
    "3: SAMPLE_D TEMP[2], IN[1], RES[7], SAMP[1], TEMP[0], TEMP[1]\n"
    "4: GATHER4 TEMP[0], IN[1], RES[0], SAMP[0].zxxx\n"
    "5: GATHER4_C TEMP[1], IN[1], RES[0].wzyx, SAMP[1], TEMP[2].x, (1,-1,0)\n"
    "6: GATHER4_PO TEMP[2], IN[1], TEMP[0], RES[4], SAMP[0].yyyy\n"
    "7: GATHER4_PO_C TEMP[2], IN[1], TEMP[1], RES[0], SAMP[1], TEMP[0].y\n"
    "8: GATHER4 TEMP[1], IN[1], RES[8], SAMP[0].wxxx\n"
    "9: LOD TEMP[0], IN[1], RES[2].yxxx, SAMP[0]\n"
    "10: RESINFO TEMP[1], TEMP[0].x, RES[0]\n11: RESINFO TEMP[1], TEMP[0].x, RES[3]\n"
    "12: RESINFO TEMP[1], TEMP[0].x, RES[1]\n13: RESINFO TEMP[2], TEMP[0].x, RES[7]\n"
    "14: RESINFO TEMP[2], TEMP[0].x, RES[8]\n"
    "15: BUFINFO TEMP[0], RES[5]\n16: BUFINFO_SAT TEMP[1], RES[6]\n"
    "17: SAMPLE_INFO TEMP[2], RASTERIZER[0].xxxx\n"
    "18: SAMPLE_POS TEMP[0], RASTERIZER[0], TEMP[1].x\n"
    "19: SAMPLE_INFO TEMP[2], RES[0]\n20: ADD OUT[0], TEMP[0], TEMP[1]\n21: RET\n"},
   {"VertexSamplesAtLevelZero",
    "VERT DCL IN[0], POSITION\nDCL OUT[0], POSITION\nDCL SAMP[0]\n"
    "DCL RES[0], TYPED, 2D, FLOAT\nDCL RES[1], TYPED, BUFFER, FLOAT\nDCL TEMP[0]\n"
    "0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]\n1: LOAD TEMP[0], TEMP[0], RES[1]\n"
    "2: MOV OUT[0], TEMP[0]\n3: RET\n"},
   {"VertexSamplesWithBiasAndComparisonAtTheirLevels",
    "VERT DCL IN[0], POSITION\nDCL OUT[0], POSITION\nDCL SAMP[0]\nDCL SAMP[1]\n"
    "DCL RES[0], TYPED, 2D, FLOAT\nDCL RES[1], TYPED, CUBE, FLOAT\nDCL TEMP[0..1]\n"
    "0: SAMPLE_B TEMP[0], IN[0], RES[0], SAMP[0], IN[0].wwww\n"
    "1: SAMPLE_B TEMP[1], IN[0], RES[1], SAMP[0], IN[0].zzzz\n"
    "2: SAMPLE_C TEMP[0].x, IN[0], RES[0], SAMP[1], IN[0].zzzz\n"
    "3: SAMPLE_C TEMP[1].y, IN[0], RES[1], SAMP[1], IN[0].wwww\n"
    "4: ADD OUT[0], TEMP[0], TEMP[1]\n5: RET\n"},
   {"GeometryReadsEveryVertex",
    "GEOM DCL IN[][3][0], POSITION\nDCL IN[][3][1].xy, GENERIC[1]\nDCL OUT[0], POSITION\n"
    "DCL OUT[1].xy, GENERIC[1]\nDCL TEMP[0]\nPROPERTY GS_INPUT_PRIMITIVE TRIANGLE\n"
    "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\nPROPERTY GS_MAX_OUTPUT_VERTICES 3\n"
    "0: MOV OUT[0], IN[0][0]\n1: MOV OUT[1].xy, IN[0][1]\n2: EMIT_STREAM STREAM[0]\n"
    "3: ADD TEMP[0], IN[1][0], IN[2][0].yxwz\n4: MOV OUT[0], TEMP[0]\n"
    "5: MOV OUT[1].xy, IN[2][1]\n6: EMIT_STREAM STREAM[0]\n7: CUT_STREAM STREAM[0]\n8: RET\n"},
   {"PixelDepthAndDerivatives",
    "FRAG DCL IN[0], POSITION, LINEAR\nDCL IN[1].xy, GENERIC[0], PERSPECTIVE_CENTROID\n"
    "DCL OUT[0], COLOR\nDCL OUTDEPTH[0]\nDCL TEMP[0]\n"
    "0: DDX TEMP[0], IN[1].xyxy\n1: DERIV_RTY_FINE TEMP[0].zw, IN[0]\n"
    "2: MOV OUT[0], TEMP[0]\n3: MOV OUTDEPTH[0].x, IN[0].z\n4: RET\n"},
};

/* The option sets that change the code that is written. */
Inputs
OptionSet(uint32_t n)
{
   // Set 0 is the plain one, with nothing but the defaults of Inputs, and the callers run sets 0
   // to 3. A further set needs a case here and a higher bound in each of those loops.
   Inputs in;
   switch (n) {
   case 1:
      // Set 1 turns on the three alternative ways of writing moves, rounding and negation
      // together. They change which instructions are chosen, so the programs with MOVC, FLR, CEIL
      // and negated sources are the ones that exercise it.
      in.options.movcByMasks = 1;
      in.options.flushBeforeRounding = 1;
      in.options.negateAsSubtraction = 1;
      break;
   case 2:
      // Set 2 covers the conversions and the discard: the programs with F2I, F2U and DISCARDC_NZ
      // come out differently here from set 0.
      in.options.explicitFloatToIntClamp = 1;
      in.options.nvidiaClamp = 1;
      in.options.demoteAvailable = 1;
      break;
   case 3:
      in.options.floatControls = 1;
      // Internal sizes count vec4 registers: with 8, CONST[0] to CONST[7] exist and CONST[8] is
      // refused, as the row ConstantPastItsBuffer shows.
      in.bindings.internalSizes[URGO2SPIRV_CB_FLOAT] = 8;
      in.bindings.internalSizes[URGO2SPIRV_CB_INT] = 2;
      break;
   default:
      break;
   }
   return in;
}

TEST_F(Urgo2SpirvTest, ProgramsGiveValidModulesUnderEveryOptionSet)
{
   // The full product of programs and option sets. A program that is scanned and gives a module
   // under one set has to do so under the other three too, since the options choose how code is
   // written and not what is accepted.
   for (const auto &p : kPrograms) {
      for (uint32_t set = 0; set < 4; set++) {
         SCOPED_TRACE(std::string(p.name) + " options " + std::to_string(set));
         Inputs in = OptionSet(set);
         // Set after OptionSet so that it holds for all four sets: VertexArithmetic reads CONST[0]
         // to CONST[2], and with a size of 0 those registers would lie past the buffer.
         in.bindings.internalSizes[URGO2SPIRV_CB_FLOAT] = 8;
         Translation t = TranslateText(p.text, in);
         ASSERT_TRUE(t.scanned);
         // An ASSERT, so a missing module ends the whole test at that row, while a module that
         // fails validation is reported and the loop goes on to the next set.
         ASSERT_FALSE(t.words.empty());
         EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
         EXPECT_TRUE(PassesLibrary(t.words));
      }
   }
}

TEST_F(Urgo2SpirvTest, BuiltInShadersGiveValidModules)
{
   const struct {
      const char *name;
      // Each generator returns a program that the caller has to release with UrgoProgram_Free. A
      // null return is a failure of the generator and is checked before the translation.
      uint32_t *(*make)(void);
   } rows[] = {
      {"BlitVS", UrgoShaders_BlitVS},
      {"TransformVS", UrgoShaders_TransformVS},
      {"ConstantColorPS", UrgoShaders_ConstantColorPS},
      {"ConstantColor8PS", UrgoShaders_ConstantColor8PS},
      {"Blit2D", UrgoShaders_Blit2D},
      {"Blit3D", UrgoShaders_Blit3D},
      {"Blit2DArray", UrgoShaders_Blit2DArray},
      {"BlitCube", UrgoShaders_BlitCube},
      {"TextureLookupPS", UrgoShaders_TextureLookupPS},
      {"Minify8PS", UrgoShaders_Minify8PS},
      {"ColorKeyPS", UrgoShaders_ColorKeyPS},
      {"DualSamplePS", UrgoShaders_DualSamplePS},
      {"LoadDepthPS", UrgoShaders_LoadDepthPS},
      {"HullPassthrough", UrgoShaders_HullPassthrough},
      {"DomainPassthrough", UrgoShaders_DomainPassthrough},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      uint32_t *program = r.make();
      ASSERT_NE(program, nullptr);
      Inputs in;
      // Generous on purpose, since these programs read their parameters from internal float
      // constants and the table does not say how many each needs. The test is about valid modules,
      // not about sizes.
      in.bindings.internalSizes[URGO2SPIRV_CB_FLOAT] = 64;
      Translation t = TranslateWords(program, in);
      UrgoProgram_Free(program);
      ASSERT_TRUE(t.scanned);
      ASSERT_FALSE(t.words.empty());
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
   }
}

TEST_F(Urgo2SpirvTest, BarriersTakeTheirScopeAndSemanticsFromTheFlags)
{
   const struct {
      const char *name;
      uint32_t stage;
      // A row's flags combine these bits: 0xC is bit 2 with bit 3, group-shared memory with thread
      // synchronisation, and 0x6 is bit 1 with bit 2 and no threads. Bit 3 decides the
      // instruction: with it the row expects OpControlBarrier, without it OpMemoryBarrier.
      uint32_t flags;   /* _UGLOBAL, _UGROUP, _G, _T from bit 0 */
      uint32_t opcode;
      // Scopes are SPIR-V's: 1 Device, 2 Workgroup, 4 Invocation. Semantics add up from 0x8 for
      // acquire and release, 0x40 for uniform memory, 0x100 for workgroup memory and 0x800 for
      // image memory. So 0x108 covers shared memory alone, 0x848 the UAVs, and 0x948 both.
      std::vector<uint32_t> values;   /* scope, semantics */
   } rows[] = {
      {"GroupSharedWithThreads", URGO_STAGE_COMP, 0xC, SpvOpControlBarrier, {2, 0x108}},
      {"GlobalMemoryOnly", URGO_STAGE_COMP, 0x1, SpvOpMemoryBarrier, {1, 0x848}},
      {"GroupUAVsAndShared", URGO_STAGE_COMP, 0x6, SpvOpMemoryBarrier, {2, 0x948}},
      {"NoMemory", URGO_STAGE_COMP, 0x8, SpvOpControlBarrier, {4, 0}},
      /* Control points share no group memory, and their UAV orders take the device scope. */
      {"HullGroupSharedWithThreads", URGO_STAGE_HULL, 0xC, SpvOpControlBarrier, {4, 0}},
      {"HullGroupUAVsWithThreads", URGO_STAGE_HULL, 0xA, SpvOpControlBarrier, {1, 0x848}},
      {"HullEverythingWithThreads", URGO_STAGE_HULL, 0xF, SpvOpControlBarrier, {1, 0x848}},
      {"HullGroupUAVsAndShared", URGO_STAGE_HULL, 0x6, SpvOpMemoryBarrier, {1, 0x848}},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // The program is one SYNC and an end, written through the emitter so that the raw flag bits
      // can be chosen row by row. UrgoShaders_Finish hands over the finished program, which is
      // released right after the translation.
      UrgoEmitContext *ctx = UrgoEmit_Create(r.stage);
      UrgoInstExtras x = {};
      // Both members are needed: the flags are carried beside the opcode as extra flags, and
      // hasExtraFlags says that they are there.
      x.hasExtraFlags = 1;
      x.extraFlags = r.flags;
      UrgoEmit_EndInst(ctx, UrgoEmit_BeginInst(ctx, URGO_OP_SYNC, 0, 0, 0, 0, x));
      UrgoShaders_End(ctx);
      uint32_t *program = UrgoShaders_Finish(ctx);
      ASSERT_NE(program, nullptr);
      Translation t = TranslateWords(program, Inputs());
      UrgoProgram_Free(program);
      ASSERT_FALSE(t.words.empty());
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      /* The constants the barrier names, by id. */
      std::map<uint32_t, uint32_t> constants;
      // A first walk collects the constants, because a barrier names its scope and semantics by
      // the ids of constants and not by value. The operands of OpConstant are the type, the result
      // id and then the value.
      for (const Inst &in : spirvtest::Walk(t.words)) {
         if (in.opcode == SpvOpConstant) {
            constants[in.ops[1]] = in.ops[2];
         }
      }
      // Without this flag a module that holds no barrier at all would pass, because the checks in
      // the loop would not run.
      bool found = false;
      for (const Inst &in : spirvtest::Walk(t.words)) {
         if (in.opcode != r.opcode) {
            continue;
         }
         found = true;
         // OpControlBarrier has the execution scope in front of the memory scope and the
         // semantics, OpMemoryBarrier starts with the memory scope. The index of the memory scope
         // is therefore 1 for the first and 0 for the second.
         size_t first = r.opcode == SpvOpControlBarrier ? 1 : 0;
         if (first == 1) {
            EXPECT_EQ(constants[in.ops[0]], 2u);   /* execution scope Workgroup */
         }
         EXPECT_EQ(constants[in.ops[first]], r.values[0]);
         EXPECT_EQ(constants[in.ops[first + 1]], r.values[1]);
      }
      EXPECT_TRUE(found);
   }
}

/* Operand words of every instruction of an opcode, in module order. */
std::vector<std::vector<uint32_t>>
All(const std::vector<uint32_t> &words, uint32_t opcode)
{
   // The opcode is not part of the returned words, so index 0 is the first operand. For
   // instructions with a result type that is the type, with the result id at index 1; for OpType
   // instructions index 0 is the result id; for OpDecorate it is the target. The tests below index
   // by these positions.
   std::vector<std::vector<uint32_t>> out;
   for (const Inst &in : spirvtest::Walk(words)) {
      if (in.opcode == opcode) {
         out.push_back(in.ops);
      }
   }
   return out;
}

TEST_F(Urgo2SpirvTest, VertexMovRetHasTheFixedPreamble)
{
   // This program needs no feature beyond the basic ones, so what comes before its entry point is
   // what the translator writes in front of a plain vertex shader. A capability added there on
   // purpose has to be added to the list below in the same place.
   Translation t = TranslateText(kPrograms[0].text, Inputs());
   ASSERT_FALSE(t.words.empty());
   EXPECT_EQ(t.words[0], SPIRV_MAGIC);
   EXPECT_EQ(t.words[1], SPIRV_VERSION_1_3);
   EXPECT_EQ(t.words[2], SPIRV_GENERATOR);
   std::vector<Inst> insts = spirvtest::Walk(t.words);
   /* bound: above every id in the module */
   EXPECT_GT(t.words[3], 1u);
   // Compared by value and by order, so the test fails when a capability is moved as well as when
   // one is missing or new.
   const uint32_t caps[] = {1, 45, 47, 25, 50, 32, 33, 4427};
   // Eleven is what the checks below index: eight capabilities, the import, the memory model and
   // the entry point. Asserting it first keeps insts[10] inside the vector.
   ASSERT_GE(insts.size(), 11u);
   for (size_t i = 0; i < 8; i++) {
      EXPECT_EQ(insts[i].opcode, (uint32_t)SpvOpCapability);
      EXPECT_EQ(insts[i].ops[0], caps[i]) << i;
   }
   EXPECT_EQ(insts[8].opcode, (uint32_t)SpvOpExtInstImport);
   // The first operand is the result id and the string begins at the second. SPIR-V packs a string
   // four bytes to a word with a closing zero byte, so it can be read in place as a C string.
   EXPECT_EQ(std::string(reinterpret_cast<const char *>(&insts[8].ops[1])), "GLSL.std.450");
   EXPECT_EQ(insts[9].opcode, (uint32_t)SpvOpMemoryModel);
   // Logical addressing (0) with the GLSL450 memory model (1).
   EXPECT_EQ(insts[9].ops, (std::vector<uint32_t>{0, 1}));
   ASSERT_EQ(insts[10].opcode, (uint32_t)SpvOpEntryPoint);
   EXPECT_EQ(insts[10].ops[0], 0u);   /* Vertex */
   EXPECT_EQ(insts[10].ops[1], 1u);   /* main is id 1 */
   EXPECT_EQ(std::string(reinterpret_cast<const char *>(&insts[10].ops[2])), "main");
   std::string dis = spirvtest::Disassemble(t.words);
   // The number is the 7 that TranslateWords passes as the shader number.
   EXPECT_NE(dis.find("OpString \"Nelvor URGO Translator (shader 7)\""), std::string::npos);
   EXPECT_NE(dis.find("OpString \"VERT\""), std::string::npos);
   EXPECT_NE(dis.find("BuiltIn Position"), std::string::npos);
}

TEST_F(Urgo2SpirvTest, ExecutionModesFollowTheProperties)
{
   const struct {
      const char *name;
      const char *text;
      // Searched in the disassembly, where %1 is main: the translator gives the entry point id 1,
      // which VertexMovRetHasTheFixedPreamble checks.
      const char *mode;
      bool logsLimit;
   } rows[] = {
      {"ComputeWithoutGroupSizeRunsOneThread", "COMP DCL TEMP[0]\n0: RET\n",
       "OpExecutionMode %1 LocalSize 1 1 1", false},
      {"ComputeGroupSize", "COMP PROPERTY THREAD_GROUP_COUNT 8, 4, 2\n0: RET\n",
       "OpExecutionMode %1 LocalSize 8 4 2", false},
      {"GeometryOutputVerticesAreCappedAtTheLimit",
       "GEOM PROPERTY GS_INPUT_PRIMITIVE TRIANGLE\n"
       "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\n"
       "PROPERTY GS_MAX_OUTPUT_VERTICES 1024\n0: EMIT_STREAM STREAM[0]\n1: RET\n",
       "OpExecutionMode %1 OutputVertices 256", true},
      {"EarlyFragmentTests", "FRAG PROPERTY FORCE_EARLY_DEPTH_STENCIL\n0: RET\n",
       "OpExecutionMode %1 EarlyFragmentTests", false},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // Moved for each row, because only one row may log the limit: without this the line of the
      // geometry row would still be found for the row after it.
      mark = log->lines.size();
      Translation t = TranslateText(r.text, Inputs());
      ASSERT_FALSE(t.words.empty());
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      std::string dis = spirvtest::Disassemble(t.words);
      EXPECT_NE(dis.find(r.mode), std::string::npos) << dis;
      // Compared with the row's flag in both directions: the capped row has to log the line and
      // the others must not. The two numbers are the 1024 that the row asks for and the 256 of
      // Inputs.
      EXPECT_EQ(LoggedSince("urgo2spirv: Geometry output vertices (1024) are greater than "
                            "device limits allow for geometry output vertices (256)"),
                r.logsLimit);
   }
}

/* A geometry shader writing eight whole outputs: 32 components a vertex. */
std::string
EightOutputGeometry(uint32_t maxVertices, bool twoStreams)
{
   // Output 0 is the position and outputs 1 to 7 are generics numbered from 0, so eight registers
   // of four components make the 32 that the log lines below name. Input is one point, so the
   // input array has length 1.
   std::string text = "GEOM DCL IN[][1][0], POSITION\nDCL OUT[0], POSITION\n";
   for (int r = 1; r < 8; r++) {
      text += "DCL OUT[" + std::to_string(r) + "], GENERIC[" + std::to_string(r - 1) + "]\n";
   }
   text += "PROPERTY GS_INPUT_PRIMITIVE POINT\nPROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, "
           "STREAM_0\n";
   // The second stream is declared but nothing is emitted on it. The declaration alone is what
   // doubles the budget in the test below.
   if (twoStreams) {
      text += "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_1\n";
   }
   text += "PROPERTY GS_MAX_OUTPUT_VERTICES " + std::to_string(maxVertices) + "\n";
   // Runs on over the moves, the emit and the return, so that the numbers in the text match the
   // positions of the instructions.
   int n = 0;
   for (int r = 0; r < 8; r++) {
      text += std::to_string(n++) + ": MOV OUT[" + std::to_string(r) + "], IN[0][0]\n";
   }
   text += std::to_string(n++) + ": EMIT_STREAM STREAM[0]\n";
   text += std::to_string(n++) + ": RET\n";
   return text;
}

TEST_F(Urgo2SpirvTest, GeometryOutputVerticesComeDownToTheOutputBudget)
{
   const struct {
      const char *name;
      uint32_t maxVertices;
      bool twoStreams;
      // The limit on vertices times components. With 1024 and 32 components a vertex, 1024 / 32 =
      // 32 vertices fit, so 256 comes down to 32 and exactly 32 stays. With two streams the limit
      // counts twice: 2048 / 32 = 64, so 48 stays and 256 comes down to 64. A budget of 0 lowers
      // nothing.
      uint32_t budget;
      uint32_t want;
      bool logged;
   } rows[] = {
      {"OverTheBudgetIsLowered", 256, false, 1024, 32, true},
      {"WithinTheBudgetStays", 32, false, 1024, 32, false},
      {"NoDeviceLimitLeavesItAlone", 256, false, 0, 256, false},
      {"TwoStreamsWithinTwiceTheBudgetStay", 48, true, 1024, 48, false},
      {"TwoStreamsPastTwiceTheBudgetTakeTwice", 256, true, 1024, 64, true},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      mark = log->lines.size();
      Inputs in;
      in.options.maxGeometryTotalOutputComponents = r.budget;
      Translation t = TranslateText(EightOutputGeometry(r.maxVertices, r.twoStreams), in);
      ASSERT_FALSE(t.words.empty());
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      std::string dis = spirvtest::Disassemble(t.words);
      // The line break closes the number, so that a wanted 32 is not found inside a longer number
      // that begins with the same digits.
      EXPECT_NE(dis.find("OpExecutionMode %1 OutputVertices " + std::to_string(r.want) + "\n"),
                std::string::npos)
         << dis;
      EXPECT_EQ(LoggedSince("Max GS vertices = " + std::to_string(r.maxVertices) + "\n"), r.logged);
      EXPECT_EQ(LoggedSince("Components/vertex = 32\n"), r.logged);
      // The line names the device's budget as given, not the doubled one, also for the row with
      // two streams.
      EXPECT_EQ(LoggedSince("Max components/invocation = " + std::to_string(r.budget) + "\n"),
                r.logged);
   }
}

TEST_F(Urgo2SpirvTest, InterfaceRunsAndInterpolation)
{
   const struct {
      const char *name;
      const char *text;
      // Text to look for in the disassembly. An entry with a brace is a pattern for the reader:
      // the loop below skips it, and the shape it describes is checked on the words after the
      // loop.
      std::vector<std::string> lines;
   } rows[] = {
      {"XYIsOneVec2AtItsLocation",
       "VERT DCL OUT[0], POSITION\nDCL OUT[3].xy, GENERIC[0]\nIMM FLT32 {1, 2, 3, 4}\n"
       "0: MOV OUT[3].xy, IMM[0]\n1: RET\n",
       {"OpDecorate %{out} Location 3", "%{out} = OpVariable %{ptr} Output"}},
      {"XZAreTwoScalarsAtComponentsZeroAndTwo",
       "VERT DCL OUT[0], POSITION\nDCL OUT[2].x, GENERIC[0]\nDCL OUT[2].z, GENERIC[1]\n"
       "0: RET\n",
       {"Location 2", "Component 2"}},
      {"LinearCentroidIsNoPerspectiveAndCentroid",
       "FRAG DCL IN[1], GENERIC[0], LINEAR_CENTROID\nDCL OUT[0], COLOR\n"
       "0: MOV OUT[0], IN[1]\n1: RET\n",
       {"NoPerspective", "Centroid"}},
      {"ConstantInputsAreFlat",
       "FRAG DCL IN[1], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[1]\n"
       "1: RET\n",
       {"Flat"}},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Translation t = TranslateText(r.text, Inputs());
      ASSERT_FALSE(t.words.empty());
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      std::string dis = spirvtest::Disassemble(t.words);
      for (const std::string &l : r.lines) {
         if (l.find('{') != std::string::npos) {
            continue;   /* checked by words below */
         }
         EXPECT_NE(dis.find(l), std::string::npos) << l << "\n" << dis;
      }
   }
   /* Word level: OUT[3].xy is one Output variable of a float vec2 at location 3. */
   Translation t = TranslateText(rows[0].text, Inputs());
   ASSERT_FALSE(t.words.empty());
   uint32_t var = 0;
   for (const auto &d : All(t.words, SpvOpDecorate)) {
      // A decoration with one literal has three words: the target, the decoration and the value.
      // The size is checked because decorations without a value, such as Flat, have two.
      if (d.size() == 3 && d[1] == SpvDecorationLocation && d[2] == 3) {
         var = d[0];
      }
   }
   ASSERT_NE(var, 0u);
   uint32_t ptrType = 0;
   for (const auto &v : All(t.words, SpvOpVariable)) {
      // From the location to the type in steps: the decorated id is a variable, its type a
      // pointer, and the pointer's third operand the type it points to. The storage class is
      // checked on the way, as it would be an input if the location belonged to one.
      if (v[1] == var) {
         EXPECT_EQ(v[2], (uint32_t)SpvStorageClassOutput);
         ptrType = v[0];
      }
   }
   uint32_t pointee = 0;
   for (const auto &p : All(t.words, SpvOpTypePointer)) {
      if (p[0] == ptrType) {
         pointee = p[2];
      }
   }
   bool vec2 = false;
   for (const auto &v : All(t.words, SpvOpTypeVector)) {
      // The operands of OpTypeVector are the id, the component type and the count, so this holds
      // when the variable points to a vector of exactly two components and not to a vec4 with
      // unused parts.
      vec2 |= v[0] == pointee && v[2] == 2;
   }
   EXPECT_TRUE(vec2);
}

TEST_F(Urgo2SpirvTest, PrivateInstructionsImportTheirSetOnlyWhenOn)
{
   for (bool on : {false, true}) {
      SCOPED_TRACE(on);
      Inputs in;
      in.options.privateInstructions = on;
      Translation t = TranslateText(kPrograms[0].text, in);
      ASSERT_FALSE(t.words.empty());
      bool imported = false;
      for (const auto &ops : All(t.words, SpvOpExtInstImport)) {
         // The first operand of the import is its id, and the name follows from the second word
         // on.
         imported |= std::string(reinterpret_cast<const char *>(&ops[1])) == "NVL.001";
      }
      EXPECT_EQ(imported, on);
      // spirv-val is asked about the module without the private set; with the set on, the import
      // itself is what is checked.
      if (!on) {
         EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      }
   }
}

TEST_F(Urgo2SpirvTest, DefaultSectionIsLoggedAndTranslationGoesOn)
{
   Translation t = TranslateText("COMP SECTION DEFAULT\n0: RET\n", Inputs());
   EXPECT_FALSE(t.words.empty());
   // The section is reported by number and then passed over, so the module is still written. The
   // mark from SetUp is enough here, since the test makes a single translation.
   EXPECT_TRUE(LoggedSince("urgo2spirv: Unimplemented URGO section 0"));
}

TEST_F(Urgo2SpirvTest, GuestConstantBuffersBindInOrder)
{
   // Registers 0 and 3 are declared with a gap between them. The bindings come out as 0 and 1, so
   // they are handed out in the order of the declarations and do not follow the register number.
   Translation t = TranslateText("FRAG DCL OUT[0], COLOR\nDCL TEMP[0]\nDCL CB[0][0..1]\nDCL CB[3][0]\n"
                                 "0: ADD TEMP[0], CB[0][1], CB[3][0]\n1: MOV OUT[0], TEMP[0]\n"
                                 "2: RET\n",
                                 Inputs());
   ASSERT_FALSE(t.words.empty());
   EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
   std::vector<uint32_t> sets, bindings;
   for (const auto &d : All(t.words, SpvOpDecorate)) {
      if (d.size() == 3 && d[1] == SpvDecorationDescriptorSet) {
         sets.push_back(d[2]);
      }
      if (d.size() == 3 && d[1] == SpvDecorationBinding) {
         bindings.push_back(d[2]);
      }
   }
   EXPECT_EQ(bindings, (std::vector<uint32_t>{0, 1}));
   // Both buffers lie in the one descriptor set that belongs to the pixel stage. The number is
   // asked from the translator's own function, so the test does not fix it.
   EXPECT_EQ(sets, (std::vector<uint32_t>(2, Urgo2Spirv_DescriptorSet(URGO_STAGE_FRAG))));
}

/* Binding of each UniformConstant variable, by the image Dim it points to. */
TEST_F(Urgo2SpirvTest, ResourcesBindFromTheirBasesAndOneDimensionIsTwo)
{
   const char *text = "FRAG DCL OUT[0], COLOR\nDCL SAMP[0]\nDCL RES[0], TYPED, 1D, FLOAT\n"
                      "DCL RES[1], TYPED, BUFFER, FLOAT\nDCL RES[2], TYPED, 2D, FLOAT\n"
                      "DCL TEMP[0]\n0: SAMPLE TEMP[0], TEMP[0], RES[0], SAMP[0]\n"
                      "1: LOAD TEMP[0], TEMP[0], RES[1]\n"
                      "2: SAMPLE TEMP[0], TEMP[0], RES[2], SAMP[0]\n3: MOV OUT[0], TEMP[0]\n"
                      "4: RET\n";
   // Runs the same program with separate images and samplers and with combined ones. The resource
   // bindings must be the same both ways; only the variable of the sampler comes and goes.
   for (bool combined : {false, true}) {
      SCOPED_TRACE(combined);
      Inputs in;
      // Far enough apart that a number tells which base it came from: images from 5, buffers from
      // 9, samplers from 12.
      in.bindings.bases[URGO2SPIRV_BASE_IMAGE] = 5;
      in.bindings.bases[URGO2SPIRV_BASE_BUFFER] = 9;
      in.bindings.bases[URGO2SPIRV_BASE_SAMPLER] = 12;
      // Bits 0 and 2 are the two resources the program samples, RES[0] and RES[2]. RES[1] is a
      // buffer read with LOAD and stays out of the mask.
      in.key.combinedSamplerMask = combined ? 0x5 : 0;
      Translation t = TranslateText(text, in);
      ASSERT_FALSE(t.words.empty());
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      std::map<uint32_t, uint32_t> binding, pointee, imageDim, sampledImage, varType;
      std::vector<uint32_t> vars;
      // No SPIR-V id is 0, so when the module declares no sampler type the comparison below
      // matches no variable.
      uint32_t samplerType = 0;
      // One walk gathers the pieces: a variable gives its pointer type, the pointer its pointee,
      // and the pointee is an image, a sampled image wrapping one, or a sampler. The third operand
      // of OpTypeImage is its Dim.
      for (const Inst &i : spirvtest::Walk(t.words)) {
         if (i.opcode == SpvOpDecorate && i.ops[1] == SpvDecorationBinding) {
            binding[i.ops[0]] = i.ops[2];
         } else if (i.opcode == SpvOpTypePointer) {
            pointee[i.ops[0]] = i.ops[2];
         } else if (i.opcode == SpvOpTypeImage) {
            imageDim[i.ops[0]] = i.ops[2];
         } else if (i.opcode == SpvOpTypeSampledImage) {
            sampledImage[i.ops[0]] = i.ops[1];
         } else if (i.opcode == SpvOpTypeSampler) {
            samplerType = i.ops[0];
         } else if (i.opcode == SpvOpVariable && i.ops[2] == SpvStorageClassUniformConstant) {
            vars.push_back(i.ops[1]);
            varType[i.ops[1]] = i.ops[0];
         }
      }
      /* (binding, Dim) of each resource variable; samplers as Dim 99. */
      std::vector<std::pair<uint32_t, uint32_t>> got;
      for (uint32_t v : vars) {
         // With combined samplers the pointee is a sampled image, so its Dim is found one step
         // further on, through the image type it wraps.
         uint32_t type = pointee[varType[v]];
         uint32_t dim = type == samplerType ? 99
                        : sampledImage.count(type) ? imageDim[sampledImage[type]]
                                                   : imageDim[type];
         got.push_back({binding[v], dim});
      }
      // In the order in which the variables are declared. The buffer between the two images does
      // not use up an image binding: RES[0] takes 5, RES[1] takes 9 from its own base, and RES[2]
      // takes 6. RES[0] is declared 1D but appears as Dim2D.
      std::vector<std::pair<uint32_t, uint32_t>> want = {
         {5, SpvDim2D}, {9, SpvDimBuffer}, {6, SpvDim2D}};
      if (!combined) {
         want.push_back({12, 99});
      }
      EXPECT_EQ(got, want);
   }
}

/* A compute program over every kind of memory it can name. */
const char kMemoryProgram[] =
   "COMP PROPERTY THREAD_GROUP_COUNT 4, 1, 1\nDCL INPUT_THREAD_ID[0].x\nDCL TEMP[0..2]\n"
   "DCL UAV[0], RAW\nDCL UAV[1], STRUCTURED, 12\nDCL UAV[2], TYPED, BUFFER, UINT\n"
   "DCL UAV[3], TYPED, 2D, SINT, GLC\nDCL RES[0], RAW\n"
   "IMM INT32 {0, 4, 8, 5}\n"
   "0: MOV TEMP[0], INPUT_THREAD_ID[0]\n"
   "1: LD_RAW TEMP[1].xz, TEMP[0].x, UAV[0].yyyy\n"
   "2: LD_STRUCTURED TEMP[2], TEMP[0].x, IMM[0].y, UAV[1]\n"
   "3: LD_RAW TEMP[2].y, IMM[0].z, RES[0].w\n"
   "4: STORE_RAW UAV[0].xy, TEMP[0].x, TEMP[1]\n"
   "5: STORE_STRUCTURED UAV[1].xyz, TEMP[0].x, IMM[0].x, TEMP[2]\n"
   "6: MOV TEMP[1], TEMP[2]\n7: MOV TEMP[2], TEMP[1]\n"
   "8: ATOMIC_IADD UAV[0], TEMP[0].x, IMM[0].w\n"
   "9: IMM_ATOMIC_UMAX TEMP[1].x, UAV[1], TEMP[0].xyyy, TEMP[2].x\n"
   "10: IMM_ATOMIC_CMP_EXCH TEMP[1].y, UAV[0], TEMP[0].x, IMM[0].x, IMM[0].w\n"
   "11: ATOMIC_IMIN UAV[3], TEMP[0].xyyy, TEMP[1].x\n"
   "12: IMM_ATOMIC_ALLOC TEMP[2].x, UAV[2]\n13: IMM_ATOMIC_CONSUME TEMP[2].y, UAV[2]\n"
   "14: LD_UAV_TYPED TEMP[2], TEMP[0].xxxx, UAV[2]\n"
   "15: STORE_UAV_TYPED UAV[3].xyzw, TEMP[0].xyyy, TEMP[2]\n"
   "16: STORE_UAV_TYPED UAV[2].xyzw, TEMP[0].xxxx, TEMP[1]\n17: RET\n";

Inputs
MemoryInputs()
{
   // The key for kMemoryProgram: four UAVs (0xF), of which 0, 1 and 2 are texel buffers (0x7) and
   // UAV 3 is a 2D image. These masks have to agree with the declarations in the text, and the
   // format of each UAV with the type it declares.
   Inputs in;
   in.key.uavMask = 0xF;
   in.key.uavFormats[0] = SVGA3D_R32_TYPELESS;
   in.key.uavFormats[1] = SVGA3D_R32_TYPELESS;
   in.key.uavFormats[2] = SVGA3D_R32_UINT;
   in.key.uavFormats[3] = SVGA3D_R32_SINT;
   in.key.texelBufferUAVMask = 0x7;
   // Bit 2 gives UAV 2 a counter, which IMM_ATOMIC_ALLOC and IMM_ATOMIC_CONSUME in the program
   // work on. It is the only counter, so it sits at the counter base, and the test finds it as
   // 'Binding 30'.
   in.key.uavCounterMask = 0x4;
   in.bindings.uavCounterBase = 30;
   return in;
}

TEST_F(Urgo2SpirvTest, BuffersSharedMemoryAndAtomicsGiveValidModules)
{
   Translation t = TranslateText(kMemoryProgram, MemoryInputs());
   ASSERT_TRUE(t.scanned);
   ASSERT_FALSE(t.words.empty());
   EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
   EXPECT_TRUE(PassesLibrary(t.words));
   std::string dis = spirvtest::Disassemble(t.words);
   // One piece for each kind of access: atomics on image texels are made through
   // OpImageTexelPointer, 'Binding 30' shows that the counter was declared, and the local size
   // comes from the THREAD_GROUP_COUNT of the text.
   for (const char *piece : {"OpAtomicIAdd", "OpAtomicUMax", "OpAtomicCompareExchange",
                             "OpAtomicSMin", "OpAtomicISub", "OpImageTexelPointer",
                             "Coherent", "Binding 30", "LocalSize 4 1 1"}) {
      EXPECT_NE(dis.find(piece), std::string::npos) << piece;
   }
}

// Takes the operand by value and returns the changed copy, so a declared operand can be used
// several times with different masks. Swizzled does the same for sources.
UrgoOperand
Masked(UrgoOperand op, uint32_t mask)
{
   op.writeMask = mask;
   return op;
}

UrgoOperand
Swizzled(UrgoOperand op, uint32_t swizzle)
{
   op.swizzle = swizzle;
   return op;
}

/* Shared memory, raw and structured, through stores, loads and atomics. */
TEST_F(Urgo2SpirvTest, SharedMemoryGivesValidModules)
{
   // Built through the emitter like a generator would do it. Memory 0 is raw and memory 1
   // structured, and the four accesses that follow cover a store, two loads and an atomic that
   // returns the old value.
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_COMP);
   UrgoOperand raw = UrgoEmit_DeclareSharedMemoryRaw(ctx, 0, 256);
   UrgoOperand structured = UrgoEmit_DeclareSharedMemoryStructured(ctx, 1, 12, 8);
   uint32_t base = UrgoEmit_AllocTemps(ctx, 2);
   UrgoOperand t0 = UrgoEmit_Temp(base), t1 = UrgoEmit_Temp(base + 1);
   UrgoOperand id = UrgoEmit_ThreadIdInGroup(ctx, 0x1);
   // Picked apart by the swizzles below: component 1 is 4, component 2 is 8 and component 3 is 5.
   const int32_t values[4] = {0, 4, 8, 5};
   UrgoOperand imm = UrgoEmit_ImmInt(ctx, values, 4);
   UrgoInstExtras none = {};
   UrgoShaders_Mov(ctx, t0, id);
   // The thread id was written to t0 by the move above; replicating its x gives the byte address
   // for the raw accesses.
   UrgoOperand x = Swizzled(t0, URGO_SWIZZLE(0, 0, 0, 0));
   const UrgoOperand storeSrc[2] = {x, t1};
   // Mask 0x3 writes x and y, that is two words in a row from the address on.
   UrgoOperand rawX = Masked(raw, 0x3);
   UrgoEmit_Inst(ctx, URGO_OP_STORE_RAW, 1, &rawX, 2, storeSrc, none);
   // Order of the sources: element index, byte offset within the element, then the memory. So this
   // reads from element 4 at byte 8 into t1.
   const UrgoOperand ldSrc[3] = {Swizzled(imm, URGO_SWIZZLE(1, 1, 1, 1)),
                                 Swizzled(imm, URGO_SWIZZLE(2, 2, 2, 2)), structured};
   UrgoEmit_Inst(ctx, URGO_OP_LD_STRUCTURED, 1, &t1, 3, ldSrc, none);
   // An atomic that returns the old value has two destinations, the register for that value first
   // and the memory second. The address is a pair, element index in x and byte offset in y, and
   // the amount added is 5.
   const UrgoOperand atomDst[2] = {Masked(t1, 0x1), structured};
   const UrgoOperand atomSrc[2] = {Swizzled(t0, URGO_SWIZZLE(0, 1, 1, 1)),
                                   Swizzled(imm, URGO_SWIZZLE(3, 3, 3, 3))};
   UrgoEmit_Inst(ctx, URGO_OP_IMM_ATOMIC_IADD, 2, atomDst, 2, atomSrc, none);
   const UrgoOperand ldRaw[2] = {x, Swizzled(raw, URGO_SWIZZLE(1, 1, 1, 1))};
   UrgoEmit_Inst(ctx, URGO_OP_LD_RAW, 1, &t0, 2, ldRaw, none);
   UrgoShaders_End(ctx);
   uint32_t *program = UrgoShaders_Finish(ctx);
   ASSERT_NE(program, nullptr);
   Translation t = TranslateWords(program, Inputs());
   UrgoProgram_Free(program);
   ASSERT_TRUE(t.scanned);
   ASSERT_FALSE(t.words.empty());
   EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
   std::string dis = spirvtest::Disassemble(t.words);
   EXPECT_NE(dis.find("Workgroup"), std::string::npos);
   EXPECT_NE(dis.find("OpAtomicIAdd"), std::string::npos);
   /* every shared-memory address goes through the clamp */
   EXPECT_EQ(spirvtest::CountOp(t.words, SpvOpExtInst) >= 4, true);
}

TEST_F(Urgo2SpirvTest, UAVsTheTranslatorCannotTakeGiveNoModule)
{
   const struct {
      const char *name;
      // Goes into the key, beside the FLOAT type that both texts declare. The first row fails on
      // the format itself. In the second the format is one that can be stored to, but an integer
      // atomic cannot work on a float image.
      uint32_t format0;
      const char *text;
   } rows[] = {
      {"FormatOutsideTheTable", 1 /* X8R8G8B8 */,
       "COMP DCL UAV[0], TYPED, 2D, FLOAT\nDCL TEMP[0]\n"
       "0: STORE_UAV_TYPED UAV[0].xyzw, TEMP[0], TEMP[0]\n1: RET\n"},
      {"AtomicOnAFloatUAV", SVGA3D_R32_FLOAT,
       "COMP DCL UAV[0], TYPED, 2D, FLOAT\nDCL TEMP[0]\n"
       "0: ATOMIC_IADD UAV[0], TEMP[0].xyyy, TEMP[0].x\n1: RET\n"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Inputs in;
      in.key.uavMask = 1;
      in.key.uavFormats[0] = (uint8_t)r.format0;
      Translation t = TranslateText(r.text, in);
      // The scan has to accept both programs, because it does not see the key. This makes sure
      // that the refusal comes from the translator.
      ASSERT_TRUE(t.scanned);
      EXPECT_TRUE(t.words.empty());
   }
}

/*
 * Doubles without Float64 are converted to floats and back on 64-bit
 * integers; IMM[1] holds the raw words of two doubles or of two floats.
 */
TEST_F(Urgo2SpirvTest, EmulatedDoubleConversionsOnLavapipe)
{
   // Copies the bytes of the double, so the expected words can be written from the numbers they
   // stand for.
   auto bits = [](double d) {
      uint64_t b;
      memcpy(&b, &d, 8);
      return b;
   };
   // Writes two doubles as four INT32 values, the low word of each first, as the registers hold
   // them. The words go through int32_t because the text takes signed decimals: the high word of
   // -2.0 is 0xC0000000 and is written as -1073741824.
   auto imm = [](uint64_t a, uint64_t b) {
      return "INT32 {" + std::to_string((int32_t)(uint32_t)a) + ", " +
             std::to_string((int32_t)(uint32_t)(a >> 32)) + ", " +
             std::to_string((int32_t)(uint32_t)b) + ", " +
             std::to_string((int32_t)(uint32_t)(b >> 32)) + "}";
   };
   // DTOF writes only x and y here, so the register is zeroed first. That is why the last two
   // wanted words of these rows are 0.
   const char *toFloat = "0: MOV TEMP[0], IMM[0]\n1: DTOF TEMP[0].xy, IMM[1]\n";
   const char *toDouble = "0: FTOD TEMP[0], IMM[1]\n";
   // The bit pattern just below that of 2.0, with the whole mantissa set. Rounded to a float, the
   // mantissa overflows and must raise the exponent, which gives 0x40000000, or 2.0f.
   const uint64_t largestBelowTwo = bits(2.0) - 1;
   const struct {
      const char *name;
      std::string imm;
      const char *body;
      // The tie row shows the rounding: 1 + 2^-24 lies halfway between 0x3f800000 and 0x3f800001
      // and goes to the even first one, and 1 + 3 * 2^-24 lies halfway between 0x3f800001 and
      // 0x3f800002 and goes to the even second one. Rounding ties upwards would give 0x3f800001
      // for the first.
      std::vector<uint32_t> want;
   } rows[] = {
      {"OneAndMinusTwo", imm(bits(1.0), bits(-2.0)), toFloat, {0x3f800000u, 0xc0000000u, 0, 0}},
      {"NaNStaysNaNInfinityStaysInfinity", imm(0x7ff8000000000000ull, 0xfff0000000000000ull),
       toFloat, {0x7fffffffu, 0xff800000u, 0, 0}},
      {"DenormalsGiveZero", imm(0x000fffffffffffffull, 1), toFloat, {0, 0, 0, 0}},
      {"TieRoundsToEven", imm(bits(1.0 + 0x1p-24), bits(1.0 + 3 * 0x1p-24)), toFloat,
       {0x3f800000u, 0x3f800002u, 0, 0}},
      {"LargestBelowTwoCarriesIntoTheExponent", imm(largestBelowTwo, bits(-1.5)), toFloat,
       {0x40000000u, 0xbfc00000u, 0, 0}},
      {"OutOfFloatRangeGivesInfinityAndZero", imm(bits(-0x1p128), bits(0x1p-127)), toFloat,
       {0xff800000u, 0, 0, 0}},
      {"FloatsBecomeExactDoubles", "FLT32 {1.5, -2.0, 0, 0}", toDouble,
       {0, (uint32_t)(bits(1.5) >> 32), 0, (uint32_t)(bits(-2.0) >> 32)}},
      {"FloatInfinityAndDenormal", "INT32 {2139095040, 1, 0, 0}", toDouble,
       {0, 0x7ff00000u, 0, 0}},
      {"AddInFloatPrecision", imm(bits(1.5), bits(-4.0)),
       "0: DADD TEMP[0], IMM[1], IMM[1]\n",
       {0, (uint32_t)(bits(3.0) >> 32), 0, (uint32_t)(bits(-8.0) >> 32)}},
      {"SaturateThroughFloats", imm(bits(1.5), bits(0.25)), "0: DMOV_SAT TEMP[0], IMM[1]\n",
       {0, (uint32_t)(bits(1.0) >> 32), 0, (uint32_t)(bits(0.25) >> 32)}},
   };
   /* No row ends in -0.0: lavapipe stores a moved -0.0 as +0.0 on any path. */
   nvltest::VkCompute vk;
   ASSERT_TRUE(vk.error.empty()) << vk.error;
   // The conversions are done on 64-bit integers, so without that device feature the modules could
   // not run. The test is then reported as skipped, not as passed.
   if (!vk.shaderInt64) {
      GTEST_SKIP() << "lavapipe reports no shaderInt64";
   }
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // IMM[0] holds zeros for the store address and for clearing, and the row's values become
      // IMM[1]. The store is numbered 9 whatever the length of the body: the numbers in the text
      // may leave gaps.
      std::string text = std::string("COMP DCL UAV[0], RAW\nDCL TEMP[0..2]\n"
                                     "IMM INT32 {0, 0, 0, 0}\nIMM ") +
                         r.imm + "\n" + r.body +
                         "9: STORE_RAW UAV[0].xyzw, IMM[0].x, TEMP[0]\n10: RET\n";
      Inputs in;
      in.key.uavMask = 1;
      in.key.uavFormats[0] = SVGA3D_R32_TYPELESS;
      in.key.texelBufferUAVMask = 1;
      in.bindings.bases[URGO2SPIRV_BASE_TEXEL_UAV] = 3;
      // Only int64 is turned on; float64 stays off, and that is what makes the translator take the
      // emulated path even on a device that has real doubles.
      in.options.int64 = 1;
      Translation t = TranslateText(text, in);
      ASSERT_FALSE(t.words.empty()) << text;
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      EXPECT_TRUE(PassesLibrary(t.words));
      // The buffer sits at binding 3 to match the texel UAV base. Its first word starts as
      // 0xdeadbeef, so a row that expects 0 there fails when the store did not happen.
      std::vector<nvltest::VkComputeBuffer> buffers = {{3, false, {0xdeadbeef, 0, 0, 0}}};
      ASSERT_TRUE(vk.Run(t.words, buffers)) << vk.error;
      ASSERT_EQ(buffers[0].words.size(), 4u);
      for (uint32_t k = 0; k < 4; k++) {
         EXPECT_EQ(buffers[0].words[k], r.want[k]) << "word " << k;
      }
   }
}

/* Doubles declare their types and capability only where the program uses them. */
TEST_F(Urgo2SpirvTest, DoubleTypesAndCapabilityFollowUse)
{
   // Two programs tell use from availability: one adds doubles, the other only moves a register.
   // With both features on, the second must declare neither.
   const char *doubles = "COMP DCL TEMP[0]\nIMM DOUBLE {1.5, 2.5}\n"
                         "0: DADD TEMP[0], IMM[0], IMM[0]\n1: RET\n";
   const char *plain = "COMP DCL TEMP[0]\n0: MOV TEMP[0], TEMP[0]\n1: RET\n";
   const struct {
      const char *name;
      const char *text;
      bool float64, int64;
      // Whether a module is expected at all, and which capabilities it declares. Doubles need one
      // of the two features: Float64 directly, or Int64 for the emulation. With both on the
      // program declares both, and with neither it is refused.
      bool module, capFloat64, capInt64;
   } rows[] = {
      {"DoublesWithFloat64", doubles, true, false, true, true, false},
      {"DoublesWithFloat64AndInt64", doubles, true, true, true, true, true},
      {"NoDoublesDeclareNeither", plain, true, true, true, false, false},
      {"DoublesWithInt64AloneAreEmulated", doubles, false, true, true, false, true},
      {"DoublesWithNeitherGiveNoModule", doubles, false, false, false, false, false},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Inputs in;
      in.options.float64 = r.float64;
      in.options.int64 = r.int64;
      Translation t = TranslateText(r.text, in);
      ASSERT_TRUE(t.scanned);
      // An ASSERT in both directions, so the checks below do not run on a module the row did not
      // expect.
      ASSERT_EQ(!t.words.empty(), r.module);
      if (!r.module) {
         continue;
      }
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      std::string dis = spirvtest::Disassemble(t.words);
      EXPECT_EQ(dis.find("OpCapability Float64") != std::string::npos, r.capFloat64) << dis;
      EXPECT_EQ(dis.find("OpCapability Int64") != std::string::npos, r.capInt64) << dis;
      // The 64-bit float type has to come and go with its capability: in the emulated case no such
      // type may be left in the module.
      EXPECT_EQ(dis.find("OpTypeFloat 64") != std::string::npos, r.capFloat64) << dis;
   }
}

/*
 * Hull and domain shaders. The hull programs run their phases as functions
 * called from main; the interface is read from the disassembly.
 */
const char kHullDecls[] =
   "HULL\nSECTION HS_DECLS\nPROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
   "PROPERTY OUTPUT_CONTROL_POINT_COUNT 3\nPROPERTY TESS_DOMAIN TRI\n"
   "PROPERTY TESS_PARTITIONING FRACTIONAL_ODD\nPROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CCW\n"
   "DCL INPUT_CONTROL_POINT[3][0]\nDCL INPUT_CONTROL_POINT[3][1].xy\n";

// Follows kHullDecls in the text. The instruction numbers run on through the phases, and each
// phase ends with its own RET. The fork phase runs three times and the join phase reads a patch
// constant that the fork phase wrote. Registers 4 and 5 are the plain patch constants; registers 0
// to 3 are tessellation levels.
const char kHullAllPhases[] =
   "SECTION HS_CONTROL_POINT_PHASE\nDCL OUT[0]\nDCL OUT[1].xy\nDCL TEMP[0..1]\n"
   "DCL OUTPUT_CONTROL_POINT_ID[0]\n"
   "0: MOV TEMP[0], INPUT_CONTROL_POINT[2][0]\n1: ADD OUT[0], TEMP[0], INPUT_CONTROL_POINT[1][0]\n"
   "2: MOV OUT[1].xy, OUTPUT_CONTROL_POINT_ID[0].xxxx\n3: RET\n"
   "SECTION HS_FORK_PHASE\nPROPERTY HS_FORK_INSTANCE_COUNT 3\nDCL INPUT_FORK_INSTANCE_ID[0]\n"
   "DCL OUT[0].x, FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR\nDCL OUT[1].x, FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR[1]\n"
   "DCL OUT[2].x, FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR[2]\nDCL TEMP[0]\n"
   "4: ADD TEMP[0], OUTPUT_CONTROL_POINT[0][0], INPUT_FORK_INSTANCE_ID[0].xxxx\n"
   "5: MOV OUT[0].x, TEMP[0].x\n6: MOV OUT[1].x, TEMP[0].y\n7: MOV OUT[2].x, TEMP[0].z\n8: RET\n"
   "SECTION HS_JOIN_PHASE\nDCL OUT[3].x, FINAL_TRI_INSIDE_TESSFACTOR[3]\n"
   "DCL OUT[4].xy, GENERIC[4]\nDCL OUT[5], GENERIC[5]\nDCL TEMP[0]\n"
   "9: MOV TEMP[0], INPUT_PATCH_CONSTANT[0]\n10: MOV OUT[3].x, TEMP[0].x\n"
   "11: MOV OUT[4].xy, INPUT_CONTROL_POINT[0][1]\n12: MOV OUT[5], TEMP[0]\n13: RET\n14: END\n";

// Also follows kHullDecls. It has no control point phase, so the control points have to be handed
// on unchanged, and it writes two levels but no plain patch constant.
const char kHullForkOnly[] =
   "SECTION HS_FORK_PHASE\nDCL OUT[0].x, FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR\n"
   "DCL OUT[1].x, FINAL_TRI_INSIDE_TESSFACTOR[1]\nIMM FLT32 {4, 2, 0, 0}\n"
   "0: MOV OUT[0].x, IMM[0].xxxx\n1: MOV OUT[1].x, IMM[0].yyyy\n2: RET\n3: END\n";

// The word QUAD first appears in TESS_DOMAIN, ahead of the level names that contain it too. The
// test that tries the other domains replaces that first one, so keep the property in front of
// those declarations.
const char kDomain[] =
   "DOMA DCL INPUT_DOMAIN_POINT[0].xyz\nPROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
   "PROPERTY TESS_DOMAIN QUAD\nDCL INPUT_CONTROL_POINT[3][0]\n"
   "DCL INPUT_PATCH_CONSTANT[0].x, FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR\n"
   "DCL INPUT_PATCH_CONSTANT[1].x, FINAL_QUAD_U_INSIDE_TESSFACTOR[1]\n"
   "DCL INPUT_PATCH_CONSTANT[4].xy\nDCL OUT[0], POSITION\nDCL OUT[1].xy, GENERIC[1]\n"
   "DCL TEMP[0]\n"
   "0: MUL TEMP[0], INPUT_CONTROL_POINT[0][0], INPUT_DOMAIN_POINT[0].xxxx\n"
   "1: MAD TEMP[0], INPUT_CONTROL_POINT[2][0], INPUT_DOMAIN_POINT[0].yyyy, TEMP[0]\n"
   "2: ADD TEMP[0].x, TEMP[0].x, INPUT_PATCH_CONSTANT[0].x\n"
   "3: ADD TEMP[0].y, TEMP[0].y, INPUT_PATCH_CONSTANT[1].x\n"
   "4: MOV OUT[0], TEMP[0]\n5: MOV OUT[1].xy, INPUT_PATCH_CONSTANT[4]\n6: RET\n";

Inputs
TessInputs()
{
   // The key both tessellation stages have to share for their patch constants to meet: register r
   // lies at location patchLocationBase + r, so with 10 register 4 is at 14 and register 5 at 15.
   // The control-point mask stays 0 and is set by the tests that need it.
   Inputs in;
   in.key.stage.ts.patchCount = 8;
   in.key.stage.ts.patchLocationBase = 10;
   in.options.maxTessControlPerPatchOutputComponents = 120;
   return in;
}

size_t
CountOf(const std::string &text, const std::string &piece)
{
   // The search goes on one character behind each hit, so overlapping hits count as well. Several
   // callers end the piece with a line break to keep 'Location 1' from matching 'Location 14'.
   size_t n = 0;
   for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
      n++;
   }
   return n;
}

TEST_F(Urgo2SpirvTest, HullAndDomainShadersGiveValidModules)
{
   const struct {
      const char *name;
      std::string text;
      // Bit r makes patch register r an array over the control points. Two rows set bit 4, which
      // is a register that both kHullAllPhases and kDomain declare.
      uint32_t perVertexPatchMask;
   } rows[] = {
      {"HullWithEveryPhase", std::string(kHullDecls) + kHullAllPhases, 0},
      {"HullWithForkPhaseOnly", std::string(kHullDecls) + kHullForkOnly, 0},
      {"HullWithPerVertexPatchRegister", std::string(kHullDecls) + kHullAllPhases, 1u << 4},
      {"HullWithSubroutineAfterItsPhases",
       std::string(kHullDecls) + "SECTION HS_FORK_PHASE\nDCL OUT[0].x, "
                                 "FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR\nIMM INT32 {3, 0, 0, 0}\n"
                                 "0: CAL :2\n1: RET\n2: BGNSUB IMM[0].x\n3: ENDSUB\n4: END\n",
       0},
      {"HullControlPointsWrittenInASubroutine",
       std::string(kHullDecls) + "SECTION HS_CONTROL_POINT_PHASE\nDCL OUT[0]\n"
                                 "IMM INT32 {4, 0, 0, 0}\n0: CAL :3\n1: RET\n"
                                 "SECTION HS_FORK_PHASE\nDCL OUT[0].x, "
                                 "FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR\n2: RET\n"
                                 "3: BGNSUB IMM[0].x\n4: MOV OUT[0], INPUT_CONTROL_POINT[1][0]\n"
                                 "5: ENDSUB\n6: END\n",
       0},
      {"DomainOverAQuad", kDomain, 0},
      {"DomainWithPerVertexPatchRegister", kDomain, 1u << 4},
      {"HullIndexingItsInputControlPoints",
       "HULL\nSECTION HS_DECLS\nPROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
       "PROPERTY OUTPUT_CONTROL_POINT_COUNT 3\nPROPERTY TESS_DOMAIN TRI\n"
       "PROPERTY TESS_PARTITIONING FRACTIONAL_ODD\nPROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CCW\n"
       "DCL INPUT_CONTROL_POINT[3][0]\nDCL INPUT_CONTROL_POINT[3][1]\n"
       "PROPERTY INDEX_RANGE INPUT_CONTROL_POINT[0..1].xyzw\n"
       "SECTION HS_CONTROL_POINT_PHASE\nDCL OUT[0]\nDCL TEMP[0]\n"
       "0: F2I TEMP[0], INPUT_CONTROL_POINT[0][0]\n"
       "1: MOV OUT[0], INPUT_CONTROL_POINT[2][TEMP[0].x+0]\n2: RET\n"
       "SECTION HS_FORK_PHASE\nDCL OUT[0].x, FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR\n"
       "IMM FLT32 {4, 0, 0, 0}\n3: MOV OUT[0].x, IMM[0].xxxx\n4: RET\n5: END\n",
       0},
      {"HullIndexingItsOutputs",
       "HULL\nSECTION HS_DECLS\nPROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
       "PROPERTY OUTPUT_CONTROL_POINT_COUNT 3\nPROPERTY TESS_DOMAIN TRI\n"
       "PROPERTY TESS_PARTITIONING FRACTIONAL_ODD\nPROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CCW\n"
       "DCL INPUT_CONTROL_POINT[3][0]\n"
       "SECTION HS_CONTROL_POINT_PHASE\nDCL OUT[0]\nDCL OUT[1]\nDCL TEMP[0]\n"
       "PROPERTY INDEX_RANGE OUT[0..1].xyzw\n"
       "0: F2I TEMP[0], INPUT_CONTROL_POINT[0][0]\n"
       "1: MOV OUT[TEMP[0].x+0], INPUT_CONTROL_POINT[1][0]\n2: MOV OUT[1].y, TEMP[0].xxxx\n3: RET\n"
       "SECTION HS_FORK_PHASE\nDCL OUT[0].x, FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR\n"
       "DCL OUT[1].x, FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR[1]\n"
       "DCL OUT[2].x, FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR[2]\n"
       "DCL OUT[3].x, FINAL_TRI_INSIDE_TESSFACTOR[3]\nDCL OUT[4]\nDCL OUT[5]\nDCL TEMP[0]\n"
       "PROPERTY INDEX_RANGE OUT[4..5].xyzw\nIMM FLT32 {4, 0, 0, 0}\n"
       "4: F2I TEMP[0], IMM[0]\n5: MOV OUT[0].x, IMM[0].xxxx\n6: MOV OUT[1].x, IMM[0].xxxx\n"
       "7: MOV OUT[2].x, IMM[0].xxxx\n8: MOV OUT[3].x, IMM[0].xxxx\n"
       "9: MOV OUT[TEMP[0].y+4], IMM[0]\n10: RET\n11: END\n",
       0},
      {"DomainIndexingItsPatchConstants",
       "DOMA DCL INPUT_DOMAIN_POINT[0].xyz\nPROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
       "PROPERTY TESS_DOMAIN QUAD\nDCL INPUT_CONTROL_POINT[3][0]\n"
       "DCL INPUT_PATCH_CONSTANT[0].x, FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR\n"
       "DCL INPUT_PATCH_CONSTANT[4]\nDCL INPUT_PATCH_CONSTANT[5]\n"
       "PROPERTY INDEX_RANGE INPUT_PATCH_CONSTANT[4..5].xyzw\nDCL OUT[0], POSITION\n"
       "DCL TEMP[0]\n0: F2I TEMP[0], INPUT_DOMAIN_POINT[0]\n"
       "1: MOV OUT[0], INPUT_PATCH_CONSTANT[TEMP[0].x+4]\n2: RET\n",
       0},
   };
   for (const auto &r : rows) {
      for (uint32_t set = 0; set < 4; set++) {
         SCOPED_TRACE(std::string(r.name) + " options " + std::to_string(set));
         Inputs in = OptionSet(set);
         // Written over the result of OptionSet, which knows nothing of tessellation. Mask 3 names
         // control-point registers 0 and 1, the two that kHullDecls declares.
         in.key.stage.ts.patchCount = 8;
         in.key.stage.ts.patchLocationBase = 10;
         in.key.stage.ts.controlPointMask = 3;
         in.key.stage.ts.perVertexPatchMask = r.perVertexPatchMask;
         in.options.maxTessControlPerPatchOutputComponents = 120;
         Translation t = TranslateText(r.text, in);
         ASSERT_TRUE(t.scanned);
         // Prints the log of the whole process, so the reason for a refusal is found near its end.
         ASSERT_FALSE(t.words.empty()) << log->Text();
         EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
         EXPECT_TRUE(PassesLibrary(t.words));
      }
   }
}

TEST_F(Urgo2SpirvTest, HullPhasesAreFunctionsCalledFromMain)
{
   Inputs in = TessInputs();
   Translation t = TranslateText(std::string(kHullDecls) + kHullAllPhases, in);
   ASSERT_FALSE(t.words.empty());
   std::string dis = spirvtest::Disassemble(t.words);
   const struct {
      const char *name;
      const char *piece;
      // An exact number, with 0 for text that must not appear. Four functions are main and the
      // three phases, and three calls are one for each phase. The single loop is the fork phase
      // with its three instances.
      size_t count;
   } rows[] = {
      {"TessellationControlEntry", "OpEntryPoint TessellationControl %1 \"main\"", 1},
      {"TessellationCapability", "OpCapability Tessellation\n", 1},
      {"FractionalOddSpacing", "OpExecutionMode %1 SpacingFractionalOdd", 1},
      {"CounterClockwiseOrder", "OpExecutionMode %1 VertexOrderCcw", 1},
      {"ThreeOutputVertices", "OpExecutionMode %1 OutputVertices 3", 1},
      {"NoDomainModeInTheHull", "OpExecutionMode %1 Triangles", 0},
      {"MainAndThreePhaseFunctions", "OpFunction %", 4},
      {"EachPhaseCalledOnce", "OpFunctionCall %", 3},
      {"ForkInstancesLoop", "OpLoopMerge", 1},
      {"NoBarrierWithoutOutputControlPoints", "OpControlBarrier", 0},
      {"InvocationIdInput", "BuiltIn InvocationId", 1},
      {"OuterLevels", "BuiltIn TessLevelOuter", 1},
      {"InnerLevels", "BuiltIn TessLevelInner", 1},
      {"PatchConstantsAtTheirBase", "Location 14", 1},
      {"SecondPatchConstant", "Location 15", 1},
      {"ControlPointRegisterLocations", "Location 1\n", 2},
   };
   for (const auto &r : rows) {
      // The piece 'Location 1' with its line break is wanted twice, for control-point register 1
      // as an input and again as an output. The line break keeps 14 and 15 out of the count.
      EXPECT_EQ(CountOf(dis, r.piece), r.count) << r.name << "\n" << dis;
   }
   /* The patch variables and both level arrays are Patch; control points are not. */
   EXPECT_EQ(CountOf(dis, " Patch\n"), 4u) << dis;
}

TEST_F(Urgo2SpirvTest, HullWithoutControlPointPhasePassesItsInputsThrough)
{
   Inputs in = TessInputs();
   // Registers 0 and 1, so that the copy made in place of the missing phase covers both inputs.
   in.key.stage.ts.controlPointMask = 3;
   Translation t = TranslateText(std::string(kHullDecls) + kHullForkOnly, in);
   ASSERT_FALSE(t.words.empty());
   std::string dis = spirvtest::Disassemble(t.words);
   /* One call (the fork phase); no loop for a single instance. */
   EXPECT_EQ(CountOf(dis, "OpFunctionCall %"), 1u) << dis;
   // A fork phase without an instance count runs once, and then no loop may be written around the
   // call.
   EXPECT_EQ(CountOf(dis, "OpLoopMerge"), 0u) << dis;
   /* Registers 0 and 1 are copied from input to output at InvocationId. */
   EXPECT_GE(CountOf(dis, "OpStore"), 6u) << dis;
   EXPECT_NE(dis.find("OpDecorate %"), std::string::npos);
   // The two level arrays only: this fork phase writes tessellation levels and no plain patch
   // constant.
   EXPECT_EQ(CountOf(dis, " Patch\n"), 2u) << dis;
}

TEST_F(Urgo2SpirvTest, PerVertexPatchRegistersAreArraysOverTheControlPoints)
{
   // Both sides of the interface are tried, since the hull shader writes the register and the
   // domain shader reads it, and the two have to agree on the location.
   for (const char *stage : {"HULL", "DOMA"}) {
      SCOPED_TRACE(stage);
      Inputs in = TessInputs();
      in.key.stage.ts.controlPointMask = 3;
      // Register 4 is plain patch data at location 14 otherwise. As an array over the control
      // points it moves behind them: registers 0 and 1 take locations 0 and 1, so it is found at
      // 2, and 14 must be gone.
      in.key.stage.ts.perVertexPatchMask = 1u << 4;
      std::string text = std::string(stage) == "HULL" ? std::string(kHullDecls) + kHullAllPhases
                                                      : std::string(kDomain);
      Translation t = TranslateText(text, in);
      ASSERT_FALSE(t.words.empty());
      std::string dis = spirvtest::Disassemble(t.words);
      /* The first location the control points leave free, and no Patch decoration. */
      EXPECT_EQ(CountOf(dis, "Location 2\n"), 1u) << dis;
      EXPECT_EQ(CountOf(dis, "Location 14"), 0u) << dis;
   }
}

TEST_F(Urgo2SpirvTest, DomainReadsTessCoordControlPointsAndPatchConstants)
{
   const struct {
      const char *name;
      const char *domain;
      const char *mode;
   } rows[] = {
      {"Quads", "QUAD", "OpExecutionMode %1 Quads"},
      {"Triangles", "TRI", "OpExecutionMode %1 Triangles"},
      {"Isolines", "ISOLINE", "OpExecutionMode %1 Isolines"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      std::string text = kDomain;
      // Replaces the first QUAD, the one in TESS_DOMAIN. The level names keep theirs, so the rows
      // differ in the domain property alone.
      text.replace(text.find("QUAD"), 4, r.domain);
      Inputs in = TessInputs();
      Translation t = TranslateText(text, in);
      ASSERT_FALSE(t.words.empty());
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      std::string dis = spirvtest::Disassemble(t.words);
      EXPECT_EQ(CountOf(dis, r.mode), 1u) << dis;
      EXPECT_EQ(CountOf(dis, "OpEntryPoint TessellationEvaluation"), 1u) << dis;
      EXPECT_EQ(CountOf(dis, "BuiltIn TessCoord"), 1u) << dis;
      EXPECT_EQ(CountOf(dis, "BuiltIn TessLevelOuter"), 1u) << dis;
      EXPECT_EQ(CountOf(dis, "BuiltIn TessLevelInner"), 1u) << dis;
      EXPECT_EQ(CountOf(dis, "BuiltIn Position"), 1u) << dis;
      // Patch constant register 4 at base 10, the same location the hull shader writes it to.
      EXPECT_EQ(CountOf(dis, "Location 14"), 1u) << dis;
   }
}

TEST_F(Urgo2SpirvTest, TessellationInputTheTranslatorCannotTakeGivesNoModule)
{
   /* Refusal is what the test is after: the program breaks the URGO rules on purpose. */
   nvltest::UrgoRulesBrokenOnPurpose brokenOnPurpose;
   // One row breaks a range: with three control points the indices are 0 to 2, and it reads 3. One
   // reads an input it has not declared, and one starts a new phase while an IF is still open.
   const struct {
      const char *name;
      std::string text;
   } rows[] = {
      {"ControlPointPastTheCount",
       "DOMA PROPERTY INPUT_CONTROL_POINT_COUNT 3\nPROPERTY TESS_DOMAIN TRI\n"
       "DCL INPUT_CONTROL_POINT[3][0]\nDCL OUT[0], POSITION\n"
       "0: MOV OUT[0], INPUT_CONTROL_POINT[3][0]\n1: RET\n"},
      {"DomainPointWithoutDeclaration",
       "DOMA PROPERTY TESS_DOMAIN TRI\nDCL OUT[0], POSITION\n"
       "0: MOV OUT[0], INPUT_DOMAIN_POINT[0]\n1: RET\n"},
      {"SectionInsideOpenFlow",
       std::string(kHullDecls) + "SECTION HS_FORK_PHASE\nDCL TEMP[0]\n0: IF TEMP[0].x\n"
                                 "SECTION HS_JOIN_PHASE\n1: ENDIF\n2: RET\n3: END\n"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Translation t = TranslateText(r.text, TessInputs());
      // Does not ask who refused. Either the scan or the translator may do it, and there is no
      // module in both cases.
      EXPECT_TRUE(t.words.empty());
   }
}

/*
 * Internal constants in the push-constant block: 'float' and 'int' as its
 * members from the key's base offset on, read by a compute program into a
 * UAV; the 'bool' buffer stays a uniform block beside it.
 */
TEST_F(Urgo2SpirvTest, PushConstantsOnLavapipe)
{
   const struct {
      const char *name;
      // A bit for each internal buffer that lives in the push constants: bit 0 is 'float' and bit
      // 3 is 'int', so 0x9 is both and 0x8 is 'int' alone.
      uint8_t mask;
      // In bytes. Behind it come the float registers and then the int one: with an offset of 32,
      // CONST[0] is at 32, CONST[1] at 48 and CONSTINT[0] at 64, and the block ends at 80.
      uint16_t offset;
   } rows[] = {
      {"FloatAndIntFromOffsetZero", 0x9, 0},
      {"FloatAndIntBehindTheBaseOffset", 0x9, 32},
      {"IntAloneWithFloatAsUniform", 0x8, 16},
   };
   nvltest::VkCompute vk;
   ASSERT_TRUE(vk.error.empty()) << vk.error;
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Inputs in;
      in.key.uavMask = 1;
      in.key.uavFormats[0] = SVGA3D_R32_TYPELESS;
      in.key.texelBufferUAVMask = 1;
      in.key.pushConstantMask = r.mask;
      in.key.pushConstantOffset = r.offset;
      in.bindings.bases[URGO2SPIRV_BASE_TEXEL_UAV] = 3;
      // In vec4 registers: one for CONSTINT[0] and two for CONST[0..1]. The size of the float part
      // fixes where the int part begins.
      in.bindings.internalSizes[URGO2SPIRV_CB_INT] = 1;
      in.bindings.internalSizes[URGO2SPIRV_CB_FLOAT] = 2;
      Translation t = TranslateText(
         "COMP DCL UAV[0], RAW\nDCL TEMP[0]\nDCL CONST[0..1]\nDCL CONSTINT[0]\n"
         "IMM INT32 {0, 16, 0, 0}\n"
         "0: MOV TEMP[0], CONSTINT[0]\n1: STORE_RAW UAV[0].xyzw, IMM[0].x, TEMP[0]\n"
         "2: MOV TEMP[0], CONST[1]\n3: STORE_RAW UAV[0].xyzw, IMM[0].y, TEMP[0]\n4: RET\n",
         in);
      ASSERT_FALSE(t.words.empty());
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      EXPECT_TRUE(PassesLibrary(t.words));
      std::string dis = spirvtest::Disassemble(t.words);
      EXPECT_NE(dis.find("PushConstant"), std::string::npos);
      // The row is still worth having up to here: the module was validated and its push-constant
      // block found.
      if (!(r.mask & 1)) {
         continue;   /* the 'float' block needs a uniform buffer the harness does not bind */
      }
      // Fills the bytes in front of the base offset with a value no result expects, so a read that
      // ignores the offset shows up. For 32 bytes that is 8 words.
      std::vector<uint32_t> push(r.offset / 4, 0xeeeeeeee);
      // CONST[0] is zero and CONST[1] holds 1.0 to 4.0. The program reads register 1, so a wrong
      // register would show as well.
      const uint32_t floats[8] = {0, 0, 0, 0, 0x3f800000, 0x40000000, 0x40400000, 0x40800000};
      push.insert(push.end(), floats, floats + 8);
      const uint32_t ints[4] = {7, 0xffffffff, 3, 0x80000000};
      push.insert(push.end(), ints, ints + 4);
      std::vector<nvltest::VkComputeBuffer> buffers = {{3, false, std::vector<uint32_t>(8, 0)}};
      // The buffer gets CONSTINT[0] at byte 0 and CONST[1] at byte 16, the second value of IMM[0].
      // Moves keep the bits, so -1 and 0x80000000 have to come back as they went in.
      ASSERT_TRUE(vk.Run(t.words, buffers, push)) << vk.error;
      EXPECT_EQ(buffers[0].words, (std::vector<uint32_t>{7, 0xffffffff, 3, 0x80000000,
                                                          0x3f800000, 0x40000000, 0x40400000,
                                                          0x40800000}));
   }
}

/* The instructions chosen for gradients, gathers and queries, and the multisampled forms. */
TEST_F(Urgo2SpirvTest, GathersQueriesAndSampleQueriesTakeTheirInstructions)
{
   // Looks the program up by name, so that rows can be added to kPrograms without changing this
   // test. The result is used directly, so the name here and the one in the table have to stay the
   // same.
   const std::string plain = std::find_if(std::begin(kPrograms), std::end(kPrograms),
                                          [](const auto &p) {
                                             return std::string(p.name) ==
                                                    "GradientsGathersAndQueries";
                                          })->text;
   std::string dis = spirvtest::Disassemble(TranslateText(plain.c_str(), Inputs()).words);
   // Some pieces stand for a form and not for one instruction: 'Grad' is the image operand of
   // SAMPLE_D, and ConstOffset and Offset are the operands for gather offsets known when
   // translating and those computed by the shader.
   for (const char *piece : {"OpImageSampleExplicitLod", "Grad", "OpImageGather",
                             "OpImageDrefGather", "ConstOffset", "Offset", "OpImageQueryLod",
                             "OpImageQuerySizeLod", "OpImageQueryLevels", "OpImageQuerySize",
                             "OpShiftLeftLogical", "OpSDiv"}) {
      EXPECT_NE(dis.find(piece), std::string::npos) << piece;
   }
   EXPECT_EQ(dis.find("OpImageQuerySamples"), std::string::npos)
      << "a single-sampled resource answers 1 without asking";

   /* Bound multisampled: the sample index reaches the fetch; positions come from the table. */
   const char *ms =
      "FRAG DCL IN[0], POSITION, LINEAR\nDCL OUT[0], COLOR\nDCL TEMP[0..1]\n"
      "DCL RES[0], TYPED, 2DMS, FLOAT\nIMM INT32 {3, 0, 0, 0}\n"
      "0: LOAD_MS TEMP[0], IN[0], RES[0], IMM[0].x\n"
      "1: SAMPLE_INFO TEMP[1], RES[0]\n2: SAMPLE_POS TEMP[1], RES[0], IMM[0].x\n"
      "3: RESINFO TEMP[1], IMM[0].y, RES[0]\n4: SAMPLE_POS TEMP[0], RASTERIZER[0], IMM[0].x\n"
      "5: ADD OUT[0], TEMP[0], TEMP[1]\n6: RET\n";
   // The same program is translated under different keys, and each row lists what has to be in the
   // module and what must not be.
   struct Row {
      const char *name;
      bool multisampled;
      // The number of samples of the render target, which SAMPLE_POS on RASTERIZER[0] goes by. It
      // is independent of the samples of RES[0], which the key's multisampled mask describes.
      uint8_t rasterizerPositions;
      // Spaces and signs in the pieces matter. 'OpImageQuerySize ' with a space at its end does
      // not match OpImageQuerySizeLod, and 'Sample %' is the image operand followed by an id,
      // which other names containing 'Sample' do not match.
      std::vector<const char *> present, absent;
   } rows[] = {
      {"MultisampledView", true, 1,
       {"OpImageQuerySamples", "Sample", "-0.4375", "OpImageQuerySize "},
       {"OpImageQuerySizeLod"}},
      {"RasterizerWithFourSamples", true, 4, {"-0.4375", "OpImageQuerySamples"}, {}},
      {"SingleSampledView", false, 1, {"OpImageFetch", "OpImageQuerySizeLod"},
       {"OpImageQuerySamples", "Sample %", "-0.4375"}},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      Inputs in;
      // The text declares RES[0] as 2DMS in all rows. What is bound is said by bit 0 of this mask,
      // and the third row shows that the mask wins: the fetch loses its sample index.
      in.key.multisampledMask[0] = r.multisampled ? 1 : 0;
      in.key.stage.ps.rasterizerSamplePosCount = r.rasterizerPositions;
      Translation t = TranslateText(ms, in);
      ASSERT_FALSE(t.words.empty());
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      std::string d = spirvtest::Disassemble(t.words);
      for (const char *piece : r.present) {
         EXPECT_NE(d.find(piece), std::string::npos) << piece;
      }
      for (const char *piece : r.absent) {
         EXPECT_EQ(d.find(piece), std::string::npos) << piece;
      }
   }

   /* Sample queries take no modifier on their operand. */
   Translation bad = TranslateText(
      "FRAG DCL OUT[0], COLOR\nDCL TEMP[0]\n0: SAMPLE_INFO TEMP[0], -RASTERIZER[0]\n"
      "1: MOV OUT[0], TEMP[0]\n2: RET\n", Inputs());
   // The minus sign on RASTERIZER[0] has no meaning for a query, so the translator refuses the
   // whole program and does not drop the sign.
   EXPECT_TRUE(bad.words.empty());
}

/* Buffer sizes on lavapipe: words of a raw UAV in bytes, of a structured one in elements. */
TEST_F(Urgo2SpirvTest, BufferInfoOnLavapipe)
{
   const struct {
      const char *name;
      const char *decl;
      // The buffer has 64 words in both rows. Raw, the size is given in bytes: 64 * 4 = 256.
      // Structured, it is given in elements: 256 / 16 = 16.
      uint32_t want;
   } rows[] = {
      {"RawBufferOf64WordsIs256Bytes", "RAW", 256},
      {"StructuredOf64WordsWithAFourWordStrideIs16", "STRUCTURED, 16", 16},
   };
   nvltest::VkCompute vk;
   ASSERT_TRUE(vk.error.empty()) << vk.error;
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      std::string text = std::string("COMP DCL UAV[0], RAW\nDCL UAV[1], ") + r.decl +
                         "\nDCL TEMP[0]\nIMM INT32 {0, 0, 0, 0}\n0: BUFINFO TEMP[0], UAV[1]\n"
                         "1: STORE_RAW UAV[0].x, IMM[0].x, TEMP[0]\n2: RET\n";
      Inputs in;
      in.key.uavMask = 3;
      in.key.uavFormats[0] = SVGA3D_R32_TYPELESS;
      in.key.uavFormats[1] = SVGA3D_R32_TYPELESS;
      in.key.texelBufferUAVMask = 3;
      // UAV u is at binding 3 + u, so the result goes to 3 and the buffer that is measured sits at
      // 4, the two numbers in the list below.
      in.bindings.bases[URGO2SPIRV_BASE_TEXEL_UAV] = 3;
      Translation t = TranslateText(text.c_str(), in);
      ASSERT_FALSE(t.words.empty()) << text;
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      // The result word starts with a value that is neither 256 nor 16, so a store that does not
      // happen cannot look like a right answer.
      std::vector<nvltest::VkComputeBuffer> buffers = {{3, false, {0xdeadbeef}},
                                                       {4, false, std::vector<uint32_t>(64)}};
      ASSERT_TRUE(vk.Run(t.words, buffers)) << vk.error;
      EXPECT_EQ(buffers[0].words[0], r.want);
   }
}

/*
 * Accesses past the end of raw and structured buffers are dropped and
 * their loads read 0, however large the index: an element index times
 * the stride must not wrap around onto the first elements. Each row is
 * one dispatch: a structured UAV of eight 16-byte elements and a
 * structured resource like it, a raw UAV of eight words; the program
 * loads the element's word 0 from both, stores to its word 1, adds to its
 * word 2 and adds to its word 3 keeping the old value, loads and stores
 * the raw word at the row's byte offset, and records what it loaded.
 */
TEST_F(Urgo2SpirvTest, AccessesOutsideABufferAreDroppedOnLavapipe)
{
   const struct {
      const char *name;
      // The large indices are picked so that the multiplication wraps to 0: 0x40000000 elements of
      // 16 bytes are 2^34 bytes, which is 0 in 32 bits, and the other two wrap to 0 as well. Code
      // that compares the product with the size would then hit element 0.
      uint32_t index;    /* structured element */
      // Divided by 4 for the word: 28 is word 7, the last of the raw buffer, and 32 is word 8, one
      // past its end.
      uint32_t offset;   /* raw byte offset */
   } rows[] = {
      {"InRange", 1, 4},
      {"LastElement", 7, 28},
      {"OnePastTheEnd", 8, 32},
      {"TwoToThe30", 0x40000000u, 0x40000000u},
      {"TwoToThe31", 0x80000000u, 0x80000000u},
      {"ThreeTimesTwoToThe30", 0xC0000000u, 0xC0000000u},
   };
   // In words, so a stride of 4 is the 16 bytes of the declarations. The raw buffer has as many
   // words as the structured one has elements, which is why elements is the limit for both checks
   // below.
   const uint32_t elements = 8, stride = 4;
   nvltest::VkCompute vk;
   ASSERT_TRUE(vk.error.empty()) << vk.error;
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // IMM[0] holds the element index and the byte offsets 4, 8 and 12 of words 1 to 3. IMM[1]
      // holds offset 0, the value 119, the value 1 and the raw offset. They are unsigned, so that
      // 0xC0000000 can be written as a decimal.
      std::string text =
         "COMP DCL UAV[0], STRUCTURED, 16\nDCL UAV[1], RAW\nDCL UAV[2], RAW\n"
         "DCL RES[0], STRUCTURED, 16\nDCL TEMP[0..1]\n"
         "IMM UINT32 {" + std::to_string(r.index) + ", 4, 8, 12}\n"
         "IMM UINT32 {0, 119, 1, " + std::to_string(r.offset) + "}\n"
         "IMM INT32 {0, 4, 8, 12}\nIMM INT32 {16, 85, 0, 0}\n"
         "0: LD_STRUCTURED TEMP[0].x, IMM[0].xxxx, IMM[1].xxxx, UAV[0].xxxx\n"
         "1: LD_STRUCTURED TEMP[0].y, IMM[0].xxxx, IMM[1].xxxx, RES[0].xxxx\n"
         "2: STORE_STRUCTURED UAV[0].x, IMM[0].xxxx, IMM[0].yyyy, IMM[1].yyyy\n"
         "3: MOV TEMP[1].x, IMM[0].xxxx\n4: MOV TEMP[1].y, IMM[0].zzzz\n"
         "5: ATOMIC_IADD UAV[0], TEMP[1].xyyy, IMM[1].yyyy\n"
         "6: MOV TEMP[1].y, IMM[0].wwww\n"
         "7: IMM_ATOMIC_IADD TEMP[0].z, UAV[0], TEMP[1].xyyy, IMM[1].zzzz\n"
         "8: LD_RAW TEMP[0].w, IMM[1].wwww, UAV[2].xxxx\n"
         "9: STORE_RAW UAV[2].x, IMM[1].wwww, IMM[3].yyyy\n"
         "10: STORE_RAW UAV[1].xyzw, IMM[2].xxxx, TEMP[0]\n11: RET\n";
      Inputs in;
      in.key.uavMask = 7;
      in.key.texelBufferUAVMask = 7;
      for (uint32_t u = 0; u < 3; u++) {
         in.key.uavFormats[u] = SVGA3D_R32_TYPELESS;
      }
      // UAV u is at binding u, while the structured resource is a buffer and takes its binding
      // from the buffer base, 12, which the sampled entry below repeats.
      in.bindings.bases[URGO2SPIRV_BASE_TEXEL_UAV] = 0;
      in.bindings.bases[URGO2SPIRV_BASE_BUFFER] = 12;
      Translation t = TranslateText(text, in);
      ASSERT_FALSE(t.words.empty()) << text;
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      EXPECT_TRUE(PassesLibrary(t.words));

      // Each buffer has its own range of values, from 0x1000, 0x2000 and 0x3000 on, and each word
      // its own value, so a result tells from which buffer and which word it was read.
      std::vector<uint32_t> structured(elements * stride), resource(elements * stride),
         raw(elements);
      for (uint32_t i = 0; i < structured.size(); i++) {
         structured[i] = 0x1000 + i;
         resource[i] = 0x2000 + i;
      }
      for (uint32_t i = 0; i < raw.size(); i++) {
         raw[i] = 0x3000 + i;
      }
      // The buffer that takes the results starts as 0xAAAAAAAA, so a load that has to give 0 is
      // told apart from a result that was not stored.
      std::vector<nvltest::VkComputeBuffer> buffers = {
         {0, false, structured}, {1, false, std::vector<uint32_t>(4, 0xAAAAAAAAu)}, {2, false, raw}};
      nvltest::VkComputeSampled res;
      res.kind = nvltest::VkComputeSampled::kTexelBuffer;
      res.binding = 12;
      res.words = resource;
      ASSERT_TRUE(vk.Run(t.words, buffers, {}, {res})) << vk.error;

      // Written without a product, so the test's own idea of 'in range' cannot wrap as the
      // shader's address could.
      bool element = r.index < elements;
      bool word = r.offset / 4 < elements;
      std::vector<uint32_t> wantStructured = structured, wantRaw = raw;
      // For element 1 the first word is 4: word 5 becomes 119, word 6 grows by 119 and word 7 by
      // 1, and word 4 is left alone. For an element outside, the whole buffer must be unchanged.
      if (element) {
         uint32_t at = r.index * stride;
         wantStructured[at + 1] = 119;
         wantStructured[at + 2] += 119;
         wantStructured[at + 3] += 1;
      }
      if (word) {
         wantRaw[r.offset / 4] = 85;
      }
      // Taken from the starting contents and not from the wanted ones: the loads come before the
      // stores, and the atomic returns what was there before it added. For element 1 the third
      // value is 0x1007.
      const std::vector<uint32_t> wantLoads = {
         element ? structured[r.index * stride] : 0u, element ? resource[r.index * stride] : 0u,
         element ? structured[r.index * stride + 3] : 0u, word ? raw[r.offset / 4] : 0u};
      EXPECT_EQ(buffers[0].words, wantStructured) << "the structured UAV";
      EXPECT_EQ(buffers[1].words, wantLoads) << "loads and the atomic's old value";
      EXPECT_EQ(buffers[2].words, wantRaw) << "the raw UAV";
   }
}

/*
 * A relative read of a constant buffer gives 0 past the buffer's end, and
 * makes no load there: the access chain into the buffer takes the index
 * clamped by UMin, with and without the check against the bound size.
 */
TEST_F(Urgo2SpirvTest, RelativeConstantReadsLoadAtAClampedIndex)
{
   for (bool bound : {false, true}) {
      SCOPED_TRACE(bound ? "checked against the bound size" : "the declared size");
      Inputs in;
      // Off, the read is checked against the eight registers of the declaration; on, the size of
      // the bound buffer is looked at too, which comes from the extra constants set up in the next
      // lines.
      in.options.checkRelativeCBReads = bound;
      // The extra buffer has one vec4, and cbSizes = 0 says that the sizes start there. The
      // internal size has to cover it.
      in.key.extraConstantVec4s = 1;
      in.extra.cbSizes = 0;
      in.bindings.internalSizes[URGO2SPIRV_CB_EXTRA] = 1;
      Translation t = TranslateText("FRAG DCL OUT[0], COLOR\nDCL TEMP[0]\nDCL CB[1][0..7]\n"
                                    "0: MOV OUT[0], CB[1][TEMP[0].x+2]\n1: RET\n",
                                    in);
      ASSERT_FALSE(t.words.empty());
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      std::vector<Inst> insts = spirvtest::Walk(t.words);
      // Filled while walking once from front to back. This works because in this straight code an
      // id is defined before it is used, so a bit-cast of a clamped value comes after the clamp.
      std::set<uint32_t> uniforms, clamped;
      for (const Inst &i : insts) {
         if (i.opcode == SpvOpVariable && i.ops.size() >= 3 && i.ops[2] == SpvStorageClassUniform) {
            uniforms.insert(i.ops[1]);
         }
         /* OpExtInst type result set 38 (UMin), or a bit-cast of its result */
         if ((i.opcode == 12 && i.ops.size() >= 4 && i.ops[3] == 38) ||
             (i.opcode == SpvOpBitcast && clamped.count(i.ops[2]) != 0)) {
            clamped.insert(i.ops[1]);
         }
      }
      // Counts the chains with two indices whose last one went through the clamp. Reads of the
      // buffer sizes start from a uniform variable too, but their index is not clamped, so they do
      // not count.
      size_t guestReads = 0;
      for (const Inst &i : insts) {
         /* the guest buffer's element: variable, member 0, then the register index */
         if (i.opcode == SpvOpAccessChain && i.ops.size() == 5 && uniforms.count(i.ops[2]) != 0 &&
             clamped.count(i.ops[4]) != 0) {
            guestReads++;
         }
      }
      // Exactly one: the program has a single relative read, and a second chain would mean that
      // the buffer is loaded more than once for it. A chain with an index that was not clamped
      // gives 0 here.
      EXPECT_EQ(guestReads, 1u) << spirvtest::Disassemble(t.words);
   }
}

TEST_F(Urgo2SpirvTest, CountersOnLavapipe)
{
   const struct {
      const char *name;
      const char *op;
      // The counter starts at 5. Consume lowers it and returns the new value, 4; alloc raises it
      // and returns the old one, 5. Either way the result is the index of the element that was
      // taken or added.
      uint32_t result;
      uint32_t counter;
   } rows[] = {
      {"ConsumeOfFiveGivesFour", "IMM_ATOMIC_CONSUME", 4, 4},
      {"AllocOfFiveGivesFive", "IMM_ATOMIC_ALLOC", 5, 6},
   };
   nvltest::VkCompute vk;
   ASSERT_TRUE(vk.error.empty()) << vk.error;
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      std::string text = std::string("COMP DCL UAV[0], RAW\nDCL UAV[1], STRUCTURED, 4\n"
                                     "DCL TEMP[0]\nIMM INT32 {0, 0, 0, 0}\n0: ") +
                         r.op + " TEMP[0].x, UAV[1]\n1: STORE_RAW UAV[0].x, IMM[0].x, TEMP[0]\n"
                         "2: RET\n";
      Inputs in;
      in.key.uavMask = 3;
      in.key.uavFormats[0] = SVGA3D_R32_TYPELESS;
      in.key.uavFormats[1] = SVGA3D_R32_TYPELESS;
      in.key.texelBufferUAVMask = 3;
      // Bit 1, as UAV 1 is the one with a counter. It is the first counter of the program and so
      // sits at the counter base itself, 7, although the UAV has number 1.
      in.key.uavCounterMask = 2;
      in.bindings.bases[URGO2SPIRV_BASE_TEXEL_UAV] = 0;   /* UAV u at binding u */
      in.bindings.uavCounterBase = 7;
      Translation t = TranslateText(text, in);
      ASSERT_FALSE(t.words.empty()) << text;
      // The counter has a buffer of its own behind the two UAVs, at index 2 of the list. Its
      // second member is true, unlike that of the UAV buffers.
      std::vector<nvltest::VkComputeBuffer> buffers = {
         {0, false, {0, 0, 0, 0}}, {1, false, {0, 0, 0, 0}}, {7, true, {5}}};
      ASSERT_TRUE(vk.Run(t.words, buffers)) << vk.error;
      EXPECT_EQ(buffers[0].words[0], r.result);
      EXPECT_EQ(buffers[2].words[0], r.counter);
   }
}

/*
 * The compute table the GL renderer runs by value (testlib/computeRows.h:
 * one row per group of instructions, with the results the guest defines,
 * F2I through the explicit clamp), on lavapipe: UAV u is a
 * storage texel buffer at binding u and UAV 1's counter sits at binding 7;
 * the resource rows' 2D texture at 10, their buffer at 12 and the two
 * samplers at 14 and 15.
 */
TEST_F(Urgo2SpirvTest, ComputeTableRowsOnLavapipe)
{
   nvltest::VkCompute vk;
   ASSERT_TRUE(vk.error.empty()) << vk.error;
   std::vector<nvltest::ComputeRow> rows = nvltest::ComputeRows();
   // Rows that were run to the end, compared with the table at the bottom. It keeps a row without
   // a module from being passed over quietly.
   size_t ran = 0;
   for (const nvltest::ComputeRow &r : rows) {
      SCOPED_TRACE(r.name);
      // The one reason for leaving a row out: its program needs doubles and the device has none.
      // The count at the end allows for just these.
      if ((r.needs & nvltest::kComputeNeedsDoubles) && !vk.shaderFloat64) {
         continue;
      }
      std::vector<nvltest::VkComputeSampled> sampled;
      if (r.needs & nvltest::kComputeNeedsResources) {
         using Sampled = nvltest::VkComputeSampled;
         // A sampled entry with its kind and binding set. The bindings are the bases given to the
         // key below: 10 for the image, 12 for the buffer, and 14 and 15 for the two samplers.
         auto make = [](Sampled::Kind kind, uint32_t binding) {
            Sampled one;
            one.kind = kind;
            one.binding = binding;
            return one;
         };
         Sampled image = make(Sampled::kImage2D, 10);
         image.width = image.height = 2;
         // Four texels of four floats each, so 16 values from the first one on.
         image.texels.assign(&nvltest::kComputeTexels[0][0], &nvltest::kComputeTexels[0][0] + 16);
         Sampled buffer = make(Sampled::kTexelBuffer, 12);
         buffer.words.assign(nvltest::kComputeBufferWords, nvltest::kComputeBufferWords + 8);
         Sampled point = make(Sampled::kSampler, 14);
         Sampled linear = make(Sampled::kSampler, 15);
         linear.filter = VK_FILTER_LINEAR;
         sampled = {image, buffer, point, linear};
      }
      Inputs in;
      std::vector<nvltest::VkComputeBuffer> buffers;
      // Built from the row's list so that the masks, the formats and the buffers agree: UAV u has
      // bit u, binding u and index u in buffers.
      for (uint32_t u = 0; u < r.uavs.size(); u++) {
         const nvltest::ComputeRowUAV &uav = r.uavs[u];
         in.key.uavMask |= 1u << u;
         in.key.uavFormats[u] = uav.kind == nvltest::kComputeTypedUint ? SVGA3D_R32_UINT
                                                                       : SVGA3D_R32_TYPELESS;
         in.key.texelBufferUAVMask |= 1u << u;
         buffers.push_back({u, false, uav.words});
      }
      int counterAt = -1;
      // A second loop, so that the counter's buffer comes behind those of all UAVs. If it were
      // added in between, buffers[u] would no longer be UAV u in the checks below.
      for (uint32_t u = 0; u < r.uavs.size(); u++) {
         if (r.uavs[u].counter >= 0) {
            // The counter's binding 7 below is written for one counter, so a table row that puts
            // one elsewhere stops here with a clear message.
            ASSERT_EQ(u, 1u) << "the harness gives UAV 1 the only counter";
            in.key.uavCounterMask |= 1u << u;
            counterAt = (int)buffers.size();
            buffers.push_back({7, true, {(uint32_t)r.uavs[u].counter}});
         }
      }
      in.bindings.bases[URGO2SPIRV_BASE_TEXEL_UAV] = 0;
      in.bindings.bases[URGO2SPIRV_BASE_IMAGE] = 10;
      in.bindings.bases[URGO2SPIRV_BASE_BUFFER] = 12;
      in.bindings.bases[URGO2SPIRV_BASE_SAMPLER] = 14;
      in.bindings.uavCounterBase = 7;
      in.options.float64 = vk.shaderFloat64;
      in.options.int64 = vk.shaderInt64;
      // The table holds the results the guest defines for values out of range, which a plain
      // SPIR-V conversion leaves undefined.
      in.options.explicitFloatToIntClamp = 1;
      Translation t = TranslateText(r.text, in);
      if (t.words.empty()) {
         // Reports the row and goes on, so that one refused program does not hide the results of
         // the others. As ran is not raised, the count at the end fails too.
         ADD_FAILURE() << "no module\n" << r.text;
         continue;
      }
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      EXPECT_TRUE(PassesLibrary(t.words));
      ASSERT_TRUE(vk.Run(t.words, buffers, {}, sampled)) << vk.error;
      ran++;
      for (uint32_t u = 0; u < r.uavs.size(); u++) {
         const std::vector<uint32_t> &want = r.uavs[u].want;
         // Goes by the length of want, so a row can give fewer words than the buffer has and leave
         // the rest unchecked.
         for (size_t k = 0; k < want.size(); k++) {
            EXPECT_EQ(buffers[u].words[k], want[k])
               << "UAV " << u << " word " << k << std::hex << " 0x" << buffers[u].words[k]
               << " want 0x" << want[k];
         }
         // A negative wantCounter means that the row says nothing about the counter. counterAt was
         // set by the loop above when a counter was bound.
         if (r.uavs[u].wantCounter >= 0) {
            EXPECT_EQ(buffers[counterAt].words[0], (uint32_t)r.uavs[u].wantCounter)
               << "UAV " << u << " counter";
         }
      }
   }
   size_t doubles = std::count_if(rows.begin(), rows.end(), [](const nvltest::ComputeRow &r) {
      return (r.needs & nvltest::kComputeNeedsDoubles) != 0;
   });
   // Each row has to run except those left out for doubles, so the total is known beforehand: the
   // whole table on a device with doubles, otherwise the table without them.
   EXPECT_EQ(ran, vk.shaderFloat64 ? rows.size() : rows.size() - doubles) << "every row ran";
}

/*
 * Sampling the module cannot express as asked: a relative resource or
 * sampler index and an undeclared resource drop the instruction and
 * write 0.0 through the destination's mask, as sampling a buffer does
 * (with a throttled warning); a multisampled view is sampled by fetching
 * sample 0 of the texel under the coordinate. On lavapipe: UAV 0 at
 * binding 0, RES[0] at 10 (a 2 x 2 image of four colours), RES[1] (a
 * buffer) at 12, SAMP[0] at 14.
 */
TEST_F(Urgo2SpirvTest, SamplingTheModuleCannotExpressWritesZeroOrFetchesOnLavapipe)
{
   /* An undeclared resource is outside the URGO rules: only a broken program names one. */
   nvltest::UrgoRulesBrokenOnPurpose brokenOnPurpose;
   nvltest::VkCompute vk;
   ASSERT_TRUE(vk.error.empty()) << vk.error;
   using nvltest::computeRows::F;
   // The 16 floats of a 2 x 2 image, row by row: texel (x, y) starts at 4 * (2 * y + x), so (1, 0)
   // is at 4 and (0, 1) at 8.
   const float *t = &nvltest::kComputeTexels[0][0];
   // The value TEMP[0] is filled with beforehand. Where it survives, the instruction did not
   // write.
   const uint32_t seven = F(7.0f);
   /* TEMP[0] starts 7.0 everywhere; the instruction writes x and y; UAV 0 holds TEMP[0]. */
   const char *decls = "DCL UAV[0], RAW\nDCL RES[0], TYPED, 2D, FLOAT\nDCL SAMP[0]\n"
                       "DCL RES[1], TYPED, BUFFER, FLOAT\nDCL TEMP[0..1]\n"
                       "IMM INT32 {0, 1, 0, 0}\nIMM FLT32 {0.75, 0.25, 0, 7}\n"
                       "0: MOV TEMP[0], IMM[1].wwww\n1: MOV TEMP[1], IMM[0].xyxx\n";
   // The parts of a program are numbered to fit together: 0 and 1 in the declarations, 2 in the
   // row and 3 and 4 here.
   const char *tail = "3: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, TEMP[0]\n4: RET\n";
   struct Row {
      const char *name;
      const char *inst;
      bool multisampled;
      std::vector<uint32_t> want;
   };
   // The two components in the write mask become 0 and the other two keep their 7.0. This tells a
   // dropped instruction that still writes zeros from one left out altogether, which would give
   // 7.0 in x and y as well.
   const std::vector<uint32_t> dropped = {0, 0, seven, seven};
   // In the rows with a relative index TEMP[1].x is 0, so they point at a resource and a sampler
   // that exist. The zeros come from the index being relative, not from nothing being there.
   const Row rows[] = {
      {"ARelativeResourceDropsTheSample",
       "2: SAMPLE_L TEMP[0].xy, IMM[1].xyyy, RES[TEMP[1].x], SAMP[0], IMM[1].zzzz\n", false,
       dropped},
      {"ARelativeSamplerDropsTheSample",
       "2: SAMPLE_L TEMP[0].xy, IMM[1].xyyy, RES[0], SAMP[TEMP[1].x], IMM[1].zzzz\n", false,
       dropped},
      {"ARelativeResourceDropsTheGather",
       "2: GATHER4 TEMP[0].xy, IMM[1].xyyy, RES[TEMP[1].x], SAMP[0].xxxx\n", false, dropped},
      {"ARelativeResourceDropsTheLoad", "2: LOAD TEMP[0].xy, TEMP[1].xxxx, RES[TEMP[1].x]\n", false,
       dropped},
      {"AnUndeclaredResourceSamplesZero",
       "2: SAMPLE_L TEMP[0].xy, IMM[1].xyyy, RES[5], SAMP[0], IMM[1].zzzz\n", false, dropped},
      {"AnUndeclaredResourceGathersZero",
       "2: GATHER4 TEMP[0].xy, IMM[1].xyyy, RES[5], SAMP[0].xxxx\n", false, dropped},
      {"AnUndeclaredResourceLoadsZero", "2: LOAD TEMP[0].xy, TEMP[1].xxxx, RES[5]\n", false,
       dropped},
      {"SamplingABufferReadsZero",
       "2: SAMPLE_L TEMP[0].xy, IMM[1].xyyy, RES[1], SAMP[0], IMM[1].zzzz\n", false, dropped},
      /* (0.75, 0.25) on 2 x 2 lies in texel (1, 0). */
      {"SamplingAMultisampledViewFetchesSampleZeroOfTheTexel",
       "2: SAMPLE TEMP[0].xy, IMM[1].xyyy, RES[0], SAMP[0]\n",
       true,
       {F(t[4]), F(t[5]), seven, seven}},
      {"SamplingAMultisampledViewWithALevelFetchesTheSame",
       "2: SAMPLE_L TEMP[0].xy, IMM[1].yxyy, RES[0], SAMP[0], IMM[1].wwww\n",
       true,
       {F(t[8]), F(t[9]), seven, seven}},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      using Sampled = nvltest::VkComputeSampled;
      Sampled image;
      image.kind = Sampled::kImage2D;
      image.binding = 10;
      image.width = image.height = 2;
      image.texels.assign(t, t + 16);
      // The view is bound to match the key: with the multisampled bit set the module fetches by
      // sample, which needs an image with several samples.
      image.samples = r.multisampled ? 4 : 1;
      Sampled buffer;
      buffer.kind = Sampled::kTexelBuffer;
      buffer.binding = 12;
      buffer.words.assign(nvltest::kComputeBufferWords, nvltest::kComputeBufferWords + 8);
      Sampled point;
      point.kind = Sampled::kSampler;
      point.binding = 14;
      Inputs in;
      in.key.uavMask = 1;
      in.key.uavFormats[0] = SVGA3D_R32_TYPELESS;
      in.key.texelBufferUAVMask = 1;
      // Bit 0 is RES[0], the image. The declaration says 2D in all rows, so it is the key that
      // turns the sample into a fetch.
      in.key.multisampledMask[0] = r.multisampled ? 1 : 0;
      in.bindings.bases[URGO2SPIRV_BASE_TEXEL_UAV] = 0;
      in.bindings.bases[URGO2SPIRV_BASE_IMAGE] = 10;
      in.bindings.bases[URGO2SPIRV_BASE_BUFFER] = 12;
      in.bindings.bases[URGO2SPIRV_BASE_SAMPLER] = 14;
      Translation tr = TranslateText(nvltest::computeRows::Header(1, decls) + r.inst + tail, in);
      ASSERT_TRUE(tr.scanned);
      if (tr.words.empty()) {
         ADD_FAILURE() << "no module";
         continue;
      }
      EXPECT_TRUE(spirvtest::PassesSpirvVal(tr.words));
      std::vector<nvltest::VkComputeBuffer> buffers = {{0, false, std::vector<uint32_t>(4, 0)}};
      // The image, the buffer and the sampler are bound for all rows, whichever of them the row's
      // instruction names.
      ASSERT_TRUE(vk.Run(tr.words, buffers, {}, {image, buffer, point})) << vk.error;
      for (size_t k = 0; k < 4; k++) {
         EXPECT_EQ(buffers[0].words[k], r.want[k])
            << "word " << k << std::hex << " 0x" << buffers[0].words[k];
      }
   }
   /* One info line per process for each kind of access, whichever test met it first. */
   std::lock_guard<std::mutex> g(log->lock);
   // Counted over the whole log and not from the mark, since an earlier test in the same process
   // may have caused the line. The rows above cause each of them at least once, so the count must
   // be exactly 1.
   const char *const once[] = {
      "urgo2spirv: TranslateSAMPLE:: Indirect resources/samplers are not supported, dropping "
      "instruction.\n",
      "urgo2spirv: TranslateGATHER:: Indirect resources/samplers are not supported, dropping "
      "instruction.\n",
      "urgo2spirv: Indirect resources are not supported, dropping instruction.\n",
   };
   for (const char *line : once) {
      EXPECT_EQ(
         std::count_if(log->lines.begin(), log->lines.end(),
                       [line](const std::string &l) { return l.find(line) != std::string::npos; }),
         1)
         << line;
   }
   // Searched by hand because the lock is already held here, and LoggedSince would take it a
   // second time. This line may come more than once, so one hit behind the mark is enough.
   bool warned = false;
   for (size_t i = mark; i < log->lines.size(); i++) {
      warned |= log->lines[i].find("urgo2spirv: Shaders can't sample from buffer resources.") !=
                std::string::npos;
   }
   EXPECT_TRUE(warned);
}

TEST_F(Urgo2SpirvTest, RefusedInputGivesNoModule)
{
   /* Refusal is what the test is after: the program breaks the URGO rules on purpose. */
   nvltest::UrgoRulesBrokenOnPurpose brokenOnPurpose;
   // Grouped by what is broken: flow blocks that do not match, operands that an instruction cannot
   // take, indices outside what is declared, and calls without a proper subroutine. A new rule of
   // the translator gets a row of its own here.
   const struct {
      const char *name;
      const char *text;
   } rows[] = {
      {"ElseTwice", "COMP DCL TEMP[0]\n0: IF TEMP[0].x\n1: ELSE\n2: ELSE\n3: ENDIF\n4: RET\n"},
      {"EndIfClosesALoop", "COMP 0: BGNLOOP\n1: ENDIF\n2: RET\n"},
      {"EndLoopClosesAnIf", "COMP DCL TEMP[0]\n0: IF TEMP[0].x\n1: ENDLOOP\n2: RET\n"},
      {"BreakOutsideLoop", "COMP 0: BRK\n1: RET\n"},
      {"EvaluationOfATemporary",
       "FRAG DCL OUT[0], COLOR\nDCL TEMP[0]\n0: EVAL_CENTROID OUT[0], TEMP[0]\n1: RET\n"},
      {"EvaluationOfARelativeInput",
       "FRAG DCL IN[1], GENERIC[0], LINEAR\nDCL OUT[0], COLOR\nDCL TEMP[0]\n"
       "0: EVAL_CENTROID OUT[0], IN[TEMP[0].x+1]\n1: RET\n"},
      {"StreamPastTheFourth",
       "GEOM PROPERTY GS_INPUT_PRIMITIVE POINT\nPROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
       "PROPERTY GS_MAX_OUTPUT_VERTICES 1\n0: EMIT_STREAM STREAM[5]\n1: RET\n"},
      {"CoverageOutsideAPixelShader", "VERT DCL INPUT_COVERAGE_MASK[0]\n0: RET\n"},
      {"RelativeInputOutsideAnIndexRange",
       "VERT DCL IN[0], POSITION\nDCL IN[1], GENERIC[0]\nDCL OUT[0], POSITION\nDCL TEMP[0]\n"
       "0: MOV OUT[0], IN[TEMP[0].x]\n1: RET\n"},
      {"RelativeOutputOutsideAnIndexRange",
       "VERT DCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL TEMP[0]\n"
       "0: MOV OUT[TEMP[0].x], TEMP[0]\n1: RET\n"},
      {"ContinueInSwitchOnly",
       "COMP DCL TEMP[0]\nIMM INT32 {0, 0, 0, 0}\n0: SWITCH TEMP[0].x\n1: CASE IMM[0].x\n"
       "2: CONT\n3: ENDSWITCH\n4: RET\n"},
      {"CaseOutsideSwitch", "COMP IMM INT32 {0, 0, 0, 0}\n0: CASE IMM[0].x\n1: RET\n"},
      {"LoopLeftOpen", "COMP 0: BGNLOOP\n1: RET\n"},
      {"CalledLabelNeverDefined", "COMP 0: CAL :4\n1: RET\n"},
      {"CallOfAnInstructionThatIsNoSubroutine",
       "COMP DCL TEMP[0]\n0: CAL :1\n1: MOV TEMP[0], TEMP[0]\n2: RET\n"},
      {"CodeBetweenMainAndSubroutine",
       "COMP DCL TEMP[0]\nIMM INT32 {4, 0, 0, 0}\n0: CAL :3\n1: RET\n2: MOV TEMP[0], TEMP[0]\n"
       "3: BGNSUB IMM[0].x\n4: ENDSUB\n"},
      {"SubroutineInsideOpenFlow",
       "COMP DCL TEMP[0]\nIMM INT32 {4, 0, 0, 0}\n0: CAL :2\n1: BGNLOOP\n2: BGNSUB IMM[0].x\n"
       "3: ENDSUB\n4: ENDLOOP\n5: RET\n"},
      {"EndSubWithoutSubroutine", "COMP 0: ENDSUB\n1: RET\n"},
      {"ImmediatePastTheList", "COMP DCL TEMP[0]\nIMM FLT32 {1, 2, 3, 4}\n"
                               "0: MOV TEMP[0], IMM[1]\n1: RET\n"},
      {"IndexableTempNeverDeclared", "COMP DCL TEMP[0]\n0: MOV TEMP[0], TEMPX[2][0]\n1: RET\n"},
      {"IndexableTempPastItsLength",
       "COMP DCL TEMP[0]\nDCL TEMPX[0][3]\n0: MOV TEMP[0], TEMPX[0][4]\n1: RET\n"},
      {"ConstantPastItsBuffer", "COMP DCL TEMP[0]\n0: MOV TEMP[0], CONST[8]\n1: RET\n"},
      {"DoubleOpcode", "COMP DCL TEMP[0]\n0: DADD TEMP[0], TEMP[0], TEMP[0]\n1: RET\n"},
      {"ComparisonSampleOfAVolume",
       "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0]\nDCL SAMP[0]\n"
       "DCL RES[0], TYPED, 3D, FLOAT\n0: SAMPLE_C TEMP[0].x, IN[1], RES[0], SAMP[0], IN[1].w\n"
       "1: MOV OUT[0], TEMP[0]\n2: RET\n"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Inputs in;
      // Gives the constants eight registers, so that the row reading CONST[8] fails by being one
      // past the end and not because there is no buffer.
      in.bindings.internalSizes[URGO2SPIRV_CB_FLOAT] = 8;
      Translation t = TranslateText(r.text, in);
      // Counts as a pass: what matters is that no module comes out, and the scan stands in front
      // of the translator on the same path.
      if (!t.scanned) {
         continue;   /* refused earlier, by the scan */
      }
      EXPECT_TRUE(t.words.empty());
   }
}

/* The SM4/5 translator's program of guest words; empty when refused. */
std::vector<uint32_t>
GuestWordsProgram(const std::vector<uint32_t> &guest)
{
   // Parses the guest words, translates them with the SM4/5 translator and copies the result out.
   // An empty vector stands for a refusal by the parser or by the translator.
   std::vector<uint32_t> out;
   SM4Program program;
   // The parser takes the length in bytes. The program is released on this path too, since a parse
   // that fails part of the way may already hold memory.
   if (!ShaderParseSM4_ParseProgram(guest.data(), (uint32_t)guest.size() * 4, &program)) {
      ShaderParseSM4_FreeProgram(&program);
      return out;
   }
   Shim3DCaps caps;
   // All capabilities are off except the native front face, so the programs come out as for a
   // plain device and do not depend on the machine the test runs on.
   memset(&caps, 0, sizeof caps);
   caps.nativeFrontFace = true;
   UrgoEmitContext *ctx = UrgoEmit_Create(program.programType);
   if (ShaderTransSM4_Translate(&program, &caps, ctx)) {
      UrgoProgramInfo info;
      UrgoEmit_Finish(ctx, &info, NULL);
      // The first word holds the length in two parts, the header in the low 8 bits and the body in
      // the rest, both in words. With 0x0A02 that is 2 + 10 = 12 words. They are copied before
      // UrgoProgram_Free releases them.
      out.assign(info.words, info.words + (info.words[0] & 0xFF) + (info.words[0] >> 8));
      UrgoProgram_Free(info.words);
      // The finished info owns the state references as well as the words, so both have to be
      // released. The context is destroyed after that, whether the translation worked or not.
      StateRef_Free(&info.stateRefs);
   }
   UrgoEmit_Destroy(ctx);
   ShaderParseSM4_FreeProgram(&program);
   return out;
}

/* The same of a guest container. */
std::vector<uint32_t>
GuestProgram(const std::vector<uint8_t> &container)
{
   // A container is first brought into the form in which a guest hands its shaders over, after
   // which the way is the same.
   return GuestWordsProgram(nvltest::DxbcGuestForm(container));
}

/*
 * Hull and domain programs as fxc writes them: the control point passed
 * through v[vOutputControlPointID][0], edge factors through
 * o[vForkInstanceID] with and without an index range, vicp read by a
 * relative index, over the input and output control-point counts guests use.
 */
TEST_F(Urgo2SpirvTest, CompilerFormsOfHullAndDomainShadersGiveValidModules)
{
   for (const nvltest::TessProgram &p : nvltest::TessPrograms()) {
      SCOPED_TRACE(p.name);
      std::vector<uint32_t> program = GuestWordsProgram(p.guest);
      // Unlike the test with the fixtures below, a refusal is a failure here: these are forms that
      // compilers write, so both translators have to take them.
      if (program.empty()) {
         ADD_FAILURE() << "the SM4/5 translator refused it";
         continue;
      }
      // Set after the SM4/5 translator has run, so the text shown on a failure begins with the
      // SPIR-V translation.
      mark = log->lines.size();
      for (uint32_t set = 0; set < 4; set++) {
         SCOPED_TRACE(testing::Message() << "options " << set);
         Inputs in = OptionSet(set);
         in.key.stage.ts.patchCount = 8;
         in.key.stage.ts.patchLocationBase = 10;
         // Only control-point register 0 is linked between the stages for these programs.
         in.key.stage.ts.controlPointMask = 1;
         in.options.maxTessControlPerPatchOutputComponents = 120;
         Translation t = TranslateWords(program.data(), in);
         EXPECT_TRUE(t.scanned);
         if (t.words.empty()) {
            ADD_FAILURE() << "no module: " << TextSince();
            // The other option sets would most likely be refused for the same reason, so one
            // report for a program is enough.
            break;
         }
         EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
         EXPECT_TRUE(PassesLibrary(t.words));
      }
   }
}

/*
 * Guest shaders, through the SM4/5 translator: each program gives a module
 * that validates or no module at all, never a crash; and those without
 * resources, doubles or hull and domain stages are taken.
 */
TEST_F(Urgo2SpirvTest, GuestShadersValidateOrAreRefused)
{
   // Collects the hand-made fixtures and the real containers in one list. The number in the trace
   // is the position in it, with the fixtures first.
   std::vector<std::vector<uint8_t>> containers;
   for (const nvltest::DxbcFixture &f : nvltest::DxbcFixtures()) {
      containers.push_back(f.container);
   }
   for (const std::vector<uint8_t> &c : nvltest::DxbcRealContainers()) {
      containers.push_back(c);
   }
   ASSERT_FALSE(containers.empty());
   uint32_t translated = 0;
   for (size_t i = 0; i < containers.size(); i++) {
      SCOPED_TRACE(testing::Message() << "container " << i);
      std::vector<uint32_t> program = GuestProgram(containers[i]);
      // The SM4/5 translator may refuse a container, and this test does not mind.
      if (program.empty()) {
         continue;
      }
      for (uint32_t set = 0; set < 4; set++) {
         Inputs in = OptionSet(set);
         // The five internal buffers get 64 registers each, so that a shader is not refused just
         // because its constants have no room.
         for (uint32_t k = 0; k < 5; k++) {
            in.bindings.internalSizes[k] = 64;
         }
         Translation t = TranslateWords(program.data(), in);
         if (t.words.empty()) {
            continue;
         }
         // Counts modules, not containers, so a container can add up to four. Since refusals are
         // allowed everywhere above, this is what fails the test when nothing is translated any
         // more.
         translated++;
         EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
         EXPECT_TRUE(PassesLibrary(t.words));
      }
   }
   EXPECT_GT(translated, 0u);
}

TEST_F(Urgo2SpirvTest, ValidationOnKeepsValidModules)
{
   // Puts the settings back when the test ends, also when an ASSERT leaves it early. The
   // configuration is global, and the tests that follow need the library's name to be set again.
   struct Restore {
      ~Restore()
      {
         qelGlobals.config.qel_shim_validateSpirv = false;
         spirvtest::UseSpirvTools();
      }
   } restore;
   qelGlobals.config.qel_shim_validateSpirv = true;
   // First with the library named, so that the module is really validated, then twice without it.
   // The two runs show that the line about the missing name is not written again.
   for (bool named : {true, false, false}) {
      SCOPED_TRACE(named);
      qelGlobals.config.qel_spirv_libSPIRVTools =
         named ? const_cast<char *>(NVL_SPIRV_TOOLS_LIB) : nullptr;
      Translation t = TranslateText(kPrograms[0].text, Inputs());
      EXPECT_FALSE(t.words.empty());
   }
   size_t n = 0;
   LoggedSince("urgo2spirv: qel.spirv.libSPIRVTools unset, skipping SPIR-V validation", &n);
   // At most one and not exactly one, since the line is meant to come once in a process and could
   // have been logged before this test.
   EXPECT_LE(n, 1u);
   EXPECT_FALSE(LoggedSince("urgo2spirv: Invalid SPIR-V shader"));
}

/*
 * The stage interface beyond located registers: built-in arrays, built-in
 * inputs and outputs and what the key adds. Every module validates; the
 * disassembly holds the listed lines and none of the absent ones.
 */
struct InterfaceRow {
   // The members behind setUp have defaults, so a row can stop after the last one it needs. Their
   // order counts in the rows: what must be present, what must be absent, the arrays, the stored
   // built-ins and the log line.
   const char *name;
   const char *text;
   // Changes the inputs after their defaults are set; null leaves them as they are. It is a plain
   // function pointer, so a row's lambda cannot capture anything.
   void (*setUp)(Inputs *in);
   // Pieces found anywhere in the disassembly. They match inside longer text: 'Location 1' is also
   // found in 'Location 14', and 'Stream' in 'GeometryStreams', which the absent lists make use
   // of.
   std::vector<std::string> present = {};
   std::vector<std::string> absent = {};
   struct Array {
      uint32_t builtin;
      uint32_t storageClass;
      // For a geometry input the first length is the number of vertices: {3, 1} is one clip
      // distance for each of three vertices.
      std::vector<uint32_t> lengths;   /* outermost first */
   };
   std::vector<Array> arrays = {};
   std::vector<uint32_t> storedBuiltins = {};   /* each written by some OpStore */
   // A line that the row has to cause; null means that the log is not looked at.
   const char *logged = nullptr;
};

/* Whether some OpStore writes the variable of a built-in, or an element of it. */
bool
StoresBuiltin(const std::vector<uint32_t> &words, uint32_t builtin)
{
   // Starts with the decorated variables and adds each access chain that begins at one of them.
   // One walk is enough for chains built on chains, because the base is defined first. It looks at
   // OpDecorate, so a built-in that is a member of a block is not found.
   std::vector<uint32_t> targets;
   for (const auto &d : All(words, SpvOpDecorate)) {
      if (d.size() == 3 && d[1] == SpvDecorationBuiltIn && d[2] == builtin) {
         targets.push_back(d[0]);
      }
   }
   for (const auto &a : All(words, SpvOpAccessChain)) {
      // The base of an access chain is its third operand, behind the result type and the result
      // id.
      if (std::find(targets.begin(), targets.end(), a[2]) != targets.end()) {
         targets.push_back(a[1]);
      }
   }
   for (const auto &st : All(words, SpvOpStore)) {
      // The first operand of OpStore is the pointer written through.
      if (std::find(targets.begin(), targets.end(), st[0]) != targets.end()) {
         return true;
      }
   }
   return false;
}

/*
 * The type a variable of the storage class points to, found by one of its
 * decorations and the value of it; 0 when there is no such variable.
 */
uint32_t
DecoratedPointee(const std::vector<uint32_t> &words, uint32_t decoration, uint32_t value,
                 uint32_t storageClass)
{
   // The storage class is part of the search because an input and an output may carry the same
   // decoration, such as the same location in a vertex shader. The id found first is that of the
   // pointer type; the second loop replaces it by the type it points to.
   uint32_t type = 0;
   for (const auto &d : All(words, SpvOpDecorate)) {
      if (d.size() == 3 && d[1] == decoration && d[2] == value) {
         for (const auto &v : All(words, SpvOpVariable)) {
            if (v[1] == d[0] && v[2] == storageClass) {
               type = v[0];
            }
         }
      }
   }
   for (const auto &p : All(words, SpvOpTypePointer)) {
      if (p[0] == type) {
         type = p[2];
      }
   }
   return type;
}

/* The array lengths, outermost first, of the variable decorated with a built-in. */
std::vector<uint32_t>
BuiltinArrayLengths(const std::vector<uint32_t> &words, uint32_t builtin, uint32_t storageClass)
{
   // Peels off one array type after the other: the type of the input clip distances in a geometry
   // shader is an array of 3 whose element is an array of 1, which gives {3, 1}. Not being an
   // array at all gives an empty list.
   uint32_t type = DecoratedPointee(words, SpvDecorationBuiltIn, builtin, storageClass);
   std::map<uint32_t, uint32_t> constants;
   for (const auto &k : All(words, SpvOpConstant)) {
      // The length of an array type is the id of a constant, so the values are gathered first.
      constants[k[1]] = k[2];
   }
   std::vector<uint32_t> lengths;
   // The element type stands before the array that uses it, so the next layer lies behind the
   // point the inner loop has reached. The walk is therefore repeated until a round finds no
   // further array.
   for (bool more = true; more;) {
      more = false;
      for (const auto &a : All(words, SpvOpTypeArray)) {
         if (a[0] == type) {
            lengths.push_back(constants[a[2]]);
            type = a[1];
            more = true;
         }
      }
   }
   return lengths;
}

/* A stream-output declaration the key points to; rows set it up before each translation. */
Urgo2SpirvStreamOutput gStreamOutput;

// Describes a capture and points the key at it. An entry is buffer, register, component mask and
// stream, so {1, 0, 0xF, 0} puts all of output 0 into buffer 1. The strides are in bytes, one for
// each buffer from 0 on. The lists have to fit the fixed arrays of the declaration.
void
CaptureInto(Inputs *in, std::vector<Urgo2SpirvStreamOutputEntry> entries,
            std::vector<uint16_t> strides, uint8_t rasterizedStream)
{
   // Cleared first, so nothing is left of the row before. There is one declaration for the whole
   // file, so an Inputs set up here is good until the next call, and two such translations must
   // not overlap.
   gStreamOutput = {};
   gStreamOutput.entryCount = (uint32_t)entries.size();
   for (size_t i = 0; i < entries.size(); i++) {
      gStreamOutput.entries[i] = entries[i];
   }
   for (size_t i = 0; i < strides.size(); i++) {
      gStreamOutput.strides[i] = strides[i];
      // A buffer is in use when it has a stride, so two strides give the mask 0x3.
      gStreamOutput.bufferMask |= (uint16_t)(1u << i);
   }
   gStreamOutput.numBuffers = (uint8_t)strides.size();
   // A number past the streams, such as 4, means that nothing is rasterized; the row
   // NothingRasterizedLeavesNoBuiltInOutputs uses it.
   gStreamOutput.rasterizedStream = rasterizedStream;
   // The key keeps the pointer and not a copy, so what it points to has to live until the
   // translation is done. This is why the declaration is not a local of this function.
   in->key.streamOutput = &gStreamOutput;
   in->key.streamOutputCount = (uint16_t)entries.size();
}

/* Resources 0 and 2 have a minimum LOD, read from the 'extra' constants at vec4 1. */
void
MinLodOnZeroAndTwo(Inputs *in)
{
   // Bits 0 and 2, so RES[1] is left as the one without a clamp, which the row
   // ResourceWithoutMinimumLodSamplesPlainly samples. Two clamps fit into the one vec4 at index 1,
   // and together with vec4 0 the extra buffer is two registers long.
   in->key.minLodMask[0] = 0x5;
   in->key.minLodCount = 2;
   in->key.extraConstantVec4s = 2;
   in->extra.minLodClamps = 1;
   in->bindings.internalSizes[URGO2SPIRV_CB_EXTRA] = 2;
}

// The start that the minimum-LOD rows share. It ends behind the declarations, and the instructions
// of a row are joined to it as one string.
#define MIN_LOD_PIXEL                                                                       \
   "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0..1]\n"      \
   "DCL SAMP[0]\nDCL RES[0], TYPED, 2D, FLOAT\nDCL RES[1], TYPED, 2D, FLOAT\n"          \
   "DCL RES[2], TYPED, 2DARRAY, UINT\n"

// A row checks one feature by the traces it leaves. Where a feature has an on and an off state,
// there are usually two neighbouring rows whose lists mirror each other, as with point size and
// with the check against the bound size.
const InterfaceRow kInterfaceRows[] = {
   {"VertexClipAndCullShareNoLocation",
    "VERT DCL OUT[0], POSITION\nDCL OUT[1].xy, CLIP_DISTANCE\nDCL OUT[1].z, CULL_DISTANCE\n"
    "DCL OUT[2].x, CLIP_DISTANCE[1]\nIMM FLT32 {1, 2, 3, 4}\n"
    "0: MOV OUT[1], IMM[0]\n1: MOV OUT[2].x, IMM[0].w\n2: RET\n",
    nullptr,
    {"BuiltIn ClipDistance", "BuiltIn CullDistance"},
    {"Location 1", "Location 2"},
    {{SpvBuiltInClipDistance, SpvStorageClassOutput, {3}},
     {SpvBuiltInCullDistance, SpvStorageClassOutput, {1}}}},
   {"GeometryReadsClipPerVertexAndWritesIt",
    "GEOM DCL IN[][3][0], POSITION\nDCL IN[][3][1].x, CLIP_DISTANCE\nDCL OUT[0], POSITION\n"
    "DCL OUT[1].x, CLIP_DISTANCE\nPROPERTY GS_INPUT_PRIMITIVE TRIANGLE\n"
    "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\nPROPERTY GS_MAX_OUTPUT_VERTICES 3\n"
    "0: MOV OUT[0], IN[2][0]\n1: MOV OUT[1].x, IN[1][1].x\n2: EMIT_STREAM STREAM[0]\n"
    "3: RET\n",
    nullptr,
    {"BuiltIn ClipDistance"},
    {"Location 1"},
    {{SpvBuiltInClipDistance, SpvStorageClassInput, {3, 1}},
     {SpvBuiltInClipDistance, SpvStorageClassOutput, {1}}}},
   {"PixelReadsClipWithItsCapability",
    "FRAG DCL IN[0].xy, CLIP_DISTANCE\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[0].yxxy\n"
    "1: RET\n",
    nullptr,
    {"OpCapability ClipDistance", "BuiltIn ClipDistance"},
    {"CullDistance"},
    {{SpvBuiltInClipDistance, SpvStorageClassInput, {2}}}},
   {"VertexDrawingPointsWritesPointSizeOnEveryReturn",
    "VERT DCL IN[0], POSITION\nDCL OUT[0], POSITION\n0: MOV OUT[0], IN[0]\n"
    "1: IF IN[0].x\n2: RET\n3: ENDIF\n4: RET\n",
    [](Inputs *in) { in->key.drawsPoints = 1; },
    {"BuiltIn PointSize"}, {}, {}, {SpvBuiltInPointSize}},
   {"VertexWithEveryOutputUsedHasNoRoomForPointSize",
    "VERT DCL IN[0], POSITION\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
    "0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[0]\n2: RET\n",
    [](Inputs *in) {
       in->key.drawsPoints = 1;
       // Eight components are two vec4 outputs, the '(2)' of the log line. The position and the
       // generic use both, so there is no place left for the point size, and the row wants a line
       // in the log in place of a refusal.
       in->options.maxVertexOutputComponents = 8;
    },
    {}, {"PointSize"}, {}, {},
    "urgo2spirv: VS/GS shader 7 maximum outputs (2) all used. No space left to emit point "
    "size."},
   {"GeometryWhoseCaptureFillsTheOutputBudgetHasNoRoomForPointSize",
    "GEOM DCL IN[][1][0], POSITION\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
    "PROPERTY GS_INPUT_PRIMITIVE POINT\nPROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
    "PROPERTY GS_MAX_OUTPUT_VERTICES 4\n0: MOV OUT[0], IN[0][0]\n1: MOV OUT[1], IN[0][0]\n"
    "2: EMIT_STREAM STREAM[0]\n3: RET\n",
    [](Inputs *in) {
       in->key.drawsPoints = 1;
       in->options.maxGeometryOutputComponents = 64;
       // With the point size each vertex would have 5 components, and 4 * 5 = 20 is more than 16.
       // The row after this one allows 20 and gets its point size.
       in->options.maxGeometryTotalOutputComponents = 16;   /* 4 vertices of 4 captured */
       in->options.transformFeedbackLimits[2] = 256;
       in->options.transformFeedbackLimits[3] = 256;
       CaptureInto(in, {{0, 1, 0xF, 0}}, {16}, 0);
    },
    {}, {"BuiltIn PointSize"}, {}, {},
    "urgo2spirv: VS/GS shader 7 maximum stream-out components (4) all used. No space left to "
    "emit point size."},
   {"GeometryWithRoomInTheOutputBudgetWritesPointSize",
    "GEOM DCL IN[][1][0], POSITION\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
    "PROPERTY GS_INPUT_PRIMITIVE POINT\nPROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
    "PROPERTY GS_MAX_OUTPUT_VERTICES 4\n0: MOV OUT[0], IN[0][0]\n1: MOV OUT[1], IN[0][0]\n"
    "2: EMIT_STREAM STREAM[0]\n3: RET\n",
    [](Inputs *in) {
       in->key.drawsPoints = 1;
       in->options.maxGeometryOutputComponents = 64;
       // Room for exactly 4 vertices of 5 components, the four captured ones and the point size.
       // This is the lowest budget at which the point size can be written.
       in->options.maxGeometryTotalOutputComponents = 20;
       in->options.transformFeedbackLimits[2] = 256;
       in->options.transformFeedbackLimits[3] = 256;
       CaptureInto(in, {{0, 1, 0xF, 0}}, {16}, 0);
    },
    {"BuiltIn PointSize"}, {}, {}, {SpvBuiltInPointSize}},
   {"VertexPointsWithoutTheFlagHaveNoPointSize",
    "VERT DCL IN[0], POSITION\nDCL OUT[0], POSITION\n0: MOV OUT[0], IN[0]\n1: RET\n",
    nullptr, {}, {"PointSize"}},
   {"GuestPointSizeIsTheBuiltInAndKeepsItsValue",
    "VERT DCL IN[0], POSITION\nDCL OUT[0], POSITION\nDCL OUT[1].x, PSIZE\n"
    "0: MOV OUT[0], IN[0]\n1: MOV OUT[1].x, IN[0].y\n2: RET\n",
    [](Inputs *in) { in->key.drawsPoints = 1; },
    {"BuiltIn PointSize"}, {"Location 1"}, {}, {SpvBuiltInPointSize}},
   {"GeometryDrawingPointsWritesPointSizeAtEachVertex",
    "GEOM DCL IN[][1][0], POSITION\nDCL OUT[0], POSITION\n"
    "PROPERTY GS_INPUT_PRIMITIVE POINT\nPROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
    "PROPERTY GS_MAX_OUTPUT_VERTICES 1\n0: MOV OUT[0], IN[0][0]\n1: EMIT_STREAM STREAM[0]\n"
    "2: RET\n",
    [](Inputs *in) { in->key.drawsPoints = 1; },
    {"BuiltIn PointSize"}, {}, {}, {SpvBuiltInPointSize}},
   {"VertexCaptureDecoratesItsOutputsInTwoBuffers",
    "VERT DCL IN[0], POSITION\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
    "DCL OUT[2].xy, GENERIC[1]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[0]\n"
    "2: MOV OUT[2].xy, IN[0]\n3: RET\n",
    [](Inputs *in) {
       // Buffer 0 takes all of register 1 and then x and y of register 2: 16 + 8 = 24 bytes, its
       // stride, with the second part at offset 16. Buffer 1 takes the position with a stride of
       // 16.
       CaptureInto(in, {{0, 1, 0xF, 0}, {0, 2, 0x3, 0}, {1, 0, 0xF, 0}}, {24, 16}, 0);
    },
    {"OpCapability TransformFeedback", "OpExecutionMode %1 Xfb", "XfbBuffer 0", "XfbStride 24",
     "Offset 16", "XfbBuffer 1", "XfbStride 16", "BuiltIn Position"},
    {"Stream"}},
   {"PartlyCapturedRunBecomesScalars",
    "VERT DCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nIMM FLT32 {1, 2, 3, 4}\n"
    "0: MOV OUT[1], IMM[0]\n1: RET\n",
    [](Inputs *in) { CaptureInto(in, {{0, 1, 0x5, 0}}, {8}, 0); },
    {"Component 2", "Component 3", "Offset 4", "XfbStride 8"}},
   {"ComponentsPastTheBufferBudgetAreNotCaptured",
    "VERT DCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nIMM FLT32 {1, 2, 3, 4}\n"
    "0: MOV OUT[1], IMM[0]\n1: RET\n",
    [](Inputs *in) {
       CaptureInto(in, {{0, 1, 0xF, 0}}, {16}, 0);
       // In bytes: x at 0 and y at 4 fit, z would start at 8 and does not. The register is then
       // split, so z and w appear as outputs of their own without an offset.
       in->options.transformFeedbackLimits[3] = 8;
    },
    {"Offset 4", "Component 2"}, {"Offset 8"}},
   {"NothingRasterizedLeavesNoBuiltInOutputs",
    "VERT DCL IN[0], POSITION\nDCL OUT[0], POSITION\n0: MOV OUT[0], IN[0]\n1: RET\n",
    [](Inputs *in) { CaptureInto(in, {{0, 0, 0xF, 0}}, {16}, 4); },
    {"Location 0", "XfbBuffer 0"}, {"BuiltIn Position"}},
   {"GeometryStreamsEmitOnTheirStreamAndDecorateIt",
    "GEOM DCL IN[][1][0], POSITION\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0], STREAM_1\n"
    "PROPERTY GS_INPUT_PRIMITIVE POINT\nPROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
    "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_1\nPROPERTY GS_MAX_OUTPUT_VERTICES 2\n"
    "0: MOV OUT[0], IN[0][0]\n1: EMIT_STREAM STREAM[0]\n2: MOV OUT[1], IN[0][0]\n"
    "3: EMIT_STREAM STREAM[1]\n4: CUT_STREAM STREAM[1]\n5: RET\n",
    [](Inputs *in) { CaptureInto(in, {{0, 1, 0xF, 1}}, {16}, 0); },
    {"OpCapability GeometryStreams", "OpEmitStreamVertex", "OpEndStreamPrimitive", "Stream 1",
     "XfbBuffer 0", "BuiltIn Position", "Location 1"},
    {"OpEmitVertex"}},
   /* Only transform feedback reads the other stream's copy: it takes a location of its own. */
   {"ARegisterCapturedOnTwoStreamsKeepsItsLocationsApart",
    "GEOM DCL IN[][1][0], POSITION\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
    "DCL OUT[1], GENERIC[0], STREAM_1\n"
    "PROPERTY GS_INPUT_PRIMITIVE POINT\nPROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
    "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_1\nPROPERTY GS_MAX_OUTPUT_VERTICES 2\n"
    "0: MOV OUT[0], IN[0][0]\n1: MOV OUT[1], IN[0][0]\n2: EMIT_STREAM STREAM[0]\n"
    "3: EMIT_STREAM STREAM[1]\n4: RET\n",
    [](Inputs *in) { CaptureInto(in, {{0, 1, 0xF, 0}, {1, 1, 0xF, 1}}, {16, 16}, 0); },
    {"Location 1", "Location 31", "Stream 1", "XfbBuffer 1"}},
   {"OneStreamEmitsWithoutAStreamNumber",
    "GEOM DCL IN[][1][0], POSITION\nDCL OUT[0], POSITION\n"
    "PROPERTY GS_INPUT_PRIMITIVE POINT\nPROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
    "PROPERTY GS_MAX_OUTPUT_VERTICES 1\n0: MOV OUT[0], IN[0][0]\n1: EMIT_STREAM STREAM[0]\n"
    "2: RET\n",
    [](Inputs *in) { CaptureInto(in, {{0, 0, 0xF, 0}}, {16}, 0); },
    {"OpEmitVertex", "XfbBuffer 0"}, {"GeometryStreams", "Stream"}},
   {"PixelCoverageInAndOutAreSampleMaskArrays",
    "FRAG DCL INPUT_COVERAGE_MASK[0]\nDCL OUTPUT_COVERAGE_MASK[0]\nDCL OUT[0], COLOR\n"
    "0: MOV OUTPUT_COVERAGE_MASK[0].x, INPUT_COVERAGE_MASK[0]\n1: MOV OUT[0], "
    "INPUT_COVERAGE_MASK[0]\n2: RET\n",
    nullptr, {"BuiltIn SampleMask", "Flat"}, {},
    {{SpvBuiltInSampleMask, SpvStorageClassInput, {1}},
     {SpvBuiltInSampleMask, SpvStorageClassOutput, {1}}},
    {SpvBuiltInSampleMask}},
   {"FixedCoverageReadsTheKeyValueAndDeclaresNoInput",
    "FRAG DCL INPUT_COVERAGE_MASK[0]\nDCL OUT[0], COLOR\n0: MOV OUT[0], INPUT_COVERAGE_MASK[0]\n"
    "1: RET\n",
    [](Inputs *in) { in->key.stage.ps.fixedCoverage = 5; },
    {"0x1.4p-147"}, {"SampleMask"}},
   {"GeometryInstanceIsInvocationId",
    "GEOM DCL IN[][1][0], POSITION\nDCL OUT[0], POSITION\nDCL INPUT_GS_INSTANCE_ID[0]\n"
    "DCL TEMP[0]\nPROPERTY GS_INPUT_PRIMITIVE POINT\n"
    "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\nPROPERTY GS_MAX_OUTPUT_VERTICES 1\n"
    "PROPERTY GS_INSTANCE_COUNT 3\n0: I2F TEMP[0], INPUT_GS_INSTANCE_ID[0]\n"
    "1: ADD OUT[0], IN[0][0], TEMP[0]\n2: EMIT_STREAM STREAM[0]\n3: RET\n",
    nullptr, {"BuiltIn InvocationId", "OpExecutionMode %1 Invocations 3"}},
   {"EvaluationsInterpolateTheInputVariables",
    "FRAG DCL IN[0], POSITION, LINEAR\nDCL IN[1], GENERIC[0], LINEAR\n"
    "DCL IN[2].xy, GENERIC[1], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0..1]\n"
    "IMM INT32 {1, 15, 2, 0}\n0: EVAL_SNAPPED TEMP[0], IN[1], IMM[0]\n"
    "1: EVAL_SAMPLE_INDEX TEMP[1], IN[2].yxzw, IMM[0].z\n2: EVAL_CENTROID TEMP[0].zw, IN[2]\n"
    "3: EVAL_CENTROID TEMP[1].x, IN[0].w\n4: ADD OUT[0], TEMP[0], TEMP[1]\n5: RET\n",
    nullptr,
    {"InterpolateAtOffset", "InterpolateAtSample", "InterpolateAtCentroid",
     "OpCapability InterpolationFunction"}},
   {"MinimumLodIsAnOperandOfImplicitSampling",
    MIN_LOD_PIXEL
    "0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]\n"
    "1: SAMPLE_C TEMP[1].x, IN[1], RES[0], SAMP[0], IN[1].z\n"
    "2: ADD OUT[0], TEMP[0], TEMP[1]\n3: RET\n",
    MinLodOnZeroAndTwo,
    {"OpCapability MinLod", "MinLod %", "OpImageQueryLevels", "OpSelect"},
    {"FMax"}},
   {"MinimumLodRaisesAnExplicitLod",
    MIN_LOD_PIXEL
    "0: SAMPLE_L TEMP[0], IN[1], RES[0], SAMP[0], IN[1].w\n"
    "1: MOV OUT[0], TEMP[0]\n2: RET\n",
    MinLodOnZeroAndTwo, {"FMax", "OpImageQueryLevels"}, {"MinLod %"}},
   {"MinimumLodZeroesFetchesBelowIt",
    MIN_LOD_PIXEL
    "0: LOAD TEMP[0], IN[1], RES[2]\n1: MOV OUT[0], TEMP[0]\n"
    "2: RET\n",
    MinLodOnZeroAndTwo, {"OpULessThan", "OpImageQueryLevels", "OpLogicalOr"}},
   {"MinimumLodZeroesGathersPastLevelZero",
    MIN_LOD_PIXEL
    "0: GATHER4 TEMP[0], IN[1], RES[0], SAMP[0].xxxx\n"
    "1: MOV OUT[0], TEMP[0]\n2: RET\n",
    MinLodOnZeroAndTwo, {"OpFOrdGreaterThanEqual", "OpImageQueryLevels"}},
   {"ProgrammableGatherOffsetsAreSignedSixBits",
    MIN_LOD_PIXEL
    "0: GATHER4_PO TEMP[0], IN[1], TEMP[1], RES[1], SAMP[0].xxxx\n"
    "1: MOV OUT[0], TEMP[0]\n2: RET\n",
    nullptr, {"OpBitFieldSExtract"}, {"OpBitwiseAnd"}},
   {"ResourceWithoutMinimumLodSamplesPlainly",
    MIN_LOD_PIXEL
    "0: SAMPLE TEMP[0], IN[1], RES[1], SAMP[0]\n"
    "1: LOAD TEMP[1], IN[1], RES[1]\n2: ADD OUT[0], TEMP[0], TEMP[1]\n"
    "3: RET\n",
    MinLodOnZeroAndTwo, {"OpCapability MinLod"}, {"MinLod %", "OpImageQueryLevels"}},
   {"RelativeGuestBufferReadsAreCheckedAgainstTheBoundSize",
    "FRAG DCL OUT[0], COLOR\nDCL TEMP[0]\nDCL CB[1][0..7]\n"
    "0: MOV OUT[0], CB[1][TEMP[0].x+2]\n1: RET\n",
    [](Inputs *in) {
       in->options.checkRelativeCBReads = 1;
       // One extra vec4 at index 0 holds the sizes of the bound buffers. The second comparison
       // joined by OpLogicalAnd comes from them.
       in->key.extraConstantVec4s = 1;
       in->extra.cbSizes = 0;
       in->bindings.internalSizes[URGO2SPIRV_CB_EXTRA] = 1;
    },
    {"OpLogicalAnd", "OpULessThan"}},
   {"RelativeGuestBufferReadsWithoutTheOptionUseTheDeclaredSize",
    "FRAG DCL OUT[0], COLOR\nDCL TEMP[0]\nDCL CB[1][0..7]\n"
    "0: MOV OUT[0], CB[1][TEMP[0].x+2]\n1: RET\n",
    [](Inputs *in) {
       // The sizes are supplied here as well, so this row shows that the option alone decides
       // whether they are used.
       in->key.extraConstantVec4s = 1;
       in->extra.cbSizes = 0;
       in->bindings.internalSizes[URGO2SPIRV_CB_EXTRA] = 1;
    },
    {"OpULessThan"}, {"OpLogicalAnd"}},
   {"VertexIndexedInputsAndOutputsLiveInArrays",
    "VERT DCL IN[0], POSITION\nDCL IN[1], GENERIC[0]\nDCL IN[2], GENERIC[1]\n"
    "DCL IN[3], GENERIC[2]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
    "DCL OUT[2], GENERIC[1]\nDCL TEMP[0]\nPROPERTY INDEX_RANGE IN[1..3].xyzw\n"
    "PROPERTY INDEX_RANGE OUT[1..2].xyzw\n0: F2I TEMP[0], IN[0]\n"
    "1: MOV OUT[TEMP[0].x+1], IN[TEMP[0].y+1]\n2: MOV OUT[0], IN[0]\n"
    "3: IF TEMP[0].z\n4: RET\n5: ENDIF\n6: MOV OUT[2].y, IN[3].x\n7: RET\n",
    nullptr, {"UMin", "Location 1", "Location 2"}},
   {"GeometryIndexedInputsArePerVertexAndOutputsGoOutAtEachVertex",
    "GEOM DCL IN[][3][0], POSITION\nDCL IN[][3][1], GENERIC[0]\nDCL IN[][3][2], GENERIC[1]\n"
    "DCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL OUT[2], GENERIC[1]\nDCL TEMP[0]\n"
    "PROPERTY GS_INPUT_PRIMITIVE TRIANGLE\nPROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\n"
    "PROPERTY GS_MAX_OUTPUT_VERTICES 3\nPROPERTY INDEX_RANGE IN[1..2].xyzw\n"
    "PROPERTY INDEX_RANGE OUT[1..2].xyzw\n0: F2I TEMP[0], IN[1][0]\n"
    "1: MOV OUT[TEMP[0].x+1], IN[2][TEMP[0].y+1]\n2: MOV OUT[0], IN[0][0]\n"
    "3: EMIT_STREAM STREAM[0]\n4: RET\n",
    nullptr, {"UMin", "OpEmitVertex"}},
   {"FetchedAttributesReadTheirVertexBuffers",
    "VERT DCL IN[0], POSITION\nDCL IN[1], GENERIC[0]\nDCL IN[2], GENERIC[1]\n"
    "DCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n0: ADD OUT[0], IN[0], IN[1]\n"
    "1: MOV OUT[1], IN[2].wzyx\n2: RET\n",
    [](Inputs *in) {
       // Two of the three inputs are fetched by the shader: register 1 from buffer 0 and register
       // 2 from buffer 3. IN[0] is not in the list and stays an ordinary input at location 0.
       in->key.fetchCount = 2;
       in->key.fetchRegister[0] = 1;
       in->key.fetchBuffer[0] = 0;
       in->key.fetchRegister[1] = 2;
       in->key.fetchBuffer[1] = 3;
       // Buffer 0 advances with the vertex. Buffer 3 is left at 0 and so advances with the
       // instance, every second one by its step rate, which is where the OpUDiv comes from.
       in->key.bufferPerVertex[0] = 1;
       in->key.instanceStepRate[3] = 2;
       in->key.stage.vsInputTypes[1] = 1;
       in->key.stage.vsInputTypes[2] = 3;
       // Bit 1 is register 1: its w is filled in by the shader, which shows as OpCompositeInsert.
       in->key.wFillMask = 1u << 1;
       // The fetched buffers are bound one after the other from here on, in the order of the list:
       // buffer 0 at 12 and buffer 3 at 13, not at 15.
       in->bindings.vertexFetchBase = 12;
    },
    {"OpImageFetch", "BuiltIn VertexIndex", "BuiltIn BaseInstance", "BuiltIn InstanceIndex",
     "OpUDiv", "Binding 12", "Binding 13", "OpCompositeInsert", "Location 0"},
    {"Location 2"}},
   {"InstanceBufferWithoutStepRateReadsBaseInstanceOnly",
    "VERT DCL IN[0], POSITION\nDCL OUT[0], POSITION\n0: MOV OUT[0], IN[0]\n1: RET\n",
    [](Inputs *in) {
       // Buffer 1 is neither per vertex nor given a step rate. A rate of 0 means that all
       // instances read the same element, so the module must hold no division and must not look at
       // the instance index.
       in->key.fetchCount = 1;
       in->key.fetchRegister[0] = 0;
       in->key.fetchBuffer[0] = 1;
       in->key.stage.vsInputTypes[0] = 2;
    },
    {"OpImageFetch", "BuiltIn BaseInstance"}, {"InstanceIndex", "OpUDiv", "Location 0"}},
   {"VertexCaptureSlotTakesEveryOutputRegister",
    "VERT DCL IN[0], POSITION\nDCL OUT[0], POSITION\nDCL OUT[2].xy, GENERIC[0]\n"
    "0: MOV OUT[0], IN[0]\n1: MOV OUT[2].xy, IN[0].wzyx\n2: RET\n",
    [](Inputs *in) {
       // The capture slot has to be marked in both UAV masks as well. With it the outputs, the
       // position included, are also plain located registers, so the built-in position must be
       // gone.
       in->key.uavMask = 1u << 2;
       in->key.captureUAV = 2;
       in->key.texelBufferUAVMask = 1u << 2;
    },
    {"OpImageWrite", "BuiltIn VertexIndex", "BuiltIn BaseVertex", "Rgba32f", "Location 0",
     "Location 2"},
    {"BuiltIn Position"}},
   {"VertexAndInstanceIdsCountFromTheDrawsBases",
    "VERT DCL IN[0].x, VERTEXID\nDCL IN[1].x, INSTANCEID\nDCL OUT[0], POSITION\n"
    "0: MOV OUT[0].x, IN[0].x\n1: MOV OUT[0].y, IN[1].x\n2: RET\n",
    nullptr,
    {"BuiltIn VertexIndex", "BuiltIn BaseVertex", "BuiltIn InstanceIndex",
     "BuiltIn BaseInstance", "OpISub"}},
   {"PixelPositionReadsOneOverW",
    "FRAG DCL IN[0], POSITION, LINEAR\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[0].wwww\n1: RET\n",
    nullptr, {"BuiltIn FragCoord", "OpFDiv"}, {"Floor"}},
   {"PerSampleShadingMovesAPositionAtTheCentreToThePixelCentre",
    "FRAG DCL IN[0], POSITION, LINEAR\nDCL IN[1], GENERIC[0], PERSPECTIVE_SAMPLE\n"
    "DCL OUT[0], COLOR\n0: ADD OUT[0], IN[0], IN[1]\n1: RET\n",
    nullptr, {"BuiltIn FragCoord", "Floor", "OpFDiv", "SampleRateShading"}},
   {"PerSampleShadingKeepsASamplePositionAtTheSample",
    "FRAG DCL IN[0], POSITION, LINEAR_SAMPLE\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[0]\n"
    "1: RET\n",
    nullptr, {"BuiltIn FragCoord", "OpFDiv"}, {"Floor"}},
   {"DualSourceTargetsAreTheTwoIndicesOfLocationZero",
    "FRAG DCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL OUT[1], COLOR[1]\n"
    "0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[0].wzyx\n2: RET\n",
    [](Inputs *in) { in->key.stage.ps.dualSourceBlend = 1; },
    {"Index 1", "Index 0"}, {"Location 1", "Component 1"}},
   {"WithoutDualSourceTargetsKeepTheirLocations",
    "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL OUT[1], COLOR[1]\n"
    "0: MOV OUT[0], IN[1]\n1: MOV OUT[1], IN[1].wzyx\n2: RET\n",
    nullptr, {"Location 1"}, {"Index"}},
   {"SRGBTargetsAreEncodedOnTheWayOut",
    "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL OUT[1], COLOR[1]\n"
    "0: MOV OUT[0], IN[1]\n1: MOV OUT[1], IN[1]\n2: RET\n",
    [](Inputs *in) { in->key.stage.ps.srgbMask = 2; },
    {"Pow", "Fma", "FClamp", "OpFOrdLessThan", "0.0031308"}},
   {"AlphaOnlyTargetsTakeTheAlphaEverywhere",
    "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[1]\n"
    "1: RET\n",
    [](Inputs *in) { in->key.stage.ps.alphaReplicateMask = 1; },
    {"OpVectorShuffle", " 3 3 3 3"}},
   {"AlphaOnlyTargetsDropWritesWithoutAlpha",
    "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n0: MOV OUT[0].xyz, IN[1]\n"
    "1: RET\n",
    [](Inputs *in) { in->key.stage.ps.alphaReplicateMask = 1; },
    {}, {"OpStore"}},
   {"UnfedVertexInputsReadZeroAndKeepTheDrawsIds",
    "VERT DCL IN[0], GENERIC[0]\nDCL IN[1], GENERIC[1]\nDCL IN[2].x, VERTEXID\n"
    "DCL OUT[0], POSITION\nDCL TEMP[0]\n0: ADD TEMP[0], IN[0], IN[1]\n"
    "1: ADD OUT[0], TEMP[0], IN[2].xxxx\n2: RET\n",
    [](Inputs *in) { in->key.vertexInputMask = 1u << 0; },
    {"Location 0", "BuiltIn VertexIndex"}, {"Location 1"}},
   {"TargetsWithoutAClassAreNotWrittenAndIntegerOnesAreTyped",
    "FRAG DCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\nDCL OUT[1], COLOR[1]\n"
    "DCL OUT[2], COLOR[2]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[0]\n2: MOV OUT[2], IN[0]\n"
    "3: RET\n",
    [](Inputs *in) {
       // Class 0 means that nothing is bound there, so target 1 is not written. Class 3 makes
       // target 2 an unsigned integer one. Target 0 keeps what Inputs gives it.
       in->key.stage.ps.psOutputTypes[1] = 0;
       in->key.stage.ps.psOutputTypes[2] = 3;
    },
    {"Location 2"}, {"Location 1"}},
   {"UnlinkedPixelInputComponentsReadZero",
    "FRAG DCL IN[0], GENERIC[0], PERSPECTIVE\nDCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n0: ADD OUT[0], IN[0], IN[1]\n1: RET\n",
    [](Inputs *in) { in->key.droppedInputMask[0] = 0xFull << 4; },
    {"Location 0"}, {"Location 1"}},
   {"GeometryBehindACaptureReadsItsInputsFromTheCaptureBuffer",
    "GEOM DCL IN[][3][0], POSITION\nDCL IN[][3][1], GENERIC[0]\nDCL OUT[0], POSITION\n"
    "DCL OUT[1], GENERIC[0]\nPROPERTY GS_INPUT_PRIMITIVE TRIANGLE\n"
    "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\nPROPERTY GS_MAX_OUTPUT_VERTICES 3\n"
    "0: MOV OUT[0], IN[2][0]\n1: MOV OUT[1], IN[1][1]\n2: EMIT_STREAM STREAM[0]\n3: RET\n",
    [](Inputs *in) {
       // The same slot and masks as on the writing side in
       // VertexCaptureSlotTakesEveryOutputRegister. The geometry shader finds its vertices by the
       // primitive id and declares no inputs for them.
       in->key.uavMask = 1u << 2;
       in->key.captureUAV = 2;
       in->key.texelBufferUAVMask = 1u << 2;
    },
    {"OpImageRead", "BuiltIn PrimitiveId", "OpIMul", "Location 1"},
    /* Only the output at 1: no interface input that nothing before it writes. */
    {"Location 0"}},
   {"GeometryReadsPositionFromThePreviousStagesBuiltIn",
    "GEOM DCL IN[][3][0], POSITION\nDCL IN[][3][1], GENERIC[0]\nDCL OUT[0], POSITION\n"
    "DCL OUT[1], GENERIC[0]\nPROPERTY GS_INPUT_PRIMITIVE TRIANGLE\n"
    "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\nPROPERTY GS_MAX_OUTPUT_VERTICES 3\n"
    "0: MOV OUT[0], IN[2][0]\n1: MOV OUT[1], IN[1][1]\n2: EMIT_STREAM STREAM[0]\n3: RET\n",
    nullptr,
    {"Location 1"},
    {"Location 0"},
    {{SpvBuiltInPosition, SpvStorageClassInput, {3}}}},
   {"OutputsPastTheStagesComponentLimitAreDropped",
    "VERT DCL IN[0], GENERIC[0]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
    "DCL OUT[2], GENERIC[1]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[0]\n"
    "2: MOV OUT[2], IN[0]\n3: RET\n",
    [](Inputs *in) { in->options.maxVertexOutputComponents = 8; },
    {"Location 1"}, {"Location 2"}},
   {"AVectorCrossingTheLimitKeepsItsComponentsBelowIt",
    "VERT DCL IN[0], GENERIC[0]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
    "DCL OUT[2], GENERIC[1]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[0]\n"
    "2: MOV OUT[2], IN[0]\n3: RET\n",
    [](Inputs *in) { in->options.maxVertexOutputComponents = 10; },
    {"Location 2"}},
   {"PixelInputsPastTheLimitReadZero",
    "FRAG DCL IN[0], GENERIC[0], PERSPECTIVE\nDCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n0: ADD OUT[0], IN[0], IN[1]\n1: RET\n",
    [](Inputs *in) { in->options.maxFragmentInputComponents = 4; },
    {"Location 0"}, {"Location 1"}},
   {"GeometryReadsAVertexChosenAtRunTime",
    "GEOM DCL IN[][3][0], POSITION\nDCL IN[][3][1], GENERIC[0]\nDCL OUT[0], POSITION\n"
    "DCL OUT[1], GENERIC[0]\nDCL TEMP[0]\nPROPERTY GS_INPUT_PRIMITIVE TRIANGLE\n"
    "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\nPROPERTY GS_MAX_OUTPUT_VERTICES 3\n"
    "0: F2I TEMP[0], IN[0][1]\n1: MOV OUT[0], IN[0][0]\n2: MOV OUT[1], IN[TEMP[0].x][1]\n"
    "3: EMIT_STREAM STREAM[0]\n4: RET\n",
    nullptr, {"UMin", "OpIEqual", "OpSelect"}},
   {"FlatInputsAreReadAsTheyAre",
    "FRAG DCL IN[1], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\n"
    "0: EVAL_CENTROID OUT[0], IN[1]\n1: RET\n",
    nullptr, {"Flat"}, {"InterpolateAt"}},
};

TEST_F(Urgo2SpirvTest, InterfaceBuiltInsAndKeyFeatures)
{
   for (const InterfaceRow &r : kInterfaceRows) {
      SCOPED_TRACE(r.name);
      // For each row, so that the wanted log line has to come from this row's translation.
      mark = log->lines.size();
      Inputs in;
      // Runs directly before the translation. A capture row fills the shared stream-output
      // declaration, which the next such row overwrites.
      if (r.setUp != nullptr) {
         r.setUp(&in);
      }
      Translation t = TranslateText(r.text, in);
      ASSERT_TRUE(t.scanned);
      ASSERT_FALSE(t.words.empty());
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      EXPECT_TRUE(PassesLibrary(t.words));
      std::string dis = spirvtest::Disassemble(t.words);
      for (const std::string &l : r.present) {
         EXPECT_NE(dis.find(l), std::string::npos) << l << "\n" << dis;
      }
      for (const std::string &l : r.absent) {
         EXPECT_EQ(dis.find(l), std::string::npos) << l << "\n" << dis;
      }
      for (const auto &a : r.arrays) {
         // Compares the whole list, so a built-in that is missing, has another length or lacks the
         // layer for the vertices fails alike.
         EXPECT_EQ(BuiltinArrayLengths(t.words, a.builtin, a.storageClass), a.lengths)
            << "built-in " << a.builtin;
      }
      for (uint32_t b : r.storedBuiltins) {
         EXPECT_TRUE(StoresBuiltin(t.words, b)) << "built-in " << b << "\n" << dis;
      }
      if (r.logged != nullptr) {
         EXPECT_TRUE(LoggedSince(r.logged)) << r.logged;
      }
   }
}

/*
 * A thread's translations start from the memory of the one before: every
 * module must be the one a translation alone on a fresh thread writes,
 * whichever translation came before it, refused ones included (here
 * every interface row and program and a few hull and domain shaders, in
 * order and then backwards).
 */
TEST_F(Urgo2SpirvTest, ModuleDoesNotDependOnTheTranslationBeforeIt)
{
   // A translation as text and set-up, without any Inputs in it: the key may point to the shared
   // stream-output declaration, so it is built anew each time the job is run.
   struct Job {
      std::string name;
      std::string text;
      void (*setUp)(Inputs *in);
   };
   std::vector<Job> jobs;
   for (const InterfaceRow &r : kInterfaceRows) {
      jobs.push_back({r.name, r.text, r.setUp});
   }
   for (const auto &p : kPrograms) {
      jobs.push_back({p.name, p.text, nullptr});
   }
   // Declared as a function pointer, because the lambda is stored in jobs like the set-up
   // functions of the rows.
   void (*tess)(Inputs *) = [](Inputs *in) {
      in->key.stage.ts.patchCount = 8;
      in->key.stage.ts.patchLocationBase = 10;
      in->key.stage.ts.controlPointMask = 3;
      in->options.maxTessControlPerPatchOutputComponents = 120;
   };
   jobs.push_back({"HullWithEveryPhase", std::string(kHullDecls) + kHullAllPhases, tess});
   jobs.push_back({"HullWithForkPhaseOnly", std::string(kHullDecls) + kHullForkOnly, tess});
   jobs.push_back({"DomainOverAQuad", kDomain, tess});
   // Set-up and translation in one go, used for the modules made alone and for those made in a
   // row, so that the two can differ only by what the thread did before.
   auto translate = [](const Job &j) {
      Inputs in;
      if (j.setUp != nullptr) {
         j.setUp(&in);
      }
      return TranslateText(j.text, in).words;
   };
   std::vector<std::vector<uint32_t>> alone(jobs.size());
   for (size_t i = 0; i < jobs.size(); i++) {
      // A new thread for each job has no memory left from an earlier translation. It is joined at
      // once: the jobs share the stream-output declaration and must not run side by side.
      std::thread fresh([&] { alone[i] = translate(jobs[i]); });
      fresh.join();
   }
   std::vector<size_t> order;
   for (size_t i = 0; i < jobs.size(); i++) {
      order.push_back(i);
   }
   // Forwards and then backwards, for three jobs 0 1 2 2 1 0. Each job so follows the one before
   // it and also the one behind it in the list, and the last one follows itself.
   for (size_t i = jobs.size(); i > 0; i--) {
      order.push_back(i - 1);
   }
   // One thread for the whole order, so that what a translation leaves behind is there for the
   // next.
   std::thread one([&] {
      for (size_t k = 0; k < order.size(); k++) {
         size_t i = order[k];
         // The modules are compared word by word, ids included. The message names the job that ran
         // before, since that is where to look for what was left over.
         EXPECT_EQ(translate(jobs[i]), alone[i])
            << jobs[i].name << " after " << (k > 0 ? jobs[order[k - 1]].name : "nothing");
      }
   });
   one.join();
}

/* "float", "int" or "uint": the component type of the variable at a location, "" for none. */
std::string
LocationType(const std::vector<uint32_t> &words, uint32_t location, uint32_t storageClass)
{
   // Goes from the pointee through a vector, if there is one, to its component type. A scalar
   // skips the first loop and is found by the others. The third operand of OpTypeInt is 1 for a
   // signed type.
   uint32_t type = DecoratedPointee(words, SpvDecorationLocation, location, storageClass);
   for (const auto &v : All(words, SpvOpTypeVector)) {
      if (v[0] == type) {
         type = v[1];
      }
   }
   for (const auto &i : All(words, SpvOpTypeInt)) {
      if (i[0] == type) {
         return i[2] ? "int" : "uint";
      }
   }
   for (const auto &f : All(words, SpvOpTypeFloat)) {
      if (f[0] == type) {
         return "float";
      }
   }
   return "";
}

TEST_F(Urgo2SpirvTest, VertexInputsAndRenderTargetsTakeTheKeysFormatClass)
{
   const char *vertex = "VERT DCL IN[0], GENERIC[0]\nDCL IN[1], GENERIC[1]\nDCL IN[2], GENERIC[2]\n"
                        "DCL OUT[0], POSITION\nDCL TEMP[0]\n0: ADD TEMP[0], IN[0], IN[1]\n"
                        "1: ADD OUT[0], TEMP[0], IN[2]\n2: RET\n";
   const char *pixel = "FRAG DCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\n"
                       "DCL OUT[1], COLOR[1]\nDCL OUT[2], COLOR[2]\n0: MOV OUT[0], IN[0]\n"
                       "1: MOV OUT[1], IN[0]\n2: MOV OUT[2], IN[0]\n3: RET\n";
   Inputs in;
   // The classes of the key: 2 is signed and 3 unsigned integer, 1 is float. For a vertex input 0
   // is read as float; for a render target it means no target, as a row of the interface table
   // shows. So the two sides agree except for 0.
   in.key.stage.vsInputTypes[0] = 2;
   in.key.stage.vsInputTypes[1] = 3;
   in.key.stage.vsInputTypes[2] = 0;   /* 0 is a float element too */
   Translation v = TranslateText(vertex, in);
   ASSERT_FALSE(v.words.empty());
   EXPECT_TRUE(spirvtest::PassesSpirvVal(v.words));
   EXPECT_EQ(LocationType(v.words, 0, SpvStorageClassInput), "int");
   EXPECT_EQ(LocationType(v.words, 1, SpvStorageClassInput), "uint");
   EXPECT_EQ(LocationType(v.words, 2, SpvStorageClassInput), "float");

   Inputs ps;
   // The targets are tried with the classes 1, 2 and 3, each on the location of its own number, so
   // a mix-up of targets would show as a wrong type.
   ps.key.stage.ps.psOutputTypes[0] = 1;
   ps.key.stage.ps.psOutputTypes[1] = 2;
   ps.key.stage.ps.psOutputTypes[2] = 3;
   Translation f = TranslateText(pixel, ps);
   ASSERT_FALSE(f.words.empty());
   EXPECT_TRUE(spirvtest::PassesSpirvVal(f.words));
   EXPECT_EQ(LocationType(f.words, 0, SpvStorageClassOutput), "float");
   EXPECT_EQ(LocationType(f.words, 1, SpvStorageClassOutput), "int");
   EXPECT_EQ(LocationType(f.words, 2, SpvStorageClassOutput), "uint");
}

TEST_F(Urgo2SpirvTest, PerSampleShadingAtTheCentreInterpolatesSmoothInputsThere)
{
   // The setting is global and read when translating, so it is put back also when an ASSERT leaves
   // the test early.
   struct Restore {
      ~Restore() { qelGlobals.config.qel_vk_sampFreqEvalAtCenter = false; }
   } restore;
   // Input 2 is the one that asks for shading per sample. Inputs 0 and 1 are smooth without being
   // per sample, and input 3 is flat, so it has nothing to interpolate.
   const char *text = "FRAG DCL IN[0], GENERIC[0], PERSPECTIVE\nDCL IN[1].xy, GENERIC[1], LINEAR\n"
                      "DCL IN[2], GENERIC[2], PERSPECTIVE_SAMPLE\nDCL IN[3], GENERIC[3], CONSTANT\n"
                      "DCL OUT[0], COLOR\nDCL TEMP[0]\n0: ADD TEMP[0], IN[0], IN[1].xyxy\n"
                      "1: ADD TEMP[0], TEMP[0], IN[2]\n2: ADD OUT[0], TEMP[0], IN[3]\n3: RET\n";
   for (bool on : {false, true}) {
      SCOPED_TRACE(on);
      qelGlobals.config.qel_vk_sampFreqEvalAtCenter = on;
      Translation t = TranslateText(text, Inputs());
      ASSERT_FALSE(t.words.empty());
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      std::string dis = spirvtest::Disassemble(t.words);
      /* The two smooth inputs, not the per-sample or the flat one. */
      size_t n = 0;
      for (size_t at = dis.find("InterpolateAtOffset"); at != std::string::npos;
           at = dis.find("InterpolateAtOffset", at + 1)) {
         n++;
      }
      // Two with the setting on, for inputs 0 and 1. With it off no input may be moved to the
      // centre.
      EXPECT_EQ(n, on ? 2u : 0u) << dis;
   }
}

/*
 * A vertex or domain shader that routes to a layer or viewport needs the
 * device's viewport-index-layer support; without it the shader is
 * refused with its reason rather than drawn into layer 0. A geometry
 * shader always can.
 */
TEST_F(Urgo2SpirvTest, LayerAndViewportOutputsOfVertexStagesNeedTheDevicesSupport)
{
   const char *const layerVS = "VERT DCL OUT[0], POSITION\nDCL OUT[1].x, LAYER\n"
                               "DCL OUT[1].y, VIEWPORTINDEX\nDCL TEMP[0]\n"
                               "0: MOV OUT[0], TEMP[0]\n1: MOV OUT[1].xy, TEMP[0]\n2: RET\n";
   const char *const layerGS =
      "GEOM DCL IN[][1][0], POSITION\nDCL OUT[0], POSITION\nDCL OUT[1].x, LAYER\n"
      "PROPERTY GS_INPUT_PRIMITIVE POINT\nPROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
      "PROPERTY GS_MAX_OUTPUT_VERTICES 1\n0: MOV OUT[0], IN[0][0]\n1: MOV OUT[1].x, IN[0][0]\n"
      "2: EMIT_STREAM STREAM[0]\n3: RET\n";
   const struct {
      const char *name;
      const char *text;
      // What the device supports and whether a module is expected. Only the vertex shader without
      // support goes without one.
      bool support, module;
   } rows[] = {
      {"VertexWithSupport", layerVS, true, true},
      {"VertexWithoutSupportIsRefused", layerVS, false, false},
      {"GeometryWithoutSupport", layerGS, false, true},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Inputs in;
      in.options.viewportIndexLayer = r.support;
      // Enough for the single vertex of the geometry shader, so its row does not depend on the
      // limit that Inputs sets.
      in.options.maxGeometryOutputVertices = 16;
      mark = log->lines.size();
      Translation t = TranslateText(r.text, in);
      ASSERT_TRUE(t.scanned);
      EXPECT_EQ(!t.words.empty(), r.module);
      // The reason has to be logged exactly when there is no module. A refusal for some other
      // cause would leave this line out and fail here.
      EXPECT_EQ(LoggedSince("the device cannot write the render-target "
                            "layer or the viewport index from a vertex or domain shader"),
                !r.module)
         << TextSince();
      if (!t.words.empty()) {
         EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
      }
   }
}

TEST_F(Urgo2SpirvTest, DynamicLinkingIsRefusedAndLoggedOnce)
{
   uint32_t *program = UrgoText_ToProgram("COMP 0: RET\n", nullptr);
   ASSERT_NE(program, nullptr);
   UrgoScanInfo scan;
   // The function and resource infos may be left out here, as the translator is only given the
   // scan info.
   ASSERT_TRUE(UrgoScan_Program(program, URGO_STAGE_COMP, &scan, nullptr, nullptr));
   // Set by hand after the scan, so that a plain program that is fine otherwise is refused for
   // this flag and nothing else.
   scan.dynamicLinkage = 1;
   Inputs in;
   // Twice, so that the second refusal would show a second log line. The size starts at 99 to
   // prove that the translator sets it to 0.
   for (int i = 0; i < 2; i++) {
      uint32_t size = 99;
      EXPECT_EQ(Urgo2Spirv_Translate(1, URGO_STAGE_COMP, program, &scan, &in.bindings, &in.key,
                                     &in.iface, &in.extra, &in.options, &size),
                nullptr);
      EXPECT_EQ(size, 0u);
   }
   UrgoProgram_Free(program);
   size_t n = 0;
   LoggedSince("urgo2spirv: Dynamic shader linking is not supported.", &n);
   EXPECT_LE(n, 1u);
}

/*
 * Runs a compute program whose UAV 0 is a raw buffer of four words at
 * binding 3 on lavapipe and returns those words (empty on a failure,
 * which is reported).
 */
std::vector<uint32_t>
RunWithRawUAV0(nvltest::VkCompute &vk, const std::string &text, Inputs in = Inputs())
{
   // The inputs are a copy, so the caller's stay as they were. A caller can set options, but the
   // members for UAV 0 are overwritten here, since they have to fit the buffer bound below.
   in.key.uavMask = 1;
   in.key.uavFormats[0] = SVGA3D_R32_TYPELESS;
   in.key.texelBufferUAVMask = 1;
   in.bindings.bases[URGO2SPIRV_BASE_TEXEL_UAV] = 3;
   Translation t = TranslateText(text, in);
   if (t.words.empty()) {
      // Reported here with the program's text. The empty result then fails the caller's comparison
      // too, which names the row.
      ADD_FAILURE() << "no module\n" << text;
      return {};
   }
   EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
   EXPECT_TRUE(PassesLibrary(t.words));
   // The first word starts as 0xdeadbeef, so a program that stores nothing does not look like one
   // that stores zeros.
   std::vector<nvltest::VkComputeBuffer> buffers = {{3, false, {0xdeadbeef, 0, 0, 0}}};
   if (!vk.Run(t.words, buffers)) {
      ADD_FAILURE() << vk.error;
      return {};
   }
   return buffers[0].words;
}

/*
 * A relative index may come from an indexable temporary as well as from
 * TEMP: x0[1].y picks the TEMP register read and the one written.
 */
TEST_F(Urgo2SpirvTest, RelativeIndexThroughAnIndexableTemporaryOnLavapipe)
{
   // x0[1] is {0, 2, 7, 9}, so its y is 2. TEMP[2] holds 7 and TEMP[1] holds 9: instruction 4
   // reads TEMP[2] for x, instruction 5 reads TEMP[1] for y, and instruction 6 writes 2 to
   // TEMP[3].z, which comes back as z. Nothing writes w after it is cleared, which gives {7, 9, 2,
   // 0}.
   const char *text = "COMP DCL UAV[0], RAW\nDCL TEMP[0..3]\nDCL TEMPX[0][4]\n"
                      "IMM INT32 {0, 2, 7, 9}\n"
                      "0: MOV TEMPX[0][1], IMM[0]\n"
                      "1: MOV TEMP[2], IMM[0].zzzz\n"
                      "2: MOV TEMP[1], IMM[0].wwww\n"
                      "3: MOV TEMP[0], IMM[0].xxxx\n"
                      "4: MOV TEMP[0].x, TEMP[TEMPX[0][1].y].xxxx\n"
                      "5: MOV TEMP[0].y, TEMP[TEMPX[0][1].y-1].xxxx\n"
                      "6: MOV TEMP[TEMPX[0][1].y+1].z, IMM[0].yyyy\n"
                      "7: MOV TEMP[0].z, TEMP[3].zzzz\n"
                      "8: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, TEMP[0]\n9: RET\n";
   nvltest::VkCompute vk;
   ASSERT_TRUE(vk.error.empty()) << vk.error;
   EXPECT_EQ(RunWithRawUAV0(vk, text), (std::vector<uint32_t>{7, 9, 2, 0}));
}

/*
 * The flow rules by value: IF tests the float (-0.0 and NaN are false),
 * UIF the bits; BRK in a switch leaves only the switch and CONT there
 * goes on with the loop; a subroutine called before its BGNSUB runs at
 * each call; RETC leaves only the subroutine. Each row stores TEMP[0].
 */
TEST_F(Urgo2SpirvTest, FlowTokensOnLavapipe)
{
   const struct {
      const char *name;
      const char *body;
      // In the second row the loop runs until x is 3: y counts the rounds, and z is raised once,
      // when x is 1, which gives {3, 3, 1, 0}. In the third it runs until x is 4, and CONT skips
      // the count once, when x is 2, so y ends at 3.
      std::vector<uint32_t> want;
   } rows[] = {
      {"IfTestsTheFloatAndUifTheBits",
       "0: IF IMM[0].x\n1: MOV TEMP[0].x, IMM[1].xxxx\n2: ELSE\n3: MOV TEMP[0].x, IMM[1].yyyy\n"
       "4: ENDIF\n5: IF IMM[0].y\n6: MOV TEMP[0].y, IMM[1].xxxx\n7: ELSE\n"
       "8: MOV TEMP[0].y, IMM[1].yyyy\n9: ENDIF\n10: UIF_NZ IMM[0].xxxx\n"
       "11: MOV TEMP[0].z, IMM[1].xxxx\n12: ELSE\n13: MOV TEMP[0].z, IMM[1].yyyy\n14: ENDIF\n"
       "15: UIF_Z IMM[0].xxxx\n16: MOV TEMP[0].w, IMM[1].xxxx\n17: ELSE\n"
       "18: MOV TEMP[0].w, IMM[1].yyyy\n19: ENDIF\n",
       {2, 2, 1, 2}},
      {"BreakInASwitchLeavesOnlyTheSwitch",
       "0: BGNLOOP\n1: ISGE TEMP[1].x, TEMP[0].xxxx, IMM[1].wwww\n2: BREAKC_NZ TEMP[1].xxxx\n"
       "3: UADD TEMP[0].x, TEMP[0].xxxx, IMM[1].xxxx\n4: SWITCH TEMP[0].xxxx\n"
       "5: CASE IMM[1].x\n6: UADD TEMP[0].z, TEMP[0].zzzz, IMM[1].xxxx\n7: BRK\n"
       "8: DEFAULT\n9: BRK\n10: ENDSWITCH\n11: UADD TEMP[0].y, TEMP[0].yyyy, IMM[1].xxxx\n"
       "12: ENDLOOP\n",
       {3, 3, 1, 0}},
      {"ContinueInASwitchGoesOnWithTheLoop",
       "0: BGNLOOP\n1: ISGE TEMP[1].x, TEMP[0].xxxx, IMM[1].zzzz\n2: BREAKC_NZ TEMP[1].xxxx\n"
       "3: UADD TEMP[0].x, TEMP[0].xxxx, IMM[1].xxxx\n4: SWITCH TEMP[0].xxxx\n"
       "5: CASE IMM[1].y\n6: CONT\n7: DEFAULT\n8: BRK\n9: ENDSWITCH\n"
       "10: UADD TEMP[0].y, TEMP[0].yyyy, IMM[1].xxxx\n11: ENDLOOP\n",
       {4, 3, 0, 0}},
      {"SubroutineCalledBeforeItsBodyRunsAtEachCall",
       "0: CAL :7\n1: CAL :7\n2: CALLC_Z IMM[1].xxxx :7\n3: CALLC_NZ IMM[1].xxxx :7\n",
       {3, 0, 0, 0}},
   };
   nvltest::VkCompute vk;
   ASSERT_TRUE(vk.error.empty()) << vk.error;
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      /* IMM[0]: -0.0, NaN; IMM[1]: 1, 2, 4, 3. The subroutine adds 1 to x and returns before y. */
      std::string text = std::string("COMP DCL UAV[0], RAW\nDCL TEMP[0..1]\n"
                                     "IMM INT32 {-2147483648, 2143289344, 0, 0}\n"
                                     "IMM INT32 {1, 2, 4, 3}\n") +
                         "20: MOV TEMP[0], IMM[0].zzzz\n" + r.body +
                         "21: STORE_RAW UAV[0].xyzw, IMM[0].zzzz, TEMP[0]\n22: RET\n";
      // The subroutine is added only for the row that calls it. That row calls it three times out
      // of four: CALLC_Z tests a value of 1 and is not taken, so x ends at 3.
      if (strstr(r.body, "CAL") != nullptr) {
         // The row calls label 7, which is the position of this BGNSUB and not its printed 23: one
         // move, four calls, the store and the return come before it, positions 0 to 6.
         text += "23: BGNSUB IMM[1].x\n24: UADD TEMP[0].x, TEMP[0].xxxx, IMM[1].xxxx\n"
                 "25: RETC_NZ IMM[1].xxxx\n26: UADD TEMP[0].y, TEMP[0].yyyy, IMM[1].xxxx\n"
                 "27: ENDSUB\n";
      }
      // In the subroutine row y stays 0, because RETC_NZ returns before the second addition. The
      // store after the calls shows that this return did not end main.
      EXPECT_EQ(RunWithRawUAV0(vk, text), r.want);
   }
}

/*
 * The condition of DMOVC is read as integers: a negated condition keeps
 * its zero words zero and picks as the plain one does.
 */
TEST_F(Urgo2SpirvTest, NegatedConditionOfADoubleMoveOnLavapipe)
{
   // The condition is (0, 1), one word for each double. The first is 0 and picks the second
   // choice, 5 and 6; the other picks 3 and 4 from the first choice. Negated as a float, the 0
   // would become 0x80000000, which is not zero as an integer, and would pick 1 and 2.
   const char *text = "COMP DCL UAV[0], RAW\nDCL TEMP[0]\n"
                      "IMM INT32 {0, 1, 0, 0}\nIMM INT32 {1, 2, 3, 4}\nIMM INT32 {5, 6, 7, 8}\n"
                      "0: DMOVC TEMP[0], -IMM[0].xyxx, IMM[1], IMM[2]\n"
                      "1: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, TEMP[0]\n2: RET\n";
   nvltest::VkCompute vk;
   ASSERT_TRUE(vk.error.empty()) << vk.error;
   // Both ways of handling doubles have to pick the same. The real one is left out on a device
   // without shaderFloat64.
   for (bool float64 : {false, true}) {
      SCOPED_TRACE(float64 ? "Float64" : "emulated doubles");
      if (float64 && !vk.shaderFloat64) {
         continue;
      }
      Inputs in;
      in.options.float64 = float64;
      in.options.int64 = vk.shaderInt64;
      EXPECT_EQ(RunWithRawUAV0(vk, text, in), (std::vector<uint32_t>{5, 6, 3, 4}));
   }
}

/*
 * Reads the module cannot express as asked log their line: a constant
 * buffer chosen by a register reads buffer 0, once per process; a source
 * in a file without a reading rule names the file and gives no module.
 */
TEST_F(Urgo2SpirvTest, ConstantBufferNumberedByARegisterReadsBufferZeroAndLogsOnce)
{
   // The index TEMP[0].x + 1 would name another buffer than 0. The module is valid all the same,
   // as the read is turned into one of buffer 0.
   const char *text = "COMP DCL UAV[0], RAW\nDCL TEMP[0]\nDCL CB[0][4]\nDCL CB[1][4]\n"
                      "IMM INT32 {0, 1, 0, 0}\n"
                      "0: MOV TEMP[0], CB[TEMP[0].x+1][2]\n"
                      "1: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, TEMP[0]\n2: RET\n";
   Inputs in;
   in.key.uavMask = 1;
   in.key.uavFormats[0] = SVGA3D_R32_TYPELESS;
   in.key.texelBufferUAVMask = 1;
   // Translated twice, so that a line written for each translation would be counted as two.
   for (int i = 0; i < 2; i++) {
      Translation t = TranslateText(text, in);
      ASSERT_FALSE(t.words.empty()) << text;
      EXPECT_TRUE(spirvtest::PassesSpirvVal(t.words));
   }
   /* Counted over the whole process: the line is logged once whichever test asks first. */
   std::lock_guard<std::mutex> g(log->lock);
   size_t n = 0;
   for (const std::string &line : log->lines) {
      // Compares the whole line with its line break, so the spelling here has to be the
      // translator's own, the missing space after the full stop included.
      n += line == "urgo2spirv: Dynamic constant buffers are not supported.They will always be "
                   "mapped to buffer 0.\n";
   }
   EXPECT_EQ(n, 1u);
}

TEST_F(Urgo2SpirvTest, SourceInAFileWithoutAReadingRuleNamesTheFile)
{
   nvltest::UrgoRulesBrokenOnPurpose brokenOnPurpose;
   Translation t = TranslateText(
      "COMP DCL TEMP[0]\n0: MOV TEMP[0], THREAD_GROUP_SHARED_MEMORY[0]\n1: RET\n", Inputs());
   // The refusal alone would not show its cause, so the log line with the name of the file is
   // checked as well.
   EXPECT_TRUE(t.words.empty());
   EXPECT_TRUE(LoggedSince("URGO FILE THREAD_GROUP_SHARED_MEMORY not implemented\n"))
      << TextSince();
}

}  // namespace

