# Tests that load the real library or the emulator run each in a private
# /dev/shm (see tests/support/run-isolated).
set(KAV_RUN_ISOLATED ${PROJECT_SOURCE_DIR}/tests/support/run-isolated)

# A GoogleTest executable whose every test case runs isolated (and, when the
# build's programs need one, under the build's emulator inside that).
function(kav_discover_isolated_tests target)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
               ${KAV_RUN_ISOLATED} ${CMAKE_CROSSCOMPILING_EMULATOR})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${ARGN})
endfunction()

# A plain command run isolated.
function(kav_add_isolated_test name)
  add_test(NAME ${name} COMMAND ${KAV_RUN_ISOLATED} ${ARGN})
endfunction()
