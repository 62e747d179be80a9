/*
 * msgPost.cpp --
 *
 *    Showing user messages: posts, questions, progress and hints through
 *    the installed callback table, automatic answers from configuration,
 *    and the message catalogue of the user's language. msgLock guards the
 *    global table, the catalogue, the locale, the titles and the shared
 *    output buffers; callbacks always run after it has been released.
 */

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "config.h"
#include "dictionary.h"
#include "dynbuf.h"
#include "err.h"
#include "log.h"
#include "msg.h"
#include "msgInt.h"
#include "msgList.h"
#include "msgfmt.h"
#include "mxuser.h"
#include "preference.h"
#include "productState.h"
#include "str.h"
#include "unicode.h"
#include "userUtil.h"
#include "util.h"
#include "vm_assert.h"

#define MSG_LOCK_RANK 0xfeffffffu
#define MSG_MAX_ID 128
#define MSG_MAX_BUTTONS 9
#define MSG_MARKER "@&!*@*@("
#define MSG_MARKER_LEN 8

const char *const Msg_ButtonsOK[] = { MSGID(button.ok) "OK", NULL };
const char *const Msg_ButtonsOKCancel[] = {
   MSGID(button.ok) "OK", MSGID(button.cancel) "Cancel", NULL };
const char *const Msg_ButtonsRetryCancel[] = {
   MSGID(button.retry) "_Retry", MSGID(button.cancel) "Cancel", NULL };
const char *const Msg_ButtonsRetryAbort[] = {
   MSGID(button.retry) "_Retry", MSGID(button.abort) "Cancel", NULL };
const char *const Msg_ButtonsYesNo[] = {
   MSGID(button.yes) "_Yes", MSGID(button.no) "_No", NULL };

static const char *const gSeverityTitles[MSG_NUM_SEVERITIES] = {
   MSGID(msg.msg.info) "Information",
   MSGID(msg.msg.info) "Information",
   MSGID(msg.msg.warning) "Warning",
   MSGID(msg.msg.error) "Error",
   MSGID(msg.msg.configEditor) "Configuration editor",
   NULL, NULL, NULL,
   MSGID(msg.msg.homePageInfo) "Home page information",
};

static void MsgConsolePost(MsgSeverity severity, const char *msgID, const char *text);
static int MsgConsoleQuestion(const char *const *buttons, int defaultAnswer,
                              const char *msgID, const char *text);
static int MsgConsoleProgress(const char *msgID, const char *text, int percent,
                              bool cancelButton);
static MsgHintResult MsgConsoleHint(bool cancelButton, const char *msgID,
                                    const char *text);

static const MsgCallbackTable gConsoleCallbacks = {
   .post = MsgConsolePost,
   .question = MsgConsoleQuestion,
   .progress = MsgConsoleProgress,
   .hint = MsgConsoleHint,
   .lazyProgressStart = nullptr,
   .lazyProgress = nullptr,
   .lazyProgressEnd = nullptr,
   .postList = nullptr,
   .questionList = nullptr,
   .progressList = nullptr,
   .hintList = nullptr,
   .lazyProgressStartList = nullptr,
   .panicNotify = nullptr,
   .postHook = nullptr,
};

typedef struct MsgState {
   MsgCallbackTable callbacks;
   char *locale;
   Dictionary *catalogue;
   const char *titles[MSG_NUM_SEVERITIES];
   bool titlesFilled;
   char *messagesBuf[2];   /* Msg_GetMessages, Msg_GetMessagesAndReset */
} MsgState;

static MXUserRecLock *gMsgLock;
static MsgState *gMsgState;


