// kavemu: sets up and watches the emulated device from the command line.
#include <CLI/CLI.hpp>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "command_line.h"
#include "file_option.h"
#include "files.h"
#include "kavemu.h"
#include "kavemu_usb.h"
#include "number_option.h"
#include "profile_fields.h"
#include "profile_text.h"

namespace {

using kavro::kExitFailed;
using kavro::kExitOk;
using kavro::kExitUsage;
using kavro::Number;

// A failure of the emulator's own functions. What kavemu can check it checks
// before the call, with the words of the case, so that what is left here is
// what only the device can say.
int Check(int rc, const char* what) {
  // Callers write `if (int rc = Check(...)) return rc`, so they rely on kExitOk being zero and on
  // any failure being nonzero.
  if (rc == KAVEMU_OK) return kExitOk;
  // The library writes the reason for KAVEMU_ENODEV to stderr itself, which is the line above that
  // this text points to.
  const char* why = rc == KAVEMU_ENODEV  ? "the emulated device is not available (the line above says why)"
                    : rc == KAVEMU_EINVAL ? "the emulator refused the value"
                    : rc == KAVEMU_EFULL  ? "all 8 fault slots are in use (kavemu fault clear empties them)"
                    : rc == KAVEMU_EFILE  ? "the profile file could not be applied"
                                          : "unknown error";
  return kavro::ReportError(kExitFailed, std::string(what) + ": " + why);
}

// Where a fault strikes, and what it can do there (kavemu.h).
struct FaultTarget {
  int target;
  // Names, not codes: each must also be a key of kFaultActions, which the parser checks the typed
  // action against and which gives the code for the call.
  std::vector<std::string> actions;
};
// Stall and babble are a USB device's faults.
const std::map<std::string, FaultTarget> kFaultTargets = {
    {"command", {KAVEMU_AT_COMMAND, {"decline", "stall"}}},
    {"ack", {KAVEMU_AT_ACK, {"drop", "corrupt", "stall", "babble"}}},
    {"result", {KAVEMU_AT_RESULT, {"drop", "corrupt", "stall", "babble"}}},
    {"frame", {KAVEMU_AT_FRAME, {"drop", "corrupt", "stall", "babble"}}},
    {"image", {KAVEMU_AT_IMAGE, {"drop", "corrupt", "stall", "babble"}}},
    {"write", {KAVEMU_AT_WRITE, {"fail"}}},
    {"status", {KAVEMU_AT_STATUS, {"fail"}}},
    {"frame-out", {KAVEMU_AT_FRAME_OUT, {"stall"}}}};
const std::map<std::string, int> kFaultActions = {{"decline", KAVEMU_DECLINE}, {"drop", KAVEMU_DROP},
                                                  {"corrupt", KAVEMU_CORRUPT}, {"fail", KAVEMU_FAIL},
                                                  {"stall", KAVEMU_STALL},     {"babble", KAVEMU_BABBLE}};

// Empty when the action can strike there, else why not.
std::string FaultProblem(const std::string& target, const std::string& action) {
  // at() throws for a name that is not in the table; the parser has admitted only its keys by the
  // time this is called.
  const std::vector<std::string>& actions = kFaultTargets.at(target).actions;
  for (const std::string& a : actions)
    if (a == action) return {};
  std::string can;
  // For target command and action drop, the list becomes "decline or stall" and the message ends
  // "can only decline or stall, not drop".
  for (const std::string& a : actions) can += (can.empty() ? "" : " or ") + a;
  return "fault add: a fault at " + target + " can only " + can + ", not " + action;
}

// The labels are the keys that kavemu.h lists for a profile file. Pacing has no line because it is
// not part of KavEmuProfile.
void PrintProfile(const KavEmuProfile& p) {
  std::printf("record_tag: 0x%04X\ndevice_type: %u\nstatus_byte: 0x%02X\nfeature_level: 0x%04X\n"
              "transfer_mode: 0x%04X\nwidth: %" PRIu32 "\nheight: %" PRIu32 "\n",
              p.recordTag, p.deviceType, p.statusByte, p.featureLevel, p.transferMode, p.width, p.height);
}

void PrintStats(const KavEmuStats& s) {
  // Labels and arguments are paired by position alone, and the order is not that of the struct:
  // last_frame follows images_completed here. A new counter has to go into the same place in both
  // lists, with PRIu64 if it is one of the 64-bit ones.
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

struct ProfileOptions {
  CLI::App* command = nullptr;
  // Keyed by the field's key, with an entry for every profile field whether or not its option was
  // given. The parser writes straight into these elements, which works because a std::map does not
  // move its elements when others are added.
  std::map<std::string, std::uint32_t> values;
  std::string file;
  bool defaults = false;
};

// The profile: from the default or the device's, then the file, then the
// options beside it, so that an option given with --file wins over the
// file's line.
int Profile(const ProfileOptions& o) {
  KavEmuProfile p{};
  if (o.defaults) {
    // The device is not read in this case, so an unavailable device shows up only when the profile
    // is set.
    KavEmu_DefaultProfile(&p);
  } else if (int rc = Check(KavEmu_GetProfile(&p), "profile")) {
    return rc;
  }
  int pacing = -1;  // as it is, unless the file sets it
  if (!o.file.empty()) {
    std::string text;
    if (std::string why = kavro::ReadFile(o.file, kavemu::kMaxProfileBytes, text); !why.empty())
      return kavro::ReportError(kExitFailed, "profile: " + kavro::CannotRead(o.file, why));
    std::string why;
    // The text changes only the local p and pacing, so a bad line ends the command with the device
    // untouched. Keys that the file leaves out keep what p already holds.
    if (!kavemu::ApplyProfileText(text, p, pacing, why))
      return kavro::ReportError(kExitFailed, "profile: " + (kavro::IsStandardStream(o.file) ? "stdin" : o.file) +
                                                 ": " + why);
  }
  // The option's count decides, not its value: an option that was not given still has an entry in
  // values, holding 0. With width = 800 in the file and 640 given as the option, p.width ends as
  // 640.
  for (const kavemu::ProfileField& f : kavemu::kProfileFields)
    if (o.command->get_option(kavemu::OptionName(f))->count() > 0) f.set(p, o.values.at(f.key));
  // Checked only now, on the merged result, because the limit on the image's bytes depends on both
  // sides: 16384 x 16384 has each side in range, but its 268435456 bytes exceed KAVEMU_MAX_IMAGE
  // (67108864). Without a file it counts as a usage error; once a file took part it is a failure.
  if (std::string problem = kavemu::SizeProblem(p.width, p.height); !problem.empty())
    return kavro::ReportError(o.file.empty() ? kExitUsage : kExitFailed, "profile: " + problem);
  // Runs even when no option was given; the profile just read is then set again unchanged.
  if (int rc = Check(KavEmu_SetProfile(&p), "profile")) return rc;
  // Comes after the profile, so a refused profile leaves the pacing alone. If this call fails
  // instead, the new profile stays in force.
  if (pacing >= 0)
    if (int rc = Check(KavEmu_SetPacing(pacing), "profile")) return rc;
  // Read back, so that what is printed is what the device holds and not what was asked for.
  if (int rc = Check(KavEmu_GetProfile(&p), "profile")) return rc;
  PrintProfile(p);
  return kExitOk;
}

// Declares every subcommand, parses once, then acts on the one that was chosen. The parser keeps
// references to the local variables and fills them during the parse, so they must live as long as
// app and mean nothing before ParseCommandLine has returned.
int Kavemu(int argc, char** argv) {
  CLI::App app{"Sets up and watches the emulated Kav4600u device shared by every process of this user.", "kavemu"};
  app.require_subcommand(1);
  app.footer("Numbers are decimal or 0x hex, in options and profile files alike. A file named - is stdin.\n" +
             kavro::ExitStatusHelp("the emulated device is not available or refused, or a file could not be "
                                   "used"));

  ProfileOptions profile;
  profile.command = app.add_subcommand(
      "profile", "Show the device profile, or change it: from the device's (or the default), then --file, then "
                 "the options given beside it");
  // Built from the same table that Profile() walks, so the option names and the keys of values
  // agree in both places.
  for (const kavemu::ProfileField& f : kavemu::kProfileFields)
    profile.command->add_option(kavemu::OptionName(f), profile.values[f.key], "New value")
        ->check(Number(f.min, f.limit));
  profile.command
      ->add_option("--file", profile.file,
                   "Apply a profile file (key = value lines; - for stdin), before the options given beside it")
      ->check(kavro::FileName("stdin"));
  profile.command->add_flag("--default", profile.defaults, "Start from the default profile");

  auto* key = app.add_subcommand("key", "Press or release the device's key");
  std::string keyState;
  key->add_option("state", keyState, "press or release")->required()->check(CLI::IsMember({"press", "release"}));

  auto* fault = app.add_subcommand("fault", "Inject faults, or clear them");
  fault->require_subcommand(1);
  auto* faultAdd = fault->add_subcommand("add", "Arm a fault");
  std::string target, action;
  // The defaults strike the first matching event of any command, once. With skip 2 and count 3,
  // events 1 and 2 pass and 3, 4 and 5 are struck.
  std::uint32_t command = 0, skip = 0, count = 1;
  std::map<std::string, int> targets;
  // This copy only gives the parser the allowed names; the target stays a string, and its code is
  // looked up in kFaultTargets when the fault is armed.
  for (const auto& [name, t] : kFaultTargets) targets[name] = t.target;
  faultAdd
      ->add_option("target", target,
                   "command (decline), ack, result, frame or image (drop, corrupt), write or status (fail), "
                   "frame-out (a USB device's stall only; stall also at command, ack, result, frame, image, "
                   "and babble at those but command)")
      ->required()
      ->check(CLI::IsMember(targets));
  // Here the action only has to be a known one. Whether it fits the target depends on both
  // arguments, so FaultProblem decides that after the parse.
  faultAdd->add_option("action", action, "decline, drop, corrupt, fail, or a USB device's stall or babble, as the target takes")
      ->required()
      ->check(CLI::IsMember(kFaultActions));
  // The upper bound is what makes the later cast to 16 bits lossless. 0 limits the fault to no
  // particular command.
  faultAdd->add_option("--command", command, "Only in exchanges of this command code")->check(Number(0, 0xFFFF));
  faultAdd->add_option("--skip", skip, "Let this many matching events pass first")->check(Number(0, 0xFFFFFFFFu));
  faultAdd->add_option("--count", count, "Strike this many")->check(Number(1, 0xFFFFFFFFu));
  auto* faultClear = fault->add_subcommand("clear", "Remove every armed fault");

  auto* unplug = app.add_subcommand("unplug", "Take the device away for a time, as pulling its cable does");
  std::uint32_t unplugMs = 0;
  // Starts at 1 because KavEmu_Unplug refuses 0, while the delay below accepts 0 as its off value.
  unplug->add_option("milliseconds", unplugMs)->required()->check(Number(1, 0xFFFFFFFFu));

  auto* delay = app.add_subcommand("delay", "Delay every reply (0 turns it off)");
  std::uint32_t delayMs = 0;
  delay->add_option("milliseconds", delayMs)->required()->check(Number(0, 0xFFFFFFFFu));

  auto* block = app.add_subcommand("block", "Hold image reads until released (each for at most 30 s)");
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

  // A value here is an exit status that ends the run before any of the actions below.
  if (const auto exit = kavro::ParseCommandLine(app, argc, argv)) return *exit;

  if (*profile.command) return Profile(profile);
  // The parser let through only press and release, so whatever is not press means release. The
  // on/off states below work the same way.
  if (*key) return Check(KavEmu_SetKey(keyState == "press"), "key");
  if (*faultAdd) {
    // A mismatched pair is reported here as a usage error that names the actions allowed; the
    // library would answer only KAVEMU_EINVAL.
    if (std::string problem = FaultProblem(target, action); !problem.empty())
      return kavro::ReportError(kExitUsage, problem);
    return Check(KavEmu_InjectFault(kFaultTargets.at(target).target, kFaultActions.at(action),
                                    static_cast<std::uint16_t>(command), skip, count),
                 "fault");
  }
  if (*faultClear) return Check(KavEmu_ClearFaults(), "fault");
  if (*unplug) return Check(KavEmu_Unplug(unplugMs), "unplug");
  if (*delay) return Check(KavEmu_SetReplyDelay(delayMs), "delay");
  if (*block) return Check(KavEmu_BlockImages(blockState == "on"), "block");
  if (*pacing) return Check(KavEmu_SetPacing(pacingState == "on"), "pacing");
  if (*stats) {
    KavEmuStats s{};
    if (int rc = Check(KavEmu_GetStats(&s), "stats")) return rc;
    PrintStats(s);
    // Zeroed only after the numbers were fetched and printed, so a failed read loses nothing. The
    // frame numbering carries on through a reset.
    return resetStats ? Check(KavEmu_ResetStats(), "stats") : kExitOk;
  }
  if (*controls) {
    KavEmuControls c{};
    if (int rc = Check(KavEmu_GetControls(&c), "controls")) return rc;
    std::printf("key: %u\nled: %u\nwatchdog: %u\npl_size: %u\niic:", c.key, c.led, c.watchdog, c.plSize);
    // Sixteen registers to a line: r = 0, 16, 32 and so on start a new indented line, the others
    // follow a space, which gives 16 lines of four-digit values.
    for (int r = 0; r < 256; ++r) std::printf("%s%04X", r % 16 ? " " : "\n  ", c.iic[r]);
    std::printf("\n");
    return kExitOk;
  }
  // Reached by elimination, with no test of its own. A new subcommand that gets past the parse
  // needs its branch above this line, or choosing it would power cycle the device.
  return Check(KavEmu_PowerCycle(), "power-cycle");
}

}  // namespace

int main(int argc, char** argv) {
  kavro::StartTool("kavemu");
  // The status that Kavemu returns reaches the process's exit through RunTool.
  return kavro::RunTool([argc, argv] { return Kavemu(argc, argv); });
}
