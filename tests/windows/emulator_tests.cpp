// Captures and controls through the device emulator as the transport, in
// one process and across processes. The emulator's control functions are
// looked up in the KavUSB20.dll the library loaded, so this program needs no
// link to it and runs in every scenario.
#include <cstring>
#include <string>
#include <vector>

#include "cases.h"
#include "kav4600u.h"
#include "kavemu.h"
#include "shared_view.h"

namespace wintest {
namespace {

template <class Fn>
Fn Lookup(HMODULE module, const char* name) {
  auto* address = module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
  if (address == nullptr) Fail(__FILE__, __LINE__, std::string("emulator lacks ") + name);
  return reinterpret_cast<Fn>(address);
}

struct Emulator {
  Emulator() {
    HMODULE module = GetModuleHandleA("KavUSB20.dll");
    WT_CHECK(module != nullptr);
    powerCycle = Lookup<decltype(powerCycle)>(module, "KavEmu_PowerCycle");
    defaultProfile = Lookup<decltype(defaultProfile)>(module, "KavEmu_DefaultProfile");
    setProfile = Lookup<decltype(setProfile)>(module, "KavEmu_SetProfile");
    setKey = Lookup<decltype(setKey)>(module, "KavEmu_SetKey");
    getControls = Lookup<decltype(getControls)>(module, "KavEmu_GetControls");
    getStats = Lookup<decltype(getStats)>(module, "KavEmu_GetStats");
    blockImages = Lookup<decltype(blockImages)>(module, "KavEmu_BlockImages");
    cardPixel = Lookup<decltype(cardPixel)>(module, "KavEmu_CardPixel");
    getProfile = Lookup<decltype(getProfile)>(module, "KavEmu_GetProfile");
  }
  bool Ready() const {
    return powerCycle && defaultProfile && setProfile && setKey && getControls && getStats &&
           blockImages && cardPixel && getProfile;
  }
  KavEmuStats Stats() const {
    KavEmuStats stats{};
    WT_CHECK_EQ(getStats(&stats), KAVEMU_OK);
    return stats;
  }

