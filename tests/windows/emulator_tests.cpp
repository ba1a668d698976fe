// Captures and controls through the device emulator as the transport, in
// one process and across processes. The emulator's control functions are
// looked up in the KavUSB20.dll the library loaded, so this program needs no
// link to it and runs in every scenario.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "child_roles.h"
#include "kav4600u.h"
#include "kavemu.h"
#include "shared_view.h"

namespace wintest {
namespace {

template <class Fn>
Fn Lookup(HMODULE module, const char* name) {
  auto* address = module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
  if (address == nullptr) ADD_FAILURE() << "emulator lacks " << name;
  return reinterpret_cast<Fn>(address);
}

struct Emulator {
  Emulator() {
    HMODULE module = GetModuleHandleA("KavUSB20.dll");
    EXPECT_NE(module, nullptr);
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
    EXPECT_EQ(getStats(&stats), KAVEMU_OK);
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
  EXPECT_EQ(emulator.powerCycle(), KAVEMU_OK);
  KavEmuProfile profile{};
  emulator.defaultProfile(&profile);
  profile.deviceType = 6;
  profile.width = kWidth;
  profile.height = kHeight;
  EXPECT_EQ(emulator.setProfile(&profile), KAVEMU_OK);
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

TEST(Emulator, CaptureAndControls) {
  Emulator emulator;
  if (!emulator.Ready()) return;
  FreshDevice(emulator);
  EXPECT_EQ(Kavro_InitKavro46(0), RC_SUCCESS);

  std::uint8_t record[KAV_MODEL_INFO_SIZE] = {};
  EXPECT_EQ(Kavro_GetModelVersion(record, nullptr, 0), RC_SUCCESS);
  EXPECT_EQ(record[22], 6);
  EXPECT_TRUE(std::memcmp(record + 114, "0200", 4) == 0);

  for (const bool inverted : {false, true}) {
    std::vector<std::uint8_t> image(kImageSize);
    EXPECT_EQ(Kavro_RecImageFromDevice(image.data(), kImageSize, inverted ? 1 : 0), RC_SUCCESS);
    EXPECT_TRUE(ShowsCard(emulator, image, emulator.Stats().lastFrame, inverted));
  }
  std::vector<std::uint8_t> plain(kImageSize);
  EXPECT_EQ(Kavro_RecPLImageFromDevice(plain.data(), kImageSize, 0), RC_SUCCESS);
  EXPECT_TRUE(ShowsCard(emulator, plain, emulator.Stats().lastFrame, false));

  for (const int pressed : {1, 0}) {
    EXPECT_EQ(emulator.setKey(pressed), KAVEMU_OK);
    std::uint32_t key = 7;
    EXPECT_EQ(Kavro_CheckKey(&key), RC_SUCCESS);
    EXPECT_EQ(key, static_cast<std::uint32_t>(pressed));
  }
  std::uint32_t out = 0;
  EXPECT_EQ(Kavro_ControlLED_OnOff(1, &out), RC_SUCCESS);
  EXPECT_EQ(Kavro_SetWatchdog(5, &out), RC_SUCCESS);
  EXPECT_EQ(Kavro_SetPLImageSize(300), RC_SUCCESS);
  std::uint32_t plSize = 0;
  EXPECT_EQ(Kavro_GetPLImageSize(&plSize), RC_SUCCESS);
  EXPECT_EQ(plSize, 300u);
  KavEmuControls controls{};
  EXPECT_EQ(emulator.getControls(&controls), KAVEMU_OK);
  EXPECT_EQ(controls.led, 1);
  EXPECT_EQ(controls.watchdog, 5);

  const KavEmuStats stats = emulator.Stats();
  EXPECT_EQ(stats.imagesCompleted, 3u);
  EXPECT_EQ(stats.violations, 0u);
}

// Two processes capture at once. The second capture waits, holding the
// device lock, while the first one's transfer runs; its command goes out
// only once the first one cleared the flag. A control of another process
// completes during the transfer.
TEST(Emulator, TwoProcessesCapture) {
  Emulator emulator;
  if (!emulator.Ready()) return;
  const SharedView shared = FindSharedBlock();
  if (shared.imageBusy == nullptr) return;
  FreshDevice(emulator);
  EXPECT_EQ(Kavro_InitKavro46(0), RC_SUCCESS);
  EXPECT_EQ(emulator.blockImages(1), KAVEMU_OK);

  const DWORD self = GetCurrentProcessId();
  Child child({"child_capture", std::to_string(self)});
  EXPECT_TRUE(child.Started());
  EXPECT_TRUE(AwaitTransfer(emulator, shared, 1));

  EXPECT_EQ(emulator.setKey(1), KAVEMU_OK);
  std::uint32_t key = 0;
  EXPECT_EQ(Kavro_CheckKey(&key), RC_SUCCESS);
  EXPECT_EQ(key, 1u);

  std::vector<std::uint8_t> secondImage(kImageSize);
  std::int32_t secondResult = -100;
  Thread second([&] { secondResult = Kavro_RecImageFromDevice(secondImage.data(), kImageSize, 0); });
  // Whatever the timing, the second command must not go out while the
  // first transfer is held.
  Sleep(300);
  EXPECT_EQ(emulator.Stats().imagesStarted, 1u);
  EXPECT_EQ(*shared.imageBusy, 1u);

  EXPECT_EQ(emulator.blockImages(0), KAVEMU_OK);
  EXPECT_EQ(child.Wait(kStepTimeoutMs), 0);
  EXPECT_TRUE(second.Join());
  EXPECT_EQ(secondResult, RC_SUCCESS);
  EXPECT_TRUE(ShowsCard(emulator, secondImage, 2, false));

  const KavEmuStats stats = emulator.Stats();
  EXPECT_EQ(stats.imagesStarted, 2u);
  EXPECT_EQ(stats.imagesCompleted, 2u);
  EXPECT_EQ(stats.violations, 0u);
  if (stats.violations != 0) ADD_FAILURE() << stats.lastViolation;
  EXPECT_EQ(*shared.imageBusy, 0u);
}

// A reader killed in the middle of its transfer leaves the flag set; the
// next capture of another process finds its owner lock abandoned, clears the
// flag and completes.
TEST(Emulator, KilledReader) {
  Emulator emulator;
  if (!emulator.Ready()) return;
  const SharedView shared = FindSharedBlock();
  if (shared.imageBusy == nullptr) return;
  FreshDevice(emulator);
  EXPECT_EQ(Kavro_InitKavro46(0), RC_SUCCESS);
  EXPECT_EQ(emulator.blockImages(1), KAVEMU_OK);

  const DWORD self = GetCurrentProcessId();
  Child child({"child_capture", std::to_string(self)});
  EXPECT_TRUE(child.Started());
  EXPECT_TRUE(AwaitTransfer(emulator, shared, 1));
  EXPECT_TRUE(child.Kill());
  EXPECT_EQ(*shared.imageBusy, 1u);
  EXPECT_EQ(emulator.blockImages(0), KAVEMU_OK);

  std::vector<std::uint8_t> image(kImageSize);
  EXPECT_EQ(Kavro_RecImageFromDevice(image.data(), kImageSize, 0), RC_SUCCESS);
  EXPECT_TRUE(ShowsCard(emulator, image, 2, false));
  EXPECT_EQ(*shared.imageBusy, 0u);
  // And nothing stays held: a locked operation runs.
  std::uint32_t key = 7;
  EXPECT_EQ(Kavro_CheckKey(&key), RC_SUCCESS);
  EXPECT_EQ(emulator.Stats().violations, 0u);
}

// Child role of Emulator.TwoProcessesCapture and Emulator.KilledReader: one
// capture, checked against the card.
void ChildCapture(const Args&) {
  Emulator emulator;
  if (!emulator.Ready()) return;
  EXPECT_EQ(Kavro_InitKavro46(0), RC_SUCCESS);
  EXPECT_TRUE(CaptureShowsCard(emulator));
}

// The kavemu tool, a Windows program of its own beside the emulator's DLL,
// changes the device that this process's library talks to: a profile change
// shows in the record and the pictures, an armed fault strikes the next key
// read, and a wrong command line is refused.
TEST(Emulator, KavemuTool) {
  Emulator emulator;
  if (!emulator.Ready()) return;
  EXPECT_EQ(emulator.powerCycle(), KAVEMU_OK);
  const auto kavemu = [](const Args& args) {
    Child tool("kavemu.exe", args);
    return tool.Started() ? tool.Wait(kStepTimeoutMs) : -1;
  };

  EXPECT_EQ(kavemu({"profile", "--device-type", "2", "--width", "0x60", "--height", "40"}), 0);
  EXPECT_EQ(Kavro_InitKavro46(0), RC_SUCCESS);
  std::uint8_t record[KAV_MODEL_INFO_SIZE] = {};
  EXPECT_EQ(Kavro_GetModelVersion(record, nullptr, 0), RC_SUCCESS);
  EXPECT_EQ(record[KAV_MODEL_INFO_DEVICE_TYPE_OFFSET], 2);
  // 96 x 40 in the first mode of a type 2 device: the card exactly.
  std::vector<std::uint8_t> image(96 * 40);
  EXPECT_EQ(Kavro_RecImageFromDevice(image.data(), static_cast<std::int32_t>(image.size()), 0), RC_SUCCESS);
  const std::uint32_t frame = emulator.Stats().lastFrame;
  bool card = true;
  for (std::uint32_t p = 0; p < image.size(); ++p)
    card = card && image[p] == emulator.cardPixel(96, 40, frame, p % 96, p / 96);
  EXPECT_TRUE(card);

  EXPECT_EQ(kavemu({"fault", "add", "ack", "drop", "--command", "0x0204", "--count", "1"}), 0);
  std::uint32_t key = 7;
  EXPECT_EQ(Kavro_CheckKey(&key), RC_NO_ACK);
  EXPECT_EQ(Kavro_CheckKey(&key), RC_SUCCESS);
  EXPECT_EQ(emulator.Stats().faultsFired, 1u);

  EXPECT_EQ(kavemu({"profile", "--width", "0100"}), 2);  // ambiguous: refused, device unchanged
  EXPECT_EQ(kavemu({"power-cycle"}), 0);
  KavEmuProfile defaults{}, now{};
  emulator.defaultProfile(&defaults);
  EXPECT_EQ(emulator.getProfile(&now), KAVEMU_OK);
  EXPECT_EQ(now.width, defaults.width);
  EXPECT_EQ(now.deviceType, defaults.deviceType);
}

}  // namespace wintest
