/*
 * Stop-screen detector on a 640 x 480 screen of the CPU renderer. The
 * test draws cells whose one-bit image has a given checksum: nine rows
 * of its own, and four more solved so that the CRC-32 comes out as
 * wanted (CRC-32 is linear, so the last four bytes can be worked back
 * from the final register).
 */
#include <zlib.h>

#include "swbFixture.h"

#include "qelFrame.h"
#include "winBSOD.h"

using namespace swbtest;

namespace {

constexpr uint32_t kFg = 0xffffffffu;
constexpr uint32_t kBg = 0xff000082u;

/* 13 bytes whose CRC-32 is crc: 9 chosen by seed, then 4 solved. */
std::vector<uint8_t>
CellBytes(uint32_t crc, uint32_t seed)
{
   // The table is the usual reflected CRC-32 one, and topIndex inverts it. The top bytes of the
   // 256 entries are all different, so the top byte of a register tells which entry was mixed in
   // last.
   uint32_t table[256];
   uint8_t topIndex[256];
   for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) {
         c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      }
      table[i] = c;
      topIndex[c >> 24] = (uint8_t)i;
   }
   std::vector<uint8_t> b(13);
   for (int i = 0; i < 9; i++) {
      b[i] = (uint8_t)(seed * 37 + i * 101 + 1);
   }
   uint32_t start = ~(uint32_t)crc32(0, b.data(), 9);   /* the register after nine bytes */
   // Undoing the final inversion gives the register to end on. The loop then runs it backwards
   // over four zero bytes: each step removes the table entry and shifts its index back in at the
   // bottom. The difference between that result and start is what the four real bytes must
   // contribute.
   uint32_t x = ~crc;
   for (int k = 0; k < 4; k++) {
      uint8_t idx = topIndex[x >> 24];
      x = ((x ^ table[idx]) << 8) | idx;
   }
   x ^= start;
   for (int k = 0; k < 4; k++) {
      // The register takes bytes in at its low end, so the lowest byte of the difference comes
      // first: 0x44332211 would give 0x11, 0x22, 0x33, 0x44.
      b[9 + k] = (uint8_t)(x >> (8 * k));
   }
   EXPECT_EQ((uint32_t)crc32(0, b.data(), 13), crc);
   return b;
}

struct GlyphCrc {
   char ch;
   uint32_t crc;
};
// These values also stand in the detector's table with the same characters. A character left out
// here, such as '?', gets a checksum the detector cannot find.
const GlyphCrc kSome[] = {
   { 'A', 0xF015B65A }, { 'b', 0xBBBF0360 }, { 'B', 0x2CC7D047 }, { 'x', 0x5B902303 },
   { ' ', 0x0F744682 },
};

uint32_t
CrcOf(char ch)
{
   for (const GlyphCrc &g : kSome) {
      if (g.ch == ch) {
         return g.crc;
      }
   }
   return 0x12345678;   /* in no entry */
}

class WinBSODTest : public SWBFixture {
protected:
   void Configure(QELConfigBlock *c) override
   {
      c->qel_winbsod_enableWinBSODDetection = enable;
      c->qel_winbsod_requireVGA = requireVGA;
      c->qel_maxCompositingFPS = 100;
      c->qel_lowCompositingFPS = 10;
      c->qel_allowFrameWatchingChecks = true;
   }
   void SetUp() override
   {
      SWBFixture::SetUp();
      QELFrame_PowerOn();
      WinBSOD_PowerOn();
   }
   // The detector goes first because its shutdown walks the screens that still exist; the surfaces
   // go after the screens that show them.
   void TearDown() override
   {
      WinBSOD_PowerOff();
      QELFrame_PowerOff();
      SWBScreen_DestroyAll();
      for (uint32_t sid : surfaces) {
         QELRenderOps_DestroySurface(QELRenderOps_Installed(), sid);
      }
      SWBFixture::TearDown();
   }
   /* A blue 640 x 480 screen shown from its own surface. */
   uint32_t *BlueScreen(uint32_t id, uint32_t flags = 0x1)
   {
      // Screens stand side by side, so id 1 begins at x = 640. The detector reacts to the screen
      // being defined; the surface is attached afterwards, so the state can be 1 before there are
      // pixels to read.
      SWBScreen s = Screen(id, (int32_t)id * 640, 0, 640, 480, flags);
      SWBScreen_Define(&s);
      uint32_t sid = QELRenderOps_DefineSurface(QELRenderOps_Installed(), 0x28, 0, 2, 6,
                                                QELTYPE_VGA_SCREEN, SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                                                640ull | (480ull << 32), 1, 1, 0);
      surfaces.push_back(sid);
      uint32_t *p = (uint32_t *)QELBasicOps_SurfaceBlock(sid);
      std::fill(p, p + 640 * 480, kBg);
      SWBScreenComp_SetScreenSurface(id, (int32_t)sid);
      return p;
   }
   static void DrawCell(uint32_t *p, uint32_t row, uint32_t col, char ch)
   {
      std::vector<uint8_t> b = CellBytes(CrcOf(ch), (uint32_t)(uint8_t)ch);
      if (ch == ' ') {
         b.assign(13, 0);
      }
      for (uint32_t r = 0; r < 13; r++) {
         for (uint32_t x = 0; x < 8; x++) {
            p[(size_t)(row * 14 + r) * 640 + col * 8 + x] = ((b[r] >> x) & 1) ? kFg : kBg;
         }
      }
   }
   static void DrawText(uint32_t *p, uint32_t row, const char *text)
   {
      for (uint32_t c = 0; text[c] != '\0'; c++) {
         DrawCell(p, row, c, text[c]);
      }
   }
   /* A frame with the whole screen damaged. */
   void Frame(uint32_t id = 0)
   {
      // Full damage is needed because a candidate screen is not read until the damage reaches its
      // right and bottom edges.
      SWBScreenComp_DamageScreen(id);
      QELFrame_Update();
   }
   static std::string Row(const char *text)
   {
      std::string r(text);
      r.resize(80, ' ');
      return "WinBSOD: ( 2) '" + r + "'\n";
   }

