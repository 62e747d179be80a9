/*
 * Dictionary entries: case-insensitive names, defaulted entries, typed
 * conversion of untyped text with its messages, modification tracking,
 * classes and the Dict_ accessors.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "dictionary.h"
#include "msgList.h"

namespace {

// Gives a test its own dictionary, made in SetUp and freed in TearDown. Since gtest builds a new
// fixture object per TEST_F, entries, class filter and clear hook set by one test can't reach the
// next.
class DictionaryTest : public ::testing::Test {
protected:
   void SetUp() override { dict = Dictionary_Create(); }
   void TearDown() override { Dictionary_Free(dict); }

   /* Defines name as untyped text, as a file load would. */
   void Text(const std::string &name, const std::string &value)
   {
      // DefineFromText splits at the first "=", so value may hold further "=" signs but name may
      // not.
      std::string t = name + "=" + value;
      // A failed ASSERT returns from this helper only; the calling test carries on.
      ASSERT_TRUE(Dictionary_DefineFromText(dict, t.c_str(), nullptr));
   }

   // Owned by the fixture: a test may clear it but must not free it, because TearDown does.
   Dictionary *dict;
};

// Copies the message ids in list order, so the result stays usable after MsgList_Free. A null list
// gives an empty vector, which the callers read as "no message". The list still belongs to the
// caller.
std::vector<std::string>
Ids(const MsgList *m)
{
   std::vector<std::string> ids;
   for (; m != nullptr; m = m->next) {
      ids.push_back(m->id);
   }
   return ids;
}

// The second set finds the entry made by the first and replaces its value, so the count stays 1
// and the value is "y", while the stored name keeps the spelling "Foo.Bar".
TEST_F(DictionaryTest, NamesIgnoreCaseAndKeepTheFirstSpelling)
{
   Dict_SetString(dict, "x", "Foo.Bar");
   Dict_SetString(dict, "y", "foo.bar");
   EXPECT_EQ(Dictionary_Count(dict), 1);
   // The getter hands out a string that the caller must free.
   char *v = Dict_GetString(dict, nullptr, "FOO.BAR");
   EXPECT_STREQ(v, "y");
   free(v);
   std::string seen;
   // A lambda without captures converts to a plain function pointer, so the result string travels
   // through the client data pointer. A second entry would append its name too and break the
   // comparison below.
   Dictionary_Iterate(dict, [](const char *name, const char *, int, int, void *cd) {
      *(std::string *)cd += name;
   }, &seen, false);
   EXPECT_EQ(seen, "Foo.Bar");
}

// Pins which defaults a get leaves in the dictionary: true for a bool, -1 and 0 for a long and a
// null string leave nothing, while 5 and "dflt" create an entry marked as default.
TEST_F(DictionaryTest, DefaultsThatStayBehindAndThoseThatDoNot)
{
   EXPECT_TRUE(Dict_GetBool(dict, true, "absent.bool"));
   EXPECT_FALSE(Dictionary_Exists(dict, "absent.bool"));
   EXPECT_EQ(Dict_GetLong(dict, -1, "absent.minus"), -1);
   EXPECT_EQ(Dict_GetLong(dict, 0, "absent.zero"), 0);
   EXPECT_EQ(Dict_GetString(dict, nullptr, "absent.null"), nullptr);
   EXPECT_FALSE(Dictionary_Exists(dict, "absent.minus"));
   EXPECT_FALSE(Dictionary_Exists(dict, "absent.zero"));
   EXPECT_FALSE(Dictionary_Exists(dict, "absent.null"));

   EXPECT_EQ(Dict_GetLong(dict, 5, "absent.long"), 5);
   EXPECT_TRUE(Dictionary_Exists(dict, "absent.long"));
   EXPECT_TRUE(Dictionary_IsDefaultValue(dict, "absent.long"));
   // A defaulted entry exists but neither counts nor marks the dictionary as modified.
   EXPECT_EQ(Dictionary_Count(dict), 0);
   EXPECT_FALSE(Dictionary_IsModified(dict));
   EXPECT_EQ(Dict_GetLong(dict, 7, "absent.long"), 5);   /* the first default stays */

   char *s = Dict_GetString(dict, "dflt", "absent.string");
   EXPECT_STREQ(s, "dflt");
   free(s);
   EXPECT_TRUE(Dictionary_IsDefaultValue(dict, "absent.string"));
}

// One conversion: the untyped text, the type asked for, the expected result widened to 64 bits,
// and the id of the single message expected.
struct ConvCase {
   const char *text;
   uint32_t type;
   int64_t expect;       /* for long / int64 / bool / tristate */
   const char *msgId;    /* null: no message */
};

