/*
 * qvncDecodeTight.cpp --
 *
 *    The decoder's reader for the Tight-style encodings it advertises,
 *    TightPNGRect and JpegRect. Images are decoded
 *    straight into the decoder's pixel target. Runs inside the decoder's
 *    continuations, under the client's lock.
 *
 *    After the 12-byte rectangle header:
 *      12      control byte
 *      fill (0x80):  13 red, 14 green, 15 blue; 16 bytes in all
 *      images:       13 compact length, 1-3 bytes (7 + 7 + 8 bits,
 *                    a set top bit announces the next byte), then
 *                    exactly that many bytes of image data
 *
 *    control  form
 *    0x80     solid fill
 *    0x90     JPEG
 *    0xA0     PNG
 *    0xB0     JPEG whose header is difference-coded
 *    0xC0     JPEG compressed with zlib
 *    0xD0     JPEG compressed with zlib, header difference-coded
 *
 *    JpegRect allows only the JPEG forms; TightPNGRect takes every byte
 *    and reads one outside the table as JPEG.
 *
 *    The zlib stream and the cached JPEG header live for the whole
 *    connection: servers rely on both across rectangles.
 *
 *    libjpeg and libpng report errors by long jumps. The functions that
 *    set the jump points hold no C++ objects with destructors, and what
 *    they touch after a jump is not changed between setjmp and the jump.
 */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>
#include <png.h>

#include "log.h"
#include "qvncDecodeInt.h"
#include "raster.h"

namespace {

struct TightJpegError {
   jpeg_error_mgr pub;
   jmp_buf jump;
};

} // namespace

struct QVNCDecodeTightState {
   jpeg_decompress_struct jpeg;
   TightJpegError error;
   jpeg_source_mgr source;
   bool jpegReady;
   z_stream zlib;
   bool zlibReady;
   bool zlibForm;
   bool inflateFailed;
   /* What the source hands out: the rebuilt header first, then the pending input. */
   const uint8_t *header;
   uint32_t headerCount;
   const uint8_t *pending;
   uint32_t pendingCount;
   uint8_t inflateOut[QVNC_TIGHT_INFLATE_CHUNK];
};

/* ---- the JPEG library's hooks ---- */

static void
QVNCDecodeTightJpegErrorExit(j_common_ptr cinfo)
{
   /* The library's own exit would end the program; corrupt data ends the rectangle. */
   TightJpegError *e = reinterpret_cast<TightJpegError *>(cinfo->err);
   longjmp(e->jump, 1);
}

static void
QVNCDecodeTightJpegOutput(j_common_ptr cinfo)
{
   char text[JMSG_LENGTH_MAX];
   cinfo->err->format_message(cinfo, text);
   QVNCDecodeLogExtra("QVNCDecodeTightRect: libjpeg: %s\n", text);
}

static QVNCDecodeTightState *
QVNCDecodeTightFromJpeg(j_decompress_ptr cinfo)
{
   return static_cast<QVNCDecodeTightState *>(cinfo->client_data);
}

/* Inflates the next chunk of the rectangle's data into the pending input. */
static bool
QVNCDecodeTightInflateChunk(QVNCDecodeTightState *t)
{
   t->zlib.next_out = t->inflateOut;
   t->zlib.avail_out = sizeof t->inflateOut;
   int zr = t->zlib.avail_in == 0 ? Z_BUF_ERROR : inflate(&t->zlib, Z_SYNC_FLUSH);
   if (zr != Z_OK && zr != Z_BUF_ERROR && zr != Z_STREAM_END) {
      Log_Warning("QVNCDecodeTightRect: Error inflating JPEG data: (%d) %s\n", zr,
                  t->zlib.msg != nullptr ? t->zlib.msg : "");
      t->inflateFailed = true;
      t->pendingCount = 0;
      return false;
   }
   t->pending = t->inflateOut;
   t->pendingCount = (uint32_t)(sizeof t->inflateOut - t->zlib.avail_out);
   return true;
}

static void
QVNCDecodeTightSourceInit(j_decompress_ptr)
{
}

static void
QVNCDecodeTightSourceTerm(j_decompress_ptr)
{
}

