/*
 * The Direct3D 9 token reader: a table of streams, each read whole and
 * again cut one token short, over exact-size heap copies so any read past
 * the end shows under ASan; the record layout of the instructions that
 * matter; the fixtures cut at every word.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shaderParseSM1.h"
#include "sm3CompilerStreams.h"
#include "sm3Fixtures.h"

namespace {

// Runs the token reader over short instruction streams and checks how many records it returns,
// what they hold and whether it ends in an error. Read does the walk: it copies the stream, begins
// the reader, collects records until ReadToken returns false and hands everything back in a Walk.
// The rows of kRows go through it up to three times: as given, with padding before the end token,
// and one token short. Fixtures and compiled streams use the same walk, while the ReadWords test
// drives a reader by hand and the last test looks only at the opcode table.
struct Walk {
   bool begun = false;
   uint32_t reads = 0;
   bool error = false;
   std::vector<SVGA3dShaderInstruction> records;
   std::vector<SVGA3dShaderOpcodeInfo> infos;
};

/* Reads a heap copy of exactly byteLength bytes (the words beyond are not copied). */
Walk
Read(const std::vector<uint32_t> &words, uint32_t byteLength, bool pixel)
{
   Walk w;
   // A length of zero still asks for one byte, because malloc(0) may return null. The fixture test
   // gets here with its cut at 0.
   uint8_t *copy = (uint8_t *)malloc(byteLength + (byteLength == 0));
   memcpy(copy, words.data(), byteLength);
   SVGA3dShaderReader reader;
   w.begun = SVGA3dShader_BeginRead((const uint32_t *)copy, byteLength, pixel, &reader);
   if (w.begun) {
      SVGA3dShaderInstruction inst;
      SVGA3dShaderOpcodeInfo info;
      // ReadToken returns false both at the end token and on an error, so the loop alone can't
      // tell them apart; ReaderFailed below does.
      while (SVGA3dShader_ReadToken(&reader, &inst, &info)) {
         w.reads++;
         w.records.push_back(inst);
         w.infos.push_back(info);
         // The version token yields no record and an instruction takes at least one token, so a
         // reader that advances stays below words.size() reads.
         if (w.reads > words.size()) {
            break;   /* a reader that never ends fails below */
         }
      }
   }
   // Asked even when BeginRead returned false: the rows that don't begin expect an error, so
   // BeginRead has to leave the reader in a state that reports one.
   w.error = SVGA3dShader_ReaderFailed(&reader);
   free(copy);
   return w;
}

// In kMov the low 16 bits are the opcode, 1, and bits 24 to 27 say that two operand tokens follow.
// kDst is r0 with all four components written; kSrc is r1 with the swizzle 0xE4, which is xyzw in
// order.
constexpr uint32_t kMov = 0x02000001, kDst = 0x800F0000, kSrc = 0x80E40001;

// One stream with the outcome expected of it. The last two fields default to true, so a row names
// them only when it is an exception.
struct ReaderRow {
   const char *name;
   bool pixel;
   std::vector<uint32_t> words;
   // Nonzero means that the last word counts with these bytes only: three words with 3 extra bytes
   // make 2 * 4 + 3 = 11 bytes. Such rows skip the padded and the cut read.
   uint32_t extraBytes;      /* bytes of the next word that are part of the length */
   bool begins;
   // Comments and phase tokens count as reads; the version and end tokens don't.
   uint32_t reads;
   bool error;
   int check;                /* instruction whose record is checked; -1 none */
   // Pairs of word index and expected value; words not listed go unchecked. For ordinary
   // instructions word 1 is the destination, 2 its relative token, 3, 5 and 7 the sources, 4 the
   // relative token of the first source, and 11 the predicate. The dcl and def rows instead find
   // their operands in consecutive words from 1.
   std::vector<std::pair<int, uint32_t>> record;
   int srcCount;             /* -1: not checked */
   // True also demands a destination count of zero; false checks neither.
   bool nullMnemonic;
   // False for the stream with a token after its end token: without that last word it is a
   // complete stream.
   bool cutFails = true;     /* the stream one token short ends in the error */
   // False for the comment that claims two words where one is left: padding would supply the
   // missing word and the error would vanish.
   bool padReadsAlike = true; /* phase tokens before the end token change nothing else */
};

