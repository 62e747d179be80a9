/*
 * tightFixtureHelper.cpp --
 *
 *    JPEG and PNG fixtures for the decoder tests.
 */
#include "tightFixture.h"

#include <png.h>
#include <string.h>
#include <turbojpeg.h>
#include <zlib.h>

// Makes test pictures, encodes them as JPEG, PNG or zlib data, and works out the pixels a decoder
// should show for them. The encoders read the BGRX buffer that TightPattern sizes and fills;
// TightNoise starts from the same buffer and overwrites its colour bytes. The PNG writer and
// TightPngExpected share the two palette helpers, so a change there moves the encoded picture and
// the expected one together. JPEG is lossy, so its reference is decoded from the finished file
// instead of taken from the source image. TightDeflater alone carries state from one call to the
// next, so its call order matters.
TightImage
TightPattern(uint32_t width, uint32_t height, uint32_t seed)
{
   TightImage im;
   im.width = width;
   im.height = height;
   im.bgrx.resize((size_t)width * height * 4);
   for (uint32_t y = 0; y < height; y++) {
      for (uint32_t x = 0; x < width; x++) {
         uint8_t *p = &im.bgrx[((size_t)y * width + x) * 4];
         // Blue runs from 0 to 255 across the row; a one-pixel width divides by 1 instead of 0.
         p[0] = (uint8_t)(x * 255 / (width > 1 ? width - 1 : 1));
         p[1] = (uint8_t)(y * 255 / (height > 1 ? height - 1 : 1));
         // The sum wraps at 256, so red is a repeating diagonal ramp whose start depends on the
         // seed.
         p[2] = (uint8_t)(seed * 37 + (x + y) * 2);
         p[3] = 0xff;
      }
   }
   return im;
}

TightImage
TightNoise(uint32_t width, uint32_t height, uint32_t seed)
{
   TightImage im = TightPattern(width, height, seed);
   // Adding 1 gives seed 0 a start value of 1; a xorshift state of 0 would stay 0 for good.
   uint32_t x = seed * 2654435761u + 1;
   for (size_t i = 0; i < im.bgrx.size(); i++) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // The X byte keeps the 0xff from TightPattern, though the generator still steps for it.
      if (i % 4 != 3) {
         im.bgrx[i] = (uint8_t)x;
      }
   }
   return im;
}

std::string
TightJpeg(const TightImage &image, int quality)
{
   // With a null buffer and size 0, TurboJPEG allocates the output itself. It must go back through
   // tjFree, after the bytes are copied into the string. A failed compression returns an empty
   // string.
   tjhandle tj = tjInitCompress();
   unsigned char *out = nullptr;
   unsigned long size = 0;
   int r = tjCompress2(tj, image.bgrx.data(), (int)image.width, 0, (int)image.height, TJPF_BGRX,
                       &out, &size, TJSAMP_444, quality, 0);
   std::string s = r == 0 ? std::string(reinterpret_cast<char *>(out), size) : std::string();
   tjFree(out);
   tjDestroy(tj);
   return s;
}

TightImage
TightJpegReference(const std::string &jpeg)
{
   TightImage im;
   tjhandle tj = tjInitDecompress();
   int w = 0, h = 0, sub = 0, cs = 0;
   const unsigned char *src = reinterpret_cast<const unsigned char *>(jpeg.data());
   // If the header cannot be read, the image stays 0 x 0 with no pixels.
   if (tjDecompressHeader3(tj, src, jpeg.size(), &w, &h, &sub, &cs) == 0) {
      im.width = (uint32_t)w;
      im.height = (uint32_t)h;
      im.bgrx.resize((size_t)w * h * 4);
      tjDecompress2(tj, src, jpeg.size(), im.bgrx.data(), w, 0, h, TJPF_BGRX, 0);
   }
   tjDestroy(tj);
   return im;
}

size_t
TightJpegHeaderLength(const std::string &jpeg)
{
   // Skips the two-byte start-of-image marker, which has no length field.
   size_t i = 2;
   while (i + 4 <= jpeg.size()) {
      uint8_t marker = (uint8_t)jpeg[i + 1];
      size_t len = ((uint8_t)jpeg[i + 2] << 8) | (uint8_t)jpeg[i + 3];
      if (marker == 0xDA) {
         return i + 2 + len;
      }
      // The big-endian length counts its own two bytes but not the two marker bytes, so a segment
      // of length 16 at offset 2 leads to offset 20. Running out of data before a scan returns 0.
      i += 2 + len;
   }
   return 0;
}

namespace {

// Mixes blue and green into an index from 0 to 15, so blue 0x35 and green 0x0c give 9.
uint8_t
PaletteIndex(const uint8_t *p)
{
   return (p[0] ^ p[1]) & 15;
}

void
PaletteColour(uint8_t i, uint8_t rgb[3])
{
   rgb[0] = (uint8_t)(i * 16);
   rgb[1] = (uint8_t)(255 - i * 16);
   rgb[2] = (uint8_t)(i * 8);
}

void
PngAppend(png_structp png, png_bytep data, png_size_t n)
{
   static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<char *>(data), n);
}

} // namespace

