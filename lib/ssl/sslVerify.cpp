/*
 * sslVerify.cpp --
 *
 *    Decides whether the server certificate of a TLS client handshake is
 *    accepted, by the caller's SSLVerifyParam: thumbprint pinning, chain
 *    and host-name checks, and the verification mode that combines them.
 *    Also certificate thumbprints, problem reports for chain-validation
 *    callbacks, the common-name check and DER/PEM helpers. The verify
 *    callback runs on the thread that drives the handshake.
 */
#include <string.h>
#include <strings.h>

#include <mutex>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "dynbuf.h"
#include "log.h"
#include "sslInt.h"
#include "sslVerify.h"
#include "util.h"
#include "vm_assert.h"

namespace {

/* State bits kept between the callback's invocations for one handshake. */
enum {
   // Each passed check sets its bit, and STATE_CHAIN_OK, which comes to 0x1B1, holds the bits that
   // must all be set before the chain counts as trusted. STATE_HOST and STATE_THUMBPRINT stay out
   // of it, because the verification mode decides whether they matter. STATE_PREPARED just marks
   // that SSLVerifyPrepare has run.
   STATE_NO_ERROR = 0x01,
   STATE_HOST = 0x04,
   STATE_THUMBPRINT = 0x08,
   STATE_VERSION = 0x10,
   STATE_USAGE = 0x20,
   STATE_PREPARED = 0x40,
   STATE_SIGNATURE = 0x80,
   STATE_CHECKED = 0x100,
   STATE_CHAIN_OK = STATE_NO_ERROR | STATE_VERSION | STATE_USAGE | STATE_SIGNATURE | STATE_CHECKED,
};

// 47 characters long, so the first problem's own text begins at offset 51, after the
// four-character separator.
const char kProblemHeader[] = "The remote host certificate has these problems:";

// Process-wide switch with different effects on the two verification paths. SSL_VerifyCbHelper
// consults it after the mode's rule has already failed, so the problems stay recorded.
// SSL_GetCertErrors returns 0 on it before running any check.
int verificationDisabled;

// Guards both indexes below, which stay -1 until SSLAllocIndexes runs. Read them through
// SSL_GetVerifyParamIndex and SSLGetStoreExDataIndex, which make sure of that.
std::once_flag indexOnce;
int verifyParamIndex = -1;
int storeIndex = -1;

// Runs when an X509_STORE is destroyed and releases a chain record still attached to it. Records
// must therefore come from the malloc family, and a slot already cleared gives free a null
// pointer, which it ignores.
void
SSLExDataFreeCB(void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *)
{
   free(ptr);
}

void
SSLAllocIndexes()
{
   std::call_once(indexOnce, [] {
      // No free callback is registered here, so destroying an SSL does not release its
      // SSLVerifyParam; whoever attached it keeps ownership. The store index differs: there the
      // store owns the record.
      verifyParamIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
      storeIndex = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_X509_STORE, 0, nullptr, nullptr,
                                           nullptr, SSLExDataFreeCB);
      VERIFY(verifyParamIndex >= 0 && storeIndex >= 0);
   });
}

/* The problem bit of an OpenSSL verification error, for the leaf or the chain. */
uint64_t
SSLVerifyErrorBit(int code, bool leaf)
{
   // For most groups the leaf bit is the chain bit shifted left by 20, for example 0x80 for the
   // chain and 0x8000000 for the leaf. Codes 34 and 36 use a pair that does not follow this
   // pattern, and codes 17, 18 and 50 give the same bit at either position. Code 50 has its own
   // case, so it never reaches the range test under default.
   switch (code) {
   case 0:
      return 0;
   case 2: case 19: case 20:
      return leaf ? 0x8000000ull : 0x80ull;
   case 3: case 5: case 33:
      return leaf ? 0x10000000ull : 0x100ull;
   case 4: case 6: case 7: case 8: case 21: case 22: case 32: case 35: case 39:
      return leaf ? 0x2000000ull : 0x20ull;
   case 9: case 10: case 11: case 12:
      return leaf ? 0x400000ull : 0x4ull;
   case 13: case 14: case 15: case 16: case 24: case 26: case 29: case 30: case 31:
   case 37: case 38: case 40:
      return leaf ? 0x4000000ull : 0x40ull;
   case 17: case 50:
      return 0x800000000ull;
   case 18:
      return 0x1ull;
   case 23:
      return leaf ? 0x1000000ull : 0x10ull;
   case 25:
      return leaf ? 0x20000000ull : 0x200ull;
   case 27: case 28:
      return leaf ? 0x40000000ull : 0x400ull;
   case 34: case 36:
      return leaf ? 0x10000000000ull : 0x200000ull;
   default:
      if (code >= 41 && code <= 94) {
         return 0;
      }
      return SSL_VERIFY_ERR_UNSPECIFIED;
   }
}

/* Appends one problem to the record's text within 511 characters; the bit always counts. */
void
SSLVerifyAddProblem(SSLVerifyParam *p, const char *text, uint64_t bit)
{
   // Set before any length test, so a problem whose text no longer fits is still present in the
   // bit mask.
   p->problemBits |= bit;
   const size_t max = sizeof p->problemText - 1;
   size_t len = strnlen(p->problemText, sizeof p->problemText);
   // An empty text means this is the first problem, so the header goes in first. SSLVerifyPrepare
   // must have cleared the buffer beforehand, or old text would be extended.
   if (len == 0) {
      memcpy(p->problemText, kProblemHeader, sizeof kProblemHeader);
      len = sizeof kProblemHeader - 1;
   }
   if (len >= max - 1) {
      return;
   }
   size_t room = max - len;
   char *end = p->problemText + len;
   // The separator is written only if at least one character of text can follow it. After the
   // header, room is 511 - 47 = 464, and 460 remain once the separator is in. The four bytes are
   // copied without a terminator, which the last statement of the function supplies.
   if (room >= 5) {
      memcpy(end, "\n\n* ", 4);
      end += 4;
      room -= 4;
   }
   // Truncates the text to the space left. Since room excludes the final byte of the buffer,
   // writing the terminator at end[n] stays in bounds even when the text fills it.
   size_t n = strnlen(text, room);
   memcpy(end, text, n);
   end[n] = '\0';
}

