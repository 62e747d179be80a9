/*
 * The recognised shaders: each list's word counts and ids in order, the
 * listings of the token arrays (so an encoding slip shows), every SM4
 * entry through the parser and, in a container, through Debian's
 * vkd3d-compiler; and the match itself: first entry wins, exact count,
 * exact words, the chosen list only.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dxbc.h"
#include "qelMemEnvironment.h"
#include "shaderDisasm.h"
#include "shaderKnownSM.h"
#include "shaderParseSM4.h"
#include "testSupport.h"

namespace {

// Holds the table of recognised shaders to fixed expectations and then exercises the lookup on it.
// Both lists are read in place through references into knownShaderTable, and tests that need
// altered words edit a copy. Entries are checked first as raw words, then as listings, and the SM4
// ones also as containers rebuilt word for word and given to an external compiler. Position in a
// list matters throughout, because expected values are matched to entries by index.
std::string
Take(char *text)
{
   std::string s(text);
   free(text);
   return s;
}

// The index doubles as the list choice: 0 is SM4 and 1 is Direct3D 9, which the final loop of the
// match test relies on when it passes l == 1.
const KnownShaderList &kSM4 = knownShaderTable[0];
const KnownShaderList &kD3D9 = knownShaderTable[1];

// Returns a copy, so a test can change or extend the words without touching the table.
std::vector<uint32_t>
Words(const KnownShaderEntry &e)
{
   return std::vector<uint32_t>(e.tokens, e.tokens + e.wordCount);
}

TEST(ShaderKnown, ListsHoldTheirEntriesInOrder)
{
   const struct {
      const KnownShaderList *list;
      std::vector<std::pair<uint32_t, KnownShaderId>> entries;   /* word count, id */
   } lists[] = {
      {&kSM4,
       {{25, KNOWN_SHADER_COPY}, {37, KNOWN_SHADER_OPAQUE_COPY}, {37, KNOWN_SHADER_MODULATE},
        {42, KNOWN_SHADER_MODULATE_ALPHA}, {186, KNOWN_SHADER_BLUR8},
        {222, KNOWN_SHADER_BLUR8_TINT}, {190, KNOWN_SHADER_BLUR8_SYMMETRIC}}},
      {&kD3D9,
       {{15, KNOWN_SHADER_COPY}, {24, KNOWN_SHADER_OPAQUE_COPY}, {27, KNOWN_SHADER_OPAQUE_COPY},
        {22, KNOWN_SHADER_MODULATE}, {32, KNOWN_SHADER_MODULATE},
        {22, KNOWN_SHADER_MODULATE_ALPHA}, {124, KNOWN_SHADER_BLUR8},
        {151, KNOWN_SHADER_BLUR8_TINT}, {79, KNOWN_SHADER_BLUR8_SYMMETRIC}}},
   };
   for (const auto &l : lists) {
      // ASSERT rather than EXPECT, because the loop below indexes the expected entries by the
      // table's count.
      ASSERT_EQ(l.list->count, l.entries.size());
      for (uint32_t i = 0; i < l.list->count; i++) {
         // Messages number entries from 1, so "entry 5" is entries[4].
         SCOPED_TRACE("entry " + std::to_string(i + 1));
         const KnownShaderEntry &e = l.list->entries[i];
         EXPECT_EQ(e.wordCount, l.entries[i].first);
         EXPECT_EQ(e.id, l.entries[i].second);
         if (l.list == &kSM4) {
            // The version token of a pixel program for shader model 4.0; the disassembler shows it
            // as ps_4_0.
            EXPECT_EQ(e.tokens[0], 0x00000040u);
            EXPECT_EQ(e.tokens[1], e.wordCount);   /* the program length word */
         } else {
            // A Direct3D 9 stream has no length word. It is framed by the ps_2_0 version token in
            // front and the end token as its last word, so a wrong wordCount shows up in the
            // second check.
            EXPECT_EQ(e.tokens[0], 0xFFFF0200u);
            EXPECT_EQ(e.tokens[e.wordCount - 1], 0x0000FFFFu);
         }
      }
   }
}

