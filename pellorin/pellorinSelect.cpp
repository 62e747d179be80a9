/*
 * pellorinSelect.cpp --
 *
 *    Library selection: decides group by group whether the target uses the
 *    copy the product ships under <libdir>/lib/<name>/ or the system's. The
 *    system's dynamic loader traces the target (trace mode, immediate
 *    binding, warnings on) in a child process; its report is matched
 *    against fixed expressions, a few system libraries are probed, and the
 *    directory of every shipped group that is needed joins the selected
 *    list, which becomes LD_LIBRARY_PATH. Runs once, in the first pass.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "log.h"
#include "str.h"
#include "pellorinInt.h"
#include "util.h"
#include "vm_assert.h"


/*
 * The product's own libraries, which no system provides, then the four
 * further libraries it always ships. Names whose directory is missing
 * are cleared at set-up.
 */
const char *selected[PELLORIN_SELECTED_MAX] = {
   "libnelvor-base.so",      "libnelvor-log.so",      "libnelvor-vmdb.so",
   "libnelvor-ui.so",        "libnelvor-widgets.so",  "libnelvor-sound.so",
   "libnelvor-x11.so",       "libnelvor-gl.so",       "libnelvor-vulkan.so",
   "libnelvor-shim3d.so",    "libnelvor-render.so",   "libnelvor-svga.so",
   "libnelvor-image.so",     "libnelvor-keyboard.so", "libnelvor-usb.so",
   "libnelvor-smartcard.so", "libnelvor-print.so",    "libnelvor-dnd.so",
   "libnelvor-clipboard.so", "libnelvor-net.so",      "libnelvor-auth.so",
   "libnelvor-pam.so",       "libnelvor-crypto.so",   "libnelvor-config.so",
   "libnelvor-viewer.so",    "libnelvor-help.so",     "libnelvor-gksu.so",
   "libsvga3dsw.so",         "libcrypto.so.1.1",      "libcurl.so.4",
   "libssl.so.1.1",
};
// Number of slots in use, holes included: dropping a name sets its slot to null and leaves this
// count alone. The 31 has to equal the number of names in the initialiser above. A larger value
// would only add null slots, which the loops skip, but a smaller one would let the first appended
// name overwrite a listed one.
int selectedCount = 31;
static_assert(PELLORIN_SELECTED_MAX > 31);

// Each group below is appended as a whole, so libraries that depend on one another come from one
// source. The strings are directory names under <libdir>/lib, and the selected list keeps pointers
// to them, not copies.
static const char *const groupGtkmm[] = {
   "libatkmm-1.6.so.1", "libcairomm-1.0.so.1", "libgdkmm-3.0.so.1", "libgiomm-2.4.so.1",
   "libglibmm-2.4.so.1", "libgtkmm-3.0.so.1", "libpangomm-1.4.so.1", "libsigc-2.0.so.0",
};
static const char *const groupGtk3[] = {
   "libgck-1.so.0", "libgcr-base-3.so.1", "libgcr-ui-3.so.1", "libp11-kit.so.0",
   "libatk-1.0.so.0", "libcairo-gobject.so.2", "libcairo.so.2", "libgdk-3.so.0",
   "libgdk_pixbuf-2.0.so.0", "libgtk-3.so.0", "libpango-1.0.so.0",
   "libpangocairo-1.0.so.0", "libpangoft2-1.0.so.0",
};
// Shares names such as libcairo.so.2 with the GTK 3 group. The selection takes at most one of the
// two groups, so the shared names are not appended twice.
static const char *const groupGtk2[] = {
   "libatk-1.0.so.0", "libcairo-gobject.so.2", "libcairo.so.2", "libgdk-x11-2.0.so.0",
   "libgdk_pixbuf-2.0.so.0", "libgtk-x11-2.0.so.0", "libpango-1.0.so.0",
   "libpangocairo-1.0.so.0", "libpangoft2-1.0.so.0",
};
// Contains libffi.so.6, which is why the selection tests libffi separately only when this group is
// not taken.
static const char *const groupGlib[] = {
   "libffi.so.6", "libgio-2.0.so.0", "libglib-2.0.so.0", "libgmodule-2.0.so.0",
   "libgobject-2.0.so.0", "libgthread-2.0.so.0", "libpcre.so.1",
};
static const char *const groupX11[] = {
   "libXau.so.6", "libXcomposite.so.1", "libXcursor.so.1", "libXdamage.so.1",
   "libXi.so.6", "libXinerama.so.1", "libXrandr.so.2", "libXrender.so.1",
   "libXtst.so.6", "libXext.so.6", "libXfixes.so.3", "libX11.so.6", "libxcb.so.1",
   "libXdmcp.so.6",
};
static const char *const groupXmlZlib[] = { "libxml2.so.2", "libz.so.1" };
static const char *const groupCxx[] = { "libstdc++.so.6", "libgcc_s.so.1" };

/* The X11 extensions matched one by one when the system libX11 is new enough. */
static const struct {
   // Index into regexTable; the expression is run against the loader's report.
   int expression;
   // Directory appended to the selected list when the expression matches.
   const char *name;
} x11Singles[] = {
   { PELLORIN_RE_XAU, "libXau.so.6" },
   { PELLORIN_RE_XCOMPOSITE, "libXcomposite.so.1" },
   { PELLORIN_RE_XCURSOR, "libXcursor.so.1" },
   { PELLORIN_RE_XDAMAGE, "libXdamage.so.1" },
   { PELLORIN_RE_XI, "libXi.so.6" },
   { PELLORIN_RE_XINERAMA, "libXinerama.so.1" },
   { PELLORIN_RE_XRANDR, "libXrandr.so.2" },
   { PELLORIN_RE_XRENDER, "libXrender.so.1" },
   { PELLORIN_RE_XTST, "libXtst.so.6" },
   { PELLORIN_RE_XEXT, "libXext.so.6" },
   { PELLORIN_RE_XFIXES, "libXfixes.so.3" },
};

