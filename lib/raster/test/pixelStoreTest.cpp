/*
 * Shared pixel stores: their memory, their owners, and a writer that draws
 * only while nobody reads (the X server's reads waited for a bounded time).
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

/* A pump that finds the completion of the put of serial 12 on its third call. */
void
CompletingPump(void)
{
   if (++pumpCalls == 3) {
      PixelStore_RemoteReadDone(pumpStore, 12);
   }
}

/*
 * A writer takes the store from its readers: readers in this process are
 * refused while it draws and it waits for theirs to end; the X server's
 * puts it waits for until their serial completes, through the pump, and no
 * longer than its bound when a completion never comes.
 */
TEST(PixelStore, AWriterDrawsOnlyWhileNobodyReads)
{
   PixelStore *s = PixelStore_Create(4096, false);
   ASSERT_NE(s, nullptr);
   EXPECT_TRUE(PixelStore_BeginWrite(s, 0));
   EXPECT_TRUE(PixelStore_Writing(s));
   EXPECT_FALSE(PixelStore_TryBeginRead(s)) << "a picture being drawn is not read";
   PixelStore_EndWrite(s);
   EXPECT_FALSE(PixelStore_Writing(s));

   /* Two frames read; the writer waits until the last one ends on its thread. */
   ASSERT_TRUE(PixelStore_TryBeginRead(s));
   ASSERT_TRUE(PixelStore_TryBeginRead(s));
   std::atomic<bool> drawing{false};
   std::thread writer([&] {
      EXPECT_TRUE(PixelStore_BeginWrite(s, 0));
      drawing = true;
   });
   PixelStore_EndRead(s);
   EXPECT_FALSE(drawing.load());
   PixelStore_EndRead(s);
   writer.join();
   EXPECT_TRUE(drawing.load());
   PixelStore_EndWrite(s);

   pumpStore = s;
   pumpCalls = 0;
   PixelStore_SetReaderPump(s, CompletingPump);
   PixelStore_NoteRemoteRead(s, 12);
   EXPECT_TRUE(PixelStore_RemoteReadOpen(s));
   EXPECT_TRUE(PixelStore_BeginWrite(s, 600000));
   EXPECT_EQ(pumpCalls, 3);
   EXPECT_FALSE(PixelStore_RemoteReadOpen(s));
   PixelStore_EndWrite(s);
   PixelStore_SetReaderPump(s, nullptr);
   PixelStore_Release(s);
}

/*
 * The X server's reads are counted by request serial: a put that outlives
 * the bound is forgotten once, and its completion, coming late, does not
 * end the read of a newer put still in flight; that one's completion (or
 * any later one) does.
 */
TEST(PixelStore, ALateCompletionOfAForgottenPutEndsNoNewerRead)
{
   PixelStore *s = PixelStore_Create(4096, false);
   ASSERT_NE(s, nullptr);
   PixelStore_NoteRemoteRead(s, 100);
   EXPECT_FALSE(PixelStore_BeginWrite(s, 5)) << "no completion: the bound ends the wait";
   EXPECT_FALSE(PixelStore_RemoteReadOpen(s));
   PixelStore_EndWrite(s);
   EXPECT_TRUE(PixelStore_BeginWrite(s, 0)) << "a forgotten put stalls one writer once";
   PixelStore_EndWrite(s);

   PixelStore_NoteRemoteRead(s, 140);
   PixelStore_RemoteReadDone(s, 100);
   EXPECT_TRUE(PixelStore_RemoteReadOpen(s)) << "the late completion ended the newer put's read";
   PixelStore_RemoteReadDone(s, 139);
   EXPECT_TRUE(PixelStore_RemoteReadOpen(s));
   PixelStore_RemoteReadDone(s, 141);
   EXPECT_FALSE(PixelStore_RemoteReadOpen(s));
   /* Older serials after a newer one change nothing. */
   PixelStore_NoteRemoteRead(s, 120);
   EXPECT_FALSE(PixelStore_RemoteReadOpen(s));
   PixelStore_Release(s);
}

} // namespace
