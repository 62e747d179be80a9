/*
 * Preference layers over a throw-away root: the host-defaults file, the
 * library directory and HOME all live in a temporary directory, never in
 * the machine's own /etc/nelvor or the real home directory.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config.h"
#include "logLines.h"
#include "preference.h"
#include "preferenceInt.h"
#include "testSupport.h"

namespace {

class PreferenceTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      Preference_Exit();
      const char *home = getenv("HOME");
      savedHome = home != nullptr ? home : "";
      hadHome = home != nullptr;
      mkdir(root.Join("etc").c_str(), 0700);
      mkdir(root.Join("lib").c_str(), 0700);
      mkdir(root.Join("home").c_str(), 0700);
      mkdir(root.Join("home/.nelvor").c_str(), 0700);
      setenv("HOME", root.Join("home").c_str(), 1);
      hostPath = root.Join("etc/config");
      PreferenceSetHostDefaultsPath(hostPath.c_str());
      log = nvltest::LogLines::Install();
   }

   void TearDown() override
   {
      Preference_Exit();
      PreferenceSetHostDefaultsPath(nullptr);
      if (hadHome) {
         setenv("HOME", savedHome.c_str(), 1);
      } else {
         unsetenv("HOME");
      }
      Log_Exit();
   }

   /* Host file: libdir pointing into the root, plus extra lines. */
   void Host(const std::string &extra)
   {
      ASSERT_TRUE(nvltest::WriteFile(hostPath, "libdir = \"" + root.Join("lib") + "\"\n" + extra));
   }
   void File(const std::string &rel, const std::string &body)
   {
      ASSERT_TRUE(nvltest::WriteFile(root.Join(rel), body));
   }
   std::string Get(const char *key)
   {
      char *v = Preference_GetString("unset", key);
      std::string s = v != nullptr ? v : "(null)";
      free(v);
      return s;
   }

   nvltest::TempDir root;
   std::string hostPath, savedHome;
   bool hadHome = false;
   nvltest::LogLines *log = nullptr;
};

TEST_F(PreferenceTest, FirstLayerThatDefinesAKeyAnswers)
{
   Host("all = host\nnoSettings = host\nfromPrefs = host\nfromUser = host\nfromHost = host\n");
   File("lib/settings", "all = settings\n");
   File("home/.nelvor/preferences", "all = prefs\nnoSettings = prefs\nfromPrefs = prefs\n");
   File("home/.nelvor/config",
        "all = user\nnoSettings = user\nfromPrefs = user\nfromUser = user\n");
   File("lib/config", "all = site\nnoSettings = site\nfromPrefs = site\nfromUser = site\n"
                      "fromHost = site\nfromSite = site\n");
   ASSERT_TRUE(Preference_Init());
   Preference_SetFromString("all=cmdline", true);
   Preference_SetFromString("noSettings=cmdline", true);

   struct { const char *key, *winner; } rows[] = {
      { "all", "settings" },       { "noSettings", "cmdline" }, { "fromPrefs", "prefs" },
      { "fromUser", "user" },      { "fromHost", "host" },      { "fromSite", "site" },
      { "FROMSITE", "site" },      { "nowhere", "unset" },
   };
   for (const auto &r : rows) {
      EXPECT_EQ(Get(r.key), r.winner) << r.key;
   }
}

TEST_F(PreferenceTest, DisableUserPreferencesHidesTheUserFiles)
{
   Host("disableUserPreferences = \"TRUE\"\nk = host\n");
   File("home/.nelvor/config", "k = user\nonlyUser = 1\n");
   File("home/.nelvor/preferences", "k = prefs\n");
   ASSERT_TRUE(Preference_Init());
   EXPECT_EQ(Get("k"), "host");
   EXPECT_EQ(Get("onlyUser"), "unset");
   EXPECT_TRUE(log->Has("PREF Disabling user preferences because disableUserPreferences is set.\n"));
}

TEST_F(PreferenceTest, WithoutUserFilesOnlySystemLayersAreRead)
{
   Host("k = host\n");
   File("home/.nelvor/config", "k = user\n");
   ASSERT_TRUE(Preference_InitWithoutUserFiles());
   EXPECT_EQ(Get("k"), "host");
}

