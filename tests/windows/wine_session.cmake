# Starts and stops the Wine session of the Windows tests, so that every case
# runs in an already running session instead of booting its own.
#   -DACTION=start|stop -DWINE=<wine loader> -DWINESERVER=<wineserver>
# WINEPREFIX comes from the environment.
#
# Wine's own background processes (services, the desktop window) outlive the
# program that started them: they are started here with their output going
# nowhere, or they would hold the test runner's output pipe open.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN}
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 AND NOT may_fail)
    message(FATAL_ERROR "${ARGN} failed: ${rc}")
  endif()
endfunction()

# Stopping a session that is not running is no failure.
set(may_fail FALSE)
if(ACTION STREQUAL "start")
  # A session left from an earlier run may lack the display of this one.
  set(may_fail TRUE)
  run(${WINESERVER} -k)
  set(may_fail FALSE)
  # The persistent server first: wineboot on a fresh prefix would leave a
  # server of its own running, which -p cannot take over.
  file(MAKE_DIRECTORY "$ENV{WINEPREFIX}")
  run(${WINESERVER} -p)
  if(NOT EXISTS "$ENV{WINEPREFIX}/system.reg")
    run(${WINE} wineboot -i)
  endif()
  run(${WINE} cmd /c exit)
elseif(ACTION STREQUAL "stop")
  set(may_fail TRUE)
  run(${WINESERVER} -k)
else()
  message(FATAL_ERROR "unknown ACTION: ${ACTION}")
endif()
