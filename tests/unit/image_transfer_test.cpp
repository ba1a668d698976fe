// Image capture through the scripted fake transport: the command on the
// wire, the reads that follow it, what reaches the caller, and the state of
// the image flag and the locks afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "image/image_plan.h"
#include "kav4600u.h"
#include "kavusb20.h"
#include "library_fixture.h"
#include "process/process_state.h"

namespace {

using kavtest::Bytes;
using kavtest::Call;
using kavtest::CallKind;
using kavtest::CommandsSent;
using kavtest::Fake;

constexpr std::uint8_t kUntouched = 0xCC;


std::vector<std::int32_t> ImageReads() {
  std::vector<std::int32_t> counts;
  for (const Call& c : Fake().CallsOf(CallKind::Read)) {
    if (c.pipe != PIPE_IMAGE_IN) continue;
    EXPECT_EQ(c.timeoutMs, 2000);
    counts.push_back(c.count);
  }
  return counts;
}

// The device's image stream: byte k of the transfer is Streamed(k), unless
// a test replaces the first bytes. A read may be scripted to come short.
class ImageTest : public kavtest::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    InstallStream();
  }

  static std::uint8_t Streamed(std::size_t k) { return static_cast<std::uint8_t>(k * 13 + 7); }

  void InstallStream() {
    position_ = 0;
    readsSeen_ = 0;
    Fake().SetReadSource([this](std::int32_t pipe, void* dst, std::int32_t len) -> std::int32_t {
      if (pipe != PIPE_IMAGE_IN) return 0;
      auto* out = static_cast<std::uint8_t*>(dst);
      for (std::int32_t i = 0; i < len; ++i) {
        const std::size_t k = position_ + static_cast<std::size_t>(i);
        out[i] = k < head_.size() ? head_[k] : Streamed(k);
      }
      position_ += static_cast<std::size_t>(len);
      const int n = readsSeen_++;
      return n == shortRead_ ? len - 1 : len;
    });
  }

  void ExpectAtRest() {
    EXPECT_EQ(std::atomic_ref<std::uint32_t>(platform_.shared.imageBusy).load(), 0u);
    EXPECT_EQ(platform_.DeviceLock().Holds(), 0);
    EXPECT_EQ(OwnerLock().Holds(), 0);
  }

  kavtest::FakeLock& OwnerLock() { return platform_.Lock(kav::kImageOwnerLockName); }

  Bytes head_;          // the first bytes of the stream, when a test sets them
  int shortRead_ = -1;  // index of the image read that comes one byte short
  std::size_t position_ = 0;
  int readsSeen_ = 0;
};

TEST_F(ImageTest, WorkedDeliveryTable) {
  struct Row {
    std::uint8_t deviceType;
    std::int32_t invert;
    std::uint16_t command;
    std::uint32_t transfer;
    const char* expected;
  };
  const Row rows[] = {
      {0, 0, 0x0203, 512, "12 12 10 11 12 13 14 15"},
      {1, 0, 0x0203, 512, "12 12 10 11 12 13 14 15"},
      {0, 1, 0x0203, 512, "ED ED EF EE ED EC EB EA"},
      {1, 0x100, 0x0203, 512, "ED ED EF EE ED EC EB EA"},  // the flag is tested whole
      {2, 0, 0x0203, 512, "14 14 14 14 10 11 12 13"},
      {6, 0, 0x0213, 10752, "10 11 12 13 14 15 16 17"},
      {6, -1, 0x0213, 10752, "EF EE ED EC EB EA E9 E8"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "deviceType " << int{r.deviceType} << " invert " << r.invert);
    Fake().Reset();
    head_ = kavtest::Hex("10 11 12 13 14 15 16 17");
    InstallStream();
    LoadRecord(1, r.deviceType, 0x0120, 0);
    Fake().QueueAck(1);
    Bytes dst(12, kUntouched);
    EXPECT_EQ(Kavro_RecImageFromDevice(dst.data(), 8, r.invert), RC_SUCCESS);
    EXPECT_EQ(kavtest::ToHex(Bytes(dst.begin(), dst.begin() + 8)), r.expected);
    EXPECT_EQ(Bytes(dst.begin() + 8, dst.end()), Bytes(4, kUntouched));
    const auto sent = CommandsSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, r.command);
    EXPECT_EQ(sent[0].parameter, 0);
    EXPECT_EQ(sent[0].length, r.transfer);
    EXPECT_EQ(ImageReads(), std::vector<std::int32_t>{static_cast<std::int32_t>(r.transfer)});
    ExpectAtRest();
  }
}

