/*
 * fileIOTest.cpp --
 *
 *    FileIO descriptors: open flags and actions, result codes and their
 *    messages, atomic replacement, data operations and the vectored paths.
 */

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file.h"
#include "fileIO.h"
#include "fileInt.h"
#include "fileTestHelper.h"
#include "logLines.h"
#include "preference.h"
#include "preferenceInt.h"
#include "testSupport.h"

namespace {

// Fixture that gives a test a temporary directory and one descriptor. SetUp invalidates the
// descriptor, so TearDown can tell an open one from one that was never opened or was already
// closed, and a test may return early from a failed ASSERT without leaking it. Any further
// descriptor that a test declares must be invalidated and closed by the test itself.
class FileIOTest : public ::testing::Test {
protected:
   nvltest::TempDir dir;
   FileIODescriptor fd;
   void SetUp() override { FileIO_Invalidate(&fd); }
   void TearDown() override
   {
      // Closing an invalid descriptor is an error (see ClosingAClosedDescriptorIsEbadf), hence the
      // check first.
      if (FileIO_IsValid(&fd)) {
         FileIO_Close(&fd);
      }
   }
   // The state of a descriptor that owns nothing: no file number, flags, name or lock. Failed
   // opens and closes are held to it.
   static void ExpectReset(const FileIODescriptor &d)
   {
      EXPECT_EQ(-1, d.fd);
      EXPECT_EQ(0u, d.flags);
      EXPECT_EQ(nullptr, d.name);
      EXPECT_EQ(nullptr, d.lockToken);
   }
};

TEST_F(FileIOTest, MissingPathIsEfaultAndLeavesDescriptorReset)
{
   // Cleared first so that the EFAULT seen below must come from this call and not from an earlier
   // one.
   errno = 0;
   EXPECT_EQ(FILEIO_ERROR, FileIO_Open(&fd, NULL, FILEIO_OPEN_ACCESS_READ,
                                       FILEIO_OPEN));
   EXPECT_EQ(EFAULT, errno);
   ExpectReset(fd);
}

TEST_F(FileIOTest, OpenFailuresMapToResultCodes)
{
   std::string existing = dir.Join("existing");
   filetest::Spit(existing, "x");
   // 300 characters in a single path component exceed the usual 255-byte limit, so the kernel
   // refuses the name itself even though the action would create the file.
   std::string longName = dir.Join(std::string(300, 'n'));
   // With mode 0 a plain open for writing would either be refused for permission or, as root,
   // succeed. O_CREAT with O_EXCL reports that the file exists before permissions matter, so the
   // EXIST rows show that O_EXCL was really passed.
   chmod(existing.c_str(), 0);

   struct Case {
      const char *what;
      std::string path;
      uint32_t access;
      FileIOOpenAction action;
      FileIOResult expected;
   } cases[] = {
      { "missing file", dir.Join("missing"), FILEIO_OPEN_ACCESS_READ,
        FILEIO_OPEN, FILEIO_FILE_NOT_FOUND },
      { "createNew on existing", existing, FILEIO_OPEN_ACCESS_WRITE,
        FILEIO_OPEN_CREATE_SAFE, FILEIO_OPEN_ERROR_EXIST },
      { "name too long", longName, FILEIO_OPEN_ACCESS_READ,
        FILEIO_OPEN_CREATE, FILEIO_FILE_NAME_TOO_LONG },
      { "exclusive read and write add O_EXCL", existing,
        FILEIO_OPEN_ACCESS_WRITE | FILEIO_OPEN_EXCLUSIVE_READ |
           FILEIO_OPEN_EXCLUSIVE_WRITE,
        FILEIO_OPEN_CREATE, FILEIO_OPEN_ERROR_EXIST },
      { "mandatory lock with the lock flag", dir.Join("m"),
        FILEIO_OPEN_ACCESS_WRITE | FILEIO_OPEN_LOCKED |
           FILEIO_OPEN_LOCK_MANDATORY,
        FILEIO_OPEN_CREATE, FILEIO_LOCK_FAILED },
   };
   // The rows share one descriptor with no close in between, which works only because a failed
   // open leaves it reset.
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(c.expected, FileIO_Create(&fd, c.path.c_str(), c.access,
                                          c.action, 0644));
      ExpectReset(fd);
   }
   chmod(existing.c_str(), 0644);
}

TEST_F(FileIOTest, FlagsReachOpen)
{
   std::string path = dir.Join("f");

   // The bits are checked on the kernel's descriptor with fcntl, not on the flags that FileIO
   // stores, so this covers the translation into open(2) flags.
   ASSERT_EQ(FILEIO_SUCCESS,
             FileIO_Open(&fd, path.c_str(),
                         FILEIO_OPEN_ACCESS_WRITE | FILEIO_OPEN_SYNC |
                            FILEIO_OPEN_APPEND | FILEIO_OPEN_CLOSE_ON_EXEC,
                         FILEIO_OPEN_CREATE));
   int fl = fcntl(fd.fd, F_GETFL);
   // The access mode is a small number inside a mask, not a set of bits, and O_RDONLY is 0. It has
   // to be masked and compared, never tested with a plain AND.
   EXPECT_EQ(O_WRONLY, fl & O_ACCMODE);
   EXPECT_TRUE(fl & O_APPEND);
   EXPECT_TRUE(fl & 0x1000);
   // Close-on-exec belongs to the descriptor rather than to the open file, so it is read with
   // F_GETFD and does not appear in F_GETFL.
   EXPECT_TRUE(fcntl(fd.fd, F_GETFD) & FD_CLOEXEC);
   EXPECT_STREQ(path.c_str(), FileIO_Filename(&fd));
   // The same descriptor is opened again below, so the first file must be closed here or its file
   // number would leak.
   FileIO_Close(&fd);

   /* Exclusive read alone adds nothing; a mandatory bit without lock neither. */
   EXPECT_EQ(FILEIO_SUCCESS,
             FileIO_Open(&fd, path.c_str(),
                         FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_EXCLUSIVE_READ |
                            FILEIO_OPEN_LOCK_MANDATORY,
                         FILEIO_OPEN_CREATE));
   EXPECT_EQ(O_RDONLY, fcntl(fd.fd, F_GETFL) & O_ACCMODE);
   // A descriptor opened without locking is marked as lock-unsupported, and the mandatory bit that
   // the caller passed is dropped from the stored flags.
   EXPECT_TRUE(FileIO_GetFlags(&fd) & FILEIO_OPEN_LOCK_UNSUPPORTED);
   EXPECT_FALSE(FileIO_GetFlags(&fd) & FILEIO_OPEN_LOCK_MANDATORY);
}

