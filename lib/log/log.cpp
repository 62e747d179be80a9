/*
 * log.cpp --
 *
 *    The log facility core: level filters (global and per module),
 *    message formatting, standard-error output, the registered outputs and
 *    the early-line buffer. Any thread logs; the recursive log lock
 *    serialises everything after formatting, so an output that logs from
 *    inside its own write only adds to the early-line buffer, which comes
 *    out at the next top-level call. Every entry keeps the caller's errno.
 */
#include <array>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include "log.h"
#include "logInt.h"
#include "mxuser.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"
#include "vthreadBase.h"

// Takes a message from the filter to the outputs. A routing value holds the level in its low five
// bits and a module index above them, with index 0 meaning the global thresholds. The entry
// functions test LogPasses, then Log_Dispatch formats the text, takes the log lock, writes to
// standard error if wanted, and either hands the message to the registered outputs or keeps it in
// the early-line ring. Registering and replacing outputs happen under the same lock and recompute
// the global thresholds from what the outputs accept.
#define LOG_STACK_FORMAT_SIZE 319
#define LOG_LONG_BUFFER_SIZE 32768
#define LOG_EARLY_BUFFER_SIZE 65536
#define LOG_MAX_MESSAGE_LENGTH 32623

// A message passes when its level is at most the threshold, so lower levels matter more; -1 stops
// all but level 0, which skips the test.
typedef struct LogModuleRow {
   int32_t minLogLevel;
   int32_t minStderrLevel;
} LogModuleRow;

struct LogState {
   MXUserRecLock *lock;
   bool lockingDisabled;
   // Number of threads now in lock creation; Log_Dispatch drops messages from any thread until it
   // is back to 0.
   uint32_t lockCreations;
   // Nesting of the log lock in its owner: 1 is a top-level call, 2 or more a call from inside an
   // output.
   int32_t lockDepth;
   int32_t minLogLevel;
   int32_t minStderrLevel;
   char *longBuffer;
   LogRing earlyLines;
   // Filled from 0 to numOutputs - 1 without gaps; entry 0 also supplies the standard-error
   // threshold.
   LogOutput *outputs[LOG_MAX_OUTPUTS];
   uint32_t numOutputs;
   LogOpIdCallback opIdCallback;
};

static uint8_t logEarlyStorage[LOG_EARLY_BUFFER_SIZE];
static char logLongStorage[LOG_LONG_BUFFER_SIZE];
// Early lines need their own buffer, because they are drained while the current message may still
// sit in logLongStorage.
static char logPopBuffer[LOG_LONG_BUFFER_SIZE + 1];
static bool logTzsetDone;

static LogState logState = {
   .lock = NULL,
   .lockingDisabled = false,
   .lockCreations = 0,
   .lockDepth = 0,
   .minLogLevel = LOGLEVEL_INFO,
   .minStderrLevel = -1,
   .longBuffer = logLongStorage,
   .earlyLines = { logEarlyStorage, 0, 0, 0, LOG_EARLY_BUFFER_SIZE },
   .outputs = {},
   .numOutputs = 0,
   .opIdCallback = NULL,
};

bool (*LogFileCopyHook)(LogOutput *oldOutput, LogOutput *newOutput) = NULL;

/* Module rows start at -1 (nothing passes), fixed at compile time. */
static constexpr std::array<LogModuleRow, LOG_MODULE_COUNT>
LogInitialModuleRows(void)
{
   std::array<LogModuleRow, LOG_MODULE_COUNT> rows{};

   for (LogModuleRow &row : rows) {
      row.minLogLevel = -1;
      row.minStderrLevel = -1;
   }
   return rows;
}

static std::array<LogModuleRow, LOG_MODULE_COUNT> logModules = LogInitialModuleRows();

