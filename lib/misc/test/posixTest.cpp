/*
 * POSIX wrappers with a UTF-8 current code set: results, errno kept as
 * the call left it, and the wrappers with a twist.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "posix.h"
#include "testSupport.h"

namespace {

using nvltest::Take;

TEST(Posix, ErrnoIsTheCallsOwn)
{
   nvltest::TempDir dir;
   const std::string missing = dir.Join("missing");
   struct stat st;

   errno = 0;
   EXPECT_EQ(-1, Posix_Stat(missing.c_str(), &st));
   EXPECT_EQ(ENOENT, errno);
   EXPECT_EQ(-1, Posix_Unlink(missing.c_str()));
   EXPECT_EQ(ENOENT, errno);
   EXPECT_EQ(-1, Posix_Rename(missing.c_str(), dir.Join("x").c_str()));
   EXPECT_EQ(ENOENT, errno);
   EXPECT_EQ(nullptr, Posix_OpenDir(missing.c_str()));
   EXPECT_EQ(ENOENT, errno);
   // The directory already exists, so the error changes to EEXIST and cannot be left over from the
   // calls before.
   EXPECT_EQ(-1, Posix_Mkdir(dir.Path().c_str(), 0700));
   EXPECT_EQ(EEXIST, errno);

   /* A successful call leaves errno alone. */
   errno = EXDEV;
   // EXDEV is not an error that access reports, so finding it afterwards means it was not
   // overwritten.
   EXPECT_EQ(0, Posix_Access(dir.Path().c_str(), R_OK));
   EXPECT_EQ(EXDEV, errno);
}

TEST(Posix, Utf8PathsReachTheFileSystem)
{
   nvltest::TempDir dir;
   const std::string name = dir.Join("caf\xC3\xA9");

   // O_EXCL makes the call fail if the name exists, so success means that the file was created
   // here. The mode check below relies on a umask that leaves 0640 intact, as 022 does; 077 would
   // give 0600.
   int fd = Posix_Open(name.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0640);
   ASSERT_GE(fd, 0);
   close(fd);
   struct stat st;
   ASSERT_EQ(0, stat(name.c_str(), &st));   /* the same bytes on disk */
   EXPECT_EQ(0640u, st.st_mode & 0777);
   EXPECT_EQ(0, Posix_Chmod(name.c_str(), 0600));
   EXPECT_EQ(0, Posix_Lstat(name.c_str(), &st));
   EXPECT_EQ(0600u, st.st_mode & 0777);
   // Truncating to a greater length extends the empty file to 10 bytes.
   EXPECT_EQ(0, Posix_Truncate(name.c_str(), 10));
   EXPECT_EQ(0, Posix_Stat(name.c_str(), &st));
   EXPECT_EQ(10, st.st_size);

   const std::string link = dir.Join("l\xC3\xAEnk");
   EXPECT_EQ(0, Posix_Symlink(name.c_str(), link.c_str()));
   // ReadLink gives the stored target as written, while RealPath resolves the whole path. The
   // latter is compared with realpath's own answer because the temporary directory may itself lie
   // behind a link.
   EXPECT_EQ(name, Take(Posix_ReadLink(link.c_str())));
   char *real = Posix_RealPath(link.c_str());
   char *expected = realpath(name.c_str(), NULL);
   EXPECT_EQ(std::string(expected), Take(real));
   free(expected);

   FILE *f = Posix_Fopen(name.c_str(), "r");
   ASSERT_NE(nullptr, f);
   fclose(f);
   // The rename leaves the link dangling. Unlink still removes it, since it acts on the link and
   // not on its target.
   EXPECT_EQ(0, Posix_Rename(name.c_str(), dir.Join("n\xC3\xA9w").c_str()));
   EXPECT_EQ(0, Posix_Unlink(dir.Join("n\xC3\xA9w").c_str()));
   EXPECT_EQ(0, Posix_Unlink(link.c_str()));
}

TEST(Posix, ReadLinkOfLongTarget)
{
   nvltest::TempDir dir;
   std::string target(4000, 'a');   /* past two growth steps; Linux caps links near 4096 */
   // Slashes split the target into names of at most 100 bytes, below the usual limit of 255. The
   // target need not exist, because reading a link does not follow it.
   for (size_t i = 100; i < target.size(); i += 100) {
      target[i] = '/';
   }
   const std::string link = dir.Join("long");
   ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
   EXPECT_EQ(target, Take(Posix_ReadLink(link.c_str())));
   errno = 0;
   EXPECT_EQ(nullptr, Posix_ReadLink(dir.Join("none").c_str()));
   EXPECT_EQ(ENOENT, errno);
}

