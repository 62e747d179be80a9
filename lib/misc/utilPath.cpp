/*
 * utilPath.cpp --
 *
 *    Path expansion ("~", "~user", "$VAR" with the PID and USER
 *    fallbacks), canonical paths, IP literal tests and in-place URI
 *    splitting with percent-decoding. Used by the log set-up, the
 *    preferences, the file library and the websocket connect. Only the
 *    "~" override is process-wide; it is set during start-up.
 */

#include "utilPath.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "log.h"
#include "posix.h"
#include "str.h"
#include "strutil.h"
#include "unicode.h"
#include "util.h"

// Limits the chunk array that Util_ExpandString keeps on its stack. A name that splits into 100
// chunks is still expanded; a 101st makes the call fail.
#define UTIL_EXPAND_MAX_CHUNKS 100

/* Set once during start-up; earlier copies are never freed. */
static char *utilExpandHome = NULL;

char *
Util_GetCanonicalPath(const char *path)
{
   return Posix_RealPath(path);
}


bool
Util_IsIPv4Literal(const char *str)
{
   struct in_addr addr;

   return str != NULL && inet_pton(AF_INET, str, &addr) == 1;
}


// Copies the text before the first "%" into buf and parses that, so "fe80::1%eth0" is tested as
// "fe80::1". An empty string, or one that starts with "%", fails in sscanf. The longest textual
// IPv6 address has 45 characters, so input cut off at 46 cannot pass by being shortened.
bool
Util_IsIPv6Literal(const char *str)
{
   char buf[47];
   struct in6_addr addr;

   /* A "%scope" suffix is allowed and ignored. */
   return str != NULL && sscanf(str, "%46[^%]", buf) == 1 &&
          inet_pton(AF_INET6, buf, &addr) == 1;
}


bool
Util_IsIPLiteral(const char *str)
{
   return Util_IsIPv4Literal(str) || Util_IsIPv6Literal(str);
}


// Stores a copy, so the caller keeps its own string. There is no lock around the pointer, so set
// it before other threads expand paths.
void
Util_SetExpandHome(const char *home)
{
   utilExpandHome = Util_SafeStrdup(home);
}


static bool
UtilIsNameChar(char c)
{
   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          (c >= '0' && c <= '9') || c == '_';
}


// One piece of the name being expanded. start points into the working copy and is not terminated
// at len, so use the two together. repl is a heap string that Util_ExpandString frees.
typedef struct UtilExpandChunk {
   const char *start;
   size_t len;
   char *repl; /* replacement text, or NULL to keep the chunk as written */
} UtilExpandChunk;


/* The chunk (a "~..." first chunk) after tilde expansion, or NULL to keep it. */
static char *
UtilExpandTilde(const char *chunk, size_t len)
{
   // The override comes first: once it is set, neither the passwd database nor HOME is consulted.
   if (utilExpandHome != NULL) {
      return strdup(utilExpandHome);
   }
   // A length above 1 means a user name follows the tilde: "~bob" looks up "bob". If the lookup
   // fails, the NULL result leaves "~bob" in the path as written.
   if (len > 1) {
      char *user = Util_SafeStrndup(chunk + 1, len - 1);
      struct passwd *pw = Posix_Getpwnam(user);
      char *home = NULL;

      if (pw == NULL) {
         Log_Info("Could not get passwd for user '%s'.\n", user);
      } else {
         if (pw->pw_dir == NULL) {
            Log_Info("Could not get home directory for user.\n");
         } else {
            // Copied before Posix_Endpwent, because pw_dir is a string of the passwd entry and not
            // the caller's to keep or free.
            home = strdup(pw->pw_dir);
         }
         Posix_Endpwent();
      }
      free(user);
      return home;
   } else {
      const char *home = Posix_Getenv("HOME");

      if (home == NULL) {
         Log_Info("Could not expand environment variable HOME.\n");
         return NULL;
      }
      return strdup(home);
   }
}


