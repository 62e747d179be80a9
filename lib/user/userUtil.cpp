/*
 * userUtil.cpp --
 *
 *    Utilities of the user-facing layers: the panic text shown to the
 *    user, backtraces, the log throttle, hex dumps, version comparison,
 *    checksums, option parsing, process exit and sibling paths. The panic
 *    paths call the text, backtrace and abrupt-exit helpers, so those avoid
 *    locks of their own.
 */

#define _GNU_SOURCE 1
#include <dlfcn.h>
#include <errno.h>
#include <getopt.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <unwind.h>

#include "file.h"
#include "log.h"
#include "msg.h"
#include "panic.h"
#include "productState.h"
#include "random.h"
#include "str.h"
#include "userUtil.h"
#include "util.h"
#include "vthreadBase.h"

/* ---- panic text ---- */

void
Panic_PostMessage(const char *fmt, ...)
{
   char text[1024];
   va_list args;

   // With posting switched off nothing is formatted or shown at all.
   if (!Panic_GetPostMsg()) {
      return;
   }
   va_start(args, fmt);
   Str_Vsnprintf(text, sizeof text, fmt, args);
   va_end(args);

   // A message that is already pending is set apart from this one by a leading newline.
   Msg_Append(MSGID(msg.log.error.unrecoverable) "%s%s unrecoverable error: (%s)\n%s",
              Msg_Present() ? "\n" : "", ProductState_GetName(),
              VThread_GetCurrentName(), text);
   const char *logFile = Log_GetFileName();
   if (logFile != NULL) {
      Msg_Append(MSGID(msg.panic.haveLog) "A log file is available in \"%s\".  ", logFile);
   }
   Msg_Append(MSGID(msg.panic.requestSupport.withoutLog) "You can request support.  ");
   if (ProductState_IsProduct(1)) {
      Msg_Append(MSGID(msg.panic.requestSupport.collectData)
                 "\nTo collect data to submit to support, run the support script "
                 "\"nelvor-support\" and attach the archive it writes to your request.  ");
   } else {
      Msg_Append(MSGID(msg.panic.requestSupport.collectDataOther)
                 "\nTo collect data to submit to support, use the product's "
                 "\"Collect Support Data\" command and attach its archive to your request.  ");
   }
   MsgPanicNotify();
   Msg_PostF(MSG_ERROR, MSGID(msg.panic.response)
             "We will respond on the basis of your support entitlement.\n");
}


/* ---- backtraces ---- */

typedef struct UtilBacktraceWalk {
   // Starts as Util_Backtrace's own frame address and moves up past each reported frame, so the
   // walk can only climb towards older callers.
   uintptr_t position;     /* frames below it are not ours */
   unsigned skipped;
   unsigned frames;
   bool symbols;
   UtilOutputFunc out;
   void *clientData;
} UtilBacktraceWalk;

#define UTIL_BACKTRACE_MAX_SKIP 10
#define UTIL_BACKTRACE_MAX_FRAMES 500

