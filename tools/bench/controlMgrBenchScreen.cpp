/*
 * The one guest screen of the control manager's window benchmark, in a
 * file of its own so that the benchmark's Xlib names stay away from SWB's.
 */
#include "qelLock.h"
#include "swb.h"

namespace benchcm {

void
DefineScreen(int32_t width, int32_t height)
{
   QELLock_Acquire();
   SWBScreen s = { 0, 0, width, height, 0, 0 };
   SWBScreen_Define(&s);
   QELLock_Release();
}

}  // namespace benchcm
