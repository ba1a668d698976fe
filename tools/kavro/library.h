// kavro and the library it drives through the public header: initialising
// it, as every command that touches the device does first, and what its
// result codes and its device record say.
#pragma once

#include <cstdint>
#include <string>

namespace kavro {

// Whether a call into the library answers without a new search for its
// transport: false when the library attached without finding one, since a
// call would search again in vain (and on Windows stop at a message box).
bool LibraryAnswers();

// Whether the library refused this process as it loaded for its own
// machine-wide state (not for its transport): no transport helps then.
bool RefusedForSharedState();

// Initialises the library: it chooses several behaviours from the record
// this reads. kExitOk, or the exit status after the failure was reported,
// with what to look at: where the transport was looked for when it is
// missing, or the library's own message when it refused this process as it
// loaded.
int InitialiseLibrary();

// After initialising, before capturing in the first mode: a notice when the
// device's record (tag 0) makes that mode deliver no picture.
void WarnIfFirstModeDeliversNothing();

// "RC_NO_ACK"; "result 7" for a value the library does not define.
std::string ResultName(std::int32_t rc);
// "RC_NO_ACK (-4): no valid acknowledge packet arrived"
std::string DescribeResult(std::int32_t rc);
// A library call that did not end in RC_SUCCESS, reported as
// "what: DescribeResult(rc)" with the code; returns exit status 1.
int ReportResult(const std::string& what, std::int32_t rc);

// A little-endian 16-bit number, such as a field of the device record at
// one of the offsets of kav4600u.h.
std::uint16_t LittleEndian16(const std::uint8_t* bytes);

}  // namespace kavro
