/*
 * fileMetaTest.cpp --
 *
 *    Metadata, sizes, free space, listings and the create-files-here check.
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file.h"
#include "fileTestHelper.h"
#include "testSupport.h"

namespace {

// Runs the metadata calls against real files in a temporary directory that gtest creates afresh
// with the fixture for each test. Expected values are set up through system calls such as utimes,
// chmod and symlink, then compared with what the File_ functions report, or the other way round
// with stat. Checks that the directory is empty come before the test creates its own files, so
// their order matters. The writability test needs a second user and does that part in a child
// process.
class FileMetaTest : public ::testing::Test {
protected:
   nvltest::TempDir dir;
};

TEST_F(FileMetaTest, StatFollowsLinks)
{
   ASSERT_EQ(0, symlink(dir.Path().c_str(), dir.Join("dl").c_str()));
   FileAttributes attrs;
   ASSERT_EQ(0, File_Stat(dir.Join("dl").c_str(), &attrs));
   EXPECT_EQ((uint32_t)FILE_TYPE_DIRECTORY, attrs.type);
   EXPECT_TRUE(S_ISDIR(attrs.mode));
   // The error is the return value itself, not only errno.
   EXPECT_EQ(ENOENT, File_Stat(dir.Join("none").c_str(), &attrs));
}

TEST_F(FileMetaTest, TimesRoundTripAndMissingFile)
{
   // Starting from 0 proves that the failing call really stores -1 in all four.
   int64_t c = 0, a = 0, w = 0, ch = 0;
   EXPECT_FALSE(File_GetTimes(dir.Join("none").c_str(), &c, &a, &w, &ch));
   EXPECT_EQ(-1, c);
   EXPECT_EQ(-1, a);
   EXPECT_EQ(-1, w);
   EXPECT_EQ(-1, ch);

   std::string f = dir.Join("f");
   filetest::Spit(f, "x");
   struct timeval tv[2] = { { 1000000000, 250000 }, { 1100000000, 750000 } };
   ASSERT_EQ(0, utimes(f.c_str(), tv));
   ASSERT_TRUE(File_GetTimes(f.c_str(), &c, &a, &w, &ch));
   // The creation time is reported as -1 even on success here, so callers must be ready for that
   // value.
   EXPECT_EQ(-1, c);
   /* 100 ns units since 1601. */
   const int64_t epoch = 116444736000000000LL;
   // Seconds scale by 10,000,000 and microseconds by 10: 250000 us becomes 2500000 units on top of
   // the epoch offset.
   EXPECT_EQ(epoch + 1000000000LL * 10000000 + 2500000, a);
   EXPECT_EQ(epoch + 1100000000LL * 10000000 + 7500000, w);

   /* Zero keeps the whole seconds and drops the fractions. */
   ASSERT_TRUE(File_SetTimes(f.c_str(), 0, 0, 0, 0));
   struct stat st;
   stat(f.c_str(), &st);
   EXPECT_EQ(1000000000, st.st_atim.tv_sec);
   EXPECT_EQ(0, st.st_atim.tv_nsec);
   EXPECT_EQ(1100000000, st.st_mtim.tv_sec);
   EXPECT_EQ(0, st.st_mtim.tv_nsec);

   // Only the third time is given. It is 1200000000 s past the Unix epoch in 100 ns units, and
   // File_GetModTime returns it in plain Unix seconds.
   ASSERT_TRUE(File_SetTimes(f.c_str(), -1, -1, epoch + 1200000000LL * 10000000, -1));
   EXPECT_EQ(1200000000, File_GetModTime(f.c_str()));
   char *text = File_GetModTimeString(f.c_str());
   ASSERT_NE(nullptr, text);
   EXPECT_EQ(nullptr, strchr(text, '\n'));
   free(text);
}

