/*
 * sslTls.cpp --
 *
 *    The TLS half of lib/ssl: one-time library set-up, the process-wide
 *    default context built from the "tls." settings, FIPS mode, client and
 *    server handshakes on an SSLSock, and trusted-certificate stores.
 *    Peer verification itself lives in sslVerify.cpp.
 *
 *    SSLSock states:
 *       plain   -> client  [SSLConnectInternal]   -> encrypted [SSL_TryCompleteConnect == 1]
 *       plain   -> server, encrypted [SSLAcceptInternal] -> handshake done [SSL_TryCompleteAccept]
 *       any     -> failed  [a set-up or handshake failure; final]
 *
 *    With OpenSSL 3 the FIPS entry points of 1.1.1 are gone: FIPS mode is
 *    the "fips=yes" default property with the FIPS provider.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "codeset.h"
#include "config.h"
#include "id.h"
#include "log.h"
#include "mxuser.h"
#include "preference.h"
#include "sslInt.h"
#include "sslVerify.h"
#include "strutil.h"
#include "util.h"
#include "utilPath.h"
#include "vm_assert.h"

namespace {

MXUserRecLock *sslStateLock;
bool sslInitialized;
SSL_CTX *defaultContext;
bool defaultCALoaded;   // the system CA locations are in defaultContext's store
char *defaultCertPath;
char *defaultKeyPath;
bool fipsRequested;

std::atomic<char *> cipherList;
std::atomic<char *> protocolList;
std::atomic<char *> curveList;
long protocolOptions = -1;

const char kDefaultCiphers[] = "ECDHE+AESGCM:RSA+AESGCM:ECDHE+AES:RSA+AES";
const char kDefaultProtocols[] = "tls1.2";
const char kDefaultCurves[] = "prime256v1:secp384r1:secp521r1";

MXUserRecLock *
SSLStateLock()
{
   return MXUser_CreateSingletonRecLock(&sslStateLock, "sslStateLock", 0xf0007085);
}

/* A setting read once and published; a racing loser frees its copy. */
const char *
SSLSetting(std::atomic<char *> *slot, const char *key, const char *def, const char *logFmt)
{
   char *cur = slot->load();
   if (cur != nullptr) {
      return cur;
   }
   char *mine = Config_GetString(def, "%s", key);
   if (mine == nullptr) {
      mine = Util_SafeStrdup(def);
   }
   char *expected = nullptr;
   if (slot->compare_exchange_strong(expected, mine)) {
      Log_Info(logFmt, mine);
      return mine;
   }
   free(mine);
   return expected;
}

long
SSLGetProtocolOptions()
{
   if (protocolOptions != -1) {
      return protocolOptions;
   }
   const char *list = SSLSetting(&protocolList, "tls.protocols", kDefaultProtocols,
                                 "lib/ssl: protocol list %s\n");
   static const struct { const char *name; long bit; } known[] = {
      {"ssl3", SSL_OP_NO_SSLv3},   {"tls1.0", SSL_OP_NO_TLSv1},
      {"tls1.1", SSL_OP_NO_TLSv1_1}, {"tls1.2", SSL_OP_NO_TLSv1_2},
   };
   long bits = SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2 |
               SSL_OP_NO_TLSv1_3;
   unsigned int index = 0;
   char *tok;
   while ((tok = StrUtil_GetNextToken(&index, list, ", ")) != nullptr) {
      for (const auto &k : known) {
         if (strcasecmp(tok, k.name) == 0) {
            bits &= ~k.bit;
         }
      }
      free(tok);
   }
   Log_Info("lib/ssl: protocol list %s (openssl flags %#lx)\n", list, bits);
   protocolOptions = bits;
   return bits;
}

SSL_CTX *
SSLNewDefaultContext()
{
   SSL_CTX *ctx = SSL_CTX_new(TLS_method());
   if (ctx == nullptr) {
      SSLLogErrors(3);
      Panic("Error Starting Up Default SSL context\n");
   }
   SSL_CTX_set_options(ctx, SSLGetProtocolOptions() | SSL_OP_CIPHER_SERVER_PREFERENCE |
                               SSL_OP_NO_COMPRESSION | SSL_OP_NO_TICKET |
                               SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS);
   SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
   SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
   SSL_CTX_set_quiet_shutdown(ctx, 1);
   (void)SSL_CTX_set_cipher_list(ctx, SSLSetting(&cipherList, "tls.ciphers", kDefaultCiphers,
                                                 "lib/ssl: cipher list %s\n"));
   (void)SSL_CTX_set1_groups_list(ctx, SSLSetting(&curveList, "tls.curves", kDefaultCurves,
                                                  "lib/ssl: curves list %s\n"));
   ERR_clear_error();
   return ctx;
}

