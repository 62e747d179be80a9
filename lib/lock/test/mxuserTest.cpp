/*
 * Exclusive and recursive locks: nesting, try-acquire across threads,
 * default names, serial numbers, singletons under a race, reference
 * counts, hooks and the dump-and-panic path of a held lock's destroy.
 */
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log.h"
#include "mxuser.h"
#include "mxuserInt.h"
#include "str.h"

namespace {

// Tells whether another thread is kept out of the lock. The try runs on a new thread because the
// owner's own try would nest and succeed. A try that gets the lock releases it on the same thread,
// so the lock is left as it was found. The join makes the result ready to read.
bool
HeldElsewhere(MXUserExclLock *lock)
{
   bool got = true;
   std::thread t([&] {
      got = MXUser_TryAcquireExclLock(lock);
      if (got) {
         MXUser_ReleaseExclLock(lock);
      }
   });
   t.join();
   return !got;
}

// Two acquires and a successful try make three holds. After two releases one is left, so the lock
// is still closed to others, and the third release opens it.
TEST(MXUserExcl, OwnerNestsAndReleasesAsOften)
{
   MXUserExclLock *lock = MXUser_CreateExclLock("nest", RANK_UNRANKED);

   EXPECT_FALSE(MXUser_IsCurThreadHoldingExclLock(lock));
   MXUser_AcquireExclLock(lock);
   MXUser_AcquireExclLock(lock);
   EXPECT_TRUE(MXUser_TryAcquireExclLock(lock));   // re-entry by the owner
   MXUser_ReleaseExclLock(lock);
   MXUser_ReleaseExclLock(lock);
   EXPECT_TRUE(MXUser_IsCurThreadHoldingExclLock(lock));
   EXPECT_TRUE(HeldElsewhere(lock));
   MXUser_ReleaseExclLock(lock);
   EXPECT_FALSE(MXUser_IsCurThreadHoldingExclLock(lock));
   EXPECT_FALSE(HeldElsewhere(lock));
   MXUser_DestroyExclLock(lock);
   // Destroying a null pointer must be accepted.
   MXUser_DestroyExclLock(nullptr);
}

TEST(MXUserExcl, OwnerIsTheHoldersThreadIdFromTheMutex)
{
   MXUserExclLock *lock = MXUser_CreateExclLock("self", 0);
   pid_t other = 0;
   // The id is taken on a second thread to show that each thread sees its own. It is read only
   // after the join.
   std::thread t([&] { other = MXUserCurTid(); EXPECT_EQ(MXUserCurTid(), gettid()); });

   t.join();
   EXPECT_EQ(MXUserCurTid(), gettid());
   EXPECT_NE(other, gettid());
   // An owner of 0 means that nobody holds the lock.
   EXPECT_EQ(MXRecLockOwner(&lock->recursiveLock), 0);
   MXUser_AcquireExclLock(lock);
   MXUser_AcquireExclLock(lock);
   EXPECT_EQ(MXRecLockOwner(&lock->recursiveLock), gettid());
   EXPECT_EQ(MXRecLockCount(&lock->recursiveLock), 2);
   MXUser_ReleaseExclLock(lock);
   // Releasing one of two holds lowers the count but must leave the owner in place. The owner goes
   // back to 0 only with the last release.
   EXPECT_EQ(MXRecLockOwner(&lock->recursiveLock), gettid());
   EXPECT_EQ(MXRecLockCount(&lock->recursiveLock), 1);
   MXUser_ReleaseExclLock(lock);
   EXPECT_EQ(MXRecLockOwner(&lock->recursiveLock), 0);
   EXPECT_EQ(MXRecLockCount(&lock->recursiveLock), 0);
   MXUser_DestroyExclLock(lock);
}

/*
 * A forked child runs under a new thread id: it must know itself as the
 * owner of what it takes, so that its re-entries nest instead of waiting
 * on themselves, and it still holds what its parent thread held.
 */
TEST(MXUserExcl, ForkedChildNestsUnderItsOwnThreadId)
{
   MXUserExclLock *fresh = MXUser_CreateExclLock("fresh", 0);
   MXUserRecLock *held = MXUser_CreateRecLock("held", 0);

   MXUser_AcquireExclLock(fresh);   /* the parent's id is cached by now */
   MXUser_ReleaseExclLock(fresh);
   MXUser_AcquireRecLock(held);
   // The child gets its own copy of both locks, so what it takes and releases doesn't alter the
   // parent's counts. The parent still has to release "held" itself.
   pid_t child = fork();
   if (child == 0) {
      alarm(10);   /* a self-deadlock ends the child instead of the test */
      MXUser_AcquireExclLock(fresh);
      MXUser_AcquireExclLock(fresh);
      bool ok = MXUser_IsCurThreadHoldingExclLock(fresh) &&
                MXRecLockCount(&fresh->recursiveLock) == 2 &&
                MXUser_IsCurThreadHoldingRecLock(held);
      MXUser_ReleaseExclLock(fresh);
      MXUser_ReleaseExclLock(fresh);
      // This pair nests on the hold inherited from the parent, going from one to two and back, so
      // the child must still be the holder afterwards.
      MXUser_AcquireRecLock(held);
      MXUser_ReleaseRecLock(held);
      ok = ok && !MXUser_IsCurThreadHoldingExclLock(fresh) &&
           MXUser_IsCurThreadHoldingRecLock(held);
      // Leaves without running exit handlers or returning into the test framework, which would
      // otherwise go on in two processes. The result travels in the exit status.
      _exit(ok ? 0 : 1);
   }
   ASSERT_GT(child, 0);
   int status = 0;
   ASSERT_EQ(waitpid(child, &status, 0), child);
   // If the child blocked on itself, the alarm's signal ended it, and this check fails and names
   // that signal.
   EXPECT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
   EXPECT_EQ(WEXITSTATUS(status), 0);
   MXUser_ReleaseRecLock(held);
   MXUser_DestroyRecLock(held);
   MXUser_DestroyExclLock(fresh);
}

TEST(MXUserExcl, NotHolderWhileAnotherThreadHolds)
{
   MXUserExclLock *lock = MXUser_CreateExclLock("other", RANK_UNRANKED);
   // Handshake: 1 means the other thread holds the lock, 2 lets it go. Without it the checks could
   // run before the acquire or after the release.
   std::atomic<int> stage{0};
   std::thread t([&] {
      MXUser_AcquireExclLock(lock);
      stage = 1;
      while (stage != 2) {
         std::this_thread::yield();
      }
      MXUser_ReleaseExclLock(lock);
   });

   while (stage != 1) {
      std::this_thread::yield();
   }
   // These are expectations, not assertions, because the test has to reach the store of 2 and the
   // join. Returning early would destroy a thread that is still joinable, which terminates the
   // program.
   EXPECT_FALSE(MXUser_IsCurThreadHoldingExclLock(lock));
   EXPECT_FALSE(MXUser_TryAcquireExclLock(lock));
   stage = 2;
   t.join();
   MXUser_DestroyExclLock(lock);
}

TEST(MXUserExcl, ExcludesOtherThreads)
{
   MXUserExclLock *lock = MXUser_CreateExclLock("count", RANK_UNRANKED);
   // Four threads of 20000 increments must give exactly 80000. If two threads were inside the lock
   // at once, increments could get lost.
   int64_t counter = 0;   // plain: only the lock protects it
   std::vector<std::thread> threads;

   for (int i = 0; i < 4; i++) {
      threads.emplace_back([&] {
         for (int j = 0; j < 20000; j++) {
            MXUser_AcquireExclLock(lock);
            counter++;
            MXUser_ReleaseExclLock(lock);
         }
      });
   }
   for (auto &t : threads) {
      t.join();
   }
   EXPECT_EQ(counter, 80000);
   MXUser_DestroyExclLock(lock);
}

TEST(MXUserHeader, DefaultNamesAndSignatures)
{
   static const struct {
      const char *prefix;
      int kind;
   } rows[] = { { "X-", MXUSER_TYPE_EXCL }, { "R-", MXUSER_TYPE_REC },
                { "Sema-", MXUSER_TYPE_SEMA }, { "Rank-", MXUSER_TYPE_RANK } };
   // The ranks 1 to 4 follow the order of creation, and rows and headers use the same order, so
   // index i stands for one kind throughout and its rank is i + 1.
   MXUserExclLock *x = MXUser_CreateExclLock(nullptr, 1);
   MXUserRecLock *r = MXUser_CreateRecLock(nullptr, 2);
   MXUserSemaphore *s = MXUser_CreateSemaphore(nullptr, 3);
   MXUserRankLock *k = MXUser_CreateRankLock(nullptr, 4);
   MXUserHeader *headers[] = { &x->header, &r->header, &s->header, &k->header };

   for (size_t i = 0; i < 4; i++) {
      std::string name = headers[i]->name;
      EXPECT_EQ(name.rfind(rows[i].prefix, 0), 0u) << name;
      // The name must go on after the prefix by at least two characters.
      EXPECT_GT(name.size(), strlen(rows[i].prefix) + 1) << name;
      // The top four bits of a signature hold the lock kind and the low 28 bits the salt, which
      // must not be 0.
      EXPECT_EQ(headers[i]->signature >> 28, (uint32_t)rows[i].kind);
      // All locks of the process share the salt.
      EXPECT_EQ(headers[i]->signature & 0x0FFFFFFF, headers[0]->signature & 0x0FFFFFFF);
      EXPECT_NE(headers[i]->signature & 0x0FFFFFFF, 0u);
      EXPECT_EQ(headers[i]->rank, i + 1);
   }
   EXPECT_EQ(MXUser_GetRecLockRank(r), 2u);
   MXUser_DestroyRankLock(k);
   MXUser_DestroySemaphore(s);
   MXUser_DestroyRecLock(r);
   MXUser_DestroyExclLock(x);
}

/* Each creates an unnamed lock, frees it and hands back its name. */
__attribute__((noinline)) std::string
UnnamedExclName()
{
   // The function is kept out of line so that the call to create sits in its own code, where the
   // address check below expects it. The name is copied into a string before the lock is
   // destroyed.
   MXUserExclLock *lock = MXUser_CreateExclLock(nullptr, 0);
   std::string name = lock->header.name;
   MXUser_DestroyExclLock(lock);
   return name;
}

__attribute__((noinline)) std::string
UnnamedRecName()
{
   MXUserRecLock *lock = MXUser_CreateRecLock(nullptr, 0);
   std::string name = lock->header.name;
   MXUser_DestroyRecLock(lock);
   return name;
}

/* The address in a default name is a code address inside the creating function. */
TEST(MXUserHeader, DefaultNameCarriesTheCreatorsAddress)
{
   static const struct {
      const char *prefix;
      std::string (*creator)();
   } rows[] = { { "X-", UnnamedExclName }, { "R-", UnnamedRecName } };

   // The address is read back from the name and printed again with the same format. Equality of
   // the two strings shows that the name is the prefix and one pointer, with nothing after it.
   for (const auto &row : rows) {
      std::string name = row.creator();
      char expectedForm[64];
      void *addr = nullptr;

      ASSERT_EQ(name.rfind(row.prefix, 0), 0u) << name;
      ASSERT_EQ(sscanf(name.c_str() + strlen(row.prefix), "%p", &addr), 1) << name;
      Str_Snprintf(expectedForm, sizeof expectedForm, "%s%p", row.prefix, addr);
      EXPECT_EQ(name, expectedForm);
      uintptr_t start = (uintptr_t)row.creator;
      // The address lies behind the function's entry, since it belongs to a call made inside it.
      // The 4096 bytes are a generous bound on the size of such a small function.
      EXPECT_GT((uintptr_t)addr, start) << name;
      EXPECT_LT((uintptr_t)addr, start + 4096) << name;
   }
}

// Exclusive and recursive locks draw from one counter, so a, b and c get consecutive numbers.
// Earlier tests may have used some, hence only a lower bound for the first. The test needs no
// other thread to create locks meanwhile.
TEST(MXUserHeader, SerialNumbersCountUpFromOne)
{
   MXUserExclLock *a = MXUser_CreateExclLock("a", 0);
   MXUserRecLock *b = MXUser_CreateRecLock("b", 0);
   MXUserExclLock *c = MXUser_CreateExclLock("c", 0);

   EXPECT_GE(a->header.serialNumber, 1u);
   EXPECT_EQ(b->header.serialNumber, a->header.serialNumber + 1);
   EXPECT_EQ(c->header.serialNumber, b->header.serialNumber + 1);
   MXUser_DestroyExclLock(c);
   MXUser_DestroyRecLock(b);
   MXUser_DestroyExclLock(a);
}

TEST(MXUserHeader, FirstLockOfProcessHasSerialOne)
{
   // The threadsafe style re-executes the program, so the child starts
   // with an untouched counter.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The empty pattern accepts whatever the child prints, so only the exit status decides.
   EXPECT_EXIT({
      MXUserExclLock *lock = MXUser_CreateExclLock("first", 0);
      exit(lock->header.serialNumber == 1 ? 0 : 1);
   }, ::testing::ExitedWithCode(0), "");
   GTEST_FLAG_SET(death_test_style, "fast");
}

// References and holds are counted apart. Creation gives one reference and IncRef a second;
// Destroy drops just one of them, as DecRef does, so the lock lives until the count reaches 0.
TEST(MXUserRec, CountsReferencesAndNesting)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("rec", 7);

