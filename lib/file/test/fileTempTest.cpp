/*
 * fileTempTest.cpp --
 *
 *    Safe temporary directories and unique temporary names. Every case
 *    that looks for the safe directory runs in a fresh child process, since
 *    the directory found is cached for the process. As root, the hostile
 *    owner of a planted directory is the user "nobody".
 */

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "file.h"
#include "fileTestHelper.h"
#include "logLines.h"
#include "testSupport.h"

namespace {

/* The hostile second user. */
uid_t
Nobody()
{
   struct passwd *pw = getpwnam("nobody");
   return pw != NULL ? pw->pw_uid : 65534;
}

// Rebuilds the user part of the directory name the tests expect: the login name, or "uid_" and the
// number when the user has no entry, so uid 1234 gives "uid_1234".
std::string
UserName()
{
   struct passwd *pw = getpwuid(geteuid());
   return pw != NULL ? pw->pw_name : "uid_" + std::to_string(geteuid());
}

// Accepts only a directory of the effective user with permissions 0700. lstat matters here: stat
// would follow a symbolic link and judge its target. *why is written only on refusal.
bool
IsSafeDir(const std::string &path, std::string *why)
{
   struct stat st;
   if (lstat(path.c_str(), &st) != 0) {
      *why = "missing " + path;
      return false;
   }
   // The mask 05777 covers set-user-id, sticky and the nine permission bits but leaves out
   // set-group-id (02000). So 02700 is reduced to 0700 and passes, while 01700 and 0755 keep their
   // extra bits and fail.
   if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
       (st.st_mode & 05777) != 0700) {
      *why = "unsafe " + path;
      return false;
   }
   return true;
}

// Fixture whose own directory serves as TMPDIR. base is its resolved path and plain the unnumbered
// name expected there; a test plants something at plain, or nothing, and checks which path a
// lookup returns.
class FileTempTest : public ::testing::Test {
protected:
   nvltest::TempDir dir;
   std::string base;
   std::string plain;

   void SetUp() override
   {
      char *real = realpath(dir.Path().c_str(), NULL);
      base = real;
      free(real);
      plain = base + "/nelvor-" + UserName();
   }

   /* Runs the lookup in a child with TMPDIR at our directory. */
   void ExpectSafeDir(bool perProcess,
                      const std::function<bool(const std::string &, std::string *)> &check)
   {
      // The check runs inside the child, where a gtest assertion would not reach the parent. It
      // has to return its verdict and leave its reason in *msg, which arrives here as why.
      std::string why;
      bool ok = filetest::RunInChild([&](std::string *msg) {
         setenv("TMPDIR", base.c_str(), 1);
         char *d = perProcess ? File_GetSafeProcessTmpDir(true)
                              : File_GetSafeTmpDir(true);
         if (d == NULL) {
            *msg = "no directory";
            return false;
         }
         std::string got = d;
         free(d);
         *msg = got;
         if (!IsSafeDir(got, msg)) {
            return false;
         }
         return check(got, msg);
      }, &why);
      EXPECT_TRUE(ok) << why;
   }
};

TEST_F(FileTempTest, PerUserDirectoryUnderTmpdir)
{
   ExpectSafeDir(false, [&](const std::string &got, std::string *) {
      return got == plain;
   });
}

struct Hostile {
   const char *what;
   void (*plant)(const std::string &path);
};

void PlantForeign(const std::string &p) { mkdir(p.c_str(), 0700); chown(p.c_str(), Nobody(), Nobody()); }
// chmod sets the mode exactly; the mode given to mkdir is cut down by the umask.
void PlantWideOpen(const std::string &p) { mkdir(p.c_str(), 0700); chmod(p.c_str(), 0755); }
void PlantSticky(const std::string &p) { mkdir(p.c_str(), 0700); chmod(p.c_str(), 01700); }
// The target is itself a directory with mode 0700 and the right owner, so the link is the only
// reason to refuse the name.
void PlantLink(const std::string &p) { mkdir((p + ".real").c_str(), 0700); symlink((p + ".real").c_str(), p.c_str()); }
void PlantFile(const std::string &p) { int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0700); close(fd); }

void
PrintTo(const Hostile &h, std::ostream *os)
{
   *os << h.what;
}

class FileTempHostileTest : public FileTempTest,
                            public ::testing::WithParamInterface<Hostile> {};

/* A taken, unsafe or redirected name is never used; a fresh one is made. */
TEST_P(FileTempHostileTest, NeverUsesPlantedName)
{
   if (GetParam().plant == PlantForeign && geteuid() != 0) {
      GTEST_SKIP() << "needs root to hand a directory to a second user";
   }
   GetParam().plant(plain);
   struct stat before;
   ASSERT_EQ(0, lstat(plain.c_str(), &before));
   ExpectSafeDir(false, [&](const std::string &got, std::string *msg) {
      *msg = got;
      // rfind with position 0 can match only at the start, which makes it a prefix test. With
      // plain ending in "nelvor-root", a result ending in "nelvor-root-1" passes and the planted
      // name itself fails.
      return got != plain && got.rfind(plain + "-", 0) == 0;
   });
   struct stat after;
   ASSERT_EQ(0, lstat(plain.c_str(), &after));
   EXPECT_EQ(before.st_mode, after.st_mode);   /* never repaired */
   EXPECT_EQ(before.st_uid, after.st_uid);
}

