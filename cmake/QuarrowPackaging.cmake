# What a desktop needs besides the program (entry, icon, AppStream metadata, manual page) and
# the Debian package that carries it all: `make package`, or `cpack -G DEB` in any build folder.
# The application's identifier names the desktop entry, the icon and the metadata alike.
set(QUARROW_APP_ID "app.quarrow.Quarrow")
set(QUARROW_RELEASE_DATE "2026-12-30")
set(QUARROW_PROJECT_LICENSE "LicenseRef-proprietary")

configure_file(${PROJECT_SOURCE_DIR}/assets/${QUARROW_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/${QUARROW_APP_ID}.metainfo.xml @ONLY)

# gzip -n keeps no name or time stamp: the same page gives the same bytes.
find_program(QUARROW_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/quarrow.1.gz
  COMMAND ${QUARROW_GZIP} -9nc ${PROJECT_SOURCE_DIR}/assets/quarrow.1 > ${PROJECT_BINARY_DIR}/quarrow.1.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/assets/quarrow.1
  VERBATIM)
add_custom_target(quarrow_manual ALL DEPENDS ${PROJECT_BINARY_DIR}/quarrow.1.gz)

install(FILES ${PROJECT_SOURCE_DIR}/assets/${QUARROW_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/quarrow.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${QUARROW_APP_ID}.svg)
install(FILES ${PROJECT_BINARY_DIR}/${QUARROW_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_BINARY_DIR}/quarrow.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quarrow")
set(CPACK_PACKAGE_VENDOR "Quarrow")
set(CPACK_PACKAGE_CONTACT "Quarrow <support@quarrow.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop viewer for PostgreSQL databases")
set(CPACK_PACKAGE_HOMEPAGE_URL "${QUARROW_WEBSITE_URL}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "database")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# CPack indents the lines of the long description for the control file itself.
set(CPACK_PACKAGE_DESCRIPTION
  "Quarrow keeps a list of saved PostgreSQL connections (TLS, optionally through
an SSH tunnel) and browses the selected database read-only: its tables, the
rows of a table in a grid, and favourite tables per connection. Passwords are
kept in the desktop's keychain (Secret Service).")
# Depends comes from what the binaries link. The library is the program's own, in a folder
# that only the program's run path names: dpkg-shlibdeps is told where, relative to the
# staging root it runs in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
string(REGEX REPLACE "^/" "" CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS}")
# QtKeychain loads the Secret Service client at run time, so no linked library names it; it is
# added to what dpkg-shlibdeps finds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsecret-1-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, ca-certificates, fonts-noto-cjk, fonts-noto-color-emoji")
include(CPack)
