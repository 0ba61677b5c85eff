# Run while installing from source (see install.cmake; the package leaves this to its postinst):
# writes the environment file, readable by root alone, unless one is there already, since it
# holds the operator's token.

include("${CMAKE_CURRENT_LIST_DIR}/install_paths.cmake")
set(env_dir "${TOVRIN_SYSCONFDIR}/tovrin")
if(EXISTS "$ENV{DESTDIR}${env_dir}/tovrin.env")
  message(STATUS "Keeping: $ENV{DESTDIR}${env_dir}/tovrin.env")
else()
  # file(INSTALL) puts DESTDIR in front itself.
  file(INSTALL DESTINATION "${env_dir}" TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE
    FILES "${TOVRIN_DIST}/tovrin.env")
endif()
