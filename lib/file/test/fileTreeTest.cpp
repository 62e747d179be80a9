/*
 * fileTreeTest.cpp --
 *
 *    Copying files and trees, moving, deleting trees, creating directory
 *    hierarchies and rotating files into backups.
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file.h"
#include "fileIO.h"
#include "fileTestHelper.h"
#include "msg.h"
#include "testSupport.h"

namespace {

// Fixture for cases that work in a temporary directory of their own. SetUp drops pending messages,
// because TakeMessages reads a list that outlives a test: text left by an earlier one would
// otherwise be found in the next.
class FileTreeTest : public ::testing::Test {
protected:
   nvltest::TempDir dir;
   void SetUp() override { Msg_Reset(false); }

   std::vector<std::string> Names(const std::string &d)
   {
      return filetest::ListSorted(d);
   }
};

TEST_F(FileTreeTest, CopyRefusesToOverwriteWithoutLeave)
{
   std::string src = dir.Join("src"), dst = dir.Join("dst");
   filetest::Spit(src, "fresh");
   filetest::Spit(dst, "precious");

   // The last argument permits overwriting. Without it the copy must fail, explain why in the
   // message list and leave the old content of dst alone; with it the same call replaces that
   // content.
   EXPECT_FALSE(File_Copy(src.c_str(), dst.c_str(), false));
   std::string msgs = filetest::TakeMessages();
   EXPECT_NE(std::string::npos, msgs.find("Unable to create a new")) << msgs;
   EXPECT_NE(std::string::npos, msgs.find("The file already exists")) << msgs;
   EXPECT_EQ("precious", filetest::Slurp(dst));

   EXPECT_TRUE(File_Copy(src.c_str(), dst.c_str(), true));
   EXPECT_EQ("fresh", filetest::Slurp(dst));
   EXPECT_EQ("", filetest::TakeMessages());

   EXPECT_FALSE(File_Copy(dir.Join("none").c_str(), dst.c_str(), true));
   msgs = filetest::TakeMessages();
   EXPECT_NE(std::string::npos, msgs.find("for read access")) << msgs;
}

TEST_F(FileTreeTest, CopyLargerThanOneStep)
{
   std::string src = dir.Join("big"), dst = dir.Join("copy");
   // 30000 letters with a period of 23. Since 23 does not divide a power of two, a lost, repeated
   // or swapped block shifts the letters: 4096 leaves a remainder of 2, so the text would jump by
   // two letters.
   std::string data;
   for (int i = 0; i < 30000; i++) {
      data += (char)('a' + i % 23);
   }
   filetest::Spit(src, data);
   bool byRename = true;
   ASSERT_TRUE(File_Copy(src.c_str(), dst.c_str(), false));
   EXPECT_EQ(data, filetest::Slurp(dst));
   ASSERT_TRUE(File_Move(dst.c_str(), dir.Join("moved").c_str(), &byRename));
   EXPECT_TRUE(byRename);
   EXPECT_FALSE(File_Exists(dst.c_str()));
}

/* A copy that fails part way leaves no destination file behind. */
TEST_F(FileTreeTest, FailedCopyRemovesTheDestination)
{
   std::string src = dir.Join("src"), dst = dir.Join("dst");
   filetest::Spit(src, "data");
   FileIODescriptor in;
   FileIO_Invalidate(&in);
   /* Reading a write-only descriptor fails on the first step. */
   ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&in, src.c_str(), FILEIO_OPEN_ACCESS_WRITE,
                                         FILEIO_OPEN));
   EXPECT_FALSE(File_CopyFromFdToName(in, dst.c_str(), true));
   std::string msgs = filetest::TakeMessages();
   EXPECT_NE(std::string::npos, msgs.find("Read error: Error.")) << msgs;
   EXPECT_FALSE(File_Exists(dst.c_str()));
   FileIO_Close(&in);

   /* Descriptor to descriptor: the rest of the source from its position. */
   ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&in, src.c_str(), FILEIO_OPEN_ACCESS_READ,
                                         FILEIO_OPEN));
   // From offset 2 of "data" only "ta" is left to copy. Both descriptors remain the test's to
   // close.
   FileIO_Seek(&in, 2, FILEIO_SEEK_BEGIN);
   FileIODescriptor out;
   FileIO_Invalidate(&out);
   ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&out, dst.c_str(), FILEIO_OPEN_ACCESS_WRITE,
                                         FILEIO_OPEN_CREATE_SAFE));
   EXPECT_TRUE(File_CopyFromFdToFd(in, out));
   FileIO_Close(&in);
   FileIO_Close(&out);
   EXPECT_EQ("ta", filetest::Slurp(dst));
}