// Text that can't be converted yields the caller's default together with one message; the table
// holds both outcomes for the integer, bool and tristate types.
TEST_F(DictionaryTest, UntypedTextConvertsOnFirstTypedGet)
{
   // "010" is octal, hence 8. 4294967297 is 2^32 + 1, and its low 32 bits give 1 without a
   // message; likewise 2^64 - 1 reads as -1 in 64 bits. Only the long run of nines is out of
   // range. Empty text is 0 for the integer types but true for a bool.
   const ConvCase cases[] = {
      { "0x10", DICT_LONG, 16, nullptr },
      { "010", DICT_LONG, 8, nullptr },
      { "-12", DICT_LONG, -12, nullptr },
      { "12abc", DICT_LONG, 99, "msg.dictionary.notInteger" },
      { "abc", DICT_LONG, 99, "msg.dictionary.notInteger" },
      { "4294967297", DICT_LONG, 1, nullptr },
      { "99999999999999999999999", DICT_LONG, 99, "msg.dictionary.integerOutOfRange" },
      { "", DICT_LONG, 0, nullptr },
      { "", DICT_INT64, 0, nullptr },
      { "0x7fffffffffffffff", DICT_INT64, INT64_MAX, nullptr },
      { "18446744073709551615", DICT_INT64, -1, nullptr },
      { "1 2", DICT_INT64, 99, "msg.dictionary.notInteger64" },
      { "", DICT_BOOL, 1, nullptr },
      { "Yes", DICT_BOOL, 1, nullptr },
      { "ON", DICT_BOOL, 1, nullptr },
      { "0", DICT_BOOL, 0, nullptr },
      { "off", DICT_BOOL, 0, nullptr },
      { "00", DICT_BOOL, 1, "msg.dictionary.notBoolean" },
      { "2", DICT_BOOL, 1, "msg.dictionary.notBoolean" },
      { "Auto", DICT_TRISTATE, -1, nullptr },
      { "dontcare", DICT_TRISTATE, -1, nullptr },
      { "true", DICT_TRISTATE, 1, nullptr },
      { "maybe", DICT_TRISTATE, 1, "msg.dictionary.notTristate" },
   };
   for (const ConvCase &c : cases) {
      SCOPED_TRACE(std::string(c.text) + " as type " + std::to_string(c.type));
      // The name "v" is reused, and an entry that took a type from the previous row would convert
      // the new text to that old type. Clearing makes the text untyped again.
      Dictionary_Clear(dict);
      Text("v", c.text);
      MsgList *errs = nullptr;
      int64_t got;
      // The default goes in by address and the result comes back as an untyped pointer, so both
      // must have the width of the requested type: int32_t for long and tristate, int64_t for
      // int64, bool for bool.
      if (c.type == DICT_LONG || c.type == DICT_TRISTATE) {
         // 99 appears nowhere as a converted value, so it proves the fallback. For tristate and
         // bool the default equals a real result, 1, and only the message tells the two apart.
         int32_t def = c.type == DICT_TRISTATE ? 1 : 99;
         got = *(int32_t *)DictionaryGetValue(dict, &def, c.type, "v", &errs);
      } else if (c.type == DICT_INT64) {
         int64_t def = 99;
         got = *(int64_t *)DictionaryGetValue(dict, &def, c.type, "v", &errs);
      } else {
         bool def = true;
         got = *(bool *)DictionaryGetValue(dict, &def, c.type, "v", &errs);
      }
      EXPECT_EQ(got, c.expect);
      std::vector<std::string> ids = Ids(errs);
      if (c.msgId == nullptr) {
         EXPECT_TRUE(ids.empty());
      } else {
         // Must be an ASSERT, because the next line reads ids[0].
         ASSERT_EQ(ids.size(), 1u);
         EXPECT_EQ(ids[0], c.msgId);
      }
      MsgList_Free(errs);
   }
}

// Empty text converts to 0.0, not to the default 1.0. Trailing characters reject the whole text:
// "1.5x" gives the default 4.0 and a message, not 1.5.
TEST_F(DictionaryTest, DoubleConversion)
{
   Text("d", "2.5e3");
   EXPECT_DOUBLE_EQ(Dict_GetDouble(dict, 1.0, "d"), 2500.0);
   Text("e", "");
   EXPECT_DOUBLE_EQ(Dict_GetDouble(dict, 1.0, "e"), 0.0);
   Text("f", "1.5x");
   MsgList *errs = nullptr;
   double def = 4.0;
   EXPECT_DOUBLE_EQ(*(double *)DictionaryGetValue(dict, &def, DICT_DOUBLE, "f", &errs), 4.0);
   ASSERT_NE(errs, nullptr);
   EXPECT_STREQ(errs->id, "msg.dictionary.notFloat");
   MsgList_Free(errs);
}

