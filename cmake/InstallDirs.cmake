# Where an installation puts things, relative to its prefix. Every path here
# is relative, so that an installed tree works from wherever it is moved:
# the tools find the library, and kavro the emulator, from their own
# location, and the CMake package and the pkg-config file find the prefix
# from theirs.

# Debian keeps libraries in lib/<multiarch> under /usr/local as under /usr,
# and searches there for programs, pkg-config files and CMake packages.
# GNUInstallDirs picks it only for the prefix /usr; taking it for every
# prefix lets one build give both a local installation and the packages
# (which install to /usr).
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE
   AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
foreach(dir BINDIR LIBDIR INCLUDEDIR DATAROOTDIR MANDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    message(FATAL_ERROR "CMAKE_INSTALL_${dir} must be relative to the prefix, so that the installation can move")
  endif()
endforeach()

# The Python package, in Debian's layout: /usr/bin/python3 finds it there
# when the prefix is /usr; under any other prefix, PYTHONPATH leads to it.
set(KAV_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE PATH
  "Directory of the Python package kav4600u, relative to the prefix")
if(IS_ABSOLUTE "${KAV_INSTALL_PYTHONDIR}")
  message(FATAL_ERROR "KAV_INSTALL_PYTHONDIR must be relative to the prefix, so that the installation can move")
endif()

# The Debian package of each install component (cmake/Packaging.cmake).
# Their documentation directories, share/doc/<package>, are the same in a
# plain installation, where each component's README leads to the rest.
set(KAV_PACKAGE_RUNTIME "libkav4600u${PROJECT_VERSION_MAJOR}")
set(KAV_PACKAGE_DEVELOPMENT "libkav4600u-dev")
set(KAV_PACKAGE_TOOLS "kav4600u-tools")
set(KAV_PACKAGE_PYTHON "python3-kav4600u")
set(KAV_PACKAGE_USB "libkavusb20")
# The development package's documentation: the API reference and the
# examples.
set(KAV_INSTALL_DEVDOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${KAV_PACKAGE_DEVELOPMENT}")

set(KAV_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Kav4600u")
set(KAV_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
# The emulator is a transport library named like the real one. In the plain
# library directory the loader would find it before a real transport
# installed elsewhere, so it lives apart, where only `kavro --emulator` and
# kavemu look. On Windows, where the system looks beside the application, it
# stays out of bin/ for the same reason.
if(WIN32)
  set(KAV_INSTALL_EMULATORDIR "emulator")
else()
  set(KAV_INSTALL_EMULATORDIR "${CMAKE_INSTALL_LIBDIR}/kav4600u/emulator")
endif()

# A path from one installed directory to another ("../lib/x86_64-linux-gnu").
function(kav_install_path_between from to out_var)
  file(RELATIVE_PATH path "/prefix/${from}" "/prefix/${to}")
  string(REGEX REPLACE "/$" "" path "${path}")
  if(path STREQUAL "")
    set(path ".")
  endif()
  set(${out_var} "${path}" PARENT_SCOPE)
endfunction()

kav_install_path_between("${CMAKE_INSTALL_BINDIR}" "${CMAKE_INSTALL_LIBDIR}" KAV_INSTALL_BIN_TO_LIB)
kav_install_path_between("${CMAKE_INSTALL_BINDIR}" "${KAV_INSTALL_EMULATORDIR}" KAV_INSTALL_BIN_TO_EMULATOR)
