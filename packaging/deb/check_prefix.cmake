# Read by cpack before it packs: the build must be one that makes a sound
# package. It installs under /usr, so the build must be configured for /usr.
if(NOT CPACK_VOLTIPHON_CONFIGURED_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR
    "This build is configured for ${CPACK_VOLTIPHON_CONFIGURED_PREFIX}, the package installs to "
    "${CPACK_PACKAGING_INSTALL_PREFIX}: configure with "
    "-DCMAKE_INSTALL_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX} (scripts/dist does).")
endif()

# The Maintainer field needs a real person and address, which only the one
# cutting the release can give.
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR
    "The Debian package needs a maintainer, as Name <address>, not \"${CPACK_DEBIAN_PACKAGE_MAINTAINER}\": "
    "configure with -DVOLTIPHON_MAINTAINER=\"Name <address>\" (scripts/dist passes VOLTIPHON_MAINTAINER "
    "from the environment).")
endif()
if(NOT CPACK_VOLTIPHON_CHANGELOG_TOP MATCHES "^voltiphon \\(${CPACK_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR
    "packaging/deb/changelog.in has no entry for ${CPACK_PACKAGE_VERSION} at the top "
    "(it starts \"${CPACK_VOLTIPHON_CHANGELOG_TOP}\"): write one.")
endif()
