/*
 * hostinfoOSTest.cpp --
 *
 *    Operating-system detection from fixture roots (os-release, LSB
 *    release files, a stand-in lsb_release program), the short-name
 *    rules, the generic kernel names, the detailed-data string, and the
 *    answers on this machine.
 */
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <string>

#include <gtest/gtest.h>

#include "hostinfo.h"
#include "hostinfoOSInt.h"
#include "testSupport.h"

namespace {

struct utsname
Uts(const char *sysname, const char *release)
{
   struct utsname u;

   memset(&u, 0, sizeof u);
   strcpy(u.sysname, sysname);
   strcpy(u.release, release);
   return u;
}

struct Fixture {
   nvltest::TempDir root;

   void Put(const std::string &path, const std::string &text, int mode = 0644)
   {
      std::string full = root.Path() + path;
      std::string dir = full.substr(0, full.rfind('/'));

      nvltest::RunShell("mkdir -p '" + dir + "'");
      ASSERT_TRUE(nvltest::WriteFile(full, text, mode));
   }
};

const char kOsRelease3[] =
   "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
   "NAME=\"Debian GNU/Linux\"\n"
   "VERSION_ID=\"12\"\n"
   "HOME_URL=\"https://www.debian.org/\"\n";

const char kLsbRelease4[] =
   "DISTRIB_ID=Ubuntu\n"
   "DISTRIB_RELEASE=22.04\n"
   "DISTRIB_CODENAME=jammy\n"
   "DISTRIB_DESCRIPTION=\"Ubuntu 22.04.3 LTS\"\n";

} // namespace

TEST(HostinfoOSTest, SourcesDecideTheNames)
{
   struct Case {
      const char *name;
      const char *osRelease;      // /etc/os-release or NULL
      const char *lsbRelease;     // /etc/lsb-release or NULL
      const char *lsbProgram;     // stand-in lsb_release script or NULL
      const char *shortName;
      const char *fullName;
   } cases[] = {
      { "OsReleaseAloneWins", kOsRelease3, NULL, NULL, "debian12-64",
        "Linux 6.1.0-13-amd64 Debian GNU/Linux 12 (bookworm) Debian GNU/Linux 12" },
      { "FourLsbKeysBeatThreeOsReleaseKeys", kOsRelease3, kLsbRelease4, NULL,
        "ubuntu-64", "Linux 6.1.0-13-amd64 Ubuntu 22.04 jammy Ubuntu 22.04.3 LTS" },
      { "LsbProgramBeatsFiles", kOsRelease3, kLsbRelease4,
        "#!/bin/sh\ncase \"$1\" in\n"
        "-sd) echo '\"CentOS Linux release 7.9.2009 (Core)\"';;\n"
        "-si) echo CentOS;;\n-sr) echo 7.9.2009;;\nesac\n",
        "debian12-64",   // three lsb values (no codename) do not beat three
        "Linux 6.1.0-13-amd64 Debian GNU/Linux 12 (bookworm) Debian GNU/Linux 12" },
      { "LsbProgramAlone", NULL, NULL,
        "#!/bin/sh\ncase \"$1\" in\n"
        "-sd) echo '\"CentOS Linux release 7.9.2009 (Core)\"';;\n"
        "-si) echo CentOS;;\n-sr) echo 7.9.2009;;\nesac\n",
        "centos7-64", "Linux 6.1.0-13-amd64 CentOS Linux release 7.9.2009 (Core)" },
      { "NothingGivesGenericNames", NULL, NULL, NULL, "other6xlinux-64",
        "Linux 6.1.0-13-amd64 Other Linux 6.x and later kernel" },
   };

   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Fixture fx;

      if (c.osRelease != NULL) {
         fx.Put("/etc/os-release", c.osRelease);
      }
      if (c.lsbRelease != NULL) {
         fx.Put("/etc/lsb-release", c.lsbRelease);
      }
      if (c.lsbProgram != NULL) {
         fx.Put("/usr/bin/lsb_release", c.lsbProgram, 0755);
      }
      struct utsname u = Uts("Linux", "6.1.0-13-amd64");
      HostinfoOSResult r;

      ASSERT_TRUE(HostinfoOSCompute(fx.root.Path().c_str(), &u, 64, &r));
      EXPECT_STREQ(r.shortName, c.shortName);
      EXPECT_STREQ(r.fullName, c.fullName);
   }
}

