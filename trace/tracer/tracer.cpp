// The tracing transport: the four entry points of kavusb20.h, each forwarded
// unchanged to the real transport and recorded as a usbmon submission
// (before the call) and completion (after it) in a capture file.
//
// Settings, read once at the first call:
//   KAV_TRACE_TRANSPORT    the real transport's file; by default
//                          libKavUSB20.real.so (KavUSB20.real.dll) beside
//                          this library
//   KAV_TRACE_FILE         the capture file; "%p" in it becomes the process
//                          id, and such a file is the process's own (made
//                          afresh); one without "%p" may be shared by the
//                          processes of a run, which append to it. By
//                          default kavtrace-%p.pcap in the temporary directory
//   KAV_TRACE_IMAGE_BYTES  bytes kept of each image read (default 64); the
//                          packets and frames are kept whole
//
// Nothing here changes a call's result: a trace that cannot be written is
// reported once on stderr and the calls go on untraced.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "kavusb20.h"
#include "trace_calls.h"
#include "trace_os.h"
#include "usbmon_pcap.h"

namespace kavtrace {
namespace {

constexpr std::uint32_t kDefaultImageBytes = 64;
// A record this small is built on the stack; a larger one (image data kept
// at length) on the heap.
constexpr std::size_t kStackRecord = 1024;

#if defined(_WIN32)
constexpr char kRealTransportFile[] = "KavUSB20.real.dll";
#else
constexpr char kRealTransportFile[] = "libKavUSB20.real.so";
#endif

struct RealTransport {
  Ex_ReadData_fn read = nullptr;
  Ex_WriteData_fn write = nullptr;
  Ex_Vender_ScanOrPrint_fn vendor = nullptr;
  Ex_Vender_Read_fn status = nullptr;
};

bool AcceptTraceHeader(const std::uint8_t* first, std::size_t count) { return IsTraceHeader({first, count}); }

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

class Tracer {
 public:
  Tracer() {
    LoadRealTransport();
    const std::string keep = os::Environment("KAV_TRACE_IMAGE_BYTES");
    if (!keep.empty()) {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(keep.c_str(), &end, 10);
      if (end != nullptr && *end == '\0' && keep[0] != '-')
        imageBytes_ = n > kSnapLength ? kSnapLength : static_cast<std::uint32_t>(n);
      else
        os::Report("kavtrace: KAV_TRACE_IMAGE_BYTES=" + keep + " is not a count of bytes; keeping " +
                   std::to_string(imageBytes_));
    }
    pattern_ = os::Environment("KAV_TRACE_FILE");
    if (pattern_.empty())
      pattern_ = os::TemporaryDirectory() + os::PathSeparator() + "kavtrace-%p.pcap";
    OpenFile();
  }

  const RealTransport& real() const { return real_; }

  // Whether calls are recorded; opens a child's own file after a fork.
  bool Recording() {
    if (reopen_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> hold(fileLock_);
      if (reopen_.load(std::memory_order_relaxed)) {
        file_.Forget();
        failed_.store(false, std::memory_order_relaxed);
        OpenFile();
        reopen_.store(false, std::memory_order_release);
      }
    }
    return !failed_.load(std::memory_order_relaxed);
  }

  std::uint64_t NextId() {
    return (std::uint64_t{os::ProcessId()} << 32) | (counter_.fetch_add(1, std::memory_order_relaxed) + 1);
  }

  std::uint32_t Keep(const CallSite& call) const {
    return call.kind == CallKind::Read && call.pipe == PIPE_IMAGE_IN ? imageBytes_ : kSnapLength;
  }

  void Record(const UsbEvent& e) {
    const std::size_t size = RecordSize(e.captured);
    std::uint8_t stack[kStackRecord];
    std::string heap;
    std::uint8_t* out = stack;
    if (size > sizeof stack) {
      heap.resize(size);
      out = reinterpret_cast<std::uint8_t*>(heap.data());
    }
    EncodeRecord(e, out);
    std::string why;
    if (!file_.Append(out, size, why)) Fail("cannot write the trace " + path_ + ": " + why);
  }

  void AfterFork() {
    if (pattern_.find("%p") != std::string::npos) reopen_.store(true, std::memory_order_release);
  }

