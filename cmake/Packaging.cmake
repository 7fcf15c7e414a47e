# Installation layout and the Debian package for devices.
#
#   /usr/bin/discoveryd                      (install(TARGETS) in CMakeLists.txt)
#   /lib/systemd/system/discoveryd.service   the unprivileged, sandboxed unit
#   /usr/lib/sysctl.d/30-discoveryd.conf     net.core.rmem_max raised to 4 MiB
#   /usr/share/man/man8/discoveryd.8.gz      the manual page
#   /usr/share/lintian/overrides/discoveryd  the service static on purpose (static builds)
#   /usr/share/doc/discoveryd/examples/restrict-requesters.conf
#                                            drop-in that limits who may ask
#   /usr/share/doc/discoveryd/copyright      the licence, machine-readable
#   /usr/share/doc/discoveryd/changelog.gz   packaging/changelog
#   /usr/bin/discover, /usr/share/man/man1/discover.1.gz   the client (src/discover)
#
# `cpack` in a build directory (scripts/package does it for build-arm64/) makes
# discoveryd_<version>_<arch>.deb there. The architecture is the target's, not
# the build machine's, so a cross build yields an arm64 package; the amd64
# preset makes the same package for x86-64 (scripts/package amd64).

set(DISCOVERYD_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# Manual page, compressed as Debian wants it: -n keeps name and time stamp out
# of the archive, so the package is reproducible.
find_program(DISCOVERYD_GZIP gzip REQUIRED)
set(DISCOVERYD_MANPAGE_GZ ${PROJECT_BINARY_DIR}/discoveryd.8.gz)
add_custom_command(
  OUTPUT ${DISCOVERYD_MANPAGE_GZ}
  COMMAND ${DISCOVERYD_GZIP} -9 -n -c ${DISCOVERYD_PACKAGING_DIR}/discoveryd.8 > ${DISCOVERYD_MANPAGE_GZ}
  DEPENDS ${DISCOVERYD_PACKAGING_DIR}/discoveryd.8
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(discoveryd_manpage ALL DEPENDS ${DISCOVERYD_MANPAGE_GZ})

install(FILES ${DISCOVERYD_MANPAGE_GZ} DESTINATION share/man/man8 COMPONENT discoveryd)

# The changelog's newest entry names the version being packaged.
file(STRINGS ${DISCOVERYD_PACKAGING_DIR}/changelog DISCOVERYD_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT DISCOVERYD_CHANGELOG_TOP MATCHES "^discoveryd \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with '${DISCOVERYD_CHANGELOG_TOP}', "
                      "not with an entry for version ${PROJECT_VERSION}")
endif()
set(DISCOVERYD_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${DISCOVERYD_CHANGELOG_GZ}
  COMMAND ${DISCOVERYD_GZIP} -9 -n -c ${DISCOVERYD_PACKAGING_DIR}/changelog > ${DISCOVERYD_CHANGELOG_GZ}
  DEPENDS ${DISCOVERYD_PACKAGING_DIR}/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(discoveryd_changelog ALL DEPENDS ${DISCOVERYD_CHANGELOG_GZ})
# The licence (LICENSE at the top of the source tree) in Debian's copyright
# format, and the changelog, where Debian keeps a package's documentation.
install(FILES ${DISCOVERYD_PACKAGING_DIR}/copyright ${DISCOVERYD_CHANGELOG_GZ}
        DESTINATION share/doc/discoveryd COMPONENT discoveryd)
# Debian (also with merged /usr) expects packaged units below /lib.
install(FILES ${DISCOVERYD_PACKAGING_DIR}/discoveryd.service DESTINATION /lib/systemd/system
        COMPONENT discoveryd)
# The cap on the listening socket's receive queue; see the file's comments.
install(FILES ${DISCOVERYD_PACKAGING_DIR}/discoveryd.sysctl DESTINATION lib/sysctl.d
        RENAME 30-discoveryd.conf COMPONENT discoveryd)
# An example, not configuration: the operator copies it to
# /etc/systemd/system/discoveryd.service.d/ and puts in the site's prefixes.
install(FILES ${DISCOVERYD_PACKAGING_DIR}/restrict-requesters.conf
        DESTINATION share/doc/discoveryd/examples COMPONENT discoveryd)
if(DISCOVERYD_STATIC)
  install(FILES ${DISCOVERYD_PACKAGING_DIR}/lintian-overrides DESTINATION share/lintian/overrides
          RENAME discoveryd COMPONENT discoveryd)
endif()

# The project as a whole; the address is in a domain that can never resolve.
set(DISCOVERYD_DEB_MAINTAINER "discoveryd authors <authors@discoveryd.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
# The device package holds the service and the discover client (install
# components discoveryd and discover), not whatever else the build installs.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};discoveryd;discoveryd;/"
                                 "${PROJECT_BINARY_DIR};discoveryd;discover;/")
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME discoveryd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DISCOVERYD_DEB_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "LAN discovery responder for edge devices")
# The synopsis line is the summary above; cpack indents these lines.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "discoveryd answers the UDP broadcast request \"Tesmivar seek\" on port 9981\n"
       "with one datagram to port 9982 of the requester that names the device's\n"
       "first hardware address and its IPv4 addresses, read afresh from the\n"
       "kernel for every reply. A systemd unit runs it unprivileged and sandboxed.\n"
       "The client discover sends the request by broadcast, or to named hosts\n"
       "and networks, and lists the devices that answer.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DISCOVERYD_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Clean owner and modes in the archive; dpkg-deb --root-owner-group alike.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Maintainer scripts: apply the sysctl file and reload systemd on install,
# restart a running service on upgrade, stop it before removal, reload systemd
# after it. The unit is not enabled here.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${DISCOVERYD_PACKAGING_DIR}/postinst ${DISCOVERYD_PACKAGING_DIR}/prerm
    ${DISCOVERYD_PACKAGING_DIR}/postrm)

# Debian's name for the target architecture.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
else()
  message(WARNING "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}; "
                  "the package takes the build machine's")
endif()

if(DISCOVERYD_STATIC)
  set(CPACK_DISCOVERYD_STRIP ${CMAKE_STRIP})
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/StripComment.cmake)
endif()

# The static service needs nothing at run time; the client (dynamic on the C
# library alone, see src/discover) needs libc6 of at least the version of the
# newest glibc symbol it uses, read from the built executable when cpack runs
# (cmake/PackageDepends.cmake): dpkg-shlibdeps cannot see the cross target's
# C library. Without the static presets dpkg-shlibdeps does it all.
if(DISCOVERYD_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
  set(CPACK_DISCOVERYD_CLIENT ${PROJECT_BINARY_DIR}/src/discover/discover)
  set(CPACK_DISCOVERYD_READELF ${CMAKE_READELF})
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackageDepends.cmake)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
