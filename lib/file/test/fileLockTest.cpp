/*
 * fileLockTest.cpp --
 *
 *    Lock directories against real second processes: a holder's member
 *    file, busy answers, stale members of killed processes, and the
 *    untrusted files a scan must throw away.
 */

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file.h"
#include "fileIO.h"
#include "fileLock.h"
#include "fileTestHelper.h"
#include "logLines.h"
#include "msgList.h"
#include "testSupport.h"

namespace {

// Takes locks on a scratch data file and checks the results against the raw contents of the lock
// directory beside it. Contention comes from real processes: a forked holder that sits on the
// exclusive lock until killed, or a second worker looping over a shared counter. Other tests plant
// hand-written member files, using the machine and execution ids first read back from a member
// this process wrote itself. Tests that plant such files therefore learn the identity before
// touching the directory, because the learning step asserts that its own unlock removed the
// directory again.
std::vector<std::string>
Words(const std::string &text)
{
   // Member files are padded with NULs to a fixed size, so the text ends at the first NUL. With no
   // NUL, find gives npos and the whole text is used.
   std::istringstream in(text.substr(0, text.find('\0')));
   std::vector<std::string> out;
   std::string w;
   while (in >> w) {
      out.push_back(w);
   }
   return out;
}

/* Kills and reaps a holder process however the test ends. */
struct ChildGuard {
   pid_t pid = -1;
   ~ChildGuard()
   {
      // The pid > 0 test matters: kill with -1 would signal every process this user may signal. If
      // a test has already reaped the holder, kill fails and waitpid is skipped.
      if (pid > 0 && kill(pid, SIGKILL) == 0) {
         waitpid(pid, NULL, 0);
      }
   }
};

class FileLockTest : public ::testing::Test {
protected:
   nvltest::TempDir dir;
   std::string path;
   std::string lockDir;
   std::string machineID;
   std::string execID;

   void SetUp() override
   {
      // Symbolic links are resolved first so that path is already in canonical form; one test
      // compares it literally with the path in a log line. realpath allocates the result, hence
      // the free.
      char *real = realpath(dir.Path().c_str(), NULL);
      path = std::string(real) + "/data";
      free(real);
      lockDir = path + ".lck";
      filetest::Spit(path, "payload");
   }

   std::vector<std::string> Entries()
   {
      return filetest::ListSorted(lockDir);
   }

   // Keeps only names starting with M, so entry directories (D...), E files and strays show up in
   // Entries but not here.
   std::vector<std::string> Members()
   {
      std::vector<std::string> out;
      for (const std::string &e : Entries()) {
         if (e[0] == 'M') {
            out.push_back(e);
         }
      }
      return out;
   }

   /* Learns this machine's id and this process's execution id. */
   void LearnIdentity()
   {
      int err = 0;
      // A shared request with no waiting; the directory must be free of other requests, since
      // exactly one member is expected next.
      FileLockToken *t = FileLock_Lock(path.c_str(), true, 0, &err, NULL);
      ASSERT_NE(nullptr, t);
      std::vector<std::string> m = Members();
      ASSERT_EQ(1u, m.size());
      std::vector<std::string> w = Words(filetest::Slurp(lockDir + "/" + m[0]));
      // Checked before indexing, because w[0] and w[1] would be out of bounds on a short file.
      ASSERT_GE(w.size(), 6u);
      machineID = w[0];
      execID = w[1];
      ASSERT_TRUE(FileLock_Unlock(t, &err, NULL));
      // The last unlock takes the directory away, so a test that plants files afterwards starts
      // from nothing.
      ASSERT_FALSE(File_Exists(lockDir.c_str()));
   }

