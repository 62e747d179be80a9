/*
 * filePathTest.cpp --
 *
 *    Path arithmetic and the single-file operations: split, join, strip,
 *    absolute paths, search paths, extensions, deleting through links,
 *    directories and replacing.
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "file.h"
#include "fileTestHelper.h"
#include "msg.h"
#include "testSupport.h"

namespace {

using nvltest::Take;

// Checks the path functions on plain strings first, mostly from tables of inputs and expected
// results, and then the operations that change real files in a temporary directory. Most returned
// strings go through Take, which yields a comparable text and shows a null result as "<NULL>".
// Tests that change process-wide state, such as the working directory or the umask, put it back
// themselves, except where a child process bears the change. Expected message texts are gathered
// after clearing the pending messages, so each check sees only what the tested call posted.
TEST(FilePath, SplitPath)
{
   // The slashes at the split point belong to neither half, so a//b gives a and b, and a file
   // directly under the root gets an empty directory. A trailing slash leaves the base empty.
   struct Case {
      const char *path, *dir, *base;
   } cases[] = {
      { "name", "", "name" },
      { "/name", "", "name" },
      { "//name", "", "name" },
      { "a//b", "a", "b" },
      { "a/b/", "a/b", "" },
      { "/usr/lib/x.so", "/usr/lib", "x.so" },
   };
   for (const Case &c : cases) {
      char *dir, *base;
      File_SplitPath(c.path, &dir, &base);
      EXPECT_EQ(c.dir, Take(dir)) << c.path;
      EXPECT_EQ(c.base, Take(base)) << c.path;
   }
   char *vol, *dir, *base;
   File_SplitPathParts("/a/b", &vol, &dir, &base);
   EXPECT_EQ("", Take(vol));
   // Unlike File_SplitPath, this form keeps the trailing slash on the directory; the volume is
   // empty for this path.
   EXPECT_EQ("/a/", Take(dir));
   EXPECT_EQ("b", Take(base));
}

TEST(FilePath, StripAndJoin)
{
   // The root strips down to an empty string, which is why joining an empty directory with x gives
   // /x below and not a relative x.
   struct Case {
      const char *in, *out;
   } strip[] = {
      { "/a/b///", "/a/b" }, { "/", "" }, { "a/", "a" }, { "/a", "/a" },
      { "plain", "plain" },
   };
   for (const Case &c : strip) {
      EXPECT_EQ(c.out, Take(File_StripSlashes(c.in))) << c.in;
   }
   // Exactly one slash ends up between the parts, whether both sides bring one or neither does.
   struct Join {
      const char *dir, *name, *out;
   } joins[] = {
      { "/usr/", "/lib", "/usr/lib" }, { "", "x", "/x" }, { "/", "x", "/x" },
      { "a", "b", "a/b" },
   };
   for (const Join &j : joins) {
      EXPECT_EQ(j.out, Take(File_JoinPath(j.dir, j.name))) << j.dir << "+" << j.name;
   }
   EXPECT_TRUE(File_IsFullPath("/x"));
   EXPECT_FALSE(File_IsFullPath("x"));
   EXPECT_FALSE(File_IsFullPath(NULL));
}

TEST(FilePath, FullPathResolvesExistingPartOnly)
{
   nvltest::TempDir dir;
   char *real = realpath(dir.Path().c_str(), NULL);
   std::string base = real;
   free(real);
   ASSERT_EQ(0, symlink(base.c_str(), dir.Join("link").c_str()));

   // Only the existing prefix, here the link, is resolved. The rest is appended as written, so
   // even the "." component survives.
   EXPECT_EQ(base + "/missing/./deeper",
             Take(File_FullPath((dir.Join("link") + "/missing/./deeper").c_str())));
   EXPECT_EQ(base, Take(File_FullPath((dir.Join("link") + "/").c_str())));

   /* Whether the second path, made absolute, starts with the first: bytes only. */
   EXPECT_TRUE(File_FullPathHasPrefix(base.c_str(), (base + "/sub/x").c_str()));
   EXPECT_TRUE(File_FullPathHasPrefix(dir.Join("link").c_str(), (base + "/x").c_str()));
   // No component boundary is required: /ab counts as a prefix of /abc.
   EXPECT_TRUE(File_FullPathHasPrefix((base + "/ab").c_str(), (base + "/abc").c_str()));
   EXPECT_FALSE(File_FullPathHasPrefix((base + "/sub").c_str(), base.c_str()));

   char *saved = getcwd(NULL, 0);
   ASSERT_EQ(0, chdir(dir.Path().c_str()));
   EXPECT_EQ(base + "/rel", Take(File_FullPath("rel")));
   // NULL and the empty string both stand for the current directory.
   EXPECT_EQ(base, Take(File_FullPath(NULL)));
   EXPECT_EQ(base, Take(File_FullPath("")));
   ASSERT_EQ(0, chdir(saved));
   free(saved);
}

