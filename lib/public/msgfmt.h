/*
 * msgfmt.h --
 *
 *    printf-style formatting split in two, for localised messages whose
 *    text is formatted long after the arguments were supplied and whose
 *    translation may use the arguments in another order:
 *    MsgFmt_GetArgs parses a format once, types every argument position and
 *    captures the values (copying strings) into an array of MsgFmtArg;
 *    MsgFmt_Asprintf / MsgFmt_Snprintf later format any format against such
 *    an array. Stateless; callable from any thread.
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

/* MsgFmtArgType */
#define MSGFMT_ARG_INVALID   0  /* position not used */
#define MSGFMT_ARG_INT32     1
#define MSGFMT_ARG_INT64     2
#define MSGFMT_ARG_PTR32     3
#define MSGFMT_ARG_PTR64     4
#define MSGFMT_ARG_FLOAT64   5
#define MSGFMT_ARG_STRING8   6
#define MSGFMT_ARG_STRING16  7
#define MSGFMT_ARG_STRING32  8  /* wide string, 32-bit units */
#define MSGFMT_ARG_ERRNO     9  /* 8-bit string holding an errno text */

typedef uint32_t MsgFmtArgType;

typedef struct MsgFmtArg {
   uint32_t type;
   union {
      int32_t signed32;
      uint32_t unsigned32;
      int64_t signed64;
      uint64_t unsigned64;
      double float64;
      char *string8;
      uint16_t *string16;
      int32_t *string32;
      int64_t offset;   /* while flattened by MsgFmt_ArgsToOffsets */
      void *ptr;
   } value;
   int32_t errnoKind;   /* 1 for an errno string, else 0 */
   uint32_t errnoValue;
   union {
      char *substitute;    /* printed in place of a string argument */
      intptr_t precision;  /* only while parsing */
   };
} MsgFmtArg;

typedef int MsgFmt_LitFunc(void *clientData, const char *buf, int bufSize);
typedef int MsgFmt_SpecFunc(void *clientData, const char *pos,
                            unsigned int posSize, const char *type,
                            unsigned int typeSize);

bool MsgFmt_GetArgs(const char *fmt, va_list va, MsgFmtArg **args,
                    int *numArgs, char **error, void *buf, size_t *bufSize);
bool MsgFmt_GetArgsSimple(const char *fmt, va_list va, MsgFmtArg **args,
                          int *numArgs, char **error);
void MsgFmt_FreeArgs(MsgFmtArg *args, int numArgs);
MsgFmtArg *MsgFmt_CopyArgs(const MsgFmtArg *args, int numArgs);
char *MsgFmt_Asprintf(size_t *length, const char *fmt, const MsgFmtArg *args,
                      int numArgs);
int MsgFmt_Snprintf(char *buf, size_t size, const char *fmt,
                    const MsgFmtArg *args, int numArgs);
void MsgFmt_ArgsToOffsets(MsgFmtArg *args, int numArgs);
int MsgFmt_ArgsFromOffsets(MsgFmtArg *args, int numArgs, const void *bufEnd);

int MsgFmt_Parse(MsgFmt_LitFunc *litFunc, MsgFmt_SpecFunc *specFunc,
                 void *clientData, const char *in);
int MsgFmt_ParseNumbered(MsgFmt_LitFunc *litFunc, MsgFmt_SpecFunc *specFunc,
                         void *clientData, const char *in);