TEST_F(FileIOTest, DeleteAfterOpenKeepsDescriptorUsable)
{
   std::string path = dir.Join("gone");
   size_t n = 0;
   char buf[5] = {};

   ASSERT_EQ(FILEIO_SUCCESS,
             FileIO_Open(&fd, path.c_str(),
                         FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE |
                            FILEIO_OPEN_DELETE_ASAP,
                         FILEIO_OPEN_CREATE));
   // Only the name is gone. The file itself lives until its last descriptor closes, so the write,
   // seek and read below still work on it.
   EXPECT_FALSE(File_Exists(path.c_str()));
   EXPECT_EQ(FILEIO_SUCCESS, FileIO_Write(&fd, "abcd", 4, &n));
   EXPECT_EQ(0, FileIO_Seek(&fd, 0, FILEIO_SEEK_BEGIN));
   EXPECT_EQ(FILEIO_SUCCESS, FileIO_Read(&fd, buf, 4, &n));
   // The buffer has five zeroed bytes and four are read, which leaves the terminator that the
   // string comparison needs.
   EXPECT_STREQ("abcd", buf);
}

TEST_F(FileIOTest, ClosingAClosedDescriptorIsEbadf)
{
   errno = 0;
   EXPECT_EQ(FILEIO_ERROR, FileIO_Close(&fd));
   EXPECT_EQ(EBADF, errno);
   ExpectReset(fd);
}

TEST_F(FileIOTest, RetryTurnsExistsIntoOpen)
{
   std::string path = dir.Join("r");
   filetest::Spit(path, "keep");
   // FILEIO_OPEN_CREATE_SAFE alone fails on an existing file, as the table in
   // OpenFailuresMapToResultCodes shows. The retry form opens that file instead.
   EXPECT_EQ(FILEIO_SUCCESS,
             FileIO_CreateWithRetry(&fd, path.c_str(), FILEIO_OPEN_ACCESS_READ,
                                    FILEIO_OPEN_CREATE_SAFE, 0600));
   // Four bytes are the length of "keep": the existing file was opened, not truncated or replaced.
   EXPECT_EQ(4, FileIO_GetSize(&fd));
}

TEST(FileIOMessages, TextsAndIds)
{
   // The message form carries an identifier between its marker and the English text. The ErrorText
   // form for the same code is that text without the prefix.
   EXPECT_STREQ("@&!*@*@(msg.fileio.notfound)Could not find the file",
                FileIO_MsgError(FILEIO_FILE_NOT_FOUND));
   EXPECT_STREQ("Could not find the file",
                FileIO_ErrorText(FILEIO_FILE_NOT_FOUND));
   EXPECT_STREQ("There is no space left on the device",
                FileIO_ErrorText(FILEIO_WRITE_ERROR_DQUOT));
   // A number without a message of its own gets a fallback text, whereas FILEIO_ERROR_LAST ends
   // the process. The death test runs that call in a child, and its anchored pattern must match
   // the whole of the child's error output.
   EXPECT_STREQ("Unknown error", FileIO_ErrorText((FileIOResult)13));
   EXPECT_DEATH(FileIO_MsgError(FILEIO_ERROR_LAST),
                "^NOT_IMPLEMENTED lib/file/fileIO:150\n$");
}

TEST_F(FileIOTest, AtomicTempPathIsAbsoluteWithTilde)
{
   char *saved = getcwd(NULL, 0);
   // A relative name is resolved against the current directory, so the test moves into the
   // temporary one. The directory is process-wide state and is put back before the result is
   // compared.
   ASSERT_EQ(0, chdir(dir.Path().c_str()));
   char *temp = FileIO_AtomicTempPath("conf");
   ASSERT_EQ(0, chdir(saved));
   // The expected path is resolved too, since the temporary directory may be reached through
   // symbolic links.
   char *real = realpath(dir.Path().c_str(), NULL);
   EXPECT_EQ(std::string(real) + "/conf~", temp);
   free(real);
   free(temp);
   free(saved);
}