TEST_F(PreferenceTest, LibdirMovesSettingsAndSiteFiles)
{
   std::string other = root.Join("elsewhere");
   mkdir(other.c_str(), 0700);
   ASSERT_TRUE(nvltest::WriteFile(hostPath, "libdir = \"" + other + "\"\n"));
   ASSERT_TRUE(nvltest::WriteFile(other + "/config", "moved = yes\n"));
   File("lib/config", "moved = no\n");
   ASSERT_TRUE(Preference_Init());
   EXPECT_EQ(Get("moved"), "yes");
   /* A layer file that is not there is logged and skipped. */
   EXPECT_TRUE(log->Has("PREF Optional preferences file not found at " + other + "/settings."));
}

TEST_F(PreferenceTest, GetterBeforeInitialisationAnswersItsDefault)
{
   EXPECT_EQ(Preference_GetLong(42, "some.key"), 42);
   EXPECT_TRUE(Config_GetBool(true, "flag.%d", 3));
   char *s = Config_GetString("dflt", "str");
   EXPECT_STREQ(s, "dflt");
   free(s);
   EXPECT_TRUE(Preference_NotSet("some.key"));
   EXPECT_TRUE(log->Has("PREF early PreferenceGet(some.key), using default\n"));
   EXPECT_TRUE(log->Has("PREF early PreferenceGet(flag.3), using default\n"));
}

TEST_F(PreferenceTest, CommandLineSettings)
{
   Host("");
   ASSERT_TRUE(Preference_Init());
   Preference_SetFromString("k=1", true);
   Preference_SetFromString("k=2", true);
   EXPECT_EQ(Preference_GetLong(0, "k"), 2);
   Preference_SetFromString("j=first", false);
   Preference_SetFromString("j=second", false);
   EXPECT_EQ(Get("j"), "first");
   EXPECT_FALSE(Preference_NotSet("j"));
}

TEST_F(PreferenceTest, DefaultsOfAbsentKeys)
{
   Host("");
   ASSERT_TRUE(Preference_Init());
   EXPECT_EQ(Preference_GetLong(5, "absent"), 5);
   EXPECT_EQ(Preference_GetLong(7, "absent"), 5);   /* the first non-zero default stays */
   EXPECT_TRUE(Preference_NotSet("absent"));        /* a defaulted entry is not a setting */
   EXPECT_EQ(Preference_GetLong(0, "zero"), 0);
   EXPECT_EQ(Preference_GetLong(7, "zero"), 7);
   EXPECT_TRUE(Preference_GetBool(true, "b"));
   EXPECT_FALSE(Preference_GetBool(false, "b"));
   EXPECT_EQ(Preference_GetTriState(-1, "t"), -1);
   EXPECT_EQ(Preference_GetTriState(1, "t"), 1);
   EXPECT_DOUBLE_EQ(Preference_GetDouble(0.0, "d"), 0.0);
   EXPECT_DOUBLE_EQ(Preference_GetDouble(2.5, "d"), 2.5);
   EXPECT_EQ(Preference_GetString(nullptr, "s"), nullptr);
}

TEST_F(PreferenceTest, ConfigGettersFormatTheKey)
{
   Host("a.b = 12\ntext = 12\ntri = auto\npath = \"~/x\"\nbig = 0x100000000\nratio = 0.25\n");
   ASSERT_TRUE(Preference_Init());
   EXPECT_EQ(Config_GetLong(5, "a.%s", "b"), 12);
   EXPECT_EQ(Config_GetTriState(1, "%s", "tri"), -1);
   EXPECT_EQ(Config_GetInt64(0, "big"), 1ll << 32);
   EXPECT_DOUBLE_EQ(Config_GetDouble(1.0, "ratio"), 0.25);
   char *p = Config_GetExpandedString(nullptr, "path");
   EXPECT_EQ(std::string(p), root.Join("home") + "/x");
   free(p);
   char *t = Config_GetText(nullptr, "text");
   EXPECT_STREQ(t, "12");
   free(t);
   EXPECT_TRUE(Config_NotSet("missing.%d", 1));
   EXPECT_FALSE(Config_NotSet("a.b"));
}

