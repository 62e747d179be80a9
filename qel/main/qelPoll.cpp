/*
 * qelPoll.cpp --
 *
 *    Qel poll slots. Each owner gets a slot on its first post and keeps it
 *    for the whole run; a slot is scheduled at most once at a time. The
 *    slot module lives from the qel thread's power-on to its power-off.
 *    Callback pointers are stored XOR-ed with a random cookie so that a
 *    stray write into the array cannot aim a call anywhere useful.
 *
 *    The assertions carry the line numbers other components key on, so
 *    they are raised with explicit lines rather than VERIFY.
 *
 *    Any thread posts, the qel thread dispatches: a leaf lock guards the
 *    array, its count and the slots' owner and callback, since a first
 *    post assigns a slot and may move the array under a dispatch or
 *    another first post. It is never held while calling Poll or a callback.
 */
#include <atomic>
#include <stdlib.h>
#include <string.h>

#include "mxuser.h"
#include "poll.h"
#include "qelPoll.h"
#include "random.h"
#include "util.h"
#include "vm_assert.h"

namespace {

struct QELPollSlot {
   QELPollOwner *owner;
   uint64_t maskedCallback;
   uint8_t scheduled;
};

struct {
   bool initialised;
   QELPollSlot *slots;
   uint32_t count;
   uint32_t capacity;
   uint64_t cookie;
   MXUserExclLock *lock;
} qelPoll;

/* Holds the slot lock for a scope; before power-on and after power-off there is none. */
class QELPollLocked {
public:
   QELPollLocked() : lock(qelPoll.lock)
   {
      if (lock != nullptr) {
         MXUser_AcquireExclLock(lock);
      }
   }
   ~QELPollLocked()
   {
      if (lock != nullptr) {
         MXUser_ReleaseExclLock(lock);
      }
   }
   QELPollLocked(const QELPollLocked &) = delete;
   QELPollLocked &operator=(const QELPollLocked &) = delete;

private:
   MXUserExclLock *lock;
};

const char kFile[] = "qel/main/qelPoll";

[[noreturn]] void
QELPollFail(int line)
{
   Panic("VERIFY %s:%d\n", kFile, line);
}

void
QELPollDispatch(void *clientData)
{
   uint32_t slot = (uint32_t)(uintptr_t)clientData;
   QELPollCallback cb;
   QELPollOwner *owner;

   {
      QELPollLocked locked;
      if (slot == 0) {
         QELPollFail(220);
      }
      if (slot >= qelPoll.count) {
         QELPollFail(221);
      }
      QELPollSlot *s = &qelPoll.slots[slot];
      cb = (QELPollCallback)(uintptr_t)(s->maskedCallback ^ qelPoll.cookie);
      owner = s->owner;
      if (std::atomic_ref<uint8_t>(s->scheduled).exchange(0) == 0) {
         QELPollFail(227);
      }
   }
   std::atomic_ref<uint8_t>(owner->posted).store(0);
   cb(slot);
}

/*
 * Gives the owner its slot on the first post, checks the slot and marks
 * it scheduled; returns it.
 */
uint32_t
QELPollScheduleSlot(QELPollOwner *owner, uint64_t masked)
{
   QELPollLocked locked;
   if (owner->slot == 0) {
      if (qelPoll.slots[0].owner != NULL) {
         QELPollFail(143);
      }
      if (qelPoll.slots[0].maskedCallback != 0) {
         QELPollFail(144);
      }
      for (uint32_t i = 1; i < qelPoll.count; i++) {
         if (qelPoll.slots[i].owner == owner) {
            QELPollFail(148);
         }
      }
      if (qelPoll.count == qelPoll.capacity) {
         uint32_t newCap = qelPoll.capacity * 2;
         if (newCap < qelPoll.capacity) {
            QELPollFail(157);
         }
         size_t bytes;
         if (__builtin_mul_overflow((size_t)newCap, sizeof(QELPollSlot), &bytes)) {
            QELPollFail(158);
         }
         QELPollSlot *grown = (QELPollSlot *)Util_SafeCalloc(1, bytes);
         memcpy(grown, qelPoll.slots, qelPoll.count * sizeof(QELPollSlot));
         free(qelPoll.slots);
         qelPoll.slots = grown;
         qelPoll.capacity = newCap;
      }
      owner->slot = qelPoll.count++;
      qelPoll.slots[owner->slot].owner = owner;
      qelPoll.slots[owner->slot].maskedCallback = masked;
   }
   if (owner->slot >= qelPoll.count) {
      QELPollFail(139);
   }
   QELPollSlot *s = &qelPoll.slots[owner->slot];
   if (s->maskedCallback != masked) {
      QELPollFail(180);
   }
   if (s->owner != owner) {
      QELPollFail(181);
   }
   if (std::atomic_ref<uint8_t>(s->scheduled).exchange(1) != 0) {
      QELPollFail(184);
   }
   return owner->slot;
}

} // namespace


void
QELPoll_Init(void)
{
   qelPoll.capacity = 16;
   qelPoll.slots = (QELPollSlot *)Util_SafeCalloc(qelPoll.capacity, sizeof(QELPollSlot));
   qelPoll.count = 1;
   if (!RandomBytesPosix(sizeof qelPoll.cookie, &qelPoll.cookie)) {
      Panic("QELPoll: QELPoll_Init: Random_Crypto failed.\n");
   }
   qelPoll.lock = MXUser_CreateExclLock("qelPollSlotLock", 0xFF000000);
   qelPoll.initialised = true;
}


void
QELPoll_Exit(void)
{
   /* The owners outlive the table: a table made later gives them new slots. */
   for (uint32_t i = 1; i < qelPoll.count; i++) {
      QELPollOwner *owner = qelPoll.slots[i].owner;
      if (owner != NULL) {
         owner->slot = 0;
         std::atomic_ref<uint8_t>(owner->posted).store(0);
      }
   }
   free(qelPoll.slots);
   MXUser_DestroyExclLock(qelPoll.lock);
   memset(&qelPoll, 0, sizeof qelPoll);
}


bool
QELPoll_PostCallback(QELPollOwner *owner, QELPollCallback callback, int64_t delayUS)
{
   uint64_t masked = (uint64_t)(uintptr_t)callback ^ qelPoll.cookie;
   uint32_t slot = QELPollScheduleSlot(owner, masked);

   if (Poll_AddCallback(POLL_CS_MAIN, 0x22, QELPollDispatch, (void *)(uintptr_t)slot,
                        PollEventRealTime, delayUS, NULL) != 0) {
      QELPollLocked locked;
      std::atomic_ref<uint8_t>(qelPoll.slots[slot].scheduled).store(0);
      return false;
   }
   return true;
}


uint32_t
QELPoll_SlotCount(void)
{
   QELPollLocked locked;
   return qelPoll.count;
}


uint32_t
QELPoll_Capacity(void)
{
   QELPollLocked locked;
   return qelPoll.capacity;
}
