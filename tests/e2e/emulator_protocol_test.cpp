// The emulator's protocol handling, driven through its four entry points as
// a host would, with the packets written by the tests' own encoder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host_wire.h"
#include "emulated_device.h"
#include "kavemu.h"
#include "kavusb20.h"

namespace {

using emu::Stats;
using emu::UseProfile;

using namespace hostwire;

// Device state and statistics outlive a single test, and the tests compare counters with absolute
// numbers such as 1u, so those of this fixture rely on the power cycle in SetUp to start from
// zero. A failed ASSERT there keeps the test body from running.
class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KavEmu_PowerCycle(), KAVEMU_OK); }
  // Outside an isolated run the device is the user's: leave it as new.
  void TearDown() override { KavEmu_PowerCycle(); }

  static KavEmuControls Controls() {
    KavEmuControls c{};
    EXPECT_EQ(KavEmu_GetControls(&c), KAVEMU_OK);
    return c;
  }

  // Command, acknowledge and result; the result of a declined command is
  // not read.
  static Result Exchange(std::uint16_t code, std::uint16_t parameter, std::uint32_t length = 0) {
    // EXPECT is used because ASSERT returns without a value and so compiles only in functions
    // returning void. The checks are recorded and the last packet is handed back for the caller to
    // compare.
    EXPECT_EQ(Send(code, parameter, length), 12);
    const Ack a = ReadAck();
    EXPECT_TRUE(a.valid);
    EXPECT_EQ(a.status, 1) << "command 0x" << std::hex << code;
    return ReadResult();
  }
};

// ---- Commands without a data stage ------------------------------------

struct CommandCase {
  const char* name;
  std::uint8_t deviceType;
  std::uint16_t code;
  std::uint16_t parameter;
  std::uint32_t length;
  std::uint16_t ackStatus;
  std::uint16_t resultCode;  // ignored when declined
  std::uint16_t resultValue;
};

// The rows separate two kinds of refusal. A command that is unknown, not of this device type or of
// an unfitting length is declined in the acknowledge, while a read of register 256 is accepted and
// fails only in the result, with code 0 and value 0xE002. The register rows also state the
// power-on contents: register 0x12 reads 0x1212 in the 16-bit form and register 0x34 reads 0x34 in
// the 8-bit one.
const CommandCase kCommandCases[] = {
    {"key_released", 6, 0x0204, 0, 0, 1, 1, 0},
    {"led", 6, 0x0801, 3, 0, 1, 1, 3},
    {"watchdog", 6, 0x0301, 5, 0, 1, 1, 5},
    {"pl_size_set", 6, 0x0206, 300, 0, 1, 1, 300},
    {"pl_size_power_on", 6, 0x0205, 0, 0, 1, 1, 0},
    {"iic_read_16bit", 6, 0x0211, 0x12, 0, 1, 1, 0x1212},
    {"iic_read_8bit", 0, 0x0201, 0x34, 0, 1, 1, 0x34},
    {"iic_read_no_register", 6, 0x0211, 256, 0, 1, 0, 0xE002},
    {"unknown_command", 6, 0x0999, 0, 0, 0, 0, 0},
    {"product_write_unknown", 6, 0x0602, 0, 4, 0, 0, 0},
    {"wide_image_on_type_0", 0, 0x0213, 0, 512, 0, 0, 0},
    {"narrow_iic_on_type_6", 6, 0x0201, 1, 0, 0, 0, 0},
    {"wide_iic_on_type_2", 2, 0x0211, 1, 0, 0, 0, 0},
    {"image_of_no_bytes", 6, 0x0203, 0, 0, 0, 0, 0},
    {"record_of_wrong_size", 6, 0x0401, 0, 129, 0, 0, 0},
    {"block_beyond_capacity", 6, 0x0501, 0, 257, 0, 0, 0},
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one of EmulatorTest and make its members ambiguous.
class CommandTable : public EmulatorTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTable, AcknowledgesAndAnswersAsTheDevice) {
  const CommandCase& c = GetParam();
  UseProfile(c.deviceType);
  ASSERT_EQ(Send(c.code, c.parameter, c.length), 12);
  const Ack a = ReadAck();
  ASSERT_TRUE(a.valid);
  EXPECT_EQ(a.status, c.ackStatus);
  const Result r = ReadResult();
  if (c.ackStatus != 1) {
    EXPECT_EQ(r.count, 0) << "a declined command has no result";
    EXPECT_EQ(Stats().declined, 1u);
    return;
  }
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.code, c.resultCode);
  EXPECT_EQ(r.value, c.resultValue);
  EXPECT_EQ(Stats().violations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Codes, CommandTable, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatorTest, ControlsReachTheDeviceAndTheKeyIsReported) {
  // Each set command echoes its parameter as the result value, and 0x0205 then returns the 4096
  // that 0x0206 stored. Controls() checks the same three settings from the emulator's side, so an
  // echo without a stored setting would not pass.
  EXPECT_EQ(Exchange(0x0801, 1).value, 1);
  EXPECT_EQ(Exchange(0x0301, 0x1F4).value, 0x1F4);
  EXPECT_EQ(Exchange(0x0206, 4096).value, 4096);
  EXPECT_EQ(Exchange(0x0205, 0).value, 4096);
  const KavEmuControls c = Controls();
  EXPECT_EQ(c.led, 1);
  EXPECT_EQ(c.watchdog, 0x1F4);
  EXPECT_EQ(c.plSize, 4096);

  ASSERT_EQ(KavEmu_SetKey(1), KAVEMU_OK);
  EXPECT_EQ(Exchange(0x0204, 0).value, 1);
  ASSERT_EQ(KavEmu_SetKey(0), KAVEMU_OK);
  EXPECT_EQ(Exchange(0x0204, 0).value, 0);
}

