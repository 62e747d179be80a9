/*
 * qelRemoteMain.cpp --
 *
 *    The remote role: the command line the parent UI passes, the server
 *    connection it hands over on the inherited hand-over socket (layout in
 *    qelRoleRemote.h), the VNC client's connect in the form the parent
 *    chose, reconnects on request and what a disconnect means.
 *
 *    Parsing and the first receive run on the main thread before any
 *    other thread exists; connects and reconnects run on the main thread
 *    or the qel thread's poll loop under the QEL lock.
 *
 *    not connected -> connecting [PowerOnVNCClient / Reconnect]
 *    connecting -> connected [connected callback]
 *    connected -> disconnected [Disconnected]; stays while the parent
 *    asked for a reconnect, else -> exiting [QEL_RequestExit]
 */
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log.h"
#include "msg.h"
#include "preference.h"
#include "productState.h"
#include "qel.h"
#include "qelControlMgr.h"
#include "qelLock.h"
#include "qelRole.h"
#include "qelRoleRemote.h"
#include "qvncClient.h"
#include "sslVerify.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

namespace {

struct {
   const char *programName;
   int handoverFd;
   bool useTLS;
   bool sslChecks;
   char *vmdbArgs;
   char *locale;
   bool websocket;
   bool websocketRecordReceived;
   char hostName[QEL_HANDOVER_HOST_SIZE];
   char thumbprint[QEL_HANDOVER_THUMBPRINT_SIZE];
   char ticket[QEL_HANDOVER_TICKET_SIZE];
   char url[QEL_HANDOVER_URL_SIZE];
   char consoleProxy[QEL_HANDOVER_URL_SIZE];
   char httpProxy[QEL_HANDOVER_URL_SIZE];
   int serverFd;
   SSLVerifyParam verify;
   char *connectedText;
   bool clientPowered;
} rr = { nullptr, -1, true, true, nullptr, nullptr, false, false, "", "", "", "", "", "",
         -1, {}, nullptr, false };

/* Long options; those without a letter get values past the byte range. */
enum { OPT_WAIT_FOR_VNC = 256, OPT_WAIT_FOR_QELCONTROL };

const struct option kOptions[] = {
   { "set", required_argument, nullptr, 's' },
   { "", no_argument, nullptr, 'R' },
   { "log", required_argument, nullptr, 'L' },
   { "parent-pid", required_argument, nullptr, 'l' },
   { "", required_argument, nullptr, '@' },
   { "", required_argument, nullptr, 'H' },
   { "websocket", no_argument, nullptr, 'W' },
   { "no-ssl", no_argument, nullptr, 'I' },
   { "locale", required_argument, nullptr, 'E' },
   { "debug", no_argument, nullptr, 'M' },
   { "protocol", required_argument, nullptr, 'P' },
   { "no-prefs", no_argument, nullptr, 'D' },
   { "ssl-checks", required_argument, nullptr, 'C' },
   { "", required_argument, nullptr, '#' },
   { "max-logs", required_argument, nullptr, 'm' },
   { "wait-for-vnc", no_argument, nullptr, OPT_WAIT_FOR_VNC },
   { "wait-for-qelControl", no_argument, nullptr, OPT_WAIT_FOR_QELCONTROL },
   { nullptr, 0, nullptr, 0 },
};
static_assert(sizeof kOptions / sizeof kOptions[0] == 18, "17 options and the terminator");

[[noreturn]] void
QELRoleRemoteRefuse(void)
{
   /* Said in one message, so that the user reads who does start it right below. */
   Msg_Append("@&!*@*@(msg.qelMain.dontRunDirectly)%s: this executable should not be invoked "
              "directly.\n",
              rr.programName);
   Msg_PostF(MSG_ERROR, "@&!*@*@(msg.qelMain.startedByParentUI)Its parent UI starts it; to show a "
                        "console, run nelvor-parent-ui SERVER (nelvor-parent-ui --help).\n");
   exit(1);
}

/* The short option string built from the table: "+" then letter[:]... */
void
QELRoleRemoteShortOptions(char *out, size_t size)
{
   size_t n = 0;
   out[n++] = '+';
   for (const struct option *o = kOptions; o->name != nullptr; o++) {
      if (o->val >= 256 || n + 3 > size) {
         continue;
      }
      out[n++] = (char)o->val;
      if (o->has_arg == required_argument) {
         out[n++] = ':';
      }
   }
   out[n] = '\0';
}

/* A whole number in any base; false for anything else. */
bool
QELRoleRemoteParseLong(const char *text, long *value)
{
   char *end = nullptr;
   errno = 0;
   long v = strtol(text, &end, 0);
   if (text[0] == '\0' || *end != '\0' || errno != 0) {
      return false;
   }
   *value = v;
   return true;
}

void
QELRoleRemoteCloseFds(const struct msghdr *msg)
{
   for (struct cmsghdr *c = CMSG_FIRSTHDR(msg); c != nullptr;
        c = CMSG_NXTHDR(const_cast<struct msghdr *>(msg), c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS ||
          c->cmsg_len < CMSG_LEN(0)) {
         continue;
      }
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; i++) {
         int fd;
         memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
         close(fd);
      }
   }
}

