# Manual pages of the tools, made at build time by help2man from their own
# --help, so that they cannot fall behind, with the hand-written sections of
# packaging/<tool>.h2m added, and a SUBCOMMANDS section listing each
# subcommand's options from its own --help (cmake/ManSubcommands.cmake).
# They go with the tools component, compressed as Debian wants them.
#
# Each tool runs once to print its help, and once more per subcommand. kavro loads the library, which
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

# kav_man_page(<tool target> <include file> [<roff text the page must hold>...])
# The texts, when given, make the test tools.man.<tool>.
function(kav_man_page tool include_file)
  set(page ${CMAKE_BINARY_DIR}/man/${tool}.1)
  set(subcommands ${CMAKE_BINARY_DIR}/man/${tool}-subcommands.h2m)
  # The tool runs by its bare name, found on PATH, so that a usage line
  # made from argv[0] names it and not the build directory. The
  # subcommands come first among the extra sections: right after OPTIONS.
  set(on_path ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${tool}>:$ENV{PATH}"
              ${PROJECT_SOURCE_DIR}/tests/support/run-isolated)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${on_path} ${CMAKE_COMMAND} -DTOOL=${tool} -DOUTPUT=${subcommands}
            -P ${PROJECT_SOURCE_DIR}/cmake/ManSubcommands.cmake
    COMMAND ${on_path} ${KAV_HELP2MAN} --no-info --no-discard-stderr
            --version-string=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
            --include=${subcommands} --include=${include_file} --output=${page} ${tool}
    COMMAND ${KAV_GZIP} -9nf ${page}
    DEPENDS ${tool} ${include_file} ${PROJECT_SOURCE_DIR}/cmake/ManSubcommands.cmake
    COMMENT "Manual page of ${tool}"
    VERBATIM)
  add_custom_target(kav_man_${tool} DEPENDS ${page}.gz)
  # Only where the tools are built: the ThreadSanitizer and 32-bit builds
  # have kavemu's target but build only the targets their tests need.
  if(KAV_BUILD_TESTS AND KAV_BUILD_TOOLS AND ARGN)
    add_test(NAME tools.man.${tool}
      COMMAND ${CMAKE_COMMAND} -DPAGE=${page}.gz -DGZIP=${KAV_GZIP} "-DEXPECT=${ARGN}"
              -P ${PROJECT_SOURCE_DIR}/tests/tools/man_page_subcommands.cmake)
  endif()
  add_dependencies(kav_man_pages kav_man_${tool})
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endfunction()
