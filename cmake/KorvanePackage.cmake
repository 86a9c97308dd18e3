# The Debian package, built by CPack from a tree configured for /usr with /etc as its
# configuration folder (scripts/package does that). The staged tree is packed whole (DESTDIR),
# so /etc/korvane lands in the package, never on the build machine.
set(KORVANE_DEB_VERSION "${PROJECT_VERSION}-1")
set(KORVANE_DEB_MAINTAINER "The Korvane developers <korvane@example.org>" CACHE STRING
    "Maintainer field of the Debian package")

# Debian's changelog and the copyright file beside the README.
configure_file(${PROJECT_SOURCE_DIR}/dist/debian/changelog.in ${generated}/debian/changelog @ONLY)
execute_process(COMMAND ${KORVANE_GZIP} -9nc ${generated}/debian/changelog
                OUTPUT_FILE ${generated}/debian/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${generated}/debian/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvane)
file(COPY ${PROJECT_SOURCE_DIR}/dist/debian/postinst ${PROJECT_SOURCE_DIR}/dist/debian/postrm
     DESTINATION ${generated}/debian
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${KORVANE_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVANE_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "re-flash phones in fastboot mode at a service bench
Korvane checks a folder of thirteen partition images, writes them into a phone
in bootloader (fastboot) mode one partition after another with the fastboot
client, shows every step in a log and ends with PASS or FAIL. A failed write
makes it ask the phone to reboot and stop.
.
The package holds the upgrade window, a command-line program for scripts, the
tool that sets the Login password and a simulated phone for training.")
# What the binaries link is found by dpkg-shlibdeps. The rest is loaded or run at run time:
# the flashing tool, udev rules that let plugdev reach phones in fastboot mode, the window's
# platform plug-ins and font, and the SQL drivers of the run records.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fastboot, android-sdk-platform-tools-common, qt6-qpa-plugins, fonts-wqy-zenhei, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${generated}/debian/postinst ${generated}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
