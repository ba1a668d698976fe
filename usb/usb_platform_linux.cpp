// Linux side of the USB transport: usbfs nodes under /dev/bus/usb, the
// configuration in /etc, groups from the user database.
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "usb_platform.h"

#ifndef KAV_DEVICE_GROUP
#error "KAV_DEVICE_GROUP names the group of the device's users (a build option)"
#endif

namespace kavusb::platform {
namespace {

// Both numbers are at most 255, so three digits each are enough and the path takes 20 characters
// of the 32.
std::string NodePath(std::uint8_t bus, std::uint8_t address) {
  char path[32];
  std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", bus, address);
  return path;
}

// The found entry's strings lie in `buffer`, so the name is copied into the returned string before
// the buffer goes. A group without a name gives its number, as "gid 46".
std::string GroupName(gid_t gid) {
  std::vector<char> buffer(4096);
  struct group entry {};
  struct group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->gr_name;
  return "gid " + std::to_string(gid);
}

std::string OwnerName(uid_t uid) {
  std::vector<char> buffer(4096);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  return "uid " + std::to_string(uid);
}

}  // namespace

std::string ConfigFile() {
  // A variable that is set but empty counts as unset.
  const char* named = std::getenv(kConfigVariable);
  return named && *named ? named : kDefaultConfigFile;
}

const char* DeviceGroup() { return KAV_DEVICE_GROUP; }

std::string DeviceNodeText(std::uint8_t bus, std::uint8_t address) {
  const std::string path = NodePath(bus, address);
  struct stat st {};
  // A node that cannot be examined, such as one just unplugged, gives the bare path.
  if (stat(path.c_str(), &st) != 0) return path;
  char mode[8];
  // The mask drops the file type bits: a character device's 020660 prints as 0660.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return path + " (owner " + OwnerName(st.st_uid) + ", group " + GroupName(st.st_gid) + ", mode " + mode + ")";
}

bool MayOpenDeviceNode(std::uint8_t bus, std::uint8_t address) {
  return access(NodePath(bus, address).c_str(), R_OK | W_OK) == 0;
}

bool InDeviceGroup() {
  if (geteuid() == 0) return true;
  std::vector<char> buffer(4096);
  struct group entry {};
  struct group* found = nullptr;
  if (getgrnam_r(KAV_DEVICE_GROUP, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  // getgroups need not include the effective group, so that is compared separately. Both belong to
  // the process, so a user just added to the group is found here only after logging in again.
  if (getegid() == found->gr_gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, found->gr_gid) != groups.begin() + got;
}

std::string UserName() { return OwnerName(geteuid()); }

bool Administrator() { return geteuid() == 0; }

// Handlers cannot be taken back and add up, so a caller registers once, as CurrentDevice does
// through its static.
void AtForkInChild(void (*forget)()) { pthread_atfork(nullptr, nullptr, forget); }

}  // namespace kavusb::platform