TEST(ShaderKnown, SM4EntriesParseAndList)
{
   for (uint32_t i = 0; i < kSM4.count; i++) {
      SCOPED_TRACE("entry " + std::to_string(i + 1));
      const KnownShaderEntry &e = kSM4.entries[i];
      SM4Program p;
      memset(&p, 0, sizeof p);
      // The table counts words while the parser takes bytes.
      ASSERT_TRUE(ShaderParseSM4_ParseProgram(e.tokens, e.wordCount * 4, &p));
      // The text is a copy of its own, so the program can be freed before the comparisons.
      std::string text = Take(ShaderDisasmSM4_Text(&p));
      ShaderParseSM4_FreeProgram(&p);
      // Only the plain copy is compared as a whole; later entries are checked by how they begin.
      if (i == 0) {
         EXPECT_EQ(text, "ps_4_0\n"
                         "dcl_sampler s[0], default\n"
                         "dcl_resource t[0], texture2d, {float, float, float, float}\n"
                         "dcl_input_ps v[2].xy, linear\n"
                         "dcl_output o[0].xyzw\n"
                         "sample o[0].xyzw, v[2].xyxx, t[0].xyzw, s[0]\n"
                         "ret\n");
      }
      /* Constant buffers of 8, 11 and 6 rows lead the blurs. */
      const char *cb[] = {"", "", "", "", "dcl_constantBuffer cb[0][8].xyzw, immediateIndexed\n",
                          "dcl_constantBuffer cb[0][11].xyzw, immediateIndexed\n",
                          "dcl_constantBuffer cb[0][6].xyzw, immediateIndexed\n"};
      // rfind with position 0 can match at the start only, so a result of 0 means the text begins
      // with this head. cb is indexed by entry and has one string for each of the seven; the first
      // four are empty because those shaders declare no constant buffer before the sampler. For
      // entry 5 the head is the stage line, the cb[0][8] declaration and then the sampler.
      EXPECT_EQ(text.rfind(std::string("ps_4_0\n") + cb[i] + "dcl_sampler s[0], default\n", 0),
                0u)
         << text;
      // The tinted blur weighs red, green and blue into one value. The weights are listed with
      // nine significant digits, so the float nearest to 0.2126 appears as 0.212599993.
      if (i == 5) {
         EXPECT_NE(text.find("dp3 r[0].w, r[0].xyzx, "
                             "{0.212599993, 0.715200007, 0.0722000003, 0}\n"),
                   std::string::npos)
            << text;
      }
   }
}

/* The SM4 entries in containers with a signature each, as a compiler would take them. */
TEST(ShaderKnown, CompilerTakesTheSM4Entries)
{
   // The check depends on an installed tool, so it is skipped and not failed where the tool is
   // absent.
   if (!nvltest::HaveProgram("vkd3d-compiler")) {
      GTEST_SKIP() << "vkd3d-compiler not installed";
   }
   nvltest::TempDir dir;
   for (uint32_t i = 0; i < kSM4.count; i++) {
      SCOPED_TRACE("entry " + std::to_string(i + 1));
      const KnownShaderEntry &e = kSM4.entries[i];
      DXBCWriter w;
      DXBC_InitWriter(&w);
      DXBC_SetProgramType(&w, 0);
      // Starts at 2 because the version and length tokens are not pushed; they come from the
      // writer. The comparison below confirms that the result has the same words.
      for (uint32_t k = 2; k < e.wordCount; k++) {
         DXBC_Push(&w, 0, e.tokens[k]);
      }
      DXBCSignatureSet set;
      memset(&set, 0, sizeof set);
      set.inputs[set.inputCount++] = {3, 0, 0xF, 0 /* position */};
      // Registers 1 to 7 get consecutive generic indices, kept above bit 8 of the semantic:
      // register 3 gives 4 | 2 << 8 = 0x204. The shift binds before the or.
      for (uint32_t r = 1; r < 8; r++) {
         set.inputs[set.inputCount++] = {3, r, 0xF, 4 /* generic */ | (r - 1) << 8};
      }
      set.outputs[set.outputCount++] = {3, 0, 0xF, 1 /* colour */};
      // The writer's bound is computed without the signature set, so extra room is added for it.
      // The buffer is cut down to the real size afterwards.
      std::vector<uint8_t> container(DXBC_MaxSerializedSize(&w) + 4096);
      uint32_t size = DXBC_Serialize(&w, nullptr, &set, 40, container.data(), container.size());
      // Freed before the size is asserted, so a failed serialisation does not leak the writer.
      DXBC_FreeWriter(&w);
      ASSERT_NE(size, 0u);
      container.resize(size);

      /* The container carries the entry's words unchanged. */
      uint32_t chunk = 0;
      const uint8_t *shader = DXBC_FindShaderChunk(container.data(), size, &chunk);
      ASSERT_NE(shader, nullptr);
      // chunk is in bytes. The size must match before memcmp, which would otherwise read past the
      // entry's tokens.
      ASSERT_EQ(chunk, e.wordCount * 4);
      EXPECT_EQ(memcmp(shader, e.tokens, chunk), 0);

      std::string in = dir.Join("known" + std::to_string(i) + ".dxbc");
      ASSERT_TRUE(nvltest::WriteFile(in, std::string(container.begin(), container.end())));
      std::string log;
      // Error output is joined to standard output, so the compiler's message ends up in log and is
      // shown on failure.
      EXPECT_EQ(nvltest::RunShell("vkd3d-compiler -x dxbc-tpf -b spirv-binary -o " + in +
                                     ".spv " + in + " 2>&1",
                                  &log),
                0)
         << log;
   }
}

