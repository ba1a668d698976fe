cmake_minimum_required(VERSION 3.25)

# A tool's manual page lists its subcommands, nested ones too, each with its
# options. Run with cmake -P:
#   -DPAGE=<tool.1.gz> -DGZIP=<gzip> -DEXPECT=<text>[;<text>...]
# Each EXPECT is roff text the page must hold.
execute_process(COMMAND ${GZIP} -dc ${PAGE} OUTPUT_VARIABLE page RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read ${PAGE}")
endif()
foreach(text IN LISTS EXPECT)
  string(FIND "${page}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} lacks: ${text}")
  endif()
endforeach()
# The closing paragraph every command's help repeats is on the page once.
string(REGEX MATCHALL "Exit status: 0 done" closing "${page}")
list(LENGTH closing count)
if(count GREATER 1)
  message(FATAL_ERROR "${PAGE} repeats the closing paragraph of the help ${count} times")
endif()
