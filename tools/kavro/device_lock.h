// Holds the library's machine-wide device lock, through the handle the
// library hands out, around exchanges the library runs without it (raw
// commands, the reset), so that they cannot fall into another process's
// exchange. One implementation per system.
#pragma once

namespace kavro {

class DeviceLockHold {
 public:
  DeviceLockHold();
  ~DeviceLockHold();
  DeviceLockHold(const DeviceLockHold&) = delete;
  DeviceLockHold& operator=(const DeviceLockHold&) = delete;

  // False when the library has no lock (it was refused at load).
  bool held() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

}  // namespace kavro
