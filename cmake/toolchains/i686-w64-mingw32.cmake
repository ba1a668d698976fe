# 32-bit Windows, built with Debian's mingw-w64: the product, Kav4600u.dll.
# It is built and inspected here, not run (no 32-bit Wine).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KAV_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
