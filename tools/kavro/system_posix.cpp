#include <dlfcn.h>
#include <grp.h>
#include <link.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "command_line.h"
#include "kav4600u.h"
#include "system.h"

#ifndef KAVRO_DEVICE_GROUP
#error "KAVRO_DEVICE_GROUP names the group the library shares the device with (the library's build option)"
#endif

namespace kavro {
namespace {

// The name the library loads its transport by (its soname).
constexpr char kTransportFile[] = "libKavUSB20.so";
// What the library needs of it (kavusb20.h).
constexpr const char* kTransportEntries[] = {"Ex_ReadData", "Ex_WriteData", "Ex_Vender_ScanOrPrint", "Ex_Vender_Read"};

// Counted from a signal handler: a lock-free atomic is safe there.
std::atomic<int> gInterrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt count is written from a signal handler");

extern "C" void OnInterrupt(int) { gInterrupts.fetch_add(1, std::memory_order_relaxed); }

std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text.empty() ? "none" : text;
}

// The library's own file, found from one of its functions.
std::string LibraryFile() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Kavro_InitKavro46), &info) == 0 || info.dli_fname == nullptr) return {};
  char* resolved = realpath(info.dli_fname, nullptr);
  if (resolved == nullptr) return info.dli_fname;
  std::string path(resolved);
  std::free(resolved);
  return path;
}

// The directories the loader searches for a dlopen made from the object
// that holds `function`, in order; it answers that for any loaded object.
std::vector<std::string> SearchOf(const void* function) {
  std::vector<std::string> dirs;
  Dl_info info{};
  if (dladdr(function, &info) == 0 || info.dli_fname == nullptr) return dirs;
  void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return dirs;
  Dl_serinfo size{};
  if (dlinfo(handle, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    std::vector<unsigned char> storage(size.dls_size);
    auto* serinfo = reinterpret_cast<Dl_serinfo*>(storage.data());
    *serinfo = size;
    if (dlinfo(handle, RTLD_DI_SERINFO, serinfo) == 0)
      for (unsigned i = 0; i < serinfo->dls_cnt; ++i) dirs.emplace_back(serinfo->dls_serpath[i].dls_name);
  }
  dlclose(handle);
  return dirs;
}

struct SearchPath {
  std::vector<std::string> all;       // in the loader's order
  std::vector<std::string> runPath;   // the library's RUNPATH (or RPATH)
  std::vector<std::string> defaults;  // the loader's built-in directories
};

// The loader lists the library's search as LD_LIBRARY_PATH, its RUNPATH,
// the built-in directories, without saying which is which; the C library,
// which has no RUNPATH, gives the rest to tell them apart.
SearchPath LoaderSearch(std::size_t fromEnvironment) {
  SearchPath result;
  result.all = SearchOf(reinterpret_cast<const void*>(&Kavro_InitKavro46));
  const std::vector<std::string> base = SearchOf(reinterpret_cast<const void*>(&std::fopen));
  for (std::size_t i = std::min(fromEnvironment, base.size()); i < base.size(); ++i)
    result.defaults.push_back(base[i]);
  for (const std::string& dir : result.all)
    if (std::find(base.begin(), base.end(), dir) == base.end()) result.runPath.push_back(dir);
  return result;
}

std::vector<std::string> Split(const char* text) {
  std::vector<std::string> parts;
  if (text == nullptr) return parts;
  std::string part;
  for (const char* c = text;; ++c) {
    if (*c == ':' || *c == ';' || *c == '\0') {
      // An empty entry means the current directory to the loader.
      parts.push_back(part.empty() ? "." : part);
      part.clear();
      if (*c == '\0') break;
    } else {
      part += *c;
    }
  }
  return parts;
}

// The file the transport was loaded from, when it is loaded.
std::string LoadedTransportFile() {
  void* handle = dlopen(kTransportFile, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return {};
  std::string path = kTransportFile;
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr && map->l_name[0])
    path = map->l_name;
  dlclose(handle);
  return path;
}

std::string UserName() {
  if (const passwd* user = getpwuid(geteuid()); user != nullptr && user->pw_name != nullptr) return user->pw_name;
  return "uid " + std::to_string(geteuid());
}

// Whether this process is one the library shares the device with: root, or
// a member of the device group (its primary group or a supplementary one).
bool InDeviceGroup(gid_t group) {
  if (geteuid() == 0 || getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

}  // namespace

// The loader loaded the library with kavro, and ended the process before
// main had it failed.
int LoadDeviceLibrary() { return kExitOk; }

std::string UserConfigDirectory() {
  // Relative values are to be ignored, by the convention that defines it.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kavro";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/kavro";
  if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr)
    return std::string(user->pw_dir) + "/.config/kavro";
  return {};
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

void CountInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int InterruptCount() { return gInterrupts.load(std::memory_order_relaxed); }

void WatchInterrupts(std::function<void(int count)> interrupted) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Held in this thread and every thread it starts from now on, so that the
  // signals wait for the watcher's sigwait instead of interrupting a call.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, interrupted = std::move(interrupted)] {
    for (;;) {
      int number = 0;
      if (sigwait(&signals, &number) != 0) return;
      interrupted(gInterrupts.fetch_add(1, std::memory_order_relaxed) + 1);
    }
  }).detach();
}

