// Where captured pictures go: files, numbered for a series, or a stream
// (stdout for -, or a device or pipe named). Everything about them is
// checked before the device is touched, so that a wrong path costs no
// capture.
#pragma once

#include <cstdint>
#include <string>

#include "files.h"
#include "image_file.h"

namespace kavro {

// x.png for one capture; x-001.png, x-002.png ... for a series (more digits
// past 999). A stream stays itself: its pictures follow one another.
std::string NumberedPath(const std::string& path, std::uint32_t index, std::uint32_t count);

// The format: the one asked for, else from the file's name, else PNG.
ImageFormat ChooseFormat(const std::string& asked, const std::string& path);

// Empty when every file of the series can be written (files.h,
// ProbeWritable): its directory exists and takes a new file, and a file
// already there is one that can be written (it is then replaced).
// Otherwise the first problem, naming the file. Nothing is left behind by
// the check.
std::string CheckOutputs(const std::string& path, std::uint32_t count);

}  // namespace kavro
