// 32-bit and 64-bit processes on one machine: their machine-wide objects
// have different layouts, so whichever comes second is refused, with a
// message that names the object and the word size that made it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client.h"
#include "isolated_test.h"
#include "platform/posix_shared_layout.h"
#include "shared_objects.h"

namespace kavtest {
namespace {

using kav::posix::kWordBits;

constexpr std::uint32_t kOtherWordBits = kWordBits == 32 ? 64 : 32;

std::string Bits(std::uint32_t bits) { return std::to_string(bits) + "-bit"; }

// What a process of `own` word size says of an object made by one of
// `creator` word size.
std::string Refusal(const std::string& object, std::uint32_t creator, std::uint32_t own) {
  return "the shared memory object " + object + " was made by a " + Bits(creator) +
         " process and this process is " + Bits(own) +
         ": 32-bit and 64-bit applications cannot use the device at the same time";
}

// The client that the refused process runs: the library loaded, refused,
// and nothing reaches a transport.
const std::vector<std::string> kRefusedSteps = {"handle", "send"};
const std::vector<std::string> kRefusedLines = {"handle null", "send 0"};

class WordSizeTest : public IsolatedTest {};

// Objects as a process of the other word size leaves them: the header says
// who made it. Each is refused on its own, naming itself.
TEST_F(WordSizeTest, AnObjectMadeByTheOtherWordSizeIsRefusedByName) {
  struct Case {
    std::string object;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases = {{shm::SharedBlockObject(), shm::ValidSharedBlockBytes()},
                             {shm::DeviceLockObject(), shm::ValidLockHeaderBytes()}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.object);
    shm::Remove(shm::SharedBlockObject());
    shm::Remove(shm::DeviceLockObject());
    shm::Remove(shm::ImageOwnerLockObject());
    // The creator's word size is the header's last word.
    reinterpret_cast<kav::posix::SegmentHeader*>(c.bytes.data())->creatorBits = kOtherWordBits;
    ASSERT_TRUE(shm::Plant(c.object, c.bytes));

    ChildProcess client(Client(kRefusedSteps, "none"));
    EXPECT_TRUE(PrintsLines(client, kRefusedLines));
    const ChildExit end = client.Finish();
    EXPECT_TRUE(end.Succeeded()) << end.Describe();
    EXPECT_NE(end.err.find(Refusal(c.object, kOtherWordBits, kWordBits)), std::string::npos) << end.err;
    EXPECT_EQ(shm::Contents(c.object).value(), c.bytes) << "a foreign object is left as it is";
    if (const auto block = shm::ReadSharedBlock()) {
      EXPECT_EQ(block->attachCount, 0u);
    }
  }
}

// The objects this build makes record its word size, which a process of the
// other word size reads.
TEST_F(WordSizeTest, ObjectsRecordTheWordSizeOfTheirCreator) {
  ChildProcess client(Client({"handle"}, "none"));
  EXPECT_TRUE(PrintsLines(client, {"handle set"}));
  EXPECT_TRUE(client.Finish().Succeeded());
  for (const std::string& object :
       {shm::SharedBlockObject(), shm::DeviceLockObject(), shm::ImageOwnerLockObject()}) {
    const auto bytes = shm::Contents(object);
    ASSERT_TRUE(bytes.has_value() && bytes->size() >= sizeof(kav::posix::SegmentHeader)) << object;
    EXPECT_EQ(reinterpret_cast<const kav::posix::SegmentHeader*>(bytes->data())->creatorBits, kWordBits)
        << object;
  }
}

// Real processes of both word sizes: this build's, and those of a build for
// the other word size (the 32-bit build runs beside the 64-bit one).
class BothWordSizes : public WordSizeTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    WordSizeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (OtherWordSizeBuild().empty()) GTEST_SKIP() << "no build for the other word size was named";
  }

  static ChildStart OtherClient(std::vector<std::string> steps) {
    const std::string build = OtherWordSizeBuild();
    return {.program = build + "/tests/process/children/client_child",
            .args = std::move(steps),
            .libraryPath = build + "/tests/process/transports/none",
            .ofThisBuild = false};
  }
};

TEST_P(BothWordSizes, TheSecondIsRefusedAndTheFirstCarriesOn) {
  const bool otherFirst = GetParam();
  const std::uint32_t firstBits = otherFirst ? kOtherWordBits : kWordBits;
  const std::uint32_t secondBits = otherFirst ? kWordBits : kOtherWordBits;

  const std::vector<std::string> firstSteps = {"handle", "wait", "lock", "unlock"};
  ChildProcess first(otherFirst ? OtherClient(firstSteps) : Client(firstSteps, "none"));
  ASSERT_TRUE(PrintsLines(first, {"handle set", "wait"}));

  ChildProcess second(otherFirst ? Client(kRefusedSteps, "none") : OtherClient(kRefusedSteps));
  EXPECT_TRUE(PrintsLines(second, kRefusedLines));
  const ChildExit refused = second.Finish();
  EXPECT_TRUE(refused.Succeeded()) << refused.Describe();
  EXPECT_NE(refused.err.find("Kav4600u: the library's shared state could not be opened: " +
                             Refusal(shm::SharedBlockObject(), firstBits, secondBits)),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(shm::ReadSharedBlock().value().attachCount, 1u);

  first.Send("go\n");
  EXPECT_TRUE(PrintsLines(first, {"lock owned", "unlock 0"}));
  EXPECT_TRUE(first.Finish().Succeeded());
  EXPECT_EQ(shm::ReadSharedBlock().value().attachCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(EitherFirst, BothWordSizes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OtherWordSizeFirst" : "ThisWordSizeFirst");
                         });

}  // namespace
}  // namespace kavtest
