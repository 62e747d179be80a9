/*
 * sslVerify.h --
 *
 *    Peer verification of TLS client handshakes: what the caller expects
 *    (host name, expected thumbprint, verification mode, extra trust and
 *    revocation settings) and what the verify callback found (peer
 *    thumbprint, outcome, problem text and bits), certificate thumbprints,
 *    problem reports, a common-name check and DER/PEM helpers.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ssl.h"

struct x509_st;
struct x509_store_ctx_st;
struct DynBuf;

typedef enum SSLThumbprintType {
   SSL_THUMBPRINT_SHA1 = 0,
   SSL_THUMBPRINT_SHA224 = 1,
   SSL_THUMBPRINT_SHA256 = 2,
   SSL_THUMBPRINT_SHA384 = 3,
   SSL_THUMBPRINT_SHA512 = 4,
} SSLThumbprintType;

typedef enum SSLVerifyMode {
   SSL_VERIFYMODE_THUMBPRINT_OR_CHAIN = 0,
   SSL_VERIFYMODE_NONE = 1,              /* accept always; the result says how */
   SSL_VERIFYMODE_THUMBPRINT = 2,
   SSL_VERIFYMODE_CHAIN = 3,
   SSL_VERIFYMODE_CHAIN_AND_THUMBPRINT = 4,
} SSLVerifyMode;

typedef enum SSLVerifyOutcome {
   SSL_VERIFY_OUTCOME_REJECTED = 1,
   SSL_VERIFY_OUTCOME_DISABLED = 2,
   SSL_VERIFY_OUTCOME_UNVERIFIED = 4,
   SSL_VERIFY_OUTCOME_THUMBPRINT = 8,
   SSL_VERIFY_OUTCOME_CHAIN = 16,
   SSL_VERIFY_OUTCOME_BOTH = 24,
} SSLVerifyOutcome;

typedef enum SSLCRLMode {
   SSL_CRL_MODE_NOT_SET = 0,
   SSL_CRL_MODE_OFF = 1,
   SSL_CRL_MODE_LENIENT = 2,
   SSL_CRL_MODE_STRICT = 3,
} SSLCRLMode;

typedef uint64_t SSLVerifyErrors;

#define SSL_VERIFY_ERR_SELF_SIGNED        0x1ull
#define SSL_VERIFY_ERR_HOSTNAME           0x2ull
#define SSL_VERIFY_ERR_INTERMEDIATE_USAGE 0x40ull
#define SSL_VERIFY_ERR_INTERMEDIATE_CA    0x2000ull
#define SSL_VERIFY_ERR_KEY_TYPE           0x2000000ull
#define SSL_VERIFY_ERR_INTERNAL           0x800000000ull
#define SSL_VERIFY_ERR_WEAK_KEY           0x1000000000ull
#define SSL_VERIFY_ERR_DIGEST             0x2000000000ull
#define SSL_VERIFY_ERR_VERSION            0x4000000000ull
#define SSL_VERIFY_ERR_USAGE              0x8000000000ull
#define SSL_VERIFY_ERR_UNSPECIFIED        0x8000000000000000ull

#define SSL_THUMBPRINT_SIZE 192
#define SSL_VERIFY_HOSTNAME_SIZE 512
#define SSL_VERIFY_PROBLEM_SIZE 512
#define SSL_CRL_DEFAULT_LIMIT 102400u

struct SSLVerifyParam {
   char hostName[SSL_VERIFY_HOSTNAME_SIZE];
   char expectedThumbprint[SSL_THUMBPRINT_SIZE];
   const char **trustedCerts;        /* PEM texts, optional */
   int trustedCertCount;
   bool crlCheck;
   bool crlRequired;
   uint32_t crlMode;                 /* SSLCRLMode */
   uint32_t crlResponseLimit;        /* 0: 102400 */
   uint32_t verifyMode;              /* SSLVerifyMode */
   uint32_t thumbprintType;          /* SSLThumbprintType, set by the callback */
   bool restrictSignatureAlgorithms;
   char alpnProtocol[23];            /* at most 20 characters */
   int allowedSignatures[10];        /* OpenSSL signature NIDs */
   int allowedSignatureCount;
   char peerThumbprint[SSL_THUMBPRINT_SIZE];
   bool trusted;
   uint32_t outcome;                 /* SSLVerifyOutcome */
   bool selfSigned;
   char problemText[SSL_VERIFY_PROBLEM_SIZE];
   SSLVerifyErrors problemBits;
   uint32_t stateBits;               /* private to the callback */
};

