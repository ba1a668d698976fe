// kavemu usb: the emulated device as a USB device, for COMMAND and every
// process it starts. The device is the one the emulator transport serves
// (the same profile, faults and statistics), here reached through libusb's
// Linux backend and a umockdev testbed instead of the emulator's entry
// points.
#include "kavemu_usb.h"

#include <CLI/CLI.hpp>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "child_program.h"
#include "command_line.h"
#include "kavemu.h"
#include "usb_testbed.h"

namespace kavemu::usb {
namespace {

// umockdev's library that shows the testbed, instead of the machine's
// sysfs and device nodes, to every program that loads it first.
constexpr char kPreload[] = "libumockdev-preload.so.0";
constexpr int kCannotRun = 127;

std::vector<std::string> g_command;
std::string g_driver;

bool UnderPreload() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, kPreload) != nullptr;
}

// kavemu itself runs under the preload library too: the uevents that tell
// libusb of the device's coming and going are made from the testbed's
// sysfs, which only a process under it sees. It starts itself again so,
// with the same arguments; returns only when it cannot.
int RestartUnderPreload() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  for (std::string argument; std::getline(file, argument, '\0');) arguments.push_back(argument);
  std::vector<std::string> environment = kavro::EnvironmentWithFirst("LD_PRELOAD", kPreload);
  std::vector<char*> argv = kavro::Pointers(arguments);
  std::vector<char*> envp = kavro::Pointers(environment);
  if (!arguments.empty()) execve("/proc/self/exe", argv.data(), envp.data());
  return kavro::ReportError(kavro::kExitFailed,
                            std::string("usb: cannot start again under ") + kPreload + ": " + std::strerror(errno));
}

struct Wait {
  GMainLoop* loop;
  int status;
};

void ChildEnded(GPid, gint status, gpointer data) {
  auto* wait = static_cast<Wait*>(data);
  wait->status = status;
  g_main_loop_quit(wait->loop);
}

// A request to end goes to COMMAND; kavemu ends after it, and removes the
// testbed's directory on the way.
struct Forward {
  pid_t child;
  int signal;
};

gboolean ForwardSignal(gpointer data) {
  const auto* forward = static_cast<const Forward*>(data);
  kill(forward->child, forward->signal);
  return G_SOURCE_CONTINUE;
}

// The device leaves the bus and comes back when the emulator says it is
// unplugged and plugged in again (kavemu unplug, a test). Looked at this
// often, so that the bus follows within milliseconds.
constexpr guint kPlugPollMs = 5;

gboolean FollowPlug(gpointer data) {
  auto* testbed = static_cast<UsbTestbed*>(data);
  std::uint32_t remaining = 0;
  if (KavEmu_GetUnplugged(&remaining) != KAVEMU_OK) return G_SOURCE_CONTINUE;
  if (remaining > 0 && testbed->plugged()) {
    testbed->Unplug();
  } else if (remaining == 0 && !testbed->plugged()) {
    testbed->Plug();
  }
  return G_SOURCE_CONTINUE;
}

int Run() {
  if (!UnderPreload()) return RestartUnderPreload();
  std::string why;
  std::unique_ptr<UsbTestbed> testbed = UsbTestbed::Create(why);
  if (!testbed) return kavro::ReportError(kavro::kExitFailed, "usb: " + why);
  if (!g_driver.empty()) testbed->device().BindDriver(g_driver);
  // kavemu ignores the terminal's interrupt, as a shell does while a
  // command runs: COMMAND acts on it, and kavemu ends after it.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  const pid_t pid =
      kavro::StartProgram(g_command[0], g_command, kavro::EnvironmentWithFirst("LD_PRELOAD", kPreload), why);
  if (pid < 0) return kavro::ReportError(kCannotRun, "usb: " + why);
  Wait wait{g_main_loop_new(nullptr, FALSE), 0};
  g_child_watch_add(pid, ChildEnded, &wait);
  Forward terminate{pid, SIGTERM}, hangUp{pid, SIGHUP};
  const guint terminateSource = g_unix_signal_add(SIGTERM, ForwardSignal, &terminate);
  const guint hangUpSource = g_unix_signal_add(SIGHUP, ForwardSignal, &hangUp);
  const guint plugSource = g_timeout_add(kPlugPollMs, FollowPlug, testbed.get());
  g_main_loop_run(wait.loop);
  g_source_remove(terminateSource);
  g_source_remove(hangUpSource);
  g_source_remove(plugSource);
  g_main_loop_unref(wait.loop);

  const bool busy = testbed->device().Busy();
  testbed.reset();
  const int status = kavro::ShellStatus(wait.status);
  if (busy) {
    // A read the emulator still holds (kavemu block on) would keep a
    // thread of ours in the emulator for up to its limit; nobody waits for
    // its answer any more.
    std::fflush(nullptr);
    _exit(status);
  }
  return status;
}

}  // namespace

void RegisterCommand(CLI::App& app) {
  CLI::App* usb = app.add_subcommand(
      "usb", "Run COMMAND with the emulated device attached as a USB device (1209:0001, through umockdev)");
  usb->add_option("--driver", g_driver,
                  "A kernel driver of this name has the device's interface, as one that matched the device would; "
                  "a program must disconnect it to claim the interface");
  usb->add_option("command", g_command, "The command and its arguments, after --")->required()->expected(-1);
  usb->footer(
      "COMMAND and the processes it starts see the device on bus 1 at 1-1, through libusb's Linux backend, "
      "and reach it with the USB transport (libKavUSB20.so of the package libkavusb20). kavemu's other "
      "commands act on it as on the emulator transport's device. kavemu ends with COMMAND's exit status.");
  usb->callback([] { std::exit(Run()); });
}

}  // namespace kavemu::usb
