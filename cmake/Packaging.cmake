# Packages made by CPack from a build's installation (nothing is built
# again): on Linux one Debian package per install component, on Windows one
# zip of the whole installation.
#
#   cpack --preset debian           after building the release preset
#   cpack --preset windows-i686     after building the windows-i686 preset
#
# The Debian packages are declared in the table at the end, one
# kav_debian_package() call each. A new package: install its files with
# COMPONENT <name>, then add a call for <name>.

set(CPACK_PACKAGE_NAME kav4600u)
set(CPACK_PACKAGE_VENDOR "${KAV_VERSION_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
set(KAV_PACKAGE_MAINTAINER "Kav4600u library developers <kav4600u@example.org>"
  CACHE STRING "Maintainer named in the packages: Name <address>")
set(CPACK_PACKAGE_CONTACT "${KAV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# Packages carry no debugging information and no build paths with it.
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  # Kav4600u-2.0.0-windows-i686.zip, unpacking into a directory of that name.
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_PACKAGE_FILE_NAME "Kav4600u-${CPACK_PACKAGE_VERSION}-windows-i686")
  else()
    set(CPACK_PACKAGE_FILE_NAME "Kav4600u-${CPACK_PACKAGE_VERSION}-windows-x86_64")
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies on system libraries come from dpkg-shlibdeps, those between
# our packages from the components' DEPENDS, at exactly this version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# dpkg-shlibdeps runs in each component's staging directory; the tools'
# libKav4600u.so.2 is staged beside it, in the runtime component's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "../runtime${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")

# Every package's /usr/share/doc/<package>: the copyright and the Debian
# changelog (packaging/debian), whose newest entry must be this version.
set(kav_debian_dir ${CMAKE_BINARY_DIR}/debian)
configure_file(packaging/debian/changelog.in ${kav_debian_dir}/changelog @ONLY)
file(STRINGS ${kav_debian_dir}/changelog kav_changelog_top LIMIT_COUNT 1)
if(NOT kav_changelog_top MATCHES "^kav4600u \\(${CPACK_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog.in: the newest entry is not version ${CPACK_PACKAGE_VERSION}:"
                      " add one for it")
endif()
execute_process(COMMAND gzip -9n -c ${kav_debian_dir}/changelog
  OUTPUT_FILE ${kav_debian_dir}/changelog.gz RESULT_VARIABLE kav_gzip_result)
if(NOT kav_gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip failed on the Debian changelog")
endif()

include(CPackComponent)

# kav_debian_package(<component> PACKAGE <name> SECTION <section>
#   SUMMARY <one line> DESCRIPTION <text> [DEPENDS <components>]
#   [ARCHITECTURE all])
# A macro, since cpack_add_component sets variables in its caller's scope.
macro(kav_debian_package component)
  cmake_parse_arguments(kav_deb "" "PACKAGE;SECTION;SUMMARY;DESCRIPTION;ARCHITECTURE" "DEPENDS" ${ARGN})
  string(TOUPPER ${component} kav_deb_upper)
  cpack_add_component(${component} DEPENDS ${kav_deb_DEPENDS})
  set(CPACK_DEBIAN_${kav_deb_upper}_PACKAGE_NAME ${kav_deb_PACKAGE})
  set(CPACK_DEBIAN_${kav_deb_upper}_PACKAGE_SECTION ${kav_deb_SECTION})
  set(CPACK_DEBIAN_${kav_deb_upper}_DESCRIPTION "${kav_deb_SUMMARY}\n${kav_deb_DESCRIPTION}")
  if(kav_deb_ARCHITECTURE)
    set(CPACK_DEBIAN_${kav_deb_upper}_PACKAGE_ARCHITECTURE ${kav_deb_ARCHITECTURE})
  endif()
  # Only in packages: a plain installation gets no Debian documents.
  install(FILES packaging/debian/copyright ${kav_debian_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${kav_deb_PACKAGE}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
endmacro()

set(CPACK_COMPONENTS_ALL "")

kav_debian_package(runtime
  PACKAGE ${KAV_PACKAGE_RUNTIME} SECTION libs
  SUMMARY "host library of the Kav4600u USB image-capture device"
  DESCRIPTION "Applications load this library to initialise a Kav4600u device, capture
images, read and write its information blocks, and drive its watchdog, key,
LED and IIC bus. Several processes may use one device at a time.
.
The library moves every byte through the device maker's transport library,
libKavUSB20.so, which it loads from wherever the system's loader finds it.")

kav_debian_package(development
  PACKAGE ${KAV_PACKAGE_DEVELOPMENT} SECTION libdevel DEPENDS runtime
  SUMMARY "Kav4600u device library - development files"
  DESCRIPTION "The C header kav4600u.h (with the result codes' names and meanings and the
device record's layout), the transport interface kavusb20.h, the
libKav4600u.so link, the CMake package (find_package(Kav4600u) gives the
target Kav4600u::Kav4600u) and the pkg-config file kav4600u.pc.
.
With the API reference, as HTML and as manual pages (man kav4600u, and
one page per operation), and examples in C and C++ with a CMake project
that builds them.")

kav_debian_package(tools
  PACKAGE ${KAV_PACKAGE_TOOLS} SECTION utils DEPENDS runtime
  SUMMARY "Kav4600u device library - kavro, kavemu and the device emulator"
  DESCRIPTION "kavro uses a Kav4600u device from the command line: device information,
image capture to PNG or PGM, information blocks, controls and raw commands.
.
The device emulator stands in for the device maker's transport library, so
that the library and kavro can be tried without the device: run
'kavro --emulator ...'. It is kept in a directory of its own, where it never
takes the place of a real transport. kavemu sets the emulated device up and
watches it.
.
The tracing transport records what passes between the library and any
transport in a pcap file that Wireshark reads, the replay transport plays
such a trace back as the device, and the kav4600u dissector (installed in
Wireshark's Lua plugin folder) decodes the device's protocol.")

# The Python package, when the build made its wheel (python/CMakeLists.txt).
if(KAV_PYTHON_STAGE)
  set(KAV_PYTHON_PACKAGE ${KAV_PACKAGE_PYTHON})
  kav_debian_package(python
    PACKAGE ${KAV_PYTHON_PACKAGE} SECTION python ARCHITECTURE all DEPENDS runtime
    SUMMARY "Kav4600u device library - Python 3 package"
    DESCRIPTION "The package kav4600u uses a Kav4600u device from Python 3 through the
library's 26 operations: device information, image capture into numpy
arrays without copies (bytearrays without numpy), information blocks,
controls, raw commands and the device lock. Every failure code of the
library raises an exception of its own. Pure Python over ctypes.
.
'python3 -m kav4600u info' and 'python3 -m kav4600u capture -o picture.png'
make a small command line.")
  # Pure Python: it needs the interpreter and the library (DEPENDS above);
  # without numpy images come as bytearrays, without a PNG library as PGM.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-png | python3-pil")
  # Byte-compiled on installation and cleaned on removal, as Debian's own
  # Python packages are (see the scripts).
  set(KAV_PYTHON_PACKAGE_DIR "${CPACK_PACKAGING_INSTALL_PREFIX}/${KAV_INSTALL_PYTHONDIR}/kav4600u")
  foreach(script postinst prerm)
    configure_file(packaging/debian/${KAV_PYTHON_PACKAGE}.${script}.in ${kav_debian_dir}/python/${script} @ONLY)
  endforeach()
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA "${kav_debian_dir}/python/postinst;${kav_debian_dir}/python/prerm")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

if(TARGET kav_usb_transport)
  kav_debian_package(usb
    PACKAGE ${KAV_PACKAGE_USB} SECTION libs
    SUMMARY "Kav4600u device library - USB transport"
    DESCRIPTION "The transport library libKavUSB20.so, which the Kav4600u library loads to
reach the device: its four entry points over libusb-1.0, for a device
attached by USB (or by the kernel's USB/IP). Several processes share the
device, each claiming its interface only while a call is in flight.
.
/etc/kav4600u/usb.conf names the device (vendor and product id, serial
number, bus path) and its layout. kavro usb list, check and setup help
configure it and install its udev rule.")
  # The configuration file is the administrator's: an upgrade keeps it.
  file(WRITE ${kav_debian_dir}/usb/conffiles "/etc/kav4600u/usb.conf\n")
  set(CPACK_DEBIAN_USB_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/debian/triggers;${kav_debian_dir}/usb/conffiles")
endif()

# kavemu usb runs programs under umockdev's preload library.
if(TARGET PkgConfig::UMOCKDEV)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "umockdev")
endif()

# The shared library's package: a shlibs file, so that packages built
# against it depend on it, and the trigger that updates the loader's cache.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)

include(CPack)