TEST_F(FileTreeTest, CopyTreeRecreatesLinksWhenNotFollowing)
{
   std::string src = dir.Join("s"), dst = dir.Join("d");
   ASSERT_EQ(0, mkdir(src.c_str(), 0755));
   ASSERT_EQ(0, mkdir((src + "/sub").c_str(), 0755));
   ASSERT_EQ(0, mkdir(dst.c_str(), 0755));
   filetest::Spit(src + "/sub/file", "data");
   // One link resolves inside the tree and one points to nothing. Both are relative, and the copy
   // has to hold the same link text; following the dangling one could not work at all.
   ASSERT_EQ(0, symlink("sub/file", (src + "/good").c_str()));
   ASSERT_EQ(0, symlink("../nowhere", (src + "/dangling").c_str()));

   ASSERT_TRUE(File_CopyTree(src.c_str(), dst.c_str(), false, false));
   EXPECT_EQ("data", filetest::Slurp(dst + "/sub/file"));
   char buf[64] = {};
   ASSERT_GT(readlink((dst + "/good").c_str(), buf, sizeof buf - 1), 0);
   EXPECT_STREQ("sub/file", buf);
   memset(buf, 0, sizeof buf);
   ASSERT_GT(readlink((dst + "/dangling").c_str(), buf, sizeof buf - 1), 0);
   EXPECT_STREQ("../nowhere", buf);

   EXPECT_FALSE(File_CopyTree(dir.Join("none").c_str(), dst.c_str(), false, false));
   EXPECT_NE(std::string::npos, filetest::TakeMessages().find("is not a directory"));
}

TEST_F(FileTreeTest, MoveTreeWithinFileSystemIsRename)
{
   std::string src = dir.Join("s");
   ASSERT_EQ(0, mkdir(src.c_str(), 0755));
   filetest::Spit(src + "/f", "x");
   bool asMove = false;
   // Both paths are on one file system and the target name is free, so one rename moves the whole
   // tree and asMove turns true.
   ASSERT_TRUE(File_MoveTree(src.c_str(), dir.Join("t").c_str(), false, &asMove));
   EXPECT_TRUE(asMove);
   EXPECT_EQ("x", filetest::Slurp(dir.Join("t/f")));

   /* Into an existing non-empty directory rename fails: copy, then delete. */
   std::string other = dir.Join("o");
   ASSERT_EQ(0, mkdir(other.c_str(), 0755));
   filetest::Spit(other + "/keep", "k");
   ASSERT_TRUE(File_MoveTree(dir.Join("t").c_str(), other.c_str(), false, &asMove));
   EXPECT_FALSE(asMove);
   // The copy merges into the target: "keep" survives beside the new "f", and the source is gone.
   EXPECT_EQ((std::vector<std::string>{ "f", "keep" }), Names(other));
   EXPECT_FALSE(File_Exists(dir.Join("t").c_str()));
}

/*
 * Moving a tree onto a file system too small for it fails before any
 * copying, after the destination was created. The small file system is a
 * 64 KiB tmpfs mounted in a private mount namespace of a child.
 */