TEST_F(EmulatorTest, MalformedCommandPacketsGetNoAcknowledge) {
  Packet badSum = Command(0x0204, 0, 0);
  badSum[10] ^= 1;
  Packet badMarker = Command(0x0204, 0, 0);
  badMarker[1] = 0x55;
  Packet good = Command(0x0204, 0, 0);
  for (auto [bytes, count] : {std::pair{badSum.data(), 12}, std::pair{badMarker.data(), 12},
                              std::pair{good.data(), 11}}) {
    // The transport still reports the full count, so a host learns of the rejection only from the
    // acknowledge that does not come.
    EXPECT_EQ(Ex_WriteData(PIPE_COMMAND_OUT, bytes, count, 1000), count);
    EXPECT_EQ(ReadAck().count, 0);
  }
  EXPECT_EQ(Stats().badPackets, 3u);
  EXPECT_EQ(Stats().commands, 0u);
}

// ---- Frames -----------------------------------------------------------

TEST_F(EmulatorTest, ModelInfoSendsTheRecordThenTheExtraBlockAndNoResult) {
  KavEmuProfile p{};
  KavEmu_DefaultProfile(&p);
  p.recordTag = 0x1234;
  p.deviceType = 2;
  p.featureLevel = 0x011F;
  p.transferMode = 0x1020;
  ASSERT_EQ(KavEmu_SetProfile(&p), KAVEMU_OK);

  // In this command the length is the size of the record and the parameter the size of the extra
  // block, and each non-zero size brings a frame of its own. The record has to be read first.
  ASSERT_EQ(Send(0x0401, 16, 130), 12);
  ASSERT_EQ(ReadAck().status, 1);
  const Frame record = ReadFrame(130);
  ASSERT_TRUE(record.valid);
  EXPECT_EQ(U16(&record.payload[0]), 0x1234);
  EXPECT_EQ(record.payload[22], 2);
  EXPECT_EQ(U16(&record.payload[44]), 0x011F);
  EXPECT_EQ(U16(&record.payload[72]), 0x1020);
  const Frame extra = ReadFrame(16);
  ASSERT_TRUE(extra.valid);
  for (std::uint32_t k = 0; k < 16; ++k) EXPECT_EQ(extra.payload[k], static_cast<std::uint8_t>(k * 13 + 7));
  // The last frame ends this exchange; no result packet follows as it does for the block writes.
  EXPECT_EQ(ReadResult().count, 0);

  // The extra block alone, and neither.
  ASSERT_EQ(Send(0x0401, 3, 0), 12);
  ASSERT_EQ(ReadAck().status, 1);
  EXPECT_EQ(ReadFrame(3).payload, (std::vector<std::uint8_t>{7, 20, 33}));
  ASSERT_EQ(Send(0x0401, 0, 0), 12);
  ASSERT_EQ(ReadAck().status, 1);
  EXPECT_EQ(ReadFrame(1).count, 0);
  EXPECT_EQ(Stats().violations, 0u);
}

TEST_F(EmulatorTest, BlockWritesAreConfirmedAndReadBack) {
  struct Pair {
    std::uint16_t put, get;
  };
  for (const Pair& b : {Pair{0x0502, 0x0501}, Pair{0x0702, 0x0701}}) {
    std::vector<std::uint8_t> payload(20);
    // The cast keeps the low byte, so the values run from 0xA2 to 0xB5 under either put code. None
    // is 0, which keeps them apart from the zero fill expected below.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(0xA0 + i + b.put);
    ASSERT_EQ(Send(b.put, 0, 20), 12);
    ASSERT_EQ(ReadAck().status, 1);
    ASSERT_EQ(WriteFrame(PIPE_DATA_OUT, payload), 24);
    const Result r = ReadResult();
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.value, 0x4321);

    // Read back, longer than written: the rest is 0.
    ASSERT_EQ(Send(b.get, 0, 24), 12);
    ASSERT_EQ(ReadAck().status, 1);
    const Frame f = ReadFrame(24);
    ASSERT_TRUE(f.valid);
    std::vector<std::uint8_t> expected = payload;
    expected.resize(24, 0);
    EXPECT_EQ(f.payload, expected);
  }
  // The product block is the device's own.
  ASSERT_EQ(Send(0x0601, 0, 8), 12);
  ASSERT_EQ(ReadAck().status, 1);
  const Frame product = ReadFrame(8);
  EXPECT_EQ(std::string(product.payload.begin(), product.payload.end()), "Kav4600u");
  EXPECT_EQ(Stats().violations, 0u);
}

TEST_F(EmulatorTest, HostFramesThatArriveDamagedAreRefusedInTheResult) {
  const std::vector<std::uint8_t> payload{1, 2, 3, 4};
  struct Damage {
    const char* name;
    std::int32_t pipe;
    // Changes the frame after HostFrame has completed it, so the sum is not recomputed. With 4
    // payload bytes the whole frame is 8 bytes, and the size case sends 7.
    std::function<void(std::vector<std::uint8_t>&)> apply;
  };
  const Damage cases[] = {
      {"sum", PIPE_DATA_OUT, [](auto& f) { f.back() ^= 1; }},
      {"markers", PIPE_DATA_OUT, [](auto& f) { f[0] = 0xAA; }},
      {"size", PIPE_DATA_OUT, [](auto& f) { f.pop_back(); }},
      {"pipe", PIPE_IIC_OUT, [](auto&) {}},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    auto frame = HostFrame(payload);
    d.apply(frame);
    ASSERT_EQ(Send(0x0702, 0, 4), 12);
    ASSERT_EQ(ReadAck().status, 1);
    // The write succeeds in full for each damaged frame. The device reports the refusal one step
    // later, in a valid result packet whose code is 0, so a host must read the result to learn of
    // it.
    ASSERT_EQ(Ex_WriteData(d.pipe, frame.data(), static_cast<std::int32_t>(frame.size()), 1000),
              static_cast<std::int32_t>(frame.size()));
    const Result r = ReadResult();
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.code, 0);
  }
  EXPECT_EQ(Stats().badFrames, 4u);
  ASSERT_EQ(Send(0x0701, 0, 4), 12);
  ASSERT_EQ(ReadAck().status, 1);
  EXPECT_EQ(ReadFrame(4).payload, (std::vector<std::uint8_t>{0, 0, 0, 0})) << "the block stayed as it was";
}

