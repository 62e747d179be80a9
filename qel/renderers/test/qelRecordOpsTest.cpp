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
#include "svga3dNames.h"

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
   case 16: return left >= 16 ? 16 + SVGA3d_QueryResultSize(Word(body + 8)) : 0;
   case 18: return 20;
   case 22: return 20;
   case 37: return 12;
   case 38: case 40: case 50: return 4;
   case 53: return 52;
   case 56: return left >= 20 ? 20 + 4 * (Word(body + 12) + Word(body + 16)) : 0;
   case 21: return 60;
   case 23: return left >= 20 ? 20 + Word(body + 16) : 0;
   case 28: return 76;
   case 29: return 64;
   case 30: return 8224;
   case 35: return 88;
   case 36: return left >= 49 ? 49 + Word(body + 45) : 0;
   case 48: return 52;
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

/* The records' command, opcode and body length, one {command, opcode, bytes} per record. */
void
ExpectFrames(const std::vector<Record> &records, const std::vector<std::vector<uint32_t>> &frames)
{
   ASSERT_EQ(records.size(), frames.size());
   for (size_t i = 0; i < records.size(); i++) {
      EXPECT_EQ(records[i].command, frames[i][0]) << i;
      EXPECT_EQ(records[i].opcode, frames[i][1]) << i;
      EXPECT_EQ(records[i].bodyBytes, frames[i][2]) << i;
   }
}


struct WriterRow {
   const char *name;
   std::function<void(RenderRecordWriter *)> write;
   /* {command, opcode, body bytes} per record */
   std::vector<std::vector<uint32_t>> frames;
   std::function<void(const std::vector<Record> &)> check;
};

