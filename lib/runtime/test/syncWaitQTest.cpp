/*
 * syncWaitQTest.cpp --
 *
 *    Wait queues: a wake-up makes the waiter's descriptor readable in each
 *    of the three forms (eventfd, pipe where eventfd is missing, named
 *    FIFO), a wake-up that races SyncWaitQ_Add is not lost, a lasting
 *    waiter of an anonymous queue is poked on the descriptor it keeps, and
 *    a named queue never follows what is planted at its FIFO names.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "syncWaitQ.h"

namespace {

// Runs one set of tests over three forms of wait queue: the fixture's parameter picks the form,
// SetUp builds the queue in a fresh directory and TearDown undoes it. Two derived fixtures narrow
// the choice, one to the anonymous forms for Poke and Rearm, one to the named form for what
// happens at its FIFO names. The tests also look at the queue's own fields, mainly seq, to tell
// whether a generation was started. Plain tests at the end cover an uninitialised queue and the
// descriptor limits.
enum class Form { EventFd, Pipe, Named };

// Stands in for eventfd and fails with ENOSYS, one of the two errnos on which the queue falls back
// to a pipe; other errnos make Init fail.
int
NoEventFd(unsigned int, int)
{
   errno = ENOSYS;
   return -1;
}

// A timeout of 0 samples the present state, for checks that nothing was signalled; 5000 bounds the
// wait for another thread. A hang-up without data does not count as readable.
bool
Readable(int fd, int timeoutMs)
{
   struct pollfd p = {fd, POLLIN, 0};
   return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
}

// lstat does not follow links, so a link counts as existing even when its target is gone.
bool
Exists(const std::string &path)
{
   struct stat st;
   return lstat(path.c_str(), &st) == 0;
}

class SyncWaitQFormTest : public ::testing::TestWithParam<Form> {
protected:
   void SetUp() override
   {
      // mkdtemp fills in the X's in place, so the template has to be a writable array.
      char tmpl[] = "/tmp/syncWaitQTest.XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
      base = dir + "/q";
      // Set before Init, because Init makes the first descriptor and fixes the form by whether
      // that call succeeds.
      SyncWaitQ_SetEventFdForTest(GetParam() == Form::Pipe ? NoEventFd : nullptr);
      ASSERT_TRUE(SyncWaitQ_Init(&q, GetParam() == Form::Named ? base.c_str() : nullptr));
   }
   void TearDown() override
   {
      // The queue goes first, while its directory still exists. Both hooks are process-wide and
      // would otherwise leak into the next test.
      SyncWaitQ_Destroy(&q);
      SyncWaitQ_SetEventFdForTest(nullptr);
      SyncWaitQ_SetAddHookForTest(nullptr);
      std::string cmd = "rm -rf '" + dir + "'";
      ASSERT_EQ(system(cmd.c_str()), 0);
   }
   std::string dir, base;
   SyncWaitQ q;
};

TEST_P(SyncWaitQFormTest, WakeUpFromAnotherThreadMakesTheDescriptorReadable)
{
   EXPECT_EQ(q.isEventFd, GetParam() == Form::EventFd ? 1 : 0);
   int fd = SyncWaitQ_Add(&q);
   ASSERT_GE(fd, 0);
   // A new FIFO reader with no writer and no data is not readable either, so this holds for all
   // three forms.
   EXPECT_FALSE(Readable(fd, 0));
   bool woke = false;
   std::thread t([&] { woke = SyncWaitQ_WakeUp(&q); });
   // Polled before the join, so the wake-up has to reach a waiter that may already be asleep in
   // poll. woke is read only after the join, which orders it with the thread's write.
   EXPECT_TRUE(Readable(fd, 5000));
   t.join();
   EXPECT_TRUE(woke);
   EXPECT_TRUE(SyncWaitQ_Remove(&q, fd));

   /* The next generation waits afresh. */
   int next = SyncWaitQ_Add(&q);
   ASSERT_GE(next, 0);
   // The first wake-up replaced the stored descriptor, or moved the FIFO name from ".0" to ".1",
   // so its signal is not seen here.
   EXPECT_FALSE(Readable(next, 0));
   EXPECT_TRUE(SyncWaitQ_WakeUp(&q));
   EXPECT_TRUE(Readable(next, 5000));
   EXPECT_TRUE(SyncWaitQ_Remove(&q, next));
}

