# What an installation holds, in five components (one Debian package each,
# see cmake/Packaging.cmake):
#   runtime      the library: libKav4600u.so.2 (Windows: Kav4600u.dll)
#   development  the headers, the libKav4600u.so link (Windows: Kav4600u.lib),
#                the CMake package and the pkg-config file
#   tools        kavro, kavemu and their manual pages, and the device
#                emulator in its own directory (see cmake/InstallDirs.cmake)
#   python       the Python package kav4600u (not on Windows; installed from
#                its wheel where the interpreter has the tools to build it)
#   usb          the USB transport, libKavUSB20.so (Linux)
# Each component has a short README in its documentation directory,
# share/doc/<package>, that leads to the rest (not on Windows, whose zip has
# its README.txt). The development component's holds the examples
# (examples/CMakeLists.txt) and the API reference (docs/CMakeLists.txt).
include(CMakePackageConfigHelpers)

install(TARGETS Kav4600u EXPORT Kav4600uTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES include/kav4600u.h include/kavusb20.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# find_package(Kav4600u) gives the imported target Kav4600u::Kav4600u.
install(EXPORT Kav4600uTargets NAMESPACE Kav4600u::
  DESTINATION ${KAV_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(packaging/Kav4600uConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/Kav4600uConfig.cmake
  INSTALL_DESTINATION ${KAV_INSTALL_CMAKEDIR})
# Applications built for 2.x run with any 2.x (the SONAME is libKav4600u.so.2).
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/Kav4600uConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Kav4600uConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/Kav4600uConfigVersion.cmake
  DESTINATION ${KAV_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: the prefix is found from the file's own directory.
kav_install_path_between("${KAV_INSTALL_PKGCONFIGDIR}" "" KAV_PC_TO_PREFIX)
configure_file(packaging/kav4600u.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kav4600u.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kav4600u.pc
  DESTINATION ${KAV_INSTALL_PKGCONFIGDIR} COMPONENT development)

# The emulator, and the kavemu tool that sets it up. On Windows kavemu sits
# beside the emulator DLL, where it finds it; elsewhere its RUNPATH leads
# there.
if(TARGET kavro_emulator)
  install(TARGETS kavro_emulator
    RUNTIME DESTINATION ${KAV_INSTALL_EMULATORDIR} COMPONENT tools
    LIBRARY DESTINATION ${KAV_INSTALL_EMULATORDIR} COMPONENT tools NAMELINK_SKIP)
  if(TARGET kavemu)
    if(WIN32)
      install(TARGETS kavemu RUNTIME DESTINATION ${KAV_INSTALL_EMULATORDIR} COMPONENT tools)
    else()
      set_target_properties(kavemu PROPERTIES INSTALL_RPATH "$ORIGIN/${KAV_INSTALL_BIN_TO_EMULATOR}")
      install(TARGETS kavemu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    endif()
  endif()
endif()

# The USB transport, where the loader finds it, so that the library binds
# it; in the packages also its configuration file (a conffile) and, as an
# example of what kavro usb setup writes for a real device, the udev rule
# that gives the emulated device's node to the device group. Those two go
# to the system's /etc and /lib, so a plain installation leaves them out.
if(TARGET kav_usb_transport)
  install(TARGETS kav_usb_transport LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT usb)
  install(FILES packaging/usb.conf DESTINATION /etc/kav4600u COMPONENT usb EXCLUDE_FROM_ALL)
  install(FILES ${KAV_USB_EXAMPLE_RULE} DESTINATION /lib/udev/rules.d COMPONENT usb EXCLUDE_FROM_ALL)
  install(FILES packaging/debian/libkavusb20.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    RENAME libkavusb20 COMPONENT usb EXCLUDE_FROM_ALL)
endif()

# kavro finds the library from its own location, so that it runs from any
# prefix. It finds the transport as any application does; the emulator only
# with --emulator.
if(TARGET kavro)
  if(NOT WIN32)
    set_target_properties(kavro PROPERTIES INSTALL_RPATH "$ORIGIN/${KAV_INSTALL_BIN_TO_LIB}")
  endif()
  install(TARGETS kavro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

# The Python package, as its wheel installs it (python/CMakeLists.txt builds
# the wheel and installs it into a staging folder): the modules and the
# metadata by which Python's tools (importlib.metadata, pip) know it is
# there. It loads libKav4600u.so.2 as the system's loader finds it.
if(KAV_PYTHON_STAGE)
  install(DIRECTORY ${KAV_PYTHON_STAGE}/ DESTINATION ${KAV_INSTALL_PYTHONDIR} COMPONENT python)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)
# Each page's test: a subcommand's options, a nested subcommand and its
# positional, as the pages show them.
set(kav_man_expect_kavro [[.SS "kavro capture"]] [[\fB\-n, \-\-count UINT:NUMBER\fR]]
    [[.SS "kavro setup put"]] [[.SS "kavro led"]] "Positionals:")
set(kav_man_expect_kavemu [[.SS "kavemu fault add"]] [[\fB\-\-feature\-level UINT:NUMBER\fR]])
foreach(tool kavro kavemu)
  if(TARGET ${tool})
    configure_file(packaging/${tool}.h2m.in ${CMAKE_CURRENT_BINARY_DIR}/man/${tool}.h2m @ONLY)
    kav_man_page(${tool} ${CMAKE_CURRENT_BINARY_DIR}/man/${tool}.h2m ${kav_man_expect_${tool}})
  endif()
endforeach()

if(NOT WIN32)
  set(KAV_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
  set(kav_doc_components runtime development tools)
  if(KAV_PYTHON_STAGE)
    list(APPEND kav_doc_components python)
  endif()
  if(TARGET kav_usb_transport)
    list(APPEND kav_doc_components usb)
  endif()
  foreach(component IN LISTS kav_doc_components)
    string(TOUPPER ${component} upper)
    configure_file(packaging/doc/README.${component}.in ${CMAKE_CURRENT_BINARY_DIR}/doc/${component}/README @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/${component}/README
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KAV_PACKAGE_${upper}} COMPONENT ${component})
  endforeach()
endif()

# The Windows package's own short guide.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(KAV_WINDOWS_TARGET 32-bit)
  else()
    set(KAV_WINDOWS_TARGET 64-bit)
  endif()
  configure_file(packaging/README-windows.txt.in ${CMAKE_CURRENT_BINARY_DIR}/README.txt
    @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION . COMPONENT runtime)
endif()
