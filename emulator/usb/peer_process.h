// Which process is at the other end of the connection umockdev has just
// accepted for a device node: the process of a new client. umockdev does
// not tell; the connection is one of this process's sockets, bound to the
// node's socket path, with the peer's credentials on it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>

namespace kavemu::usb {

class PeerFinder {
 public:
  explicit PeerFinder(std::string socketPath) : path_(std::move(socketPath)) {}

  struct Peer {
    std::uint32_t process = 0;  // 0 when none was found
    ino_t socket = 0;           // the connection, to Forget() it by
  };
  // The peer of the one connection to the socket path not yet taken.
  Peer TakeNewest();
  // The connection ended: its socket may be reused.
  void Forget(ino_t socket) { taken_.erase(socket); }
  void Retarget(std::string socketPath) { path_ = std::move(socketPath); }

 private:
  std::string path_;
  std::set<ino_t> taken_;
};

}  // namespace kavemu::usb
