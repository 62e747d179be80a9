/*
 * VMDB path utilities and result-code texts: joining and resolving,
 * limits of the 254-byte path buffer, relative paths, schema form,
 * pattern matching and the classification predicates.
 */
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "vmdbUtil.h"

namespace {

// Checks the path functions and the error texts mostly by tables: a row holds the input and the
// wanted result, and a loop or a parameterized test runs the rows. The functions work on plain
// strings and caller-supplied buffers of VMDB_MAX_PATH bytes, so the tests share no state and may
// run in any order. Some functions may return their input pointer instead of filling the buffer,
// and several accept the same buffer as input and output; both are checked by comparing pointers
// or reusing the buffer. kFail marks rows that must fail and is recognized by its address.
const char *kFail = "<fail>";

struct JoinCase {
   const char *name;
   const char *base;
   const char *path;
   const char *want;   /* kFail for -16 */
};

// Only ".." at the start of the path climbs. "../../.." from "/a/b/" reaches "/" after two steps
// and fails on the third, while "../../" stops at the root and succeeds. A later "b/../c" is kept
// as written, and a missing final slash is added unless the result is empty.
const JoinCase kJoinCases[] = {
   {"RelativeName", "/a/b/", "c", "/a/b/c/"},
   {"OneLevelUp", "/a/b/", "../c", "/a/c/"},
   {"ClimbPastRootFails", "/a/b/", "../../..", kFail},
   {"TwoLevelsUpToRoot", "/a/b/", "../../", "/"},
   {"FinalDotDot", "/a/b/", "..", "/a/"},
   {"AbsolutePathWins", "/a/b/", "/x", "/x/"},
   {"NullBase", nullptr, "x", "x/"},
   {"NullPath", "/a/b/", nullptr, "/a/b/"},
   {"NullPathBaseWithoutSlash", "/a/b", nullptr, "/a/b/"},
   {"NullPathNullBase", nullptr, nullptr, ""},
   {"EmptyBaseEmptyPath", "", "", ""},
   {"EmptyBase", "", "x/y", "x/y/"},
   {"BaseWithoutSlash", "/a", "b", "/a/b/"},
   {"DotDotInMiddleNotResolved", "/a/", "b/../c", "/a/b/../c/"},
   {"DotDotPrefixWithoutSlashIsName", "/a/", "..x", "/a/..x/"},
   {"ClimbFromRootFails", "/", "../x", kFail},
   {"ClimbWithNullBaseFails", nullptr, "../x", kFail},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of JoinCase. Without
// it a failing case would be printed as raw bytes.
void
PrintTo(const JoinCase &c, std::ostream *os)
{
   *os << c.name;
}

class JoinPathTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, GivesExpectedPath)
{
   const JoinCase &c = GetParam();
   char out[VMDB_MAX_PATH];
   VmdbError err = VmdbUtil_JoinPath(c.base, c.path, out);
   // This compares pointers, not text, which works because failing rows hold kFail itself. A row
   // that spells out the same text might not be recognized.
   if (c.want == kFail) {
      EXPECT_EQ(err, VMDB_E_INVALID_PATH);
   } else {
      ASSERT_EQ(err, VMDB_S_OK);
      EXPECT_STREQ(out, c.want);
   }
}

// The row name becomes part of the test name, so it must be unique and consist of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, JoinPathTest, ::testing::ValuesIn(kJoinCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Gives an absolute path of exactly len characters, for len of 2 or more: the fill stops at len -
// 1 and the last character is "/" or "z". AbsPath(5, true) is "/aaa/".
std::string
AbsPath(size_t len, bool trailingSlash)
{
   std::string p = "/";
   while (p.size() < len - 1) {
      p += 'a';
   }
   p += trailingSlash ? '/' : 'z';
   return p;
}

TEST(MakePathTest, LengthLimits)
{
   char out[VMDB_MAX_PATH];

   std::string full = AbsPath(253, true);
   EXPECT_EQ(VmdbUtil_MakePath("/base/", full.c_str(), out), full.c_str())
      << "an absolute path ending in / is handed back, not copied";

   // The path has 253 characters and still needs its final slash; that makes 254, one more than
   // fits beside the terminating null.
   std::string noSlash = AbsPath(253, false);
   EXPECT_EQ(VmdbUtil_MakePath("/base/", noSlash.c_str(), out), nullptr);
   // One character less leaves room for the slash, 252 + 1 = 253, and the result is now built in
   // out.
   std::string fits = AbsPath(252, false);
   ASSERT_EQ(VmdbUtil_MakePath("/base/", fits.c_str(), out), out);
   EXPECT_EQ(strlen(out), 253u);

   std::string base = AbsPath(250, true);
   EXPECT_EQ(VmdbUtil_MakePath(base.c_str(), "abcd", out), nullptr) << "254 > 253";
   EXPECT_EQ(VmdbUtil_JoinPath(base.c_str(), "abcd", out), VMDB_E_INVALID_PATH);
   // The joined length is 250 + 2 + 1 for the added slash, which is exactly the limit of 253.
   ASSERT_EQ(VmdbUtil_MakePath(base.c_str(), "ab", out), out);
   EXPECT_EQ(strlen(out), 253u);
   EXPECT_EQ(VmdbUtil_MakePath(base.c_str(), "abc", out), nullptr)
      << "the final / would make 254";
}

TEST(MakePathTest, BufferMayBeInputAndOutput)
{
   char buf[VMDB_MAX_PATH] = "/a/b/";
   ASSERT_EQ(VmdbUtil_PushPath(buf, "c"), VMDB_S_OK);
   EXPECT_STREQ(buf, "/a/b/c/");
   // The climb takes "/a/b/c/" to "/a/b/" before "d/e/" is added, all within the buffer that also
   // holds the base.
   ASSERT_EQ(VmdbUtil_AppendPath(buf, "../d/e"), VMDB_S_OK);
   EXPECT_STREQ(buf, "/a/b/d/e/");
   ASSERT_EQ(VmdbUtil_PopPath(buf), VMDB_S_OK);
   EXPECT_STREQ(buf, "/a/b/d/");

   strcpy(buf, "x");
   // Here the output is the relative path and not the base, so "x" must survive until "/a/" has
   // been put in front of it.
   ASSERT_EQ(VmdbUtil_JoinPath("/a/", buf, buf), VMDB_S_OK);
   EXPECT_STREQ(buf, "/a/x/");
}

struct SplitCase {
   const char *path;
   bool ok;
   const char *parent;
   const char *leaf;
};

// A trailing slash makes no difference to the split. A single name without a slash has the empty
// parent, while the root, the empty path and null have no leaf and fail.
TEST(SplitPathTest, ParentAndLeaf)
{
   const SplitCase cases[] = {
      {"/a/b/", true, "/a/", "b"},
      {"/a/", true, "/", "a"},
      {"/a/b", true, "/a/", "b"},
      {"leaf", true, "", "leaf"},
      {"/", false, nullptr, nullptr},
      {"", false, nullptr, nullptr},
      {nullptr, false, nullptr, nullptr},
   };
   for (const SplitCase &c : cases) {
      char parent[VMDB_MAX_PATH];
      char leaf[VMDB_MAX_PATH];
      SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
      ASSERT_EQ(VmdbUtil_SplitPath(c.path, parent, leaf), c.ok);
      if (c.ok) {
         EXPECT_STREQ(parent, c.parent);
         EXPECT_STREQ(leaf, c.leaf);
         // The narrower functions must agree with VmdbUtil_SplitPath. On failure GetParent reports
         // null, whereas the functions that return a VmdbError give -16.
         EXPECT_EQ(VmdbUtil_GetParent(c.path, parent), parent);
         EXPECT_EQ(VmdbUtil_GetLeafName(c.path, leaf), VMDB_S_OK);
         EXPECT_STREQ(leaf, c.leaf);
      } else {
         EXPECT_EQ(VmdbUtil_GetParent(c.path, parent), nullptr);
         EXPECT_EQ(VmdbUtil_GetParentPath(c.path, parent), VMDB_E_INVALID_PATH);
         EXPECT_EQ(VmdbUtil_GetLeafName(c.path, leaf), VMDB_E_INVALID_PATH);
      }
   }
}

struct RelativeCase {
   const char *target;
   const char *base;
   bool keepLeaf;
   const char *want;
};

// The result climbs out of the base components that the target does not share and then names the
// rest. For "/a/b/c/" from "/a/x/y/" only "/a/" is shared, so "x" and "y" give "../../" and "b/c/"
// follows. With keepLeaf the target's last name is spelled out even when it is shared, so "/a/b/"
// from itself is "../b/" instead of "".
TEST(MakeRelativeTest, Examples)
{
   const RelativeCase cases[] = {
      {"/a/b/c/", "/a/x/y/", false, "../../b/c/"},
      {"/a/b/", "/a/b/c/", false, "../"},
      {"/a/b/", "/a/b/c/", true, "../../b/"},
      {"/a/b/", "/a/b/", false, ""},
      {"/a/b/", "/a/b/", true, "../b/"},
      {"/a/b/c/", "/a/", false, "b/c/"},
      {"/q/", "/a/b/", false, "../../q/"},
   };
   for (const RelativeCase &c : cases) {
      SCOPED_TRACE(std::string(c.target) + " from " + c.base);
      char out[VMDB_MAX_PATH];
      const char *r = c.keepLeaf ? VmdbUtil_MakeRelativeKeepLeaf(c.target, c.base, out)
                                 : VmdbUtil_MakeRelative(c.target, c.base, out);
      ASSERT_NE(r, nullptr);
      EXPECT_STREQ(r, c.want);
   }
}

TEST(MakeRelativeTest, NonAbsoluteTargetComesBackUnchanged)
{
   char out[VMDB_MAX_PATH];
   const char *rel = "x/y/";
   // A target that does not start with "/" has nothing to be compared with, so the very same
   // pointer comes back and out is not the result.
   EXPECT_EQ(VmdbUtil_MakeRelative(rel, "/a/", out), rel);
   EXPECT_EQ(VmdbUtil_MakeRelative(nullptr, "/a/", out), nullptr);

   /* Result always in out, also when out is the base. */
   char base[VMDB_MAX_PATH] = "/a/x/y/";
   // The base is overwritten by the result, so it has to be fully used before or while the result
   // is written.
   ASSERT_EQ(VmdbUtil_RelativePath("/a/b/", base, base), VMDB_S_OK);
   EXPECT_STREQ(base, "../../b/");
}

TEST(MakeRelativeTest, TooLongResultFails)
{
   std::string base = "/";
   // The base is 80 levels deep, so the climb alone takes 80 * 3 = 240 characters. The target adds
   // 102, and 342 is far above 253.
   for (int i = 0; i < 80; i++) {
      base += "a/";
   }
   std::string target = "/b" + std::string(100, 'c') + "/";
   char out[VMDB_MAX_PATH];
   EXPECT_EQ(VmdbUtil_MakeRelative(target.c_str(), base.c_str(), out), nullptr);
   EXPECT_EQ(VmdbUtil_RelativePath(target.c_str(), base.c_str(), out), VMDB_E_INVALID_PATH);
}

TEST(RebasePathTest, ClimbsAsFarAsBLiesBelowBase)
{
   char out[VMDB_MAX_PATH];
   /* base/b is two levels below base, so climb two from base/a. */
   EXPECT_STREQ(VmdbUtil_RebasePath("c/d/e", "x/y", "/r/", out), "/r/c/");
   EXPECT_STREQ(VmdbUtil_RebasePath("c/d", "x", "/r/", out), "/r/c/");
   EXPECT_STREQ(VmdbUtil_RebasePath("c", "", "/r/", out), "/r/c/");
}

TEST(SchemaPathTest, ElementsBecomeWildcards)
{
   char buf[VMDB_MAX_PATH] = "/a/#1f/b/##3/c/";
   // The id after "#" or "##" is dropped and the marks stay. The text can only shrink, which makes
   // work in place possible.
   EXPECT_EQ(VmdbUtil_ToSchemaPath(buf, buf), buf) << "works in place";
   EXPECT_STREQ(buf, "/a/#/b/##/c/");

   const char *fixed = "/a/b/c/";
   char out[VMDB_MAX_PATH];
   EXPECT_EQ(VmdbUtil_ToSchemaPath(fixed, out), fixed) << "no # gives the same pointer";

   // The missing final slash is not added here, unlike in the join functions.
   EXPECT_STREQ(VmdbUtil_ToSchemaPath("/a/#1f", out), "/a/#");
   // This variant copies even when there is nothing to replace, so callers may rely on out.
   ASSERT_EQ(VmdbUtil_GetSchemaPath("/a/b/", out), VMDB_S_OK);
   EXPECT_STREQ(out, "/a/b/") << "result always in out";
}

TEST(SchemaPathTest, MatchSchemaPrefixGivesValueAncestor)
{
   char out[VMDB_MAX_PATH];
   // The value path is cut after as many components as the schema path has, and it keeps its own
   // ids: "#1" stays "#1" and "x/" is dropped.
   ASSERT_EQ(VmdbUtil_MatchSchemaPrefix("/vm/#1/qel/x/", "/vm/#/qel/", out), VMDB_S_OK);
   EXPECT_STREQ(out, "/vm/#1/qel/");
   ASSERT_EQ(VmdbUtil_MatchSchemaPrefix("/c/##2/a/", "/c/##/", out), VMDB_S_OK);
   EXPECT_STREQ(out, "/c/##2/");
   EXPECT_EQ(VmdbUtil_MatchSchemaPrefix("/vm/x/", "/vm/#/", out), VMDB_E_INVALID_ARG);
   EXPECT_EQ(VmdbUtil_MatchSchemaPrefix("/vm/a/", "/vm/b/", out), VMDB_E_INVALID_ARG);
}

struct PatternCase {
   const char *path;
   const char *pattern;
   bool match;
   bool exact;
};

// A match needs the pattern to cover whole leading components, and exact tells that nothing is
// left over. "/vm/#1f" fails against "/vm/#/" because its last component has no closing slash.
TEST(MatchPatternTest, HashComponentMatchesElements)
{
   const PatternCase cases[] = {
      {"/vm/#1f/power/", "/vm/#/", true, false},
      {"/vm/#1f/power/", "/vm/#/power/", true, true},
      {"/vm/#/power/", "/vm/#/power/", true, true},
      {"/vm/#1f", "/vm/#/", false, false},
      {"/vm/x/power/", "/vm/#/", false, false},
      {"/cmd/##3/a/", "/cmd/##/a/", true, true},
      {"/a/", "/a/b/", false, false},
   };
   for (const PatternCase &c : cases) {
      SCOPED_TRACE(std::string(c.path) + " ~ " + c.pattern);
      // Starting from the opposite of the wanted value makes the test fail if the function leaves
      // exact untouched.
      bool exact = !c.exact;
      EXPECT_EQ(VmdbUtil_MatchPattern(c.path, c.pattern, &exact), c.match);
      if (c.match) {
         EXPECT_EQ(exact, c.exact);
      }
   }
}

TEST(SubtreeEndTest, BoundsEverySubtreePath)
{
   char end[VMDB_MAX_PATH];
   // The final "/" (0x2F) becomes "0" (0x30), the next character. Paths that begin with "/a/b/"
   // therefore sort at or after "/a/b/" and before "/a/b0", which bounds a subtree in sorted
   // order.
   ASSERT_STREQ(VmdbUtil_SubtreeEnd("/a/b/", end), "/a/b0");
   // The 0x7F name is the largest 7-bit character and still sorts below the end, because the
   // difference is decided at the slash before it.
   for (const char *inside : {"/a/b/", "/a/b/c/", "/a/b/\x7f/"}) {
      EXPECT_GE(strcmp(inside, "/a/b/"), 0);
      EXPECT_LT(strcmp(inside, end), 0) << inside;
   }
   for (const char *outside : {"/a/b0/", "/a/c/", "/a/b1"}) {
      EXPECT_GE(strcmp(outside, end), 0) << outside;
   }
}

struct PredicateCase {
   const char *path;
   bool array;
   bool cmdArray;
   bool fixed;
   bool resolved;
};

// The array tests look at the last component only, so "/x/##/y/" is no element. Fixed means no "#"
// component at all, and resolved means no wildcard without an id: "/a/#3/" is resolved but not
// fixed.
TEST(PredicateTest, Classification)
{
   const PredicateCase cases[] = {
      {"/a/#3/", true, false, false, true},
      {"/a/#/", true, false, false, false},
      {"/a/b/", false, false, true, true},
      {"/x/cmd/##2/", true, true, false, true},
      {"/x/##/y/", false, false, false, false},
      {"/x/#2/", true, false, false, true},
      {"/", false, false, true, true},
      {"", false, false, true, true},
      {nullptr, false, false, true, true},
   };
   for (const PredicateCase &c : cases) {
      SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
      EXPECT_EQ(VmdbUtil_IsArrayElement(c.path), c.array);
      EXPECT_EQ(VmdbUtil_IsCmdArrayElement(c.path), c.cmdArray);
      EXPECT_EQ(VmdbUtil_IsFixedPath(c.path), c.fixed);
      EXPECT_EQ(VmdbUtil_IsResolvedPath(c.path), c.resolved);
   }
   // The result points into the path just behind "##", at the id.
   EXPECT_STREQ(VmdbUtil_FindCmdArray("/x/cmd/##2/a/"), "2/a/");
   EXPECT_EQ(VmdbUtil_FindCmdArray("/x/#2/"), nullptr);
}

TEST(PredicateTest, StringComparisons)
{
   // The suffix or prefix comes first and the path second; swapping them turns most of these
   // results around.
   EXPECT_FALSE(VmdbUtil_EndsWith("/#/", "/a/x/"));
   EXPECT_TRUE(VmdbUtil_EndsWith("/#/", "/a/#/"));
   EXPECT_TRUE(VmdbUtil_EndsWith("/##/", "/a/##/"));
   EXPECT_FALSE(VmdbUtil_EndsWith(nullptr, "/a/"));
   EXPECT_TRUE(VmdbUtil_StartsWith("/a/", "/a/b/"));
   EXPECT_FALSE(VmdbUtil_StartsWith("/a/b/", "/a/"));
   EXPECT_FALSE(VmdbUtil_StartsWith(nullptr, "/a/"));

   // One final slash more or less is ignored on either side, but a second one counts as a
   // difference.
   EXPECT_TRUE(VmdbUtil_PathEqual("/a/b", "/a/b/"));
   EXPECT_TRUE(VmdbUtil_PathEqual("/a/b/", "/a/b"));
   EXPECT_FALSE(VmdbUtil_PathEqual("/a/b", "/a/bc"));
   EXPECT_FALSE(VmdbUtil_PathEqual("/a/b", "/a/b//"));

   EXPECT_TRUE(VmdbUtil_StrEqual(nullptr, ""));
   EXPECT_TRUE(VmdbUtil_StrEqual(nullptr, nullptr));
   EXPECT_FALSE(VmdbUtil_StrEqual(nullptr, "x"));
   EXPECT_TRUE(VmdbUtil_StrEqual("x", "x"));
}

TEST(HexTest, FormatAndParse)
{
   // The largest 64-bit value takes 16 hex digits, and the terminating null makes 17.
   char buf[17];
   VmdbUtil_FormatHex(buf, sizeof buf, 0x1f);
   EXPECT_STREQ(buf, "1f");
   VmdbUtil_FormatHex(buf, sizeof buf, UINT64_MAX);
   EXPECT_STREQ(buf, "ffffffffffffffff");
   EXPECT_EQ(VmdbUtil_ParseHex("1f"), 0x1fu);
   // Text that is no hex number gives 0, so a caller cannot tell it from a real 0.
   EXPECT_EQ(VmdbUtil_ParseHex("zz"), 0u);
}

TEST(HexDeathTest, FormatIntoSmallBufferPanics)
{
   char buf[4];
   // Five digits and the null need 6 bytes. The call runs in a child process, so its panic does
   // not end the test program.
   EXPECT_DEATH(VmdbUtil_FormatHex(buf, sizeof buf, 0x12345), "Buffer too small");
}

// 2 and -2 share a text, but 1 has its own, "False". Codes in gaps of the table, such as -25 and
// -59, and those past -62 fall back to the unrecognized text.
TEST(ErrorTextTest, Table)
{
   const struct {
      VmdbError code;
      const char *text;
   } cases[] = {
      {2, "Schema path not found"},
      {-2, "Schema path not found"},
      {1, "False"},
      {0, "OK"},
      {-16, "Invalid path"},
      {-24, "Not in transaction"},
      {-26, "Pipe: Would block"},
      {-58, "WYX file is corrupt"},
      {-62, "Peer launch failed due to host resource limits."},
      {-25, "Unrecognized VMDB error code"},
      {-59, "Unrecognized VMDB error code"},
      {-63, "Unrecognized VMDB error code"},
      {-64, "Unrecognized VMDB error code"},
      {3, "Unrecognized VMDB error code"},
   };
   for (const auto &c : cases) {
      EXPECT_STREQ(Vmdb_GetErrorText(c.code), c.text) << c.code;
   }
}

} // namespace