TEST(FilePath, CwdOfDeletedDirectoryPostsOneMessage)
{
   std::string why;
   // Runs in a child because the process ends up in a directory that no longer exists.
   bool ok = filetest::RunInChild([](std::string *msg) {
      char tmpl[] = "/tmp/nvlcwdXXXXXX";
      char *d = mkdtemp(tmpl);
      // The order matters: the process must be inside the directory before it is removed, so that
      // its working directory has no path left.
      if (d == NULL || chdir(d) != 0 || rmdir(d) != 0) {
         *msg = "setup";
         return false;
      }
      // Drops earlier messages so that only those from File_Cwd are counted.
      Msg_Reset(false);
      char *cwd = File_Cwd(NULL);
      std::string text = filetest::TakeMessages();
      *msg = text;
      // Messages are joined with a "|" after each one, so the first "|" sitting at the very end
      // means exactly one message was posted.
      return cwd == NULL &&
             text.find("Unable to retrieve the current working directory") !=
                std::string::npos &&
             text.find('|') == text.size() - 1;
   }, &why);
   EXPECT_TRUE(ok) << why;
}

TEST(FilePath, SearchPathAndPrepend)
{
   nvltest::TempDir dir;
   ASSERT_EQ(0, mkdir(dir.Join("a").c_str(), 0755));
   ASSERT_EQ(0, mkdir(dir.Join("b").c_str(), 0755));
   ASSERT_EQ(0, mkdir(dir.Join("b/sub").c_str(), 0755));
   filetest::Spit(dir.Join("b/tool"), "x");
   filetest::Spit(dir.Join("b/sub/x"), "x");
   char *real = realpath(dir.Path().c_str(), NULL);
   std::string base = real;
   free(real);

   char *result = NULL;
   // Relative entries are taken from the given base. Directory a lacks the file and the empty
   // entry does not end the search, so b/tool is found.
   EXPECT_TRUE(File_FindFileInSearchPath("tool", "a;;b", base.c_str(), &result));
   EXPECT_EQ(base + "/b/tool", Take(result));
   // An absolute entry does not depend on the base directory, and the result pointer may be NULL
   // when only the answer matters.
   EXPECT_TRUE(File_FindFileInSearchPath("tool", (base + "/b").c_str(), "/nonexistent", NULL));
   EXPECT_FALSE(File_FindFileInSearchPath("tool", "a", base.c_str(), &result));
   /* A name with a directory part is not searched for. */
   EXPECT_FALSE(File_FindFileInSearchPath("sub/x", "b", base.c_str(), &result));

   // An element already in the list moves to the front instead of appearing twice.
   EXPECT_EQ("x;a;b;c", Take(File_PrependToPath("a;x;b;c", "x")));
   // Elements are compared whole, so xx stays when x is moved.
   EXPECT_EQ("x;a;xx", Take(File_PrependToPath("a;xx;x", "x")));
}

TEST(FilePath, Extensions)
{
   // The dot in dir.v belongs to a directory and is not taken for an extension.
   EXPECT_EQ("dir.v/file.new", Take(File_ReplaceExtension("dir.v/file", ".new", 0)));
   EXPECT_EQ("x.new", Take(File_ReplaceExtension("x.cfg", ".new", 0)));
   // With a count above 0, only the listed extensions are replaced. .cfg is not listed here, so
   // .new is appended; with 0, whatever extension is there goes.
   EXPECT_EQ("x.cfg.new", Take(File_ReplaceExtension("x.cfg", ".new", 1, ".txt")));
   EXPECT_EQ("x.new", Take(File_ReplaceExtension("x.txt", ".new", 2, ".cfg", ".txt")));
   EXPECT_EQ("a.b/c", Take(File_RemoveExtension("a.b/c")));
   // Only the last extension is removed, so c.d.e becomes c.d.
   EXPECT_EQ("a.b/c.d", Take(File_RemoveExtension("a.b/c.d.e")));
}

TEST(FilePath, MapPathPrefix)
{
   // Trailing slashes on either side of the mapping are ignored, so /old/ also matches plain /old
   // and /new// yields /new.
   const char *olds[] = { "/old/", "/other" };
   const char *news[] = { "/new//", "/o2" };
   EXPECT_EQ("/new/x/y", Take(File_MapPathPrefix("/old/x/y", olds, news, 2)));
   EXPECT_EQ("/new", Take(File_MapPathPrefix("/old", olds, news, 2)));
   // The prefix must end at a component boundary: /older does not lie under /old, and an unmapped
   // path gives null.
   EXPECT_EQ("<NULL>", Take(File_MapPathPrefix("/older/x", olds, news, 2)));
}