   int32_t enable = 1;
   bool requireVGA = true;
   std::vector<uint32_t> surfaces;
};

TEST_F(WinBSODTest, TextIsLoggedByTheFlushAndAgainBeforeItIsOverwritten)
{
   uint32_t *p = BlueScreen(0);
   ASSERT_EQ(WinBSOD_GetState(), 1u);
   DrawText(p, 2, "Ab");
   Frame();
   EXPECT_EQ(WinBSOD_GetState(), 2u);
   EXPECT_EQ(std::string(WinBSOD_GetRow(2)).substr(0, 3), "Ab ");
   EXPECT_EQ(Count("WinBSOD: ("), 0);

   WinBSOD_FlushTimer(nullptr);   /* arms */
   EXPECT_EQ(Count("WinBSOD: ("), 0);
   WinBSOD_FlushTimer(nullptr);   /* a second quiet tick flushes */
   EXPECT_EQ(Count(Row("Ab")), 1);

   // Replacing 'A' by 'B' logs the stored row before the new character goes in, hence a second
   // line with the old text.
   DrawCell(p, 2, 0, 'B');
   Frame();
   EXPECT_EQ(Count(Row("Ab")), 2);   /* the old text, once, before the change */
   EXPECT_EQ(std::string(WinBSOD_GetRow(2)).substr(0, 2), "Bb");
   WinBSOD_FlushTimer(nullptr);
   WinBSOD_FlushTimer(nullptr);
   EXPECT_EQ(Count(Row("Bb")), 0);   /* flushed once already: only overwrites log now */
}

TEST_F(WinBSODTest, UnknownCellsKeepTheStoredCharacter)
{
   uint32_t *p = BlueScreen(0);
   DrawText(p, 2, "Ax");
   Frame();
   ASSERT_EQ(std::string(WinBSOD_GetRow(2)).substr(0, 2), "Ax");
   DrawCell(p, 2, 1, '?');   /* a checksum in no entry */
   Frame();
   EXPECT_EQ(std::string(WinBSOD_GetRow(2)).substr(0, 2), "Ax");
   DrawCell(p, 2, 1, ' ');
   Frame();
   EXPECT_EQ(std::string(WinBSOD_GetRow(2)).substr(0, 2), "A ");
}

TEST_F(WinBSODTest, WhichScreensAreWatched)
{
   struct Row {
      const char *what;
      int32_t enable;
      bool requireVGA;
      uint32_t flags;
      bool second;
      uint32_t state;
   } rows[] = {
      { "unset: never watched", -1, true, 0x1, false, 0 },
      { "a lone VGA screen", 1, true, 0x1, false, 1 },
      { "a second screen stops it", 1, true, 0x1, true, 0 },
      { "no VGA flag while required", 1, true, 0, false, 0 },
      { "no VGA flag, not required", 1, false, 0, false, 1 },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      // The options are read at power-on, so each case restarts the detector with no screens left
      // over and a screen count of zero.
      WinBSOD_PowerOff();
      SWBScreen_DestroyAll();
      qelGlobals.config.qel_winbsod_enableWinBSODDetection = r.enable;
      qelGlobals.config.qel_winbsod_requireVGA = r.requireVGA;
      WinBSOD_PowerOn();
      BlueScreen(0, r.flags);
      if (r.second) {
         BlueScreen(1);
      }
      EXPECT_EQ(WinBSOD_GetState(), r.state);
   }
}

TEST_F(WinBSODTest, FiveRejectionsEndWatchingUntilTheNextScreenEvent)
{
   uint32_t *p = BlueScreen(0);
   p[640 * 480 - 1] = 0xffff0000u;   /* a red corner fails the probe */
   // Four retries are granted: rejections one to four take the count from 4 to 0 and leave state
   // 1, and the fifth finds 0 and stops.
   for (int i = 0; i < 4; i++) {
      Frame();
      EXPECT_EQ(WinBSOD_GetState(), 1u) << i;
   }
   Frame();
   EXPECT_EQ(WinBSOD_GetState(), 0u);

   SWBScreen_Destroy(SWBScreen_Lookup(0));
   p = BlueScreen(0);
   EXPECT_EQ(WinBSOD_GetState(), 1u);
   DrawText(p, 2, "A");
   Frame();
   EXPECT_EQ(WinBSOD_GetState(), 2u);
}

TEST_F(WinBSODTest, AnOddPixelInsideIsProbedFirstNextTime)
{
   uint32_t *p = BlueScreen(0);
   // Pixel (200, 100) lies away from both probed corners, so the two-pixel check passes and the
   // full conversion has to find it.
   p[100 * 640 + 200] = 0xff00ff00u;
   Frame();
   EXPECT_EQ(WinBSOD_GetState(), 1u);   /* rejected by the conversion */
   p[100 * 640 + 200] = kBg;
   DrawText(p, 2, "A");
   Frame();
   EXPECT_EQ(WinBSOD_GetState(), 2u);
   EXPECT_EQ(WinBSOD_GetRow(2)[0], 'A');
}

} // namespace
