// The device emulator between users: its emulated device is one for the
// machine's device group, as hardware is. Members with umask 077 use it in
// turn and at once (through the library, and through the emulator's own
// control interface); the outsider can neither open nor change it and is
// told why; a device that another member is still making is waited for, and
// one its maker left private is put right by its owner.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../../../emulator/include/kavemu.h"
#include "cross_user_fixture.h"

namespace kavtest {
namespace {

using namespace std::chrono_literals;

const std::string kDeviceObject = "/kavemu-device";
// The card of the default profile's size, which a capture maps.
const std::string kCardObject = "/kavemu-card-640x480";
const std::string kCapture = "capture=" + std::to_string(640 * 480);

class EmulatorSharingTest : public CrossUserTest {
 protected:
  void SetUp() override {
    CrossUserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!stage_.HasEmulator()) GTEST_SKIP() << "the device emulator is not part of this build";
  }

  // A program of the stage run as `user` with umask 077, with the emulator
  // as its transport: image_child (the library) or emulator_tool (the
  // emulator's controls alone).
  ChildStart Run(const char* user, const char* program, std::vector<std::string> steps) const {
    ChildStart start{.program = stage_.Program(program),
                     .args = std::move(steps),
                     .libraryPath = stage_.EmulatorLibraryPath()};
    start.umask = 077;
    start.user = user;
    return start;
  }

