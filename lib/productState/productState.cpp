/*
 * productState.cpp --
 *
 *    Process-wide product identity. Every slot starts empty and is filled
 *    at most once by compare-and-swap, so readers on any thread see either
 *    nothing (and answer the default) or the final value. Derived texts
 *    are cached the same way on first use.
 */

#include "productState.h"

#include <atomic>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "str.h"
#include "strutil.h"
#include "util.h"

// Holds the product's number, name, version, build number, capabilities and bundle identifier,
// plus an alternative name and product, and converts the main set to and from key=value text.
// ProductState_Set fills the slots, directly or through ProductState_Deserialize, and the getters
// read them or fall back to a default. Setting has to come before the first request for the build
// string, full version or version numbers, because those cache what they find and would keep the
// defaults. Strings returned by the getters stay owned by this module, while the text from
// ProductState_Serialize belongs to the caller.
#define PRODUCTSTATE_DEFAULT_NAME    "Nelvor Lumivex"
#define PRODUCTSTATE_DEFAULT_VERSION "12.0.4"

static std::atomic<uint32_t *> gProduct{nullptr};
static std::atomic<char *> gName{nullptr};
static std::atomic<char *> gVersion{nullptr};
static std::atomic<uint64_t *> gCapabilities{nullptr};
static std::atomic<char *> gBundleId{nullptr};
static std::atomic<char *> gAltName{nullptr};
static std::atomic<uint32_t *> gAltProduct{nullptr};
static std::atomic<char *> gAltVersion{nullptr};
static std::atomic<char *> gBuildString{nullptr};
static std::atomic<char *> gFullVersion{nullptr};
static std::atomic<unsigned *> gVersionNumbers{nullptr};
static std::atomic<uint32_t> gBuildNumber{0};
static bool gSetDone = false;   /* the whole set runs on one thread at start-up */


// Publishes a heap copy of a number, so that a null pointer can mean "not set" while 0 is still a
// value that can be stored.
template <typename T>
static void
ProductStateSetOnceValue(std::atomic<T *> &slot, T value)
{
   T *copy = (T *)Util_SafeMalloc(sizeof *copy);
   T *expected = nullptr;

   *copy = value;
   // The exchange succeeds only on an empty slot; a later value loses and its copy is freed here,
   // since no reader has seen it.
   if (!slot.compare_exchange_strong(expected, copy)) {
      free(copy);
   }
}


/* Installs a heap string (taking it) unless the slot is filled; returns the winner. */
static char *
ProductStateInstallString(std::atomic<char *> &slot, char *copy)
{
   char *expected = nullptr;

   // A failed exchange writes the pointer already in the slot into expected, so the caller gets
   // the winner's string and must not use its own copy again.
   if (!slot.compare_exchange_strong(expected, copy)) {
      free(copy);
      return expected;
   }
   return copy;
}


static void
ProductStateSetOnceString(std::atomic<char *> &slot, const char *value)
{
   if (value != NULL) {
      ProductStateInstallString(slot, Util_SafeStrdup(value));
   }
}


void
ProductState_Set(uint32_t product, const char *name, const char *version,
                 uint32_t buildNumber, uint64_t capabilities, const char *bundleIdentifier)
{
   // This guards the build number, whose plain store would overwrite an earlier value, and keeps a
   // later call from filling slots that the first one left empty with NULL.
   if (gSetDone) {
      return;
   }
   ProductStateSetOnceValue(gProduct, product);
   ProductStateSetOnceString(gName, name);
   ProductStateSetOnceString(gVersion, version);
   gBuildNumber.store(buildNumber);
   ProductStateSetOnceValue(gCapabilities, capabilities);
   ProductStateSetOnceString(gBundleId, bundleIdentifier);
   gSetDone = true;
}


uint32_t
ProductState_GetProduct(void)
{
   uint32_t *p = gProduct.load();

   // 0 counts as unset and reads as 1, so callers get a non-zero number.
   return p == NULL || *p == 0 ? 1 : *p;
}


// True when the product number shares at least one bit with the mask: product 4 matches 4 or 6 but
// not 1.
bool
ProductState_IsProduct(uint32_t mask)
{
   return (ProductState_GetProduct() & mask) != 0;
}


bool
ProductState_IsProduct4(void)
{
   return ProductState_IsProduct(4);
}


const char *
ProductState_GetName(void)
{
   char *n = gName.load();
   return n != NULL ? n : PRODUCTSTATE_DEFAULT_NAME;
}


const char *
ProductState_GetVersion(void)
{
   char *v = gVersion.load();
   return v != NULL ? v : PRODUCTSTATE_DEFAULT_VERSION;
}


uint32_t
ProductState_GetBuildNumber(void)
{
   return gBuildNumber.load();
}


uint64_t
ProductState_GetCapabilities(void)
{
   uint64_t *c = gCapabilities.load();
   return c != NULL ? *c : 0;
}


const char *
ProductState_GetBundleIdentifier(void)
{
   char *b = gBundleId.load();
   return b != NULL ? b : "";
}


