/*
 * hostinfoOS.cpp --
 *
 *    The host operating system's names, computed once per process: a
 *    short name in the guest-OS style (rhel7, ubuntu-64 ...), a full name
 *    of kernel name, release and the distribution's long name, a string
 *    of detailed data, and the running kernel's version numbers. Sources,
 *    in order of trust: the output of lsb_release or a distribution
 *    release file, and the os-release file; the one with more fields
 *    wins, and with neither the kernel version alone names the host.
 */
#include <atomic>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "hostinfo.h"
#include "hostinfoInt.h"
#include "hostinfoOSInt.h"
#include "log.h"
#include "posix.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

// Bounds one stored value, its NUL included. The detailed-data fields and the value cut in
// HostinfoReadDistroFile share it, so a value that was read fits its field whole.
#define HOSTINFO_FIELD_SIZE 1024
#define HOSTINFO_LINE_SIZE 1024

// The position of a key here is the index of its value in the array HostinfoReadDistroFile
// returns, so this list and the LSB_ enum below must change together. The closing NULL is what
// HostinfoCountKeys stops at.
static const char *const hostinfoLsbKeys[] = { "DISTRIB_ID=", "DISTRIB_RELEASE=",
                                                "DISTRIB_CODENAME=",
                                                "DISTRIB_DESCRIPTION=", NULL };
// LSB_COUNT is both the number of keys and the index of the extra last slot, which holds the
// combined text rather than a single value.
enum { LSB_ID, LSB_RELEASE, LSB_CODENAME, LSB_DESCRIPTION, LSB_COUNT };

// Keys are compared with the start of a line, '=' included, so "NAME=" does not catch a
// PRETTY_NAME line and "VERSION=" does not catch VERSION_ID. The order must match the OSR_ enum
// below.
static const char *const hostinfoOSReleaseKeys[] = { "PRETTY_NAME=", "NAME=",
                                                      "VERSION_ID=", "BUILD_ID=",
                                                      "VERSION=", "CPE_NAME=", NULL };
enum { OSR_PRETTY, OSR_NAME, OSR_VERSION_ID, OSR_BUILD_ID, OSR_VERSION, OSR_CPE,
       OSR_COUNT };

// Tried from the top, and the first file that can be read and is not empty ends the search, so
// order decides: on a host with both centos-release and redhat-release, the former is used.
static const char *const HostinfoDistroFiles[] = {
   "/etc/altlinux-release", "/etc/annvix-release", "/etc/arch-release",
   "/etc/arklinux-release", "/etc/asianux-release", "/etc/aurox-release",
   "/etc/blackcat-release", "/etc/cobalt-release", "/etc/centos-release",
   "/etc/conectiva-release", "/etc/debian_release", "/etc/debian_version",
   "/etc/fedora-release", "/etc/gentoo-release", "/etc/immunix-release",
   "/etc/knoppix_version", "/etc/lfs-release", "/etc/linuxppc-release",
   "/etc/mandrakelinux-release", "/etc/mandrake-release", "/etc/mandriva-release",
   "/etc/mklinux-release", "/etc/nld-release", "/etc/oracle-release",
   "/etc/lsb-release", "/etc/pld-release", "/etc/redhat-release",
   "/etc/redhat_version", "/etc/slackware-release", "/etc/slackware-version",
   "/etc/e-smith-release", "/etc/release", "/etc/sun-release",
   "/etc/novell-release", "/etc/sles-release", "/etc/SuSE-release",
   "/etc/tinysofa-release", "/etc/turbolinux-release", "/etc/lsb-release",
   "/etc/ultrapenguin-release", "/etc/UnitedLinux-release", "/etc/va-release",
   "/etc/yellowdog-release",
};
// Fails the build when an entry is added or dropped without the count being updated as well.
static_assert(sizeof HostinfoDistroFiles / sizeof HostinfoDistroFiles[0] == 43,
              "43 release files");

/* Detailed data fields, in the order they are shown. */
enum { DD_ARCHITECTURE, DD_BITNESS, DD_BUILD_NUMBER, DD_CPE, DD_ADDL_VERSION,
       DD_DISTRO_NAME, DD_DISTRO_VERSION, DD_FAMILY_NAME, DD_KERNEL_VERSION,
       DD_PRETTY_NAME, DD_COUNT };
// Indexed by the DD_ enum, so both lists must keep the same order. These strings become the keys
// in the detailed data.
static const char *const hostinfoDetailedNames[DD_COUNT] = {
   "architecture", "bitness", "buildNumber", "cpeString", "distroAddlVersion",
   "distroName", "distroVersion", "familyName", "kernelVersion", "prettyName",
};
// One fixed-size string per DD_ index. An empty string means the field is not set, and it is then
// left out of the output.
typedef char HostinfoDetailedFields[DD_COUNT][HOSTINFO_FIELD_SIZE];


/* ---- short names ---- */

