/*
 * pellorin.cpp --
 *
 *    The launcher's start: the two start-up hooks, log set-up, the
 *    launcher's own options after "--", the library directory, the
 *    environment switches and lists, the target's image path and every
 *    exit of the program. pellorinSelect.cpp chooses the libraries,
 *    pellorinStart.cpp starts the target.
 *
 *    The launcher runs under the target's name: the base name of argv[0]
 *    (or --argv0) names either <libdir>/lib/lib<name>.so/lib<name>.so,
 *    a shared library with a `main`, or <libdir>/bin/<name>.
 */
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dictionary.h"
#include "log.h"
#include "logFile.h"
#include "panic.h"
#include "pellorinInt.h"
#include "posix.h"
#include "productState.h"
#include "str.h"
#include "unicode.h"
#include "util.h"
#include "vm_assert.h"
#include "vthreadBase.h"

char cmdLine[PELLORIN_CMDLINE_SIZE];
size_t cmdLineLength;
char *libDir;
bool libDirRefused;
char *savedLdPath;
char ldPath[PELLORIN_LDPATH_SIZE];
char lddOutput[PELLORIN_LDD_SIZE];
char *shippedList[PELLORIN_LIST_SIZE];
char *systemList[PELLORIN_LIST_SIZE];
bool secondPass;
bool useShipped;
bool useSystem;
regex_t regexTable[PELLORIN_REGEX_COUNT];
bool cacheTrusted;


/* ---- start-up and exit hooks ---- */

__attribute__((constructor)) static void
Pellorin_ReadCommandLine(void)
{
   int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);

   if (fd < 0) {
      perror("[Pellorin] Cannot get command line");
      exit(1);
   }
   for (;;) {
      if (cmdLineLength == sizeof cmdLine) {
         /* Full: only a complete, NUL-terminated command line will do. */
         char extra;
         ssize_t more = read(fd, &extra, 1);
         if (more != 0 || cmdLine[sizeof cmdLine - 1] != '\0') {
            close(fd);
            errno = more < 0 ? errno : E2BIG;
            perror("[Pellorin] Cannot get command line");
            exit(1);
         }
         break;
      }
      ssize_t n = read(fd, cmdLine + cmdLineLength, sizeof cmdLine - cmdLineLength);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         int err = errno;
         close(fd);
         errno = err;
         perror("[Pellorin] Cannot get command line");
         exit(1);
      }
      if (n == 0) {
         break;
      }
      cmdLineLength += (size_t)n;
   }
   close(fd);
}

/*
 * The fixed expressions compile on first use: a launch with a valid cache
 * needs two of the 33, the second pass none, and compiling all of them
 * cost each process about a millisecond. A failure ends the program as
 * it would have at start.
 */
static bool regexCompiled[PELLORIN_REGEX_COUNT];

void
Pellorin_CompileRegexes(int first, int count)
{
   VERIFY(first >= 0 && count >= 0 && count <= PELLORIN_REGEX_COUNT - first);
   for (int expression = first; expression < first + count; expression++) {
      if (regexCompiled[expression]) {
         continue;
      }
      if (regcomp(&regexTable[expression], pellorinRegexSource[expression],
                  REG_EXTENDED | REG_NOSUB | REG_NEWLINE) != 0) {
         fputs("[Pellorin] C Library does not support the POSIX regular expression.\n",
               stderr);
         exit(1);
      }
      regexCompiled[expression] = true;
   }
}

const regex_t *
Pellorin_Regex(int expression)
{
   VERIFY(expression >= 0 && expression < PELLORIN_REGEX_COUNT);
   Pellorin_CompileRegexes(expression, 1);
   return &regexTable[expression];
}

__attribute__((destructor)) static void
Pellorin_FreeRegexes(void)
{
   for (int i = 0; i < PELLORIN_REGEX_COUNT; i++) {
      if (regexCompiled[i]) {
         regfree(&regexTable[i]);
         regexCompiled[i] = false;
      }
   }
}


/* ---- Panic and log entries ---- */