const char *
ProductState_GetBuildString(void)
{
   char *s = gBuildString.load();

   if (s == NULL) {
      uint32_t n = ProductState_GetBuildNumber();
      // Zero is padded to five digits, giving "build-00000"; other numbers are printed as they
      // are, so 123 gives "build-123".
      s = n == 0 ? Str_SafeAsprintf(NULL, "build-%05u", n)
                 : Str_SafeAsprintf(NULL, "build-%u", n);
      s = ProductStateInstallString(gBuildString, s);
   }
   return s;
}


const char *
ProductState_GetFullVersion(void)
{
   char *s = gFullVersion.load();

   if (s == NULL) {
      // Building this also caches the build string, so both texts are fixed from here on: with
      // nothing set, "12.0.4 build-00000".
      s = Str_SafeAsprintf(NULL, "%s %s", ProductState_GetVersion(),
                           ProductState_GetBuildString());
      s = ProductStateInstallString(gFullVersion, s);
   }
   return s;
}


const char *
ProductState_GetBuildType(void)
{
   return "Release";
}


void
ProductState_GetVersionNumbers(unsigned int *major, unsigned int *minor,
                               unsigned int *patch)
{
   unsigned *v = gVersionNumbers.load();

   if (v == NULL) {
      // Zeroed memory supplies the parts that a short version lacks: "7" converts one number and
      // gives 7, 0, 0.
      unsigned *nums = (unsigned *)Util_SafeCalloc(3, sizeof *nums);
      const char *text = ProductState_GetVersion();
      if (strcmp(text, "e.x.p") == 0) {
         nums[0] = 12;
         nums[1] = 0;
         nums[2] = 4;
      } else if (sscanf(text, "%u.%u.%u", &nums[0], &nums[1], &nums[2]) < 1) {
         nums[0] = nums[1] = nums[2] = 0;
      }
      unsigned *expected = nullptr;
      // The array is filled before it is published, so another thread can't see half-parsed
      // numbers; a thread that loses the race uses the winner's array.
      if (gVersionNumbers.compare_exchange_strong(expected, nums)) {
         v = nums;
      } else {
         free(nums);
         v = expected;
      }
   }
   if (major != NULL) *major = v[0];
   if (minor != NULL) *minor = v[1];
   if (patch != NULL) *patch = v[2];
}


void
ProductState_SetAltName(const char *name)
{
   ProductStateSetOnceString(gAltName, name);
}


const char *
ProductState_GetAltName(void)
{
   char *n = gAltName.load();
   return n != NULL ? n : ProductState_GetName();
}


void
ProductState_SetAltProduct(uint32_t product, const char *version)
{
   ProductStateSetOnceValue(gAltProduct, product);
   ProductStateSetOnceString(gAltVersion, version);
}


void
ProductState_GetAltProduct(uint32_t *product, const char **version)
{
   uint32_t *p = gAltProduct.load();
   char *v = gAltVersion.load();

   if (product != NULL) {
      *product = p == NULL || *p == 0 ? 0 : ProductState_GetProduct();
   }
   if (version != NULL) {
      *version = v != NULL ? v : ProductState_GetVersion();
   }
}


/* Hash sign and semicolon become "#" and two upper-case hex digits. */
static char *
ProductStateEscape(const char *s)
{
   size_t n = strlen(s);
   char *out = (char *)Util_SafeMalloc(3 * n + 1);
   size_t o = 0;

   for (size_t i = 0; i < n; i++) {
      unsigned char c = (unsigned char)s[i];
      if (c == '#' || c == ';') {
         static const char hex[] = "0123456789ABCDEF";
         out[o++] = '#';
         // The high half of the byte comes first: ';' is 0x3B and becomes "#3B", '#' is 0x23 and
         // becomes "#23".
         out[o++] = hex[c >> 4];
         out[o++] = hex[c & 0xF];
      } else {
         out[o++] = (char)c;
      }
   }
   out[o] = '\0';
   return out;
}


static int
ProductStateHex(char c)
{
   if (c >= '0' && c <= '9') return c - '0';
   if (c >= 'a' && c <= 'f') return c - 'a' + 10;
   if (c >= 'A' && c <= 'F') return c - 'A' + 10;
   return -1;
}


static char *
ProductStateUnescape(const char *s)
{
   size_t n = strlen(s);
   char *out = (char *)Util_SafeMalloc(n + 1);
   size_t o = 0, i = 0;

   while (i < n) {
      if (s[i] != '#') {
         out[o++] = s[i++];
      } else if (i + 2 >= n) {
         /* Fewer than two bytes after the hash: the rest stays as it is. */
         while (i < n) {
            out[o++] = s[i++];
         }
      } else if (ProductStateHex(s[i + 1]) >= 0 && ProductStateHex(s[i + 2]) >= 0) {
         // Both digits are known to be valid here, so "#3B" gives 3 << 4 | 11 = 0x3B, a semicolon.
         out[o++] = (char)(ProductStateHex(s[i + 1]) << 4 | ProductStateHex(s[i + 2]));
         i += 3;
      } else {
         /* Not an escape: keep the hash and the byte after it. */
         out[o++] = s[i++];
         // This byte isn't examined again, even if it is a hash: "##3B" comes out unchanged.
         out[o++] = s[i++];
      }
   }
   out[o] = '\0';
   return out;
}


