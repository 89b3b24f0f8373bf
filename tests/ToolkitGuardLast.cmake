# Every core .cpp file (webupdate/, and platform/ outside its toolkit folders gtk/ and x11/ and
# the Windows toolkit's files) includes platform/NoToolkit.h as its last include, so the guard
# sees every header the file reaches:
#   cmake -DSOURCE=PROJECT-FOLDER -P tests/ToolkitGuardLast.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE)
  message(FATAL_ERROR "usage: cmake -DSOURCE=PROJECT-FOLDER -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()

file(GLOB core RELATIVE "${SOURCE}" "${SOURCE}/webupdate/*.cpp" "${SOURCE}/platform/*.cpp"
     "${SOURCE}/platform/posix/*.cpp" "${SOURCE}/platform/win32/*.cpp")
list(FILTER core EXCLUDE REGEX "^platform/win32/[A-Za-z]*ToolkitWin32\\.cpp$")
list(LENGTH core count)
if(count EQUAL 0)
  message(FATAL_ERROR "no core files under ${SOURCE}")
endif()

set(missing "")
foreach(file IN LISTS core)
  file(STRINGS "${SOURCE}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]")
  list(POP_BACK includes last)
  if(NOT last MATCHES "^#include \"platform/NoToolkit.h\"")
    string(APPEND missing "\n  ${file}: last include is \"${last}\"")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "core files must include platform/NoToolkit.h last:${missing}")
endif()
message(STATUS "${count} core files include platform/NoToolkit.h last")
