/*
 * logAux.cpp --
 *
 *    Small pieces around the log facility: the timestamp of every line,
 *    the byte ring that keeps line records and texts (the early-line
 *    buffer, a log file's recent lines), cutting an over-long message at a
 *    UTF-8 boundary, hex dumps and two measuring aids. Rings are used only
 *    under the log lock; the timestamp cache is written without one.
 */
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "log.h"
#include "dynbuf.h"
#include "logInt.h"
#include "panic.h"
#include "strutil.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"
#include "vthreadBase.h"

#define LOG_RING_RECORD_OVERHEAD 144

/* The last time converted outside a signal handler. */
static uint64_t logTimeCachePacked;
static uint64_t logTimeCacheMsecs;

static uint64_t
LogPackTime(const struct tm *tm, uint32_t msec)
{
   return ((uint64_t)(tm->tm_year & 0x3FF) << 18) |
          ((uint64_t)(tm->tm_mon & 0xF) << 28) |
          ((uint64_t)(tm->tm_mday & 0x1F) << 32) |
          ((uint64_t)(tm->tm_hour & 0x1F) << 37) |
          ((uint64_t)(tm->tm_min & 0x3F) << 42) |
          ((uint64_t)(tm->tm_sec & 0x3F) << 48) |
          ((uint64_t)(msec & 0x3FF) << 54);
}

void
Log_MakeTimeString(LogTimeString *pieces)
{
   struct timeval tv;
   uint64_t nowMsecs;

   gettimeofday(&tv, NULL);
   nowMsecs = (uint64_t)tv.tv_sec * 1000 + (uint64_t)tv.tv_usec / 1000;

   if (!VThread_IsInSignal()) {
      /* One conversion a second per thread; the text is reused within it. */
      static thread_local time_t lastSecs = -1;
      static thread_local struct tm lastTm;
      static thread_local char lastText[20];
      time_t secs = tv.tv_sec;
      uint32_t msec = (uint32_t)(tv.tv_usec / 1000);

      if (secs != lastSecs) {
         gmtime_r(&secs, &lastTm);
         Str_Snprintf(lastText, sizeof lastText, "%04d-%02d-%02dT%02d:%02d:%02d",
                      lastTm.tm_year + 1900, lastTm.tm_mon + 1, lastTm.tm_mday,
                      lastTm.tm_hour, lastTm.tm_min, lastTm.tm_sec);
         lastSecs = secs;
      }
      memcpy(pieces->dateTime, lastText, sizeof lastText);
      pieces->msecs[0] = '.';
      pieces->msecs[1] = (char)('0' + msec / 100);
      pieces->msecs[2] = (char)('0' + msec / 10 % 10);
      pieces->msecs[3] = (char)('0' + msec % 10);
      pieces->msecs[4] = '\0';
      pieces->zone[0] = 'Z';
      pieces->zone[1] = '\0';
      __atomic_store_n(&logTimeCachePacked, LogPackTime(&lastTm, msec), __ATOMIC_RELAXED);
      __atomic_store_n(&logTimeCacheMsecs, nowMsecs, __ATOMIC_RELAXED);
   } else {
      /* No time conversion in a signal handler: the cached date plus an offset. */
      uint64_t packed = __atomic_load_n(&logTimeCachePacked, __ATOMIC_RELAXED);
      uint64_t cachedMsecs = __atomic_load_n(&logTimeCacheMsecs, __ATOMIC_RELAXED);
      uint64_t msecPart = (packed >> 54) & 0x3FF;
      int64_t elapsed = (int64_t)nowMsecs - (int64_t)(cachedMsecs - msecPart);

      if (elapsed < 0) {
         elapsed = 0;
      }
      Str_Snprintf(pieces->dateTime, sizeof pieces->dateTime,
                   "%04d-%02d-%02dT%02d:%02d:%02d%s[+%ld",
                   (int)((packed >> 18) & 0x3FF) + 1900, (int)((packed >> 28) & 0xF) + 1,
                   (int)((packed >> 32) & 0x1F), (int)((packed >> 37) & 0x1F),
                   (int)((packed >> 42) & 0x3F), (int)((packed >> 48) & 0x3F), "Z",
                   (long)(elapsed / 1000));
      Str_Snprintf(pieces->msecs, sizeof pieces->msecs, ".%03ld", (long)(elapsed % 1000));
      Str_Snprintf(pieces->zone, sizeof pieces->zone, "]");
   }
}

size_t
Log_FormatTimeString(bool withMsecs, char *buf, size_t bufSize)
{
   LogTimeString pieces;

   Log_MakeTimeString(&pieces);
   if (withMsecs) {
      return (size_t)Str_Sprintf(buf, bufSize, "%s%s%s", pieces.dateTime, pieces.msecs,
                                 pieces.zone);
   }
   return (size_t)Str_Sprintf(buf, bufSize, "%s%s", pieces.dateTime, pieces.zone);
}

