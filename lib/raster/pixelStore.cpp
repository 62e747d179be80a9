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

struct PixelStore {
   std::atomic<uint32_t> refs;
   uint8_t *bytes;
   size_t size;
   int shmId;
   mutable std::mutex lock;
   std::condition_variable readersDone;
   uint32_t readers;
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
   s->readers = 0;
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

void
PixelStore_BeginRead(PixelStore *s)
{
   std::lock_guard<std::mutex> g(s->lock);
   s->readers++;
}

void
PixelStore_EndRead(PixelStore *s)
{
   std::lock_guard<std::mutex> g(s->lock);
   if (s->readers > 0 && --s->readers == 0) {
      s->readersDone.notify_all();
   }
}

uint32_t
PixelStore_Readers(const PixelStore *s)
{
   std::lock_guard<std::mutex> g(s->lock);
   return s->readers;
}

bool
PixelStore_WaitForReaders(PixelStore *s, uint32_t timeoutMs)
{
   if (PixelStore_Readers(s) == 0) {
      return true;
   }
   auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
   for (;;) {
      PixelStorePump pump = s->pump.load();
      if (pump != nullptr) {
         pump();
      }
      std::unique_lock<std::mutex> g(s->lock);
      if (s->readers == 0) {
         return true;
      }
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
         /*
          * A read whose end never comes (a put the server refused sends no
          * completion) would stall every later writer: it is forgotten.
          */
         s->readers = 0;
         return false;
      }
      /*
       * Without a pump only EndRead wakes us. With one, the events may sit
       * unread on a connection whose reader is busy, so look again soon.
       */
      auto slice = pump != nullptr ? std::chrono::milliseconds(1) : deadline - now;
      s->readersDone.wait_until(g, now + slice < deadline ? now + slice : deadline,
                                [s] { return s->readers == 0; });
   }
}

void
PixelStore_SetReaderPump(PixelStore *s, PixelStorePump pump)
{
   s->pump.store(pump);
}