// The three symbol tables below are lists for dlsym: one missing name is enough to reject the
// system's copy of the library.
static const char *const aioSymbols[] = {
   "io_cancel", "io_destroy", "io_getevents", "io_setup", "io_submit",
};
static const char *const pcscSymbols[] = {
   "SCardBeginTransaction", "SCardCancel", "SCardConnect", "SCardDisconnect",
   "SCardEndTransaction", "SCardEstablishContext", "SCardGetStatusChange",
   "SCardListReaders", "SCardReconnect", "SCardReleaseContext", "SCardStatus",
   "SCardTransmit", "g_rgSCardRawPci", "g_rgSCardT0Pci", "g_rgSCardT1Pci",
};
static const char *const alsaSymbols[] = {
   "snd_asoundlib_version", "snd_device_name_free_hint", "snd_device_name_get_hint",
   "snd_device_name_hint", "snd_lib_error_set_handler", "snd_pcm_avail_update",
   "snd_pcm_close", "snd_pcm_delay", "snd_pcm_drop", "snd_pcm_hw_params",
   "snd_pcm_hw_params_any", "snd_pcm_hw_params_get_buffer_size",
   "snd_pcm_hw_params_get_period_size", "snd_pcm_hw_params_set_access",
   "snd_pcm_hw_params_set_buffer_size_near", "snd_pcm_hw_params_set_buffer_time_near",
   "snd_pcm_hw_params_set_channels", "snd_pcm_hw_params_set_format",
   "snd_pcm_hw_params_set_period_size_near", "snd_pcm_hw_params_set_period_time_near",
   "snd_pcm_hw_params_set_rate_near", "snd_pcm_hw_params_sizeof", "snd_pcm_hwsync",
   "snd_pcm_open", "snd_pcm_poll_descriptors", "snd_pcm_prepare", "snd_pcm_readi",
   "snd_pcm_recover", "snd_pcm_state", "snd_pcm_sw_params", "snd_pcm_sw_params_current",
   "snd_pcm_sw_params_get_boundary", "snd_pcm_sw_params_set_avail_min",
   "snd_pcm_sw_params_set_period_event", "snd_pcm_sw_params_set_start_threshold",
   "snd_pcm_sw_params_set_stop_threshold", "snd_pcm_sw_params_sizeof", "snd_pcm_wait",
   "snd_pcm_writei", "snd_strerror",
};
static_assert(sizeof alsaSymbols / sizeof alsaSymbols[0] == 40);

/* An XML declaration and an SVG 1.1 document with one short text element. */
static const char probeSvg[] =
   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
   "<svg version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\">"
   "<text x=\"0\" y=\"15\">GTK+ SVG</text></svg>";
// The length without the terminating NUL, which is also the byte count handed to the pixbuf
// loader.
static_assert(sizeof probeSvg - 1 == 132);

#define ARRAY_COUNT(a) (sizeof (a) / sizeof (a)[0])


/* ---- the selected list and the path ---- */

bool
Pellorin_RegexMatches(int expression, const char *text)
{
   // Any nonzero result counts as no match, an execution error of regexec included.
   // PellorinAllShipped calls regexec itself because it has to tell the two apart.
   return regexec(Pellorin_Regex(expression), text, 0, NULL, 0) == 0;
}

// Stores the pointer without copying, so the string must stay valid for as long as the list is
// used. Does not look for duplicates.
static void
PellorinAppend(const char *name)
{
   /* The fixed groups add at most 80 names to the 31 of the start. */
   VERIFY(selectedCount < PELLORIN_SELECTED_MAX);
   selected[selectedCount++] = name;
}

static void
PellorinAddGroup(const char *const *names, size_t count)
{
   for (size_t i = 0; i < count; i++) {
      PellorinAppend(names[i]);
   }
}

// Tests the report of the latest trace and appends one directory on a match. Returns 2 when the
// name was appended and 1 when it was not; callers compare with 2. The result depends on when it
// is called, since each trace overwrites lddOutput.
int
Pellorin_MatchGroup(int expression, const char *name)
{
   if (!Pellorin_RegexMatches(expression, lddOutput)) {
      return 1;
   }
   PellorinAppend(name);
   return 2;
}

// Rebuilds ldPath from nothing: the saved path first, then one directory per non-null selected
// name. The loader searches from left to right, so entries of the saved path win over the shipped
// copies. Returns the length, or -1 with errno ENOMEM when the result does not fit. It changes
// only ldPath; putting the result into the environment is up to the caller.
int
Pellorin_BuildLibraryPath(void)
{
   size_t length = 0;

   ldPath[0] = '\0';
   if (savedLdPath != NULL) {
      length = strlen(savedLdPath);
      if (length >= sizeof ldPath) {
         ldPath[0] = '\0';
         errno = ENOMEM;
         return -1;
      }
      memcpy(ldPath, savedLdPath, length + 1);
   }
   for (int i = 0; i < selectedCount; i++) {
      if (selected[i] == NULL) {
         continue;
      }
      // With a saved path of /opt/a and a library directory of /opt/n, the name libz.so.1 gives
      // /opt/a:/opt/n/lib/libz.so.1. No colon is added at the start of an empty path or after a
      // saved path that already ends in one, since an empty entry means the current directory to
      // the loader.
      const char *sep = length > 0 && ldPath[length - 1] != ':' ? ":" : "";
      int n = snprintf(ldPath + length, sizeof ldPath - length, "%s%s/lib/%s", sep,
                       libDir, selected[i]);
      // snprintf returns the length it wanted to write, so a value equal to the remaining space
      // already means truncation. The half-written entry is cut off again, leaving a path that
      // ends in a whole entry.
      if (n < 0 || (size_t)n >= sizeof ldPath - length) {
         ldPath[length] = '\0';
         errno = ENOMEM;
         return -1;
      }
      length += (size_t)n;
   }
   return (int)length;
}

// Skips null slots, so it works both on the selected list with its holes and on a user list that
// is still being filled.
static bool
PellorinListHas(const char *const *list, int count, const char *name)
{
   for (int i = 0; i < count; i++) {
      if (list[i] != NULL && strcmp(list[i], name) == 0) {
         return true;
      }
   }
   return false;
}

// Applies the user's choices on top of the selection: names in systemList are cleared, then names
// in shippedList are added unless present. Because of this order a name in both lists ends up
// shipped: libz.so.1, if selected, is cleared and then appended again, which counts as two
// changes. Both lists must end in a null entry.
int
Pellorin_ApplyUserLists(void)
{
   int changes = 0;

   for (int j = 0; systemList[j] != NULL; j++) {
      for (int i = 0; i < selectedCount; i++) {
         // The scan goes on after a hit, so a name that was appended twice is cleared in both
         // slots.
         if (selected[i] != NULL && strcmp(selected[i], systemList[j]) == 0) {
            selected[i] = NULL;
            changes++;
         }
      }
   }
   for (int j = 0; shippedList[j] != NULL; j++) {
      if (!PellorinListHas(selected, selectedCount, shippedList[j]) &&
          selectedCount < PELLORIN_SELECTED_MAX) {
         selected[selectedCount++] = shippedList[j];
         changes++;
      }
   }
   return changes;
}

// Returns a descriptor for <libdir>/lib that the caller must close, or -1 with errno set; an unset
// library directory reads as ENOENT. Checking names relative to this descriptor saves building a
// full path for each one.
static int
PellorinOpenLibDir(void)
{
   if (libDir == NULL) {
      errno = ENOENT;
      return -1;
   }
   char *path = Str_SafeAsprintf(NULL, "%s/lib", libDir);
   int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   free(path);
   return fd;
}

/*
 * A library directory without lib/ ships no library, which suits a
 * bin/<name> target; lib/ that exists but cannot be read is an error.
 */
static bool
PellorinNoShippedLibraries(void)
{
   struct stat st;
   char *path = Str_SafeAsprintf(NULL, "%s/lib", libDir);
   bool absent = lstat(path, &st) != 0 && errno == ENOENT;

   free(path);
   return absent;
}