// Prefers element 0 of the built chain, which is the leaf, and falls back to the certificate under
// verification when no chain exists yet. The pointer is borrowed from the context and must not be
// freed.
X509 *
SSLLeafOf(X509_STORE_CTX *ctx)
{
   STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(ctx);
   if (chain != nullptr && sk_X509_num(chain) > 0) {
      return sk_X509_value(chain, 0);
   }
   return X509_STORE_CTX_get0_cert(ctx);
}

bool
SSLHasServerAuthUsage(X509 *cert)
{
   // OpenSSL returns UINT32_MAX when the certificate has no extended key usage extension. That
   // places no restriction on its use, so it counts as allowing server authentication.
   uint32_t eku = X509_get_extended_key_usage(cert);
   return eku == UINT32_MAX || (eku & XKU_SSL_SERVER) != 0;
}

// Tries the name as a DNS host first and then as a textual IP address, so callers need not know
// which they hold. Both OpenSSL calls can return negative values on error; comparing with 1 treats
// those as no match.
bool
SSLHostMatches(X509 *cert, const char *host)
{
   size_t len = strnlen(host, SSL_VERIFY_HOSTNAME_SIZE);
   return X509_check_host(cert, host, len, 0, nullptr) == 1 ||
          X509_check_ip_asc(cert, host, 0) == 1;
}

// Runs once per SSLVerifyParam, on the first callback invocation, and does the checks that depend
// on the leaf alone. It resets the results and the problem text, so running it again later would
// wipe errors already collected. STATE_PREPARED prevents that.
void
SSLVerifyPrepare(X509_STORE_CTX *ctx, SSLVerifyParam *p)
{
   p->stateBits |= STATE_PREPARED;
   X509 *leaf = SSLLeafOf(ctx);
   VERIFY(leaf != nullptr);
   // The digest is chosen from the length of the expected thumbprint, so the later comparison is
   // between like kinds. With nothing expected, the SHA-1 thumbprint is still stored for the
   // caller to read.
   p->thumbprintType = SSLComputeMatchingThumbprint(leaf, p->expectedThumbprint,
                                                    p->peerThumbprint, sizeof p->peerThumbprint);
   p->trusted = false;
   p->outcome = SSL_VERIFY_OUTCOME_REJECTED;
   // Compares subject and issuer names only; no signature is checked for this flag.
   p->selfSigned = X509_NAME_cmp(X509_get_subject_name(leaf), X509_get_issuer_name(leaf)) == 0;
   // Must come before the checks below, which append to this text and add to these bits.
   p->problemText[0] = '\0';
   p->problemBits = 0;

   if (p->hostName[0] != '\0') {
      if (SSLHostMatches(leaf, p->hostName)) {
         p->stateBits |= STATE_HOST;
      } else {
         SSLVerifyAddProblem(p, "Host name does not match the subject name(s) in certificate.",
                             SSL_VERIFY_ERR_HOSTNAME);
      }
   }
   // The test for an empty expectation is needed because SSLThumbprintsEqual would call two empty
   // strings equal.
   if (p->expectedThumbprint[0] != '\0' &&
       SSLThumbprintsEqual(p->expectedThumbprint, p->peerThumbprint)) {
      p->stateBits |= STATE_THUMBPRINT;
   }
   // Assumes an error-free chain for now. SSL_VerifyCbHelper clears the bit at the first error
   // OpenSSL reports, and nothing sets it again afterwards.
   p->stateBits |= STATE_NO_ERROR;
   if (X509_get_version(leaf) == X509_VERSION_3) {
      p->stateBits |= STATE_VERSION;
   } else {
      SSLVerifyAddProblem(p, "Certificate with insecure version less than 3",
                          SSL_VERIFY_ERR_VERSION);
   }
   // Key usage matters only in modes where the chain can lead to acceptance. The other modes get
   // the bit unconditionally, so that STATE_CHAIN_OK can still be reached.
   uint32_t mode = p->verifyMode;
   if (mode == SSL_VERIFYMODE_THUMBPRINT_OR_CHAIN || mode == SSL_VERIFYMODE_CHAIN ||
       mode == SSL_VERIFYMODE_CHAIN_AND_THUMBPRINT) {
      if (SSLHasServerAuthUsage(leaf)) {
         p->stateBits |= STATE_USAGE;
      } else {
         SSLVerifyAddProblem(p, "Invalid certificate usage. Non server auth key usage.",
                             SSL_VERIFY_ERR_USAGE);
      }
   } else {
      p->stateBits |= STATE_USAGE;
   }
   if (p->restrictSignatureAlgorithms && p->allowedSignatureCount > 0) {
      int nid = X509_get_signature_nid(leaf);
      // Caps the loop at ten entries, whatever count the caller supplied. Only the leaf's
      // signature algorithm is compared, and a mismatch leaves the bit clear without adding a
      // problem text.
      int count = p->allowedSignatureCount < 10 ? p->allowedSignatureCount : 10;
      for (int i = 0; i < count; i++) {
         if (p->allowedSignatures[i] == nid) {
            p->stateBits |= STATE_SIGNATURE;
         }
      }
   } else {
      p->stateBits |= STATE_SIGNATURE;
   }
   p->stateBits |= STATE_CHECKED;
}

