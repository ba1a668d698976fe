// The Windows platform layer: the shared data section, the named mutexes,
// run-time loading of the transport, the version resource API, the message
// box and the pause.
//
// Written for both GCC (mingw-w64) and MSVC; the shared section is the one
// place where they need different spellings.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_win32.h"

// The block every process shares. A section marked shared maps the same
// physical page into every process that loads this image, and the loader
// fills it from the file (all zero) when the first process maps it. Both
// compilers need an explicit initialiser, or the variable lands in .bss.
#if defined(_MSC_VER)
#pragma data_seg("MY_SEG")
kav::SharedBlock kavSharedBlock = {0, 0};
#pragma data_seg()
#pragma comment(linker, "/SECTION:MY_SEG,RWS")
#else
kav::SharedBlock kavSharedBlock __attribute__((section("MY_SEG"), shared)) = {0, 0};
#endif

namespace kav {
namespace {

// What every user gets on our locks: wait on them and release them.
// Nothing else, in particular not WRITE_DAC, so that no user can rewrite the
// descriptor and take the lock away from the others.
constexpr DWORD kLockUserRights = SYNCHRONIZE | MUTEX_MODIFY_STATE;  // 0x00100001
constexpr DWORD kLockAdminRights = MUTEX_ALL_ACCESS;

// A SID with room for up to two sub-authorities, built in place.
struct SidBuffer {
  alignas(DWORD) BYTE bytes[SECURITY_MAX_SID_SIZE];

  PSID Sid() { return bytes; }
  bool Init(SID_IDENTIFIER_AUTHORITY authority, DWORD first, DWORD second = 0, BYTE count = 1) {
    if (!InitializeSid(Sid(), &authority, count)) return false;
    *GetSidSubAuthority(Sid(), 0) = first;
    if (count > 1) *GetSidSubAuthority(Sid(), 1) = second;
    return true;
  }
};

// The descriptor of a named lock: an explicit DACL, never a null one (a null
// DACL lets any user take WRITE_DAC and lock everyone else out).
//   Everyone                 SYNCHRONIZE | MUTEX_MODIFY_STATE
//   OWNER RIGHTS             the same, which takes away the creator's
//                            implicit READ_CONTROL | WRITE_DAC
//   SYSTEM, Administrators   everything
// The DACL is protected so that nothing inherited is merged into it.
class LockSecurity {
 public:
  bool Build() {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    if (!everyone_.Init(world, SECURITY_WORLD_RID) ||
        !ownerRights_.Init(creator, SECURITY_CREATOR_OWNER_RIGHTS_RID) ||
        !system_.Init(nt, SECURITY_LOCAL_SYSTEM_RID) ||
        !admins_.Init(nt, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 2)) {
      return false;
    }
    auto* acl = reinterpret_cast<PACL>(aclBytes_);
    if (!InitializeAcl(acl, sizeof aclBytes_, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, kLockUserRights, everyone_.Sid()) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, kLockUserRights, ownerRights_.Sid()) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, kLockAdminRights, system_.Sid()) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, kLockAdminRights, admins_.Sid())) {
      return false;
    }
    return InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }

  PSECURITY_DESCRIPTOR Descriptor() { return &descriptor_; }

 private:
  SidBuffer everyone_, ownerRights_, system_, admins_;
  // The ACL header and four ACEs, each a fixed part plus its SID.
  alignas(DWORD) BYTE aclBytes_[sizeof(ACL) + 4 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
  SECURITY_DESCRIPTOR descriptor_;
};

class Win32Platform final : public Platform {
 public:
  SharedBlock* SharedState() override { return &kavSharedBlock; }

  // CreateMutexA would ask for MUTEX_ALL_ACCESS, which our own descriptor
  // refuses to every caller but SYSTEM and Administrators once the name
  // exists; asking for just the two rights keeps "a name that exists yields
  // a handle" true across users. The handle is inheritable, the lock not
  // owned by the creator.
  LockHandle CreateNamedLock(const char* name) override {
    LockSecurity security;
    if (!security.Build()) return nullptr;
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = security.Descriptor();
    attributes.bInheritHandle = TRUE;
    return CreateMutexExA(&attributes, name, 0, kLockUserRights);
  }

