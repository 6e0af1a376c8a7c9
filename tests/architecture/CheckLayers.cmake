# Who may include whom (docs/architecture.md), checked over the sources: cmake -DSOURCE_DIR=...
# -DCORE_LINKS=FILE -DCORE_FLAGS=FILE -P CheckLayers.cmake. Fails naming every file and line that breaks a rule.
cmake_minimum_required(VERSION 3.22)

set(_os_headers "windows\\.h|winsock2\\.h|ws2tcpip\\.h|wininet\\.h|iphlpapi\\.h|icmpapi\\.h|shellapi\\.h|io\\.h|bcrypt\\.h|unistd\\.h|fcntl\\.h|poll\\.h|dlfcn\\.h|spawn\\.h|signal\\.h|iconv\\.h|pthread\\.h|netdb\\.h|sys/[a-z_]+\\.h|netinet/[a-z_]+\\.h|arpa/[a-z_]+\\.h|linux/[a-z_]+\\.h")
set(_qt "Q[A-Za-z]+|Qt[A-Za-z]*/[A-Za-z]+")
set(_platform_body "(\\.\\./)*platform/(posix|win)/")
set(_failures "")

# Every #include line of the files under dir that matches pattern, as "file:line: text".
function(check_includes dir pattern why)
    file(GLOB_RECURSE _files ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.inc)
    foreach(_file ${_files})
        file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include")
        foreach(_line ${_lines})
            if(_line MATCHES "#[ \t]*include[ \t]*[<\"](${pattern})[>\"]")
                file(RELATIVE_PATH _rel ${SOURCE_DIR} ${_file})
                list(APPEND _failures "${_rel}: ${why}: ${_line}")
            endif()
        endforeach()
    endforeach()
    set(_failures "${_failures}" PARENT_SCOPE)
endfunction()

# The core: no Qt, no OS or network library, no platform body, nothing of the layers above it.
check_includes(src/core "${_qt}" "the core includes Qt")
check_includes(src/core "${_os_headers}" "the core includes an OS header")
check_includes(src/core "curl/.*|openssl/.*|sqlite3\\.h|boost/asio.*|boost/beast.*" "the core includes a library of the layers above")
check_includes(src/core "${_platform_body}.*|\\.\\./.*|cli/.*|gui/.*|app/.*" "the core includes a file outside it")
file(GLOB_RECURSE _core_files ${SOURCE_DIR}/src/core/*.h ${SOURCE_DIR}/src/core/*.cpp)
foreach(_file ${_core_files})
    file(STRINGS ${_file} _lines REGEX "_WIN32|__linux__|__APPLE__|_MSC_VER|__MINGW")
    foreach(_line ${_lines})
        file(RELATIVE_PATH _rel ${SOURCE_DIR} ${_file})
        list(APPEND _failures "${_rel}: the core asks which system it is on: ${_line}")
    endforeach()
endforeach()

# The portable libraries above the core (Asio and SQLite allowed): no Qt, no OS header, no body.
foreach(_lib proxy endpoint pool)
    if(IS_DIRECTORY ${SOURCE_DIR}/src/${_lib})
        check_includes(src/${_lib} "${_qt}" "a portable library includes Qt")
        check_includes(src/${_lib} "${_os_headers}" "a portable library includes an OS header")
        check_includes(src/${_lib} "${_platform_body}.*" "a portable library includes a platform body")
    endif()
endforeach()

# The programs use the interfaces; only their own OS pieces (their platform/ folders) may use the
# platform's private headers. The console program holds no Qt.
foreach(_dir cli gui app)
    file(GLOB_RECURSE _files ${SOURCE_DIR}/src/${_dir}/*.h ${SOURCE_DIR}/src/${_dir}/*.cpp)
    list(FILTER _files EXCLUDE REGEX "/src/(cli|app)/platform/")
    foreach(_file ${_files})
        file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]${_platform_body}")
        foreach(_line ${_lines})
            file(RELATIVE_PATH _rel ${SOURCE_DIR} ${_file})
            list(APPEND _failures "${_rel}: a program includes a platform body: ${_line}")
        endforeach()
    endforeach()
endforeach()
check_includes(src/cli "${_qt}" "the console program includes Qt")

# The core's own link line: the C++ runtime's threads and the warning flags, nothing of the system.
if(CORE_LINKS)
    file(STRINGS ${CORE_LINKS} _links)
    foreach(_link ${_links})
        if(NOT _link MATCHES "^(Threads::Threads|norvane_warnings|\\$<LINK_ONLY:(Threads::Threads|norvane_warnings)>)?$")
            list(APPEND _failures "norvane_core links ${_link}")
        endif()
    endforeach()
endif()

# Nor is it built position-independent: a module or helper that needs that asks for it itself.
if(CORE_FLAGS)
    file(STRINGS ${CORE_FLAGS} _flags)
    foreach(_flag ${_flags})
        if(_flag MATCHES "POSITION_INDEPENDENT_CODE|-fPIC|-fpic|-fno-semantic-interposition")
            list(APPEND _failures "norvane_core is built with ${_flag}")
        endif()
    endforeach()
endif()

if(_failures)
    list(JOIN _failures "\n" _text)
    message(FATAL_ERROR "layering broken:\n${_text}")
endif()
message(STATUS "layers hold")
