/*
 * Broken stand-ins for the Vulkan loader, one per build of this file:
 * STUB_NO_GIPA exports no vkGetInstanceProcAddr; STUB_NO_LAYERS answers
 * every global name but vkEnumerateInstanceLayerProperties;
 * STUB_MISSING_DEP is linked against a library that is not installed.
 */
#include <stddef.h>
#include <string.h>

typedef void (*StubFn)(void);

static int
StubCall(void)
{
   return 0;
}

#ifdef STUB_MISSING_DEP
extern int StubGone(void);
int
StubUsesGone(void)
{
   return StubGone();
}
#endif

#ifndef STUB_NO_GIPA
StubFn
vkGetInstanceProcAddr(void *instance, const char *name)
{
   (void)instance;
#ifdef STUB_NO_LAYERS
   if (strcmp(name, "vkEnumerateInstanceLayerProperties") == 0) {
      return NULL;
   }
#endif
   (void)name;
   return (StubFn)StubCall;
}
#endif

int
StubPresent(void)
{
   return StubCall();
}
