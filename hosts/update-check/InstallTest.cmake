# The host installed as its own component into an empty folder, and the installed program's
# help (which needs no display):
#   cmake -DBUILD=BUILD-FOLDER -DPREFIX=EMPTY-FOLDER -P hosts/update-check/InstallTest.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT BUILD OR NOT PREFIX)
  message(FATAL_ERROR "usage: cmake -DBUILD=BUILD-FOLDER -DPREFIX=EMPTY-FOLDER -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()
file(REMOVE_RECURSE "${PREFIX}")

execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --component update-check
                        --prefix "${PREFIX}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the install failed (${code}): ${out}${err}")
endif()

# The component is the host alone: none of the launcher's files come with it.
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
if(NOT installed STREQUAL "orvo-update-check")
  message(FATAL_ERROR "installed \"${installed}\"; expected orvo-update-check alone")
endif()

# Without DISPLAY: help must not try to open one.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                        "${PREFIX}/orvo-update-check" --help
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT out MATCHES "^usage: orvo-update-check " OR NOT err STREQUAL "")
  message(FATAL_ERROR "orvo-update-check --help: exit ${code}, output \"${out}\", errors \"${err}\"")
endif()
message(STATUS "installed ${PREFIX}/orvo-update-check; its help: ${out}")
