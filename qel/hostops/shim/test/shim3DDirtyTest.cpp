/* Marking a dirty block all dirty: every count, mask and range at its full value. */
#include <gtest/gtest.h>

#include <string.h>

#include "shim3D.h"

TEST(Shim3DDirty, SetAllDirtyFillsEveryField)
{
   Shim3DDirtyState d;
   memset(&d, 0, sizeof d);
   d.stages[2].interfacesChanged = 0;
   Shim3D_SetAllDirty(&d);
   EXPECT_EQ(d.flags, 0x3FFFFu);
   EXPECT_EQ(d.stageMask, 63);
   const uint8_t counts[] = {d.vertexBufferCount, d.renderTargetCount, d.uaViewCount,
                             d.viewportCount, d.scissorCount, d.computeUAViewCount};
   const uint8_t want[] = {32, 8, 64, 16, 16, 64};
   for (size_t i = 0; i < 6; i++) {
      EXPECT_EQ(counts[i], want[i]) << "count " << i;
   }
   EXPECT_EQ(d.renderStates, 0x1FFFFFFFFFull);
   for (int s = 0; s < 3; s++) {
      EXPECT_EQ(d.floatConstants[s].first, 0);
      EXPECT_EQ(d.floatConstants[s].last, 255);
      EXPECT_EQ(d.intConstants[s].last, 15);
      EXPECT_EQ(d.boolConstants[s].last, 15);
      EXPECT_EQ(d.stateRefs[s].last, 183);
   }
   for (const Shim3DStageDirtyMasks &m : d.stages) {
      EXPECT_EQ(m.constantBuffers, 0xFFFF);
      EXPECT_EQ(m.samplers, 0xFFFF);
      EXPECT_EQ(m.resources[0], ~0ull);
      EXPECT_EQ(m.resources[1], ~0ull);
   }
   /* The stage byte is the fifth byte: the GL side writes it by offset. */
   EXPECT_EQ(offsetof(Shim3DDirtyState, stageMask), 4u);
}
