/*
 * keshGL.cpp --
 *
 *    The GL loader: opens libGL / libEGL at run time, fills the slot
 *    tables, keeps the extension flags and the context's version strings.
 *    Runs with the GL lock held.
 */
#include "keshGL.h"
#include "keshGL.h"

#include <ctype.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "config.h"
#include "glHost.h"
#include "log.h"
#include "panic.h"
#include "posix.h"
#include "preference.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "qelXlib.h"
#include "vm_assert.h"
#include "xconnection.h"



// Resolves GL and EGL entry points into kesh_ function pointers and records what the current
// context offers. KeshGL_LoadLibGL clears the shared keshGL state and fills the GL slots; once a
// context is current, KeshGL_LogInfo reads its strings, rebuilds the version numbers and extension
// flags, and resolves the slots again. The version, vendor and extension queries read that stored
// state, so their answers mean little before KeshGL_LogInfo has run. KeshGL_Unload points the
// slots back at DLSym_Null and allows a new load.
KeshGLState keshGL;

// Each slot takes its type from the header's prototype and starts at DLSym_Null, so calling an
// entry point that was never resolved stops with a panic message instead of jumping through a null
// pointer.
#define KESH_GL_PROC(n) decltype(&::n) kesh_##n = reinterpret_cast<decltype(&::n)>(&DLSym_Null);
#include "keshGLProcs.def"
#undef KESH_GL_PROC
#define KESH_EGL_PROC(n) decltype(&::n) kesh_##n = reinterpret_cast<decltype(&::n)>(&DLSym_Null);
#include "keshEGLProcs.def"
#undef KESH_EGL_PROC

// Pairs each entry point's name with the address of its slot, so one loop can fill slots of
// different function types. The extra row with a null name ends those loops.
KeshGLProcEntry keshGLProcTable[KESH_NUM_GL_PROCS + 1] = {
#define KESH_GL_PROC(n) { #n, reinterpret_cast<void **>(&kesh_##n) },
#include "keshGLProcs.def"
#undef KESH_GL_PROC
   { nullptr, nullptr },
};

KeshGLProcEntry keshEGLProcTable[KESH_NUM_EGL_PROCS + 1] = {
#define KESH_EGL_PROC(n) { #n, reinterpret_cast<void **>(&kesh_##n) },
#include "keshEGLProcs.def"
#undef KESH_EGL_PROC
   { nullptr, nullptr },
};

#define KESH_EXT(n) KeshGLExtension keshExt_##n = { 0, #n };
#include "keshGLExtensions.def"
#undef KESH_EXT

// Built from the same list as keshOverrides, so index i means the same extension in both;
// KeshGL_UpdateExtensions depends on that.
KeshGLExtension *const keshGLExtensions[KESH_NUM_EXTENSIONS] = {
#define KESH_EXT(n) &keshExt_##n,
#include "keshGLExtensions.def"
#undef KESH_EXT
};

// These two stay outside the main table: they have no configuration override, and code that walks
// the flags must visit keshShaderExtensions as well.
KeshGLExtension keshExt_GL_ARB_shader_viewport_layer_array = {0, "GL_ARB_shader_viewport_layer_array"};
KeshGLExtension keshExt_GL_AMD_vertex_shader_layer = {0, "GL_AMD_vertex_shader_layer"};
static KeshGLExtension *const keshShaderExtensions[] = {
   &keshExt_GL_ARB_shader_viewport_layer_array,
   &keshExt_GL_AMD_vertex_shader_layer,
};

/* The override tri-states sit in the configuration block in record order. */
static const int32_t *const keshOverrides[KESH_NUM_EXTENSIONS] = {
#define KESH_EXT(n) &qelGlobals.config.kesh_##n,
#include "keshGLExtensions.def"
#undef KESH_EXT
};


void
DLSym_Null(void)
{
   Panic("DLSym_Null called\n");
}


static bool
KeshEGLMode(void)
{
   return qelGlobals.config.qel_gl_enableEGL;
}


