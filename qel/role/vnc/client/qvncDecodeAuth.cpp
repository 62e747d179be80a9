/*
 * qvncDecodeAuth.cpp --
 *
 *    The RFB handshake: version exchange, security type, VNC
 *    authentication, security result with its reason, ClientInit.
 *    A strictly linear chain of continuations:
 *
 *      Version -> SecurityTypeCount -> SecurityTypes
 *      Version (3.3 and older) -> OldSecurityType -> ReasonLength (0)
 *                                                 | failed (any other type)
 *      SecurityTypeCount (0) -> ReasonLength -> Reason -> failed
 *      SecurityTypes -> Result (None, 3.8) | ClientInit (None, 3.7)
 *                     | Challenge (VNC authentication)
 *      Challenge -> Result
 *      Result -> ClientInit (0) | ReasonLength (3.8) | failed (3.7)
 *      ReasonLength -> Reason -> failed
 *      ClientInit -> ServerInit (the decoder core)
 *
 *    Wire: ProtocolVersion is 12 bytes "RFB 003.xxx\n"; security types are
 *    a count byte and that many type bytes (an old server's: one u32, 0 =
 *    refused); the challenge and response are 16 bytes; SecurityResult is
 *    u32 (0 = OK); the failure reason is u32 length and the text (after a
 *    3.8 SecurityResult, an empty list of security types or an old
 *    server's refusal); ClientInit is the one shared-flag byte.
 *
 *    Every failure leaves the user a message of its own on the thread's
 *    pending list; the client posts it in place of its generic one.
 */
#include <errno.h>
#include <stdlib.h>

#include "des.h"
#include "log.h"
#include "msg.h"
#include "qvncDecodeInt.h"

static QVNCResult QVNCDecodeAuthSecurityTypeCount(QVNCDecoder *d, uint8_t *m, uint32_t n);
static QVNCResult QVNCDecodeAuthSecurityTypes(QVNCDecoder *d, uint8_t *m, uint32_t n);
static QVNCResult QVNCDecodeAuthChallenge(QVNCDecoder *d, uint8_t *m, uint32_t n);
static QVNCResult QVNCDecodeAuthResult(QVNCDecoder *d, uint8_t *m, uint32_t n);
static QVNCResult QVNCDecodeAuthReasonLength(QVNCDecoder *d, uint8_t *m, uint32_t n);
static QVNCResult QVNCDecodeAuthReason(QVNCDecoder *d, uint8_t *m, uint32_t n);
static QVNCResult QVNCDecodeAuthClientInit(QVNCDecoder *d);

/* Why the server refused, or what the client could not do. */
static const char kAuthFailedReason[] =
   "@&!*@*@(msg.qel.vncClientAuthFailed)The VNC server refused the authentication: %s\n";
static const char kAuthFailedNoReason[] =
   "@&!*@*@(msg.qel.vncClientAuthFailedNoReason)The VNC server refused the authentication "
   "and gave no reason.\n";
static const char kRefusedReason[] =
   "@&!*@*@(msg.qel.vncClientConnectionRefused)The VNC server refused the connection: %s\n";
static const char kRefusedNoReason[] =
   "@&!*@*@(msg.qel.vncClientConnectionRefusedNoReason)The VNC server refused the connection "
   "and gave no reason.\n";
/* The empty password was refused: the user gave none, and the server wants one. */
static const char kPasswordNeeded[] =
   "@&!*@*@(msg.qel.vncClientPasswordNeeded)The VNC server asks for a password, and none was "
   "given.\n";

/* The user's message for a refusal, with the server's reason when it gave one. */
static void
QVNCDecodeAuthTellRefusal(const QVNCDecoder *d, const char *reason)
{
   if (!d->authRefused && d->emptyPasswordTried) {
      Msg_Append(kPasswordNeeded);
   } else if (reason != nullptr) {
      Msg_Append(d->authRefused ? kRefusedReason : kAuthFailedReason, reason);
   } else {
      Msg_Append(d->authRefused ? kRefusedNoReason : kAuthFailedNoReason);
   }
}

static QVNCResult
QVNCDecodeAuthUnknownVersion(QVNCDecoder *d)
{
   Msg_Append("@&!*@*@(msg.qel.vncClientUnknownVersion)The server does not speak a version "
              "of the VNC protocol that this client knows (3.7 or 3.8).\n");
   return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
}

/*
 * The security type of an old (3.3) server: 0 is its refusal, followed by
 * the reason (a server that locks out a client after too many failures
 * answers every client this way); any other type is a server this client
 * cannot talk to.
 */
