/*
 * pellorinInt.h --
 *
 *    State and functions the launcher's files share. The launcher is one
 *    process with one thread; its state lives in process-wide variables.
 */
#pragma once

#include <regex.h>
#include <stdarg.h>
#include <stddef.h>

#define PELLORIN_CMDLINE_SIZE   (128 * 1024)
#define PELLORIN_LDPATH_SIZE    131072
#define PELLORIN_LDD_SIZE       (1024 * 1024)
#define PELLORIN_SELECTED_MAX   512
#define PELLORIN_LIST_SIZE      256
#define PELLORIN_LIST_SCAN      4096
#define PELLORIN_REGEX_COUNT    33

#define PELLORIN_LOADER         "/lib64/ld-linux-x86-64.so.2"
#define PELLORIN_CONFIG_FILE    "/etc/nelvor/config"

/* Indexes into regexTable, in the order the expressions are compiled. */
enum PellorinRegex {
   PELLORIN_RE_GTKMM,
   PELLORIN_RE_GTK3,
   PELLORIN_RE_GTK2,
   PELLORIN_RE_GLIB,
   PELLORIN_RE_GCRYPT,
   PELLORIN_RE_ATK_BRIDGE,
   PELLORIN_RE_DBUS,
   PELLORIN_RE_HARFBUZZ,
   PELLORIN_RE_FONTCONFIG,
   PELLORIN_RE_FREETYPE,
   PELLORIN_RE_PIXMAN,
   PELLORIN_RE_PNG12,
   PELLORIN_RE_PNG16,
   PELLORIN_RE_EXPAT,
   PELLORIN_RE_XML_ZLIB,
   PELLORIN_RE_FFI,
   PELLORIN_RE_CXX,
   PELLORIN_RE_FUSE,
   PELLORIN_RE_LIBNAME,
   PELLORIN_RE_LOADER_ERROR,
   PELLORIN_RE_X11_NEW,
   PELLORIN_RE_XAU,
   PELLORIN_RE_XCOMPOSITE,
   PELLORIN_RE_XCURSOR,
   PELLORIN_RE_XDAMAGE,
   PELLORIN_RE_XI,
   PELLORIN_RE_XINERAMA,
   PELLORIN_RE_XRANDR,
   PELLORIN_RE_XRENDER,
   PELLORIN_RE_XTST,
   PELLORIN_RE_XEXT,
   PELLORIN_RE_XFIXES,
   PELLORIN_RE_SECRET,
};

extern const char *const pellorinRegexSource[PELLORIN_REGEX_COUNT];

/* Checks of names and paths from the environment (no state). */
bool Pellorin_IsPlainName(const char *name);
bool Pellorin_CacheAllowed(const char *cache, const char *libdir, const char *saved,
                           const regex_t *libName);

extern char cmdLine[PELLORIN_CMDLINE_SIZE];
extern size_t cmdLineLength;
extern char *libDir;
extern bool libDirRefused;
extern char *savedLdPath;
extern char ldPath[PELLORIN_LDPATH_SIZE];
extern char lddOutput[PELLORIN_LDD_SIZE];
extern const char *selected[PELLORIN_SELECTED_MAX];
extern int selectedCount;
extern char *shippedList[PELLORIN_LIST_SIZE];
extern char *systemList[PELLORIN_LIST_SIZE];
extern bool secondPass;
extern bool useShipped;
extern bool useSystem;
extern regex_t regexTable[PELLORIN_REGEX_COUNT];
extern bool cacheTrusted;   /* a usable cache is taken without a trace (library targets) */

/* Set between the passes when the cache was taken without a trace. */
#define PELLORIN_CACHE_UNCHECKED "VM_ORRINLOADER_CACHE_UNCHECKED"

/* Launcher main and command line. */
int Pellorin_Main(int argc, char **argv, char **envp);
void Pellorin_LogError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Pellorin_LogNotice(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Pellorin_LogInfo(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
bool Pellorin_Setup(const char *libdir);
void Pellorin_FreeLists(void);
const char *Pellorin_GetConfigFilePath(void);
char *Pellorin_LibraryNameFromArgv0(const char *argv0);
char *Pellorin_BaseNameFromArgv0(const char *argv0);
char *Pellorin_LibraryImagePath(const char *name);
char *Pellorin_ExecutableImagePath(const char *name);

/* Library selection. */
int Pellorin_SelectLibraries(const char *target);
int Pellorin_RunLdd(const char *target, bool apply);
int Pellorin_MatchGroup(int expression, const char *name);
int Pellorin_BuildLibraryPath(void);
int Pellorin_ApplyUserLists(void);
int Pellorin_CheckShippedDirs(void);
int Pellorin_ParseLibList(const char *variable, char **list);
int Pellorin_ProbeGtk(const char *library, const char *symbol, bool render);
void Pellorin_ProbeAlsa(void);
bool Pellorin_RegexMatches(int expression, const char *text);
/* Compiles expressions first .. first + count - 1 not compiled yet; a failure exits. */
void Pellorin_CompileRegexes(int first, int count);
/* The compiled expression, compiled on first use. */
const regex_t *Pellorin_Regex(int expression);

/* Second pass and start of the target. */
bool Pellorin_PrepareLibraries(const char *image);
int Pellorin_PrintLdd(const char *image);
int Pellorin_ExecTarget(const char *image, char **args);
int Pellorin_LoadAndRun(const char *image, int count, char **args);
int Pellorin_SetEnvUnderLibdir(const char *variable, const char *suffix);
