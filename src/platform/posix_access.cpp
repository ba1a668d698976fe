/*
 * Decides whether this process may make, share or use the machine-wide shared-memory objects, and
 * words the refusal when it may not. The permission tests, the sharing step and the advice in the
 * refusals rest on one cached look-up of the device group, so they agree for the life of the
 * process. Existing objects are judged by owner, group and mode from a struct stat. The refusal
 * functions only build text, turning ids into names where the system knows them.
 */
#include "platform/posix_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/posix_shared_layout.h"

#ifndef KAV_DEVICE_GROUP
#error "KAV_DEVICE_GROUP names the group of the device's users (a build option)"
#endif

namespace kav::posix {
namespace {

// A buffer for the reentrant passwd and group look-ups, grown until the
// entry fits.
template <class Entry, class Lookup>
bool LookUp(Lookup lookup, Entry& entry, std::vector<char>& buffer) {
  buffer.resize(1024);
  for (;;) {
    Entry* found = nullptr;
    const int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small. It doubles from 1024 up to 1048576 bytes; ERANGE at
    // that size falls through to failure, so the loop ends.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A missing entry gives rc 0 with a null result, so both are tested. On success the entry's
    // strings point into buffer, which must outlive their use.
    return rc == 0 && found != nullptr;
  }
}

// The flag is separate because 0 is a valid group id; id means something only when exists is true.
struct DeviceGroup {
  bool exists = false;
  gid_t id = 0;
};

// Looked up once: the group database does not change under a running
// process in any way the library could act on.
const DeviceGroup& TheGroup() {
  // A failed look-up is cached too, so a group created later is seen only by processes started
  // after that.
  static const DeviceGroup group = [] {
    DeviceGroup g;
    struct group entry {};
    std::vector<char> buffer;
    if (LookUp([](struct group* e, char* b, std::size_t n, struct group** r) {
          return getgrnam_r(KAV_DEVICE_GROUP, e, b, n, r);
        }, entry, buffer)) {
      g.exists = true;
      g.id = entry.gr_gid;
    }
    return g;
  }();
  return group;
}

bool InGroup(gid_t group) {
  // POSIX does not promise that getgroups lists the effective group, so it is tested on its own.
  if (getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  // Only the first got entries are filled in. If the list outgrew the buffer between the two
  // calls, got is -1 and the answer is no.
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

std::string UserName(uid_t user) {
  struct passwd entry {};
  std::vector<char> buffer;
  if (LookUp([user](struct passwd* e, char* b, std::size_t n, struct passwd** r) {
        return getpwuid_r(user, e, b, n, r);
      }, entry, buffer)) {
    return entry.pw_name;
  }
  return "uid " + std::to_string(user);
}

std::string GroupName(gid_t group) {
  struct group entry {};
  std::vector<char> buffer;
  if (LookUp([group](struct group* e, char* b, std::size_t n, struct group** r) {
        return getgrgid_r(group, e, b, n, r);
      }, entry, buffer)) {
    return entry.gr_name;
  }
  return "gid " + std::to_string(group);
}

// The mask drops the file type but keeps the set-id and sticky bits: 0100660 becomes "0660".
std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string Describe(const struct stat& status) {
  return "owner " + UserName(status.st_uid) + ", group " + GroupName(status.st_gid) + ", mode " +
         Mode(status.st_mode);
}

// The object name brings its own leading slash: "/kav4600u_shared" gives
// "/dev/shm/kav4600u_shared".
std::string ObjectFile(const char* object) { return std::string(kObjectDirectory) + object; }

// How a user comes to be allowed to use the device.
std::string HowToJoin() {
  const std::string user = UserName(geteuid());
  const std::string group = KAV_DEVICE_GROUP;
  if (!TheGroup().exists) {
    return "group " + group + ", whose members the library shares the device with, does not exist on "
           "this machine: create it (groupadd " + group + "), add the device's users to it (usermod -aG " +
           group + " " + user + ") and let them log in again";
  }
  return "only members of group " + group + " may use the device: add " + user + " to it (usermod -aG " +
         group + " " + user + ") and log in again";
}

}  // namespace

bool MayMakeObjects() {
  const DeviceGroup& group = TheGroup();
  return !group.exists || geteuid() == 0 || InGroup(group.id);
}

bool ShareObject(int fd) {
  const DeviceGroup& group = TheGroup();
  // The uid -1 leaves the owner unchanged. The group is set before the mode, so a failed fchown
  // never opens a private object to the wrong group.
  if (group.exists && fchown(fd, static_cast<uid_t>(-1), group.id) != 0) return false;
  return fchmod(fd, kObjectMode) == 0;
}

bool SharedAsItShouldBe(const struct stat& status) {
  // The match is exact: 0666 fails for being too open, and 0600 for not being shared yet.
  if ((status.st_mode & 07777) != kObjectMode) return false;
  // Without the group, the objects keep their maker's group; a process that
  // could open one read-write is its owner, in its group, or root.
  const DeviceGroup& group = TheGroup();
  return !group.exists || status.st_gid == group.id;
}

bool PrivateToAnotherUser(const char* object) {
  struct stat status {};
  // lstat looks at a symbolic link itself, which S_ISREG then rejects.
  return lstat(ObjectFile(object).c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         status.st_uid != geteuid() && (status.st_mode & 07777) == kPrivateObjectMode;
}

std::string NotAMemberRefusal(const char* object) {
  return "the shared memory object " + std::string(object) + " does not exist, and user " +
         UserName(geteuid()) + " may not make it for group " + KAV_DEVICE_GROUP + ": " + HowToJoin();
}

std::string NoAccessRefusal(const char* object) {
  struct stat status {};
  if (stat(ObjectFile(object).c_str(), &status) != 0) {
    return "the shared memory object " + std::string(object) + " cannot be opened by user " +
           UserName(geteuid()) + ": " + HowToJoin();
  }
  std::string text = "the shared memory object " + std::string(object) + " (" + Describe(status) +
                     ") cannot be opened by user " + UserName(geteuid()) + ": ";
  // With sharing in order, what the user lacks is membership; otherwise the object itself is the
  // obstacle.
  if (SharedAsItShouldBe(status)) return text + HowToJoin();
  // KAV_DEVICE_GROUP is joined to its neighbours here, so it must be a string literal. The mode in
  // the text is written out separately from kObjectMode and has to change with it.
  return text + "it is not shared as the library shares it (group " KAV_DEVICE_GROUP ", mode 0660); once no "
         "application has the library loaded, its owner or root can remove it (rm " + ObjectFile(object) + ")";
}

std::string WronglySharedRefusal(const char* object, const struct stat& status) {
  std::string text = "the shared memory object " + std::string(object) + " (" + Describe(status) +
                     ") is not shared as the library shares it (group " KAV_DEVICE_GROUP ", mode 0660)";
  if (status.st_uid == geteuid()) return text + ", and this process cannot make it so: " + HowToJoin();
  return text + ": once no application has the library loaded, its owner or root can remove it (rm " +
         ObjectFile(object) + ")";
}

}  // namespace kav::posix
