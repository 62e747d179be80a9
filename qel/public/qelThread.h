/*
 * qelThread.h --
 *
 *    The qel and svga worker threads and the stage hand-over through
 *    which the main thread steps each of them from alive to exit.
 */
#pragma once

#include <stdint.h>

#include "mxuser.h"
#include "vthreadBase.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QELThreadStage {
   QEL_STAGE_ALIVE = 1,
   QEL_STAGE_POWERED_ON = 2,
   QEL_STAGE_START = 3,
   QEL_STAGE_STOP = 4,
   QEL_STAGE_POWER_OFF = 5,
   QEL_STAGE_EXIT = 6,
} QELThreadStage;

typedef struct QELThreadHandshake {
   VThreadID tid;                    /* 0: no thread */
   MXUserSemaphore *threadSignal;    /* raised by main, once per allowed stage */
   MXUserSemaphore *mainSignal;      /* raised by the worker, once per finished stage */
   MXUserRankLock *rankLock;
   uint32_t allowedStage;            /* main side; 0 reads as 1 */
   uint32_t enteredStage;            /* worker side */
   uint32_t waitedStage;             /* main side */
} QELThreadHandshake;

extern QELThreadHandshake qelThreadQEL;
extern QELThreadHandshake qelThreadSVGA;

void QELThread_InitHandshake(QELThreadHandshake *hs);
void QELThread_SignalStage(QELThreadHandshake *hs, uint32_t stage);
void QELThread_EnterStage(QELThreadHandshake *hs, uint32_t stage);
void QELThread_WaitStage(QELThreadHandshake *hs, uint32_t stage);

void QELThread_SignalQELStage(uint32_t stage);
void QELThread_EnterQELStage(uint32_t stage);
void QELThread_WaitQELStage(uint32_t stage);
void QELThread_SignalSVGAStage(uint32_t stage);
void QELThread_EnterSVGAStage(uint32_t stage);
void QELThread_WaitSVGAStage(uint32_t stage);

void QELThread_Create(void);
void QELThread_RequestExit(void);
void QELThread_Stop(void);
void QELThread_Join(void);
void QELThread_Release(void);
bool QELThread_IsQELThread(void);
bool QELThread_IsSVGAThread(void);
bool QELThread_SVGALoopRunning(void);

/*
 * Points in the qel thread's life at which a test may act (for example
 * ask for exit); null in the program.
 */
typedef enum QELThreadHookPoint {
   QEL_HOOK_BEFORE_POWER_ON = 1,
   QEL_HOOK_DURING_POWER_ON = 2,
   QEL_HOOK_RUN_LOOP = 3,
} QELThreadHookPoint;
extern void (*qelThreadTestHook)(QELThreadHookPoint point);

#ifdef __cplusplus
}
#endif
