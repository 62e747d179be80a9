/*
 * qvncReadChannelTest.cpp --
 *
 *    Delivery, growth and limits of the read channel.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "qvncReadChannel.h"

namespace {

struct Harness {
   QVNCReadChannel *ch = nullptr;
   std::vector<uint32_t> recvWanted;
   std::vector<uint64_t> capacities;
   std::vector<std::pair<const uint8_t *, uint32_t>> calls;
   uint8_t *dst = nullptr;
   uint32_t next = 0;    /* what the continuation asks for next */
   bool more = false;    /* extend (ReadMore) rather than start anew */

   static void Recv(void *data, uint8_t *d, uint32_t wanted, uint32_t)
   {
      Harness *h = static_cast<Harness *>(data);
      h->dst = d;
      h->recvWanted.push_back(wanted);
      h->capacities.push_back(h->ch->capacity);
   }
   static QVNCResult Cont(void *data, uint8_t *msg, uint32_t len)
   {
      Harness *h = static_cast<Harness *>(data);
      h->calls.emplace_back(msg, len);
      if (h->next != 0) {
         uint32_t n = h->next;
         h->next = 0;
         if (h->more) {
            QVNCReadChannel_ReadMore(h->ch, n, Cont);
         } else {
            QVNCReadChannel_ReadNext(h->ch, n, Cont);
         }
      } else {
         QVNCReadChannel_ReadNext(h->ch, 64, Cont);   /* park: wait for bytes never fed */
      }
      return QVNC_SUCCESS;
   }
   Harness() { ch = QVNCReadChannel_Create(0, Recv, this, this); }
   ~Harness() { QVNCReadChannel_Destroy(ch); }
   QVNCResult Feed(const void *bytes, uint32_t n)
   {
      memcpy(dst, bytes, n);
      return QVNCReadChannel_DataArrived(ch, n);
   }
};

TEST(QVNCReadChannel, CreateDerivesCapacities)
{
   struct Row {
      uint32_t maxRequest;
      uint64_t max, initial;
   } rows[] = {
      {0x7ffffffe, 1431655764, 2730},
      {0, 1431655764, 2730},
      {0xffffffff, 1431655764, 2730},
      {3000, 2000, 2000},
      {9000, 6000, 3000},
   };
   for (const Row &r : rows) {
      QVNCReadChannel *ch = QVNCReadChannel_Create(r.maxRequest, nullptr, nullptr, nullptr);
      ASSERT_NE(ch, nullptr);
      EXPECT_EQ(ch->maxCapacity, r.max) << r.maxRequest;
      EXPECT_EQ(ch->initialCapacity, r.initial) << r.maxRequest;
      EXPECT_EQ(ch->buffer, nullptr);
      QVNCReadChannel_Destroy(ch);
   }
}

TEST(QVNCReadChannel, BufferedBytesAreDeliveredWithoutReceiving)
{
   Harness h;
   QVNCReadChannel_ReadNext(h.ch, 4, Harness::Cont);
   ASSERT_EQ(QVNCReadChannel_Kick(h.ch), QVNC_SUCCESS);
   ASSERT_EQ(h.recvWanted.size(), 1u);
   h.next = 2;
   uint8_t six[6] = {1, 2, 3, 4, 5, 6};
   ASSERT_EQ(h.Feed(six, 6), QVNC_SUCCESS);
   ASSERT_EQ(h.calls.size(), 2u);   /* 4 bytes, then the 2 already buffered */
   EXPECT_EQ(h.calls[0].second, 4u);
   EXPECT_EQ(h.calls[1].first[0], 5);
   EXPECT_EQ(h.recvWanted.size(), 2u);   /* only the parked request asks again */
}

TEST(QVNCReadChannel, ReadMoreExtendsTheSameMessage)
{
   Harness h;
   QVNCReadChannel_ReadNext(h.ch, 4, Harness::Cont);
   QVNCReadChannel_Kick(h.ch);
   h.next = 10;
   h.more = true;
   uint8_t bytes[10] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
   h.Feed(bytes, 4);
   h.Feed(bytes + 4, 6);
   ASSERT_EQ(h.calls.size(), 2u);
   EXPECT_EQ(h.calls[1].first, h.calls[0].first);
   EXPECT_EQ(h.calls[1].second, 10u);
   EXPECT_EQ(memcmp(h.calls[1].first, bytes, 10), 0);
}