// Setting a value equal to the stored one doesn't count as a change: 3 over "3" leaves the
// dictionary unmodified, and so does a null string over an empty one. Only 4 over 3 sets the mark.
TEST_F(DictionaryTest, ModifiedOnlyByRealChanges)
{
   Dictionary *d2 = Dictionary_Create();
   ASSERT_TRUE(Dictionary_LoadFromBuffer(d2, "n = 3\ns = \"\"\nnan = 1\n", false, 0, nullptr));
   EXPECT_FALSE(Dictionary_IsModified(d2));
   Dict_SetLong(d2, 3, "n");
   EXPECT_FALSE(Dictionary_IsModified(d2));
   Dict_SetString(d2, nullptr, "s");
   EXPECT_FALSE(Dictionary_IsModified(d2));
   Dict_SetLong(d2, 4, "n");
   EXPECT_TRUE(Dictionary_IsModified(d2));
   // TearDown frees only the fixture's dictionary, so this one is freed here.
   Dictionary_Free(d2);
}

// "a=b=c" splits at the first "=" into "a" and "b=c". Text without "=" defines an empty value, and
// "=x" defines an entry whose name is empty.
TEST_F(DictionaryTest, DefineFromText)
{
   ASSERT_TRUE(Dictionary_DefineFromText(dict, "a=b=c", nullptr));
   ASSERT_TRUE(Dictionary_DefineFromText(dict, "novalue", nullptr));
   ASSERT_TRUE(Dictionary_DefineFromText(dict, "=x", nullptr));
   const char *a = Dictionary_GetAsText(dict, "a");
   EXPECT_STREQ(a, "b=c");
   EXPECT_STREQ(Dictionary_GetAsText(dict, "novalue"), "");
   EXPECT_STREQ(Dictionary_GetAsText(dict, ""), "x");

   MsgList *errs = nullptr;
   // The "New" variant refuses a name that exists, reports it and leaves the value alone; the
   // plain variant below overwrites it.
   EXPECT_FALSE(Dictionary_DefineNewFromText(dict, "a=other", &errs));
   ASSERT_NE(errs, nullptr);
   EXPECT_STREQ(errs->id, "msg.dictionary.alreadyDefined.string");
   MsgList_Free(errs);
   EXPECT_STREQ(Dictionary_GetAsText(dict, "a"), "b=c");
   ASSERT_TRUE(Dictionary_DefineFromText(dict, "a=later", nullptr));
   EXPECT_STREQ(Dictionary_GetAsText(dict, "a"), "later");
}

TEST_F(DictionaryTest, TextFormOfTypedValues)
{
   Dict_SetBool(dict, true, "b");
   Dict_SetLong(dict, -7, "l");
   // The ll suffix is needed: shifting a 32-bit int by 40 is undefined. The result is
   // 1099511627776.
   Dict_SetInt64(dict, 1ll << 40, "i");
   Dict_SetDouble(dict, 0.5, "d");
   int32_t tri = -1;
   Dictionary_SetValue(dict, &tri, DICT_TRISTATE, "t");
   EXPECT_STREQ(Dictionary_GetAsText(dict, "b"), "TRUE");
   EXPECT_STREQ(Dictionary_GetAsText(dict, "l"), "-7");
   EXPECT_STREQ(Dictionary_GetAsText(dict, "i"), "1099511627776");
   EXPECT_STREQ(Dictionary_GetAsText(dict, "d"), "0.5");
   EXPECT_STREQ(Dictionary_GetAsText(dict, "t"), "DEFAULT");
   // A missing name gives null, unlike an entry with empty text, which gives "".
   EXPECT_EQ(Dictionary_GetAsText(dict, "missing"), nullptr);
}

// The first set fixes the type as long, so later text is converted on definition: "0x20" becomes
// 32. "junk" fails and 32 stays, yet the define still returns true, so its result doesn't tell
// whether the text was taken.
TEST_F(DictionaryTest, UntypedTextIntoTypedEntryKeepsValueOnBadText)
{
   Dict_SetLong(dict, 10, "n");
   ASSERT_TRUE(Dictionary_DefineFromText(dict, "n=0x20", nullptr));
   EXPECT_EQ(Dict_GetLong(dict, 0, "n"), 32);
   ASSERT_TRUE(Dictionary_DefineFromText(dict, "n=junk", nullptr));
   EXPECT_EQ(Dict_GetLong(dict, 0, "n"), 32);
}