 private:
  void LoadRealTransport() {
    std::string file = os::Environment("KAV_TRACE_TRANSPORT");
    if (file.empty()) file = os::OwnDirectory() + os::PathSeparator() + kRealTransportFile;
    std::string why;
    void* library = os::LoadLibraryFile(file, why);
    if (library == nullptr) {
      os::Report("kavtrace: cannot load the real transport " + file + ": " + why +
                 " (name it with KAV_TRACE_TRANSPORT); every call fails");
      return;
    }
    RealTransport t;
    t.read = reinterpret_cast<Ex_ReadData_fn>(os::FindSymbol(library, "Ex_ReadData"));
    t.write = reinterpret_cast<Ex_WriteData_fn>(os::FindSymbol(library, "Ex_WriteData"));
    t.vendor = reinterpret_cast<Ex_Vender_ScanOrPrint_fn>(os::FindSymbol(library, "Ex_Vender_ScanOrPrint"));
    t.status = reinterpret_cast<Ex_Vender_Read_fn>(os::FindSymbol(library, "Ex_Vender_Read"));
    if (t.read == &Ex_ReadData) {
      // The name led the loader back to this library: calling it would
      // recurse without end.
      os::Report("kavtrace: " + file + " is the tracing transport itself; name the real one with "
                 "KAV_TRACE_TRANSPORT; every call fails");
      return;
    }
    if (t.read == nullptr || t.write == nullptr || t.vendor == nullptr || t.status == nullptr)
      os::Report("kavtrace: " + file + " lacks one of the four entry points; calls to it fail");
    real_ = t;
  }

  void OpenFile() {
    const bool own = pattern_.find("%p") != std::string::npos;
    path_ = Replace(pattern_, "%p", std::to_string(os::ProcessId()));
    std::uint8_t header[kFileHeaderSize];
    EncodeFileHeader(header);
    std::string why;
    const bool open = own ? file_.CreateOwn(path_, header, sizeof header, why)
                          : file_.OpenShared(path_, header, sizeof header, &AcceptTraceHeader, why);
    if (!open) Fail("cannot open the trace " + path_ + ": " + why);
  }

  void Fail(const std::string& what) {
    if (!failed_.exchange(true)) os::Report("kavtrace: " + what + "; the calls go on without a trace");
  }

  RealTransport real_;
  std::uint32_t imageBytes_ = kDefaultImageBytes;
  std::string pattern_;
  std::string path_;
  os::AppendFile file_;
  std::mutex fileLock_;
  std::atomic<bool> failed_{false};
  std::atomic<bool> reopen_{false};
  std::atomic<std::uint32_t> counter_{0};
};

// Made at the first call, not while the library loads: the application's
// library loads this one from its own load notification, where Windows
// does not allow loading another library.
Tracer& Instance() {
  static Tracer tracer;
  return tracer;
}

std::atomic<bool> g_started{false};

void ChildAfterFork() {
  if (g_started.load(std::memory_order_acquire)) Instance().AfterFork();
}

[[maybe_unused]] const bool g_forkHook = (os::AtForkChild(&ChildAfterFork), true);

// Records the submission, makes the call, records the completion. A
// recording that fails in any way leaves the call and its result alone.
template <typename Call>
std::int32_t Traced(const CallSite& site, Call&& call) {
  Tracer& t = Instance();
  g_started.store(true, std::memory_order_release);
  bool recording = false;
  std::uint64_t id = 0;
  try {
    recording = t.Recording();
    if (recording) {
      id = t.NextId();
      t.Record(Submission(site, id, os::NowMicroseconds()));
    }
  } catch (...) {
    recording = false;
  }
  const std::int32_t result = call(t.real());
  if (recording) {
    try {
      t.Record(Completion(site, id, os::NowMicroseconds(), result, t.Keep(site)));
    } catch (...) {
    }
  }
  return result;
}

}  // namespace
}  // namespace kavtrace

using kavtrace::CallKind;
using kavtrace::CallSite;
using kavtrace::RealTransport;

extern "C" {

KAVUSB_API std::int32_t KAVUSB_CALL Ex_ReadData(std::int32_t pipe, void* dst, std::int32_t len,
                                                std::int32_t timeout_ms) {
  CallSite site{CallKind::Read, pipe, 0, 0, len, static_cast<const std::uint8_t*>(dst)};
  return kavtrace::Traced(site, [&](const RealTransport& r) {
    return r.read != nullptr ? r.read(pipe, dst, len, timeout_ms) : 0;
  });
}

KAVUSB_API std::int32_t KAVUSB_CALL Ex_WriteData(std::int32_t pipe, const void* src, std::int32_t len,
                                                 std::int32_t timeout_ms) {
  CallSite site{CallKind::Write, pipe, 0, 0, len, static_cast<const std::uint8_t*>(src)};
  return kavtrace::Traced(site, [&](const RealTransport& r) {
    return r.write != nullptr ? r.write(pipe, src, len, timeout_ms) : 0;
  });
}

KAVUSB_API std::int32_t KAVUSB_CALL Ex_Vender_ScanOrPrint(std::int32_t request, std::int32_t value) {
  CallSite site{CallKind::VendorRequest, 0, request, value, 0, nullptr};
  return kavtrace::Traced(site, [&](const RealTransport& r) {
    return r.vendor != nullptr ? r.vendor(request, value) : 0xFFFF;
  });
}

KAVUSB_API std::int32_t KAVUSB_CALL Ex_Vender_Read(std::uint8_t* status) {
  CallSite site{CallKind::StatusRead, 0, 0, 0, 1, status};
  return kavtrace::Traced(site, [&](const RealTransport& r) {
    return r.status != nullptr ? r.status(status) : -1;
  });
}

}  // extern "C"
