// Load and unload of libKav4600u.so: the process attach and detach.
//
// ELF has no thread notifications (no counterpart of thread attach and
// detach), so the core's ThreadNotify is never called here; the module
// handle recorded at load stays right for the life of the mapping.
//
// This file comes first in the library's link, so its constructor runs
// before the dynamic initialisers of the other files: the layers keep their
// state in function-local statics and constant-initialised objects, which is
// what makes attaching from here safe.
#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/platform_posix.h"
#include "process/lifecycle.h"

namespace kav::posix {
namespace {

ModuleHandle g_module = nullptr;
// The process whose attach succeeded. A child made by fork() inherits the
// loaded library, and its exit runs the unload notification too, but it never
// attached: counting its detach would lower attachCount below the processes
// that really have the library.
long g_attachedProcess = 0;

__attribute__((constructor)) void LibraryLoaded() {
  g_module = OwnModule();
  const char* reason = "out of memory";
  std::string detail;
  try {
    const AttachReport report = ProcessAttach(ThisPlatform(), g_module);
    if (report.ok) {
      g_attachedProcess = CurrentProcess();
      return;
    }
    reason = report.reason != nullptr ? report.reason : "the attach failed";
    detail = RefusalDetail();
  } catch (...) {
  }
  // The loader cannot be told to refuse the library from here: it stays
  // loaded and refused, and says so once.
  char line[1024];  // room for a refusal that names an object, its owners and the fix
  const int length = std::snprintf(line, sizeof line, "Kav4600u: %s%s%s; every operation will fail\n", reason,
                                   detail.empty() ? "" : ": ", detail.c_str());
  if (length > 0) WriteToStderr(line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
}

__attribute__((destructor)) void LibraryUnloaded() {
  if (g_attachedProcess == 0 || g_attachedProcess != CurrentProcess()) return;
  g_attachedProcess = 0;
  ProcessDetach(g_module);
}

}  // namespace
}  // namespace kav::posix
