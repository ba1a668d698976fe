# 32-bit x86 Linux with the host's compiler in -m32 mode (Debian's
# g++-multilib). The programs built here run under qemu-i386 in user mode,
# which CMake and CTest put in front of every test program; that keeps the
# tests independent of whether the kernel runs 32-bit programs itself.
#
# Google Test comes from the sources Debian ships in /usr/src/googletest,
# built for this target; Debian's libgtest.a is 64-bit.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Find 32-bit libraries only: never the host's 64-bit ones beside them.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(FIND_LIBRARY_USE_LIB32_PATHS ON)

find_program(KAV_QEMU_I386 NAMES qemu-i386 qemu-i386-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KAV_QEMU_I386})

set(KAV_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "Google Test sources, built for this target")
