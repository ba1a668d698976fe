# The version record of the library file, made from the one project version
# (project(... VERSION)). The Linux version record and the Windows version
# resource both take their values from here, so that they cannot disagree.

foreach(part MAJOR MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    set(KAV_VERSION_${part} 0)
  else()
    set(KAV_VERSION_${part} ${PROJECT_VERSION_${part}})
  endif()
endforeach()

# "2, 0, 0, 0": the text form of the file and product versions.
set(KAV_VERSION_TEXT "${KAV_VERSION_MAJOR}, ${KAV_VERSION_MINOR}, ${KAV_VERSION_PATCH}, ${KAV_VERSION_TWEAK}")
set(KAV_VERSION_FILE_VERSION "${KAV_VERSION_TEXT}")
set(KAV_VERSION_PRODUCT_VERSION "${KAV_VERSION_TEXT}")

# One string table: U.S. English, Unicode code page; its key is "040904b0".
set(KAV_VERSION_LANGUAGE 0x0409)
set(KAV_VERSION_CODE_PAGE 0x04B0)
set(KAV_VERSION_STRING_TABLE 040904b0)

set(KAV_VERSION_INTERNAL_NAME "Kav4600u")
set(KAV_VERSION_ORIGINAL_FILENAME "Kav4600u.dll")
set(KAV_VERSION_FILE_DESCRIPTION "Host library of the Kav4600u USB image-capture device")
set(KAV_VERSION_PRODUCT_NAME "Kav4600u device library")
set(KAV_VERSION_COMPANY_NAME "Kav4600u library developers")

# The string values of the table, in the order a resource lists them.
set(KAV_VERSION_STRING_NAMES
  CompanyName FileDescription FileVersion InternalName OriginalFilename ProductName ProductVersion)
set(KAV_VERSION_STRING_CompanyName "${KAV_VERSION_COMPANY_NAME}")
set(KAV_VERSION_STRING_FileDescription "${KAV_VERSION_FILE_DESCRIPTION}")
set(KAV_VERSION_STRING_FileVersion "${KAV_VERSION_FILE_VERSION}")
set(KAV_VERSION_STRING_InternalName "${KAV_VERSION_INTERNAL_NAME}")
set(KAV_VERSION_STRING_OriginalFilename "${KAV_VERSION_ORIGINAL_FILENAME}")
set(KAV_VERSION_STRING_ProductName "${KAV_VERSION_PRODUCT_NAME}")
set(KAV_VERSION_STRING_ProductVersion "${KAV_VERSION_PRODUCT_VERSION}")

# Writes the C++ source that puts the Linux version record into the library
# file (see src/platform/posix_version_record.h) and names it in out_var.
function(kav_generate_posix_version_record template out_var)
  set(table "")
  foreach(name IN LISTS KAV_VERSION_STRING_NAMES)
    set(text "${KAV_VERSION_STRING_${name}}")
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(APPEND table "    \"${name}\\0\" \"${text}\\0\"\n")
  endforeach()
  set(KAV_VERSION_STRING_TABLE_LITERAL "${table}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/posix_version_record_data.cpp)
  configure_file(${template} ${out} @ONLY)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
