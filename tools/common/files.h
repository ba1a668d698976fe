// The files the tools read and write, each way of doing it written once,
// and how the tools say that one failed.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace kavro {

// The file name that stands for the standard stream, where a tool takes it
// (kavro capture -o -).
inline constexpr char kStandardStream[] = "-";
inline bool IsStandardStream(const std::string& path) { return path == kStandardStream; }

// "cannot write x.png: No such file or directory"
std::string CannotWrite(const std::string& path, const std::string& why);
// "cannot read x.bin: No such file or directory"
std::string CannotRead(const std::string& path, const std::string& why);

// Reads the whole file. Empty on success, else why, without the file's name.
std::string ReadFile(const std::string& path, std::string& contents);

// Writes a file's contents to the open stream; empty on success, else why.
using ContentWriter = std::function<std::string(std::FILE*)>;

// What becomes of a file already there.
enum class Existing { Replace, Keep };

// Creates the file (or replaces the one there), writes it through write and
// closes it. Empty on success, else why, without the file's name. With
// Existing::Keep a file already there is left untouched, and `existed`
// (when given) is set.
std::string WriteFile(const std::string& path, const ContentWriter& write, Existing existing = Existing::Replace,
                      bool* existed = nullptr);

// WriteFile, or to stdout (switched to binary, flushed, and left open) for
// kStandardStream.
std::string WriteOutput(const std::string& path, const ContentWriter& write);

// Whether the file can be written, found by opening it for appending,
// which creates a missing file and leaves a present one as it is; a file
// made only for the test (exists false) is removed again. Empty when it
// can, else why, without the file's name.
std::string ProbeWritable(const std::string& path, bool exists);

}  // namespace kavro