TEST(ConfigTriState, OrDefault)
{
   EXPECT_TRUE(Config_TriStateOrDefault(false, 1));
   EXPECT_FALSE(Config_TriStateOrDefault(true, 0));
   EXPECT_TRUE(Config_TriStateOrDefault(true, -1));
   EXPECT_FALSE(Config_TriStateOrDefault(false, -1));
}

TEST_F(PreferenceTest, SetIdProcessIgnoresTheUserFiles)
{
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to run with differing real and effective ids";
   }
   Host("");
   File("home/.nelvor/config", "userKey = 1\n");
   EXPECT_EXIT({
      /* Real id nobody, effective id root: a set-id process. */
      if (setreuid(65534, 0) != 0) {
         _exit(3);
      }
      nvltest::LogLines *l = nvltest::LogLines::Install();
      Preference_Init();
      bool ignored = Preference_GetLong(0, "userKey") == 0 &&
                     l->Has("setuid: ignoring user's config and preferences\n");
      _exit(ignored ? 0 : 1);
   }, ::testing::ExitedWithCode(0), "");
}

TEST(ConfigReserved, SettersEndTheProgram)
{
   EXPECT_DEATH(Config_SetBool(true, "x"), "^NOT_IMPLEMENTED lib/config/configTypeUL:38\n$");
   EXPECT_DEATH(Config_Write(), "^NOT_REACHED lib/config/configUL:132\n$");
   EXPECT_DEATH(Config_Clear(), "^NOT_IMPLEMENTED lib/config/configUL:216\n$");
}

TEST_F(PreferenceTest, LogDumpsEveryLayerWithItsPath)
{
   Host("shown = 1\n");
   ASSERT_TRUE(Preference_Init());
   log->Clear();
   Preference_Log();
   EXPECT_TRUE(log->Has("DICT --- HOST DEFAULTS " + hostPath + "\n"));
   EXPECT_TRUE(log->Has("DICT --- SITE DEFAULTS " + root.Join("lib") + "/config\n"));
   EXPECT_TRUE(log->Has("DICT --- USER DEFAULTS " + root.Join("home") + "/.nelvor/config\n"));
   EXPECT_TRUE(log->Has("shown = \"1\"\n"));
}

TEST_F(PreferenceTest, ConcurrentFirstInitialisationsAgree)
{
   Host("shared = 77\n");
   std::vector<std::thread> threads;
   std::vector<int> seen(8, 0);
   for (int i = 0; i < 8; i++) {
      threads.emplace_back([&seen, i] {
         Preference_Init();
         for (int n = 0; n < 200; n++) {
            seen[i] = Preference_GetLong(0, "shared");
         }
      });
   }
   for (std::thread &t : threads) {
      t.join();
   }
   for (int v : seen) {
      EXPECT_EQ(v, 77);
   }
}

/*
 * A string read while another thread keeps replacing the value is a whole
 * copy of one of the values: a copy taken once the lock is let go could
 * read a value the setter has freed.
 */
TEST_F(PreferenceTest, AStringReadWhileItIsReplacedIsOneOfTheValues)
{
   Host("");
   ASSERT_TRUE(Preference_Init());
   const std::string a(200, 'a'), b(300, 'b');
   Preference_SetFromString(("s=" + a).c_str(), true);
   std::atomic<bool> stop{false};
   std::thread setter([&] {
      for (int n = 0; !stop.load(); n++) {
         Preference_SetFromString(("s=" + (n % 2 == 0 ? b : a)).c_str(), true);
      }
   });
   int odd = 0;
   for (int n = 0; n < 20000; n++) {
      std::string v = n % 2 == 0 ? Get("s") : [] {
         char *e = Preference_GetExpandedString("unset", "s");
         std::string s = e != nullptr ? e : "(null)";
         free(e);
         return s;
      }();
      if (v != a && v != b && odd++ == 0) {
         ADD_FAILURE() << "read " << v.size() << " bytes: " << v.substr(0, 20);
      }
   }
   stop.store(true);
   setter.join();
   EXPECT_EQ(odd, 0);
}

} // namespace