TEST(Posix, GetenvPointerStaysValid)
{
   ASSERT_EQ(0, Posix_Setenv("NVL_POSIX_TEST_VAR", "first \xC3\xA9", 1));
   const char *a = Posix_Getenv("NVL_POSIX_TEST_VAR");
   ASSERT_NE(nullptr, a);
   EXPECT_STREQ("first \xC3\xA9", a);
   // While the value is unchanged, repeated calls return the same pointer.
   EXPECT_EQ(a, Posix_Getenv("NVL_POSIX_TEST_VAR"));

   // A new value gets its own string and leaves the earlier one intact, so callers may keep a
   // pointer across later changes, even past the unset below. They do not free it.
   ASSERT_EQ(0, Posix_Setenv("NVL_POSIX_TEST_VAR", "second", 1));
   const char *b = Posix_Getenv("NVL_POSIX_TEST_VAR");
   EXPECT_STREQ("second", b);
   EXPECT_STREQ("first \xC3\xA9", a);   /* still readable */

   ASSERT_EQ(0, Posix_Unsetenv("NVL_POSIX_TEST_VAR"));
   EXPECT_EQ(nullptr, Posix_Getenv("NVL_POSIX_TEST_VAR"));
   EXPECT_STREQ("second", b);
}

TEST(Posix, MkTempCreatesThePrivateFile)
{
   nvltest::TempDir dir;
   const std::string tmpl = dir.Join("t\xC3\xA9mp-XXXXXX");

   // The template is taken as const and stays unchanged, so it can be used twice; each call
   // returns a new string that the caller frees.
   char *a = Posix_MkTemp(tmpl.c_str());
   char *b = Posix_MkTemp(tmpl.c_str());
   ASSERT_NE(nullptr, a);
   ASSERT_NE(nullptr, b);
   EXPECT_STRNE(a, b);
   // The comparison stops before the six X characters, the part that is replaced.
   EXPECT_EQ(0, strncmp(a, tmpl.c_str(), tmpl.size() - 6));
   struct stat st;
   ASSERT_EQ(0, stat(a, &st));   /* left in place: nobody else can take it */
   EXPECT_TRUE(S_ISREG(st.st_mode));
   EXPECT_EQ(0600u, st.st_mode & 0777);
   EXPECT_EQ(0, st.st_size);
   free(a);
   free(b);

   // A template without the trailing X characters is refused with EINVAL, as mkstemp does.
   errno = 0;
   EXPECT_EQ(nullptr, Posix_MkTemp(dir.Join("noXs").c_str()));
   EXPECT_EQ(EINVAL, errno);
}

TEST(Posix, PasswordEntries)
{
   struct passwd *sys = getpwuid(getuid());
   ASSERT_NE(nullptr, sys);
   // The strings are copied because getpwuid returns static storage that a later password lookup
   // may overwrite.
   const std::string name = sys->pw_name;
   const std::string dir = sys->pw_dir;

   struct passwd *pw = Posix_Getpwuid(getuid());
   ASSERT_NE(nullptr, pw);
   EXPECT_EQ(name, pw->pw_name);
   EXPECT_EQ(dir, pw->pw_dir);
   pw = Posix_Getpwnam(name.c_str());
   ASSERT_NE(nullptr, pw);
   EXPECT_EQ(getuid(), pw->pw_uid);
   EXPECT_EQ(nullptr, Posix_Getpwnam("no-such-user-nvl"));

   struct passwd entry;
   struct passwd *result = NULL;
   char buf[4096];
   ASSERT_EQ(0, Posix_Getpwnam_r(name.c_str(), &entry, buf, sizeof buf, &result));
   ASSERT_EQ(&entry, result);
   EXPECT_EQ(name, entry.pw_name);
   EXPECT_EQ(dir, entry.pw_dir);
   // The strings of the reentrant form must lie inside the caller's buffer, from buf up to but not
   // including its end.
   EXPECT_GE(entry.pw_shell, buf);
   EXPECT_LT(entry.pw_shell, buf + sizeof buf);

   // Four bytes cannot hold the entry's strings. The reentrant forms return the error code itself,
   // so errno is not consulted.
   char small[4];
   EXPECT_EQ(ERANGE, Posix_Getpwuid_r(getuid(), &entry, small, sizeof small, &result));
   EXPECT_EQ(ERANGE, Posix_Getpwnam_r(name.c_str(), &entry, small, sizeof small, &result));
}

