#include "usb_requests.h"

#include <algorithm>

#include "kavemu.h"
#include "kavusb20.h"
#include "usb_descriptors.h"
#include "usb_layout.h"

namespace kavemu::usb {
namespace {

// The device cannot know how long the host waits for an answer: it answers
// when it has one, and the host's own timeout decides whether anyone still
// waits for it. For the emulator, a negative timeout says just that.
constexpr std::int32_t kHostTimeoutUnknown = -1;

// Standard requests (bmRequestType, bRequest) a host may send endpoint 0.
constexpr std::uint8_t kStandardIn = 0x80;
constexpr std::uint8_t kGetStatus = 0, kGetDescriptor = 6, kGetConfiguration = 8;
constexpr std::uint8_t kDeviceDescriptorType = 1, kConfigurationDescriptorType = 2, kStringDescriptorType = 3;

std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

Answer In(std::vector<std::uint8_t> bytes, std::uint16_t asked) {
  if (bytes.empty()) return Answer{Answer::Kind::Stall, {}, 0};
  bytes.resize(std::min<std::size_t>(bytes.size(), asked));
  Answer a{Answer::Kind::Done, std::move(bytes), 0};
  a.count = static_cast<int>(a.bytes.size());
  return a;
}

Answer Descriptor(std::uint16_t value, std::uint16_t length) {
  switch (value >> 8) {
    case kDeviceDescriptorType:
      return In(DeviceDescriptor(), length);
    case kConfigurationDescriptorType:
      return In(ConfigurationDescriptor(), length);
    case kStringDescriptorType:
      return In(StringDescriptor(static_cast<std::uint8_t>(value)), length);
    default:
      return Answer{Answer::Kind::Stall, {}, 0};
  }
}

}  // namespace

int PipeOfEndpoint(std::uint8_t endpoint) {
  for (int pipe = 0; pipe < KAV_USB_PIPE_COUNT; ++pipe)
    if (KAV_USB_PIPE_ENDPOINTS[pipe] == endpoint) return pipe;
  return -1;
}

Answer BulkTransfer(std::uint8_t endpoint, const std::vector<std::uint8_t>& out, int length) {
  const int pipe = PipeOfEndpoint(endpoint);
  if (pipe < 0 || length <= 0) return Answer{Answer::Kind::Stall, {}, 0};
  Answer a;
  if (endpoint & 0x80) {
    a.bytes.resize(static_cast<std::size_t>(length));
    a.count = Ex_ReadData(pipe, a.bytes.data(), length, kHostTimeoutUnknown);
  } else {
    a.count = Ex_WriteData(pipe, out.data(), length, kHostTimeoutUnknown);
  }
  switch (KavEmu_LastUsbFault()) {
    case KAVEMU_STALL:
      return Answer{Answer::Kind::Stall, {}, 0};
    case KAVEMU_BABBLE:
      // The buffer filled, and more came: what is in it is not an answer.
      return Answer{Answer::Kind::Babble, std::vector<std::uint8_t>(static_cast<std::size_t>(length)), length};
    default:
      break;
  }
  // A device with nothing to send, or that does not take the data, NAKs
  // until the host gives up.
  if (a.count <= 0) return Answer{};
  a.bytes.resize(endpoint & 0x80 ? static_cast<std::size_t>(a.count) : 0);
  a.kind = Answer::Kind::Done;
  return a;
}

Answer ControlTransfer(const std::uint8_t setup[8], const std::vector<std::uint8_t>& out) {
  (void)out;
  const std::uint8_t type = setup[0], request = setup[1];
  const std::uint16_t value = Word(setup + 2), length = Word(setup + 6);
  if (type == KAV_USB_VENDOR_OUT_TYPE) {
    // A request the device does not know is stalled, as on real hardware.
    if ((Ex_Vender_ScanOrPrint(request, value) & 0xFFFF) != 0) return Answer{Answer::Kind::Stall, {}, 0};
    return Answer{Answer::Kind::Done, {}, 0};
  }
  if (type == KAV_USB_VENDOR_IN_TYPE && request == KAV_USB_STATUS_REQUEST && length >= KAV_USB_STATUS_LENGTH) {
    std::uint8_t status = 0;
    if (Ex_Vender_Read(&status) != 0) return Answer{Answer::Kind::Stall, {}, 0};
    return In({status}, length);
  }
  if (type == kStandardIn && request == kGetDescriptor) return Descriptor(value, length);
  if (type == kStandardIn && request == kGetStatus) return In({0, 0}, length);
  if (type == kStandardIn && request == kGetConfiguration) return In({1}, length);
  return Answer{Answer::Kind::Stall, {}, 0};
}

}  // namespace kavemu::usb
