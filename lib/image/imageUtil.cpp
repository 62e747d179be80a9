/*
 * imageUtil.cpp --
 *
 *    Whole-image operations on ImageInfo records: encoding into files (PNG
 *    or BMP), reading PNG files, placing several images into one, cropping
 *    and scaling, premultiplying alpha. Sizes derived from image sizes and
 *    screen positions are computed in 64 bits and refused when a row or a
 *    buffer would not fit in 32 bits, so that no allocation comes out
 *    smaller than the copies into it.
 *
 *    BMP file (little-endian):
 *       0   2  "BM"                    14   4  40 (header size)
 *       2   4  file size               18   4  width
 *       6   4  0 (two reserved words)  22   4  height (rows bottom-up)
 *       10  4  pixel offset            26   2  1 plane, 28 2 bit count
 *       30  4  0 (no compression)      34   4  image size
 *       38  8  0 (resolution)          46   4  colours used, 50 4 0
 *       54     palette (4 bytes a colour), then rows padded to 4 bytes
 */
#include <stdlib.h>
#include <string.h>

#include "dynbuf.h"
#include "fileIO.h"
#include "imageUtil.h"
#include "log.h"
#include "raster.h"
#include "rect.h"
#include "vm_assert.h"

bool
ImageUtilWriteBuf(const DynBuf *buffer, const char *path)
{
   FileIODescriptor fd;
   FileIOResult res;
   size_t size = DynBuf_GetSize(buffer);
   size_t written = 0;
   bool ok = false;

   FileIO_Invalidate(&fd);
   res = FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_CREATE_EMPTY);
   if (!FILEIO_IsSuccess(res)) {
      Log_Info("%s: Failed open file '%s': %s (%d)\n", __FUNCTION__, path,
               FileIO_ErrorText(res), (int)res);
      return false;
   }
   res = FileIO_Write(&fd, DynBuf_Get(buffer), size, &written);
   if (!FILEIO_IsSuccess(res)) {
      Log_Info("%s: Failed to write file '%s': %s (%d)\n", __FUNCTION__, path,
               FileIO_ErrorText(res), (int)res);
   } else if (written != size) {
      Log_Info("%s: Wrong number of image bytes written to '%s': %s (%d)\n", __FUNCTION__,
               path, FileIO_ErrorText(FILEIO_SUCCESS), 0);
   } else {
      ok = true;
   }
   FileIO_Close(&fd);
   return ok;
}

bool
ImageUtil_ReadPNGFile(ImageInfo *image, const char *path, uint32_t flags)
{
   FileIODescriptor fd;
   size_t actual = 0;

   // Cleared before anything can fail, so pixels is NULL on the early failures and a caller may
   // pass the record to ImageUtil_FreeImage whatever the result.
   memset(image, 0, sizeof *image);
   FileIO_Invalidate(&fd);
   if (!FILEIO_IsSuccess(FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN))) {
      return false;
   }
   int64_t size = FileIO_GetSize(&fd);
   if (size < 0) {
      FileIO_Close(&fd);
      return false;
   }
   // An empty file gets a one-byte block, since an allocation of zero bytes may return NULL and
   // look like a lack of memory. The decoder then refuses the length of 0.
   uint8_t *buf = (uint8_t *)calloc(1, size > 0 ? (size_t)size : 1);
   if (buf == NULL) {
      FileIO_Close(&fd);
      return false;
   }
   FileIOResult res = FileIO_Read(&fd, buf, (size_t)size, &actual);
   FileIO_Close(&fd);

   // The decoder runs only on a complete read. When it fails after allocating, the pixels stay in
   // the record, and freeing them is up to the caller, as ImageUtil_ReadPNGFileAs32 does.
   bool ok = FILEIO_IsSuccess(res) && actual == (size_t)size &&
             ImageUtil_ReadPNGBuffer(image, buf, actual, flags);
   free(buf);
   return ok;
}

