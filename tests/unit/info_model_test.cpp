// Kavro_GetModelVersion over the scripted transport: which command, frames
// and stamp each combination of its arguments makes, and what a failing
// step leaves in the caller's buffers.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "library_fixture.h"

namespace kavtest {
namespace {

constexpr std::size_t kRecordSize = 130;

// A device record whose every byte is distinct from the stamp.
Bytes DeviceRecord() {
  Bytes r(kRecordSize);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(0x80 + i);
  return r;
}

Bytes Stamped(Bytes record, const char* text) {
  for (int i = 0; i < 4; ++i) record[114 + i] = static_cast<std::uint8_t>(text[i]);
  return record;
}

class InfoModel : public LibraryTest {
 protected:
  void Arrange() override { platform_.SetOwnVersion("2, 0, 0, 0"); }

  // Command field values of the single command packet sent.
  void ExpectCommand(std::uint16_t parameter, std::uint32_t length) {
    const auto writes = Fake().CallsOf(CallKind::Write);
    ASSERT_EQ(1u, writes.size());
    const Bytes& p = writes[0].bytes;
    EXPECT_EQ(0x0401, p[2] | p[3] << 8);
    EXPECT_EQ(length, static_cast<std::uint32_t>(p[4] | p[5] << 8 | p[6] << 16 | p[7] << 24));
    EXPECT_EQ(parameter, p[8] | p[9] << 8);
  }
  // The counts asked for by the frame reads (the reads on the data pipe).
  static std::vector<std::int32_t> FrameReads() {
    std::vector<std::int32_t> counts;
    for (const Call& c : Fake().CallsOf(CallKind::Read))
      if (c.pipe == PIPE_DATA_IN) counts.push_back(c.count);
    return counts;
  }
};

TEST_F(InfoModel, TwoNullBuffersAreRefusedWhateverTheLength) {
  for (std::int32_t extraLength : {0, 16, -5, INT_MAX}) {
    EXPECT_EQ(RC_BAD_ARGUMENT, Kavro_GetModelVersion(nullptr, nullptr, extraLength));
  }
  EXPECT_TRUE(Fake().Calls().empty());
  EXPECT_EQ(0, platform_.DeviceLock().waits);
}

TEST_F(InfoModel, RecordOnlyIgnoresTheExtraLengthAndIsStamped) {
  Fake().QueueAck(1);
  Fake().QueueInFrame(DeviceRecord());
  Bytes info(kRecordSize, 0);
  EXPECT_EQ(RC_SUCCESS, Kavro_GetModelVersion(info.data(), nullptr, 16));
  ExpectCommand(0, 130);
  EXPECT_EQ(std::vector<std::int32_t>{134}, FrameReads());
  EXPECT_EQ(Stamped(DeviceRecord(), "0200"), info);
  EXPECT_EQ(0, platform_.DeviceLock().Holds());
}

TEST_F(InfoModel, RecordAndExtraComeInThatOrder) {
  const Bytes extraBlock = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Fake().QueueAck(1);
  Fake().QueueInFrame(DeviceRecord());
  Fake().QueueInFrame(extraBlock);
  Bytes info(kRecordSize, 0), extra(16, 0);
  EXPECT_EQ(RC_SUCCESS, Kavro_GetModelVersion(info.data(), extra.data(), 16));
  ExpectCommand(16, 130);
  EXPECT_EQ((std::vector<std::int32_t>{134, 20}), FrameReads());
  EXPECT_EQ("0200", std::string(info.begin() + 114, info.begin() + 118));
  EXPECT_EQ(Stamped(DeviceRecord(), "0200"), info);
  EXPECT_EQ(extraBlock, extra);
}

TEST_F(InfoModel, ExtraOnlyIsNeverStamped) {
  Bytes block(16, 0x30);
  Fake().QueueAck(1);
  Fake().QueueInFrame(block);
  Bytes extra(16, 0);
  EXPECT_EQ(RC_SUCCESS, Kavro_GetModelVersion(nullptr, extra.data(), 16));
  ExpectCommand(16, 0);
  EXPECT_EQ(std::vector<std::int32_t>{20}, FrameReads());
  EXPECT_EQ(block, extra);
}

// With extra given and no positive length, no frame follows the command and
// the acknowledge decides; the parameter carries the length's low 16 bits.
struct NoFrameCase {
  std::int32_t extraLength;
  std::uint16_t parameter;
};

class InfoModelNoFrame : public InfoModel, public ::testing::WithParamInterface<NoFrameCase> {};

TEST_P(InfoModelNoFrame, AcknowledgeIsTheResult) {
  const NoFrameCase& c = GetParam();
  Bytes extra(4, 0xEE);
  Fake().QueueAck(1);
  EXPECT_EQ(RC_SUCCESS, Kavro_GetModelVersion(nullptr, extra.data(), c.extraLength));
  ExpectCommand(c.parameter, 0);
  EXPECT_TRUE(FrameReads().empty());
  Fake().Reset();
  Fake().QueueAck(0);
  EXPECT_EQ(RC_FAILED, Kavro_GetModelVersion(nullptr, extra.data(), c.extraLength));
  EXPECT_EQ(Bytes(4, 0xEE), extra);
}

INSTANTIATE_TEST_SUITE_P(Lengths, InfoModelNoFrame,
                         ::testing::Values(NoFrameCase{0, 0}, NoFrameCase{-5, 0xFFFB}, NoFrameCase{-1, 0xFFFF},
                                           NoFrameCase{INT_MIN, 0}));

TEST_F(InfoModel, RecordWithNoExtraLengthReadsOneFrame) {
  Fake().QueueAck(1);
  Fake().QueueInFrame(DeviceRecord());
  Bytes info(kRecordSize, 0), extra(4, 0xEE);
  EXPECT_EQ(RC_SUCCESS, Kavro_GetModelVersion(info.data(), extra.data(), -5));
  ExpectCommand(0xFFFB, 130);
  EXPECT_EQ(std::vector<std::int32_t>{134}, FrameReads());
  EXPECT_EQ(Stamped(DeviceRecord(), "0200"), info);
  EXPECT_EQ(Bytes(4, 0xEE), extra);
}

TEST_F(InfoModel, ExtraLengthAbove65535TravelsAsItsLowBitsButIsReadWhole) {
  const std::int32_t length = 0x10010;
  Bytes block(length);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
  Fake().QueueAck(1);
  Fake().QueueInFrame(block);
  Bytes extra(length, 0);
  EXPECT_EQ(RC_SUCCESS, Kavro_GetModelVersion(nullptr, extra.data(), length));
  ExpectCommand(0x0010, 0);
  EXPECT_EQ(std::vector<std::int32_t>{length + 4}, FrameReads());
  EXPECT_EQ(block, extra);
}

TEST_F(InfoModel, FailedRecordFrameLeavesBothBuffersAndReadsNoMore) {
  Fake().QueueAck(1);
  Bytes bad = InFrameBytes(DeviceRecord());
  bad.back() ^= 0x01;
  Fake().QueueRead(bad);
  Fake().QueueInFrame(Bytes(16, 1));
  Bytes info(kRecordSize, 0xEE), extra(16, 0xEE);
  EXPECT_EQ(RC_READ_FAILED, Kavro_GetModelVersion(info.data(), extra.data(), 16));
  EXPECT_EQ(std::vector<std::int32_t>{134}, FrameReads());
  EXPECT_EQ(Bytes(kRecordSize, 0xEE), info);
  EXPECT_EQ(Bytes(16, 0xEE), extra);
  EXPECT_EQ(0, platform_.DeviceLock().Holds());
}

TEST_F(InfoModel, FailedExtraFrameLeavesTheRecordUnstamped) {
  Fake().QueueAck(1);
  Fake().QueueInFrame(DeviceRecord());
  Fake().QueueRead(Bytes(20, 0), 3);
  Bytes info(kRecordSize, 0xEE), extra(16, 0xEE);
  EXPECT_EQ(RC_READ_FAILED, Kavro_GetModelVersion(info.data(), extra.data(), 16));
  EXPECT_EQ(DeviceRecord(), info);
  EXPECT_EQ(Bytes(16, 0xEE), extra);
}

TEST_F(InfoModel, CommandAndLockFailuresReadNoFrame) {
  Bytes info(kRecordSize, 0xEE);
  Fake().QueueAck(0);
  EXPECT_EQ(RC_FAILED, Kavro_GetModelVersion(info.data(), nullptr, 0));
  Fake().QueueRead(Bytes(12, 0), 5);
  EXPECT_EQ(RC_NO_ACK, Kavro_GetModelVersion(info.data(), nullptr, 0));
  const auto before = Fake().Calls().size();
  platform_.DeviceLock().scripted.push_back(kav::LockWait::Failed);
  EXPECT_EQ(RC_FAILED, Kavro_GetModelVersion(info.data(), nullptr, 0));
  EXPECT_EQ(before, Fake().Calls().size());
  EXPECT_TRUE(FrameReads().empty());
  EXPECT_EQ(Bytes(kRecordSize, 0xEE), info);
  EXPECT_EQ(0, platform_.DeviceLock().Holds());
}

// The text comes from the running image, which cannot change while the
// process runs: it is made once, by the first read that stamps, and before
// the device lock is taken, so that no other process waits on it.
TEST_F(InfoModel, VersionTextIsMadeOncePerProcessOutsideTheDeviceLock) {
  Bytes extra(16);
  Fake().QueueAck(1);
  Fake().QueueInFrame(Bytes(16, 0x11));
  EXPECT_EQ(RC_SUCCESS, Kavro_GetModelVersion(nullptr, extra.data(), 16));
  EXPECT_EQ(0, platform_.versionRecordReads);  // nothing to stamp, nothing made

  for (int read = 0; read < 3; ++read) {
    // A record the image no longer has after the first read: the text made
    // then is what every later read stamps.
    if (read == 1) platform_.SetOwnVersion("3, 1, 4, 1");
    Fake().QueueAck(1);
    Fake().QueueInFrame(DeviceRecord());
    Bytes info(kRecordSize, 0);
    EXPECT_EQ(RC_SUCCESS, Kavro_GetModelVersion(info.data(), nullptr, 0));
    EXPECT_EQ(Stamped(DeviceRecord(), "0200"), info) << read;
  }
  EXPECT_EQ(1, platform_.versionRecordReads);
  EXPECT_EQ(0, platform_.versionRecordReadsUnderDeviceLock);
}

// A process whose image cannot be found never stamps, and does not keep
// asking: the answer is the same every time.
TEST_F(InfoModel, UnknownImageIsAskedForOnce) {
  platform_.ownModuleKnown = false;
  for (int read = 0; read < 2; ++read) {
    Fake().QueueAck(1);
    Fake().QueueInFrame(DeviceRecord());
    Bytes info(kRecordSize, 0);
    EXPECT_EQ(RC_SUCCESS, Kavro_GetModelVersion(info.data(), nullptr, 0));
    EXPECT_EQ(DeviceRecord(), info);
  }
  EXPECT_EQ(1, platform_.versionRecordReads);
}

// What the stamp writes for each state of the library's own version record.
struct StampCase {
  const char* name;
  bool moduleKnown;
  const char* fileVersion;   // null: the image has no record
  std::uint32_t lengthOverride;  // 0: the true length
  const char* stamp;         // null: the device's bytes stay
};

class InfoStamp : public LibraryTest, public ::testing::WithParamInterface<StampCase> {
 protected:
  void Arrange() override {
    const StampCase& c = GetParam();
    platform_.ownModuleKnown = c.moduleKnown;
    if (c.fileVersion != nullptr) platform_.SetOwnVersion(c.fileVersion);
    if (c.lengthOverride != 0) {
      platform_.ownVersion->lengthOverride["\\StringFileInfo\\040904b0\\FileVersion"] = c.lengthOverride;
    }
  }
};

TEST_P(InfoStamp, NeverFailsTheRead) {
  const StampCase& c = GetParam();
  Fake().QueueAck(1);
  Fake().QueueInFrame(DeviceRecord());
  Bytes info(kRecordSize, 0);
  EXPECT_EQ(RC_SUCCESS, Kavro_GetModelVersion(info.data(), nullptr, 0));
  EXPECT_EQ(c.stamp ? Stamped(DeviceRecord(), c.stamp) : DeviceRecord(), info);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InfoStamp,
    ::testing::Values(StampCase{"OwnVersion", true, "2, 0, 0, 0", 0, "0200"},
                      StampCase{"FirstFourOfALongerText", true, "2, 0, 12, 0", 0, "0201"},
                      StampCase{"NoOwnImageKeepsTheDeviceBytes", false, "2, 0, 0, 0", 0, nullptr},
                      StampCase{"NoRecord", true, nullptr, 0, "0000"},
                      StampCase{"LengthMismatch", true, "2, 0, 0, 0", 10, "0000"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavtest
