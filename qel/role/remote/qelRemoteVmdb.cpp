/*
 * qelRemoteVmdb.cpp --
 *
 *    The remote role's VMDB glue: the program's database, mirrored to the
 *    parent UI over the inherited pipe; the contexts every display-core
 *    module uses; the qelControl pipe name and token from a second pipe;
 *    the watches on the role's keys under "remote/" (reconnect request,
 *    reconnect command, typematic minimums) and the message events that
 *    show user messages in the UI.
 *
 *    Init and Exit run on the main thread before and after the threads;
 *    the watches run on the poll loop (class set 15, so also while a
 *    message event waits for its answer in poll class 2).
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include "log.h"
#include "mxuser.h"
#include "poll.h"
#include "qel.h"
#include "qelControlMgr.h"
#include "qelGrab.h"
#include "qelLock.h"
#include "qelRole.h"
#include "qelRoleRemote.h"
#include "qelVmdb.h"
#include "str.h"
#include "vmSchema.h"
#include "vmdbCnx.h"
#include "vmdbCtx.h"
#include "vmdbPipe.h"
#include "vmdbUtil.h"
#include "vm_assert.h"
#include "vthread.h"

namespace {

constexpr uint64_t kEventSpan = 20;
constexpr size_t kArgValueMax = 255;

enum Watch : uint64_t {
   WATCH_DB_CONNECTION = 1,
   WATCH_ATTEMPT_RECONNECT,
   WATCH_CMD,
   WATCH_TYPEMATIC,
};

struct {
   char vmName[kArgValueMax + 1];
   bool gui;
   int32_t memMapHandle;
   int32_t memMapSize;
   int32_t vmdbPipeFd;
   int32_t qelctrlPipeFd;
   char basePath[VMDB_MAX_PATH];
   char componentPath[VMDB_MAX_PATH];
   VmdbDb *db;
   char *ctxName;
   IVmdbPoll *poll3;
   IVmdbPoll *poll15;
   VmdbCtx *keptCtx;
   VmdbCtx *watchCtx;
   char cnxPath[VMDB_MAX_PATH];
   uint64_t lastEvent;
   uint64_t oldestEvent;
   char pipeName[32];
} qv;

/* Kept apart from qv: the argument parsing resets that. */
int32_t panicAnswerLimitMs = QRVMDB_PANIC_ANSWER_LIMIT_MS;

/*
 * The value of key (e.g. "vm=") in the argument string: runs to the next
 * ';' or the end. False when the key is missing or the value too long.
 */
bool
QrVmdbArgValue(const char *args, const char *key, char *out, size_t size)
{
   size_t keyLength = strlen(key);
   const char *p = args;
   while (p != nullptr && *p != '\0') {
      if (strncmp(p, key, keyLength) == 0) {
         const char *v = p + keyLength;
         size_t n = strcspn(v, ";");
         if (n > kArgValueMax || n >= size) {
            return false;
         }
         memcpy(out, v, n);
         out[n] = '\0';
         return true;
      }
      p = strchr(p, ';');
      if (p != nullptr) {
         p++;
      }
   }
   return false;
}

/* Parses the argument string into qv; logs and fails like the parent expects. */
bool
QrVmdbParseVmdbArgs(const char *args)
{
   static const char kFn[] = "QrVmdbParseVmdbArgs";
   qv.gui = false;
   qv.memMapHandle = -1;
   qv.memMapSize = 0;
   qv.vmdbPipeFd = -1;
   qv.qelctrlPipeFd = -1;
   if (!QrVmdbArgValue(args, "vm=", qv.vmName, sizeof qv.vmName) ||
       strlen(qv.vmName) > 254 - 6) {
      Log_Warning("%s: Could not parse the vmIndex name\n", kFn);
      return false;
   }
   Str_Snprintf(qv.basePath, sizeof qv.basePath, "/vm/#%s/", qv.vmName);
   if (VmdbUtil_JoinPath(qv.basePath, "qel", qv.componentPath) < 0) {
      Log_Warning("%s: Could not locate qel arguments\n", kFn);
      return false;
   }
   char value[kArgValueMax + 1];
   if (!QrVmdbArgValue(args, "gui=", value, sizeof value)) {
      Log_Warning("%s: Could not parse the gui value\n", kFn);
      return false;
   }
   qv.gui = strcasecmp(value, "true") == 0;

   static const struct {
      const char *key;
      int32_t *field;
   } kNumbers[] = {
      { "vmdbMemMapHandle=", &qv.memMapHandle },
      { "vmdbMemMapSize=", &qv.memMapSize },
      { "vmdbPipeHandle=", &qv.vmdbPipeFd },
      { "qelctrlPipeHandle=", &qv.qelctrlPipeFd },
   };
   for (const auto &n : kNumbers) {
      if (!QrVmdbArgValue(args, n.key, value, sizeof value)) {
         continue;
      }
      char *end = nullptr;
      errno = 0;
      long v = strtol(value, &end, 0);
      if (value[0] == '\0' || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) {
         Log_Warning("%s: Invalid value for %s%s\n", kFn, n.key, value);
         return false;
      }
      *n.field = (int32_t)v;
   }
   return true;
}

