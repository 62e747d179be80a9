/*
 * Safe allocation wrappers, constant-time comparisons, small predicates
 * and the process-wide OS names.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostinfoInt.h"
#include "util.h"

/*
 * Under AddressSanitizer an impossible request must come back as NULL (as
 * from glibc) rather than abort, so the wrappers' own failure path runs.
 */
extern "C" const char *
__asan_default_options(void)
{
   // AddressSanitizer's runtime looks this function up by name at startup and reads the returned
   // text as its options.
   return "allocator_may_return_null=1";
}

namespace {

TEST(UtilSafeAlloc, NonEmptyRequestsNeverReturnNull)
{
   void *p = Util_SafeMalloc(1);
   ASSERT_NE(nullptr, p);
   // The old pointer is dead once the block is resized, so p is overwritten with the result and
   // freed just once.
   p = Util_SafeRealloc(p, 4096);
   ASSERT_NE(nullptr, p);
   Util_Free(p);

   char *z = (char *)Util_SafeCalloc(16, 4);
   ASSERT_NE(nullptr, z);
   for (int i = 0; i < 64; i++) {
      // 16 elements of 4 bytes give the 64 bytes checked here. A block from plain malloc could
      // hold old data, so each byte has to read zero.
      EXPECT_EQ(0, z[i]);
   }
   Util_Free(z);
   Util_Free(NULL);
}

TEST(UtilSafeAlloc, EmptyRequestsDoNotPanic)
{
   // The C library may answer an empty request with NULL or with a unique pointer. The wrappers
   // accept both because they panic only when the size is non-zero, and free takes either result.
   free(Util_SafeMalloc(0));
   free(Util_SafeCalloc(0, 8));
   free(Util_SafeCalloc(8, 0));
   free(Util_SafeInternalMalloc(-1, 0, __FILE__, __LINE__));
   // With glibc, resizing to 0 releases the 8-byte block and returns NULL, so the outer free has
   // nothing left to do.
   free(Util_SafeRealloc(Util_SafeMalloc(8), 0));
}

TEST(UtilSafeAlloc, ImpossibleRequestsPanicWithMessage)
{
   // A size no allocator can satisfy stands in for memory running out.
   const size_t huge = SIZE_MAX / 2;
   // EXPECT_EXIT runs the statement in a child process, so the panic ends only that child. Both
   // the exit status 255 and the text on stderr have to match.
   EXPECT_EXIT(Util_SafeMalloc(huge), ::testing::ExitedWithCode(255),
               "Unrecoverable memory allocation failure\n$");
   // Here the product of the two arguments does not fit in size_t. calloc must notice the overflow
   // itself, since a wrapped product would look like a smaller request.
   EXPECT_EXIT(Util_SafeCalloc(huge, 4), ::testing::ExitedWithCode(255),
               "Unrecoverable memory allocation failure\n$");
   // Bug number -1 selects the message without a bug number; the next case passes 4242 and expects
   // the longer form.
   EXPECT_EXIT(Util_SafeInternalMalloc(-1, huge, "dyn.cpp", 17),
               ::testing::ExitedWithCode(255),
               "Unrecoverable memory allocation failure at dyn\\.cpp:17\n$");
   EXPECT_EXIT(Util_SafeInternalRealloc(4242, NULL, huge, "dyn.cpp", 18),
               ::testing::ExitedWithCode(255),
               "Unrecoverable memory allocation failure at dyn\\.cpp:18\\.  "
               "Bug number: 4242\n$");
   // Room for the terminator would make SIZE_MAX + 1 wrap to 0. UtilStrndup returns NULL before it
   // searches or allocates, and the wrapper turns that into the panic.
   EXPECT_EXIT(Util_SafeStrndup("abc", SIZE_MAX), ::testing::ExitedWithCode(255),
               "Unrecoverable memory allocation failure\n$");
}

TEST(UtilSafeAlloc, StringCopies)
{
   // A NULL string is passed through as NULL and is not treated as a failed allocation.
   EXPECT_EQ(nullptr, Util_SafeStrdup(NULL));
   EXPECT_EQ(nullptr, Util_SafeStrndup(NULL, 3));

   char *s = Util_SafeStrdup("hello");
   EXPECT_STREQ("hello", s);
   free(s);

   s = Util_SafeStrndup("abc", 2);
   EXPECT_STREQ("ab", s);
   free(s);

   const char embedded[] = {'a', '\0', 'b'};
   // The bound of 5 exceeds the 3-byte array, but the search for the terminator ends at index 1,
   // so just "a" is copied.
   s = Util_SafeStrndup(embedded, 5);
   EXPECT_STREQ("a", s);
   free(s);

   // A bound past the end of the string is no request for padding: the copy has the string's 6
   // characters and its NUL.
   s = Util_SafeInternalStrndup(-1, "abcdef", 10, __FILE__, __LINE__);
   EXPECT_STREQ("abcdef", s);
   free(s);
}

TEST(UtilMem, MemdupAndMemcpyCopyEveryAlignment)
{
   EXPECT_EQ(nullptr, Util_Memdup("x", 0));
   // The embedded NUL shows that the length, not a terminator, decides how much is copied.
   char *d = (char *)Util_Memdup("a\0bc", 4);
   ASSERT_NE(nullptr, d);
   EXPECT_EQ(0, memcmp("a\0bc", d, 4));
   free(d);

   alignas(8) unsigned char src[64];
   for (int i = 0; i < 64; i++) {
      // These values are all distinct within the array and never equal 0xEE, the filler used
      // below, so a misplaced or surplus byte shows up.
      src[i] = (unsigned char)(i * 7 + 1);
   }
   // 8-byte, 4-byte and byte-wise paths, each with a tail check.
   for (size_t off : {0u, 4u, 1u}) {
      // With both bases 8-aligned, offset 0 with length 40 takes the 8-byte path, offset 0 with 12
      // or offset 4 with 8 the 4-byte path, and length 13 or offset 1 falls back to memcpy.
      for (size_t len : {0u, 8u, 12u, 13u, 40u}) {
         alignas(8) unsigned char dst[64];
         memset(dst, 0xEE, sizeof dst);
         EXPECT_EQ(dst + off, Util_Memcpy(dst + off, src + off, len));
         EXPECT_EQ(0, memcmp(dst + off, src + off, len)) << off << "/" << len;
         if (off + len < sizeof dst) {
            // The byte just behind the copy must still hold the filler, which catches a loop that
            // runs one element too far.
            EXPECT_EQ(0xEE, dst[off + len]) << off << "/" << len;
         }
      }
   }
}

// One string pair with the number of differing positions expected when a is walked through its
// terminator.
struct DiffCase {
   const char *a;
   const char *b;
   size_t count;
};

TEST(UtilConstTime, AgreesWithStrcmpAndCountsDifferences)
{
   const DiffCase cases[] = {
      {"abc", "abc", 0},
      {"abc", "abd", 1},
      {"abc", "ab", 1},     // s2's NUL is compared against 'c' and the NUL
      {"ab", "abc", 1},
      {"", "", 0},
      {"", "x", 1},
      {"secret", "SECRET", 6},
   };
   for (const DiffCase &c : cases) {
      // Starting from 99, a value that no row expects, proves that the count is written even when
      // it is 0.
      size_t count = 99;
      bool differ = Util_ConstTimeStrDiff(c.a, c.b, &count);
      EXPECT_EQ(strcmp(c.a, c.b) != 0, differ) << c.a << " vs " << c.b;
      EXPECT_EQ(c.count, count) << c.a << " vs " << c.b;
      EXPECT_EQ(differ, Util_ConstTimeStrDiff(c.a, c.b, NULL));
      EXPECT_EQ(!differ, Util_StrEqual(c.a, c.b));
   }

   const unsigned char x[] = {1, 2, 3, 4, 5, 0};
   const unsigned char y[] = {1, 9, 3, 4, 6, 0};
   size_t count = 0;
   EXPECT_TRUE(Util_ConstTimeMemDiff(x, y, sizeof x, &count));
   // The arrays differ at indexes 1 and 4. The zero byte at the end is compared like any other,
   // since the length alone ends the walk.
   EXPECT_EQ(2u, count);
   EXPECT_FALSE(Util_ConstTimeMemDiff(x, x, sizeof x, &count));
   EXPECT_EQ(0u, count);
   EXPECT_FALSE(Util_ConstTimeMemDiff(x, y, 1, NULL));
   // A difference in the high bit only still counts.
   const unsigned char h1[] = {0x80}, h2[] = {0x00};
   EXPECT_TRUE(Util_ConstTimeMemDiff(h1, h2, 1, NULL));
}

TEST(UtilPredicates, StrEqualAndAbsolutePath)
{
   EXPECT_TRUE(Util_StrEqual(NULL, NULL));
   EXPECT_FALSE(Util_StrEqual("a", NULL));
   EXPECT_TRUE(Util_IsAbsolutePath("/etc"));
   EXPECT_FALSE(Util_IsAbsolutePath("etc/x"));
   EXPECT_FALSE(Util_IsAbsolutePath(""));
   EXPECT_FALSE(Util_IsAbsolutePath(NULL));
}

TEST(UtilThreadId, EachThreadHasItsOwnHandle)
{
   VThreadID main = Util_GetCurrentThreadId();
   EXPECT_EQ((VThreadID)pthread_self(), main);
   VThreadID other = 0;
   std::thread t([&] { other = Util_GetCurrentThreadId(); });
   // The join must come before other is read: it ends the write in the second thread. The main
   // thread is still alive, so the two handles cannot be equal.
   t.join();
   EXPECT_NE(0u, other);
   EXPECT_NE(main, other);
}

/* Rows of a distribution table: the handler reports its row. */
static bool
DistroHandler(const DistroInfo *row, int version, const char *, char *out,
              size_t outSize)
{
   snprintf(out, outSize, "%s%d", row->shortName, version);
   return true;
}

TEST(HostinfoOSNames, DistroMatchTakesFirstMatchingRow)
{
   static const DistroInfo table[] = {
      {"red hat", "rhel", DistroHandler},
      {"debian", "debian", DistroHandler},
      {"deb", "other", DistroHandler},
      {NULL, NULL, NULL},
   };
   char out[32] = "";
   // The text contains both "debian" and "deb". Getting "debian12" and not "other12" proves that
   // the earlier row was chosen.
   EXPECT_TRUE(HostinfoDistroMatch(table, 12, "debian gnu/linux", out, sizeof out));
   EXPECT_STREQ("debian12", out);
   EXPECT_FALSE(HostinfoDistroMatch(table, 1, "arch linux", out, sizeof out));
}

TEST(HostinfoOSNames, FirstStoreWinsAndLineFeedIsDropped)
{
   const char *shortName;
   const char *fullName;
   // Each death-test child starts with nothing stored.
   EXPECT_EXIT(
      {
         if (HostinfoGetOSNames(&shortName, &fullName)) {
            // Exit codes 1 and 2 tell the two failing steps apart in the parent's report.
            exit(1);
         }
         std::vector<std::thread> threads;
         for (int i = 0; i < 4; i++) {
            // All four threads store the same text, so the expected output does not depend on
            // which one gets there first.
            threads.emplace_back([] { HostinfoSetOSNames("debian12-64", "Linux 6.1 Debian 12\n"); });
         }
         for (auto &t : threads) {
            // Joining here guarantees that a name is already stored when "other" is offered.
            t.join();
         }
         HostinfoSetOSNames("other", "Other");
         if (!HostinfoGetOSNames(&shortName, &fullName)) {
            exit(2);
         }
         fprintf(stderr, "[%s][%s]", shortName, fullName);
         exit(0);
      },
      ::testing::ExitedWithCode(0), "^\\[debian12-64\\]\\[Linux 6\\.1 Debian 12\\]$");

   std::string longName(600, 'n');
   // The pattern accepts any line number in the message, so edits to the string module do not
   // break this test.
   EXPECT_EXIT(HostinfoSetOSNames("x", longName.c_str()),
               ::testing::ExitedWithCode(255),
               "^lib/string/str:[0-9]+ Buffer too small\n$");
}

} // namespace
