cmake_minimum_required(VERSION 3.25)

# Checks a built Windows DLL from the build machine, without running it, so
# that the 32-bit product is checked too. Run with cmake -P:
#   -DCHECK=exports|imports|shared_section|version_resource|minimum_version
#   -DDLL=<the DLL> -DDEF=<the export definition> -DOBJDUMP=<objdump> -DWINDRES=<windres>

function(run_tool out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Exactly the names of the export definition, each at its ordinal, and the
# library's own name in the export directory.
function(check_exports)
  file(STRINGS ${DEF} def_lines REGEX "^[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]+@[0-9]+")
  set(expected "")
  foreach(line IN LISTS def_lines)
    string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)" _ "${line}")
    list(APPEND expected "${CMAKE_MATCH_1}@${CMAKE_MATCH_2}")
  endforeach()
  list(LENGTH expected expected_count)
  if(NOT expected_count EQUAL 26)
    message(FATAL_ERROR "the export definition lists ${expected_count} names, not 26")
  endif()

  run_tool(dump ${OBJDUMP} -p ${DLL})
  if(NOT dump MATCHES "Ordinal Base ([0-9]+)")
    message(FATAL_ERROR "no export table in ${DLL}")
  endif()
  set(base ${CMAKE_MATCH_1})
  if(NOT dump MATCHES "\n[ \t]*Name[ \t]+[0-9a-fA-F]+[ \t]+Kav4600u\\.dll\n")
    message(FATAL_ERROR "the export directory does not name Kav4600u.dll")
  endif()
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\][^\n]*\n)*)" _ "${dump}")
  string(REGEX MATCHALL "\\[[ 0-9]+\\] [A-Za-z_][A-Za-z0-9_@]*" entries "${CMAKE_MATCH_1}")
  set(actual "")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "\\[ *([0-9]+)\\] (.*)" _ "${entry}")
    math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
    list(APPEND actual "${CMAKE_MATCH_2}@${ordinal}")
  endforeach()
  list(SORT expected)
  list(SORT actual)
  if(NOT actual STREQUAL expected)
    set(missing ${expected})
    list(REMOVE_ITEM missing ${actual})
    set(extra ${actual})
    list(REMOVE_ITEM extra ${expected})
    message(FATAL_ERROR "export table differs from ${DEF}\n  missing: ${missing}\n  unexpected: ${extra}")
  endif()
  message(STATUS "${expected_count} exports at their ordinals")
endfunction()

# Only system DLLs: the GCC, C++ and thread runtimes are linked in.
function(check_imports)
  set(allowed advapi32.dll kernel32.dll msvcrt.dll user32.dll version.dll)
  run_tool(dump ${OBJDUMP} -p ${DLL})
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
  if(NOT names)
    message(FATAL_ERROR "no imports found in ${DLL}")
  endif()
  foreach(entry IN LISTS names)
    string(REPLACE "DLL Name: " "" name "${entry}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" lower)
    if(NOT lower IN_LIST allowed)
      message(FATAL_ERROR "${DLL} needs ${name}, which is not a system DLL")
    endif()
  endforeach()
endfunction()

# MY_SEG is one writable data section shared by every process.
function(check_shared_section)
  run_tool(headers ${OBJDUMP} -h ${DLL})
  if(NOT headers MATCHES "MY_SEG[^\n]*\n([^\n]*)\n")
    message(FATAL_ERROR "no MY_SEG section in ${DLL}")
  endif()
  set(flags "${CMAKE_MATCH_1}")
  foreach(flag DATA SHARED)
    if(NOT flags MATCHES "${flag}")
      message(FATAL_ERROR "MY_SEG is not ${flag}: ${flags}")
    endif()
  endforeach()
  if(flags MATCHES "READONLY")
    message(FATAL_ERROR "MY_SEG is read-only: ${flags}")
  endif()
endfunction()

# The version resource, read back from the DLL.
function(check_version_resource)
  run_tool(rc ${WINDRES} -i ${DLL} -O rc)
  set(wanted
    "FILEVERSION 2, 0, 0, 0"
    "PRODUCTVERSION 2, 0, 0, 0"
    "BLOCK \"040904b0\""
    "VALUE \"FileVersion\", \"2, 0, 0, 0\""
    "VALUE \"ProductVersion\", \"2, 0, 0, 0\""
    "VALUE \"InternalName\", \"Kav4600u\""
    "VALUE \"OriginalFilename\", \"Kav4600u.dll\""
    "VALUE \"Translation\", 0x409, 1200")
  foreach(line IN LISTS wanted)
    string(FIND "${rc}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "version resource lacks: ${line}\n${rc}")
    endif()
  endforeach()
  # One translation, one string table.
  string(REGEX MATCHALL "BLOCK \"[0-9a-fA-F]+\"" tables "${rc}")
  list(LENGTH tables table_count)
  if(NOT table_count EQUAL 1)
    message(FATAL_ERROR "expected one string table, found: ${tables}")
  endif()
endfunction()

# The header names the oldest Windows the DLL runs on: Vista, 6.0, both as
# the system and as the subsystem version (the loader checks the latter).
function(check_minimum_version)
  run_tool(dump ${OBJDUMP} -p ${DLL})
  foreach(field MajorOSystemVersion:6 MinorOSystemVersion:0 MajorSubsystemVersion:6 MinorSubsystemVersion:0)
    string(REPLACE ":" ";" pair "${field}")
    list(GET pair 0 name)
    list(GET pair 1 wanted)
    if(NOT dump MATCHES "\n${name}[ \t]+([0-9]+)\n")
      message(FATAL_ERROR "no ${name} in the header of ${DLL}")
    endif()
    if(NOT CMAKE_MATCH_1 EQUAL wanted)
      message(FATAL_ERROR "${name} is ${CMAKE_MATCH_1}, not ${wanted}")
    endif()
  endforeach()
endfunction()

if(CHECK STREQUAL "exports")
  check_exports()
elseif(CHECK STREQUAL "imports")
  check_imports()
elseif(CHECK STREQUAL "shared_section")
  check_shared_section()
elseif(CHECK STREQUAL "version_resource")
  check_version_resource()
elseif(CHECK STREQUAL "minimum_version")
  check_minimum_version()
else()
  message(FATAL_ERROR "unknown CHECK: ${CHECK}")
endif()
