// The operations of one family, as an application makes them, with what
// each returned: the program whose traces make the corpus. Replayed over a
// trace of itself it must print the same lines, and the replay must find
// every write equal to the recorded one.
//
//   kavtrace_corpus_driver info|blocks|controls|raw|image|declined|corrupt-frame|short-image
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kav4600u.h"

namespace {

// The emulator's images are made this small for the corpus (kavemu profile
// --width 64 --height 48), so that a trace keeps them whole or nearly.
constexpr int kImageBytes = 64 * 48;

// Bytes are joined by single spaces with none at either end, so {0x01, 0xa0} gives "01 a0" and a
// count of 0 gives an empty text.
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  // Room for the space, two digits and the terminating NUL.
  char pair[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : " %02x", bytes[i]);
    text += pair;
  }
  return text;
}

// One line: the call's name, what it returned, and what `out` then says of
// its out-values (looked at only after the call).
template <typename Out>
void Line(const char* call, std::int32_t rc, Out out) {
  // The text is made in here because C++ leaves the order of argument evaluation open: a finished
  // string passed beside rc could be built before the call had filled the buffers.
  const std::string text = out();
  // With an empty text the separating space goes too, so the line ends at the return code.
  std::printf("%s = %d%s%s\n", call, rc, text.empty() ? "" : " ", text.c_str());
}
void Line(const char* call, std::int32_t rc) {
  Line(call, rc, [] { return std::string(); });
}

void Info() {
  // A failing call does not end the run, here or in the other families. Its code is printed and
  // the next call is made, so failures are part of the compared output.
  Line("Kavro_InitKavro46(0)", Kavro_InitKavro46(0));
  // Zeroed so that bytes the call leaves unwritten print as 00. Leftover stack contents could
  // differ between the recording and the replay.
  std::uint8_t record[KAV_MODEL_INFO_SIZE] = {};
  std::uint8_t extra[16] = {};
  Line("Kavro_GetModelVersion(record, extra, 16)", Kavro_GetModelVersion(record, extra, sizeof extra),
       [&] { return Hex(record, sizeof record) + " | " + Hex(extra, sizeof extra); });
}

void Blocks() {
  Line("Kavro_InitKavro46(0)", Kavro_InitKavro46(0));
  std::uint8_t setup[11] = {};
  Line("Kavro_GetSetupInfo(11)", Kavro_GetSetupInfo(setup, sizeof setup), [&] { return Hex(setup, sizeof setup); });
  const std::uint8_t newSetup[11] = {1, 0, 0x40, 0, 0x20, 0, 4, 0, 0, 0, 7};
  Line("Kavro_PutSetupInfo(11)", Kavro_PutSetupInfo(newSetup, sizeof newSetup));
  // Reads the block again after the write, so the output shows what the device kept of newSetup.
  Line("Kavro_GetSetupInfo(11)", Kavro_GetSetupInfo(setup, sizeof setup), [&] { return Hex(setup, sizeof setup); });
  std::uint8_t product[32] = {};
  Line("Kavro_GetProductInfo(32)", Kavro_GetProductInfo(product, sizeof product),
       [&] { return Hex(product, sizeof product); });
  // Writes back exactly what product holds after the read above, so the bytes sent depend on the
  // bytes received.
  Line("Kavro_PutProductInfo(32)", Kavro_PutProductInfo(product, sizeof product));
  std::uint8_t user[16] = {};
  // Gives the distinct bytes a0 to af, so a shifted or shortened block is visible.
  for (std::size_t i = 0; i < sizeof user; ++i) user[i] = static_cast<std::uint8_t>(0xA0 + i);
  Line("Kavro_PutUserProductInfo(16)", Kavro_PutUserProductInfo(user, sizeof user));
  // Wipes the pattern just written. Otherwise a read that stored nothing would still print the
  // expected bytes.
  std::memset(user, 0, sizeof user);
  Line("Kavro_GetUserProductInfo(16)", Kavro_GetUserProductInfo(user, sizeof user),
       [&] { return Hex(user, sizeof user); });
}

void Controls() {
  Line("Kavro_InitKavro46(0)", Kavro_InitKavro46(0));
  std::uint32_t out = 0;
  // corpus_replay_test.cpp relies on this call: it looks for the parameter 5 in the recorded
  // command, changes it to 6 and expects this label in the output. Labels are typed by hand, so a
  // changed argument needs its label changed as well, and the family recorded again.
  Line("Kavro_SetWatchdog(5)", Kavro_SetWatchdog(5, &out), [&] { return std::to_string(out); });
  Line("Kavro_CheckKey", Kavro_CheckKey(&out), [&] { return std::to_string(out); });
  Line("Kavro_ControlLED_OnOff(1)", Kavro_ControlLED_OnOff(1, &out), [&] { return std::to_string(out); });
  const std::uint8_t iic[3] = {0x10, 0x12, 0x34};
  Line("Kavro_SetIICData(10 12 34)", Kavro_SetIICData(iic, sizeof iic));
  std::uint8_t value[2] = {};
  // Asks for 0x10, the first of the three bytes sent above.
  Line("Kavro_GetIICData(0x10)", Kavro_GetIICData(0x10, value), [&] { return Hex(value, sizeof value); });
  Line("Kavro_SetPLImageSize(1024)", Kavro_SetPLImageSize(1024));
  Line("Kavro_GetPLImageSize", Kavro_GetPLImageSize(&out), [&] { return std::to_string(out); });
  // Kept last, so no other call of this family runs on the state a reset leaves.
  Line("Kavro_ResetDevice", Kavro_ResetDevice());
}