extern "C" void
Panic(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   Panic_Default(fmt, args);
}

void
Pellorin_LogError(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   Log_LevelV(2, fmt, args);
   va_end(args);
}

void
Pellorin_LogNotice(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   Log_LevelV(4, fmt, args);
   va_end(args);
}

void
Pellorin_LogInfo(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   Log_LevelV(5, fmt, args);
   va_end(args);
}


/* ---- names and paths ---- */

const char *
Pellorin_GetConfigFilePath(void)
{
   return PELLORIN_CONFIG_FILE;
}

static const char *
PellorinBaseName(const char *path)
{
   const char *slash = strrchr(path, '/');
   return slash == NULL ? path : slash + 1;
}

static bool
PellorinRefuseOwnName(const char *base)
{
   if (strcmp(base, "pellorin") != 0) {
      return false;
   }
   Pellorin_LogError("\"pellorin\" cannot be run as a standalone program.\n");
   fputs("[Pellorin] \"pellorin\" cannot be run as a standalone program.\n", stderr);
   return true;
}

char *
Pellorin_LibraryNameFromArgv0(const char *argv0)
{
   const char *base = PellorinBaseName(argv0);
   if (PellorinRefuseOwnName(base)) {
      return NULL;
   }
   return Str_SafeAsprintf(NULL, "lib%s.so", base);
}

char *
Pellorin_BaseNameFromArgv0(const char *argv0)
{
   const char *base = PellorinBaseName(argv0);
   if (PellorinRefuseOwnName(base)) {
      return NULL;
   }
   return Util_SafeStrdup(base);
}

char *
Pellorin_LibraryImagePath(const char *name)
{
   return Str_SafeAsprintf(NULL, "%s/lib/%s/%s", libDir, name, name);
}

char *
Pellorin_ExecutableImagePath(const char *name)
{
   return Str_SafeAsprintf(NULL, "%s/bin/%s", libDir, name);
}

/* The launcher's own image must never be its target: it would start itself forever. */
static bool
PellorinIsSelf(const char *path)
{
   struct stat self;
   struct stat other;

   return stat("/proc/self/exe", &self) == 0 && stat(path, &other) == 0 &&
          self.st_dev == other.st_dev && self.st_ino == other.st_ino;
}

static void
PellorinFreeList(char **list)
{
   for (int i = 0; i < PELLORIN_LIST_SIZE; i++) {
      free(list[i]);
      list[i] = NULL;
   }
}

void
Pellorin_FreeLists(void)
{
   PellorinFreeList(shippedList);
   PellorinFreeList(systemList);
   free(savedLdPath);
   savedLdPath = NULL;
   free(libDir);
   libDir = NULL;
}


/* ---- set-up ---- */

