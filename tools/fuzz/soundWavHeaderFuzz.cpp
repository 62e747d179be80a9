/*
 * Fuzz target for the file backend's WAVE header reader. An accepted
 * header must give back the same fields when a header is written from
 * them, and every field must come from the bytes given.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "soundlib.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   SoundWavFormat f;
   if (!SoundFile_ParseHeader(data, size, &f)) {
      return 0;
   }
   if (size < SOUND_WAV_HEADER_SIZE) {
      abort();
   }
   SoundStreamParams p = {f.rate, f.sampleBits, f.containerBits, f.channels, 1, 1, 0};
   uint8_t again[SOUND_WAV_HEADER_SIZE];
   SoundFile_MakeHeader(again, &p, f.dataBytes);
   SoundWavFormat g;
   if (!SoundFile_ParseHeader(again, sizeof again, &g) || g.rate != f.rate ||
       g.channels != f.channels || g.sampleBits != f.sampleBits ||
       g.containerBits != f.containerBits || g.dataBytes != f.dataBytes) {
      abort();
   }
   /* The fields that the writer derives agree for a header it wrote. */
   if (memcmp(again, data, SOUND_WAV_HEADER_SIZE) == 0 &&
       (g.blockAlign != f.blockAlign || g.byteRate != f.byteRate)) {
      abort();
   }
   return 0;
}