static boolean
QVNCDecodeTightSourceFill(j_decompress_ptr cinfo)
{
   QVNCDecodeTightState *t = QVNCDecodeTightFromJpeg(cinfo);
   if (t->headerCount != 0) {
      cinfo->src->next_input_byte = t->header;
      cinfo->src->bytes_in_buffer = t->headerCount;
      t->headerCount = 0;
      return TRUE;
   }
   if (t->pendingCount == 0 && t->zlibForm && !t->inflateFailed) {
      QVNCDecodeTightInflateChunk(t);
   }
   cinfo->src->next_input_byte = t->pending;
   cinfo->src->bytes_in_buffer = t->pendingCount;
   t->pendingCount = 0;
   /* No data is a suspension: the scanline read that needed it fails. */
   return cinfo->src->bytes_in_buffer != 0 ? TRUE : FALSE;
}

static void
QVNCDecodeTightSourceSkip(j_decompress_ptr cinfo, long count)
{
   jpeg_source_mgr *src = cinfo->src;
   while (count > 0) {
      if (src->bytes_in_buffer == 0 && !QVNCDecodeTightSourceFill(cinfo)) {
         return;
      }
      size_t step = (size_t)count < src->bytes_in_buffer ? (size_t)count : src->bytes_in_buffer;
      src->next_input_byte += step;
      src->bytes_in_buffer -= step;
      count -= (long)step;
   }
}

/* ---- state ---- */

static QVNCResult
QVNCDecodeTightCreate(QVNCDecoder *d)
{
   QVNCDecodeTightState *t = static_cast<QVNCDecodeTightState *>(calloc(1, sizeof *t));
   if (t == nullptr) {
      return QVNC_OUT_OF_MEMORY;
   }
   t->jpeg.err = jpeg_std_error(&t->error.pub);
   t->error.pub.error_exit = QVNCDecodeTightJpegErrorExit;
   t->error.pub.output_message = QVNCDecodeTightJpegOutput;
   if (setjmp(t->error.jump) != 0) {
      /* Only the allocation of the decompressor can fail here. */
      free(t);
      return QVNC_OUT_OF_MEMORY;
   }
   jpeg_create_decompress(&t->jpeg);
   t->jpegReady = true;
   t->jpeg.client_data = t;
   t->source.init_source = QVNCDecodeTightSourceInit;
   t->source.fill_input_buffer = QVNCDecodeTightSourceFill;
   t->source.skip_input_data = QVNCDecodeTightSourceSkip;
   t->source.resync_to_restart = jpeg_resync_to_restart;
   t->source.term_source = QVNCDecodeTightSourceTerm;
   t->jpeg.src = &t->source;
   if (inflateInit2(&t->zlib, 15) != Z_OK) {
      jpeg_destroy_decompress(&t->jpeg);
      free(t);
      return QVNC_OUT_OF_MEMORY;
   }
   t->zlibReady = true;
   d->tight = t;
   return QVNC_SUCCESS;
}

void
QVNCDecodeTightDestroy(QVNCDecoder *d)
{
   QVNCDecodeTightState *t = d->tight;
   if (t == nullptr) {
      return;
   }
   if (t->jpegReady) {
      jpeg_destroy_decompress(&t->jpeg);
   }
   if (t->zlibReady) {
      inflateEnd(&t->zlib);
   }
   free(t);
   d->tight = nullptr;
}

/* ---- JPEG ---- */

/*
 * Rebuilds the JPEG header from the cached one. Commands, n being the
 * bytes built so far:
 *   1 len          copy len bytes of the cached header from offset n
 *   2 len bytes    append the bytes (at least one input byte must follow)
 *   3              append what follows, up to the header's size, and end
 *   anything else  skipped
 */
static bool
QVNCDecodeTightRunHeaderScript(QVNCDecoder *d, QVNCDecodeTightState *t)
{
   const uint8_t *p = t->pending;
   uint32_t count = t->pendingCount;
   uint8_t built[QVNC_TIGHT_JPEG_HEADER_SIZE];
   uint32_t i = 0, n = 0;
   for (;;) {
      if (i >= count) {
         return false;
      }
      uint8_t command = p[i++];
      if (command == 1 || command == 2) {
         if (i >= count) {
            return false;
         }
         uint32_t len = p[i++];
         if (n + len > QVNC_TIGHT_JPEG_HEADER_SIZE) {
            return false;
         }
         if (command == 1) {
            memcpy(built + n, d->tightJpegHeader + n, len);
         } else {
            if (count - i < len + 1) {
               return false;
            }
            memcpy(built + n, p + i, len);
            i += len;
         }
         n += len;
      } else if (command == 3) {
         uint32_t take = count - i;
         if (take > QVNC_TIGHT_JPEG_HEADER_SIZE - n) {
            take = QVNC_TIGHT_JPEG_HEADER_SIZE - n;
         }
         memcpy(built + n, p + i, take);
         n += take;
         i += take;
         break;
      }
   }
   memcpy(d->tightJpegHeader, built, n);
   t->header = d->tightJpegHeader;
   t->headerCount = n;
   t->pending += i;
   t->pendingCount -= i;
   return true;
}