const RenderOpsImageId kA = {7, 1, 2}, kB = {9, 0, 3};
const uint32_t kOne = 0x3F800000;   /* 1.0f */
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
          RenderRecord_ImageCopyExact(w, &kB, &kA, &kCopy);
       },
       {{1042, 0, 60}, {1042, 0, 60}, {1042, 0, 60}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[0].words, (std::vector<uint32_t>{7, 1, 2, 9, 0, 3, 1, 2, 0, 30, 40, 1, 5, 6,
                                                      0}));
          EXPECT_EQ(r[1].words[3], 7u);
          EXPECT_EQ(r[2].words[0], 9u);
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
      {"WindowScalePaletteAlphaAndColorKeyAreOwn",
       [](RenderRecordWriter *w) {
          Rect clip = {1, 2, 3, 4};
          RenderRecord_WindowScaleBlt(w, &kA, &kB, &kBox1, &kBox2, &clip);
          RenderOpsPaletteBlt blt = {1, 2, 3, 4, 5, 6};
          RenderRecord_PaletteBlt(w, &kA, &kB, &kA, &blt);
          RenderRecord_ImageAlphaBlend(w, &kA, &kB, &kBox1, &kBox2);
          RenderOpsPoint pt = {3, 4};
          const RenderOpsImageId src = {5, 0, 1};
          RenderRecord_ApplyColorKey(w, &kB, &kA, &src, 0x00FF00, &pt, &clip);
       },
       {{0, 35, 88}, {0, 21, 60}, {0, 28, 76}, {0, 29, 64}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[0].words[21], 4u);    /* clip bottom last */
          EXPECT_EQ(r[1].words[9], 1u);     /* the blit record after three images */
          EXPECT_EQ(r[1].words[14], 6u);
          EXPECT_EQ(r[2].words[18], 1u);    /* the closing word 1 */
          /* destination, key image, source image, key value, source point, rectangle */
          EXPECT_EQ(r[3].words,
                    (std::vector<uint32_t>{9, 0, 3, 7, 1, 2, 5, 0, 1, 0x00FF00, 3, 4, 1, 2, 3, 4}));
       }},
      {"LegacyShaderDefineCountsBytecodeWords",
       [](RenderRecordWriter *w) {
          static const uint32_t code[5] = {0xFFFE0300, 1, 2, 3, 0xFFFF};
          RenderRecord_DefineLegacyShader(w, 2, 6, 0, code, sizeof code);
          RenderRecord_DestroyLegacyShader(w, 2, 6, 1);
       },
       {{1059, 0, 32}, {1060, 0, 12}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[0].words[2], 1u);     /* type + 1 */
          EXPECT_EQ(r[0].words[3], 0xFFFE0300u);
          EXPECT_EQ(r[1].words, (std::vector<uint32_t>{2, 6, 2}));
       }},
      {"QueryDefinitionAndResultSizedByType",
       [](RenderRecordWriter *w) {
          static const uint8_t result[64] = {9};
          RenderRecord_DefineQuery(w, 1, 5, 1);
          RenderRecord_QueryResult(w, 1, 5, 1, 0, result);
       },
       {{0, 15, 4}, {0, 18, 20}, {0, 16, 16 + SVGA3d_QueryResultSize(1)}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[1].words[0], 5u);
          EXPECT_EQ(r[1].words[1], 1u);     /* the id record starts with the type */
          EXPECT_EQ(r[2].words[0], 1u);
       }},
      {"StreamOutputDefinitionIsZeroFilled",
       [](RenderRecordWriter *w) {
          uint32_t strides[4] = {16, 0, 0, 0};
          RenderRecordStreamOutputDecl decl = {{0, 1, 0, 4}};
          RenderRecord_DefineStreamOutput(w, 2, 3, 1, strides, &decl, 0);
       },
       {{0, 15, 4}, {0, 30, 8224}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[1].words[0], 3u);
          EXPECT_EQ(r[1].words[3], 16u);
          EXPECT_EQ(r[1].words[11], 4u);    /* the one declaration's last word */
          for (size_t i = 12; i < r[1].words.size(); i++) {
             ASSERT_EQ(r[1].words[i], 0u) << i;
          }
       }},
      {"UploadCarriesEveryImage",
       [](RenderRecordWriter *w) {
          static const uint8_t a[8] = {1}, b[12] = {2};
          const void *images[2] = {a, b};
          uint32_t sizes[2] = {8, 12};
          RenderRecord_UploadImages(w, &kA, 4, images, sizes, 2);
       },
       {{0, 23, 40}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[0].words[4], 20u);
          EXPECT_EQ(r[0].words[5], 1u);
          EXPECT_EQ(r[0].words[7], 2u);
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
   ASSERT_NO_FATAL_FAILURE(ExpectFrames(records, GetParam().frames));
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

struct LegacyRow {
   const char *name;
   std::function<void(RenderRecordLegacyState *, RenderRecordLegacyDirty *)> dirty;
   /* {command, body words} per record, in stream order */
   std::vector<std::pair<uint32_t, uint32_t>> frames;
   std::function<void(const std::vector<Record> &)> check;
};

RenderRecordLegacyDirty
CleanDirty()
{
   RenderRecordLegacyDirty d;
   memset(&d, 0, sizeof d);
   d.mask = 0x1000;
   RenderRecord_ResetLegacyDirty(&d);   /* empty constant ranges */
   return d;
}

std::vector<std::pair<uint32_t, uint32_t>>
Repeat(uint32_t command, uint32_t words, int n)
{
   return std::vector<std::pair<uint32_t, uint32_t>>(n, {command, words});
}

std::vector<LegacyRow>
LegacyRows()
{
   return {
      {"DepthViewportScissorInThatOrder",
       [](RenderRecordLegacyState *s, RenderRecordLegacyDirty *d) {
          d->mask = 0x7;
          s->viewport[2] = 640;
          s->scissor[3] = 480;
       },
       {{1048, 3}, {1055, 5}, {1064, 5}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[1].words[3], 640u);
          EXPECT_EQ(r[2].words[4], 480u);
       }},
      {"OnlyTheDirtyShader",
       [](RenderRecordLegacyState *s, RenderRecordLegacyDirty *d) {
          d->mask = 0x400;
          d->shaders = 0x2;
          s->shaders[1] = 12;
       },
       {{1061, 3}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[0].words, (std::vector<uint32_t>{5, 2, 12}));
       }},
      {"ConstantRangesOnlyWhereDirty",
       [](RenderRecordLegacyState *s, RenderRecordLegacyDirty *d) {
          d->mask = 0x1000;
          d->consts[0][0] = {2, 4};
          d->consts[1][2] = {7, 7};
          s->floatConsts[0][2][0] = 0xAA;
          s->boolConsts[1][7][0] = 1;
       },
       {{1062, 16}, {1062, 8}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[0].words[1], 2u);      /* first register */
          EXPECT_EQ(r[0].words[2], 1u);      /* vertex */
          EXPECT_EQ(r[0].words[3], 0u);      /* float */
          EXPECT_EQ(r[0].words[4], 0xAAu);
          EXPECT_EQ(r[1].words[2], 2u);
          EXPECT_EQ(r[1].words[3], 2u);      /* boolean */
          EXPECT_EQ(r[1].words[4], 1u);
       }},
      {"TextureStatesOneRecordPerStage",
       [](RenderRecordLegacyState *s, RenderRecordLegacyDirty *d) {
          d->mask = 0x20;
          d->textureStates[3] = (1ull << 1) | (1ull << 14);
          d->textureStates[9] = 1ull << 2;
          s->textureStages[3][1] = 77;
       },
       {{1051, 7}, {1051, 4}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[0].words, (std::vector<uint32_t>{5, 3, 1, 77, 3, 14, 3}));
          EXPECT_EQ(r[1].words[1], 9u);
       }},
      {"RenderStatesOneRecordEach",
       [](RenderRecordLegacyState *s, RenderRecordLegacyDirty *d) {
          d->mask = 0x10;
          d->renderStates[0] = 1ull << 35;
          d->renderStates[1] = 1ull << 2;
          s->renderStates[66] = 9;
       },
       {{1049, 3}, {1049, 3}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[0].words[1], 35u);
          EXPECT_EQ(r[0].words[2], 3u);      /* the default cull mode */
          EXPECT_EQ(r[1].words, (std::vector<uint32_t>{5, 66, 9}));
       }},
      {"TransformsLightsAndMaterial",
       [](RenderRecordLegacyState *s, RenderRecordLegacyDirty *d) {
          d->mask = 0x100 | 0x200 | 0x40;
          d->transforms = (1u << 1) | (1u << 14);
          d->lightData = 1u << 2;
          d->lightEnable = 1u << 5;
          s->transforms[14][15] = kOne;
          s->lightEnabled[5] = 1;
          s->materialFace = 2;
       },
       {{1047, 18}, {1047, 18}, {1053, 31}, {1054, 3}, {1052, 19}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[1].words[1], 14u);
          EXPECT_EQ(r[1].words[17], kOne);
          EXPECT_EQ(r[2].words[1], 2u);
          EXPECT_EQ(r[3].words, (std::vector<uint32_t>{5, 5, 1}));
          EXPECT_EQ(r[4].words[1], 2u);
       }},
      {"TargetsThenClipPlanes",
       [](RenderRecordLegacyState *s, RenderRecordLegacyDirty *d) {
          d->mask = 0x8 | 0x80;
          s->renderTargets[1] = {30, 0, 0};
       },
       [] {
          auto f = Repeat(1050, 5, 10);
          auto c = Repeat(1056, 6, 6);
          f.insert(f.end(), c.begin(), c.end());
          return f;
       }(),
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[0].words[2], 0xFFFFFFFFu);   /* unbound by default */
          EXPECT_EQ(r[1].words[2], 30u);
          EXPECT_EQ(r[15].words[1], 5u);
       }},
      {"ClipPlanesWithoutTargetsAreStillWritten",
       [](RenderRecordLegacyState *s, RenderRecordLegacyDirty *d) {
          d->mask = 0x80;
          s->clipPlanes[2][3] = kOne;
       },
       Repeat(1056, 6, 6), [](const std::vector<Record> &r) { EXPECT_EQ(r[2].words[5], kOne); }},
      {"EverythingMarkedDirty",
       [](RenderRecordLegacyState *, RenderRecordLegacyDirty *d) { RenderRecord_MarkLegacyDirty(d); },
       [] {
          std::vector<std::pair<uint32_t, uint32_t>> f = {{1061, 3}, {1061, 3}};
          for (int type = 0; type < 2; type++) {
             f.push_back({1062, 4 + 256 * 4});
             f.push_back({1062, 4 + 16 * 4});
             f.push_back({1062, 4 + 16 * 4});
          }
          for (auto part : {Repeat(1051, 1 + 32 * 3, 32), Repeat(1049, 3, 99),
                            Repeat(1047, 18, 14)}) {
             f.insert(f.end(), part.begin(), part.end());
          }
          for (int i = 0; i < 8; i++) {
             f.push_back({1053, 31});
             f.push_back({1054, 3});
          }
          f.push_back({1052, 19});
          for (auto part : {Repeat(1050, 5, 10), Repeat(1056, 6, 6)}) {
             f.insert(f.end(), part.begin(), part.end());
          }
          f.push_back({1048, 3});
          f.push_back({1055, 5});
          f.push_back({1064, 5});
          return f;
       }(),
       [](const std::vector<Record> &r) {
          /* stage 4's coordinate index is its own */
          const Record &stage4 = r[8 + 4];
          EXPECT_EQ(stage4.words[1 + 13 * 3], 4u);
          EXPECT_EQ(stage4.words[1 + 13 * 3 + 1], 14u);
          EXPECT_EQ(stage4.words[1 + 13 * 3 + 2], 4u);
       }},
      {"ResetAfterMarkingFlushesNothing",
       [](RenderRecordLegacyState *, RenderRecordLegacyDirty *d) {
          RenderRecord_MarkLegacyDirty(d);
          RenderRecord_ResetLegacyDirty(d);
          d->mask = 0x1000 | 0x10 | 0x20;   /* the blocks themselves must be clean */
       },
       {}, nullptr},
   };
}

