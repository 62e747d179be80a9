/*
 * QELHost_MemProtect: a protected page faults on write and takes writes
 * again once released.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qelHost.h"

namespace {

TEST(QELHostDeathTest, ReadOnlyPageFaultsOnWriteUntilReleased)
{
   ASSERT_EQ(sysconf(_SC_PAGESIZE), 4096);
   void *page = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
   ASSERT_NE(page, MAP_FAILED);
   volatile char *p = (volatile char *)page;
   p[0] = 'a';

   QELHost_MemProtect(page, 4096, true);
   EXPECT_EQ(p[0], 'a');   /* still readable */
   EXPECT_DEATH(p[1] = 'b', "");

   QELHost_MemProtect(page, 4096, false);
   p[1] = 'b';
   EXPECT_EQ(p[1], 'b');
   munmap(page, 4096);
}

}  // namespace
