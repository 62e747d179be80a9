/*
 * qvncAgeMapTest.cpp --
 *
 *    Tile age and heat maps driven by tile bitmasks over a 1920 x 1080
 *    image: one table of timed steps for ages and selections, and the
 *    heat arithmetic.
 */
#include <gtest/gtest.h>

#include <vector>

#include "logLines.h"
#include "qelMemEnvironment.h"
#include "qvncAgeMap.h"
#include "qvncBitmask.h"

namespace {

struct Tile {
   uint32_t column, row;
};

QVNCBitmask *
MaskOf(const std::vector<Tile> &tiles)
{
   QVNCBitmask *m = QVNCBitmask_Create(1920, 1080, 16);
   for (const Tile &t : tiles) {
      QVNCBitmask_SetTile(m, t.column, t.row);
   }
   return m;
}

TEST(AgeMap, HasOneStampPerTile)
{
   AgeMap *map = AgeMap_Create(1920, 1080);
   ASSERT_NE(map, nullptr);
   EXPECT_EQ(map->columns, 120u);
   EXPECT_EQ(map->rows, 68u);
   AgeMap_Destroy(map);
   AgeMap_Destroy(nullptr);
}

/* One timed step: set the time, touch the tiles, then read the ages. */
struct AgeStep {
   double time;
   std::vector<Tile> touch;
   std::vector<std::pair<Tile, uint32_t>> ages;
};

struct AgeRow {
   const char *name;
   std::vector<AgeStep> steps;
};

class AgeMapSteps : public ::testing::TestWithParam<AgeRow> {};

TEST_P(AgeMapSteps, ReadsAges)
{
   AgeMap *map = AgeMap_Create(1920, 1080);
   ASSERT_NE(map, nullptr);
   for (const AgeStep &s : GetParam().steps) {
      AgeMap_SetTime(map, s.time);
      QVNCBitmask *m = MaskOf(s.touch);
      AgeMap_Touch(map, m);
      QVNCBitmask_Destroy(m);
      for (const auto &[tile, age] : s.ages) {
         EXPECT_EQ(AgeMap_Age(map, tile.column, tile.row), age)
            << "at " << s.time << " tile " << tile.column << "," << tile.row;
      }
   }
   AgeMap_Destroy(map);
}

INSTANTIATE_TEST_SUITE_P(
   Rows, AgeMapSteps,
   ::testing::Values(
      AgeRow{"TouchedTileAgesInTenthsUpToFiveSeconds",
             {{1.0, {{7, 3}}, {{{7, 3}, 0}}},
              {3.0, {}, {{{7, 3}, 20}}},
              {10.0, {}, {{{7, 3}, 50}}}}},
      AgeRow{"RebasingKeepsOldTilesAtFiveSeconds",
             {{1.0, {{7, 3}, {119, 67}}, {}},
              {30.0, {{0, 0}}, {{{7, 3}, 50}, {{119, 67}, 50}, {{0, 0}, 0}}},
              {31.0, {}, {{{7, 3}, 50}, {{0, 0}, 10}}}}},
      AgeRow{"RebasingLongAfterClearsEveryStamp",
             {{29.0, {{5, 5}}, {}},
              {200.0, {{6, 6}}, {{{5, 5}, 50}, {{6, 6}, 0}}},
              {202.5, {}, {{{6, 6}, 25}}}}},
      AgeRow{"TouchOfAWholeRowRun",
             {{2.0, {{0, 1}, {1, 1}, {2, 1}, {31, 1}, {32, 1}, {33, 1}}, {}},
              {2.4, {}, {{{0, 1}, 4}, {{32, 1}, 4}, {{33, 1}, 4}, {{34, 1}, 24}}}}}),
   [](const ::testing::TestParamInfo<AgeRow> &info) { return std::string(info.param.name); });

TEST(AgeMap, SelectOlderPicksTilesTouchedBeforeTheThresholdAndNeverTouched)
{
   AgeMap *map = AgeMap_Create(1920, 1080);
   ASSERT_NE(map, nullptr);
   /* Columns 3 and 40 fall in whole 16-tile groups, 115 in the row's tail. */
   const std::vector<std::pair<double, Tile>> touches = {
      {0.5, {3, 0}}, {0.9, {115, 2}}, {1.0, {40, 1}}, {2.0, {3, 5}}, {2.9, {115, 67}}};
   for (const auto &[t, tile] : touches) {
      AgeMap_SetTime(map, t);
      AgeMap_TouchTile(map, tile.column, tile.row);
   }
   AgeMap_SetTime(map, 3.0);
   QVNCBitmask *out = QVNCBitmask_Create(1920, 1080, 16);
   AgeMap_SelectOlder(map, out, 2.0);
   EXPECT_TRUE(QVNCBitmask_TestTile(out, 3, 0));
   EXPECT_TRUE(QVNCBitmask_TestTile(out, 115, 2));
   EXPECT_FALSE(QVNCBitmask_TestTile(out, 40, 1));
   EXPECT_FALSE(QVNCBitmask_TestTile(out, 3, 5));
   EXPECT_FALSE(QVNCBitmask_TestTile(out, 115, 67));
   /* Every tile never touched, and the two old ones. */
   EXPECT_EQ(QVNCBitmask_CountTiles(out), 120u * 68 - 3);

   /* A threshold before the base selects everything; after it is cleared first. */
   AgeMap_SelectOlder(map, out, 0.0);
   EXPECT_EQ(QVNCBitmask_CountTiles(out), 120u * 68);
   QVNCBitmask_Destroy(out);
   AgeMap_Destroy(map);
}

TEST(AgeMap, DumpLogsOneLinePerRow)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   AgeMap *map = AgeMap_Create(40, 20);   /* 3 x 2 tiles */
   AgeMap_SetTime(map, 0.7);
   AgeMap_TouchTile(map, 1, 0);
   AgeMap_Dump(map);
   EXPECT_TRUE(log->Has("\nAgeMap - HEAD\nAgeMap -   7   0   7 \nAgeMap -   7   7   7 \nAgeMap - TAIL\n"))
      << log->Text();
   AgeMap_Destroy(map);
}

