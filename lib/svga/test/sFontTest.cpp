/*
 * Tests of the built-in 8x8 font, drawn into R8 images.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "sFont.h"

namespace {

// Draws text into a zeroed image held in memory, one byte per pixel, and compares the pixels with
// expected bit patterns or counts. The drawing tests build a Canvas, hand its image to the font
// calls and read the result back through Cell, Lit or the bytes themselves. The image points into
// the vector of the same object, so a Canvas is passed on by pointer, not copied.
struct Canvas {
   std::vector<uint8_t> bytes;
   SVGA3dSurfaceImage image;

   Canvas(uint32_t w, uint32_t h) : bytes(w * h, 0)
   {
      image = { SVGA3D_R8_UNORM, { w, h, 1 }, w, w * h, bytes.data() };
   }
   int Lit() const
   {
      int n = 0;
      for (uint8_t b : bytes) {
         n += b != 0;
      }
      return n;
   }
   /* The 8 row bytes of the cell at column x, bit 7 the leftmost pixel. */
   uint64_t Cell(uint32_t x) const
   {
      uint64_t v = 0;
      for (uint32_t r = 0; r < 8; r++) {
         uint8_t row = 0;
         for (uint32_t c = 0; c < 8; c++) {
            row |= bytes[r * image.size.width + x + c] ? (uint8_t)(0x80 >> c) : 0;
         }
         // Row 0 ends in the top byte, so a constant reads downwards: in 0x4242427E42424242 the
         // fourth byte, 0x7E, is the bar of the H in the fourth row.
         v = v << 8 | row;
      }
      return v;
   }
};

const SDrawColor kWhite = { 1, 1, 1, 1 };

TEST(SFont, HiMatchesTheGlyphBits)
{
   Canvas canvas(16, 8);
   SFont_DrawString(&canvas.image, 0, 0, 0, &kWhite, "Hi");
   EXPECT_EQ(canvas.Cell(0), 0x4242427E42424242ull);
   EXPECT_EQ(canvas.Cell(8), 0x0000200020203800ull);
}

TEST(SFont, SpaceAndEmptyDrawNothing)
{
   struct { const char *name; void (*draw)(Canvas *); } cases[] = {
      { "Space", [](Canvas *c) { SFont_DrawChar(&c->image, 0, 0, 0, &kWhite, ' '); } },
      { "EmptyString", [](Canvas *c) { SFont_DrawString(&c->image, 0, 0, 0, &kWhite, ""); } },
      { "ZeroCells", [](Canvas *c) { SFont_FillCells(&c->image, 0, 0, 7, &kWhite, 0); } },
   };
   for (const auto &c : cases) {
      Canvas canvas(8, 8);
      c.draw(&canvas);
      EXPECT_EQ(canvas.Lit(), 0) << c.name;
   }
}

TEST(SFont, CodesOutsideThePrintableRangeDrawTheBox)
{
   for (char ch : { '\n', (char)0x80, (char)0xFF, (char)127 }) {
      Canvas canvas(8, 8);
      SFont_DrawChar(&canvas.image, 0, 0, 0, &kWhite, ch);
      EXPECT_EQ(canvas.Cell(0), 0x007E5A66665A7E00ull) << (int)(uint8_t)ch;
   }
}

TEST(SFont, FillCellsCoversEightRowsPerCell)
{
   Canvas canvas(24, 9);
   SFont_FillCells(&canvas.image, 0, 0, 0, &kWhite, 2);
   // Two 8x8 cells light 128 pixels; the third cell's width of the 24-pixel row stays dark.
   EXPECT_EQ(canvas.Lit(), 16 * 8);
   EXPECT_EQ(canvas.bytes[8 * 24], 0);   /* row 8 untouched */
}

TEST(SFontDeathTest, TooLongTextStops)
{
   // The text is 1024 spaces and a terminator.
   std::vector<char> text(1025, ' ');
   text[1024] = '\0';
   Canvas canvas(8, 8);
   EXPECT_DEATH(SFont_DrawString(&canvas.image, 0, 0, 0, &kWhite, text.data()),
                "VERIFY lib/svga/sFont(\\.cpp)?:[0-9]+");
}

TEST(SFont, GlyphRecordsKnowTheirSheetPlace)
{
   EXPECT_EQ(g_SFontGlyphs[0].sheetRow, 0u);
   // 95 / 11 is row 8 and 95 % 11 is column 7.
   EXPECT_EQ(g_SFontGlyphs[95].sheetRow, 95u / 11);
   EXPECT_EQ(g_SFontGlyphs[95].sheetColumn, 95u % 11);
}

} // namespace
