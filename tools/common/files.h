// The files the tools read and write, each way of doing it written once,
// and how the tools say that one failed.
//
// One notion of "-": wherever a tool takes a file name, "-" is stdin to
// read and stdout to write.
//
// Reading takes a limit, the most the file can sensibly hold, and reads at
// most one byte past it: what is larger is refused, and a file without end
// (/dev/zero) costs no more than that. A directory is refused, and so is
// anything that is neither a regular file nor a stream (a pipe, a socket,
// a character device such as a terminal).
//
// Writing is whole or not at all: the bytes go into a new file beside the
// one named, which takes the name's place only once it is complete, so that
// a failure (a full disk, a file size limit) leaves a file that was there as
// it was and says which file and why. A link is followed, and the file it
// leads to replaced; a file that is replaced keeps its permissions. A name
// that is a stream (a device such as /dev/null, a pipe) is written to as it
// is, never replaced.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavro {

// The file name that stands for the standard stream: stdin to read, stdout
// to write (kavro capture -o -, kavro setup put -f -).
inline constexpr char kStandardStream[] = "-";
inline bool IsStandardStream(const std::string& path) { return path == kStandardStream; }

// "cannot write x.png: No such file or directory"; "stdout" for "-".
std::string CannotWrite(const std::string& path, const std::string& why);
// "cannot read x.bin: No such file or directory"; "stdin" for "-".
std::string CannotRead(const std::string& path, const std::string& why);

// Reads the whole file, or stdin for "-", refusing more than limit bytes.
// Empty on success, else why, without the file's name.
std::string ReadFile(const std::string& path, std::size_t limit, std::string& contents);

// Whether writing to path writes to a stream rather than makes a file:
// stdout ("-"), or a file there already that is not a regular file (a
// device, a pipe), links followed. Such a name takes one picture after
// another; it is never numbered or replaced.
bool IsStream(const std::string& path);

// What becomes of a file already there.
enum class Existing { Replace, Keep };

// Writes bytes as the whole file at path (see above). Empty on success, else
// why, without the file's name. With Existing::Keep a file already there is
// left untouched, and `existed` (when given) is set.
std::string WriteFile(const std::string& path, std::string_view bytes, Existing existing = Existing::Replace,
                      bool* existed = nullptr);

// WriteFile, or to stdout (flushed, and left open) for "-".
std::string WriteOutput(const std::string& path, std::string_view bytes);

// Empty when WriteFile could write path, found without writing it: the
// directory exists and takes a new file, a file there is a regular file
// this process may write, or a stream it may write. Else why, without the
// file's name. Nothing is left behind.
std::string ProbeWritable(const std::string& path);

}  // namespace kavro
