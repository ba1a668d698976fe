// kav_win_load: loads Kav4600u.dll at run time and says whether the load
// gave the expected outcome. Used where the library must refuse to load, in
// which case a program linked against it could not even start.
//   kav_win_load loaded    exit 0 when LoadLibraryA succeeds
//   kav_win_load refused   exit 0 when it fails because the library's
//                          initialisation refused (ERROR_DLL_INIT_FAILED)
//   kav_win_load retry LACKING COMPLETE
//                          exit 0 when, with the transport file LACKING
//                          copied in as KavUSB20.dll, the load is refused
//                          and unloads it again, and then, with
//                          COMPLETE copied over it, a second load in the same
//                          process succeeds and the library works
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kav4600u.h"

namespace {

constexpr char kLibrary[] = "Kav4600u.dll";
constexpr char kTransport[] = "KavUSB20.dll";

bool failed = false;

void Check(bool ok, const char* what) {
  if (ok) return;
  failed = true;
  std::fprintf(stderr, "failed: %s (last error %lu)\n", what, static_cast<unsigned long>(GetLastError()));
}

template <class Fn>
Fn Operation(HMODULE library, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

int Retry(const char* lacking, const char* complete) {
  Check(CopyFileA(lacking, kTransport, FALSE) != FALSE, "copy the lacking transport in");
  SetLastError(0);
  HMODULE refused = LoadLibraryA(kLibrary);
  Check(refused == nullptr && GetLastError() == ERROR_DLL_INIT_FAILED, "the first load is refused");
  if (refused != nullptr) return 1;
  // What the refused attach took is given back; of it, the transport module
  // is what a process can see (Wine keeps no count of a process's handles).
  Check(GetModuleHandleA(kTransport) == nullptr, "the lacking transport is unloaded");

  Check(CopyFileA(complete, kTransport, FALSE) != FALSE, "copy the complete transport over it");
  HMODULE library = LoadLibraryA(kLibrary);
  Check(library != nullptr, "the second load succeeds");
  if (library == nullptr) return 1;
  using Init = std::int32_t(KAV_CALL*)(std::int32_t);
  using CheckKey = std::int32_t(KAV_CALL*)(std::uint32_t*);
  using GetMutexHandle = void*(KAV_CALL*)(void);
  const auto init = Operation<Init>(library, "Kavro_InitKavro46");
  const auto checkKey = Operation<CheckKey>(library, "Kavro_CheckKey");
  const auto mutexHandle = Operation<GetMutexHandle>(library, "Kavro_GetMutexHandle");
  Check(init != nullptr && checkKey != nullptr && mutexHandle != nullptr, "the operations are exported");
  if (init != nullptr && checkKey != nullptr && mutexHandle != nullptr) {
    Check(mutexHandle() != nullptr, "the lock handle is there");
    Check(init(0) == RC_SUCCESS, "Kavro_InitKavro46 succeeds over the complete transport");
    std::uint32_t key = 7;
    Check(checkKey(&key) == RC_SUCCESS, "Kavro_CheckKey succeeds");
  }
  FreeLibrary(library);
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "retry") == 0) return Retry(argv[2], argv[3]);
  if (argc != 2 || (std::strcmp(argv[1], "loaded") != 0 && std::strcmp(argv[1], "refused") != 0)) {
    std::fprintf(stderr, "usage: kav_win_load loaded|refused|retry LACKING COMPLETE\n");
    return 2;
  }
  const bool wantLoaded = std::strcmp(argv[1], "loaded") == 0;
  SetLastError(0);
  HMODULE library = LoadLibraryA(kLibrary);
  const DWORD error = GetLastError();
  if (library != nullptr) {
    const bool exported = GetProcAddress(library, "Kavro_GetMutexHandle") != nullptr;
    FreeLibrary(library);
    if (wantLoaded && exported) return 0;
    std::fprintf(stderr, wantLoaded ? "Kavro_GetMutexHandle not exported\n"
                                    : "the library loaded, but should have been refused\n");
    return 1;
  }
  if (!wantLoaded && error == ERROR_DLL_INIT_FAILED) return 0;
  std::fprintf(stderr, "LoadLibraryA failed with error %lu\n", static_cast<unsigned long>(error));
  return 1;
}
