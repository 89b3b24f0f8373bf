# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE in cmake/Packaging.cmake): only the
# .deb installs under a prefix; an archive is the launcher's folder itself.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "${CPACK_ORVO_DEB_PREFIX}")
endif()