// Fills the table from the library at path and returns its handle, or null with the slots
// untouched when the library can't be opened. It can run repeatedly on the same table.
void *
DLSym(KeshGLProcEntry *table, const char *path)
{
   /*
    * RTLD_NODELETE: libGL hooks itself (and the X extension libraries it
    * pulls in) into every X display it touched, and the console display
    * outlives a renderer stop. Unmapping it there would leave those hooks
    * pointing into freed code for the display's close; the slots are still
    * reset and the handle closed, so the loader state is unloaded.
    */
   void *handle = Posix_Dlopen(path, RTLD_LAZY | RTLD_GLOBAL | RTLD_NODELETE);
   if (handle == nullptr) {
      const char *err = dlerror();
      Log_Info("DLSym: Error opening shared library \"%s\" (%s)\n", path,
               err != nullptr ? err : "");
      return nullptr;
   }
   typedef void *(*GetProcFn)(const char *);
   GetProcFn getProc;
   // The EGL lookup searches the global scope, so it succeeds only when a library exporting
   // eglGetProcAddress is already loaded there; RTLD_GLOBAL above makes libEGL visible for its own
   // table. If the function isn't found, getProc is null and each name falls back to plain dlsym.
   if (KeshEGLMode()) {
      getProc = reinterpret_cast<GetProcFn>(dlsym(RTLD_DEFAULT, "eglGetProcAddress"));
   } else {
      getProc = reinterpret_cast<GetProcFn>(dlsym(handle, "glXGetProcAddressARB"));
   }
   for (KeshGLProcEntry *row = table; row->name != nullptr; row++) {
      void *fn = getProc != nullptr ? getProc(row->name) : nullptr;
      if (fn == nullptr) {
         fn = dlsym(handle, row->name);
      }
      // A failed lookup leaves the slot alone: on a first pass it keeps DLSym_Null, and on a later
      // pass it keeps the address found earlier.
      if (fn != nullptr) {
         *row->slot = fn;
      }
   }
   return handle;
}


// The slots are reset before the handle is closed, so none is left pointing into a closed library.
// A null handle only resets the table.
void
KeshGL_ResetProcTable(void *handle, KeshGLProcEntry *table)
{
   for (KeshGLProcEntry *row = table; row->name != nullptr; row++) {
      *row->slot = reinterpret_cast<void *>(&DLSym_Null);
   }
   if (handle != nullptr) {
      dlclose(handle);
   }
}


// Tells whether a GL slot has been filled; names from the EGL table are not searched and give
// false. An address alone doesn't prove that the context supports the function, since
// glXGetProcAddress may return one for unsupported names.
bool
KeshGL_HasProc(const char *name)
{
   for (KeshGLProcEntry *row = keshGLProcTable; row->name != nullptr; row++) {
      if (strcmp(row->name, name) == 0) {
         return *row->slot != reinterpret_cast<void *>(&DLSym_Null);
      }
   }
   return false;
}


static char *
KeshLibPath(const char *libDir, const char *key, const char *fileName)
{
   // A path set by the user under key takes priority over libDir; libDir is used only when the key
   // is absent. Both branches return a string that the caller must free.
   if (libDir != nullptr && Config_NotSet("%s", key)) {
      std::string path = std::string(libDir) + "/" + fileName;
      return strdup(path.c_str());
   }
   return Preference_GetExpandedString(fileName, key);
}


