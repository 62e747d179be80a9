/*
 * msgList.h --
 *
 *    A MsgList collects localisable messages on the way up a call chain:
 *    the failing function records why, its callers add context, and the
 *    top level hands the list to the user-message layer. Each node keeps
 *    its message id, its English format and its captured arguments, so the
 *    text can be formatted later in any language. New messages go to the
 *    front: the list holds its messages newest first.
 *
 *    A message string has the form "@&!*@*@(" id ")" format; a string
 *    without it is taken as literal text with the id "msg.literal".
 *    A list belongs to the code that builds it; nothing is locked.
 */
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "msgfmt.h"

#define MSG_MAGIC "@&!*@*@"
#define MSG_MAGIC_LEN 7
#define MSGID(id) MSG_MAGIC "(" #id ")"

typedef struct MsgList {
   struct MsgList *next;
   char *id;
   char *format;
   MsgFmtArg *args;
   int numArgs;
} MsgList;

void MsgList_VAppend(MsgList **list, const char *idFmt, va_list args);
void MsgList_Append(MsgList **list, const char *idFmt, ...);
void MsgList_AppendStr(MsgList **list, const char *idStr);
MsgList *MsgList_VCreate(const char *idFmt, va_list args);
MsgList *MsgList_Create(const char *idFmt, ...);
MsgList *MsgList_CreateStr(const char *idStr);
MsgList *MsgList_Copy(const MsgList *src);
void MsgList_Free(MsgList *messages);
void MsgList_AppendMsgList(MsgList **list, MsgList *messages);
const char *MsgList_GetMsgID(const MsgList *messages);
char *MsgList_ToString(const MsgList *messages);
void MsgList_Log(const MsgList *messages);
bool MsgList_Present(const MsgList *messages);