/* The peer's address as text, for the warnings that must name it. */
void
SSLPeerName(const SSLSock sock, const char *hostName, char *out, size_t size)
{
   if (hostName != nullptr && hostName[0] != '\0') {
      snprintf(out, size, "%s", hostName);
      return;
   }
   struct sockaddr_storage ss;
   socklen_t len = sizeof ss;
   char addr[INET6_ADDRSTRLEN] = "unknown peer";
   if (getpeername(sock->fd, (struct sockaddr *)&ss, &len) == 0) {
      if (ss.ss_family == AF_INET) {
         inet_ntop(AF_INET, &((struct sockaddr_in *)&ss)->sin_addr, addr, sizeof addr);
      } else if (ss.ss_family == AF_INET6) {
         inet_ntop(AF_INET6, &((struct sockaddr_in6 *)&ss)->sin6_addr, addr, sizeof addr);
      }
   }
   snprintf(out, size, "%s", addr);
}

void
SSLDetachVerifyParam(SSLSock sock)
{
   if (sock->connection != nullptr) {
      SSL_set_ex_data(sock->connection, SSL_GetVerifyParamIndex(), nullptr);
   }
}

bool
SSLSetupFail(SSLSock sock, const char *msg)
{
   SSLLogErrors(3);
   Log_Warning("%s", msg);
   sock->failed = true;
   return false;
}

/*
 * The system CA bundle takes tens of milliseconds to parse; it joins the
 * default context's store on the first TLS connection over that context,
 * so a plain TCP session never pays for it.
 */
void
SSLEnsureDefaultCALocations(SSL_CTX *ctx)
{
   if (ctx != defaultContext) {
      return;
   }
   MXUser_AcquireRecLock(SSLStateLock());
   if (!defaultCALoaded && defaultContext != nullptr) {
      SSLAddDefaultCALocations(SSL_CTX_get_cert_store(defaultContext));
      defaultCALoaded = true;
   }
   MXUser_ReleaseRecLock(sslStateLock);
}

bool
SSLLoadServerCert(SSL_CTX *ctx)
{
   MXUser_AcquireRecLock(SSLStateLock());
   bool ok = false;
   bool failedRaise = false;
   uid_t uid = Id_BeginSuperUser(&failedRaise);
   if (SSL_CTX_use_certificate_file(ctx, defaultCertPath, SSL_FILETYPE_PEM) != 1 ||
       SSL_CTX_use_PrivateKey_file(ctx, defaultKeyPath, SSL_FILETYPE_PEM) != 1) {
      SSLLogErrors(3);
      Log_Warning("Error loading server certificate\n");
   } else if (SSL_CTX_check_private_key(ctx) != 1) {
      Log_Warning("Error verifying server certificate\n");
   } else {
      ok = true;
   }
   Id_EndSuperUser(uid);
   MXUser_ReleaseRecLock(sslStateLock);
   ERR_clear_error();
   return ok;
}

} // namespace

void
SSL_Init(void *, const char *, const char *)
{
   if (sslInitialized) {
      return;
   }
   Preference_Init();
   MXUser_AcquireRecLock(SSLStateLock());
   if (sslInitialized) {
      MXUser_ReleaseRecLock(sslStateLock);
      return;
   }
   if (OpenSSL_version_num() < 0x10101000ul) {
      Panic("OpenSSL library is older than our library (%lX < %lX)\n",
            (unsigned long)OpenSSL_version_num(), (unsigned long)OPENSSL_VERSION_NUMBER);
   }
   OPENSSL_init_ssl(0, nullptr);
   OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
   if (fipsRequested &&
       (OSSL_PROVIDER_load(nullptr, "fips") == nullptr ||
        EVP_default_properties_enable_fips(nullptr, 1) != 1)) {
      Log_Warning("FIPS mode cannot be enabled, as the current version of OpenSSL does not "
                  "support it");
      ERR_clear_error();
   }
   OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
   (void)RAND_status();
   if (EVP_default_properties_is_fips_enabled(nullptr)) {
      Log_Info("lib/ssl: OpenSSL using FIPS_drbg for RAND\n");
   } else {
      Log_Info("lib/ssl: OpenSSL using RAND_OpenSSL for RAND\n");
   }
   defaultContext = SSLNewDefaultContext();
   SSL_GetVerifyParamIndex();   /* allocates both extra-data indexes */
   defaultCALoaded = false;
   defaultCertPath = Util_SafeStrdup("/etc/nelvor/ssl/rui.crt");
   defaultKeyPath = Util_SafeStrdup("/etc/nelvor/ssl/rui.key");
   /*
    * No engine registration: OpenSSL 3 deprecates the whole ENGINE API for
    * providers, whose algorithms every fetch finds without being
    * registered. An engine named in openssl.cnf still comes in with the
    * configuration OPENSSL_init_ssl loads, and its default_algorithms
    * line makes it the default for them.
    */
   ERR_clear_error();
   sslInitialized = true;
   MXUser_ReleaseRecLock(sslStateLock);
}

