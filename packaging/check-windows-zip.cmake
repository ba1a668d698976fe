cmake_minimum_required(VERSION 3.25)

# Checks the Windows zip made by cpack from a build, as its user gets it:
# the files it must hold, and the DLL inside it (stripped by the packaging)
# inspected like the built one by tests/windows/inspect_dll.cmake, and
# kavro.exe like the built one by tests/tools-windows/tools_inspect.cmake.
# Run with
#   cmake -DBUILD=<build directory> [-DWINE=<wine>] -P packaging/check-windows-zip.cmake
# With WINE (a 64-bit zip, WINEPREFIX in the environment), kavro.exe also
# runs from the unpacked zip over the zip's emulator.

get_filename_component(source ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
get_filename_component(BUILD ${BUILD} ABSOLUTE)
file(GLOB zips ${BUILD}/packages/Kav4600u-*-windows-*.zip)
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one Windows zip in ${BUILD}/packages, found: ${zips}")
endif()

set(unpacked ${BUILD}/packages/unpacked)
file(REMOVE_RECURSE ${unpacked})
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY ${unpacked} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zips}")
endif()
string(REGEX REPLACE "\\.zip$" "" top "${zips}")
get_filename_component(top ${top} NAME)
set(root ${unpacked}/${top})

foreach(file
    README.txt
    bin/Kav4600u.dll
    bin/kavro.exe
    lib/Kav4600u.lib
    include/kav4600u.h
    include/kavusb20.h
    emulator/KavUSB20.dll
    emulator/kavemu.exe
    lib/cmake/Kav4600u/Kav4600uConfig.cmake
    lib/cmake/Kav4600u/Kav4600uConfigVersion.cmake
    lib/pkgconfig/kav4600u.pc)
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "${top}.zip lacks ${file}")
  endif()
endforeach()
# The emulator must not sit beside the library, where it would be taken
# for the real transport.
if(EXISTS ${root}/bin/KavUSB20.dll)
  message(FATAL_ERROR "${top}.zip puts the emulator beside the library")
endif()

file(STRINGS ${BUILD}/CMakeCache.txt objdump REGEX "^CMAKE_OBJDUMP:")
file(STRINGS ${BUILD}/CMakeCache.txt windres REGEX "^CMAKE_RC_COMPILER:")
string(REGEX REPLACE "^[^=]*=" "" objdump "${objdump}")
string(REGEX REPLACE "^[^=]*=" "" windres "${windres}")
foreach(check exports imports shared_section version_resource)
  execute_process(COMMAND ${CMAKE_COMMAND} -DCHECK=${check} -DDLL=${root}/bin/Kav4600u.dll
                          -DDEF=${source}/Kav4600u.def -DOBJDUMP=${objdump} -DWINDRES=${windres}
                          -P ${source}/tests/windows/inspect_dll.cmake
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the DLL in ${top}.zip fails the ${check} check")
  endif()
endforeach()
foreach(check imports console)
  execute_process(COMMAND ${CMAKE_COMMAND} -DCHECK=${check} -DPROGRAM=${root}/bin/kavro.exe -DOBJDUMP=${objdump}
                          -P ${source}/tests/tools-windows/tools_inspect.cmake
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "kavro.exe in ${top}.zip fails the ${check} check")
  endif()
endforeach()

# As its user first runs it: from bin, the emulator found in emulator.
if(WINE)
  execute_process(COMMAND ${WINE} ${root}/bin/kavro.exe --emulator info
                  WORKING_DIRECTORY ${root}/bin
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "record_tag: 0x[0-9a-f]+\r?\ndevice_type: ")
    message(FATAL_ERROR "kavro.exe --emulator info from ${top}.zip failed (${rc}):\n${out}${err}")
  endif()
  message(STATUS "${top}.zip: kavro.exe --emulator info runs over the zip's emulator")
endif()
message(STATUS "${top}.zip: complete; its Kav4600u.dll and kavro.exe pass every inspection")
