/*
 * logFile.cpp --
 *
 *    The log file output. LogFileVariables reads the "log." settings and
 *    fixes the path; the start operation (run by Log_RegisterOutput)
 *    opens the file, refusing links, devices and files swapped under the
 *    path, and writes the header; every line then passes the size
 *    rotation, the throttle and the recent-lines ring before it is
 *    written with its prefix in one write. Bytes lost to failed writes
 *    are counted and reported in the file once a write succeeds again.
 *    Everything here runs under the log lock; warnings logged from inside
 *    a write take the log facility's nested path.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codeset.h"
#include "dictionary.h"
#include "err.h"
#include "file.h"
#include "fileIO.h"
#include "hostinfo.h"
#include "log.h"
#include "logFile.h"
#include "logFileInt.h"
#include "logInt.h"
#include "str.h"
#include "unicode.h"
#include "util.h"
#include "utilPath.h"
#include "vm_assert.h"

#define LOG_FILE_RING_SIZE 65536
#define LOG_FILE_TAKE_SIZE 32769
#define LOG_FILE_PREFIX_MAX 160
#define LOG_FILE_HEADER_LINE 288
#define LOG_FILE_COPY_BLOCK 16384
#define LOG_FILE_MIN_ROTATE 100000
// Both limits are in microseconds: a write slower than 10 seconds is reported, at most once in 300
// seconds per output.
#define LOG_FILE_SLOW_WRITE_US 10000000ull
#define LOG_FILE_SLOW_REPORT_US 300000000ull

// State of one file output. LogFileVariables allocates it zeroed and fills in the settings,
// LogFileStart adds the descriptor and ring, and LogFileFree releases it all. LogFileCast turns a
// LogOutput pointer back into this type, which works only while head stays at offset zero.
typedef struct LogFileOutput {
   LogOutput head;               /* must be first */
   char *path;                   /* must follow the head (LogFileOutputHead) */
   char *suffix;
   char *directory;
   bool started;
   bool append;
   bool fastRotation;
   bool syncAfterWrite;
   bool defaultName;
   bool systemArea;
   bool noLogAfterThreshold;
   uint32_t keepOld;
   uint32_t permissions;
   int32_t utcOffset;
   uint64_t bytesWritten;
   uint64_t rotateSize;
   // Bytes lost and not yet reported in the file; a completed report sets it back to zero.
   uint64_t bytesDiscarded;
   FileIODescriptor fd;
   LogPrefixSettings prefix;
   uint64_t throttleThreshold;
   uint64_t throttleBytes;
   uint64_t throttleBytesAtCheck;
   uint64_t throttleTimeAtCheck;
   int32_t throttleBPS;          /* -1 never, 0 stop after the threshold */
   bool throttled;
   LogRing *ring;
   char takeBuffer[LOG_FILE_TAKE_SIZE];
   char lineBuffer[LOG_FILE_PREFIX_MAX + 1 + LOG_FILE_TAKE_SIZE];
   uint64_t numTimedWrites;
   uint64_t totalWriteTime;
   uint64_t lastSlowWarning;
   LogOutputStats *stats;
} LogFileOutput;

// Each string is set at most once by Log_SetProductInfo and never freed, so a pointer read from
// here stays valid. NULL prints as "unknown" in the header.
static struct {
   char *product;
   char *version;
   char *build;
   char *option;
} logProductInfo;

static char *logHostOSName;
static uint64_t (*logFileClock)(void);

static bool LogFileStart(LogOutput *output);
static void LogFileWrite(LogOutput *output, const LogLineRecord *record,
                         size_t length, const char *text);
static void LogFileFree(LogOutput *output);
static void LogFileFlush(LogOutput *output);
static bool LogFileSetStats(LogOutput *output, LogOutputStats *stats);
static bool LogFileCopyOld(LogOutput *oldOutput, LogOutput *newOutput);


// Replaces the microsecond clock used for throttling and write timing; NULL restores the system
// timer. Set it before outputs are made: LogFileVariables stores a start time, and
// LogFileThrottleCheck subtracts it unsigned, so a clock that reads lower would give a huge
// elapsed time.
void
LogFileSetClock(uint64_t (*nowUs)(void))
{
   logFileClock = nowUs;
}

static uint64_t
LogFileNowUs(void)
{
   return logFileClock != NULL ? logFileClock() : Hostinfo_SystemTimerNS() / 1000;
}

// Returns NULL for anything that is not a file output made here. The start pointer is compared as
// well as version and kind, so an output of the same kind with other operations is refused before
// the cast.
static LogFileOutput *
LogFileCast(const LogOutput *output)
{
   if (output == NULL || output->version != LOG_OUTPUT_VERSION ||
       output->kind != LOG_OUTPUT_TYPE_FILE || output->start != LogFileStart) {
      return NULL;
   }
   return (LogFileOutput *)output;
}


/* ---- settings ---- */

static int32_t
LogFileInt32(const char *appPrefix, const char *outName, const char *key,
             Dictionary *dict, const PreferenceAccessor *accessor, int32_t def,
             int32_t min)
{
   int32_t value = LogGetInt32(appPrefix, outName, key, dict, accessor, true, def);

   // A value below min falls back to def, not to min: log.keepOld of -2 becomes 3, not 0.
   if (value < min) {
      Log_Warning("%s: %s (%d) is invalid. Set to %d.\n", "LogFileInt32", key, value,
                  def);
      value = def;
   }
   return value;
}