/*
 * One recvmsg on the hand-over socket. The control buffer holds more
 * than one descriptor so that a message carrying several can be refused
 * with all of them closed; what does not fit the kernel drops.
 */
bool
QELRoleRemoteReceiveRecord(bool wantFd, QELHandoverRecord *out, int *fd)
{
   static uint8_t data[QEL_HANDOVER_RECORD_SIZE];
   alignas(struct cmsghdr) uint8_t control[CMSG_SPACE(8 * sizeof(int))];
   memset(data, 0, sizeof data);
   memset(control, 0, sizeof control);
   struct iovec iov = { data, sizeof data };
   struct msghdr msg = {};
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control;
   msg.msg_controllen = sizeof control;

   ssize_t n;
   do {
      n = recvmsg(rr.handoverFd, &msg, MSG_CMSG_CLOEXEC);
   } while (n < 0 && errno == EINTR);
   if (n < 0) {
      int e = errno;
      Log_Warning("LUMIVEX: Couldn't receive socket fd: %d %s\n", e, strerror(e));
      return false;
   }
   const uint8_t *ctl = msg.msg_controllen > 0 ? control : nullptr;
   size_t ctlLength = (msg.msg_flags & MSG_CTRUNC) != 0 ? sizeof control + 1 : msg.msg_controllen;
   /* A longer message than one record was cut by the kernel: not a record. */
   size_t length = (msg.msg_flags & MSG_TRUNC) != 0 ? sizeof data + 1 : (size_t)n;
   QELHandoverResult r = QELRoleRemote_ParseHandover(data, length, ctl, ctlLength, wantFd,
                                                     out, fd);
   /* The ticket is in there: nothing of the wire copy outlives the check. */
   explicit_bzero(data, sizeof data);
   if (r != QEL_HANDOVER_OK || !wantFd) {
      /* A refused message keeps none of its descriptors, nor does a websocket record. */
      QELRoleRemoteCloseFds(&msg);
   }
   switch (r) {
   case QEL_HANDOVER_OK:
      return true;
   case QEL_HANDOVER_BAD_CONTROL:
      Log_Warning("LUMIVEX: Couldn't receive socket fd, invalid control message\n");
      return false;
   case QEL_HANDOVER_SHORT:
      Log_Warning("LUMIVEX: Couldn't receive socket fd: short record of %zd bytes\n", n);
      return false;
   case QEL_HANDOVER_UNTERMINATED:
      Log_Warning("LUMIVEX: Couldn't receive socket fd: unterminated field in record\n");
      return false;
   }
   return false;
}