TEST(QVNCReadChannel, GrowsByDoublingFromInitialCapacity)
{
   Harness h;
   QVNCReadChannel_ReadNext(h.ch, 2000000, Harness::Cont);
   ASSERT_EQ(QVNCReadChannel_Kick(h.ch), QVNC_SUCCESS);
   EXPECT_EQ(h.ch->capacity, 2795520u);   /* 2730 doubled ten times */
   uint64_t c = 2730;
   while (c * 2 <= 2795520) {
      c *= 2;
   }
   EXPECT_EQ(c, 2795520u);
}

TEST(QVNCReadChannel, RequestOverTheMaximumFailsAndMarksExhausted)
{
   Harness h;
   QVNCReadChannel_ReadNext(h.ch, 1431655765, Harness::Cont);
   EXPECT_EQ(QVNCReadChannel_Kick(h.ch), QVNC_OUT_OF_MEMORY);
   EXPECT_TRUE(h.ch->exhausted);
   EXPECT_TRUE(h.recvWanted.empty());
}

TEST(QVNCReadChannel, MemoryChannelStopsMidMessage)
{
   uint8_t *block = static_cast<uint8_t *>(malloc(7));
   memset(block, 0xab, 7);
   Harness h;
   QVNCReadChannel *mem = QVNCReadChannel_CreateFromMemory(block, 7, &h);
   std::swap(h.ch, mem);
   QVNCReadChannel_ReadNext(h.ch, 4, Harness::Cont);
   h.next = 4;
   EXPECT_EQ(QVNCReadChannel_DataArrived(h.ch, 7), QVNC_SUCCESS);
   EXPECT_EQ(h.calls.size(), 1u);
   EXPECT_TRUE(h.recvWanted.empty());
   QVNCReadChannel_DestroyMemory(h.ch);
   h.ch = mem;
}

TEST(QVNCReadChannel, UnconsumeBeyondHandedIsFatal)
{
   Harness h;
   EXPECT_DEATH(QVNCReadChannel_Unconsume(h.ch, 1),
                "VERIFY qel/role/vnc/qvncReadChannel(\\.cpp)?:[0-9]+");
}

/*
 * A direct read: after a 4-byte header the next rows go into a caller's
 * rows. End to end, what the buffer does not hold yet is received at its
 * place in the rows; apart, or end to end with direct writes forbidden (a
 * receive that copies in user space), through the buffer, a band at a
 * time. Either way the bytes after the rows start the next message. Fed
 * whole and a byte at a time.
 */
struct DirectHarness {
   QVNCReadChannel *ch = nullptr;
   uint8_t *dst = nullptr;
   uint32_t room = 0;
   uint8_t *sink = nullptr;
   uint32_t rowBytes = 0, pitch = 0, rows = 0;
   bool rowsDone = false;
   std::vector<uint8_t *> sinkAsks;   /* receives asked for inside the sink */
   int outsideBuffer = 0;             /* receives asked for anywhere but the buffer */
   uint32_t mostWanted = 0;
   std::string next;

   static DirectHarness *Self(void *d) { return static_cast<DirectHarness *>(d); }
   static void Recv(void *data, uint8_t *d, uint32_t wanted, uint32_t room)
   {
      DirectHarness *h = Self(data);
      h->dst = d;
      h->room = room;
      h->outsideBuffer += d < h->ch->buffer || d >= h->ch->buffer + h->ch->capacity;
      h->mostWanted = wanted > h->mostWanted ? wanted : h->mostWanted;
      if (d >= h->sink && d < h->sink + (size_t)h->pitch * h->rows) {
         h->sinkAsks.push_back(d);
      }
   }
   static QVNCResult Header(void *data, uint8_t *, uint32_t)
   {
      DirectHarness *h = Self(data);
      QVNCReadChannel_ReadInto(h->ch, h->sink, h->rowBytes, h->pitch, h->rows, RowsDone);
      return QVNC_SUCCESS;
   }
   static QVNCResult RowsDone(void *data, uint8_t *, uint32_t length)
   {
      DirectHarness *h = Self(data);
      EXPECT_EQ(length, 0u);
      h->rowsDone = true;
      QVNCReadChannel_ReadNext(h->ch, 4, Next);
      return QVNC_SUCCESS;
   }
   static QVNCResult Next(void *data, uint8_t *m, uint32_t length)
   {
      DirectHarness *h = Self(data);
      h->next.assign(reinterpret_cast<char *>(m), length);
      QVNCReadChannel_ReadNext(h->ch, 64, Next);   /* park */
      return QVNC_SUCCESS;
   }
};

