/*
 * Turns one fuzz input into a run of library calls and aborts through Fault when a call breaks its
 * contract. RunOperations resets the input and the platform, attaches a fresh process, and lets
 * RunOne pick and make one call after another until the input is used up or the limit is reached.
 * Arguments and the device's replies come from the same byte stream, so what a call reads shifts
 * every later choice. For that reason the order of the draws, the thresholds and the case numbers
 * fix what a stored corpus input means, and changing one gives old inputs another run.
 */
#include "operations.h"

#include <atomic>
#include <initializer_list>
#include <memory>

#include "fuzz_device.h"
#include "fuzz_input.h"
#include "guarded_buffer.h"
#include "kav4600u.h"
#include "process/process_state.h"

namespace kavfuzz {
namespace {

constexpr std::uint8_t kFill = 0xC3;   // what a caller's buffer holds before the call
constexpr int kMaxOperations = 48;     // per input: keeps each run short
// Upper bound for the lengths of the block and raw data calls; at 600 a length takes two input
// bytes.
constexpr std::int32_t kMaxBlockBytes = 600;

FuzzInput& In() { return Input(); }

void Expect(bool condition, const char* what) {
  if (!condition) Fault(what);
}

// Returns at the first match; a result outside the list ends the run with the given text as its
// message, since Fault does not return.
void ExpectResult(std::int32_t rc, std::initializer_list<std::int32_t> allowed, const char* operation) {
  for (std::int32_t a : allowed)
    if (rc == a) return;
  Fault(operation);
}

// A length as a careful caller gives it with a buffer of that size: mostly
// a sensible one, now and then 0 or negative (with no buffer behind it).
std::int32_t Length(std::int32_t max) {
  // One byte picks the kind of length: 8 of its 256 values give 0, 8 give a negative length, the
  // rest 1 to max. The negative one is the negation of 1 to 0x7FFFFFFF, so it cannot overflow.
  // With max 600, input bytes 58 02 make 600, and 1 + 600 % 600 gives length 1. A used-up input
  // yields 0.
  const std::uint8_t how = In().Byte();
  if (how < 8) return 0;
  if (how < 16) return -static_cast<std::int32_t>(In().Range(1, 0x7FFFFFFF));
  return static_cast<std::int32_t>(In().Range(1, static_cast<std::uint32_t>(max)));
}

// Clamps before the conversion, since a negative length turned into size_t would ask for an
// enormous mapping.
std::size_t Bytes(std::int32_t length) { return length > 0 ? static_cast<std::size_t>(length) : 0; }

// A buffer for `length`, or now and then none at all.
struct Argument {
  // Owns the mapping for as long as the Argument lives, so it must outlive both the call and the
  // checks after it. Empty stands for a null pointer argument.
  std::unique_ptr<GuardedBuffer> buffer;
  std::uint8_t* Pointer() const { return buffer ? buffer->data() : nullptr; }
  // A null argument counts as untouched, so callers can check it without a test of their own.
  bool Untouched() const { return !buffer || buffer->Holds(kFill); }
};

// Gives no buffer for 8 of 256 byte values, and also once the input is used up. A length of 0 or
// less still gets a non-null pointer, but to the guard page, so a library that reads or writes
// through it faults at once.
Argument BufferFor(std::int32_t length) {
  Argument a;
  if (In().Byte() >= 8) a.buffer = std::make_unique<GuardedBuffer>(Bytes(length), kFill);
  return a;
}

// An out-variable of `size` bytes, or a null pointer.
Argument OutVariable(std::size_t size) {
  Argument a;
  // Null for 32 of 256 values, one call in eight, which exercises the out pointers that may be
  // NULL.
  if (In().Byte() >= 32) a.buffer = std::make_unique<GuardedBuffer>(size, kFill);
  return a;
}
// The cast keeps alignment: a guarded buffer ends on a page boundary, so one of 4 bytes starts at
// a multiple of 4, and one of 2 at a multiple of 2.
std::uint32_t* U32Out(const Argument& a) { return reinterpret_cast<std::uint32_t*>(a.Pointer()); }
std::uint16_t* U16Out(const Argument& a) { return reinterpret_cast<std::uint16_t*>(a.Pointer()); }

// Values that travel in 16-bit fields, with bits above now and then.
std::int32_t Value16() { return static_cast<std::int32_t>(In().Byte() < 224 ? In().U16() : In().U32()); }

// Results of an exchange made of a command and its result packet. No frame is moved, so the
// argument, memory and frame codes are absent, and a control that returns one of them aborts the
// run.
constexpr std::initializer_list<std::int32_t> kControlResults = {RC_SUCCESS,  RC_FAILED, RC_SEND_FAILED,
                                                                 RC_NO_ACK,   RC_NO_RESULT, RC_NO_TRANSPORT};
// A capture ends with the image read and takes no result packet, so RC_NO_RESULT is not accepted.
constexpr std::initializer_list<std::int32_t> kImageResults = {RC_SUCCESS,      RC_FAILED,    RC_SEND_FAILED,
                                                               RC_NO_ACK,       RC_READ_FAILED, RC_BAD_ARGUMENT,
                                                               RC_NO_MEMORY,    RC_NO_TRANSPORT};
constexpr std::initializer_list<std::int32_t> kBlockReadResults = {RC_SUCCESS,   RC_FAILED,      RC_SEND_FAILED,
                                                                   RC_NO_ACK,    RC_READ_FAILED, RC_BAD_ARGUMENT,
                                                                   RC_NO_MEMORY, RC_NO_TRANSPORT};
// A block write goes on to a result packet after its frame, so RC_NO_RESULT joins RC_WRITE_FAILED
// here.
constexpr std::initializer_list<std::int32_t> kBlockWriteResults = {
    RC_SUCCESS,   RC_FAILED,       RC_SEND_FAILED,  RC_NO_ACK, RC_NO_RESULT,
    RC_WRITE_FAILED, RC_BAD_ARGUMENT, RC_NO_MEMORY, RC_NO_TRANSPORT};

// A control with a 32-bit out-variable, written only on success.
template <class Call>
void Control(Call call, const char* name) {
  // Either null or exactly four bytes before the guard page, so a store wider than 32 bits faults.
  const Argument out = OutVariable(sizeof(std::uint32_t));
  const std::int32_t rc = call(U32Out(out));
  ExpectResult(rc, kControlResults, name);
  if (rc != RC_SUCCESS) Expect(out.Untouched(), "a failed control wrote its out-variable");
}

void Capture(bool firstMode, const Menu& menu, FuzzPlatform& platform) {
  const std::int32_t length = Length(menu.maxImageBytes);
  const Argument dst = BufferFor(length);
  // The first mode delivers only with a record loaded.
  const bool delivers = !firstMode || kav::CurrentSwitches().RecordLoaded();
  // Taken before the call because the capture may clear a stale flag. With 1 here, 0 and 1 are
  // both accepted afterwards, and any other value is a fault.
  const std::uint32_t flagBefore = platform.shared.imageBusy;
  const std::int32_t invert = static_cast<std::int32_t>(In().U32());
  const std::int32_t rc = firstMode ? Kavro_RecImageFromDevice(dst.Pointer(), length, invert)
                                    : Kavro_RecPLImageFromDevice(dst.Pointer(), length, invert);
  ExpectResult(rc, kImageResults, "an image capture gave a result it cannot give");
  // Success alone does not allow a write: the first mode without a loaded record returns
  // RC_SUCCESS and must still leave the destination as it was.
  if (rc != RC_SUCCESS || !delivers) Expect(dst.Untouched(), "a capture wrote the destination without delivering");
  // Demands this exact code, so a bad argument has to be reported ahead of lock, transport and
  // device failures.
  if (dst.Pointer() == nullptr || length < 1) Expect(rc == RC_BAD_ARGUMENT, "a capture took a bad argument");
  // A capture that got the lock leaves the flag clear, a stale one included;
  // one that did not leaves it as it was.
  Expect(platform.shared.imageBusy == 0 || platform.shared.imageBusy == flagBefore,
         "a capture left the image flag set");
  if (flagBefore == 0) Expect(platform.shared.imageBusy == 0, "a capture left the image flag set");
}

void BlockRead(std::int32_t (*read)(std::uint8_t*, std::int32_t), const char* name) {
  const std::int32_t length = Length(kMaxBlockBytes);
  const Argument buffer = BufferFor(length);
  const std::int32_t rc = read(buffer.Pointer(), length);
  ExpectResult(rc, kBlockReadResults, name);
  // On success the content is not compared, since the device may send any bytes.
  if (rc != RC_SUCCESS) Expect(buffer.Untouched(), "a failed block read wrote the buffer");
}

void BlockWrite(std::int32_t (*write)(const std::uint8_t*, std::int32_t), const char* name) {
  const std::int32_t length = Length(kMaxBlockBytes);
  const Argument buffer = BufferFor(length);
  ExpectResult(write(buffer.Pointer(), length), kBlockWriteResults, name);
  // Checked whatever the result, because the source is the caller's and stays constant on success
  // too.
  Expect(buffer.Untouched(), "a block write changed its source");
}

void RunOne(const Menu& menu, FuzzPlatform& platform) {
  // 27 choices: the 26 operations and a stale image flag.
  const std::uint8_t pick = In().Byte();
  if (!menu.everyOperation) {
    switch (pick % 4) {
      case 0:
        // RC_NO_TRANSPORT is not accepted although the header lists it: AttachFreshProcess binds
        // every entry point, so an initialisation has nothing to miss.
        ExpectResult(Kavro_InitKavro46(0), {RC_SUCCESS, RC_FAILED, RC_STATUS_READ_FAILED, RC_BAD_STATUS}, "InitKavro46");
        return;
      case 1:
        Capture(true, menu, platform);
        return;
      case 2:
        Capture(false, menu, platform);
        return;
      default:
        // A flag left set by a process that is gone: nobody holds the owner lock.
        platform.shared.imageBusy = In().Byte() < 128 ? 1 : In().U32() | 1;
        return;
    }
  }
  // A byte has 256 values and 256 = 9 * 27 + 13, so cases 0 to 12 come up for ten values each and
  // the others for nine.
  switch (pick % 27) {
    case 0:
      ExpectResult(Kavro_InitKavro46(static_cast<std::int32_t>(In().U32())),
                   {RC_SUCCESS, RC_FAILED, RC_STATUS_READ_FAILED, RC_BAD_STATUS}, "InitKavro46");
      break;
    case 1:
      ExpectResult(Kavro_ResetDevice(), {RC_SUCCESS, RC_FAILED}, "ResetDevice");
      break;
    case 2:
      ExpectResult(Kavro_SendCommand(Value16(), Value16(), In().U32()),
                   {RC_SUCCESS, RC_FAILED, RC_SEND_FAILED, RC_NO_ACK, RC_NO_TRANSPORT}, "SendCommand");
      break;
    case 3: {
      const Argument code = OutVariable(2), value = OutVariable(2);
      // The out-variables are not checked after a failure: a packet whose only flaw is its sum
      // stores both and still gives RC_NO_RESULT.
      ExpectResult(Kavro_RecExeResult(U16Out(code), U16Out(value)), {RC_SUCCESS, RC_NO_RESULT, RC_NO_TRANSPORT},
                   "RecExeResult");
      break;
    }
    case 4: {
      const std::int32_t length = Length(kMaxBlockBytes);
      const Argument data = BufferFor(length);
      ExpectResult(Kavro_SendDataToDevice(data.Pointer(), length),
                   {RC_SUCCESS, RC_BAD_ARGUMENT, RC_NO_TRANSPORT, RC_NO_MEMORY, RC_WRITE_FAILED}, "SendDataToDevice");
      Expect(data.Untouched(), "SendDataToDevice changed its source");
      break;
    }
    case 5:
      BlockRead(&Kavro_RecDataFromDevice, "RecDataFromDevice");
      break;
    case 6: {
      // Drawn here and not inside the lambda, so that it comes from the input before the
      // out-variable that Control draws.
      const std::int32_t value = Value16();
      Control([&](std::uint32_t* out) { return Kavro_SetWatchdog(value, out); }, "SetWatchdog");
      break;
    }
    case 7: {
      // One byte, or two on the wide device: what the caller knows from its
      // own initialisation.
      const Argument out = OutVariable(kav::CurrentSwitches().WideDevice() ? 2 : 1);
      // With a one-byte buffer a second byte would land on the guard page, so a width that
      // disagrees with the cached record shows at once.
      const std::int32_t rc = Kavro_GetIICData(Value16(), out.Pointer());
      ExpectResult(rc, kControlResults, "GetIICData");
      if (rc != RC_SUCCESS) Expect(out.Untouched(), "a failed IIC read wrote its out-variable");
      break;
    }
    case 8:
      BlockWrite(&Kavro_SetIICData, "SetIICData");
      break;
    case 9:
      Capture(true, menu, platform);
      break;
    case 10:
      Control([](std::uint32_t* out) { return Kavro_CheckKey(out); }, "CheckKey");
      break;
    case 11: {
      const std::int32_t value = Value16();
      Control([&](std::uint32_t* out) { return Kavro_ControlLED_OnOff(value, out); }, "ControlLED_OnOff");
      break;
    }
    case 12: {
      const Argument info = OutVariable(KAV_MODEL_INFO_SIZE);
      const std::int32_t extraLength = Length(kMaxBlockBytes);
      const Argument extra = BufferFor(extraLength);
      const std::int32_t rc = Kavro_GetModelVersion(info.Pointer(), extra.Pointer(), extraLength);
      ExpectResult(rc, kBlockReadResults, "GetModelVersion");
      // With neither buffer the call must refuse, whatever extraLength holds.
      if (info.Pointer() == nullptr && extra.Pointer() == nullptr) Expect(rc == RC_BAD_ARGUMENT, "GetModelVersion");
      // The record may arrive before the extra block fails; the extra block
      // is the last thing read.
      if (rc != RC_SUCCESS) Expect(extra.Untouched(), "a failed record read wrote the extra block");
      break;
    }
    case 13:
      BlockRead(&Kavro_GetSetupInfo, "GetSetupInfo");
      break;
    case 14:
      BlockWrite(&Kavro_PutSetupInfo, "PutSetupInfo");
      break;
    case 15:
      BlockRead(&Kavro_GetProductInfo, "GetProductInfo");
      break;
    case 16: {
      const std::int32_t length = Length(kMaxBlockBytes);
      const Argument buffer = BufferFor(length);
      // One result for any arguments, null pointers and negative lengths included.
      Expect(Kavro_PutProductInfo(buffer.Pointer(), length) == RC_UNSUPPORTED, "PutProductInfo");
      Expect(buffer.Untouched(), "PutProductInfo changed its source");
      break;
    }
    case 17:
      BlockRead(&Kavro_GetUserProductInfo, "GetUserProductInfo");
      break;
    case 18:
      BlockWrite(&Kavro_PutUserProductInfo, "PutUserProductInfo");
      break;
    case 19:
      // Holds because the process was attached with its lock; NULL is the answer of a refused load
      // only.
      Expect(Kavro_GetMutexHandle() != nullptr, "GetMutexHandle");
      break;
    case 20: {
      const Argument code = OutVariable(2), value = OutVariable(2);
      const std::int32_t rc = Kavro_FpSendCommand(Value16(), Value16(), U16Out(code), U16Out(value));
      ExpectResult(rc, kControlResults, "FpSendCommand");
      break;
    }
    case 21: {
      // Separate declarations fix the order of the draws: command, parameter, length, data, then
      // the two out-variables.
      const std::int32_t command = Value16(), parameter = Value16();
      const std::int32_t length = Length(kMaxBlockBytes);
      const Argument data = BufferFor(length);
      const Argument code = OutVariable(2), value = OutVariable(2);
      ExpectResult(Kavro_FpSendDataToDevice(command, parameter, data.Pointer(), length, U16Out(code), U16Out(value)),
                   kBlockWriteResults, "FpSendDataToDevice");
      Expect(data.Untouched(), "FpSendDataToDevice changed its source");
      break;
    }
    case 22: {
      const std::int32_t command = Value16(), parameter = Value16();
      const std::int32_t length = Length(kMaxBlockBytes);
      const Argument buffer = BufferFor(length);
      const Argument code = OutVariable(2), value = OutVariable(2);
      const std::int32_t rc =
          Kavro_FpRecDataFromDevice(command, parameter, buffer.Pointer(), length, U16Out(code), U16Out(value));
      // The buffer is not checked after a failure: a valid frame is already copied when the result
      // packet behind it fails.
      ExpectResult(rc, {RC_SUCCESS, RC_FAILED, RC_SEND_FAILED, RC_NO_ACK, RC_NO_RESULT, RC_READ_FAILED,
                        RC_BAD_ARGUMENT, RC_NO_MEMORY, RC_NO_TRANSPORT},
                   "FpRecDataFromDevice");
      break;
    }
    case 23:
      Capture(false, menu, platform);
      break;
    case 24: {
      const std::int32_t size = static_cast<std::int32_t>(In().U32());
      ExpectResult(Kavro_SetPLImageSize(size), kControlResults, "SetPLImageSize");
      break;
    }
    case 25:
      Control([](std::uint32_t* out) { return Kavro_GetPLImageSize(out); }, "GetPLImageSize");
      break;
    default:
      // Reached for remainder 26. The "| 1" belongs to the drawn number alone and keeps the flag
      // non-zero: 6 becomes 7, and 0 becomes 1.
      platform.shared.imageBusy = In().Byte() < 128 ? 1 : In().U32() | 1;
      break;
  }
}

}  // namespace

void RunOperations(const std::uint8_t* data, std::size_t size, const Menu& menu) {
  In().Reset(data, size);
  // Lives across inputs, so the shared block and the hold counts are cleared before each attach;
  // otherwise a stale image flag would leak into the next input and its run could not be replayed
  // alone.
  static FuzzPlatform platform;
  platform.shared = kav::SharedBlock{};
  platform.deviceLock.holds = 0;
  platform.imageOwnerLock.holds = 0;
  AttachFreshProcess(platform);
  // An operation begun on the last bytes still completes, with zeros for whatever it draws beyond
  // them. An empty input attaches and detaches without any call.
  for (int i = 0; i < kMaxOperations && !In().Empty(); ++i) {
    RunOne(menu, platform);
    // Checked after each operation, so a lock left held is reported at the call that kept it.
    Expect(platform.deviceLock.holds == 0, "an operation left the device lock held");
    Expect(platform.imageOwnerLock.holds == 0, "an operation left the image owner lock held");
  }
  DetachProcess();
}

}  // namespace kavfuzz