// Clears the selected names that have no directory under <libdir>/lib and returns how many it
// cleared. Returns -1 when lib/ cannot be opened although it exists or no library directory is
// set, and -2 when a name cannot be checked for a reason other than being absent.
int
Pellorin_CheckShippedDirs(void)
{
   int dirFd = PellorinOpenLibDir();
   int removed = 0;

   if (dirFd < 0) {
      // Kept because the checks and the logging that follow can change errno before it is reported
      // and handed back.
      int err = errno;
      if (libDir != NULL && PellorinNoShippedLibraries()) {
         Pellorin_LogInfo("No shipped libraries: %s/lib does not exist.\n", libDir);
         for (int i = 0; i < selectedCount; i++) {
            removed += selected[i] != NULL;
            selected[i] = NULL;
         }
         return removed;
      }
      Pellorin_LogError("open library directory failed with errno %d: %s\n", err,
                        strerror(err));
      fprintf(stderr, "[Pellorin] Cannot open the library directory %s/lib: %s\n",
              libDir != NULL ? libDir : "(null)", strerror(err));
      errno = err;
      return -1;
   }
   for (int i = 0; i < selectedCount; i++) {
      struct stat st;
      if (selected[i] == NULL) {
         continue;
      }
      // Flag 0 follows symbolic links, so a link to a directory counts as a directory. ENOENT and
      // ENOTDIR mean the library is not shipped; other errors leave the question open and end the
      // check.
      if (fstatat(dirFd, selected[i], &st, 0) != 0) {
         if (errno != ENOENT && errno != ENOTDIR) {
            Pellorin_LogError("check library failed with errno %d: %s\n", errno,
                              strerror(errno));
            close(dirFd);
            return -2;
         }
         selected[i] = NULL;
         removed++;
      } else if (!S_ISDIR(st.st_mode)) {
         selected[i] = NULL;
         removed++;
      }
   }
   close(dirFd);
   return removed;
}

/*
 * A user-list item or a directory entry stands for one directory under
 * <libdir>/lib: one path component that reads like a library name.
 */
static bool
PellorinIsLibraryName(const char *name)
{
   return Pellorin_IsPlainName(name) && Pellorin_RegexMatches(PELLORIN_RE_LIBNAME, name);
}

// Replaces list with the valid names found in a colon-separated environment variable. The list
// owns its strings, and the old ones are freed first, so a pointer that ApplyUserLists copied into
// the selected list must not be used after a second call. Returns the number of names, 0 for an
// unset or empty variable, -1 when lib/ cannot be opened, and -2 with E2BIG for too many names.
int
Pellorin_ParseLibList(const char *variable, char **list)
{
   const char *value = getenv(variable);
   int count = 0;

   for (int i = 0; i < PELLORIN_LIST_SIZE; i++) {
      free(list[i]);
      list[i] = NULL;
   }
   if (value == NULL || value[0] == '\0') {
      return 0;
   }
   int dirFd = PellorinOpenLibDir();
   // Without a lib/ directory the parse goes on with dirFd at -1, so that each name is still
   // reported to the user as invalid.
   if (dirFd < 0 && !PellorinNoShippedLibraries()) {
      return -1;
   }

   char text[PELLORIN_LIST_SCAN + 1];
   // strsep writes into the string it splits, and getenv returns the environment's own storage, so
   // the work is done on a copy. At most PELLORIN_LIST_SCAN characters of the value are looked at.
   snprintf(text, sizeof text, "%s", value);
   char *rest = text;
   char *item;
   while ((item = strsep(&rest, ":")) != NULL) {
      struct stat st;
      // Empty items, as in a::b, and repeats are passed over silently. Testing for repeats before
      // the limit means a repeated name cannot trigger the error for too many names.
      if (item[0] == '\0' || PellorinListHas(list, count, item)) {
         continue;
      }
      // The name check comes first, so fstatat is reached only with a single path component, and
      // with an open directory.
      if (!PellorinIsLibraryName(item) || dirFd < 0 || fstatat(dirFd, item, &st, 0) != 0 ||
          !S_ISDIR(st.st_mode)) {
         Pellorin_LogNotice("Invalid library name in %s: %s\n", variable, item);
         fprintf(stderr, "[Pellorin] Invalid name in %s: %s\n", variable, item);
         continue;
      }
      // The last slot is reserved for the null that ends the list, so 255 names fit in 256 slots.
      // The names taken so far stay in the list, which is still terminated because all slots were
      // cleared at the start.
      if (count == PELLORIN_LIST_SIZE - 1) {
         Pellorin_LogError("Too many names in %s.\n", variable);
         fprintf(stderr, "[Pellorin] Too many names in %s.\n", variable);
         if (dirFd >= 0) {
            close(dirFd);
         }
         errno = E2BIG;
         return -2;
      }
      list[count++] = Util_SafeStrdup(item);
      Pellorin_LogInfo("Use library name in %s: %s\n", variable, item);
   }
   if (dirFd >= 0) {
      close(dirFd);
   }
   list[count] = NULL;
   return count;
}


/* ---- the loader's trace ---- */

/*
 * The trace's environment: the current one with the loader's trace
 * switches and, when given, LD_LIBRARY_PATH. Made in the parent, so the
 * child is started without a copy of the launcher's memory.
 */
static char **
PellorinTraceEnv(char *pathEntry)
{
   // LD_LIBRARY_PATH must stay last: the loop below drops the first three in any case, and the
   // fourth only when a replacement was given. The equals signs keep longer variable names that
   // merely start alike from being dropped.
   static const char *const replaced[] = { "LD_BIND_NOW=", "LD_WARN=",
                                           "LD_TRACE_LOADED_OBJECTS=", "LD_LIBRARY_PATH=" };
   size_t count = 0;

   while (environ[count] != NULL) {
      count++;
   }
   // Room for four added entries and the final null. With 10 variables and none of them replaced,
   // 14 entries and the null fill all 15 slots.
   char **env = (char **)Util_SafeMalloc((count + 5) * sizeof *env);
   size_t n = 0;
   for (size_t i = 0; i < count; i++) {
      bool drop = false;
      for (size_t r = 0; r < ARRAY_COUNT(replaced) && !drop; r++) {
         drop = (r < 3 || pathEntry != NULL) &&
                strncmp(environ[i], replaced[r], strlen(replaced[r])) == 0;
      }
      if (!drop) {
         env[n++] = environ[i];
      }
   }
   env[n++] = (char *)"LD_BIND_NOW=1";
   env[n++] = (char *)"LD_WARN=1";
   env[n++] = (char *)"LD_TRACE_LOADED_OBJECTS=1";
   if (pathEntry != NULL) {
      env[n++] = pathEntry;
   }
   env[n] = NULL;
   return env;
}

/*
 * The path a trace with the user lists applied runs under: built from
 * the lists as they would change the selection, which itself stays as it
 * was. Null with errno on failure.
 */
