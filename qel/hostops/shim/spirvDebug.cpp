/*
 * spirvDebug.cpp --
 *
 *    SPIR-V diagnostics behind qel/public/spirvDebug.h. SPIRV-Tools is not
 *    linked: the library "qel.spirv.libSPIRVTools" names is opened with
 *    dlopen the first time validation, disassembly or assembly is asked
 *    for, and it, its entry points and one context stay for the life of
 *    the process (a diagnostic is released once it is logged, so repeated
 *    failures do not pile up). The context's target environment comes from the first
 *    caller's version word. A library that is not named, cannot be opened
 *    or lacks an entry point is reported once; validation then counts as
 *    skipped and the other services report failure. Set up lazily without
 *    a lock: callers never use this from two threads at once.
 */
#include "spirvDebug.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <spirv-tools/libspirv.h>

#include "log.h"
#include "posix.h"
#include "qel.h"
#include "vm_assert.h"

namespace {

struct SPIRVDebugLib {
   bool tried;
   void *handle;
   decltype(&spvContextCreate) contextCreate;
   decltype(&spvContextDestroy) contextDestroy;
   decltype(&spvBinaryToText) binaryToText;
   decltype(&spvTextToBinaryWithOptions) textToBinaryWithOptions;
   decltype(&spvValidateBinary) validateBinary;
   decltype(&spvTextDestroy) textDestroy;
   decltype(&spvBinaryDestroy) binaryDestroy;
   decltype(&spvDiagnosticDestroy) diagnosticDestroy;
   spv_context context;
};

SPIRVDebugLib gLib;

spv_target_env
SPIRVDebugTargetEnv(uint32_t version)
{
   switch (version) {
   case 0x00010000: return SPV_ENV_VULKAN_1_0;
   case 0x00010100: return SPV_ENV_UNIVERSAL_1_1;
   case 0x00010200: return SPV_ENV_UNIVERSAL_1_2;
   case 0x00010300: return SPV_ENV_VULKAN_1_1;
   default:
      NOT_IMPLEMENTED();
   }
}

/* Resolves one entry point; a missing one is named in the log. */
template <typename Fn>
bool
SPIRVDebugResolve(void *handle, const char *library, const char *name, Fn *out)
{
   *out = reinterpret_cast<Fn>(dlsym(handle, name));
   if (*out == nullptr) {
      Log_Warning("SPIRVDebug: %s library has no entry point %s.\n", library, name);
      return false;
   }
   return true;
}

/*
 * Opens the library once. Returns whether a context is there. Never ends
 * the program: without SPIRV-Tools the diagnostics are skipped.
 */
bool
SPIRVDebug_Load(uint32_t version)
{
   if (gLib.context != nullptr) {
      return true;
   }
   if (gLib.tried) {
      return false;
   }
   gLib.tried = true;
   spv_target_env env = SPIRVDebugTargetEnv(version);
   const char *name = qelGlobals.config.qel_spirv_libSPIRVTools;
   if (name == nullptr || name[0] == '\0') {
      Log_Warning("SPIRVDebug: qel.spirv.libSPIRVTools unset, skipping SPIR-V diagnostics\n");
      return false;
   }
   void *handle = Posix_Dlopen(name, RTLD_GLOBAL | RTLD_LAZY);
   if (handle == nullptr) {
      const char *err = dlerror();
      Log_Warning("Failed to open %s library: %s\n", name, err != nullptr ? err : "");
      return false;
   }
   SPIRVDebugLib lib = {};
   if (!SPIRVDebugResolve(handle, name, "spvContextCreate", &lib.contextCreate) ||
       !SPIRVDebugResolve(handle, name, "spvContextDestroy", &lib.contextDestroy) ||
       !SPIRVDebugResolve(handle, name, "spvBinaryToText", &lib.binaryToText) ||
       !SPIRVDebugResolve(handle, name, "spvTextToBinaryWithOptions",
                          &lib.textToBinaryWithOptions) ||
       !SPIRVDebugResolve(handle, name, "spvValidateBinary", &lib.validateBinary) ||
       !SPIRVDebugResolve(handle, name, "spvTextDestroy", &lib.textDestroy) ||
       !SPIRVDebugResolve(handle, name, "spvBinaryDestroy", &lib.binaryDestroy) ||
       !SPIRVDebugResolve(handle, name, "spvDiagnosticDestroy", &lib.diagnosticDestroy)) {
      return false;
   }
   lib.context = lib.contextCreate(env);
   if (lib.context == nullptr) {
      Log_Warning("SPIRVDebug: %s library gave no context.\n", name);
      return false;
   }
   lib.tried = true;   /* the copy below keeps the flag set */
   lib.handle = handle;
   gLib = lib;
   return true;
}

const char *
SPIRVDebugErrorText(spv_diagnostic diagnostic)
{
   return diagnostic != nullptr && diagnostic->error != nullptr ? diagnostic->error : "";
}

}  // namespace

