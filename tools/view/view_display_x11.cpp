#include <X11/Xlib.h>

#include <utility>

#include "view_display.h"

namespace kavro {
namespace {

// Set and cleared on the window's thread, which is the thread whose X calls
// find the loss.
std::function<void()>& Lost() {
  static std::function<void()> lost;
  return lost;
}

int DisplayLost(Display*) {
  if (Lost()) Lost()();
  // Returning lets Xlib end the process with exit(1), now that nothing runs
  // beside this thread that its destructors could pull the ground from.
  return 0;
}

}  // namespace

void OnDisplayLost(std::function<void()> lost) {
  Lost() = std::move(lost);
  // SDL opens its display through the same libX11, so the handler is the
  // one its connection calls.
  XSetIOErrorHandler(Lost() ? &DisplayLost : nullptr);
}

}  // namespace kavro
