/*
 * pellorinTest.cpp --
 *
 *    Runs the built launcher against real shared libraries made at test
 *    time: a fake library directory (<libdir>/lib/<name>/<name>), a
 *    library target whose constructor and `main` record what they see, an
 *    executable target, and "system" stand-ins first on LD_LIBRARY_PATH.
 *    Every report the launcher reads comes from the real dynamic loader.
 */
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pellorinInt.h"
#include "testSupport.h"

namespace {

using nvltest::ReadFile;
using nvltest::RunShell;
using nvltest::TempDir;
using nvltest::WriteFile;

const char *const kRecorder = R"c(
#include <stdio.h>
#include <stdlib.h>
static void Record(const char *who, const char *name)
{
   const char *file = getenv("DEMO_RECORD");
   const char *value = getenv(name);
   FILE *f;
   if (file == NULL || (f = fopen(file, "a")) == NULL) {
      return;
   }
   fprintf(f, "%s %s=%s\n", who, name, value != NULL ? value : "<unset>");
   fclose(f);
}
static const char *const names[] = {
   "LD_LIBRARY_PATH", "FONTCONFIG_PATH", "NO_AT_BRIDGE", "GSETTINGS_SCHEMA_DIR",
   "GKSU_RUN_HELPER_PATH", "VM_ORRINLOADER_SECOND_ROUND", "VM_ORRINLOADER_LDPATH_CACHE",
   "VM_ORRINLOADER_CHECK_ALSA", "VM_ORRINLOADER_DISABLE_ALSA",
   "NELVOR_USE_SHIPPED_LIBS_INTERNAL",
};
static void RecordAll(const char *who)
{
   for (unsigned i = 0; i < sizeof names / sizeof names[0]; i++) {
      Record(who, names[i]);
   }
}
static void RecordArgs(int argc, char **argv)
{
   const char *file = getenv("DEMO_RECORD");
   FILE *f;
   if (file == NULL || (f = fopen(file, "a")) == NULL) {
      return;
   }
   for (int i = 0; i < argc; i++) {
      fprintf(f, "arg %s\n", argv[i]);
   }
   fclose(f);
}
)c";

// The constructor runs while the loader brings the library in and main runs later, so the tags
// "ctor" and "main" give two pictures of the environment in one process. DEMO_STATUS sets the
// value main returns, which lets a test follow it into the launcher's exit status; without it the
// value is 0.
const char *const kLibraryTarget = R"c(
__attribute__((constructor)) static void Ctor(void) { RecordAll("ctor"); }
int main(int argc, char **argv, char **envp)
{
   (void)envp;
   RecordAll("main");
   RecordArgs(argc, argv);
   return getenv("DEMO_STATUS") != NULL ? atoi(getenv("DEMO_STATUS")) : 0;
}
)c";

// Records under the tag "exec" and ends with 9, so that a start of the executable cannot be taken
// for a start of the library target, which returns 0 unless DEMO_STATUS says otherwise.
const char *const kExecutableTarget = R"c(
int main(int argc, char **argv)
{
   RecordAll("exec");
   RecordArgs(argc, argv);
   return 9;
}
)c";

// The user part of the launcher's log directory name, as Run() expects it under TMPDIR. A uid
// without a password entry, as in some containers, gives "unknown".
std::string
UserName()
{
   struct passwd *pw = getpwuid(getuid());
   return pw != nullptr ? pw->pw_name : "unknown";
}

bool
Contains(const std::string &text, const std::string &part)
{
   return text.find(part) != std::string::npos;
}

/* text with every from replaced by to */
std::string
Subst(std::string text, const std::string &from, const std::string &to)
{
   // The search goes on behind the inserted text, so a replacement that itself holds the searched
   // text is not expanded again. With "@D/lib @D/bin" and "/t", the first hit at 0 gives "/t/lib
   // @D/bin" and the search resumes at 2. The searched text must not be empty, because an empty
   // string is found at every position and the loop would not end.
   for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
   }
   return text;
}

/* Whether the user nobody (65534) can run the program at path. */
bool
NobodyCanRun(const std::string &path)
{
   // The check needs a child because a process that has given up root cannot take it back.
   // access() judges by the real user and group, which setgid() and setuid() change when root
   // calls them.
   pid_t pid = fork();
   if (pid == 0) {
      // Groups go first and the user last: after setuid() the process no longer has the right to
      // change the other two. A caller that is not root ends here with 2, which the parent reads
      // as "cannot run".
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
         _exit(2);
      }
      // _exit() leaves without running exit handlers or flushing the stdio buffers copied from the
      // test process, which would otherwise print pending test output twice.
      _exit(access(path.c_str(), X_OK) == 0 ? 0 : 1);
   }
   int status = 0;
   // The test for pid > 0 comes first because a failed fork() gives -1, and waitpid(-1) would wait
   // for some other child. A child ended by a signal counts as a no.
   return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
          WEXITSTATUS(status) == 0;
}

// What one launch left behind: the exit status, or 1000 plus the signal number, and the texts of
// standard output, standard error and the launcher's own log. A status of -1 means that no launch
// has been made.
struct RunResult {
   int status = -1;
   std::string out;
   std::string err;
   std::string log;
};

/*
 * One launch setting: a library directory with the library target, a
 * link to the launcher named after it outside <libdir>/bin, and a "system"
 * directory for stand-ins.
 */
class Launcher : public ::testing::Test {
protected:
   void SetUp() override
   {
      libdir_ = dir_.Join("libdir");
      sys_ = dir_.Join("sys");
      build_ = dir_.Join("build");
      // mkdir() makes one level at a time, so the list names libdir before its lib and bin. The
      // first failure ends SetUp, and the test framework then leaves out the test body.
      for (const std::string &d : { libdir_, libdir_ + "/lib", libdir_ + "/bin", sys_, build_,
                                    dir_.Join("run"), dir_.Join("tmp") }) {
         ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
      }
      ASSERT_TRUE(WriteFile(build_ + "/recorder.h", kRecorder));
      // The link's name selects what is started: as "demo" the launcher looks for
      // <libdir>/lib/libdemo.so/libdemo.so or <libdir>/bin/demo, the two places where the tests
      // put their targets.
      ASSERT_EQ(symlink(PELLORIN_PATH, dir_.Join("run/demo").c_str()), 0);
      // From here env_ is filled with the complete environment of the launch. Run() passes nothing
      // else on, so an LD_LIBRARY_PATH or a launcher variable of the host cannot change a result.
      env_["PATH"] = "/usr/bin:/bin";
      env_["HOME"] = dir_.Path();
      env_["TMPDIR"] = dir_.Join("tmp");
      env_["DEMO_RECORD"] = dir_.Join("record.txt");
      // VM_PELLORIN_LIBDIR counts only together with VMDEVEL: the test without a library directory
      // erases just VMDEVEL and expects the launcher to find none.
      env_["VMDEVEL"] = "1";
      env_["VM_PELLORIN_LIBDIR"] = libdir_;
      /* The sound probe has its own tests; elsewhere it would ask the host. */
      env_["VM_ORRINLOADER_CHECK_ALSA"] = "0";
      // Has an effect when the launcher is built with AddressSanitizer; a leak then ends the run
      // with a status that the tests do not expect.
      env_["ASAN_OPTIONS"] = "detect_leaks=1";
   }

   // Returns void because the fatal assertion needs it. A failed command ends Sh() and marks the
   // test as failed, but the caller goes on with its next statement.
   static void Sh(const std::string &cmd)
   {
      std::string output;
      int rc = RunShell(cmd + " 2>&1", &output);
      ASSERT_EQ(rc, 0) << cmd << "\n" << output;
   }

   /* A shared library from C text: soname, extra cc words (libraries, scripts). */
   void Library(const std::string &path, const std::string &soname, const std::string &source,
                const std::string &extra = "")
   {
      std::string src = build_ + "/src" + std::to_string(counter_++) + ".c";
      ASSERT_TRUE(WriteFile(src, "#include \"recorder.h\"\n" + source));
      // The soname is what the linker copies into whatever is linked against this library. A
      // target linked against build_/libffi.so.6 therefore asks the loader for plain
      // "libffi.so.6", and the search path of the launch decides which copy it gets. The extra
      // words follow the source file because the linker takes libraries in order, after the code
      // that needs them.
      Sh("cc -shared -fPIC -o '" + path + "' -Wl,-soname," + soname + " '" + src + "' " + extra);
   }

   /* A stand-in that defines each symbol, optionally under a version node. */
   void StandIn(const std::string &path, const std::string &soname,
                const std::vector<std::string> &symbols, const std::string &version = "")
   {
      std::string source;
      for (const std::string &s : symbols) {
         // The loader binds by name and version, not by signature, so an empty function is enough
         // to stand for the real one.
         source += "void " + s + "(void) {}\n";
      }
      std::string extra;
      if (!version.empty()) {
         std::string script = build_ + "/v" + std::to_string(counter_) + ".map";
         // Places every exported symbol under one version node. A target linked against the result
         // records that it needs the node, and the loader complains when the copy it finds at run
         // time lacks it.
         ASSERT_TRUE(WriteFile(script, version + " { global: *; };\n"));
         extra = "-Wl,--version-script='" + script + "'";
      }
      Library(path, soname, source, extra);
   }

   /* The same stand-in shipped as <libdir>/lib/<soname>/<soname>. */
   void Shipped(const std::string &soname, const std::vector<std::string> &symbols,
                const std::string &version = "")
   {
      std::string d = libdir_ + "/lib/" + soname;
      // The result is not looked at because the directory may be there already: tests with several
      // rows ship the same soname again and just replace the file.
      mkdir(d.c_str(), 0755);
      StandIn(d + "/" + soname, soname, symbols, version);
   }

   /* The library target: recorder plus extra C text, linked with extra words. */
   void Target(const std::string &source = "", const std::string &extra = "")
   {
      // A second call in the same test overwrites the library, which is how tests with rows give
      // each row its own dependencies.
      std::string d = libdir_ + "/lib/libdemo.so";
      mkdir(d.c_str(), 0755);
      Library(d + "/libdemo.so", "libdemo.so", std::string(kLibraryTarget) + source, extra);
   }