// gtest constructs a new fixture for each test, so each one starts with its own empty directory.
class FileOpsTest : public ::testing::Test {
protected:
   nvltest::TempDir dir;
};

TEST_F(FileOpsTest, UnlinkThroughLinks)
{
   std::string target = dir.Join("target");
   std::string link = dir.Join("link");
   filetest::Spit(target, "x");
   ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));

   /* A link to an existing file: the file goes, the link stays. */
   EXPECT_EQ(0, File_Unlink(link.c_str()));
   EXPECT_FALSE(File_Exists(target.c_str()));
   EXPECT_TRUE(File_IsSymLink(link.c_str()));
   /* Now dangling: the link itself goes. */
   EXPECT_EQ(0, File_Unlink(link.c_str()));
   EXPECT_FALSE(File_IsSymLink(link.c_str()));

   EXPECT_EQ(ENOENT, File_Unlink(target.c_str()));
   // The error comes back as the return value and also stays in errno.
   EXPECT_EQ(ENOENT, errno);
   // A missing file counts as success here, while File_DeleteFile just below reports it as -1.
   EXPECT_EQ(0, File_UnlinkIfExists(target.c_str()));
   EXPECT_EQ(-1, File_DeleteFile(target.c_str()));
   EXPECT_EQ(EFAULT, File_Unlink(NULL));

   /* The no-follow form removes the link and never the target. */
   filetest::Spit(target, "x");
   ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
   EXPECT_EQ(0, File_UnlinkNoFollow(link.c_str()));
   EXPECT_TRUE(File_Exists(target.c_str()));
}

TEST_F(FileOpsTest, TypeTests)
{
   std::string file = dir.Join("f");
   filetest::Spit(file, "x");
   // The link points at the directory that contains it, so dl/f and f name the same file by
   // different paths.
   ASSERT_EQ(0, symlink(dir.Path().c_str(), dir.Join("dl").c_str()));
   ASSERT_EQ(0, mkdir(dir.Join("sub").c_str(), 0755));

   EXPECT_TRUE(File_IsFile(file.c_str()));
   EXPECT_FALSE(File_IsDirectory(file.c_str()));
   EXPECT_TRUE(File_IsDirectory(dir.Join("dl").c_str()));
   EXPECT_TRUE(File_IsSymLink(dir.Join("dl").c_str()));
   EXPECT_TRUE(File_IsCharDevice("/dev/null"));
   EXPECT_TRUE(File_ContainsSymLink((dir.Join("dl") + "/f").c_str()));
   EXPECT_FALSE(File_ContainsSymLink(file.c_str()));
   EXPECT_TRUE(File_IsEmptyDirectory(dir.Join("sub").c_str()));
   EXPECT_FALSE(File_IsEmptyDirectory(dir.Path().c_str()));
   EXPECT_TRUE(File_IsSameFile(file.c_str(), (dir.Join("dl") + "/f").c_str()));
   EXPECT_FALSE(File_IsSameFile(file.c_str(), dir.Join("sub").c_str()));
   int mode = 0;
   EXPECT_TRUE(File_GetFilePermissions(dir.Join("sub").c_str(), &mode));
   // The mode carries the file type bits as well as the permissions.
   EXPECT_TRUE(S_ISDIR(mode));

   filetest::Spit(dir.Join("sub/a.sf"), "");
   EXPECT_TRUE(File_AllEntriesHaveSfSuffix(dir.Join("sub").c_str()));
   // The suffix test is case-sensitive, so a single .SF entry is enough to fail the whole
   // directory.
   filetest::Spit(dir.Join("sub/b.SF"), "");
   EXPECT_FALSE(File_AllEntriesHaveSfSuffix(dir.Join("sub").c_str()));

   EXPECT_FALSE(File_IsRemote(dir.Path().c_str()));
   // A path that cannot be examined is reported as remote, so true does not prove that a network
   // file system is in use.
   EXPECT_TRUE(File_IsRemote(dir.Join("does/not/exist").c_str()));

   EXPECT_EQ(dir.Path(), Take(File_ResolveLink(dir.Join("dl").c_str(), false)));
   // A path that is not a link comes back unchanged; a missing one gives null.
   EXPECT_EQ(file, Take(File_ResolveLink(file.c_str(), false)));
   EXPECT_EQ("<NULL>", Take(File_ResolveLink(dir.Join("nope").c_str(), false)));
}

