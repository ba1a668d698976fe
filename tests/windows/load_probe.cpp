// kav_win_load: loads Kav4600u.dll at run time and says whether the load
// gave the expected outcome. Used where the library must refuse to load, in
// which case a program linked against it could not even start.
//   kav_win_load loaded    exit 0 when LoadLibraryA succeeds
//   kav_win_load refused   exit 0 when it fails because the library's
//                          initialisation refused (ERROR_DLL_INIT_FAILED)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "loaded") != 0 && std::strcmp(argv[1], "refused") != 0)) {
    std::fprintf(stderr, "usage: kav_win_load loaded|refused\n");
    return 2;
  }
  const bool wantLoaded = std::strcmp(argv[1], "loaded") == 0;
  SetLastError(0);
  HMODULE library = LoadLibraryA("Kav4600u.dll");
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
