/*
 * Decides which processes may create and open the emulator's shared objects, hands new ones to the
 * device group, and words the refusals when that fails. The permission checks and the two
 * hand-over functions all rest on one cached look-up of the group, so they agree for the life of
 * the process. A maker is expected to pass MayMakeObjects before creating and to call ShareObject
 * afterwards. The refusal texts reuse the same predicates to choose the explanation that fits an
 * object's owner, mode and size.
 */
#include "os_posix_group.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#ifndef KAV_DEVICE_GROUP
#error "KAV_DEVICE_GROUP names the group of the device's users (a build option)"
#endif

namespace kavemu::os::group {
namespace {

constexpr mode_t kSharedMode = 0660;
constexpr mode_t kPrivateMode = 0600;

// Runs a reentrant passwd or group look-up with a buffer that grows until
// the entry fits. The entry's strings live in `buffer`.
template <class Entry, class Call>
bool Find(Call call, Entry& entry, std::vector<char>& buffer) {
  // Doubles from 1024 bytes up to 1 MiB while the call reports ERANGE; at that ceiling ERANGE is
  // returned as a failure, so the loop ends. A return code of 0 with a null result means no such
  // entry, which also gives false.
  for (buffer.resize(1024);; buffer.resize(buffer.size() * 2)) {
    Entry* found = nullptr;
    const int rc = call(&entry, buffer.data(), buffer.size(), &found);
    if (rc != ERANGE || buffer.size() >= (1u << 20)) return rc == 0 && found != nullptr;
  }
}

struct DeviceGroup {
  bool exists = false;
  gid_t id = 0;
};

// Looked up once per process.
const DeviceGroup& TheGroup() {
  // A function-local static is initialised once even when several threads arrive together. The id
  // is a plain value, so it outlives the buffer that holds the entry's strings.
  static const DeviceGroup group = [] {
    DeviceGroup g;
    struct group entry {};
    std::vector<char> buffer;
    g.exists = Find([](struct group* e, char* b, std::size_t n,
                       struct group** r) { return getgrnam_r(KAV_DEVICE_GROUP, e, b, n, r); },
                    entry, buffer);
    if (g.exists) g.id = entry.gr_gid;
    return g;
  }();
  return group;
}

bool InGroup(gid_t id) {
  // The effective group is tested separately because POSIX does not promise that getgroups lists
  // it.
  if (getegid() == id) return true;
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
  // A size of 0 would ask for the count again instead of filling the list, hence the test for
  // empty. If the call fails, count is -1 and the answer is false.
  const int count = groups.empty() ? 0 : getgroups(static_cast<int>(groups.size()), groups.data());
  return count > 0 && std::find(groups.begin(), groups.begin() + count, id) != groups.begin() + count;
}

std::string UserName(uid_t id) {
  struct passwd entry {};
  std::vector<char> buffer;
  // The name points into buffer, so it is copied into the returned string before buffer goes. An
  // id without an entry still gives readable text, such as "uid 1234".
  if (Find([id](struct passwd* e, char* b, std::size_t n, struct passwd** r) { return getpwuid_r(id, e, b, n, r); },
           entry, buffer))
    return entry.pw_name;
  return "uid " + std::to_string(id);
}

std::string GroupName(gid_t id) {
  struct group entry {};
  std::vector<char> buffer;
  if (Find([id](struct group* e, char* b, std::size_t n, struct group** r) { return getgrgid_r(id, e, b, n, r); },
           entry, buffer))
    return entry.gr_name;
  return "gid " + std::to_string(id);
}

std::string File(const std::string& object) { return kObjectDirectory + object; }

// "/kavemu-device (owner ..., group ..., mode 0660)".
std::string Described(const std::string& object, const struct stat& status) {
  char mode[8];
  // The mask drops the file type bits, so a st_mode of 0100660 prints as 0660. Four octal digits
  // are the most it leaves, which fit the array.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return object + " (owner " + UserName(status.st_uid) + ", group " + GroupName(status.st_gid) + ", mode " + mode +
         ")";
}

std::string HowToJoin() {
  const std::string user = UserName(geteuid());
  const std::string group = KAV_DEVICE_GROUP;
  const std::string join = "usermod -aG " + group + " " + user;
  if (!TheGroup().exists) {
    return "group " + group + ", whose members share the device, does not exist on this machine: create it (groupadd " +
           group + "), add the device's users to it (" + join + ") and let them log in again";
  }
  return "only members of group " + group + " may use the device: add " + user + " to it (" + join +
         ") and log in again";
}

std::string HowToRemove(const std::string& object) {
  return "once no process has the emulator loaded, its owner or root can remove it (rm " + File(object) + ")";
}

}  // namespace

bool MayMakeObjects() {
  const DeviceGroup& group = TheGroup();
  // Effective ids are used because they decide who owns a new object and what the process may do
  // to it.
  return !group.exists || geteuid() == 0 || InGroup(group.id);
}

bool ShareObject(int fd) {
  const DeviceGroup& group = TheGroup();
  // An owner of -1 leaves the owner as it is. The group is changed before the mode is opened up;
  // in the other order the maker's own group would briefly have access.
  if (group.exists && fchown(fd, static_cast<uid_t>(-1), group.id) != 0) return false;
  return fchmod(fd, kSharedMode) == 0;
}

bool SharedAsItShouldBe(const struct stat& status) {
  const DeviceGroup& group = TheGroup();
  // All twelve permission bits must match, so 0666 or an added set-id bit is refused as well as
  // 0600.
  return (status.st_mode & 07777) == kSharedMode && (!group.exists || status.st_gid == group.id);
}

bool BeingMadeByAnother(const struct stat& status) {
  return status.st_uid != geteuid() && (status.st_mode & 07777) == kPrivateMode && status.st_size == 0;
}

std::string NotAMemberRefusal(const std::string& object) {
  return "the shared memory object " + object + " does not exist, and user " + UserName(geteuid()) +
         " may not make it for group " + KAV_DEVICE_GROUP + ": " + HowToJoin();
}

std::string NoAccessRefusal(const std::string& object) {
  struct stat status {};
  const std::string user = UserName(geteuid());
  // stat needs no read permission on the object itself, so its details can be had even when
  // opening it was refused.
  if (stat(File(object).c_str(), &status) != 0) {
    return "the shared memory object " + object + " cannot be opened by user " + user + ": " + HowToJoin();
  }
  const std::string text =
      "the shared memory object " + Described(object, status) + " cannot be opened by user " + user + ": ";
  // The order picks the cause: correctly shared means the user lacks membership, private and empty
  // means an unfinished hand-over, and the rest, such as mode 0644, is a wrongly shared object.
  if (SharedAsItShouldBe(status)) return text + HowToJoin();
  if (BeingMadeByAnother(status)) {
    // KAV_DEVICE_GROUP has to be a string literal, since it is joined here to the literals beside
    // it.
    return text + "its maker has not handed it to group " KAV_DEVICE_GROUP
                  " (it may have died making it): the next process of its owner that uses the emulator does so, "
                  "or " + HowToRemove(object);
  }
  return text + "it is not shared with group " KAV_DEVICE_GROUP ", mode 0660; " + HowToRemove(object);
}

std::string WronglySharedRefusal(const std::string& object, const struct stat& status) {
  const std::string text =
      "the shared memory object " + Described(object, status) + " is not shared with group " KAV_DEVICE_GROUP
      ", mode 0660";
  // An owner could normally repair the object, so the advice is about membership; anyone else is
  // told how to have it removed.
  if (status.st_uid == geteuid()) return text + ", and this process cannot make it so: " + HowToJoin();
  return text + "; " + HowToRemove(object);
}

}  // namespace kavemu::os::group
