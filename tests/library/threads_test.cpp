// Several threads of one process on the real library and the emulated
// device: initialisations at once, and record reads, captures and controls
// while another thread initialises. Every answer is checked, and the
// emulator checks that no exchange was cut into by another. The
// ThreadSanitizer build runs these to find data races in the library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulated_device.h"
#include "kav4600u.h"
#include "kavemu.h"

namespace {

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 48;
constexpr std::int32_t kImageSize = static_cast<std::int32_t>(kWidth * kHeight);
// What a capture's destination holds before it: no test card picture is
// all one grey (its first rows are black).
constexpr std::uint8_t kUntouched = 0xA5;

// Failures seen by the worker threads, reported by the test's own thread.
class Failures {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (list_.size() < 20) list_.push_back(what);
    ++count_;
  }
  std::string Describe() const {
    std::string text = std::to_string(count_) + " failures";
    for (const std::string& f : list_) text += "\n  " + f;
    return text;
  }
  int Count() const { return count_; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> list_;
  int count_ = 0;
};

// Whether the picture is the test card of one of the latest frames: with
// two threads capturing, which frame a capture got is not known exactly.
bool IsCard(const std::vector<std::uint8_t>& image) {
  const std::uint32_t last = emu::Stats().lastFrame;
  for (std::uint32_t f = last; f >= 1 && f + 16 > last; --f) {
    bool same = true;
    for (std::uint32_t i = 0; i < image.size() && same; ++i) {
      same = image[i] == KavEmu_CardPixel(kWidth, kHeight, f, i % kWidth, i / kWidth);
    }
    if (same) return true;
  }
  return false;
}

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KavEmu_PowerCycle(), KAVEMU_OK);
    // A type with a byte shift, read in pieces: a record and a zero record
    // then agree on the command and the transfer, and differ in delivery.
    emu::UseProfile(0, kWidth, kHeight);
    ASSERT_EQ(Kavro_InitKavro46(0), RC_SUCCESS);
    ASSERT_EQ(KavEmu_ResetStats(), KAVEMU_OK);
  }
  void TearDown() override { KavEmu_PowerCycle(); }

  // Runs each body on its own thread, all from one moment.
  static void RunTogether(const std::vector<std::function<void()>>& bodies) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (const auto& body : bodies) {
      threads.emplace_back([&go, &body] {
        while (!go.load()) std::this_thread::yield();
        body();
      });
    }
    go.store(true);
    for (std::thread& t : threads) t.join();
  }

  static void ExpectNoViolation() {
    const KavEmuStats s = emu::Stats();
    EXPECT_EQ(s.violations, 0u) << s.lastViolation;
    EXPECT_EQ(s.abandoned, 0u);
    EXPECT_EQ(s.imagesCompleted, s.imagesStarted);
  }

  Failures failures_;
};

void Initialise(Failures& failures, int times) {
  for (int i = 0; i < times; ++i) {
    const std::int32_t rc = Kavro_InitKavro46(0);
    if (rc != RC_SUCCESS) failures.Add("InitKavro46 returned " + std::to_string(rc));
  }
}

// A first-mode capture: with the record loaded it delivers the card; in
// the moment of another thread's initialisation when the cache is zero it
// succeeds without delivering.
void Capture(Failures& failures, int times, std::atomic<int>* delivered) {
  std::vector<std::uint8_t> image(kImageSize);
  for (int i = 0; i < times; ++i) {
    std::memset(image.data(), kUntouched, image.size());
    const std::int32_t rc = Kavro_RecImageFromDevice(image.data(), kImageSize, 0);
    if (rc != RC_SUCCESS) {
      failures.Add("RecImageFromDevice returned " + std::to_string(rc));
    } else if (image == std::vector<std::uint8_t>(kImageSize, kUntouched)) {
      continue;  // delivered nothing: the zero-record branch
    } else if (!IsCard(image)) {
      failures.Add("RecImageFromDevice delivered something other than the test card");
    } else if (delivered != nullptr) {
      ++*delivered;
    }
  }
}

void ReadRecords(Failures& failures, int times) {
  for (int i = 0; i < times; ++i) {
    std::uint8_t record[KAV_MODEL_INFO_SIZE] = {};
    const std::int32_t rc = Kavro_GetModelVersion(record, nullptr, 0);
    if (rc != RC_SUCCESS) {
      failures.Add("GetModelVersion returned " + std::to_string(rc));
    } else if (record[KAV_MODEL_INFO_DEVICE_TYPE_OFFSET] != 0 || record[0] == 0 ||
               std::memcmp(record + KAV_MODEL_INFO_LIBRARY_VERSION_OFFSET, "0200", 4) != 0) {
      failures.Add("GetModelVersion read a record that is not the device's, stamped");
    }
  }
}

void DriveControls(Failures& failures, int times) {
  for (int i = 0; i < times; ++i) {
    const std::uint16_t value = static_cast<std::uint16_t>(0x100 + i);
    std::uint32_t out = 0;
    std::int32_t rc = Kavro_ControlLED_OnOff(value, &out);
    if (rc != RC_SUCCESS || out != value) failures.Add("ControlLED_OnOff returned " + std::to_string(rc));
    rc = Kavro_SetWatchdog(value, &out);
    if (rc != RC_SUCCESS || out != value) failures.Add("SetWatchdog returned " + std::to_string(rc));
    rc = Kavro_CheckKey(&out);
    if (rc != RC_SUCCESS) failures.Add("CheckKey returned " + std::to_string(rc));
  }
}

TEST_F(ThreadsTest, TwoThreadsInitialisingAtOnceBothSucceedAndLeaveTheRecord) {
  RunTogether({[&] { Initialise(failures_, 15); }, [&] { Initialise(failures_, 15); }});
  EXPECT_EQ(failures_.Count(), 0) << failures_.Describe();
  EXPECT_EQ(emu::Stats().statusReads, 30u);
  // The cache holds the device's record: a first-mode capture delivers.
  std::atomic<int> delivered{0};
  Capture(failures_, 1, &delivered);
  EXPECT_EQ(failures_.Count(), 0) << failures_.Describe();
  EXPECT_EQ(delivered.load(), 1);
  ExpectNoViolation();
}

TEST_F(ThreadsTest, RecordsCapturesAndControlsRunWhileAnotherThreadInitialises) {
  std::atomic<int> delivered{0};
  RunTogether({
      [&] { Initialise(failures_, 20); },
      [&] { ReadRecords(failures_, 20); },
      [&] { Capture(failures_, 10, &delivered); },
      [&] { Capture(failures_, 10, &delivered); },
      [&] { DriveControls(failures_, 15); },
  });
  EXPECT_EQ(failures_.Count(), 0) << failures_.Describe();
  const KavEmuStats s = emu::Stats();
  EXPECT_EQ(s.imagesStarted, 20u);
  EXPECT_EQ(s.statusReads, 20u);
  ExpectNoViolation();
  // After the last initialisation every capture delivers again.
  const int before = delivered.load();
  Capture(failures_, 1, &delivered);
  EXPECT_EQ(delivered.load(), before + 1);
  EXPECT_EQ(failures_.Count(), 0) << failures_.Describe();
}

}  // namespace
