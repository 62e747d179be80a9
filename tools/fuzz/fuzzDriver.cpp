/*
 * A small driver for fuzz targets in the normal (gcc) build: runs every
 * file of the seed corpus, then mutations of the seeds and random inputs,
 * for a bounded number of iterations and at most a bounded time. A crash
 * or sanitizer report fails the test. NVL_FUZZ_ITERATIONS and
 * NVL_FUZZ_SECONDS override the bounds.
 */
#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

/* The input being run, printed in hex when it ends the program. */
const uint8_t *gCurrent;
size_t gCurrentSize;

void
ShowInput(int sig)
{
   static const char hex[] = "0123456789abcdef";
   char line[3];
   if (write(2, "fuzz: input ", 12) < 0) {
      /* nothing to do */
   }
   for (size_t i = 0; gCurrent != nullptr && i < gCurrentSize; i++) {
      line[0] = hex[gCurrent[i] >> 4];
      line[1] = hex[gCurrent[i] & 15];
      line[2] = ' ';
      if (write(2, line, 3) < 0) {
         break;
      }
   }
   if (write(2, "\n", 1) < 0) {
      /* nothing to do */
   }
   signal(sig, SIG_DFL);
   raise(sig);
}

void
Run(const uint8_t *data, size_t size)
{
   gCurrent = data;
   gCurrentSize = size;
   LLVMFuzzerTestOneInput(data, size);
   gCurrent = nullptr;
}

std::vector<std::vector<uint8_t>>
LoadCorpus(const char *dir)
{
   std::vector<std::vector<uint8_t>> seeds;
   DIR *d = dir != nullptr ? opendir(dir) : nullptr;
   if (d == nullptr) {
      return seeds;
   }
   while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') {
         continue;
      }
      std::ifstream in(std::string(dir) + "/" + e->d_name, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      std::string s = ss.str();
      seeds.emplace_back(s.begin(), s.end());
   }
   closedir(d);
   return seeds;
}

double
Now()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec + ts.tv_nsec / 1e9;
}

long
EnvLong(const char *name, long dflt)
{
   const char *v = getenv(name);
   return v != nullptr ? strtol(v, nullptr, 10) : dflt;
}

} // namespace

int
main(int argc, char **argv)
{
   std::vector<std::vector<uint8_t>> seeds = LoadCorpus(argc > 1 ? argv[1] : nullptr);
   signal(SIGABRT, ShowInput);
   signal(SIGSEGV, ShowInput);
   for (const auto &s : seeds) {
      Run(s.data(), s.size());
   }

   long iterations = EnvLong("NVL_FUZZ_ITERATIONS", 20000);
   double limit = (double)EnvLong("NVL_FUZZ_SECONDS", 20);
   std::mt19937_64 rng(12345);
   double start = Now();
   long done = 0;
   for (; done < iterations && Now() - start < limit; done++) {
      std::vector<uint8_t> in;
      if (!seeds.empty() && rng() % 4 != 0) {
         in = seeds[rng() % seeds.size()];
         int flips = 1 + (int)(rng() % 8);
         for (int f = 0; f < flips; f++) {
            switch (rng() % 4) {
            case 0:
               if (!in.empty()) {
                  in[rng() % in.size()] ^= (uint8_t)(1u << (rng() % 8));
               }
               break;
            case 1:
               if (!in.empty()) {
                  in[rng() % in.size()] = (uint8_t)rng();
               }
               break;
            case 2:
               in.insert(in.begin() + (in.empty() ? 0 : rng() % in.size()), (uint8_t)rng());
               break;
            default:
               if (!in.empty()) {
                  in.resize(rng() % in.size());
               }
               break;
            }
         }
      } else {
         in.resize(rng() % 512);
         for (auto &b : in) {
            b = (uint8_t)rng();
         }
      }
      Run(in.data(), in.size());
   }
   printf("fuzz: %zu seeds, %ld inputs, no crash\n", seeds.size(), done);
   return 0;
}