/* The value of "$name"; NULL only when out of memory. */
static char *
UtilExpandVariable(const char *name, const char *fileName)
{
   // The environment wins over the built-in names, so a variable that is really called PID or USER
   // hides the fallback.
   const char *value = Posix_Getenv(name);

   if (value != NULL) {
      return strdup(value);
   }
   if (strcasecmp(name, "PID") == 0) {
      char buf[100];

      Str_Snprintf(buf, sizeof buf, "%d", (int)getpid());
      return strdup(buf);
   }
   if (strcasecmp(name, "USER") == 0) {
      struct passwd *pw = Posix_Getpwuid(getuid());

      return strdup(pw != NULL && pw->pw_name != NULL ? pw->pw_name : "unknown");
   }
   Log_Info("Environment variable '%s' not defined in '%s'.\n", name, fileName);
   // An undefined variable becomes empty text and not a failure: "$NOPE/x" expands to "/x". It is
   // a heap copy because the caller frees whatever it gets.
   return strdup("");
}


// Cuts the name into chunks, finds replacements for the "~" and "$" chunks, then joins everything
// into one buffer. "~/log-$USER.txt" gives "~", "/log-", "$USER" and ".txt". Replacement text is
// not scanned again, so a "$" inside a variable's value stays literal. The caller frees the
// result; NULL means too many chunks or no memory.
char *
Util_ExpandString(const char *fileName)
{
   UtilExpandChunk chunks[UTIL_EXPAND_MAX_CHUNKS];
   size_t numChunks = 0;
   size_t total = 0;
   char *copy = Unicode_Duplicate(fileName);
   char *result = NULL;
   const char *p;

   // Nothing to expand, so the duplicate itself is the result and its ownership passes to the
   // caller.
   if (copy[0] != '~' && strchr(copy, '$') == NULL) {
      return copy;
   }

   for (p = copy; *p != '\0';) {
      const char *start = p;

      if (numChunks == UTIL_EXPAND_MAX_CHUNKS) {
         Log_Info("%s: Filename \"%s\" has too many chunks.\n", __FUNCTION__,
                  fileName);
         goto out;
      }
      if (*p == '$') {
         p++;
         while (UtilIsNameChar(*p)) {
            p++;
         }
      } else if (numChunks == 0 && *p == '~') {
         while (*p != '\0' && *p != '/') {
            p++;
         }
      } else {
         p++;
         while (*p != '\0' && *p != '$') {
            p++;
         }
      }
      chunks[numChunks].start = start;
      chunks[numChunks].len = (size_t)(p - start);
      chunks[numChunks].repl = NULL;
      numChunks++;
   }

   if (numChunks > 0 && chunks[0].start[0] == '~') {
      chunks[0].repl = UtilExpandTilde(chunks[0].start, chunks[0].len);
   }

   for (size_t i = 0; i < numChunks; i++) {
      UtilExpandChunk *c = &chunks[i];

      // A lone "$" has length 1 and is kept as written, so "a$-b" comes out unchanged.
      if (c->start[0] == '$' && c->len > 1) {
         char *name = Util_SafeStrndup(c->start + 1, c->len - 1);

         c->repl = UtilExpandVariable(name, fileName);
         free(name);
         if (c->repl == NULL) {
            Log_Info("%s: Cannot allocate memory to expand $ in \"%s\".\n",
                     __FUNCTION__, fileName);
            goto out;
         }
      }
   }

   for (size_t i = 0; i < numChunks; i++) {
      total += chunks[i].repl != NULL ? strlen(chunks[i].repl) : chunks[i].len;
   }
   result = (char *)malloc(total + 1);
   if (result == NULL) {
      Log_Info("%s: Cannot allocate memory for the expansion of \"%s\".\n",
               __FUNCTION__, fileName);
      goto out;
   } else {
      char *q = result;

      for (size_t i = 0; i < numChunks; i++) {
         const char *src = chunks[i].repl != NULL ? chunks[i].repl : chunks[i].start;
         size_t len = chunks[i].repl != NULL ? strlen(chunks[i].repl) : chunks[i].len;

         memcpy(q, src, len);
         q += len;
      }
      *q = '\0';
   }

// Success and failure both end here. Each repl was set to NULL when its chunk was recorded, so
// freeing is valid even if expansion stopped halfway.
out:
   for (size_t i = 0; i < numChunks; i++) {
      free(chunks[i].repl);
   }
   free(copy);
   return result;
}