   /* Runs the launcher through the link; argv[0] is the link's name. */
   RunResult Run(const std::vector<std::string> &args, const std::string &argv0 = "demo")
   {
      RunResult r;
      std::string outPath = dir_.Join("out.txt");
      std::string errPath = dir_.Join("err.txt");
      // These strings own the bytes that argv and envp point to, so they must outlive the execve()
      // call in the child.
      std::vector<std::string> argStore = { argv0 };
      argStore.insert(argStore.end(), args.begin(), args.end());
      std::vector<std::string> envStore;
      for (const auto &kv : env_) {
         envStore.push_back(kv.first + "=" + kv.second);
      }
      std::vector<char *> argv;
      std::vector<char *> envp;
      // Pointers are taken only after both stores are complete. A later push_back could move the
      // strings, and a short string keeps its characters inside the object, so earlier pointers
      // would dangle.
      for (std::string &s : argStore) {
         argv.push_back(s.data());
      }
      argv.push_back(nullptr);
      for (std::string &s : envStore) {
         envp.push_back(s.data());
      }
      envp.push_back(nullptr);
      // A bare argv0 also names the link that is executed, so "selfie" runs run/selfie. An argv0
      // with a slash is passed on as given while run/demo is executed.
      std::string exe = dir_.Join("run/" + (argv0.find('/') == std::string::npos
                                                  ? argv0 : std::string("demo")));
      // Links other than run/demo are made when first needed and stay for the rest of the test.
      if (access(exe.c_str(), F_OK) != 0) {
         symlink(PELLORIN_PATH, exe.c_str());
      }
      // The targets append to this file, so a leftover from the previous run would be read as part
      // of this one, and a target that did not start would seem to have started.
      unlink(dir_.Join("record.txt").c_str());

      pid_t pid = fork();
      if (pid == 0) {
         // The files are opened before the change of user, so that a launcher running as nobody
         // can still write to them. They are truncated, so each run's texts stand alone.
         int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         int in = open("/dev/null", O_RDONLY);
         dup2(in, 0);
         dup2(out, 1);
         dup2(err, 2);
         chdir(dir_.Join("run").c_str());
         // Exit codes 126 and 127 mark a failure of this harness, namely that root could not be
         // given up or that execve() failed. The launcher itself has not run in either case.
         if (runAsNobody_ && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                              setuid(65534) != 0)) {
            _exit(126);
         }
         execve(exe.c_str(), argv.data(), envp.data());
         _exit(127);
      }
      int status;
      waitpid(pid, &status, 0);
      // Exit codes end at 255, so adding 1000 keeps a death by signal apart from them; a
      // segmentation fault, signal 11 on Linux, shows as 1011.
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      r.out = ReadFile(outPath);
      r.err = ReadFile(errPath);
      // The log file is named after the process. execve() keeps the process id, so the id that
      // fork() gave the test is also the launcher's, and it stays the same when the launcher
      // executes itself for the second pass.
      r.log = ReadFile(dir_.Join("tmp/nelvor-" + UserName() + "/nelvor-pellorin-" +
                                 std::to_string(pid) + ".log"));
      return r;
   }

   /* Lines the targets recorded ("ctor NAME=VALUE", "main ...", "arg ..."). */
   std::vector<std::string> Record() const
   {
      // Relies on each line ending in a newline, as the recorder writes them; the search for the
      // end of a line has no other way out.
      std::vector<std::string> lines;
      std::string text = ReadFile(dir_.Join("record.txt"));
      size_t start = 0;
      while (start < text.size()) {
         size_t end = text.find('\n', start);
         lines.push_back(text.substr(start, end - start));
         start = end + 1;
      }
      return lines;
   }

   std::string Recorded(const std::string &who, const std::string &name) const
   {
      std::string prefix = who + " " + name + "=";
      for (const std::string &l : Record()) {
         // rfind() with position 0 can match only at the very start, so this is a test for a
         // prefix.
         if (l.rfind(prefix, 0) == 0) {
            return l.substr(prefix.size());
         }
      }
      return "<none>";
   }

   // The words the target received, in order, with argv[0] as the first element. An empty result
   // shows that the target did not run, because a started target has at least argv[0] to record.
   std::vector<std::string> Args() const
   {
      std::vector<std::string> args;
      for (const std::string &l : Record()) {
         if (l.rfind("arg ", 0) == 0) {
            args.push_back(l.substr(4));
         }
      }
      return args;
   }

   /*
    * Under the path the target started with, the loader takes the soname
    * from the first path element that holds it, and the selection put
    * <libdir>/lib/<soname> on the path.
    */
   void ExpectResolvedUnder(const std::string &path, const std::string &soname)
   {
      std::vector<std::string> elements;
      size_t start = 0;
      // Splits at the colons and keeps empty elements; the last element has no colon behind it,
      // and its substr() runs to the end of the text.
      for (;;) {
         size_t end = path.find(':', start);
         elements.push_back(path.substr(start, end - start));
         if (end == std::string::npos) {
            break;
         }
         start = end + 1;
      }
      std::string shippedDir = libdir_ + "/lib/" + soname;
      bool listed = false;
      std::string expected;
      // The expected file is the first one found along the path. That may be a copy in the saved
      // path in front of the shipped directory; of the shipped directory it is required only that
      // it is listed.
      for (const std::string &e : elements) {
         listed = listed || e == shippedDir;
         if (expected.empty() && access((e + "/" + soname).c_str(), F_OK) == 0) {
            expected = e + "/" + soname;
         }
      }
      EXPECT_TRUE(listed) << soname << " not selected in " << path;
      std::string report;
      // The loader is asked directly, with the recorded path, so the check does not depend on what
      // the launcher logged.
      RunShell("LD_LIBRARY_PATH='" + path + "' " PELLORIN_LOADER " --list '" + libdir_ +
               "/lib/libdemo.so/libdemo.so' 2>&1", &report);
      // The loader prints the address after the file name, so the closing blank makes the whole
      // file name match and not just the beginning of a longer one.
      EXPECT_TRUE(Contains(report, soname + " => " + expected + " ")) << report;
   }

   TempDir dir_;
   std::string libdir_;
   std::string sys_;
   // Holds generated sources and the libraries that targets are linked against. It is not put on
   // the library path of a launch, so a library that lies only here satisfies the linker and is
   // missing at run time.
   std::string build_;
   // The whole environment of the next launch. Changes stay in force for later rows of the same
   // test, so rows that must not affect each other erase or restore what they set.
   std::map<std::string, std::string> env_;
   // Numbers the generated source files and version scripts, so that no two libraries of one test
   // share them.
   int counter_ = 0;
   bool runAsNobody_ = false;   /* the launcher runs without root's file access */
};


/* ---- options ---- */

struct OptionRow {
   const char *name;
   std::vector<std::string> args;
   std::vector<std::string> targetArgs;   /* after argv[0]; empty: not run */
   int status;
   const char *stderrText;                 /* or null */
   const char *logText;                    /* or null */
};

// Options are read directly after "--" and up to the first word that is not one. Those the
// launcher knows are taken out and the rest is passed on: "-- --libdir DIR x" loses two words and
// "-- --libdir=DIR x" loses one, and both reach the target as "-- x". The "--" itself stays unless
// nothing is left behind it. An alternate name changes which image is loaded, while the target's
// argv[0] remains "demo".
TEST_F(Launcher, OptionsRemoveExactlyTheirOwnWords)
{
   Target();
   std::string dir = libdir_;
   const OptionRow rows[] = {
      { "LddOptionIsPrintedAndDropped", { "--", "-p" }, {}, 0, nullptr,
        "Dropping all arguments after --." },
      { "WordsAroundLddStay", { "a", "--", "-p", "x", "y" }, {}, 0, nullptr,
        "Calling: \"demo a -- x y\"" },
      { "NoOptionKeepsDashes", { "--", "x" }, { "--", "x" }, 0, nullptr,
        "Calling: \"demo -- x\"" },
      { "LoneDashesAreDropped", { "a", "--" }, { "a" }, 0, nullptr,
        "Dropping all arguments after --." },
      { "LongLibdirWithoutPath", { "--", "--libdir" }, {}, 1,
        "--libdir requires an argument.\n", nullptr },
      { "ShortLibdirWithoutPath", { "--", "-l" }, {}, 1, "--libdir requires an argument.\n",
        nullptr },
      { "LongLibdirTwoWords", { "--", "--libdir", dir, "x" }, { "--", "x" }, 0, nullptr,
        "Removing 2 pellorin arguments." },
      { "LongLibdirOneWord", { "--", "--libdir=" + dir, "x" }, { "--", "x" }, 0, nullptr,
        "Removing 1 pellorin arguments." },
      { "ShortLibdirTwoWords", { "--", "-l", dir, "x" }, { "--", "x" }, 0, nullptr,
        "Removing 2 pellorin arguments." },
      { "ShortLibdirOneWord", { "--", "-l" + dir, "x" }, { "--", "x" }, 0, nullptr,
        "Removing 1 pellorin arguments." },
      { "AlternateNameTwoWords", { "--", "--argv0", "libdemo.so", "x" }, { "--", "x" }, 0,
        nullptr, "Calling: \"demo -- x\"" },
      { "ShortAlternateNameKeepsArgv0", { "--", "-0", "x" }, { "--", "x" }, 0, nullptr,
        "Removing 1 pellorin arguments." },
      { "UnknownOptionStays", { "--", "-z", "x" }, { "--", "-z", "x" }, 0, nullptr,
        "Calling: \"demo -- -z x\"" },
      { "OptionsStopAtFirstWord", { "--", "x", "-p" }, { "--", "x", "-p" }, 0, nullptr,
        "Calling: \"demo -- x -p\"" },
   };
   for (const OptionRow &row : rows) {
      SCOPED_TRACE(row.name);
      RunResult r = Run(row.args);
      EXPECT_EQ(r.status, row.status) << r.err;
      if (row.stderrText != nullptr) {
         EXPECT_TRUE(Contains(r.err, row.stderrText)) << r.err;
      }
      if (row.logText != nullptr) {
         EXPECT_TRUE(Contains(r.log, row.logText)) << r.log;
      }
      // Rows without target words either print a report or fail, so there is no target record to
      // compare.
      if (!row.targetArgs.empty()) {
         std::vector<std::string> expected = { "demo" };
         expected.insert(expected.end(), row.targetArgs.begin(), row.targetArgs.end());
         EXPECT_EQ(Args(), expected);
      }
   }
}

TEST_F(Launcher, LddPrintsTheLoadersReport)
{
   Target();
   RunResult r = Run({ "--", "-p" });
   EXPECT_EQ(r.status, 0);
   EXPECT_TRUE(Contains(r.out, "libc.so.6 => ")) << r.out;
   // The listing has the loader resolve the libraries without running any of their code, so
   // neither the constructor nor main leaves a record.
   EXPECT_TRUE(Args().empty());
}

