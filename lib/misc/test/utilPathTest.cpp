/*
 * Path expansion, IP literals and URI parts: "~" with and without the
 * home override, "~user", "$VAR" with its PID and USER fallbacks, the
 * chunk limit, in-place URI splits, percent-decoding results and query
 * parameter walks.
 */

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "log.h"
#include "testSupport.h"
#include "utilPath.h"

namespace {

/* Collects the log lines written while a test runs. */
struct LineLog {
   LogOutput head; /* must be first */
   std::vector<std::string> lines;
};

void
LineLogWrite(LogOutput *output, const LogLineRecord *, size_t length, const char *text)
{
   // The cast back from the head works only while the head is at offset zero of LineLog. The given
   // length decides how much is copied, so the text need not end in a NUL.
   reinterpret_cast<LineLog *>(output)->lines.emplace_back(text, length);
}

bool
LineLogStart(LogOutput *)
{
   return true;
}

// Nothing is released, because LoggedLines goes on using the object through its static pointer.
void
LineLogFree(LogOutput *)
{
}

std::vector<std::string> &
LoggedLines()
{
   // The output is registered on the first call and only then, so lines written earlier are not
   // collected. A test therefore clears the list before the step whose messages it checks. The
   // object is never deleted, as the log keeps a pointer to it.
   static LineLog *log = [] {
      LineLog *l = new LineLog();
      l->head.version = LOG_OUTPUT_VERSION;
      l->head.kind = LOG_OUTPUT_TYPE_2;
      l->head.name = (char *)"lines";
      l->head.minLogLevel = LOGLEVEL_INFO;
      l->head.minStderrLevel = -1;
      l->head.write = LineLogWrite;
      l->head.start = LineLogStart;
      l->head.free = LineLogFree;
      EXPECT_TRUE(Log_RegisterOutput(&l->head));
      return l;
   }();
   return log->lines;
}

bool
Logged(const std::string &text)
{
   for (const std::string &l : LoggedLines()) {
      // A substring is enough, so whatever else the logged line contains does not matter.
      if (l.find(text) != std::string::npos) {
         return true;
      }
   }
   return false;
}

std::string
Expand(const char *text)
{
   return nvltest::Take(Util_ExpandString(text));
}

/* The override is process-wide and cannot be unset, so it gets its own test
 * run: everything before SetHomeOverride sees no override. */
TEST(UtilExpandString, TildeAndVariables)
{
   setenv("HOME", "/home/test-home", 1);
   setenv("NVL_EXPAND_A", "alpha", 1);
   unsetenv("NVL_EXPAND_UNDEFINED");
   // With these variables gone, "$PID", "$pid" and "$USER" must come from their fallbacks, the
   // process id and the account name.
   unsetenv("PID");
   unsetenv("pid");
   unsetenv("USER");

   struct passwd *pw = getpwuid(getuid());
   ASSERT_NE(nullptr, pw);
   // The fields are copied at once, because getpwuid returns storage that a later account lookup
   // may overwrite.
   std::string user = pw->pw_name;
   std::string home = pw->pw_dir;
   std::string pid = std::to_string(getpid());

   // A tilde counts only at the start, so "a/~/b" stays as it is, and so does the name of an
   // unknown user. An undefined variable becomes empty, whereas a "$" with no name after it is
   // kept. A name ends at the first character that cannot belong to it, as the dot and the dash
   // show.
   const std::pair<std::string, std::string> cases[] = {
      { "plain/path", "plain/path" },
      { "~", "/home/test-home" },
      { "~/x", "/home/test-home/x" },
      { "~" + user + "/x", home + "/x" },
      { "~nvl-no-such-user-xyz/x", "~nvl-no-such-user-xyz/x" },
      { "a/~/b", "a/~/b" },
      { "$NVL_EXPAND_A/x", "alpha/x" },
      { "x$NVL_EXPAND_A.y$NVL_EXPAND_A", "xalpha.yalpha" },
      { "$PID.log", pid + ".log" },
      { "$pid", pid },
      { "$USER-dir", user + "-dir" },
      { "$NVL_EXPAND_UNDEFINED/x", "/x" },
      { "a$", "a$" },
      { "$-x", "$-x" },
      { "~/$NVL_EXPAND_A", "/home/test-home/alpha" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.second, Expand(c.first.c_str())) << c.first;
   }

   // The table above has already logged the same warning, so the list is emptied to make sure the
   // match comes from the next call.
   LoggedLines().clear();
   EXPECT_EQ("/x", Expand("$NVL_EXPAND_UNDEFINED/x"));
   EXPECT_TRUE(Logged("Environment variable 'NVL_EXPAND_UNDEFINED' not defined in "
                      "'$NVL_EXPAND_UNDEFINED/x'."));
   EXPECT_EQ("~nvl-no-such-user-xyz", Expand("~nvl-no-such-user-xyz"));
   EXPECT_TRUE(Logged("Could not get passwd for user 'nvl-no-such-user-xyz'."));

   // A variable that is really set takes precedence over the process id.
   setenv("PID", "fromenv", 1);
   EXPECT_EQ("fromenv.log", Expand("$PID.log"));
   unsetenv("PID");

   unsetenv("HOME");
   // Without HOME the tilde stays in the text and the problem is only logged; the expansion as a
   // whole does not fail.
   EXPECT_EQ("~/x", Expand("~/x"));
   EXPECT_TRUE(Logged("Could not expand environment variable HOME."));
}

TEST(UtilExpandString, ChunkLimit)
{
   setenv("NVL_EXPAND_A", "a", 1);
   std::string hundred;
   for (int i = 0; i < 50; i++) {
      // Each round adds the variable and the "/" after it, so fifty rounds make exactly 100
      // chunks, the most that is accepted.
      hundred += "$NVL_EXPAND_A/"; /* two chunks each */
   }
   std::string expanded;
   for (int i = 0; i < 50; i++) {
      expanded += "a/";
   }
   EXPECT_EQ(expanded, Expand(hundred.c_str()));
   LoggedLines().clear();
   // One more variable makes 101 chunks. The result is NULL and a log line quotes the full input.
   std::string tooMany = hundred + "$NVL_EXPAND_A";
   EXPECT_EQ("<NULL>", Expand(tooMany.c_str()));
   EXPECT_TRUE(Logged("Util_ExpandString: Filename \"" + tooMany + "\" has too many chunks."));
}

TEST(UtilExpandString, HomeOverrideReplacesTheWholeFirstChunk)
{
   // HOME is set to show that the override wins over it. The user name in "~bob" is dropped as
   // well. The override lasts for the process, so this suite depends on running in the written
   // order, without shuffling or repeating.
   setenv("HOME", "/home/test-home", 1);
   Util_SetExpandHome("/override");
   EXPECT_EQ("/override/x", Expand("~/x"));
   EXPECT_EQ("/override/x", Expand("~bob/x"));
   EXPECT_EQ("/override", Expand("~"));
}

TEST(UtilPath, CanonicalPath)
{
   nvltest::TempDir dir;
   ASSERT_EQ(0, mkdir(dir.Join("sub").c_str(), 0700));
   char *canon = Util_GetCanonicalPath((dir.Path() + "/sub/../sub/.").c_str());
   // The expected path comes from realpath, not from the joined name, because the temporary
   // directory may itself be reached through a symbolic link.
   char *real = realpath(dir.Join("sub").c_str(), NULL);
   ASSERT_NE(nullptr, canon);
   EXPECT_STREQ(real, canon);
   free(canon);
   free(real);
   EXPECT_EQ(nullptr, Util_GetCanonicalPath(dir.Join("missing").c_str()));
}

TEST(UtilPath, IPLiterals)
{
   // Brackets belong to URI syntax, so "[::1]" is no literal by itself. A zone such as "%eth0" is
   // accepted after an IPv6 address but not alone, and an IPv4 address needs its four parts.
   struct {
      const char *text;
      bool v4, v6;
   } cases[] = {
      { "127.0.0.1", true, false },
      { "256.0.0.1", false, false },
      { "1.2.3", false, false },
      { "::1", false, true },
      { "fe80::1%eth0", false, true },
      { "2001:db8::1:2", false, true },
      { "::ffff:1.2.3.4", false, true },
      { "[::1]", false, false },
      { "%eth0", false, false },
      { "host.example", false, false },
      { "", false, false },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.v4, Util_IsIPv4Literal(c.text)) << c.text;
      EXPECT_EQ(c.v6, Util_IsIPv6Literal(c.text)) << c.text;
      EXPECT_EQ(c.v4 || c.v6, Util_IsIPLiteral(c.text)) << c.text;
   }
}

