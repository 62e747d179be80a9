/*
 * parentUIQemu.cpp --
 *
 *    The parent UI's headless proof against a QEMU: with the guest paused
 *    (so the firmware's text cursor stops blinking), QEMU's own screendump
 *    is the reference; the display program's settled AsyncScreenshot and
 *    the pixels of its QELWindow#0 must equal it pixel for pixel, first on
 *    the firmware's console, then on the boot menu that Escape opens.
 */
#include "parentUI.h"

#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include "testSupport.h"

namespace {

/* The firmware's text screen. */
constexpr uint32_t kConsoleWidth = 720;
constexpr uint32_t kConsoleHeight = 400;
/*
 * The boot menu changes whole text lines; the blinking cursor alone
 * changes a few dozen pixels (the menu about a thousand).
 */
constexpr uint64_t kMenuChange = 300;

/* QMP over QEMU's Unix socket: one command, one reply line (events skipped). */
struct ParentUIQmp {
   int fd = -1;
   std::string pending;
   ~ParentUIQmp()
   {
      if (fd >= 0) {
         close(fd);
      }
   }
};

std::string
ParentUIQmpLine(ParentUIQmp *q, int ms)
{
   auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
   for (;;) {
      size_t nl = q->pending.find('\n');
      if (nl != std::string::npos) {
         std::string line = q->pending.substr(0, nl);
         q->pending.erase(0, nl + 1);
         return line;
      }
      int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
      struct pollfd p = { q->fd, POLLIN, 0 };
      char buf[4096];
      ssize_t n;
      if (left <= 0 || poll(&p, 1, left) != 1 || (n = read(q->fd, buf, sizeof buf)) <= 0) {
         return "";
      }
      q->pending.append(buf, (size_t)n);
   }
}

std::string
ParentUIQmpExecute(ParentUIQmp *q, const std::string &command)
{
   std::string c = command + "\n";
   if (!nvltest::WriteAll(q->fd, c.data(), c.size())) {
      return "";
   }
   for (;;) {
      std::string line = ParentUIQmpLine(q, 15000);
      if (line.empty() || line.find("\"event\"") == std::string::npos) {
         return line;
      }
   }
}

bool
ParentUIQmpOk(ParentUIQmp *q, const std::string &command)
{
   std::string reply = ParentUIQmpExecute(q, command);
   if (reply.find("\"return\"") == std::string::npos) {
      fprintf(stderr, "nelvor-parent-ui: QMP %s failed: %s\n", command.c_str(),
              reply.empty() ? "no reply" : reply.c_str());
      return false;
   }
   return true;
}

bool
ParentUIQmpConnect(ParentUIQmp *q, const std::string &path)
{
   struct sockaddr_un a = {};
   a.sun_family = AF_UNIX;
   if (path.size() >= sizeof a.sun_path) {
      fprintf(stderr, "nelvor-parent-ui: the QMP socket path is too long\n");
      return false;
   }
   memcpy(a.sun_path, path.c_str(), path.size() + 1);
   q->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (q->fd < 0 || connect(q->fd, (struct sockaddr *)&a, sizeof a) != 0) {
      fprintf(stderr, "nelvor-parent-ui: cannot connect to QMP at %s: %s\n", path.c_str(),
              strerror(errno));
      return false;
   }
   std::string greeting = ParentUIQmpLine(q, 15000);
   return greeting.find("\"QMP\"") != std::string::npos &&
          ParentUIQmpOk(q, "{\"execute\":\"qmp_capabilities\"}");
}

/* A JSON string's body: the path with its quotes and backslashes escaped. */
std::string
ParentUIJsonText(const std::string &s)
{
   std::string out;
   for (char c : s) {
      if (c == '"' || c == '\\') {
         out += '\\';
      }
      out += c;
   }
   return out;
}

/*
 * The guest's screen at rest: drawn on, then still but for the cursor
 * for a second (the VGA BIOS's banner comes first on the firmware's
 * screen, and the boot menu is drawn line by line). Only then is the
 * server's own copy of the screen, which it sends, surely up to date
 * when the guest is paused.
 */
bool
ParentUIWaitForRest(ParentUISession *s, ParentUIImage *rest)
{
   std::vector<uint8_t> png;
   ParentUIImage last, now;
   int quiet = 0;
   auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
   while (std::chrono::steady_clock::now() < end && !ParentUI_QuitAsked(s)) {
      auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
      ParentUI_Wait(s, [due] { return std::chrono::steady_clock::now() >= due; }, 1000);
      if (!ParentUI_TakeScreenshot(s, &png, &now, 5000)) {
         continue;
      }
      bool still = ParentUI_HasContent(now) && ParentUI_CountDifferences(now, last) <= kMenuChange;
      quiet = still ? quiet + 1 : 0;
      if (quiet == 4) {
         *rest = now;
         return true;
      }
      std::swap(last, now);
   }
   fprintf(stderr, "nelvor-parent-ui: the guest's screen never came to rest\n");
   return false;
}

/* Window 0 shows the firmware's 720x400 screen, at rest. */
bool
ParentUIWaitForConsole(ParentUISession *s)
{
   if (!ParentUI_Wait(s, [s] {
          return s->window0Shown && s->width == kConsoleWidth && s->height == kConsoleHeight;
       }, 60000)) {
      fprintf(stderr, "nelvor-parent-ui: the %ux%u console never showed (desktop %ux%u)\n",
              kConsoleWidth, kConsoleHeight, s->width, s->height);
      return false;
   }
   ParentUIImage rest;
   return ParentUIWaitForRest(s, &rest);
}

/*
 * The guest paused: QEMU's screendump, the settled screenshot and
 * QELWindow#0, compared. The screenshot is saved as name in the shot
 * directory and its pixels returned in *shot. False on any difference.
 */
bool
ParentUIProve(ParentUISession *s, ParentUIQmp *q, const std::string &name, ParentUIImage *shot)
{
   const std::string dir = s->opt.shotDir;
   std::string base = name.substr(0, name.rfind('.'));
   std::string refPath = dir + "/" + base + "-reference.png";
   std::string shotPath = dir + "/" + name;
   if (!ParentUIQmpOk(q, "{\"execute\":\"stop\"}") ||
       !ParentUIQmpOk(q, "{\"execute\":\"screendump\",\"arguments\":{\"filename\":\"" +
                            ParentUIJsonText(refPath) + "\",\"format\":\"png\"}}")) {
      return false;
   }
   ParentUIImage ref;
   if (!ParentUI_ReadPNGFile(refPath, &ref)) {
      fprintf(stderr, "nelvor-parent-ui: QEMU's screendump %s is no PNG\n", refPath.c_str());
      return false;
   }
   std::vector<uint8_t> png;
   if (!ParentUI_SettledScreenshot(s, &png, shot)) {
      fprintf(stderr, "nelvor-parent-ui: the display did not settle within 5 s\n");
      return false;
   }
   if (!nvltest::WriteFile(shotPath, std::string(png.begin(), png.end()))) {
      fprintf(stderr, "nelvor-parent-ui: cannot write %s\n", shotPath.c_str());
      return false;
   }
   printf("%s\n", shotPath.c_str());

   /* The window is presented after the frame the screenshot reads: give it the same 5 s. */
   unsigned long window = 0;
   ParentUIImage pixels;
   uint64_t windowDiff = UINT64_MAX;
   auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
   do {
      if (window == 0) {
         window = ParentUI_FindWindow(s->display, s->top, "QELWindow#0");
      }
      if (window != 0 && ParentUI_CaptureWindow(s->display, window, &pixels)) {
         windowDiff = ParentUI_CountDifferences(pixels, ref);
      }
      if (windowDiff == 0) {
         break;
      }
      auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      ParentUI_Wait(s, [due] { return std::chrono::steady_clock::now() >= due; }, 1000);
   } while (std::chrono::steady_clock::now() < end && !ParentUI_QuitAsked(s));

   uint64_t shotDiff = ParentUI_CountDifferences(*shot, ref);
   printf("%s: %ux%u, differing pixels %llu (QELWindow#0 %ux%u: %llu)\n", name.c_str(),
          shot->width, shot->height, (unsigned long long)shotDiff, pixels.width, pixels.height,
          window == 0 ? (unsigned long long)UINT64_MAX : (unsigned long long)windowDiff);
   if (shotDiff != 0 || windowDiff != 0) {
      printf("differs: %s %s\n", shotPath.c_str(), refPath.c_str());
      return false;
   }
   return true;
}

/* Grabs with a click into the window, then sends Escape to the firmware. */
bool
ParentUIOpenBootMenu(ParentUISession *s)
{
   std::string window = std::to_string(s->top);
   std::string x = std::to_string(s->width / 2), y = std::to_string(s->height / 2);
   if (!ParentUI_RunProgram({ "xdotool", "mousemove", "--window", window, x, y, "click", "1" })) {
      fprintf(stderr, "nelvor-parent-ui: xdotool could not click into the window\n");
      return false;
   }
   /* Keys reach the guest once the click has grabbed. */
   ParentUI_Wait(s, [s] { return s->grabState == QELCONTROL_GRAB_GRABBED; }, 5000);
   if (!ParentUI_RunProgram({ "xdotool", "key", "Escape" })) {
      fprintf(stderr, "nelvor-parent-ui: xdotool could not send Escape\n");
      return false;
   }
   return true;
}

} // namespace