// The version token decides how an opcode is read: 0x42 takes no source in ps_1_1, one in ps_1_4
// and two in ps_2_0, and 0x25 takes three in vs_2_0 but one in vs_3_0. Changing a row's version
// can therefore change its expected source count and record.
const ReaderRow kRows[] = {
   {"version and end only", false, {0xFFFE0300, 0xFFFF}, 0, true, 0, false, -1, {}, -1, false},
   {"no end token", false, {0xFFFE0300, kMov, kDst, kSrc}, 0, true, 1, true, -1, {}, -1, false},
   {"end followed by more tokens", false, {0xFFFE0300, 0xFFFF, 0}, 0, true, 0, true, -1, {}, -1,
    false, false},
   {"length not a multiple of four ignores the tail", false, {0xFFFE0300, 0xFFFF, 0x12345678},
    3, true, 0, false, -1, {}, -1, false},
   {"stream of three bytes", false, {0xFFFE0300}, 3, false, 0, true, -1, {}, -1, false},
   {"comment of length zero", false, {0xFFFE0300, 0x0000FFFE, 0xFFFF}, 0, true, 1, false, 0,
    {{0, 0x0000FFFE}}, 0, true},
   {"comment one past the end", false, {0xFFFE0300, 0x0002FFFE, 0xFFFF}, 0, true, 0, true, -1,
    {}, -1, false, true, false},
   {"sincos in vs_2_0 reads three sources", false,
    {0xFFFE0200, 0x04000025, kDst, 0x80000001, 0xA0E40002, 0xA0E40003, 0xFFFF}, 0, true, 1,
    false, 0, {{1, kDst}, {3, 0x80000001}, {5, 0xA0E40002}, {7, 0xA0E40003}}, 3, false},
   {"sincos in vs_3_0 reads one source", false, {0xFFFE0300, 0x02000025, kDst, 0x80000001, 0xFFFF},
    0, true, 1, false, 0, {{3, 0x80000001}, {5, 0}}, 1, false},
   {"tex in ps_1_1 reads no source", true, {0xFFFF0101, 0x42, 0xB00F0000, 0xFFFF}, 0, true, 1,
    false, 0, {{1, 0xB00F0000}, {3, 0}}, 0, false},
   {"tex in ps_1_4 reads one source", true, {0xFFFF0104, 0x42, kDst, 0xB0E40000, 0xFFFF}, 0, true,
    1, false, 0, {{3, 0xB0E40000}}, 1, false},
   {"texld in ps_2_0 reads two sources", true,
    {0xFFFF0200, 0x03000042, kDst, 0xB0E40000, 0xA0E40800, 0xFFFF}, 0, true, 1, false, 0,
    {{3, 0xB0E40000}, {5, 0xA0E40800}}, 2, false},
   {"relative source in vs_1_1 implies a0.x", false,
    {0xFFFE0101, 0x1, kDst, 0xA0E42005, 0xFFFF}, 0, true, 1, false, 0,
    {{3, 0xA0E42005}, {4, SVGA3D_SHADER_IMPLIED_RELATIVE}}, 1, false},
   {"relative source in ps_1_4 implies a0.x", true, {0xFFFF0104, 0x1, kDst, 0xA0E42005, 0xFFFF},
    0, true, 1, false, 0, {{4, SVGA3D_SHADER_IMPLIED_RELATIVE}}, 1, false},
   {"relative source in vs_2_0 takes the next token", false,
    {0xFFFE0200, kMov, kDst, 0xA0E42005, 0xB0550000, 0xFFFF}, 0, true, 1, false, 0,
    {{3, 0xA0E42005}, {4, 0xB0550000}}, 1, false},
   {"relative destination in vs_2_0 is an error", false,
    {0xFFFE0200, kMov, 0x800F2000, kSrc, 0xFFFF}, 0, true, 0, true, -1, {}, -1, false},
   {"relative destination without sources is returned, then the next read fails", false,
    {0xFFFE0200, 0x00000041, 0x800F2000, 0xFFFF}, 0, true, 1, true, -1, {}, -1, false},
   {"relative destination in vs_3_0 takes the next token", false,
    {0xFFFE0300, kMov, 0xE00F2000, 0xF0000800, kSrc, 0xFFFF}, 0, true, 1, false, 0,
    {{1, 0xE00F2000}, {2, 0xF0000800}, {3, kSrc}}, 1, false},
   {"predicate token between destination and sources", false,
    {0xFFFE0300, 0x14000002, kDst, 0xB0001000, 0x80E40002, 0xA0E40001, 0xFFFF}, 0, true, 1, false,
    0, {{1, kDst}, {3, 0x80E40002}, {5, 0xA0E40001}, {11, 0xB0001000}}, 2, false},
   {"unused row 49", false, {0xFFFE0300, 49, 0xFFFF}, 0, true, 0, true, -1, {}, -1, false},
   {"unused row 63", false, {0xFFFE0300, 63, 0xFFFF}, 0, true, 0, true, -1, {}, -1, false},
   {"reserved row 75", true, {0xFFFF0300, 75, 0xFFFF}, 0, true, 0, true, -1, {}, -1, false},
   {"opcode 97 beyond the table", false, {0xFFFE0300, 97, 0xFFFF}, 0, true, 0, true, -1, {}, -1,
    false},
   {"dcl has no mnemonic", false, {0xFFFE0300, 0x0200001F, 0x80000000, 0x900F0000, 0xFFFF}, 0,
    true, 1, false, 0, {{1, 0x80000000}, {2, 0x900F0000}}, 0, true},
   {"def has no mnemonic and four values", false,
    {0xFFFE0300, 0x05000051, 0xA00F0000, 1, 2, 3, 4, 0xFFFF}, 0, true, 1, false, 0,
    {{1, 0xA00F0000}, {2, 1}, {5, 4}}, 0, true},
   {"defb has one value", false, {0xFFFE0300, 0x0200002F, 0xE00F0800, 0x100, 0xFFFF}, 0, true, 1,
    false, 0, {{1, 0xE00F0800}, {2, 0x100}, {3, 0}}, 0, true},
   {"phase has no mnemonic", true, {0xFFFF0104, 0xFFFD, 0xFFFF}, 0, true, 1, false, 0, {}, 0,
    true},
   {"vertex version where a pixel shader is expected", true, {0xFFFE0300, 0xFFFF}, 0, false, 0,
    true, -1, {}, -1, false},
   {"pixel version where a vertex shader is expected", false, {0xFFFF0200, 0xFFFF}, 0, false, 0,
    true, -1, {}, -1, false},
   {"version outside the accepted list", true, {0xFFFF0105, 0xFFFF}, 0, false, 0, true, -1, {},
    -1, false},
};