/* Receives a record and keeps its fields in the role's state. */
bool
QELRoleRemoteReceive(bool wantFd)
{
   QELHandoverRecord *rec = static_cast<QELHandoverRecord *>(calloc(1, sizeof *rec));
   VERIFY(rec != nullptr);
   int fd = -1;
   bool ok = QELRoleRemoteReceiveRecord(wantFd, rec, &fd);
   if (ok) {
      memcpy(rr.hostName, rec->hostName, sizeof rr.hostName);
      memcpy(rr.thumbprint, rec->thumbprint, sizeof rr.thumbprint);
      memcpy(rr.ticket, rec->ticket, sizeof rr.ticket);
      if (wantFd) {
         rr.serverFd = fd;
      } else {
         memcpy(rr.url, rec->url, sizeof rr.url);
         memcpy(rr.consoleProxy, rec->consoleProxy, sizeof rr.consoleProxy);
         memcpy(rr.httpProxy, rec->httpProxy, sizeof rr.httpProxy);
         rr.websocketRecordReceived = true;
      }
   }
   explicit_bzero(rec, sizeof *rec);
   free(rec);
   return ok;
}

void
QELRoleRemoteConnected(const char *text)
{
   free(rr.connectedText);
   rr.connectedText = text != nullptr ? strdup(text) : nullptr;
   QELLock_Acquire();
   QrVmdb_Connected(true);
   /*
    * A reconnect reads the next hand-over record. With --wait-for-vnc
    * there is none (the UI names each server with a connect request, and
    * a reconnect ends the program), so the flag would offer what cannot be.
    */
   if (qelRoleMainOptions.waitForVNC == 0) {
      QrVmdb_SetCanReconnect(true);
   }
   QELControlMgr_NotifyRemoteConnected();
   QELLock_Release();
}

/*
 * With TLS checks on, the handed-over socket is always verified (mode 0:
 * the thumbprint, or else the chain against the record's host name); an
 * empty thumbprint must not turn the checks off.
 */
bool
QELRoleRemoteConnectSocket(void)
{
   memset(&rr.verify, 0, sizeof rr.verify);
   rr.verify.verifyMode = rr.sslChecks ? SSL_VERIFYMODE_THUMBPRINT_OR_CHAIN : SSL_VERIFYMODE_NONE;
   memcpy(rr.verify.hostName, rr.hostName, sizeof rr.verify.hostName);
   memcpy(rr.verify.expectedThumbprint, rr.thumbprint, sizeof rr.verify.expectedThumbprint);
   int fd = rr.serverFd;
   rr.serverFd = -1;   /* the client owns it from here */
   bool ok = QVNCClient_ConnectAuthd(fd, rr.useTLS, &rr.verify, rr.ticket, QELRoleRemoteConnected);
   explicit_bzero(rr.ticket, sizeof rr.ticket);
   return ok;
}

bool
QELRoleRemoteConnectWebSocket(void)
{
   Log_Info("LUMIVEX: expected thumbprint for remote display: %s\n",
            rr.thumbprint[0] != '\0' ? rr.thumbprint : "NULL");
   memset(&rr.verify, 0, sizeof rr.verify);
   Str_Strcpy(rr.verify.expectedThumbprint, rr.thumbprint, sizeof rr.verify.expectedThumbprint);
   if (qelGlobals.config.RemoteDisplay_permitUnverifiedWebSocketSSL || !rr.sslChecks) {
      rr.verify.verifyMode = SSL_VERIFYMODE_NONE;
   }
   const char *proxy = rr.httpProxy[0] != '\0' ? rr.httpProxy : nullptr;
   if (rr.consoleProxy[0] == '\0') {
      char *url = strdup(rr.url);
      VERIFY(url != nullptr);
      bool ok = QVNCClient_ConnectWebSocket(url, &rr.verify, proxy, nullptr,
                                            QELRoleRemoteConnected, rr.connectedText);
      free(url);
      return ok;
   }
   return QVNCClient_ConnectConsoleProxy(rr.url, &rr.verify, proxy, rr.consoleProxy,
                                         QELRoleRemoteConnected);
}

} // namespace


