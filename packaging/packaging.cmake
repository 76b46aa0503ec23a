# Installation and the Debian package. Included last from the top-level
# CMakeLists.txt, once the program's and the tests' targets exist.
include(GNUInstallDirs)

set(SCANREPORT_VERSION ${PROJECT_VERSION})

# Debian keeps manual pages compressed; -n leaves the name and time out so
# that two builds give the same bytes.
set(SCANREPORT_MANPAGE ${CMAKE_SOURCE_DIR}/doc/scanreport.8)
set(SCANREPORT_MANPAGE_GZ ${CMAKE_BINARY_DIR}/scanreport.8.gz)
add_custom_command(OUTPUT ${SCANREPORT_MANPAGE_GZ}
  COMMAND gzip -9n -c ${SCANREPORT_MANPAGE} > ${SCANREPORT_MANPAGE_GZ}
  DEPENDS ${SCANREPORT_MANPAGE}
  VERBATIM)
set(SCANREPORT_FORMATS_PAGE ${CMAKE_SOURCE_DIR}/doc/scanreport.5)
set(SCANREPORT_FORMATS_PAGE_GZ ${CMAKE_BINARY_DIR}/scanreport.5.gz)
add_custom_command(OUTPUT ${SCANREPORT_FORMATS_PAGE_GZ}
  COMMAND gzip -9n -c ${SCANREPORT_FORMATS_PAGE} > ${SCANREPORT_FORMATS_PAGE_GZ}
  DEPENDS ${SCANREPORT_FORMATS_PAGE}
  VERBATIM)
add_custom_target(scanreport_manpage ALL DEPENDS ${SCANREPORT_MANPAGE_GZ} ${SCANREPORT_FORMATS_PAGE_GZ})

# A native package's changelog, compressed as Debian keeps it.
set(SCANREPORT_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${SCANREPORT_CHANGELOG_GZ}
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${SCANREPORT_CHANGELOG_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(scanreport_changelog ALL DEPENDS ${SCANREPORT_CHANGELOG_GZ})

# Where this system keeps systemd's units: /lib/systemd/system before the
# merged /usr, /usr/lib/systemd/system after it.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_get_variable(SCANREPORT_UNIT_DIR systemd systemdsystemunitdir)
endif()
if(NOT SCANREPORT_UNIT_DIR)
  set(SCANREPORT_UNIT_DIR /lib/systemd/system)
endif()

# A root tool, but asked for in bin/ so that the console finds it on the
# ordinary PATH.
install(TARGETS scanreport RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${SCANREPORT_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${SCANREPORT_FORMATS_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
# The schema of summary.json, for programs that read it.
install(FILES doc/summary.schema.json DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/scanreport)
install(FILES packaging/copyright ${SCANREPORT_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/scanreport)
# Alert rules for the metrics file, to copy into Prometheus's own.
install(FILES packaging/scanreport.rules.yml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/scanreport/examples)
# The compiler's notes are of no use in the installed program.
if(CMAKE_OBJCOPY)
  install(CODE "execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/scanreport\")")
endif()

# The daily job lives at the system's own paths, whatever the prefix: the
# units and the cron line name it there.
install(PROGRAMS packaging/scanreport-daily DESTINATION /usr/libexec/scanreport RENAME daily)
install(FILES packaging/scanreport-daily.service packaging/scanreport-daily.timer DESTINATION ${SCANREPORT_UNIT_DIR})
install(FILES packaging/scanreport.tmpfiles DESTINATION /usr/lib/tmpfiles.d RENAME scanreport.conf)
install(FILES packaging/scanreport.cron DESTINATION /etc/cron.d RENAME scanreport)
install(FILES packaging/scanreport.default DESTINATION /etc/default RENAME scanreport)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME scanreport)
set(CPACK_PACKAGE_VERSION ${SCANREPORT_VERSION})
set(CPACK_PACKAGE_VENDOR "scanreport developers")
set(CPACK_PACKAGE_CONTACT "scanreport maintainers <maintainers@scanreport.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "report pages of the web console from the scanner's scan log")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
scanreport runs as root, once per report, and turns the anti-virus
scanner's scan log into HTML fragments and PHP pages under
/opt/Vantorelle/var/www/htdocs/norvi: the report of a day or of a span
of days, with its summary and top-ten lists, and a day's quarantine table.")
# The web server, not the program, runs the PHP pages.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "php-cli | php")
# Depends is computed from the binary's shared libraries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The timer enabled on installation, the settings kept across upgrades.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
    ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(TARGET scanreport_tests)
  target_compile_definitions(scanreport_tests PRIVATE
    SCANREPORT_BUILD_DIR="${CMAKE_BINARY_DIR}"
    SCANREPORT_CPACK="${CMAKE_CPACK_COMMAND}")
  # Renders the manual page and fails on any warning of the formatter.
  add_test(NAME manual_page_renders_without_warnings
    COMMAND ${CMAKE_SOURCE_DIR}/doc/check_manpage.sh ${SCANREPORT_MANPAGE})
  add_test(NAME formats_page_renders_without_warnings
    COMMAND ${CMAKE_SOURCE_DIR}/doc/check_manpage.sh ${SCANREPORT_FORMATS_PAGE})
endif()