class ShaderParseSM1Rows : public ::testing::TestWithParam<ReaderRow> {};

TEST_P(ShaderParseSM1Rows, Reads)
{
   const ReaderRow &row = GetParam();
   const uint32_t length = (uint32_t)(row.words.size() - (row.extraBytes ? 1 : 0)) * 4 +
                           row.extraBytes;
   Walk w = Read(row.words, length, row.pixel);
   EXPECT_EQ(w.begun, row.begins);
   EXPECT_EQ(w.reads, row.reads);
   EXPECT_EQ(w.error, row.error);
   // A walk that ended early may lack the record; the read count above has already reported that,
   // so the check only avoids indexing past the end.
   if (row.check >= 0 && (size_t)row.check < w.records.size()) {
      for (const auto &[word, value] : row.record) {
         EXPECT_EQ(w.records[row.check].words[word], value) << "word " << word;
      }
      if (row.srcCount >= 0) {
         EXPECT_EQ(w.infos[row.check].srcCount, (uint32_t)row.srcCount);
      }
      if (row.nullMnemonic) {
         EXPECT_EQ(w.infos[row.check].mnemonic, nullptr);
         EXPECT_EQ(w.infos[row.check].dstCount, 0u);
      }
   }

   /*
    * With words to spare after every instruction (phase tokens before the
    * end token, left out of the comparison): the same records, infos and
    * outcome as read close to the end.
    */
   if (row.begins && row.padReadsAlike && row.extraBytes == 0 && row.words.back() == 0xFFFF) {
      // The end token comes off and goes back on after 16 phase tokens: a stream of 5 words
      // becomes 4 + 16 + 1 = 21.
      std::vector<uint32_t> padded(row.words.begin(), row.words.end() - 1);
      padded.insert(padded.end(), 16, SVGA3DOP_PHASE);
      padded.push_back(0xFFFF);
      Walk p = Read(padded, (uint32_t)padded.size() * 4, row.pixel);
      // Drops phase records from both walks, so a row with a phase token of its own still compares
      // equal.
      const auto notPhase = [](const Walk &walk) {
         std::vector<std::pair<SVGA3dShaderInstruction, SVGA3dShaderOpcodeInfo>> kept;
         for (size_t i = 0; i < walk.records.size(); i++) {
            if (walk.records[i].words[0] != SVGA3DOP_PHASE) {
               kept.emplace_back(walk.records[i], walk.infos[i]);
            }
         }
         return kept;
      };
      const auto near = notPhase(w), spare = notPhase(p);
      EXPECT_EQ(p.error, w.error) << "with words to spare";
      // Fatal, unlike the checks around it, because the loop below indexes both lists by the
      // length of one.
      ASSERT_EQ(spare.size(), near.size()) << "with words to spare";
      for (size_t i = 0; i < near.size(); i++) {
         // Compares the whole record, including words the instruction has no operand for, so the
         // reader must give those the same value in both walks.
         EXPECT_EQ(memcmp(&spare[i].first, &near[i].first, sizeof near[i].first), 0)
            << "record " << i << " with words to spare";
         const SVGA3dShaderOpcodeInfo &a = spare[i].second, &b = near[i].second;
         // Compares the pointers, not the text: both walks must hand out the same table string.
         EXPECT_EQ(a.mnemonic, b.mnemonic) << "record " << i;
         EXPECT_EQ(a.dstCount, b.dstCount) << "record " << i;
         EXPECT_EQ(a.srcCount, b.srcCount) << "record " << i;
         EXPECT_EQ(a.opcode, b.opcode) << "record " << i;
         EXPECT_EQ(a.urgoOpcode, b.urgoOpcode) << "record " << i;
      }
   }

   /* One token short: nothing ends cleanly without its end token. */
   if (row.words.size() >= 2 && row.extraBytes == 0) {
      // Rows that never begin pass here too, since their version token is still refused after the
      // cut.
      Walk cut = Read(row.words, (uint32_t)(row.words.size() - 1) * 4, row.pixel);
      EXPECT_EQ(cut.error, row.cutFails) << "cut one token short";
   }
}

