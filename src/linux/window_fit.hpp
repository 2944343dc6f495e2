#pragma once
// How large the window may be on the monitor it opens on, and where it must
// go to be seen whole: plain arithmetic on logical pixels, apart from GTK.
#include <algorithm>

namespace tavrilon::gtk {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// What the window manager draws around the client area.
struct FrameEdges {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// Client-area sizes.
struct WindowFit {
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
};

// The client area asked for where the whole window, frame included, fits in
// the work area, otherwise the largest that fits; the minimum likewise, so
// the window can always be made small enough to be seen whole.
inline WindowFit fit_window(const WindowFit& wanted, const Box& work, const FrameEdges& frame = {}) {
  const int room_width = std::max(1, work.width - frame.left - frame.right);
  const int room_height = std::max(1, work.height - frame.top - frame.bottom);
  return {std::min(wanted.width, room_width), std::min(wanted.height, room_height),
          std::min(wanted.min_width, room_width), std::min(wanted.min_height, room_height)};
}

// `outer` (the window with its frame) moved as little as possible to lie in
// `work`; where it is larger, its top-left corner stays in the work area.
inline Box move_inside(Box outer, const Box& work) {
  outer.x = std::max(work.x, std::min(outer.x, work.x + work.width - outer.width));
  outer.y = std::max(work.y, std::min(outer.y, work.y + work.height - outer.height));
  return outer;
}

}  // namespace tavrilon::gtk
