/*
 * The escaping functions, the UTF-8 validators and the line reader on
 * arbitrary bytes. Every buffer is a heap block of exactly its size, so a
 * read past it is reported.
 *    byte 0   the escape byte
 *    byte 1   which bytes are escaped (a byte b is when (b ^ byte1) & 7 is 0)
 *    byte 2   the line reader's maximum (0: none) and the fixed-size
 *             destination's size
 *    rest     the text
 * Checks: escaping then unescaping gives the text back; Escape_UndoFixed
 * agrees with Escape_Undo; the line reader hands out every byte of the
 * stream except the line ends, and never a line at or over its maximum.
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "escape.h"
#include "utf8.h"

namespace {

char *
Exact(const uint8_t *p, size_t n)
{
   char *b = static_cast<char *>(malloc(n > 0 ? n : 1));
   memcpy(b, p, n);
   return b;
}

void
CheckEscapes(char esc, const int *set, const char *text, size_t len, size_t fixedSize)
{
   size_t outLen = 0;
   char *done = Escape_Do(esc, set, text, len, &outLen);
   if (done == nullptr || strlen(done) > outLen) {
      abort();
   }
   /*
    * Undo gives back the text only when the escape byte itself was escaped
    * (and is not NUL, which as a one-byte escape string is empty).
    */
   if (set[(uint8_t)esc] && esc != '\0') {
      size_t backLen = 0;
      char *back = Escape_Undo(esc, done, outLen, &backLen);
      if (back == nullptr || backLen != len || memcmp(back, text, len) != 0) {
         abort();
      }
      free(back);
   }
   free(done);

   size_t undoLen = 0;
   char *undone = Escape_Undo(esc, text, len, &undoLen);
   if (undone == nullptr || undoLen > len) {
      abort();
   }
   char *fixed = static_cast<char *>(malloc(fixedSize > 0 ? fixedSize : 1));
   bool fits = Escape_UndoFixed(esc, text, len, fixed, fixedSize);
   if (fits != (undoLen + 1 <= fixedSize) ||
       (fits && memcmp(fixed, undone, undoLen + 1) != 0)) {
      abort();
   }
   free(fixed);
   free(undone);

   size_t n = 0;
   free(Escape_AnsiToUnix(text, len, &n));
   free(Escape_Sh(text, len, &n));
   free(Escape_BRE(text, len, &n));
   (void)UTF8_IsValidBuffer(text, len);
   (void)UTF8_IsValidNoNul(text, len);
}

void
CheckCStrings(char esc, const std::string &s)
{
   const char *str = s.c_str();
   (void)UTF8_IsValid(str);
   free(Escape_Comma(str));
   const char *hit = Escape_Strchr(esc, str, ',');
   if (hit != nullptr && (hit < str || hit >= str + strlen(str) || *hit != ',')) {
      abort();
   }
   free(Escape_Unescape(esc, str));
   std::string copy = s;
   size_t before = strlen(copy.c_str());
   Escape_UnescapeCString(&copy[0]);
   if (strlen(copy.c_str()) > before) {
      abort();
   }
   char *prefixed = nullptr;
   size_t n = 0;
   int set[256] = {};
   set[(uint8_t)','] = 1;
   prefixed = Escape_DoString("\\x", set, str, strlen(str), &n);
   free(prefixed);
}

void
CheckLines(const uint8_t *text, size_t len, size_t max)
{
   char *buf = Exact(text, len);
   FILE *f = fmemopen(buf, len, "r");
   if (len == 0 || f == nullptr) {
      /* fmemopen refuses an empty buffer on some libcs: nothing to read. */
      if (f != nullptr) {
         fclose(f);
      }
      free(buf);
      return;
   }
   std::string kept;
   bool failed = false;
   for (;;) {
      char *line = nullptr;
      size_t count = 0;
      StdIO_Status st = StdIO_ReadNextLine(f, &line, max, &count);
      if (st != StdIO_Success) {
         /* Only the maximum can fail a read from memory. */
         if ((st == StdIO_Error && (max == 0 || errno != E2BIG)) || line != nullptr) {
            abort();
         }
         failed = st == StdIO_Error;
         break;
      }
      if (line == nullptr || memchr(line, '\n', count) != nullptr ||
          (max > 0 && count >= max) || line[count] != '\0') {
         abort();
      }
      kept.append(line, count);
      free(line);
   }
   fclose(f);
   if (!failed) {
      /* CR, LF and CR LF end lines: the lines are the text less those. */
      std::string expect;
      for (size_t i = 0; i < len; i++) {
         if (text[i] != '\n' && text[i] != '\r') {
            expect += (char)text[i];
         }
      }
      if (kept != expect) {
         abort();
      }
   }
   free(buf);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 3) {
      return 0;
   }
   char esc = (char)data[0];
   uint8_t pick = data[1];
   size_t limit = data[2];
   const uint8_t *text = data + 3;
   size_t len = size - 3;

   int set[256];
   for (int b = 0; b < 256; b++) {
      set[b] = ((b ^ pick) & 7) == 0;
   }
   char *exact = Exact(text, len);
   CheckEscapes(esc, set, exact, len, limit);
   set[(uint8_t)esc] = 1;
   CheckEscapes(esc, set, exact, len, limit);
   free(exact);
   CheckCStrings(esc, std::string(reinterpret_cast<const char *>(text), len));
   CheckLines(text, len, limit);
   return 0;
}
