/*
 * vmdbDebugTest.cpp --
 *
 *    The private VMDB log file and the update dump.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "vmdbCnx.h"
#include "vmdbDbInt.h"
#include "vmdbDebug.h"

namespace {

/* A private TMPDIR for one test, removed with what it holds. */
class LogFileTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // mkdtemp writes the directory's real name over the X characters, so this must be a writable
      // array.
      char tmpl[] = "/tmp/vmdbLogTestXXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
      // The value is copied into a string because later setenv calls may invalidate the pointer.
      // The flag tells an unset variable from an empty one, so that TearDown can restore either
      // state.
      const char *old = getenv("TMPDIR");
      hadTmpdir = old != nullptr;
      oldTmpdir = old != nullptr ? old : "";
      // Forgets a log opened by an earlier test, so that the next VmdbLog opens one under the
      // TMPDIR then in force.
      VmdbLog_Reset();
   }
   void TearDown() override
   {
      VmdbLog_Reset();
      if (hadTmpdir) {
         setenv("TMPDIR", oldTmpdir.c_str(), 1);
      } else {
         unsetenv("TMPDIR");
      }
      std::string cmd = "rm -rf '" + dir + "'";
      EXPECT_EQ(system(cmd.c_str()), 0);
   }
   std::string LogName() const
   {
      // The name contains the calling thread's id, so this matches only lines logged from the same
      // thread.
      return dir + "/vmdb-" + std::to_string((unsigned long)gettid()) + ".log";
   }
   static std::string Read(const std::string &path)
   {
      // A file that cannot be opened reads as an empty string, which the comparisons then report.
      std::ifstream in(path);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
   }

   std::string dir;
   std::string oldTmpdir;
   bool hadTmpdir = false;
};

