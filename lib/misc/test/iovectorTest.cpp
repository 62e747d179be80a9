/*
 * I/O vectors: flat-buffer gathers and scatters, offset lookups and
 * copies, vector-to-vector copies over the shared sector range, splits,
 * zeroing and the fatal checks.
 */

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "iovector.h"
#include "logLines.h"
#include "str.h"

namespace {

/* A vector over caller buffers of the given sizes, filled with a pattern. */
struct TestIov {
   // Owns the bytes that the entries point at, so the inner vectors must not be resized while iov
   // is in use.
   std::vector<std::vector<uint8_t>> bufs;
   // iov.entries points into this array. Growing it after construction, or copying a TestIov,
   // would leave iov aimed at storage that is gone or belongs to another object.
   std::vector<IOVectorEntry> entries;
   IOVector iov{};

   // The pattern runs on from one buffer to the next: sizes { 3, 0, 5 } with first 1 give 1 2 3,
   // nothing, then 4 to 8. It wraps after 255, as happens in 512-byte buffers. numSectors and read
   // stay zero, so a test that depends on them sets them itself.
   TestIov(std::initializer_list<size_t> sizes, int64_t startSector = 0,
           uint8_t first = 1)
   {
      uint8_t v = first;
      for (size_t s : sizes) {
         std::vector<uint8_t> b(s);
         for (auto &x : b) {
            x = v++;
         }
         bufs.push_back(std::move(b));
      }
      uint64_t total = 0;
      for (auto &b : bufs) {
         // An empty buffer becomes a null base with length 0, which gives the copy tests an entry
         // they have to step over.
         entries.push_back({ b.empty() ? nullptr : b.data(), b.size() });
         total += b.size();
      }
      iov.startSector = startSector;
      iov.numBytes = total;
      iov.numEntries = (uint32_t)entries.size();
      iov.entries = entries.data();
   }

