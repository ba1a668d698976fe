// The capture format: records laid out as usbmon lays them out, calls that
// come back from a file as they went in, and files that are cut or foreign.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kavusb20.h"
#include "trace_calls.h"
#include "usbmon_pcap.h"

namespace kavtrace {
namespace {

// Reads four bytes as a little-endian number. The top byte is widened to unsigned first, because
// shifting a promoted int by 24 could reach its sign bit. The caller must make sure that at + 3 is
// inside the vector.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// A file of the given calls, each with its result, as the tracer writes it.
struct Recorded {
  CallSite site;
  // What the transport returned, before the recording turns it into a status and a length.
  std::int32_t result;
  // The most data bytes the completion may store. Cases that leave it out are not shortened.
  std::uint32_t keep = kSnapLength;
};
std::vector<std::uint8_t> File(const std::vector<Recorded>& calls) {
  std::vector<std::uint8_t> file(kFileHeaderSize);
  EncodeFileHeader(file.data());
  std::uint64_t id = 100;
  // Microseconds. Each call takes 250 of them and the next begins 10 later; the round-trip test
  // relies on the 250.
  std::int64_t at = 1'700'000'000'000'000;
  auto append = [&file](const UsbEvent& e) {
    // The old size is remembered as an offset, and the pointer is formed after the resize, which
    // may move the buffer.
    const std::size_t start = file.size();
    file.resize(start + RecordSize(e.captured));
    EncodeRecord(e, file.data() + start);
  };
  for (const Recorded& r : calls) {
    ++id;
    // Submission and completion carry the same id, which differs from call to call. The reader
    // needs it to join the two records.
    append(Submission(r.site, id, at));
    at += 250;
    append(Completion(r.site, id, at, r.result, r.keep));
    at += 10;
  }
  return file;
}

const std::uint8_t kCommand[12] = {0x55, 0xAA, 0x04, 0x02, 0, 0, 0, 0, 0, 0, 0x03, 0x03};
const std::uint8_t kAck[12] = {0x5A, 0xA5, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};

TEST(TraceFormat, CommandWriteIsABulkOutRecordWithUsbmonsLayout) {
  const std::vector<std::uint8_t> file = File({{{CallKind::Write, PIPE_COMMAND_OUT, 0, 0, 12, kCommand}, 12}});
  // pcap header: magic, version 2.4, snap length, link type 220.
  EXPECT_EQ(U32(file, 0), 0xA1B2C3D4u);
  // The version numbers are two bytes wide and little-endian, so the low byte alone is looked at.
  EXPECT_EQ(file[4], 2);
  EXPECT_EQ(file[6], 4);
  EXPECT_EQ(U32(file, 20), 220u);
  // First record: 16-byte record header, then the 64-byte usbmon header.
  const std::size_t r = kFileHeaderSize;
  EXPECT_EQ(U32(file, r + 8), 64u + 12u);  // stored
  EXPECT_EQ(U32(file, r + 12), 64u + 12u); // original
  const std::size_t h = r + kRecordHeaderSize;
  EXPECT_EQ(file[h + 8], 'S');
  EXPECT_EQ(file[h + 9], 3);     // bulk
  EXPECT_EQ(file[h + 10], 0x01); // endpoint 1 OUT
  EXPECT_EQ(file[h + 14], '-');  // no setup packet
  EXPECT_EQ(file[h + 15], 0);    // data present
  // The status of a transfer still under way, -EINPROGRESS on Linux. It is negative, hence the
  // signed cast.
  EXPECT_EQ(static_cast<std::int32_t>(U32(file, h + 28)), -115);
  EXPECT_EQ(U32(file, h + 32), 12u);
  EXPECT_EQ(U32(file, h + 36), 12u);
  EXPECT_EQ(0, std::memcmp(&file[h + 64], kCommand, 12));
  // Its completion: same id, status 0, no data.
  const std::size_t c = h + 64 + 12;
  // The id fills the first 8 bytes of the usbmon header, so comparing those shows that the two
  // records belong together.
  EXPECT_EQ(0, std::memcmp(&file[h], &file[c + kRecordHeaderSize], 8));
  EXPECT_EQ(file[c + kRecordHeaderSize + 8], 'C');
  EXPECT_EQ(U32(file, c + kRecordHeaderSize + 28), 0u);
  // The length tells that 12 bytes were transferred, while the captured count is 0: data going out
  // is stored with the submission only.
  EXPECT_EQ(U32(file, c + kRecordHeaderSize + 32), 12u);
  EXPECT_EQ(U32(file, c + kRecordHeaderSize + 36), 0u);
  // Nothing may follow the second record: 24 + (16 + 76) + (16 + 64) = 196 bytes in all.
  EXPECT_EQ(file.size(), c + kRecordHeaderSize + 64);
}

TEST(TraceFormat, EveryPipeMapsToTheLayoutsEndpoint) {
  // Pipes come in pairs that share an endpoint number, pipe / 2 + 1, and the even one of each pair
  // is the input with bit 0x80 set. Pipe 3 gives 3 / 2 + 1 = 2 and is odd, so 0x02.
  const std::uint8_t expected[] = {0x81, 0x01, 0x82, 0x02, 0x83, 0x03};
  for (std::int32_t pipe = 0; pipe < 6; ++pipe) {
    EXPECT_EQ(EndpointOfPipe(pipe), expected[pipe]) << "pipe " << pipe;
    EXPECT_EQ(PipeOfEndpoint(expected[pipe]), pipe);
  }
  // Unknown pipes give 0 and unknown endpoints -1, since 0 is itself a valid pipe.
  EXPECT_EQ(EndpointOfPipe(6), 0);
  EXPECT_EQ(PipeOfEndpoint(0x84), -1);
}

TEST(TraceFormat, VendorRequestsAreControlTransfersWithTheirSetupPacket) {
  const std::vector<std::uint8_t> file = File({{{CallKind::VendorRequest, 0, REQ_RESET, 0, 0, nullptr}, 0}});
  const std::size_t h = kFileHeaderSize + kRecordHeaderSize;
  EXPECT_EQ(file[h + 9], 2);  // control
  EXPECT_EQ(file[h + 10], 0x00);
  EXPECT_EQ(file[h + 14], 0);  // setup present
  // 0x40 marks a vendor request to the device. The request number follows, then value, index and
  // length with two bytes each.
  const std::uint8_t setup[8] = {0x40, REQ_RESET, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(&file[h + 40], setup, 8));
}

// The expected result stands apart from the recorded one because the two can differ, as they do
// for a refused request.
struct RoundTrip {
  const char* name;
  Recorded call;
  std::int32_t result;    // what the reader says the call returned
  std::int32_t status;    // usbmon status of the completion
  std::size_t bytesKept;  // bytes the reader gives back
};

const std::uint8_t kImage[100] = {1, 2, 3, 4, 5};
const std::uint8_t kStatusByte[1] = {0x48};

class TraceRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(TraceRoundTrip, ReadsBackAsRecorded) {
  const RoundTrip& t = GetParam();
  const std::vector<std::uint8_t> file = File({t.call});
  const CallsResult read = ReadCalls(file);
  ASSERT_TRUE(read.error.empty()) << read.error;
  ASSERT_EQ(read.calls.size(), 1u);
  const TraceCall& c = read.calls[0];
  EXPECT_EQ(c.kind, t.call.site.kind);
  EXPECT_TRUE(c.completed);
  EXPECT_EQ(c.result, t.result);
  EXPECT_EQ(c.status, t.status);
  EXPECT_EQ(c.bytes.size(), t.bytesKept);
  // The step File() puts between the two records of a call.
  EXPECT_EQ(c.endedUs - c.beganUs, 250);
  if (c.kind == CallKind::Read || c.kind == CallKind::Write) {
    EXPECT_EQ(c.pipe, t.call.site.pipe);
    EXPECT_EQ(c.asked, t.call.site.asked);
    // With nothing kept there may be no valid pointer to hand to memcmp.
    if (t.bytesKept > 0) {
      EXPECT_EQ(0, std::memcmp(c.bytes.data(), t.call.site.bytes, t.bytesKept));
    }
  }
  if (c.kind == CallKind::VendorRequest) {
    EXPECT_EQ(c.request, t.call.site.request);
    EXPECT_EQ(c.value, t.call.site.value);
  }
}

// Statuses are negative Linux error numbers: a result of 0 on a pipe reads as a timeout (-110), a
// short count as -121, a negative read as -71, a refused request or status read as -32. Writes
// keep all 12 bytes whatever the result, because the submission holds them; reads keep what
// arrived, 5 of 12 in read_short. A refused request recorded as 0x10FFFF comes back as its low 16
// bits, 0xFFFF.
INSTANTIATE_TEST_SUITE_P(
    Calls, TraceRoundTrip,
    ::testing::Values(
        RoundTrip{"command_written", {{CallKind::Write, PIPE_COMMAND_OUT, 0, 0, 12, kCommand}, 12}, 12, 0, 12},
        RoundTrip{"write_failed", {{CallKind::Write, PIPE_COMMAND_OUT, 0, 0, 12, kCommand}, 0}, 0, -110, 12},
        RoundTrip{"write_short", {{CallKind::Write, PIPE_DATA_OUT, 0, 0, 12, kCommand}, 11}, 11, -121, 12},
        RoundTrip{"ack_read", {{CallKind::Read, PIPE_STATUS_IN, 0, 0, 12, kAck}, 12}, 12, 0, 12},
        RoundTrip{"read_timed_out", {{CallKind::Read, PIPE_STATUS_IN, 0, 0, 12, kAck}, 0}, 0, -110, 0},
        RoundTrip{"read_short", {{CallKind::Read, PIPE_DATA_IN, 0, 0, 12, kAck}, 5}, 5, -121, 5},
        RoundTrip{"read_negative", {{CallKind::Read, PIPE_DATA_IN, 0, 0, 12, kAck}, -1}, -1, -71, 0},
        RoundTrip{"image_cut", {{CallKind::Read, PIPE_IMAGE_IN, 0, 0, 100, kImage}, 100, 16}, 100, 0, 16},
        RoundTrip{"image_kept_whole", {{CallKind::Read, PIPE_IMAGE_IN, 0, 0, 100, kImage}, 100, 1000}, 100, 0, 100},
        RoundTrip{"recover_taken", {{CallKind::VendorRequest, 0, REQ_RECOVER, 0, 0, nullptr}, 0}, 0, 0, 0},
        RoundTrip{"reset_refused", {{CallKind::VendorRequest, 0, REQ_RESET, 7, 0, nullptr}, 0x10FFFF}, 0xFFFF, -32, 0},
        RoundTrip{"status_read", {{CallKind::StatusRead, 0, 0, 0, 1, kStatusByte}, 0}, 0, 0, 1},
        RoundTrip{"status_read_failed", {{CallKind::StatusRead, 0, 0, 0, 1, kStatusByte}, -1}, -1, -32, 0}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

TEST(TraceFormat, ImageCutKeepsTheLengthOfTheTransferInTheRecord) {
  const std::vector<std::uint8_t> file = File({{{CallKind::Read, PIPE_IMAGE_IN, 0, 0, 100, kImage}, 100, 16}});
  // The completion: stored 64 + 16, original 64 + 100.
  const std::size_t c = kFileHeaderSize + kRecordHeaderSize + 64;
  // A read's submission stores no data, so the completion begins at 24 + 16 + 64 = 104. Its two
  // lengths are 80 and 164, and their difference is the 84 image bytes left out.
  EXPECT_EQ(U32(file, c + 8), 64u + 16u);
  EXPECT_EQ(U32(file, c + 12), 64u + 100u);
  const CallsResult read = ReadCalls(file);
  EXPECT_EQ(read.calls[0].received, 100u);
}

TEST(TraceFormat, AFileCutInARecordKeepsTheCallsBeforeIt) {
  std::vector<std::uint8_t> file = File({{{CallKind::Write, PIPE_COMMAND_OUT, 0, 0, 12, kCommand}, 12},
                                         {{CallKind::Read, PIPE_STATUS_IN, 0, 0, 12, kAck}, 12}});
  // The last record ends with the 12 acknowledge bytes, so the cut falls inside its data.
  file.resize(file.size() - 5);
  const CallsResult read = ReadCalls(file);
  EXPECT_NE(read.error.find("ends inside"), std::string::npos) << read.error;
  // The second call is still listed, because its submission lies whole before the cut.
  ASSERT_EQ(read.calls.size(), 2u);
  EXPECT_TRUE(read.calls[0].completed);
  EXPECT_FALSE(read.calls[1].completed);  // its completion was the cut record
}

TEST(TraceFormat, ForeignFilesAreRefusedWithTheReason) {
  std::vector<std::uint8_t> file = File({});
  // Changes the low byte of the link type from 220 to 1. The upper three are already zero.
  file[20] = 1;  // Ethernet
  EXPECT_NE(ReadCalls(file).error.find("link type 1"), std::string::npos);
  // These 24 bytes are as long as a pcap header, so the refusal comes from the first four and not
  // from the length.
  const std::vector<std::uint8_t> pcapng = {0x0A, 0x0D, 0x0D, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_NE(ReadCalls(pcapng).error.find("not a pcap"), std::string::npos);
  EXPECT_NE(ReadCalls(std::vector<std::uint8_t>(3)).error.find("too short"), std::string::npos);
}

TEST(TraceFormat, ABigEndianCaptureReadsTheSame) {
  const std::vector<std::uint8_t> little = File({{{CallKind::Write, PIPE_COMMAND_OUT, 0, 0, 12, kCommand}, 12}});
  // Swap every multi-byte field of the file header, the record headers and
  // the usbmon headers, as a big-endian machine would have written them.
  std::vector<std::uint8_t> big = little;
  auto swap = [&big](std::size_t at, int n) { std::reverse(big.begin() + at, big.begin() + at + n); };
  swap(0, 4), swap(4, 2), swap(6, 2), swap(16, 4), swap(20, 4);
  std::size_t r = kFileHeaderSize;
  while (r < big.size()) {
    // Taken from the untouched copy, because U32 reads little-endian and the field in big is
    // reversed in this same pass.
    const std::size_t stored = U32(little, r + 8);
    for (int i = 0; i < 4; ++i) swap(r + 4 * i, 4);
    const std::size_t h = r + kRecordHeaderSize;
    // The bytes between these fields, such as the event type and the endpoint, are single and have
    // no byte order. The setup packet at 40 to 47 is left alone too.
    swap(h, 8), swap(h + 12, 2), swap(h + 16, 8);
    for (std::size_t f = 24; f < 40; f += 4) swap(h + f, 4);
    for (std::size_t f = 48; f < 64; f += 4) swap(h + f, 4);
    r += kRecordHeaderSize + stored;
  }
  const CallsResult a = ReadCalls(little);
  const CallsResult b = ReadCalls(big);
  ASSERT_TRUE(b.error.empty()) << b.error;
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0].id, a.calls[0].id);
  EXPECT_EQ(b.calls[0].beganUs, a.calls[0].beganUs);
  EXPECT_EQ(b.calls[0].result, 12);
  EXPECT_EQ(b.calls[0].pipe, PIPE_COMMAND_OUT);
}

TEST(TraceFormat, HexBytesShowsAtMostTheLimit) {
  EXPECT_EQ(HexBytes(kCommand, 3), "55 AA 04 ...");
  // Two bytes are under the limit of three, so no dots follow. They stand only where something was
  // left out.
  EXPECT_EQ(HexBytes(std::span<const std::uint8_t>(kCommand, 2), 3), "55 AA");
  EXPECT_EQ(HexBytes({}, 3), "");
}

}  // namespace
}  // namespace kavtrace
