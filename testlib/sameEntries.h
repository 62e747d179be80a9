/*
 * sameEntries.h --
 *
 *    Compares two keyed listings (path -> description) entry by entry, so
 *    a failure names each missing, differing or unexpected path rather
 *    than printing two whole maps.
 */
#pragma once

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

inline void
ExpectSameEntries(const std::map<std::string, std::string> &want,
                  const std::map<std::string, std::string> &got)
{
   for (const auto &[path, desc] : want) {
      auto it = got.find(path);
      if (it == got.end()) {
         ADD_FAILURE() << "missing " << path;
      } else {
         EXPECT_EQ(it->second, desc) << path;
      }
   }
   for (const auto &[path, desc] : got) {
      EXPECT_TRUE(want.count(path)) << "unexpected " << path << " " << desc;
   }
}

}  // namespace testsupport