static char *
LogFileDirectory(bool systemArea)
{
   char *dir;

   if (systemArea) {
      dir = Util_SafeStrdup("/var/log/nelvor");
   } else {
      dir = File_GetSafeTmpDir(true);
      if (dir == NULL) {
         Log_Warning("Failed to establish the safe logging directory area: %s\n",
                     Err_ErrnoToString(errno));
         return NULL;
      }
   }
   if (!File_CreateDirectoryHierarchy(dir, NULL)) {
      Log_Warning("Safe logging area '%s' validation failed!\n", dir);
      free(dir);
      return NULL;
   }
   return dir;
}

// An empty directory leaves the name relative, and a trailing slash is not doubled: "/tmp" and
// "/tmp/" both give "/tmp/a.log" for "a.log".
static char *
LogFileJoin(const char *dir, const char *name)
{
   if (dir == NULL || dir[0] == '\0') {
      return Util_SafeStrdup(name);
   }
   size_t len = strlen(dir);

   return Str_SafeAsprintf(NULL, "%s%s%s", dir, dir[len - 1] == '/' ? "" : "/", name);
}

// Builds an output from its settings without opening the file; LogFileStart does that later. A
// NULL appPrefix is accepted but an empty one is refused. If registration fails, the caller still
// owns the result and must release it with LogFileFree.
LogOutput *
LogFileVariables(const char *appPrefix, const char *outputName, Dictionary *dict,
                 const PreferenceAccessor *accessor)
{
   if ((appPrefix != NULL && appPrefix[0] == '\0') || outputName == NULL ||
       outputName[0] == '\0') {
      return NULL;
   }

   LogFileOutput *out = (LogFileOutput *)Util_SafeCalloc(1, sizeof *out);
   // The output called "file" reads bare keys such as "log.append"; one called "x" reads
   // "log.append.x" from the preferences.
   const char *outName = strcmp(outputName, "file") == 0 ? NULL : outputName;
   char *path = NULL;

   out->head.version = LOG_OUTPUT_VERSION;
   out->head.kind = LOG_OUTPUT_TYPE_FILE;
   out->head.wholeMessages = false;
   out->head.name = Util_SafeStrdup(outputName);
   out->head.write = LogFileWrite;
   out->head.start = LogFileStart;
   out->head.free = LogFileFree;
   out->head.flush = LogFileFlush;
   out->head.setStats = LogFileSetStats;
   // Must come before the failure paths below, because LogFileFree closes the descriptor whenever
   // it is valid.
   FileIO_Invalidate(&out->fd);
   out->throttleThreshold = 1000000;
   out->throttleBPS = 1000;
   out->utcOffset = LogGetUtcOffset();
   out->throttleTimeAtCheck = LogFileNowUs();

   // The suffix and the area come from the dictionary alone: no accessor is passed, so preferences
   // cannot change them.
   out->suffix = LogGetString(appPrefix, outName, "log.suffix", dict, NULL, false, NULL);
   out->systemArea = LogGetBool(appPrefix, outName, "log.systemAreaTemp", dict, NULL,
                                false, false);
   out->prefix.useTimeStamps = LogGetBool(appPrefix, outName, "log.useTimeStamps", dict,
                                          accessor, true, true);
   out->prefix.useMilliseconds = LogGetBool(appPrefix, outName, "log.useMilliseconds",
                                            dict, accessor, true, true);
   out->prefix.useThreadName = LogGetBool(appPrefix, outName, "log.useThreadName", dict,
                                          accessor, true, true);
   out->prefix.useLevelDesignator = LogGetBool(appPrefix, outName,
                                               "log.useLevelDesignator", dict, accessor,
                                               true, true);
   out->prefix.useOpId = LogGetBool(appPrefix, outName, "log.useOpID", dict, accessor,
                                    true, false);
   out->append = LogGetBool(appPrefix, outName, "log.append", dict, accessor, true, false);
   out->syncAfterWrite = LogGetBool(appPrefix, outName, "log.syncAfterWrite", dict,
                                    accessor, true, false);
   out->fastRotation = LogGetBool(appPrefix, outName, "log.fastRotation", dict, accessor,
                                  true, false);
   out->keepOld = (uint32_t)LogFileInt32(appPrefix, outName, "log.keepOld", dict,
                                         accessor, 3, 0);

   int32_t rotateSize = LogFileInt32(appPrefix, outName, "log.rotateSize", dict,
                                     accessor, 0, 0);

   // Zero stays zero and turns size rotation off; 1 to 99999 is raised to 100000.
   if (rotateSize > 0 && rotateSize < LOG_FILE_MIN_ROTATE) {
      Log_Warning("%s: log.rotateSize (%d) is too small. Set to %d.\n",
                  "LogFileVariables", rotateSize, LOG_FILE_MIN_ROTATE);
      rotateSize = LOG_FILE_MIN_ROTATE;
   }
   out->rotateSize = (uint64_t)rotateSize;
   out->permissions = (uint32_t)LogFileInt32(appPrefix, outName, "log.permissions",
                                             dict, accessor, 0640, 1);
   out->throttleThreshold = (uint64_t)LogFileInt32(appPrefix, outName,
                                                   "log.throttleThreshold", dict,
                                                   accessor, 1000000, 0);
   out->throttleBPS = LogFileInt32(appPrefix, outName, "log.throttleBytesPerSec", dict,
                                   accessor, 1000, -1);
   // A configured 0 means no throttling, so it becomes -1. Inside the output 0 means stop after
   // the threshold, and only log.noLogAfterThreshold sets that, so it has to be applied after this
   // step.
   if (out->throttleBPS == 0) {
      out->throttleBPS = -1;
   }
   out->noLogAfterThreshold = LogGetBool(appPrefix, outName, "log.noLogAfterThreshold",
                                         dict, accessor, true, false);
   if (out->noLogAfterThreshold) {
      out->throttleBPS = 0;
   }
   out->head.minLogLevel = LogGetLevel(appPrefix, outName, "log.fileLevel", dict,
                                       accessor, true, LOGLEVEL_INFO);
   out->head.minStderrLevel = LogGetLevel(appPrefix, NULL, "log.stderrLevel", NULL,
                                          accessor, true, -1);

   // log.config holds the name of a preference key, and that key's value is the path. It wins over
   // log.fileName, which is consulted only when no path came back.
   if (dict != NULL && accessor != NULL && accessor->getString != NULL) {
      char *key = Dict_GetString(dict, NULL, "%s", "log.config");

      if (key != NULL) {
         path = accessor->getString(accessor, NULL, key);
         free(key);
      }
   }
   if (path == NULL && dict != NULL) {
      path = Dict_GetString(dict, NULL, "%s", "log.fileName");
   }

   out->directory = LogFileDirectory(out->systemArea);
   if (out->directory == NULL) {
      free(path);
      LogFileFree(&out->head);
      return NULL;
   }

   if (path != NULL && path[0] != '\0') {
      char *dir = NULL;
      char *base = NULL;

      File_SplitPath(path, &dir, &base);
      // Only the last component is expanded; a variable in the directory part stays as written.
      char *expanded = Util_ExpandString(base);

      out->path = expanded != NULL ? LogFileJoin(dir, expanded) : NULL;
      out->defaultName = false;
      free(expanded);
      free(dir);
      free(base);
   } else {
      // Suffix "ui" gives "nelvor-ui-$PID.log" before expansion, no suffix "nelvor-$PID.log".
      // Log_RemoveOldFiles rebuilds the part before "-$PID" as its pattern, so the two formats
      // must change together.
      char *name = Str_SafeAsprintf(NULL, "%s%s%s-$PID.log", "nelvor",
                                    out->suffix != NULL ? "-" : "",
                                    out->suffix != NULL ? out->suffix : "");
      char *expanded = Util_ExpandString(name);

      out->path = expanded != NULL ? LogFileJoin(out->directory, expanded) : NULL;
      out->defaultName = true;
      free(expanded);
      free(name);
   }
   free(path);
   if (out->path == NULL) {
      LogFileFree(&out->head);
      return NULL;
   }
   LogFileCopyHook = LogFileCopyOld;
   return &out->head;
}


