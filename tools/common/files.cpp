#include "files.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "binary_stream.h"

namespace kavro {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File Open(const std::string& path, const char* mode) { return File(std::fopen(path.c_str(), mode), &std::fclose); }

}  // namespace

std::string CannotWrite(const std::string& path, const std::string& why) { return "cannot write " + path + ": " + why; }

std::string CannotRead(const std::string& path, const std::string& why) { return "cannot read " + path + ": " + why; }

std::string ReadFile(const std::string& path, std::string& contents) {
  contents.clear();
  File file = Open(path, "rb");
  if (!file) return std::strerror(errno);
  char buffer[65536];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    contents.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return std::strerror(errno);
  return {};
}

std::string WriteFile(const std::string& path, const ContentWriter& write, Existing existing, bool* existed) {
  if (existed != nullptr) *existed = false;
  File file = Open(path, existing == Existing::Keep ? "wbx" : "wb");
  if (!file) {
    if (errno == EEXIST && existed != nullptr) *existed = true;
    return std::strerror(errno);
  }
  std::string why = write(file.get());
  if (why.empty() && std::fclose(file.release()) != 0) why = std::strerror(errno);
  return why;
}

std::string WriteOutput(const std::string& path, const ContentWriter& write) {
  if (!IsStandardStream(path)) return WriteFile(path, write);
  SetBinaryMode(stdout);
  std::string why = write(stdout);
  if (why.empty() && std::fflush(stdout) != 0) why = std::strerror(errno);
  return why;
}

std::string ProbeWritable(const std::string& path, bool exists) {
  File file = Open(path, "ab");
  if (!file) return std::strerror(errno);
  file.reset();
  if (!exists) std::remove(path.c_str());
  return {};
}

}  // namespace kavro
