/*
 * Direct3D 9 disassembly: every hand-written fixture prints its own text,
 * the edge forms print as the listing format says, and a stream cut short
 * at any word still prints without reading past it (exact-size copies
 * under ASan).
 */
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <string.h>

#include <gtest/gtest.h>

#include "logLines.h"
#include "shaderDisasm.h"
#include "sm3CompilerStreams.h"
#include "sm3Fixtures.h"
#include "sm3Ps2Fixtures.h"
#include "sm3PsFixtures.h"
#include "sm3VsFixtures.h"

namespace {

using nvltest::Sm3Fixture;
using nvltest::Sm3Fixtures;

// Feeds Direct3D 9 token words to the disassembler and holds the text it returns against known
// listings. The text tests go through the two Disasm overloads, which own the heap copy of the
// words and release the returned text. Fixtures and edge rows compare a whole listing, while cut
// and compiler-built streams are checked for a few properties only. The last test takes the
// logging entry point instead and counts messages in the captured log.
std::string
Disasm(const std::vector<uint32_t> &words, size_t count)
{
   /* An exact-size heap copy, so a read past the end is caught. */
   uint32_t *copy = (uint32_t *)malloc(count * 4 + (count == 0));
   // count may be smaller than words.size() but must not exceed it, as words[i] is unchecked. For
   // a count of zero the block is one byte, which avoids malloc(0) and its possibly null result,
   // while reading even one whole word would still overrun it.
   for (size_t i = 0; i < count; i++) {
      copy[i] = words[i];
   }
   char *text = ShaderDisasmSM3_Text(copy, (uint32_t)count);
   std::string out = text;
   // Freed only after out has taken its own copy of the characters.
   free(text);
   free(copy);
   return out;
}

std::string
Disasm(const std::vector<uint32_t> &words)
{
   return Disasm(words, words.size());
}

TEST(ShaderDisasmSM3, FixturesPrintTheirText)
{
   for (const Sm3Fixture &f : Sm3Fixtures()) {
      EXPECT_EQ(Disasm(f.words), f.text) << f.name;
   }
}

TEST(ShaderDisasmSM3, VertexAndPs1FixturesPrintTheirText)
{
   // Pointers keep the fixture lists from being copied. The refused lists are held to an exact
   // text too, so such streams must still be listed.
   for (const std::vector<Sm3Fixture> *list :
        {&nvltest::Sm3VsFixtures(), &nvltest::Sm3VsRefusedFixtures(), &nvltest::Sm3PsFixtures(),
         &nvltest::Sm3PsRefusedFixtures(), &nvltest::Sm3Ps2Fixtures()}) {
      for (const Sm3Fixture &f : *list) {
         EXPECT_EQ(Disasm(f.words), f.text) << f.name;
      }
   }
}

TEST(ShaderDisasmSM3, StreamsCutShortPrintWithinTheirWords)
{
   for (const Sm3Fixture &f : Sm3Fixtures()) {
      // n runs from 0 to one below the full length, so a five-word fixture is listed with 0, 1, 2,
      // 3 and 4 words. Only non-empty text is asserted; an overrun shows up through the sanitizer.
      for (size_t n = 0; n < f.words.size(); n++) {
         std::string text = Disasm(f.words, n);
         EXPECT_FALSE(text.empty()) << f.name << " cut at " << n;
      }
   }
}

/* Compiler-built streams (fuzz seeds from Wine's d3dcompiler_47) list without placeholders. */
TEST(ShaderDisasmSM3, CompilerBuiltStreamsListWithoutPlaceholders)
{
   const std::vector<nvltest::Sm3CompilerStream> streams =
      nvltest::Sm3CompilerStreams(NVL_TEST_DATA_DIR, "/qel/lib/shaderDiag/test/data");
   for (const nvltest::Sm3CompilerStream &s : streams) {
      const std::string text = Disasm(s.words);
      EXPECT_EQ(text.find("???"), std::string::npos) << s.name << "\n" << text;
      EXPECT_EQ(text.find("ERROR"), std::string::npos) << s.name << "\n" << text;
      // The subtraction needs a text of at least four characters; a version line such as
      // "vs_2_0\n" already has seven.
      EXPECT_EQ(text.substr(text.size() - 4), "end\n") << s.name;
   }
   // Without a minimum, an empty list would pass, since the loop would check nothing.
   EXPECT_GE(streams.size(), 4u);
}

struct EdgeRow {
   const char *name;
   std::vector<uint32_t> words;
   const char *text;
};

// Each row holds a whole stream with its version token. In the unmatched endif row two endifs take
// the depth to -2 and the if brings it back to -1, so the mov after it is not indented; the ifc
// row reaches 1 and indents by two spaces. In the defb row 0x100 has a low byte of 0 and prints
// FALSE, 0x201 has 1 and prints TRUE.
const EdgeRow kEdgeRows[] = {
   {"empty array prints vs_0_0", {}, "vs_0_0\n"},
   {"unmatched endif leaves indentation off until positive",
    {0xFFFE0300, 0x2B, 0x2B, 0x01000028, 0xE0E40800, 0x02000001, 0x800F0000, 0x80E40001, 0x2B,
     0x02000001, 0x800F0000, 0x80E40001},
    "vs_3_0\nendif\nendif\nif b0\nmov r0, r1\nendif\nmov r0, r1\n"},
   {"truncated instruction reads missing sources as r0.x",
    {0xFFFF0200, 0x04000004, 0x800F0001},
    "ps_2_0\nmad r1, r0.x, r0.x, r0.x\n"},
   {"truncated instruction reads a missing destination as r0 and a lone dot",
    {0xFFFF0200, 0x02000001},
    "ps_2_0\nmov r0., r0.x\n"},
   {"relative source in ps_2_0 takes no token and prints a0.x",
    {0xFFFF0200, 0x02000001, 0x800F0000, 0xA0E42005, 0x0000FFFF},
    "ps_2_0\nmov r0, c[a0.x+5]\nend\n"},
   {"defb prints TRUE by its lowest byte only",
    {0xFFFE0300, 0x0200002F, 0xE00F0800, 0x100, 0x0200002F, 0xE00F0801, 0x201},
    "vs_3_0\ndefb b0, FALSE\ndefb b1, TRUE\n"},
   {"comment longer than the stream stops at the end", {0xFFFE0200, 0x0005FFFE, 1},
    "vs_2_0\n"},
   {"opcode without a row is skipped alone", {0xFFFE0200, 50, 75, 0x0000FFFF},
    "vs_2_0\nend\n"},
   {"end in the middle goes on with the next token",
    {0xFFFE0200, 0x0000FFFF, 0x00000000}, "vs_2_0\nend\nnop\n"},
   {"unknown register type and relative temporary",
    {0xFFFE0200, 0x03000002, 0x800F0000, 0xB0E40800, 0x80E42002, 0xB0000000},
    "vs_2_0\nadd r0, unk???, ERROR\n"},
   {"comparison controls and unknown controls",
    {0xFFFE0300, 0x02010029, 0x90000000, 0xA0000000, 0x0200002D, 0x90000000, 0xA0000000,
     0x00070001, 0x800F0000, 0x80E40000, 0x2B},
    "vs_3_0\nifc_gt v0.x, c0.x\n  breakc_??? v0.x, c0.x\n  mov_??? r0, r0\nendif\n"},
   {"destination and source modifiers",
    {0xFFFF0200, 0x04000004, 0x812F0000, 0x86E40001, 0x84E40002, 0x8CE40003},
    "ps_2_0\nmad_pp_x2 r0, 1-r1, r2_bx2, -r3_abs\n"},
   {"register names of outputs and misc",
    {0xFFFE0300, 0x02000001, 0xC00F0001, 0x90E41000, 0x02000001, 0xD00F0002, 0x90E41001,
     0x02000001, 0xE00F2002, 0xF0000800, 0x90E40000},
    "vs_3_0\nmov oFog, vPos\nmov oD???, vFace\nmov o[aL+2], v0\n"},
   {"texture placeholders and dcl of a sampler of unknown type",
    {0xFFFF0300, 0x0200001F, 0xA8000000, 0xA00F0802, 0x03030042, 0x800F0000, 0x90E40000,
     0xA0E40802},
    "ps_3_0\ndcl_??? s2\ntexld??? r0, v0, s2\n"},
};

class ShaderDisasmSM3Edges : public ::testing::TestWithParam<EdgeRow> {};

TEST_P(ShaderDisasmSM3Edges, Prints)
{
   EXPECT_EQ(Disasm(GetParam().words), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Rows, ShaderDisasmSM3Edges, ::testing::ValuesIn(kEdgeRows),
                         [](const ::testing::TestParamInfo<EdgeRow> &info) {
                            std::string n;
                            for (const char *p = info.param.name; *p; p++) {
                               // GoogleTest takes only letters, digits and underscores here, so
                               // "empty array prints vs_0_0" becomes "empty_array_prints_vs_0_0".
                               // Row names must still differ after this. The cast keeps a negative
                               // char out of isalnum.
                               n += isalnum((unsigned char)*p) ? *p : '_';
                            }
                            return n;
                         });

/* The messages logged for "vs_2_0\n" and n "nop\n" lines (7 + 4n characters). */
size_t
LoggedMessages(uint32_t nops, nvltest::LogLines *log)
{
   // A zero word lists as nop, so only the version token has to be set. No end token follows,
   // hence no "end" line in the length sum.
   std::vector<uint32_t> words(nops + 1, 0);
   words[0] = 0xFFFE0200;
   log->Clear();
   ShaderDisasmSM3_Log(words.data(), (uint32_t)words.size());
   size_t messages = 0;
   for (bool c : log->continued) {
      messages += c ? 0 : 1;
   }
   return messages;
}

TEST(ShaderDisasmSM3, LogSplitsAListingAboveTheLongestMessage)
{
   nvltest::LogLines *log = nvltest::LogLines::Install();
   // With a limit of 1024 this gives (1024 - 7) / 4 = 254 nops, or 1023 characters; one more nop
   // makes 1027 and forces the split.
   const uint32_t fits = (uint32_t)(Log_GetMaxMessageLength() - 7) / 4;
   EXPECT_EQ(LoggedMessages(fits + 1, log), fits + 2u) << "one message per line";
   // Has to come before the next LoggedMessages call, which clears the log.
   EXPECT_TRUE(log->HasLine("nop"));
   EXPECT_EQ(LoggedMessages(fits, log), 1u) << "one message when it fits";
}

} // namespace
