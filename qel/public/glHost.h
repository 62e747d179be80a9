/*
 * glHost.h --
 *
 *    GLHost: the layer between the GL renderers and the window-system
 *    binding. The GL lock makes the renderer's context current with it.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GLHostState {
   bool hostInitialized;   /* result of the last host set-up */
} GLHostState;

extern GLHostState glHostState;

void GLHost_MakeCurrent(void);
void GLHost_ReleaseCurrent(void);

#ifdef __cplusplus
}
#endif
