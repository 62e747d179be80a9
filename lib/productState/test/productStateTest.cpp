/*
 * Product state: serialised form, its escaping, and the set-once rule.
 * The values are process-wide and fixed by the first set, so each case
 * that sets them runs in a child process of its own.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <string>

#include "productState.h"

/* Runs body in a fresh child; the child exits 0 only when body returns true. */
#define EXPECT_IN_CHILD(body) \
   EXPECT_EXIT({ exit((body) ? 0 : 1); }, ::testing::ExitedWithCode(0), "")

// Checks the serialised text, its escaping, the set-once rule and the derived version and build
// strings, mostly against literal values. Each bool function plays one scenario, setting values
// and joining its checks into one result, which a TEST case runs through EXPECT_IN_CHILD. Calling
// such a function outside a child would fill the slots in the parent and leak into the cases after
// it. Serialize copies the heap text into a std::string and frees it.
static std::string
Serialize(uint32_t flags)
{
   char *s = ProductState_Serialize(flags);
   std::string r = s;
   free(s);
   return r;
}

TEST(ProductState, SerializesDefaultsWhenNothingIsSet)
{
   // 0x1F selects five fields and leaves out the bundle identifier; the name is read through the
   // getter and matches because the default has nothing to escape.
   EXPECT_IN_CHILD(Serialize(0x1F) ==
                   std::string("product=1;name=") + ProductState_GetName() +
                   ";version=12.0.4;buildnumber=0;capabilities=0;");
   EXPECT_IN_CHILD(Serialize(0) == "");
   EXPECT_IN_CHILD(strcmp(ProductState_GetBuildString(), "build-00000") == 0 &&
                   strcmp(ProductState_GetFullVersion(), "12.0.4 build-00000") == 0);
}

static bool
NameRoundTrips()
{
   ProductState_Set(0, "semi;colon#hash", NULL, 0, 0, NULL);
   std::string s = Serialize(PRODUCTSTATE_FLAG_NAME);
   return s == "name=semi#3Bcolon#23hash;" &&
          ProductState_GetProduct() == 1;   /* product 0 reads as 1 */
}

static bool
EscapedNameParsesBack()
{
   // Only the name key is present, so only its flag comes back; the other values go in as they
   // were.
   uint32_t flags = ProductState_Deserialize("name=semi#3Bcolon#23hash;");
   return flags == PRODUCTSTATE_FLAG_NAME &&
          strcmp(ProductState_GetName(), "semi;colon#hash") == 0;
}

TEST(ProductState, EscapesHashAndSemicolonBothWays)
{
   EXPECT_IN_CHILD(NameRoundTrips());
   EXPECT_IN_CHILD(EscapedNameParsesBack());
}

static bool
ParseFixesEverythingOnce()
{
   // Two keys are good; "x" is no number, "junk" has no equals sign and "k=" has no value, so
   // these three set no flag.
   uint32_t flags = ProductState_Deserialize("product=4;buildnumber=x;version=1.2.3;junk;k=;");
   unsigned a, b, c;
   ProductState_GetVersionNumbers(&a, &b, &c);
   bool first = flags == (PRODUCTSTATE_FLAG_PRODUCT | PRODUCTSTATE_FLAG_VERSION) &&
                ProductState_GetProduct() == 4 && ProductState_IsProduct4() &&
                !ProductState_IsProduct(1) &&
                strcmp(ProductState_GetVersion(), "1.2.3") == 0 &&
                ProductState_GetBuildNumber() == 0 && a == 1 && b == 2 && c == 3;
   /* A second text is parsed (and its keys reported) but changes nothing. */
   uint32_t again = ProductState_Deserialize("product=8;version=9.9.9;buildnumber=5;");
   // buildnumber=5 is reported this time because it parses, but the stored number stays 0.
   return first &&
          again == (PRODUCTSTATE_FLAG_PRODUCT | PRODUCTSTATE_FLAG_VERSION |
                    PRODUCTSTATE_FLAG_BUILDNUMBER) &&
          ProductState_GetProduct() == 4 && ProductState_GetBuildNumber() == 0 &&
          strcmp(ProductState_GetVersion(), "1.2.3") == 0;
}

TEST(ProductState, ParseReportsAcceptedKeysAndSetsOnlyOnce)
{
   EXPECT_IN_CHILD(ParseFixesEverythingOnce());
}

static bool
VersionNumbersOf(const char *version, unsigned ma, unsigned mi, unsigned pa)
{
   ProductState_Set(1, NULL, version, 0, 0, NULL);
   // 99 differs from the numbers expected below, so an output left unwritten would fail the
   // comparison.
   unsigned a = 99, b = 99, c = 99;
   ProductState_GetVersionNumbers(&a, &b, &c);
   return a == ma && b == mi && c == pa;
}

TEST(ProductState, VersionNumbers)
{
   EXPECT_IN_CHILD(VersionNumbersOf("7", 7, 0, 0));
   // This text holds no digits; its numbers come from the special case, not from sscanf.
   EXPECT_IN_CHILD(VersionNumbersOf("e.x.p", 12, 0, 4));
   EXPECT_IN_CHILD(VersionNumbersOf("3.4.5", 3, 4, 5));
}

static bool
BuildStringOf123()
{
   // The capabilities value needs more than 32 bits, so cutting it short would show: 0x1234567890
   // is 78187493520.
   ProductState_Set(1, NULL, NULL, 123, 0x1234567890ull, "id;x");
   return strcmp(ProductState_GetBuildString(), "build-123") == 0 &&
          ProductState_GetCapabilities() == 0x1234567890ull &&
          strcmp(ProductState_GetBundleIdentifier(), "id;x") == 0 &&
          strcmp(ProductState_GetBuildType(), "Release") == 0 &&
          Serialize(PRODUCTSTATE_FLAG_BUILDNUMBER | PRODUCTSTATE_FLAG_CAPABILITIES |
                    PRODUCTSTATE_FLAG_BUNDLEIDENTIFIER) ==
          "buildnumber=123;capabilities=78187493520;bundleidentifier=id#3Bx;";
}

TEST(ProductState, BuildStringAndNumbers)
{
   EXPECT_IN_CHILD(BuildStringOf123());
}

static bool
AltValues()
{
   bool before = strcmp(ProductState_GetAltName(), ProductState_GetName()) == 0;
   ProductState_SetAltName("Other");
   ProductState_SetAltName("Ignored");
   uint32_t p;
   const char *v;
   ProductState_GetAltProduct(&p, &v);
   // With no alternative set, the number is 0 while the version falls back to the default.
   bool unsetAlt = p == 0 && strcmp(v, "12.0.4") == 0;
   ProductState_SetAltProduct(16, "2.0");
   ProductState_GetAltProduct(&p, &v);
   return before && unsetAlt && strcmp(ProductState_GetAltName(), "Other") == 0 &&
          p == ProductState_GetProduct() && strcmp(v, "2.0") == 0;
}

TEST(ProductState, AlternativeNameAndProduct)
{
   EXPECT_IN_CHILD(AltValues());
}
