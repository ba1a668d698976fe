// Where the build put what the real-process tests start and load. The
// locations come from the build (compile definitions of kav_process_tests).
#pragma once

#include <string>

namespace kavtest {

// A child program of tests/process/children, by its target name.
inline std::string ChildProgram(const std::string& name) {
  return std::string(KAVTEST_CHILD_DIR) + "/" + name;
}

// The directory of the test transport built from
// tests/process/transports/<name>_transport.cpp; "none" holds no transport.
inline std::string TransportDir(const std::string& name) {
  return std::string(KAVTEST_TRANSPORT_ROOT) + "/" + name;
}

// The directory of the device emulator's transport library; empty when the
// emulator is not part of the build.
inline std::string EmulatorDir() { return KAVTEST_EMULATOR_DIR; }

// The library's real file, and its two links: the SONAME (what applications
// load) and the name linkers look for.
inline std::string LibraryFile() { return KAVTEST_LIBRARY_FILE; }
inline std::string LibrarySonameFile() { return KAVTEST_LIBRARY_SONAME_FILE; }
inline std::string LibraryLinkerFile() { return KAVTEST_LIBRARY_LINKER_FILE; }

// The program that runs this build's programs (the emulator of a build for
// another processor), put in front of every child; empty when they run as
// they are.
inline std::string ChildLauncher() { return KAVTEST_CHILD_LAUNCHER; }

// The build directory of a build for the other word size, whose programs run
// here as they are; empty when the build was not told of one.
inline std::string OtherWordSizeBuild() { return KAVTEST_OTHER_WORD_SIZE_BUILD; }

inline std::string ExportDefinitionFile() { return KAVTEST_DEF_FILE; }
inline std::string NmProgram() { return KAVTEST_NM; }

}  // namespace kavtest
