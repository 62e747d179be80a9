/*
 * Shared pixel stores: their memory, their owners and the bounded wait of a
 * writer for the reads of others.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <thread>

#include "pixelStore.h"

namespace {

/* Both kinds start zero; a shared one is a segment that goes with its last owner. */
TEST(PixelStore, StoresStartZeroAndASegmentGoesWithItsLastOwner)
{
   struct Row {
      const char *name;
      bool shared;
   } rows[] = {{"private", false}, {"shared", true}};
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      const size_t size = 3 * 4096 + 100;
      PixelStore *s = PixelStore_Create(size, r.shared);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(PixelStore_Size(s), size);
      EXPECT_EQ((uintptr_t)PixelStore_Bytes(s) % 4096, 0u);
      const uint8_t *p = PixelStore_Bytes(s);
      size_t nonZero = 0;
      for (size_t i = 0; i < size; i++) {
         nonZero += p[i] != 0;
      }
      EXPECT_EQ(nonZero, 0u);
      PixelStore_Bytes(s)[size - 1] = 0x5a;
      int id = PixelStore_ShmId(s);
      EXPECT_EQ(id >= 0, r.shared);
      PixelStore_Retain(s);
      PixelStore_Release(s);
      /* Still held once: the memory stays. */
      EXPECT_EQ(PixelStore_Bytes(s)[size - 1], 0x5a);
      if (r.shared) {
         struct shmid_ds ds;
         ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0) << strerror(errno);
         EXPECT_EQ(ds.shm_nattch, 1u);
         /* Another process (an X server) attaches it by its id while we hold it. */
         void *other = shmat(id, nullptr, SHM_RDONLY);
         ASSERT_NE(other, (void *)-1) << strerror(errno);
         EXPECT_EQ(((const uint8_t *)other)[size - 1], 0x5a);
         shmdt(other);
      }
      PixelStore_Release(s);
      if (r.shared) {
         struct shmid_ds ds;
         EXPECT_NE(shmctl(id, IPC_STAT, &ds), 0);
      }
   }
}

int pumpCalls;
PixelStore *pumpStore;

/* A pump that finds the completion on its third call. */
void
CompletingPump(void)
{
   if (++pumpCalls == 3) {
      PixelStore_EndRead(pumpStore);
   }
}

/*
 * A writer waits for the reads of others: at once without any, until the
 * last one ends on another thread, until the pump brings the completion,
 * and no longer than its bound when a read never ends.
 */
TEST(PixelStore, WritersWaitForReadsForABoundedTime)
{
   PixelStore *s = PixelStore_Create(4096, false);
   ASSERT_NE(s, nullptr);
   EXPECT_TRUE(PixelStore_WaitForReaders(s, 0));

   PixelStore_BeginRead(s);
   PixelStore_BeginRead(s);
   EXPECT_EQ(PixelStore_Readers(s), 2u);
   std::thread reader([s] {
      PixelStore_EndRead(s);
      PixelStore_EndRead(s);
   });
   EXPECT_TRUE(PixelStore_WaitForReaders(s, 600000));
   reader.join();
   EXPECT_EQ(PixelStore_Readers(s), 0u);

   pumpStore = s;
   pumpCalls = 0;
   PixelStore_SetReaderPump(s, CompletingPump);
   PixelStore_BeginRead(s);
   EXPECT_TRUE(PixelStore_WaitForReaders(s, 600000));
   EXPECT_EQ(pumpCalls, 3);

   /*
    * Nothing ends these reads: the wait gives up after its bound and
    * forgets them, so the next writer does not wait again.
    */
   PixelStore_BeginRead(s);
   EXPECT_FALSE(PixelStore_WaitForReaders(s, 20));
   EXPECT_GT(pumpCalls, 3);
   EXPECT_EQ(PixelStore_Readers(s), 0u);
   EXPECT_TRUE(PixelStore_WaitForReaders(s, 0));
   PixelStore_SetReaderPump(s, nullptr);
   PixelStore_BeginRead(s);
   EXPECT_FALSE(PixelStore_WaitForReaders(s, 5));
   /* The late completion of a forgotten read is not counted below zero. */
   PixelStore_EndRead(s);
   EXPECT_EQ(PixelStore_Readers(s), 0u);
   PixelStore_BeginRead(s);
   EXPECT_EQ(PixelStore_Readers(s), 1u);
   PixelStore_EndRead(s);
   EXPECT_TRUE(PixelStore_WaitForReaders(s, 0));
   PixelStore_Release(s);
}

} // namespace