  LockHandle OpenNamedLock(const char* name) override {
    return OpenMutexA(kLockUserRights, FALSE, name);
  }

  LockWait WaitLock(LockHandle lock) override { return Outcome(WaitForSingleObject(lock, INFINITE)); }

  LockWait TryLock(LockHandle lock) override { return Outcome(WaitForSingleObject(lock, 0)); }

  LockWait WaitLockFor(LockHandle lock, std::uint32_t milliseconds) override {
    return Outcome(WaitForSingleObject(lock, milliseconds));
  }

  void ReleaseLock(LockHandle lock) override { ReleaseMutex(lock); }

  bool CloseLock(LockHandle lock) override { return lock != nullptr && CloseHandle(lock) != FALSE; }

  const char* TransportFileName() override { return "KavUSB20.dll"; }

  LibraryHandle OpenLibrary(const char* file) override { return LoadLibraryA(file); }

  void* FindSymbol(LibraryHandle library, const char* name) override {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
  }

  void CloseLibrary(LibraryHandle library) override { FreeLibrary(static_cast<HMODULE>(library)); }

  // The version resource of the loaded image, which the running code came
  // from, copied as GetFileVersionInfoA would copy it from the file:
  // VerQueryValueA converts string values to the ANSI code page into spare
  // room behind the record, twice its length, and recognises a copy made for
  // it by the signature at its end.
  bool OwnVersionRecord(ModuleHandle module, std::vector<std::uint8_t>& record) override {
    if (module == nullptr) return false;
    record.clear();
    const auto image = static_cast<HMODULE>(module);
    HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(VS_VERSION_INFO), kVersionResourceType);
    HGLOBAL loaded = found != nullptr ? LoadResource(image, found) : nullptr;
    const auto* bytes = loaded != nullptr ? static_cast<const std::uint8_t*>(LockResource(loaded)) : nullptr;
    const DWORD size = found != nullptr ? SizeofResource(image, found) : 0;
    if (bytes == nullptr || size < 2) return true;
    // The record's own length, in its first 16 bits, bounded by the resource.
    const std::size_t length = std::min<std::size_t>(size, bytes[0] | bytes[1] << 8);
    static constexpr char kSignature[4] = {'F', 'E', '2', 'X'};
    record.assign(2 * length + sizeof kSignature, 0);
    std::memcpy(record.data(), bytes, length);
    std::memcpy(record.data() + length, kSignature, sizeof kSignature);
    return true;
  }

  bool QueryVersionValue(const std::vector<std::uint8_t>& record, const char* subBlock,
                         const void** value, std::uint32_t* length) override {
    if (record.empty()) return false;
    // VerQueryValueA converts string values to the ANSI code page into the
    // spare room that OwnVersionRecord left at the end of the record, so the
    // record is written to here despite the const.
    void* found = nullptr;
    UINT count = 0;
    if (!VerQueryValueA(const_cast<std::uint8_t*>(record.data()), subBlock, &found, &count) ||
        found == nullptr) {
      return false;
    }
    *value = found;
    *length = count;
    return true;
  }

  void ShowError(const char* caption, const char* text) override {
    MessageBoxA(nullptr, text, caption, MB_ICONERROR | MB_OK);
  }

  void Pause(std::uint32_t milliseconds) override { Sleep(milliseconds); }

 private:
  // RT_VERSION, spelt for the A functions whether or not UNICODE is defined.
  static inline const LPCSTR kVersionResourceType = MAKEINTRESOURCEA(16);

  static LockWait Outcome(DWORD wait) {
    switch (wait) {
      case WAIT_OBJECT_0:
        return LockWait::Owned;
      case WAIT_ABANDONED:
        return LockWait::Abandoned;
      case WAIT_TIMEOUT:
        return LockWait::Busy;
      default:
        return LockWait::Failed;
    }
  }
};

Win32Platform thePlatform;

}  // namespace

Platform& win32::ThisPlatform() { return thePlatform; }

}  // namespace kav