static bool
HostinfoPlainName(const DistroInfo *row, int, const char *, char *out, size_t outSize)
{
   return Str_Snprintf(out, outSize, "%s", row->shortName) >= 0;
}

// Versions below 2, including the 0 that stands for no version found, are named as 2: 0 gives
// amazonlinux2, while 2023 gives amazonlinux2023.
static bool
HostinfoAmazonName(const DistroInfo *, int v, const char *, char *out, size_t outSize)
{
   return Str_Snprintf(out, outSize, "amazonlinux%d", v < 2 ? 2 : v) >= 0;
}

// The number is added from 3 on: 2 gives asianux, 3 gives asianux3.
static bool
HostinfoAsianuxName(const DistroInfo *, int v, const char *, char *out, size_t outSize)
{
   return (v < 3 ? Str_Snprintf(out, outSize, "asianux")
                 : Str_Snprintf(out, outSize, "asianux%d", v)) >= 0;
}

// The number is added from 6 on: 5 or an unknown version gives centos, 7 gives centos7.
static bool
HostinfoCentosName(const DistroInfo *, int v, const char *, char *out, size_t outSize)
{
   return (v < 6 ? Str_Snprintf(out, outSize, "centos")
                 : Str_Snprintf(out, outSize, "centos%d", v)) >= 0;
}

// Anything below 5, an unknown version included, becomes debian4; 12 gives debian12.
static bool
HostinfoDebianName(const DistroInfo *, int v, const char *, char *out, size_t outSize)
{
   return (v < 5 ? Str_Snprintf(out, outSize, "debian4")
                 : Str_Snprintf(out, outSize, "debian%d", v)) >= 0;
}

// The text arrives in lower case, so the plain search for "enterprise" is enough. With it, version
// 8 gives rhel8 and an unknown version gives rhel; without it the result is redhat whatever the
// version.
static bool
HostinfoRedHatName(const DistroInfo *, int v, const char *text, char *out, size_t outSize)
{
   if (strstr(text, "enterprise") == NULL) {
      return Str_Snprintf(out, outSize, "redhat") >= 0;
   }
   return (v == 0 ? Str_Snprintf(out, outSize, "rhel")
                  : Str_Snprintf(out, outSize, "rhel%d", v)) >= 0;
}

static bool
HostinfoOracleName(const DistroInfo *, int v, const char *, char *out, size_t outSize)
{
   return (v == 0 ? Str_Snprintf(out, outSize, "oraclelinux")
                  : Str_Snprintf(out, outSize, "oraclelinux%d", v)) >= 0;
}

// Ignores the version argument and takes the release from the wording: "suse linux enterprise
// server 12 sp5" contains "server 12" and gives sles12. Enterprise text with none of the listed
// phrases gives plain sles.
static bool
HostinfoSuseName(const DistroInfo *, int, const char *text, char *out, size_t outSize)
{
   // Desktop and server editions of one release share a name. The SAP phrase needs its own entry
   // because its words stand between "server" and the number, so "server 12" does not occur in it.
   static const struct { const char *pattern; const char *name; } enterprise[] = {
      { "desktop 10", "sles10" }, { "desktop 11", "sles11" }, { "desktop 12", "sles12" },
      { "desktop 15", "sles15" }, { "desktop 16", "sles16" }, { "server 10", "sles10" },
      { "server 11", "sles11" },  { "server 12", "sles12" },  { "server 15", "sles15" },
      { "server 16", "sles16" },  { "server for sap applications 12", "sles12" },
   };
   const char *name;

   if (strstr(text, "enterprise") != NULL) {
      name = "sles";
      for (const auto &e : enterprise) {
         if (strstr(text, e.pattern) != NULL) {
            name = e.name;
            break;
         }
      }
   } else if (strstr(text, "sun") != NULL) {
      name = "sjds";
   } else if (strstr(text, "novell") != NULL) {
      name = "nld9";
   } else {
      name = "suse";
   }
   return Str_Snprintf(out, outSize, "%s", name) >= 0;
}

