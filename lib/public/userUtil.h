/*
 * userUtil.h --
 *
 *    Small utilities of the user-facing layers: the user text of a panic,
 *    stack backtraces, a log throttle, hex dumps, version comparison,
 *    checksums, the command-line option parser, process exit, sibling
 *    paths and the locale helpers that pick the message language.
 */
#pragma once

#include <getopt.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Appends the panic text and support hints to the pending messages and posts them. */
void Panic_PostMessage(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

typedef void (*UtilOutputFunc)(void *clientData, const char *fmt, ...)
   __attribute__((format(printf, 2, 3)));
void Util_Backtrace(int bugNr, UtilOutputFunc outFunc, void *clientData);
void Util_LogBacktrace(int bugNr);

/* True for the counts worth logging: 0-99, then every 100th, 10000th, 1000000th. */
bool Util_Throttle(uint32_t count);

bool Util_HexString(char *out, size_t outSize, const void *data, size_t length,
                    char separator);
bool Util_HexStringSpaced(char *out, size_t outSize, const void *data, size_t length);

int Util_CompareVersion(const char *a, const char *b);

typedef struct UtilIovec {
   const void *base;
   size_t length;
} UtilIovec;

uint32_t Util_Checksum32(const void *data, size_t length);
uint32_t Util_ChecksumIov(const UtilIovec *iov, int count);
uint32_t Util_HashString(const char *s);
uint32_t Util_Crc32(const void *data, int length);
int Util_RandomStep(int seed);

/* Option table rows have getopt_long's layout; the last row has a null name and value 0. */
typedef struct option UtilOption;
typedef enum UtilGetOptOrder {
   UTIL_GETOPT_PERMUTE = 0,
   UTIL_GETOPT_STOP_AT_NONOPTION = 1,   /* "+" */
   UTIL_GETOPT_RETURN_IN_ORDER = 2,     /* "-" */
} UtilGetOptOrder;
int Util_GetOpt(int argc, char *const *argv, const UtilOption *opts,
                UtilGetOptOrder order, bool reportMissingArgAsColon);

[[noreturn]] void Util_ExitProcessAbruptly(int status);
[[noreturn]] void Util_Exit(int status);
bool Util_IsSuperUser(void);
bool Util_ReturnTrue(void);

char *File_MakeSiblingPath(const char *path, const char *name, const char *ext);

char *Locale_GetDefault(int category);
char *Locale_GetDefaultNumeric(void);
char *Locale_GetUserLanguage(void);
char *Locale_Errno2LocalString(int errnoValue);

#ifdef __cplusplus
}
#endif
