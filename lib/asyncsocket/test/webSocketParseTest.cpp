/*
 * webSocketParseTest.cpp --
 *
 *    The websocket kind's peer-facing parsers without sockets: the frame
 *    decoder (fed whole and a byte at a time), the header and protocol
 *    helpers, the accept value and the ClientHello ALPN scan, including
 *    truncated records that must never be read past their end.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "asyncWebSocketInt.h"
#include "peerFrame.h"

namespace {

std::string
Frame(uint8_t b0, const std::string &payload, bool mask, uint32_t keyWord = 0x1a2b3c4d)
{
   uint8_t key[4] = {(uint8_t)(keyWord >> 24), (uint8_t)(keyWord >> 16),
                     (uint8_t)(keyWord >> 8), (uint8_t)keyWord};
   return nvltest::PeerFrame(b0, payload, mask ? key : nullptr);
}

struct Decoded {
   std::string stream;
   std::vector<std::pair<int, std::string>> controls;
   bool error = false;
};

/*
 * Runs the decoder until it needs more bytes, draining the payload after
 * every step; false when the peer broke the protocol. inPlace: one run
 * over what is there, stopping only for control frames, with the payload
 * taken at the end.
 */
bool
DecodeAll(WebSocketDecoder *d, Decoded *out, bool inPlace = false)
{
   for (;;) {
      bool progress = false;
      int r = WebSocketDecode(d, &progress);
      if (inPlace) {
         progress = r == WS_DECODE_CONTROL;
      } else {
         out->stream.append((const char *)d->payload, (size_t)d->payloadWritten);
         d->payloadWritten = 0;
      }
      if (r == WS_DECODE_ERROR) {
         out->error = true;
         return false;
      }
      if (r == WS_DECODE_CONTROL) {
         out->controls.emplace_back(d->opcode,
                                    std::string((const char *)d->control,
                                                (size_t)d->controlLen));
         continue;
      }
      if (!progress) {
         return true;
      }
   }
}

/*
 * The decoding of a read straight into the owner's buffer: the chunk alone
 * in a buffer of its exact size, decoded in place; what is left (never
 * more than a header's first bytes) goes to raw[].
 */
void
DecodeInPlace(WebSocketDecoder *d, const std::string &chunk, Decoded *out)
{
   std::vector<uint8_t> buf(chunk.begin(), chunk.end());
   uint8_t *raw = d->raw;
   uint8_t *payload = d->payload;

   d->raw = d->payload = buf.data();
   d->rawFill = d->payloadSize = (int)buf.size();
   d->rawPos = 0;
   d->payloadWritten = 0;
   bool ok = DecodeAll(d, out, true);
   out->stream.append((const char *)d->payload, (size_t)d->payloadWritten);
   d->payloadWritten = 0;
   int left = d->rawFill - d->rawPos;
   d->raw = raw;
   d->payload = payload;
   d->payloadSize = WEBSOCKET_BUF_SIZE;
   d->rawPos = 0;
   d->rawFill = 0;
   if (ok) {
      ASSERT_LT(left, 14) << "in place, only a header's start may be left";
      memcpy(d->raw, buf.data() + buf.size() - left, (size_t)left);
      d->rawFill = left;
   }
}

/*
 * Feeds wire bytes chunk by chunk; the payload is drained after every
 * step. inPlace: a chunk that arrives while raw[] is empty is decoded in
 * its own buffer, as a direct read is.
 */
Decoded
Feed(const std::string &wire, bool server, size_t chunk, bool inPlace = false)
{
   Decoded out;
   WebSocketDecoder d;
   std::vector<uint8_t> raw(WEBSOCKET_BUF_SIZE), payload(WEBSOCKET_BUF_SIZE);
   size_t pos = 0;

   memset(&d, 0, sizeof d);
   d.server = server;
   d.raw = raw.data();
   d.payload = payload.data();
   d.payloadSize = WEBSOCKET_BUF_SIZE;
   while (!out.error) {
      WebSocketDecoderCompact(&d);
      if (inPlace && d.rawFill == 0 && pos < wire.size()) {
         size_t n = std::min(chunk, wire.size() - pos);
         DecodeInPlace(&d, wire.substr(pos, n), &out);
         pos += n;
         continue;
      }
      size_t room = (size_t)(WEBSOCKET_BUF_SIZE - d.rawFill);
      size_t n = std::min({chunk, room, wire.size() - pos});
      memcpy(d.raw + d.rawFill, wire.data() + pos, n);
      d.rawFill += (int)n;
      pos += n;
      if (!DecodeAll(&d, &out)) {
         break;
      }
      if (pos == wire.size() && n == 0) {
         break;
      }
   }
   return out;
}

