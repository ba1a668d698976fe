// Who may use the emulated device on POSIX systems: the members of the
// device group, as with the real device and the host library's own objects.
// The group is fixed when the emulator is built (KAV_DEVICE_GROUP, the same
// option as the library's).
//
// The emulator's shared objects (the device, the cards) are owned by
// whoever made them, belong to the device group and have mode 0660, set
// with fchown and fchmod after creation whatever the umask; so every member
// works with any other member's objects and nobody else can open them. A
// new object is created private (0600) and handed to the group at once; an
// object still private to another user and still empty is one being made,
// which is waited for a moment rather than refused.
//
// At the edges:
// - the group does not exist on the machine: objects keep their maker's
//   group, mode 0660, so that the device works for that user alone, and
//   other users are told that the group is missing;
// - a user who is not a member (and not root) makes nothing, since it
//   could not give the objects to the group, and cannot open them;
// - root counts as a member, but uses only objects shared as above.
#pragma once

#include <sys/stat.h>

#include <string>

namespace kavemu::os::group {

// Where the system keeps shared memory objects as files.
inline constexpr const char* kObjectDirectory = "/dev/shm";

// Whether this process may make objects for the device group: root, a
// member, or anyone when the group does not exist.
bool MayMakeObjects();

// Gives an object of ours to the device group, mode 0660.
bool ShareObject(int fd);

// Whether an object is shared as it should be: the device group's (where the
// group exists), mode 0660.
bool SharedAsItShouldBe(const struct stat& status);

// Whether an object is another user's that is still being made: private to
// its owner and still empty.
bool BeingMadeByAnother(const struct stat& status);

// What a refusal says about `object` (its name as given to shm_open): the
// object, its owner, group and mode where they can be had, and the fix.
std::string NotAMemberRefusal(const std::string& object);
std::string NoAccessRefusal(const std::string& object);
std::string WronglySharedRefusal(const std::string& object, const struct stat& status);

}  // namespace kavemu::os::group
