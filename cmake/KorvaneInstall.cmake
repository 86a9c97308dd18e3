# The installed layout. The programs live together in PREFIX/lib/korvane with cmd/fastboot and
# Login.ini beside them, as in the build tree, since each finds both beside its own resolved
# executable; PREFIX/bin holds relative links to them. Login.ini is a link to the
# administrator's file in SYSCONFDIR/korvane.
set(KORVANE_INSTALL_PKGDIR "lib/korvane")
set(KORVANE_INSTALL_FULL_PKGDIR "${CMAKE_INSTALL_PREFIX}/${KORVANE_INSTALL_PKGDIR}")
set(KORVANE_INSTALL_FULL_SYSCONFDIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}")
set(KORVANE_INSTALLED_LOGIN_INI "${KORVANE_INSTALL_FULL_SYSCONFDIR}/korvane/Login.ini")
set(KORVANE_INSTALLED_TRUSTED_KEYS "${KORVANE_INSTALL_FULL_SYSCONFDIR}/korvane/trusted-keys")
set(dist "${PROJECT_SOURCE_DIR}/dist")
set(generated "${PROJECT_BINARY_DIR}/dist")

# The programs on the PATH. phonesim goes in as korvane-phonesim, for training without a phone.
set(korvane_programs korvane korvane-cli korvane-passwd)
if(TARGET korvane-station)
  list(APPEND korvane_programs korvane-station)
endif()
install(TARGETS ${korvane_programs} RUNTIME DESTINATION ${KORVANE_INSTALL_PKGDIR})
install(PROGRAMS $<TARGET_FILE:phonesim> DESTINATION ${KORVANE_INSTALL_PKGDIR}
        RENAME korvane-phonesim)
install(PROGRAMS ${dist}/korvane-launch DESTINATION ${KORVANE_INSTALL_PKGDIR})
# Not installed as a target, so a stripping install (cmake --install --strip, CPack) needs this.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KORVANE_INSTALL_PKGDIR}/korvane-phonesim\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
")
set(korvane_path_programs ${korvane_programs} korvane-phonesim)

# The run lock folder, made at every boot by systemd-tmpfiles (and at install by the package).
install(FILES ${dist}/tmpfiles.d/korvane.conf DESTINATION lib/tmpfiles.d)

# An empty folder for the administrator's Login.ini (korvane-passwd writes it), and one for the
# minisign public keys of the image sets' signers, which the guard trusts by default.
install(DIRECTORY DESTINATION "${KORVANE_INSTALL_FULL_SYSCONFDIR}/korvane")
install(DIRECTORY DESTINATION "${KORVANE_INSTALLED_TRUSTED_KEYS}")

# Links, made at install time so that `cmake --install --prefix` places them under the prefix
# it is given. A link into the prefix itself is relative, so a staged tree (DESTDIR) stays right.
set(link_code "")
foreach(program ${korvane_path_programs})
  file(RELATIVE_PATH rel "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${KORVANE_INSTALL_PKGDIR}/${program}")
  string(APPEND link_code "korvane_link(\"${rel}\" \"${CMAKE_INSTALL_BINDIR}/${program}\")\n")
endforeach()
install(CODE "
  function(korvane_link target name)
    set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${name}\")
    get_filename_component(dir \"\${path}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${dir}\")
    file(REMOVE \"\${path}\")
    file(CREATE_LINK \"\${target}\" \"\${path}\" SYMBOLIC)
    message(STATUS \"Installing link: \${path} -> \${target}\")
  endfunction()
  ${link_code}
  set(fastboot \"${KORVANE_INSTALLED_FASTBOOT}\")
  string(FIND \"\${fastboot}\" \"\${CMAKE_INSTALL_PREFIX}/\" at)
  if(at EQUAL 0)
    file(RELATIVE_PATH fastboot \"\${CMAKE_INSTALL_PREFIX}/${KORVANE_INSTALL_PKGDIR}/cmd\" \"\${fastboot}\")
  endif()
  korvane_link(\"\${fastboot}\" \"${KORVANE_INSTALL_PKGDIR}/cmd/fastboot\")
  korvane_link(\"${KORVANE_INSTALLED_LOGIN_INI}\" \"${KORVANE_INSTALL_PKGDIR}/Login.ini\")
")

# Desktop entries run the launcher, which starts the program in the user's own Korvane folder.
configure_file(${dist}/applications/org.korvane.Korvane.desktop.in
               ${generated}/org.korvane.Korvane.desktop @ONLY)
configure_file(${dist}/applications/org.korvane.KorvaneStation.desktop.in
               ${generated}/org.korvane.KorvaneStation.desktop @ONLY)
install(FILES ${generated}/org.korvane.Korvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
if(TARGET korvane-station)
  install(FILES ${generated}/org.korvane.KorvaneStation.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
set(KORVANE_STATION_BINARY "")
if(TARGET korvane-station)
  set(KORVANE_STATION_BINARY "\n    <binary>korvane-station</binary>")
endif()
configure_file(${dist}/metainfo/org.korvane.Korvane.metainfo.xml.in
               ${generated}/org.korvane.Korvane.metainfo.xml @ONLY)
install(FILES ${generated}/org.korvane.Korvane.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

foreach(size 48 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/ui/common/resources/korvane-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME korvane.png)
endforeach()
install(FILES ${dist}/icons/korvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# A manual page for every program on the PATH, made by help2man from the program's own --help
# and --version (so that no option is missing from it) with the prose of dist/man, compressed
# as Debian keeps them. The sanitizer tree is never installed and makes none.
find_program(KORVANE_HELP2MAN help2man)
if(NOT KORVANE_HELP2MAN AND NOT KORVANE_SANITIZE)
  message(WARNING "help2man was not found: the install step holds no manual pages "
                  "(scripts/install-deps installs it).")
endif()
find_program(KORVANE_GZIP gzip REQUIRED)
set(korvane_manpages "")
foreach(program ${korvane_path_programs})
  if(NOT KORVANE_HELP2MAN OR KORVANE_SANITIZE)
    break()
  endif()
  set(page ${generated}/man/${program}.1)
  configure_file(${dist}/man/${program}.h2m.in ${generated}/man/${program}.h2m @ONLY)
  if(program STREQUAL "korvane-phonesim")
    # Run under its installed name, which its usage and version lines show.
    set(target phonesim)
    set(executable ${generated}/man/bin/korvane-phonesim)
    file(MAKE_DIRECTORY ${generated}/man/bin)
    file(CREATE_LINK ${KORVANE_BIN_DIR}/phonesim ${executable} SYMBOLIC)
  else()
    set(target ${program})
    set(executable ${KORVANE_BIN_DIR}/${program})
  endif()
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${KORVANE_HELP2MAN} --no-info --no-discard-stderr
            --include ${generated}/man/${program}.h2m --output ${page} ${executable}
    COMMAND ${KORVANE_GZIP} -9nf ${page}
    DEPENDS ${target} ${generated}/man/${program}.h2m
    COMMENT "Manual page ${program}(1)"
    VERBATIM)
  list(APPEND korvane_manpages ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
if(korvane_manpages)
  add_custom_target(korvane_manpages ALL DEPENDS ${korvane_manpages})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${dist}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvane)
# The README's pages and pictures, at the relative paths it names them by.
file(GLOB korvane_doc_pictures ${PROJECT_SOURCE_DIR}/docs/*.png)
file(GLOB korvane_doc_pages ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${korvane_doc_pictures} ${korvane_doc_pages} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvane/docs)