/* Creates the lock and the global state on first use. */
static MsgState *
MsgEnsureInit(void)
{
   MXUser_CreateSingletonRecLock(&gMsgLock, "msgLock", MSG_LOCK_RANK);
   MsgState *state = __atomic_load_n(&gMsgState, __ATOMIC_ACQUIRE);
   if (state == NULL) {
      MsgState *fresh = (MsgState *)Util_SafeCalloc(1, sizeof *fresh);
      fresh->callbacks = gConsoleCallbacks;
      if (__atomic_compare_exchange_n(&gMsgState, &state, fresh, false,
                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
         state = fresh;
      } else {
         free(fresh);
      }
   }
   return state;
}


static MsgState *
MsgLock(void)
{
   MsgState *state = MsgEnsureInit();
   MXUser_AcquireRecLock(gMsgLock);
   return state;
}


static void
MsgUnlock(void)
{
   MXUser_ReleaseRecLock(gMsgLock);
}


void
MsgExitGlobal(void)
{
   MsgState *state = __atomic_exchange_n(&gMsgState, (MsgState *)NULL, __ATOMIC_ACQ_REL);
   MXUserRecLock *lock = __atomic_exchange_n(&gMsgLock, (MXUserRecLock *)NULL,
                                             __ATOMIC_ACQ_REL);

   if (state != NULL) {
      Dictionary_Free(state->catalogue);
      free(state->locale);
      free(state->messagesBuf[0]);
      free(state->messagesBuf[1]);
      free(state);
   }
   if (lock != NULL) {
      MXUser_DestroyRecLock(lock);
   }
}


/* The global table with every non-null per-thread slot put in its place. */
static MsgCallbackTable
MsgEffectiveCallbacks(const MsgState *state)
{
   MsgCallbackTable table = state->callbacks;
   const MsgCallbackTable *over = MsgGetThreadCallbacks(false);

   if (over != NULL) {
      void (**dst)(void) = (void (**)(void))&table;
      void (*const *src)(void) = (void (*const *)(void))over;
      for (size_t i = 0; i < sizeof table / sizeof(void (*)(void)); i++) {
         if (src[i] != NULL) {
            dst[i] = src[i];
         }
      }
   }
   return table;
}


static bool
MsgHasMarker(const char *text)
{
   return text != NULL && strncmp(text, MSG_MARKER, MSG_MARKER_LEN) == 0 &&
          strchr(text + MSG_MARKER_LEN, ')') != NULL;
}


/*
 * The localised format of a marker text: the catalogue's entry for its id,
 * or the English text after the id. The id is copied out when asked.
 */
static const char *
MsgLocalize(const char *text, Dictionary *catalogue, char *idBuf)
{
   const char *idStart = text + MSG_MARKER_LEN;
   const char *close = strchr(idStart, ')');
   size_t idLen;
   char id[MSG_MAX_ID];

   VERIFY(MsgHasMarker(text));
   idLen = (size_t)(close - idStart);
   VERIFY(idLen < MSG_MAX_ID);
   memcpy(id, idStart, idLen);
   id[idLen] = '\0';
   if (idBuf != NULL) {
      memcpy(idBuf, id, idLen + 1);
   }
   if (catalogue != NULL) {
      const char *nullDefault = NULL;
      const char *value = *(const char **)Dictionary_GetEntry(catalogue, &nullDefault,
                                                              DICT_STRING, id);
      if (value != NULL) {
         return value;
      }
   }
   return close + 1;
}


static char *
MsgRemoveUnderscores(const char *s)
{
   char *out = Util_SafeStrdup(s);
   char *o = out;

   for (const char *p = s; *p != '\0'; p++) {
      if (*p != '_') {
         *o++ = *p;
      }
   }
   *o = '\0';
   return out;
}


/* The localised text of a button, without its mnemonic underscores. */
static char *
MsgPlainButton(const char *button, Dictionary *catalogue)
{
   return MsgRemoveUnderscores(MsgHasMarker(button) ? MsgLocalize(button, catalogue, NULL)
                                                    : button);
}


/* Formats one message, localised; no line feed is added. */
static char *
MsgFormatOne(const MsgList *m, Dictionary *catalogue)
{
   const char *format = m->format;
   MsgFmtArg *args = NULL;
   char *text;

   if (catalogue != NULL && m->id != NULL) {
      const char *nullDefault = NULL;
      const char *value = *(const char **)Dictionary_GetEntry(catalogue, &nullDefault,
                                                              DICT_STRING, m->id);
      if (value != NULL) {
         format = value;
      }
   }
   if (m->numArgs > 0) {
      args = MsgFmt_CopyArgs(m->args, m->numArgs);
      for (int i = 0; i < m->numArgs; i++) {
         MsgFmtArg *a = &args[i];
         if (a->type == MSGFMT_ARG_STRING8 && MsgHasMarker(a->value.string8)) {
            char id[MSG_MAX_ID];
            const char *loc = MsgLocalize(a->value.string8, catalogue, id);
            a->substitute = strncmp(id, "button.", 7) == 0 ? MsgRemoveUnderscores(loc)
                                                           : Util_SafeStrdup(loc);
         } else if (a->type == MSGFMT_ARG_ERRNO) {
            char *local = a->errnoKind == 1 ? Locale_Errno2LocalString((int)a->errnoValue)
                                            : NULL;
            if (local != NULL) {
               a->substitute = local;
            } else if (catalogue == NULL) {
               a->substitute = Util_SafeStrdup(a->value.string8 != NULL
                                               ? a->value.string8 : "");
            } else {
               const char *errText = a->value.string8 != NULL ? a->value.string8 : "";
               MsgList *one = a->errnoKind == 1
                  ? MsgList_Create(MSGID(msg.msg.systemError) "Error %d [%s]",
                                   (int)a->errnoValue, errText)
                  : MsgList_Create(MSGID(msg.msg.systemErrorWindows) "Error %d (0x%x) [%s]",
                                   (int)a->errnoValue, a->errnoValue, errText);
               a->substitute = MsgFormatOne(one, catalogue);
               MsgList_Free(one);
            }
         }
      }
   }
   text = MsgFmt_Asprintf(NULL, format, args, m->numArgs);
   if (text == NULL && format != m->format) {
      /*
       * A catalogue entry whose directives do not fit the message's
       * arguments is a fault of the file, not of the program: the English
       * text is shown instead.
       */
      Log_Info("%s: catalogue entry for %s does not fit its arguments\n",
               "MsgFormatOne", m->id);
      text = MsgFmt_Asprintf(NULL, m->format, args, m->numArgs);
   }
   VERIFY(text != NULL);
   if (args != NULL) {
      for (int i = 0; i < m->numArgs; i++) {
         free(args[i].substitute);
         args[i].substitute = NULL;
      }
      MsgFmt_FreeArgs(args, m->numArgs);
   }
   return text;
}


static char *
MsgFormatListWith(const MsgList *messages, Dictionary *catalogue)
{
   DynBuf buf;

   DynBuf_Init(&buf);
   for (const MsgList *m = messages; m != NULL; m = m->next) {
      char *text = MsgFormatOne(m, catalogue);
      size_t n = strlen(text);
      DynBuf_SafeAppend(&buf, text, n, __FILE__, __LINE__);
      if (n == 0 || text[n - 1] != '\n') {
         DynBuf_SafeAppend(&buf, "\n", 1, __FILE__, __LINE__);
      }
      free(text);
   }
   DynBuf_SafeAppend(&buf, "", 1, __FILE__, __LINE__);
   return (char *)DynBuf_Detach(&buf);
}


char *
Msg_FormatMsgList(const MsgList *messages)
{
   MsgState *state = MsgLock();
   char *text = MsgFormatListWith(messages, state->catalogue);
   MsgUnlock();
   return text;
}


/* English title of a severity (the text after the title message's id). */
static const char *
MsgTitle(MsgState *state, MsgSeverity severity)
{
   if (!state->titlesFilled) {
      for (int i = 0; i < MSG_NUM_SEVERITIES; i++) {
         const char *t = gSeverityTitles[i];
         state->titles[i] = t != NULL ? strchr(t + MSG_MARKER_LEN, ')') + 1 : "";
      }
      state->titlesFilled = true;
   }
   return (unsigned)severity < MSG_NUM_SEVERITIES ? state->titles[severity] : "";
}


static void
MsgLogList(const char *func, const char *title, const MsgList *messages)
{
   Log_Info("%s:%s%s\n", func, *title != '\0' ? " " : "", title);
   MsgList_Log(messages);
   Log_Info("----------------------------------------\n");
}


static const char *
MsgLastId(const MsgList *messages)
{
   const MsgList *last = messages;

   while (last != NULL && last->next != NULL) {
      last = last->next;
   }
   return last != NULL ? last->id : NULL;
}


/*
 * Answers a question from configuration: 2 when "answer.<id>" names one
 * of the buttons, 1 when "msg.autoAnswer" takes the default, else 0.
 */
static int
MsgIsAnswered(const char *const *buttons, int defaultAnswer, const char *msgID,
              int *reply)
{
   char *answer = Config_GetString(NULL, "answer.%s", msgID);

   if (answer != NULL) {
      char *want = MsgRemoveUnderscores(answer);
      for (int i = 0; buttons[i] != NULL; i++) {
         const char *english = MsgHasMarker(buttons[i])
                               ? strchr(buttons[i] + MSG_MARKER_LEN, ')') + 1 : buttons[i];
         char *plain = MsgRemoveUnderscores(english);
         bool match = strcasecmp(plain, want) == 0;
         free(plain);
         if (match) {
            Log_Info("%s: Using config default '%s' as the answer for '%s'\n",
                     "MsgIsAnswered", answer, msgID);
            if (reply != NULL) {
               *reply = i;
            }
            free(want);
            free(answer);
            return 2;
         }
      }
      free(want);
      free(answer);
   }
   if (Config_GetBool(false, "msg.autoAnswer")) {
      MsgState *state = MsgLock();
      char *button = MsgPlainButton(buttons[defaultAnswer], state->catalogue);
      MsgUnlock();
      Log_Info("%s: Using builtin default '%s' as the answer for '%s'\n",
               "MsgIsAnswered", button, msgID);
      free(button);
      if (reply != NULL) {
         *reply = defaultAnswer;
      }
      return 1;
   }
   return 0;
}


void
Msg_Post(MsgSeverity severity, const char *msgID)
{
   MsgState *state = MsgLock();
   MsgCallbackTable cb = MsgEffectiveCallbacks(state);
   const char *title = MsgTitle(state, severity);

   if (msgID == NULL) {
      MsgUnlock();
      return;
   }
   MsgList *list = Msg_GetMsgListAndReset();
   MsgLogList("Msg_Post", title, list);
   char *text = MsgFormatListWith(list, state->catalogue);
   MsgUnlock();

   if (cb.postHook != NULL) {
      cb.postHook(severity, list);
   }
   if (MsgIsAnswered(Msg_ButtonsOK, 0, msgID, NULL) != 0) {
      /* answered: nothing to show */
   } else if (severity != MSG_ERROR && Config_GetBool(false, "msg.noOK")) {
      if (!Config_GetBool(false, "msg.noOKnoWarning")) {
         Log_Warning("MSG: %s\n", text);
      }
   } else {
      if (cb.postList != NULL) {
         cb.postList(severity, list);
      }
      if (cb.post != NULL) {
         cb.post(severity, msgID, text);
      }
   }
   free(text);
   MsgList_Free(list);
}


void
Msg_PostF(MsgSeverity severity, const char *idFmt, ...)
{
   va_list args;
   char id[MSG_MAX_ID];

   va_start(args, idFmt);
   Msg_VAppend(idFmt, args);
   va_end(args);
   const MsgList *pending = Msg_GetMsgList();
   const char *last = MsgLastId(pending);
   Str_Strcpy(id, last != NULL ? last : "msg.literal", sizeof id);
   Msg_Post(severity, id);
}


void
Msg_PostMsgList(MsgSeverity severity, const MsgList *messages)
{
   char id[MSG_MAX_ID];

   if (messages == NULL) {
      return;
   }
   Str_Strcpy(id, messages->id, sizeof id);
   Msg_AppendMsgList(messages);
   Msg_Post(severity, id);
}


static int
MsgCountButtons(const char *const *buttons)
{
   int n = 0;

   while (n < MSG_MAX_BUTTONS && buttons[n] != NULL) {
      n++;
   }
   return n;
}


unsigned int
Msg_Question(const char *const *buttons, int defaultAnswer, const char *idFmt, ...)
{
   va_list args;
   char id[MSG_MAX_ID];
   int count = MsgCountButtons(buttons);
   int reply = -1;

   va_start(args, idFmt);
   Msg_VAppend(idFmt, args);
   va_end(args);

   MsgState *state = MsgLock();
   MsgCallbackTable cb = MsgEffectiveCallbacks(state);
   MsgList *list = Msg_GetMsgListAndReset();
   Str_Strcpy(id, MsgLastId(list) != NULL ? MsgLastId(list) : "msg.literal", sizeof id);
   MsgLogList("Msg_Question", "", list);
   char *text = MsgFormatListWith(list, state->catalogue);
   MsgUnlock();

   if (MsgIsAnswered(buttons, defaultAnswer, id, &reply) != 0) {
      Msg_Reset(false);
   } else {
      if (cb.question != NULL) {
         const char *local[MSG_MAX_BUTTONS + 1];
         state = MsgLock();
         for (int i = 0; i < count; i++) {
            local[i] = MsgHasMarker(buttons[i]) ? MsgLocalize(buttons[i], state->catalogue, NULL)
                                                : buttons[i];
         }
         local[count] = NULL;
         /* Catalogue texts stay valid: the catalogue only changes under the lock. */
         char *copies[MSG_MAX_BUTTONS + 1];
         for (int i = 0; i <= count; i++) {
            copies[i] = local[i] != NULL ? Util_SafeStrdup(local[i]) : NULL;
         }
         MsgUnlock();
         for (int attempt = 0; attempt < 2; attempt++) {
            reply = cb.question((const char *const *)copies, defaultAnswer, id, text);
            if (reply >= 0 && reply < count) {
               break;
            }
            if (attempt == 0) {
               Log_Info("%s: Invalid reply: %u (max = %u). Reposting question.\n",
                        "MsgQuestion", (unsigned)reply, (unsigned)(count - 1));
            }
         }
         for (int i = 0; i < count; i++) {
            free(copies[i]);
         }
      }
      if (cb.questionList != NULL) {
         for (int attempt = 0; attempt < 2; attempt++) {
            reply = cb.questionList(buttons, defaultAnswer, list);
            if (reply >= 0 && reply < count) {
               break;
            }
            if (attempt == 0) {
               Log_Info("%s: Invalid reply: %u (max = %u). Reposting question.\n",
                        "MsgQuestion", (unsigned)reply, (unsigned)(count - 1));
            }
         }
      }
      if (reply < 0 || reply >= count) {
         Log_Info("%s: Invalid reply: %u (max = %u).  Using default value.\n",
                  "MsgQuestion", (unsigned)reply, (unsigned)(count - 1));
         reply = defaultAnswer;
      }
   }
   Log_Info("%s: %s reply=%d\n", "MsgQuestion", id, reply);
   free(text);
   MsgList_Free(list);
   return (unsigned)reply;
}


/* A one-message list built from a marker format and its arguments. */
static void
MsgBuildOne(const char *func, MsgList *node, char *idBuf, const char *idFmt, va_list args)
{
   char *error = NULL;
   const char *close;

   VERIFY(MsgHasMarker(idFmt));
   close = strchr(idFmt + MSG_MARKER_LEN, ')');
   VERIFY((size_t)(close - idFmt - MSG_MARKER_LEN) < MSG_MAX_ID);
   memcpy(idBuf, idFmt + MSG_MARKER_LEN, (size_t)(close - idFmt - MSG_MARKER_LEN));
   idBuf[close - idFmt - MSG_MARKER_LEN] = '\0';
   memset(node, 0, sizeof *node);
   node->id = idBuf;
   node->format = (char *)(close + 1);
   if (!MsgFmt_GetArgsSimple(node->format, args, &node->args, &node->numArgs, &error)) {
      Panic("%s error: %s\nformat <%s>\n", func, error != NULL ? error : "", idFmt);
   }
}


int
Msg_Progress(int percent, bool cancelButton, const char *idFmt, ...)
{
   MsgState *state = MsgLock();
   MsgCallbackTable cb = MsgEffectiveCallbacks(state);
   int result = 0;

   if (idFmt == NULL) {
      MsgUnlock();
      if (cb.progress != NULL) {
         result = cb.progress(NULL, "", percent, cancelButton);
      }
      if (cb.progressList != NULL) {
         result = cb.progressList(NULL, percent, cancelButton);
      }
      return result;
   }

   MsgList node;
   char id[MSG_MAX_ID];
   va_list args;
   va_start(args, idFmt);
   MsgBuildOne("Msg_Progress", &node, id, idFmt, args);
   va_end(args);
   char *text = MsgFormatOne(&node, state->catalogue);
   MsgUnlock();

   if (cb.progress != NULL) {
      result = cb.progress(id, text, percent, cancelButton);
   }
   if (cb.progressList != NULL) {
      result = cb.progressList(&node, percent, cancelButton);
   }
   free(text);
   MsgFmt_FreeArgs(node.args, node.numArgs);
   return result;
}


int
Msg_ProgressScaled(int percent, int opsDone, int opsTotal, bool cancelButton)
{
   if (opsTotal == 0) {
      return Msg_Progress(percent, cancelButton, NULL);
   }
   if (percent == -1 || percent == 101) {
      return 0;
   }
   int lo = opsDone * 100 / opsTotal;
   int hi = (opsDone * 100 + 100) / opsTotal;
   return Msg_Progress(lo + percent * (hi - lo) / 100, cancelButton, NULL);
}


void *
Msg_LazyProgressStart(bool allowCancel, const char *idFmt, ...)
{
   MsgState *state = MsgLock();
   MsgCallbackTable cb = MsgEffectiveCallbacks(state);
   void *handle = NULL;

   if (cb.lazyProgressStart == NULL && cb.lazyProgressStartList == NULL) {
      MsgUnlock();
      return NULL;
   }
   MsgList node;
   char id[MSG_MAX_ID];
   va_list args;
   va_start(args, idFmt);
   MsgBuildOne("Msg_LazyProgressStart", &node, id, idFmt, args);
   va_end(args);
   char *text = MsgFormatOne(&node, state->catalogue);
   MsgUnlock();

   if (cb.lazyProgressStart != NULL) {
      handle = cb.lazyProgressStart(id, text, allowCancel);
   }
   if (cb.lazyProgressStartList != NULL) {
      handle = cb.lazyProgressStartList(&node);
   }
   free(text);
   MsgFmt_FreeArgs(node.args, node.numArgs);
   return handle;
}


int
Msg_LazyProgress(void *handle, bool allowCancel, int percent, const char *idFmt, ...)
{
   MsgState *state = MsgLock();
   MsgCallbackTable cb = MsgEffectiveCallbacks(state);

   if (cb.lazyProgress == NULL) {
      MsgUnlock();
      return 0;
   }
   if (idFmt == NULL) {
      MsgUnlock();
      return cb.lazyProgress(handle, NULL, "", allowCancel, percent);
   }
   MsgList node;
   char id[MSG_MAX_ID];
   va_list args;
   va_start(args, idFmt);
   MsgBuildOne("Msg_LazyProgress", &node, id, idFmt, args);
   va_end(args);
   char *text = MsgFormatOne(&node, state->catalogue);
   MsgUnlock();
   int result = cb.lazyProgress(handle, id, text, allowCancel, percent);
   free(text);
   MsgFmt_FreeArgs(node.args, node.numArgs);
   return result;
}


int
Msg_LazyProgressEnd(void *handle)
{
   MsgState *state = MsgLock();
   MsgCallbackTable cb = MsgEffectiveCallbacks(state);
   MsgUnlock();

   return cb.lazyProgressEnd != NULL ? cb.lazyProgressEnd(handle) : 0;
}


static MsgHintResult
MsgHint(bool cancelButton, const MsgList *messages)
{
   const char *id = MsgLastId(messages) != NULL ? MsgLastId(messages) : "msg.literal";
   char *english = MsgFormatListWith(messages, NULL);
   int reply = 0;
   MsgHintResult result;

   Log_Info("%s: %s\n%s---------------------------------------\n", "MsgHint", id, english);
   free(english);

   switch (MsgIsAnswered(cancelButton ? Msg_ButtonsOKCancel : Msg_ButtonsOK, 0, id, &reply)) {
   case 2:
      return reply == 1 ? MSG_HINT_CANCEL : MSG_HINT_OK;
   case 1:
      return MSG_HINT_NOT_SHOWN;
   default:
      break;
   }
   if (Config_GetBool(false, "msg.noOK")) {
      Log_Info("%s: Not showing hint %s (%s).\n", "MsgHint", id, "msg.noOK");
      return MSG_HINT_NOT_SHOWN;
   }
   MsgState *state = MsgLock();
   MsgCallbackTable cb = MsgEffectiveCallbacks(state);
   char *text = MsgFormatListWith(messages, state->catalogue);
   MsgUnlock();
   result = cb.hint != NULL ? cb.hint(cancelButton, id, text) : MSG_HINT_NOT_SHOWN;
   if (cb.hintList != NULL) {
      result = cb.hintList(cancelButton, messages);
   }
   free(text);
   return result;
}


MsgHintResult
Msg_Hint(bool defaultShow, bool cancelButton, const char *idFmt, ...)
{
   va_list args;
   (void)defaultShow;

   va_start(args, idFmt);
   MsgList *list = MsgList_VCreate(idFmt, args);
   va_end(args);
   MsgHintResult r = MsgHint(cancelButton, list);
   MsgList_Free(list);
   return r;
}


MsgHintResult
Msg_HintMsgList(bool defaultShow, bool cancelButton, const MsgList *messages)
{
   (void)defaultShow;
   return MsgHint(cancelButton, messages);
}


/* ---- locale and catalogues ---- */

static char *
MsgCataloguePath(const char *locale, const char *name, const char *dir)
{
   if (dir != NULL) {
      return Str_SafeAsprintf(NULL, "%s%smessages%s%s%s%s.%s", dir, "/", "/", locale, "/",
                              name, "vmsg");
   }
   char *libdir = Preference_GetExpandedString("/usr/lib/nelvor", "libdir");
   if (libdir == NULL || *libdir == '\0') {
      free(libdir);
      return NULL;
   }
   char *base = Str_SafeAsprintf(NULL, "%s/messages", libdir);
   free(libdir);
   char *path = Str_SafeAsprintf(NULL, "%s%s%s%s%s.%s", base, "/", locale, "/", name, "vmsg");
   free(base);
   return path;
}


void
Msg_SetLocaleEx(const char *locale, const char *binaryName, const char *baseDir)
{
   Dictionary *catalogue = NULL;

   Log_Info("%s: HostLocale=%s UserLocale=%s\n", "Msg_SetLocaleEx",
            Unicode_EncodingEnumToName(Unicode_GetCurrentEncoding()),
            locale != NULL ? locale : "NULL");
   if (locale != NULL) {
      char *path = MsgCataloguePath(locale, binaryName, baseDir);
      if (path == NULL) {
         Log_Warning("Cannot determine message file path for locale \"%s\".\n", locale);
         return;
      }
      MsgList *errs = NULL;
      catalogue = Dictionary_Create();
      if (!Dictionary_LoadUTF8(catalogue, path, &errs)) {
         if (strncmp(locale, "en", 2) != 0) {
            MsgList_Log(errs);
            Log_Warning("Cannot load message dictionary \"%s\".\n", path);
         }
         MsgList_Free(errs);
         Dictionary_Free(catalogue);
         free(path);
         return;
      }
      MsgList_Free(errs);
      free(path);
   }
   MsgState *state = MsgLock();
   Dictionary_Free(state->catalogue);
   free(state->locale);
   state->catalogue = catalogue;
   state->locale = locale != NULL ? Util_SafeStrdup(locale) : NULL;
   MsgUnlock();
}


void
Msg_SetLocale(const char *locale, const char *binaryName)
{
   Msg_SetLocaleEx(locale, binaryName, NULL);
}


bool
Msg_LoadMessageFile(const char *locale, const char *fileName)
{
   MsgList *errs = NULL;
   bool ok;

   if (fileName == NULL) {
      return false;
   }
   MsgState *state = MsgLock();
   if (state->catalogue == NULL) {
      Dictionary *catalogue = Dictionary_Create();
      ok = Dictionary_LoadUTF8(catalogue, fileName, &errs);
      if (ok) {
         state->catalogue = catalogue;
         free(state->locale);
         state->locale = locale != NULL ? Util_SafeStrdup(locale) : NULL;
      } else {
         Dictionary_Free(catalogue);
      }
   } else {
      ok = Dictionary_Append(state->catalogue, fileName, &errs);
   }
   MsgUnlock();
   if (!ok) {
      MsgList_Log(errs);
      Log_Warning("Cannot load message dictionary \"%s\".\n", fileName);
   }
   MsgList_Free(errs);
   return ok;
}


char *
Msg_GetLocale(void)
{
   MsgState *state = MsgLock();
   char *locale = state->locale != NULL ? Util_SafeStrdup(state->locale) : NULL;
   MsgUnlock();
   return locale;
}


/* ---- texts ---- */

char *
Msg_VFormat(const char *idFmt, va_list args)
{
   MsgList *one = MsgList_VCreate(idFmt, args);
   MsgState *state = MsgLock();
   char *text = MsgFormatOne(one, state->catalogue);
   MsgUnlock();
   MsgList_Free(one);
   return text;
}


char *
Msg_Format(const char *idFmt, ...)
{
   va_list args;

   va_start(args, idFmt);
   char *text = Msg_VFormat(idFmt, args);
   va_end(args);
   return text;
}


char *
Msg_GetString(const char *idString)
{
   VERIFY(MsgHasMarker(idString));
   MsgState *state = MsgLock();
   char *text = Util_SafeStrdup(MsgLocalize(idString, state->catalogue, NULL));
   MsgUnlock();
   return text;
}


char *
Msg_GetStringSafe(const char *idString)
{
   return MsgHasMarker(idString) ? Msg_GetString(idString) : Util_SafeStrdup(idString);
}


char *
Msg_GetPlainButtonText(const char *idString)
{
   VERIFY(MsgHasMarker(idString));
   MsgState *state = MsgLock();
   char *text = MsgPlainButton(idString, state->catalogue);
   MsgUnlock();
   return text;
}


char *
Msg_FormatSizeInBytes(uint64_t size)
{
   const char *fmt;
   double value;
   unsigned decimals = 1;
   char number[64];
   char numFmt[16];

   if (size == 0) {
      fmt = MSGID(msg.msg.byte.zero) "%s bytes";
      value = 0;
      decimals = 0;
   } else if (size == 1) {
      fmt = MSGID(msg.msg.byte.one) "%s byte";
      value = 1;
      decimals = 0;
   } else if (size < 1024) {
      fmt = MSGID(msg.msg.byte.twoOrMore) "%s bytes";
      value = (double)size;
      decimals = 0;
   } else if (size < (1ull << 20)) {
      fmt = MSGID(msg.msg.kilobyte.abbreviation) "%s KB";
      value = (double)size / 1024.0;
   } else if (size < (1ull << 30)) {
      fmt = MSGID(msg.msg.megabyte.abbreviation) "%s MB";
      value = (double)size / (double)(1ull << 20);
   } else if (size < (1ull << 40)) {
      fmt = MSGID(msg.msg.gigabyte.abbreviation) "%s GB";
      value = (double)size / (double)(1ull << 30);
   } else {
      fmt = MSGID(msg.msg.terabyte.abbreviation) "%s TB";
      value = (double)size / (double)(1ull << 40);
   }
   if (fabs(value - round(value)) < 0.01) {
      value = round(value);
      decimals = 0;
   }
   snprintf(numFmt, sizeof numFmt, "%%'.%uf", decimals);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
   snprintf(number, sizeof number, numFmt, value);
#pragma GCC diagnostic pop
   return Msg_Format(fmt, number);
}


static const char *
MsgStoreMessages(int which, MsgList *list, bool freeList)
{
   MsgState *state = MsgLock();
   char *text = list != NULL ? MsgFormatListWith(list, state->catalogue)
                             : Util_SafeStrdup("");
   free(state->messagesBuf[which]);
   state->messagesBuf[which] = text;
   MsgUnlock();
   if (freeList) {
      MsgList_Free(list);
   }
   return text;
}


const char *
Msg_GetMessages(void)
{
   return MsgStoreMessages(0, (MsgList *)Msg_GetMsgList(), false);
}


const char *
Msg_GetMessagesAndReset(void)
{
   return MsgStoreMessages(1, Msg_GetMsgListAndReset(), true);
}


/* ---- callback tables ---- */

void
Msg_SetCallback(const MsgCallbackTable *cbTable)
{
   MsgState *state = MsgLock();
   state->callbacks = *cbTable;
   MsgUnlock();
}


void
Msg_GetCallback(MsgCallbackTable *cbTable)
{
   MsgState *state = MsgLock();
   *cbTable = state->callbacks;
   MsgUnlock();
}


void
Msg_SetThreadCallback(const MsgCallbackTable *cbTable)
{
   *MsgGetThreadCallbacks(true) = *cbTable;
}


void
Msg_GetThreadCallback(MsgCallbackTable *cbTable)
{
   MsgCallbackTable *over = MsgGetThreadCallbacks(false);

   if (over != NULL) {
      *cbTable = *over;
   } else {
      memset(cbTable, 0, sizeof *cbTable);
   }
}


void
MsgPanicNotify(void)
{
   MsgState *state = MsgLock();
   MsgCallbackTable cb = MsgEffectiveCallbacks(state);
   MsgUnlock();

   if (cb.panicNotify != NULL) {
      cb.panicNotify();
   }
}


/* ---- the console table ---- */

static void
MsgConsolePost(MsgSeverity severity, const char *msgID, const char *text)
{
   (void)msgID;
   MsgState *state = MsgLock();
   const char *title = MsgTitle(state, severity);
   MsgUnlock();
   fprintf(stderr, "\n%s %s:\n%s\n", ProductState_GetName(), title, text);
   fflush(stderr);
}


/* Reads a choice below count; -1 at end of input. */
static int
MsgConsoleReadChoice(int count)
{
   for (;;) {
      char line[1024];
      char *loc = Msg_Format(MSGID(msg.msg.chooseNumber) "Select a number from 0-%d: ",
                             count - 1);
      fputs(loc, stdout);
      fflush(stdout);
      free(loc);
      if (fgets(line, sizeof line, stdin) == NULL) {
         return -1;
      }
      if (strchr(line, '\n') == NULL) {
         int c;
         while ((c = getchar()) != EOF && c != '\n') {
            /* the rest of an over-long line is discarded */
         }
      }
      char *end;
      errno = 0;
      long v = strtol(line, &end, 10);
      if (end == line || errno != 0) {
         continue;
      }
      while (*end == ' ' || *end == '\t' || *end == '\r') {
         end++;
      }
      if ((*end == '\n' || *end == '\0') && v >= 0 && v < count) {
         return (int)v;
      }
   }
}


static int
MsgConsoleQuestion(const char *const *buttons, int defaultAnswer, const char *msgID,
                   const char *text)
{
   int count = MsgCountButtons(buttons);
   char *title = Msg_GetString(MSGID(msg.msg.question) "Question");

   (void)msgID;
   printf("\n\n%s %s:\n%s\n", ProductState_GetName(), title, text);
   free(title);
   for (int i = 0; i < count; i++) {
      char *plain = MsgRemoveUnderscores(buttons[i]);
      printf("%d) %s\n", i, plain);
      free(plain);
   }
   printf("\n");
   int choice = MsgConsoleReadChoice(count);
   /* Without more input the default is the answer; asking again would never end. */
   return choice < 0 ? defaultAnswer : choice;
}


static int
MsgConsoleProgress(const char *msgID, const char *text, int percent, bool cancelButton)
{
   static char last[80];

   (void)msgID;
   (void)cancelButton;
   if (percent < 0) {
      Str_Strcpy(last, text != NULL ? text : "", sizeof last);
   }
   char line[128];
   snprintf(line, sizeof line, "%.*s (%d%%)", 64, last, percent);
   printf("\r%-*.*s", 79, 79, line);
   fflush(stdout);
   if (percent > 100) {
      printf("\n");
   }
   return 0;
}


static MsgHintResult
MsgConsoleHint(bool cancelButton, const char *msgID, const char *text)
{
   char *title = Msg_GetString(MSGID(msg.msg.hint) "Hint");
   int count = cancelButton ? 2 : 1;

   (void)msgID;
   printf("\n\n%s %s:\n%s\n", ProductState_GetName(), title, text);
   free(title);
   for (int i = 0; i < count; i++) {
      char *b = Msg_GetPlainButtonText(Msg_ButtonsOKCancel[i]);
      printf("%d) %s\n", i, b);
      free(b);
   }
   printf("\n");
   int choice = MsgConsoleReadChoice(count);
   return choice == 1 ? MSG_HINT_CANCEL : MSG_HINT_OK;
}
