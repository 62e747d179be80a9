/*
 * qelRoleMain.cpp --
 *
 *    The top of the display program: the run on the main thread (early
 *    initialisation, command line, initialisation, power-on, the run
 *    phase, shut-down), the orderly-exit request every module uses, and
 *    the process-wide Panic entry.
 *
 *    Main thread: early-initialised -> parsed -> initialised -> powered on
 *    -> running (blocked on the qel hand-over) -> shutting down -> gone.
 *    Per-layer flags make Exit and Power off safe after partial success.
 */
#include <atomic>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <openssl/provider.h>

#include "featureState.h"
#include "hostinfo.h"
#include "id.h"
#include "log.h"
#include "logFile.h"
#include "msg.h"
#include "mxuser.h"
#include "panic.h"
#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "productState.h"
#include "qel.h"
#include "qelControlMgr.h"
#include "qelGrab.h"
#include "qelLock.h"
#include "qelRole.h"
#include "qelRoleRemote.h"
#include "qelRoleMainInt.h"
#include "qelRoleMainPoll.h"
#include "qelThread.h"
#include "sig.h"
#include "ssl.h"
#include "str.h"
#include "unicode.h"
#include "url.h"
#include "userUtil.h"
#include "util.h"
#include "vm_assert.h"
#include "vthread.h"

QELRoleMainOptions qelRoleMainOptions = { NULL, 0, 20, 2, 0, false };

namespace {

const char kProduct[] = "Lumivex";

struct {
   bool initialized;
   bool pollInitialized;
   bool qelInitialized;
   bool sigInitialized;
   bool sslInitialized;
   bool logInitialized;
   bool semaCreated;
   MXUserSemaphore *signal;
   bool poweredOn;
   bool qelPowered;
   bool sigPowered;
   bool termPowered;
   uint8_t exitRequestedOnce;
   uint64_t flushStartMS;
   char *locale;
   VThreadID mainThread;
} rm;

std::atomic<uint32_t> panicCount;

/*
 * SIGTERM asks for the orderly exit: the grab is released and the host
 * gets its modifier map and key repeat back before the X connection
 * closes, none of which can be done inside the handler. So the handler
 * logs, queues the request to the Poll loop and arms a bound; a second
 * SIGTERM, or the bound's own, ends the process by the default action,
 * so a wedged program stays killable.
 */
constexpr time_t kTermExitBoundS = 5;
std::atomic<bool> termRequested;
timer_t termBound;
bool termBoundCreated;

void
QELRoleMainTermSignal(int sig, siginfo_t *info, void *context, void *clientData)
{
   (void)clientData;
   if (context == NULL) {
      /* Queued by the handler below: on the Poll loop now. */
      QEL_RequestExit();
      Sig_Rearm(sig);
      return;
   }
   Sig_LogCaughtSignal(sig, info, context);
   if (termRequested.exchange(true)) {
      Sig_RaiseDefault(sig);
      return;
   }
   if (termBoundCreated) {
      struct itimerspec bound = {};

      bound.it_value.tv_sec = kTermExitBoundS;
      timer_settime(termBound, 0, &bound, NULL);
   }
   Sig_QueueFromHandler(sig, info);
}

void
QELRoleMainFlushCheck(void *clientData)
{
   (void)clientData;
   /* The display core's clock, so a test can move time on. */
   uint64_t now = QEL_NowUS() / 1000;

   if (rm.flushStartMS == 0) {
      rm.flushStartMS = now;
   } else if (now - rm.flushStartMS > 59999) {
      Log_Warning("Unable to connect to UI to flush qelControl state.\n");
      std::atomic_ref<bool>(qelRoleMainOptions.waitForQelControl).store(false);
      QELRoleMain_RequestExit();
      return;
   }
   if (QELControlMgr_HasEverConnected() &&
       !(QELControlMgr_IsSocketConnected() && QELControlMgr_IsReportPending())) {
      std::atomic_ref<bool>(qelRoleMainOptions.waitForQelControl).store(false);
      QELRoleMain_RequestExit();
      return;
   }
   Poll_AddCallback(POLL_CS_MAIN, 0x22, QELRoleMainFlushCheck, NULL, PollEventRealTime,
                    10000, qelLocks.qelLock);
}

} // namespace


