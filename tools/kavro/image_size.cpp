/*
 * Settles one picture size from three possible sources, or explains in one line why there is none.
 * ChooseImageSize gathers the facts: the emulator's profile first, then the settings file if
 * nothing else speaks for a size. DecideImageSize ranks those facts without reading anything
 * itself, so its result depends on its arguments alone. A filled refusal goes with an empty size,
 * and usageError tells a bad request from a failed read.
 */
#include "image_size.h"

#include "system.h"
#include "user_config.h"

namespace kavro {
namespace {

std::string Text(const ImageSize& s) { return std::to_string(s.width) + " x " + std::to_string(s.height); }

}  // namespace

const char* SourceName(SizeSource source) {
  switch (source) {
    case SizeSource::Emulator:
      return "emulator";
    case SizeSource::SavedDefault:
      return "saved default";
    default:
      return "command line";
  }
}

SizeDecision DecideImageSize(const SizeRequest& request, const std::optional<ImageSize>& emulated,
                             const std::optional<ImageSize>& saved, const std::string& settingsPath) {
  SizeDecision d;
  if (emulated) {
    // A side left out counts as agreeing. With an emulator of 256 x 360, -W 256 alone passes,
    // while -W 300 alone is refused and only -W is quoted back.
    const bool widthDiffers = request.width && *request.width != emulated->width;
    const bool heightDiffers = request.height && *request.height != emulated->height;
    if (widthDiffers || heightDiffers) {
      std::string asked;
      if (request.width) asked += "-W " + std::to_string(*request.width);
      if (request.height) asked += std::string(asked.empty() ? "" : " ") + "-H " + std::to_string(*request.height);
      d.refusal = "the device is the emulator, which captures " + Text(*emulated) + "; " + asked +
                  " does not match (leave -W and -H out, or change the emulator's profile: kavemu profile "
                  "--width W --height H)";
      return d;
    }
    d.size = emulated;
    d.source = SizeSource::Emulator;
  } else if (request.width && request.height) {
    d.size = ImageSize{*request.width, *request.height};
    d.source = SizeSource::CommandLine;
  } else if (request.width || request.height) {
    // One side alone is refused even when a default is saved, so a typed width is never paired
    // with a stored height.
    d.refusal = std::string("give the image's ") + (request.width ? "height (-H)" : "width (-W)") +
                " too: the device does not tell its size";
    return d;
  } else if (saved) {
    d.size = saved;
    d.source = SizeSource::SavedDefault;
  } else {
    d.refusal = "the image size is not known: the device does not tell it and the transport is not the emulator; "
                "give -W and -H, or save a default with kavro config -W <width> -H <height> (kept in " +
                (settingsPath.empty() ? std::string("the user's config directory") : settingsPath) + ")";
    return d;
  }
  // All three sources meet here, so the limit binds a saved or emulated size too: 32768 x 32768 is
  // exactly 1073741824 bytes and passes, 65535 x 65535 is refused.
  if (d.size->Bytes() > kMaxImageBytes) {
    d.refusal = Text(*d.size) + " (" + SourceName(d.source) + ") is too large an image: at most " +
                std::to_string(kMaxImageBytes) + " bytes";
    d.size.reset();
  }
  return d;
}

// nullopt alone means no emulator; only a filled why marks a failed read, so the caller must pass
// why in empty and test it before the result.
std::optional<ImageSize> EmulatedImageSize(std::string& why) {
  const EmulatorControl emulator = LoadedEmulator();
  if (!emulator) return std::nullopt;
  KavEmuProfile profile{};
  const int rc = emulator.getProfile(&profile);
  if (rc != KAVEMU_OK) {
    why = "the transport is the emulator, but its device could not be read (kavemu error " + std::to_string(rc) + ")";
    return std::nullopt;
  }
  return ImageSize{profile.width, profile.height};
}

SizeDecision ChooseImageSize(const SizeRequest& request) {
  std::string why;
  const std::optional<ImageSize> emulated = EmulatedImageSize(why);
  if (!why.empty()) {
    SizeDecision d;
    d.refusal = why;
    d.usageError = false;
    return d;
  }
  const std::string path = UserConfigPath();
  UserConfig config;
  // The file matters only when nothing else gives the size.
  if (!emulated && !request.width && !request.height && !ReadUserConfig(path, config, why)) {
    SizeDecision d;
    d.refusal = why;
    d.usageError = false;
    return d;
  }
  return DecideImageSize(request, emulated, config.size, path);
}

}  // namespace kavro