/* Reads exactly size bytes from a blocking descriptor; false on EOF or error. */
bool
ReadAllFd(int fd, void *buf, size_t size)
{
   uint8_t *p = static_cast<uint8_t *>(buf);
   while (size > 0) {
      ssize_t n = read(fd, p, size);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         return false;
      }
      p += n;
      size -= (size_t)n;
   }
   return true;
}

bool QrVmdbParentGone(void);

int64_t
QrVmdbNowMs(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/*
 * While VMDB waits for the parent, the class-2 loop keeps the pipe
 * moving and lets a UI through its control hello. Once the parent is
 * gone no answer can come, and once the UI asked the program to exit
 * none is wanted: the wait ends as if its time were up, so that a message
 * posted on the way out (a panic's, say) cannot hold the program forever.
 */
void
QrVmdbWait(int32_t *timeoutMs)
{
   int64_t start = QrVmdbNowMs();
   /* The UI may finish its control hello before it answers. */
   QELControlMgr_BeginMessageWait();
   Poll_RunLoopOneSecond(false, nullptr, QELCONTROLMGR_WAIT_POLL_CLASS);
   QELControlMgr_EndMessageWait();
   if (QrVmdbParentGone() || QELControlMgr_UIAskedExit()) {
      *timeoutMs = 0;
   } else if (*timeoutMs > 0) {
      /* The pass may end early (any event): the time-out counts the time that went by. */
      int64_t left = *timeoutMs - (QrVmdbNowMs() - start);
      *timeoutMs = left > 0 ? (int32_t)left : 0;
   }
}

VmdbCtx *
QrVmdbAllocCtx(const char *name)
{
   VmdbCtx *ctx = nullptr;
   if (Vmdb_AllocCtxNamed(qv.db, name, &ctx) < 0) {
      return nullptr;
   }
   return ctx;
}

void QrVmdbCbDbConnection(void);
void QrVmdbCbAttemptReconnectChanged(void);
void QrVmdbCbCmd(void);
void QrVmdbCbTypematic(void);

/* The dispatcher of the watch context: one function per registered watch. */
void
QrVmdbDispatch(void *clientData, uint64_t callbackData, VmdbUpdate *list)
{
   (void)clientData;
   (void)list;
   switch (callbackData) {
   case WATCH_DB_CONNECTION:
      QrVmdbCbDbConnection();
      break;
   case WATCH_ATTEMPT_RECONNECT:
      QrVmdbCbAttemptReconnectChanged();
      break;
   case WATCH_CMD:
      QrVmdbCbCmd();
      break;
   case WATCH_TYPEMATIC:
      QrVmdbCbTypematic();
      break;
   default:
      break;
   }
}

/* True once the pipe connection to the parent has been removed. */
bool
QrVmdbParentGone(void)
{
   if (qv.db == nullptr || qv.cnxPath[0] == '\0') {
      return true;
   }
   VmdbCtx *ctx = QrVmdbAllocCtx(qv.ctxName);
   if (ctx == nullptr) {
      return true;
   }
   VmdbError r = Vmdb_IsUnset(ctx, qv.cnxPath);
   Vmdb_FreeCtx(ctx);
   return r != 0;
}

void
QrVmdbCbDbConnection(void)
{
   VmdbCtx *ctx = QrVmdb_NewCtx(nullptr, nullptr);
   VmdbError r = Vmdb_IsUnset(ctx, qv.cnxPath);
   Vmdb_FreeCtx(ctx);
   if (r < 0) {
      Panic("QrVmdbCbDbConnection failed: %s\n", Vmdb_GetErrorText(r));
   }
   if (r != 0) {
      Log_Info("QEL: Requesting exit due to VMDB disconnect.\n");
      QEL_RequestExit();
   }
}

void
QrVmdbCbAttemptReconnectChanged(void)
{
   bool connected = QrVmdb_GetBool("remote/connected");
   bool attempt = QrVmdb_GetBool("remote/attemptReconnect");
   Log_Info("Reconnect notification (connected:%d attempt:%d).\n", connected, attempt);
   if (!connected && !attempt && qelRoleMainOptions.protocol == 2) {
      Log_Info("%s: not connected and attemptReconnect is disabled, shutting down\n",
               "QrVmdbCbAttemptReconnectChanged");
      QEL_RequestExit();
   }
}

int32_t
QrVmdbGetInt(const char *key)
{
   VmdbCtx *ctx = QrVmdb_NewCtx(nullptr, nullptr);
   Vmdb_SetCurrentPath(ctx, qv.componentPath);
   int32_t v = 0;
   VmdbError r = Vmdb_GetInt(ctx, key, &v);
   Vmdb_FreeCtx(ctx);
   if (r < 0) {
      Panic("QrVmdbGetInt failed: %s\n", Vmdb_GetErrorText(r));
   }
   return v;
}

void
QrVmdbCbTypematic(void)
{
   uint32_t delay = (uint32_t)QrVmdbGetInt("remote/minTypematicDelayUS");
   uint32_t period = (uint32_t)QrVmdbGetInt("remote/minTypematicPeriodUS");
   Log_Info("RemoteVmdb: Typematic changed to minDelay = %u us, minPeriod = %u us\n", delay,
            period);
   QEL_SetRemoteTypematicMinimums(delay, period);
   QEL_SetTypematicRates(qelGlobals.typematicDelay, qelGlobals.typematicPeriod);
}

/* One "reconnect" element: read its inputs under the QEL lock and reconnect. */
void
QrVmdbCmdReconnect(VmdbCtx *ctx, const char *elem)
{
   char path[VMDB_MAX_PATH];
   char host[QEL_HANDOVER_HOST_SIZE];
   char thumbprint[QEL_HANDOVER_THUMBPRINT_SIZE];
   uint8_t sslRequired = 0;
   QELLock_Acquire();
   Str_Snprintf(path, sizeof path, "%sop/reconnect/in/sslRequired", elem);
   VmdbError r = Vmdb_GetBool(ctx, path, &sslRequired);
   if (r >= 0) {
      Str_Snprintf(path, sizeof path, "%sop/reconnect/in/sslHostname", elem);
      r = Vmdb_Get(ctx, path, host, sizeof host);
   }
   if (r >= 0) {
      Str_Snprintf(path, sizeof path, "%sop/reconnect/in/sslThumbprint", elem);
      r = Vmdb_Get(ctx, path, thumbprint, sizeof thumbprint);
      /* A thumbprint the parent never set is no thumbprint to read. */
      if (r >= 0 && Vmdb_IsUnset(ctx, path) == 1) {
         r = VMDB_E_NOT_FOUND;
      }
   }
   if (r >= 0) {
      QELRoleMain_Reconnect(sslRequired != 0);
   } else {
      Log_Info("%s failed: %s\n", "QrVmdbCmdReconnect", Vmdb_GetErrorText(r));
   }
   QELLock_Release();
}

void
QrVmdbCbCmd(void)
{
   VmdbCtx *ctx = QrVmdb_NewCtx(nullptr, nullptr);
   char cmdPath[VMDB_MAX_PATH];
   Str_Snprintf(cmdPath, sizeof cmdPath, "%sremote/cmd/", qv.componentPath);
   char rel[VMDB_MAX_PATH];
   char elem[VMDB_MAX_PATH];
   VmdbError r = Vmdb_GetFirstChild(ctx, cmdPath, rel);
   while (r == 0) {
      r = Vmdb_GetAbsPath(ctx, rel, elem);
      if (r < 0) {
         break;
      }
      char op[128];
      char path[VMDB_MAX_PATH];
      size_t len = strlen(elem);
      if (len >= 4 && strcmp(elem + len - 4, "/##/") == 0) {
         /* The walk shows the array's schema entry first; it is no command. */
         r = Vmdb_GetNextSibling(ctx, elem, rel);
         continue;
      }
      Str_Snprintf(path, sizeof path, "%sop/", elem);
      r = Vmdb_Get(ctx, path, op, sizeof op);
      if (r < 0) {
         break;
      }
      if (strcmp(op, "reconnect") == 0) {
         QrVmdbCmdReconnect(ctx, elem);
      }
      Str_Snprintf(path, sizeof path, "%sstatus/", elem);
      r = Vmdb_Set(ctx, path, "done");
      if (r < 0) {
         break;
      }
      /* The next element is found before this one goes. */
      char next[VMDB_MAX_PATH];
      VmdbError n = Vmdb_GetNextSibling(ctx, elem, next);
      r = Vmdb_LocalArrayUnset(ctx, elem, false);
      if (r < 0) {
         break;
      }
      r = n;
      if (n == 0) {
         Str_Strcpy(rel, next, sizeof rel);
      }
   }
   if (r < 0) {
      Log_Info("%s failed: %s\n", "QrVmdbCbCmd", Vmdb_GetErrorText(r));
   }
   Vmdb_FreeCtx(ctx);
}

/* The event's node under the context's current path. */
void
QrVmdbEventPath(const char *curPath, uint64_t number, char *out)
{
   Str_Snprintf(out, VMDB_MAX_PATH, "%sqel/msg/event/#_qel%lx/", curPath,
                (unsigned long)number);
}

/*
 * Makes a new event inside the caller's transaction and leaves the
 * context's current path on it. At 20 kept events the oldest answered
 * ones go first; an unanswered one stops the pruning.
 */
VmdbError
QrVmdbNewEvent(VmdbCtx *ctx, const char *markedId, const char *givenText)
{
   /*
    * Callers may hand the whole marked message ("@&!*@*@(msg.x)Text") as
    * the id: the event gets the plain id, and that text when none came.
    */
   static const char kMarker[] = "@&!*@*@(";
   char id[256];
   const char *text = givenText;
   Str_Strcpy(id, markedId != nullptr ? markedId : "", sizeof id);
   if (markedId != nullptr && strncmp(markedId, kMarker, sizeof kMarker - 1) == 0) {
      const char *start = markedId + sizeof kMarker - 1;
      const char *close = strchr(start, ')');
      if (close != nullptr && (size_t)(close - start) < sizeof id) {
         memcpy(id, start, (size_t)(close - start));
         id[close - start] = '\0';
         if (text == nullptr || text[0] == '\0') {
            text = close + 1;
         }
      }
   }
   char saved[VMDB_MAX_PATH];
   char path[VMDB_MAX_PATH];
   char choice[VMDB_MAX_PATH];
   VmdbError r = Vmdb_GetCurrentPath(ctx, saved);
   if (r < 0) {
      return r;
   }
   while (r >= 0 && qv.lastEvent - qv.oldestEvent >= kEventSpan) {
      QrVmdbEventPath(saved, qv.oldestEvent, path);
      r = Vmdb_IsUnset(ctx, path);
      if (r < 0) {
         break;
      }
      if (r != 0) {
         qv.oldestEvent++;
         continue;
      }
      Str_Snprintf(choice, sizeof choice, "%sinput/choice", path);
      r = Vmdb_TestEqual(ctx, choice, "-1");
      if (r < 0) {
         break;
      }
      if (r == 0) {
         break;   /* unanswered: kept */
      }
      r = Vmdb_Unset(ctx, path);
      qv.oldestEvent++;
   }
   if (r >= 0) {
      qv.lastEvent++;
      QrVmdbEventPath(saved, qv.lastEvent, path);
      r = Vmdb_SetCurrentPath(ctx, path);
   }
   if (r >= 0) {
      r = Vmdb_Set(ctx, "id", id);
   }
   if (r >= 0) {
      r = Vmdb_Set(ctx, "text", text != nullptr ? text : "");
   }
   if (r >= 0) {
      r = Vmdb_SetInt(ctx, "seq", 0);
   }
   if (r < 0) {
      Vmdb_SetCurrentPath(ctx, saved);
      Log_Info("%s failed: ret = %s\n", "QrVmdbNewEvent", Vmdb_GetErrorText(r));
   }
   return r;
}

/* Sets the choice fields; a negative value leaves the field unset. */
VmdbError
QrVmdbSetChoices(VmdbCtx *ctx, const char *type, const char *choiceType, int32_t defaultChoice,
                 int32_t cancelChoice)
{
   VmdbError r = 0;
   if (type != nullptr) {
      r = Vmdb_Set(ctx, "type", type);
   }
   if (r >= 0) {
      r = Vmdb_Set(ctx, "choiceType", choiceType);
   }
   if (r >= 0 && defaultChoice >= 0) {
      r = Vmdb_SetInt(ctx, "defaultChoice", defaultChoice);
   }
   if (r >= 0 && cancelChoice >= 0) {
      r = Vmdb_SetInt(ctx, "cancelChoice", cancelChoice);
   }
   return r;
}

/* Marks the event complete, commits and waits for the UI's answer. */
VmdbError
QrVmdbPromptAndWait(VmdbCtx *ctx)
{
   /*
    * The user answers in the UI: a grabbed keyboard and pointer (and the
    * host's modifier map and key repeat) are theirs again before the
    * message shows, and stay so while it waits.
    */
   bool released = QELGrab_ReleaseForAnswer();
   VmdbError r = Vmdb_SetBool(ctx, "prompt", 1);
   if (r >= 0) {
      r = Vmdb_EndTransaction(ctx, true);
   } else {
      Vmdb_EndTransaction(ctx, false);
   }
   if (r >= 0) {
      /*
       * A panic's message must not keep the program up when the UI lives
       * but never answers: that wait is bounded, any other is not.
       */
      int32_t limit = MXUser_InPanic() ? panicAnswerLimitMs : -1;
      r = Vmdb_WaitForValue(ctx, "input/choice", "-1", false, limit);
      if (r == 1 && QELControlMgr_UIAskedExit()) {
         Log_Info("%s: the UI asked for the exit; the message stays unanswered.\n",
                  "QrVmdbPromptAndWait");
      } else if (r == 1 && QrVmdbParentGone()) {
         Log_Info("%s: the UI is gone; the message stays unanswered.\n", "QrVmdbPromptAndWait");
      } else if (r == 1) {
         Log_Warning("%s: no answer from the UI within %d ms.\n", "QrVmdbPromptAndWait", limit);
      }
   }
   if (released) {
      QELGrab_Release(false);
   }
   return r;
}

/* Which built-in list a button list is; returns the "custom" row when none. */
struct QrVmdbChoiceRow {
   const char *buttons[3];
   const char *choiceType;
   int32_t defaultChoice;
   int32_t cancelChoice;
};

const QrVmdbChoiceRow kChoiceRows[] = {
   { { "yes", "no", nullptr }, "yesNo", 0, 1 },
   { { "ok", nullptr, nullptr }, "ok", 0, 0 },
   { { "ok", "cancel", nullptr }, "okCancel", 0, 1 },
   { { "retry", "cancel", nullptr }, "retryCancel", 0, 1 },
   { { "retry", "abort", nullptr }, "retryAbort", 0, -1 },
};

/* The plain label of a button, past any message id marker. */
const char *
QrVmdbButtonLabel(const char *button)
{
   static const char kMarker[] = "@&!*@*@(";
   if (strncmp(button, kMarker, sizeof kMarker - 1) == 0) {
      const char *close = strchr(button, ')');
      if (close != nullptr) {
         return close + 1;
      }
   }
   return button;
}

const QrVmdbChoiceRow *
QrVmdbFindChoiceRow(const char *const *buttons)
{
   for (const QrVmdbChoiceRow &row : kChoiceRows) {
      size_t i = 0;
      while (buttons[i] != nullptr && i < 3 && row.buttons[i] != nullptr &&
             strcasecmp(QrVmdbButtonLabel(buttons[i]), row.buttons[i]) == 0) {
         i++;
      }
      if ((i == 3 || row.buttons[i] == nullptr) && buttons[i] == nullptr) {
         return &row;
      }
   }
   return nullptr;
}

} // namespace