/* Runs the rest of a zlib-wrapped rectangle through the stream so it stays in step. */
static void
QVNCDecodeTightDrainInflate(QVNCDecodeTightState *t)
{
   while (t->zlibForm && !t->inflateFailed && t->zlib.avail_in != 0) {
      uInt before = t->zlib.avail_in;
      if (!QVNCDecodeTightInflateChunk(t) ||
          (t->zlib.avail_in == before && t->pendingCount == 0)) {
         break;
      }
   }
   t->pendingCount = 0;
}

static QVNCResult
QVNCDecodeTightJpegFail(QVNCDecoder *d, QVNCDecodeTightState *t)
{
   jpeg_abort_decompress(&t->jpeg);
   t->headerCount = 0;
   t->pendingCount = 0;
   return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
}

/* Decodes the image into the target; false when it failed (the state is left for the caller). */
static bool
QVNCDecodeTightJpegImage(QVNCDecoder *d, QVNCDecodeTightState *t)
{
   j_decompress_ptr cinfo = &t->jpeg;
   if (setjmp(t->error.jump) != 0) {
      char text[JMSG_LENGTH_MAX];
      t->error.pub.format_message(reinterpret_cast<j_common_ptr>(cinfo), text);
      Log_Warning("QVNCDecodeTightRect: JPEG error: %s\n", text);
      return false;
   }
   t->source.next_input_byte = nullptr;
   t->source.bytes_in_buffer = 0;
   if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
      Log_Warning("QVNCDecodeTightRect: JPEG header is incomplete.\n");
      return false;
   }
   cinfo->out_color_space = JCS_EXT_BGRX;
   /* Compared before decompression starts, so a huge header allocates nothing. */
   jpeg_calc_output_dimensions(cinfo);
   uint32_t bpp = (uint32_t)cinfo->output_components * 8;
   if (cinfo->output_width != d->rectWidth || cinfo->output_height != d->rectHeight ||
       bpp != d->format.bitsPerPixel) {
      Log_Warning("QVNCDecodeTightRect: JPEG dimensions do not match: output: %ux%u@%ubpp, "
                  "decoder: %ux%u@%ubpp\n",
                  (unsigned)cinfo->output_width, (unsigned)cinfo->output_height, bpp,
                  (unsigned)d->rectWidth, (unsigned)d->rectHeight,
                  (unsigned)d->format.bitsPerPixel);
      return false;
   }
   if (!jpeg_start_decompress(cinfo)) {
      Log_Warning("QVNCDecodeTightRect: JPEG data is incomplete.\n");
      return false;
   }
   for (uint32_t y = 0; y < d->rectHeight; y++) {
      JSAMPROW row = d->target->pixels + (size_t)(d->rectY + y) * d->target->stride +
                     (size_t)d->rectX * 4;
      JDIMENSION got = jpeg_read_scanlines(cinfo, &row, 1);
      if (got != 1) {
         Log_Warning("QVNCDecodeTightRect: Cannot read JPEG scanline (%d out of %d) [%d]\n",
                     (int)y, (int)d->rectHeight, t->error.pub.msg_code);
         return false;
      }
   }
   if (!jpeg_finish_decompress(cinfo)) {
      /* Every line arrived; only the end marker is missing. */
      jpeg_abort_decompress(cinfo);
   }
   return true;
}

