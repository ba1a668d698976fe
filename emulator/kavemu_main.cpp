// kavemu: sets up and watches the emulated device from the command line.
#include <CLI/CLI.hpp>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>

#include "command_line.h"
#include "kavemu.h"
#include "kavemu_usb.h"
#include "number_option.h"
#include "profile_fields.h"

namespace {

using kavro::kExitFailed;
using kavro::kExitOk;
using kavro::Number;

int Check(int rc, const char* what) {
  if (rc == KAVEMU_OK) return kExitOk;
  const char* why = rc == KAVEMU_ENODEV  ? "the emulated device is not available"
                    : rc == KAVEMU_EINVAL ? "an argument is out of range"
                    : rc == KAVEMU_EFULL  ? "all fault slots are in use"
                    : rc == KAVEMU_EFILE  ? "the profile file could not be applied"
                                          : "unknown error";
  return kavro::ReportError(kExitFailed, std::string(what) + ": " + why);
}

void PrintProfile(const KavEmuProfile& p) {
  std::printf("record_tag: 0x%04X\ndevice_type: %u\nstatus_byte: 0x%02X\nfeature_level: 0x%04X\n"
              "transfer_mode: 0x%04X\nwidth: %" PRIu32 "\nheight: %" PRIu32 "\n",
              p.recordTag, p.deviceType, p.statusByte, p.featureLevel, p.transferMode, p.width, p.height);
}

void PrintStats(const KavEmuStats& s) {
  std::printf("commands: %" PRIu32 "\ndeclined: %" PRIu32 "\nbad_packets: %" PRIu32 "\nbad_frames: %" PRIu32
              "\nabandoned: %" PRIu32 "\nviolations: %" PRIu32 "\nstray: %" PRIu32 "\nimages_started: %" PRIu32
              "\nimages_completed: %" PRIu32 "\nlast_frame: %" PRIu32 "\nvendor_recover: %" PRIu32
              "\nvendor_reset: %" PRIu32 "\nstatus_reads: %" PRIu32 "\nfaults_fired: %" PRIu32
              "\nbytes_to_device: %" PRIu64 "\nbytes_from_device: %" PRIu64 "\nimage_bytes: %" PRIu64
              "\nlast_violation: %s\n",
              s.commands, s.declined, s.badPackets, s.badFrames, s.abandoned, s.violations, s.stray,
              s.imagesStarted, s.imagesCompleted, s.lastFrame, s.vendorRecover, s.vendorReset, s.statusReads,
              s.faultsFired, s.bytesToDevice, s.bytesFromDevice, s.imageBytes, s.lastViolation);
}

}  // namespace

