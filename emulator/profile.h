// The device's identity and power-on contents: the profile, the 130-byte
// record it sends for command 0x0401, and the stored blocks.
#pragma once

#include <cstdint>
#include <string>

#include "device_state.h"
#include "profile_text.h"

namespace kavemu {

KavEmuProfile DefaultProfile();
bool ValidProfile(const KavEmuProfile& p);

// Registers, blocks and key as after power-on, for the given profile.
void PowerOn(Device& d, const KavEmuProfile& p);

// The record as the device sends it.
void BuildRecord(const KavEmuProfile& p, std::uint8_t out[kRecordSize]);

// Byte k of the extra block that follows the record on request.
std::uint8_t ExtraByte(std::uint32_t k);

}  // namespace kavemu
