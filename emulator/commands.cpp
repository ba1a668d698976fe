#include "commands.h"

#include <algorithm>
#include <cstring>

#include "kavusb20.h"

namespace kavemu {
namespace {

constexpr std::uint8_t kWideIicType = 6;
constexpr std::uint16_t kWriteConfirmation = 0x4321;
// Result values of a write the device could not take.
constexpr std::uint16_t kShortIicWrite = 0xE001;
constexpr std::uint16_t kNoSuchRegister = 0xE002;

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
  if (c.length > 0) {
    p.inCount = 1;
    p.inSource[0] = source;
    p.inLength[0] = c.length;
  }
  return p;
}

Plan FrameOut(const wire::Command& c, std::uint8_t pipe, std::uint32_t capacity) {
  if (c.length > capacity) return Declined();
  Plan p;
  p.accept = true;
  p.outPipe = pipe;
  p.outLength = c.length;
  p.hasResult = true;
  return p;
}

bool Wide(const Device& d) { return d.profile.deviceType == kWideIicType; }

Plan Key(Device& d, const wire::Command&) { return Result(1, d.key); }

Plan Image(Device& d, const wire::Command& c) {
  if (c.length == 0 || (c.code == 0x0213 && !Wide(d))) return Declined();
  Plan p;
  p.accept = true;
  p.image = true;
  return p;
}

Plan GetPlSize(Device& d, const wire::Command&) { return Result(1, d.plSize); }
Plan SetPlSize(Device& d, const wire::Command& c) {
  d.plSize = c.parameter;
  return Result(1, c.parameter);
}

// IIC: the parameter of a read names the register; a write's frame holds the
// first register and then one byte (8-bit bus) or one little-endian word
// (16-bit bus, device type 6) per register, written upwards.
Plan IicRead(Device& d, const wire::Command& c) {
  if ((c.code == 0x0211) != Wide(d)) return Declined();
  if (c.parameter >= kIicRegisters) return Result(0, kNoSuchRegister);
  const std::uint16_t v = d.iic[c.parameter];
  return Result(1, Wide(d) ? v : static_cast<std::uint16_t>(v & 0xFF));
}
Plan IicWrite(Device& d, const wire::Command& c) {
  if ((c.code == 0x0212) != Wide(d)) return Declined();
  return FrameOut(c, PIPE_IIC_OUT, 1 + kIicRegisters * (Wide(d) ? 2 : 1));
}

Plan Watchdog(Device& d, const wire::Command& c) {
  d.watchdog = c.parameter;
  return Result(1, c.parameter);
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
  return Result(1, c.parameter);
}

struct Rule {
  std::uint16_t code;
  Plan (*decide)(Device&, const wire::Command&);
};

constexpr Rule kRules[] = {
    {0x0201, IicRead},   {0x0202, IicWrite},     {0x0203, Image},          {0x0204, Key},
    {0x0205, GetPlSize}, {0x0206, SetPlSize},    {0x0211, IicRead},        {0x0212, IicWrite},
    {0x0213, Image},     {0x0301, Watchdog},     {0x0401, ModelInfo},      {0x0501, GetSetup},
    {0x0502, PutSetup},  {0x0601, GetProduct},   {0x0701, GetUserProduct}, {0x0702, PutUserProduct},
    {0x0801, Led},
};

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
  e.resultCode = 1;
  e.resultValue = kWriteConfirmation;
  switch (e.code) {
    case 0x0502:
      StoreBlock(d.setup, payload, std::min<std::uint32_t>(count, kBlockCapacity));
      break;
    case 0x0702:
      StoreBlock(d.userProduct, payload, std::min<std::uint32_t>(count, kBlockCapacity));
      break;
    case 0x0202:
    case 0x0212: {
      const std::uint32_t width = e.code == 0x0212 ? 2 : 1;
      if (count < 1 + width || (count - 1) % width != 0) {
        e.resultCode = 0;
        e.resultValue = kShortIicWrite;
        return;
      }
      const std::uint32_t n = (count - 1) / width;
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* v = payload + 1 + i * width;
        d.iic[(payload[0] + i) % kIicRegisters] =
            width == 2 ? wire::GetU16(v) : v[0];
      }
      // An IIC write answers with the count of registers written.
      e.resultValue = static_cast<std::uint16_t>(n);
      break;
    }
    default:
      e.resultCode = 0;
      e.resultValue = 0;
  }
}

std::uint32_t ImageShift(std::uint8_t deviceType) {
  switch (deviceType) {
    case 0:
    case 1:
      return 2;
    case 6:
      return 0;
    default:
      return 4;
  }
}

}  // namespace kavemu