   // Walks iov.entries rather than bufs, so the result is what the vector describes at that
   // moment. A null base is harmless here because its length is 0.
   std::vector<uint8_t> Flat() const
   {
      std::vector<uint8_t> out;
      for (uint32_t i = 0; i < iov.numEntries; i++) {
         const uint8_t *p = (const uint8_t *)iov.entries[i].base;
         out.insert(out.end(), p, p + iov.entries[i].len);
      }
      return out;
   }
};

TEST(IOVector, GatherStopsAtTheBufferSize)
{
   TestIov t({ 3, 0, 5 });
   uint8_t buf[4] = { 0 };

   IOV_WriteIovToBuf(t.iov.entries, t.iov.numEntries, buf, sizeof buf);
   /* Three bytes of the first entry and one of the third. */
   EXPECT_EQ((std::vector<uint8_t>{ 1, 2, 3, 4 }), std::vector<uint8_t>(buf, buf + 4));
}

TEST(IOVector, ScatterFillsEntriesInOrder)
{
   // The entries start as 100 101 and 102 103 104. Four input bytes fill the first entry and two
   // bytes of the second, so 104 must survive.
   TestIov t({ 2, 3 }, 0, 100);
   const uint8_t in[4] = { 9, 8, 7, 6 };

   IOV_WriteBufToIov(in, sizeof in, t.iov.entries, t.iov.numEntries);
   EXPECT_EQ((std::vector<uint8_t>{ 9, 8, 7, 6, 104 }), t.Flat());
}

TEST(IOVector, FindOffset)
{
   TestIov t({ 4, 4 });
   size_t off = 99;

   // An offset on a boundary belongs to the entry that starts there: 3 is the last byte of entry
   // 0, while 4 is byte 0 of entry 1. Offset 8 equals the total length, and the entry count comes
   // back to say that nothing was found.
   EXPECT_EQ(0u, IOV_FindOffset(t.iov.entries, 2, 3, &off));
   EXPECT_EQ(3u, off);
   EXPECT_EQ(1u, IOV_FindOffset(t.iov.entries, 2, 4, &off));
   EXPECT_EQ(0u, off);
   EXPECT_EQ(2u, IOV_FindOffset(t.iov.entries, 2, 8, &off)); /* logs */
}

TEST(IOVector, OffsetCopiesSkipEmptyEntries)
{
   TestIov t({ 4, 0, 4 });
   uint8_t out[8] = { 0 };

   // The entries hold 1 to 4, nothing, and 5 to 8. Four bytes from offset 2 take 3 4 from the
   // first and 5 6 from the third. An offset at the very end copies nothing and returns 0.
   EXPECT_EQ(4u, IOV_WriteIovToBufAt(t.iov.entries, 3, out, 4, 2));
   EXPECT_EQ((std::vector<uint8_t>{ 3, 4, 5, 6 }), std::vector<uint8_t>(out, out + 4));
   EXPECT_EQ(0u, IOV_WriteIovToBufAt(t.iov.entries, 3, out, 4, 8));

   const uint8_t in[3] = { 0xa, 0xb, 0xc };
   // Offset 3 is the last byte of the first entry, so the write crosses the empty one and ends two
   // bytes into the third.
   EXPECT_EQ(3u, IOV_WriteBufToIovAt(in, 3, t.iov.entries, 3, 3));
   EXPECT_EQ((std::vector<uint8_t>{ 1, 2, 3, 0xa, 0xb, 0xc, 7, 8 }), t.Flat());
   /* Only as much as the vector holds past the offset. */
   EXPECT_EQ(2u, IOV_WriteBufToIovAt(in, 3, t.iov.entries, 3, 6));
}

TEST(IOVector, VectorToVectorCopiesTheSharedSectors)
{
   /* Source sectors 2..5, destination 4..7, 2-byte sectors (shift 1). */
   TestIov src({ 3, 5 }, 2, 1);
   TestIov dst({ 6, 2 }, 4, 0xe0);

   // Sectors 4 and 5 are shared, which is 4 bytes. They start (4 - 2) * 2 = 4 bytes into the
   // source, inside its second entry, and at byte 0 of the destination. The copy works although
   // numSectors is 0 in both vectors, so the range cannot depend on that field.
   EXPECT_EQ(4u, IOV_WriteIovToIov(&src.iov, &dst.iov, 1));
   EXPECT_EQ((std::vector<uint8_t>{ 5, 6, 7, 8, 0xe4, 0xe5, 0xe6, 0xe7 }), dst.Flat());

   TestIov far({ 4 }, 100, 0);
   EXPECT_EQ(0u, IOV_WriteIovToIov(&src.iov, &far.iov, 1)); /* logs, no overlap */
}

TEST(IOVector, SplitCutsTheStraddlingEntry)
{
   // 1536 bytes in two sectors make a sector 768 bytes long, so a cut after one sector falls 256
   // bytes into the second entry.
   TestIov t({ 512, 512, 512 }, 10);
   t.iov.numSectors = 2;
   t.iov.read = true;
   // Kept before the split, because the split moves t.iov.entries forward.
   IOVectorEntry *oldFirst = &t.entries[0];

   // The returned vector takes the front sectors and t.iov keeps the rest. No data is copied: both
   // halves of the cut entry point into the same buffer, 256 bytes apart.
   IOVector *v = IOV_Split(&t.iov, 1, 768);
   ASSERT_EQ(2u, v->numEntries);
   EXPECT_EQ(512u, v->entries[0].len);
   EXPECT_EQ(256u, v->entries[1].len);
   EXPECT_EQ(t.bufs[1].data(), v->entries[1].base);
   EXPECT_EQ(768u, v->numBytes);
   EXPECT_EQ(10, v->startSector);
   EXPECT_EQ(1, v->numSectors);
   EXPECT_TRUE(v->read);

   ASSERT_EQ(2u, t.iov.numEntries);
   // The remainder goes on using the caller's array, starting one entry later, and that entry is
   // shortened in place.
   EXPECT_EQ(oldFirst + 1, t.iov.entries);
   EXPECT_EQ(256u, t.iov.entries[0].len);
   EXPECT_EQ(t.bufs[1].data() + 256, t.iov.entries[0].base);
   EXPECT_EQ(512u, t.iov.entries[1].len);
   EXPECT_EQ(11, t.iov.startSector);
   EXPECT_EQ(1, t.iov.numSectors);
   EXPECT_EQ(768u, t.iov.numBytes);
   IOV_Free(v);
}

TEST(IOVector, SplitWholeAndLazyVectors)
{
   TestIov t({ 8, 8 }, 0);
   t.iov.numSectors = 2;
   // Taking both 8-byte sectors moves all the entries to the new vector and leaves the old one
   // with zero counts.
   IOVector *v = IOV_Split(&t.iov, 2, 8);
   EXPECT_EQ(2u, v->numEntries);
   EXPECT_EQ(16u, v->numBytes);
   EXPECT_EQ(0u, t.iov.numEntries);
   EXPECT_EQ(0, t.iov.numSectors);
   EXPECT_EQ(0u, t.iov.numBytes);
   IOV_Free(v);

   // A lazy entry carries a marker instead of a buffer and has length 0, so its lengths do not add
   // up to numBytes. The split has to work from the sector count: one sector of 512 bytes leaves
   // three, starting at sector 6.
   IOVectorEntry lazy = { LAZY_ALLOC_MAGIC, 0 };
   IOVector l{};
   l.startSector = 5;
   l.numSectors = 4;
   l.numBytes = 4 * 512;
   l.numEntries = 1;
   l.entries = &lazy;
   v = IOV_Split(&l, 1, 512);
   ASSERT_EQ(1u, v->numEntries);
   EXPECT_EQ(LAZY_ALLOC_MAGIC, v->entries[0].base);
   EXPECT_EQ(512u, v->numBytes);
   EXPECT_EQ(6, l.startSector);
   EXPECT_EQ(3, l.numSectors);
   EXPECT_EQ(3u * 512, l.numBytes);
   IOV_Free(v);
}

TEST(IOVector, DuplicatesCopyRecordAndEntries)
{
   TestIov t({ 1, 2, 3 }, 7);
   IOVector *d = IOV_Duplicate(&t.iov);
   // The record and its entry array share one block, with the array directly behind the record.
   // The base pointers are copied as they are, so both vectors describe the same data.
   EXPECT_EQ((IOVectorEntry *)(d + 1), d->entries);
   EXPECT_EQ(3u, d->numEntries);
   EXPECT_EQ(7, d->startSector);
   EXPECT_EQ(t.entries[2].base, d->entries[2].base);
   IOV_Free(d);

   IOVectorEntry room[3];
   IOVector s;
   // Three entries fit the room given, so nothing is allocated and allocEntries is null. With room
   // for two, the array goes on the heap and the caller frees it through allocEntries.
   IOV_DuplicateStatic(&t.iov, 3, room, &s);
   EXPECT_EQ(room, s.entries);
   EXPECT_EQ(nullptr, s.allocEntries);
   IOV_DuplicateStatic(&t.iov, 2, room, &s);
   EXPECT_NE(nullptr, s.allocEntries);
   EXPECT_EQ(s.allocEntries, s.entries);
   EXPECT_EQ(t.entries[1].len, s.entries[1].len);
   free(s.allocEntries);
}

TEST(IOVector, ZeroAndIsZero)
{
   /* Odd sizes and an unaligned start exercise the byte-wise edges. */
   std::vector<uint8_t> a(21, 0xff);
   std::vector<uint8_t> b(3, 0xff);
   IOVectorEntry e[2] = { { a.data() + 1, 20 }, { b.data(), 3 } };
   IOVector iov{};
   iov.numEntries = 2;
   // One byte less than the entries hold: 20 bytes of the first and 2 of the second are in range.
   iov.numBytes = 22;
   iov.entries = e;

   EXPECT_FALSE(IOV_IsZero(&iov));
   IOV_Zero(&iov);
   EXPECT_EQ(0xff, a[0]);
   EXPECT_EQ(0xff, b[2]); /* numBytes ends inside the second entry */
   // This byte lies past numBytes. Clearing it keeps the next check independent of whether such a
   // byte counts.
   b[2] = 0;
   EXPECT_TRUE(IOV_IsZero(&iov));
   a[17] = 1;
   EXPECT_FALSE(IOV_IsZero(&iov));
}

/* One entry over a sector buffer, then the dump of it. */
TEST(IOVector, MakeSingleCoversTheBufferAndLogs)
{
   uint8_t buf[3 * 512];
   IOVectorEntry e;
   IOVector iov{};
   IOV_MakeSingle(&iov, &e, 10, 3, 512, buf, true);
   EXPECT_EQ(10, iov.startSector);
   EXPECT_EQ(3, iov.numSectors);
   EXPECT_EQ(1536u, iov.numBytes);
   EXPECT_EQ(1u, iov.numEntries);
   EXPECT_EQ(&e, iov.entries);
   // allocEntries names the caller's own entry as well, so iov must not be used after e goes out
   // of scope.
   EXPECT_EQ(&e, iov.allocEntries);
   EXPECT_EQ(buf, e.base);
   EXPECT_EQ(1536u, e.len);

   nvltest::LogLines *log = nvltest::LogLines::Install();
   log->Clear(); /* lines logged before the capture existed */
   IOV_Log(&iov);
   char entry[64];
   /* The log formats the pointer its own way (Str_Snprintf's %p). */
   Str_Snprintf(entry, sizeof entry, "  entries[0] = %p / 1536\n", (void *)buf);
   EXPECT_EQ(std::string("###### dumping content of iov ######\nREAD\nstartSector = 10\n"
                         "numSectors = 3\nnumBytes = 1536\nnumEntries = 1\n") + entry,
             log->Text());
   log->Clear();
   IOV_Log(NULL);
   EXPECT_EQ("###### iov is NULL!! ######\n", log->Text());
   Log_Exit();
}

TEST(IOVector, DiagnosticLinesNameTheSourceWithoutExtension)
{
   TestIov src({ 8 }, 2);
   TestIov far({ 4 }, 100);
   size_t inEntry = 0;

   nvltest::LogLines *log = nvltest::LogLines::Install();
   log->Clear();
   EXPECT_EQ(1u, IOV_FindOffset(src.iov.entries, 1, 8, &inEntry));
   EXPECT_EQ(0u, IOV_WriteIovToIov(&src.iov, &far.iov, 1));
   // The ranges print as [2:0] and [100:0] because TestIov leaves numSectors at 0. The numbers
   // after the path are part of the expected text and have to stay in step with what the library
   // logs.
   EXPECT_EQ("IOV: lib/misc/iovector:640 i 1 (of 1), offsets: entry 8, iov 8 invalid iov offset\n"
             "IOV: lib/misc/iovector:830 iov [2:0] and [100:0] - no overlap!\n",
             log->Text());
   Log_Exit();
}

TEST(IOVectorDeath, FatalChecks)
{
   TestIov t({ 4 });
   uint8_t buf[4];

   // A death test runs the statement in a child process, so t is unchanged here afterwards. The
   // anchors require the message to be the whole error output.
   EXPECT_DEATH(IOV_WriteBufToIov(NULL, 4, t.iov.entries, 1),
                "^VERIFY lib/misc/iovector:579 bugNr=29009\n$");
   EXPECT_DEATH(IOV_WriteIovToBufAt(t.iov.entries, 1, NULL, 4, 0),
                "^VERIFY lib/misc/iovector:686 bugNr=29009\n$");
   EXPECT_DEATH(IOV_WriteBufToIovAt(NULL, 4, t.iov.entries, 1, 0),
                "^VERIFY lib/misc/iovector:745 bugNr=29009\n$");
   // A null base is accepted with length 0 but fatal once bytes have to be stored there, so it is
   // the second entry that stops the copy.
   IOVectorEntry nullEntry[2] = { { NULL, 0 }, { NULL, 4 } };
   EXPECT_DEATH(IOV_WriteBufToIovAt(buf, 4, nullEntry, 2, 0),
                "^VERIFY lib/misc/iovector:753 bugNr=33859\n$");
   // Done last, because it leaves t inconsistent in this process too.
   t.iov.numBytes = 8; /* more than the entries hold */
   EXPECT_DEATH(IOV_Zero(&t.iov), "^VERIFY lib/misc/iovector:99\n$");
}

} // namespace
