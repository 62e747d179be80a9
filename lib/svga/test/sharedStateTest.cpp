/*
 * Shared state page in a plain buffer: what the peer sees in the header
 * page, the object and the state block after each call.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include "sharedState.h"

namespace {

// Plays the peer of a shared page: the tests call the module on memory owned by a Page and check
// what it leaves there. Building a Page initialises the module, marks it ready and publishes the
// region; Attach then selects an object, sets the bitmaps and attaches the state block, which the
// publishing tests need first. The calls take no handle, so the module keeps its state between
// them, and the destructor clears it before the next Page is built.
constexpr uint64_t kNone = ~0ULL;

struct Page {
   SharedStateHeader header;
   alignas(8) uint8_t region[256];    /* 8 entries of 32 bytes */
   SharedStateEntry table[8];
   alignas(8) uint8_t dirty[4];
   alignas(8) uint8_t request[4];
   alignas(8) SharedStateBlock block;

   Page()
   {
      // The fill marks untouched memory, so a test can see that a call wrote nothing. It has to
      // come first, or it would wipe the fields set below.
      memset(this, 0xCC, sizeof *this);
      header.word1 = 7;
      SharedStateConfig cfg = {{1, 2, (uint64_t)(uintptr_t)&header, 4, 5, 6}};
      SharedState_Init(&cfg);
      SharedState_SetReady();
      SharedStateDesc region = {{(uint64_t)(uintptr_t)this->region, sizeof this->region,
                                 (uint64_t)(uintptr_t)table}};
      SharedState_SetRegion(&region);
   }
   ~Page() { SharedState_Clear(); }

   /* Object 1 of 64 bytes at region + 32, bitmaps of 4 bytes, block on. */
   void Attach(uint8_t requested)
   {
      // Set after the constructor, because publishing the region zeroes the first three words of
      // each entry, and before SelectObject, which takes the object's length from here. The object
      // covers region bytes 32 to 95.
      table[1].words[2] = 64;
      SharedState_SelectObject(1, region + 32);
      SharedStateDesc dd = {{11, 12, sizeof dirty}};
      SharedStateDesc rd = {{21, 22, sizeof request}};
      SharedState_SetBitmaps(&dd, dirty, &rd, request);
      // In place before the attach, since attaching already marks a dirty bit.
      request[0] = requested;
      SharedStateDesc bd = {{31, 32, 33}};
      SharedState_AttachStateBlock(&bd, &block);
   }
   SharedStateObjectHeader *Object() { return (SharedStateObjectHeader *)(region + 32); }
};

TEST(SharedState, RegionObjectAndBitmapsArePublished)
{
   Page p;
   EXPECT_EQ(p.header.ready, 1u);
   EXPECT_EQ(p.header.regionBase, (uint64_t)(uintptr_t)p.region);
   EXPECT_EQ(p.header.regionValid, 1u);
   EXPECT_EQ(p.header.regionSize, 256u);
   EXPECT_EQ(p.header.regionSizeValid, 1u);
   for (const SharedStateEntry &e : p.table) {
      EXPECT_EQ(e.words[0] | e.words[1] | e.words[2], 0u);
      EXPECT_EQ(e.words[3], 0xCCCCCCCCCCCCCCCCull);   /* the fourth word is left */
   }

   p.Attach(0);
   EXPECT_EQ(p.header.objectIndex, 1u);
   EXPECT_EQ(p.header.objectZero, 0u);
   EXPECT_EQ(p.header.objectLength, 64u);
   EXPECT_EQ(p.header.objectValid, 1u);
   EXPECT_EQ(p.header.dirtyDesc[0], 11u);
   EXPECT_EQ(p.header.requestDesc[1], 22u);
   EXPECT_EQ(p.header.bitmapsValid, 1u);

   SharedStateObjectHeader *o = p.Object();
   EXPECT_EQ(o->attached, 1u);
   EXPECT_EQ(o->desc[0], 31u);
   EXPECT_EQ(o->desc[2], 33u);
   EXPECT_EQ(p.region[63], 0);          /* zeroed over the entry's length */
   EXPECT_EQ(p.region[96], 0xCC);       /* and no further */
   EXPECT_EQ(p.block.slots[0][6], kNone);
   EXPECT_EQ(p.block.slots[1][6], kNone);
   EXPECT_EQ(p.dirty[0], 0x02);         /* attaching marks bit 1 */

   // The object pointer stays usable, as it points into the Page's own region.
   SharedState_DetachStateBlock();
   EXPECT_EQ(o->attached, 0u);
   EXPECT_EQ(o->desc[0], kNone);
}