void
SSL_Exit(void)
{
   if (!sslInitialized) {
      return;
   }
   MXUser_AcquireRecLock(SSLStateLock());
   SSL_CTX_free(defaultContext);
   defaultContext = nullptr;
   defaultCALoaded = false;
   sslInitialized = false;
   free(defaultCertPath);
   free(defaultKeyPath);
   defaultCertPath = defaultKeyPath = nullptr;
   MXUser_ReleaseRecLock(sslStateLock);
   MXUser_DestroyRecLock(sslStateLock);
   sslStateLock = nullptr;
}

bool
SSL_IsInitialized(void)
{
   return sslInitialized;
}

SSLContext
SSL_DefaultContext(void)
{
   return defaultContext;
}

void
SSL_DestroyContext(SSLContext ctx)
{
   SSL_CTX_free(ctx);
}

int
SSL_LoadVerifyLocations(SSLContext ctx, const char *caFile, const char *caDir)
{
   return SSL_CTX_load_verify_locations(ctx != nullptr ? ctx : defaultContext, caFile, caDir);
}

void
SSL_GetDefaultServerCertPaths(char **certPath, char **keyPath)
{
   MXUser_AcquireRecLock(SSLStateLock());
   if (certPath != nullptr) {
      *certPath = Util_SafeStrdup(defaultCertPath);
   }
   if (keyPath != nullptr) {
      *keyPath = Util_SafeStrdup(defaultKeyPath);
   }
   MXUser_ReleaseRecLock(sslStateLock);
}

void
SSL_EnableFIPSMode(void)
{
   MXUser_AcquireRecLock(SSLStateLock());
   if (!fipsRequested && sslInitialized) {
      if (OSSL_PROVIDER_load(nullptr, "fips") == nullptr ||
          EVP_default_properties_enable_fips(nullptr, 1) != 1) {
         unsigned long err = ERR_peek_last_error();
         SSLLogErrors(5);
         Panic("SSL Error: FIPS_mode_set failed %lx.\n", err);
      }
   }
   fipsRequested = true;
   MXUser_ReleaseRecLock(sslStateLock);
}

bool
SSL_IsFIPSMode(void)
{
   return sslInitialized && EVP_default_properties_is_fips_enabled(nullptr) == 1;
}

bool
SSLIsStateLockHeld(void)
{
   return MXUser_IsCurThreadHoldingRecLock(SSLStateLock());
}

BIO *
SSLNewMemBio(const char *text, size_t length)
{
   BIO *bio = BIO_new(BIO_s_mem());
   if (bio == nullptr) {
      Log_Warning("Create BIO failed.\n");
      return nullptr;
   }
   if (text != nullptr && BIO_write(bio, text, (int)length) != (int)length) {
      Log_Warning("Unable to write to BIO.\n");
      BIO_free(bio);
      return nullptr;
   }
   return bio;
}

BIO *
SSL_NewFileBio(const char *utf8Path, const char *openMode)
{
   char *local = nullptr;
   size_t len = 0;
   if (!CodeSet_Utf8ToCurrent(utf8Path, strlen(utf8Path), &local, &len)) {
      /* No alternative path name exists on this platform. */
      return nullptr;
   }
   BIO *bio = BIO_new_file(local, openMode);
   free(local);
   return bio;
}

bool
SSLSetTrustedCerts(SSL *connection, SSLVerifyParam *param)
{
   X509_STORE *store = SSLNewStoreFromPEMs(param->trustedCerts, param->trustedCertCount);
   if (store == nullptr) {
      return false;
   }
   /* The list trusts for this connection only, never for the shared context. */
   SSL_set0_verify_cert_store(connection, store);
   return true;
}