const char *
QrVmdb_ComponentPath(void)
{
   return qv.componentPath;
}


const char *
QrVmdb_ControlPipeName(void)
{
   return qv.pipeName;
}


VmdbCtx *
QrVmdb_NewCtx(VmdbNotifyFn dispatcher, void *clientData)
{
   if (qv.db == nullptr) {
      return nullptr;
   }
   VmdbCtx *ctx = QrVmdbAllocCtx(qv.ctxName);
   VERIFY(ctx != nullptr);
   Vmdb_SetCurrentPath(ctx, qv.basePath);
   Vmdb_SetCtxParam(ctx, VMDB_PARAM_WAIT_FN, (uint64_t)(uintptr_t)QrVmdbWait);
   if (dispatcher != nullptr) {
      Vmdb_SetCtxParam(ctx, VMDB_PARAM_NOTIFY_FN, (uint64_t)(uintptr_t)dispatcher);
      Vmdb_SetCtxParam(ctx, VMDB_PARAM_CLIENT_DATA, (uint64_t)(uintptr_t)clientData);
      Vmdb_SetPoll(ctx, qv.poll3);
   }
   return ctx;
}


/*
 * The database with its schema declared, made on a thread of its own from
 * the end of log set-up on: the declaration is the longest step before
 * the program can answer its parent, and TLS, signal and control set-up
 * need none of it. QrVmdb_Init takes the result.
 */