INSTANTIATE_TEST_SUITE_P(Rows, ShaderParseSM1Rows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ReaderRow> &info) {
                            std::string n;
                            for (const char *p = info.param.name; *p; p++) {
                               // Test names may hold only letters, digits and underscores, and
                               // must differ within the suite, so two row names must not become
                               // equal through this replacement. The cast keeps negative char
                               // values away from isalnum.
                               n += isalnum((unsigned char)*p) ? *p : '_';
                            }
                            return n;
                         });

TEST(ShaderParseSM1, FixturesReadCleanlyAndFailAtEveryCut)
{
   for (const nvltest::Sm3Fixture &f : nvltest::Sm3Fixtures()) {
      Walk whole = Read(f.words, (uint32_t)f.words.size() * 4, f.pixel);
      EXPECT_TRUE(whole.begun) << f.name;
      EXPECT_FALSE(whole.error) << f.name;
      // Starts at 0, the empty stream, and stops one word short of the whole, so the end token is
      // missing from every cut.
      for (size_t n = 0; n < f.words.size(); n++) {
         Walk cut = Read(f.words, (uint32_t)n * 4, f.pixel);
         EXPECT_TRUE(cut.error) << f.name << " cut at " << n;
      }
   }
}

/*
 * Streams an independent compiler made (Wine's d3dcompiler_47, from the
 * HLSL of tools/sm3asm, CTAB comments included; kept as fuzz seeds) read
 * cleanly to their end.
 */
