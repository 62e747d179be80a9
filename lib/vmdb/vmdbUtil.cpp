/*
 * vmdbUtil.cpp --
 *
 *    VMDB path utilities and the result-code texts. Pure functions on
 *    NUL-terminated strings; callable from any thread. Each builder works
 *    in a local buffer first, so an output buffer may also be an input.
 */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "str.h"
#include "vmdbUtil.h"

namespace {

// Pairs one result code with the fixed text that Vmdb_GetErrorText returns for it.
struct VmdbErrorText {
   VmdbError code;
   const char *text;
};

// The table is searched from the top and the order has no meaning, but a code must appear only
// once, as the first match wins. Numbers without an entry, such as -25 and -59, get the fallback
// text.
constexpr VmdbErrorText kErrorTexts[] = {
   {2, "Schema path not found"},
   {1, "False"},
   {0, "OK"},
   {-1, "VMDB failure"},
   {-2, "Schema path not found"},
   {-3, "Not implemented"},
   {-4, "Illegal operation occurred at the root node"},
   {-5, "File or directory already exists"},
   {-6, "Invalid argument"},
   {-7, "Not enough memory"},
   {-8, "Already subscribed"},
   {-9, "Invalid pointer"},
   {-10, "Invalid type"},
   {-11, "Type mismatch"},
   {-12, "The master of a snapshot has changed"},
   {-13, "Schema mismatch"},
   {-14, "Pipe connection has been broken"},
   {-15, "Not a local path"},
   {-16, "Invalid path"},
   {-17, "Nested cross reference"},
   {-18, "Null cross reference"},
   {-19, "A one-of constraint has been violated"},
   {-20, "Stale data"},
   {-21, "Transaction is already in progress"},
   {-22, "Circular cross reference"},
   {-23, "The supplied buffer is too small"},
   {-24, "Not in transaction"},
   {-26, "Pipe: Would block"},
   {-27, "Pipe: End of message"},
   {-28, "Pipe: Bad version"},
   {-29, "Pipe: Bad token"},
   {-30, "Cannot commit across distributed paths"},
   {-31, "Pipe: Write failed"},
   {-32, "Pipe: Read failed"},
   {-33, "Pipe: Read error"},
   {-34, "VMDB: Null poll"},
   {-35, "VMDB: Null"},
   {-36, "VMDB: Not null"},
   {-37, "No permission to perform this operation"},
   {-38, "Invalid subject SID"},
   {-39, "Invalid object SID"},
   {-40, "A needed callback function was not provided"},
   {-41, "The operation has timed out"},
   {-42, "The provided shared memory was not formatted"},
   {-43, "Operation inconsistent with current state"},
   {-44, "Message"},
   {-45, "Failed to connect to peer process"},
   {-46, "Failed to launch peer process"},
   {-47, "No security sub-policy for the given path"},
   {-48, "Operation canceled"},
   {-49, "Method called from the wrong process"},
   {-50, "The requested operation is already in progress"},
   {-51, "Cannot find a valid peer process to connect to"},
   {-52, "Bad subscription path or no longer subscribed"},
   {-53, "The virtual device can only be used on the host"},
   {-54, "A needed key was not supplied"},
   {-55, "File not found"},
   {-56, "An asynchronous commit has yet to complete"},
   {-57, "Message has already been displayed"},
   {-58, "WYX file is corrupt"},
   {-60, "The virtual machine appears to be in use"},
   {-61, "The virtual machine path is too long."},
   {-62, "Peer launch failed due to host resource limits."},
};

bool
VmdbUtilEndsWithSlash(const char *s, size_t len)
{
   // The length test comes first, so an empty string is never read in front of its start.
   return len > 0 && s[len - 1] == '/';
}

/* Copies the len characters of s into out (which may alias s), ending them
 * with a "/" if they lack one; NULL if that exceeds VMDB_MAX_PATH_LEN. */
const char *
VmdbUtilWithSlash(const char *s, size_t len, char *out)
{
   bool slash = VmdbUtilEndsWithSlash(s, len);
   // The limit counts an added "/" but not the terminator, so out needs room for VMDB_MAX_PATH_LEN
   // + 1 characters. An empty s is accepted and yields "/".
   if (len + (slash ? 0 : 1) > VMDB_MAX_PATH_LEN) {
      return NULL;
   }
   memmove(out, s, len);
   if (!slash) {
      out[len++] = '/';
   }
   out[len] = '\0';
   return out;
}

/* Copies a result of at most VMDB_MAX_PATH_LEN characters into out. */
bool
VmdbUtilCopyOut(char *out, const char *s)
{
   size_t len = strlen(s);
   if (len > VMDB_MAX_PATH_LEN) {
      return false;
   }
   // memmove allows s to overlap out, and len + 1 carries the terminator along.
   memmove(out, s, len + 1);
   return true;
}

/* Start of the last component, one trailing "/" ignored; end in *endOut. */
size_t
VmdbUtilLastComponent(const char *path, size_t *endOut)
{
   size_t end = strlen(path);
   if (end > 0 && path[end - 1] == '/') {
      end--;
   }
   // For "/a/b/" end is 4 and start walks back to 3, which selects "b". For "/" both are 0, an
   // empty component that callers must allow for.
   size_t start = end;
   while (start > 0 && path[start - 1] != '/') {
      start--;
   }
   *endOut = end;
   return start;
}

// Drops the leading components that target and base share, then writes one "../" for each "/" left
// in base, followed by the rest of target. Target "/a/b/c" and base "/a/x/" share "/a/", "x/"
// costs one step, and the result is "../b/c". A NULL or relative target, or any target with a NULL
// base, is returned as it came with out untouched. NULL also reports a result that is too long.
const char *
VmdbUtilMakeRelative(const char *target, const char *base, char *out, bool keepLeaf)
{
   if (target == NULL || base == NULL || target[0] != '/') {
      return target;
   }
   const char *t = target;
   const char *b = base;

   /* t and b each point at the "/" in front of their next component. */
   while (b[0] == '/' && b[1] != '\0') {
      const char *e = strchr(b + 1, '/');
      // A last base component without a closing "/" is neither matched nor counted as a step: base
      // "/a/x" gives "b/c" for target "/a/b/c".
      if (e == NULL) {
         break;
      }
      // k spans the component and the slashes on both sides, so "/ab/" cannot match the start of
      // "/abc/".
      size_t k = (size_t)(e - b) + 1;
      if (strncmp(t, b, k) != 0) {
         break;
      }
      // Stops one component early when target would be used up, so its last name survives: "/a/b/"
      // against itself gives "../b/" here, but "" without keepLeaf.
      if (keepLeaf && t[k] == '\0') {
         break;
      }
      t += k - 1;
      b += k - 1;
   }

   size_t ups = 0;
   for (const char *p = b + (b[0] != '\0' ? 1 : 0); *p != '\0'; p++) {
      if (*p == '/') {
         ups++;
      }
   }
   const char *rest = t[0] == '/' ? t + 1 : t;
   size_t restLen = strlen(rest);
   // Checked before tmp is filled, at three characters for each step.
   if (ups * 3 + restLen > VMDB_MAX_PATH_LEN) {
      return NULL;
   }
   char tmp[VMDB_MAX_PATH];
   size_t n = 0;
   for (size_t i = 0; i < ups; i++) {
      memcpy(tmp + n, "../", 3);
      n += 3;
   }
   memcpy(tmp + n, rest, restLen + 1);
   memcpy(out, tmp, n + restLen + 1);
   return out;
}

} // namespace

