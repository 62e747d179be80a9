/*
 * Loads arbitrary bytes as a dictionary file, under either code-set
 * engine and any default encoding (by number), from a file or from a
 * buffer. Whatever the file holds, loading must end in success or an
 * error, never a crash; a file that loaded must save, and the saved file
 * must load back with the same names and values, byte for byte.
 *    byte 0   default encoding: STRING_ENCODING_DEFAULT + (byte % 326)
 *    byte 1   bit 0: ICU engine; bit 1: load from a buffer, not a file;
 *             bit 2: the file starts with an .encoding line naming the
 *             encoding of byte 0, so that every encoding line is reached
 *    rest     the file
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "dictionary.h"
#include "fuzzSupport.h"
#include "msg.h"
#include "msgList.h"
#include "unicode.h"

namespace {

typedef std::map<std::string, std::string> Values;

void
Collect(const char *name, const char *text, int, int, void *cd)
{
   (*static_cast<Values *>(cd))[name] = text != nullptr ? text : "<null>";
}

Values
ValuesOf(Dictionary *dict)
{
   Values v;
   Dictionary_Iterate(dict, Collect, &v, false);
   return v;
}

bool
Load(Dictionary *dict, const std::string &path, const uint8_t *data, size_t size,
     bool fromBuffer, int defaultEncoding, bool report = false)
{
   MsgList *errs = nullptr;
   bool ok;

   if (fromBuffer) {
      std::string text(reinterpret_cast<const char *>(data), size);
      ok = Dictionary_LoadFromBuffer(dict, text.c_str(), false, defaultEncoding, &errs);
   } else {
      nvlfuzz::WriteWhole(path, data, size);
      ok = DictionaryLoad(dict, path.c_str(), true, defaultEncoding, &errs);
   }
   if (!ok && report) {
      char *why = Msg_FormatMsgList(errs);
      fprintf(stderr, "reload failed: %s\nsaved:\n%.*s\n", why, (int)size, (const char *)data);
      free(why);
   }
   MsgList_Free(errs);
   return ok;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   nvlfuzz::Input in = {data, size};
   int defaultEncoding = STRING_ENCODING_DEFAULT +
                         in.Byte() % (STRING_ENCODING_MAX_SPECIFIED + 3);
   uint8_t how = in.Byte();
   bool fromBuffer = how & 2;
   static const std::string path = nvlfuzz::ScratchPath("dict");

   std::string file;
   const char *named = Unicode_EncodingEnumToName(defaultEncoding);
   if ((how & 4) && named != nullptr) {
      file = std::string(".encoding = \"") + named + "\"\n";
   }
   file.append(reinterpret_cast<const char *>(in.data), in.size);

   nvlfuzz::SelectEngine(how & 1);
   Dictionary *dict = Dictionary_Create();
   if (Load(dict, path, reinterpret_cast<const uint8_t *>(file.data()), file.size(),
            fromBuffer, defaultEncoding)) {
      char *text = nullptr;
      size_t textSize = 0;
      if (!Dictionary_WriteToBuffer(dict, false, &text, &textSize)) {
         abort();   /* what loaded must save */
      }
      Dictionary *again = Dictionary_Create();
      if (!Load(again, path, reinterpret_cast<const uint8_t *>(text), textSize - 1,
                false, defaultEncoding, true)) {
         abort();   /* what was saved must load */
      }
      Values before = ValuesOf(dict);
      Values after = ValuesOf(again);
      if (before != after) {
         /* Save and reload changed a value: show what, then stop. */
         for (const auto &v : before) {
            fprintf(stderr, "loaded  %s = [%s]\n", v.first.c_str(), v.second.c_str());
         }
         for (const auto &v : after) {
            fprintf(stderr, "reloaded %s = [%s]\n", v.first.c_str(), v.second.c_str());
         }
         fprintf(stderr, "saved:\n%s\n", text);
         abort();
      }
      Dictionary_Free(again);
      free(text);
   }
   Dictionary_Free(dict);
   Msg_Reset(false);
   return 0;
}
