/*
 * codeset.cpp --
 *
 *    Code-set conversion front end and its ICU engine. CodeSet_Init picks
 *    the engine once at start (from the Unicode layer's initialisation):
 *    ICU when its data file is present, else the built-in engine of
 *    codesetOld.cpp. Every public conversion tests that choice first.
 *    Converters are opened per call, so conversions run on any thread;
 *    the engine choice and the current code set are process-wide.
 */
#include <atomic>

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/putil.h>

#include "codeset.h"
#include "codesetOld.h"
#include "dynbuf.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

// Converts text between encodings by sending each call either to ICU or to the built-in engine,
// according to one process-wide flag. The flag starts out as built-in, so conversions made before
// CodeSet_Init already work. In the ICU engine the named conversions end in
// CodeSet_GenericToGenericDb, which fills a DynBuf; the variants returning a plain buffer then
// hand it to CodeSetDynBufFinalize. The current code set is worked out from the environment on
// first use and then kept.
static std::atomic<bool> dontUseIcu{true};
// Null until first asked for, then set once and not freed here, so pointers given to callers stay
// valid.
static std::atomic<char *> currentCodeSet{nullptr};

// Returns true on every path: a missing data file or failed allocation selects the built-in engine
// and is not an error. A NULL icuDataDir means the default directory. Call it before other threads
// convert, since ICU expects its data directory to be set before it is used.
bool
CodeSet_Init(const char *icuDataDir)
{
   char *path = NULL;

   if (asprintf(&path, "%s/%s",
                icuDataDir != NULL ? icuDataDir : CODESET_ICU_DEFAULT_DIR,
                CODESET_ICU_DATA_FILE) < 0) {
      dontUseIcu = true;
      return true;
   }
   struct stat st;
   if (stat(path, &st) < 0 || S_ISDIR(st.st_mode)) {
      dontUseIcu = true;
   } else {
      // The directory is set before the flag changes, so a thread that sees ICU chosen does not
      // get there ahead of the data path.
      u_setDataDirectory(path);
      dontUseIcu = false;
   }
   free(path);
   return true;
}

void
CodeSet_DontUseIcu(void)
{
   dontUseIcu = true;
}

/*
 * G_FILENAME_ENCODING (up to its first comma; "@locale" meaning the
 * locale's code set), else the locale's code set when G_BROKEN_FILENAMES
 * is set, else UTF-8: the same order GLib uses for file names.
 */
static char *
CodeSetComputeCurrent(void)
{
   const char *env = getenv("G_FILENAME_ENCODING");

   // An empty variable counts as unset.
   if (env != NULL && *env != '\0') {
      // Work on a copy: the environment's own string must not be cut, and the caller needs a heap
      // string it can free. "ISO-8859-1,UTF-8" becomes "ISO-8859-1".
      char *copy = Util_SafeStrdup(env);
      char *comma = strchr(copy, ',');
      if (comma != NULL) {
         *comma = '\0';
      }
      if (strcmp(copy, "@locale") == 0) {
         free(copy);
         return CodeSetGetNativeCodeSet();
      }
      return copy;
   }
   // Only the presence of the variable matters; even an empty value selects the locale's code set.
   if (getenv("G_BROKEN_FILENAMES") != NULL) {
      return CodeSetGetNativeCodeSet();
   }
   return Util_SafeStrdup("UTF-8");
}

// The string belongs to this module and must not be freed by the caller. Later changes to the
// environment or locale have no effect on it.
const char *
CodeSet_GetCurrentCodeSet(void)
{
   char *cur = currentCodeSet.load(std::memory_order_acquire);

   if (cur == nullptr) {
      char *mine = CodeSetComputeCurrent();
      // Several threads may compute a name, but only one is stored. When the exchange fails it
      // loads the winner's pointer into cur, so all callers return the same string.
      if (currentCodeSet.compare_exchange_strong(cur, mine)) {
         cur = mine;
      } else {
         free(mine);   /* another thread computed it first */
      }
   }
   return cur;
}

// No alternate name is offered here: the answer is NULL for any path, and there is nothing to
// free.
char *
CodeSet_GetAltPathName(const utf16_t *pathW)
{
   (void)pathW;
   return NULL;
}

