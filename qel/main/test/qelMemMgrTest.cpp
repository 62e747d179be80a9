/*
 * Memory manager: accounting per kind and up the parent chain, limits of
 * the failing and never-failing variants, invalid requests, header checks
 * on free, reservations and reallocation.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include "logLines.h"
#include "qelMemMgr.h"

namespace {

// Checks the memory manager through its public calls, comparing returned pointers, byte counters,
// log lines and panic messages. The fixture initialises the manager before each test and shuts it
// down afterwards, so counters, peaks and limits start afresh. Blocks carry an 8-byte header
// directly before the user pointer, and the charge for a block covers size, header, alignment
// slack and 16 bytes of bookkeeping. Panics are tested in a child process, which leaves the
// parent's blocks valid, so they are still freed normally after each expected death.
class QELMemMgrTest : public ::testing::Test {
protected:
   void SetUp() override { QELMemMgr_Init(); }
   void TearDown() override { QELMemMgr_Exit(); }
};

TEST_F(QELMemMgrTest, AllocationsAreAccountedWithHeaderSlackAndBookkeeping)
{
   // The charge is size + 8 + (alignment - 8) + 16, where the slack term is zero for 8-byte
   // alignment. So 100 bytes cost 124 at alignment 8, 132 at 16 and 180 at 64.
   struct {
      const char *what;
      QELMemKind kind;
      size_t size;
      size_t alignment;   /* 0: plain variant */
      uint64_t active;
      QELMemKind parent;
   } rows[] = {
      { "8-byte kind adds size + header + 16", 46, 100, 0, 124, 46 },
      { "16-byte kind adds the 8 bytes of slack", 23, 100, 0, 132, 23 },
      { "child kind is also accounted to its parent", 16, 100, 0, 124, 14 },
      { "explicit alignment widens the slack", 46, 100, 64, 100 + 8 + 56 + 16, 46 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      // Taken before allocating, so that the parent's growth can be checked even if it already
      // carries other charges. Where a row names the kind as its own parent, this is the kind's
      // own counter.
      uint64_t before = QELMemMgr_GetActiveBytes(r.parent);
      void *p = r.alignment ? QELMemMgr_TryAllocAligned(r.kind, r.size, r.alignment)
                            : QELMemMgr_TryAlloc(r.kind, r.size);
      ASSERT_NE(p, nullptr);
      size_t align = r.alignment ? r.alignment : (r.kind == 23 ? 16 : 8);
      EXPECT_EQ((uintptr_t)p % align, 0u);
      EXPECT_EQ(QELMemMgr_GetActiveBytes(r.kind), r.active);
      EXPECT_EQ(QELMemMgr_GetActiveBytes(r.parent) - before, r.active);
      // Writes the full user size, so a block placed too close to its header or its end has a
      // chance to show up in the free that follows.
      memset(p, 0xAB, r.size);
      QELMemMgr_Free(r.kind, p);
      EXPECT_EQ(QELMemMgr_GetActiveBytes(r.kind), 0u);
      // The peak survives the free. Kind 46 appears twice, and the check holds only because its
      // larger charge, 180 after 124, comes last.
      EXPECT_EQ(QELMemMgr_GetMax(r.kind), r.active);
   }
}

