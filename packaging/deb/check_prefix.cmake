# Read by cpack before it packs: the package installs under /usr, so the
# build must have been configured for /usr too.
if(NOT CPACK_VOLTIPHON_CONFIGURED_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR
    "This build is configured for ${CPACK_VOLTIPHON_CONFIGURED_PREFIX}, the package installs to "
    "${CPACK_PACKAGING_INSTALL_PREFIX}: configure with "
    "-DCMAKE_INSTALL_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX} (scripts/dist does).")
endif()
