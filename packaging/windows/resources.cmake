# The Windows program's resources (version, manifest, icon) and the release
# packages made from it: `installer` builds voltiphon-<version>-setup.exe,
# `zip` the plain zip. Both take the version from project(), like the exe.
set(VOLTIPHON_WINDOWS_PACKAGING ${CMAKE_CURRENT_LIST_DIR})
set(VOLTIPHON_WINDOWS_GENERATED ${CMAKE_BINARY_DIR}/packaging/windows)

# Windows versions have four numbers; those the project version leaves out are 0.
string(REPLACE "." ";" VOLTIPHON_VERSION_QUAD "${PROJECT_VERSION}.0.0.0")
list(SUBLIST VOLTIPHON_VERSION_QUAD 0 4 VOLTIPHON_VERSION_QUAD)
list(JOIN VOLTIPHON_VERSION_QUAD "." VOLTIPHON_VERSION_QUAD)
string(REPLACE "." "," VOLTIPHON_VERSION_COMMAS "${VOLTIPHON_VERSION_QUAD}")

# The icon is drawn at build time from the script, so no picture is kept in git.
# Debian's own Python first: build_msi.py needs python3-pefile, which it has.
find_program(VOLTIPHON_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VOLTIPHON_PYTHON3 NAMES python3 REQUIRED)
set(VOLTIPHON_ICON ${VOLTIPHON_WINDOWS_GENERATED}/voltiphon.ico)
add_custom_command(
  OUTPUT ${VOLTIPHON_ICON}
  COMMAND ${VOLTIPHON_PYTHON3} ${VOLTIPHON_WINDOWS_PACKAGING}/draw_icon.py ${VOLTIPHON_ICON}
  DEPENDS ${VOLTIPHON_WINDOWS_PACKAGING}/draw_icon.py
  COMMENT "Drawing voltiphon.ico"
  VERBATIM)

set(VOLTIPHON_MANIFEST ${VOLTIPHON_WINDOWS_GENERATED}/voltiphon.manifest)
configure_file(${VOLTIPHON_WINDOWS_PACKAGING}/voltiphon.manifest.in ${VOLTIPHON_MANIFEST} @ONLY)
configure_file(${VOLTIPHON_WINDOWS_PACKAGING}/voltiphon.rc.in
               ${VOLTIPHON_WINDOWS_GENERATED}/voltiphon.rc @ONLY)
target_sources(voltiphon PRIVATE ${VOLTIPHON_WINDOWS_GENERATED}/voltiphon.rc)
# The program is defined in app/: the icon reaches it through a target.
add_custom_target(voltiphon_icon DEPENDS ${VOLTIPHON_ICON})
add_dependencies(voltiphon voltiphon_icon)
set_source_files_properties(${VOLTIPHON_WINDOWS_GENERATED}/voltiphon.rc TARGET_DIRECTORY voltiphon PROPERTIES
  OBJECT_DEPENDS "${VOLTIPHON_ICON};${VOLTIPHON_MANIFEST}")

# The licence as every Windows package carries it: LICENSE.txt, with CRLF
# for Notepad on older Windows 10.
set(VOLTIPHON_ZIP_DIR ${VOLTIPHON_WINDOWS_GENERATED}/zip)
set(VOLTIPHON_LICENSE_TXT ${VOLTIPHON_ZIP_DIR}/LICENSE.txt)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${VOLTIPHON_LICENSE_TXT} @ONLY NEWLINE_STYLE CRLF)