/* Records one chain error of the recording pass and lets the walk go on to the next. */
int
SSLRecordChainErrorCb(int ok, X509_STORE_CTX *ctx)
{
   int err = X509_STORE_CTX_get_error(ctx);
   if (!ok && err != X509_V_OK) {
      SSLVerifyParam *p = (SSLVerifyParam *)X509_STORE_CTX_get_app_data(ctx);
      const char *text = X509_verify_cert_error_string(err);
      // SSL_VerifyCbHelper has already added the error that stopped the handshake's walk, so this
      // keeps it from being listed twice. An error repeated at several depths is likewise listed
      // once.
      if (strstr(p->problemText, text) == nullptr) {
         SSLVerifyAddProblem(p, text, SSLVerifyErrorBit(err, X509_STORE_CTX_get_error_depth(ctx) == 0));
      }
   }
   // Returning 1 makes OpenSSL carry on past the error. That affects no decision, since the result
   // of this walk is discarded.
   return 1;
}

/*
 * The handshake's verification stops at its first error, so an untrusted
 * certificate that has also expired would be reported as untrusted alone.
 * Walks the same chain once more against the same trusted certificates,
 * without revocation fetches, only to name every problem it has.
 */
void
SSLRecordAllChainErrors(X509_STORE_CTX *ctx, SSLVerifyParam *p)
{
   X509_STORE *from = X509_STORE_CTX_get0_store(ctx);
   X509 *cert = X509_STORE_CTX_get0_cert(ctx);
   if (from == nullptr || cert == nullptr) {
      return;
   }
   X509_STORE *store = X509_STORE_new();
   X509_STORE_CTX *walk = X509_STORE_CTX_new();
   if (store != nullptr && walk != nullptr) {
      // Returns a new stack holding its own references, hence the sk_X509_pop_free afterwards. The
      // temporary store takes a reference to each certificate it accepts, so they outlive the
      // stack.
      STACK_OF(X509) *trusted = X509_STORE_get1_all_certs(from);
      for (int i = 0; trusted != nullptr && i < sk_X509_num(trusted); i++) {
         X509_STORE_add_cert(store, sk_X509_value(trusted, i));
      }
      sk_X509_pop_free(trusted, X509_free);
      if (X509_STORE_CTX_init(walk, store, cert, X509_STORE_CTX_get0_untrusted(ctx)) == 1) {
         X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(walk);
         // Copies the handshake's purpose, flags, depth and time settings, so the second walk
         // judges by the same rules. The CRL flags are cleared after the copy, because the copy
         // would bring them back, and the temporary store holds certificates but no CRLs.
         X509_VERIFY_PARAM_set1(param, X509_STORE_CTX_get0_param(ctx));
         X509_VERIFY_PARAM_clear_flags(param, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
         // Callback and application data go on the temporary context, not on the handshake's, and
         // must be set before X509_verify_cert starts invoking the callback.
         X509_STORE_CTX_set_verify_cb(walk, SSLRecordChainErrorCb);
         X509_STORE_CTX_set_app_data(walk, p);
         X509_verify_cert(walk);
      }
   }
   // The context refers to the store without owning it, so it is freed first. Both calls accept
   // null, which covers a failed allocation above.
   X509_STORE_CTX_free(walk);
   X509_STORE_free(store);
   // The second walk and the certificate loading may leave entries in the thread's OpenSSL error
   // queue, where later TLS calls on this thread could mistake them for their own.
   ERR_clear_error();
}

} // namespace

int
SSL_GetVerifyParamIndex(void)
{
   SSLAllocIndexes();
   return verifyParamIndex;
}

int
SSLGetStoreExDataIndex(void)
{
   SSLAllocIndexes();
   return storeIndex;
}

void
SSL_SetCertVerificationDisabled(int disabled)
{
   verificationDisabled = disabled;
}

int
SSL_GetCertVerificationDisabled(void)
{
   return verificationDisabled;
}

// Ignores OpenSSL's preverify argument; SSL_VerifyCbHelper reads the error from the context
// instead. The SSLVerifyParam must be attached to the SSL under SSL_GetVerifyParamIndex before the
// handshake starts, or VERIFY fails.
int
SSLVerifyCb(int, X509_STORE_CTX *ctx)
{
   SSL *ssl = (SSL *)X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx());
   VERIFY(ssl != nullptr);
   SSLVerifyParam *p = (SSLVerifyParam *)SSL_get_ex_data(ssl, SSL_GetVerifyParamIndex());
   VERIFY(p != nullptr);
   return SSL_VerifyCbHelper(ctx, p);
}