  static uid_t Uid(const char* user) { return getpwnam(user)->pw_uid; }
  static gid_t PrimaryGroup(const char* user) { return getpwnam(user)->pw_gid; }
};

// What a refused process said on stderr: one line of the emulator's, with
// the reason and the fix.
::testing::AssertionResult SaysOnce(const std::string& err, const std::vector<std::string>& parts) {
  if (Occurrences(err, "kavemu: ") != 1) return ::testing::AssertionFailure() << "not one kavemu line:\n" << err;
  for (const std::string& part : parts) {
    if (err.find(part) == std::string::npos) return ::testing::AssertionFailure() << "no \"" << part << "\" in:\n" << err;
  }
  return ::testing::AssertionSuccess();
}

TEST_P(EmulatorSharingTest, MembersWithUmask077UseOneEmulatedDeviceInTurnAndAtOnce) {
  const auto shared = std::make_pair(Uid(kMember1), *shm::DeviceGroupId());

  // The first member's capture makes the device and the card, for the group.
  ChildProcess first(Run(kMember1, "image_child", {"init", kCapture, "verify", "wait", "checkkey"}));
  ASSERT_TRUE(PrintsLines(first, {"init 1", "capturing", "capture 1", "verify ok", "wait"}));
  for (const std::string& object : {kDeviceObject, kCardObject}) {
    EXPECT_EQ(shm::Owners(object), shared) << object;
    EXPECT_EQ(shm::Mode(object), 0660u) << object;
  }

  // At once: while the first member's process keeps the device open, the
  // second member presses the key and captures the next frame of the same
  // device (verify compares with the device's latest frame).
  ChildProcess press(Run(kMember2, "emulator_tool", {"setkey=1", "stats"}));
  EXPECT_TRUE(PrintsLines(press, {"setkey 0", "stats 0 frame 1"}));
  ChildProcess second(Run(kMember2, "image_child", {"init", kCapture, "verify"}));
  EXPECT_TRUE(PrintsLines(second, {"init 1", "capturing", "capture 1", "verify ok"}));
  first.Send("go\n");
  EXPECT_TRUE(PrintsLines(first, {"checkkey 1"}));

  std::vector<ChildExit> ends = {press.Finish(), second.Finish(), first.Finish()};
  // In turn: with both gone, each member's new process finds the device as
  // the other left it.
  ChildProcess again(Run(kMember1, "emulator_tool", {"controls", "stats"}));
  EXPECT_TRUE(PrintsLines(again, {"controls 0 key 1 led 0", "stats 0 frame 2"}));
  ChildProcess third(Run(kMember2, "image_child", {"init", kCapture, "verify"}));
  EXPECT_TRUE(PrintsLines(third, {"init 1", "capturing", "capture 1", "verify ok"}));
  ends.push_back(again.Finish());
  ends.push_back(third.Finish());
  for (const ChildExit& end : ends) {
    EXPECT_TRUE(end.Succeeded()) << end.Describe();
    EXPECT_EQ(end.err, "") << end.Describe();
  }
  EXPECT_EQ(shm::Owners(kDeviceObject), shared);
  EXPECT_EQ(shm::Mode(kDeviceObject), 0660u);
}

TEST_P(EmulatorSharingTest, TheOutsiderCanNeitherOpenNorChangeTheEmulatedDeviceAndIsToldWhy) {
  ChildProcess member(Run(kMember1, "emulator_tool", {"setkey=1", "wait", "controls"}));
  ASSERT_TRUE(PrintsLines(member, {"setkey 0", "wait"}));
  const auto before = shm::Contents(kDeviceObject);
  ASSERT_TRUE(before.has_value());

  ChildProcess outsider(Run(kOutsider, "emulator_tool", {"setkey=0", "controls"}));
  EXPECT_TRUE(PrintsLines(outsider, {"setkey " + std::to_string(KAVEMU_ENODEV),
                                     "controls " + std::to_string(KAVEMU_ENODEV) + " key 0 led 0"}));
  const ChildExit end = outsider.Finish();
  EXPECT_TRUE(end.Succeeded()) << end.Describe();
  const std::string group = shm::DeviceGroupName();
  EXPECT_TRUE(SaysOnce(end.err, {"kavemu: the emulated device is not available: ",
                                 kDeviceObject + " (owner " + kMember1 + ", group " + group + ", mode 0660)",
                                 std::string("cannot be opened by user ") + kOutsider,
                                 "usermod -aG " + group + " " + kOutsider}));

  ChildProcess tamper(TamperAs(kOutsider, kDeviceObject));
  for (const char* attempt : {"open-rw", "open-ro", "create", "truncate", "chmod", "remove"}) {
    std::string line;
    ASSERT_TRUE(tamper.ReadLine(line)) << tamper.Describe();
    EXPECT_EQ(line.rfind(std::string(attempt) + " refused ", 0), 0u) << line;
  }
  EXPECT_TRUE(tamper.Finish().Succeeded());
  EXPECT_EQ(shm::Contents(kDeviceObject), before);
  EXPECT_EQ(shm::Mode(kDeviceObject), 0660u);

  // The members' device goes on, the key as the member left it.
  member.Send("go\n");
  EXPECT_TRUE(PrintsLines(member, {"controls 0 key 1 led 0"}));
  EXPECT_TRUE(member.Finish().Succeeded());
}

TEST_P(EmulatorSharingTest, AnOutsiderWhoComesFirstMakesNoEmulatedDeviceAndIsToldWhy) {
  ChildProcess outsider(Run(kOutsider, "emulator_tool", {"stats"}));
  EXPECT_TRUE(PrintsLines(outsider, {"stats " + std::to_string(KAVEMU_ENODEV) + " frame 0"}));
  const ChildExit end = outsider.Finish();
  EXPECT_TRUE(end.Succeeded()) << end.Describe();
  EXPECT_TRUE(SaysOnce(end.err, {kDeviceObject + " does not exist, and user " + kOutsider +
                                 " may not make it for group " + shm::DeviceGroupName()}));
  EXPECT_FALSE(shm::Exists(kDeviceObject));

  ChildProcess member(Run(kMember1, "emulator_tool", {"stats"}));
  EXPECT_TRUE(PrintsLines(member, {"stats 0 frame 0"}));
  EXPECT_TRUE(member.Finish().Succeeded());
}

// The moment between a member's creation of the device (private) and its
// hand-over to the group, stretched: the other member waits for it instead
// of being refused.
TEST_P(EmulatorSharingTest, ADeviceAnotherMemberIsMakingIsWaitedFor) {
  ASSERT_TRUE(shm::Plant(kDeviceObject, {}));
  ASSERT_TRUE(shm::Reown(kDeviceObject, Uid(kMember1), PrimaryGroup(kMember1), 0600));

  ChildProcess waiter(Run(kMember2, "emulator_tool", {"wait", "setkey=1", "controls"}));
  ASSERT_TRUE(PrintsLines(waiter, {"wait"}));
  waiter.Send("go\n");
  EXPECT_TRUE(waiter.NoLineWithin(300ms)) << waiter.Describe();
  ASSERT_TRUE(shm::Reown(kDeviceObject, Uid(kMember1), *shm::DeviceGroupId(), 0660));
  EXPECT_TRUE(PrintsLines(waiter, {"setkey 0", "controls 0 key 1 led 0"}));
  const ChildExit end = waiter.Finish();
  EXPECT_TRUE(end.Succeeded()) << end.Describe();
  EXPECT_EQ(end.err, "");
}

// A maker that died before the hand-over leaves the device private: the
// other member is refused after a moment, with the reason; the owner's next
// process hands it over, and the other member then uses it.
TEST_P(EmulatorSharingTest, ADeviceItsMakerLeftPrivateIsRefusedUntilItsOwnerSharesIt) {
  ASSERT_TRUE(shm::Plant(kDeviceObject, {}));
  ASSERT_TRUE(shm::Reown(kDeviceObject, Uid(kMember1), PrimaryGroup(kMember1), 0600));

  ChildProcess refused(Run(kMember2, "emulator_tool", {"stats"}));
  EXPECT_TRUE(PrintsLines(refused, {"stats " + std::to_string(KAVEMU_ENODEV) + " frame 0"}));
  const ChildExit refusal = refused.Finish();
  EXPECT_TRUE(refusal.Succeeded()) << refusal.Describe();
  EXPECT_TRUE(SaysOnce(refusal.err, {std::string("cannot be opened by user ") + kMember2,
                                     "its maker has not handed it to group " + shm::DeviceGroupName()}));

  ChildProcess owner(Run(kMember1, "emulator_tool", {"setkey=1"}));
  EXPECT_TRUE(PrintsLines(owner, {"setkey 0"}));
  EXPECT_EQ(owner.Finish().err, "");
  EXPECT_EQ(shm::Owners(kDeviceObject), std::make_pair(Uid(kMember1), *shm::DeviceGroupId()));
  EXPECT_EQ(shm::Mode(kDeviceObject), 0660u);

  ChildProcess other(Run(kMember2, "emulator_tool", {"controls"}));
  EXPECT_TRUE(PrintsLines(other, {"controls 0 key 1 led 0"}));
  EXPECT_TRUE(other.Finish().Succeeded());
}

INSTANTIATE_TEST_SUITE_P(ProtectedRegular, EmulatorSharingTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "ProtectedRegular" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace kavtest
