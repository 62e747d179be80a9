/*
 * keshGL.h --
 *
 *    The GL loader. Nothing links against a GL library: libGL (and libEGL
 *    for the EGL host) are opened at run time, every GL, GLX and EGL call
 *    goes through a slot filled here, and one flag per known extension says
 *    what the current context offers. An entry point that the host library
 *    lacks stays on DLSym_Null, which ends the program when called.
 */
#pragma once

#include <stdint.h>

/* Xutil's opaque Region type would clash with the damage Region record. */
#define Region X11Region
#define GL_GLEXT_PROTOTYPES 1
#define GLX_GLXEXT_PROTOTYPES 1
#define EGL_EGLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <GL/glxext.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xutil.h>
#undef Region

typedef struct KeshGLProcEntry {
   const char *name;   /* null ends a table */
   void **slot;
} KeshGLProcEntry;

typedef struct KeshGLExtension {
   uint8_t present;
   const char *name;
} KeshGLExtension;

typedef struct KeshGLState {
   uint8_t initialized;
   uint8_t loaded;
   int32_t glMajor, glMinor, glRelease;
   int32_t glslMajor, glslMinor, glslRelease;
   int32_t driverMajor, driverMinor, driverThird;
   char *renderer;
   char *vendor;
   void *libGL;
   void *libEGL;
   char *libGLPath;
} KeshGLState;

/* The slots: kesh_glFlush(), kesh_glXMakeContextCurrent(...), kesh_eglMakeCurrent(...). */
#define KESH_GL_PROC(n) extern decltype(&::n) kesh_##n;
#include "keshGLProcs.def"
#undef KESH_GL_PROC
#define KESH_EGL_PROC(n) extern decltype(&::n) kesh_##n;
#include "keshEGLProcs.def"
#undef KESH_EGL_PROC

/* The extension records: keshExt_GL_ARB_sync.present. */
#define KESH_EXT(n) extern KeshGLExtension keshExt_##n;
#include "keshGLExtensions.def"
#undef KESH_EXT
#define KESH_HAS(n) (keshExt_##n.present != 0)

/*
 * Extensions only the shader translator tests, outside the fixed list:
 * they have no override and no line in the extension log. Set with the
 * others from the host's extension string.
 */
extern KeshGLExtension keshExt_GL_ARB_shader_viewport_layer_array;
extern KeshGLExtension keshExt_GL_AMD_vertex_shader_layer;

enum { KESH_NUM_EXTENSIONS = 94, KESH_NUM_GL_PROCS = 307, KESH_NUM_EGL_PROCS = 20 };

extern KeshGLState keshGL;
extern KeshGLProcEntry keshGLProcTable[KESH_NUM_GL_PROCS + 1];
extern KeshGLProcEntry keshEGLProcTable[KESH_NUM_EGL_PROCS + 1];
/* The records in their fixed order. */
extern KeshGLExtension *const keshGLExtensions[KESH_NUM_EXTENSIONS];

[[noreturn]] void DLSym_Null(void);
void *DLSym(KeshGLProcEntry *table, const char *path);
void KeshGL_ResetProcTable(void *handle, KeshGLProcEntry *table);
bool KeshGL_HasProc(const char *name);
bool KeshGL_LoadLibGL(const char *libDir);
bool KeshGL_LoadLibEGL(const char *libDir);
void KeshGL_UnloadLibEGL(void);
void KeshGL_Unload(void);
void KeshGL_UpdateExtensions(const char *extString, const char *logPrefix, bool logOverrides);
void KeshGL_UpdateHostExtensions(void);
const char *KeshGL_GetEGLExtensions(void);
const char *KeshGL_GetGLXExtensions(void);
void KeshGL_LogInfo(bool log, const char *prefix);
void KeshGL_LogWrapped(const char *prefix, const char *label, const char *text);
bool KeshGL_RendererContains(const char *text);
bool KeshGL_VendorContains(const char *text);
void KeshGL_GetNvidiaDriverVersion(int32_t *major, int32_t *minor);
bool KeshGL_HasGLVersion(int32_t major, int32_t minor);
bool KeshGL_HasGLSLVersion(uint32_t n);
const char *KeshGL_ErrorName(uint32_t code);
uint32_t KeshGL_CheckError(const char *message);

typedef struct KeshGLAllocator {
   void *(*alloc)(size_t size);
   void (*free)(void *block);
   void *(*calloc)(size_t count, size_t size);
   void *(*realloc)(void *block, size_t size);
   void *(*allocAligned)(size_t size, size_t alignment);
   void (*usage)(uint64_t *active, uint64_t *limit);
} KeshGLAllocator;

extern const KeshGLAllocator keshGLAllocator;