int32_t
LogGetUtcOffset(void)
{
   time_t now = time(NULL);
   struct tm tm;

   localtime_r(&now, &tm);
   return (int32_t)tm.tm_gmtoff;
}

LogRing *
LogRing_Create(uint64_t capacity)
{
   LogRing *ring = (LogRing *)calloc(1, sizeof *ring);

   if (ring == NULL) {
      return NULL;
   }
   ring->base = (uint8_t *)malloc(capacity);
   if (ring->base == NULL) {
      free(ring);
      return NULL;
   }
   ring->capacity = capacity;
   return ring;
}

void
LogRing_Free(LogRing *ring)
{
   if (ring != NULL) {
      free(ring->base);
      free(ring);
   }
}

void
LogRing_Clear(LogRing *ring)
{
   ring->writePos = 0;
   ring->readPos = 0;
   ring->used = 0;
}

void
LogRing_Put(LogRing *ring, size_t length, const void *bytes)
{
   const uint8_t *src = (const uint8_t *)bytes;
   size_t first = (size_t)(ring->capacity - ring->writePos);

   if (first > length) {
      first = length;
   }
   memcpy(ring->base + ring->writePos, src, first);
   memcpy(ring->base, src + first, length - first);
   ring->writePos = (ring->writePos + length) % ring->capacity;
   ring->used += length;
}

void
LogRing_Take(LogRing *ring, size_t length, void *dest)
{
   size_t first = (size_t)(ring->capacity - ring->readPos);

   if (first > length) {
      first = length;
   }
   if (dest != NULL) {
      uint8_t *dst = (uint8_t *)dest;

      memcpy(dst, ring->base + ring->readPos, first);
      memcpy(dst + first, ring->base, length - first);
   }
   ring->readPos = (ring->readPos + length) % ring->capacity;
   ring->used -= length;
}

void
LogRing_PushLine(LogRing *ring, const LogLineRecord *record, size_t length,
                 const char *text)
{
   uint64_t need = (uint64_t)length + LOG_RING_RECORD_OVERHEAD + 2;
   uint16_t word;

   VERIFY(need < ring->capacity && length + LOG_RING_RECORD_OVERHEAD <= 0xFFFF);
   /* Whole records give way from the read side; a record is never split. */
   while (ring->used != 0 && need >= ring->capacity - ring->used) {
      LogRing_Take(ring, sizeof word, &word);
      LogRing_Take(ring, word, NULL);
   }
   word = (uint16_t)(length + LOG_RING_RECORD_OVERHEAD);
   LogRing_Put(ring, sizeof word, &word);
   LogRing_Put(ring, sizeof *record, record);
   LogRing_Put(ring, length, text);
}

bool
LogRing_PopLine(LogRing *ring, size_t limit, LogLineRecord *record, size_t *length,
                char *text)
{
   uint16_t word;
   size_t n;

   if (ring->used == 0) {
      return false;
   }
   LogRing_Take(ring, sizeof word, &word);
   LogRing_Take(ring, sizeof *record, record);
   n = word - LOG_RING_RECORD_OVERHEAD;
   if (n < limit) {
      LogRing_Take(ring, n, text);
      text[n] = '\0';
      *length = n;
   } else {
      LogRing_Take(ring, limit, text);
      LogRing_Take(ring, n - limit, NULL);
      text[limit] = '\0';
      *length = LogTrimToUTF8Boundary(limit, text);
   }
   return true;
}

static size_t
LogUtf8SequenceLength(uint8_t lead)
{
   if (lead < 0x80) {
      return 1;
   }
   if ((lead & 0xE0) == 0xC0) {
      return 2;
   }
   if ((lead & 0xF0) == 0xE0) {
      return 3;
   }
   if ((lead & 0xF8) == 0xF0) {
      return 4;
   }
   return 1;
}

static size_t
LogLastCharStart(const char *text, size_t len)
{
   size_t i = len - 1;

   while (i > 0 && ((uint8_t)text[i] & 0xC0) == 0x80) {
      i--;
   }
   return i;
}

/* Cuts a truncated text at a UTF-8 boundary and ends it with a newline. */
size_t
LogTrimToUTF8Boundary(size_t size, char *text)
{
   size_t len;
   size_t start;

   if (size <= 1) {
      text[0] = '\n';
      text[1] = '\0';
      return 1;
   }
   len = strnlen(text, size - 1);
   if (len > 0) {
      start = LogLastCharStart(text, len);
      if (start + LogUtf8SequenceLength((uint8_t)text[start]) > len) {
         len = start;
      }
   }
   if (len == 0) {
      text[0] = '\n';
      text[1] = '\0';
      return 1;
   }
   start = LogLastCharStart(text, len);
   text[start] = '\n';
   text[start + 1] = '\0';
   return start + 1;
}