std::string
Bytes(size_t n, char seed)
{
   std::string s(n, '\0');
   for (size_t i = 0; i < n; i++) {
      s[i] = (char)(seed + i * 7);
   }
   return s;
}

struct DecodeRow {
   const char *name;
   bool server;
   std::string wire;
   std::string stream;
   std::vector<std::pair<int, std::string>> controls;
   bool error;
};

TEST(WebSocketDecode, FramesGiveTheStreamWholeAndByteByByte)
{
   std::string big = Bytes(70000, 'a');
   const DecodeRow rows[] = {
      {"SevenBitLength", false, Frame(0x82, Bytes(125, 'x'), false), Bytes(125, 'x'), {}, false},
      {"SixteenBitLength", false, Frame(0x82, Bytes(126, 'y'), false), Bytes(126, 'y'), {}, false},
      {"SixtyFourBitLength", false, Frame(0x82, Bytes(65536, 'z'), false), Bytes(65536, 'z'),
       {}, false},
      {"MaskedToServerLargerThanTheBuffers", true, Frame(0x82, big, true), big, {}, false},
      {"FragmentsJoinIntoOneStream", false,
       Frame(0x02, "abc", false) + Frame(0x00, "def", false) + Frame(0x80, "gh", false),
       "abcdefgh", {}, false},
      {"PongPayloadIsNotStreamData", false,
       Frame(0x82, "one", false) + Frame(0x8A, "xyz", false) + Frame(0x82, "two", false),
       "onetwo", {{0xA, "xyz"}}, false},
      {"PingIsAControlFrame", true, Frame(0x89, "hello", true) + Frame(0x82, "d", true), "d",
       {{0x9, "hello"}}, false},
      {"CloseCarriesItsCode", false, Frame(0x88, std::string("\x03\xee", 2), false), "",
       {{0x8, std::string("\x03\xee", 2)}}, false},
      {"ServerTakesUnmaskedCloseWithCode", true, Frame(0x88, std::string("\x03\xe8", 2), false),
       "", {{0x8, std::string("\x03\xe8", 2)}}, false},
      {"ServerRefusesUnmaskedBinary", true, Frame(0x82, "abc", false), "", {}, true},
      {"TextIsRefused", false, Frame(0x81, "abc", false), "", {}, true},
      {"ReservedOpcodeIsRefused", false, Frame(0x83, "abc", false), "", {}, true},
      {"OversizedControlIsRefused", false, Frame(0x89, Bytes(126, 'p'), false), "", {}, true},
      {"EmptyBinaryFrame", false, Frame(0x82, "", false) + Frame(0x82, "k", false), "k", {},
       false},
      /* Odd lengths and a new key each frame: the key offset restarts at every frame. */
      {"MaskedFramesBackToBackAroundAPing", true,
       Frame(0x82, Bytes(4097, 'q'), true, 0x01020304) + Frame(0x89, "pi", true, 0x0a0b0c0d) +
          Frame(0x02, Bytes(70001, 'r'), true, 0xf0e0d0c0) +
          Frame(0x80, Bytes(3, 's'), true, 0x11223344) +
          Frame(0x82, Bytes(125, 't'), true, 0x55667788),
       Bytes(4097, 'q') + Bytes(70001, 'r') + Bytes(3, 's') + Bytes(125, 't'), {{0x9, "pi"}},
       false},
      {"UnmaskedLargeFramesBackToBack", false,
       Frame(0x82, Bytes(65536, 'u'), false) + Frame(0x82, Bytes(65536, 'v'), false) +
          Frame(0x82, Bytes(300, 'w'), false),
       Bytes(65536, 'u') + Bytes(65536, 'v') + Bytes(300, 'w'), {}, false},
      {"ErrorAfterDataKeepsTheDataBeforeIt", true,
       Frame(0x82, Bytes(5000, 'e'), true) + Frame(0x82, "no", false), Bytes(5000, 'e'), {},
       true},
   };
   for (const DecodeRow &row : rows) {
      /* In place as a direct read decodes, too: frames split anywhere in the reads. */
      for (bool inPlace : {false, true}) {
         for (size_t chunk : {(size_t)1, (size_t)3, (size_t)4099, (size_t)65547,
                              row.wire.size()}) {
            Decoded d = Feed(row.wire, row.server, chunk, inPlace);
            std::string where = std::string(row.name) + " chunk " + std::to_string(chunk) +
                                (inPlace ? " in place" : "");
            EXPECT_EQ(d.error, row.error) << where;
            EXPECT_TRUE(d.stream == row.stream) << where << " got " << d.stream.size()
                                                << " bytes";
            EXPECT_EQ(d.controls, row.controls) << where;
         }
      }
   }
}