class LegacyFlush : public ::testing::TestWithParam<LegacyRow> {};

TEST_P(LegacyFlush, WritesTheDirtyStateInOrder)
{
   static RenderRecordLegacyState state;
   RenderRecord_InitLegacyState(&state);
   RenderRecordLegacyDirty dirty = CleanDirty();
   GetParam().dirty(&state, &dirty);
   gStream.clear();
   RenderRecordWriter templ = {Collect, 0, 0, 0, 0};
   RenderRecordWriter w;
   RenderRecordWriter_Init(&w, 0, &templ);
   RenderRecord_FlushLegacyState(&w, 5, &state, &dirty);
   std::vector<Record> records;
   ASSERT_TRUE(ReadRecords(gStream, &records));
   ASSERT_EQ(records.size(), GetParam().frames.size());
   for (size_t i = 0; i < records.size(); i++) {
      ASSERT_EQ(records[i].command, GetParam().frames[i].first) << i;
      ASSERT_EQ(records[i].words.size(), GetParam().frames[i].second) << i;
      EXPECT_EQ(records[i].words[0], 5u) << i;   /* every record names the context */
   }
   if (GetParam().check) {
      GetParam().check(records);
   }
}

INSTANTIATE_TEST_SUITE_P(Rows, LegacyFlush, ::testing::ValuesIn(LegacyRows()),
                         [](const ::testing::TestParamInfo<LegacyRow> &info) {
                            return std::string(info.param.name);
                         });

