/*
 * log.h --
 *
 *    The log facility. Every module writes its diagnostics here; callers
 *    start the text with their module name and a colon. The core filters
 *    by level (globally and per module), writes to standard error when the
 *    stderr threshold lets a message through and hands every line, with a
 *    line record (time, level, thread, operation id), to the registered
 *    outputs. Lines logged before any output exists, or from inside an
 *    output's own write, wait in an in-memory ring buffer and come out
 *    later in order. Callable from any thread; every call keeps errno.
 */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Levels: lower numbers are more severe. */
typedef enum LogLevel {
   LOGLEVEL_AUDIT = 0,
   LOGLEVEL_PANIC = 1,
   LOGLEVEL_ERROR = 2,
   LOGLEVEL_WARNING = 3,
   LOGLEVEL_NOTICE = 4,
   LOGLEVEL_INFO = 5,
   LOGLEVEL_VERBOSE = 6,
   LOGLEVEL_TRIVIA = 7,
   LOGLEVEL_DEBUG = 8,
   LOGLEVEL_DEBUG_01 = 9,
   LOGLEVEL_DEBUG_15 = 23,
   LOGLEVEL_MAX = 23,
} LogLevel;

/* Routing value: module index * 32 + level. Index 0 is global. */
#define LOG_ROUTING(moduleIndex, level) ((int32_t)((moduleIndex) * 32 + (level)))
#define LOG_MODULE_COUNT 318
#define LOG_ROUTING_MAX 10207

typedef struct LogLevelInfo {
   int32_t level;
   const char *name;
   const char *designator;
} LogLevelInfo;

/* Timestamp pieces of one line. */
typedef struct LogTimeString {
   char dateTime[40];
   char msecs[8];
   char zone[2];
} LogTimeString;

/* The record that accompanies every line (fixed size: it is stored in rings). */
typedef struct LogLineRecord {
   int32_t minLogLevel;         /* the threshold pair that let it through */
   int32_t minStderrLevel;
   const LogLevelInfo *levelInfo;
   uint8_t continuation;        /* second and later lines of one message */
   char threadName[32];
   char opId[33];
   LogTimeString time;
   uint8_t moduleRouted;        /* let through by a module row */
   uint8_t level;               /* the message's own level (0-31) */
   char reserved[10];
} LogLineRecord;

#define LOG_OUTPUT_VERSION   0x01010101u
#define LOG_OUTPUT_TYPE_FILE 0x12345u
#define LOG_OUTPUT_TYPE_2    0x23456u
#define LOG_OUTPUT_TYPE_3    0x34567u
#define LOG_OUTPUT_TYPE_4    0x45678u
#define LOG_OUTPUT_TYPE_5    0x56789u
#define LOG_MAX_OUTPUTS      10

typedef struct LogState LogState;
typedef struct LogOutput LogOutput;

/* Counters an output may fill (the file output does). */
typedef struct LogOutputStats {
   uint64_t *shortWrites;
   uint64_t *discardedBytes;
   uint64_t *writtenBytes;
   uint64_t *minWriteTime;
   uint64_t *maxWriteTime;
   uint64_t *avgWriteTime;
} LogOutputStats;

/* The common head of every output. */
struct LogOutput {
   uint32_t version;             /* LOG_OUTPUT_VERSION */
   uint32_t kind;                /* LOG_OUTPUT_TYPE_* */
   bool wholeMessages;           /* false: one line per write */
   char *name;
   LogState *state;              /* set at registration */
   int32_t minLogLevel;
   int32_t minStderrLevel;
   void (*write)(LogOutput *output, const LogLineRecord *record,
                 size_t length, const char *text);
   bool (*start)(LogOutput *output);
   void (*free)(LogOutput *output);
   void (*flush)(LogOutput *output);
   bool (*setStats)(LogOutput *output, LogOutputStats *stats);
};

/*
 * Typed setting getters used by log set-up; each is called with
 * (accessor, default, key). Unused slots are kept so the table has its
 * full width.
 */
typedef struct PreferenceAccessor PreferenceAccessor;
typedef void *(*PreferenceAccessorOp)(const PreferenceAccessor *accessor, void *arg);
struct PreferenceAccessor {
   PreferenceAccessorOp op0;
   PreferenceAccessorOp op1;
   char *(*getString)(const PreferenceAccessor *accessor, const char *def,
                      const char *key);                              /* slot 2 */
   char *(*dupString3)(const PreferenceAccessor *accessor, const char *s);
   char *(*dupString4)(const PreferenceAccessor *accessor, const char *s);
   PreferenceAccessorOp op5;
   PreferenceAccessorOp op6;
   PreferenceAccessorOp op7;
   char *(*dupString8)(const PreferenceAccessor *accessor, const char *s);
   int32_t (*getInt)(const PreferenceAccessor *accessor, int32_t def,
                     const char *key);                               /* slot 9 */
   PreferenceAccessorOp op10;
   PreferenceAccessorOp op11;
   PreferenceAccessorOp op12;
   bool (*getBool)(const PreferenceAccessor *accessor, bool def,
                   const char *key);                                 /* slot 13 */
   PreferenceAccessorOp op14;
   PreferenceAccessorOp op15;
   PreferenceAccessorOp op16;
   PreferenceAccessorOp op17;
   PreferenceAccessorOp op18;
   PreferenceAccessorOp op19;
   PreferenceAccessorOp op20;
   PreferenceAccessorOp op21;
   bool (*isUnset)(const PreferenceAccessor *accessor, const char *key); /* slot 22 */
   PreferenceAccessorOp op23;
   PreferenceAccessorOp op24;
   PreferenceAccessorOp op25;
   PreferenceAccessorOp op26;
   PreferenceAccessorOp op27;
};

