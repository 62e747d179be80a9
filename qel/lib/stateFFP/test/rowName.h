/*
 * The name of a table row's test as GoogleTest accepts it: the row's own
 * name with every character other than a letter or digit made '_'.
 */
#pragma once

#include <ctype.h>

#include <string>

#include <gtest/gtest.h>

template <typename Row>
std::string
RowTestName(const ::testing::TestParamInfo<Row> &info)
{
   std::string n;
   for (const char *c = info.param.name; *c; c++) {
      n += isalnum((unsigned char)*c) ? *c : '_';
   }
   return n;
}