// Both directions need a callback: the one on cvIn handles malformed input bytes, the one on cvOut
// handles characters the target encoding lacks.
static bool
CodeSetIcuSetCallbacks(UConverter *cvIn, UConverter *cvOut,
                       unsigned int errMode)
{
   UConverterToUCallback toU;
   UConverterFromUCallback fromU;
   UErrorCode status = U_ZERO_ERROR;

   switch (errMode) {
   case CODESET_ERRMODE_STOP:
      toU = UCNV_TO_U_CALLBACK_STOP;
      fromU = UCNV_FROM_U_CALLBACK_STOP;
      break;
   case CODESET_ERRMODE_SUBSTITUTE:
      toU = UCNV_TO_U_CALLBACK_SUBSTITUTE;
      fromU = UCNV_FROM_U_CALLBACK_SUBSTITUTE;
      break;
   case CODESET_ERRMODE_SKIP:
      toU = UCNV_TO_U_CALLBACK_SKIP;
      fromU = UCNV_FROM_U_CALLBACK_SKIP;
      break;
   default:
      NOT_IMPLEMENTED_AT(988);
   }
   ucnv_setToUCallBack(cvIn, toU, NULL, NULL, NULL, &status);
   if (U_FAILURE(status)) {
      return false;
   }
   ucnv_setFromUCallBack(cvOut, fromU, NULL, NULL, NULL, &status);
   return !U_FAILURE(status);
}

// Converts in one pass through UTF-16, growing db as needed. False means an unknown encoding, a
// failed allocation, or text the error mode does not accept; db may then hold partial output.
bool
CodeSet_GenericToGenericDb(const char *codeIn, const char *bufIn,
                           size_t sizeIn, const char *codeOut,
                           unsigned int errMode, DynBuf *db)
{
   /* Checked before the engine is chosen: both report the same position. */
   if (errMode > CODESET_ERRMODE_SKIP) {
      NOT_IMPLEMENTED_AT(988);
   }
   if (dontUseIcu) {
      return CodeSetOld_GenericToGenericDb(codeIn, bufIn, sizeIn, codeOut,
                                           errMode, db);
   }
   // Empty input succeeds before any converter is opened, so an unknown encoding name goes
   // unnoticed here. CodeSet_Validate therefore checks the name itself.
   if (bufIn == NULL || sizeIn == 0) {
      return true;
   }

   UErrorCode status = U_ZERO_ERROR;
   UConverter *cvIn = ucnv_open(codeIn, &status);
   if (U_FAILURE(status)) {
      return false;
   }
   UConverter *cvOut = ucnv_open(codeOut, &status);
   if (U_FAILURE(status)) {
      ucnv_close(cvIn);
      return false;
   }

   bool ok = false;
   // The comparison rejects a sizeIn so large that adding 4 wraps around. The extra 4 bytes also
   // give very short inputs some room to start with.
   if (CodeSetIcuSetCallbacks(cvIn, cvOut, errMode) &&
       sizeIn + 4 >= sizeIn && CodeSetDbReserve(db, sizeIn + 4)) {
      UChar pivot[1024];
      // These two pointers live outside the loop because text already taken from source can still
      // be waiting in pivot when the output fills up. Resetting them on a retry would lose it.
      UChar *pivotSource = pivot;
      UChar *pivotTarget = pivot;
      const char *source = bufIn;
      char *target = (char *)db->data;

      for (;;) {
         char *start = (char *)db->data;
         // ICU calls do nothing when given a failing status, so the overflow of the previous turn
         // must be cleared.
         status = U_ZERO_ERROR;
         // The false means no reset, so the converters keep their state between turns. The true
         // means flush: this is all the input, so a sequence cut off at the end is dealt with
         // instead of being held back.
         ucnv_convertEx(cvOut, cvIn, &target, start + db->allocated,
                        &source, bufIn + sizeIn, pivot, &pivotSource,
                        &pivotTarget, pivot + ARRAYSIZE(pivot),
                        false, true, &status);
         // Warnings, such as no room for a terminator, are not failures. The size counts converted
         // bytes only.
         if (!U_FAILURE(status)) {
            db->size = target - start;
            ok = true;
            break;
         }
         if (status != U_BUFFER_OVERFLOW_ERROR) {
            break;
         }
         /* Double the buffer and continue where the target stopped. */
         size_t used = target - start;
         size_t newSize = db->allocated * 2;
         // Doubling wrapped around, so the buffer cannot grow further.
         if (newSize < db->allocated) {
            break;
         }
         db->size = used;
         if (!DynBuf_Enlarge(db, newSize)) {
            break;
         }
         // Enlarging may move the buffer, so target is rebuilt from its offset. With 104 bytes
         // allocated and used, the new size is 208 and writing resumes at byte 104.
         target = (char *)db->data + used;
      }
   }
   ucnv_close(cvIn);
   ucnv_close(cvOut);
   return ok;
}