TEST(LegacyFlush, DrawAndClearFollowTheFlush)
{
   static RenderRecordLegacyState state;
   RenderRecord_InitLegacyState(&state);
   RenderRecordLegacyDirty dirty = CleanDirty();
   dirty.mask = 0x1;
   gStream.clear();
   RenderRecordWriter templ = {Collect, 0, 0, 0, 0};
   RenderRecordWriter w;
   RenderRecordWriter_Init(&w, 0, &templ);
   uint8_t decls[72] = {}, ranges[28] = {}, rects[32] = {};
   uint32_t divisors[2] = {1, 2};
   RenderRecord_LegacyDraw(&w, 5, &state, &dirty, decls, 2, ranges, 1, divisors);
   RenderRecord_LegacyDraw(&w, 5, &state, &dirty, decls, 2, ranges, 1, nullptr);
   RenderRecord_LegacyClear(&w, 5, &state, &dirty, 1, 0xFF, kOne, 0, rects, 2);
   std::vector<Record> r;
   ASSERT_TRUE(ReadRecords(gStream, &r));
   ASSERT_EQ(r.size(), 6u);
   EXPECT_EQ(r[0].command, 1055u);
   EXPECT_EQ(r[1].command, 1063u);
   EXPECT_EQ(r[1].words.size(), 3u + 18 + 7 + 2);
   EXPECT_EQ(r[1].words.back(), 2u);
   EXPECT_EQ(r[3].words.size(), 3u + 18 + 7);
   EXPECT_EQ(r[5].command, 1057u);
   EXPECT_EQ(r[5].words.size(), 5u + 8);
}

TEST(LegacyFlushDeathTest, AConstantKindAboveTwoPanics)
{
   static RenderRecordLegacyState state;
   RenderRecordWriter templ = {Collect, 0, 0, 0, 0};
   RenderRecordWriter w;
   RenderRecordWriter_Init(&w, 0, &templ);
   EXPECT_DEATH(RenderRecord_WriteShaderConsts(&w, 0, &state, 1, 3, {0, 0}),
                "NOT_REACHED qel/renderers/qelRecordOps:[0-9]+\n");
}

struct DXRow {
   const char *name;
   std::function<void(RenderRecordDXState *, RenderRecordDXDirty *)> dirty;
   std::vector<std::vector<uint32_t>> frames;   /* {command, opcode, body bytes} */
   std::function<void(const std::vector<Record> &)> check;
};

std::vector<DXRow>
DXRows()
{
   return {
      {"NothingDirtyOnlySelects", [](RenderRecordDXState *, RenderRecordDXDirty *) {},
       {{0, 15, 4}}, nullptr},
      {"ConstantBuffersFromLowestToHighestDirty",
       [](RenderRecordDXState *s, RenderRecordDXDirty *d) {
          d->mask = 0x2;
          d->constantBuffers[1] = (1u << 1) | (1u << 3);
          s->stages[1].constantBuffers[3] = {40, 256, 64};
       },
       {{0, 15, 4}, {1148, 0, 20}, {1148, 0, 20}, {1148, 0, 20}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[1].words[0], 1u);
          EXPECT_EQ(r[1].words[1], 2u);   /* stage type is index + 1 */
          EXPECT_EQ(r[3].words, (std::vector<uint32_t>{3, 2, 40, 256, 64}));
       }},
      {"ResourcesOneRecordPerHalf",
       [](RenderRecordDXState *s, RenderRecordDXDirty *d) {
          d->mask = 0x4;
          d->resources[0][0] = (1ull << 2) | (1ull << 5);
          d->resources[0][1] = 1ull << 6;
          s->stages[0].resources[5] = 55;
          s->stages[0].resources[70] = 70;
       },
       {{0, 15, 4}, {1149, 0, 24}, {1149, 0, 12}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[1].words[0], 2u);
          EXPECT_EQ(r[1].words[5], 55u);
          EXPECT_EQ(r[2].words, (std::vector<uint32_t>{70, 1, 70}));
       }},
      {"ShadersSamplersAndFurtherBindingsPerStage",
       [](RenderRecordDXState *s, RenderRecordDXDirty *d) {
          d->mask = 0x1 | 0x8 | 0x20000;
          d->shaders = 0x21;
          d->samplers[5] = 0x7;
          d->further[0] = 0x11;
          s->stages[5].shader = 9;
       },
       {{0, 15, 4}, {1150, 0, 8}, {1274, 0, 20}, {1274, 0, 20}, {1150, 0, 8}, {1151, 0, 20}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[3].words[0], 4u);
          EXPECT_EQ(r[4].words, (std::vector<uint32_t>{6, 9}));
          EXPECT_EQ(r[5].words[1], 6u);
       }},
      {"ContextWideStateInOrder",
       [](RenderRecordDXState *s, RenderRecordDXDirty *d) {
          d->mask = 0x10 | 0x40 | 0x100 | 0x400 | 0x8000 | 0x10000 | 0x800 | 0x1000 | 0x2000 |
                    0x4000;
          d->vertexBuffers = 0x6;
          s->vertexBuffers[2] = {12, 16, 0};
          s->numViewports = 2;
          s->numScissors = 1;
          s->streamOutput.soid = 4;
       },
       {{0, 15, 4}, {1158, 0, 28}, {1159, 0, 12}, {1162, 0, 24}, {1163, 0, 8}, {1161, 0, 36},
        {1250, 0, 36}, {1268, 0, 36}, {1206, 0, 48}, {0, 22, 20}, {1174, 0, 52}, {1175, 0, 20},
        {1172, 0, 8}},
       [](const std::vector<Record> &r) {
          EXPECT_EQ(r[1].words[0], 1u);   /* start slot */
          EXPECT_EQ(r[1].words[4], 12u);
          EXPECT_EQ(r[9].words[0], 4u);
          EXPECT_EQ(r[10].words[0], 2u);
       }},
   };
}