struct Dictionary;
typedef struct Dictionary Dictionary;

/* Logging. */
void Log_Level(int32_t routing, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Log_LevelV(int32_t routing, const char *fmt, va_list args);
void Log_Info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Log_Warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Log_InfoThrottled(uint32_t *count, const char *fmt, ...)
   __attribute__((format(printf, 2, 3)));
void Log_WarningThrottled(uint32_t *count, const char *fmt, ...)
   __attribute__((format(printf, 2, 3)));

/* Queries and settings. */
const LogLevelInfo *Log_GetLevelInfo(int32_t level);
int32_t Log_LevelFromName(const char *name);     /* -1 when unknown */
bool Log_IsEnabled(void);
bool Log_IsLevelEnabled(int32_t routing);
int32_t Log_LookupModule(const char *name);
int32_t Log_GetLogLevel(int32_t index);
int32_t Log_SetLogLevel(int32_t index, int32_t level);
int32_t Log_GetStderrLevel(int32_t index);
int32_t Log_SetStderrLevel(int32_t index, int32_t level);
size_t Log_GetMaxMessageLength(void);
typedef bool (*LogOpIdCallback)(size_t bufSize, char *buf);
void Log_SetOpIdCallback(LogOpIdCallback callback);

/* Outputs. */
bool Log_RegisterOutput(LogOutput *output);
bool Log_ReplaceOutput(LogOutput *oldOutput, LogOutput *newOutput, bool copy);
bool Log_FreeOutput(LogOutput *output);
int32_t Log_SetOutputLevel(LogOutput *output, int32_t level);
bool Log_SetOutputStats(LogOutput *output, LogOutputStats *stats);
const char *Log_GetFileName(void);
void Log_Flush(void);
void Log_Exit(void);
void Log_DisableLocking(bool disable);
void LogLock(LogState *state, bool acquire);
bool LogIsLockHeld(void);

/* The state outputs are registered with. */
LogState *Log_GetState(void);

/* Line prefix items enabled by an output. */
typedef struct LogPrefixSettings {
   bool useTimeStamps;
   bool useMilliseconds;
   bool useLevelDesignator;
   bool useThreadName;
   bool useOpId;
} LogPrefixSettings;

size_t LogFormatLinePrefix(const LogPrefixSettings *settings,
                           const LogLineRecord *record,
                           char *buf, size_t bufSize);
/* A line record for the calling thread, now, at the given level. */
void LogMakeLineRecord(int32_t level, LogLineRecord *record);

/* Settings lookup for log set-up. */
bool LogGetBool(const char *appPrefix, const char *outputName, const char *key,
                struct Dictionary *dict, const PreferenceAccessor *accessor,
                bool useAppPrefix, bool def);
int32_t LogGetInt32(const char *appPrefix, const char *outputName, const char *key,
                    struct Dictionary *dict, const PreferenceAccessor *accessor,
                    bool useAppPrefix, int32_t def);
char *LogGetString(const char *appPrefix, const char *outputName, const char *key,
                   struct Dictionary *dict, const PreferenceAccessor *accessor,
                   bool useAppPrefix, const char *def);
int32_t LogGetLevel(const char *appPrefix, const char *outputName, const char *key,
                    struct Dictionary *dict, const PreferenceAccessor *accessor,
                    bool useAppPrefix, int32_t def);
void Log_ReadModuleFilters(const char *appPrefix, const PreferenceAccessor *accessor);
const PreferenceAccessor *Log_GetConfigAccessor(void);

/* Timestamps. */
void Log_MakeTimeString(LogTimeString *pieces);
size_t Log_FormatTimeString(bool withMsecs, char *buf, size_t bufSize);
int32_t LogGetUtcOffset(void);

/* Ring buffer of line records and their texts. */
typedef struct LogRing {
   uint8_t *base;
   uint64_t writePos;
   uint64_t readPos;
   uint64_t used;
   uint64_t capacity;
} LogRing;

LogRing *LogRing_Create(uint64_t capacity);
void LogRing_Free(LogRing *ring);
void LogRing_Clear(LogRing *ring);
void LogRing_Put(LogRing *ring, size_t length, const void *bytes);
void LogRing_Take(LogRing *ring, size_t length, void *dest);
void LogRing_PushLine(LogRing *ring, const LogLineRecord *record,
                      size_t length, const char *text);
bool LogRing_PopLine(LogRing *ring, size_t limit, LogLineRecord *record,
                     size_t *length, char *text);
size_t LogTrimToUTF8Boundary(size_t size, char *text);

/* Composing a message in a DynBuf. */
struct DynBuf;
struct DynBuf *Log_NewDynBuf(void);
void Log_DynBufPrintf(struct DynBuf *buf, const char *fmt, ...)
   __attribute__((format(printf, 2, 3)));
void Log_FromDynBuf(struct DynBuf *buf, int32_t routing);

/* Diagnostics. */
void Log_HexDump(int32_t routing, const char *prefix, const void *data, size_t length);
void Log_HexDumpInfo(const char *prefix, const void *data, size_t length);
void Log_ElapsedTime(uint64_t *stamp, int32_t count, const char *name);
void Log_Histogram(uint32_t value, uint32_t *buckets, uint32_t numBuckets,
                   const char *name, uint32_t *samples, uint32_t limit);

#ifdef __cplusplus
}
#endif
