// attachCount across processes, and where the shared block is found.
#include <cstddef>
#include <cstring>

#include "cases.h"
#include "kav4600u.h"
#include "platform/platform.h"
#include "shared_view.h"

namespace wintest {
namespace {

// The section of the loaded image named MY_SEG, or null.
const IMAGE_SECTION_HEADER* SharedSection(HMODULE image) {
  const auto* base = reinterpret_cast<const BYTE*>(image);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if (std::memcmp(section->Name, "MY_SEG\0\0", IMAGE_SIZEOF_SHORT_NAME) == 0) return section;
  }
  return nullptr;
}

}  // namespace

SharedView FindSharedBlock() {
  SharedView view;
  HMODULE image = GetModuleHandleA("Kav4600u.dll");
  WT_CHECK(image != nullptr);
  if (image == nullptr) return view;
  const IMAGE_SECTION_HEADER* section = SharedSection(image);
  WT_CHECK(section != nullptr);
  if (section == nullptr) return view;
  const DWORD wanted = IMAGE_SCN_MEM_SHARED | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE;
  WT_CHECK_EQ(section->Characteristics & wanted, wanted);
  WT_CHECK(section->Misc.VirtualSize >= sizeof(kav::SharedBlock));
  const auto* block = reinterpret_cast<const BYTE*>(image) + section->VirtualAddress;
  view.attachCount = reinterpret_cast<volatile const std::uint32_t*>(
      block + offsetof(kav::SharedBlock, attachCount));
  view.imageBusy = reinterpret_cast<volatile const std::uint32_t*>(
      block + offsetof(kav::SharedBlock, imageBusy));
  return view;
}

void AttachCountAcrossProcesses(const Args&) {
  WT_CHECK(Kavro_GetMutexHandle() != nullptr);
  const SharedView shared = FindSharedBlock();
  if (shared.attachCount == nullptr) return;
  WT_CHECK_EQ(*shared.attachCount, 1u);

  const DWORD self = GetCurrentProcessId();
  SharedEvent loaded("loaded", self), finish("finish", self);
  {
    Child child({"child_stay_loaded", std::to_string(self)});
    WT_CHECK(child.Started());
    WT_CHECK(loaded.WaitFor(kStepTimeoutMs));
    WT_CHECK_EQ(*shared.attachCount, 2u);
    finish.Set();
    WT_CHECK_EQ(child.Wait(kStepTimeoutMs), 0);
  }
  WT_CHECK_EQ(*shared.attachCount, 1u);
  WT_CHECK_EQ(*shared.imageBusy, 0u);

  // A library loaded again in the same process is not a second attach.
  HMODULE again = LoadLibraryA("Kav4600u.dll");
  WT_CHECK(again != nullptr);
  WT_CHECK_EQ(*shared.attachCount, 1u);
  if (again != nullptr) FreeLibrary(again);
  WT_CHECK_EQ(*shared.attachCount, 1u);
}

// A load refused for an incomplete transport and retried in one process
// once the transport is mended (kav_win_load retry), watched from this
// process, which keeps the shared section alive meanwhile: the refused
// attach gives its count back, the retried one counts once and leaves.
// The scenario starts without KavUSB20.dll beside the programs, and ends so.
void RetriedLoadKeepsTheCount(const Args&) {
  WT_CHECK(Kavro_GetMutexHandle() != nullptr);
  const SharedView shared = FindSharedBlock();
  if (shared.attachCount == nullptr) return;
  WT_CHECK_EQ(*shared.attachCount, 1u);
  {
    Child probe("kav_win_load.exe", {"retry", "lacking\\KavUSB20.dll", "complete\\KavUSB20.dll"});
    WT_CHECK(probe.Started());
    WT_CHECK_EQ(probe.Wait(kStepTimeoutMs), 0);
  }
  WT_CHECK_EQ(*shared.attachCount, 1u);
  WT_CHECK(DeleteFileA("KavUSB20.dll") != FALSE);
}

// Child of AttachCountAcrossProcesses: stays loaded until told to go.
void ChildStayLoaded(const Args& args) {
  const DWORD parent = static_cast<DWORD>(std::stoul(args.at(0)));
  SharedEvent loaded("loaded", parent), finish("finish", parent);
  WT_CHECK(Kavro_GetMutexHandle() != nullptr);
  const SharedView shared = FindSharedBlock();
  if (shared.attachCount != nullptr) WT_CHECK_EQ(*shared.attachCount, 2u);
  loaded.Set();
  WT_CHECK(finish.WaitFor(kStepTimeoutMs));
}

}  // namespace wintest
