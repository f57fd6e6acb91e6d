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

# The package's own revision of the release: the package is version-revision, its changelog
# is changelog.Debian, and that changelog's latest entry names this very version.
set(QUARROW_DEBIAN_REVISION "1")
set(QUARROW_DEBIAN_VERSION "${PROJECT_VERSION}-${QUARROW_DEBIAN_REVISION}")
file(STRINGS ${PROJECT_SOURCE_DIR}/assets/changelog.Debian changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^quarrow \\(${QUARROW_DEBIAN_VERSION}\\) ")
  message(FATAL_ERROR "assets/changelog.Debian begins with '${changelog_head}', not an entry for ${QUARROW_DEBIAN_VERSION}")
endif()
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.Debian.gz
  COMMAND ${QUARROW_GZIP} -9nc ${PROJECT_SOURCE_DIR}/assets/changelog.Debian > ${PROJECT_BINARY_DIR}/changelog.Debian.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/assets/changelog.Debian
  VERBATIM)
add_custom_target(quarrow_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
# Where Debian keeps a package's documents: named after the package, not the project.
set(QUARROW_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/quarrow)
install(FILES ${PROJECT_SOURCE_DIR}/assets/copyright ${PROJECT_BINARY_DIR}/changelog.Debian.gz
        DESTINATION ${QUARROW_PACKAGE_DOCDIR})
# What lintian reports that is not a fault of the package, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/assets/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quarrow)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quarrow")
set(CPACK_PACKAGE_VENDOR "Quarrow")
set(CPACK_PACKAGE_CONTACT "Quarrow <support@quarrow.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop viewer for PostgreSQL databases")
set(CPACK_PACKAGE_HOMEPAGE_URL "${QUARROW_WEBSITE_URL}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${QUARROW_DEBIAN_REVISION}")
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
# So are the libraries that the library opens on first use (quarrow_lazy_library).
get_property(lazy_packages GLOBAL PROPERTY QUARROW_LAZY_PACKAGES)
list(REMOVE_DUPLICATES lazy_packages)
foreach(package IN LISTS lazy_packages)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${package}")
endforeach()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, ca-certificates, fonts-noto-cjk, fonts-noto-color-emoji")
include(CPack)
