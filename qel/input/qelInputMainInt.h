/*
 * qelInputMainInt.h --
 *
 *    The state of the input hub shared by its source and queue files.
 */
#pragma once

#include "mxuser.h"
#include "nodePool.h"
#include "qelInput.h"
#include "qelPoll.h"

typedef struct QELInputSlot {
   uint8_t inUse;
   QELInputSource source;
   QELInputState current;   /* last commit without its transient marks */
} QELInputSlot;

typedef struct QELInputModule {
   bool powered;
   QELInputSlot slots[QEL_INPUT_SOURCE_SLOTS];
   NodePool *incomingPool;
   NodePool *outgoingPool;
   NodePool *workPool;
   NodeList incoming;
   NodeList outgoing;
   uint32_t incomingCount;
   uint32_t outgoingCount;
   MXUserExclLock *drainLock;
   MXUserExclLock *incomingLock;
   MXUserExclLock *outgoingLock;
   QELPollOwner drainOwner;
   int64_t lastDrainDelayUS;
} QELInputModule;

extern QELInputModule qelInput;

/* Queues a combined state; incoming lock held. */
void QELInputQueueIncoming(QELInputState *combined);
