// The library's machine-wide objects between users, with real users
// (cross_user_fixture.h): members with umask 077 share the objects, also
// one that another member's process is still making; the outsider can
// neither open nor change them and is told why, by the library and by
// kavro.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cross_user_fixture.h"

namespace kavtest {
namespace {

// Whether the process has the library mapped: it is loading it, or has.
bool MapsTheLibrary(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libKav4600u.so") != std::string::npos) return true;
  }
  return false;
}

// Waits, within the children's limit, until the process has the library
// mapped.
bool AwaitLibraryMapped(pid_t pid) {
  const auto giveUp = std::chrono::steady_clock::now() + kChildLimit;
  while (!MapsTheLibrary(pid)) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST_P(CrossUserTest, MembersWithUmask077ShareTheLockTheFlagAndTheirObjects) {
  ChildProcess first(As(kMember1, {"init", "lock", "wait", "unlock", "capture", "wait"}));
  ASSERT_TRUE(PrintsLines(first, {"init 1", "lock owned", "wait"}));
  const uid_t member1 = getpwnam(kMember1)->pw_uid;
  for (const std::string& object : Objects()) {
    EXPECT_EQ(shm::Owners(object), std::make_pair(member1, *shm::DeviceGroupId())) << object;
    EXPECT_EQ(shm::Mode(object), 0660u) << object;
  }

  // The other member's process attaches to the same lock: it is held.
  ChildProcess second(As(kMember2, {"trylock", "wait", "init", "lock", "checkkey", "unlock", "capture"}));
  ASSERT_TRUE(PrintsLines(second, {"trylock busy", "wait"}));
  first.Send("go\n");
  EXPECT_TRUE(PrintsLines(first, {"unlock 0", "capture 1 intact", "wait"}));
  second.Send("go\n");
  EXPECT_TRUE(PrintsLines(second, {"init 1", "lock owned", "checkkey 1", "unlock 0", "capture 1 intact"}));

  const ChildExit secondEnd = second.Finish();
  const ChildExit firstEnd = first.Finish();
  EXPECT_TRUE(secondEnd.Succeeded()) << secondEnd.Describe();
  EXPECT_TRUE(firstEnd.Succeeded()) << firstEnd.Describe();
  EXPECT_EQ(secondEnd.err, "");
  EXPECT_EQ(firstEnd.err, "");
  EXPECT_EQ(shm::ReadSharedBlock().value().attachCount, 0u);
  EXPECT_EQ(shm::ReadSharedBlock().value().imageBusy, 0u);
}

TEST_P(CrossUserTest, TheOutsiderCanNeitherOpenNorChangeTheObjectsAndIsToldWhy) {
  ChildProcess member(As(kMember1, {"init", "wait"}));
  ASSERT_TRUE(PrintsLines(member, {"init 1", "wait"}));
  std::vector<std::vector<std::uint8_t>> before;
  for (const std::string& object : Objects()) before.push_back(shm::Contents(object).value());

  ChildProcess outsider(As(kOutsider, {"handle", "checkkey"}));
  EXPECT_TRUE(PrintsLines(outsider, {"handle null", "checkkey 0"}));
  const ChildExit outsiderEnd = outsider.Finish();
  EXPECT_TRUE(outsiderEnd.Succeeded()) << outsiderEnd.Describe();
  const std::string& err = outsiderEnd.err;
  EXPECT_EQ(Occurrences(err, "Kav4600u: "), 1u) << err;
  const std::string group = shm::DeviceGroupName();
  EXPECT_NE(err.find(shm::SharedBlockObject() + " (owner " + kMember1 + ", group " + group + ", mode 0660)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(std::string("cannot be opened by user ") + kOutsider), std::string::npos) << err;
  EXPECT_NE(err.find("usermod -aG " + group + " " + kOutsider), std::string::npos) << err;

  for (const std::string& object : Objects()) {
    ChildProcess tamper(TamperAs(kOutsider, object));
    for (const char* attempt : {"open-rw", "open-ro", "create", "truncate", "chmod", "remove"}) {
      std::string line;
      ASSERT_TRUE(tamper.ReadLine(line)) << tamper.Describe();
      EXPECT_EQ(line.rfind(std::string(attempt) + " refused ", 0), 0u) << object << ": " << line;
    }
    EXPECT_TRUE(tamper.Finish().Succeeded());
  }
  for (std::size_t i = 0; i < Objects().size(); ++i) {
    EXPECT_EQ(shm::Contents(Objects()[i]), before[i]) << Objects()[i];
    EXPECT_EQ(shm::Mode(Objects()[i]), 0660u) << Objects()[i];
  }

  // The members' device goes on.
  ChildProcess other(As(kMember2, {"init", "checkkey", "capture"}));
  EXPECT_TRUE(PrintsLines(other, {"init 1", "checkkey 1", "capture 1 intact"}));
  EXPECT_TRUE(other.Finish().Succeeded());
  EXPECT_TRUE(member.Finish().Succeeded());
}

TEST_P(CrossUserTest, AnOutsiderWhoComesFirstMakesNothingAndIsToldWhy) {
  ChildProcess outsider(As(kOutsider, {"handle"}));
  EXPECT_TRUE(PrintsLines(outsider, {"handle null"}));
  const ChildExit end = outsider.Finish();
  EXPECT_TRUE(end.Succeeded()) << end.Describe();
  EXPECT_EQ(Occurrences(end.err, "Kav4600u: "), 1u) << end.err;
  EXPECT_NE(end.err.find(std::string("does not exist, and user ") + kOutsider + " may not make it for group " +
                         shm::DeviceGroupName()),
            std::string::npos)
      << end.err;
  for (const std::string& object : Objects()) EXPECT_FALSE(shm::Exists(object)) << object;

  ChildProcess member(As(kMember1, {"init", "checkkey"}));
  EXPECT_TRUE(PrintsLines(member, {"init 1", "checkkey 1"}));
  EXPECT_TRUE(member.Finish().Succeeded());
}

// Between its creation and its hand-over to the group, a new object is
// private to the process of the member that creates it. Another member's
// process that comes in that moment waits for the hand-over instead of
// being refused for good.
TEST_P(CrossUserTest, AMemberWaitsForAnObjectAnotherMemberIsStillMaking) {
  const std::string object = shm::SharedBlockObject();
  ChildProcess creator(CreatorAs(kMember1, object));
  ASSERT_TRUE(PrintsLines(creator, {"ready"}));
  ASSERT_EQ(shm::Mode(object), 0600u);

  ChildProcess member(As(kMember2, {"init", "checkkey"}));
  ASSERT_TRUE(AwaitLibraryMapped(member.Pid())) << member.Describe();
  // Refused, its "init 0" would come at once; it waits instead, well within
  // the time the library gives a creator.
  EXPECT_TRUE(member.NoLineWithin(std::chrono::milliseconds(100))) << member.Describe();

  creator.Send("share\n");
  ASSERT_TRUE(PrintsLines(creator, {"done"}));
  EXPECT_TRUE(PrintsLines(member, {"init 1", "checkkey 1"}));
  const ChildExit memberEnd = member.Finish();
  EXPECT_TRUE(memberEnd.Succeeded()) << memberEnd.Describe();
  EXPECT_EQ(memberEnd.err, "");
  EXPECT_EQ(shm::Owners(object), std::make_pair(getpwnam(kMember1)->pw_uid, *shm::DeviceGroupId()));
  EXPECT_EQ(shm::Mode(object), 0660u);
  // The creator counted itself in, and is still attached.
  EXPECT_EQ(shm::ReadSharedBlock().value().attachCount, 1u);
  EXPECT_TRUE(creator.Finish().Succeeded());
}

// An object that stays private to another member's process (its creator
// died before the hand-over) is refused after a short wait, and the
// refusal says whose it is and how it is shared.
TEST_P(CrossUserTest, AnObjectLeftPrivateByAnotherMemberIsRefusedAfterAWhile) {
  const std::string object = shm::SharedBlockObject();
  ChildProcess creator(CreatorAs(kMember1, object));
  ASSERT_TRUE(PrintsLines(creator, {"ready"}));

  ChildProcess member(As(kMember2, {"handle", "init"}));
  EXPECT_TRUE(PrintsLines(member, {"handle null", "init 0"}));
  const ChildExit end = member.Finish();
  EXPECT_TRUE(end.Succeeded()) << end.Describe();
  EXPECT_EQ(Occurrences(end.err, "Kav4600u: "), 1u) << end.err;
  EXPECT_NE(end.err.find(object + " (owner " + kMember1 + ", group "), std::string::npos) << end.err;
  EXPECT_NE(end.err.find(", mode 0600) cannot be opened by user " + std::string(kMember2)), std::string::npos)
      << end.err;
  EXPECT_EQ(shm::Mode(object), 0600u);
  creator.Kill(SIGKILL);
}

// kavro run by a user the library refuses as it loads: its transport is
// there and loads, so kavro points at the library's own message and at the
// device group, not at a missing transport.
TEST_P(CrossUserTest, KavroSendsTheOutsiderToTheLibrarysMessageAndTheGroup) {
  if (stage_.Kavro().empty()) GTEST_SKIP() << "kavro is not built";
  const auto kavro = [this](const char* user, std::vector<std::string> args) {
    ChildStart start{.program = stage_.Kavro(), .args = std::move(args), .libraryPath = stage_.LibraryPath()};
    start.umask = 077;
    start.user = user;
    return start;
  };
  ChildProcess member(As(kMember1, {"init", "wait"}));
  ASSERT_TRUE(PrintsLines(member, {"init 1", "wait"}));
  // The staged kavro, library and transport serve a member.
  ChildProcess other(kavro(kMember2, {"key"}));
  const ChildExit otherEnd = other.Finish();
  EXPECT_TRUE(otherEnd.Succeeded()) << otherEnd.Describe();

  const std::string group = shm::DeviceGroupName();
  const std::string join = std::string("only members of group ") + group +
                           " may use the device, and user " + kOutsider + " is not one: add it (usermod -aG " +
                           group + " " + kOutsider + ") and log in again";
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    std::vector<std::string> args{"key"};
    if (json) args.push_back("--json");
    ChildProcess outsider(kavro(kOutsider, args));
    const ChildExit end = outsider.Finish();
    EXPECT_TRUE(end.exited && end.code == 1) << end.Describe();
    const std::string& err = end.err;
    // The library's own line, once, and kavro's after it.
    EXPECT_EQ(err.rfind("Kav4600u: ", 0), 0u) << err;
    EXPECT_EQ(Occurrences(err, "\nKav4600u: "), 0u) << err;
    EXPECT_NE(err.find(std::string("cannot be opened by user ") + kOutsider), std::string::npos) << err;
    EXPECT_NE(err.find("RC_FAILED (0)"), std::string::npos) << err;
    EXPECT_NE(err.find("the library refused this process as it loaded"), std::string::npos) << err;
    const std::string quote = json ? "\\\"" : "\"";
    EXPECT_NE(err.find("the line that starts with " + quote + "Kav4600u: " + quote), std::string::npos) << err;
    EXPECT_NE(err.find(join), std::string::npos) << err;
    for (const char* misleading : {"RC_NO_TRANSPORT", "loads now", "--emulator", "LD_LIBRARY_PATH"})
      EXPECT_EQ(err.find(misleading), std::string::npos) << misleading << " in\n" << err;
    if (json) {
      EXPECT_NE(err.find(R"("result":"RC_FAILED","result_value":0)"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find("kavro: initialisation: RC_FAILED (0)"), std::string::npos) << err;
    }
  }
  // --version asks the library for its stamp, and names the refusal too.
  ChildProcess version(kavro(kOutsider, {"--version"}));
  const ChildExit versionEnd = version.Finish();
  EXPECT_TRUE(versionEnd.Succeeded()) << versionEnd.Describe();
  EXPECT_NE(versionEnd.out.find("library: version stamp not read: RC_FAILED (0)"), std::string::npos)
      << versionEnd.out;
  EXPECT_TRUE(member.Finish().Succeeded());
}

INSTANTIATE_TEST_SUITE_P(ProtectedRegular, CrossUserTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "ProtectedRegular" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace kavtest