void
Log_HexDump(int32_t routing, const char *prefix, const void *data, size_t length)
{
   const uint8_t *bytes = (const uint8_t *)data;

   for (size_t offset = 0; offset < length; offset += 16) {
      char hex[16 * 3 + 1];
      char ascii[16 + 1];
      size_t run = length - offset < 16 ? length - offset : 16;

      for (size_t i = 0; i < 16; i++) {
         if (i < run) {
            static const char digits[] = "0123456789abcdef";
            uint8_t c = bytes[offset + i];

            hex[i * 3] = digits[c >> 4];
            hex[i * 3 + 1] = digits[c & 0xF];
            hex[i * 3 + 2] = ' ';
            /* Printable in the "C" locale: the ASCII graphic range and blank. */
            ascii[i] = (c >= 0x20 && c < 0x7F) ? (char)c : '.';
         } else {
            hex[i * 3] = hex[i * 3 + 1] = hex[i * 3 + 2] = ' ';
            ascii[i] = ' ';
         }
      }
      hex[sizeof hex - 1] = '\0';
      ascii[sizeof ascii - 1] = '\0';
      Log_Level(routing, "%s %03zx: %s%s\n", prefix, offset, hex, ascii);
   }
}

void
Log_HexDumpInfo(const char *prefix, const void *data, size_t length)
{
   Log_HexDump(LOGLEVEL_INFO, prefix, data, length);
}

void
Log_ElapsedTime(uint64_t *stamp, int32_t count, const char *name)
{
   struct timespec ts;
   uint64_t now;
   uint64_t old = *stamp;

   clock_gettime(CLOCK_MONOTONIC, &ts);
   now = (uint64_t)ts.tv_sec * 1000000 + (uint64_t)ts.tv_nsec / 1000;
   *stamp = now;
   if (count == 0) {
      if (name != NULL) {
         Log_Info("%s: start timing\n", name);
      }
   } else if (count == 1) {
      Log_Info("%s: elapsed time %uus\n", name, (uint32_t)(now - old));
   } else {
      uint32_t diff = (uint32_t)(now - old);

      Log_Info("%s: elapsed time %uus / %d = %.2fus\n", name, diff, count,
               (double)diff / count);
   }
}

void
Log_Histogram(uint32_t value, uint32_t *buckets, uint32_t numBuckets, const char *name,
              uint32_t *samples, uint32_t limit)
{
   uint32_t index = 0;

   if (numBuckets == 0) {
      return;
   }
   if (*samples == 0) {
      memset(buckets, 0, numBuckets * sizeof *buckets);
   }
   if (value > 1) {
      index = 31 - (uint32_t)__builtin_clz(value);
   }
   if (index > numBuckets - 1) {
      index = numBuckets - 1;
   }
   buckets[index]++;
   (*samples)++;
   if (*samples < limit) {
      return;
   }
   for (uint32_t i = 0; i < numBuckets; i += 4) {
      uint32_t n = numBuckets - i < 4 ? numBuckets - i : 4;
#define B(k) (1u << (i + (k))), (int)buckets[i + (k)]
      switch (n) {
      case 4:
         Log_Info("%s: %8u,%-5d %8u,%-5d %8u,%-5d %8u,%-5d\n", name, B(0), B(1), B(2), B(3));
         break;
      case 3:
         Log_Info("%s: %8u,%-5d %8u,%-5d %8u,%-5d\n", name, B(0), B(1), B(2));
         break;
      case 2:
         Log_Info("%s: %8u,%-5d %8u,%-5d\n", name, B(0), B(1));
         break;
      default:
         Log_Info("%s: %8u,%-5d\n", name, B(0));
         break;
      }
#undef B
   }
   *samples = 0;
}

DynBuf *
Log_NewDynBuf(void)
{
   DynBuf *buf = (DynBuf *)Util_SafeCalloc(1, sizeof *buf);

   DynBuf_Init(buf);
   return buf;
}

void
Log_DynBufPrintf(DynBuf *buf, const char *fmt, ...)
{
   va_list ap;
   bool ok;

   va_start(ap, fmt);
   ok = StrUtil_VDynBufPrintf(buf, fmt, ap);
   va_end(ap);
   VERIFY(ok);
}

void
Log_FromDynBuf(DynBuf *buf, int32_t routing)
{
   size_t size = DynBuf_GetSize(buf);

   if (size == DynBuf_GetAllocatedSize(buf) && !DynBuf_Enlarge(buf, size + 1)) {
      Panic("MEM_ALLOC %s:%d\n", "lib/public/dynbuf", __LINE__);
   }
   ((char *)DynBuf_Get(buf))[size] = '\0';
   Log_Level(routing, "%s", (const char *)DynBuf_Get(buf));
   DynBuf_Destroy(buf);
   free(buf);
}
