# What an installation holds, and the two packages made of it with CPack:
#   QORVANE_PACKAGE_LAYOUT=deb      the system package: the program directory in /usr/lib/qorvane,
#                                   commands on the PATH, the systemd unit, users and man pages;
#   QORVANE_PACKAGE_LAYOUT=tarball  the release tarball: the program directory alone, which the
#                                   updater installs over an existing one.
set(QORVANE_PACKAGE_LAYOUT "deb" CACHE STRING "deb or tarball")
set_property(CACHE QORVANE_PACKAGE_LAYOUT PROPERTY STRINGS deb tarball)

if(QORVANE_PACKAGE_LAYOUT STREQUAL "tarball")
  set(program_dir ".")
else()
  set(program_dir "lib/qorvane")
endif()

install(TARGETS qorvane qorvanectl qorvane-update RUNTIME DESTINATION ${program_dir})
if(TARGET qorvane-console)
  install(TARGETS qorvane-console RUNTIME DESTINATION ${program_dir})
endif()
install(TARGETS qorvane_update_shared LIBRARY DESTINATION ${program_dir} NAMELINK_SKIP)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/ DESTINATION ${program_dir})

set(CPACK_PACKAGE_NAME qorvane)
set(CPACK_PACKAGE_VENDOR "Qorvane developers")
set(CPACK_PACKAGE_CONTACT "Qorvane developers <developers@qorvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multi-protocol proxy server for a small office or home network")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

if(QORVANE_PACKAGE_LAYOUT STREQUAL "tarball")
  install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/unins000.sh DESTINATION .)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME "qorvane-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
else()
  set(pkg ${CMAKE_BINARY_DIR}/packaging)
  file(MAKE_DIRECTORY ${pkg})
  foreach(command qorvane qorvanectl qorvane-update)
    file(CREATE_LINK ../lib/qorvane/${command} ${pkg}/${command} SYMBOLIC)
    install(FILES ${pkg}/${command} DESTINATION bin)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/qorvane.service DESTINATION lib/systemd/system)
  # The desktop console in the application menu, with its icon in the theme's scalable size.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/qorvane.desktop DESTINATION share/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/data/icons/qorvane.svg DESTINATION share/icons/hicolor/scalable/apps)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/qorvane.sysusers DESTINATION lib/sysusers.d RENAME qorvane.conf)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/qorvane.tmpfiles DESTINATION lib/tmpfiles.d RENAME qorvane.conf)
  # Debian wants compressed man pages and changelog, without time stamps in the gzip header.
  foreach(page qorvane.1 qorvanectl.1 qorvane-update.1)
    add_custom_command(OUTPUT ${pkg}/${page}.gz
      COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/${page} > ${pkg}/${page}.gz
      DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${page})
    list(APPEND generated ${pkg}/${page}.gz)
    install(FILES ${pkg}/${page}.gz DESTINATION share/man/man1)
  endforeach()
  add_custom_command(OUTPUT ${pkg}/changelog.gz
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${pkg}/changelog.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog)
  add_custom_target(qorvane_package_files ALL DEPENDS ${generated} ${pkg}/changelog.gz)
  install(FILES ${pkg}/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/qorvane)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "HTTP/HTTPS, SOCKS 4/4a/5, FTP, Telnet, news, POP3, SMTP and DNS proxy\n with per-account access control, request logs and traffic statistics,\n for a small office or home network.")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${CMAKE_SOURCE_DIR}/packaging/deb/postinst ${CMAKE_SOURCE_DIR}/packaging/deb/prerm
      ${CMAKE_SOURCE_DIR}/packaging/deb/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
