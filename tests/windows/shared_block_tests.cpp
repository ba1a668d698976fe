// attachCount across processes, and where the shared block is found.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "child_roles.h"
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
  EXPECT_NE(image, nullptr);
  if (image == nullptr) return view;
  const IMAGE_SECTION_HEADER* section = SharedSection(image);
  EXPECT_NE(section, nullptr);
  if (section == nullptr) return view;
  const DWORD wanted = IMAGE_SCN_MEM_SHARED | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE;
  EXPECT_EQ(section->Characteristics & wanted, wanted);
  EXPECT_TRUE(section->Misc.VirtualSize >= sizeof(kav::SharedBlock));
  const auto* block = reinterpret_cast<const BYTE*>(image) + section->VirtualAddress;
  view.attachCount = reinterpret_cast<volatile const std::uint32_t*>(
      block + offsetof(kav::SharedBlock, attachCount));
  view.imageBusy = reinterpret_cast<volatile const std::uint32_t*>(
      block + offsetof(kav::SharedBlock, imageBusy));
  return view;
}

TEST(SharedBlock, AttachCountAcrossProcesses) {
  EXPECT_NE(Kavro_GetMutexHandle(), nullptr);
  const SharedView shared = FindSharedBlock();
  if (shared.attachCount == nullptr) return;
  EXPECT_EQ(*shared.attachCount, 1u);

  const DWORD self = GetCurrentProcessId();
  SharedEvent loaded("loaded", self), finish("finish", self);
  {
    Child child({"child_stay_loaded", std::to_string(self)});
    EXPECT_TRUE(child.Started());
    EXPECT_TRUE(loaded.WaitFor(kStepTimeoutMs));
    EXPECT_EQ(*shared.attachCount, 2u);
    finish.Set();
    EXPECT_EQ(child.Wait(kStepTimeoutMs), 0);
  }
  EXPECT_EQ(*shared.attachCount, 1u);
  EXPECT_EQ(*shared.imageBusy, 0u);

  // A library loaded again in the same process is not a second attach.
  HMODULE again = LoadLibraryA("Kav4600u.dll");
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(*shared.attachCount, 1u);
  if (again != nullptr) FreeLibrary(again);
  EXPECT_EQ(*shared.attachCount, 1u);
}

// A load refused for an incomplete transport and retried in one process
// once the transport is mended (kav_win_load retry), watched from this
// process, which keeps the shared section alive meanwhile: the refused
// attach gives its count back, the retried one counts once and leaves.
// The scenario starts without KavUSB20.dll beside the programs, and ends so.
TEST(SharedBlock, RetriedLoadKeepsTheCount) {
  EXPECT_NE(Kavro_GetMutexHandle(), nullptr);
  const SharedView shared = FindSharedBlock();
  if (shared.attachCount == nullptr) return;
  EXPECT_EQ(*shared.attachCount, 1u);
  {
    Child probe("kav_win_load.exe", {"retry", "lacking\\KavUSB20.dll", "complete\\KavUSB20.dll"});
    EXPECT_TRUE(probe.Started());
    EXPECT_EQ(probe.Wait(kStepTimeoutMs), 0);
  }
  EXPECT_EQ(*shared.attachCount, 1u);
  EXPECT_TRUE(DeleteFileA("KavUSB20.dll") != FALSE);
}

// Child role of SharedBlock.AttachCountAcrossProcesses: stays loaded until
// told to go.
void ChildStayLoaded(const Args& args) {
  const DWORD parent = static_cast<DWORD>(std::stoul(args.at(0)));
  SharedEvent loaded("loaded", parent), finish("finish", parent);
  EXPECT_NE(Kavro_GetMutexHandle(), nullptr);
  const SharedView shared = FindSharedBlock();
  if (shared.attachCount != nullptr) {
    EXPECT_EQ(*shared.attachCount, 2u);
  }
  loaded.Set();
  EXPECT_TRUE(finish.WaitFor(kStepTimeoutMs));
}

}  // namespace wintest
