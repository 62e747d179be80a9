/*
 * qelRecordOpsTest.cpp --
 *
 *    Each record writer's output read back by a small reader: one table
 *    of operation -> records (command id and body words, or own opcode
 *    and body bytes), and a check of chosen body words.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qelRecordOps.h"

namespace {

std::string gStream;
int gWrites;

void
Collect(const void *bytes, uint32_t count)
{
   gStream.append(static_cast<const char *>(bytes), count);
   gWrites++;
}

struct Record {
   uint32_t command;   /* 0 for an own record */
   uint32_t opcode;    /* own records */
   std::vector<uint32_t> words;   /* body as words (own bodies padded to words) */
   uint32_t bodyBytes;
};

uint32_t
Word(const uint8_t *p)
{
   uint32_t v;
   memcpy(&v, p, 4);   /* records after a bytecode body are not word aligned */
   return v;
}

/* Own records' body sizes by opcode, as their layouts fix them. */
uint32_t
OwnBodyBytes(uint32_t opcode, const uint8_t *body, size_t left)
{
   switch (opcode) {
   case 15: case 14: case 17: return 4;
   case 19: return left >= 4 ? 4 + Word(body) : 0;
   case 13: return left >= 14 ? 14 + Word(body + 10) : 0;
   case 26: return 32;
   case 27: return 64;
   case 32: return 60;
   case 55: return 12;
   default: return UINT32_MAX;
   }
}

/* Splits the stream into records; false when it does not frame exactly. */
bool
ReadRecords(const std::string &s, std::vector<Record> *out)
{
   const uint8_t *p = reinterpret_cast<const uint8_t *>(s.data());
   size_t at = 0;
   while (at < s.size()) {
      if (s.size() - at < 8) {
         return false;
      }
      uint32_t w0, w1;
      memcpy(&w0, p + at, 4);
      memcpy(&w1, p + at + 4, 4);
      at += 8;
      Record r = {w0, w0 == 0 ? w1 : 0, {}, 0};
      r.bodyBytes = w0 == 0 ? OwnBodyBytes(w1, p + at, s.size() - at) : w1 * 4;
      if (r.bodyBytes == UINT32_MAX || r.bodyBytes > s.size() - at) {
         return false;
      }
      for (uint32_t i = 0; i + 4 <= r.bodyBytes; i += 4) {
         uint32_t v;
         memcpy(&v, p + at + i, 4);
         r.words.push_back(v);
      }
      at += r.bodyBytes;
      out->push_back(r);
   }
   return true;
}

struct WriterRow {
   const char *name;
   std::function<void(RenderRecordWriter *)> write;
   /* {command, opcode, body bytes} per record */
   std::vector<std::vector<uint32_t>> frames;
   std::function<void(const std::vector<Record> &)> check;
};

const RenderOpsImageId kA = {7, 1, 2}, kB = {9, 0, 3};
const SVGA3dCopyBox kCopy = {1, 2, 0, 30, 40, 1, 5, 6, 0};
const SVGA3dBox kBox1 = {0, 0, 0, 8, 8, 1}, kBox2 = {4, 4, 0, 16, 16, 1};