static QVNCResult
QVNCDecodeTightJpeg(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   QVNCDecodeTightState *t = d->tight;
   const uint8_t *data = m + 13 + d->tightLengthBytes;
   uint8_t control = d->tightControl;
   t->zlibForm = control == 0xC0 || control == 0xD0;
   t->inflateFailed = false;
   t->headerCount = 0;
   if (t->zlibForm) {
      t->zlib.next_in = const_cast<uint8_t *>(data);
      t->zlib.avail_in = d->tightDataLength;
      if (!QVNCDecodeTightInflateChunk(t)) {
         return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
      }
   } else {
      t->pending = data;
      t->pendingCount = d->tightDataLength;
   }
   if (control == 0xB0 || control == 0xD0) {
      if (!QVNCDecodeTightRunHeaderScript(d, t)) {
         Log_Warning("QVNCDecodeTightRect: Cannot decode TightDiff buffer.\n");
         return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
      }
   } else {
      uint32_t n = t->pendingCount < QVNC_TIGHT_JPEG_HEADER_SIZE ? t->pendingCount
                                                                 : QVNC_TIGHT_JPEG_HEADER_SIZE;
      memcpy(d->tightJpegHeader, t->pending, n);
   }
   bool ok = QVNCDecodeTightJpegImage(d, t);
   if (!ok || t->inflateFailed) {
      return QVNCDecodeTightJpegFail(d, t);
   }
   QVNCDecodeTightDrainInflate(t);
   if (t->inflateFailed) {
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   QVNCDecodeRectDamage(d, d->rectX, d->rectY, d->rectWidth, d->rectHeight);
   return QVNCDecodeNextRect(d);
}

/* ---- PNG ---- */

namespace {

struct TightPngInput {
   const uint8_t *data;
   uint32_t length;
   uint32_t offset;
};

} // namespace

static void
QVNCDecodeTightPngError(png_structp png, png_const_charp text)
{
   QVNCDecodeLogExtra("QVNCDecodeTightRect: libpng: %s\n", text);
   png_longjmp(png, 1);
}

static void
QVNCDecodeTightPngWarning(png_structp, png_const_charp text)
{
   QVNCDecodeLogExtra("QVNCDecodeTightRect: libpng warning: %s\n", text);
}

static void
QVNCDecodeTightPngRead(png_structp png, png_bytep out, png_size_t count)
{
   TightPngInput *in = static_cast<TightPngInput *>(png_get_io_ptr(png));
   if (count > in->length - in->offset) {
      png_error(png, "read past the end of the rectangle");
   }
   memcpy(out, in->data + in->offset, count);
   in->offset += (uint32_t)count;
}

/* Decodes into the target; false after a library error. */
static bool
QVNCDecodeTightPngImage(QVNCDecoder *d, png_structp png, png_infop info, bool *sizeOk)
{
   if (setjmp(png_jmpbuf(png)) != 0) {
      return false;
   }
   png_read_info(png, info);
   png_uint_32 width, height;
   int depth, colourType, interlace;
   png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
   /* An image of another size drew outside the rectangle or left part of it stale. */
   if (width != d->rectWidth || height != d->rectHeight || d->format.bitsPerPixel != 32) {
      Log_Warning("QVNCDecodeTightRect: PNG dimensions do not match: image: %ux%u, "
                  "decoder: %ux%u@%ubpp\n",
                  (unsigned)width, (unsigned)height, (unsigned)d->rectWidth,
                  (unsigned)d->rectHeight, (unsigned)d->format.bitsPerPixel);
      *sizeOk = false;
      return true;
   }
   if (depth == 16) {
      png_set_strip_16(png);
   }
   if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) {
      png_set_expand_gray_1_2_4_to_8(png);
   }
   if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
      png_set_gray_to_rgb(png);
   }
   if (colourType == PNG_COLOR_TYPE_PALETTE) {
      png_set_palette_to_rgb(png);
   }
   if ((colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS)) {
      png_set_strip_alpha(png);
   }
   png_set_bgr(png);
   png_set_filler(png, 0xff, PNG_FILLER_AFTER);
   int passes = png_set_interlace_handling(png);
   png_read_update_info(png, info);
   if (png_get_rowbytes(png, info) != (png_size_t)width * 4) {
      png_error(png, "rows are not 32-bit BGRX");
   }
   /*
    * The rectangle lies inside the target and the image has its size, so
    * every row goes straight into the target.
    */
   for (int pass = 0; pass < passes; pass++) {
      for (uint32_t y = 0; y < height; y++) {
         png_bytep row = d->target->pixels + (size_t)(d->rectY + y) * d->target->stride +
                         (size_t)d->rectX * 4;
         png_read_row(png, row, nullptr);
      }
   }
   png_read_end(png, nullptr);
   return true;
}