// Patterns must be in lower case, because the text is lowered before the walk. Some overlap: "red
// hat enterprise linux" also contains "enterprise linux", and "opensuse" contains "suse". In both
// pairs the narrower row stands first; keep it so. Rows with a NULL short name need a handler that
// builds the name itself, since HostinfoPlainName prints shortName.
static const DistroInfo HostinfoShortNameTable[] = {
   { "almalinux", "almaLinux", HostinfoPlainName },
   { "amazon", NULL, HostinfoAmazonName },
   { "annvix", "Annvix", HostinfoPlainName },
   { "arch", "Arch", HostinfoPlainName },
   { "arklinux", "Arklinux", HostinfoPlainName },
   { "asianux", NULL, HostinfoAsianuxName },
   { "aurox", "Aurox", HostinfoPlainName },
   { "black cat", "BlackCat", HostinfoPlainName },
   { "centos", NULL, HostinfoCentosName },
   { "cobalt", "Cobalt", HostinfoPlainName },
   { "conectiva", "Conectiva", HostinfoPlainName },
   { "debian", NULL, HostinfoDebianName },
   { "red hat", NULL, HostinfoRedHatName },
   { "enterprise linux", NULL, HostinfoOracleName },
   { "fedora", "Fedora", HostinfoPlainName },
   { "gentoo", "Gentoo", HostinfoPlainName },
   { "immunix", "Immunix", HostinfoPlainName },
   { "linux-from-scratch", "Linux-From-Scratch", HostinfoPlainName },
   { "linux-ppc", "Linux-PPC", HostinfoPlainName },
   { "mandrake", "mandrake", HostinfoPlainName },
   { "mandriva", "mandriva", HostinfoPlainName },
   { "mklinux", "MkLinux", HostinfoPlainName },
   { "opensuse", "opensuse", HostinfoPlainName },
   { "oracle", NULL, HostinfoOracleName },
   { "pld", "PLD", HostinfoPlainName },
   { "rocky linux", "rockyLinux", HostinfoPlainName },
   { "slackware", "Slackware", HostinfoPlainName },
   { "sme server", "SMEServer", HostinfoPlainName },
   { "suse", NULL, HostinfoSuseName },
   { "tiny sofa", "Tiny Sofa", HostinfoPlainName },
   { "turbolinux", "turbolinux", HostinfoPlainName },
   { "ubuntu", "ubuntu", HostinfoPlainName },
   { "ultra penguin", "UltraPenguin", HostinfoPlainName },
   { "united linux", "UnitedLinux", HostinfoPlainName },
   { "va linux", "VALinux", HostinfoPlainName },
   { "yellow dog", "Yellow Dog", HostinfoPlainName },
   { NULL, NULL, NULL },
};

// Turns a distribution's long name into a short name without the bitness suffix. A false result
// means that no name was produced, and HostinfoLinux then falls back to a name based on the kernel
// version.
bool
HostinfoGetOSShortName(const char *longName, const char *versionStr, char *out,
                       size_t outSize)
{
   unsigned int v = 0;

   // A given version string is used alone, even if it has no leading number: "22.04" gives 22,
   // "rolling" gives 0. The long name is searched only when the string is NULL, and there the
   // first run of digits counts: "CentOS Linux release 7.9" gives 7.
   if (versionStr != NULL) {
      if (sscanf(versionStr, "%u", &v) != 1) {
         v = 0;
      }
   } else {
      const char *p = longName;

      while (*p != '\0' && !isdigit((unsigned char)*p)) {
         p++;
      }
      if (*p == '\0' || sscanf(p, "%u", &v) != 1) {
         v = 0;
      }
   }

   // Works on a copy because longName belongs to the caller and is const. The handlers receive
   // this lowered text too.
   char *lower = Util_SafeStrdup(longName);

   for (char *p = lower; *p != '\0'; p++) {
      *p = (char)tolower((unsigned char)*p);
   }
   bool found = HostinfoDistroMatch(HostinfoShortNameTable, (int)v, lower, out, outSize);

   free(lower);
   return found;
}

void
HostinfoGenericOSNames(int major, int minor, char *longName, size_t longSize,
                       char *shortName, size_t shortSize)
{
   const char *l;
   const char *s;

   if (major == 1 || (major == 2 && minor <= 3)) {
      l = "Other OSes";
      s = "other";
   } else if (major == 2 && minor < 6) {
      l = "Other Linux 2.4.x kernel";
      s = "other24xlinux";
   } else if (major == 2) {
      l = "Other Linux 2.6.x kernel";
      s = "other26xlinux";
   } else if (major == 3) {
      l = "Other Linux 3.x kernel";
      s = "other3xlinux";
   } else if (major == 4) {
      l = "Other Linux 4.x kernel";
      s = "other4xlinux";
   } else if (major == 5) {
      l = "Other Linux 5.x kernel";
      s = "other5xlinux";
   } else if (major == 6) {
      l = "Other Linux 6.x and later kernel";
      s = "other6xlinux";
   } else {
      Str_Snprintf(longName, longSize, "Other Linux %d.%d kernel", major, minor);
      Str_Snprintf(shortName, shortSize, "%s", "other5xlinux");
      return;
   }
   Str_Snprintf(longName, longSize, "%s", l);
   Str_Snprintf(shortName, shortSize, "%s", s);
}


/* ---- kernel version ---- */

bool
HostinfoParseKernelRelease(const char *release, int version[4])
{
   char rest[256] = "";
   int n;

   // Cleared first, so that parts missing from the release read as 0 and a caller that ignores the
   // result still gets defined numbers.
   version[0] = version[1] = version[2] = version[3] = 0;
   // The first three numbers are read directly and the remainder, up to white space, goes to rest.
   // "5.14.0-362.el9" gives 5, 14, 0 and "-362.el9". "13.2-RELEASE" stops after two numbers,
   // leaving the others 0, and still counts as a success.
   n = sscanf(release, "%d.%d.%d%255s", &version[0], &version[1], &version[2], rest);
   if (n < 1) {
      return false;
   }
   const char *p = rest;

   // The fourth number is the first run of digits in the remainder: "-362.el9" gives 362, and
   // "-generic" leaves it 0.
   while (*p != '\0' && !isdigit((unsigned char)*p)) {
      p++;
   }
   if (*p != '\0') {
      version[3] = atoi(p);
   }
   return true;
}

