/*
 * qelVmdbFixture.h --
 *
 *    The display core's database glue on a real database declared with
 *    the display schema: SWB with the CPU renderer (swbFixture.h), the
 *    glue's contexts on the poll loop, and a UI context that writes what
 *    the parent UI writes.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../../swb/test/swbFixture.h"
#include "qelConsoleMgr.h"
#include "qelKeyBindingMgr.h"
#include "qelVmdb.h"
#include "qelVmdbContexts.h"
#include "runUntil.h"
#include "vmdbCtx.h"
#include "vmdbUtil.h"

namespace qelvmdbtest {

class QELVmdbFixture : public swbtest::SWBFixture, protected nvltest::QELVmdbContexts {
protected:
   void SetUp() override
   {
      swbtest::SWBFixture::SetUp();
      QELConsoleMgr_Init();
      ASSERT_TRUE(OpenContexts());
      char rel[VMDB_MAX_PATH], abs[VMDB_MAX_PATH];
      ASSERT_GE(Vmdb_NewArrayIndex(ui, "/vm/#", rel), 0);
      ASSERT_EQ(Vmdb_GetAbsPath(ui, rel, abs), 0);
      vmPath = abs;
      if (vmPath.back() != '/') {
         vmPath += "/";
      }
      qel = vmPath + "qel/";
      ASSERT_EQ(Vmdb_Set(ui, (qel + "present").c_str(), "0"), 0);
      BeforePowerOn();
      ASSERT_TRUE(QELVmdb_Init(vmCtx, vmPath.c_str(), second));
      ASSERT_TRUE(QELVmdb_PowerOn());
      Drain();
   }
   void TearDown() override
   {
      QELKeyBindingMgr_PowerOff();
      QELVmdb_PowerOff();
      QELVmdb_Exit();
      QELConsoleMgr_DestroyAll();
      QELConsoleMgr_Exit();
      Drain();
      CloseContexts();
      swbtest::SWBFixture::TearDown();
   }
   /* Database contents and settings of one test, before the glue powers on. */
   virtual void BeforePowerOn() {}

   /* Runs the loop long enough for queued notifications. */
   void Drain()
   {
      for (int i = 0; i < 4; i++) {
         Poll_RunLoop(false, nullptr, 0, 10000);
      }
   }
   bool WaitFor(const std::function<bool()> &pred) { return nvltest::RunPollUntil(pred, 5000); }

   /* A value under the component path, "<unset>" when it has none. */
   std::string Get(const std::string &rel)
   {
      char buf[4096];
      VmdbError r = Vmdb_Get(ui, (qel + rel).c_str(), buf, sizeof buf);
      return r < 0 ? std::string("<error>") : r == 1 ? std::string("<unset>") : std::string(buf);
   }
   VmdbError Set(const std::string &rel, const std::string &value)
   {
      return Vmdb_Set(ui, (qel + rel).c_str(), value.c_str());
   }
   /* Sets rows in one transaction, as the UI commits one notification. */
   VmdbError SetAll(const std::vector<std::pair<std::string, std::string>> &rows)
   {
      VmdbError r = Vmdb_BeginTransaction(ui);
      for (const auto &row : rows) {
         if (r >= 0) {
            r = row.second == "<unset>" ? Vmdb_Unset(ui, (qel + row.first).c_str())
                                        : Vmdb_Set(ui, (qel + row.first).c_str(),
                                                   row.second.c_str());
         }
      }
      VmdbError e = Vmdb_EndTransaction(ui, r >= 0);
      return r >= 0 ? e : r;
   }
   /* A new command element with op and its inputs; returns the element path. */
   std::string Command(const std::string &op,
                       const std::vector<std::pair<std::string, std::string>> &in = {})
   {
      char rel[VMDB_MAX_PATH], abs[VMDB_MAX_PATH];
      EXPECT_GE(Vmdb_NewArrayIndex(ui, (qel + "cmd/##").c_str(), rel), 0);
      EXPECT_EQ(Vmdb_GetAbsPath(ui, rel, abs), 0);
      std::string elem = abs;
      if (elem.back() != '/') {
         elem += "/";
      }
      EXPECT_EQ(Vmdb_BeginTransaction(ui), 0);
      EXPECT_EQ(Vmdb_Set(ui, (elem + "op").c_str(), op.c_str()), 0);
      for (const auto &row : in) {
         EXPECT_EQ(Vmdb_Set(ui, (elem + "op/" + op + "/" + row.first).c_str(),
                            row.second.c_str()), 0) << row.first;
      }
      EXPECT_EQ(Vmdb_EndTransaction(ui, true), 0);
      return elem;
   }
   std::string At(const std::string &abs)
   {
      char buf[4096];
      VmdbError r = Vmdb_Get(ui, abs.c_str(), buf, sizeof buf);
      return r < 0 ? std::string("<error>") : r == 1 ? std::string("<unset>") : std::string(buf);
   }
   /* Waits until the command's status is written. */
   std::string Status(const std::string &elem)
   {
      WaitFor([&] { return At(elem + "status") != "" && At(elem + "status") != "<unset>"; });
      return At(elem + "status");
   }

   std::string vmPath;
   std::string qel;
};

} // namespace qelvmdbtest