// Prefixes ignore case as names do, so "ui." also covers "UI.b". Dict_Unset takes a printf-style
// name and returns whether it removed something, hence false the second time.
TEST_F(DictionaryTest, UnsetAndPrefixes)
{
   Dict_SetLong(dict, 1, "ui.a");
   Dict_SetLong(dict, 2, "UI.b");
   Dict_SetLong(dict, 3, "other");
   EXPECT_TRUE(Dictionary_HasNamePrefix(dict, "ui."));
   EXPECT_TRUE(Dict_Unset(dict, "%s", "OTHER"));
   EXPECT_FALSE(Dict_Unset(dict, "other"));
   EXPECT_TRUE(Dictionary_UnsetPrefix(dict, "ui."));
   EXPECT_FALSE(Dictionary_HasNamePrefix(dict, "ui."));
   EXPECT_EQ(Dictionary_Count(dict), 0);
}

// The match ignores case, but the answer has the list's spelling: "HIGH" gives "high". Text
// outside the list gives the default and a message. Both answers must be freed.
TEST_F(DictionaryTest, EnumReturnsTheListsOwnString)
{
   // The null pointer ends the list; no count is passed.
   const char *choices[] = { "low", "high", nullptr };
   Text("level", "HIGH");
   char *v = Dict_GetEnum(dict, "low", choices, "level");
   EXPECT_STREQ(v, "high");
   free(v);
   Text("bad", "medium");
   MsgList *errs = nullptr;
   v = DictionaryGetEnum(dict, "low", choices, "bad", &errs);
   EXPECT_STREQ(v, "low");
   ASSERT_NE(errs, nullptr);
   EXPECT_STREQ(errs->id, "msg.dictionary.notEnum");
   free(v);
   MsgList_Free(errs);
}

// Before the filter is on, the plain accessor also sees sensitive entries. Afterwards an accessor
// sees only its own class and answers null for the other.
TEST_F(DictionaryTest, ClassFilterHidesTheOtherClass)
{
   Dict_SetStringSensitive(dict, "secret", "pw");
   Dict_SetStringPlain(dict, "open", "name");
   EXPECT_STREQ(Dictionary_GetAsTextPlain(dict, "pw"), "secret");   /* no filter yet */
   Dictionary_SetClassFilter(dict, true);
   EXPECT_EQ(Dictionary_GetAsTextPlain(dict, "pw"), nullptr);
   EXPECT_STREQ(Dictionary_GetAsTextSensitive(dict, "pw"), "secret");
   EXPECT_EQ(Dictionary_GetAsTextSensitive(dict, "name"), nullptr);
   /* A filtered-out name answers the default and leaves the entry alone. */
   char *v = Dict_GetStringPlain(dict, "dflt", "pw");
   EXPECT_STREQ(v, "dflt");
   free(v);
   // An absent name would have stored "dflt", as the defaults test shows; here the value and the
   // count of 2 must both survive.
   EXPECT_STREQ(Dictionary_GetAsTextSensitive(dict, "pw"), "secret");
   EXPECT_EQ(Dictionary_Count(dict), 2);
}

TEST_F(DictionaryTest, ClearRunsTheHookAndForgetsTheEncoding)
{
   // Static because a lambda without captures can't reach a local variable. It is reset by hand
   // since it keeps its value when the test is repeated in one process.
   static int calls;
   calls = 0;
   ASSERT_TRUE(Dictionary_LoadFromBuffer(dict, "a = 1\n", false, 0, nullptr));
   EXPECT_EQ(Dictionary_GetEncoding(dict), 0);
   Dictionary_SetClearHook(dict, [](Dictionary *) { calls++; });
   Dictionary_Clear(dict);
   EXPECT_EQ(calls, 1);
   EXPECT_EQ(Dictionary_GetEncoding(dict), -2);
   EXPECT_FALSE(Dictionary_Exists(dict, "a"));
}

TEST_F(DictionaryTest, StringAndNumberMixedOnOneNameEndInPanic)
{
   /* One type per name: mixing strings and numbers must stop, not read garbage. */
   Dict_SetLong(dict, 5, "n");
   Text("t", "7");
   // This typed get turns the untyped text into a long, which is why the string get on "t" below
   // must panic.
   EXPECT_EQ(Dict_GetLong(dict, 0, "t"), 7);
   Dict_SetString(dict, "text", "s");
   // EXPECT_DEATH runs the statement in a child process, so the panic leaves this process and its
   // dictionary intact for the checks that follow.
   EXPECT_DEATH(free(Dict_GetString(dict, "x", "n")), "VERIFY .*dictionary");
   EXPECT_DEATH(free(Dict_GetString(dict, "x", "t")), "VERIFY .*dictionary");
   EXPECT_DEATH(Dict_SetLong(dict, 6, "s"), "VERIFY .*dictionary");
   /* Untyped text still sets any typed entry, and a string any string entry. */
   Dict_SetAny(dict, "8", "n");
   EXPECT_EQ(Dict_GetLong(dict, 0, "n"), 8);
   Dict_SetString(dict, "u", "s");
   char *v = Dict_GetString(dict, nullptr, "s");
   EXPECT_STREQ(v, "u");
   free(v);
}

} // namespace