// Takes over str, which must be a writable heap string: splitting writes terminators into it and
// UriParts_Destroy frees it. The other string fields will point into this buffer, so they must not
// be freed and die with it.
void
UriParts_Init(UriParts *parts, char *str)
{
   memset(parts, 0, sizeof *parts);
   parts->str = str;
}


void
UriParts_InitFromString(UriParts *parts, const char *str)
{
   UriParts_Init(parts, Util_SafeStrdup(str));
}


void
UriParts_Destroy(UriParts *parts)
{
   free(parts->str);
   memset(parts, 0, sizeof *parts);
}


// Cuts "user:password@host:port" in place and returns the port or NULL. "bob:pw@[::1]:80" gives
// user "bob", password "pw", host "::1" and port "80". Absent parts are left untouched, so parts
// must come zeroed from UriParts_Init.
char *
UriPartsSplitAuthority(char *str, UriParts *parts)
{
   // The last "@" separates the host, so an "@" inside the password stays part of it.
   char *at = strrchr(str, '@');
   char *host = str;
   char *colon;

   if (at != NULL) {
      *at = '\0';
      parts->user = str;
      colon = strchr(str, ':');
      if (colon != NULL) {
         *colon = '\0';
         parts->password = colon + 1;
      }
      host = at + 1;
   }

   // Brackets protect the colons of an IPv6 address from the port search below, which cuts at the
   // first colon. They count only if the text ends, or a colon follows, right after "]".
   if (host[0] == '[') {
      char *close = strchr(host, ']');

      if (close != NULL && (close[1] == '\0' || close[1] == ':')) {
         parts->host = host + 1;
         parts->hostIsBracketed = true;
         if (close[1] == ':') {
            parts->port = close[2] != '\0' ? close + 2 : NULL;
         }
         *close = '\0';
         return parts->port;
      }
   }

   parts->host = host;
   colon = strchr(host, ':');
   if (colon != NULL) {
      *colon = '\0';
      parts->port = colon + 1;
   }
   return parts->port;
}


void
UriParts_SplitAuthority(UriParts *parts)
{
   UriPartsSplitAuthority(parts->str, parts);
}


static bool
UriIsSchemeChar(char c)
{
   return isalnum((unsigned char)c) || c == '+' || c == '-' || c == '.';
}


void
UriParts_Split(UriParts *parts)
{
   char *s = parts->str;
   char *colon = strchr(s, ':');
   char *hash;
   char *question;

   if (colon != NULL) {
      const char *p = s;
      int32_t port;

      while (p < colon && UriIsSchemeChar(*p)) {
         p++;
      }
      /* "host:8080" is a host and port, not a scheme. */
      if (p == colon && !StrUtil_StrToInt(&port, colon + 1)) {
         parts->scheme = s;
         *colon = '\0';
         s = colon + 1;
      }
   }

   if (s[0] == '/' && s[1] == '/') {
      char *auth = s + 2;
      size_t n = strcspn(auth, "/?#");

      /* Shift the authority over the "//" so it can be terminated. */
      memmove(s, auth, n);
      // After the shift by two bytes the terminator falls inside the old "//authority" text,
      // before auth + n. The delimiter there survives, and the path keeps its leading "/".
      s[n] = '\0';
      UriPartsSplitAuthority(s, parts);
      s = auth + n;
   }

   // The fragment goes first because it may contain "?": in "p#b?c" the fragment is "b?c" and
   // there is no query.
   hash = strchr(s, '#');
   if (hash != NULL) {
      *hash = '\0';
      parts->fragment = hash + 1;
   }
   question = strchr(s, '?');
   if (question != NULL) {
      *question = '\0';
      parts->query = question + 1;
   }
   parts->path = s;
}




