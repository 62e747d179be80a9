/*
 * msgPendingTest.cpp --
 *
 *    The per-thread pending message lists: order, copies of lists, reset
 *    and isolation between threads.
 */

#include <errno.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "msg.h"
#include "msgList.h"

namespace {

// Follows the next links from the head and collects the ids, so a test can compare a whole list,
// order included, in one expectation. A NULL list gives an empty vector.
std::vector<std::string>
Ids(const MsgList *list)
{
   std::vector<std::string> ids;
   for (const MsgList *m = list; m != NULL; m = m->next) {
      ids.push_back(m->id);
   }
   return ids;
}

class MsgPendingTest : public ::testing::Test {
protected:
   // Emptied on both sides of each test, since a message left pending on this thread would fail
   // the Msg_Present() check that opens the first test.
   void SetUp() override { Msg_Reset(false); }
   void TearDown() override { Msg_Reset(false); }
};

TEST_F(MsgPendingTest, AppendsKeepOrderAndDetachResets)
{
   EXPECT_FALSE(Msg_Present());
   // Set before the call so that the check after it shows Msg_Append() leaving errno as it was.
   errno = EACCES;
   Msg_Append("@&!*@*@(msg.test.first)First %d", 1);
   EXPECT_EQ(EACCES, errno);
   Msg_AppendStr("@&!*@*@(msg.test.second)Second");
   Msg_Append("@&!*@*@(msg.test.third)Third %s", "x");
   EXPECT_TRUE(Msg_Present());
   EXPECT_EQ((std::vector<std::string>{ "msg.test.first", "msg.test.second",
                                        "msg.test.third" }),
             Ids(Msg_GetMsgList()));

   // Detaching hands the list to the caller, who frees it with MsgList_Free(); the thread has
   // nothing pending from here on.
   MsgList *list = Msg_GetMsgListAndReset();
   EXPECT_FALSE(Msg_Present());
   EXPECT_EQ(nullptr, Msg_GetMsgList());
   EXPECT_EQ(3u, Ids(list).size());
   // Starting at the third node leaves out the first two messages. The newline is added, as the
   // format has none.
   char *text = MsgList_ToString(list->next->next);
   EXPECT_STREQ("Third x\n", text);
   free(text);
   MsgList_Free(list);

   /* Appending after a detach starts a new list. */
   Msg_Append("@&!*@*@(msg.test.again)Again");
   EXPECT_EQ((std::vector<std::string>{ "msg.test.again" }), Ids(Msg_GetMsgList()));
}

/* A MsgList is newest first; its copies arrive oldest first. */
TEST_F(MsgPendingTest, AppendMsgListCopiesOldestFirst)
{
   MsgList *caller = NULL;
   MsgList_Append(&caller, "@&!*@*@(msg.test.a)A %d", 7);
   MsgList_Append(&caller, "@&!*@*@(msg.test.b)B");
   ASSERT_EQ((std::vector<std::string>{ "msg.test.b", "msg.test.a" }), Ids(caller));

   Msg_Append("@&!*@*@(msg.test.before)Before");
   // The caller's list runs b, a. Copying it in head order would give before, b, a.
   Msg_AppendMsgList(caller);
   MsgList_Free(caller);   /* the pending list holds its own copies */

   MsgList *list = Msg_GetMsgListAndReset();
   EXPECT_EQ((std::vector<std::string>{ "msg.test.before", "msg.test.a",
                                        "msg.test.b" }),
             Ids(list));
   char *text = MsgList_ToString(list);
   EXPECT_STREQ("Before\nA 7\nB\n", text);
   free(text);
   MsgList_Free(list);
   Msg_AppendMsgList(NULL);
   EXPECT_FALSE(Msg_Present());
}

TEST_F(MsgPendingTest, ListsBelongToTheirThread)
{
   Msg_Append("@&!*@*@(msg.test.main)Main");
   std::vector<std::string> seen;
   bool presentAtStart = true;
   std::thread t([&] {
      presentAtStart = Msg_Present();
      Msg_Append("@&!*@*@(msg.test.worker)Worker");
      // Copies the ids out while the worker's list still exists; the main thread reads them only
      // after join().
      seen = Ids(Msg_GetMsgList());
      Msg_DetachThread();
   });
   t.join();
   EXPECT_FALSE(presentAtStart);
   EXPECT_EQ((std::vector<std::string>{ "msg.test.worker" }), seen);
   EXPECT_EQ((std::vector<std::string>{ "msg.test.main" }), Ids(Msg_GetMsgList()));

   Msg_Reset(true);
   EXPECT_FALSE(Msg_Present());
}

} // namespace