void
QELRoleMainLogSettings(Dictionary *dict)
{
   if (qelRoleMainOptions.logFilePath != NULL) {
      Dict_SetString(dict, qelRoleMainOptions.logFilePath, "%s", "log.fileName");
      return;
   }
   char suffix[16];
   if (qelRoleMainOptions.parentPid != 0) {
      Str_Snprintf(suffix, sizeof suffix, "%u-qel", qelRoleMainOptions.parentPid);
   } else {
      Str_Snprintf(suffix, sizeof suffix, "qel");
   }
   uint32_t maxLogs = qelRoleMainOptions.maxLogs == 0 ? 20 : qelRoleMainOptions.maxLogs;
   Dict_SetString(dict, suffix, "%s", "log.suffix");
   Dict_SetLong(dict, (int32_t)(maxLogs - 1), "%s", "log.keepOld");
   Dict_SetLong(dict, 10485760, "%s", "log.rotateSize");
}


/* Reads a decimal number of at most int32 range; advances past it. */
static bool
QELRoleMainReadNumber(const char **p, int32_t *value)
{
   int64_t v = 0;
   const char *s = *p;
   if (*s < '0' || *s > '9') {
      return false;
   }
   while (*s >= '0' && *s <= '9') {
      v = v * 10 + (*s - '0');
      if (v > INT32_MAX) {
         return false;
      }
      s++;
   }
   *p = s;
   *value = (int32_t)v;
   return true;
}


/*
 * "nelvor-%u-qel-%u.log": the parent's pid, then the display program's
 * own, which decides whether the file belongs to a live process. Names
 * come from the log directory, so anything but exactly this shape is
 * refused (scanf's %u would take signs, overflow and trailing bytes).
 */
bool
QELRoleMainLogNameMatches(const char *pattern, const char *fileName, int32_t *pid)
{
   const char *p = fileName;
   int32_t parent, own;
   (void)pattern;
   if (strncmp(p, "nelvor-", 7) != 0) {
      return false;
   }
   p += 7;
   if (!QELRoleMainReadNumber(&p, &parent) || strncmp(p, "-qel-", 5) != 0) {
      return false;
   }
   p += 5;
   if (!QELRoleMainReadNumber(&p, &own) || strcmp(p, ".log") != 0) {
      return false;
   }
   *pid = own;
   return true;
}


bool
QELRoleMain_EarlyInit(void)
{
   rm.initialized = false;
   VThread_Init("main");
   rm.mainThread = Util_GetCurrentThreadId();
   Log_SetStderrLevel(0, LOGLEVEL_WARNING);
   Log_Info("QELRoleMain: Initializing %s...\n", kProduct);
   Log_Info("QELRoleMain: Initializing FeatureState...\n");
   FeatureState_InitReportChanges();
   Log_Info("QELRoleMain: Initializing Locale...\n");
   rm.locale = Locale_GetUserLanguage();
   Msg_SetLocale(rm.locale, "nelvor-qel");
   Log_Info("QELRoleMain: Initializing Preference...\n");
   Preference_Init();
   Log_Info("QELRoleMain: Initializing Poll...\n");
   PollDefaultOptions options = { true, QELRoleMain_PollCallbackWrapper, NULL };
   PollDefault_Init(&options);
   rm.pollInitialized = true;
   return true;
}


