/*
 * msg.h --
 *
 *    User messages. Modules collect the reasons for a failure on a
 *    per-thread pending list (newest last, so the list reads in the order
 *    things happened); a later post or question shows everything pending at
 *    once. A thread's pending list belongs to that thread: the calls below
 *    take no lock for it.
 */
#pragma once

#include <stdarg.h>
#include <stdbool.h>

#include "msgList.h"

/* Pending list of the calling thread. */
void Msg_Append(const char *idFmt, ...);
void Msg_VAppend(const char *idFmt, va_list args);
void Msg_AppendStr(const char *idStr);
void Msg_AppendMsgList(const MsgList *msgs);

bool Msg_Present(void);
const MsgList *Msg_GetMsgList(void);
MsgList *Msg_GetMsgListAndReset(void);
void Msg_Reset(bool log);
void Msg_LogAndReset(void);

/* Called by the thread library when a thread ends. */
void Msg_DetachThread(void);
void Msg_Exit(void);
