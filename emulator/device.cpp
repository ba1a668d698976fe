#include "device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "kavusb20.h"
#include "profile.h"
#include "protocol.h"
#include "wire.h"

namespace kavemu {

using namespace protocol;

namespace {

bool Same(os::Caller c, std::uint32_t process, std::uint32_t thread) {
  return c.process == process && c.thread == thread;
}

void Violation(Device& d, const char* text) {
  ++d.stats.violations;
  std::snprintf(d.stats.lastViolation, sizeof d.stats.lastViolation, "%s", text);
}

bool InCutoff(const Device& d, os::Caller c) {
  for (const Cutoff& k : d.cutoff)
    if (k.process != 0 && Same(c, k.process, k.thread)) return true;
  return false;
}

void ForgetCutoff(Device& d, os::Caller c) {
  for (Cutoff& k : d.cutoff)
    if (Same(c, k.process, k.thread)) k = Cutoff{};
}

void RememberCutoff(Device& d, std::uint32_t process, std::uint32_t thread) {
  Cutoff& k = d.cutoff[d.cutoffNext++ % kCutoffSlots];
  k = Cutoff{process, thread};
}

// Whether the caller may take the next step of the current exchange. A step
// by anyone but the exchange's owner is a violation; a step when the device
// expects none is stray.
bool MayStep(Device& d, os::Caller c, const char* step) {
  const Exchange& e = d.exchange;
  char text[sizeof d.stats.lastViolation];
  if (InCutoff(d, c)) {
    std::snprintf(text, sizeof text, "%s by thread %u/%u after another thread's command cut its exchange off",
                  step, c.process, c.thread);
    Violation(d, text);
    ForgetCutoff(d, c);
    return false;
  }
  if (e.stage == Stage::Idle) {
    ++d.stats.stray;
    return false;
  }
  if (!Same(c, e.process, e.thread)) {
    std::snprintf(text, sizeof text, "%s by thread %u/%u inside command 0x%04X of thread %u/%u", step,
                  c.process, c.thread, e.code, e.process, e.thread);
    Violation(d, text);
    return false;
  }
  return true;
}

// The stage after the one just finished.
void Advance(Exchange& e) {
  if (e.stage == Stage::Ack && e.ackStatus != kAckAccepted) {
    e.stage = Stage::Idle;
  } else if ((e.stage == Stage::Ack || e.stage == Stage::DataIn) && e.inCount > 0) {
    e.stage = Stage::DataIn;
  } else if (e.stage == Stage::Ack && e.outPipe != 0) {
    e.stage = Stage::DataOut;
  } else if (e.stage != Stage::Result && e.hasResult) {
    e.stage = Stage::Result;
  } else {
    e.stage = Stage::Idle;
  }
}

void AbandonExchange(Device& d) {
  if (d.exchange.stage != Stage::Idle) ++d.stats.abandoned;
  d.exchange = Exchange{};
}

void AbandonImage(Device& d) {
  if (d.image.active) ++d.stats.abandoned;
  d.image.active = 0;
}

// A reader that the host has seen die (its robust lock came back
// abandoned) may still be on its way out: the kernel hands such locks on
// early in a process's exit, before the process shows as ended. Give it a
// moment before calling a new image command a violation.
constexpr int kExitGraceMs = 500;

bool StillReading(std::uint32_t process) {
  for (int waited = 0; waited < kExitGraceMs; ++waited) {
    if (!os::ProcessAlive(process)) return false;
    os::SleepMicroseconds(1000);
  }
  return os::ProcessAlive(process);
}

void StartImage(Device& d, os::Caller c, std::uint32_t total) {
  if (d.image.active) {
    // The process's own unfinished transfer: its reads gave up on it (over
    // USB the device is never told), and it starts afresh.
    if (d.image.process != c.process && StillReading(d.image.process)) {
      char text[sizeof d.stats.lastViolation];
      std::snprintf(text, sizeof text, "image command of process %u while process %u reads image %u (%u of %u bytes)",
                    c.process, d.image.process, d.image.frame, d.image.sent, d.image.total);
      Violation(d, text);
    }
    AbandonImage(d);
  }
  ImageTransfer& t = d.image;
  t.active = 1;
  t.process = c.process;
  t.total = total;
  t.sent = 0;
  t.frame = ++d.frameCounter;
  t.shift = ImageShift(d.profile.deviceType);
  t.width = d.profile.width;
  t.height = d.profile.height;
  ++d.stats.imagesStarted;
  d.stats.lastFrame = t.frame;
}

std::int32_t CommandWrite(Device& d, os::Caller c, const std::uint8_t* src, std::int32_t count,
                          std::uint8_t& usbFault) {
  wire::Command cmd{};
  if (!wire::ParseCommand(src, static_cast<std::size_t>(count), cmd)) {
    ++d.stats.badPackets;
    return count;
  }
  // A stalled command endpoint takes nothing: the device never sees it.
  const std::uint8_t fault = StrikeFault(d, KAVEMU_AT_COMMAND, cmd.code);
  if (fault == KAVEMU_STALL) {
    usbFault = fault;
    return 0;
  }
  ++d.stats.commands;
  ForgetCutoff(d, c);
  Exchange& e = d.exchange;
  if (e.stage != Stage::Idle) {
    ++d.stats.abandoned;
    if (!Same(c, e.process, e.thread)) RememberCutoff(d, e.process, e.thread);
  }
  e = Exchange{};
  e.process = c.process;
  e.thread = c.thread;
  e.code = cmd.code;
  e.parameter = cmd.parameter;
  e.length = cmd.length;
  e.stage = Stage::Ack;

  Plan plan;
  if (fault != KAVEMU_DECLINE) plan = Decide(d, cmd);
  if (!plan.accept) {
    ++d.stats.declined;
    e.ackStatus = kAckDeclined;
    return count;
  }
  e.ackStatus = kAckAccepted;
  e.inCount = plan.inCount;
  for (int i = 0; i < 2; ++i) {
    e.inSource[i] = plan.inSource[i];
    e.inLength[i] = plan.inLength[i];
  }
  e.outPipe = plan.outPipe;
  e.outLength = plan.outLength;
  e.hasResult = plan.hasResult;
  e.resultCode = plan.code;
  e.resultValue = plan.value;
  if (plan.image) StartImage(d, c, cmd.length);
  return count;
}

std::int32_t FrameWrite(Device& d, os::Caller c, std::int32_t pipe, const std::uint8_t* src,
                        std::int32_t count, std::uint8_t& usbFault) {
  if (!MayStep(d, c, "frame write")) return count;
  Exchange& e = d.exchange;
  if (e.stage != Stage::DataOut) {
    ++d.stats.stray;
    return count;
  }
  // A stalled data endpoint takes nothing; the exchange waits for its frame.
  if (StrikeFault(d, KAVEMU_AT_FRAME_OUT, e.code) == KAVEMU_STALL) {
    usbFault = KAVEMU_STALL;
    return 0;
  }
  const wire::FrameCheck check =
      pipe != e.outPipe ? wire::FrameCheck::WrongSize
                        : wire::CheckHostFrame(src, static_cast<std::size_t>(count), e.outLength);
  if (check == wire::FrameCheck::Good) {
    Receive(d, e, src + 2, e.outLength);
  } else {
    // The device says in its result that the frame did not arrive whole.
    ++d.stats.badFrames;
    e.resultCode = kResultFailed;
    e.resultValue = static_cast<std::uint16_t>(kBadFrameBase + static_cast<int>(check));
  }
  Advance(e);
  return count;
}

void FrameBytes(const Device& d, const Exchange& e, Source source, std::uint32_t length, std::uint8_t* payload) {
  std::memset(payload, 0, length);
  switch (source) {
    case Source::Record: {
      std::uint8_t record[kRecordSize];
      BuildRecord(d.profile, record);
      std::memcpy(payload, record, std::min<std::size_t>(length, kRecordSize));
      break;
    }
    case Source::Extra:
      for (std::uint32_t k = 0; k < length; ++k) payload[k] = ExtraByte(k);
      break;
    case Source::Setup:
    case Source::Product:
    case Source::UserProduct: {
      const Block& b = source == Source::Setup ? d.setup : source == Source::Product ? d.product : d.userProduct;
      std::memcpy(payload, b.bytes, std::min<std::uint32_t>({length, b.length, kBlockCapacity}));
      break;
    }
    case Source::Pattern:
      for (std::uint32_t k = 0; k < length; ++k) payload[k] = PatternByte(e.parameter, k);
      break;
  }
}

// The USB faults of a reply: stalled, it is not sent; babbled, it is sent
// with more behind it, and the host's transfer fails. Either way the host
// gets nothing it can use, as when it is dropped.
bool StrikesUsb(std::uint8_t fault, ReadPlan& plan) {
  if (fault != KAVEMU_STALL && fault != KAVEMU_BABBLE) return false;
  plan.usbFault = fault;
  plan.lost = true;
  return true;
}

// A reply that waits longer than the host does is lost.
void ApplyDelay(const Device& d, std::int32_t timeoutMs, ReadPlan& plan) {
  plan.delayMs = d.replyDelayMs;
  if (d.replyDelayMs > 0 && timeoutMs >= 0 && d.replyDelayMs >= static_cast<std::uint32_t>(timeoutMs)) {
    plan.delayMs = static_cast<std::uint32_t>(timeoutMs);
    plan.lost = true;
  }
}

void StatusRead(Device& d, os::Caller c, std::int32_t count, std::int32_t timeoutMs, ReadPlan& plan) {
  if (!MayStep(d, c, "status read")) return;
  Exchange& e = d.exchange;
  if (e.stage != Stage::Ack && e.stage != Stage::Result) {
    ++d.stats.stray;  // nothing on the status pipe until the data stage is over
    return;
  }
  const bool ack = e.stage == Stage::Ack;
  plan.kind = ReadPlan::Kind::Bytes;
  plan.bytes.resize(wire::kPacketSize);
  if (ack) {
    wire::EncodeAck(e.ackStatus, plan.bytes.data());
  } else {
    wire::EncodeResult(e.resultCode, e.resultValue, plan.bytes.data());
  }
  const std::uint8_t fault = StrikeFault(d, ack ? KAVEMU_AT_ACK : KAVEMU_AT_RESULT, e.code);
  if (fault == KAVEMU_CORRUPT) plan.bytes[ack ? kAckSumOffset : kResultSumOffset] ^= 0x5A;
  ApplyDelay(d, timeoutMs, plan);
  if (fault == KAVEMU_DROP) plan.lost = true;
  StrikesUsb(fault, plan);
  // A host that never gets the image command's acknowledge never reads the
  // image: the device drops the transfer instead of waiting for it.
  if (ack && (plan.lost || fault == KAVEMU_CORRUPT) && d.image.active && d.image.process == c.process &&
      IsImageCommand(e.code))
    AbandonImage(d);
  if (count < static_cast<std::int32_t>(wire::kPacketSize)) plan.lost = true;  // the packet overflows the buffer
  Advance(e);
}

// No command asks for a frame longer than its 16-bit parameter can say.
constexpr std::uint32_t kLongestFrame = 0xFFFF;

void FrameRead(Device& d, os::Caller c, std::int32_t count, std::int32_t timeoutMs, ReadPlan& plan) {
  if (!MayStep(d, c, "frame read")) return;
  Exchange& e = d.exchange;
  if (e.stage != Stage::DataIn || e.inNext >= 2) {
    ++d.stats.stray;
    return;
  }
  const std::uint32_t length = e.inLength[e.inNext];
  const Source source = e.inSource[e.inNext];
  if (length > kLongestFrame || static_cast<std::uint8_t>(source) > static_cast<std::uint8_t>(Source::Pattern)) {
    ++d.stats.stray;  // no command asks for more; the state was written by something else
    return;
  }
  ++e.inNext;
  --e.inCount;
  Advance(e);
  std::vector<std::uint8_t> payload(length);
  FrameBytes(d, e, source, length, payload.data());
  plan.kind = ReadPlan::Kind::Bytes;
  plan.bytes.resize(length + wire::kFrameOverhead);
  wire::EncodeFrame(payload.data(), length, plan.bytes.data());
  const std::uint8_t fault = StrikeFault(d, KAVEMU_AT_FRAME, e.code);
  if (fault == KAVEMU_CORRUPT) plan.bytes[2 + length / 2] ^= 0xFF;
  ApplyDelay(d, timeoutMs, plan);
  if (fault == KAVEMU_DROP) plan.lost = true;
  StrikesUsb(fault, plan);
  // A frame larger than the host's buffer does not arrive at all.
  if (static_cast<std::uint64_t>(count) < plan.bytes.size()) plan.lost = true;
}

void ImageRead(Device& d, os::Caller c, std::int32_t count, std::int32_t timeoutMs, ReadPlan& plan) {
  ImageTransfer& t = d.image;
  if (!t.active) {
    ++d.stats.stray;
    return;
  }
  if (c.process != t.process) {
    char text[sizeof d.stats.lastViolation];
    std::snprintf(text, sizeof text, "image read of process %u from the transfer of process %u", c.process,
                  t.process);
    Violation(d, text);
    return;
  }
  if (d.imagesBlocked) {
    plan.kind = ReadPlan::Kind::Blocked;
    return;
  }
  const std::uint8_t fault = StrikeFault(d, KAVEMU_AT_IMAGE, 0);
  ApplyDelay(d, timeoutMs, plan);
  if (fault == KAVEMU_DROP || StrikesUsb(fault, plan) || plan.lost) {
    plan.lost = true;
    AbandonImage(d);
    return;
  }
  if (t.sent > t.total || t.width < KAVEMU_MIN_SIDE || t.height < KAVEMU_MIN_SIDE ||
      static_cast<std::uint64_t>(t.width) * t.height > KAVEMU_MAX_IMAGE) {
    AbandonImage(d);  // not a transfer this device started
    return;
  }
  const std::uint32_t piece = std::min<std::uint32_t>(static_cast<std::uint32_t>(count), t.total - t.sent);
  plan.kind = ReadPlan::Kind::Image;
  plan.width = t.width;
  plan.height = t.height;
  plan.frame = t.frame;
  plan.shift = t.shift;
  plan.offset = t.sent;
  plan.count = piece;
  plan.corrupt = fault == KAVEMU_CORRUPT;
  t.sent += piece;
  if (t.sent >= t.total) {
    t.active = 0;
    ++d.stats.imagesCompleted;
  }
}

}  // namespace

void PrepareDevice(Device& d, const KavEmuProfile& profile, bool pacing) {
  std::memset(&d, 0, sizeof d);
  PowerOn(d, profile);
  d.pacing = pacing ? 1 : 0;
  d.version = kLayoutVersion;
  d.size = sizeof(Device);
}

void RepairDevice(Device& d) {
  if (d.exchange.stage != Stage::Idle && !os::ProcessAlive(d.exchange.process)) AbandonExchange(d);
  if (d.image.active && !os::ProcessAlive(d.image.process)) AbandonImage(d);
}

std::int32_t HostWrite(Device& d, os::Caller c, std::int32_t pipe, const std::uint8_t* src, std::int32_t count,
                       std::uint8_t& usbFault) {
  usbFault = 0;
  if (UnpluggedFor(d) > 0) return 0;
  if (StrikeFault(d, KAVEMU_AT_WRITE, 0) == KAVEMU_FAIL) return 0;
  std::int32_t written = 0;
  switch (pipe) {
    case PIPE_COMMAND_OUT:
      written = CommandWrite(d, c, src, count, usbFault);
      break;
    case PIPE_DATA_OUT:
    case PIPE_IIC_OUT:
      written = FrameWrite(d, c, pipe, src, count, usbFault);
      break;
    default:
      return 0;  // no such pipe out of the host
  }
  d.stats.bytesToDevice += static_cast<std::uint32_t>(written);
  return written;
}

void HostRead(Device& d, os::Caller c, std::int32_t pipe, std::int32_t count, std::int32_t timeoutMs,
              ReadPlan& plan) {
  plan = ReadPlan{};
  plan.pacing = d.pacing != 0;
  if (UnpluggedFor(d) > 0) return;
  switch (pipe) {
    case PIPE_STATUS_IN:
      StatusRead(d, c, count, timeoutMs, plan);
      break;
    case PIPE_DATA_IN:
      FrameRead(d, c, count, timeoutMs, plan);
      break;
    case PIPE_IMAGE_IN:
      ImageRead(d, c, count, timeoutMs, plan);
      break;
    default:
      break;
  }
  if (plan.lost) return;
  if (plan.kind == ReadPlan::Kind::Bytes) d.stats.bytesFromDevice += plan.bytes.size();
  if (plan.kind == ReadPlan::Kind::Image) {
    d.stats.bytesFromDevice += plan.count;
    d.stats.imageBytes += plan.count;
  }
}

std::int32_t HostVendorRequest(Device& d, std::int32_t request, std::int32_t) {
  if (UnpluggedFor(d) > 0) return kVendorUnreachable;
  switch (request) {
    case REQ_RECOVER:
      ++d.stats.vendorRecover;
      return kVendorDone;
    case REQ_RESET:
      // A reset ends whatever was under way; the stored blocks survive it.
      ++d.stats.vendorReset;
      AbandonExchange(d);
      AbandonImage(d);
      d.led = 0;
      d.watchdog = 0;
      return kVendorDone;
    default:
      return kVendorRefused;
  }
}

std::int32_t HostStatusRead(Device& d, std::uint8_t& status) {
  if (UnpluggedFor(d) > 0) return kStatusReadUnreachable;
  ++d.stats.statusReads;
  if (StrikeFault(d, KAVEMU_AT_STATUS, 0) == KAVEMU_FAIL) return kStatusReadFailed;
  status = d.profile.statusByte;
  return kStatusReadDone;
}

void Unplug(Device& d, std::uint32_t milliseconds) {
  d.unpluggedUntilUs = os::MonotonicMicroseconds() + std::uint64_t{milliseconds} * 1000;
  // Power goes with the cable: what was under way ends, as after a reset.
  AbandonExchange(d);
  AbandonImage(d);
  d.led = 0;
  d.watchdog = 0;
}

std::uint64_t UnpluggedFor(const Device& d) {
  const std::uint64_t now = os::MonotonicMicroseconds();
  return d.unpluggedUntilUs > now ? d.unpluggedUntilUs - now : 0;
}

std::uint8_t StrikeFault(Device& d, std::uint8_t target, std::uint16_t command) {
  std::uint8_t struck = 0;
  for (FaultSlot& f : d.faults) {
    if (f.target != target || (f.command != 0 && f.command != command)) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    if (struck) continue;
    struck = f.action;
    ++d.stats.faultsFired;
    if (--f.count == 0) f = FaultSlot{};
  }
  return struck;
}

}  // namespace kavemu
