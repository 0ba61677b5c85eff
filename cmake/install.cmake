# Installing and packaging: the binary, the systemd units, the environment file and its
# template, the manual page and the docs, and the Debian package that CPack makes of them
# (cpack -G DEB, or scripts/package).
#
# Every path follows the prefix given when installing (cmake --install --prefix, default
# /usr/local; CPack's /usr), so one build tree installs from source and packages alike. The
# settings go to the prefix's etc/, or to /etc when the prefix is /usr.
#
# Two install components: `tovrin`, everything the package ships, and `settings`, the
# environment file itself. An install from source writes both; the package holds only the
# first, and its postinst makes the environment file from the template, so that the file with
# the operator's token is never a conffile that an upgrade would stop to ask about.

include(GNUInstallDirs)

# Installing and packaging take the build as it is and never start one: the package tests run
# cpack while other tests use the build tree. Build first (scripts/package does).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tovrin)

set(TOVRIN_DIST ${CMAKE_SOURCE_DIR}/dist)

# Debian's form of the version: the suffix's "-" becomes "~", which sorts before the release,
# as an alpha should. The package's own changes grow a Debian revision after it ("-2", "-3"),
# taken from the newest entry of dist/debian/changelog, whose upstream part must be the
# project's version: the project's version stays written once, and every change to the package
# has its changelog entry. scripts/package can give another version, for trying an upgrade.
set(TOVRIN_PACKAGE_VERSION "" CACHE STRING "The Debian package's version; empty: the changelog's newest")
string(REPLACE "-" "~" TOVRIN_UPSTREAM_VERSION "${PROJECT_VERSION}${TOVRIN_VERSION_SUFFIX}")
file(STRINGS ${TOVRIN_DIST}/debian/changelog TOVRIN_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT TOVRIN_CHANGELOG_TOP MATCHES "^tovrin \\(([^)]+)\\) ")
  message(FATAL_ERROR "dist/debian/changelog: its first line names no version: ${TOVRIN_CHANGELOG_TOP}")
endif()
set(TOVRIN_DEBIAN_VERSION "${CMAKE_MATCH_1}")
string(REGEX REPLACE "-[^-]*$" "" TOVRIN_CHANGELOG_UPSTREAM "${TOVRIN_DEBIAN_VERSION}")
if(NOT TOVRIN_CHANGELOG_UPSTREAM STREQUAL TOVRIN_UPSTREAM_VERSION)
  message(FATAL_ERROR "dist/debian/changelog: its newest entry is ${TOVRIN_DEBIAN_VERSION}, "
    "not of the project's version ${TOVRIN_UPSTREAM_VERSION}: add an entry")
endif()
if(TOVRIN_PACKAGE_VERSION)
  set(TOVRIN_DEBIAN_VERSION "${TOVRIN_PACKAGE_VERSION}")
endif()

# The manual page names the version.
configure_file(${TOVRIN_DIST}/tovrin.1.in ${CMAKE_BINARY_DIR}/dist/tovrin.1 @ONLY)

# Debian wants its documents compressed without a time stamp, for reproducible packages.
function(tovrin_gzip source out)
  get_filename_component(name ${source} NAME)
  set(gz ${CMAKE_BINARY_DIR}/dist/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dist
    COMMAND gzip -9nc ${source} > ${gz}
    DEPENDS ${source} VERBATIM)
  set(${out} ${gz} PARENT_SCOPE)
endfunction()
tovrin_gzip(${CMAKE_BINARY_DIR}/dist/tovrin.1 TOVRIN_MAN_GZ)
tovrin_gzip(${TOVRIN_DIST}/debian/changelog TOVRIN_CHANGELOG_GZ)
add_custom_target(tovrin_docs ALL DEPENDS ${TOVRIN_MAN_GZ} ${TOVRIN_CHANGELOG_GZ})

install(TARGETS tovrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TOVRIN_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${TOVRIN_DIST}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${TOVRIN_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME changelog.Debian.gz)
# The template of the environment file: every setting commented out, no token.
install(FILES ${TOVRIN_DIST}/tovrin.env DESTINATION ${CMAKE_INSTALL_DATADIR}/tovrin)
# The units name the binary and the environment file by their installed paths, which are known
# only when installing.
install(CODE "
  set(TOVRIN_DIST \"${TOVRIN_DIST}\")
  set(TOVRIN_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/install_units.cmake\")")
install(CODE "
  set(TOVRIN_DIST \"${TOVRIN_DIST}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/install_settings.cmake\")" COMPONENT settings)

set(CPACK_GENERATOR DEB)
# The package is the `tovrin` component alone: no environment file (see above).
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};tovrin;tovrin;/")
set(CPACK_PACKAGE_NAME tovrin)
set(CPACK_PACKAGE_VENDOR "tovrin developers")
set(CPACK_PACKAGE_CONTACT "tovrin developers <tovrin@example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${PROJECT_HOMEPAGE_URL})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Discord chat bot that tells fortunes")
set(CPACK_PACKAGE_DESCRIPTION
  "tovrin logs in to Discord as a bot and answers four commands: help, about,\n"
  "fortune (a fortune from the fortune program, with six bonus files) and dump.\n"
  "It comes with a hardened systemd service, and a template service that runs\n"
  "one process per shard.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# The install runs with DESTDIR set to CPack's staging directory and the prefix /usr, so the
# units name /usr/bin/tovrin and /etc/tovrin/tovrin.env.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_VERSION "${TOVRIN_DEBIAN_VERSION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The units' ExecReload= runs /bin/kill, which a minimal Debian leaves out; the libraries that
# shlibdeps finds come before it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS procps)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fortune-mod)
# The life cycle of every Debian service (see the scripts): installing neither enables nor
# starts, an upgrade restarts what runs, removing stops, purging forgets the enable links and
# the token.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${TOVRIN_DIST}/debian/preinst ${TOVRIN_DIST}/debian/postinst ${TOVRIN_DIST}/debian/prerm
  ${TOVRIN_DIST}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
