#include "usb_session.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "usb_device.h"
#include "usb_platform.h"

namespace kavusb {
namespace {

// How often a call looks whether another process has let go of the
// interface: first soon, since most holds are one short transfer, then less
// often, so that a long hold (an image read) costs little.
constexpr auto kFirstClaimPause = std::chrono::microseconds(200);
constexpr auto kLongestClaimPause = std::chrono::milliseconds(2);

// What kept a search from finding the device, most telling first.
enum class Miss { Layout, Access, Serial, OpenFailed, Absent };

struct Search {
  Miss miss = Miss::Absent;
  std::string where;   // the device that came closest: "1-4.2 (bus 1 device 4)"
  std::string detail;  // the layout problems, the node's access, the serial found
};

struct Session {
  std::mutex mutex;
  libusb_context* context = nullptr;
  bool started = false;
  bool usable = false;  // libusb runs and the configuration was read
  Config config{};
  std::string configFile;
  bool configFound = false;
  std::shared_ptr<OpenDevice> current;
  unsigned said = 0;  // the messages already written, one bit each
};

// Replaced, not reset, in the child of a fork: the parent's threads may
// have held its mutex or been inside libusb, and the child has none of them.
Session* g_session = new Session;

void ForgetInChild() { g_session = new Session; }

// Each kind of trouble is told once per process, and calls then fail as a
// missing device's do.
enum Message : unsigned { kNoLibusb = 1, kBadConfig = 2, kNotFound = 4, kNoAccess = 8, kWrongLayout = 16,
                          kOtherSerial = 32, kCannotOpen = 64, kCannotClaim = 128 };

void SayOnce(Session& s, unsigned message, const std::string& text) {
  if (s.said & message) return;
  s.said |= message;
  std::fprintf(stderr, "KavUSB20: %s\n", text.c_str());
  std::fflush(stderr);
}

std::string Wanted(const Config& c) {
  std::string text = "USB device " + IdText(c.vendorId, c.productId);
  if (!c.serial.empty()) text += " with serial number " + c.serial;
  if (!c.busPath.empty()) text += " at " + c.busPath;
  return text;
}

std::string Place(const DeviceInfo& d) {
  return d.busPath + " (bus " + std::to_string(d.bus) + " device " + std::to_string(d.address) + ")";
}

// Where the ids and layout came from.
std::string Source(const Session& s) {
  std::string text = s.configFound ? "configured in " + s.configFile
                                   : "the emulated device's defaults: " + s.configFile + " does not exist";
  if (s.configFile != platform::kDefaultConfigFile) text += std::string(", named by ") + platform::kConfigVariable;
  return "(" + text + ")";
}

void Tell(Session& s, const Search& search) {
  const std::string source = Source(s);
  const std::string more = "; kavro usb check says more";
  switch (search.miss) {
    case Miss::Layout:
      SayOnce(s, kWrongLayout, Wanted(s.config) + " at " + search.where + " does not have the layout " + source +
                                   ": " + search.detail + "; it is not used");
      break;
    case Miss::Access:
      SayOnce(s, kNoAccess, "no permission to open " + Wanted(s.config) + " at " + search.where + ", " +
                                search.detail + ": members of group " + platform::DeviceGroup() +
                                " may open it once its udev rule is installed (kavro usb setup, as root)" + more);
      break;
    case Miss::Serial:
      SayOnce(s, kOtherSerial, "no " + Wanted(s.config) + " " + source + "; the one at " + search.where +
                                   " has serial number '" + search.detail + "'" + more);
      break;
    case Miss::OpenFailed:
      SayOnce(s, kCannotOpen, "cannot open " + Wanted(s.config) + " at " + search.where + ": " + search.detail);
      break;
    case Miss::Absent:
      SayOnce(s, kNotFound, "no " + Wanted(s.config) + " is attached " + source + "; members of group " +
                                platform::DeviceGroup() + " may open the device" + more);
      break;
  }
}

void Start(Session& s) {
  s.started = true;
  const int rc = libusb_init(&s.context);
  if (rc != 0) {
    s.context = nullptr;
    SayOnce(s, kNoLibusb, std::string("libusb cannot start: ") + libusb_strerror(rc));
    return;
  }
  s.configFile = platform::ConfigFile();
  std::error_code error;
  s.configFound = std::filesystem::exists(s.configFile, error);
  std::string why;
  if (!LoadConfig(s.configFile, s.config, why)) {
    SayOnce(s, kBadConfig, why + "; no USB device is used until the file is mended");
    return;
  }
  s.usable = true;
}

// The better of two reasons: a device that came closer tells more.
void Keep(Search& best, Miss miss, std::string where, std::string detail) {
  if (static_cast<int>(miss) > static_cast<int>(best.miss)) return;
  best = Search{miss, std::move(where), std::move(detail)};
}

std::shared_ptr<OpenDevice> Find(Session& s) {
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(s.context, &list);
  Search search;
  std::shared_ptr<OpenDevice> found;
  for (ssize_t i = 0; i < count && !found; ++i) {
    libusb_device* device = list[i];
    const DeviceInfo info = Describe(device, nullptr);
    if (!MatchesIdsAndPlace(s.config, info)) continue;
    const std::vector<std::string> problems = LayoutProblems(s.config, info.interfaces);
    if (!problems.empty()) {
      std::string detail;
      for (const std::string& p : problems) detail += (detail.empty() ? "" : "; ") + p;
      Keep(search, Miss::Layout, Place(info), detail);
      continue;
    }
    libusb_device_handle* handle = nullptr;
    const int rc = libusb_open(device, &handle);
    if (rc == LIBUSB_ERROR_ACCESS) {
      Keep(search, Miss::Access, Place(info), platform::DeviceNodeText(info.bus, info.address));
      continue;
    }
    if (rc != 0) {
      Keep(search, Miss::OpenFailed, Place(info), libusb_strerror(rc));
      continue;
    }
    if (!s.config.serial.empty()) {
      libusb_device_descriptor descriptor{};
      libusb_get_device_descriptor(device, &descriptor);
      const std::string serial = SerialNumber(handle, descriptor);
      if (serial != s.config.serial) {
        libusb_close(handle);
        Keep(search, Miss::Serial, Place(info), serial);
        continue;
      }
    }
    found = std::make_shared<OpenDevice>(handle, s.config);
  }
  if (count >= 0) libusb_free_device_list(list, 1);
  if (!found) Tell(s, search);
  return found;
}

}  // namespace

OpenDevice::OpenDevice(libusb_device_handle* handle, const Config& config) : handle_(handle), config_(config) {}

OpenDevice::~OpenDevice() {
  // Closing releases a claim still held.
  libusb_close(handle_);
}

Claim OpenDevice::Enter(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (gone_) return Claim::Gone;
    if (claimed_) {
      ++inFlight_;
      return Claim::Held;
    }
    if (!claiming_) break;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && claiming_ && !claimed_)
      return Claim::TimedOut;
  }
  claiming_ = true;
  lock.unlock();
  const Claim outcome = ClaimInterface(deadline);
  lock.lock();
  claiming_ = false;
  if (outcome == Claim::Held) {
    claimed_ = true;
    ++inFlight_;
  } else if (outcome == Claim::Gone) {
    gone_ = true;
  }
  // The waiters share the claim, or one of them, whose time may last
  // longer, tries in its turn.
  changed_.notify_all();
  return outcome;
}

void OpenDevice::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--inFlight_ == 0 && claimed_) {
    libusb_release_interface(handle_, config_.interface);
    claimed_ = false;
  }
}

void OpenDevice::MarkGone() {
  std::lock_guard<std::mutex> lock(mutex_);
  gone_ = true;
  changed_.notify_all();
}

Claim OpenDevice::ClaimInterface(Clock::time_point deadline) {
  // A kernel driver bound to the interface would keep it claimed for
  // good: it is detached once, and not given the interface back after
  // each call, as libusb's automatic detaching would.
  if (!driverChecked_) {
    if (libusb_kernel_driver_active(handle_, config_.interface) == 1)
      libusb_detach_kernel_driver(handle_, config_.interface);
    driverChecked_ = true;
  }
  auto pause = std::chrono::duration_cast<Clock::duration>(kFirstClaimPause);
  for (;;) {
    const int rc = libusb_claim_interface(handle_, config_.interface);
    if (rc == 0) return Claim::Held;
    if (rc == LIBUSB_ERROR_NO_DEVICE) return Claim::Gone;
    if (rc != LIBUSB_ERROR_BUSY) {
      Session& s = *g_session;
      std::lock_guard<std::mutex> lock(s.mutex);
      SayOnce(s, kCannotClaim, "cannot claim interface " + std::to_string(config_.interface) + " of USB device " +
                                   IdText(config_.vendorId, config_.productId) + ": " + libusb_strerror(rc));
      return Claim::Failed;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Claim::TimedOut;
    std::this_thread::sleep_for(std::min(pause, deadline - now));
    pause = std::min<Clock::duration>(pause * 2, kLongestClaimPause);
  }
}

std::shared_ptr<OpenDevice> CurrentDevice() {
  static const bool registered = (platform::AtForkInChild(&ForgetInChild), true);
  (void)registered;
  Session& s = *g_session;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.current) return s.current;
  if (!s.started) Start(s);
  if (!s.usable) return nullptr;
  s.current = Find(s);
  return s.current;
}

void DeviceWentAway(const std::shared_ptr<OpenDevice>& device) {
  device->MarkGone();
  Session& s = *g_session;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.current == device) s.current.reset();
  // Its absence now is an unplugging, not a fault of the setup: the calls
  // fail until it is back, with nothing to tell (libusb may list it again
  // a moment after it is on the bus).
  s.said |= kNotFound;
}

namespace {

// At unload: the device closed and libusb's own threads ended, before the
// code they run goes away with the library.
struct Closer {
  ~Closer() {
    Session& s = *g_session;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.current.reset();
    if (s.context) libusb_exit(s.context);
    s.context = nullptr;
  }
} g_closer;

}  // namespace

}  // namespace kavusb
