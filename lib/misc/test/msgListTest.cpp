/*
 * MsgList: messages newest first, with ids, formats and captured
 * arguments, formatted later.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "log.h"
#include "msgList.h"
#include "testSupport.h"

namespace {

using nvltest::Take;

TEST(MsgList, NewestFirst)
{
   MsgList *list = NULL;

   // MSGID puts the id in front of the text as part of one string literal. Each append makes the
   // new message the head, which is why the address of the list pointer is passed.
   MsgList_Append(&list, MSGID(a.b) "one");
   MsgList_Append(&list, MSGID(c.d) "two %d", 2);
   ASSERT_NE(nullptr, list);
   EXPECT_STREQ("c.d", list->id);
   EXPECT_STREQ("two %d", list->format);
   EXPECT_EQ(1, list->numArgs);
   // The id reported for a list is that of its oldest message, at the tail, not that of the head.
   EXPECT_STREQ("a.b", MsgList_GetMsgID(list));
   EXPECT_EQ("two 2\none\n", Take(MsgList_ToString(list)));
   EXPECT_TRUE(MsgList_Present(list));
   MsgList_Free(list);
   EXPECT_FALSE(MsgList_Present(NULL));
   EXPECT_EQ(nullptr, MsgList_GetMsgID(NULL));
   EXPECT_EQ(nullptr, MsgList_ToString(NULL));
}

TEST(MsgList, TextWithoutIdIsLiteral)
{
   // Text without an id is stored as the argument of a plain "%s" format, so its own percent signs
   // are never taken for conversions.
   MsgList *list = MsgList_Create("50% done %s");
   ASSERT_NE(nullptr, list);
   EXPECT_STREQ("msg.literal", list->id);
   EXPECT_STREQ("%s", list->format);
   ASSERT_EQ(1, list->numArgs);
   EXPECT_STREQ("50% done %s", list->args[0].value.string8);
   EXPECT_EQ("50% done %s\n", Take(MsgList_ToString(list)));
   MsgList_Free(list);

   /* An id without its closing parenthesis is no id. */
   list = MsgList_CreateStr("@&!*@*@(broken");
   EXPECT_STREQ("msg.literal", list->id);
   MsgList_Free(list);
}

TEST(MsgList, AppendStrKeepsFormatUnparsed)
{
   MsgList *list = NULL;
   // As a parsed format, "100%" would be refused for its trailing percent sign. Here it is stored
   // as it stands, with no arguments.
   MsgList_AppendStr(&list, MSGID(x.y) "100%");
   EXPECT_STREQ("x.y", list->id);
   EXPECT_STREQ("100%", list->format);
   EXPECT_EQ(nullptr, list->args);
   EXPECT_EQ(0, list->numArgs);
   MsgList_Free(list);
}

TEST(MsgList, NullListAddressIgnoresMessage)
{
   MsgList_Append(NULL, MSGID(a.b) "dropped %s", "x");
   MsgList_AppendStr(NULL, "dropped literal");
}

TEST(MsgList, TrailingNewlineNotDoubled)
{
   MsgList *list = MsgList_Create(MSGID(a) "first\n");
   MsgList_Append(&list, MSGID(b) "");
   // Each message ends in exactly one newline. The newer, empty message gives the first one, and
   // "first\n" keeps its own.
   EXPECT_EQ("\nfirst\n", Take(MsgList_ToString(list)));
   MsgList_Free(list);
}

TEST(MsgList, AppendMsgListMovesNodesInOrder)
{
   MsgList *list = MsgList_Create(MSGID(old) "old");
   MsgList *more = MsgList_Create(MSGID(m1) "m1");
   MsgList_Append(&more, MSGID(m2) "m2");

   // The nodes of more now belong to list, so more must not be freed separately.
   MsgList_AppendMsgList(&list, more);
   EXPECT_EQ("m2\nm1\nold\n", Take(MsgList_ToString(list)));

   MsgList_AppendMsgList(&list, NULL);
   EXPECT_EQ("m2\nm1\nold\n", Take(MsgList_ToString(list)));

   /* Without a destination the second list is freed (no leak). */
   MsgList_AppendMsgList(NULL, MsgList_Create(MSGID(z) "z"));
   MsgList_Free(list);
}

TEST(MsgList, CopyIsDeepAndKeepsWideStrings)
{
   MsgList *list = MsgList_Create(MSGID(w) "%ls and %s", L"wide", "narrow");
   MsgList_Append(&list, MSGID(n) "%d", 4);
   MsgList *copy = MsgList_Copy(list);
   const std::string text = Take(MsgList_ToString(list));
   // The original goes away before the copy is formatted, so a string shared between them would be
   // read after its release.
   MsgList_Free(list);
   EXPECT_EQ(text, Take(MsgList_ToString(copy)));
   EXPECT_EQ("4\nwide and narrow\n", text);
   EXPECT_STREQ("w", MsgList_GetMsgID(copy));
   MsgList_Free(copy);
   EXPECT_EQ(nullptr, MsgList_Copy(NULL));
}

TEST(MsgList, BadFormatIsFatal)
{
   MsgList *list = NULL;
   // The type of position 1 is unknown, so the arguments cannot be fetched. The dollar sign is
   // escaped because the expected text is a regular expression.
   EXPECT_DEATH(MsgList_Append(&list, MSGID(bad) "%2$s", "x"),
                "MsgList_VAppend error: MsgFmt_GetArgs: gap in arguments at "
                "position 1\nformat <%2\\$s>");
}

TEST(MsgList, LogWritesEachMessage)
{
   MsgList *list = MsgList_Create(MSGID(a.b) "one %s", "arg");
   MsgList_Append(&list, MSGID(c.d) "two\n");

   // Lets info lines through to stderr while the output is captured; the level is set to -1 again
   // afterwards.
   Log_SetStderrLevel(0, LOGLEVEL_INFO);
   testing::internal::CaptureStderr();
   MsgList_Log(list);
   std::string err = testing::internal::GetCapturedStderr();
   Log_SetStderrLevel(0, -1);
   size_t two = err.find("[c.d] two\n");
   size_t one = err.find("[a.b] one arg\n");
   EXPECT_NE(std::string::npos, two);
   EXPECT_NE(std::string::npos, one);
   // The newer message is logged first, as in the formatted text.
   EXPECT_LT(two, one);
   MsgList_Free(list);
}

} // namespace