TEST_F(QELMemMgrTest, LimitRefusesTryButFatalVariantLogsAndProceeds)
{
   nvltest::LogLines *log = nvltest::LogLines::Install();
   // This kind has no room at all, so a single byte is refused by the Try variant, while the plain
   // variant below logs the excess and still returns a block.
   EXPECT_EQ(QELMemMgr_TryAlloc(QELMemKind_Empty, 1), nullptr);
   void *p = QELMemMgr_Alloc(QELMemKind_Empty, 1);
   ASSERT_NE(p, nullptr);
   EXPECT_TRUE(log->Has("QELMemMgr childPool(Empty) of pool(Empty) request size 0x"));
   EXPECT_TRUE(log->Has("Pool limit exceeded for pool Empty:0, with userSize=0x1"));
   QELMemMgr_Free(QELMemKind_Empty, p);

   /* The parent's limit refuses a child without a limit of its own. */
   EXPECT_EQ(QELMemMgr_TryAlloc(4, 67584), nullptr);   /* Clipboard: limit 67584 */
   void *c = QELMemMgr_TryAlloc(4, 1000);
   ASSERT_NE(c, nullptr);
   // 1000 + 24 bytes, charged to kind 2 although the block was allocated as kind 4.
   EXPECT_EQ(QELMemMgr_GetActiveBytes(2), 1024u);      /* CoreQEL sees it */
   QELMemMgr_Free(4, c);
   Log_Exit();
}

TEST_F(QELMemMgrTest, InvalidAlignmentFailsOrPanics)
{
   // 0x10000 is a power of two but too large, 24 is not a power of two, and 0 is no alignment at
   // all.
   for (size_t a : { (size_t)0x10000, (size_t)24, (size_t)0 }) {
      EXPECT_EQ(QELMemMgr_TryAllocAligned(46, 16, a), nullptr) << a;
   }
   EXPECT_DEATH(QELMemMgr_AllocAligned(46, 16, 0x10000),
                "QEL-MEMMGR: Invalid request for pool SWBCursor:46");
   EXPECT_DEATH(QELMemMgr_AllocAligned(46, 16, 24), "Invalid request");
   EXPECT_EQ(QELMemMgr_TryAlloc(46, (size_t)1 << 36), nullptr);   /* beyond 36 bits */
}

/*
 * Another kind's header unmasks to random bits whose kind byte matches one
 * time in 256: a header whose kind byte is right but whose block does not
 * place the pointer where it is must be refused too, not handed to free().
 * Flipping a bit of the masked distance flips the same bit once unmasked.
 */
TEST_F(QELMemMgrTest, FreeRefusesAHeaderWhoseBlockIsElsewhere)
{
   // The bits lie in the distance part of the header and leave the kind byte intact, so only the
   // check of the block's position can catch the change.
   for (int bit : {8, 12, 20}) {
      SCOPED_TRACE(bit);
      uint8_t *p = (uint8_t *)QELMemMgr_Alloc(23, 100);
      uint64_t h;
      // The header is the 8 bytes before the user pointer; memcpy reads them without aliasing
      // trouble.
      memcpy(&h, p - 8, 8);
      uint64_t bad = h ^ ((uint64_t)1 << bit);
      memcpy(p - 8, &bad, 8);
      EXPECT_DEATH(QELMemMgr_Free(23, p), "QELMemMgr pool \\(VNC\\) not found on free!");
      EXPECT_DEATH(QELMemMgr_Realloc(23, p, 200),
                   "QELMemMgr pool \\(VNC\\) not found on realloc!");
      // The deaths happened in child processes, so here the block is still allocated; its real
      // header must be back before the free below, which would otherwise panic too.
      memcpy(p - 8, &h, 8);
      QELMemMgr_Free(23, p);
   }
}

TEST_F(QELMemMgrTest, FreeChecksKindAndSize)
{
   void *p = QELMemMgr_Alloc(46, 100);
   // The block belongs to kind 46, so freeing it as 23 must panic with the name of the kind passed
   // in, not that of the owner.
   EXPECT_DEATH(QELMemMgr_Free(23, p), "QELMemMgr pool \\(VNC\\) not found on free!");
   EXPECT_DEATH(QELMemMgr_FreeSized(46, p, 99),
                "QELMemMgr size mismatch \\(pool=SWBCursor, userSize=100, expectedSize=99\\)");
   QELMemMgr_FreeSized(46, p, 100);
   // Freeing null is accepted and must not disturb the count, which is already zero after the
   // sized free.
   QELMemMgr_Free(46, nullptr);
   EXPECT_EQ(QELMemMgr_GetCount(46), 0u);
}

