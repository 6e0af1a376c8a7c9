# Dependencies of a cross-build for Windows. Debian ships no mingw packages of GoogleTest or of the
# header-only libraries, so GoogleTest is built from its source package with the same toolchain, and
# the host's nlohmann-json and Boost headers are offered through a directory of their own, so that the
# host's C library headers never get in.
set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_host_headers})
foreach(_dir nlohmann boost)
    if(NOT EXISTS ${_host_headers}/${_dir} AND EXISTS /usr/include/${_dir})
        file(CREATE_LINK /usr/include/${_dir} ${_host_headers}/${_dir} SYMBOLIC)
    endif()
endforeach()
if(NOT EXISTS ${_host_headers}/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann-json3-dev is missing (/usr/include/nlohmann)")
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_host_headers})
set(nlohmann_json_FOUND TRUE)
# Asio and Beast are header-only; on Windows they need Winsock and its extensions.
add_library(norvane_boost_headers INTERFACE)
target_include_directories(norvane_boost_headers SYSTEM INTERFACE ${_host_headers})
target_link_libraries(norvane_boost_headers INTERFACE ws2_32 mswsock)
target_compile_definitions(norvane_boost_headers INTERFACE _WIN32_WINNT=0x0601)

if(BUILD_TESTING)
    set(NORVANE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source tree")
    if(NOT EXISTS ${NORVANE_GTEST_SOURCE}/CMakeLists.txt)
        message(FATAL_ERROR "googletest is missing (${NORVANE_GTEST_SOURCE})")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(${NORVANE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # Recent GoogleTest names its targets GTest:: itself.
    foreach(_lib gtest gtest_main gmock)
        if(NOT TARGET GTest::${_lib})
            add_library(GTest::${_lib} ALIAS ${_lib})
        endif()
    endforeach()
    set(GTest_FOUND TRUE)
endif()