   MXUser_AcquireRecLock(lock);
   MXUser_AcquireRecLock(lock);
   EXPECT_TRUE(MXUser_IsCurThreadHoldingRecLock(lock));
   EXPECT_EQ(MXRecLockCount(&lock->recursiveLock), 2);
   MXUser_ReleaseRecLock(lock);
   MXUser_ReleaseRecLock(lock);
   EXPECT_FALSE(MXUser_IsCurThreadHoldingRecLock(lock));
   // A lock that isn't bound to an external one has no external pointer to give back.
   EXPECT_EQ(MXUser_GetRecLockVmm(lock), nullptr);

   MXUser_IncRefRecLock(lock);
   MXUser_DestroyRecLock(lock);          // one reference left: still usable
   EXPECT_EQ(lock->refCount, 1u);
   EXPECT_TRUE(MXUser_TryAcquireRecLock(lock));
   MXUser_ReleaseRecLock(lock);
   MXUser_DecRefRecLock(lock);           // the last one frees it (ASan checks)
   MXUser_DestroyRecLock(nullptr);
}

TEST(MXUserSingleton, RaceYieldsOneLock)
{
   for (int round = 0; round < 20; round++) {
      // New empty slots each round, so that every round races for the first creation again.
      MXUserExclLock *exclSlot = nullptr;
      MXUserRecLock *recSlot = nullptr;
      MXUserSemaphore *semaSlot = nullptr;
      // Holds the threads back until all eight exist, which makes their calls overlap as far as
      // possible.
      std::atomic<bool> go{false};
      MXUserExclLock *gotExcl[8];
      MXUserRecLock *gotRec[8];
      MXUserSemaphore *gotSema[8];
      std::vector<std::thread> threads;

      for (int i = 0; i < 8; i++) {
         // The index is captured by value because the loop goes on changing it. Each thread writes
         // only its own array elements, so the results need no lock.
         threads.emplace_back([&, i] {
            while (!go) {
               std::this_thread::yield();
            }
            gotExcl[i] = MXUser_CreateSingletonExclLock(&exclSlot, "sx", 0);
            gotRec[i] = MXUser_CreateSingletonRecLock(&recSlot, "sr", 0);
            gotSema[i] = MXUser_CreateSingletonSemaphore(&semaSlot, "ss", 0);
         });
      }
      go = true;
      for (auto &t : threads) {
         t.join();
      }
      for (int i = 0; i < 8; i++) {
         EXPECT_EQ(gotExcl[i], exclSlot);
         EXPECT_EQ(gotRec[i], recSlot);
         EXPECT_EQ(gotSema[i], semaSlot);
      }
      // With the slot already filled, a later call must return the same lock and not make a new
      // one.
      EXPECT_EQ(MXUser_CreateSingletonExclLock(&exclSlot, "sx", 0), exclSlot);
      // All eight results are one lock, so it is destroyed once, through the slot. The slot isn't
      // used again after that.
      MXUser_DestroyExclLock(exclSlot);
      MXUser_DestroyRecLock(recSlot);
      MXUser_DestroySemaphore(semaSlot);
   }
}