bool
QELRoleMain_Init(void)
{
   Panic_LoadSettings();
   Log_Info("QELRoleMain: Initializing Log...\n");
   Log_Exit();
   Dictionary *dict = Dictionary_Create();
   QELRoleMainLogSettings(dict);
   /* The product state the parent handed over on the command line, or its defaults. */
   Log_SetProductInfo(ProductState_GetName(), ProductState_GetVersion(),
                      ProductState_GetBuildString(), ProductState_GetBuildType());
   LogOutput *out = Log_InitWithFileOutput("lumivex", dict, Log_GetConfigAccessor(), false);
   Dictionary_Free(dict);
   if (out == NULL) {
      Msg_PostF(MSG_ERROR, "@&!*@*@(msg.log.initFailed)Unable to proceed without a log file.\n");
      Panic("QELRoleMain: Unable to initialize logging.\n");
   }
   if (qelRoleMainOptions.parentPid != 0) {
      Log_RemoveOldFiles(out, QELRoleMainLogNameMatches, "nelvor-%u-qel-%u.log");
   } else {
      Log_RemoveOldFiles(out, NULL, NULL);
   }
   rm.logInitialized = true;
   /* The database's schema is declared while TLS, signals and the display core set up. */
   QELRoleRemote_PrepareVmdb();

   Log_Info("QELRoleMain: Found Config Settings:\n");
   Preference_Log();

   if (Preference_GetBool(false, "qel.coredump.unlimited")) {
      struct rlimit lim = { RLIM_INFINITY, RLIM_INFINITY };
      int ret = setrlimit(RLIMIT_CORE, &lim);
      if (ret != 0) {
         Log_Info("QELRoleMain: Error setting core-dump limit: %d\n", ret);
      }
   }

   if (Preference_GetBool(false, "qel.enableFIPSMode")) {
      /*
       * Without a FIPS provider the TLS set-up would end in a panic of its
       * own that names no cause; say why instead.
       */
      OSSL_PROVIDER *fips = OSSL_PROVIDER_try_load(NULL, "fips", 1);
      if (fips == NULL) {
         Panic("QELRoleMain: Failed to set QEL in FIPS mode.\n");
      }
      OSSL_PROVIDER_unload(fips);
      SSL_EnableFIPSMode();
      SSL_Init((void *)Preference_GetExpandedString, "/usr/lib/nelvor", "libdir");
      if (!SSL_IsFIPSMode()) {
         Panic("QELRoleMain: Failed to set QEL in FIPS mode.\n");
      }
      Log_Info("QELRoleMain: QEL is running in FIPS mode.\n");
   } else {
      SSL_Init((void *)Preference_GetExpandedString, "/usr/lib/nelvor", "libdir");
   }
   rm.sslInitialized = true;

   if (QELRoleRemote_Locale() != NULL) {
      free(rm.locale);
      rm.locale = strdup(QELRoleRemote_Locale());
   }
   Msg_SetLocale(rm.locale, "nelvor");
   free(rm.locale);
   rm.locale = NULL;

   Log_Info("QELRoleMain: Initializing Sig\n");
   if (Sig_Init()) {
      rm.sigInitialized = true;
      Log_Info("QELRoleMain: Initializing QEL\n");
      if (QEL_Init()) {
         rm.qelInitialized = true;
         rm.signal = MXUser_CreateSemaphore("qelRoleMainSignal", 2000);
         rm.semaCreated = true;
         QELRoleRemote_ReceiveConnection();
         rm.initialized = true;
         return true;
      }
   }
   Log_Info("QELRoleMain: Initialization failed.\n");
   QELRoleMain_Exit();
   return false;
}


