/*
 * vncRawViewersBench.cpp --
 *
 *    The whole display program against TigerVNC's viewer on one Raw-only
 *    1920 x 1080 server (vncRawPeer.h's RawServer), both as separate
 *    processes on one Xvfb of 1920 x 1080: nelvor-lumivex started by the
 *    fake parent (this process plays the UI) with its window 0 of the
 *    desktop's size, and xtigervncviewer at full colour. Each iteration
 *    serves the program for a turn of updates and then the viewer, the
 *    other one waiting with its request pending; the server counts the
 *    updates each one took. Reported for both and as ratios
 *    (program / viewer):
 *      cpu_ms_per_update  the child's user + system time (/proc/PID/stat)
 *                         over the whole run, per update the server sent;
 *      updates_per_s      updates during its own turns, per second;
 *      puts_per_update    MIT-SHM PutImage requests the Xvfb saw from it
 *                         (X RECORD, by X client), per update: below 1,
 *                         frames were lost; above 1, one update took more
 *                         than one put;
 *      rss_mib            VmRSS at the end (and the parent, this process,
 *                         is not counted: it is the benchmark);
 *      x_cpu_ms_per_update  the Xvfb's user + system time during its own
 *                         turns, per update: what its puts cost the X
 *                         server (the other viewers are idle then).
 *    With NVL_BENCH_BEFORE_PROGRAM naming another build of nelvor-lumivex,
 *    that one takes its turns too ("before_"), for a before/after pair
 *    measured in one run. The program also runs a second time on the full
 *    GL renderer on llvmpipe ("gl_"; NVL_BENCH_GL=0 leaves it out), and
 *    gl_cpu_vs_program is its CPU per update over the CPU renderer's.
 *    Ratios are against the viewer.
 *    NVL_BENCH_RAW_SIZE ("3840x2160") sets the server's desktop and the
 *    Xvfb's screen in place of 1920 x 1080.
 *    NVL_BENCH_PROGRAM_SETTINGS gives both builds settings, "key=value"
 *    separated by spaces (e.g. qel.maxCompositingFPS=1000, every update
 *    presented); NVL_BENCH_XVNC_PROGRAM names the build BM_MemoryOnXvnc
 *    runs.
 *    BM_MemoryOnXvnc puts the program and the viewer on a repainted
 *    1920 x 1080 Xvnc instead.
 */
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakeParent.h"
#include "pollDefault.h"
#include "qelControl.h"
#include "testSupport.h"
#include "tlsPeers.h"
#include "vncRawPeer.h"
#include "xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/record.h>
#undef Status