QELHandoverResult
QELRoleRemote_ParseHandover(const uint8_t *data, size_t length, const uint8_t *control,
                            size_t controlLength, bool wantFd, QELHandoverRecord *out, int *fd)
{
   static const struct {
      size_t offset;
      size_t size;
   } kFields[] = {
      { QEL_HANDOVER_OFF_HOST, QEL_HANDOVER_HOST_SIZE },
      { QEL_HANDOVER_OFF_THUMBPRINT, QEL_HANDOVER_THUMBPRINT_SIZE },
      { QEL_HANDOVER_OFF_TICKET, QEL_HANDOVER_TICKET_SIZE },
      { QEL_HANDOVER_OFF_URL, QEL_HANDOVER_URL_SIZE },
      { QEL_HANDOVER_OFF_CONSOLE_PROXY, QEL_HANDOVER_URL_SIZE },
      { QEL_HANDOVER_OFF_HTTP_PROXY, QEL_HANDOVER_URL_SIZE },
   };
   static_assert(QEL_HANDOVER_OFF_HTTP_PROXY + QEL_HANDOVER_URL_SIZE == QEL_HANDOVER_RECORD_SIZE,
                 "the fields fill the record");
   static_assert(sizeof(QELHandoverRecord) == QEL_HANDOVER_RECORD_SIZE, "record layout");

   if (wantFd) {
      /* Exactly one SCM_RIGHTS header carrying one descriptor, nothing after it. */
      const struct cmsghdr *c = reinterpret_cast<const struct cmsghdr *>(control);
      if (control == nullptr || controlLength < sizeof(struct cmsghdr) ||
          controlLength > CMSG_SPACE(8 * sizeof(int)) || c->cmsg_len != CMSG_LEN(sizeof(int)) ||
          c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS ||
          controlLength > CMSG_SPACE(sizeof(int))) {
         return QEL_HANDOVER_BAD_CONTROL;
      }
   }
   if (length != QEL_HANDOVER_RECORD_SIZE) {
      return QEL_HANDOVER_SHORT;
   }
   /* Websocket records use every field; a socket record only the first three. */
   size_t fields = wantFd ? 3 : 6;
   for (size_t i = 0; i < fields; i++) {
      if (memchr(data + kFields[i].offset, '\0', kFields[i].size) == nullptr) {
         return QEL_HANDOVER_UNTERMINATED;
      }
   }
   memset(out, 0, sizeof *out);
   memcpy(out->hostName, data + QEL_HANDOVER_OFF_HOST, sizeof out->hostName);
   memcpy(out->thumbprint, data + QEL_HANDOVER_OFF_THUMBPRINT, sizeof out->thumbprint);
   memcpy(out->ticket, data + QEL_HANDOVER_OFF_TICKET, sizeof out->ticket);
   if (!wantFd) {
      memcpy(out->url, data + QEL_HANDOVER_OFF_URL, sizeof out->url);
      memcpy(out->consoleProxy, data + QEL_HANDOVER_OFF_CONSOLE_PROXY, sizeof out->consoleProxy);
      memcpy(out->httpProxy, data + QEL_HANDOVER_OFF_HTTP_PROXY, sizeof out->httpProxy);
   } else {
      const struct cmsghdr *c = reinterpret_cast<const struct cmsghdr *>(control);
      memcpy(fd, CMSG_DATA(c), sizeof *fd);
   }
   return QEL_HANDOVER_OK;
}