bool
Pellorin_Setup(const char *libdir)
{
   Log_SetStderrLevel(0, 1);

   if (libDirRefused) {
      /* A mistyped directory must not fall back to the configured one. */
      Pellorin_LogError("The library directory cannot be resolved.\n");
      fputs("[Pellorin] The library directory cannot be resolved.\n", stderr);
      errno = ENOENT;
      return false;
   }
   if (libdir != NULL) {
      libDir = Util_SafeStrdup(libdir);
   } else {
      const char *path = Pellorin_GetConfigFilePath();
      Dictionary *dict = Dictionary_Create();

      Pellorin_LogInfo("Using configuration file: %s\n", path);
      if (!Dictionary_Load(dict, path)) {
         Pellorin_LogError("Unable to load configuration file.\n");
      } else {
         char *entry = Dict_GetString(dict, NULL, "%s", "libdir");
         if (entry == NULL) {
            Pellorin_LogError("The \"libdir\" entry was not present in configuration file.\n");
         } else if (entry[0] != '/') {
            /* Library paths relative to the working directory would follow the caller. */
            Pellorin_LogError("The \"libdir\" entry is not an absolute path: %s\n", entry);
            fprintf(stderr, "[Pellorin] The \"libdir\" entry is not an absolute path: %s\n",
                    entry);
            free(entry);
            Dictionary_Free(dict);
            errno = EINVAL;
            return false;
         } else {
            libDir = entry;
         }
      }
      Dictionary_Free(dict);
   }
   Pellorin_LogInfo("Use library directory: %s\n", libDir != NULL ? libDir : "(null)");
   if (libDir == NULL) {
      static const char msg[] = "No library directory is configured: give --libdir or "
                                "the \"libdir\" entry of " PELLORIN_CONFIG_FILE ".\n";
      Pellorin_LogError("%s", msg);
      fprintf(stderr, "[Pellorin] %s", msg);
      errno = ENOENT;
      return false;
   }

   const char *second = getenv("VM_ORRINLOADER_SECOND_ROUND");
   if (second != NULL) {
      secondPass = true;
      savedLdPath = Util_SafeStrdup(second);
      const char *current = getenv("LD_LIBRARY_PATH");
      if (current == NULL) {
         errno = EINVAL;
         return false;
      }
      snprintf(ldPath, sizeof ldPath, "%s", current);
      return true;
   }

   /* Only a first pass of ours hands this to the second. */
   unsetenv(PELLORIN_CACHE_UNCHECKED);
   if (Pellorin_CheckShippedDirs() < 0) {
      return false;
   }
   const char *shipped = getenv("NELVOR_USE_SHIPPED_LIBS");
   const char *system = getenv("NELVOR_USE_SYSTEM_LIBS");
   useShipped = shipped != NULL && shipped[0] != '\0';
   useSystem = system != NULL && system[0] != '\0';
   if (useShipped && useSystem) {
      static const char msg[] = "Invalid environment variables: both "
                                "NELVOR_USE_SHIPPED_LIBS and NELVOR_USE_SYSTEM_LIBS are set.\n";
      Pellorin_LogError("%s", msg);
      fprintf(stderr, "[Pellorin] %s", msg);
      errno = EINVAL;
      return false;
   }

   const char *current = getenv("LD_LIBRARY_PATH");
   if (current != NULL && current[0] != '\0') {
      savedLdPath = Util_SafeStrdup(current);
   }

   if (useShipped || useSystem) {
      static const char *const lists[] = { "NELVOR_SHIPPED_LIBS_LIST",
                                           "NELVOR_SYSTEM_LIBS_LIST" };
      for (const char *name : lists) {
         if (getenv(name) != NULL) {
            Pellorin_LogNotice("Ignore environment variable: %s.\n", name);
            fprintf(stderr, "[Pellorin] Ignore environment variable: %s.\n", name);
         }
      }
      return true;
   }
   return Pellorin_ParseLibList("NELVOR_SHIPPED_LIBS_LIST", shippedList) >= 0 &&
          Pellorin_ParseLibList("NELVOR_SYSTEM_LIBS_LIST", systemList) >= 0;
}


/* ---- command line ---- */

static void
PellorinLogArgs(const char *prefix, int argc, char **argv)
{
   size_t size = strlen(prefix) + 3;
   for (int i = 0; i < argc; i++) {
      size += strlen(argv[i]) + 1;
   }
   char *line = (char *)Util_SafeMalloc(size);
   char *p = line;
   p += sprintf(p, "%s\"", prefix);
   for (int i = 0; i < argc; i++) {
      p += sprintf(p, i == 0 ? "%s" : " %s", argv[i]);
   }
   strcpy(p, "\"");
   Log_Info("%s\n", line);
   free(line);
}

static void
PellorinPrintUsage(const char *argv0)
{
   static const struct {
      const char *option;
      const char *description;
   } options[] = {
      { "-h, --help", "Print this usage message." },
      { "-l, --libdir=PATH", "Set directory to load libraries from." },
      { "-0, --argv0", "Use alternate image name instead of argv[0]." },
      { "-p, --ldd", "Print shared libraries and load locations." },
   };
   int width = 0;

   for (const auto &o : options) {
      width = (int)strlen(o.option) > width ? (int)strlen(o.option) : width;
   }
   printf("This launcher controls how the application and its shared libraries "
          "are loaded.\n\n");
   printf("Usage: %s -- [OPTION]\n", PellorinBaseName(argv0));
   for (const auto &o : options) {
      printf("%-*s %s\n", width + 5, o.option, o.description);
   }
}

