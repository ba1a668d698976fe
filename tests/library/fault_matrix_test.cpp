// Every public operation against every fault the emulator can inject, as
// one table: the operation's result, a lock that another process can take
// at once afterwards, a clear image flag, the caller's buffers as the
// operation's rules say, and a device that still answers.
//
// The expected result of a case is worked out from the operation's stages
// (command, frames, result, image pieces, status read) and the fault's
// target, skip and count by the rules of the send series and of each stage;
// see Expect().
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "emulated_device.h"
#include "kav4600u.h"
#include "kavemu.h"
#include "platform/posix_shared_layout.h"
#include "process/process_state.h"

namespace {

// Large enough that an image comes in two pieces in either mode.
constexpr std::uint32_t kWidth = 320, kHeight = 240;
constexpr std::int32_t kImageBytes = static_cast<std::int32_t>(kWidth * kHeight);
constexpr std::int32_t kBlockBytes = 11;
constexpr std::int32_t kExtraBytes = 16;
constexpr std::uint8_t kFill = 0xC3;  // what the caller's buffers hold before a call
// With the gate open a command is written at most 15 times.
constexpr int kWriteAttempts = 15;

// The stages of an operation, in the order the device sees them.
// ResultNeverSent: a result read that the device does not answer (it has no
// command that sends a frame and then a result).
enum class Stage { Status, Command, FrameIn, FrameOut, Result, ResultNeverSent, Image };

struct Fault {
  const char* name;
  int target, action;
  std::uint32_t skip, count;
};

// What the emulator can do, at the first and at the second event it
// matches; and a command that can never be written.
const Fault kFaults[] = {
    {"CommandDeclined", KAVEMU_AT_COMMAND, KAVEMU_DECLINE, 0, 1},
    {"SecondCommandDeclined", KAVEMU_AT_COMMAND, KAVEMU_DECLINE, 1, 1},
    {"AckDropped", KAVEMU_AT_ACK, KAVEMU_DROP, 0, 1},
    {"SecondAckDropped", KAVEMU_AT_ACK, KAVEMU_DROP, 1, 1},
    {"AckCorrupt", KAVEMU_AT_ACK, KAVEMU_CORRUPT, 0, 1},
    {"SecondAckCorrupt", KAVEMU_AT_ACK, KAVEMU_CORRUPT, 1, 1},
    {"ResultDropped", KAVEMU_AT_RESULT, KAVEMU_DROP, 0, 1},
    {"SecondResultDropped", KAVEMU_AT_RESULT, KAVEMU_DROP, 1, 1},
    {"ResultCorrupt", KAVEMU_AT_RESULT, KAVEMU_CORRUPT, 0, 1},
    {"SecondResultCorrupt", KAVEMU_AT_RESULT, KAVEMU_CORRUPT, 1, 1},
    {"FrameDropped", KAVEMU_AT_FRAME, KAVEMU_DROP, 0, 1},
    {"SecondFrameDropped", KAVEMU_AT_FRAME, KAVEMU_DROP, 1, 1},
    {"FrameCorrupt", KAVEMU_AT_FRAME, KAVEMU_CORRUPT, 0, 1},
    {"SecondFrameCorrupt", KAVEMU_AT_FRAME, KAVEMU_CORRUPT, 1, 1},
    {"ImageDropped", KAVEMU_AT_IMAGE, KAVEMU_DROP, 0, 1},
    {"SecondImagePieceDropped", KAVEMU_AT_IMAGE, KAVEMU_DROP, 1, 1},
    {"ImageCorrupt", KAVEMU_AT_IMAGE, KAVEMU_CORRUPT, 0, 1},
    {"SecondImagePieceCorrupt", KAVEMU_AT_IMAGE, KAVEMU_CORRUPT, 1, 1},
    {"FirstWriteFails", KAVEMU_AT_WRITE, KAVEMU_FAIL, 0, 1},
    {"SecondWriteFails", KAVEMU_AT_WRITE, KAVEMU_FAIL, 1, 1},
    {"ThirdWriteFails", KAVEMU_AT_WRITE, KAVEMU_FAIL, 2, 1},
    {"FiveWritesFail", KAVEMU_AT_WRITE, KAVEMU_FAIL, 0, 5},
    {"EveryCommandWriteFails", KAVEMU_AT_WRITE, KAVEMU_FAIL, 0, kWriteAttempts},
    {"StatusReadFails", KAVEMU_AT_STATUS, KAVEMU_FAIL, 0, 1},
};

// The expected outcome: the result, and the stage that failed (-1: none).
struct Outcome {
  std::int32_t rc;
  int failedStage;
};

// The fault as the emulator applies it: events of its target pass until
// `skip` have passed, then the next `count` are struck.
class Striker {
 public:
  explicit Striker(const Fault& f) : f_(f), skip_(f.skip), count_(f.count) {}
  bool Hit(int target) {
    if (target != f_.target) return false;
    if (skip_ > 0) {
      --skip_;
      return false;
    }
    if (count_ == 0) return false;
    --count_;
    return true;
  }
  int Action() const { return f_.action; }

