/*
 * A library that has the first two SPIRV-Tools entry points and none of
 * the others, for the diagnostics' missing-entry-point path. Never called.
 */
void *spvContextCreate(int env) { (void)env; return 0; }
void spvContextDestroy(void *context) { (void)context; }
