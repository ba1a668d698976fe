cmake_minimum_required(VERSION 3.25)

# Checks kavro.exe from the build machine, without running it, so that the
# 32-bit program is checked too. Run with cmake -P:
#   -DCHECK=imports|console -DPROGRAM=<kavro.exe> -DOBJDUMP=<objdump>

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed (${rc}): ${errors}")
endif()

if(CHECK STREQUAL "imports")
  # Only system DLLs at start: the GCC, C++ and thread runtimes are linked
  # in, and Kav4600u.dll is loaded later (delay-loaded), so that --emulator
  # can put the transport in place first and a missing library is reported
  # by kavro itself.
  set(allowed kernel32.dll msvcrt.dll)
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
  if(NOT names)
    message(FATAL_ERROR "no imports found in ${PROGRAM}")
  endif()
  foreach(entry IN LISTS names)
    string(REPLACE "DLL Name: " "" name "${entry}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" lower)
    if(NOT lower IN_LIST allowed)
      message(FATAL_ERROR "${PROGRAM} needs ${name} as it starts, which is not one of ${allowed}")
    endif()
  endforeach()
elseif(CHECK STREQUAL "console")
  # A console program: its answers reach the console and pipes.
  if(NOT dump MATCHES "\nSubsystem[ \t]+0*3[ \t]")
    message(FATAL_ERROR "${PROGRAM} is not a console program (subsystem 3)")
  endif()
else()
  message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()
