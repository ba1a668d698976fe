// kav_win_tests: the library's Windows behaviour, in real Windows processes.
// It links the library through its import library, as an application does;
// the directory it runs from decides which transport library sits beside it.
#include "cases.h"

namespace {

constexpr wintest::Case kCases[] = {
    {"lock_handle", wintest::LockHandleIsAMutex},
    {"lock_two_processes", wintest::LockExcludesAnotherProcess},
    {"child_probe_held_lock", wintest::ChildProbeHeldLock},
    {"lock_security", wintest::LockSecurityDescriptor},
    {"lock_abandoned", wintest::AbandonedLock},
    {"child_die_holding_lock", wintest::ChildDieHoldingLock},
    {"attach_count", wintest::AttachCountAcrossProcesses},
    {"child_stay_loaded", wintest::ChildStayLoaded},
    {"retried_load", wintest::RetriedLoadKeepsTheCount},
    {"missing_transport_send", wintest::MissingTransportSend},
    {"missing_transport_init_message", wintest::MissingTransportInitMessage},
    {"version_resource", wintest::VersionResource},
    {"version_stamp", wintest::VersionStamp},
    {"emulator_capture_and_controls", wintest::EmulatorCaptureAndControls},
    {"emulator_two_processes", wintest::EmulatorTwoProcessesCapture},
    {"emulator_killed_reader", wintest::EmulatorKilledReader},
    {"emulator_kavemu_tool", wintest::EmulatorKavemuTool},
    {"child_capture", wintest::ChildCapture},
    {"emulator_handoff", wintest::EmulatorHandOff},
    {"child_handoff", wintest::ChildHandOff},
};

}  // namespace

int main(int argc, char** argv) {
  return wintest::Main(argc, argv, kCases, sizeof kCases / sizeof kCases[0]);
}