static _Unwind_Reason_Code
UtilBacktraceFrame(struct _Unwind_Context *ctx, void *arg)
{
   UtilBacktraceWalk *walk = (UtilBacktraceWalk *)arg;
   uintptr_t cfa = _Unwind_GetCFA(ctx);
   uintptr_t rip = _Unwind_GetIP(ctx);

   if (cfa < walk->position) {
      // Low frames are passed over only before the first report, and ten of them at most: the
      // eleventh ends the walk. After a report, a CFA below position means that the unwinding no
      // longer climbs, so the walk stops.
      if (walk->frames == 0 && ++walk->skipped <= UTIL_BACKTRACE_MAX_SKIP) {
         return _URC_NO_REASON;
      }
      return _URC_END_OF_STACK;
   }
   if (walk->frames >= UTIL_BACKTRACE_MAX_FRAMES) {
      return _URC_END_OF_STACK;
   }
   if (!walk->symbols) {
      // 3, 6 and 12 to 15 are the DWARF numbers of rbx, rbp and r12 to r15 on x86-64.
      walk->out(walk->clientData,
                "Backtrace[%u] %016lx rip=%016lx rbx=%016lx rbp=%016lx r12=%016lx "
                "r13=%016lx r14=%016lx r15=%016lx\n", walk->frames,
                (unsigned long)cfa, (unsigned long)rip,
                (unsigned long)_Unwind_GetGR(ctx, 3), (unsigned long)_Unwind_GetGR(ctx, 6),
                (unsigned long)_Unwind_GetGR(ctx, 12), (unsigned long)_Unwind_GetGR(ctx, 13),
                (unsigned long)_Unwind_GetGR(ctx, 14), (unsigned long)_Unwind_GetGR(ctx, 15));
   } else {
      Dl_info info;
      void *fn = _Unwind_FindEnclosingFunction((void *)rip);
      // rip is usually a return address, which can lie just past a function that ends in a call,
      // so the enclosing function's start is looked up first and rip itself only as a fallback.
      bool found = (fn != NULL && dladdr(fn, &info) != 0 && info.dli_sname != NULL) ||
                   (dladdr((void *)rip, &info) != 0 && info.dli_sname != NULL);
      if (found) {
         walk->out(walk->clientData,
                   "SymBacktrace[%u] %016lx rip=%016lx in function %s in object %s "
                   "loaded at %016lx\n", walk->frames, (unsigned long)cfa,
                   (unsigned long)rip, info.dli_sname,
                   info.dli_fname != NULL ? info.dli_fname : "",
                   (unsigned long)info.dli_fbase);
      } else {
         walk->out(walk->clientData, "SymBacktrace[%u] %016lx rip=%016lx \n",
                   walk->frames, (unsigned long)cfa, (unsigned long)rip);
      }
   }
   walk->frames++;
   // The next frame must lie at least one 8-byte stack slot higher, so a frame that repeats its
   // CFA cannot keep the walk going.
   walk->position = cfa + 8;
   return _URC_NO_REASON;
}


// Walks the stack twice, first for addresses and registers, then for symbol names, so the raw
// values are out before the symbol lookup is tried. noinline gives the function a frame of its
// own, whose address is where both walks begin.
void __attribute__((noinline))
Util_Backtrace(int bugNr, UtilOutputFunc outFunc, void *clientData)
{
   uintptr_t here = (uintptr_t)__builtin_frame_address(0);

   if (bugNr != 0) {
      outFunc(clientData, "Backtrace for bugNr=%d\n", bugNr);
   } else {
      outFunc(clientData, "Backtrace:\n");
   }
   for (int pass = 0; pass < 2; pass++) {
      UtilBacktraceWalk walk = {};
      walk.position = here;
      walk.symbols = pass == 1;
      walk.out = outFunc;
      walk.clientData = clientData;
      _Unwind_Backtrace(UtilBacktraceFrame, &walk);
   }
}


static void __attribute__((format(printf, 2, 3)))
UtilLogBacktraceLine(void *clientData, const char *fmt, ...)
{
   char line[509];
   va_list args;

   (void)clientData;
   va_start(args, fmt);
   int n = vsnprintf(line, sizeof line, fmt, args);
   va_end(args);
   // vsnprintf returns the length the full text would have had, so it is limited to what the
   // buffer holds: 600 characters give n = 600 and len = 508. A line cut this way normally loses
   // its newline, and the test below adds one.
   size_t len = n < 0 ? 0 : (size_t)n >= sizeof line ? sizeof line - 1 : (size_t)n;
   if (len == sizeof line - 1) {
      len = 508;
      line[len] = '\0';
   }
   if (len == 0 || line[len - 1] != '\n') {
      Log_Info("%s\n", line);
   } else {
      Log_Info("%s", line);
   }
}


void
Util_LogBacktrace(int bugNr)
{
   Util_Backtrace(bugNr, UtilLogBacktraceLine, NULL);
}


/* ---- small helpers ---- */

bool
Util_Throttle(uint32_t count)
{
   // Thins out repeats as count grows: 99 and 300 pass but 250 does not; 20000 passes but 15000
   // does not. From 1000000 on, only whole millions pass.
   return count < 100 ||
          (count < 10000 && count % 100 == 0) ||
          (count < 1000000 && count % 10000 == 0) ||
          count % 1000000 == 0;
}


