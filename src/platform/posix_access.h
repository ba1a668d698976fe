// Who may use the device's machine-wide objects on POSIX systems.
//
// As with device files, the users of the device are the members of one
// group, fixed when the library is built (KAV_DEVICE_GROUP, by default
// plugdev, the group Debian gives its users of removable and USB devices).
// The shared block and the locks are owned by whoever made them, belong to
// that group and have mode 0660, set explicitly after creation; so a member
// works with any other member's objects and nobody else can open them.
//
// At the edges:
// - the group does not exist on the machine: the objects keep the group of
//   the process that makes them (its effective group), mode 0660, so that
//   the device still works for that user; other users are refused, and
//   told that the group is missing;
// - the process's user is not a member (and not root): it makes nothing,
//   since it could not give the objects to the group, and is refused;
//   objects that exist already it cannot open anyway;
// - root may give objects to any group: it is treated as a member, and
//   opens every object, but uses only objects shared as above. Objects
//   shared otherwise (left by an older version with mode 0666, or put there
//   by someone else) are put right by their owner's processes and refused
//   by everyone else's, root's included.
#pragma once

#include <sys/stat.h>

#include <string>

namespace kav::posix {

// Whether this process may make objects for the device group: root, a
// member, or anyone when the group does not exist.
bool MayMakeObjects();

// Gives a new or unfinished object of ours to the device group, mode 0660.
bool ShareObject(int fd);

// Whether an object is shared as the library shares them.
bool SharedAsItShouldBe(const struct stat& status);

// Whether the object exists and is still private to the process of another
// user that created it (owned by that user, mode 0600): being made, and
// not to be opened here until its creator shares it.
bool PrivateToAnotherUser(const char* object);

// What the refusals say: the object, its owner, group and mode where they
// can be had, and the fix.
std::string NotAMemberRefusal(const char* object);
std::string NoAccessRefusal(const char* object);
std::string WronglySharedRefusal(const char* object, const struct stat& status);

}  // namespace kav::posix