// OpenSSL may call this several times in one handshake, and each call decides afresh from the
// accumulated state bits. Returning 1 lets verification continue and 0 ends it. A rejected
// certificate keeps its problem text and bits for the caller, while an accepted one has them
// cleared.
int
SSL_VerifyCbHelper(X509_STORE_CTX *ctx, SSLVerifyParam *p)
{
   if ((p->stateBits & STATE_PREPARED) == 0) {
      SSLVerifyPrepare(ctx, p);
   }
   // Entered for the first error only, because the bit is cleared inside. The extra walk that
   // names all the problems therefore happens at most once per SSLVerifyParam.
   if (p->stateBits & STATE_NO_ERROR) {
      int err = X509_STORE_CTX_get_error(ctx);
      if (err != X509_V_OK) {
         SSLVerifyAddProblem(p, X509_verify_cert_error_string(err), SSLVerifyErrorBit(err, true));
         p->stateBits &= ~STATE_NO_ERROR;
         SSLRecordAllChainErrors(ctx, p);
      }
   }

   bool host = (p->stateBits & STATE_HOST) != 0;
   bool thumb = (p->stateBits & STATE_THUMBPRINT) != 0;
   uint32_t mode = p->verifyMode;
   bool trusted;
   uint32_t outcome = 0;

   // With a trusted chain the mode still demands its own evidence: the host name for a chain
   // match, the pin for a thumbprint match, or both. For example, SSL_VERIFYMODE_CHAIN with a
   // wrong host name leaves outcome at 0, so the result is trusted but rejected. An unknown mode
   // also leaves it at 0.
   if ((p->stateBits & STATE_CHAIN_OK) == STATE_CHAIN_OK) {
      trusted = true;
      switch (mode) {
      case SSL_VERIFYMODE_CHAIN:
         outcome = host ? SSL_VERIFY_OUTCOME_CHAIN : 0;
         break;
      case SSL_VERIFYMODE_CHAIN_AND_THUMBPRINT:
         outcome = host && thumb ? SSL_VERIFY_OUTCOME_BOTH : 0;
         break;
      case SSL_VERIFYMODE_THUMBPRINT:
         outcome = thumb ? SSL_VERIFY_OUTCOME_THUMBPRINT : 0;
         break;
      case SSL_VERIFYMODE_THUMBPRINT_OR_CHAIN:
      case SSL_VERIFYMODE_NONE:
         // The pin is tested first, so when pin and host both match, the outcome is reported as a
         // thumbprint match.
         outcome = thumb ? SSL_VERIFY_OUTCOME_THUMBPRINT : host ? SSL_VERIFY_OUTCOME_CHAIN : 0;
         break;
      default:
         break;
      }
   } else {
      trusted = false;
      // Without a trusted chain only a matching pin can help. A self-signed certificate with the
      // expected thumbprint passes in SSL_VERIFYMODE_THUMBPRINT whatever its signature algorithm,
      // but in the two mixed modes only if STATE_SIGNATURE is set. SSL_VERIFYMODE_CHAIN and
      // SSL_VERIFYMODE_CHAIN_AND_THUMBPRINT get no outcome here.
      if (mode == SSL_VERIFYMODE_THUMBPRINT ||
          ((mode == SSL_VERIFYMODE_THUMBPRINT_OR_CHAIN || mode == SSL_VERIFYMODE_NONE) &&
           (p->stateBits & STATE_SIGNATURE))) {
         outcome = thumb ? SSL_VERIFY_OUTCOME_THUMBPRINT : 0;
      }
   }

   if (outcome != 0) {
      p->trusted = trusted;
      p->outcome = outcome;
      ERR_clear_error();
      p->problemText[0] = '\0';
      p->problemBits = 0;
      return 1;
   }

   // Records whether the chain itself held, independently of the outcome, so a caller can tell a
   // bad chain from a missing host or pin match.
   p->trusted = trusted;
   p->outcome = SSL_VERIFY_OUTCOME_REJECTED;
   ERR_clear_error();
   // This mode lets the connection proceed, but with an outcome of its own and with the problems
   // kept, so the caller can see that nothing was confirmed.
   if (mode == SSL_VERIFYMODE_NONE) {
      p->outcome = SSL_VERIFY_OUTCOME_UNVERIFIED;
      return 1;
   }
   if (!verificationDisabled) {
      return 0;
   }
   Log_Info("%s: Certificate verification is disabled, so connection will proceed despite "
            "the error\n", "SSL_VerifyCbHelper");
   p->outcome = SSL_VERIFY_OUTCOME_DISABLED;
   return 1;
}

/*
 * Thumbprints.
 */

bool
SSLThumbprintsEqual(const char *a, const char *b)
{
   // Ignores the case of the hex digits, but the colons must be in the same places. Strings of
   // different length differ at the shorter one's terminator.
   return strncasecmp(a, b, SSL_THUMBPRINT_SIZE) == 0;
}

bool
SSL_GetDigestThumbprint(X509 *cert, const char *digest, char *out, size_t outSize)
{
   const EVP_MD *md = EVP_get_digestbyname(digest);
   if (md == nullptr) {
      Log_Info("SSL Error(%ld): EVP_get_digestbyname failed for %s\n",
               (long)ERR_peek_last_error(), digest);
      return false;
   }
   // Each digest byte takes two hex digits plus a colon, and the last byte's spare place holds the
   // terminator. SHA-1 has 20 bytes, so it needs 60: 59 characters and a NUL.
   VERIFY(outSize >= 3 * (size_t)EVP_MD_get_size(md));
   // Holds the result of whichever digest was requested, despite its name.
   unsigned char md5[EVP_MAX_MD_SIZE];
   unsigned int n = 0;
   if (!X509_digest(cert, md, md5, &n)) {
      Log_Info("SSL Error(%ld): x509_digest failed: No more memory?\n",
               (long)ERR_peek_last_error());
      return false;
   }
   static const char hex[] = "0123456789ABCDEF";
   // Zeroing the whole buffer also supplies the terminator, since the loop below writes none.
   memset(out, 0, outSize);
   char *o = out;
   for (unsigned int i = 0; i < n; i++) {
      if (i > 0) {
         *o++ = ':';
      }
      *o++ = hex[md5[i] >> 4];
      *o++ = hex[md5[i] & 0xF];
   }
   return true;
}

bool
SSL_GetCertThumbprint(X509 *cert, char *out, size_t outSize)
{
   return SSL_GetDigestThumbprint(cert, "sha1", out, outSize);
}

namespace {

/* Digest names by SSLThumbprintType. */
const char *const kThumbprintDigests[] = {"sha1", "sha224", "sha256", "sha384", "sha512"};

} // namespace

bool
SSLThumbprintTypeName(uint32_t type, char *out, size_t outSize)
{
   const auto &names = kThumbprintDigests;
   // The longest name needs 7 bytes with its terminator, so 16 leaves room to spare.
   VERIFY(outSize >= 16);
   if (type >= ARRAYSIZE(names)) {
      Log_Info("SSL Error: Invalid thumbprint type:%d\n", (int)type);
      return false;
   }
   memcpy(out, names[type], strlen(names[type]) + 1);
   return true;
}

bool
SSLThumbprintTypeFromName(const char *name, uint32_t *type)
{
   const auto &names = kThumbprintDigests;
   for (uint32_t i = 0; i < ARRAYSIZE(names); i++) {
      if (strcmp(name, names[i]) == 0) {
         *type = i;
         return true;
      }
   }
   Log_Info("SSL Error: Invalid digest name: [%s]\n", name);
   return false;
}

