/*
 * qelRoleRemote.h --
 *
 *    The remote role of the display program: its command line, the server
 *    connection handed over by the parent UI, the VNC client's connect,
 *    reconnect and disconnect, and the VMDB glue to the parent (the
 *    program's database, its contexts, the remote keys, the reconnect
 *    command and message events). The remote manager's few answers live
 *    here too.
 *
 *    Hand-over record (one message on the hand-over socket, 6880 bytes;
 *    in socket mode exactly one SCM_RIGHTS descriptor rides along):
 *
 *      offset  size  field
 *      0       512   expected peer host name, NUL-terminated
 *      512     192   expected certificate thumbprint; empty when none
 *      704     32    ticket, written after the TLS handshake when not empty
 *      736     2048  websocket mode: target URL
 *      2784    2048  websocket mode: console-proxy target (empty: direct)
 *      4832    2048  websocket mode: HTTP proxy (empty: none)
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "msg.h"

#ifdef __cplusplus
extern "C" {
#endif

struct VmdbCtx;

#define QEL_HANDOVER_HOST_SIZE 512
#define QEL_HANDOVER_THUMBPRINT_SIZE 192
#define QEL_HANDOVER_TICKET_SIZE 32
#define QEL_HANDOVER_URL_SIZE 2048
#define QEL_HANDOVER_RECORD_SIZE 6880

#define QEL_HANDOVER_OFF_HOST 0
#define QEL_HANDOVER_OFF_THUMBPRINT 512
#define QEL_HANDOVER_OFF_TICKET 704
#define QEL_HANDOVER_OFF_URL 736
#define QEL_HANDOVER_OFF_CONSOLE_PROXY 2784
#define QEL_HANDOVER_OFF_HTTP_PROXY 4832

/* What one received record holds once its checks passed. */
typedef struct QELHandoverRecord {
   char hostName[QEL_HANDOVER_HOST_SIZE];
   char thumbprint[QEL_HANDOVER_THUMBPRINT_SIZE];
   char ticket[QEL_HANDOVER_TICKET_SIZE];
   char url[QEL_HANDOVER_URL_SIZE];
   char consoleProxy[QEL_HANDOVER_URL_SIZE];
   char httpProxy[QEL_HANDOVER_URL_SIZE];
} QELHandoverRecord;

/*
 * Checks a received message: data of exactly the record's size whose
 * fields all end within their size; in socket mode (wantFd) exactly one
 * SCM_RIGHTS descriptor. Fills out (and *fd) on success. The wire
 * buffer is not changed; the caller wipes it.
 */
typedef enum QELHandoverResult {
   QEL_HANDOVER_OK = 0,
   QEL_HANDOVER_SHORT,        /* zero bytes or fewer than the record */
   QEL_HANDOVER_UNTERMINATED, /* a field without its NUL */
   QEL_HANDOVER_BAD_CONTROL,  /* no descriptor, two, or something else */
} QELHandoverResult;
QELHandoverResult QELRoleRemote_ParseHandover(const uint8_t *data, size_t length,
                                              const uint8_t *control, size_t controlLength,
                                              bool wantFd, QELHandoverRecord *out, int *fd);

/* Command line, hand-over and connection. */
void QELRoleRemote_ParseOptions(int argc, char **argv);
void QELRoleRemote_ReceiveConnection(void);
void QELRoleRemote_PowerOnVNCClient(void);
void QELRoleRemote_PowerOffVNCClient(void);
void QELRoleRemote_Reconnect(bool sslRequired);
void QELRoleRemote_Disconnected(int error);
bool QELRoleRemote_ConnectVNC(const char *host, unsigned int port, const char *password);
/* Starts the database's schema declaration early; QELRoleRemote_InitVmdb takes it. */
void QELRoleRemote_PrepareVmdb(void);
bool QELRoleRemote_InitVmdb(void);
void QELRoleRemote_ExitVmdb(void);
bool QELRoleRemote_PowerOn(void);
void QELRoleRemote_PowerOff(void);
void QELRoleRemote_Post(MsgSeverity severity, const char *msgID, const char *text);
int QELRoleRemote_Question(const char *const *buttons, int defaultAnswer, const char *msgID,
                           const char *text);
MsgHintResult QELRoleRemote_Hint(bool cancelButton, const char *msgID, const char *text);
/* The locale the command line named, or null (the role main's own otherwise). */
const char *QELRoleRemote_Locale(void);
/* Whether TLS checks are on (the `ssl-checks` option). */
bool QELRoleRemote_SSLChecks(void);
/* The VMDB argument string kept by the command line, or null. */
const char *QELRoleRemote_VmdbArgs(void);

/* VMDB glue. */
void QrVmdb_StartSchema(void);
bool QrVmdb_Init(void);
void QrVmdb_Exit(void);
/* The same shape as VMDB's notify function. */
typedef void (*QrVmdbDispatchFn)(void *clientData, uint64_t callbackData, struct VmdbUpdate *list);
struct VmdbCtx *QrVmdb_NewCtx(QrVmdbDispatchFn dispatcher, void *clientData);
bool QrVmdb_GetBool(const char *key);
void QrVmdb_SetCanReconnect(bool value);
void QrVmdb_Connected(bool value);
void QrVmdb_Post(MsgSeverity severity, const char *text, const char *msgID);
int QrVmdb_Question(const char *const *buttons, const char *text, const char *msgID);
int QrVmdb_Hint(bool ask, const char *text, const char *msgID);
/*
 * During a panic the message waits this long for the UI's answer, then the
 * program ends anyway; other messages wait until answered. Tests shorten it.
 */
#define QRVMDB_PANIC_ANSWER_LIMIT_MS 30000
void QrVmdb_SetPanicAnswerLimit(int32_t ms);
/* The component path ("/vm/#NAME/qel/") once initialised, else "". */
const char *QrVmdb_ComponentPath(void);
/*
 * The qelControl pipe name (32 bytes) and token (40 bytes) read at init.
 * The control manager takes them; until it does, the token is wiped as
 * soon as it is read and only the name is kept.
 */
const char *QrVmdb_ControlPipeName(void);

/* The remote manager (no VNC-server role in this program). */
bool QELRemoteMgr_Init(void);
void QELRemoteMgr_Exit(void);
void QELRemoteMgr_PowerOff(void);
uint32_t QELRemoteMgr_ListConnections(uint32_t *ids, uint32_t capacity);
bool QELRemoteMgr_CloseConnection(uint32_t id);
void QELRemoteMgr_Tick(void);

#ifdef __cplusplus
}
#endif
