// The device controls through the scripted fake transport: what goes on the
// wire, what the caller gets back, and that no lock stays held.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kav4600u.h"
#include "kavusb20.h"
#include "library_fixture.h"

namespace {

using kavtest::Bytes;
using kavtest::Call;
using kavtest::CallKind;
using kavtest::CommandsSent;
using kavtest::Fake;


// Acknowledge and result arrive on the same status pipe, so 2 reads there mean a complete exchange
// and 1 means that it stopped at the acknowledge. The comparison adds 0 or 1 per call.
int ReadsOn(std::int32_t pipe) {
  int n = 0;
  for (const Call& c : Fake().CallsOf(CallKind::Read)) n += c.pipe == pipe;
  return n;
}

class ControlTest : public kavtest::LibraryTest {
 protected:
  // Called after failures as well as successes, because a control that returned early with the
  // device lock held would block the next user.
  void ExpectNothingHeld() { EXPECT_EQ(platform_.DeviceLock().Holds(), 0); }
};

// The four controls that hand the widened result value to an out pointer.
struct ValueControlCase {
  std::string name;
  // Binds any further arguments, so that all four controls can be driven through the same
  // signature.
  std::function<std::int32_t(std::uint32_t*)> call;
  // Command and parameter are the 16-bit values expected on the wire, after the caller's wider
  // argument has been cut down.
  std::uint16_t command;
  std::uint16_t parameter;
};

// Two rows pass arguments wider than the field: 0x12345 must arrive as 0x2345, and -1 as 0xFFFF.
std::vector<ValueControlCase> ValueControls() {
  return {
      {"SetWatchdog", [](std::uint32_t* out) { return Kavro_SetWatchdog(0x12345, out); }, 0x0301, 0x2345},
      {"CheckKey", [](std::uint32_t* out) { return Kavro_CheckKey(out); }, 0x0204, 0},
      {"ControlLED", [](std::uint32_t* out) { return Kavro_ControlLED_OnOff(-1, out); }, 0x0801, 0xFFFF},
      {"GetPLImageSize", [](std::uint32_t* out) { return Kavro_GetPLImageSize(out); }, 0x0205, 0},
  };
}

TEST_F(ControlTest, ValueControlsSendTheirCommandAndStoreTheWidenedValue) {
  for (const ValueControlCase& c : ValueControls()) {
    SCOPED_TRACE(c.name);
    // Each round starts from an empty queue and call list; otherwise leftovers of the previous
    // control would be counted for this one.
    Fake().Reset();
    Fake().QueueAck(1);
    Fake().QueueResult(1, 0xBEEF);
    // All bits are set beforehand, so reading back 0x0000BEEF proves that the whole 32-bit value
    // was written and not just its low half.
    std::uint32_t out = 0xFFFFFFFF;
    EXPECT_EQ(c.call(&out), RC_SUCCESS);
    EXPECT_EQ(out, 0xBEEFu);
    const auto sent = CommandsSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, c.command);
    EXPECT_EQ(sent[0].parameter, c.parameter);
    EXPECT_EQ(sent[0].length, 0u);
    EXPECT_EQ(ReadsOn(PIPE_STATUS_IN), 2);
    ExpectNothingHeld();
  }
}

TEST_F(ControlTest, ValueControlsAcceptANullOutPointer) {
  for (const ValueControlCase& c : ValueControls()) {
    SCOPED_TRACE(c.name);
    Fake().Reset();
    Fake().QueueAck(1);
    Fake().QueueResult(1, 7);
    EXPECT_EQ(c.call(nullptr), RC_SUCCESS);
    // Both packets are still read: a null pointer drops the value but does not shorten the
    // exchange, so no result is left behind for the next command.
    EXPECT_EQ(ReadsOn(PIPE_STATUS_IN), 2);
  }
}

// How a control's exchange can go wrong, and what the caller then sees.
struct FailureCase {
  std::string name;
  // Takes the platform because the lock cases script the device lock, while the others only queue
  // transport answers.
  std::function<void(kavtest::FakePlatform&)> arrange;
  std::int32_t expected;
  // The two counts fix the stage at which the exchange stops: 0 and 0 before sending, 1 and 1 at
  // the acknowledge, 1 and 2 at the result.
  int commandsSent;
  int statusReads;
};

