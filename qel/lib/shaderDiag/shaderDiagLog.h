/*
 * shaderDiagLog.h --
 *
 *    Logging a listing of the shader disassemblers: in one message when it
 *    fits, otherwise one message a line, since the log cuts a longer one.
 */
#pragma once

#include <string.h>

#include "log.h"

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
