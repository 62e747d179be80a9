/* Stand-in for the known-shader table until it lands. */
#include "shaderTransPSPending.h"
uint32_t ShaderKnown_Match(const uint32_t *, uint32_t, bool) { return 0; }
