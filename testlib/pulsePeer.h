/*
 * pulsePeer.h --
 *
 *    A PulseAudio daemon of the test's own with a 48 kHz null sink "S",
 *    reached through PULSE_SERVER, and parec recording the sink's
 *    monitor as raw 16-bit stereo. As root the daemon only warns; it
 *    needs HOME and XDG_RUNTIME_DIR in a private directory and an
 *    anonymous unix socket.
 */
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "testSupport.h"

namespace nvltest {

class PulsePeer {
public:
   ~PulsePeer() { unsetenv("PULSE_SERVER"); }

   static bool Available()
   {
      return HaveProgram("pulseaudio") && HaveProgram("parec") && HaveProgram("pactl");
   }

   /* Starts the daemon and sets PULSE_SERVER; false (with the daemon's log) when it never answers. */
   bool Start(std::string *why)
   {
      socket_ = dir_.Join("native");
      if (!daemon_.Start({"env", "HOME=" + dir_.Path(), "XDG_RUNTIME_DIR=" + dir_.Path(),
                          "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-L",
                          "module-null-sink sink_name=S rate=48000", "-L",
                          "module-native-protocol-unix socket=" + socket_ +
                             " auth-anonymous=1"},
                         dir_.Join("pulse.log"))) {
         *why = "pulseaudio did not start";
         return false;
      }
      server_ = "unix:" + socket_;
      setenv("PULSE_SERVER", server_.c_str(), 1);
      if (!WaitFor([] { return RunShell("pactl info >/dev/null 2>&1") == 0; }, 5000)) {
         *why = ReadFile(dir_.Join("pulse.log"));
         return false;
      }
      return true;
   }

   const std::string &Server() const { return server_; }
   const TempDir &Dir() const { return dir_; }

   /*
    * Records the sink's monitor while fn runs: starts once parec is
    * connected, and after fn waits until the recording holds at least
    * minBytes (or 5 s more pass).
    */
   std::string Record(const std::function<void()> &fn, size_t minBytes = 0)
   {
      std::string path = dir_.Join("rec.raw");
      unlink(path.c_str());
      Process parec;
      /* Raw output to stdout is written as it comes, unlike a sound file. */
      if (!parec.Start({"sh", "-c",
                        "exec parec -d S.monitor --raw --format=s16le --rate=48000 "
                        "--channels=2 --latency-msec=20 > '" + path + "'"})) {
         return "";
      }
      WaitFor([] {
         return RunShell("pactl list short source-outputs 2>/dev/null | grep -q .") == 0;
      }, 5000);
      fn();
      WaitFor([&] { return ReadFile(path).size() >= minBytes; }, 5000);
      parec.Stop();
      return ReadFile(path);
   }

   static bool WaitFor(const std::function<bool()> &pred, int ms)
   {
      for (int waited = 0; waited < ms; waited += 20) {
         if (pred()) {
            return true;
         }
         usleep(20000);
      }
      return pred();
   }

private:
   TempDir dir_;
   Process daemon_;
   std::string socket_, server_;
};

/*
 * A PulseAudio server that accepts connections and never answers: an open
 * of the sound backend waits on it until the accepted connection closes.
 * While it lives HOME is a private directory (no user's PulseAudio
 * settings) and PULSE_SERVER names it.
 */
class SilentPulseServer {
public:
   SilentPulseServer() = default;
   SilentPulseServer(const SilentPulseServer &) = delete;
   SilentPulseServer &operator=(const SilentPulseServer &) = delete;
   ~SilentPulseServer()
   {
      Close();
      unsetenv("PULSE_SERVER");
      if (hadHome_) {
         setenv("HOME", oldHome_.c_str(), 1);
      } else if (started_) {
         unsetenv("HOME");
      }
   }

   /* Without the library the backend never connects, and nothing would come to accept. */
   static bool HaveLibrary()
   {
      void *pulse = dlopen("libpulse.so.0", RTLD_LAZY);
      if (pulse != nullptr) {
         dlclose(pulse);
      }
      return pulse != nullptr;
   }

   bool Start()
   {
      std::string path = dir_.Join("pulse");
      struct sockaddr_un addr = {};
      addr.sun_family = AF_UNIX;
      if (path.size() >= sizeof addr.sun_path) {
         return false;
      }
      memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd_ < 0 || bind(fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 ||
          listen(fd_, 4) != 0) {
         return false;
      }
      const char *home = getenv("HOME");
      hadHome_ = home != nullptr;
      oldHome_ = hadHome_ ? home : "";
      started_ = true;
      setenv("HOME", dir_.Path().c_str(), 1);
      setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
      return true;
   }

   /* The next connection, left unanswered; the caller closes it. */
   int Accept() { return accept(fd_, nullptr, nullptr); }

   /* Stops listening: later opens fail at once. */
   void Close()
   {
      if (fd_ >= 0) {
         close(fd_);
         fd_ = -1;
      }
   }

private:
   TempDir dir_;
   int fd_ = -1;
   bool started_ = false;
   bool hadHome_ = false;
   std::string oldHome_;
};

} // namespace nvltest
