# The Debian package of the native program: `cpack` in the native build
# folder writes voltiphon_<version>_amd64.deb. It packs what the install()
# rules install, so configure with -DCMAKE_INSTALL_PREFIX=/usr (scripts/dist
# does): the autostart entry and the unit name the program by its installed
# path, which is fixed when the build is configured.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voltiphon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "spoken battery announcer")
# dpkg shows the description as it is: lines below 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Voltiphon tells a laptop user by voice how the battery is doing: when line\n"
    "power comes or goes, when the charge status changes (high, low, critical,\n"
    "charging), and when the charge reaches 100, 75, 50, 25 or 15 per cent,\n"
    "with a short tone before the last. It is meant for people on battery who\n"
    "would rather hear than look, among them users of screen readers.\n"
    ".\n"
    "It has no window and no settings and reads the kernel's power-supply\n"
    "folders. It speaks through the desktop's speech-dispatcher when one runs,\n"
    "in the voice the user chose there and queued behind the screen reader,\n"
    "and through the espeak-ng built into it otherwise. It starts by itself at\n"
    "login from the desktop's autostart entry; a systemd user unit is there\n"
    "for those who start it that way instead.")
# The person cutting the release gives it, as "Name <address>": scripts/dist
# takes it from VOLTIPHON_MAINTAINER in the environment or from this cache.
set(VOLTIPHON_MAINTAINER "" CACHE STRING "Maintainer of the Debian package, as Name <address>")
set(CPACK_PACKAGE_CONTACT "${VOLTIPHON_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VOLTIPHON_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The autostart entry goes to an absolute path under /etc: staged through
# DESTDIR, so that cpack never writes to the build machine's own /etc.
set(CPACK_SET_DESTDIR ON)
# Stripped as it is packed (install.cmake also drops the compiler's notes).
set(CPACK_STRIP_FILES ON)
# The libraries' packages (espeak-ng, pcaudio, ALSA, the C++ runtime) as
# dpkg-shlibdeps reads them off the built program.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS speech-dispatcher)
# A file under /etc is the administrator's: an edited autostart entry (say
# Hidden=true to switch it off for everyone) survives upgrades and removal,
# and goes only with a purge.
set(VOLTIPHON_DEB_CONFFILES ${CMAKE_BINARY_DIR}/packaging/deb/conffiles)
file(WRITE ${VOLTIPHON_DEB_CONFFILES} "/etc/xdg/autostart/voltiphon.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VOLTIPHON_DEB_CONFFILES})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The documents Debian asks for in /usr/share/doc/voltiphon: the licences
# (machine-readable, the MIT text taken from LICENSE) and the changelog,
# whose newest entry is dated when the release was made (SOURCE_DATE_EPOCH,
# which scripts/dist sets to the last commit's time). A new version needs a
# new entry at the top of changelog.in; cpack refuses to pack without one.
set(VOLTIPHON_DEB_GENERATED ${CMAKE_BINARY_DIR}/packaging/deb)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE VOLTIPHON_LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" VOLTIPHON_COPYRIGHT "${VOLTIPHON_LICENSE}")
set(VOLTIPHON_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${VOLTIPHON_LICENSE}" "Permission is hereby" VOLTIPHON_TERMS_START)
string(SUBSTRING "${VOLTIPHON_LICENSE}" ${VOLTIPHON_TERMS_START} -1 VOLTIPHON_LICENSE_DEP5)
string(STRIP "${VOLTIPHON_LICENSE_DEP5}" VOLTIPHON_LICENSE_DEP5)
# DEP-5 text: every line indented by one space, an empty one written " .".
string(REPLACE "\n\n" "\n.\n" VOLTIPHON_LICENSE_DEP5 "${VOLTIPHON_LICENSE_DEP5}")
string(REPLACE "\n" "\n " VOLTIPHON_LICENSE_DEP5 " ${VOLTIPHON_LICENSE_DEP5}")
string(TIMESTAMP VOLTIPHON_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${VOLTIPHON_DEB_GENERATED}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${VOLTIPHON_DEB_GENERATED}/changelog @ONLY)
add_custom_command(
  OUTPUT ${VOLTIPHON_DEB_GENERATED}/changelog.gz
  COMMAND ${VOLTIPHON_GZIP} -9nkf ${VOLTIPHON_DEB_GENERATED}/changelog
  DEPENDS ${VOLTIPHON_DEB_GENERATED}/changelog
  VERBATIM)
add_custom_target(voltiphon_changelog ALL DEPENDS ${VOLTIPHON_DEB_GENERATED}/changelog.gz)
install(FILES ${VOLTIPHON_DEB_GENERATED}/copyright ${VOLTIPHON_DEB_GENERATED}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog.in VOLTIPHON_CHANGELOG_TOP LIMIT_COUNT 1)
set(CPACK_VOLTIPHON_CHANGELOG_TOP "${VOLTIPHON_CHANGELOG_TOP}")

# Refuse to pack files configured for another prefix (paths in them would
# point to /usr/local while the program lands in /usr/bin).
set(CPACK_VOLTIPHON_CONFIGURED_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/check_prefix.cmake)

include(CPack)
