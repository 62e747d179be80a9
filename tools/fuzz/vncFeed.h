/*
 * vncFeed.h --
 *
 *    Feeds a server stream to a VNC decoder from memory, as the client's
 *    receive glue would: into the area the decoder named, in chunks of at
 *    most `chunk` bytes (0: as much as fits).
 */
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qvncDecode.h"

struct VNCFeed {
   QVNCDecoder *decoder = nullptr;
   uint8_t *dst = nullptr;
   uint32_t room = 0;
   bool pending = false;

   static VNCFeed *Self(void *u) { return static_cast<VNCFeed *>(u); }

   static QVNCDecoderCallbacks Callbacks()
   {
      QVNCDecoderCallbacks cb;
      memset(&cb, 0, sizeof cb);
      cb.recv = [](void *u, uint8_t *b, uint32_t, uint32_t room) {
         Self(u)->dst = b;
         Self(u)->room = room;
         Self(u)->pending = true;
      };
      cb.send = [](void *u, uint8_t *m, uint32_t) { QVNCDecode_FreeSentMessage(Self(u)->decoder, m); };
      return cb;
   }

   /*
    * Runs the stream through a fresh decoder; audio, when given, fills
    * the four audio slots.
    */
   static void Run(const QVNCDecoderSettings &settings, const char *password,
                   const uint8_t *data, size_t size, uint32_t chunk,
                   const QVNCDecoderCallbacks *audio = nullptr)
   {
      VNCFeed f;
      QVNCDecoderCallbacks cb = Callbacks();
      if (audio != nullptr) {
         cb.audioStop = audio->audioStop;
         cb.audioData = audio->audioData;
         cb.audioMixer = audio->audioMixer;
         cb.audioQueueLevel = audio->audioQueueLevel;
      }
      f.decoder = QVNCDecode_Create(&settings, &cb);
      QVNCResult r = QVNCDecode_Start(f.decoder, &f, password);
      size_t off = 0;
      while (r == QVNC_SUCCESS && f.pending && off < size) {
         uint32_t n = f.room;
         if (chunk != 0 && n > chunk) {
            n = chunk;
         }
         if (n > size - off) {
            n = (uint32_t)(size - off);
         }
         memcpy(f.dst, data + off, n);
         off += n;
         f.pending = false;
         r = QVNCDecode_DataReceived(f.decoder, n);
      }
      QVNCDecode_Destroy(f.decoder);
   }
};
