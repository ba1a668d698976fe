#include "files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "files_system.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using files_system::Kind;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

constexpr char kIsDirectory[] = "it is a directory";
constexpr char kNotReadable[] = "not a regular file, a pipe or a character device";
// More links than this in a row are a loop; the system refuses what
// follows, with its own reason.
constexpr int kMostLinks = 40;

std::string Errno() { return std::strerror(errno); }

// stdin stays open when its reading is done.
int LeaveOpen(std::FILE*) { return 0; }

// Where a write to path lands: the name itself, or the file at the end of its
// links (relative links are relative to their own directory).
fs::path FollowLinks(const std::string& path) {
  fs::path at(path);
  for (int i = 0; i < kMostLinks; ++i) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) break;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) break;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return at;
}

// The directory a new file beside `file` goes into ("." for a bare name).
fs::path DirectoryOf(const fs::path& file) {
  const fs::path parent = file.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Why a new file cannot be made beside `file`, in the words of the path
// rather than the system's bare "No such file or directory".
std::string WhyNoNewFile(const fs::path& file, int error) {
  if (error == ENOENT || error == ENOTDIR) {
    std::error_code ec;
    const fs::path parent = DirectoryOf(file);
    if (!fs::is_directory(parent, ec))
      return (fs::exists(parent, ec) ? "not a directory: " : "no such directory: ") + parent.string();
  }
  return std::strerror(error);
}

// The status of the file at the end of the links, or why it cannot be had;
// a file that is not there is no error.
std::string StatusOf(const fs::path& target, fs::file_status& status) {
  std::error_code ec;
  status = fs::status(target, ec);
  if (ec && status.type() != fs::file_type::not_found) {
    if (ec.value() == ENOTDIR || ec.value() == ENOENT) return WhyNoNewFile(target, ec.value());
    return ec.message();
  }
  return {};
}

bool IsStreamType(fs::file_type type) {
  return type == fs::file_type::character || type == fs::file_type::fifo || type == fs::file_type::socket;
}

// A name for the new file beside `target` that becomes it: hidden, and
// unlike any other writer's.
fs::path TemporaryBeside(const fs::path& target) {
  static std::mt19937_64 random{std::random_device{}()};
  static const char kDigits[] = "0123456789abcdef";
  std::string tag;
  for (std::uint64_t bits = random(), i = 0; i < 8; ++i, bits >>= 4) tag += kDigits[bits & 15];
  // Room for the tag within the longest name most systems take.
  const std::string name = target.filename().string().substr(0, 200);
  return DirectoryOf(target) / ("." + name + "." + tag + ".tmp");
}

// Writes all of bytes; an empty run writes nothing (fwrite must not be
// handed the null pointer an empty view may carry).
bool WriteAll(std::FILE* file, std::string_view bytes) {
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// A stream is written to as it is.
std::string WriteStream(const fs::path& target, std::string_view bytes) {
  File file(std::fopen(target.string().c_str(), "wb"), &std::fclose);
  if (!file) return Errno();
  if (!WriteAll(file.get(), bytes) || std::fflush(file.get()) != 0)
    return Errno();
  if (std::fclose(file.release()) != 0) return Errno();
  return {};
}

// The bytes into a new file beside target; its name on success, else empty
// with why set, and nothing left behind.
fs::path WriteTemporary(const fs::path& target, std::string_view bytes, std::string& why) {
  fs::path temporary;
  File file(nullptr, &std::fclose);
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    temporary = TemporaryBeside(target);
    file.reset(files_system::CreateNew(temporary.string()));
    if (!file && errno != EEXIST) {
      why = WhyNoNewFile(target, errno);
      return {};
    }
  }
  if (!file) {
    why = std::strerror(EEXIST);
    return {};
  }
  if (!WriteAll(file.get(), bytes))
    why = Errno();
  else
    why = files_system::Sync(file.get());
  if (std::fclose(file.release()) != 0 && why.empty()) why = Errno();
  if (why.empty()) return temporary;
  std::error_code ec;
  fs::remove(temporary, ec);
  return {};
}

}  // namespace

std::string CannotWrite(const std::string& path, const std::string& why) {
  return "cannot write " + (IsStandardStream(path) ? std::string("stdout") : path) + ": " + why;
}

std::string CannotRead(const std::string& path, const std::string& why) {
  return "cannot read " + (IsStandardStream(path) ? std::string("stdin") : path) + ": " + why;
}

