// A test that creates or inspects the library's machine-wide objects. It
// needs the private /dev/shm that tests/support/run-isolated gives each test
// case when run as root; elsewhere it would meet (and disturb) the objects of
// the machine, so it is skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "shared_objects.h"

namespace kavtest {

class IsolatedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KAV_ISOLATED") == nullptr) {
      GTEST_SKIP() << "needs a private /dev/shm: run through ctest as root";
    }
    ASSERT_FALSE(shm::Exists(shm::SharedBlockObject())) << "the shared block outlived another test";
    ASSERT_FALSE(shm::Exists(shm::DeviceLockObject())) << "the device lock outlived another test";
  }
};

}  // namespace kavtest