/* The replacement keeps mode and owner; old readers keep the old bytes. */
TEST_F(FileIOTest, AtomicUpdateReplacesContentForNewReadersOnly)
{
   std::string path = dir.Join("target");
   filetest::Spit(path, "old content");
   ASSERT_EQ(0, chmod(path.c_str(), 0640));
   /* As root the target belongs to a second user, whose ownership must carry over. */
   uid_t owner = geteuid() == 0 ? 65534 : geteuid();
   gid_t group = geteuid() == 0 ? 65534 : getegid();
   // Without root the owner and group are the caller's own, so this call changes nothing and is
   // permitted.
   ASSERT_EQ(0, chown(path.c_str(), owner, group));

   // This reader is opened before the replacement and so stays bound to the old file, whatever the
   // name points at later.
   FileIODescriptor reader;
   FileIO_Invalidate(&reader);
   ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&reader, path.c_str(),
                                         FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN));
   ASSERT_EQ(FILEIO_SUCCESS,
             FileIO_Open(&fd, path.c_str(),
                         FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                         FILEIO_OPEN));

   // Under this mask a file created with mode 0640 would end up as 0600. Finding 0640 below shows
   // that the mode is set explicitly and is not just passed at creation.
   mode_t oldMask = umask(077);
   FileIODescriptor temp;
   FileIO_Invalidate(&temp);
   // The temporary takes its path, mode and ownership from the open target, so the target
   // descriptor must be valid and named at this point.
   ASSERT_EQ(FILEIO_SUCCESS, FileIO_AtomicTempFile(&fd, &temp));
   umask(oldMask);
   struct stat st;
   ASSERT_EQ(0, stat((path + "~").c_str(), &st));
   EXPECT_EQ(0640u, st.st_mode & 0777);
   EXPECT_EQ(owner, st.st_uid);
   EXPECT_EQ(group, st.st_gid);

   ASSERT_EQ(FILEIO_SUCCESS, FileIO_Write(&temp, "new", 3, NULL));
   // Success consumes the temporary: its file is renamed over the target and its descriptor is
   // left invalid and nameless. The target descriptor keeps its own name but now refers to the new
   // file.
   ASSERT_TRUE(FileIO_AtomicUpdate(&temp, &fd));
   EXPECT_FALSE(FileIO_IsValid(&temp));
   EXPECT_EQ(nullptr, temp.name);
   EXPECT_STREQ(path.c_str(), FileIO_Filename(&fd));
   EXPECT_FALSE(File_Exists((path + "~").c_str()));

   char buf[32] = {};
   size_t n = 0;
   // The read asks for 31 bytes and the old file has 11, so it ends early. The result is not
   // checked because the text in the zeroed buffer is the evidence.
   FileIO_Read(&reader, buf, sizeof buf - 1, &n);
   EXPECT_STREQ("old content", buf);
   FileIO_Close(&reader);
   EXPECT_EQ("new", filetest::Slurp(path));
   /* The current descriptor now holds the new file. */
   EXPECT_EQ(3, FileIO_GetSize(&fd));
}

TEST_F(FileIOTest, FailedRenameLeavesTargetAndBothDescriptors)
{
   std::string path = dir.Join("t");
   filetest::Spit(path, "original");
   ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&fd, path.c_str(),
                                         FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN));
   FileIODescriptor temp;
   FileIO_Invalidate(&temp);
   ASSERT_EQ(FILEIO_SUCCESS, FileIO_AtomicTempFile(&fd, &temp));
   ASSERT_EQ(FILEIO_SUCCESS, FileIO_Write(&temp, "replacement", 11, NULL));
   /* Pointing the target at a non-empty directory makes rename(2) fail. */
   std::string tempPath = path + "~";
   // The descriptor's name is heap memory that is released with free, so the substitute has to
   // come from strdup. From here on the descriptor still has "t" open but names the directory.
   free(fd.name);
   fd.name = strdup(dir.Path().c_str());

   nvltest::LogLines *log = nvltest::LogLines::Install();
   EXPECT_FALSE(FileIO_AtomicUpdate(&temp, &fd));
   // Saved at once, because the checks and string building that follow may change errno before it
   // is compared with the logged number.
   int err = errno;
   EXPECT_NE(0, err);
   EXPECT_TRUE(log->Has("FileIO_AtomicUpdateEx: rename of '" + std::string(FileIO_Filename(&temp)) + "' to '" +
                        dir.Path() + "' failed " + std::to_string(err) + ".\n"))
      << log->Text();
   Log_Exit();
   EXPECT_TRUE(FileIO_IsValid(&temp));
   EXPECT_TRUE(FileIO_IsValid(&fd));
   // Read through the saved path, since the descriptor's name no longer leads to this file.
   EXPECT_EQ("original", filetest::Slurp(path));
   // After a failed update the caller still owns the temporary, and must close and remove it, or
   // the "~" file stays behind.
   EXPECT_EQ(FILEIO_SUCCESS, FileIO_CloseAndUnlink(&temp));
   EXPECT_FALSE(File_Exists(tempPath.c_str()));
}

/* Cleaning up a temporary removes a link planted in its place, not its target. */
TEST_F(FileIOTest, CloseAndUnlinkDoesNotFollowPlantedLink)
{
   std::string temp = dir.Join("temp~"), victim = dir.Join("victim");
   filetest::Spit(victim, "keep");
   ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&fd, temp.c_str(),
                                         FILEIO_OPEN_ACCESS_WRITE,
                                         FILEIO_OPEN_CREATE_SAFE));
   // The descriptor stays open on the unlinked file while its name is given to a link that points
   // at the victim.
   ASSERT_EQ(0, unlink(temp.c_str()));
   ASSERT_EQ(0, symlink(victim.c_str(), temp.c_str()));
   EXPECT_EQ(FILEIO_SUCCESS, FileIO_CloseAndUnlink(&fd));
   // Had the cleanup followed the link, the victim would be gone. unlink(2) acts on the link
   // itself.
   EXPECT_EQ("keep", filetest::Slurp(victim));
   EXPECT_FALSE(File_IsSymLink(temp.c_str()));
}

