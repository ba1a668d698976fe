// The size of the pictures kavro asks the device for.
//
// The library takes a byte count and nothing else, and its device record
// says nothing about the picture (its bytes beyond the few the library reads
// are the device's own). A count that does not match the sensor is not
// refused: the device sends what was asked and the picture arrives sheared
// or half black. So the size is never guessed:
//   1. when the transport the library loaded is the device emulator, its
//      profile gives the size, and -W / -H that disagree are refused;
//   2. otherwise -W and -H give it, both of them;
//   3. or else the default the user saved with `kavro config -W w -H h`;
//   4. and with none of these the capture is refused, saying so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavro {

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t Bytes() const { return static_cast<std::uint64_t>(width) * height; }
  bool operator==(const ImageSize& o) const { return width == o.width && height == o.height; }
  bool operator!=(const ImageSize& o) const { return !(*this == o); }
};

// Sides that -W, -H and the settings file take.
inline constexpr std::uint32_t kMinSide = 1;
inline constexpr std::uint32_t kMaxSide = 65535;
// The library reads an image into a buffer of a signed 32-bit count, with up
// to 10560 bytes and a rounding more on some devices; a picture of at most
// 1 GiB stays well clear of that and of what a machine can lend.
inline constexpr std::uint64_t kMaxImageBytes = 1ull << 30;

enum class SizeSource { Emulator, CommandLine, SavedDefault };
const char* SourceName(SizeSource source);  // "emulator", "command line", "saved default"

// What the user gave on the command line.
struct SizeRequest {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};

struct SizeDecision {
  std::optional<ImageSize> size;       // nullopt: refused, see refusal
  SizeSource source = SizeSource::CommandLine;
  std::string refusal;                 // one line, without "kavro: "
  bool usageError = true;              // refusal is the command line's fault (exit 2), else exit 1
};

// The rule above, from its facts: the emulator's size (nullopt when the
// transport is not the emulator), the saved default (nullopt when none), and
// the settings file's path for the message that says how to save one.
SizeDecision DecideImageSize(const SizeRequest& request, const std::optional<ImageSize>& emulated,
                             const std::optional<ImageSize>& saved, const std::string& settingsPath);

// The rule with this process's facts: the emulator looked up in the loaded
// transport, the settings file read only when it is needed. Touches no
// device: call it before initialising, so that a refused size costs nothing.
SizeDecision ChooseImageSize(const SizeRequest& request);

// The emulator's size when the loaded transport is the emulator; nullopt
// otherwise. why is set when it is the emulator but its device could not be
// read.
std::optional<ImageSize> EmulatedImageSize(std::string& why);

}  // namespace kavro