bool
KeshGL_LoadLibGL(const char *libDir)
{
   // A failed attempt also leaves initialized set, so later calls return false without trying
   // again until KeshGL_Unload clears it.
   if (keshGL.initialized) {
      return keshGL.loaded;
   }
   // This also wipes libEGL, so KeshGL_LoadLibEGL has to come after this call, and an EGL handle
   // from an earlier run has to be released through KeshGL_UnloadLibEGL before it.
   memset(&keshGL, 0, sizeof keshGL);
   keshGL.initialized = 1;

   char *path = KeshLibPath(libDir, "kesh.libGL", "libGL.so.1");
   // The tracing library replaces the path chosen above only when the option is on and its own key
   // is set, so the first string is freed here.
   if (qelGlobals.config.qel_gl_useTracingGL && !Config_NotSet("kesh.tracingLibGL")) {
      free(path);
      path = Preference_GetExpandedString(nullptr, "kesh.tracingLibGL");
   }
   keshGL.libGL = path != nullptr ? DLSym(keshGLProcTable, path) : nullptr;
   // The path is kept because KeshGL_LogInfo uses it to resolve the slots a second time;
   // KeshGL_Unload frees it.
   keshGL.libGLPath = path;
   // When the copy in libDir can't be opened and the user named no library, the plain file name is
   // tried, which leaves the search to the dynamic linker.
   if (keshGL.libGL == nullptr && libDir != nullptr && Config_NotSet("kesh.libGL")) {
      free(keshGL.libGLPath);
      keshGL.libGLPath = Preference_GetExpandedString("libGL.so.1", "kesh.libGL");
      keshGL.libGL = DLSym(keshGLProcTable, keshGL.libGLPath);
   }
   if (keshGL.libGL == nullptr) {
      return false;
   }
   for (KeshGLExtension *ext : keshGLExtensions) {
      ext->present = 0;
   }
   for (KeshGLExtension *ext : keshShaderExtensions) {
      ext->present = 0;
   }
   if (qelGlobals.config.qel_gl_dumpModulesOnGLInit) {
      CoreDump_LogLoadedObjects(true);
   }
   keshGL.loaded = 1;
   return true;
}


// Returns false outside EGL mode as well as on a failed open, so false there doesn't mean that a
// library is broken. The path is not kept, as nothing resolves this table again.
bool
KeshGL_LoadLibEGL(const char *libDir)
{
   if (!KeshEGLMode()) {
      return false;
   }
   char *path = KeshLibPath(libDir, "kesh.libEGL", "libEGL.so.1");
   keshGL.libEGL = path != nullptr ? DLSym(keshEGLProcTable, path) : nullptr;
   free(path);
   return keshGL.libEGL != nullptr;
}


void
KeshGL_UnloadLibEGL(void)
{
   if (KeshEGLMode() && keshGL.libEGL != nullptr) {
      KeshGL_ResetProcTable(keshGL.libEGL, keshEGLProcTable);
      keshGL.libEGL = nullptr;
   }
}


// Frees only what a load attempt, even a failed one, may have set; the pointers are nulled
// afterwards, so a second call is harmless. The EGL handle is left to KeshGL_UnloadLibEGL.
void
KeshGL_Unload(void)
{
   if (keshGL.initialized) {
      KeshGL_ResetProcTable(keshGL.libGL, keshGLProcTable);
      free(keshGL.libGLPath);
      free(keshGL.renderer);
      free(keshGL.vendor);
   }
   keshGL.initialized = 0;
   keshGL.loaded = 0;
   keshGL.libGL = nullptr;
   keshGL.libGLPath = nullptr;
   keshGL.renderer = nullptr;
   keshGL.vendor = nullptr;
}


/* Whole-word, case-insensitive search of name in a space-separated list. */
static bool
KeshFindWord(const char *list, const char *name)
{
   size_t len = strlen(name);
   const char *p = list;
   while (*p != '\0') {
      while (*p != '\0' && isspace((unsigned char)*p)) {
         p++;
      }
      if (*p == '\0') {
         break;
      }
      // The match must end at a space or at the end of the list. Searching for GL_EXT_texture (14
      // characters) in GL_EXT_texture3D matches the letters, but p[14] is '3', so it is rejected.
      // p[len] is read only after len characters have matched, which keeps it inside the string.
      if (strncasecmp(p, name, len) == 0 &&
          (p[len] == '\0' || isspace((unsigned char)p[len]))) {
         return true;
      }
      while (*p != '\0' && !isspace((unsigned char)*p)) {
         p++;
      }
   }
   return false;
}


