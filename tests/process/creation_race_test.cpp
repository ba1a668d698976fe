// Creating the machine-wide objects: many processes at one moment, a
// creator that dies half-way, and objects that are not the library's.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <ostream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "client.h"
#include "isolated_test.h"
#include "shared_objects.h"

namespace kavtest {
namespace {

class CreationTest : public IsolatedTest {};

TEST_F(CreationTest, ManyProcessesStartedAtOnceAllAttachAndShareOneLock) {
  constexpr int kProcesses = 24;
  StartBarrier barrier;
  ASSERT_TRUE(barrier.Valid());
  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (int i = 0; i < kProcesses; ++i) {
    ChildStart start = LateClient({"start", "load", "handle", "wait", "trylock", "wait"}, "none");
    start.barrier = &barrier;
    clients.push_back(std::make_unique<ChildProcess>(start));
    ASSERT_TRUE(PrintsLines(*clients.back(), {"at start"}));
  }
  barrier.Release();
  for (auto& client : clients) {
    ASSERT_TRUE(PrintsLines(*client, {"started", "load ok", "handle set", "wait"}));
  }
  EXPECT_EQ(shm::ReadSharedBlock().value().attachCount, static_cast<unsigned>(kProcesses));

  // Held here, the lock is busy for every one of them: they all opened the
  // same lock.
  shm::MappedLock lock(shm::DeviceLockObject());
  ASSERT_TRUE(lock.Valid());
  ASSERT_EQ(pthread_mutex_lock(lock.Mutex()), 0);
  for (auto& client : clients) {
    client->Send("go\n");
    EXPECT_TRUE(PrintsLines(*client, {"trylock busy", "wait"}));
  }
  ASSERT_EQ(pthread_mutex_unlock(lock.Mutex()), 0);

  for (auto& client : clients) {
    const ChildExit end = client->Finish();
    EXPECT_TRUE(end.Succeeded()) << end.Describe();
    EXPECT_EQ(end.err, "");
  }
  EXPECT_EQ(shm::ReadSharedBlock().value().attachCount, 0u);
}

// Which object a creator leaves unfinished, and how.
struct MachineObject {
  const char* name;
  std::string (*object)();
  std::size_t (*size)();
};

enum class Leftover {
  KilledBeforeSizing,  // created and flocked, then killed
  KilledAfterSizing,   // created, flocked and sized (all zero), then killed
  SizedWithoutMagic,   // a whole object of zeros, nobody holding it
};

void PrintTo(const MachineObject& what, std::ostream* os) { *os << what.name; }
void PrintTo(Leftover leftover, std::ostream* os) { *os << static_cast<int>(leftover); }

const MachineObject kObjects[] = {
    {"SharedBlock", &shm::SharedBlockObject, &shm::SharedObjectSize},
    {"DeviceLock", &shm::DeviceLockObject, &shm::LockObjectSize},
    {"ImageOwnerLock", &shm::ImageOwnerLockObject, &shm::LockObjectSize},
};

class UnfinishedObjectTest : public CreationTest,
                             public ::testing::WithParamInterface<std::tuple<MachineObject, Leftover>> {};

TEST_P(UnfinishedObjectTest, LaterProcessesFinishItAndWork) {
  const auto& [what, leftover] = GetParam();
  const std::string object = what.object();

  std::unique_ptr<ChildProcess> creator;
  if (leftover == Leftover::SizedWithoutMagic) {
    ASSERT_TRUE(shm::Plant(object, std::vector<std::uint8_t>(what.size(), 0)));
  } else {
    const std::size_t size = leftover == Leftover::KilledAfterSizing ? what.size() : 0;
    creator = std::make_unique<ChildProcess>(
        ChildStart{.program = ChildProgram("shm_creator_tool"), .args = {object, std::to_string(size)}});
    ASSERT_TRUE(PrintsLines(*creator, {"ready"}));
  }

  // Started while the creator may still hold the object: it waits for it,
  // then carries on once the creator is gone.
  ChildProcess client(Client({"handle", "send", "trylock", "unlock"}, "complete"));
  if (creator) {
    creator->Kill(SIGKILL);
    EXPECT_EQ(creator->Finish().signal, SIGKILL);
  }
  EXPECT_TRUE(PrintsLines(client, {"handle set", "send 1", "trylock owned", "unlock 0"}));
  const ChildExit end = client.Finish();
  EXPECT_TRUE(end.Succeeded()) << end.Describe();
  EXPECT_EQ(end.err, "");

  // The object is now whole, and later processes use it as it is.
  EXPECT_TRUE(shm::ReadSharedBlock().has_value());
  EXPECT_TRUE(shm::MappedLock(shm::DeviceLockObject()).Valid());
  EXPECT_TRUE(shm::MappedLock(shm::ImageOwnerLockObject()).Valid());
}

std::string UnfinishedObjectName(
    const ::testing::TestParamInfo<std::tuple<MachineObject, Leftover>>& info) {
  static const char* const kLeftovers[] = {"KilledBeforeSizing", "KilledAfterSizing",
                                           "SizedWithoutMagic"};
  return std::string(std::get<0>(info.param).name) + "_" +
         kLeftovers[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Creators, UnfinishedObjectTest,
    ::testing::Combine(::testing::ValuesIn(kObjects),
                       ::testing::Values(Leftover::KilledBeforeSizing, Leftover::KilledAfterSizing,
                                         Leftover::SizedWithoutMagic)),
    UnfinishedObjectName);

// A creator that is still initialising is waited for, and what it made is
// used as it is, never initialised a second time.
TEST_F(CreationTest, ProcessWaitsForACreatorStillInitialisingTheSharedBlock) {
  ChildProcess creator({.program = ChildProgram("shm_creator_tool"),
                        .args = {shm::SharedBlockObject(), std::to_string(shm::SharedObjectSize()),
                                 "finish-shared"}});
  ASSERT_TRUE(PrintsLines(creator, {"ready"}));

  ChildProcess client(Client({"handle", "wait"}, "none"));
  // Its load cannot end while the creator holds the object; a correct
  // library prints nothing here however long we look.
  EXPECT_TRUE(client.NoLineWithin(std::chrono::milliseconds(300))) << client.Describe();
  creator.Send("go\n");
  ASSERT_TRUE(PrintsLines(creator, {"done"}));
  ASSERT_TRUE(PrintsLines(client, {"handle set", "wait"}));
  EXPECT_EQ(shm::ReadSharedBlock().value().attachCount, 2u) << "the creator's attach was lost";

  EXPECT_TRUE(client.Finish().Succeeded());
  EXPECT_TRUE(creator.Finish().Succeeded());
}

TEST_F(CreationTest, ProcessWaitsForACreatorStillInitialisingTheDeviceLock) {
  ChildProcess creator({.program = ChildProgram("shm_creator_tool"),
                        .args = {shm::DeviceLockObject(), std::to_string(shm::LockObjectSize()),
                                 "finish-lock"}});
  ASSERT_TRUE(PrintsLines(creator, {"ready"}));

  ChildProcess client(Client({"handle", "trylock", "wait"}, "none"));
  EXPECT_TRUE(client.NoLineWithin(std::chrono::milliseconds(300))) << client.Describe();
  creator.Send("go\n");
  ASSERT_TRUE(PrintsLines(creator, {"done"}));
  // The creator holds the lock it made; a second initialisation would have
  // made a fresh, free one.
  EXPECT_TRUE(PrintsLines(client, {"handle set", "trylock busy", "wait"}));

  EXPECT_TRUE(client.Finish().Succeeded());
  EXPECT_TRUE(creator.Finish().Succeeded());
}

// An object under one of the library's names that is not the library's.
struct ForeignObject {
  const char* name;
  std::string (*object)();
  std::vector<std::uint8_t> (*bytes)();
  const char* reason;  // part of the refusal's message
};
void PrintTo(const ForeignObject& foreign, std::ostream* os) { *os << foreign.name; }

std::vector<std::uint8_t> Filled(std::size_t size) { return std::vector<std::uint8_t>(size, 0xAB); }
// A copy of a valid object with one 32-bit header field changed.
std::vector<std::uint8_t> Spoiled(std::vector<std::uint8_t> bytes, std::size_t offset) {
  bytes[offset] ^= 0x01;
  return bytes;
}
constexpr std::size_t kMagicAt = 0, kVersionAt = 4, kSizeAt = 8;

const ForeignObject kForeignObjects[] = {
    {"SharedBlockTooSmall", &shm::SharedBlockObject, [] { return Filled(8); }, "shared state"},
    {"SharedBlockTooLarge", &shm::SharedBlockObject, [] { return Filled(4096); }, "shared state"},
    {"SharedBlockWrongMagic", &shm::SharedBlockObject,
     [] { return Spoiled(shm::ValidSharedBlockBytes(), kMagicAt); }, "shared state"},
    {"SharedBlockWrongVersion", &shm::SharedBlockObject,
     [] { return Spoiled(shm::ValidSharedBlockBytes(), kVersionAt); }, "shared state"},
    {"SharedBlockWrongRecordedSize", &shm::SharedBlockObject,
     [] { return Spoiled(shm::ValidSharedBlockBytes(), kSizeAt); }, "shared state"},
    {"DeviceLockHeaderOnly", &shm::DeviceLockObject,
     [] {
       auto bytes = shm::ValidLockHeaderBytes();
       bytes.resize(16);
       return bytes;
     },
     "device lock"},
    {"DeviceLockWrongMagic", &shm::DeviceLockObject,
     [] { return Spoiled(shm::ValidLockHeaderBytes(), kMagicAt); }, "device lock"},
    {"ImageOwnerLockWrongVersion", &shm::ImageOwnerLockObject,
     [] { return Spoiled(shm::ValidLockHeaderBytes(), kVersionAt); }, "device lock"},
};

class ForeignObjectTest : public CreationTest, public ::testing::WithParamInterface<ForeignObject> {};

TEST_P(ForeignObjectTest, IsRefusedAndLeftUntouched) {
  const ForeignObject& foreign = GetParam();
  const std::string object = foreign.object();
  const std::vector<std::uint8_t> bytes = foreign.bytes();
  ASSERT_TRUE(shm::Plant(object, bytes));

  // With a complete transport, only the refusal can make the command fail.
  ChildProcess client(Client({"handle", "send"}, "complete"));
  EXPECT_TRUE(PrintsLines(client, {"handle null", "send 0"}));
  const ChildExit end = client.Finish();
  EXPECT_TRUE(end.Succeeded()) << end.Describe();
  EXPECT_NE(end.err.find("Kav4600u: "), std::string::npos) << end.err;
  EXPECT_NE(end.err.find(foreign.reason), std::string::npos) << end.err;
  EXPECT_EQ(shm::Contents(object), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, ForeignObjectTest, ::testing::ValuesIn(kForeignObjects),
    [](const ::testing::TestParamInfo<ForeignObject>& info) { return std::string(info.param.name); });

TEST_F(CreationTest, SymbolicLinkUnderTheSharedBlockNameIsNotFollowed) {
  const std::string decoy = "/kavtest_decoy";
  const std::vector<std::uint8_t> decoyBytes = shm::ValidSharedBlockBytes();
  ASSERT_TRUE(shm::Plant(decoy, decoyBytes));
  ASSERT_TRUE(shm::PlantSymlink(shm::SharedBlockObject(), decoy));

  ChildProcess client(Client({"handle"}, "none"));
  EXPECT_TRUE(PrintsLines(client, {"handle null"}));
  const ChildExit end = client.Finish();
  EXPECT_TRUE(end.Succeeded()) << end.Describe();
  EXPECT_NE(end.err.find("shared state"), std::string::npos) << end.err;
  EXPECT_EQ(shm::Contents(decoy), decoyBytes) << "the link was followed";
}

}  // namespace
}  // namespace kavtest