// The caller's encode call stands in the argument list, so it has filled the buffer before this
// body runs. A failed encode skips the write, so no file is created or emptied for it.
static bool
ImageUtilWriteEncoded(DynBuf *buf, bool encoded, const char *path)
{
   bool ok = encoded && ImageUtilWriteBuf(buf, path);
   DynBuf_Destroy(buf);
   return ok;
}

/*
 * Encodes into a buffer and writes that out; the buffer is destroyed
 * either way. Screenshots are opaque, so PNG files are written without
 * alpha. Only the two formats exist.
 */
bool
ImageUtil_WriteFile(const ImageInfo *image, const char *path, int format)
{
   DynBuf buf;
   PNGWriteOptions options = {};

   switch (format) {
   case IMAGE_FILE_PNG:
      options.stripAlpha = true;
      return ImageUtilWriteEncoded(&buf, ImageUtil_EncodePNG(image, &options, &buf), path);
   case IMAGE_FILE_BMP:
      return ImageUtilWriteEncoded(&buf, ImageUtil_EncodeBMP(image, &buf), path);
   default:
      NOT_IMPLEMENTED();
   }
}

bool
ImageUtil_WritePNGFile(const ImageInfo *image, const char *path,
                       const PNGWriteOptions *options)
{
   DynBuf buf;
   return ImageUtilWriteEncoded(&buf, ImageUtil_EncodePNG(image, options, &buf), path);
}

static void
ImageUtilPut16(uint8_t *p, uint16_t v)
{
   p[0] = (uint8_t)v;
   p[1] = (uint8_t)(v >> 8);
}

static void
ImageUtilPut32(uint8_t *p, uint32_t v)
{
   ImageUtilPut16(p, (uint16_t)v);
   ImageUtilPut16(p + 2, (uint16_t)(v >> 16));
}

