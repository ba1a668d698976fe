// Kavro_InitKavro46 row by row: its result and what it leaves in the
// process's two caches after each outcome, the message when the transport
// is missing, the three separate holds of the device lock, and what other
// threads see of the record cache while it runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "library_fixture.h"
#include "process/model_record.h"

namespace kavtest {
namespace {

using kav::ModelRecord;
using kav::ModelSwitches;

// The device's record: a wide device past the recovery level, so that the
// gate opens once it is cached.
Bytes DeviceRecord() {
  Bytes r(kav::kModelInfoSize);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i + 1);
  r[0] = 0x01, r[1] = 0x00;    // recordTag
  r[22] = 6;                   // deviceType
  r[44] = 0x20, r[45] = 0x01;  // featureLevel 0x0120
  r[72] = 0x20, r[73] = 0x10;  // transferMode 0x1020
  return r;
}

Bytes StampedRecord() {
  Bytes r = DeviceRecord();
  r[114] = '0', r[115] = '2', r[116] = '0', r[117] = '0';
  return r;
}

const Bytes kSetup = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB};
// What an earlier initialisation left in the setup block.
const Bytes kEarlierSetup = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

Bytes CachedRecord() {
  const ModelRecord& r = kav::State().modelInfo.Bytes();
  return Bytes(r.begin(), r.end());
}
Bytes CachedSetup() { return Bytes(kav::State().setupBlock.begin(), kav::State().setupBlock.end()); }

class Init : public LibraryTest {
 protected:
  void Arrange() override { platform_.SetOwnVersion("2, 0, 0, 0"); }

  // The caches as an earlier initialisation of the process left them.
  void FillCachesAsBefore() {
    ModelRecord earlier{};
    earlier.fill(0x77);
    kav::State().modelInfo.Publish(earlier);
    std::copy(kEarlierSetup.begin(), kEarlierSetup.end(), kav::State().setupBlock.begin());
  }
  // Replies for a good record read and a good setup read.
  static void QueueRecord() {
    Fake().QueueAck(1);
    Fake().QueueInFrame(DeviceRecord());
  }
  static void QueueSetup() {
    Fake().QueueAck(1);
    Fake().QueueInFrame(kSetup);
  }
  // "S W1 R0 R2": the status read, then kind and pipe of each transport call.
  static std::string Trace() {
    std::string t;
    for (const Call& c : Fake().Calls()) {
      if (!t.empty()) t += ' ';
      switch (c.kind) {
        case CallKind::StatusRead: t += "S"; break;
        case CallKind::Write: t += "W" + std::to_string(c.pipe); break;
        case CallKind::Read: t += "R" + std::to_string(c.pipe); break;
        case CallKind::Vendor: t += "V"; break;
        case CallKind::Pause: t += "P"; break;
      }
    }
    return t;
  }
  // The command code of a command packet write; 0 for anything shorter.
  static std::uint16_t CommandOf(const Call& write) {
    if (write.bytes.size() < 4) return 0;
    return static_cast<std::uint16_t>(write.bytes[2] | write.bytes[3] << 8);
  }
};

TEST_F(Init, ReadsStatusRecordAndSetupUnderThreeSeparateHolds) {
  FillCachesAsBefore();
  int callsWithoutLock = 0;
  Fake().SetOnCall([&](const Call&) { callsWithoutLock += platform_.DeviceLock().HoldsOfThisThread() == 0; });
  QueueRecord();
  QueueSetup();

  EXPECT_EQ(RC_SUCCESS, Kavro_InitKavro46(12345));

  EXPECT_EQ("S W1 R0 R2 W1 R0 R2", Trace());
  const auto writes = Fake().CallsOf(CallKind::Write);
  ASSERT_EQ(2u, writes.size());
  // The record: command 0x0401, parameter 0, length 130.
  EXPECT_EQ("55 AA 01 04 82 00 00 00 00 00 82 05", ToHex(writes[0].bytes));
  // The setup block: command 0x0501, parameter 0, length 11.
  EXPECT_EQ("55 AA 01 05 0B 00 00 00 00 00 0B 06", ToHex(writes[1].bytes));
  EXPECT_EQ(StampedRecord(), CachedRecord());
  EXPECT_EQ(kSetup, CachedSetup());
  EXPECT_EQ(0, callsWithoutLock);
  EXPECT_EQ(3, platform_.DeviceLock().waits);
  EXPECT_EQ(3, platform_.DeviceLock().releases);
  EXPECT_EQ(0, platform_.DeviceLock().Holds());
  EXPECT_TRUE(platform_.errors.empty());
}

