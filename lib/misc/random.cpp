/*
 * random.cpp --
 *
 *    Random numbers. RandomBytesPosix reads the kernel's random device
 *    for anything that must be unpredictable; the quick generator (a
 *    TT800 shift register stepped one word at a time), the Park-Miller
 *    step and PCG32 give repeatable streams for their owners. The only
 *    shared state is the random device's descriptor, opened once and kept
 *    (a start-up seeds dozens of pool cookies; an open per call showed in
 *    its system calls); no locks.
 */

#include "random.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "err.h"
#include "log.h"
#include "util.h"

static const char randomDevice[] = "/dev/urandom";

/*
 * The kept descriptor and the device it was opened on. A process that
 * closes every descriptor (a child before exec) may have the number
 * reused for another file, so each use checks that it still names the
 * device; a mismatch opens the device again and never closes the other
 * owner's file.
 */
static std::atomic<int> randomFd{-1};
static std::atomic<uint64_t> randomDev{0};

static bool
RandomFdIsDevice(int fd, uint64_t dev)
{
   struct stat st;

   return fd >= 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
          (uint64_t)st.st_rdev == dev;
}

static int
RandomOpenDevice(void)
{
   int fd = randomFd.load(std::memory_order_acquire);

   if (RandomFdIsDevice(fd, randomDev.load(std::memory_order_acquire))) {
      return fd;
   }

   int nfd = open(randomDevice, O_RDONLY | O_CLOEXEC);
   struct stat st;

   if (nfd == -1) {
      Log_Info("%s: failed to open %s: %s\n", __FUNCTION__, randomDevice,
               Err_ErrnoToString(errno));
      return -1;
   }
   if (fstat(nfd, &st) != 0) {
      return nfd;   /* usable for this call; kept only once it can be checked */
   }
   randomDev.store((uint64_t)st.st_rdev, std::memory_order_release);
   if (!randomFd.compare_exchange_strong(fd, nfd, std::memory_order_acq_rel)) {
      /* Another thread kept one first: use it, drop ours. */
      close(nfd);
      return fd;
   }
   return nfd;
}

bool
RandomBytesPosix(size_t size, void *buffer)
{
   uint8_t *p = (uint8_t *)buffer;
   size_t missing = size;

   int fd = RandomOpenDevice();

   if (fd == -1) {
      return false;
   }

   bool kept = fd == randomFd.load(std::memory_order_acquire);
   bool ok = true;

   while (missing > 0) {
      ssize_t n = read(fd, p, missing);

      if (n == 0) {
         Log_Info("%s: zero length read while reading from %s\n",
                  __FUNCTION__, randomDevice);
         ok = false;
         break;
      }
      if (n < 0) {
         int err = errno;

         if (err == EINTR) {
            continue;
         }
         Log_Info("%s: %zu byte read failed while reading from %s: %s\n",
                  __FUNCTION__, missing, randomDevice, Err_ErrnoToString(err));
         ok = false;
         break;
      }
      p += n;
      missing -= (size_t)n;
   }

   if (!kept && close(fd) == -1) {
      Log_Info("%s: failed to close %s: %s\n", __FUNCTION__, randomDevice,
               Err_ErrnoToString(errno));
   }
   return ok;
}


/* TT800's published initial state (Matsumoto and Kurita). */
static const uint32_t tt800Init[25] = {
   0x95f24dab, 0x0b685215, 0xe76ccae7, 0xaf3ec239, 0x715fad23,
   0x24a590ad, 0x69e4b5ef, 0xbf456141, 0x96bc1b7b, 0xa7bdf825,
   0xc1de75b7, 0x8858a9c9, 0x2da87693, 0xb657f9dd, 0xffdc8a9f,
   0x8121da71, 0x8b823ecb, 0x885d05f5, 0x4e20cd47, 0x5a9ad5d9,
   0x512c0c03, 0xea857ccd, 0x4cc1d30f, 0x8891a8a1, 0xa6b7aadb,
};

static_assert(sizeof(RandomQuickState) == 27 * sizeof(uint32_t),
              "quick state is 27 words");

RandomQuickState *
Random_QuickSeed(uint32_t seed)
{
   RandomQuickState *rs = (RandomQuickState *)Util_SafeMalloc(sizeof *rs);

   for (int k = 0; k < 25; k++) {
      rs->x[k] = tt800Init[k] ^ seed;
   }
   rs->i = 24;
   rs->j = 6;
   return rs;
}


uint32_t
Random_Quick(RandomQuickState *rs)
{
   uint32_t y;

   rs->i = (rs->i + 1) % 25;
   rs->j = (rs->j + 1) % 25;
   y = (rs->x[rs->i] >> 1) ^ rs->x[rs->j];
   if (rs->x[rs->i] & 1) {
      y ^= 0x8ebfd028;
   }
   rs->x[(rs->i + 1) % 25] = y;

   y ^= (y << 7) & 0x2b5b2500;
   y ^= (y << 15) & 0xdb8b0000;
   y ^= y >> 16;
   return y;
}


int
Random_Simple(int seed)
{
   /* Park-Miller: seed * 16807 mod 2^31 - 1 without a division. */
   uint64_t product = (uint64_t)((int64_t)seed * 33614);
   uint32_t q = (uint32_t)product >> 1;
   uint32_t p = (uint32_t)(product >> 32);
   uint32_t sum = p + q;

   if ((int32_t)sum <= 0) {
      return (int)((sum & 0x7fffffff) + 1);
   }
   return (int)sum;
}


static inline uint32_t
RandomPCG32Step(uint64_t *state, uint64_t inc)
{
   uint64_t old = *state;
   uint32_t xorshifted = (uint32_t)(((old >> 18) ^ old) >> 27);
   uint32_t rot = (uint32_t)(old >> 59);

   *state = old * 6364136223846793005ULL + inc;
   return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
}


void
Random_PCG32Seed(RandomPCG32State *rs, uint64_t initState, uint64_t seq)
{
   rs->state = 0;
   rs->inc = (seq << 1) | 1;
   (void)RandomPCG32Step(&rs->state, rs->inc);
   rs->state += initState;
   (void)RandomPCG32Step(&rs->state, rs->inc);
}


uint32_t
Random_PCG32(RandomPCG32State *rs)
{
   return RandomPCG32Step(&rs->state, rs->inc);
}


uint64_t
Random_PCG64(RandomPCG32State *rs)
{
   uint64_t hi = Random_PCG32(rs);

   return (hi << 32) | Random_PCG32(rs);
}


uint32_t
Random_Next32(uint64_t *state)
{
   return RandomPCG32Step(state, (uint64_t)(uintptr_t)state | 1);
}


uint64_t
Random_Next64(uint64_t *state)
{
   uint64_t hi = Random_Next32(state);

   return (hi << 32) | Random_Next32(state);
}