// Only result code 1 is success for a control, so codes 0 and 2 both give RC_FAILED. An abandoned
// lock is treated like one not obtained: nothing is sent.
std::vector<FailureCase> Failures() {
  return {
      {"result code 0", [](auto&) { Fake().QueueAck(1); Fake().QueueResult(0, 5); }, RC_FAILED, 1, 2},
      {"result code 2", [](auto&) { Fake().QueueAck(1); Fake().QueueResult(2, 5); }, RC_FAILED, 1, 2},
      {"command declined", [](auto&) { Fake().QueueAck(0); }, RC_FAILED, 1, 1},
      {"no acknowledge", [](auto&) {}, RC_NO_ACK, 1, 1},
      {"no result", [](auto&) { Fake().QueueAck(1); }, RC_NO_RESULT, 1, 2},
      {"result with a bad sum",
       [](auto&) {
         Fake().QueueAck(1);
         Bytes bad = kavtest::ResultBytes(1, 5);
         // Byte 6 is the low byte of the sum. Flipping one bit there leaves code 1 and value 5
         // intact, so only the sum check can reject the packet.
         bad[6] ^= 0x01;
         Fake().QueueRead(bad);
       },
       RC_NO_RESULT, 1, 2},
      {"lock not obtained", [](auto& p) { p.DeviceLock().scripted.push_back(kav::LockWait::Failed); }, RC_FAILED,
       0, 0},
      {"lock abandoned", [](auto& p) { p.DeviceLock().scripted.push_back(kav::LockWait::Abandoned); }, RC_FAILED,
       0, 0},
  };
}

// Runs all 32 pairs of four controls and eight failures, so a control that handled one stage
// differently from the rest would show up by name.
TEST_F(ControlTest, FailuresLeaveTheOutValueUntouched) {
  for (const ValueControlCase& c : ValueControls()) {
    for (const FailureCase& f : Failures()) {
      SCOPED_TRACE(c.name + ": " + f.name);
      Fake().Reset();
      f.arrange(platform_);
      std::uint32_t out = 0xA5A5A5A5;
      EXPECT_EQ(c.call(&out), f.expected);
      EXPECT_EQ(out, 0xA5A5A5A5u);
      EXPECT_EQ(static_cast<int>(CommandsSent().size()), f.commandsSent);
      EXPECT_EQ(ReadsOn(PIPE_STATUS_IN), f.statusReads);
      ExpectNothingHeld();
    }
  }
}

// Unlike a failed exchange, a missing write entry has its own code, RC_NO_TRANSPORT, which the
// control passes on unchanged.
TEST_F(ControlTest, NoTransportWriteEntryIsReported) {
  kav::State().transport.writeData.store(nullptr);
  std::uint32_t out = 3;
  EXPECT_EQ(Kavro_CheckKey(&out), RC_NO_TRANSPORT);
  EXPECT_EQ(out, 3u);
  ExpectNothingHeld();
}

// deviceType 6 reads 16 bits with its own command; every other type reads
// one byte and leaves the next one alone.
TEST_F(ControlTest, IicReadFollowsTheDeviceType) {
  struct Case {
    std::uint8_t deviceType;
    std::uint16_t command;
    Bytes expected;
  };
  for (const Case& c : {Case{6, 0x0211, {0x34, 0x12, 0xEE}}, Case{0, 0x0201, {0x34, 0xEE, 0xEE}},
                        Case{2, 0x0201, {0x34, 0xEE, 0xEE}}}) {
    SCOPED_TRACE(int{c.deviceType});
    Fake().Reset();
    LoadRecord(1, c.deviceType, 0x0120, 0);
    Fake().QueueAck(1);
    Fake().QueueResult(1, 0x1234);
    // The EE filler shows how many bytes were stored. For value 0x1234, type 6 writes 34 12, low
    // byte first, and the other types only 34. A caller's buffer therefore needs two bytes for
    // type 6.
    Bytes out(3, 0xEE);
    // The address is cut to 16 bits: 0x10077 goes out as parameter 0x0077.
    EXPECT_EQ(Kavro_GetIICData(0x10077, out.data()), RC_SUCCESS);
    EXPECT_EQ(out, c.expected);
    const auto sent = CommandsSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, c.command);
    EXPECT_EQ(sent[0].parameter, 0x0077);
    ExpectNothingHeld();
  }
}

