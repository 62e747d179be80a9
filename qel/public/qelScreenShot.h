/*
 * qelScreenShot.h --
 *
 *    Screenshots of the guest screens as PNG, queued by the UI-facing
 *    managers and taken inside the next frame update on the qel thread.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QEL_SCREENSHOT_QUEUE_MAX 16
#define QEL_SCREENSHOT_MAX_IMAGES 16
#define QEL_SCREENSHOT_FORMAT_PNG 1
/* Strips of the combined image are composed in buffers of at most this size. */
#define QEL_SCREENSHOT_STRIP_BYTES 0x1000000u

typedef struct QELScreenshotImage {
   /* The screen's record as SWB keeps it. */
   uint32_t id;
   uint32_t flags;
   int32_t width;
   int32_t height;
   int32_t x;
   int32_t y;
   /* Internal buffer fields. */
   uint8_t *rowBuffer;
   uint32_t rowBufferSize;
   /* The encoded image. */
   uint8_t *pngData;
   uint32_t pngLength;
} QELScreenshotImage;

typedef struct QELScreenshotResult {
   QELScreenshotImage images[QEL_SCREENSHOT_MAX_IMAGES];
   uint32_t numImages;
   bool inUse;
} QELScreenshotResult;

/* Runs on the qel thread inside the frame update; copy what you keep. */
typedef void (*QELScreenshotCompletion)(const QELScreenshotResult *result, void *clientData);

typedef struct QELScreenshotRequest {
   bool combined;
   uint32_t format;   /* QEL_SCREENSHOT_FORMAT_PNG */
   QELScreenshotCompletion completion;
   void *clientData;
} QELScreenshotRequest;

void QELScreenShotMgr_Init(void);
void QELScreenShotMgr_Exit(void);
bool QELScreenShotMgr_Request(const QELScreenshotRequest *request);
void QELScreenShotMgr_TakeAll(void);

#ifdef __cplusplus
}
#endif
