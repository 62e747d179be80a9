/*
 * sm3CompilerStreams.h --
 *
 *    The shader-model 1-3 token streams an independent compiler made
 *    (Wine's d3dcompiler_47, from the HLSL of tools/sm3asm), kept as the
 *    sm3Token fuzz seeds named hlsl_*: read back as words, the fuzz
 *    target's steering byte dropped.
 */
#pragma once

#include <dirent.h>
#include <stdint.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nvltest {

struct Sm3CompilerStream {
   std::string name;
   std::vector<uint32_t> words;
};

/*
 * testDataDir is the test's NVL_TEST_DATA_DIR and moduleDataSuffix its
 * part under the checkout ("/qel/lib/x/test/data"); a missing directory or
 * a seed too short to hold a stream is a test failure.
 */
inline std::vector<Sm3CompilerStream>
Sm3CompilerStreams(const std::string &testDataDir, const char *moduleDataSuffix)
{
   std::vector<Sm3CompilerStream> streams;
   std::string root = testDataDir;
   root.resize(root.size() - strlen(moduleDataSuffix));
   const std::string dir = root + "/tools/fuzz/corpus/sm3Token";
   DIR *d = opendir(dir.c_str());
   if (d == nullptr) {
      ADD_FAILURE() << "no directory " << dir;
      return streams;
   }
   while (struct dirent *e = readdir(d)) {
      if (strncmp(e->d_name, "hlsl_", 5) != 0) {
         continue;
      }
      std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
      if (bytes.size() <= 5) {
         ADD_FAILURE() << e->d_name << " holds no stream";
         continue;
      }
      Sm3CompilerStream s;
      s.name = e->d_name;
      s.words.resize((bytes.size() - 1) / 4);
      memcpy(s.words.data(), bytes.data() + 1, s.words.size() * 4);   /* after the steering byte */
      streams.push_back(std::move(s));
   }
   closedir(d);
   return streams;
}

} // namespace nvltest