std::string ReadFile(const std::string& path, std::size_t limit, std::string& contents) {
  contents.clear();
  const bool standard = IsStandardStream(path);
  File file(standard ? files_system::BinaryStdin() : std::fopen(path.c_str(), "rb"),
            standard ? &LeaveOpen : &std::fclose);
  if (!file) return Errno();
  Kind kind = Kind::Regular;
  if (!files_system::KindOf(file.get(), kind)) return Errno();
  if (kind == Kind::Directory) return kIsDirectory;
  if (kind == Kind::Other) return kNotReadable;
  // One byte past the limit tells a file that is too large from one that is
  // just large enough.
  char buffer[65536];
  while (contents.size() <= limit) {
    const std::size_t want = std::min(sizeof buffer, limit + 1 - contents.size());
    const std::size_t n = std::fread(buffer, 1, want, file.get());
    contents.append(buffer, n);
    if (n < want) break;
  }
  if (std::ferror(file.get())) return Errno();
  if (contents.size() > limit) {
    contents.clear();
    return "more than " + std::to_string(limit) + " bytes, the most this file may be";
  }
  return {};
}

bool IsStream(const std::string& path) {
  if (IsStandardStream(path)) return true;
  std::error_code ec;
  return IsStreamType(fs::status(FollowLinks(path), ec).type());
}

std::string WriteFile(const std::string& path, std::string_view bytes, Existing existing, bool* existed) {
  if (existed != nullptr) *existed = false;
  if (path.empty()) return "no file name";
  const fs::path target = FollowLinks(path);
  fs::file_status status;
  if (std::string why = StatusOf(target, status); !why.empty()) return why;
  const fs::file_type type = status.type();
  if (type == fs::file_type::directory) return kIsDirectory;
  if (IsStreamType(type)) return WriteStream(target, bytes);
  const bool there = type != fs::file_type::not_found;
  if (there && existing == Existing::Keep) {
    if (existed != nullptr) *existed = true;
    return std::strerror(EEXIST);
  }
  if (there && type != fs::file_type::regular) return kNotReadable;
  if (there && !files_system::MayWrite(target.string())) return Errno();

  std::string why;
  const fs::path temporary = WriteTemporary(target, bytes, why);
  if (temporary.empty()) return why;
  std::error_code ec;
  if (there) {
    // Permissions only: the owner of a new file is whoever writes it.
    fs::permissions(temporary, status.permissions() & fs::perms::all, fs::perm_options::replace, ec);
  } else if (existing == Existing::Keep) {
    // The name is taken first, so that a file made meanwhile by another
    // writer is kept, not replaced.
    File claim(files_system::CreateNew(target.string()), &std::fclose);
    if (!claim) {
      const int error = errno;
      fs::remove(temporary, ec);
      if (error == EEXIST && existed != nullptr) *existed = true;
      return std::strerror(error);
    }
  }
  why = files_system::Replace(temporary.string(), target.string());
  if (!why.empty()) {
    fs::remove(temporary, ec);
    if (!there && existing == Existing::Keep) fs::remove(target, ec);
  }
  return why;
}

std::string WriteOutput(const std::string& path, std::string_view bytes) {
  if (!IsStandardStream(path)) return WriteFile(path, bytes);
  std::FILE* out = files_system::BinaryStdout();
  if (!WriteAll(out, bytes) || std::fflush(out) != 0) return Errno();
  return {};
}

std::string ProbeWritable(const std::string& path) {
  if (path.empty()) return "no file name";
  if (IsStandardStream(path)) return {};
  const fs::path target = FollowLinks(path);
  fs::file_status status;
  if (std::string why = StatusOf(target, status); !why.empty()) return why;
  const fs::file_type type = status.type();
  if (type == fs::file_type::directory) return kIsDirectory;
  const bool there = type != fs::file_type::not_found;
  if (there && !IsStreamType(type) && type != fs::file_type::regular) return kNotReadable;
  if (there && !files_system::MayWrite(target.string())) return Errno();
  if (IsStreamType(type)) return {};
  // The new file the writer would make, made and removed again.
  std::string why;
  const fs::path temporary = WriteTemporary(target, {}, why);
  if (temporary.empty()) return why;
  std::error_code ec;
  fs::remove(temporary, ec);
  return {};
}

}  // namespace kavro