class DXFlush : public ::testing::TestWithParam<DXRow> {};

TEST_P(DXFlush, WritesTheDirtyStateInOrder)
{
   static RenderRecordDXState state;
   memset(&state, 0, sizeof state);
   RenderRecordDXDirty dirty;
   memset(&dirty, 0, sizeof dirty);
   GetParam().dirty(&state, &dirty);
   gStream.clear();
   RenderRecordWriter templ = {Collect, 0, 0, 0, 0};
   RenderRecordWriter w;
   RenderRecordWriter_Init(&w, 0, &templ);
   RenderRecord_FlushDXState(&w, 3, &state, &dirty);
   std::vector<Record> records;
   ASSERT_TRUE(ReadRecords(gStream, &records));
   ASSERT_NO_FATAL_FAILURE(ExpectFrames(records, GetParam().frames));
   if (GetParam().check) {
      GetParam().check(records);
   }
}

INSTANTIATE_TEST_SUITE_P(Rows, DXFlush, ::testing::ValuesIn(DXRows()),
                         [](const ::testing::TestParamInfo<DXRow> &info) {
                            return std::string(info.param.name);
                         });

TEST(DXFlush, ADrawFlushesThenDrawsInTheSameContext)
{
   static RenderRecordDXState state;
   memset(&state, 0, sizeof state);
   RenderRecordDXDirty dirty;
   memset(&dirty, 0, sizeof dirty);
   dirty.mask = 0x4000;
   gStream.clear();
   RenderRecordWriter templ = {Collect, 0, 0, 0, 0};
   RenderRecordWriter w;
   RenderRecordWriter_Init(&w, 0, &templ);
   const uint32_t args[3] = {8, 4, 1};
   RenderRecord_DXDraw(&w, 3, &state, &dirty, RENDER_RECORD_HOST_DISPATCH, args, 3);
   RenderRecord_DXDraw(&w, 3, &state, &dirty, RENDER_RECORD_HOST_DRAW, args, 2);
   std::vector<Record> r;
   ASSERT_TRUE(ReadRecords(gStream, &r));
   ASSERT_EQ(r.size(), 5u);   /* one selection only */
   EXPECT_EQ(r[0].opcode, 15u);
   EXPECT_EQ(r[1].command, 1172u);
   EXPECT_EQ(r[2].command, 1253u);
   EXPECT_EQ(r[3].command, 1172u);
   EXPECT_EQ(r[4].command, 1152u);
}

TEST(DXFlushDeathTest, AViewportCountPastTheArrayPanics)
{
   static RenderRecordDXState state;
   memset(&state, 0, sizeof state);
   state.numViewports = RENDER_RECORD_DX_VIEWPORTS + 1;
   RenderRecordDXDirty dirty;
   memset(&dirty, 0, sizeof dirty);
   dirty.mask = 0x1000;
   RenderRecordWriter templ = {Collect, 0, 0, 0, 0};
   RenderRecordWriter w;
   RenderRecordWriter_Init(&w, 0, &templ);
   EXPECT_DEATH(RenderRecord_FlushDXState(&w, 3, &state, &dirty),
                "VERIFY qel/renderers/qelRecordOps:[0-9]+\n");
}

struct WriteImageRow {
   const char *name;
   SVGA3dBox box;
   uint32_t mapFlags, extraFlags;
   uint8_t fenceWait;
};

class WriteImage : public ::testing::TestWithParam<WriteImageRow> {};

