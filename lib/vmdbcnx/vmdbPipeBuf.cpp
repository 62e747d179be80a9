/*
 * vmdbPipeBuf.cpp --
 *
 *    VmdbPipeBuf: the byte buffer on each side of a pipe stream. The
 *    sending side appends tokens and message ends; the receiving side is
 *    fed what the descriptor gave and hands out one token at a time. The
 *    framing is drawn in vmdbPipe.h.
 *
 *    Everything the receiving side parses came from another process, so
 *    every length is checked against what is really buffered before a
 *    byte is copied or a block allocated.
 */
#include "vmdbPipe.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "vm_assert.h"
#include "strutil.h"

#define VMDBPIPEBUF_MIN_SIZE 1024
#define VMDBPIPEBUF_STEP 65536

/* The zlib build this was written against; a peer must use the same. */
#define VMDBPIPEBUF_ZLIB_VERSION "1.2.13"
static_assert(sizeof(z_stream) == 112, "zlib stream record size");


static size_t
VmdbPipeBufSizeFor(size_t needed)
{
   if (needed <= VMDBPIPEBUF_MIN_SIZE) {
      return VMDBPIPEBUF_MIN_SIZE;
   }
   if (needed < VMDBPIPEBUF_STEP) {
      size_t size = VMDBPIPEBUF_MIN_SIZE;
      while (size < needed) {
         size *= 2;
      }
      return size;
   }
   if (needed > SIZE_MAX - (VMDBPIPEBUF_STEP - 1)) {
      return 0;
   }
   return (needed + VMDBPIPEBUF_STEP - 1) / VMDBPIPEBUF_STEP * VMDBPIPEBUF_STEP;
}


static void
VmdbPipeBufSetWindow(VmdbPipeBuf *buf)
{
   size_t room = buf->capacity - buf->used;

   buf->zstream.next_out = buf->data + buf->used;
   buf->zstream.avail_out = room > UINT_MAX ? UINT_MAX : (uInt)room;
}


bool
VmdbPipeBuf_Grow(VmdbPipeBuf *buf, size_t needed)
{
   size_t size = VmdbPipeBufSizeFor(needed);
   uint8_t *data;

   if (size == 0) {
      return false;
   }
   if (size == buf->capacity) {
      return true;
   }
   data = (uint8_t *)realloc(buf->data, size);
   if (data == NULL) {
      return false;
   }
   buf->data = data;
   buf->capacity = size;
   return true;
}


bool
VmdbPipeBuf_Reset(VmdbPipeBuf *buf, size_t readPos, size_t length)
{
   VERIFY(readPos <= length);
   if (length == SIZE_MAX || !VmdbPipeBuf_Grow(buf, length + 1)) {
      return false;
   }
   buf->used = length;
   buf->readPos = readPos;
   if (readPos == length) {
      buf->appended = 0;
   }
   VmdbPipeBufSetWindow(buf);
   return true;
}


VmdbPipeBuf *
VmdbPipeBuf_New(bool isWriter, bool compressed)
{
   VmdbPipeBuf *buf = (VmdbPipeBuf *)calloc(1, sizeof *buf);

   if (buf == NULL) {
      return NULL;
   }
   if (!VmdbPipeBuf_Reset(buf, 0, 0)) {
      free(buf);
      return NULL;
   }
   buf->isWriter = isWriter;
   buf->compressed = compressed;
   if (compressed) {
      int rc;

      if (isWriter) {
         rc = deflateInit2_(&buf->zstream, 1, Z_DEFLATED, 9, 1, Z_DEFAULT_STRATEGY,
                            VMDBPIPEBUF_ZLIB_VERSION, (int)sizeof(z_stream));
      } else {
         rc = inflateInit2_(&buf->zstream, 11, VMDBPIPEBUF_ZLIB_VERSION,
                            (int)sizeof(z_stream));
      }
      if (rc != Z_OK) {
         free(buf->data);
         free(buf);
         return NULL;
      }
      VmdbPipeBufSetWindow(buf);
   }
   return buf;
}