 private:
  const Fault& f_;
  std::uint32_t skip_, count_;
};

// The result an operation of these stages gives under the fault: a command
// write that fails is tried again (15 attempts with the gate open), a
// declined command gives RC_FAILED, a dropped or damaged acknowledge
// RC_NO_ACK, a frame RC_READ_FAILED or RC_WRITE_FAILED, a result
// RC_NO_RESULT, a dropped image piece RC_READ_FAILED (a damaged one cannot
// be told), a failed status read RC_STATUS_READ_FAILED. The first failing
// stage ends the operation. `resultFromStatusOnly`: the initialisation,
// whose result is its status read's alone.
Outcome Expect(const std::vector<Stage>& stages, const Fault& fault, bool resultFromStatusOnly) {
  Striker s(fault);
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const int at = static_cast<int>(i);
    std::int32_t failure = RC_SUCCESS;
    switch (stages[i]) {
      case Stage::Status:
        if (s.Hit(KAVEMU_AT_STATUS)) failure = RC_STATUS_READ_FAILED;
        break;
      case Stage::Command: {
        bool written = false;
        for (int attempt = 0; attempt < kWriteAttempts && !written; ++attempt) written = !s.Hit(KAVEMU_AT_WRITE);
        if (!written) failure = RC_SEND_FAILED;
        else if (s.Hit(KAVEMU_AT_COMMAND)) failure = RC_FAILED;
        else if (s.Hit(KAVEMU_AT_ACK)) failure = RC_NO_ACK;
        break;
      }
      case Stage::FrameIn:
        if (s.Hit(KAVEMU_AT_FRAME)) failure = RC_READ_FAILED;
        break;
      case Stage::FrameOut:
        if (s.Hit(KAVEMU_AT_WRITE)) failure = RC_WRITE_FAILED;
        break;
      case Stage::Result:
        if (s.Hit(KAVEMU_AT_RESULT)) failure = RC_NO_RESULT;
        break;
      case Stage::ResultNeverSent:
        failure = RC_NO_RESULT;
        break;
      case Stage::Image:
        if (s.Hit(KAVEMU_AT_IMAGE) && s.Action() == KAVEMU_DROP) failure = RC_READ_FAILED;
        break;
    }
    if (failure != RC_SUCCESS) {
      if (resultFromStatusOnly && stages[i] != Stage::Status) return {RC_SUCCESS, at};
      return {failure, at};
    }
  }
  return {RC_SUCCESS, -1};
}

// One caller buffer with its rule.
struct Buffer {
  std::vector<std::uint8_t> bytes;
  explicit Buffer(std::size_t size) : bytes(size, kFill) {}
  std::uint8_t* data() { return bytes.data(); }
  bool Untouched() const {
    for (std::uint8_t b : bytes)
      if (b != kFill) return false;
    return true;
  }
};

// The case as the operation sees it: its buffers, and what the test checks
// of them once the result and the failed stage are known.
struct Case {
  std::int32_t rc = 0;
  int failedStage = -1;
  int faultAction = 0;
  bool resultNeverSent = false;
};

struct Operation {
  const char* name;
  std::vector<Stage> stages;
  // Runs the operation (after any unfaulted steps it needs before it, which
  // run before the fault is armed: `prelude`) and checks its buffers.
  std::function<void()> prelude;
  std::function<std::int32_t(Case&)> run;
  bool resultFromStatusOnly = false;
  bool noResultCode = false;  // Kavro_GetMutexHandle
};