TEST_F(FileMetaTest, PermissionsAndTraversable)
{
   std::string d = dir.Join("d");
   ASSERT_EQ(0, mkdir(d.c_str(), 0755));
   // A directory without execute bits cannot be entered. Making it traversable adds them for
   // everyone: 0644 | 0111 = 0755.
   chmod(d.c_str(), 0644);
   EXPECT_TRUE(File_MakeTraversable(d.c_str()));
   struct stat st;
   stat(d.c_str(), &st);
   EXPECT_EQ(0755u, st.st_mode & 07777);
   EXPECT_TRUE(File_SetFilePermissions(d.c_str(), 0700));
   stat(d.c_str(), &st);
   EXPECT_EQ(0700u, st.st_mode & 07777);
   EXPECT_FALSE(File_SetFilePermissions(dir.Join("none").c_str(), 0700));
   EXPECT_FALSE(File_MakeTraversable(dir.Join("none").c_str()));
}

TEST_F(FileMetaTest, SizesOfFilesAndTrees)
{
   ASSERT_EQ(0, mkdir(dir.Join("t").c_str(), 0755));
   ASSERT_EQ(0, mkdir(dir.Join("t/sub").c_str(), 0755));
   filetest::Spit(dir.Join("t/a"), std::string(100, 'a'));
   filetest::Spit(dir.Join("t/sub/b"), std::string(23, 'b'));
   EXPECT_EQ(100, File_GetSize(dir.Join("t/a").c_str()));
   EXPECT_EQ(100, File_GetSizeByPath(dir.Join("t/a").c_str()));
   EXPECT_EQ(-1, File_GetSize(dir.Join("none").c_str()));
   EXPECT_EQ(-1, File_GetSize(NULL));
   // The tree total is 100 + 23 = 123 bytes of file contents; the directories' own sizes are not
   // counted.
   EXPECT_EQ(123, File_GetSizeEx(dir.Join("t").c_str()));
   uint64_t size = 0, alloc = 0;
   EXPECT_EQ(FILEIO_SUCCESS, File_GetAllocSize(dir.Join("t/a").c_str(), &size, &alloc));
   // alloc is left unchecked because the space a file occupies depends on the file system.
   EXPECT_EQ(100u, size);
   EXPECT_EQ(FILEIO_FILE_NOT_FOUND, File_GetAllocSize(dir.Join("none").c_str(), &size, &alloc));
}

TEST_F(FileMetaTest, FreeSpaceAscendsUnlessTold)
{
   std::string missing = dir.Join("not/yet");
   int64_t here = File_GetFreeSpace(dir.Path().c_str(), false);
   EXPECT_GT(here, 0);
   // Neither component of not/yet exists, so the call climbs to the nearest existing ancestor.
   // Passing true forbids the climb and gives -1.
   EXPECT_GT(File_GetFreeSpace(missing.c_str(), false), 0);
   EXPECT_EQ(-1, File_GetFreeSpace(missing.c_str(), true));
   EXPECT_GE(File_GetCapacity(missing.c_str()), here);
   char *dev = File_GetBlockDevice(dir.Path().c_str());
   EXPECT_NE(nullptr, dev);
   free(dev);
}

TEST_F(FileMetaTest, FileSizeProbes)
{
   EXPECT_TRUE(File_SupportsFileSize(dir.Join("no/such/path").c_str(), 1ull << 30));
   // One byte above 2^46 (0x400000000000), the ceiling that the maximum found below may not exceed
   // either.
   EXPECT_FALSE(File_SupportsFileSize(dir.Path().c_str(), 0x400000000001ull));
   EXPECT_TRUE(File_SupportsLargeFiles(dir.Path().c_str()));

   uint64_t max = 0;
   EXPECT_FALSE(File_GetMaxFileSize(dir.Path().c_str(), NULL));
   ASSERT_TRUE(File_GetMaxFileSize(dir.Path().c_str(), &max));
   // The true limit varies by file system, so only a range is checked: 2^40 to 2^46 bytes.
   EXPECT_GE(max, 1ull << 40);
   EXPECT_LE(max, 0x400000000000ull);
   /* The probe file is gone again. */
   EXPECT_EQ(0, File_ListDirectory(dir.Path().c_str(), NULL));

   std::string f = dir.Join("f");
   filetest::Spit(f, "x");
   uint64_t maxOnFile = 0;
   // Given a file instead of a directory, the answer must be the same, as both lie on one file
   // system.
   ASSERT_TRUE(File_GetMaxFileSize(f.c_str(), &maxOnFile));
   EXPECT_EQ(max, maxOnFile);
}