static QVNCResult
QVNCDecodeTightPng(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   TightPngInput in = {m + 13 + d->tightLengthBytes, d->tightDataLength, 0};
   if (in.length < QVNC_TIGHT_PNG_MIN) {
      Log_Warning("QVNCDecodeTightRect: PNG update below minimum size.\n");
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   if (png_sig_cmp(in.data, 0, 8) != 0) {
      Log_Warning("QVNCDecodeTightRect: Trying to decode a PNG update, but the signature does "
                  "not match.\n");
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   png_structp png = png_create_read_struct("1.6.37", nullptr, QVNCDecodeTightPngError,
                                            QVNCDecodeTightPngWarning);
   if (png == nullptr) {
      Log_Info("QVNCDecodeTightRect: Failed to allocate libpng read_struct.\n");
      return QVNCDecodeFail(d, QVNC_OUT_OF_MEMORY);
   }
   png_infop info = png_create_info_struct(png);
   if (info == nullptr) {
      Log_Info("QVNCDecodeTightRect: Failed to allocate libpng info_struct.\n");
      png_destroy_read_struct(&png, nullptr, nullptr);
      return QVNCDecodeFail(d, QVNC_OUT_OF_MEMORY);
   }
   png_set_read_fn(png, &in, QVNCDecodeTightPngRead);
   bool sizeOk = true;
   bool ok = QVNCDecodeTightPngImage(d, png, info, &sizeOk);
   png_destroy_read_struct(&png, &info, nullptr);
   if (!ok) {
      Log_Warning("QVNCDecodeTightRect: libpng error\n");
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   if (!sizeOk) {
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   QVNCDecodeRectDamage(d, d->rectX, d->rectY, d->rectWidth, d->rectHeight);
   return QVNCDecodeNextRect(d);
}

/* ---- dispatch ---- */

static bool
QVNCDecodeTightControlAllowed(int32_t encoding, uint8_t control)
{
   if (encoding != QVNC_ENC_JpegRect) {
      return true;
   }
   return control == 0x90 || control == 0xB0 || control == 0xC0 || control == 0xD0;
}

QVNCResult
QVNCDecodeTightRect(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   if (!QVNCDecodeRectInBounds(d)) {
      QVNCResult r = QVNC_PROTOCOL_ERROR(d);
      Log_Info("QVNCDecodeTightRect: Error decoding TightRect\n");
      return r;
   }
   uint8_t control = m[12];
   d->tightControl = control;
   if (control != 0x80 && control != 0xA0 && d->tight == nullptr) {
      QVNCResult r = QVNCDecodeTightCreate(d);
      if (r != QVNC_SUCCESS) {
         return QVNCDecodeFail(d, r);
      }
   }
   if (!QVNCDecodeTightControlAllowed(d->rectEncoding, control)) {
      Log_Warning("QVNCDecodeTightRect: Control byte 0x%02x is not allowed in %s.\n", control,
                  QVNCUtil_EncodingName(d->rectEncoding));
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   if (control == 0x80) {
      uint32_t colour = 0xff000000u | (uint32_t)m[13] << 16 | (uint32_t)m[14] << 8 | m[15];
      if (d->rectWidth != 0 && d->rectHeight != 0) {
         Raster_FillRect(d->target->pixels, d->target->stride, d->format.bitsPerPixel / 8,
                         colour, d->rectX, d->rectY, d->rectWidth, d->rectHeight);
      }
      QVNCDecodeRectDamage(d, d->rectX, d->rectY, d->rectWidth, d->rectHeight);
      return QVNCDecodeNextRect(d);
   }
   uint32_t length = m[13] & 0x7f, lengthBytes = 1;
   if (m[13] & 0x80) {
      length |= (uint32_t)(m[14] & 0x7f) << 7;
      lengthBytes = 2;
      if (m[14] & 0x80) {
         length |= (uint32_t)m[15] << 14;
         lengthBytes = 3;
      }
   }
   /* The 16 bytes read so far must all belong to the rectangle. */
   if (length + lengthBytes < 3) {
      Log_Warning("QVNCDecodeTightRect: Compact length of %u is too short.\n", length);
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   d->tightLengthBytes = lengthBytes;
   d->tightDataLength = length;
   QVNCDecodeReadMore(d, control == 0xA0 ? QVNCDecodeTightPng : QVNCDecodeTightJpeg,
                      13 + lengthBytes + length);
   return QVNC_SUCCESS;
}