// Merges one extension list into the flags. It never clears a flag merely because a name is
// missing, so the GL, GLX and EGL lists can be applied in turn and add up; the caller clears the
// flags first when the context is new. With a null list, only the overrides take effect.
void
KeshGL_UpdateExtensions(const char *extString, const char *logPrefix, bool logOverrides)
{
   for (uint32_t i = 0; i < KESH_NUM_EXTENSIONS; i++) {
      KeshGLExtension *ext = keshGLExtensions[i];
      int32_t override = *keshOverrides[i];
      // -1 means no override. Any other value decides by its low byte, 0 for off and nonzero for
      // on, and the list is then ignored for this extension. As this happens on each call, a later
      // list can't undo it.
      if (override != -1) {
         ext->present = (uint8_t)(override & 0xff) != 0;
         if (logOverrides) {
            Log_Info("%sKESH: Config file overriding support for %s (%s)\n",
                     logPrefix != nullptr ? logPrefix : "", ext->name,
                     ext->present ? "enabling" : "disabling");
         }
         continue;
      }
      if (extString != nullptr && KeshFindWord(extString, ext->name)) {
         ext->present = 1;
      } else {
         // Keeps what an earlier list or KeshSetImplied established, reduced to 0 or 1.
         ext->present = ext->present != 0;
      }
   }
   for (KeshGLExtension *ext : keshShaderExtensions) {
      if (extString != nullptr && KeshFindWord(extString, ext->name)) {
         ext->present = 1;
      }
   }
}


// Null means there is no display yet; KeshGL_UpdateExtensions and KeshGL_LogWrapped both accept
// it. The string belongs to EGL and must not be freed.
const char *
KeshGL_GetEGLExtensions(void)
{
   EGLDisplay display = GLHostEGL_GetDisplay();
   if (display == EGL_NO_DISPLAY) {
      return nullptr;
   }
   return kesh_eglQueryString(display, EGL_EXTENSIONS);
}


const char *
KeshGL_GetGLXExtensions(void)
{
   // The rendering connection is preferred, with the console connection as the fallback. The
   // display is locked only around the query, and the returned text belongs to the library.
   Display *display = XConnection_GetRenderingDisplay();
   if (display == nullptr) {
      display = XConnection_GetConsoleDisplay();
   }
   if (display == nullptr) {
      return nullptr;
   }
   QELXlib_LockDisplay(display);
   const char *text = kesh_glXQueryExtensionsString(display, DefaultScreen(display));
   QELXlib_UnlockDisplay(display);
   return text;
}


// Adds the window-system extensions using just the display, without a GL context. Flags already
// set stay set unless an override clears them.
void
KeshGL_UpdateHostExtensions(void)
{
   if (KeshEGLMode()) {
      KeshGL_UpdateExtensions(KeshGL_GetEGLExtensions(), nullptr, false);
   }
   KeshGL_UpdateExtensions(KeshGL_GetGLXExtensions(), nullptr, false);
}


void
KeshGL_LogWrapped(const char *prefix, const char *label, const char *text)
{
   if (text == nullptr) {
      return;
   }
   std::string copy(text);
   size_t pos = 0;
   size_t len = copy.size();
   while (pos < len) {
      // Takes at most 100 characters, then walks back to the last space in that piece. If that
      // space is at index 93 of the piece, the line holds characters 0 to 92 and the next piece
      // starts at 94. A piece with no space is cut at its full length. next is always beyond pos,
      // so the loop ends.
      size_t n = len - pos < 100 ? len - pos : 100;
      size_t lineLen = n;
      size_t next = pos + n;
      for (size_t i = n; i > 0; i--) {
         if (isspace((unsigned char)copy[pos + i - 1])) {
            lineLen = i - 1;
            next = pos + i;
            break;
         }
      }
      size_t start = pos;
      size_t end = pos + lineLen;
      while (start < end && isspace((unsigned char)copy[start])) {
         start++;
      }
      // Pieces made only of whitespace print nothing.
      if (start < end) {
         Log_Info("%s%s%s\n", prefix, label, copy.substr(start, end - start).c_str());
      }
      pos = next;
   }
}