void
VmdbPipeBuf_Free(VmdbPipeBuf *buf)
{
   if (buf == NULL) {
      return;
   }
   if (buf->compressed) {
      if (buf->isWriter) {
         deflateEnd(&buf->zstream);
      } else {
         inflateEnd(&buf->zstream);
      }
   }
   free(buf->data);
   free(buf);
}


static VmdbError
VmdbPipeBufAppendCompressed(VmdbPipeBuf *buf, const void *bytes, size_t length,
                            bool endOfMessage)
{
   z_stream *zs = &buf->zstream;

   /* avail_in is 32 bits wide; no token comes near that. */
   if (length > UINT_MAX) {
      return VMDB_E_NOMEM;
   }
   zs->next_in = (Bytef *)bytes;
   zs->avail_in = (uInt)length;
   buf->appended += length;

   for (;;) {
      int rc;
      size_t before;

      if (zs->avail_out == 0) {
         if (length > SIZE_MAX - buf->used ||
             !VmdbPipeBuf_Grow(buf, buf->used + length)) {
            return VMDB_E_NOMEM;
         }
         VmdbPipeBufSetWindow(buf);
         if (zs->avail_out == 0) {
            /* The growth rule gave no room: ask for one block more. */
            if (!VmdbPipeBuf_Grow(buf, buf->capacity + 1)) {
               return VMDB_E_NOMEM;
            }
            VmdbPipeBufSetWindow(buf);
         }
      }
      before = zs->avail_out;
      if (buf->isWriter) {
         rc = deflate(zs, endOfMessage ? Z_SYNC_FLUSH : Z_NO_FLUSH);
      } else {
         rc = inflate(zs, Z_NO_FLUSH);
         if (rc == Z_STREAM_END) {
            rc = Z_OK;
         }
      }
      buf->used += before - zs->avail_out;
      /*
       * No progress with all input taken only means zlib had nothing
       * more to give; that is completion, not a failure.
       */
      if (rc == Z_BUF_ERROR && zs->avail_in == 0) {
         rc = Z_OK;
      }
      if (rc != Z_OK) {
         return VMDB_E_PIPE_WRITE;
      }
      if (zs->avail_in == 0 && zs->avail_out != 0) {
         return VMDB_S_OK;
      }
   }
}


VmdbError
VmdbPipeBuf_Append(VmdbPipeBuf *buf, const void *bytes, size_t length,
                   bool endOfMessage)
{
   if (length == 0) {
      return VMDB_S_OK;
   }
   if (buf->compressed) {
      return VmdbPipeBufAppendCompressed(buf, bytes, length, endOfMessage);
   }
   if (buf->capacity - buf->used < length) {
      if (length > SIZE_MAX - buf->used ||
          !VmdbPipeBuf_Grow(buf, buf->used + length)) {
         return VMDB_E_NOMEM;
      }
   }
   memcpy(buf->data + buf->used, bytes, length);
   buf->appended += length;
   buf->used += length;
   return VMDB_S_OK;
}


VmdbError
VmdbPipeBuf_WriteStr(VmdbPipeBuf *buf, const char *str)
{
   static const char hex[] = "0123456789abcdef";
   size_t len = str != NULL ? strlen(str) : 0;
   char prefix[20];
   size_t n = sizeof prefix;
   size_t v = len;
   VmdbError err;

   /* "%x " by hand: this runs for every token sent. */
   prefix[--n] = ' ';
   do {
      prefix[--n] = hex[v & 0xf];
      v >>= 4;
   } while (v != 0);
   err = VmdbPipeBuf_Append(buf, prefix + n, sizeof prefix - n, false);

   if (err == VMDB_S_OK) {
      err = VmdbPipeBuf_Append(buf, str, len, false);
   }
   return err;
}


VmdbError
VmdbPipeBuf_EndMessage(VmdbPipeBuf *buf)
{
   static const uint8_t nul = 0;

   return VmdbPipeBuf_Append(buf, &nul, 1, true);
}


