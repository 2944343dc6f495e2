#pragma once
// The test tools' way to a window of another program: by its title.
#include <X11/Xlib.h>

#include <string>

namespace x11_window {

// The window below `w` whose _NET_WM_NAME is `title`, or 0.
inline Window find(Display* d, Window w, const std::string& title) {
  const Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    const bool match = title == reinterpret_cast<char*>(data);
    XFree(data);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = find(d, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace x11_window