TEST(MXUserDeath, DestroyHeldExclusiveDumpsAndPanics)
{
   // The log level lets the dump reach stderr, where the pattern is matched. The leading 4 of the
   // signature is the kind in its top four bits. If the destroy returned, the child wouldn't exit
   // with 255 and the test would fail.
   EXPECT_EXIT({
      Log_SetStderrLevel(0, 3);
      MXUserExclLock *lock = MXUser_CreateExclLock("heldX", 0x1234);
      MXUser_AcquireExclLock(lock);
      MXUser_DestroyExclLock(lock);
   }, ::testing::ExitedWithCode(255),
      "MXUserDumpExclLock: Exclusive lock @ .*\n\tsignature 0x4.*\n\tname heldX\n"
      "\trank 0x1234\n\tserial number [0-9]+\n\tlock count 1\n"
      "\taddress of owner data .*\n"
      "MXUser_DestroyExclLock: Destroy of an acquired exclusive lock\n");
}

TEST(MXUserDeath, DestroyHeldRecursiveDumpsAndPanics)
{
   // The dump shows a reference count of 0, not 1: destroy drops the reference first and only then
   // finds the lock still held. The panic text names the function that does this shared last step.
   EXPECT_EXIT({
      Log_SetStderrLevel(0, 3);
      MXUserRecLock *lock = MXUser_CreateRecLock("heldR", 0x10);
      MXUser_AcquireRecLock(lock);
      MXUser_DestroyRecLock(lock);
   }, ::testing::ExitedWithCode(255),
      "MXUserDumpRecLock: Recursive lock @ .*\n\tsignature 0x2.*\n\tname heldR\n"
      "\trank 0x10\n\tserial number [0-9]+\n\treference count 0\n\tlock count 1\n"
      "\taddress of owner data .*\n"
      "MXUserCondDestroyRecLock: Destroy of an acquired recursive lock\n");
}

