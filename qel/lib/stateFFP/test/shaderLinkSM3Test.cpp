/*
 * Linking vertex outputs to pixel inputs: the ps_3_0 declaration scan
 * over hand-written token streams, the layouts for the fixed-function
 * vertex program and for a vertex shader, the supplied-input mask, and
 * the four printers' lines.
 */
#include <stdint.h>
#include <string.h>

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logLines.h"
#include "shaderLinkSM3.h"

namespace {

// Checks the linker's results against tables of expected values written out by hand. Small helpers
// assemble token streams; Scan turns a stream into an input signature, and the layout and print
// tests feed that signature onward. Structures filled by the calls mostly start with junk or
// opposite values, so a field left unwritten shows up as a mismatch. The expected layouts also fix
// the order in which registers are handed out.
enum {
   U_POSITION = 0, U_PSIZE = 4, U_NORMAL = 3, U_TEXCOORD = 5, U_COLOR = 10, U_FOG = 11,
   U_NONE = 14,
};

// Short name so the expected layouts below line up as tables of register numbers.
const uint8_t N = SHADERLINK_UNASSIGNED;

/* Token-stream pieces of a ps_3_0 shader. */
std::vector<uint32_t>
DclInput(uint32_t usage, uint32_t index, uint32_t reg)
{
   // Three words: the dcl opcode with a length of 2, the usage word, and the destination with mask
   // xyzw. TEXCOORD7 on v5 gives 0x80070005 and 0x900F0005. The register is not range-checked,
   // which lets a test declare v10.
   return {0x0200001F, 0x80000000 | index << 16 | usage, 0x900F0000 | reg};
}

std::vector<uint32_t>
DclMisc(uint32_t reg)   /* 0 vPos, 1 vFace */
{
   // The register type is split across the token: 1 in bits 28-30 and 2 in bits 11-12 give 1 + 2 *
   // 8 = 17, the misc type. The usage word carries no usage because the register number alone
   // tells vPos from vFace.
   return {0x0200001F, 0x80000000, 0x900F1000 | reg};
}

const std::vector<uint32_t> kDclSampler = {0x0200001F, 0x90000000, 0xA00F0800};   // dcl_2d s0
/* mov r0, v[aL + 0]: a relatively addressed source. */
const std::vector<uint32_t> kRelativeSource = {0x03000001, 0x800F0000, 0x90E42000, 0xF0E40800};
/* mov r0[bit 13], c0: the relative bit on the destination only. */
const std::vector<uint32_t> kRelativeDest = {0x02000001, 0x800F2000, 0xA0E40000};
/* def c0 whose value words have bit 13 set: values are not sources. */
const std::vector<uint32_t> kDefBit13 = {0x05000051, 0xA00F0000, 0x2000, 0x2000, 0x2000, 0x2000};

// Joins the pieces behind the ps_3_0 version token. With end false the end token is left off, so
// the words run out before the program is closed.
std::vector<uint32_t>
PS3(std::initializer_list<std::vector<uint32_t>> parts, bool end = true)
{
   std::vector<uint32_t> w = {0xFFFF0300};
   for (const auto &p : parts) {
      w.insert(w.end(), p.begin(), p.end());
   }
   if (end) {
      w.push_back(0x0000FFFF);
   }
   return w;
}

PS3InputSignature
Scan(const std::vector<uint32_t> &w, bool *ok = nullptr)
{
   PS3InputSignature sig;
   // The fill makes every field the scan does not write visible as 0xAB bytes, so the tests also
   // prove that the scan initialises the signature, even when it fails.
   memset(&sig, 0xAB, sizeof sig);
   bool r = ShaderTransPS_ScanPS3Inputs((uint32_t)w.size(), w.data(), &sig);
   if (ok != nullptr) {
      *ok = r;
   }
   return sig;
}

// A vertex shader's output table indexed by register, so the order in which entries are listed has
// no effect. Registers not listed hold U_NONE with index 0. A listed register must be below
// VS_OUTPUT_LAYOUT, as nothing checks it.
struct Outputs {
   VSUsageEntry e[VS_OUTPUT_LAYOUT];
   Outputs(std::initializer_list<std::array<uint32_t, 3>> entries)   /* register, usage, index */
   {
      for (auto &x : e) {
         x = {U_NONE, 0};
      }
      for (const auto &a : entries) {
         e[a[0]] = {a[1], (uint8_t)a[2]};
      }
   }
};

std::vector<uint8_t>
Bytes(const uint8_t *p, size_t n)
{
   return std::vector<uint8_t>(p, p + n);
}

TEST(ShaderLinkSM3, Layouts)
{
   // Fixed-function rows show a constant mapping: COLOR0-1 take 1-2, TEXCOORDn takes 3 + n, FOG 11
   // and PSIZE 12. Vertex shader rows link matching outputs first, then vPos, then one unmatched
   // texcoord, then vFace, each of the last three taking the lowest free register if it has no
   // match. In the last row COLOR0 takes 0, vPos 1, TEXCOORD3 2 and vFace 3. The lowest unmatched
   // texcoord goes by input register: TEXCOORD5 on v1 is served, TEXCOORD2 on v3 is not.
   const struct {
      const char *name;
      std::vector<uint32_t> shader;
      bool vertexShader;
      Outputs outputs;
      std::vector<uint8_t> layout;   /* v0-v9, vFace, vPos, relAddr */
   } rows[] = {
      {"FixedFunctionUsagesTakeTheirRegisters",
       PS3({DclInput(U_COLOR, 1, 3), DclInput(U_TEXCOORD, 0, 0), DclInput(U_FOG, 0, 9),
            DclInput(U_NORMAL, 0, 1), DclInput(U_POSITION, 0, 2), DclInput(U_PSIZE, 0, 4),
            DclInput(U_TEXCOORD, 7, 5), DclInput(U_COLOR, 2, 6)}),
       false, {}, {3, N, N, 2, 12, 10, N, N, N, 11, N, N, 0}},
      {"FixedFunctionVPosAtZeroVFaceLowestFree",
       PS3({DclInput(U_COLOR, 0, 0), DclMisc(0), DclMisc(1), kDclSampler}), false, {},
       {1, N, N, N, N, N, N, N, N, N, 2, 0, 0}},
      {"FixedFunctionVFaceWithoutVPosTakesZero", PS3({DclMisc(1), DclInput(U_COLOR, 1, 0)}), false,
       {}, {2, N, N, N, N, N, N, N, N, N, 0, N, 0}},
      {"FixedFunctionRelativeSourceSetsFlag", PS3({DclInput(U_TEXCOORD, 1, 0), kRelativeSource}),
       false, {}, {4, N, N, N, N, N, N, N, N, N, N, N, 1}},
      {"RelativeDestinationAloneLeavesFlagClear",
       PS3({DclInput(U_TEXCOORD, 1, 0), kDefBit13, kRelativeDest}), false, {},
       {4, N, N, N, N, N, N, N, N, N, N, N, 0}},
      {"ColourLinksToTheLowestMatchingOutput", PS3({DclInput(U_COLOR, 0, 0)}), true,
       {{6, U_COLOR, 0}, {4, U_COLOR, 0}, {0, U_POSITION, 0}},
       {4, N, N, N, N, N, N, N, N, N, N, N, 0}},
      {"OnlyTheLowestUnmatchedTexcoordIsServed",
       PS3({DclInput(U_COLOR, 0, 0), DclInput(U_TEXCOORD, 5, 1), DclInput(U_COLOR, 1, 2),
            DclInput(U_TEXCOORD, 2, 3), DclInput(U_TEXCOORD, 0, 4), DclInput(U_FOG, 0, 5)}),
       true, {{0, U_FOG, 0}, {1, U_COLOR, 0}, {2, U_COLOR, 1}, {3, U_TEXCOORD, 0}},
       {1, 4, 2, N, 3, 0, N, N, N, N, N, N, 0}},
      /* Free means not linked to an input: an unread position output is free. */
      {"UnreadOutputsCountAsFree", PS3({DclInput(U_TEXCOORD, 6, 0), DclMisc(1)}), true,
       {{0, U_POSITION, 0}, {1, U_TEXCOORD, 0}}, {0, N, N, N, N, N, N, N, N, N, 1, N, 0}},
      {"UnmatchedNonTexcoordStaysUnassigned", PS3({DclInput(U_FOG, 0, 5), DclMisc(1)}), true,
       {{0, U_POSITION, 0}}, {N, N, N, N, N, N, N, N, N, N, 0, N, 0}},
      {"VPosLinksToPositionBeforeTexcoordAndVFace",
       PS3({DclMisc(1), DclInput(U_TEXCOORD, 3, 0), DclMisc(0)}), true,
       {{2, U_POSITION, 0}, {0, U_COLOR, 0}}, {0, N, N, N, N, N, N, N, N, N, 1, 2, 0}},
      {"VPosWithoutPositionOutputTakesLowestFree",
       PS3({DclMisc(0), DclInput(U_TEXCOORD, 3, 0), DclInput(U_COLOR, 0, 1), DclMisc(1),
            kRelativeSource}),
       true, {{0, U_COLOR, 0}, {2, U_POSITION, 1}}, {2, 0, N, N, N, N, N, N, N, N, 3, 1, 1}},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      bool ok = false;
      PS3InputSignature sig = Scan(r.shader, &ok);
      // A failed scan ends the whole test here, since a layout built from a partial signature
      // would only add misleading mismatches.
      ASSERT_TRUE(ok);
      PSInputLayout layout;
      // Every byte of regs is compared, so unassigned inputs must be written as N explicitly
      // rather than left alone.
      memset(&layout, 0xCD, sizeof layout);
      if (r.vertexShader) {
         ShaderLinkSM3_Link(&sig, r.outputs.e, &layout);
      } else {
         ShaderLinkSM3_PS3Layout(&sig, &layout);
      }
      EXPECT_EQ(Bytes(layout.regs, sizeof layout.regs), r.layout);
   }
}

TEST(ShaderLinkSM3, ScanStopsAtTheDeclarationTheTranslatorRefuses)
{
   // Most failing streams first declare COLOR0 on v0, which shows that declarations accepted
   // before the refusal stay in the signature. In InputDeclaredTwice v0 therefore keeps COLOR and
   // does not become TEXCOORD. The last two rows fail before any input is accepted, so v0 must
   // already read as free. The comment token in the first row has a length of one word, the 7.
   const struct {
      const char *name;
      std::vector<uint32_t> shader;
      bool ok;
      uint32_t v0Usage;   /* what the earlier declaration left */
   } rows[] = {
      {"SamplerAndCommentsIgnored", PS3({DclInput(U_COLOR, 0, 0), kDclSampler, {0x0001FFFE, 7}}),
       true, U_COLOR},
      {"InputV10", PS3({DclInput(U_COLOR, 0, 0), DclInput(U_TEXCOORD, 0, 10)}), false, U_COLOR},
      {"InputDeclaredTwice", PS3({DclInput(U_COLOR, 0, 0), DclInput(U_TEXCOORD, 0, 0)}), false,
       U_COLOR},
      {"UsageAboveSample", PS3({DclInput(U_COLOR, 0, 0), DclInput(14, 0, 1)}), false, U_COLOR},
      {"VPosTwice", PS3({DclInput(U_COLOR, 0, 0), DclMisc(0), DclMisc(0)}), false, U_COLOR},
      {"VFaceTwice", PS3({DclInput(U_COLOR, 0, 0), DclMisc(1), DclMisc(1)}), false, U_COLOR},
      {"OtherMiscRegister", PS3({DclInput(U_COLOR, 0, 0), DclMisc(2)}), false, U_COLOR},
      {"NoEndToken", PS3({DclInput(U_COLOR, 0, 0)}, false), false, U_COLOR},
      {"TruncatedDeclaration", {0xFFFF0300, 0x0200001F, 0x80000000}, false, U_NONE},
      {"VertexShaderStream", {0xFFFE0300, 0x0000FFFF}, false, U_NONE},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // Starts as the opposite of the expected result, so a result that is never stored fails the
      // row.
      bool ok = !r.ok;
      PS3InputSignature sig = Scan(r.shader, &ok);
      EXPECT_EQ(ok, r.ok);
      EXPECT_EQ(sig.inputs[0].usage, r.v0Usage);
      // No other input may be touched, including the one whose declaration was refused.
      for (uint32_t i = 1; i < PS3_INPUTS; i++) {
         EXPECT_EQ(sig.inputs[i].usage, (uint32_t)U_NONE) << "v" << i;
      }
   }
}

TEST(ShaderLinkSM3, PS2Layouts)
{
   // Entries 0-1 are the colours v0 and v1, and entries 2-9 are t0-t7.
   PS2InputLayout fixed;
   memset(&fixed, 0, sizeof fixed);
   ShaderLinkSM3_InitPS2Layout(&fixed);
   EXPECT_EQ(Bytes(fixed.regs, 10), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

   /* No TEXCOORD 7 output: t7 is unassigned (the translator reads 0, 0, 0, 1). */
   Outputs vs({{0, U_POSITION, 0}, {7, U_COLOR, 0}, {5, U_COLOR, 0}, {1, U_TEXCOORD, 0},
               {2, U_TEXCOORD, 1}, {3, U_TEXCOORD, 2}, {4, U_TEXCOORD, 3}, {6, U_TEXCOORD, 4},
               {8, U_TEXCOORD, 5}, {14, U_TEXCOORD, 6}, {9, U_FOG, 0}, {10, U_TEXCOORD, 8}});
   PS2InputLayout layout;
   memset(&layout, 0, sizeof layout);
   ShaderLinkSM3_PS2InputUsages(vs.e, &layout);
   // COLOR0 is written by both o5 and o7 and the lower one wins. There is no COLOR1, so v1 is
   // unassigned. FOG and TEXCOORD8 have no ps_2_0 input to feed and are passed over.
   EXPECT_EQ(Bytes(layout.regs, 10), (std::vector<uint8_t>{5, N, 1, 2, 3, 4, 6, 8, 14, N}));
}

TEST(ShaderLinkSM3, SuppliedInputMask)
{
   // Registers 0, 1, 3 and 15 are in use; the gaps make a bit's position depend on the register
   // and not on the order of the elements.
   VSUsageEntry inputs[VS_INPUTS];
   for (auto &e : inputs) {
      e = {U_NONE, 0};
   }
   inputs[0] = {U_POSITION, 0};
   inputs[1] = {U_NORMAL, 0};
   inputs[3] = {U_TEXCOORD, 1};
   inputs[15] = {U_COLOR, 0};
   auto element = [](uint32_t usage, uint32_t index) {
      FFPVertexElement e = {};
      e.usage = usage;
      e.usageIndex = index;
      return e;
   };
   // Bit n is set when some element matches input n in both usage and index. In the second row
   // POSITION0, TEXCOORD1 and COLOR0 match registers 0, 3 and 15, giving 0x0001 + 0x0008 + 0x8000
   // = 0x8009. NORMAL1 does not match the NORMAL0 on register 1.
   const struct {
      const char *name;
      std::vector<FFPVertexElement> elements;
      uint16_t mask;
   } rows[] = {
      {"EmptyDeclaration", {}, 0},
      {"MatchingUsageAndIndex",
       {element(U_TEXCOORD, 2), element(U_POSITION, 0), element(U_NORMAL, 1),
        element(U_TEXCOORD, 1), element(U_COLOR, 0)},
       0x8009},
      /* Free entries (usage 14, index 0) never match an element with usage 14. */
      {"FreeEntriesNeverSet", {element(U_NONE, 0)}, 0},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // Starts with all bits set, so the call has to clear the mask itself even when there are no
      // elements.
      uint16_t mask = 0xFFFF;
      ShaderLinkSM3_SuppliedInputMask(inputs, (uint32_t)r.elements.size(), r.elements.data(),
                                      &mask);
      EXPECT_EQ(mask, r.mask);
   }
}

/* Lines the printers give without a newline get one from the log. */
TEST(ShaderLinkSM3, PrintersWriteOneWarningPerLine)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();

   // Under the fixed mapping COLOR1 on v0 becomes 2 and TEXCOORD7 on v4 becomes 10, while vPos
   // takes 0 and vFace the lowest free register, 1.
   PS3InputSignature sig = Scan(PS3({DclInput(U_COLOR, 1, 0), DclInput(U_TEXCOORD, 7, 4),
                                     DclMisc(1), DclMisc(0)}));
   PSInputLayout layout;
   ShaderLinkSM3_PS3Layout(&sig, &layout);
   PS2InputLayout ps2;
   ShaderLinkSM3_InitPS2Layout(&ps2);
   // Entry 1 is v1 and entry 9 is t7, so both a colour and a texcoord print as unassigned.
   ps2.regs[1] = N;
   ps2.regs[9] = N;
   Outputs vs({{0, U_POSITION, 0}, {3, U_TEXCOORD, 2}, {14, U_FOG, 0}});

   const struct {
      const char *name;
      std::function<void()> print;
      std::vector<std::string> lines;
   } rows[] = {
      {"PS2Layout", [&] { ShaderLinkSM3_PrintPS2Layout(&ps2); },
       {"PS2 input register layout:\n", "  v0 --> 1\n", "  v1 --> unassigned\n", "  t0 --> 3\n",
        "  t1 --> 4\n", "  t2 --> 5\n", "  t3 --> 6\n", "  t4 --> 7\n", "  t5 --> 8\n",
        "  t6 --> 9\n",
        "  t7 --> unassigned\n"}},
      {"PS3Signature", [&] { ShaderLinkSM3_PrintPS3Signature(&sig); },
       {"PS3 input signature:\n", "  v0 COLOR1\n", "  v4 TEXCOORD7\n", "  vFace\n", "  vPos\n",
        "  relAddr no\n"}},
      {"VS3Signature", [&] { ShaderLinkSM3_PrintVS3Signature(vs.e); },
       {"VS3 output signature:\n", "  o0 POSITION0\n", "  o3 TEXCOORD2\n", "  o14 FOG0\n"}},
      {"PS3Layout", [&] { ShaderLinkSM3_PrintPS3Layout(&layout); },
       {"PS3 input register layout:\n", "  v0 --> 2\n", "  v1 --> unassigned\n",
        "  v2 --> unassigned\n", "  v3 --> unassigned\n", "  v4 --> 10\n", "  v5 --> unassigned\n",
        "  v6 --> unassigned\n", "  v7 --> unassigned\n", "  v8 --> unassigned\n",
        "  v9 --> unassigned\n", "  vFace --> 1\n", "  vPos --> 0\n", "  relAddr : 0\n"}},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // The log is shared, so lines from the setup above or from an earlier row must be dropped
      // before printing.
      log->Clear();
      r.print();
      std::lock_guard<std::mutex> g(log->lock);
      EXPECT_EQ(log->lines, r.lines);
   }
}

} // namespace
