/*
 * Code-set conversion of arbitrary bytes, under both engines and in
 * every error mode. What a conversion hands out must be valid in its
 * target encoding (UTF-8 and UTF-16 are checked here, others by the
 * engine's own validation), end in four zero bytes, and agree with the
 * validation of its input; conversions between the Unicode forms must
 * round-trip.
 *    byte 0   source encoding (row of kNames) or, for mode 5, number
 *    byte 1   target encoding (row of kNames)
 *    byte 2   bit 0: ICU engine; bits 1-2: error mode; bits 5-7: mode
 *    rest     the bytes to convert
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "codeset.h"
#include "dynbuf.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "utf8.h"

namespace {

const char *const kNames[] = {
   "UTF-8",       "UTF-16LE",     "UTF-16BE",  "UTF-32LE",     "US-ASCII",
   "ISO-8859-1",  "ISO-8859-2",   "ISO-8859-15", "windows-1252", "windows-1251",
   "Shift_JIS",   "EUC-JP",       "GB18030",   "GBK",          "Big5",
   "KOI8-R",      "UTF-7",        "IBM037",    "ISO-8859-8-I", "ibm-874",
   "Windows-57005", "UTF-16",     "UTF-32",    "CESU-8",       "no-such-code",
};
const size_t kNumNames = sizeof kNames / sizeof kNames[0];

bool
ValidUtf16le(const std::string &s)
{
   if (s.size() % 2 != 0) {
      return false;
   }
   for (size_t i = 0; i < s.size(); i += 2) {
      unsigned u = (uint8_t)s[i] | (unsigned)(uint8_t)s[i + 1] << 8;
      if (u >= 0xD800 && u < 0xDC00) {
         if (i + 2 >= s.size()) {
            return false;
         }
         unsigned v = (uint8_t)s[i + 2] | (unsigned)(uint8_t)s[i + 3] << 8;
         if (v < 0xDC00 || v >= 0xE000) {
            return false;
         }
         i += 2;
      } else if (u >= 0xDC00 && u < 0xE000) {
         return false;
      }
   }
   return true;
}

/* Output of an allocating conversion (called first): false when it failed. */
bool
Take(bool ok, char *out, size_t len, std::string *bytes)
{
   if (!ok) {
      if (out != nullptr) {
         nvlfuzz::Fail("a failure hands nothing out");
      }
      return false;
   }
   if (out == nullptr || memcmp(out + len, "\0\0\0\0", 4) != 0) {
      nvlfuzz::Fail("every result ends in four zero bytes");
   }
   bytes->assign(out, len);
   free(out);
   return true;
}

/*
 * Output valid in its encoding. Other than UTF-8 and UTF-16 only without
 * substitutes: a code set's own substitution character need not decode
 * (ICU's for Shift_JIS, FC FC, does not).
 */
typedef bool (*Conversion)(const char *in, size_t size, char **out, size_t *len);

bool
Convert(Conversion fn, const std::string &in, std::string *bytes)
{
   char *out = nullptr;
   size_t len = 0;
   bool ok = fn(in.data(), in.size(), &out, &len);
   return Take(ok, out, len, bytes);
}

void
CheckIn(const char *code, const std::string &s, bool substituted = false)
{
   if (strcmp(code, "UTF-8") == 0) {
      if (!UTF8_IsValidBuffer(s.data(), s.size())) {
         nvlfuzz::Fail("output is not valid UTF-8");
      }
   } else if (strcmp(code, "UTF-16LE") == 0) {
      if (!ValidUtf16le(s)) {
         nvlfuzz::Fail("output is not valid UTF-16");
      }
   } else if (!substituted && CodeSet_IsEncodingSupported(code) &&
              !CodeSet_Validate(s.data(), s.size(), code)) {
      nvlfuzz::Fail("output is not valid in its encoding");
   }
}

void
Generic(const char *from, const char *to, unsigned mode, const std::string &in)
{
   char *out = nullptr;
   size_t len = 0;
   std::string bytes;
   bool ok = CodeSet_GenericToGeneric(from, in.data(), in.size(), to, mode, &out, &len);
   ok = Take(ok, out, len, &bytes);
   if (ok) {
      CheckIn(to, bytes, mode != CODESET_ERRMODE_STOP);
   }
   /* Without substitutions, success and the input's validity agree. */
   if (mode == CODESET_ERRMODE_STOP && strcmp(to, "UTF-8") == 0 &&
       CodeSet_IsEncodingSupported(from) &&
       ok != CodeSet_Validate(in.data(), in.size(), from)) {
      nvlfuzz::Fail("conversion and validation disagree");
   }
   DynBuf db;
   DynBuf_Init(&db);
   if (CodeSet_GenericToGenericDb(from, in.data(), in.size(), to, mode, &db) != ok) {
      nvlfuzz::Fail("the two forms agree");
   }
   DynBuf_Destroy(&db);
}