/* What the launcher's options leave for the target, and what they set. */
struct PellorinOptions {
   char *libdir;       /* real path of --libdir, or null */
   const char *argv0;  /* --argv0 N, or null */
   bool argv0Given;
   bool ldd;
   int targetArgc;
   char **targetArgv;  /* points into the working list */
};

/*
 * Parses the words after the first "--". Each recognised option removes
 * exactly the words it used; unrecognised options and everything from the
 * first non-option on stay for the target. Returns -1 to go on, else an
 * exit status.
 */
static int
PellorinParseOptions(int argc, char **argv, PellorinOptions *opts)
{
   int dash = -1;

   for (int i = 0; i < argc; i++) {
      if (strcmp(argv[i], "--") == 0) {
         dash = i;
         break;
      }
   }
   opts->targetArgc = argc;
   opts->targetArgv = argv;
   if (dash < 0) {
      return -1;
   }

   static const struct option longOptions[] = {
      { "help", no_argument, NULL, 'h' },
      { "libdir", required_argument, NULL, 'L' },
      { "argv0", required_argument, NULL, '0' },
      { "ldd", no_argument, NULL, 'p' },
      { NULL, 0, NULL, 0 },
   };
   int subArgc = argc - dash;
   char **sub = argv + dash;
   /* Per word: 1 used by a launcher option, -1 touched by an unknown one. */
   signed char *used = (signed char *)calloc((size_t)subArgc + 1, 1);
   int savedOpterr = opterr;
   int removed = 0;

   VERIFY(used != NULL);
   opterr = 0;
   optind = 0;
   for (;;) {
      int start = optind == 0 ? 1 : optind;
      int c = getopt_long(subArgc, sub, "+0hl:p", longOptions, NULL);
      if (c == -1) {
         break;
      }
      int end = optind;
      bool known = true;

      switch (c) {
      case '0':
         /* The short form takes no argument and leaves the name unset. */
         opts->argv0Given = optarg != NULL;
         opts->argv0 = optarg;
         break;
      case 'l':
      case 'L':
         free(opts->libdir);
         opts->libdir = Posix_RealPath(optarg);
         libDirRefused = opts->libdir == NULL;
         if (opts->libdir == NULL) {
            Log_Warning("Cannot resolve libdir %s: %s\n", optarg, strerror(errno));
         } else {
            Log_Info("Setting libdir to %s\n", opts->libdir);
         }
         break;
      case 'p':
         opts->ldd = true;
         break;
      case 'h':
         PellorinPrintUsage(argv[0]);
         exit(0);
      case '?':
         if (optopt == 'l' || optopt == 'L') {
            fputs("--libdir requires an argument.\n", stderr);
            exit(1);
         }
         known = false;
         break;
      default:
         known = false;
         break;
      }
      for (int w = start; w < end && w < subArgc; w++) {
         used[w] = known && used[w] >= 0 ? 1 : -1;
      }
      if (!known && start == end && start < subArgc) {
         /* An unknown letter inside a cluster keeps its whole word. */
         used[start] = -1;
      }
   }
   opterr = savedOpterr;
   optind = 1;

   int out = 1;
   for (int w = 1; w < subArgc; w++) {
      if (used[w] == 1) {
         removed++;
      } else {
         sub[out++] = sub[w];
      }
   }
   free(used);

   if (removed > 0) {
      Log_Info("Removing %d pellorin arguments.\n", removed);
   }
   if (out == 1) {
      Log_Info("Dropping all arguments after --.\n");
      opts->targetArgc = dash;
   } else {
      opts->targetArgc = dash + out;
   }
   argv[opts->targetArgc] = NULL;
   return -1;
}

