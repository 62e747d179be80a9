/*
 * dictll.cpp --
 *
 *    The grammar of one dictionary line:
 *
 *       [ws] name [ws] "=" [ws] ( '"' quoted '"' | bare ) [ws] [ "#" comment ]
 *
 *    whitespace is TAB and SPACE only; anything that does not match is a
 *    raw line (comment, blank or unknown) kept as text. Values are
 *    unescaped on read and escaped on write with a bar and two hex
 *    digits. Reentrant; callers own the streams and buffers.
 */

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dictionary.h"
#include "dynbuf.h"
#include "escape.h"
#include "strutil.h"
#include "util.h"
#include "vm_assert.h"

static bool
DictLLIsWhite(unsigned char c)
{
   return c == '\t' || c == ' ';
}


static bool
DictLLIsNameByte(unsigned char c)
{
   return c != '\0' && c != '\t' && c != ' ' && c != '#' && c != '=';
}


static bool
DictLLIsBareValueByte(unsigned char c)
{
   return c != '\0' && c != '\t' && c != ' ' && c != '#';
}


static bool
DictLLNeedsEscape(unsigned char c)
{
   return (c <= 0x1F && c != '\t') || c == '"' || c == '|' || c == 0x7F;
}


/* Undoes bar escapes; malformed escapes stay as they are. */
static char *
DictLLUnescape(const char *s, size_t n)
{
   char *out = (char *)Util_SafeMalloc(n + 1);
   size_t o = 0;
   size_t i = 0;

   while (i < n) {
      if (s[i] != '|') {
         out[o++] = s[i++];
      } else if (i + 1 >= n) {
         out[o++] = s[i++];                        /* a bar at the end */
      } else if (StrUtil_HexDigitValue((unsigned char)s[i + 1]) < 0) {
         out[o++] = s[i++];
         out[o++] = s[i++];
      } else if (i + 2 >= n) {
         out[o++] = s[i++];                        /* bar, one digit, end */
         out[o++] = s[i++];
      } else if (StrUtil_HexDigitValue((unsigned char)s[i + 2]) < 0) {
         out[o++] = s[i++];
         out[o++] = s[i++];
         out[o++] = s[i++];
      } else {
         out[o++] = (char)(StrUtil_HexDigitValue((unsigned char)s[i + 1]) << 4 |
                           StrUtil_HexDigitValue((unsigned char)s[i + 2]));
         i += 3;
      }
   }
   out[o] = '\0';
   return out;
}


/* Splits a NUL-terminated line copy; false for a raw line. */
static bool
DictLLParse(const char *text, size_t length, char **name, char **value)
{
   const unsigned char *p = (const unsigned char *)text;
   const unsigned char *end = p + length;
   const unsigned char *nameStart, *nameEnd, *valStart, *valEnd;

   while (p < end && DictLLIsWhite(*p)) {
      p++;
   }
   nameStart = p;
   while (p < end && DictLLIsNameByte(*p)) {
      p++;
   }
   nameEnd = p;
   if (nameEnd == nameStart) {
      return false;
   }
   while (p < end && DictLLIsWhite(*p)) {
      p++;
   }
   if (p >= end || *p != '=') {
      return false;
   }
   p++;
   while (p < end && DictLLIsWhite(*p)) {
      p++;
   }
   if (p < end && *p == '"') {
      p++;
      valStart = p;
      while (p < end && *p != '\0' && *p != '"') {
         p++;
      }
      if (p >= end || *p != '"') {
         return false;
      }
      valEnd = p;
      p++;
   } else {
      valStart = p;
      while (p < end && DictLLIsBareValueByte(*p)) {
         p++;
      }
      valEnd = p;
   }
   while (p < end && DictLLIsWhite(*p)) {
      p++;
   }
   if (p < end && *p != '#' && *p != '\0') {
      return false;
   }
   *name = Util_SafeStrndup((const char *)nameStart, (size_t)(nameEnd - nameStart));
   *value = DictLLUnescape((const char *)valStart, (size_t)(valEnd - valStart));
   return true;
}


const char *
DictLL_UnmarshalLine(const char *buf, size_t bufSize, char **line, char **name,
                     char **value)
{
   const char *lf;
   size_t lineLen;
   const char *next;

   *line = NULL;
   *name = NULL;
   *value = NULL;
   if (bufSize == 0) {
      return NULL;
   }
   lf = (const char *)memchr(buf, '\n', bufSize);
   if (lf != NULL) {
      lineLen = (size_t)(lf - buf);
      next = lf + 1;
   } else {
      lineLen = bufSize;
      next = buf + bufSize;
   }
   *line = (char *)Util_SafeMalloc(lineLen + 1);
   memcpy(*line, buf, lineLen);
   (*line)[lineLen] = '\0';
   if (!DictLLParse(*line, lineLen, name, value)) {
      *name = NULL;
      *value = NULL;
   }
   return next;
}


int
DictLL_ReadLine(FILE *stream, char **line, char **name, char **value)
{
   char *buf = NULL;
   size_t len = 0;
   StdIO_Status status;

   *line = NULL;
   *name = NULL;
   *value = NULL;
   status = StdIO_ReadNextLine(stream, &buf, 0, &len);
   switch (status) {
   case StdIO_Error:
      return 0;
   case StdIO_EOF:
      return 1;
   case StdIO_Success:
      break;
   default:
      NOT_REACHED();
   }
   if (buf == NULL) {
      buf = Util_SafeStrdup("");
      len = 0;
   }
   /* The reader's buffer is exactly the line: it becomes the line text. */
   if (!DictLLParse(buf, len, name, value)) {
      *name = NULL;
      *value = NULL;
   }
   *line = buf;
   return 2;
}


bool
DictLL_MarshalLine(DynBuf *output, const char *name, const char *value)
{
   const char *v = value != NULL ? value : "";

   if (name == NULL) {
      return DynBuf_Append(output, v, strlen(v)) && DynBuf_Append(output, "\n", 1);
   }
   if (!DynBuf_Append(output, name, strlen(name)) ||
       !DynBuf_Append(output, " = \"", 4)) {
      return false;
   }
   for (const unsigned char *p = (const unsigned char *)v; *p != '\0'; ) {
      const unsigned char *run = p;
      while (*p != '\0' && !DictLLNeedsEscape(*p)) {
         p++;
      }
      if (p > run && !DynBuf_Append(output, run, (size_t)(p - run))) {
         return false;
      }
      if (*p != '\0') {
         static const char hex[] = "0123456789ABCDEF";
         char esc[3] = { '|', hex[*p >> 4], hex[*p & 0xF] };
         if (!DynBuf_Append(output, esc, 3)) {
            return false;
         }
         p++;
      }
   }
   return DynBuf_Append(output, "\"\n", 2);
}


bool
DictLL_WriteLine(FILE *stream, const char *name, const char *value)
{
   DynBuf buf;
   bool ok;

   DynBuf_Init(&buf);
   if (!DictLL_MarshalLine(&buf, name, value)) {
      DynBuf_Destroy(&buf);
      errno = ENOMEM;
      return false;
   }
   ok = fwrite(buf.data, 1, buf.size, stream) == buf.size;
   DynBuf_Destroy(&buf);
   return ok;
}


bool
DictLL_ReadUTF8BOM(FILE *file)
{
   unsigned char bom[3];

   if (file == stdin) {
      return false;
   }
   if (fread(bom, 1, 3, file) == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF) {
      return true;
   }
   rewind(file);
   return false;
}