/* Hooks: the external "lock" is a counter so calls can be seen. */
struct FakeExternal {
   // Goes up with an acquire or try and down with a release; above 0 counts as held, whichever
   // thread asks.
   int held = 0;
   const char *name = "ext";
};

void FakeAcquire(void *l) { static_cast<FakeExternal *>(l)->held++; }
void FakeRelease(void *l) { static_cast<FakeExternal *>(l)->held--; }
bool FakeTry(void *l) { static_cast<FakeExternal *>(l)->held++; return true; }
bool FakeIsHeld(void *l) { return static_cast<FakeExternal *>(l)->held > 0; }
const char *FakeName(void *l) { return static_cast<FakeExternal *>(l)->name; }
// Goes only into the second hook set, as does FakeInPanic, so that either would give itself away
// if that set took effect.
const char *NoName(void *) { return nullptr; }
bool FakeInPanic(void) { return true; }

TEST(MXUserHooks, BindNeedsHooksAndFirstInstallWins)
{
   // Runs in a child because installed hooks stay for the whole process. Each exit code from 2 to
   // 6 marks the step that failed.
   EXPECT_EXIT({
      FakeExternal ext;
      if (MXUser_BindExternalRecLock(&ext, 1) != nullptr) {
         // Before any hooks are installed, binding must return null.
         exit(2);
      }
      MXUser_InstallHooks(nullptr, nullptr, FakeAcquire, FakeRelease, FakeTry,
                          FakeIsHeld, FakeName, nullptr, nullptr);
      // A second set changes nothing.
      MXUser_InstallHooks(nullptr, nullptr, FakeRelease, FakeAcquire, FakeTry,
                          FakeIsHeld, NoName, nullptr, FakeInPanic);
      if (MXUser_InPanic()) {
         // The first set has no panic hook, so the answer must be false; the second set's hook
         // would say true.
         exit(3);
      }
      MXUserRecLock *lock = MXUser_BindExternalRecLock(&ext, 9);
      if (lock == nullptr || strcmp(lock->header.name, "ext *") != 0 ||
          MXUser_GetRecLockVmm(lock) != &ext || MXUser_GetRecLockRank(lock) != 9) {
         // The lock's name is built from the external one: "ext" becomes "ext *". Pointer and rank
         // must come back as they were passed.
         exit(4);
      }
      MXUser_AcquireRecLock(lock);
      if (ext.held != 1 || !MXUser_IsCurThreadHoldingRecLock(lock)) {
         // The second set has acquire and release swapped, so if it were active, held would be -1
         // here and not 1.
         exit(5);
      }
      MXUser_ReleaseRecLock(lock);
      if (ext.held != 0) {
         exit(6);
      }
      MXUser_DestroyRecLock(lock);
      exit(0);
   }, ::testing::ExitedWithCode(0), "");
}

TEST(MXUserPanic, SetInPanicSetsFlag)
{
   // Setting the flag in a child keeps it out of the other tests. Status 1 means it was set too
   // early, 2 that the call didn't set it. The argument list is zeroed only to have defined
   // contents.
   EXPECT_EXIT({
      va_list none;
      memset(&none, 0, sizeof none);
      if (MXUser_InPanic()) {
         exit(1);
      }
      MXUser_SetInPanic("x", none);
      exit(MXUser_InPanic() ? 0 : 2);
   }, ::testing::ExitedWithCode(0), "");
}

} // namespace
