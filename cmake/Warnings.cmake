# Warning flags shared by every target of the project.
add_library(norvane_warnings INTERFACE)
target_compile_options(norvane_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wimplicit-fallthrough)
if(NORVANE_WERROR)
    target_compile_options(norvane_warnings INTERFACE -Werror)
endif()
