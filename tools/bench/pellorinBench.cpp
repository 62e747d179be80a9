/*
 * Launch cost of the launcher. A library target is started through the
 * launcher cold (every trace and probe) and with an exported cached path
 * (one trace), against a small program that dlopens the same library
 * under the final path and calls its main; an executable target through
 * the launcher against executing it directly. Each launch is a fork,
 * exec and wait; the counters say how many loader traces and probe
 * children the launcher's log recorded for the last launch. Every
 * benchmark interleaves a launch through the launcher (cold, without a
 * cache, or with the exported cache) with its direct counterpart and
 * reports what the launcher adds.
 */
#include <dirent.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "testSupport.h"

namespace {

struct Setting {
   std::string root;
   std::string libdir;      /* library target */
   std::string exeLibdir;   /* executable target */
   std::string runner;
   std::string finalPath;
   bool ok = false;
};

int
Count(const std::string &text, const std::string &part)
{
   int n = 0;
   for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      n++;
   }
   return n;
}

/* Runs one program with the given environment and waits; its exit status. */
int
Launch(const std::string &exe, const std::vector<std::string> &args,
       const std::map<std::string, std::string> &env, pid_t *pidOut = nullptr)
{
   std::vector<std::string> store;
   for (const auto &kv : env) {
      store.push_back(kv.first + "=" + kv.second);
   }
   std::vector<char *> argv;
   std::vector<std::string> argStore = args;
   for (std::string &a : argStore) {
      argv.push_back(a.data());
   }
   argv.push_back(nullptr);
   std::vector<char *> envp;
   for (std::string &s : store) {
      envp.push_back(s.data());
   }
   envp.push_back(nullptr);
   pid_t pid = fork();
   if (pid == 0) {
      execve(exe.c_str(), argv.data(), envp.data());
      _exit(127);
   }
   if (pidOut != nullptr) {
      *pidOut = pid;
   }
   int status;
   waitpid(pid, &status, 0);
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, std::string>
BaseEnv(const Setting &s, const std::string &libdir)
{
   return { { "PATH", "/usr/bin:/bin" }, { "TMPDIR", s.root + "/tmp" }, { "VMDEVEL", "1" },
            { "VM_PELLORIN_LIBDIR", libdir } };
}

const Setting &
Prepare()
{
   static Setting s;
   static bool done;
   if (done) {
      return s;
   }
   done = true;
   char tmpl[] = "/tmp/nvl-pellorin-bench-XXXXXX";
   if (mkdtemp(tmpl) == nullptr) {
      return s;
   }
   s.root = tmpl;
   /* The crafted directories and logs go when the program ends. */
   atexit([] { nvltest::RunShell("rm -rf '" + s.root + "'"); });
   s.libdir = s.root + "/libdir";
   s.exeLibdir = s.root + "/exedir";
   s.runner = s.root + "/runner";
   std::string cmd =
      "set -e; cd '" + s.root + "'; mkdir -p tmp libdir/lib/libdemo.so libdir/lib/libnelvor-base.so exedir/lib exedir/bin;"
      "printf 'int main(int c, char **v, char **e) { (void)c; (void)v; (void)e; return 0; }\\n'"
      " > demo.c;"
      "cc -shared -fPIC -O2 -o libdir/lib/libdemo.so/libdemo.so demo.c;"
      "cc -O2 -o exedir/bin/demo demo.c;"
      "printf '#include <dlfcn.h>\\n#include <unistd.h>\\n"
      "int main(int c, char **v, char **e) { void *h = dlopen(v[1], RTLD_NOW | RTLD_GLOBAL);"
      " int (*m)(int, char **, char **) = h ? (int (*)(int, char **, char **))dlsym(h, \"main\") : 0;"
      " return m ? m(c - 1, v + 1, e) : 1; }\\n' > runner.c;"
      "cc -O2 -o runner runner.c -ldl;"
      "ln -s '" PELLORIN_PATH "' demo";
   if (nvltest::RunShell(cmd) != 0) {
      return s;
   }
   /* The final path: what a cold launch exports as its cache. */
   std::string out;
   nvltest::RunShell("env -i PATH=/usr/bin:/bin TMPDIR='" + s.root + "/tmp' VMDEVEL=1 "
                     "VM_PELLORIN_LIBDIR='" + s.libdir + "' VM_ORRINLOADER_CHECK_ALSA=0 "
                     "sh -c 'cd \"" + s.root + "\" && ./demo -- -p' >/dev/null 2>&1; "
                     "cat '" + s.root + "'/tmp/nelvor-*/nelvor-pellorin-*.log", &out);
   size_t at = out.find("Setup LD_LIBRARY_PATH=\n");
   if (at != std::string::npos) {
      size_t pos = out.find('\n', at) + 1;
      while (pos < out.size()) {
         size_t end = out.find('\n', pos);
         std::string line = out.substr(pos, end - pos);
         size_t mark = line.find("+ pellorin ");
         if (mark == std::string::npos) {
            break;
         }
         s.finalPath += (s.finalPath.empty() ? "" : ":") + line.substr(mark + 11);
         pos = end + 1;
      }
   }
   s.ok = true;
   return s;
}

void
LogCounters(benchmark::State &state, const Setting &s, pid_t pid)
{
   struct passwd *pw = getpwuid(getuid());
   std::string log = nvltest::ReadFile(s.root + "/tmp/nelvor-" + (pw ? pw->pw_name : "") +
                                       "/nelvor-pellorin-" + std::to_string(pid) + ".log");
   state.counters["traces"] = Count(log, "Execute ldd(1)");
   state.counters["probes"] = Count(log, "Check GTK+ stack in system using child process");
   nvltest::RunShell("rm -f '" + s.root + "'/tmp/nelvor-*/nelvor-pellorin-*.log");
}

/* CPU time of the waited-for children so far (user and system). */
double
ChildCpuMs()
{
   struct rusage ru;
   getrusage(RUSAGE_CHILDREN, &ru);
   return (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
          (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

double
NowMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

/*
 * A launch through the launcher with a valid cache and its direct
 * counterpart, one after the other in every iteration (the order swapped
 * each time), so both see the same machine load; "over_ms" is what the
 * launcher adds to a start, "ratio" launcher over direct, "over_cpu_ms"
 * the CPU time it adds (which a loaded machine disturbs less).
 */
enum class Start {
   COLD,       /* no cache, the sound probe on: every trace and probe */
   UNCACHED,   /* no cache, the sound probe off */
   CACHED,     /* the exported cache, the sound probe off */
};

void
LaunchOverDirect(benchmark::State &state, bool library, Start start)
{
   const Setting &s = Prepare();
   auto viaEnv = BaseEnv(s, library ? s.libdir : s.exeLibdir);
   if (start != Start::COLD) {
      viaEnv["VM_ORRINLOADER_CHECK_ALSA"] = "0";
   }
   if (start == Start::CACHED) {
      /* For the executable, the cache a first start of it exports. */
      viaEnv["VM_ORRINLOADER_LDPATH_CACHE"] =
         library ? s.finalPath : s.exeLibdir + "/lib/libnelvor-base.so";
   }
   auto directEnv = BaseEnv(s, library ? s.libdir : s.exeLibdir);
   directEnv["LD_LIBRARY_PATH"] = library ? s.finalPath : s.exeLibdir + "/lib/libnelvor-base.so";
   double viaMs = 0;
   double directMs = 0;
   double viaCpu = 0;
   double directCpu = 0;
   bool directFirst = false;
   pid_t pid = 0;
   for (auto _ : state) {
      for (int turn = 0; turn < 2; turn++) {
         bool direct = (turn == 0) == directFirst;
         double t0 = NowMs();
         double c0 = ChildCpuMs();
         int rc = direct ? (library ? Launch(s.runner,
                                             { "runner", s.libdir + "/lib/libdemo.so/libdemo.so" },
                                             directEnv)
                                    : Launch(s.exeLibdir + "/bin/demo", { "demo" }, directEnv))
                         : Launch(s.root + "/demo", { "demo" }, viaEnv, &pid);
         (direct ? directMs : viaMs) += NowMs() - t0;
         (direct ? directCpu : viaCpu) += ChildCpuMs() - c0;
         if (rc != 0) {
            state.SkipWithError("launch failed");
            break;
         }
      }
      directFirst = !directFirst;
   }
   if (state.iterations() > 0) {
      state.counters["over_ms"] = (viaMs - directMs) / (double)state.iterations();
      state.counters["ratio"] = viaMs / directMs;
      state.counters["over_cpu_ms"] = (viaCpu - directCpu) / (double)state.iterations();
   }
   LogCounters(state, s, pid);
}

void
BM_LibraryColdOverDirect(benchmark::State &state)
{
   /* The sound probe runs every cold launch, as for a user. */
   LaunchOverDirect(state, true, Start::COLD);
}

void
BM_LibraryCachedOverDirect(benchmark::State &state)
{
   LaunchOverDirect(state, true, Start::CACHED);
}

void
BM_ExecutableOverDirect(benchmark::State &state)
{
   LaunchOverDirect(state, false, Start::UNCACHED);
}

void
BM_ExecutableCachedOverDirect(benchmark::State &state)
{
   LaunchOverDirect(state, false, Start::CACHED);
}

} // namespace

BENCHMARK(BM_LibraryCachedOverDirect)->Unit(benchmark::kMillisecond)->UseRealTime()
   ->Repetitions(3);
BENCHMARK(BM_ExecutableCachedOverDirect)->Unit(benchmark::kMillisecond)->UseRealTime()
   ->Repetitions(3);
BENCHMARK(BM_LibraryColdOverDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExecutableOverDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
