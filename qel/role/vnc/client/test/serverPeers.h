/*
 * serverPeers.h --
 *
 *    Real VNC servers for the client tests: Xvnc, x11vnc on an Xvfb and
 *    QEMU with a QMP socket, each with the server's own picture of its
 *    screen (xwd -root of the X display, QEMU's screendump) to compare
 *    the client's pixels against.
 */
#pragma once

#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "decodeDriver.h"
#include "testSupport.h"

namespace vncpeers {

using namespace nvltest;

/* A server's own picture of its screen, 0xRRGGBB per pixel. */
struct Screen {
   uint32_t width = 0;
   uint32_t height = 0;
   std::vector<uint32_t> rgb;
};

inline uint32_t
Be32(const std::string &s, size_t at)
{
   const uint8_t *p = reinterpret_cast<const uint8_t *>(s.data()) + at;
   return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* xwd -root of a 24-bit TrueColor display (ZPixmap, 32 bits per pixel). */
inline bool
ReadXwd(int display, Screen *out)
{
   TempDir dir;
   std::string path = dir.Join("root.xwd");
   if (RunShell("xwd -root -silent -display :" + std::to_string(display) + " > " + path) != 0) {
      return false;
   }
   std::string f = ReadFile(path);
   if (f.size() < 100 || Be32(f, 44) != 32) {
      return false;
   }
   uint32_t header = Be32(f, 0), w = Be32(f, 16), h = Be32(f, 20), order = Be32(f, 28);
   uint32_t line = Be32(f, 48), colours = Be32(f, 76);
   size_t data = header + 12 * (size_t)colours;
   if (f.size() < data + (size_t)line * h) {
      return false;
   }
   out->width = w;
   out->height = h;
   out->rgb.resize((size_t)w * h);
   for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
         const uint8_t *p = reinterpret_cast<const uint8_t *>(f.data()) + data + (size_t)y * line + x * 4;
         uint32_t v = order == 0 ? (uint32_t)p[0] | p[1] << 8 | p[2] << 16
                                 : (uint32_t)p[3] | p[2] << 8 | p[1] << 16;
         out->rgb[(size_t)y * w + x] = v & 0xffffff;
      }
   }
   return true;
}

/* A binary PPM (P6, maximum 255), as QEMU's screendump writes it. */
inline bool
ReadPpm(const std::string &path, Screen *out)
{
   std::string f = ReadFile(path);
   unsigned w, h, max;
   int used = 0;
   if (sscanf(f.c_str(), "P6 %u %u %u%n", &w, &h, &max, &used) != 3 || max != 255 ||
       f.size() < (size_t)used + 1 + (size_t)w * h * 3) {
      return false;
   }
   const uint8_t *p = reinterpret_cast<const uint8_t *>(f.data()) + used + 1;
   out->width = w;
   out->height = h;
   out->rgb.resize((size_t)w * h);
   for (size_t i = 0; i < (size_t)w * h; i++) {
      out->rgb[i] = (uint32_t)p[3 * i] << 16 | p[3 * i + 1] << 8 | p[3 * i + 2];
   }
   return true;
}


/* The few QMP commands a test needs, over QEMU's unix socket. */
class Qmp {
public:
   ~Qmp()
   {
      if (fd_ >= 0) {
         close(fd_);
      }
   }
   bool Connect(const std::string &path)
   {
      for (int i = 0; i < 200 && fd_ < 0; i++) {
         int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un a;
         memset(&a, 0, sizeof a);
         a.sun_family = AF_UNIX;
         snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
         if (connect(fd, (sockaddr *)&a, sizeof a) == 0) {
            fd_ = fd;
         } else {
            close(fd);
            usleep(50000);
         }
      }
      return fd_ >= 0 && Line().find("\"QMP\"") != std::string::npos &&
             Execute("{\"execute\":\"qmp_capabilities\"}").find("\"return\"") != std::string::npos;
   }
   /* Sends a command and returns its reply, skipping events. */
   std::string Execute(const std::string &command)
   {
      std::string c = command + "\n";
      if (!WriteAll(fd_, c.data(), c.size())) {
         return "";
      }
      for (;;) {
         std::string l = Line();
         if (l.empty() || l.find("\"event\"") == std::string::npos) {
            return l;
         }
      }
   }

private:
   std::string Line()
   {
      std::string l;
      char c;
      while (l.size() < 65536) {
         pollfd p = {fd_, POLLIN, 0};
         if (poll(&p, 1, 10000) != 1 || read(fd_, &c, 1) != 1) {
            return "";
         }
         if (c == '\n') {
            return l;
         }
         l += c;
      }
      return l;
   }
   int fd_ = -1;
};

/* One running server: its processes, port and reference picture. */
struct Peer {
   TempDir dir;
   Process x, server;
   Qmp qmp;
   int port = 0;
   int display = 0;
   std::function<bool(Screen *)> reference;
};

/*
 * A port or display chosen free can be taken by a parallel test before
 * the server binds it, and a loaded machine can start a server slowly:
 * each starter tries a few times with a fresh port and display.
 */
constexpr int kStartAttempts = 3;

