// x11_work_area X Y WIDTH HEIGHT: announces a work area on the display the
// way an EWMH window manager does (Extended Window Manager Hints 1.5,
// "_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_WORKAREA"), so a test
// can give the screen a panel without running a window manager. The
// announcement outlives this program (its windows are kept by the server).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <initializer_list>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  XSetCloseDownMode(d, RetainPermanent);
  const Window root = DefaultRootWindow(d);
  const Window check = XCreateSimpleWindow(d, root, -1, -1, 1, 1, 0, 0, 0);
  const Atom supporting = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  for (Window w : {root, check})
    XChangeProperty(d, w, supporting, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
  const Atom work_area = XInternAtom(d, "_NET_WORKAREA", False);
  const Atom supported[] = {work_area, XInternAtom(d, "_NET_CURRENT_DESKTOP", False),
                            XInternAtom(d, "_NET_NUMBER_OF_DESKTOPS", False)};
  XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(supported), 3);
  long one = 1, zero = 0;
  XChangeProperty(d, root, XInternAtom(d, "_NET_NUMBER_OF_DESKTOPS", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&one), 1);
  XChangeProperty(d, root, XInternAtom(d, "_NET_CURRENT_DESKTOP", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&zero), 1);
  long area[4];
  for (int i = 0; i < 4; ++i) area[i] = std::atol(argv[i + 1]);
  XChangeProperty(d, root, work_area, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(area), 4);
  XCloseDisplay(d);
  return 0;
}
