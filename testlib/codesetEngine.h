/*
 * codesetEngine.h --
 *
 *    Lets a test run under either conversion engine. The program picks
 *    the engine by whether the ICU data file is in the directory handed
 *    to CodeSet_Init, so the test does the same with two directories.
 */
#pragma once

#include <gtest/gtest.h>

#include "codeset.h"
#include "testSupport.h"

namespace nvltest {

enum class Engine { Icu, Builtin };

inline void
SelectEngine(Engine engine)
{
   static TempDir withData;
   static TempDir withoutData;
   static bool made = WriteFile(withData.Join(CODESET_ICU_DATA_FILE), "");
   ASSERT_TRUE(made);
   ASSERT_TRUE(CodeSet_Init(engine == Engine::Icu ? withData.Path().c_str()
                                                  : withoutData.Path().c_str()));
}

/* Parameter names for INSTANTIATE_TEST_SUITE_P over both engines. */
inline std::string
EngineName(const ::testing::TestParamInfo<Engine> &info)
{
   return info.param == Engine::Icu ? "Icu" : "Builtin";
}

#define NVL_ALL_ENGINES \
   ::testing::Values(nvltest::Engine::Icu, nvltest::Engine::Builtin), \
   nvltest::EngineName

} // namespace nvltest