// Position matters: entry i has module index i + 1, and routing values are that index times 32
// plus the level. There must be LOG_MODULE_COUNT names, since a shorter list would leave NULL
// entries for strcmp in Log_LookupModule.
static const char *const logModuleNames[LOG_MODULE_COUNT] = {
   "log", "lock", "thread", "string", "unicode", "misc",
   "hostinfo", "signal", "file", "fileIO", "fileLock", "config",
   "preference", "dict", "msg", "productState", "feature", "url",
   "user", "poll", "pollDefault", "asyncsocket", "websocket", "ssl",
   "sslVerify", "crl", "vmdb", "vmdbPipe", "vmdbPoll", "qelControl",
   "launcher", "codeset", "posix", "random", "timeutil", "iovector",
   "hashTable", "lrucache", "region", "raster", "module041", "module042",
   "module043", "module044", "module045", "module046", "module047", "module048",
   "module049", "module050", "module051", "module052", "module053", "module054",
   "module055", "module056", "module057", "module058", "module059", "module060",
   "module061", "module062", "module063", "module064", "module065", "module066",
   "module067", "module068", "module069", "module070", "module071", "module072",
   "module073", "module074", "module075", "module076", "module077", "module078",
   "module079", "module080", "module081", "module082", "module083", "module084",
   "module085", "module086", "module087", "module088", "module089", "module090",
   "module091", "module092", "module093", "module094", "module095", "module096",
   "module097", "module098", "module099", "module100", "module101", "module102",
   "module103", "module104", "module105", "module106", "module107", "module108",
   "module109", "module110", "module111", "module112", "module113", "module114",
   "module115", "module116", "module117", "module118", "module119", "module120",
   "module121", "module122", "module123", "module124", "module125", "module126",
   "module127", "module128", "qel", "qelHostCursor", "qelMouse", "qelKeyboard",
   "qelClient", "qelInput", "qelFrame", "qelServer", "qelRenderOps", "qelSWB",
   "qelCursorPosition", "qvnc", "qelDX11Window", "qelVulkanCmds", "msvga", "module144",
   "module145", "module146", "module147", "module148", "module149", "module150",
   "vncClient", "vncDecode", "vncEncode", "vncRead", "vncWrite", "vncAuth",
   "vncCursor", "vncAudio", "vncVideo", "vncTight", "vncZlib", "vncJpeg",
   "vncPng", "vncCache", "vncTopology", "module166", "module167", "module168",
   "module169", "module170", "module171", "module172", "module173", "module174",
   "module175", "module176", "module177", "module178", "module179", "module180",
   "module181", "module182", "module183", "module184", "module185", "module186",
   "module187", "module188", "module189", "module190", "module191", "module192",
   "module193", "module194", "module195", "module196", "module197", "module198",
   "module199", "module200", "module201", "module202", "module203", "module204",
   "module205", "module206", "module207", "module208", "module209", "module210",
   "module211", "module212", "module213", "module214", "module215", "module216",
   "module217", "module218", "module219", "module220", "module221", "module222",
   "module223", "module224", "module225", "module226", "module227", "module228",
   "module229", "module230", "module231", "module232", "module233", "module234",
   "module235", "module236", "module237", "module238", "module239", "module240",
   "module241", "module242", "module243", "module244", "module245", "module246",
   "module247", "module248", "module249", "module250", "module251", "module252",
   "module253", "module254", "module255", "module256", "module257", "module258",
   "module259", "module260", "module261", "module262", "module263", "module264",
   "module265", "module266", "module267", "module268", "module269", "module270",
   "module271", "module272", "module273", "module274", "module275", "module276",
   "module277", "module278", "module279", "module280", "module281", "module282",
   "module283", "module284", "module285", "module286", "module287", "module288",
   "module289", "module290", "module291", "module292", "module293", "module294",
   "module295", "module296", "module297", "module298", "module299", "module300",
   "module301", "module302", "module303", "module304", "module305", "module306",
   "module307", "module308", "module309", "module310", "module311", "module312",
   "module313", "module314", "module315", "module316", "module317", "module318",
};

// Rows are in level order because Log_GetLevelInfo uses the level as index. Names are what
// Log_LevelFromName accepts, and the third column goes into the line prefix.
static const LogLevelInfo logLevelTable[] = {
   { 0, "audit", "No" },     { 1, "panic", "Cr" },     { 2, "error", "Er" },
   { 3, "warning", "Wa" },   { 4, "notice", "No" },    { 5, "info", "In" },
   { 6, "verbose", "In" },   { 7, "trivia", "In" },    { 8, "debug", "Db" },
   { 9, "debug1", "Db" },    { 10, "debug2", "Db" },   { 11, "debug3", "Db" },
   { 12, "debug4", "Db" },   { 13, "debug5", "Db" },   { 14, "debug6", "Db" },
   { 15, "debug7", "Db" },   { 16, "debug8", "Db" },   { 17, "debug9", "Db" },
   { 18, "debug10", "Db" },  { 19, "debug11", "Db" },  { 20, "debug12", "Db" },
   { 21, "debug13", "Db" },  { 22, "debug14", "Db" },  { 23, "debug15", "Db" },
};

