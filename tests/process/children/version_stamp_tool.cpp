// Loads the library by the file name given, initialises it and reads the
// device record, then prints
//
//   soname <the SONAME recorded in the loaded file>
//   init <rc>
//   stamp <the four characters of the library's version in the record>
//
// With "replace" after the file name it then puts another file in place of
// the library file, as a package upgrade does (a new file under the same
// name; the loaded image stays as it was), reads the record again and prints
//
//   stamp after replace <the four characters>
//
// The library is loaded by the name given and not linked, so that one run
// loads it through exactly one of its names (libKav4600u.so, .so.2,
// .so.2.0.0), as an application would.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "child_support.h"
#include "kav4600u.h"

using kavtest::child::Say;

namespace {

// DT_SONAME from the dynamic section of the loaded file; the loader has
// already turned DT_STRTAB into an address.
const char* SonameOf(void* library) {
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return "(no link map)";
  const char* strings = nullptr;
  ElfW(Xword) sonameOffset = 0;
  bool hasSoname = false;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
    if (d->d_tag == DT_SONAME) {
      sonameOffset = d->d_un.d_val;
      hasSoname = true;
    }
  }
  if (!hasSoname) return "(none)";
  return strings != nullptr ? strings + sonameOffset : "(no string table)";
}

}  // namespace

int main(int argc, char** argv) {
  const bool replace = argc == 3 && std::strcmp(argv[2], "replace") == 0;
  if (argc != 2 && !replace) {
    Say("usage: version_stamp_tool LIBRARY [replace]");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    Say("load failed: %s", dlerror());
    return 3;
  }
  Say("soname %s", SonameOf(library));

  using Init = int32_t(KAV_CALL*)(int32_t);
  using GetModelVersion = int32_t(KAV_CALL*)(uint8_t*, uint8_t*, int32_t);
  const auto init = reinterpret_cast<Init>(dlsym(library, "Kavro_InitKavro46"));
  const auto getModelVersion = reinterpret_cast<GetModelVersion>(dlsym(library, "Kavro_GetModelVersion"));
  if (init == nullptr || getModelVersion == nullptr) {
    Say("lookup failed");
    return 3;
  }
  Say("init %d", init(0));
  uint8_t record[KAV_MODEL_INFO_SIZE];
  std::memset(record, '?', sizeof record);
  const int32_t rc = getModelVersion(record, nullptr, 0);
  if (rc != RC_SUCCESS) {
    Say("record %d", rc);
    return 1;
  }
  Say("stamp %.*s", KAV_MODEL_INFO_LIBRARY_VERSION_SIZE,
      reinterpret_cast<const char*>(record + KAV_MODEL_INFO_LIBRARY_VERSION_OFFSET));
  if (!replace) return 0;

  if (std::remove(argv[1]) != 0) {
    Say("remove failed");
    return 3;
  }
  if (FILE* f = std::fopen(argv[1], "w")) {
    std::fputs("not the library any more\n", f);
    std::fclose(f);
  }
  std::memset(record, '?', sizeof record);
  const int32_t again = getModelVersion(record, nullptr, 0);
  if (again != RC_SUCCESS) {
    Say("record %d", again);
    return 1;
  }
  Say("stamp after replace %.*s", KAV_MODEL_INFO_LIBRARY_VERSION_SIZE,
      reinterpret_cast<const char*>(record + KAV_MODEL_INFO_LIBRARY_VERSION_OFFSET));
  return 0;
}
