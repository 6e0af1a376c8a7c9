# A program that opens the window finds norvane-fetch beside its own file, as norvane does in
# src/app. The tests and tools that open it get a link to it in the directory they are built in: links, not copies, so they never run an older helper than the one just built. One
# target makes a directory's links, so that two programs linked at once never race for them.
function(norvane_helpers_beside target)
    if(WIN32 OR NOT TARGET norvane-fetch)
        return()
    endif()
    string(MAKE_C_IDENTIFIER "norvane_helper_links_${CMAKE_CURRENT_BINARY_DIR}" _links)
    if(NOT TARGET ${_links})
        add_custom_target(${_links}
            COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:norvane-fetch>
                ${CMAKE_CURRENT_BINARY_DIR}/$<TARGET_FILE_NAME:norvane-fetch>
            VERBATIM)
        add_dependencies(${_links} norvane-fetch)
    endif()
    add_dependencies(${target} ${_links})
endfunction()