TEST_F(QELMemMgrTest, ReallocKeepsContentsAlignmentAndAccounting)
{
   struct {
      const char *what;
      size_t alignment;
      size_t from, to;
   } rows[] = {
      { "grow a plain block", 0, 100, 5000 },
      { "shrink a plain block", 0, 5000, 10 },
      { "grow a block aligned above its kind", 4096, 100, 100000 },
      { "shrink a block aligned above its kind", 256, 3000, 40 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      uint8_t *p = (uint8_t *)(r.alignment ? QELMemMgr_AllocAligned(46, r.from, r.alignment)
                                           : QELMemMgr_Alloc(46, r.from));
      for (size_t i = 0; i < r.from; i++) {
         p[i] = (uint8_t)(i * 7);
      }
      // Realloc takes no alignment argument, so an alignment above the kind's own has to be
      // carried over from the old block.
      uint8_t *q = (uint8_t *)QELMemMgr_Realloc(46, p, r.to);
      ASSERT_NE(q, nullptr);
      if (r.alignment) {
         EXPECT_EQ((uintptr_t)q % r.alignment, 0u);
      }
      // Only the bytes common to both sizes are defined: growing 100 to 5000 compares 100 bytes,
      // shrinking 5000 to 10 compares 10.
      for (size_t i = 0; i < (r.from < r.to ? r.from : r.to); i++) {
         ASSERT_EQ(q[i], (uint8_t)(i * 7)) << i;
      }
      // The sized free also proves that the recorded user size was updated to the new one, since a
      // mismatch panics.
      QELMemMgr_FreeSized(46, q, r.to);
      EXPECT_EQ(QELMemMgr_GetActiveBytes(46), 0u);
   }
   void *p = QELMemMgr_Alloc(46, 10);
   // A new size of zero frees the block and returns null, so p must not be used again.
   EXPECT_EQ(QELMemMgr_Realloc(46, p, 0), nullptr);
   EXPECT_EQ(QELMemMgr_GetCount(46), 0u);
   // A null block makes this a plain allocation, charged 10 + 24 = 34 bytes.
   void *n = QELMemMgr_Realloc(46, nullptr, 10);
   EXPECT_EQ(QELMemMgr_GetActiveBytes(46), 34u);
   EXPECT_DEATH(QELMemMgr_Realloc(23, n, 20), "not found on realloc");
   QELMemMgr_Free(46, n);
}

TEST_F(QELMemMgrTest, CallocAndStringCopies)
{
   // The product does not fit in size_t, so the request must fail instead of returning a block of
   // a wrapped size.
   EXPECT_EQ(QELMemMgr_TryCalloc(46, SIZE_MAX / 2, 4), nullptr);
   uint8_t *z = (uint8_t *)QELMemMgr_Calloc(46, 10, 10);
   for (int i = 0; i < 100; i++) {
      ASSERT_EQ(z[i], 0);
   }
   QELMemMgr_Free(46, z);
   char *s = QELMemMgr_StrndupN(46, "abcdef", 3);
   EXPECT_STREQ(s, "abc");
   QELMemMgr_Free(46, s);
   EXPECT_EQ(QELMemMgr_Strdup(46, nullptr), nullptr);
   EXPECT_STREQ(QELMemMgr_KindName(90), "SVGADXShaderText");
   EXPECT_STREQ(QELMemMgr_KindName(91), "Unknown");
}

TEST_F(QELMemMgrTest, ReservationDetachesAndReattachesTheKind)
{
   uint64_t parentLimit = QELMemMgr_GetLimit(QELMemKind_GLRenderer);
   // Reserving takes the child's 1 GiB out of the parent's limit up front; in return the child's
   // allocations are no longer charged to the parent.
   QELMemMgr_ReservePool(QELMemKind_GLTransient, true);
   EXPECT_EQ(QELMemMgr_GetLimit(QELMemKind_GLRenderer), parentLimit - (1ull << 30));
   void *p = QELMemMgr_Alloc(QELMemKind_GLTransient, 100);
   EXPECT_EQ(QELMemMgr_GetActiveBytes(QELMemKind_GLRenderer), 0u);
   QELMemMgr_Free(QELMemKind_GLTransient, p);
   QELMemMgr_ReservePool(QELMemKind_GLTransient, false);
   // Ending the reservation gives the parent its full limit back, and the next allocation is
   // charged to it again.
   EXPECT_EQ(QELMemMgr_GetLimit(QELMemKind_GLRenderer), parentLimit);
   p = QELMemMgr_Alloc(QELMemKind_GLTransient, 100);
   EXPECT_GT(QELMemMgr_GetActiveBytes(QELMemKind_GLRenderer), 0u);
   QELMemMgr_Free(QELMemKind_GLTransient, p);
}

TEST_F(QELMemMgrTest, ReservingWithoutRoomPanicsAfterTheTable)
{
   // The log goes to stderr because that is what the death check matches. The sum 2200000000 +
   // 0x46000000 (1174405120) is 3374405120, above the limit 0xc0000000 (3221225472).
   EXPECT_DEATH(
      {
         nvltest::LogLines::Install();
         Log_SetStderrLevel(0, LOGLEVEL_INFO);
         /* Fill kind 8 so that it cannot take kind 47's whole limit. */
         void *big = QELMemMgr_TryAlloc(QELMemKind_SWRenderer, 2200000000u);
         if (big == NULL) {
            // Dying without the expected text fails the match, so a refused set-up allocation
            // cannot pass for the panic under test.
            abort();
         }
         QELMemMgr_ReservePool(QELMemKind_GLRenderer, true);
      },
      "QELMemMgr childPool\\(3D\\) of pool\\(3D\\) request size 0x46000000 would exceed pool "
      "limit of 0xc0000000(.|\n)*QEL-MEMMGR: pool:.*active(.|\n)*QEL-MEMMGR: Unable to reserve "
      "pool GLRenderer:47 up-front.");
}

} // namespace