/* The target's image: the library when it exists, else the executable. */
static char *
PellorinFindImage(const char *altName, const char *argv0, bool *isLibrary)
{
   char *libName;
   char *exeName;

   if (altName != NULL) {
      libName = Util_SafeStrdup(altName);
      exeName = Util_SafeStrdup(altName);
   } else {
      /* Both refuse the launcher's own name; one refusal is enough. */
      libName = Pellorin_LibraryNameFromArgv0(argv0);
      if (libName == NULL) {
         return NULL;
      }
      exeName = Pellorin_BaseNameFromArgv0(argv0);
      if (exeName == NULL) {
         free(libName);
         return NULL;
      }
   }

   char *image = NULL;
   char *libPath = NULL;
   char *exePath = NULL;
   bool named = Pellorin_IsPlainName(exeName);

   if (libDir != NULL && named) {
      libPath = Pellorin_LibraryImagePath(libName);
      exePath = Pellorin_ExecutableImagePath(exeName);
      /*
       * The error that says most: a candidate that exists but cannot be
       * reached (a symbolic-link loop, no permission) over a missing one.
       */
      int err = 0;
      if (Posix_Access(libPath, F_OK) == 0) {
         if (!PellorinIsSelf(libPath)) {
            image = libPath;
            libPath = NULL;
            *isLibrary = true;
         }
         err = ELOOP;
      } else {
         err = errno;
      }
      if (image == NULL && Posix_Access(exePath, F_OK) == 0) {
         if (!PellorinIsSelf(exePath)) {
            image = exePath;
            exePath = NULL;
            *isLibrary = false;
         } else if (err == ENOENT || err == ENOTDIR) {
            err = ELOOP;
         }
      } else if (image == NULL && (err == 0 || err == ENOENT || err == ENOTDIR)) {
         err = errno;
      }
      errno = err != 0 ? err : ENOENT;
   } else {
      errno = ENOENT;
   }
   if (image == NULL) {
      perror("Fail to open executable");
      Log_Warning("Cannot find %s\n", exePath != NULL ? exePath : exeName);
      Log_Warning("Unable to execute %s\n", altName != NULL ? altName : argv0);
   }
   free(libPath);
   free(exePath);
   free(libName);
   free(exeName);
   return image;
}