static_assert(sizeof(LogLineRecord) == 144, "ring records carry 144-byte line records");
static_assert(ARRAYSIZE(logLevelTable) == LOGLEVEL_MAX + 1, "one row per level");

LogState *
Log_GetState(void)
{
   return &logState;
}

const LogLevelInfo *
Log_GetLevelInfo(int32_t level)
{
   if (level >= 0 && level <= LOGLEVEL_MAX) {
      return &logLevelTable[level];
   }
   return &logLevelTable[LOGLEVEL_INFO];
}

// Ignores case; NULL and unknown names give -1, which as a threshold lets through nothing but
// level 0.
int32_t
Log_LevelFromName(const char *name)
{
   if (name == NULL) {
      return -1;
   }
   for (size_t i = 0; i < ARRAYSIZE(logLevelTable); i++) {
      if (strcasecmp(logLevelTable[i].name, name) == 0) {
         return logLevelTable[i].level;
      }
   }
   return -1;
}

// Returns a 1-based index, as 0 stands for the global thresholds. An unknown name gives
// LOG_MODULE_COUNT + 1, which the level getters and setters reject with -1.
int32_t
Log_LookupModule(const char *name)
{
   if (name != NULL) {
      for (int i = 0; i < LOG_MODULE_COUNT; i++) {
         if (strcmp(logModuleNames[i], name) == 0) {
            return i + 1;
         }
      }
   }
   return LOG_MODULE_COUNT + 1;
}

const char *
LogModuleName(int32_t index)
{
   return index >= 1 && index <= LOG_MODULE_COUNT ? logModuleNames[index - 1] : NULL;
}

// Index 0 reads the global threshold, 1 and up a module row. A result of -1 can mean a bad index
// or a threshold that is switched off.
int32_t
Log_GetLogLevel(int32_t index)
{
   if (index == 0) {
      return logState.minLogLevel;
   }
   if (index >= 1 && index <= LOG_MODULE_COUNT) {
      return logModules[index - 1].minLogLevel;
   }
   return -1;
}

// A level set for index 0 holds until outputs or their levels next change, when
// LogRecomputeThresholds overwrites it; module rows keep theirs.
int32_t
Log_SetLogLevel(int32_t index, int32_t level)
{
   if (index == 0) {
      logState.minLogLevel = level;
      return level;
   }
   if (index >= 1 && index <= LOG_MODULE_COUNT) {
      logModules[index - 1].minLogLevel = level;
      return level;
   }
   return -1;
}

int32_t
Log_GetStderrLevel(int32_t index)
{
   if (index == 0) {
      return logState.minStderrLevel;
   }
   if (index >= 1 && index <= LOG_MODULE_COUNT) {
      return logModules[index - 1].minStderrLevel;
   }
   return -1;
}

int32_t
Log_SetStderrLevel(int32_t index, int32_t level)
{
   if (index == 0) {
      logState.minStderrLevel = level;
      return level;
   }
   if (index >= 1 && index <= LOG_MODULE_COUNT) {
      logModules[index - 1].minStderrLevel = level;
      return level;
   }
   return -1;
}

size_t
Log_GetMaxMessageLength(void)
{
   return LOG_MAX_MESSAGE_LENGTH;
}

void
Log_SetOpIdCallback(LogOpIdCallback callback)
{
   logState.opIdCallback = callback;
}

// Read without the lock, so the answer can be out of date by the time it is used. When it is
// false, messages that pass the filter still go to the early-line ring.
bool
Log_IsEnabled(void)
{
   return __atomic_load_n(&logState.numOutputs, __ATOMIC_RELAXED) > 0;
}

// Answers for the outputs and leaves standard error out.
bool
Log_IsLevelEnabled(int32_t routing)
{
   int32_t level = routing & 31;
   int32_t threshold;

   if (routing < 0 || routing > LOG_ROUTING_MAX || !Log_IsEnabled()) {
      return false;
   }
   if (level == 0) {
      return true;
   }
   // Routing 67 is 2 * 32 + 3: level 3, index 2, so row 1, the module named "lock".
   threshold = routing >= 32 ? logModules[routing / 32 - 1].minLogLevel
                             : logState.minLogLevel;
   return level <= threshold;
}

