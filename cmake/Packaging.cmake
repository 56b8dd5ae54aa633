# Install rules and the Debian package (CPack's DEB generator) for Linux: the program, its sample
# configuration as /etc/tavrix/tavrix.yml, the README and the systemd unit.
#   cmake --install build/<preset> --prefix /usr   or   cpack (scripts/package-linux)
include(GNUInstallDirs)

# Installing (and so packaging) needs tavrix only, not every test: scripts/package-linux builds it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(TAVRIX_PACKAGING_DIR "${CMAKE_SOURCE_DIR}/packaging/linux")

# Debian 12 keeps units in /lib/systemd/system; under any other prefix they go below the prefix,
# where systemd also looks (/usr/local/lib/systemd/system).
set(TAVRIX_SYSTEMD_UNIT_DIR "" CACHE PATH "Where the systemd unit is installed (empty: by the prefix)")
if(TAVRIX_SYSTEMD_UNIT_DIR)
  set(unit_dir "${TAVRIX_SYSTEMD_UNIT_DIR}")
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(unit_dir /lib/systemd/system)
else()
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
set(TAVRIX_DEB_MAINTAINER "tavrix developers <tavrix@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

# The unit names the program and its working folder; both follow the install prefix (with /usr they
# are the unit's own /usr/bin/tavrix and /etc/tavrix).
# replace_once(<var> <old> <new>): a unit line that is not there exactly once is a packaging fault.
function(replace_once var old new)
  string(FIND "${${var}}" "${old}" first)
  string(FIND "${${var}}" "${old}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "packaging/linux/tavrix.service: not one '${old}'")
  endif()
  string(REPLACE "${old}" "${new}" replaced "${${var}}")
  set(${var} "${replaced}" PARENT_SCOPE)
endfunction()

file(READ "${TAVRIX_PACKAGING_DIR}/tavrix.service" unit)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TAVRIX_PACKAGING_DIR}/tavrix.service")
replace_once(unit "ExecStart=/usr/bin/tavrix" "ExecStart=${CMAKE_INSTALL_FULL_BINDIR}/tavrix")
replace_once(unit "ExecCondition=/usr/libexec/tavrix/port-named"
             "ExecCondition=${CMAKE_INSTALL_FULL_LIBEXECDIR}/tavrix/port-named")
set(template "${unit}")
replace_once(unit "WorkingDirectory=/etc/tavrix\n" "WorkingDirectory=${CMAKE_INSTALL_FULL_SYSCONFDIR}/tavrix\n")
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/packaging/tavrix.service" CONTENT "${unit}" @ONLY)

# tavrix@.service, one instance per device, is made from the plain unit, so that every instance has
# exactly its hardening: only the header, the description and the working folder differ.
replace_once(template "# tavrix as a system service. The configuration is /etc/tavrix/tavrix.yml; the log is in the journal
# (journalctl -u tavrix)."
"# tavrix for one of several devices: `systemctl enable --now tavrix@NAME` runs tavrix in
# /etc/tavrix/NAME with that folder's tavrix.yml; the log: journalctl -u tavrix@NAME. Made from
# tavrix.service when the package is built, with the same hardening.")
replace_once(template "Description=tavrix:" "Description=tavrix %i:")
replace_once(template "WorkingDirectory=/etc/tavrix\n" "WorkingDirectory=${CMAKE_INSTALL_FULL_SYSCONFDIR}/tavrix/%i\n")
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/packaging/tavrix@.service" CONTENT "${template}" @ONLY)

install(TARGETS tavrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${TAVRIX_PACKAGING_DIR}/tavrix.yml" DESTINATION "${CMAKE_INSTALL_FULL_SYSCONFDIR}/tavrix")
install(FILES "${CMAKE_BINARY_DIR}/packaging/tavrix.service" "${CMAKE_BINARY_DIR}/packaging/tavrix@.service"
        DESTINATION "${unit_dir}")
install(PROGRAMS "${TAVRIX_PACKAGING_DIR}/port-named" DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/tavrix")
install(FILES "${CMAKE_SOURCE_DIR}/README.md" "${TAVRIX_PACKAGING_DIR}/copyright"
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian wants a changelog beside the copyright, compressed with gzip -9n (no name, no time stamp).
# Its date honours SOURCE_DATE_EPOCH (scripts/package-linux sets it to the last commit's time).
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/packaging/changelog" CONTENT
"tavrix (${PROJECT_VERSION}) unstable; urgency=medium

  * tavrix ${PROJECT_VERSION}.

 -- ${TAVRIX_DEB_MAINTAINER}  ${changelog_date}
" @ONLY)
execute_process(COMMAND gzip -9nf "${CMAKE_BINARY_DIR}/packaging/changelog" COMMAND_ERROR_IS_FATAL ANY)
install(FILES "${CMAKE_BINARY_DIR}/packaging/changelog.gz" DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual page, compressed the same way.
file(COPY_FILE "${TAVRIX_PACKAGING_DIR}/tavrix.1" "${CMAKE_BINARY_DIR}/packaging/tavrix.1")
execute_process(COMMAND gzip -9nf "${CMAKE_BINARY_DIR}/packaging/tavrix.1" COMMAND_ERROR_IS_FATAL ANY)
install(FILES "${CMAKE_BINARY_DIR}/packaging/tavrix.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package: dist/tavrix_<version>_<arch>.deb, from a build configured with the prefix /usr
# (scripts/package-linux), so that the configuration is /etc/tavrix and the unit in /lib.
execute_process(COMMAND dpkg-architecture -qDEB_HOST_ARCH -t${CMAKE_LIBRARY_ARCHITECTURE}
                OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrix)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "measuring device on a serial port, served as JSON over HTTP")
set(CPACK_PACKAGE_DESCRIPTION "tavrix polls one measuring device on a serial port, keeps each
sensor's 20 newest readings in memory and serves them as JSON over HTTP,
with a Swagger 2.0 document and a Swagger UI page. It runs as the systemd
service tavrix.service, configured in /etc/tavrix/tavrix.yml, and is
started again whenever it ends (for example after the device is unplugged).")
set(CPACK_PACKAGE_CONTACT "${TAVRIX_DEB_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${deb_arch}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded with dlopen when MQTT is configured, so dpkg-shlibdeps cannot see it; 1.6 for
# mosquitto_int_option, the newest function used (the library's symbols file).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmosquitto1 (>= 1.6)")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${TAVRIX_PACKAGING_DIR}/debian/conffiles" "${TAVRIX_PACKAGING_DIR}/debian/postinst"
    "${TAVRIX_PACKAGING_DIR}/debian/prerm" "${TAVRIX_PACKAGING_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_SOURCE_DIR}/dist")
include(CPack)
