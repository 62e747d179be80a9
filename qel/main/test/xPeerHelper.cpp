/*
 * An X client of the test's own beside the display program: it opens the
 * server and makes a top-level window. Kept out
 * of the test files so that Xlib's names stay away from the display core's.
 */
#include <X11/Xlib.h>

#include "xPeer.h"

namespace controlmgrtest {

XPeer::~XPeer()
{
   if (display != nullptr) {
      XCloseDisplay((Display *)display);
   }
}

bool
XPeer::Open(const std::string &name)
{
   display = XOpenDisplay(name.c_str());
   return display != nullptr;
}

uint64_t
XPeer::MappedWindow(int width, int height)
{
   Display *d = (Display *)display;
   Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, (unsigned)width,
                                  (unsigned)height, 0, 0, 0);
   XMapWindow(d, w);
   XSync(d, False);
   return w;
}

} // namespace controlmgrtest