TEST_F(FileTreeTest, MoveTreeChecksFreeSpaceFirst)
{
   std::string src = dir.Join("src"), small = dir.Join("small");
   ASSERT_EQ(0, mkdir(src.c_str(), 0755));
   ASSERT_EQ(0, mkdir(small.c_str(), 0755));
   filetest::Spit(src + "/big", std::string(256 * 1024, 'b'));
   std::string why;
   bool ok = filetest::RunInChild([&](std::string *msg) {
      // Marking the mounts private first keeps the tmpfs inside this namespace, where it
      // disappears with the child, so nothing needs unmounting. A refusal is passed back as the
      // text SKIP.
      if (unshare(CLONE_NEWNS) != 0 ||
          mount("none", "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
          mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
         *msg = "SKIP";
         return true;
      }
      // The path does not exist yet, so the device must come from the nearest existing ancestor,
      // here the mount point itself.
      char *dev = File_GetBlockDevice((small + "/not/yet").c_str());
      std::string device = dev == NULL ? "<none>" : dev;
      free(dev);
      std::string dst = small + "/dst";
      Msg_Reset(false);
      bool moved = File_MoveTree(src.c_str(), dst.c_str(), false, NULL);
      std::string msgs = filetest::TakeMessages();
      *msg = device + " " + msgs;
      // The refusal alone is not enough: the destination must exist as an empty directory, and the
      // source file must still have its full 262144 bytes.
      return !moved && device == "tmpfs" &&
             msgs.find("not enough space") != std::string::npos &&
             File_IsEmptyDirectory(dst.c_str()) &&
             File_GetSize((src + "/big").c_str()) == 256 * 1024;
   }, &why);
   if (why == "SKIP") {
      GTEST_SKIP() << "no privilege to mount a small file system";
   }
   EXPECT_TRUE(ok) << why;
}

TEST_F(FileTreeTest, DeleteTrees)
{
   EXPECT_TRUE(File_DeleteDirectoryTree(dir.Join("none").c_str()));
   std::string t = dir.Join("t");
   ASSERT_EQ(0, mkdir(t.c_str(), 0755));
   ASSERT_EQ(0, mkdir((t + "/a").c_str(), 0755));
   filetest::Spit(t + "/a/f", "x");
   std::string outside = dir.Join("outside");
   filetest::Spit(outside, "must stay");
   // The link leads out of the tree. Deleting has to remove the link itself; following it would
   // destroy the file outside.
   ASSERT_EQ(0, symlink(outside.c_str(), (t + "/link").c_str()));

   EXPECT_TRUE(File_DeleteDirectoryContent(t.c_str()));
   EXPECT_TRUE(File_IsDirectory(t.c_str()));
   EXPECT_TRUE(Names(t).empty());
   EXPECT_EQ("must stay", filetest::Slurp(outside));
   EXPECT_TRUE(File_DeleteDirectoryTree(t.c_str()));
   EXPECT_FALSE(File_Exists(t.c_str()));
}

TEST_F(FileTreeTest, CreateHierarchyReportsFirstCreated)
{
   std::string top = dir.Join("a");
   ASSERT_EQ(0, mkdir(top.c_str(), 0755));
   char *first = NULL;
   // "a" exists already, so "a/b" is the topmost directory made and the one reported. A caller can
   // undo the whole creation by removing that one tree.
   ASSERT_TRUE(File_CreateDirectoryHierarchyEx((top + "/b/c").c_str(), 0755, &first));
   EXPECT_STREQ((top + "/b").c_str(), first);
   free(first);
   EXPECT_TRUE(File_IsDirectory((top + "/b/c").c_str()));
   // Now nothing has to be created. The call still succeeds, and first, which held a freed
   // address, must be set to null.
   ASSERT_TRUE(File_CreateDirectoryHierarchy((top + "/b/c").c_str(), &first));
   EXPECT_EQ(nullptr, first);

   filetest::Spit(top + "/file", "x");
   errno = 0;
   // A regular file in the middle of the path cannot be passed through; errno was cleared so that
   // ENOTDIR can only come from this call.
   EXPECT_FALSE(File_CreateDirectoryHierarchy((top + "/file/x").c_str(), NULL));
   EXPECT_EQ(ENOTDIR, errno);
   EXPECT_TRUE(File_CreateDirectoryHierarchy("", NULL));
}

// One rotation, described by the directory listing before and after it. after has to be in byte
// order because Names returns a sorted list, so "log-07.txt" comes before "log-5.txt".
struct RotateCase {
   const char *name;
   const char *file;                  /* relative to the case directory */
   std::vector<std::string> before;   /* files present, besides the file */
   int keep;
   bool renumber;
   std::vector<std::string> after;    /* all files afterwards */
   const char *newName;               /* relative, or NULL */
};

void
PrintTo(const RotateCase &c, std::ostream *os)
{
   *os << c.name;
}

class FileRotateTest : public FileTreeTest,
                       public ::testing::WithParamInterface<RotateCase> {};

TEST_P(FileRotateTest, Rotates)
{
   const RotateCase &c = GetParam();
   std::string base = dir.Path();
   ASSERT_EQ(0, mkdir((base + "/d.v").c_str(), 0755));
   std::string file = base + "/" + c.file;
   filetest::Spit(file, "current");
   for (const std::string &b : c.before) {
      // Each old backup contains its own name and the rotated file contains "current", so the
      // content check below can tell the newest backup from a shifted one.
      filetest::Spit(base + "/d.v/" + b, b);
   }
   char *newName = NULL;
   File_Rotate(file.c_str(), c.keep, c.renumber, &newName);

   EXPECT_EQ(c.after, Names(base + "/d.v"));
   if (c.newName == NULL) {
      EXPECT_EQ(nullptr, newName);
   } else {
      ASSERT_NE(nullptr, newName);
      std::string expected = base + "/d.v/" + c.newName;
      // The reported name is compared in resolved form. realpath gives NULL if the expected file
      // is missing, which fails the comparison too.
      char *real = realpath(expected.c_str(), NULL);
      EXPECT_STREQ(real, newName);
      EXPECT_EQ("current", filetest::Slurp(newName));
      free(real);
   }
   free(newName);
}

// Without renumber, 0 is the newest: keeping three moves 0 to 1 and 1 to 2, drops the old 2 and
// puts the file at 0. With renumber the highest number is the newest: after 4 and 5 comes 6, and
// keeping two removes 4, while 07 does not count as a backup. After 4294967295, the largest 32-bit
// value, there is no next number, so 7 becomes 1, the largest becomes 2 and the file 3. Keeping
// zero deletes the file and touches no backup.
INSTANTIATE_TEST_SUITE_P(
   Cases, FileRotateTest,
   ::testing::Values(
      RotateCase{ "RenameKeepThree", "d.v/log.txt",
                  { "log-0.txt", "log-1.txt", "log-2.txt" }, 3, false,
                  { "log-0.txt", "log-1.txt", "log-2.txt" }, "log-0.txt" },
      RotateCase{ "RenameFirstTime", "d.v/log.txt", {}, 3, false,
                  { "log-0.txt" }, "log-0.txt" },
      RotateCase{ "RenameNoExtension", "d.v/name", { "name-0" }, 2, false,
                  { "name-0", "name-1" }, "name-0" },
      RotateCase{ "RenameKeepZeroDeletes", "d.v/log.txt", { "log-0.txt" }, 0,
                  false, { "log-0.txt" }, NULL },
      RotateCase{ "RenumberSkipsLeadingZero", "d.v/log.txt",
                  { "log-4.txt", "log-5.txt", "log-07.txt" }, 2, true,
                  { "log-07.txt", "log-5.txt", "log-6.txt" }, "log-6.txt" },
      RotateCase{ "RenumberFirstTime", "d.v/log.txt", { "log-x.txt" }, 3, true,
                  { "log-1.txt", "log-x.txt" }, "log-1.txt" },
      RotateCase{ "RenumberNoExtension", "d.v/name", { "name-3" }, 5, true,
                  { "name-3", "name-4" }, "name-4" },
      RotateCase{ "RenumberPastLargestCompacts", "d.v/a.log",
                  { "a-7.log", "a-4294967295.log" }, 5, true,
                  { "a-1.log", "a-2.log", "a-3.log" }, "a-3.log" }),
   [](const ::testing::TestParamInfo<RotateCase> &info) {
      return std::string(info.param.name);
   });

/* The "." of d.v must not become the extension. */
TEST_F(FileTreeTest, RotateWithDotOnlyInDirectory)
{
   ASSERT_EQ(0, mkdir(dir.Join("d.v").c_str(), 0755));
   std::string file = dir.Join("d.v/log");
   filetest::Spit(file, "current");
   char *newName = NULL;
   File_Rotate(file.c_str(), 2, false, &newName);
   ASSERT_NE(nullptr, newName);
   // Taking the last dot of the whole path would split it inside "d.v"; the split has to look at
   // the file name only, which has no extension here.
   EXPECT_EQ(dir.Join("d.v/log-0"), newName);
   EXPECT_FALSE(File_Exists(file.c_str()));
   free(newName);
}

} // namespace
