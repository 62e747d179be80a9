/*
 * qvncReadChannelTest.cpp --
 *
 *    Delivery, growth and limits of the read channel.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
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

} // namespace