TEST_F(ControlTest, IicReadFailureWritesNothing) {
  LoadRecord(1, 6, 0x0120, 0);
  Fake().QueueAck(1);
  Bytes bad = kavtest::ResultBytes(1, 0x1234);
  // Byte 7 is the high byte of the sum. Type 6 is used because it would store two bytes, and
  // neither may change.
  bad[7] ^= 0x80;
  Fake().QueueRead(bad);
  Bytes out(2, 0xEE);
  EXPECT_EQ(Kavro_GetIICData(0, out.data()), RC_NO_RESULT);
  EXPECT_EQ(out, Bytes(2, 0xEE));
  // Nothing is queued any more, so the call ends at the missing acknowledge. That it gets so far
  // shows that a null pointer is not turned down beforehand.
  EXPECT_EQ(Kavro_GetIICData(0, nullptr), RC_NO_ACK);
}

TEST_F(ControlTest, IicWriteSendsCommandFrameAndReadsTheResult) {
  for (std::uint8_t deviceType : {std::uint8_t{6}, std::uint8_t{1}}) {
    SCOPED_TRACE(int{deviceType});
    Fake().Reset();
    LoadRecord(1, deviceType, 0x0120, 0);
    Fake().QueueAck(1);
    Fake().QueueResult(1, 0);
    const Bytes data = {0x01, 0x02, 0xFF};
    EXPECT_EQ(Kavro_SetIICData(data.data(), 3), RC_SUCCESS);
    const auto calls = Fake().CallsOf(CallKind::Write);
    // The first write is the command packet, which announces the data length; the second is the
    // data frame on its own pipe.
    ASSERT_EQ(calls.size(), 2u);
    const auto sent = CommandsSent();
    // The device type selects only the command, 0x0212 for type 6 and 0x0202 for type 1; the frame
    // that follows is the same.
    EXPECT_EQ(sent[0].command, deviceType == 6 ? 0x0212 : 0x0202);
    EXPECT_EQ(sent[0].length, 3u);
    EXPECT_EQ(sent[0].parameter, 0);
    EXPECT_EQ(calls[1].pipe, PIPE_IIC_OUT);
    // 55 + AA + 01 + 02 + FF = 0x0201
    EXPECT_EQ(calls[1].bytes, kavtest::Hex("55 AA 01 02 FF 01 02"));
    ExpectNothingHeld();
  }
}

// The result after the frame is judged as in the other controls: code 2 fails even though command
// and frame both went out.
TEST_F(ControlTest, IicWriteWithResultCodeTwoFails) {
  Fake().QueueAck(1);
  Fake().QueueResult(2, 0);
  const Bytes data = {9};
  EXPECT_EQ(Kavro_SetIICData(data.data(), 1), RC_FAILED);
  ExpectNothingHeld();
}

// Bad data are found only by the frame stage, after the command went out
// with the length as an unsigned count.
TEST_F(ControlTest, IicWriteBadDataEndsAfterTheCommand) {
  const Bytes data = {9};
  struct Case {
    const std::uint8_t* data;
    std::int32_t length;
    std::uint32_t lengthField;
  };
  // The rows are a zero length, a negative one and a null pointer with a valid length. The length
  // -2 appears in the command as 0xFFFFFFFE, so the device has already been told a length when the
  // call returns RC_BAD_ARGUMENT.
  for (const Case& c : {Case{data.data(), 0, 0}, Case{data.data(), -2, 0xFFFFFFFE}, Case{nullptr, 4, 4}}) {
    SCOPED_TRACE(c.length);
    Fake().Reset();
    Fake().QueueAck(1);
    Fake().QueueResult(1, 0);
    EXPECT_EQ(Kavro_SetIICData(c.data, c.length), RC_BAD_ARGUMENT);
    const auto sent = CommandsSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 0x0202);
    EXPECT_EQ(sent[0].length, c.lengthField);
    EXPECT_EQ(Fake().CallsOf(CallKind::Write).size(), 1u);  // no frame
    EXPECT_EQ(ReadsOn(PIPE_STATUS_IN), 1);                   // the acknowledge, no result
    ExpectNothingHeld();
  }
}