static struct {
   bool started;
   VThreadID tid;
   VmdbDb *db;
   VmdbError r;
} qvSchema;


static VmdbError
QrVmdbMakeDb(VmdbDb **out)
{
   VmdbError r = Vmdb_AllocDb(out);
   if (r < 0) {
      return r;
   }
   VmdbDeclCtx decl;
   VmdbDeclBegin(&decl, *out);
   VmSchema_Declare(&decl);
   return VmdbDeclEnd(&decl, "qel/role/remote/qelRemoteVmdb", 154);
}


static void
QrVmdbSchemaThread(void *)
{
   qvSchema.r = QrVmdbMakeDb(&qvSchema.db);
}


void
QrVmdb_StartSchema(void)
{
   if (qvSchema.started || QELRoleRemote_VmdbArgs() == nullptr) {
      return;
   }
   qvSchema.db = nullptr;
   qvSchema.started = VThread_CreateThread(QrVmdbSchemaThread, nullptr, "vmdbSchema",
                                           &qvSchema.tid);
}


/* The database the schema thread made, or a new one; *db may be set on failure too. */
static VmdbError
QrVmdbTakeDb(VmdbDb **db)
{
   if (!qvSchema.started) {
      return QrVmdbMakeDb(db);
   }
   VThread_WaitThread(qvSchema.tid);
   qvSchema.started = false;
   *db = qvSchema.db;
   qvSchema.db = nullptr;
   return qvSchema.r;
}


