// The subcommands of kavro, each through the library's public operations
// only. Each initialises the library first, prints its answer on stdout in a
// form fit for scripts, reports failures on stderr by result code, and
// returns the process's exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavro {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the library or the device said no, or a file failed
inline constexpr int kExitUsage = 2;   // the command line was wrong

// The emulator's default profile captures 640 x 480.
inline constexpr std::uint32_t kDefaultWidth = 640;
inline constexpr std::uint32_t kDefaultHeight = 480;

int Info(bool json, std::int32_t extraLength);

struct CaptureOptions {
  bool pl = false;
  bool invert = false;
  std::uint32_t width = kDefaultWidth;
  std::uint32_t height = kDefaultHeight;
  std::string output;  // none: capture without saving
  std::string format;  // png, pgm, or from the output's name
  std::uint32_t count = 1;
};
int Capture(const CaptureOptions& options);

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