// Returns false for an unknown type or a context without a certificate. The certificate is
// borrowed from the context and so is not freed.
bool
SSL_GetContextCertThumbprint(SSLContext ctx, char *out, size_t outSize, uint32_t type)
{
   char name[16];
   if (!SSLThumbprintTypeName(type, name, sizeof name)) {
      return false;
   }
   X509 *cert = SSL_CTX_get0_certificate(ctx);
   if (cert == nullptr) {
      return false;
   }
   return SSL_GetDigestThumbprint(cert, name, out, outSize);
}

uint32_t
SSLComputeMatchingThumbprint(X509 *cert, const char *expected, char *out, size_t outSize)
{
   uint32_t type;
   // An n-byte digest prints as 3n - 1 characters: 28 bytes give 83, 32 give 95, 48 give 143 and
   // 64 give 191. Any other length, including an empty string, falls back to SHA-1.
   // SSLVerifyPrepare and SSL_GetCertErrors rely on this to compute a thumbprint comparable with
   // the expected one.
   switch (strnlen(expected, SSL_THUMBPRINT_SIZE)) {
   case 83:
      type = SSL_THUMBPRINT_SHA224;
      break;
   case 95:
      type = SSL_THUMBPRINT_SHA256;
      break;
   case 143:
      type = SSL_THUMBPRINT_SHA384;
      break;
   case 191:
      type = SSL_THUMBPRINT_SHA512;
      break;
   default:
      type = SSL_THUMBPRINT_SHA1;
      break;
   }
   char name[16];
   VERIFY(SSLThumbprintTypeName(type, name, sizeof name));
   VERIFY(SSL_GetDigestThumbprint(cert, name, out, outSize));
   return type;
}

/*
 * Certificate problem reports.
 */

SSLVerifyErrors
SSL_CheckKeySizeAndAlgorithm(X509 *cert, const char *hostName)
{
   EVP_PKEY *key = X509_get0_pubkey(cert);
   if (key == nullptr) {
      Log_Warning("%s: Failed to get EVP_PKEY from X509 cert for '%s'.\n",
                  "SSL_CheckKeySizeAndAlgorithm", hostName);
      return SSL_VERIFY_ERR_INTERNAL;
   }
   SSLVerifyErrors errors = 0;
   int bits = EVP_PKEY_get_bits(key);
   int id = EVP_PKEY_get_base_id(key);
   if (id == EVP_PKEY_RSA || id == EVP_PKEY_DSA) {
      if (bits < 2048) {
         Log_Warning("%s: Certificate for '%s' uses weak RSA/DSA pkey (length=%d)\n",
                     "SSL_CheckKeySizeAndAlgorithm", hostName, bits);
         errors |= SSL_VERIFY_ERR_WEAK_KEY;
      }
   } else if (id == EVP_PKEY_EC) {
      if (bits < 224) {
         Log_Warning("%s: Certificate for '%s' uses weak ECC pkey (length=%d)\n",
                     "SSL_CheckKeySizeAndAlgorithm", hostName, bits);
         errors |= SSL_VERIFY_ERR_WEAK_KEY;
      }
   } else {
      Log_Warning("%s: Certificate for '%s' uses unsafe signature algorithm (NID=%d)\n",
                  "SSL_CheckKeySizeAndAlgorithm", hostName, id);
      errors |= SSL_VERIFY_ERR_KEY_TYPE;
   }
   static const int allowed[] = {
      NID_sha224WithRSAEncryption, NID_sha256WithRSAEncryption, NID_sha384WithRSAEncryption,
      NID_sha512WithRSAEncryption, NID_ecdsa_with_SHA224, NID_ecdsa_with_SHA256,
      NID_ecdsa_with_SHA384, NID_ecdsa_with_SHA512, NID_dsa_with_SHA224, NID_dsa_with_SHA256,
   };
   // This is the algorithm the issuer used to sign the certificate, which is independent of the
   // certificate's own key type tested above.
   int sig = X509_get_signature_nid(cert);
   bool ok = false;
   for (int nid : allowed) {
      ok |= nid == sig;
   }
   if (!ok) {
      Log_Warning("%s: Certificate for '%s' uses unsafe digest algorithm (NID=%d)\n",
                  "SSL_CheckKeySizeAndAlgorithm", hostName, sig);
      errors |= SSL_VERIFY_ERR_DIGEST;
   }
   return errors;
}

