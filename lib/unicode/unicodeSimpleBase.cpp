/*
 * unicodeSimpleBase.cpp --
 *
 *    Conversion of buffers into and out of UTF-8 through the code-set
 *    module, buffer validation and escaping, UTF-16 string helpers, and
 *    the layer's initialisation, which converts the program's arguments
 *    and environment into UTF-8 once at start.
 */
#include <atomic>

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "codeset.h"
#include "dynbuf.h"
#include "escape.h"
#include "str.h"
#include "unicode.h"
#include "unicodeInt.h"
#include "utf8.h"
#include "util.h"
#include "vm_assert.h"
#include "strutil.h"

// Carries text between raw buffers in a given encoding and the UTF-8 strings used inside the
// program. Incoming buffers go through Unicode_AllocWithLength, which substitutes bad input or
// panics; outgoing strings go through Unicode_GetAllocBytesWithLength, which answers NULL when the
// target cannot hold the text. The list, copy and can-convert helpers build on those two. A length
// of -1 means that the end is found by searching for the terminator, and converted results are
// heap blocks the caller frees. Initialisation converts argv and envp once, guarded by this flag
// and the one below.
static std::atomic<int> initLockFlag{0};
// Read and written only while initLockFlag is held, so it needs no atomic type. Unicode_Shutdown
// does not clear it: initialising again after a shutdown does nothing.
static bool initialized;

// Returns the bytes before the terminator, stepping by the encoding's unit size. The buffer must
// be non-null and end in a whole zero unit, or the scan runs past it.
size_t
Unicode_LengthInBytes(const void *buffer, StringEncoding encoding)
{
   encoding = Unicode_ResolveEncoding(encoding);
   const int unit = UnicodeEncodingUnitSize(encoding);
   const unsigned char *p = (const unsigned char *)buffer;
   size_t len = 0;

   switch (unit) {
   // One zero byte is no end in UTF-16: "a" is 61 00 in little-endian order. Both bytes of a pair
   // must be zero, and stepping by 2 keeps the test from joining halves of neighbouring units. The
   // units 'a', D83D, DE00, 0 give 6.
   case 2:
      while (p[len] != 0 || p[len + 1] != 0) {
         len += 2;
      }
      break;
   // "a" in UTF-32 already holds three zero bytes, so only four of them at a multiple of four end
   // the text.
   case 4:
      while (p[len] != 0 || p[len + 1] != 0 || p[len + 2] != 0 ||
             p[len + 3] != 0) {
         len += 4;
      }
      break;
   default:
      len = strlen((const char *)buffer);
      break;
   }
   return len;
}

// Counts 16-bit units, so a surrogate pair adds 2. The terminator is not counted.
size_t
Unicode_UTF16Strlen(const utf16_t *utf16)
{
   size_t n = 0;

   while (utf16[n] != 0) {
      n++;
   }
   return n;
}

utf16_t *
Unicode_UTF16Strdup(const utf16_t *utf16)
{
   if (utf16 == NULL) {
      return NULL;
   }
   // The +1 makes room for the terminator, which the memcpy then takes along: three units of text
   // need 8 bytes.
   size_t bytes = (Unicode_UTF16Strlen(utf16) + 1) * sizeof *utf16;
   utf16_t *copy = (utf16_t *)Util_SafeMalloc(bytes);
   memcpy(copy, utf16, bytes);
   return copy;
}

bool
Unicode_IsStringValidUTF8(const char *str)
{
   return UTF8_IsValid(str);
}