/* The log lock, created on first use by compare-and-swap. */
void
LogLock(LogState *state, bool acquire)
{
   if (state->lockingDisabled) {
      // A depth of 0 makes Log_Dispatch treat the call as top level.
      state->lockDepth = 0;
      return;
   }
   MXUserRecLock *lock = __atomic_load_n(&state->lock, __ATOMIC_ACQUIRE);

   if (lock == NULL) {
      MXUserRecLock *expected = NULL;
      MXUserRecLock *newLock;

      /* Lines logged by the lock library meanwhile are dropped. */
      __atomic_add_fetch(&state->lockCreations, 1, __ATOMIC_ACQ_REL);
      newLock = MXUser_CreateRecLock("logLock", RANK_logLock);
      // Several threads may get this far, but one pointer goes in. On failure the exchange writes
      // the winner's lock into expected, which is then used in place of ours.
      if (__atomic_compare_exchange_n(&state->lock, &expected, newLock, false,
                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
         lock = newLock;
      } else {
         MXUser_DestroyRecLock(newLock);
         lock = expected;
      }
      __atomic_sub_fetch(&state->lockCreations, 1, __ATOMIC_ACQ_REL);
      if (!__atomic_exchange_n(&logTzsetDone, true, __ATOMIC_ACQ_REL)) {
         tzset();
      }
   }
   if (acquire) {
      MXUser_AcquireRecLock(lock);
      // lockDepth is changed while the lock is held, after the acquire here and before the release
      // below, so it needs no atomics.
      state->lockDepth++;
   } else {
      state->lockDepth--;
      MXUser_ReleaseRecLock(lock);
   }
}

bool
LogIsLockHeld(void)
{
   MXUserRecLock *lock = __atomic_load_n(&logState.lock, __ATOMIC_ACQUIRE);

   return lock != NULL && MXUser_IsCurThreadHoldingRecLock(lock);
}

void
Log_DisableLocking(bool disable)
{
   logState.lockingDisabled = disable;
}

void
LogMakeLineRecord(int32_t level, LogLineRecord *record)
{
   const char *name = VThread_GetCurrentName();

   memset(record, 0, sizeof *record);
   record->minLogLevel = logState.minLogLevel;
   record->minStderrLevel = logState.minStderrLevel;
   record->levelInfo = Log_GetLevelInfo(level);
   record->level = (uint8_t)level;
   if (name == NULL || name[0] == '\0') {
      name = "*UNKNOWN*";
   }
   size_t nameLen = strnlen(name, sizeof record->threadName - 1);

   memcpy(record->threadName, name, nameLen);   // names are at most 31 bytes
   record->threadName[nameLen] = '\0';
   // Without a callback the zeroed opId stays empty; a callback that returns false has its partial
   // text dropped.
   if (logState.opIdCallback != NULL &&
       !logState.opIdCallback(sizeof record->opId, record->opId)) {
      record->opId[0] = '\0';
   }
   record->opId[sizeof record->opId - 1] = '\0';
   Log_MakeTimeString(&record->time);
}

/* Appends s1, s2, s3 and a blank; false (nothing appended) when it would not fit. */
static bool
LogPrefixAppend(char *buf, size_t bufSize, size_t *len, const char *s1,
                const char *s2, const char *s3)
{
   size_t n1 = strlen(s1);
   if (s2 == NULL) {
      s2 = "";
   }
   if (s3 == NULL) {
      s3 = "";
   }
   size_t n2 = strlen(s2);
   size_t n3 = strlen(s3);
   size_t need = n1 + n2 + n3 + 1;

   // need includes the blank, and >= keeps a byte for the terminator: "Wa" and "(03)" need 7,
   // which fits an empty buffer of 8 but not one of 7.
   if (*len + need >= bufSize) {
      return false;
   }
   memcpy(buf + *len, s1, n1);
   memcpy(buf + *len + n1, s2, n2);
   memcpy(buf + *len + n1 + n2, s3, n3);
   buf[*len + need - 1] = ' ';
   *len += need;
   buf[*len] = '\0';
   return true;
}

// Joins the parts in a fixed order and stops at the first that does not fit, so a short buffer
// ends after a whole part. Returns the length without the terminator.
size_t
LogFormatLinePrefix(const LogPrefixSettings *settings, const LogLineRecord *record,
                    char *buf, size_t bufSize)
{
   size_t len = 0;

   if (bufSize == 0) {
      return 0;
   }
   buf[0] = '\0';
   if (settings->useTimeStamps &&
       !LogPrefixAppend(buf, bufSize, &len, record->time.dateTime,
                        settings->useMilliseconds ? record->time.msecs : "",
                        record->time.zone)) {
      return len;
   }
   if (settings->useLevelDesignator) {
      /* "%s(%02d)%s": designator, level, "+" on continuation lines. */
      int32_t level = record->levelInfo->level;
      // Level 3 gives "(03)", and "(03)+" on a continuation line; a zero in the fifth place ends
      // the string early.
      char tag[8] = { '(', (char)('0' + level / 10 % 10), (char)('0' + level % 10), ')',
                      record->continuation ? '+' : '\0', '\0' };

      if (!LogPrefixAppend(buf, bufSize, &len, record->levelInfo->designator, tag, NULL)) {
         return len;
      }
   }
   if (settings->useThreadName &&
       !LogPrefixAppend(buf, bufSize, &len, record->threadName, NULL, NULL)) {
      return len;
   }
   if (settings->useOpId) {
      LogPrefixAppend(buf, bufSize, &len,
                      record->opId[0] != '\0' ? record->opId : "-", NULL, NULL);
   }
   return len;
}

// A message sent through a module has passed that module's threshold, so the output's own level is
// not compared. A negative level still shuts the output off, for level 0 too.
static bool
LogOutputAccepts(const LogOutput *output, const LogLineRecord *record)
{
   return output->minLogLevel >= 0 &&
          (record->moduleRouted || (int32_t)record->level <= output->minLogLevel);
}

// Serves outputs that take whole messages first, then cuts the text into lines for the rest. A
// message of the lines "a" and "bc" goes out as 2 bytes with continuation 0, then 3 bytes with
// continuation 1, line ends included. Lines are passed as pointers into text with no terminator of
// their own, so an output must go by the length.
static void
LogWriteToOutputs(LogState *state, LogLineRecord *record, size_t length,
                  const char *text)
{
   bool anyLineOutput = false;

   for (uint32_t i = 0; i < state->numOutputs; i++) {
      LogOutput *output = state->outputs[i];

      if (!output->wholeMessages) {
         anyLineOutput = true;
      } else if (LogOutputAccepts(output, record)) {
         output->write(output, record, length, text);
      }
   }
   if (!anyLineOutput) {
      return;
   }

   size_t pos = 0;

   record->continuation = 0;
   while (pos < length) {
      const char *nl = (const char *)memchr(text + pos, '\n', length - pos);
      size_t lineLen = nl != NULL ? (size_t)(nl - (text + pos)) + 1 : length - pos;

      for (uint32_t i = 0; i < state->numOutputs; i++) {
         LogOutput *output = state->outputs[i];

         if (!output->wholeMessages && LogOutputAccepts(output, record)) {
            output->write(output, record, lineLen, text + pos);
         }
      }
      pos += lineLen;
      record->continuation = 1;
   }
}

// The caller holds the log lock. A popped line keeps the record made when it was logged, so time
// and thread are the original ones, but it is filtered by the levels the outputs have now.
static void
LogDrainEarlyLines(LogState *state)
{
   LogLineRecord record;
   size_t length;

   while (LogRing_PopLine(&state->earlyLines, LOG_LONG_BUFFER_SIZE, &record, &length,
                          logPopBuffer)) {
      LogWriteToOutputs(state, &record, length, logPopBuffer);
   }
}

static void
Log_Dispatch(int32_t routing, const char *fmt, va_list args)
{
   LogState *state = &logState;
   int32_t level = routing & 31;
   int32_t minLog;
   int32_t minStderr;
   bool moduleRouted = false;
   bool toStderr;
   bool toOutputs;
   char stackBuf[LOG_STACK_FORMAT_SIZE + 1];
   char *text = stackBuf;
   char *longBuf = NULL;
   size_t length;
   int n;
   va_list ap;

   if (__atomic_load_n(&state->lockCreations, __ATOMIC_ACQUIRE) != 0) {
      return;
   }
   if (routing >= 32 && routing <= LOG_ROUTING_MAX) {
         minLog = logModules[routing / 32 - 1].minLogLevel;
      minStderr = logModules[routing / 32 - 1].minStderrLevel;
      moduleRouted = true;
   } else {
      minLog = state->minLogLevel;
      minStderr = state->minStderrLevel;
   }
   // Level 0 goes to the outputs regardless of thresholds and does not appear on standard error.
   if (level == 0) {
      toStderr = false;
      toOutputs = true;
   } else {
      toStderr = level <= minStderr;
      toOutputs = level <= minLog;
      if (!toStderr && !toOutputs) {
         return;
      }
   }

   // Formatting may run up to three times, and a va_list can be walked once, so each try uses a
   // copy.
   va_copy(ap, args);
   n = Str_Vsnprintf(stackBuf, LOG_STACK_FORMAT_SIZE, fmt, ap);
   va_end(ap);
   if (n < 0) {
      size_t size = LOG_STACK_FORMAT_SIZE;

      // Takes the one long buffer out of the state, so two calls cannot share it. A call that
      // finds NULL stays with the stack buffer and is cut to its size.
      longBuf = __atomic_exchange_n(&state->longBuffer, (char *)NULL, __ATOMIC_ACQ_REL);
      if (longBuf != NULL) {
         text = longBuf;
         size = LOG_LONG_BUFFER_SIZE - 1;
         va_copy(ap, args);
         n = Str_Vsnprintf(text, size, fmt, ap);
         va_end(ap);
      }
      if (n < 0) {
         // Still too long: this round accepts the cut text, and the trim removes a character split
         // at the end. The terminator comes first in case the formatter writes nothing.
         text[0] = '\0';
         va_copy(ap, args);
         Str_Vsnprintf(text, size, fmt, ap);
         va_end(ap);
         n = (int)LogTrimToUTF8Boundary(size, text);
      }
   }
   length = (size_t)n;
   if (length == 0 || text[length - 1] != '\n') {
      // There is room for the line end and terminator, as formatting was given a size one below
      // that of the array: at most 318 characters in stackBuf put them at 318 and 319, the last
      // place.
      text[length++] = '\n';
      text[length] = '\0';
   }

   LogLock(state, true);
   if (toStderr) {
      ssize_t ignored = write(STDERR_FILENO, text, length);
      (void)ignored;
   }
   if (toOutputs) {
      LogLineRecord record;

      // A call made by an output while it writes finds a depth of 2, so its line waits in the ring
      // instead of entering the outputs again. Draining first puts waiting lines ahead of this
      // one.
      if (state->lockDepth < 2 && state->numOutputs > 0) {
         LogDrainEarlyLines(state);
         LogMakeLineRecord(level, &record);
         record.minLogLevel = minLog;
         record.minStderrLevel = minStderr;
         record.moduleRouted = moduleRouted;
         LogWriteToOutputs(state, &record, length, text);
      } else {
         LogMakeLineRecord(level, &record);
         record.minLogLevel = minLog;
         record.minStderrLevel = minStderr;
         record.moduleRouted = moduleRouted;
         LogRing_PushLine(&state->earlyLines, &record, length, text);
      }
   }
   LogLock(state, false);

   if (longBuf != NULL) {
      // Given back only here, because text may point into it until the outputs and the ring are
      // done.
      __atomic_store_n(&state->longBuffer, longBuf, __ATOMIC_RELEASE);
   }
}

/* The cheap filter, before anything else is touched. */
static inline bool
LogPasses(int32_t routing)
{
   int32_t level = routing & 31;

   if (routing >= 32 && routing <= LOG_ROUTING_MAX) {
         const LogModuleRow *row = &logModules[routing / 32 - 1];

      // Must agree with the tests in Log_Dispatch: a message refused here never reaches them.
      // Standard error counts as well, so a message wanted there alone passes.
      return level == 0 || level <= row->minLogLevel || level <= row->minStderrLevel;
   }
   return level == 0 || level <= logState.minLogLevel || level <= logState.minStderrLevel;
}

void
Log_LevelV(int32_t routing, const char *fmt, va_list args)
{
   if (!LogPasses(routing)) {
      return;
   }
   int savedErrno = errno;

   Log_Dispatch(routing, fmt, args);
   errno = savedErrno;
}

void
Log_Level(int32_t routing, const char *fmt, ...)
{
   va_list ap;

   if (!LogPasses(routing)) {
      return;
   }
   int savedErrno = errno;

   va_start(ap, fmt);
   Log_Dispatch(routing, fmt, ap);
   va_end(ap);
   errno = savedErrno;
}

void
Log_Info(const char *fmt, ...)
{
   va_list ap;

   if (!LogPasses(LOGLEVEL_INFO)) {
      return;
   }
   int savedErrno = errno;

   va_start(ap, fmt);
   Log_Dispatch(LOGLEVEL_INFO, fmt, ap);
   va_end(ap);
   errno = savedErrno;
}

void
Log_Warning(const char *fmt, ...)
{
   va_list ap;

   if (!LogPasses(LOGLEVEL_WARNING)) {
      return;
   }
   int savedErrno = errno;

   va_start(ap, fmt);
   Log_Dispatch(LOGLEVEL_WARNING, fmt, ap);
   va_end(ap);
   errno = savedErrno;
}

static bool
LogKnownKind(uint32_t kind)
{
   return kind == LOG_OUTPUT_TYPE_FILE || kind == LOG_OUTPUT_TYPE_2 ||
          kind == LOG_OUTPUT_TYPE_3 || kind == LOG_OUTPUT_TYPE_4 ||
          kind == LOG_OUTPUT_TYPE_5;
}

// Kind 5 stands alone, and kind 4 beside other outputs of kind 4. The file kind and kind 3 mix
// with each other and with kind 2, of which there can be one.
static bool
LogKindsClash(uint32_t newKind, uint32_t oldKind)
{
   switch (newKind) {
   case LOG_OUTPUT_TYPE_FILE:
   case LOG_OUTPUT_TYPE_3:
      return oldKind == LOG_OUTPUT_TYPE_4 || oldKind == LOG_OUTPUT_TYPE_5;
   case LOG_OUTPUT_TYPE_2:
      return oldKind == LOG_OUTPUT_TYPE_2 || oldKind == LOG_OUTPUT_TYPE_4 ||
             oldKind == LOG_OUTPUT_TYPE_5;
   case LOG_OUTPUT_TYPE_4:
      return oldKind != LOG_OUTPUT_TYPE_4;
   case LOG_OUTPUT_TYPE_5:
      return true;
   default:
      return true;
   }
}

static bool
LogSameName(const LogOutput *a, const LogOutput *b)
{
   if (a->name == NULL || b->name == NULL) {
      return a->name == b->name;
   }
   return strcmp(a->name, b->name) == 0;
}

static void
LogRecomputeThresholds(LogState *state)
{
   if (state->numOutputs == 0) {
      // With no outputs, lines up to info still pass and wait in the ring for the first one.
      state->minLogLevel = LOGLEVEL_INFO;
      state->minStderrLevel = -1;
      return;
   }
   int32_t maxLevel = -1;

   for (uint32_t i = 0; i < state->numOutputs; i++) {
      if (state->outputs[i]->minLogLevel > maxLevel) {
         maxLevel = state->outputs[i]->minLogLevel;
      }
   }
   // The global filter must let through what the most talkative output wants: levels 3 and 8 give
   // 8, and LogOutputAccepts then holds the first output to 3.
   state->minLogLevel = maxLevel;
   state->minStderrLevel = state->outputs[0]->minStderrLevel;
}

// start runs before the log lock is taken, with state already set. A false return means that this
// call did not add the output to the array.
bool
Log_RegisterOutput(LogOutput *output)
{
   LogState *state = &logState;
   bool ok = true;
   int savedErrno = errno;

   if (output == NULL) {
      return false;
   }
   output->state = state;
   if (output->start != NULL && !output->start(output)) {
      errno = savedErrno;
      return false;
   }

   LogLock(state, true);
   if (state->numOutputs >= LOG_MAX_OUTPUTS || !LogKnownKind(output->kind)) {
      ok = false;
   }
   for (uint32_t i = 0; ok && i < state->numOutputs; i++) {
      const LogOutput *old = state->outputs[i];

      if (old == output || !LogKnownKind(old->kind) ||
          (old->kind == output->kind && LogSameName(old, output)) ||
          LogKindsClash(output->kind, old->kind)) {
         ok = false;
      }
   }
   if (ok) {
      state->outputs[state->numOutputs++] = output;
      LogRecomputeThresholds(state);
      // The first output receives what was logged before it existed.
      if (state->numOutputs == 1) {
         LogDrainEarlyLines(state);
      }
   }
   LogLock(state, false);
   errno = savedErrno;
   return ok;
}

static int
LogFindOutput(const LogState *state, const LogOutput *output)
{
   for (uint32_t i = 0; i < state->numOutputs; i++) {
      if (state->outputs[i] == output) {
         return (int)i;
      }
   }
   return -1;
}

// Swaps an output, or removes it when newOutput is NULL. The old one is freed on success, after
// the lock is released; on failure the array is unchanged and nothing is freed.
bool
Log_ReplaceOutput(LogOutput *oldOutput, LogOutput *newOutput, bool copy)
{
   LogState *state = &logState;
   bool ok = true;
   int index;

   if (oldOutput == NULL) {
      return false;
   }
   if (newOutput != NULL) {
      newOutput->state = state;
      if (newOutput->start != NULL && !newOutput->start(newOutput)) {
         return false;
      }
   }
   LogLock(state, true);
   index = LogFindOutput(state, oldOutput);
   if (index < 0) {
      ok = false;
   } else if (newOutput != NULL) {
      // The newcomer must match kind and name, so the rules checked at registration still hold
      // after the swap.
      if (LogFindOutput(state, newOutput) >= 0 || newOutput->kind != oldOutput->kind ||
          !LogSameName(newOutput, oldOutput) ||
          (copy && newOutput->kind != LOG_OUTPUT_TYPE_FILE)) {
         ok = false;
      } else if (copy && (LogFileCopyHook == NULL ||
                          !LogFileCopyHook(oldOutput, newOutput))) {
         ok = false;
      } else {
         state->outputs[index] = newOutput;
      }
   } else if (copy) {
      ok = false;
   } else {
      // The last output fills the gap: removing A from A, B, C leaves C, B. If that changes entry
      // 0, the standard-error threshold changes with it.
      state->outputs[index] = state->outputs[state->numOutputs - 1];
      state->outputs[--state->numOutputs] = NULL;
   }
   if (ok) {
      LogRecomputeThresholds(state);
   }
   LogLock(state, false);
   if (ok && oldOutput->free != NULL) {
      oldOutput->free(oldOutput);
   }
   return ok;
}

// Frees an output that is not registered; a registered one is refused with false, because the
// array still points at it. NULL counts as done.
bool
Log_FreeOutput(LogOutput *output)
{
   bool registered;

   if (output == NULL) {
      return true;
   }
   LogLock(&logState, true);
   registered = LogFindOutput(&logState, output) >= 0;
   LogLock(&logState, false);
   if (registered) {
      return false;
   }
   if (output->free != NULL) {
      output->free(output);
   }
   return true;
}

// Returns the previous level. The global thresholds follow at once, otherwise LogPasses would go
// on filtering by the old maximum.
int32_t
Log_SetOutputLevel(LogOutput *output, int32_t level)
{
   int32_t old;

   LogLock(&logState, true);
   old = output->minLogLevel;
   output->minLogLevel = level;
   LogRecomputeThresholds(&logState);
   LogLock(&logState, false);
   return old;
}

bool
Log_SetOutputStats(LogOutput *output, LogOutputStats *stats)
{
   bool result = false;

   LogLock(&logState, true);
   if (output->setStats != NULL) {
      result = output->setStats(output, stats);
   }
   LogLock(&logState, false);
   return result;
}

const char *
Log_GetFileName(void)
{
   const char *path = NULL;

   LogLock(&logState, true);
   for (uint32_t i = 0; i < logState.numOutputs; i++) {
      if (logState.outputs[i]->kind == LOG_OUTPUT_TYPE_FILE) {
         path = LogFileOutputPath(logState.outputs[i]);
         break;
      }
   }
   LogLock(&logState, false);
   return path;
}

// Reaches the outputs alone; lines waiting in the ring stay there.
void
Log_Flush(void)
{
   int savedErrno = errno;

   LogLock(&logState, true);
   for (uint32_t i = 0; i < logState.numOutputs; i++) {
      if (logState.outputs[i]->flush != NULL) {
         logState.outputs[i]->flush(logState.outputs[i]);
      }
   }
   LogLock(&logState, false);
   errno = savedErrno;
}

void
Log_Exit(void)
{
   LogOutput *removed[LOG_MAX_OUTPUTS];
   uint32_t count;

   LogLock(&logState, true);
   count = logState.numOutputs;
   // The array is emptied under the lock and the outputs are freed after it, so a line logged from
   // a free function finds no outputs to enter and goes into the ring.
   for (uint32_t i = 0; i < count; i++) {
      removed[i] = logState.outputs[i];
      logState.outputs[i] = NULL;
   }
   logState.numOutputs = 0;
   logState.lockCreations = 0;
   LogLock(&logState, false);
   // Reset after the unlock: with locking disabled LogLock took nothing above, and clearing the
   // flag sooner would make it release a lock it does not hold.
   logState.lockingDisabled = false;
   logState.lockDepth = 0;
   for (uint32_t i = 0; i < count; i++) {
      if (removed[i]->free != NULL) {
         removed[i]->free(removed[i]);
      }
   }
}
