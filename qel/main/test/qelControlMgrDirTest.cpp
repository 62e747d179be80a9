/*
 * The control socket's directory and name checks at power-on. Each case
 * runs in a child under a throw-away user id that has no passwd entry, so
 * the directory is "/tmp/nelvor-uid-<uid>/qelctrl"; the test (root) lays
 * the directories out for the case first.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pollDefault.h"
#include "qelControlMgr.h"
#include "qelControlPipe.h"
#include "testSupport.h"

namespace {

enum Layout {
   LAYOUT_FRESH,          /* nothing there yet */
   LAYOUT_TOP_0710,
   LAYOUT_CTRL_0710,
   LAYOUT_TOP_OTHER_OWNER,
   LAYOUT_CTRL_OTHER_OWNER,
   LAYOUT_TOP_SYMLINK,
   LAYOUT_CTRL_SYMLINK,
   LAYOUT_CTRL_SETGID,
};

struct Row {
   const char *name;
   Layout layout;
   const char *socketName;   /* null: a good one */
   const char *panic;        /* regex of the Panic text; null: power-on succeeds */
};

std::string
TopDir(uid_t uid)
{
   return "/tmp/nelvor-uid-" + std::to_string(uid);
}

void
Prepare(uid_t uid, Layout layout)
{
   std::string top = TopDir(uid), ctrl = top + "/qelctrl";
   nvltest::RunShell("rm -rf '" + top + "' '" + top + ".target'");
   if (layout == LAYOUT_FRESH) {
      return;
   }
   if (layout == LAYOUT_TOP_SYMLINK) {
      std::string target = top + ".target";
      ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
      ASSERT_EQ(chown(target.c_str(), uid, uid), 0);
      ASSERT_EQ(symlink(target.c_str(), top.c_str()), 0);
      ASSERT_EQ(lchown(top.c_str(), uid, uid), 0);
      return;
   }
   ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
   ASSERT_EQ(chown(top.c_str(), layout == LAYOUT_TOP_OTHER_OWNER ? uid + 1 : uid, uid), 0);
   if (layout == LAYOUT_TOP_0710) {
      ASSERT_EQ(chmod(top.c_str(), 0710), 0);
      return;
   }
   if (layout == LAYOUT_TOP_OTHER_OWNER) {
      return;
   }
   if (layout == LAYOUT_CTRL_SYMLINK) {
      std::string target = top + "/real";
      ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
      ASSERT_EQ(chown(target.c_str(), uid, uid), 0);
      ASSERT_EQ(symlink(target.c_str(), ctrl.c_str()), 0);
      ASSERT_EQ(lchown(ctrl.c_str(), uid, uid), 0);
      return;
   }
   ASSERT_EQ(mkdir(ctrl.c_str(), 0700), 0);
   ASSERT_EQ(chown(ctrl.c_str(), layout == LAYOUT_CTRL_OTHER_OWNER ? uid + 1 : uid, uid), 0);
   if (layout == LAYOUT_CTRL_0710) {
      ASSERT_EQ(chmod(ctrl.c_str(), 0710), 0);
   } else if (layout == LAYOUT_CTRL_SETGID) {
      ASSERT_EQ(chmod(ctrl.c_str(), 02700), 0);
   }
}

/* The child: becomes the throw-away user and powers the control manager on. */
void
PowerOnAs(uid_t uid, const char *socketName, bool withPipe)
{
   if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
      _exit(3);
   }
   PollDefaultOptions options = { true, NULL, NULL };
   PollDefault_Init(&options);
   QELControlMgr_Init();
   if (withPipe) {
      std::string name = socketName != nullptr ? socketName : nvltest::UniqueQELControlName();
      QELControlMgr_SetSocketName(name.c_str());
      uint8_t block[QELCONTROL_BLOCK_SIZE] = { 1, 2, 3 };
      QELControlMgr_SetConnectBlock(block);
   }
   QELControlMgr_PowerOn();
   char dir[256];
   QELControlMgr_GetSocketDir(dir, sizeof dir);
   struct stat st;
   bool listening = withPipe && stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
   QELControlMgr_PowerOff();
   _exit(listening ? 0 : 4);
}

class QELControlMgrDirTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      if (geteuid() != 0) {
         GTEST_SKIP() << "needs root to lay out other users' directories";
      }
   }
};

TEST_F(QELControlMgrDirTest, DirectoryAndNameChecks)
{
   const std::string slashName = std::string(15, 'a') + "/" + std::string(15, 'b');
   const Row rows[] = {
      { "FreshDirectoriesAreMade", LAYOUT_FRESH, nullptr, nullptr },
      { "SetGroupIdBitPasses", LAYOUT_CTRL_SETGID, nullptr, nullptr },
      { "TopMode0710", LAYOUT_TOP_0710, nullptr,
        "^QELControlMgr: /tmp/nelvor-uid-[0-9]+ has insecure permissions: must be 700\n$" },
      { "CtrlMode0710", LAYOUT_CTRL_0710, nullptr,
        "^QELControlMgr: /tmp/nelvor-uid-[0-9]+/qelctrl has insecure permissions: must be 700\n$" },
      { "TopOtherOwner", LAYOUT_TOP_OTHER_OWNER, nullptr,
        "^QELControlMgr: /tmp/nelvor-uid-[0-9]+ has the wrong owner.\n$" },
      { "CtrlOtherOwner", LAYOUT_CTRL_OTHER_OWNER, nullptr,
        "^QELControlMgr: /tmp/nelvor-uid-[0-9]+/qelctrl has the wrong owner.\n$" },
      { "TopSymbolicLink", LAYOUT_TOP_SYMLINK, nullptr,
        "^QELControlMgr: /tmp/nelvor-uid-[0-9]+ has insecure permissions: must be 700\n$" },
      { "CtrlSymbolicLink", LAYOUT_CTRL_SYMLINK, nullptr,
        "^QELControlMgr: /tmp/nelvor-uid-[0-9]+/qelctrl has insecure permissions: must be 700\n$" },
      { "NameWithSlash", LAYOUT_FRESH, slashName.c_str(), "^QELControlMgr: Invalid socket name" },
      { "NameDotDot", LAYOUT_FRESH, "..", "^QELControlMgr: Invalid socket name '\\.\\.'\\.\n$" },
      { "ShortName", LAYOUT_FRESH, "short", "^QELControlMgr: Invalid socket name 'short'\\.\n$" },
   };
   uid_t uid = 61000 + (uid_t)(getpid() % 1000) * 20;
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      Prepare(uid, r.layout);
      if (r.panic == nullptr) {
         EXPECT_EXIT(PowerOnAs(uid, r.socketName, true), ::testing::ExitedWithCode(0), "");
      } else {
         EXPECT_EXIT(PowerOnAs(uid, r.socketName, true), ::testing::ExitedWithCode(255), r.panic);
      }
      nvltest::RunShell("rm -rf '" + TopDir(uid) + "' '" + TopDir(uid) + ".target'");
      uid += 2;
   }
}

TEST_F(QELControlMgrDirTest, PowerOnWithoutThePipeIsFatal)
{
   EXPECT_EXIT(PowerOnAs(62999, nullptr, false), ::testing::ExitedWithCode(255),
               "^VERIFY qel/main/qelControlMgr:[0-9]+\n$");
}

} // namespace