/* A schema thread's database nobody took: waited for and released. */
static void
QrVmdbDropSchema(void)
{
   VmdbDb *db = nullptr;
   if (qvSchema.started) {
      QrVmdbTakeDb(&db);
   }
   if (db != nullptr) {
      VmdbDb_Release(db);
   }
}


bool
QrVmdb_Init(void)
{
   const char *args = QELRoleRemote_VmdbArgs();
   if (args == nullptr) {
      return true;
   }
   memset(&qv, 0, sizeof qv);
   if (!QrVmdbParseVmdbArgs(args)) {
      QrVmdbDropSchema();
      return false;
   }

   static const char kPublish[] = "QrVmdbPublishOnPipe";
   VmdbError r = 0;
   VmdbPipeStream *stream = nullptr;
   qv.poll3 = OnPoll_NewForClass(3);
   qv.poll15 = OnPoll_NewForClass(15);
   if (qv.poll3 == nullptr || qv.poll15 == nullptr) {
      r = VMDB_E_NOMEM;
      goto fail;
   }
   r = QrVmdbTakeDb(&qv.db);
   if (r < 0) {
      goto fail;
   }

   qv.ctxName = Str_Asprintf(nullptr, "U:%s", "qel");
   qv.keptCtx = QrVmdb_NewCtx(QrVmdbDispatch, nullptr);
   r = Vmdb_AllocCtx(qv.db, &qv.watchCtx);
   if (qv.keptCtx == nullptr || r < 0) {
      r = r < 0 ? r : VMDB_E_NOMEM;
      goto fail;
   }
   Vmdb_SetCtxParam(qv.watchCtx, VMDB_PARAM_NOTIFY_FN, (uint64_t)(uintptr_t)QrVmdbDispatch);
   Vmdb_SetCtxParam(qv.watchCtx, VMDB_PARAM_CLIENT_DATA, 0);
   Vmdb_SetPoll(qv.watchCtx, qv.poll15);
   /* The display core's own glue takes both contexts and the VM path. */
   if (!QELVmdb_Init(qv.keptCtx, qv.basePath, qv.watchCtx)) {
      r = VMDB_E_FAIL;
      goto fail;
   }

   {
      int flags = fcntl(qv.vmdbPipeFd, F_GETFL);
      if (flags == -1) {
         Log_Warning("%s failed. The handle or FD %d is not valid\n", kPublish, qv.vmdbPipeFd);
         r = VMDB_E_FAIL;
         goto fail;
      }
      /* The stream reads until it would block: a blocking descriptor stalls start-up. */
      if ((flags & O_NONBLOCK) == 0 && fcntl(qv.vmdbPipeFd, F_SETFL, flags | O_NONBLOCK) == -1) {
         Log_Warning("%s failed. The handle or FD %d cannot be made non-blocking\n", kPublish,
                     qv.vmdbPipeFd);
         r = VMDB_E_FAIL;
         goto fail;
      }
   }
   stream = VmdbPipeStreams_New(qv.vmdbPipeFd, false);
   if (stream == nullptr) {
      r = VMDB_E_NOMEM;
      Log_Warning("%s failed: ret = %s\n", kPublish, Vmdb_GetErrorText(r));
      goto fail;
   }
   stream->Retain(stream);
   r = Vmdb_AddConnection(qv.db, VMDB_CNX_PUBLISHER, stream, qv.poll15, qv.cnxPath);
   stream->Release(stream);
   if (r < 0) {
      Log_Warning("%s failed: ret = %s\n", kPublish, Vmdb_GetErrorText(r));
      goto fail;
   }

   if (qv.qelctrlPipeFd != -1) {
      if (fcntl(qv.qelctrlPipeFd, F_GETFL) == -1) {
         Log_Warning("%s failed. The handle or FD %d is not valid\n", kPublish, qv.qelctrlPipeFd);
         r = VMDB_E_FAIL;
         goto fail;
      }
      char name[32];
      uint8_t token[40];
      bool nameOk = ReadAllFd(qv.qelctrlPipeFd, name, sizeof name);
      bool tokenOk = nameOk && ReadAllFd(qv.qelctrlPipeFd, token, sizeof token);
      close(qv.qelctrlPipeFd);
      qv.qelctrlPipeFd = -1;
      if (!nameOk) {
         Log_Warning("%s failed. Couldn't read qelctrl pipeName.\n", kPublish);
         r = VMDB_E_PIPE_READ;
         goto fail;
      }
      name[sizeof name - 1] = '\0';
      memcpy(qv.pipeName, name, sizeof qv.pipeName);
      QELControlMgr_SetSocketName(name);
      if (tokenOk) {
         QELControlMgr_SetConnectBlock(token);
      }
      /* The control manager keeps its own copy of the token. */
      explicit_bzero(token, sizeof token);
      if (!tokenOk) {
         Log_Warning("%s failed. Couldn't read qelctrlToken.\n", kPublish);
         r = VMDB_E_PIPE_READ;
         goto fail;
      }
   }

   Vmdb_SetCurrentPath(qv.watchCtx, qv.componentPath);
   {
      static const struct {
         const char *path;
         uint64_t watch;
      } kWatches[] = {
         { "remote/attemptReconnect", WATCH_ATTEMPT_RECONNECT },
         { "remote/cmd/", WATCH_CMD },
         { "remote/minTypematicDelayUS", WATCH_TYPEMATIC },
         { "remote/minTypematicPeriodUS", WATCH_TYPEMATIC },
      };
      r = Vmdb_RegisterCallback(qv.watchCtx, qv.cnxPath, VMDB_CB_SUBTREE | VMDB_CB_COLLECT,
                                WATCH_DB_CONNECTION);
      for (const auto &w : kWatches) {
         if (r < 0) {
            break;
         }
         char abs[VMDB_MAX_PATH];
         Str_Snprintf(abs, sizeof abs, "%s%s", qv.componentPath, w.path);
         r = Vmdb_RegisterCallback(qv.watchCtx, abs, VMDB_CB_SUBTREE | VMDB_CB_COLLECT, w.watch);
      }
   }
   if (r < 0) {
      goto fail;
   }
   QrVmdbCbDbConnection();
   Vmdb_SetCurrentPath(qv.watchCtx, qv.basePath);
   return true;

fail:
   Log_Warning("%s Failed: ret = %s\n", "QrVmdb_Init", Vmdb_GetErrorText(r));
   QrVmdb_Exit();
   return false;
}


