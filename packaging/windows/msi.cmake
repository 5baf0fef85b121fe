# The MSI for administrators and device management: `msi` builds
# voltiphon-<version>-x64.msi from voltiphon.wxs with Debian's wixl. Included
# from resources.cmake, after the exe and the icon are defined.

# One product code per version, derived from the UpgradeCode in the .wxs and
# the version, so that every version is a major upgrade of the one before and
# the same version always gets the same code. scripts/dist reads it from the
# cache for the winget manifest.
string(UUID VOLTIPHON_MSI_PRODUCT_CODE NAMESPACE 64E2DAB9-1D9A-4A49-9179-1D64ABF5E3E0
       NAME "${PROJECT_VERSION}" TYPE SHA1 UPPER)
set(VOLTIPHON_MSI_PRODUCT_CODE "{${VOLTIPHON_MSI_PRODUCT_CODE}}" CACHE INTERNAL "ProductCode of the MSI")
set(VOLTIPHON_MSI ${CMAKE_BINARY_DIR}/voltiphon-${PROJECT_VERSION}-x64.msi)

# The custom actions: the end of running copies of the installed exe, the
# battery check that decides the Startup shortcut, and the removal of the
# installing user's per-user Startup shortcut where the MSI makes its own.
add_library(msi_actions MODULE EXCLUDE_FROM_ALL ${VOLTIPHON_WINDOWS_PACKAGING}/end_voltiphon.c
                                             ${VOLTIPHON_WINDOWS_PACKAGING}/check_battery.c
                                             ${VOLTIPHON_WINDOWS_PACKAGING}/remove_user_startup.c)
set_target_properties(msi_actions PROPERTIES PREFIX "" SUFFIX ".dll")
target_compile_definitions(msi_actions PRIVATE _WIN32_WINNT=0x0A00 PSAPI_VERSION=2)
# -lmsi, not msi: that name is the target below.
target_link_libraries(msi_actions PRIVATE -lmsi -lshell32 -lole32)
# Self-contained, stripped, and with no time of build in its header.
target_link_options(msi_actions PRIVATE -static-libgcc -s -Wl,--no-insert-timestamp)

# The DLL as the MSI carries it: signed like the exe (resources.cmake).
set(VOLTIPHON_RELEASE_ACTION ${VOLTIPHON_RELEASE_DIR}/msi_actions.dll)
release_copy(msi_actions msi_actions.dll)

find_program(VOLTIPHON_WIXL NAMES wixl)
if(VOLTIPHON_WIXL)
  set(VOLTIPHON_MAKE_MSI ${VOLTIPHON_PYTHON3} ${VOLTIPHON_WINDOWS_PACKAGING}/build_msi.py ${VOLTIPHON_MSI}
      ${VOLTIPHON_WINDOWS_PACKAGING}/voltiphon.wxs ${PROJECT_VERSION} ${VOLTIPHON_MSI_PRODUCT_CODE}
      ${VOLTIPHON_RELEASE_EXE} ${VOLTIPHON_LICENSE_TXT} ${VOLTIPHON_ICON} ${VOLTIPHON_RELEASE_ACTION}
      COMMAND ${VOLTIPHON_SIGN} ${VOLTIPHON_MSI} ${VOLTIPHON_MSI})
else()
  set(VOLTIPHON_MAKE_MSI ${CMAKE_COMMAND} -E echo "wixl not found: apt-get install wixl"
      COMMAND ${CMAKE_COMMAND} -E false)
endif()
add_custom_command(
  OUTPUT ${VOLTIPHON_MSI}
  COMMAND ${VOLTIPHON_MAKE_MSI}
  DEPENDS ${VOLTIPHON_RELEASE_EXE} ${VOLTIPHON_RELEASE_ACTION} ${VOLTIPHON_WINDOWS_PACKAGING}/voltiphon.wxs
          ${VOLTIPHON_WINDOWS_PACKAGING}/build_msi.py ${VOLTIPHON_WINDOWS_PACKAGING}/release_urls.py
          ${VOLTIPHON_LICENSE_TXT} ${VOLTIPHON_ICON} ${VOLTIPHON_SIGN}
  COMMENT "Building voltiphon-${PROJECT_VERSION}-x64.msi"
  VERBATIM)
add_custom_target(msi DEPENDS ${VOLTIPHON_MSI})
add_dependencies(msi voltiphon_release)
