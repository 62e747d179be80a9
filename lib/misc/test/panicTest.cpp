/*
 * Panic settings, the library's default panic path (exit codes of first
 * and nested panics, loop-on-panic), the core-dump address reservation,
 * the loaded-object listing and the errno text cache.
 */
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "err.h"
#include "log.h"
#include "panic.h"
#include "preference.h"
#include "testSupport.h"

// These prototypes are written out by hand, so they must be kept in step with the library's
// definitions.
void PanicSetLoopOnPanic(bool loop);
void CoreDumpGetReservation(void **addr, size_t *size);
void PreferenceSetHostDefaultsPath(const char *path);

namespace {

/*
 * Preferences for one death-test child: a throw-away HOME and no host
 * layer, so only what the test sets is read.
 */
struct ScratchPreferences {
   // Must stay declared before hostConfig, whose initializer uses it; members are initialized in
   // declaration order.
   nvltest::TempDir home;
   std::string hostConfig = home.Join("host-config");   // names a scratch library directory

   // HOME and the host defaults path are both in place before the preferences are initialized, so
   // that step sees the scratch locations. The changes are process-wide, which is why the tests
   // build this inside a child.
   ScratchPreferences()
   {
      setenv("HOME", home.Path().c_str(), 1);
      /* Keep the machine's own library directory out of the layers. */
      nvltest::WriteFile(hostConfig, "libdir = \"" + home.Join("lib") + "\"\n");
      PreferenceSetHostDefaultsPath(hostConfig.c_str());
      Preference_InitWithoutUserFiles();
   }
};

// Turns a variable argument list into the va_list that Panic_Default takes. Control does not come
// back from that call, so nothing follows it.
[[noreturn]] void
CallDefault(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   Panic_Default(fmt, ap);
}

TEST(PanicSettings, DefaultsAndSetters)
{
   // The defaults are read before any setter runs. The tests that change these settings elsewhere
   // do so in child processes, so their changes do not reach this one.
   EXPECT_TRUE(Panic_GetPostMsg());
   EXPECT_TRUE(Panic_GetCoreDumpOnPanic());
   EXPECT_EQ(Panic_GetBreakOnPanic(), 0);
   EXPECT_EQ(Panic_GetCoreDumpFlags(), 0);
   // Level 2 asks for a break unconditionally, while level 1 does not when no debugger is
   // attached.
   Panic_SetBreakOnPanic(2);
   EXPECT_TRUE(Panic_IsDebuggerBreak());
   Panic_SetBreakOnPanic(1);
   EXPECT_FALSE(Panic_IsDebuggerBreak());
   Panic_BreakOnPanic();   // no debugger: the panic goes on
   Panic_SetBreakOnPanic(0);
   Panic_SetCoreDumpFlags(0x11);
   EXPECT_EQ(Panic_GetCoreDumpFlags(), 0x11);
   Panic_SetPostMsg(false);
   EXPECT_FALSE(Panic_GetPostMsg());
   Panic_SetPostMsg(true);
}

TEST(PanicSettings, DebuggerBreakIsABreakpointTrap)
{
   // The trap kills the child process, not the test runner. The exit(0) after it is reached only
   // if no trap was raised, and then the expected signal is missing and the test fails.
   EXPECT_EXIT({
      struct rlimit noCore;
      noCore.rlim_cur = noCore.rlim_max = 0;
      setrlimit(RLIMIT_CORE, &noCore);   // no core file from the trap
      Log_SetStderrLevel(0, 3);
      Panic_SetBreakOnPanic(2);
      Panic_BreakOnPanic();
      exit(0);
   }, ::testing::KilledBySignal(SIGTRAP), "Panic: breaking into debugger\n");
}

TEST(PanicSettings, ReadFromConfiguration)
{
   // The child reports through its exit status: 0 when all three values arrived. The preferences
   // are set first because Panic_LoadSettings is what copies them into the panic settings.
   EXPECT_EXIT({
      ScratchPreferences prefs;
      Preference_SetFromString("coreDumpOnPanic=FALSE", true);
      Preference_SetFromString("panic.breakOnPanic=3", true);
      Preference_SetFromString("coreDumpFlags=5", true);
      Panic_LoadSettings();
      exit(!Panic_GetCoreDumpOnPanic() && Panic_GetBreakOnPanic() == 3 &&
           Panic_GetCoreDumpFlags() == 5 ? 0 : 1);
   }, ::testing::ExitedWithCode(0), "");
}

/* Absent keys give the defaults, whatever the setters stored before. */
TEST(PanicSettings, AbsentKeysGiveTheDefaults)
{
   // Each setter stores a value other than the default, so a key that was merely skipped on
   // loading would show. The empty stderr pattern also rules out the line printed when looping is
   // on.
   EXPECT_EXIT({
      ScratchPreferences prefs;
      Panic_SetCoreDumpOnPanic(false);
      Panic_SetBreakOnPanic(4);
      Panic_SetCoreDumpFlags(9);
      PanicSetLoopOnPanic(true);
      Panic_LoadSettings();
      Panic_LoopOnPanic();   // returns at once: looping is off again
      exit(Panic_GetCoreDumpOnPanic() && Panic_GetBreakOnPanic() == 0 &&
           Panic_GetCoreDumpFlags() == 0 ? 0 : 1);
   }, ::testing::ExitedWithCode(0), "^$");
}

TEST(PanicSettings, LoopOnPanicKeyMakesThePanicWait)
{
   // The main thread waits in Panic_LoopOnPanic while a detached thread clears the flag after
   // 100000 microseconds, a tenth of a second. Without that thread the child would not get past
   // the loop.
   EXPECT_EXIT({
      ScratchPreferences prefs;
      Preference_SetFromString("panic.loopOnPanic=TRUE", true);
      Panic_LoadSettings();
      std::thread([] {
         usleep(100000);
         PanicSetLoopOnPanic(false);   // what a debugger does
      }).detach();
      Panic_LoopOnPanic();
      exit(0);
   }, ::testing::ExitedWithCode(0), "^Looping pid=[0-9]+\n$");
}

TEST(PanicDefault, FirstPanicExits255WithMessage)
{
   // The pattern has no end anchor, so further stderr output after the message is accepted; the
   // exit status must still be 255.
   EXPECT_EXIT({
      Panic_SetCoreDumpOnPanic(false);
      Panic_SetPostMsg(false);
      CallDefault("first %s\n", "panic");
   }, ::testing::ExitedWithCode(255), "^first panic\n");
}

/* An output whose flush panics again: the nested panic ends with status 1. */
void
PanicAgain(LogOutput *)
{
   // Runs as the flush callback while the first panic is still in progress, and so enters
   // Panic_Default a second time.
   CallDefault("second\n");
}

// Discards every record, so this output adds nothing to the stderr text that the nested panic test
// matches exactly.
void
IgnoreWrite(LogOutput *, const LogLineRecord *, size_t, const char *)
{
}

TEST(PanicDefault, NestedPanicIsPanicLoop)
{
   // The output and its name are static so that the registered pointer stays valid until the
   // process ends. The first panic prints its message and flushes, the flush panics with the
   // second message, and the nested call prints the loop notice and exits with 1 instead of 255.
   EXPECT_EXIT({
      static LogOutput out = {};
      static char name[] = "p";
      out.version = LOG_OUTPUT_VERSION;
      out.kind = LOG_OUTPUT_TYPE_FILE;
      out.name = name;
      out.minLogLevel = 5;
      out.minStderrLevel = -1;
      out.write = IgnoreWrite;
      out.flush = PanicAgain;
      Log_RegisterOutput(&out);
      Panic_SetCoreDumpOnPanic(false);
      CallDefault("first\n");
   }, ::testing::ExitedWithCode(1), "^first\nsecond\nPanic loop\n$");
}

TEST(PanicDefault, LoopOnPanicWaitsUntilCleared)
{
   // Here the wait happens inside the panic itself. Once the flag is cleared the panic carries on
   // to its usual exit, so the status is 255 and not 0.
   EXPECT_EXIT({
      Panic_SetCoreDumpOnPanic(false);
      Panic_SetPostMsg(false);
      PanicSetLoopOnPanic(true);
      std::thread([] {
         usleep(100000);
         PanicSetLoopOnPanic(false);
      }).detach();
      CallDefault("looping\n");
   }, ::testing::ExitedWithCode(255), "^looping\nLooping pid=[0-9]+\n$");
}

TEST(CoreDump, ReservationIsCappedAndReleased)
{
   // The request of 50000 KB is cut to 20480 KB, which is 20971520 bytes. Exit status 1 means a
   // missing or wrongly sized reservation, 2 means that the repeated call changed the address.
   EXPECT_EXIT({
      ScratchPreferences prefs;
      Preference_SetFromString("panic.addrSpaceReservedKB=50000", true);
      CoreDump_ReserveAddressSpace();
      void *addr;
      size_t size;
      CoreDumpGetReservation(&addr, &size);
      if (addr == nullptr || size != 20480u * 1024) {
         exit(1);
      }
      CoreDump_ReserveAddressSpace();   // once per process
      void *again;
      CoreDumpGetReservation(&again, &size);
      exit(again == addr ? 0 : 2);
   }, ::testing::ExitedWithCode(0), "");
}

TEST(CoreDump, LoadedObjectsListed)
{
   // The stderr level is raised first so that the listing is visible to the matcher. The pattern
   // wants one or more address ranges between the two marker lines, with libc among the entries.
   EXPECT_EXIT({
      Log_SetStderrLevel(0, 5);
      CoreDump_LogLoadedObjects(true);
      exit(0);
   }, ::testing::ExitedWithCode(0),
      "^Printing loaded objects\n(\\[0x.*-0x.*\\): .*\n)+.*libc.*\n(.*\n)*"
      "End printing loaded objects\n$");
}

TEST(ErrText, CachedTextAndReverseLookup)
{
   // A value unrelated to the lookup is planted in errno to show that fetching a text does not
   // disturb it.
   errno = EBADF;
   const char *text = Err_ErrnoToString(ENOENT);
   EXPECT_EQ(errno, EBADF);
   EXPECT_STREQ(text, strerror(ENOENT));
   // The same pointer comes back, so the text is cached and not built anew.
   EXPECT_EQ(Err_ErrnoToString(ENOENT), text);
   EXPECT_EQ(Err_StringToErrno(text), ENOENT);
   // The reverse lookup goes by address, not by content: an equal string stored elsewhere gives
   // -1.
   std::string copy = text;
   EXPECT_EQ(Err_StringToErrno(copy.c_str()), -1);
   errno = EACCES;
   EXPECT_STREQ(Err_CurrentErrnoString(), strerror(EACCES));
   EXPECT_NE(Err_ErrnoToString(123456), nullptr);   // unknown codes get glibc's text
   // Emptying the cache makes the old pointer unknown to the reverse lookup, yet later lookups
   // fill the cache again.
   Err_Exit();
   EXPECT_EQ(Err_StringToErrno(text), -1);
   EXPECT_STREQ(Err_ErrnoToString(ENOENT), strerror(ENOENT));
   Err_Exit();
}

TEST(ErrText, ManyThreadsAgreeOnOneText)
{
   // Each thread writes its own slot, so the array needs no lock. The index is captured by value
   // because the loop variable changes while threads start.
   const char *seen[8];
   std::thread threads[8];

   for (int i = 0; i < 8; i++) {
      threads[i] = std::thread([&, i] { seen[i] = Err_ErrnoToString(EINTR); });
   }
   // Joining first makes the slots safe to read. Equal pointers then show that threads racing to
   // fill the cache end up sharing one text.
   for (auto &t : threads) {
      t.join();
   }
   for (int i = 1; i < 8; i++) {
      EXPECT_EQ(seen[i], seen[0]);
   }
   Err_Exit();
}

} // namespace