// Filled completely before it is published and not changed afterwards, so readers need no lock.
typedef struct HostinfoOSVersion {
   int version[4];
   char release[65];
} HostinfoOSVersion;

static HostinfoOSVersion *hostinfoOSVersion;

// Returns the shared version record, building it on first use. Threads may build it at the same
// time; the exchange at the end lets one record stand, so callers see the same pointer.
static HostinfoOSVersion *
HostinfoOSVersionInit(void)
{
   // The acquire pairs with the release in the exchange below: a thread that sees the pointer also
   // sees the contents behind it.
   HostinfoOSVersion *v = __atomic_load_n(&hostinfoOSVersion, __ATOMIC_ACQUIRE);

   if (v != NULL) {
      return v;
   }

   struct utsname u;

   if (uname(&u) < 0) {
      Log_Warning("%s: unable to get host OS version (uname): %s\n", __func__,
                  strerror(errno));
      NOT_IMPLEMENTED();
   }
   v = (HostinfoOSVersion *)Util_SafeCalloc(1, sizeof *v);
   Str_Snprintf(v->release, sizeof v->release, "%s", u.release);
   if (!HostinfoParseKernelRelease(u.release, v->version)) {
      Log_Warning("%s: unable to parse host OS version string: %s\n", __func__,
                  u.release);
      NOT_IMPLEMENTED();
   }

   HostinfoOSVersion *expected = NULL;

   // On failure the exchange writes the pointer already stored into expected. The losing thread
   // frees its own copy, which nobody else has seen, and returns the stored one.
   if (!__atomic_compare_exchange_n(&hostinfoOSVersion, &expected, v, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      free(v);
      v = expected;
   }
   return v;
}

// Index 0 is the major number and 3 the number found after the third part. A larger index returns
// 0 without reading the kernel version.
int
Hostinfo_OSVersion(unsigned int i)
{
   return i < 4 ? HostinfoOSVersionInit()->version[i] : 0;
}

// The string belongs to the shared record, which stays allocated once published; callers must not
// free it.
const char *
Hostinfo_OSVersionString(void)
{
   return HostinfoOSVersionInit()->release;
}


/* ---- distribution files ---- */

void
HostinfoFreeDistroData(char **data, size_t numKeys)
{
   if (data == NULL) {
      return;
   }
   for (size_t i = 0; i <= numKeys; i++) {
      free(data[i]);
   }
   free(data);
}

static size_t
HostinfoCountKeys(const char *const *keys)
{
   size_t n = 0;

   while (keys[n] != NULL) {
      n++;
   }
   return n;
}

// Returns numKeys + 1 strings, to be released with HostinfoFreeDistroData: one per key, NULL where
// the key was not found, then a last slot of combined text. NULL means the file could not be used.
// With keysOnly a file without a known key is refused; otherwise its entire text fills the last
// slot.
char **
HostinfoReadDistroFile(bool keysOnly, const char *path, const char *const *keys)
{
   static const char *fn = "HostinfoReadDistroFile";
   size_t numKeys = HostinfoCountKeys(keys);
   struct stat st;
   char **values = NULL;
   char *whole = NULL;
   char *joined = NULL;
   size_t joinedLen = 0;
   bool anyKey = false;
   bool ok = false;
   FILE *stream = NULL;
   char line[HOSTINFO_LINE_SIZE];
   int fd = Posix_Open(path, O_RDONLY | O_CLOEXEC);

   if (fd < 0) {
      return NULL;
   }
   if (fstat(fd, &st) != 0) {
      Log_Warning("%s: could not stat file '%s': %d\n", fn, path, errno);
      close(fd);
      return NULL;
   }
   if (st.st_size == 0) {
      Log_Warning("%s: Cannot work with empty file.\n", fn);
      close(fd);
      return NULL;
   }
   whole = (char *)Util_SafeMalloc((size_t)st.st_size + 1);
   // The file is read whole up front, since its text may be needed if no key turns up. A short
   // read counts as a failure.
   if (read(fd, whole, (size_t)st.st_size) != (ssize_t)st.st_size) {
      Log_Warning("%s: could not read file '%s': %d\n", fn, path, errno);
      free(whole);
      close(fd);
      return NULL;
   }
   whole[st.st_size] = '\0';
   // The read above moved the offset to the end; without the rewind the line loop would find
   // nothing.
   lseek(fd, 0, SEEK_SET);
   // From a successful fdopen on, the stream owns fd, and the fclose at the end closes both. The
   // earlier exits therefore close fd themselves.
   stream = fdopen(fd, "r");
   if (stream == NULL) {
      Log_Warning("%s: fdopen conversion failed.\n", fn);
      free(whole);
      close(fd);
      return NULL;
   }

   values = (char **)Util_SafeCalloc(numKeys + 1, sizeof *values);
   // Starts as an empty string. Together with the bounds below, the file's own size is enough room
   // for the values joined by spaces.
   joined = (char *)Util_SafeCalloc(1, (size_t)st.st_size + 1);

   while (fgets(line, sizeof line, stream) != NULL) {
      size_t lineLen = strlen(line);

      for (size_t k = 0; k < numKeys; k++) {
         size_t keyLen = strlen(keys[k]);

         if (strncmp(line, keys[k], keyLen) != 0) {
            continue;
         }
         const char *start = line + keyLen;
         const char *end;

         // A quoted value runs to the last quote on the line, so quotes inside it are kept and
         // text after it is dropped. Without a closing quote the whole file is refused, including
         // values already read.
         if (*start == '"') {
            start++;
            end = strrchr(start, '"');
            if (end == NULL) {
               Log_Warning("%s: Invalid os-release file.", fn);
               goto out;
            }
         } else {
            end = strchr(start, '\n');
            if (end == NULL) {
               /* Only a line that filled the buffer is cut; a last line may lack its LF. */
               if (lineLen == sizeof line - 1) {
                  Log_Warning("%s: os-release file line too long.", fn);
                  goto out;
               }
               // The end is the terminating NUL here, so a last line without LF gives its value in
               // full.
               end = line + lineLen;
            }
         }

         size_t len = (size_t)(end - start);

         if (len >= HOSTINFO_FIELD_SIZE) {
            Log_Warning("%s: Unexpectedly long data encountered; truncated.", fn);
            len = HOSTINFO_FIELD_SIZE - 1;
         }
         // When a key occurs twice, the later value replaces the earlier one here, while the
         // combined text keeps both.
         free(values[k]);
         values[k] = Util_SafeStrndup(start, len);
         anyKey = true;
         // Values are joined in file order, not key order: NAME="Ubuntu" followed by
         // VERSION_ID="22.04" gives "Ubuntu 22.04". A value that would not fit is left out of the
         // combined text but stays in its own slot.
         if (joinedLen > 0 && joinedLen < (size_t)st.st_size) {
            joined[joinedLen++] = ' ';
         }
         if (joinedLen + len <= (size_t)st.st_size) {
            memcpy(joined + joinedLen, start, len);
            joinedLen += len;
            joined[joinedLen] = '\0';
         }
      }
   }
   if (ferror(stream)) {
      Log_Warning("%s: Error occurred while reading '%s'\n", fn, path);
      goto out;
   }
   if (!anyKey) {
      if (keysOnly) {
         goto out;
      }
      // Ownership of the file's text moves to joined. Clearing whole keeps the cleanup below from
      // freeing it, just as clearing joined does after it is stored in values.
      free(joined);
      joined = whole;
      whole = NULL;
   }
   values[numKeys] = joined;
   joined = NULL;
   ok = true;

// Success and failure both end here. Buffers handed over to values are NULL by now, so the frees
// touch just what is left.
out:
   fclose(stream);
   free(whole);
   free(joined);
   if (!ok) {
      HostinfoFreeDistroData(values, numKeys);
      return NULL;
   }
   return values;
}


/* ---- detection ---- */

static char *
HostinfoStripQuotes(char *s)
{
   size_t len;

   if (s == NULL || s[0] != '"') {
      return s;
   }
   // Before the move strlen(s) counts the leading quote, so that many bytes from s + 1 include the
   // terminating NUL.
   memmove(s, s + 1, strlen(s));
   len = strlen(s);
   if (len > 0 && s[len - 1] == '"') {
      s[len - 1] = '\0';
   }
   return s;
}

// Error output is discarded so that a missing lsb_release does not print to the console. A
// non-NULL result belongs to the caller.
static char *
HostinfoLsbCommand(const char *root, const char *option)
{
   char *cmd = Str_SafeAsprintf(NULL, "%s/usr/bin/lsb_release %s 2>/dev/null",
                                root != NULL ? root : "", option);
   char *out = HostinfoGetCmdOutput(cmd);

   free(cmd);
   return out;
}

static char *
HostinfoRootPath(const char *root, const char *path)
{
   return Str_SafeAsprintf(NULL, "%s%s", root != NULL ? root : "", path);
}

// Empty strings do not count, so a file with VERSION="" gains nothing from that line when the
// sources are compared. The combined text lies beyond n and is not counted.
static int
HostinfoCountValues(char **data, size_t n)
{
   int count = 0;

   for (size_t i = 0; i < n; i++) {
      if (data[i] != NULL && data[i][0] != '\0') {
         count++;
      }
   }
   return count;
}

// A NULL value leaves the field as it was, which is how the defaults set by HostinfoOSCompute
// survive a missing key. An empty string, by contrast, clears the field.
static void
HostinfoSetField(HostinfoDetailedFields fields, int field, const char *value)
{
   if (value != NULL) {
      Str_Snprintf(fields[field], HOSTINFO_FIELD_SIZE, "%s", value);
   }
}

// Builds one line of name='value' items separated by spaces, such as bitness='64'
// familyName='Linux'. It is all or nothing: if an item does not fit, out ends up empty rather than
// cut in the middle.
static void
HostinfoOSDetailedData(HostinfoDetailedFields fields, char *out, size_t outSize)
{
   size_t len = 0;

   out[0] = '\0';
   for (int i = 0; i < DD_COUNT; i++) {
      const char *value = fields[i];
      // A field has at most 1023 characters and escaping can double them, so 2046 plus the NUL
      // fit.
      char escaped[2 * HOSTINFO_FIELD_SIZE];
      char item[HOSTINFO_FIELD_SIZE];
      size_t e = 0;

      if (value[0] == '\0') {
         continue;
      }
      for (const char *p = value; *p != '\0'; p++) {
         // Quotes and backslashes get a backslash in front, so that a reader can tell a quote in
         // the value from the closing one.
         if (*p == '\'' || *p == '\\') {
            escaped[e++] = '\\';
         }
         escaped[e++] = *p;
      }
      // Removes white space at the end of a value, such as a newline left from command output.
      while (e > 0 && isspace((unsigned char)escaped[e - 1])) {
         e--;
      }
      escaped[e] = '\0';

      int n = snprintf(item, sizeof item, "%s='%s'", hostinfoDetailedNames[i], escaped);

      // The sum is the separator, if one is needed, plus the item; it must stay below outSize to
      // leave room for the NUL.
      if (n < 0 || (size_t)n >= sizeof item ||
          len + (len > 0 ? 1 : 0) + (size_t)n >= outSize) {
         Log_Warning("%s: Error: detailed data field too large\n",
                     "HostinfoOSDetailedData");
         out[0] = '\0';
         return;
      }
      if (len > 0) {
         out[len++] = ' ';
      }
      memcpy(out + len, item, (size_t)n + 1);
      len += (size_t)n;
   }
}

// Writes both final names and reports truncation as failure, since snprintf returns the length it
// would have needed. "ubuntu" with bitness 64 becomes "ubuntu-64"; other bitness values add no
// suffix.
static bool
HostinfoStoreNames(const char *fn, const char *kernelName, const char *release,
                   const char *longName, const char *shortName, int bitness,
                   HostinfoOSResult *result)
{
   int n1 = snprintf(result->fullName, sizeof result->fullName, "%s %s %s", kernelName,
                     release, longName);
   int n2 = snprintf(result->shortName, sizeof result->shortName, "%s%s", shortName,
                     bitness == 64 ? "-64" : "");

   if (n1 < 0 || (size_t)n1 >= sizeof result->fullName || n2 < 0 ||
       (size_t)n2 >= sizeof result->shortName) {
      Log_Warning("%s: Error: buffer too small\n", fn);
      return false;
   }
   return true;
}

// Gathers os-release and lsb data, picks one source by field count, and fills the detailed fields
// and both names from it. Both arrays are released on the single way out.
static bool
HostinfoLinux(const char *root, const struct utsname *uts, int bitness,
              HostinfoDetailedFields fields, HostinfoOSResult *result)
{
   char **lsb = NULL;
   char **osr = NULL;
   // -1 stands for no lsb data, so that it also loses against an os-release file with no filled
   // value (j = 0).
   int i = -1;
   int j = 0;
   char longName[HOSTINFO_OS_FULL_NAME_SIZE] = "";
   char shortName[HOSTINFO_OS_SHORT_NAME_SIZE] = "";
   bool ok;
   int kv[4];

   char *path = HostinfoRootPath(root, "/etc/os-release");

   osr = HostinfoReadDistroFile(true, path, hostinfoOSReleaseKeys);
   free(path);
   // The second location is also tried when the first file exists but has none of the known keys,
   // because keysOnly makes the reader refuse it.
   if (osr == NULL) {
      path = HostinfoRootPath(root, "/usr/lib/os-release");
      osr = HostinfoReadDistroFile(true, path, hostinfoOSReleaseKeys);
      free(path);
   }
   if (osr != NULL) {
      j = HostinfoCountValues(osr, OSR_COUNT);
   }

   /*
    * The lsb side holds at most LSB_COUNT values and wins only with more
    * than os-release has, so an os-release file that already has as many
    * spares the lsb_release runs (a shell and an interpreter each, which
    * dominated start-up).
    */
   if (j < LSB_COUNT) {
      // The description is asked for first and decides the path: if there is none, the other two
      // runs are skipped and the release files are searched.
      char *desc = HostinfoLsbCommand(root, "-sd");

      if (desc != NULL) {
         lsb = (char **)Util_SafeCalloc(LSB_COUNT + 1, sizeof *lsb);
         HostinfoStripQuotes(desc);
         // The array takes over desc as its combined text, so the description slot needs a copy;
         // sharing one pointer would free it twice. The codename is not asked for and stays NULL,
         // so this path yields at most three values.
         lsb[LSB_COUNT] = desc;
         lsb[LSB_DESCRIPTION] = Util_SafeStrdup(desc);
         lsb[LSB_ID] = HostinfoStripQuotes(HostinfoLsbCommand(root, "-si"));
         lsb[LSB_RELEASE] = HostinfoStripQuotes(HostinfoLsbCommand(root, "-sr"));
      } else {
         for (const char *file : HostinfoDistroFiles) {
            char *distroPath = HostinfoRootPath(root, file);

            lsb = HostinfoReadDistroFile(false, distroPath, hostinfoLsbKeys);
            free(distroPath);
            if (lsb != NULL) {
               break;
            }
         }
      }
      if (lsb != NULL) {
         i = HostinfoCountValues(lsb, LSB_COUNT);
      }
   }

   enum { SRC_GENERIC, SRC_LSB, SRC_OSR } source;

   if (osr != NULL) {
      // A tie goes to os-release: three fields on both sides select it, and lsb needs at least one
      // more. If neither has a filled value, the kernel version names the host.
      source = j < i ? SRC_LSB : j > 0 ? SRC_OSR : SRC_GENERIC;
   } else {
      source = i > 0 ? SRC_LSB : SRC_GENERIC;
   }

   // The result is not checked; a release that does not parse leaves zeros in kv.
   HostinfoParseKernelRelease(uts->release, kv);
   if (source == SRC_LSB) {
      HostinfoSetField(fields, DD_DISTRO_NAME, lsb[LSB_ID]);
      HostinfoSetField(fields, DD_DISTRO_VERSION, lsb[LSB_RELEASE]);
      HostinfoSetField(fields, DD_PRETTY_NAME, lsb[LSB_DESCRIPTION]);
      Str_Snprintf(longName, sizeof longName, "%s",
                   lsb[LSB_COUNT] != NULL ? lsb[LSB_COUNT] : "");
      // An unknown distribution keeps its own long name and borrows just the short name from the
      // kernel version, hence the unused buffer.
      if (!HostinfoGetOSShortName(longName, lsb[LSB_RELEASE], shortName,
                                  sizeof shortName)) {
         char unused[HOSTINFO_OS_FULL_NAME_SIZE];

         HostinfoGenericOSNames(kv[0], kv[1], unused, sizeof unused, shortName,
                                sizeof shortName);
      }
   } else if (source == SRC_OSR) {
      HostinfoSetField(fields, DD_PRETTY_NAME, osr[OSR_PRETTY]);
      HostinfoSetField(fields, DD_DISTRO_NAME, osr[OSR_NAME]);
      HostinfoSetField(fields, DD_DISTRO_VERSION, osr[OSR_VERSION_ID]);
      HostinfoSetField(fields, DD_BUILD_NUMBER, osr[OSR_BUILD_ID]);
      HostinfoSetField(fields, DD_ADDL_VERSION, osr[OSR_VERSION]);
      HostinfoSetField(fields, DD_CPE, osr[OSR_CPE]);
      Str_Snprintf(longName, sizeof longName, "%s",
                   osr[OSR_COUNT] != NULL ? osr[OSR_COUNT] : "");
      // VERSION_ID supplies the number, so "22.04" gives 22. If the file lacks it, the number
      // comes from the first digits in the combined text.
      if (!HostinfoGetOSShortName(longName, osr[OSR_VERSION_ID], shortName,
                                  sizeof shortName)) {
         char unused[HOSTINFO_OS_FULL_NAME_SIZE];

         HostinfoGenericOSNames(kv[0], kv[1], unused, sizeof unused, shortName,
                                sizeof shortName);
      }
   } else {
      HostinfoGenericOSNames(kv[0], kv[1], longName, sizeof longName, shortName,
                             sizeof shortName);
   }
   ok = HostinfoStoreNames("HostinfoLinux", uts->sysname, uts->release, longName,
                           shortName, bitness, result);
   HostinfoFreeDistroData(lsb, LSB_COUNT);
   HostinfoFreeDistroData(osr, OSR_COUNT);
   return ok;
}

// Takes the root directory, kernel data and bitness as arguments and fills result without storing
// the process-wide names. It returns false for an unknown kernel name or names that do not fit;
// the detailed data is written even then.
bool
HostinfoOSCompute(const char *root, const struct utsname *uts, int bitness,
                  HostinfoOSResult *result)
{
   static HostinfoDetailedFields fields;   /* large; callers are serialised below */
   static std::atomic_flag busy = ATOMIC_FLAG_INIT;
   bool ok = false;

   // Spins until the static fields are free. There must be no return between here and the clear
   // below, or the next caller would spin forever.
   while (busy.test_and_set(std::memory_order_acquire)) {
   }
   // The static array still holds the previous call's values, which would otherwise show up in
   // this result.
   memset(fields, 0, sizeof fields);
   memset(result, 0, sizeof *result);
   // These defaults hold for whatever kernel is found. HostinfoLinux replaces the distribution
   // name when its source supplies one; elsewhere the kernel name remains.
   HostinfoSetField(fields, DD_FAMILY_NAME, uts->sysname);
   HostinfoSetField(fields, DD_DISTRO_NAME, uts->sysname);
   HostinfoSetField(fields, DD_KERNEL_VERSION, uts->release);
   HostinfoSetField(fields, DD_BITNESS, bitness == 64 ? "64" : "32");

   if (strstr(uts->sysname, "Linux") != NULL) {
      ok = HostinfoLinux(root, uts, bitness, fields, result);
   } else if (strstr(uts->sysname, "FreeBSD") != NULL) {
      int kv[4];
      char shortName[HOSTINFO_OS_SHORT_NAME_SIZE];

      HostinfoParseKernelRelease(uts->release, kv);
      // "13.2-RELEASE" gives freeBSD13, while 10 and below, or a release that does not parse, give
      // freeBSD without a number.
      if (kv[0] > 10) {
         Str_Snprintf(shortName, sizeof shortName, "freeBSD%d", kv[0]);
      } else {
         Str_Snprintf(shortName, sizeof shortName, "freeBSD");
      }
      ok = HostinfoStoreNames("HostinfoBSD", uts->sysname, uts->release, "", shortName,
                              bitness, result);
      /* The full name is kernel name and release only. */
      Str_Snprintf(result->fullName, sizeof result->fullName, "%s %s", uts->sysname,
                   uts->release);
   } else if (strstr(uts->sysname, "SunOS") != NULL) {
      char digits[3] = "";
      char shortName[HOSTINFO_OS_SHORT_NAME_SIZE];

      // Reads up to two digits after "5.", which with the NUL fill digits exactly: "5.11" gives
      // solaris11. Another form of release leaves ok false.
      if (sscanf(uts->release, "5.%2[0-9]", digits) == 1) {
         Str_Snprintf(shortName, sizeof shortName, "solaris%s", digits);
         ok = HostinfoStoreNames("HostinfoSun", uts->sysname, uts->release, "",
                                 shortName, bitness, result);
         Str_Snprintf(result->fullName, sizeof result->fullName, "%s %s", uts->sysname,
                      uts->release);
      }
   }
   HostinfoOSDetailedData(fields, result->detailed, sizeof result->detailed);
   busy.clear(std::memory_order_release);
   return ok;
}


/* ---- the process-wide names ---- */

static char *hostinfoOSDetailed;

// Runs the detection for the real host and publishes the outcome. Threads may do this at the same
// time; the first stored values stay, and a surplus detailed string is freed.
static bool
HostinfoOSData(void)
{
   struct utsname u;
   HostinfoOSResult *result;
   bool ok;

   if (uname(&u) < 0) {
      Log_Warning("%s: uname failed %d\n", "HostinfoOSData", errno);
      return false;
   }
   result = (HostinfoOSResult *)Util_SafeMalloc(sizeof *result);
   ok = HostinfoOSCompute(NULL, &u, Hostinfo_GetSystemBitness(), result);
   if (ok) {
      HostinfoSetOSNames(result->shortName, result->fullName);

      char *copy = Util_SafeStrdup(result->detailed);
      char *expected = NULL;

      if (!__atomic_compare_exchange_n(&hostinfoOSDetailed, &expected, copy, false,
                                       __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
         free(copy);
      }
   }
   free(result);
   return ok;
}

// Computes the names unless they are already stored. A failure is not remembered, so a later call
// tries again.
static bool
HostinfoEnsureOSData(void)
{
   const char *s;
   const char *f;

   return HostinfoGetOSNames(&s, &f) || (HostinfoOSData() && HostinfoGetOSNames(&s, &f));
}

// Returns a copy the caller must free, or NULL if detection failed.
char *
Hostinfo_GetOSName(void)
{
   const char *s;
   const char *f;

   if (!HostinfoEnsureOSData() || !HostinfoGetOSNames(&s, &f)) {
      return NULL;
   }
   return Util_SafeStrdup(s);
}

char *
Hostinfo_GetOSNameFull(void)
{
   const char *s;
   const char *f;

   if (!HostinfoEnsureOSData() || !HostinfoGetOSNames(&s, &f)) {
      return NULL;
   }
   return Util_SafeStrdup(f);
}

// NULL is kept for failed detection; if the names exist but no detailed string is stored, the
// caller gets an empty string. The copy is the caller's to free.
char *
Hostinfo_GetOSDetailedData(void)
{
   if (!HostinfoEnsureOSData()) {
      return NULL;
   }
   char *d = __atomic_load_n(&hostinfoOSDetailed, __ATOMIC_ACQUIRE);

   return Util_SafeStrdup(d != NULL ? d : "");
}
