/*
 * decodeFeeder.h --
 *
 *    A VNC decoder fed from memory, with no socket: it keeps the read the
 *    decoder asks for and copies the next bytes of a stream into it.
 */
#pragma once

#include <stdint.h>
#include <string.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "qvncDecode.h"

struct DecodeFeeder {
   QVNCDecoder *decoder = nullptr;
   uint8_t *dst = nullptr;
   uint32_t room = 0;
   bool pending = false;

   DecodeFeeder() = default;
   DecodeFeeder(const DecodeFeeder &) = delete;
   DecodeFeeder &operator=(const DecodeFeeder &) = delete;
   ~DecodeFeeder() { QVNCDecode_Destroy(decoder); }

   /* Starts a decoder with the default settings; `cb`'s recv and send are set here. */
   void Start(QVNCDecoderCallbacks cb)
   {
      cb.recv = [](void *u, uint8_t *b, uint32_t, uint32_t r) {
         static_cast<DecodeFeeder *>(u)->dst = b;
         static_cast<DecodeFeeder *>(u)->room = r;
         static_cast<DecodeFeeder *>(u)->pending = true;
      };
      cb.send = [](void *u, uint8_t *m, uint32_t) {
         QVNCDecode_FreeSentMessage(static_cast<DecodeFeeder *>(u)->decoder, m);
      };
      QVNCDecoderSettings s;
      memset(&s, 0, sizeof s);
      QVNCDecode_DefaultConfig(&s.config);
      decoder = QVNCDecode_Create(&s, &cb);
      QVNCDecode_Start(decoder, this, nullptr);
   }

   /*
    * Copies bytes into the decoder's buffer and decodes them while it asks
    * for more; with `state` only the decoding is timed. False if a step
    * failed.
    */
   bool Feed(const uint8_t *data, size_t size, benchmark::State *state = nullptr)
   {
      bool ok = true;
      size_t off = 0;
      while (off < size && pending) {
         uint32_t n = room < size - off ? room : (uint32_t)(size - off);
         if (state != nullptr) {
            state->PauseTiming();
         }
         memcpy(dst, data + off, n);
         if (state != nullptr) {
            state->ResumeTiming();
         }
         off += n;
         pending = false;
         ok = QVNCDecode_DataReceived(decoder, n) == QVNC_SUCCESS && ok;
      }
      return ok;
   }
   /*
    * The same with only the decoding timed by the caller's clock: the
    * seconds it took; ok is cleared if a step failed.
    */
   double FeedTimed(const uint8_t *data, size_t size, bool &ok)
   {
      double seconds = 0;
      size_t off = 0;
      while (off < size && pending) {
         uint32_t n = room < size - off ? room : (uint32_t)(size - off);
         memcpy(dst, data + off, n);
         off += n;
         pending = false;
         auto t0 = std::chrono::steady_clock::now();
         ok = QVNCDecode_DataReceived(decoder, n) == QVNC_SUCCESS && ok;
         seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      }
      return seconds;
   }
   bool Feed(const std::string &bytes)
   {
      return Feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
   }
};
