// The device lock as applications and other processes see it.
#include <aclapi.h>
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "child_roles.h"
#include "kav4600u.h"
#include "test_transport.h"

namespace wintest {
namespace {

constexpr const char* kDeviceLockName = "mutx_kav4600U";
constexpr const char* kImageOwnerLockName = "mutx_kav4600U_image";
constexpr DWORD kUserRights = 0x00100001;   // SYNCHRONIZE | MUTEX_MODIFY_STATE
constexpr DWORD kAdminRights = 0x001F0001;  // MUTEX_ALL_ACCESS

bool Inheritable(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

}  // namespace

TEST(DeviceLock, HandleIsAMutex) {
  HANDLE lock = Kavro_GetMutexHandle();
  EXPECT_NE(lock, nullptr);
  // Owned by the thread and counted: the library's locked operations rely on
  // a thread that holds it being able to take it again.
  EXPECT_EQ(WaitForSingleObject(lock, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(lock));
  EXPECT_TRUE(ReleaseMutex(lock));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(lock));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

// Parent: loads the library first, so its attach created the lock.
TEST(DeviceLock, ExcludesAnotherProcess) {
  HANDLE lock = Kavro_GetMutexHandle();
  EXPECT_NE(lock, nullptr);
  EXPECT_TRUE(Inheritable(lock));
  EXPECT_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);

  const DWORD self = GetCurrentProcessId();
  SharedEvent excluded("excluded", self), released("released", self);
  SharedEvent acquired("acquired", self), finish("finish", self);
  Child child({"child_probe_held_lock", std::to_string(self)});
  EXPECT_TRUE(child.Started());

  EXPECT_TRUE(excluded.WaitFor(kStepTimeoutMs));
  EXPECT_TRUE(ReleaseMutex(lock));
  released.Set();
  EXPECT_TRUE(acquired.WaitFor(kStepTimeoutMs));
  EXPECT_EQ(WaitForSingleObject(lock, 0), WAIT_TIMEOUT);  // the child holds it now
  finish.Set();
  EXPECT_EQ(child.Wait(kStepTimeoutMs), 0);
  // Released by a live holder, not abandoned.
  EXPECT_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(lock));
}

// Child role of DeviceLock.ExcludesAnotherProcess: opened the existing lock
// at attach.
void ChildProbeHeldLock(const Args& args) {
  const DWORD parent = static_cast<DWORD>(std::stoul(args.at(0)));
  SharedEvent excluded("excluded", parent), released("released", parent);
  SharedEvent acquired("acquired", parent), finish("finish", parent);

  HANDLE lock = Kavro_GetMutexHandle();
  EXPECT_NE(lock, nullptr);
  EXPECT_FALSE(Inheritable(lock));
  EXPECT_EQ(WaitForSingleObject(lock, 0), WAIT_TIMEOUT);
  excluded.Set();
  EXPECT_TRUE(released.WaitFor(kStepTimeoutMs));
  EXPECT_EQ(WaitForSingleObject(lock, kStepTimeoutMs), WAIT_OBJECT_0);
  acquired.Set();
  EXPECT_TRUE(finish.WaitFor(kStepTimeoutMs));
  EXPECT_TRUE(ReleaseMutex(lock));
}

// Every user may wait on and release the locks, and nothing more: an
// explicit DACL (not a null one) with exactly these four entries.
TEST(DeviceLock, SecurityDescriptor) {
  EXPECT_NE(Kavro_GetMutexHandle(), nullptr);

  struct Entry {
    WELL_KNOWN_SID_TYPE who;
    DWORD rights;
  };
  constexpr Entry kExpected[] = {
      {WinWorldSid, kUserRights},
      {WinCreatorOwnerRightsSid, kUserRights},
      {WinLocalSystemSid, kAdminRights},
      {WinBuiltinAdministratorsSid, kAdminRights},
  };

  for (const char* name : {kDeviceLockName, kImageOwnerLockName}) {
    HANDLE reader = OpenMutexA(READ_CONTROL, FALSE, name);
    if (reader == nullptr) {
      const DWORD error = GetLastError();
      ADD_FAILURE() << "OpenMutexA(READ_CONTROL) failed for " << name << ": error " << error;
      continue;
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_EQ(GetSecurityInfo(reader, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor),
                static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_NE(dacl, nullptr);
    if (dacl != nullptr) {
      EXPECT_EQ(dacl->AceCount, std::size(kExpected));
      bool seen[std::size(kExpected)] = {};
      for (WORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw)) {
          ADD_FAILURE() << "GetAce failed";
          continue;
        }
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        PSID sid = &ace->SidStart;
        bool known = false;
        for (std::size_t e = 0; e < std::size(kExpected); ++e) {
          BYTE wanted[SECURITY_MAX_SID_SIZE];
          DWORD size = sizeof wanted;
          if (!CreateWellKnownSid(kExpected[e].who, nullptr, wanted, &size)) {
            ADD_FAILURE() << "CreateWellKnownSid failed for type " << kExpected[e].who;
            continue;
          }
          if (!EqualSid(sid, wanted)) continue;
          known = true;
          EXPECT_FALSE(seen[e]);
          seen[e] = true;
          EXPECT_EQ(ace->Mask, kExpected[e].rights);
        }
        EXPECT_TRUE(known);
      }
      for (bool s : seen) EXPECT_TRUE(s);
    }
    if (descriptor != nullptr) LocalFree(descriptor);
    CloseHandle(reader);
  }
}

}  // namespace wintest