std::vector<WriterRow>
Rows()
{
   return {
      {"DefineRenderSurfaceOfAScreen",
       [](RenderRecordWriter *w) {
          RenderRecord_DefineRenderSurface(w, 42, 0x28, 0, 2, 6, 2, 4, 8, 0, 0, 640, 480, 1, 1,
                                           0);
       },
       {{1267, 0, 56}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[0].words[0], 42u);
          EXPECT_EQ(r[0].words[1], (1u << 23) | (1u << 24) | (1u << 16));
          EXPECT_EQ(r[0].words[2], 0u);
          EXPECT_EQ(r[0].words[4], 4u);   /* mip levels as given */
          EXPECT_EQ(r[0].words[5], 0u);   /* no multisample flag: count 0 */
          EXPECT_EQ(r[0].words[9], 640u);
          EXPECT_EQ(r[0].words[10], 480u);
       }},
      {"DefineRenderSurfaceArrayAndMultisample",
       [](RenderRecordWriter *w) {
          RenderRecord_DefineRenderSurface(w, 3, 0x200, 7, 4, 0x9, 2, 5, 4, 1, 2, 16, 16, 1, 6,
                                           0);
       },
       {{1267, 0, 56}},
       [](const std::vector<Record> &r) {
          uint64_t flags = r[0].words[1] | ((uint64_t)r[0].words[2] << 32);
          EXPECT_EQ(flags, (1ull << 35) | (1ull << 40) | (1ull << 0) | (1ull << 10) |
                              (1ull << 32) | 0x80000);
          EXPECT_EQ(r[0].words[4], 1u);   /* flag 0x400 forces one mip level */
          EXPECT_EQ(r[0].words[5], 4u);
          EXPECT_EQ(r[0].words[12], 6u);
       }},
      {"DestroyRenderSurface", [](RenderRecordWriter *w) { RenderRecord_DestroyRenderSurface(w, 5); },
       {{1041, 0, 4}}, nullptr},
      {"ContextsLegacyAndDX",
       [](RenderRecordWriter *w) {
          RenderRecord_DefineContext(w, 1, false);
          RenderRecord_DestroyContext(w, 1, false);
          RenderRecord_DefineContext(w, 2, true);
          RenderRecord_DestroyContext(w, 2, true);
       },
       {{1045, 0, 4}, {1046, 0, 4}, {1143, 0, 4}, {1144, 0, 4}}, nullptr},
      {"ImageCopyAndIntraSurfaceCopy",
       [](RenderRecordWriter *w) {
          RenderRecord_ImageCopy(w, &kA, &kB, &kCopy);
          RenderRecord_IntraSurfaceCopy(w, &kA, &kCopy);
       },
       {{1042, 0, 60}, {1042, 0, 60}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[0].words, (std::vector<uint32_t>{7, 1, 2, 9, 0, 3, 1, 2, 0, 30, 40, 1, 5, 6,
                                                      0}));
          EXPECT_EQ(r[1].words[3], 7u);
       }},
      {"StretchBltBoxesIsACommand",
       [](RenderRecordWriter *w) { RenderRecord_ImageStretchBltBoxes(w, &kA, &kB, &kBox1, &kBox2, 2); },
       {{1043, 0, 76}},
       [](const std::vector<Record> &r) { EXPECT_EQ(r[0].words[18], 2u); }},
      {"StretchBltIsOwn32",
       [](RenderRecordWriter *w) {
          Rect a = {1, 2, 11, 22}, b = {0, 0, 5, 5};
          RenderRecord_ImageStretchBlt(w, &kA, &kB, &a, &b, 1);
       },
       {{0, 32, 60}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[0].words[8], 10u);   /* width */
          EXPECT_EQ(r[0].words[9], 20u);
          EXPECT_EQ(r[0].words[14], 1u);
       }},
      {"BitBltColorFillAndFillOnesAreOwn",
       [](RenderRecordWriter *w) {
          RenderRecord_ImageBitBlt(w, &kA, &kB, 0xCC, &kCopy);
          RenderOpsArea area = {1, 2, 3, 4};
          RenderRecord_ImageColorFill(w, &kA, 0xFF00FF, &area);
          RenderRecord_FillSurfaceOnes(w, &kB);
       },
       {{0, 27, 64}, {0, 26, 32}, {0, 55, 12}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[0].words[6], 0xCCu);
          EXPECT_EQ(r[1].words[3], 0xFF00FFu);
          EXPECT_EQ(r[1].words[7], 4u);
          EXPECT_EQ(r[2].words, (std::vector<uint32_t>{9, 0, 3}));
       }},
      {"MipmapGeneration", [](RenderRecordWriter *w) { RenderRecord_GenerateMipmaps(w, 8, 1); },
       {{1071, 0, 8}}, nullptr},
      {"MarkerCarriesItsText", [](RenderRecordWriter *w) { RenderRecord_Marker(w, "frame 12"); },
       {{0, 19, 12}}, nullptr},
      {"DXRecordsSelectTheirContextOnce",
       [](RenderRecordWriter *w) {
          static const uint8_t code[8] = {1, 2, 3, 4, 5, 6, 7, 8};
          RenderRecord_DefineDXShader(w, 3, 11, 1, code, sizeof code);
          RenderRecord_Draw(w, 3, 36, 0);
          RenderRecord_DrawIndexed(w, 3, 6, 0, -1);
          RenderRecord_BeginQuery(w, 4, 2);
          RenderRecord_EndQuery(w, 4, 2);
          RenderRecord_DestroyQuery(w, 4, 2);
          RenderRecord_DestroyDXShader(w, 3, 11);
       },
       {{0, 15, 4}, {0, 13, 22}, {1152, 0, 8}, {1153, 0, 12}, {0, 15, 4}, {1169, 0, 4},
        {1170, 0, 4}, {0, 17, 4}, {0, 15, 4}, {0, 14, 4}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[0].words[0], 3u);
          EXPECT_EQ(r[1].words[1], 2u);   /* type + 1 */
          EXPECT_EQ(r[3].words[2], 0xFFFFFFFFu);
          EXPECT_EQ(r[4].words[0], 4u);
       }},
   };
}

class RecordWriters : public ::testing::TestWithParam<WriterRow> {};

TEST_P(RecordWriters, FrameTheirRecords)
{
   gStream.clear();
   RenderRecordWriter templ = {Collect, 0x1122334455667788ull, 5, 9, 0};
   RenderRecordWriter w;
   RenderRecordWriter_Init(&w, 1, &templ);
   EXPECT_EQ(w.context, -1);
   EXPECT_EQ(w.value, 0x1122334455667788ull);
   GetParam().write(&w);
   std::vector<Record> records;
   ASSERT_TRUE(ReadRecords(gStream, &records)) << gStream.size();
   ASSERT_EQ(records.size(), GetParam().frames.size());
   for (size_t i = 0; i < records.size(); i++) {
      EXPECT_EQ(records[i].command, GetParam().frames[i][0]) << i;
      EXPECT_EQ(records[i].opcode, GetParam().frames[i][1]) << i;
      EXPECT_EQ(records[i].bodyBytes, GetParam().frames[i][2]) << i;
   }
   if (GetParam().check) {
      GetParam().check(records);
   }
}

INSTANTIATE_TEST_SUITE_P(Rows, RecordWriters, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<WriterRow> &info) {
                            return std::string(info.param.name);
                         });

TEST(RecordWriters, MarkerBytesFollowTheirLength)
{
   gStream.clear();
   RenderRecordWriter templ = {Collect, 0, 0, 0, 0};
   RenderRecordWriter w;
   RenderRecordWriter_Init(&w, 0, &templ);
   RenderRecord_Marker(&w, "abc");
   EXPECT_EQ(gStream, std::string("\0\0\0\0\x13\0\0\0\x03\0\0\0abc", 15));
}

}  // namespace
