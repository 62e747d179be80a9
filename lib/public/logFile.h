/*
 * logFile.h --
 *
 *    The log file output: created from the "log." settings, opened
 *    safely (no symbolic links, no devices), labelled with a header,
 *    rotated by size, throttled against floods, with lost bytes reported
 *    once writes succeed again. Old logs of processes that are gone are
 *    removed. Every operation runs under the log lock.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "log.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LogFileOutputSettings {
   uint32_t keepOld;
   uint64_t rotateSize;
   uint64_t throttleThreshold;
   int32_t throttleBytesPerSec;
   bool useTimeStamps;
   bool useMilliseconds;
   bool useThreadName;
   bool useLevelDesignator;
   bool useOpId;
   bool append;
   bool syncAfterWrite;
   bool fastRotation;
} LogFileOutputSettings;

/* Accepts a file name of an old log and gives the process id it names. */
typedef bool (*LogFileNameMatcher)(const char *pattern, const char *fileName,
                                   int32_t *pid);

LogOutput *LogFileVariables(const char *appPrefix, const char *outputName,
                            Dictionary *dict, const PreferenceAccessor *accessor);
LogOutput *Log_InitWithFileOutput(const char *appPrefix, Dictionary *dict,
                                  const PreferenceAccessor *accessor,
                                  bool removeOld);
LogOutput *Log_InitWithFileName(const char *appPrefix,
                                const PreferenceAccessor *accessor,
                                const char *fileName);
void Log_SetProductInfo(const char *product, const char *version,
                        const char *build, const char *option);
bool Log_RemoveOldFiles(LogOutput *output, LogFileNameMatcher matcher,
                        const char *pattern);
bool Log_GetFileOutputSettings(const LogOutput *output,
                               LogFileOutputSettings *settings);
bool LogFileGetFd(const LogOutput *output, int *fd);
bool LogFileNameMatches(const char *pattern, const char *fileName, int32_t *pid);

#ifdef __cplusplus
}
#endif