TEST(SharedState, SuccessivePublishesAlternateSlots)
{
   Page p;
   p.Attach(0);
   uint64_t a[SHARED_STATE_SLOT_WORDS] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
   uint64_t b[SHARED_STATE_SLOT_WORDS] = {10, 20, 30, 40, 50, 60, 70, 80, 90};

   SharedState_PublishState(a);
   // Slot 1 comes first: a publish fills the slot that isn't current and then switches to it.
   EXPECT_EQ(p.block.currentSlot, 1u);
   EXPECT_EQ(memcmp(p.block.slots[1], a, sizeof a), 0);
   SharedState_PublishState(b);
   EXPECT_EQ(p.block.currentSlot, 0u);
   EXPECT_EQ(memcmp(p.block.slots[0], b, sizeof b), 0);
   EXPECT_EQ(memcmp(p.block.slots[1], a, sizeof a), 0);   /* the old state stays whole */

   SharedState_ClearState();
   // Clearing zeroes word 0 of the current slot and leaves word 1 at 20.
   EXPECT_EQ(p.block.slots[0][0], 0u);
   EXPECT_EQ(p.block.slots[0][1], 20u);
}

TEST(SharedState, SameSmallRecordTwiceMarksBitTwoOnce)
{
   Page p;
   p.Attach(0);
   SharedStateSmall r = {5, 6, 7, 8};

   SharedState_PublishSmallState(&r);
   EXPECT_EQ(p.block.currentSmall, 1u);
   EXPECT_EQ(p.dirty[0] & 0x04, 0x04);

   p.dirty[0] = 0;   /* the peer consumed the change */
   // The record equals the current one, so neither the index nor the dirty bit moves.
   SharedState_PublishSmallState(&r);
   EXPECT_EQ(p.block.currentSmall, 1u);
   EXPECT_EQ(p.dirty[0], 0);

   r.d = 9;          /* the last byte alone counts */
   SharedState_PublishSmallState(&r);
   EXPECT_EQ(p.block.currentSmall, 0u);
   EXPECT_EQ(p.dirty[0], 0x04);
}

TEST(SharedState, NotificationOnlyForRequestedBits)
{
   struct Case {
      const char *name;
      uint8_t requested;
      uint64_t expectNotify;
   } cases[] = {
      {"bit 2 not requested", 0x02, 0},
      {"bit 2 requested", 0x04, 1},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Page p;
      p.Attach(0);
      // Written straight into the shared byte after attaching, so MarkDirty has to read the
      // request at the time of the call.
      p.request[0] = c.requested;
      p.header.notify = 0;
      SharedState_MarkDirty(2);
      EXPECT_EQ(p.dirty[0] & 0x04, 0x04);
      EXPECT_EQ(p.header.notify, c.expectNotify);
   }
}

TEST(SharedState, ObjectsOutsideTheTableOrRegionAreRefused)
{
   // The region has 256 bytes. The huge length is 2^64 - 9, so adding the offset 32 would wrap to
   // 23 and look in range. At 240 a length of 8 fits, but the object header needs more than the 16
   // bytes left.
   struct Case {
      const char *name;
      uint64_t index;
      uint64_t length;
      size_t at;
   } cases[] = {
      {"index at the entry count", 8, 32, 0},
      {"length past the region", 2, 257, 0},
      {"huge length from the peer", 2, ~0ULL - 8, 32},
      {"header past the region", 2, 8, 240},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Page p;
      // Index 8 has no entry in the table to write a length to.
      if (c.index < 8) {
         p.table[c.index].words[2] = c.length;
      }
      SharedState_SelectObject(c.index, p.region + c.at);
      EXPECT_EQ(p.header.objectValid, 0xCCCCCCCCCCCCCCCCull);
      EXPECT_EQ(p.region[c.at], 0xCC);
   }
}

} // namespace