void
QrVmdb_Exit(void)
{
   QrVmdbDropSchema();
   QELVmdb_Exit();
   if (qv.watchCtx != nullptr) {
      Vmdb_FreeCtx(qv.watchCtx);
      qv.watchCtx = nullptr;
   }
   if (qv.keptCtx != nullptr) {
      Vmdb_FreeCtx(qv.keptCtx);
      qv.keptCtx = nullptr;
   }
   if (qv.db != nullptr) {
      VmdbDbRemoveCnx(qv.db, nullptr);
      VmdbDb_Release(qv.db);
      qv.db = nullptr;
   }
   if (qv.poll3 != nullptr) {
      qv.poll3->Release(qv.poll3);
      qv.poll3 = nullptr;
   }
   if (qv.poll15 != nullptr) {
      qv.poll15->Release(qv.poll15);
      qv.poll15 = nullptr;
   }
   free(qv.ctxName);
   qv.ctxName = nullptr;
   if (qv.qelctrlPipeFd >= 0) {
      close(qv.qelctrlPipeFd);
      qv.qelctrlPipeFd = -1;
   }
}


bool
QrVmdb_GetBool(const char *key)
{
   VmdbCtx *ctx = QrVmdb_NewCtx(nullptr, nullptr);
   if (ctx == nullptr) {
      return false;
   }
   Vmdb_SetCurrentPath(ctx, qv.componentPath);
   uint8_t v = 0;
   VmdbError r = Vmdb_GetBool(ctx, key, &v);
   Vmdb_FreeCtx(ctx);
   if (r < 0) {
      Panic("QrVmdb_GetBool failed: %s\n", Vmdb_GetErrorText(r));
   }
   return v != 0;
}