/*
 * A store for one connection that trusts what the context's store trusts:
 * the certificates and CRLs it holds, its verification settings and, for
 * the default context, the default CA locations it looks certificates up
 * in. (A directory given to SSL_LoadVerifyLocations for another context is
 * looked up lazily and is not carried over.)
 */
static X509_STORE *
SSLCopyContextStore(SSLContext ctx)
{
   X509_STORE *from = SSL_CTX_get_cert_store(ctx);
   X509_STORE *store = X509_STORE_new();
   VERIFY(store != nullptr);
   if (ctx == defaultContext) {
      SSLAddDefaultCALocations(store);
   }
   if (from != nullptr) {
      X509_VERIFY_PARAM_set1(X509_STORE_get0_param(store), X509_STORE_get0_param(from));
      X509_STORE_lock(from);
      STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(from);
      for (int i = 0; i < sk_X509_OBJECT_num(objects); i++) {
         X509_OBJECT *obj = sk_X509_OBJECT_value(objects, i);
         if (X509_OBJECT_get_type(obj) == X509_LU_X509) {
            X509_STORE_add_cert(store, X509_OBJECT_get0_X509(obj));
         } else if (X509_OBJECT_get_type(obj) == X509_LU_CRL) {
            X509_STORE_add_crl(store, X509_OBJECT_get0_X509_CRL(obj));
         }
      }
      X509_STORE_unlock(from);
      ERR_clear_error();   /* duplicates the default locations also hold */
   }
   return store;
}

bool
SSLConnectInternal(SSLSock sock, SSLVerifyParam *param, const char *hostName, SSLContext ctx)
{
   VERIFY_BUG(37562, sslInitialized);
   SSLEnsureDefaultCALocations(ctx);
   sock->connection = SSL_new(ctx);
   if (sock->connection == nullptr) {
      return SSLSetupFail(sock, "Error creating sslCnx from ctx\n");
   }
   SSL_set_connect_state(sock->connection);
   if (hostName != nullptr && SSL_set_tlsext_host_name(sock->connection, hostName) != 1) {
      SSLLogErrors(3);
      Log_Warning("Cannot set SNI hostame \"%s\"\n", hostName);
      sock->failed = true;
      return false;
   }

   if (param == nullptr) {
      /*
       * No record: the peer is still checked, against the system trust
       * store and the host name. Without a host name there is nothing to
       * check the certificate against, so the connection fails closed.
       */
      if (hostName == nullptr || hostName[0] == '\0') {
         Log_Warning("SSL: no host name to verify the peer against; refusing the connection\n");
         sock->failed = true;
         return false;
      }
      param = &sock->ownParam;
      memset(param, 0, sizeof *param);
      snprintf(param->hostName, sizeof param->hostName, "%s", hostName);
      param->verifyMode = SSL_VERIFYMODE_CHAIN;
   }
   sock->verifyParam = param;
   param->stateBits = 0;
   if (param->trustedCerts != nullptr && !SSLSetTrustedCerts(sock->connection, param)) {
      sock->failed = true;
      return false;
   }
   if (param->crlCheck) {
      /* Revocation settings stay with this connection: give it its own store. */
      X509_STORE *store = nullptr;
      SSL_get0_verify_cert_store(sock->connection, &store);
      if (store == nullptr) {
         store = SSLCopyContextStore(ctx);
         SSL_set0_verify_cert_store(sock->connection, store);
      }
      SSLInstallRevocationCheck(store, param);
   }
   if (param->alpnProtocol[0] != '\0') {
      size_t len = strnlen(param->alpnProtocol, sizeof param->alpnProtocol);
      if (len > 20) {
         Log_Warning("SSL: ALPN too long, ignored");
      } else {
         /* Wire form in the connection's own buffer; the record stays reusable. */
         sock->alpn[0] = (unsigned char)len;
         memcpy(sock->alpn + 1, param->alpnProtocol, len);
         SSL_set_alpn_protos(sock->connection, sock->alpn, (unsigned int)len + 1);
      }
   }
   SSL_set_ex_data(sock->connection, SSL_GetVerifyParamIndex(), param);
   SSL_set_verify(sock->connection, SSL_VERIFY_PEER, SSLVerifyCb);

   if (!SSLSetSocketBio(sock->connection, sock->fd)) {
      SSLDetachVerifyParam(sock);
      return SSLSetupFail(sock, "Error setting fd for SSL connection\n");
   }
   return true;
}

