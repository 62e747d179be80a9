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
#include <stdint.h>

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

/*
 * Posting, questions, progress and hints. Texts carry a message id
 * ("@&!*@*@(msg.foo)English text") that is looked up in the catalogue of
 * the user's language before anything is shown. Showing is done by the
 * installed callback table (a console table is built in); per-thread
 * slots override the global ones. Callbacks run without any Msg lock.
 */
typedef enum MsgSeverity {
   MSG_INFO = 0,
   MSG_INFO_TIMEOUT = 1,
   MSG_WARNING = 2,
   MSG_ERROR = 3,
   MSG_CONFIG_EDITOR = 4,
   MSG_WEB_LINK_GET_LICENSE_ERROR = 5,
   MSG_WEB_LINK_EXTEND_LICENSE_ERROR = 6,
   MSG_WEB_LINK_EXTEND_LICENSE_INFO = 7,
   MSG_WEB_LINK_HOME_PAGE_INFO = 8,
   MSG_NUM_SEVERITIES = 9,
} MsgSeverity;

typedef enum MsgHintResult {
   MSG_HINT_OK = 0,
   MSG_HINT_CANCEL = 1,
   MSG_HINT_NOT_SHOWN = 2,
} MsgHintResult;

typedef struct MsgCallbackTable {
   void (*post)(MsgSeverity severity, const char *msgID, const char *text);
   int (*question)(const char *const *buttons, int defaultAnswer, const char *msgID,
                   const char *text);
   int (*progress)(const char *msgID, const char *text, int percent, bool cancelButton);
   MsgHintResult (*hint)(bool cancelButton, const char *msgID, const char *text);
   void *(*lazyProgressStart)(const char *msgID, const char *text, bool canCancel);
   int (*lazyProgress)(void *handle, const char *msgID, const char *text,
                       bool canCancel, int percent);
   int (*lazyProgressEnd)(void *handle);
   void (*postList)(MsgSeverity severity, const MsgList *messages);
   int (*questionList)(const char *const *buttons, int defaultAnswer,
                       const MsgList *messages);
   int (*progressList)(const MsgList *messages, int percent, bool cancelButton);
   MsgHintResult (*hintList)(bool cancelButton, const MsgList *messages);
   void *(*lazyProgressStartList)(const MsgList *messages);
   void (*panicNotify)(void);
   void (*postHook)(MsgSeverity severity, const MsgList *messages);
} MsgCallbackTable;

/* The built-in button lists (null-terminated). */
extern const char *const Msg_ButtonsOK[];
extern const char *const Msg_ButtonsOKCancel[];
extern const char *const Msg_ButtonsRetryCancel[];
extern const char *const Msg_ButtonsRetryAbort[];
extern const char *const Msg_ButtonsYesNo[];

/* Shows the pending messages; msgID is the id of the last one (null: nothing). */
void Msg_Post(MsgSeverity severity, const char *msgID);
void Msg_PostF(MsgSeverity severity, const char *idFmt, ...)
   __attribute__((format(printf, 2, 3)));
void Msg_PostMsgList(MsgSeverity severity, const MsgList *messages);
unsigned int Msg_Question(const char *const *buttons, int defaultAnswer,
                          const char *idFmt, ...) __attribute__((format(printf, 3, 4)));
int Msg_Progress(int percent, bool cancelButton, const char *idFmt, ...)
   __attribute__((format(printf, 3, 4)));
int Msg_ProgressScaled(int percent, int opsDone, int opsTotal, bool cancelButton);
void *Msg_LazyProgressStart(bool allowCancel, const char *idFmt, ...)
   __attribute__((format(printf, 2, 3)));
int Msg_LazyProgress(void *handle, bool allowCancel, int percent, const char *idFmt, ...)
   __attribute__((format(printf, 4, 5)));
int Msg_LazyProgressEnd(void *handle);
MsgHintResult Msg_Hint(bool defaultShow, bool cancelButton, const char *idFmt, ...)
   __attribute__((format(printf, 3, 4)));
MsgHintResult Msg_HintMsgList(bool defaultShow, bool cancelButton, const MsgList *messages);

void Msg_SetLocaleEx(const char *locale, const char *binaryName, const char *baseDir);
void Msg_SetLocale(const char *locale, const char *binaryName);
bool Msg_LoadMessageFile(const char *locale, const char *fileName);
char *Msg_GetLocale(void);

/* Allocated results; the caller frees them. */
char *Msg_FormatMsgList(const MsgList *messages);
char *Msg_FormatSizeInBytes(uint64_t size);
char *Msg_GetString(const char *idString);
char *Msg_GetStringSafe(const char *idString);
char *Msg_GetPlainButtonText(const char *idString);
char *Msg_Format(const char *idFmt, ...) __attribute__((format(printf, 1, 2)));
char *Msg_VFormat(const char *idFmt, va_list args);

/* Formatted pending messages; valid until the next call of the same function. */
const char *Msg_GetMessages(void);
const char *Msg_GetMessagesAndReset(void);

void Msg_SetCallback(const MsgCallbackTable *cbTable);
void Msg_GetCallback(MsgCallbackTable *cbTable);
void Msg_SetThreadCallback(const MsgCallbackTable *cbTable);
void Msg_GetThreadCallback(MsgCallbackTable *cbTable);
void MsgPanicNotify(void);

/* Called by the thread library when a thread ends. */
void Msg_DetachThread(void);
void Msg_Exit(void);