namespace {

// Verifies the certificate a second time, with the PEM certificates as the trusted set and the
// handshake's chain as untrusted intermediates. No callback is installed, so the walk stops at the
// first error and at most one problem is reported.
SSLVerifyErrors
SSLVerifyCertChainString(const char *pemChain, X509 *cert, X509_STORE_CTX *ctx)
{
   char **list = nullptr;
   int count = 0;
   if (!SSLSplitCertList(pemChain, &list, &count)) {
      Log_Info("SSL: Failed to split certificate string.\n");
      return SSL_VERIFY_ERR_INTERNAL;
   }
   X509_STORE *store = SSLNewStoreFromPEMs(list, count);
   // The store now holds parsed certificates, so the PEM strings can go whether or not building it
   // succeeded.
   SSLFreeCertList(list, count);
   if (store == nullptr) {
      return SSL_VERIFY_ERR_INTERNAL;
   }
   // Starts as an internal error so that a failed allocation or initialisation is reported as a
   // problem; it drops to 0 only once verification can really run.
   SSLVerifyErrors bits = SSL_VERIFY_ERR_INTERNAL;
   X509_STORE_CTX *vctx = X509_STORE_CTX_new();
   if (vctx != nullptr &&
       X509_STORE_CTX_init(vctx, store, cert, X509_STORE_CTX_get0_chain(ctx)) == 1) {
      bits = 0;
      if (X509_verify_cert(vctx) != 1) {
         int err = X509_STORE_CTX_get_error(vctx);
         bits = SSLVerifyErrorBit(err, X509_STORE_CTX_get_error_depth(vctx) == 0);
      }
   }
   X509_STORE_CTX_free(vctx);
   X509_STORE_free(store);
   return bits;
}

SSLChainValidationRecord *
SSLGetChainRecord(X509_STORE *store)
{
   return (SSLChainValidationRecord *)X509_STORE_get_ex_data(store, SSLGetStoreExDataIndex());
}

void
SSLDetachChainRecord(X509_STORE *store)
{
   SSLChainValidationRecord *rec = SSLGetChainRecord(store);
   if (rec != nullptr) {
      // Clears the slot before freeing, otherwise SSLExDataFreeCB would free the same record again
      // when the store is destroyed.
      X509_STORE_set_ex_data(store, SSLGetStoreExDataIndex(), nullptr);
      free(rec);
   }
}

// Gathers OpenSSL's errors in the record and calls the user's callback once, whose return value
// becomes the verdict. OpenSSL checks from the root down, so success at depth 0 comes last, when
// the record holds the errors seen so far.
int
SSLChainValidationCb(int preverify, X509_STORE_CTX *ctx)
{
   X509_VERIFY_PARAM *vp = X509_STORE_CTX_get0_param(ctx);
   // With policy checking, OpenSSL can also invoke the callback with a preverify value of 2, which
   // the tests below do not distinguish.
   VERIFY((X509_VERIFY_PARAM_get_flags(vp) & X509_V_FLAG_POLICY_CHECK) == 0);
   X509_STORE *store = X509_STORE_CTX_get0_store(ctx);
   SSLChainValidationRecord *rec = SSLGetChainRecord(store);
   if (rec == nullptr) {
      return 1;
   }
   int depth = X509_STORE_CTX_get_error_depth(ctx);
   int err = X509_STORE_CTX_get_error(ctx);
   if (preverify == 1 && depth != 0) {
      return 1;
   }
   if (preverify == 0) {
      rec->errors |= SSLVerifyErrorBit(err, depth == 0);
      // The error has been saved in the record, so the context is reset to let the walk continue.
      // An unverifiable leaf signature does not return here but goes on to the user's callback at
      // once.
      X509_STORE_CTX_set_error(ctx, X509_V_OK);
      if (err != X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE) {
         return 1;
      }
   }
   if (rec->called) {
      return 1;
   }
   // Set before the call, so a nested invocation that finds the same record does not run the
   // callback again.
   rec->called = true;
   int verdict = rec->callback(ctx, X509_STORE_CTX_get0_cert(ctx), rec->clientData);
   // The callback may have called SSL_GetCertErrors, which can detach and free the record. The
   // stored pointer is therefore compared first, and rec is not dereferenced after the callback
   // returns.
   if (SSLGetChainRecord(store) == rec) {
      SSLDetachChainRecord(store);
   }
   return verdict;
}

} // namespace

// Meant to be called from inside the chain validation callback, while the record is still attached
// to the store; otherwise the VERIFY below fails. Returns 0 for no problems, or a mask of
// everything found. Early returns leave the record in place, and SSLChainValidationCb then
// detaches it.
SSLVerifyErrors
SSL_GetCertErrors(X509_STORE_CTX *ctx, X509 *cert, const char *pemChain, const char *hostName,
                  const char *expectedThumbprint)
{
   X509_STORE *store = X509_STORE_CTX_get0_store(ctx);
   SSLChainValidationRecord *rec = SSLGetChainRecord(store);
   VERIFY(rec != nullptr);
   if (cert == nullptr || hostName == nullptr) {
      Log_Info("%s: Invalid parameter.\n", "SSL_GetCertErrors");
      return SSL_VERIFY_ERR_UNSPECIFIED;
   }
   if (verificationDisabled) {
      return 0;
   }
   // A matching pin settles the matter before any other check, so the errors gathered in the
   // record are not reported in that case.
   if (expectedThumbprint != nullptr && expectedThumbprint[0] != '\0') {
      char thumb[SSL_THUMBPRINT_SIZE];
      SSLComputeMatchingThumbprint(cert, expectedThumbprint, thumb, sizeof thumb);
      if (SSLThumbprintsEqual(thumb, expectedThumbprint)) {
         return 0;
      }
   }

   SSLVerifyErrors bits = 0;
   long version = X509_get_version(cert);
   if (version != X509_VERSION_3) {
      // The encoded version counts from zero, so version 3 is stored as 2; the message prints both
      // forms.
      Log_Warning("%s: X509 certificate for '%s' has version %ld (0x%lx)\n", "SSL_GetCertErrors",
                  hostName, version + 1, version);
      bits |= SSL_VERIFY_ERR_VERSION;
   }
   bits |= SSL_CheckKeySizeAndAlgorithm(cert, hostName);
   if (X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0) {
      bits |= SSL_VERIFY_ERR_SELF_SIGNED;
   }
   STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(ctx);
   int n = chain != nullptr ? sk_X509_num(chain) : 0;
   // Visits intermediates only, skipping the leaf at index 0 and the last element. A chain of four
   // has indexes 1 and 2 checked, and a chain of two has none.
   for (int i = 1; i < n - 1; i++) {
      X509 *mid = sk_X509_value(chain, i);
      if ((X509_get_extension_flags(mid) & EXFLAG_CA) == 0) {
         bits |= SSL_VERIFY_ERR_INTERMEDIATE_CA;
      }
      // The extension flag must be tested first, since X509_get_key_usage returns all bits set
      // when the extension is absent, and the mask test alone would then pass.
      if ((X509_get_extension_flags(mid) & EXFLAG_KUSAGE) == 0 ||
          (X509_get_key_usage(mid) & KU_KEY_CERT_SIGN) == 0) {
         bits |= SSL_VERIFY_ERR_INTERMEDIATE_USAGE;
      }
   }
   if (!SSLHasServerAuthUsage(cert)) {
      bits |= SSL_VERIFY_ERR_USAGE;
   }
   if (!SSLHostMatches(cert, hostName)) {
      bits |= SSL_VERIFY_ERR_HOSTNAME;
   }
   // With a PEM chain supplied, its own verification result replaces the errors recorded during
   // the handshake, which are not merged in.
   if (pemChain != nullptr) {
      return bits | SSLVerifyCertChainString(pemChain, cert, ctx);
   }
   if (rec->errors != 0) {
      Log_Info("%s: OpenSSL internal validation failed! state->errors is %lu\n",
               "SSL_GetCertErrors", (unsigned long)rec->errors);
      bits |= rec->errors;
   }
   SSLDetachChainRecord(store);
   return bits;
}

