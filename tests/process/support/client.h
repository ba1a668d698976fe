// The client child program (children/client_child.cpp) as tests start it,
// and a check of the lines it prints.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "build_paths.h"
#include "child_process.h"

namespace kavtest {

// The client linked against the library, binding the transport of
// transports/<transport>/ ("none": no transport at all).
inline ChildStart Client(std::vector<std::string> steps, const std::string& transport) {
  return {.program = ChildProgram("client_child"),
          .args = std::move(steps),
          .libraryPath = TransportDir(transport)};
}

// The client that loads the library only at its "load" step.
inline ChildStart LateClient(std::vector<std::string> steps, const std::string& transport) {
  ChildStart start = Client(std::move(steps), transport);
  start.program = ChildProgram("client_dlopen");
  return start;
}

// The child's next lines are exactly `expected`, in order.
inline ::testing::AssertionResult PrintsLines(ChildProcess& child,
                                              const std::vector<std::string>& expected) {
  if (!child.Started()) return ::testing::AssertionFailure() << "not started: " << child.Describe();
  for (const std::string& want : expected) {
    std::string line;
    if (!child.ReadLine(line)) {
      return ::testing::AssertionFailure() << "no line \"" << want << "\"\n" << child.Describe();
    }
    if (line != want) {
      return ::testing::AssertionFailure()
             << "got \"" << line << "\" instead of \"" << want << "\"\n" << child.Describe();
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace kavtest
