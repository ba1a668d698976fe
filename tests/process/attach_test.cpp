// Load and unload of the real library: binding the transport, the refused
// state, attachCount, and the mode of the machine-wide objects.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "client.h"
#include "isolated_test.h"
#include "shared_objects.h"

namespace kavtest {
namespace {

class AttachTest : public IsolatedTest {};

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(AttachTest, WithoutTransportTheLoadSucceedsAndCommandsReportNoTransport) {
  ChildProcess client(Client({"handle", "send"}, "none"));
  EXPECT_TRUE(PrintsLines(client, {"handle set", "send -10"}));
  const ChildExit end = client.Finish();
  EXPECT_TRUE(end.Succeeded()) << end.Describe();
  EXPECT_EQ(end.err, "") << "a missing transport is not a refusal";
}

TEST_F(AttachTest, TransportWithoutVenderReadLeavesTheLibraryRefused) {
  ChildProcess client(Client({"handle", "send", "result", "checkkey"}, "no_vender_read"));
  EXPECT_TRUE(PrintsLines(client, {"handle null", "send -10", "result -10", "checkkey -10"}));
  const ChildExit end = client.Finish();
  EXPECT_TRUE(end.Succeeded()) << end.Describe();
  EXPECT_EQ(Occurrences(end.err, "Kav4600u: "), 1u) << end.err;
  EXPECT_NE(end.err.find("lacks one of its entry points"), std::string::npos) << end.err;
  // Refused operations return at once: the entry points that were found are
  // never called.
  EXPECT_EQ(end.err.find("transport called"), std::string::npos) << end.err;
}

// The refused library stays loaded, but gives back what its attach took:
// the transport module, the lock handles and its count.
TEST_F(AttachTest, ARefusedAttachGivesBackTheTransportAndItsCount) {
  ChildProcess other(Client({"wait"}, "none"));
  ASSERT_TRUE(PrintsLines(other, {"wait"}));

  ChildProcess refused(Client({"transport", "handle", "wait", "transport"}, "no_vender_read"));
  ASSERT_TRUE(PrintsLines(refused, {"transport released", "handle null", "wait"}));
  EXPECT_EQ(shm::ReadSharedBlock().value().attachCount, 1u);
  refused.Send("go\n");
  EXPECT_TRUE(PrintsLines(refused, {"transport released"}));
  EXPECT_TRUE(refused.Finish().Succeeded());
  EXPECT_EQ(shm::ReadSharedBlock().value().attachCount, 1u) << "its unload is no detach";

  // The same look finds a transport that an attached library holds.
  ChildProcess loaded(Client({"transport", "handle"}, "complete"));
  EXPECT_TRUE(PrintsLines(loaded, {"transport loaded", "handle set"}));
  EXPECT_TRUE(loaded.Finish().Succeeded());

  EXPECT_TRUE(other.Finish().Succeeded());
  EXPECT_EQ(shm::ReadSharedBlock().value().attachCount, 0u);
}

TEST_F(AttachTest, AttachCountFollowsTheProcessesThatHaveTheLibrary) {
  ASSERT_FALSE(shm::ReadSharedBlock().has_value());

  ChildProcess first(Client({"wait"}, "none"));
  ASSERT_TRUE(PrintsLines(first, {"wait"}));
  auto block = shm::ReadSharedBlock();
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->attachCount, 1u);

  ChildProcess second(Client({"wait"}, "none"));
  ASSERT_TRUE(PrintsLines(second, {"wait"}));
  EXPECT_EQ(shm::ReadSharedBlock().value().attachCount, 2u);

