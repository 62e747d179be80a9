/*
 * shaderDiagText.h --
 *
 *    Text helpers of the shader disassemblers: a formatted piece appended
 *    to a listing, and a listing logged in one message when it fits,
 *    otherwise one message a line, since the log cuts a longer one.
 */
#pragma once

#include <stdarg.h>
#include <string.h>

#include "dynbuf.h"
#include "log.h"
#include "str.h"

/* At most 255 characters of the piece; a longer one is cut short. */
inline void __attribute__((format(printf, 2, 0)))
ShaderDiag_VAppend(DynBuf *b, const char *fmt, va_list args)
{
   char piece[256];
   int n = Str_Vsnprintf(piece, sizeof piece, fmt, args);
   if (n < 0) {
      n = (int)strlen(piece);
   }
   (void)DynBuf_Append(b, piece, (size_t)n);
}

inline void
ShaderDiag_LogText(const char *text)
{
   if (strlen(text) > Log_GetMaxMessageLength()) {
      const char *line = text;
      while (*line != '\0') {
         const char *nl = strchr(line, '\n');
         size_t n = nl != nullptr ? (size_t)(nl - line) + 1 : strlen(line);
         Log_Info("%.*s", (int)n, line);
         line += n;
      }
   } else {
      Log_Info("%s", text);
   }
}
