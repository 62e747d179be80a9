/*
 * qvncDecodeScheduler.cpp --
 *
 *    The A/V scheduler. Complete updates measured by scan-ahead wait in a
 *    queue of at most 20 frames (and 256 MiB) until the audio clock says
 *    their stamp is due; then each is decoded from memory. The audio
 *    clock is the server stamp of what is being heard now: local time
 *    minus the smoothed clock offset minus the audio still buffered in
 *    the device. The scheduler also meters the audio it hands to the
 *    client, with a pre-roll after a start or an underrun, and adapts a
 *    target latency between 0.2 s and a cap from the device queue.
 *
 *    Without stamps, or while the user is typing or frames are sparse,
 *    the scheduler is "quiescent" and frames go out on the next tick.
 *
 *    Runs under the client's lock: queueing and audio from the socket
 *    receive path, ticks from the 10 ms timer.
 */
#include <math.h>
#include <stdlib.h>

#include "log.h"
#include "qvncDecodeInt.h"
#include "qvncDecodeScheduler.h"
#include "userUtil.h"
#include "vm_assert.h"

namespace {

double
Clamp(double v, double lo, double hi)
{
   return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

double
QVNCDecodeSchedulerCapTarget(const QVNCDecodeScheduler *s, double v)
{
   double rate = 0.25 / s->avgDecodeTime;
   double bound = rate < 2 ? 0.2 : rate > 36 ? 3.6 : rate / 10;
   double hi = s->targetCap < bound ? s->targetCap : bound;
   if (v < 0.2) {
      v = 0.2;
   }
   return v > hi ? hi : v;
}

// May be called repeatedly, since a running timer is not added again. Without an addTimer
// callback, or when it fails, timerActive stays false and QueueFrame has to release frames itself.
static void
QVNCDecodeSchedulerEnablePolling(QVNCDecodeScheduler *s, double now)
{
   QVNCDecoder *d = s->decoder;
   if (!s->timerActive) {
      s->timerActive =
         d->callbacks.addTimer != nullptr && d->callbacks.addTimer(d->userData, 10000);
   }
   s->lastPollTime = now;
}

static double
QVNCDecodeSchedulerRampValue(const QVNCDecodeScheduler *s, double now)
{
   // This early return also covers a fresh, zeroed scheduler, whose rampDuration of 0 would
   // otherwise be used as a divisor below.
   if (now >= s->rampStart + s->rampDuration) {
      return s->rampTo;
   }
   return s->rampFrom + (s->rampTo - s->rampFrom) * (now - s->rampStart) / s->rampDuration;
}

static void
QVNCDecodeSchedulerRampTo(QVNCDecodeScheduler *s, double from, double v, double now)
{
   // The change is measured before rampTo is overwritten, and its size divided by the rate gives
   // the duration. From a settled 0.2, rising to 0.3 takes 0.1 / 0.5 = 0.2 s, and returning takes
   // 0.1 * 3 = 0.3 s.
   double delta = v - s->rampTo;
   double duration = delta < 0 ? -delta / s->rampDownRate : delta / s->rampUpRate;
   s->rampFrom = from;
   s->rampTo = v;
   s->rampStart = now;
   s->rampDuration = duration < 0.00001 ? 0.00001 : duration;
}

/* Restarts the video delay ramp at now from where it stands towards the target. */
static void
QVNCDecodeSchedulerRampToTarget(QVNCDecodeScheduler *s, double now)
{
   if (s->targetLatency != s->rampTo) {
      QVNCDecodeSchedulerRampTo(s, QVNCDecodeSchedulerRampValue(s, now), s->targetLatency, now);
   }
}

/* A newer stamp moves the clock offset: at once when it shrinks, smoothed when it grows. */
static void
QVNCDecodeSchedulerNoteOffset(QVNCDecodeScheduler *s, double stamp, double now)
{
   s->lastStamp = stamp;
   double offset = now - stamp;
   // Zero stands for no offset learned yet. With an offset of 5.00 s, a sample of 4.90 is taken as
   // it is, while one of 5.10 moves it just to 5.001, so a single late packet hardly shifts the
   // clock.
   if (s->clockOffset == 0 || s->clockOffset > offset) {
      s->clockOffset = offset;
   } else {
      s->clockOffset = 0.99 * s->clockOffset + 0.01 * offset;
   }
}

// Refreshes the estimate of unheard audio. The device's byte count is used when it is not zero;
// otherwise the previous estimate runs down with elapsed time. Callers must have secondsPerByte
// set for the current format, as it turns the byte counts into seconds.
static void
QVNCDecodeSchedulerAudioClock(QVNCDecodeScheduler *s, double now)
{
   QVNCDecoder *d = s->decoder;
   uint32_t queued = 0, capacity = 0;
   if (d->callbacks.audioQueueLevel != nullptr) {
      d->callbacks.audioQueueLevel(d->userData, &queued, &capacity);
   }
   s->deviceQueued = queued * s->secondsPerByte;
   s->deviceCapacity = capacity * s->secondsPerByte;
   double elapsed = now - s->lastAudioUpdate;
   s->audioInFlight = fmax(0, s->audioInFlight - 1.05 * elapsed);
   if (s->deviceQueued != 0) {
      s->audioBuffered = s->deviceQueued + s->audioExtra;
   } else {
      s->audioBuffered = fmax(0, s->audioBuffered - elapsed);
   }
   s->lastAudioUpdate = now;
   // Audio handed over but not visible in the device's count is taken as additional delay behind
   // it. The value is raised here and not lowered, and it is added to later device readings.
   if (s->deviceQueued > 0 && s->audioInFlight - s->deviceQueued > s->audioExtra) {
      s->audioExtra = s->audioInFlight - s->deviceQueued;
   }
   if (s->audioExtra > 0.4) {
      s->activityUntil = fmax(s->activityUntil, now);
   }
   s->bufferedMax = fmax(s->bufferedMax, s->audioBuffered);
   s->bufferedMin = fmin(s->bufferedMin, s->audioBuffered);
   s->audioInFlight = fmax(s->audioInFlight, s->deviceQueued);
   if (s->audioBuffered > 0 || now < s->audioEndTime) {
      s->audioEndTime = now + s->audioBuffered;
   }
   // The target may use two thirds of the device queue: a capacity of 0.9 s gives a cap of 0.6 s.
   // A capacity of zero means the device reported none, and maxTarget applies.
   s->targetCap = s->deviceCapacity == 0 ? s->maxTarget
                                         : Clamp(s->deviceCapacity / 1.5, 0.2, s->maxTarget);
}

/* The end-of-update message for one frame, once; the first one also says Ready. */
static void
QVNCDecodeSchedulerAck(QVNCDecodeScheduler *s, QVNCSchedFrame *f, double now)
{
   // A nonzero ackTime marks a frame as answered. It is set before sending, so a failed send is
   // not repeated, and a frame answered while queued is not answered again after decoding.
   if (f->ackTime != 0) {
      return;
   }
   QVNCDecoder *d = s->decoder;
   f->ackTime = now;
   QVNCResult r = d->useUpdateAck ? QVNCDecodeSendUpdateAck(d, now - f->arrivalTime)
                                  : QVNCDecodeSendUpdateRequest(d, true);
   if (r == QVNC_SUCCESS && !d->readySent) {
      d->readySent = true;
      if (d->callbacks.ready != nullptr) {
         d->callbacks.ready(d->userData);
      }
   }
}

static void
QVNCDecodeSchedulerAckQueued(QVNCDecodeScheduler *s, double now)
{
   // In the quiescent state the answer waits until ReleaseOldest has decoded the frame. Otherwise
   // it goes out while the frame is still queued, so the wait for its due time does not hold back
   // the next update.
   if (s->quiescent) {
      return;
   }
   for (uint32_t i = 0; i < s->frameCount; i++) {
      QVNCDecodeSchedulerAck(s, &s->frames[i], now);
   }
}

/*
 * Decodes the oldest frame from memory: the decoder reads it through a
 * memory channel that owns the bytes, then goes back to its socket.
 */
static void
QVNCDecodeSchedulerReleaseOldest(QVNCDecodeScheduler *s)
{
   QVNCDecoder *d = s->decoder;
   if (s->frameCount == 0) {
      return;
   }
   // The frame leaves the queue before it is decoded, so frameCount and queuedBytes already
   // describe what remains. The bytes now belong to this function until the memory channel takes
   // them. The accounting uses capacity, as in QueueFrame, because Append changes length but not
   // capacity.
   QVNCSchedFrame f = s->frames[0];
   memmove(&s->frames[0], &s->frames[1], (s->frameCount - 1) * sizeof s->frames[0]);
   s->frameCount--;
   memset(&s->frames[s->frameCount], 0, sizeof s->frames[0]);
   s->queuedBytes -= f.capacity;

   d->damageSinceCheck = false;
   QVNCReadChannel *socket = d->channel;
   QVNCDecodeContinuation saved = d->continuation;
   /* The socket may be part-way through measuring its own update. */
   QVNCDecodeScanSaved scan;
   QVNCDecodeScanAheadSave(d, &scan);
   QVNCReadChannel *memory = QVNCReadChannel_CreateFromMemory(f.bytes, f.length, d);
   if (memory == nullptr) {
      free(f.bytes);
      QVNCDecodeFail(d, QVNC_OUT_OF_MEMORY);
      return;
   }
   d->channel = memory;
   // While this is set, ScanAheadDone and ScanAheadAbandon decode the update directly. Without it
   // the replayed frame would be measured and queued again instead of being drawn.
   d->replaying = true;
   // Asks for the first message bytes from the memory channel; DataArrived then feeds the whole
   // frame through the continuations. Bytes added by Append are part of f.length, so they are read
   // after the update.
   QVNCDecodeNextMessage(d);
   if (d->status == QVNC_SUCCESS) {
      QVNCReadChannel_DataArrived(memory, f.length);
   }
   d->replaying = false;
   // The socket channel, its continuation and the scan fields go back together, so that a
   // half-measured socket update resumes where it stopped. This has to happen before the memory
   // channel is destroyed, while d->channel no longer points to it.
   d->channel = socket;
   d->continuation = saved;
   QVNCDecodeScanAheadRestore(d, &scan);
   QVNCReadChannel_DestroyMemory(memory);

   double now = QVNCDecodeNow();
   // A moving average: 0.010 s followed by a decode of 0.030 s gives 0.012 s. The floor of 0.001
   // keeps the divisor in CapTarget away from zero.
   s->avgDecodeTime =
      fmax(0.001, 0.9 * s->avgDecodeTime + 0.1 * (d->updateDoneTime - d->updateHeaderTime));
   QVNCDecodeSchedulerAck(s, &f, now);
   // A frame that changed nothing is not flushed while others are waiting, but the last one in the
   // queue is, so the client still gets a flush when the queue runs empty.
   if ((d->damageSinceCheck || s->frameCount == 0) && d->callbacks.frameFlush != nullptr) {
      d->callbacks.frameFlush(d);
   }
}

static void
QVNCDecodeSchedulerOverflow(QVNCDecodeScheduler *s)
{
   // Room is made by decoding the oldest frame ahead of its due time, not by dropping it, because
   // later updates build on the picture it leaves.
   uint32_t previous = s->overflowCount++;
   if (Util_Throttle(10 * previous + 10)) {
      Log_Warning("QVNCDecodeScheduler: frame queue filling up (count=%d, audio %.1f/%.1f)\n",
                  (int)s->overflowCount, s->audioBuffered * 1000, s->targetLatency * 1000);
   }
   QVNCDecodeSchedulerReleaseOldest(s);
}

// Runs from QueueFrame and AudioIn, not from the timer, so a long pause results in one step and
// not one per second missed.
static void
QVNCDecodeSchedulerSecondTick(QVNCDecodeScheduler *s, double now)
{
   if (now - s->lastSecondTick <= 1) {
      return;
   }
   s->bufferedMax = fmax(0.95 * s->bufferedMax, s->audioBuffered);
   // NoteOffset follows a smaller offset at once but a larger one slowly; this 5 ms step lets the
   // estimate climb again after an unusually small sample.
   s->clockOffset += 0.005;
   if (!s->audioActive) {
      s->lastTargetChange = now;
      // Without audio the target shrinks by 2% a step, for example from 0.4 to 0.392. It does not
      // pass through CapTarget, so here it can drop below 0.2.
      s->targetLatency *= 0.98;
   }
   s->lastSecondTick = now;
}

QVNCDecodeScheduler *
QVNCDecodeScheduler_Create(QVNCDecoder *decoder, bool audioTimestamps)
{
   // Zeroed memory is the starting state the other functions rely on: an offset of 0 is unknown,
   // the queue is empty and the ramp rests at 0.
   QVNCDecodeScheduler *s = static_cast<QVNCDecodeScheduler *>(calloc(1, sizeof *s));
   VERIFY(s != nullptr);
   s->decoder = decoder;
   s->audioTimestamps = audioTimestamps;
   s->avgDecodeTime = 0.001;
   s->createTime = QVNCDecodeNow();
   s->rampUpRate = 0.5;
   s->rampDownRate = 1.0 / 3;
   int32_t ms = decoder->settings.config.maxAudioTargetMS;
   // A setting of 0 selects 0.8 s. Others are clamped: 500 gives 0.5 s, 50 gives 0.2 s and 2000
   // gives 0.8 s.
   s->maxTarget = ms == 0 ? 0.8 : Clamp(ms * 0.001, 0.2, 0.8);
   s->targetCap = s->maxTarget;
   return s;
}

void
QVNCDecodeScheduler_Destroy(QVNCDecodeScheduler *s)
{
   if (s == nullptr) {
      return;
   }
   // Frames still queued are freed without being decoded; a caller that wants them drawn has to
   // call Flush first.
   for (uint32_t i = 0; i < s->frameCount; i++) {
      free(s->frames[i].bytes);
   }
   free(s->preRollBuffer);
   QVNCDecoder *d = s->decoder;
   if (s->timerActive && d->callbacks.removeTimer != nullptr) {
      d->callbacks.removeTimer(d->userData);
   }
   free(s);
}

void
QVNCDecodeScheduler_QueueFrame(QVNCDecodeScheduler *s, const uint8_t *bytes, uint32_t length,
                               uint64_t stampUs, double now)
{
   bool wasEmpty = s->frameCount == 0;
   s->lastFrameTime = now;
   // Queued stamps do not go backwards: a frame with stamp 0 after one at 5.0 s is queued as 5.0
   // and becomes due together with it.
   s->lastFrameStamp = fmax(s->lastFrameStamp, stampUs / 1e6);
   uint64_t capacity = (uint64_t)length + QVNC_SCHED_APPEND_ROOM;
   if (s->frameCount == QVNC_SCHED_MAX_FRAMES) {
      QVNCDecodeSchedulerOverflow(s);
   }
   /* The queue holds a bounded amount of memory whatever the server sends. */
   while (s->frameCount > 0 && s->queuedBytes + capacity > QVNC_SCHED_MAX_QUEUED_BYTES) {
      QVNCDecodeSchedulerOverflow(s);
   }
   // Making room decodes older frames, which can fail; the new frame is then not queued, as the
   // decoder has already stopped.
   if (s->decoder->status != QVNC_SUCCESS) {
      return;
   }
   // The capacity is computed in 64 bits but stored in 32, so a larger value is treated like a
   // failed allocation.
   uint8_t *copy = capacity > UINT32_MAX ? nullptr : static_cast<uint8_t *>(malloc(capacity));
   if (copy == nullptr) {
      QVNCDecodeFail(s->decoder, QVNC_OUT_OF_MEMORY);
      return;
   }
   memcpy(copy, bytes, length);
   QVNCSchedFrame *f = &s->frames[s->frameCount++];
   *f = QVNCSchedFrame{copy, length, (uint32_t)capacity, s->lastFrameStamp, now, 0};
   s->queuedBytes += capacity;
   if (s->lastFrameStamp > s->lastStamp) {
      QVNCDecodeSchedulerNoteOffset(s, s->lastFrameStamp, now);
   }
   // With no audio to follow, a frame that is already late on entering an empty queue raises the
   // target. A lateness of 0.35 s against a target of 0.2 s asks for 0.45 s, subject to the cap.
   if (wasEmpty && !s->audioActive) {
      double lateness = now - s->clockOffset - f->stampTime;
      if (lateness > s->targetLatency) {
         s->targetLatency = QVNCDecodeSchedulerCapTarget(s, lateness + 0.1);
      }
   }
   QVNCDecodeSchedulerSecondTick(s, now);
   QVNCDecodeSchedulerAckQueued(s, now);
   if (wasEmpty) {
      QVNCDecodeSchedulerEnablePolling(s, now);
      // Without a timer no tick would come to release the frame, so it is decoded right away.
      if (!s->timerActive) {
         Log_Info("%s: couldn't enable polling\n", "QVNCDecodeScheduler_QueueFrame");
         QVNCDecodeSchedulerReleaseOldest(s);
      }
   }
}

/* ---- audio ---- */

static uint32_t
QVNCDecodeSchedulerFrameBytes(const QVNCDecodeScheduler *s)
{
   // 16-bit stereo gives 4 bytes. The fallback of 1 keeps the callers' rounding to whole frames
   // from dividing by zero.
   uint32_t n = s->channels * s->bitsPerSample / 8;
   return n == 0 ? 1 : n;
}

// Passes a block on as far as the latency target allows. A block that would overfill the device is
// dropped whole, though audioData is still called with length 0; one that merely exceeds the limit
// first raises the target and is then cut at its end.
static void
QVNCDecodeSchedulerHandOver(QVNCDecodeScheduler *s, const uint8_t *pcm, uint32_t length,
                            double now)
{
   QVNCDecoder *d = s->decoder;
   // The tolerance is 5% of the target but at most 30 ms: 0.21 s for a target of 0.2 s, and 0.83 s
   // for 0.8 s.
   double limit = fmin(1.05 * s->targetLatency, s->targetLatency + 0.03);
   double after = length * s->secondsPerByte + s->audioBuffered;
   uint32_t passed = length;
   if (s->deviceCapacity != 0 && after > s->deviceCapacity) {
      passed = 0;
   } else if (after > limit) {
      s->targetLatency = QVNCDecodeSchedulerCapTarget(s, after);
      // At 192000 bytes per second, with 0.19 s buffered and the target capped at 0.2 s, the room
      // is 0.01 s, or about 1920 bytes. Rounding down to whole frames keeps the channels aligned.
      double room = s->targetLatency - s->audioBuffered;
      uint32_t frameBytes = QVNCDecodeSchedulerFrameBytes(s);
      uint64_t fit = room <= 0 ? 0 : (uint64_t)(room / s->secondsPerByte) / frameBytes * frameBytes;
      passed = fit < length ? (uint32_t)fit : length;
   }
   if (d->callbacks.audioData != nullptr) {
      d->callbacks.audioData(d->userData, pcm, passed, s->sampleRate, s->bitsPerSample,
                             s->containerBits, s->channels, s->audioFlags, 0);
   }
   // The estimates are brought up to now before the new bytes are added; otherwise the new audio
   // would be reduced by time that passed before it arrived.
   double elapsed = now - s->lastAudioUpdate;
   s->audioInFlight = fmax(0, s->audioInFlight - 1.05 * elapsed);
   s->audioBuffered = fmax(0, s->audioBuffered - elapsed);
   s->lastAudioUpdate = now;
   s->audioInFlight += passed * s->secondsPerByte;
   QVNCDecodeSchedulerAudioClock(s, now);
   // The client is told of progress once about half of the buffered audio has played, which
   // NotifyPoll checks on its ticks.
   s->notifyTime = now + 0.5 * s->audioBuffered;
   if (d->callbacks.audioProgress != nullptr && !s->notifyPending) {
      s->notifyPending = true;
      QVNCDecodeSchedulerEnablePolling(s, now);
   }
}

static void
QVNCDecodeSchedulerPreRollStart(QVNCDecodeScheduler *s, double deadline, double now)
{
   if (s->audioDisabled) {
      return;
   }
   uint32_t frameBytes = QVNCDecodeSchedulerFrameBytes(s);
   double bytes = s->secondsPerByte > 0 ? s->maxTarget / s->secondsPerByte : 0;
   // Room for maxTarget seconds, rounded up to whole frames: 0.8 s at 192000 bytes per second is
   // 153600 bytes. A buffer left from an earlier pre-roll is discarded with its audio.
   uint64_t capacity = (uint64_t)ceil(bytes / frameBytes) * frameBytes;
   free(s->preRollBuffer);
   s->preRollBuffer = static_cast<uint8_t *>(malloc(capacity ? capacity : 1));
   // Without a buffer the pre-roll is skipped, and AudioIn hands its blocks straight to HandOver.
   if (s->preRollBuffer == nullptr) {
      s->preRollActive = false;
      return;
   }
   s->preRollCapacity = (uint32_t)capacity;
   s->preRollBytes = 0;
   s->preRollActive = true;
   s->preRollDeadline = deadline;
   QVNCDecodeSchedulerEnablePolling(s, now);
}

static void
QVNCDecodeSchedulerPreRollFlush(QVNCDecodeScheduler *s, double stamp, double now)
{
   double lateness = fmax(0, now - s->clockOffset - stamp);
   double buffered = s->preRollBytes * s->secondsPerByte;
   // The target is raised to cover the held audio plus its lateness. With 0.3 s held and 0.05 s
   // late it becomes 0.35 s and everything is played; if the cap is 0.25 s, the newest 0.2 s are
   // played and the oldest 0.1 s dropped.
   if (s->targetLatency < buffered + lateness) {
      s->targetLatency = QVNCDecodeSchedulerCapTarget(s, buffered + lateness);
   }
   uint32_t frameBytes = QVNCDecodeSchedulerFrameBytes(s);
   double seconds = fmax(s->targetLatency - lateness, 0.02);
   uint64_t want = (uint64_t)(seconds / s->secondsPerByte) / frameBytes * frameBytes;
   uint32_t n = want < s->preRollBytes ? (uint32_t)want : s->preRollBytes;
   uint8_t *buffer = s->preRollBuffer;
   uint32_t total = s->preRollBytes;
   // The buffer is detached before the handover, so an AudioReset made during the callback finds
   // no buffer to free; it is freed here afterwards.
   s->preRollBuffer = nullptr;
   s->preRollActive = false;
   s->preRollBytes = 0;
   QVNCDecodeSchedulerHandOver(s, buffer + (total - n), n, now);
   free(buffer);
}

static void
QVNCDecodeSchedulerParameterChange(QVNCDecodeScheduler *s, uint32_t sampleRate,
                                   uint32_t bitsPerSample, uint32_t containerBits,
                                   uint32_t channels, uint32_t flags, double now)
{
   s->sampleRate = sampleRate;
   s->bitsPerSample = bitsPerSample;
   s->containerBits = containerBits;
   s->channels = channels;
   s->audioFlags = flags;
   s->audioInFlight = 0;
   // The next AudioClock then sees the whole clock value as elapsed time, which runs down the
   // estimate left from the old format.
   s->lastAudioUpdate = 0;
   if (sampleRate == 0) {
      return;
   }
   double bytesPerSecond = (double)sampleRate * channels * bitsPerSample / 8;
   s->secondsPerByte = bytesPerSecond > 0 ? 1 / bytesPerSecond : 0;
   // The ramp heads for the old target before that is reset to 0.2 below. secondsPerByte is
   // already set by now, because PreRollStart sizes its buffer with it.
   QVNCDecodeSchedulerRampToTarget(s, now);
   s->audioActive = true;
   s->activityUntil = fmax(s->activityUntil, now + 0.3);
   QVNCDecodeSchedulerEnablePolling(s, now);
   s->targetLatency = 0.2;
   QVNCDecodeSchedulerPreRollStart(s, now + 0.5, now);
   QVNCDecodeSchedulerAudioClock(s, now);
   // AudioClock has just derived targetCap from the device queue, so a cap below maxTarget means
   // the queue holds less than 1.5 times maxTarget.
   if (s->maxTarget > s->targetCap) {
      Log_Warning("%s: clientside hw audio queue is smaller than expected\n",
                  "QVNCDecodeSchedulerParameterChange");
      Log_Warning("%s: %.1f ms, should ideally be %.1f ms or more\n",
                  "QVNCDecodeSchedulerParameterChange", s->deviceCapacity * 1000,
                  1.5 * s->maxTarget * 1000);
   }
}

void
QVNCDecodeScheduler_AudioIn(QVNCDecodeScheduler *s, const uint8_t *pcm, uint32_t length,
                            uint32_t sampleRate, uint32_t bitsPerSample, uint32_t containerBits,
                            uint32_t channels, uint32_t flags, uint64_t stampUs)
{
   QVNCDecoder *d = s->decoder;
   double now = QVNCDecodeNow();
   if (length == 0 || s->audioDisabled || now - s->createTime < 1) {
      return;
   }
   s->audioStopped = false;
   // Without audio timestamps there is nothing to synchronise to, and blocks pass through
   // unmetered.
   if (!s->audioTimestamps) {
      if (d->callbacks.audioData != nullptr) {
         d->callbacks.audioData(d->userData, pcm, length, sampleRate, bitsPerSample,
                                containerBits, channels, flags, 0);
      }
      return;
   }
   if (sampleRate != s->sampleRate || bitsPerSample != s->bitsPerSample ||
       containerBits != s->containerBits || channels != s->channels || flags != s->audioFlags) {
      QVNCDecodeSchedulerParameterChange(s, sampleRate, bitsPerSample, containerBits, channels,
                                         flags, now);
      if (s->audioDisabled || s->sampleRate == 0 || s->secondsPerByte == 0) {
         return;
      }
   }
   s->audioActive = true;
   QVNCDecodeSchedulerEnablePolling(s, now);
   QVNCDecodeSchedulerAudioClock(s, now);
   double stamp = stampUs / 1e6;
   // Audio and video stamps share lastStamp and clockOffset, which puts both on the same server
   // clock.
   if (stamp > s->lastStamp) {
      QVNCDecodeSchedulerNoteOffset(s, stamp, now);
   }
   double lateness = fmax(0, now - s->clockOffset - stamp);
   if (!s->preRollActive && s->audioBuffered == 0) {
      /* An underrun: a continuing stream wants more latency, a new one may start lower. */
      if (fabs(stamp - s->lastAudioStamp - length * s->secondsPerByte) < 1) {
         s->targetLatency = QVNCDecodeSchedulerCapTarget(s, s->targetLatency + 0.05);
      } else if (s->frameCount == 0 && now - s->lastTargetChange > 2) {
         s->targetLatency = QVNCDecodeSchedulerCapTarget(s, s->targetLatency / 2);
         s->lastTargetChange = now;
      }
      s->bufferedMax = 0;
      s->bufferedMin = 0;
      QVNCDecodeSchedulerPreRollStart(s, now + 0.5, now);
   }
   // After 300 s without a reset of lastTargetChange, the target shrinks to 1.5 times the swing of
   // the buffer: levels between 0.2 and 0.5 s give 0.45 s. An underrun sets bufferedMin to 0,
   // where fmin holds it until it is renewed here, so a period with an underrun does not lower the
   // target.
   if (now - s->lastTargetChange > 300) {
      if (s->bufferedMin > 0 && s->targetLatency > 1.5 * (s->bufferedMax - s->bufferedMin)) {
         s->targetLatency = QVNCDecodeSchedulerCapTarget(s, 1.5 * (s->bufferedMax - s->bufferedMin));
      }
      s->lastTargetChange = now;
      s->bufferedMin = s->audioBuffered;
   }
   QVNCDecodeSchedulerSecondTick(s, now);
   if (s->preRollActive) {
      /* Keep the newest preRollCapacity bytes. */
      if (length >= s->preRollCapacity) {
         memcpy(s->preRollBuffer, pcm + (length - s->preRollCapacity), s->preRollCapacity);
         s->preRollBytes = s->preRollCapacity;
      } else {
         // With a capacity of 1000 bytes, 900 held and 300 arriving, the newest 700 held bytes
         // move to the front and the new block fills the rest.
         uint32_t keep = s->preRollCapacity - length;
         if (s->preRollBytes > keep) {
            memmove(s->preRollBuffer, s->preRollBuffer + (s->preRollBytes - keep), keep);
            s->preRollBytes = keep;
         }
         memcpy(s->preRollBuffer + s->preRollBytes, pcm, length);
         s->preRollBytes += length;
      }
      double buffered = s->preRollBytes * s->secondsPerByte;
      // Playback starts once the held audio reaches three quarters of the target and, together
      // with its lateness, covers the target. If lateness leaves too little of maxTarget, the
      // pre-roll waits for its deadline in NotifyPoll.
      if (buffered >= 0.75 * s->targetLatency && s->targetLatency <= buffered + lateness &&
          0.75 * s->targetLatency <= s->maxTarget - lateness) {
         QVNCDecodeSchedulerPreRollFlush(s, stamp, now);
      }
   } else {
      QVNCDecodeSchedulerHandOver(s, pcm, length, now);
   }
   // Stored last, because the underrun test above compares with the previous block's stamp.
   s->lastAudioTime = now;
   s->lastAudioStamp = stamp;
}

/* ---- tick ---- */

void
QVNCDecodeScheduler_NotifyPoll(QVNCDecodeScheduler *s)
{
   QVNCDecoder *d = s->decoder;
   double now = QVNCDecodeNow();
   s->lastPollTime = now;
   if (s->audioActive) {
      QVNCDecodeSchedulerAudioClock(s, now);
   }
   bool pending = s->preRollActive || s->notifyPending;
   if (s->audioActive && pending) {
      if (s->preRollActive && now > s->preRollDeadline) {
         QVNCDecodeSchedulerPreRollFlush(s, s->lastAudioStamp, now);
      }
      if (s->notifyPending && now > s->notifyTime) {
         // Cleared before the callback, so that audio delivered from within it can arm the next
         // notice.
         s->notifyPending = false;
         if (d->callbacks.audioProgress != nullptr) {
            d->callbacks.audioProgress(d->userData);
         }
      }
   } else {
      if (!pending && (s->audioBuffered == 0 || s->audioStopped)) {
         s->audioActive = false;
      }
      // After one second without frames the idle timer is removed; EnablePolling starts it again
      // when a frame or audio arrives.
      if (s->frameCount == 0 && now - s->lastFrameTime > 1) {
         if (s->timerActive && d->callbacks.removeTimer != nullptr) {
            d->callbacks.removeTimer(d->userData);
         }
         s->timerActive = false;
         return;
      }
   }
   double buffered = s->audioStopped ? 0 : s->audioBuffered;
   // The later of two estimates of the stamp being heard. With server time at 100.0, 0.3 s
   // buffered, a target of 0.2 s and a last audio stamp of 100.05, they are 99.7 and 99.75, so
   // 99.75 is used.
   double due = fmax(now - s->clockOffset - fmax(buffered, s->targetLatency),
                     s->lastAudioStamp - buffered);
   if (due < 0) {
      while (s->frameCount > 0 && d->status == QVNC_SUCCESS) {
         QVNCDecodeSchedulerReleaseOldest(s);
      }
   } else {
      double lag = now - s->clockOffset - due;
      double t = QVNCDecodeSchedulerRampValue(s, now);
      // The target drifts towards the measured lag by 0.5% of the difference per tick: 0.4 against
      // 0.3 becomes 0.3995.
      if (s->targetLatency > lag) {
         s->targetLatency = QVNCDecodeSchedulerCapTarget(s, 0.995 * s->targetLatency + 0.005 * lag);
      }
      // A new step of at most 0.05 s starts when the previous ramp has ended. The ramp value is
      // added to the due time below, so activity or sparse frames raise it and release frames
      // earlier, while steady video lowers it towards 0 and full alignment with the audio.
      if (now >= s->rampStart + s->rampDuration) {
         double v = s->quiescent || now - s->activityUntil < 0.1 || now - s->lastFrameTime > 0.33
                       ? fmin(s->targetLatency, t + 0.05)
                       : fmax(0, t - 0.05);
         if (v != s->rampTo) {
            QVNCDecodeSchedulerRampTo(s, s->rampTo, v, now);
         }
      }
      // releaseAll lasts until the queue has been seen empty. Until then one frame goes out per
      // tick, regardless of its stamp.
      if (s->frameCount == 0) {
         s->releaseAll = false;
      } else if (s->releaseAll || s->quiescent || s->frames[0].stampTime < due + t) {
         QVNCDecodeSchedulerReleaseOldest(s);
      }
   }
   QVNCDecodeSchedulerAckQueued(s, now);
}

/* ---- activity and stamps ---- */

void
QVNCDecodeScheduler_NoteActivity(QVNCDecodeScheduler *s, int strong)
{
   double now = QVNCDecodeNow();
   double moment = now;
   if (strong) {
      QVNCDecodeSchedulerRampToTarget(s, now);
      moment = now + 0.3;
   }
   // Taking the maximum keeps a weak event from shortening the 0.3 s that a strong one has set.
   s->activityUntil = fmax(s->activityUntil, moment);
}

void
QVNCDecodeScheduler_NoteFrameTime(QVNCDecodeScheduler *s, uint64_t stampUs, double now)
{
   // The state changes just when the queue is empty, so frames already waiting keep the rule they
   // were queued under.
   if (s->frameCount != 0) {
      return;
   }
   // ScanAheadDone calls this before QueueFrame or NoteStamp updates lastFrameTime, so the last
   // test measures the gap before the current frame.
   bool quiescent = stampUs == 0 || now - s->activityUntil < 0.5 || now - s->lastFrameTime > 0.25;
   if (quiescent != s->quiescent) {
      s->quiescent = quiescent;
      QVNCDecodeLogExtra("QVNCDecodeScheduler: Switching scheduler to %squiescent\n",
                         quiescent ? "" : "non-");
   }
}

// Keeps the clock current for frames that are decoded without being queued, so audio lateness is
// still measured against recent stamps.
void
QVNCDecodeScheduler_NoteStamp(QVNCDecodeScheduler *s, uint64_t stampUs, double now)
{
   QVNCDecodeSchedulerRampToTarget(s, now);
   s->lastFrameTime = now;
   double stamp = stampUs / 1e6;
   if (stamp > s->lastFrameStamp && stamp > s->lastStamp) {
      s->lastFrameStamp = stamp;
      QVNCDecodeSchedulerNoteOffset(s, stamp, now);
   }
}

/* ---- queue access for the decoder ---- */

bool
QVNCDecodeScheduler_HasRoom(const QVNCDecodeScheduler *s, uint32_t n)
{
   if (s->frameCount == 0) {
      return false;
   }
   const QVNCSchedFrame &f = s->frames[s->frameCount - 1];
   return f.capacity - f.length >= n;
}

// Adds bytes behind the newest queued update so that they are decoded after it, in arrival order.
// queuedBytes stays unchanged because the spare room was counted at queueing. On false nothing is
// copied, and the caller still holds the data.
bool
QVNCDecodeScheduler_Append(QVNCDecodeScheduler *s, const uint8_t *bytes, uint32_t n)
{
   if (!QVNCDecodeScheduler_HasRoom(s, n)) {
      return false;
   }
   QVNCSchedFrame *f = &s->frames[s->frameCount - 1];
   memcpy(f->bytes + f->length, bytes, n);
   f->length += n;
   return true;
}

bool
QVNCDecodeScheduler_IsEmpty(const QVNCDecodeScheduler *s)
{
   return s->frameCount == 0;
}

// Returns without decoding; the following ticks empty the queue one frame at a time. Flush decodes
// everything before it returns.
void
QVNCDecodeScheduler_Drain(QVNCDecodeScheduler *s)
{
   if (s->frameCount > 0) {
      QVNCDecodeScheduler_NoteActivity(s, 1);
      s->releaseAll = true;
   }
}

void
QVNCDecodeScheduler_Flush(QVNCDecodeScheduler *s)
{
   if (s->frameCount == 0) {
      return;
   }
   QVNCDecodeScheduler_NoteActivity(s, 1);
   // The status test ends the loop when a frame fails to decode, leaving the remaining frames for
   // Destroy to free.
   while (s->frameCount > 0 && s->decoder->status == QVNC_SUCCESS) {
      QVNCDecodeSchedulerReleaseOldest(s);
   }
}

void
QVNCDecodeScheduler_AudioReset(QVNCDecodeScheduler *s)
{
   free(s->preRollBuffer);
   s->preRollBuffer = nullptr;
   s->preRollBytes = 0;
   s->preRollActive = false;
   // NotifyPoll then counts the buffered audio as zero until the next block clears the flag in
   // AudioIn. The stored format stays, so a stream resuming in the same format does not go through
   // ParameterChange.
   s->audioStopped = true;
}

void
QVNCDecodeScheduler_DisableAudio(QVNCDecodeScheduler *s)
{
   s->audioDisabled = true;
   QVNCDecodeScheduler_AudioReset(s);
}

void
QVNCDecodeScheduler_EnableAudio(QVNCDecodeScheduler *s)
{
   s->audioDisabled = false;
}
