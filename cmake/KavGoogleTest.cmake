# Google Test for the tests: the system's package, or, where the toolchain
# names KAV_GTEST_SOURCE_DIR because the system's libraries were built for
# another target (the 32-bit and the Windows builds), built here from those
# sources; they give the same GTest:: targets.
if(KAV_GTEST_SOURCE_DIR)
  set(INSTALL_GTEST OFF)
  add_subdirectory(${KAV_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(library gtest gtest_main gmock gmock_main)
    # Its own warning flags, not ours (kav_build_flags, which a directory
    # that includes this after link_libraries would hand it): our -Werror is
    # for our code.
    get_target_property(links ${library} LINK_LIBRARIES)
    if(links)
      list(REMOVE_ITEM links kav_build_flags)
      set_property(TARGET ${library} PROPERTY LINK_LIBRARIES "${links}")
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
