/*
 * Lock set, user-message queue and GPU identification.
 */
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "msg.h"
#include "msgList.h"
#include "poll.h"
#include "pollDefault.h"
#include "qelLock.h"

namespace {

// Exercises the lock across threads, checks that messages posted from different threads reach the
// installed callbacks only through the Poll loop, and checks the lookup from vendor and device to
// family and names. The two capture callbacks turn each message into a string in the shared
// vector, so a test can compare both order and content. A test that reads the vector has to clear
// it first and install the callbacks before posting.
std::vector<std::string> posted;

void
CapturePostList(MsgSeverity severity, const MsgList *messages)
{
   char *text = MsgList_ToString(messages);
   // The severity becomes a numeric prefix, so a warning reads "2:first 1". The null check matters
   // because appending a null char pointer to a std::string is undefined.
   posted.push_back(std::to_string(severity) + ":" + (text ? text : ""));
   free(text);
}

MsgHintResult
CaptureHintList(bool, const MsgList *messages)
{
   char *text = MsgList_ToString(messages);
   posted.push_back(std::string("hint:") + (text ? text : ""));
   free(text);
   return MSG_HINT_OK;
}

TEST(QELLockTest, QELLockIsHeldOnlyByItsOwnerAndOnlyOnceCreated)
{
   EXPECT_FALSE(QELLock_IsHeld());
   QELLock_Init();
   EXPECT_FALSE(QELLock_IsHeld());
   QELLock_Acquire();
   QELLock_Acquire();   /* the owner may re-enter */
   EXPECT_TRUE(QELLock_IsHeld());
   // Starts as true so that the check below passes only if the other thread really stored false.
   bool otherHolds = true;
   std::thread([&] { otherHolds = QELLock_IsHeld(); }).join();
   EXPECT_FALSE(otherHolds);
   // Two acquires need two releases: after this one the owner still holds the lock.
   QELLock_Release();
   EXPECT_TRUE(QELLock_IsHeld());
   QELLock_Release();
   EXPECT_FALSE(QELLock_IsHeld());

   /* A waiter gets the lock once the owner lets go. */
   QELLock_Acquire();
   // Started while this thread owns the lock, so the waiter either blocks or arrives after the
   // release; both orders must end with it owning the lock.
   std::thread waiter([] {
      QELLock_Acquire();
      EXPECT_TRUE(QELLock_IsHeld());
      QELLock_Release();
   });
   QELLock_Release();
   waiter.join();
   QELGLLock_Acquire();
   QELGLLock_Release();
   QELLock_Exit();
   EXPECT_FALSE(QELLock_IsHeld());
}

TEST(QELLockTest, TwoPostsRegisterTwoCallbacksAndTheFirstDeliversBoth)
{
   PollDefaultOptions options = { true, NULL, NULL };
   PollDefault_Init(&options);
   QELLock_Init();
   QELMsgQueue_Init();
   MsgCallbackTable saved;
   // The callback table is process-wide, so the previous one is kept and put back at the end.
   Msg_GetCallback(&saved);
   MsgCallbackTable table = {};
   table.postList = CapturePostList;
   table.hintList = CaptureHintList;
   Msg_SetCallback(&table);
   posted.clear();

   std::thread([] { QELMsg_Post(MSG_WARNING, "@&!*@*@(msg.test.one)first %d\n", 1); }).join();
   QELMsg_Hint(0, true, "@&!*@*@(msg.test.two)second\n");
   EXPECT_TRUE(posted.empty());   /* nothing shows on the posting thread */

   Poll_RunLoop(false, NULL, 0, 1000);
   ASSERT_EQ(posted.size(), 2u);
   EXPECT_EQ(posted[0], "2:first 1\n");
   EXPECT_EQ(posted[1], "hint:second\n");
   Poll_RunLoop(false, NULL, 0, 1000);   /* the second callback finds nothing */
   EXPECT_EQ(posted.size(), 2u);

   QELMsg_Post(MSG_ERROR, "@&!*@*@(msg.test.three)left over\n");
   // The capture table must still be installed here, since the third message is delivered during
   // this call without a Poll pass.
   QELMsgQueue_Exit();   /* delivers what is left */
   EXPECT_EQ(posted.size(), 3u);
   Msg_SetCallback(&saved);
   QELLock_Exit();
   Poll_Shutdown();
}

TEST(QELLockTest, GPUNamesAndFamilies)
{
   // An unknown device falls back to a family of its vendor, such as 20 for 0x1002, while an
   // unknown vendor gives 0 even with device 0x6640, which is known under 0x1002. The escaped
   // question marks keep the text from forming a trigraph.
   struct {
      uint16_t vendor, device;
      uint32_t family;
      const char *vendorName, *familyName;
   } rows[] = {
      { 0x1002, 0x6640, 4, "AMD", "Bonaire (GCN2)" },
      { 0x106B, 0xEEEE, 21, "APPLE", "PG (PG)" },
      { 0x10DE, 0x0FC0, 23, "NVIDIA", "Kepler (Kepler)" },
      { 0x8086, 0x0152, 29, "Intel", "Ivy Bridge (Gen7)" },
      { 0x8086, 0x56C1, 39, "Intel", "DG2 (Gen12.7)" },
      { 0x1002, 0x0001, 20, "AMD", "Unknown (RDNA?)" },
      { 0x106B, 0x0001, 22, "APPLE", "Unknown (Unknown)" },
      { 0x10DE, 0x0001, 28, "NVIDIA", "Unknown (Unknown)" },
      { 0x8086, 0x0001, 40, "Intel", "Unknown (Gen\?\?)" },
      { 0x1234, 0x6640, 0, "Unknown", "Unknown (Unknown)" },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.device);
      EXPECT_EQ(QELGPU_LookupFamily(r.vendor, r.device), r.family);
      EXPECT_STREQ(QELGPU_VendorName(r.vendor), r.vendorName);
      EXPECT_STREQ(QELGPU_FamilyName(r.family), r.familyName);
   }
}

} // namespace
