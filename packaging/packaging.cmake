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
add_custom_target(scanreport_manpage ALL DEPENDS ${SCANREPORT_MANPAGE_GZ})

# A root tool, but asked for in bin/ so that the console finds it on the
# ordinary PATH.
install(TARGETS scanreport RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${SCANREPORT_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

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
include(CPack)

if(TARGET scanreport_tests)
  target_compile_definitions(scanreport_tests PRIVATE
    SCANREPORT_BUILD_DIR="${CMAKE_BINARY_DIR}"
    SCANREPORT_CPACK="${CMAKE_CPACK_COMMAND}")
  # Renders the manual page and fails on any warning of the formatter.
  add_test(NAME manual_page_renders_without_warnings
    COMMAND ${CMAKE_SOURCE_DIR}/doc/check_manpage.sh ${SCANREPORT_MANPAGE})
endif()