TEST(WebSocketDecode, HugeDeclaredLengthOnlyWaits)
{
   std::string wire = std::string("\x82\x7f\xff\xff\xff\xff\xff\xff\xff\xff", 10) + "abc";
   Decoded d = Feed(wire, false, 1);
   EXPECT_FALSE(d.error);
   EXPECT_EQ(d.stream, "abc");
}

TEST(WebSocketMask, AnyStartIndexMatchesTheBytewiseRule)
{
   const uint8_t key[4] = {0x11, 0x22, 0x33, 0x44};
   std::string src = Bytes(103, 'q');
   for (int index = 0; index < 4; index++) {
      std::vector<uint8_t> dst(src.size());
      int next = WebSocketMask(dst.data(), (const uint8_t *)src.data(), src.size(), key, index);
      for (size_t i = 0; i < src.size(); i++) {
         ASSERT_EQ(dst[i], (uint8_t)(src[i] ^ key[(index + i) % 4])) << i;
      }
      EXPECT_EQ(next, (int)((index + src.size()) % 4));
   }
}

/* Payloads are unmasked in place in the owner's buffer, at any alignment. */
TEST(WebSocketMask, InPlaceAndBlockEdgesMatchTheBytewiseRule)
{
   const uint8_t key[4] = {0xa5, 0x01, 0x7e, 0xc3};
   for (size_t len : {0, 1, 63, 64, 65, 127, 128, 1000, 4099}) {
      for (size_t offset : {0, 1, 7}) {
         for (int index = 0; index < 4; index++) {
            std::vector<uint8_t> buf(len + offset);
            for (size_t i = 0; i < buf.size(); i++) {
               buf[i] = (uint8_t)(i * 131 + 7);
            }
            std::vector<uint8_t> orig = buf;
            uint8_t *p = buf.data() + offset;
            int next = WebSocketMask(p, p, len, key, index);
            for (size_t i = 0; i < len; i++) {
               ASSERT_EQ(p[i], (uint8_t)(orig[offset + i] ^ key[(index + i) % 4]))
                  << "len " << len << " offset " << offset << " index " << index << " at " << i;
            }
            ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + (long)offset, orig.begin()));
            EXPECT_EQ(next, (int)((index + len) % 4));
         }
      }
   }
}

TEST(WebSocketHeaders, ValuesAndProtocolSelection)
{
   const char *resp = "HTTP/1.1 101 OK\r\nset-cookie: session=abc\r\n"
                      "Sec-WebSocket-Protocol:   other, binary\r\n\r\n";
   char *v = WebSocketHeaderValue(resp, "Cookie:");
   ASSERT_NE(v, nullptr);
   EXPECT_STREQ(v, "session=abc");
   free(v);
   v = WebSocketHeaderValue(resp, "sec-websocket-protocol:");
   ASSERT_NE(v, nullptr);
   EXPECT_STREQ(v, "other, binary");
   free(v);
   EXPECT_EQ(WebSocketHeaderValue(resp, "Upgrade:"), nullptr);

   const char *binary[] = {"binary", nullptr};
   const char *two[] = {"b", "a", nullptr};
   EXPECT_STREQ(WebSocketSelectProtocol(binary, "other, binary"), "binary");
   EXPECT_EQ(WebSocketSelectProtocol(binary, "binaryx, xbinary"), nullptr);
   EXPECT_STREQ(WebSocketSelectProtocol(two, "a,b"), "b");
   EXPECT_EQ(WebSocketSelectProtocol(binary, nullptr), nullptr);
}

