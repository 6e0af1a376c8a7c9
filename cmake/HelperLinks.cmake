# Helper programs and modules that the programs start or load: norvane_helper() installs one into
# the private helper directory, where platform::HelperPath finds it from bin/ (../lib/norvane by
# default), and lists it for the links below.
set(NORVANE_INSTALL_HELPERDIR lib/norvane CACHE STRING
    "Where the helper programs and modules go, relative to the prefix")
file(RELATIVE_PATH NORVANE_HELPER_DIR_FROM_BIN /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${NORVANE_INSTALL_HELPERDIR})

function(norvane_helper target)
    set_property(GLOBAL APPEND PROPERTY NORVANE_HELPERS ${target})
    install(TARGETS ${target} DESTINATION ${NORVANE_INSTALL_HELPERDIR})
endfunction()

# In the build tree a program finds its helpers beside its own file, as norvane does in src/app.
# The tests and tools that open the window get links to every helper in the directory they are
# built in: links, not copies, so they never run an older helper than the one just built. One
# target makes a directory's links, so that two programs linked at once never race for them.
function(norvane_helpers_beside target)
    get_property(_helpers GLOBAL PROPERTY NORVANE_HELPERS)
    if(WIN32 OR NOT _helpers)
        return()
    endif()
    string(MAKE_C_IDENTIFIER "norvane_helper_links_${CMAKE_CURRENT_BINARY_DIR}" _links)
    if(NOT TARGET ${_links})
        set(_commands)
        foreach(_helper IN LISTS _helpers)
            list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${_helper}>
                ${CMAKE_CURRENT_BINARY_DIR}/$<TARGET_FILE_NAME:${_helper}>)
        endforeach()
        add_custom_target(${_links} ${_commands} VERBATIM)
        add_dependencies(${_links} ${_helpers})
    endif()
    add_dependencies(${target} ${_links})
endfunction()