bool
Util_HexString(char *out, size_t outSize, const void *data, size_t length, char separator)
{
   static const char hex[] = "0123456789ABCDEF";
   const unsigned char *bytes = (const unsigned char *)data;
   size_t fit, n, o = 0;

   // There is no room even for the NUL, and outSize - 1 below would wrap round.
   if (outSize == 0) {
      return false;
   }
   // With a separator each byte takes three characters, the last of which becomes the NUL; without
   // one it takes two and the NUL is set aside first. An outSize of 8 holds 8 / 3 = 2 bytes ("AB
   // CD") or 7 / 2 = 3 bytes ("ABCDEF").
   fit = separator != 0 ? outSize / 3 : (outSize - 1) / 2;
   n = length < fit ? length : fit;
   for (size_t i = 0; i < n; i++) {
      out[o++] = hex[bytes[i] >> 4];
      out[o++] = hex[bytes[i] & 0xF];
      if (separator != 0) {
         out[o++] = separator;
      }
   }
   if (separator != 0 && o > 0) {
      o--;   /* the last separator gives way to the NUL */
   }
   out[o] = '\0';
   return n == length;
}


bool
Util_HexStringSpaced(char *out, size_t outSize, const void *data, size_t length)
{
   return Util_HexString(out, outSize, data, length, ' ');
}


// Compares up to five parts as numbers, from the left, so "1.10" is above "1.9". Missing parts
// stay 0, which makes "1.2" equal to "1.2.0". Text that does not begin with a number counts as
// version 1.
int
Util_CompareVersion(const char *a, const char *b)
{
   int va[5] = { 0 }, vb[5] = { 0 };

   if (sscanf(a, "%d.%d.%d.%d.%d", &va[0], &va[1], &va[2], &va[3], &va[4]) < 1) {
      va[0] = 1;
   }
   if (sscanf(b, "%d.%d.%d.%d.%d", &vb[0], &vb[1], &vb[2], &vb[3], &vb[4]) < 1) {
      vb[0] = 1;
   }
   for (int i = 0; i < 5; i++) {
      if (va[i] != vb[i]) {
         return va[i] < vb[i] ? -1 : 1;
      }
   }
   return 0;
}


// XORs the data as little-endian 32-bit words, built byte by byte so that neither alignment nor
// the host's byte order matters. Up to three tail bytes fill the low end of a last word: 01 02 03
// 04 05 gives 0x04030201 ^ 0x05 = 0x04030204.
uint32_t
Util_Checksum32(const void *data, size_t length)
{
   const unsigned char *p = (const unsigned char *)data;
   uint32_t sum = 0;
   size_t i = 0;

   for (; i + 4 <= length; i += 4) {
      sum ^= (uint32_t)p[i] | (uint32_t)p[i + 1] << 8 | (uint32_t)p[i + 2] << 16 |
             (uint32_t)p[i + 3] << 24;
   }
   for (unsigned shift = 0; i < length; i++, shift += 8) {
      sum ^= (uint32_t)p[i] << shift;
   }
   return sum;
}


// Gives the same value as Util_Checksum32 over all buffers joined together, by rotating each
// buffer's sum by its start offset modulo 4. For buffers 01 and 02 the second sum 0x02 turns left
// 8 bits to 0x0200, and the result 0x0201 is the sum of 01 02.
uint32_t
Util_ChecksumIov(const UtilIovec *iov, int count)
{
   uint32_t sum = 0;
   size_t before = 0;

   for (int i = 0; i < count; i++) {
      uint32_t c = Util_Checksum32(iov[i].base, iov[i].length);
      unsigned rot = (unsigned)(8 * (before % 4));
      // Rotation by 0 is kept apart because c >> 32 is undefined for a 32-bit value.
      sum ^= rot == 0 ? c : (c << rot | c >> (32 - rot));
      before += iov[i].length;
   }
   return sum;
}


uint32_t
Util_HashString(const char *s)
{
   uint32_t hash = 5381;

   for (const unsigned char *p = (const unsigned char *)s; *p != '\0'; p++) {
      hash = hash * 33 + *p;
   }
   return hash;
}


uint32_t
Util_Crc32(const void *data, int length)
{
   static uint32_t table[256];
   static bool ready = false;
   const unsigned char *p = (const unsigned char *)data;
   uint32_t crc = 0xFFFFFFFFu;

   if (length <= 0) {
      return 0;
   }
   // The acquire load pairs with the release store below: a thread that sees ready set also sees
   // the complete table.
   if (!__atomic_load_n(&ready, __ATOMIC_ACQUIRE)) {
      /* Racing fillers write the same values. */
      for (uint32_t n = 0; n < 256; n++) {
         uint32_t c = n;
         for (int k = 0; k < 8; k++) {
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
         }
         __atomic_store_n(&table[n], c, __ATOMIC_RELAXED);
      }
      __atomic_store_n(&ready, true, __ATOMIC_RELEASE);
   }
   for (int i = 0; i < length; i++) {
      crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
   }
   return crc ^ 0xFFFFFFFFu;
}