// Replaces any callback set earlier on this context's store. The callback must not be null, since
// it is invoked without a test, and the client data is passed through without being freed here.
void
SSL_SetCertChainValidationCallback(SSLContext ctx, SSLChainValidationCallback cb, void *cd)
{
   X509_STORE *store = SSL_CTX_get_cert_store(ctx);
   SSLAddDefaultCALocations(store);
   SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, SSLChainValidationCb);
   SSLChainValidationRecord *rec =
      (SSLChainValidationRecord *)Util_SafeCalloc(1, sizeof *rec);
   rec->callback = cb;
   rec->clientData = cd;
   // Storing a new value in the slot does not free the old one, so a previous record has to be
   // detached first.
   SSLDetachChainRecord(store);
   X509_STORE_set_ex_data(store, SSLGetStoreExDataIndex(), rec);
}

// Requires an acceptable verification result and then an exact, case-insensitive match with the
// first common name in the subject. Wildcards and subject alternative names are not considered.
bool
SSL_CheckPeerCommonName(SSLSock sock, const char *hostName, bool allowSelfSigned)
{
   SSL *ssl = sock->connection;
   if (ssl == nullptr) {
      return false;
   }
   long result = SSL_get_verify_result(ssl);
   if (result != X509_V_OK) {
      bool selfSigned = result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
                        result == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
      if (!allowSelfSigned || !selfSigned) {
         Log_Warning("SSL: Peer certificate does not verify (%d)\n", (int)result);
         return false;
      }
      Log_Warning("SSL: Self signed certificate in chain\n");
   }
   // OpenSSL also reports X509_V_OK when the peer sent no certificate, so the result above is not
   // enough and the null test is needed. The call returns a reference that must be released below.
   X509 *peer = SSL_get1_peer_certificate(ssl);
   if (peer == nullptr) {
      Log_Warning("SSL: Could not get the peer certificate\n");
      return false;
   }
   bool ok = false;
   X509_NAME *subject = X509_get_subject_name(peer);
   int idx = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
   if (idx < 0) {
      Log_Warning("SSL: common name not found in peer certificate\n");
   } else {
      ASN1_STRING *cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, idx));
      const char *text = (const char *)ASN1_STRING_get0_data(cn);
      unsigned int len = (unsigned int)ASN1_STRING_length(cn);
      // A common name with a NUL inside would compare as its shorter prefix. For instance, a name
      // whose first part equals the host, followed by NUL and more text, has a strlen below its
      // stored length and is refused.
      if (strlen(text) != len) {
         Log_Warning("SSL: Peer certificate with embedded NUL in the CN rejected: CN is \"%s\", "
                     "but length is %u\n", text, len);
      } else if (hostName != nullptr && strcasecmp(text, hostName) == 0) {
         ok = true;
      } else {
         Log_Warning("SSL: Peer common name does not match host (%s != %s)!\n", text,
                     hostName != nullptr ? hostName : "<NULL>");
      }
   }
   X509_free(peer);
   return ok;
}

/*
 * DER and PEM.
 */

SSLDERCert *
SSL_GetDERCert(X509 *cert)
{
   SSLDERCert *rec = (SSLDERCert *)Util_SafeCalloc(1, sizeof *rec);
   unsigned char *der = nullptr;
   int len = i2d_X509(cert, &der);
   if (len > 0) {
      rec->length = (uint64_t)len;
      // The encoding is copied out of OpenSSL's allocation into an ordinary one, because
      // SSL_FreeDERCert uses free rather than OPENSSL_free.
      rec->der = (uint8_t *)Util_SafeMalloc((size_t)len);
      memcpy(rec->der, der, (size_t)len);
      OPENSSL_free(der);
   }
   rec->thumbprint = (char *)Util_SafeCalloc(1, SSL_THUMBPRINT_SIZE);
   if (!SSL_GetCertThumbprint(cert, rec->thumbprint, SSL_THUMBPRINT_SIZE)) {
      Log_Info("%s: SSL_GetCertThumbprint failed.\n", "SSL_GetDERCert");
      SSL_FreeDERCert(rec);
      return nullptr;
   }
   return rec;
}

// Makes a deep copy that is freed separately from the source. A source thumbprint must point to a
// full SSL_THUMBPRINT_SIZE buffer, since that many bytes are copied regardless of the string's
// length.
SSLDERCert *
SSL_CopyDERCert(const SSLDERCert *cert)
{
   SSLDERCert *rec = (SSLDERCert *)Util_SafeCalloc(1, sizeof *rec);
   rec->length = cert->length;
   if (cert->length != 0) {
      rec->der = (uint8_t *)Util_SafeMalloc(cert->length);
      memcpy(rec->der, cert->der, cert->length);
   }
   rec->thumbprint = (char *)Util_SafeCalloc(1, SSL_THUMBPRINT_SIZE);
   if (cert->thumbprint != nullptr) {
      memcpy(rec->thumbprint, cert->thumbprint, SSL_THUMBPRINT_SIZE);
   }
   return rec;
}

void
SSL_FreeDERCert(SSLDERCert *cert)
{
   if (cert == nullptr) {
      return;
   }
   free(cert->der);
   free(cert->thumbprint);
   free(cert);
}