TEST(ShaderKnown, D3D9EntriesList)
{
   const char *dcl1 = "ps_2_0\ndcl t1\ndcl_2d s0\n";
   const char *dcl12 = "ps_2_0\ndcl t1\ndcl t2\ndcl_2d s0\n";
   const std::string blurHead = "ps_2_0\ndcl t1\ndcl t2\ndcl t3\ndcl t4\ndcl_2d s0\n";
   const std::string blurTaps =
      "mov r0.x, t1.z\nmov r0.y, t1.w\nmov r1.x, t2.z\nmov r1.y, t2.w\n"
      "mov r2.x, t3.z\nmov r2.y, t3.w\nmov r3.x, t4.z\nmov r3.y, t4.w\n"
      "texld r0, r0, s0\ntexld r4, t1, s0\ntexld r5, t2, s0\ntexld r1, r1, s0\n"
      "texld r6, t3, s0\ntexld r2, r2, s0\ntexld r7, t4, s0\ntexld r3, r3, s0\n"
      "mul r0.xyz, r0, c1\nmad r0.xyz, r4, c0, r0\nmad r0.xyz, r5, c2, r0\n"
      "mad r0.xyz, r1, c3, r0\nmad r0.xyz, r6, c4, r0\nmad r0.xyz, r2, c5, r0\n"
      "mad r0.xyz, r7, c6, r0\nmad r0.xyz, r3, c7, r0\n";
   // One text per table entry, in table order. Entries 2 and 3 reach the same opaque copy through
   // different instructions, as do 4 and 5 for the modulate, so each form has a listing of its
   // own.
   const std::string texts[] = {
      std::string(dcl1) + "texld r0, t1, s0\nmov oC0, r0\nend\n",
      std::string(dcl1) +
         "def c0, 1, 0, 0, 0\ntexld r0, t1, s0\nmov r0.w, c0.x\nmov oC0, r0\nend\n",
      std::string(dcl1) +
         "def c0, 1, 0, 0, 0\ntexld r0, t1, s0\nmov r1.xyz, r0\nmov r1.w, c0.x\nmov oC0, r1\nend\n",
      std::string(dcl12) + "texld r0, t1, s0\nmul r0, r0, t2\nmov oC0, r0\nend\n",
      "ps_2_0\ndcl v0\ndcl t0\ndcl_2d s0\ntexld r1, t0, s0\nmul r5.xyz, r1, v0\n"
      "mul r5.w, r1, v0\nmov r1, r5\nmov oC0, r1\nend\n",
      std::string(dcl12) + "texld r0, t1, s0\nmul r0.w, r0.w, t2.w\nmov oC0, r0\nend\n",
      blurHead + "def c8, 1, 0, 0, 0\n" + blurTaps + "mov r0.w, c8.x\nmov oC0, r0\nend\n",
      blurHead + "def c11, 0.715200007, 0.212599993, 0.0722000003, 1\n" + blurTaps +
         "mul r0.w, r0.y, c11.x\nmad r0.w, r0.x, c11.y, r0.w\nmad r0.w, r0.z, c11.z, r0.w\n"
         "mul r0.xyz, r0, c9.x\nmad r0.xyz, r0.w, c8, r0\nadd r0.xyz, r0, c10\n"
         "mov r0.w, c11.w\nmov oC0, r0\nend\n",
      "ps_2_0\ndcl t0\ndcl t1\ndcl t2\ndcl t3\ndcl t4\ndcl t5\ndcl_2d s0\n"
      "texld r0, t1, s0\ntexld r1, t0, s0\ntexld r2, t2, s0\ntexld r3, t3, s0\n"
      "texld r4, t4, s0\ntexld r5, t5, s0\nmul r0, r0, c1.z\nmad r0, r1, c0.z, r0\n"
      "mad r0, r2, c2.z, r0\nmad r0, r3, c0.z, r0\nmad r0, r4, c1.z, r0\n"
      "mad r0, r5, c2.z, r0\nmov oC0, r0\nend\n",
   };
   // Keeps texts[i] in range and fails when an entry is added without its listing.
   ASSERT_EQ(kD3D9.count, sizeof texts / sizeof texts[0]);
   for (uint32_t i = 0; i < kD3D9.count; i++) {
      SCOPED_TRACE("entry " + std::to_string(i + 1));
      const KnownShaderEntry &e = kD3D9.entries[i];
      EXPECT_EQ(Take(ShaderDisasmSM3_Text(e.tokens, e.wordCount)), texts[i]);
   }
   /* Entry 5 opens with its two-word comment. */
   EXPECT_EQ(kD3D9.entries[4].tokens[1], 0x0002FFFEu);
   // The listing of this entry does not show the comment, so a wrong word in it would pass the
   // loop above. The words are therefore compared directly.
   EXPECT_EQ(kD3D9.entries[4].tokens[2], 0x54584554u);
   EXPECT_EQ(kD3D9.entries[4].tokens[3], 0x00464624u);
}

