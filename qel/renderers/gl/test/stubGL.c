/*
 * A tiny stand-in for the host's libGL: it answers the string and integer
 * queries the loader makes with whatever the test set, and lacks every
 * other entry point.
 */
#include <stddef.h>
#include <string.h>

typedef unsigned int GLenum;
typedef int GLint;
typedef unsigned int GLuint;
typedef unsigned char GLubyte;

#define GL_VENDOR 0x1F00
#define GL_RENDERER 0x1F01
#define GL_VERSION 0x1F02
#define GL_EXTENSIONS 0x1F03
#define GL_SHADING_LANGUAGE_VERSION 0x8B8C
#define GL_NUM_EXTENSIONS 0x821D

static const char *stubVersion, *stubVendor, *stubRenderer, *stubGlsl, *stubExtensions;
static const char *const *stubIndexed;
static int stubIndexedCount;
static int stubGlslQueries;

void
StubGL_Set(const char *version, const char *vendor, const char *renderer, const char *glsl,
           const char *extensions, const char *const *indexed, int indexedCount)
{
   stubVersion = version;
   stubVendor = vendor;
   stubRenderer = renderer;
   stubGlsl = glsl;
   stubExtensions = extensions;
   stubIndexed = indexed;
   stubIndexedCount = indexedCount;
   stubGlslQueries = 0;
}

int
StubGL_GlslQueries(void)
{
   return stubGlslQueries;
}

const GLubyte *
glGetString(GLenum name)
{
   switch (name) {
   case GL_VERSION: return (const GLubyte *)stubVersion;
   case GL_VENDOR: return (const GLubyte *)stubVendor;
   case GL_RENDERER: return (const GLubyte *)stubRenderer;
   case GL_SHADING_LANGUAGE_VERSION: stubGlslQueries++; return (const GLubyte *)stubGlsl;
   case GL_EXTENSIONS: return (const GLubyte *)stubExtensions;
   default: return NULL;
   }
}

const GLubyte *
glGetStringi(GLenum name, GLuint index)
{
   if (name != GL_EXTENSIONS || (int)index >= stubIndexedCount) {
      return NULL;
   }
   return (const GLubyte *)stubIndexed[index];
}

void
glGetIntegerv(GLenum name, GLint *value)
{
   if (name == GL_NUM_EXTENSIONS) {
      *value = stubIndexedCount;
   }
}

GLenum
glGetError(void)
{
   return 0;
}

/* As an EGL library: a host without any EGL display. */
void *
eglGetDisplay(void *nativeDisplay)
{
   (void)nativeDisplay;
   return NULL;
}