extern "C" {

// Returns static text and never NULL, so the result can go straight into a log format and must not
// be freed.
const char *
Vmdb_GetErrorText(VmdbError code)
{
   for (const VmdbErrorText &e : kErrorTexts) {
      if (e.code == code) {
         return e.text;
      }
   }
   return "Unrecognized VMDB error code";
}

// Joins path to base and closes the result with "/"; an absolute path ignores base. The result is
// not always in out: an absolute path that already ends in "/" is returned itself, without a
// length check. NULL means that the result is too long or that the "../" steps have nothing left
// to climb.
const char *
VmdbUtil_MakePath(const char *base, const char *path, char *out)
{
   char tmp[VMDB_MAX_PATH];

   if (path != NULL && path[0] == '/') {
      size_t len = strlen(path);
      if (VmdbUtilEndsWithSlash(path, len)) {
         return path;
      }
      return VmdbUtilWithSlash(path, len, out);
   }

   // A NULL path stands for the base itself; without a base the result is "".
   if (path == NULL) {
      if (base == NULL || base[0] == '\0') {
         out[0] = '\0';
         return out;
      }
      return VmdbUtilWithSlash(base, strlen(base), out);
   }

   /* Leading "../" steps (and a final "..") climb from the base. */
   char climbed[VMDB_MAX_PATH];
   const char *rem = path;
   // Only leading steps are resolved. A ".." further in, as in "a/../b", stays as text, and "..x"
   // is an ordinary name. Base "/a/b/" with path "../c" climbs to "/a/" and ends as "/a/c/".
   if (strncmp(path, "../", 3) == 0 || strcmp(path, "..") == 0) {
      if (base == NULL || strlen(base) > VMDB_MAX_PATH_LEN) {
         return NULL;
      }
      // Each step shortens the base in place, so the climb works on a copy and leaves the caller's
      // string alone.
      strcpy(climbed, base);
      for (;;) {
         bool step = strncmp(rem, "../", 3) == 0;
         bool last = !step && strcmp(rem, "..") == 0;
         if (!step && !last) {
            break;
         }
         // Neither "" nor "/" has a parent, so one step too many fails the whole call, before out
         // has been written.
         if (climbed[0] == '\0' || strcmp(climbed, "/") == 0 ||
             VmdbUtil_GetParent(climbed, climbed) == NULL) {
            return NULL;
         }
         // A final ".." leaves rem empty, which ends the loop on the next round.
         rem += step ? 3 : 2;
      }
      base = climbed;
   }

   size_t remLen = strlen(rem);
   if (base == NULL || base[0] == '\0') {
      // Climbing from "a/" with ".." leaves base and rem both empty, and the result is then "",
      // not "/".
      if (base != NULL && remLen == 0) {
         out[0] = '\0';
         return out;
      }
      return VmdbUtilWithSlash(rem, remLen, out);
   }

   size_t baseLen = strlen(base);
   // Guards the copy of the base into tmp. The sum does not include the slashes added below, so
   // each of those has a check of its own.
   if (baseLen + remLen > VMDB_MAX_PATH_LEN) {
      return NULL;
   }
   memmove(tmp, base, baseLen);
   size_t n = baseLen;
   if (!VmdbUtilEndsWithSlash(base, baseLen)) {
      if (n > VMDB_MAX_PATH_LEN - 1) {
         return NULL;
      }
      tmp[n++] = '/';
   }
   if (n + remLen > VMDB_MAX_PATH_LEN) {
      return NULL;
   }
   memmove(tmp + n, rem, remLen);
   n += remLen;
   if (!VmdbUtilEndsWithSlash(tmp, n)) {
      if (n > VMDB_MAX_PATH_LEN - 1) {
         return NULL;
      }
      tmp[n++] = '/';
   }
   tmp[n] = '\0';
   memcpy(out, tmp, n + 1);
   return out;
}

// Same join as VmdbUtil_MakePath, but the text always ends up in out, also when that function
// returns path itself. On failure out keeps its old content.
VmdbError
VmdbUtil_JoinPath(const char *base, const char *path, char *out)
{
   const char *r = VmdbUtil_MakePath(base, path, out);
   if (r == NULL) {
      return VMDB_E_INVALID_PATH;
   }
   if (r != out && !VmdbUtilCopyOut(out, r)) {
      return VMDB_E_INVALID_PATH;
   }
   return VMDB_S_OK;
}

// An absolute rel replaces the buffer instead of extending it.
VmdbError
VmdbUtil_AppendPath(char *buffer, const char *rel)
{
   return VmdbUtil_JoinPath(buffer, rel, buffer);
}

VmdbError
VmdbUtil_PushPath(char *buffer, const char *name)
{
   return VmdbUtil_JoinPath(buffer, name, buffer);
}

// Uses the climb in VmdbUtil_MakePath: "/a/b/" becomes "/a/" and "a/" becomes "". For "" and "/"
// it fails and the buffer stays as it was.
VmdbError
VmdbUtil_PopPath(char *buffer)
{
   return VmdbUtil_JoinPath(buffer, "../", buffer);
}

// The parent keeps its closing "/", the leaf has none: "/a/b/" splits into "/a/" and "b", and "a"
// into "" and "a". Either output may be NULL if not wanted. NULL, "", "/" and overlong paths
// return false with both outputs untouched.
bool
VmdbUtil_SplitPath(const char *path, char *parentOut, char *leafOut)
{
   if (path == NULL || path[0] == '\0' || strcmp(path, "/") == 0) {
      return false;
   }
   char tmp[VMDB_MAX_PATH];
   size_t len = strlen(path);
   if (len > VMDB_MAX_PATH_LEN) {
      return false;
   }
   memcpy(tmp, path, len + 1);
   if (tmp[len - 1] == '/') {
      tmp[--len] = '\0';
   }
   char *slash = strrchr(tmp, '/');
   const char *leaf = slash != NULL ? slash + 1 : tmp;
   // The leaf has to be copied first: it lies in tmp right behind the slash, and cutting off the
   // parent at slash[1] overwrites its first character.
   if (leafOut != NULL) {
      memmove(leafOut, leaf, strlen(leaf) + 1);
   }
   if (parentOut != NULL) {
      if (slash != NULL) {
         slash[1] = '\0';
         memcpy(parentOut, tmp, strlen(tmp) + 1);
      } else {
         parentOut[0] = '\0';
      }
   }
   return true;
}

// path and out may be the same buffer, which the climb in VmdbUtil_MakePath relies on.
char *
VmdbUtil_GetParent(const char *path, char *out)
{
   return VmdbUtil_SplitPath(path, out, NULL) ? out : NULL;
}

VmdbError
VmdbUtil_GetParentPath(const char *path, char *out)
{
   return VmdbUtil_SplitPath(path, out, NULL) ? VMDB_S_OK : VMDB_E_INVALID_PATH;
}

VmdbError
VmdbUtil_GetLeafName(const char *path, char *out)
{
   return VmdbUtil_SplitPath(path, NULL, out) ? VMDB_S_OK : VMDB_E_INVALID_PATH;
}

const char *
VmdbUtil_MakeRelative(const char *target, const char *base, char *out)
{
   return VmdbUtilMakeRelative(target, base, out, false);
}

const char *
VmdbUtil_MakeRelativeKeepLeaf(const char *target, const char *base, char *out)
{
   return VmdbUtilMakeRelative(target, base, out, true);
}

// Unlike VmdbUtil_MakeRelative, this also fills out when a relative target comes back unchanged. A
// NULL target is an invalid path.
VmdbError
VmdbUtil_RelativePath(const char *target, const char *base, char *out)
{
   char tmp[VMDB_MAX_PATH];
   const char *r = VmdbUtilMakeRelative(target, base, tmp, false);
   if (r == NULL || !VmdbUtilCopyOut(out, r)) {
      return VMDB_E_INVALID_PATH;
   }
   return VMDB_S_OK;
}

// Finds the place that lies to a as base lies to b. With base "/x/", a "/p/q/z/" and b "z", b
// becomes "/x/z/", the way from there to base is "../", and applied to a this gives "/p/q/". It
// never returns NULL; a failure leaves out empty.
char *
VmdbUtil_RebasePath(const char *a, const char *b, const char *base, char *out)
{
   char bufA[VMDB_MAX_PATH];
   char bufB[VMDB_MAX_PATH];
   char bufR[VMDB_MAX_PATH];

   const char *pa = VmdbUtil_MakePath(base, a, bufA);
   const char *pb = VmdbUtil_MakePath(base, b, bufB);
   const char *r = pb != NULL ? VmdbUtil_MakeRelative(base, pb, bufR) : NULL;
   const char *res = pa != NULL && r != NULL ? VmdbUtil_MakePath(pa, r, out) : NULL;
   if (res == NULL || (res != out && !VmdbUtilCopyOut(out, res))) {
      out[0] = '\0';
   }
   return out;
}

// Cuts the index from array components: "/a/#1f/b/" becomes "/a/#/b/" and "##3/" becomes "##/". A
// path without "#" is returned itself and out is not written, so callers must use the return
// value.
const char *
VmdbUtil_ToSchemaPath(const char *path, char *out)
{
   if (path == NULL) {
      return NULL;
   }
   if (strchr(path, '#') == NULL) {
      return path;
   }
   /* The output never runs ahead of the input, so in place is safe. */
   size_t i = 0;
   size_t j = 0;
   while (path[i] != '\0') {
      char c = path[i++];
      if (j >= VMDB_MAX_PATH_LEN) {
         return NULL;
      }
      out[j++] = c;
      if (c == '#') {
         // A second "#" belongs to the marker and is kept; what follows up to the next "/" is the
         // index and is dropped.
         if (path[i] == '#') {
            if (j >= VMDB_MAX_PATH_LEN) {
               return NULL;
            }
            out[j++] = path[i++];
         }
         while (path[i] != '\0' && path[i] != '/') {
            i++;
         }
      }
   }
   out[j] = '\0';
   return out;
}

VmdbError
VmdbUtil_GetSchemaPath(const char *path, char *out)
{
   const char *r = VmdbUtil_ToSchemaPath(path, out);
   if (r == NULL || (r != out && !VmdbUtilCopyOut(out, r))) {
      return VMDB_E_INVALID_PATH;
   }
   return VMDB_S_OK;
}

// Puts the part of valuePath that schemaPath covers into out, with its real indexes: "/a/#1/b/c/"
// against "/a/#/b/" gives "/a/#1/b/". The walk ends when either string runs out, so a valuePath
// that ends first is returned whole.
VmdbError
VmdbUtil_MatchSchemaPrefix(const char *valuePath, const char *schemaPath, char *out)
{
   if (valuePath == NULL || schemaPath == NULL) {
      return VMDB_E_INVALID_ARG;
   }
   char tmp[VMDB_MAX_PATH];
   size_t i = 0;
   size_t j = 0;
   size_t o = 0;
   while (valuePath[i] != '\0' && schemaPath[j] != '\0') {
      if (schemaPath[j] == '#') {
         if (valuePath[i] != '#') {
            return VMDB_E_INVALID_ARG;
         }
         j++;
         if (schemaPath[j] == '#') {
            j++;
         }
         while (valuePath[i] != '\0' && valuePath[i] != '/') {
            if (o >= VMDB_MAX_PATH_LEN) {
               return VMDB_E_INVALID_ARG;
            }
            tmp[o++] = valuePath[i++];
         }
         continue;
      }
      if (valuePath[i] != schemaPath[j] || o >= VMDB_MAX_PATH_LEN) {
         return VMDB_E_INVALID_ARG;
      }
      tmp[o++] = valuePath[i++];
      j++;
   }
   tmp[o] = '\0';
   memcpy(out, tmp, o + 1);
   return VMDB_S_OK;
}

// Gives the exclusive upper bound of a subtree among sorted path keys. The path must end in "/".
// In ASCII "0" directly follows "/", so the keys from "/a/b/" up to "/a/b0" are exactly those that
// start with "/a/b/".
char *
VmdbUtil_SubtreeEnd(const char *path, char *out)
{
   size_t len = strlen(path);
   if (len > VMDB_MAX_PATH_LEN) {
      len = VMDB_MAX_PATH_LEN;
   }
   memmove(out, path, len);
   out[len] = '\0';
   if (len > 0) {
      out[len - 1] = '0';
   }
   return out;
}

bool
VmdbUtil_IsArrayElement(const char *path)
{
   if (path == NULL || path[0] == '\0') {
      return false;
   }
   size_t end;
   size_t start = VmdbUtilLastComponent(path, &end);
   return start < end && path[start] == '#';
}

bool
VmdbUtil_IsCmdArrayElement(const char *path)
{
   if (path == NULL || path[0] == '\0') {
      return false;
   }
   size_t end;
   size_t start = VmdbUtilLastComponent(path, &end);
   // start + 1 < end keeps both characters inside the component, so a lone "#" is rejected. A "##"
   // element also passes VmdbUtil_IsArrayElement.
   return start + 1 < end && path[start] == '#' && path[start + 1] == '#';
}

// False as soon as a component starts with "#", with or without an index, so "/a/#1/" is not fixed
// although VmdbUtil_IsResolvedPath accepts it.
bool
VmdbUtil_IsFixedPath(const char *path)
{
   if (path == NULL) {
      return true;
   }
   for (size_t i = 0; path[i] != '\0'; i++) {
      if (path[i] == '#' && (i == 0 || path[i - 1] == '/')) {
         return false;
      }
   }
   return true;
}

bool
VmdbUtil_IsResolvedPath(const char *path)
{
   if (path == NULL) {
      return true;
   }
   const char *c = path;
   for (;;) {
      const char *e = strchr(c, '/');
      size_t len = e != NULL ? (size_t)(e - c) : strlen(c);
      // Only a bare "#" or "##" is unresolved; "#1" already names one element.
      if ((len == 1 && c[0] == '#') || (len == 2 && c[0] == '#' && c[1] == '#')) {
         return false;
      }
      if (e == NULL) {
         return true;
      }
      c = e + 1;
   }
}

// Returns a pointer into path, not a copy, just behind the first "##" marker: "/a/##7/b/" gives
// "7/b/".
const char *
VmdbUtil_FindCmdArray(const char *path)
{
   if (path == NULL) {
      return NULL;
   }
   for (size_t i = 0; path[i] != '\0'; i++) {
      if ((i == 0 || path[i - 1] == '/') && path[i] == '#' && path[i + 1] == '#') {
         return path + i + 2;
      }
   }
   return NULL;
}

// Matches pattern against the front of path, where "#/" accepts any index. "/a/#12/b/" matches
// "/a/#/", but not exactly, as "b/" is left over. exactOut is written only on a match.
bool
VmdbUtil_MatchPattern(const char *path, const char *pattern, bool *exactOut)
{
   size_t i = 0;
   size_t j = 0;
   while (pattern[j] != '\0') {
      if (path[i] != '\0' && path[i] == pattern[j]) {
         i++;
         j++;
         continue;
      }
      // The "#" has matched and path now stands in its index. Skipping to the next "/" lets the
      // following round match the two slashes.
      if (pattern[j] == '/' && j > 0 && pattern[j - 1] == '#' && path[i] != '\0') {
         while (path[i] != '\0' && path[i] != '/') {
            i++;
         }
         if (path[i] == '\0') {
            return false;
         }
         continue;
      }
      return false;
   }
   if (exactOut != NULL) {
      *exactOut = path[i] == '\0';
   }
   return true;
}

bool
VmdbUtil_StartsWith(const char *prefix, const char *text)
{
   return prefix != NULL && text != NULL && strncmp(text, prefix, strlen(prefix)) == 0;
}

bool
VmdbUtil_EndsWith(const char *suffix, const char *text)
{
   if (suffix == NULL || text == NULL) {
      return false;
   }
   size_t s = strlen(suffix);
   size_t t = strlen(text);
   // The length test must come first, or t - s would wrap around.
   return s <= t && memcmp(text + t - s, suffix, s) == 0;
}

// One closing "/" more or less does not count, so "/a" equals "/a/". NULL equals only NULL.
bool
VmdbUtil_PathEqual(const char *a, const char *b)
{
   if (a == NULL || b == NULL) {
      return a == b;
   }
   size_t la = strlen(a);
   size_t lb = strlen(b);
   if (la == lb) {
      return memcmp(a, b, la) == 0;
   }
   if (la == lb + 1) {
      return a[lb] == '/' && memcmp(a, b, lb) == 0;
   }
   if (lb == la + 1) {
      return b[la] == '/' && memcmp(a, b, la) == 0;
   }
   return false;
}

// Here NULL and "" are equal, in contrast to VmdbUtil_PathEqual.
bool
VmdbUtil_StrEqual(const char *a, const char *b)
{
   if (a == NULL || b == NULL) {
      const char *other = a == NULL ? b : a;
      return other == NULL || other[0] == '\0';
   }
   return strcmp(a, b) == 0;
}

void
VmdbUtil_FormatHex(char *buffer, size_t size, uint64_t value)
{
   Str_Sprintf(buffer, size, "%" PRIx64, value);
}

// Reading stops at the first character that is not a hex digit, so "1f/" gives 31. Unreadable text
// and NULL give 0, which cannot be told from a real zero.
uint64_t
VmdbUtil_ParseHex(const char *text)
{
   unsigned long v = 0;
   if (text == NULL || sscanf(text, "%lx", &v) != 1) {
      return 0;
   }
   return v;
}

} // extern "C"