TEST_F(ImageTest, TransferSizesAndReadPieces) {
  struct Case {
    std::string name;
    bool plain;
    std::uint8_t deviceType;
    std::uint16_t transferMode;
    std::int32_t length;
    std::uint16_t command;
    std::uint32_t transfer;
    std::vector<std::int32_t> reads;
  };
  const Case cases[] = {
      {"512", false, 0, 0, 512, 0x0203, 512, {512}},
      {"513", false, 0, 0, 513, 0x0203, 1024, {1024}},
      {"61441 in pieces", false, 0, 0, 61441, 0x0203, 61952, {61440, 512}},
      {"122880 in two whole pieces", true, 0, 0, 122880, 0x0203, 122880, {61440, 61440}},
      {"100000 in one read", false, 0, 0x1020, 100000, 0x0203, 100352, {100352}},
      {"100000 in pieces", true, 0, 0x1021, 100000, 0x0203, 100352, {61440, 38912}},
      {"wide device adds 10560", false, 6, 0, 1, 0x0213, 10752, {10752}},
      {"wide device, 61441", false, 6, 0, 61441, 0x0213, 72192, {61440, 10752}},
      {"PL ignores the wide device", true, 6, 0, 1, 0x0203, 512, {512}},
      {"PL 513", true, 2, 0x1020, 513, 0x0203, 1024, {1024}},
      // Large enough that one read and pieces differ: the rule holds in the
      // plain mode too.
      {"PL 100000 in one read", true, 2, 0x1020, 100000, 0x0203, 100352, {100352}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake().Reset();
    InstallStream();
    LoadRecord(1, c.deviceType, 0x0120, c.transferMode);
    Fake().QueueAck(1);
    Bytes dst(static_cast<std::size_t>(c.length), kUntouched);
    const std::int32_t rc = c.plain ? Kavro_RecPLImageFromDevice(dst.data(), c.length, 0)
                                    : Kavro_RecImageFromDevice(dst.data(), c.length, 0);
    EXPECT_EQ(rc, RC_SUCCESS);
    const auto sent = CommandsSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, c.command);
    EXPECT_EQ(sent[0].length, c.transfer);
    EXPECT_EQ(ImageReads(), c.reads);
    ExpectAtRest();
  }
}

// The pieces land one after another in the working buffer: the whole image
// arrives in order across piece boundaries.
TEST_F(ImageTest, PiecesArriveInOrder) {
  LoadRecord(1, 6, 0x0120, 0);
  Fake().QueueAck(1);
  const std::int32_t length = 200000;
  Bytes dst(length, kUntouched);
  ASSERT_EQ(Kavro_RecImageFromDevice(dst.data(), length, 0), RC_SUCCESS);
  EXPECT_EQ(ImageReads(), (std::vector<std::int32_t>{61440, 61440, 61440, 26624}));
  for (std::size_t k = 0; k < dst.size(); ++k) ASSERT_EQ(dst[k], Streamed(k)) << k;
}

