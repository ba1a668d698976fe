# Tests that load the real library or the emulator run each in a private
# /dev/shm (see tests/support/run-isolated).
#
# The functions find the script from their own file rather than through a
# variable of the including directory, which a directory that calls them may
# not have in its scope: its tests would then run on the machine's /dev/shm,
# where they meet every other test running at the same time.
get_filename_component(KAV_RUN_ISOLATED ${CMAKE_CURRENT_LIST_DIR}/../tests/support/run-isolated ABSOLUTE)
get_filename_component(KAV_RUN_IN_XVFB ${CMAKE_CURRENT_LIST_DIR}/../tests/support/run-in-xvfb ABSOLUTE)

# A GoogleTest executable whose every test case runs isolated (and, when the
# build's programs need one, under the build's emulator inside that).
function(kav_discover_isolated_tests target)
  get_filename_component(isolated ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tests/support/run-isolated ABSOLUTE)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${isolated} ${CMAKE_CROSSCOMPILING_EMULATOR})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${ARGN})
endfunction()

# A plain command run isolated.
function(kav_add_isolated_test name)
  get_filename_component(isolated ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tests/support/run-isolated ABSOLUTE)
  add_test(NAME ${name} COMMAND ${isolated} ${ARGN})
endfunction()