TEST(WebSocketHeaders, AcceptValueOfTheStandardsExample)
{
   char out[64];
   ASSERT_TRUE(WebSocketAcceptValue("dGhlIHNhbXBsZSBub25jZQ==", out, sizeof out));
   EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

/* ---- ClientHello records ---- */

std::string
Be16(size_t v)
{
   return std::string{(char)(v >> 8), (char)v};
}

std::string
AlpnExtension(const std::vector<std::string> &protos)
{
   std::string list;
   for (const std::string &p : protos) {
      list += (char)p.size();
      list += p;
   }
   return Be16(16) + Be16(list.size() + 2) + Be16(list.size()) + list;
}

/* A TLS record holding one ClientHello with the given extensions. */
std::string
ClientHello(const std::string &exts, int hsLenAdjust = 0)
{
   std::string body = std::string("\x03\x03", 2) + std::string(32, 'R');
   body += (char)4 + std::string("SSID");
   body += Be16(4) + std::string("\x13\x01\x13\x02", 4);
   body += (char)1 + std::string(1, '\0');
   body += Be16(exts.size()) + exts;
   size_t hsLen = body.size() + (size_t)hsLenAdjust;
   std::string hs = std::string(1, '\x01') + (char)(hsLen >> 16) + (char)(hsLen >> 8) +
                    (char)hsLen + body;
   return std::string("\x16\x03\x01", 3) + Be16(hs.size()) + hs;
}

bool
Match(const std::string &rec, const char *prefix, int *offset)
{
   /* An exact-size heap copy, so any read past the record is caught. */
   uint8_t *copy = new uint8_t[rec.size() == 0 ? 1 : rec.size()];
   memcpy(copy, rec.data(), rec.size());
   bool m = WebSocketClientHelloMatch(copy, (int)rec.size(), prefix, offset);
   delete[] copy;
   return m;
}

TEST(WebSocketClientHello, AlpnPrefixMatchesByLengthAndLeadingName)
{
   const std::string sni = Be16(0) + Be16(5) + std::string("\x00\x03", 2) + "a.b";
   struct Row {
      const char *name;
      std::string rec;
      bool match;
      std::string after;   /* bytes at the offset */
   } rows[] = {
      {"EightByteNameWithThePrefix", ClientHello(sni + AlpnExtension({"h2", "abcdefgh"})), true,
       "defgh"},
      {"SameLettersOtherLength", ClientHello(AlpnExtension({"abc", "abcdefg"})), false, ""},
      {"OtherName", ClientHello(AlpnExtension({"xbcdefgh"})), false, ""},
      {"NoAlpn", ClientHello(sni), false, ""},
      {"SpreadOverRecords", ClientHello(AlpnExtension({"abcdefgh"}), 7), false, ""},
   };
   for (const Row &row : rows) {
      int offset = -1;
      EXPECT_EQ(Match(row.rec, "\x08" "abc", &offset), row.match) << row.name;
      if (row.match) {
         ASSERT_GT(offset, 0) << row.name;
         EXPECT_EQ(row.rec.substr((size_t)offset, row.after.size()), row.after) << row.name;
      }
   }
}

TEST(WebSocketClientHello, OverrunningLengthsAreNoMatch)
{
   std::string good = ClientHello(AlpnExtension({"abcdefgh"}));
   std::string extLong = good;
   /* The ALPN list claims more than its extension holds. */
   size_t listPos = good.size() - 9 - 2;
   extLong[listPos] = 0x40;
   int offset;
   EXPECT_FALSE(Match(extLong, "\x08" "abc", &offset));

   /* Every cut of the record, its lengths rewritten to agree with the cut. */
   for (size_t cut = 9; cut < good.size(); cut++) {
      std::string r = good.substr(0, cut);
      size_t hs = cut - 9;
      r[6] = (char)(hs >> 16);
      r[7] = (char)(hs >> 8);
      r[8] = (char)hs;
      r[3] = (char)((cut - 5) >> 8);
      r[4] = (char)(cut - 5);
      Match(r, "\x08" "abc", &offset);
   }
}

TEST(WebSocketClientHello, PrefixValidity)
{
   EXPECT_TRUE(WebSocketAlpnPrefixValid("\x08" "abc"));
   EXPECT_TRUE(WebSocketAlpnPrefixValid("\x03" "abc"));
   EXPECT_FALSE(WebSocketAlpnPrefixValid("\x02" "abc"));
   EXPECT_FALSE(WebSocketAlpnPrefixValid(""));
   EXPECT_FALSE(WebSocketAlpnPrefixValid("\x0f" "abcdefghijklmno"));
}

} // namespace
