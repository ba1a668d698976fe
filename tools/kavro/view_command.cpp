// kavro view: its options; the window is the view's own (kavro_view.h).
#include <memory>

#include "command_table.h"
#include "kavro_view.h"

namespace kavro {

void AddViewCommand(CommandTable& table) {
  // The options below are bound to the fields of this object and filled during parsing, after this
  // function has returned; the callback's copy of the pointer keeps it alive until then.
  auto o = std::make_shared<ViewOptions>();
  CLI::App* view = table.Add(table.App(), "view",
                             "Show captures live in a window (keys: space pause, s save, i complement, h histogram, "
                             "q quit)",
                             [o] { return View(*o); });
  auto* pl = view->add_flag("--pl", o->pl, "PL mode: the bytes exactly as the device sends them");
  view->add_flag("--invert", o->invert, "Start with the complement (first mode only)")->excludes(pl);
  // Width and height are optional values, so leaving them out stays distinct from giving a number.
  AddSizeOptions(view, o->width, o->height, kImageWidthHelp, "Image height in pixels");
  view->add_option("-o,--output", o->output, "Where s saves: a name like view.png gives view-001.png, ...")
      ->capture_default_str();
  view->add_option("--frames", o->frames, "End after this many captures")->check(Number(1, 1000000000));
  view->add_option("--screenshot", o->screenshot, "At the end, save the window as this PNG");
  view->add_flag("--histogram", o->histogram, "Start with the histogram shown");
}

}  // namespace kavro