// No target is built here: the usage text must come out, with status 0, before the launcher looks
// for anything to start.
TEST_F(Launcher, UsageListsEveryOption)
{
   RunResult r = Run({ "--", "-h" });
   EXPECT_EQ(r.status, 0);
   EXPECT_TRUE(Contains(r.out, "Usage: demo -- [OPTION]\n"));
   EXPECT_TRUE(Contains(r.out, "-l, --libdir=PATH      Set directory to load libraries from.\n"))
      << r.out;
   EXPECT_TRUE(Contains(r.out, "-0, --argv0            Use alternate image name instead of "
                               "argv[0].\n")) << r.out;
}

// Covers the refusals that come before any work on libraries. An empty log text for the trace and
// an empty record together show that neither the loader nor a target was started.
TEST_F(Launcher, RefusedStartsEndWith255BeforeAnyTrace)
{
   Target();
   /* The launcher's own image as <libdir>/bin/<name> must not start itself again. */
   ASSERT_EQ(symlink(PELLORIN_PATH, (libdir_ + "/bin/selfie").c_str()), 0);
   struct Row {
      const char *name;
      std::vector<std::string> args;
      std::map<std::string, std::string> env;
      const char *argv0;
      const char *stderrText;
   };
   const Row rows[] = {
      { "OwnName", {}, {}, "pellorin",
        "[Pellorin] \"pellorin\" cannot be run as a standalone program.\n" },
      { "BothSwitches", {}, { { "NELVOR_USE_SHIPPED_LIBS", "1" }, { "NELVOR_USE_SYSTEM_LIBS", "1" } },
        "demo", "[Pellorin] Invalid environment variables: both NELVOR_USE_SHIPPED_LIBS and "
                "NELVOR_USE_SYSTEM_LIBS are set.\n" },
      { "MistypedLibdir", { "--", "--libdir", "/nonexistent/dir" }, {}, "demo",
        "[Pellorin] The library directory cannot be resolved.\n" },
      { "MistypedLibdirVariable", {}, { { "VM_PELLORIN_LIBDIR", "/nonexistent/dir" } }, "demo",
        "[Pellorin] The library directory cannot be resolved.\n" },
      { "AlternateNameWithPath", { "--", "--argv0", "../bin/demo" }, {}, "demo", nullptr },
      { "AlternateNameDotDot", { "--", "--argv0", ".." }, {}, "demo", nullptr },
      { "AlternateNameEmpty", { "--", "--argv0=" }, {}, "demo", nullptr },
      { "UnknownTarget", {}, {}, "nosuchtarget", "Fail to open executable: " },
      { "LauncherAsItsOwnTarget", {}, {}, "selfie", "Fail to open executable: " },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      // The row's variables are laid over a copy and taken away after the run, so that the two
      // contradicting switches of one row do not make the following rows fail.
      auto saved = env_;
      for (const auto &kv : row.env) {
         env_[kv.first] = kv.second;
      }
      RunResult r = Run(row.args, row.argv0);
      env_ = saved;
      EXPECT_EQ(r.status, 255) << r.err;
      if (row.stderrText != nullptr) {
         EXPECT_TRUE(Contains(r.err, row.stderrText)) << r.err;
         /* Said once. */
         EXPECT_EQ(r.err.find(row.stderrText), r.err.rfind(row.stderrText)) << r.err;
      }
      EXPECT_FALSE(Contains(r.log, "Execute ldd(1)")) << r.log;
      // Even the rows for which a good target exists must not reach its constructor.
      EXPECT_TRUE(Record().empty());
   }
}

TEST_F(Launcher, NoLibraryDirectoryAnywhereEndsWith255)
{
   // The outcome depends on the absence of the host's configuration file, which this test has no
   // means to hide.
   if (access(PELLORIN_CONFIG_FILE, F_OK) == 0) {
      GTEST_SKIP() << PELLORIN_CONFIG_FILE << " exists on this machine";
   }
   Target();
   env_.erase("VMDEVEL");
   RunResult r = Run({});
   EXPECT_EQ(r.status, 255);
   EXPECT_TRUE(Contains(r.log, "Unable to load configuration file.")) << r.log;
   // Compares the whole of standard error: the missing configuration file is a matter for the log,
   // while the user is told the one thing that can be done about it.
   EXPECT_EQ(r.err, "[Pellorin] No library directory is configured: give --libdir or the "
                    "\"libdir\" entry of " PELLORIN_CONFIG_FILE ".\n");
   /* Under its own name the first and only thing said is that it is no program of its own. */
   r = Run({}, "pellorin");
   EXPECT_EQ(r.status, 255);
   EXPECT_EQ(r.err, "[Pellorin] \"pellorin\" cannot be run as a standalone program.\n");
}

/*
 * Library directories as a user or an installer may leave them: each run
 * either starts its target or ends with a line that says what is wrong.
 */
TEST_F(Launcher, CraftedLibraryDirectoriesSayWhatIsWrong)
{
   // The executable and the library with the soname libmissing.so.7 are built once; the shell
   // texts of the rows copy or link them through the placeholders @EXE and @NEEDS.
   std::string exeSource = build_ + "/exe.c";
   ASSERT_TRUE(WriteFile(exeSource, "#include \"recorder.h\"\n" + std::string(kExecutableTarget)));
   std::string exe = build_ + "/demo";
   Sh("cc -o '" + exe + "' '" + exeSource + "'");
   /* A library target that needs a library no directory holds. */
   std::string needs = build_ + "/libmissing.so.7";
   Library(needs, "libmissing.so.7", "void missing(void) {}\n");
   struct Row {
      const char *name;
      const char *shell;      /* makes the directory @D */
      bool asNobody;
      int status;
      const char *err;        /* the whole standard error, @D for the directory */
      const char *logText;    /* in the log, or null */
   };
   // A lib directory that does not exist is fine when bin holds the target, but one that exists
   // and cannot be opened ends the launch, even with a good executable beside it. "ln -s lib
   // @D/lib" makes a link to itself, which gives the "too many levels" error. In the last row "-x
   // none" ends the C language setting, so that @NEEDS is taken as a library, and --no-as-needed
   // records the dependency although no symbol of it is used.
   const Row rows[] = {
      { "NoLibButAnExecutable", "mkdir -p @D/bin && cp @EXE @D/bin/demo", false, 9, "", nullptr },
      { "LibIsASymbolicLinkLoop", "mkdir -p @D/bin && cp @EXE @D/bin/demo && ln -s lib @D/lib", false,
        255, "[Pellorin] Cannot open the library directory @D/lib: Too many levels of symbolic "
             "links\n", nullptr },
      { "LibIsAFile", "mkdir -p @D && touch @D/lib", false, 255,
        "[Pellorin] Cannot open the library directory @D/lib: Not a directory\n", nullptr },
      { "LibIsUnreadable", "mkdir -p @D/lib @D/bin && cp @EXE @D/bin/demo && chmod 0 @D/lib", true,
        255, "[Pellorin] Cannot open the library directory @D/lib: Permission denied\n", nullptr },
      { "TargetIsASymbolicLinkLoop",
        "mkdir -p @D/lib/libdemo.so && ln -s libdemo.so @D/lib/libdemo.so/libdemo.so", false, 255,
        "Fail to open executable: Too many levels of symbolic links\n", nullptr },
      { "TargetNeedsAMissingLibrary",
        "mkdir -p @D/lib/libdemo.so && cc -shared -fPIC -o @D/lib/libdemo.so/libdemo.so "
        "-Wl,-soname,libdemo.so -x c /dev/null -x none -Wl,--no-as-needed @NEEDS", false, 1, nullptr,
        "libmissing.so.7 => not found" },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      // Each row works in a directory of its own name, so a broken tree cannot affect the next
      // row.
      std::string d = dir_.Join(row.name);
      std::string cmd = Subst(Subst(Subst(row.shell, "@D", d), "@EXE", exe), "@NEEDS", needs);
      Sh(cmd);
      if (row.asNobody) {
         // nobody must be able to pass through the test directory and to create the log below tmp.
         Sh("chmod 0755 '" + dir_.Path() + "' && chmod 1777 '" + dir_.Join("tmp") + "'");
      }
      env_["VM_PELLORIN_LIBDIR"] = d;
      // Root is not held back by mode bits, so "chmod 0" would deny it nothing and the row would
      // not see its error. An ordinary user meets the denial without any change of user.
      runAsNobody_ = row.asNobody && getuid() == 0;
      std::string link = dir_.Join("run/demo");
      if (runAsNobody_) {
         /*
          * The build's launcher may lie where nobody cannot enter (a
          * checkout in root's home): nobody runs a copy beside the link.
          */
         std::string copy = dir_.Join("nobody/pellorin");
         Sh("mkdir -p '" + dir_.Join("nobody") + "' && cp '" PELLORIN_PATH "' '" + copy +
            "' && chmod 0755 '" + dir_.Join("nobody") + "' '" + copy + "'");
         // Even a readable copy is out of reach when a directory above the test directory is
         // closed to nobody, so the row is tried first and left out if it cannot work.
         if (!NobodyCanRun(copy)) {
            printf("[ SKIPPED  ] row %s: no copy of the launcher that nobody can run (%s)\n",
                   row.name, copy.c_str());
            // Must be cleared before moving on, or the next row would also be run as nobody.
            runAsNobody_ = false;
            continue;
         }
         ASSERT_EQ(unlink(link.c_str()), 0);
         ASSERT_EQ(symlink(copy.c_str(), link.c_str()), 0);
      }
      RunResult r = Run({});
      // The link goes back to the built launcher before any expectation is checked, so the next
      // row starts from the usual setting whatever this one gives.
      if (runAsNobody_) {
         ASSERT_EQ(unlink(link.c_str()), 0);
         ASSERT_EQ(symlink(PELLORIN_PATH, link.c_str()), 0);
      }
      runAsNobody_ = false;
      EXPECT_EQ(r.status, row.status) << r.err;
      if (row.err != nullptr) {
         std::string want = Subst(row.err, "@D", d);
         EXPECT_EQ(r.err, want);
      }
      if (row.logText != nullptr) {
         // A loader that ran and found a library missing must be logged as exactly that, together
         // with its report, and not as a failure of the trace itself.
         EXPECT_TRUE(Contains(r.log, "The dynamic loader cannot resolve everything the target "
                                     "needs (10):\n")) << r.log;
         EXPECT_TRUE(Contains(r.log, row.logText)) << r.log;
         EXPECT_FALSE(Contains(r.log, "ldd(1) failed with errno 38")) << r.log;
      }
   }
}

