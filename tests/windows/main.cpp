// kav_win_tests: the library's Windows behaviour, in real Windows processes.
// It links the library through its import library, as an application does;
// the directory it runs from decides which transport library sits beside it.
//
//   kav_win_tests --gtest_filter=<Suite.Case>   one case (as CTest runs them)
//   kav_win_tests --child <role> <arguments>    a child role of a case
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "child_roles.h"

namespace {

struct Role {
  const char* name;
  void (*run)(const wintest::Args&);
};

constexpr Role kRoles[] = {
    {"child_probe_held_lock", wintest::ChildProbeHeldLock},
    {"child_die_holding_lock", wintest::ChildDieHoldingLock},
    {"child_stay_loaded", wintest::ChildStayLoaded},
    {"child_capture", wintest::ChildCapture},
    {"child_handoff", wintest::ChildHandOff},
};

// A role checks with GoogleTest's assertions outside of any case: its
// failures are printed as a case's are, and counted in the ad hoc result.
int PlayRole(const char* name, const wintest::Args& args) {
  for (const Role& role : kRoles) {
    if (std::strcmp(role.name, name) != 0) continue;
    role.run(args);
    std::fflush(stdout);
    return ::testing::Test::HasFailure() ? 1 : 0;
  }
  std::fprintf(stderr, "unknown child role: %s\n", name);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc >= 3 && std::strcmp(argv[1], wintest::kChildFlag) == 0) {
    return PlayRole(argv[2], wintest::Args(argv + 3, argv + argc));
  }
  const int result = RUN_ALL_TESTS();
  // A filter that names no case would otherwise pass without testing.
  if (::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fprintf(stderr, "no case matches the filter\n");
    return 2;
  }
  return result;
}
