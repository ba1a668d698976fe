// What the tools' files need of the operating system beyond the C and C++
// libraries, one implementation per system (files_posix.cpp,
// files_win32.cpp). Failures leave errno set.
#pragma once

#include <cstdio>
#include <string>

namespace kavro::files_system {

enum class Kind { Regular, Directory, Stream, Other };

// The kind of an open file (stdin too): a stream is a pipe, a socket or a
// character device. False when the system cannot tell.
bool KindOf(std::FILE* file, Kind& kind);

// The standard streams, set to pass bytes as they are.
std::FILE* BinaryStdin();
std::FILE* BinaryStdout();

// A file made anew for writing, never one that is there already; null
// otherwise. It gets the permissions a program's new file gets.
std::FILE* CreateNew(const std::string& path);

// Waits until the file's bytes are on the disk: a file renamed into place
// must not turn up empty after a crash. Empty on success, else why.
std::string Sync(std::FILE* file);

// `from` takes the name `to` in one step, replacing the file there. Empty on
// success, else why.
std::string Replace(const std::string& from, const std::string& to);

// Whether this process may write the file that is there.
bool MayWrite(const std::string& path);

// Standard streams that are closed (a tool started with >&-) are opened on
// the null device the wrong way round, so that what is written to them fails
// and is reported instead of landing in the first file the tool opens; a
// write past the file size limit fails with an error instead of ending the
// process.
void GuardStandardStreams();

}  // namespace kavro::files_system
