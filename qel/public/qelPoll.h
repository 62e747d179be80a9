/*
 * qelPoll.h --
 *
 *    Qel poll slots: an owner schedules one callback at a time on the qel
 *    thread's Poll loop. Callback pointers are kept XOR-ed with a random
 *    cookie, never in the clear.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QELPollOwner {
   uint8_t posted;   /* set by the owner (0 -> 1) before posting */
   uint32_t slot;    /* 0 until the first post */
} QELPollOwner;

typedef void (*QELPollCallback)(uint32_t slot);

void QELPoll_Init(void);
void QELPoll_Exit(void);
bool QELPoll_PostCallback(QELPollOwner *owner, QELPollCallback callback,
                          int64_t delayUS);
/* Slots in use including the reserved slot 0, and the capacity. */
uint32_t QELPoll_SlotCount(void);
uint32_t QELPoll_Capacity(void);

#ifdef __cplusplus
}
#endif
