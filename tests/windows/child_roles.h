// The child roles of kav_win_tests: the parts that other processes play in
// the cases, each started by its case with Child({"<role>", arguments...}).
#pragma once

#include "win_test.h"

namespace wintest {

// lock_tests.cpp
void ChildProbeHeldLock(const Args&);
void ChildDieHoldingLock(const Args&);

// shared_block_tests.cpp
void ChildStayLoaded(const Args&);

// emulator_tests.cpp
void ChildCapture(const Args&);

// handoff_tests.cpp
void ChildHandOff(const Args&);

}  // namespace wintest