// Copies the string because the context that owns it can go away while keshGL.renderer and
// keshGL.vendor are still in use. The copy is released with free.
static char *
KeshDupGLString(GLenum name)
{
   const GLubyte *s = kesh_glGetString(name);
   return s != nullptr ? strdup(reinterpret_cast<const char *>(s)) : nullptr;
}


// Sets flags for features that became part of core GL, since a driver need not list them as
// extensions. The version fields must already be parsed, because KeshGL_HasGLVersion reads them.
static void
KeshSetImplied(void)
{
   if (KeshGL_HasGLVersion(3, 2)) {
      keshExt_GL_ARB_sync.present = 1;
   }
   if (KeshGL_HasGLVersion(3, 3)) {
      KeshGLExtension *const implied[] = {
         &keshExt_GL_ARB_blend_func_extended, &keshExt_GL_ARB_instanced_arrays,
         &keshExt_GL_ARB_occlusion_query2, &keshExt_GL_ARB_sampler_objects,
         &keshExt_GL_ARB_shader_bit_encoding, &keshExt_GL_ARB_texture_rgb10_a2ui,
         &keshExt_GL_ARB_texture_swizzle, &keshExt_GL_ARB_timer_query,
         &keshExt_GL_ARB_vertex_type_2_10_10_10_rev,
      };
      for (KeshGLExtension *ext : implied) {
         ext->present = 1;
      }
   }
   if (KeshGL_HasGLVersion(4, 2)) {
      keshExt_GL_ARB_es2_compatibility.present = 1;
   }
}


