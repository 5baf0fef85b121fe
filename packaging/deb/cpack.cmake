# The Debian package of the native program: `cpack` in the native build
# folder writes voltiphon_<version>_amd64.deb. It packs what the install()
# rules install, so configure with -DCMAKE_INSTALL_PREFIX=/usr (scripts/dist
# does): the autostart entry and the unit name the program by its installed
# path, which is fixed when the build is configured.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voltiphon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "spoken battery announcer")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Voltiphon tells a laptop user by voice how the battery is doing: when line "
    "power comes or goes, when the charge status changes, and when the charge "
    "reaches 100, 75, 50, 25 or 15 per cent. It speaks through espeak-ng and "
    "starts by itself at login from the desktop's autostart entry; a systemd "
    "user unit is there for those who start it that way instead.")
set(CPACK_PACKAGE_CONTACT "Voltiphon developers")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The autostart entry goes to an absolute path under /etc: staged through
# DESTDIR, so that cpack never writes to the build machine's own /etc.
set(CPACK_SET_DESTDIR ON)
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

# Refuse to pack files configured for another prefix (paths in them would
# point to /usr/local while the program lands in /usr/bin).
set(CPACK_VOLTIPHON_CONFIGURED_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/check_prefix.cmake)

include(CPack)
