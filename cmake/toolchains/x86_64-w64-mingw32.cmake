# 64-bit Windows, built with Debian's mingw-w64. This build runs here under
# Wine and carries the Windows tests.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(KAV_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Test programs run through Wine. Debian keeps the 64-bit loader beside its
# launcher script; the script alone works too.
find_program(KAV_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(KAV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KAV_WINE})
endif()

# Google Test for the Windows tests, built for this target from the sources
# Debian ships (its libgtest is for the build machine).
set(KAV_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "Google Test sources, built for this target")