/* ---- opening, header, rotation ---- */

static bool
LogFileOpen(LogFileOutput *out, FileIODescriptor *fd)
{
   struct stat fst;
   struct stat lst;
   FileIOResult r;

   FileIO_Invalidate(fd);
   /* No link is followed, not even for a moment; the checks below stay. */
   r = FileIO_Create(fd, out->path,
                     FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE |
                     FILEIO_OPEN_ACCESS_NOFOLLOW | FILEIO_OPEN_CLOSE_ON_EXEC,
                     FILEIO_OPEN_CREATE, (int)out->permissions);
   if (!FILEIO_IsSuccess(r)) {
      // Saved at once, since the lstat below may overwrite errno; it is put back for the message.
      int err = errno;

      if (lstat(out->path, &lst) == 0 && S_ISLNK(lst.st_mode)) {
         Log_Warning("Log file '%s' is a symbolic link.\n", out->path);
      } else {
         errno = err;
         /* The generic result says only "Error": the system's reason says what is wrong. */
         Log_Warning("Unable to open '%s': %s\n", out->path,
                     r == FILEIO_ERROR && err != 0 ? Err_ErrnoToString(err) : FileIO_ErrorText(r));
      }
      return false;
   }
   // fstat describes the file that was opened, lstat what the path names now. Equal device and
   // inode numbers show they are the same file; if the path was replaced between the open and the
   // check, they differ and the descriptor is closed.
   if (fstat(fd->fd, &fst) != 0) {
      Log_Warning("Cannot fstat the file '%s': '%s'\n", out->path,
                  Err_ErrnoToString(errno));
   } else if (lstat(out->path, &lst) != 0) {
      Log_Warning("Cannot lstat the file '%s': '%s'\n", out->path,
                  Err_ErrnoToString(errno));
   } else if (S_ISLNK(lst.st_mode)) {
      Log_Warning("Log file '%s' is a symbolic link.\n", out->path);
   } else if (fst.st_dev != lst.st_dev || fst.st_ino != lst.st_ino) {
      Log_Warning("Log file '%s' has changed.\n", out->path);
   } else {
      return true;
   }
   FileIO_Close(fd);
   return false;
}

static const char *
LogArchString(void)
{
   int bitness = Hostinfo_GetSystemBitness();

   if (bitness == 32) {
      return "x86";
   }
   if (bitness == 64) {
      return "x86_64";
   }
   Panic("%s: unknown bitness (%d)\n", "LogArchString", bitness);
}

