// What becomes of the view when its display goes away: the X server ends,
// or the connection to it breaks.
//
// Xlib then ends the process from inside the call that found the loss, with
// exit(), while the view's capture thread may be inside the library: exit's
// destructors would free what that call still uses. The view registers here
// what must happen first (the captures stopped and the call under way
// waited for, the user told); the process then ends with exit status 1.
// One implementation per window system the build links (view_display_x11.cpp),
// else one that does nothing (view_display_other.cpp).
#pragma once

#include <functional>

namespace kavro {

// Runs `lost` on the thread whose call found the display gone, before the
// process ends; an empty function forgets it.
void OnDisplayLost(std::function<void()> lost);

}  // namespace kavro
