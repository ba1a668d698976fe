// The replay transport: the four entry points of kavusb20.h answered from a
// trace, as the device answered when it was recorded. Reads on each pipe
// get the recorded reads of that pipe in order; each write is compared with
// the recorded write of its pipe, and one that differs (in its count or its
// bytes) fails: it returns 0, as a write the device did not take, and is
// reported with the call's number, its pipe and both runs of bytes. Vendor
// requests and status reads are taken in order likewise.
//
// Settings, read at the first call:
//   KAV_REPLAY_FILE    the trace to play (required)
//   KAV_REPLAY_REPORT  a file each report line is appended to as well as
//                      stderr, for a caller to collect
//
// Image data the trace kept only in part reads back as the kept bytes then
// zeros. Calls the program did not make are reported when the transport
// unloads. Calls return at once: the recorded times are not played.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "kavusb20.h"
#include "trace_calls.h"
#include "trace_os.h"

namespace kavtrace {
namespace {

// Bytes of each side shown in a report of a write that differs.
constexpr std::size_t kReportBytes = 64;
// Report lines written; after the first difference the library's retries
// and recovery requests differ too, and only the first lines say anything.
constexpr std::size_t kReportLines = 10;

class Replay {
 public:
  Replay() {
    file_ = os::Environment("KAV_REPLAY_FILE");
    report_ = os::Environment("KAV_REPLAY_REPORT");
    if (file_.empty()) {
      Report("KAV_REPLAY_FILE names no trace; every call fails");
      return;
    }
    std::string why;
    if (!os::ReadWholeFile(file_, bytes_, why)) {
      Report("cannot read the trace " + file_ + ": " + why + "; every call fails");
      return;
    }
    CallsResult read = ReadCalls(bytes_);
    if (!read.error.empty()) Report("the trace " + file_ + ": " + read.error + "; playing the calls before it");
    calls_ = std::move(read.calls);
    for (std::size_t i = 0; i < calls_.size(); ++i) {
      const TraceCall& c = calls_[i];
      if ((c.kind == CallKind::Read || c.kind == CallKind::Write) && c.pipe >= 0 && c.pipe < kPipes)
        pipes_[c.pipe].push_back(i);
      else if (c.kind == CallKind::VendorRequest)
        requests_.push_back(i);
      else if (c.kind == CallKind::StatusRead)
        statusReads_.push_back(i);
    }
  }

  ~Replay() {
    std::size_t left = requests_.size() + statusReads_.size();
    std::size_t first = calls_.size();
    for (const auto& q : pipes_) {
      left += q.size();
      if (!q.empty()) first = std::min(first, q.front());
    }
    if (!requests_.empty()) first = std::min(first, requests_.front());
    if (!statusReads_.empty()) first = std::min(first, statusReads_.front());
    if (reported_ > kReportLines)
      Line("kavreplay: " + std::to_string(reported_ - kReportLines) + " more differences left out");
    if (left > 0)
      Line("kavreplay: the program made " + std::to_string(made_) + " calls and left " + std::to_string(left) +
             " of the trace unmade, the first the trace's call " + std::to_string(calls_[first].number) + " (" +
             Describe(calls_[first]) + ")");
  }

  std::int32_t Read(std::int32_t pipe, void* dst, std::int32_t len) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::size_t number = ++made_;
    const TraceCall* c = Next(pipe, number, "a read of " + std::to_string(len) + " bytes");
    if (c == nullptr) return 0;
    if (c->kind != CallKind::Read || c->asked != len) {
      Report(Call(number, pipe) + " asked to read " + std::to_string(len) + " bytes where the trace's call " +
             std::to_string(c->number) + " is " + Describe(*c));
      return 0;
    }
    if (!c->completed) return 0;
    if (dst != nullptr && c->result > 0) {
      auto* out = static_cast<std::uint8_t*>(dst);
      const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(c->result), static_cast<std::size_t>(len));
      const std::size_t kept = std::min(count, c->bytes.size());
      std::copy(c->bytes.begin(), c->bytes.begin() + static_cast<std::ptrdiff_t>(kept), out);
      std::fill(out + kept, out + count, std::uint8_t{0});
    }
    return c->result;
  }