  EXPECT_TRUE(second.Finish().Succeeded());
  EXPECT_EQ(shm::ReadSharedBlock().value().attachCount, 1u);
  EXPECT_TRUE(first.Finish().Succeeded());
  block = shm::ReadSharedBlock();
  EXPECT_EQ(block->attachCount, 0u);
  EXPECT_EQ(block->imageBusy, 0u) << "attach and detach never touch imageBusy";
}

// A child made by fork() shares the loaded library but never attached; its
// exit must not count as a detach.
TEST_F(AttachTest, ForkedChildThatExitsLeavesAttachCountAlone) {
  ChildProcess parent(Client({"fork-exit", "wait"}, "none"));
  ASSERT_TRUE(PrintsLines(parent, {"fork-exit 0", "wait"}));
  EXPECT_EQ(shm::ReadSharedBlock().value().attachCount, 1u);
  EXPECT_TRUE(parent.Finish().Succeeded());
  EXPECT_EQ(shm::ReadSharedBlock().value().attachCount, 0u);
}

std::vector<std::string> AllObjects() {
  return {shm::SharedBlockObject(), shm::DeviceLockObject(), shm::ImageOwnerLockObject()};
}

// The group the objects should have: the device group, or without it on
// this machine the maker's own.
gid_t ExpectedGroup() { return shm::DeviceGroupId().value_or(getegid()); }

TEST_F(AttachTest, SharedObjectsBelongToTheDeviceGroupWithMode0660WhateverTheUmask) {
  ChildStart start = Client({"handle"}, "none");
  start.umask = 077;
  ChildProcess client(start);
  EXPECT_TRUE(PrintsLines(client, {"handle set"}));
  EXPECT_TRUE(client.Finish().Succeeded());
  for (const std::string& object : AllObjects()) {
    const auto mode = shm::Mode(object);
    const auto owners = shm::Owners(object);
    ASSERT_TRUE(mode.has_value() && owners.has_value()) << object;
    EXPECT_EQ(*mode, 0660u) << object;
    EXPECT_EQ(owners->first, geteuid()) << object;
    EXPECT_EQ(owners->second, ExpectedGroup()) << object;
  }
}

// Objects of this user shared otherwise, as an older version left them
// (mode 0666, the maker's group), are put right and used.
TEST_F(AttachTest, ObjectsOfItsOwnUserSharedOtherwiseArePutRight) {
  ChildProcess first(Client({"handle"}, "none"));
  EXPECT_TRUE(PrintsLines(first, {"handle set"}));
  EXPECT_TRUE(first.Finish().Succeeded());
  for (const std::string& object : AllObjects()) ASSERT_TRUE(shm::Reown(object, geteuid(), getegid(), 0666));

  ChildProcess next(Client({"handle", "checkkey"}, "complete"));
  EXPECT_TRUE(PrintsLines(next, {"handle set", "checkkey 1"}));
  const ChildExit end = next.Finish();
  EXPECT_TRUE(end.Succeeded()) << end.Describe();
  EXPECT_EQ(end.err, "");
  for (const std::string& object : AllObjects()) {
    EXPECT_EQ(shm::Mode(object), 0660u) << object;
    EXPECT_EQ(shm::Owners(object), std::make_pair(geteuid(), ExpectedGroup())) << object;
  }
}

// Another user's object shared otherwise is nobody's to put right: the
// process is refused, says which object and how it is shared, and leaves it
// as it is. Root too, which could open it.
TEST_F(AttachTest, AnotherUsersObjectSharedOtherwiseIsRefusedByName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give an object to another user";
  ChildProcess first(Client({"handle"}, "none"));
  EXPECT_TRUE(PrintsLines(first, {"handle set"}));
  EXPECT_TRUE(first.Finish().Succeeded());
  // Owned by "nobody", open to every user.
  constexpr uid_t kNobody = 65534;
  ASSERT_TRUE(shm::Reown(shm::DeviceLockObject(), kNobody, kNobody, 0666));

  ChildProcess next(Client({"handle", "send"}, "complete"));
  EXPECT_TRUE(PrintsLines(next, {"handle null", "send 0"}));
  const ChildExit end = next.Finish();
  EXPECT_TRUE(end.Succeeded()) << end.Describe();
  EXPECT_EQ(Occurrences(end.err, "Kav4600u: "), 1u) << end.err;
  EXPECT_NE(end.err.find(shm::DeviceLockObject() + " ("), std::string::npos) << end.err;
  EXPECT_NE(end.err.find("mode 0666"), std::string::npos) << end.err;
  EXPECT_NE(end.err.find("is not shared as the library shares it (group " + shm::DeviceGroupName() + ", mode 0660)"),
            std::string::npos)
      << end.err;
  EXPECT_NE(end.err.find("rm /dev/shm" + shm::DeviceLockObject()), std::string::npos) << end.err;
  EXPECT_EQ(shm::Mode(shm::DeviceLockObject()), 0666u);
  EXPECT_EQ(shm::Owners(shm::DeviceLockObject()), std::make_pair(kNobody, static_cast<gid_t>(kNobody)));
}

}  // namespace
}  // namespace kavtest