TEST_F(Launcher, OverlongCommandLineEndsWith1)
{
   Target();
   /* Each word stays under the kernel's limit for one argument. */
   RunResult r = Run({ std::string(70 * 1024, 'x'), std::string(70 * 1024, 'y') });
   EXPECT_EQ(r.status, 1);
   EXPECT_TRUE(Contains(r.err, "[Pellorin] Cannot get command line: ")) << r.err;
}


/* ---- the second pass and the start of the target ---- */

TEST_F(Launcher, LibraryTargetSeesShippedSettingsOnlyInItsConstructor)
{
   // The directories must exist for their names to be accepted in the user's list. The symbol
   // inside does not matter, since the target does not use these libraries.
   for (const char *name : { "libfontconfig.so.1", "libatk-bridge-2.0.so.0", "libgtk-3.so.0" }) {
      Shipped(name, { "unused_entry" });
   }
   Target();
   struct Row {
      const char *name;
      const char *shippedList;
      const char *savedPath;     /* or null */
      bool shippedSettings;
   };
   const Row rows[] = {
      { "SelectedToolkitDirectories", "libfontconfig.so.1:libatk-bridge-2.0.so.0:libgtk-3.so.0",
        nullptr, true },
      { "NoToolkitDirectories", nullptr, "/opt/nowhere", false },
   };
   // Both variables are removed first, so the second row does not inherit the list of the first.
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      env_.erase("NELVOR_SHIPPED_LIBS_LIST");
      env_.erase("LD_LIBRARY_PATH");
      if (row.shippedList != nullptr) {
         env_["NELVOR_SHIPPED_LIBS_LIST"] = row.shippedList;
      }
      if (row.savedPath != nullptr) {
         env_["LD_LIBRARY_PATH"] = row.savedPath;
      }
      env_["DEMO_STATUS"] = "42";
      RunResult r = Run({ "--", "x" });
      EXPECT_EQ(r.status, 42) << r.err;
      // The settings that belong to shipped toolkits must be in place while libraries are loaded,
      // because constructors may read them. They are set only when the matching directories were
      // selected; the helper path below does not depend on that.
      EXPECT_EQ(Recorded("ctor", "FONTCONFIG_PATH"),
                row.shippedSettings ? libdir_ + "/libconf/etc/fonts" : "<unset>");
      EXPECT_EQ(Recorded("ctor", "NO_AT_BRIDGE"), row.shippedSettings ? "1" : "<unset>");
      EXPECT_EQ(Recorded("ctor", "GSETTINGS_SCHEMA_DIR"),
                row.shippedSettings ? libdir_ + "/libconf/etc/gtk-3.0" : "<unset>");
      EXPECT_EQ(Recorded("ctor", "GKSU_RUN_HELPER_PATH"),
                libdir_ + "/lib/libnelvor-gksu.so/gksu-run-helper");
      // Before main is called the launcher takes its own settings out again, so that programs
      // started by the target do not inherit them.
      for (const char *name : { "FONTCONFIG_PATH", "NO_AT_BRIDGE", "GSETTINGS_SCHEMA_DIR",
                                "GKSU_RUN_HELPER_PATH", "VM_ORRINLOADER_SECOND_ROUND" }) {
         EXPECT_EQ(Recorded("main", name), "<unset>") << name;
      }
      // The loader reads LD_LIBRARY_PATH when a process starts, which is why a library target
      // needs a second pass. Afterwards the user's own value is put back, or the variable is
      // removed if there was none.
      EXPECT_EQ(Recorded("main", "LD_LIBRARY_PATH"),
                row.savedPath != nullptr ? row.savedPath : "<unset>");
      /* The second pass appends to the first pass's log. */
      size_t first = r.log.find("Invocation: ");
      ASSERT_NE(first, std::string::npos);
      // A second "Invocation: " line shows that the launcher executed itself again, with both
      // passes in one log.
      EXPECT_NE(r.log.find("Invocation: ", first + 1), std::string::npos) << r.log;
      EXPECT_TRUE(Contains(r.log, "Final check: ")) << r.log;
   }
}

// The library loads without trouble but exports no main, so the launch fails at the look-up of the
// entry point, with status 1 and not the 255 of the early refusals.
TEST_F(Launcher, LibraryWithoutMainIsRefused)
{
   std::string d = libdir_ + "/lib/libdemo.so";
   mkdir(d.c_str(), 0755);
   Library(d + "/libdemo.so", "libdemo.so", "int not_main(void) { return 0; }\n");
   RunResult r = Run({});
   EXPECT_EQ(r.status, 1);
   EXPECT_TRUE(Contains(r.err, "[Pellorin] Fail to find entry point. ")) << r.err;
}

TEST_F(Launcher, ExecutableTargetSeesTheFinalPathAndTheCache)
{
   std::string src = build_ + "/exec.c";
   ASSERT_TRUE(WriteFile(src, "#include \"recorder.h\"\n" + std::string(kExecutableTarget)));
   // No libdemo.so is shipped in this test, so the launcher goes on to bin/demo.
   Sh("cc -o '" + libdir_ + "/bin/demo' '" + src + "'");
   env_["LD_LIBRARY_PATH"] = "/opt/first";
   RunResult r = Run({ "--", "y" });
   EXPECT_EQ(r.status, 9) << r.err;
   EXPECT_EQ(Recorded("exec", "LD_LIBRARY_PATH").rfind("/opt/first", 0), 0u);
   // An executable gets the final path itself, and the same text as the cache, which a launcher
   // started by that program can then take over.
   EXPECT_EQ(Recorded("exec", "VM_ORRINLOADER_LDPATH_CACHE"),
             Recorded("exec", "LD_LIBRARY_PATH"));
   EXPECT_EQ(Recorded("exec", "VM_ORRINLOADER_SECOND_ROUND"), "<unset>");
   // An executable sees its full path as argv[0], whereas a library target keeps the name the
   // launcher was called by.
   EXPECT_EQ(Args(), (std::vector<std::string>{ libdir_ + "/bin/demo", "--", "y" }));
   size_t first = r.log.find("Invocation: ");
   // No second pass is needed here: the new process starts with the final path already in its
   // environment.
   EXPECT_EQ(r.log.find("Invocation: ", first + 1), std::string::npos);
}


/* ---- library selection ---- */

TEST_F(Launcher, MissingLibraryIsTakenFromItsDirectory)
{
   /* Linked against a libffi.so.6 that the system does not have. */
   StandIn(build_ + "/libffi.so.6", "libffi.so.6", { "ffi_call" });
   Shipped("libffi.so.6", { "ffi_call" });
   // Use() refers to ffi_call, so the target has a real dependency on the library and not just a
   // name on the linker's command line.
   Target("void ffi_call(void); void Use(void) { ffi_call(); }\n",
          "'" + build_ + "/libffi.so.6'");
   RunResult r = Run({});
   EXPECT_EQ(r.status, 0) << r.err;
   EXPECT_TRUE(Contains(r.log, "libffi.so.6 => not found")) << r.log;
   EXPECT_TRUE(Contains(r.log, "Use shipped FFI library.")) << r.log;
   ExpectResolvedUnder(Recorded("ctor", "LD_LIBRARY_PATH"), "libffi.so.6");
   // The path that was in force while the library was loaded is the one exported as the cache,
   // although main sees its LD_LIBRARY_PATH restored.
   EXPECT_EQ(Recorded("ctor", "LD_LIBRARY_PATH"), Recorded("main", "VM_ORRINLOADER_LDPATH_CACHE"));
}

TEST_F(Launcher, PngIsShippedForAMissingSymbolOrVersion)
{
   struct Row {
      const char *name;
      std::vector<std::string> systemSymbols;
      const char *systemVersion;
      const char *report;
   };
   // In the first row the system copy has the right version node but not the function; in the
   // second it has the function under a different node. The loader words the two cases
   // differently, and the PNG16 expression has to catch both.
   const Row rows[] = {
      { "UndefinedSymbol", { "png_other" }, "PNG16_0", "undefined symbol: png_read_info" },
      { "MissingVersion", { "png_read_info" }, "PNG15_0", "version `PNG16_0' not found" },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      // Three copies share one soname: the linker uses this good one, the loader meets the poor
      // one in sys_ first, and the launcher ships the third.
      StandIn(build_ + "/libpng16.so.16", "libpng16.so.16", { "png_read_info" }, "PNG16_0");
      StandIn(sys_ + "/libpng16.so.16", "libpng16.so.16", row.systemSymbols, row.systemVersion);
      Shipped("libpng16.so.16", { "png_read_info" }, "PNG16_0");
      Target("void png_read_info(void); void Use(void) { png_read_info(); }\n",
             "'" + build_ + "/libpng16.so.16'");
      env_["LD_LIBRARY_PATH"] = sys_;
      RunResult r = Run({});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(Contains(r.log, row.report)) << r.log;
      EXPECT_TRUE(Contains(r.log, "Use shipped PNG16 library.")) << r.log;
      // The PNG12 expression also matches an undefined png_ symbol, so the report line of the
      // first row fits both libraries. The target needs only libpng16, so PNG12 must stay out.
      EXPECT_FALSE(Contains(r.log, "Use shipped PNG12 library.")) << r.log;
      ExpectResolvedUnder(Recorded("ctor", "LD_LIBRARY_PATH"), "libpng16.so.16");
   }
}