bool
QELRoleMain_PowerOn(void)
{
   Log_Info("QELRoleMain: Powering on.\n");
   Log_Info("QELRoleMain: Powering on SigQEL\n");
   if (!Preference_GetBool(false, "lumivex.noDoubleFork")) {
      Sig_Callback(SIGINT, 2, Sig_LogIgnoredSignal, (void *)"QEL");
      Sig_Callback(SIGHUP, 2, Sig_LogIgnoredSignal, (void *)"QEL");
      rm.sigPowered = true;
   }
   if (!termBoundCreated) {
      struct sigevent ev = {};

      ev.sigev_notify = SIGEV_SIGNAL;
      ev.sigev_signo = SIGTERM;
      termBoundCreated = timer_create(CLOCK_MONOTONIC, &ev, &termBound) == 0;
   }
   Sig_Callback(SIGTERM, SigModeInHandler, QELRoleMainTermSignal, NULL);
   rm.termPowered = true;
   Log_Info("QELRoleMain: Powering on QEL\n");
   if (QEL_PowerOn()) {
      rm.qelPowered = true;
      rm.poweredOn = true;
      QELRoleRemote_PowerOnVNCClient();
   }
   if (rm.poweredOn) {
      Log_Info("QELRoleMain: PowerOn finished.\n");
   } else {
      Log_Info("QELRoleMain: Failed to Power On.\n");
      QELRoleMain_PowerOff();
   }
   return rm.poweredOn;
}


void
QELRoleMain_PowerOff(void)
{
   Log_Info("QELRoleMain: Powering off.\n");
   QELRoleRemote_PowerOffVNCClient();
   if (rm.qelPowered) {
      Log_Info("QELRoleMain: Powering off QEL\n");
      QEL_PowerOffThreads();
      rm.qelPowered = false;
   } else {
      Log_Info("QELRoleMain: Skipping QEL (already powered off)\n");
   }
   if (rm.sigPowered) {
      Log_Info("QELRoleMain: Powering off SigQEL\n");
      Sig_Callback(SIGINT, 1, NULL, NULL);
      Sig_Callback(SIGHUP, 1, NULL, NULL);
      rm.sigPowered = false;
   } else {
      Log_Info("QELRoleMain: Skipping SigQEL (already powered off)\n");
   }
   if (rm.termPowered) {
      /* The grab is given back by now; a bound already armed still applies. */
      Sig_Callback(SIGTERM, SigModeDefault, NULL, NULL);
      rm.termPowered = false;
   }
   rm.poweredOn = false;
}


void
QELRoleMain_Exit(void)
{
   Log_Info("QELRoleMain: Exiting...\n");
   if (rm.semaCreated) {
      MXUser_DestroySemaphore(rm.signal);
      rm.signal = NULL;
      rm.semaCreated = false;
   }
   if (rm.qelInitialized) {
      Log_Info("QELRoleMain: Exiting QEL\n");
      QEL_Exit();
      rm.qelInitialized = false;
   } else {
      Log_Info("QELRoleMain: Skipping QEL (already exited)\n");
   }
   if (rm.sigInitialized) {
      Log_Info("QELRoleMain: Exiting Sig\n");
      Sig_Exit();
      rm.sigInitialized = false;
   } else {
      Log_Info("QELRoleMain: Skipping Sig (already exited)\n");
   }
   if (rm.sslInitialized) {
      Log_Info("QELRoleMain: Exiting SSL\n");
      SSL_Exit();
      rm.sslInitialized = false;
   } else {
      Log_Info("QELRoleMain: Skipping SSL (already exited)\n");
   }
   if (rm.pollInitialized) {
      Log_Info("QELRoleMain: Exiting Poll\n");
      Poll_Shutdown();
      rm.pollInitialized = false;
   } else {
      Log_Info("QELRoleMain: Skipping Poll (already exited)\n");
   }
   URL_Exit();
   Msg_Exit();
   if (rm.logInitialized) {
      Log_Info("QELRoleMain: Exiting Log\n");
      Log_Exit();
      rm.logInitialized = false;
   }
}


