/* Nothing of its own: the shared library is the SPIRV-Tools archive, whole. */
int nvltest_spirvToolsLib;