TEST_F(Launcher, ToolkitBranches)
{
   /* Stand-ins of the toolkits: enough symbols to link, none the probes need. */
   for (const char *name : { "libgtk-x11-2.0.so.0", "libgtk-3.so.0", "libgtkmm-3.0.so.1" }) {
      StandIn(build_ + "/" + name, name, { "gtk_widget_show" });
      StandIn(sys_ + "/" + name, name, { "gtk_widget_show" });
      // Only the shipped copies have gtk_plug_new and gtk_socket_new; the system copies link but
      // do not meet the launcher's checks.
      Shipped(name, { "gtk_widget_show", "gtk_plug_new", "gtk_socket_new" });
   }
   struct Row {
      const char *name;
      std::vector<std::string> links;
      std::vector<std::string> shipped;
      std::vector<std::string> notShipped;
      const char *logText;
   };
   // A target that needs both GTK+ 2 and GTK+ 3 gets the older one alone, and shipping the C++
   // interface brings GTK+ 3 with it. Libraries are shipped in groups: libsigc-2.0.so.0 and
   // libgck-1.so.0 are expected on the path although this test makes no directory for them.
   const Row rows[] = {
      { "BothTakeGtk2", { "libgtk-3.so.0", "libgtk-x11-2.0.so.0" },
        { "libgtk-x11-2.0.so.0", "libgdk-x11-2.0.so.0" }, { "libgtk-3.so.0" },
        "Use shipped GTK+ library." },
      { "GtkmmThenGtk3", { "libgtkmm-3.0.so.1" },
        { "libgtkmm-3.0.so.1", "libsigc-2.0.so.0", "libgtk-3.so.0" }, { "libgtk-x11-2.0.so.0" },
        "Use shipped C++ interface for the GTK+ library." },
      { "Gtk3WithoutBackendChoice", { "libgtk-3.so.0" }, { "libgtk-3.so.0", "libgck-1.so.0" },
        { "libgtk-x11-2.0.so.0" }, "GTK+ error: Required symbol not found." },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      std::string links;
      for (const std::string &l : row.links) {
         links += " '" + build_ + "/" + l + "'";
      }
      // Every toolkit defines the same gtk_widget_show, so the linker would otherwise keep just
      // the first library that provides it. The flag makes it record all of the row's libraries.
      Target("void gtk_widget_show(void); void Use(void) { gtk_widget_show(); }\n",
             "-Wl,--no-as-needed" + links);
      env_["LD_LIBRARY_PATH"] = sys_;
      RunResult r = Run({});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(Contains(r.log, row.logText)) << r.log;
      std::string path = Recorded("ctor", "LD_LIBRARY_PATH");
      for (const std::string &s : row.shipped) {
         // The colons around both texts compare whole path elements, including the first and the
         // last.
         EXPECT_TRUE(Contains(":" + path + ":", ":" + libdir_ + "/lib/" + s + ":"))
            << s << " in " << path;
      }
      for (const std::string &s : row.notShipped) {
         EXPECT_FALSE(Contains(":" + path + ":", ":" + libdir_ + "/lib/" + s + ":"))
            << s << " in " << path;
      }
   }
}

TEST_F(Launcher, OldSystemX11ShipsTheStack)
{
   /* The system copy first on the path lacks the newer event-cookie calls. */
   StandIn(build_ + "/libX11.so.6", "libX11.so.6", { "XOpenDisplay", "XGetEventData" });
   StandIn(sys_ + "/libX11.so.6", "libX11.so.6", { "XOpenDisplay" });
   Shipped("libX11.so.6", { "XOpenDisplay", "XGetEventData" });
   // XOpenDisplay is found in the system copy and XGetEventData is not. The expression for newer
   // X11 calls matches the second name and not the first, so this one missing symbol brings in the
   // shipped stack.
   Target("void XOpenDisplay(void); void XGetEventData(void);\n"
          "void Use(void) { XOpenDisplay(); XGetEventData(); }\n",
          "'" + build_ + "/libX11.so.6'");
   env_["LD_LIBRARY_PATH"] = sys_;
   RunResult r = Run({});
   EXPECT_EQ(r.status, 0) << r.err;
   EXPECT_TRUE(Contains(r.log, "undefined symbol: XGetEventData")) << r.log;
   EXPECT_TRUE(Contains(r.log, "Use shipped X11 Stack.")) << r.log;
   ExpectResolvedUnder(Recorded("ctor", "LD_LIBRARY_PATH"), "libX11.so.6");
}

TEST_F(Launcher, SystemGtk3PassesTheRenderProbeUnlessPixbufHasNoLoaders)
{
   const char *gtk = "/usr/lib/x86_64-linux-gnu/libgtk-3.so.0";
   if (access(gtk, F_OK) != 0) {
      GTEST_SKIP() << "no system GTK+ 3 (tools/bootstrap installs libgtk-3-0)";
   }
   Target("", std::string("-Wl,--no-as-needed ") + gtk);
   struct Row {
      const char *name;
      bool emptyLoaderCache;
   };
   // The order of the rows matters, because GDK_PIXBUF_MODULE_FILE stays in env_ once the second
   // row has set it.
   for (const Row &row : { Row{ "WithLoaders", false }, Row{ "EmptyLoaderCache", true } }) {
      SCOPED_TRACE(row.name);
      if (row.emptyLoaderCache) {
         // GDK-PixBuf reads its list of loaders from the file this variable names, so an empty
         // file leaves it without image loaders.
         ASSERT_TRUE(WriteFile(dir_.Join("loaders.cache"), ""));
         env_["GDK_PIXBUF_MODULE_FILE"] = dir_.Join("loaders.cache");
      }
      RunResult r = Run({ "--", "-p" });
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(Contains(r.log, "Check GTK+ stack in system using child process")) << r.log;
      // Comparing with the flag checks both directions: the shipped toolkit must be taken with the
      // empty cache and must not be taken without it.
      EXPECT_EQ(Contains(r.log, "Use shipped GTK+ library."), row.emptyLoaderCache) << r.log;
      EXPECT_EQ(Contains(r.log, "GDK-PixBuf error: "), row.emptyLoaderCache) << r.log;
   }
}

TEST_F(Launcher, SystemLibrariesOfTheProbes)
{
   struct Row {
      const char *name;
      const char *soname;
      std::vector<std::string> symbols;
      const char *xmlVersion;   /* libxml2 only */
      const char *shippedLog;
      bool shipped;
   };
   // The version limit is inclusive: 20699 is too old and 20700 is accepted. A newer libxml2,
   // 20900, is still refused when gzopen64 is missing. For the other libraries one absent function
   // is enough, io_cancel for libaio and SCardTransmit for the smart card library.
   const Row rows[] = {
      { "XmlBelowMinimum", "libxml2.so.2", { "gzopen64" }, "20699",
        "Use shipped Zlib and XML library.", true },
      { "XmlAtMinimum", "libxml2.so.2", { "gzopen64" }, "20700",
        "Use shipped Zlib and XML library.", false },
      { "XmlWithoutGzip", "libxml2.so.2", {}, "20900", "Use shipped Zlib and XML library.", true },
      { "AioLackingCancel", "libaio.so.1",
        { "io_destroy", "io_getevents", "io_setup", "io_submit" }, nullptr,
        "Use shipped Linux kernel AIO access library.", true },
      { "AioComplete", "libaio.so.1",
        { "io_cancel", "io_destroy", "io_getevents", "io_setup", "io_submit" }, nullptr,
        "Use shipped Linux kernel AIO access library.", false },
      { "PcscLackingTransmit", "libpcsclite.so.1",
        { "SCardBeginTransaction", "SCardCancel", "SCardConnect", "SCardDisconnect",
          "SCardEndTransaction", "SCardEstablishContext", "SCardGetStatusChange",
          "SCardListReaders", "SCardReconnect", "SCardReleaseContext", "SCardStatus",
          "g_rgSCardRawPci", "g_rgSCardT0Pci", "g_rgSCardT1Pci" }, nullptr,
        "Use shipped PC/SC Lite smart card framework.", true },
   };
   // The target is linked against none of the probed libraries, so a shipped copy is chosen
   // because of the launcher's probe and not because of the loader's report.
   Target();
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      std::string extra;
      std::vector<std::string> symbols = row.symbols;
      std::string source;
      for (const std::string &s : symbols) {
         source += "void " + s + "(void) {}\n";
      }
      if (row.xmlVersion != nullptr) {
         source += std::string("static const char *version = \"") + row.xmlVersion + "\";\n"
                   "const char **__xmlParserVersion(void) { return &version; }\n";
      }
      Library(sys_ + "/" + row.soname, row.soname, source);
      env_["LD_LIBRARY_PATH"] = sys_;
      RunResult r = Run({ "--", "-p" });
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Contains(r.log, row.shippedLog), row.shipped) << r.log;
      // Without this the libxml2 of one row would still lie on the path in the rows for other
      // libraries.
      unlink((sys_ + "/" + row.soname).c_str());
   }
}

TEST_F(Launcher, SoundProbeResults)
{
   Target();
   // Every sound function but snd_device_name_hint, which the next text defines with a behaviour
   // of its own. A library made from this list alone therefore lacks exactly one symbol.
   std::string all;
   for (const char *s : { "snd_asoundlib_version", "snd_device_name_free_hint",
                          "snd_device_name_get_hint", "snd_lib_error_set_handler",
                          "snd_pcm_avail_update", "snd_pcm_close", "snd_pcm_delay",
                          "snd_pcm_drop", "snd_pcm_hw_params", "snd_pcm_hw_params_any",
                          "snd_pcm_hw_params_get_buffer_size", "snd_pcm_hw_params_get_period_size",
                          "snd_pcm_hw_params_set_access", "snd_pcm_hw_params_set_buffer_size_near",
                          "snd_pcm_hw_params_set_buffer_time_near", "snd_pcm_hw_params_set_channels",
                          "snd_pcm_hw_params_set_format", "snd_pcm_hw_params_set_period_size_near",
                          "snd_pcm_hw_params_set_period_time_near", "snd_pcm_hw_params_set_rate_near",
                          "snd_pcm_hw_params_sizeof", "snd_pcm_hwsync", "snd_pcm_open",
                          "snd_pcm_poll_descriptors", "snd_pcm_prepare", "snd_pcm_readi",
                          "snd_pcm_recover", "snd_pcm_state", "snd_pcm_sw_params",
                          "snd_pcm_sw_params_current", "snd_pcm_sw_params_get_boundary",
                          "snd_pcm_sw_params_set_avail_min", "snd_pcm_sw_params_set_period_event",
                          "snd_pcm_sw_params_set_start_threshold",
                          "snd_pcm_sw_params_set_stop_threshold", "snd_pcm_sw_params_sizeof",
                          "snd_pcm_wait", "snd_pcm_writei", "snd_strerror" }) {
      all += std::string("void ") + s + "(void) {}\n";
   }
   // The first letter of ALSA_STANDIN selects the result: "fail" returns an error, "empty" gives a
   // list that ends at once, and anything else gives a list with one device.
   const char *hint = R"c(
static void *one[] = { (void *)"pcm", 0 };
static void *none[] = { 0 };
int snd_device_name_hint(int card, const char *iface, void ***hints)
{
   const char *mode = getenv("ALSA_STANDIN");
   (void)card; (void)iface;
   if (mode != NULL && mode[0] == 'f') { return -1; }
   *hints = mode != NULL && mode[0] == 'e' ? none : one;
   return 0;
}
)c";
   struct Row {
      const char *name;
      const char *source;     /* null: a libasound.so.2 that does not load */
      const char *mode;
      const char *disabled;   /* the error text, or null */
   };
   // The source field works as a three-way switch: null builds a library that cannot be loaded, an
   // empty text leaves out the hint function, and any other text includes it. Each kind of failure
   // must reach the target as its own error text.
   const Row rows[] = {
      { "Usable", "hint", "ok", nullptr },
      { "DoesNotLoad", nullptr, "ok", strerror(ELIBACC) },
      { "LacksASymbol", "", "ok", strerror(ENOSYS) },
      { "HintFails", "hint", "fail", strerror(ENODEV) },
      { "NoDevices", "hint", "empty", strerror(ENXIO) },
   };
   // SetUp switches the probe off for the other tests; removing the variable switches it on here.
   env_.erase("VM_ORRINLOADER_CHECK_ALSA");
   env_["LD_LIBRARY_PATH"] = sys_;
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      std::string lib = sys_ + "/libasound.so.2";
      if (row.source == nullptr) {
         // The sound library has every symbol but needs libgone.so.9, which lies only in build_,
         // so loading it fails.
         StandIn(build_ + "/libgone.so.9", "libgone.so.9", { "gone" });
         Library(lib, "libasound.so.2", all + hint,
                 "-Wl,--no-as-needed '" + build_ + "/libgone.so.9'");
      } else {
         Library(lib, "libasound.so.2", all + (row.source[0] != '\0' ? hint : ""));
      }
      env_["ALSA_STANDIN"] = row.mode;
      RunResult r = Run({});
      EXPECT_EQ(r.status, 0) << r.err;
      // The variable was not set for this launch, so the "0" is the launcher's own mark that the
      // probe has been made; the reason for disabling sound, if there is one, travels in the
      // second variable.
      EXPECT_EQ(Recorded("main", "VM_ORRINLOADER_CHECK_ALSA"), "0");
      EXPECT_EQ(Recorded("main", "VM_ORRINLOADER_DISABLE_ALSA"),
                row.disabled != nullptr ? row.disabled : "<unset>");
      unlink(lib.c_str());
   }
}

