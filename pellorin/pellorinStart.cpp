/*
 * pellorinStart.cpp --
 *
 *    Starts the target once its image is known. An executable is executed
 *    with the chosen LD_LIBRARY_PATH in its environment. A shared library
 *    needs the path from the loader's start, so the first pass re-executes
 *    the launcher with it; the second pass (VM_ORRINLOADER_SECOND_ROUND set
 *    to the caller's LD_LIBRARY_PATH, or ":" when it had none) loads the
 *    library, restores the caller's environment and calls its `main`.
 */
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "log.h"
#include "pellorinInt.h"
#include "str.h"
#include "util.h"

/* ldPath with each ":" shown as a line break, for logs and reports. */
static char *
PellorinPathLines(void)
{
   char *text = Util_SafeStrdup(ldPath);
   for (char *p = text; *p != '\0'; p++) {
      if (*p == ':') {
         *p = '\n';
      }
   }
   return text;
}

static void
PellorinLogPath(void)
{
   char *lines = PellorinPathLines();
   Pellorin_LogInfo("Setup LD_LIBRARY_PATH=\n%s\n", lines);
   free(lines);
}

bool
Pellorin_PrepareLibraries(const char *image)
{
   if (secondPass) {
      return true;
   }
   Pellorin_ProbeAlsa();
   if (Pellorin_SelectLibraries(image) < 0) {
      return false;
   }
   PellorinLogPath();
   return true;
}

int
Pellorin_PrintLdd(const char *image)
{
   if (Pellorin_SelectLibraries(image) >= 0) {
      PellorinLogPath();
      if (setenv("LD_BIND_NOW", "1", 1) == 0 && setenv("LD_WARN", "1", 1) == 0 &&
          setenv("LD_TRACE_LOADED_OBJECTS", "1", 1) == 0) {
         Pellorin_FreeLists();
         char *args[] = { (char *)PELLORIN_LOADER, (char *)image, NULL };
         execve(PELLORIN_LOADER, args, environ);
      }
   }
   int err = errno;
   Pellorin_LogNotice("Fail to execute \"" PELLORIN_LOADER "\": %s (%d)\n", strerror(err), err);
   errno = err;
   perror("[Pellorin] Fail to execute \"" PELLORIN_LOADER "\"");
   /* Nothing was printed: a failure, not a success. */
   return 1;
}

int
Pellorin_ExecTarget(const char *image, char **args)
{
   Pellorin_FreeLists();
   args[0] = (char *)image;
   execve(image, args, environ);
   perror("[Pellorin] Fail to execute the executable");
   Log_Warning("Fail to execute \"%s\"", image);
   return 1;
}

int
Pellorin_SetEnvUnderLibdir(const char *variable, const char *suffix)
{
   char *value = Str_SafeAsprintf(NULL, "%s%s", libDir, suffix);
   int rc = setenv(variable, value, 1) == 0 ? 0 : -1;
   free(value);
   return rc;
}

static bool
PellorinPathHasElementEnding(const char *suffix)
{
   size_t suffixLength = strlen(suffix);
   const char *p = ldPath;

   for (;;) {
      const char *end = strchrnul(p, ':');
      size_t length = (size_t)(end - p);
      if (length >= suffixLength && memcmp(end - suffixLength, suffix, suffixLength) == 0) {
         return true;
      }
      if (*end == '\0') {
         return false;
      }
      p = end + 1;
   }
}

/* Executes the launcher again with its own command line; returns only on failure. */
static void
PellorinExecSelf(char **args)
{
   size_t n = 0;
   for (size_t i = 0; i < cmdLineLength; i += strlen(cmdLine + i) + 1) {
      args[n++] = cmdLine + i;
   }
   args[n] = NULL;
   execve("/proc/self/exe", args, environ);
}

static char **
PellorinSelfArgs(void)
{
   size_t count = 0;
   for (size_t i = 0; i < cmdLineLength; i++) {
      count += cmdLine[i] == '\0';
   }
   return (char **)Util_SafeMalloc((count + 1) * sizeof(char *));
}

static int
PellorinReexecute(void)
{
   char **args = PellorinSelfArgs();

   if (setenv("VM_ORRINLOADER_SECOND_ROUND", savedLdPath != NULL ? savedLdPath : ":", 1) == 0) {
      Pellorin_FreeLists();
      PellorinExecSelf(args);
   }
   perror("[Pellorin] Fail to re-execute \"pellorin\"");
   free(args);
   return 1;
}

/*
 * The cached path was taken without a trace and does not load the target:
 * start over as the caller started the launcher, without the cache, so
 * that the libraries are selected anew. Returns only on failure.
 */
