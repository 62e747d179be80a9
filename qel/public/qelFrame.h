/*
 * qelFrame.h --
 *
 *    Frame pacing: requests for new frames from any thread become at most
 *    one pending frame update, spaced by the period of the compositing
 *    rate that the current frame watchers need.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Why somebody watches frames; the reasons pick the compositing rate. */
typedef enum QELFrameWatch {
   QEL_FRAME_WATCH_STOP_SCREEN = 0,
   QEL_FRAME_WATCH_SCREENSHOT = 1,
   QEL_FRAME_WATCH_WINDOW_COMP = 2,
   QEL_FRAME_WATCH_DB_FENCE = 6,
   QEL_FRAME_WATCH_MAX = 9,
} QELFrameWatch;

/* Rate classes. */
#define QEL_FRAME_RATE_LOW 1
#define QEL_FRAME_RATE_LOCAL 3

void QELFrame_PowerOn(void);
void QELFrame_PowerOff(void);
void QELFrame_RequestUpdate(void);
void QELFrame_RequestUpdateNow(void);
void QELFrame_SetWatching(QELFrameWatch reason, bool on);
void QELFrame_Update(void);

/* Read-only view of the pacing state, for the lifecycle and its tests. */
typedef struct QELFrameInfo {
   int64_t lastFrame;
   int64_t nextFrame;
   int64_t framePeriod;
   bool requested;
   bool timerPosted;
   bool late;
   uint32_t rateClass;
   bool poweredOn;
} QELFrameInfo;
void QELFrame_GetInfo(QELFrameInfo *info);

#ifdef __cplusplus
}
#endif
