/*
 * Scans this process's own open descriptors for the accepted connection behind a new client, and
 * reads the client's process id from that socket. A candidate must be a socket bound to the node's
 * path, must not be listening, and must not have been reported before. Reported sockets are
 * remembered by inode number, so successive calls tell several clients of one path apart.
 */
#include "peer_process.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace kavemu::usb {
namespace {

// The path a Unix socket of this process is bound to, or "".
std::string BoundPath(int fd) {
  sockaddr_un address{};
  socklen_t length = sizeof address;
  // An unnamed socket reports a length that covers the family alone; rejecting it here keeps the
  // subtraction below above zero.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sun_family != AF_UNIX ||
      length <= offsetof(sockaddr_un, sun_path))
    return {};
  return std::string(address.sun_path, strnlen(address.sun_path, length - offsetof(sockaddr_un, sun_path)));
}

}  // namespace

PeerFinder::Peer PeerFinder::TakeNewest() {
  Peer found;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return found;
  while (dirent* entry = readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // "." and ".." are not numbers, and the scan's own directory descriptor is no candidate.
    if (*end != '\0' || fd == dirfd(fds)) continue;
    struct stat status {};
    if (fstat(static_cast<int>(fd), &status) != 0 || !S_ISSOCK(status.st_mode) || taken_.count(status.st_ino))
      continue;
    if (BoundPath(static_cast<int>(fd)) != path_) continue;
    // The listening socket has the path too; its credentials are this
    // process's own.
    int listening = 0;
    socklen_t length = sizeof listening;
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening) continue;
    ucred credentials{};
    length = sizeof credentials;
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0)
      continue;
    found = Peer{static_cast<std::uint32_t>(credentials.pid), status.st_ino};
  }
  closedir(fds);
  if (found.process) taken_.insert(found.socket);
  return found;
}

}  // namespace kavemu::usb