// Builds header, palette and pixels apart and appends them in file order. Images of up to 8 bits a
// pixel keep their indexes and palette; 16- and 32-bit ones are turned into 24-bit rows, so alpha
// is dropped.
bool
ImageUtil_EncodeBMP(const ImageInfo *image, DynBuf *out)
{
   uint8_t header[54];
   uint32_t bitCount = image->bpp <= 8 ? image->bpp : 24;
   uint32_t numColors = image->bpp <= 8 ? (image->numColors > 256 ? 256 : image->numColors) : 0;
   uint64_t paletteBytes = (uint64_t)numColors * 4;
   // Bits are rounded up to whole 32-bit words: 3 pixels at 24 bits are 72, and (72 + 31) / 32 = 3
   // words, or 12 bytes. Two such rows make a file of 54 + 24 = 78 bytes.
   uint64_t rowBytes = ((uint64_t)image->width * bitCount + 31) / 32 * 4;
   uint64_t imageSize = rowBytes * image->height;
   uint64_t fileSize = 54 + paletteBytes + imageSize;

   // Initialised before the checks, because ImageUtilWriteEncoded destroys the buffer even when
   // the image is refused.
   DynBuf_Init(out);
   // Width and height are signed in the file format, hence the INT32_MAX limits. The last test
   // makes sure that a source row holds the bytes the loop below reads; at 1 bit, 9 pixels need (9
   // + 7) / 8 = 2.
   if (image->bpp == 0 || (image->bpp > 8 && image->bpp != 16 && image->bpp != 24 &&
                           image->bpp != 32) ||
       (image->pixels == NULL && imageSize != 0) || fileSize > UINT32_MAX ||
       image->width > INT32_MAX || image->height > INT32_MAX ||
       ((uint64_t)image->width * image->bpp + 7) / 8 > image->bytesPerLine) {
      return false;
   }

   memset(header, 0, sizeof header);
   ImageUtilPut16(header + 0, 19778);   /* "BM" */
   ImageUtilPut32(header + 2, (uint32_t)fileSize);
   ImageUtilPut32(header + 10, (uint32_t)(54 + paletteBytes));
   ImageUtilPut32(header + 14, 40);
   ImageUtilPut32(header + 18, image->width);
   ImageUtilPut32(header + 22, image->height);
   ImageUtilPut16(header + 26, 1);
   ImageUtilPut16(header + 28, (uint16_t)bitCount);
   ImageUtilPut32(header + 34, (uint32_t)imageSize);
   ImageUtilPut32(header + 46, numColors);

   // Zeroed memory, so the padding at the end of each row is 0 and no stray heap bytes reach the
   // file.
   uint8_t *pixels = (uint8_t *)calloc(1, imageSize > 0 ? imageSize : 1);
   if (pixels == NULL) {
      return false;
   }
   /* A 24-bit-depth image with 32-bit pixels converts as depth 32. */
   int srcDepth = image->bpp == 32 ? 32 : (int)image->depth;
   for (uint32_t i = 0; i < image->height; i++) {
      /* BMP rows run bottom-up. */
      uint32_t r = (image->flags & IMAGE_FLAG_BOTTOM_UP) ? i : image->height - 1 - i;
      const uint8_t *src = image->pixels + (size_t)r * image->bytesPerLine;
      uint8_t *dst = pixels + (size_t)i * rowBytes;
      if (image->bpp == 16 || image->bpp == 32) {
         Raster_ConvertPixels(dst, 0, 24, src, 0, srcDepth, false, NULL, 0, 0, 0, 0,
                              image->width, 1);
      } else {
         memcpy(dst, src, ((size_t)image->width * image->bpp + 7) / 8);
      }
   }

   bool ok = DynBuf_Append(out, header, sizeof header);
   for (uint32_t i = 0; ok && i < numColors; i++) {
      uint8_t entry[4];
      // Palette entries are 0x00RRGGBB. Written low byte first they come out as blue, green, red,
      // 0, the order the file needs: 0x00FF8000 becomes 00 80 FF 00.
      ImageUtilPut32(entry, image->palette[i] & 0x00FFFFFF);
      ok = DynBuf_Append(out, entry, sizeof entry);
   }
   ok = ok && DynBuf_Append(out, pixels, imageSize);
   free(pixels);
   if (!ok) {
      DynBuf_Destroy(out);
   }
   return ok;
}

// Accepts two kinds of decoded image: 8-bit indexed, which is widened through its palette, and
// 32-bit, which passes unchanged. A 24-bit result is refused, so the caller's flags decide whether
// an RGB or RGBA file is accepted. On failure the pixels are freed here.
bool
ImageUtil_ReadPNGFileAs32(ImageInfo *image, const char *path, uint32_t flags)
{
   if (!ImageUtil_ReadPNGFile(image, path, flags)) {
      ImageUtil_FreeImage(image);
      return false;
   }
   if (image->depth == 8 && image->bpp == 8 && image->numColors >= 1 &&
       image->numColors <= 256) {
      size_t pitch = (size_t)image->width * 4;
      uint8_t *wide = (uint8_t *)malloc(pitch * image->height);
      if (wide == NULL) {
         ImageUtil_FreeImage(image);
         return false;
      }
      Raster_ConvertIndexedTo32(wide, (uint32_t)pitch, image->pixels, image->bytesPerLine,
                                image->palette, 0, 0, 0, 0, image->width, image->height);
      // The old pixels are freed only after the conversion has read them; the record is then
      // changed to describe the new block, depth 24 in 32 bits.
      free(image->pixels);
      image->pixels = wide;
      image->depth = 24;
      image->bpp = 32;
      image->bytesPerLine = (uint32_t)pitch;
      return true;
   }
   if (image->bpp == 32 && (image->depth == 24 || image->depth == 32)) {
      return true;
   }
   /* The file decides the format, so this is a failure, not a broken invariant. */
   Log_Info("Unsupported PNG format detected: depth=%d, bpp=%d, numColors=%d\n",
            (int)image->depth, (int)image->bpp, (int)image->numColors);
   ImageUtil_FreeImage(image);
   return false;
}

