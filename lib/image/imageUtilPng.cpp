/*
 * imageUtilPng.cpp --
 *
 *    PNG coding for ImageInfo records through libpng: decoding from a
 *    memory buffer (PNG rectangles and cursors sent by a remote server, so
 *    every size in the stream is hostile until checked) and incremental
 *    encoding into a growable buffer. Each call keeps its libpng structures
 *    in its own record; nothing is shared between threads.
 *
 *    libpng reports errors by longjmp to the setjmp of the function that
 *    called it, so every function here that calls into libpng sets its own
 *    jump point and keeps no C++ object with a destructor alive across it.
 */
#include <png.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include "dynbuf.h"
#include "imageUtil.h"
#include "log.h"
#include "raster.h"
#include "util.h"

// libpng compares this string with its own version, and the create calls return NULL when the two
// don't match closely enough.
#define IMAGEUTIL_PNG_VERSION "1.6.37"

/*
 * Larger sizes are refused before anything is allocated: RFB cannot
 * describe a framebuffer wider or taller than 65535, and a gigabyte of
 * pixels is far beyond any screen.
 */
#define IMAGEUTIL_PNG_MAX_DIM    65535u
// Compared with the padded row size times the height, so the limit counts bytes: 16384 x 16384 at
// 4 bytes a pixel is 2^30 and just passes.
#define IMAGEUTIL_PNG_MAX_PIXELS (1ull << 30)

// Lives on the heap rather than in locals, because a local changed between setjmp and longjmp has
// no defined value after the jump. The decoder can therefore still find and free rows on its error
// path. offset never exceeds length.
struct ImageUtilReadCursor {
   const uint8_t *data;
   uint32_t length;
   uint32_t offset;
   png_bytep *rows;
};

// png_error jumps away and does not return, so each check guards the lines below it.
static void
ImageUtilPNGRead(png_structp png, png_bytep out, png_size_t n)
{
   ImageUtilReadCursor *c = (ImageUtilReadCursor *)png_get_io_ptr(png);

   if (n > UINT32_MAX) {
      png_error(png, "Unable to read data: Length larger than uint32\n");
   }
   uint32_t len = (uint32_t)n;
   // Unsigned sums wrap: offset 0xFFFFFFF0 plus 0x20 is 0x10, which would pass the length test
   // that follows.
   if (c->offset + len < c->offset) {
      png_error(png, "Unable to read data: Overflow calculating offset\n");
   }
   if (c->offset + len > c->length) {
      png_error(png, "Unable to read data: Not enough input data\n");
   }
   memcpy(out, c->data + c->offset, len);
   c->offset += len;
}