TEST(ShaderKnown, MatchNeedsTheExactWordsOfTheChosenList)
{
   const KnownShaderEntry &copy = kSM4.entries[0];
   std::vector<uint32_t> withTrailer = Words(copy);
   // Four extra words after a complete copy shader. The count then differs from the entry's, so a
   // match on the leading words alone is not enough.
   withTrailer.insert(withTrailer.end(), {0x08A92D12, 0, 0, 0});
   std::vector<uint32_t> otherRegister = Words(copy);
   otherRegister[11] = 3;   /* dcl_input_ps v3 in place of v2 */
   std::vector<uint32_t> d3d9Copy = Words(kD3D9.entries[0]);
   // Flips the lowest bit of the register number, turning 1 into 0 and leaving the rest of the
   // token as it was.
   d3d9Copy[3] ^= 1;   /* dcl t0 in place of t1 */

   const struct {
      const char *name;
      std::vector<uint32_t> words;
      // Kept apart from words.size() so that a row can pass a count that differs from it:
      // SM4CopyCountShort hands over the full words but says 24 instead of 25.
      uint32_t count;
      bool isD3D9;
      KnownShaderId id;
   } rows[] = {
      {"SM4Copy", Words(copy), copy.wordCount, false, KNOWN_SHADER_COPY},
      {"SM4CopyWithTrailer", withTrailer, (uint32_t)withTrailer.size(), false, KNOWN_SHADER_NONE},
      {"SM4CopyCountShort", Words(copy), copy.wordCount - 1, false, KNOWN_SHADER_NONE},
      {"SM4OneWordChanged", otherRegister, copy.wordCount, false, KNOWN_SHADER_NONE},
      {"SM4CopyAskedAsD3D9", Words(copy), copy.wordCount, true, KNOWN_SHADER_NONE},
      {"D3D9CopyAskedAsSM4", Words(kD3D9.entries[0]), 15, false, KNOWN_SHADER_NONE},
      {"D3D9OneWordChanged", d3d9Copy, 15, true, KNOWN_SHADER_NONE},
      {"D3D9Entry2", Words(kD3D9.entries[1]), 24, true, KNOWN_SHADER_OPAQUE_COPY},
      {"D3D9Entry3", Words(kD3D9.entries[2]), 27, true, KNOWN_SHADER_OPAQUE_COPY},
      {"D3D9Entry4", Words(kD3D9.entries[3]), 22, true, KNOWN_SHADER_MODULATE},
      {"D3D9Entry5", Words(kD3D9.entries[4]), 32, true, KNOWN_SHADER_MODULATE},
      /* Same count as entry 4: the words decide. */
      {"D3D9Entry6", Words(kD3D9.entries[5]), 22, true, KNOWN_SHADER_MODULATE_ALPHA},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(ShaderKnown_Match(r.words.data(), r.count, r.isD3D9), r.id);
   }
   /* Every entry finds its own id. */
   for (uint32_t l = 0; l < 2; l++) {
      for (uint32_t i = 0; i < knownShaderTable[l].count; i++) {
         const KnownShaderEntry &e = knownShaderTable[l].entries[i];
         // An entry whose words also stood earlier in its list under another id would fail here,
         // because the first match wins. Entries that share an id cannot be told apart by this
         // check.
         EXPECT_EQ(ShaderKnown_Match(e.tokens, e.wordCount, l == 1), e.id) << l << " " << i;
      }
   }
}

} // namespace
