// kavro's device controls: key, LED, watchdog, IIC, the PL image size and
// the reset. Each control answers with one number, the device's value: a
// state, or the value the device echoes.
#include <memory>
#include <string>
#include <vector>

#include "answer.h"
#include "command_line.h"
#include "command_table.h"
#include "device_lock.h"
#include "kav4600u.h"
#include "library.h"
#include "text.h"

namespace kavro {
namespace {

// A control that sends one value and answers with the device's.
using ValueCall = std::int32_t(KAV_CALL*)(std::int32_t, std::uint32_t*);

int SetValue(const char* name, ValueCall call, std::uint32_t value) {
  if (int rc = InitialiseLibrary()) return rc;
  std::uint32_t out = 0;
  const std::int32_t rc = call(static_cast<std::int32_t>(value), &out);
  if (rc != RC_SUCCESS) return ReportResult(name, rc);
  Answer().Value(name, out).Print();
  return kExitOk;
}

// A control that reads one value (what names it in a failure, field in the
// answer).
using ReadCall = std::int32_t(KAV_CALL*)(std::uint32_t*);

int GetValue(const char* what, const char* field, ReadCall call) {
  if (int rc = InitialiseLibrary()) return rc;
  std::uint32_t value = 0;
  const std::int32_t rc = call(&value);
  if (rc != RC_SUCCESS) return ReportResult(what, rc);
  Answer().Value(field, value).Print();
  return kExitOk;
}

int IicGet(std::uint32_t parameter) {
  if (int rc = InitialiseLibrary()) return rc;
  // Two bytes on a 16-bit bus, one otherwise; the second stays 0 then.
  std::uint8_t value[2] = {0, 0};
  const std::int32_t rc = Kavro_GetIICData(static_cast<std::int32_t>(parameter), value);
  if (rc != RC_SUCCESS) return ReportResult("iic get", rc);
  Answer()
      .JsonOnly("parameter", Hex16(parameter))
      .Value("value", LittleEndian16(value))
      .JsonOnly("bytes", FormatHex(value, sizeof value))
      .Print();
  return kExitOk;
}

int IicSet(const std::vector<std::string>& words) {
  std::vector<std::uint8_t> bytes;
  if (!HexArgument("iic set", words, bytes)) return kExitUsage;
  if (bytes.empty()) return ReportError(kExitUsage, "iic set: no bytes given");
  if (int rc = InitialiseLibrary()) return rc;
  const std::int32_t rc = Kavro_SetIICData(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return rc == RC_SUCCESS ? kExitOk : ReportResult("iic set", rc);
}

int PlSizeSet(std::uint32_t size) {
  if (int rc = InitialiseLibrary()) return rc;
  const std::int32_t rc = Kavro_SetPLImageSize(static_cast<std::int32_t>(size));
  return rc == RC_SUCCESS ? kExitOk : ReportResult("pl-size set", rc);
}

int Reset() {
  if (int rc = InitialiseLibrary()) return rc;
  // The reset takes no lock of its own; holding it keeps the reset out of
  // the middle of another process's exchange.
  DeviceLockHold hold;
  const std::int32_t rc = Kavro_ResetDevice();
  return rc == RC_SUCCESS ? kExitOk : ReportResult("reset", rc);
}

}  // namespace

void AddControlCommands(CommandTable& table) {
  CLI::App& app = table.App();
  table.Add(app, "key", "Print the key state", [] { return GetValue("key", "key", Kavro_CheckKey); });

  struct ValueControl {
    const char* name;
    const char* description;
    const char* valueHelp;
    ValueCall call;
  };
  static const ValueControl kValueControls[] = {
      {"led", "Set the LED; prints the device's answer", "LED value (0 off)", Kavro_ControlLED_OnOff},
      {"watchdog", "Set the watchdog; prints the device's answer", "Watchdog value", Kavro_SetWatchdog},
  };
  for (const ValueControl& control : kValueControls) {
    auto value = std::make_shared<std::uint32_t>(0);
    CLI::App* sub = table.Add(app, control.name, control.description,
                              [&control, value] { return SetValue(control.name, control.call, *value); });
    sub->add_option("value", *value, control.valueHelp)->required()->check(FieldValue());
  }

  CLI::App* iic = table.AddGroup(app, "iic", "Read or write on the device's IIC bus");
  auto parameter = std::make_shared<std::uint32_t>(0);
  CLI::App* iicGet = table.Add(*iic, "get", "Read one value (16-bit on devices of type 6, else 8-bit)",
                               [parameter] { return IicGet(*parameter); });
  iicGet->add_option("parameter", *parameter, "What to read (register)")->required()->check(FieldValue());
  auto bytes = std::make_shared<std::vector<std::string>>();
  CLI::App* iicSet = table.Add(*iic, "set", "Write bytes (for the emulator: register, then values)",
                               [bytes] { return IicSet(*bytes); });
  iicSet->add_option("bytes", *bytes, "Hex bytes")->required();

  CLI::App* plSize = table.AddGroup(app, "pl-size", "Read or set the PL image size");
  table.Add(*plSize, "get", "Print the PL image size",
            [] { return GetValue("pl-size get", "pl_size", Kavro_GetPLImageSize); });
  auto size = std::make_shared<std::uint32_t>(0);
  CLI::App* plSet = table.Add(*plSize, "set", "Set the PL image size", [size] { return PlSizeSet(*size); });
  plSet->add_option("size", *size, "Size")->required()->check(FieldValue());
}

void AddResetCommand(CommandTable& table) {
  table.Add(table.App(), "reset", "Reset the device (vendor request)", [] { return Reset(); });
}

}  // namespace kavro
