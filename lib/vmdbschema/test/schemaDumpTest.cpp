/*
 * schemaDumpTest.cpp --
 *
 *    The schema and value dump of the display component's subtree. The
 *    schema dump of /vm/#/qel/ is kept whole in test/data/qelSchemaDump.txt
 *    (banners included); set NVL_WRITE_GOLDEN=1 to rewrite it after a
 *    deliberate change, then read the difference line by line.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "vmSchemaFixture.h"

namespace {

using SchemaDumpTest = schematest::VmSchemaTest;

TEST_F(SchemaDumpTest, QelSchemaDumpMatchesTheGoldenFile)
{
   std::string got = Dump("/vm/#/qel/", 1);
   std::string file = std::string(NVL_TEST_DATA_DIR) + "/qelSchemaDump.txt";
   if (getenv("NVL_WRITE_GOLDEN") != nullptr) {
      std::ofstream(file) << got;
   }
   std::ifstream in(file);
   std::stringstream want;
   want << in.rdbuf();
   EXPECT_EQ(got, want.str());
}

}  // namespace