static void
PellorinStartOverWithoutCache(const char *why)
{
   fprintf(stderr, "[Pellorin] The cached library path does not load the library (%s); "
                   "selecting the libraries again.\n", why != NULL ? why : "");
   bool restored = savedLdPath == NULL || strcmp(savedLdPath, ":") == 0
                      ? unsetenv("LD_LIBRARY_PATH") == 0
                      : setenv("LD_LIBRARY_PATH", savedLdPath, 1) == 0;
   static const char *const handedOver[] = {
      "VM_ORRINLOADER_LDPATH_CACHE", PELLORIN_CACHE_UNCHECKED, "VM_ORRINLOADER_SECOND_ROUND",
      "FONTCONFIG_PATH", "NO_AT_BRIDGE", "GSETTINGS_SCHEMA_DIR", "GKSU_RUN_HELPER_PATH",
   };
   for (const char *name : handedOver) {
      restored = restored && unsetenv(name) == 0;
   }
   if (restored) {
      char **args = PellorinSelfArgs();
      Pellorin_FreeLists();
      PellorinExecSelf(args);
      free(args);
   }
   perror("[Pellorin] Fail to re-execute \"pellorin\"");
}

int
Pellorin_LoadAndRun(const char *image, int count, char **args)
{
   if (!secondPass) {
      return PellorinReexecute();
   }

   bool fontconfig = PellorinPathHasElementEnding("/lib/libfontconfig.so.1");
   bool atBridge = PellorinPathHasElementEnding("/lib/libatk-bridge-2.0.so.0");
   bool gtk3 = PellorinPathHasElementEnding("/lib/libgtk-3.so.0");

   if (fontconfig && Pellorin_SetEnvUnderLibdir("FONTCONFIG_PATH", "/libconf/etc/fonts") != 0) {
      perror("[Pellorin] Fail to setup shipped FontConfig");
      return 1;
   }
   if (atBridge && setenv("NO_AT_BRIDGE", "1", 1) != 0) {
      perror("[Pellorin] Fail to setup shipped AT-SPI 2 toolkit bridge");
      return 1;
   }
   if (gtk3 && Pellorin_SetEnvUnderLibdir("GSETTINGS_SCHEMA_DIR", "/libconf/etc/gtk-3.0") != 0) {
      perror("[Pellorin] Fail to setup shipped GTK+");
      return 1;
   }
   if (Pellorin_SetEnvUnderLibdir("GKSU_RUN_HELPER_PATH",
                                  "/lib/libnelvor-gksu.so/gksu-run-helper") != 0) {
      perror("[Pellorin] Fail to setup shipped GKSu");
      return 1;
   }

   void *handle = dlopen(image, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
   if (handle == NULL && getenv(PELLORIN_CACHE_UNCHECKED) != NULL) {
      PellorinStartOverWithoutCache(dlerror());
      return 1;
   }
   if (handle == NULL) {
      char *lines = PellorinPathLines();
      fprintf(stderr, "[Pellorin] Fail to load the library. %s\n", dlerror());
      fprintf(stderr, "[Pellorin] LD_LIBRARY_PATH=\n%s\n", lines);
      free(lines);
      return 1;
   }

   typedef void (*SetBackendsFn)(const char *);
   typedef void *(*SchemaSourceFn)(void);
   SetBackendsFn setBackends = (SetBackendsFn)dlsym(handle, "gdk_set_allowed_backends");
   if (setBackends != NULL) {
      setBackends("x11");
   }
   SchemaSourceFn schemaSource = (SchemaSourceFn)dlsym(handle,
                                                       "g_settings_schema_source_get_default");
   if (schemaSource != NULL) {
      if (schemaSource() == NULL && gtk3) {
         fputs("[Pellorin] Fail to load shipped GSettings schemas.\n", stderr);
      }
   } else if (dlsym(handle, "g_log") != NULL) {
      fputs("[Pellorin] GLib does not have GSettings support.\n", stderr);
   }

   dlerror();
   typedef int (*MainFn)(int, char **, char **);
   MainFn targetMain = (MainFn)dlsym(handle, "main");
   if (targetMain == NULL) {
      const char *why = dlerror();
      fprintf(stderr, "[Pellorin] Fail to find entry point. %s\n", why != NULL ? why : "");
      return 1;
   }

   bool restored;
   if (savedLdPath == NULL || strcmp(savedLdPath, ":") == 0) {
      restored = unsetenv("LD_LIBRARY_PATH") == 0;
   } else {
      restored = setenv("LD_LIBRARY_PATH", savedLdPath, 1) == 0;
   }
   restored = restored && (!fontconfig || unsetenv("FONTCONFIG_PATH") == 0) &&
              (!atBridge || unsetenv("NO_AT_BRIDGE") == 0) &&
              (!gtk3 || unsetenv("GSETTINGS_SCHEMA_DIR") == 0) &&
              unsetenv("GKSU_RUN_HELPER_PATH") == 0 &&
              unsetenv("VM_ORRINLOADER_SECOND_ROUND") == 0 &&
              unsetenv(PELLORIN_CACHE_UNCHECKED) == 0;
   if (!restored) {
      perror("[Pellorin] Fail to reset environment variables");
      return 1;
   }

   const char *first = count > 0 && args[0] != NULL ? args[0] : "";
   const char *slash = strrchr(first, '/');
   const char *base = slash != NULL ? slash + 1 : first;
   if (prctl(PR_SET_NAME, base[0] != '\0' ? base : "<null>", 0, 0, 0) != 0) {
      perror("[Pellorin] Fail to set process name");
      return 1;
   }
   return targetMain(count, args, environ);
}
