// Image delivery next to memcpy of the same length, and a whole capture
// next to the bare transport calls it makes.
//
// BM_ImageDelivery times runs of memcpy and of the delivery pass within each
// iteration, taking turns at going first, so that both see the same cache
// and machine state; its counter vs_memcpy is delivery time / memcpy time
// (and, with the complement, vs_vector_copy is delivery time over that of a
// plain copy through the widest vector registers). The delivery
// reads from a working buffer made as a capture makes it for that
// destination and shift (kav::ReceiveBuffer); memcpy copies between two
// buffers aligned to 64 bytes, its best case.
// BM_Capture likewise times, within each iteration, the bare transport
// calls of one capture, the same calls followed by one memcpy of the image
// (the least any capture through a working buffer can do), and a whole
// capture; vs_bare and vs_bare_copy are capture time over each of the two.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "base/byte_order.h"
#include "fake_platform.h"
#include "fake_transport.h"
#include "image/delivery.h"
#include "image/image_plan.h"
#include "kav4600u.h"
#include "kavusb20.h"
#include "process/lifecycle.h"
#include "process/process_state.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
  return v;
}

void BM_Memcpy(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto src = Pattern(size);
  std::vector<std::uint8_t> dst(size);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// A heap buffer whose first byte lies on a 64-byte boundary, so that the
// memcpy baseline copies between mutually aligned buffers, its best case.
struct AlignedBytes {
  explicit AlignedBytes(std::size_t n) : block(n + 63) {
    const auto at = reinterpret_cast<std::uintptr_t>(block.data());
    bytes = block.data() + (64 - at % 64) % 64;
  }
  std::vector<std::uint8_t> block;
  std::uint8_t* bytes;
};

// A copy through the widest vector registers the processor has, as the
// complement chooses them (64 bytes with AVX-512, 32 with AVX2): the least a pass that transforms each byte can cost. With the
// complement, delivery is such a pass, so vs_vector_copy shows what the
// complement adds, and vs_memcpy what any register pass pays next to the
// processor's string move, which memcpy uses at these lengths where the
// processor has it.
typedef std::uint64_t Lanes64 __attribute__((vector_size(64)));
typedef std::uint64_t Lanes32 __attribute__((vector_size(32)));
typedef std::uint64_t Lanes16 __attribute__((vector_size(16)));

template <class Lanes>
__attribute__((always_inline)) inline void CopyThroughRegisters(std::uint8_t* dst, const std::uint8_t* src,
                                                                std::size_t n) {
  std::size_t i = 0;
  for (; n - i >= sizeof(Lanes); i += sizeof(Lanes)) {
    Lanes v;
    std::memcpy(&v, src + i, sizeof v);
    std::memcpy(dst + i, &v, sizeof v);
  }
  for (; i < n; ++i) dst[i] = src[i];
}

__attribute__((target("avx512f"))) void VectorCopy64(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  CopyThroughRegisters<Lanes64>(dst, src, n);
}

__attribute__((target("avx2"))) void VectorCopy32(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  CopyThroughRegisters<Lanes32>(dst, src, n);
}

void VectorCopy16(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  CopyThroughRegisters<Lanes16>(dst, src, n);
}

void BM_ImageDelivery(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto shift = static_cast<std::size_t>(state.range(1));
  const bool invert = state.range(2) != 0;
  AlignedBytes src(size), dst(size);
  const auto pattern = Pattern(size);
  std::memcpy(src.bytes, pattern.data(), size);
  const auto image = Pattern(size + kav::kMaxImageShift + 1);
  kav::ReceiveBuffer working(image.size(), dst.bytes, shift);
  std::memcpy(working.Received(), image.data(), image.size());
  __builtin_cpu_init();
  const auto vectorCopy = __builtin_cpu_supports("avx512f") ? &VectorCopy64
                          : __builtin_cpu_supports("avx2")  ? &VectorCopy32
                                                            : &VectorCopy16;

  // Each timed in a run of kRun calls, so that the time is that of the
  // steady state, and the runs take turns at going first: whichever goes
  // first finds the caches as the one before left them.
  constexpr int kRun = 8;
  struct Timed {
    std::function<void()> call;
    double total = 0;
    double last = 0;
  };
  std::vector<Timed> runs;
  runs.push_back({[&] { std::memcpy(dst.bytes, src.bytes, size); }});
  runs.push_back({[&] { kav::DeliverImage(dst.bytes, working.Received(), size, shift, invert); }});
  if (invert) runs.push_back({[&] { vectorCopy(dst.bytes, src.bytes, size); }});
  std::size_t first = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < runs.size(); ++k) {
      Timed& run = runs[(first + k) % runs.size()];
      const auto t0 = Clock::now();
      for (int i = 0; i < kRun; ++i) {
        run.call();
        benchmark::ClobberMemory();
      }
      run.last = Seconds(t0, Clock::now());
      run.total += run.last;
    }
    first = (first + 1) % runs.size();
    state.SetIterationTime(runs[1].last);
  }
  state.counters["vs_memcpy"] = runs[1].total / runs[0].total;
  if (invert) state.counters["vs_vector_copy"] = runs[1].total / runs[2].total;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRun * size));
}

constexpr std::int64_t kSizes[] = {100 * 1024, 512 * 1024, 1024 * 1024};
constexpr std::int64_t kDeliverySizes[] = {64 * 1024, 512 * 1024, 1024 * 1024};

