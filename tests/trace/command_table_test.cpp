// The decoder's table of command names against the device it decodes: the
// emulator, driven through the library, accepts exactly the codes the table
// names (of one device type or the other), so a command the emulator learns
// without a name in the table, or a name for a code nobody sends, fails here.
#include <gtest/gtest.h>

#include <set>

#include "command_table.h"
#include "kav4600u.h"
#include "kavemu.h"

namespace {

// Every code the emulated device of this type accepts: with no data stage,
// or, for the image commands, announcing a small image.
std::set<std::uint16_t> Accepted(std::uint8_t deviceType) {
  EXPECT_EQ(KavEmu_PowerCycle(), KAVEMU_OK);
  KavEmuProfile p{};
  EXPECT_EQ(KavEmu_GetProfile(&p), KAVEMU_OK);
  p.deviceType = deviceType;
  EXPECT_EQ(KavEmu_SetProfile(&p), KAVEMU_OK);
  std::set<std::uint16_t> codes;
  for (std::int32_t code = 0; code <= 0xFFFF; ++code)
    if (Kavro_SendCommand(code, 0, 0) == RC_SUCCESS || Kavro_SendCommand(code, 0, 512) == RC_SUCCESS)
      codes.insert(static_cast<std::uint16_t>(code));
  return codes;
}

TEST(CommandTable, NamesExactlyTheCodesTheEmulatedDeviceAccepts) {
  std::set<std::uint16_t> accepted = Accepted(0);
  for (std::uint16_t code : Accepted(6)) accepted.insert(code);
  std::set<std::uint16_t> named;
  for (const kavtrace::CommandName& c : kavtrace::kCommandNames) named.insert(c.code);
  EXPECT_EQ(accepted, named);
}

}  // namespace