static const char *
LogHostOSName(void)
{
   // Computed on first use and kept for the life of the process. If two threads race, the
   // compare-and-exchange lets one string in; the loser frees its own and takes the winner's, so
   // all callers see the same pointer.
   char *name = __atomic_load_n(&logHostOSName, __ATOMIC_ACQUIRE);

   if (name == NULL) {
      char *fresh = Hostinfo_GetOSNameFull();
      char *expected = NULL;

      if (fresh == NULL) {
         fresh = Util_SafeStrdup("unknown");
      }
      if (__atomic_compare_exchange_n(&logHostOSName, &expected, fresh, false,
                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
         name = fresh;
      } else {
         free(fresh);
         name = expected;
      }
   }
   return name;
}

// Restarts a write that a signal interrupted, but does not finish a short one: true with *written
// below len is possible, so callers must compare. On failure *written is 0.
static bool
LogFileRawWrite(int fd, const char *buf, size_t len, size_t *written)
{
   ssize_t n;

   do {
      n = write(fd, buf, len);
   } while (n < 0 && errno == EINTR);
   *written = n > 0 ? (size_t)n : 0;
   return n >= 0;
}

// Builds the lines first, then writes them to fd, which during a rotation is not yet out->fd.
// bytesWritten grows as lines go out, even if a later one fails, so LogFileRotateBySize saves the
// old count and restores it.
static bool
LogFileWriteHeader(LogFileOutput *out, FileIODescriptor *fd, const LogLineRecord *record)
{
   const char *unknown = "unknown";
   char prefix[LOG_FILE_PREFIX_MAX + 1];
   size_t prefixLen = LogFormatLinePrefix(&out->prefix, record, prefix, sizeof prefix);
   char lines[6][LOG_FILE_HEADER_LINE];
   int count = 0;
   int32_t offset = out->utcOffset;

   Str_Sprintf(lines[count++], LOG_FILE_HEADER_LINE,
               "%sLog for %s pid=%d version=%s build=%s option=%s\n", prefix,
               logProductInfo.product != NULL ? logProductInfo.product : unknown,
               (int)getpid(),
               logProductInfo.version != NULL ? logProductInfo.version : unknown,
               logProductInfo.build != NULL ? logProductInfo.build : unknown,
               logProductInfo.option != NULL ? logProductInfo.option : unknown);
   Str_Sprintf(lines[count++], LOG_FILE_HEADER_LINE, "%sThe host is %s.\n", prefix,
               LogArchString());
   Str_Sprintf(lines[count++], LOG_FILE_HEADER_LINE, "%sHost codepage=%s encoding=%s\n",
               prefix, CodeSet_GetCurrentCodeSet(),
               Unicode_EncodingEnumToName(Unicode_GetCurrentEncoding()));
   // Without time stamps on the lines, the creation time gets a line of its own. That brings the
   // header to six lines, the full size of the array, so any further header line needs a larger
   // one.
   if (!out->prefix.useTimeStamps) {
      LogTimeString t;

      Log_MakeTimeString(&t);
      Str_Sprintf(lines[count++], LOG_FILE_HEADER_LINE, "%sLog creation time is %s%s%s\n",
                  prefix, t.dateTime, t.msecs, t.zone);
   }
   Str_Sprintf(lines[count++], LOG_FILE_HEADER_LINE, "%sHost is %s\n", prefix,
               LogHostOSName());
   Str_Sprintf(lines[count++], LOG_FILE_HEADER_LINE,
               "%sHost offset from UTC is %+03d:%02d.\n", prefix, offset / 3600,
               (abs(offset) % 3600) / 60);
   (void)prefixLen;

   for (int i = 0; i < count; i++) {
      size_t len = strlen(lines[i]);
      size_t written;

      if (!LogFileRawWrite(fd->fd, lines[i], len, &written) || written != len) {
         Log_Warning("Unable to label log file '%s'\n", out->path);
         return false;
      }
      out->bytesWritten += written;
   }
   return true;
}

// Moves the file at the path aside; out->fd is not touched, and the caller opens the new file.
// During a size rotation the old descriptor therefore still works if that open fails.
static void
LogRotation(LogFileOutput *out)
{
   uint64_t start = Hostinfo_SystemTimerNS();

   File_Rotate(out->path, (int)out->keepOld, out->fastRotation, NULL);
   Log_Info("%s: Rotating to a new log file (keepOld %d) took %f seconds.\n",
            "LogRotation", (int)out->keepOld,
            (double)(Hostinfo_SystemTimerNS() - start) / 1e9);
}

// Run again on a started output, it succeeds and does nothing. An output opened for append keeps
// its old text and gets no header; otherwise the file is rotated where that applies, emptied and
// labelled.
static bool
LogFileStart(LogOutput *output)
{
   LogFileOutput *out = (LogFileOutput *)output;
   struct stat st;
   LogLineRecord record;

   if (out->started) {
      return true;
   }
   // Looked at before the open, because opening a FIFO or a device can block or have side effects.
   // A path that does not exist fails lstat and goes on to be created.
   if (lstat(out->path, &st) == 0 &&
       (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode) ||
        S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode))) {
      Log_Warning("Rejecting '%s' because it is not an acceptable type.\n", out->path);
      return false;
   }
   if (out->append) {
      if (LogFileOpen(out, &out->fd)) {
         goto opened;
      }
      Log_Warning("Could not open log file '%s' for append, ignoring log.append "
                  "option\n", out->path);
      out->append = false;
   }
   // Default names carry the process ID and are thinned out by Log_RemoveOldFiles instead, so only
   // a given name is rotated here.
   if (!out->defaultName && out->keepOld > 0) {
      LogRotation(out);
   }
   if (!LogFileOpen(out, &out->fd)) {
      Log_Warning("Open of '%s' failed\n", out->path);
      return false;
   }
   // Needed when no rotation took place, as with keepOld 0: the open does not empty an existing
   // file.
   if (!FileIO_Truncate(&out->fd, 0)) {
      Log_Warning("Truncation of '%s' failed: %s\n", out->path,
                  Err_ErrnoToString(errno));
      FileIO_CloseAndUnlink(&out->fd);
      return false;
   }
   LogMakeLineRecord(LOGLEVEL_INFO, &record);
   if (!LogFileWriteHeader(out, &out->fd, &record)) {
      FileIO_CloseAndUnlink(&out->fd);
      return false;
   }