bool
SPIRVDebug_Validate(const uint32_t *words, uint32_t wordCount, uint32_t version)
{
   if (!SPIRVDebug_Load(version)) {
      return true;   /* skipped, said once */
   }
   spv_diagnostic diagnostic = nullptr;
   spv_result_t rc = gLib.validateBinary(gLib.context, words, wordCount, &diagnostic);
   if (rc == SPV_SUCCESS) {
      return true;
   }
   Log_Warning("Invalid SPIR-V: %s\n", SPIRVDebugErrorText(diagnostic));
   gLib.diagnosticDestroy(diagnostic);
   return rc == SPV_WARNING || rc == SPV_ERROR_INVALID_DATA;
}

int
SPIRVDebug_Disassemble(const uint32_t *words, uint32_t wordCount, uint32_t version)
{
   if (!SPIRVDebug_Load(version)) {
      return SPIRV_DEBUG_NO_LIBRARY;
   }
   spv_text text = nullptr;
   spv_result_t rc =
      gLib.binaryToText(gLib.context, words, wordCount,
                        SPV_BINARY_TO_TEXT_OPTION_INDENT | SPV_BINARY_TO_TEXT_OPTION_NO_HEADER |
                           SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES,
                        &text, nullptr);
   if (rc != SPV_SUCCESS) {
      return rc;
   }
   const char *s = text->str;
   size_t length = text->length;
   if (length > Log_GetMaxMessageLength()) {
      size_t at = 0;
      while (at < length) {
         const char *nl = static_cast<const char *>(memchr(s + at, '\n', length - at));
         size_t lineLength = nl != nullptr ? (size_t)(nl - (s + at)) + 1 : length - at;
         Log_Info("%.*s", (int)lineLength, s + at);
         at += lineLength;
      }
   } else {
      Log_Info("%s", s);
   }
   gLib.textDestroy(text);
   return SPV_SUCCESS;
}

uint32_t *
SPIRVDebug_TextToBinary(const char *text, uint32_t length, QELMemKind kind,
                        uint32_t *wordCount, uint32_t version)
{
   if (!SPIRVDebug_Load(version)) {
      return nullptr;
   }
   spv_binary binary = nullptr;
   spv_diagnostic diagnostic = nullptr;
   spv_result_t rc = gLib.textToBinaryWithOptions(gLib.context, text, length,
                                                  SPV_TEXT_TO_BINARY_OPTION_PRESERVE_NUMERIC_IDS,
                                                  &binary, &diagnostic);
   if (rc != SPV_SUCCESS) {
      Log_Warning("%s:: Invalid SPIR-V: %s\n", "SPIRVDebug_TextToBinary",
                  SPIRVDebugErrorText(diagnostic));
      gLib.diagnosticDestroy(diagnostic);
      return nullptr;
   }
   uint32_t *words =
      static_cast<uint32_t *>(QELMemMgr_Alloc(kind, 4 * (binary->wordCount ? binary->wordCount : 1)));
   memcpy(words, binary->code, 4 * binary->wordCount);
   *wordCount = static_cast<uint32_t>(binary->wordCount);
   gLib.binaryDestroy(binary);
   return words;
}

/*
 * The name identifies one translation of one shader; an existing dump is
 * kept. The file is created exclusively, so neither a file nor a link put
 * there meanwhile is written through.
 */
void
SPIRVDebug_DumpShader(const void *module, uint32_t lengthBytes, uint64_t valueA,
                      uint64_t valueB, uint32_t shaderId, uint32_t stage)
{
   static const char *const kExtensions[6] = {".vert.spv", ".frag.spv", ".geom.spv",
                                              ".hull.spv", ".domn.spv", ".comp.spv"};
   VERIFY(stage < 6);
   char name[64];
   snprintf(name, 52, "%016" PRIx64 "_%016" PRIx64 "_ID_%u", valueA, valueB, shaderId);
   strncat(name, kExtensions[stage], 10);

   int fd = Posix_Open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
   if (fd < 0) {
      if (errno == EEXIST) {
         Log_Warning("File [%s] already exists.\n", name);
      } else {
         Log_Warning("SPIRVDebug: Cannot create %s: %s\n", name, strerror(errno));
      }
      return;
   }
   Log_Warning("Dumping shader %s\n", name);
   const uint8_t *p = static_cast<const uint8_t *>(module);
   size_t left = lengthBytes;
   while (left > 0) {
      ssize_t n = write(fd, p, left);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         Log_Warning("SPIRVDebug: Cannot write %s: %s\n", name, strerror(errno));
         break;
      }
      p += n;
      left -= (size_t)n;
   }
   close(fd);
}