/*
 * A handshake step that did not finish: 0 while the peer has yet to send
 * or take bytes, else the socket is failed and -1.
 */
static int
SSLHandshakeNotDone(SSLSock sock)
{
   if (sock->lastError == SSL_ERROR_WANT_READ || sock->lastError == SSL_ERROR_WANT_WRITE) {
      return 0;
   }
   sock->failed = true;
   SSLLogErrors(5);
   return -1;
}

int
SSL_TryCompleteConnect(SSLSock sock)
{
   ERR_clear_error();
   int ret = SSL_connect(sock->connection);
   sock->lastError = SSLHandleError(sock->connection, ret);
   if (sock->lastError == SSL_ERROR_NONE) {
      sock->encrypted = true;
      if (sock->verifyParam != nullptr &&
          sock->verifyParam->outcome == SSL_VERIFY_OUTCOME_UNVERIFIED) {
         char peer[SSL_VERIFY_HOSTNAME_SIZE];
         SSLPeerName(sock, sock->verifyParam->hostName, peer, sizeof peer);
         Log_Warning("SSL: accepting the certificate of %s without verification\n", peer);
      }
      SSLDetachVerifyParam(sock);
      return 1;
   }
   return SSLHandshakeNotDone(sock);
}

bool
SSL_ConnectAndVerifyWithContext(SSLSock sock, SSLVerifyParam *param, const char *hostName,
                                SSLContext ctx)
{
   bool ok = false;
   if (SSLConnectInternal(sock, param, hostName, ctx)) {
      time_t start = time(nullptr);
      int step;
      while ((step = SSL_TryCompleteConnect(sock)) == 0 && time(nullptr) - start < 120) {
         Util_Usleep(100 * 1000);
      }
      ok = step == 1;
      if (!ok) {
         SSLLogErrors(3);
         Log_Warning("SSL: connect failed (%d)\n", sock->lastError);
         sock->failed = true;
      }
   }
   SSLDetachVerifyParam(sock);
   return ok;
}

bool
SSL_ConnectAndVerify(SSLSock sock, SSLVerifyParam *param)
{
   return SSL_ConnectAndVerifyWithContext(sock, param, nullptr, SSL_DefaultContext());
}

bool
SSL_Connect(SSLSock sock)
{
   Log_Warning("SSL_Connect: SECURITY WARNING: Should use SSL_ConnectAndVerify instead\n");
   return SSL_ConnectAndVerify(sock, nullptr);
}

bool
SSLAcceptInternal(SSLSock sock, SSLContext ctx)
{
   if (ctx == defaultContext && !SSLLoadServerCert(ctx)) {
      sock->failed = true;
      return false;
   }
   SSLEnsureDefaultCALocations(ctx);
   sock->connection = SSL_new(ctx);
   if (sock->connection == nullptr) {
      return SSLSetupFail(sock, "Error Creating SSL connection structure\n");
   }
   SSL_set_accept_state(sock->connection);
   if (!SSLSetSocketBio(sock->connection, sock->fd)) {
      return SSLSetupFail(sock, "Error setting fd for SSL connection\n");
   }
   sock->encrypted = true;
   return true;
}

int
SSL_TryCompleteAccept(SSLSock sock)
{
   ERR_clear_error();
   int ret = SSL_accept(sock->connection);
   sock->lastError = SSL_get_error(sock->connection, ret);
   if (sock->lastError == SSL_ERROR_NONE) {
      return 1;
   }
   return SSLHandshakeNotDone(sock);
}

bool
SSL_AcceptWithContext(SSLSock sock, SSLContext ctx)
{
   if (!SSLAcceptInternal(sock, ctx)) {
      return false;
   }
   (void)SSL_TryCompleteAccept(sock);
   return true;
}

bool
SSL_Accept(SSLSock sock)
{
   return SSL_AcceptWithContext(sock, SSL_DefaultContext());
}

bool
SSL_CompleteAccept(SSLSock sock)
{
   if (sock->failed) {
      errno = EPERM;
      return false;
   }
   while (sock->lastError != SSL_ERROR_NONE) {
      if (sock->lastError != SSL_ERROR_WANT_READ && sock->lastError != SSL_ERROR_WANT_WRITE) {
         sock->failed = true;
         return false;
      }
      Util_Usleep(100 * 1000);
      ERR_clear_error();
      int ret = SSL_accept(sock->connection);
      sock->lastError = SSL_get_error(sock->connection, ret);
   }
   return true;
}