bool
CodeSet_GenericToGeneric(const char *codeIn, const char *bufIn,
                         size_t sizeIn, const char *codeOut,
                         unsigned int errMode, char **bufOut,
                         size_t *sizeOut)
{
   DynBuf db;
   DynBuf_Init(&db);
   bool ok = CodeSet_GenericToGenericDb(codeIn, bufIn, sizeIn, codeOut,
                                        errMode, &db);
   // On success the caller owns *bufOut, which ends in four zero bytes not counted in *sizeOut;
   // sizeOut may be NULL. On failure the buffer is destroyed and *bufOut is left untouched.
   return CodeSetDynBufFinalize(ok, &db, bufOut, sizeOut);
}

bool
CodeSet_Utf8ToCurrent(const char *bufIn, size_t sizeIn, char **bufOut,
                      size_t *sizeOut)
{
   if (dontUseIcu) {
      return CodeSetOld_Utf8ToCurrent(bufIn, sizeIn, bufOut, sizeOut);
   }
   // Stop mode makes the whole conversion fail if one character has no place in the current code
   // set, so text is not silently altered.
   return CodeSet_GenericToGeneric("UTF-8", bufIn, sizeIn,
                                   CodeSet_GetCurrentCodeSet(),
                                   CODESET_ERRMODE_STOP, bufOut, sizeOut);
}

bool
CodeSet_CurrentToUtf8(const char *bufIn, size_t sizeIn, char **bufOut,
                      size_t *sizeOut)
{
   if (dontUseIcu) {
      return CodeSetOld_CurrentToUtf8(bufIn, sizeIn, bufOut, sizeOut);
   }
   return CodeSet_GenericToGeneric(CodeSet_GetCurrentCodeSet(), bufIn, sizeIn,
                                   "UTF-8", CODESET_ERRMODE_STOP, bufOut,
                                   sizeOut);
}

bool
CodeSet_Utf16leToUtf8Db(const char *bufIn, size_t sizeIn, DynBuf *db)
{
   if (dontUseIcu) {
      return CodeSetOld_Utf16leToUtf8Db(bufIn, sizeIn, db);
   }
   return CodeSet_GenericToGenericDb("UTF-16LE", bufIn, sizeIn, "UTF-8",
                                     CODESET_ERRMODE_STOP, db);
}

bool
CodeSet_Utf16leToUtf8(const char *bufIn, size_t sizeIn, char **bufOut,
                      size_t *sizeOut)
{
   if (dontUseIcu) {
      return CodeSetOld_Utf16leToUtf8(bufIn, sizeIn, bufOut, sizeOut);
   }
   DynBuf db;
   DynBuf_Init(&db);
   // The Db variant tests the engine flag again; if it changed in between, the other engine simply
   // fills the same empty db.
   bool ok = CodeSet_Utf16leToUtf8Db(bufIn, sizeIn, &db);
   return CodeSetDynBufFinalize(ok, &db, bufOut, sizeOut);
}

bool
CodeSet_Utf8ToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut,
                      size_t *sizeOut)
{
   if (dontUseIcu) {
      return CodeSetOld_Utf8ToUtf16le(bufIn, sizeIn, bufOut, sizeOut);
   }
   // Naming the byte order explicitly means no byte-order mark is written. *sizeOut is in bytes,
   // not 16-bit units.
   return CodeSet_GenericToGeneric("UTF-8", bufIn, sizeIn, "UTF-16LE",
                                   CODESET_ERRMODE_STOP, bufOut, sizeOut);
}