static QVNCResult
QVNCDecodeAuthOldSecurityType(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   if (QVNCRd32(m) != 0) {
      return QVNCDecodeAuthUnknownVersion(d);
   }
   Log_Warning("VNC Client: Server refused the connection.\n");
   d->authRefused = true;
   d->handshakeStep = QVNC_HANDSHAKE_REASON;
   QVNCDecodeReadNext(d, 4, QVNCDecodeAuthReasonLength);
   return QVNC_SUCCESS;
}

QVNCResult
QVNCDecodeAuthVersion(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   /* The 12 bytes carry no terminator: print exactly them. */
   if (memcmp(m, "RFB 003.007\n", 12) == 0) {
      d->protocolMinor = 7;
   } else if (memcmp(m, "RFB 003.008\n", 12) == 0 || memcmp(m, "RFB 003.889\n", 12) == 0) {
      d->protocolMinor = 8;
   } else if (memcmp(m, "RFB 003.00", 10) == 0 && m[10] >= '0' && m[10] < '7' && m[11] == '\n') {
      /*
       * An old server sends its security type (or its refusal) once the
       * client has answered 3.3: read it for the reason a refusal gives.
       */
      Log_Warning("VNC Client: Unknown RFB Protocol version %.12s", (const char *)m);
      if (!QVNCDecodeSendBytes(d, "RFB 003.003\n", 12)) {
         return QVNCDecodeFail(d, QVNC_OUT_OF_MEMORY);
      }
      d->handshakeStep = QVNC_HANDSHAKE_SECURITY_TYPES;
      QVNCDecodeReadNext(d, 4, QVNCDecodeAuthOldSecurityType);
      return QVNC_SUCCESS;
   } else {
      Log_Warning("VNC Client: Unknown RFB Protocol version %.12s", (const char *)m);
      return QVNCDecodeAuthUnknownVersion(d);
   }
   Log_Info("VNC Client: RFB Protocol server version %.12s", (const char *)m);
   const char *reply = d->protocolMinor == 8 ? "RFB 003.008\n" : "RFB 003.007\n";
   if (!QVNCDecodeSendBytes(d, reply, 12)) {
      return QVNCDecodeFail(d, QVNC_OUT_OF_MEMORY);
   }
   d->handshakeStep = QVNC_HANDSHAKE_SECURITY_TYPES;
   QVNCDecodeReadNext(d, 1, QVNCDecodeAuthSecurityTypeCount);
   return QVNC_SUCCESS;
}

static QVNCResult
QVNCDecodeAuthSecurityTypeCount(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   if (m[0] == 0) {
      Log_Warning("VNC Client: Server responded with no security types available.\n");
      /* The server says why it refuses (too many failures, say): read it for the user. */
      d->authRefused = true;
      d->handshakeStep = QVNC_HANDSHAKE_REASON;
      QVNCDecodeReadNext(d, 4, QVNCDecodeAuthReasonLength);
      return QVNC_SUCCESS;
   }
   QVNCDecodeReadNext(d, m[0], QVNCDecodeAuthSecurityTypes);
   return QVNC_SUCCESS;
}

static QVNCResult
QVNCDecodeAuthSecurityTypes(QVNCDecoder *d, uint8_t *m, uint32_t n)
{
   bool none = false, vnc = false;
   for (uint32_t i = 0; i < n; i++) {
      if (m[i] == 1) {
         QVNCDecodeLogExtra("QVNCDecodeAuth: Server offered SecurityType: VNCAuthNone (%d)\n", m[i]);
         none = true;
      } else if (m[i] == 2) {
         QVNCDecodeLogExtra("QVNCDecodeAuth: Server offered SecurityType: VNCAuthVNC (%d)\n", m[i]);
         vnc = true;
      } else {
         QVNCDecodeLogExtra("QVNCDecodeAuth: Server offered SecurityType: Unknown (%d)\n", m[i]);
      }
   }
   if (none) {
      uint8_t choice = 1;
      if (!QVNCDecodeSendBytes(d, &choice, 1)) {
         return QVNCDecodeFail(d, QVNC_OUT_OF_MEMORY);
      }
      if (d->protocolMinor == 8) {
         d->handshakeStep = QVNC_HANDSHAKE_SECURITY_RESULT;
         QVNCDecodeReadNext(d, 4, QVNCDecodeAuthResult);
         return QVNC_SUCCESS;
      }
      return QVNCDecodeAuthClientInit(d);
   }
   if (vnc) {
      uint8_t choice = 2;
      if (!QVNCDecodeSendBytes(d, &choice, 1)) {
         return QVNCDecodeFail(d, QVNC_OUT_OF_MEMORY);
      }
      d->handshakeStep = QVNC_HANDSHAKE_CHALLENGE;
      QVNCDecodeReadNext(d, 16, QVNCDecodeAuthChallenge);
      return QVNC_SUCCESS;
   }
   Log_Warning("VNC Client: Server does not support known VNC Authentication\n");
   Msg_Append("@&!*@*@(msg.qel.vncClientNoSecurityType)The VNC server offers none of the "
              "security types this client supports (none and VNC authentication).\n");
   return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
}