TEST_F(FileIOTest, ReadPastEndReportsEofAndBytes)
{
   std::string path = dir.Join("four");
   filetest::Spit(path, "1234");
   ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&fd, path.c_str(),
                                         FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN));
   char buf[10];
   // Starts at a wrong value, so the 4 below must have been stored by the call. A short read
   // reports both EOF and the number of bytes that did arrive.
   size_t n = 99;
   EXPECT_EQ(FILEIO_READ_ERROR_EOF, FileIO_Read(&fd, buf, sizeof buf, &n));
   EXPECT_EQ(4u, n);
}

TEST_F(FileIOTest, PositionalTransfersLeaveThePositionAlone)
{
   std::string path = dir.Join("p");
   ASSERT_EQ(FILEIO_SUCCESS,
             FileIO_Open(&fd, path.c_str(),
                         FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                         FILEIO_OPEN_CREATE));
   ASSERT_EQ(FILEIO_SUCCESS, FileIO_Write(&fd, "0123456789", 10, NULL));
   // Overwrites offsets 3 and 4 while the file position stays at 10, where the sequential write
   // left it.
   EXPECT_EQ(FILEIO_SUCCESS, FileIO_Pwrite(&fd, "ab", 2, 3));
   EXPECT_EQ(FILEIO_SUCCESS, FileIO_Pwrite(&fd, "end", 3, 12)); /* past the end: a hole */
   EXPECT_EQ(10, FileIO_Seek(&fd, 0, FILEIO_SEEK_CURRENT));
   char buf[4] = {};
   // Three bytes from offset 2 are the untouched '2' followed by the new "ab".
   EXPECT_EQ(FILEIO_SUCCESS, FileIO_Pread(&fd, buf, 3, 2));
   EXPECT_STREQ("2ab", buf);
   // The file is 12 + 3 = 15 bytes long, so only two of the four bytes wanted from offset 13 exist
   // and the result is EOF.
   EXPECT_EQ(FILEIO_READ_ERROR_EOF, FileIO_Pread(&fd, buf, 4, 13));
   EXPECT_EQ(10, FileIO_Seek(&fd, 0, FILEIO_SEEK_CURRENT));
   // Offsets 10 and 11 were never written and read back as zeros. The explicit length of 15 keeps
   // them from ending the string.
   EXPECT_EQ(std::string("012ab56789\0\0end", 15), filetest::Slurp(path));
}

TEST_F(FileIOTest, SizesTruncateAndAllocation)
{
   std::string path = dir.Join("s");
   ASSERT_EQ(FILEIO_SUCCESS,
             FileIO_Open(&fd, path.c_str(),
                         FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                         FILEIO_OPEN_CREATE));
   EXPECT_TRUE(FileIO_Truncate(&fd, 10000));
   EXPECT_EQ(10000, FileIO_GetSize(&fd));
   EXPECT_EQ(FILEIO_SUCCESS, FileIO_Sync(&fd));

   uint64_t size = 0, alloc = 0;
   ASSERT_EQ(FILEIO_SUCCESS, FileIO_GetAllocSize(&fd, &size, &alloc));
   // Reserves space beyond the end of the file. The allocation grows by at least 65536 bytes while
   // the size that readers see stays at 10000.
   EXPECT_TRUE(FileIO_SetAllocSize(&fd, alloc + 65536));
   EXPECT_EQ(10000, FileIO_GetSize(&fd));
   uint64_t alloc2 = 0;
   FileIO_GetAllocSize(&fd, NULL, &alloc2);
   // At least, not exactly, since a file system allocates in whole blocks.
   EXPECT_GE(alloc2, alloc + 65536);
   errno = 0;
   // The allocation can only be raised here: asking for one byte less than the current figure is
   // refused with EINVAL.
   EXPECT_FALSE(FileIO_SetAllocSize(&fd, alloc2 - 1));
   EXPECT_EQ(EINVAL, errno);
   EXPECT_GT(FileIO_GetModTime(&fd), 0);
}

TEST_F(FileIOTest, StreamOfWriteOnlyDescriptorIsADuplicate)
{
   std::string path = dir.Join("w");
   ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&fd, path.c_str(),
                                         FILEIO_OPEN_ACCESS_WRITE,
                                         FILEIO_OPEN_CREATE));
   FILE *stream = FileIO_DescriptorToStream(&fd);
   ASSERT_NE(nullptr, stream);
   // The stream has a file number of its own, so fclose does not close the descriptor, which is
   // written to again afterwards.
   EXPECT_NE(fd.fd, fileno(stream));
   EXPECT_EQ(O_WRONLY, fcntl(fileno(stream), F_GETFL) & O_ACCMODE);
   fputs("via stream", stream);
   // Closing flushes the buffered text, so it must come before the direct write. Both file numbers
   // share one file position, which is why "!" lands after the text instead of over it.
   fclose(stream);
   EXPECT_EQ(FILEIO_SUCCESS, FileIO_Write(&fd, "!", 1, NULL));
   EXPECT_EQ("via stream!", filetest::Slurp(path));
}

