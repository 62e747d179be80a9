/*
 * pixelStore.cpp --
 *
 *    Shared pixel blocks: see pixelStore.h.
 */
#include "pixelStore.h"

#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "log.h"
#include "vm_assert.h"

struct PixelStore {
   std::atomic<uint32_t> refs;
   uint8_t *bytes;
   size_t size;
   int shmId;
   mutable std::mutex lock;
   std::condition_variable changed;
   uint32_t localReads; /* readers in this process (a frame showing or saving the picture) */
   bool writing;        /* a writer draws: the picture is not whole */
   /*
    * The X server's reads, by request serial: the last put from the store
    * and the last completion seen. Serials only grow, so a completion that
    * comes after its put was forgotten cannot end a newer put's read.
    */
   uint64_t putSerial;
   uint64_t doneSerial;
   std::atomic<PixelStorePump> pump;
};

namespace {

/* A segment, marked for removal at once: it goes with its last attachment. */
uint8_t *
PixelStoreAttachSegment(size_t size, int *shmId)
{
   int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
   if (id < 0) {
      Log_Info("PixelStore: no shared segment of %zu bytes: %s\n", size, strerror(errno));
      return nullptr;
   }
   void *addr = shmat(id, nullptr, 0);
   int err = errno;
   shmctl(id, IPC_RMID, nullptr);
   if (addr == (void *)-1) {
      Log_Info("PixelStore: the shared segment could not be attached: %s\n", strerror(err));
      return nullptr;
   }
   *shmId = id;
   return static_cast<uint8_t *>(addr);
}

} // namespace

PixelStore *
PixelStore_Create(size_t size, bool shared)
{
   size_t bytes = size != 0 ? size : 1;
   int shmId = -1;
   uint8_t *p = shared ? PixelStoreAttachSegment(bytes, &shmId) : nullptr;
   if (p == nullptr) {
      void *m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) {
         return nullptr;
      }
      p = static_cast<uint8_t *>(m);
   }
   PixelStore *s = new PixelStore;
   s->refs = 1;
   s->bytes = p;
   s->size = bytes;
   s->shmId = shmId;
   s->localReads = 0;
   s->writing = false;
   s->putSerial = 0;
   s->doneSerial = 0;
   s->pump = nullptr;
   return s;
}

void
PixelStore_Retain(PixelStore *s)
{
   s->refs.fetch_add(1, std::memory_order_relaxed);
}

void
PixelStore_Release(PixelStore *s)
{
   if (s == nullptr || s->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
      return;
   }
   if (s->shmId >= 0) {
      shmdt(s->bytes);
   } else {
      munmap(s->bytes, s->size);
   }
   delete s;
}

uint8_t *
PixelStore_Bytes(const PixelStore *s)
{
   return s->bytes;
}

size_t
PixelStore_Size(const PixelStore *s)
{
   return s->size;
}

int
PixelStore_ShmId(const PixelStore *s)
{
   return s->shmId;
}

bool
PixelStore_TryBeginRead(PixelStore *s)
{
   std::lock_guard<std::mutex> g(s->lock);
   if (s->writing) {
      return false;
   }
   s->localReads++;
   return true;
}

void
PixelStore_EndRead(PixelStore *s)
{
   std::lock_guard<std::mutex> g(s->lock);
   VERIFY(s->localReads > 0);
   if (--s->localReads == 0) {
      s->changed.notify_all();
   }
}

void
PixelStore_NoteRemoteRead(PixelStore *s, uint64_t serial)
{
   std::lock_guard<std::mutex> g(s->lock);
   if (serial > s->putSerial) {
      s->putSerial = serial;
   }
}

void
PixelStore_RemoteReadDone(PixelStore *s, uint64_t serial)
{
   std::lock_guard<std::mutex> g(s->lock);
   if (serial > s->doneSerial) {
      s->doneSerial = serial;
      if (s->doneSerial >= s->putSerial) {
         s->changed.notify_all();
      }
   }
}

bool
PixelStore_RemoteReadOpen(const PixelStore *s)
{
   std::lock_guard<std::mutex> g(s->lock);
   return s->doneSerial < s->putSerial;
}

bool
PixelStore_Writing(const PixelStore *s)
{
   std::lock_guard<std::mutex> g(s->lock);
   return s->writing;
}

bool
PixelStore_BeginWrite(PixelStore *s, uint32_t timeoutMs)
{
   std::unique_lock<std::mutex> g(s->lock);
   /* A frame in this process reads for a short while and never waits for us: no bound. */
   s->changed.wait(g, [s] { return s->localReads == 0; });
   s->writing = true;
   if (s->doneSerial >= s->putSerial) {
      return true;
   }
   auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
   for (;;) {
      PixelStorePump pump = s->pump.load();
      if (pump != nullptr) {
         g.unlock();
         pump();
         g.lock();
      }
      if (s->doneSerial >= s->putSerial) {
         return true;
      }
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
         /*
          * A put whose completion never comes (one the server refused)
          * would stall every later writer: it is forgotten. Its late
          * completion carries an older serial than any newer put's.
          */
         s->doneSerial = s->putSerial;
         return false;
      }
      /*
       * Without a pump only a completion handed in wakes us. With one, the
       * events may sit unread on a connection whose reader is busy, so
       * look again soon.
       */
      auto slice = pump != nullptr ? std::chrono::milliseconds(1) : deadline - now;
      s->changed.wait_until(g, now + slice < deadline ? now + slice : deadline,
                            [s] { return s->doneSerial >= s->putSerial; });
   }
}

void
PixelStore_EndWrite(PixelStore *s)
{
   std::lock_guard<std::mutex> g(s->lock);
   s->writing = false;
}

void
PixelStore_SetReaderPump(PixelStore *s, PixelStorePump pump)
{
   s->pump.store(pump);
}