void
QELRoleRemote_ParseOptions(int argc, char **argv)
{
   rr.handoverFd = -1;
   rr.useTLS = true;
   rr.sslChecks = true;
   qelRoleMainOptions.maxLogs = 20;
   qelRoleMainOptions.protocol = 0;
   rr.programName = argc > 0 ? argv[0] : "nelvor-lumivex";
   const char *vmdbArgs = nullptr;

   char shortOptions[64];
   QELRoleRemoteShortOptions(shortOptions, sizeof shortOptions);
   optind = 1;
   opterr = 1;
   int c;
   long value;
   while ((c = getopt_long(argc, argv, shortOptions, kOptions, nullptr)) != -1) {
      switch (c) {
      case 's':
         Preference_SetFromString(optarg, true);
         break;
      case 'R':
      case 'M':
      case 'D':
         break;
      case 'L':
         free(qelRoleMainOptions.logFilePath);
         qelRoleMainOptions.logFilePath = strdup(optarg);
         break;
      case 'l':
         qelRoleMainOptions.parentPid = (uint32_t)strtoul(optarg, nullptr, 0);
         break;
      case '@':
         vmdbArgs = optarg;
         break;
      case 'H':
         if (!QELRoleRemoteParseLong(optarg, &value) || value < 0 || value > INT32_MAX ||
             fcntl((int)value, F_GETFL) == -1) {
            QELRoleRemoteRefuse();
         }
         rr.handoverFd = (int)value;
         break;
      case 'W':
         rr.websocket = true;
         break;
      case 'I':
         rr.useTLS = false;
         break;
      case 'E':
         free(rr.locale);
         rr.locale = strdup(optarg);
         break;
      case 'P':
         qelRoleMainOptions.protocol = (int32_t)strtol(optarg, nullptr, 0);
         break;
      case 'C':
         if (strcasecmp(optarg, "on") == 0) {
            rr.sslChecks = true;
         } else if (strcasecmp(optarg, "off") == 0) {
            rr.sslChecks = false;
         }
         break;
      case '#':
         ProductState_Deserialize(optarg);
         break;
      case 'm':
         qelRoleMainOptions.maxLogs = (uint32_t)strtoul(optarg, nullptr, 0);
         break;
      case OPT_WAIT_FOR_VNC:
         rr.useTLS = false;
         qelRoleMainOptions.waitForVNC = 1;
         qelRoleMainOptions.protocol = 2;
         break;
      case OPT_WAIT_FOR_QELCONTROL:
         qelRoleMainOptions.waitForQelControl = true;
         break;
      default:
         QELRoleRemoteRefuse();
      }
   }
   if (qelRoleMainOptions.protocol == 0 || vmdbArgs == nullptr) {
      QELRoleRemoteRefuse();
   }
   free(rr.vmdbArgs);
   rr.vmdbArgs = strdup(vmdbArgs);
}


const char *
QELRoleRemote_Locale(void)
{
   return rr.locale;
}


bool
QELRoleRemote_SSLChecks(void)
{
   return rr.sslChecks;
}


const char *
QELRoleRemote_VmdbArgs(void)
{
   return rr.vmdbArgs;
}


void
QELRoleRemote_ReceiveConnection(void)
{
   if (qelRoleMainOptions.waitForVNC == 1) {
      return;
   }
   if (qelRoleMainOptions.waitForVNC != 0 || qelRoleMainOptions.protocol != 2) {
      Panic("LUMIVEX: Invalid protocol specified.\n");
   }
   if (rr.websocket) {
      if (!QELRoleRemoteReceive(false)) {
         Panic("LUMIVEX: Failed to retrieve URL from pipe. \n");
      }
   } else if (!QELRoleRemoteReceive(true)) {
      Panic("LUMIVEX: Failed to receive socket.\n");
   }
}


void
QELRoleRemote_PowerOnVNCClient(void)
{
   Log_Info("LUMIVEX: Powering on VNC Client\n");
   if (!QVNCClient_PowerOn()) {
      Panic("LUMIVEX: Failed to power on the VNC client.\n");
   }
   rr.clientPowered = true;
   if (qelRoleMainOptions.waitForVNC != 0 || qelRoleMainOptions.protocol != 2) {
      return;
   }
   bool ok;
   if (rr.websocketRecordReceived) {
      ok = QELRoleRemoteConnectWebSocket();
      if (!ok) {
         Log_Info("LUMIVEX: Failed to connect to VNC client: websocketTarget\n");
      }
   } else {
      QELLock_Acquire();
      ok = QELRoleRemoteConnectSocket();
      QELLock_Release();
      if (!ok) {
         Log_Info("LUMIVEX: Failed to connect to VNC client: authd\n");
      }
   }
   if (!ok) {
      QELRoleMain_Disconnected(1);
   }
}


void
QELRoleRemote_PowerOffVNCClient(void)
{
   Log_Info("LUMIVEX: Powering off VNC Client\n");
   if (rr.clientPowered) {
      QELGLLock_Acquire();
      QELLock_Acquire();
      QVNCClient_PowerOff();
      QELLock_Release();
      QELGLLock_Release();
      rr.clientPowered = false;
   }
   free(rr.connectedText);
   rr.connectedText = nullptr;
}