INSTANTIATE_TEST_SUITE_P(
   Names, FileTempHostileTest,
   ::testing::Values(Hostile{ "OtherUser", PlantForeign },
                     Hostile{ "WrongMode", PlantWideOpen },
                     Hostile{ "StickyBit", PlantSticky },
                     Hostile{ "SymLink", PlantLink },
                     Hostile{ "RegularFile", PlantFile }),
   [](const ::testing::TestParamInfo<Hostile> &info) {
      return std::string(info.param.what);
   });

TEST_F(FileTempTest, ReusesAcceptableNumberedDirectory)
{
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to hand a directory to a second user";
   }
   // plain and plain-1 belong to someone else and are passed over; plain-2 already meets the
   // rules, so it is used as it is instead of a further number being created.
   PlantForeign(plain);
   PlantForeign(plain + "-1");   /* foreign: skipped */
   ASSERT_EQ(0, mkdir((plain + "-2").c_str(), 0700));
   ExpectSafeDir(false, [&](const std::string &got, std::string *) {
      return got == plain + "-2";
   });
}

TEST_F(FileTempTest, SetGroupIdBitIsTolerated)
{
   ASSERT_EQ(0, mkdir(plain.c_str(), 0700));
   // The bit needs a separate chmod, since Linux mkdir ignores set-group-id in its mode argument.
   ASSERT_EQ(0, chmod(plain.c_str(), 02700));
   ExpectSafeDir(false, [&](const std::string &got, std::string *) {
      return got == plain;
   });
}

TEST_F(FileTempTest, PerProcessNeverUsesPlainName)
{
   // ExpectSafeDir does not fit here: the name holds the pid of the process that asks, so the
   // directory has to be planted inside the child.
   std::string why;
   bool ok = filetest::RunInChild([&](std::string *msg) {
      setenv("TMPDIR", base.c_str(), 1);
      std::string plainProc = plain + "_" + std::to_string(getpid());
      // Owner and mode are right, yet the result must still carry a further suffix: for pid 4711,
      // plain followed by "_4711-" and more.
      mkdir(plainProc.c_str(), 0700);
      char *d = File_GetSafeProcessTmpDir(true);
      if (d == NULL) {
         *msg = "none";
         return false;
      }
      std::string got = d;
      free(d);
      *msg = got;
      return got.rfind(plainProc + "-", 0) == 0 && IsSafeDir(got, msg);
   }, &why);
   EXPECT_TRUE(ok) << why;
}

/* The cached directory is examined again: removed, it is made again. */
TEST_F(FileTempTest, CachedDirectoryRecreatedAfterRemoval)
{
   ExpectSafeDir(false, [&](const std::string &got, std::string *msg) {
      rmdir(got.c_str());
      char *again = File_GetSafeTmpDir(true);
      // An equal path alone could come straight from the cache filled by the first lookup;
      // IsSafeDir proves that the directory exists again.
      bool ok = again != NULL && got == again && IsSafeDir(got, msg);
      free(again);
      return ok;
   });
}

TEST_F(FileTempTest, TempNamesAreUniqueAndOdd)
{
   char *first = NULL;
   int fd = File_MakeTempEx(base.c_str(), "t", &first);
   ASSERT_GE(fd, 0);
   close(fd);
   std::string name = first;
   ASSERT_EQ(0u, name.rfind(base + "/t", 0));
   // The number starts after base, the slash and the tag, hence size plus 2: with base "/b",
   // "/b/t137" is read from offset 4 and gives 137. Files get odd numbers; directories, checked
   // below, get even ones.
   unsigned long n = strtoul(name.c_str() + base.size() + 2, NULL, 10);
   EXPECT_EQ(1u, n % 2);
   struct stat st;
   stat(first, &st);
   EXPECT_EQ(0600u, st.st_mode & 0777);

   char *second = NULL;
   fd = File_MakeTempEx(base.c_str(), "t", &second);
   ASSERT_GE(fd, 0);
   close(fd);
   EXPECT_STRNE(first, second);
   free(first);
   free(second);

   char *made = NULL;
   EXPECT_EQ(0, File_MakeTempEx2(base.c_str(), false,
                                 [](uint32_t num, void *) -> char * {
                                    return strdup(("d" + std::to_string(num)).c_str());
                                 },
                                 NULL, &made));
   ASSERT_NE(nullptr, made);
   EXPECT_EQ(0u, strtoul(strrchr(made, 'd') + 1, NULL, 10) % 2);
   EXPECT_TRUE(File_IsDirectory(made));
   free(made);

   errno = 0;
   EXPECT_EQ(-1, File_MakeTempEx(NULL, "t", &made));
   EXPECT_EQ(EFAULT, errno);
   EXPECT_EQ(-1, File_MakeTempEx((base + "/missing").c_str(), "t", &made));
   // made was freed above but still held its old address, so a null value shows that the failing
   // calls clear it.
   EXPECT_EQ(nullptr, made);
}

