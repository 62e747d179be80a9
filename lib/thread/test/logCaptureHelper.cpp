/* The log tests' line-capturing output, shared with the thread tests. */
#include "../../log/test/logCaptureHelper.cpp"
