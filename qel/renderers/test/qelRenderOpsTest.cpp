/*
 * The render-ops layer with the CPU renderer: installation and its page
 * protection, the guard table, ids and the surface table, map flags,
 * fences, and the generic operations against direct raster references.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <vector>

#include "poll.h"
#include "pollDefault.h"
#include "qel.h"
#include "qelLock.h"
#include "qelPoll.h"
#include "qelMemMgr.h"
#include "blit.h"
#include "raster.h"
#include "renderOps.h"

namespace {

// The fixture brings up the poll, lock and memory layers under the render-ops state for each test
// and takes them down in reverse order. Tests share the global renderOpsState, so a test that
// leaves the renderer running or surfaces defined relies on TearDown to release them.
class RenderOpsTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      PollDefaultOptions options = { true, NULL, NULL };
      PollDefault_Init(&options);
      QELLock_Init();
      QELPoll_Init();
      QELMemMgr_Init();
      // Two tests overwrite this option, so it is set again for each test rather than once for the
      // program.
      qelGlobals.config.qel_allowApplyColorKeyFallbackMultimap = true;
      QELRenderOps_PowerOn();
   }
   void TearDown() override
   {
      // Surfaces are destroyed while the renderer still runs, then the renderer stops, and the
      // installed table is cleared last. Tests that install a table without StartRenderer clear
      // the flag or the table themselves, so that StopRenderer isn't called for a renderer that
      // was not started.
      if (renderOpsState.rendererActive) {
         for (uint32_t sid = 0; sid < renderOpsState.surfaceUsed; sid++) {
            // The loop covers the opened part of the table, where entries can be unused. Format 0
            // marks such an entry, and the block check passes over a surface that has no memory in
            // the CPU renderer.
            if (renderOpsState.surfaces[sid].format != 0 && QELBasicOps_SurfaceBlock(sid)) {
               QELRenderOps_DestroySurface(&qelBasicOps, sid);
            }
         }
         qelBasicOps.StopRenderer();
         QELRenderOps_Clear();
      }
      QELRenderOps_PowerOff();
      QELMemMgr_Exit();
      // The poll loop gets three turns after the render layer and memory manager are gone but
      // before the poll and lock layers close.
      for (int i = 0; i < 3; i++) {
         Poll_RunLoop(false, NULL, 0, 1000);
      }
      QELPoll_Exit();
      QELLock_Exit();
      Poll_Shutdown();
   }
   // Installs the CPU table, starts the renderer and then computes the feature mask, which is
   // derived from the installed table's HasFeature.
   void StartCpu()
   {
      RenderOpsCaps caps;
      QELRenderOps_Set(&qelBasicOps);
      // A failed ASSERT in a helper returns from the helper only; the test that called StartCpu
      // would still run on.
      ASSERT_TRUE(qelBasicOps.StartRenderer(&caps));
      EXPECT_EQ(caps.maxTextureSize, 32768u);
      QELRenderOps_UpdateFeatureFlags();
   }
   // Defines a surface through the given table and returns its id. Width goes in the low 32 bits
   // of the size and height in the high 32 bits, so 100 by 10 becomes 0x0000000A00000064. The 1
   // after the size is the depth.
   uint32_t Define(uint32_t format, uint32_t w, uint32_t h, uint32_t mips = 1,
                   const RenderOps *ops = &qelBasicOps)
   {
      return QELRenderOps_DefineSurface(ops, 0x28, 0, 2, 6, 0, format, mips, 1, 0, 0,
                                        (uint64_t)w | ((uint64_t)h << 32), 1, 1, 0);
   }
   // Returns the start of the surface's block in the CPU renderer. Level 0 rows are packed there,
   // so for a 32-bit format pixel (x, y) is at index y * width + x. The pointer is good only until
   // the surface is destroyed.
   uint32_t *Pixels(uint32_t sid) { return (uint32_t *)QELBasicOps_SurfaceBlock(sid); }
};

/* A table that records what reaches MapImage and counts maps, over the CPU renderer. */
std::vector<uint32_t> seenFlags;
// Both vectors are globals that outlive a test, so a test clears the one it reads just before the
// call it measures.
std::vector<uint32_t> seenSids;
// Notes the flags and id as they arrive at the renderer, after the render-ops layer has adjusted
// them, then passes the request on so that the mapping is real.
void *RecordingMap(RenderOpsMappedImage *m)
{
   seenFlags.push_back(m->flags);
   seenSids.push_back(m->image.sid);
   return qelBasicOps.MapImage(m);
}
// Only MapImage differs from the CPU table. Surfaces defined through the copy therefore live in
// the CPU renderer, and Pixels and TearDown work on them as usual.
RenderOps
RecordingOps()
{
   RenderOps t = qelBasicOps;
   t.MapImage = RecordingMap;
   return t;
}

TEST_F(RenderOpsTest, PowerOnLeavesNoTableAndAnEmptySurfaceTable)
{
   for (uint32_t i = 0; i < RENDEROPS_NUM_SLOTS; i++) {
      EXPECT_EQ(RenderOps_Slot(&renderOpsState.installed, i), nullptr) << i;
      EXPECT_EQ(RenderOps_Slot(&renderOpsState.second, i), nullptr) << i;
   }
   EXPECT_EQ(renderOpsState.source, nullptr);
   EXPECT_EQ(renderOpsState.featureMask, 0u);
   EXPECT_EQ(renderOpsState.surfaceCapacity, 162521u);
   EXPECT_EQ(renderOpsState.surfaceUsed, 0u);
   // The bound is the capacity times 64 bytes: 162521 * 64 = 10401344. The table is thus charged
   // to the memory manager at power-on, before any surface exists.
   EXPECT_EQ(QELMemMgr_GetActiveBytes(QELMemKind_RenderOps) >= 10401344u, true);
}

TEST_F(RenderOpsTest, FeatureMaskFollowsHasFeature)
{
   StartCpu();
   // 0x2005 is bits 0, 2 and 13. Bits 0 and 2 come from HasFeature; bit 13 doesn't, since it
   // survives below when that slot is null.
   EXPECT_EQ(renderOpsState.featureMask, 0x2005u);
   RenderOps noFeature = qelBasicOps;
   noFeature.HasFeature = nullptr;
   // Installs a different table over the current one with no clear between them. The mask keeps
   // its old value until QELRenderOps_UpdateFeatureFlags runs, so the two calls belong together.
   QELRenderOps_Set(&noFeature);
   QELRenderOps_UpdateFeatureFlags();
   EXPECT_EQ(renderOpsState.featureMask, 0x2000u);
   QELRenderOps_Set(&qelBasicOps);
   QELRenderOps_Set(&qelBasicOps);   /* the same table twice is accepted */
   QELRenderOps_Clear();
   QELRenderOps_UpdateFeatureFlags();
   EXPECT_EQ(renderOpsState.featureMask, 0u);
   // Called on qelBasicOps directly, because the installed copy has just been cleared.
   qelBasicOps.StopRenderer();
}

