/*
 * escape.cpp --
 *
 *    Escaping and unescaping of byte strings, shell and BRE quoting, and
 *    the stdio line reader. Every result is built in a DynBuf, ended with
 *    a NUL and trimmed; out of memory gives NULL and leaks nothing.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "dynbuf.h"
#include "escape.h"
#include "strutil.h"

static const char escapeHexDigits[] = "0123456789ABCDEF";

/* Ends the text, hands it over and reports its length; NULL on failure. */
static char *
EscapeFinish(DynBuf *b, bool ok, size_t *sizeOut)
{
   if (!ok || !DynBuf_Append(b, "", 1) || !DynBuf_Trim(b)) {
      DynBuf_Destroy(b);
      return NULL;
   }
   if (sizeOut != NULL) {
      *sizeOut = b->size - 1;
   }
   return (char *)DynBuf_Detach(b);
}


char *
Escape_DoString(const char *escStr, const int *bytesToEsc,
                const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   const unsigned char *in = (const unsigned char *)bufIn;
   size_t escLen = strlen(escStr);
   size_t start = 0;
   bool ok = true;
   DynBuf b;

   DynBuf_Init(&b);
   for (size_t i = 0; ok && i < sizeIn; i++) {
      unsigned char c = in[i];
      if (bytesToEsc[c]) {
         char hex[2] = {escapeHexDigits[c >> 4], escapeHexDigits[c & 0xF]};
         ok = DynBuf_Append(&b, in + start, i - start) &&
              DynBuf_Append(&b, escStr, escLen) &&
              DynBuf_Append(&b, hex, sizeof hex);
         start = i + 1;
      }
   }
   ok = ok && DynBuf_Append(&b, in + start, sizeIn - start);
   return EscapeFinish(&b, ok, sizeOut);
}

char *
Escape_Do(char escByte, const int *bytesToEsc,
          const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   const char escStr[2] = {escByte, '\0'};

   return Escape_DoString(escStr, bytesToEsc, bufIn, sizeIn, sizeOut);
}

char *
Escape_Undo(char escByte, const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   const unsigned char *in = (const unsigned char *)bufIn;
   size_t start = 0;
   size_t i = 0;
   bool ok = true;
   DynBuf b;

   DynBuf_Init(&b);
   while (ok && i < sizeIn) {
      if (in[i] != (unsigned char)escByte) {
         i++;
         continue;
      }
      if (sizeIn - i < 3) {
         break;   /* too short to be an escape: copied as it is */
      }
      int hi = StrUtil_HexDigitValue((unsigned char)in[i + 1]);
      int lo = StrUtil_HexDigitValue((unsigned char)in[i + 2]);
      if (hi < 0 || lo < 0) {
         /* Kept as text; the byte after it is never taken as an escape. */
         i += 2;
         continue;
      }
      unsigned char c = (unsigned char)(hi << 4 | lo);
      ok = DynBuf_Append(&b, in + start, i - start) && DynBuf_Append(&b, &c, 1);
      i += 3;
      start = i;
   }
   ok = ok && DynBuf_Append(&b, in + start, sizeIn - start);
   return EscapeFinish(&b, ok, sizeOut);
}

bool
Escape_UndoFixed(char escByte, const void *bufIn, size_t sizeIn,
                 void *bufOut, size_t bufOutSize)
{
   size_t len;
   char *s = Escape_Undo(escByte, bufIn, sizeIn, &len);

   if (s == NULL) {
      return false;
   }
   bool fits = len < bufOutSize;
   if (fits) {
      memcpy(bufOut, s, len + 1);
   }
   free(s);
   return fits;
}

char *
Escape_AnsiToUnix(const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   const char *in = (const char *)bufIn;
   size_t start = 0;
   bool ok = true;
   DynBuf b;

   DynBuf_Init(&b);
   for (size_t i = 0; ok && i + 1 < sizeIn; i++) {
      if (in[i] == '\r' && in[i + 1] == '\n') {
         ok = DynBuf_Append(&b, in + start, i - start);
         start = i + 1;   /* the LF starts the next run */
      }
   }
   ok = ok && DynBuf_Append(&b, in + start, sizeIn - start);
   return EscapeFinish(&b, ok, sizeOut);
}

char *
Escape_Sh(const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   static const char quoteEscape[] = "'\"'\"'";
   const char *in = (const char *)bufIn;
   size_t start = 0;
   bool ok;
   DynBuf b;

   DynBuf_Init(&b);
   ok = DynBuf_Append(&b, "'", 1);
   for (size_t i = 0; ok && i < sizeIn; i++) {
      if (in[i] == '\'') {
         ok = DynBuf_Append(&b, in + start, i - start) &&
              DynBuf_Append(&b, quoteEscape, sizeof quoteEscape - 1);
         start = i + 1;
      }
   }
   ok = ok && DynBuf_Append(&b, in + start, sizeIn - start) && DynBuf_Append(&b, "'", 1);
   return EscapeFinish(&b, ok, sizeOut);
}

