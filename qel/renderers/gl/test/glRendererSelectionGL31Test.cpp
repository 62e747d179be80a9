/*
 * Renderer selection on a host that Mesa makes look like GL 3.1: the full
 * GL renderer refuses it, the selection retries without 3D and GLBasic
 * runs. Mesa reads the override once, at the process's first context: it
 * is set for the whole program before any test runs.
 */
#include <stdlib.h>

#include "glRendererSelectionFixture.h"

namespace {

using nvltest::GLRendererSelectionRowTest;
using nvltest::SelectionRow;

class GL31Host : public ::testing::Environment {
public:
   void SetUp() override { setenv("MESA_GL_VERSION_OVERRIDE", "3.1", 1); }
};

[[maybe_unused]] const ::testing::Environment *const kGL31Host =
   ::testing::AddGlobalTestEnvironment(new GL31Host);

const SelectionRow kSelections[] = {
   { "GL31RetriesWithout3DAndGLBasicRuns", 1, false, 5,
     { "QEL-RenderMain: Failed to start the renderer GLRenderer\n",
       "QEL-RenderMain: Retrying renderer selection without 3D requirements\n",
       "QEL-RenderMain: Found Full Renderer: GLBasic\n", nullptr } },
};

INSTANTIATE_TEST_SUITE_P(GL31Host, GLRendererSelectionRowTest, ::testing::ValuesIn(kSelections),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
