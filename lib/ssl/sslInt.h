/*
 * sslInt.h --
 *
 *    The SSLSock record and the helpers that the files of lib/ssl share.
 */
#pragma once

#include <openssl/ssl.h>

#include "ssl.h"
#include "sslVerify.h"

struct SSLSockStruct {
   SSL *connection;       /* null until a connect or accept set-up */
   int fd;
   bool encrypted;        /* reads and writes go through TLS */
   bool closeOnShutdown;  /* SSL_Shutdown closes the fd */
   bool failed;           /* set-up or handshake failed: I/O fails with EPERM */
   int lastError;         /* SSL_get_error class of the last TLS call */
   SSLVerifyParam *verifyParam;  /* attached during a client handshake */
   SSLVerifyParam ownParam;      /* the host-name check when the caller gave none */
   unsigned char alpn[22];       /* the offered ALPN name in wire form */
};

int SSLHandleError(SSL *connection, int result);
void SSLLogErrors(int level);
bool SSLSetTrustedCerts(SSL *connection, SSLVerifyParam *param);
BIO *SSLNewMemBio(const char *text, size_t length);
/* Puts the connection on fd through a BIO that never raises SIGPIPE. */
bool SSLSetSocketBio(SSL *connection, int fd);
