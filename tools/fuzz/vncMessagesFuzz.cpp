/*
 * Fuzz target: the whole server message reader after a ServerInit of
 * 64 x 32 at 32 bits per pixel (updates with every rectangle encoding,
 * colour maps, cut text, extension messages). The first byte picks the
 * chunk size and whether the connection assumes the extensions.
 */
#include <string>

#include "vncFeed.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return 0;
   }
   static const uint8_t init[] = {
      0, 64, 0, 32,                                        /* 64 x 32 */
      32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0,
      0, 0, 0, 1, 'f',                                     /* name "f" */
   };
   std::string stream(reinterpret_cast<const char *>(init), sizeof init);
   stream.append(reinterpret_cast<const char *>(data + 1), size - 1);
   QVNCDecoderSettings s;
   memset(&s, 0, sizeof s);
   QVNCDecode_DefaultConfig(&s.config);
   s.assumeExtensions = (data[0] & 0x80) != 0;
   VNCFeed::Run(s, nullptr, reinterpret_cast<const uint8_t *>(stream.data()), stream.size(),
                data[0] & 0x7f);
   return 0;
}