static QVNCResult
QVNCDecodeAuthChallenge(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   /* The parent UI hands the empty string when the user gave no password. */
   if (d->password == nullptr || d->password[0] == '\0') {
      d->emptyPasswordTried = true;
   }
   if (d->password == nullptr) {
      Log_Info("QVNCDecodeAuth: Server requires a password, but none was provided.\n");
      Log_Info("QVNCDecodeAuth: Attempting empty password...\n");
      d->password = static_cast<char *>(calloc(1, 1));
      if (d->password == nullptr) {
         return QVNCDecodeFail(d, QVNC_OUT_OF_MEMORY);
      }
   }
   if (strlen(d->password) > QVNC_MAX_PASSWORD) {
      Log_Warning("VNC Client: Password exceeds maximum size of %d characters.\n",
                  (int)QVNC_MAX_PASSWORD);
      Msg_Append("@&!*@*@(msg.qel.vncClientPasswordTooLong)The VNC password is longer than "
                 "%d characters.\n", (int)QVNC_MAX_PASSWORD);
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   uint8_t *response = static_cast<uint8_t *>(malloc(16));
   if (response == nullptr) {
      return QVNCDecodeFail(d, QVNC_OUT_OF_MEMORY);
   }
   DES_EncryptVNCChallenge(d->password, m, response);
   QVNCDecodeSend(d, response, 16);
   d->handshakeStep = QVNC_HANDSHAKE_SECURITY_RESULT;
   QVNCDecodeReadNext(d, 4, QVNCDecodeAuthResult);
   return QVNC_SUCCESS;
}

static QVNCResult
QVNCDecodeAuthResult(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   if (QVNCRd32(m) == 0) {
      return QVNCDecodeAuthClientInit(d);
   }
   Log_Warning("VNC Client: Authentication denied by server.\n");
   if (d->protocolMinor == 8) {
      d->handshakeStep = QVNC_HANDSHAKE_REASON;
      QVNCDecodeReadNext(d, 4, QVNCDecodeAuthReasonLength);
      return QVNC_SUCCESS;
   }
   QVNCDecodeAuthTellRefusal(d, nullptr);
   return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
}

static QVNCResult
QVNCDecodeAuthReasonLength(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   uint32_t length = QVNCRd32(m);
   if (length == 0) {
      Log_Info("QVNCDecodeAuth: Server did not provide a reason string.\n");
      QVNCDecodeAuthTellRefusal(d, nullptr);
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   /* A reason is a line of text; do not buffer gigabytes of it. */
   if (length > QVNC_MAX_SERVER_TEXT) {
      Log_Warning("QVNCDecodeAuth: Server failure reason of %u bytes is too long.\n", length);
      QVNCDecodeAuthTellRefusal(d, nullptr);
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   QVNCDecodeReadNext(d, length, QVNCDecodeAuthReason);
   return QVNC_SUCCESS;
}

static QVNCResult
QVNCDecodeAuthReason(QVNCDecoder *d, uint8_t *m, uint32_t n)
{
   char *text = static_cast<char *>(malloc((size_t)n + 1));
   if (text == nullptr) {
      return QVNCDecodeFail(d, QVNC_OUT_OF_MEMORY);
   }
   /* The server's text goes into our log: no control bytes from it. */
   for (uint32_t i = 0; i < n; i++) {
      text[i] = (m[i] < 0x20 || m[i] == 0x7f) ? '.' : (char)m[i];
   }
   text[n] = '\0';
   Log_Warning("QVNCDecodeAuth: Server Authentication Failure Reason: %s\n", text);
   Log_Warning("QVNCDecodeAuth: Authentication failed.\n");
   QVNCDecodeAuthTellRefusal(d, text);
   free(text);
   return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
}

static QVNCResult
QVNCDecodeAuthClientInit(QVNCDecoder *d)
{
   uint8_t shared = 1;
   if (!QVNCDecodeSendBytes(d, &shared, 1)) {
      return QVNCDecodeFail(d, QVNC_OUT_OF_MEMORY);
   }
   d->handshakeStep = QVNC_HANDSHAKE_SERVER_INIT;
   QVNCDecodeReadNext(d, 24, QVNCDecodeReadServerHeader);
   return QVNC_SUCCESS;
}