namespace {

TEST_F(QELMemMgrTest, UsageLogShowsKindsThatMovedByTheDelta)
{
   nvltest::LogLines *log = nvltest::LogLines::Install();
   QELMemMgr_LogUsage(NULL);   /* the first table shows every limit */
   EXPECT_TRUE(log->Has("QEL-MEMMGR: pool: VNC "));
   // The first table contains a VNC row, so the captured lines must go before the check below that
   // no such row appears.
   log->lines.clear();
   // Charged as 5242880 + 24 = 5242904 bytes, the figure expected in both the active and the peak
   // column.
   void *big = QELMemMgr_Alloc(46, 5 << 20);      /* SWBCursor, limit 16 MiB */
   void *small = QELMemMgr_Alloc(23, 100);        /* VNC: below the delta */
   QELMemMgr_LogUsage(NULL);
   EXPECT_TRUE(log->Has("QEL-MEMMGR: pool:                                         active"));
   EXPECT_TRUE(log->Has("QEL-MEMMGR: pool: SWBCursor                     5242904(  5.0MB),    5242904(  5.0MB),   16777216(  16.0MB),          1\n"));
   EXPECT_FALSE(log->Has("QEL-MEMMGR: pool: VNC "));
   EXPECT_TRUE(log->Has("QEL-MEMMGR: Totals: totalSize=5243004 (5.0MB) totalMax=5243004 (5.0MB)\n"));
   /* Nothing moved since: no table. */
   size_t lines = log->lines.size();
   // The previous call became the new baseline, so the line count must stay as it was.
   QELMemMgr_LogUsage(NULL);
   EXPECT_EQ(log->lines.size(), lines);
   QELMemMgr_Free(46, big);
   QELMemMgr_Free(23, small);
   Log_Exit();
}

} // namespace