TEST(ShaderParseSM1, CompilerBuiltStreamsReadCleanly)
{
   const std::vector<nvltest::Sm3CompilerStream> streams =
      nvltest::Sm3CompilerStreams(NVL_TEST_DATA_DIR, "/lib/svga/test/data");
   for (const nvltest::Sm3CompilerStream &s : streams) {
      // The file name alone picks the shader kind. A pixel stream without "_ps_" in its name would
      // be read as a vertex shader and fail to begin.
      const bool pixel = strstr(s.name.c_str(), "_ps_") != nullptr;
      Walk w = Read(s.words, (uint32_t)s.words.size() * 4, pixel);
      EXPECT_TRUE(w.begun) << s.name;
      EXPECT_FALSE(w.error) << s.name;
      EXPECT_GT(w.reads, 4u) << s.name;
   }
   // Without this an empty directory would pass, as the loop would check nothing.
   EXPECT_GE(streams.size(), 4u);
}

/* Byte counts round up to whole tokens, never wrap, and copy exactly what was asked. */
TEST(ShaderParseSM1, ReadWordsChecksTheWordsLeft)
{
   // On a little-endian machine the two words after the version are the bytes 0x11, 0x22 and so on
   // up to 0x88, so the fifth byte is 0x55.
   const uint32_t tokens[3] = {0xFFFE0300, 0x44332211, 0x88776655};
   SVGA3dShaderReader r;
   ASSERT_TRUE(SVGA3dShader_BeginRead(tokens, sizeof tokens, false, &r));

   uint8_t out[8];
   memset(out, 0xEE, sizeof out);
   // Rounding up by adding 3 would wrap 0xFFFFFFFD to 0 in 32 bits and ask for no tokens at all;
   // the call must fail and leave the 0xEE fill alone.
   EXPECT_FALSE(SVGA3dShader_ReadWords(&r, 0xFFFFFFFDu, out)) << "a count near 2^32";
   EXPECT_TRUE(SVGA3dShader_ReaderFailed(&r));
   EXPECT_EQ(out[0], 0xEE);

   // Beginning again clears the error, which would otherwise fail the reads below.
   ASSERT_TRUE(SVGA3dShader_BeginRead(tokens, sizeof tokens, false, &r));
   EXPECT_TRUE(SVGA3dShader_ReadWords(&r, 5, out));
   EXPECT_EQ(out[4], 0x55);
   EXPECT_EQ(out[5], 0xEE) << "exactly the asked bytes are copied";
   EXPECT_EQ(r.current, r.end) << "5 bytes consume two tokens";
   // At the end of the stream zero bytes still succeed, even without a buffer; the one byte asked
   // for next fails and sets the error.
   EXPECT_TRUE(SVGA3dShader_ReadWords(&r, 0, NULL));
   EXPECT_FALSE(SVGA3dShader_ReadWords(&r, 1, NULL));
   EXPECT_FALSE(SVGA3dShader_ReadWords(&r, 0, NULL)) << "the error is sticky";
}

TEST(ShaderParseSM1, OpcodeTableRows)
{
   for (uint32_t op = 0; op <= SVGA3DOP_LAST; op++) {
      const SVGA3dShaderOpcodeInfo *row = SVGA3dShader_OpcodeInfo(op);
      // Opcode 47 gets no row here, yet the reader accepts it: the defb stream in kRows,
      // 0x0200002F, carries it. The lookup and the reader thus differ on what they take.
      const bool unsupported = op == 47 || op == 48 || (op >= 49 && op <= 63) || op == 75;
      EXPECT_EQ(row == NULL, unsupported) << op;
      if (row != NULL) {
         EXPECT_EQ(row->opcode, op);
      }
   }
   EXPECT_EQ(SVGA3dShader_OpcodeInfo(97), nullptr);
   // The table does have an entry at 55, a placeholder with opcode 0xFFFF, for which the lookup
   // returns null. Code that indexes the table directly has to tell such entries apart itself.
   EXPECT_STREQ(g_SVGA3dShaderOpcodeTable[55].mnemonic, "???");
   EXPECT_EQ(g_SVGA3dShaderOpcodeTable[55].opcode, 0xFFFFu);
   EXPECT_STREQ(SVGA3dShader_OpcodeInfo(SVGA3DOP_TEX)->mnemonic, "tex");
   const SVGA3dShaderOpcodeInfo *els = SVGA3dShader_OpcodeInfo(SVGA3DOP_ELSE);
   EXPECT_TRUE(els->closesBlock && els->opensBlock);
}

} // namespace
