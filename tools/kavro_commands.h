// The subcommands of kavro, each through the library's public operations
// only. Each initialises the library first, prints its answer on stdout in a
// form fit for scripts, reports failures on stderr by result code, and
// returns the process's exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report.h"

namespace kavro {

// Initialises the library, as every subcommand does first: the library
// chooses several behaviours from the record this reads. kExitOk, or the
// exit status after the failure was reported (with where the transport was
// looked for, when it is missing).
int InitialiseLibrary();

int Info(std::int32_t extraLength);

struct CaptureOptions {
  bool pl = false;
  bool invert = false;
  std::optional<std::uint32_t> width;   // see image_size.h for where the size comes from
  std::optional<std::uint32_t> height;
  std::string output;  // none: capture without saving; "-": stdout
  std::string format;  // png, pgm, or from the output's name
  std::uint32_t count = 1;
  bool quiet = false;
};
int Capture(const CaptureOptions& options);

// After initialising, before capturing in the first mode: a notice when the
// device's record (tag 0) makes that mode deliver no picture.
void WarnIfFirstModeDeliversNothing();

// kavro config: shows the settings file, or saves (or clears) the default
// image size.
struct ConfigOptions {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool clear = false;
};
int Config(const ConfigOptions& options);

int Key();
int Led(std::uint32_t value);
int Watchdog(std::uint32_t value);
int IicGet(std::uint32_t parameter);
int IicSet(const std::vector<std::uint8_t>& data);
int PlSizeGet();
int PlSizeSet(std::uint32_t size);

enum class Block { Setup, Product, UserProduct };
int BlockGet(Block block, std::int32_t length, const std::string& output);
int BlockPut(Block block, const std::vector<std::uint8_t>& data);

int Reset();

struct RawOptions {
  std::uint16_t command = 0;
  std::uint16_t parameter = 0;
  std::optional<std::vector<std::uint8_t>> send;  // a frame to the device
  std::optional<std::int32_t> receive;             // a frame from the device, of this size
  std::optional<std::uint32_t> length;             // the packet's length field, if not the frame's
  std::optional<bool> result;                      // read a result packet (default: unless receiving)
};
int Raw(const RawOptions& options);

}  // namespace kavro