void
QELRoleMain_RunPhases(void)
{
   if (!QELRoleMain_Init()) {
      Panic("QELRoleMain: Failed to initialize %s.\n", kProduct);
   }
   if (!QELRoleMain_PowerOn()) {
      Log_Warning("QELRoleMain: Failed to power on the %s.\n", kProduct);
      QEL_RequestExit();
   }
   if (!std::atomic_ref<uint8_t>(qelGlobals.exitRequested).load()) {
      QEL_Start();
      QELThread_WaitQELStage(QEL_STAGE_START);
   }
   QELThread_Stop();
   /* The user gets keyboard and pointer back before anything is taken down. */
   QELGrab_Release(true);
   if (rm.poweredOn) {
      QELRoleMain_PowerOff();
   }
   QELRoleMain_Exit();
}


void
QELRoleMain_Run(int argc, char **argv)
{
   if (!QELRoleMain_EarlyInit()) {
      Panic("QELRoleMain: Failed early initialization of %s.\n", kProduct);
   }
   QELRoleRemote_ParseOptions(argc, argv);
   QELRoleMain_RunPhases();
   if (termRequested.load()) {
      /* Whoever sent SIGTERM sees it end the process, as it would have at once. */
      Sig_RaiseDefault(SIGTERM);
   }
   VThread_ExitThread(true);
}


void
QELRoleMain_RequestExit(void)
{
   /* Any thread may ask; the flush check on the qel thread clears the flag. */
   if (rm.qelPowered && std::atomic_ref<bool>(qelRoleMainOptions.waitForQelControl).load()) {
      uint8_t expected = 0;
      if (!std::atomic_ref<uint8_t>(rm.exitRequestedOnce).compare_exchange_strong(expected, 1)) {
         Log_Info("QELRoleMain: redundant RequestExit\n");
         return;
      }
      Poll_AddCallback(POLL_CS_MAIN, 0x22, QELRoleMainFlushCheck, NULL, PollEventRealTime, 0,
                       qelLocks.qelLock);
      return;
   }
   QELThread_RequestExit();
}


void
QELRoleMain_Disconnected(int error)
{
   Log_Info("QELRoleMain: Disconnected from server (error=%d)\n", error);
   QELRoleRemote_Disconnected(error);
}


/* The VMDB reconnect command and the control socket's reconnect request. */
void
QELRoleMain_Reconnect(bool sslRequired)
{
   QELRoleRemote_Reconnect(sslRequired);
}


MXUserSemaphore *
QELRoleMain_Signal(void)
{
   return rm.signal;
}


void
QELRoleMain_PanicV(const char *fmt, va_list args)
{
   char buf[1024];
   va_list copy;

   va_copy(copy, args);
   MXUser_SetInPanic(fmt, copy);
   va_end(copy);
   vsnprintf(buf, sizeof buf, fmt, args);
   fputs(buf, stderr);
   fflush(stderr);
   Panic_BreakOnPanic();

   switch (panicCount.fetch_add(1)) {
   case 0:
      Log_Flush();
      Log_Level(LOGLEVEL_PANIC, "PANIC: %s\n", buf);
      /* Whatever comes next, the host's keyboard and pointer must not stay taken. */
      QELGrab_Release(true);
      if (Panic_GetCoreDumpOnPanic()) {
         CoreDump_ReleaseAndDump();
      }
      Util_LogBacktrace(0);
      CoreDump_LogLoadedObjects(true);
      Panic_PreDumpHook();
      Panic_LoopOnPanic();
      Panic_PostMessage("%s", buf);
      Log_Info("Exiting\n");
      Log_Flush();
      _exit(-1);
   case 2:
      Log_DisableLocking(true);
      [[fallthrough]];
   case 1:
      Log_Level(LOGLEVEL_PANIC, "PANIC: %s", buf);
      Log_Level(LOGLEVEL_PANIC, "Panic loop\n");
      Util_LogBacktrace(0);
      fputs("Panic loop\n", stderr);
      fflush(stderr);
      _exit(1);
   default:
      fputs("Panic loop\n", stderr);
      fflush(stderr);
      _exit(1);
   }
}


void
QELRoleMain_Panic(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   QELRoleMain_PanicV(fmt, args);
}