TEST_F(FileIOTest, AdoptFdAndAccess)
{
   std::string path = dir.Join("a");
   int raw = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
   // The open(2) flags passed here are translated into FileIO flags. No path is known, so the name
   // stays null. The descriptor then owns the raw file number, and closing it closes that number.
   FileIODescriptor adopted = FileIO_AdoptFd(raw, O_RDWR | O_APPEND | O_CLOEXEC);
   EXPECT_EQ(raw, adopted.fd);
   EXPECT_EQ((uint32_t)(FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE |
                        FILEIO_OPEN_APPEND | FILEIO_OPEN_CLOSE_ON_EXEC),
             adopted.flags);
   EXPECT_EQ(nullptr, adopted.name);
   FileIO_Close(&adopted);

   EXPECT_EQ(FILEIO_SUCCESS, FileIO_Access(path.c_str(), FILEIO_ACCESS_EXISTS));
   // An access check reports a missing file as the general error, not with the not-found code that
   // an open returns.
   EXPECT_EQ(FILEIO_ERROR, FileIO_Access(dir.Join("no").c_str(),
                                         FILEIO_ACCESS_EXISTS));
   errno = 0;
   EXPECT_EQ(FILEIO_ERROR, FileIO_Access(NULL, FILEIO_ACCESS_READ));
   EXPECT_EQ(EFAULT, errno);
}

/* Vectored transfers: coalesced (6 x 100) and direct ones give the same bytes. */
TEST_F(FileIOTest, VectoredRoundTripsAcrossCoalescingThresholds)
{
   // The rows sit on both sides of the coalescing rule: one entry, five small ones, six small
   // ones, six large ones and a hundred tiny ones.
   struct Case {
      int count;
      size_t len;
   } cases[] = { { 1, 100 }, { 5, 100 }, { 6, 100 }, { 6, 20000 }, { 100, 7 } };
   std::string path = dir.Join("v");

   for (const Case &c : cases) {
      SCOPED_TRACE(c.count);
      // Created empty, so bytes left by the previous row cannot make this one pass.
      ASSERT_EQ(FILEIO_SUCCESS,
                FileIO_Open(&fd, path.c_str(),
                            FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                            FILEIO_OPEN_CREATE_EMPTY));
      std::vector<std::string> out(c.count), in(c.count);
      std::vector<IOVectorEntry> wv(c.count), rv(c.count);
      for (int i = 0; i < c.count; i++) {
         // Neighbouring entries hold different letters, so swapped or shifted entries show up in
         // the comparison.
         out[i].assign(c.len, (char)('a' + i % 26));
         in[i].assign(c.len, '?');
         // The vectors hold raw pointers into the strings, so the strings must not be moved or
         // reallocated until the row is done.
         wv[i] = { out[i].data(), c.len };
         rv[i] = { in[i].data(), c.len };
      }
      size_t total = c.count * c.len, n = 0;
      EXPECT_EQ(FILEIO_SUCCESS, FileIO_Writev(&fd, wv.data(), c.count, total, &n));
      EXPECT_EQ(total, n);
      FileIO_Seek(&fd, 0, FILEIO_SEEK_BEGIN);
      // The request ends exactly at the end of the file. A full transfer is a success, and EOF is
      // reported only when bytes are missing.
      EXPECT_EQ(FILEIO_SUCCESS, FileIO_Readv(&fd, rv.data(), c.count, total, &n));
      EXPECT_EQ(out, in);

      /* Positional forms leave the file position alone. */
      int64_t pos = FileIO_Seek(&fd, 0, FILEIO_SEEK_CURRENT);
      for (auto &s : in) {
         // Assigning the same length reuses the string's storage, so the pointers in the read
         // vector stay valid.
         s.assign(c.len, '?');
      }
      // Written at offset total, directly behind the first copy, so the file then holds the data
      // twice and the positional read fetches the second copy.
      EXPECT_EQ(FILEIO_SUCCESS, FileIO_Pwritev(&fd, wv.data(), c.count, total, total, &n));
      EXPECT_EQ(FILEIO_SUCCESS, FileIO_Preadv(&fd, rv.data(), c.count, total, total, &n));
      EXPECT_EQ(out, in);
      EXPECT_EQ(pos, FileIO_Seek(&fd, 0, FILEIO_SEEK_CURRENT));
      FileIO_Close(&fd);
   }
}

/*
 * Unbuffered (O_DIRECT) descriptors need page-aligned memory: the
 * coalesced transfer goes through an aligned pool buffer, so scattered
 * unaligned caller buffers still work.
 */
TEST_F(FileIOTest, UnbufferedVectoredUsesAlignedBounceBuffer)
{
   std::string path = dir.Join("direct");
   FileIOResult r = FileIO_Open(&fd, path.c_str(),
                                FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE |
                                   FILEIO_OPEN_UNBUFFERED,
                                FILEIO_OPEN_CREATE);
   if (r != FILEIO_SUCCESS && errno == EINVAL) {
      GTEST_SKIP() << "the file system of " << dir.Path() << " has no O_DIRECT";
   }
   ASSERT_EQ(FILEIO_SUCCESS, r);
   /* One byte off page alignment on purpose. */
   std::vector<char> backing(8 * 512 + 1);
   std::vector<IOVectorEntry> v;
   for (int i = 0; i < 8; i++) {
      // Entry i is filled with the letter 'A' + i. Eight entries of 512 bytes make 4096, so the
      // total length suits direct I/O and only the addresses are unaligned.
      memset(backing.data() + 1 + i * 512, 'A' + i, 512);
      v.push_back({ backing.data() + 1 + i * 512, 512 });
   }
   size_t n = 0;
   ASSERT_EQ(FILEIO_SUCCESS, FileIO_Writev(&fd, v.data(), 8, 4096, &n));
   EXPECT_EQ(4096u, n);
   std::vector<char> expected(backing);
   // The same memory is reused for the read, so the data is saved and then wiped. A read that
   // delivered nothing could not pass.
   memset(backing.data(), 0, backing.size());
   FileIO_Seek(&fd, 0, FILEIO_SEEK_BEGIN);
   ASSERT_EQ(FILEIO_SUCCESS, FileIO_Readv(&fd, v.data(), 8, 4096, &n));
   // Byte 0 is the padding in front of the first entry and is left out.
   EXPECT_EQ(0, memcmp(expected.data() + 1, backing.data() + 1, 4096));
   /* The same transfer uncoalesced (one entry) is refused by the kernel. */
   IOVectorEntry one = { backing.data() + 1, 4096 };
   FileIO_Seek(&fd, 0, FILEIO_SEEK_BEGIN);
   EXPECT_NE(FILEIO_SUCCESS, FileIO_Writev(&fd, &one, 1, 4096, &n));
}