# What is released is signed when the release owner gives a certificate
# (sign.sh, which copies it unchanged otherwise): the exe as every package
# carries it, and the uninstaller, the setup, the custom-action DLL and the
# MSI as they are built. All of them live in release/, which scripts/dist
# empties first, so that each release is signed, or not, as it is asked.
set(VOLTIPHON_SIGN ${VOLTIPHON_WINDOWS_PACKAGING}/sign.sh)
set(VOLTIPHON_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
# release_copy(TARGET NAME): release/NAME, the target's file as released.
function(release_copy target name)
  add_custom_command(
    OUTPUT ${VOLTIPHON_RELEASE_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VOLTIPHON_RELEASE_DIR}
    COMMAND ${VOLTIPHON_SIGN} $<TARGET_FILE:${target}> ${VOLTIPHON_RELEASE_DIR}/${name}
    DEPENDS ${target} ${VOLTIPHON_SIGN}
    COMMENT "release/${name}"
    VERBATIM)
endfunction()
set(VOLTIPHON_RELEASE_EXE ${VOLTIPHON_RELEASE_DIR}/voltiphon.exe)
release_copy(voltiphon voltiphon.exe)
# One target makes it, for the installer, the MSI and the zip alike.
add_custom_target(voltiphon_release DEPENDS ${VOLTIPHON_RELEASE_EXE})

# The installer and the uninstaller it carries, with Debian's nsis. Not part
# of the default build, so that the exe builds without it.
set(VOLTIPHON_SETUP ${CMAKE_BINARY_DIR}/voltiphon-${PROJECT_VERSION}-setup.exe)
set(VOLTIPHON_UNINSTALLER ${VOLTIPHON_RELEASE_DIR}/uninstall.exe)
find_program(VOLTIPHON_MAKENSIS NAMES makensis)
if(VOLTIPHON_MAKENSIS)
  set(VOLTIPHON_NSIS ${VOLTIPHON_MAKENSIS} -V2 -INPUTCHARSET UTF8
      -DVERSION=${PROJECT_VERSION} -DVERSION_QUAD=${VOLTIPHON_VERSION_QUAD} -DICON=${VOLTIPHON_ICON}
      -DSIGN=${VOLTIPHON_SIGN})
  set(VOLTIPHON_MAKE_UNINSTALLER ${VOLTIPHON_NSIS} -DOUTFILE=${VOLTIPHON_UNINSTALLER}
      ${VOLTIPHON_WINDOWS_PACKAGING}/uninstall.nsi)
  set(VOLTIPHON_MAKE_SETUP ${VOLTIPHON_NSIS}
      -DPROGRAM=${VOLTIPHON_RELEASE_EXE}
      -DUNINSTALLER=${VOLTIPHON_UNINSTALLER}
      -DLICENSE=${VOLTIPHON_LICENSE_TXT}
      -DOUTFILE=${VOLTIPHON_SETUP}
      ${VOLTIPHON_WINDOWS_PACKAGING}/voltiphon.nsi)
else()
  set(VOLTIPHON_MAKE_UNINSTALLER
    ${CMAKE_COMMAND} -E echo "makensis not found: apt-get install nsis"
    COMMAND ${CMAKE_COMMAND} -E false)
  set(VOLTIPHON_MAKE_SETUP ${VOLTIPHON_MAKE_UNINSTALLER})
endif()
add_custom_command(
  OUTPUT ${VOLTIPHON_UNINSTALLER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VOLTIPHON_RELEASE_DIR}
  COMMAND ${VOLTIPHON_MAKE_UNINSTALLER}
  DEPENDS ${VOLTIPHON_WINDOWS_PACKAGING}/uninstall.nsi ${VOLTIPHON_WINDOWS_PACKAGING}/end_voltiphon.nsh
          ${VOLTIPHON_ICON} ${VOLTIPHON_SIGN}
  COMMENT "Building uninstall.exe"
  VERBATIM)
add_custom_command(
  OUTPUT ${VOLTIPHON_SETUP}
  COMMAND ${VOLTIPHON_MAKE_SETUP}
  DEPENDS ${VOLTIPHON_RELEASE_EXE} ${VOLTIPHON_WINDOWS_PACKAGING}/voltiphon.nsi
          ${VOLTIPHON_WINDOWS_PACKAGING}/end_voltiphon.nsh ${VOLTIPHON_UNINSTALLER}
          ${VOLTIPHON_LICENSE_TXT} ${VOLTIPHON_ICON}
  COMMENT "Building voltiphon-${PROJECT_VERSION}-setup.exe"
  VERBATIM)
add_custom_target(installer DEPENDS ${VOLTIPHON_SETUP})
add_dependencies(installer voltiphon_release)
include(${VOLTIPHON_WINDOWS_PACKAGING}/msi.cmake)

# The release exe: stripped (the C runtime's objects bring debug sections
# that nothing at run time reads), and with no link time in its PE header, so
# that its bytes depend only on the source.
target_link_options(voltiphon PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s> -Wl,--no-insert-timestamp)

# The zip for people who want no installer: the exe, how to start it and the
# licence. Its members are dated when the release was made (SOURCE_DATE_EPOCH,
# which scripts/dist sets; else when the build was configured), so that the zip
# too depends only on the source.
set(VOLTIPHON_ZIP ${CMAKE_BINARY_DIR}/voltiphon-${PROJECT_VERSION}-windows-x86_64.zip)
# CRLF, for Notepad on older Windows 10.
configure_file(${VOLTIPHON_WINDOWS_PACKAGING}/README.txt.in ${VOLTIPHON_ZIP_DIR}/README.txt
               @ONLY NEWLINE_STYLE CRLF)
string(TIMESTAMP VOLTIPHON_RELEASE_EPOCH "%s" UTC)
add_custom_command(
  OUTPUT ${VOLTIPHON_ZIP}
  COMMAND ${VOLTIPHON_PYTHON3} ${VOLTIPHON_WINDOWS_PACKAGING}/make_zip.py ${VOLTIPHON_ZIP} ${VOLTIPHON_RELEASE_EPOCH}
          ${VOLTIPHON_LICENSE_TXT} ${VOLTIPHON_ZIP_DIR}/README.txt ${VOLTIPHON_RELEASE_EXE}
  DEPENDS ${VOLTIPHON_RELEASE_EXE} ${VOLTIPHON_WINDOWS_PACKAGING}/make_zip.py ${VOLTIPHON_ZIP_DIR}/README.txt
          ${VOLTIPHON_LICENSE_TXT}
  COMMENT "Building voltiphon-${PROJECT_VERSION}-windows-x86_64.zip"
  VERBATIM)
add_custom_target(zip DEPENDS ${VOLTIPHON_ZIP})
add_dependencies(zip voltiphon_release)