typedef struct SSLDERCert {
   uint64_t length;
   uint8_t *der;
   char *thumbprint;                 /* SHA-1, 192 bytes */
} SSLDERCert;

/* The chain-validation callback: (store context, certificate, client data) -> verdict. */
typedef int (*SSLChainValidationCallback)(struct x509_store_ctx_st *ctx, struct x509_st *cert,
                                          void *clientData);

typedef struct SSLChainValidationRecord {
   SSLChainValidationCallback callback;
   void *clientData;
   bool called;
   uint64_t errors;
} SSLChainValidationRecord;

#ifdef __cplusplus
extern "C" {
#endif

int SSLVerifyCb(int preverify, struct x509_store_ctx_st *ctx);
int SSL_VerifyCbHelper(struct x509_store_ctx_st *ctx, SSLVerifyParam *param);
void SSL_SetCertVerificationDisabled(int disabled);
int SSL_GetCertVerificationDisabled(void);
int SSL_GetVerifyParamIndex(void);
int SSLGetStoreExDataIndex(void);

bool SSL_GetDigestThumbprint(struct x509_st *cert, const char *digest, char *out,
                             size_t outSize);
bool SSL_GetCertThumbprint(struct x509_st *cert, char *out, size_t outSize);
bool SSL_GetContextCertThumbprint(SSLContext ctx, char *out, size_t outSize, uint32_t type);
bool SSLThumbprintTypeName(uint32_t type, char *out, size_t outSize);
bool SSLThumbprintTypeFromName(const char *name, uint32_t *type);
uint32_t SSLComputeMatchingThumbprint(struct x509_st *cert, const char *expected, char *out,
                                      size_t outSize);
bool SSLThumbprintsEqual(const char *a, const char *b);

SSLVerifyErrors SSL_CheckKeySizeAndAlgorithm(struct x509_st *cert, const char *hostName);
SSLVerifyErrors SSL_GetCertErrors(struct x509_store_ctx_st *ctx, struct x509_st *cert,
                                  const char *pemChain, const char *hostName,
                                  const char *expectedThumbprint);
void SSL_SetCertChainValidationCallback(SSLContext ctx, SSLChainValidationCallback cb,
                                        void *clientData);
bool SSL_CheckPeerCommonName(SSLSock sock, const char *hostName, bool allowSelfSigned);

SSLDERCert *SSL_GetDERCert(struct x509_st *cert);
SSLDERCert *SSL_CopyDERCert(const SSLDERCert *cert);
void SSL_FreeDERCert(SSLDERCert *cert);
bool SSL_DERCertToPEM(const uint8_t *der, size_t length, struct DynBuf *out);
/* Splits a PEM text into certificates; *list and *count receive heap texts. */
bool SSLSplitCertList(const char *text, char ***list, int *count);
void SSLFreeCertList(char **list, int count);

/* A store that trusts exactly these PEM certificates, or null (logged). */
struct x509_store_st *SSLNewStoreFromPEMs(const char *const *pems, int count);
void SSLAddDefaultCALocations(struct x509_store_st *store);

/* Revocation checking. */
struct x509_store_st;
void SSLInstallRevocationCheck(struct x509_store_st *store, SSLVerifyParam *param);
int SSLCheckRevocation(struct x509_store_ctx_st *ctx);
int SSLCheckCRLs(struct x509_store_ctx_st *ctx, SSLVerifyParam *param);
bool SSLReportStoreError(struct x509_store_ctx_st *ctx, int error);

#ifdef __cplusplus
}
#endif