// Each condition of the failure table: the result, whether the command went
// out, the destination untouched, the flag at 0 (or unchanged), and no lock
// left held.
TEST_F(ImageTest, FailuresLeaveTheDestinationUntouched) {
  struct Case {
    std::string name;
    std::function<void(kavtest::FakePlatform&, int& shortRead)> arrange;
    bool nullDestination;
    std::int32_t length;
    std::int32_t expected;
    int commandWrites;
    int imageReads;
  };
  const Case cases[] = {
      {"null destination", [](auto&, int&) {}, true, 8, RC_BAD_ARGUMENT, 0, 0},
      {"length 0", [](auto&, int&) {}, false, 0, RC_BAD_ARGUMENT, 0, 0},
      {"negative length", [](auto&, int&) {}, false, -5, RC_BAD_ARGUMENT, 0, 0},
      {"lock not obtained",
       [](kavtest::FakePlatform& p, int&) { p.DeviceLock().scripted.push_back(kav::LockWait::Failed); }, false, 8,
       RC_FAILED, 0, 0},
      {"lock abandoned",
       [](kavtest::FakePlatform& p, int&) { p.DeviceLock().scripted.push_back(kav::LockWait::Abandoned); }, false, 8,
       RC_FAILED, 0, 0},
      {"command declined", [](auto&, int&) { Fake().QueueAck(0); }, false, 8, RC_FAILED, 1, 0},
      {"no acknowledge", [](auto&, int&) {}, false, 8, RC_NO_ACK, 1, 0},
      {"command not written",
       [](auto&, int&) {
         for (int i = 0; i < 5; ++i) Fake().QueueWrite(11);
       },
       false, 8, RC_SEND_FAILED, 5, 0},
      {"no write entry", [](auto&, int&) { kav::State().transport.writeData.store(nullptr); }, false, 8,
       RC_NO_TRANSPORT, 0, 0},
      {"no read entry", [](auto&, int&) { kav::State().transport.readData.store(nullptr); }, false, 8,
       RC_NO_TRANSPORT, 1, 0},
      {"single read short",
       [](auto&, int& shortRead) {
         Fake().QueueAck(1);
         shortRead = 0;
       },
       false, 8, RC_READ_FAILED, 1, 1},
      {"second of three pieces short",
       [](auto&, int& shortRead) {
         Fake().QueueAck(1);
         shortRead = 1;
       },
       false, 150000, RC_READ_FAILED, 1, 2},
      {"image read reports more than asked",
       [](auto&, int&) {
         Fake().QueueAck(1);
         Fake().QueueRead({}, 513);
       },
       false, 8, RC_READ_FAILED, 1, 1},
  };
  for (bool plain : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(plain ? "PL: " : "first: ") + c.name);
      Fake().Reset();
      kav::State().transport.readData.store(&kavtest::FakeTransport::ReadData);
      kav::State().transport.writeData.store(&kavtest::FakeTransport::WriteData);
      shortRead_ = -1;
      InstallStream();
      LoadRecord(1, 0, 0x0100, 0);
      c.arrange(platform_, shortRead_);
      Bytes dst(static_cast<std::size_t>(std::max(c.length, 8)), kUntouched);
      std::uint8_t* target = c.nullDestination ? nullptr : dst.data();
      const std::int32_t rc = plain ? Kavro_RecPLImageFromDevice(target, c.length, 0)
                                    : Kavro_RecImageFromDevice(target, c.length, 0);
      EXPECT_EQ(rc, c.expected);
      ExpectAtRest();
      EXPECT_EQ(dst, Bytes(dst.size(), kUntouched));
      int writes = 0;
      for (const Call& w : Fake().CallsOf(CallKind::Write)) writes += w.pipe == PIPE_COMMAND_OUT;
      EXPECT_EQ(writes, c.commandWrites);
      EXPECT_EQ(static_cast<int>(ImageReads().size()), c.imageReads);
      if (c.commandWrites == 0) {
        EXPECT_EQ(Fake().Calls().size(), 0u);
      }
    }
  }
}

// A refused lock sends nothing and leaves the flag as it was, even when
// it is set.
TEST_F(ImageTest, LockNotObtainedLeavesTheFlagAlone) {
  platform_.shared.imageBusy = 1;
  platform_.DeviceLock().scripted.push_back(kav::LockWait::Failed);
  Bytes dst(8, kUntouched);
  EXPECT_EQ(Kavro_RecPLImageFromDevice(dst.data(), 8, 0), RC_FAILED);
  EXPECT_EQ(platform_.shared.imageBusy, 1u);
  EXPECT_TRUE(Fake().Calls().empty());
  EXPECT_EQ(OwnerLock().waits, 0);
  EXPECT_EQ(dst, Bytes(8, kUntouched));
}

