# Warnings for every target of the project; they must stay clean.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wformat=2
                    -Wimplicit-fallthrough
                    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
                    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>
                    $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual>)
# The test command builds with warnings as errors, so a new warning fails it.
option(ORVO_WERROR "Treat compiler warnings as errors" OFF)
if(ORVO_WERROR)
  add_compile_options(-Werror)
endif()
# GCC 12 reports libstdc++'s own string concatenation as overlapping copies once it inlines them
# (-O2; GCC bug 105329): a false alarm that would fail optimised builds. Debug builds keep the
# warning (clang-tidy reads their flags, and clang has no such option).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<AND:$<COMPILE_LANGUAGE:CXX>,$<NOT:$<CONFIG:Debug>>>:-Wno-restrict>)
endif()