TEST_F(Launcher, UserListsDropAndAddDirectories)
{
   /* The system GTK+ 3 lacks the backend choice, so its rule ships the group. */
   StandIn(build_ + "/libgtk-3.so.0", "libgtk-3.so.0", { "gtk_widget_show" });
   StandIn(sys_ + "/libgtk-3.so.0", "libgtk-3.so.0", { "gtk_widget_show" });
   Shipped("libgtk-3.so.0", { "gtk_widget_show" });
   Shipped("libextra.so.1", { "extra" });
   Target("void gtk_widget_show(void); void Use(void) { gtk_widget_show(); }\n",
          "-Wl,--no-as-needed '" + build_ + "/libgtk-3.so.0'");
   env_["LD_LIBRARY_PATH"] = sys_;
   env_["NELVOR_SYSTEM_LIBS_LIST"] = "libgtk-3.so.0";
   /* The directory the escaping item names exists: only its form refuses it. */
   ASSERT_EQ(RunShell("mkdir -p '" + dir_.Join("x/libfoo.so") + "'"), 0);
   // One good name and three refused ones: a path that leaves the directory, a name without a
   // directory, and "..". Each refused name gets a message of its own, and the launch goes on
   // without it.
   env_["NELVOR_SHIPPED_LIBS_LIST"] = "libextra.so.1:../../x/libfoo.so:libnone.so.1:..";
   RunResult r = Run({});
   EXPECT_EQ(r.status, 0) << r.err;
   EXPECT_TRUE(Contains(r.log, "Use shipped GTK+ library.")) << r.log;
   EXPECT_TRUE(Contains(r.log, "Final check: ")) << r.log;
   std::string path = ":" + Recorded("ctor", "LD_LIBRARY_PATH") + ":";
   // The user's list takes away the one directory it names; the rest of the shipped GTK+ group
   // stays on the path.
   EXPECT_TRUE(Contains(path, ":" + libdir_ + "/lib/libgdk-3.so.0:")) << path;
   EXPECT_FALSE(Contains(path, ":" + libdir_ + "/lib/libgtk-3.so.0:")) << path;
   EXPECT_TRUE(Contains(path, ":" + libdir_ + "/lib/libextra.so.1:")) << path;
   EXPECT_FALSE(Contains(path, "libfoo.so")) << path;
   for (const char *bad : { "../../x/libfoo.so", "libnone.so.1", ".." }) {
      EXPECT_TRUE(Contains(r.err, std::string("[Pellorin] Invalid name in "
                                              "NELVOR_SHIPPED_LIBS_LIST: ") + bad + "\n"))
         << bad << "\n" << r.err;
   }
}

TEST_F(Launcher, TooManyNamesInAList)
{
   Target();
   std::string list;
   for (int i = 0; i < 256; i++) {
      std::string name = "libmany" + std::to_string(i) + ".so";
      // Every name has its directory, so none is refused for its own sake and the launch can fail
      // only because there are too many.
      ASSERT_EQ(mkdir((libdir_ + "/lib/" + name).c_str(), 0755), 0);
      list += (i > 0 ? ":" : "") + name;
   }
   env_["NELVOR_SHIPPED_LIBS_LIST"] = list;
   RunResult r = Run({});
   EXPECT_EQ(r.status, 255);
   EXPECT_TRUE(Contains(r.err, "[Pellorin] Too many names in NELVOR_SHIPPED_LIBS_LIST.\n"));
}

TEST_F(Launcher, SavedPathComesFirstWithoutAnEmptyElement)
{
   Shipped("libextra.so.1", { "extra" });
   Target();
   env_["NELVOR_SHIPPED_LIBS_LIST"] = "libextra.so.1";
   // The second value ends in a colon, which the loader would read as an empty element, meaning
   // the current directory. The launcher's path must not contain one, yet main must get the user's
   // value back character for character.
   for (const std::string saved : { "/opt/a", "/opt/a:" }) {
      SCOPED_TRACE(saved);
      env_["LD_LIBRARY_PATH"] = saved;
      RunResult r = Run({});
      EXPECT_EQ(r.status, 0) << r.err;
      std::string path = Recorded("ctor", "LD_LIBRARY_PATH");
      EXPECT_EQ(path.rfind("/opt/a:", 0), 0u) << path;
      EXPECT_FALSE(Contains(path, "::")) << path;
      EXPECT_NE(path.back(), ':') << path;
      EXPECT_TRUE(Contains(path, libdir_ + "/lib/libextra.so.1")) << path;
      EXPECT_EQ(Recorded("main", "LD_LIBRARY_PATH"), saved);
   }
}

/* The directory names of <libdir>/lib in the order the directory yields them. */
std::vector<std::string>
DirectoryOrder(const std::string &dir)
{
   // The names are not sorted, because the launcher adds the directories in the order readdir()
   // gives them. The comparison holds as long as the directory does not change between the launch
   // and this reading.
   std::vector<std::string> names;
   DIR *d = opendir(dir.c_str());
   // A directory that could not be opened ends the loop at once and gives an empty list. Names
   // with a leading dot are left out, among them "." and "..".
   while (struct dirent *e = d != nullptr ? readdir(d) : nullptr) {
      if (e->d_name[0] != '.') {
         names.push_back(e->d_name);
      }
   }
   if (d != nullptr) {
      closedir(d);
   }
   return names;
}

TEST_F(Launcher, AllShippedSetListsDirectoriesThenTheSavedPath)
{
   for (const char *name : { "libb.so.1", "liba.so.2", "libc.so.3" }) {
      Shipped(name, { "x" });
   }
   /* Not a library directory name, and a plain file: both left out. */
   mkdir((libdir_ + "/lib/notes").c_str(), 0755);
   WriteFile(libdir_ + "/lib/libfile.so", "");
   struct Row {
      const char *name;
      const char *env;            /* a switch, or null for a non-ELF target */
      const char *stderrText;
   };
   // Two ways to the full shipped set: the user asks for it, or the loader cannot read the target,
   // so that there are no dependencies to select by.
   const Row rows[] = {
      { "Switch", "NELVOR_USE_SHIPPED_LIBS", "[Pellorin] Use all shipped libraries.\n" },
      { "NonElfTarget", nullptr, "[Pellorin] Cannot get library dependencies. (4a)\n" },
   };
   env_["LD_LIBRARY_PATH"] = "/opt/saved";
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      env_.erase("NELVOR_USE_SHIPPED_LIBS");
      if (row.env != nullptr) {
         Target();
         env_[row.env] = "1";
      } else {
         mkdir((libdir_ + "/lib/libdemo.so").c_str(), 0755);
         // Replaces the real library of the first row by plain text, so this row has to come
         // second.
         WriteFile(libdir_ + "/lib/libdemo.so/libdemo.so", "not a library\n");
      }
      RunResult r = Run({ "--", "-p" });
      EXPECT_TRUE(Contains(r.err, row.stderrText)) << r.err;
      std::string expected;
      for (const std::string &name : DirectoryOrder(libdir_ + "/lib")) {
         if (name != "notes" && name != "libfile.so") {
            expected += libdir_ + "/lib/" + name + ":";
         }
      }
      // With the full shipped set the saved path comes last, whereas an ordinary selection puts it
      // first.
      expected += "/opt/saved";
      std::string lines = expected;
      for (char &c : lines) {
         c = c == ':' ? '\n' : c;
      }
      EXPECT_TRUE(Contains(r.log, "Setup LD_LIBRARY_PATH=\n")) << r.log;
      EXPECT_TRUE(Contains(r.log, "Ignore directory entry: notes")) << r.log;
      EXPECT_TRUE(Contains(r.log, "Ignore directory entry: libfile.so")) << r.log;
      /* The loader cannot trace a non-ELF target, not even with the shipped set. */
      EXPECT_EQ(Contains(r.log, "Check using shipped libraries: "), row.env != nullptr) << r.log;
      std::string logged;
      size_t at = r.log.find("Setup LD_LIBRARY_PATH=\n");
      ASSERT_NE(at, std::string::npos);
      /* Log continuation lines carry a prefix; compare the element list. */
      std::vector<std::string> elements;
      size_t pos = r.log.find('\n', at) + 1;
      // Each element is logged on a line of its own behind "+ pellorin ", and the first line
      // without that mark ends the list. "pellorin " has nine characters, so the element starts
      // nine places after it.
      while (pos < r.log.size()) {
         size_t end = r.log.find('\n', pos);
         std::string line = r.log.substr(pos, end - pos);
         size_t mark = line.find("pellorin ");
         if (line.find("+ pellorin ") == std::string::npos) {
            break;
         }
         elements.push_back(line.substr(mark + 9));
         pos = end + 1;
      }
      std::string joined;
      for (const std::string &e : elements) {
         joined += (joined.empty() ? "" : ":") + e;
      }
      EXPECT_EQ(joined, expected);
   }
}

