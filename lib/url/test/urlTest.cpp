/*
 * Info-URL ids: the table, redirects, query parameters and escaping.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>

#include "logLines.h"
#include "productState.h"
#include "url.h"

namespace {

// URL_Get hands back a heap string the caller frees, so the helper copies it and frees it here. A
// null result becomes "(null)", which lets the tests compare both outcomes as plain strings.
std::string
Get(int32_t id, bool params)
{
   char *u = URL_Get(id, params);
   std::string s = u != nullptr ? u : "(null)";
   free(u);
   return s;
}

const std::string kBase = "https://www.nelvor.com/info?id=";

class URLTest : public ::testing::Test {
protected:
   // Redirects and parameter values are process-wide and outlive a test. URL_Exit clears only the
   // parameters, so each redirected id is set back to 0 by hand; a test that redirects another id
   // must add it to this list.
   void TearDown() override
   {
      URL_Exit();
      for (int id : { 5, 1148, 10 }) {
         URL_SetRedirect(id, 0);
      }
   }
};

TEST_F(URLTest, UnknownIdsAndZeroGiveNoURL)
{
   EXPECT_EQ(Get(0, false), "(null)");
   EXPECT_EQ(Get(3, true), "(null)");
   EXPECT_EQ(Get(2, false), kBase + "2");
   EXPECT_EQ(Get(1070, false), kBase + "1070");
}

TEST_F(URLTest, BuildParameterOnlyForRowsThatAskForIt)
{
   // The expected text escapes just the first hyphen, so the build string must contain one and
   // otherwise hold only letters and digits.
   std::string build = ProductState_GetBuildString();
   EXPECT_EQ(Get(5, true), kBase + "5&build=" + build.replace(build.find('-'), 1, "%2d"));
   EXPECT_EQ(Get(10, true), kBase + "10");   /* mask 0: no parameters */
   EXPECT_EQ(Get(5, false), kBase + "5");
}

TEST_F(URLTest, RedirectKeepsTheRowsMask)
{
   URL_SetParam(URLPARAM_BUILD, "b1");
   ASSERT_TRUE(URL_SetRedirect(5, 7));
   EXPECT_EQ(Get(5, true), kBase + "7&build=b1");
   ASSERT_TRUE(URL_SetRedirect(10, 4));
   EXPECT_EQ(Get(10, true), kBase + "4");
}

TEST_F(URLTest, RedirectChangesEveryRowWithTheId)
{
   ASSERT_TRUE(URL_SetRedirect(1148, 2));
   EXPECT_EQ(Get(1148, false), kBase + "2");
   nvltest::LogLines *log = nvltest::LogLines::Install();
   EXPECT_FALSE(URL_SetRedirect(0, 5));
   EXPECT_FALSE(URL_SetRedirect(3, 5));
   EXPECT_TRUE(log->Has("URL_SetRedirect: Invalid ID 0.\n"));
   EXPECT_TRUE(log->Has("URL_SetRedirect: ID 3 doesn't exist.\n"));
   Log_Exit();
}

TEST_F(URLTest, ParameterValuesAreEscaped)
{
   URL_SetParam(URLPARAM_SN, "a b/c");   /* not in row 5's mask: left out */
   URL_SetParam(URLPARAM_BUILD, "a b/c");
   EXPECT_EQ(Get(5, true), kBase + "5&build=a%20b%2fc");
   // Null drops the stored value, and the next URL_Get with parameters fills in the product's
   // build string again.
   URL_SetParam(URLPARAM_BUILD, nullptr);
   EXPECT_NE(Get(5, true).find("&build=build"), std::string::npos);
}

// A plain TEST is enough, as URL_Escape touches no shared state. With 8 bytes, "abcdefgh" stops
// after "abcde" because only 3 bytes are left.
TEST(URLEscape, StopsWhenFewerThanFourBytesRemain)
{
   char buf[8];
   URL_Escape("ab c", buf, sizeof buf);
   EXPECT_STREQ(buf, "ab%20");
   URL_Escape("a-b", buf, sizeof buf);
   EXPECT_STREQ(buf, "a%2db");
   URL_Escape("abcdefgh", buf, sizeof buf);
   EXPECT_STREQ(buf, "abcde");
   URL_Escape("a/b", buf, 6);
   EXPECT_STREQ(buf, "a%2f");
}

} // namespace