   /*
    * Starts a process that takes the exclusive lock and holds it until it
    * is killed; returns once it holds it. guard owns the process.
    */
   void StartHolder(ChildGuard &guard)
   {
      // The pipe is the handshake: the child sends one byte after its lock attempt, and the parent
      // blocks in read until then. The assertions here only leave this helper, so callers wrap it
      // in ASSERT_NO_FATAL_FAILURE.
      int ready[2];
      ASSERT_EQ(0, pipe(ready));
      guard.pid = fork();
      if (guard.pid == 0) {
         FileLockToken *t = FileLock_Lock(path.c_str(), false, 0, NULL, NULL);
         char c = t != NULL ? 'y' : 'n';
         ssize_t w = write(ready[1], &c, 1);
         (void)w;
         // The child must never return into the test body, or it would run the rest of the test
         // and the fixture teardown a second time. pause returns after a handled signal, hence the
         // loop.
         for (;;) {
            pause();
         }
      }
      // With the parent's write end closed, a child that dies before writing makes read return 0
      // instead of blocking forever. A failed fork ends the same way, at the check of r.
      close(ready[1]);
      char c = 0;
      ssize_t r = read(ready[0], &c, 1);
      close(ready[0]);
      ASSERT_EQ(1, r);
      ASSERT_EQ('y', c);
   }