const char *
Or(const char *s)
{
   // The substitute text keeps an absent part apart from an empty one, and makes the difference
   // readable in a failure.
   return s != NULL ? s : "<NULL>";
}

TEST(UriParts, SplitsAsWritten)
{
   struct {
      const char *uri;
      const char *scheme, *user, *password, *host, *port, *path, *query, *fragment;
      bool bracketed;
   } cases[] = {
      { "http://u:p@[::1]:443/a?b=c#d", "http", "u", "p", "::1", "443", "/a", "b=c", "d", true },
      { "host:8080", NULL, NULL, NULL, NULL, NULL, "host:8080", NULL, NULL, false },
      { "host:8080/p", "host", NULL, NULL, NULL, NULL, "8080/p", NULL, NULL, false },
      { "//host:8080/p", NULL, NULL, NULL, "host", "8080", "/p", NULL, NULL, false },
      { "wss://example.com", "wss", NULL, NULL, "example.com", NULL, "", NULL, NULL, false },
      { "ws://h:/x", "ws", NULL, NULL, "h", "", "/x", NULL, NULL, false },
      { "ws://[::1]:/x", "ws", NULL, NULL, "::1", NULL, "/x", NULL, NULL, true },
      /* Not a bracketed host: the first ":" starts the port. */
      { "ws://[::1]x/y", "ws", NULL, NULL, "[", ":1]x", "/y", NULL, NULL, false },
      { "a://x@y@h?q", "a", "x@y", NULL, "h", NULL, "", "q", NULL, false },
      { "mailto:someone", "mailto", NULL, NULL, NULL, NULL, "someone", NULL, NULL, false },
      { "/only/path#f?x", NULL, NULL, NULL, NULL, NULL, "/only/path", NULL, "f?x", false },
   };
   for (const auto &c : cases) {
      UriParts p;
      // Each row needs its own Init, Split and Destroy. The split works in place, so the parts are
      // read before Destroy.
      UriParts_InitFromString(&p, c.uri);
      UriParts_Split(&p);
      EXPECT_STREQ(Or(c.scheme), Or(p.scheme)) << c.uri;
      EXPECT_STREQ(Or(c.user), Or(p.user)) << c.uri;
      EXPECT_STREQ(Or(c.password), Or(p.password)) << c.uri;
      EXPECT_STREQ(Or(c.host), Or(p.host)) << c.uri;
      EXPECT_STREQ(Or(c.port), Or(p.port)) << c.uri;
      EXPECT_STREQ(Or(c.path), Or(p.path)) << c.uri;
      EXPECT_STREQ(Or(c.query), Or(p.query)) << c.uri;
      EXPECT_STREQ(Or(c.fragment), Or(p.fragment)) << c.uri;
      EXPECT_EQ(c.bracketed, p.hostIsBracketed) << c.uri;
      UriParts_Destroy(&p);
   }
}

