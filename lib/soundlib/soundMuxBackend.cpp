/*
 * soundMuxBackend.cpp --
 *
 *    The mux backend wraps another backend and copies every buffer that
 *    its streams exchange with their owners to the consumers registered in
 *    its slot (0-7). The display core owns slot 0 (SoundMux_Init/Exit);
 *    consumer lists are changed and walked under the slot's lock, from
 *    whatever thread the wrapped backend calls back on.
 */
#include "soundlibInt.h"

#include <stdlib.h>

#include "hostinfo.h"
#include "log.h"
#include "mxuser.h"
#include "util.h"
#include "vm_assert.h"

struct SoundMuxConsumer {
   SoundMuxConsumer *next;
   void *data;
   SoundMuxConsumerFn fn;
   uint32_t direction;
};

namespace {

constexpr uint32_t kMuxSlots = 8;

struct SoundMuxSlot {
   MXUserExclLock *lock;
   SoundMuxConsumer *consumers;
};

SoundMuxSlot gSlots[kMuxSlots];

struct SoundMuxBackend {
   SoundBackend common;
   SoundBackend *wrapped;
   uint32_t slot;
};

struct SoundMuxStream {
   SoundStream common;
   SoundStream *inner;
   uint32_t slot;
};

void
SoundMuxNotify(uint32_t slotIndex, const SoundStreamParams *p, uint32_t direction,
               const void *buf, size_t len)
{
   SoundMuxSlot *slot = &gSlots[slotIndex];
   if (slot->lock == nullptr) {
      return;
   }
   uint64_t now = Hostinfo_SystemTimerNS() / 1000;
   MXUser_AcquireExclLock(slot->lock);
   for (SoundMuxConsumer *c = slot->consumers; c != nullptr; c = c->next) {
      if (c->direction == direction) {
         c->fn(c->data, p->rate, p->sampleBits, p->containerBits, p->channels,
               now, buf, len);
      }
   }
   MXUser_ReleaseExclLock(slot->lock);
}

/* Stands between the wrapped stream and the owner. */
void
SoundMuxCallback(uint32_t request, void *descriptor, size_t size, void *userData)
{
   SoundMuxStream *m = (SoundMuxStream *)userData;
   /* The common layer stores the owner's callback once creation returns. */
   if (m->common.callback == nullptr) {
      return;
   }
   m->common.callback(request, descriptor, size, m->common.userData);
   if (request == SOUND_REQUEST_DATA) {
      SoundStreamData *d = (SoundStreamData *)descriptor;
      SoundMuxNotify(m->slot, &m->common.params, m->common.params.direction,
                     d->buf, (size_t)d->len);
   }
}

bool
SoundMuxStart(SoundStream *c)
{
   SoundMuxStream *m = (SoundMuxStream *)c;
   SoundMuxNotify(m->slot, &c->params, c->params.direction, nullptr, 0);
   return SoundStream_Start(m->inner);
}

void
SoundMuxPause(SoundStream *c)
{
   SoundStream_Pause(((SoundMuxStream *)c)->inner);
}

void
SoundMuxStop(SoundStream *c)
{
   SoundMuxStream *m = (SoundMuxStream *)c;
   SoundStream_StopDrain(m->inner);
   SoundStreamParams none = {};
   SoundMuxNotify(m->slot, &none, c->params.direction, nullptr, 0);
}

void
SoundMuxDestroyStream(SoundStream *c)
{
   SoundMuxStream *m = (SoundMuxStream *)c;
   SoundStream_Destroy(m->inner);
   free(m);
}

void
SoundMuxDataReady(SoundStream *c)
{
   SoundStream_DataReady(((SoundMuxStream *)c)->inner);
}

const SoundStreamOps kMuxStreamOps = {
   .Start = SoundMuxStart,
   .Pause = SoundMuxPause,
   .StopDrain = SoundMuxStop,
   .StopDiscard = SoundMuxStop,
   .Destroy = SoundMuxDestroyStream,
   .DataReady = SoundMuxDataReady,
   .Reserved = SoundStreamNop,
};

SoundBackendType
SoundMuxApiBit(SoundBackend *b)
{
   SoundBackend *w = ((SoundMuxBackend *)b)->wrapped;
   return w->ops->ApiBit(w);
}

bool
SoundMuxDefaultDevice(SoundBackend *b, SoundDeviceDesc *out)
{
   SoundBackend *w = ((SoundMuxBackend *)b)->wrapped;
   return w->ops->DefaultDevice(w, out);
}

bool
SoundMuxDeviceList(SoundBackend *b, SoundDeviceDesc **list, uint32_t *count)
{
   SoundBackend *w = ((SoundMuxBackend *)b)->wrapped;
   return w->ops->DeviceList(w, list, count);
}

void
SoundMuxFreeDeviceList(SoundBackend *b, SoundDeviceDesc *list)
{
   SoundBackend *w = ((SoundMuxBackend *)b)->wrapped;
   w->ops->FreeDeviceList(w, list);
}

SoundStream *
SoundMuxCreateSoundStream(SoundBackend *backend, const SoundStreamParams *p,
                          uint32_t periodBytes, uint32_t count,
                          MXUserRecLock *lock, void *)
{
   SoundMuxBackend *b = (SoundMuxBackend *)backend;
   SoundMuxStream *m = (SoundMuxStream *)Util_SafeCalloc(1, sizeof *m);
   m->common.ops = &kMuxStreamOps;
   m->common.params = *p;
   m->slot = b->slot;
   if (!SoundLib_CreateSyncSoundStream(b->wrapped, p, periodBytes, count,
                                       SoundMuxCallback, m, lock, &m->inner)) {
      Log_Info("SOUNDLIB: %s: Failed to create underlying sound stream.\n",
               "SoundMuxCreateSoundStream");
      free(m);
      return nullptr;
   }
   return &m->common;
}

void
SoundMuxDestroyBackend(SoundBackend *backend)
{
   SoundMuxBackend *b = (SoundMuxBackend *)backend;
   SoundBackend_Destroy(b->wrapped);
   free(b);
}

const SoundBackendOps kMuxBackendOps = {
   .ApiBit = SoundMuxApiBit,
   .DefaultDevice = SoundMuxDefaultDevice,
   .DeviceList = SoundMuxDeviceList,
   .FreeDeviceList = SoundMuxFreeDeviceList,
   .CreateStream = SoundMuxCreateSoundStream,
   .Destroy = SoundMuxDestroyBackend,
};

} // namespace