int
ParentUI_CheckQemu(ParentUISession *s)
{
   ParentUIQmp q;
   if (!ParentUIQmpConnect(&q, s->opt.qmp) || !ParentUIWaitForConsole(s)) {
      return 1;
   }
   ParentUIImage console, menu;
   if (!ParentUIProve(s, &q, "console.png", &console)) {
      return 1;
   }
   if (!ParentUIQmpOk(&q, "{\"execute\":\"cont\"}") || !ParentUIOpenBootMenu(s)) {
      return 1;
   }
   std::vector<uint8_t> png;
   ParentUIImage now;
   bool changed = ParentUI_Wait(s, [&] {
      return ParentUI_TakeScreenshot(s, &png, &now, 5000) &&
             ParentUI_CountDifferences(now, console) > kMenuChange;
   }, 30000);
   ParentUIImage rest;
   if (!changed) {
      fprintf(stderr, "nelvor-parent-ui: the boot menu never showed\n");
      return 1;
   }
   if (!ParentUIWaitForRest(s, &rest)) {
      return 1;
   }
   if (!ParentUIProve(s, &q, "console-menu.png", &menu)) {
      return 1;
   }
   if (ParentUI_CountDifferences(menu, console) == 0) {
      printf("differs: console-menu.png equals console.png\n");
      return 1;
   }
   ParentUIQmpOk(&q, "{\"execute\":\"cont\"}");
   return 0;
}
