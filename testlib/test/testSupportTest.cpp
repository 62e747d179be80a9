/*
 * testSupportTest.cpp --
 *
 *    The shared test helpers against real peers: a server started on a
 *    chosen port counts as started only when the port's listener is its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testSupport.h"
#include "tlsPeers.h"

namespace {

using namespace nvltest;

/*
 * Two tests may pick one free port at once. The server that loses it
 * fails to bind, but the winner answers there: only the winner may be told
 * it listens on the port, or the loser's test talks to the other test's
 * server.
 */
TEST(TcpPortRace, OnlyTheServerThatListensOnThePortIsToldSo)
{
   if (!HaveProgram("openssl")) {
      GTEST_SKIP() << "no openssl";
   }
   TempDir dir;
   TestCert cert;
   ASSERT_TRUE(MakeLeaf(dir, "srv", "localhost", nullptr, &cert));
   ReservedTcpPort reserved;   /* s_server binds with address reuse */
   ASSERT_GT(reserved.Port(), 0);
   std::vector<std::string> argv = {"openssl", "s_server", "-accept",
                                    "127.0.0.1:" + std::to_string(reserved.Port()), "-cert",
                                    cert.certPath, "-key", cert.keyPath, "-quiet", "-www"};
   Process first, second;
   ASSERT_TRUE(first.Start(argv, dir.Join("first.log")));
   ASSERT_TRUE(WaitForOwnTcpListener(first, reserved.Port(), 20000))
      << ReadFile(dir.Join("first.log"));
   ASSERT_TRUE(second.Start(argv, dir.Join("second.log")));
   EXPECT_FALSE(WaitForOwnTcpListener(second, reserved.Port(), 20000));
   EXPECT_TRUE(WaitForOwnTcpListener(first, reserved.Port(), 0));
}

} // namespace
