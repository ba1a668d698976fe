// The device lock as applications and other processes see it.
#include <aclapi.h>

#include <iterator>
#include <string>

#include "cases.h"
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

void LockHandleIsAMutex(const Args&) {
  HANDLE lock = Kavro_GetMutexHandle();
  WT_CHECK(lock != nullptr);
  // Owned by the thread and counted: the library's locked operations rely on
  // a thread that holds it being able to take it again.
  WT_CHECK_EQ(WaitForSingleObject(lock, INFINITE), WAIT_OBJECT_0);
  WT_CHECK_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);
  WT_CHECK(ReleaseMutex(lock));
  WT_CHECK(ReleaseMutex(lock));
  SetLastError(0);
  WT_CHECK(!ReleaseMutex(lock));
  WT_CHECK_EQ(GetLastError(), ERROR_NOT_OWNER);
}

// Parent: loads the library first, so its attach created the lock.
void LockExcludesAnotherProcess(const Args&) {
  HANDLE lock = Kavro_GetMutexHandle();
  WT_CHECK(lock != nullptr);
  WT_CHECK(Inheritable(lock));
  WT_CHECK_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);

  const DWORD self = GetCurrentProcessId();
  SharedEvent excluded("excluded", self), released("released", self);
  SharedEvent acquired("acquired", self), finish("finish", self);
  Child child({"child_probe_held_lock", std::to_string(self)});
  WT_CHECK(child.Started());

  WT_CHECK(excluded.WaitFor(kStepTimeoutMs));
  WT_CHECK(ReleaseMutex(lock));
  released.Set();
  WT_CHECK(acquired.WaitFor(kStepTimeoutMs));
  WT_CHECK_EQ(WaitForSingleObject(lock, 0), WAIT_TIMEOUT);  // the child holds it now
  finish.Set();
  WT_CHECK_EQ(child.Wait(kStepTimeoutMs), 0);
  // Released by a live holder, not abandoned.
  WT_CHECK_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);
  WT_CHECK(ReleaseMutex(lock));
}

// Child of LockExcludesAnotherProcess: opened the existing lock at attach.
void ChildProbeHeldLock(const Args& args) {
  const DWORD parent = static_cast<DWORD>(std::stoul(args.at(0)));
  SharedEvent excluded("excluded", parent), released("released", parent);
  SharedEvent acquired("acquired", parent), finish("finish", parent);

  HANDLE lock = Kavro_GetMutexHandle();
  WT_CHECK(lock != nullptr);
  WT_CHECK(!Inheritable(lock));
  WT_CHECK_EQ(WaitForSingleObject(lock, 0), WAIT_TIMEOUT);
  excluded.Set();
  WT_CHECK(released.WaitFor(kStepTimeoutMs));
  WT_CHECK_EQ(WaitForSingleObject(lock, kStepTimeoutMs), WAIT_OBJECT_0);
  acquired.Set();
  WT_CHECK(finish.WaitFor(kStepTimeoutMs));
  WT_CHECK(ReleaseMutex(lock));
}

// Every user may wait on and release the locks, and nothing more: an
// explicit DACL (not a null one) with exactly these four entries.
void LockSecurityDescriptor(const Args&) {
  WT_CHECK(Kavro_GetMutexHandle() != nullptr);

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
      Fail(__FILE__, __LINE__, std::string("OpenMutexA(READ_CONTROL) failed for ") + name + ": " +
                                   Hex(GetLastError()));
      continue;
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    WT_CHECK_EQ(GetSecurityInfo(reader, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor),
                static_cast<DWORD>(ERROR_SUCCESS));
    WT_CHECK(dacl != nullptr);
    if (dacl != nullptr) {
      WT_CHECK_EQ(dacl->AceCount, std::size(kExpected));
      bool seen[std::size(kExpected)] = {};
      for (WORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw)) {
          Fail(__FILE__, __LINE__, "GetAce failed");
          continue;
        }
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        WT_CHECK_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        PSID sid = &ace->SidStart;
        bool known = false;
        for (std::size_t e = 0; e < std::size(kExpected); ++e) {
          BYTE wanted[SECURITY_MAX_SID_SIZE];
          DWORD size = sizeof wanted;
          if (!CreateWellKnownSid(kExpected[e].who, nullptr, wanted, &size)) {
            Fail(__FILE__, __LINE__, "CreateWellKnownSid failed for type " + Hex(kExpected[e].who));
            continue;
          }
          if (!EqualSid(sid, wanted)) continue;
          known = true;
          WT_CHECK(!seen[e]);
          seen[e] = true;
          WT_CHECK_EQ(ace->Mask, kExpected[e].rights);
        }
        WT_CHECK(known);
      }
      for (bool s : seen) WT_CHECK(s);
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
void AbandonedLock(const Args&) {
  HANDLE lock = Kavro_GetMutexHandle();
  WT_CHECK(lock != nullptr);
  const DWORD self = GetCurrentProcessId();
  SharedEvent holding("holding", self);
  Child child({"child_die_holding_lock", std::to_string(self)});
  WT_CHECK(holding.WaitFor(kStepTimeoutMs));
  WT_CHECK_EQ(child.Wait(kStepTimeoutMs), 0);

  std::uint32_t key = 0xFFFFFFFFu;
  WT_CHECK_EQ(Kavro_CheckKey(&key), RC_FAILED);
  WT_CHECK_EQ(key, 0xFFFFFFFFu);
  WT_CHECK_EQ(OtherThreadTry(lock), WAIT_OBJECT_0);
  WT_CHECK_EQ(Kavro_CheckKey(&key), RC_SUCCESS);
  WT_CHECK_EQ(key, kTransportResultValue);
  WT_CHECK_EQ(OtherThreadTry(lock), WAIT_OBJECT_0);
}

// Child of AbandonedLock: takes the lock and ends without releasing it.
void ChildDieHoldingLock(const Args& args) {
  const DWORD parent = static_cast<DWORD>(std::stoul(args.at(0)));
  SharedEvent holding("holding", parent);
  HANDLE lock = Kavro_GetMutexHandle();
  WT_CHECK(lock != nullptr);
  WT_CHECK_EQ(WaitForSingleObject(lock, kStepTimeoutMs), WAIT_OBJECT_0);
  holding.Set();
  ExitProcess(Failed() ? 1 : 0);
}

}  // namespace wintest