   void Plant(const std::string &name, const std::string &text,
              size_t size = 512)
   {
      // The result is ignored because the directory may exist from an earlier Plant.
      mkdir(lockDir.c_str(), 0777);
      std::string data = text;
      // Pads with NULs or cuts to exactly size bytes. The default of 512 is the size of a genuine
      // member file, so a test passes another size to make a malformed one.
      data.resize(size, '\0');
      filetest::Spit(lockDir + "/" + name, data);
   }
};

/* A holder in another process; killed with -9, its member is cleaned up. */
TEST_F(FileLockTest, HolderBusyThenStaleMemberCleanedAfterKill)
{
   ChildGuard guard;
   ASSERT_NO_FATAL_FAILURE(StartHolder(guard));
   pid_t holder = guard.pid;

   std::vector<std::string> m = Members();
   ASSERT_EQ(1u, m.size());
   EXPECT_EQ(1u, Entries().size());   /* no entry directory or file left */
   struct stat st;
   ASSERT_EQ(0, stat((lockDir + "/" + m[0]).c_str(), &st));
   EXPECT_EQ(512, st.st_size);
   std::vector<std::string> w = Words(filetest::Slurp(lockDir + "/" + m[0]));
   ASSERT_EQ(6u, w.size());
   EXPECT_EQ(16u, w[0].size());
   EXPECT_EQ(std::string::npos, w[0].find('/'));
   // The execution id has the form pid-start(...), for example 1234-5678(...), so the text between
   // the dash and the parenthesis is the start time.
   std::string pidPrefix = std::to_string(holder) + "-";
   EXPECT_EQ(0u, w[1].find(pidPrefix)) << w[1];
   EXPECT_NE(std::string::npos, w[1].find('(')) << w[1];
   EXPECT_EQ("1", w[2]);
   EXPECT_EQ("X", w[3]);
   /* The creation time is the start time inside the execution id. */
   EXPECT_EQ(w[1].substr(pidPrefix.size(), w[1].find('(') - pidPrefix.size()), w[4]);
   EXPECT_EQ(0u, w[5].find("lc="));
   EXPECT_TRUE(FileLock_IsLocked(path.c_str(), NULL, NULL));

   int err = 0;
   MsgList *msgs = NULL;
   // A timeout of 0 means one attempt: even a shared request is refused at once while an exclusive
   // holder is alive.
   EXPECT_EQ(nullptr, FileLock_Lock(path.c_str(), true, 0, &err, &msgs));
   EXPECT_EQ(EAGAIN, err);
   ASSERT_NE(nullptr, msgs);
   EXPECT_STREQ("msg.fileLock.posix", MsgList_GetMsgID(msgs));
   MsgList_Free(msgs);
   EXPECT_EQ(m, Members());   /* the failed request left nothing */

   ASSERT_EQ(0, kill(holder, SIGKILL));
   int status;
   // Reaping is needed as well as killing, since an unreaped child keeps its pid as a zombie. It
   // also makes the guard's later kill fail harmlessly.
   ASSERT_EQ(holder, waitpid(holder, &status, 0));

   // Still no waiting allowed, so the dead holder's member has to be recognised and removed within
   // this one call.
   FileLockToken *t = FileLock_Lock(path.c_str(), false, 0, &err, NULL);
   ASSERT_NE(nullptr, t) << err;
   std::vector<std::string> now = Members();
   ASSERT_EQ(1u, now.size());
   std::vector<std::string> mine = Words(filetest::Slurp(lockDir + "/" + now[0]));
   // The single member left must carry our own pid, which shows it is not the dead holder's file.
   EXPECT_EQ(0u, mine[1].find(std::to_string(getpid()) + "-")) << mine[1];
   EXPECT_TRUE(FileLock_Unlock(t, &err, NULL));
   EXPECT_FALSE(FileLock_IsLocked(path.c_str(), &err, NULL));
   EXPECT_EQ(0, err);
}

/* A shared request behind an exclusive holder waits until the holder dies. */
TEST_F(FileLockTest, SharedWaitsForEarlierExclusiveHolder)
{
   ChildGuard guard;
   ASSERT_NO_FATAL_FAILURE(StartHolder(guard));
   pid_t holder = guard.pid;

   std::thread killer([holder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(holder, SIGKILL);
      waitpid(holder, NULL, 0);
   });
   auto start = std::chrono::steady_clock::now();
   int err = 0;
   // The 5000 ms limit leaves ample room after the kill at 300 ms, so success depends on noticing
   // the death and not on the timeout.
   FileLockToken *t = FileLock_Lock(path.c_str(), true, 5000, &err, NULL);
   auto waited = std::chrono::steady_clock::now() - start;
   // Joined before any ASSERT, because an early return that destroys a joinable std::thread calls
   // std::terminate.
   killer.join();
   ASSERT_NE(nullptr, t) << err;
   EXPECT_GE(waited, std::chrono::milliseconds(300));
   EXPECT_EQ(1u, Members().size());
   FileLock_Unlock(t, NULL, NULL);
}

/* Two processes incrementing a counter under the exclusive lock lose nothing. */
TEST_F(FileLockTest, ExclusiveLockSerialisesTwoProcesses)
{
   const int rounds = 8;
   std::string counter = dir.Join("counter");
   filetest::Spit(counter, "0");
   // After the fork each process runs this with its own copy of the variables, so the counter file
   // and the lock directory are all they share.
   auto work = [&] {
      for (int i = 0; i < rounds; i++) {
         int err = 0;
         FileLockToken *t = FileLock_Lock(path.c_str(), false,
                                          FILELOCK_INFINITE_WAIT, &err, NULL);
         if (t == NULL) {
            return false;
         }
         int value = atoi(filetest::Slurp(counter).c_str());
         usleep(2000);   /* widen the window a lost update would need */
         filetest::Spit(counter, std::to_string(value + 1));
         if (!FileLock_Unlock(t, &err, NULL)) {
            return false;
         }
      }
      return true;
   };
   pid_t other = fork();
   if (other == 0) {
      // _exit skips destructors and gtest's own shutdown, which belong to the parent alone.
      _exit(work() ? 0 : 1);
   }
   bool mine = work();
   int status = 0;
   // The counter is final only once the other process has ended, so the wait comes before reading
   // it. Both ran 8 rounds, giving 16.
   waitpid(other, &status, 0);
   EXPECT_TRUE(mine);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   EXPECT_EQ(std::to_string(2 * rounds), filetest::Slurp(counter));
   EXPECT_FALSE(File_Exists(lockDir.c_str()));
}

/* Opening with the lock flag while another process holds it runs out. */
TEST_F(FileLockTest, LockedOpenTimesOutAgainstHolder)
{
   ChildGuard guard;
   ASSERT_NO_FATAL_FAILURE(StartHolder(guard));
   pid_t holder = guard.pid;

   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   nvltest::LogLines *log = nvltest::LogLines::Install();
   auto start = std::chrono::steady_clock::now();
   EXPECT_EQ(FILEIO_ERROR,
             FileIO_Open(&fd, path.c_str(),
                         FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_LOCKED,
                         FILEIO_OPEN));
   // Read straight after the open, before another call can overwrite errno.
   EXPECT_EQ(EAGAIN, errno);
   // The open takes no timeout argument, yet it must keep trying for at least 3.5 seconds before
   // giving up.
   EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
   EXPECT_FALSE(FileIO_IsValid(&fd));
   EXPECT_TRUE(log->Has("FILE: FileIO_Lock on '" + path + "' failed: " + strerror(EAGAIN) +
                        "\n"))
      << log->Text();
   Log_Exit();
   kill(holder, SIGKILL);
   waitpid(holder, NULL, 0);

   ASSERT_EQ(FILEIO_SUCCESS,
             FileIO_Open(&fd, path.c_str(),
                         FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE |
                            FILEIO_OPEN_LOCKED,
                         FILEIO_OPEN));
   EXPECT_NE(nullptr, fd.lockToken);
   EXPECT_EQ(1u, Members().size());
   // Closing the descriptor also releases the lock it carries in lockToken, which is why the
   // directory is gone afterwards.
   EXPECT_EQ(FILEIO_SUCCESS, FileIO_Close(&fd));
   EXPECT_FALSE(File_Exists(lockDir.c_str()));
}

// Shared requests hold the lock together, and each new one gets a ticket one above the highest
// present: 1 then 2 in an empty directory, and 8 beside planted tickets 3 and 7, not 3 from
// counting members.
TEST_F(FileLockTest, SharedRequestsCoexistAndTicketsFollowMembers)
{
   int err = 0;
   FileLockToken *a = FileLock_Lock(path.c_str(), true, 0, &err, NULL);
   FileLockToken *b = FileLock_Lock(path.c_str(), true, 0, &err, NULL);
   ASSERT_NE(nullptr, a);
   ASSERT_NE(nullptr, b);
   std::vector<std::string> m = Members();
   ASSERT_EQ(2u, m.size());
   std::vector<std::string> tickets;
   for (const std::string &name : m) {
      tickets.push_back(Words(filetest::Slurp(lockDir + "/" + name))[2]);
   }
   // The listing is ordered by file name, which need not follow the ticket order.
   std::sort(tickets.begin(), tickets.end());
   EXPECT_EQ((std::vector<std::string>{ "1", "2" }), tickets);
   FileLock_Unlock(a, NULL, NULL);
   FileLock_Unlock(b, NULL, NULL);

   LearnIdentity();
   // Planted members use this live process's ids, so the scan has no reason to discard them as
   // stale.
   Plant("M00003.lck", machineID + " " + execID + " 3 S 0 x=1");
   Plant("M00007.lck", machineID + " " + execID + " 7 S 0 x=1");
   FileLockToken *c = FileLock_Lock(path.c_str(), true, 0, &err, NULL);
   ASSERT_NE(nullptr, c);
   for (const std::string &name : Members()) {
      if (name != "M00003.lck" && name != "M00007.lck") {
         EXPECT_EQ("8", Words(filetest::Slurp(lockDir + "/" + name))[2]);
      }
   }
   EXPECT_EQ(3u, Members().size());
   FileLock_Unlock(c, NULL, NULL);
}

/* Files a scan cannot trust are deleted, never followed, never waited on. */
TEST_F(FileLockTest, UntrustedFilesAreRemovedWithoutFollowing)
{
   LearnIdentity();
   std::string outside = dir.Join("outside");
   filetest::Spit(outside, "keep me");
   Plant("foo", "stray");
   // One byte short of 512. Like the next two files it claims a live owner and an early ticket, so
   // believing it would make the exclusive request below fail.
   Plant("M00011.lck", machineID + " " + execID + " 1 X 0 x=1", 511);
   // The mode word is neither S nor X.
   Plant("M00012.lck", machineID + " " + execID + " 1 Z 0 x=1");
   Plant("M00013.lck", machineID + " " + execID + " 1 X 0 novalue=");
   // Opening a FIFO for reading normally blocks until a writer appears, so the scan must not open
   // this one that way.
   ASSERT_EQ(0, mkfifo((lockDir + "/M00014.lck").c_str(), 0644));
   ASSERT_EQ(0, symlink(outside.c_str(), (lockDir + "/M00015.lck").c_str()));

   int err = 0;
   FileLockToken *t = FileLock_Lock(path.c_str(), false, 0, &err, NULL);
   ASSERT_NE(nullptr, t) << err;
   // Counts all entries and not only members, because the stray foo would not show up in Members.
   EXPECT_EQ(1u, Entries().size());
   EXPECT_EQ("keep me", filetest::Slurp(outside));
   FileLock_Unlock(t, NULL, NULL);
}

// A member on this machine counts as live only if its pid and start time both match a running
// process; one from another machine is left alone whatever its pid.
TEST_F(FileLockTest, MembersJudgedByExecutionIdAndMachine)
{
   LearnIdentity();
   int pid;
   unsigned long start;
   // Parses the leading pid and start time, stopping at the parenthesis: 1234-5678(...) yields
   // 1234 and 5678.
   ASSERT_EQ(2, sscanf(execID.c_str(), "%d-%lu", &pid, &start));
   std::string pidText = std::to_string(pid);
   int err = 0;

   /* Older six-word form of a live process: read, honoured, so we wait. */
   Plant("M00021.lck", machineID + " " + pidText + " 1 X " +
                          std::to_string(start) + " x=1");
   EXPECT_EQ(nullptr, FileLock_Lock(path.c_str(), false, 0, &err, NULL));
   EXPECT_EQ(EAGAIN, err);
   EXPECT_EQ(1u, Members().size());
   unlink((lockDir + "/M00021.lck").c_str());

   /* Same pid, another start time: the pid was reused, member removed. */
   Plant("M00022.lck", machineID + " " + pidText + "-" +
                          std::to_string(start + 1) + "(old) 1 X 0 x=1");
   FileLockToken *t = FileLock_Lock(path.c_str(), false, 0, &err, NULL);
   ASSERT_NE(nullptr, t) << err;
   EXPECT_EQ(1u, Members().size());
   FileLock_Unlock(t, NULL, NULL);

   /* Another machine's member is never judged by local processes. */
   Plant("M00023.lck", "AAAAAAAAAAAAAAAA 999999999-1(gone) 1 X 0 x=1");
   // That pid lies above Linux's limit of 4194304, so a local lookup would find it dead. The
   // request must instead wait out its 300 ms and fail with the member still there.
   EXPECT_EQ(nullptr, FileLock_Lock(path.c_str(), true, 300, &err, NULL));
   EXPECT_EQ(EAGAIN, err);
   EXPECT_TRUE(File_Exists((lockDir + "/M00023.lck").c_str()));
}

/* A regular file where the lock directory belongs is the user's: kept. */
TEST_F(FileLockTest, RegularFileInPlaceOfLockDirectoryIsNotDeleted)
{
   filetest::Spit(lockDir, "user data");
   int err = 0;
   MsgList *msgs = NULL;
   EXPECT_EQ(nullptr, FileLock_Lock(path.c_str(), false, 0, &err, &msgs));
   EXPECT_EQ(ENOTDIR, err);
   ASSERT_NE(nullptr, msgs);
   char *text = MsgList_ToString(msgs);
   // 20 is the value of ENOTDIR on Linux.
   EXPECT_NE(nullptr, strstr(text, "A file locking error (20) has occurred"));
   free(text);
   MsgList_Free(msgs);
   EXPECT_EQ("user data", filetest::Slurp(lockDir));
}

TEST_F(FileLockTest, DirectoriesFollowUmaskAndUnlockReportsVanishedMember)
{
   mode_t old = umask(027);
   int err = 0;
   FileLockToken *t = FileLock_Lock(path.c_str(), false, 0, &err, NULL);
   // The umask is process-wide, so it is restored before any assertion can leave the test.
   umask(old);
   ASSERT_NE(nullptr, t);
   struct stat st;
   ASSERT_EQ(0, stat(lockDir.c_str(), &st));
   // 0777 narrowed by 027 gives 0750.
   EXPECT_EQ(0750u, st.st_mode & 07777);

   for (const std::string &m : Members()) {
      unlink((lockDir + "/" + m).c_str());
   }
   // A vanished member is reported as ENOENT, but the now empty directory is still removed.
   EXPECT_FALSE(FileLock_Unlock(t, &err, NULL));
   EXPECT_EQ(ENOENT, err);
   EXPECT_FALSE(File_Exists(lockDir.c_str()));
}

/*
 * Where no lock directory can be made, a shared request is granted
 * without files and an exclusive one fails with the error.
 */
TEST_F(FileLockTest, UnwritableDirectoryGrantsImplicitSharedLock)
{
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to switch to a second user";
   }
   std::string ro = dir.Join("ro");
   ASSERT_EQ(0, mkdir(ro.c_str(), 0555));
   // The second user needs search permission on the parent to reach ro at all.
   chmod(dir.Path().c_str(), 0755);
   std::string target = ro + "/file";
   std::string why;
   bool ok = filetest::RunInChild([&](std::string *msg) {
      // The group goes first, since after setuid the process lacks the privilege to change it.
      // Dropping root cannot be undone, which is why this runs in a child.
      if (setgid(65534) != 0 || setuid(65534) != 0) {
         *msg = "setuid";
         return false;
      }
      int err = 0;
      FileLockToken *shared = FileLock_Lock(target.c_str(), true, 0, &err, NULL);
      bool sharedOk = shared != NULL && err == 0 &&
                      !File_Exists((target + ".lck").c_str());
      // A token granted without files must still be released like any other.
      bool unlockOk = shared != NULL && FileLock_Unlock(shared, &err, NULL);
      FileLockToken *excl = FileLock_Lock(target.c_str(), false, 0, &err, NULL);
      *msg = std::to_string(sharedOk) + std::to_string(unlockOk) +
             std::to_string(err);
      return sharedOk && unlockOk && excl == NULL && err == EACCES;
   }, &why);
   EXPECT_TRUE(ok) << why;
}