TEST_F(Init, SwitchesGoFromTheOldRecordToZeroToTheNewOneNeverAMix) {
  // An earlier record with the gate open and another device type.
  LoadRecord(9, 3, 0x0200, 0);
  const ModelSwitches earlier = kav::CurrentSwitches();
  std::vector<std::pair<CallKind, std::uint64_t>> seen;
  Fake().SetOnCall([&](const Call& c) { seen.emplace_back(c.kind, kav::CurrentSwitches().Pack()); });
  QueueRecord();
  QueueSetup();
  EXPECT_EQ(RC_SUCCESS, Kavro_InitKavro46(0));

  const Bytes device = DeviceRecord();
  ModelRecord record{};
  std::copy(device.begin(), device.end(), record.begin());
  const std::uint64_t fresh = ModelSwitches::Of(record).Pack();
  ASSERT_EQ(7u, seen.size());
  EXPECT_EQ(earlier.Pack(), seen[0].second);  // the status read
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(0u, seen[i].second) << i;  // the record read
  for (int i = 4; i <= 6; ++i) EXPECT_EQ(fresh, seen[i].second) << i;  // the setup read
  EXPECT_EQ(fresh, kav::CurrentSwitches().Pack());
}

TEST_F(Init, RecordReadRunsWithTheGateClosedAndTheSetupReadWithTheNewRecordsGate) {
  LoadRecord(1, 0, 0x0120, 0);  // an open gate from before
  // The record's command is never taken: with the gate closed that is one
  // series of five writes and no recovery request.
  for (int i = 0; i < 5; ++i) Fake().QueueWrite(0);
  EXPECT_EQ(RC_SUCCESS, Kavro_InitKavro46(0));
  EXPECT_EQ("S W1 W1 W1 W1 W1", Trace());

  // Now the record comes, and the setup command is never taken: the new
  // record's open gate makes three series with recovery.
  Fake().Reset();
  QueueRecord();
  Fake().QueueWrite(-1);  // the record's command
  for (int i = 0; i < 15; ++i) Fake().QueueWrite(0);
  EXPECT_EQ(RC_SUCCESS, Kavro_InitKavro46(0));
  EXPECT_EQ(1u + 15u, Fake().CallsOf(CallKind::Write).size());
  EXPECT_EQ(18u, Fake().CallsOf(CallKind::Vendor).size());  // 15 recoveries, 3 resets
  EXPECT_EQ(StampedRecord(), CachedRecord());
  EXPECT_EQ(Bytes(11, 0), CachedSetup());
}

