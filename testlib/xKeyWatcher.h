/*
 * xKeyWatcher.h --
 *
 *    A focused window on an X server's display (typically a VNC
 *    server's own desktop) that records the key events it receives, so a
 *    test sees what reached that server's keyboard.
 *
 *    Include it after the project's headers: Xlib's macros clash with them.
 */
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include <X11/Xlib.h>
#undef Status

namespace nvltest {

struct XKeyWatcher {
   Display *dpy = nullptr;
   Window win = 0;

   bool Open(int display)
   {
      std::string name = ":" + std::to_string(display);
      for (int i = 0; i < 100 && dpy == nullptr; i++) {
         dpy = XOpenDisplay(name.c_str());
         if (dpy == nullptr) {
            usleep(50000);
         }
      }
      if (dpy == nullptr) {
         return false;
      }
      win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 100, 0, 0, 0);
      XSelectInput(dpy, win, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
      XMapWindow(dpy, win);
      for (XEvent ev;;) {
         XNextEvent(dpy, &ev);
         if (ev.type == MapNotify) {
            break;
         }
      }
      XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
      XSync(dpy, False);
      return true;
   }
   ~XKeyWatcher()
   {
      if (dpy != nullptr) {
         XCloseDisplay(dpy);
      }
   }
   /*
    * The events that have arrived so far, without waiting. Unlike
    * Collect, a key is named by the keysym its Shift state selects
    * ("+B" with Shift held), so a test sees what the server's clients get.
    */
   std::vector<std::string> Drain()
   {
      std::vector<std::string> got;
      while (XPending(dpy) > 0) {
         XEvent ev;
         XNextEvent(dpy, &ev);
         if (ev.type == KeyPress || ev.type == KeyRelease) {
            int column = (ev.xkey.state & ShiftMask) ? 1 : 0;
            KeySym sym = XLookupKeysym(&ev.xkey, column);
            if (sym == NoSymbol) {
               sym = XLookupKeysym(&ev.xkey, 0);
            }
            const char *n = XKeysymToString(sym);
            got.push_back((ev.type == KeyPress ? "+" : "-") + std::string(n ? n : "?"));
         }
      }
      return got;
   }
   /* Events as "+Control_L" / "-Delete" until count arrived or the time is up. */
   std::vector<std::string> Collect(size_t count)
   {
      std::vector<std::string> got;
      for (int i = 0; i < 200 && got.size() < count; i++) {
         while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == KeyPress || ev.type == KeyRelease) {
               const char *n = XKeysymToString(XLookupKeysym(&ev.xkey, 0));
               got.push_back((ev.type == KeyPress ? "+" : "-") + std::string(n ? n : "?"));
            }
         }
         if (got.size() < count) {
            usleep(25000);
         }
      }
      return got;
   }
};

} // namespace nvltest