/*
 * A requester that died while choosing leaves its entry directory; it
 * holds off judgement of members for about eight seconds, then it and its
 * files are discarded.
 */
TEST_F(FileLockTest, AbandonedEntryDirectoryIsDiscarded)
{
   LearnIdentity();
   ASSERT_EQ(0, mkdir(lockDir.c_str(), 0777));
   ASSERT_EQ(0, mkdir((lockDir + "/D12345.lck").c_str(), 0777));
   // Live ids and shared mode mean this member would otherwise coexist with the request below; it
   // has to go because it belongs to the abandoned entry 12345.
   Plant("M12345.lck", machineID + " " + execID + " 1 S 0 x=1");
   Plant("E12345.lck", "half written", 12);

   int err = 0;
   FileLockToken *t = FileLock_Lock(path.c_str(), true, FILELOCK_INFINITE_WAIT,
                                    &err, NULL);
   ASSERT_NE(nullptr, t) << err;
   std::vector<std::string> left = Entries();
   // Only our own member may remain: the D directory, the E file and the planted member are all
   // gone.
   ASSERT_EQ(1u, left.size());
   EXPECT_NE("M12345.lck", left[0]);
   FileLock_Unlock(t, NULL, NULL);
}

/* A relative path locks the same directory as its absolute form. */
TEST_F(FileLockTest, RelativePathIsNormalised)
{
   ASSERT_EQ(0, mkdir(dir.Join("sub").c_str(), 0755));
   char *saved = getcwd(NULL, 0);
   ASSERT_EQ(0, chdir(dir.Path().c_str()));
   int err = 0;
   FileLockToken *t = FileLock_Lock("sub/../data", false, 0, &err, NULL);
   // The working directory is put back before the token is checked, so a failed lock does not
   // leave later tests in the wrong place.
   ASSERT_EQ(0, chdir(saved));
   free(saved);
   ASSERT_NE(nullptr, t);
   EXPECT_TRUE(FileLock_IsLocked(path.c_str(), NULL, NULL));
   EXPECT_EQ(1u, Members().size());
   FileLock_Unlock(t, NULL, NULL);
}

} // namespace
