/*
 * POSIX wrappers with an ISO-8859-1 current code set (set before the
 * process first asks for it): names are converted on the way in and out,
 * and a name the code set cannot represent fails with ERANGE without
 * touching any file. Both conversion engines.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "codeset.h"
#include "posix.h"
#include "testSupport.h"

namespace {

/* Before any test, so the once-computed current code set is Latin-1. */
const int latin1 = setenv("G_FILENAME_ENCODING", "ISO-8859-1", 1);

// Each test in the suite runs once for each of these values.
enum class Engine { Icu, Builtin };

class PosixLatin1Test : public ::testing::TestWithParam<Engine> {
protected:
   void SetUp() override {
      // The directories are static, so they are made once and serve every test of the suite. What
      // selects the engine is whether the directory given to CodeSet_Init holds the ICU data file.
      static nvltest::TempDir withData;
      static nvltest::TempDir withoutData;
      static bool made = nvltest::WriteFile(withData.Join(CODESET_ICU_DATA_FILE), "");
      ASSERT_EQ(0, latin1);
      ASSERT_TRUE(made);
      CodeSet_Init(GetParam() == Engine::Icu ? withData.Path().c_str()
                                             : withoutData.Path().c_str());
      // Guards the whole suite: if the code set had been computed before the environment variable
      // was set, the tests would stop here.
      ASSERT_STREQ("ISO-8859-1", CodeSet_GetCurrentCodeSet());
   }

   /* Entry names of the directory, as raw bytes. */
   static std::string Entries(const std::string &path) {
      // Reads the directory with the plain C calls, so the bytes are those on disk with no
      // conversion. Entries come in directory order, which does not matter to callers that expect
      // a single name.
      std::string all;
      DIR *d = opendir(path.c_str());
      for (struct dirent *e; (e = readdir(d)) != NULL;) {
         if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            all += std::string(e->d_name) + "|";
         }
      }
      closedir(d);
      return all;
   }
};

TEST_P(PosixLatin1Test, NamesAreConverted)
{
   nvltest::TempDir dir;
   // The two UTF-8 bytes C3 A9 become the single Latin-1 byte E9 on disk.
   int fd = Posix_Open(dir.Join("caf\xC3\xA9").c_str(), O_CREAT | O_WRONLY, 0600);
   ASSERT_GE(fd, 0);
   close(fd);
   EXPECT_EQ("caf\xE9|", Entries(dir.Path()));

   // The link is made with the plain system call and a Latin-1 target, so this checks the
   // conversion on the way out alone. The returned text belongs to the caller, who frees it.
   ASSERT_EQ(0, symlink("caf\xE9", dir.Join("link").c_str()));
   char *text = Posix_ReadLink(dir.Join("link").c_str());
   EXPECT_STREQ("caf\xC3\xA9", text);
   free(text);

   // The raw value has three bytes; converted to UTF-8 it has five, as each E9 becomes C3 A9.
   ASSERT_EQ(0, setenv("NVL_LATIN1_VAR", "\xE9t\xE9", 1));
   EXPECT_STREQ("\xC3\xA9t\xC3\xA9", Posix_Getenv("NVL_LATIN1_VAR"));
}

TEST_P(PosixLatin1Test, UnrepresentableNameTouchesNothing)
{
   nvltest::TempDir dir;
   // These bytes are U+20AC, while ISO-8859-1 ends at U+00FF.
   const std::string euro = dir.Join("\xE2\x82\xAC");   /* no Latin-1 form */
   const std::string plain = dir.Join("plain");
   ASSERT_TRUE(nvltest::WriteFile(plain, "x"));

   // errno is cleared before each call, so an ERANGE left by the previous one cannot satisfy the
   // check.
   errno = 0;
   EXPECT_EQ(-1, Posix_Open(euro.c_str(), O_CREAT | O_WRONLY, 0600));
   EXPECT_EQ(ERANGE, errno);
   errno = 0;
   EXPECT_EQ(-1, Posix_Creat(euro.c_str(), 0600));
   EXPECT_EQ(ERANGE, errno);
   errno = 0;
   EXPECT_EQ(-1, Posix_Mkdir(euro.c_str(), 0700));
   EXPECT_EQ(ERANGE, errno);
   errno = 0;
   EXPECT_EQ(nullptr, Posix_Fopen(euro.c_str(), "w"));
   EXPECT_EQ(ERANGE, errno);
   /* Either path of a two-path call. */
   errno = 0;
   // The source exists and converts, so the failure comes from the new name.
   EXPECT_EQ(-1, Posix_Rename(plain.c_str(), euro.c_str()));
   EXPECT_EQ(ERANGE, errno);
   errno = 0;
   // For a symbolic link even the target text must convert, although the link's own path is plain
   // ASCII.
   EXPECT_EQ(-1, Posix_Symlink(euro.c_str(), dir.Join("s").c_str()));
   EXPECT_EQ(ERANGE, errno);
   errno = 0;
   EXPECT_EQ(nullptr, Posix_MkTemp(dir.Join("\xE2\x82\xAC-XXXXXX").c_str()));
   EXPECT_EQ(ERANGE, errno);
   errno = 0;
   EXPECT_EQ(-1, Posix_Setenv("NVL_EURO", "\xE2\x82\xAC", 1));
   EXPECT_EQ(ERANGE, errno);
   // Asks the C library directly, to show that no converted or partial value was stored.
   EXPECT_EQ(nullptr, getenv("NVL_EURO"));
   errno = 0;
   EXPECT_EQ(-1, Posix_Printf("%s", "\xE2\x82\xAC"));
   EXPECT_EQ(ERANGE, errno);

   // A single remaining entry covers all the calls above: nothing was created, and the rename left
   // its source in place.
   EXPECT_EQ("plain|", Entries(dir.Path()));
}

TEST_P(PosixLatin1Test, ExecAndGroupListRefuseUnrepresentable)
{
   // No fork is needed, because the bad argument is refused before the process image would be
   // replaced. The program path itself is valid, so the error can come only from the argument.
   const char *argv[] = { "sh", "\xE2\x82\xAC", NULL };
   errno = 0;
   EXPECT_EQ(-1, Posix_Execv("/bin/sh", (char *const *)argv));
   EXPECT_EQ(ERANGE, errno);
   errno = 0;
   EXPECT_EQ(-1, Posix_Execl("/bin/sh", "sh", "-c", "\xE2\x82\xAC", (char *)NULL));
   EXPECT_EQ(ERANGE, errno);

   // The slots are prefilled with 99 so that a written one stands out. For a name that cannot be
   // converted the list holds just the group passed in, 42, with a count of 1.
   gid_t groups[4] = { 99, 99, 99, 99 };
   int count = 4;
   errno = 0;
   EXPECT_EQ(1, Posix_GetGroupList("\xE2\x82\xAC", 42, groups, &count));
   EXPECT_EQ(ERANGE, errno);
   EXPECT_EQ(1, count);
   EXPECT_EQ(42u, groups[0]);
   // With no room for that one group the result is -1, and the count reports the size needed.
   count = 0;
   EXPECT_EQ(-1, Posix_GetGroupList("\xE2\x82\xAC", 42, groups, &count));
   EXPECT_EQ(1, count);
}

INSTANTIATE_TEST_SUITE_P(Engines, PosixLatin1Test,
                         ::testing::Values(Engine::Icu, Engine::Builtin),
                         [](const ::testing::TestParamInfo<Engine> &info) {
                            // Gives the test names a readable suffix in place of an index.
                            return info.param == Engine::Icu ? "Icu" : "Builtin";
                         });

} // namespace
