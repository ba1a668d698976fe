// kavro built without SDL2: the view's subcommand exists, and says why it
// cannot open a window.
#include "command_line.h"
#include "kavro_view.h"

namespace kavro {

int View(const ViewOptions&) {
  return ReportError(kExitFailed, "view: this kavro was built without SDL2 (libsdl2-dev), so it has no window");
}

}  // namespace kavro