TEST_P(SyncWaitQFormTest, WakeUpWithoutWaiterDoesNothing)
{
   uint64_t anon = q.anon, seq = q.seq;
   // Init leaves waiters at 0, so WakeUp returns before it touches anon or seq.
   EXPECT_TRUE(SyncWaitQ_WakeUp(&q));
   EXPECT_EQ(q.anon, anon);
   EXPECT_EQ(q.seq, seq);
   /* A waiter woken once is not woken again by a second call. */
   int fd = SyncWaitQ_Add(&q);
   ASSERT_GE(fd, 0);
   EXPECT_TRUE(SyncWaitQ_WakeUp(&q));
   EXPECT_EQ(q.seq, seq + 1);
   // The first call took seq from 0 to 1 and cleared waiters; this one finds waiters at 0 and
   // leaves seq at 1.
   EXPECT_TRUE(SyncWaitQ_WakeUp(&q));
   EXPECT_EQ(q.seq, seq + 1);
   SyncWaitQ_Remove(&q, fd);
}

TEST_P(SyncWaitQFormTest, WakeUpDuringAddGivesADescriptorReadableAtOnce)
{
   // The hook runs inside Add, after the descriptor is obtained and before seq is checked again.
   // It clears itself first so that it fires once. Add then reads seq 1 against its generation 0,
   // drops its descriptor and returns one that is already signalled.
   SyncWaitQ_SetAddHookForTest([](SyncWaitQ *queue) {
      SyncWaitQ_SetAddHookForTest(nullptr);
      EXPECT_TRUE(SyncWaitQ_WakeUp(queue));
   });
   int fd = SyncWaitQ_Add(&q);
   ASSERT_GE(fd, 0);
   EXPECT_TRUE(Readable(fd, 0));
   EXPECT_TRUE(SyncWaitQ_Remove(&q, fd));
   if (GetParam() == Form::Named) {
      // ".0" was removed by the wake-up, and ".1" was not created because Add does not retry with
      // the new generation.
      EXPECT_FALSE(Exists(base + ".0"));
      EXPECT_FALSE(Exists(base + ".1"));
   }
}

INSTANTIATE_TEST_SUITE_P(Forms, SyncWaitQFormTest,
                         ::testing::Values(Form::EventFd, Form::Pipe, Form::Named),
                         [](const ::testing::TestParamInfo<Form> &i) {
                            return i.param == Form::EventFd ? std::string("EventFd")
                                   : i.param == Form::Pipe  ? std::string("Pipe")
                                                            : std::string("Named");
                         });

/* An anonymous queue whose one waiter keeps its descriptor across wake-ups. */
class SyncWaitQLastingWaiterTest : public SyncWaitQFormTest {
protected:
   /* Bytes (pipe) or the counter (eventfd) a read of fd takes, 0 when empty. */
   uint64_t Take(int fd)
   {
      // An eventfd read takes 8 bytes and resets the counter, so the value is the number of pokes
      // since the last read. The dup shares the non-blocking flag, so an empty read fails instead
      // of hanging.
      if (GetParam() == Form::EventFd) {
         uint64_t v = 0;
         return read(fd, &v, sizeof v) == (ssize_t)sizeof v ? v : 0;
      }
      char buf[16];
      ssize_t n = read(fd, buf, sizeof buf);
      return n > 0 ? (uint64_t)n : 0;
   }
};