TEST_F(LogFileTest, CreatesAPrivateFileInTmpdirWithOrWithoutTrailingSlash)
{
   for (const std::string &tmpdir : {dir, dir + "/"}) {
      // An existing file is not reused, so the second round must remove the first round's log and
      // reset before it can create its own.
      unlink(LogName().c_str());
      VmdbLog_Reset();
      setenv("TMPDIR", tmpdir.c_str(), 1);
      VmdbLog("first %d\n", 1);
      VmdbLog("second %s\n", "line");
      EXPECT_EQ(Read(LogName()), "first 1\nsecond line\n") << tmpdir;
      struct stat st;
      // lstat does not follow links, so the check for a regular file would fail on a symbolic
      // link.
      ASSERT_EQ(lstat(LogName().c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
   }
}

TEST_F(LogFileTest, PlantedLinkIsNotFollowedAndLinesGoToStandardError)
{
   std::string victim = dir + "/victim";
   {
      std::ofstream(victim) << "keep me\n";
   }
   ASSERT_EQ(symlink(victim.c_str(), LogName().c_str()), 0);
   setenv("TMPDIR", dir.c_str(), 1);
   testing::internal::CaptureStderr();
   VmdbLog("to %s\n", "stderr");
   std::string err = testing::internal::GetCapturedStderr();
   // Searches within the captured text because standard error may carry more than this line.
   EXPECT_NE(err.find("to stderr\n"), std::string::npos) << err;
   EXPECT_EQ(Read(victim), "keep me\n");
}

TEST_F(LogFileTest, ExistingFileIsLeftAlone)
{
   {
      std::ofstream(LogName()) << "older\n";
   }
   setenv("TMPDIR", dir.c_str(), 1);
   // Captured just to keep the line out of the test output; the text is dropped.
   testing::internal::CaptureStderr();
   VmdbLog("new\n");
   testing::internal::GetCapturedStderr();
   // The old content must be neither truncated nor appended to.
   EXPECT_EQ(Read(LogName()), "older\n");
}

TEST_F(LogFileTest, ConnectionMessagesCarryTheirDirectionAndPath)
{
   setenv("TMPDIR", dir.c_str(), 1);
   VmdbCnx cnx = {};
   strcpy(cnx.path, "/db/connection/#1/");
   // The flag picks the direction mark: true gives ">", false gives "<".
   VmdbLogCnxMessage(&cnx, true, "STATUS 0");
   VmdbLogCnxMessage(&cnx, false, "VERSION 1 2");
   EXPECT_EQ(Read(LogName()), "> STATUS 0 /db/connection/#1/ \n"
                              "< VERSION 1 2 /db/connection/#1/ \n");
}

TEST(DumpMountsTest, OneLinePerMountWithItsConnection)
{
   VmdbDb *db = nullptr;
   ASSERT_EQ(Vmdb_AllocDb(&db), 0);
   VmdbCnx a = {}, b = {};
   strcpy(a.path, "/db/connection/#1/");
   strcpy(b.path, "/db/connection/#2/");
   RbPathTree mounts;
   VmdbDbTreeHandle(db, db->root->mounts, nullptr, &mounts);
   // "#b" is inserted before "#a", yet the dump must list them in path order. The tree's value is
   // the connection's address as an integer.
   ASSERT_NE(RbTree_Insert(&mounts, "/vm/#b/", (uint64_t)(uintptr_t)&b), nullptr);
   ASSERT_NE(RbTree_Insert(&mounts, "/vm/#a/qel/", (uint64_t)(uintptr_t)&a), nullptr);
   char *buf = nullptr;
   size_t len = 0;
   FILE *f = open_memstream(&buf, &len);
   VmdbUtil_DumpMounts(f, db);
   // Closing the stream flushes it and makes buf and len final; the buffer then belongs to the
   // caller, who frees it.
   fclose(f);
   char want[256];
   snprintf(want, sizeof want, "/vm/#a/qel/ -> %p (/db/connection/#1/)\n"
                               "/vm/#b/ -> %p (/db/connection/#2/)\n",
            (void *)&a, (void *)&b);
   EXPECT_STREQ(buf, want);
   free(buf);
   // The entries point at connections on this stack, so they are removed before the database is
   // released.
   RbTree_Clear(&mounts);
   VmdbDb_Release(db);
}

TEST(DumpUpdatesTest, OneLinePerUpdateNamedByItsOp)
{
   VmdbDb *db = nullptr;
   ASSERT_EQ(Vmdb_AllocDb(&db), 0);
   VmdbDb_Lock(db);
   VmdbUpdate *get = VmdbDb_NewUpdate(db, 0, "/a/", "", 3, 0, 0);
   VmdbUpdate *set = VmdbDb_NewUpdate(db, 1, "/b/", "x", 4, 0, 0);
   // The mark sits in the top byte of the version. The dump prints the two apart, so this update
   // shows as (4) (2).
   set->version |= 2ull << 56;  /* a commit's skip mark */
   VmdbUpdate *unset = VmdbDb_NewUpdate(db, 2, "/c/", "", 5, 0, 0);
   // An op that is neither 0 nor 1 is printed as UNSET, as 9 is here.
   VmdbUpdate *odd = VmdbDb_NewUpdate(db, 9, "/d/", "", 6, 0, 0);
   VmdbUpdate *local = VmdbDb_NewUpdate(db, 1, "/e/", "y", 7, 0, 0);
   local->local = 1;
   get->next = set;
   set->next = unset;
   unset->next = odd;
   odd->next = local;
   char *buf = nullptr;
   size_t len = 0;
   FILE *f = open_memstream(&buf, &len);
   VmdbUtil_DumpUpdates(f, get, db);
   fclose(f);
   EXPECT_STREQ(buf, "GET /a/ ->  (3) (0)\n"
                     "SET /b/ -> x (4) (2)\n"
                     "UNSET /c/ ->  (5) (0)\n"
                     "UNSET /d/ ->  (6) (0)\n"
                     "LOCAL_UNSET /e/ -> y (7) (0)\n");
   free(buf);
   for (VmdbUpdate *u = get; u != nullptr;) {
      // The link must be read before the update that holds it is freed.
      VmdbUpdate *next = u->next;
      VmdbDb_FreeUpdate(db, u);
      u = next;
   }
   VmdbDb_Unlock(db);
   VmdbDb_Release(db);
}

}  // namespace