void SendRaw(std::int32_t command, std::uint32_t length) {
  ASSERT_EQ(Kavro_SendCommand(command, 0, length), RC_SUCCESS) << "the unfaulted prelude";
}

// A command with a result, whose 32-bit out-variable is written only on
// success.
Operation Control(const char* name, std::function<std::int32_t(std::uint32_t*)> call) {
  return {name, {Stage::Command, Stage::Result}, nullptr, [call](Case& c) {
            std::uint32_t out = 0xC3C3C3C3u;
            const std::int32_t rc = call(&out);
            EXPECT_EQ(out == 0xC3C3C3C3u, rc != RC_SUCCESS) << "the out-variable";
            (void)c;
            return rc;
          }};
}

// A block or frame read whose buffer is written only on success.
Operation Read(const char* name, std::vector<Stage> stages, std::function<void()> prelude,
               std::function<std::int32_t(std::uint8_t*, std::int32_t)> call) {
  return {name, std::move(stages), std::move(prelude), [call](Case&) {
            Buffer buffer(kBlockBytes);
            const std::int32_t rc = call(buffer.data(), kBlockBytes);
            EXPECT_EQ(buffer.Untouched(), rc != RC_SUCCESS) << "the buffer";
            return rc;
          }};
}

// A write, whose source is never changed.
Operation Write(const char* name, std::vector<Stage> stages, std::function<void()> prelude,
                std::function<std::int32_t(const std::uint8_t*, std::int32_t)> call) {
  return {name, std::move(stages), std::move(prelude), [call](Case&) {
            Buffer source(kBlockBytes);
            const std::int32_t rc = call(source.data(), kBlockBytes);
            EXPECT_TRUE(source.Untouched()) << "the source";
            return rc;
          }};
}

Operation Capture(const char* name, bool firstMode) {
  return {name, {Stage::Command, Stage::Image, Stage::Image}, nullptr, [firstMode](Case& c) {
            Buffer image(kImageBytes);
            const std::int32_t rc = firstMode ? Kavro_RecImageFromDevice(image.data(), kImageBytes, 0)
                                              : Kavro_RecPLImageFromDevice(image.data(), kImageBytes, 0);
            EXPECT_EQ(image.Untouched(), rc != RC_SUCCESS) << "the destination";
            (void)c;
            return rc;
          }};
}

// Code and value of the raw result operations: the code is cleared before a
// result is read and both hold the received fields once it has markers;
// before that stage neither is touched.
void CheckCodeAndValue(const Case& c, int resultStage, std::uint16_t code, std::uint16_t value) {
  if (c.failedStage >= 0 && c.failedStage < resultStage) {
    EXPECT_EQ(code, 0xC3C3) << "the code";
    EXPECT_EQ(value, 0xC3C3) << "the value";
  } else if (c.failedStage == resultStage && (c.faultAction == KAVEMU_DROP || c.resultNeverSent)) {
    EXPECT_EQ(code, 0) << "the code";
    EXPECT_EQ(value, 0xC3C3) << "the value";
  } else {
    EXPECT_EQ(code, 1) << "the code";
  }
}