static void
QrVmdbSetRoleBool(const char *key, bool value, const char *panicFmt)
{
   VmdbCtx *ctx = QrVmdb_NewCtx(nullptr, nullptr);
   if (ctx == nullptr) {
      return;
   }
   Vmdb_SetCurrentPath(ctx, qv.componentPath);
   VmdbError r = Vmdb_SetBool(ctx, key, value ? 1 : 0);
   Vmdb_FreeCtx(ctx);
   if (r < 0) {
      Panic(panicFmt, Vmdb_GetErrorText(r));
   }
}


void
QrVmdb_SetCanReconnect(bool value)
{
   QrVmdbSetRoleBool("remote/canReconnect", value, "QrVmdb_SetCanReconnect failed: %s\n");
}


void
QrVmdb_Connected(bool value)
{
   QrVmdbSetRoleBool("remote/connected", value, "QrVmdb_Connected failed: %s\n");
}


void
QrVmdb_Post(MsgSeverity severity, const char *text, const char *msgID)
{
   VmdbCtx *ctx = QrVmdb_NewCtx(nullptr, nullptr);
   if (ctx == nullptr) {
      /* No parent to show it: the message at least reaches the log. */
      Log_Warning("%s", text != nullptr ? text : "");
      return;
   }
   static const char *const kTypes[] = { "info", "info", "warning", "error", "warning",
                                         "error", "error" };
   const char *type = (unsigned)severity < sizeof kTypes / sizeof kTypes[0] ? kTypes[severity]
                                                                           : nullptr;
   VmdbError r = Vmdb_BeginTransaction(ctx);
   if (r >= 0) {
      r = QrVmdbNewEvent(ctx, msgID, text);
      if (r >= 0) {
         r = QrVmdbSetChoices(ctx, type, "ok", 0, 0);
         if (r < 0) {
            Log_Info("%s failed: ret = %s\n", "QrVmdbQueuePost", Vmdb_GetErrorText(r));
         }
      }
      if (r >= 0) {
         r = QrVmdbPromptAndWait(ctx);
      } else {
         Vmdb_EndTransaction(ctx, false);
      }
   }
   if (r < 0) {
      Log_Info("%s failed: ret = %s\n", "QrVmdb_Post", Vmdb_GetErrorText(r));
   }
   Vmdb_FreeCtx(ctx);
}