int
Pellorin_Main(int argc, char **argv, char **envp)
{
   (void)envp;
   char **work = (char **)Util_SafeMalloc(((size_t)argc + 1) * sizeof *work);
   memcpy(work, argv, (size_t)argc * sizeof *work);
   work[argc] = NULL;
   char **plain = work;
   Unicode_Init(argc, &work, NULL);
   if (work != plain) {
      free(plain);
   }
   /* The option parser reorders this array; keep the owned strings apart. */
   char **owned = (char **)Util_SafeMalloc(((size_t)argc + 1) * sizeof *owned);
   memcpy(owned, work, ((size_t)argc + 1) * sizeof *owned);

   VThread_SetCurrentName("pellorin");
   Log_SetProductInfo("pellorin", NULL, NULL, NULL);

   Dictionary *dict = Dictionary_Create();
   Dict_SetString(dict, "pellorin.log.fileName", "%s", "log.config");
   Dict_SetString(dict, "pellorin", "%s", "log.suffix");
   Dict_SetLong(dict, 30, "%s", "log.keepOld");
   if (getenv("VM_ORRINLOADER_SECOND_ROUND") != NULL) {
      Dict_SetBool(dict, true, "%s", "log.append");
   }
   Log_SetProductInfo(ProductState_GetName(), ProductState_GetVersion(),
                      ProductState_GetBuildString(), "Release");
   /* The second pass appends to the first pass's file, whose start just removed old files. */
   LogOutput *out = Log_InitWithFileOutput("pellorin", dict, Log_GetConfigAccessor(),
                                           getenv("VM_ORRINLOADER_SECOND_ROUND") == NULL);
   Dictionary_Free(dict);

   int result = -1;
   char *image = NULL;
   bool isLibrary = false;
   PellorinOptions opts = {};

   if (out == NULL) {
      fputs("Failed to add log output.\n", stderr);
      goto done;
   }
   PellorinLogArgs("Invocation: ", argc, work);

   PellorinParseOptions(argc, work, &opts);
   PellorinLogArgs("Calling: ", opts.targetArgc, opts.targetArgv);

   if (getenv("VMDEVEL") != NULL) {
      Log_Info("VMDEVEL set!\n");
      if (opts.libdir != NULL) {
         Log_Info("Setting environment variable %s to value %s since libdir is "
                  "defined on command line.\n", "VM_PELLORIN_LIBDIR", opts.libdir);
         setenv("VM_PELLORIN_LIBDIR", opts.libdir, 1);
      } else if (!libDirRefused && getenv("VM_PELLORIN_LIBDIR") != NULL) {
         const char *value = getenv("VM_PELLORIN_LIBDIR");
         opts.libdir = Posix_RealPath(value);
         libDirRefused = opts.libdir == NULL;
         if (libDirRefused) {
            Log_Warning("Cannot resolve libdir %s: %s\n", value, strerror(errno));
         }
         Log_Info("Using environment variable %s with value %s for libdir.\n",
                  "VM_PELLORIN_LIBDIR", value);
      } else if (!libDirRefused) {
         Log_Info("Both libdir and %s are not set.  Will use value in config file "
                  "if defined.\n", "VM_PELLORIN_LIBDIR");
      }
   } else {
      Log_Info("VMDEVEL not set.\n");
   }

   /*
    * Started under its own name it has no target to find a library
    * directory for: that is the first thing to say, not what the
    * directory lacks.
    */
   if (opts.argv0 == NULL && opts.targetArgv[0] != NULL &&
       strcmp(PellorinBaseName(opts.targetArgv[0]), "pellorin") == 0) {
      PellorinRefuseOwnName("pellorin");
      Log_Exit();
      goto done;
   }
   if (!Pellorin_Setup(opts.libdir)) {
      Log_Exit();
      goto done;
   }

   if (opts.argv0Given && !Pellorin_IsPlainName(opts.argv0)) {
      /* A name with a path in it would reach outside <libdir>/lib and <libdir>/bin. */
      errno = EINVAL;
      perror("Fail to open executable");
      Log_Warning("Unable to execute %s\n", opts.argv0 != NULL ? opts.argv0 : "(null)");
      goto done;
   }
   if (opts.argv0 == NULL && (argc == 0 || work[0] == NULL)) {
      fputs("Unable to determine the executable name. Exiting.\n", stderr);
      goto done;
   }
   image = PellorinFindImage(opts.argv0, opts.argv0 != NULL ? NULL : opts.targetArgv[0],
                             &isLibrary);
   if (image == NULL) {
      goto done;
   }

   if (opts.ldd) {
      result = Pellorin_PrintLdd(image);
      goto done;
   }
   /*
    * A library target loads in the second pass, where a cached path that
    * no longer serves fails the load and the launch starts over without
    * it; so its cache needs no trace first. An executable's loader has no
    * such way back, and the listing shows what the trace finds.
    */
   cacheTrusted = isLibrary;
   if (!Pellorin_PrepareLibraries(image)) {
      Log_Warning("Unable to load dependencies for %s\n", image);
      Log_Warning("Unable to execute %s\n", opts.targetArgv[0]);
      fputs("Fail to load executable. Exiting.\n", stderr);
      goto done;
   }
   Log_Exit();
   if (isLibrary) {
      result = Pellorin_LoadAndRun(image, opts.targetArgc, opts.targetArgv);
   } else {
      result = Pellorin_ExecTarget(image, opts.targetArgv);
   }

done:
   Pellorin_FreeLists();
   free(opts.libdir);
   free(image);
   for (int i = 0; i < argc; i++) {
      free(owned[i]);
   }
   free(owned);
   free(work);
   return result;
}

int
main(int argc, char **argv, char **envp)
{
   return Pellorin_Main(argc, argv, envp);
}