bool
SSL_DERCertToPEM(const uint8_t *der, size_t length, DynBuf *out)
{
   // d2i_X509 advances the pointer it is given, so it works on a copy.
   const unsigned char *p = der;
   X509 *cert = d2i_X509(nullptr, &p, (long)length);
   if (cert == nullptr) {
      Log_Info("SSL Error: %lu. Unable to decode DER Cert to PEM Cert.\n", ERR_get_error());
      return false;
   }
   bool ok = false;
   BIO *bio = BIO_new(BIO_s_mem());
   if (bio == nullptr) {
      Log_Info("SSL Error: Unable to create memory BIO\n");
   } else if (!PEM_write_bio_X509(bio, cert)) {
      Log_Info("SSL Error: Unable to write certificate\n");
   } else {
      char *data;
      // The returned data belongs to the BIO and has no terminating NUL, so the length must be
      // used and the BIO kept alive until after the append.
      long n = BIO_get_mem_data(bio, &data);
      ok = DynBuf_Append(out, data, (size_t)n);
      if (!ok) {
         Log_Info("DynBuf Error: Unable to append to the buffer\n");
      }
   }
   BIO_free(bio);
   X509_free(cert);
   return ok;
}

// Cuts out each block from its BEGIN marker through its END marker and ignores text in between.
// The outputs are written only on success, and the caller then frees the list with
// SSLFreeCertList. Text without a BEGIN marker succeeds with a null list and a count of 0.
bool
SSLSplitCertList(const char *text, char ***listOut, int *countOut)
{
   static const char begin[] = "-----BEGIN CERTIFICATE-----";
   static const char end[] = "-----END CERTIFICATE-----";
   const int maxCerts = 200;
   char **list = nullptr;
   int count = 0;
   const char *p = text;

   while ((p = strstr(p, begin)) != nullptr) {
      // Hitting the limit is not a failure: the first 200 certificates are returned and the rest
      // are ignored.
      if (count == maxCerts) {
         Log_Info("%s: Maximum certificate count (%d) reached; not parsing further "
                  "certificates\n", "SSLSplitCertList", maxCerts);
         break;
      }
      const char *e = strstr(p, end);
      if (e == nullptr) {
         Log_Info("%s: Unmatched BEGIN CERTIFICATE while parsing certificate list\n",
                  "SSLSplitCertList");
         SSLFreeCertList(list, count);
         return false;
      }
      e += sizeof end - 1;
      size_t len = (size_t)(e - p);
      char **grown = (char **)realloc(list, (count + 1) * sizeof *list);
      // Two extra bytes hold the newline added after the END marker and the terminator.
      char *cert = (char *)malloc(len + 2);
      if (grown == nullptr || cert == nullptr) {
         Log_Info("%s: Failed to allocate memory\n", "SSLSplitCertList");
         free(cert);
         // After a successful realloc the old pointer is no longer valid, so the grown array has
         // to be freed; if realloc failed, the old array is still the owner of the strings.
         SSLFreeCertList(grown != nullptr ? grown : list, count);
         return false;
      }
      list = grown;
      memcpy(cert, p, len);
      cert[len] = '\n';
      cert[len + 1] = '\0';
      list[count++] = cert;
      p = e;
   }
   *listOut = list;
   *countOut = count;
   return true;
}

// Accepts the null list with count 0 that SSLSplitCertList can produce.
void
SSLFreeCertList(char **list, int count)
{
   for (int i = 0; i < count; i++) {
      free(list[i]);
   }
   free(list);
}

// Builds a store from the entries that can be parsed. An unreadable one is logged and skipped, so
// the result may hold fewer certificates than count, or none. Null is returned only if the store
// or a BIO cannot be created.
X509_STORE *
SSLNewStoreFromPEMs(const char *const *pems, int count)
{
   X509_STORE *store = X509_STORE_new();
   if (store == nullptr) {
      return nullptr;
   }
   for (int i = 0; i < count; i++) {
      // The BIO reads straight from the string without copying it, so the string must stay alive
      // until BIO_free.
      BIO *bio = BIO_new_mem_buf(pems[i], (int)strlen(pems[i]) + 1);
      if (bio == nullptr) {
         Log_Info("SSL: Failed to create BIO.\n");
         ERR_print_errors_cb([](const char *str, size_t, void *) {
            Log_Info("SSL: %s\n", str);
            return 1;
         }, nullptr);
         X509_STORE_free(store);
         return nullptr;
      }
      X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
      BIO_free(bio);
      if (cert == nullptr) {
         Log_Info("SSL: Invalid certificate in list (%d).\n", i);
         continue;
      }
      if (X509_STORE_add_cert(store, cert) != 1) {
         Log_Info("SSL: Failed to add cert (%d) to store.", i);
      }
      // The store keeps a reference of its own, so the one from parsing is dropped here whether or
      // not the add worked.
      X509_free(cert);
   }
   // Skipped entries leave parse errors in the thread's queue, which later OpenSSL calls should
   // not come across.
   ERR_clear_error();
   return store;
}

void
SSLAddDefaultCALocations(X509_STORE *store)
{
   // The store owns both lookups. Directories are searched by subject hash when an issuer is
   // needed, while the bundle files are loaded immediately.
   X509_LOOKUP *dir = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
   X509_LOOKUP *file = X509_STORE_add_lookup(store, X509_LOOKUP_file());
   VERIFY(dir != nullptr && file != nullptr);
   /* Missing locations are not an error. */
   X509_LOOKUP_add_dir(dir, "/etc/ssl/certs", X509_FILETYPE_PEM);
   X509_LOOKUP_load_file(file, "/etc/ssl/certs/ca-certificates.crt", X509_FILETYPE_PEM);
   X509_LOOKUP_add_dir(dir, "/etc/pki/tls", X509_FILETYPE_PEM);
   X509_LOOKUP_load_file(file, "/etc/pki/tls/certs/ca-bundle.crt", X509_FILETYPE_PEM);
   X509_LOOKUP_load_file(file, "/etc/pki/tls/cert.pem", X509_FILETYPE_PEM);
   // Locations absent on this system leave errors in the queue, and they must not surface in a
   // later TLS call.
   ERR_clear_error();
}