TEST_F(Launcher, FailedSelectionFailsTheRunAndTheListing)
{
   Target();
   /* More shipped directories than the library path can hold. */
   std::string name = "lib" + std::string(220, 'a');
   for (int i = 0; i < 600; i++) {
      ASSERT_EQ(mkdir((libdir_ + "/lib/" + name + std::to_string(i) + ".so").c_str(), 0755), 0);
   }
   env_["NELVOR_USE_SHIPPED_LIBS"] = "1";
   struct Row {
      const char *name;
      std::vector<std::string> args;
      int status;
   };
   // The same failure ends a start with 255 and a listing with 1. Neither may fall back to the
   // system libraries, so no target runs and no loader report is printed.
   const Row rows[] = {
      { "Run", {}, 255 },
      { "Listing", { "--", "-p" }, 1 },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      RunResult r = Run(row.args);
      EXPECT_EQ(r.status, row.status) << r.err;
      EXPECT_TRUE(Contains(r.err, "[Pellorin] Fail to launch with shipped libraries.\n")) << r.err;
      EXPECT_TRUE(Args().empty());
      EXPECT_FALSE(Contains(r.out, "libc.so.6")) << r.out;
   }
}

TEST_F(Launcher, OverlongReportIsCut)
{
   std::string source = "extern int ";
   // The addresses in this table have to be filled in when the library is loaded, so the loader
   // reports each of the undefined names.
   std::string table = "void *table[] = {";
   const std::string pad(120, 'q');
   // A name has at least 129 characters, so 9000 of them exceed 1161000, more than the 1048575 at
   // which the logged report is cut.
   for (int i = 0; i < 9000; i++) {
      std::string name = "missing_" + pad + std::to_string(i);
      source += (i > 0 ? ", " : "") + name;
      table += "&" + name + ",";
   }
   Target(source + ";\n" + table + "};\n");
   RunResult r = Run({ "--", "-p" });
   EXPECT_TRUE(Contains(r.log, "Initial check: (1048575)")) << r.log.substr(0, 2000);
}

// Counts how often the launcher asked the loader for a report, which tells a launch that took the
// cache from one that made a full selection.
int
Traces(const std::string &log)
{
   int traces = 0;
   for (size_t at = log.find("Execute ldd(1)"); at != std::string::npos;
        at = log.find("Execute ldd(1)", at + 1)) {
      traces++;
   }
   return traces;
}

/*
 * A library target takes a usable cache without a trace (its load in the
 * second pass is the check); an executable's cache is checked by one trace.
 * A cache that is not usable leads to the whole selection.
 */
TEST_F(Launcher, ExportedCacheIsTakenWithoutAFullSelection)
{
   Shipped("libextra.so.1", { "extra" });
   Target();
   ASSERT_EQ(mkdir((libdir_ + "/bin").c_str(), 0755) == 0 || errno == EEXIST, true);
   std::string exeSource = build_ + "/exe.c";
   ASSERT_TRUE(WriteFile(exeSource, "#include \"recorder.h\"\n" + std::string(kExecutableTarget)));
   Sh("cc -o '" + libdir_ + "/bin/tool' '" + exeSource + "'");
   struct Row {
      const char *name;
      std::string cache;
      const char *argv0;
      int status;
      int traces;
      bool taken;   /* the target starts under the cache */
   };
   // A cache element must be a library directory directly below this libdir or equal an element of
   // the saved path. The escaping row fails because the part after "/lib/" contains slashes, and
   // the relative one because it does not start with "/". A refused cache costs the two traces of
   // a full selection and the target still starts.
   const Row rows[] = {
      { "CacheOfThisLibdir", libdir_ + "/lib/libextra.so.1", "demo", 0, 0, true },
      { "CacheWithSavedElement", "/opt/saved:" + libdir_ + "/lib/libextra.so.1", "demo", 0, 0,
        true },
      { "CacheFromElsewhere", "/tmp/elsewhere/lib/libextra.so.1", "demo", 0, 2, false },
      { "CacheEscapingLibdir", libdir_ + "/lib/../../x", "demo", 0, 2, false },
      { "CacheWithRelativeElement", "lib/libextra.so.1", "demo", 0, 2, false },
      { "ExecutableCacheIsTraced", libdir_ + "/lib/libextra.so.1", "tool", 9, 1, true },
   };
   env_["LD_LIBRARY_PATH"] = "/opt/saved";
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      env_["VM_ORRINLOADER_LDPATH_CACHE"] = row.cache;
      RunResult r = Run({}, row.argv0);
      EXPECT_EQ(r.status, row.status) << r.err;
      EXPECT_EQ(Traces(r.log), row.traces) << r.log;
      // Status 9 belongs to the executable target, so it tells under which tag the record was
      // written.
      std::string who = row.status == 9 ? "exec" : "ctor";
      if (row.taken) {
         EXPECT_EQ(Recorded(who, "LD_LIBRARY_PATH"), row.cache);
      } else {
         EXPECT_NE(Recorded(who, "LD_LIBRARY_PATH"), row.cache);
      }
      /* Nothing of the hand-over between the passes reaches the target. */
      EXPECT_EQ(ReadFile(dir_.Join("record.txt")).find("VM_ORRINLOADER_CACHE_UNCHECKED"),
                std::string::npos);
   }
}

/*
 * A cache that passes the name rules but no longer loads the target (the
 * directory of a library it needs is gone from it): the launch starts over
 * without the cache and the target still starts, under a fresh selection.
 */
TEST_F(Launcher, CacheThatNoLongerLoadsTheTargetStartsOver)
{
   Shipped("libextra.so.1", { "extra" });
   Shipped("libother.so.2", { "other" });
   // Linked against the shipped copy, so the target cannot be loaded unless the directory of
   // libextra.so.1 is on the path.
   Target("extern void extra(void);\nvoid UseExtra(void) { extra(); }\n",
          "'" + libdir_ + "/lib/libextra.so.1/libextra.so.1'");
   /* The selection ships libextra.so.1 because the user list says so. */
   env_["NELVOR_SHIPPED_LIBS_LIST"] = "libextra.so.1";
   // The element has the form of a library directory of this libdir and is accepted, but it does
   // not hold what the target needs. The failure shows only when the second pass loads the
   // library.
   env_["VM_ORRINLOADER_LDPATH_CACHE"] = libdir_ + "/lib/libother.so.2";
   RunResult r = Run({ "a" });
   EXPECT_EQ(r.status, 0) << r.err;
   EXPECT_TRUE(Contains(r.err, "[Pellorin] The cached library path does not load the library "))
      << r.err;
   EXPECT_TRUE(Contains(r.err, "libextra.so.1")) << r.err;
   std::string path = Recorded("ctor", "LD_LIBRARY_PATH");
   EXPECT_TRUE(Contains(path, libdir_ + "/lib/libextra.so.1")) << path;
   // The words of the command line must survive the extra start unchanged.
   EXPECT_EQ(Args(), std::vector<std::string>({ "demo", "a" }));
   /* The fresh selection exports its own cache. */
   EXPECT_EQ(Recorded("main", "VM_ORRINLOADER_LDPATH_CACHE"), path);
}

TEST_F(Launcher, ConfigurationFileInAPrivateMountNamespace)
{
   if (!nvltest::HaveProgram("unshare") ||
       RunShell("unshare -m --propagation private true 2>/dev/null") != 0) {
      GTEST_SKIP() << "no private mount namespace here";
   }
   Target();
   // An overlay mount needs its upper and work directories on one file system, so both are made in
   // the test's own directory.
   std::string upper = dir_.Join("upper");
   std::string work = dir_.Join("work");
   mkdir(upper.c_str(), 0755);
   mkdir(work.c_str(), 0755);
   struct Row {
      const char *name;
      const char *config;   /* null: no file */
      int status;
      const char *logText;
   };
   std::string present = "libdir = \"" + libdir_ + "\"\n";
   const Row rows[] = {
      { "Absent", nullptr, 255, "Unable to load configuration file." },
      { "Present", present.c_str(), 0, "Use library directory: " },
      { "RelativeEntry", "libdir = \"relative/dir\"\n", 255, "is not an absolute path" },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      // Removes the file of the previous row, so that the upper layer shows just what this row
      // asks for.
      RunShell("rm -rf '" + upper + "/nelvor'");
      if (row.config != nullptr) {
         mkdir((upper + "/nelvor").c_str(), 0755);
         ASSERT_TRUE(WriteFile(upper + "/nelvor/config", row.config));
      }
      std::string log = dir_.Join("ns.log");
      // The overlay covers /etc inside the private mount namespace only, so the host's /etc is not
      // changed. "env -i" drops the variables that could name a library directory, which leaves
      // the configuration file to do so. The dollar sign is escaped so that the inner shell, and
      // not the outer one, puts in the status of the launcher.
      std::string cmd = "unshare -m --propagation private sh -c \"mount -t overlay overlay "
                        "-o lowerdir=/etc,upperdir='" + upper + "',workdir='" + work +
                        "' /etc && cd '" + dir_.Join("run") + "' && env -i PATH=/usr/bin:/bin "
                        "TMPDIR='" + dir_.Join("tmp") + "' ASAN_OPTIONS=detect_leaks=1 "
                        "VM_ORRINLOADER_CHECK_ALSA=0 ./demo -- -p; echo status=\\$?\" > '" +
                        log + "' 2>&1";
      std::string output;
      RunShell(cmd, &output);
      std::string text = ReadFile(log);
      // Some kernels and containers allow the namespace but not the overlay; mount then prints its
      // own message, and there is nothing to test.
      if (Contains(text, "mount:")) {
         GTEST_SKIP() << "overlay mount refused: " << text;
      }
      EXPECT_TRUE(Contains(text, "status=" + std::to_string(row.status))) << text;
      std::string logs;
      // The process id of the launcher is not known here, so the log is found by pattern. That is
      // why the logs are removed at the end of each row.
      RunShell("cat '" + dir_.Join("tmp") + "'/nelvor-*/nelvor-pellorin-*.log", &logs);
      EXPECT_TRUE(Contains(logs, row.logText)) << logs;
      if (row.config == present.c_str()) {
         EXPECT_TRUE(Contains(logs, "Use library directory: " + libdir_)) << logs;
      }
      RunShell("rm -f '" + dir_.Join("tmp") + "'/nelvor-*/nelvor-pellorin-*.log");
   }
}

