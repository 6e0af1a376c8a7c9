# Warning flags shared by every target of the project.
add_library(norvane_warnings INTERFACE)
target_compile_options(norvane_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wimplicit-fallthrough)
# GCC 12 at -O3 (Release, the Windows build) warns of overlaps and bounds inside libstdc++'s own
# string and vector copies, on paths that cannot run; at -O2 and below the checks stay on.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(norvane_warnings INTERFACE $<$<CONFIG:Release>:-Wno-restrict -Wno-array-bounds -Wno-stringop-overread>)
endif()
if(NORVANE_WERROR)
    target_compile_options(norvane_warnings INTERFACE -Werror)
endif()