// Success needs code 1 and an echo equal to the full 32-bit size. 65536 goes out as 0 and -1 as
// 0xFFFF; even a faithful echo of those differs from what the caller asked for, so both fail, and
// 65535 is the largest size that can succeed.
TEST_F(ControlTest, SetPlImageSizeNeedsTheEcho) {
  struct Case {
    std::int32_t size;
    std::uint16_t code;
    std::uint16_t echoed;
    std::uint16_t parameter;
    std::int32_t expected;
  };
  for (const Case& c : {Case{300, 1, 300, 300, RC_SUCCESS}, Case{300, 1, 299, 300, RC_FAILED},
                        Case{300, 0, 300, 300, RC_FAILED}, Case{65535, 1, 65535, 65535, RC_SUCCESS},
                        Case{65536, 1, 0, 0, RC_FAILED}, Case{-1, 1, 0xFFFF, 0xFFFF, RC_FAILED}}) {
    SCOPED_TRACE(c.size);
    Fake().Reset();
    Fake().QueueAck(1);
    Fake().QueueResult(c.code, c.echoed);
    EXPECT_EQ(Kavro_SetPLImageSize(c.size), c.expected);
    const auto sent = CommandsSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 0x0206);
    EXPECT_EQ(sent[0].parameter, c.parameter);
    ExpectNothingHeld();
  }
}

// A loaded record needs level 0x0120 or above, but with tag 0 the request goes out at any level,
// the reverse of the recovery gate in command sending. Only the low 16 bits of the transport's
// result count: 0x00010000 is success, while 1 and -1 are failures.
TEST_F(ControlTest, ResetFollowsItsGateAndTheLowHalfOfTheResult) {
  struct Case {
    std::uint16_t recordTag;
    std::uint16_t featureLevel;
    std::int32_t transportResult;
    std::int32_t expected;
    bool requested;
  };
  for (const Case& c : {Case{1, 0x011F, 0, RC_FAILED, false}, Case{1, 0x0120, 0, RC_SUCCESS, true},
                        Case{0, 0x0000, 0, RC_SUCCESS, true}, Case{0, 0x011F, 0, RC_SUCCESS, true},
                        Case{1, 0x0200, 0x00010000, RC_SUCCESS, true}, Case{1, 0x0200, 1, RC_FAILED, true},
                        Case{1, 0x0200, -1, RC_FAILED, true}}) {
    SCOPED_TRACE(testing::Message() << c.recordTag << " " << c.featureLevel << " " << c.transportResult);
    Fake().Reset();
    LoadRecord(c.recordTag, 0, c.featureLevel, 0);
    Fake().QueueVendor(c.transportResult);
    // Comparing with the count taken just before keeps waits from earlier rounds out of the check.
    const int waitsBefore = platform_.DeviceLock().waits;
    EXPECT_EQ(Kavro_ResetDevice(), c.expected);
    const auto vendor = Fake().CallsOf(CallKind::Vendor);
    ASSERT_EQ(vendor.size(), c.requested ? 1u : 0u);
    if (c.requested) {
      EXPECT_EQ(vendor[0].request, REQ_RESET);
      EXPECT_EQ(vendor[0].value, 0);
    }
    EXPECT_EQ(Fake().Calls().size(), vendor.size());  // no packet
    EXPECT_EQ(platform_.DeviceLock().waits, waitsBefore);  // no lock
  }
}

// The missing entry gives the general RC_FAILED here, not the RC_NO_TRANSPORT that a packet
// command returns without its write entry.
TEST_F(ControlTest, ResetWithoutTheVendorEntryFailsWithoutACall) {
  // As a process whose transport came partly bound at initialisation.
  kav::State().transport.venderScanOrPrint.store(nullptr);
  EXPECT_EQ(Kavro_ResetDevice(), RC_FAILED);
  EXPECT_TRUE(Fake().Calls().empty());
}

// The controls do not look at the image flag: they run while an image is
// being read elsewhere.
TEST_F(ControlTest, ControlsIgnoreTheImageFlag) {
  platform_.shared.imageBusy = 1;
  Fake().QueueAck(1);
  Fake().QueueResult(1, 1);
  std::uint32_t out = 0;
  EXPECT_EQ(Kavro_CheckKey(&out), RC_SUCCESS);
  EXPECT_EQ(out, 1u);
  // The flag must also survive the call, since it belongs to whoever is reading the image.
  EXPECT_EQ(platform_.shared.imageBusy, 1u);
}

}  // namespace