static char *
PellorinAppliedPath(void)
{
   // Static, so the function is not reentrant; this relies on the launcher having one thread.
   static const char *savedSelected[PELLORIN_SELECTED_MAX];
   int savedCount = selectedCount;
   char *savedPath = Util_SafeStrdup(ldPath);

   // The whole array is saved and not just the used slots, since applying the lists can both clear
   // early slots and append new ones.
   memcpy(savedSelected, selected, sizeof selected);
   Pellorin_ApplyUserLists();
   char *path = Pellorin_BuildLibraryPath() < 0 ? NULL : Util_SafeStrdup(ldPath);
   // Restoring the state and freeing memory can change errno, which the caller needs when building
   // the path failed.
   int err = errno;
   memcpy(selected, savedSelected, sizeof selected);
   selectedCount = savedCount;
   snprintf(ldPath, sizeof ldPath, "%s", savedPath);
   free(savedPath);
   errno = err;
   return path;
}

// Runs the dynamic loader on the target in trace mode and collects its output in lddOutput. With
// apply set, the child gets a path built from the current selection and the user lists; otherwise
// it inherits the launcher's LD_LIBRARY_PATH. Returns the report's length, or: -1 no pipe, -2 no
// process, -3 read error, -4 wait error, -5 nonzero exit, -6 killed by a signal, -7 other. For -5
// from an exit errno holds the status, and for -6 the signal number.
int
Pellorin_RunLdd(const char *target, bool apply)
{
   int fds[2];

   errno = 0;
   char *path = NULL;
   if (apply && (path = PellorinAppliedPath()) == NULL) {
      return -5;   /* as a child that could not build the path would end */
   }
   if (pipe2(fds, O_CLOEXEC) != 0) {
      free(path);
      return -1;
   }
   char *pathEntry = path != NULL ? Str_SafeAsprintf(NULL, "LD_LIBRARY_PATH=%s", path) : NULL;
   char **env = PellorinTraceEnv(pathEntry);
   char *args[] = { (char *)PELLORIN_LOADER, (char *)target, NULL };
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   // Output and errors share the pipe, since unresolved symbols are reported on the error stream.
   // The duplicates made by dup2 survive the exec, while the close-on-exec originals do not.
   posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
   posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
   /* The loader starts with SIGPIPE ignored: an ignored signal stays so across exec. */
   struct sigaction ignore = {};
   struct sigaction old;
   ignore.sa_handler = SIG_IGN;
   sigaction(SIGPIPE, &ignore, &old);
   pid_t pid;
   int rc = posix_spawn(&pid, PELLORIN_LOADER, &actions, NULL, args, env);
   // Put back at once; otherwise the launcher, and a program it executes later, would go on
   // ignoring SIGPIPE.
   sigaction(SIGPIPE, &old, NULL);
   posix_spawn_file_actions_destroy(&actions);
   free(env);
   free(pathEntry);
   free(path);
   if (rc != 0) {
      close(fds[0]);
      close(fds[1]);
      // posix_spawn returns its error number instead of setting errno.
      errno = rc;
      /* A loader that cannot be executed ends as its child would; no process is -2. */
      return rc == EAGAIN || rc == ENOMEM ? -2 : -5;
   }
   // The parent has to drop its write end, or the read loop would wait forever for an end of file.
   close(fds[1]);
   Pellorin_LogInfo("Execute ldd(1) in child process %d.\n", (int)pid);
   size_t length = 0;
   int readErr = 0;
   for (;;) {
      char discard[4096];
      // The last byte is kept for the terminating NUL, so at most 1048575 bytes of the report are
      // stored.
      bool full = length == sizeof lddOutput - 1;
      ssize_t n = full ? read(fds[0], discard, sizeof discard)
                       : read(fds[0], lddOutput + length, sizeof lddOutput - 1 - length);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         readErr = errno;
         break;
      }
      if (n == 0) {
         break;
      }
      /* Past the buffer the rest is drained, so the trace runs to its own end. */
      if (!full) {
         length += (size_t)n;
      }
   }
   lddOutput[length] = '\0';
   // Closed before the wait: after a read error the child may still be writing, and a full pipe
   // with an open reader would block both processes.
   close(fds[0]);

   int status;
   pid_t waited;
   do {
      waited = waitpid(pid, &status, 0);
   } while (waited < 0 && errno == EINTR);
   // Tested only after the child has been waited for, so that a read error leaves no zombie
   // behind.
   if (readErr != 0) {
      errno = readErr;
      return -3;
   }
   if (waited < 0) {
      return -4;
   }
   if (WIFEXITED(status)) {
      if (WEXITSTATUS(status) != 0) {
         errno = WEXITSTATUS(status);
         return -5;
      }
      return (int)length;
   }
   if (WIFSIGNALED(status)) {
      errno = WTERMSIG(status);
      return -6;
   }
   errno = EINVAL;
   return -7;
}

/*
 * A trace that ran but reports what the loader cannot resolve: log those
 * lines of the report, which name the missing library or symbol.
 */
static void
PellorinLogUnresolved(int phase)
{
   int shown = 0;

   Pellorin_LogError("The dynamic loader cannot resolve everything the target needs (%d):\n",
                     phase);
   for (const char *line = lddOutput; *line != '\0' && shown < 20;) {
      const char *end = strchrnul(line, '\n');
      char text[512];
      snprintf(text, sizeof text, "%.*s", (int)(end - line), line);
      if (Pellorin_RegexMatches(PELLORIN_RE_LOADER_ERROR, text)) {
         Pellorin_LogError("   %s\n", text);
         shown++;
      }
      line = *end == '\0' ? end : end + 1;
   }
}

/* Logs a failed trace by its kind; err is the errno the trace left. */
static void
PellorinLogLddFailure(int phase, int result, int err)
{
   // A result of zero or more means that the loader itself ended normally, and the failure lies in
   // what its report says.
   if (result >= 0) {
      PellorinLogUnresolved(phase);
   } else if (result == -6) {
      Pellorin_LogError("ldd(1) was terminated by signal %d: %s (%d,%d)\n", err,
                        strsignal(err), phase, result);
   } else if (result == -5) {
      Pellorin_LogError("ldd(1) returns status %d. (%d,%d)\n", err, phase, result);
   } else {
      Pellorin_LogError("ldd(1) failed with errno %d: %s (%d,%d)\n", err, strerror(err),
                        phase, result);
   }
}

// Builds ldPath from the library directories found under <libdir>/lib, without regard to the
// selected list or the user lists, and exports it. Here the saved path comes last, the reverse of
// Pellorin_BuildLibraryPath, so shipped copies win. Returns 0, or -1 with errno set after telling
// the user.
static int
PellorinAllShipped(void)
{
   static const char failMsg[] = "Fail to launch with shipped libraries.\n";
   int dirFd = PellorinOpenLibDir();
   // On success the stream owns the descriptor, and closedir closes it; after a failed fdopendir
   // it still has to be closed by hand. In between, dirFd stays usable for fstatat.
   DIR *dir = dirFd < 0 ? NULL : fdopendir(dirFd);
   size_t length = 0;
   int err = 0;

   if (dir == NULL) {
      err = errno;
      if (dirFd >= 0) {
         close(dirFd);
      } else if (PellorinNoShippedLibraries()) {
         err = 0;   /* nothing shipped: the saved path alone */
      }
   }
   ldPath[0] = '\0';
   while (dir != NULL && err == 0) {
      // readdir returns null both at the end and on failure, and only errno tells them apart, so
      // it is cleared before each call.
      errno = 0;
      struct dirent *entry = readdir(dir);
      if (entry == NULL) {
         err = errno;
         break;
      }
      const char *name = entry->d_name;
      // Some file systems report no entry type, and a link may lead to a directory, so both go on
      // to the fstatat check further down.
      if (entry->d_type != DT_DIR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
         Pellorin_LogNotice("Ignore directory entry: %s\n", name);
         continue;
      }
      int rc = regexec(Pellorin_Regex(PELLORIN_RE_LIBNAME), name, 0, NULL, 0);
      if (rc != 0 && rc != REG_NOMATCH) {
         err = rc == REG_ESPACE ? ENOMEM : EINVAL;
         break;
      }
      if (rc == REG_NOMATCH || !Pellorin_IsPlainName(name)) {
         if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {
            Pellorin_LogNotice("Ignore directory entry: %s\n", name);
         }
         continue;
      }
      if (entry->d_type != DT_DIR) {
         struct stat st;
         if (fstatat(dirFd, name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) {
            Pellorin_LogNotice("Ignore directory entry: %s\n", name);
            continue;
         }
      }
      int n = snprintf(ldPath + length, sizeof ldPath - length, "%s%s/lib/%s",
                       length > 0 ? ":" : "", libDir, name);
      if (n < 0 || (size_t)n >= sizeof ldPath - length) {
         ldPath[length] = '\0';
         err = ENOMEM;
         break;
      }
      length += (size_t)n;
   }
   if (dir != NULL) {
      closedir(dir);
   }
   if (err == 0 && savedLdPath != NULL) {
      int n = snprintf(ldPath + length, sizeof ldPath - length, "%s%s",
                       length > 0 ? ":" : "", savedLdPath);
      if (n < 0 || (size_t)n >= sizeof ldPath - length) {
         ldPath[length] = '\0';
         err = ENOMEM;
      }
   }
   // The second variable marks in the environment that the full shipped set is in use. Both must
   // be set for the call to count as a success.
   if (err == 0 && (setenv("LD_LIBRARY_PATH", ldPath, 1) != 0 ||
                    setenv("NELVOR_USE_SHIPPED_LIBS_INTERNAL", "yes", 1) != 0)) {
      err = errno;
   }
   if (err != 0) {
      Pellorin_LogError("%s", failMsg);
      fprintf(stderr, "[Pellorin] %s", failMsg);
      errno = err;
      return -1;
   }
   return 0;
}

/* Every trace failure ends here: say why, then use every shipped library. */
static int
PellorinFallback(int phase, int result, int err)
{
   PellorinLogLddFailure(phase, result, err);
   if (result == -6) {
      fprintf(stderr, "[Pellorin] Cannot get library dependencies. (%db)\n", phase);
   } else if (result == -5) {
      fprintf(stderr, "[Pellorin] Cannot get library dependencies. (%da)\n", phase);
   } else {
      fprintf(stderr, "[Pellorin] Cannot get library dependencies. (%dc)\n\n", phase);
   }
   Pellorin_LogNotice("Fallback to use all shipped libraries.\n");
   fputs("[Pellorin] Fallback to use all shipped libraries.\n", stderr);
   return -2;
}

/* Runs the shipped set's own check after PellorinAllShipped built it. */
static int
PellorinUseAllShipped(const char *target)
{
   if (PellorinAllShipped() != 0) {
      return -1;
   }
   int n = Pellorin_RunLdd(target, false);
   if (n < 0) {
      PellorinLogLddFailure(11, n, errno);
   } else {
      Pellorin_LogInfo("Check using shipped libraries: (%d)\n%s\n", n, lddOutput);
   }
   return 0;
}


/* ---- probes ---- */

static void
PellorinWriteAll(int fd, const char *text)
{
   size_t length = strlen(text);
   while (length > 0) {
      ssize_t n = write(fd, text, length);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         return;
      }
      text += n;
      length -= (size_t)n;
   }
}

/* The public head of GLib's error record. */
struct PellorinGError {
   uint32_t domain;
   int code;
   char *message;
};

// Runs in the forked child, so GTK and its dependencies are not loaded into the launcher and a
// crash ends only the child. The exit status is the verdict, and the text sent through the pipe
// explains it. Leaving through _exit avoids flushing stdio buffers inherited from the parent a
// second time.
[[noreturn]] static void
PellorinGtkChild(int fd, const char *library, const char *symbol, bool render)
{
   dlerror();
   // The parent stops reading when its buffer is full. With the signal ignored, a late write fails
   // with an error and the child still ends with its own status.
   signal(SIGPIPE, SIG_IGN);
   void *handle = dlopen(library, RTLD_GLOBAL | RTLD_LAZY);
   if (handle == NULL) {
      const char *why = dlerror();
      PellorinWriteAll(fd, "RTLD API error: ");
      PellorinWriteAll(fd, why != NULL ? why : "");
      _exit(255);
   }
   if (dlsym(handle, symbol) == NULL || dlsym(handle, "gtk_plug_new") == NULL ||
       dlsym(handle, "gtk_socket_new") == NULL) {
      PellorinWriteAll(fd, "GTK+ error: ");
      PellorinWriteAll(fd, "Required symbol not found.");
      _exit(255);
   }
   if (!render) {
      PellorinWriteAll(fd, "OK");
      _exit(0);
   }
   typedef void (*UnrefFn)(void *);
   typedef void (*ErrorFreeFn)(PellorinGError *);
   typedef void *(*StreamNewFn)(const void *, ssize_t, void (*)(void *));
   typedef void *(*PixbufNewFn)(void *, void *, PellorinGError **);
   // dlsym on a handle also searches the library's dependencies, which is how GLib, GIO and
   // GDK-PixBuf functions are found through the GTK handle.
   UnrefFn unref = (UnrefFn)dlsym(handle, "g_object_unref");
   ErrorFreeFn errorFree = (ErrorFreeFn)dlsym(handle, "g_error_free");
   StreamNewFn streamNew = (StreamNewFn)dlsym(handle, "g_memory_input_stream_new_from_data");
   PixbufNewFn pixbufNew = (PixbufNewFn)dlsym(handle, "gdk_pixbuf_new_from_stream");
   if (unref == NULL || errorFree == NULL || streamNew == NULL || pixbufNew == NULL) {
      // Sends no text, so the parent takes this status as an errno value instead of logging a
      // message.
      _exit(1);
   }
   // The stream refers to the bytes without copying them. The array is static and needs no destroy
   // function, hence the null.
   void *stream = streamNew(probeSvg, (ssize_t)(sizeof probeSvg - 1), NULL);
   PellorinGError *error = NULL;
   // Decoding the document tests more than symbols: it fails when the system's GDK-PixBuf has no
   // working SVG loader, and the error then travels to the parent as text.
   void *pixbuf = pixbufNew(stream, NULL, &error);
   if (pixbuf != NULL) {
      unref(pixbuf);
      unref(stream);
      PellorinWriteAll(fd, "OK");
      _exit(0);
   }
   PellorinWriteAll(fd, "GDK-PixBuf error: ");
   PellorinWriteAll(fd, error != NULL && error->message != NULL ? error->message : "");
   if (error != NULL) {
      errorFree(error);
   }
   unref(stream);
   _exit(1);
}

