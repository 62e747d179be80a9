/*
 * mlRenderOpsTest.cpp --
 *
 *    The stub backend: harmless while its flag is clear, and every working
 *    stub ends the program.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mlRenderOps.h"
#include "qel.h"

namespace {

TEST(MLRenderOps, StartAndStopDoNothingWithTheFlagClear)
{
   qelGlobals.mlBackend = 0;
   EXPECT_FALSE(MLRenderOps_StartRenderer(nullptr));
   MLRenderOps_StopRenderer();
   MLRenderOps_ReservedOp3(7);
}

struct DeathRow {
   const char *name;
   bool flag;
   std::function<void()> call;
};

class MLRenderOpsDeath : public ::testing::TestWithParam<DeathRow> {};

TEST_P(MLRenderOpsDeath, EndsTheProgram)
{
   qelGlobals.mlBackend = GetParam().flag;
   EXPECT_DEATH(GetParam().call(), "VERIFY qel/renderers/mlRenderOps:[0-9]+\n");
   qelGlobals.mlBackend = 0;
}

INSTANTIATE_TEST_SUITE_P(
   Stubs, MLRenderOpsDeath,
   ::testing::Values(
      DeathRow{"StartWithTheFlag", true, [] { MLRenderOps_StartRenderer(nullptr); }},
      DeathRow{"StopWithTheFlag", true, [] { MLRenderOps_StopRenderer(); }},
      DeathRow{"HasFeature", false, [] { MLRenderOps_HasFeature(1); }},
      DeathRow{"CreateFence", false, [] { MLRenderOps_CreateFence(); }},
      DeathRow{"WaitFence", false, [] { MLRenderOps_WaitFence(1); }},
      DeathRow{"PollFence", false, [] { MLRenderOps_PollFence(1); }}),
   [](const ::testing::TestParamInfo<DeathRow> &info) { return std::string(info.param.name); });

}  // namespace