VmdbError
VmdbPipeBuf_Feed(VmdbPipeBuf *buf, const void *bytes, size_t length)
{
   size_t start = buf->used;
   VmdbError err = VmdbPipeBuf_Append(buf, bytes, length, false);

   if (err != VMDB_S_OK) {
      return err;
   }
   if (memchr(buf->data + start, 0, buf->used - start) != NULL) {
      return 0;
   }
   if (buf->used == buf->capacity) {
      /* Keep one byte behind the data; failure only costs that slack. */
      (void)VmdbPipeBuf_Grow(buf, buf->used + 1);
   }
   return 1;
}




static bool
VmdbPipeBufIsSpace(uint8_t c)
{
   return c == ' ' || (c >= '\t' && c <= '\r');
}


/*
 * The length prefix at p[i..end) the way strtol reads it in base 16:
 * blanks, a sign, "0x", hex digits, then the one blank the writer puts.
 * Returns 0 with the value (held at UINT64_MAX past 64 bits) and the
 * index of the token's first byte, 1 when the bytes end inside the
 * prefix, -1 when it is malformed.
 */
static int
VmdbPipeBufParsePrefix(const uint8_t *p, size_t i, size_t end, uint64_t *valueOut, size_t *bodyOut)
{
   bool negative = false;
   uint64_t value = 0;
   size_t digits = 0;

   while (i < end && VmdbPipeBufIsSpace(p[i])) {
      i++;
   }
   if (i < end && (p[i] == '+' || p[i] == '-')) {
      negative = p[i] == '-';
      i++;
   }
   if (i + 2 < end && p[i] == '0' && (p[i + 1] == 'x' || p[i + 1] == 'X') &&
       StrUtil_HexDigitValue((unsigned char)p[i + 2]) >= 0) {
      i += 2;
   }
   while (i < end && StrUtil_HexDigitValue((unsigned char)p[i]) >= 0) {
      uint64_t digit = (uint64_t)StrUtil_HexDigitValue((unsigned char)p[i]);
      value = value > (UINT64_MAX - digit) / 16 ? UINT64_MAX : value * 16 + digit;
      digits++;
      i++;
   }
   if (i >= end) {
      return 1;
   }
   if (digits == 0 || (negative && value != 0) || p[i] != ' ') {
      return -1;
   }
   *valueOut = value;
   *bodyOut = i + 1;
   return 0;
}


/*
 * Parses the length prefix at readPos the way strtol does in base 16, but
 * bounded by the buffered bytes and at full width. The token it announces
 * must lie in the buffer with at least one byte behind it (the next token
 * or the message's NUL), and must hold no NUL: a NUL ends the message, so
 * a token that reaches over it is malformed.
 *
 * Returns 0 with the token's length and the index of its first byte, -32
 * for a prefix that does not parse or a length that overruns the buffer,
 * -29 for a NUL inside the token.
 */
static VmdbError
VmdbPipeBufParseLength(const VmdbPipeBuf *buf, size_t *lengthOut, size_t *bodyOut)
{
   const uint8_t *p = buf->data;
   size_t end = buf->used;
   size_t i;
   uint64_t value = 0;

   if (VmdbPipeBufParsePrefix(p, buf->readPos, end, &value, &i) != 0 ||
       value > (uint64_t)INT32_MAX) {
      return VMDB_E_PIPE_READ;
   }
   /* The token's bytes and one byte after them must be buffered. */
   if (value >= end - i) {
      return VMDB_E_PIPE_READ;
   }
   if (memchr(p + i, 0, (size_t)value) != NULL) {
      return VMDB_E_PIPE_BAD_TOKEN;
   }
   *lengthOut = (size_t)value;
   *bodyOut = i;
   return VMDB_S_OK;
}