std::string
TightPng(const TightImage &image, int colourType)
{
   std::string out;
   std::vector<uint8_t> row(image.width * 4);
   png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
   png_infop info = png_create_info_struct(png);
   // libpng reports an error by jumping back here, which turns any failed write into an empty
   // string.
   if (setjmp(png_jmpbuf(png)) != 0) {
      png_destroy_write_struct(&png, &info);
      return std::string();
   }
   png_set_write_fn(png, &out, PngAppend, nullptr);
   // Palette images use 4 bits a pixel to match the 16 entries; the other types use 8 bits a
   // channel.
   png_set_IHDR(png, info, image.width, image.height, colourType == 3 ? 4 : 8, colourType,
                PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
   if (colourType == 3) {
      png_color palette[16];
      for (uint8_t i = 0; i < 16; i++) {
         uint8_t rgb[3];
         PaletteColour(i, rgb);
         palette[i] = png_color{rgb[0], rgb[1], rgb[2]};
      }
      png_set_PLTE(png, info, palette, 16);
   }
   png_write_info(png, info);
   for (uint32_t y = 0; y < image.height; y++) {
      const uint8_t *src = &image.bgrx[(size_t)y * image.width * 4];
      size_t n = 0;
      for (uint32_t x = 0; x < image.width; x++) {
         const uint8_t *p = src + x * 4;
         switch (colourType) {
         case 0:
            row[n++] = p[1];
            break;
         case 3:
            if (x % 2 == 0) {
               // Two pixels share a byte, the left one in the high half. This assignment also
               // clears the low half left from the previous row, and n moves on after the right
               // pixel: indexes 3 and 9 give 0x39.
               row[n] = (uint8_t)(PaletteIndex(p) << 4);
            } else {
               row[n++] |= PaletteIndex(p);
            }
            break;
         default:
            row[n++] = p[2];
            row[n++] = p[1];
            row[n++] = p[0];
            if (colourType == 6) {
               row[n++] = 0x40;
            }
         }
      }
      png_write_row(png, row.data());
   }
   png_write_end(png, nullptr);
   png_destroy_write_struct(&png, &info);
   return out;
}

TightImage
TightPngExpected(const TightImage &image, int colourType)
{
   TightImage e = image;
   for (size_t i = 0; i < e.bgrx.size(); i += 4) {
      uint8_t *p = &e.bgrx[i];
      if (colourType == 0) {
         p[0] = p[2] = p[1];
      } else if (colourType == 3) {
         uint8_t rgb[3];
         // The index must be taken before the pixel is overwritten, as it depends on the old blue
         // and green.
         PaletteColour(PaletteIndex(p), rgb);
         p[0] = rgb[2];
         p[1] = rgb[1];
         p[2] = rgb[0];
      }
      // Alpha is expected opaque for all types, including RGBA, where the PNG itself holds 0x40.
      p[3] = 0xff;
   }
   return e;
}

// Sends 7 bits, 7 bits, then up to 8 bits, lowest first, with the top bit of the first two bytes
// meaning that another follows. 300 gives AC 02 and 20000 gives A0 9C 01. Lengths must stay below
// 4194304 to fit.
std::string
TightCompactLength(uint32_t length)
{
   std::string s;
   s += (char)((length & 0x7f) | (length > 0x7f ? 0x80 : 0));
   if (length > 0x7f) {
      s += (char)(((length >> 7) & 0x7f) | (length > 0x3fff ? 0x80 : 0));
      if (length > 0x3fff) {
         s += (char)(length >> 14);
      }
   }
   return s;
}

struct TightDeflater::State {
   z_stream z;
};

TightDeflater::TightDeflater() : state_(new State)
{
   // Zeroed allocator fields make zlib use its default ones, so this has to come before
   // deflateInit.
   memset(&state_->z, 0, sizeof state_->z);
   deflateInit(&state_->z, 6);
}

TightDeflater::~TightDeflater()
{
   deflateEnd(&state_->z);
   delete state_;
}

std::string
TightDeflater::Next(const std::string &bytes)
{
   std::string out(deflateBound(&state_->z, bytes.size()) + 64, '\0');
   state_->z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
   state_->z.avail_in = (uInt)bytes.size();
   state_->z.next_out = reinterpret_cast<Bytef *>(&out[0]);
   state_->z.avail_out = (uInt)out.size();
   // A sync flush ends the output on a byte boundary but keeps the history, so later pieces may
   // refer back to earlier ones and must be inflated in the same order by one stream.
   deflate(&state_->z, Z_SYNC_FLUSH);
   out.resize(out.size() - state_->z.avail_out);
   return out;
}
