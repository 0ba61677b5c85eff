# Included while installing (see install.cmake), with CMAKE_INSTALL_PREFIX the prefix installed
# to: where the settings go. Under /usr, Debian's layout: /etc; elsewhere the prefix's etc/.

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(TOVRIN_SYSCONFDIR "/etc")
else()
  set(TOVRIN_SYSCONFDIR "${CMAKE_INSTALL_PREFIX}/etc")
endif()
