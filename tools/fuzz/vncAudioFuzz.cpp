/*
 * Fuzz target: the audio messages (full and incremental audio data and
 * the mixer message) after a ServerInit of 16 x 16, with Opus decoding
 * of naked and Ogg payloads. The first byte picks the chunk size (low
 * 7 bits) and whether the server first offers audio acknowledgements.
 */
#include <string>

#include "vncFeed.h"

namespace {

volatile uint32_t gSink;

void
AudioData(void *, const uint8_t *pcm, uint32_t length, uint32_t, uint32_t, uint32_t, uint32_t,
          uint32_t, uint64_t)
{
   /* Touch every byte handed over, so the sanitizers see a bad length. */
   uint32_t sum = 0;
   for (uint32_t i = 0; i < length; i++) {
      sum += pcm[i];
   }
   gSink = sum;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return 0;
   }
   static const uint8_t init[] = {
      0, 16, 0, 16,                                        /* 16 x 16 */
      32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0,
      0, 0, 0, 1, 'a',                                     /* name "a" */
   };
   static const uint8_t ackCaps[] = {127, 0, 0, 8, 0, 0, 4, 0};
   std::string stream(reinterpret_cast<const char *>(init), sizeof init);
   if (data[0] & 0x80) {
      stream.append(reinterpret_cast<const char *>(ackCaps), sizeof ackCaps);
   }
   stream.append(reinterpret_cast<const char *>(data + 1), size - 1);
   QVNCDecoderSettings s;
   memset(&s, 0, sizeof s);
   QVNCDecode_DefaultConfig(&s.config);
   QVNCDecoderCallbacks audio;
   memset(&audio, 0, sizeof audio);
   audio.audioData = AudioData;
   audio.audioStop = [](void *) { gSink = gSink + 1; };
   audio.audioMixer = [](void *, uint32_t c, uint32_t t, uint32_t v, uint32_t w) {
      gSink = c + t + v + w;
   };
   VNCFeed::Run(s, nullptr, reinterpret_cast<const uint8_t *>(stream.data()), stream.size(),
                data[0] & 0x7f, &audio);
   return 0;
}
