# Run while installing (see install.cmake), with CMAKE_INSTALL_PREFIX the prefix installed to:
# writes the two systemd units for that prefix, and the environment file unless one is there
# already, since it holds the operator's token. Under /usr, Debian's layout: settings in /etc,
# and lintian's overrides.

set(prefix "${CMAKE_INSTALL_PREFIX}")
if(IS_ABSOLUTE "${TOVRIN_BINDIR}")
  set(TOVRIN_BINDIR "${TOVRIN_BINDIR}")
else()
  set(TOVRIN_BINDIR "${prefix}/${TOVRIN_BINDIR}")
endif()
if(prefix STREQUAL "/usr")
  set(TOVRIN_SYSCONFDIR "/etc")
  file(INSTALL DESTINATION "${prefix}/share/lintian/overrides" TYPE FILE RENAME tovrin
    FILES "${TOVRIN_DIST}/debian/lintian-overrides")
else()
  set(TOVRIN_SYSCONFDIR "${prefix}/etc")
endif()

file(READ "${TOVRIN_DIST}/service.conf" TOVRIN_SERVICE_SETTINGS)
string(CONFIGURE "${TOVRIN_SERVICE_SETTINGS}" TOVRIN_SERVICE_SETTINGS @ONLY)
set(unit_dir "${prefix}/lib/systemd/system")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${unit_dir}")
foreach(unit tovrin.service tovrin@.service)
  file(READ "${TOVRIN_DIST}/${unit}.in" text)
  string(CONFIGURE "${text}" text @ONLY)
  set(path "$ENV{DESTDIR}${unit_dir}/${unit}")
  message(STATUS "Installing: ${path}")
  file(WRITE "${path}" "${text}")
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit_dir}/${unit}")
endforeach()

set(env_dir "${TOVRIN_SYSCONFDIR}/tovrin")
if(EXISTS "$ENV{DESTDIR}${env_dir}/tovrin.env")
  message(STATUS "Keeping: $ENV{DESTDIR}${env_dir}/tovrin.env")
else()
  # file(INSTALL) puts DESTDIR in front itself.
  file(INSTALL DESTINATION "${env_dir}" TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE
    FILES "${TOVRIN_DIST}/tovrin.env")
endif()