// Leaves the record untouched if data is NULL or length is 0. Otherwise it is cleared first, so
// pixels ends up NULL or as a block that the caller must free, also on failure.
bool
ImageUtil_ReadPNGBuffer(ImageInfo *image, const uint8_t *data, size_t length,
                        uint32_t flags)
{
   if (image == NULL || data == NULL || length == 0) {
      return false;
   }
   memset(image, 0, sizeof *image);

   ImageUtilReadCursor *cursor =
      (ImageUtilReadCursor *)Util_SafeCalloc(1, sizeof *cursor);
   png_structp png = NULL;
   png_infop info = NULL;
   bool ok = false;

   if (length > UINT32_MAX) {
      Log_Info("PNG input data size larger than uint32\n");
      goto done;
   }
   if (length < 8 || png_sig_cmp(data, 0, 8) != 0) {
      goto done;
   }
   cursor->data = data;
   cursor->length = (uint32_t)length;

   png = png_create_read_struct(IMAGEUTIL_PNG_VERSION, NULL, NULL, NULL);
   if (png == NULL) {
      goto done;
   }
   info = png_create_info_struct(png);
   if (info == NULL) {
      goto done;
   }
   if (setjmp(*png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf))) != 0) {
      goto done;
   }

   png_set_read_fn(png, cursor, ImageUtilPNGRead);
   // Makes png_read_info refuse an oversized header, before any row memory is asked for.
   png_set_user_limits(png, IMAGEUTIL_PNG_MAX_DIM, IMAGEUTIL_PNG_MAX_DIM);
   png_read_info(png, info);

   {
      png_uint_32 width, height;
      int bitDepth, colorType;
      png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, NULL, NULL, NULL);

      /* Sixteen-bit samples would not match the bits per pixel we report. */
      if (bitDepth == 16) {
         png_set_strip_16(png);
      }
      switch (colorType) {
      case PNG_COLOR_TYPE_RGB_ALPHA:
         image->depth = 24;
         if (flags & IMAGE_PNG_KEEP_ALPHA) {
            image->bpp = 32;
         } else {
            png_set_strip_alpha(png);
            image->bpp = 24;
         }
         break;
      case PNG_COLOR_TYPE_RGB:
         image->depth = 24;
         if (flags & IMAGE_PNG_ADD_ALPHA) {
            png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
            image->bpp = 32;
         } else {
            image->bpp = 24;
         }
         break;
      case PNG_COLOR_TYPE_PALETTE: {
         // Indexes of 1, 2 or 4 bits are unpacked to one byte each, so that 8 bits a pixel is true
         // for all palette files.
         if (bitDepth < 8) {
            png_set_packing(png);
         }
         image->depth = 8;
         image->bpp = 8;
         png_colorp plte = NULL;
         int numPalette = 0;
         if (png_get_PLTE(png, info, &plte, &numPalette) != 0) {
            for (int i = 0; i < numPalette && i < 256; i++) {
               image->palette[i] = ((uint32_t)plte[i].red << 16) |
                                   ((uint32_t)plte[i].green << 8) | plte[i].blue;
            }
            image->numColors = (uint32_t)numPalette;
         }
         break;
      }
      // Grey files, with or without alpha, end up here and are refused.
      default:
         goto done;
      }
      png_set_bgr(png);
      // Applies the transformations chosen above to the header data. Without it png_get_rowbytes
      // would give the row size in the file, 3 bytes a pixel where added alpha makes it 4, and the
      // buffer would be too small.
      png_read_update_info(png, info);
      png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, NULL, NULL, NULL);

      uint64_t rowBytes = png_get_rowbytes(png, info);
      // Rows are padded to 4 bytes: 3 pixels at 24 bits are 9 bytes, and (9 + 3) & ~3 = 12.
      uint64_t bytesPerLine = (rowBytes + 3) & ~3ull;
      uint64_t total = bytesPerLine * height;
      if (width > IMAGEUTIL_PNG_MAX_DIM || height > IMAGEUTIL_PNG_MAX_DIM ||
          total > IMAGEUTIL_PNG_MAX_PIXELS) {
         goto done;
      }
      image->width = width;
      image->height = height;
      image->bytesPerLine = (uint32_t)bytesPerLine;
      image->flags = 0;
      image->pixels = (uint8_t *)malloc(total);
      cursor->rows = (png_bytep *)malloc(height * sizeof(png_bytep));
      if (image->pixels == NULL || cursor->rows == NULL) {
         goto done;
      }
      for (uint32_t y = 0; y < height; y++) {
         // For a height of 3 with IMAGE_PNG_BOTTOM_UP, file row 0 goes to memory row 2. Only the
         // pointers change, so no pixels have to be moved afterwards.
         uint32_t r = (flags & IMAGE_PNG_BOTTOM_UP) ? height - 1 - y : y;
         cursor->rows[y] = image->pixels + (size_t)r * bytesPerLine;
      }
   }

   // An interlaced file visits its rows several times, which works because the pointers to all
   // rows are given at once.
   png_read_image(png, cursor->rows);
   // Reads the chunks after the pixels, so a stream cut off before its end chunk fails too.
   png_read_end(png, NULL);
   ok = true;

done:
   if (png != NULL) {
      png_destroy_read_struct(&png, info != NULL ? &info : NULL, NULL);
   }
   free(cursor->rows);
   free(cursor);
   return ok;
}

