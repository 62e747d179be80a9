/*
 * qvncDecodeUpdateCacheTest.cpp --
 *
 *    The update cache from the fixture server: entries filled, ended,
 *    applied and stored leave the framebuffer equal to a reference, and
 *    malformed sequences fail with the right code. Tile masks are built
 *    with our own run-length encoder.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "decodeDriver.h"
#include "qvncBitmask.h"
#include "rfbScriptServer.h"
#include "rfbUpdate.h"
#include "streamRow.h"

using namespace nvltest;

namespace {

using rfbupdate::Rect;
using rfbupdate::Update;

// Packs one flag per tile into 32-bit words, lowest bit first, and returns them in the encoded
// form the cache messages carry. For example {1, 0, 1} becomes the word 5 with a bit count of 3
// before encoding.
std::string
Mask(const std::vector<int> &tiles)
{
   // The extra word keeps data() pointing at real storage even for an empty tile list.
   std::vector<uint32_t> bits((tiles.size() + 31) / 32 + 1, 0);
   for (size_t i = 0; i < tiles.size(); i++) {
      if (tiles[i]) {
         bits[i / 32] |= 1u << (i % 32);
      }
   }
   uint8_t buf[256];
   uint32_t n = QVNCBitmask_EncodeBits(bits.data(), (uint32_t)tiles.size(), buf, sizeof buf);
   // Built with an explicit length because the encoded bytes may contain zeros.
   return std::string(reinterpret_cast<char *>(buf), n);
}

// One cache rectangle: the rectangle header, then operation, entry index, data length and data.
// The length covers only the data, not the five bytes before it, and has to fit 16 bits. The rows
// use operation 0 for init, 1 for begin, 2 for end, 3 for apply and 6 for store.
std::string
Cache(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint8_t op, uint16_t index,
      const std::string &data)
{
   return Rect(x, y, w, h, QVNC_ENC_UpdateCache) + RfbU8(op) + RfbU16(index) +
          RfbU16((uint32_t)data.size()) + data;
}

std::string
Init(uint32_t flags, uint16_t entries, uint32_t sizeKB)
{
   // The data comes to 4 + 4 + 2 + 4 = 14 bytes, which is why the row with 13 bytes fails on
   // length alone.
   return Cache(0, 0, 0, 0, 0, 0, RfbU32(0) + RfbU32(flags) + RfbU16(entries) + RfbU32(sizeKB));
}

// Below 256 in both directions each position gets its own value, and the 0x10000 keeps even (0, 0)
// different from a cleared pixel. A tile copied from the wrong place therefore shows up: (16, 0)
// is 0x10010 and (31, 15) is 0x10F1F.
uint32_t
Pattern(uint32_t x, uint32_t y)
{
   return 0x10000u + y * 256 + x;
}

// px gets coordinates relative to the rectangle, not the screen, so the same pattern can be sent
// at any position. Pixels go row by row, four bytes each, lowest byte first.
std::string
Raw(uint16_t x, uint16_t y, uint16_t w, uint16_t h, const std::function<uint32_t(uint32_t, uint32_t)> &px)
{
   std::string s = Rect(x, y, w, h, QVNC_ENC_RawRect);
   for (uint32_t j = 0; j < h; j++) {
      for (uint32_t i = 0; i < w; i++) {
         uint32_t v = px(i, j);
         s += RfbU8(v) + RfbU8(v >> 8) + RfbU8(v >> 16) + RfbU8(v >> 24);
      }
   }
   return s;
}

std::string
Fill(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t v)
{
   return Raw(x, y, w, h, [v](uint32_t, uint32_t) { return v; });
}

// One stream with its expected outcome. logLine is null in the rows that expect success; check is
// null in the rows that compare no pixels. name becomes part of the test name, so it must be
// unique and hold only letters, digits and underscores.
struct CacheRow {
   const char *name;
   std::string stream;
   QVNCResult result;
   const char *logLine;
   std::function<void(const DecodeDriver &)> check;
};

// Masks mean two things here. In a begin message there is one bit per cache entry, as many as Init
// announced, and a set bit evicts that entry; in end, apply and store messages the bits stand for
// 16 x 16 tiles.
std::vector<CacheRow>
Rows()
{
   /* An entry of 32 x 16 filled with the pattern, ended at (16, 8) over its two tiles. */
   std::string fill = Update({Fill(0, 0, 64, 32, 0), Init(0, 4, 1024)}) +
                      Update({Cache(0, 0, 32, 16, 1, 0, Mask({0, 0, 0, 0})),
                              Raw(0, 0, 32, 16, Pattern), Cache(16, 8, 32, 16, 2, 0, Mask({1, 1}))});
   // The failing rows depend on exact limits: 400 entries pass and 401 do not, and an end at x =
   // 56 with width 16 reaches 72 on a screen 64 wide. In EvictionMakesRoom the error code matters:
   // a begin that evicted nothing would give QVNC_CACHE_FULL, so QVNC_INTERNAL_ERROR shows that
   // entry 1 found room and the later apply of entry 0 failed.
   return {
      {"EndCopiesTheEntryAndReportsDamageOnlyThen", fill, QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // Must stop the check here, since begin() + 1 below is invalid on an empty list.
          ASSERT_FALSE(d.damage.empty());
          /* The clearing rectangle, then nothing until End. */
          EXPECT_EQ(std::vector<std::vector<uint32_t>>(d.damage.begin() + 1, d.damage.end()),
                    (std::vector<std::vector<uint32_t>>{{16, 8, 32, 16}}));
          // Covers the whole screen, so it also proves that the raw rectangle sent at (0, 0)
          // during filling went to the entry and left the screen alone.
          for (uint32_t y = 0; y < 32; y++) {
             for (uint32_t x = 0; x < 64; x++) {
                bool in = x >= 16 && x < 48 && y >= 8 && y < 24;
                // Subtracting the end position gives entry coordinates: (16, 8) expects Pattern(0,
                // 0) and (47, 23) expects Pattern(31, 15).
                ASSERT_EQ(PixelAt(d, x, y), in ? Pattern(x - 16, y - 8) : 0u) << x << "," << y;
             }
          }
       }},
      {"ApplyAndStoreLeaveTheReference",
       fill +
          /* Clear, then apply the second tile only. */
          Update({Fill(0, 0, 64, 32, 0), Cache(0, 0, 0, 0, 3, 0, Mask({0, 1}))}) +
          /* Paint the first tile, store it into the entry, clear, apply both. */
          Update({Fill(16, 8, 16, 16, 0xABCDEF), Cache(0, 0, 0, 0, 6, 0, Mask({1, 0})),
                  Fill(0, 0, 64, 32, 0), Cache(0, 0, 0, 0, 3, 0, Mask({1, 1}))}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          for (uint32_t y = 0; y < 32; y++) {
             for (uint32_t x = 0; x < 64; x++) {
                uint32_t want = 0;
                if (y >= 8 && y < 24 && x >= 16 && x < 32) {
                   // The screen was cleared after the store, so this colour can only come from the
                   // entry; a store that did nothing would bring back the pattern.
                   want = 0xABCDEF;
                } else if (y >= 8 && y < 24 && x >= 32 && x < 48) {
                   // The offset is from the left edge of the entry, not of this tile, so (32, 8)
                   // expects Pattern(16, 0).
                   want = Pattern(x - 16, y - 8);
                }
                ASSERT_EQ(PixelAt(d, x, y), want) << x << "," << y;
             }
          }
       }},
      {"ApplyCountsSelectionOverStoredTilesOnly",
       /* Stored mask marks tiles 0 and 2 of three; the selection's second bit is tile 2. */
       Update({Init(0, 1, 1024)}) +
          Update({Cache(0, 0, 32, 16, 1, 0, Mask({0})), Raw(0, 0, 32, 16, Pattern),
                  Cache(0, 0, 48, 16, 2, 0, Mask({1, 0, 1}))}) +
          Update({Fill(0, 0, 64, 32, 0), Cache(0, 0, 0, 0, 3, 0, Mask({0, 1}))}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // Tile 0 is stored but its selection bit is clear, so the cleared pixel stays.
          EXPECT_EQ(PixelAt(d, 0, 0), 0u);
          EXPECT_EQ(PixelAt(d, 32, 0), Pattern(16, 0));   /* packed tile 1 */
          EXPECT_EQ(PixelAt(d, 47, 15), Pattern(31, 15));
          // Tile 1 was never stored. Counting the selection over all tiles would wrongly point its
          // second bit here.
          EXPECT_EQ(PixelAt(d, 16, 0), 0u);
       }},
      {"SecondBeginWhileFillingFails",
       Update({Init(0, 4, 1024), Cache(0, 0, 16, 16, 1, 0, Mask({0, 0, 0, 0})),
               Cache(0, 0, 16, 16, 1, 1, Mask({0, 0, 0, 0}))}),
       QVNC_INTERNAL_ERROR, "QVNCDecode: Bad UpdateCacheBegin message received.", nullptr},
      {"BeginBeforeInitFails", Update({Cache(0, 0, 16, 16, 1, 0, "")}), QVNC_INTERNAL_ERROR,
       "QVNCDecode: Bad UpdateCacheBegin message received.", nullptr},
      {"EndOfAnotherEntryFails",
       Update({Init(0, 4, 1024), Cache(0, 0, 16, 16, 1, 0, Mask({0, 0, 0, 0})),
               Cache(0, 0, 16, 16, 2, 1, Mask({1}))}),
       QVNC_INTERNAL_ERROR, "QVNCDecode: Bad UpdateCacheEnd mesage received.", nullptr},
      {"InitWithFlags1F7Fails", Update({Init(0x1F7, 4, 1024)}), QVNC_INTERNAL_ERROR,
       "VNC Protocol Error", nullptr},
      {"InitWithFlags1F6Passes", Update({Init(0x1F6, 4, 1024)}), QVNC_SUCCESS, nullptr, nullptr},
      {"InitWithMaxEntriesPasses", Update({Init(0, 400, 1024)}), QVNC_SUCCESS, nullptr, nullptr},
      {"InitOverMaxEntriesFails", Update({Init(0, 401, 1024)}), QVNC_INTERNAL_ERROR,
       "VNC Protocol Error", nullptr},
      {"InitOverConfiguredSizeFails", Update({Init(0, 4, 102401)}), QVNC_INTERNAL_ERROR,
       "VNC Protocol Error", nullptr},
      {"InitOfWrongLengthFails", Update({Cache(0, 0, 0, 0, 0, 0, std::string(13, '\0'))}),
       QVNC_INTERNAL_ERROR, "VNC Protocol Error", nullptr},
      {"UnknownOperationFails", Update({Cache(0, 0, 0, 0, 4, 0, "")}), QVNC_INTERNAL_ERROR,
       "VNC Protocol Error", nullptr},
      {"ApplyOfUnfilledEntryFails", Update({Init(0, 4, 1024), Cache(0, 0, 0, 0, 3, 2, Mask({1}))}),
       QVNC_INTERNAL_ERROR, "VNC Protocol Error", nullptr},
      {"MaskMarkingMoreTilesThanTheEntryHoldsFails",
       Update({Init(0, 1, 1024), Cache(0, 0, 16, 16, 1, 0, Mask({0})),
               Cache(0, 0, 32, 16, 2, 0, Mask({1, 1}))}),
       QVNC_INTERNAL_ERROR, "VNC Protocol Error", nullptr},
      {"EntryFifteenPixelsWideFails",
       Update({Init(0, 1, 1024), Cache(0, 0, 15, 16, 1, 0, Mask({0})),
               Cache(0, 0, 15, 16, 2, 0, Mask({1}))}),
       QVNC_INTERNAL_ERROR, "VNC Protocol Error", nullptr},
      {"EndOutsideTheFramebufferFails",
       Update({Init(0, 1, 1024), Cache(0, 0, 16, 16, 1, 0, Mask({0})),
               Cache(56, 0, 16, 16, 2, 0, Mask({1}))}),
       QVNC_INTERNAL_ERROR, "VNC Protocol Error", nullptr},
      {"EntriesPastTheInitSizeFail",
       /* 1 KiB holds one 16 x 16 entry at 4 bytes a pixel and nothing more. */
       Update({Init(0, 2, 1), Cache(0, 0, 16, 16, 1, 0, Mask({0, 0})),
               Cache(0, 0, 16, 16, 2, 0, Mask({1})), Cache(0, 0, 1, 1, 1, 1, Mask({0, 0}))}),
       QVNC_CACHE_FULL, "QVNCDecode: Unable to allocate room in cache for update", nullptr},
      {"EvictionMakesRoom",
       Update({Init(0, 2, 1), Cache(0, 0, 16, 16, 1, 0, Mask({0, 0})),
               Cache(0, 0, 16, 16, 2, 0, Mask({1})), Cache(0, 0, 16, 16, 1, 1, Mask({1, 0})),
               Cache(0, 0, 16, 16, 2, 1, Mask({1})), Cache(0, 0, 0, 0, 3, 0, Mask({1}))}),
       QVNC_INTERNAL_ERROR, "VNC Protocol Error", nullptr},   /* entry 0 was evicted */
   };
}

// The bool chooses the delivery: whole, or one byte at a time, which splits headers, masks and
// pixels at every possible point.
class UpdateCacheStream : public ::testing::TestWithParam<std::tuple<CacheRow, bool>> {};

TEST_P(UpdateCacheStream, GivesResultAndFramebuffer)
{
   const CacheRow &row = std::get<0>(GetParam());
   RunStreamRow(row.stream, std::get<1>(GetParam()), row.result, row.logLine, row.check);
}

INSTANTIATE_TEST_SUITE_P(
   Streams, UpdateCacheStream,
   ::testing::Combine(::testing::ValuesIn(Rows()), ::testing::Bool()),
   [](const ::testing::TestParamInfo<std::tuple<CacheRow, bool>> &info) {
      // Each row runs twice, so the suffix keeps the two names apart, as in
      // EvictionMakesRoom_Whole.
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_OneByteAtATime" : "_Whole");
   });

}  // namespace
