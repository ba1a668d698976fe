// Prints the udev rule of kavro usb setup for the given ids and group; the
// build makes the packages' example rule for the emulated device with it.
#include <cstdio>

#include "usb_setup.h"

int main(int argc, char** argv) {
  kavusb::Config config = kavusb::DefaultConfig();
  if (argc != 3 || !kavusb::ParseIds(argv[1], config.vendorId, config.productId)) {
    std::fprintf(stderr, "usage: %s VVVV:PPPP GROUP\n", argv[0]);
    return 2;
  }
  std::fputs(kavusb::UdevRule(config, argv[2]).c_str(), stdout);
  return 0;
}