bool
VmdbPipeBuf_PendingClaim(const VmdbPipeBuf *buf, size_t *scanned, uint64_t *claim)
{
   const uint8_t *p = buf->data;
   size_t end = buf->used;

   for (;;) {
      size_t at = buf->readPos + *scanned;
      size_t body;
      uint64_t value;

      if (at >= end || VmdbPipeBufParsePrefix(p, at, end, &value, &body) != 0) {
         return false;
      }
      if (value > end - body) {
         *claim = value;
         return true;
      }
      *scanned = body + (size_t)value - buf->readPos;
   }
}


/* VmdbPipeBufParseLength for a reader: a token that does not parse is logged under who. */
static VmdbError
VmdbPipeBufParseToken(const VmdbPipeBuf *buf, const char *who, size_t *lengthOut,
                      size_t *bodyOut)
{
   VmdbError err = VmdbPipeBufParseLength(buf, lengthOut, bodyOut);

   if (err == VMDB_E_PIPE_READ) {
      Log_Warning("%s: Couldn't parse the string\n", who);
   }
   return err;
}


VmdbError
VmdbPipeBuf_ReadStr(VmdbPipeBuf *buf, char *dst, size_t dstSize)
{
   size_t length;
   size_t body;
   VmdbError err = VmdbPipeBufParseToken(buf, "VmdbPipeBuf_ReadStr", &length, &body);

   if (err != VMDB_S_OK) {
      return err;
   }
   if (length >= dstSize) {
      return VMDB_E_BUFFER_TOO_SMALL;
   }
   buf->readPos = body;
   return VmdbPipeBuf_Consume(buf, dst, length);
}


VmdbError
VmdbPipeBuf_AllocReadStr(VmdbPipeBuf *buf, MemPool *pool, char **out)
{
   size_t length;
   size_t body;
   char *str = NULL;
   VmdbError err = VmdbPipeBufParseToken(buf, "VmdbPipeBuf_AllocReadStr", &length, &body);

   *out = NULL;
   if (err != VMDB_S_OK) {
      return err;
   }
   if (length != 0) {
      str = (char *)pool->Alloc(pool, length + 1);
      if (str == NULL) {
         return VMDB_E_NOMEM;
      }
   }
   buf->readPos = body;
   err = VmdbPipeBuf_Consume(buf, str, length);
   if (err < 0) {
      if (str != NULL) {
         pool->Free(pool, str);
      }
      return err;
   }
   *out = str;
   return err;
}


VmdbError
VmdbPipeBuf_Consume(VmdbPipeBuf *buf, char *dst, size_t length)
{
   size_t rest;
   size_t from;

   if (length >= buf->used - buf->readPos) {
      return VMDB_E_PIPE_READ;
   }
   if (dst != NULL) {
      memcpy(dst, buf->data + buf->readPos, length);
      dst[length] = '\0';
   }
   buf->readPos += length;
   if (buf->data[buf->readPos] != 0) {
      return 0;
   }

   /* The message has ended: what follows its NUL moves to the front. */
   from = buf->readPos + 1;
   rest = buf->used - from;
   memmove(buf->data, buf->data + from, rest);
   if (!VmdbPipeBuf_Reset(buf, 0, rest)) {
      /* Shrinking failed; the block still holds the moved bytes. */
      buf->used = rest;
      buf->readPos = 0;
      if (rest == 0) {
         buf->appended = 0;
      }
      VmdbPipeBufSetWindow(buf);
   }
   return memchr(buf->data, 0, rest) != NULL ? 0 : 1;
}


uint8_t *
VmdbPipeBuf_GetUnread(VmdbPipeBuf *buf)
{
   return buf->data + buf->readPos;
}


int
VmdbPipeBuf_GetUnreadLen(const VmdbPipeBuf *buf)
{
   size_t len = buf->used - buf->readPos;

   return len > INT_MAX ? INT_MAX : (int)len;
}


void
VmdbPipeBuf_Advance(VmdbPipeBuf *buf, size_t count)
{
   VERIFY(count <= buf->used - buf->readPos);
   buf->readPos += count;
}


bool
VmdbPipeBuf_IsEmpty(const VmdbPipeBuf *buf)
{
   return buf->appended == 0;
}
