/*
 * The display program exports the data tables that other components look
 * up by name: each one is a defined object in its dynamic symbol table,
 * as `nm -D` lists it.
 */
#include <stdio.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "svga3dSurface.h"

namespace {

/* "name" -> the nm -D line of a defined object of that name, or "". */
std::string
DynamicSymbolLine(const std::string &program, const std::string &name)
{
   std::string cmd = "nm -D -S --defined-only '" + program + "'";
   FILE *p = popen(cmd.c_str(), "r");
   if (p == nullptr) {
      return "";
   }
   char line[512];
   std::string found;
   while (fgets(line, sizeof line, p) != nullptr) {
      std::istringstream fields(line);
      std::string value, size, type, sym;
      if ((fields >> value >> size >> type >> sym) && sym == name) {
         found = line;
      }
   }
   pclose(p);
   return found;
}

TEST(DisplayExports, EveryTableIsADynamicSymbol)
{
   std::istringstream names(NVL_DISPLAY_EXPORTS);
   std::string name;
   int count = 0;
   while (std::getline(names, name, ',')) {
      count++;
      std::string line = DynamicSymbolLine(NVL_DISPLAY_PROGRAM, name);
      EXPECT_FALSE(line.empty()) << name << " is not exported by " << NVL_DISPLAY_PROGRAM;
   }
   EXPECT_GT(count, 0);
}

TEST(DisplayExports, SurfaceDescsExportedWhole)
{
   std::string line = DynamicSymbolLine(NVL_DISPLAY_PROGRAM, "g_SVGA3dSurfaceDescs");
   ASSERT_FALSE(line.empty());
   std::istringstream fields(line);
   std::string value, size, type;
   fields >> value >> size >> type;
   EXPECT_EQ(std::stoul(size, nullptr, 16), sizeof g_SVGA3dSurfaceDescs);
   EXPECT_EQ(type, "R") << "a read-only data object";
}

TEST(DisplayExports, ScreenCompExportedWholeAndZeroed)
{
   std::string line = DynamicSymbolLine(NVL_DISPLAY_PROGRAM, "screenComp");
   ASSERT_FALSE(line.empty());
   std::istringstream fields(line);
   std::string value, size, type;
   fields >> value >> size >> type;
   EXPECT_EQ(std::stoul(size, nullptr, 16), 34072u);
   EXPECT_EQ(type, "B") << "a zero-initialised data object";
}

} // namespace