TEST(QVNCReadChannel, DirectReadPlacesRowsAndTheStreamGoesOn)
{
   struct Row {
      const char *name;
      uint32_t rowBytes, pitch, rows;
      bool oneByte;
      bool intoSink;       /* the rest is received at its place in the rows */
      bool noDirectWrite;  /* recv may not write into the rows */
   } rows[] = {
      {"EndToEnd", 16, 16, 5, false, true, false},
      {"EndToEndOneByteAtATime", 16, 16, 5, true, true, false},
      {"Apart", 10, 24, 6, false, false, false},
      {"ApartOneByteAtATime", 10, 24, 6, true, false, false},
      {"EndToEndNoDirectWrite", 16, 16, 5, false, false, true},
      {"EndToEndNoDirectWriteOneByteAtATime", 16, 16, 5, true, false, true},
      /* More than a band (256 KiB): the buffer never holds the whole rows. */
      {"EndToEndNoDirectWriteBands", 4096, 4096, 200, false, false, true},
      {"ApartNoDirectWriteBands", 4000, 4096, 200, false, false, true},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      std::vector<uint8_t> sink((size_t)r.pitch * r.rows, 0xEE);
      std::string stream = "HDR!";
      for (uint32_t i = 0; i < r.rowBytes * r.rows; i++) {
         stream += (char)(i + 1);
      }
      stream += "NEXT";
      DirectHarness h;
      h.sink = sink.data();
      h.rowBytes = r.rowBytes;
      h.pitch = r.pitch;
      h.rows = r.rows;
      h.ch = QVNCReadChannel_Create(0, DirectHarness::Recv, &h, &h);
      if (r.noDirectWrite) {
         QVNCReadChannel_AllowDirectWrite(h.ch, false);
      }
      QVNCReadChannel_ReadNext(h.ch, 4, DirectHarness::Header);
      ASSERT_EQ(QVNCReadChannel_Kick(h.ch), QVNC_SUCCESS);
      /* The header and the first two rows arrive together, then the rest as asked. */
      size_t off = 0;
      uint32_t first = 4 + 2 * r.rowBytes;
      while (off < stream.size()) {
         uint32_t n = r.oneByte ? 1 : off == 0 ? first : h.room;
         n = n < stream.size() - off ? n : (uint32_t)(stream.size() - off);
         n = n < h.room ? n : h.room;
         ASSERT_GT(n, 0u);
         memcpy(h.dst, stream.data() + off, n);
         off += n;
         ASSERT_EQ(QVNCReadChannel_DataArrived(h.ch, n), QVNC_SUCCESS);
      }
      EXPECT_TRUE(h.rowsDone);
      EXPECT_EQ(h.next, "NEXT");
      int wrong = 0;
      for (uint32_t y = 0; y < r.rows; y++) {
         for (uint32_t x = 0; x < r.pitch; x++) {
            uint8_t want = x < r.rowBytes ? (uint8_t)(y * r.rowBytes + x + 1) : 0xEE;
            wrong += sink[(size_t)y * r.pitch + x] != want;
         }
      }
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(!h.sinkAsks.empty(), r.intoSink);
      EXPECT_EQ(h.outsideBuffer != 0, r.intoSink) << "every other byte passes the buffer";
      if (!r.intoSink) {
         EXPECT_LE(h.mostWanted, 256u * 1024);
         EXPECT_LE(h.ch->capacity, 512u * 1024);
      }
      if (r.intoSink && !r.oneByte) {
         /* What came with the header was copied; the rest was asked for in one receive. */
         ASSERT_EQ(h.sinkAsks.size(), 1u);
         EXPECT_EQ(h.sinkAsks[0], sink.data() + 2 * r.rowBytes);
      }
      QVNCReadChannel_Destroy(h.ch);
   }
}

} // namespace
