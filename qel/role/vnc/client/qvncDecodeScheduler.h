/*
 * qvncDecodeScheduler.h --
 *
 *    The A/V scheduler of one decoder: holds complete, measured
 *    framebuffer updates and releases each for decoding when the audio
 *    clock reaches its stamp; meters the audio it passes on. Owned by the
 *    decoder, run under the client's lock from the socket receive path and
 *    from the 10 ms timer. Times are seconds from the decoder's clock.
 */
#pragma once

#include <stdint.h>

struct QVNCDecoder;

/* Most frames queued, and most bytes they may hold together. */
#define QVNC_SCHED_MAX_FRAMES 20u
#define QVNC_SCHED_MAX_QUEUED_BYTES (256ull << 20)
/* Room kept behind each frame for extension messages appended to it. */
#define QVNC_SCHED_APPEND_ROOM 1024u

struct QVNCSchedFrame {
   uint8_t *bytes;
   uint32_t length;
   uint32_t capacity;
   double stampTime;
   double arrivalTime;
   double ackTime;   /* 0 until acknowledged */
};

struct QVNCDecodeScheduler {
   QVNCDecoder *decoder;
   QVNCSchedFrame frames[QVNC_SCHED_MAX_FRAMES];
   uint32_t frameCount;
   uint32_t overflowCount;
   uint64_t queuedBytes;
   bool timerActive;
   double lastPollTime;
   double targetLatency;
   double targetCap;
   double maxTarget;
   double lastTargetChange;
   double lastSecondTick;
   double activityUntil;
   double createTime;
   uint32_t sampleRate, channels, bitsPerSample, containerBits, audioFlags;
   double secondsPerByte;
   double deviceQueued;
   double deviceCapacity;
   double audioBuffered;
   double audioInFlight;
   double audioExtra;
   double lastAudioUpdate;
   double bufferedMax;
   double bufferedMin;
   double audioEndTime;
   double clockOffset;
   double lastStamp;
   double lastFrameStamp;
   double lastFrameTime;
   double lastAudioStamp;
   double lastAudioTime;
   bool preRollActive;
   double preRollDeadline;
   uint32_t preRollCapacity;
   uint32_t preRollBytes;
   uint8_t *preRollBuffer;
   double avgDecodeTime;
   double rampFrom, rampTo, rampStart, rampDuration, rampUpRate, rampDownRate;
   bool audioTimestamps;
   bool audioActive;
   bool audioStopped;
   bool audioDisabled;
   bool quiescent;
   bool releaseAll;
   bool notifyPending;
   double notifyTime;
};

QVNCDecodeScheduler *QVNCDecodeScheduler_Create(QVNCDecoder *decoder, bool audioTimestamps);
void QVNCDecodeScheduler_Destroy(QVNCDecodeScheduler *s);
void QVNCDecodeScheduler_QueueFrame(QVNCDecodeScheduler *s, const uint8_t *bytes,
                                    uint32_t length, uint64_t stampUs, double now);
void QVNCDecodeScheduler_NotifyPoll(QVNCDecodeScheduler *s);
void QVNCDecodeScheduler_AudioIn(QVNCDecodeScheduler *s, const uint8_t *pcm, uint32_t length,
                                 uint32_t sampleRate, uint32_t bitsPerSample,
                                 uint32_t containerBits, uint32_t channels, uint32_t flags,
                                 uint64_t stampUs);
void QVNCDecodeScheduler_NoteActivity(QVNCDecodeScheduler *s, int strong);
void QVNCDecodeScheduler_NoteFrameTime(QVNCDecodeScheduler *s, uint64_t stampUs, double now);
void QVNCDecodeScheduler_NoteStamp(QVNCDecodeScheduler *s, uint64_t stampUs, double now);
bool QVNCDecodeScheduler_HasRoom(const QVNCDecodeScheduler *s, uint32_t n);
bool QVNCDecodeScheduler_Append(QVNCDecodeScheduler *s, const uint8_t *bytes, uint32_t n);
bool QVNCDecodeScheduler_IsEmpty(const QVNCDecodeScheduler *s);
void QVNCDecodeScheduler_Drain(QVNCDecodeScheduler *s);
void QVNCDecodeScheduler_Flush(QVNCDecodeScheduler *s);
void QVNCDecodeScheduler_AudioReset(QVNCDecodeScheduler *s);
void QVNCDecodeScheduler_DisableAudio(QVNCDecodeScheduler *s);
void QVNCDecodeScheduler_EnableAudio(QVNCDecodeScheduler *s);

/* The latency cap rule: v clamped to 0.2 .. min(targetCap, decode-rate bound). */
double QVNCDecodeSchedulerCapTarget(const QVNCDecodeScheduler *s, double v);
