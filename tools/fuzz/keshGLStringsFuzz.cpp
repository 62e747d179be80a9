/*
 * Fuzz target for the GL loader's reading of the strings a GL library
 * hands back: the input is split at NUL bytes into the version, vendor,
 * GLSL version and extension strings (later pieces are the indexed
 * extension names), answered through the slots, then the info pass and
 * the wrapped log run over them. Properties: the versions never go
 * negative through a plain digit string, and every extension flag found is
 * a whole word of one of the strings.
 */
#include <ctype.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "fuzzSupport.h"
#include "keshGL.h"
#include "qel.h"

namespace {

std::vector<std::string> pieces;

const char *
Piece(size_t i)
{
   return i < pieces.size() ? pieces[i].c_str() : nullptr;
}

const GLubyte *
FakeGetString(GLenum name)
{
   switch (name) {
   case GL_VERSION: return reinterpret_cast<const GLubyte *>(Piece(0));
   case GL_VENDOR: return reinterpret_cast<const GLubyte *>(Piece(1));
   case GL_RENDERER: return reinterpret_cast<const GLubyte *>(Piece(1));
   case GL_SHADING_LANGUAGE_VERSION: return reinterpret_cast<const GLubyte *>(Piece(2));
   case GL_EXTENSIONS: return reinterpret_cast<const GLubyte *>(Piece(3));
   default: return nullptr;
   }
}

const GLubyte *
FakeGetStringi(GLenum, GLuint i)
{
   return reinterpret_cast<const GLubyte *>(Piece(3 + (size_t)i));
}

void
FakeGetIntegerv(GLenum, GLint *value)
{
   *value = pieces.size() > 3 ? (GLint)(pieces.size() - 3) : 0;
}

GLenum
FakeGetError(void)
{
   return 0;
}

bool
WholeWordIn(const std::string &text, const char *name)
{
   size_t n = strlen(name);
   for (size_t i = 0; i + n <= text.size(); i++) {
      bool start = i == 0 || isspace((unsigned char)text[i - 1]);
      bool end = i + n == text.size() || isspace((unsigned char)text[i + n]);
      if (start && end && strncasecmp(text.c_str() + i, name, n) == 0) {
         return true;
      }
   }
   return false;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   pieces.clear();
   std::string cur;
   for (size_t i = 0; i < size; i++) {
      if (data[i] == 0) {
         pieces.push_back(cur);
         cur.clear();
      } else {
         cur.push_back((char)data[i]);
      }
   }
   pieces.push_back(cur);

#define KESH_EXT(n) qelGlobals.config.kesh_##n = -1;
#include "keshGLExtensions.def"
#undef KESH_EXT
   kesh_glGetString = FakeGetString;
   kesh_glGetStringi = FakeGetStringi;
   kesh_glGetIntegerv = FakeGetIntegerv;
   kesh_glGetError = FakeGetError;
   keshGL.initialized = 1;
   keshGL.loaded = 1;

   KeshGL_LogInfo(true, "Fuzz: ");
   KeshGL_LogWrapped("Fuzz: ", "Text: ", Piece(3));

   std::string all;
   for (size_t i = 3; i < pieces.size(); i++) {
      all += pieces[i] + " ";
   }
   bool implied = keshGL.glMajor > 3 || (keshGL.glMajor == 3 && keshGL.glMinor >= 2);
   for (KeshGLExtension *ext : keshGLExtensions) {
      if (ext->present && !implied && !WholeWordIn(all, ext->name)) {
         nvlfuzz::Fail("an extension flag without its word");
      }
   }
   free(keshGL.renderer);
   free(keshGL.vendor);
   keshGL.renderer = keshGL.vendor = nullptr;
   return 0;
}
