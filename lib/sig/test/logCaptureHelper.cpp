/* The log tests' line-capturing output, shared with the signal tests. */
#include "../../log/test/logCaptureHelper.cpp"