// Returns 0 when the system's GTK passes the child's checks and -1 with errno otherwise: EINTR for
// a child killed by a signal, ENOSYS for one that failed with a message. The selection treats any
// nonzero result as a reason to ship GTK.
int
Pellorin_ProbeGtk(const char *library, const char *symbol, bool render)
{
   int fds[2];
   pid_t pid = -1;

   if (pipe2(fds, O_CLOEXEC) == 0) {
      pid = fork();
      if (pid == 0) {
         close(fds[0]);
         PellorinGtkChild(fds[1], library, symbol, render);
      }
      // Saved because close can overwrite the error left by fork.
      int err = errno;
      close(fds[1]);
      if (pid < 0) {
         close(fds[0]);
      }
      errno = err;
   }
   if (pid < 0) {
      Pellorin_LogError("Check GTK+ stack failed with errno %d: %s\n", errno, strerror(errno));
      return -1;
   }

   Pellorin_LogInfo("Check GTK+ stack in system using child process %d.\n", (int)pid);
   char text[1024];
   size_t length = 0;
   for (;;) {
      // Reads up to 1023 bytes, and a longer message is cut. A read error ends the loop like an
      // end of file, since the exit status decides anyway.
      ssize_t n = read(fds[0], text + length, sizeof text - 1 - length);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         break;
      }
      length += (size_t)n;
      if (length == sizeof text - 1) {
         break;
      }
   }
   text[length] = '\0';
   close(fds[0]);

   int status;
   pid_t waited;
   do {
      waited = waitpid(pid, &status, 0);
   } while (waited < 0 && errno == EINTR);
   if (waited < 0) {
      Pellorin_LogError("Check GTK+ stack failed with errno %d: %s\n", errno, strerror(errno));
      return -1;
   }
   if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      return 0;
   }
   if (WIFSIGNALED(status)) {
      Pellorin_LogError("Check GTK+ stack was terminated by signal %d: %s\n",
                        WTERMSIG(status), strsignal(WTERMSIG(status)));
      errno = EINTR;
      return -1;
   }
   if (WIFEXITED(status) && length > 0) {
      Pellorin_LogNotice("Check GTK+ stack in system returns status %d. %s\n",
                         WEXITSTATUS(status), text);
      errno = ENOSYS;
      return -1;
   }
   errno = WIFEXITED(status) ? WEXITSTATUS(status) : EINVAL;
   Pellorin_LogError("Check GTK+ stack failed with errno %d: %s\n", errno, strerror(errno));
   return -1;
}

// Reports through its exit status alone, using errno values small enough for the eight bits of a
// status: ELIBACC for a library that does not load, ENOSYS for a missing symbol, ENODEV when
// listing PCM devices fails, and ENXIO for an empty list.
[[noreturn]] static void
PellorinAlsaChild(void)
{
   void *handle = dlopen("libasound.so.2", RTLD_GLOBAL | RTLD_NOW);
   if (handle == NULL) {
      _exit(ELIBACC);
   }
   for (const char *name : alsaSymbols) {
      if (dlsym(handle, name) == NULL) {
         _exit(ENOSYS);
      }
   }
   typedef int (*HintFn)(int, const char *, void ***);
   typedef int (*FreeHintFn)(void **);
   HintFn hint = (HintFn)dlsym(handle, "snd_device_name_hint");
   FreeHintFn freeHint = (FreeHintFn)dlsym(handle, "snd_device_name_free_hint");
   void **hints = NULL;
   if (hint(-1, "pcm", &hints) != 0 || hints == NULL) {
      _exit(ENODEV);
   }
   if (hints[0] == NULL) {
      _exit(ENXIO);
   }
   freeHint(hints);
   _exit(0);
}

// Returns nothing; the outcome is left in the environment. On failure VM_ORRINLOADER_DISABLE_ALSA
// holds the reason as text. VM_ORRINLOADER_CHECK_ALSA is set in either case, and since only its
// presence is tested, a later call or a process that inherits the environment skips the probe.
void
Pellorin_ProbeAlsa(void)
{
   if (getenv("VM_ORRINLOADER_CHECK_ALSA") != NULL) {
      return;
   }
   pid_t pid = fork();
   if (pid == 0) {
      PellorinAlsaChild();
   }
   int code = 0;
   if (pid < 0) {
      code = errno;
   } else {
      int status;
      pid_t waited;
      do {
         waited = waitpid(pid, &status, 0);
      } while (waited < 0 && errno == EINTR);
      if (waited < 0) {
         code = errno;
      } else if (WIFEXITED(status)) {
         code = WEXITSTATUS(status);
      } else if (WIFSIGNALED(status)) {
         // A crash while loading or using the library is reported as a corrupted library.
         code = ELIBBAD;
      } else {
         code = EINVAL;
      }
   }
   if (code != 0) {
      Pellorin_LogError("Check alsa-lib failed with errno %d: %s (%d)\n", code,
                        strerror(code), -1);
      setenv("VM_ORRINLOADER_DISABLE_ALSA", strerror(code), 1);
   }
   setenv("VM_ORRINLOADER_CHECK_ALSA", "0", 1);
}

/* True when the library opens and offers every symbol. */
static bool
PellorinSystemHas(const char *library, const char *const *symbols, size_t count)
{
   // Loads the library into the launcher itself, unlike the GTK and ALSA probes, and closes it
   // again after the check.
   void *handle = dlopen(library, RTLD_LAZY);
   bool ok = handle != NULL;

   for (size_t i = 0; ok && i < count; i++) {
      ok = dlsym(handle, symbols[i]) != NULL;
   }
   if (handle != NULL) {
      dlclose(handle);
   }
   return ok;
}

/* The system libxml2 stays from version 20700 on, with gzip support. */
static bool
PellorinSystemXmlUsable(void)
{
   void *handle = dlopen("libxml2.so.2", RTLD_LAZY);
   bool ok = false;

   if (handle == NULL) {
      return false;
   }
   typedef const char **(*VersionFn)(void);
   VersionFn version = (VersionFn)dlsym(handle, "__xmlParserVersion");
   // gzopen64 belongs to zlib and is found when libxml2 brings zlib in as a dependency.
   if (version != NULL && dlsym(handle, "gzopen64") != NULL) {
      const char **text = version();
      if (text != NULL && *text != NULL && (*text)[0] != '\0') {
         char *end;
         errno = 0;
         long value = strtol(*text, &end, 10);
         // The version is one number in text form and must parse completely: 20914 passes, 20632
         // is too old, and 20914x fails because of the character left over.
         ok = errno == 0 && *end == '\0' && value > 20699;
      }
   }
   dlclose(handle);
   return ok;
}


/* ---- the selection ---- */

static bool
PellorinCacheUsable(const char *cache)
{
   // The length is tested first, so the later copy into ldPath cannot cut the path in the middle
   // of an entry.
   return strlen(cache) < sizeof ldPath &&
          Pellorin_CacheAllowed(cache, libDir, savedLdPath,
                                Pellorin_Regex(PELLORIN_RE_LIBNAME));
}