TEST_F(FileIOTest, ShortVectoredReadEndsInsideEntryWithEof)
{
   std::string path = dir.Join("short");
   filetest::Spit(path, std::string(250, 'z'));
   ASSERT_EQ(FILEIO_SUCCESS, FileIO_Open(&fd, path.c_str(),
                                         FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN));
   std::vector<std::string> in(6, std::string(100, '?'));
   std::vector<IOVectorEntry> rv;
   for (auto &s : in) {
      rv.push_back({ s.data(), 100 });
   }
   size_t n = 0;
   // Six entries of 100 bytes ask for 600, but the file has 250: entries 0 and 1 are filled, entry
   // 2 gets 50 bytes and the others keep their '?'.
   EXPECT_EQ(FILEIO_READ_ERROR_EOF, FileIO_Readv(&fd, rv.data(), 6, 600, &n));
   EXPECT_EQ(250u, n);
   /* Decoalescing copied exactly the bytes read. */
   EXPECT_EQ(std::string(100, 'z'), in[1]);
   EXPECT_EQ(std::string(50, 'z') + std::string(50, '?'), in[2]);
   // An empty vector is an error, not a successful transfer of nothing, and the count is still set
   // to 0.
   EXPECT_EQ(FILEIO_ERROR, FileIO_Readv(&fd, rv.data(), 0, 0, &n));
   EXPECT_EQ(0u, n);
}

/* A write cut short by the file size limit stops inside an entry: noSpc. */
TEST_F(FileIOTest, ShortVectoredWriteIsNoSpace)
{
   std::string path = dir.Join("limit");
   std::string why;
   // The size limit and the ignored signal apply to the whole process, and a lowered hard limit
   // cannot be raised again without privilege, so this runs in a child.
   bool ok = filetest::RunInChild([&](std::string *msg) {
      // By default SIGXFSZ kills a process that writes beyond its limit. Ignored, it lets write
      // report a short count or EFBIG instead.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = { 150, 150 };
      setrlimit(RLIMIT_FSIZE, &rl);
      FileIODescriptor d;
      FileIO_Invalidate(&d);
      if (FileIO_Open(&d, path.c_str(), FILEIO_OPEN_ACCESS_WRITE,
                      FILEIO_OPEN_CREATE) != FILEIO_SUCCESS) {
         *msg = "open";
         return false;
      }
      std::string a(100, 'a');
      IOVectorEntry v[3] = { { a.data(), 100 }, { a.data(), 100 }, { a.data(), 100 } };
      size_t n = 0;
      // Of the 300 bytes only 150 fit, so the kernel stops halfway through the second entry. The
      // short count becomes the no-space code and n still reports the 150 bytes written.
      FileIOResult r = FileIO_Writev(&d, v, 3, 300, &n);
      *msg = std::to_string(r) + "/" + std::to_string(n);
      return r == FILEIO_WRITE_ERROR_NOSPC && n == 150;
   }, &why);
   EXPECT_TRUE(ok) << why;
}

/* Real failures of open and write go through the errno rule. */
TEST_F(FileIOTest, PermissionAndSizeLimitFailuresMapToTheirCodes)
{
   std::string locked = dir.Join("locked");
   filetest::Spit(locked, "secret");
   ASSERT_EQ(0, chmod(locked.c_str(), 0));
   // The second user must be able to pass through the directory, so that the refusal comes from
   // the file's mode 0 and not from the path leading to it.
   ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
   std::string why;
   bool ok = filetest::RunInChild([&](std::string *msg) {
      /* Root may open anything: become the second user first. */
      if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) {
         *msg = "cannot drop root";
         return false;
      }
      FileIODescriptor d;
      FileIO_Invalidate(&d);
      FileIOResult r = FileIO_Open(&d, locked.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
      *msg = "open " + std::to_string(r) + " errno " + std::to_string(errno);
      return r == FILEIO_NO_PERMISSION && errno == EACCES && !FileIO_IsValid(&d);
   }, &why);
   EXPECT_TRUE(ok) << why;

   std::string path = dir.Join("big");
   ok = filetest::RunInChild([&](std::string *msg) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = { 100, 100 };
      setrlimit(RLIMIT_FSIZE, &rl);
      FileIODescriptor d;
      FileIO_Invalidate(&d);
      if (FileIO_Open(&d, path.c_str(), FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_CREATE) !=
          FILEIO_SUCCESS) {
         *msg = "open";
         return false;
      }
      std::string a(100, 'a');
      size_t n = 7;
      // Exactly 100 bytes fit under the limit of 100, so this write succeeds. The next one starts
      // at the limit, can store nothing and fails.
      FileIOResult first = FileIO_Write(&d, a.data(), a.size(), &n);
      FileIOResult r = FileIO_Write(&d, "b", 1, &n); /* at the limit: EFBIG */
      *msg = std::to_string(first) + " then " + std::to_string(r) + "/" + std::to_string(n);
      // The count must be 0 after the failure, not the 100 left by the first write.
      return first == FILEIO_SUCCESS && r == FILEIO_WRITE_ERROR_FBIG && n == 0 && errno == EFBIG;
   }, &why);
   EXPECT_TRUE(ok) << why;
}