TEST_F(FileOpsTest, Directories)
{
   std::string file = dir.Join("file");
   filetest::Spit(file, "x");
   std::string sub = dir.Join("sub");

   EXPECT_TRUE(File_CreateDirectory(sub.c_str()));
   EXPECT_FALSE(File_CreateDirectory(sub.c_str()));
   // Ensuring accepts an existing directory where creating refuses it, but a regular file in the
   // way still fails with ENOTDIR.
   EXPECT_TRUE(File_EnsureDirectory(sub.c_str()));
   errno = 0;
   EXPECT_FALSE(File_EnsureDirectory(file.c_str()));
   EXPECT_EQ(ENOTDIR, errno);
   EXPECT_TRUE(File_DeleteEmptyDirectory(sub.c_str()));
   EXPECT_FALSE(File_DeleteEmptyDirectory(sub.c_str()));

   /* The Ex forms take the mode, narrowed by the umask as mkdir(2) does. */
   mode_t oldMask = umask(022);
   std::string modeDir = dir.Join("m"), ensured = dir.Join("e");
   EXPECT_TRUE(File_CreateDirectoryEx(modeDir.c_str(), 0750));
   EXPECT_TRUE(File_EnsureDirectoryEx(ensured.c_str(), 0777));
   EXPECT_TRUE(File_EnsureDirectoryEx(ensured.c_str(), 0700)); /* exists: kept */
   umask(oldMask);
   struct stat st;
   ASSERT_EQ(0, stat(modeDir.c_str(), &st));
   EXPECT_EQ(0750u, st.st_mode & 07777);
   ASSERT_EQ(0, stat(ensured.c_str(), &st));
   // 0777 narrowed by 022 is 0755, and the second call with 0700 did not change the existing
   // directory.
   EXPECT_EQ(0755u, st.st_mode & 07777);

   /* Renames hand back the errno value and leave errno set. */
   std::string moved = dir.Join("moved");
   EXPECT_EQ(0, File_Rename(file.c_str(), moved.c_str()));
   EXPECT_FALSE(File_Exists(file.c_str()));
   EXPECT_EQ("x", filetest::Slurp(moved));
   errno = 0;
   EXPECT_EQ(ENOENT, File_Rename(file.c_str(), moved.c_str()));
   EXPECT_EQ(ENOENT, errno);
   ASSERT_TRUE(File_CreateDirectory(sub.c_str()));
   filetest::Spit(sub + "/inside", "y");
   // A file cannot replace a directory, and the failed rename must leave the source intact.
   EXPECT_EQ(EISDIR, File_Rename(moved.c_str(), sub.c_str()));
   EXPECT_EQ("x", filetest::Slurp(moved));
   EXPECT_FALSE(File_DeleteEmptyDirectory(sub.c_str())); /* not empty */
   EXPECT_TRUE(File_IsDirectory(sub.c_str()));
   // Moved back because the last check below needs a regular file at this path.
   ASSERT_EQ(0, File_Rename(moved.c_str(), file.c_str()));

   /* Expansion plus a trailing slash removed; needs a writable directory. */
   EXPECT_EQ(dir.Path(), Take(File_ExpandAndCheckDir((dir.Path() + "/").c_str())));
   EXPECT_EQ("<NULL>", Take(File_ExpandAndCheckDir(file.c_str())));
}

TEST_F(FileOpsTest, ReplaceFileKeepsOldModeAndReportsFailures)
{
   std::string oldFile = dir.Join("old"), newFile = dir.Join("new");
   filetest::Spit(oldFile, "old");
   filetest::Spit(newFile, "new");
   // 0604 is an unlikely default, so finding it afterwards shows that the mode was carried over
   // from the old file.
   chmod(oldFile.c_str(), 0604);

   // The first argument is the file being replaced: it ends up with the new contents under its
   // former mode.
   EXPECT_TRUE(File_ReplaceFile(oldFile.c_str(), newFile.c_str()));
   EXPECT_EQ("new", filetest::Slurp(oldFile));
   struct stat st;
   stat(oldFile.c_str(), &st);
   EXPECT_EQ(0604u, st.st_mode & 0777);

   Msg_Reset(false);
   EXPECT_FALSE(File_ReplaceFile(oldFile.c_str(), dir.Join("absent").c_str()));
   std::string msgs = filetest::TakeMessages();
   // With no replacement file, the call already fails at copying the permissions onto it, and that
   // is the message posted.
   EXPECT_NE(std::string::npos, msgs.find("Failed to duplicate file permissions")) << msgs;
   errno = 0;
   EXPECT_FALSE(File_ReplaceFile(NULL, newFile.c_str()));
   EXPECT_EQ(EFAULT, errno);
}

} // namespace