TEST(UriParts, SplitAuthorityOnly)
{
   UriParts p;
   // The first colon ends the user name and later ones stay in the password, giving "se:cret". No
   // leading "//" is needed, and the path stays NULL because only an authority is split.
   UriParts_InitFromString(&p, "proxy-user:se:cret@proxy.example:3128");
   UriParts_SplitAuthority(&p);
   EXPECT_STREQ("proxy-user", p.user);
   EXPECT_STREQ("se:cret", p.password);
   EXPECT_STREQ("proxy.example", p.host);
   EXPECT_STREQ("3128", p.port);
   EXPECT_EQ(nullptr, p.path);
   UriParts_Destroy(&p);
}

TEST(UriParts, Unescape)
{
   // The result is 0 for success, 1 for a broken escape, 2 for an escape that decodes to NUL and 3
   // when the decoded bytes are not valid UTF-8. For 1 and 2 the text is cut where decoding
   // stopped, so "%41%2" leaves "A"; for 3 the decoded bytes remain.
   struct {
      const char *in;
      int result;
      const char *out;
   } cases[] = {
      { "plain", 0, "plain" },
      { "%41%42c", 0, "ABc" },
      { "a%2fb%2Fc", 0, "a/b/c" },
      { "%41%2", 1, "A" },
      { "x%zz", 1, "x" },
      { "ab%00cd", 2, "ab" },
      { "%c3%a9", 0, "\xc3\xa9" },
      { "%c3", 3, "\xc3" },
      { "%ff%fe", 3, "\xff\xfe" },
   };
   for (const auto &c : cases) {
      char buf[32];
      // Decoding happens in the buffer itself, which is possible because three characters shrink
      // to one.
      strcpy(buf, c.in);
      EXPECT_EQ(c.result, UriPartsUnescape(buf)) << c.in;
      EXPECT_STREQ(c.out, buf) << c.in;
   }
   EXPECT_EQ(0, UriPartsUnescape(NULL));
}