void
Unicode(const std::string &in)
{
   std::string utf8, utf16, back;

   if (Convert(CodeSet_CurrentToUtf8, in, &utf8)) {
      CheckIn("UTF-8", utf8);
   }
   (void)Convert(CodeSet_Utf8ToCurrent, in, &back);

   if (Convert(CodeSet_Utf16leToUtf8, in, &utf8)) {
      CheckIn("UTF-8", utf8);
   }
   if (Convert(CodeSet_Utf8ToUtf16le, in, &utf16)) {
      CheckIn("UTF-16LE", utf16);
      if (!Convert(CodeSet_Utf16leToUtf8, utf16, &back) || back != in) {
         nvlfuzz::Fail("UTF-8 -> UTF-16 -> UTF-8 gives the input back");
      }
   }
   (void)Convert(CodeSet_Utf16leToCurrent, in, &back);
   (void)Convert(CodeSet_Utf16beToCurrent, in, &back);
   if (Convert(CodeSet_CurrentToUtf16le, in, &utf16)) {
      CheckIn("UTF-16LE", utf16);
   }

   std::string cstr(in.c_str());
   uint32_t *utf32 = nullptr;
   /* The decoder takes surrogates and values up to 0x13FFFF, the encoder not. */
   if (CodeSet_Utf8ToUtf32(cstr.c_str(), &utf32) && UTF8_IsValid(cstr.c_str())) {
      char *again = nullptr;
      if (!CodeSet_Utf32ToUtf8(utf32, &again) || cstr != again) {
         nvlfuzz::Fail("UTF-8 -> UTF-32 -> UTF-8 changed the text");
      }
      free(again);
      (void)CodeSet_LengthInCodePoints(cstr.c_str());
   }
   free(utf32);
   const unsigned char *p = reinterpret_cast<const unsigned char *>(in.data());
   const unsigned char *end = p + in.size();
   while (p < end) {
      uint32_t c;
      int n = CodeSet_DecodeUtf8Char(p, end, &c);
      if (n < 0 || p + n > end) {
         nvlfuzz::Fail("decoded character past the end");
      }
      p += n > 0 ? n : 1;
   }
}

void
ByNumber(int encoding, const std::string &in)
{
   /*
    * Validation of a code set the engine cannot open is fatal, and the
    * must-succeed conversion is only for what validated: callers check
    * both first, and so does this.
    */
   const char *name = Unicode_EncodingEnumToName(encoding);
   if (name == nullptr || !CodeSet_IsEncodingSupported(name) ||
       !Unicode_IsBufferValid(in.data(), (ssize_t)in.size(), encoding)) {
      return;
   }
   char *utf8 = Unicode_AllocWithLength(in.data(), (ssize_t)in.size(), encoding);
   if (utf8 != nullptr) {
      if (!UTF8_IsValid(utf8)) {
         nvlfuzz::Fail("Unicode_AllocWithLength gave invalid UTF-8");
      }
      free(Unicode_GetAllocBytes(utf8, encoding));
      free(utf8);
   }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   nvlfuzz::Input in = {data, size};
   uint8_t fromByte = in.Byte();
   const char *from = kNames[fromByte % kNumNames];
   const char *to = kNames[in.Byte() % kNumNames];
   uint8_t how = in.Byte();
   unsigned errMode = (how >> 1) & 3;
   std::string bytes(reinterpret_cast<const char *>(in.data), in.size);

   if (errMode > CODESET_ERRMODE_SKIP) {
      errMode = CODESET_ERRMODE_STOP;
   }
   nvlfuzz::SelectEngine(how & 1);
   switch (how >> 5) {
   case 0:
   case 1:
   case 2:
      Generic(from, to, errMode, bytes);
      break;
   case 3:
   case 4:
      Unicode(bytes);
      break;
   default:
      ByNumber(STRING_ENCODING_DEFAULT + fromByte % (STRING_ENCODING_MAX_SPECIFIED + 2),
               bytes);
      break;
   }
   return 0;
}