// Written by the signal handler and read by the test, which calls for volatile and a type that is
// accessed in one piece.
static volatile sig_atomic_t alarms;
static void OnAlarm(int) { alarms = alarms + 1; }

/* Writes into a pipe that a slow reader drains survive EINTR. */
TEST_F(FileIOTest, WriteResumesAfterSignal)
{
   int p[2];
   ASSERT_EQ(0, pipe(p));
   struct sigaction sa = {};
   sa.sa_handler = OnAlarm;   /* no SA_RESTART: write(2) sees EINTR */
   struct sigaction old;
   sigaction(SIGALRM, &sa, &old);

   pid_t reader = fork();
   if (reader == 0) {
      // The child must drop its copy of the write end, or its read loop would never see the end of
      // the pipe.
      close(p[1]);
      // While the reader sleeps, the 1 MiB write fills the pipe and blocks. The timer fires every
      // 20 ms, so several signals hit the blocked write within these 200 ms.
      usleep(200000);
      char buf[4096];
      size_t total = 0;
      ssize_t n;
      while ((n = read(p[0], buf, sizeof buf)) > 0) {
         total += n;
      }
      // _exit ends the forked copy without running the parent's exit handlers or later tests.
      // Status 0 means that exactly 1 MiB arrived.
      _exit(total == 1 << 20 ? 0 : 1);
   }
   // With the parent's read end closed, a reader that dies breaks the pipe instead of leaving the
   // writer blocked for good.
   close(p[0]);
   FileIODescriptor w = FileIO_AdoptFd(p[1], O_WRONLY);
   struct itimerval it = { { 0, 20000 }, { 0, 20000 } };
   setitimer(ITIMER_REAL, &it, NULL);
   std::string big(1 << 20, 'q');
   size_t n = 0;
   FileIOResult r = FileIO_Write(&w, big.data(), big.size(), &n);
   struct itimerval off = {};
   // The timer is stopped before the old handler returns, since a late SIGALRM under the default
   // action would kill the test.
   setitimer(ITIMER_REAL, &off, NULL);
   sigaction(SIGALRM, &old, NULL);
   // Closing the write end gives the reader its end of file. It must precede waitpid, or both
   // processes would wait for each other.
   FileIO_Close(&w);
   int status = 0;
   waitpid(reader, &status, 0);
   EXPECT_EQ(FILEIO_SUCCESS, r);
   EXPECT_EQ(big.size(), n);
   EXPECT_GT(alarms, 0);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

/*
 * Which vectored requests go through one bounce buffer, under the default
 * and changed "filePosix.coalesce." settings. With "aligned" set the bounce
 * buffer comes from the aligned pool, and the pool hands the same buffer
 * out next, still holding the transferred bytes: that shows the coalescing.
 * The settings are process-wide, so each row runs in a child process.
 */
struct CoalesceCase {
   // One "key=value" setting applied on top of the defaults, or an empty string to keep them.
   const char *settings;
   int count;
   size_t len;
   bool isWrite;
   // Whether the transfer is expected to pass through the bounce buffer.
   bool coalesced;
};

/* Runs in the child: 0 when the pool shows what the row expects. */
int
CoalesceChild(const CoalesceCase &c, const std::string &host, const std::string &path,
              const std::string &bytes)
{
   // The host path has to be set before the preferences are initialised, and the settings are read
   // from the preferences only after the row's keys are in place.
   PreferenceSetHostDefaultsPath(host.c_str());
   Preference_InitWithoutUserFiles();
   Preference_SetFromString("filePosix.coalesce.aligned=TRUE", true);
   if (*c.settings != '\0') {
      Preference_SetFromString(c.settings, true);
   }
   FileIOPosixInitSettings();
   FileIOAligned_PoolExit(); /* start from an empty pool */
   // Leaving the pool shuts it down, and allocations fail until the settings are initialised
   // again, as LimitsReuseAndIdleTrim shows.
   FileIOPosixInitSettings();

   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   if (FileIO_Open(&fd, path.c_str(), FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                   FILEIO_OPEN_CREATE) != FILEIO_SUCCESS) {
      // Codes 3, 4 and 5 tell a failed open, a failed or short transfer and wrong bytes apart from
      // the coalescing verdicts 1 and 2.
      return 3;
   }
   std::vector<std::string> parts(c.count);
   std::vector<IOVectorEntry> v(c.count);
   for (int i = 0; i < c.count; i++) {
      // A write row slices the pattern, so entry 2 of length 100 holds bytes 200 to 299. A read
      // row starts with '?' and must be filled from the file.
      parts[i] = c.isWrite ? bytes.substr(i * c.len, c.len) : std::string(c.len, '?');
      v[i] = { parts[i].data(), c.len };
   }
   size_t n = 0;
   FileIOResult r = c.isWrite ? FileIO_Writev(&fd, v.data(), c.count, bytes.size(), &n)
                              : FileIO_Readv(&fd, v.data(), c.count, bytes.size(), &n);
   if (r != FILEIO_SUCCESS || n != bytes.size()) {
      return 4;
   }
   std::string joined;
   for (const std::string &part : parts) {
      joined += part;
   }
   if (joined != bytes) {
      return 5;
   }
   // This must be the first pool request after the transfer, because a free buffer is reused
   // before a new one is made and still holds what passed through it.
   void *next = FileIOAligned_PoolMalloc(16);
   bool used = next != NULL && memcmp(next, bytes.data(), bytes.size()) == 0;
   return used == c.coalesced ? 0 : used ? 1 : 2;
}

TEST(FileIOCoalescing, FollowsTheConfigurationKeys)
{
   // The first five rows run under the defaults, where six entries coalesce and five do not. With
   // count=2 three entries are enough, and with size=64 an average of 100 is too large.
   const CoalesceCase cases[] = {
      { "", 1, 100, true, false },      /* one entry: never */
      { "", 6, 100, true, true },
      { "", 6, 100, false, true },
      { "", 5, 100, true, false },      /* not more entries than the count */
      { "", 6, 20000, true, false },    /* average entry not below the size */
      { "filePosix.coalesce.enable=FALSE", 6, 100, true, false },
      { "filePosix.coalesce.count=2", 3, 100, true, true },
      { "filePosix.coalesce.size=64", 6, 100, true, false },
   };

   for (const CoalesceCase &c : cases) {
      SCOPED_TRACE(std::string(c.settings) + " " + std::to_string(c.count) + "x" +
                   std::to_string(c.len) + (c.isWrite ? " write" : " read"));
      nvltest::TempDir dir;
      std::string host = dir.Join("config");
      ASSERT_TRUE(nvltest::WriteFile(host, "libdir = \"" + dir.Path() + "\"\n"));
      std::string path = dir.Join("data");
      std::string bytes(c.count * c.len, 'x');
      for (size_t i = 0; i < bytes.size(); i++) {
         // Index 0 gives 'A', 1 gives 'H' and 13 gives 'O' (91 + 1 = 92, and 92 % 26 = 14). The i
         // / 13 term keeps the sequence from repeating every 26 bytes, so misplaced pieces are
         // noticed.
         bytes[i] = (char)('A' + (i * 7 + i / 13) % 26);
      }
      // A read row needs its data on disk beforehand, while a write row creates the file itself.
      if (!c.isWrite) {
         ASSERT_TRUE(nvltest::WriteFile(path, bytes));
      }
      /* 1: coalesced when it should not be; 2: not coalesced when it should. */
      EXPECT_EXIT(_exit(CoalesceChild(c, host, path, bytes)), ::testing::ExitedWithCode(0),
                  "");
   }
}

TEST(FileIOAlignedPool, LimitsReuseAndIdleTrim)
{
   FileIOPosixInitSettings();
   // A single request may be at most 0x100000 bytes. One byte more is refused even though the pool
   // is still able to serve others.
   EXPECT_EQ(nullptr, FileIOAligned_PoolMalloc(0x100000 + 1));

   std::vector<void *> bufs;
   for (int i = 0; i < 30; i++) {
      void *b = FileIOAligned_PoolMalloc(0x100000);
      ASSERT_NE(nullptr, b);
      EXPECT_EQ(0u, (uintptr_t)b % 4096);
      bufs.push_back(b);
   }
   // All 30 buffers are busy, so the next request fails however small it is. Callers must be
   // prepared for null.
   EXPECT_EQ(nullptr, FileIOAligned_PoolMalloc(16));
   int stray;
   // A pointer that the pool did not hand out is rejected with false, so the result tells a caller
   // whether the buffer was the pool's.
   EXPECT_FALSE(FileIOAligned_PoolFree(&stray));

   for (void *b : bufs) {
      EXPECT_TRUE(FileIOAligned_PoolFree(b));
   }
   EXPECT_FALSE(FileIOAligned_PoolFree(bufs[0]));   /* no longer busy */
   /* A free buffer is handed out again before any new one. */
   void *again = FileIOAligned_PoolMalloc(100);
   EXPECT_NE(bufs.end(), std::find(bufs.begin(), bufs.end(), again));
   // Returned before the pool is shut down, so that no buffer is still in use at that point.
   FileIOAligned_PoolFree(again);
   FileIOAligned_PoolExit();
   EXPECT_EQ(nullptr, FileIOAligned_PoolMalloc(100));   /* pool gone */
   // Brings the pool back for later tests in the same process.
   FileIOPosixInitSettings();
}

/* Kernel versions compare as versions, not one component at a time. */
TEST(FileIOPrealloc, KernelVersionComparedAsAVersion)
{
   // The comparison is strict, so 2.6.22 itself is not above. 2.7.0 is above although its last
   // number is smaller than 22, and 2.5.99 is not although 99 is larger, because an earlier
   // component decides first.
   struct {
      int have[3];
      bool above;
   } cases[] = {
      { { 2, 6, 23 }, true },
      { { 2, 6, 22 }, false },
      { { 2, 6, 21 }, false },
      { { 2, 7, 0 }, true },
      { { 3, 0, 0 }, true },
      { { 5, 4, 10 }, true },
      { { 2, 5, 99 }, false },
      { { 1, 99, 99 }, false },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.above, FileIOVersionAbove(c.have, 2, 6, 22))
         << c.have[0] << "." << c.have[1] << "." << c.have[2];
   }
}

TEST(FileIOPrealloc, KernelAndFileSystemCheck)
{
   /* Any kernel this runs on is newer than 2.6.22. */
   EXPECT_TRUE(FileIO_SupportsPrealloc(NULL, false));
   struct statfs sfs;
   nvltest::TempDir d;
   ASSERT_EQ(0, statfs(d.Path().c_str(), &sfs));
   // With a path and the file system check requested, the answer must follow the type that statfs
   // reports for the temporary directory, so the test holds on either kind of file system.
   EXPECT_EQ(sfs.f_type == 0xEF53,
             FileIO_SupportsPrealloc(d.Path().c_str(), true));
}

} // namespace