TEST_F(RenderOpsTest, WriteIntoTheInstalledPageFaults)
{
   QELRenderOps_Set(&qelBasicOps);
   // The write runs in a child process, so the parent goes on after the fault. KilledBySignal
   // needs the signal's default action, because a handler that exits by itself would give an exit
   // code instead.
   EXPECT_EXIT(
      {
         signal(SIGSEGV, SIG_DFL);   /* the fault itself, not the sanitizer's report */
         RenderOpsAnyFn *slots = (RenderOpsAnyFn *)(void *)&renderOpsState.installed;
         slots[5] = nullptr;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
   // StartRenderer was not called here, so the flag is dropped to keep TearDown from calling
   // StopRenderer. This write succeeds with the table still installed, which shows that the flag
   // lies outside the protected page.
   renderOpsState.rendererActive = false;
}

// Guard mode swaps the installed table for functions that end the program and holds the real table
// in the second copy. Leaving guard mode must bring the real table back byte for byte.
TEST_F(RenderOpsTest, GuardModeEndsEveryCallButSlot12AndKeepsTheSecondCopy)
{
   QELRenderOps_Set(&qelBasicOps);
   QELRenderOps_SetGuardMode(true);
   EXPECT_EQ(memcmp(&renderOpsState.second, &qelBasicOps, sizeof(RenderOps)), 0);
   const RenderOps *g = &renderOpsState.installed;
   // These three slots stay null even in the guard table, so a caller that tests them for null
   // sees them as absent.
   for (uint32_t i : { 7u, 31u, 32u }) {
      EXPECT_EQ(RenderOps_Slot(g, i), nullptr) << i;
   }
   for (uint32_t i = 0; i < RENDEROPS_NUM_SLOTS; i++) {
      if (i != 7 && i != 31 && i != 32) {
         EXPECT_NE(RenderOps_Slot(g, i), nullptr) << i;
      }
   }
   RenderOpsImageId img = { 0, 0, 0 };
   g->FillSurfaceOnes(&img);   /* does nothing */
   // The pattern accepts the source path with or without its extension and any line number, so
   // edits that move the check don't break the test. Each call dies in its own child process and
   // leaves the parent's guard table in place.
   EXPECT_DEATH(g->StartRenderer(nullptr), "NOT_IMPLEMENTED qel/renderers/qelRenderRecord(\\.cpp)?:[0-9]+");
   EXPECT_DEATH(g->HasFeature(0), "VERIFY qel/renderers/qelRenderRecord(\\.cpp)?:[0-9]+");
   EXPECT_DEATH(g->CreateFence(), "VERIFY qel/renderers/qelRenderRecord(\\.cpp)?:[0-9]+");
   EXPECT_DEATH(RenderOps_Slot(g, 121)(), "VERIFY qel/renderers/qelRenderRecord(\\.cpp)?:[0-9]+");
   QELRenderOps_SetGuardMode(false);
   EXPECT_EQ(memcmp(&renderOpsState.installed, &qelBasicOps, sizeof(RenderOps)), 0);
   renderOpsState.rendererActive = false;
}

// Checks that ids come out in sequence, and that the surface table and the id bitmap grow
// separately when the 257th surface is defined.
TEST_F(RenderOpsTest, IdsAreCyclicAndTheTableGrowsInSteps)
{
   StartCpu();
   for (uint32_t i = 0; i < 256; i++) {
      ASSERT_EQ(Define(SVGA3D_X8R8G8B8, 1, 1), i);
   }
   EXPECT_EQ(renderOpsState.surfaceUsed, 256u);
   EXPECT_EQ(Define(SVGA3D_X8R8G8B8, 1, 1), 256u);
   // surfaceUsed is the number of opened table entries, not of live surfaces: one more definition
   // moves it from 256 to 1024, while the id bitmap goes only to 512 bits. Code that walks the
   // table must therefore skip entries whose format is 0.
   EXPECT_EQ(renderOpsState.surfaceUsed, 1024u);
   EXPECT_EQ(renderOpsState.surfaceIds.bits->numBits, 512u);
   QELRenderOps_DestroySurface(&qelBasicOps, 5);
   // Id 5 is free, but the search continues after the last id given out, so the next one is 257.
   EXPECT_EQ(Define(SVGA3D_X8R8G8B8, 1, 1), 257u);
   // 258 surfaces were defined and one destroyed, which leaves 257 live.
   EXPECT_EQ(renderOpsState.typeCounts[0], 257u);
}

// A stale id is less likely to name a new surface this way: after ids 0 to 9, freeing 5 still
// gives 10 next.
TEST_F(RenderOpsTest, FreedIdIsNotReusedBeforeTheSearchWraps)
{
   StartCpu();
   for (uint32_t i = 0; i < 10; i++) {
      Define(SVGA3D_X8R8G8B8, 1, 1);
   }
   QELRenderOps_DestroySurface(&qelBasicOps, 5);
   EXPECT_EQ(Define(SVGA3D_X8R8G8B8, 1, 1), 10u);
}

// Uses an allocator of its own, so the small limit doesn't touch the surface table. With a limit
// of 6, ids 0 to 5 succeed and the seventh request ends the program.
TEST_F(RenderOpsTest, ExhaustedIdsEndTheProgram)
{
   RenderOpsIdAllocator ids;
   ASSERT_TRUE(QELRenderOps_IdAllocatorInit(&ids, 4, 6));
   for (uint32_t i = 0; i < 6; i++) {
      EXPECT_EQ(QELRenderOps_AllocSurfaceId(&ids), i);
   }
   EXPECT_DEATH(QELRenderOps_AllocSurfaceId(&ids),
                "QELRenderOps: Unable to assign new ID: reached maxSize=6");
   // The fatal request ran in a child process, so the parent's allocator still holds its six ids
   // and can be destroyed normally.
   QELRenderOps_IdAllocatorDestroy(&ids);
}

// Maps whole levels and checks both the flags passed on to the renderer and the box filled in for
// the caller. In the rows, 1 is read, 2 is write, 4 is the fence wait and 8 is discard.
TEST_F(RenderOpsTest, MapFlagsAndWholeImageBoxes)
{
   StartCpu();
   RenderOps rec = RecordingOps();
   // Eight levels make mips 0 to 7 valid. A level's width is the base width shifted right by the
   // mip, with a floor of 1: 100 >> 3 = 12, and 100 >> 7 = 0 becomes 1.
   uint32_t sid = Define(SVGA3D_X8R8G8B8, 100, 1, 8, &rec);
   struct {
      const char *what;
      uint32_t flags, mip, expectFlags, w;
   } rows[] = {
      { "write alone also reads", 2, 0, 3, 100 },
      { "write with discard is unchanged", 0xA, 0, 0xA, 100 },
      { "write with fence wait drops the wait", 6, 0, 3, 100 },
      { "mip 3 of 100 wide is 12", 1, 3, 1, 12 },
      { "mip 7 is one pixel", 1, 7, 1, 1 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      seenFlags.clear();
      RenderOpsImageId img = { sid, 0, r.mip };
      RenderOpsMappedImage m;
      // Write without discard gains the read flag, because pixels the caller leaves alone must
      // keep their contents. Hence 2 arrives as 3, and 6 loses its wait and also arrives as 3,
      // while 0xA passes through.
      ASSERT_NE(QELRenderOps_MapImage(&rec, &img, r.flags, &m), nullptr);
      ASSERT_EQ(seenFlags.size(), 1u);
      EXPECT_EQ(seenFlags[0], r.expectFlags);
      EXPECT_EQ(m.box.w, r.w);
      EXPECT_EQ(m.box.h, 1u);
      EXPECT_EQ(m.box.d, 1u);
      EXPECT_EQ(m.info.size.width, r.w);
      EXPECT_EQ(m.info.data, Pixels(sid));   /* one block: mips do not move it */
      QELRenderOps_UnmapImage(&rec, &m);
   }
}

TEST_F(RenderOpsTest, MappingABoxPointsIntoTheBlock)
{
   StartCpu();
   uint32_t sid = Define(SVGA3D_X8R8G8B8, 100, 10);
   RenderOpsImageId img = { sid, 0, 0 };
   SVGA3dBox box = { 3, 2, 0, 4, 4, 1 };
   RenderOpsMappedImage m;
   // A row is 100 * 4 = 400 bytes, so the box at (3, 2) starts at 2 * 400 + 3 * 4 = 812. No table
   // is passed in; the call works through the installed one.
   EXPECT_EQ(QELRenderOps_MapRegion(&img, &box, 1, &m), (uint8_t *)Pixels(sid) + 812);
   EXPECT_EQ(renderOpsState.outstandingMaps, 1);
   // The unmap clears the data pointer, so a late use of the mapping meets null instead of the
   // block, and it balances the count of outstanding maps.
   QELRenderOps_UnmapRegion(&m);
   EXPECT_EQ(m.info.data, nullptr);
   EXPECT_EQ(renderOpsState.outstandingMaps, 0);
}

// Measures the memory kind that holds surface blocks before and after one definition, so
// allocations already charged to it don't matter.
TEST_F(RenderOpsTest, FiveLevelSurfaceStoresLevelZeroOnly)
{
   StartCpu();
   uint64_t before = QELMemMgr_GetCount(38);
   uint64_t bytes = QELMemMgr_GetActiveBytes(38);
   uint32_t sid = Define(SVGA3D_X8R8G8B8, 64, 64, 5);
   EXPECT_EQ(QELMemMgr_GetCount(38), before + 1);
   uint64_t grew = QELMemMgr_GetActiveBytes(38) - bytes;
   // Level 0 takes 64 * 64 * 4 = 16384 bytes, and up to 4095 more are tolerated for allocation
   // overhead. Level 1 alone would add 32 * 32 * 4 = 4096 and fail the upper bound.
   EXPECT_GE(grew, 64u * 64 * 4);
   EXPECT_LT(grew, 64u * 64 * 4 + 64 * 64);   /* no room for levels 1-4 */
   EXPECT_STREQ(QELMemMgr_KindName(38), "HostedSurface");
   QELRenderOps_DestroySurface(&qelBasicOps, sid);
}

// The fence callbacks are plain function pointers without a context argument, so the count has to
// be a global.
uint32_t waits;
void CountingWait(uint64_t) { waits++; }
// With a poll that always says no, a fence can count as passed only through a wait.
bool NeverDone(uint64_t) { return false; }

// The ring holds 256 outstanding fences. Issuing the 257th must first wait for the oldest, fence
// 1, to free its place.
TEST_F(RenderOpsTest, FenceRingRetiresTheOldestWhenFull)
{
   RenderOps slow = qelBasicOps;
   slow.WaitFence = CountingWait;
   slow.PollFence = NeverDone;
   QELRenderOps_Set(&slow);
   waits = 0;
   for (uint32_t i = 1; i <= 256; i++) {
      ASSERT_EQ(QELRenderOps_IssueFence(), i);
   }
   EXPECT_EQ(waits, 0u);
   EXPECT_FALSE(QELRenderOps_FencePassed(1));
   EXPECT_EQ(QELRenderOps_IssueFence(), 257u);
   EXPECT_EQ(waits, 1u);
   EXPECT_EQ(renderOpsState.fencesRetired, 1u);
   EXPECT_TRUE(QELRenderOps_FencePassed(1));
   // The last fence issued is 257, so waiting for 300 issues just one more, 258, and not every
   // number up to 300.
   QELRenderOps_WaitForFence(300);   /* beyond the last: issues one first */
   EXPECT_EQ(renderOpsState.lastFence, 258u);
   // The table is cleared while slow, a local of this test, still exists.
   QELRenderOps_Clear();
}

// Runs each operation on the surfaces and its raster equivalent on plain copies, then compares the
// whole destination. The steps build on each other's output, so their order matters and a mismatch
// stops the test at the step that caused it.
TEST_F(RenderOpsTest, CpuOperationsMatchDirectRasterCalls)
{
   StartCpu();
   const uint32_t W = 16, H = 8;
   uint32_t a = Define(SVGA3D_X8R8G8B8, W, H);
   uint32_t b = Define(SVGA3D_X8R8G8B8, W, H);
   for (uint32_t i = 0; i < W * H; i++) {
      // Here i stays below 128, so the second product never carries into the top byte, and that
      // byte equals i. Pixel 1 is 0x01010203. As no two pixels are alike, a copy from the wrong
      // place shows up.
      Pixels(a)[i] = 0x01000000u * (i & 0xFF) + 0x10203 * i;
      Pixels(b)[i] = 0xA5A5A5A5u ^ i;
   }
   // The references are copies taken before the first step. No step writes surface a, so src keeps
   // matching it to the end.
   std::vector<uint32_t> src(Pixels(a), Pixels(a) + W * H);
   std::vector<uint32_t> dst(Pixels(b), Pixels(b) + W * H);
   RenderOpsImageId ia = { a, 0, 0 }, ib = { b, 0, 0 };

   struct Step {
      const char *what;
      void (*run)(const RenderOpsImageId *, const RenderOpsImageId *);
      void (*ref)(uint32_t *s, uint32_t *d);
   };
   // A copy box lists the destination x, y, z, then the size, then the source x, y, z. The raster
   // calls take the source position before the destination, so the numbers appear swapped between
   // the two halves of a step. The pitch 64 is 16 pixels of 4 bytes.
   static const Step steps[] = {
      { "fill", [](const RenderOpsImageId *, const RenderOpsImageId *d) {
           RenderOpsArea area = { 2, 1, 5, 3 };
           qelBasicOps.ImageColorFill(d, 0x12345678, &area);
        }, [](uint32_t *, uint32_t *d) { Raster_FillRect(d, 64, 4, 0x12345678, 2, 1, 5, 3); } },
      { "copy between images", [](const RenderOpsImageId *s, const RenderOpsImageId *d) {
           SVGA3dCopyBox cb = { 4, 2, 0, 6, 5, 1, 1, 3, 0 };
           qelBasicOps.ImageCopy(s, d, &cb);
        }, [](uint32_t *s, uint32_t *d) { Raster_CopyRect(d, 64, s, 64, 4, 1, 3, 4, 2, 6, 5); } },
      { "copy clipped at the destination's right and bottom edges",
        [](const RenderOpsImageId *s, const RenderOpsImageId *d) {
           // The box ends at 12 + 8 = 20 and 5 + 6 = 11 on a 16 by 8 image, so only 4 by 3 pixels
           // are copied.
           SVGA3dCopyBox cb = { 12, 5, 0, 8, 6, 1, 0, 0, 0 };
           qelBasicOps.ImageCopy(s, d, &cb);
        }, [](uint32_t *s, uint32_t *d) { Raster_CopyRect(d, 64, s, 64, 4, 0, 0, 12, 5, 4, 3); } },
      { "copy clipped at the source's edges",
        [](const RenderOpsImageId *s, const RenderOpsImageId *d) {
           // On the source side 10 + 8 = 18 and 4 + 8 = 12 pass the edges, which leaves 6 by 4
           // pixels. The destination itself would have had room for the full box.
           SVGA3dCopyBox cb = { 0, 0, 0, 8, 8, 1, 10, 4, 0 };
           qelBasicOps.ImageCopy(s, d, &cb);
        }, [](uint32_t *s, uint32_t *d) { Raster_CopyRect(d, 64, s, 64, 4, 10, 4, 0, 0, 6, 4); } },
      { "overlapping copy within one image", [](const RenderOpsImageId *, const RenderOpsImageId *d) {
           SVGA3dCopyBox cb = { 3, 1, 0, 10, 6, 1, 1, 0, 0 };
           qelBasicOps.IntraSurfaceCopy(d, &cb);
        }, [](uint32_t *, uint32_t *d) {
           // The reference reads from a snapshot. The operation must therefore act as if the
           // source had been read completely before the first write, whatever direction it copies
           // in.
           std::vector<uint32_t> t(d, d + 128);
           Raster_CopyRect(d, 64, t.data(), 64, 4, 1, 0, 3, 1, 10, 6);
        } },
      { "AND blit", [](const RenderOpsImageId *s, const RenderOpsImageId *d) {
           SVGA3dCopyBox cb = { 0, 0, 0, 8, 4, 1, 2, 2, 0 };
           // The operation number differs between the layers: 3 here is raster operation 1, and in
           // the next step 5 is raster operation 6.
           qelBasicOps.ImageBitBlt(s, d, 3, &cb);
        }, [](uint32_t *s, uint32_t *d) { Raster_ROPCopyRect(d, 64, s, 64, 4, 2, 2, 1, 0, 0, 8, 4); } },
      { "XOR blit", [](const RenderOpsImageId *s, const RenderOpsImageId *d) {
           SVGA3dCopyBox cb = { 5, 3, 0, 8, 4, 1, 0, 0, 0 };
           qelBasicOps.ImageBitBlt(s, d, 5, &cb);
        }, [](uint32_t *s, uint32_t *d) { Raster_ROPCopyRect(d, 64, s, 64, 4, 0, 0, 6, 5, 3, 8, 4); } },
   };
   for (const Step &st : steps) {
      SCOPED_TRACE(st.what);
      st.run(&ia, &ib);
      st.ref(src.data(), dst.data());
      ASSERT_EQ(memcmp(Pixels(b), dst.data(), W * H * 4), 0);
   }

   /* Host image round trip, clipped boxes of the host side. */
   std::vector<uint32_t> host(8 * 8, 0);
   // The host image has a row pitch of 32 bytes, half the surface's 64, so mixing up the two
   // pitches would misplace every row after the first.
   SVGA3dSurfaceImage hi = { SVGA3D_X8R8G8B8, { 8, 8, 1 }, 32, 256, host.data() };
   SVGA3dCopyBox rb = { 1, 1, 0, 4, 3, 1, 6, 2, 0 };
   // In both transfers the box's first position refers to the side being written. Here that is the
   // host at (1, 1), filled from the surface at (6, 2); in the write below it is the surface at
   // (10, 4).
   qelBasicOps.ReadImage(&ia, &hi, &rb);
   for (uint32_t y = 0; y < 3; y++) {
      for (uint32_t x = 0; x < 4; x++) {
         EXPECT_EQ(host[(1 + y) * 8 + 1 + x], src[(2 + y) * W + 6 + x]);
      }
   }
   SVGA3dCopyBox wb = { 10, 4, 0, 4, 3, 1, 1, 1, 0 };
   qelBasicOps.WriteImage(&hi, &ib, 0, &wb);
   Raster_CopyRect(dst.data(), 64, host.data(), 32, 4, 1, 1, 10, 4, 4, 3);
   EXPECT_EQ(memcmp(Pixels(b), dst.data(), W * H * 4), 0);

   SVGA3dCopyBox one = { 0, 0, 0, 1, 1, 1, 0, 0, 0 };
   // Operation 6 has no case in the CPU renderer and ends the program instead of being ignored.
   EXPECT_DEATH(qelBasicOps.ImageBitBlt(&ia, &ib, 6, &one),
      "NOT_REACHED qel/renderers/qelBasicOps(\\.cpp)?:[0-9]+");
}

// An X8 source has no meaningful alpha, so its top byte must not reach a format that uses one.
// Source pixel 0x10203040 has to arrive as 0xFF203040, while from an A8 source it arrives
// unchanged.
TEST_F(RenderOpsTest, StretchIntoAlphaFormatSetsAlpha)
{
   StartCpu();
   struct {
      const char *what;
      uint32_t srcFormat;
      bool alpha255;
   } rows[] = {
      { "X8R8G8B8 into A8R8G8B8 gives alpha 255", SVGA3D_X8R8G8B8, true },
      { "A8R8G8B8 into A8R8G8B8 keeps the scaled alpha", SVGA3D_A8R8G8B8, false },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      uint32_t s = Define(r.srcFormat, 4, 4);
      uint32_t d = Define(SVGA3D_A8R8G8B8, 8, 8);
      for (uint32_t i = 0; i < 16; i++) {
         Pixels(s)[i] = 0x10203040u + i;
      }
      memset(Pixels(d), 0, 256);
      RenderOpsImageId is = { s, 0, 0 }, id = { d, 0, 0 };
      Rect sr = { 0, 0, 4, 4 }, dr = { 0, 0, 8, 8 };
      qelBasicOps.ImageStretchBlt(&is, &id, &sr, &dr, 0);
      std::vector<uint32_t> ref(64, 0);
      // The reference uses nearest sampling, which is what filter 0 selects above. Scaling 4 by 4
      // to 8 by 8 repeats each source pixel in a 2 by 2 block.
      Raster_ScaleRect(ref.data(), 32, &dr, &dr, Pixels(s), 16, &sr, RASTER_SCALE_NEAREST);
      for (uint32_t i = 0; i < 64; i++) {
         uint32_t want = r.alpha255 ? (ref[i] | 0xFF000000u) : ref[i];
         ASSERT_EQ(Pixels(d)[i], want) << i;
      }
   }
}

TEST_F(RenderOpsTest, PaletteBltChunksRowsUnlessOnePassIsAllowed)
{
   StartCpu();
   RenderOps rec = RecordingOps();
   // The rows are 20000 pixels wide so that one row doesn't fit a single piece when the blit is
   // chunked.
   uint32_t idx = Define(SVGA3D_P8, 20000, 2, 1, &rec);
   uint32_t pal = Define(SVGA3D_X8R8G8B8, 256, 1, 1, &rec);
   uint32_t dst = Define(SVGA3D_X8R8G8B8, 20000, 2, 1, &rec);
   uint8_t *ip = (uint8_t *)QELBasicOps_SurfaceBlock(idx);
   for (uint32_t i = 0; i < 40000; i++) {
      // 7 is odd, so i * 7 modulo 256 runs through all 256 palette entries before it repeats.
      ip[i] = (uint8_t)(i * 7);
   }
   for (uint32_t i = 0; i < 256; i++) {
      Pixels(pal)[i] = 0xFF000000u | i * 0x10101;
   }
   RenderOpsImageId is = { idx, 0, 0 }, ip2 = { pal, 0, 0 }, id = { dst, 0, 0 };
   RenderOpsPaletteBlt blt = { 0, 0, 20000, 2, 0, 0 };
   struct {
      const char *what;
      bool allow;
      // The chunked path maps the palette once, then source and destination for each piece: 1 + 2
      // rows * 2 pieces * 2 maps = 9. The single pass maps each of the three surfaces once.
      size_t maps;
   } rows[] = {
      { "chunked: palette, then two pieces of two maps per row", false, 1 + 2 * 2 * 2 },
      { "one pass with feature bit 0", true, 3 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      // The option named for the colour key also steers the palette blit. Feature bit 0 is already
      // set by the CPU renderer, so this option alone decides between the paths here.
      qelGlobals.config.qel_allowApplyColorKeyFallbackMultimap = r.allow;
      memset(Pixels(dst), 0, 160000);
      seenSids.clear();
      QELRenderOps_GenericPaletteBlt(&rec, &is, &ip2, &id, &blt);
      EXPECT_EQ(seenSids.size(), r.maps);
      for (uint32_t i = 0; i < 40000; i++) {
         ASSERT_EQ(Pixels(dst)[i], Pixels(pal)[ip[i]]) << i;
      }
   }
}

// The key surface is read at the destination's coordinates, while the source is read from the
// given point onward. Both paths must give the same pixels.
TEST_F(RenderOpsTest, ColorKeyCopiesWhereTheKeyMatches)
{
   StartCpu();
   for (bool onePass : { false, true }) {
      SCOPED_TRACE(onePass ? "one pass" : "chunked");
      qelGlobals.config.qel_allowApplyColorKeyFallbackMultimap = onePass;
      uint32_t dst = Define(SVGA3D_X8R8G8B8, 8, 4);
      uint32_t key = Define(SVGA3D_X8R8G8B8, 8, 4);
      uint32_t src = Define(SVGA3D_X8R8G8B8, 8, 4);
      for (uint32_t i = 0; i < 32; i++) {
         Pixels(dst)[i] = 0;
         Pixels(key)[i] = (i % 3 == 0) ? 0x00ABCDEF : 0x1;
         Pixels(src)[i] = 0x1000 + i;
      }
      RenderOpsImageId d = { dst, 0, 0 }, k = { key, 0, 0 }, s = { src, 0, 0 };
      RenderOpsPoint pt = { 1, 0 };
      Rect r = { 2, 1, 6, 3 };
      qelBasicOps.ApplyColorKey(&d, &k, &s, 0xABCDEF, &pt, &r);
      for (uint32_t y = 0; y < 4; y++) {
         for (uint32_t x = 0; x < 8; x++) {
            bool in = x >= 2 && x < 6 && y >= 1 && y < 3 && (y * 8 + x) % 3 == 0;
            // Destination (4, 1) is index 12, a multiple of 3, so its key matches. It takes source
            // pixel (4 - 2 + 1, 1 - 1 + 0) = (3, 0), which is 0x1003. Pixels with another key, or
            // outside the rectangle, keep their 0.
            uint32_t want = in ? 0x1000 + (y - 1) * 8 + (x - 2) + 1 : 0;
            EXPECT_EQ(Pixels(dst)[y * 8 + x], want) << x << "," << y;
         }
      }
   }
}

TEST_F(RenderOpsTest, FillOnesAndAlphaBlend)
{
   StartCpu();
   uint32_t s = Define(SVGA3D_A8R8G8B8, 4, 4);
   RenderOpsImageId is = { s, 0, 0 };
   qelBasicOps.FillSurfaceOnes(&is);
   for (uint32_t i = 0; i < 16; i++) {
      EXPECT_EQ(Pixels(s)[i], 0xFFFFFFFFu);
   }
   uint32_t d = Define(SVGA3D_X8R8G8B8, 4, 4);
   for (uint32_t i = 0; i < 16; i++) {
      // Alpha is either 0 or 255, so each result is exactly one of the two inputs and no rounding
      // enters the comparison.
      Pixels(s)[i] = (i % 2) ? 0xFF00FF00u : 0x00000000u;
      Pixels(d)[i] = 0xFF0000FFu;
   }
   RenderOpsImageId id = { d, 0, 0 };
   SVGA3dBox box = { 0, 0, 0, 4, 4, 1 };
   qelBasicOps.ImageAlphaBlend(&is, &id, &box, &box);
   for (uint32_t i = 0; i < 16; i++) {
      // The top byte of an X8 destination carries no meaning, so it is masked off.
      EXPECT_EQ(Pixels(d)[i] & 0xFFFFFF, (i % 2) ? 0x00FF00u : 0x0000FFu) << i;
   }
}

// Format -14 writes a list of rectangles, 16 bytes each, and falls back to one bounding rectangle
// when the list doesn't fit. Format -13 writes a bitmap with one bit per 8 by 8 tile.
TEST_F(RenderOpsTest, ChangeMapFormats)
{
   StartCpu();
   uint32_t s = Define(SVGA3D_X8R8G8B8, 100, 20);
   RenderOpsImageId is = { s, 0, 0 }, none = { (uint32_t)-1, 0, 0 };
   std::vector<uint32_t> host(100 * 20);
   struct {
      const char *what;
      int32_t format;
      std::vector<Rect> rects;
      uint32_t outSize;
      uint32_t written;
   } rows[] = {
      { "one rectangle writes 16 bytes", -14, { { 0, 0, 4, 4 } }, 64, 16 },
      { "three rectangles into 32 bytes write the bounding box", -14,
        { { 0, 0, 2, 2 }, { 10, 5, 12, 7 }, { 50, 10, 52, 12 } }, 32, 16 },
      { "three rectangles into 48 bytes write all", -14,
        { { 0, 0, 2, 2 }, { 10, 5, 12, 7 }, { 50, 10, 52, 12 } }, 48, 48 },
      { "empty region writes nothing", -14, {}, 48, 0 },
      { "tiles of (0,0,9,1)", -13, { { 0, 0, 9, 1 } }, 64, 2 * 3 },
      { "empty region zeroes the whole tile buffer", -13, {}, 64, 64 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      Region rgn;
      Region_Init(&rgn);
      for (const Rect &x : r.rects) {
         Region_UnionRect(&rgn, &x);
      }
      uint8_t out[64];
      // The filler and the odd starting count below make bytes or a count that the call failed to
      // set stand out.
      memset(out, 0xEE, sizeof out);
      // The format is passed by pointer, so the call gets a copy and the table row stays as it is.
      int32_t fmt = r.format;
      uint32_t written = 99;
      qelBasicOps.GetChangeMap(&none, &is, &rgn, &fmt, out, r.outSize, &written, host.data(),
                               0, 400);
      EXPECT_EQ(written, r.written);
      if (r.format == -13 && !r.rects.empty()) {
         EXPECT_EQ(out[0], 0x03);   /* tiles 0 and 1 of row 0 */
         EXPECT_EQ(out[2], 0x00);   /* row 1 */
      }
      // Three rectangles need 48 bytes but only 32 are offered, so the output is their union, (0,
      // 0, 52, 12).
      if (r.format == -14 && r.written == 16 && r.rects.size() == 3) {
         int32_t v[4];
         memcpy(v, out, 16);
         EXPECT_EQ(v[0], 0);
         EXPECT_EQ(v[2], 52);
         EXPECT_EQ(v[3], 12);
      }
      Region_Uninit(&rgn);
   }
}

// Follows shadow index 3 through its life. The shadow is an ordinary entry in the surface table,
// reached by index, and -1 in its slot means that no surface is attached.
TEST_F(RenderOpsTest, ShadowSurfacesDefineMapAndDestroyThroughTheTable)
{
   StartCpu();
   uint32_t src = Define(SVGA3D_X8R8G8B8, 8, 8);
   uint32_t sid = QELRenderOps_DefineShadowSurface(&qelBasicOps, 3, src, QELTYPE_3D_INTERNAL);
   const RenderOpsSurface *s = QELRenderOps_GetSurface(sid);
   EXPECT_EQ(s->usage, 7u);
   EXPECT_EQ(s->bindFlags, 0u);
   EXPECT_EQ(s->qelType, 13u);
   EXPECT_EQ(QELRenderOps_GetShadow(3)->sid, (int32_t)sid);
   RenderOpsMappedImage m;
   memset(&m, 0, sizeof m);
   // The caller names the shadow by index and leaves the rest of the record zero. The index must
   // still be there after the map, because the unmap receives the same record.
   m.shadowIndex = 3;
   EXPECT_EQ(QELRenderOps_MapShadowSurface(&qelBasicOps, &m), QELBasicOps_SurfaceBlock(sid));
   EXPECT_EQ(m.shadowIndex, 3);
   EXPECT_EQ(renderOpsState.outstandingMaps, 1);
   QELRenderOps_UnmapShadowSurface(&qelBasicOps, &m);
   EXPECT_EQ(renderOpsState.outstandingMaps, 0);
   QELRenderOps_DestroyShadowSurface(&qelBasicOps, 3);
   EXPECT_EQ(QELRenderOps_GetShadow(3)->sid, -1);
}

TEST_F(RenderOpsTest, ZeroSurfaceClearsTheBlock)
{
   StartCpu();
   uint32_t sid = Define(SVGA3D_X8R8G8B8, 8, 8, 3);
   memset(Pixels(sid), 0xAB, 256);
   qelBasicOps.ZeroSurface(sid);
   for (uint32_t i = 0; i < 64; i++) {
      ASSERT_EQ(Pixels(sid)[i], 0u) << i;
   }
}

// The source file in each message tells which layer stops the call: a sixth argument of 16 gets
// through the render-ops layer and fails in the CPU renderer, while 17 is refused before the
// renderer is reached.
TEST_F(RenderOpsTest, CpuRendererFatalArguments)
{
   StartCpu();
   EXPECT_DEATH(qelBasicOps.HasFeature(12), "NOT_REACHED qel/renderers/qelBasicOps(\\.cpp)?:[0-9]+");
   EXPECT_DEATH(QELRenderOps_DefineSurface(&qelBasicOps, 0, 0, 2, 0, 16, SVGA3D_X8R8G8B8, 1, 1,
                                           0, 0, 1 | (1ull << 32), 1, 1, 0),
                "VERIFY qel/renderers/qelBasicOps(\\.cpp)?:[0-9]+");
   EXPECT_DEATH(QELRenderOps_DefineSurface(&qelBasicOps, 0, 0, 2, 0, 17, SVGA3D_X8R8G8B8, 1, 1,
                                           0, 0, 1 | (1ull << 32), 1, 1, 0),
                "NOT_REACHED qel/renderers/qelRenderOps(\\.cpp)?:[0-9]+");
}

// Needs no fixture, as the conversion works on plain records. The initialisers are positional, so
// a field moved within RenderOpsCaps would change the meaning of these rows.
TEST(RenderCapsTest, CapsRecordConvertsByPosition)
{
   struct {
      const char *what;
      RenderOpsCaps caps;
      bool roundUp;
      uint32_t pointSize, bc67Level, maxSamples;
      uint8_t sm5, gl43;
   } rows[] = {
      { "fraction truncated", { 1, 1.5f, 8192, 256, 16, 1, 1, 15, 1, 0, 1, 1, 1, 1, 1, 8, 1 },
        false, 1, 0, 8, 0, 0 },
      { "fraction rounded up", { 1, 1.25f, 8192, 256, 16, 1, 1, 15, 1, 0, 1, 1, 1, 1, 1, 8, 1 },
        true, 2, 0, 8, 0, 0 },
      { "second level follows capByte4", { 1, 64.0f, 16384, 2048, 16, 1, 1, 14, 1, 1, 1, 1, 1,
                                            1, 1, 4, 1 },
        true, 64, 9, 4, 1, 1 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      SVGA3dCapsDesc d;
      QELRenderCaps_ToCapsDesc(&d, &r.caps, r.roundUp);
      EXPECT_EQ(d.has3D, 1);
      EXPECT_EQ(d.baseLevel, 11u);
      EXPECT_EQ(d.maxPointSize, r.pointSize);
      EXPECT_EQ(d.maxTextureSize, r.caps.maxTextureSize);
      EXPECT_EQ(d.dxMaxConstantBuffers, r.caps.capLimit);
      EXPECT_EQ(d.bc67Level, r.bc67Level);
      EXPECT_EQ(d.sm5, r.sm5);
      EXPECT_EQ(d.multisample8x, r.sm5);
      EXPECT_EQ(d.gl43, r.gl43);
      EXPECT_EQ(d.maxForcedSampleCount, r.maxSamples);
   }
   RenderOpsCaps cpu = rows[2].caps;
   RenderOpsCaps less = cpu;
   less.maxTextureSize = 4096;
   // Identical records compare as false; lowering the second record's texture size from 16384 to
   // 4096 makes the result true.
   EXPECT_FALSE(QELRenderCaps_Compare(&cpu, &cpu));
   EXPECT_TRUE(QELRenderCaps_Compare(&cpu, &less));
}

// Enters guard mode with no table installed, so the guard functions don't depend on a real table
// having been set first.
TEST_F(RenderOpsTest, GuardTableEndsEveryOtherSlot)
{
   QELRenderOps_SetGuardMode(true);
   const RenderOps *g = &renderOpsState.installed;
   for (uint32_t i = 0; i < RENDEROPS_NUM_SLOTS; i++) {
      // Slots 7, 31 and 32 are null in the guard table and can't be called, and slot 12 returns
      // without ending the program, so a death check would fail for it.
      if (i == 7 || i == 12 || i == 26 || i == 31 || i == 32) {
         continue;
      }
      const char *want = i <= 1 ? "NOT_IMPLEMENTED qel/renderers/qelRenderRecord(\\.cpp)?:[0-9]+"
                                : "VERIFY qel/renderers/qelRenderRecord(\\.cpp)?:[0-9]+";
      // The slot is called through the generic function type without arguments. Each call gets its
      // own child process, so one fatal slot doesn't hide the next.
      EXPECT_DEATH(RenderOps_Slot(g, i)(), want) << "slot " << i;
   }
   QELRenderOps_SetGuardMode(false);
}

/*
 * A renderer whose single image has a padded row pitch, recording what
 * the generic operations ask of it.
 */
struct Fake {
   uint8_t pixels[4096];
   uint32_t pitch;
   // One entry for each MapImage call, in order, so a test can check both the number of maps and
   // the area asked for.
   std::vector<SVGA3dBox> boxes;
   uint32_t fills;
   Rect stretchSrc, stretchDst;
   uint32_t stretchFilter;
} fake;

// Returns the start of the same buffer for any box, with no offset applied. Tests can thus check
// the requested box, but not where in the image the data would have landed.
void *FakeMap(RenderOpsMappedImage *m)
{
   const RenderOpsSurface *s = QELRenderOps_GetSurface(m->image.sid);
   fake.boxes.push_back(m->box);
   m->info.format = (SVGA3dSurfaceFormat)s->format;
   m->info.size = { m->box.w, m->box.h, m->box.d };
   m->info.rowPitch = fake.pitch;
   m->info.slicePitch = fake.pitch * m->box.h;
   m->info.data = fake.pixels;
   return fake.pixels;
}
void FakeUnmap(RenderOpsMappedImage *) {}
// Does nothing, since the render-ops layer records the surface's format and size itself. Such
// surfaces have no block in the CPU renderer, so Pixels can't be used on them.
void FakeDefine(uint32_t, uint16_t, uint32_t, uint32_t, uint16_t, uint32_t, uint32_t, uint32_t,
                uint32_t, uint32_t, uint32_t, uint64_t, uint32_t, uint32_t, uint32_t) {}
void FakeFill(const RenderOpsImageId *, uint32_t, const RenderOpsArea *) { fake.fills++; }
void FakeStretch(const RenderOpsImageId *, const RenderOpsImageId *, const Rect *s, const Rect *d,
                 uint32_t filter)
{
   fake.stretchSrc = *s;
   fake.stretchDst = *d;
   fake.stretchFilter = filter;
}

RenderOps
FakeOps()
{
   RenderOps t;
   // Slots that aren't filled in below stay null, so a generic operation that starts using another
   // slot needs a fake for it here.
   memset(&t, 0, sizeof t);
   t.DefineRenderSurface = FakeDefine;
   t.MapImage = FakeMap;
   t.UnmapImage = FakeUnmap;
   t.ImageColorFill = FakeFill;
   t.ImageStretchBlt = FakeStretch;
   return t;
}

// Covers three outcomes of the generic fill: handing over to ImageColorFill, leaving the picture
// alone, and writing the rows directly.
TEST_F(RenderOpsTest, FillSurfaceOnesByFormatAndPitch)
{
   RenderOps ops = FakeOps();
   struct {
      const char *what;
      uint32_t format, w, h, mips, pitch;
      uint32_t fills;
      uint32_t onesPerRow;   /* bytes set in each of the first rows */
   } rows[] = {
      { "single-level A8R8G8B8 picture goes through ImageColorFill", SVGA3D_A8R8G8B8, 4, 4, 1,
        16, 1, 0 },
      { "padded DXT1 texture stays unchanged", SVGA3D_DXT1, 2, 2, 1, 64, 0, 0 },
      { "two-level X8R8G8B8 with padded rows is set row by row", SVGA3D_X8R8G8B8, 4, 2, 2, 32,
        0, 16 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      memset(&fake.pixels, 0, sizeof fake.pixels);
      fake.pitch = r.pitch;
      fake.fills = 0;
      uint32_t sid = Define(r.format, r.w, r.h, r.mips, &ops);
      RenderOpsImageId img = { sid, 0, 0 };
      QELRenderOps_GenericFillSurfaceOnes(&ops, &img);
      EXPECT_EQ(fake.fills, r.fills);
      for (uint32_t y = 0; y < 2; y++) {
         for (uint32_t x = 0; x < r.pitch; x++) {
            EXPECT_EQ(fake.pixels[y * r.pitch + x], x < r.onesPerRow ? 0xFF : 0) << x << "," << y;
         }
      }
   }
}

TEST_F(RenderOpsTest, WriteImageMapsTheBoxOnlyForFlatSurfaces)
{
   RenderOps ops = FakeOps();
   fake.pitch = 64;
   uint32_t flat = Define(SVGA3D_X8R8G8B8, 16, 16, 1, &ops);
   // Width and height of 4 are packed into the size, and the 4 after it is the depth, which makes
   // this a 4 by 4 by 4 volume.
   uint32_t volume = QELRenderOps_DefineSurface(&ops, 0, 0, 3, 0, 0, SVGA3D_X8R8G8B8, 1, 1, 0,
                                                0, 4 | (4ull << 32), 4, 1, 0);
   uint32_t host[16] = {};
   SVGA3dSurfaceImage hi = { SVGA3D_X8R8G8B8, { 2, 2, 1 }, 8, 16, host };
   SVGA3dCopyBox cb = { 1, 1, 0, 2, 2, 1, 0, 0, 0 };
   struct {
      const char *what;
      uint32_t sid;
      SVGA3dBox mapped;
   } rows[] = {
      { "flat surface maps the destination box", flat, { 1, 1, 0, 2, 2, 1 } },
      { "depth 4 maps the whole level", volume, { 0, 0, 0, 4, 4, 4 } },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      fake.boxes.clear();
      RenderOpsImageId img = { r.sid, 0, 0 };
      // For the volume the map must cover the full level although the copy box is only 2 by 2 by
      // 1; the flat surface is mapped at just the box.
      QELRenderOps_GenericWriteImage(&ops, &hi, &img, 0, &cb);
      ASSERT_EQ(fake.boxes.size(), 1u);
      EXPECT_EQ(memcmp(&fake.boxes[0], &r.mapped, sizeof r.mapped), 0);
   }
}

TEST_F(RenderOpsTest, WindowScaleBltIgnoresItsClip)
{
   RenderOps ops = FakeOps();
   RenderOpsImageId a = { 0, 0, 0 }, b = { 1, 0, 0 };
   SVGA3dBox sb = { 1, 2, 0, 10, 20, 1 }, db = { 3, 4, 0, 30, 40, 1 };
   Rect clip = { 0, 0, 1, 1 };
   // Boxes hold position and size, while the stretch takes edges, so the source's right edge is 1
   // + 10 = 11 and the destination's bottom edge 4 + 40 = 44. Honouring the 1 by 1 clip would
   // change these numbers. Ids 0 and 1 needn't exist, because the fake doesn't look them up.
   QELRenderOps_GenericWindowScaleBlt(&ops, &a, &b, &sb, &db, &clip);
   EXPECT_EQ(fake.stretchSrc.right, 11);
   EXPECT_EQ(fake.stretchSrc.bottom, 22);
   EXPECT_EQ(fake.stretchDst.left, 3);
   EXPECT_EQ(fake.stretchDst.right, 33);
   EXPECT_EQ(fake.stretchDst.bottom, 44);
   EXPECT_EQ(fake.stretchFilter, 1u);
}

// A second power-on in the same process must not see anything from the first. Surfaces and
// renderer are taken down by hand, as TearDown sees only the second round.
TEST_F(RenderOpsTest, SecondPowerOnStartsFromZero)
{
   StartCpu();
   Define(SVGA3D_X8R8G8B8, 2, 2);
   for (uint32_t sid = 0; sid < renderOpsState.surfaceUsed; sid++) {
      if (renderOpsState.surfaces[sid].format != 0) {
         QELRenderOps_DestroySurface(&qelBasicOps, sid);
      }
   }
   qelBasicOps.StopRenderer();
   QELRenderOps_PowerOff();
   QELRenderOps_PowerOn();
   EXPECT_EQ(renderOpsState.source, nullptr);
   EXPECT_EQ(RenderOps_Slot(&renderOpsState.installed, 0), nullptr);
   EXPECT_FALSE(renderOpsState.rendererActive);
   EXPECT_EQ(renderOpsState.surfaceUsed, 0u);
   // Empty contexts and shadows are marked by -1, because 0 is a valid id. Clearing the state to
   // zero bytes alone would not be enough.
   EXPECT_EQ(renderOpsState.defaultContext, -1);
   EXPECT_EQ(renderOpsState.shadows[63].sid, -1);
}

TEST_F(RenderOpsTest, TileMaskRunsBecomeClippedRectangles)
{
   // 64 by 16 pixels with tiles of 8 give two rows of 8 tiles, so each row fits in one byte. The
   // lowest bit is the leftmost tile.
   TileMask *mask = TileMask_Create(64, 16, 8);
   mask->bits[0] = 0x0E;                       /* row 0: tiles 1-3 */
   mask->bits[mask->bytesPerRow] = 0x81;       /* row 1: tiles 0 and 7 */
   Rect clip = { 4, 2, 60, 16 };
   Region rgn;
   Region_Init(&rgn);
   // Neighbouring set bits become one rectangle, which is then cut to the clip. Tiles 1 to 3 span
   // x 8 to 32 and lose the top 2 rows; tiles 0 and 7 of row 1 shrink to x 4 to 8 and 56 to 60.
   QELRenderOps_TileMaskToRegion(&clip, mask, &rgn);
   // The cast binds the temporary to a const reference so that its address can be taken. It lives
   // until the end of the full expression, which covers the call.
   EXPECT_TRUE(Region_ContainsRect(&rgn, &(const Rect &)Rect{ 8, 2, 32, 8 }));
   EXPECT_TRUE(Region_ContainsRect(&rgn, &(const Rect &)Rect{ 4, 8, 8, 16 }));
   EXPECT_TRUE(Region_ContainsRect(&rgn, &(const Rect &)Rect{ 56, 8, 60, 16 }));
   Rect bbox;
   Region_GetBoundingBox(&rgn, &bbox);
   EXPECT_EQ(bbox.left, 4);
   EXPECT_EQ(bbox.right, 60);
   EXPECT_EQ(bbox.top, 2);
   Region_Uninit(&rgn);
   TileMask_Destroy(mask);
}

}  // namespace