// Each round, the first Poke turns waiters from 1 to 0 and signals, the second finds 0 and writes
// nothing, and Rearm drains the descriptor and sets waiters back to 1.
TEST_P(SyncWaitQLastingWaiterTest, PokesSignalTheSameDescriptorOncePerRearm)
{
   int fd = SyncWaitQ_Add(&q);
   ASSERT_GE(fd, 0);
   uint64_t anon = q.anon, seq = q.seq;
   for (int round = 0; round < 3; round++) {
      EXPECT_FALSE(Readable(fd, 0)) << round;
      bool poked = false;
      std::thread t([&] { poked = SyncWaitQ_Poke(&q) && SyncWaitQ_Poke(&q); });
      EXPECT_TRUE(Readable(fd, 5000)) << round;
      // Both pokes must be over before Rearm; a second Poke after it would find the queue armed
      // and signal again, failing the next check.
      t.join();
      EXPECT_TRUE(poked);
      EXPECT_TRUE(SyncWaitQ_Rearm(&q, fd));
      EXPECT_FALSE(Readable(fd, 0)) << round;
   }
   /* No descriptor was made per wake-up, and no generation started. */
   EXPECT_EQ(q.anon, anon);
   EXPECT_EQ(q.seq, seq);
   EXPECT_TRUE(SyncWaitQ_Remove(&q, fd));
}

TEST_P(SyncWaitQLastingWaiterTest, PokeBeforeRearmWritesOnceAndPokeAfterItIsKept)
{
   int fd = SyncWaitQ_Add(&q);
   ASSERT_GE(fd, 0);
   EXPECT_TRUE(SyncWaitQ_Poke(&q));
   EXPECT_TRUE(SyncWaitQ_Poke(&q));  /* still unconsumed: nothing more written */
   // One unit for two pokes shows that the second wrote nothing.
   EXPECT_EQ(Take(fd), 1u);
   EXPECT_EQ(Take(fd), 0u);
   // The descriptor is already empty here; Rearm ignores the failed read and still arms the queue.
   EXPECT_TRUE(SyncWaitQ_Rearm(&q, fd));
   EXPECT_TRUE(SyncWaitQ_Poke(&q));
   EXPECT_TRUE(Readable(fd, 0));
   EXPECT_TRUE(SyncWaitQ_Remove(&q, fd));
}

// Named is left out because Poke and Rearm refuse such a queue.
INSTANTIATE_TEST_SUITE_P(Anonymous, SyncWaitQLastingWaiterTest,
                         ::testing::Values(Form::EventFd, Form::Pipe),
                         [](const ::testing::TestParamInfo<Form> &i) {
                            return i.param == Form::EventFd ? std::string("EventFd")
                                                            : std::string("Pipe");
                         });

// A type of its own, so that its tests are instantiated for the named form alone.
class SyncWaitQNamedTest : public SyncWaitQFormTest {};

TEST_P(SyncWaitQNamedTest, WakeUpWithoutReaderOrFileSucceedsAndLeavesNoFile)
{
   struct Row {
      const char *name;
      bool removeFile;   /* ENOENT when removed, else ENXIO (no reader) */
   } rows[] = {{"NoReader", false}, {"NoFile", true}};
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      // The queue prints the generation in hexadecimal and this in decimal; they agree here
      // because seq is only 0 and 1.
      std::string fifo = base + "." + std::to_string(q.seq);
      int fd = SyncWaitQ_Add(&q);
      ASSERT_GE(fd, 0);
      EXPECT_TRUE(Exists(fifo));
      // Remove closes the reader but leaves the FIFO and waiters as they are, so WakeUp still
      // tries to open the name.
      SyncWaitQ_Remove(&q, fd);
      if (r.removeFile) {
         unlink(fifo.c_str());
      }
      EXPECT_TRUE(SyncWaitQ_WakeUp(&q));
      EXPECT_FALSE(Exists(fifo));
   }
}