// Looks at the report of the latest trace. A missing libX11 gets its own message and makes the
// selection fail instead of falling back.
static bool
PellorinX11Missing(void)
{
   if (strstr(lddOutput, "libX11.so.6 => not found") == NULL) {
      return false;
   }
   Pellorin_LogError("Cannot find X11 client-side library.\n");
   fputs("[Pellorin] Cannot find X11 client-side library.\n", stderr);
   return true;
}

/*
 * Runs a trace of the selection so far; on failure takes the fallback and
 * returns false, with *result the selection's result.
 */
static bool
PellorinTrace(const char *target, int phase, const char *logFormat, int *result)
{
   int n = Pellorin_RunLdd(target, true);
   if (n < 0) {
      PellorinFallback(phase, n, errno);
      *result = PellorinUseAllShipped(target);
      return false;
   }
   if (logFormat != NULL) {
      Pellorin_LogInfo(logFormat, n, lddOutput);
   }
   return true;
}

// Returns true when the name was appended, which callers use to decide whether another trace is
// needed.
static bool
PellorinMatchLog(int expression, const char *name, const char *message, bool notice)
{
   if (Pellorin_MatchGroup(expression, name) != 2) {
      return false;
   }
   if (notice) {
      Pellorin_LogNotice("%s", message);
   } else {
      Pellorin_LogInfo("%s", message);
   }
   return true;
}

