// x11_close <window title>: asks the window to close the way a title-bar
// close button does (WM_DELETE_WINDOW). Exit 1 when no such window exists.
#include <X11/Xlib.h>

#include "x11_window.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  const Window w = x11_window::find(d, DefaultRootWindow(d), argv[1]);
  if (!w) return 1;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XCloseDisplay(d);
  return 0;
}
