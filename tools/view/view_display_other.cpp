// A build without X11's library has no hook for a lost display: the window
// system's library does what it does by default.
#include "view_display.h"

namespace kavro {

void OnDisplayLost(std::function<void()>) {}

}  // namespace kavro
