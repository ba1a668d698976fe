# Puts Doxygen's section-3 manual pages in the shape packages want them:
# each page compressed, and each page that only points at another (".so
# man3/kav4600u.3", one per operation, macro and result code) a symbolic
# link to it instead. The page of the header file itself repeats the
# group's page and is dropped.
#   cmake -DMAN_DIR=<dir of the .3 pages> -P ManPages3.cmake
find_program(KAV_GZIP gzip REQUIRED)
file(REMOVE ${MAN_DIR}/kav4600u.h.3)
file(GLOB pages RELATIVE ${MAN_DIR} ${MAN_DIR}/*.3)
foreach(page IN LISTS pages)
  file(READ ${MAN_DIR}/${page} text)
  if(text MATCHES "^\\.so man3/([A-Za-z0-9_.]+\\.3)\n?$")
    set(target ${CMAKE_MATCH_1})
    if(target STREQUAL "kav4600u.h.3")
      set(target kav4600u.3)
    endif()
    file(REMOVE ${MAN_DIR}/${page})
    file(CREATE_LINK ${target}.gz ${MAN_DIR}/${page}.gz SYMBOLIC)
  else()
    execute_process(COMMAND ${KAV_GZIP} -9nf ${MAN_DIR}/${page} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${page}")
    endif()
  endif()
endforeach()