TEST(UriParts, ParseDecodesAuthorityAndPathOnly)
{
   UriParts p;
   // Splitting comes before decoding, so the "%40" in the user becomes "@" without ending the user
   // part, and "%3A" does not add a separator to the password. Query and fragment keep their
   // escapes.
   UriParts_InitFromString(&p, "ws://us%40er:p%3Aw@h%2Eexample:80/a%20b?x=%41#%42");
   ASSERT_TRUE(UriParts_Parse(&p));
   EXPECT_STREQ("us@er", p.user);
   EXPECT_STREQ("p:w", p.password);
   EXPECT_STREQ("h.example", p.host);
   EXPECT_STREQ("/a b", p.path);
   EXPECT_STREQ("x=%41", p.query);
   EXPECT_STREQ("%42", p.fragment);
   UriParts_Destroy(&p);

   // The bad escapes sit in the host, path, user and port in turn, so one broken part is enough to
   // fail the parse. Destroy is still due after a failure.
   for (const char *bad : { "ws://h%zz/", "ws://h/%00", "ws://u%4@h/", "ws://h:8%0/" }) {
      UriParts_InitFromString(&p, bad);
      EXPECT_FALSE(UriParts_Parse(&p)) << bad;
      UriParts_Destroy(&p);
   }
}

bool
Collect(const char *name, const char *value, void *data)
{
   auto *v = (std::vector<std::string> *)data;
   v->push_back(std::string(name) + "=" + (value != NULL ? value : "<NULL>"));
   // Asks for more until ten entries are stored, so the tenth call is the one that stops the walk.
   return v->size() < 10;
}

TEST(UriParts, QueryParams)
{
   std::vector<std::string> got;
   // A name without "=" has a NULL value, while "d=" has an empty one, and "=x" has an empty name.
   // Values arrive decoded: "%41%20" becomes "A" and a blank.
   EXPECT_TRUE(UriParts_ForEachQueryParam("a=1&b&c=%41%20&=x&d=", Collect, &got));
   EXPECT_EQ((std::vector<std::string>{ "a=1", "b=<NULL>", "c=A ", "=x", "d=" }), got);

   got.clear();
   // An empty query still counts as one parameter with an empty name, unlike a NULL query, which
   // has none.
   EXPECT_TRUE(UriParts_ForEachQueryParam("", Collect, &got));
   EXPECT_EQ((std::vector<std::string>{ "=<NULL>" }), got);

   got.clear();
   EXPECT_TRUE(UriParts_ForEachQueryParam(NULL, Collect, &got));
   EXPECT_TRUE(got.empty());

   got.clear();
   // Parameters are decoded one at a time during the walk, so "a=1" has already been delivered
   // when "%4" fails, and "c=3" is never reached.
   EXPECT_FALSE(UriParts_ForEachQueryParam("a=1&b=%4&c=3", Collect, &got));
   EXPECT_EQ((std::vector<std::string>{ "a=1" }), got);

   got.clear();
   std::string many;
   for (int i = 0; i < 12; i++) {
      many += "k=v&";
   }
   EXPECT_FALSE(UriParts_ForEachQueryParam(many.c_str(), Collect, &got));
   EXPECT_EQ(10u, got.size()); /* the callback's false stops the walk */
}

TEST(UriParts, DefaultPorts)
{
   // Scheme names match without regard to letter case. A scheme missing from the table, here "ws",
   // gives NULL and not a guess.
   EXPECT_STREQ("443", UriParts_DefaultPort("HTTPS"));
   EXPECT_STREQ("80", UriParts_DefaultPort("http"));
   EXPECT_STREQ("21", UriParts_DefaultPort("ftp"));
   EXPECT_STREQ("22", UriParts_DefaultPort("ssh"));
   EXPECT_STREQ("23", UriParts_DefaultPort("Telnet"));
   EXPECT_EQ(nullptr, UriParts_DefaultPort("ws"));
}

} // namespace