/* A 8 x 4 X8R8G8B8 host image whose pixel (x, y) holds y * 8 + x. */
TEST_P(WriteImage, CarriesTheBoxPixelsPacked)
{
   const WriteImageRow &row = GetParam();
   uint32_t pixels[4][8];
   for (uint32_t y = 0; y < 4; y++) {
      for (uint32_t x = 0; x < 8; x++) {
         pixels[y][x] = y * 8 + x;
      }
   }
   SVGA3dSurfaceImage host = {SVGA3D_X8R8G8B8, {8, 4, 1}, 32, 128, pixels};
   gStream.clear();
   RenderRecordWriter templ = {Collect, 0, 0, 0, 0};
   RenderRecordWriter w;
   RenderRecordWriter_Init(&w, 0, &templ);
   RenderRecord_WriteImage(&w, &kA, &row.box, &host, row.mapFlags, row.extraFlags);

   std::vector<Record> records;
   ASSERT_TRUE(ReadRecords(gStream, &records));
   ASSERT_EQ(records.size(), 1u);
   EXPECT_EQ(records[0].opcode, 36u);
   const uint8_t *body = reinterpret_cast<const uint8_t *>(gStream.data()) + 8;
   EXPECT_EQ(Word(body), 7u);
   EXPECT_EQ(body[12], row.fenceWait);
   EXPECT_EQ(Word(body + 13), row.box.x);
   EXPECT_EQ(Word(body + 37), (uint32_t)SVGA3D_X8R8G8B8);
   EXPECT_EQ(Word(body + 41), row.box.w * 4);
   EXPECT_EQ(Word(body + 45), row.box.w * row.box.h * 4);
   ASSERT_EQ(records[0].bodyBytes, 49 + row.box.w * row.box.h * 4);
   for (uint32_t y = 0; y < row.box.h; y++) {
      for (uint32_t x = 0; x < row.box.w; x++) {
         ASSERT_EQ(Word(body + 49 + (y * row.box.w + x) * 4), pixels[row.box.y + y][row.box.x + x])
            << x << "," << y;
      }
   }
}

INSTANTIATE_TEST_SUITE_P(
   Rows, WriteImage,
   ::testing::Values(
      WriteImageRow{"WholeRowsWithFenceWait", {0, 1, 0, 8, 3, 1}, 4, 0, 1},
      WriteImageRow{"APartOfEachRowNoWaitAsked", {3, 1, 0, 2, 2, 1}, 4, 2, 0},
      WriteImageRow{"NoFenceFlag", {1, 0, 0, 5, 4, 1}, 0, 0, 0},
      WriteImageRow{"EmptyBoxHasNoPixels", {0, 0, 0, 0, 0, 1}, 4, 0, 1}),
   [](const ::testing::TestParamInfo<WriteImageRow> &info) { return std::string(info.param.name); });

struct HostRow {
   const char *name;
   RenderRecordHostOp op;
   uint32_t command;   /* 0 for an own record */
   uint32_t opcode;
   uint32_t bodyBytes;
   bool selectsContext;
};

