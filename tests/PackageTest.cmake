# cpack makes the launcher's packages from a built tree, and each holds the launcher's folder:
# the launcher (named as the build names it), its GTK module on Linux, the splash background,
# and on Windows the licence texts of the libraries linked in; the .deb installs it under /opt
# and depends on the system's libraries that it links. Nothing else comes with them.
#   cmake -DBUILD=BUILD-FOLDER -DOUT=EMPTY-FOLDER -DLAUNCHER=NAME -DSYSTEM=linux|windows
#         -P tests/PackageTest.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config "${BUILD}/CPackConfig.cmake" -B "${OUT}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "cpack failed (${code}): ${out}${err}")
endif()

# expect_files(PACKAGE LISTING PREFIX FILES...): LISTING holds FILES under PREFIX, and no other.
function(expect_files package listing prefix)
  set(expected "")
  foreach(file IN LISTS ARGN)
    list(APPEND expected "${prefix}${file}")
  endforeach()
  list(SORT expected)
  list(SORT listing)
  if(NOT listing STREQUAL expected)
    string(REPLACE ";" "\n  " listing "${listing}")
    string(REPLACE ";" "\n  " expected "${expected}")
    message(FATAL_ERROR "${package} holds\n  ${listing}\nexpected\n  ${expected}")
  endif()
  message(STATUS "${package}: ${listing}")
endfunction()

# The files (not folders) of an archive, without its top folder.
function(archive_files out archive)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${archive}" OUTPUT_VARIABLE listing
                  RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "cannot list ${archive}")
  endif()
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" listing "${listing}")
  list(FILTER listing EXCLUDE REGEX "/$")
  list(TRANSFORM listing REPLACE "^[^/]+/(.*)$" "\\1")
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()

if(SYSTEM STREQUAL "windows")
  file(GLOB zip "${OUT}/*-windows-x86_64.zip")
  if(NOT zip)
    message(FATAL_ERROR "cpack made no .zip in ${OUT}")
  endif()
  archive_files(listing "${zip}")
  expect_files("${zip}" "${listing}" "" "${LAUNCHER}.exe" Icons/BG/UpdateBG.png
               Licences/NOTICE.txt Licences/LGPL-2.1.txt Licences/libgcrypt.txt
               Licences/libgpg-error.txt Licences/zlib.txt Licences/mingw-w64.txt)
  return()
endif()

set(folder "${LAUNCHER}" liborvo-gtk.so Icons/BG/UpdateBG.png)
file(GLOB tgz "${OUT}/*-linux-x86_64.tar.gz")
file(GLOB deb "${OUT}/*.deb")
if(NOT tgz OR NOT deb)
  message(FATAL_ERROR "cpack made no .tar.gz or no .deb in ${OUT}: ${out}")
endif()
archive_files(listing "${tgz}")
expect_files("${tgz}" "${listing}" "" ${folder})

execute_process(COMMAND dpkg-deb --contents "${deb}" OUTPUT_VARIABLE contents)
string(REGEX MATCHALL "\\./[^\n]*[^/\n]\n" listing "${contents}")
list(TRANSFORM listing STRIP)
execute_process(COMMAND dpkg-deb --field "${deb}" Package OUTPUT_VARIABLE package
                OUTPUT_STRIP_TRAILING_WHITESPACE)
expect_files("${deb}" "${listing}" "./opt/${package}/" ${folder})
# The launcher's libraries are the package's dependencies: libcurl, and GTK for the module.
execute_process(COMMAND dpkg-deb --field "${deb}" Depends OUTPUT_VARIABLE depends)
foreach(library libcurl4 libgtk-3-0 libssl3)
  if(NOT depends MATCHES "(^|, )${library}[ ,(]")
    message(FATAL_ERROR "${deb} does not depend on ${library}: ${depends}")
  endif()
endforeach()
message(STATUS "${deb} depends on ${depends}")