TEST_F(FileMetaTest, ListingsCollapseUnconvertibleNames)
{
   EXPECT_EQ(0, File_ListDirectory(dir.Path().c_str(), NULL));
   // A junk non-null pointer shows that an empty listing stores NULL instead of leaving the
   // argument untouched.
   char **names = (char **)1;
   EXPECT_EQ(0, File_ListDirectory(dir.Path().c_str(), &names));
   EXPECT_EQ(nullptr, names);

   filetest::Spit(dir.Join("plain\xc3\xa9"), "");
   // The literal is split because a hex escape takes every hex digit that follows, so \xff1 would
   // be read as one escape.
   filetest::Spit(dir.Join("bad\xff" "1"), "");
   filetest::Spit(dir.Join("bad\xfe" "2"), "");
   // Three files give two names: both invalid UTF-8 names turn into the same placeholder, three
   // U+FFFD characters, which is listed once.
   ASSERT_EQ(2, File_ListDirectory(dir.Path().c_str(), &names));
   std::vector<std::string> got;
   for (int i = 0; i < 2; i++) {
      got.push_back(names[i]);
      free(names[i]);
   }
   // The caller owns each string and the array that holds them.
   free(names);
   std::sort(got.begin(), got.end());
   EXPECT_EQ("plain\xc3\xa9", got[0]);
   EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", got[1]);
   EXPECT_EQ(-1, File_ListDirectory(dir.Join("none").c_str(), &names));
}

/* A walk hands out each new name once, never "." or "..". */
TEST_F(FileMetaTest, WalkHandsOutEachNameOnce)
{
   errno = 0;
   EXPECT_EQ(nullptr, File_WalkDirectoryStart(dir.Join("none").c_str()));
   EXPECT_EQ(ENOENT, errno);
   // Ending a walk that never started must be harmless.
   File_WalkDirectoryEnd(NULL);

   filetest::Spit(dir.Join("a"), "");
   ASSERT_EQ(0, mkdir(dir.Join("sub").c_str(), 0755));
   filetest::Spit(dir.Join("bad\xff" "1"), "");
   filetest::Spit(dir.Join("bad\xfe" "2"), "");
   WalkDirContext walk = File_WalkDirectoryStart(dir.Path().c_str());
   ASSERT_NE(nullptr, walk);
   std::vector<std::string> got;
   char *name = NULL;
   while (File_WalkDirectoryNext(walk, &name)) {
      got.push_back(name);
      free(name);
   }
   EXPECT_EQ(0, errno); /* the end of the stream, not an error */
   // A finished walk keeps returning false, and the name pointer may then be NULL.
   EXPECT_FALSE(File_WalkDirectoryNext(walk, NULL));
   File_WalkDirectoryEnd(walk);
   std::sort(got.begin(), got.end());
   // Four entries on disk yield three names, since both unconvertible ones share a placeholder.
   EXPECT_EQ((std::vector<std::string>{ "a", "sub", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" }),
             got);
}

/* Root may create anywhere; the non-root owner of a 0500 directory may not. */
TEST_F(FileMetaTest, WritableDirForRootAndOwner)
{
   std::string d = dir.Join("ro");
   ASSERT_EQ(0, mkdir(d.c_str(), 0500));
   ASSERT_EQ(0, chown(d.c_str(), 65534, 65534));
   chmod(dir.Path().c_str(), 0755);
   if (geteuid() == 0) {
      // Root bypasses the permission bits, so 0500 does not stop it.
      EXPECT_TRUE(File_IsWritableDir(d.c_str()));
      std::string why;
      bool ok = filetest::RunInChild([&](std::string *msg) {
         if (setgid(65534) != 0 || setuid(65534) != 0) {
            *msg = "setuid";
            return false;
         }
         // The owner lacks write permission under 0500 and gains it with 0700, so a good run gives
         // false then true, and the message 01.
         bool before = File_IsWritableDir(d.c_str());
         chmod(d.c_str(), 0700);
         bool after = File_IsWritableDir(d.c_str());
         *msg = std::to_string(before) + std::to_string(after);
         return !before && after;
      }, &why);
      EXPECT_TRUE(ok) << why;
   }
   EXPECT_FALSE(File_IsWritableDir(dir.Join("none").c_str()));
}

} // namespace