// lsb_release costs a shell and an interpreter; it runs only where its at
// most three values could outnumber os-release's.
TEST(HostinfoOSTest, LsbProgramRunsOnlyWhenItCouldWin)
{
   const char *program = "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n"
                         "case \"$1\" in\n-sd) echo CentOS 7;;\n-si) echo CentOS;;\n"
                         "-sr) echo 7;;\nesac\n";
   struct Case {
      const char *name;
      const char *osRelease;
      bool runs;
      const char *shortName;
   } cases[] = {
      { "ThreeOsReleaseKeys", kOsRelease3, true, "debian12-64" },
      { "FourOsReleaseKeys",
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
        "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n",
        false, "debian12-64" },
      { "NoOsRelease", NULL, true, "centos7-64" },
   };

   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Fixture fx;

      if (c.osRelease != NULL) {
         fx.Put("/etc/os-release", c.osRelease);
      }
      fx.Put("/usr/bin/lsb_release", program, 0755);
      struct utsname u = Uts("Linux", "6.1.0-13-amd64");
      HostinfoOSResult r;
      struct stat st;

      ASSERT_TRUE(HostinfoOSCompute(fx.root.Path().c_str(), &u, 64, &r));
      EXPECT_STREQ(r.shortName, c.shortName);
      EXPECT_EQ(stat((fx.root.Path() + "/usr/bin/ran").c_str(), &st) == 0, c.runs);
   }
}

TEST(HostinfoOSTest, UnknownKernelMajorNamesItsVersion)
{
   Fixture fx;
   struct utsname u = Uts("Linux", "7.1.0");
   HostinfoOSResult r;

   ASSERT_TRUE(HostinfoOSCompute(fx.root.Path().c_str(), &u, 32, &r));
   EXPECT_STREQ(r.shortName, "other5xlinux");
   EXPECT_STREQ(r.fullName, "Linux 7.1.0 Other Linux 7.1 kernel");
   EXPECT_STREQ(r.detailed,
                "bitness='32' distroName='Linux' familyName='Linux' kernelVersion='7.1.0'");
}

TEST(HostinfoOSTest, DetailedDataEscapesQuotesAndBackslashes)
{
   Fixture fx;

   fx.Put("/usr/lib/os-release",
          "NAME=\"O'Neil\\Linux\"\nVERSION_ID=3  \nPRETTY_NAME=\"Pretty\"\n");
   struct utsname u = Uts("Linux", "6.5.0");
   HostinfoOSResult r;

   ASSERT_TRUE(HostinfoOSCompute(fx.root.Path().c_str(), &u, 64, &r));
   EXPECT_STREQ(r.detailed,
                "bitness='64' distroName='O\\'Neil\\\\Linux' distroVersion='3' "
                "familyName='Linux' kernelVersion='6.5.0' prettyName='Pretty'");
}

TEST(HostinfoOSTest, ShortNameRules)
{
   struct Case {
      const char *longName;
      const char *version;   // NULL: taken from the long name
      const char *expected;  // NULL: no row matches
   } cases[] = {
      { "Red Hat Enterprise Linux Server release 7.9 (Maipo)", NULL, "rhel7" },
      { "Red Hat Linux release 9 (Shrike)", NULL, "redhat" },
      { "CentOS Linux release 7.9.2009 (Core)", NULL, "centos7" },
      { "CentOS release 5.11 (Final)", NULL, "centos" },
      { "Debian GNU/Linux 4.0", NULL, "debian4" },
      { "Debian GNU/Linux 12 (bookworm)", "12", "debian12" },
      { "Amazon Linux AMI", "1", "amazonlinux2" },
      { "Amazon Linux", "2023", "amazonlinux2023" },
      { "SUSE Linux Enterprise Server 15 SP4", NULL, "sles15" },
      { "SUSE Linux Enterprise Desktop 11", NULL, "sles11" },
      { "SUSE Linux Enterprise Micro", NULL, "sles" },
      { "openSUSE Leap 15.5", "15.5", "opensuse" },
      { "Oracle Linux Server 8.9", "8.9", "oraclelinux8" },
      { "Enterprise Linux Enterprise Linux Server release 5", NULL, "oraclelinux5" },
      { "Asianux Server 2", NULL, "asianux" },
      { "Asianux Server 4", NULL, "asianux4" },
      { "Rocky Linux 9.3 (Blue Onyx)", "9.3", "rockyLinux" },
      { "Ubuntu 22.04.3 LTS", "22.04", "ubuntu" },
      { "Plan 9 from Bell Labs", NULL, NULL },
   };

   for (const Case &c : cases) {
      SCOPED_TRACE(c.longName);
      char out[128] = "";
      bool found = HostinfoGetOSShortName(c.longName, c.version, out, sizeof out);

      if (c.expected == NULL) {
         EXPECT_FALSE(found);
      } else {
         EXPECT_TRUE(found);
         EXPECT_STREQ(out, c.expected);
      }
   }
}

