# The file names of the main program and of the launcher (ORVO_MAIN_PROGRAM_NAME,
# ORVO_LAUNCHER_NAME), which the launcher, its install rules and the publisher tool share.
#
# orvo_check_launcher_names(MAIN LAUNCHER): stops the configure when a name is no plain file name
# on both systems, or when the launcher could not tell its entries apart: it compares names as
# Windows does (letter case, trailing dots and blanks), so "Orvo.exe" and "orvo.EXE" are one
# name, and the launcher's own entries are also "LAUNCHER.exe", "LAUNCHER.state", the folder
# "Icons" and the GTK module "liborvo-gtk.so".
#
# orvo_launcher_names(TARGET MAIN LAUNCHER): an interface library whose users include
# webupdate/UpdateFileRules.h with these names.
#
# Also runs as a script, for the tests:
#   cmake -DMAIN=NAME -DLAUNCHER=NAME -P cmake/LauncherNames.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# The form Windows compares a name in.
function(orvo_entry_name out name)
  string(REGEX REPLACE "[. ]+$" "" name "${name}")
  string(TOLOWER "${name}" name)
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

function(orvo_check_launcher_names main launcher)
  foreach(setting MAIN_PROGRAM LAUNCHER)
    if(setting STREQUAL MAIN_PROGRAM)
      set(name "${main}")
    else()
      set(name "${launcher}")
    endif()
    # Letters, digits, blanks and ". _ + ( ) -": a file name on both systems, a word in a shell,
    # a string in C++ and in the Windows resource; no leading "-" (an option) or "." (hidden),
    # no trailing "." or blank (Windows drops them).
    if(NOT name MATCHES "^[A-Za-z0-9_+()][A-Za-z0-9 ._+()-]*$" OR name MATCHES "[. ]$")
      message(FATAL_ERROR "ORVO_${setting}_NAME \"${name}\" is not a plain file name: use "
                          "letters, digits, blanks and \". _ + ( ) -\", not starting with \"-\" "
                          "or \".\" and not ending with \".\" or a blank")
    endif()
  endforeach()
  orvo_entry_name(main_entry "${main}")
  set(own "${launcher}" "${launcher}.exe" "${launcher}.state" "Icons" "liborvo-gtk.so")
  foreach(entry IN LISTS own)
    orvo_entry_name(own_entry "${entry}")
    if(main_entry STREQUAL own_entry)
      message(FATAL_ERROR "ORVO_MAIN_PROGRAM_NAME \"${main}\" is the name of one of the "
                          "launcher's own entries (\"${entry}\"; names are compared as Windows "
                          "compares them, whatever the letter case): choose another")
    endif()
  endforeach()
  orvo_entry_name(launcher_entry "${launcher}")
  if(launcher_entry STREQUAL "icons" OR launcher_entry STREQUAL "liborvo-gtk.so")
    message(FATAL_ERROR "ORVO_LAUNCHER_NAME \"${launcher}\" is the name of another entry of "
                        "the launcher's folder: choose another")
  endif()
endfunction()

function(orvo_launcher_names target main launcher)
  orvo_check_launcher_names("${main}" "${launcher}")
  set(NAMES_MAIN_PROGRAM "${main}")
  set(NAMES_LAUNCHER "${launcher}")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  configure_file(${PROJECT_SOURCE_DIR}/webupdate/LauncherNames.h.in ${dir}/LauncherNames.h @ONLY)
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${dir})
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  orvo_check_launcher_names("${MAIN}" "${LAUNCHER}")
endif()
