/*
 * escape.h --
 *
 *    Byte escaping and unescaping (the dictionary line format escapes with
 *    a bar and two hex digits), shell and regular-expression quoting, and
 *    a line reader for stdio streams.
 *
 *    Allocating functions return a new NUL-terminated string that the
 *    caller frees, or NULL when memory runs out; the out length, when
 *    asked for, excludes the NUL. A byte set is a table of 256 flags
 *    (non-zero = the byte is escaped).
 */
#pragma once

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

char *Escape_DoString(const char *escStr, const int *bytesToEsc,
                      const void *bufIn, size_t sizeIn, size_t *sizeOut);
char *Escape_Do(char escByte, const int *bytesToEsc,
                const void *bufIn, size_t sizeIn, size_t *sizeOut);
char *Escape_Undo(char escByte, const void *bufIn, size_t sizeIn, size_t *sizeOut);
bool Escape_UndoFixed(char escByte, const void *bufIn, size_t sizeIn,
                      void *bufOut, size_t bufOutSize);
char *Escape_AnsiToUnix(const void *bufIn, size_t sizeIn, size_t *sizeOut);
char *Escape_Sh(const void *bufIn, size_t sizeIn, size_t *sizeOut);
char *Escape_BRE(const void *bufIn, size_t sizeIn, size_t *sizeOut);
char *Escape_Comma(const char *string);
const char *Escape_Strchr(char escByte, const char *bufIn, char c);
char *Escape_Unescape(char escByte, const char *bufIn);
int Escape_UnescapeCString(char *buf);

/* Reading one line of a stream (LF, CR or CR LF ends it). */
typedef enum StdIO_Status {
   StdIO_Error = 0,     /* errno: ENOMEM, E2BIG or the stream's error */
   StdIO_EOF = 1,       /* nothing left: no line */
   StdIO_Success = 2,   /* a line, without its terminator */
} StdIO_Status;

/* maxBufLength 0 = no limit; a line that reaches the limit is E2BIG. */
StdIO_Status StdIO_ReadNextLine(FILE *stream, char **buf, size_t maxBufLength,
                                size_t *count);

#ifdef __cplusplus
}
#endif
