// The cases of kav_win_tests, one function each, grouped by file.
#pragma once

#include "win_test.h"

namespace wintest {

// lock_tests.cpp
void LockHandleIsAMutex(const Args&);
void LockExcludesAnotherProcess(const Args&);
// Runs in a process that a lock case starts, as does ChildDieHoldingLock; neither is a case by
// itself.
void ChildProbeHeldLock(const Args&);
void LockSecurityDescriptor(const Args&);
void AbandonedLock(const Args&);
void ChildDieHoldingLock(const Args&);

// shared_block_tests.cpp
void AttachCountAcrossProcesses(const Args&);
void ChildStayLoaded(const Args&);
void RetriedLoadKeepsTheCount(const Args&);

// library_tests.cpp
void MissingTransportSend(const Args&);
void MissingTransportInitMessage(const Args&);
void VersionResource(const Args&);
void VersionStamp(const Args&);

// emulator_tests.cpp
void EmulatorCaptureAndControls(const Args&);
void EmulatorTwoProcessesCapture(const Args&);
void EmulatorKilledReader(const Args&);
void EmulatorKavemuTool(const Args&);
// Ignores its arguments and makes one capture, which may show any frame up to the device's latest.
void ChildCapture(const Args&);

// handoff_tests.cpp
void EmulatorHandOff(const Args&);
// Its first argument completes the names of the parent's events and mapping; without it, the role
// returns at once.
void ChildHandOff(const Args&);

}  // namespace wintest