std::vector<Operation> Operations() {
  using S = Stage;
  return {
      {"InitKavro46", {S::Status, S::Command, S::FrameIn, S::Command, S::FrameIn}, nullptr,
       [](Case&) { return Kavro_InitKavro46(0); }, true},
      {"ResetDevice", {}, nullptr, [](Case&) { return Kavro_ResetDevice(); }},
      {"SendCommand", {S::Command}, nullptr, [](Case&) { return Kavro_SendCommand(0x0204, 0, 0); }},
      {"RecExeResult", {S::Result}, [] { SendRaw(0x0204, 0); },
       [](Case& c) {
         std::uint16_t code = 0xC3C3, value = 0xC3C3;
         const std::int32_t rc = Kavro_RecExeResult(&code, &value);
         c.rc = rc;
         CheckCodeAndValue(c, 0, code, value);
         return rc;
       }},
      Write("SendDataToDevice", {S::FrameOut}, [] { SendRaw(0x0702, kBlockBytes); }, &Kavro_SendDataToDevice),
      Read("RecDataFromDevice", {S::FrameIn}, [] { SendRaw(0x0701, kBlockBytes); }, &Kavro_RecDataFromDevice),
      Control("SetWatchdog", [](std::uint32_t* out) { return Kavro_SetWatchdog(0x0155, out); }),
      {"GetIICData", {S::Command, S::Result}, nullptr,
       [](Case&) {
         Buffer out(2);  // the wide device answers two bytes
         const std::int32_t rc = Kavro_GetIICData(0x10, out.data());
         if (rc != RC_SUCCESS) {
           EXPECT_TRUE(out.Untouched()) << "the out-variable";
         }
         return rc;
       }},
      Write("SetIICData", {S::Command, S::FrameOut, S::Result}, nullptr, &Kavro_SetIICData),
      Capture("RecImageFromDevice", true),
      Control("CheckKey", [](std::uint32_t* out) { return Kavro_CheckKey(out); }),
      Control("ControlLED_OnOff", [](std::uint32_t* out) { return Kavro_ControlLED_OnOff(0x0101, out); }),
      {"GetModelVersion", {S::Command, S::FrameIn, S::FrameIn}, nullptr,
       [](Case& c) {
         Buffer info(KAV_MODEL_INFO_SIZE), extra(kExtraBytes);
         const std::int32_t rc = Kavro_GetModelVersion(info.data(), extra.data(), kExtraBytes);
         c.rc = rc;
         // The record is written once its own frame arrived, also when the
         // extra block then fails; the extra block only on success.
         EXPECT_EQ(info.Untouched(), rc != RC_SUCCESS && c.failedStage <= 1) << "the record";
         EXPECT_EQ(extra.Untouched(), rc != RC_SUCCESS) << "the extra block";
         if (rc == RC_SUCCESS) {
           EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data()) + 114, 4), "0200");
         } else if (!info.Untouched()) {
           EXPECT_NE(std::string(reinterpret_cast<const char*>(info.data()) + 114, 4), "0200") << "stamped";
         }
         return rc;
       }},
      Read("GetSetupInfo", {S::Command, S::FrameIn}, nullptr, &Kavro_GetSetupInfo),
      Write("PutSetupInfo", {S::Command, S::FrameOut, S::Result}, nullptr, &Kavro_PutSetupInfo),
      Read("GetProductInfo", {S::Command, S::FrameIn}, nullptr, &Kavro_GetProductInfo),
      {"PutProductInfo", {}, nullptr,
       [](Case&) {
         Buffer source(kBlockBytes);
         return Kavro_PutProductInfo(source.data(), kBlockBytes) == RC_UNSUPPORTED ? RC_SUCCESS : RC_FAILED;
       }},
      Read("GetUserProductInfo", {S::Command, S::FrameIn}, nullptr, &Kavro_GetUserProductInfo),
      Write("PutUserProductInfo", {S::Command, S::FrameOut, S::Result}, nullptr, &Kavro_PutUserProductInfo),
      {"GetMutexHandle", {}, nullptr, [](Case&) { return Kavro_GetMutexHandle() != nullptr ? RC_SUCCESS : RC_FAILED; }},
      {"FpSendCommand", {S::Command, S::Result}, nullptr,
       [](Case& c) {
         std::uint16_t code = 0xC3C3, value = 0xC3C3;
         const std::int32_t rc = Kavro_FpSendCommand(0x0204, 0, &code, &value);
         c.rc = rc;
         CheckCodeAndValue(c, 1, code, value);
         return rc;
       }},
      {"FpSendDataToDevice", {S::Command, S::FrameOut, S::Result}, nullptr,
       [](Case& c) {
         Buffer source(kBlockBytes);
         std::uint16_t code = 0xC3C3, value = 0xC3C3;
         const std::int32_t rc =
             Kavro_FpSendDataToDevice(0x0702, 0, source.data(), kBlockBytes, &code, &value);
         c.rc = rc;
         EXPECT_TRUE(source.Untouched()) << "the source";
         CheckCodeAndValue(c, 2, code, value);
         return rc;
       }},
      {"FpRecDataFromDevice", {S::Command, S::FrameIn, S::ResultNeverSent}, nullptr,
       [](Case& c) {
         c.resultNeverSent = true;
         Buffer buffer(kBlockBytes);
         std::uint16_t code = 0xC3C3, value = 0xC3C3;
         const std::int32_t rc = Kavro_FpRecDataFromDevice(0x0701, 0, buffer.data(), kBlockBytes, &code, &value);
         c.rc = rc;
         // The frame lands once it is whole, whatever the result then does.
         EXPECT_EQ(buffer.Untouched(), rc != RC_SUCCESS && c.failedStage <= 1) << "the buffer";
         CheckCodeAndValue(c, 2, code, value);
         return rc;
       }},
      Capture("RecPLImageFromDevice", false),
      {"SetPLImageSize", {S::Command, S::Result}, nullptr, [](Case&) { return Kavro_SetPLImageSize(0x0200); }},
      Control("GetPLImageSize", [](std::uint32_t* out) { return Kavro_GetPLImageSize(out); }),
  };
}