void KeepInterruptsOffThisThread() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

EmulatorControl LoadedEmulator() {
  EmulatorControl control;
  // RTLD_NOLOAD: only the transport already loaded, never a new one.
  void* handle = dlopen(kTransportFile, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return control;
  control.getProfile = reinterpret_cast<decltype(control.getProfile)>(dlsym(handle, "KavEmu_GetProfile"));
  // The library keeps its own reference, so the function stays.
  dlclose(handle);
  return control;
}

bool TransportLoaded() { return !LoadedTransportFile().empty(); }

std::string LoadedTransportPath() { return LoadedTransportFile(); }

std::string ProgramDirectory() {
  char* path = realpath("/proc/self/exe", nullptr);
  if (path == nullptr) return ".";
  std::string dir(path);
  std::free(path);
  const std::size_t slash = dir.rfind('/');
  return slash == std::string::npos ? "." : dir.substr(0, slash);
}

std::vector<std::string> TransportHint() {
  std::vector<std::string> lines;
  const std::string library = LibraryFile();
  const std::string loaded = LoadedTransportFile();
  if (!loaded.empty()) {
    lines.push_back("the library loaded its transport " + loaded +
                    ", which lacks one of the four entry points (the library named it when it loaded)");
  } else {
    const char* envPath = std::getenv("LD_LIBRARY_PATH");
    const std::vector<std::string> envDirs = Split(envPath != nullptr && envPath[0] != '\0' ? envPath : nullptr);
    const SearchPath search = LoaderSearch(envDirs.size());
    lines.push_back("the library " + (library.empty() ? std::string("libKav4600u") : library) +
                    " looked for its transport " + kTransportFile + " and did not find a usable one");
    lines.push_back("the loader searched LD_LIBRARY_PATH (" +
                    (envPath == nullptr || envPath[0] == '\0' ? std::string("not set") : envPath) +
                    "), the library's RUNPATH (" + Join(search.runPath) +
                    "), the loader's cache (/etc/ld.so.cache, see ldconfig -p), then the system directories (" +
                    Join(search.defaults) + ")");
    // A file that is there but was not taken: say why the loader refused it.
    for (const std::string& dir : search.all.empty() ? envDirs : search.all) {
      const std::string candidate = dir + "/" + kTransportFile;
      struct stat st {};
      if (stat(candidate.c_str(), &st) != 0) continue;
      void* probe = dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL);
      if (probe == nullptr) {
        const char* why = dlerror();
        lines.push_back("found " + candidate + " but the loader refused it: " + (why != nullptr ? why : "?"));
        break;
      }
      std::string missing;
      for (const char* entry : kTransportEntries)
        if (dlsym(probe, entry) == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(entry);
      dlclose(probe);
      lines.push_back("found " + candidate + (missing.empty() ? std::string(", which loads now: was it put there after kavro started?")
                                                              : ", which lacks " + missing + ": not a transport library"));
      break;
    }
  }
  lines.push_back("to use the device emulator installed with kavro: kavro --emulator <subcommand> ...");
  lines.push_back(std::string("for a real device, or a build tree's emulator: put the directory that holds its ") +
                  kTransportFile + " on LD_LIBRARY_PATH, or install it where the loader looks and run ldconfig");
  return lines;
}

std::vector<std::string> RefusedAttachHint() {
  std::vector<std::string> lines{
      "the library refused this process as it loaded, so every call fails: its own message above, the line "
      "that starts with \"Kav4600u: \", says why (it is not about the transport)"};
  const std::string deviceGroup = KAVRO_DEVICE_GROUP;
  const std::string user = UserName();
  const struct group* entry = getgrnam(deviceGroup.c_str());
  if (entry != nullptr && !InDeviceGroup(entry->gr_gid)) {
    lines.push_back("only members of group " + deviceGroup + " may use the device, and user " + user +
                    " is not one: add it (usermod -aG " + deviceGroup + " " + user + ") and log in again");
  } else {
    lines.push_back("user " + user + " may use the device (group " + deviceGroup +
                    "): the library's message names the machine-wide object it could not use and how to mend it");
  }
  return lines;
}

}  // namespace kavro