int
QrVmdb_Question(const char *const *buttons, const char *text, const char *msgID)
{
   /* An exchange that failed answers like a cancel would: nothing chosen. */
   int32_t answer = -1;
   VmdbCtx *ctx = QrVmdb_NewCtx(nullptr, nullptr);
   if (ctx == nullptr) {
      return answer;
   }
   VmdbError r = Vmdb_BeginTransaction(ctx);
   if (r >= 0) {
      r = QrVmdbNewEvent(ctx, msgID, text);
      if (r >= 0) {
         r = Vmdb_Set(ctx, "type", "question");
      }
      const QrVmdbChoiceRow *row = QrVmdbFindChoiceRow(buttons);
      if (r >= 0 && row != nullptr) {
         r = QrVmdbSetChoices(ctx, nullptr, row->choiceType, row->defaultChoice,
                              row->cancelChoice);
      } else if (r >= 0) {
         r = Vmdb_Set(ctx, "choiceType", "custom");
         for (int i = 0; r >= 0 && buttons[i] != nullptr; i++) {
            const char *label = QrVmdbButtonLabel(buttons[i]);
            if (strcasecmp(label, "cancel") == 0) {
               r = Vmdb_SetInt(ctx, "cancelChoice", i);
               continue;
            }
            char path[VMDB_MAX_PATH];
            Str_Snprintf(path, sizeof path, "choiceType/custom/choice/#%x/text", i);
            r = Vmdb_Set(ctx, path, label);
            if (r >= 0) {
               Str_Snprintf(path, sizeof path, "choiceType/custom/choice/#%x/id", i);
               char id[16];
               Str_Snprintf(id, sizeof id, "%d", i);
               r = Vmdb_Set(ctx, path, id);
            }
         }
      }
      if (r >= 0) {
         char probe[32];
         r = Vmdb_Get(ctx, "cancelChoice", probe, sizeof probe);
      }
      if (r < 0) {
         Log_Info("%s failed: ret = %s\n", "QrVmdbQueueQuestion", Vmdb_GetErrorText(r));
         Vmdb_EndTransaction(ctx, false);
      } else {
         r = QrVmdbPromptAndWait(ctx);
      }
      if (r >= 0) {
         r = Vmdb_GetInt(ctx, "input/choice", &answer);
      }
   }
   if (r < 0) {
      Log_Info("%s failed: ret = %s\n", "QrVmdb_Question", Vmdb_GetErrorText(r));
   }
   Vmdb_FreeCtx(ctx);
   return answer;
}


int
QrVmdb_Hint(bool ask, const char *text, const char *msgID)
{
   int32_t answer = MSG_HINT_NOT_SHOWN;
   VmdbCtx *ctx = QrVmdb_NewCtx(nullptr, nullptr);
   if (ctx == nullptr) {
      return answer;
   }
   VmdbError r = Vmdb_BeginTransaction(ctx);
   if (r >= 0) {
      r = QrVmdbNewEvent(ctx, msgID, text);
      if (r >= 0) {
         r = ask ? QrVmdbSetChoices(ctx, "hintQuestion", "okCancel", 0, 1)
                 : QrVmdbSetChoices(ctx, "hint", "ok", 0, 0);
         if (r < 0) {
            Log_Info("%s failed: ret = %s\n", "QrVmdbQueueHint", Vmdb_GetErrorText(r));
         }
      }
      if (r >= 0) {
         r = QrVmdbPromptAndWait(ctx);
      } else {
         Vmdb_EndTransaction(ctx, false);
      }
      if (r >= 0) {
         r = Vmdb_GetInt(ctx, "input/choice", &answer);
      }
      if (r >= 0) {
         uint8_t suppress = 0;
         Vmdb_GetBool(ctx, "input/suppress", &suppress);
      }
   }
   if (r < 0) {
      Log_Info("%s failed: ret = %s\n", "QrVmdb_Hint", Vmdb_GetErrorText(r));
   }
   Vmdb_FreeCtx(ctx);
   return answer;
}


void
QrVmdb_SetPanicAnswerLimit(int32_t ms)
{
   panicAnswerLimitMs = ms;
}
