/*
 * sslVerifyCommon.cpp --
 *
 *    Revocation checking for TLS client connections: for each certificate
 *    of the server's chain that is not a trust anchor, a CRL is fetched over
 *    plain HTTP from the certificate's distribution points, its signature
 *    checked and the certificate looked up in it. Nothing is decided here:
 *    every failure is handed to the connection's verify callback as a
 *    verification error, so the verification mode decides. Runs on the
 *    handshake's thread; CRLs are not kept.
 */
#include <string.h>
#include <strings.h>

#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "config.h"
#include "log.h"
#include "sslVerify.h"
#include "vm_assert.h"

namespace {

/* Connect and read together; an unreachable CRL server must not hang a handshake. */
const int kCRLTimeoutSeconds = 10;

/*
 * One GET straight to the distribution point: no proxy taken from the
 * environment (an empty proxy name means none) and no redirect followed,
 * so the CRL comes from the host the certificate names or not at all.
 */
X509_CRL *
SSLFetchCRL(const char *url, uint32_t limit)
{
   char *host = nullptr;
   char *port = nullptr;
   char *path = nullptr;
   int useSsl = 0;
   X509_CRL *crl = nullptr;

   if (!OSSL_HTTP_parse_url(url, &useSsl, nullptr, &host, &port, nullptr, &path, nullptr,
                            nullptr)) {
      ERR_clear_error();
      return nullptr;
   }
   OSSL_HTTP_REQ_CTX *rctx = OSSL_HTTP_open(host, port, "", nullptr, useSsl, nullptr, nullptr,
                                            nullptr, nullptr, 1024, kCRLTimeoutSeconds);
   if (rctx != nullptr &&
       OSSL_HTTP_set1_request(rctx, path, nullptr, nullptr, nullptr, nullptr, 1, limit,
                              kCRLTimeoutSeconds, 0)) {
      char *redirect = nullptr;
      BIO *resp = OSSL_HTTP_exchange(rctx, &redirect);
      OPENSSL_free(redirect);
      if (resp != nullptr) {
         crl = d2i_X509_CRL_bio(resp, nullptr);
         BIO_free_all(resp);   /* the response is the caller's */
      }
   }
   OSSL_HTTP_close(rctx, crl != nullptr);
   OPENSSL_free(host);
   OPENSSL_free(port);
   OPENSSL_free(path);
   ERR_clear_error();
   return crl;
}

/* The first CRL that one of the certificate's http distribution points yields. */
X509_CRL *
SSLFetchCertCRL(X509 *cert, uint32_t limit, bool *hasPoints)
{
   STACK_OF(DIST_POINT) *points =
      (STACK_OF(DIST_POINT) *)X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr);
   *hasPoints = points != nullptr;
   X509_CRL *crl = nullptr;
   for (int i = 0; points != nullptr && crl == nullptr && i < sk_DIST_POINT_num(points); i++) {
      DIST_POINT *dp = sk_DIST_POINT_value(points, i);
      if (dp->distpoint == nullptr || dp->distpoint->type != 0) {
         continue;
      }
      GENERAL_NAMES *names = dp->distpoint->name.fullname;
      for (int j = 0; crl == nullptr && j < sk_GENERAL_NAME_num(names); j++) {
         GENERAL_NAME *gn = sk_GENERAL_NAME_value(names, j);
         if (gn->type != GEN_URI) {
            continue;
         }
         const char *uri = (const char *)ASN1_STRING_get0_data(gn->d.uniformResourceIdentifier);
         if (strncmp(uri, "http://", 7) != 0) {
            Log_Warning("Illegal CRL Distribution Point URL: %s\n", uri);
            continue;
         }
         crl = SSLFetchCRL(uri, limit);
      }
   }
   sk_DIST_POINT_pop_free(points, DIST_POINT_free);
   return crl;
}

X509 *
SSLFindCRLIssuer(X509_STORE_CTX *ctx, const X509_NAME *issuer, X509_OBJECT **obj)
{
   *obj = X509_STORE_CTX_get_obj_by_subject(ctx, X509_LU_X509, issuer);
   if (*obj != nullptr) {
      return X509_OBJECT_get0_X509(*obj);
   }
   STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(ctx);
   VERIFY(chain != nullptr);
   for (int i = 0; i < sk_X509_num(chain); i++) {
      X509 *c = sk_X509_value(chain, i);
      if (X509_NAME_cmp(X509_get_subject_name(c), issuer) == 0) {
         return c;
      }
   }
   return nullptr;
}

SSLVerifyParam *
SSLParamOf(X509_STORE_CTX *ctx)
{
   SSL *ssl = (SSL *)X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx());
   VERIFY(ssl != nullptr);
   SSLVerifyParam *p = (SSLVerifyParam *)SSL_get_ex_data(ssl, SSL_GetVerifyParamIndex());
   VERIFY(p != nullptr);
   return p;
}