TEST_F(EmulatorTest, IicWritesFillTheRegisterFileInTheBusWidth) {
  UseProfile(6);
  // The first payload byte is the starting register, followed by 16-bit words with the low byte
  // first: 34 12 goes to register 0x10 as 0x1234 and 78 56 to 0x11 as 0x5678. That makes 1 + 2 * 2
  // = 5 bytes, and 9 with the frame overhead.
  ASSERT_EQ(Send(0x0212, 0, 5), 12);
  ASSERT_EQ(ReadAck().status, 1);
  ASSERT_EQ(WriteFrame(PIPE_IIC_OUT, {0x10, 0x34, 0x12, 0x78, 0x56}), 9);
  Result r = ReadResult();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.value, 2) << "registers written";
  EXPECT_EQ(Exchange(0x0211, 0x10).value, 0x1234);
  EXPECT_EQ(Exchange(0x0211, 0x11).value, 0x5678);

  // An odd count of bytes is no whole word.
  ASSERT_EQ(Send(0x0212, 0, 4), 12);
  // Three bytes after the register are one and a half words. The length is accepted here and the
  // write fails only in the result.
  ASSERT_EQ(ReadAck().status, 1);
  ASSERT_EQ(WriteFrame(PIPE_IIC_OUT, {0x10, 1, 2, 3}), 8);
  EXPECT_EQ(ReadResult().code, 0);

  UseProfile(0);
  // In the 8-bit form each byte after the first fills one register, so 3 bytes write two of them.
  ASSERT_EQ(Send(0x0202, 0, 3), 12);
  ASSERT_EQ(ReadAck().status, 1);
  ASSERT_EQ(WriteFrame(PIPE_IIC_OUT, {0x20, 0xAB, 0xCD}), 7);
  EXPECT_EQ(ReadResult().value, 2);
  EXPECT_EQ(Exchange(0x0201, 0x20).value, 0xAB);
  EXPECT_EQ(Exchange(0x0201, 0x21).value, 0xCD);
  // The register file survives the change of profile: the 16-bit value written under type 6 is
  // still there under type 0.
  EXPECT_EQ(Controls().iic[0x10], 0x1234);
}

// ---- Images -----------------------------------------------------------

std::uint32_t RoundUp512(std::uint32_t v) { return (v + 511) / 512 * 512; }

struct ImageCase {
  std::uint8_t deviceType;
  std::uint32_t shift;  // the layout the emulator documents
  std::int32_t piece;   // 0: one read of the whole transfer
};

void PrintTo(const ImageCase& c, std::ostream* os) {
  *os << "type " << int{c.deviceType} << ", pieces of " << c.piece;
}

class ImageStream : public EmulatorTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageStream, IsTheCardAheadByTheShiftOfTheDeviceType) {
  const ImageCase& c = GetParam();
  const std::uint32_t w = 64, h = 48, size = w * h;
  UseProfile(c.deviceType, w, h);
  const bool wide = c.deviceType == 6;
  // The 64 x 48 card is 3072 bytes, already 6 * 512. The wide type adds 10560 and gets 13632,
  // which rounds up to 27 * 512 = 13824.
  const std::uint32_t total = RoundUp512(size + (wide ? 10560 : 0));
  // Frame numbers start at 1 after the power cycle and rise by one with each image. The number
  // selects the counter drawn into the card, so a wrong one would show in the pixels.
  for (std::uint32_t frame = 1; frame <= 2; ++frame) {
    ASSERT_EQ(Send(wide ? 0x0213 : 0x0203, 0, total), 12);
    ASSERT_EQ(ReadAck().status, 1);
    std::vector<std::uint8_t> stream(total);
    for (std::uint32_t at = 0; at < total;) {
      // The last piece may be shorter: 3072 bytes in pieces of 1000 are read as 1000, 1000, 1000
      // and 72. A piece of 61440 exceeds the whole transfer and becomes one read.
      const std::int32_t ask = c.piece ? std::min<std::int32_t>(c.piece, total - at) : total;
      ASSERT_EQ(Ex_ReadData(PIPE_IMAGE_IN, stream.data() + at, ask, 2000), ask);
      at += ask;
    }
    for (std::uint32_t k = 0; k < total; ++k) {
      const std::uint32_t p = k + c.shift;
      // With a shift of 2, byte 0 is pixel (2, 0) and byte 62 is pixel (0, 1). The last two bytes,
      // 3070 and 3071, fall behind the card and are expected as 0, as is the padding of the wide
      // type.
      const std::uint8_t expected = p < size ? KavEmu_CardPixel(w, h, frame, p % w, p / w) : 0;
      ASSERT_EQ(stream[k], expected) << "stream byte " << k << " of frame " << frame;
    }
    EXPECT_EQ(Stats().lastFrame, frame);
  }
  const KavEmuStats s = Stats();
  EXPECT_EQ(s.imagesCompleted, 2u);
  EXPECT_EQ(s.imageBytes, 2ull * total);
  EXPECT_EQ(s.violations, 0u);
  std::uint8_t after = 0;
  EXPECT_EQ(Ex_ReadData(PIPE_IMAGE_IN, &after, 1, 2000), 0) << "nothing after the last byte";
}

INSTANTIATE_TEST_SUITE_P(DeviceTypes, ImageStream,
                         ::testing::Values(ImageCase{0, 2, 1000}, ImageCase{1, 2, 0}, ImageCase{2, 4, 512},
                                           ImageCase{5, 4, 0}, ImageCase{6, 0, 61440}, ImageCase{6, 0, 0}),
                         [](const auto& info) {
                           return "type" + std::to_string(info.param.deviceType) + "_piece" +
                                  std::to_string(info.param.piece);
                         });