opened:
   out->ring = LogRing_Create(LOG_FILE_RING_SIZE);
   if (out->ring == NULL) {
      return false;
   }
   {
      int64_t size = FileIO_GetSize(&out->fd);

      out->bytesWritten = size > 0 ? (uint64_t)size : 0;
   }
   if (out->append) {
      FileIO_Seek(&out->fd, 0, FILEIO_SEEK_END);
   }
   out->throttleBytes = out->bytesWritten;
   out->started = true;
   return true;
}


/* ---- writing ---- */

static void
LogFileNoteWrite(LogFileOutput *out, uint64_t start, bool ok, size_t requested,
                 size_t written)
{
   uint64_t elapsed = LogFileNowUs() - start;
   LogOutputStats *s = out->stats;

   // Incremented before use, so the average below never divides by zero, and the value 1 marks the
   // first write, whose time must be stored as the minimum whatever was there.
   out->numTimedWrites++;
   out->totalWriteTime += elapsed;
   if (s->shortWrites != NULL && ok && written < requested) {
      (*s->shortWrites)++;
   }
   if (s->discardedBytes != NULL) {
      *s->discardedBytes = out->bytesDiscarded;
   }
   if (s->writtenBytes != NULL) {
      *s->writtenBytes = out->bytesWritten;
   }
   if (s->minWriteTime != NULL && (out->numTimedWrites == 1 || elapsed < *s->minWriteTime)) {
      *s->minWriteTime = elapsed;
   }
   if (s->maxWriteTime != NULL && elapsed > *s->maxWriteTime) {
      *s->maxWriteTime = elapsed;
   }
   if (s->avgWriteTime != NULL) {
      *s->avgWriteTime = out->totalWriteTime / out->numTimedWrites;
   }
   if (elapsed > LOG_FILE_SLOW_WRITE_US) {
      uint64_t now = LogFileNowUs();

      if (out->lastSlowWarning == 0 || now - out->lastSlowWarning >= LOG_FILE_SLOW_REPORT_US) {
         out->lastSlowWarning = now;
         Log_Level(LOGLEVEL_AUDIT, "UNUSUAL: %s write to '%s' took %f seconds.\n",
                   ok ? "Successful" : "Failed", out->path, (double)elapsed / 1e6);
      }
   }
}

static void
LogFileWriteLine(LogFileOutput *out, const LogLineRecord *record, size_t length,
                 const char *text)
{
   size_t prefixLen = LogFormatLinePrefix(&out->prefix, record, out->lineBuffer,
                                          LOG_FILE_PREFIX_MAX + 1);
   size_t total;
   size_t written;
   bool ok;

   if (length > LOG_FILE_TAKE_SIZE) {
      length = LOG_FILE_TAKE_SIZE;
   }
   memcpy(out->lineBuffer + prefixLen, text, length);
   total = prefixLen + length;

   if (!FileIO_IsValid(&out->fd)) {
      out->bytesDiscarded += total;
      return;
   }
   // The report goes out before the current line, so it stands where the gap is. It uses a copy of
   // the line's record at AUDIT level, and counts as a first line even if the current one is a
   // continuation. If it is not written in full, the count stays and the next line tries again.
   if (out->bytesDiscarded > 0) {
      LogLineRecord lost = *record;
      char buf[LOG_FILE_PREFIX_MAX + 100];
      size_t n;

      lost.levelInfo = Log_GetLevelInfo(LOGLEVEL_AUDIT);
      lost.level = LOGLEVEL_AUDIT;
      lost.continuation = 0;
      n = LogFormatLinePrefix(&out->prefix, &lost, buf, LOG_FILE_PREFIX_MAX + 1);
      Str_Sprintf(buf + n, sizeof buf - n,
                  ">>> Error writing log, %lu bytes discarded. Disk full?\n",
                  (unsigned long)out->bytesDiscarded);
      n = strlen(buf);
      if (LogFileRawWrite(out->fd.fd, buf, n, &written) && written == n) {
         out->bytesDiscarded = 0;
         out->bytesWritten += written;
      } else if (written > 0) {
         out->bytesWritten += written;
      }
   }

   uint64_t start = out->stats != NULL ? LogFileNowUs() : 0;

   ok = LogFileRawWrite(out->fd.fd, out->lineBuffer, total, &written);
   if (ok) {
      out->bytesWritten += written;
      // A short write is not retried: of 200 bytes with 150 written, 50 are added to the loss and
      // reported ahead of the next line.
      out->bytesDiscarded += total - written;
      if (out->syncAfterWrite) {
         FileIO_Sync(&out->fd);
      }
   } else {
      out->bytesDiscarded += total;
   }
   if (out->stats != NULL) {
      LogFileNoteWrite(out, start, ok, total, written);
   }
}

// Returns whether output should be throttled from now on; LogFileWrite decides when to act on it.
// Lines held back by throttling are counted as well, so a noisy program stays throttled until it
// really slows down.
static bool
LogFileThrottleCheck(LogFileOutput *out, size_t n)
{
   if (out->throttleBPS == -1) {
      return false;
   }
   out->throttleBytes += n;
   if (out->throttleBytes < out->throttleThreshold) {
      return false;
   }
   // Past the threshold this is final: the byte count never falls, so later calls return true as
   // well, until LogFileFlush turns throttling off.
   if (out->throttleBPS == 0) {
      return true;
   }

   uint64_t now = LogFileNowUs();
   uint64_t elapsed = now - out->throttleTimeAtCheck;
   // Entering the throttled state takes more than 5 seconds since the last check, leaving it more
   // than 60. Inside the window the current state is kept.
   uint64_t window = (out->throttled ? 60 : 5) * 1000000ull;

   if (elapsed <= window) {
      return out->throttled;
   }

   // With the default limit of 1000, 12000 bytes in 6 seconds give 2000 per second and throttle;
   // 5000 bytes give about 833 and do not.
   double rate = (double)(out->throttleBytes - out->throttleBytesAtCheck) /
                 ((double)elapsed / 1e6);

   out->throttleTimeAtCheck = now;
   out->throttleBytesAtCheck = out->throttleBytes;
   return rate > (double)out->throttleBPS;
}

// Switches to the new file only after its header is written. Until then out->fd stays the old
// descriptor, so a failure returns with logging still going there.
static void
LogFileRotateBySize(LogFileOutput *out, const LogLineRecord *record)
{
   FileIODescriptor fresh;
   uint64_t oldWritten = out->bytesWritten;
   uint64_t oldDiscarded = out->bytesDiscarded;
   LogLineRecord headerRecord = *record;

   if (out->keepOld > 0) {
      LogRotation(out);
   }
   if (!LogFileOpen(out, &fresh)) {
      return;   /* keep writing to the old file */
   }
   /* With nothing kept the path is the same file: start it empty. */
   if (out->keepOld == 0 && !FileIO_Truncate(&fresh, 0)) {
      FileIO_Close(&fresh);
      return;
   }
   FileIO_Seek(&fresh, 0, FILEIO_SEEK_BEGIN);
   out->bytesWritten = 0;
   out->bytesDiscarded = 0;
   headerRecord.levelInfo = Log_GetLevelInfo(LOGLEVEL_INFO);
   headerRecord.level = LOGLEVEL_INFO;
   headerRecord.continuation = 0;
   if (LogFileWriteHeader(out, &fresh, &headerRecord)) {
      FileIODescriptor old = out->fd;

      out->fd = fresh;
      if (out->keepOld == 0) {
         /* Same file under another descriptor. */
         close(old.fd);
         free(old.name);
      } else {
         FileIO_Close(&old);
      }
   } else {
      if (out->keepOld > 0) {
         FileIO_CloseAndUnlink(&fresh);
      } else {
         FileIO_Close(&fresh);
      }
      out->bytesWritten = oldWritten;
      out->bytesDiscarded = oldDiscarded;
   }
}

static void
LogFileWrite(LogOutput *output, const LogLineRecord *record, size_t length,
             const char *text)
{
   LogFileOutput *out = (LogFileOutput *)output;

   // Rotation is checked before the write, so a file may pass rotateSize by its last line: at
   // limit 100000, a file of 99990 bytes takes a 200-byte line, and the next call rotates.
   if (out->rotateSize != 0 && out->bytesWritten > out->rotateSize) {
      LogFileRotateBySize(out, record);
   }

   bool throttle = LogFileThrottleCheck(out, length);

   // The state changes only at the first line of a message, so a message is not split between file
   // and ring. A continuation line follows the state already in force.
   if (!record->continuation && throttle != out->throttled) {
      if (throttle) {
         LogLineRecord marker = *record;
         char text2[128];

         marker.levelInfo = Log_GetLevelInfo(LOGLEVEL_AUDIT);
         marker.level = LOGLEVEL_AUDIT;
         marker.continuation = 0;
         Str_Sprintf(text2, sizeof text2, "<<< %s Throttled >>>\n", out->head.name);
         LogFileWriteLine(out, &marker, strlen(text2), text2);
         // The ring also collects lines that were written. Clearing it here, after the marker and
         // before the current line is pushed, leaves in it only lines held back from now on, so
         // the replay below does not repeat any.
         LogRing_Clear(out->ring);
         out->throttled = true;
      } else {
         LogLineRecord kept;
         size_t keptLen;

         out->throttled = false;
         // Held-back lines go out with their own records before the current line, which keeps the
         // order. The limit passed is one less than the size of takeBuffer.
         while (LogRing_PopLine(out->ring, LOG_FILE_TAKE_SIZE - 1, &kept, &keptLen,
                                out->takeBuffer)) {
            LogFileWriteLine(out, &kept, keptLen, out->takeBuffer);
         }
      }
   }
   LogRing_PushLine(out->ring, record, length, text);
   if (!out->throttled) {
      LogFileWriteLine(out, record, length, text);
   }
}


