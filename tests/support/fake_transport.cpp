/*
 * Stands in for the transport with static entry points that carry no context, so they all reach
 * one shared instance through Fake(). A call is first recorded, then its hook runs, and only then
 * is a reply taken from the matching queue, or a default used if that is empty. The instance
 * outlives a single test, so Reset has to run before new replies are queued. The free functions
 * build reply bytes and decode the recorded command packets.
 */
#include "fake_transport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace kavtest {

// Splits at white space. A token that does not start as a hex number makes std::stoul throw, and a
// value above FF keeps its low byte.
Bytes Hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string token;
  while (in >> token) out.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
  return out;
}

std::string ToHex(const Bytes& bytes) {
  std::string out;
  // Room for a space, two digits and the terminator.
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    out += buf;
  }
  return out;
}

Bytes AckBytes(std::uint16_t status) {
  // The sum adds 16-bit words and wraps at 65536; 0xFF is what the two leading bytes add up to (5A
  // + A5). Status 0x0001 gives 0x0100, sent low byte first as 00 01.
  const std::uint16_t sum = static_cast<std::uint16_t>(status + 0xFF);
  return {0x5A, 0xA5, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(status >> 8),
          static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8), 0, 0, 0, 0, 0, 0};
}

Bytes ResultBytes(std::uint16_t code, std::uint16_t value) {
  const std::uint16_t sum = static_cast<std::uint16_t>(code + value + 0xFF);
  return {0xAA, 0x55, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
          static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8), 0, 0, 0, 0};
}

Bytes InFrameBytes(const Bytes& payload) {
  Bytes frame(payload.size() + 2);
  frame[0] = 0xAA;
  frame[1] = 0x55;
  std::copy(payload.begin(), payload.end(), frame.begin() + 2);
  std::uint32_t sum = 0;
  // Unlike the two builders above, this adds single bytes, the AA 55 included, before the sum
  // itself is appended. Payload 01 02 gives 0xFF + 3 = 0x0102, so the frame ends in 02 01.
  for (std::uint8_t b : frame) sum += b;
  frame.push_back(static_cast<std::uint8_t>(sum));
  frame.push_back(static_cast<std::uint8_t>(sum >> 8));
  return frame;
}

std::vector<SentCommand> CommandsSent() {
  std::vector<SentCommand> out;
  for (const Call& c : Fake().CallsOf(CallKind::Write)) {
    // A write counts as a command by its pipe and its size of 12; the leading bytes and the last
    // two are not checked.
    if (c.pipe != PIPE_COMMAND_OUT || c.bytes.size() != 12) continue;
    const Bytes& b = c.bytes;
    // The fields are little-endian: length bytes 00 2C 01 00 give 0x00012C00, or 76800. The top
    // byte is widened to unsigned first, because shifting it by 24 as an int could reach the sign
    // bit.
    out.push_back({static_cast<std::uint16_t>(b[2] | b[3] << 8),
                   static_cast<std::uint32_t>(b[4] | b[5] << 8 | b[6] << 16 | static_cast<std::uint32_t>(b[7]) << 24),
                   static_cast<std::uint16_t>(b[8] | b[9] << 8)});
  }
  return out;
}

FakeTransport& Fake() {
  static FakeTransport fake;
  return fake;
}

// Drops the read source and the hook as well as the queues, so anything arranged earlier is gone.
void FakeTransport::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  reads_.clear();
  writes_.clear();
  vendors_.clear();
  statuses_.clear();
  readSource_ = nullptr;
  onCall_ = nullptr;
}

void FakeTransport::QueueRead(Bytes bytes) {
  // Taken before the move below empties the vector.
  const auto n = static_cast<std::int32_t>(bytes.size());
  QueueRead(std::move(bytes), n);
}
void FakeTransport::QueueRead(Bytes bytes, std::int32_t reported) {
  std::lock_guard<std::mutex> lock(mutex_);
  reads_.push_back({std::move(bytes), reported});
}
void FakeTransport::QueueWrite(std::int32_t reported) {
  std::lock_guard<std::mutex> lock(mutex_);
  writes_.push_back(reported);
}
void FakeTransport::QueueVendor(std::int32_t result) {
  std::lock_guard<std::mutex> lock(mutex_);
  vendors_.push_back(result);
}
void FakeTransport::QueueStatus(std::int32_t result, bool fillByte, std::uint8_t byte) {
  std::lock_guard<std::mutex> lock(mutex_);
  statuses_.push_back({result, fillByte, byte});
}
void FakeTransport::SetReadSource(std::function<std::int32_t(std::int32_t, void*, std::int32_t)> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  readSource_ = std::move(source);
}
void FakeTransport::SetOnCall(std::function<void(const Call&)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  onCall_ = std::move(hook);
}
void FakeTransport::QueueAck(std::uint16_t status) { QueueRead(AckBytes(status)); }
void FakeTransport::QueueResult(std::uint16_t code, std::uint16_t value) { QueueRead(ResultBytes(code, value)); }
void FakeTransport::QueueInFrame(const Bytes& payload) { QueueRead(InFrameBytes(payload)); }