// Initialisations of two threads take turns: the second waits for the
// whole of the first, not only for the device lock between its exchanges,
// so the two never clear and fill the caches under each other.
TEST_F(Init, ASecondThreadsInitialisationWaitsForTheWholeOfTheFirst) {
  QueueRecord();
  QueueSetup();
  QueueRecord();
  QueueSetup();
  std::atomic<bool> firstInside{false};
  std::atomic<int> waitsMeanwhile{-1};
  Fake().SetOnCall([&](const Call& c) {
    if (c.kind != CallKind::StatusRead || firstInside.exchange(true)) return;
    // The first initialisation holds the device lock for its status read.
    // A second one that is not held back by then comes as far as the wait
    // for the device lock; give it the time to.
    const int before = platform_.DeviceLock().Waits();
    for (int i = 0; i < 30 && platform_.DeviceLock().Waits() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    waitsMeanwhile = platform_.DeviceLock().Waits() - before;
  });

  std::int32_t first = 0, second = 0;
  std::thread a([&] { first = Kavro_InitKavro46(0); });
  while (!firstInside.load()) std::this_thread::yield();
  std::thread b([&] { second = Kavro_InitKavro46(0); });
  a.join();
  b.join();

  EXPECT_EQ(0, waitsMeanwhile.load()) << "the second initialisation began during the first";
  EXPECT_EQ(RC_SUCCESS, first);
  EXPECT_EQ(RC_SUCCESS, second);
  EXPECT_EQ("S W1 R0 R2 W1 R0 R2 S W1 R0 R2 W1 R0 R2", Trace());
  EXPECT_EQ(StampedRecord(), CachedRecord());
  EXPECT_EQ(kSetup, CachedSetup());
  EXPECT_EQ(6, platform_.DeviceLock().waits);
  EXPECT_EQ(0, platform_.DeviceLock().Holds());
}

// The rows of the outcome table that end before the record read.
struct StatusRow {
  const char* name;
  kav::LockWait lock;
  std::int32_t readResult;
  bool fillByte;
  std::uint8_t byte;
  std::int32_t expected;
  const char* trace;
};

class InitStatus : public Init, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(InitStatus, ClearsTheRecordCacheAndKeepsTheSetupBlock) {
  const StatusRow& r = GetParam();
  FillCachesAsBefore();
  platform_.DeviceLock().scripted.push_back(r.lock);
  Fake().QueueStatus(r.readResult, r.fillByte, r.byte);
  EXPECT_EQ(r.expected, Kavro_InitKavro46(0));
  EXPECT_EQ(r.trace, Trace());
  EXPECT_EQ(Bytes(kav::kModelInfoSize, 0), CachedRecord());
  EXPECT_EQ(0u, kav::CurrentSwitches().Pack());
  EXPECT_EQ(kEarlierSetup, CachedSetup());
  EXPECT_EQ(0, platform_.DeviceLock().Holds());
  EXPECT_TRUE(platform_.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InitStatus,
    ::testing::Values(
        StatusRow{"LockFailed", kav::LockWait::Failed, 0, true, 0x48, RC_FAILED, ""},
        StatusRow{"LockAbandoned", kav::LockWait::Abandoned, 0, true, 0x48, RC_FAILED, ""},
        StatusRow{"StatusReadFailed", kav::LockWait::Owned, 1, true, 0x48, RC_STATUS_READ_FAILED, "S"},
        StatusRow{"StatusReadFailedNegative", kav::LockWait::Owned, -1, false, 0, RC_STATUS_READ_FAILED, "S"},
        StatusRow{"LowerCaseH", kav::LockWait::Owned, 0, true, 0x68, RC_BAD_STATUS, "S"},
        StatusRow{"ZeroByte", kav::LockWait::Owned, 0, true, 0x00, RC_BAD_STATUS, "S"},
        StatusRow{"ByteNotFilled", kav::LockWait::Owned, 0, false, 0, RC_BAD_STATUS, "S"}),
    [](const auto& info) { return std::string(info.param.name); });

// A good status and a failed record read, at each of its steps: the record
// cache stays all zero (the earlier record is lost), the setup block keeps
// the earlier bytes, and the result is still RC_SUCCESS.
struct StepFailure {
  const char* name;
  int step;  // 0 lock, 1 command declined, 2 bad frame
};

class InitRecordFails : public Init, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(InitRecordFails, LosesTheEarlierRecordButNotTheSetupBlock) {
  FillCachesAsBefore();
  switch (GetParam().step) {
    case 0:
      platform_.DeviceLock().scripted = {kav::LockWait::Owned, kav::LockWait::Failed};
      break;
    case 1:
      Fake().QueueAck(0);
      break;
    case 2: {
      Fake().QueueAck(1);
      Bytes bad = InFrameBytes(DeviceRecord());
      bad[bad.size() - 2] ^= 0x80;
      Fake().QueueRead(bad);
      break;
    }
  }
  EXPECT_EQ(RC_SUCCESS, Kavro_InitKavro46(0));
  EXPECT_EQ(Bytes(kav::kModelInfoSize, 0), CachedRecord());
  EXPECT_EQ(0u, kav::CurrentSwitches().Pack());
  EXPECT_EQ(kEarlierSetup, CachedSetup());
  for (const Call& w : Fake().CallsOf(CallKind::Write)) EXPECT_EQ(0x0401, CommandOf(w));
  EXPECT_EQ(0, platform_.DeviceLock().Holds());
}

INSTANTIATE_TEST_SUITE_P(Steps, InitRecordFails,
                         ::testing::Values(StepFailure{"Lock", 0}, StepFailure{"Command", 1},
                                           StepFailure{"Frame", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

class InitSetupFails : public Init, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(InitSetupFails, KeepsTheRecordAndZeroesTheSetupBlock) {
  FillCachesAsBefore();
  QueueRecord();
  switch (GetParam().step) {
    case 0:
      platform_.DeviceLock().scripted = {kav::LockWait::Owned, kav::LockWait::Owned, kav::LockWait::Failed};
      break;
    case 1:
      Fake().QueueAck(0);
      break;
    case 2:
      Fake().QueueAck(1);
      Fake().QueueRead(InFrameBytes(kSetup), 14);
      break;
  }
  EXPECT_EQ(RC_SUCCESS, Kavro_InitKavro46(0));
  EXPECT_EQ(StampedRecord(), CachedRecord());
  EXPECT_EQ(Bytes(11, 0), CachedSetup());
  EXPECT_EQ(0, platform_.DeviceLock().Holds());
}

INSTANTIATE_TEST_SUITE_P(Steps, InitSetupFails,
                         ::testing::Values(StepFailure{"Lock", 0}, StepFailure{"Command", 1},
                                           StepFailure{"Frame", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Init, RecordIsStampedWithZerosWhenTheLibraryHasNoVersion) {
  platform_.ownVersion.reset();
  QueueRecord();
  QueueSetup();
  EXPECT_EQ(RC_SUCCESS, Kavro_InitKavro46(0));
  Bytes expected = DeviceRecord();
  for (int i = 114; i < 118; ++i) expected[i] = '0';
  EXPECT_EQ(expected, CachedRecord());
}

// ---- The transport library is missing -----------------------------------

class InitWithoutTransport : public Init {
 protected:
  void Arrange() override {
    Init::Arrange();
    platform_.transportPresent = false;
  }
};

TEST_F(InitWithoutTransport, ShowsTheMessageAndChangesNothingThenBindsOnceThere) {
  ASSERT_TRUE(report_.ok);
  FillCachesAsBefore();
  const Bytes before = CachedRecord();

  EXPECT_EQ(RC_NO_TRANSPORT, Kavro_InitKavro46(0));
  ASSERT_EQ(1u, platform_.errors.size());
  EXPECT_EQ("Error", platform_.errors[0].first);
  EXPECT_EQ(std::string(platform_.TransportFileName()) + " not found !!!", platform_.errors[0].second);
  EXPECT_EQ(before, CachedRecord());
  EXPECT_EQ(kEarlierSetup, CachedSetup());
  EXPECT_EQ(0, platform_.DeviceLock().waits);
  EXPECT_EQ("", Trace());

  // The file has appeared: the next call binds it and goes on.
  platform_.transportPresent = true;
  QueueRecord();
  QueueSetup();
  EXPECT_EQ(RC_SUCCESS, Kavro_InitKavro46(0));
  EXPECT_EQ(1, platform_.loads);
  EXPECT_EQ(1u, platform_.errors.size());
  EXPECT_EQ(StampedRecord(), CachedRecord());
  EXPECT_EQ(kSetup, CachedSetup());
}

TEST_F(InitWithoutTransport, TransportWithoutItsStatusEntryIsRefusedWithoutTouchingIt) {
  FillCachesAsBefore();
  const Bytes before = CachedRecord();
  platform_.transportPresent = true;
  platform_.missingSymbols = {"Ex_Vender_Read"};
  // The binding finds the file but not every entry: reported as not found.
  EXPECT_EQ(RC_NO_TRANSPORT, Kavro_InitKavro46(0));
  EXPECT_EQ(1u, platform_.errors.size());
  // The module stays; the next call binds nothing and shows nothing.
  EXPECT_EQ(RC_NO_TRANSPORT, Kavro_InitKavro46(0));
  EXPECT_EQ(1u, platform_.errors.size());
  EXPECT_EQ(1, platform_.loads);
  EXPECT_EQ(before, CachedRecord());
  EXPECT_EQ(kEarlierSetup, CachedSetup());
  EXPECT_EQ(0, platform_.DeviceLock().waits);
  EXPECT_EQ("", Trace());
}

}  // namespace
}  // namespace kavtest