// Rebuilds everything known about the context, whether or not log is set; log controls only the
// messages. The context to be described must be current, and the call may be repeated for another
// one.
void
KeshGL_LogInfo(bool log, const char *prefix)
{
   if (!keshGL.initialized) {
      return;
   }
   // The sscanf results are not checked, so the zeros set here are what remains for any part that
   // the string lacks: "4.6 Mesa" gives 4, 6 and release 0.
   keshGL.glMajor = keshGL.glMinor = keshGL.glRelease = 0;
   keshGL.glslMajor = keshGL.glslMinor = keshGL.glslRelease = 0;
   const char *version = reinterpret_cast<const char *>(kesh_glGetString(GL_VERSION));
   if (version != nullptr) {
      sscanf(version, "%d.%d.%d", &keshGL.glMajor, &keshGL.glMinor, &keshGL.glRelease);
   }
   if (log) {
      Log_Info("%sOpenGL Version: \"%s\" (%d.%d.%d)\n", prefix,
               version != nullptr ? version : "(null)", keshGL.glMajor, keshGL.glMinor,
               keshGL.glRelease);
   }

   // Strings from an earlier context are released before being replaced; on the first call both
   // are null, which free accepts.
   free(keshGL.renderer);
   free(keshGL.vendor);
   keshGL.renderer = KeshDupGLString(GL_RENDERER);
   keshGL.vendor = KeshDupGLString(GL_VENDOR);
   if (log) {
      Log_Info("%sOpenGL Vendor: \"%s\"\n", prefix,
               keshGL.vendor != nullptr ? keshGL.vendor : "(null)");
      Log_Info("%sOpenGL Renderer: \"%s\"\n", prefix,
               keshGL.renderer != nullptr ? keshGL.renderer : "(null)");
   }

   keshGL.driverMajor = keshGL.driverMinor = keshGL.driverThird = 0;
   // Must follow the vendor refresh above, which KeshGL_VendorContains reads. The format skips the
   // GL version and one word: "4.6.0 NVIDIA 535.54" yields 535 and 54. Strings of another shape
   // leave the zeros.
   if (version != nullptr && KeshGL_VendorContains("NVIDIA")) {
      sscanf(version, "%*d.%*d.%*d %*s %d.%d", &keshGL.driverMajor, &keshGL.driverMinor);
   }
   if (log) {
      if (version != nullptr) {
         Log_Info("%sDriver Version: \"%s\" (%d.%d)\n", prefix, version, keshGL.driverMajor,
                  keshGL.driverMinor);
      } else {
         Log_Info("%sDriver Version: was not retrieved.\n", prefix);
      }
   }

   const char *glsl = nullptr;
   if (KeshGL_HasGLVersion(2, 0)) {
      glsl = reinterpret_cast<const char *>(kesh_glGetString(GL_SHADING_LANGUAGE_VERSION));
      if (glsl != nullptr) {
         sscanf(glsl, "%d.%d", &keshGL.glslMajor, &keshGL.glslMinor);
      }
   }
   if (log) {
      if (glsl == nullptr) {
         Log_Info("%sGLSL version string failure\n", prefix);
      }
      Log_Info("%sGLSL Version: \"%s\" (%d.%d.%d)\n", prefix, glsl != nullptr ? glsl : "(null)",
               keshGL.glslMajor, keshGL.glslMinor, keshGL.glslRelease);
   }

   // Flags from a previous context are cleared here because the merges below only add to them.
   for (KeshGLExtension *ext : keshGLExtensions) {
      ext->present = 0;
   }
   for (KeshGLExtension *ext : keshShaderExtensions) {
      ext->present = 0;
   }
   const char *eglExt = nullptr;
   if (KeshEGLMode()) {
      eglExt = KeshGL_GetEGLExtensions();
      if (log) {
         KeshGL_LogWrapped(prefix, "EGL Host Extensions: ", eglExt);
      }
   }
   const char *glxExt = KeshGL_GetGLXExtensions();
   if (log) {
      KeshGL_LogWrapped(prefix, "OpenGL Host Extensions: ", glxExt);
   }

   std::string glExtBuf;
   const char *glExt;
   // Core profiles reject glGetString(GL_EXTENSIONS), so from 3.2 on the names are fetched one by
   // one and joined with spaces, the form KeshFindWord expects. glExt then points into glExtBuf,
   // which must outlive the merges below.
   if (KeshGL_HasGLVersion(3, 2)) {
      GLint count = 0;   /* stays 0 when the query fails */
      kesh_glGetIntegerv(GL_NUM_EXTENSIONS, &count);
      KeshGL_CheckError("Failed to retrieve extension number.\n");
      for (GLint i = 0; i < count; i++) {
         const GLubyte *name = kesh_glGetStringi(GL_EXTENSIONS, (GLuint)i);
         if (name == nullptr) {
            continue;
         }
         glExtBuf += reinterpret_cast<const char *>(name);
         glExtBuf += ' ';
      }
      glExt = glExtBuf.c_str();
   } else {
      glExt = reinterpret_cast<const char *>(kesh_glGetString(GL_EXTENSIONS));
   }
   if (log) {
      KeshGL_LogWrapped(prefix, "OpenGL Extensions: ", glExt);
   }

   // The implied flags go in before the merges so that a configured override still has the last
   // word: on a 3.3 context GL_ARB_sampler_objects is first set to 1, and an override of 0 then
   // turns it off.
   KeshSetImplied();
   KeshGL_UpdateExtensions(glExt, prefix, log);
   KeshGL_UpdateExtensions(glxExt, prefix, log);
   if (KeshEGLMode()) {
      KeshGL_UpdateExtensions(eglExt, prefix, log);
   }

   if (log && qelGlobals.config.qel_gl_printGLExtensions) {
      for (KeshGLExtension *ext : keshGLExtensions) {
         Log_Info("%sKESH: Extension %s, %s\n", prefix, ext->present ? "present" : "missing",
                  ext->name);
      }
   }

   /* Some libraries hand out more entry points once a context is current. */
   if (keshGL.libGLPath != nullptr) {
      DLSym(keshGLProcTable, keshGL.libGLPath);
   }
}


// Case-insensitive substring test, unlike the whole-word KeshFindWord. A null haystack never
// matches, so the vendor and renderer checks are false before those strings are read; an empty
// needle matches any other haystack.
static bool
KeshContains(const char *haystack, const char *needle)
{
   if (haystack == nullptr) {
      return false;
   }
   size_t n = strlen(needle);
   for (const char *p = haystack; *p != '\0'; p++) {
      if (strncasecmp(p, needle, n) == 0) {
         return true;
      }
   }
   return n == 0;
}