/* ---- other operations ---- */

static void
LogFileFlush(LogOutput *output)
{
   LogFileOutput *out = (LogFileOutput *)output;

   // Turns throttling off for the rest of this output's life: with -1 LogFileThrottleCheck returns
   // at once, and the next line goes straight to the file.
   out->throttleBPS = -1;
   out->throttled = false;
}

static bool
LogFileSetStats(LogOutput *output, LogOutputStats *stats)
{
   ((LogFileOutput *)output)->stats = stats;
   return true;
}

static void
LogFileFree(LogOutput *output)
{
   LogFileOutput *out = (LogFileOutput *)output;

   out->head.version = 0;
   out->head.kind = 0;
   if (FileIO_IsValid(&out->fd)) {
      FileIO_Close(&out->fd);
   }
   free(out->head.name);
   LogRing_Free(out->ring);
   free(out->path);
   free(out->suffix);
   free(out->directory);
   free(out);
}

// Moves the text of an old file output into a new one, after which the old file is removed. False
// means only that one of the two is not a file output; an old file that cannot be opened is warned
// about, left in place, and still gives true.
static bool
LogFileCopyOld(LogOutput *oldOutput, LogOutput *newOutput)
{
   LogFileOutput *oldOut = LogFileCast(oldOutput);
   LogFileOutput *newOut = LogFileCast(newOutput);
   FileIODescriptor src;
   char block[LOG_FILE_COPY_BLOCK];

   if (oldOut == NULL || newOut == NULL) {
      return false;
   }
   FileIO_Invalidate(&src);
   FileIOResult r = FileIO_Open(&src, oldOut->path,
                                FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_NOFOLLOW,
                                FILEIO_OPEN);

   if (!FILEIO_IsSuccess(r)) {
      Log_Warning("Open failed on '%s': %s\n", oldOut->path, FileIO_ErrorText(r));
      return true;
   }
   // An appending output takes the old text after its own. Otherwise the copy starts at offset 0
   // and overwrites the header that LogFileStart wrote, so the byte count restarts as well.
   if (newOut->append) {
      FileIO_Seek(&newOut->fd, 0, FILEIO_SEEK_END);
   } else {
      FileIO_Seek(&newOut->fd, 0, FILEIO_SEEK_BEGIN);
      newOut->bytesWritten = 0;
   }
   for (;;) {
      ssize_t n;
      size_t written;

      do {
         n = read(src.fd, block, sizeof block);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
         Log_Warning("Read failed on '%s': %s\n", oldOut->path, Err_ErrnoToString(errno));
         break;
      }
      if (n == 0) {
         break;
      }
      if (!LogFileRawWrite(newOut->fd.fd, block, (size_t)n, &written) ||
          written != (size_t)n) {
         Log_Warning("Write failed on '%s': %s\n", newOut->path,
                     Err_ErrnoToString(errno));
         break;
      }
      newOut->bytesWritten += written;
      newOut->throttleBytes += written;
   }
   FileIO_Close(&src);
   if (!newOut->append) {
      /* The copy replaces the new file's text; nothing of it may trail behind. */
      FileIO_Truncate(&newOut->fd, newOut->bytesWritten);
   }
   if (FileIO_IsValid(&oldOut->fd)) {
      FileIO_Close(&oldOut->fd);
   }
   File_UnlinkNoFollow(oldOut->path);
   return true;
}


/* ---- public entry points ---- */

LogOutput *
Log_InitWithFileOutput(const char *appPrefix, Dictionary *dict,
                       const PreferenceAccessor *accessor, bool removeOld)
{
   LogOutput *output = LogFileVariables(appPrefix, "file", dict, accessor);

   if (output == NULL) {
      return NULL;
   }
   if (removeOld) {
      Log_RemoveOldFiles(output, NULL, NULL);
   }
   // If registration fails the output still belongs to this function and is freed; the module
   // filters are then left unread.
   if (!Log_RegisterOutput(output)) {
      LogFileFree(output);
      return NULL;
   }
   if (accessor != NULL) {
      Log_ReadModuleFilters(appPrefix, accessor);
   }
   return output;
}

// The name goes in as a one-entry dictionary, so it takes the same path as a configured
// log.fileName, expansion of its last component included. The dictionary can go at once, since the
// output keeps strings of its own.
LogOutput *
Log_InitWithFileName(const char *appPrefix, const PreferenceAccessor *accessor,
                     const char *fileName)
{
   Dictionary *dict = Dictionary_Create();
   LogOutput *output;

   Dict_SetString(dict, fileName, "%s", "log.fileName");
   output = Log_InitWithFileOutput(appPrefix, dict, accessor, false);
   Dictionary_Free(dict);
   return output;
}