// Works in two passes: the first checks that all images share one format and grows the box around
// them, the second draws each at its position relative to the box's corner. Images without pixels
// take no part in the box, but their format must still match.
bool
ImageUtil_Combine(const ImageInfo *images, const Point *positions, uint32_t count,
                  ImageInfo *out)
{
   Rect box = {0, 0, 0, 0};
   uint64_t coveredArea = 0;

   memset(out, 0, sizeof *out);
   if (count == 0) {
      return false;
   }
   const ImageInfo *first = &images[0];
   for (uint32_t i = 0; i < count; i++) {
      const ImageInfo *img = &images[i];
      if (img->depth != first->depth || img->bpp != first->bpp) {
         return false;
      }
      if (img->pixels == NULL) {
         continue;
      }
      Rect r;
      if (img->width > INT32_MAX || img->height > INT32_MAX ||
          !Rect_SetXYWH(&r, positions[i].x, positions[i].y, (int32_t)img->width,
                        (int32_t)img->height)) {
         return false;
      }
      Rect_Union(&box, &r);
      coveredArea += (uint64_t)img->width * img->height;
   }

   uint64_t width = (uint64_t)((int64_t)box.right - box.left);
   uint64_t height = (uint64_t)((int64_t)box.bottom - box.top);
   // When images don't overlap, their areas add up to the box's area only if no gap is left. Two
   // 10 x 10 images side by side give 200 of 20 x 10 = 200; corner to corner they give 200 of 20 x
   // 20 = 400, and the result goes to 32 bits so that gaps can have alpha 0.
   bool widen = coveredArea != width * height && first->bpp != 32;
   uint32_t bpp = widen ? 32 : first->bpp;
   uint32_t bytesPerPixel = bpp / 8;
   if (bytesPerPixel == 0) {
      return false;
   }
   uint64_t bytesPerLine = (width * bytesPerPixel + 3) & ~3ull;
   // The product can't wrap when it counts: bytesPerLine is tested first, and once it fits in 32
   // bits, a height below 2^32 keeps the product within 64.
   uint64_t total = bytesPerLine * height;
   if (bytesPerLine > UINT32_MAX || total > UINT32_MAX) {
      return false;
   }
   uint8_t *pixels = (uint8_t *)calloc(1, total > 0 ? total : 1);
   if (pixels == NULL) {
      return false;
   }

   for (uint32_t i = 0; i < count; i++) {
      const ImageInfo *img = &images[i];
      if (img->pixels == NULL) {
         continue;
      }
      // Positions may be negative: an image at x = -5 in a box whose left is -20 lands in column
      // 15. The 64-bit arithmetic keeps the difference from overflowing.
      uint32_t dx = (uint32_t)((int64_t)positions[i].x - box.left);
      uint32_t dy = (uint32_t)((int64_t)positions[i].y - box.top);
      if (widen) {
         Raster_ConvertPixels(pixels, (uint32_t)bytesPerLine, 32, img->pixels,
                              img->bytesPerLine, (int)first->depth, false, NULL, 0, 0, dx,
                              dy, img->width, img->height);
         // The zeroed background has alpha 0, so the drawn areas are set to 0xFF to tell them from
         // the gaps.
         Raster_SetAlpha(pixels, (uint32_t)bytesPerLine, 0xFF, dx, dy, img->width,
                         img->height);
      } else {
         Raster_CopyRect(pixels, (uint32_t)bytesPerLine, img->pixels, img->bytesPerLine,
                         bytesPerPixel, 0, 0, dx, dy, img->width, img->height);
      }
   }

   out->width = (uint32_t)width;
   out->height = (uint32_t)height;
   out->depth = widen ? 24 : first->depth;
   out->bpp = bpp;
   out->bytesPerLine = (uint32_t)bytesPerLine;
   out->pixels = pixels;
   return true;
}