void
ImageUtil_FreeImage(ImageInfo *image)
{
   free(image->pixels);
   image->pixels = NULL;
}

bool
ImageUtil_IsValidPNG(const uint8_t *data, size_t length)
{
   ImageInfo scratch;
   bool ok = ImageUtil_ReadPNGBuffer(&scratch, data, length, IMAGE_PNG_KEEP_ALPHA);
   // For NULL or empty input the decoder leaves scratch unset, and freeing its pixels would pass a
   // random pointer.
   if (data != NULL && length != 0) {
      ImageUtil_FreeImage(&scratch);
   }
   return ok;
}

static void *
ImageUtilDefaultAlloc(void *, size_t size)
{
   return malloc(size);
}

static void
ImageUtilDefaultFree(void *, void *ptr)
{
   free(ptr);
}

static void *
ImageUtilDefaultRealloc(void *, void *ptr, size_t size)
{
   return realloc(ptr, size);
}

static const ImageUtilAllocator gImageUtilDefaultAllocator = {
   .userData = NULL,
   .alloc = ImageUtilDefaultAlloc,
   .free = ImageUtilDefaultFree,
   .realloc = ImageUtilDefaultRealloc,
};

// libpng's write callback: grows the output so that n more bytes fit and copies them to its end.
// Between calls length is at most capacity.
static void
ImageUtilPNGAppend(png_structp png, png_bytep bytes, png_size_t n)
{
   PNGOutBuffer *out = &((PNGStreamWriter *)png_get_io_ptr(png))->out;
   const ImageUtilAllocator *a = out->allocator;

   if (n > UINT32_MAX) {
      png_error(png, "Unable to append data: Length larger than uint32\n");
   }
   uint32_t len = (uint32_t)n;
   if (out->length + len < out->length) {
      png_error(png, "Unable to append data: Overflow calculating size\n");
   }
   uint32_t needed = out->length + len;

   if (out->capacity < needed) {
      uint64_t want;
      // Ample growth keeps reallocations rare: for 1000 bytes needed it asks for 2 * 1000 + 8192 =
      // 10192. After one refusal slowGrowth asks for about a tenth more, 1100; for 5 bytes the
      // tenth is lost in rounding, so needed itself is taken.
      if (out->slowGrowth) {
         uint32_t grown = (uint32_t)((float)needed * 1.1f);
         want = grown > needed ? grown : needed;
      } else {
         want = 2ull * needed + 8192;
      }
      if (want > UINT32_MAX) {
         want = needed;
      }
      // On the first append out->data is NULL, so a custom allocator's realloc must accept that
      // and allocate. A failed realloc must leave the old block valid, because it is passed again
      // below.
      uint8_t *p = (uint8_t *)a->realloc(a->userData, out->data, want);
      if (p == NULL) {
         out->slowGrowth = true;
         want = needed;
         p = (uint8_t *)a->realloc(a->userData, out->data, want);
      }
      if (p == NULL) {
         // The fields are cleared after the block is freed, so that ImageUtil_FinishPNG doesn't
         // free it a second time.
         if (out->data != NULL) {
            a->free(a->userData, out->data);
         }
         out->data = NULL;
         out->length = 0;
         out->capacity = 0;
         png_error(png, "Unable to append data: Out of memory");
      }
      out->data = p;
      out->capacity = (uint32_t)want;
   }
   if (out->data == NULL) {
      png_error(png, "Unable to append data: Out of memory");
   }
   memcpy(out->data + out->length, bytes, len);
   out->length = needed;
}