// Decodes in place, which works because three input bytes become one and out cannot overtake in.
// "a%2Fb" becomes "a/b" (2 * 16 + 15 = 47). Output is not decoded again, so "%2541" yields "%41".
// NULL, or text without "%", is accepted unchanged.
int
UriPartsUnescape(char *str)
{
   char *start;
   char *in;
   char *out;

   if (str == NULL || (start = strchr(str, '%')) == NULL) {
      return URIPARTS_UNESCAPE_OK;
   }
   for (in = out = start; *in != '\0';) {
      if (*in == '%') {
         int hi = StrUtil_HexDigitValue((unsigned char)in[1]);
         // in[2] is read only after in[1] proved to be a hex digit, so a "%" at the end of the
         // string does not read past the terminator.
         int lo = hi < 0 ? -1 : StrUtil_HexDigitValue((unsigned char)in[2]);

         if (lo < 0) {
            *out = '\0';
            return URIPARTS_UNESCAPE_BAD_ESCAPE;
         }
         if (hi == 0 && lo == 0) {
            *out = '\0';
            return URIPARTS_UNESCAPE_NUL;
         }
         *out++ = (char)(hi * 16 + lo);
         in += 3;
      } else {
         *out++ = *in++;
      }
   }
   *out = '\0';
   if (!Unicode_IsBufferValid(start, out - start, STRING_ENCODING_UTF8)) {
      return URIPARTS_UNESCAPE_BAD_UTF8;
   }
   return URIPARTS_UNESCAPE_OK;
}


// Splits before decoding, so an encoded delimiter such as "%2F" or "%40" cannot move a boundary.
// The query stays encoded for UriParts_ForEachQueryParam, and the fragment is not decoded either.
// On false some parts may already be decoded, and the buffer still needs UriParts_Destroy.
bool
UriParts_Parse(UriParts *parts)
{
   UriParts_Split(parts);
   if (UriPartsUnescape(parts->user) != 0 ||
       UriPartsUnescape(parts->password) != 0 ||
       UriPartsUnescape(parts->host) != 0 ||
       UriPartsUnescape(parts->port) != 0) {
      return false;
   }
   return UriPartsUnescape(parts->path) == 0;
}


// Passes each "key=value" pair to cb, decoded. "a=1&b" calls it with ("a", "1") and then ("b",
// NULL). Works on a copy that is freed at the end, so cb must copy what it wants to keep. A bad
// escape or a false from cb stops the walk; earlier pairs have then been delivered.
bool
UriParts_ForEachQueryParam(const char *query, UriPartsQueryParamFn cb, void *data)
{
   char *copy;
   char *p;
   bool ok = true;

   if (query == NULL) {
      return true;
   }
   copy = Util_SafeStrdup(query);
   for (p = copy;;) {
      char *amp = strchr(p, '&');
      char *eq;
      char *value = NULL;

      if (amp != NULL) {
         *amp = '\0';
      }
      // Cut at the first "=" and before decoding: "a=b=c" has the value "b=c", and an encoded
      // "%3D" or "%26" stays inside its key or value.
      eq = strchr(p, '=');
      if (eq != NULL) {
         *eq = '\0';
         value = eq + 1;
      }
      if (UriPartsUnescape(value) != 0 || UriPartsUnescape(p) != 0 ||
          !cb(p, value, data)) {
         ok = false;
         break;
      }
      if (amp == NULL) {
         break;
      }
      p = amp + 1;
   }
   free(copy);
   return ok;
}


// The comparison ignores case, and an unknown scheme gives NULL. scheme itself must not be NULL.
// The result is a string constant, so it must not be freed.
const char *
UriParts_DefaultPort(const char *scheme)
{
   static const struct {
      const char *scheme;
      const char *port;
   } defaultPorts[] = {
      { "ftp", "21" },
      { "ssh", "22" },
      { "telnet", "23" },
      { "http", "80" },
      { "https", "443" },
   };

   for (size_t i = 0; i < sizeof defaultPorts / sizeof defaultPorts[0]; i++) {
      if (strcasecmp(scheme, defaultPorts[i].scheme) == 0) {
         return defaultPorts[i].port;
      }
   }
   return NULL;
}
