/*
 * Random numbers: kernel bytes, and the seeded generators checked against
 * numbers worked out independently from their published algorithms (the
 * PCG32 reference demo's first outputs for state 42, sequence 54; TT800's
 * initial words with the one-word step; Park-Miller's minimal standard).
 */

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "random.h"

namespace {

/* The descriptors of this process that name the given file. */
std::vector<int>
FdsNaming(const char *file)
{
   std::vector<int> fds;
   DIR *d = opendir("/proc/self/fd");
   if (d == NULL) {
      return fds;
   }
   for (struct dirent *e; (e = readdir(d)) != NULL;) {
      char link[300], target[256];
      snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
      ssize_t n = readlink(link, target, sizeof target - 1);
      if (n > 0) {
         target[n] = '\0';
         if (strcmp(target, file) == 0) {
            fds.push_back(atoi(e->d_name));
         }
      }
   }
   closedir(d);
   return fds;
}

bool
AllZero(const uint8_t *p, size_t n)
{
   for (size_t i = 0; i < n; i++) {
      if (p[i] != 0) {
         return false;
      }
   }
   return true;
}

/* Start-up seeds many pool cookies: one kept descriptor serves them all. */
TEST(Random, KernelBytesKeepOneDescriptor)
{
   uint8_t b[8];
   for (int i = 0; i < 50; i++) {
      ASSERT_TRUE(RandomBytesPosix(sizeof b, b));
   }
   EXPECT_EQ(1u, FdsNaming("/dev/urandom").size());
}

/*
 * A child that closed every descriptor may get the kept number back for
 * another file: the bytes still come from the random device, and the other
 * file stays open.
 */
TEST(Random, KernelBytesSurviveAReusedDescriptor)
{
   uint8_t b[64];
   ASSERT_TRUE(RandomBytesPosix(sizeof b, b));
   std::vector<int> kept = FdsNaming("/dev/urandom");
   ASSERT_EQ(1u, kept.size());

   int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
   ASSERT_GE(zero, 0);
   ASSERT_EQ(kept[0], dup2(zero, kept[0]));   /* the kept number now reads zeros */
   close(zero);

   memset(b, 0, sizeof b);
   ASSERT_TRUE(RandomBytesPosix(sizeof b, b));
   EXPECT_FALSE(AllZero(b, sizeof b));
   EXPECT_EQ(std::vector<int>{kept[0]}, FdsNaming("/dev/zero"));
   EXPECT_EQ(1u, FdsNaming("/dev/urandom").size());
   close(kept[0]);
}

TEST(Random, KernelBytesFillTheBuffer)
{
   uint8_t a[16];
   uint8_t b[16];

   memset(a, 0, sizeof a);
   memset(b, 0, sizeof b);
   ASSERT_TRUE(RandomBytesPosix(sizeof a, a));
   ASSERT_TRUE(RandomBytesPosix(sizeof b, b));
   EXPECT_NE(0, memcmp(a, b, sizeof a));
   EXPECT_TRUE(RandomBytesPosix(0, NULL));

   std::vector<uint8_t> big(1 << 20, 0);
   ASSERT_TRUE(RandomBytesPosix(big.size(), big.data()));
   size_t zeros = 0;
   for (uint8_t v : big) {
      zeros += v == 0;
   }
   EXPECT_LT(zeros, big.size() / 128); /* about 1/256 expected; all of it filled */
}

TEST(Random, PCG32MatchesTheReferenceSequence)
{
   RandomPCG32State s;
   const uint32_t expected[] = {
      0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e,
   };

   Random_PCG32Seed(&s, 42, 54);
   for (uint32_t e : expected) {
      EXPECT_EQ(e, Random_PCG32(&s));
   }
   Random_PCG32Seed(&s, 42, 54);
   EXPECT_EQ(0xa15c02b77b47f409ULL, Random_PCG64(&s));
   EXPECT_EQ(1u, s.inc & 1);
}

TEST(Random, QuickGeneratorSequence)
{
   RandomQuickState *a = Random_QuickSeed(0);
   RandomQuickState *b = Random_QuickSeed(0x12345678);
   RandomQuickState *c = Random_QuickSeed(0x12345678);

   EXPECT_EQ(24u, a->i);
   EXPECT_EQ(6u, a->j);
   EXPECT_EQ(0x95f24dabu, a->x[0]);

   const uint32_t seed0[] = { 0x33c2a07e, 0x6977b9d2, 0x2457c108, 0xb0e57555 };
   for (uint32_t e : seed0) {
      EXPECT_EQ(e, Random_Quick(a));
   }
   for (int i = 4; i < 29; i++) {
      Random_Quick(a);
   }
   EXPECT_EQ(0x88568473u, Random_Quick(a)); /* the 30th output, past a full lap */

   const uint32_t seeded[] = { 0x2174ef8c, 0xf54d6832, 0x4ae94da3 };
   for (uint32_t e : seeded) {
      EXPECT_EQ(e, Random_Quick(b));
   }
   for (int i = 0; i < 100; i++) {
      Random_Quick(b);
      Random_Quick(c);
   }
   EXPECT_NE(Random_Quick(b), Random_Quick(c)); /* c lags b by three outputs */
   free(a);
   free(b);
   free(c);
}

TEST(Random, SameSeedSameQuickStream)
{
   RandomQuickState *a = Random_QuickSeed(99);
   RandomQuickState *b = Random_QuickSeed(99);

   for (int i = 0; i < 60; i++) {
      ASSERT_EQ(Random_Quick(a), Random_Quick(b)) << i;
   }
   free(a);
   free(b);
}

TEST(Random, ParkMillerStep)
{
   struct {
      int in, out;
   } cases[] = {
      { 1, 16807 },
      { 2147483646, 2147466840 },
      { 123456789, 469049721 },
      { 0, 1 },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.out, Random_Simple(c.in)) << c.in;
   }
}

TEST(Random, AddressKeyedSteps)
{
   /* Fixed addresses make the stream increment known. */
   void *page = mmap((void *)0x20000000, 4096, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
   if (page != (void *)0x20000000) {
      GTEST_SKIP() << "address 0x20000000 not available";
   }
   uint64_t *s1 = (uint64_t *)0x20000010;
   uint64_t *s2 = (uint64_t *)0x20000018;

   *s1 = 0x853c49e6748fea9bULL;
   *s2 = 0x853c49e6748fea9bULL;
   EXPECT_EQ(0x152ca78du, Random_Next32(s1));
   EXPECT_EQ(0xf1e082e5u, Random_Next32(s1));
   EXPECT_EQ(0x7396f40au, Random_Next32(s1));
   /* Same value, other address: the streams part after the first step. */
   EXPECT_EQ(0x152ca78d00000000ULL | 0xf1e082e5u, Random_Next64(s2));
   EXPECT_EQ(0x4ff0cbbbu, Random_Next32(s2));

   *s1 = 0x853c49e6748fea9bULL;
   EXPECT_EQ(0x152ca78df1e082e5ULL, Random_Next64(s1)); /* repeats */
   munmap(page, 4096);
}

} // namespace
