// The tools' one way to read a file and to write one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "files.h"

namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("kav-tool-files-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static void Put(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
  }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static kavro::ContentWriter Writes(const std::string& text) {
    return [text](std::FILE* file) -> std::string {
      return std::fwrite(text.data(), 1, text.size(), file) == text.size() ? "" : std::strerror(errno);
    };
  }

  fs::path dir_;
};

TEST_F(Files, AreReadWholeWhateverTheirBytes) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7);  // past one buffer, with zero bytes
  Put(Path("in.bin"), bytes);
  std::string got = "left over";
  EXPECT_EQ(kavro::ReadFile(Path("in.bin"), got), "");
  EXPECT_EQ(got, bytes);

  Put(Path("empty"), "");
  EXPECT_EQ(kavro::ReadFile(Path("empty"), got), "");
  EXPECT_EQ(got, "");
}

TEST_F(Files, ThatCannotBeReadSayWhy) {
  std::string got = "left over";
  EXPECT_EQ(kavro::ReadFile(Path("missing"), got), std::strerror(ENOENT));
  EXPECT_EQ(got, "");
  // A directory opens, but does not read.
  EXPECT_EQ(kavro::ReadFile(dir_.string(), got), std::strerror(EISDIR));
  EXPECT_EQ(kavro::CannotRead("x.bin", "why"), "cannot read x.bin: why");
}

TEST_F(Files, AreWrittenAndReplaced) {
  EXPECT_EQ(kavro::WriteFile(Path("out"), Writes("first, longer")), "");
  EXPECT_EQ(Contents(Path("out")), "first, longer");
  EXPECT_EQ(kavro::WriteFile(Path("out"), Writes("second")), "");
  EXPECT_EQ(Contents(Path("out")), "second");
}

TEST_F(Files, KeptWhenAskedAndSaidToBeThere) {
  Put(Path("taken"), "old");
  bool existed = false;
  EXPECT_NE(kavro::WriteFile(Path("taken"), Writes("new"), kavro::Existing::Keep, &existed), "");
  EXPECT_TRUE(existed);
  EXPECT_EQ(Contents(Path("taken")), "old");

  EXPECT_EQ(kavro::WriteFile(Path("free"), Writes("new"), kavro::Existing::Keep, &existed), "");
  EXPECT_FALSE(existed);
  EXPECT_EQ(Contents(Path("free")), "new");
}

TEST_F(Files, ThatCannotBeWrittenSayWhy) {
  bool existed = true;
  EXPECT_EQ(kavro::WriteFile(Path("none/out"), Writes("x"), kavro::Existing::Keep, &existed), std::strerror(ENOENT));
  EXPECT_FALSE(existed);
  // The writer's own failure is the answer.
  EXPECT_EQ(kavro::WriteFile(Path("out"), [](std::FILE*) { return std::string("disk on fire"); }), "disk on fire");
  EXPECT_EQ(kavro::CannotWrite("x.png", "why"), "cannot write x.png: why");
}

TEST_F(Files, DashIsStdoutAndNoFile) {
  EXPECT_TRUE(kavro::IsStandardStream("-"));
  EXPECT_FALSE(kavro::IsStandardStream(Path("-")));
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  ::testing::internal::CaptureStdout();
  const std::string why = kavro::WriteOutput("-", Writes("to stdout"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "to stdout");
  fs::current_path(before);
  EXPECT_EQ(why, "");
  EXPECT_FALSE(fs::exists(dir_ / "-"));
  EXPECT_EQ(kavro::WriteOutput(Path("named"), Writes("to a file")), "");
  EXPECT_EQ(Contents(Path("named")), "to a file");
}

TEST_F(Files, AProbeLeavesNothingBehind) {
  EXPECT_EQ(kavro::ProbeWritable(Path("new"), false), "");
  EXPECT_FALSE(fs::exists(Path("new")));
  Put(Path("old"), "kept");
  EXPECT_EQ(kavro::ProbeWritable(Path("old"), true), "");
  EXPECT_EQ(Contents(Path("old")), "kept");
  EXPECT_EQ(kavro::ProbeWritable(Path("none/new"), false), std::strerror(ENOENT));
}

}  // namespace