/* A backslash before each byte of the set. */
static char *
EscapeBackslash(const char *set, const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   const char *in = (const char *)bufIn;
   size_t start = 0;
   bool ok = true;
   DynBuf b;

   DynBuf_Init(&b);
   for (size_t i = 0; ok && i < sizeIn; i++) {
      if (in[i] != '\0' && strchr(set, in[i]) != NULL) {
         ok = DynBuf_Append(&b, in + start, i - start) && DynBuf_Append(&b, "\\", 1);
         start = i;
      }
   }
   ok = ok && DynBuf_Append(&b, in + start, sizeIn - start);
   return EscapeFinish(&b, ok, sizeOut);
}

char *
Escape_BRE(const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   return EscapeBackslash("$*.[\\]^", bufIn, sizeIn, sizeOut);
}

char *
Escape_Comma(const char *string)
{
   if (string == NULL) {
      return NULL;
   }
   return EscapeBackslash(",\\", string, strlen(string), NULL);
}

const char *
Escape_Strchr(char escByte, const char *bufIn, char c)
{
   for (const char *p = bufIn;; p++) {
      if (*p == c) {
         return p;
      }
      if (*p == '\0') {
         return NULL;
      }
      if (*p == escByte) {
         p++;
         if (*p == '\0') {
            return NULL;
         }
      }
   }
}

char *
Escape_Unescape(char escByte, const char *bufIn)
{
   size_t len = strlen(bufIn);
   size_t start = 0;
   bool ok = true;
   DynBuf b;

   DynBuf_Init(&b);
   for (size_t i = 0; ok && i < len; i++) {
      if (bufIn[i] == escByte) {
         ok = DynBuf_Append(&b, bufIn + start, i - start);
         start = i + 1;
         i++;   /* the escaped byte is copied with the next run */
      }
   }
   ok = ok && DynBuf_Append(&b, bufIn + start, len > start ? len - start : 0);
   return EscapeFinish(&b, ok, NULL);
}

int
Escape_UnescapeCString(char *buf)
{
   char *r = buf;
   char *w = buf;

   while (*r != '\0') {
      if (r[0] == '\\' && r[1] == 'n') {
         *w++ = '\n';
         r += 2;
      } else if (r[0] == '\\' && r[1] == '\\') {
         *w++ = '\\';
         r += 2;
      } else if (r[0] == '\\' && r[1] >= '0' && r[1] <= '7') {
         unsigned value = 0;
         int n = 0;
         r++;
         while (n < 3 && *r >= '0' && *r <= '7') {
            value = value * 8 + (unsigned)(*r - '0');
            r++;
            n++;
         }
         *w++ = (char)value;
      } else {
         *w++ = *r++;
      }
   }
   *w = '\0';
   return 0;
}

StdIO_Status
StdIO_ReadNextLine(FILE *stream, char **buf, size_t maxBufLength, size_t *count)
{
   DynBuf b;
   bool atEof = false;

   DynBuf_Init(&b);
   for (;;) {
      if (!DynBuf_Enlarge(&b, 0)) {
         DynBuf_Destroy(&b);
         errno = ENOMEM;
         return StdIO_Error;
      }
      errno = 0;

      size_t size = b.size;
      bool ended = false;
      while (size < b.allocated) {
         int c = getc(stream);
         if (c == EOF) {
            if (errno != 0 || ferror(stream)) {
               int err = errno != 0 ? errno : EIO;
               DynBuf_Destroy(&b);
               errno = err;
               return StdIO_Error;
            }
            atEof = true;
            ended = true;
            break;
         }
         if (c == '\n') {
            ended = true;
            break;
         }
         if (c == '\r') {
            int next = getc(stream);
            if (next != '\n' && next != EOF) {
               ungetc(next, stream);
            }
            clearerr(stream);
            ended = true;
            break;
         }
         b.data[size++] = (char)c;
         if (maxBufLength != 0 && size >= maxBufLength) {
            DynBuf_Destroy(&b);
            errno = E2BIG;
            return StdIO_Error;
         }
      }
      b.size = size;
      if (ended) {
         break;
      }
   }

   if (atEof && b.size == 0) {
      DynBuf_Destroy(&b);
      return StdIO_EOF;
   }
   if (b.size == b.allocated && !DynBuf_Enlarge(&b, b.size + 1)) {
      DynBuf_Destroy(&b);
      errno = ENOMEM;
      return StdIO_Error;
   }
   b.data[b.size] = '\0';
   *count = b.size;
   *buf = (char *)DynBuf_Detach(&b);
   return StdIO_Success;
}