  std::int32_t Write(std::int32_t pipe, const void* src, std::int32_t len) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::size_t number = ++made_;
    std::span<const std::uint8_t> sent;
    if (src != nullptr && len > 0) sent = {static_cast<const std::uint8_t*>(src), static_cast<std::size_t>(len)};
    const TraceCall* c = Next(pipe, number, "a write of " + HexBytes(sent, kReportBytes));
    if (c == nullptr) return 0;
    const bool same = c->kind == CallKind::Write && c->asked == len &&
                      std::equal(c->bytes.begin(), c->bytes.end(), sent.begin(), sent.begin() + std::min(sent.size(), c->bytes.size()));
    if (!same) {
      Report(Call(number, pipe) + ": expected " + std::to_string(c->asked) + " bytes " + HexBytes(c->bytes, kReportBytes) +
             " (the trace's call " + std::to_string(c->number) + "), received " + std::to_string(len) + " bytes " +
             HexBytes(sent, kReportBytes));
      return 0;
    }
    return c->completed ? c->result : 0;
  }

  std::int32_t Request(std::int32_t request, std::int32_t value) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::size_t number = ++made_;
    const std::string what = "vendor request " + std::to_string(request) + " value " + std::to_string(value);
    if (requests_.empty()) {
      Report("call " + std::to_string(number) + ", " + what + ": the trace has no more vendor requests");
      return 0xFFFF;
    }
    const TraceCall& c = calls_[requests_.front()];
    requests_.pop_front();
    if (c.request != request || c.value != value) {
      Report("call " + std::to_string(number) + ": expected vendor request " + std::to_string(c.request) + " value " +
             std::to_string(c.value) + " (the trace's call " + std::to_string(c.number) + "), received " + what);
      return 0xFFFF;
    }
    return c.completed ? c.result : 0xFFFF;
  }

  std::int32_t Status(std::uint8_t* status) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::size_t number = ++made_;
    if (statusReads_.empty()) {
      Report("call " + std::to_string(number) + ", status read: the trace has no more status reads");
      return -1;
    }
    const TraceCall& c = calls_[statusReads_.front()];
    statusReads_.pop_front();
    if (!c.completed || c.result != 0 || c.bytes.empty()) return c.completed && c.result != 0 ? c.result : -1;
    if (status != nullptr) *status = c.bytes[0];
    return 0;
  }

 private:
  static constexpr int kPipes = 6;

  static std::string Call(std::size_t number, std::int32_t pipe) {
    return "call " + std::to_string(number) + ", pipe " + std::to_string(pipe) + " (" + PipeName(pipe) + ")";
  }

  static std::string Describe(const TraceCall& c) {
    switch (c.kind) {
      case CallKind::Read:
        return "a read of " + std::to_string(c.asked) + " bytes on pipe " + std::to_string(c.pipe);
      case CallKind::Write:
        return "a write of " + std::to_string(c.asked) + " bytes on pipe " + std::to_string(c.pipe) + ": " +
               HexBytes(c.bytes, kReportBytes);
      case CallKind::VendorRequest:
        return "vendor request " + std::to_string(c.request);
      case CallKind::StatusRead:
        return "a status read";
      default:
        return "a transfer of another device";
    }
  }

  const TraceCall* Next(std::int32_t pipe, std::size_t number, const std::string& what) {
    if (pipe < 0 || pipe >= kPipes || pipes_[pipe].empty()) {
      Report(Call(number, pipe) + ", " + what + ": the trace has no more calls on this pipe");
      return nullptr;
    }
    const TraceCall* c = &calls_[pipes_[pipe].front()];
    pipes_[pipe].pop_front();
    return c;
  }

  // A difference, or a trace that cannot be played: up to kReportLines of
  // them are written.
  void Report(const std::string& what) {
    if (++reported_ <= kReportLines) Line("kavreplay: " + what);
  }

  void Line(const std::string& line) const {
    os::Report(line);
    std::string why;
    if (!report_.empty() && !os::AppendText(report_, line + "\n", why))
      os::Report("kavreplay: cannot write the report " + report_ + ": " + why);
  }

  std::string file_;
  std::string report_;
  std::vector<std::uint8_t> bytes_;
  std::vector<TraceCall> calls_;
  std::deque<std::size_t> pipes_[kPipes];
  std::deque<std::size_t> requests_;
  std::deque<std::size_t> statusReads_;
  std::size_t made_ = 0;
  std::size_t reported_ = 0;
  std::mutex lock_;
};

Replay& Instance() {
  static Replay replay;
  return replay;
}

}  // namespace
}  // namespace kavtrace

extern "C" {

KAVUSB_API std::int32_t KAVUSB_CALL Ex_ReadData(std::int32_t pipe, void* dst, std::int32_t len, std::int32_t) {
  try {
    return kavtrace::Instance().Read(pipe, dst, len);
  } catch (...) {
    return 0;
  }
}

KAVUSB_API std::int32_t KAVUSB_CALL Ex_WriteData(std::int32_t pipe, const void* src, std::int32_t len, std::int32_t) {
  try {
    return kavtrace::Instance().Write(pipe, src, len);
  } catch (...) {
    return 0;
  }
}

KAVUSB_API std::int32_t KAVUSB_CALL Ex_Vender_ScanOrPrint(std::int32_t request, std::int32_t value) {
  try {
    return kavtrace::Instance().Request(request, value);
  } catch (...) {
    return 0xFFFF;
  }
}

KAVUSB_API std::int32_t KAVUSB_CALL Ex_Vender_Read(std::uint8_t* status) {
  try {
    return kavtrace::Instance().Status(status);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