// The image flag of the shared block, read as another process reads it.
std::uint32_t ImageFlag() {
  using kav::posix::SharedSegment;
  const int fd = shm_open(kav::posix::kSharedBlockObject, O_RDONLY, 0);
  if (fd < 0) return 0xDEAD;
  void* base = mmap(nullptr, sizeof(SharedSegment), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (base == MAP_FAILED) return 0xDEAD;
  const std::uint32_t flag = static_cast<const SharedSegment*>(base)->block.imageBusy;
  munmap(base, sizeof(SharedSegment));
  return flag;
}

// Whether another process takes both locks at once: a child of this process
// tries them (it shares the mappings, not the holds).
bool AnotherProcessTakesTheLocks() {
  auto* device = static_cast<pthread_mutex_t*>(Kavro_GetMutexHandle());
  const std::string ownerName = kav::posix::LockObjectName(kav::kImageOwnerLockName);
  const int fd = shm_open(ownerName.c_str(), O_RDWR, 0);
  if (device == nullptr || fd < 0) return false;
  void* owner = mmap(nullptr, sizeof(kav::posix::LockSegment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (owner == MAP_FAILED) return false;
  pthread_mutex_t* ownerMutex = &static_cast<kav::posix::LockSegment*>(owner)->mutex;
  const pid_t child = fork();
  if (child == 0) {
    bool free = true;
    for (pthread_mutex_t* m : {device, ownerMutex}) {
      const int rc = pthread_mutex_trylock(m);
      free = free && rc == 0;
      if (rc == 0) pthread_mutex_unlock(m);
    }
    _exit(free ? 0 : 1);
  }
  int status = -1;
  const bool ok = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  munmap(owner, sizeof(kav::posix::LockSegment));
  return ok;
}

void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

class FaultMatrix : public ::testing::TestWithParam<Operation> {};

TEST_P(FaultMatrix, EveryFaultGivesItsResultAndLeavesNothingHeld) {
  const Operation& op = GetParam();
  int cases = 0, struck = 0;
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(std::string(op.name) + " with " + fault.name);
    ASSERT_EQ(KavEmu_PowerCycle(), KAVEMU_OK);
    emu::UseProfile(6, kWidth, kHeight);
    ASSERT_EQ(Kavro_InitKavro46(0), RC_SUCCESS);
    if (op.prelude) op.prelude();
    ASSERT_EQ(KavEmu_ResetStats(), KAVEMU_OK);
    ASSERT_EQ(KavEmu_InjectFault(fault.target, fault.action, 0, fault.skip, fault.count), KAVEMU_OK);

    const Outcome expected = Expect(op.stages, fault, op.resultFromStatusOnly);
    Case c;
    c.failedStage = expected.failedStage;
    c.faultAction = fault.action;
    const std::int32_t rc = op.run(c);
    EXPECT_EQ(rc, expected.rc);
    const KavEmuStats s = emu::Stats();
    struck += s.faultsFired > 0;
    EXPECT_EQ(s.violations, 0u) << s.lastViolation;
    ASSERT_EQ(KavEmu_ClearFaults(), KAVEMU_OK);

    EXPECT_TRUE(AnotherProcessTakesTheLocks());
    EXPECT_EQ(ImageFlag(), 0u);
    // And the device still answers: a new exchange from the start.
    std::uint32_t key = 7;
    EXPECT_EQ(Kavro_CheckKey(&key), RC_SUCCESS);
    ++cases;
  }
  std::printf("%s: %d faults tried, %d struck the operation\n", op.name, cases, struck);
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultMatrix, ::testing::ValuesIn(Operations()),
                         [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

}  // namespace