void Raw() {
  // No initialisation: the raw operations work on a device the process
  // has not set up.
  std::uint16_t code = 0, value = 0;
  // Command and result are separate calls here, and the result has to be fetched before the next
  // command goes out.
  Line("Kavro_SendCommand(0x0204, 0, 0)", Kavro_SendCommand(0x0204, 0, 0));
  Line("Kavro_RecExeResult", Kavro_RecExeResult(&code, &value),
       [&] { return std::to_string(code) + " " + std::to_string(value); });
  // This form hands back code and value itself, so no Kavro_RecExeResult follows.
  Line("Kavro_FpSendCommand(0x0801, 0)", Kavro_FpSendCommand(0x0801, 0, &code, &value),
       [&] { return std::to_string(code) + " " + std::to_string(value); });
  std::uint8_t setup[11] = {1, 0, 0x64, 0, 0x10, 0, 8, 0, 0, 0, 0};
  // The third argument announces the data stage and equals the 11 bytes sent next.
  Line("Kavro_SendCommand(0x0502, 0, 11)", Kavro_SendCommand(0x0502, 0, 11));
  Line("Kavro_SendDataToDevice(11)", Kavro_SendDataToDevice(setup, sizeof setup));
  Line("Kavro_RecExeResult", Kavro_RecExeResult(&code, &value),
       [&] { return std::to_string(code) + " " + std::to_string(value); });
  Line("Kavro_SendCommand(0x0501, 0, 11)", Kavro_SendCommand(0x0501, 0, 11));
  Line("Kavro_RecDataFromDevice(11)", Kavro_RecDataFromDevice(setup, sizeof setup),
       [&] { return Hex(setup, sizeof setup); });
  // Sends the first four bytes of setup as the read above left them, so a replay must supply the
  // same read data for this write to match.
  Line("Kavro_FpSendDataToDevice(0x0702, 0, 4)", Kavro_FpSendDataToDevice(0x0702, 0, setup, 4, &code, &value),
       [&] { return std::to_string(code) + " " + std::to_string(value); });
  std::uint8_t product[8] = {};
  Line("Kavro_FpRecDataFromDevice(0x0601, 0, 8)",
       Kavro_FpRecDataFromDevice(0x0601, 0, product, sizeof product, &code, &value),
       [&] { return Hex(product, sizeof product) + " " + std::to_string(code) + " " + std::to_string(value); });
}

void Image() {
  Line("Kavro_InitKavro46(0)", Kavro_InitKavro46(0));
  std::vector<std::uint8_t> image(kImageBytes);
  // Only the first 16 of the 3072 bytes are printed. The 3072 in the labels is typed out and does
  // not follow kImageBytes.
  Line("Kavro_RecImageFromDevice(3072, 0)", Kavro_RecImageFromDevice(image.data(), kImageBytes, 0),
       [&] { return Hex(image.data(), 16); });
  Line("Kavro_RecImageFromDevice(3072, 1)", Kavro_RecImageFromDevice(image.data(), kImageBytes, 1),
       [&] { return Hex(image.data(), 16); });
  Line("Kavro_RecPLImageFromDevice(3072)", Kavro_RecPLImageFromDevice(image.data(), kImageBytes, 0),
       [&] { return Hex(image.data(), 16); });
}

// The faults: armed on the emulator (kavemu fault add) before the run.
void Declined() {
  Line("Kavro_InitKavro46(0)", Kavro_InitKavro46(0));
  // Starts at 7 rather than 0, so the printed line shows whether a declined call touched its
  // out-value.
  std::uint32_t out = 7;
  Line("Kavro_CheckKey", Kavro_CheckKey(&out), [&] { return std::to_string(out); });
}

// Makes the same first two calls as Blocks. Any difference in the output comes from the fault
// armed beforehand.
void CorruptFrame() {
  Line("Kavro_InitKavro46(0)", Kavro_InitKavro46(0));
  std::uint8_t setup[11] = {};
  Line("Kavro_GetSetupInfo(11)", Kavro_GetSetupInfo(setup, sizeof setup), [&] { return Hex(setup, sizeof setup); });
}

void ShortImage() {
  Line("Kavro_InitKavro46(0)", Kavro_InitKavro46(0));
  std::vector<std::uint8_t> image(kImageBytes);
  Line("Kavro_RecImageFromDevice(3072, 0)", Kavro_RecImageFromDevice(image.data(), kImageBytes, 0),
       [&] { return Hex(image.data(), 16); });
}

struct Family {
  const char* name;
  void (*run)();
};
// Each name is also the stem of the family's .txt and .pcap files and is listed in
// corpus_replay_test.cpp. The usage text below repeats the names by hand, so a new family has to
// be added there too.
constexpr Family kFamilies[] = {
    {"info", Info},   {"blocks", Blocks},     {"controls", Controls},          {"raw", Raw},
    {"image", Image}, {"declined", Declined}, {"corrupt-frame", CorruptFrame}, {"short-image", ShortImage}};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    for (const Family& f : kFamilies) {
      if (std::strcmp(argv[1], f.name) == 0) {
        f.run();
        // Success means that the family ran, not that its calls succeeded. Their codes are in the
        // output.
        return 0;
      }
    }
  }
  // Goes to stderr because stdout is what gets compared with the recording.
  std::fprintf(stderr, "usage: %s FAMILY (info, blocks, controls, raw, image, declined, corrupt-frame, short-image)\n",
               argv[0]);
  return 2;
}