void
QELRoleRemote_Reconnect(bool sslRequired)
{
   if (qelRoleMainOptions.waitForVNC == 1) {
      Log_Warning("LUMIVEX: Unable to reconnect to generic VNC session.\n");
      QEL_RequestExit();
      return;
   }
   Log_Info("LUMIVEX: Attempting reconnect...\n");
   rr.useTLS = sslRequired;
   if (rr.websocket) {
      if (!QELRoleRemoteReceive(false)) {
         Log_Warning("LUMIVEX: Failed to retrieve new URL from pipe.\n");
         QEL_RequestExit();
      } else if (!QELRoleRemoteConnectWebSocket()) {
         Log_Info("LUMIVEX: Failed to reconnect VNC client to new server URL.\n");
         QEL_RequestExit();
      }
      return;
   }
   if (!QELRoleRemoteReceive(true)) {
      Log_Info("LUMIVEX: Failed to retrieve new server socket\n");
      QEL_RequestExit();
   } else if (!QELRoleRemoteConnectSocket()) {
      Log_Info("LUMIVEX: Failed to reconnect VNC client to new server fd.\n");
      QEL_RequestExit();
   }
}


void
QELRoleRemote_Disconnected(int error)
{
   QrVmdb_Connected(false);
   if (QrVmdb_GetBool("remote/attemptReconnect")) {
      Log_Info("QEL-RoleRemote: Deferring exit due to pending reconnect notification.\n");
      return;
   }
   if (error != 0) {
      Log_Info("QEL-RoleRemote: Disconnected from server with error code %d.\n", error);
   }
   QEL_RequestExit();
}


bool
QELRoleRemote_ConnectVNC(const char *host, unsigned int port, const char *password)
{
   return QVNCClient_ConnectVNC(host, port, password, nullptr);
}


void
QELRoleRemote_PrepareVmdb(void)
{
   QrVmdb_StartSchema();
}


bool
QELRoleRemote_InitVmdb(void)
{
   if (!QrVmdb_Init()) {
      Log_Warning("Failed to initialize the QEL VMDB instance\n");
      return false;
   }
   return true;
}


void
QELRoleRemote_ExitVmdb(void)
{
   QrVmdb_Exit();
}


namespace {

/* The UI's remote-console commands over the control socket. */
void
QELRoleRemoteUIConnect(const char *host, uint32_t port, const char *password)
{
   /* Like a handed-over connection, this one reports itself up once the server named itself. */
   if (!QVNCClient_ConnectVNC(host, port, password, QELRoleRemoteConnected)) {
      /* Refused at once (an unresolvable host): it ends as a failed connection does later. */
      Log_Info("LUMIVEX: Failed to connect to VNC client: %s:%u\n",
               host != nullptr ? host : "(null)", port);
      QELRoleMain_Disconnected(1);
   }
}

const QELControlMgrRemoteOps kRemoteOps = {
   .connectToVNC = QELRoleRemoteUIConnect,
   .reconnect = QELRoleMain_Reconnect,
};

} // namespace


bool
QELRoleRemote_PowerOn(void)
{
   if (!QELRoleCommon_PowerOn()) {
      Log_Warning("QEL-RoleRemote: Failed to PowerOn QELRoleCommon!\n");
      return false;
   }
   QELControlMgr_SetRemoteOps(&kRemoteOps);
   return true;
}


void
QELRoleRemote_PowerOff(void)
{
   QELControlMgr_SetRemoteOps(nullptr);
   QELRoleCommon_PowerOff();
}


void
QELRoleRemote_Post(MsgSeverity severity, const char *msgID, const char *text)
{
   QrVmdb_Post(severity, text, msgID);
}


int
QELRoleRemote_Question(const char *const *buttons, int defaultAnswer, const char *msgID,
                       const char *text)
{
   (void)defaultAnswer;
   return QrVmdb_Question(buttons, text, msgID);
}


MsgHintResult
QELRoleRemote_Hint(bool cancelButton, const char *msgID, const char *text)
{
   return (MsgHintResult)QrVmdb_Hint(cancelButton, text, msgID);
}
