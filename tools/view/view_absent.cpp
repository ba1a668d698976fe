// kavro built without SDL2: the view's subcommand exists, and says why it
// cannot open a window.
#include "command_line.h"
#include "kavro_view.h"

namespace kavro {

int View(const ViewOptions&) {
  return ReportError(kExitFailed, "view: not in this build of kavro, which was built without SDL2 and so has no window");
}

}  // namespace kavro
