# cpack: the launcher's folder (the install component "launcher") as packages in the build
# folder: a .tar.gz and a .deb on Linux, a .zip on Windows.
#
#   cpack --config BUILD/CPackConfig.cmake -B OUT-FOLDER
#
# The .deb installs the folder under /opt/NAME and depends on the system's libraries that the
# launcher and its GTK module link (dpkg-shlibdeps). On Windows the launcher links libgcrypt,
# libgpg-error, zlib and the mingw-w64 runtime statically: their licence texts, taken from the
# Debian packages that the build used, and our notice (launcher/NOTICE-windows.txt) go into the
# folder's "Licences".

# A Debian package name: lower case letters, digits and "+-.".
string(TOLOWER "${ORVO_LAUNCHER_NAME}" package_name)
string(REGEX REPLACE "[^a-z0-9+.-]+" "-" package_name "${package_name}")
set(CPACK_PACKAGE_NAME "${package_name}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${ORVO_PRODUCT_NAME} launcher, which updates the program")
set(CPACK_PACKAGE_VENDOR "${ORVO_PRODUCT_NAME}")
# One package of the one component (the host and the publisher's tools are installed apart).
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};launcher;/")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  set(licences
    /usr/share/common-licenses/LGPL-2.1 LGPL-2.1.txt
    /usr/share/doc/libgcrypt-mingw-w64-dev/copyright libgcrypt.txt
    /usr/share/doc/libgpg-error-mingw-w64-dev/copyright libgpg-error.txt
    /usr/share/doc/libz-mingw-w64-dev/copyright zlib.txt
    /usr/share/doc/mingw-w64-common/copyright mingw-w64.txt)
  while(licences)
    list(POP_FRONT licences from to)
    if(NOT EXISTS "${from}")
      message(FATAL_ERROR "${from} is missing: the Windows launcher's package must carry it "
                          "(scripts/install-deps.sh installs the package that holds it)")
    endif()
    install(FILES "${from}" DESTINATION Licences RENAME "${to}" COMPONENT launcher)
  endwhile()
  install(FILES ${PROJECT_SOURCE_DIR}/launcher/NOTICE-windows.txt DESTINATION Licences
          RENAME NOTICE.txt COMPONENT launcher)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_SYSTEM_NAME linux-x86_64)
  if(NOT DEFINED CPACK_DEBIAN_PACKAGE_MAINTAINER)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVO_PRODUCT_NAME} publisher")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_ORVO_DEB_PREFIX "/opt/${package_name}")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackagingGenerator.cmake)
endif()
include(CPack)