TEST(Posix, GroupAndMountEntries)
{
   struct group *gr = Posix_Getgrnam("root");
   ASSERT_NE(nullptr, gr);
   EXPECT_STREQ("root", gr->gr_name);
   EXPECT_EQ(0u, gr->gr_gid);

   struct group g;
   struct group *result = NULL;
   char buf[2048];
   ASSERT_EQ(0, Posix_Getgrnam_r("root", &g, buf, sizeof buf, &result));
   EXPECT_STREQ("root", g.gr_name);
   // The member list is a NULL-terminated array, so it is present even for a group without
   // members.
   ASSERT_NE(nullptr, g.gr_mem);
   // The name with its terminator takes 5 bytes and the member array at least one pointer, which
   // is more than 8 together.
   char tiny[8];
   EXPECT_EQ(ERANGE, Posix_Getgrnam_r("root", &g, tiny, sizeof tiny, &result));

   FILE *f = Posix_Setmntent("/proc/mounts", "r");
   ASSERT_NE(nullptr, f);
   struct mntent *m = Posix_Getmntent(f);
   ASSERT_NE(nullptr, m);
   EXPECT_NE(nullptr, m->mnt_dir);
   struct mntent me;
   char mbuf[4096];
   // Reads the next entry from the same stream, so the mount table must have at least two. On
   // success the result is the caller's own structure.
   EXPECT_EQ(&me, Posix_Getmntent_r(f, &me, mbuf, sizeof mbuf));
   endmntent(f);
}

TEST(Posix, ExecListForms)
{
   // A successful exec replaces the process, so it runs in a child. Status 99 shows that the exec
   // returned, and _exit keeps the child from running the test runner's exit handlers.
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      Posix_Execl("/bin/sh", "sh", "-c", "exit 7", (char *)NULL);
      _exit(99);
   }
   int status;
   ASSERT_EQ(pid, waitpid(pid, &status, 0));
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(7, WEXITSTATUS(status));

   pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      // The shell sees V only through the given environment and ends with 3 only if its bytes
      // arrived unchanged; a failed comparison gives 1.
      const char *argv[] = { "sh", "-c", "test \"$V\" = \"\xC3\xA9\" && exit 3", NULL };
      const char *envp[] = { "V=\xC3\xA9", NULL };
      Posix_Execve("/bin/sh", (char *const *)argv, (char *const *)envp);
      _exit(99);
   }
   ASSERT_EQ(pid, waitpid(pid, &status, 0));
   EXPECT_EQ(3, WEXITSTATUS(status));

   /* A failed exec returns with the exec's errno. */
   const char *argv[] = { "x", NULL };
   // These calls are expected to fail, so they can run in the test process itself. The second one
   // searches PATH before it gives up.
   errno = 0;
   EXPECT_EQ(-1, Posix_Execv("/nonexistent/prog", (char *const *)argv));
   EXPECT_EQ(ENOENT, errno);
   EXPECT_EQ(-1, Posix_Execlp("nvl-no-such-program", "x", (char *)NULL));
   EXPECT_EQ(ENOENT, errno);
}

TEST(Posix, SystemAndPopen)
{
   // Posix_System returns a wait status, which has to be decoded to get the 5.
   EXPECT_EQ(5, WEXITSTATUS(Posix_System("exit 5")));
   FILE *p = Posix_Popen("printf 'caf\xC3\xA9'", "r");
   ASSERT_NE(nullptr, p);
   // The buffer is zeroed and larger than the 5 bytes read (three letters and a two-byte
   // character), so the text stays terminated for the string comparison.
   char buf[16] = { 0 };
   EXPECT_EQ(5u, fread(buf, 1, sizeof buf, p));
   pclose(p);
   EXPECT_STREQ("caf\xC3\xA9", buf);
}

TEST(Posix, Dlopen)
{
   // The library is named without a slash, so the loader searches its usual places; the failing
   // case gives a full path instead.
   void *h = Posix_Dlopen("libm.so.6", RTLD_NOW);
   ASSERT_NE(nullptr, h);
   dlclose(h);
   EXPECT_EQ(nullptr, Posix_Dlopen("/nonexistent/libnone.so", RTLD_NOW));
}

} // namespace
