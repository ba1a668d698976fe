# Manual pages of the tools, made at build time by help2man from their own
# --help, so that they cannot fall behind, with the hand-written sections of
# packaging/<tool>.h2m added. They go with the tools component, compressed
# as Debian wants them.
#
# Each tool runs once to print its help. kavro loads the library, which
# attaches to the machine-wide lock and shared block as it loads; it runs in
# a private /dev/shm where it can (tests/support/run-isolated).

if(CMAKE_CROSSCOMPILING)
  message(STATUS "Cross-building: the tools' manual pages are not made")
  function(kav_man_page)
  endfunction()
  return()
endif()
find_program(KAV_HELP2MAN help2man)
find_program(KAV_GZIP gzip)
if(NOT KAV_HELP2MAN OR NOT KAV_GZIP)
  message(STATUS "help2man or gzip not found: the tools' manual pages are not made")
  function(kav_man_page)
  endfunction()
  return()
endif()

add_custom_target(kav_man_pages ALL)

# kav_man_page(<tool target> <include file>)
function(kav_man_page tool include_file)
  set(page ${CMAKE_BINARY_DIR}/man/${tool}.1)
  # The tool runs by its bare name, found on PATH, so that a usage line
  # made from argv[0] names it and not the build directory.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${tool}>:$ENV{PATH}"
            ${PROJECT_SOURCE_DIR}/tests/support/run-isolated
            ${KAV_HELP2MAN} --no-info --no-discard-stderr
            --version-string=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
            --include=${include_file} --output=${page} ${tool}
    COMMAND ${KAV_GZIP} -9nf ${page}
    DEPENDS ${tool} ${include_file}
    COMMENT "Manual page of ${tool}"
    VERBATIM)
  add_custom_target(kav_man_${tool} DEPENDS ${page}.gz)
  add_dependencies(kav_man_pages kav_man_${tool})
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endfunction()