// Starts an encoding that goes on with one ImageUtil_AddPNGRow per row, top row first, and ends
// with ImageUtil_FinishPNG. A false result means that the stream is released already.
bool
ImageUtil_BeginPNG(PNGStreamWriter *writer, uint32_t width, uint32_t height,
                   uint32_t bitsPerPixel, const uint32_t *palette, uint32_t numColors,
                   const PNGWriteOptions *options)
{
   png_structp png;
   png_infop info;
   int colorType;

   memset(writer, 0, sizeof *writer);
   writer->width = width;
   writer->height = height;
   // Stays set until the setup is complete: the failure paths below call ImageUtil_FinishPNG,
   // which then discards the stream instead of trying to end it.
   writer->error = true;
   // Only the pointer is kept, so the allocator has to outlive the writer.
   writer->out.allocator = options != NULL && options->allocator != NULL ?
                           options->allocator : &gImageUtilDefaultAllocator;

   png = png_create_write_struct(IMAGEUTIL_PNG_VERSION, NULL, NULL, NULL);
   if (png == NULL) {
      return false;
   }
   writer->png = png;
   info = png_create_info_struct(png);
   if (info == NULL) {
      ImageUtil_FinishPNG(writer, NULL, NULL);
      return false;
   }
   writer->info = info;
   if (setjmp(*png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf))) != 0) {
      ImageUtil_FinishPNG(writer, NULL, NULL);
      return false;
   }

   png_set_write_fn(png, writer, ImageUtilPNGAppend, NULL);

   if (bitsPerPixel == 8) {
      colorType = PNG_COLOR_TYPE_PALETTE;
   } else if (bitsPerPixel == 32) {
      colorType = options != NULL && options->stripAlpha ? PNG_COLOR_TYPE_RGB
                                                         : PNG_COLOR_TYPE_RGB_ALPHA;
   } else {
      colorType = PNG_COLOR_TYPE_RGB;
   }
   png_set_IHDR(png, info, width, height, 8, colorType, PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

   if (options != NULL && options->setCompressionLevel && options->compressionLevel < 10) {
      png_set_compression_level(png, (int)options->compressionLevel);
   }

   if (colorType == PNG_COLOR_TYPE_PALETTE) {
      png_color plte[256];
      uint32_t n = numColors > 256 ? 256 : numColors;
      for (uint32_t i = 0; i < n; i++) {
         uint32_t c = palette != NULL ? palette[i] : 0;
         plte[i].red = (png_byte)(c >> 16);
         plte[i].green = (png_byte)(c >> 8);
         plte[i].blue = (png_byte)c;
      }
      png_set_PLTE(png, info, plte, (int)n);
   }

   // Rows come with blue first. This swaps pixels only; the palette above is given as red, green,
   // blue.
   png_set_bgr(png);
   png_write_info(png, info);

   // Has to follow png_write_info, which sets the number of channels from the header. Rows still
   // hold 4 bytes a pixel, and the filler setting makes libpng skip the fourth.
   if (bitsPerPixel == 32 && options != NULL && options->stripAlpha) {
      png_set_filler(png, 0, PNG_FILLER_AFTER);
   }
   if (options != NULL && options->filterNone) {
      png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
   } else if (options != NULL && options->filterSub) {
      png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
   }

   writer->error = false;
   return true;
}

// A failure of any kind ends the stream here and frees its memory; a later call, also to
// ImageUtil_FinishPNG, just returns false.
bool
ImageUtil_AddPNGRow(PNGStreamWriter *writer, const uint8_t *row)
{
   if (!writer->error && writer->png == NULL) {
      writer->error = true;   /* already finished */
   }
   if (!writer->error) {
      png_structp png = (png_structp)writer->png;
      // The jump point set by an earlier call is dead once that function has returned, so each
      // call sets a new one.
      if (setjmp(*png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf))) != 0) {
         writer->error = true;
      } else if (writer->rowsWritten >= writer->height) {
         writer->error = true;   /* more rows than the header promised */
      } else {
         writer->rowsWritten++;
         png_write_row(png, row);
      }
   }
   if (writer->error) {
      ImageUtil_FinishPNG(writer, NULL, NULL);
      return false;
   }
   return true;
}