const HostRow kHostRows[] = {
   {"BitBlt", RENDER_RECORD_HOST_BIT_BLT, 1259, 0, 64, true},
   {"TransparencyBlt", RENDER_RECORD_HOST_TRANSPARENCY_BLT, 1260, 0, 104, true},
   {"StretchBlt", RENDER_RECORD_HOST_STRETCH_BLT, 1261, 0, 100, true},
   {"ColorFill", RENDER_RECORD_HOST_COLOR_FILL, 1262, 0, 36, true},
   {"AlphaBlend", RENDER_RECORD_HOST_ALPHA_BLEND, 1263, 0, 104, true},
   {"GammaBlend", RENDER_RECORD_HOST_GAMMA_BLEND, 1264, 0, 92, true},
   {"Draw", RENDER_RECORD_HOST_DRAW, 1152, 0, 8, true},
   {"DrawIndexed", RENDER_RECORD_HOST_DRAW_INDEXED, 1153, 0, 12, true},
   {"DrawInstanced", RENDER_RECORD_HOST_DRAW_INSTANCED, 1154, 0, 16, true},
   {"DrawInstancedIndirect", RENDER_RECORD_HOST_DRAW_INSTANCED_INDIRECT, 1252, 0, 8, true},
   {"DrawIndexedInstanced", RENDER_RECORD_HOST_DRAW_INDEXED_INSTANCED, 1155, 0, 20, true},
   {"DrawIndexedInstancedIndirect", RENDER_RECORD_HOST_DRAW_INDEXED_INSTANCED_INDIRECT, 1251, 0,
    8, true},
   {"DrawAuto", RENDER_RECORD_HOST_DRAW_AUTO, 1156, 0, 4, true},
   {"Dispatch", RENDER_RECORD_HOST_DISPATCH, 1253, 0, 12, true},
   {"DispatchIndirect", RENDER_RECORD_HOST_DISPATCH_INDIRECT, 1254, 0, 8, true},
   {"SetResourceMinLOD", RENDER_RECORD_HOST_SET_RESOURCE_MIN_LOD, 1269, 0, 8, true},
   {"ClearRenderTargetView", RENDER_RECORD_HOST_CLEAR_RTV, 1176, 0, 20, true},
   {"ClearRenderTargetViewRegion", RENDER_RECORD_HOST_CLEAR_RTV_REGION, 1270, 0, 44, true},
   {"ClearDepthStencilView", RENDER_RECORD_HOST_CLEAR_DSV, 1177, 0, 12, true},
   {"ClearUAViewUint", RENDER_RECORD_HOST_CLEAR_UAV_UINT, 1247, 0, 20, true},
   {"ClearUAViewFloat", RENDER_RECORD_HOST_CLEAR_UAV_FLOAT, 1248, 0, 20, true},
   {"ClearUAViewRegion", RENDER_RECORD_HOST_CLEAR_UAV_REGION, 1271, 0, 44, true},
   {"SetUAViewCounter", RENDER_RECORD_HOST_SET_UAV_COUNTER, 1258, 0, 8, true},
   {"CopyStructureCount", RENDER_RECORD_HOST_COPY_STRUCTURE_COUNT, 1249, 0, 12, true},
   {"CopyRegion", RENDER_RECORD_HOST_COPY_REGION, 1178, 0, 52, true},
   {"CopyRegionNoContext", RENDER_RECORD_HOST_COPY_REGION_NO_CONTEXT, 0, 48, 52, false},
   {"CopySurface", RENDER_RECORD_HOST_COPY_SURFACE, 1179, 0, 8, true},
   {"CopyRegionToPoint", RENDER_RECORD_HOST_COPY_REGION_TO_POINT, 1242, 0, 64, true},
   {"CopySurfaceRaw", RENDER_RECORD_HOST_COPY_SURFACE_RAW, 1243, 0, 8, true},
   {"ResolveCopyNoContext", RENDER_RECORD_HOST_RESOLVE_COPY_NO_CONTEXT, 1240, 0, 20, false},
   {"ResolveCopy", RENDER_RECORD_HOST_RESOLVE_COPY, 1241, 0, 20, true},
   {"SurfaceStretchBlt", RENDER_RECORD_HOST_SURFACE_STRETCH_BLT, 1180, 0, 68, true},
   {"GenMips", RENDER_RECORD_HOST_GEN_MIPS, 1181, 0, 4, true},
   {"TransferFromBuffer", RENDER_RECORD_HOST_TRANSFER_FROM_BUFFER, 1210, 0, 48, false},
   {"TransferFromBufferCtx", RENDER_RECORD_HOST_TRANSFER_FROM_BUFFER_CTX, 1215, 0, 48, true},
   {"DefineShaderResourceView", RENDER_RECORD_HOST_DEFINE_SR_VIEW, 1185, 0, 32, true},
   {"DestroyShaderResourceView", RENDER_RECORD_HOST_DESTROY_SR_VIEW, 1186, 0, 4, true},
   {"DefineRenderTargetView", RENDER_RECORD_HOST_DEFINE_RT_VIEW, 1187, 0, 28, true},
   {"DestroyRenderTargetView", RENDER_RECORD_HOST_DESTROY_RT_VIEW, 1188, 0, 4, true},
   {"DefineDepthStencilView", RENDER_RECORD_HOST_DEFINE_DS_VIEW, 1272, 0, 32, true},
   {"DestroyDepthStencilView", RENDER_RECORD_HOST_DESTROY_DS_VIEW, 1190, 0, 4, true},
   {"DefineUAView", RENDER_RECORD_HOST_DEFINE_UA_VIEW, 1245, 0, 36, true},
   {"DestroyUAView", RENDER_RECORD_HOST_DESTROY_UA_VIEW, 1246, 0, 4, true},
   {"DestroyElementLayout", RENDER_RECORD_HOST_DESTROY_ELEMENT_LAYOUT, 1192, 0, 4, true},
   {"DefineBlendState", RENDER_RECORD_HOST_DEFINE_BLEND_STATE, 1193, 0, 104, true},
   {"DestroyBlendState", RENDER_RECORD_HOST_DESTROY_BLEND_STATE, 1194, 0, 4, true},
   {"DefineDepthStencilState", RENDER_RECORD_HOST_DEFINE_DEPTH_STENCIL_STATE, 1195, 0, 20, true},
   {"DestroyDepthStencilState", RENDER_RECORD_HOST_DESTROY_DEPTH_STENCIL_STATE, 1196, 0, 4, true},
   {"DefineRasterizerState", RENDER_RECORD_HOST_DEFINE_RASTERIZER_STATE, 1288, 0, 36, true},
   {"DestroyRasterizerState", RENDER_RECORD_HOST_DESTROY_RASTERIZER_STATE, 1198, 0, 4, true},
   {"DefineSamplerState", RENDER_RECORD_HOST_DEFINE_SAMPLER_STATE, 1199, 0, 44, true},
   {"DestroySamplerState", RENDER_RECORD_HOST_DESTROY_SAMPLER_STATE, 1200, 0, 4, true},
   {"DestroyStreamOutput", RENDER_RECORD_HOST_DESTROY_STREAM_OUTPUT, 1205, 0, 4, true},
   {"Command1255", RENDER_RECORD_HOST_CMD_1255, 1255, 0, 4, true},
   {"Command1294", RENDER_RECORD_HOST_CMD_1294, 1294, 0, 60, true},
   {"Command1299", RENDER_RECORD_HOST_CMD_1299, 1299, 0, 8, true},
   {"Command1301", RENDER_RECORD_HOST_CMD_1301, 1301, 0, 8, true},
   {"Own37", RENDER_RECORD_HOST_OWN_37, 0, 37, 12, false},
   {"Own38", RENDER_RECORD_HOST_OWN_38, 0, 38, 4, false},
   {"Own40", RENDER_RECORD_HOST_OWN_40, 0, 40, 4, false},
   {"Own50", RENDER_RECORD_HOST_OWN_50, 0, 50, 4, false},
   {"Own53", RENDER_RECORD_HOST_OWN_53, 0, 53, 52, false},
};

