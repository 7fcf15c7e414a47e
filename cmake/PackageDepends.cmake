# Included by cpack (CPACK_PROJECT_CONFIG_FILE): the package's dependency on
# the C library, "libc6 (>= X)", X being the newest GLIBC_ symbol version the
# packaged client needs, as readelf lists them in its version needs.
if(NOT CPACK_DISCOVERYD_CLIENT OR NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
execute_process(COMMAND "${CPACK_DISCOVERYD_READELF}" --version-info --wide "${CPACK_DISCOVERYD_CLIENT}"
                OUTPUT_VARIABLE discoveryd_version_info RESULT_VARIABLE discoveryd_readelf_status)
if(NOT discoveryd_readelf_status EQUAL 0)
  message(FATAL_ERROR "readelf could not read ${CPACK_DISCOVERYD_CLIENT}")
endif()
string(REGEX MATCHALL "Name: GLIBC_[0-9]+(\\.[0-9]+)+" discoveryd_glibc_needs "${discoveryd_version_info}")
set(discoveryd_glibc_newest "")
foreach(need IN LISTS discoveryd_glibc_needs)
  string(REPLACE "Name: GLIBC_" "" need "${need}")
  if(discoveryd_glibc_newest STREQUAL "" OR need VERSION_GREATER discoveryd_glibc_newest)
    set(discoveryd_glibc_newest "${need}")
  endif()
endforeach()
if(discoveryd_glibc_newest STREQUAL "")
  message(FATAL_ERROR "${CPACK_DISCOVERYD_CLIENT} needs no GLIBC_ symbol version: is it dynamic?")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${discoveryd_glibc_newest})")
