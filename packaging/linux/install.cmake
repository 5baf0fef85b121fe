# Installed: the program, an XDG autostart entry (started at login by the
# desktop) with its icon, a systemd user unit (for those who start it that
# way instead) and the manual page.
include(GNUInstallDirs)
install(TARGETS voltiphon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cpack, or cmake --install --strip) also drops the
# compiler's version notes, which nothing at run time reads.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                  \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}/voltiphon\" COMMAND_ERROR_IS_FATAL ANY)
endif()")
set(VOLTIPHON_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/voltiphon)
set(VOLTIPHON_LINUX_GENERATED ${PROJECT_BINARY_DIR}/packaging/linux)
configure_file(${CMAKE_CURRENT_LIST_DIR}/voltiphon.desktop.in ${VOLTIPHON_LINUX_GENERATED}/voltiphon.desktop @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/voltiphon.service.in ${VOLTIPHON_LINUX_GENERATED}/voltiphon.service @ONLY)
# /etc/xdg/autostart for the /usr prefix, as desktops read it.
install(FILES ${VOLTIPHON_LINUX_GENERATED}/voltiphon.desktop
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart)
install(FILES ${VOLTIPHON_LINUX_GENERATED}/voltiphon.service DESTINATION lib/systemd/user)

# The entry's icon (Icon=voltiphon) in the hicolor theme, at the sizes
# desktops ask for, drawn at build time by the script that draws the Windows
# program's icon: one picture, and no image in git.
find_program(VOLTIPHON_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VOLTIPHON_PYTHON3 NAMES python3 REQUIRED)
set(VOLTIPHON_DRAW_ICON ${PROJECT_SOURCE_DIR}/packaging/windows/draw_icon.py)
set(VOLTIPHON_ICON_PNGS)
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${VOLTIPHON_LINUX_GENERATED}/icons/${size}x${size}/voltiphon.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VOLTIPHON_LINUX_GENERATED}/icons/${size}x${size}
    COMMAND ${VOLTIPHON_PYTHON3} ${VOLTIPHON_DRAW_ICON} --png ${size} ${png}
    DEPENDS ${VOLTIPHON_DRAW_ICON}
    COMMENT "Drawing the ${size}x${size} icon"
    VERBATIM)
  list(APPEND VOLTIPHON_ICON_PNGS ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
  # The manual page's FILES names each, under one description.
  if(VOLTIPHON_MAN_ICONS)
    string(APPEND VOLTIPHON_MAN_ICONS ".TQ\n")
  else()
    set(VOLTIPHON_MAN_ICONS ".TP\n")
  endif()
  string(APPEND VOLTIPHON_MAN_ICONS ".I ${CMAKE_INSTALL_FULL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps/voltiphon.png\n")
endforeach()
string(APPEND VOLTIPHON_MAN_ICONS "The autostart entry's icon, at each size, in the hicolor icon theme.")
add_custom_target(voltiphon_linux_icons ALL DEPENDS ${VOLTIPHON_ICON_PNGS})

# The manual page names the installed paths and is dated when the release was
# made (SOURCE_DATE_EPOCH, which scripts/dist sets); gzip -n keeps the build
# time out of it.
find_program(VOLTIPHON_GZIP gzip REQUIRED)
set(VOLTIPHON_AUTOSTART ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart/voltiphon.desktop)
set(VOLTIPHON_UNIT ${CMAKE_INSTALL_PREFIX}/lib/systemd/user/voltiphon.service)
set(VOLTIPHON_MAN_PAGE ${CMAKE_INSTALL_FULL_MANDIR}/man1/voltiphon.1.gz)
set(VOLTIPHON_DOC_DIR ${CMAKE_INSTALL_FULL_DOCDIR})
string(TIMESTAMP VOLTIPHON_RELEASE_DAY "%Y-%m-%d" UTC)
set(VOLTIPHON_MAN_SOURCE ${VOLTIPHON_LINUX_GENERATED}/voltiphon.1)
configure_file(${CMAKE_CURRENT_LIST_DIR}/voltiphon.1.in ${VOLTIPHON_MAN_SOURCE} @ONLY)
add_custom_command(
  OUTPUT ${VOLTIPHON_MAN_SOURCE}.gz
  COMMAND ${VOLTIPHON_GZIP} -9nkf ${VOLTIPHON_MAN_SOURCE}
  DEPENDS ${VOLTIPHON_MAN_SOURCE}
  VERBATIM)
add_custom_target(voltiphon_man_page ALL DEPENDS ${VOLTIPHON_MAN_SOURCE}.gz)
install(FILES ${VOLTIPHON_MAN_SOURCE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
