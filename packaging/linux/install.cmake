# Installed: the program, an XDG autostart entry (started at login by the
# desktop) and a systemd user unit (for those who start it that way instead).
include(GNUInstallDirs)
install(TARGETS voltiphon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(VOLTIPHON_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/voltiphon)
set(VOLTIPHON_LINUX_GENERATED ${PROJECT_BINARY_DIR}/packaging/linux)
configure_file(${CMAKE_CURRENT_LIST_DIR}/voltiphon.desktop.in ${VOLTIPHON_LINUX_GENERATED}/voltiphon.desktop @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/voltiphon.service.in ${VOLTIPHON_LINUX_GENERATED}/voltiphon.service @ONLY)
# /etc/xdg/autostart for the /usr prefix, as desktops read it.
install(FILES ${VOLTIPHON_LINUX_GENERATED}/voltiphon.desktop
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart)
install(FILES ${VOLTIPHON_LINUX_GENERATED}/voltiphon.service DESTINATION lib/systemd/user)