// The stubs take the place of the configuration, preference and poll code. If a change to the
// build pulled the real code in, one of these names would appear in the symbol table. The blank in
// front makes the match begin at the start of a symbol name.
TEST(PellorinProgram, LinksNoConfigurationLayersOrPollLoop)
{
   std::string symbols;
   ASSERT_EQ(RunShell("nm '" PELLORIN_PATH "'", &symbols), 0);
   for (const char *name : { " Preference_Init", " Poll_InstallImpl", " PollDefault_Init" }) {
      EXPECT_FALSE(Contains(symbols, name)) << name;
   }
}


/* ---- the compiled expressions ---- */

struct ExpressionRow {
   // The index into pellorinRegexSource, so a row depends on the constants and the table having
   // the same order.
   int expression;
   const char *line;
   bool matches;
};

class Expressions : public ::testing::TestWithParam<ExpressionRow> {};

TEST_P(Expressions, MatchReportLines)
{
   regex_t re;
   const ExpressionRow &row = GetParam();
   // REG_NOSUB is enough because only match or no match counts, which is also why regexec() gets
   // no match array. REG_NEWLINE lets "$" match at the end of each line of a longer report.
   ASSERT_EQ(regcomp(&re, pellorinRegexSource[row.expression],
                     REG_EXTENDED | REG_NOSUB | REG_NEWLINE), 0);
   EXPECT_EQ(regexec(&re, row.line, 0, nullptr, 0) == 0, row.matches) << row.line;
   regfree(&re);
}

// The symbol expressions want one character before the name that cannot belong to a name, which
// the blank after "undefined symbol:" provides. So a resolved "libgtk-3.so.0 => ..." line does not
// match, as it has "gtk-" and not "gtk_". For directory names up to three numbers may follow
// ".so", without leading zeros: "libfoo.so.1.2.3" matches, while "libfoo.so.1.2.3.4" and
// "libfoo.so.01" do not.
const ExpressionRow kExpressionRows[] = {
   { PELLORIN_RE_GTKMM, "\tlibgtkmm-3.0.so.1 => not found", true },
   { PELLORIN_RE_GTKMM, "undefined symbol: _ZN3Gtk6WidgetC2Ev\t(x)", true },
   { PELLORIN_RE_GTKMM, "\tlibgtkmm-3.0.so.1 => /usr/lib/libgtkmm-3.0.so.1 (0x1)", false },
   { PELLORIN_RE_GTK3, "\tlibgdk-3.so.0 => not found", true },
   { PELLORIN_RE_GTK3, "undefined symbol: gtk_widget_show\t(x)", true },
   { PELLORIN_RE_GTK3, "\tlibgtk-3.so.0 => /usr/lib/x86_64-linux-gnu/libgtk-3.so.0 (0x1)", false },
   { PELLORIN_RE_GTK2, "\tlibgtk-x11-2.0.so.0 => not found", true },
   { PELLORIN_RE_GTK2, "\tlibgcr-ui-3.so.1 => not found", false },
   { PELLORIN_RE_GLIB, "undefined symbol: g_object_ref\t(x)", true },
   { PELLORIN_RE_GLIB, "\tlibglib-2.0.so.0 => /usr/lib/libglib-2.0.so.0 (0x1)", false },
   { PELLORIN_RE_GCRYPT, "undefined symbol: gcry_md_open\t(x)", true },
   { PELLORIN_RE_ATK_BRIDGE, "undefined symbol: atk_bridge_adaptor_init\t(x)", true },
   { PELLORIN_RE_DBUS, "\tlibdbus-1.so.3 => not found", true },
   { PELLORIN_RE_HARFBUZZ, "undefined symbol: hb_buffer_create\t(x)", true },
   { PELLORIN_RE_FONTCONFIG, "undefined symbol: FcInit\t(x)", true },
   { PELLORIN_RE_FONTCONFIG, "undefined symbol: FCINIT\t(x)", false },
   { PELLORIN_RE_FREETYPE, "undefined symbol: FT_Init_FreeType\t(x)", true },
   { PELLORIN_RE_PIXMAN, "undefined symbol: pixman_image_create_bits\t(x)", true },
   { PELLORIN_RE_PNG12, "x: version `PNG12_0' not found (required by y)", true },
   { PELLORIN_RE_PNG16, "x: version `PNG16_0' not found (required by y)", true },
   { PELLORIN_RE_PNG16, "undefined symbol: png_read_info\t(x)", true },
   { PELLORIN_RE_PNG16, "\tlibpng16.so.16 => /usr/lib/libpng16.so.16 (0x1)", false },
   { PELLORIN_RE_EXPAT, "undefined symbol: XML_ParserCreate\t(x)", true },
   { PELLORIN_RE_XML_ZLIB, "undefined symbol: xmlReadFile\t(x)", true },
   { PELLORIN_RE_XML_ZLIB, "x: version `ZLIB_1.2.9' not found (required by y)", true },
   { PELLORIN_RE_XML_ZLIB, "undefined symbol: gzopen64\t(x)", true },
   { PELLORIN_RE_FFI, "\tlibffi.so.6 => not found", true },
   { PELLORIN_RE_FFI, "\tlibffi.so.8 => /usr/lib/libffi.so.8 (0x1)", false },
   { PELLORIN_RE_CXX, "x: version `GLIBCXX_3.4.32' not found (required by y)", true },
   { PELLORIN_RE_CXX, "\tlibstdc++.so.6 => not found", true },
   { PELLORIN_RE_FUSE, "x: version `FUSE_2.9' not found (required by y)", true },
   { PELLORIN_RE_LIBNAME, "libgtk-3.so.0", true },
   { PELLORIN_RE_LIBNAME, "libnelvor-gksu.so", true },
   { PELLORIN_RE_LIBNAME, "libfoo.so.1.2.3", true },
   { PELLORIN_RE_LIBNAME, "libfoo.so.1.2.3.4", false },
   { PELLORIN_RE_LIBNAME, "notes", false },
   { PELLORIN_RE_LIBNAME, "libfoo.so.01", false },
   { PELLORIN_RE_LOADER_ERROR, "\tlibx.so.1 => not found", true },
   { PELLORIN_RE_LOADER_ERROR, "undefined symbol: foo\t(x)", true },
   { PELLORIN_RE_LOADER_ERROR, "symbol foo, version V not defined in file x", true },
   { PELLORIN_RE_LOADER_ERROR, "\tlibc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x1)", false },
   { PELLORIN_RE_X11_NEW, "undefined symbol: XGetEventData\t(x)", true },
   { PELLORIN_RE_X11_NEW, "undefined symbol: _XEatDataWords\t(x)", true },
   { PELLORIN_RE_X11_NEW, "undefined symbol: XOpenDisplay\t(x)", false },
   { PELLORIN_RE_XAU, "undefined symbol: XauGetAuthByAddr\t(x)", true },
   { PELLORIN_RE_XCOMPOSITE, "undefined symbol: XCompositeRedirectWindow\t(x)", true },
   { PELLORIN_RE_XCURSOR, "undefined symbol: XcursorImageCreate\t(x)", true },
   { PELLORIN_RE_XDAMAGE, "undefined symbol: XDamageCreate\t(x)", true },
   { PELLORIN_RE_XI, "undefined symbol: XIQueryDevice\t(x)", true },
   { PELLORIN_RE_XINERAMA, "undefined symbol: XineramaQueryScreens\t(x)", true },
   { PELLORIN_RE_XRANDR, "undefined symbol: XRRGetScreenResources\t(x)", true },
   { PELLORIN_RE_XRENDER, "undefined symbol: XRenderCreatePicture\t(x)", true },
   { PELLORIN_RE_XTST, "undefined symbol: XTestFakeKeyEvent\t(x)", true },
   { PELLORIN_RE_XEXT, "undefined symbol: XShmAttach\t(x)", true },
   { PELLORIN_RE_XEXT, "\tlibXext.so.6 => /usr/lib/libXext.so.6 (0x1)", false },
   { PELLORIN_RE_XFIXES, "undefined symbol: XFixesHideCursor\t(x)", true },
   { PELLORIN_RE_SECRET, "undefined symbol: secret_password_store\t(x)", true },
   { PELLORIN_RE_SECRET, "\tlibsecret-1.so.0 => /usr/lib/libsecret-1.so.0 (0x1)", false },
};

// Makes a separate test of each row, so a failing expression does not hide the others.
INSTANTIATE_TEST_SUITE_P(Table, Expressions, ::testing::ValuesIn(kExpressionRows));

TEST(PellorinNames, OnlyOneComponentNamesADirectory)
{
   struct Row {
      const char *name;
      bool plain;
   };
   // Only the exact names "." and ".." are refused along with slashes and the empty name;
   // "..libfoo.so" is an ordinary file name and passes.
   const Row rows[] = {
      { "libfoo.so.1", true }, { "", false }, { ".", false }, { "..", false },
      { "../../x/libfoo.so", false }, { "a/b", false }, { "..libfoo.so", true },
   };
   for (const Row &row : rows) {
      EXPECT_EQ(Pellorin_IsPlainName(row.name), row.plain) << row.name;
   }
}

TEST(PellorinNames, CacheElementsMustBeLibraryDirectoriesOrSaved)
{
   regex_t re;
   ASSERT_EQ(regcomp(&re, pellorinRegexSource[PELLORIN_RE_LIBNAME],
                     REG_EXTENDED | REG_NOSUB | REG_NEWLINE), 0);
   struct Row {
      const char *cache;
      const char *saved;
      bool allowed;
   };
   // With the libdir "/d", "/d/lib/libx.so.1" has 16 characters; without the 2 of the libdir and
   // the 5 of "/lib/" the name "libx.so.1" is left. "/dd/lib/libx.so.1" also begins with "/d" but
   // fails at "/lib/". A relative element is refused even if the saved path contains it. An empty
   // cache is allowed, while a lone or trailing colon makes an empty element and is not.
   const Row rows[] = {
      { "/d/lib/libx.so.1", nullptr, true },
      { "/s:/d/lib/libx.so.1", "/s", true },
      { "/d/lib/libx.so.1:/s", "/a:/s", true },
      { "/e/lib/libx.so.1", nullptr, false },
      { "/d/lib/../../etc", nullptr, false },
      { "/d/lib/libx.so.1/../../y", nullptr, false },
      { "/d/lib/libx.so.1:", nullptr, false },
      { "lib/libx.so.1", "lib/libx.so.1", false },
      { "/d/lib/notes", nullptr, false },
      { "/dd/lib/libx.so.1", nullptr, false },
      { "", nullptr, true },
      { ":", nullptr, false },
   };
   for (const Row &row : rows) {
      EXPECT_EQ(Pellorin_CacheAllowed(row.cache, "/d", row.saved, &re), row.allowed)
         << row.cache;
   }
   regfree(&re);
}

} // namespace