// Appends the chosen fields in a fixed order, however the flags are combined; no flags give an
// empty string. The caller frees the result.
char *
ProductState_Serialize(uint32_t flags)
{
   char *result = Util_SafeStrdup("");

   if (flags & PRODUCTSTATE_FLAG_PRODUCT) {
      StrUtil_SafeStrcatF(&result, "%s=%u;", "product", ProductState_GetProduct());
   }
   if (flags & PRODUCTSTATE_FLAG_NAME) {
      // A raw semicolon in the text would end the field early when ProductState_Deserialize splits
      // it, so texts are escaped; the numeric fields need no escaping.
      char *e = ProductStateEscape(ProductState_GetName());
      StrUtil_SafeStrcatF(&result, "%s=%s;", "name", e);
      free(e);
   }
   if (flags & PRODUCTSTATE_FLAG_VERSION) {
      char *e = ProductStateEscape(ProductState_GetVersion());
      StrUtil_SafeStrcatF(&result, "%s=%s;", "version", e);
      free(e);
   }
   if (flags & PRODUCTSTATE_FLAG_BUILDNUMBER) {
      StrUtil_SafeStrcatF(&result, "%s=%u;", "buildnumber", ProductState_GetBuildNumber());
   }
   if (flags & PRODUCTSTATE_FLAG_CAPABILITIES) {
      StrUtil_SafeStrcatF(&result, "%s=%" PRIu64 ";", "capabilities",
                          ProductState_GetCapabilities());
   }
   if (flags & PRODUCTSTATE_FLAG_BUNDLEIDENTIFIER) {
      char *e = ProductStateEscape(ProductState_GetBundleIdentifier());
      StrUtil_SafeStrcatF(&result, "%s=%s;", "bundleidentifier", e);
      free(e);
   }
   return result;
}


uint32_t
ProductState_Deserialize(const char *text)
{
   // Start from the current values, so that keys missing from the text, or refused, keep them when
   // the whole set is passed on.
   uint32_t product = ProductState_GetProduct();
   uint32_t buildNumber = ProductState_GetBuildNumber();
   uint64_t capabilities = ProductState_GetCapabilities();
   char *name = Util_SafeStrdup(ProductState_GetName());
   char *version = Util_SafeStrdup(ProductState_GetVersion());
   char *bundle = Util_SafeStrdup(ProductState_GetBundleIdentifier());
   uint32_t accepted = 0;
   unsigned int index = 0;
   char *item;

   while ((item = StrUtil_GetNextToken(&index, text, ";")) != NULL) {
      char *eq = strchr(item, '=');
      // Items without '=' or with nothing after it are skipped and not reported, so an empty
      // bundle identifier written by ProductState_Serialize doesn't show in the result.
      if (eq == NULL || eq[1] == '\0') {
         free(item);
         continue;
      }
      *eq = '\0';
      // Unescape only after splitting, so a decoded semicolon or equals sign can't be taken for a
      // separator.
      char *value = ProductStateUnescape(eq + 1);
      if (strcmp(item, "product") == 0) {
         int32_t v;
         // A value that doesn't parse keeps the current number and leaves its flag clear.
         if (StrUtil_StrToInt(&v, value)) {
            product = (uint32_t)v;
            accepted |= PRODUCTSTATE_FLAG_PRODUCT;
         }
      } else if (strcmp(item, "buildnumber") == 0) {
         int32_t v;
         if (StrUtil_StrToInt(&v, value)) {
            buildNumber = (uint32_t)v;
            accepted |= PRODUCTSTATE_FLAG_BUILDNUMBER;
         }
      } else if (strcmp(item, "capabilities") == 0) {
         int64_t v;
         if (StrUtil_StrToInt64(&v, value)) {
            capabilities = (uint64_t)v;
            accepted |= PRODUCTSTATE_FLAG_CAPABILITIES;
         }
      } else if (strcmp(item, "name") == 0) {
         free(name);
         name = Util_SafeStrdup(value);
         accepted |= PRODUCTSTATE_FLAG_NAME;
      } else if (strcmp(item, "version") == 0) {
         free(version);
         version = Util_SafeStrdup(value);
         accepted |= PRODUCTSTATE_FLAG_VERSION;
      } else if (strcmp(item, "bundleidentifier") == 0) {
         free(bundle);
         bundle = Util_SafeStrdup(value);
         accepted |= PRODUCTSTATE_FLAG_BUNDLEIDENTIFIER;
      }
      free(value);
      free(item);
   }
   // Called even when nothing was accepted, which fixes the current values, defaults included. If
   // the set was already done this changes nothing, yet the flags returned still tell which keys
   // were parsed.
   ProductState_Set(product, name, version, buildNumber, capabilities, bundle);
   free(name);
   free(version);
   free(bundle);
   return accepted;
}