class HostOpWriters : public ::testing::TestWithParam<HostRow> {};

/* The body is the arguments in order; DX operations select their context first. */
TEST_P(HostOpWriters, FrameTheirArguments)
{
   const HostRow &row = GetParam();
   gStream.clear();
   RenderRecordWriter templ = {Collect, 0, 0, 0, 0};
   RenderRecordWriter w;
   RenderRecordWriter_Init(&w, 0, &templ);
   uint32_t words = row.bodyBytes / 4;
   std::vector<uint32_t> args(words);
   for (uint32_t i = 0; i < words; i++) {
      args[i] = 100 + i;
   }
   ASSERT_EQ(RenderRecord_HostOpLength(row.op), row.command ? words : row.bodyBytes);
   RenderRecord_HostOp(&w, 4, row.op, args.data(), words);
   std::vector<Record> records;
   ASSERT_TRUE(ReadRecords(gStream, &records));
   ASSERT_EQ(records.size(), row.selectsContext ? 2u : 1u);
   if (row.selectsContext) {
      EXPECT_EQ(records[0].opcode, 15u);
      EXPECT_EQ(records[0].words[0], 4u);
   }
   const Record &r = records.back();
   EXPECT_EQ(r.command, row.command);
   EXPECT_EQ(r.opcode, row.opcode);
   EXPECT_EQ(r.bodyBytes, row.bodyBytes);
   EXPECT_EQ(r.words, args);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostOpWriters, ::testing::ValuesIn(kHostRows),
                         [](const ::testing::TestParamInfo<HostRow> &info) {
                            return std::string(info.param.name);
                         });

TEST(HostOpWriters, ElementLayoutTakesAnyLength)
{
   gStream.clear();
   RenderRecordWriter templ = {Collect, 0, 0, 0, 0};
   RenderRecordWriter w;
   RenderRecordWriter_Init(&w, 0, &templ);
   const uint32_t args[7] = {1, 10, 11, 12, 13, 14, 15};
   RenderRecord_HostOp(&w, 0, RENDER_RECORD_HOST_DEFINE_ELEMENT_LAYOUT, args, 7);
   std::vector<Record> records;
   ASSERT_TRUE(ReadRecords(gStream, &records));
   ASSERT_EQ(records.size(), 2u);
   EXPECT_EQ(records[1].command, 1191u);
   EXPECT_EQ(records[1].bodyBytes, 28u);
}

TEST(HostOpWriters, OpenBodiesCarryTheirPayloads)
{
   gStream.clear();
   RenderRecordWriter templ = {Collect, 0, 0, 0, 0};
   RenderRecordWriter w;
   RenderRecordWriter_Init(&w, 0, &templ);
   const uint32_t head[5] = {1, 2, 3, 4, 5};
   const uint64_t entries[3] = {0x1111, 0x2222, 0x3333};
   const uint32_t a[2] = {10, 11}, b[3] = {20, 21, 22};
   RenderRecord_HostOp(&w, 6, RENDER_RECORD_HOST_CMD_1295, a, 2);
   RenderRecord_WriteEntries1298(&w, 6, head, entries, 3);
   RenderRecord_WritePayloads1302(&w, 6, head, a, 2, b, 3);
   RenderRecord_WritePayloadsOwn56(&w, head, a, 2, b, 3);
   std::vector<Record> r;
   ASSERT_TRUE(ReadRecords(gStream, &r));
   ASSERT_EQ(r.size(), 5u);
   EXPECT_EQ(r[1].command, 1295u);
   EXPECT_EQ(r[1].words.size(), 2u);
   EXPECT_EQ(r[2].command, 1298u);
   EXPECT_EQ(r[2].words.size(), 6u + 6);
   EXPECT_EQ(r[2].words[5], 3u);
   EXPECT_EQ(r[2].words[10], 0x3333u);
   EXPECT_EQ(r[3].command, 1302u);
   EXPECT_EQ(r[3].words, (std::vector<uint32_t>{1, 2, 2, 3, 10, 11, 20, 21, 22}));
   EXPECT_EQ(r[4].opcode, 56u);
   EXPECT_EQ(r[4].bodyBytes, 40u);
   EXPECT_EQ(r[4].words[9], 22u);
}

TEST(HostOpWritersDeathTest, AShortArgumentListPanics)
{
   RenderRecordWriter templ = {Collect, 0, 0, 0, 0};
   RenderRecordWriter w;
   RenderRecordWriter_Init(&w, 0, &templ);
   const uint32_t args[2] = {};
   EXPECT_DEATH(RenderRecord_HostOp(&w, 0, RENDER_RECORD_HOST_BIT_BLT, args, 2),
                "VERIFY qel/renderers/qelRecordOps:");
}

}  // namespace