TEST(HostinfoOSTest, GenericNamesByKernel)
{
   struct Case {
      int major, minor;
      const char *longName;
      const char *shortName;
   } cases[] = {
      { 1, 2, "Other OSes", "other" },
      { 2, 3, "Other OSes", "other" },
      { 2, 4, "Other Linux 2.4.x kernel", "other24xlinux" },
      { 2, 6, "Other Linux 2.6.x kernel", "other26xlinux" },
      { 3, 10, "Other Linux 3.x kernel", "other3xlinux" },
      { 4, 19, "Other Linux 4.x kernel", "other4xlinux" },
      { 5, 15, "Other Linux 5.x kernel", "other5xlinux" },
      { 6, 8, "Other Linux 6.x and later kernel", "other6xlinux" },
      { 0, 9, "Other Linux 0.9 kernel", "other5xlinux" },
   };

   for (const Case &c : cases) {
      char l[128];
      char s[128];

      HostinfoGenericOSNames(c.major, c.minor, l, sizeof l, s, sizeof s);
      EXPECT_STREQ(l, c.longName);
      EXPECT_STREQ(s, c.shortName);
   }
}

TEST(HostinfoOSTest, KernelReleaseParsing)
{
   int v[4];

   ASSERT_TRUE(HostinfoParseKernelRelease("5.15.0-91-generic", v));
   EXPECT_EQ(v[0], 5);
   EXPECT_EQ(v[1], 15);
   EXPECT_EQ(v[2], 0);
   EXPECT_EQ(v[3], 91);
   ASSERT_TRUE(HostinfoParseKernelRelease("6.1", v));
   EXPECT_EQ(v[1], 1);
   EXPECT_EQ(v[3], 0);
   EXPECT_FALSE(HostinfoParseKernelRelease("unknown", v));
}

TEST(HostinfoOSTest, DistroFileReading)
{
   Fixture fx;
   static const char *const keys[] = { "A=", "B=", NULL };

   fx.Put("/keys", "A=one\nX=skip\nB=\"two words\" tail\nA=three");
   fx.Put("/nokeys", "Slackware 15.0\n");
   fx.Put("/badquote", "A=\"open\n");
   fx.Put("/empty", "");

   char **d = HostinfoReadDistroFile(true, (fx.root.Path() + "/keys").c_str(), keys);

   ASSERT_NE(d, nullptr);
   EXPECT_STREQ(d[0], "three");            // a later line replaces
   EXPECT_STREQ(d[1], "two words");
   EXPECT_STREQ(d[2], "one two words three");
   HostinfoFreeDistroData(d, 2);

   EXPECT_EQ(HostinfoReadDistroFile(true, (fx.root.Path() + "/nokeys").c_str(), keys),
             nullptr);
   d = HostinfoReadDistroFile(false, (fx.root.Path() + "/nokeys").c_str(), keys);
   ASSERT_NE(d, nullptr);
   EXPECT_EQ(d[0], nullptr);
   EXPECT_STREQ(d[2], "Slackware 15.0\n");
   HostinfoFreeDistroData(d, 2);

   EXPECT_EQ(HostinfoReadDistroFile(false, (fx.root.Path() + "/badquote").c_str(), keys),
             nullptr);
   EXPECT_EQ(HostinfoReadDistroFile(false, (fx.root.Path() + "/empty").c_str(), keys),
             nullptr);
   EXPECT_EQ(HostinfoReadDistroFile(false, (fx.root.Path() + "/absent").c_str(), keys),
             nullptr);
}

TEST(HostinfoOSTest, ThisMachine)
{
   struct utsname u;

   ASSERT_EQ(uname(&u), 0);
   char *full = Hostinfo_GetOSNameFull();
   char *shortName = Hostinfo_GetOSName();
   char *detailed = Hostinfo_GetOSDetailedData();

   ASSERT_NE(full, nullptr);
   ASSERT_NE(shortName, nullptr);
   ASSERT_NE(detailed, nullptr);
   EXPECT_EQ(std::string(full).rfind(std::string(u.sysname) + " " + u.release + " ", 0), 0u)
      << full;
   EXPECT_NE(std::string(detailed).find(std::string("kernelVersion='") + u.release + "'"),
             std::string::npos);
   if (Hostinfo_GetSystemBitness() == 64) {
      EXPECT_EQ(std::string(shortName).substr(strlen(shortName) - 3), "-64");
   }
   EXPECT_STREQ(Hostinfo_OSVersionString(), u.release);
   EXPECT_GE(Hostinfo_OSVersion(0), 2);
   EXPECT_EQ(Hostinfo_OSVersion(4), 0);
   free(full);
   free(shortName);
   free(detailed);
}
