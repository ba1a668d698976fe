// kavro view: a window that shows the device's captures as they come, with
// their rate, the key state and the last error, and a histogram on request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavro {

struct ViewOptions {
  bool pl = false;
  bool invert = false;  // start with the complement (first mode only); i toggles it
  std::optional<std::uint32_t> width;  // the size rules of kavro capture (image_size.h)
  std::optional<std::uint32_t> height;
  std::string output = "view.png";  // s saves view-001.png, view-002.png, ... (never over a file)
  std::uint32_t frames = 0;         // end after this many captures; 0: when the window is closed
  std::string screenshot;           // at the end, save the window as a PNG here
  bool histogram = false;           // start with the histogram shown; h toggles it
};

// The process's exit status. Device errors during the view do not end it;
// they are shown and counted.
int View(const ViewOptions& options);

}  // namespace kavro
