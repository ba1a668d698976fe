// Transports of either calling convention of 32-bit x86, through every
// entry point. A __stdcall entry point takes its own arguments off the
// stack; called as __cdecl without the shim, each call would leave the
// library's stack pointer off by their size, which in optimised code soon
// means wrong values or a crash. Both transports forward to the scripted
// FakeTransport, so their calls are recorded alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "library_fixture.h"

namespace kavtest {
namespace {

#define KAVTEST_CDECL __attribute__((cdecl))
#define KAVTEST_STDCALL __attribute__((stdcall))

std::int32_t KAVTEST_CDECL CdeclRead(std::int32_t pipe, void* dst, std::int32_t len, std::int32_t timeout) {
  return FakeTransport::ReadData(pipe, dst, len, timeout);
}
std::int32_t KAVTEST_CDECL CdeclWrite(std::int32_t pipe, const void* src, std::int32_t len, std::int32_t timeout) {
  return FakeTransport::WriteData(pipe, src, len, timeout);
}
std::int32_t KAVTEST_CDECL CdeclVendor(std::int32_t request, std::int32_t value) {
  return FakeTransport::VenderScanOrPrint(request, value);
}
std::int32_t KAVTEST_CDECL CdeclStatus(std::uint8_t* status) { return FakeTransport::VenderRead(status); }

std::int32_t KAVTEST_STDCALL StdcallRead(std::int32_t pipe, void* dst, std::int32_t len, std::int32_t timeout) {
  return FakeTransport::ReadData(pipe, dst, len, timeout);
}
std::int32_t KAVTEST_STDCALL StdcallWrite(std::int32_t pipe, const void* src, std::int32_t len,
                                          std::int32_t timeout) {
  return FakeTransport::WriteData(pipe, src, len, timeout);
}
std::int32_t KAVTEST_STDCALL StdcallVendor(std::int32_t request, std::int32_t value) {
  return FakeTransport::VenderScanOrPrint(request, value);
}
std::int32_t KAVTEST_STDCALL StdcallStatus(std::uint8_t* status) { return FakeTransport::VenderRead(status); }

struct Convention {
  const char* name;
  void* read;
  void* write;
  void* vendor;
  void* status;
};

void PrintTo(const Convention& c, std::ostream* out) { *out << c.name; }

const Convention kConventions[] = {
    {"cdecl", reinterpret_cast<void*>(&CdeclRead), reinterpret_cast<void*>(&CdeclWrite),
     reinterpret_cast<void*>(&CdeclVendor), reinterpret_cast<void*>(&CdeclStatus)},
    {"stdcall", reinterpret_cast<void*>(&StdcallRead), reinterpret_cast<void*>(&StdcallWrite),
     reinterpret_cast<void*>(&StdcallVendor), reinterpret_cast<void*>(&StdcallStatus)},
};

// Enough rounds that a stack pointer moved by every call would have run far
// off its frame.
constexpr int kRounds = 200;

class TransportConvention : public LibraryTest, public ::testing::WithParamInterface<Convention> {
 protected:
  void Arrange() override {
    const Convention& c = GetParam();
    platform_.entryPoints = {{"Ex_ReadData", c.read},
                             {"Ex_WriteData", c.write},
                             {"Ex_Vender_ScanOrPrint", c.vendor},
                             {"Ex_Vender_Read", c.status}};
  }
};

TEST_P(TransportConvention, BindsTheTransportsOwnEntryPoints) {
  ASSERT_TRUE(report_.ok);
  EXPECT_EQ(GetParam().read, reinterpret_cast<void*>(kav::Transport().ReadData()));
  EXPECT_EQ(GetParam().status, reinterpret_cast<void*>(kav::Transport().VenderRead()));
}

// Ex_Vender_Read: its pointer argument reaches it and the byte comes back.
TEST_P(TransportConvention, StatusReadAtInitialisation) {
  for (int round = 0; round < kRounds; ++round) {
    Fake().Reset();
    Fake().QueueStatus(0, true, 0x48);
    ASSERT_EQ(RC_SUCCESS, Kavro_InitKavro46(0)) << "round " << round;
    Fake().QueueStatus(0, true, 0x47);
    ASSERT_EQ(RC_BAD_STATUS, Kavro_InitKavro46(0)) << "round " << round;
    Fake().QueueStatus(5, false, 0);
    ASSERT_EQ(RC_STATUS_READ_FAILED, Kavro_InitKavro46(0)) << "round " << round;
    ASSERT_EQ(3u, Fake().CallsOf(CallKind::StatusRead).size());
  }
}

// Ex_Vender_ScanOrPrint of the reset: request and value reach it, and its
// result is judged by its low 16 bits.
TEST_P(TransportConvention, VendorRequestOfTheReset) {
  for (int round = 0; round < kRounds; ++round) {
    Fake().Reset();
    Fake().QueueVendor(0x10000);
    ASSERT_EQ(RC_SUCCESS, Kavro_ResetDevice()) << "round " << round;
    Fake().QueueVendor(1);
    ASSERT_EQ(RC_FAILED, Kavro_ResetDevice()) << "round " << round;
    const std::vector<Call> vendor = Fake().CallsOf(CallKind::Vendor);
    ASSERT_EQ(2u, vendor.size());
    for (const Call& call : vendor) {
      EXPECT_EQ(REQ_RESET, call.request);
      EXPECT_EQ(0, call.value);
    }
  }
}

// Ex_Vender_ScanOrPrint inside the send loop: a recovery request after each
// failed write while the gate is open.
TEST_P(TransportConvention, VendorRequestsOfTheRecovery) {
  LoadRecord(0x4601, 6, 0x0120, 0);
  for (int round = 0; round < kRounds; ++round) {
    Fake().Reset();
    Fake().QueueWrite(0);
    Fake().QueueWrite(5);
    Fake().QueueWrite(-1);
    Fake().QueueAck(1);
    ASSERT_EQ(RC_SUCCESS, Kavro_SendCommand(0x0204, 0, 0)) << "round " << round;
    const std::vector<Call> vendor = Fake().CallsOf(CallKind::Vendor);
    ASSERT_EQ(2u, vendor.size()) << "round " << round;
    for (const Call& call : vendor) {
      EXPECT_EQ(REQ_RECOVER, call.request);
      EXPECT_EQ(0, call.value);
    }
    ASSERT_EQ(3u, Fake().CallsOf(CallKind::Write).size());
  }
}

// Ex_WriteData and Ex_ReadData: pipe, bytes, count and timeout of every
// call, and the replies read back.
TEST_P(TransportConvention, CommandWithItsResult) {
  for (int round = 0; round < kRounds; ++round) {
    Fake().Reset();
    Fake().QueueAck(1);
    Fake().QueueResult(1, static_cast<std::uint16_t>(0xBE00 + round));
    std::uint16_t code = 0, value = 0;
    ASSERT_EQ(RC_SUCCESS, Kavro_FpSendCommand(0x0301, 5, &code, &value)) << "round " << round;
    EXPECT_EQ(1, code);
    EXPECT_EQ(0xBE00 + round, value);

    const std::vector<Call> calls = Fake().Calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(CallKind::Write, calls[0].kind);
    EXPECT_EQ(PIPE_COMMAND_OUT, calls[0].pipe);
    EXPECT_EQ(12, calls[0].count);
    EXPECT_EQ(1000, calls[0].timeoutMs);
    EXPECT_EQ("55 AA 01 03 00 00 00 00 05 00 05 04", ToHex(calls[0].bytes));
    EXPECT_EQ(CallKind::Read, calls[1].kind);
    EXPECT_EQ(PIPE_STATUS_IN, calls[1].pipe);
    EXPECT_EQ(3000, calls[1].timeoutMs);
    EXPECT_EQ(CallKind::Read, calls[2].kind);
    EXPECT_EQ(5000, calls[2].timeoutMs);
  }
}

// Ex_ReadData on the image pipe, in pieces into the working buffer.
TEST_P(TransportConvention, ImageInPieces) {
  constexpr std::int32_t kLength = 70000;  // two pieces
  std::vector<std::uint8_t> image(kLength);
  for (int round = 0; round < kRounds / 10; ++round) {
    Fake().Reset();
    std::size_t position = 0;
    Fake().SetReadSource([&](std::int32_t pipe, void* dst, std::int32_t len) -> std::int32_t {
      if (pipe != PIPE_IMAGE_IN) return 0;
      auto* out = static_cast<std::uint8_t*>(dst);
      for (std::int32_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>((position + i) * 7 + round);
      position += static_cast<std::size_t>(len);
      return len;
    });
    Fake().QueueAck(1);
    ASSERT_EQ(RC_SUCCESS, Kavro_RecPLImageFromDevice(image.data(), kLength, 0)) << "round " << round;
    for (std::int32_t i = 0; i < kLength; ++i) {
      ASSERT_EQ(static_cast<std::uint8_t>(i * 7 + round), image[i]) << "byte " << i << ", round " << round;
    }
    const std::vector<Call> reads = Fake().CallsOf(CallKind::Read);
    ASSERT_EQ(3u, reads.size());  // the acknowledge, then two pieces
    EXPECT_EQ(61440, reads[1].count);
    EXPECT_EQ(70144 - 61440, reads[2].count);
    EXPECT_EQ(2000, reads[2].timeoutMs);
  }
}

INSTANTIATE_TEST_SUITE_P(BothConventions, TransportConvention, ::testing::ValuesIn(kConventions),
                         [](const ::testing::TestParamInfo<Convention>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavtest
