/*
 * soundPulseBackend.cpp --
 *
 *    The PulseAudio backend. libpulse is loaded at run time and called
 *    only through the table of resolved entry points; one loaded copy is
 *    shared by every PulseAudio backend. PulseAudio runs its threaded main
 *    loop: it asks for and delivers data on its own thread, and every call
 *    into it from another thread is made under the main-loop lock.
 *
 *    Lock order: the owner holds its stream lock while it starts, stops
 *    and destroys streams, which then take the main-loop lock. The data
 *    callbacks run with the main-loop lock held, so they only try the
 *    stream lock: when it is busy, a write request is left silent and a
 *    record fragment is dropped, rather than deadlocking.
 *
 *    Streams: created (not connected) -> connected corked [Start] ->
 *    READY and uncorked while started [state callback or Start] -> corked
 *    [Pause] -> drained or flushed and disconnected [Stop] -> freed.
 */
#include "soundlibInt.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <pulse/pulseaudio.h>

#include "log.h"
#include "util.h"
#include "vm_assert.h"

namespace {

// The single list of entry points, expanded under different definitions of X: once to declare the
// table's pointers, once to look them up. That keeps the two in step. A call made through gPulse
// needs its name here first, and each name is mandatory: one symbol absent from the installed
// library makes the whole load fail.
#define PULSE_ENTRY_POINTS(X)               \
   X(pa_threaded_mainloop_new)              \
   X(pa_threaded_mainloop_get_api)          \
   X(pa_threaded_mainloop_start)            \
   X(pa_threaded_mainloop_stop)             \
   X(pa_threaded_mainloop_free)             \
   X(pa_threaded_mainloop_wait)             \
   X(pa_threaded_mainloop_signal)           \
   X(pa_threaded_mainloop_lock)             \
   X(pa_threaded_mainloop_unlock)           \
   X(pa_threaded_mainloop_in_thread)        \
   X(pa_context_new)                        \
   X(pa_context_set_state_callback)         \
   X(pa_context_connect)                    \
   X(pa_context_disconnect)                 \
   X(pa_context_drain)                      \
   X(pa_context_errno)                      \
   X(pa_context_get_state)                  \
   X(pa_context_unref)                      \
   X(pa_context_get_server_info)            \
   X(pa_context_get_source_info_by_index)   \
   X(pa_context_get_sink_info_by_name)      \
   X(pa_stream_new)                         \
   X(pa_stream_get_context)                 \
   X(pa_stream_set_write_callback)          \
   X(pa_stream_set_read_callback)           \
   X(pa_stream_set_event_callback)          \
   X(pa_stream_set_state_callback)          \
   X(pa_stream_connect_playback)            \
   X(pa_stream_connect_record)              \
   X(pa_stream_write)                       \
   X(pa_stream_peek)                        \
   X(pa_stream_drop)                        \
   X(pa_stream_cork)                        \
   X(pa_stream_get_state)                   \
   X(pa_stream_disconnect)                  \
   X(pa_stream_drain)                       \
   X(pa_stream_unref)                       \
   X(pa_stream_flush)                       \
   X(pa_stream_is_corked)                   \
   X(pa_stream_set_name)                    \
   X(pa_stream_set_moved_callback)          \
   X(pa_stream_get_time)                    \
   X(pa_stream_get_latency)                 \
   X(pa_stream_get_device_index)            \
   X(pa_stream_update_timing_info)          \
   X(pa_context_rttime_restart)             \
   X(pa_rtclock_now)                        \
   X(pa_context_rttime_new)                 \
   X(pa_operation_unref)                    \
   X(pa_operation_cancel)                   \
   X(pa_sample_spec_valid)                  \
   X(pa_channel_map_init_extend)            \
   X(pa_strerror)                           \
   X(pa_proplist_to_string_sep)             \
   X(pa_xfree)                              \
   X(pa_operation_get_state)

struct SoundPulseLib {
   void *handle;
   // One reference for each successful SoundLoadPulse; the library is closed when the count
   // reaches zero.
   uint32_t refs;
// decltype takes the exact signature from the PulseAudio header without linking against the
// function itself.
#define X(name) decltype(&::name) name;
   PULSE_ENTRY_POINTS(X)
#undef X
};

// Null while no backend exists. Nearly every function below dereferences it unchecked, so a
// backend must keep its reference until its last PulseAudio call.
SoundPulseLib *gPulse;

// The common part must stay the first member, because the code casts freely between SoundBackend
// and this type. The struct starts zeroed, which lets SoundPulseDestroyBackend take one that was
// only partly built.
struct SoundPulseBackend {
   SoundBackend common;
   pa_threaded_mainloop *mainloop;
   pa_mainloop_api *api;
   pa_context *context;
   // Owned copy of the sink name for playback, or null to let the server choose. Recording streams
   // do not use it.
   char *device;
};

// As with the backend, the common part comes first so that a SoundStream pointer can be cast to
// this type and back.
struct SoundPulseStream {
   SoundStream common;
   SoundPulseBackend *pb;
   // Becomes null once released. SoundPulseStop relies on that to tell whether the completion
   // callback has already let the stream go.
   pa_stream *stream;
   pa_sample_spec spec;
   pa_channel_map *map;
   uint32_t kind; /* 1 playback, 2 record */
   // Set as soon as a connect request is accepted, which is earlier than READY. A start after a
   // pause therefore skips the connection and only uncorks.
   bool connected;
   bool stopped;
   // Null means the source has not been looked up yet, which is different from "(NULL)": only a
   // null makes SoundPulseStartStream query the server.
   char *monitorName; /* record monitor: the source, "(NULL)" for none */
   // Set on the main-loop thread by the timer and read by the waiter in SoundPulseStop, both under
   // the main-loop lock.
   bool drainTimedOut;
};

const char kNoMonitor[] = "(NULL)";

// Loads the library on the first call and only adds a reference on later ones. Each true result
// must be paired with one SoundUnloadPulse; a false result leaves nothing to undo.
bool
SoundLoadPulse()
{
   if (gPulse != nullptr) {
      gPulse->refs++;
      return true;
   }
   void *h = dlopen("libpulse.so", RTLD_GLOBAL | RTLD_NOW);
   if (h == nullptr) {
      // The unversioned name is often installed only with development packages, so a system with
      // just the runtime library is found by its versioned name.
      h = dlopen("libpulse.so.0", RTLD_GLOBAL | RTLD_NOW);
   }
   if (h == nullptr) {
      Log_Info("SOUNDLIB: %s: Failed to load PulseAudio sound library: %s.\n",
               "SoundLoadPulse", dlerror());
      return false;
   }
   SoundPulseLib *lib = (SoundPulseLib *)Util_SafeCalloc(1, sizeof *lib);
   lib->handle = h;
#define X(name)                                                                 \
   lib->name = (decltype(lib->name))dlsym(h, #name);                             \
   if (lib->name == nullptr) {                                                   \
      Log_Info("SOUNDLIB: %s: %s: (%s): %s.\n", "SoundLoadPulse",                \
               "Failed to load PulseAudio library symbol", #name, dlerror());    \
      dlclose(h);                                                               \
      free(lib);                                                                \
      return false;                                                             \
   }
   // Each expansion looks up one name and leaves the function with false at the first failure,
   // closing the handle and freeing the table.
   PULSE_ENTRY_POINTS(X)
#undef X
   lib->refs = 1;
   // Published only when the table is complete, so a non-null gPulse means that each pointer in it
   // was resolved.
   gPulse = lib;
   return true;
}

// Drops one reference. With two backends alive the first call lowers the count from 2 to 1 and
// returns; the second reaches 0 and closes the library.
void
SoundUnloadPulse()
{
   if (gPulse == nullptr || --gPulse->refs > 0) {
      return;
   }
   if (dlclose(gPulse->handle) != 0) {
      Log_Info("Error closing PulseAudio library: %s\n", dlerror());
   }
   free(gPulse);
   gPulse = nullptr;
}

/* Takes the main-loop lock unless this is its own thread. */
bool
SoundPulseLock(SoundPulseBackend *b)
{
   // PulseAudio forbids taking this lock from its own thread, and callbacks there already run with
   // it held. The result says whether the caller has something to release.
   if (gPulse->pa_threaded_mainloop_in_thread(b->mainloop)) {
      return false;
   }
   gPulse->pa_threaded_mainloop_lock(b->mainloop);
   return true;
}

// Pass the value that the matching SoundPulseLock returned. Unlocking after a false would release
// the lock from under the running callback.
void
SoundPulseUnlock(SoundPulseBackend *b, bool locked)
{
   if (locked) {
      gPulse->pa_threaded_mainloop_unlock(b->mainloop);
   }
}

// Text for the context's most recent error, so call it right after the failing call, before
// another one replaces the error.
const char *
SoundPulseError(SoundPulseBackend *b)
{
   return gPulse->pa_strerror(gPulse->pa_context_errno(b->context));
}

// PulseAudio starts its thread with signals blocked. A fault signal raised while blocked ends the
// process without running its handler, so the four fault signals are opened again here. The mask
// belongs to the calling thread, which is why the function refuses to run on another one.
void
SoundPulseUnblockFatalSignals(SoundPulseBackend *b)
{
   if (!gPulse->pa_threaded_mainloop_in_thread(b->mainloop)) {
      Log_Info("SOUNDLIB: %s: function called from the wrong context.\n",
               "SoundPulseUnblockFatalSignals");
      return;
   }
   sigset_t set;
   sigemptyset(&set);
   sigaddset(&set, SIGFPE);
   sigaddset(&set, SIGILL);
   sigaddset(&set, SIGSEGV);
   sigaddset(&set, SIGBUS);
   int err = pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
   if (err != 0) {
      Log_Info("SOUNDLIB: %s: failed to update signal mask: %s\n",
               "SoundPulseUnblockFatalSignals", strerror(err));
   }
}

// Wakes the wait loop in SoundLib_CreatePulseBackend on each state that can end it. Intermediate
// connecting states fall to the default case and leave the waiter asleep.
void
SoundPulseContextCB(pa_context *ctx, void *userData)
{
   SoundPulseBackend *b = (SoundPulseBackend *)userData;
   switch (gPulse->pa_context_get_state(ctx)) {
   case PA_CONTEXT_READY:
      // READY is a convenient point for this: the callback runs on the main-loop thread, and it
      // comes before the backend is handed to its creator and streams can exist.
      SoundPulseUnblockFatalSignals(b);
      gPulse->pa_threaded_mainloop_signal(b->mainloop, 0);
      break;
   case PA_CONTEXT_FAILED:
      gPulse->pa_threaded_mainloop_signal(b->mainloop, 0);
      Log_Info("SOUNDLIB: Connection failure: %s\n",
               gPulse->pa_strerror(gPulse->pa_context_errno(ctx)));
      break;
   case PA_CONTEXT_TERMINATED:
      /* Also ends a wait for READY: no more states follow. */
      gPulse->pa_threaded_mainloop_signal(b->mainloop, 0);
      break;
   case PA_CONTEXT_UNCONNECTED:
      Log_Info("SOUNDLIB: %s: CONTEXT_UNCONNECTED unimplemented\n", "SoundPulseContextCB");
      break;
   default:
      break;
   }
}

/* Calls the owner for one data request, only when its lock is free. */
bool
SoundPulseCallOwner(SoundPulseStream *s, void *buf, uint64_t len)
{
   // A stream created without a lock has its owner called directly. Otherwise the lock is only
   // tried, since its holder may be inside SoundPulseStop waiting for this very thread to finish
   // an operation.
   MXUserRecLock *lock = s->common.lock;
   if (lock != nullptr && !MXUser_TryAcquireRecLock(lock)) {
      return false;
   }
   SoundStreamRequestData(&s->common, buf, len);
   if (lock != nullptr) {
      MXUser_ReleaseRecLock(lock);
   }
   return true;
}

// Answers a request for n bytes by writing exactly n, whatever the owner did. The result of
// SoundPulseCallOwner can be ignored because the zeroed buffer is sent either way.
void
SoundPulseWriteCB(pa_stream *ps, size_t n, void *userData)
{
   SoundPulseStream *s = (SoundPulseStream *)userData;
   void *buf = Util_SafeCalloc(1, n);
   /* What the owner does not fill stays silence. */
   SoundPulseCallOwner(s, buf, n);
   // PulseAudio takes over the buffer and calls free on it when done, so it must come from the
   // malloc family and must not be touched after this call.
   gPulse->pa_stream_write(ps, buf, n, free, 0, PA_SEEK_RELATIVE);
}

// Takes one fragment per call. PulseAudio reports three cases through the pointer and length:
// nothing to read (length 0), a gap in the recording (length but no data), and real data. The last
// two must be dropped to advance the read position; an empty buffer must not be.
void
SoundPulseRecordCB(pa_stream *ps, size_t, void *userData)
{
   SoundPulseStream *s = (SoundPulseStream *)userData;
   const void *data = nullptr;
   size_t len = 0;
   if (gPulse->pa_stream_peek(ps, &data, &len) < 0) {
      Log_Info("SOUNDLIB: %s: pa_stream_peek failed: %s\n", "SoundPulseRecordCB",
               SoundPulseError(s->pb));
      return;
   }
   if (len == 0) {
      Log_Info("SOUNDLIB: %s: empty buffer\n", "SoundPulseRecordCB");
      return;
   }
   if (data == nullptr) {
      gPulse->pa_stream_drop(ps); /* a hole */
      return;
   }
   // The peeked memory belongs to PulseAudio and is valid only until the drop, and the owner gets
   // a writable buffer, so the data is copied first.
   void *copy = Util_SafeMalloc(len);
   memcpy(copy, data, len);
   gPulse->pa_stream_drop(ps);
   // The fragment has already been dropped from the stream, so if the owner's lock is busy the
   // data is not offered again.
   SoundPulseCallOwner(s, copy, len);
   free(copy);
}

// Reply to SoundPulseRefreshReadCB. PulseAudio calls it with eol 0 for an entry and once more to
// end the list, or with a negative eol on error; those last two leave the read callback as it was.
void
SoundPulseSourceInfoCB(pa_context *, const pa_source_info *info, int eol, void *userData)
{
   SoundPulseStream *s = (SoundPulseStream *)userData;
   if (eol != 0 || info == nullptr) {
      return;
   }
   // An ordinary input such as a microphone has no monitored sink. If the server moves the stream
   // to one, the read callback is removed, so its sound is not delivered as if it were playback;
   // moving back to a monitor restores it.
   bool isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
   gPulse->pa_stream_set_read_callback(s->stream, isMonitor ? SoundPulseRecordCB : nullptr,
                                       isMonitor ? s : nullptr);
}

/* Record monitor: deliver data only while the source monitors a sink. */
void
SoundPulseRefreshReadCB(SoundPulseStream *s)
{
   if (s->common.params.direction != SOUND_DIRECTION_RECORD_MONITOR || s->stream == nullptr) {
      return;
   }
   uint32_t index = gPulse->pa_stream_get_device_index(s->stream);
   // The stream has no device until it is connected, so there is nothing to ask about yet.
   if (index == PA_INVALID_INDEX) {
      return;
   }
   pa_operation *op = gPulse->pa_context_get_source_info_by_index(s->pb->context, index,
                                                                  SoundPulseSourceInfoCB, s);
   if (op != nullptr) {
      // Dropping the reference does not cancel the request; the reply still arrives later on the
      // main-loop thread.
      gPulse->pa_operation_unref(op);
   }
}

// The server may move a stream to another source at any time, so the check is made again for the
// new device.
void
SoundPulseMovedCB(pa_stream *, void *userData)
{
   SoundPulseRefreshReadCB((SoundPulseStream *)userData);
}

// Declared early because the server and sink replies below call it again to finish a start that
// had to wait for them.
bool SoundPulseStartStream(SoundStream *c);

// Second step of the monitor lookup: stores the name of the default sink's monitor source and
// resumes the start. An error stores "(NULL)" instead, so the start still goes on. The call that
// ends the list finds the name already set and returns, which keeps the start from being resumed
// twice.
void
SoundPulseSinkInfoCB(pa_context *, const pa_sink_info *info, int eol, void *userData)
{
   SoundPulseStream *s = (SoundPulseStream *)userData;
   if (eol < 0 && s->monitorName == nullptr) {
      s->monitorName = Util_SafeStrdup(kNoMonitor);
   } else if (eol == 0 && info != nullptr && s->monitorName == nullptr) {
      s->monitorName = Util_SafeStrdup(info->monitor_source_name != nullptr
                                          ? info->monitor_source_name : kNoMonitor);
   } else {
      return;
   }
   SoundPulseStartStream(&s->common);
}

// First step of the monitor lookup, asking for the default sink by name. Without a default sink
// there is no second step, so the start resumes at once with no monitor name.
void
SoundPulseServerInfoCB(pa_context *ctx, const pa_server_info *info, void *userData)
{
   SoundPulseStream *s = (SoundPulseStream *)userData;
   if (info == nullptr || info->default_sink_name == nullptr) {
      s->monitorName = Util_SafeStrdup(kNoMonitor);
      SoundPulseStartStream(&s->common);
      return;
   }
   pa_operation *op = gPulse->pa_context_get_sink_info_by_name(ctx, info->default_sink_name,
                                                               SoundPulseSinkInfoCB, s);
   if (op != nullptr) {
      gPulse->pa_operation_unref(op);
   }
}

// Asks the server to let data flow; needs the main-loop lock and a READY stream. True means the
// request was sent, not that it has completed.
bool
SoundPulseUncork(SoundPulseStream *s)
{
   pa_operation *op = gPulse->pa_stream_cork(s->stream, 0, nullptr, nullptr);
   if (op == nullptr) {
      Log_Info("SOUNDLIB: %s: stream %p failed to start: %s\n", "SoundPulseStartStream",
               (void *)s, SoundPulseError(s->pb));
      return false;
   }
   gPulse->pa_operation_unref(op);
   // The source is known by now, so a monitor stream that landed on an ordinary input loses its
   // read callback here.
   SoundPulseRefreshReadCB(s);
   return true;
}

void
SoundPulseStreamStateCB(pa_stream *ps, void *userData)
{
   SoundPulseStream *s = (SoundPulseStream *)userData;
   switch (gPulse->pa_stream_get_state(ps)) {
   case PA_STREAM_READY:
      // Covers a start made before the connection was ready. If the owner paused or stopped in the
      // meantime, the state is no longer STARTED and the stream stays corked.
      if (s->common.state == SOUND_STREAM_STARTED && gPulse->pa_stream_is_corked(ps) == 1) {
         SoundPulseUncork(s);
      }
      break;
   case PA_STREAM_FAILED:
      Log_Info("SOUNDLIB: %s: Stream failed: %s\n", "SoundPulseStreamStateCB",
               SoundPulseError(s->pb));
      // Wakes a thread waiting in SoundPulseStop so that it looks at its operation again.
      gPulse->pa_threaded_mainloop_signal(s->pb->mainloop, 0);
      break;
   default:
      break;
   }
}

// Sizes are in bytes, and -1 leaves a value to the server. For 48000 Hz, 16-bit stereo (192000
// bytes per second), 6000 bytes is about 31 ms of sound and 2000 bytes about 10 ms. Playback and
// monitor streams use these values; plain recording passes none and gets the server's defaults.
const pa_buffer_attr kBufferAttr = {
   .maxlength = (uint32_t)-1,
   .tlength = 6000,
   .prebuf = (uint32_t)-1,
   .minreq = 2000,
   .fragsize = 6000,
};

// Connects on the first call and uncorks if the stream is READY; otherwise SoundPulseStreamStateCB
// uncorks later. It is called by the owner and also from PulseAudio callbacks, so it locks through
// SoundPulseLock. True can mean that the start is merely under way.
bool
SoundPulseStartStream(SoundStream *c)
{
   SoundPulseStream *s = (SoundPulseStream *)c;
   SoundPulseBackend *b = s->pb;
   bool locked = SoundPulseLock(b);
   bool ok = true;

   if (!s->connected) {
      int err;
      if (c->params.direction == SOUND_DIRECTION_PLAYBACK) {
         gPulse->pa_stream_set_write_callback(s->stream, SoundPulseWriteCB, s);
         // A stream opened on a named device is pinned to it; without a name the server may move
         // it to another sink.
         int flags = PA_STREAM_START_CORKED | (b->device != nullptr ? PA_STREAM_DONT_MOVE : 0);
         err = gPulse->pa_stream_connect_playback(s->stream, b->device, &kBufferAttr,
                                                  (pa_stream_flags_t)flags, nullptr, nullptr);
      } else if (c->params.direction == SOUND_DIRECTION_RECORD) {
         gPulse->pa_stream_set_read_callback(s->stream, SoundPulseRecordCB, s);
         err = gPulse->pa_stream_connect_record(s->stream, nullptr, nullptr,
                                                PA_STREAM_START_CORKED);
      } else if (s->monitorName == nullptr) {
         // A monitor stream needs the name of its source before it can connect. This pass only
         // sends the query and reports success; the replies set monitorName and call this function
         // again, which then takes the branch below.
         gPulse->pa_stream_set_moved_callback(s->stream, SoundPulseMovedCB, s);
         pa_operation *op = gPulse->pa_context_get_server_info(b->context,
                                                               SoundPulseServerInfoCB, s);
         if (op != nullptr) {
            gPulse->pa_operation_unref(op);
         }
         SoundPulseUnlock(b, locked);
         return true;
      } else {
         gPulse->pa_stream_set_read_callback(s->stream, SoundPulseRecordCB, s);
         // A null source asks for the server's default one. That may be an ordinary input, which
         // the check after uncorking then silences.
         const char *src = strcmp(s->monitorName, kNoMonitor) == 0 ? nullptr : s->monitorName;
         err = gPulse->pa_stream_connect_record(
            s->stream, src, &kBufferAttr,
            (pa_stream_flags_t)(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY));
      }
      if (err < 0) {
         Log_Info("SOUNDLIB: %s: stream %p failed to start: %s\n", "SoundPulseStartStream",
                  (void *)s, SoundPulseError(b));
         SoundPulseUnlock(b, locked);
         return false;
      }
      s->connected = true;
   }
   // A newly connected stream is normally not READY yet, so this mostly serves a restart after a
   // pause.
   if (gPulse->pa_stream_get_state(s->stream) == PA_STREAM_READY) {
      ok = SoundPulseUncork(s);
   }
   SoundPulseUnlock(b, locked);
   return ok;
}

void
SoundPulsePause(SoundStream *c)
{
   SoundPulseStream *s = (SoundPulseStream *)c;
   bool locked = SoundPulseLock(s->pb);
   // Corking keeps the connection, so a later start only has to uncork. A stream that is not
   // connected yet yields no operation, and that is ignored.
   pa_operation *op = gPulse->pa_stream_cork(s->stream, 1, nullptr, nullptr);
   if (op != nullptr) {
      gPulse->pa_operation_unref(op);
   }
   SoundPulseUnlock(s->pb, locked);
}

// Needs the main-loop lock and a non-null stream. The state callback is cleared before the
// reference is dropped, since PulseAudio may hold its own reference for a while and must not call
// back with a freed s.
void
SoundPulseReleaseStream(SoundPulseStream *s)
{
   gPulse->pa_stream_disconnect(s->stream);
   gPulse->pa_stream_set_state_callback(s->stream, nullptr, nullptr);
   gPulse->pa_stream_unref(s->stream);
   s->stream = nullptr;
}

// Completion of both the drain and the flush, despite its name. On success it releases the stream
// here, on the main-loop thread; on failure it leaves that to SoundPulseStop. Either way it wakes
// the waiter.
void
SoundPulseStreamDrainCompleteCB(pa_stream *, int success, void *userData)
{
   SoundPulseStream *s = (SoundPulseStream *)userData;
   if (!success) {
      Log_Info("SOUNDLIB: %s: Failed to drain pulseaudio stream %p\n",
               "SoundPulseStreamDrainCompleteCB", (void *)s);
   } else {
      SoundPulseReleaseStream(s);
   }
   gPulse->pa_threaded_mainloop_signal(s->pb->mainloop, 0);
}

void
SoundPulseDrainTimeoutCB(pa_mainloop_api *, pa_time_event *, const struct timeval *,
                         void *userData)
{
   SoundPulseStream *s = (SoundPulseStream *)userData;
   // Only raises the flag. The waiter does the cancelling, as it owns the operation.
   s->drainTimedOut = true;
   gPulse->pa_threaded_mainloop_signal(s->pb->mainloop, 0);
}

/*
 * How long a drain may block its caller: what the server still holds for
 * the stream, plus a margin. With many streams on one sink the server
 * acknowledges drains seconds late, which would stall the owner's thread
 * for each stream it retires.
 */
pa_usec_t
SoundPulseDrainLimit(SoundPulseStream *s)
{
   pa_usec_t latency = 0;
   int negative = 0;
   // Values are in microseconds. A reported latency of 50000 gives a limit of 150000, or 0.15 s;
   // an unknown or negative one counts as 400000 and gives 0.5 s.
   if (gPulse->pa_stream_get_latency(s->stream, &latency, &negative) < 0 || negative) {
      latency = 400000;
   }
   return latency + 100000;
}

// Ends the stream for good, letting queued sound play out or discarding it, and returns with the
// PulseAudio stream released. It blocks on the main loop, so it must not be called from a
// PulseAudio callback.
void
SoundPulseStop(SoundPulseStream *s, bool drain)
{
   SoundPulseBackend *b = s->pb;
   if (s->stream == nullptr) {
      s->stopped = true;
      return;
   }
   gPulse->pa_threaded_mainloop_lock(b->mainloop);
   // Removed first, so that no new data is requested from or delivered to the owner while the
   // operation runs.
   gPulse->pa_stream_set_write_callback(s->stream, nullptr, nullptr);
   gPulse->pa_stream_set_read_callback(s->stream, nullptr, nullptr);
   pa_operation *op =
      drain ? gPulse->pa_stream_drain(s->stream, SoundPulseStreamDrainCompleteCB, s)
            : gPulse->pa_stream_flush(s->stream, SoundPulseStreamDrainCompleteCB, s);
   // Tells SoundPulseDestroyStream not to stop a second time.
   s->stopped = true;
   if (op != nullptr) {
      pa_time_event *limit = nullptr;
      s->drainTimedOut = false;
      if (drain) {
         // The timer takes an absolute time on PulseAudio's own clock, hence the current time plus
         // the limit. Only a drain gets one; a flush does not wait for sound to play.
         limit = gPulse->pa_context_rttime_new(b->context,
                                               gPulse->pa_rtclock_now() + SoundPulseDrainLimit(s),
                                               SoundPulseDrainTimeoutCB, s);
      }
      // Waiting releases the main-loop lock so the callbacks can run. Wake-ups can come from other
      // users of the same main loop, so both conditions are tested again each time.
      while (gPulse->pa_operation_get_state(op) == PA_OPERATION_RUNNING && !s->drainTimedOut) {
         gPulse->pa_threaded_mainloop_wait(b->mainloop);
      }
      if (limit != nullptr) {
         // Freed while the lock is still held, so the timer cannot fire later with a pointer to a
         // destroyed stream.
         b->api->time_free(limit);
      }
      if (gPulse->pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
         /* Its completion must not come to a stream that is gone. */
         gPulse->pa_operation_cancel(op);
         Log_Info("SOUNDLIB: %s: Drain of pulseaudio stream %p timed out\n", "SoundPulseStop",
                  (void *)s);
      }
      gPulse->pa_operation_unref(op);
   }
   if (s->stream != nullptr) {
      /* No operation, or a failed one: release it here. */
      SoundPulseReleaseStream(s);
   }
   gPulse->pa_threaded_mainloop_unlock(b->mainloop);
}

void
SoundPulseStopDrain(SoundStream *c)
{
   SoundPulseStop((SoundPulseStream *)c, true);
}

void
SoundPulseStopDiscard(SoundStream *c)
{
   SoundPulseStop((SoundPulseStream *)c, false);
}

// Reached without an earlier stop when the stream was never started, failed to start or was only
// paused, since the common layer calls the stop operations only for a started stream. The
// PulseAudio stream is then released here.
void
SoundPulseDestroyStream(SoundStream *c)
{
   SoundPulseStream *s = (SoundPulseStream *)c;
   if (!s->stopped) {
      SoundPulseStop(s, false);
   }
   free(s->map);
   free(s->monitorName);
   free(s);
}

// DataReady does nothing because PulseAudio itself asks for data through the write callback.
const SoundStreamOps kPulseStreamOps = {
   .Start = SoundPulseStartStream,
   .Pause = SoundPulsePause,
   .StopDrain = SoundPulseStopDrain,
   .StopDiscard = SoundPulseStopDiscard,
   .Destroy = SoundPulseDestroyStream,
   .DataReady = SoundStreamNop,
   .Reserved = SoundStreamNop,
};

// An unsupported pair gives PA_SAMPLE_INVALID, which the caller's sample-spec check then rejects.
// For example, 20 bits in a 24-bit container passes the common layer's checks but fails here.
pa_sample_format_t
SoundPulseFormat(uint32_t sampleBits, uint32_t containerBits)
{
   if (sampleBits == 8 && containerBits == 8) {
      return PA_SAMPLE_U8;
   } else if (sampleBits == 16 && containerBits == 16) {
      return PA_SAMPLE_S16LE;
   } else if (sampleBits == 24 && containerBits == 24) {
      return PA_SAMPLE_S24LE;
   } else if ((sampleBits == 24 || sampleBits == 32) && containerBits == 32) {
      // S32LE uses the full 32-bit range, so 24-bit samples must sit in the upper bytes of their
      // container to play at the right level.
      return PA_SAMPLE_S32LE;
   }
   Log_Info("SOUNDLIB: Unsupported sample format: sample size = %u-bit, container size = %u-bit.\n",
            sampleBits, containerBits);
   return PA_SAMPLE_INVALID;
}

// Creates the stream without connecting it. The period size, count, lock and user data are ignored
// here; the common layer stores the last two after this returns. Failure gives null with nothing
// left allocated.
SoundStream *
SoundPulseCreateSoundStream(SoundBackend *backend, const SoundStreamParams *p,
                            uint32_t, uint32_t, MXUserRecLock *, void *)
{
   SoundPulseBackend *b = (SoundPulseBackend *)backend;
   SoundPulseStream *s = (SoundPulseStream *)Util_SafeCalloc(1, sizeof *s);
   Log_Info("SOUNDLIB: %s: Creating Pulseaudio sound stream %p.\n",
            "SoundPulseCreateSoundStream", (void *)s);
   s->common.ops = &kPulseStreamOps;
   s->pb = b;
   s->spec.format = SoundPulseFormat(p->sampleBits, p->containerBits);
   s->spec.rate = p->rate;
   // The field holds 8 bits, so a plain cast would turn 257 channels into 1. Anything above 255
   // becomes 0 instead, which the validity check below refuses.
   s->spec.channels = (uint8_t)(p->channels > 255 ? 0 : p->channels);
   s->map = (pa_channel_map *)Util_SafeCalloc(1, sizeof *s->map);
   if (p->direction == SOUND_DIRECTION_PLAYBACK) {
      s->kind = 1;
   } else if (p->direction == SOUND_DIRECTION_RECORD ||
              p->direction == SOUND_DIRECTION_RECORD_MONITOR) {
      s->kind = 2;
   } else {
      NOT_IMPLEMENTED();
   }
   const char *name = SoundLib_GetSettings()->displayName;
   if (name == nullptr) {
      name = "stream";
   }
   if (!gPulse->pa_sample_spec_valid(&s->spec) ||
       gPulse->pa_channel_map_init_extend(s->map, s->spec.channels, PA_CHANNEL_MAP_AIFF) == nullptr) {
      free(s->map);
      free(s);
      return nullptr;
   }
   // The main loop is already running on its own thread, so creating the stream and setting its
   // callback need the lock.
   gPulse->pa_threaded_mainloop_lock(b->mainloop);
   s->stream = gPulse->pa_stream_new(b->context, name, &s->spec, s->map);
   if (s->stream != nullptr) {
      gPulse->pa_stream_set_state_callback(s->stream, SoundPulseStreamStateCB, s);
   }
   gPulse->pa_threaded_mainloop_unlock(b->mainloop);
   if (s->stream == nullptr) {
      free(s->map);
      free(s);
      return nullptr;
   }
   return &s->common;
}

SoundBackendType
SoundPulseApiBit(SoundBackend *)
{
   return SOUND_BACKEND_PULSE;
}

// Disconnects once the context's pending work has been sent, then wakes SoundPulseDestroyBackend.
void
SoundPulseContextDrainCB(pa_context *ctx, void *userData)
{
   SoundPulseBackend *b = (SoundPulseBackend *)userData;
   gPulse->pa_context_disconnect(ctx);
   gPulse->pa_threaded_mainloop_signal(b->mainloop, 0);
}

// Also cleans up after a failed creation, so each part is checked before use. The order matters:
// the context goes first, then the main loop it runs on, and the library reference last, because
// each earlier step calls through gPulse.
void
SoundPulseDestroyBackend(SoundBackend *backend)
{
   SoundPulseBackend *b = (SoundPulseBackend *)backend;
   if (b->context != nullptr) {
      gPulse->pa_threaded_mainloop_lock(b->mainloop);
      // Gives no operation when the context is not connected or has nothing pending; it is then
      // disconnected directly. This also avoids waiting on a main loop whose thread was never
      // started.
      pa_operation *op = gPulse->pa_context_drain(b->context, SoundPulseContextDrainCB, b);
      if (op != nullptr) {
         /* Wait, so no completion runs after the context is gone. */
         while (gPulse->pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            gPulse->pa_threaded_mainloop_wait(b->mainloop);
         }
         gPulse->pa_operation_unref(op);
      } else {
         gPulse->pa_context_disconnect(b->context);
      }
      gPulse->pa_context_set_state_callback(b->context, nullptr, nullptr);
      gPulse->pa_context_unref(b->context);
      gPulse->pa_threaded_mainloop_unlock(b->mainloop);
   }
   if (b->mainloop != nullptr) {
      // Stopping joins the main-loop thread, so the lock must have been released by now or that
      // thread could not finish.
      gPulse->pa_threaded_mainloop_stop(b->mainloop);
      gPulse->pa_threaded_mainloop_free(b->mainloop);
   }
   free(b->device);
   free(b);
   SoundUnloadPulse();
}

const SoundBackendOps kPulseBackendOps = {
   .ApiBit = SoundPulseApiBit,
   .DefaultDevice = SoundBackendDefaultDevice,
   .DeviceList = SoundBackendEmptyDeviceList,
   .FreeDeviceList = SoundBackendFreeDeviceList,
   .CreateStream = SoundPulseCreateSoundStream,
   .Destroy = SoundPulseDestroyBackend,
};

} // namespace

// Connects to the server and blocks until the connection is ready or has failed. From the load
// onward, each failure goes through SoundPulseDestroyBackend, which also returns the library
// reference. A null name selects the default sink.
SoundBackend *
SoundLib_CreatePulseBackend(const char *name)
{
   const char *fn = "SoundLib_CreatePulseBackend";
   if (!SoundLoadPulse()) {
      Log_Info("SOUNDLIB: %s: couldn't load Pulse symbols\n", fn);
      return nullptr;
   }
   SoundPulseBackend *b = (SoundPulseBackend *)Util_SafeCalloc(1, sizeof *b);
   b->common.ops = &kPulseBackendOps;
   b->mainloop = gPulse->pa_threaded_mainloop_new();
   if (b->mainloop == nullptr) {
      SoundPulseDestroyBackend(&b->common);
      return nullptr;
   }
   b->api = gPulse->pa_threaded_mainloop_get_api(b->mainloop);
   b->context = gPulse->pa_context_new(b->api, "Nelvor");
   if (b->context == nullptr) {
      Log_Info("SOUNDLIB: %s: failed to create Pulseaudio context\n", fn);
      SoundPulseDestroyBackend(&b->common);
      return nullptr;
   }
   b->device = name != nullptr ? Util_SafeStrdup(name) : nullptr;
   gPulse->pa_context_set_state_callback(b->context, SoundPulseContextCB, b);
   // No lock is needed up to here because the main-loop thread does not exist yet.
   if (gPulse->pa_context_connect(b->context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
      Log_Info("SOUNDLIB: %s: failed to connect to PA context (%s)\n", fn, SoundPulseError(b));
      SoundPulseDestroyBackend(&b->common);
      return nullptr;
   }
   // Held across the start, so the new thread cannot change the context's state between the check
   // below and the wait. Without it the wake-up could come too early and be lost.
   gPulse->pa_threaded_mainloop_lock(b->mainloop);
   if (gPulse->pa_threaded_mainloop_start(b->mainloop) < 0) {
      gPulse->pa_threaded_mainloop_unlock(b->mainloop);
      SoundPulseDestroyBackend(&b->common);
      return nullptr;
   }
   for (;;) {
      pa_context_state_t st = gPulse->pa_context_get_state(b->context);
      if (st == PA_CONTEXT_READY) {
         gPulse->pa_threaded_mainloop_unlock(b->mainloop);
         return &b->common;
      }
      if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
         Log_Info("SOUNDLIB: %s: failed to connect to Pulse server\n", fn);
         break;
      }
      Log_Info("SOUNDLIB: %s: waiting for connection to Pulse server\n", fn);
      gPulse->pa_threaded_mainloop_wait(b->mainloop);
   }
   gPulse->pa_threaded_mainloop_unlock(b->mainloop);
   // Must follow the unlock, since destroying stops the main-loop thread and takes the lock
   // itself.
   SoundPulseDestroyBackend(&b->common);
   return nullptr;
}
