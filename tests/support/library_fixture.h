// A library attached to the FakePlatform and the FakeTransport, as a freshly
// loaded process sees it.
#pragma once

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "fake_transport.h"
#include "process/lifecycle.h"
#include "process/model_record.h"
#include "process/process_state.h"

namespace kavtest {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kav::ResetProcessState();
    Fake().Reset();
    Arrange();
    report_ = kav::ProcessAttach(platform_, &moduleMarker_);
  }
  void TearDown() override {
    if (report_.ok) kav::ProcessDetach(&moduleMarker_);
    kav::ResetProcessState();
    Fake().Reset();
  }
  // Runs before the attach, to change what the platform offers.
  virtual void Arrange() {}

  // Puts a device record in the process's cache, as an initialisation would.
  static void LoadRecord(std::uint16_t recordTag, std::uint8_t deviceType, std::uint16_t featureLevel,
                         std::uint16_t transferMode) {
    kav::ModelRecord r{};
    kav::StoreU16<kav::record_field::kRecordTag>(r, recordTag);
    r[kav::record_field::kDeviceType] = deviceType;
    kav::StoreU16<kav::record_field::kFeatureLevel>(r, featureLevel);
    kav::StoreU16<kav::record_field::kTransferMode>(r, transferMode);
    kav::State().modelInfo.Publish(r);
  }

  FakePlatform platform_;
  kav::AttachReport report_;
  int moduleMarker_ = 0;
};

}  // namespace kavtest