// Ends the stream and hands the bytes to the caller, who has to release them through the allocator
// in use. With outData NULL the bytes are dropped and the result only tells whether the stream was
// completed.
bool
ImageUtil_FinishPNG(PNGStreamWriter *writer, uint8_t **outData, uint32_t *outLength)
{
   png_structp png = (png_structp)writer->png;
   png_infop info = (png_infop)writer->info;
   const ImageUtilAllocator *a = writer->out.allocator;

   /*
    * A stream cut short would end in a PNG that decodes to nothing; one
    * already finished has nothing left to hand over.
    */
   if (!writer->error && (png == NULL || writer->rowsWritten != writer->height)) {
      writer->error = true;
   }
   if (!writer->error) {
      if (setjmp(*png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf))) != 0) {
         writer->error = true;
      } else {
         png_write_end(png, NULL);
      }
   }
   if (png != NULL) {
      png_destroy_write_struct(&png, info != NULL ? &info : NULL);
      // A NULL png marks the writer as finished; that is how a second finish or a late row is
      // noticed.
      writer->png = NULL;
      writer->info = NULL;
   }

   if (writer->error || outData == NULL) {
      if (writer->out.data != NULL && a != NULL) {
         a->free(a->userData, writer->out.data);
      }
      writer->out.data = NULL;
      writer->out.length = 0;
      writer->out.capacity = 0;
      if (outData != NULL) {
         *outData = NULL;
      }
      if (outLength != NULL) {
         *outLength = 0;
      }
      return !writer->error && outData == NULL;
   }
   *outData = writer->out.data;
   *outLength = writer->out.length;
   writer->out.data = NULL;
   writer->out.length = 0;
   writer->out.capacity = 0;
   return true;
}

bool
ImageUtil_BeginPNGStream(PNGStreamWriter *writer, uint32_t width, uint32_t height,
                         const PNGWriteOptions *options)
{
   return ImageUtil_BeginPNG(writer, width, height, 32, NULL, 0, options);
}

bool
ImageUtil_WritePNGRow(PNGStreamWriter *writer, const uint8_t *row)
{
   return ImageUtil_AddPNGRow(writer, row);
}

bool
ImageUtil_EndPNGStream(PNGStreamWriter *writer, uint8_t **outData, uint32_t *outLength)
{
   return ImageUtil_FinishPNG(writer, outData, outLength);
}

// Sends the rows one by one through the stream writer, top row first. 16-bit images are widened to
// 24 bits in row16, so one row of extra memory is enough for them.
bool
ImageUtil_EncodePNG(const ImageInfo *image, const PNGWriteOptions *options, DynBuf *out)
{
   PNGStreamWriter writer;
   uint8_t *row16 = NULL;
   uint8_t *data = NULL;
   uint32_t length = 0;
   uint32_t bpp = image->bpp;

   DynBuf_Init(out);
   if ((bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) || image->pixels == NULL ||
       (uint64_t)image->width * (bpp / 8) > image->bytesPerLine) {
      return false;
   }
   if (bpp == 16) {
      row16 = (uint8_t *)malloc((size_t)image->width * 3);
      if (row16 == NULL) {
         DynBuf_Destroy(out);
         return false;
      }
   }
   if (!ImageUtil_BeginPNG(&writer, image->width, image->height, bpp == 16 ? 24 : bpp,
                           image->palette, image->numColors, options)) {
      free(row16);
      DynBuf_Destroy(out);
      return false;
   }
   for (uint32_t y = 0; y < image->height; y++) {
      uint32_t r = (image->flags & IMAGE_FLAG_BOTTOM_UP) ? image->height - 1 - y : y;
      const uint8_t *src = image->pixels + (size_t)r * image->bytesPerLine;
      if (row16 != NULL) {
         Raster_ConvertPixels(row16, 0, 24, src, 0, (int)image->depth, false, NULL,
                              0, 0, 0, 0, image->width, 1);
         src = row16;
      }
      if (!ImageUtil_AddPNGRow(&writer, src)) {
         // The failed call has already released the writer, so only row16 and out are left to
         // clean up.
         free(row16);
         DynBuf_Destroy(out);
         return false;
      }
   }
   free(row16);
   if (!ImageUtil_FinishPNG(&writer, &data, &length)) {
      DynBuf_Destroy(out);
      return false;
   }
   // data is not freed here: after this call the buffer is responsible for it.
   DynBuf_Attach(out, length, data);
   return true;
}
