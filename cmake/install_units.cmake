# Run while installing (see install.cmake), with CMAKE_INSTALL_PREFIX the prefix installed to:
# writes the two systemd units for that prefix.

include("${CMAKE_CURRENT_LIST_DIR}/install_paths.cmake")
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(IS_ABSOLUTE "${TOVRIN_BINDIR}")
  set(TOVRIN_BINDIR "${TOVRIN_BINDIR}")
else()
  set(TOVRIN_BINDIR "${prefix}/${TOVRIN_BINDIR}")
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
