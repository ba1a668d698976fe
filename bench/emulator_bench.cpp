// A 1 MB capture through the library and the device emulator, without
// pacing, next to what it is made of: the same transfer taken from the
// emulator's entry points bare (command, acknowledge, image reads), and a
// plain copy of 1 MB. The library's share is the capture less the bare
// transfer; the emulator's is the bare transfer less the copy.
//
// The benchmark uses the emulated device of the machine and puts its
// profile back when it is done.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_platform.h"
#include "kav4600u.h"
#include "kavemu.h"
#include "kavusb20.h"

namespace {

constexpr std::uint32_t kSide = 1024;  // 1024 x 1024 grey: 1 MB
constexpr std::int32_t kImage = kSide * kSide;
constexpr std::int32_t kPiece = 61440;
constexpr std::uint16_t kOneRead = 0x1020;

// The emulated device set to a 1 MB picture of type 0 (shifted delivery),
// read in pieces or in one read; the old profile comes back afterwards.
class MegabyteDevice {
 public:
  explicit MegabyteDevice(std::uint16_t transferMode) {
    ok_ = KavEmu_GetProfile(&saved_) == KAVEMU_OK;
    KavEmuProfile p = saved_;
    p.deviceType = 0;
    p.recordTag = 0x4601;
    p.width = kSide;
    p.height = kSide;
    p.transferMode = transferMode;
    ok_ = ok_ && KavEmu_SetProfile(&p) == KAVEMU_OK && KavEmu_SetPacing(0) == KAVEMU_OK &&
          KavEmu_ClearFaults() == KAVEMU_OK && KavEmu_SetReplyDelay(0) == KAVEMU_OK;
  }
  ~MegabyteDevice() {
    if (ok_) KavEmu_SetProfile(&saved_);
  }
  bool ok() const { return ok_; }

 private:
  KavEmuProfile saved_{};
  bool ok_ = false;
};

void BM_LibraryCaptureThroughEmulator(benchmark::State& state) {
  MegabyteDevice device(static_cast<std::uint16_t>(state.range(0)));
  // The transport is the emulator linked into this program.
  kavbench::AttachedLibrary lib({&Ex_ReadData, &Ex_WriteData, &Ex_Vender_ScanOrPrint, &Ex_Vender_Read});
  if (!lib.ok() || !device.ok() || Kavro_InitKavro46(0) != RC_SUCCESS) {
    state.SkipWithError("the emulated device is not available");
    return;
  }
  std::vector<std::uint8_t> image(kImage);
  for (auto _ : state) {
    if (Kavro_RecImageFromDevice(image.data(), kImage, 0) != RC_SUCCESS) {
      state.SkipWithError("capture failed");
      break;
    }
    benchmark::DoNotOptimize(image.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kImage});
}
BENCHMARK(BM_LibraryCaptureThroughEmulator)->Arg(0)->Arg(kOneRead)->Unit(benchmark::kMicrosecond);

// What any host must do: the command, its acknowledge and the image reads.
void BM_BareEmulatorTransfer(benchmark::State& state) {
  MegabyteDevice device(static_cast<std::uint16_t>(state.range(0)));
  const bool oneRead = state.range(0) == kOneRead;
  // 0x0203 announcing 1 MB: 55 AA, code, length, parameter 0, sum.
  const std::uint16_t sum = static_cast<std::uint16_t>(0x0203 + (kImage & 0xFFFF) + (kImage >> 16) + 0xFF);
  const std::uint8_t command[12] = {0x55, 0xAA, 0x03, 0x02, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,
                                    static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8)};
  std::uint8_t ack[12];
  std::vector<std::uint8_t> image(kImage);
  for (auto _ : state) {
    bool good = device.ok() && Ex_WriteData(PIPE_COMMAND_OUT, command, 12, 1000) == 12 &&
                Ex_ReadData(PIPE_STATUS_IN, ack, 12, 3000) == 12 && ack[2] == 1;
    for (std::int32_t at = 0; good && at < kImage;) {
      const std::int32_t ask = oneRead ? kImage : std::min(kPiece, kImage - at);
      good = Ex_ReadData(PIPE_IMAGE_IN, image.data() + at, ask, 2000) == ask;
      at += ask;
    }
    if (!good) {
      state.SkipWithError("transfer failed");
      break;
    }
    benchmark::DoNotOptimize(image.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kImage});
}
BENCHMARK(BM_BareEmulatorTransfer)->Arg(0)->Arg(kOneRead)->Unit(benchmark::kMicrosecond);

void BM_CopyOneMegabyte(benchmark::State& state) {
  std::vector<std::uint8_t> from(kImage, 0x5A), to(kImage);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kImage);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kImage});
}
BENCHMARK(BM_CopyOneMegabyte)->Unit(benchmark::kMicrosecond);

}  // namespace