// The command goes out under the device lock with the flag still clear;
// the image is read without the device lock, with the flag set and the
// owner lock held by the reading thread.
TEST_F(ImageTest, CommandUnderTheLockReadsWithoutIt) {
  LoadRecord(1, 2, 0x0120, 0);
  Fake().QueueAck(1);
  struct Seen {
    CallKind kind;
    std::int32_t pipe;
    int deviceHolds;
    int ownerHolds;
    std::uint32_t flag;
  };
  std::vector<Seen> seen;
  Fake().SetOnCall([&](const Call& c) {
    if (c.kind != CallKind::Read && c.kind != CallKind::Write) return;
    seen.push_back({c.kind, c.pipe, platform_.DeviceLock().HoldsOfThisThread(), OwnerLock().HoldsOfThisThread(),
                    std::atomic_ref<std::uint32_t>(platform_.shared.imageBusy).load()});
  });
  Bytes dst(70000, kUntouched);
  ASSERT_EQ(Kavro_RecImageFromDevice(dst.data(), 70000, 0), RC_SUCCESS);
  ASSERT_EQ(seen.size(), 4u);  // command, acknowledge, two pieces
  EXPECT_EQ(seen[0].kind, CallKind::Write);
  EXPECT_EQ(seen[0].pipe, PIPE_COMMAND_OUT);
  for (int i : {0, 1}) {
    EXPECT_EQ(seen[i].deviceHolds, 1) << i;
    EXPECT_EQ(seen[i].ownerHolds, 0) << i;
    EXPECT_EQ(seen[i].flag, 0u) << i;
  }
  for (int i : {2, 3}) {
    EXPECT_EQ(seen[i].pipe, PIPE_IMAGE_IN) << i;
    EXPECT_EQ(seen[i].deviceHolds, 0) << i;
    EXPECT_EQ(seen[i].ownerHolds, 1) << i;
    EXPECT_EQ(seen[i].flag, 1u) << i;
  }
  ExpectAtRest();
}

// Without a device record the first mode still runs the whole exchange,
// with the narrow command and pieces, but has no layout to deliver by.
TEST_F(ImageTest, FirstModeWithoutARecordReadsButDeliversNothing) {
  Fake().QueueAck(1);
  Bytes dst(70000, kUntouched);
  EXPECT_EQ(Kavro_RecImageFromDevice(dst.data(), 70000, 1), RC_SUCCESS);
  const auto sent = CommandsSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, 0x0203);
  EXPECT_EQ(sent[0].length, 70144u);
  EXPECT_EQ(ImageReads(), (std::vector<std::int32_t>{61440, 8704}));
  EXPECT_EQ(dst, Bytes(dst.size(), kUntouched));
  ExpectAtRest();
}

// A record with a zero tag but a device type is still "no record".
TEST_F(ImageTest, FirstModeWithZeroTagDeliversNothing) {
  LoadRecord(0, 6, 0x0120, 0x1020);
  Fake().QueueAck(1);
  Bytes dst(8, kUntouched);
  EXPECT_EQ(Kavro_RecImageFromDevice(dst.data(), 8, 0), RC_SUCCESS);
  EXPECT_EQ(CommandsSent().at(0).command, 0x0213);
  EXPECT_EQ(dst, Bytes(8, kUntouched));
}