TEST(AgeMap, OverlayPaintsAgeInRed)
{
   AgeMap *map = AgeMap_Create(32, 16);
   AgeMap_SetTime(map, 1.0);
   AgeMap_TouchTile(map, 1, 0);
   AgeMap_SetTime(map, 4.0);   /* tile 0: 4 s old, tile 1: 3 s */
   std::vector<uint32_t> src(32 * 16, 0x80112233), dst(32 * 16, 0);
   Rect r = {0, 0, 32, 16};
   AgeMap_Overlay(map, &r, src.data(), 32 * 4, dst.data(), 32 * 4);
   EXPECT_EQ(dst[0], 0x80202233u);
   EXPECT_EQ(dst[16], 0x80182233u);
   AgeMap_Destroy(map);
}

struct HeatRow {
   const char *name;
   int heats;
   int cools;
   uint32_t want;
};

class HeatSteps : public ::testing::TestWithParam<HeatRow> {};

TEST_P(HeatSteps, GivesHeat)
{
   TileHeatMap *map = TileHeatMap_Create(1920, 1080);
   ASSERT_NE(map, nullptr);
   QVNCBitmask *m = MaskOf({{50, 10}});
   for (int i = 0; i < GetParam().heats; i++) {
      TileHeatMap_Heat(map, m);
   }
   for (int i = 0; i < GetParam().cools; i++) {
      TileHeatMap_Cool(map, m);
   }
   EXPECT_EQ(map->heat[10 * map->columns + 50], GetParam().want);
   EXPECT_EQ(map->heat[10 * map->columns + 51], 0u);
   QVNCBitmask_Destroy(m);
   TileHeatMap_Destroy(map);
}

INSTANTIATE_TEST_SUITE_P(Rows, HeatSteps,
                         ::testing::Values(HeatRow{"OneHeatAddsTwentyFive", 1, 0, 25},
                                           HeatRow{"TenHeatsGive250", 10, 0, 250},
                                           HeatRow{"ElevenHeatsSaturateAt255", 11, 0, 255},
                                           HeatRow{"FourHeatsCooledOnceGive97", 4, 1, 97}),
                         [](const ::testing::TestParamInfo<HeatRow> &info) {
                            return std::string(info.param.name);
                         });

TEST(TileHeatMap, CoolAllSelectAndReset)
{
   TileHeatMap *map = TileHeatMap_Create(64, 16);   /* 4 x 1 tiles */
   QVNCBitmask *hot = QVNCBitmask_Create(64, 16, 16);
   QVNCBitmask_SetTile(hot, 0, 0);
   QVNCBitmask_SetTile(hot, 2, 0);
   for (int i = 0; i < 4; i++) {
      TileHeatMap_Heat(map, hot);
   }
   TileHeatMap_CoolAll(map);
   EXPECT_EQ(map->heat[0], 97u);
   EXPECT_EQ(map->heat[1], 0u);

   QVNCBitmask *sel = QVNCBitmask_Create(64, 16, 16);
   QVNCBitmask_SetTile(sel, 3, 0);   /* kept: selection does not clear first */
   TileHeatMap_SelectHot(map, sel, 97.0 / 255);
   EXPECT_TRUE(QVNCBitmask_TestTile(sel, 0, 0));
   EXPECT_FALSE(QVNCBitmask_TestTile(sel, 1, 0));
   EXPECT_TRUE(QVNCBitmask_TestTile(sel, 3, 0));
   QVNCBitmask_ClearAll(sel);
   TileHeatMap_SelectCold(map, sel, 0.5);
   EXPECT_EQ(QVNCBitmask_CountTiles(sel), 4u);
   TileHeatMap_Reset(map);
   EXPECT_EQ(map->heat[0], 0u);
   QVNCBitmask_Destroy(sel);
   QVNCBitmask_Destroy(hot);
   TileHeatMap_Destroy(map);
}

TEST(TileHeatMap, OverlayMovesTowardYellowByHeat)
{
   TileHeatMap *map = TileHeatMap_Create(16, 16);
   map->heat[0] = 255;   /* f = 204, fraction 204 / 256 */
   std::vector<uint32_t> src(16 * 16, 0xFF000080), dst(16 * 16, 0);
   Rect r = {0, 0, 16, 16};
   TileHeatMap_Overlay(map, &r, src.data(), 16 * 4, dst.data(), 16 * 4);
   uint8_t *p = reinterpret_cast<uint8_t *>(&dst[0]);
   EXPECT_EQ(p[0], 26u);    /* blue 128 toward 0 */
   EXPECT_EQ(p[1], 203u);   /* green 0 toward 255 */
   EXPECT_EQ(p[2], 203u);
   EXPECT_EQ(p[3], 0xFFu);
   TileHeatMap_Destroy(map);
}

}  // namespace