TEST(TestCard, FramesDifferOnlyInTheCounterAndTheFirstRowsAreBlack) {
  const std::uint32_t w = 640, h = 480;
  std::uint32_t differing = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      differing += KavEmu_CardPixel(w, h, 1, x, y) != KavEmu_CardPixel(w, h, 2, x, y);
  EXPECT_GT(differing, 0u);
  // Fewer than 307200 / 50 = 6144 pixels, or 2 percent of the picture, may change.
  EXPECT_LT(differing, w * h / 50) << "only the counter changes";
  for (std::uint32_t x = 0; x < w; ++x) ASSERT_EQ(KavEmu_CardPixel(w, h, 7, x, 0), 0);
  // Not flat: a person sees a picture.
  std::vector<int> seen(256);
  for (std::uint32_t y = 0; y < h; y += 3)
    for (std::uint32_t x = 0; x < w; x += 3) seen[KavEmu_CardPixel(w, h, 1, x, y)] = 1;
  EXPECT_GT(std::count(seen.begin(), seen.end(), 1), 100);
  EXPECT_EQ(KavEmu_CardPixel(w, h, 1, w, 0), 0) << "outside the card";
}

TEST_F(EmulatorTest, AnImageReadPastTheAnnouncedSizeComesShort) {
  UseProfile(0, 32, 32);
  ASSERT_EQ(Send(0x0203, 0, 1024), 12);
  ASSERT_EQ(ReadAck().status, 1);
  std::vector<std::uint8_t> buf(2048);
  // The command announced 2 * 512 = 1024 bytes. Asking for 2048 returns what there is, and the
  // transfer counts as completed although the host asked for more.
  EXPECT_EQ(Ex_ReadData(PIPE_IMAGE_IN, buf.data(), 2048, 2000), 1024);
  EXPECT_EQ(Ex_ReadData(PIPE_IMAGE_IN, buf.data(), 512, 2000), 0);
  EXPECT_EQ(Stats().imagesCompleted, 1u);
}

// ---- Watching the protocol --------------------------------------------

TEST_F(EmulatorTest, AnotherThreadTakingAStepOfAnExchangeIsAViolation) {
  ASSERT_EQ(Send(0x0204, 0, 0), 12);
  Ack stolen;
  std::thread([&] { stolen = ReadAck(); }).join();
  EXPECT_EQ(stolen.count, 0);
  EXPECT_EQ(Stats().violations, 1u);
  EXPECT_NE(std::string(Stats().lastViolation).find("0x0204"), std::string::npos);
  EXPECT_TRUE(ReadAck().valid) << "the owner's exchange goes on";
  EXPECT_TRUE(ReadResult().valid);
}

TEST_F(EmulatorTest, ContinuingAnExchangeAnotherThreadCutOffIsAViolation) {
  ASSERT_EQ(Send(0x0204, 0, 0), 12);
  ASSERT_TRUE(ReadAck().valid);
  // A complete exchange of another thread, run between the owner's acknowledge and its result,
  // takes the channel over. The owner's exchange is counted as abandoned, and its late read gets
  // nothing and is the one violation.
  std::thread([] {
    ASSERT_EQ(Send(0x0801, 1, 0), 12);
    ASSERT_TRUE(ReadAck().valid);
    ASSERT_TRUE(ReadResult().valid);
  }).join();
  EXPECT_EQ(ReadResult().count, 0);
  const KavEmuStats s = Stats();
  EXPECT_EQ(s.violations, 1u);
  EXPECT_EQ(s.abandoned, 1u);
}

// Exchanges a host legitimately ends early; the next command, from any
// thread, is no violation.
TEST_F(EmulatorTest, ExchangesEndedEarlyAreAbandonedNotViolations) {
  const std::vector<std::function<void()>> earlyEnds = {
      [] {  // declined
        Send(0x0999, 0, 0);
        ReadAck();
      },
      [] {  // a block write whose frame the host refused to send
        Send(0x0502, 0, 0);
        ReadAck();
      },
      [] {  // a block read whose frame was never read
        Send(0x0501, 0, 11);
        ReadAck();
      },
      [] {  // an acknowledge that never arrived
        // The arguments after the action are the command code, where 0 matches whatever command
        // comes, the number of matching steps to let pass, and the number to strike.
        KavEmu_InjectFault(KAVEMU_AT_ACK, KAVEMU_DROP, 0, 0, 1);
        Send(0x0204, 0, 0);
        ReadAck();
      },
      [] {  // a frame that arrived damaged
        KavEmu_InjectFault(KAVEMU_AT_FRAME, KAVEMU_CORRUPT, 0, 0, 1);
        Send(0x0401, 0, 130);
        ReadAck();
        ReadFrame(130);
      },
  };
  for (const auto& end : earlyEnds) {
    end();
    std::thread([] { EXPECT_EQ(Exchange(0x0204, 0).code, 1); }).join();
  }
  // The three abandoned exchanges are the block write without a frame, the unread block and the
  // lost acknowledge.
  const KavEmuStats s = Stats();
  EXPECT_EQ(s.violations, 0u) << s.lastViolation;
  // The declined command and the damaged frame ended their exchanges whole.
  EXPECT_EQ(s.abandoned, 3u);
}