// Shipped set first, then the system's libraries, then the cached path, then the full selection.
// In the full selection every trace reflects the groups added so far, because a shipped library
// can bring in dependencies the earlier report did not show. Returns 0 with LD_LIBRARY_PATH set
// for the target, or -1 with errno.
int
Pellorin_SelectLibraries(const char *target)
{
   int result = 0;
   int n;

   Pellorin_LogInfo("Setup root library: %s\n", target);

   if (useShipped) {
      Pellorin_LogInfo("Use all shipped libraries.\n");
      fputs("[Pellorin] Use all shipped libraries.\n", stderr);
      return PellorinUseAllShipped(target);
   }

   // The path still carries the names on the selected list as it stands, without matching, probing
   // or applying the user lists. A failed trace is only logged, and the result stays 0.
   if (useSystem) {
      Pellorin_LogInfo("Use all libraries from system.\n");
      fputs("[Pellorin] Use all libraries from system.\n", stderr);
      if (Pellorin_BuildLibraryPath() < 0 || setenv("LD_LIBRARY_PATH", ldPath, 1) != 0) {
         PellorinFallback(2, -1, errno);
         return PellorinUseAllShipped(target);
      }
      n = Pellorin_RunLdd(target, false);
      if (n < 0) {
         Pellorin_LogError("ldd(1) failed with errno %d: %s (%d,%d)\n", errno,
                           strerror(errno), 1, n);
      } else {
         Pellorin_LogInfo("Check using system libraries: (%d)\n%s\n", n, lddOutput);
      }
      return 0;
   }

   const char *cache = getenv("VM_ORRINLOADER_LDPATH_CACHE");
   if (cache != NULL) {
      if (!PellorinCacheUsable(cache)) {
         Pellorin_LogNotice("Ignore cached library path: %s\n", cache);
      } else {
         Pellorin_LogInfo("Try libraries from cached path.\n");
         snprintf(ldPath, sizeof ldPath, "%s", cache);
         // This branch ends the selection without running the loader. The second variable records
         // that, so a later load failure can be told apart from one after a checked path.
         if (cacheTrusted && setenv("LD_LIBRARY_PATH", ldPath, 1) == 0 &&
             setenv(PELLORIN_CACHE_UNCHECKED, "1", 1) == 0) {
            Pellorin_LogInfo("Use cached libraries; a failed load selects them anew.\n");
            return 0;
         }
         if (setenv("LD_LIBRARY_PATH", ldPath, 1) == 0) {
            n = Pellorin_RunLdd(target, false);
            if (n < 0) {
               PellorinLogLddFailure(3, n, errno);
            } else {
               Pellorin_LogInfo("Check using cached libraries: (%d)\n%s\n", n, lddOutput);
               // The loader can exit with status 0 and still list libraries as not found, so a
               // successful trace also needs its text examined.
               if (!Pellorin_RegexMatches(PELLORIN_RE_LOADER_ERROR, lddOutput)) {
                  return 0;
               }
            }
         }
      }
      // A rejected cache leaves nothing behind in ldPath. LD_LIBRARY_PATH may still hold the
      // cached value, but the traces up to the final check pass their own path, and the final
      // check sets the variable anew.
      ldPath[0] = '\0';
   }

   /* Initial check. */
   if (!PellorinTrace(target, 4, "Initial check: (%d)\n%s\n", &result)) {
      return result;
   }

   bool shipGtk = false;
   bool gtkChecked = false;
   // GTK 2 is looked for first, so a report naming both versions is handled as GTK 2.
   if (strstr(lddOutput, "libgtk-x11-2.0.so.0") != NULL) {
      gtkChecked = true;
      // The probe forks a child and runs only when the report alone gives no reason to ship the
      // group.
      if (Pellorin_RegexMatches(PELLORIN_RE_GTK2, lddOutput) ||
          Pellorin_ProbeGtk("libgtk-x11-2.0.so.0", "gtk_label_get_current_uri", false) != 0) {
         PellorinAddGroup(groupGtk2, ARRAY_COUNT(groupGtk2));
         shipGtk = true;
      }
   } else if (strstr(lddOutput, "libgtk-3.so.0") != NULL ||
              strstr(lddOutput, "libgtkmm-3.0.so.1") != NULL) {
      gtkChecked = true;
      if (strstr(lddOutput, "libgtkmm-3.0.so.1") != NULL) {
         PellorinAddGroup(groupGtkmm, ARRAY_COUNT(groupGtkmm));
         Pellorin_LogInfo("Use shipped C++ interface for the GTK+ library.\n");
         // The shipped C++ wrappers can need a newer GTK than the system has, so the report is
         // renewed before the GTK 3 expression is tried.
         if (!PellorinTrace(target, 5, "Setup GTKmm: (%d)\n%s\n", &result)) {
            return result;
         }
      }
      if (Pellorin_RegexMatches(PELLORIN_RE_GTK3, lddOutput) ||
          Pellorin_ProbeGtk("libgtk-3.so.0", "gdk_set_allowed_backends", true) != 0) {
         PellorinAddGroup(groupGtk3, ARRAY_COUNT(groupGtk3));
         shipGtk = true;
      }
   }

   // A target without GTK in its report skips the libsecret test as well. A new trace is made only
   // if something was added, since otherwise the report would stay the same.
   if (gtkChecked) {
      bool recheck = shipGtk;
      if (shipGtk) {
         Pellorin_LogInfo("Use shipped GTK+ library.\n");
      }
      if (PellorinMatchLog(PELLORIN_RE_SECRET, "libsecret-1.so.0",
                           "Use shipped GNU Secret library.\n", false)) {
         recheck = true;
      }
      if (recheck &&
          !PellorinTrace(target, 6, "Setup first level dependencies: (%d)\n%s\n", &result)) {
         return result;
      }
   }

   /* Second level. */
   bool second = false;
   // The |= operator does not short-circuit, so all five expressions are tried, and all against
   // the same report. Joined with ||, the first match would suppress the others.
   second |= PellorinMatchLog(PELLORIN_RE_GCRYPT, "libgcrypt.so.20",
                              "Use shipped GNU Crypto library.\n", false);
   second |= PellorinMatchLog(PELLORIN_RE_PIXMAN, "libpixman-1.so.0",
                              "Use shipped pixel-manipulation library.\n", false);
   second |= PellorinMatchLog(PELLORIN_RE_HARFBUZZ, "libharfbuzz.so.0",
                              "Use shipped Harfbuzz library.\n", false);
   second |= PellorinMatchLog(PELLORIN_RE_FONTCONFIG, "libfontconfig.so.1",
                              "Use shipped FontConfig library.\n", true);
   second |= PellorinMatchLog(PELLORIN_RE_ATK_BRIDGE, "libatk-bridge-2.0.so.0",
                              "Use shipped AT-SPI 2 toolkit bridge library.\n", true);
   if (second &&
       !PellorinTrace(target, 7, "Setup secondary level dependencies: (%d)\n%s\n", &result)) {
      return result;
   }
   // Neither of these two starts a trace of its own; their effect shows in the next one, at the
   // latest in the final check.
   PellorinMatchLog(PELLORIN_RE_DBUS, "libdbus-1.so.3", "Use shipped D-BUS library.\n", true);
   PellorinMatchLog(PELLORIN_RE_FREETYPE, "libfreetype.so.6",
                    "Use shipped FreeType 2 library.\n", false);

   /* GLib. */
   if (Pellorin_RegexMatches(PELLORIN_RE_GLIB, lddOutput)) {
      PellorinAddGroup(groupGlib, ARRAY_COUNT(groupGlib));
      Pellorin_LogInfo("Use shipped GLib library.\n");
   } else {
      PellorinMatchLog(PELLORIN_RE_FFI, "libffi.so.6", "Use shipped FFI library.\n", false);
   }

   /* X11. */
   if (strstr(lddOutput, "libX11.so.6") != NULL) {
      // A match replaces the whole X11 stack. Otherwise the extensions are judged one at a time,
      // and the system keeps libX11 itself, libxcb and libXdmcp.
      if (Pellorin_RegexMatches(PELLORIN_RE_X11_NEW, lddOutput)) {
         PellorinAddGroup(groupX11, ARRAY_COUNT(groupX11));
         Pellorin_LogNotice("Use shipped X11 Stack.\n");
      } else {
         for (const auto &x : x11Singles) {
            Pellorin_MatchGroup(x.expression, x.name);
         }
      }
   }

   /* PNG: one of the two, PNG16 first. */
   if (PellorinMatchLog(PELLORIN_RE_PNG16, "libpng16.so.16", "Use shipped PNG16 library.\n",
                        false) ||
       PellorinMatchLog(PELLORIN_RE_PNG12, "libpng12.so.0", "Use shipped PNG12 library.\n",
                        false)) {
      if (!PellorinTrace(target, 8, NULL, &result)) {
         return result;
      }
   }

   PellorinMatchLog(PELLORIN_RE_EXPAT, "libexpat.so.1", "Use shipped Expat library.\n", false);
   // libxml2 and zlib go together, as the first may use the second. The system copy is opened only
   // when the report does not already settle the matter.
   if (Pellorin_RegexMatches(PELLORIN_RE_XML_ZLIB, lddOutput) || !PellorinSystemXmlUsable()) {
      PellorinAddGroup(groupXmlZlib, ARRAY_COUNT(groupXmlZlib));
      Pellorin_LogInfo("Use shipped Zlib and XML library.\n");
   }
   if (Pellorin_RegexMatches(PELLORIN_RE_CXX, lddOutput)) {
      PellorinAddGroup(groupCxx, ARRAY_COUNT(groupCxx));
      Pellorin_LogInfo("Use shipped GNU Standard C++ Library.\n");
   }
   if (Pellorin_MatchGroup(PELLORIN_RE_FUSE, "libfuse.so.2") == 2) {
      Pellorin_LogNotice("Use shipped File System in Userspace (FUSE) library.\n");
      fputs("[Pellorin] Use shipped File System in Userspace (FUSE) library.\n"
            "An up-to-date \"fuse-libs\" or \"libfuse2\" package from your system is "
            "preferred.\n", stderr);
   }
   // This probe and the next ask the system directly and not the report, so they can add a library
   // the target does not list as a dependency.
   if (!PellorinSystemHas("libaio.so.1", aioSymbols, ARRAY_COUNT(aioSymbols))) {
      PellorinAppend("libaio.so.1");
      Pellorin_LogNotice("Use shipped Linux kernel AIO access library.\n");
      fputs("[Pellorin] Use shipped Linux kernel AIO access library.\n"
            "An up-to-date \"libaio\" or \"libaio1\" package from your system is "
            "preferred.\n", stderr);
   }
   if (!PellorinSystemHas("libpcsclite.so.1", pcscSymbols, ARRAY_COUNT(pcscSymbols))) {
      PellorinAppend("libpcsclite.so.1");
      Pellorin_LogNotice("Use shipped PC/SC Lite smart card framework.\n");
      fputs("[Pellorin] Use shipped PC/SC Lite smart card framework.\n"
            "An up-to-date \"pcsc-lite-libs\" or \"libpcsclite1\" package from your system "
            "is preferred.\n", stderr);
   }

   /* Final check. */
   Pellorin_ApplyUserLists();
   // The user lists were applied last, so they override the matches and probes above, and this
   // time the change to the selected list stays. The path has to be exported before the trace,
   // which is run without apply and takes it from the environment.
   if (Pellorin_BuildLibraryPath() < 0 || setenv("LD_LIBRARY_PATH", ldPath, 1) != 0) {
      int err = errno;
      if (PellorinX11Missing()) {
         errno = err;
         return -1;
      }
      PellorinFallback(10, -1, err);
      return PellorinUseAllShipped(target);
   }
   n = Pellorin_RunLdd(target, false);
   if (n < 0) {
      PellorinFallback(9, n, errno);
      return PellorinUseAllShipped(target);
   }
   Pellorin_LogInfo("Final check: (%d)\n%s\n", n, lddOutput);
   if (!Pellorin_RegexMatches(PELLORIN_RE_LOADER_ERROR, lddOutput)) {
      // Only a path that passed the final check is stored, so the next selection that inherits
      // this environment can start from it.
      if (setenv("VM_ORRINLOADER_LDPATH_CACHE", ldPath, 1) != 0) {
         return -1;
      }
      return 0;
   }
   if (PellorinX11Missing()) {
      errno = ENOSYS;
      return -1;
   }
   // The loader ran, so n is not negative and the unresolved lines are logged. ENOSYS stands in
   // for an errno, as no call failed.
   PellorinFallback(10, n, ENOSYS);
   return PellorinUseAllShipped(target);
}
