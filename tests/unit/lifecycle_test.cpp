// Process attach and detach, the transport binding and the refused state,
// over the fake platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library_fixture.h"
#include "process/transport_binding.h"

namespace kavtest {
namespace {

// The attach has already run when the body starts, so the test reads only what it left behind. The
// count went from 0 to 1, and for that first process both locks are created without trying to open
// them.
TEST_F(LibraryTest, FirstAttachCreatesTheLocksAndBindsTheTransport) {
  ASSERT_TRUE(report_.ok);
  EXPECT_EQ(1u, platform_.shared.attachCount);
  EXPECT_EQ(0u, platform_.shared.imageBusy);
  EXPECT_EQ(2, platform_.creates);  // the device lock and the image-owner lock
  EXPECT_EQ(0, platform_.opens);
  EXPECT_EQ(1, platform_.loads);
  EXPECT_EQ(static_cast<void*>(&platform_.DeviceLock()), Kavro_GetMutexHandle());
  EXPECT_EQ(&moduleMarker_, kav::State().ownModule.load());
}

// Detach mirrors the attach: one free for the one load, two closes for the two lock handles, and a
// count back at 0. The cleared ReadData pointer shows that the binding is gone too.
TEST_F(LibraryTest, DetachUnbindsClosesAndCountsDown) {
  EXPECT_TRUE(kav::ProcessDetach(&moduleMarker_));
  report_.ok = false;  // already detached
  EXPECT_EQ(0u, platform_.shared.attachCount);
  EXPECT_EQ(1, platform_.frees);
  EXPECT_EQ(2, platform_.closes);
  EXPECT_EQ(nullptr, kav::State().transport.ReadData());
  EXPECT_EQ(0u, platform_.shared.imageBusy);
}

TEST_F(LibraryTest, BindingTwiceDoesNotLoadAgain) {
  // An existing binding gives the same 1 as a fresh one, so a caller need not check first; the
  // load count stays at the one made by the attach.
  EXPECT_EQ(1, kav::BindTransport());
  EXPECT_EQ(1, platform_.loads);
}

TEST_F(LibraryTest, ThreadNotificationsOnlyRecordTheModule) {
  int otherModule = 0;
  const auto before = platform_.shared;
  kav::ThreadNotify(&otherModule);
  // The latest notification wins: ownModule now holds the address passed here, not the one given
  // to the attach, while the count and the binding are untouched.
  EXPECT_EQ(&otherModule, kav::State().ownModule.load());
  EXPECT_EQ(before.attachCount, platform_.shared.attachCount);
  EXPECT_EQ(1, platform_.loads);
}

// Arrange sets the scene before the attach runs. Naming a lock through Lock() makes it exist in
// the fake, so that opening it by name succeeds.
class LaterProcess : public LibraryTest {
  void Arrange() override {
    platform_.shared.attachCount = 3;  // other processes are attached
    platform_.Lock("mutx_kav4600U");
    platform_.Lock("mutx_kav4600U_image");
  }
};

// A count that was already above 0 (here 3, then 4) makes the attach open both locks by name, and
// since both opens succeed nothing is created.
TEST_F(LaterProcess, OpensTheExistingLock) {
  ASSERT_TRUE(report_.ok);
  EXPECT_EQ(4u, platform_.shared.attachCount);
  EXPECT_EQ(0, platform_.creates);
  EXPECT_EQ(2, platform_.opens);
}

class LaterProcessBeforeTheLockExists : public LibraryTest {
  void Arrange() override { platform_.shared.attachCount = 1; }
};

// The opens counter includes failed tries. Each of the two locks is first opened because the count
// is 1, is not found, and is then created, which gives two of each.
TEST_F(LaterProcessBeforeTheLockExists, CreatesItRatherThanFail) {
  // The first process has counted itself but not yet created the lock.
  ASSERT_TRUE(report_.ok);
  EXPECT_EQ(2, platform_.opens);
  EXPECT_EQ(2, platform_.creates);
  EXPECT_NE(nullptr, Kavro_GetMutexHandle());
}

class NoTransport : public LibraryTest {
  void Arrange() override { platform_.transportPresent = false; }
};

// A transport library that is absent altogether does not refuse the attach: the locks are there,
// and only operations that need the transport fail.
TEST_F(NoTransport, AttachSucceedsAndRawOperationsReportNoTransport) {
  ASSERT_TRUE(report_.ok);
  EXPECT_NE(nullptr, Kavro_GetMutexHandle());
  EXPECT_EQ(RC_NO_TRANSPORT, Kavro_SendCommand(0x0204, 0, 0));
  // Both start at 5 so that a write would show: without a transport the result read clears the
  // code to 0 and leaves the value alone.
  std::uint16_t code = 5, value = 5;
  EXPECT_EQ(RC_NO_TRANSPORT, Kavro_RecExeResult(&code, &value));
  EXPECT_EQ(0, code);
  EXPECT_EQ(5, value);
  EXPECT_EQ(RC_NO_TRANSPORT, Kavro_FpSendCommand(0x0204, 0, &code, &value));
}

// No second attach is needed here. The process was accepted without a transport, so a binding made
// later is enough for the next command to go out.
TEST_F(NoTransport, ALaterBindingFindsTheLibraryOnceItIsThere) {
  platform_.transportPresent = true;
  EXPECT_EQ(1, kav::BindTransport());
  Fake().QueueAck(1);
  EXPECT_EQ(RC_SUCCESS, Kavro_SendCommand(0x0204, 0, 0));
}

// Here the transport library loads but lacks one symbol, which is treated more strictly than a
// missing library: the attach itself is refused.
class IncompleteTransport : public LibraryTest, public ::testing::WithParamInterface<const char*> {
  void Arrange() override { platform_.missingSymbols = {GetParam()}; }
};

// Everything a refused attach took is given back: the transport module, both
// lock handles and its count; the library itself stays refused.
void ExpectGivenBack(const FakePlatform& platform, std::uint32_t countBefore) {
  // The caller passes the count that stood before the attach, because other processes may have
  // their share in it: 0 for a lone process, 2 in NoImageOwnerLock.
  EXPECT_EQ(countBefore, platform.shared.attachCount);
  // Loads and frees are compared with each other rather than with a fixed number, so the check
  // fits refusals with or without a load.
  EXPECT_EQ(platform.loads, platform.frees);
  EXPECT_EQ(nullptr, kav::State().transport.module.load());
  EXPECT_EQ(nullptr, kav::State().transport.ReadData());
  EXPECT_EQ(nullptr, kav::State().transport.VenderRead());
  EXPECT_EQ(nullptr, kav::State().deviceLock.load());
  EXPECT_EQ(nullptr, kav::State().imageOwnerLock.load());
  EXPECT_EQ(0u, platform.shared.imageBusy);
}

TEST_P(IncompleteTransport, RefusesTheAttachAndEveryOperation) {
  EXPECT_FALSE(report_.ok);
  EXPECT_EQ(RC_NO_TRANSPORT, report_.refusal);
  EXPECT_NE(nullptr, report_.reason);
  EXPECT_EQ(nullptr, Kavro_GetMutexHandle());
  EXPECT_EQ(RC_NO_TRANSPORT, Kavro_SendCommand(0x0204, 0, 0));
  // The null pointers play no part: the refusal code kept from the attach is the answer, whatever
  // the arguments.
  EXPECT_EQ(RC_NO_TRANSPORT, Kavro_RecExeResult(nullptr, nullptr));
  EXPECT_EQ(RC_NO_TRANSPORT, Kavro_InitKavro46(0));
  EXPECT_TRUE(Fake().Calls().empty());
}

TEST_P(IncompleteTransport, GivesBackTheModuleTheLocksAndItsCount) {
  ASSERT_FALSE(report_.ok);
  EXPECT_EQ(1, platform_.loads);
  ExpectGivenBack(platform_, 0);
  // Both handles it had obtained, each closed once.
  EXPECT_THAT(platform_.closedLocks,
              ::testing::UnorderedElementsAre(static_cast<kav::LockHandle>(&platform_.DeviceLock()),
                                              static_cast<kav::LockHandle>(&platform_.Lock("mutx_kav4600U_image"))));
}

// Once the transport is mended, the same process attaches again.
TEST_P(IncompleteTransport, AFreshAttachSucceedsOnceTheTransportIsComplete) {
  ASSERT_FALSE(report_.ok);
  platform_.missingSymbols.clear();
  // The refusal outlives the failed attach in the process state, so that state is reset before
  // attaching again; mending the platform alone does not lift it.
  kav::ResetProcessState();
  report_ = kav::ProcessAttach(platform_, &moduleMarker_);
  ASSERT_TRUE(report_.ok) << report_.reason;
  // The count is 1 and not 2 because the refused attach took its own share back. The two loads are
  // the refused one and this one.
  EXPECT_EQ(1u, platform_.shared.attachCount);
  EXPECT_EQ(2, platform_.loads);
  EXPECT_NE(nullptr, Kavro_GetMutexHandle());
  Fake().QueueAck(1);
  EXPECT_EQ(RC_SUCCESS, Kavro_SendCommand(0x0204, 0, 0));
}

// One instance for each symbol, so the absence of any single one of these four is shown to be
// enough for a refusal.
INSTANTIATE_TEST_SUITE_P(EachEntryPoint, IncompleteTransport,
                         ::testing::Values("Ex_ReadData", "Ex_WriteData", "Ex_Vender_ScanOrPrint",
                                           "Ex_Vender_Read"));

class NoLock : public LibraryTest {
  void Arrange() override { platform_.locksAvailable = false; }
};

TEST_F(NoLock, RefusesTheAttachWithFailed) {
  EXPECT_FALSE(report_.ok);
  EXPECT_EQ(RC_FAILED, report_.refusal);
  EXPECT_EQ(nullptr, Kavro_GetMutexHandle());
  EXPECT_EQ(RC_FAILED, Kavro_SendCommand(0x0204, 0, 0));
  EXPECT_TRUE(Fake().Calls().empty());
  ExpectGivenBack(platform_, 0);
  EXPECT_TRUE(platform_.closedLocks.empty()) << "no handle was obtained";
}

// The device lock was had, the image owner lock was not: the one handle is
// closed, and the other processes' count is as before.
class NoImageOwnerLock : public LibraryTest {
  // The device lock exists and can be opened, so the attach fails only at the second lock, with
  // one handle already in hand to give back.
  void Arrange() override {
    platform_.shared.attachCount = 2;
    platform_.Lock("mutx_kav4600U");
    platform_.unavailableLocks = {"mutx_kav4600U_image"};
  }
};

TEST_F(NoImageOwnerLock, ClosesTheHandleItHad) {
  EXPECT_FALSE(report_.ok);
  EXPECT_EQ(RC_FAILED, report_.refusal);
  ExpectGivenBack(platform_, 2);
  EXPECT_THAT(platform_.closedLocks,
              ::testing::ElementsAre(static_cast<kav::LockHandle>(&platform_.DeviceLock())));
}

class NoSharedState : public LibraryTest {
  void Arrange() override { platform_.sharedAvailable = false; }
};

// Without the shared state the attach stops before it touches a lock or the transport, so there is
// nothing to give back.
TEST_F(NoSharedState, RefusesTheAttach) {
  EXPECT_FALSE(report_.ok);
  EXPECT_EQ(RC_FAILED, Kavro_SendCommand(0x0204, 0, 0));
  EXPECT_TRUE(Fake().Calls().empty());
  EXPECT_EQ(0, platform_.loads);
  EXPECT_EQ(0, platform_.creates + platform_.opens);
}

TEST(ModelSwitches, FieldsAreReadLittleEndianAtTheirOffsets) {
  kav::ModelRecord r{};
  r[0] = 0x34; r[1] = 0x12;     // recordTag
  r[22] = 6;                    // deviceType
  // The low byte comes first: 0x20 at 44 and 0x01 at 45 read as 0x0120. Swapped bytes would give
  // 0x2001 and fail below.
  r[44] = 0x20; r[45] = 0x01;   // featureLevel
  r[72] = 0x20; r[73] = 0x10;   // transferMode
  const auto s = kav::ModelSwitches::Of(r);
  EXPECT_EQ(0x1234, s.recordTag);
  EXPECT_EQ(6, s.deviceType);
  EXPECT_EQ(0x0120, s.featureLevel);
  EXPECT_EQ(0x1020, s.transferMode);
  EXPECT_TRUE(s.WideDevice());
  EXPECT_TRUE(s.SingleTransfer());
  EXPECT_TRUE(s.RecoveryGateOpen());
  EXPECT_FALSE(s.ResetRefused());
  // Packing must carry all four fields without loss, which is why each is compared after the round
  // trip.
  const auto back = kav::ModelSwitches::Unpack(s.Pack());
  EXPECT_EQ(s.recordTag, back.recordTag);
  EXPECT_EQ(s.featureLevel, back.featureLevel);
  EXPECT_EQ(s.transferMode, back.transferMode);
  EXPECT_EQ(s.deviceType, back.deviceType);
}

TEST(ModelInfoCache, ClearZeroesBytesAndSwitches) {
  kav::ModelInfoCache cache;
  kav::ModelRecord r;
  // Filling with 0xFF makes every byte non-zero, so anything that Clear misses shows up. The check
  // that the record counts as loaded keeps the later false from passing trivially.
  r.fill(0xFF);
  cache.Publish(r);
  EXPECT_TRUE(cache.Switches().RecordLoaded());
  cache.Clear();
  EXPECT_FALSE(cache.Switches().RecordLoaded());
  EXPECT_EQ(0, cache.Switches().deviceType);
  for (std::uint8_t b : cache.Bytes()) ASSERT_EQ(0, b);
}

}  // namespace
}  // namespace kavtest
