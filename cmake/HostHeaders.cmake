# CLI11, nlohmann-json and stb_image_write for every target, cross builds
# included.
#
# All three are headers only, so the build machine's Debian packages serve
# any target. A cross build cannot find them through find_package: the
# toolchain looks for packages under the target's root alone. Nor can it
# take /usr/include as a whole, whose C library headers are the build
# machine's and clash with the target's. So their directories, and nothing
# else, are linked into a directory of the build tree, and that directory
# becomes the include path of CLI11::CLI11, nlohmann_json::nlohmann_json and
# kav_stb_image_write (which has no CMake package: natively it is found as a
# header, included as <stb/stb_image_write.h>).

find_package(CLI11 CONFIG QUIET)
find_package(nlohmann_json CONFIG QUIET)
if(NOT CMAKE_CROSSCOMPILING AND NOT TARGET kav_stb_image_write)
  find_path(KAV_STB_INCLUDE_DIR stb/stb_image_write.h)
  if(KAV_STB_INCLUDE_DIR)
    add_library(kav_stb_image_write INTERFACE IMPORTED GLOBAL)
    set_target_properties(kav_stb_image_write PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${KAV_STB_INCLUDE_DIR})
  endif()
endif()

if(CMAKE_CROSSCOMPILING)
  set(_kav_host_headers ${CMAKE_BINARY_DIR}/host-headers)
  # target, directory under /usr/include, a header that must be in it
  foreach(spec "CLI11::CLI11;CLI;CLI.hpp" "nlohmann_json::nlohmann_json;nlohmann;json.hpp"
               "kav_stb_image_write;stb;stb_image_write.h")
    list(GET spec 0 _kav_target)
    list(GET spec 1 _kav_dir)
    list(GET spec 2 _kav_header)
    if(TARGET ${_kav_target})
      continue()
    endif()
    find_path(_kav_found_${_kav_dir} ${_kav_dir}/${_kav_header}
      PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT _kav_found_${_kav_dir})
      continue()
    endif()
    file(MAKE_DIRECTORY ${_kav_host_headers})
    file(CREATE_LINK ${_kav_found_${_kav_dir}}/${_kav_dir} ${_kav_host_headers}/${_kav_dir} SYMBOLIC)
    add_library(${_kav_target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${_kav_target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_kav_host_headers})
  endforeach()
endif()

if(TARGET CLI11::CLI11)
  set(CLI11_FOUND TRUE)
endif()
if(TARGET nlohmann_json::nlohmann_json)
  set(nlohmann_json_FOUND TRUE)
endif()
if(TARGET kav_stb_image_write)
  set(KAV_STB_IMAGE_WRITE_FOUND TRUE)
endif()
