#include "fuzz_device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "kavusb20.h"
#include "process/lifecycle.h"

namespace kavfuzz {

FuzzInput& Input() {
  static FuzzInput input;
  return input;
}

void Fault(const char* what) {
  std::fprintf(stderr, "library fault: %s\n", what);
  std::abort();
}

namespace {

void Put16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// A packet on PIPE_STATUS_IN with the right markers and sum, its fields from
// the input: an acknowledge or a result.
void WellFormedPacket(std::uint8_t* out) {
  FuzzInput& in = Input();
  std::memset(out, 0, 12);
  if (in.Byte() & 1) {
    const std::uint16_t status = in.Byte() < 200 ? 1 : in.U16();
    out[0] = 0x5A, out[1] = 0xA5;
    Put16(out + 2, status);
    Put16(out + 4, status + 0x00FFu);
  } else {
    const std::uint16_t code = in.Byte() < 200 ? 1 : in.U16();
    const std::uint16_t value = in.U16();
    out[0] = 0xAA, out[1] = 0x55;
    Put16(out + 2, code);
    Put16(out + 4, value);
    Put16(out + 6, code + value + 0x00FFu);
  }
  in.Fill(out + 8, 4);
}

// A frame from the device with the right markers and sum around a payload
// from the input.
void WellFormedFrame(std::uint8_t* out, std::int32_t length) {
  out[0] = 0xAA, out[1] = 0x55;
  Input().Fill(out + 2, static_cast<std::size_t>(length - 4));
  std::uint32_t sum = 0;
  for (std::int32_t i = 0; i < length - 2; ++i) sum += out[i];
  Put16(out + length - 2, sum);
}

void CheckTimeout(std::int32_t pipe, std::int32_t timeoutMs) {
  const bool ok = (pipe == PIPE_STATUS_IN && (timeoutMs == 3000 || timeoutMs == 5000)) ||
                  (pipe == PIPE_DATA_IN && timeoutMs == 3000) || (pipe == PIPE_IMAGE_IN && timeoutMs == 2000) ||
                  ((pipe == PIPE_COMMAND_OUT || pipe == PIPE_DATA_OUT || pipe == PIPE_IIC_OUT) && timeoutMs == 1000);
  if (!ok) Fault("a transport call with the wrong timeout for its pipe");
}

std::int32_t KAVUSB_CALL ReadData(std::int32_t pipe, void* dst, std::int32_t length, std::int32_t timeoutMs) {
  if (pipe != PIPE_STATUS_IN && pipe != PIPE_DATA_IN && pipe != PIPE_IMAGE_IN) Fault("a read on an outgoing pipe");
  if (dst == nullptr || length < 1) Fault("a read of nothing");
  if (pipe == PIPE_STATUS_IN && length != 12) Fault("a packet read of other than 12 bytes");
  if (pipe == PIPE_DATA_IN && length < 5) Fault("a frame read without a payload");
  if (pipe == PIPE_IMAGE_IN && length % 512 != 0) Fault("an image read that is not whole granules");
  CheckTimeout(pipe, timeoutMs);
  FuzzInput& in = Input();
  auto* out = static_cast<std::uint8_t*>(dst);
  // How the device answers this call. Only the first `length` bytes are ever
  // written, whatever count is reported.
  switch (in.Byte() % 8) {
    case 0:  // silence: the timeout
      return 0;
    case 1: {  // a short transfer
      const auto got = static_cast<std::int32_t>(in.Range(0, static_cast<std::uint32_t>(length - 1)));
      in.Fill(out, static_cast<std::size_t>(got));
      return got;
    }
    case 2:  // a count beyond what was asked for
      in.Fill(out, static_cast<std::size_t>(length));
      return length + 1 + in.Byte();
    case 3:  // a transport error
      return -static_cast<std::int32_t>(in.Range(1, 0x7FFFFFFF));
    case 4:
    case 5:  // well-formed, where the pipe has a form
      if (pipe == PIPE_STATUS_IN) {
        WellFormedPacket(out);
      } else if (pipe == PIPE_DATA_IN) {
        WellFormedFrame(out, length);
      } else {
        in.Fill(out, static_cast<std::size_t>(length));
      }
      return length;
    default:  // whatever bytes, the whole count
      in.Fill(out, static_cast<std::size_t>(length));
      return length;
  }
}

std::int32_t KAVUSB_CALL WriteData(std::int32_t pipe, const void* src, std::int32_t length, std::int32_t timeoutMs) {
  if (pipe != PIPE_COMMAND_OUT && pipe != PIPE_DATA_OUT && pipe != PIPE_IIC_OUT) Fault("a write on an incoming pipe");
  if (src == nullptr || length < 1) Fault("a write of nothing");
  if (pipe == PIPE_COMMAND_OUT && length != 12) Fault("a command packet of other than 12 bytes");
  if (pipe != PIPE_COMMAND_OUT && length < 5) Fault("a frame without a payload");
  CheckTimeout(pipe, timeoutMs);
  // Every byte is looked at, as a transport would send it: a source shorter
  // than the count claims is found by the sanitizers or the guard page.
  const auto* bytes = static_cast<const std::uint8_t*>(src);
  volatile std::uint32_t sum = 0;
  for (std::int32_t i = 0; i < length; ++i) sum = sum + bytes[i];
  const std::uint8_t b = Input().Byte();
  if (b < 192) return length;  // written whole, the common case
  switch (b % 4) {
    case 0: return 0;
    case 1: return length - 1;
    case 2: return length + 1;
    default: return -1;
  }
}

std::int32_t KAVUSB_CALL VenderScanOrPrint(std::int32_t request, std::int32_t value) {
  if ((request != REQ_RECOVER && request != REQ_RESET) || value != 0) Fault("a vendor request the device has not");
  return static_cast<std::int32_t>(Input().Byte() < 128 ? 0 : Input().U32());
}

std::int32_t KAVUSB_CALL VenderRead(std::uint8_t* status) {
  if (status == nullptr) Fault("a status read without its byte");
  FuzzInput& in = Input();
  const std::uint8_t how = in.Byte();
  if (how < 160) {
    *status = 0x48;
    return 0;
  }
  if (how & 1) *status = in.Byte();  // else the byte is left as it was
  return how < 224 ? 0 : static_cast<std::int32_t>(in.U32() | 1);
}

int g_moduleMarker = 0;

}  // namespace

kav::LockHandle FuzzPlatform::CreateNamedLock(const char* name) {
  return std::strcmp(name, "mutx_kav4600U") == 0 ? static_cast<kav::LockHandle>(&deviceLock)
                                                 : static_cast<kav::LockHandle>(&imageOwnerLock);
}

// Mostly owned; now and then failed or handed over abandoned, as the input
// says. Waits of one thread never block here: there is no other thread.
kav::LockWait FuzzPlatform::Outcome(FuzzLock& lock) {
  const std::uint8_t b = Input().Byte();
  if (b >= 248) return kav::LockWait::Failed;
  ++lock.holds;
  return b >= 240 ? kav::LockWait::Abandoned : kav::LockWait::Owned;
}

kav::LockWait FuzzPlatform::WaitLock(kav::LockHandle lock) { return Outcome(*static_cast<FuzzLock*>(lock)); }

// The waits that may give up: now and then a live holder somewhere else.
kav::LockWait FuzzPlatform::TryLock(kav::LockHandle lock) {
  if (Input().Byte() >= 224) return kav::LockWait::Busy;
  return Outcome(*static_cast<FuzzLock*>(lock));
}
kav::LockWait FuzzPlatform::WaitLockFor(kav::LockHandle lock, std::uint32_t milliseconds) {
  if (milliseconds == 0) Fault("a timed wait of no time");
  pausedMs += milliseconds;
  return TryLock(lock);
}

void FuzzPlatform::ReleaseLock(kav::LockHandle lock) {
  auto* l = static_cast<FuzzLock*>(lock);
  if (l->holds <= 0) Fault("a lock released more often than taken");
  --l->holds;
}

kav::LibraryHandle FuzzPlatform::OpenLibrary(const char*) { return &library_; }

void* FuzzPlatform::FindSymbol(kav::LibraryHandle, const char* name) {
  const std::string n = name;
  if (n == "Ex_ReadData") return reinterpret_cast<void*>(&ReadData);
  if (n == "Ex_WriteData") return reinterpret_cast<void*>(&WriteData);
  if (n == "Ex_Vender_ScanOrPrint") return reinterpret_cast<void*>(&VenderScanOrPrint);
  if (n == "Ex_Vender_Read") return reinterpret_cast<void*>(&VenderRead);
  return nullptr;
}

// A record the queries below answer: one translation, 0409 04B0, with the
// FileVersion "2, 0, 0, 0".
bool FuzzPlatform::OwnVersionRecord(kav::ModuleHandle, std::vector<std::uint8_t>& record) {
  record = {0x09, 0x04, 0xB0, 0x04};
  return true;
}

bool FuzzPlatform::QueryVersionValue(const std::vector<std::uint8_t>& record, const char* subBlock,
                                     const void** value, std::uint32_t* length) {
  if (std::strcmp(subBlock, "\\VarFileInfo\\Translation") == 0) {
    *value = record.data();
    *length = static_cast<std::uint32_t>(record.size());
    return true;
  }
  if (std::strcmp(subBlock, "\\StringFileInfo\\040904b0\\FileVersion") != 0) return false;
  *value = fileVersion_.c_str();
  *length = static_cast<std::uint32_t>(fileVersion_.size() + 1);
  return true;
}

void AttachFreshProcess(FuzzPlatform& platform) {
  kav::ResetProcessState();
  if (!kav::ProcessAttach(platform, &g_moduleMarker).ok) Fault("the attach failed");
}

void DetachProcess() { kav::ProcessDetach(&g_moduleMarker); }

}  // namespace kavfuzz