bool
CodeSet_CurrentToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut,
                         size_t *sizeOut)
{
   if (dontUseIcu) {
      return CodeSetOld_CurrentToUtf16le(bufIn, sizeIn, bufOut, sizeOut);
   }
   return CodeSet_GenericToGeneric(CodeSet_GetCurrentCodeSet(), bufIn, sizeIn,
                                   "UTF-16LE", CODESET_ERRMODE_STOP, bufOut,
                                   sizeOut);
}

bool
CodeSet_Utf16leToCurrent(const char *bufIn, size_t sizeIn, char **bufOut,
                         size_t *sizeOut)
{
   if (dontUseIcu) {
      return CodeSetOld_Utf16leToCurrent(bufIn, sizeIn, bufOut, sizeOut);
   }
   return CodeSet_GenericToGeneric("UTF-16LE", bufIn, sizeIn,
                                   CodeSet_GetCurrentCodeSet(),
                                   CODESET_ERRMODE_STOP, bufOut, sizeOut);
}

bool
CodeSet_Utf16beToCurrent(const char *bufIn, size_t sizeIn, char **bufOut,
                         size_t *sizeOut)
{
   if (dontUseIcu) {
      return CodeSetOld_Utf16beToCurrent(bufIn, sizeIn, bufOut, sizeOut);
   }
   return CodeSet_GenericToGeneric("UTF-16BE", bufIn, sizeIn,
                                   CodeSet_GetCurrentCodeSet(),
                                   CODESET_ERRMODE_STOP, bufOut, sizeOut);
}

bool
CodeSet_IsEncodingSupported(const char *name)
{
   if (dontUseIcu) {
      return CodeSetOld_IsEncodingSupported(name);
   }
   UErrorCode status = U_ZERO_ERROR;
   // Opening a converter is the test itself, so aliases that ICU knows are accepted too.
   UConverter *cv = ucnv_open(name, &status);
   if (U_FAILURE(status)) {
      return false;
   }
   ucnv_close(cv);
   return true;
}

bool
CodeSet_Validate(const char *buf, size_t size, const char *code)
{
   // ICU takes the length as an int32_t. Checking before the engine choice gives both engines the
   // same limit.
   VERIFY_AT(1700, size <= 0x7FFFFFFF);
   if (dontUseIcu) {
      return CodeSetOld_Validate(buf, size, code);
   }
   UErrorCode status = U_ZERO_ERROR;
   UConverter *cv = ucnv_open(code, &status);
   if (size == 0) {
      /* Valid, but only in an encoding that can be converted at all. */
      if (U_FAILURE(status)) {
         return false;
      }
      ucnv_close(cv);
      return true;
   }
   // For non-empty input an unknown encoding trips this check instead of returning false; callers
   // unsure of the name can ask CodeSet_IsEncodingSupported first.
   VERIFY(!U_FAILURE(status));
   // A new ICU converter substitutes malformed input by default, which would make bad text look
   // valid.
   ucnv_setToUCallBack(cv, UCNV_TO_U_CALLBACK_STOP, NULL, NULL, NULL, &status);
   VERIFY(!U_FAILURE(status));
   // With no output space ICU still converts to the end to measure the length, so malformed bytes
   // anywhere in the input are reported in place of the overflow.
   ucnv_toUChars(cv, NULL, 0, buf, (int32_t)size, &status);
   ucnv_close(cv);
   /* Only the (missing) output space stopped it: the input is valid. */
   if (status == U_BUFFER_OVERFLOW_ERROR) {
      return true;
   }
   if (U_FAILURE(status)) {
      return false;
   }
   /*
    * No output and no error: input without characters (an escape sequence
    * or an empty UTF-7 shift alone), or a start a converter still holds
    * (a lone byte of UTF-32 waiting for its byte-order mark). A stop-mode
    * conversion tells them apart.
    */
   DynBuf db;
   DynBuf_Init(&db);
   // Only the result counts; db exists to receive the output and is thrown away.
   bool valid = CodeSet_GenericToGenericDb(code, buf, size, "UTF-8", CODESET_ERRMODE_STOP,
                                           &db);
   DynBuf_Destroy(&db);
   return valid;
}
