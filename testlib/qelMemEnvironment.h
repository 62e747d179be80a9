/*
 * qelMemEnvironment.h --
 *
 *    Included by a test program whose code allocates through the display
 *    core's memory manager: the manager is started once, before the first
 *    test.
 */
#pragma once

#include <gtest/gtest.h>

#include "qelMemMgr.h"

namespace nvltest {

class QELMemEnvironment : public ::testing::Environment {
public:
   void SetUp() override { QELMemMgr_Init(); }
};

inline const auto *kQELMemEnv = ::testing::AddGlobalTestEnvironment(new QELMemEnvironment);

}  // namespace nvltest
