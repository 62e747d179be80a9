/*
 * ssl.h --
 *
 *    The SSLSock record: a socket descriptor that is plain until a TLS
 *    client or server handshake has run on it, after which reads and
 *    writes go through TLS. AsyncSocket's TCP kind reads and writes every
 *    byte through one. An SSLSock is used by one thread at a time (its
 *    owner's lock serialises it).
 *
 *    Reads: a positive count, 0 for an orderly close by the peer (end of
 *    stream), or -1 with errno set: EAGAIN when nothing is there yet,
 *    EPERM on a socket whose set-up failed, otherwise a definite error
 *    (ECONNRESET or EIO for TLS failures) so that a lost connection is
 *    never taken for "would block".
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SSLSockStruct *SSLSock;
typedef struct SSLVerifyParam SSLVerifyParam;
struct ssl_ctx_st;
typedef struct ssl_ctx_st *SSLContext;

/* Module set-up and contexts. */
void SSL_Init(void *libDirGetter, const char *defaultLibDir, const char *libDirKey);
void SSL_Exit(void);
bool SSL_IsInitialized(void);
SSLContext SSL_DefaultContext(void);

void SSL_DestroyContext(SSLContext ctx);
int SSL_LoadVerifyLocations(SSLContext ctx, const char *caFile, const char *caDir);
void SSL_GetDefaultServerCertPaths(char **certPath, char **keyPath);
void SSL_EnableFIPSMode(void);
bool SSL_IsFIPSMode(void);
bool SSLIsStateLockHeld(void);
struct bio_st;
struct bio_st *SSL_NewFileBio(const char *utf8Path, const char *openMode);

/* Connections. */
SSLSock SSL_New(int fd, bool closeOnShutdown);
int SSL_Shutdown(SSLSock sock);
void SSL_SetCloseOnShutdown(SSLSock sock);
int SSL_GetFd(SSLSock sock);
bool SSL_IsEncrypted(SSLSock sock);
int SSL_Read(SSLSock sock, char *buf, int num);
int SSL_Write(SSLSock sock, const char *buf, int num);
int SSL_RecvDataAndFd(SSLSock sock, char *buf, int num, int *fd);
int SSL_Pending(SSLSock sock);
void SSL_SetMode(SSLSock sock, long mode);
int SSL_Want(SSLSock sock);
bool SSL_WantWrite(SSLSock sock);
bool SSL_WantRead(SSLSock sock);

/* Handshakes. */
bool SSL_ConnectAndVerifyWithContext(SSLSock sock, SSLVerifyParam *verifyParam,
                                     const char *hostName, SSLContext ctx);
bool SSL_ConnectAndVerify(SSLSock sock, SSLVerifyParam *verifyParam);
bool SSL_Connect(SSLSock sock);
bool SSLConnectInternal(SSLSock sock, SSLVerifyParam *verifyParam,
                        const char *hostName, SSLContext ctx);
int SSL_TryCompleteConnect(SSLSock sock);
bool SSLAcceptInternal(SSLSock sock, SSLContext ctx);
bool SSL_AcceptWithContext(SSLSock sock, SSLContext ctx);
bool SSL_Accept(SSLSock sock);
int SSL_TryCompleteAccept(SSLSock sock);
bool SSL_CompleteAccept(SSLSock sock);

#ifdef __cplusplus
}
#endif
