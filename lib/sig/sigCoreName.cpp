/*
 * sigCoreName.cpp --
 *
 *    Where the kernel put a core file: core_pattern expanded the way the
 *    kernel does for the names that can be known afterwards, with the
 *    pieces that cannot ("%e", "%t", a failed "%h") matched against the
 *    file system.
 */
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "log.h"
#include "sigInt.h"
#include "unicode.h"
#include "util.h"

#define SIG_CORE_NAME_SIZE 4196
#define SIG_CORE_PATTERN_MAX 66
#define SIG_CORE_EXPANSION 64

static bool
SigReadSmallFile(const char *path, char *buf, size_t size)
{
   int fd = open(path, O_RDONLY | O_CLOEXEC);
   ssize_t n;

   if (fd < 0) {
      return false;
   }
   n = read(fd, buf, size - 1);
   close(fd);
   if (n < 0) {
      return false;
   }
   buf[n] = '\0';
   return true;
}

/* The file holds one decimal number (its closing line feed aside). */
static bool
SigParseUsesPid(const char *text, bool *usesPid)
{
   size_t len = strlen(text);
   unsigned long value = 0;

   if (len > 0 && text[len - 1] == '\n') {
      len--;
   }
   if (len == 0) {
      return false;
   }
   for (size_t i = 0; i < len; i++) {
      if (text[i] < '0' || text[i] > '9') {
         return false;
      }
      value = value * 10 + (unsigned long)(text[i] - '0');
   }
   *usesPid = value != 0;
   return true;
}

static bool
SigAppend(char *out, size_t *len, size_t limit, const char *piece)
{
   size_t n = strlen(piece);

   if (*len + n >= limit) {
      return false;
   }
   memcpy(out + *len, piece, n + 1);
   *len += n;
   return true;
}

char *
SigCoreFileNameFrom(const char *usesPidText, const char *patternText, const char *cwd,
                    pid_t pid)
{
   char out[SIG_CORE_NAME_SIZE];
   char pattern[SIG_CORE_PATTERN_MAX + 1];
   bool usesPid = false;
   size_t len = 0;
   size_t limit;
   bool ended = true;
   bool sawPid = false;
   bool starred = false;

   if (usesPidText != NULL && !SigParseUsesPid(usesPidText, &usesPid)) {
      usesPid = false;
   }

   size_t plen = patternText != NULL ? strlen(patternText) : 0;

   if (plen > 0 && patternText[plen - 1] == '\n') {
      plen--;
   }
   if (patternText == NULL || plen >= SIG_CORE_PATTERN_MAX) {
      strcpy(pattern, "core");
   } else {
      memcpy(pattern, patternText, plen);
      pattern[plen] = '\0';
   }
   if (pattern[0] == '|') {
      Log_Info("Core dump pipes to process %s, core file unreliable\n", pattern + 1);
      strcpy(pattern, "core");
   }

   out[0] = '\0';
   if (pattern[0] != '/' && cwd != NULL) {
      size_t clen = strlen(cwd);

      if (clen + 2 < sizeof out - SIG_CORE_EXPANSION - SIG_CORE_PATTERN_MAX) {
         memcpy(out, cwd, clen + 1);
         len = clen;
         if (len == 0 || out[len - 1] != '/') {
            out[len++] = '/';
            out[len] = '\0';
         }
      }
   }
   limit = len + strlen(pattern) + SIG_CORE_EXPANSION + 1;
   if (limit > sizeof out) {
      limit = sizeof out;
   }

   for (const char *p = pattern; *p != '\0' && ended; p++) {
      char piece[80];

      if (*p != '%') {
         piece[0] = *p;
         piece[1] = '\0';
      } else {
         p++;
         switch (*p) {
         case '\0':
            /* A lone percent sign at the end ends the copy. */
            p--;
            piece[0] = '\0';
            ended = true;
            goto done;
         case '%':
            strcpy(piece, "%");
            break;
         case 'p':
            snprintf(piece, sizeof piece, "%d", (int)pid);
            sawPid = true;
            break;
         case 'u':
            snprintf(piece, sizeof piece, "%u", (unsigned)getuid());
            break;
         case 'g':
            snprintf(piece, sizeof piece, "%u", (unsigned)getgid());
            break;
         case 's':
            strcpy(piece, "6");
            break;
         case 'h': {
            struct utsname u;

            if (uname(&u) == 0) {
               snprintf(piece, sizeof piece, "%s", u.nodename);
            } else {
               strcpy(piece, "*");
               starred = true;
            }
            break;
         }
         case 'e':
         case 't':
            strcpy(piece, "*");
            starred = true;
            break;
         default:
            piece[0] = '\0';
            break;
         }
      }
      if (!SigAppend(out, &len, limit, piece)) {
         ended = false;
      }
   }
done:
   if (ended && usesPid && !sawPid) {
      char piece[32];

      snprintf(piece, sizeof piece, ".%d", (int)pid);
      SigAppend(out, &len, limit, piece);
   }

   if (!starred) {
      return Unicode_AllocWithLength(out, -1, STRING_ENCODING_DEFAULT);
   }

   glob_t g;
   int rc = glob(out, GLOB_NOCHECK, NULL, &g);
   char *result = NULL;

   if (rc != 0) {
      result = Unicode_AllocWithLength(out, -1, STRING_ENCODING_DEFAULT);
   } else if (g.gl_pathc == 1) {
      result = Unicode_AllocWithLength(g.gl_pathv[0], -1, STRING_ENCODING_DEFAULT);
   }
   if (rc == 0) {
      globfree(&g);
   }
   return result;
}

char *
SigGetCoreFileName(pid_t pid)
{
   char usesPid[33];
   char pattern[SIG_CORE_NAME_SIZE];
   char cwd[SIG_CORE_NAME_SIZE];
   bool haveUsesPid = SigReadSmallFile("/proc/sys/kernel/core_uses_pid", usesPid,
                                       sizeof usesPid);
   bool havePattern = SigReadSmallFile("/proc/sys/kernel/core_pattern", pattern,
                                       sizeof pattern);
   bool haveCwd = getcwd(cwd, sizeof cwd) != NULL;

   return SigCoreFileNameFrom(haveUsesPid ? usesPid : NULL,
                              havePattern ? pattern : NULL,
                              haveCwd ? cwd : NULL, pid);
}