  decltype(&KavEmu_PowerCycle) powerCycle = nullptr;
  decltype(&KavEmu_DefaultProfile) defaultProfile = nullptr;
  decltype(&KavEmu_SetProfile) setProfile = nullptr;
  decltype(&KavEmu_SetKey) setKey = nullptr;
  decltype(&KavEmu_GetControls) getControls = nullptr;
  decltype(&KavEmu_GetStats) getStats = nullptr;
  decltype(&KavEmu_BlockImages) blockImages = nullptr;
  decltype(&KavEmu_CardPixel) cardPixel = nullptr;
  decltype(&KavEmu_GetProfile) getProfile = nullptr;
};

// A small card on a device of type 6, whose first mode delivers the card
// unshifted, so that every byte can be checked.
constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 48;
constexpr std::int32_t kImageSize = static_cast<std::int32_t>(kWidth * kHeight);

void FreshDevice(const Emulator& emulator) {
  WT_CHECK_EQ(emulator.powerCycle(), KAVEMU_OK);
  KavEmuProfile profile{};
  emulator.defaultProfile(&profile);
  profile.deviceType = 6;
  profile.width = kWidth;
  profile.height = kHeight;
  WT_CHECK_EQ(emulator.setProfile(&profile), KAVEMU_OK);
}

bool ShowsCard(const Emulator& emulator, const std::vector<std::uint8_t>& image, std::uint32_t frame,
               bool inverted) {
  for (std::uint32_t i = 0; i < image.size(); ++i) {
    std::uint8_t want = emulator.cardPixel(kWidth, kHeight, frame, i % kWidth, i / kWidth);
    if (inverted) want = static_cast<std::uint8_t>(~want);
    if (image[i] != want) return false;
  }
  return true;
}

// Captures one first-mode image; true when it shows the card of some frame
// up to the device's latest.
bool CaptureShowsCard(const Emulator& emulator) {
  std::vector<std::uint8_t> image(kImageSize);
  if (Kavro_RecImageFromDevice(image.data(), kImageSize, 0) != RC_SUCCESS) return false;
  const std::uint32_t last = emulator.Stats().lastFrame;
  for (std::uint32_t frame = 1; frame <= last; ++frame) {
    if (ShowsCard(emulator, image, frame, false)) return true;
  }
  return false;
}

// Waits, within the step bound, until this process sees the image flag set
// and the device has taken the given number of image commands.
bool AwaitTransfer(const Emulator& emulator, const SharedView& shared, std::uint32_t started) {
  for (DWORD waited = 0; waited < kStepTimeoutMs; waited += 10) {
    if (*shared.imageBusy == 1 && emulator.Stats().imagesStarted == started) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace

void EmulatorCaptureAndControls(const Args&) {
  Emulator emulator;
  if (!emulator.Ready()) return;
  FreshDevice(emulator);
  WT_CHECK_EQ(Kavro_InitKavro46(0), RC_SUCCESS);

  std::uint8_t record[KAV_MODEL_INFO_SIZE] = {};
  WT_CHECK_EQ(Kavro_GetModelVersion(record, nullptr, 0), RC_SUCCESS);
  WT_CHECK_EQ(record[22], 6);
  WT_CHECK(std::memcmp(record + 114, "0200", 4) == 0);

  for (const bool inverted : {false, true}) {
    std::vector<std::uint8_t> image(kImageSize);
    WT_CHECK_EQ(Kavro_RecImageFromDevice(image.data(), kImageSize, inverted ? 1 : 0), RC_SUCCESS);
    WT_CHECK(ShowsCard(emulator, image, emulator.Stats().lastFrame, inverted));
  }
  std::vector<std::uint8_t> plain(kImageSize);
  WT_CHECK_EQ(Kavro_RecPLImageFromDevice(plain.data(), kImageSize, 0), RC_SUCCESS);
  WT_CHECK(ShowsCard(emulator, plain, emulator.Stats().lastFrame, false));

  for (const int pressed : {1, 0}) {
    WT_CHECK_EQ(emulator.setKey(pressed), KAVEMU_OK);
    std::uint32_t key = 7;
    WT_CHECK_EQ(Kavro_CheckKey(&key), RC_SUCCESS);
    WT_CHECK_EQ(key, static_cast<std::uint32_t>(pressed));
  }
  std::uint32_t out = 0;
  WT_CHECK_EQ(Kavro_ControlLED_OnOff(1, &out), RC_SUCCESS);
  WT_CHECK_EQ(Kavro_SetWatchdog(5, &out), RC_SUCCESS);
  WT_CHECK_EQ(Kavro_SetPLImageSize(300), RC_SUCCESS);
  std::uint32_t plSize = 0;
  WT_CHECK_EQ(Kavro_GetPLImageSize(&plSize), RC_SUCCESS);
  WT_CHECK_EQ(plSize, 300u);
  KavEmuControls controls{};
  WT_CHECK_EQ(emulator.getControls(&controls), KAVEMU_OK);
  WT_CHECK_EQ(controls.led, 1);
  WT_CHECK_EQ(controls.watchdog, 5);

  const KavEmuStats stats = emulator.Stats();
  WT_CHECK_EQ(stats.imagesCompleted, 3u);
  WT_CHECK_EQ(stats.violations, 0u);
}

// Two processes capture at once. The second capture waits, holding the
// device lock, while the first one's transfer runs; its command goes out
// only once the first one cleared the flag. A control of another process
// completes during the transfer.
void EmulatorTwoProcessesCapture(const Args&) {
  Emulator emulator;
  if (!emulator.Ready()) return;
  const SharedView shared = FindSharedBlock();
  if (shared.imageBusy == nullptr) return;
  FreshDevice(emulator);
  WT_CHECK_EQ(Kavro_InitKavro46(0), RC_SUCCESS);
  WT_CHECK_EQ(emulator.blockImages(1), KAVEMU_OK);

  const DWORD self = GetCurrentProcessId();
  Child child({"child_capture", std::to_string(self)});
  WT_CHECK(child.Started());
  WT_CHECK(AwaitTransfer(emulator, shared, 1));

  WT_CHECK_EQ(emulator.setKey(1), KAVEMU_OK);
  std::uint32_t key = 0;
  WT_CHECK_EQ(Kavro_CheckKey(&key), RC_SUCCESS);
  WT_CHECK_EQ(key, 1u);

  std::vector<std::uint8_t> secondImage(kImageSize);
  std::int32_t secondResult = -100;
  Thread second([&] { secondResult = Kavro_RecImageFromDevice(secondImage.data(), kImageSize, 0); });
  // Whatever the timing, the second command must not go out while the
  // first transfer is held.
  Sleep(300);
  WT_CHECK_EQ(emulator.Stats().imagesStarted, 1u);
  WT_CHECK_EQ(*shared.imageBusy, 1u);

  WT_CHECK_EQ(emulator.blockImages(0), KAVEMU_OK);
  WT_CHECK_EQ(child.Wait(kStepTimeoutMs), 0);
  WT_CHECK(second.Join());
  WT_CHECK_EQ(secondResult, RC_SUCCESS);
  WT_CHECK(ShowsCard(emulator, secondImage, 2, false));

  const KavEmuStats stats = emulator.Stats();
  WT_CHECK_EQ(stats.imagesStarted, 2u);
  WT_CHECK_EQ(stats.imagesCompleted, 2u);
  WT_CHECK_EQ(stats.violations, 0u);
  if (stats.violations != 0) Fail(__FILE__, __LINE__, stats.lastViolation);
  WT_CHECK_EQ(*shared.imageBusy, 0u);
}

// A reader killed in the middle of its transfer leaves the flag set; the
// next capture of another process finds its owner lock abandoned, clears the
// flag and completes.
void EmulatorKilledReader(const Args&) {
  Emulator emulator;
  if (!emulator.Ready()) return;
  const SharedView shared = FindSharedBlock();
  if (shared.imageBusy == nullptr) return;
  FreshDevice(emulator);
  WT_CHECK_EQ(Kavro_InitKavro46(0), RC_SUCCESS);
  WT_CHECK_EQ(emulator.blockImages(1), KAVEMU_OK);

  const DWORD self = GetCurrentProcessId();
  Child child({"child_capture", std::to_string(self)});
  WT_CHECK(child.Started());
  WT_CHECK(AwaitTransfer(emulator, shared, 1));
  WT_CHECK(child.Kill());
  WT_CHECK_EQ(*shared.imageBusy, 1u);
  WT_CHECK_EQ(emulator.blockImages(0), KAVEMU_OK);

  std::vector<std::uint8_t> image(kImageSize);
  WT_CHECK_EQ(Kavro_RecImageFromDevice(image.data(), kImageSize, 0), RC_SUCCESS);
  WT_CHECK(ShowsCard(emulator, image, 2, false));
  WT_CHECK_EQ(*shared.imageBusy, 0u);
  // And nothing stays held: a locked operation runs.
  std::uint32_t key = 7;
  WT_CHECK_EQ(Kavro_CheckKey(&key), RC_SUCCESS);
  WT_CHECK_EQ(emulator.Stats().violations, 0u);
}

// Child of the two cases above: one capture, checked against the card.
void ChildCapture(const Args&) {
  Emulator emulator;
  if (!emulator.Ready()) return;
  WT_CHECK_EQ(Kavro_InitKavro46(0), RC_SUCCESS);
  WT_CHECK(CaptureShowsCard(emulator));
}

// The kavemu tool, a Windows program of its own beside the emulator's DLL,
// changes the device that this process's library talks to: a profile change
// shows in the record and the pictures, an armed fault strikes the next key
// read, and a wrong command line is refused.
void EmulatorKavemuTool(const Args&) {
  Emulator emulator;
  if (!emulator.Ready()) return;
  WT_CHECK_EQ(emulator.powerCycle(), KAVEMU_OK);
  const auto kavemu = [](const Args& args) {
    Child tool("kavemu.exe", args);
    return tool.Started() ? tool.Wait(kStepTimeoutMs) : -1;
  };

  WT_CHECK_EQ(kavemu({"profile", "--device-type", "2", "--width", "0x60", "--height", "40"}), 0);
  WT_CHECK_EQ(Kavro_InitKavro46(0), RC_SUCCESS);
  std::uint8_t record[KAV_MODEL_INFO_SIZE] = {};
  WT_CHECK_EQ(Kavro_GetModelVersion(record, nullptr, 0), RC_SUCCESS);
  WT_CHECK_EQ(record[KAV_MODEL_INFO_DEVICE_TYPE_OFFSET], 2);
  // 96 x 40 in the first mode of a type 2 device: the card exactly.
  std::vector<std::uint8_t> image(96 * 40);
  WT_CHECK_EQ(Kavro_RecImageFromDevice(image.data(), static_cast<std::int32_t>(image.size()), 0), RC_SUCCESS);
  const std::uint32_t frame = emulator.Stats().lastFrame;
  bool card = true;
  for (std::uint32_t p = 0; p < image.size(); ++p)
    card = card && image[p] == emulator.cardPixel(96, 40, frame, p % 96, p / 96);
  WT_CHECK(card);

  WT_CHECK_EQ(kavemu({"fault", "add", "ack", "drop", "--command", "0x0204", "--count", "1"}), 0);
  std::uint32_t key = 7;
  WT_CHECK_EQ(Kavro_CheckKey(&key), RC_NO_ACK);
  WT_CHECK_EQ(Kavro_CheckKey(&key), RC_SUCCESS);
  WT_CHECK_EQ(emulator.Stats().faultsFired, 1u);

  WT_CHECK_EQ(kavemu({"profile", "--width", "0100"}), 2);  // ambiguous: refused, device unchanged
  WT_CHECK_EQ(kavemu({"power-cycle"}), 0);
  KavEmuProfile defaults{}, now{};
  emulator.defaultProfile(&defaults);
  WT_CHECK_EQ(emulator.getProfile(&now), KAVEMU_OK);
  WT_CHECK_EQ(now.width, defaults.width);
  WT_CHECK_EQ(now.deviceType, defaults.deviceType);
}

}  // namespace wintest
