/*
 * Decides how the emulated device answers each command. Decide finds the code in a rule table and
 * calls its handler, which either changes device state at once or fills a Plan with the data
 * stages and result the exchange will go through. Commands that carry a host frame store nothing
 * in Decide: their Plan announces pipe and length, and Receive later applies the payload and sets
 * the result. A default Plan means declined, so a handler has to set accept to get a good
 * acknowledge.
 */
#include "commands.h"

#include <algorithm>
#include <cstring>

#include "kavusb20.h"
#include "protocol.h"

namespace kavemu {

using namespace protocol;

namespace {

Plan Result(std::uint16_t code, std::uint16_t value) {
  Plan p;
  p.accept = true;
  p.hasResult = true;
  p.code = code;
  p.value = value;
  return p;
}

Plan Declined() { return Plan{}; }

// A frame of `length` bytes of a block; reads past the stored bytes give 0.
Plan BlockRead(const wire::Command& c, Source source) {
  if (c.length > kBlockCapacity) return Declined();
  Plan p;
  p.accept = true;
  // Length 0 is accepted with inCount left at 0. As no result is set either, the exchange then
  // ends at the acknowledge.
  if (c.length > 0) {
    p.inCount = 1;
    p.inSource[0] = source;
    p.inLength[0] = c.length;
  }
  return p;
}

// The result code and value stay 0 here; they are filled in once the frame has arrived, good or
// bad. The pipe must be nonzero, because Advance takes outPipe 0 to mean that no host frame
// follows.
Plan FrameOut(const wire::Command& c, std::uint8_t pipe, std::uint32_t capacity) {
  if (c.length > capacity) return Declined();
  Plan p;
  p.accept = true;
  p.outPipe = pipe;
  p.outLength = c.length;
  p.hasResult = true;
  return p;
}

bool Wide(const Device& d) { return d.profile.deviceType == kWideDeviceType; }

Plan Key(Device& d, const wire::Command&) { return Result(kResultDone, d.key); }

// The plain image code works on every device type, unlike the IIC codes, which must match the bus
// width. With no data stage or result in the Plan, the exchange ends at the acknowledge while the
// image transfer runs on its own.
Plan Image(Device& d, const wire::Command& c) {
  if (c.length == 0 || (c.code == kWideImage && !Wide(d))) return Declined();
  Plan p;
  p.accept = true;
  p.image = true;
  return p;
}

Plan GetPlSize(Device& d, const wire::Command&) { return Result(kResultDone, d.plSize); }
Plan SetPlSize(Device& d, const wire::Command& c) {
  d.plSize = c.parameter;
  return Result(kResultDone, c.parameter);
}

// IIC: the parameter of a read names the register; a write's frame holds the
// first register and then one byte (8-bit bus) or one little-endian word
// (16-bit bus, the wide device type) per register, written upwards.
Plan IicRead(Device& d, const wire::Command& c) {
  if ((c.code == kWideIicRead) != Wide(d)) return Declined();
  // A bad register is not declined: the host gets a good acknowledge and learns of the failure
  // from the result packet.
  if (c.parameter >= kIicRegisters) return Result(kResultFailed, kNoSuchRegister);
  const std::uint16_t v = d.iic[c.parameter];
  return Result(kResultDone, Wide(d) ? v : static_cast<std::uint16_t>(v & 0xFF));
}
Plan IicWrite(Device& d, const wire::Command& c) {
  if ((c.code == kWideIicWrite) != Wide(d)) return Declined();
  // Room for the register byte plus one value for every register. Writing 4 registers takes 1 + 4
  // = 5 bytes on the 8-bit bus and 1 + 8 = 9 on the 16-bit one.
  return FrameOut(c, PIPE_IIC_OUT, 1 + kIicRegisters * (Wide(d) ? 2 : 1));
}

Plan Watchdog(Device& d, const wire::Command& c) {
  d.watchdog = c.parameter;
  return Result(kResultDone, c.parameter);
}

// The record (when the length asks for it), then the extra block of the
// parameter's size. No result packet.
Plan ModelInfo(Device&, const wire::Command& c) {
  if (c.length != 0 && c.length != kRecordSize) return Declined();
  Plan p;
  p.accept = true;
  if (c.length == kRecordSize) {
    p.inSource[p.inCount] = Source::Record;
    p.inLength[p.inCount++] = kRecordSize;
  }
  // inCount doubles as the next free slot, so the extra block lands in slot 0 when no record was
  // asked for and in slot 1 behind one. FrameRead sends the slots in that order.
  if (c.parameter > 0) {
    p.inSource[p.inCount] = Source::Extra;
    p.inLength[p.inCount++] = c.parameter;
  }
  return p;
}

Plan GetSetup(Device&, const wire::Command& c) { return BlockRead(c, Source::Setup); }
Plan PutSetup(Device&, const wire::Command& c) { return FrameOut(c, PIPE_DATA_OUT, kBlockCapacity); }
Plan GetProduct(Device&, const wire::Command& c) { return BlockRead(c, Source::Product); }
Plan GetUserProduct(Device&, const wire::Command& c) { return BlockRead(c, Source::UserProduct); }
Plan PutUserProduct(Device&, const wire::Command& c) { return FrameOut(c, PIPE_DATA_OUT, kBlockCapacity); }

Plan Led(Device& d, const wire::Command& c) {
  d.led = c.parameter;
  return Result(kResultDone, c.parameter);
}

// The pattern read: a frame of the pattern from the parameter on, then a
// result with the frame's sum.
Plan ReadPattern(Device&, const wire::Command& c) {
  if (c.length == 0 || c.length > kLongestPattern) return Declined();
  Plan p = Result(kResultDone, 0);
  p.inCount = 1;
  p.inSource[0] = Source::Pattern;
  p.inLength[0] = c.length;
  // The sum wraps at 16 bits. Parameter 0xFE with length 4 gives the bytes FE FF 00 01 and the sum
  // 0x01FE. FrameBytes later builds the frame with the same PatternByte, which keeps sum and frame
  // in step.
  for (std::uint32_t k = 0; k < c.length; ++k) p.value = static_cast<std::uint16_t>(p.value + PatternByte(c.parameter, k));
  return p;
}

struct Rule {
  std::uint16_t code;
  Plan (*decide)(Device&, const wire::Command&);
};

// A code whose handler uses FrameOut also needs a case in Receive, or its good frames end in a
// failed result.
constexpr Rule kRules[] = {
    {kIicRead, IicRead},
    {kIicWrite, IicWrite},
    {kImage, Image},
    {kCheckKey, Key},
    {kGetPlSize, GetPlSize},
    {kSetPlSize, SetPlSize},
    {kWideIicRead, IicRead},
    {kWideIicWrite, IicWrite},
    {kWideImage, Image},
    {kSetWatchdog, Watchdog},
    {kModelInfo, ModelInfo},
    {kReadSetup, GetSetup},
    {kWriteSetup, PutSetup},
    {kReadProduct, GetProduct},
    {kReadUserProduct, GetUserProduct},
    {kWriteUserProduct, PutUserProduct},
    {kControlLed, Led},
    {kReadPattern, ReadPattern},
};

// The byte shift of the image stream by device type; other types kOtherShift.
struct TypeShift {
  std::uint8_t deviceType;
  std::uint32_t shift;
};
constexpr TypeShift kImageShifts[] = {{0, 2}, {1, 2}, {kWideDeviceType, 0}};
constexpr std::uint32_t kOtherShift = 4;

// The caller must keep count within the array. Clearing first removes the tail of a longer block
// stored earlier.
void StoreBlock(Block& b, const std::uint8_t* payload, std::uint32_t count) {
  std::memset(b.bytes, 0, sizeof b.bytes);
  std::memcpy(b.bytes, payload, count);
  b.length = count;
}

}  // namespace

Plan Decide(Device& d, const wire::Command& c) {
  for (const Rule& r : kRules)
    if (r.code == c.code) return r.decide(d, c);
  return Declined();
}

void Receive(Device& d, Exchange& e, const std::uint8_t* payload, std::uint32_t count) {
  e.resultCode = kResultDone;
  e.resultValue = kWriteConfirmation;
  switch (e.code) {
    case kWriteSetup:
      StoreBlock(d.setup, payload, std::min<std::uint32_t>(count, kBlockCapacity));
      break;
    case kWriteUserProduct:
      StoreBlock(d.userProduct, payload, std::min<std::uint32_t>(count, kBlockCapacity));
      break;
    case kIicWrite:
    case kWideIicWrite: {
      const std::uint32_t width = e.code == kWideIicWrite ? 2 : 1;
      // At least one whole value must follow the register byte, so the shortest write is 2 bytes,
      // or 3 when wide. A wide frame of 4 bytes leaves 3 for values and fails. Count 0 is caught
      // by the first test, before payload[0] is read, and a failed write changes no register.
      if (count < 1 + width || (count - 1) % width != 0) {
        e.resultCode = kResultFailed;
        e.resultValue = kShortIicWrite;
        return;
      }
      const std::uint32_t n = (count - 1) / width;
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* v = payload + 1 + i * width;
        // Register numbers wrap: a write that runs past the last register goes on at register 0. A
        // narrow write also clears the register's high byte.
        d.iic[(payload[0] + i) % kIicRegisters] =
            width == 2 ? wire::GetU16(v) : v[0];
      }
      // An IIC write answers with the count of registers written.
      e.resultValue = static_cast<std::uint16_t>(n);
      break;
    }
    default:
      e.resultCode = kResultFailed;
      e.resultValue = 0;
  }
}

std::uint8_t PatternByte(std::uint16_t parameter, std::uint32_t k) { return static_cast<std::uint8_t>(parameter + k); }

// StartImage copies the shift into the transfer, so a later profile change does not alter an image
// already under way.
std::uint32_t ImageShift(std::uint8_t deviceType) {
  for (const TypeShift& t : kImageShifts)
    if (t.deviceType == deviceType) return t.shift;
  return kOtherShift;
}

}  // namespace kavemu