int
Util_RandomStep(int seed)
{
   return Random_Simple(seed);
}


int
Util_GetOpt(int argc, char *const *argv, const UtilOption *opts, UtilGetOptOrder order,
            bool reportMissingArgAsColon)
{
   size_t rows = 0, named = 0;
   struct option *longOpts;
   char *shortOpts;
   size_t s = 0;
   int result;

   // The table ends at a row with no name and a val of 0; a nameless row with a val is a
   // short-only option.
   while (opts[rows].name != NULL || opts[rows].val != 0) {
      named += opts[rows].name != NULL;
      rows++;
   }
   longOpts = (struct option *)calloc(named + 1, sizeof *longOpts);
   // Each row needs three characters at most, a letter and two colons; the other three are the
   // order sign, the leading colon and the NUL.
   shortOpts = (char *)malloc(3 * rows + 3);
   if (longOpts == NULL || shortOpts == NULL) {
      free(longOpts);
      free(shortOpts);
      return -1;
   }
   named = 0;
   // getopt_long expects the order sign before the colon. '+' stops at the first non-option; '-'
   // returns each non-option as the argument of option code 1.
   if (order == UTIL_GETOPT_STOP_AT_NONOPTION) {
      shortOpts[s++] = '+';
   } else if (order == UTIL_GETOPT_RETURN_IN_ORDER) {
      shortOpts[s++] = '-';
   }
   if (reportMissingArgAsColon) {
      shortOpts[s++] = ':';
   }
   for (size_t i = 0; i < rows; i++) {
      if (opts[i].name != NULL) {
         longOpts[named++] = opts[i];
      }
      // Other values cannot be a letter, so such an option has only its long name. A val of 'o'
      // with a required argument adds "o:".
      if (opts[i].val >= 1 && opts[i].val <= 255) {
         shortOpts[s++] = (char)opts[i].val;
         if (opts[i].has_arg == required_argument) {
            shortOpts[s++] = ':';
         } else if (opts[i].has_arg == optional_argument) {
            shortOpts[s++] = ':';
            shortOpts[s++] = ':';
         }
      }
   }
   shortOpts[s] = '\0';
   result = getopt_long(argc, argv, shortOpts, longOpts, NULL);
   // Both tables can go after each call: getopt_long keeps its place in its own globals, and
   // optarg points into argv.
   free(longOpts);
   free(shortOpts);
   return result;
}


void
Util_ExitProcessAbruptly(int status)
{
   // Skips atexit handlers and the flushing of stdio buffers; exit() in Util_Exit does both.
   _exit(status);
}


void
Util_Exit(int status)
{
   exit(status);
}


bool
Util_IsSuperUser(void)
{
   return geteuid() == 0;
}


bool
Util_ReturnTrue(void)
{
   return true;
}


// With a name, builds that name in path's directory, plus ext if given; without one, ext replaces
// path's own extension. "/a/b.txt" gives "/a/c.log" for name "c" and ext "log", and "/a/b.log" for
// ext alone. The caller frees the result; NULL marks bad arguments.
char *
File_MakeSiblingPath(const char *path, const char *name, const char *ext)
{
   char *dir = NULL, *base = NULL, *result;

   if (path == NULL || (name == NULL && ext == NULL)) {
      Log_Warning("invalid use of function\n");
      return NULL;
   }
   File_SplitPath(path, &dir, &base);
   /* A file at the root splits to an empty directory; its siblings stay at the root. */
   bool noDir = (*dir == '\0' && path[0] != '/') || strcmp(dir, ".") == 0;
   if (name != NULL) {
      if (name[0] == '/' || noDir) {
         result = ext != NULL ? Str_SafeAsprintf(NULL, "%s.%s", name, ext)
                              : Util_SafeStrdup(name);
      } else if (ext != NULL) {
         result = Str_SafeAsprintf(NULL, "%s%s%s.%s", dir, "/", name, ext);
      } else {
         result = Str_SafeAsprintf(NULL, "%s%s%s", dir, "/", name);
      }
   } else {
      char *dot = strrchr(base, '.');
      if (dot != NULL) {
         *dot = '\0';
      }
      result = noDir ? Str_SafeAsprintf(NULL, "%s.%s", base, ext)
                     : Str_SafeAsprintf(NULL, "%s/%s.%s", dir, base, ext);
   }
   free(dir);
   free(base);
   return result;
}
