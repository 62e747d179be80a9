/*
 * Builds PNG byte streams for tests and takes them apart again. Images come from libpng's
 * simplified API, from its row-by-row writer for palettes, or from chunks put together by hand
 * with zlib, where the caller picks header fields and raw rows freely. Going the other way, a
 * stream can be decoded to pixels, reduced to its row filter bytes, or written to a temporary file
 * for an external checker. Where libpng or inflating fails, the result is an empty vector or
 * false.
 */
#include "pngTestHelper.h"

#include <png.h>
#include <zlib.h>

#include <string.h>

#include "testSupport.h"

namespace imagetest {

Bytes
SimplePNG(uint32_t format, uint32_t width, uint32_t height, const Bytes &pixels)
{
   png_image img;
   memset(&img, 0, sizeof img);
   img.version = PNG_IMAGE_VERSION;
   img.width = width;
   img.height = height;
   img.format = format;
   png_alloc_size_t size = 0;
   // This libpng macro takes the struct and the size by name, not by address. It runs the encoder
   // without storing anything, just to learn how large the buffer must be.
   if (!png_image_write_get_memory_size(img, size, 0, pixels.data(), 0, NULL)) {
      return {};
   }
   Bytes out(size);
   if (!png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, NULL)) {
      return {};
   }
   out.resize(size);
   return out;
}

static void
AppendCb(png_structp png, png_bytep data, png_size_t n)
{
   Bytes *out = (Bytes *)png_get_io_ptr(png);
   out->insert(out->end(), data, data + n);
}

Bytes
PalettePNG(int bitDepth, uint32_t width, uint32_t height,
           const std::vector<uint32_t> &rgbPalette, const Bytes &indices)
{
   Bytes out;
   png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
   png_infop info = png_create_info_struct(png);
   // libpng reports errors by jumping back here, so a failure in any later png_ call ends in this
   // cleanup and an empty result.
   if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      return {};
   }
   png_set_write_fn(png, &out, AppendCb, NULL);
   png_set_IHDR(png, info, width, height, bitDepth, PNG_COLOR_TYPE_PALETTE,
                PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
   std::vector<png_color> plte;
   for (uint32_t c : rgbPalette) {
      plte.push_back({(png_byte)(c >> 16), (png_byte)(c >> 8), (png_byte)c});
   }
   png_set_PLTE(png, info, plte.data(), (int)plte.size());
   png_write_info(png, info);
   // Packing lets the rows below stay at one byte per pixel: at bit depth 2, four index bytes
   // become one byte in the file.
   png_set_packing(png);
   for (uint32_t y = 0; y < height; y++) {
      png_write_row(png, indices.data() + y * width);
   }
   png_write_end(png, NULL);
   png_destroy_write_struct(&png, &info);
   return out;
}

static void
PutBE32(Bytes *b, uint32_t v)
{
   b->push_back(v >> 24);
   b->push_back(v >> 16);
   b->push_back(v >> 8);
   b->push_back(v);
}

static void
Chunk(Bytes *out, const char *type, const Bytes &data)
{
   // The length counts the data alone, while the CRC covers type and data. An empty IEND thus
   // takes 12 bytes: length 0, type, CRC.
   PutBE32(out, (uint32_t)data.size());
   Bytes body(type, type + 4);
   body.insert(body.end(), data.begin(), data.end());
   out->insert(out->end(), body.begin(), body.end());
   PutBE32(out, (uint32_t)crc32(0, body.data(), (uInt)body.size()));
}

Bytes
HandmadePNG(uint32_t width, uint32_t height, int bitDepth, int colorType,
            const Bytes &rawRows)
{
   static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
   Bytes out(sig, sig + 8);
   Bytes ihdr;
   PutBE32(&ihdr, width);
   PutBE32(&ihdr, height);
   ihdr.push_back((uint8_t)bitDepth);
   ihdr.push_back((uint8_t)colorType);
   // Compression method, filter method and interlace are all 0, so rawRows must hold
   // non-interlaced rows, each led by its filter byte.
   ihdr.push_back(0);
   ihdr.push_back(0);
   ihdr.push_back(0);
   Chunk(&out, "IHDR", ihdr);
   uLongf zlen = compressBound(rawRows.size());
   Bytes z(zlen);
   compress(z.data(), &zlen, rawRows.data(), rawRows.size());
   z.resize(zlen);
   Chunk(&out, "IDAT", z);
   Chunk(&out, "IEND", {});
   return out;
}

Bytes
FilterBytes(const Bytes &png, uint32_t rowBytes)
{
   Bytes idat;
   // Starts after the 8-byte signature. Each chunk is 12 bytes plus its data, and IDAT pieces are
   // joined because they form one zlib stream.
   for (size_t p = 8; p + 12 <= png.size();) {
      uint32_t len = (png[p] << 24) | (png[p + 1] << 16) | (png[p + 2] << 8) | png[p + 3];
      if (memcmp(&png[p + 4], "IDAT", 4) == 0) {
         idat.insert(idat.end(), png.begin() + p + 8, png.begin() + p + 8 + len);
      }
      p += 12 + len;
   }
   // Rows that inflate to more than 16 MiB make uncompress fail, which gives an empty result.
   Bytes raw(16 << 20);
   uLongf rawLen = raw.size();
   if (uncompress(raw.data(), &rawLen, idat.data(), idat.size()) != Z_OK) {
      return {};
   }
   Bytes filters;
   // rowBytes leaves out the filter byte: with 16 bytes a row, the filters sit at 0, 17, 34 and so
   // on.
   for (size_t off = 0; off < rawLen; off += rowBytes + 1) {
      filters.push_back(raw[off]);
   }
   return filters;
}

bool
SimpleRead(const Bytes &png, uint32_t format, Bytes *pixels, uint32_t *width,
           uint32_t *height)
{
   png_image img;
   memset(&img, 0, sizeof img);
   img.version = PNG_IMAGE_VERSION;
   if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) {
      return false;
   }
   // Must come between the two calls: the first fills in the file's own format, and both
   // PNG_IMAGE_SIZE and the second go by this field.
   img.format = format;
   pixels->resize(PNG_IMAGE_SIZE(img));
   *width = img.width;
   *height = img.height;
   bool ok = png_image_finish_read(&img, NULL, pixels->data(), 0, NULL) != 0;
   png_image_free(&img);
   return ok;
}

int
PngFix(const Bytes &png)
{
   nvltest::TempDir dir;
   std::string path = dir.Join("out.png");
   nvltest::WriteFile(path, std::string(png.begin(), png.end()));
   return nvltest::RunShell("pngfix --quiet '" + path + "' >/dev/null 2>&1");
}

Bytes
Pattern(uint32_t width, uint32_t height, uint32_t bytesPerPixel, uint32_t seed)
{
   Bytes b((size_t)width * height * bytesPerPixel);
   uint32_t x = seed * 2654435761u + 1;
   for (size_t i = 0; i < b.size(); i++) {
      // Unsigned wraparound keeps the sequence the same on every run. The output uses the upper
      // bits, as the low bits of such a generator repeat quickly.
      x = x * 1103515245u + 12345u;
      b[i] = (uint8_t)((x >> 16) ^ (i * 7));
   }
   return b;
}

} // namespace imagetest
