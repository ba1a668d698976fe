// Reading the version record back from an ELF file or image: what the
// build put into the library file, for the tests that check it and for any
// tool that inspects a file. The running library needs none of it: it reads
// the record from its own loaded image (RunningVersionRecord).
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

#include "platform/posix_version_record.h"

namespace kav::posix {
namespace {

// Where the bytes of an ELF file come from: the file itself, or memory.
// Every read names its whole range and fails when any of it is missing, so
// no offset or size taken from the file is trusted.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  virtual bool Read(std::uint64_t offset, void* dst, std::size_t count) = 0;

  bool Holds(std::uint64_t offset, std::uint64_t count) const {
    return offset <= Size() && count <= Size() - offset;
  }
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool Read(std::uint64_t offset, void* dst, std::size_t count) override {
    if (!Holds(offset, count)) return false;
    if (count != 0) std::memcpy(dst, bytes_.data() + offset, count);
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(const char* path) : file_(path, std::ios::binary) {
    if (!file_) return;
    file_.seekg(0, std::ios::end);
    const std::streamoff end = file_.tellg();
    if (end > 0) size_ = static_cast<std::uint64_t>(end);
  }
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, void* dst, std::size_t count) override {
    if (!Holds(offset, count)) return false;
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(static_cast<char*>(dst), static_cast<std::streamsize>(count));
    return file_.gcount() == static_cast<std::streamsize>(count);
  }

 private:
  std::ifstream file_;
  std::uint64_t size_ = 0;
};

// The little of ELF needed to find a section by name: the identification,
// the section header table and the section name table. Both classes and
// both byte orders are read.
class ElfReader {
 public:
  explicit ElfReader(ByteSource& source) : source_(source) {}

  // The file range of the named section, when the file is well-formed ELF
  // and the section occupies bytes of the file.
  struct Range {
    std::uint64_t offset;
    std::uint64_t size;
  };
  std::optional<Range> FindSection(std::string_view name) {
    if (!ReadHeader()) return std::nullopt;
    std::uint8_t entry[kMaxEntrySize];
    if (!ReadSectionHeader(shstrndx_, entry)) return std::nullopt;
    const CheckedRange names = SectionRange(entry);
    if (!names.valid) return std::nullopt;

    for (std::uint32_t index = 0; index < shnum_; ++index) {
      if (!ReadSectionHeader(index, entry)) return std::nullopt;
      if (!NameIs(names.range, Word(entry, 0, 4), name)) continue;
      const CheckedRange section = SectionRange(entry);
      if (!section.valid) return std::nullopt;
      return section.range;
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kMaxEntrySize = 64;
  static constexpr std::uint32_t kSectionNoBits = 8;  // SHT_NOBITS: no bytes in the file

  struct CheckedRange {
    bool valid;
    Range range;
  };

  // Class 1 is 32-bit ELF, class 2 64-bit; data 1 little-endian, 2 big.
  bool ReadHeader() {
    std::uint8_t header[64];
    if (!source_.Read(0, header, 16)) return false;
    if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') return false;
    if (header[4] != 1 && header[4] != 2) return false;
    if (header[5] != 1 && header[5] != 2) return false;
    wide_ = header[4] == 2;
    bigEndian_ = header[5] == 2;
    if (!source_.Read(0, header, wide_ ? 64 : 52)) return false;

    shoff_ = wide_ ? Word(header, 0x28, 8) : Word(header, 0x20, 4);
    shentsize_ = static_cast<std::uint32_t>(Word(header, wide_ ? 0x3A : 0x2E, 2));
    shnum_ = static_cast<std::uint32_t>(Word(header, wide_ ? 0x3C : 0x30, 2));
    shstrndx_ = static_cast<std::uint32_t>(Word(header, wide_ ? 0x3E : 0x32, 2));
    // No section table, or one counted in extended form: no version record
    // is kept in files of that kind.
    if (shoff_ == 0 || shnum_ == 0) return false;
    if (shentsize_ < (wide_ ? 64u : 40u)) return false;
    if (shstrndx_ >= shnum_) return false;
    return source_.Holds(shoff_, std::uint64_t{shnum_} * shentsize_);
  }

  bool ReadSectionHeader(std::uint32_t index, std::uint8_t* entry) {
    return index < shnum_ &&
           source_.Read(shoff_ + std::uint64_t{index} * shentsize_, entry, wide_ ? 64 : 40);
  }

  CheckedRange SectionRange(const std::uint8_t* entry) const {
    const auto type = static_cast<std::uint32_t>(Word(entry, 4, 4));
    const Range r{wide_ ? Word(entry, 24, 8) : Word(entry, 16, 4),
                  wide_ ? Word(entry, 32, 8) : Word(entry, 20, 4)};
    return {type != kSectionNoBits && source_.Holds(r.offset, r.size), r};
  }

  // Compares the name at nameOffset of the name table, NUL included, without
  // reading past the table.
  bool NameIs(const Range& names, std::uint64_t nameOffset, std::string_view name) {
    if (nameOffset >= names.size) return false;
    const std::size_t wanted = name.size() + 1;
    if (names.size - nameOffset < wanted) return false;
    char text[64];
    if (wanted > sizeof text) return false;
    if (!source_.Read(names.offset + nameOffset, text, wanted)) return false;
    return std::memcmp(text, name.data(), name.size()) == 0 && text[name.size()] == '\0';
  }

  std::uint64_t Word(const std::uint8_t* p, std::size_t at, std::size_t width) const {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const std::size_t byte = bigEndian_ ? i : width - 1 - i;
      w = w << 8 | p[at + byte];
    }
    return w;
  }

  ByteSource& source_;
  bool wide_ = false;
  bool bigEndian_ = false;
  std::uint64_t shoff_ = 0;
  std::uint32_t shentsize_ = 0;
  std::uint32_t shnum_ = 0;
  std::uint32_t shstrndx_ = 0;
};

// The section holding a record: the right name, a size that can hold the
// fixed part and that a Windows record could have, and the magic.
std::optional<ElfReader::Range> FindRecord(ByteSource& source) {
  const auto section = ElfReader(source).FindSection(kVersionSectionName);
  if (!section) return std::nullopt;
  if (section->size < kStringTableOffset || section->size > kMaxVersionRecordSize) return std::nullopt;
  char magic[kVersionMagicSize];
  if (!source.Read(section->offset, magic, sizeof magic)) return std::nullopt;
  if (std::memcmp(magic, kVersionRecordMagic, kVersionMagicSize) != 0) return std::nullopt;
  return section;
}

bool ReadRecord(ByteSource& source, std::vector<std::uint8_t>& record) {
  const auto section = FindRecord(source);
  if (!section) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(section->size));
  if (!source.Read(section->offset, bytes.data(), bytes.size())) return false;
  record = std::move(bytes);
  return true;
}
}  // namespace

std::uint32_t VersionRecordSize(const char* path) {
  if (path == nullptr) return 0;
  FileSource file(path);
  const auto section = FindRecord(file);
  return section ? static_cast<std::uint32_t>(section->size) : 0;
}

bool ReadVersionRecord(const char* path, std::vector<std::uint8_t>& record) {
  if (path == nullptr) return false;
  FileSource file(path);
  return ReadRecord(file, record);
}

bool VersionRecordFromImage(std::span<const std::uint8_t> image, std::vector<std::uint8_t>& record) {
  MemorySource memory(image);
  return ReadRecord(memory, record);
}

}  // namespace kav::posix