namespace wintest {
namespace {

DWORD WINAPI TryTakeAndRelease(void* lock) {
  const DWORD wait = WaitForSingleObject(static_cast<HANDLE>(lock), 0);
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(static_cast<HANDLE>(lock));
  return wait;
}

// What another thread of this process finds when it tries the lock once.
DWORD OtherThreadTry(HANDLE lock) {
  HANDLE thread = CreateThread(nullptr, 0, TryTakeAndRelease, lock, 0, nullptr);
  if (thread == nullptr) return WAIT_FAILED;
  DWORD result = WAIT_FAILED;
  if (WaitForSingleObject(thread, kStepTimeoutMs) == WAIT_OBJECT_0) GetExitCodeThread(thread, &result);
  CloseHandle(thread);
  return result;
}

}  // namespace

// A holder that dies holding the lock leaves it abandoned. The next locked
// operation sends nothing, reports RC_FAILED and hands the lock on; the one
// after works, and no hold is left behind.
TEST(DeviceLock, Abandoned) {
  HANDLE lock = Kavro_GetMutexHandle();
  EXPECT_NE(lock, nullptr);
  const DWORD self = GetCurrentProcessId();
  SharedEvent holding("holding", self);
  Child child({"child_die_holding_lock", std::to_string(self)});
  EXPECT_TRUE(holding.WaitFor(kStepTimeoutMs));
  EXPECT_EQ(child.Wait(kStepTimeoutMs), 0);

  std::uint32_t key = 0xFFFFFFFFu;
  EXPECT_EQ(Kavro_CheckKey(&key), RC_FAILED);
  EXPECT_EQ(key, 0xFFFFFFFFu);
  EXPECT_EQ(OtherThreadTry(lock), WAIT_OBJECT_0);
  EXPECT_EQ(Kavro_CheckKey(&key), RC_SUCCESS);
  EXPECT_EQ(key, kTransportResultValue);
  EXPECT_EQ(OtherThreadTry(lock), WAIT_OBJECT_0);
}

// Child role of DeviceLock.Abandoned: takes the lock and ends without releasing it.
void ChildDieHoldingLock(const Args& args) {
  const DWORD parent = static_cast<DWORD>(std::stoul(args.at(0)));
  SharedEvent holding("holding", parent);
  HANDLE lock = Kavro_GetMutexHandle();
  EXPECT_NE(lock, nullptr);
  EXPECT_EQ(WaitForSingleObject(lock, kStepTimeoutMs), WAIT_OBJECT_0);
  holding.Set();
  ExitProcess(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace wintest