std::vector<Call> FakeTransport::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<Call> FakeTransport::CallsOf(CallKind kind) const {
  std::vector<Call> out;
  // Calls() takes the lock and returns a copy. Locking here as well would deadlock, as the mutex
  // is not recursive.
  for (const Call& c : Calls())
    if (c.kind == kind) out.push_back(c);
  return out;
}

void FakeTransport::Record(Call call) {
  std::function<void(const Call&)> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    // The hook is copied and run after the lock is released, so it may call back into this object.
    // A reply it queues can even answer the call being recorded.
    hook = onCall_;
  }
  if (hook) hook(call);
}

std::int32_t FakeTransport::ReadData(std::int32_t pipe, void* dst, std::int32_t len, std::int32_t timeoutMs) {
  FakeTransport& f = Fake();
  f.Record({CallKind::Read, pipe, len, timeoutMs, {}, 0, 0, 0});
  std::unique_lock<std::mutex> lock(f.mutex_);
  if (f.reads_.empty()) {
    // Copied for the same reason: the source runs unlocked, and a later SetReadSource cannot
    // destroy it midway.
    auto source = f.readSource_;
    lock.unlock();
    return source ? source(pipe, dst, len) : 0;
  }
  ReadReply reply = std::move(f.reads_.front());
  f.reads_.pop_front();
  lock.unlock();
  // Never more than was asked for lands in the caller's buffer, whatever
  // count is reported.
  const std::size_t n = std::min(reply.bytes.size(), static_cast<std::size_t>(std::max(len, 0)));
  // With 4 bytes queued, 2 asked for and 4 reported, 2 are copied and 4 returned. The test for
  // zero keeps a null dst out of memcpy.
  if (n) std::memcpy(dst, reply.bytes.data(), n);
  return reply.reported;
}

std::int32_t FakeTransport::WriteData(std::int32_t pipe, const void* src, std::int32_t len, std::int32_t timeoutMs) {
  FakeTransport& f = Fake();
  const auto* p = static_cast<const std::uint8_t*>(src);
  // The bytes are copied now, since the caller may reuse its buffer; a negative len records none.
  f.Record({CallKind::Write, pipe, len, timeoutMs, Bytes(p, p + std::max(len, 0)), 0, 0, 0});
  std::lock_guard<std::mutex> lock(f.mutex_);
  if (f.writes_.empty()) return len;
  const std::int32_t reported = f.writes_.front();
  f.writes_.pop_front();
  // Any negative entry, not just -1, is answered with the full count.
  return reported < 0 ? len : reported;
}

std::int32_t FakeTransport::VenderScanOrPrint(std::int32_t request, std::int32_t value) {
  FakeTransport& f = Fake();
  f.Record({CallKind::Vendor, -1, 0, 0, {}, request, value, 0});
  // Locked only after Record has returned, because Record takes the same mutex.
  std::lock_guard<std::mutex> lock(f.mutex_);
  if (f.vendors_.empty()) return 0;
  const std::int32_t result = f.vendors_.front();
  f.vendors_.pop_front();
  return result;
}

std::int32_t FakeTransport::VenderRead(std::uint8_t* status) {
  FakeTransport& f = Fake();
  f.Record({CallKind::StatusRead, -1, 0, 0, {}, 0, 0, 0});
  std::lock_guard<std::mutex> lock(f.mutex_);
  StatusReply reply{0, true, 0x48};
  if (!f.statuses_.empty()) {
    reply = f.statuses_.front();
    f.statuses_.pop_front();
  }
  // Without fill the caller's byte keeps its old value, so a test can script a status read that
  // delivers nothing, whatever its result.
  if (reply.fill) *status = reply.byte;
  return reply.result;
}

}  // namespace kavtest