void
SoundMux_InitConsumers(uint32_t slot, uint32_t lockRank)
{
   VERIFY(slot < kMuxSlots);
   VERIFY(gSlots[slot].lock == nullptr);
   gSlots[slot].lock = MXUser_CreateExclLock("SoundMuxConsumerLock", lockRank);
   gSlots[slot].consumers = nullptr;
}

void
SoundMux_ExitConsumers(uint32_t slot)
{
   VERIFY(slot < kMuxSlots);
   SoundMuxSlot *s = &gSlots[slot];
   if (s->lock == nullptr) {
      return;
   }
   MXUser_AcquireExclLock(s->lock);
   while (s->consumers != nullptr) {
      SoundMuxConsumer *c = s->consumers;
      s->consumers = c->next;
      free(c);
   }
   MXUser_ReleaseExclLock(s->lock);
   MXUser_DestroyExclLock(s->lock);
   s->lock = nullptr;
}

void
SoundMux_Init(uint32_t lockRank)
{
   SoundMux_InitConsumers(0, lockRank);
}

void
SoundMux_Exit(void)
{
   SoundMux_ExitConsumers(0);
}

SoundMuxConsumer *
SoundMux_AddConsumer(uint32_t slot, void *data, SoundMuxConsumerFn fn,
                     uint32_t direction)
{
   VERIFY(slot < kMuxSlots);
   VERIFY(gSlots[slot].lock != nullptr);
   SoundMuxConsumer *c = (SoundMuxConsumer *)Util_SafeCalloc(1, sizeof *c);
   c->data = data;
   c->fn = fn;
   c->direction = direction;
   MXUser_AcquireExclLock(gSlots[slot].lock);
   c->next = gSlots[slot].consumers;
   gSlots[slot].consumers = c;
   MXUser_ReleaseExclLock(gSlots[slot].lock);
   return c;
}

void
SoundMux_RemoveConsumer(uint32_t slot, SoundMuxConsumer *handle)
{
   VERIFY(slot < kMuxSlots);
   SoundMuxSlot *s = &gSlots[slot];
   if (s->lock == nullptr || handle == nullptr) {
      return;
   }
   MXUser_AcquireExclLock(s->lock);
   for (SoundMuxConsumer **pp = &s->consumers; *pp != nullptr; pp = &(*pp)->next) {
      if (*pp == handle) {
         *pp = handle->next;
         free(handle);
         break;
      }
   }
   MXUser_ReleaseExclLock(s->lock);
}

SoundBackend *
SoundMux_Wrap(uint32_t slot, SoundBackend *backend)
{
   if (backend == nullptr || slot >= kMuxSlots || gSlots[slot].lock == nullptr) {
      return backend;
   }
   SoundMuxBackend *b = (SoundMuxBackend *)Util_SafeCalloc(1, sizeof *b);
   b->common.ops = &kMuxBackendOps;
   b->wrapped = backend;
   b->slot = slot;
   return &b->common;
}