int main(int argc, char** argv) {
  kavro::SetToolName("kavemu");
  CLI::App app{"Sets up and watches the emulated Kav4600u device shared by every process of this user.", "kavemu"};
  app.require_subcommand(1);

  auto* profile = app.add_subcommand("profile", "Show the device profile, or change it");
  std::map<std::string, std::uint32_t> values;
  for (const kavemu::ProfileField& f : kavemu::kProfileFields)
    profile->add_option(kavemu::OptionName(f), values[f.key], "New value")->check(Number(0, f.limit));
  std::string profileFile;
  profile->add_option("--file", profileFile, "Apply a profile file (key = value lines)");
  bool defaults = false;
  profile->add_flag("--default", defaults, "Start from the default profile");

  auto* key = app.add_subcommand("key", "Press or release the device's key");
  std::string keyState;
  key->add_option("state", keyState, "press or release")->required()->check(CLI::IsMember({"press", "release"}));

  auto* fault = app.add_subcommand("fault", "Inject faults, or clear them");
  fault->require_subcommand(1);
  auto* faultAdd = fault->add_subcommand("add", "Arm a fault");
  std::string target, action;
  std::uint32_t command = 0, skip = 0, count = 1;
  const std::map<std::string, int> kTargets = {
      {"command", KAVEMU_AT_COMMAND}, {"ack", KAVEMU_AT_ACK},     {"result", KAVEMU_AT_RESULT},
      {"frame", KAVEMU_AT_FRAME},     {"image", KAVEMU_AT_IMAGE}, {"write", KAVEMU_AT_WRITE},
      {"status", KAVEMU_AT_STATUS},   {"frame-out", KAVEMU_AT_FRAME_OUT}};
  const std::map<std::string, int> kActions = {{"decline", KAVEMU_DECLINE}, {"drop", KAVEMU_DROP},
                                               {"corrupt", KAVEMU_CORRUPT}, {"fail", KAVEMU_FAIL},
                                               {"stall", KAVEMU_STALL},     {"babble", KAVEMU_BABBLE}};
  faultAdd->add_option("target", target, "command, ack, result, frame, image, write, status or frame-out")
      ->required()
      ->check(CLI::IsMember(kTargets));
  faultAdd
      ->add_option("action", action, "decline, drop, corrupt, fail, or a USB device's stall or babble")
      ->required()
      ->check(CLI::IsMember(kActions));
  faultAdd->add_option("--command", command, "Only in exchanges of this command code")
      ->check(Number(0, 0xFFFF));
  faultAdd->add_option("--skip", skip, "Let this many matching events pass first")->check(Number(0, 0xFFFFFFFFu));
  faultAdd->add_option("--count", count, "Strike this many")->check(Number(1, 0xFFFFFFFFu));
  auto* faultClear = fault->add_subcommand("clear", "Remove every armed fault");

  auto* unplug = app.add_subcommand("unplug", "Take the device away for a time, as pulling its cable does");
  std::uint32_t unplugMs = 0;
  unplug->add_option("milliseconds", unplugMs)->required()->check(Number(1, 0xFFFFFFFFu));

  auto* delay = app.add_subcommand("delay", "Delay every reply (0 turns it off)");
  std::uint32_t delayMs = 0;
  delay->add_option("milliseconds", delayMs)->required()->check(Number(0, 0xFFFFFFFFu));

  auto* block = app.add_subcommand("block", "Hold image reads until released");
  std::string blockState;
  block->add_option("state", blockState, "on or off")->required()->check(CLI::IsMember({"on", "off"}));

  auto* pacing = app.add_subcommand("pacing", "USB 2.0 high-speed timing");
  std::string pacingState;
  pacing->add_option("state", pacingState, "on or off")->required()->check(CLI::IsMember({"on", "off"}));

  auto* stats = app.add_subcommand("stats", "Print the device's statistics");
  bool resetStats = false;
  stats->add_flag("--reset", resetStats, "Zero them after printing");

  auto* controls = app.add_subcommand("controls", "Print the key, LED, watchdog, PL size and IIC registers");
  app.add_subcommand("power-cycle", "Back to the default profile and power-on contents, faults and statistics cleared");
  kavemu::usb::RegisterCommand(app);

  if (const auto exit = kavro::ParseCommandLine(app, argc, argv)) return *exit;

  if (*profile) {
    KavEmuProfile p{};
    if (defaults) {
      KavEmu_DefaultProfile(&p);
    } else if (int rc = Check(KavEmu_GetProfile(&p), "profile")) {
      return rc;
    }
    for (const kavemu::ProfileField& f : kavemu::kProfileFields)
      if (profile->get_option(kavemu::OptionName(f))->count() > 0) f.set(p, values[f.key]);
    if (int rc = Check(KavEmu_SetProfile(&p), "profile")) return rc;
    if (!profileFile.empty())
      if (int rc = Check(KavEmu_LoadProfileFile(profileFile.c_str()), "profile")) return rc;
    if (int rc = Check(KavEmu_GetProfile(&p), "profile")) return rc;
    PrintProfile(p);
    return kExitOk;
  }
  if (*key) return Check(KavEmu_SetKey(keyState == "press"), "key");
  if (*faultAdd)
    return Check(KavEmu_InjectFault(kTargets.at(target), kActions.at(action), static_cast<std::uint16_t>(command),
                                    skip, count),
                 "fault");
  if (*faultClear) return Check(KavEmu_ClearFaults(), "fault");
  if (*unplug) return Check(KavEmu_Unplug(unplugMs), "unplug");
  if (*delay) return Check(KavEmu_SetReplyDelay(delayMs), "delay");
  if (*block) return Check(KavEmu_BlockImages(blockState == "on"), "block");
  if (*pacing) return Check(KavEmu_SetPacing(pacingState == "on"), "pacing");
  if (*stats) {
    KavEmuStats s{};
    if (int rc = Check(KavEmu_GetStats(&s), "stats")) return rc;
    PrintStats(s);
    return resetStats ? Check(KavEmu_ResetStats(), "stats") : kExitOk;
  }
  if (*controls) {
    KavEmuControls c{};
    if (int rc = Check(KavEmu_GetControls(&c), "controls")) return rc;
    std::printf("key: %u\nled: %u\nwatchdog: %u\npl_size: %u\niic:", c.key, c.led, c.watchdog, c.plSize);
    for (int r = 0; r < 256; ++r) std::printf("%s%04X", r % 16 ? " " : "\n  ", c.iic[r]);
    std::printf("\n");
    return kExitOk;
  }
  return Check(KavEmu_PowerCycle(), "power-cycle");
}