// In both rows mkfifo fails with EEXIST, so Add goes on to open the name. The link is stopped by
// O_NOFOLLOW, the regular file by the FIFO check after opening.
TEST_P(SyncWaitQNamedTest, PlantedLinkOrFileIsNeitherReadNorWritten)
{
   std::string victim = dir + "/victim";
   std::string fifo = base + ".0";
   int v = open(victim.c_str(), O_CREAT | O_WRONLY, 0600);
   ASSERT_GE(v, 0);
   close(v);

   struct Row {
      const char *name;
      bool link;
   } rows[] = {{"Symlink", true}, {"RegularFile", false}};
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      if (r.link) {
         ASSERT_EQ(symlink(victim.c_str(), fifo.c_str()), 0);
      } else {
         int f = open(fifo.c_str(), O_CREAT | O_WRONLY, 0600);
         ASSERT_GE(f, 0);
         close(f);
      }
      /* The waiting side refuses it. */
      EXPECT_EQ(SyncWaitQ_Add(&q), -1);
      /* The waking side refuses it too and writes nothing anywhere. */
      q.waiters = 1;
      // WakeUp raises seq even when it fails; putting it back keeps the second row on the name
      // ".0".
      uint64_t before = q.seq;
      EXPECT_FALSE(SyncWaitQ_WakeUp(&q));
      q.seq = before;
      struct stat st;
      ASSERT_EQ(stat(victim.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 0);
      unlink(fifo.c_str());
   }
}

TEST_P(SyncWaitQNamedTest, PokeAndRearmAreForAnonymousQueuesOnly)
{
   int fd = SyncWaitQ_Add(&q);
   ASSERT_GE(fd, 0);
   // The refusal comes before waiters is touched, so the WakeUp below still finds a waiter.
   EXPECT_FALSE(SyncWaitQ_Poke(&q));
   EXPECT_FALSE(SyncWaitQ_Rearm(&q, fd));
   EXPECT_FALSE(Readable(fd, 0));
   EXPECT_TRUE(SyncWaitQ_WakeUp(&q));
   EXPECT_TRUE(Readable(fd, 5000));
   EXPECT_TRUE(SyncWaitQ_Remove(&q, fd));
}

INSTANTIATE_TEST_SUITE_P(Named, SyncWaitQNamedTest, ::testing::Values(Form::Named),
                         [](const ::testing::TestParamInfo<Form> &) {
                            return std::string("Fifo");
                         });

TEST(SyncWaitQTest, RemoveOnUninitialisedQueueClosesNothing)
{
   SyncWaitQ q = {};
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   EXPECT_FALSE(SyncWaitQ_Remove(&q, fds[0]));
   // F_GETFD fails on a closed descriptor, so success proves that Remove left it open.
   EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
   close(fds[0]);
   close(fds[1]);
   SyncWaitQ_Destroy(&q);  /* does nothing */
}

TEST(SyncWaitQDeathTest, DescriptorLimitsEndTheProgram)
{
   struct Row {
      int err;
      const char *text;
   } rows[] = {
      {ENFILE, "SyncWaitQPanicOnFdLimit: The system limit on the total number of open "
               "files has been reached\\."},
      {EMFILE, "SyncWaitQPanicOnFdLimit: Too many file descriptors are in use by the "
               "process\\."},
   };
   for (const Row &r : rows) {
      EXPECT_DEATH(SyncWaitQPanicOnFdLimit(r.err), r.text);
   }
   SyncWaitQPanicOnFdLimit(ENOENT);  /* any other errno returns */
}

// Runs in the death test's child, so the lowered limit does not reach other tests. The queue is
// made first, while descriptors are left; the dup loop then uses up the rest, and the dup in Add
// fails with EMFILE.
void
AddWithNoDescriptorLeft()
{
   SyncWaitQ q;
   if (!SyncWaitQ_Init(&q, nullptr)) {
      // Ends without the expected message, so a failed set-up cannot pass for the panic.
      _exit(1);
   }
   struct rlimit rl = {64, 64};
   setrlimit(RLIMIT_NOFILE, &rl);
   while (dup(0) >= 0) {
   }
   SyncWaitQ_Add(&q);
}

TEST(SyncWaitQDeathTest, RunningOutOfDescriptorsInAddEndsTheProgram)
{
   EXPECT_DEATH(AddWithNoDescriptorLeft(),
                "Too many file descriptors are in use by the process");
}

}  // namespace