bool
KeshGL_RendererContains(const char *text)
{
   return KeshContains(keshGL.renderer, text);
}


bool
KeshGL_VendorContains(const char *text)
{
   return KeshContains(keshGL.vendor, text);
}


// For other vendors the outputs are not written, so the caller must initialise them.
void
KeshGL_GetNvidiaDriverVersion(int32_t *major, int32_t *minor)
{
   if (KeshGL_VendorContains("NVIDIA")) {
      *major = keshGL.driverMajor;
      *minor = keshGL.driverMinor;
   }
}


bool
KeshGL_HasGLVersion(int32_t major, int32_t minor)
{
   if (!keshGL.initialized) {
      return false;
   }
   // The minor number counts only when the majors are equal: 4.1 satisfies a request for 3.2,
   // while 3.1 does not. Before KeshGL_LogInfo the stored version is 0.0, so real versions fail
   // the test.
   return keshGL.glMajor > major || (keshGL.glMajor == major && keshGL.glMinor >= minor);
}


bool
KeshGL_HasGLSLVersion(uint32_t n)
{
   if (!keshGL.initialized) {
      return false;
   }
   // The argument is major times 100 plus minor: a GLSL string of "4.60" is parsed as 4 and 60 and
   // compares as 460.
   return (uint32_t)(keshGL.glslMajor * 100 + keshGL.glslMinor) >= n;
}


const char *
KeshGL_ErrorName(uint32_t code)
{
   switch (code) {
   case 0: return "no error";
   case 0x500: return "invalid enumerant";
   case 0x501: return "invalid value";
   case 0x502: return "invalid operation";
   case 0x503: return "stack overflow";
   case 0x504: return "stack underflow";
   case 0x505: return "out of memory";
   case 0x506: return "invalid framebuffer operation";
   case 0x507: return "context lost";
   case 0x8031: return "table too large";
   default: return "unknown error";
   }
}


// Reading the error also clears it in GL, so the reported error may come from any earlier
// unchecked call, not just the last one. Returns 0 when there was none.
uint32_t
KeshGL_CheckError(const char *message)
{
   uint32_t err = kesh_glGetError();
   if (err != 0) {
      Log_Info("%s. Caught GL error 0x%x: %s\n", message, err, KeshGL_ErrorName(err));
   }
   return err;
}


// These wrappers charge the blocks to the LibGL memory kind. Allocation, resizing and freeing must
// name the same kind, so a change to one applies to all of them.
static void *KeshAlloc(size_t size) { return QELMemMgr_TryAlloc(QELMemKind_LibGL, size); }
static void KeshFree(void *block) { QELMemMgr_Free(QELMemKind_LibGL, block); }
static void *KeshCalloc(size_t count, size_t size)
{
   return QELMemMgr_TryCalloc(QELMemKind_LibGL, count, size);
}
static void *KeshRealloc(void *block, size_t size)
{
   return QELMemMgr_TryRealloc(QELMemKind_LibGL, block, size);
}
static void *KeshAllocAligned(size_t size, size_t alignment)
{
   return QELMemMgr_TryAllocAligned(QELMemKind_LibGL, size, alignment);
}
// Reports the figures of the 3D kind rather than the LibGL kind used by the wrappers above. Either
// pointer may be null when the caller wants only one figure.
static void KeshUsage(uint64_t *active, uint64_t *limit)
{
   if (active != nullptr) {
      *active = QELMemMgr_GetActiveBytes(QELMemKind_3D);
   }
   if (limit != nullptr) {
      *limit = QELMemMgr_GetLimit(QELMemKind_3D);
   }
}

// The entries are matched by position, so their order must follow the fields of KeshGLAllocator.
const KeshGLAllocator keshGLAllocator = {
   KeshAlloc, KeshFree, KeshCalloc, KeshRealloc, KeshAllocAligned, KeshUsage,
};
