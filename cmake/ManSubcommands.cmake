cmake_minimum_required(VERSION 3.25)

# Writes a help2man include file with a SUBCOMMANDS section: for every
# subcommand of a tool, its line of help, its usage and its options, each
# read from the subcommand's own --help, so that the manual page lists what
# the program accepts. Run with cmake -P:
#   -DTOOL=<name found on PATH> -DOUTPUT=<include file>
#
# The help is the tools' (CLI11's) layout: a first line saying what the
# command does, "Usage: ...", then blocks headed "Options:", "Positionals:"
# and "Subcommands:" whose entries are "  <name>", padded to 30 columns, and
# their help, and a closing
# paragraph that every command repeats (the tool's own page shows it once).

# Roff text: backslashes and hyphens escaped, no line starting a request.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# help_of(<words...>): the lines of `TOOL <words> --help` in `lines`.
function(help_of)
  execute_process(COMMAND ${TOOL} ${ARGN} --help
                  OUTPUT_VARIABLE help ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(JOIN " " words ${TOOL} ${ARGN})
    message(FATAL_ERROR "${words} --help failed (${rc}): ${errors}")
  endif()
  # List-safe: no semicolons or brackets survive as list syntax.
  string(REPLACE ";" "<kav-semicolon>" help "${help}")
  string(REPLACE "[" "<kav-open>" help "${help}")
  string(REPLACE "]" "<kav-close>" help "${help}")
  string(REPLACE "\n" ";" lines "${help}")
  set(lines "${lines}" PARENT_SCOPE)
endfunction()

function(unquote out text)
  string(REPLACE "<kav-semicolon>" ";" text "${text}")
  string(REPLACE "<kav-open>" "[" text "${text}")
  string(REPLACE "<kav-close>" "]" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# describe(<words...>): the roff of the subcommand <words> appended to
# `page`, then of each of its own subcommands.
function(describe)
  help_of(${ARGN})
  string(JOIN " " name ${TOOL} ${ARGN})
  roff(heading "${name}")
  set(text ".SS \"${heading}\"\n")
  set(block "")
  set(subcommands "")
  set(first TRUE)
  foreach(line IN LISTS lines)
    unquote(line "${line}")
    if(first)
      roff(line "${line}")
      string(APPEND text "${line}\n")
      set(first FALSE)
    elseif(line MATCHES "^Usage: (.*)$")
      roff(usage "${CMAKE_MATCH_1}")
      string(APPEND text ".br\n\\fBUsage:\\fR ${usage}\n")
    elseif(line MATCHES "^(Options|Positionals|Subcommands):$")
      # Its heading goes out with its first entry: a block of -h alone has
      # none.
      set(block ${CMAKE_MATCH_1})
      set(heading ".PP\n${block}:\n")
    elseif(line STREQUAL "")
      # The end of a block; the closing paragraph, outside any, is left out.
      set(block "")
    elseif(block AND line MATCHES "^  [^ ]")
      # An entry: its name in the first 30 columns, its help from column
      # 30 on, or on the next line when the name fills those columns.
      string(SUBSTRING "${line}" 0 30 entry)
      string(LENGTH "${line}" length)
      if(length GREATER 30 AND entry MATCHES " $")
        string(SUBSTRING "${line}" 30 -1 help)
      else()
        set(entry "${line}")
        set(help "")
      endif()
      string(STRIP "${entry}" entry)
      string(STRIP "${help}" help)
      if(block STREQUAL "Subcommands")
        list(APPEND subcommands "${entry}")
      elseif(NOT entry STREQUAL "-h,--help")
        string(REPLACE ",-" ", -" entry "${entry}")
        roff(entry "${entry}")
        roff(help "${help}")
        string(APPEND text "${heading}.TP\n\\fB${entry}\\fR\n")
        set(heading "")
        if(NOT help STREQUAL "")
          string(APPEND text "${help}\n")
        endif()
      endif()
    elseif(block AND NOT block STREQUAL "Subcommands" AND line MATCHES "^   +([^ ].*)$")
      # A description carried on to the next line.
      roff(more "${CMAKE_MATCH_1}")
      string(APPEND text "${more}\n")
    endif()
  endforeach()
  string(APPEND page "${text}")
  foreach(subcommand IN LISTS subcommands)
    describe(${ARGN} ${subcommand})
  endforeach()
  set(page "${page}" PARENT_SCOPE)
endfunction()

if(NOT TOOL OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DTOOL=<tool> -DOUTPUT=<include file> -P ManSubcommands.cmake")
endif()

# The tool's own subcommands, from its --help.
help_of()
set(block "")
set(subcommands "")
foreach(line IN LISTS lines)
  unquote(line "${line}")
  if(line STREQUAL "Subcommands:")
    set(block Subcommands)
  elseif(line STREQUAL "")
    set(block "")
  elseif(block AND line MATCHES "^  ([^ ]+)  +")
    list(APPEND subcommands "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT subcommands)
  message(FATAL_ERROR "${TOOL} --help lists no subcommands")
endif()

set(page "")
foreach(subcommand IN LISTS subcommands)
  describe(${subcommand})
endforeach()
file(WRITE ${OUTPUT}.new "[SUBCOMMANDS]\nEvery subcommand also takes\n.BR \\-h ,\n.B \\-\\-help\nto print its own help.\n${page}")
file(RENAME ${OUTPUT}.new ${OUTPUT})