// A bottomRight value of -1 means the image's own edge, and a dstRect size of -1 is derived from
// the crop. Only 32-bit images are taken, and out stays zeroed on failure.
bool
ImageUtil_CropAndScale(const ImageInfo *image, const Point *topLeft,
                       const Point *bottomRight, const Rect *dstRect, ImageInfo *out)
{
   memset(out, 0, sizeof *out);
   if (image->bpp != 32 || image->pixels == NULL || image->width > INT32_MAX ||
       image->height > INT32_MAX) {
      return false;
   }
   int64_t right = bottomRight->x == -1 ? (int64_t)image->width : bottomRight->x;
   int64_t bottom = bottomRight->y == -1 ? (int64_t)image->height : bottomRight->y;
   if (topLeft->x < 0 || topLeft->y < 0 || right <= topLeft->x || bottom <= topLeft->y ||
       right > image->width || bottom > image->height) {
      return false;
   }
   int64_t cropW = right - topLeft->x;
   int64_t cropH = bottom - topLeft->y;

   if (dstRect->left != 0 || dstRect->top != 0 || dstRect->right == 0 ||
       dstRect->bottom == 0) {
      return false;
   }
   int64_t w = dstRect->right;
   int64_t h = dstRect->bottom;
   if (w == -1 && h == -1) {
      w = cropW;
      h = cropH;
   } else if (w == -1) {
      // Keeps the crop's proportions: a 200 x 100 crop with h = 50 gives w = 200 * 50 / 100 = 100.
      // The division rounds down, so in the branch below a 1000 x 1 crop with w = 10 gets h = 0
      // and is then refused.
      w = cropW * h / cropH;
   } else if (h == -1) {
      h = w * cropH / cropW;
   }
   if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) {
      return false;
   }
   uint64_t pitch = (uint64_t)w * 4;
   uint64_t total = pitch * (uint64_t)h;
   if (pitch > UINT32_MAX || total > UINT32_MAX) {
      return false;
   }
   uint8_t *pixels = (uint8_t *)malloc(total);
   if (pixels == NULL) {
      return false;
   }

   if (w == cropW && h == cropH) {
      Raster_CopyRect(pixels, (uint32_t)pitch, image->pixels, image->bytesPerLine, 4,
                      (uint32_t)topLeft->x, (uint32_t)topLeft->y, 0, 0, (uint32_t)w,
                      (uint32_t)h);
   } else {
      Rect dst = {0, 0, (int32_t)w, (int32_t)h};
      Rect src = {topLeft->x, topLeft->y, (int32_t)right, (int32_t)bottom};
      Raster_ScaleRect(pixels, (uint32_t)pitch, &dst, &dst, image->pixels,
                       image->bytesPerLine, &src, RASTER_SCALE_FILTER);
   }

   out->width = (uint32_t)w;
   out->height = (uint32_t)h;
   out->depth = image->depth;
   out->bpp = image->bpp;
   out->bytesPerLine = (uint32_t)pitch;
   out->pixels = pixels;
   return true;
}

// Changes the pixels in place and leaves alpha as it is. A second run would darken translucent
// pixels again, so call it once per image.
void
ImageUtil_PremultiplyAlpha(ImageInfo *image)
{
   if (image->bpp < 32 || image->pixels == NULL) {
      return;
   }
   uint32_t bytesPerPixel = image->bpp / 8;
   for (uint32_t y = 0; y < image->height; y++) {
      uint8_t *p = image->pixels + (size_t)y * image->bytesPerLine;
      for (uint32_t x = 0; x < image->width; x++, p += bytesPerPixel) {
         uint32_t a = p[3];
         // Rounds down: 200 at alpha 128 gives 200 * 128 / 255 = 100. Alpha 255 keeps the value
         // and alpha 0 makes it 0.
         p[0] = (uint8_t)(p[0] * a / 255);
         p[1] = (uint8_t)(p[1] * a / 255);
         p[2] = (uint8_t)(p[2] * a / 255);
      }
   }
}
