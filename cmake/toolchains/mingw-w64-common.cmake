# Shared part of the two mingw-w64 toolchain files; they set KAV_MINGW_TRIPLET
# first. Debian installs each target's headers and libraries under
# /usr/<triplet>.

set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model gives the C++ runtime its full thread support
# (std::thread, std::mutex) on GCC 12; the win32 model lacks it.
find_program(CMAKE_C_COMPILER NAMES ${KAV_MINGW_TRIPLET}-gcc-posix ${KAV_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KAV_MINGW_TRIPLET}-g++-posix ${KAV_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KAV_MINGW_TRIPLET}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KAV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every DLL and program carries its own copy of the GCC, C++ and thread
# runtimes, so that nothing but system DLLs has to travel with it.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
