/*
 * Test programs never unload a shared library: dlclose leaves the module
 * mapped. The GL and Vulkan drivers (Mesa's llvmpipe and lavapipe, the
 * loaders) are closed when a display or an instance goes, and what they
 * keep at exit would reach the leak check with "<unknown module>" frames
 * that no suppression can name. Kept loaded, every frame names its
 * library, so the suppression file can name the drivers alone and a leak
 * of our own code stays a failure.
 *
 * A test that needs a driver loaded afresh (one that changes the
 * environment the driver reads when it loads) runs that part in a child
 * process with NVL_TEST_UNLOAD_LIBRARIES set, which closes libraries for
 * real; such a child ends with _exit and has no leak check.
 */
#include <dlfcn.h>
#include <stdlib.h>

extern "C" int
dlclose(void *handle)
{
   if (getenv("NVL_TEST_UNLOAD_LIBRARIES") == nullptr) {
      return 0;
   }
   static int (*real)(void *) = (int (*)(void *))dlsym(RTLD_NEXT, "dlclose");
   return real != nullptr ? real(handle) : 0;
}
