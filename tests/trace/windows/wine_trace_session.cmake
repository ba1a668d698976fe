# Runs the example under Wine with the tracing DLL in front of the emulator
# and checks the trace it left: a usbmon pcap file holding the session's
# status read, commands and answers.
#   cmake -DWINE=wine -DDIR=scenario -P wine_trace_session.cmake
file(REMOVE ${DIR}/session.pcap)
set(ENV{KAV_TRACE_FILE} session.pcap)
execute_process(COMMAND ${WINE} device_info.exe WORKING_DIRECTORY ${DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "device_info.exe over the tracer failed (${rc}):\n${out}\n${err}")
endif()
if(NOT out MATCHES "deviceType +6" OR NOT out MATCHES "key +0")
  message(FATAL_ERROR "device_info.exe did not read the emulated device through the tracer:\n${out}")
endif()
if(err MATCHES "kavtrace:")
  message(FATAL_ERROR "the tracer reported a problem:\n${err}")
endif()
if(NOT EXISTS ${DIR}/session.pcap)
  message(FATAL_ERROR "no trace was written (session.pcap in ${DIR})")
endif()

file(READ ${DIR}/session.pcap trace HEX)
string(SUBSTRING "${trace}" 0 8 magic)
string(SUBSTRING "${trace}" 40 8 link)
if(NOT magic STREQUAL "d4c3b2a1" OR NOT link STREQUAL "dc000000")
  message(FATAL_ERROR "session.pcap is not a little-endian usbmon pcap file: magic ${magic}, link type ${link}")
endif()
# What the session sent and got, in wire order: the device record's
# command, an accepting acknowledge, the key's command and its result.
foreach(bytes
    55aa01048200000000008205   # GET_MODEL_VERSION, length 130
    5aa501000001               # acknowledge, status 1
    55aa04020000000000000303   # CHECK_KEY
    aa55010000000001)          # result code 1, value 0
  if(NOT trace MATCHES "${bytes}")
    message(FATAL_ERROR "session.pcap lacks the bytes ${bytes}")
  endif()
endforeach()
string(LENGTH "${trace}" size)
math(EXPR size "${size} / 2")
message(STATUS "session.pcap: ${size} bytes")