namespace {

/* The program's fixed options, then one "-s" per word of NVL_BENCH_PROGRAM_SETTINGS. */
std::vector<std::string>
ProgramArgs()
{
   std::vector<std::string> args = {"-I", "-s", "RemoteDisplay.allowNVLPointerEvent=FALSE", "-s",
                                    "RemoteDisplay.allowNVLKeyEvent=FALSE"};
   const char *extra = getenv("NVL_BENCH_PROGRAM_SETTINGS");
   std::string words = extra != nullptr ? extra : "";
   size_t at = 0;
   while ((at = words.find_first_not_of(' ', at)) != std::string::npos) {
      size_t end = words.find(' ', at);
      args.push_back("-s");
      args.push_back(words.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end;
   }
   return args;
}

using vncbench::kH;
using vncbench::kW;
using vncbench::RawServer;

constexpr uint64_t kTurn = 40;   /* updates per turn and viewer */

double
WallSeconds()
{
   timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

/* utime + stime of a child, in seconds. */
double
ChildCpuSeconds(pid_t pid)
{
   std::string s = nvltest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
   size_t p = s.rfind(')');
   if (p == std::string::npos) {
      return 0;
   }
   /* Fields after the command: state is field 3; utime and stime are 14 and 15. */
   unsigned long ut = 0, st = 0;
   const char *q = s.c_str() + p + 2;
   for (int field = 3; field < 14 && q != nullptr; field++) {
      q = strchr(q, ' ');
      q = q != nullptr ? q + 1 : nullptr;
   }
   if (q == nullptr || sscanf(q, "%lu %lu", &ut, &st) != 2) {
      return 0;
   }
   return (double)(ut + st) / (double)sysconf(_SC_CLK_TCK);
}

/* A "Key: N kB" line of /proc/PID/status, in MiB. */
double
StatusMiB(pid_t pid, const char *key)
{
   std::string s = nvltest::ReadFile("/proc/" + std::to_string(pid) + "/status");
   size_t p = s.find(std::string(key) + ":");
   return p == std::string::npos ? 0 : atof(s.c_str() + p + strlen(key) + 1) / 1024.0;
}

/*
 * Counts MIT-SHM PutImage requests of every client of the X server
 * through the RECORD extension, on a thread and connection of its own.
 */
struct PutCounter {
   Display *control = nullptr, *data = nullptr;
   XRecordContext ctx = 0;
   /* Counters by X client resource base; base 0 counts every client not listed. */
   static constexpr int kWatch = 4;
   std::atomic<unsigned long> bases[kWatch] = {};
   std::atomic<std::atomic<uint64_t> *> counts[kWatch] = {};
   std::atomic<bool> stop{false};
   std::thread thread;

   static void Intercept(XPointer closure, XRecordInterceptData *d)
   {
      PutCounter *c = (PutCounter *)closure;
      if (d->category == XRecordFromClient) {
         std::atomic<uint64_t> *other = nullptr, *mine = nullptr;
         for (int i = 0; i < kWatch; i++) {
            std::atomic<uint64_t> *count = c->counts[i].load();
            if (count != nullptr && c->bases[i].load() == 0) {
               other = count;
            } else if (count != nullptr && c->bases[i].load() == d->id_base) {
               mine = count;
            }
         }
         if (mine != nullptr || other != nullptr) {
            (mine != nullptr ? mine : other)->fetch_add(1);
         }
      }
      XRecordFreeData(d);
   }
   bool Start(const std::string &display)
   {
      control = XOpenDisplay(display.c_str());
      data = XOpenDisplay(display.c_str());
      int op, ev, err;
      if (control == nullptr || data == nullptr ||
          !XQueryExtension(control, "MIT-SHM", &op, &ev, &err)) {
         return false;
      }
      XRecordRange *r = XRecordAllocRange();
      r->ext_requests.ext_major.first = r->ext_requests.ext_major.last = (unsigned char)op;
      r->ext_requests.ext_minor.first = r->ext_requests.ext_minor.last = 3;   /* ShmPutImage */
      XRecordClientSpec all = XRecordAllClients;
      ctx = XRecordCreateContext(control, 0, &all, 1, &r, 1);
      XFree(r);
      XSync(control, False);
      if (ctx == 0 || !XRecordEnableContextAsync(data, ctx, Intercept, (XPointer)this)) {
         return false;
      }
      thread = std::thread([this] {
         while (!stop) {
            XRecordProcessReplies(data);
            pollfd p = {ConnectionNumber(data), POLLIN, 0};
            poll(&p, 1, 50);
         }
      });
      return true;
   }
   /* The X client that made the child window inside host (the program's own window). */
   unsigned long ClientOfChild(Window host)
   {
      Window root, parent, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(control, host, &root, &parent, &children, &n) || n == 0) {
         return 0;
      }
      unsigned long base = children[0] & ~control->resource_mask;
      XFree(children);
      return base;
   }
   void Watch(unsigned long base, std::atomic<uint64_t> *count)
   {
      for (int i = 0; i < kWatch; i++) {
         if (counts[i].load() == nullptr) {
            bases[i] = base;
            counts[i] = count;
            return;
         }
      }
   }
   ~PutCounter()
   {
      stop = true;
      if (thread.joinable()) {
         thread.join();
      }
      if (ctx != 0) {
         XRecordDisableContext(control, ctx);
         XRecordFreeContext(control, ctx);
         XSync(control, False);
      }
      if (data != nullptr) {
         XCloseDisplay(data);
      }
      if (control != nullptr) {
         XCloseDisplay(control);
      }
   }
};

/* One measured viewer: a display program (through its own fake parent) or TigerVNC's. */
struct Viewer {
   std::string name;
   std::unique_ptr<nvltest::FakeParent> parent;   /* null for TigerVNC's viewer */
   nvltest::Process process;
   RawServer::Client *client = nullptr;
   unsigned long xBase = 0;   /* resource id base of its X client, 0 for "every other" */
   std::atomic<uint64_t> puts{0};

   pid_t Pid() const { return parent ? parent->Pid() : process.Pid(); }
};

struct Setup {
   nvltest::Xvfb console;
   nvltest::TempDir dir;
   RawServer server;
   PutCounter counter;
   /* The program, an older build of it when NVL_BENCH_BEFORE_PROGRAM names one, the viewer. */
   std::vector<std::unique_ptr<Viewer>> viewers;
   bool ready = false;

   /* Starts a display program; it becomes the server's next client. */
   bool StartProgram(const std::string &name, const std::string &binary,
                     const std::vector<std::string> &extraArgs = {})
   {
      auto v = std::make_unique<Viewer>();
      v->name = name;
      v->parent = std::make_unique<nvltest::FakeParent>();
      nvltest::FakeParent &parent = *v->parent;
      nvltest::FakeParentOptions o;
      o.program = binary;
      o.display = console.name;
      o.args = ProgramArgs();
      o.args.insert(o.args.end(), extraArgs.begin(), extraArgs.end());
      int fd = nvltest::ConnectTcp(server.port);
      if (!parent.Start(o) || fd < 0 ||
          !parent.SendRecord(nvltest::HandoverRecord::Socket("localhost"), fd)) {
         fprintf(stderr, "%s did not start\n", name.c_str());
         return false;
      }
      close(fd);
      nvltest::QELUIPeer &ui = parent.Control();
      uint64_t host = 0;
      if (!parent.ConnectVmdb() || !parent.ConnectControl() ||
          !parent.RunControlUntil([&] { return ui.Has("RQELConnected"); }, 30000) ||
          (host = parent.CreateTopLevelWindow(console.name, (int)kW, (int)kH)) == 0 ||
          !parent.DefineWindow0(host, (int)kW, (int)kH) ||
          !parent.RunControlUntil([&] { return ui.Has("HostWindow 0"); }, 30000) ||
          (v->xBase = counter.ClientOfChild((Window)host)) == 0) {
         fprintf(stderr, "%s did not show window 0\n", name.c_str());
         return false;
      }
      v->client = server.clients[viewers.size()];
      counter.Watch(v->xBase, &v->puts);
      viewers.push_back(std::move(v));
      return true;
   }

   Setup()
   {
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
      if (!nvltest::HaveProgram("xtigervncviewer")) {
         fprintf(stderr, "no xtigervncviewer (tigervnc-viewer)\n");
         return;
      }
      if (!console.Start(24, false, vncbench::BenchScreen()) || !server.Start() ||
          !counter.Start(console.name)) {
         fprintf(stderr, "no Xvfb, server or X RECORD\n");
         return;
      }
      if (!StartProgram("program", "")) {
         return;
      }
      const char *before = getenv("NVL_BENCH_BEFORE_PROGRAM");
      if (before != nullptr && before[0] != '\0' && !StartProgram("before", before)) {
         return;
      }
      const char *gl = getenv("NVL_BENCH_GL");
      if (gl == nullptr || strcmp(gl, "0") != 0) {
         /* Mesa's software rasteriser: the machines this runs on have no GPU to name. */
         setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
         if (!StartProgram("gl", "",
                           {"-s", "qel.allowAcceleratedRenderers=TRUE", "-s",
                            "qel.forceRenderer=GLRenderer", "-s",
                            "qel.gl.allowUnsupportedDrivers=TRUE"})) {
            return;
         }
      }
      auto v = std::make_unique<Viewer>();
      v->name = "viewer";
      v->client = server.clients[viewers.size()];
      if (!v->process.Start({"xtigervncviewer", "-display", console.name, "-AutoSelect=0",
                             "-FullColor=1", "-Shared=1",
                             "127.0.0.1::" + std::to_string(server.port)},
                            dir.Join("viewer.log"))) {
         return;
      }
      counter.Watch(0, &v->puts);
      viewers.push_back(std::move(v));
      /* Every one has asked for its first update. */
      ready = Run([&] {
         bool all = true;
         for (auto &w : viewers) {
            all = all && (w->client->waiting.load() || w->client->failed.load());
         }
         return all;
      }, 30000);
      for (auto &w : viewers) {
         if (w->client->failed) {
            fprintf(stderr, "%s: %s\n", w->name.c_str(), w->client->why.c_str());
            ready = false;
         }
      }
   }

   /* Runs the fake parents' loop (the first one's runs every one's sockets) until pred holds. */
   bool Run(const std::function<bool()> &pred, int timeoutMs)
   {
      return viewers[0]->parent->RunControlUntil(pred, timeoutMs);
   }
};

Setup &
TheSetup()
{
   static Setup s;   /* the children serve until the program ends, and are stopped then */
   return s;
}

struct Totals {
   double wall = 0;   /* of its own turns */
   double xCpu = 0;   /* the X server's, during its own turns */
   uint64_t updates = 0;
};

/*
 * One turn: the gate opens until the client has taken kTurn more updates
 * and asked for the next one, which shows that it has read the last.
 */
bool
Turn(Setup &s, Viewer &v, Totals *t)
{
   RawServer::Client *c = v.client;
   uint64_t sent0 = c->sent.load();
   double w0 = WallSeconds();
   double x0 = ChildCpuSeconds(s.console.process.Pid());
   c->gate = true;
   bool ok = s.Run([&] { return c->sent.load() >= sent0 + kTurn || c->failed.load(); }, 60000);
   c->gate = false;
   ok = ok && s.Run([&] { return c->waiting.load() || c->failed.load(); }, 60000);
   t->wall += WallSeconds() - w0;
   t->xCpu += ChildCpuSeconds(s.console.process.Pid()) - x0;
   t->updates += c->sent.load() - sent0;
   return ok && !c->failed;
}

void
BM_ProgramAgainstTigerVNCViewerOnRawServer(benchmark::State &state)
{
   Setup &s = TheSetup();
   if (!s.ready) {
      state.SkipWithError("no viewer, display, server or program");
      return;
   }
   const size_t n = s.viewers.size();
   std::vector<Totals> t(n);
   std::vector<double> cpu0(n);
   std::vector<uint64_t> puts0(n);
   for (size_t i = 0; i < n; i++) {
      cpu0[i] = ChildCpuSeconds(s.viewers[i]->Pid());
      puts0[i] = s.viewers[i]->puts.load();
   }
   for (auto _ : state) {
      for (size_t i = 0; i < n; i++) {
         if (!Turn(s, *s.viewers[i], &t[i])) {
            state.SkipWithError((s.viewers[i]->name + " stopped: " + s.viewers[i]->client->why).c_str());
            return;
         }
      }
   }
   /* The last frame of a turn may be put after it: let the counts settle. */
   s.Run([&] {
      bool all = true;
      for (size_t i = 0; i < n; i++) {
         all = all && s.viewers[i]->puts.load() - puts0[i] >= t[i].updates;
      }
      return all;
   }, 500);
   std::vector<double> cpuMs(n), rate(n), rss(n);
   for (size_t i = 0; i < n; i++) {
      const Viewer &v = *s.viewers[i];
      const std::string p = v.name + "_";
      double updates = (double)t[i].updates;
      cpuMs[i] = updates > 0 ? 1000.0 * (ChildCpuSeconds(v.Pid()) - cpu0[i]) / updates : 0;
      rate[i] = t[i].wall > 0 ? updates / t[i].wall : 0;
      rss[i] = StatusMiB(v.Pid(), "VmRSS");
      state.counters[p + "cpu_ms_per_update"] = cpuMs[i];
      state.counters[p + "updates_per_s"] = rate[i];
      state.counters[p + "puts_per_update"] =
         updates > 0 ? (double)(v.puts.load() - puts0[i]) / updates : 0;
      state.counters[p + "rss_mib"] = rss[i];
      state.counters[p + "hwm_mib"] = StatusMiB(v.Pid(), "VmHWM");
      state.counters[p + "x_cpu_ms_per_update"] = updates > 0 ? 1000.0 * t[i].xCpu / updates : 0;
   }
   /* Ratios against the viewer, which is the last one. */
   const size_t ref = n - 1;
   for (size_t i = 0; i < ref; i++) {
      const std::string p = s.viewers[i]->name + "_";
      state.counters[p + "cpu_ratio"] = cpuMs[ref] > 0 ? cpuMs[i] / cpuMs[ref] : 0;
      state.counters[p + "rate_ratio"] = rate[ref] > 0 ? rate[i] / rate[ref] : 0;
      state.counters[p + "rss_ratio"] = rss[ref] > 0 ? rss[i] / rss[ref] : 0;
      /* The GL road against the CPU renderer, the first program. */
      if (s.viewers[i]->name == "gl" && cpuMs[0] > 0) {
         state.counters["gl_cpu_vs_program"] = cpuMs[i] / cpuMs[0];
      }
   }
}
BENCHMARK(BM_ProgramAgainstTigerVNCViewerOnRawServer)->Unit(benchmark::kMillisecond)
   ->UseRealTime()->MinTime(5.0);

/*
 * Memory on a real server: both viewers on one 1920 x 1080 Xvnc whose
 * root window a shell loop repaints (xsetroot, two colours) as fast as it
 * can. Xvnc answers the display program's encodings with Raw and the
 * viewer's with its richer ones. Each iteration lets the repaints run for
 * a second; reported: VmRSS and VmHWM of both children, their ratio, and
 * their CPU per second of repainting.
 */
struct XvncSetup {
   nvltest::Xvfb console;
   nvltest::TempDir dir;
   nvltest::Process xvnc, painter;
   nvltest::FakeParent parent;
   nvltest::Process viewer;
   bool ready = false;

   XvncSetup()
   {
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
      if (!nvltest::HaveProgram("xtigervncviewer") || !nvltest::HaveProgram("Xvnc") ||
          !nvltest::HaveProgram("xsetroot") || !console.Start(24, false, "1920x1080")) {
         fprintf(stderr, "no viewer, Xvnc, xsetroot or Xvfb\n");
         return;
      }
      nvltest::ReservedTcpPort reserved;   /* until Xvnc (address reuse) listens */
      int port = reserved.Port();
      int display = 100 + (int)((getpid() * 11) % 1800);
      while (access(("/tmp/.X11-unix/X" + std::to_string(display)).c_str(), F_OK) == 0) {
         display++;
      }
      std::string vnc = ":" + std::to_string(display);
      if (!xvnc.Start({"Xvnc", vnc, "-geometry", "1920x1080", "-depth", "24", "-SecurityTypes",
                       "None", "-rfbport", std::to_string(port), "-localhost", "-nolisten", "tcp",
                       "-AlwaysShared"},
                      dir.Join("xvnc.log")) ||
          !nvltest::WaitForOwnTcpListener(xvnc, port, 10000)) {
         fprintf(stderr, "no Xvnc\n");
         return;
      }
      nvltest::FakeParentOptions o;
      o.display = console.name;
      const char *program = getenv("NVL_BENCH_XVNC_PROGRAM");
      o.program = program != nullptr ? program : "";
      o.args = ProgramArgs();
      int fd = nvltest::ConnectTcp(port);
      nvltest::QELUIPeer &ui = parent.Control();
      if (!parent.Start(o) || fd < 0 ||
          !parent.SendRecord(nvltest::HandoverRecord::Socket("localhost"), fd)) {
         return;
      }
      close(fd);
      uint64_t host = 0;
      if (!parent.ConnectVmdb() || !parent.ConnectControl() ||
          !parent.RunControlUntil([&] { return ui.Has("RQELConnected"); }, 30000) ||
          (host = parent.CreateTopLevelWindow(console.name, (int)kW, (int)kH)) == 0 ||
          !parent.DefineWindow0(host, (int)kW, (int)kH) ||
          !parent.RunControlUntil([&] { return ui.Has("HostWindow 0"); }, 30000)) {
         fprintf(stderr, "the display program did not show window 0\n");
         return;
      }
      ready = viewer.Start({"xtigervncviewer", "-display", console.name, "-Shared=1", "-RemoteResize=0",
                            "127.0.0.1::" + std::to_string(port)},
                           dir.Join("viewer.log")) &&
              painter.Start({"sh", "-c",
                             "while :; do xsetroot -display " + vnc + " -solid '#102030'; "
                             "xsetroot -display " + vnc + " -solid '#405060'; done"},
                            dir.Join("painter.log"));
   }
};

XvncSetup &
TheXvncSetup()
{
   static XvncSetup s;
   return s;
}

void
BM_MemoryOnXvnc(benchmark::State &state)
{
   XvncSetup &s = TheXvncSetup();
   if (!s.ready) {
      state.SkipWithError("no viewer, Xvnc or program");
      return;
   }
   pid_t pids[2] = {s.parent.Pid(), s.viewer.Pid()};
   double cpu0[2] = {ChildCpuSeconds(pids[0]), ChildCpuSeconds(pids[1])};
   double w0 = WallSeconds();
   for (auto _ : state) {
      double end = WallSeconds() + 1.0;
      s.parent.RunControlUntil([&] { return WallSeconds() >= end; }, 5000);
   }
   double wall = WallSeconds() - w0;
   const char *name[2] = {"program_", "viewer_"};
   for (int i = 0; i < 2; i++) {
      state.counters[std::string(name[i]) + "rss_mib"] = StatusMiB(pids[i], "VmRSS");
      state.counters[std::string(name[i]) + "hwm_mib"] = StatusMiB(pids[i], "VmHWM");
      state.counters[std::string(name[i]) + "cpu_ms_per_s"] =
         1000.0 * (ChildCpuSeconds(pids[i]) - cpu0[i]) / wall;
   }
   double peer = StatusMiB(pids[1], "VmRSS");
   state.counters["rss_ratio"] = peer > 0 ? StatusMiB(pids[0], "VmRSS") / peer : 0;
}
BENCHMARK(BM_MemoryOnXvnc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