inline bool
StartXvncOnce(Peer &p, const std::string &geometry, const std::string &password)
{
   ReservedTcpPort reserved;   /* until Xvnc, which binds with address reuse, listens */
   p.port = reserved.Port();
   p.display = FreeXDisplay(p.port);
   /* With a password, VNC authentication; the file is made here, never kept. */
   std::vector<std::string> security = {"-SecurityTypes", "None"};
   if (!password.empty()) {
      std::string file = p.dir.Join("passwd");
      if (RunShell("printf '%s\\n' '" + password + "' | vncpasswd -f > " + file) != 0) {
         return false;
      }
      security = {"-SecurityTypes", "VncAuth", "-PasswordFile", file};
   }
   std::vector<std::string> argv = {"Xvnc", ":" + std::to_string(p.display), "-geometry",
                                    geometry, "-depth", "24", "-wr"};
   argv.insert(argv.end(), security.begin(), security.end());
   argv.insert(argv.end(), {"-rfbport", std::to_string(p.port), "-localhost", "-nolisten", "tcp"});
   return p.server.Start(argv, p.dir.Join("xvnc.log")) &&
          WaitForOwnXDisplay(p.server, p.display, 20000) &&
          WaitForOwnTcpListener(p.server, p.port, 20000);
}

inline bool
StartXvnc(Peer &p, const std::string &geometry, const std::string &password = "")
{
   if (!HaveProgram("Xvnc") || !HaveProgram("xwd") ||
       (!password.empty() && !HaveProgram("vncpasswd"))) {
      return false;
   }
   for (int attempt = 0; attempt < kStartAttempts; attempt++) {
      if (StartXvncOnce(p, geometry, password)) {
         int display = p.display;
         p.reference = [display](Screen *s) { return ReadXwd(display, s); };
         return true;
      }
      p.server.Stop();
   }
   return false;
}

/* screen: Xvfb's -screen geometry and depth; cursor: x11vnc sends its cursor shape. */
inline bool
StartX11vncOnce(Peer &p, const std::string &password, const std::string &screen, bool cursor,
                const std::vector<std::string> &extra)
{
   ReservedTcpPort reserved;   /* until x11vnc, which binds with address reuse, listens */
   p.port = reserved.Port();
   p.display = FreeXDisplay(p.port);
   std::vector<std::string> argv = {"x11vnc", "-display", ":" + std::to_string(p.display),
                                    "-rfbport", std::to_string(p.port), "-localhost"};
   if (password.empty()) {
      argv.push_back("-nopw");
   } else {
      argv.insert(argv.end(), {"-passwd", password});
   }
   argv.insert(argv.end(), {"-forever", "-shared", "-quiet"});
   if (!cursor) {
      argv.push_back("-nocursor");
   }
   argv.insert(argv.end(), extra.begin(), extra.end());
   return p.x.Start({"Xvfb", ":" + std::to_string(p.display), "-screen", "0", screen, "-wr",
                     "-nolisten", "tcp"},
                    p.dir.Join("xvfb.log")) &&
          WaitForOwnXDisplay(p.x, p.display, 10000) &&
          p.server.Start(argv, p.dir.Join("x11vnc.log")) &&
          WaitForOwnTcpListener(p.server, p.port, 20000);
}

/* With a password, x11vnc asks for VNC authentication with it (-passwd); extra: more options. */
inline bool
StartX11vnc(Peer &p, const std::string &password = "", const std::string &screen = "200x100x24",
            bool cursor = false, const std::vector<std::string> &extra = {})
{
   if (!HaveProgram("Xvfb") || !HaveProgram("x11vnc") || !HaveProgram("xwd")) {
      return false;
   }
   for (int attempt = 0; attempt < kStartAttempts; attempt++) {
      if (StartX11vncOnce(p, password, screen, cursor, extra)) {
         int display = p.display;
         p.reference = [display](Screen *s) { return ReadXwd(display, s); };
         return true;
      }
      p.server.Stop();
      p.x.Stop();
   }
   return false;
}

/*
 * QEMU with no guest image: the firmware's screen; with a websocket
 * port it also serves websocket clients there. The VNC port is held
 * from the moment it is chosen (QEMU binds it with address reuse).
 */
/* extra: more QEMU options, e.g. {"-boot", "menu=on,splash-time=65535"}. */
inline bool
StartQemu(Peer &p, int websocketPort = 0, const std::string &tlsCredsDir = "",
          const std::vector<std::string> &extra = {})
{
   std::string websocket =
      websocketPort > 0 ? ",websocket=" + std::to_string(websocketPort) : std::string();
   std::vector<std::string> tls;
   if (!tlsCredsDir.empty()) {
      /* ca-cert.pem, server-cert.pem and server-key.pem in the directory. */
      tls = {"-object", "tls-creds-x509,id=tls0,endpoint=server,verify-peer=off,dir=" + tlsCredsDir};
      websocket += ",tls-creds=tls0";
   }
   ReservedTcpPort reserved;
   if (reserved.Port() < 5900) {
      return false;   /* ephemeral ports lie far above the VNC base */
   }
   p.port = reserved.Port();
   std::string qmpPath = p.dir.Join("qmp.sock");
   std::vector<std::string> argv = {
      "qemu-system-x86_64", "-display", "none", "-nodefaults", "-vga", "std", "-m", "64",
      "-vnc", "127.0.0.1:" + std::to_string(p.port - 5900) + websocket,
      "-monitor", "none", "-serial", "none", "-qmp", "unix:" + qmpPath + ",server=on,wait=off"};
   argv.insert(argv.end(), tls.begin(), tls.end());
   argv.insert(argv.end(), extra.begin(), extra.end());
   if (!HaveProgram("qemu-system-x86_64") || !p.server.Start(argv, p.dir.Join("qemu.log")) ||
       !p.qmp.Connect(qmpPath) || !WaitForOwnTcpListener(p.server, p.port, 15000)) {
      return false;
   }
   Peer *self = &p;
   p.reference = [self](Screen *s) {
      std::string shot = self->dir.Join("shot.ppm");
      std::string r = self->qmp.Execute("{\"execute\":\"screendump\",\"arguments\":{\"filename\":\"" +
                                        shot + "\"}}");
      return r.find("\"return\"") != std::string::npos && ReadPpm(shot, s);
   };
   return true;
}

} // namespace vncpeers
