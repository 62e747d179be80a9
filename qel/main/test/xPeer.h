/*
 * xPeer.h --
 *
 *    The test's own X client (xPeerHelper.cpp), without Xlib's names.
 */
#pragma once

#include <stdint.h>

#include <string>

namespace controlmgrtest {

struct XPeer {
   void *display = nullptr;
   ~XPeer();
   bool Open(const std::string &name);
   uint64_t MappedWindow(int width, int height);
};

} // namespace controlmgrtest