// The PL mode copies the first bytes as sent, whatever the record holds
// and whatever the third argument is.
TEST_F(ImageTest, PlModeIgnoresDeviceTypeTagAndThirdArgument) {
  struct Case {
    std::uint16_t recordTag;
    std::uint8_t deviceType;
    std::int32_t third;
  };
  for (const Case& c : {Case{0, 6, 0}, Case{1, 6, 1}, Case{1, 0, -1}, Case{0, 0, 0x100}}) {
    SCOPED_TRACE(testing::Message() << c.recordTag << " " << int{c.deviceType} << " " << c.third);
    Fake().Reset();
    head_ = kavtest::Hex("10 11 12 13 14 15 16 17");
    InstallStream();
    LoadRecord(c.recordTag, c.deviceType, 0x0120, 0);
    Fake().QueueAck(1);
    Bytes dst(10, kUntouched);
    EXPECT_EQ(Kavro_RecPLImageFromDevice(dst.data(), 8, c.third), RC_SUCCESS);
    EXPECT_EQ(kavtest::ToHex(dst), "10 11 12 13 14 15 16 17 CC CC");
    EXPECT_EQ(CommandsSent().at(0).command, 0x0203);
    EXPECT_EQ(CommandsSent().at(0).length, 512u);
  }
}

TEST_F(ImageTest, OneByteImageTakesReceivedByteTwo) {
  for (std::int32_t invert : {0, 1}) {
    Fake().Reset();
    head_ = kavtest::Hex("10 11 12 13");
    InstallStream();
    LoadRecord(1, 0, 0x0120, 0);
    Fake().QueueAck(1);
    Bytes dst(2, kUntouched);
    EXPECT_EQ(Kavro_RecImageFromDevice(dst.data(), 1, invert), RC_SUCCESS);
    EXPECT_EQ(dst[0], invert ? 0xED : 0x12);
    EXPECT_EQ(dst[1], kUntouched);
  }
}

// A transfer that the transport could not count is refused before anything
// is allocated, locked or sent.
TEST_F(ImageTest, OversizeImagesAreRefusedUpFront) {
  struct Case {
    bool plain;
    std::uint8_t deviceType;
    std::int32_t length;
  };
  std::uint8_t dst[1] = {kUntouched};
  for (const Case& c : {Case{true, 0, INT32_MAX}, Case{true, 6, 2147483137}, Case{false, 0, 2147483137},
                        Case{false, 6, 2147472577}, Case{false, 6, INT32_MAX}}) {
    SCOPED_TRACE(testing::Message() << c.plain << " " << int{c.deviceType} << " " << c.length);
    Fake().Reset();
    LoadRecord(1, c.deviceType, 0x0120, 0);
    const int waits = platform_.DeviceLock().waits;
    const std::int32_t rc = c.plain ? Kavro_RecPLImageFromDevice(dst, c.length, 0)
                                    : Kavro_RecImageFromDevice(dst, c.length, 0);
    EXPECT_EQ(rc, RC_BAD_ARGUMENT);
    EXPECT_EQ(platform_.DeviceLock().waits, waits);
    EXPECT_TRUE(Fake().Calls().empty());
    EXPECT_EQ(dst[0], kUntouched);
  }
}

// The edge of what fits, on the plan itself (serving it would take 2 GB).
TEST(ImagePlan, LargestTransferThatFits) {
  const auto narrow = kav::ModelSwitches{1, 0x0120, 0, 0};
  const auto wide = kav::ModelSwitches{1, 0x0120, 0, 6};
  struct Case {
    kav::ImageMode mode;
    kav::ModelSwitches device;
    std::int32_t length;
    std::int64_t transfer;
    bool fits;
  };
  for (const Case& c : {Case{kav::ImageMode::Plain, wide, 2147483136, 2147483136, true},
                        Case{kav::ImageMode::Plain, narrow, 2147483137, 2147483648, false},
                        Case{kav::ImageMode::First, narrow, 2147483136, 2147483136, true},
                        Case{kav::ImageMode::First, wide, 2147472576, 2147483136, true},
                        Case{kav::ImageMode::First, wide, 2147472577, 2147483648, false},
                        Case{kav::ImageMode::First, wide, INT32_MAX, 2147494400, false}}) {
    SCOPED_TRACE(c.length);
    const kav::ImagePlan plan = kav::PlanImage(c.mode, c.device, c.length, false);
    EXPECT_EQ(plan.transferSize, c.transfer);
    EXPECT_EQ(plan.transferSize <= kav::kMaxTransferSize, c.fits);
  }
}

}  // namespace