// The first non-NULL value wins and later calls change nothing. The early load avoids a needless
// copy; the exchange settles a race, and the loser frees its copy.
static void
LogSetOnce(char **slot, const char *value)
{
   if (value == NULL || __atomic_load_n(slot, __ATOMIC_ACQUIRE) != NULL) {
      return;
   }
   char *copy = Util_SafeStrdup(value);
   char *expected = NULL;

   if (!__atomic_compare_exchange_n(slot, &expected, copy, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      free(copy);
   }
}

void
Log_SetProductInfo(const char *product, const char *version, const char *build,
                   const char *option)
{
   LogSetOnce(&logProductInfo.product, product);
   LogSetOnce(&logProductInfo.version, version);
   LogSetOnce(&logProductInfo.build, build);
   LogSetOnce(&logProductInfo.option, option);
}

// Reports the values in force after correction, not the configured ones: a rotateSize set to 5000
// reads 100000, and a throttle rate set to 0 reads -1. settings is untouched when false is
// returned.
bool
Log_GetFileOutputSettings(const LogOutput *output, LogFileOutputSettings *settings)
{
   const LogFileOutput *out = LogFileCast(output);

   if (out == NULL) {
      return false;
   }
   settings->keepOld = out->keepOld;
   settings->rotateSize = out->rotateSize;
   settings->throttleThreshold = out->throttleThreshold;
   settings->throttleBytesPerSec = out->throttleBPS;
   settings->useTimeStamps = out->prefix.useTimeStamps;
   settings->useMilliseconds = out->prefix.useMilliseconds;
   settings->useThreadName = out->prefix.useThreadName;
   settings->useLevelDesignator = out->prefix.useLevelDesignator;
   settings->useOpId = out->prefix.useOpId;
   settings->append = out->append;
   settings->syncAfterWrite = out->syncAfterWrite;
   settings->fastRotation = out->fastRotation;
   return true;
}

// The descriptor stays owned by the output; a size rotation or LogFileFree closes it, so the
// number must not be kept.
bool
LogFileGetFd(const LogOutput *output, int *fd)
{
   const LogFileOutput *out = LogFileCast(output);

   if (out == NULL || !FileIO_IsValid(&out->fd)) {
      return false;
   }
   *fd = out->fd.fd;
   return true;
}


/* ---- removing old logs ---- */

bool
LogFileNameMatches(const char *pattern, const char *fileName, int32_t *pid)
{
   // Pattern "nelvor" matches "nelvor-123.log" with pid 123, but not "nelvor-ui-123.log", where a
   // letter follows the dash. Text after the digits is not looked at.
   size_t len = strlen(pattern);
   const char *p = fileName + len;
   int64_t value = 0;

   if (strncmp(fileName, pattern, len) != 0 || p[0] != '-' || p[1] < '0' || p[1] > '9') {
      return false;
   }
   for (p++; *p >= '0' && *p <= '9'; p++) {
      value = value * 10 + (*p - '0');
      // Checked after each digit, so value cannot overflow 64 bits; 2147483648 is refused.
      if (value > INT32_MAX) {
         return false;
      }
   }
   *pid = (int32_t)value;
   return true;
}

typedef struct LogOldFile {
   char *path;
   int64_t modTime;
} LogOldFile;

// Oldest first. The times are compared rather than subtracted, since a 64-bit difference might not
// fit the int result.
static int
LogOldFileCompare(const void *a, const void *b)
{
   int64_t ta = ((const LogOldFile *)a)->modTime;
   int64_t tb = ((const LogOldFile *)b)->modTime;

   return ta < tb ? -1 : ta > tb ? 1 : 0;
}

// Keeps the newest keepOld logs of dead processes and deletes the rest; returns true if at least
// one was deleted. Does nothing for a given file name, which LogFileStart rotates, or when keepOld
// is 0.
bool
Log_RemoveOldFiles(LogOutput *output, LogFileNameMatcher matcher, const char *pattern)
{
   LogFileOutput *out = LogFileCast(output);
   char *defaultPattern = NULL;
   char *dir = NULL;
   char *base = NULL;
   char **names = NULL;
   int count;
   LogOldFile *found;
   size_t numFound = 0;
   bool deleted = false;

   if (out == NULL || out->keepOld == 0 || !out->defaultName) {
      return false;
   }
   File_SplitPath(out->path, &dir, &base);
   if (matcher == NULL) {
      defaultPattern = Str_SafeAsprintf(NULL, "%s%s%s", "nelvor",
                                        out->suffix != NULL ? "-" : "",
                                        out->suffix != NULL ? out->suffix : "");
      pattern = defaultPattern;
      matcher = LogFileNameMatches;
   }
   count = File_ListDirectory(dir, &names);
   found = (LogOldFile *)Util_SafeCalloc(count > 0 ? (size_t)count : 1, sizeof *found);
   for (int i = 0; i < count; i++) {
      int32_t pid;

      // A matcher that returns true must have set pid. Only a process reported as dead qualifies;
      // any other answer keeps the file.
      if (matcher(pattern, names[i], &pid) &&
          Hostinfo_QueryProcessExistence(pid) == HOSTINFO_PROCESS_QUERY_DEAD) {
         char *path = LogFileJoin(dir, names[i]);
         int64_t modTime = File_GetModTime(path);

         if (modTime == -1) {
            free(path);
         } else {
            found[numFound].path = path;
            found[numFound].modTime = modTime;
            numFound++;
         }
      }
      free(names[i]);
   }
   free(names);

   if (numFound > out->keepOld) {
      qsort(found, numFound, sizeof *found, LogOldFileCompare);
      // With 5 files and keepOld 3, entries 0 and 1, the two oldest, go. The test above keeps the
      // unsigned subtraction from wrapping.
      for (size_t i = 0; i < numFound - out->keepOld; i++) {
         if (File_UnlinkNoFollow(found[i].path) == 0) {
            deleted = true;
         }
      }
   }
   for (size_t i = 0; i < numFound; i++) {
      free(found[i].path);
   }
   free(found);
   free(defaultPattern);
   free(dir);
   free(base);
   return deleted;
}