// Answers whether the buffer is well-formed in the encoding, without converting it. UTF-8 and
// ASCII are checked directly; the rest is left to the code-set module under the encoding's name.
bool
Unicode_IsBufferValid(const void *buffer, ssize_t lengthInBytes,
                      StringEncoding encoding)
{
   // A NULL buffer is valid whatever the length, in keeping with Unicode_AllocWithLength, which
   // passes NULL through instead of panicking.
   if (buffer == NULL) {
      return true;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   if (encoding == STRING_ENCODING_UTF8) {
      // With -1 the check runs to the terminator. An explicit length goes to the buffer variant,
      // which accepts a NUL inside the text: "a\0b" with length 3 is valid.
      return lengthInBytes == -1 ? UTF8_IsValid((const char *)buffer)
                                 : UTF8_IsValidBuffer((const char *)buffer,
                                                      lengthInBytes);
   }
   if (lengthInBytes == -1) {
      lengthInBytes = Unicode_LengthInBytes(buffer, encoding);
   }
   if (encoding == STRING_ENCODING_US_ASCII) {
      const unsigned char *p = (const unsigned char *)buffer;
      for (ssize_t i = 0; i < lengthInBytes; i++) {
         if (p[i] >= 0x80) {
            return false;
         }
      }
      return true;
   }
   return CodeSet_Validate((const char *)buffer, lengthInBytes,
                           Unicode_EncodingEnumToName(encoding));
}

// Makes a buffer printable for messages. It works byte by byte, so the encoding matters only for
// finding the end when the length is -1. The caller frees the result.
char *
Unicode_EscapeBuffer(const void *buffer, ssize_t lengthInBytes,
                     StringEncoding encoding)
{
   // Indexed by byte value; 1 means the byte is written as \x and two hexadecimal digits. The
   // backslash is marked too, so that one in the input cannot be mistaken for the start of an
   // escape: "A", backslash, newline becomes A\x5C\x0A.
   static const int bytesToEsc[256] = {
      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,   /* 00-0F */
      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,   /* 10-1F */
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,   /* 5C backslash */
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,   /* 7F */
      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,   /* 80-FF */
      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
   };

   if (lengthInBytes == -1) {
      lengthInBytes = Unicode_LengthInBytes(buffer, encoding);
   }
   return Escape_DoString("\\x", bytesToEsc, buffer, lengthInBytes, NULL);
}

/*
 * Into UTF-8. The lenient form substitutes what does not convert; the
 * strict one answers NULL instead.
 */
char *
UnicodeAllocInternal(const void *buffer, ssize_t lengthInBytes,
                     StringEncoding encoding, bool strict)
{
   encoding = Unicode_ResolveEncoding(encoding);
   if (lengthInBytes == -1) {
      lengthInBytes = Unicode_LengthInBytes(buffer, encoding);
   }

   char *result = NULL;
   if (!strict) {
      // UTF-8 input takes this route as well, converted from UTF-8 to UTF-8. A plain copy would be
      // cheaper but would let ill-formed sequences into the program's strings.
      if (!CodeSet_GenericToGeneric(Unicode_EncodingEnumToName(encoding),
                                    (const char *)buffer, lengthInBytes,
                                    "UTF-8", CODESET_ERRMODE_SUBSTITUTE,
                                    &result, NULL)) {
         return NULL;
      }
      return result;
   }

   // From here on nothing may be substituted: each branch either converts the whole buffer or
   // returns NULL.
   switch (encoding) {
   case STRING_ENCODING_UTF16_LE:
      if (!CodeSet_Utf16leToUtf8((const char *)buffer, lengthInBytes,
                                 &result, NULL)) {
         return NULL;
      }
      return result;
   // ASCII is a subset of UTF-8, so after validation both can be copied byte for byte. The size
   // comes from lengthInBytes and not from a terminator, so NULs inside the text are kept and the
   // final one is added here.
   case STRING_ENCODING_UTF8:
   case STRING_ENCODING_US_ASCII:
      if (!Unicode_IsBufferValid(buffer, lengthInBytes, encoding)) {
         return NULL;
      }
      result = (char *)Util_SafeMalloc(lengthInBytes + 1);
      memcpy(result, buffer, lengthInBytes);
      result[lengthInBytes] = '\0';
      return result;
   default:
      if (!CodeSet_GenericToGeneric(Unicode_EncodingEnumToName(encoding),
                                    (const char *)buffer, lengthInBytes,
                                    "UTF-8", CODESET_ERRMODE_STOP, &result,
                                    NULL)) {
         return NULL;
      }
      return result;
   }
}

// The conversion for text that must succeed. NULL comes back only for a NULL buffer; ill-formed
// parts are substituted, and a conversion that fails altogether, such as one the engine has no
// converter for, panics.
char *
Unicode_AllocWithLength(const void *buffer, ssize_t lengthInBytes,
                        StringEncoding encoding)
{
   if (buffer == NULL) {
      return NULL;
   }
   // Encoding and length are settled here and not left to UnicodeAllocInternal, because the panic
   // message below needs the real encoding name and the escaping needs the real length.
   encoding = Unicode_ResolveEncoding(encoding);
   if (lengthInBytes == -1) {
      lengthInBytes = Unicode_LengthInBytes(buffer, encoding);
   }
   char *result = UnicodeAllocInternal(buffer, lengthInBytes, encoding, false);
   if (result == NULL) {
      char *escaped = Unicode_EscapeBuffer(buffer, lengthInBytes, encoding);
      Panic("%s: Couldn't convert invalid buffer [%s] from %s to Unicode.\n",
            __FUNCTION__, escaped != NULL ? escaped : "(couldn't escape bytes)",
            Unicode_EncodingEnumToName(encoding));
   }
   return result;
}

// Counts the entries before the NULL that must end the list.
static ssize_t
UnicodeListLength(void *const *list)
{
   ssize_t n = 0;

   while (list[n] != NULL) {
      n++;
   }
   return n;
}

/*
 * Converts each string of srcList (length entries, or up to its NULL when
 * length is -1, in which case the copy is NULL-terminated too). When one
 * string does not convert, what was made is freed and the result is NULL.
 */
static char **
UnicodeConvertList(char *const *srcList, ssize_t length,
                   StringEncoding encoding,
                   char *(*convert)(const char *str, StringEncoding encoding))
{
   if (srcList == NULL) {
      return NULL;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   // Noted before length is overwritten, since it also decides whether the copy gets a closing
   // NULL.
   bool terminated = length == -1;
   if (terminated) {
      length = UnicodeListLength((void *const *)srcList);
   }
   // The extra byte keeps the request above zero for an explicit length of 0, where malloc could
   // answer NULL and an empty list would look like a failure.
   char **dst = (char **)Util_SafeMalloc((length + (terminated ? 1 : 0)) *
                                         sizeof *dst + 1);
   for (ssize_t i = 0; i < length; i++) {
      dst[i] = convert(srcList[i], encoding);
      // A NULL entry in the source gives a NULL entry in the copy and is no error.
      // UnicodeInitInternal relies on this: it passes argc + 1 entries so that the closing NULL of
      // argv is carried over.
      if (dst[i] == NULL && srcList[i] != NULL) {
         // Only the entries before i have been set; the slots after it are uninitialised and must
         // not be freed.
         for (ssize_t j = 0; j < i; j++) {
            free(dst[j]);
         }
         free(dst);
         return NULL;
      }
   }
   if (terminated) {
      dst[length] = NULL;
   }
   return dst;
}

/* Unicode_AllocWithLength of a NUL-terminated string; panics on bad input. */
static char *
UnicodeAllocTerminated(const char *str, StringEncoding encoding)
{
   return Unicode_AllocWithLength(str, -1, encoding);
}

// A string that cannot be converted panics in the callback, so a NULL result here means that
// srcList was NULL. UTF-16 lists are passed with a cast, and encoding then decides how each entry
// is read.
char **
Unicode_AllocList(char **srcList, ssize_t length, StringEncoding encoding)
{
   return UnicodeConvertList(srcList, length, encoding, UnicodeAllocTerminated);
}

char *
Unicode_Duplicate(const char *str)
{
   return Util_SafeStrdup(str);
}

// Converts UTF-8 into the given encoding and terminates the result. lengthInBytes counts bytes of
// str, with -1 for all of it. NULL means that str was NULL or holds something the target cannot
// represent; *retLength is then left unwritten, so test the pointer before using the length.
char *
Unicode_GetAllocBytesWithLength(const char *str, StringEncoding encoding,
                                ssize_t lengthInBytes, size_t *retLength)
{
   if (str == NULL) {
      return NULL;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   if (lengthInBytes == -1) {
      lengthInBytes = strlen(str);
   }

   char *result = NULL;
   size_t len = 0;
   switch (encoding) {
   case STRING_ENCODING_UTF16_LE:
      if (!CodeSet_Utf8ToUtf16le(str, lengthInBytes, &result, &len)) {
         /* Strings are valid UTF-8 by contract. */
         NOT_IMPLEMENTED_AT(741);
      }
      break;
   case STRING_ENCODING_US_ASCII:
      // Checked before anything is allocated, so the early return has nothing to free. Once no
      // byte is 80 or above, the text is the same in ASCII and UTF-8 and the copy below serves
      // both.
      for (ssize_t i = 0; i < lengthInBytes; i++) {
         if ((unsigned char)str[i] >= 0x80) {
            return NULL;
         }
      }
      /* FALLTHROUGH */
   case STRING_ENCODING_UTF8:
      result = (char *)Util_SafeMalloc(lengthInBytes + 1);
      memcpy(result, str, lengthInBytes);
      result[lengthInBytes] = '\0';
      len = lengthInBytes;
      break;
   default:
      // The stop mode makes a character missing from the target a failure instead of replacing it,
      // so a non-NULL result has lost nothing.
      if (!CodeSet_GenericToGeneric("UTF-8", str, lengthInBytes,
                                    Unicode_EncodingEnumToName(encoding),
                                    CODESET_ERRMODE_STOP, &result, &len)) {
         return NULL;
      }
      break;
   }
   // The length leaves out the terminator: e-acute in UTF-16LE reports 2 although two zero bytes
   // follow.
   if (retLength != NULL) {
      *retLength = len;
   }
   return result;
}

char *
Unicode_GetAllocBytes(const char *str, StringEncoding encoding)
{
   return Unicode_GetAllocBytesWithLength(str, encoding, -1, NULL);
}

char *
Unicode_GetAllocBytesN(const char *str, StringEncoding encoding,
                       ssize_t lengthInBytes)
{
   return Unicode_GetAllocBytesWithLength(str, encoding, lengthInBytes, NULL);
}

// Unlike Unicode_AllocList, this can fail without a panic: one string that the encoding cannot
// hold frees the partial list and gives NULL.
char **
Unicode_GetAllocList(char *const srcList[], ssize_t length,
                     StringEncoding encoding)
{
   return UnicodeConvertList(srcList, length, encoding, Unicode_GetAllocBytes);
}

// Performs the whole conversion and throws the result away, so it costs as much as converting.
// NULL counts as convertible.
bool
Unicode_CanGetBytes(const char *str, StringEncoding encoding)
{
   if (str == NULL) {
      return true;
   }
   char *bytes = Unicode_GetAllocBytes(str, encoding);
   bool ok = bytes != NULL;
   free(bytes);
   return ok;
}

// Converts into a buffer owned by the caller, cutting the text when it does not fit.
// maxLengthInBytes includes the terminator. True means that everything was copied; false covers
// both a cut and a failed conversion, and *retLength, without the terminator, tells how much was
// written.
bool
Unicode_CopyBytes(void *destBuffer, const char *srcBuffer,
                  size_t maxLengthInBytes, size_t *retLength,
                  StringEncoding encoding)
{
   char *dest = (char *)destBuffer;
   size_t copied = 0;
   bool success = false;

   encoding = Unicode_ResolveEncoding(encoding);
   if (retLength != NULL) {
      *retLength = 0;
   }
   // With no room even for a terminator the destination is not touched.
   if (maxLengthInBytes == 0) {
      return false;
   }

   switch (encoding) {
   case STRING_ENCODING_UTF16_LE: {
      // One byte cannot hold a UTF-16 terminator, so a single zero byte is the most that can be
      // written.
      if (maxLengthInBytes < 2) {
         dest[0] = '\0';
         return false;
      }
      size_t len;
      char *utf16 = Unicode_GetAllocBytesWithLength(srcBuffer, encoding, -1,
                                                    &len);
      // Two bytes are held back for the terminator, and an odd capacity is then rounded down to
      // whole units: with 7 bytes available, 5 becomes 4.
      copied = len < maxLengthInBytes - 2 ? len : maxLengthInBytes - 2;
      copied &= ~(size_t)1;
      if (copied >= 2 && copied < len) {
         /* Never leave half of a surrogate pair at the end. */
         const unsigned char *u = (const unsigned char *)utf16 + copied - 2;
         // Builds the last kept unit from its two little-endian bytes. For "a" and U+1F600 with a
         // capacity of 6, 4 bytes would be kept and the last unit is D83D, a high surrogate, so
         // copied falls to 2.
         utf16_t last = u[0] | (u[1] << 8);
         if (last >= 0xD800 && last <= 0xDBFF) {
            copied -= 2;
         }
      }
      memcpy(dest, utf16, copied);
      dest[copied] = '\0';
      dest[copied + 1] = '\0';
      success = copied == len;
      free(utf16);
      break;
   }
   case STRING_ENCODING_US_ASCII:
      // ASCII is all or nothing with respect to content: one non-ASCII byte anywhere leaves an
      // empty string, even if the part that fits is plain ASCII.
      if (!Unicode_CanGetBytes(srcBuffer, encoding)) {
         dest[0] = '\0';
         break;
      }
      /* FALLTHROUGH */
   case STRING_ENCODING_UTF8: {
      size_t len = strlen(srcBuffer);
      copied = len < maxLengthInBytes - 1 ? len : maxLengthInBytes - 1;
      // srcBuffer[copied] is the first byte left out. While it is a continuation byte (10xxxxxx)
      // the cut lies inside a character, so the loop moves back to that character's lead byte. "h"
      // and e-acute with capacity 3 start at 2, see A9, and stop at 1.
      if (copied < len) {
         /* Drop a last character that would not be copied whole. */
         while (copied > 0 && ((unsigned char)srcBuffer[copied] & 0xC0) == 0x80) {
            copied--;
         }
      }
      memcpy(dest, srcBuffer, copied);
      dest[copied] = '\0';
      success = copied == len;
      break;
   }
   default: {
      size_t len;
      char *bytes = Unicode_GetAllocBytesWithLength(srcBuffer, encoding, -1,
                                                    &len);
      // An unrepresentable character leaves an empty string and a length of 0, not the part before
      // it.
      if (bytes == NULL) {
         dest[0] = '\0';
         break;
      }
      copied = len < maxLengthInBytes - 1 ? len : maxLengthInBytes - 1;
      memcpy(dest, bytes, copied);
      dest[copied] = '\0';
      success = copied == len;
      free(bytes);
      break;
   }
   }
   if (retLength != NULL) {
      *retLength = copied;
   }
   return success;
}

// Gives a buffer size that avoids doing the conversion. UTF-8 is exact; the others multiply an
// estimated character count by a size per character and add slack, which also covers the
// terminator.
size_t
Unicode_BytesRequired(const char *str, StringEncoding encoding)
{
   encoding = Unicode_ResolveEncoding(encoding);
   size_t len = strlen(str);
   size_t unit, slack;

   switch (encoding) {
   case STRING_ENCODING_UTF8:
      return len + 1;
   case STRING_ENCODING_UTF16_LE:
   case STRING_ENCODING_UTF16_BE:
   case STRING_ENCODING_UTF16:
      unit = 2;
      slack = 20;
      break;
   case STRING_ENCODING_UTF32_LE:
   case STRING_ENCODING_UTF32_BE:
   case STRING_ENCODING_UTF32:
      unit = 4;
      slack = 40;
      break;
   case STRING_ENCODING_US_ASCII:
   case STRING_ENCODING_ISO_8859_1:
   case STRING_ENCODING_WINDOWS_1252:
      unit = 1;
      slack = 10;
      break;
   default:
      unit = 7;
      slack = 70;
      break;
   }
   size_t chars = 0;
   // Takes a non-ASCII byte and its successor as one character. "h" and e-acute count as 2; a lone
   // euro sign, three bytes long, also counts as 2, which errs on the large side.
   for (size_t i = 0; i < len; i++) {
      if ((unsigned char)str[i] >= 0x80 && i + 1 < len) {
         i++;   /* a non-ASCII byte starts a two-byte character */
      }
      chars++;
   }
   return unit * chars + slack;
}

// Turns one digit into 0 to 15 and halts on anything else, so callers need not test the result.
static int
UnicodeHexDigit(char c)
{
   int value = StrUtil_HexDigitValue((unsigned char)c);
   if (value < 0) {
      NOT_IMPLEMENTED_AT(869);
   }
   return value;
}

char *
Unicode_UnescapeLiteral(const char *asciiBytes, bool unescape)
{
   if (!unescape) {
      return Util_SafeStrdup(asciiBytes);
   }

   size_t len = strlen(asciiBytes);
   /* At most one unit per byte, a pair per \U escape (10 bytes), and 0. */
   utf16_t *utf16 = (utf16_t *)Util_SafeMalloc((len + 1) * sizeof *utf16);
   size_t n = 0;

   for (size_t i = 0; i < len; i++) {
      unsigned char c = asciiBytes[i];
      VERIFY_AT(815, c < 0x80);
      // A backslash at the very end has nothing to escape and is kept as an ordinary character.
      if (c != '\\' || i + 1 >= len) {
         utf16[n++] = c;
         continue;
      }
      i++;
      c = asciiBytes[i];
      VERIFY_AT(831, c < 0x80);
      int digits;
      if (c == 'u') {
         digits = 4;
      } else if (c == 'U') {
         digits = 8;
      } else {
         // Any other escaped character stands for itself: two backslashes give one, and \n gives
         // the letter "n".
         utf16[n++] = c;
         continue;
      }
      uint32_t cp = 0;
      // i rests on the last character consumed, so the digits are read with a pre-increment and
      // the outer loop then moves past the final one. Eight digits fill cp exactly, so it cannot
      // overflow before the range check.
      for (int d = 0; d < digits; d++) {
         if (i + 1 >= len) {
            /* The end of the text is not a hexadecimal digit either. */
            NOT_IMPLEMENTED_AT(869);
         }
         cp = cp * 16 + UnicodeHexDigit(asciiBytes[++i]);
      }
      VERIFY_AT(879, cp <= 0x10FFFF);
      if (cp >= 0x10000) {
         // UTF-16 splits code points above FFFF into two units of ten bits each. For U+1F600 the
         // offset is F600: the upper bits 3D give D83D and the lower bits 200 give DE00.
         utf16[n++] = 0xD800 + ((cp - 0x10000) >> 10);
         utf16[n++] = 0xDC00 + ((cp - 0x10000) & 0x3FF);
      } else {
         utf16[n++] = cp;
      }
   }
   utf16[n] = 0;
   char *result = Unicode_AllocWithLength(utf16, n * sizeof *utf16,
                                          STRING_ENCODING_UTF16_LE);
   free(utf16);
   return result;
}

/*
 * Runs once, serialised by a spin flag: picks the conversion engine,
 * checks the current encoding and converts argv/envp into UTF-8.
 */
static void
UnicodeInitInternal(int argc, const char *icuDataDir, utf16_t **wargv,
                    utf16_t **wenvp, char ***argv, char ***envp)
{
   const char *failure = NULL;
   char *unsupported = NULL;
   int expected = 0;

   // A failed exchange stores the current value, 1, in expected. Without the reset to 0 the next
   // attempt would match a held flag and let a second thread in. Waiting threads sleep a quarter
   // of a second between attempts.
   while (!initLockFlag.compare_exchange_strong(expected, 1)) {
      expected = 0;
      usleep(250000);
   }
   // Tested under the flag, so a thread that waited for another's initialisation sees it finished.
   // The flag must be released before this early return.
   if (initialized) {
      initLockFlag.store(0);
      return;
   }

   if (!CodeSet_Init(icuDataDir)) {
      failure = "Failed to initialize codeset.\n";
      goto exit;
   }
   // Has to come before the lists, whose STRING_ENCODING_DEFAULT conversions depend on the current
   // encoding being usable.
   if (!Unicode_IsEncodingValid(Unicode_GetCurrentEncoding())) {
      unsupported = Str_SafeAsprintf(NULL,
                                     "Unsupported local character encoding \"%s\".\n",
                                     CodeSet_GetCurrentCodeSet());
      failure = unsupported;
      goto exit;
   }

   if (wargv != NULL) {
      // argc + 1 entries take in the closing NULL, so the new argv ends like the old one. The
      // caller's pointer is replaced only after the whole list has been converted; the original
      // array is neither changed nor freed.
      char **list = Unicode_AllocList((char **)wargv, argc + 1,
                                      STRING_ENCODING_UTF16_LE);
      if (list == NULL) {
         failure = "Unicode_AllocList1 failed.\n";
         goto exit;
      }
      *argv = list;
   } else if (argv != NULL && *argv != NULL) {
      char **list = Unicode_AllocList(*argv, argc + 1, STRING_ENCODING_DEFAULT);
      if (list == NULL) {
         failure = "Unicode_AllocList2 failed.\n";
         goto exit;
      }
      *argv = list;
   }

   if (wenvp != NULL) {
      // The environment comes without a count, so -1 converts up to its NULL entry and terminates
      // the copy.
      char **list = Unicode_AllocList((char **)wenvp, -1,
                                      STRING_ENCODING_UTF16_LE);
      if (list == NULL) {
         failure = "Unicode_AllocList3 failed.\n";
         goto exit;
      }
      *envp = list;
   } else if (envp != NULL && *envp != NULL) {
      char **list = Unicode_AllocList(*envp, -1, STRING_ENCODING_DEFAULT);
      if (list == NULL) {
         failure = "Unicode_AllocList failed.\n";
         goto exit;
      }
      *envp = list;
   }

exit:
   // Reached on success and failure alike. The flag is released before the panic, so code that
   // runs during the panic cannot wait on it forever.
   initialized = true;
   initLockFlag.store(0);
   if (failure != NULL) {
      Panic("%s", failure);
   }
   free(unsupported);
}

void
Unicode_Init(int argc, char ***argv, char ***envp)
{
   UnicodeInitInternal(argc, NULL, NULL, NULL, argv, envp);
}

void
Unicode_InitEx(int argc, char ***argv, char ***envp, const char *icuDataDir)
{
   UnicodeInitInternal(argc, icuDataDir, NULL, NULL, argv, envp);
}

// For programs that receive UTF-16 arguments. argv and envp serve purely as outputs, and each must
// be non-null when its wide counterpart is.
void
Unicode_InitW(int argc, utf16_t **wargv, utf16_t **wenvp, char ***argv,
              char ***envp)
{
   UnicodeInitInternal(argc, NULL, wargv, wenvp, argv, envp);
}

// Frees the name-lookup cache and the lists made at initialisation. Every string and both arrays
// must come from the heap, so the original argv of main must not be passed. argc is the number of
// strings to free, or -1 to go up to the NULL; either list may be NULL.
void
Unicode_Shutdown(int argc, char **argv, char **envp)
{
   int savedErrno = errno;

   UnicodeIANACacheFree();
   if (argv != NULL) {
      if (argc == -1) {
         for (char **p = argv; *p != NULL; p++) {
            free(*p);
         }
      } else {
         for (int i = 0; i < argc; i++) {
            free(argv[i]);
         }
      }
      free(argv);
   }
   if (envp != NULL) {
      for (char **p = envp; *p != NULL; p++) {
         free(*p);
      }
      free(envp);
   }
   // Restores what the freeing may have changed, so a shutdown on an error path does not hide the
   // error being reported.
   errno = savedErrno;
}