/* Critical CRL extensions other than the ones the CRL machinery interprets. */
bool
SSLCRLHasUnhandledCritical(const X509_CRL *crl)
{
   static const int handled[] = {
      NID_issuing_distribution_point, NID_delta_crl, NID_crl_number,
      NID_authority_key_identifier, NID_freshest_crl,
   };
   for (int i = 0; i < X509_CRL_get_ext_count(crl); i++) {
      X509_EXTENSION *ext = X509_CRL_get_ext(crl, i);
      if (!X509_EXTENSION_get_critical(ext)) {
         continue;
      }
      int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
      bool known = false;
      for (int h : handled) {
         known |= h == nid;
      }
      if (!known) {
         return true;
      }
   }
   return false;
}

} // namespace

bool
SSLReportStoreError(X509_STORE_CTX *ctx, int error)
{
   X509_STORE_CTX_set_error(ctx, error);
   X509_STORE_CTX_verify_cb cb = X509_STORE_CTX_get_verify_cb(ctx);
   return cb != nullptr && cb(0, ctx) == 1;
}

int
SSLCheckRevocation(X509_STORE_CTX *ctx)
{
   return SSLCheckCRLs(ctx, SSLParamOf(ctx));
}

int
SSLCheckCRLs(X509_STORE_CTX *ctx, SSLVerifyParam *p)
{
   STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(ctx);
   if (chain == nullptr) {
      return 1;
   }
   uint32_t limit = p->crlResponseLimit != 0 ? p->crlResponseLimit : SSL_CRL_DEFAULT_LIMIT;
   bool strict = p->crlMode == SSL_CRL_MODE_STRICT;

   for (int i = 0; i < sk_X509_num(chain); i++) {
      X509 *cert = sk_X509_value(chain, i);
      if (p->crlMode == SSL_CRL_MODE_OFF ||
          X509_check_trust(cert, X509_TRUST_DEFAULT, 0) == X509_TRUST_TRUSTED) {
         continue;
      }
      X509_STORE_CTX_set_current_cert(ctx, cert);
      X509_STORE_CTX_set_error_depth(ctx, i);
      bool hasPoints;
      X509_CRL *crl = SSLFetchCertCRL(cert, limit, &hasPoints);
      if (!hasPoints) {
         if (p->crlRequired && !SSLReportStoreError(ctx, X509_V_ERR_UNABLE_TO_GET_CRL)) {
            return 0;
         }
         continue;
      }
      if (crl == nullptr) {
         bool go = true;
         if (p->crlRequired) {
            go = SSLReportStoreError(ctx, X509_V_ERR_UNABLE_TO_GET_CRL);
         }
         if (strict) {
            go = SSLReportStoreError(ctx, X509_V_ERR_UNABLE_TO_GET_CRL);
         }
         if (!go) {
            return 0;
         }
         continue;
      }

      int error = 0;
      X509_OBJECT *obj = nullptr;
      const X509_NAME *issuerName = X509_CRL_get_issuer(crl);
      X509 *issuer = issuerName != nullptr ? SSLFindCRLIssuer(ctx, issuerName, &obj) : nullptr;
      if (issuer == nullptr) {
         error = X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER;
      } else if (X509_CRL_verify(crl, X509_get0_pubkey(issuer)) <= 0) {
         error = X509_V_ERR_CRL_SIGNATURE_FAILURE;
      }
      X509_OBJECT_free(obj);
      if (error != 0 && !SSLReportStoreError(ctx, error)) {
         X509_CRL_free(crl);
         return 0;
      }

      /*
       * The revocation test itself, as the library's own CRL step does it:
       * a CRL with a critical extension we do not understand cannot be
       * trusted to list every revocation, and a revoked certificate goes to
       * the callback too.
       */
      if (SSLCRLHasUnhandledCritical(crl) &&
          !SSLReportStoreError(ctx, X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION)) {
         X509_CRL_free(crl);
         return 0;
      }
      X509_REVOKED *revoked = nullptr;
      if (X509_CRL_get0_by_cert(crl, &revoked, cert) == 1 &&
          !SSLReportStoreError(ctx, X509_V_ERR_CERT_REVOKED)) {
         X509_CRL_free(crl);
         return 0;
      }
      X509_CRL_free(crl);
   }
   ERR_clear_error();
   return 1;
}

void
SSLInstallRevocationCheck(X509_STORE *store, SSLVerifyParam *p)
{
   X509_STORE_set_check_revocation(store, SSLCheckRevocation);
   if (!Config_NotSet("ssl.crl.required")) {
      p->crlRequired = Config_GetBool(false, "ssl.crl.required");
   }
   if (!Config_NotSet("ssl.crl.mode")) {
      char *mode = Config_GetString("default", "ssl.crl.mode");
      if (mode != nullptr && strcmp(mode, "off") == 0) {
         p->crlMode = SSL_CRL_MODE_OFF;
      } else if (mode != nullptr && strcmp(mode, "strict") == 0) {
         p->crlMode = SSL_CRL_MODE_STRICT;
      } else {
         p->crlMode = SSL_CRL_MODE_LENIENT;
      }
      free(mode);
   } else if (p->crlMode == SSL_CRL_MODE_NOT_SET) {
      p->crlMode = SSL_CRL_MODE_LENIENT;
   }
}