TEST_F(FileTempTest, SafeTempWithAbsoluteTag)
{
   std::string tag = base + "/x.tmp";
   char *path = NULL;
   int fd = File_MakeSafeTemp(tag.c_str(), &path);
   ASSERT_GE(fd, 0);
   close(fd);
   ASSERT_NE(nullptr, path);
   EXPECT_EQ(0u, std::string(path).rfind(tag, 0));
   EXPECT_EQ(1u, strtoul(path + tag.size(), NULL, 10) % 2);
   free(path);
}

/* A user the password database does not know is named by its uid. */
TEST_F(FileTempTest, UserWithoutPasswdEntryIsNamedByUid)
{
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to become a user without a passwd entry";
   }
   uid_t stranger = 54321;
   while (getpwuid(stranger) != NULL) {
      stranger++;
   }
   // The base was made by root, so the stranger could not create a directory in it without this
   // mode.
   ASSERT_EQ(0, chmod(base.c_str(), 01777));
   std::string why;
   bool ok = filetest::RunInChild([&](std::string *msg) {
      // The groups have to change first: once the uid is no longer root, setresgid would be
      // refused.
      if (setresgid(stranger, stranger, stranger) != 0 ||
          setresuid(stranger, stranger, stranger) != 0) {
         *msg = "cannot become uid " + std::to_string(stranger);
         return false;
      }
      setenv("TMPDIR", base.c_str(), 1);
      nvltest::LogLines *log = nvltest::LogLines::Install();
      char *d = File_GetSafeTmpDir(true);
      std::string got = d != NULL ? d : "none";
      free(d);
      std::string expect = base + "/nelvor-uid_" + std::to_string(stranger);
      std::string id = std::to_string(stranger);
      *msg = got + "\n" + log->Text();
      // IsSafeDir compares with geteuid, which is now the stranger, so the directory must belong
      // to that uid and not to root.
      return got == expect && IsSafeDir(got, msg) &&
             log->Has("FileGetUserName: Unable to retrieve the user name associated with UID " +
                      id + ".\n") &&
             log->Has("Failed to get user name, using UID.\n");
   }, &why);
   EXPECT_TRUE(ok) << why;
}

/*
 * With no candidate base directory writable, there is no safe directory
 * and one warning says so. The child hides /tmp behind a read-only-to-others
 * tmpfs in a mount namespace of its own, then runs as a user who may
 * write nowhere else.
 */
TEST_F(FileTempTest, NoWritableBaseDirectoryGivesNone)
{
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root for a private mount namespace";
   }
   uid_t stranger = 54321;
   while (getpwuid(stranger) != NULL) {
      stranger++;
   }
   std::string why;
   bool ok = filetest::RunInChild([&](std::string *msg) {
      // The private mark keeps the tmpfs from spreading to other namespaces, so it has to precede
      // the mount on /tmp. All of this has to precede the loss of root.
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
          mount("none", "/tmp", "tmpfs", 0, "mode=0755") != 0) {
         *msg = "SKIP";
         return true;
      }
      // The working directory, TMPDIR and HOME all point to /proc, where no directory can be
      // created.
      if (chdir("/proc") != 0 || setresgid(stranger, stranger, stranger) != 0 ||
          setresuid(stranger, stranger, stranger) != 0) {
         *msg = "cannot set up the child";
         return false;
      }
      setenv("TMPDIR", "/proc", 1);
      setenv("HOME", "/proc", 1);
      nvltest::LogLines *log = nvltest::LogLines::Install();
      char *d = File_GetSafeTmpDir(true);
      std::string text = log->Text();
      *msg = (d != NULL ? d : "none") + std::string("\n") + text;
      const std::string warning = "FileGetTmpDir: Couldn't get a temporary directory\n";
      size_t first = text.find(warning);
      return d == NULL && first != std::string::npos &&
             text.find(warning, first + 1) == std::string::npos;
   }, &why);
   // The child reports a refused mount as success with the text SKIP, since a GTEST_SKIP in the
   // child would not reach the parent.
   if (ok && why == "SKIP") {
      GTEST_SKIP() << "no private mount namespace here";
   }
   EXPECT_TRUE(ok) << why;
}

TEST_F(FileTempTest, SafeSubdirInsideSafeDirectory)
{
   ExpectSafeDir(false, [&](const std::string &got, std::string *msg) {
      // Runs in the same child as the lookup, so the subdirectory must lie in the directory just
      // found. With NULL its name starts with "safeDir".
      char *sub = File_MakeSafeTempSubdir(NULL);
      if (sub == NULL) {
         *msg = "no subdir";
         return false;
      }
      std::string s = sub;
      free(sub);
      *msg = s;
      return s.rfind(got + "/safeDir", 0) == 0 && IsSafeDir(s, msg);
   });
}

} // namespace