void DeliveryArgs(benchmark::internal::Benchmark* b) {
  for (std::int64_t size : kDeliverySizes)
    for (std::int64_t shift : {0, 2, 4})
      for (std::int64_t invert : {0, 1}) b->Args({size, shift, invert});
}

BENCHMARK(BM_Memcpy)->Arg(kDeliverySizes[0])->Arg(kDeliverySizes[1])->Arg(kDeliverySizes[2]);
BENCHMARK(BM_ImageDelivery)->Apply(DeliveryArgs)->UseManualTime();

// A device in memory: it takes every write, acknowledges with status 1,
// and streams its image from the start after each command.
struct MemoryDevice {
  std::vector<std::uint8_t> image;
  std::size_t position = 0;
};
MemoryDevice g_device;

const std::uint8_t kAck[12] = {0x5A, 0xA5, 0x01, 0x00, 0x00, 0x01};

std::int32_t KAVUSB_CALL MemRead(std::int32_t pipe, void* dst, std::int32_t len, std::int32_t) {
  if (pipe == PIPE_STATUS_IN) {
    std::memcpy(dst, kAck, sizeof kAck);
    return len;
  }
  std::memcpy(dst, g_device.image.data() + g_device.position, static_cast<std::size_t>(len));
  g_device.position += static_cast<std::size_t>(len);
  return len;
}

std::int32_t KAVUSB_CALL MemWrite(std::int32_t pipe, const void* src, std::int32_t len, std::int32_t) {
  benchmark::DoNotOptimize(src);
  if (pipe == PIPE_COMMAND_OUT) g_device.position = 0;
  return len;
}

// The library attached to the fake platform, with the memory device as its
// transport and a record of the given device type and transfer mode.
struct AttachedToMemory {
  kavtest::FakePlatform platform;
  int module = 0;
  AttachedToMemory(std::uint8_t deviceType, std::uint16_t transferMode) {
    kav::ResetProcessState();
    kav::ProcessAttach(platform, &module);
    kav::State().transport.readData.store(&MemRead);
    kav::State().transport.writeData.store(&MemWrite);
    kav::ModelRecord r{};
    kav::StoreU16<kav::record_field::kRecordTag>(r, 1);
    r[kav::record_field::kDeviceType] = deviceType;
    kav::StoreU16<kav::record_field::kFeatureLevel>(r, 0x0120);
    kav::StoreU16<kav::record_field::kTransferMode>(r, transferMode);
    kav::State().modelInfo.Publish(r);
  }
  ~AttachedToMemory() {
    kav::ProcessDetach(&module);
    kav::ResetProcessState();
  }
};

// The calls one capture makes, made directly: command, acknowledge, the
// image in pieces (or in one read) into a buffer kept from call to call.
void BareCapture(std::vector<std::uint8_t>& buffer, std::int32_t transfer, bool singleRead) {
  Ex_WriteData_fn volatile write = &MemWrite;
  Ex_ReadData_fn volatile read = &MemRead;
  std::uint8_t packet[12] = {0x55, 0xAA, 0x03, 0x02};
  std::uint8_t reply[12];
  benchmark::DoNotOptimize(write(PIPE_COMMAND_OUT, packet, 12, 1000));
  benchmark::DoNotOptimize(read(PIPE_STATUS_IN, reply, 12, 3000));
  const std::int32_t piece = singleRead ? transfer : kav::kImagePieceBytes;
  for (std::int32_t done = 0; done < transfer;) {
    const std::int32_t n = std::min(piece, transfer - done);
    benchmark::DoNotOptimize(read(PIPE_IMAGE_IN, buffer.data() + done, n, 2000));
    done += n;
  }
  benchmark::ClobberMemory();
}

void BM_Capture(benchmark::State& state) {
  const auto length = static_cast<std::int32_t>(state.range(0));
  const bool plain = state.range(1) != 0;
  const bool singleRead = state.range(2) != 0;
  AttachedToMemory lib(0, singleRead ? kav::kSingleTransferMode : 0);
  const std::int32_t transfer = (length + 511) / 512 * 512;
  g_device.image = Pattern(static_cast<std::size_t>(transfer));
  std::vector<std::uint8_t> bareBuffer(static_cast<std::size_t>(transfer));
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(length));
  double bareTime = 0;
  double bareCopyTime = 0;
  double captureTime = 0;
  for (auto _ : state) {
    const auto tb = Clock::now();
    BareCapture(bareBuffer, transfer, singleRead);
    const auto t0 = Clock::now();
    BareCapture(bareBuffer, transfer, singleRead);
    std::memcpy(dst.data(), bareBuffer.data(), static_cast<std::size_t>(length));
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    const std::int32_t rc = plain ? Kavro_RecPLImageFromDevice(dst.data(), length, 0)
                                  : Kavro_RecImageFromDevice(dst.data(), length, 0);
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    if (rc != RC_SUCCESS) {
      state.SkipWithError("capture failed");
      break;
    }
    bareTime += Seconds(tb, t0);
    bareCopyTime += Seconds(t0, t1);
    captureTime += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t1, t2));
  }
  state.counters["vs_bare"] = captureTime / bareTime;
  state.counters["vs_bare_copy"] = captureTime / bareCopyTime;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

void CaptureArgs(benchmark::internal::Benchmark* b) {
  for (std::int64_t size : kSizes) {
    b->Args({size, 0, 0});  // first mode, shift 2, in pieces
    b->Args({size, 1, 0});  // PL mode, in pieces
    b->Args({size, 1, 1});  // PL mode, one read
  }
}
BENCHMARK(BM_Capture)->Apply(CaptureArgs)->UseManualTime();

}  // namespace
