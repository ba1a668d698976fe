// A scripted stand-in for the transport library: it records every call in
// order (with the platform's pauses, see FakePlatform) and answers from
// queues of canned replies. With a queue empty, writes succeed whole, reads
// time out (count 0), vendor requests succeed and the status read gives 0x48.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kavusb20.h"

namespace kavtest {

using Bytes = std::vector<std::uint8_t>;

// "55 AA 04 02" -> bytes.
Bytes Hex(const std::string& text);
std::string ToHex(const Bytes& bytes);

enum class CallKind { Read, Write, Vendor, StatusRead, Pause };

struct Call {
  CallKind kind;
  std::int32_t pipe = -1;       // Read, Write
  std::int32_t count = 0;       // Read, Write: count asked for
  std::int32_t timeoutMs = 0;   // Read, Write
  Bytes bytes;                  // Write: what was written
  std::int32_t request = 0;     // Vendor
  std::int32_t value = 0;       // Vendor
  std::uint32_t pauseMs = 0;    // Pause
};

// How one read is answered: the bytes copied (at most the count asked for)
// and the count reported, which may differ from both.
struct ReadReply {
  Bytes bytes;
  std::int32_t reported;
};

class FakeTransport {
 public:
  void Reset();

  // Replies, consumed in order.
  void QueueRead(Bytes bytes);                          // reports bytes.size()
  void QueueRead(Bytes bytes, std::int32_t reported);   // reports `reported`
  void QueueWrite(std::int32_t reported);               // -1: the whole count
  void QueueVendor(std::int32_t result);
  void QueueStatus(std::int32_t result, bool fillByte, std::uint8_t byte);
  // Answers every read that finds the read queue empty (images).
  void SetReadSource(std::function<std::int32_t(std::int32_t pipe, void* dst, std::int32_t len)> source);
  // Runs during each call, before it is answered (to observe the lock, say).
  void SetOnCall(std::function<void(const Call&)> hook);

  // Common replies, built independently of the library's encoder.
  void QueueAck(std::uint16_t status);
  void QueueResult(std::uint16_t code, std::uint16_t value);
  void QueueInFrame(const Bytes& payload);  // AA 55 payload sum

  std::vector<Call> Calls() const;
  std::vector<Call> CallsOf(CallKind kind) const;
  void Record(Call call);

  // The entry points, as the library binds them.
  static std::int32_t KAVUSB_CALL ReadData(std::int32_t pipe, void* dst, std::int32_t len, std::int32_t timeoutMs);
  static std::int32_t KAVUSB_CALL WriteData(std::int32_t pipe, const void* src, std::int32_t len, std::int32_t timeoutMs);
  static std::int32_t KAVUSB_CALL VenderScanOrPrint(std::int32_t request, std::int32_t value);
  static std::int32_t KAVUSB_CALL VenderRead(std::uint8_t* status);

 private:
  struct StatusReply {
    std::int32_t result;
    bool fill;
    std::uint8_t byte;
  };
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::deque<ReadReply> reads_;
  std::deque<std::int32_t> writes_;
  std::deque<std::int32_t> vendors_;
  std::deque<StatusReply> statuses_;
  std::function<std::int32_t(std::int32_t, void*, std::int32_t)> readSource_;
  std::function<void(const Call&)> onCall_;
};

FakeTransport& Fake();

// The fields of every command packet written so far, decoded by hand.
struct SentCommand {
  std::uint16_t command;
  std::uint32_t length;
  std::uint16_t parameter;
};
std::vector<SentCommand> CommandsSent();

// Wire images of the device's replies, written out by hand.
Bytes AckBytes(std::uint16_t status);
Bytes ResultBytes(std::uint16_t code, std::uint16_t value);
Bytes InFrameBytes(const Bytes& payload);

}  // namespace kavtest