// Runs `child` in a forked process and returns its exit status.
int InChild(const std::function<int()>& child) {
  const pid_t pid = fork();
  // _exit leaves without running exit handlers or flushing stdio buffers inherited from the
  // parent, which could print buffered output twice. An EXPECT that fails in the child is not
  // counted in the parent, so the callers return their verdict as the exit status, 0 for success.
  if (pid == 0) _exit(child());
  int status = 0;
  waitpid(pid, &status, 0);
  // 100 stands for a child that did not exit by itself, for instance one killed by a signal; it
  // differs from the 0 and 1 that the callers' functions return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(EmulatorTest, AnImageReadFromAnotherProcessIsAViolation) {
  UseProfile(0, 32, 32);
  ASSERT_EQ(Send(0x0203, 0, 1024), 12);
  ASSERT_EQ(ReadAck().status, 1);
  EXPECT_EQ(InChild([] {
              std::uint8_t b[512];
              return Ex_ReadData(PIPE_IMAGE_IN, b, 512, 2000) == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(Stats().violations, 1u);
  std::vector<std::uint8_t> buf(1024);
  EXPECT_EQ(Ex_ReadData(PIPE_IMAGE_IN, buf.data(), 1024, 2000), 1024) << "the owner still gets its image";
}

// A child that sends an image command, reads half of it, says so on `ready`
// and then waits for a byte on `go` before it exits.
pid_t HalfReader(int ready, int go) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::uint8_t b[512];
    // Results are not checked in the child, as the parent would not see them. Reading 512 of 1024
    // bytes leaves the transfer open, with this process as its reader.
    Send(0x0203, 0, 1024);
    ReadAck();
    Ex_ReadData(PIPE_IMAGE_IN, b, 512, 2000);
    char c = 1;
    (void)!write(ready, &c, 1);
    (void)!read(go, &c, 1);
    _exit(0);
  }
  return pid;
}

TEST_F(EmulatorTest, AnImageCommandWhileALiveProcessReadsIsAViolationAndADeadOnesIsNot) {
  UseProfile(0, 32, 32);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  std::vector<std::uint8_t> buf(1024);
  char c = 0;

  const pid_t alive = HalfReader(ready[1], go[0]);
  // Blocks until the child has read its half, so the next command certainly falls into an open
  // transfer.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // The reader is alive and waiting on the pipe, so this command cuts its transfer off. That is a
  // violation, but the command is carried out and the new image arrives whole.
  ASSERT_EQ(Send(0x0203, 0, 1024), 12);
  ASSERT_EQ(ReadAck().status, 1);
  EXPECT_EQ(Stats().violations, 1u);
  ASSERT_EQ(Ex_ReadData(PIPE_IMAGE_IN, buf.data(), 1024, 2000), 1024);
  ASSERT_EQ(write(go[1], &c, 1), 1);
  waitpid(alive, nullptr, 0);

  // A reader that ended mid-transfer is a zombie until reaped, which already
  // counts as ended.
  const pid_t dead = HalfReader(ready[1], go[0]);
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(write(go[1], &c, 1), 1);
  siginfo_t info{};
  // WNOWAIT waits for the exit without reaping. The process id therefore still exists when the
  // next command is sent, and a mere test for the id, such as kill with signal 0, would take the
  // reader for alive.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(dead), &info, WEXITED | WNOWAIT), 0);
  ASSERT_EQ(Send(0x0203, 0, 1024), 12);
  ASSERT_EQ(ReadAck().status, 1);
  const KavEmuStats s = Stats();
  EXPECT_EQ(s.violations, 1u) << "no new one: the reader had ended";
  EXPECT_EQ(s.abandoned, 2u);
  waitpid(dead, nullptr, 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// ---- Faults -----------------------------------------------------------

TEST_F(EmulatorTest, PacketAndFrameFaultsStrikeTheNamedStep) {
  struct Case {
    const char* name;
    int target, action;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"ack dropped", KAVEMU_AT_ACK, KAVEMU_DROP, [] {
         Send(0x0204, 0, 0);
         EXPECT_EQ(ReadAck().count, 0);
       }},
      {"ack corrupt", KAVEMU_AT_ACK, KAVEMU_CORRUPT, [] {
         Send(0x0204, 0, 0);
         const Ack a = ReadAck();
         EXPECT_EQ(a.count, 12);
         EXPECT_FALSE(a.valid);
       }},
      {"result dropped", KAVEMU_AT_RESULT, KAVEMU_DROP, [] {
         Send(0x0204, 0, 0);
         ReadAck();
         EXPECT_EQ(ReadResult().count, 0);
       }},
      {"result corrupt", KAVEMU_AT_RESULT, KAVEMU_CORRUPT, [] {
         Send(0x0801, 7, 0);
         ReadAck();
         const Result r = ReadResult();
         EXPECT_EQ(r.count, 12);
         EXPECT_FALSE(r.valid);
         EXPECT_EQ(r.value, 7) << "only the sum is wrong";
       }},
      {"frame dropped", KAVEMU_AT_FRAME, KAVEMU_DROP, [] {
         Send(0x0501, 0, 11);
         ReadAck();
         EXPECT_EQ(ReadFrame(11).count, 0);
       }},
      {"frame corrupt", KAVEMU_AT_FRAME, KAVEMU_CORRUPT, [] {
         Send(0x0501, 0, 11);
         ReadAck();
         const Frame f = ReadFrame(11);
         EXPECT_EQ(f.count, 15);
         EXPECT_FALSE(f.valid);
       }},
      {"command declined", KAVEMU_AT_COMMAND, KAVEMU_DECLINE, [] {
         Send(0x0204, 0, 0);
         EXPECT_EQ(ReadAck().status, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Code 0, no steps skipped, one strike. The exchange after the check both shows that the fault
    // is spent and replaces whatever exchange the check left unfinished, without counting as a
    // violation.
    ASSERT_EQ(KavEmu_InjectFault(c.target, c.action, 0, 0, 1), KAVEMU_OK);
    c.check();
    // Struck once: the same exchange goes through now.
    EXPECT_EQ(Exchange(0x0204, 0).code, 1);
  }
  EXPECT_EQ(Stats().faultsFired, 7u);
  EXPECT_EQ(Stats().violations, 0u);
}

TEST_F(EmulatorTest, FaultsHonourSkipCountAndCommandCode) {
  // The fault concerns 0x0801 only, lets one pass and then strikes twice. Of the four 0x0801
  // commands in the list the first is accepted, the next two are declined and the last is accepted
  // again; the 0x0204 commands between them neither trigger it nor use up the skip.
  ASSERT_EQ(KavEmu_InjectFault(KAVEMU_AT_COMMAND, KAVEMU_DECLINE, 0x0801, 1, 2), KAVEMU_OK);
  const std::pair<std::uint16_t, std::uint16_t> expected[] = {
      {0x0204, 1}, {0x0801, 1}, {0x0204, 1}, {0x0801, 0}, {0x0801, 0}, {0x0801, 1}};
  for (auto [code, status] : expected) {
    ASSERT_EQ(Send(code, 0, 0), 12);
    EXPECT_EQ(ReadAck().status, status) << "command 0x" << std::hex << code;
    if (status == 1) ReadResult();
  }
  EXPECT_EQ(KavEmu_InjectFault(KAVEMU_AT_ACK, KAVEMU_DECLINE, 0, 0, 1), KAVEMU_EINVAL);
  EXPECT_EQ(KavEmu_InjectFault(KAVEMU_AT_WRITE, KAVEMU_FAIL, 0, 0, 0), KAVEMU_EINVAL);
  // With a skip of 100 none of these fires, so all eight stay armed. The ninth finds no place
  // until the faults are cleared.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(KavEmu_InjectFault(KAVEMU_AT_STATUS, KAVEMU_FAIL, 0, 100, 1), KAVEMU_OK);
  EXPECT_EQ(KavEmu_InjectFault(KAVEMU_AT_STATUS, KAVEMU_FAIL, 0, 0, 1), KAVEMU_EFULL);
  EXPECT_EQ(KavEmu_ClearFaults(), KAVEMU_OK);
  EXPECT_EQ(KavEmu_InjectFault(KAVEMU_AT_STATUS, KAVEMU_FAIL, 0, 0, 1), KAVEMU_OK);
}

TEST_F(EmulatorTest, FailedWritesReachNothingAndTheStatusReadCanFail) {
  ASSERT_EQ(KavEmu_InjectFault(KAVEMU_AT_WRITE, KAVEMU_FAIL, 0, 0, 3), KAVEMU_OK);
  // A failing write returns 0 and leaves the command count at 0, so a host may repeat the command
  // without the device seeing it twice. The fourth one goes through.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Send(0x0204, 0, 0), 0);
  EXPECT_EQ(Stats().commands, 0u);
  EXPECT_EQ(Send(0x0204, 0, 0), 12);
  EXPECT_EQ(ReadAck().status, 1);

  ASSERT_EQ(KavEmu_InjectFault(KAVEMU_AT_STATUS, KAVEMU_FAIL, 0, 0, 1), KAVEMU_OK);
  std::uint8_t status = 0;
  EXPECT_NE(Ex_Vender_Read(&status), 0);
  EXPECT_EQ(Ex_Vender_Read(&status), 0);
  EXPECT_EQ(status, 0x48);
}

TEST_F(EmulatorTest, ImageFaultsDropOrDamageAPiece) {
  const std::uint32_t w = 32, h = 32;
  UseProfile(6, w, h);
  std::vector<std::uint8_t> buf(1024);
  ASSERT_EQ(KavEmu_InjectFault(KAVEMU_AT_IMAGE, KAVEMU_DROP, 0, 1, 1), KAVEMU_OK);
  ASSERT_EQ(Send(0x0203, 0, 1024), 12);
  ASSERT_EQ(ReadAck().status, 1);
  EXPECT_EQ(Ex_ReadData(PIPE_IMAGE_IN, buf.data(), 512, 2000), 512);
  EXPECT_EQ(Ex_ReadData(PIPE_IMAGE_IN, buf.data(), 512, 2000), 0) << "dropped";
  // The fault struck once and is spent; this read is empty because the transfer itself has ended.
  EXPECT_EQ(Ex_ReadData(PIPE_IMAGE_IN, buf.data(), 512, 2000), 0) << "the device gave the transfer up";

  ASSERT_EQ(KavEmu_InjectFault(KAVEMU_AT_IMAGE, KAVEMU_CORRUPT, 0, 0, 1), KAVEMU_OK);
  ASSERT_EQ(Send(0x0203, 0, 1024), 12);
  ASSERT_EQ(ReadAck().status, 1);
  ASSERT_EQ(Ex_ReadData(PIPE_IMAGE_IN, buf.data(), 1024, 2000), 1024);
  // The number is taken from the statistics, since the failed image before this one may have used
  // a number too.
  const std::uint32_t frame = Stats().lastFrame;
  int differ = 0;
  for (std::uint32_t p = 0; p < w * h; ++p) differ += buf[p] != KavEmu_CardPixel(w, h, frame, p % w, p / w);
  EXPECT_EQ(differ, 1);
  EXPECT_EQ(Stats().violations, 0u);
}

TEST_F(EmulatorTest, AReplyDelayedPastTheHostsTimeoutIsLost) {
  ASSERT_EQ(KavEmu_SetReplyDelay(30), KAVEMU_OK);
  ASSERT_EQ(Send(0x0801, 2, 0), 12);
  std::uint8_t b[12];
  // The reply takes 30 ms and the host waits 10. The acknowledge is lost for good: the next read
  // gets the result packet, not the late acknowledge.
  EXPECT_EQ(Ex_ReadData(PIPE_STATUS_IN, b, 12, 10), 0);
  const Result r = ReadResult();  // the result still comes, within 5000 ms
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.value, 2);
}

TEST_F(EmulatorTest, ABlockedImageReadWaitsUntilReleased) {
  UseProfile(6, 32, 32);
  ASSERT_EQ(Send(0x0203, 0, 1024), 12);
  ASSERT_EQ(ReadAck().status, 1);
  // Blocked before the reader starts, so that its read cannot complete early.
  ASSERT_EQ(KavEmu_BlockImages(1), KAVEMU_OK);
  // -1 can be no byte count, so it shows that the read has not returned.
  std::atomic<std::int32_t> got{-1};
  std::thread reader([&] {
    std::vector<std::uint8_t> buf(1024);
    got = Ex_ReadData(PIPE_IMAGE_IN, buf.data(), 1024, 2000);
  });
  // Meanwhile the command channel serves others.
  EXPECT_EQ(Exchange(0x0801, 1).code, 1);
  // Gives the reader time to reach its read. If it starts later than that the check still holds,
  // so the test does not depend on the exact pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(got.load(), -1) << "the read returned while blocked";
  ASSERT_EQ(KavEmu_BlockImages(0), KAVEMU_OK);
  reader.join();
  EXPECT_EQ(got.load(), 1024);
}

TEST_F(EmulatorTest, VendorRequestsAndTheStatusByte) {
  EXPECT_EQ(Ex_Vender_ScanOrPrint(REQ_RECOVER, 0) & 0xFFFF, 0);
  ASSERT_EQ(Send(0x0801, 5, 0), 12);  // left mid-exchange by the reset
  EXPECT_EQ(Ex_Vender_ScanOrPrint(REQ_RESET, 0) & 0xFFFF, 0);
  // The reset discards the acknowledge that was waiting, and the exchange counts as abandoned.
  EXPECT_EQ(ReadAck().count, 0);
  EXPECT_NE(Ex_Vender_ScanOrPrint(7, 0) & 0xFFFF, 0);
  KavEmuStats s = Stats();
  EXPECT_EQ(s.vendorRecover, 1u);
  EXPECT_EQ(s.vendorReset, 1u);
  EXPECT_EQ(s.abandoned, 1u);

  KavEmuProfile p{};
  KavEmu_DefaultProfile(&p);
  p.statusByte = 0x68;
  ASSERT_EQ(KavEmu_SetProfile(&p), KAVEMU_OK);
  std::uint8_t status = 0;
  EXPECT_EQ(Ex_Vender_Read(&status), 0);
  EXPECT_EQ(status, 0x68);
  EXPECT_NE(Ex_Vender_Read(nullptr), 0);
}

TEST_F(EmulatorTest, BadCallsToTheEntryPointsMoveNothing) {
  std::uint8_t b[12] = {};
  // A null buffer, a negative count, pipe 9 and a pipe of the wrong direction all give 0, the same
  // value as a read with nothing to deliver.
  EXPECT_EQ(Ex_ReadData(PIPE_STATUS_IN, nullptr, 12, 1000), 0);
  EXPECT_EQ(Ex_ReadData(PIPE_STATUS_IN, b, -1, 1000), 0);
  EXPECT_EQ(Ex_ReadData(9, b, 12, 1000), 0);
  EXPECT_EQ(Ex_WriteData(PIPE_COMMAND_OUT, nullptr, 12, 1000), 0);
  EXPECT_EQ(Ex_WriteData(PIPE_STATUS_IN, b, 12, 1000), 0) << "pipe 0 carries nothing to the device";
  EXPECT_EQ(Stats().bytesToDevice, 0u);
}

TEST_F(EmulatorTest, TheDeviceIsOneForEveryProcess) {
  EXPECT_EQ(InChild([] {
              Send(0x0801, 9, 0);
              return ReadAck().status == 1 && ReadResult().value == 9 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(Controls().led, 9);
}

TEST_F(EmulatorTest, PacingStillDeliversEverything) {
  ASSERT_EQ(KavEmu_SetPacing(1), KAVEMU_OK);
  UseProfile(6, 64, 64);
  EXPECT_EQ(Exchange(0x0801, 4).value, 4);
  ASSERT_EQ(Send(0x0203, 0, 4096), 12);
  ASSERT_EQ(ReadAck().status, 1);
  std::vector<std::uint8_t> buf(4096);
  EXPECT_EQ(Ex_ReadData(PIPE_IMAGE_IN, buf.data(), 4096, 2000), 4096);
  EXPECT_EQ(buf[100], KavEmu_CardPixel(64, 64, 1, 100, 0));
}

// ---- The test card, one per size for the machine ----------------------

// One image of the current profile (a type 6 device, unshifted) read whole.
std::vector<std::uint8_t> CaptureCard(std::uint32_t bytes) {
  std::vector<std::uint8_t> image(bytes);
  EXPECT_EQ(Send(0x0203, 0, bytes), 12);
  EXPECT_EQ(ReadAck().status, 1);
  EXPECT_EQ(Ex_ReadData(PIPE_IMAGE_IN, image.data(), static_cast<std::int32_t>(bytes), 2000),
            static_cast<std::int32_t>(bytes));
  return image;
}

bool ShowsTheCard(const std::vector<std::uint8_t>& image, std::uint32_t side, std::uint32_t frame) {
  for (std::uint32_t i = 0; i < side * side; ++i) {
    if (image[i] != KavEmu_CardPixel(side, side, frame, i % side, i / side)) return false;
  }
  return true;
}

std::string CardObject(std::uint32_t side) {
  // On Linux, POSIX shared memory objects appear as files under /dev/shm, so the tests can
  // inspect, plant and change a card with ordinary file calls.
  return "/dev/shm/kavemu-card-" + std::to_string(side) + "x" + std::to_string(side);
}

// What a card object holds besides its pixels (its lock and header), from
// one the emulator made.
off_t CardOverhead() {
  // Measured on a 32 x 32 card because the capture creates the object: the callers plant a 48 x 48
  // one afterwards, and that name must still be free.
  UseProfile(6, 32, 32);
  CaptureCard(32 * 32);
  struct stat st {};
  EXPECT_EQ(stat(CardObject(32).c_str(), &st), 0);
  return st.st_size - 32 * 32;
}

void PlantObject(const std::string& path, off_t size, unsigned char fill) {
  // O_EXCL makes the call fail if the object already exists, so the emulator is certain to find
  // the planted bytes and not a card drawn earlier.
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
  ASSERT_GE(fd, 0) << path;
  const std::vector<unsigned char> bytes(static_cast<std::size_t>(size), fill);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

class CardTest : public EmulatorTest {
 protected:
  void SetUp() override {
    // The tests plant and alter objects that are shared by the whole machine, so they run only
    // where /dev/shm is private. The presence of the variable decides, not its value. GTEST_SKIP
    // returns from SetUp and the test body is not run.
    if (!std::getenv("KAV_ISOLATED")) GTEST_SKIP() << "needs the private /dev/shm of an isolated test";
    EmulatorTest::SetUp();
  }
};

// The captures of a size copy the machine's card of that size: a change to
// its bytes in shared memory shows in the next capture.
TEST_F(CardTest, CapturesCopyTheMachinesCardOfTheirSize) {
  constexpr std::uint32_t kSide = 64;
  UseProfile(6, kSide, kSide);
  ASSERT_TRUE(ShowsTheCard(CaptureCard(kSide * kSide), kSide, 1));
  struct stat st {};
  // The pixels are the last 64 * 64 = 4096 bytes of the object, behind its lock and header. Pixel
  // (10, 20) is 20 * 64 + 10 = 1290 bytes into them.
  ASSERT_EQ(stat(CardObject(kSide).c_str(), &st), 0);
  // Pixel (10, 20): gradient, away from the counter at the top right.
  const off_t at = st.st_size - kSide * kSide + 20 * kSide + 10;
  const int fd = open(CardObject(kSide).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  unsigned char pixel = 0;
  ASSERT_EQ(pread(fd, &pixel, 1, at), 1);
  EXPECT_EQ(pixel, KavEmu_CardPixel(kSide, kSide, 1, 10, 20));
  const unsigned char changed = static_cast<unsigned char>(~pixel);
  ASSERT_EQ(pwrite(fd, &changed, 1, at), 1);
  EXPECT_EQ(CaptureCard(kSide * kSide)[20 * kSide + 10], changed);
  // Put back before the child compares the whole card. The two captures above were frames 1 and 2,
  // so the child's is frame 3.
  ASSERT_EQ(pwrite(fd, &pixel, 1, at), 1);
  close(fd);
  // A forked process (and so any other) captures the same card.
  EXPECT_EQ(InChild([] { return ShowsTheCard(CaptureCard(kSide * kSide), kSide, 3) ? 0 : 1; }), 0);
}

// A card object of the right size whose header is still zero was left by a
// process that died drawing it: the next one draws it again.
TEST_F(CardTest, AnUnfinishedCardIsDrawnAgain) {
  constexpr std::uint32_t kSide = 48;
  const off_t overhead = CardOverhead();
  // The size matches that of a real card, so only the zero header marks this one as unfinished.
  // Its pixels are zero too, so a capture taken from it undrawn would not show the card.
  PlantObject(CardObject(kSide), overhead + kSide * kSide, 0);
  UseProfile(6, kSide, kSide);
  const auto image = CaptureCard(kSide * kSide);
  EXPECT_TRUE(ShowsTheCard(image, kSide, Stats().lastFrame));
}

// An object of that name that holds something else is left as it is; the
// process draws the card for itself, and captures are right all the same.
TEST_F(CardTest, ACardObjectHoldingSomethingElseIsLeftAlone) {
  constexpr std::uint32_t kSide = 48;
  const off_t overhead = CardOverhead();
  // The size is right and every byte is 0xA5, so the header is neither zero nor one the emulator
  // wrote.
  PlantObject(CardObject(kSide), overhead + kSide * kSide, 0xA5);
  UseProfile(6, kSide, kSide);
  const auto image = CaptureCard(kSide * kSide);
  EXPECT_TRUE(ShowsTheCard(image, kSide, Stats().lastFrame));
  struct stat st {};
  ASSERT_EQ(stat(CardObject(kSide).c_str(), &st), 0);
  const int fd = open(CardObject(kSide).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
  ASSERT_EQ(read(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  // The whole object is compared, lock and header included, so a change to either would show.
  EXPECT_EQ(bytes, std::vector<unsigned char>(bytes.size(), 0xA5));
}

// ---- Profiles ---------------------------------------------------------

TEST_F(EmulatorTest, ProfileFilesApplyWholeOrNotAtAll) {
  struct Case {
    const char* text;
    int rc;
  };
  // The first file has to be the valid one, because each later case checks that its values are
  // still in force. Two refused files begin with device_type = 3, which shows that lines before
  // the bad one are not applied either. 0x10000 is one more than a 16-bit field holds.
  const Case cases[] = {
      {"device_type = 2\nwidth = 0x100 # hex\n\nheight=200\npacing = on\n", KAVEMU_OK},
      {"device_type = 3\nbogus = 1\n", KAVEMU_EFILE},
      {"device_type = 3\nwidth = 8\n", KAVEMU_EFILE},  // below the smallest side
      {"record_tag = 0x10000\n", KAVEMU_EFILE},
      {"feature_level\n", KAVEMU_EFILE},
      {"width = -5\n", KAVEMU_EFILE},
  };
  const std::string path = ::testing::TempDir() + "kavemu_profile.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(c.text, f);
    std::fclose(f);
    EXPECT_EQ(KavEmu_LoadProfileFile(path.c_str()), c.rc);
    KavEmuProfile p{};
    ASSERT_EQ(KavEmu_GetProfile(&p), KAVEMU_OK);
    EXPECT_EQ(p.deviceType, 2) << "only the first file applies";
    EXPECT_EQ(p.width, 256u);
    EXPECT_EQ(p.height, 200u);
  }
  EXPECT_EQ(KavEmu_LoadProfileFile((path + ".missing").c_str()), KAVEMU_EFILE);
  std::remove(path.c_str());

  KavEmuProfile tooBig{};
  KavEmu_DefaultProfile(&tooBig);
  tooBig.width = 16384;
  tooBig.height = 16384;
  EXPECT_EQ(KavEmu_SetProfile(&tooBig), KAVEMU_EINVAL);
  EXPECT_EQ(KavEmu_SetProfile(nullptr), KAVEMU_EINVAL);
}

}  // namespace
